// Upgrade-data work stopped by a kill (SIGKILL) and run again: the step that
// brings SUB_FAK_ZAHLZAP to its structure, killed at many moments inside and
// between its commits, and the pre-upgrade repairs, killed before each of
// their statements and commits. The next run must finish the work and leave
// the same database as a run that was never stopped.
//
// Every stopped run works on a copy of one fixture database in a child
// process with engine locks of its own; the test opens a copy only once its
// child is gone (two engines with different lock folders must never have one
// file open at once).

#include "../updfixture.h"

#include "UpgradeShared/uUpgradeData.h"
#include "platform/firebird/fbdb.h"
#include "platform/firebird/fbquery.h"
#include "platform/msgbox/msgbox.h"
#include "tests/support/fbschema.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <deque>
#include <memory>

#include <gtest/gtest.h>

using updtest::rows;
using updtest::writeWin1250;

namespace {

constexpr int kParallelChildren = 6;

struct TPoint {
    qint64 us = 0;
    QString what;
};

// One kill: the child stops delayUs after reaching interruption point
// `point` of the work.
struct TKill {
    int point = 0;
    qint64 delayUs = 0;
    QString what;
};

// Copies of one fixture database, each opened in-process only when no child
// uses it.
class TFixtureCopies {
public:
    explicit TFixtureCopies(qdtest::EmbeddedDb& pFixture)
        : fvParams(pFixture.params())
    {
        pFixture.db().Close();
        fvTemplate = fvDir.file(QStringLiteral("vzor.fdb"));
        if (!QFile::copy(pFixture.path(), fvTemplate))
            throw std::runtime_error("cannot copy the fixture database");
    }
    QString copy(const QString& pName) const
    {
        const QString path = fvDir.file(pName + QStringLiteral(".fdb"));
        QFile::remove(path);
        if (!QFile::copy(fvTemplate, path))
            throw std::runtime_error("cannot copy the fixture database");
        return path;
    }
    std::unique_ptr<qd::fb::Database> open(const QString& pPath) const
    {
        auto db = std::make_unique<qd::fb::Database>();
        db->DatabaseName = pPath;
        db->DBParams = fvParams;
        db->Open();
        db->DefaultTransaction().StartIfNeeded();
        return db;
    }

private:
    qdtest::TempDir fvDir;
    QString fvTemplate;
    QStringList fvParams;
};

QStringList childArguments(const QString& pDb, const QString& pDataDir, const QString& pMode, int pPoint,
    qint64 pDelayUs)
{
    return { pDb, pDataDir, pMode, QString::number(pPoint), QString::number(pDelayUs) };
}

// The points of a run that is not stopped, with their times, and the time
// of its end as the last entry ("END").
std::vector<TPoint> tracePoints(const QString& pDb, const QString& pDataDir, const QString& pMode)
{
    const qdtest::OwnEngineLocks locks;
    QProcess child;
    child.setProcessEnvironment(locks.environment());
    child.start(QStringLiteral(QD_INTERRUPT_CHILD), childArguments(pDb, pDataDir, pMode, -1, 0));
    if (!child.waitForFinished(120000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        throw std::runtime_error("the traced run failed: " + child.readAllStandardError().toStdString());
    std::vector<TPoint> points;
    for (const QString& line : QString::fromLocal8Bit(child.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const qsizetype tab = line.indexOf(QLatin1Char('\t'));
        if (tab < 0)
            continue;
        if (line.startsWith(QLatin1String("END\t")))
            points.push_back({ line.mid(tab + 1).toLongLong(), QStringLiteral("END") });
        else
            points.push_back({ line.left(tab).toLongLong(), line.mid(tab + 1) });
    }
    return points;
}

// Runs every kill in a child of its own, a few at a time, and hands each
// copy to pCheck once its child is gone. Empty when every check said
// nothing; else one line for each kill that left something wrong.
QStringList runKills(const TFixtureCopies& pCopies, const QString& pDataDir, const QString& pMode,
    const std::vector<TKill>& pKills, const std::function<QString(const QString&)>& pCheck)
{
    struct TRun {
        TKill kill;
        QString db;
        std::unique_ptr<qdtest::OwnEngineLocks> locks;
        std::unique_ptr<QProcess> process;
    };
    QStringList problems;
    std::deque<TRun> running;
    size_t next = 0;
    while (next < pKills.size() || !running.empty()) {
        while (next < pKills.size() && running.size() < kParallelChildren) {
            TRun run;
            run.kill = pKills[next];
            run.db = pCopies.copy(QStringLiteral("k%1").arg(next));
            run.locks = std::make_unique<qdtest::OwnEngineLocks>();
            run.process = std::make_unique<QProcess>();
            run.process->setProcessEnvironment(run.locks->environment());
            run.process->start(QStringLiteral(QD_INTERRUPT_CHILD),
                childArguments(run.db, pDataDir, pMode, run.kill.point, run.kill.delayUs));
            running.push_back(std::move(run));
            ++next;
        }
        TRun run = std::move(running.front());
        running.pop_front();
        QString problem;
        QProcess& child = *run.process;
        if (child.state() != QProcess::NotRunning)
            child.waitForFinished(120000);
        if (child.state() != QProcess::NotRunning) {
            child.kill();
            child.waitForFinished();
            problem = QStringLiteral("the child did not end");
        } else if (child.error() == QProcess::FailedToStart) {
            problem = QStringLiteral("the child did not start");
        } else if (child.exitStatus() == QProcess::NormalExit && child.exitCode() != 0) {
            // Not killed: then the work must have ended well before the kill.
            problem = QStringLiteral("the child failed: ") + QString::fromLocal8Bit(child.readAllStandardError());
        } else {
            try {
                problem = pCheck(run.db);
            } catch (const std::exception& e) {
                problem = QString::fromUtf8(e.what());
            }
        }
        if (!problem.isEmpty())
            problems << QStringLiteral("point %1 (%2) + %3 µs: %4")
                            .arg(run.kill.point)
                            .arg(run.kill.what)
                            .arg(run.kill.delayUs)
                            .arg(problem.trimmed());
        QFile::remove(run.db);
    }
    return problems;
}

// The database as the catalogue and the rows of every table show it; the
// rows of pOwnQuery tables through their queries instead.
QStringList databaseState(
    qd::fb::Database& pDb, const QStringList& pOwnQueryTables = {}, const QStringList& pExtraQueries = {})
{
    QStringList state = qdtest::schemaCatalogue(pDb);
    pDb.DefaultTransaction().StartIfNeeded();
    QStringList tables;
    {
        qd::fb::Query q(&pDb);
        q.SetSQLText(QStringLiteral("SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE "
                                    "COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$VIEW_BLR IS NULL ORDER BY 1"));
        q.ExecQuery();
        while (!q.Eof()) {
            tables << q.Fields(0).AsString();
            q.Next();
        }
    }
    for (const QString& table : tables) {
        if (pOwnQueryTables.contains(table))
            continue;
        QStringList lines = qdtest::tableRows(pDb, table);
        lines.sort();
        for (const QString& line : lines)
            state << table + QLatin1Char(':') + line;
    }
    for (const QString& sql : pExtraQueries)
        for (const QString& line : rows(pDb, sql))
            state << sql + QLatin1Char(':') + line;
    return state;
}

// The kills of a traced run: at each point, and pParts - 1 more spread
// over the time until the next one (a commit is killed inside, not only
// before it).
std::vector<TKill> spreadKills(const std::vector<TPoint>& pTrace, int pParts)
{
    std::vector<TKill> kills;
    for (size_t i = 0; i + 1 < pTrace.size(); ++i) {
        const qint64 span = pTrace[i + 1].us - pTrace[i].us;
        for (int j = 0; j < pParts; ++j)
            kills.push_back({ static_cast<int>(i), span * j / pParts, pTrace[i].what });
    }
    return kills;
}

// What one state has and the other has not, one line each ("-" expected
// only, "+" actual only); empty when they are the same.
QString difference(const QStringList& pExpected, const QStringList& pActual)
{
    QStringList out;
    for (const QString& line : pExpected)
        if (!pActual.contains(line))
            out << QLatin1Char('-') + line;
    for (const QString& line : pActual)
        if (!pExpected.contains(line))
            out << QLatin1Char('+') + line;
    if (out.isEmpty() && pExpected != pActual)
        out << QStringLiteral("(the same lines, another number of them)");
    return out.join(QLatin1Char('\n'));
}

const char* kOwedRowsSql = "SELECT NAZEV, VALUE_S FROM QXR$PARAMS WHERE SEKCE IN ('UPGRADE', 'DATABASE') ORDER BY 1";

} // namespace

TEST(InterruptedUpgradeData, InvoiceTextsStepKilledAtAnyMomentIsFinishedByTheNextRun)
{
    // The table as an older installation has it: a foreign key without its
    // cascades, a footer column of another type, a column and an index the
    // new structure does not have, and many rows. The step and the move of
    // the texts after it are owed.
    auto fixture = updtest::productDb();
    fixture->run(QStringLiteral(
        "ALTER TABLE SUB_FAK_ZAHLZAP DROP CONSTRAINT FK_ZAHLZAP_SUBFAK;\n"
        "ALTER TABLE SUB_FAK_ZAHLZAP ADD CONSTRAINT FK_ZAHLZAP_SUBFAK FOREIGN KEY (ID_SUB) REFERENCES SUB_FAK "
        "(ID_SUB);\n"
        "ALTER TABLE SUB_FAK_ZAHLZAP DROP ZAPATI;\nALTER TABLE SUB_FAK_ZAHLZAP ADD ZAPATI VARCHAR(200);\n"
        "ALTER TABLE SUB_FAK_ZAHLZAP ADD PORADI SMALLINT;\n"
        "CREATE INDEX SUB_FAK_ZAHLZAP_PORADI ON SUB_FAK_ZAHLZAP (PORADI);\n"
        "INSERT INTO SUB_FAK (ID_SUB, TXTZAHL1, TXTZAP1, TXTZAP3) VALUES (1, 'Záhlaví', 'Zápatí', 'Zápatí 3');\n"
        "INSERT INTO SUB_FAK (ID_SUB, TXTZAHL2) VALUES (2, 'Jen záhlaví');\n"
        "SET TERM ^ ;\n"
        "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 3000) DO BEGIN "
        "INSERT INTO SUB_FAK_ZAHLZAP (ID_SUB, ZAHLAVI, ZAPATI, PORADI) VALUES (MOD(:I, 2) + 1, "
        "'starý text záhlaví ' || :I, 'starý text zápatí ' || :I, MOD(:I, 100)); I = I + 1; END END^\n"
        "SET TERM ; ^\n"
        "INSERT INTO QXR$PARAMS (UZIV, KOD_PROG, SEKCE, NAZEV, DATATYP, VALUE_S) VALUES ('QXR$PARAMS', 'QXR', "
        "'DATABASE', 'VERSION', 'S', '1.7.9_post');\n"
        "INSERT INTO QXR$PARAMS (UZIV, KOD_PROG, SEKCE, NAZEV, DATATYP, VALUE_S) VALUES ('QXR$PARAMS', 'QXR', "
        "'UPGRADE', 'START', 'S', '1.5.5');\n"
        "INSERT INTO QXR$PARAMS (UZIV, KOD_PROG, SEKCE, NAZEV, DATATYP, VALUE_S) VALUES ('QXR$PARAMS', 'QXR', "
        "'UPGRADE', 'POST:P_RECREATEZAHLZAP', 'S', 'p_RecreateZahlZap');\n"
        "INSERT INTO QXR$PARAMS (UZIV, KOD_PROG, SEKCE, NAZEV, DATATYP, VALUE_S) VALUES ('QXR$PARAMS', 'QXR', "
        "'UPGRADE', 'POST:P_MOVEINVOICETEXTS', 'S', 'p_MoveInvoiceTexts');\n"));
    const TFixtureCopies copies(*fixture);
    qdtest::TempDir data;
    // The generator runs on in killed runs: the texts are compared without
    // their numbers.
    const QStringList texts { kOwedRowsSql,
        "SELECT ID_SUB, ZAHLAVI, ZAPATI FROM SUB_FAK_ZAHLZAP ORDER BY ID_ZAHLZAP" };
    // Empty when the owed steps are done.
    auto finish = [&](qd::fb::Database& pDb) {
        qd::platform::ScopedAnswerer boxes;
        TUpgradeDataContext context;
        context.DataDir = data.path() + QLatin1Char('/');
        QStringList failures;
        if (p_FinishOwedSteps(pDb, context, failures))
            return QString();
        return failures.isEmpty() ? QStringLiteral("not finished") : failures.join(QLatin1Char('\n'));
    };

    QStringList expected;
    {
        auto db = copies.open(copies.copy(QStringLiteral("ref")));
        ASSERT_EQ(finish(*db), "");
        expected = databaseState(*db, { QStringLiteral("SUB_FAK_ZAHLZAP") }, texts);
        ASSERT_FALSE(expected.filter(QStringLiteral("VERSION|1.7.9")).isEmpty()) << expected.join('\n').toStdString();
        EXPECT_EQ(rows(*db, "SELECT ID_SUB, ZAHLAVI, ZAPATI FROM SUB_FAK_ZAHLZAP ORDER BY ID_ZAHLZAP"),
            (QStringList { "1|Záhlaví|Zápatí", "1|<null>|Zápatí 3", "2|Jen záhlaví|<null>" }));
    }
    const std::vector<TPoint> trace
        = tracePoints(copies.copy(QStringLiteral("trace")), data.path(), QStringLiteral("finish"));
    ASSERT_GT(trace.size(), 4u);
    const std::vector<TKill> kills = spreadKills(trace, 3);
    const QStringList problems = runKills(copies, data.path(), QStringLiteral("finish"), kills, [&](const QString& pDb) {
        auto db = copies.open(pDb);
        const QString failure = finish(*db);
        return failure.isEmpty() ? difference(expected, databaseState(*db, { QStringLiteral("SUB_FAK_ZAHLZAP") }, texts)) : failure;
    });
    EXPECT_TRUE(problems.isEmpty()) << problems.size() << " of " << kills.size()
                                    << " kills left a database the next run did not finish as it should:\n"
                                    << problems.join(QLatin1Char('\n')).toStdString();
}

TEST(InterruptedUpgradeData, RepairsStoppedBeforeAnyStatementAreCompletedByTheNextRun)
{
    // A database of the oldest version the package takes (1.4.9) gets the
    // repair blocks of 1.5.9, 1.6.6, 1.7.1 and 1.7.7; each has something to
    // do here, and so have the repairs every database gets.
    auto fixture = updtest::productDb();
    fixture->run(QStringLiteral(
        "CREATE TABLE TMP$A (X INTEGER);\nCREATE VIEW TMP$B (X) AS SELECT X FROM TMP$A;\n"
        "CREATE TABLE ODPHLAS (UZIVATEL VARCHAR(40));\nINSERT INTO ODPHLAS VALUES ('NOVAK');\n"
        "INSERT INTO PRELIST (ID_PRL, ODESLANO) VALUES (1, CURRENT_DATE);\n"
        "INSERT INTO PSC (ID_PSC) VALUES (1);\n"
        "INSERT INTO SUBJEKT (ID_SUB, NAZEV, KOD_OKEC) VALUES (1, 'Firma', '90002');\n"
        "INSERT INTO SUBJEKT (ID_SUB, NAZEV, KOD_OKEC, NUTS5) VALUES (2, 'Druhá', '90002', '597201');\n"
        "INSERT INTO OKEC (KOD_OKEC) VALUES ('90002');\nINSERT INTO SUB_OKEC VALUES (1, '90002');\n"
        "INSERT INTO DOPRAVCE (ID_DOP, DOP_OKEC) VALUES (1, '90002');\n"
        "INSERT INTO ODPSKL (KOD_ODPSKL) VALUES ('A');\n"
        "INSERT INTO TRASA (ID_TRASA, KOD_ODP) VALUES (1, 'A');\nINSERT INTO TRASA (ID_TRASA, KOD_ODP) VALUES "
        "(2, 'Z');\n"
        "INSERT INTO UZIVATEL (LOGIN) VALUES ('NOVAK');\n"
        "CREATE TABLE SUB_VYBER (UZIV VARCHAR(40), ID_SUB INTEGER);\n"
        "INSERT INTO SUB_VYBER VALUES ('NOVAK', 1);\nINSERT INTO SUB_VYBER VALUES ('SVOBODA', 2);\n"));
    const TFixtureCopies copies(*fixture);
    qdtest::TempDir data;
    writeWin1250(data.file("gbak21_x32.zip"), { "x" });
    writeWin1250(data.file("gbak25_x64.zip"), { "y" });
    const QString version = QStringLiteral("149");
    auto repair = [&](qd::fb::Database& pDb) {
        qd::platform::ScopedAnswerer boxes;
        TUpgradeDataContext context;
        context.DataDir = data.path() + QLatin1Char('/');
        context.LogDir = data.path() + QLatin1Char('/');
        return p_RepairBeforeUpgrade(pDb, version.toInt(), context);
    };

    QStringList expected;
    {
        auto db = copies.open(copies.copy(QStringLiteral("ref")));
        ASSERT_TRUE(repair(*db));
        expected = databaseState(*db);
        EXPECT_EQ(rows(*db, "SELECT KOD_SOUBORU FROM SOUBORY ORDER BY 1"),
            (QStringList { "GBAK_2.1_x32", "GBAK_2.5_x64" }));
        EXPECT_EQ(rows(*db, "SELECT KOD_OKEC FROM SUBJEKT"), (QStringList { "<null>", "<null>" }));
    }
    std::vector<TPoint> trace = tracePoints(copies.copy(QStringLiteral("trace")), data.path(), version);
    ASSERT_GT(trace.size(), 20u);
    // Stopped before each statement and commit.
    const std::vector<TKill> kills = spreadKills(trace, 1);
    const QStringList problems = runKills(copies, data.path(), version, kills, [&](const QString& pDb) {
        auto db = copies.open(pDb);
        if (!repair(*db))
            return QStringLiteral("the repair stopped");
        return difference(expected, databaseState(*db));
    });
    EXPECT_TRUE(problems.isEmpty()) << problems.size() << " of " << kills.size()
                                    << " stops left a database the next repair did not complete:\n"
                                    << problems.join(QLatin1Char('\n')).toStdString();
}
