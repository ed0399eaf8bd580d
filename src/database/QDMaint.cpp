#include "database/QDMaint.h"

#include "all/QDfunc/QDfunc.h"
#include "all/qderror/qderror.h"
#include "controls/ACheckBox.h"
#include "controls/AEdit.h"
#include "database/QDConnect.h"
#include "database/QDRebuildRecord.h"
#include "database/QDRunLock.h"
#include "database/fIBback.h"
#include "platform/files/appsettings.h"
#include "platform/files/newfile.h"
#include "platform/firebird/fbdb.h"
#include "platform/firebird/fbquery.h"
#include "platform/msgbox/msgbox.h"
#include "platform/signals/termination.h"
#include "support/QDWait.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <ibase.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

const QString kNl = QStringLiteral("\r\n");

// Tries of the restore over a shut served database that found it in use.
constexpr int kRestoreAttempts = 20;

// Opens the database and starts its default transaction when needed; tells
// whether the connection was opened here, so the caller can close it again.
bool openIfNeeded(qd::fb::Database* db)
{
    const bool opened = !db->Connected();
    if (opened)
        db->Open();
    db->DefaultTransaction().StartIfNeeded();
    return opened;
}

// Commits and closes, for steps that leave the database closed.
void commitAndClose(qd::fb::Database* db)
{
    if (!db->Connected())
        return;
    auto& tr = db->DefaultTransaction();
    if (tr.Active())
        tr.Commit();
    db->Close();
}

void closeIfOpened(qd::fb::Database* db, bool opened)
{
    if (opened)
        commitAndClose(db);
}

// A statement on a transaction (the default one unless given): started here
// and committed after the statement when it was not active before.
class Statement {
public:
    Statement(qd::fb::Database* db, qd::fb::Transaction* tr = nullptr)
        : tr_(tr ? tr : &db->DefaultTransaction())
        , query_(db, tr_)
    {
        started_ = !tr_->Active();
        if (started_)
            tr_->StartTransaction();
    }
    ~Statement()
    {
        // Reached without finish() only when the statement failed: nothing of
        // the transaction started here is worth keeping, and the error itself
        // is on its way to the caller.
        if (started_ && !finished_ && tr_->Active()) {
            try {
                query_.Close();
                tr_->Rollback();
            } catch (const qd::fb::FbError& e) {
                qWarning().noquote() << "rollback after a failed statement:" << e.message();
            }
        }
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    qd::fb::Query& query() { return query_; }
    void run(const QString& sql, const QVariantList& params)
    {
        query_.SQL << sql;
        query_.Prepare();
        for (int i = 0; i < params.size() && i < query_.ParamCount(); ++i)
            query_.Params(i).SetAsVariant(params.at(i));
        query_.ExecQuery();
    }
    void finish()
    {
        query_.Close();
        if (started_ && tr_->Active())
            tr_->Commit();
        finished_ = true;
    }

private:
    qd::fb::Transaction* tr_;
    qd::fb::Query query_;
    bool started_ = false;
    bool finished_ = false;
};

bool markerExists(qd::fb::Database* db, const QString& domain)
{
    qd::fb::Query q(db, &db->DefaultTransaction());
    q.SQL << QStringLiteral("SELECT RDB$FIELD_NAME FROM RDB$FIELDS WHERE RDB$FIELD_NAME = '%1'").arg(domain);
    q.ExecQuery();
    const bool found = !q.Eof();
    q.Close();
    return found;
}

// The engine holds a flock on every database file it has open, in this or
// any other process. Taking an exclusive one ourselves, and keeping it while
// the restored copy is renamed over the file, makes sure no attachment goes
// on writing into a file that has silently become unlinked: a restore with
// "replace" would have refused such a database, so the swap must refuse too.
// A file the check cannot open proves nothing, so it refuses as well.
class DatabaseSwapLock {
public:
    explicit DatabaseSwapLock(const QString& path)
    {
        fd_ = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            error_ = errno;
            return;
        }
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            busy_ = errno == EWOULDBLOCK;
            if (!busy_)
                error_ = errno;
        }
    }
    ~DatabaseSwapLock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    DatabaseSwapLock(const DatabaseSwapLock&) = delete;
    DatabaseSwapLock& operator=(const DatabaseSwapLock&) = delete;

    bool busy() const { return busy_; }
    // errno of a check that could not be made; 0 when it was made.
    int error() const { return error_; }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    bool busy_ = false;
    int error_ = 0;
};

QString systemText(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

// The file a local database path stands for, links followed.
QString resolvedDatabaseFile(const QString& path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty())
        throw qd::Exception(QStringLiteral("Databáze %1 nebyla nalezena.").arg(path));
    return canonical;
}

// The reindex's own backup of a local database, made here under its private
// name (never in place of anything) and no more open than the database file
// (without execute bits; 0600 when that mode cannot be read): the service
// keeps the mode of the file it finds.
void createReindexBackup(const QString& backupFile, const QString& database)
{
    struct stat st { };
    mode_t mode = 0600;
    if (::stat(QFile::encodeName(database).constData(), &st) == 0)
        mode = st.st_mode & 0666;
    try {
        qd::platform::createNewEmptyFile(backupFile, mode);
    } catch (const qd::platform::FilesError& e) {
        throw qd::Exception(QString::fromStdString(e.what()));
    }
}

} // namespace

namespace {

TReindexObserver& reindexObserver()
{
    static TReindexObserver observer;
    return observer;
}

} // namespace

void p_SetReindexObserver(TReindexObserver pObserver) { reindexObserver() = std::move(pObserver); }

void p_DropServerScratch(
    const QString& pServer, const QString& pPath, const QString& pUser, const QString& pPassword)
{
    try {
        qd::fb::Database scratch;
        scratch.DatabaseName = pServer + QLatin1Char(':') + pPath;
        scratch.DBParams
            = QStringList { QStringLiteral("user_name=") + pUser, QStringLiteral("password=") + pPassword };
        scratch.Open();
        scratch.DropDatabase();
    } catch (const std::exception& e) {
        qWarning().noquote() << "scratch database not dropped:" << pPath << p_ExceptionText(e);
    }
}

namespace {

// Removes a scratch file however the step that made it ends, unless it was
// swapped in.
class ScratchFile {
public:
    explicit ScratchFile(QString path) : path_(std::move(path)) { }
    ~ScratchFile()
    {
        if (!kept_ && QFileInfo::exists(path_) && !QFile::remove(path_))
            qWarning().noquote() << "scratch file not removed:" << path_;
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    const QString& path() const { return path_; }
    void keep() { kept_ = true; }

private:
    QString path_;
    bool kept_ = false;
};

quint8 progressPercent(int line) { return static_cast<quint8>(std::min(100, line * 100 / 4500)); }

} // namespace

std::uint8_t p_GetDbKind(qd::fb::Database* pDb, bool pWarn)
{
    if (!pDb)
        return 0;
    const QString name = pDb->DatabaseName.trimmed();
    if (name.isEmpty())
        return 0;
    QString server, folder, file, ext;
    if (!p_SplitDbConnection(name, server, folder, file, ext))
        return 0;
    const std::uint8_t kind = p_DbKindOfFilePart(file);
    if (kind == 0 && pWarn)
        p_WarningBox(QStringLiteral("Neznámý typ databáze!") + kNl + QStringLiteral("U databáze ") + name
            + QStringLiteral(" nebyl rozpoznán typ databáze."));
    return kind;
}

int p_GetConnectedUsers(qd::fb::Database* pDb, QString& pUsers, bool pQuiet)
{
    pUsers.clear();
    if (!pDb || pDb->DatabaseName.trimmed().isEmpty())
        return 0;
    bool opened = false;
    if (!pDb->Connected()) {
        try {
            pDb->Open();
            opened = true;
        } catch (const std::exception& e) {
            if (!pQuiet)
                p_WarningBox(p_ErrorMessage(QStringLiteral("Chyba připojení k databázi!") + kNl
                        + QStringLiteral("Databáze: ") + pDb->DatabaseName,
                    e));
            return 0;
        }
    }
    std::vector<qd::fb::Attachment> attachments;
    QString note;
    try {
        attachments = pDb->Attachments();
        // An upgrade run's own lock attachment is nobody else.
        std::erase_if(
            attachments, [](const qd::fb::Attachment& a) { return p_IsOwnRunLockAttachment(a.id); });
        note = p_LimitedAttachmentViewNote(pDb);
    } catch (const qd::fb::FbError&) {
        if (opened)
            pDb->Close();
        throw;
    }
    QStringList users;
    for (const auto& a : attachments)
        users << a.user;
    pUsers = users.join(QLatin1Char(','));
    if (opened)
        commitAndClose(pDb);
    if (!note.isEmpty()) {
        if (pQuiet)
            qWarning().noquote() << note;
        else
            p_WarningBox(note);
    }
    return static_cast<int>(attachments.size());
}

QString p_LimitedAttachmentViewNote(qd::fb::Database* pDb)
{
    if (!pDb || pDb->SeesAllAttachments())
        return {};
    return QStringLiteral("Uživatel %1 vidí jen svá vlastní připojení k databázi %2 (není SYSDBA, vlastníkem "
                          "databáze ani nemá roli RDB$ADMIN), proto nelze ověřit, zda databázi nepoužívají "
                          "jiní uživatelé.")
        .arg(pDb->ParamValue(QStringLiteral("user_name")).toUpper(), pDb->DatabaseName);
}

bool p_DropTmpObjects(qd::fb::Database* pDb, bool pTables, bool pViews)
{
    if (!(pTables || pViews) || !pDb || pDb->DatabaseName.trimmed().isEmpty())
        return false;
    QString users;
    if (p_GetConnectedUsers(pDb, users, false) > 1)
        return false;

    // A fresh attachment, so no metadata this one has cached holds the
    // objects that are about to go.
    const bool wasConnected = pDb->Connected();
    try {
        commitAndClose(pDb);
        pDb->Open();
    } catch (const qd::fb::FbError& e) {
        qWarning().noquote() << "TMP$ objects not dropped, the database did not open:" << e.message();
        return false;
    }

    auto& tr = pDb->DefaultTransaction();
    const auto pass = [&](bool tables) {
        QStringList names;
        p_SelectList(
            QStringLiteral(
                "select RDB$RELATION_NAME TAB from RDB$RELATIONS where RDB$RELATION_NAME like 'TMP$%'")
                + (tables ? QStringLiteral(" AND RDB$VIEW_BLR IS NULL")
                          : QStringLiteral(" AND RDB$VIEW_BLR IS NOT NULL")),
            pDb, &names);
        const QString drop = tables ? QStringLiteral("DROP TABLE %1") : QStringLiteral("DROP VIEW %1");
        while (!names.isEmpty()) {
            int dropped = 0;
            bool failed = false;
            for (qsizetype i = names.size() - 1; i >= 0; --i) {
                try {
                    p_ExecSql(drop.arg(p_QuoteIdentifier(names.at(i))), pDb);
                    // Firebird checks what depends on the object when the
                    // drop is committed.
                    if (tr.Active())
                        tr.CommitRetaining();
                    names.removeAt(i);
                    ++dropped;
                } catch (const qd::fb::FbError&) {
                    // Still used by another object: a later sweep tries again.
                    failed = true;
                    if (tr.Active())
                        tr.Rollback();
                }
            }
            if (!failed || dropped == 0)
                break;
        }
    };
    try {
        if (pTables)
            pass(true);
        if (pViews)
            pass(false);
    } catch (const qd::fb::FbError& e) {
        // The names could not be read: nothing more can be dropped.
        qWarning().noquote() << "TMP$ objects: the list could not be read:" << e.message();
    }
    if (!wasConnected)
        commitAndClose(pDb);
    return true;
}

void p_RepairGenerators(qd::fb::Database* pDb)
{
    const bool opened = openIfNeeded(pDb);
    try {
        if (p_SelectInt64(
                QStringLiteral(
                    "select count(*) from RDB$PROCEDURES where RDB$PROCEDURE_NAME = 'P_GENERATORS_REPAIR'"),
                pDb, nullptr, -1)
            > 0)
            p_ExecSql(QStringLiteral("EXECUTE PROCEDURE P_GENERATORS_REPAIR"), pDb);
    } catch (const std::exception&) {
        if (opened && pDb->Connected())
            pDb->Close();
        throw;
    }
    closeIfOpened(pDb, opened);
}

QString p_PrivateScratchCopyPath(const QString& pFolder, const QString& pExt)
{
    QString folder = p_LowerDbPath(pFolder);
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')) && !folder.endsWith(QLatin1Char('\\')))
        folder += QLatin1Char('/');
    const QString ext = pExt.toLower();
    return folder + QStringLiteral("dbreidx.") + qd::platform::uniqueRunToken()
        + (ext.isEmpty() ? QString() : QStringLiteral(".") + ext);
}

QString p_LocalScratchPath(const QString& pDbPath)
{
    QString target = QFileInfo(pDbPath).canonicalFilePath();
    if (target.isEmpty())
        target = QFileInfo(pDbPath).absoluteFilePath();
    const QFileInfo info(target);
    // A name no other run and no file of the user's has: the database
    // itself, or a "dbreidx" file of the user's, is never what a restore
    // writes into.
    return p_PrivateScratchCopyPath(info.absolutePath(), info.suffix());
}

QString p_ReindexBackupPath(const QString& pDbPath)
{
    return p_ChangeFileExt(pDbPath, qd::platform::uniqueRunToken() + QStringLiteral(".tmp.gbk"));
}

QString p_KeepReindexBackup(const QString& pBackupFile)
{
    const QString scratchSuffix = QStringLiteral(".tmp.gbk");
    if (!pBackupFile.endsWith(scratchSuffix) || !QFileInfo(pBackupFile).isFile())
        return pBackupFile;
    const QString kept = pBackupFile.left(pBackupFile.size() - scratchSuffix.size()) + QStringLiteral(".gbk");
    try {
        qd::platform::renameNoReplace(pBackupFile, kept);
        return kept;
    } catch (const qd::platform::FilesError& e) {
        qWarning().noquote() << "reindex backup kept under its scratch name:" << e.what();
        return pBackupFile;
    }
}

void p_SwapInRestoredDatabase(const QString& pRestored, const QString& pDbPath)
{
    const QString target = resolvedDatabaseFile(pDbPath);
    const DatabaseSwapLock lock(target);
    if (lock.error() != 0)
        throw qd::Exception(QStringLiteral("Nelze ověřit, zda databázi %1 nepoužívá jiné připojení (soubor nelze "
                                           "otevřít: %2). Databáze nebyla nahrazena.")
                                .arg(target, systemText(lock.error())));
    if (lock.busy())
        throw qd::Exception(
            QStringLiteral("Databázi %1 nelze nahradit obnovenou databází, protože ji používá jiné připojení.")
                .arg(target));
    struct stat st { };
    if (::fstat(lock.fd(), &st) != 0)
        throw qd::Exception(QStringLiteral("Vlastnosti souboru %1 nelze zjistit: %2").arg(target, systemText(errno)));
    const QByteArray restored = QFile::encodeName(pRestored);
    struct stat rs { };
    if (::stat(restored.constData(), &rs) != 0)
        throw qd::Exception(QStringLiteral("Obnovená databáze %1 nebyla nalezena.").arg(pRestored));
    // The restored file takes the owner, group and mode of the one it
    // replaces; one that cannot be given them does not replace it.
    if ((rs.st_uid != st.st_uid || rs.st_gid != st.st_gid)
        && ::chown(restored.constData(), st.st_uid, st.st_gid) != 0)
        throw qd::Exception(QStringLiteral("Obnovené databázi nelze nastavit vlastníka souboru %1: %2. Databáze "
                                           "nebyla nahrazena.")
                                .arg(target, systemText(errno)));
    if (::chmod(restored.constData(), st.st_mode & 07777) != 0)
        throw qd::Exception(QStringLiteral("Obnovené databázi nelze nastavit práva souboru %1: %2. Databáze "
                                           "nebyla nahrazena.")
                                .arg(target, systemText(errno)));
    // An upgrade run's lock on the file goes along to the file that takes
    // its name.
    if (!p_MoveRunLocks(target, pRestored))
        throw qd::Exception(
            QStringLiteral("Zámek aktualizace nelze přenést na obnovenou databázi %1. Databáze "
                           "nebyla nahrazena.")
                .arg(pRestored));
    if (::rename(restored.constData(), QFile::encodeName(target).constData()) != 0)
        throw qd::Exception(QStringLiteral("Soubor %1 nelze nahradit obnovenou databází: %2")
                                .arg(target, systemText(errno)));
}

void p_RestoreOverDatabase(qd::fb::ServiceManager& pService, bool pLocal, const QString& pBackupFile,
    const QString& pDbPath, const qd::fb::RestoreOptions& pOptions,
    const qd::fb::ServiceLineCallback& pOnLine)
{
    qd::fb::RestoreOptions options = pOptions;
    options.replace = true;
    if (!pLocal) {
        pService.Restore(pBackupFile, pDbPath, options, pOnLine);
        return;
    }
    // The scratch copy has a name of its own: the engine creates it anew
    // and replaces nothing.
    options.replace = false;
    ScratchFile scratch(p_LocalScratchPath(pDbPath));
    pService.Restore(pBackupFile, scratch.path(), options, pOnLine);
    p_SwapInRestoredDatabase(scratch.path(), pDbPath);
    scratch.keep();
}

namespace {

// The folder at the top of the file system pFolder is on: the disk as an
// administrator knows it ("/srv/data", "/").
QString mountPointOf(const QString& pFolder)
{
    struct stat here { };
    if (::stat(QFile::encodeName(pFolder).constData(), &here) != 0)
        return pFolder;
    QString folder = QFileInfo(pFolder).absoluteFilePath();
    for (;;) {
        const QString parent = QFileInfo(folder).absolutePath();
        struct stat above { };
        if (parent == folder || ::stat(QFile::encodeName(parent).constData(), &above) != 0
            || above.st_dev != here.st_dev)
            return folder;
        folder = parent;
    }
}

QString megabytes(qint64 pBytes) { return QString::number((pBytes + (1 << 20) - 1) >> 20); }

} // namespace

QString p_LocalRebuildRoomFault(const QString& pDbPath, qint64 pOtherBytes)
{
    const QString target = resolvedDatabaseFile(pDbPath);
    struct stat db { };
    if (::stat(QFile::encodeName(target).constData(), &db) != 0)
        return {}; // the rebuild says what is wrong with the file
    // The backup is never larger than the database it is taken of, and the
    // restored copy about as large: the database's size stands for both.
    struct TDisk {
        QString folder;
        dev_t device = 0;
        qint64 needed = 0;
    };
    std::vector<TDisk> disks;
    const auto need = [&](const QString& pFolder, qint64 pBytes) -> QString {
        struct stat st { };
        if (::stat(QFile::encodeName(pFolder).constData(), &st) != 0)
            return QStringLiteral("Složku %1 nelze zjistit: %2")
                .arg(pFolder, QString::fromLocal8Bit(std::strerror(errno)));
        for (TDisk& d : disks)
            if (d.device == st.st_dev) {
                d.needed += pBytes;
                return {};
            }
        disks.push_back({ pFolder, st.st_dev, pBytes });
        return {};
    };
    // The scratch copy beside the file the path resolves to, the backups
    // beside the path.
    QString fault = need(QFileInfo(target).absolutePath(), qint64(db.st_size));
    if (fault.isEmpty())
        fault = need(QFileInfo(pDbPath).absolutePath(), qint64(db.st_size) + pOtherBytes);
    if (!fault.isEmpty())
        return fault;
    for (const TDisk& d : disks) {
        struct statvfs fs { };
        if (::statvfs(QFile::encodeName(d.folder).constData(), &fs) != 0)
            return QStringLiteral("Volné místo na disku se složkou %1 nelze zjistit: %2")
                .arg(d.folder, QString::fromLocal8Bit(std::strerror(errno)));
        const qint64 free = qint64(fs.f_bavail) * qint64(fs.f_frsize);
        if (free < d.needed)
            return QStringLiteral(
                "Na disku %1 (složka %2) není dost místa pro přestavbu databáze %3: je "
                "třeba %4 MB volného místa pro zálohu a obnovenou kopii databáze, volných je "
                "%5 MB. Uvolněte místo na disku a spusťte aktualizaci znovu.")
                .arg(mountPointOf(d.folder), d.folder, pDbPath, megabytes(d.needed), megabytes(free));
    }
    return {};
}

bool p_Reindex(qd::fb::Database* pDb, bool pQuiet, int pPageSize, const QString& pLibrary)
{
    Q_UNUSED(pLibrary); // one client library serves every service here
    if (!pDb)
        return false;
    QString users;
    if (p_GetConnectedUsers(pDb, users, false) >= 2) {
        p_WarningBox(QStringLiteral("Při reindexaci databáze musí být připojen pouze jeden uživatel."));
        return false;
    }
    p_DropTmpObjects(pDb, true, true);

    QString user = pDb->ParamValue(QStringLiteral("user_name"));
    QString password = pDb->ParamValue(QStringLiteral("password"));
    QString server, port, path;
    const bool local = p_SplitServerPath(pDb->DatabaseName, server, port, path);
    if (!port.isEmpty())
        server += QLatin1Char('/') + port;
    if (local)
        server.clear();
    path = p_LowerDbPath(path);
    // A server's services ask for a login when the connection lacks one (the
    // embedded engine serves a local file without authentication).
    if (!local && (user.isEmpty() || password.isEmpty()) && !p_AskServiceLogin(user, password)) {
        p_WarningBox(QStringLiteral("Přihlášení k databázovému serveru bylo zrušeno, reindexace nebyla provedena."));
        return false;
    }
    QString dbServer, folder, file, ext;
    p_SplitDbConnection(pDb->DatabaseName, dbServer, folder, file, ext);
    // The backup and the scratch copy have private names beside the
    // database (on a server the server writes them there): a user's
    // "<database>.gbk" or "dbreidx" file is never touched.
    QString backupFile = p_ReindexBackupPath(path);
    bool backupStarted = false;
    // The embedded engine's restore into a full disk can fail on a thread of
    // its own, where nobody can catch it, and take the process with it; and
    // a rebuild that stops half-way leaves its backup on that disk. One that
    // has no room does not begin.
    if (local) {
        if (const QString fault = p_LocalRebuildRoomFault(path); !fault.isEmpty()) {
            p_WarningBox(QStringLiteral("Chyba při reindexaci databáze!") + kNl + fault + kNl
                + QStringLiteral("Původní databáze zůstala beze změny."));
            p_HideWait(true);
            return false;
        }
    }

    // Where the run is, for a message that tells the truth about the
    // database: untouched, being replaced on the server, or already the
    // restored one.
    enum class Stage { Untouched, Replacing, Replaced } stage = Stage::Untouched;
    bool ok = false;
    try {
        // The restore replaces the file, which the caller's own attachment
        // would keep busy. An upgrade run's lock stays held throughout: a
        // served database's lock attachment is handed over to its shutdown
        // only for the restore over it.
        commitAndClose(pDb);

        qd::fb::ServiceManager svc(server, user, password);
        svc.StallSeconds = qd::platform::settings::serviceStallSeconds();
        int line = 0;
        QString caption;
        const auto onLine = [&](const QString&) {
            ++line;
            p_ShowWait(caption, QString(), progressPercent(line));
            QCoreApplication::processEvents();
            return true;
        };
        TReindexMoment moment = TReindexMoment::Backup;
        bool told = false;
        const auto tell = [&](TReindexMoment pMoment) {
            if (auto& observer = reindexObserver())
                observer(pMoment);
        };
        const auto onStepLine = [&](const QString& pLine) {
            if (!told) {
                told = true;
                tell(moment);
            }
            return onLine(pLine);
        };
        const auto begin = [&](int step) {
            told = false;
            moment = step == 1 ? TReindexMoment::Backup
                : step == 2    ? TReindexMoment::ScratchRestore
                               : TReindexMoment::RestoreOver;
            line = 0;
            caption = QStringLiteral("Probíhá reindexace databáze %1/3 ...").arg(step);
            p_ShowWait(caption, QString(), 0);
        };
        const auto done = [&] { p_ShowWait(caption, QString(), 100); };
        // From the restore over the database on, the backup is the way back:
        // before it begins, the backup takes a name no cleanup of dead runs'
        // scratch files removes. One this computer can reach must have it.
        const auto keepBackup = [&] {
            const QString kept = p_KeepReindexBackup(backupFile);
            if (kept == backupFile && QFileInfo(backupFile).isFile())
                throw qd::Exception(
                    QStringLiteral("Zálohu %1 nelze přejmenovat, obnova přes databázi nebyla zahájena.")
                        .arg(backupFile));
            backupFile = kept;
        };

        svc.Attach();
        begin(1);
        // Like the backup before an upgrade, no wider than the database.
        if (local)
            createReindexBackup(backupFile, path);
        backupStarted = true;
        qd::fb::BackupOptions bo;
        bo.verbose = true;
        svc.Backup(path, backupFile, bo, onStepLine);
        done();

        qd::fb::RestoreOptions ro;
        ro.verbose = true;
        ro.replace = false; // the scratch copy is new; the step over the database replaces it
        ro.pageSize = pPageSize;
        if (local) {
            // Restored once, into the scratch copy that is then swapped in:
            // only a backup that has just restored cleanly replaces the
            // database, and no scratch file outlives the run.
            ScratchFile scratch(p_LocalScratchPath(path));
            begin(2);
            svc.Restore(backupFile, scratch.path(), ro, onStepLine);
            svc.Detach();
            done();
            begin(3);
            keepBackup();
            p_SwapInRestoredDatabase(scratch.path(), path);
            scratch.keep();
            stage = Stage::Replaced;
            done();
        } else {
            const QString scratch = p_PrivateScratchCopyPath(folder, ext);
            begin(2);
            try {
                svc.Restore(backupFile, scratch, ro, onStepLine);
            } catch (const std::exception&) {
                p_DropServerScratch(server, scratch, user, password);
                throw;
            }
            done();
            p_DropServerScratch(server, scratch, user, password);
            begin(3);
            // Whatever was written since the backup would be lost: someone
            // who came meanwhile keeps the database as it is.
            if (p_GetConnectedUsers(pDb, users, true) >= 2)
                throw qd::Exception(QStringLiteral(
                    "Databázi %1 mezitím začal používat jiný uživatel (%2), proto nebyla obnovena.")
                                        .arg(pDb->DatabaseName, users));
            commitAndClose(pDb);
            TRunLockHandover handover(pDb->DatabaseName);
            // Only this run knows why the database is shut down and whether
            // the restore over it has begun: a run that finds it so after
            // this one died reads it here (QDRebuildRecord.h).
            TRebuildRecord record(server, user, password, path);
            record.write(QStringList { pDb->DatabaseName } + handover.names(), backupFile);
            try {
                svc.ShutDown(path);
            } catch (const std::exception&) {
                record.remove();
                throw;
            }
            handover.shutDown();
            tell(TReindexMoment::ShutDown);
            bool online = false;
            try {
                keepBackup();
                // A signal that came meanwhile is bringing the database
                // online: the restore is not begun, the run ends.
                if (!record.restoreBegins(backupFile)) {
                    qd::platform::stopIfTerminating();
                    throw qd::Exception(QStringLiteral("Obnova přes databázi nebyla zahájena."));
                }
                stage = Stage::Replacing;
                for (int attempt = 1;; ++attempt) {
                    try {
                        p_RestoreOverDatabase(svc, false, backupFile, path, ro, onStepLine);
                        break;
                    } catch (const qd::fb::FbError& e) {
                        // Another run that knocks on the shut database just
                        // then keeps it "in use" for a moment, and the drop
                        // the restore begins with fails: the database is
                        // still the old one, shut, and the restore is tried
                        // again.
                        if (!e.hasCode(isc_obj_in_use) || attempt >= kRestoreAttempts)
                            throw;
                        qWarning().noquote() << "restore over the shut database tried again:" << e.message();
                        QThread::msleep(250);
                    }
                }
            } catch (const std::exception&) {
                // Shut down, the database would stay out of everyone's reach;
                // a restore that failed before it replaced anything leaves
                // the old one there.
                try {
                    svc.BringOnline(path);
                    online = true;
                } catch (const std::exception& e) {
                    qWarning().noquote()
                        << "database not brought online after the failed restore:" << p_ExceptionText(e);
                }
                // Still shut, it keeps its record: the next run names the
                // restore and the backup.
                if (online)
                    record.remove();
                throw;
            }
            stage = Stage::Replaced;
            record.remove();
            tell(TReindexMoment::Restored);
            QString reason;
            if (handover.takeBack(reason) != TRunLockResult::Taken)
                throw qd::Exception(reason);
            svc.Detach();
            done();
        }

        p_SetVersionDomain(pDb);
        p_RepairGenerators(pDb);
        ok = true;
        // The backup was only the way through: it goes. On a server of
        // another computer it is out of reach and stays under its private
        // name.
        if (QFileInfo(backupFile).isFile() && !QFile::remove(backupFile))
            qWarning().noquote() << "reindex backup not removed:" << backupFile;
    } catch (const std::exception& e) {
        QString text = QStringLiteral("Chyba při reindexaci databáze!") + kNl + p_ExceptionText(e) + kNl;
        // The backup named below as the way back leaves the scratch name.
        if (stage != Stage::Untouched)
            backupFile = p_KeepReindexBackup(backupFile);
        switch (stage) {
        case Stage::Untouched:
            // The database is whole: the backup made for the reindex is
            // of no use and goes (a name that was in the way is not ours).
            if (backupStarted && QFileInfo(backupFile).isFile() && !QFile::remove(backupFile))
                qWarning().noquote() << "reindex backup not removed:" << backupFile;
            text += QStringLiteral("Původní databáze zůstala beze změny.");
            break;
        case Stage::Replacing:
            text += QStringLiteral("Obnova přes databázi na serveru se nezdařila, databáze může být poškozena. "
                                   "Záloha databáze je uložena v souboru %1.")
                        .arg(backupFile);
            break;
        case Stage::Replaced:
            text += QStringLiteral("Databáze už byla nahrazena databází obnovenou ze zálohy (data jsou úplná); "
                                   "nezdařil se až následný krok. Záloha původní databáze je uložena v souboru %1.")
                        .arg(backupFile);
            break;
        }
        p_WarningBox(text);
    }
    p_HideWait(true);
    if (!pQuiet) {
        if (ok)
            p_InfoBox(QStringLiteral("Reindexace byla úspěšně provedena."));
        else
            p_InfoBox(QStringLiteral("Reindexace se nezdařila.") + kNl
                + QStringLiteral("Databáze je pravděpodobně poškozena, kontaktujte firmu QUELTAR s.r.o."));
    }
    return ok;
}

void p_SetVersionDomain(qd::fb::Database* pDb)
{
    if (!pDb)
        return;
    try {
        openIfNeeded(pDb);
        for (const QString& domain : p_MarkerDropOrder())
            if (markerExists(pDb, domain))
                p_ExecSql(QStringLiteral("DROP DOMAIN %1").arg(domain), pDb);
        commitAndClose(pDb);
        openIfNeeded(pDb);
        const QString domain = p_MarkerDomainOf(p_ServerVersionText(p_GetServerVersion(pDb)));
        if (!domain.isEmpty())
            p_ExecSql(QStringLiteral("CREATE DOMAIN %1 AS INTEGER").arg(domain), pDb);
        commitAndClose(pDb);
    } catch (const std::exception& e) {
        // The marker is only a hint for the next structure check; without it
        // that check reindexes again.
        qWarning().noquote() << "structure marker not written:" << p_ExceptionText(e);
        try {
            if (pDb->Connected())
                pDb->Close();
        } catch (const qd::fb::FbError& closeError) {
            qWarning().noquote() << "closing after the marker failed:" << closeError.message();
        }
    }
}

bool p_GetStructureVersion(qd::fb::Database* pDb, QString& pServerVersion, QString& pStructureVersion)
{
    pServerVersion.clear();
    pStructureVersion.clear();
    if (!pDb)
        return false;
    try {
        openIfNeeded(pDb);
        if (!pDb->Connected())
            return false;
        for (const QString& domain : p_MarkerLookupOrder())
            if (markerExists(pDb, domain)) {
                pStructureVersion = p_ServerVersionOfMarker(domain);
                break;
            }
        pServerVersion = p_ServerVersionText(pDb->ServerVersion());
        pDb->DefaultTransaction().CommitRetaining();
        return true;
    } catch (const std::exception& e) {
        qWarning().noquote() << "structure version not read:" << p_ExceptionText(e);
        return false;
    }
}

bool p_CheckServerVersion(qd::fb::Database* pDb, bool pAutomatic)
{
    if (!pDb)
        return false;
    const bool wasConnected = pDb->Connected();
    QString serverVersion, structureVersion;
    // A database that cannot be read cannot be reindexed either; calling it a
    // match would hide the failure.
    if (!p_GetStructureVersion(pDb, serverVersion, structureVersion))
        return false;
    if (structureVersion == serverVersion) {
        // Opened only to read the marker: closed again.
        if (!wasConnected)
            commitAndClose(pDb);
        return true;
    }

    bool result = false;
    bool reindex = pAutomatic;
    if (!pAutomatic) {
        const QString q = QStringLiteral("Struktura připojené databáze se neshoduje s verzí SQL serveru.")
            + kNl
            + QStringLiteral("Struktura databáze byla vytvořena pro Firebird verze %1.").arg(structureVersion)
            + kNl + QStringLiteral("Nyní používáte Firebird verze %1.").arg(serverVersion) + kNl
            + QStringLiteral("Doporučujeme provést reindexaci databáze.") + kNl + kNl
            + QStringLiteral("Přejete si nyní provést reindexaci?");
        reindex = p_MessageBoxStr(q, QStringLiteral("Dotaz"), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON1)
            == IDYES;
        if (!reindex)
            p_WarningBox(QStringLiteral(
                "Program možná nebude korektně fungovat s databází určenou pro jinou verzi SQL serveru."));
    }
    if (reindex) {
        try {
            commitAndClose(pDb);
        } catch (const qd::fb::FbError& e) {
            qWarning().noquote() << "closing before the reindex failed:" << e.message();
        }
        result = p_Reindex(pDb, pAutomatic, 8192, QStringLiteral("gds32.dll"));
        try {
            openIfNeeded(pDb);
        } catch (const qd::fb::FbError& e) {
            // The caller finds the database closed and says so when it needs it.
            qWarning().noquote() << "reopening after the reindex failed:" << e.message();
        }
    }
    if (!wasConnected && pDb->Connected()) {
        try {
            commitAndClose(pDb);
        } catch (const qd::fb::FbError& e) {
            qWarning().noquote() << "closing after the structure check failed:" << e.message();
        }
    }
    return result;
}

bool p_ExecSql(const QString& pSql, qd::fb::Database* pDb) { return p_ExecSql(pSql, pDb, {}); }

bool p_ExecSql(const QString& pSql, qd::fb::Database* pDb, const QVariantList& pParams)
{
    Statement st(pDb);
    st.run(pSql, pParams);
    st.finish();
    return true;
}

qint64 p_SelectInt64(const QString& pSql, qd::fb::Database* pDb, qd::fb::Transaction* pTr, qint64 pDefault)
{
    return p_SelectInt64(pSql, pDb, pTr, pDefault, {});
}

qint64 p_SelectInt64(const QString& pSql, qd::fb::Database* pDb, qd::fb::Transaction* pTr, qint64 pDefault,
    const QVariantList& pParams)
{
    Statement st(pDb, pTr);
    st.run(pSql, pParams);
    auto& q = st.query();
    const QString text = q.Eof() || q.FieldCount() == 0 ? QString() : q.Fields(0).AsString().trimmed();
    st.finish();
    if (text.isEmpty())
        return pDefault;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok)
        throw EDatabaseError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return value;
}

void p_SelectList(const QString& pSql, qd::fb::Database* pDb, QStringList* pList)
{
    p_SelectList(pSql, pDb, pList, {});
}

void p_SelectList(const QString& pSql, qd::fb::Database* pDb, QStringList* pList, const QVariantList& pParams)
{
    if (!pList)
        return;
    Statement st(pDb);
    st.run(pSql, pParams);
    auto& q = st.query();
    pList->clear();
    while (!q.Eof()) {
        pList->append(q.Fields(0).AsString().trimmed());
        q.Next();
    }
    st.finish();
}

bool p_TableExists(qd::fb::Database* pDb, const QString& pTable)
{
    if (!pDb || !pDb->Connected()) {
        p_WarningBox(
            QStringLiteral("Není připojena databáze! Nelze zjistit zda existuje tabulka '%1'.").arg(pTable));
        return false;
    }
    if (!pDb->DefaultTransaction().Active()) {
        p_WarningBox(
            QStringLiteral("Není spuštěna transakce! Nelze zjistit zda existuje tabulka '%1'.").arg(pTable));
        return false;
    }
    return p_SelectInt64(
               QStringLiteral("SELECT COUNT(*) FROM RDB$RELATIONS WHERE (UPPER(RDB$RELATION_NAME) = ?)"), pDb,
               nullptr, 0, { pTable.toUpper() })
        > 0;
}

bool p_GetPrimaryKey(qd::fb::Database* pDb, const QString& pTable, QString& pColumns, QString& pCondition)
{
    pColumns.clear();
    pCondition.clear();
    if (pTable.isEmpty() || !pDb)
        return false;
    openIfNeeded(pDb);
    QStringList keys;
    p_SelectList(QStringLiteral("SELECT INSE.RDB$FIELD_NAME AS PK") + kNl
            + QStringLiteral("FROM RDB$INDEX_SEGMENTS INSE") + kNl
            + QStringLiteral(
                "LEFT JOIN RDB$RELATION_CONSTRAINTS RECO ON RECO.RDB$INDEX_NAME = INSE.RDB$INDEX_NAME")
            + kNl
            + QStringLiteral("WHERE (RECO.RDB$CONSTRAINT_TYPE='PRIMARY KEY') AND (RECO.RDB$RELATION_NAME=?)")
            + kNl + QStringLiteral("ORDER BY INSE.RDB$FIELD_POSITION"),
        pDb, &keys, { pTable.toUpper() });
    p_BuildKeyCondition(keys, pColumns, pCondition);
    return !keys.isEmpty();
}

bool p_BuildTableSql(qd::fb::Database* pDb, const QString& pTable, QString& pSelect, QString& pRefresh,
    QString& pInsert, QString& pUpdate, QString& pDelete, bool pOrderByKey)
{
    pSelect.clear();
    pRefresh.clear();
    pInsert.clear();
    pUpdate.clear();
    pDelete.clear();
    if (pTable.isEmpty() || !pDb)
        return false;
    openIfNeeded(pDb);
    if (!pDb->Connected())
        return false;
    QStringList columns;
    p_SelectList(QStringLiteral("SELECT RDB$FIELD_NAME") + kNl + QStringLiteral("FROM RDB$RELATION_FIELDS")
            + kNl + QStringLiteral("WHERE(RDB$RELATION_NAME = ?)") + kNl
            + QStringLiteral("ORDER BY RDB$FIELD_POSITION"),
        pDb, &columns, { pTable });
    for (QString& c : columns)
        c = c.trimmed().toUpper();
    QString keyColumns, keyCondition;
    p_GetPrimaryKey(pDb, pTable, keyColumns, keyCondition);
    const QStringList keys = keyColumns.isEmpty() ? QStringList() : keyColumns.split(QLatin1Char(','));
    TTableSqlTexts texts;
    if (!p_BuildTableSqlTexts(pTable, columns, keys, pOrderByKey, texts))
        return false;
    pSelect = texts.select;
    pRefresh = texts.refresh;
    pInsert = texts.insert;
    pUpdate = texts.update;
    pDelete = texts.del;
    return true;
}

std::int16_t p_DbBackup(qd::fb::Database* pDb, const QString& pBackupFile, TSilentMode pMode,
    const qd::fb::BackupOptions& pOptions, const QString& pLibrary, bool pVerify, QString* pMade,
    QString* pError)
{
    if (pError)
        pError->clear();
    if (!pDb) {
        if (pError)
            *pError = QStringLiteral("Není nastavena databáze.");
        p_ErrorBox(QStringLiteral("Není nastavena databáze."));
        return -1;
    }
    const QDateTime now = QDateTime::currentDateTime();
    TfrmIBback frm;
    frm.chkKontrolaZalohy->setChecked(pVerify);
    QString server, port, path;
    frm.fvLocal = p_SplitServerPath(pDb->DatabaseName, server, port, path);
    frm.fvServer = port.isEmpty() ? server : server + QLatin1Char('/') + port;
    frm.fvPort = port;
    frm.fvDatabase = path;
    frm.fvLibrary = pLibrary;
    frm.edtDatabaseFile->setText(path);

    QString backupFile = pBackupFile;
    if (backupFile.isEmpty()) {
        QString ext;
        p_BackupExt(pDb->DatabaseName, ext);
        backupFile = p_DefaultBackupFileName(path, now, ext);
    }
    frm.fvBackupFile = backupFile;
    frm.edtBackupFile->setText(backupFile);

    frm.fvUserName = pDb->ParamValue(QStringLiteral("user_name"));
    frm.fvPassword = pDb->ParamValue(QStringLiteral("password"));
    frm.fvBackup = true;
    frm.fvSilentMode = pMode;
    frm.fvBackOptions = pOptions;
    frm.fvRestOptions.replace = true;
    const auto made = [&](std::int16_t pResult) {
        if (pResult == 1 && pMade)
            *pMade = frm.fvBackupFile;
        return pResult;
    };

    switch (pMode) {
    case smShowGo:
    case smShowGoNoSuccessInfo:
        frm.setEnabled(false);
        frm.show();
        frm.repaint();
        frm.setResult(mrNone);
        frm.btnZalohaClick();
        frm.close();
        // The real outcome: a refused input (no file, a floppy, an existing
        // file kept) made no backup either.
        return made(frm.result() == mrOk ? 1 : -1);
    case smSilent:
        if (frm.p_DbZaloha())
            return made(1);
        if (pError)
            *pError = frm.fvLastError;
        return -1;
    case smNormal:
    case smNormalNoProgress:
    case smShowDisabled:
        break;
    }
    switch (qd::platform::execModal(frm)) {
    case mrOk:
        return made(1);
    case mrCancel:
    case mrNone: // not shown at all (unattended) counts as cancelled
        return 0;
    default:
        return -1;
    }
}
