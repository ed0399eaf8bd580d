#pragma once
// What the benchmarks share: CPU time of this process and of a waited-for
// child, medians, the forced-writes switch of a database, a child process
// run from an argument vector with its own times, and a bare attachment on
// the client's OO API (the baseline of the benchmarks that compare our
// layers with the client itself).

#include <firebird/Interface.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

#include <chrono>
#include <vector>

namespace qdbench {

// User and system CPU seconds of this process so far.
double cpuSeconds();

// Wall-clock seconds since t0.
double since(std::chrono::steady_clock::time_point t0);


// Throws std::runtime_error with the engine's text when the status holds an
// error.
void check(Firebird::CheckStatusWrapper& st);

// Switches forced writes on or off on the database (as SYSDBA, embedded).
// Off: every commit no longer waits for the disk and the ratios measure the
// programs, not the disk.
void setForcedWrites(const QString& path, bool on);
inline void disableForcedWrites(const QString& path) { setForcedWrites(path, false); }

// Creates a database (as SYSDBA, embedded) as isql-fb's "CREATE DATABASE …
// PAGE_SIZE 8192 DEFAULT CHARACTER SET WIN1250" in dialect 3 does, but with
// forced writes as asked: isql-fb can only create with them on.
void createDatabase(const QString& path, bool forcedWrites);

// Makes the embedded engine of this process and of every child started
// afterwards keep its lock and shared-memory files in pFolder (created 0700)
// instead of the machine's /tmp/firebird. Call before the first database
// use. A process killed on the same machine while it held the engine's shared
// user-mapping lock there leaves every later embedded attachment waiting for
// ever; the benchmark's own databases need no lock shared with others.
void usePrivateLockFolder(const QString& pFolder);

// Starts a transaction with the data layer's parameters: write, read
// committed, record versions, wait.
Firebird::ITransaction* startDataLayerTransaction(
    Firebird::IMaster* pMaster, Firebird::CheckStatusWrapper& pStatus, Firebird::IAttachment* pAtt);

// Keeps the process (and the children it starts) on the processor it runs
// on: the sides then run on the same core and its caches, not wherever the
// scheduler moves them between two statements. The processor's number, or
// -1 when the affinity cannot be set.
int pinToCurrentCpu();

// The next transaction number of the database: how many transactions
// (commits and commit-retainings included) were started in it so far.
qint64 nextTransaction(const QString& path);

// The middle value (the mean of the two middle ones for an even count); 0
// for none.
double median(std::vector<double> values);

// Wall-clock and CPU seconds of one run.
struct Timing {
    double wall = 0;
    double cpu = 0;
};

// The median over the rounds of a[i] / b[i], of wall-clock or CPU time.
double pairedRatio(const std::vector<Timing>& a, const std::vector<Timing>& b, bool cpu);

// Wall-clock and CPU time of this process from its construction.
class Stopwatch {
public:
    Stopwatch();
    Timing stop() const;

private:
    double cpu_;
    std::int64_t startNs_;
};

// A child process that ran to its end: exit code (-1 when killed by a
// signal), standard output and error together, its wall-clock time and its
// own CPU time (user and system, from wait4).
struct ProcessRun {
    int exitCode = -1;
    bool timedOut = false; // killed after the time allowed
    QByteArray output;
    Timing time;
};

// Runs pProgram with pArgs (an argument vector, no shell) in pWorkDir (empty:
// the current folder) with pEnvironment ("NAME=value" entries; empty: this
// process's environment), standard input from /dev/null and the output into
// pOutputFile (empty: a file of its own that is read and removed). A child
// still running after pTimeoutSeconds is killed (an engine that hangs must
// not hang the benchmark). Throws when the program cannot be started.
ProcessRun runProcess(const QString& pProgram, const QStringList& pArgs, const QStringList& pEnvironment = {},
    const QString& pWorkDir = {}, const QString& pOutputFile = {}, int pTimeoutSeconds = 1800);

// Writes pBytes to pPath (replaced); throws on failure.
void writeFile(const QString& pPath, const QByteArray& pBytes);

// A bare attachment through the client's OO API, as SYSDBA with WIN1250:
// statements run one by one on one transaction (with the data layer's
// parameters: write, read committed, record versions, wait) that the caller
// commits (retaining) where it wants.
class BareAttachment {
public:
    explicit BareAttachment(const QString& pPath);
    ~BareAttachment();
    BareAttachment(const BareAttachment&) = delete;
    BareAttachment& operator=(const BareAttachment&) = delete;

    // Prepares, executes and frees one statement (text in WIN1250).
    void execute(const std::string& pSql);
    // Runs one statement without parameters or result in one call
    // (IAttachment::execute), as the runner runs plain DML.
    void executeImmediate(const std::string& pSql);
    void commitRetaining();
    void commit();

private:
    Firebird::IMaster* master_;
    Firebird::CheckStatusWrapper st_;
    Firebird::IProvider* provider_ = nullptr;
    Firebird::IAttachment* att_ = nullptr;
    Firebird::ITransaction* tra_ = nullptr;
};

} // namespace qdbench
