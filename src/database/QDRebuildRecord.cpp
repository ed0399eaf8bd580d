/*
 * Writes, reads and clears the on-disk records that a served rebuild leaves while it holds a
 * database in full shutdown, and decides what a later run does with a database it finds shut.
 * TRebuildRecord keeps its state in a shared TWindow guarded by a mutex, because the termination
 * cleanup registered in write() reads and changes the same state; the expected order of calls is
 * write(), then restoreBegins(), then remove() once the database is online. Readers go through
 * readRecords(), which accepts only files whose name, owner and text agree on one user, and
 * recordsOf(), which narrows them to one database and puts records whose maker may live first.
 * p_AnswerShutDown combines the front record with the header's shutdown mode, read through the
 * services, to answer Busy, BroughtOnline, Refused or NextRunBringsOnline.
 */
#include "database/QDRebuildRecord.h"

#include "database/QDRunLock.h"

#include "all/QDfunc/QDfunc.h"
#include "all/qderror/qderror.h"
#include "platform/files/newfile.h"
#include "platform/signals/termination.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// File names are kPrefix, token, a dash, the effective uid and kSuffix; write() builds them and
// readRecords() splits them back, so both must change together.
const QString kPrefix = QStringLiteral("ravnel-rebuild-");
const QString kSuffix = QStringLiteral(".info");

// Value of the first "name=value" line whose trimmed name equals pName ignoring case; a line with
// no '=' or starting with '=' is skipped, and no match gives an empty string. E.g. " User_Name =
// x" asked for "user_name" gives "x".
QString paramOf(const QStringList& pParams, const QString& pName)
{
    for (const QString& line : pParams) {
        const qsizetype eq = line.indexOf(u'=');
        if (eq > 0 && line.left(eq).trimmed().compare(pName, Qt::CaseInsensitive) == 0)
            return line.mid(eq + 1).trimmed();
    }
    return {};
}

// The server ("host" or "host/port", lower case) and the path of a served
// name; false for a local one.
bool splitServed(const QString& pDbName, QString& pServer, QString& pPath)
{
    // A true answer from p_SplitServerPath means a local name, so only the false branch is served;
    // a port is appended after a slash, so host "Srv" with port 3050 becomes "srv/3050".
    QString port;
    if (p_SplitServerPath(pDbName.trimmed(), pServer, port, pPath))
        return false;
    if (!port.isEmpty())
        pServer += u'/' + port;
    pServer = pServer.toLower();
    return true;
}

// One record as read from its file.
struct TRecord {
    QString file;
    QString token;
    QString user;
    QString since;
    QString backup;
    // Read from the "restore" line: only the text "1" counts as begun.
    bool restoreBegun = false;
    QStringList names;
    // Its maker may still be working: alive here, or of another computer
    // (whose processes cannot be seen from here).
    bool makerMayLive = true;
    // Set when the token is not of this computer; such a record also gets makerMayLive, since its
    // process cannot be checked.
    bool otherComputer = false;
};

// One "key value" line each for token, this process's user, start moment, backup and restore flag
// ("1" or "0"), then one "database" line per name; readRecords() parses exactly these keys.
QString recordText(const QString& pToken, const QString& pSince, const QString& pBackup, bool pBegun,
    const QStringList& pNames)
{
    QString text = QStringLiteral("rebuild %1\nuser %2\nsince %3\nbackup %4\nrestore %5\n")
                       .arg(pToken, p_RunLockUserName(::geteuid()), pSince, pBackup,
                           pBegun ? QStringLiteral("1") : QStringLiteral("0"));
    for (const QString& name : pNames)
        text += QStringLiteral("database %1\n").arg(name);
    return text;
}

// Every record of the folder that can be believed: a regular file (not
// through a link) of the user its name gives, whose text names that user.
std::vector<TRecord> readRecords()
{
    std::vector<TRecord> records;
    const QString dir = p_RunLockNoteDir();
    // A missing or unreadable folder is no error: it yields no records.
    DIR* d = ::opendir(QFile::encodeName(dir).constData());
    if (!d)
        return records;
    while (const dirent* entry = ::readdir(d)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (!name.startsWith(kPrefix) || !name.endsWith(kSuffix))
            continue;
        // The "token-uid" middle is split at the last dash, so dashes inside the token stay in it:
        // "ravnel-rebuild-ab-12-1000.info" gives token "ab-12" and uid 1000.
        const QString middle = name.mid(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
        const qsizetype dash = middle.lastIndexOf(u'-');
        bool uidRead = false;
        const uid_t uid = middle.mid(dash + 1).toUInt(&uidRead);
        // A middle with no dash or an empty token part, or a non-numeric uid part, skips the file.
        if (dash <= 0 || !uidRead)
            continue;
        const QString path = dir + u'/' + name;
        // O_NOFOLLOW refuses a symbolic link under the record's name, and O_NONBLOCK keeps the
        // open from waiting on a FIFO of that name.
        const int fd
            = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat st { };
        QByteArray bytes;
        // The checks use the opened descriptor, so the file read is the one whose type and owner
        // were checked; the owner must be the uid taken from the name.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == uid) {
            // A single read of up to 16384 bytes is made; a longer file is parsed from its first
            // 16384 bytes.
            char buffer[16384];
            const ssize_t size = ::read(fd, buffer, sizeof buffer);
            if (size > 0)
                bytes = QByteArray(buffer, size);
        }
        ::close(fd);
        if (bytes.isEmpty())
            continue;
        TRecord record;
        record.file = path;
        // Each line splits at its first space into key and value; unknown keys are ignored, a
        // repeated key keeps its last value, and "database" collects every non-empty name.
        for (const QString& line : QString::fromUtf8(bytes).split(u'\n')) {
            const qsizetype space = line.indexOf(u' ');
            const QString key = line.left(space);
            const QString value = space < 0 ? QString() : line.mid(space + 1);
            if (key == QLatin1String("rebuild"))
                record.token = value;
            else if (key == QLatin1String("user"))
                record.user = value;
            else if (key == QLatin1String("since"))
                record.since = value;
            else if (key == QLatin1String("backup"))
                record.backup = value;
            else if (key == QLatin1String("restore"))
                record.restoreBegun = value == QLatin1String("1");
            else if (key == QLatin1String("database") && !value.isEmpty())
                record.names << value;
        }
        // The record counts only when its user line names the uid from the file name, its token
        // matches the name's token and it names at least one database.
        if (record.user != p_RunLockUserName(uid) || record.token != middle.left(dash)
            || record.names.isEmpty())
            continue;
        const std::optional<qd::platform::RunToken> token = qd::platform::parseRunToken(record.token);
        if (!token)
            continue;
        // A token of another computer cannot be checked for a live process from here, so it is
        // kept as possibly alive.
        record.otherComputer = !qd::platform::runTokenOfThisComputer(*token);
        record.makerMayLive = record.otherComputer || qd::platform::runTokenAlive(*token);
        records.push_back(record);
    }
    ::closedir(d);
    return records;
}

// The records of the served database pDbName, whose server's own file name
// is pFile (empty when not known): one of their names is pDbName, or names
// that file on the same server. One whose maker may live comes first.
std::vector<TRecord> recordsOf(const QString& pDbName, const QString& pFile, const QStringList& pMore = {})
{
    QString server, path;
    // A local pDbName has no served records.
    if (!splitServed(pDbName, server, path))
        return {};
    // Paths are compared after qd::lowerDatabaseName and only on the same server string; pFile and
    // any of pMore on that server add other paths under which the same database may be recorded.
    QStringList paths { qd::lowerDatabaseName(path) };
    if (!pFile.isEmpty())
        paths << qd::lowerDatabaseName(pFile);
    for (const QString& more : pMore) {
        QString moreServer, morePath;
        if (splitServed(more, moreServer, morePath) && moreServer == server)
            paths << qd::lowerDatabaseName(morePath);
    }
    std::vector<TRecord> found;
    for (TRecord& record : readRecords()) {
        bool match = false;
        for (const QString& name : std::as_const(record.names)) {
            QString recordServer, recordPath;
            // A record matches when any of its names is on the same server with one of the
            // collected paths; local names and other servers never match.
            if (splitServed(name, recordServer, recordPath) && recordServer == server
                && paths.contains(qd::lowerDatabaseName(recordPath)))
                match = true;
        }
        if (match)
            found.push_back(record);
    }
    // stable_sort keeps folder order within each group and moves records whose maker may live to
    // the front, so callers that read front() see such a one first.
    std::stable_sort(found.begin(), found.end(),
        [](const TRecord& a, const TRecord& b) { return a.makerMayLive && !b.makerMayLive; });
    return found;
}

// Flushes the folder holding pPath so the new file's entry survives a crash; returns 0, or the
// errno of the failing open or fsync.
int syncFolderOf(const QString& pPath)
{
    const int fd = ::open(
        QFile::encodeName(QFileInfo(pPath).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int result = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}

} // namespace

// Every line is scanned and the last "Attributes" line decides: full shutdown is tested first,
// then single-user, then multi-user maintenance, and any other attributes count as Online; no such
// line leaves Unknown. E.g. "Attributes force write, full shutdown" gives Full.
TDbShutdownMode p_ShutdownModeOfHeader(const QStringList& pLines, QString* pFile)
{
    TDbShutdownMode mode = TDbShutdownMode::Unknown;
    for (const QString& raw : pLines) {
        const QString line = raw.trimmed();
        // mid(10) skips the ten characters of `Database "` and the length drops by 11 for both
        // quotes, so `Database "/d/x.fdb"` gives /d/x.fdb.
        if (pFile && line.startsWith(QLatin1String("Database \"")) && line.endsWith(u'"'))
            *pFile = line.mid(10, line.size() - 11);
        if (!line.startsWith(QLatin1String("Attributes")))
            continue;
        // mid(10) skips the word "Attributes"; the rest is lower-cased before matching.
        const QString attributes = line.mid(10).toLower();
        if (attributes.contains(QLatin1String("full shutdown")))
            mode = TDbShutdownMode::Full;
        else if (attributes.contains(QLatin1String("single-user maintenance")))
            mode = TDbShutdownMode::SingleUser;
        else if (attributes.contains(QLatin1String("multi-user maintenance")))
            mode = TDbShutdownMode::MultiUser;
        else
            mode = TDbShutdownMode::Online;
    }
    return mode;
}

TDbShutdownMode p_ServedShutdownMode(const QString& pDbName, const QStringList& pParams, QString* pFile)
{
    QString server, path;
    if (!splitServed(pDbName, server, path))
        return TDbShutdownMode::Unknown;
    // The service is detached before the header is parsed; any std::exception, a failed connection
    // included, is logged as a warning and answered Unknown.
    try {
        // Credentials come from the "user_name" and "password" lines of pParams.
        qd::fb::ServiceManager svc(server, paramOf(pParams, QStringLiteral("user_name")),
            paramOf(pParams, QStringLiteral("password")));
        const QStringList lines = svc.HeaderLines(path);
        svc.Detach();
        return p_ShutdownModeOfHeader(lines, pFile);
    } catch (const std::exception& e) {
        qWarning("Stav uzavření databáze %s nelze zjistit: %s", qUtf8Printable(pDbName), e.what());
        return TDbShutdownMode::Unknown;
    }
}

QString p_ShutdownModeText(TDbShutdownMode pMode)
{
    switch (pMode) {
    case TDbShutdownMode::Full:
        return QStringLiteral("uzavřena pro všechna připojení (full shutdown)");
    case TDbShutdownMode::SingleUser:
        return QStringLiteral("v údržbě pro jediného uživatele (single-user maintenance)");
    case TDbShutdownMode::MultiUser:
        return QStringLiteral("v údržbě pro správce databáze (multi-user maintenance)");
    case TDbShutdownMode::Online:
        return QStringLiteral("přístupná");
    // Unknown falls through to the text for a shutdown of unknown kind.
    case TDbShutdownMode::Unknown:
        break;
    }
    return QStringLiteral("uzavřena (způsob uzavření nelze zjistit)");
}

// ---- The writer.

struct TRebuildRecord::TWindow {
    // Guards every field below; the termination cleanup locks it too, so the writer's steps and
    // the cleanup never interleave.
    std::mutex mutex;
    // Descriptor of the open record file, -1 when none is written or it has been unlinked; file()
    // and rewrite() treat -1 as no record.
    int fd = -1;
    QString file;
    QString token;
    QString since;
    QString backup;
    QStringList names;
    QString server;
    QString user;
    QString password;
    QString path;
    // The restore has begun, a signal has brought the database online.
    bool begun = false;
    // Set by the cleanup when it starts bringing the database online, so restoreBegins() refuses
    // afterwards and the cleanup does not act twice.
    bool undone = false;
    // Handle from addTerminationCleanup, -1 when none is registered.
    int cleanup = -1;

    // Writes the text again in place and out to the disk.
    bool rewrite()
    {
        // The whole text is written at offset 0 and the file truncated to its length, so a shorter
        // new text leaves no tail of the old one; fsync puts it on disk before the caller goes on.
        // With fd -1 it fails.
        const QByteArray text = recordText(token, since, backup, begun, names).toUtf8();
        return fd >= 0 && ::pwrite(fd, text.constData(), text.size(), 0) == text.size()
            && ::ftruncate(fd, text.size()) == 0 && ::fsync(fd) == 0;
    }
    void unlinkFile()
    {
        // Unlinks by name while the descriptor is still open, then closes; with fd -1 it does
        // nothing, so a second call changes nothing.
        if (fd >= 0) {
            ::unlink(QFile::encodeName(file).constData());
            ::close(fd);
            fd = -1;
        }
    }
};

// Only keeps the connection data the cleanup needs; no file exists until write().
TRebuildRecord::TRebuildRecord(
    const QString& pServer, const QString& pUser, const QString& pPassword, const QString& pPath)
    : fvWindow(std::make_shared<TWindow>())
{
    fvWindow->server = pServer;
    fvWindow->user = pUser;
    fvWindow->password = pPassword;
    fvWindow->path = pPath;
}

TRebuildRecord::~TRebuildRecord()
{
    // The cleanup is unregistered under the lock and the descriptor closed without unlinking, so
    // the file stays for a later run to read.
    const std::lock_guard<std::mutex> guard(fvWindow->mutex);
    if (fvWindow->cleanup >= 0)
        qd::platform::removeTerminationCleanup(fvWindow->cleanup);
    fvWindow->cleanup = -1;
    if (fvWindow->fd >= 0)
        ::close(fvWindow->fd);
    fvWindow->fd = -1;
}

QString TRebuildRecord::file() const
{
    const std::lock_guard<std::mutex> guard(fvWindow->mutex);
    return fvWindow->fd >= 0 ? fvWindow->file : QString();
}

void TRebuildRecord::write(const QStringList& pNames, const QString& pBackup)
{
    TWindow& w = *fvWindow;
    const std::lock_guard<std::mutex> guard(w.mutex);
    // A fresh run token names the file and is written into it; readRecords() later requires the
    // two to match.
    w.token = qd::platform::uniqueRunToken();
    // The moment is local time, day first, used only in messages.
    w.since = QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
    w.backup = pBackup;
    w.names = pNames;
    // Duplicates go before writing so each name gives one "database" line.
    w.names.removeDuplicates();
    w.file = p_RunLockNoteDir() + u'/' + kPrefix + w.token + u'-' + QString::number(::geteuid()) + kSuffix;
    const QByteArray name = QFile::encodeName(w.file);
    // O_EXCL makes the open fail when the file exists and O_NOFOLLOW refuses a link, so the record
    // is a new file of this user; fchmod sets 0644 again since the umask may narrow the open's
    // mode.
    w.fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    // errno is captured at once, before later calls can change it.
    int error = w.fd < 0 ? errno : 0;
    if (error == 0) {
        ::fchmod(w.fd, 0644);
        // A failed rewrite without errno is reported as EIO; on any failure the partly written
        // file is unlinked before the exception, which says the database was not shut down.
        if (!w.rewrite())
            error = errno ? errno : EIO;
        else
            error = syncFolderOf(w.file);
        if (error != 0)
            w.unlinkFile();
    }
    if (error != 0)
        throw qd::Exception(
            QStringLiteral("Záznam o uzavření databáze pro obnovu nelze zapsat do %1: %2. Databáze "
                           "nebyla uzavřena.")
                .arg(QDir::toNativeSeparators(w.file), QString::fromLocal8Bit(std::strerror(error))));
    // From the moment the shutdown is asked for, a signal brings the
    // database online again (the shutdown may land after the signal).
    std::weak_ptr<TWindow> weak = fvWindow;
    w.cleanup = qd::platform::addTerminationCleanup([weak] {
        const std::shared_ptr<TWindow> window = weak.lock();
        if (!window)
            return;
        const std::lock_guard<std::mutex> lock(window->mutex);
        // Nothing is undone once the restore has begun (the database must not come online during
        // it), after an earlier pass of this cleanup, or when the record is already gone.
        if (window->begun || window->undone || window->fd < 0)
            return;
        window->undone = true;
        // The shutdown asked for just before the signal may land a moment
        // later: asked once more after it.
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                qd::fb::ServiceManager svc(window->server, window->user, window->password);
                const QStringList lines = svc.HeaderLines(window->path);
                if (p_ShutdownModeOfHeader(lines) != TDbShutdownMode::Online)
                    svc.BringOnline(window->path);
                svc.Detach();
            } catch (const std::exception& e) {
                qWarning("Databázi %s se po ukončení signálem nepodařilo zpřístupnit: %s",
                    qUtf8Printable(window->path), e.what());
                return;
            }
            if (attempt == 0)
                QThread::msleep(200);
        }
        // Reached only when both passes succeeded: the database is online, so the record goes.
        window->unlinkFile();
    });
}

bool TRebuildRecord::restoreBegins(const QString& pBackup)
{
    TWindow& w = *fvWindow;
    const std::lock_guard<std::mutex> guard(w.mutex);
    // Refuses once the cleanup has started or a termination signal has been received, so the
    // restore never starts while the database is being brought back online.
    if (w.undone || qd::platform::terminationSignal() != 0)
        return false;
    w.backup = pBackup;
    w.begun = true;
    // The flag reaches the disk before true is returned; on failure it is reset in memory and
    // errno is taken before the exception text is built.
    if (!w.rewrite()) {
        const int error = errno;
        w.begun = false;
        throw qd::Exception(
            QStringLiteral("Záznam o obnově databáze nelze zapsat do %1: %2. Obnova přes databázi "
                           "nebyla zahájena.")
                .arg(QDir::toNativeSeparators(w.file), QString::fromLocal8Bit(std::strerror(error))));
    }
    return true;
}

void TRebuildRecord::remove()
{
    const std::lock_guard<std::mutex> guard(fvWindow->mutex);
    // The cleanup is unregistered before the unlink, so no later signal acts on the database
    // through this record.
    if (fvWindow->cleanup >= 0)
        qd::platform::removeTerminationCleanup(fvWindow->cleanup);
    fvWindow->cleanup = -1;
    fvWindow->unlinkFile();
}

// ---- The reader.

TShutDownAnswer p_AnswerShutDown(
    const QString& pDbName, const QStringList& pParams, TDbShutdownMode pMode, bool pAct, QString& pReason)
{
    pReason.clear();
    const QString name = pDbName.trimmed();
    QString file;
    // The header is read even when pMode is given, because its "Database" line supplies the
    // server's file name that records may be matched by.
    const TDbShutdownMode read = p_ServedShutdownMode(name, pParams, &file);
    const TDbShutdownMode mode = pMode == TDbShutdownMode::Unknown ? read : pMode;
    // Only the front record is consulted; recordsOf puts one whose maker may live there.
    const std::vector<TRecord> records = recordsOf(name, file);
    if (!records.empty()) {
        const TRecord& record = records.front();
        // A live or unverifiable maker gives Busy, whatever its restore flag says.
        if (record.makerMayLive) {
            const QString who = record.otherComputer
                ? QStringLiteral(
                    "databázi uzavřel pro obnovu ze zálohy běh aktualizace jiného počítače (záznam %1)")
                      .arg(QDir::toNativeSeparators(record.file))
                : QStringLiteral("databáze je uzavřena pro všechna připojení, obnovuje ji ze zálohy jiný běh "
                                 "aktualizace (záznam %1)")
                      .arg(QDir::toNativeSeparators(record.file));
            pReason = p_RunLockBusyText(who, name);
            return TShutDownAnswer::Busy;
        }
        // A dead maker that had begun the restore left a database that may be incomplete: nothing
        // is changed and the backup's full path is named for a manual restore.
        if (record.restoreBegun) {
            pReason = QStringLiteral(
                "Databázi %1 nelze aktualizovat: obnova přes ni ze zálohy (přestavba databáze, zahájená %2) "
                "byla "
                "přerušena a běh aktualizace, který ji prováděl, už neběží. Databáze je %3 a může být "
                "neúplná.\r\n\r\n"
                "Obnovte ji ze zálohy %4 a pak aktualizaci spusťte znovu. Aktualizace databázi nezměnila.")
                          .arg(name, record.since, p_ShutdownModeText(mode),
                              QDir::toNativeSeparators(record.backup));
            return TShutDownAnswer::Refused;
        }
        // A dead maker before its restore with the database still in full shutdown leaves it
        // intact; any other mode falls through to the administrator's case below.
        if (mode == TDbShutdownMode::Full) {
            // Without pAct only the answer is given and nothing changes.
            if (!pAct) {
                pReason
                    = QStringLiteral("Databázi %1 uzavřel běh aktualizace, který byl přerušen dříve, než ji "
                                     "začal obnovovat; databáze je beze změny a příští spuštění aktualizace "
                                     "ji zpřístupní.")
                          .arg(name);
                return TShutDownAnswer::NextRunBringsOnline;
            }
            QString server, path;
            splitServed(name, server, path);
            try {
                qd::fb::ServiceManager svc(server, paramOf(pParams, QStringLiteral("user_name")),
                    paramOf(pParams, QStringLiteral("password")));
                svc.BringOnline(path);
                svc.Detach();
            } catch (const std::exception& e) {
                // Another run that found it so at the same moment may have
                // brought it online first.
                if (p_ServedShutdownMode(name, pParams) == TDbShutdownMode::Online)
                    return TShutDownAnswer::BroughtOnline;
                pReason = QStringLiteral(
                    "Databázi %1 uzavřel pro obnovu běh aktualizace, který byl přerušen dříve, "
                    "než ji začal obnovovat (databáze je beze změny), ale zpřístupnit ji "
                    "nelze: %2\r\n\r\nZpřístupní ji správce příkazem gfix -online %1.")
                              .arg(name, qd::exceptionText(e));
                return TShutDownAnswer::Refused;
            }
            // The database is whole: the backup that run kept for the
            // restore it never began is scratch again. Its scratch name is
            // the cleanup's (deadrunfiles.h); the kept one goes here, when
            // it is a file of this computer and of this user.
            const QString scratchSuffix = QStringLiteral(".tmp.gbk");
            // The kept name replaces ".tmp.gbk" with ".gbk", so "/b/db.tmp.gbk" gives "/b/db.gbk";
            // it is removed only when the database is served here and lstat shows a regular file,
            // not a link, owned by this user.
            if (record.backup.endsWith(scratchSuffix) && p_RunLockServedHere(name)) {
                const QByteArray kept = QFile::encodeName(
                    record.backup.left(record.backup.size() - scratchSuffix.size()) + QStringLiteral(".gbk"));
                struct stat st { };
                if (::lstat(kept.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
                    ::unlink(kept.constData());
            }
            ::unlink(QFile::encodeName(record.file).constData());
            pReason
                = QStringLiteral("Databázi %1 uzavřel pro obnovu běh aktualizace, který byl přerušen dříve, "
                                 "než ji začal obnovovat; databáze je beze změny a byla znovu zpřístupněna.")
                      .arg(name);
            qInfo("%s", qUtf8Printable(pReason));
            return TShutDownAnswer::BroughtOnline;
        }
        // Not the full shutdown that run left: someone has changed it since.
    }
    // Reached with no records, or with a dead maker's record when the mode is not Full; the reason
    // names the mode and the command that brings the database online.
    pReason
        = QStringLiteral("Databázi %1 nelze aktualizovat: je %2 a žádný běh aktualizace tohoto počítače ji "
                         "neuzavřel, uzavřel ji správce databáze. Aktualizace nic nezměnila.\r\n\r\n"
                         "Až údržba skončí, zpřístupní ji správce příkazem gfix -online %1; pak lze "
                         "aktualizaci spustit znovu.")
              .arg(name, p_ShutdownModeText(mode));
    return TShutDownAnswer::Refused;
}

// Counts records of any maker, live or dead; a local name has none.
bool p_RebuildRecordExists(const QString& pDbName) { return !recordsOf(pDbName, QString()).empty(); }

void p_ForgetRebuildRecords(const QString& pDbName, const QStringList& pNames)
{
    // pNames adds the database's other names on the same server to the matching.
    for (const TRecord& record : recordsOf(pDbName, QString(), pNames)) {
        // Records whose maker may live stay; a file that cannot be unlinked is skipped without a
        // log line.
        if (record.makerMayLive)
            continue;
        if (::unlink(QFile::encodeName(record.file).constData()) != 0)
            continue;
        // A restore that had begun gets a warning that the database may be incomplete; otherwise
        // only an info line is logged.
        if (record.restoreBegun)
            qWarning(
                "Databáze %s je přístupná, obnova přes ni ze zálohy %s (zahájená %s) ale nebyla jejím během "
                "dokončena; není-li databáze úplná, obnovte ji z této zálohy.",
                qUtf8Printable(pDbName), qUtf8Printable(record.backup), qUtf8Printable(record.since));
        else
            qInfo("Záznam přerušeného běhu aktualizace %s odstraněn, databáze %s je přístupná.",
                qUtf8Printable(record.file), qUtf8Printable(pDbName));
    }
}
