#include "support/send/SupportTree.h"

#include "platform/files/files.h"
#include "platform/signals/termination.h"
#include "support/QDSysText.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string lockPathOf(const std::string& root) { return root + '/' + TSupportTree::kLockName; }

// Everything of the tree but its lock file first, then the lock file, then
// the folder: a removal cut short leaves a tree that still has its lock, so
// a later run can still tell whether anybody owns it.
void removeContents(const std::string& root)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(root.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != ".." && name != TSupportTree::kLockName)
                names.push_back(name);
        }
        ::closedir(d);
    }
    for (const std::string& name : names)
        qd::platform::removeTree(QFile::decodeName(QByteArray::fromStdString(root + '/' + name)));
    ::unlink(lockPathOf(root).c_str());
    ::rmdir(root.c_str());
}

// On the termination path the program goes on meanwhile: the tree is first
// renamed (still a name of this kind), so no step of the upload can put a
// new file into it while it is emptied.
void removeOnTermination(const std::string& root, pid_t helper)
{
    if (helper > 0)
        ::kill(helper, SIGKILL);
    std::string target = root + "-konec";
    if (::rename(root.c_str(), target.c_str()) != 0)
        target = root;
    removeContents(target);
}

// The lock file, already locked when its name appears: an unnamed file is
// locked and then linked into the tree, so no other run ever sees the tree's
// lock file unlocked while its owner lives. Where the file system has no
// unnamed files, the file is made and locked at once.
int createLockedFile(const std::string& root)
{
    const std::string lockPath = lockPathOf(root);
    int fd = ::open(root.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
        if (::flock(fd, LOCK_EX) != 0) {
            const int e = errno;
            ::close(fd);
            errno = e;
            return -1;
        }
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, lockPath.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return fd;
        const int e = errno;
        ::close(fd);
        if (e == ENOENT) {
            errno = e;
            return -1;
        }
    }
    fd = ::open(lockPath.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX) != 0) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

} // namespace

TSupportTree::TSupportTree(const QString& pBase)
{
    const QString base = pBase.isEmpty() ? qd::platform::privateTempDir() : pBase;
    int lastError = 0;
    // A run that sweeps at this moment may take the new, still empty folder
    // away before its lock file is in it; then a new folder is made.
    for (int attempt = 0; attempt < 5 && fvLockFd < 0; ++attempt) {
        QByteArray pattern
            = QFile::encodeName(base + QLatin1Char('/') + QLatin1String(kPrefix) + QStringLiteral("XXXXXX"));
        if (!::mkdtemp(pattern.data())) {
            lastError = errno;
            break;
        }
        const std::string root = pattern.toStdString();
        fvLockFd = createLockedFile(root);
        if (fvLockFd < 0) {
            lastError = errno;
            ::rmdir(root.c_str());
            continue;
        }
        fvRoot = QFile::decodeName(pattern);
    }
    if (fvLockFd < 0)
        throw std::runtime_error(p_SystemErrorText(lastError).toStdString());
    const std::string root = QFile::encodeName(fvRoot).toStdString();
    auto helper = fvHelperPid;
    fvCleanupId
        = qd::platform::addTerminationCleanup([root, helper] { removeOnTermination(root, helper->load()); });
}

TSupportTree::~TSupportTree() { Remove(); }

void TSupportTree::Remove()
{
    if (fvCleanupId) {
        qd::platform::removeTerminationCleanup(fvCleanupId);
        fvCleanupId = 0;
    }
    if (!fvRoot.isEmpty()) {
        removeContents(QFile::encodeName(fvRoot).toStdString());
        fvRoot.clear();
    }
    if (fvLockFd >= 0) {
        ::close(fvLockFd);
        fvLockFd = -1;
    }
}

int TSupportTree::p_RemoveAbandoned(const QString& pBase)
{
    const std::string base
        = QFile::encodeName(pBase.isEmpty() ? qd::platform::privateTempDir() : pBase).toStdString();
    std::vector<std::string> trees;
    if (DIR* d = ::opendir(base.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::strncmp(e->d_name, kPrefix, std::strlen(kPrefix)) == 0)
                trees.push_back(base + '/' + e->d_name);
        ::closedir(d);
    }
    int removed = 0;
    for (const std::string& root : trees) {
        struct stat st { };
        if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        const int fd = ::open(lockPathOf(root).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            // No lock file: a tree being made this moment, or one whose
            // making was cut off before it held anything. Only an empty one
            // goes (rmdir refuses any other).
            if (errno == ENOENT && ::rmdir(root.c_str()) == 0)
                ++removed;
            continue;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            removeContents(root);
            ++removed;
        }
        ::close(fd);
    }
    return removed;
}
