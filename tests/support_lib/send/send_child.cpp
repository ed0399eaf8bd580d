// A program that runs one support upload the way Ravnel does (termination
// handling installed first, message boxes written to standard error under
// QD_UNATTENDED), for the tests that kill an upload or fill its disk:
//
//   send_child [--tmpfs DIR KB] [--hold ARCHIVE MARKER] [--name SENDER] [--db LINE]... [--file PATH]...
//
// --tmpfs mounts a tmpfs of KB kilobytes on DIR in a mount namespace of its
// own (a user namespace as well when not run as root) before anything else;
// where that is refused, a file-size limit of KB kilobytes (--fsize KB)
// stands in for the full disk. The first line on standard output says
// which: "limit=tmpfs" or "limit=fsize".
// --hold stops the upload when ARCHIVE ("db.zip", "other.zip") starts to be
// stored: the upload's private tree is written into MARKER and the transfer
// waits there until the process is ended.
#include "platform/signals/termination.h"
#include "support/send/fQDException.h"

#include <QApplication>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

bool writeText(const std::string& path, const std::string& text)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

bool mountTmpfs(const std::string& dir, long kb)
{
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (uid != 0) {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return false;
        writeText("/proc/self/setgroups", "deny");
        if (!writeText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1")
            || !writeText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return false;
    } else if (::unshare(CLONE_NEWNS) != 0) {
        return false;
    }
    // The new mount stays in this namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    const std::string options = "size=" + std::to_string(kb) + "k,mode=0700";
    return ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    QStringList dbs, files;
    QString holdArchive, holdMarker;
    QString sender = QStringLiteral("Test");
    long fileSizeLimit = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--tmpfs" && i + 2 < argc) {
            const std::string dir = argv[++i];
            const long kb = std::atol(argv[++i]);
            if (mountTmpfs(dir, kb)) {
                std::printf("limit=tmpfs\n");
            } else {
                fileSizeLimit = kb;
            }
        } else if (a == "--fsize" && i + 1 < argc) {
            fileSizeLimit = std::atol(argv[++i]);
        } else if (a == "--hold" && i + 2 < argc) {
            holdArchive = QString::fromLocal8Bit(argv[++i]);
            holdMarker = QString::fromLocal8Bit(argv[++i]);
        } else if (a == "--name" && i + 1 < argc) {
            sender = QString::fromLocal8Bit(argv[++i]);
        } else if (a == "--db" && i + 1 < argc) {
            dbs << QString::fromLocal8Bit(argv[++i]);
        } else if (a == "--file" && i + 1 < argc) {
            files << QString::fromLocal8Bit(argv[++i]);
        } else {
            std::fprintf(stderr, "unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    if (fileSizeLimit > 0) {
        const rlim_t bytes = static_cast<rlim_t>(fileSizeLimit) * 1024;
        const rlimit limit { bytes, bytes };
        ::signal(SIGXFSZ, SIG_IGN);
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 3;
        std::printf("limit=fsize\n");
    }
    std::fflush(stdout);
    qd::platform::installTerminationHandling({});
    QApplication app(argc, argv);

    TclSend engine;
    if (!holdArchive.isEmpty()) {
        p_SetSendFtpWorkHook([&](const QString& file, qint64, qint64) {
            if (file != holdArchive)
                return;
            QFile marker(holdMarker + QStringLiteral(".part"));
            if (marker.open(QIODevice::WriteOnly)) {
                marker.write(QFile::encodeName(engine.TmpRoot()));
                marker.close();
                QFile::rename(marker.fileName(), holdMarker);
            }
            for (;;)
                std::this_thread::sleep_for(std::chrono::seconds(1));
        });
    }
    TSendParams params;
    params.LoggedUser = QStringLiteral("admin");
    params.Jmeno = sender;
    params.KodProg = QStringLiteral("RAVNEL");
    engine.p_SendFiles(dbs.isEmpty() ? nullptr : &dbs, &files, params);
    std::printf("done\n");
    return 0;
}
