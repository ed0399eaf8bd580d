#include "upgrade/RunLock.h"

#include "upgrade/DbBookkeeping.h"

#include "all/QDfunc/QDfunc.h"
#include "platform/files/files.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemText(int pError) { return QString::fromLocal8Bit(std::strerror(pError)); }

// The main database of pDbName: an archive's name gives its main database.
QString mainDbOf(const QString& pDbName)
{
    const QString name = pDbName.trimmed();
    std::uint16_t year = 0;
    if (!p_ArchiveYearOf(name, year))
        return name;
    QString main;
    p_MainDbName(name, main);
    return main;
}

// What the lock file holds, as one line fit for a message; empty when it
// holds nothing (yet).
QString holderOf(int pFd)
{
    char buffer[1024];
    const ssize_t size = ::pread(pFd, buffer, sizeof buffer, 0);
    if (size <= 0)
        return {};
    QString text = QString::fromUtf8(buffer, size).trimmed();
    text = text.left(text.indexOf(u'\n') < 0 ? text.size() : text.indexOf(u'\n')).trimmed();
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control)
            c = u' ';
    return text.left(300);
}

// Whether the path still names the file that is open as pFd: a holder
// removes the file while it still holds it, so a lock taken on a file that
// is gone (or replaced) is no lock.
bool stillNamed(int pFd, const QByteArray& pPath)
{
    struct stat opened { };
    struct stat named { };
    return ::fstat(pFd, &opened) == 0 && ::lstat(pPath.constData(), &named) == 0
        && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// A lock file this process may write its name into: a regular file of its
// own user with no other name (never a file someone linked in its place).
bool ownPlainFile(int pFd)
{
    struct stat st { };
    return ::fstat(pFd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid();
}

QString busyText(const QString& pHolder, const QString& pDbName, const QString& pLockPath)
{
    const QString holder
        = pHolder.isEmpty() ? QStringLiteral("jiný proces (údaje o něm nejsou v zámku zapsány)") : pHolder;
    return QStringLiteral(
        "Aktualizace této databáze již probíhá: %1.\r\n\r\nDatabáze: %2\r\nZámek: %3\r\n\r\n"
        "Aktualizaci lze spustit znovu, až ta probíhající skončí.")
        .arg(holder, pDbName, pLockPath);
}

QString failedText(const QString& pLockPath, const QString& pWhy)
{
    return QStringLiteral(
        "Zámek aktualizace databáze %1 nelze použít: %2\r\n\r\nAktualizace nebyla spuštěna.")
        .arg(pLockPath, pWhy);
}

} // namespace

QString p_RunLockPath(const QString& pDbName)
{
    const QString main = mainDbOf(pDbName);
    QString server, port, path;
    const bool local = p_SplitServerPath(main, server, port, path);
    if (local && QDir::isAbsolutePath(path) && path.startsWith(u'/')) {
        // Any name of the file leads to the same lock.
        const QString resolved = p_ResolveDbName(path);
        const QString canonical = QFileInfo(resolved).canonicalFilePath();
        return (canonical.isEmpty() ? QDir::cleanPath(resolved) : canonical) + QStringLiteral(".ravnel.lock");
    }
    // A server's database (and a name the engine resolves itself, an alias):
    // this computer's runs keep the lock by the connection's name.
    const QString key = local ? path : server.toLower() + u'/' + port + u':' + qd::lowerDatabaseName(path);
    const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex();
    return qd::platform::privateTempDir() + QStringLiteral("/ravnel-") + QString::fromLatin1(digest)
        + QStringLiteral(".lock");
}

QString p_RunLockHolderText()
{
    QString program = QStringLiteral("ravnel");
    if (QCoreApplication::instance())
        program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    QString user;
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name)
        user = QString::fromLocal8Bit(pw->pw_name);
    else
        user = QString::number(::geteuid());
    return QStringLiteral("program %1, proces %2, uživatel %3, od %4")
        .arg(program, QString::number(::getpid()), user,
            QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")));
}

TRunLock::TRunLock(const QString& pHolderText)
    : fvHolderText(pHolderText)
{
}

TRunLock::~TRunLock() { release(); }

TRunLock::TResult TRunLock::take(const QString& pDbName, QString& pReason)
{
    pReason.clear();
    QString lockPath;
    try {
        lockPath = p_RunLockPath(pDbName);
    } catch (const std::exception& e) {
        // The private temporary folder cannot be made.
        pReason = failedText(pDbName, QString::fromLocal8Bit(e.what()));
        return TResult::Failed;
    }
    if (held() && lockPath == fvPath)
        return TResult::Taken;
    const QByteArray path = QFile::encodeName(lockPath);
    const QString dbName = mainDbOf(pDbName);

    // A file the last holder left (killed) is taken over; one removed or
    // replaced between opening and locking is opened anew.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
        if (fd < 0) {
            const int error = errno;
            if (error == ENOENT)
                return TResult::NoFolder;
            pReason = failedText(lockPath,
                error == ELOOP ? QStringLiteral("na jeho místě je symbolický odkaz") : systemText(error));
            return TResult::Failed;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            if (error != EWOULDBLOCK) {
                ::close(fd);
                pReason = failedText(lockPath, systemText(error));
                return TResult::Failed;
            }
            // The holder writes its name just after it has locked.
            QString holder = holderOf(fd);
            for (int wait = 0; holder.isEmpty() && wait < 20; ++wait) {
                QThread::msleep(10);
                holder = holderOf(fd);
            }
            ::close(fd);
            pReason = busyText(holder, dbName, lockPath);
            return TResult::Busy;
        }
        if (!stillNamed(fd, path)) {
            ::close(fd);
            continue;
        }
        if (!ownPlainFile(fd)) {
            // Locked, so nobody else uses it: away with it, and a file of
            // our own in its place.
            const int error = ::unlink(path.constData()) == 0 ? 0 : errno;
            ::close(fd);
            if (error != 0) {
                pReason = failedText(lockPath, systemText(error));
                return TResult::Failed;
            }
            continue;
        }
        ::fchmod(fd, 0600);
        const QByteArray text
            = ((fvHolderText.isEmpty() ? p_RunLockHolderText() : fvHolderText) + u'\n').toUtf8();
        if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.constData(), text.size(), 0) != text.size())
            qWarning("Do zámku %s nelze zapsat: %s", path.constData(), std::strerror(errno));
        release();
        fvFd = fd;
        fvPath = lockPath;
        return TResult::Taken;
    }
    pReason = failedText(lockPath, QStringLiteral("soubor zámku se stále mění"));
    return TResult::Failed;
}

void TRunLock::release()
{
    if (fvFd < 0)
        return;
    // Removed while still held: whoever opened it meanwhile sees that it is
    // no longer the file of that name and opens the new one.
    const QByteArray path = QFile::encodeName(fvPath);
    if (stillNamed(fvFd, path))
        ::unlink(path.constData());
    ::close(fvFd);
    fvFd = -1;
    fvPath.clear();
}
