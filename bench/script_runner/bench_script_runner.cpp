// How much the upgrade script runner costs over executing the same
// statements directly, and how it fares against isql-fb when every commit
// waits for the disk.
//
// Part one generates a script of more than 5,000 statements (tables,
// indexes, procedures inside SET TERM blocks, inserts and updates going round
// 60 tables, comments, directives) and runs it on fresh embedded databases
// with forced writes off (--forced-writes keeps them on) three ways:
//   1. p_RunScriptFile with statement display and the full upgrade log;
//   2. a bare loop on the client's OO API with the runner's calls and commit
//      points: plain DML in one IAttachment::execute each, anything else
//      prepared, executed and freed; anything but plain DML and every script
//      command line commits what ran before it, plain DML is committed in
//      groups by the runner's own rule (p_DmlGroupDue), a COMMIT line commits
//      retaining;
//   3. isql-fb -i, for reference (it commits DML only at the COMMIT lines).
// The ratios compare CPU time (the embedded engine runs inside the measured
// process; isql's is that of the child) and are medians of the ratios within
// each round, whose runs are seconds apart and so see the same load of the
// machine. The order of the three rotates from round to round. The number of
// transactions each way started tells whether the commit points agree.
//
// Part two runs the runner and isql on databases with forced writes on (the
// default of a new database and what installations run with) on a script
// with several times the rows (--fw-scale N, default 12), in two layouts:
// table by table, as a delivered data script loads one code list after
// another, and round-robin over the 60 tables, the worst case for the pages
// a commit must write. Which side runs first alternates. Here the disk's
// flushes are what counts, and the ratio is one of wall-clock times.
//
//   bench_script_runner [--rounds N] [--forced-writes] [--fw-rounds N] [--fw-scale N] [--fw-only] [--keep]
//                       [--no-pin]
//
// --fw-only runs part two alone. The process (and isql, its child) stays on
// the processor it started on unless --no-pin: moved between cores, the side
// that happens to be moved more pays for caches filled anew.
#include "upgrade/ScriptParser.h"
#include "upgrade/ScriptRunner.h"
#include "upgrade/StatementExecutor.h"
#include "upgrade/UpgradeRun.h"

#include "platform/firebird/fbdb.h"
#include "platform/text/qdtext.h"

#include "fbbench.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

using qdbench::BareAttachment;
using qdbench::median;
using qdbench::pairedRatio;
using qdbench::Timing;

namespace {

// One step of the script as the runner acts on it.
struct ScriptItem {
    enum Kind {
        Statement, // a statement handed to the executor
        CommandLine, // a script command: the pending group is committed first
        CommitLine, // COMMIT: the pending group, then commit retaining
    };
    Kind kind;
    QString sql;
};

struct GeneratedScript {
    QString runnerText; // with directives, as delivered upgrade scripts are
    QString isqlText; // the same without the runner's own directives
    std::vector<ScriptItem> items;
    int statements = 0;
};

enum class Layout { RoundRobin, ByTable };

const char* layoutName(Layout layout) { return layout == Layout::ByTable ? "table by table" : "round-robin"; }

// pScale multiplies the rows. ByTable: the rows go in table by table, as a
// delivered data script loads one code list after another; RoundRobin: they
// go round the tables, one row each.
GeneratedScript generate(int pScale, Layout pLayout)
{
    GeneratedScript g;
    auto line = [&g](const QString& text, bool directive = false) {
        g.runnerText += text + QStringLiteral("\r\n");
        g.isqlText += (directive ? QStringLiteral("-- ") + text : text) + QStringLiteral("\r\n");
    };
    auto command = [&](const QString& text, bool directive = false) {
        line(text, directive);
        g.items.push_back({ ScriptItem::CommandLine, QString() });
    };
    auto commit = [&](const QString& text) {
        line(text);
        g.items.push_back({ ScriptItem::CommitLine, QString() });
    };
    auto statement = [&](const QStringList& lines, const QString& terminator) {
        for (int i = 0; i < lines.size(); ++i)
            line(lines[i] + (i + 1 == lines.size() ? terminator : QString()));
        g.items.push_back({ ScriptItem::Statement, lines.join(QStringLiteral("\r\n")) });
        ++g.statements;
    };

    command(QStringLiteral("SET SQL DIALECT 3;"));
    command(QStringLiteral("SET NAMES WIN1250;"));
    line(QStringLiteral("/* Zkušební aktualizace pro měření rychlosti */"));
    command(QStringLiteral("DBALL_ON"), true);
    command(QStringLiteral("ERRORMESSAGE_ON"), true);
    const int tables = 60;
    for (int t = 0; t < tables; ++t) {
        line(QStringLiteral("-- tabulka %1").arg(t));
        statement({ QStringLiteral("CREATE TABLE BT_%1 (").arg(t), QStringLiteral("  ID INTEGER NOT NULL,"),
                      QStringLiteral("  NAZEV VARCHAR(60),"), QStringLiteral("  CASTKA NUMERIC(15,2),"),
                      QStringLiteral("  DATUM DATE,"),
                      QStringLiteral("  CONSTRAINT PK_BT_%1 PRIMARY KEY (ID)").arg(t), QStringLiteral(")") },
            QStringLiteral(";"));
        statement(
            { QStringLiteral("CREATE INDEX BT_%1_NAZEV ON BT_%1 (NAZEV)").arg(t) }, QStringLiteral(";"));
    }
    commit(QStringLiteral("COMMIT WORK;"));
    command(QStringLiteral("SET TERM ^ ;"));
    for (int p = 0; p < 40; ++p) {
        const int t = p % tables;
        statement({ QStringLiteral("CREATE PROCEDURE BP_%1 (P_ID INTEGER)").arg(p),
                      QStringLiteral("RETURNS (NAZEV VARCHAR(60), CASTKA NUMERIC(15,2))"),
                      QStringLiteral("AS"), QStringLiteral("BEGIN"),
                      QStringLiteral(
                          "  FOR SELECT NAZEV, CASTKA FROM BT_%1 WHERE ID >= :P_ID INTO :NAZEV, :CASTKA DO")
                          .arg(t),
                      QStringLiteral("    SUSPEND;"), QStringLiteral("END") },
            QStringLiteral("^"));
    }
    command(QStringLiteral("SET TERM ; ^"));
    command(QStringLiteral("DBARCHIV_ON"), true);
    const bool byTable = pLayout == Layout::ByTable;
    const int inserts = 4200 * pScale;
    for (int i = 0; i < inserts; ++i) {
        const int t = byTable ? i / (inserts / tables) % tables : i % tables;
        if (i % 100 == 0)
            line(QStringLiteral("/* dávka %1 */").arg(i / 100));
        statement(
            { QStringLiteral("INSERT INTO BT_%1 (ID, NAZEV, CASTKA, DATUM)").arg(t),
                QStringLiteral("VALUES (%1, 'Položka č. %1 – příliš žluťoučký kůň', %2.50, '2024-01-%3')")
                    .arg(i)
                    .arg(i % 997)
                    .arg(1 + i % 28, 2, 10, QChar(u'0')) },
            QStringLiteral(";"));
    }
    const int updates = 700 * pScale;
    for (int i = 0; i < updates; ++i) {
        const int t = byTable ? i / (updates / tables) % tables : i % tables;
        // The row inserted i-th; in the table-by-table layout the rows of
        // one table were inserted together, so that is another table's row
        // only at the edges.
        const int id
            = byTable ? (i / (updates / tables) % tables) * (inserts / tables) + i % (updates / tables) : i;
        statement(
            { QStringLiteral("UPDATE BT_%1 SET CASTKA = CASTKA + 1, NAZEV = NAZEV || ' *' WHERE ID = %2")
                    .arg(t)
                    .arg(id) },
            QStringLiteral(";"));
    }
    commit(QStringLiteral("COMMIT;"));
    return g;
}

QStringList dbParams() { return { QStringLiteral("user_name=SYSDBA"), QStringLiteral("lc_ctype=WIN1250") }; }

// A fresh empty database, closed, with forced writes as asked.
QString freshDatabase(const QString& folder, const QString& name, bool forcedWrites)
{
    const QString path = folder + QStringLiteral("/") + name;
    qd::fb::Database db;
    db.DatabaseName = path;
    db.DBParams = dbParams();
    db.CreateDatabase({});
    db.Close();
    qdbench::setForcedWrites(path, forcedWrites);
    return path;
}

void dropDatabase(const QString& path)
{
    qd::fb::Database db;
    db.DatabaseName = path;
    db.DBParams = dbParams();
    db.DropDatabase();
}

// One run of one way: its times and the transactions it started.
struct Run {
    Timing time;
    qint64 transactions = 0;
};

Run finish(const QString& path, const Timing& time, qint64 before)
{
    Run run { time, qdbench::nextTransaction(path) - before };
    dropDatabase(path);
    return run;
}

Run runRunner(const QString& folder, const QString& scriptPath, bool forcedWrites)
{
    const QString path = freshDatabase(folder, QStringLiteral("runner.fdb"), forcedWrites);
    const qint64 before = qdbench::nextTransaction(path);
    const QString log = folder + QStringLiteral("/zhevor_upd_bench.txt");
    QFile::remove(log);
    Timing time;
    {
        qd::fb::Database db;
        db.DatabaseName = path;
        db.DBParams = dbParams();
        db.Open();
        const qdbench::Stopwatch watch;
        const bool ok = p_RunScriptFile(db, scriptPath, log, true, QString::fromUtf8(kUpgradeProgressText));
        time = watch.stop();
        if (!ok)
            throw std::runtime_error("the runner stopped; see " + log.toStdString());
        if (db.DefaultTransaction().Active())
            db.DefaultTransaction().Commit();
        db.Close();
    }
    return finish(path, time, before);
}

// The client's OO API with nothing of ours in between, committing where the
// runner commits.
Run runBareLoop(const QString& folder, const std::vector<ScriptItem>& items, bool forcedWrites)
{
    const QString path = freshDatabase(folder, QStringLiteral("bare.fdb"), forcedWrites);
    const qint64 before = qdbench::nextTransaction(path);
    // The statements in the connection's character set, as the client gets them.
    struct Step {
        ScriptItem::Kind kind;
        bool dml;
        qsizetype length; // in characters, as the runner counts them
        std::string sql;
    };
    std::vector<Step> steps;
    for (const ScriptItem& item : items)
        steps.push_back({ item.kind, item.kind == ScriptItem::Statement && p_IsPlainDml(item.sql),
            item.sql.size(), qd::text::toWin1250(item.sql).toStdString() });

    Timing time;
    {
        BareAttachment att(path);
        const qdbench::Stopwatch watch;
        TDmlGroupState group;
        QElapsedTimer pendingSince;
        auto commitGroup = [&] {
            if (group.Statements > 0) {
                QElapsedTimer commitTimer;
                commitTimer.start();
                att.commitRetaining();
                group.LastCommitMs = commitTimer.elapsed();
            }
            group.Statements = 0;
            group.Characters = 0;
        };
        auto groupDue = [&] {
            group.ElapsedMs = pendingSince.elapsed();
            return group.Statements > 0 && p_DmlGroupDue(group);
        };
        for (const Step& step : steps) {
            switch (step.kind) {
            case ScriptItem::CommandLine:
                commitGroup();
                break;
            case ScriptItem::CommitLine:
                commitGroup();
                att.commitRetaining();
                break;
            case ScriptItem::Statement:
                if (!step.dml || groupDue())
                    commitGroup();
                if (step.dml)
                    att.executeImmediate(step.sql);
                else
                    att.execute(step.sql);
                if (!step.dml) {
                    att.commitRetaining();
                    break;
                }
                if (group.Statements++ == 0)
                    pendingSince.start();
                group.Characters += step.length;
                if (groupDue())
                    commitGroup();
                break;
            }
        }
        commitGroup();
        time = watch.stop();
        att.commit();
    }
    return finish(path, time, before);
}

Run runIsqlOn(const QString& path, const QString& scriptPath)
{
    const qint64 before = qdbench::nextTransaction(path);
    const qdbench::ProcessRun isql = qdbench::runProcess(QStringLiteral("isql-fb"),
        { QStringLiteral("-q"), QStringLiteral("-bail"), QStringLiteral("-user"), QStringLiteral("SYSDBA"),
            QStringLiteral("-ch"), QStringLiteral("WIN1250"), QStringLiteral("-i"), scriptPath, path });
    if (isql.exitCode != 0 || !isql.output.trimmed().isEmpty())
        throw std::runtime_error("isql-fb failed: " + isql.output.toStdString());
    return finish(path, isql.time, before);
}

Run runIsql(const QString& folder, const QString& scriptPath, bool forcedWrites)
{
    return runIsqlOn(freshDatabase(folder, QStringLiteral("isql.fdb"), forcedWrites), scriptPath);
}

std::vector<Timing> timesOf(const std::vector<Run>& runs)
{
    std::vector<Timing> t;
    for (const Run& r : runs)
        t.push_back(r.time);
    return t;
}

double medianOf(const std::vector<Run>& runs, bool cpu)
{
    std::vector<double> v;
    for (const Run& r : runs)
        v.push_back(cpu ? r.time.cpu : r.time.wall);
    return median(v);
}

double medianTransactions(const std::vector<Run>& runs)
{
    std::vector<double> v;
    for (const Run& r : runs)
        v.push_back(static_cast<double>(r.transactions));
    return median(v);
}

int intOption(const QStringList& args, const QString& name, int fallback)
{
    const qsizetype at = args.indexOf(name);
    if (at >= 0 && at + 1 < args.size())
        return std::max(1, args.at(at + 1).toInt());
    return fallback;
}

void partOne(const QString& folder, int rounds, bool forcedWrites)
{
    const GeneratedScript g = generate(1, Layout::RoundRobin);
    const QString runnerScript = folder + QStringLiteral("/zhevor_upd_bench.sql");
    const QString isqlScript = folder + QStringLiteral("/isql_bench.sql");
    qdbench::writeFile(runnerScript, qd::text::toWin1250(g.runnerText));
    qdbench::writeFile(isqlScript, qd::text::toWin1250(g.isqlText));

    std::printf("script: %d statements, %lld lines, round-robin; forced writes %s; %d rounds\n", g.statements,
        static_cast<long long>(g.runnerText.count(QStringLiteral("\r\n"))), forcedWrites ? "on" : "off",
        rounds);
    std::fflush(stdout);
    // One untimed run of each first: the engine's first statements in a
    // process pay for loading and for its memory pools.
    runRunner(folder, runnerScript, forcedWrites);
    runBareLoop(folder, g.items, forcedWrites);
    std::vector<Run> runner, bare, isql;
    for (int round = 0; round < rounds; ++round) {
        // The three ways in a rotated order: each is first, second and last
        // equally often.
        for (int k = 0; k < 3; ++k) {
            switch ((round + k) % 3) {
            case 0:
                runner.push_back(runRunner(folder, runnerScript, forcedWrites));
                break;
            case 1:
                bare.push_back(runBareLoop(folder, g.items, forcedWrites));
                break;
            default:
                isql.push_back(runIsql(folder, isqlScript, forcedWrites));
                break;
            }
        }
        std::printf("round %d (wall/cpu s): runner %.3f/%.3f, bare loop %.3f/%.3f, isql %.3f/%.3f\n",
            round + 1, runner.back().time.wall, runner.back().time.cpu, bare.back().time.wall,
            bare.back().time.cpu, isql.back().time.wall, isql.back().time.cpu);
        std::fflush(stdout);
    }
    std::printf("median of %d rounds, wall-clock and CPU time, transactions started:\n", rounds);
    std::printf("runner (p_RunScriptFile, full log):         %8.3f s %8.3f s cpu %8.0f\n",
        medianOf(runner, false), medianOf(runner, true), medianTransactions(runner));
    std::printf("bare loop (OO API, the runner's commits):   %8.3f s %8.3f s cpu %8.0f\n",
        medianOf(bare, false), medianOf(bare, true), medianTransactions(bare));
    std::printf("isql-fb -i:                                 %8.3f s %8.3f s cpu %8.0f\n",
        medianOf(isql, false), medianOf(isql, true), medianTransactions(isql));
    std::printf("ratio runner/bare loop: %.2f (goal: at most 1.10)\n",
        pairedRatio(timesOf(runner), timesOf(bare), true));
    std::printf("ratio runner/isql: %.2f\n", pairedRatio(timesOf(runner), timesOf(isql), true));
    std::printf(
        "wall-clock ratio runner/bare loop: %.2f\n", pairedRatio(timesOf(runner), timesOf(bare), false));
    std::printf("wall-clock ratio runner/isql: %.2f\n", pairedRatio(timesOf(runner), timesOf(isql), false));
    std::fflush(stdout);
}

void partTwo(const QString& folder, int rounds, int scale)
{
    const QString emptyScript = folder + QStringLiteral("/isql_empty.sql");
    qdbench::writeFile(emptyScript, QByteArray());
    std::vector<double> startups;
    for (const Layout layout : { Layout::ByTable, Layout::RoundRobin }) {
        const GeneratedScript g = generate(scale, layout);
        const QString runnerScript = folder + QStringLiteral("/zhevor_upd_bench_fw.sql");
        const QString isqlScript = folder + QStringLiteral("/isql_bench_fw.sql");
        qdbench::writeFile(runnerScript, qd::text::toWin1250(g.runnerText));
        qdbench::writeFile(isqlScript, qd::text::toWin1250(g.isqlText));
        std::printf(
            "forced writes on, %s: %d statements, %d rounds\n", layoutName(layout), g.statements, rounds);
        std::fflush(stdout);
        std::vector<Run> runner, isql;
        for (int round = 0; round < rounds; ++round) {
            startups.push_back(
                runIsqlOn(freshDatabase(folder, QStringLiteral("empty.fdb"), true), emptyScript).time.wall);
            if (round % 2 == 0) {
                runner.push_back(runRunner(folder, runnerScript, true));
                isql.push_back(runIsql(folder, isqlScript, true));
            } else {
                isql.push_back(runIsql(folder, isqlScript, true));
                runner.push_back(runRunner(folder, runnerScript, true));
            }
            std::printf("  round %d (wall/cpu s, transactions): runner %.3f/%.3f %lld, isql %.3f/%.3f %lld\n",
                round + 1, runner.back().time.wall, runner.back().time.cpu,
                static_cast<long long>(runner.back().transactions), isql.back().time.wall,
                isql.back().time.cpu, static_cast<long long>(isql.back().transactions));
            std::fflush(stdout);
        }
        std::printf("  median wall-clock: runner %.3f s, isql %.3f s (isql start-up %.3f s)\n",
            medianOf(runner, false), medianOf(isql, false), median(startups));
        std::printf("ratio runner/isql (forced writes, %s): %.2f (goal: at most 1.5)\n", layoutName(layout),
            pairedRatio(timesOf(runner), timesOf(isql), false));
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool forcedWrites = args.contains(QStringLiteral("--forced-writes"));
    const bool keep = args.contains(QStringLiteral("--keep"));
    const int rounds = intOption(args, QStringLiteral("--rounds"), 11);
    const int fwRounds = intOption(args, QStringLiteral("--fw-rounds"), 5);
    const int fwScale = intOption(args, QStringLiteral("--fw-scale"), 12);
    try {
        QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/bench_script_runner-XXXXXX"));
        dir.setAutoRemove(!keep);
        if (!dir.isValid())
            throw std::runtime_error("no temporary folder");
        qdbench::usePrivateLockFolder(dir.path() + QStringLiteral("/firebird-lock"));
        if (!args.contains(QStringLiteral("--no-pin"))) {
            const int cpu = qdbench::pinToCurrentCpu();
            if (cpu >= 0)
                std::printf("pinned to processor %d (--no-pin leaves the scheduler free)\n", cpu);
            else
                std::printf("not pinned: the processor affinity cannot be set\n");
        }
        if (!args.contains(QStringLiteral("--fw-only")))
            partOne(dir.path(), rounds, forcedWrites);
        partTwo(dir.path(), fwRounds, fwScale);
        if (keep)
            std::printf("files kept in %s\n", qPrintable(dir.path()));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_script_runner: %s\n", e.what());
        return 1;
    }
}
