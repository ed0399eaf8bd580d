/*
 * Makes files that never replace what is already at their name, and builds the tokens that keep
 * one run's names apart from another's. createNewFile uses exclusive creation and then sets the
 * mode past the umask. renameNoReplace moves a file onto a free name, falling back to a hard link
 * where the file system lacks the no-replace flag, and then syncs the folder. syncFileAndFolder
 * flushes a file and then its folder. uniqueRunToken joins the process id, its start from /proc,
 * random bits and a hashed machine mark; parseRunToken and runTokenAlive read such a token back to
 * judge whether its maker still runs.
 */
#include "platform/files/newfile.h"

#include "platform/files/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qd::platform {

namespace {

// Test overrides: a null hook or an empty token means normal behaviour, and each is set only
// through the ForTests setters at the end.
NewFileHook g_newFileHook = nullptr;
SyncHook g_syncHook = nullptr;
QString g_token;

// Text of an errno value in the local 8-bit encoding, used in the messages below.
QString systemText(int pError) { return QString::fromLocal8Bit(std::strerror(pError)); }

// Every thrown failure in this file leaves through here, so callers only ever see FilesError.
[[noreturn]] void fail(const QString& pText) { throw FilesError(pText.toStdString()); }

// fsync of an open folder; 0 or errno.
int syncFolder(const QString& pFolder)
{
    // Read-only is enough for fsync; O_DIRECTORY makes a path that is not a folder fail with an
    // errno.
    const int fd = ::open(QFile::encodeName(pFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    // errno is read before close, which could overwrite it.
    const int result = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}

// The start of process pPid in clock ticks after boot (the 22nd field of
// /proc/<pid>/stat); nullopt with pGone when there is no such process, and
// without it when the process is there but its start cannot be read.
std::optional<quint64> processStart(qint64 pPid, bool& pGone)
{
    // Reset first so that every nullopt path below leaves pGone defined.
    pGone = false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pPid));
    if (!stat.open(QIODevice::ReadOnly)) {
        // An unreadable stat while /proc/<pid> still exists means the process is there but its
        // start is hidden; only a missing folder counts as gone.
        pGone = !QFileInfo::exists(QStringLiteral("/proc/%1").arg(pPid));
        return std::nullopt;
    }
    const QByteArray text = stat.readAll();
    // The name in parentheses may hold spaces and parentheses itself: the
    // fields are counted from its last ')', which is followed by field 3.
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    // close + 2 skips the ')' and the space after it, so fields[0] is field 3.
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    // Field 22 sits 19 places after field 3, so the start is fields[19].
    constexpr int kStartField = 22 - 3;
    if (fields.size() <= kStartField)
        return std::nullopt;
    bool ok = false;
    const quint64 start = fields.at(kStartField).toULongLong(&ok);
    // A field that is not a number gives nullopt, like a missing one.
    return ok ? std::optional<quint64>(start) : std::nullopt;
}

} // namespace

// Each call draws new random bits, so two calls in one run differ in the random part.
QString uniqueRunToken()
{
    // A test's token replaces the whole format, random part included.
    if (!g_token.isEmpty())
        return g_token;
    // Read once per process; static local initialisation is also thread-safe on first use.
    static const std::optional<quint64> ownStart = [] {
        bool gone = false;
        return processStart(::getpid(), gone);
    }();
    // 32 bits as exactly 8 zero-padded lowercase hex digits, the shape parseRunToken requires for
    // the random part.
    const QString random
        = QStringLiteral("%1").arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
    // Without its start the token only says the process id: its files then
    // stay while any process has that id.
    if (!ownStart)
        return QStringLiteral("%1-%2").arg(::getpid()).arg(random);
    // Without a mark the three-part form is written; parseRunToken then gives no computer, and
    // runTokenOfThisComputer says no for it.
    const QString computer = runTokenComputer();
    if (computer.isEmpty())
        return QStringLiteral("%1-%2-%3").arg(::getpid()).arg(*ownStart).arg(random);
    // Example: pid 12345, start 9876543 and random 9f3a0c1d give "12345-9876543-9f3a0c1d-"
    // followed by the 12-digit mark.
    return QStringLiteral("%1-%2-%3-%4").arg(::getpid()).arg(*ownStart).arg(random, computer);
}

QString runTokenComputer()
{
    // Computed once; the two sources are tried in order and the first non-empty one is used.
    static const QString mark = [] {
        // The machine identity must not be shown as it is (machine-id(5)):
        // a hash keyed by this program's own text stands for it.
        for (const char* source : { "/etc/machine-id", "/proc/sys/kernel/random/boot_id" }) {
            QFile file(QString::fromLatin1(source));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            // At most 256 bytes are read; trimming drops the trailing newline, so the same
            // identity always hashes the same.
            const QByteArray identity = file.read(256).trimmed();
            if (identity.isEmpty())
                continue;
            // HMAC-SHA256 under a fixed key, cut to 12 hex digits, the length parseRunToken
            // requires for the computer part.
            return QString::fromLatin1(QMessageAuthenticationCode::hash(
                identity, QByteArrayLiteral("ravnel run token computer"), QCryptographicHash::Sha256)
                                           .toHex()
                                           .left(12));
        }
        return QString();
    }();
    return mark;
}

bool runTokenOfThisComputer(const RunToken& pToken)
{
    // An empty mark on either side never matches, so a machine with no identity treats no token as
    // its own.
    return !pToken.computer.isEmpty() && pToken.computer == runTokenComputer();
}

std::optional<RunToken> parseRunToken(QStringView pText)
{
    // 19 digits always fit the quint64 start; a 19-digit pid above qint64's range fails toLongLong
    // below, and the token is refused.
    const auto digits = [](QStringView pPart) {
        return !pPart.isEmpty() && pPart.size() <= 19
            && std::all_of(pPart.begin(), pPart.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    };
    const auto random = [](QStringView pPart) {
        return pPart.size() == 8 && std::all_of(pPart.begin(), pPart.end(), [](QChar c) {
            return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
        });
    };
    const auto computer = [](QStringView pPart) {
        return pPart.size() == 12 && std::all_of(pPart.begin(), pPart.end(), [](QChar c) {
            return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
        });
    };
    // Forms by part count: 4 is pid-start-random-computer, 3 is pid-start-random, 2 is pid-random;
    // any other count, or a part of the wrong shape, gives nullopt.
    const QList<QStringView> parts = pText.split(u'-');
    RunToken token;
    if (parts.size() == 4 && digits(parts[0]) && digits(parts[1]) && random(parts[2]) && computer(parts[3])) {
        token.start = parts[1].toULongLong();
        token.hasStart = true;
        token.computer = parts[3].toString();
    } else if (parts.size() == 3 && digits(parts[0]) && digits(parts[1]) && random(parts[2])) {
        token.start = parts[1].toULongLong();
        token.hasStart = true;
    } else if (!(parts.size() == 2 && digits(parts[0]) && random(parts[1]))) {
        return std::nullopt;
    }
    bool ok = false;
    token.pid = parts[0].toLongLong(&ok);
    // A pid of 0 is refused, as is a pid too large for qint64.
    if (!ok || token.pid <= 0)
        return std::nullopt;
    return token;
}

std::optional<quint64> processStartTicks(qint64 pPid)
{
    bool gone = false;
    // The gone flag is dropped here: a missing process and an unreadable start both give nullopt.
    return processStart(pPid, gone);
}

bool runTokenAlive(const RunToken& pToken)
{
    bool gone = false;
    const std::optional<quint64> start = processStart(pToken.pid, gone);
    // Only a missing /proc entry proves that the process has ended.
    if (gone)
        return false;
    // Without a start on either side a reused pid cannot be told apart, so the process is taken as
    // alive and its files are kept.
    if (!start || !pToken.hasStart)
        return true;
    // Example: a token start of 9876543 and a current start of 11000000 mean the pid now belongs
    // to another process, so the result is false.
    return *start == pToken.start;
}

int createNewFile(const QString& pPath, unsigned pMode)
{
    const QByteArray name = QFile::encodeName(pPath);
    // O_EXCL with O_CREAT refuses every existing name and never follows a
    // link; O_NOFOLLOW says so once more.
    const int fd
        = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, pMode & 07777);
    if (fd < 0) {
        const int error = errno;
        if (error == EEXIST)
            fail(QStringLiteral("Soubor %1 již existuje, nebude přepsán.")
                     .arg(QDir::toNativeSeparators(pPath)));
        fail(QStringLiteral("Soubor %1 nelze vytvořit: %2")
                 .arg(QDir::toNativeSeparators(pPath), systemText(error)));
    }
    if (::fchmod(fd, pMode & 07777) != 0) { // past the umask, which could only narrow it
        const int error = errno;
        ::close(fd);
        ::unlink(name.constData());
        fail(QStringLiteral("Souboru %1 nelze nastavit práva: %2")
                 .arg(QDir::toNativeSeparators(pPath), systemText(error)));
    }
    // The hook runs after the mode is set while the descriptor is still open; whatever it puts at
    // the path is what later steps meet.
    if (g_newFileHook)
        g_newFileHook(pPath);
    return fd;
}

// If createNewFile throws, no descriptor exists and nothing is closed.
void createNewEmptyFile(const QString& pPath, unsigned pMode) { ::close(createNewFile(pPath, pMode)); }

void syncFileAndFolder(const QString& pPath)
{
    // A hook's non-zero errno skips the real fsync and is reported as the failure.
    int error = g_syncHook ? g_syncHook(pPath) : 0;
    if (error == 0) {
        const int fd = ::open(QFile::encodeName(pPath).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            error = errno;
        } else {
            if (::fsync(fd) != 0)
                error = errno;
            ::close(fd);
        }
    }
    // The folder holding the name is synced after the file, so that a new name in it also reaches
    // the disk.
    if (error == 0)
        error = syncFolder(QFileInfo(pPath).absolutePath());
    if (error != 0)
        fail(QStringLiteral("Soubor %1 se nepodařilo uložit na disk: %2")
                 .arg(QDir::toNativeSeparators(pPath), systemText(error)));
}

int tryRenameNoReplace(const QString& pFrom, const QString& pTo)
{
    const QByteArray from = QFile::encodeName(pFrom);
    const QByteArray to = QFile::encodeName(pTo);
    // RENAME_NOREPLACE makes the kernel refuse an existing pTo with EEXIST, in one atomic step.
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    const int error = errno;
    // EINVAL and ENOSYS mean the flag or the call is not supported; any other errno, such as
    // EEXIST or EXDEV, is returned as it is.
    if (error != EINVAL && error != ENOSYS)
        return error;
    // A file system without the flag: a hard link refuses an existing name
    // just the same.
    if (::link(from.constData(), to.constData()) != 0)
        return errno;
    ::unlink(from.constData());
    return 0;
}

void renameNoReplace(const QString& pFrom, const QString& pTo)
{
    const int error = tryRenameNoReplace(pFrom, pTo);
    // EEXIST gets the same message that createNewFile gives for a taken name.
    if (error == EEXIST)
        fail(QStringLiteral("Soubor %1 již existuje, nebude přepsán.").arg(QDir::toNativeSeparators(pTo)));
    if (error != 0)
        fail(QStringLiteral("Soubor %1 nelze přejmenovat na %2: %3")
                 .arg(QDir::toNativeSeparators(pFrom), QDir::toNativeSeparators(pTo), systemText(error)));
    // The rename reaches the disk through an fsync of pTo's folder.
    if (const int synced = syncFolder(QFileInfo(pTo).absolutePath()); synced != 0)
        fail(QStringLiteral("Soubor %1 se nepodařilo uložit na disk: %2")
                 .arg(QDir::toNativeSeparators(pTo), systemText(synced)));
}

// An empty pToken brings back generated tokens, because uniqueRunToken checks isEmpty.
void setRunTokenForTests(const QString& pToken) { g_token = pToken; }

void setNewFileHookForTests(NewFileHook pHook) { g_newFileHook = pHook; }

void setSyncHookForTests(SyncHook pHook) { g_syncHook = pHook; }

} // namespace qd::platform
