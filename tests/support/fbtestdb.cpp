/*
 * Fixture helpers that split SQL scripts into statements and run them on a throwaway embedded
 * database. runSqlScript cuts the text at the current terminator, honours SET TERM, skips pieces
 * holding only comments and passes each statement to execOne, which runs it in the database's
 * default transaction and commits at once. EmbeddedDb creates the file in its temporary folder,
 * optionally runs a script read by readScriptFile, and drops the database in its destructor.
 */
#include "fbtestdb.h"

#include "platform/firebird/fbquery.h"
#include "platform/text/qdtext.h"

#include <QFile>
#include <QStringDecoder>

namespace qdtest {

namespace {

void execOne(qd::fb::Database& db, const QString& statement)
{
    // Upper-cased only to recognise COMMIT; the statement itself is executed as written.
    const QString upper = statement.trimmed().toUpper();
    if (upper.isEmpty())
        return;
    auto& tr = db.DefaultTransaction();
    // An explicit COMMIT only commits a transaction that is already active and starts none, so a
    // COMMIT after another statement, which already committed, does nothing.
    if (upper == QLatin1String("COMMIT") || upper == QLatin1String("COMMIT WORK")) {
        if (tr.Active())
            tr.Commit();
        return;
    }
    tr.StartIfNeeded();
    qd::fb::Query q(&db);
    q.ParamCheck = false;
    q.SetSQLText(statement);
    q.ExecQuery();
    q.Close();
    // DDL takes effect at commit, and the next statement may rely on it.
    tr.Commit();
}

bool onlyComments(const QString& text)
{
    QString t = text;
    // strip /* */ and -- comments
    for (;;) {
        const qsizetype a = t.indexOf(QLatin1String("/*"));
        if (a < 0)
            break;
        const qsizetype b = t.indexOf(QLatin1String("*/"), a + 2);
        t.remove(a, b < 0 ? t.size() - a : b + 2 - a);
    }
    QStringList lines = t.split(QLatin1Char('\n'));
    for (const QString& l : lines) {
        const QString s = l.trimmed();
        if (!s.isEmpty() && !s.startsWith(QLatin1String("--")))
            return false;
    }
    return true;
}

} // namespace

void runSqlScript(qd::fb::Database& db, const QString& script)
{
    QString term = QStringLiteral(";");
    QString buffer;
    QString text = script;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        // SET TERM is recognised only between statements, when nothing is buffered, and is never
        // executed: in "SET TERM ^ ;" the old terminator ";" is chopped, leaving "^" as the new
        // one.
        if (buffer.trimmed().isEmpty() && trimmed.toUpper().startsWith(QLatin1String("SET TERM "))) {
            QString rest = trimmed.mid(9).trimmed();
            if (rest.endsWith(term))
                rest.chop(term.size());
            term = rest.trimmed();
            continue;
        }
        buffer += line + QLatin1Char('\n');
        const QString t = buffer.trimmed();
        // A statement ends wherever the trimmed buffer ends with the terminator, so a statement
        // may span lines; the terminator is cut off before execution.
        if (t.endsWith(term)) {
            QString statement = t.left(t.size() - term.size());
            buffer.clear();
            if (!onlyComments(statement))
                execOne(db, statement);
        }
    }
    // Text after the last terminator still runs as a final statement unless it holds only
    // comments.
    if (!onlyComments(buffer))
        execOne(db, buffer);
}

QString readScriptFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    const QByteArray bytes = f.readAll();
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString s = utf8(bytes);
    // Bytes that are not valid UTF-8 are decoded again as WIN1250 instead of keeping replacement
    // characters.
    if (!utf8.hasError())
        return s;
    return qd::text::fromWin1250(bytes);
}

EmbeddedDb::EmbeddedDb(const QString& scriptPath, const QString& fileName, const QString& charset)
{
    path_ = dir_.file(fileName);
    params_ = {QStringLiteral("user_name=SYSDBA"), QStringLiteral("lc_ctype=") + charset};
    db_ = std::make_unique<qd::fb::Database>();
    db_->DatabaseName = path_;
    db_->DBParams = params_;
    db_->CreateDatabase({});
    if (!scriptPath.isEmpty())
        runSqlScript(*db_, readScriptFile(scriptPath));
}

EmbeddedDb::~EmbeddedDb()
{
    try {
        // The connection callbacks are cleared first so that none of them is called during the
        // drop.
        db_->AfterConnect = nullptr;
        db_->BeforeDisconnect = nullptr;
        db_->AfterDisconnect = nullptr;
        db_->DropDatabase();
    } catch (const qd::fb::FbError& e) {
        // The folder goes anyway; say why the drop failed.
        qWarning("Testovací databázi %s nelze zrušit: %s", qPrintable(path_), e.what());
    }
}

} // namespace qdtest
