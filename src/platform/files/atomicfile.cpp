/*
 * Replaces a file atomically with POSIX calls: it fills a unique hidden temporary file beside the
 * target, syncs it, renames it over the target and then syncs the folder. If any step fails, the
 * temporary file is removed and FilesError is thrown, naming the failed step and the errno text. A
 * single global test hook runs between the file sync and the rename.
 */
#include "platform/files/atomicfile.h"

#include "platform/files/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qd::platform {

namespace {

AtomicWriteHook g_hook = nullptr;

[[noreturn]] void fail(const QString& path, const char* what, int err)
{
    throw FilesError(QStringLiteral("Soubor %1 se nepodařilo zapsat (%2: %3).")
                         .arg(QDir::toNativeSeparators(path), QString::fromLatin1(what),
                              QString::fromLocal8Bit(std::strerror(err)))
                         .toStdString());
}

} // namespace

void setAtomicWriteHookForTests(AtomicWriteHook hook)
{
    g_hook = hook;
}

void writeFileAtomically(const QString& path, const QByteArray& content, unsigned mode, bool keepExistingMode)
{
    const QFileInfo info(path);
    const QString dir = info.absolutePath();
    const QByteArray target = QFile::encodeName(info.absoluteFilePath());
    if (keepExistingMode) {
        // Only the permission bits of an existing target are taken. When the target is missing,
        // mode stays as the caller gave it.
        struct stat st{};
        if (::stat(target.constData(), &st) == 0)
            mode = st.st_mode & 07777;
    }
    // The temporary file sits in the same folder, so the rename stays within one file system.
    // mkostemp replaces the XXXXXX in this buffer in place.
    QByteArray temp = QFile::encodeName(dir + QStringLiteral("/.") + info.fileName() + QStringLiteral(".tmp-XXXXXX"));
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        fail(path, "mkstemp", errno);
    auto abandon = [&](const char* what) {
        // errno is saved first because close and unlink may overwrite it.
        const int err = errno;
        ::close(fd);
        ::unlink(temp.constData());
        fail(path, what, err);
    };
    // fchmod sets the exact requested mode on the open file, whatever mode mkostemp created it
    // with.
    if (::fchmod(fd, mode) != 0)
        abandon("fchmod");
    const char* p = content.constData();
    qsizetype left = content.size();
    // write may store fewer bytes than asked for or be interrupted, so the loop advances by n and
    // retries on EINTR.
    while (left > 0) {
        const ssize_t n = ::write(fd, p, std::size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            abandon("write");
        }
        p += n;
        left -= n;
    }
    if (::fsync(fd) != 0)
        abandon("fsync");
    // close can report a delayed write error, so that also aborts. The descriptor is already
    // released, so abandon is not used here.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.constData());
        fail(path, "close", err);
    }
    if (g_hook)
        g_hook(QFile::decodeName(temp));
    if (::rename(temp.constData(), target.constData()) != 0) {
        const int err = errno;
        ::unlink(temp.constData());
        fail(path, "rename", err);
    }
    const int dfd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd); // the rename is durable only once the folder is synced
        ::close(dfd);
    }
}

} // namespace qd::platform
