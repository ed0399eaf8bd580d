/*
 * Helpers for the benchmarks: CPU and wall time of this process and of child processes, and
 * Firebird work through the embedded engine's OO API. The private attach routine builds the DPB,
 * and withAttachment wraps it so the provider and status are freed on every path; setForcedWrites,
 * createDatabase and nextTransaction are lambdas run through it. check turns an error status into
 * std::runtime_error and follows each engine call. BareAttachment keeps one attachment and one
 * transaction from construction until commit or destruction. runProcess spawns a child with
 * posix_spawnp, reaps it with wait4 to get its CPU time, and a watchdog thread kills it after the
 * timeout.
 */
#include "fbbench.h"

#include <ibase.h>

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

// posix_spawnp gets this process's own environment when no entries are passed.
extern char** environ;

namespace qdbench {

namespace {

// Microseconds are added before dividing, so a carry is harmless: 1.5 s user plus 0.7 s system
// gives 1 + (500000 + 700000) / 1e6 = 2.2.
double seconds(const timeval& user, const timeval& system)
{
    return static_cast<double>(user.tv_sec + system.tv_sec)
        + static_cast<double>(user.tv_usec + system.tv_usec) / 1e6;
}

// A monotonic clock, so wall times cannot go negative when the system clock is set.
std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// An attachment as SYSDBA through the embedded engine with extra DPB items;
// pCreate: to a new database, made as isql-fb's CREATE DATABASE of the
// benchmarks makes it (page size 8192, WIN1250, dialect 3).
Firebird::IAttachment* attach(Firebird::IMaster* master, Firebird::CheckStatusWrapper& st,
    Firebird::IProvider* provider, const QString& path, int forcedWrites, bool pCreate = false)
{
    Firebird::IXpbBuilder* dpb
        = master->getUtilInterface()->getXpbBuilder(&st, Firebird::IXpbBuilder::DPB, nullptr, 0);
    check(st);
    dpb->insertString(&st, isc_dpb_user_name, "SYSDBA");
    dpb->insertString(&st, isc_dpb_lc_ctype, "WIN1250");
    // -1 leaves the item out, so the database keeps its current forced-writes setting.
    if (forcedWrites >= 0)
        dpb->insertInt(&st, isc_dpb_force_write, forcedWrites);
    if (pCreate) {
        dpb->insertInt(&st, isc_dpb_page_size, 8192);
        dpb->insertString(&st, isc_dpb_set_db_charset, "WIN1250");
        dpb->insertInt(&st, isc_dpb_sql_dialect, 3);
    }
    // The insert calls are not checked one by one; this single check catches any of their errors
    // before the buffer is used.
    check(st);
    const QByteArray name = QFile::encodeName(path);
    Firebird::IAttachment* att = pCreate
        ? provider->createDatabase(&st, name.constData(), dpb->getBufferLength(&st), dpb->getBuffer(&st))
        : provider->attachDatabase(&st, name.constData(), dpb->getBufferLength(&st), dpb->getBuffer(&st));
    // The builder is disposed before the status is checked, so it is freed even when the attach or
    // create failed.
    dpb->dispose();
    check(st);
    return att;
}

} // namespace

double cpuSeconds()
{
    rusage ru {};
    // The return value is ignored; on failure the zeroed struct yields 0.
    getrusage(RUSAGE_SELF, &ru);
    return seconds(ru.ru_utime, ru.ru_stime);
}

double since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void check(Firebird::CheckStatusWrapper& st)
{
    if (st.getState() & Firebird::IStatus::STATE_ERRORS) {
        char buf[1024];
        // Engine text longer than the 1024-byte buffer is cut off.
        Firebird::fb_get_master_interface()->getUtilInterface()->formatStatus(buf, sizeof buf, &st);
        throw std::runtime_error(buf);
    }
}

// Attaches to the database as SYSDBA (pForceWrite as for attach: -1 leaves
// forced writes as they are; pCreate: creates it), runs pWork on the
// attachment and detaches.
template <typename Work>
void withAttachment(const QString& path, int pForceWrite, Work pWork, bool pCreate = false)
{
    Firebird::IMaster* master = Firebird::fb_get_master_interface();
    Firebird::CheckStatusWrapper st(master->getStatus());
    Firebird::IProvider* prov = master->getDispatcher();
    try {
        Firebird::IAttachment* att = attach(master, st, prov, path, pForceWrite, pCreate);
        pWork(att, st);
        att->detach(&st);
        check(st);
    } catch (...) {
        // Provider and status are freed here and rethrown, and again below on success, so neither
        // leaks on either path.
        prov->release();
        st.dispose();
        throw;
    }
    prov->release();
    st.dispose();
}

void setForcedWrites(const QString& path, bool on)
{
    // The attachment itself applies forced writes through the DPB; no work is needed once
    // attached.
    withAttachment(path, on ? 1 : 0, [](Firebird::IAttachment*, Firebird::CheckStatusWrapper&) {});
}

void createDatabase(const QString& path, bool forcedWrites)
{
    withAttachment(
        path, forcedWrites ? 1 : 0, [](Firebird::IAttachment*, Firebird::CheckStatusWrapper&) {}, true);
}

void usePrivateLockFolder(const QString& pFolder)
{
    QDir().mkpath(pFolder);
    // Owner-only access (0700).
    QFile(pFolder).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Set in the environment so the engine and any child spawned later with the inherited
    // environment read it.
    qputenv("FIREBIRD_LOCK", QFile::encodeName(pFolder));
}

Firebird::ITransaction* startDataLayerTransaction(
    Firebird::IMaster* pMaster, Firebird::CheckStatusWrapper& pStatus, Firebird::IAttachment* pAtt)
{
    Firebird::IXpbBuilder* tpb
        = pMaster->getUtilInterface()->getXpbBuilder(&pStatus, Firebird::IXpbBuilder::TPB, nullptr, 0);
    check(pStatus);
    tpb->insertTag(&pStatus, isc_tpb_write);
    tpb->insertTag(&pStatus, isc_tpb_read_committed);
    tpb->insertTag(&pStatus, isc_tpb_rec_version);
    tpb->insertTag(&pStatus, isc_tpb_wait);
    Firebird::ITransaction* tra = nullptr;
    // Skipped when a tag insert failed; the builder is still disposed before check throws.
    if (!(pStatus.getState() & Firebird::IStatus::STATE_ERRORS))
        tra = pAtt->startTransaction(&pStatus, tpb->getBufferLength(&pStatus), tpb->getBuffer(&pStatus));
    tpb->dispose();
    check(pStatus);
    return tra;
}

int pinToCurrentCpu()
{
    const int cpu = sched_getcpu();
    if (cpu < 0)
        return -1;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    // Pid 0 sets the calling thread's mask; threads and children created afterwards inherit it.
    return sched_setaffinity(0, sizeof set, &set) == 0 ? cpu : -1;
}

qint64 nextTransaction(const QString& path)
{
    qint64 value = -1;
    withAttachment(path, -1, [&](Firebird::IAttachment* att, Firebird::CheckStatusWrapper& st) {
        const unsigned char items[] = { isc_info_next_transaction, isc_info_end };
        unsigned char buffer[64] = {};
        att->getInfo(&st, sizeof items, items, sizeof buffer, buffer);
        check(st);
        // The reply is a tag byte, a 2-byte little-endian length, then the value; tag, 4, 0 and
        // four value bytes give length 4, read from buffer + 3. Any other first byte leaves -1.
        if (buffer[0] == isc_info_next_transaction) {
            const int length = static_cast<int>(isc_portable_integer(buffer + 1, 2));
            value = isc_portable_integer(buffer + 3, static_cast<short>(length));
        }
    });
    return value;
}

// Taken by value, so sorting leaves the caller's vector alone: {3,1,2} gives 2, {4,1,3,2} gives
// (2+3)/2 = 2.5.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double pairedRatio(const std::vector<Timing>& a, const std::vector<Timing>& b, bool cpu)
{
    std::vector<double> ratios;
    // Only as many rounds as the shorter vector are paired; extra rounds are ignored, and no
    // rounds give 0.
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        ratios.push_back(cpu ? a[i].cpu / b[i].cpu : a[i].wall / b[i].wall);
    return median(ratios);
}

Stopwatch::Stopwatch()
    : cpu_(cpuSeconds())
    , startNs_(nowNs())
{
}

Timing Stopwatch::stop() const
{
    return { static_cast<double>(nowNs() - startNs_) / 1e9, cpuSeconds() - cpu_ };
}

ProcessRun runProcess(const QString& pProgram, const QStringList& pArgs, const QStringList& pEnvironment,
    const QString& pWorkDir, const QString& pOutputFile, int pTimeoutSeconds)
{
    // argv holds pointers into these strings, so argStore must not grow after the pointers are
    // taken.
    std::vector<std::string> argStore { QFile::encodeName(pProgram).toStdString() };
    for (const QString& a : pArgs)
        argStore.push_back(a.toLocal8Bit().toStdString());
    std::vector<char*> argv;
    for (std::string& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore;
    for (const QString& e : pEnvironment)
        envStore.push_back(e.toLocal8Bit().toStdString());
    std::vector<char*> envp;
    for (std::string& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // Default path is in the temp folder, named after this process's pid, and removed once read.
    const QString outputPath = pOutputFile.isEmpty()
        ? QStringLiteral("%1/qdbench-output-%2.txt").arg(QDir::tempPath()).arg(::getpid())
        : pOutputFile;
    const std::string out = QFile::encodeName(outputPath).toStdString();
    const std::string dir = QFile::encodeName(pWorkDir).toStdString();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Standard error becomes a copy of the output file descriptor, so both streams land in one
    // file in write order.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (!dir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());

    const std::int64_t start = nowNs();
    pid_t pid = 0;
    // posix_spawnp searches PATH for argv[0]; rc is the error number itself, not errno.
    const int rc = posix_spawnp(
        &pid, argv[0], &actions, nullptr, argv.data(), pEnvironment.isEmpty() ? environ : envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start " + argStore[0] + ": " + std::strerror(rc));
    std::mutex mutex;
    std::condition_variable ended;
    bool waited = false;
    bool killed = false;
    // Waits up to the timeout for waited; on timeout it sends SIGKILL and records killed. It
    // captures locals by reference, so it is joined before they go out of scope.
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!ended.wait_for(lock, std::chrono::seconds(pTimeoutSeconds), [&] { return waited; })) {
            ::kill(pid, SIGKILL);
            killed = true;
        }
    });
    int status = 0;
    rusage usage {};
    int rcWait = 0;
    // Retried when a signal interrupts the wait.
    while ((rcWait = ::wait4(pid, &status, 0, &usage)) < 0 && errno == EINTR) { }
    {
        const std::lock_guard lock(mutex);
        // Set under the mutex before notifying, so the watchdog either sees it in its predicate or
        // is woken, and exits without killing.
        waited = true;
    }
    ended.notify_one();
    watchdog.join();
    if (rcWait < 0)
        throw std::runtime_error("wait4 failed for " + argStore[0]);
    ProcessRun run;
    run.timedOut = killed;
    // Measured after the join, so it includes the watchdog's shutdown.
    run.time.wall = static_cast<double>(nowNs() - start) / 1e9;
    run.time.cpu = seconds(usage.ru_utime, usage.ru_stime);
    // A child killed by a signal, including the timeout's SIGKILL, gets -1.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    QFile output(outputPath);
    if (output.open(QIODevice::ReadOnly))
        run.output = output.readAll();
    if (pOutputFile.isEmpty())
        QFile::remove(outputPath);
    return run;
}

void writeFile(const QString& pPath, const QByteArray& pBytes)
{
    QFile f(pPath);
    // A short write counts as failure too.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(pBytes) != pBytes.size())
        throw std::runtime_error("cannot write " + pPath.toStdString());
}

BareAttachment::BareAttachment(const QString& pPath)
    : master_(Firebird::fb_get_master_interface())
    , st_(master_->getStatus())
{
    provider_ = master_->getDispatcher();
    try {
        att_ = attach(master_, st_, provider_, pPath, -1);
        tra_ = startDataLayerTransaction(master_, st_, att_);
    } catch (...) {
        // The transaction start failed or the attach threw; only an attachment made here is
        // detached.
        if (att_)
            att_->detach(&st_);
        provider_->release();
        st_.dispose();
        throw;
    }
}

BareAttachment::~BareAttachment()
{
    // Work not committed is rolled back; errors in the destructor are not checked.
    if (tra_)
        tra_->rollback(&st_);
    if (att_)
        att_->detach(&st_);
    provider_->release();
    st_.dispose();
}

void BareAttachment::execute(const std::string& pSql)
{
    Firebird::IStatement* stmt
        = att_->prepare(&st_, tra_, static_cast<unsigned>(pSql.size()), pSql.c_str(), 3, 0);
    check(st_);
    stmt->execute(&st_, tra_, nullptr, nullptr, nullptr, nullptr);
    if (st_.getState() & Firebird::IStatus::STATE_ERRORS) {
        // A separate status frees the statement so that st_ keeps the execute error for check to
        // report.
        Firebird::CheckStatusWrapper freeStatus(master_->getStatus());
        stmt->free(&freeStatus);
        freeStatus.dispose();
        check(st_);
    }
    stmt->free(&st_);
    check(st_);
}

void BareAttachment::executeImmediate(const std::string& pSql)
{
    att_->execute(&st_, tra_, static_cast<unsigned>(pSql.size()), pSql.c_str(), 3, nullptr, nullptr, nullptr,
        nullptr);
    check(st_);
}

void BareAttachment::commitRetaining()
{
    // The same handle stays valid, so later statements keep running on it.
    tra_->commitRetaining(&st_);
    check(st_);
}

void BareAttachment::commit()
{
    tra_->commit(&st_);
    check(st_);
    // Cleared only after a successful commit, so the destructor does not roll back a finished
    // transaction but still rolls back after a failed one.
    tra_ = nullptr;
}

} // namespace qdbench
