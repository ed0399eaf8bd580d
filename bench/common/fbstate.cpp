/*
 * Runs the Firebird tools isql-fb and gbak and turns the end state of a database into one
 * canonical text. databaseState writes the generated state script to a temporary file and runs it
 * through runIsqlScript with output expected. It then trims the output lines, drops the blank ones
 * and sorts the rest, so the result does not depend on the order in which the engine returns rows.
 * stateDifference compares two such texts line by line as sets. Both runners throw
 * std::runtime_error on failure, so a caller gets either a complete result or an exception.
 */
#include "fbstate.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryFile>

#include <algorithm>
#include <stdexcept>

namespace qdbench {

namespace {

// The statements that list the state; each line of their output is one
// fact. Engine-made names (RDB$…, INTEG_…) would differ between two
// databases built the same way, so they are shown as "-".
QString stateScript(const StateExclusions& pExclusions)
{
    // Each excluded table becomes a quoted literal; for example, tables {"A", "B"} give " AND
    // RDB$RELATION_NAME NOT IN ('A', 'B')". This text is spliced only into the row-dump loop, so
    // an excluded table still contributes its field, index and constraint lines.
    QStringList excluded;
    for (const QString& t : pExclusions.tables)
        excluded << QStringLiteral("'%1'").arg(t);
    const QString notExcluded = excluded.isEmpty()
        ? QString()
        : QStringLiteral(" AND RDB$RELATION_NAME NOT IN (%1)").arg(excluded.join(QStringLiteral(", ")));
    // The condition ends up inside a PSQL string literal that the EXECUTE BLOCK appends to a
    // dynamic statement, so its quotes are doubled once here. NAME = 'x' becomes ' WHERE NAME =
    // ''x''', which reads " WHERE NAME = 'x'" at run time. An empty condition gives '', so W stays
    // empty and every QXR$PARAMS row is hashed.
    QString paramsCondition = pExclusions.paramsCondition;
    paramsCondition.replace(QStringLiteral("'"), QStringLiteral("''"));
    const QString where = paramsCondition.isEmpty() ? QStringLiteral("''")
                                                    : QStringLiteral("' WHERE %1'").arg(paramsCondition);
    // With HEADING and LIST off, each result row prints as one bare line. In the row dump, blobs
    // of type 261 that are not subtype 1 count only their octet length, NULL becomes '~', and
    // columns are joined with '|' in name order. COUNT and the sums of hashes and lengths do not
    // depend on row order. GEN_ID(..., 0) reads a generator without changing it.
    return QStringLiteral(R"(SET HEADING OFF;
SET LIST OFF;
SELECT 'domain ' || TRIM(RDB$FIELD_NAME) || ' ' || RDB$FIELD_TYPE || ' ' || COALESCE(RDB$FIELD_SUB_TYPE, 0) || ' '
  || RDB$FIELD_LENGTH || ' ' || COALESCE(RDB$FIELD_SCALE, 0) || ' ' || COALESCE(RDB$NULL_FLAG, 0)
FROM RDB$FIELDS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$FIELD_NAME NOT STARTING WITH 'RDB$';
SELECT 'field ' || TRIM(RF.RDB$RELATION_NAME) || '.' || TRIM(RF.RDB$FIELD_NAME) || ' ' || F.RDB$FIELD_TYPE || ' '
  || COALESCE(F.RDB$FIELD_SUB_TYPE, 0) || ' ' || F.RDB$FIELD_LENGTH || ' ' || COALESCE(F.RDB$FIELD_SCALE, 0) || ' '
  || COALESCE(RF.RDB$NULL_FLAG, F.RDB$NULL_FLAG, 0) || ' '
  || IIF(RF.RDB$FIELD_SOURCE STARTING WITH 'RDB$', '-', TRIM(RF.RDB$FIELD_SOURCE)) || ' ' || RF.RDB$FIELD_POSITION
FROM RDB$RELATION_FIELDS RF
JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE
JOIN RDB$RELATIONS R ON R.RDB$RELATION_NAME = RF.RDB$RELATION_NAME
WHERE COALESCE(R.RDB$SYSTEM_FLAG, 0) = 0;
SELECT 'view ' || TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS
WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$VIEW_BLR IS NOT NULL;
SELECT 'index ' || TRIM(I.RDB$RELATION_NAME) || ' '
  || IIF(I.RDB$INDEX_NAME STARTING WITH 'RDB$', '-', TRIM(I.RDB$INDEX_NAME)) || ' '
  || COALESCE(I.RDB$UNIQUE_FLAG, 0) || ' ' || COALESCE(I.RDB$INDEX_INACTIVE, 0) || ' '
  || COALESCE(I.RDB$INDEX_TYPE, 0) || ' '
  || COALESCE((SELECT LIST(TRIM(S.RDB$FIELD_NAME) || '@' || S.RDB$FIELD_POSITION, ',') FROM RDB$INDEX_SEGMENTS S
               WHERE S.RDB$INDEX_NAME = I.RDB$INDEX_NAME), '')
FROM RDB$INDICES I WHERE COALESCE(I.RDB$SYSTEM_FLAG, 0) = 0;
SELECT 'constraint ' || TRIM(RDB$RELATION_NAME) || ' ' || TRIM(RDB$CONSTRAINT_TYPE) || ' '
  || IIF(RDB$CONSTRAINT_NAME STARTING WITH 'INTEG_', '-', TRIM(RDB$CONSTRAINT_NAME))
FROM RDB$RELATION_CONSTRAINTS WHERE RDB$CONSTRAINT_TYPE <> 'NOT NULL';
SELECT 'trigger ' || TRIM(RDB$TRIGGER_NAME) || ' ' || COALESCE(TRIM(RDB$RELATION_NAME), '') || ' '
  || RDB$TRIGGER_TYPE || ' ' || COALESCE(RDB$TRIGGER_SEQUENCE, 0) || ' ' || COALESCE(RDB$TRIGGER_INACTIVE, 0)
FROM RDB$TRIGGERS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0;
SELECT 'procedure ' || TRIM(RDB$PROCEDURE_NAME) FROM RDB$PROCEDURES WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0;
SELECT 'exception ' || TRIM(RDB$EXCEPTION_NAME) FROM RDB$EXCEPTIONS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0;
SET TERM ^ ;
EXECUTE BLOCK RETURNS (LINE VARCHAR(300)) AS
  DECLARE G VARCHAR(63);
  DECLARE V BIGINT;
BEGIN
  FOR SELECT TRIM(RDB$GENERATOR_NAME) FROM RDB$GENERATORS
      WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$GENERATOR_NAME NOT STARTING WITH 'RDB$' INTO :G DO
  BEGIN
    EXECUTE STATEMENT 'SELECT GEN_ID("' || G || '", 0) FROM RDB$DATABASE' INTO :V;
    LINE = 'generator ' || G || ' ' || V;
    SUSPEND;
  END
END^
EXECUTE BLOCK RETURNS (LINE VARCHAR(300)) AS
  DECLARE R VARCHAR(63);
  DECLARE F VARCHAR(63);
  DECLARE T SMALLINT;
  DECLARE ST SMALLINT;
  DECLARE E VARCHAR(16000);
  DECLARE W VARCHAR(300);
  DECLARE N BIGINT;
  DECLARE H BIGINT;
  DECLARE L BIGINT;
BEGIN
  FOR SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS
      WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$VIEW_BLR IS NULL%1 INTO :R DO
  BEGIN
    E = '';
    FOR SELECT TRIM(RF.RDB$FIELD_NAME), FL.RDB$FIELD_TYPE, FL.RDB$FIELD_SUB_TYPE FROM RDB$RELATION_FIELDS RF
        JOIN RDB$FIELDS FL ON FL.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE
        WHERE RF.RDB$RELATION_NAME = :R ORDER BY RF.RDB$FIELD_NAME INTO :F, :T, :ST DO
    BEGIN
      IF (E <> '') THEN E = E || ' || ''|'' || ';
      IF (T = 261 AND COALESCE(ST, 0) <> 1) THEN
        E = E || 'COALESCE(CAST(OCTET_LENGTH("' || F || '") AS VARCHAR(20)), ''~'')';
      ELSE
        E = E || 'COALESCE(CAST("' || F || '" AS VARCHAR(8000)), ''~'')';
    END
    W = IIF(R = 'QXR$PARAMS', %2, '');
    EXECUTE STATEMENT 'SELECT COUNT(*), SUM(MOD(HASH(' || E || '), 1000000007)), SUM(CHAR_LENGTH(' || E
      || ')) FROM "' || R || '"' || W INTO :N, :H, :L;
    LINE = 'rows ' || R || ' ' || N || ' ' || COALESCE(H, 0) || ' ' || COALESCE(L, 0);
    SUSPEND;
  END
END^
SET TERM ; ^
)")
        .arg(notExcluded, where);
}

} // namespace

// Without pDatabase, no database argument is passed, so the script itself must CONNECT or CREATE.
// -bail stops isql at the first failing statement, which then shows up as a non-zero exit code.
ProcessRun runIsqlScript(const QString& pDatabase, const QString& pScript, bool pExpectOutput)
{
    QStringList args { QStringLiteral("-q"), QStringLiteral("-bail"), QStringLiteral("-user"),
        QStringLiteral("SYSDBA"), QStringLiteral("-ch"), QStringLiteral("WIN1250"), QStringLiteral("-i"),
        pScript };
    if (!pDatabase.isEmpty())
        args << pDatabase;
    ProcessRun run = runProcess(QStringLiteral("isql-fb"), args);
    // When pExpectOutput is false, any non-blank output counts as failure even with exit code 0.
    // Only the first 2000 characters of the output go into the message.
    if (run.exitCode != 0 || (!pExpectOutput && !run.output.trimmed().isEmpty()))
        throw std::runtime_error("isql-fb -i " + pScript.toStdString() + " failed ("
            + std::to_string(run.exitCode) + "): " + run.output.left(2000).toStdString());
    return run;
}

// The SYSDBA login is put in front of the caller's arguments. On failure the whole gbak output
// goes into the exception.
ProcessRun runGbak(const QStringList& pArgs)
{
    ProcessRun run = runProcess(
        QStringLiteral("gbak"), QStringList { QStringLiteral("-user"), QStringLiteral("SYSDBA") } + pArgs);
    if (run.exitCode != 0)
        throw std::runtime_error(
            "gbak " + pArgs.join(u' ').toStdString() + " failed: " + run.output.toStdString());
    return run;
}

QByteArray databaseState(const QString& pDatabase, const StateExclusions& pExclusions)
{
    // The file is removed when script goes out of scope, so it still exists while isql reads it
    // below.
    QTemporaryFile script(QDir::tempPath() + QStringLiteral("/qdbench-state-XXXXXX.sql"));
    if (!script.open())
        throw std::runtime_error("no temporary file for the state script");
    script.write(stateScript(pExclusions).toUtf8());
    // Closing flushes the written script before isql-fb opens the file by name.
    script.close();
    const ProcessRun run = runIsqlScript(pDatabase, script.fileName(), true);
    QList<QByteArray> lines;
    for (const QByteArray& line : run.output.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            lines << trimmed;
    }
    // The sort is bytewise on the trimmed lines. Every line, the last included, ends in '\n', and
    // an empty output gives an empty array.
    std::sort(lines.begin(), lines.end());
    QByteArray state;
    for (const QByteArray& line : lines)
        state += line + '\n';
    return state;
}

// The trailing '\n' leaves an empty last element in both splits. That element is in both sets, so
// it is never reported. Only membership is compared, so a line repeated on one side and present
// once on the other does not count as a difference.
QString stateDifference(const QByteArray& pA, const QByteArray& pB, int pMax)
{
    const QList<QByteArray> a = pA.split('\n');
    const QList<QByteArray> b = pB.split('\n');
    const QSet<QByteArray> inA(a.begin(), a.end());
    const QSet<QByteArray> inB(b.begin(), b.end());
    // pMax caps each side on its own, and lines keep the order of their state. With pMax of 0 or
    // less nothing is collected, so the result is empty even for different states.
    QStringList onlyA, onlyB;
    for (const QByteArray& line : a)
        if (!inB.contains(line) && onlyA.size() < pMax)
            onlyA << QString::fromLocal8Bit(line);
    for (const QByteArray& line : b)
        if (!inA.contains(line) && onlyB.size() < pMax)
            onlyB << QString::fromLocal8Bit(line);
    if (onlyA.isEmpty() && onlyB.isEmpty())
        return {};
    return QStringLiteral("  only in the first:\n    %1\n  only in the second:\n    %2")
        .arg(onlyA.join(QStringLiteral("\n    ")), onlyB.join(QStringLiteral("\n    ")));
}

} // namespace qdbench
