#pragma once
// Maintenance routines over the caller's open database component: the
// database kind, the backup entry (which drives the backup dialog), attached
// users, temporary TMP$ objects, the generator repair, the reindex through
// the backup and restore services, the structure marker domains with the
// structure-versus-server check, and small SQL helpers including the
// statements generated for a table. Each routine leaves the component the
// caller's; where it opens or closes the connection the comment says so.

#include "database/QDMaintText.h"
#include "database/fIBbackLines.h"
#include "platform/firebird/fbservices.h"

#include <QString>
#include <QStringList>
#include <QVariantList>

#include <cstdint>
#include <functional>

namespace qd::fb {
class Database;
class Transaction;
} // namespace qd::fb

// 0 unknown, 1 the product database, 2 and 3 the layouts of the other
// families, from the file name only. With pWarn an unknown kind is told.
std::uint8_t p_GetDbKind(qd::fb::Database* pDb, bool pWarn);

// Backs the database up through the backup dialog. An empty file name gives
// the database's name with a time stamp and the backup extension. 1 done, 0
// cancelled by the user, -1 failed or not started. pLibrary names the client
// library of the original platform; the services here always use the one
// client this program is linked with. With pMade, the file the backup went
// to is stored there when it was made (result 1). With pError, why a
// backup in smSilent mode failed (result -1) is stored there, as its
// warning said it.
std::int16_t p_DbBackup(qd::fb::Database* pDb, const QString& pBackupFile, TSilentMode pMode,
    const qd::fb::BackupOptions& pOptions, const QString& pLibrary, bool pVerify, QString* pMade = nullptr,
    QString* pError = nullptr);

// Number of attachments (the caller's own included) and their user names as
// comma-separated text; 0 when the database cannot be opened. Opens a closed
// database and closes it again. When the login cannot see other users'
// attachments, says so (a warning box, standard error when unattended or
// pQuiet) and counts what it sees.
int p_GetConnectedUsers(qd::fb::Database* pDb, QString& pUsers, bool pQuiet);

// The note for a login that sees only its own attachments (neither SYSDBA,
// nor the database's owner, nor holding RDB$ADMIN), so a count of one proves
// nothing; empty when the login sees every attachment. The database must be
// connected.
QString p_LimitedAttachmentViewNote(qd::fb::Database* pDb);

// Drops the TMP$ tables and/or views, dependent ones in as many sweeps as it
// takes. Only when the caller is the only attachment; reconnects first.
bool p_DropTmpObjects(qd::fb::Database* pDb, bool pTables, bool pViews);

// Runs P_GENERATORS_REPAIR when the database has it. Errors pass.
void p_RepairGenerators(qd::fb::Database* pDb);

// Backup (into p_ReindexBackupPath) and two restores through the services
// (first into a private scratch copy, then over the database), the marker
// domain and the generator repair. The database is overwritten only after
// the scratch restore succeeded. The backup and the scratch copy go after
// success and after a failure that left the database untouched; a failure
// after the database was touched keeps the backup and names it. Only for
// the caller's single attachment. Leaves the database closed.
// An upgrade run's lock on the database stays held all the while. A served
// database is restored over in full shutdown (a run that comes then is
// refused as busy), and the run's lock attachment is taken back right
// after; when it cannot be, the rebuild fails. The shutdown is recorded
// before it is made (QDRebuildRecord.h), and before the restore over the
// database begins its backup leaves the scratch name for the kept one
// (p_KeepReindexBackup): a run that dies then leaves the way back, which
// goes only when the rebuild has finished.
bool p_Reindex(qd::fb::Database* pDb, bool pQuiet, int pPageSize, const QString& pLibrary);

// Whether the local database pDbPath can be rebuilt where it is: the disk
// of the file the path resolves to must hold the restored copy, the disk of
// the path's folder the rebuild's backup and pOtherBytes besides (a backup
// the caller takes first), each counted at the database's size. Empty when
// there is room; otherwise the reason, naming the disk and the room
// needed. Only a local file is asked; one that cannot be read is left to
// the rebuild to tell.
QString p_LocalRebuildRoomFault(const QString& pDbPath, qint64 pOtherBytes = 0);

// The moments of a rebuild (p_Reindex) an observer is told of: the first
// output line of the backup, of the scratch restore and of the restore
// over the database; of a served database its shutdown (before the restore
// over it) and the end of the restore (before the run's lock is taken back).
enum class TReindexMoment { Backup, ScratchRestore, ShutDown, RestoreOver, Restored };
using TReindexObserver = std::function<void(TReindexMoment)>;
// For tests that act at those moments; empty: nobody is told.
void p_SetReindexObserver(TReindexObserver pObserver);

// Restores pBackupFile over the database pDbPath through pService. A local
// database (a file of this computer) is restored once, into the scratch copy
// beside the file the path resolves to, which is then swapped in
// (p_SwapInRestoredDatabase); a failing restore leaves the original whole
// and no scratch file. A server's database is replaced by the restore
// service itself. Errors raise.
void p_RestoreOverDatabase(qd::fb::ServiceManager& pService, bool pLocal, const QString& pBackupFile,
    const QString& pDbPath, const qd::fb::RestoreOptions& pOptions,
    const qd::fb::ServiceLineCallback& pOnLine);

// A scratch copy in pFolder (a local folder or one on the server) with a
// name no other run and no file of the user's has:
// "dbreidx.<run token>.<ext>" (platform/files/newfile.h). Restores into it
// never replace; one a killed run left is removed by a later run
// (platform/files/deadrunfiles.h).
QString p_PrivateScratchCopyPath(const QString& pFolder, const QString& pExt);

// The scratch copy of a local database, in the folder of the file the path
// resolves to (so the swap is a rename on one file system), named by
// p_PrivateScratchCopyPath: never the database itself nor a user's file.
QString p_LocalScratchPath(const QString& pDbPath);

// The reindex's own backup of pDbPath, beside it under a private name:
// "<database>.<run token>.tmp.gbk". A user's "<database>.gbk" is never
// touched; one a killed run left is removed by a later run.
QString p_ReindexBackupPath(const QString& pDbPath);

// The reindex's backup pBackupFile kept as the way back of a failed
// rebuild: out of the scratch name that a later run removes, as
// "<database>.<run token>.gbk" when the file is reachable here. Gives the
// name the backup has now (pBackupFile when it could not be renamed).
QString p_KeepReindexBackup(const QString& pBackupFile);

// Drops the scratch database pPath that a restore made on the server
// pServer ("host" or "host/port"). Best effort: one that stays is told on
// the log.
void p_DropServerScratch(
    const QString& pServer, const QString& pPath, const QString& pUser, const QString& pPassword);

// Puts the restored file pRestored in place of the local database pDbPath:
// the file the path resolves to (a link stays a link) is replaced, keeping
// its owner, group and mode. Refused (nothing changed) when the database is
// in use or the in-use check cannot open it. Raises qd::Exception.
void p_SwapInRestoredDatabase(const QString& pRestored, const QString& pDbPath);

// Replaces the marker domain by the one of the current server. Silent; leaves
// the database closed.
void p_SetVersionDomain(qd::fb::Database* pDb);

// The server version text ("3.0") and the one the structure was built for
// (empty without marker). False on any error.
bool p_GetStructureVersion(qd::fb::Database* pDb, QString& pServerVersion, QString& pStructureVersion);

// True when the structure matches the server; otherwise reindexes (asking
// first unless pAutomatic) and gives the reindex's result.
bool p_CheckServerVersion(qd::fb::Database* pDb, bool pAutomatic);

// Runs one statement on the default transaction (started and committed here
// when it was not active). Errors pass; the result is true.
bool p_ExecSql(const QString& pSql, qd::fb::Database* pDb);
bool p_ExecSql(const QString& pSql, qd::fb::Database* pDb, const QVariantList& pParams);

// First column of the first row as a 64-bit integer; pDefault for no row or
// NULL. pTr null means the default transaction. Errors pass. Parameters are
// bound in "?" order.
qint64 p_SelectInt64(const QString& pSql, qd::fb::Database* pDb, qd::fb::Transaction* pTr, qint64 pDefault);
qint64 p_SelectInt64(const QString& pSql, qd::fb::Database* pDb, qd::fb::Transaction* pTr, qint64 pDefault,
    const QVariantList& pParams);

// Clears the list and fills it with the trimmed first column of every row.
// Nothing happens without a list. Errors pass.
void p_SelectList(const QString& pSql, qd::fb::Database* pDb, QStringList* pList);
void p_SelectList(
    const QString& pSql, qd::fb::Database* pDb, QStringList* pList, const QVariantList& pParams);

// Whether the table exists (name compared upper-cased); warns when the
// database or its transaction is not ready.
bool p_TableExists(qd::fb::Database* pDb, const QString& pTable);

// Primary key columns ("A,B") and the condition "(A=:A) AND (B=:B)".
bool p_GetPrimaryKey(qd::fb::Database* pDb, const QString& pTable, QString& pColumns, QString& pCondition);

// Select, refresh, insert, update and delete statements of a table (see
// p_BuildTableSqlTexts). False for an empty name, a component without
// transaction, no connection or a table without columns.
bool p_BuildTableSql(qd::fb::Database* pDb, const QString& pTable, QString& pSelect, QString& pRefresh,
    QString& pInsert, QString& pUpdate, QString& pDelete, bool pOrderByKey);
