#include "database/QDRunLock.h"

#include "database/QDDbName.h"
#include "database/QDRebuildRecord.h"

#include "all/QDfunc/QDfunc.h"
#include "all/qderror/qderror.h"
#include "platform/files/files.h"
#include "platform/firebird/fbquery.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <ibase.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemText(int pError) { return QString::fromLocal8Bit(std::strerror(pError)); }

QString failedText(const QString& pDbName, const QString& pWhy)
{
    return QStringLiteral(
        "Zámek aktualizace databáze %1 nelze použít: %2\r\n\r\nAktualizace nebyla spuštěna.")
        .arg(pDbName, pWhy);
}

// One line of text fit for a message.
QString oneLine(const QByteArray& pBytes)
{
    QString text = QString::fromUtf8(pBytes).trimmed();
    const qsizetype end = text.indexOf(u'\n');
    if (end >= 0)
        text = text.left(end).trimmed();
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control)
            c = u' ';
    return text.left(300);
}

QString notePrefix(dev_t pDev, ino_t pIno)
{
    return QStringLiteral("ravnel-%1-%2-")
        .arg(static_cast<qulonglong>(pDev))
        .arg(static_cast<qulonglong>(pIno));
}

// The start time of process pPid (clock ticks since boot), which together
// with the number names one process for good; 0 when there is none.
qulonglong processStart(qint64 pPid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pPid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const qsizetype end = text.lastIndexOf(')');
    if (end < 0)
        return 0;
    // After the name: state (field 3) and on; the start time is field 22.
    const QList<QByteArray> fields = text.mid(end + 2).split(' ');
    return fields.size() > 19 ? fields[19].toULongLong() : 0;
}

// The effective user of process pPid; false when it cannot be read.
bool processUser(qint64 pPid, uid_t& pUid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pPid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (!line.startsWith("Uid:"))
            continue;
        const QList<QByteArray> ids = line.mid(4).simplified().split(' ');
        bool ok = false;
        pUid = ids.value(1).toUInt(&ok);
        return ok;
    }
    return false;
}

// The user a holder's text names ("..., uživatel U, ..."); empty when none.
QString namedUser(const QString& pText)
{
    static const QRegularExpression user(QStringLiteral("(?:^|, )uživatel ([^,]+?)(?:,|$)"));
    const QRegularExpressionMatch match = user.match(pText);
    return match.hasMatch() ? match.captured(1).trimmed() : QString();
}

// The newest note of the file pDev/pIno that can be believed: its holder's
// text; empty when there is none. The folder is everyone's, so a note is
// believed only when its file belongs to the user its name gives and its
// text names that same user (another user's planted note never names a
// false holder). A note whose process still lives (as that user) comes
// before any other: a killed holder's note stays behind.
QString readNote(dev_t pDev, ino_t pIno)
{
    const QByteArray dir = QFile::encodeName(p_RunLockNoteDir());
    const QByteArray prefix = notePrefix(pDev, pIno).toUtf8();
    DIR* d = ::opendir(dir.constData());
    if (!d)
        return {};
    QString newest;
    qint64 newestTime = -1;
    bool newestLives = false;
    while (const dirent* entry = ::readdir(d)) {
        const QByteArray name(entry->d_name);
        if (!name.startsWith(prefix) || !name.endsWith(".info"))
            continue;
        bool uidRead = false;
        const uid_t noteUid = name.mid(prefix.size(), name.size() - prefix.size() - 5).toUInt(&uidRead);
        if (!uidRead)
            continue;
        const QByteArray path = dir + '/' + name;
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat st { };
        char buffer[1024];
        ssize_t size = -1;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == noteUid)
            size = ::read(fd, buffer, sizeof buffer);
        ::close(fd);
        if (size <= 0)
            continue;
        const QByteArray bytes(buffer, size);
        const QString text = oneLine(bytes);
        if (text.isEmpty() || namedUser(text) != p_RunLockUserName(noteUid))
            continue;
        // The second line: the writer's process number and start time.
        const QList<QByteArray> lines = bytes.split('\n');
        const QList<QByteArray> process = lines.size() > 1 ? lines[1].trimmed().split(' ') : QList<QByteArray>();
        uid_t processUid = 0;
        const bool lives = process.size() == 2 && process[1].toULongLong() != 0
            && processStart(process[0].toLongLong()) == process[1].toULongLong()
            && processUser(process[0].toLongLong(), processUid) && processUid == noteUid;
        const qint64 time = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        if ((lives && !newestLives) || (lives == newestLives && time > newestTime)) {
            newestTime = time;
            newest = text;
            newestLives = lives;
        }
    }
    ::closedir(d);
    return newest;
}

// Writes this process's note: a new file of its own user, never through
// whatever lies at its name (another user's file, a link).
QString writeNote(dev_t pDev, ino_t pIno, const QString& pText)
{
    const QString path = p_RunLockNoteDir() + u'/' + notePrefix(pDev, pIno) + QString::number(::geteuid())
        + QStringLiteral(".info");
    const QByteArray name = QFile::encodeName(path);
    struct stat st { };
    if (::lstat(name.constData(), &st) == 0 && st.st_uid == ::geteuid())
        ::unlink(name.constData());
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        qWarning("Údaje o běhu aktualizace nelze zapsat do %s: %s", name.constData(), std::strerror(errno));
        return {};
    }
    ::fchmod(fd, 0644);
    const QByteArray text = (pText + u'\n').toUtf8() + QByteArray::number(::getpid()) + ' '
        + QByteArray::number(processStart(::getpid())) + '\n';
    const bool written = ::write(fd, text.constData(), text.size()) == text.size();
    ::close(fd);
    if (!written)
        qWarning("Údaje o běhu aktualizace nelze zapsat do %s", name.constData());
    return path;
}

// The holder's text of a busy file lock; the holder writes it just after it
// has locked, so a moment is given to it.
QString holderOfFile(dev_t pDev, ino_t pIno)
{
    QString holder = readNote(pDev, pIno);
    for (int wait = 0; holder.isEmpty() && wait < 20; ++wait) {
        QThread::msleep(10);
        holder = readNote(pDev, pIno);
    }
    return holder;
}

struct flock lockRange(short pType)
{
    struct flock fl { };
    fl.l_type = pType;
    fl.l_whence = SEEK_SET;
    fl.l_start = kRunLockOffset;
    fl.l_len = 1;
    fl.l_pid = 0;
    return fl;
}

// The registers below are shared by every lock of the process, whichever
// thread takes it.
std::recursive_mutex& registerMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

std::set<qint64>& ownAttachments()
{
    static std::set<qint64> ids;
    return ids;
}

std::set<TDbFileLock*>& fileLocks()
{
    static std::set<TDbFileLock*> locks;
    return locks;
}

std::set<TServedRunLock*>& servedLocks()
{
    static std::set<TServedRunLock*> locks;
    return locks;
}

} // namespace

QString p_RunLockHolderText()
{
    QString program = QStringLiteral("ravnel");
    if (QCoreApplication::instance())
        program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    // The name a note must give to be believed.
    const QString user = p_RunLockUserName(::geteuid());
    return QStringLiteral("program %1, proces %2, uživatel %3, počítač %4, od %5")
        .arg(program, QString::number(::getpid()), user, qd::platform::computerName(),
            QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")));
}

QString p_RunLockUserName(uid_t pUid)
{
    passwd pw {};
    passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(pUid, &pw, buffer, sizeof buffer, &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(pUid);
}

QString p_RunLockNoteDir()
{
    const QString fromEnv = qEnvironmentVariable("QD_LOCK_DIR");
    if (!fromEnv.isEmpty())
        return QDir::cleanPath(fromEnv);
    struct stat st { };
    if (::stat("/run/lock", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/run/lock", W_OK | X_OK) == 0)
        return QStringLiteral("/run/lock");
    return QStringLiteral("/tmp");
}

bool p_RunLockServed(const QString& pDbName)
{
    QString server, port, path;
    return !p_SplitServerPath(pDbName.trimmed(), server, port, path);
}

bool p_RunLockHostIsLocal(const QString& pHost)
{
    QString host = pHost.trimmed().toLower();
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    if (host.isEmpty())
        return false;
    if (host == QLatin1String("localhost") || host.endsWith(QLatin1String(".localhost")))
        return true;
    const QString own = qd::platform::computerName().toLower();
    char full[256] = {};
    ::gethostname(full, sizeof full - 1);
    if (host == own || host == QString::fromLocal8Bit(full).toLower())
        return true;
    // An address, or a name the resolver knows: a loopback address or one of
    // this computer's own interfaces.
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &found) != 0 || !found)
        return false;
    ifaddrs* interfaces = nullptr;
    if (::getifaddrs(&interfaces) != 0)
        interfaces = nullptr;
    bool local = false;
    for (const addrinfo* a = found; a && !local; a = a->ai_next) {
        if (a->ai_family == AF_INET) {
            const in_addr address = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
            local = (ntohl(address.s_addr) >> 24) == 127;
            for (const ifaddrs* i = interfaces; i && !local; i = i->ifa_next)
                local = i->ifa_addr && i->ifa_addr->sa_family == AF_INET
                    && reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == address.s_addr;
        } else if (a->ai_family == AF_INET6) {
            const in6_addr& address = reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr;
            local = IN6_IS_ADDR_LOOPBACK(&address)
                || (IN6_IS_ADDR_V4MAPPED(&address) && address.s6_addr[12] == 127);
            for (const ifaddrs* i = interfaces; i && !local; i = i->ifa_next)
                local = i->ifa_addr && i->ifa_addr->sa_family == AF_INET6
                    && std::memcmp(&reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr, &address,
                           sizeof address)
                        == 0;
        }
    }
    if (interfaces)
        ::freeifaddrs(interfaces);
    ::freeaddrinfo(found);
    return local;
}

bool p_RunLockServedHere(const QString& pDbName, QString* pPath)
{
    const QString name = pDbName.trimmed();
    QString server, port, path;
    if (name.startsWith(u'[')) {
        // An IPv6 address in brackets, a port after it or not.
        const qsizetype close = name.indexOf(u']');
        const qsizetype colon = close < 0 ? -1 : name.indexOf(u':', close);
        if (colon < 0)
            return false;
        server = name.mid(1, close - 1);
        path = name.mid(colon + 1).trimmed();
    } else if (p_SplitServerPath(name, server, port, path)) {
        return false;
    }
    if (pPath)
        *pPath = path;
    return p_RunLockHostIsLocal(server);
}

QString p_RunLockAttachName(const QString& pDbName)
{
    const QString name = pDbName.trimmed();
    QString server, port, path;
    if (name.isEmpty() || !p_SplitServerPath(name, server, port, path))
        return name;
    // A drive's path of the Windows installations (C: and on), kept as
    // stored: no file of this computer has it, and its message names it so.
    if (path.size() > 2 && path[1] == u':' && (path[2] == u'\\' || path[2] == u'/'))
        return name;
    const QString absolute = qd::platform::resolveFileIgnoringCase(QDir::current().absoluteFilePath(path));
    // "." and ".." as the system reads them (physically, past links to
    // folders); a link as the file itself is kept as the name given.
    const QFileInfo info(absolute);
    const QString folder = QFileInfo(info.path()).canonicalFilePath();
    if (folder.isEmpty() || info.fileName().isEmpty() || info.fileName() == QLatin1String("..")
        || info.fileName() == QLatin1String("."))
        return QDir::cleanPath(absolute);
    return folder == u'/' ? u'/' + info.fileName() : folder + u'/' + info.fileName();
}

QString p_RunLockLocalFile(const QString& pDbName)
{
    if (pDbName.trimmed().isEmpty() || p_RunLockServed(pDbName))
        return {};
    return QFileInfo(p_RunLockAttachName(pDbName)).canonicalFilePath();
}

QString p_RunLockBusyText(const QString& pHolder, const QString& pDbName)
{
    const QString holder = pHolder.isEmpty()
        ? QStringLiteral("jiný proces (věrohodné údaje o něm nejsou k dispozici)")
        : pHolder;
    return QStringLiteral("Aktualizace této databáze již probíhá: %1.\r\n\r\nDatabáze: %2\r\n\r\n"
                          "Aktualizaci lze spustit znovu, až ta probíhající skončí.")
        .arg(holder, pDbName);
}

TDbFileLock::TDbFileLock()
{
    const std::lock_guard<std::recursive_mutex> guard(registerMutex());
    fileLocks().insert(this);
}

TDbFileLock::~TDbFileLock()
{
    release();
    const std::lock_guard<std::recursive_mutex> guard(registerMutex());
    fileLocks().erase(this);
}

bool TDbFileLock::moveTo(const QString& pNewFile)
{
    if (fvFd < 0)
        return false;
    const int fd
        = ::open(QFile::encodeName(pNewFile).constData(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat st { };
    struct flock fl = lockRange(F_WRLCK);
    if (::fstat(fd, &st) != 0 || ::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
        ::close(fd);
        return false;
    }
    QString text;
    if (!fvNote.isEmpty()) {
        QFile note(fvNote);
        if (note.open(QIODevice::ReadOnly))
            text = oneLine(note.read(1024));
        ::unlink(QFile::encodeName(fvNote).constData());
    }
    ::close(fvFd);
    fvFd = fd;
    fvDev = st.st_dev;
    fvIno = st.st_ino;
    fvNote = writeNote(st.st_dev, st.st_ino, text.isEmpty() ? p_RunLockHolderText() : text);
    return true;
}

TRunLockResult TDbFileLock::take(const QString& pPath, const QString& pDbName, const QString& pHolderText,
    QString& pReason, bool pReadingWillDo)
{
    pReason.clear();
    const QByteArray path = QFile::encodeName(pPath);
    // Links followed: the file is what counts, whichever name leads there.
    int fd = ::open(path.constData(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    short type = F_WRLCK;
    if (fd < 0 && pReadingWillDo && (errno == EACCES || errno == EROFS)) {
        fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        type = F_RDLCK;
    }
    if (fd < 0) {
        const int error = errno;
        // No database file there (a folder in its place too): nothing to
        // guard, and the attachment says why.
        if (error == ENOENT || error == ENOTDIR || error == EISDIR)
            return TRunLockResult::NoFile;
        pReason = failedText(pDbName,
            error == EACCES || error == EROFS
                ? QStringLiteral("do souboru databáze nemáte právo zápisu (%1)").arg(systemText(error))
                : systemText(error));
        return TRunLockResult::Failed;
    }
    struct stat st { };
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        pReason = failedText(pDbName, systemText(error));
        return TRunLockResult::Failed;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return TRunLockResult::NoFile;
    }
    if (held() && st.st_dev == fvDev && st.st_ino == fvIno) {
        ::close(fd);
        return TRunLockResult::Taken;
    }
    struct flock fl = lockRange(type);
    if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EAGAIN || error == EACCES) {
            pReason = p_RunLockBusyText(holderOfFile(st.st_dev, st.st_ino), pDbName);
            return TRunLockResult::Busy;
        }
        pReason = failedText(pDbName, systemText(error));
        return TRunLockResult::Failed;
    }
    release();
    fvFd = fd;
    fvFile = pPath;
    fvDev = st.st_dev;
    fvIno = st.st_ino;
    fvNote = writeNote(st.st_dev, st.st_ino, pHolderText.isEmpty() ? p_RunLockHolderText() : pHolderText);
    return TRunLockResult::Taken;
}

void TDbFileLock::release()
{
    if (fvFd < 0)
        return;
    // The note first: whoever takes the lock next writes its own.
    if (!fvNote.isEmpty())
        ::unlink(QFile::encodeName(fvNote).constData());
    ::close(fvFd);
    fvFd = -1;
    fvFile.clear();
    fvNote.clear();
    fvDev = 0;
    fvIno = 0;
}

TRunLockResult p_TestDbFileLock(
    const QString& pPath, const QString& pDbName, QString& pReason, QString* pHolder)
{
    pReason.clear();
    // Reading is enough to ask.
    const int fd = ::open(QFile::encodeName(pPath).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR || error == EISDIR)
            return TRunLockResult::NoFile;
        pReason = failedText(pDbName, systemText(error));
        return TRunLockResult::Failed;
    }
    struct stat st { };
    struct flock fl = lockRange(F_WRLCK);
    const bool asked = ::fstat(fd, &st) == 0 && ::fcntl(fd, F_OFD_GETLK, &fl) == 0;
    const int error = errno;
    ::close(fd);
    if (!asked) {
        pReason = failedText(pDbName, systemText(error));
        return TRunLockResult::Failed;
    }
    if (fl.l_type == F_UNLCK)
        return TRunLockResult::Taken;
    const QString holder = holderOfFile(st.st_dev, st.st_ino);
    if (pHolder)
        *pHolder = holder;
    pReason = p_RunLockBusyText(holder, pDbName);
    return TRunLockResult::Busy;
}

// ---- Served databases.

namespace {

// A database in full shutdown lets nobody in: that is how a run holds it
// while it restores over it.
bool shutDownError(const std::exception& pError)
{
    static constexpr intptr_t kShutDown[] = { isc_shutdown, isc_shutinprog };
    const auto* error = dynamic_cast<const qd::fb::FbError*>(&pError);
    return error && error->hasAnyCode(kShutDown);
}

QString shutDownHolder()
{
    return QStringLiteral(
        "databáze je uzavřena pro všechna připojení, obnovuje ji ze zálohy jiný běh aktualizace");
}

// The session context variable a served run's attachment sets once it has
// won the lock; RAVNEL_RUN alone is a claim still being decided.
constexpr const char* kRunLockHeldVariable = "RAVNEL_RUN_HELD";
// How long a claim waits for a later one still being decided.
constexpr int kClaimWaitMs = 10000;

// The holder text of the first other attachment that carries a run's mark:
// one below pBelow when given (of two runs taking the lock at once, the lower
// attachment wins), else any but this one. pFound says whether there is one.
QString markedRunHolder(qd::fb::Database& pDb, qd::fb::Transaction& pTr, const qint64* pBelow, bool& pFound)
{
    pFound = false;
    qd::fb::Query q(&pDb, &pTr);
    q.SQL << QStringLiteral("SELECT FIRST 1 V.MON$VARIABLE_VALUE FROM MON$CONTEXT_VARIABLES V")
          << QStringLiteral("JOIN MON$ATTACHMENTS A ON A.MON$ATTACHMENT_ID = V.MON$ATTACHMENT_ID")
          << (pBelow ? QStringLiteral("WHERE V.MON$VARIABLE_NAME = :NAME AND A.MON$ATTACHMENT_ID < :OWN")
                     : QStringLiteral("WHERE V.MON$VARIABLE_NAME = :NAME AND A.MON$ATTACHMENT_ID <> "
                                      "CURRENT_CONNECTION"))
          << QStringLiteral("ORDER BY A.MON$ATTACHMENT_ID");
    q.ParamByName(QStringLiteral("NAME")).SetAsString(QString::fromLatin1(kRunLockVariable));
    if (pBelow)
        q.ParamByName(QStringLiteral("OWN")).SetAsInt64(*pBelow);
    q.ExecQuery();
    QString holder;
    if (!q.Eof()) {
        pFound = true;
        holder = oneLine(q.Fields(0).AsString().toUtf8());
    }
    q.Close();
    return holder;
}

// Another attachment's run mark.
struct TRunMark {
    qint64 id = 0;
    bool held = false;
    QString holder;
};

// The run marks of the other attachments, in one look (a fresh monitoring
// snapshot), ordered by attachment.
std::vector<TRunMark> otherRunMarks(qd::fb::Database& pDb)
{
    std::vector<TRunMark> marks;
    qd::fb::Transaction tr(&pDb);
    tr.ReadOnly = true;
    tr.StartTransaction();
    {
        qd::fb::Query q(&pDb, &tr);
        q.SQL << QStringLiteral("SELECT V.MON$ATTACHMENT_ID, V.MON$VARIABLE_NAME, V.MON$VARIABLE_VALUE")
              << QStringLiteral("FROM MON$CONTEXT_VARIABLES V")
              << QStringLiteral("JOIN MON$ATTACHMENTS A ON A.MON$ATTACHMENT_ID = V.MON$ATTACHMENT_ID")
              << QStringLiteral("WHERE V.MON$VARIABLE_NAME IN (:NAME, :HELD)")
              << QStringLiteral("AND V.MON$ATTACHMENT_ID <> CURRENT_CONNECTION")
              << QStringLiteral("ORDER BY V.MON$ATTACHMENT_ID");
        q.ParamByName(QStringLiteral("NAME")).SetAsString(QString::fromLatin1(kRunLockVariable));
        q.ParamByName(QStringLiteral("HELD")).SetAsString(QString::fromLatin1(kRunLockHeldVariable));
        for (q.ExecQuery(); !q.Eof(); q.Next()) {
            const qint64 id = q.Fields(0).AsInt64();
            if (marks.empty() || marks.back().id != id)
                marks.push_back({ id, false, {} });
            if (q.Fields(1).AsString().trimmed() == QLatin1String(kRunLockHeldVariable))
                marks.back().held = true;
            else
                marks.back().holder = oneLine(q.Fields(2).AsString().toUtf8());
        }
        q.Close();
    }
    tr.Commit();
    return marks;
}

void setSessionVariable(qd::fb::Database& pDb, const char* pName, const QString& pValue)
{
    qd::fb::Transaction tr(&pDb);
    tr.StartTransaction();
    qd::fb::Query set(&pDb, &tr);
    set.SQL << QStringLiteral("SELECT RDB$SET_CONTEXT('USER_SESSION', :NAME, :VALUE) FROM RDB$DATABASE");
    set.ParamByName(QStringLiteral("NAME")).SetAsString(QString::fromLatin1(pName));
    set.ParamByName(QStringLiteral("VALUE")).SetAsString(pValue.left(255));
    set.ExecQuery();
    set.Close();
    tr.Commit();
}

qint64 ownAttachmentId(qd::fb::Database& pDb)
{
    qd::fb::Transaction tr(&pDb);
    tr.ReadOnly = true;
    tr.StartTransaction();
    qd::fb::Query own(&pDb, &tr);
    own.SQL << QStringLiteral("SELECT CURRENT_CONNECTION FROM RDB$DATABASE");
    own.ExecQuery();
    const qint64 id = own.Fields(0).AsInt64();
    own.Close();
    tr.Commit();
    return id;
}

// The shutdown mode of the attached database (MON$SHUTDOWN_MODE).
TDbShutdownMode shutdownModeOf(qd::fb::Database& pDb)
{
    qd::fb::Transaction tr(&pDb);
    tr.ReadOnly = true;
    tr.StartTransaction();
    qd::fb::Query q(&pDb, &tr);
    q.SQL << QStringLiteral("SELECT MON$SHUTDOWN_MODE FROM MON$DATABASE");
    q.ExecQuery();
    const qint64 mode = q.Eof() ? 0 : q.Fields(0).AsInt64();
    q.Close();
    tr.Commit();
    switch (mode) {
    case 0:
        return TDbShutdownMode::Online;
    case 1:
        return TDbShutdownMode::MultiUser;
    case 2:
        return TDbShutdownMode::SingleUser;
    default:
        return TDbShutdownMode::Full;
    }
}

QString unnamedHolder() { return QStringLiteral("jiný proces (věrohodné údaje o něm nejsou k dispozici)"); }

} // namespace

TServedRunLock::TServedRunLock()
{
    const std::lock_guard<std::recursive_mutex> guard(registerMutex());
    servedLocks().insert(this);
}

TServedRunLock::~TServedRunLock()
{
    release();
    const std::lock_guard<std::recursive_mutex> guard(registerMutex());
    servedLocks().erase(this);
}

QString TServedRunLock::claim(qint64& pOwnId)
{
    // The mark goes first and every look comes after it, so of two runs
    // taking the lock at once at least one sees the other. The lowest claim
    // wins unless a run already holds the lock; a lower claim waits until
    // the later ones have seen it and withdrawn, or one of them turns out to
    // have won before it came.
    setSessionVariable(fvDb, kRunLockVariable, fvHolderText);
    pOwnId = ownAttachmentId(fvDb);
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        const std::vector<TRunMark> marks = otherRunMarks(fvDb);
        const TRunMark* holder = nullptr;
        const TRunMark* later = nullptr;
        for (const TRunMark& mark : marks) {
            if (mark.held || mark.id < pOwnId) {
                if (!holder || (mark.held && !holder->held))
                    holder = &mark;
            } else if (!later) {
                later = &mark;
            }
        }
        if (!holder && !later) {
            setSessionVariable(fvDb, kRunLockHeldVariable, QStringLiteral("1"));
            return {};
        }
        if (holder || waited.elapsed() > kClaimWaitMs) {
            const QString text = (holder ? holder : later)->holder;
            return text.isEmpty() ? unnamedHolder() : text;
        }
        QThread::msleep(10);
    }
}

TRunLockResult TServedRunLock::take(
    const QString& pDbName, const QStringList& pParams, const QString& pHolderText, QString& pReason)
{
    pReason.clear();
    // The same database under its real name keeps its lock as it is: letting
    // go to take it again would leave a moment for another run.
    if (isFor(pDbName))
        return TRunLockResult::Taken;
    // Another database's lock goes; when the new one is refused, the old
    // one is taken again.
    const QString oldName = fvName;
    const QStringList oldParams = fvParams;
    const bool hadOld = held();
    release();
    fvName = pDbName.trimmed();
    fvParams = pParams;
    fvHolderText = pHolderText.isEmpty() ? p_RunLockHolderText() : pHolderText;
    const TRunLockResult result = resume(pReason);
    if (result != TRunLockResult::Taken) {
        fvName.clear();
        if (hadOld) {
            fvName = oldName;
            fvParams = oldParams;
            QString ignored;
            if (resume(ignored) != TRunLockResult::Taken)
                fvName.clear();
        }
    }
    return result;
}

bool TServedRunLock::isFor(const QString& pDbName) const
{
    if (!held())
        return false;
    const QString name = qd::lowerDatabaseName(pDbName.trimmed());
    return name == qd::lowerDatabaseName(fvName) || (!fvRealName.isEmpty() && name == fvRealName);
}

TRunLockResult TServedRunLock::takeFileHere(const QString& pFile, QString& pReason)
{
    const QString file = p_RunLockLocalFile(pFile);
    if (file.isEmpty())
        return TRunLockResult::NoFile;
    // A user who may not write the file (the server's own) still excludes
    // every local run with a read lock: a local run needs the write lock.
    const TRunLockResult result = fvFileHere.take(file, fvName, fvHolderText, pReason, true);
    if (result == TRunLockResult::Failed) {
        // Not even to be read by this user, so not to be upgraded by this
        // user locally either; while the server has the file open, no
        // engine of this computer attaches it. The served lock guards it.
        qInfo("Zámek souboru %s nelze vzít: %s", qUtf8Printable(file), qUtf8Printable(pReason));
        pReason.clear();
    }
    return result;
}

TRunLockResult TServedRunLock::resume(QString& pReason)
{
    pReason.clear();
    if (fvDb.Connected())
        return TRunLockResult::Taken;
    if (fvName.isEmpty())
        return TRunLockResult::NoFile;
    // A server on this computer: the file's own lock as well, so that a
    // local run of the same file and this one see each other. The path as
    // given is asked first, before the server opens the file (a local run
    // that has it attached keeps the server out); the lock is taken of the
    // server's own name of the file (an alias, another spelling) once the
    // served lock is won.
    QString typedPath;
    const bool here = p_RunLockServedHere(fvName, &typedPath);
    const auto refuse = [&](TRunLockResult pResult) {
        try {
            if (fvDb.Connected())
                fvDb.Close();
        } catch (const std::exception& e) {
            qWarning("Spojení zámku aktualizace nelze uzavřít: %s", e.what());
        }
        fvFileHere.release();
        return pResult;
    };
    // Asked only, not taken: of two served runs the server decides.
    if (here && !fvFileHere.held() && typedPath.startsWith(u'/')) {
        const QString file = p_RunLockLocalFile(typedPath);
        if (!file.isEmpty() && p_TestDbFileLock(file, fvName, pReason) == TRunLockResult::Busy)
            return refuse(TRunLockResult::Busy);
        pReason.clear();
    }
    // A database a dead run's rebuild left shut down before its restore is
    // brought online by p_AnswerShutDown, and attached once more.
    for (int round = 0;; ++round) {
        try {
            fvDb.DatabaseName = fvName;
            fvDb.DBParams = fvParams;
            fvDb.Open();
            // In maintenance the administrator's logins still get in (a single
            // one, or any number): the database is not a run's to upgrade then.
            if (const TDbShutdownMode mode = shutdownModeOf(fvDb); mode != TDbShutdownMode::Online) {
                refuse(TRunLockResult::Failed);
                return p_AnswerShutDown(fvName, fvParams, mode, true, pReason) == TShutDownAnswer::Busy
                    ? TRunLockResult::Busy
                    : TRunLockResult::Failed;
            }
            qint64 ownId = 0;
            const QString holder = claim(ownId);
            if (!holder.isEmpty()) {
                pReason = p_RunLockBusyText(holder, fvName);
                return refuse(TRunLockResult::Busy);
            }
            if (here) {
                const QString file = p_ServerFileName(fvDb);
                if (!file.isEmpty() && takeFileHere(file, pReason) == TRunLockResult::Busy)
                    return refuse(TRunLockResult::Busy);
            }
            fvAttachmentId = ownId;
            try {
                fvRealName = qd::lowerDatabaseName(p_RealDbName(fvDb));
            } catch (const std::exception& e) {
                qWarning("Skutečný název databáze %s nelze zjistit: %s", qUtf8Printable(fvName), e.what());
                fvRealName.clear();
            }
            {
                const std::lock_guard<std::recursive_mutex> guard(registerMutex());
                ownAttachments().insert(ownId);
            }
            // Online: what dead runs recorded of their rebuilds of it is over.
            p_ForgetRebuildRecords(fvName, { fvRealName });
            return TRunLockResult::Taken;
        } catch (const std::exception& e) {
            // A database under a restore a dead run began need not say it is
            // shut down: its record tells.
            bool shut = shutDownError(e);
            if (!shut && p_RebuildRecordExists(fvName)) {
                const TDbShutdownMode mode = p_ServedShutdownMode(fvName, fvParams);
                shut = mode != TDbShutdownMode::Online && mode != TDbShutdownMode::Unknown;
            }
            if (shut) {
                refuse(TRunLockResult::Failed);
                switch (p_AnswerShutDown(fvName, fvParams, TDbShutdownMode::Unknown, true, pReason)) {
                case TShutDownAnswer::BroughtOnline:
                    if (round == 0)
                        continue;
                    break;
                case TShutDownAnswer::Busy:
                case TShutDownAnswer::NextRunBringsOnline:
                    return TRunLockResult::Busy;
                case TShutDownAnswer::Refused:
                    return TRunLockResult::Failed;
                }
            }
            pReason = failedText(fvName, qd::exceptionText(e));
            return refuse(TRunLockResult::Failed);
        }
    }
}

void TServedRunLock::cutOff()
{
    {
        const std::lock_guard<std::recursive_mutex> guard(registerMutex());
        ownAttachments().erase(fvAttachmentId);
    }
    fvAttachmentId = 0;
    try {
        fvDb.Close();
    } catch (const std::exception& e) {
        // Expected: the server has ended the attachment already.
        qDebug("Spojení zámku aktualizace ukončené uzavřením databáze: %s", e.what());
    }
}

void TServedRunLock::release()
{
    {
        const std::lock_guard<std::recursive_mutex> guard(registerMutex());
        ownAttachments().erase(fvAttachmentId);
    }
    fvAttachmentId = 0;
    if (fvDb.Connected()) {
        try {
            fvDb.Close();
        } catch (const std::exception& e) {
            qWarning("Spojení zámku aktualizace nelze uzavřít: %s", e.what());
        }
    }
    fvFileHere.release();
    fvName.clear();
    fvRealName.clear();
}

TRunLockResult p_TestServedRunLock(
    const QString& pDbName, const QStringList& pParams, QString& pReason, QString* pHolder)
{
    pReason.clear();
    const QString name = pDbName.trimmed();
    QString typedPath;
    const bool here = p_RunLockServedHere(name, &typedPath);
    // The file's lock of a server on this computer, by the path given
    // before the server is asked (a local run may have the file attached).
    const auto testFile = [&](const QString& pFile) {
        const QString file = p_RunLockLocalFile(pFile);
        if (file.isEmpty())
            return false;
        QString reason, holder;
        if (p_TestDbFileLock(file, name, reason, &holder) != TRunLockResult::Busy)
            return false;
        pReason = reason;
        if (pHolder)
            *pHolder = holder;
        return true;
    };
    if (here && typedPath.startsWith(u'/') && testFile(typedPath))
        return TRunLockResult::Busy;
    try {
        qd::fb::Database db;
        db.DatabaseName = name;
        db.DBParams = pParams;
        db.Open();
        QString holder;
        bool found = false;
        {
            qd::fb::Transaction tr(&db);
            tr.ReadOnly = true;
            tr.StartTransaction();
            holder = markedRunHolder(db, tr, nullptr, found);
            tr.Commit();
        }
        const QString file = here && !found ? p_ServerFileName(db) : QString();
        db.Close();
        if (!file.isEmpty() && testFile(file))
            return TRunLockResult::Busy;
        if (!found)
            return TRunLockResult::Taken;
        if (pHolder)
            *pHolder = holder;
        pReason = p_RunLockBusyText(holder, name);
        return TRunLockResult::Busy;
    } catch (const std::exception& e) {
        if (shutDownError(e)) {
            // Asked only: nothing is brought online here. A shutdown that
            // is no run's (the administrator's, an interrupted restore) is
            // no held lock: the attachment says why it fails.
            switch (p_AnswerShutDown(name, pParams, TDbShutdownMode::Unknown, false, pReason)) {
            case TShutDownAnswer::Busy:
                if (pHolder)
                    *pHolder = shutDownHolder();
                return TRunLockResult::Busy;
            case TShutDownAnswer::NextRunBringsOnline:
                if (pHolder)
                    *pHolder
                        = QStringLiteral("přerušený běh aktualizace, databázi zpřístupní příští spuštění "
                                         "aktualizace");
                return TRunLockResult::Busy;
            case TShutDownAnswer::BroughtOnline:
            case TShutDownAnswer::Refused:
                break;
            }
            return TRunLockResult::Failed;
        }
        pReason = qd::exceptionText(e);
        return TRunLockResult::Failed;
    }
}

TRunLockResult p_TestRunLock(
    const QString& pDbName, const QStringList& pParams, QString& pReason, QString* pHolder)
{
    if (p_RunLockServed(pDbName))
        return p_TestServedRunLock(pDbName, pParams, pReason, pHolder);
    const QString file = p_RunLockLocalFile(pDbName);
    if (file.isEmpty()) {
        pReason.clear();
        return TRunLockResult::NoFile;
    }
    return p_TestDbFileLock(file, pDbName.trimmed(), pReason, pHolder);
}

bool p_RunLockHeldByThisProcess(const QString& pDbName)
{
    const std::lock_guard<std::recursive_mutex> guard(registerMutex());
    if (p_RunLockServed(pDbName)) {
        const QString name = qd::lowerDatabaseName(pDbName.trimmed());
        for (const TServedRunLock* lock : servedLocks())
            if (lock->isFor(name))
                return true;
        return false;
    }
    const QString file = p_RunLockLocalFile(pDbName);
    struct stat wanted { };
    if (file.isEmpty() || ::stat(QFile::encodeName(file).constData(), &wanted) != 0)
        return false;
    for (const TDbFileLock* lock : fileLocks()) {
        struct stat held { };
        if (lock->held() && ::stat(QFile::encodeName(lock->file()).constData(), &held) == 0
            && held.st_dev == wanted.st_dev && held.st_ino == wanted.st_ino)
            return true;
    }
    return false;
}

bool p_IsOwnRunLockAttachment(qint64 pAttachmentId)
{
    const std::lock_guard<std::recursive_mutex> guard(registerMutex());
    return pAttachmentId != 0 && ownAttachments().count(pAttachmentId) > 0;
}

bool p_MoveRunLocks(const QString& pTarget, const QString& pRestored)
{
    struct stat target { };
    if (::stat(QFile::encodeName(pTarget).constData(), &target) != 0)
        return true;
    bool moved = true;
    const std::lock_guard<std::recursive_mutex> guard(registerMutex());
    for (TDbFileLock* lock : fileLocks()) {
        if (!lock->held())
            continue;
        struct stat held { };
        if (::stat(QFile::encodeName(lock->file()).constData(), &held) != 0 || held.st_dev != target.st_dev
            || held.st_ino != target.st_ino)
            continue;
        if (!lock->moveTo(pRestored)) {
            qWarning("Zámek aktualizace nelze přenést na obnovenou databázi %s", qUtf8Printable(pRestored));
            moved = false;
        }
    }
    return moved;
}

TRunLockHandover::TRunLockHandover(const QString& pDbName)
{
    const QString name = qd::lowerDatabaseName(pDbName.trimmed());
    const std::lock_guard<std::recursive_mutex> guard(registerMutex());
    for (TServedRunLock* lock : servedLocks())
        if (lock->isFor(name))
            fvLocks.push_back(lock);
}

TRunLockHandover::~TRunLockHandover()
{
    if (!fvCutOff)
        return;
    QString reason;
    if (takeBack(reason) != TRunLockResult::Taken)
        qWarning("Zámek aktualizace nelze znovu získat: %s", qUtf8Printable(reason));
}

void TRunLockHandover::shutDown()
{
    fvCutOff = true;
    const std::lock_guard<std::recursive_mutex> guard(registerMutex());
    for (TServedRunLock* lock : fvLocks)
        if (servedLocks().count(lock) > 0)
            lock->cutOff();
}

TRunLockResult TRunLockHandover::takeBack(QString& pReason)
{
    pReason.clear();
    fvCutOff = false;
    TRunLockResult result = TRunLockResult::Taken;
    for (TServedRunLock* lock : fvLocks) {
        {
            const std::lock_guard<std::recursive_mutex> guard(registerMutex());
            if (servedLocks().count(lock) == 0)
                continue;
        }
        QString reason;
        const TRunLockResult taken = lock->resume(reason);
        // Refused, the lock names nothing any more: the run cannot hold
        // it by mistake later.
        if (taken != TRunLockResult::Taken) {
            lock->release();
            if (result == TRunLockResult::Taken) {
                result = taken == TRunLockResult::NoFile ? TRunLockResult::Failed : taken;
                pReason = reason.isEmpty()
                    ? failedText(lock->database(), QStringLiteral("spojení nelze obnovit"))
                    : reason;
            }
        }
    }
    return result;
}

QStringList TRunLockHandover::names() const
{
    QStringList names;
    const std::lock_guard<std::recursive_mutex> guard(registerMutex());
    for (const TServedRunLock* lock : fvLocks) {
        if (servedLocks().count(const_cast<TServedRunLock*>(lock)) == 0)
            continue;
        if (!lock->database().isEmpty())
            names << lock->database();
        if (!lock->realName().isEmpty())
            names << lock->realName();
    }
    return names;
}
