#include "platform/process/process.h"

#include "platform/signals/termination.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace qd::platform {

namespace {

void sleepMs(int ms)
{
    timespec ts{ms / 1000, long(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void fillResult(ProcessResult& r, int status)
{
    if (WIFEXITED(status)) {
        r.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        r.crashed = true;
        r.exitCode = 128 + WTERMSIG(status);
    }
}

QString userOf(uid_t uid)
{
    passwd pw{};
    passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(uid);
}

// A program started and waited for gets no input: one that waits for a key
// (as console converters do at their end) would otherwise wait on our
// terminal or on a pipe nobody writes to, for ever.
constexpr const char* kNoInput = "/dev/null";

// The termination signals are blocked in all our threads (they are taken by
// one thread with sigwait), a blocked mask survives exec, and so does an
// ignored SIGPIPE (termination.h): a program starts with all of them as a
// program started from a shell has them.
void resetSignalsForExec()
{
    struct sigaction dfl { };
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int s : { SIGTERM, SIGINT, SIGHUP, SIGPIPE })
        ::sigaction(s, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Everything the forked child needs, made before the fork: after it, in a
// process with other threads, only calls that allocate nothing are safe.
struct ForkPlan {
    std::vector<QByteArray> candidates; // the paths tried, in PATH's order
    char* const* argv = nullptr;
    QByteArray workingDir;
};

ForkPlan forkPlanOf(const QByteArray& pFile, std::vector<char*>& pArgv, const QString& pWorkingDir)
{
    ForkPlan plan;
    plan.argv = pArgv.data();
    if (!pWorkingDir.isEmpty())
        plan.workingDir = QFile::encodeName(pWorkingDir);
    // A name without "/" is looked up in PATH, as posix_spawnp and the
    // shell do (an empty entry is the current folder).
    if (pFile.contains('/')) {
        plan.candidates.push_back(pFile);
        return plan;
    }
    const char* path = std::getenv("PATH");
    const QByteArray dirs = path ? QByteArray(path) : QByteArray("/bin:/usr/bin");
    for (const QByteArray& dir : dirs.split(':'))
        plan.candidates.push_back((dir.isEmpty() ? QByteArray(".") : dir) + '/' + pFile);
    return plan;
}

[[noreturn]] void childFails(int pPipe, int pError)
{
    while (::write(pPipe, &pError, sizeof pError) < 0 && errno == EINTR) { }
    ::_exit(127);
}

// Forks the program as the leader of a process group of its own, with no
// input and the parent-death signal set. Gives its process id, or 0 with
// pError set when it could not be started (the exec's own error, reported
// through a pipe that the exec closes).
pid_t forkWaitedProgram(const ForkPlan& pPlan, int& pError)
{
    pError = 0;
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        pError = errno;
        return 0;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        pError = errno;
        ::close(report[0]);
        ::close(report[1]);
        return 0;
    }
    if (pid == 0) {
        // The group comes first: a termination signal of ours ends the
        // group as soon as the program is registered.
        ::setpgid(0, 0);
        // SIGKILL: a program that ignores SIGTERM would outlive us as well.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
            childFails(report[1], errno);
        // Our end came before the signal was set.
        if (::getppid() != parent)
            ::_exit(127);
        resetSignalsForExec();
        if (!pPlan.workingDir.isEmpty() && ::chdir(pPlan.workingDir.constData()) != 0)
            childFails(report[1], errno);
        const int input = ::open(kNoInput, O_RDONLY);
        if (input < 0)
            childFails(report[1], errno);
        if (input != STDIN_FILENO) {
            if (::dup2(input, STDIN_FILENO) < 0)
                childFails(report[1], errno);
            ::close(input);
        }
        // No descriptor of ours but the standard three: a server connection
        // the client library opened without close-on-exec would otherwise
        // live on in the program (and in whatever it leaves running),
        // keeping this process's attachment after it is gone. The report
        // pipe closes with the exec.
        if (report[1] > 3)
            ::close_range(3, unsigned(report[1]) - 1, 0);
        ::close_range(unsigned(report[1]) + 1, ~0U, 0);
        // As execvp: a name not found (or not a file) in one folder of PATH
        // is looked for in the next; EACCES is reported when nothing else is.
        bool denied = false;
        for (const QByteArray& candidate : pPlan.candidates) {
            ::execve(candidate.constData(), pPlan.argv, environ);
            if (errno == EACCES)
                denied = true;
            else if (errno != ENOENT && errno != ENOTDIR && errno != ESTALE && errno != ENODEV
                && errno != ETIMEDOUT)
                childFails(report[1], errno);
        }
        childFails(report[1], denied ? EACCES : ENOENT);
    }
    ::close(report[1]);
    int error = 0;
    ssize_t got;
    while ((got = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) { }
    ::close(report[0]);
    if (got == ssize_t(sizeof error)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
        pError = error;
        return 0;
    }
    // The exec has closed the pipe: the child is in its group by now.
    return pid;
}

// The kernel kills a waited program when we die (its parent-death signal),
// but not what it started: the warden, a shell in the program's group that
// waits on a socket only we hold, kills the group when the socket closes
// without our word, that is when we were killed outright. A shell rather
// than a fork of ours, which would be counted as another instance of this
// program by whoever counts them.
struct Warden {
    pid_t pid = 0;
    int socket = -1;
};

Warden startWarden(pid_t pGroup)
{
    int link[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, link) != 0)
        return {};
    char group[16];
    std::snprintf(group, sizeof group, "%d", int(pGroup));
    static const char* const kShell = "/bin/sh";
    static const char* const kScript = "read word; [ \"$word\" = done ] || kill -9 \"-$0\"";
    char* const argv[]
        = { const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(kScript), group, nullptr };
    const pid_t pid = ::fork();
    if (pid == 0) {
        // In the group, or of no use: the group has gone already.
        if (::setpgid(0, pGroup) != 0)
            ::_exit(0);
        resetSignalsForExec();
        const int none = ::open(kNoInput, O_RDWR);
        if (none < 0 || ::dup2(link[1], STDIN_FILENO) < 0 || ::dup2(none, STDOUT_FILENO) < 0
            || ::dup2(none, STDERR_FILENO) < 0)
            ::_exit(0);
        ::close_range(3, ~0U, 0);
        ::execve(kShell, argv, environ);
        ::_exit(0);
    }
    ::close(link[1]);
    if (pid < 0) {
        ::close(link[0]);
        return {};
    }
    return { pid, link[0] };
}

// The group has ended but for the warden: it goes without a word to the group.
void releaseWarden(Warden& pWarden)
{
    if (pWarden.pid <= 0)
        return;
    // A warden already gone (the group was killed from outside) must not
    // take us with it through SIGPIPE.
    static const char kWord[] = "done\n";
    while (::send(pWarden.socket, kWord, sizeof kWord - 1, MSG_NOSIGNAL) < 0 && errno == EINTR) { }
    ::close(pWarden.socket);
    int status = 0;
    while (::waitpid(pWarden.pid, &status, 0) < 0 && errno == EINTR) { }
    pWarden = {};
}

// A program nobody waits for (a document opened) lives on as it will: spawned
// in our group, no input either.
int spawnLeftProgram(
    const QByteArray& pFile, std::vector<char*>& pArgv, const QString& pWorkingDir, pid_t& pPid)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    QByteArray dir;
    if (!pWorkingDir.isEmpty()) {
        dir = QFile::encodeName(pWorkingDir);
        posix_spawn_file_actions_addchdir_np(&actions, dir.constData());
    }
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, kNoInput, O_RDONLY, 0);
    // No descriptor of ours but the standard three, as forkWaitedProgram.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int s : { SIGTERM, SIGINT, SIGHUP, SIGPIPE })
        sigaddset(&defaults, s);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // posix_spawnp looks PATH up only for a name without "/", which is the
    // rule we want; glibc reports a failed exec as the spawn's own error.
    const int rc = posix_spawnp(&pPid, pFile.constData(), &actions, &attributes, pArgv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return rc;
}

} // namespace

ProcessResult startProcess(const QString& program, const QStringList& args, const StartOptions& options)
{
    ProcessResult result;
    if (program.isEmpty()) {
        result.errorText = QStringLiteral("Není zadán program ke spuštění.");
        return result;
    }
    // A relative path would otherwise be taken from the working folder the
    // child changes into; the caller meant its own current folder.
    QString resolved = program;
    if (program.contains('/') && QDir::isRelativePath(program))
        resolved = QDir::current().absoluteFilePath(program);
    const QByteArray file = QFile::encodeName(resolved);
    std::vector<QByteArray> storage;
    storage.reserve(std::size_t(args.size()) + 1);
    storage.push_back(file);
    for (const QString& a : args)
        storage.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    int rc = 0;
    pid_t pid = 0;
    Warden warden;
    if (options.wait) {
        // Forked here rather than spawned: the kernel ends the program when
        // this thread ends (the parent-death signal belongs to the thread
        // that forked), and this thread waits for it to the end.
        const ForkPlan plan = forkPlanOf(file, argv, options.workingDir);
        startChildGroup([&]() -> pid_t {
            pid = forkWaitedProgram(plan, rc);
            if (pid > 0)
                warden = startWarden(pid);
            return pid;
        });
    } else {
        rc = spawnLeftProgram(file, argv, options.workingDir, pid);
    }
    if (rc != 0) {
        result.errorText = QStringLiteral("Program %1 se nepodařilo spustit: %2")
                               .arg(program, QString::fromLocal8Bit(std::strerror(rc)));
        return result;
    }
    result.started = true;
    result.pid = pid;

    if (!options.wait) {
        // Nobody waits for it, so reap it in the background rather than
        // leave a zombie for the rest of our run.
        std::thread([pid] {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        return result;
    }

    // The program's end is only seen here (WNOWAIT), and its leader reaped
    // once the termination handling has let go of its group.
    const bool pumpEvents = options.keepGuiAlive && QCoreApplication::instance();
    for (;;) {
        siginfo_t info {};
        const int rcWait = waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT | (pumpEvents ? WNOHANG : 0));
        if (rcWait == 0 && info.si_pid == pid)
            break;
        if (rcWait < 0 && errno != EINTR)
            break;
        if (pumpEvents) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            sleepMs(10);
        }
    }
    // The step is the program's whole group: what it left running in it (a
    // conversion handed to a child) is waited for too. The unreaped leader
    // keeps the group's number ours meanwhile, and a termination signal
    // ends the group as it ends the program.
    for (int pause = 1; options.waitForGroup && childGroupAlive(pid, warden.pid);
         pause = std::min(pause * 2, 50)) {
        if (pumpEvents)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        sleepMs(pause);
    }
    releaseWarden(warden);
    releaseChildGroup(pid);
    int status = 0;
    pid_t done;
    while ((done = waitpid(pid, &status, 0)) < 0 && errno == EINTR) { }
    if (done == pid)
        fillResult(result, status);
    return result;
}

std::vector<ProcessInfo> listProcesses()
{
    std::vector<ProcessInfo> list;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        const long id = entry.toLong(&numeric);
        if (!numeric || id <= 0)
            continue;
        const QByteArray base = "/proc/" + entry.toLatin1();
        struct stat st{};
        if (::stat(base.constData(), &st) != 0)
            continue; // ended meanwhile
        ProcessInfo info;
        info.pid = pid_t(id);
        info.user = userOf(st.st_uid);
        char link[4096];
        const ssize_t n = ::readlink((base + "/exe").constData(), link, sizeof link - 1);
        if (n > 0) {
            QString exe = QFile::decodeName(QByteArray(link, int(n)));
            if (exe.endsWith(QStringLiteral(" (deleted)")))
                exe.chop(10);
            info.exePath = exe;
            info.name = QFileInfo(exe).fileName();
        }
        if (info.name.isEmpty()) {
            QFile comm(QString::fromLatin1(base + "/comm"));
            if (comm.open(QIODevice::ReadOnly))
                info.name = QString::fromLocal8Bit(comm.readAll()).trimmed();
        }
        list.push_back(std::move(info));
    }
    std::sort(list.begin(), list.end(), [](const ProcessInfo& a, const ProcessInfo& b) { return a.pid < b.pid; });
    return list;
}

} // namespace qd::platform
