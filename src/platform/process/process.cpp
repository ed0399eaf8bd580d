#include "platform/process/process.h"

#include "platform/signals/termination.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <pwd.h>
#include <spawn.h>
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

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    QByteArray dir;
    if (!options.workingDir.isEmpty()) {
        dir = QFile::encodeName(options.workingDir);
        posix_spawn_file_actions_addchdir_np(&actions, dir.constData());
    }
    // A started program gets no descriptor of ours but the standard three:
    // a server connection the client library opened without close-on-exec
    // would otherwise live on in the program (and in whatever it leaves
    // running), keeping this process's attachment after it is gone.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The termination signals are blocked in all our threads (they are
    // taken by one thread with sigwait), and a blocked mask survives exec: a
    // program must start able to be ended by them.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGHUP);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // A program we wait for leads a process group of its own, which a
    // termination signal ends with everything the program started in it.
    if (options.wait) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    posix_spawnattr_setflags(&attributes, flags);
    pid_t pid = 0;
    int rc = 0;
    // posix_spawnp looks PATH up only for a name without "/", which is the
    // rule we want; glibc reports a failed exec as the spawn's own error.
    const auto spawn = [&]() -> pid_t {
        rc = posix_spawnp(&pid, file.constData(), &actions, &attributes, argv.data(), environ);
        return rc == 0 ? pid : 0;
    };
    if (options.wait)
        startChildGroup(spawn);
    else
        spawn();
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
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
