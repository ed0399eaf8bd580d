// How much the upgrade script runner costs over executing the same
// statements directly. Generates a script of more than 5,000 statements
// (tables, indexes, procedures inside SET TERM blocks, inserts, updates,
// comments, directives) and runs it on fresh embedded databases three ways:
//   1. p_RunScriptFile with statement display and the full upgrade log;
//   2. a bare loop on the client's OO API: prepare, execute, commit retaining
//      of every statement, as one statement after another was run before
//      plain DML was committed in groups;
//   3. isql-fb -i, for reference (it commits DML less often).
// Forced writes are switched off on these databases (--forced-writes keeps
// them on), so that the disk's flushes do not hide the runner's own cost.
//
// Each way runs in several rounds (fresh databases each time, the order of
// the runner and the bare loop alternating). The ratios compare processor
// time (the engine runs inside the measured process; isql's is that of the
// child) and are the medians of the ratios within each round, whose runs are
// seconds apart and so see the same load of the machine; the best times of
// each way and the wall-clock ratios follow.
//
// A second part runs the runner and isql on databases with forced writes on
// (the default of a new database, and what installations run with) on a
// script with several times the rows (--fw-scale N, default 12), loaded table
// by table as delivered data scripts do, so that isql's own start-up is a
// small part of its time; the start-up is measured on an empty script and
// its share printed. Here the disk's flushes are what counts, and the ratio
// is one of wall-clock times.
//
//   bench_script_runner [--rounds N] [--forced-writes] [--fw-scale N] [--keep]
#include "upgrade/ScriptRunner.h"
#include "upgrade/UpgradeState.h"

#include "platform/firebird/fbdb.h"
#include "platform/firebird/fbquery.h"
#include "platform/text/qdtext.h"

#include "fbbench.h"

#include <firebird/Interface.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

using qdbench::median;

namespace {

struct GeneratedScript {
    QString runnerText; // with directives, as delivered upgrade scripts are
    QString isqlText; // the same without the runner's own directives
    QStringList statements; // as the runner hands them to the executor
};

// pScale multiplies the rows. pByTable: the rows go in table by table, as a
// delivered data script loads one code list after another; otherwise they
// go round the tables, one row each (the worst case for the pages a commit
// must write).
GeneratedScript generate(int pScale = 1, bool pByTable = false)
{
    GeneratedScript g;
    auto line = [&g](const QString& text, bool directive = false) {
        g.runnerText += text + QStringLiteral("\r\n");
        g.isqlText += (directive ? QStringLiteral("-- ") + text : text) + QStringLiteral("\r\n");
    };
    auto statement = [&](const QStringList& lines, const QString& terminator) {
        for (int i = 0; i < lines.size(); ++i)
            line(lines[i] + (i + 1 == lines.size() ? terminator : QString()));
        g.statements << lines.join(QStringLiteral("\r\n"));
    };

    line(QStringLiteral("SET SQL DIALECT 3;"));
    line(QStringLiteral("SET NAMES WIN1250;"));
    line(QStringLiteral("/* Zkušební aktualizace pro měření rychlosti */"));
    line(QStringLiteral("DBALL_ON"), true);
    line(QStringLiteral("ERRORMESSAGE_ON"), true);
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
    line(QStringLiteral("COMMIT WORK;"));
    line(QStringLiteral("SET TERM ^ ;"));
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
    line(QStringLiteral("SET TERM ; ^"));
    line(QStringLiteral("DBARCHIV_ON"), true);
    const int inserts = 4200 * pScale;
    for (int i = 0; i < inserts; ++i) {
        const int t = pByTable ? i / (inserts / tables) % tables : i % tables;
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
        const int t = pByTable ? i / (updates / tables) % tables : i % tables;
        statement(
            { QStringLiteral("UPDATE BT_%1 SET CASTKA = CASTKA + 1, NAZEV = NAZEV || ' *' WHERE ID = %2")
                    .arg(t)
                    .arg(i) },
            QStringLiteral(";"));
    }
    line(QStringLiteral("COMMIT;"));
    return g;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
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
    if (!forcedWrites) {
        QProcess gfix;
        gfix.start(QStringLiteral("gfix"),
            { QStringLiteral("-write"), QStringLiteral("async"), QStringLiteral("-user"),
                QStringLiteral("SYSDBA"), path });
        if (!gfix.waitForFinished(60000) || gfix.exitCode() != 0)
            throw std::runtime_error("gfix -write async failed for " + path.toStdString());
    }
    return path;
}

// Processor time of this process (all its threads, the embedded engine's
// included) or of its waited-for children, in seconds.
double cpuSeconds(int who)
{
    rusage usage {};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Timing {
    double wall = 0;
    double cpu = 0;
};

// Wall-clock and processor time of one run; the processor time hardly
// depends on what else the machine is doing.
class Stopwatch {
public:
    explicit Stopwatch(int who)
        : who_(who)
        , cpu_(cpuSeconds(who))
    {
        timer_.start();
    }
    Timing stop() const
    {
        return { static_cast<double>(timer_.nsecsElapsed()) / 1e9, cpuSeconds(who_) - cpu_ };
    }

private:
    int who_;
    double cpu_;
    QElapsedTimer timer_;
};

double best(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

// The median over the rounds of a[i] / b[i], of processor or wall-clock time.
double pairedRatio(const std::vector<Timing>& a, const std::vector<Timing>& b, bool cpu)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        ratios.push_back(cpu ? a[i].cpu / b[i].cpu : a[i].wall / b[i].wall);
    return median(ratios);
}

void dropDatabase(const QString& path)
{
    qd::fb::Database db;
    db.DatabaseName = path;
    db.DBParams = dbParams();
    db.DropDatabase();
}

Timing runRunner(const QString& folder, const QString& scriptPath, bool forcedWrites)
{
    const QString path = freshDatabase(folder, QStringLiteral("runner.fdb"), forcedWrites);
    const QString log = folder + QStringLiteral("/zhevor_upd_bench.txt");
    QFile::remove(log);
    qd::fb::Database db;
    db.DatabaseName = path;
    db.DBParams = dbParams();
    db.Open();
    Stopwatch watch(RUSAGE_SELF);
    const bool ok = p_RunScriptFile(db, scriptPath, log, true, QString::fromUtf8(kUpgradeProgressText));
    const Timing seconds = watch.stop();
    db.DropDatabase();
    if (!ok)
        throw std::runtime_error("the runner stopped; see " + folder.toStdString() + "/zhevor_upd_bench.txt");
    return seconds;
}

// The client's OO API with nothing of ours in between.
class BareStatus {
public:
    BareStatus()
        : w_(Firebird::fb_get_master_interface()->getStatus())
    {
    }
    ~BareStatus() { w_.dispose(); }
    BareStatus(const BareStatus&) = delete;
    BareStatus& operator=(const BareStatus&) = delete;
    Firebird::CheckStatusWrapper* operator&() { return &w_; }
    void check(const char* what)
    {
        if (w_.getState() & Firebird::IStatus::STATE_ERRORS) {
            char text[1024];
            Firebird::fb_get_master_interface()->getUtilInterface()->formatStatus(text, sizeof text, &w_);
            throw std::runtime_error(std::string(what) + ": " + text);
        }
    }

private:
    Firebird::CheckStatusWrapper w_;
};

Timing runBareLoop(const QString& folder, const QStringList& statements, bool forcedWrites)
{
    const QString path = freshDatabase(folder, QStringLiteral("bare.fdb"), forcedWrites);
    // The statements in the connection's character set, as the client gets them.
    std::vector<std::string> texts;
    texts.reserve(static_cast<size_t>(statements.size()));
    for (const QString& sql : statements)
        texts.push_back(qd::text::toWin1250(sql).toStdString());

    Firebird::IMaster* master = Firebird::fb_get_master_interface();
    BareStatus st;
    Firebird::IXpbBuilder* dpb = master->getUtilInterface()->getXpbBuilder(&st, Firebird::IXpbBuilder::DPB, nullptr, 0);
    st.check("dpb");
    dpb->insertString(&st, isc_dpb_user_name, "SYSDBA");
    dpb->insertString(&st, isc_dpb_lc_ctype, "WIN1250");
    Firebird::IProvider* provider = master->getDispatcher();
    const std::string file = QFile::encodeName(path).toStdString();
    Firebird::IAttachment* att
        = provider->attachDatabase(&st, file.c_str(), dpb->getBufferLength(&st), dpb->getBuffer(&st));
    st.check("attach");
    dpb->dispose();

    Stopwatch watch(RUSAGE_SELF);
    Firebird::ITransaction* tra = att->startTransaction(&st, 0, nullptr);
    st.check("start");
    for (const std::string& sql : texts) {
        Firebird::IStatement* stmt = att->prepare(&st, tra, static_cast<unsigned>(sql.size()), sql.c_str(), 3, 0);
        st.check("prepare");
        stmt->execute(&st, tra, nullptr, nullptr, nullptr, nullptr);
        st.check("execute");
        tra->commitRetaining(&st);
        st.check("commit retaining");
        stmt->free(&st);
        st.check("free");
    }
    const Timing seconds = watch.stop();
    tra->commit(&st);
    st.check("commit");
    att->detach(&st);
    st.check("detach");
    provider->release();
    dropDatabase(path);
    return seconds;
}

Timing runIsqlOn(const QString& path, const QString& scriptPath)
{
    QProcess isql;
    isql.setProcessChannelMode(QProcess::MergedChannels);
    Stopwatch watch(RUSAGE_CHILDREN);
    isql.start(QStringLiteral("isql-fb"),
        { QStringLiteral("-q"), QStringLiteral("-bail"), QStringLiteral("-user"), QStringLiteral("SYSDBA"),
            QStringLiteral("-ch"), QStringLiteral("WIN1250"), QStringLiteral("-i"), scriptPath, path });
    if (!isql.waitForFinished(1800000))
        throw std::runtime_error("isql-fb did not finish");
    const Timing seconds = watch.stop();
    const QByteArray output = isql.readAll();
    if (isql.exitCode() != 0 || !output.trimmed().isEmpty())
        throw std::runtime_error("isql-fb failed: " + output.toStdString());
    dropDatabase(path);
    return seconds;
}

Timing runIsql(const QString& folder, const QString& scriptPath, bool forcedWrites)
{
    const QString path = freshDatabase(folder, QStringLiteral("isql.fdb"), forcedWrites);
    return runIsqlOn(path, scriptPath);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool forcedWrites = args.contains(QStringLiteral("--forced-writes"));
    const bool keep = args.contains(QStringLiteral("--keep"));
    int rounds = 7;
    int fwScale = 12;
    const qsizetype scaleAt = args.indexOf(QStringLiteral("--fw-scale"));
    if (scaleAt >= 0 && scaleAt + 1 < args.size())
        fwScale = std::max(1, args.at(scaleAt + 1).toInt());
    const qsizetype roundsAt = args.indexOf(QStringLiteral("--rounds"));
    if (roundsAt >= 0 && roundsAt + 1 < args.size())
        rounds = std::max(1, args.at(roundsAt + 1).toInt());
    try {
        QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/bench_script_runner-XXXXXX"));
        dir.setAutoRemove(!keep);
        if (!dir.isValid())
            throw std::runtime_error("no temporary folder");
        const GeneratedScript g = generate();
        const QString runnerScript = dir.filePath(QStringLiteral("zhevor_upd_bench.sql"));
        const QString isqlScript = dir.filePath(QStringLiteral("isql_bench.sql"));
        writeFile(runnerScript, qd::text::toWin1250(g.runnerText));
        writeFile(isqlScript, qd::text::toWin1250(g.isqlText));

        std::printf("script: %lld statements, %lld lines; forced writes %s; %d rounds\n",
            static_cast<long long>(g.statements.size()),
            static_cast<long long>(g.runnerText.count(QStringLiteral("\r\n"))), forcedWrites ? "on" : "off",
            rounds);
        std::fflush(stdout);
        // One untimed run of each first: the engine's first statements in a
        // process pay for loading and for its memory pools.
        runRunner(dir.path(), runnerScript, forcedWrites);
        runBareLoop(dir.path(), g.statements, forcedWrites);
        std::vector<Timing> runnerTimes, bareTimes, isqlTimes;
        for (int round = 0; round < rounds; ++round) {
            if (round % 2 == 0) {
                runnerTimes.push_back(runRunner(dir.path(), runnerScript, forcedWrites));
                bareTimes.push_back(runBareLoop(dir.path(), g.statements, forcedWrites));
            } else {
                bareTimes.push_back(runBareLoop(dir.path(), g.statements, forcedWrites));
                runnerTimes.push_back(runRunner(dir.path(), runnerScript, forcedWrites));
            }
            isqlTimes.push_back(runIsql(dir.path(), isqlScript, forcedWrites));
            std::printf("round %d (wall/cpu s): runner %.3f/%.3f, bare loop %.3f/%.3f, isql %.3f/%.3f\n",
                round + 1, runnerTimes.back().wall, runnerTimes.back().cpu, bareTimes.back().wall,
                bareTimes.back().cpu, isqlTimes.back().wall, isqlTimes.back().cpu);
            std::fflush(stdout);
        }
        auto bestOf = [](const std::vector<Timing>& times) {
            std::vector<double> wall, cpu;
            for (const Timing& t : times) {
                wall.push_back(t.wall);
                cpu.push_back(t.cpu);
            }
            return Timing { best(wall), best(cpu) };
        };
        const Timing runner = bestOf(runnerTimes);
        const Timing bare = bestOf(bareTimes);
        const Timing isql = bestOf(isqlTimes);
        std::printf("best of %d rounds, wall-clock and processor time:\n", rounds);
        std::printf(
            "runner (p_RunScriptFile, full log):             %8.3f s %8.3f s cpu\n", runner.wall, runner.cpu);
        std::printf(
            "bare loop (prepare, execute, commit retaining): %8.3f s %8.3f s cpu\n", bare.wall, bare.cpu);
        std::printf(
            "isql-fb -i:                                     %8.3f s %8.3f s cpu\n", isql.wall, isql.cpu);
        std::printf("ratio runner/bare loop: %.2f\n", pairedRatio(runnerTimes, bareTimes, true));
        std::printf("ratio runner/isql: %.2f\n", pairedRatio(runnerTimes, isqlTimes, true));
        std::printf("wall-clock ratio runner/bare loop: %.2f\n", pairedRatio(runnerTimes, bareTimes, false));
        std::printf("wall-clock ratio runner/isql: %.2f\n", pairedRatio(runnerTimes, isqlTimes, false));
        std::fflush(stdout);

        // Forced writes on: every commit waits for the disk.
        const GeneratedScript big = generate(fwScale, true);
        const QString bigRunnerScript = dir.filePath(QStringLiteral("zhevor_upd_bench_fw.sql"));
        const QString bigIsqlScript = dir.filePath(QStringLiteral("isql_bench_fw.sql"));
        const QString emptyScript = dir.filePath(QStringLiteral("isql_empty.sql"));
        writeFile(bigRunnerScript, qd::text::toWin1250(big.runnerText));
        writeFile(bigIsqlScript, qd::text::toWin1250(big.isqlText));
        writeFile(emptyScript, QByteArray());
        const int fwRounds = std::max(1, (rounds + 1) / 2);
        std::printf("forced writes on: %lld statements, %d rounds\n", static_cast<long long>(big.statements.size()),
            fwRounds);
        std::fflush(stdout);
        std::vector<Timing> fwRunner, fwIsql;
        std::vector<double> startups;
        for (int round = 0; round < fwRounds; ++round) {
            startups.push_back(
                runIsqlOn(freshDatabase(dir.path(), QStringLiteral("empty.fdb"), true), emptyScript).wall);
            fwRunner.push_back(runRunner(dir.path(), bigRunnerScript, true));
            fwIsql.push_back(runIsql(dir.path(), bigIsqlScript, true));
            std::printf("forced writes round %d (wall s): runner %.3f, isql %.3f, isql start-up %.3f\n", round + 1,
                fwRunner.back().wall, fwIsql.back().wall, startups.back());
            std::fflush(stdout);
        }
        const double startup = median(startups);
        std::vector<double> isqlWalls;
        for (const Timing& t : fwIsql)
            isqlWalls.push_back(t.wall);
        std::printf("isql start-up %.3f s, %.1f %% of its time on this script\n", startup,
            100.0 * startup / median(isqlWalls));
        std::printf("ratio runner/isql (forced writes): %.2f\n", pairedRatio(fwRunner, fwIsql, false));
        if (keep)
            std::printf("files kept in %s\n", qPrintable(dir.path()));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_script_runner: %s\n", e.what());
        return 1;
    }
}
