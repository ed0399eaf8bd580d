/*
 * Answers path and identity questions for the programs: a private temporary folder, the desktop,
 * the program's own path, host and user names, case-insensitive file lookup and tree removal. One
 * mutex guards two shared values: the map from a temporary base to the private folder chosen for
 * it, and the program path recorded by setProgramPath. privateTempDir checks the cached folder
 * again on each call and makes a new one when that check fails.
 */
#include "platform/files/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <map>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qd::platform {

namespace {

std::mutex g_mutex;
std::map<QString, QString> g_privateByBase; // temporary base -> folder in use
QString g_programPath;

QString tempBase()
{
    const char* env = std::getenv("TMPDIR");
    // Only an absolute TMPDIR is used. Trailing slashes are cut, so "/var/tmp//" gives "/var/tmp",
    // while "/" stays "/".
    if (env && env[0] == '/') {
        QString base = QFile::decodeName(env);
        while (base.size() > 1 && base.endsWith('/'))
            base.chop(1);
        return base;
    }
    return QStringLiteral("/tmp");
}

// Accepts path only as a real directory (not a symlink) owned by us with
// exactly mode 0700; the check runs on the opened folder itself so the path
// cannot be swapped between looking and using.
bool isOurPrivateDir(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st{};
    // The exact mode test rejects even a folder of ours with mode 0750.
    const bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()
                    && (st.st_mode & 07777) == 0700;
    ::close(fd);
    return ok;
}

QString makePrivateDir(const QString& base)
{
    // The fixed name comes first, for example /tmp/qd-1000 for uid 1000. If mkdir fails because
    // the folder exists, the check below decides whether it is used.
    const QByteArray fixed = QFile::encodeName(base + QStringLiteral("/qd-%1").arg(::geteuid()));
    if (::mkdir(fixed.constData(), 0700) == 0) {
        // mkdir honours the umask; make the mode exactly 0700 on the folder
        // we just created (opened without following links).
        const int fd = ::open(fixed.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            ::fchmod(fd, 0700);
            ::close(fd);
        }
    }
    if (isOurPrivateDir(fixed))
        return QFile::decodeName(fixed);

    // Someone else's folder, a planted link or a wrong mode: never use it;
    // take a fresh unique folder instead.
    QByteArray pattern = QFile::encodeName(base + QStringLiteral("/qd-%1-XXXXXX").arg(::geteuid()));
    if (::mkdtemp(pattern.data()) && isOurPrivateDir(pattern))
        return QFile::decodeName(pattern);
    throw FilesError(QStringLiteral("Nepodařilo se vytvořit soukromou dočasnou složku v %1: %2")
                         .arg(base, QString::fromLocal8Bit(std::strerror(errno)))
                         .toStdString());
}

QString homeDir()
{
    if (const char* home = std::getenv("HOME"); home && home[0])
        return QFile::decodeName(home);
    return QDir::homePath();
}

QString findInPath(const QString& name)
{
    const char* path = std::getenv("PATH");
    if (!path)
        return {};
    // Empty entries are skipped, relative entries are made absolute against the current folder,
    // and the first executable match wins.
    for (const QString& dir : QString::fromLocal8Bit(path).split(':', Qt::SkipEmptyParts)) {
        const QString candidate = QDir(dir).absolutePath() + '/' + name;
        if (::access(QFile::encodeName(candidate).constData(), X_OK) == 0)
            return candidate;
    }
    return {};
}

} // namespace

QString privateTempDir()
{
    const QString base = tempBase();
    std::lock_guard lock(g_mutex);
    auto it = g_privateByBase.find(base);
    // The cached folder is reused only while it still passes the ownership and mode check;
    // otherwise a new one is made and replaces it in the map.
    if (it != g_privateByBase.end() && isOurPrivateDir(QFile::encodeName(it->second)))
        return it->second;
    QString dir = makePrivateDir(base);
    g_privateByBase[base] = dir;
    return dir;
}

QString desktopDir()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (dir.isEmpty())
        dir = homeDir() + QStringLiteral("/Desktop");
    return dir;
}

void setProgramPath(const QString& argv0)
{
    QString path;
    // For example, "./bin/../Ravnel" started in /opt/q gives /opt/q/Ravnel.
    if (argv0.contains('/')) {
        // Lexical only: cleanPath folds "." and ".." but follows no link.
        path = QDir::cleanPath(QDir::isAbsolutePath(argv0) ? argv0 : QDir::currentPath() + '/' + argv0);
    } else if (!argv0.isEmpty()) {
        path = findInPath(argv0);
    }
    std::lock_guard lock(g_mutex);
    // A bare name not found in PATH stores an empty path, which makes programPath fall back to
    // /proc/self/exe.
    g_programPath = path;
}

QString programPath()
{
    {
        std::lock_guard lock(g_mutex);
        if (!g_programPath.isEmpty())
            return g_programPath;
    }
    char buffer[PATH_MAX];
    // readlink does not add a terminating zero, so n is used as the length.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? QFile::decodeName(QByteArray(buffer, int(n))) : QString();
}

QString programDir()
{
    const QString path = programPath();
    const int slash = path.lastIndexOf('/');
    if (slash < 0)
        return QDir::currentPath();
    // For example, "/Ravnel" gives "/" and "/opt/q/Ravnel" gives "/opt/q".
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

QString computerName()
{
    char buffer[256] = {};
    // The buffer starts zeroed and one byte is held back, so a truncated name still ends in a
    // zero.
    if (::gethostname(buffer, sizeof buffer - 1) != 0)
        return {};
    QString name = QString::fromLocal8Bit(buffer);
    const int dot = name.indexOf('.');
    // Because the test is dot > 0, a name that begins with a dot is returned whole.
    return dot > 0 ? name.left(dot) : name;
}

QString userName()
{
    passwd pw{};
    passwd* found = nullptr;
    char buffer[4096];
    // If the password database lookup fails, the USER variable is used; otherwise the result is
    // empty.
    if (getpwuid_r(::geteuid(), &pw, buffer, sizeof buffer, &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    if (const char* user = std::getenv("USER"))
        return QString::fromLocal8Bit(user);
    return {};
}

QString resolveFileIgnoringCase(const QString& pPath)
{
    if (pPath.isEmpty())
        return pPath;
    const QFileInfo info(pPath);
    // A dangling link counts as present and is returned unchanged.
    if (info.exists() || info.isSymLink())
        return pPath;
    const QDir dir = info.dir();
    const QString name = info.fileName();
    if (name.isEmpty() || !dir.exists())
        return pPath;
    QString found;
    // Hidden and System make dot files and special entries candidates as well.
    const QStringList entries = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        if (entry.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        if (!found.isEmpty())
            return pPath; // ambiguous: "Zhevor.gdb" and "ZHEVOR.GDB" side by side
        found = entry;
    }
    if (found.isEmpty())
        return pPath;
    // The folder part is kept exactly as given and only the name is replaced. For example,
    // "data/zhevor.GDB" with the entry "Zhevor.gdb" gives "data/Zhevor.gdb".
    const QString folder = pPath.left(pPath.size() - name.size());
    return folder + found;
}

namespace {

// With FTW_DEPTH, a folder is visited after its contents. Failures are ignored and 0 keeps the
// walk going, which makes the removal best effort.
int removeEntry(const char* path, const struct stat*, int type, struct FTW*)
{
    if (type == FTW_DP)
        ::rmdir(path);
    else
        ::unlink(path);
    return 0;
}

} // namespace

// FTW_PHYS removes a link itself and never what it leads to. The value 16 caps how many
// descriptors nftw holds open.
void removeTree(const QString& pRoot)
{
    if (pRoot.isEmpty())
        return;
    ::nftw(QFile::encodeName(pRoot).constData(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

} // namespace qd::platform
