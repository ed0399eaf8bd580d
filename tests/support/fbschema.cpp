/*
 * Helpers that turn a Firebird database's schema and rows into sorted text lines, so two databases
 * can be compared line by line. isqlExtract and runIsqlScript drive the isql-fb tool through
 * runIsql, and isqlParagraphs cuts an extract into filtered, sorted paragraphs. schemaCatalogue
 * and tableRows instead read the system tables and a user table through the data-access layer.
 * Each of them opens the database if needed, starts the default transaction if needed and commits
 * it at the end. Every row becomes one 'value|value' line, and normaliseNames reduces names the
 * server makes to their pattern.
 */
#include "fbschema.h"

#include "platform/firebird/fbdb.h"
#include "platform/firebird/fbquery.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>

namespace qdtest {

namespace {

// Gives isql-fb at most two minutes; on timeout it kills and reaps the process and reports -1. A
// crash also reports -1, so a real exit code comes only from a normal exit. Standard output and
// standard error are returned together, output first.
QString runIsql(const QStringList& args, int* exitCode)
{
    QProcess p;
    p.start(QStringLiteral("isql-fb"), args);
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        *exitCode = -1;
        return QStringLiteral("isql-fb did not finish");
    }
    *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAllStandardOutput()) + QString::fromUtf8(p.readAllStandardError());
}

// Names the server makes for a rebuilt database anew.
QString normaliseNames(QString text)
{
    // A prefix followed by digits is matched as a whole word, and \1 keeps the prefix: INTEG_5
    // becomes INTEG_n and RDB$PRIMARY7 becomes RDB$PRIMARYn. The pattern is built once, as a
    // static.
    static const QRegularExpression names(
        QStringLiteral("\\b(RDB\\$|RDB\\$PRIMARY|RDB\\$FOREIGN|INTEG_|CHECK_)[0-9]+\\b"));
    return text.replace(names, QStringLiteral("\\1n"));
}

// Rows of sql, each "value|value|..." with NULL as "<null>".
void addRows(qd::fb::Database& db, const QString& sql, QStringList& out)
{
    // Uses the default transaction, which the caller must already have started.
    qd::fb::Query q(&db, &db.DefaultTransaction());
    q.SetSQLText(sql);
    q.ExecQuery();
    while (!q.Eof()) {
        QStringList values;
        for (int i = 0; i < q.FieldCount(); ++i) {
            qd::fb::Field& f = q.Fields(i);
            // A NULL number of the system tables means 0 (a restore writes 0).
            const bool number = f.SqlType() == 496 || f.SqlType() == 500 || f.SqlType() == 580;
            // Trimming drops the trailing blanks of fixed-length name columns, so equal names
            // compare equal.
            values << (f.IsNull() ? (number ? QStringLiteral("0") : QStringLiteral("<null>"))
                                  : f.AsString().trimmed());
        }
        // Line breaks as the tool that wrote the text left them (isql
        // stores LF, the data-access layer CR LF) are no difference.
        out << normaliseNames(values.join(QLatin1Char('|')))
                   .replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        q.Next();
    }
    q.Close();
}

// Type columns of RDB$FIELDS under the alias F. %1 splices them into each query that joins that
// table, so domains, columns and parameters list their types alike.
const char* const kFieldType
    = "F.RDB$FIELD_TYPE, F.RDB$FIELD_SUB_TYPE, F.RDB$FIELD_SCALE, F.RDB$FIELD_LENGTH, "
      "F.RDB$CHARACTER_LENGTH, F.RDB$FIELD_PRECISION, F.RDB$CHARACTER_SET_ID, "
      "F.RDB$COLLATION_ID, F.RDB$SEGMENT_LENGTH";

} // namespace

// Searches PATH only, so true means the tool exists, not that it can reach a database.
bool haveIsql() { return !QStandardPaths::findExecutable(QStringLiteral("isql-fb")).isEmpty(); }

QString isqlExtract(const QString& path)
{
    int code = 0;
    // -x extracts the metadata and -ch UTF8 sets the character set that runIsql decodes with
    // fromUtf8. The exit code is ignored, so a failure shows only as error text in the result.
    return runIsql({ QStringLiteral("-x"), QStringLiteral("-ch"), QStringLiteral("UTF8"),
                       QStringLiteral("-user"), QStringLiteral("SYSDBA"), path },
        &code);
}

QString runIsqlScript(const QString& path, const QString& scriptFile, const QString& charset)
{
    int code = 0;
    const QString output = runIsql(
        { QStringLiteral("-b"), QStringLiteral("-q"), QStringLiteral("-ch"), charset, QStringLiteral("-user"),
            QStringLiteral("SYSDBA"), QStringLiteral("-i"), scriptFile, path },
        &code);
    // A failure with no output still gives a non-empty result, so callers can test isEmpty() for
    // success. For example, exit 1 with no text gives "isql-fb ended with 1".
    if (code != 0 && output.trimmed().isEmpty())
        return QStringLiteral("isql-fb ended with %1").arg(code);
    return code == 0 ? QString() : output;
}

QStringList isqlParagraphs(const QString& extract, bool withGrants)
{
    QStringList lines;
    // CR is removed first, so CR LF extracts split into the same lines and paragraphs as LF ones.
    for (const QString& line : QString(extract).remove(QLatin1Char('\r')).split(QLatin1Char('\n'))) {
        const QString t = line.trimmed();
        if (t.startsWith(QLatin1StringView("/* CREATE DATABASE")))
            continue;
        // Whole lines are dropped, and the empty pieces they leave between blank lines are skipped
        // when the paragraphs are cut below.
        if (!withGrants
            && (t.startsWith(QLatin1StringView("GRANT ")) || t.startsWith(QLatin1StringView("CREATE ROLE "))
                || t.startsWith(QLatin1StringView("COMMENT ON ROLE "))
                || t.startsWith(QLatin1StringView("/* Role:"))
                || t.startsWith(QLatin1StringView("/* Grant "))))
            continue;
        lines << line;
    }
    QStringList paragraphs;
    // Cutting at blank lines keeps each statement together with its comment lines. Runs of blank
    // lines give empty pieces, which are skipped, and trimming means indentation at a paragraph's
    // ends does not count.
    for (const QString& p : lines.join(QLatin1Char('\n')).split(QStringLiteral("\n\n"))) {
        if (!p.trimmed().isEmpty())
            paragraphs << p.trimmed();
    }
    std::sort(paragraphs.begin(), paragraphs.end());
    return paragraphs;
}

QStringList schemaCatalogue(qd::fb::Database& db, bool withGrants)
{
    // Opens only when not yet connected, so a caller's open database is reused.
    if (!db.Connected())
        db.Open();
    db.DefaultTransaction().StartIfNeeded();
    const QString type = QString::fromLatin1(kFieldType);
    QStringList out;
    // The first column of every query is a constant tag, so after sorting the lines group by kind
    // and never collide across kinds.
    addRows(db,
        QStringLiteral("SELECT 'DATABASE', RDB$CHARACTER_SET_NAME, RDB$DESCRIPTION FROM RDB$DATABASE"), out);
    // Besides system flag 0, domains whose names start with RDB$ are left out; their types still
    // show in each COLUMN line through its join.
    addRows(db,
        QStringLiteral(
            "SELECT 'DOMAIN', F.RDB$FIELD_NAME, %1, F.RDB$DEFAULT_SOURCE, F.RDB$VALIDATION_SOURCE, "
            "F.RDB$NULL_FLAG, F.RDB$DIMENSIONS, F.RDB$DESCRIPTION FROM RDB$FIELDS F WHERE "
            "COALESCE(F.RDB$SYSTEM_FLAG, 0) = 0 AND F.RDB$FIELD_NAME NOT STARTING WITH 'RDB$'")
            .arg(type),
        out);
    addRows(db,
        QStringLiteral("SELECT IIF(R.RDB$VIEW_BLR IS NULL, 'TABLE', 'VIEW'), R.RDB$RELATION_NAME, "
                       "R.RDB$VIEW_SOURCE, R.RDB$EXTERNAL_FILE, R.RDB$DESCRIPTION FROM RDB$RELATIONS R WHERE "
                       "COALESCE(R.RDB$SYSTEM_FLAG, 0) = 0"),
        out);
    addRows(db,
        QStringLiteral(
            "SELECT 'COLUMN', RF.RDB$RELATION_NAME, RF.RDB$FIELD_NAME, RF.RDB$FIELD_POSITION, "
            "RF.RDB$FIELD_SOURCE, RF.RDB$NULL_FLAG, RF.RDB$DEFAULT_SOURCE, RF.RDB$COLLATION_ID, %1, "
            "F.RDB$COMPUTED_SOURCE, RF.RDB$DESCRIPTION FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON "
            "F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE JOIN RDB$RELATIONS R ON R.RDB$RELATION_NAME = "
            "RF.RDB$RELATION_NAME WHERE COALESCE(R.RDB$SYSTEM_FLAG, 0) = 0")
            .arg(type),
        out);
    addRows(db,
        QStringLiteral("SELECT 'INDEX', I.RDB$INDEX_NAME, I.RDB$RELATION_NAME, I.RDB$INDEX_INACTIVE, "
                       "I.RDB$INDEX_TYPE, I.RDB$UNIQUE_FLAG, I.RDB$FOREIGN_KEY, I.RDB$SEGMENT_COUNT, "
                       "I.RDB$EXPRESSION_SOURCE, I.RDB$DESCRIPTION FROM RDB$INDICES I WHERE "
                       "COALESCE(I.RDB$SYSTEM_FLAG, 0) = 0"),
        out);
    addRows(db,
        QStringLiteral("SELECT 'SEGMENT', S.RDB$INDEX_NAME, S.RDB$FIELD_NAME, S.RDB$FIELD_POSITION FROM "
                       "RDB$INDEX_SEGMENTS S JOIN RDB$INDICES I ON I.RDB$INDEX_NAME = S.RDB$INDEX_NAME WHERE "
                       "COALESCE(I.RDB$SYSTEM_FLAG, 0) = 0"),
        out);
    // Every constraint is listed, and the LEFT JOIN keeps those with no RDB$REF_CONSTRAINTS row,
    // whose rule columns come out as <null>.
    addRows(db,
        QStringLiteral(
            "SELECT 'CONSTRAINT', C.RDB$CONSTRAINT_NAME, C.RDB$CONSTRAINT_TYPE, C.RDB$RELATION_NAME, "
            "C.RDB$INDEX_NAME, R.RDB$CONST_NAME_UQ, R.RDB$UPDATE_RULE, R.RDB$DELETE_RULE FROM "
            "RDB$RELATION_CONSTRAINTS C LEFT JOIN RDB$REF_CONSTRAINTS R ON R.RDB$CONSTRAINT_NAME = "
            "C.RDB$CONSTRAINT_NAME"),
        out);
    addRows(db,
        QStringLiteral("SELECT 'CHECK', RDB$CONSTRAINT_NAME, RDB$TRIGGER_NAME FROM RDB$CHECK_CONSTRAINTS"),
        out);
    // The engine's own triggers too (of checks, of views WITH CHECK OPTION):
    // a rebuild has them exactly when the original has.
    addRows(db,
        QStringLiteral(
            "SELECT 'TRIGGER', RDB$TRIGGER_NAME, RDB$RELATION_NAME, RDB$TRIGGER_TYPE, "
            "RDB$TRIGGER_SEQUENCE, RDB$TRIGGER_INACTIVE, RDB$SYSTEM_FLAG, RDB$FLAGS, "
            "RDB$TRIGGER_SOURCE, RDB$DESCRIPTION FROM RDB$TRIGGERS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) "
            "<> 1"),
        out);
    addRows(db,
        QStringLiteral("SELECT 'SEQUENCE', RDB$GENERATOR_NAME, RDB$INITIAL_VALUE, RDB$GENERATOR_INCREMENT, "
                       "RDB$DESCRIPTION FROM RDB$GENERATORS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0"),
        out);
    addRows(db,
        QStringLiteral(
            "SELECT 'EXCEPTION', RDB$EXCEPTION_NAME, RDB$MESSAGE, RDB$DESCRIPTION FROM RDB$EXCEPTIONS"),
        out);
    addRows(db,
        QStringLiteral("SELECT 'PROCEDURE', RDB$PROCEDURE_NAME, RDB$PROCEDURE_TYPE, RDB$PROCEDURE_SOURCE, "
                       "RDB$DESCRIPTION FROM RDB$PROCEDURES WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0"),
        out);
    addRows(db,
        QStringLiteral(
            "SELECT 'PARAMETER', P.RDB$PROCEDURE_NAME, P.RDB$PARAMETER_NAME, P.RDB$PARAMETER_TYPE, "
            "P.RDB$PARAMETER_NUMBER, P.RDB$FIELD_SOURCE, P.RDB$PARAMETER_MECHANISM, P.RDB$NULL_FLAG, "
            "P.RDB$DEFAULT_SOURCE, P.RDB$COLLATION_ID, P.RDB$RELATION_NAME, P.RDB$FIELD_NAME, %1, "
            "P.RDB$DESCRIPTION FROM RDB$PROCEDURE_PARAMETERS P JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = "
            "P.RDB$FIELD_SOURCE WHERE COALESCE(P.RDB$SYSTEM_FLAG, 0) = 0")
            .arg(type),
        out);
    // Roles and grants are compared only on request, so a rebuild that leaves them out can still
    // match with withGrants false.
    if (withGrants) {
        addRows(db,
            QStringLiteral(
                "SELECT 'ROLE', RDB$ROLE_NAME, RDB$OWNER_NAME, RDB$DESCRIPTION FROM RDB$ROLES WHERE "
                "COALESCE(RDB$SYSTEM_FLAG, 0) = 0"),
            out);
        // Privileges on RDB$, MON$ and SEC$ objects are left out.
        addRows(db,
            QStringLiteral(
                "SELECT 'GRANT', RDB$USER, RDB$GRANTOR, RDB$PRIVILEGE, RDB$GRANT_OPTION, "
                "RDB$RELATION_NAME, RDB$FIELD_NAME, RDB$USER_TYPE, RDB$OBJECT_TYPE FROM "
                "RDB$USER_PRIVILEGES WHERE RDB$RELATION_NAME NOT STARTING WITH 'RDB$' AND "
                "RDB$RELATION_NAME NOT STARTING WITH 'MON$' AND RDB$RELATION_NAME NOT STARTING WITH "
                "'SEC$'"),
            out);
    }
    // Committing ends this read, so the next call's StartIfNeeded begins a new transaction that
    // sees later changes.
    db.DefaultTransaction().Commit();
    // Sorting last makes both the order of the queries and the order of rows within each query
    // irrelevant.
    std::sort(out.begin(), out.end());
    return out;
}

QStringList tableRows(qd::fb::Database& db, const QString& table)
{
    if (!db.Connected())
        db.Open();
    db.DefaultTransaction().StartIfNeeded();
    // Double quotes make the name count exactly as given, including its case.
    const QString ident = QLatin1Char('"') + table + QLatin1Char('"');
    QStringList columns;
    {
        // This first query is only prepared, never executed, to learn the column names and types.
        // It goes out of scope before the real query opens.
        qd::fb::Query q(&db, &db.DefaultTransaction());
        q.SetSQLText(QStringLiteral("SELECT * FROM ") + ident);
        q.Prepare();
        for (int i = 0; i < q.FieldCount(); ++i) {
            qd::fb::Field& f = q.Fields(i);
            const QString name = QLatin1Char('"') + f.SqlName() + QLatin1Char('"');
            // Columns of these two types are cast to VARCHAR(24), the form the header calls times
            // with all four decimals, so fractions of a second are compared too.
            columns << ((f.SqlType() == 510 || f.SqlType() == 560)
                    ? QStringLiteral("CAST(%1 AS VARCHAR(24))").arg(name)
                    : name);
        }
    }
    QStringList out;
    qd::fb::Query q(&db, &db.DefaultTransaction());
    q.SetSQLText(
        QStringLiteral("SELECT %1 FROM %2 ORDER BY 1").arg(columns.join(QStringLiteral(", ")), ident));
    q.ExecQuery();
    while (!q.Eof()) {
        QStringList values;
        for (int i = 0; i < q.FieldCount(); ++i) {
            qd::fb::Field& f = q.Fields(i);
            if (f.IsNull())
                values << QStringLiteral("<null>");
            else if (f.SqlType() == 448 || f.SqlType() == 452 || f.SqlType() == 520)
                values << QStringLiteral("x") + QString::fromLatin1(f.AsBytes().toHex());
            else
                values << f.AsString();
        }
        out << values.join(QLatin1Char('|'));
        q.Next();
    }
    q.Close();
    // Committed for the same reason as in schemaCatalogue.
    db.DefaultTransaction().Commit();
    return out;
}

} // namespace qdtest
