// Upgrade-data work stopped by a kill (SIGKILL) and run again: the step that
// brings SUB_FAK_ZAHLZAP to its structure, killed at many moments inside and
// between its commits, and the pre-upgrade repairs, killed before each of
// their statements and commits. The next run must finish the work and leave
// the same database as a run that was never stopped.
//
// Every run works on a copy of one fixture database in a child process with
// engine locks of its own (upgradedata_interrupt_child): the stopped run,
// then the next run, which prints the database for the comparison.

#include "../updfixture.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>

#include <gtest/gtest.h>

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

// Copies of one fixture database.
class TFixtureCopies {
public:
    // pForcedWrites false: a kill loses no write the process handed to the
    // system, so waiting for the disk only makes the runs slow; true where
    // commits must last long enough for kills to land inside them.
    TFixtureCopies(qdtest::EmbeddedDb& pFixture, bool pForcedWrites)
    {
        pFixture.db().Close();
        pFixture.db().SetForcedWrites(pForcedWrites);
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

private:
    qdtest::TempDir fvDir;
    QString fvTemplate;
};

// One child with engine locks of its own.
class TChild {
public:
    TChild(
        const QString& pDataDir, const QString& pMode, int pPoint, qint64 pDelayUs, const QStringList& pDbs)
    {
        fvProcess.setProcessEnvironment(fvLocks.environment());
        fvProcess.start(QStringLiteral(QD_INTERRUPT_CHILD),
            QStringList { pDataDir, pMode, QString::number(pPoint), QString::number(pDelayUs) } + pDbs);
    }
    // Empty when the child ended as asked: killed (pKilled), else with
    // exit code 0.
    QString waitEnded(bool pKilled)
    {
        if (fvProcess.state() != QProcess::NotRunning)
            fvProcess.waitForFinished(120000);
        if (fvProcess.state() != QProcess::NotRunning) {
            fvProcess.kill();
            fvProcess.waitForFinished();
            return QStringLiteral("the child did not end");
        }
        if (fvProcess.error() == QProcess::FailedToStart)
            return QStringLiteral("the child did not start");
        if (fvProcess.exitStatus() == QProcess::CrashExit && pKilled)
            return QString();
        // Not killed: then the work must have ended well before the kill.
        if (fvProcess.exitStatus() == QProcess::NormalExit && fvProcess.exitCode() == 0)
            return QString();
        return QStringLiteral("the child failed (%1): %2")
            .arg(fvProcess.exitStatus() == QProcess::CrashExit ? QStringLiteral("crash")
                                                               : QString::number(fvProcess.exitCode()))
            .arg(QString::fromLocal8Bit(fvProcess.readAllStandardError()).trimmed());
    }
    QStringList output()
    {
        return QString::fromUtf8(fvProcess.readAllStandardOutput()).split(QLatin1Char('\n'));
    }

private:
    qdtest::OwnEngineLocks fvLocks;
    QProcess fvProcess;
};

// The databases a child printed after "DATABASE\t<file>\t<outcome>" lines,
// each with its outcome ("0" when the work was done) first.
std::map<QString, QStringList> printedStates(const QStringList& pLines)
{
    std::map<QString, QStringList> states;
    QStringList* current = nullptr;
    for (const QString& line : pLines) {
        if (line.startsWith(QLatin1String("DATABASE\t"))) {
            const QStringList parts = line.split(QLatin1Char('\t'));
            current = &states[parts.value(1)];
            current->append(parts.value(2));
        } else if (current && !line.isEmpty()) {
            current->append(line);
        }
    }
    return states;
}

// The database after a run that was not stopped.
QStringList stateAfterRun(const QString& pDb, const QString& pDataDir, const QString& pMode)
{
    TChild child(pDataDir, pMode, -2, 0, { pDb });
    const QString ended = child.waitEnded(false);
    const QStringList state = printedStates(child.output())[pDb];
    if (!ended.isEmpty() || state.value(0) != QLatin1String("0"))
        throw std::runtime_error("the run failed: " + ended.toStdString() + state.value(0).toStdString());
    return state;
}

// The points of a run that is not stopped, with their times, and the time
// of its end as the last entry ("END").
std::vector<TPoint> tracePoints(const QString& pDb, const QString& pDataDir, const QString& pMode)
{
    TChild child(pDataDir, pMode, -1, 0, { pDb });
    const QString problem = child.waitEnded(false);
    if (!problem.isEmpty())
        throw std::runtime_error(problem.toStdString());
    std::vector<TPoint> points;
    for (const QString& line : child.output()) {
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

// The kills of a traced run: one at each point, and at a commit pParts - 1
// more spread over the time until the next point, so that commits are
// killed inside, not only before they start.
std::vector<TKill> spreadKills(const std::vector<TPoint>& pTrace, int pParts)
{
    std::vector<TKill> kills;
    for (size_t i = 0; i + 1 < pTrace.size(); ++i) {
        const qint64 span = pTrace[i + 1].us - pTrace[i].us;
        const int parts = pTrace[i].what == QLatin1String("COMMIT") ? pParts : 1;
        for (int j = 0; j < parts; ++j)
            kills.push_back({ static_cast<int>(i), span * j / parts, pTrace[i].what });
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

// Each kill on a copy of its own: the stopped run, then the next run, whose
// database must be pExpected. A few children at a time; the next runs go
// in batches, each batch in one child (starting the engine is what takes
// time). Empty when every next run finished as it should; else one text
// for each kill that left something wrong.
QStringList runKills(const TFixtureCopies& pCopies, const QString& pDataDir, const QString& pMode,
    const std::vector<TKill>& pKills, const QStringList& pExpected)
{
    constexpr int kBatch = 8;
    struct TRun {
        std::unique_ptr<TChild> child;
        std::vector<size_t> kills; // one killed run, or a batch of next runs
        QStringList dbs;
        bool nextRuns = false;
    };
    QStringList problems;
    auto report = [&](size_t pKill, const QString& pProblem) {
        const TKill& k = pKills[pKill];
        problems << QStringLiteral("point %1 (%2) + %3 µs: %4")
                        .arg(k.point)
                        .arg(k.what)
                        .arg(k.delayUs)
                        .arg(pProblem);
    };
    std::deque<TRun> running;
    std::vector<size_t> stopped; // waiting for their next run
    std::vector<QString> dbs(pKills.size());
    size_t next = 0;
    auto killedRunning = [&] {
        return std::count_if(running.begin(), running.end(), [](const TRun& r) { return !r.nextRuns; });
    };
    while (next < pKills.size() || !running.empty() || !stopped.empty()) {
        // A batch of next runs when it is full, or when no stopped run is
        // still to come.
        while (!stopped.empty() && running.size() < kParallelChildren
            && (stopped.size() >= kBatch || (next == pKills.size() && killedRunning() == 0))) {
            TRun run;
            run.nextRuns = true;
            const size_t n = std::min<size_t>(kBatch, stopped.size());
            run.kills.assign(stopped.begin(), stopped.begin() + n);
            stopped.erase(stopped.begin(), stopped.begin() + n);
            for (size_t k : run.kills)
                run.dbs << dbs[k];
            run.child = std::make_unique<TChild>(pDataDir, pMode, -2, 0, run.dbs);
            running.push_back(std::move(run));
        }
        while (next < pKills.size() && running.size() < kParallelChildren) {
            TRun run;
            run.kills = { next };
            dbs[next] = pCopies.copy(QStringLiteral("k%1").arg(next));
            run.dbs = { dbs[next] };
            run.child = std::make_unique<TChild>(
                pDataDir, pMode, pKills[next].point, pKills[next].delayUs, run.dbs);
            running.push_back(std::move(run));
            ++next;
        }
        if (running.empty())
            continue;
        TRun run = std::move(running.front());
        running.pop_front();
        if (!run.nextRuns) {
            const QString problem = run.child->waitEnded(true);
            if (problem.isEmpty()) {
                stopped.push_back(run.kills.front());
                continue;
            }
            report(run.kills.front(), problem);
        } else {
            // The outcome of each database is printed; the exit code is the
            // last one's.
            const QString ended = run.child->waitEnded(true);
            const std::map<QString, QStringList> states = printedStates(run.child->output());
            for (size_t i = 0; i < run.kills.size(); ++i) {
                const auto it = states.find(run.dbs[i]);
                if (it == states.end()) {
                    report(run.kills[i], QStringLiteral("the next run did not end: ") + ended);
                } else if (it->second.value(0) != QLatin1String("0")) {
                    report(run.kills[i], QStringLiteral("the next run failed: ") + it->second.value(0));
                } else {
                    const QString diff = difference(pExpected, it->second);
                    if (!diff.isEmpty())
                        report(run.kills[i], diff);
                }
            }
        }
        for (const QString& db : run.dbs)
            QFile::remove(db);
    }
    return problems;
}

// A text as the rows of the printed database show it.
QString hexText(const char* pText)
{
    return QLatin1Char('x') + QString::fromLatin1(QByteArray(pText).toHex());
}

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
        "ALTER TABLE SUB_FAK_ZAHLZAP ADD CONSTRAINT FK_ZAHLZAP_SUBFAK FOREIGN KEY (ID_SUB) REFERENCES "
        "SUB_FAK "
        "(ID_SUB);\n"
        "ALTER TABLE SUB_FAK_ZAHLZAP DROP ZAPATI;\nALTER TABLE SUB_FAK_ZAHLZAP ADD ZAPATI VARCHAR(200);\n"
        "ALTER TABLE SUB_FAK_ZAHLZAP ADD PORADI SMALLINT;\n"
        "CREATE INDEX SUB_FAK_ZAHLZAP_PORADI ON SUB_FAK_ZAHLZAP (PORADI);\n"
        "INSERT INTO SUB_FAK (ID_SUB, TXTZAHL1, TXTZAP1, TXTZAP3) VALUES (1, 'Záhlaví', 'Zápatí', 'Zápatí "
        "3');\n"
        "INSERT INTO SUB_FAK (ID_SUB, TXTZAHL2) VALUES (2, 'Jen záhlaví');\n"
        "SET TERM ^ ;\n"
        "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 3000) DO BEGIN "
        "INSERT INTO SUB_FAK_ZAHLZAP (ID_SUB, ZAHLAVI, ZAPATI, PORADI) VALUES (MOD(:I, 2) + 1, "
        "'starý text záhlaví ' || :I, 'starý text zápatí ' || :I, MOD(:I, 100)); I = I + 1; END END^\n"
        "SET TERM ; ^\n"
        "INSERT INTO QXR$PARAMS (UZIV, KOD_PROG, SEKCE, NAZEV, DATATYP, VALUE_S) VALUES ('QXR$PARAMS', "
        "'QXR', "
        "'DATABASE', 'VERSION', 'S', '1.7.9_post');\n"
        "INSERT INTO QXR$PARAMS (UZIV, KOD_PROG, SEKCE, NAZEV, DATATYP, VALUE_S) VALUES ('QXR$PARAMS', "
        "'QXR', "
        "'UPGRADE', 'START', 'S', '1.5.5');\n"
        "INSERT INTO QXR$PARAMS (UZIV, KOD_PROG, SEKCE, NAZEV, DATATYP, VALUE_S) VALUES ('QXR$PARAMS', "
        "'QXR', "
        "'UPGRADE', 'POST:P_RECREATEZAHLZAP', 'S', 'p_RecreateZahlZap');\n"
        "INSERT INTO QXR$PARAMS (UZIV, KOD_PROG, SEKCE, NAZEV, DATATYP, VALUE_S) VALUES ('QXR$PARAMS', "
        "'QXR', "
        "'UPGRADE', 'POST:P_MOVEINVOICETEXTS', 'S', 'p_MoveInvoiceTexts');\n"));
    // A kill inside the commit that dropped the table left it without pages.
    const TFixtureCopies copies(*fixture, true);
    qdtest::TempDir data;
    const QString mode = QStringLiteral("finish");

    const QStringList expected = stateAfterRun(copies.copy(QStringLiteral("ref")), data.path(), mode);
    // The plain version, nothing owed any more.
    EXPECT_EQ(expected.filter(hexText("VERSION"))
                  .filter(QLatin1Char('|') + hexText("1.7.9") + QLatin1Char('|'))
                  .size(),
        1);
    EXPECT_TRUE(expected.filter(hexText("UPGRADE")).isEmpty());
    EXPECT_EQ(expected.filter(QStringLiteral("SUB_FAK_ZAHLZAP:")),
        (QStringList { "SUB_FAK_ZAHLZAP:1|Záhlaví|Zápatí", "SUB_FAK_ZAHLZAP:1|<null>|Zápatí 3",
            "SUB_FAK_ZAHLZAP:2|Jen záhlaví|<null>" }));
    const std::vector<TPoint> trace = tracePoints(copies.copy(QStringLiteral("trace")), data.path(), mode);
    ASSERT_GT(trace.size(), 10u);
    const std::vector<TKill> kills = spreadKills(trace, 8);
    const QStringList problems = runKills(copies, data.path(), mode, kills, expected);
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
        "INSERT INTO TRASA (ID_TRASA, KOD_ODP) VALUES (1, 'A');\nINSERT INTO TRASA (ID_TRASA, KOD_ODP) "
        "VALUES "
        "(2, 'Z');\n"
        "INSERT INTO UZIVATEL (LOGIN) VALUES ('NOVAK');\n"
        "CREATE TABLE SUB_VYBER (UZIV VARCHAR(40), ID_SUB INTEGER);\n"
        "INSERT INTO SUB_VYBER VALUES ('NOVAK', 1);\nINSERT INTO SUB_VYBER VALUES ('SVOBODA', 2);\n"));
    const TFixtureCopies copies(*fixture, false);
    qdtest::TempDir data;
    writeWin1250(data.file("gbak21_x32.zip"), { "x" });
    writeWin1250(data.file("gbak25_x64.zip"), { "y" });
    const QString version = QStringLiteral("149");

    const QStringList expected = stateAfterRun(copies.copy(QStringLiteral("ref")), data.path(), version);
    EXPECT_EQ(expected.filter(QStringLiteral("SOUBORY:")).size(), 2);
    // KOD_OKEC (the last column) of both subjects is cleared.
    EXPECT_EQ(expected.filter(QRegularExpression(QStringLiteral("^SUBJEKT:.*\\|<null>$"))).size(), 2);
    const std::vector<TPoint> trace = tracePoints(copies.copy(QStringLiteral("trace")), data.path(), version);
    ASSERT_GT(trace.size(), 20u);
    // Stopped before each statement and commit.
    const std::vector<TKill> kills = spreadKills(trace, 1);
    const QStringList problems = runKills(copies, data.path(), version, kills, expected);
    EXPECT_TRUE(problems.isEmpty()) << problems.size() << " of " << kills.size()
                                    << " stops left a database the next repair did not complete:\n"
                                    << problems.join(QLatin1Char('\n')).toStdString();
}
