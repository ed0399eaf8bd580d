#include "database/QDRunLock.h"

#include "all/QDfunc/QDfunc.h"
#include "all/qderror/qderror.h"
#include "platform/files/files.h"
#include "platform/firebird/fbquery.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <ibase.h>

#include <cerrno>
#include <cstring>
#include <set>

#include <dirent.h>
#include <fcntl.h>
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

// The newest note of the file pDev/pIno: its holder's text; empty when none
// is there. A note whose process still lives comes before any other (a
// killed holder's note stays behind).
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
        const QByteArray path = dir + '/' + name;
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat st { };
        char buffer[1024];
        ssize_t size = -1;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
            size = ::read(fd, buffer, sizeof buffer);
        ::close(fd);
        if (size <= 0)
            continue;
        const QByteArray bytes(buffer, size);
        const QString text = oneLine(bytes);
        if (text.isEmpty())
            continue;
        // The second line: the writer's process number and start time.
        const QList<QByteArray> lines = bytes.split('\n');
        const QList<QByteArray> process = lines.size() > 1 ? lines[1].trimmed().split(' ') : QList<QByteArray>();
        const bool lives = process.size() == 2 && process[1].toULongLong() != 0
            && processStart(process[0].toLongLong()) == process[1].toULongLong();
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
    QString user = qd::platform::userName();
    if (user.isEmpty())
        user = QString::number(::geteuid());
    return QStringLiteral("program %1, proces %2, uživatel %3, počítač %4, od %5")
        .arg(program, QString::number(::getpid()), user, qd::platform::computerName(),
            QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")));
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

QString p_RunLockLocalFile(const QString& pDbName)
{
    QString server, port, path;
    if (!p_SplitServerPath(pDbName.trimmed(), server, port, path) || !path.startsWith(u'/'))
        return {};
    const QString resolved = qd::platform::resolveFileIgnoringCase(QDir::cleanPath(path));
    const QString canonical = QFileInfo(resolved).canonicalFilePath();
    return canonical.isEmpty() ? QString() : canonical;
}

QString p_RunLockBusyText(const QString& pHolder, const QString& pDbName)
{
    const QString holder
        = pHolder.isEmpty() ? QStringLiteral("jiný proces (údaje o něm nejsou zapsány)") : pHolder;
    return QStringLiteral("Aktualizace této databáze již probíhá: %1.\r\n\r\nDatabáze: %2\r\n\r\n"
                          "Aktualizaci lze spustit znovu, až ta probíhající skončí.")
        .arg(holder, pDbName);
}

TDbFileLock::TDbFileLock() { fileLocks().insert(this); }

TDbFileLock::~TDbFileLock()
{
    release();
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

TRunLockResult TDbFileLock::take(
    const QString& pPath, const QString& pDbName, const QString& pHolderText, QString& pReason)
{
    pReason.clear();
    const QByteArray path = QFile::encodeName(pPath);
    // Links followed: the file is what counts, whichever name leads there.
    const int fd = ::open(path.constData(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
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
    struct flock fl = lockRange(F_WRLCK);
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

} // namespace

TServedRunLock::TServedRunLock() { servedLocks().insert(this); }

TServedRunLock::~TServedRunLock()
{
    release();
    servedLocks().erase(this);
}

QString TServedRunLock::otherHolder(qint64& pOwnId)
{
    qd::fb::Transaction tr(&fvDb);
    tr.ReadOnly = true;
    tr.StartTransaction();
    {
        qd::fb::Query own(&fvDb, &tr);
        own.SQL << QStringLiteral("SELECT CURRENT_CONNECTION FROM RDB$DATABASE");
        own.ExecQuery();
        pOwnId = own.Fields(0).AsInt64();
        own.Close();
    }
    // Two runs taking it at once may see each other: the lower attachment
    // wins.
    bool found = false;
    QString holder = markedRunHolder(fvDb, tr, &pOwnId, found);
    tr.Commit();
    if (found && holder.isEmpty())
        holder = QStringLiteral("jiný proces (údaje o něm nejsou zapsány)");
    return holder;
}

TRunLockResult TServedRunLock::take(
    const QString& pDbName, const QStringList& pParams, const QString& pHolderText, QString& pReason)
{
    pReason.clear();
    if (held() && qd::lowerDatabaseName(pDbName.trimmed()) == qd::lowerDatabaseName(fvName))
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

TRunLockResult TServedRunLock::resume(QString& pReason)
{
    pReason.clear();
    if (fvDb.Connected())
        return TRunLockResult::Taken;
    if (fvName.isEmpty())
        return TRunLockResult::NoFile;
    try {
        fvDb.DatabaseName = fvName;
        fvDb.DBParams = fvParams;
        fvDb.Open();
        {
            qd::fb::Transaction tr(&fvDb);
            tr.StartTransaction();
            qd::fb::Query set(&fvDb, &tr);
            set.SQL << QStringLiteral(
                "SELECT RDB$SET_CONTEXT('USER_SESSION', :NAME, :HOLDER) FROM RDB$DATABASE");
            set.ParamByName(QStringLiteral("NAME")).SetAsString(QString::fromLatin1(kRunLockVariable));
            set.ParamByName(QStringLiteral("HOLDER")).SetAsString(fvHolderText.left(255));
            set.ExecQuery();
            set.Close();
            tr.Commit();
        }
        qint64 ownId = 0;
        const QString holder = otherHolder(ownId);
        if (!holder.isEmpty()) {
            fvDb.Close();
            pReason = p_RunLockBusyText(holder, fvName);
            return TRunLockResult::Busy;
        }
        fvAttachmentId = ownId;
        ownAttachments().insert(ownId);
        return TRunLockResult::Taken;
    } catch (const std::exception& e) {
        try {
            if (fvDb.Connected())
                fvDb.Close();
        } catch (const std::exception& closeError) {
            qWarning("Spojení zámku aktualizace nelze uzavřít: %s", closeError.what());
        }
        if (shutDownError(e)) {
            pReason = p_RunLockBusyText(shutDownHolder(), fvName);
            return TRunLockResult::Busy;
        }
        pReason = failedText(fvName, qd::exceptionText(e));
        return TRunLockResult::Failed;
    }
}

void TServedRunLock::cutOff()
{
    ownAttachments().erase(fvAttachmentId);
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
    ownAttachments().erase(fvAttachmentId);
    fvAttachmentId = 0;
    if (fvDb.Connected()) {
        try {
            fvDb.Close();
        } catch (const std::exception& e) {
            qWarning("Spojení zámku aktualizace nelze uzavřít: %s", e.what());
        }
    }
    fvName.clear();
}

TRunLockResult p_TestServedRunLock(
    const QString& pDbName, const QStringList& pParams, QString& pReason, QString* pHolder)
{
    pReason.clear();
    try {
        qd::fb::Database db;
        db.DatabaseName = pDbName.trimmed();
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
        db.Close();
        if (!found)
            return TRunLockResult::Taken;
        if (pHolder)
            *pHolder = holder;
        pReason = p_RunLockBusyText(holder, pDbName.trimmed());
        return TRunLockResult::Busy;
    } catch (const std::exception& e) {
        if (shutDownError(e)) {
            if (pHolder)
                *pHolder = shutDownHolder();
            pReason = p_RunLockBusyText(shutDownHolder(), pDbName.trimmed());
            return TRunLockResult::Busy;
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

bool p_IsOwnRunLockAttachment(qint64 pAttachmentId)
{
    return pAttachmentId != 0 && ownAttachments().count(pAttachmentId) > 0;
}

void p_MoveRunLocks(const QString& pTarget, const QString& pRestored)
{
    struct stat target { };
    if (::stat(QFile::encodeName(pTarget).constData(), &target) != 0)
        return;
    for (TDbFileLock* lock : fileLocks()) {
        if (!lock->held())
            continue;
        struct stat held { };
        if (::stat(QFile::encodeName(lock->file()).constData(), &held) != 0 || held.st_dev != target.st_dev
            || held.st_ino != target.st_ino)
            continue;
        if (!lock->moveTo(pRestored))
            qWarning("Zámek aktualizace nelze přenést na obnovenou databázi %s", qUtf8Printable(pRestored));
    }
}

TRunLockHandover::TRunLockHandover(const QString& pDbName)
{
    const QString name = qd::lowerDatabaseName(pDbName.trimmed());
    for (TServedRunLock* lock : servedLocks())
        if (lock->held() && qd::lowerDatabaseName(lock->database()) == name)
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
        if (servedLocks().count(lock) == 0)
            continue;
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
