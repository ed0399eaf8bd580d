#pragma once
// The data work around the upgrade of one product database: the repairs
// before its version is raised (p_RepairBeforeUpgrade) and the updates and
// conversions after it (p_UpdateAfterUpgrade), each tied to the version the
// database had, plus the stored-files table SOUBORY. What they need of the
// run (folders, the run's failure texts, how to open a database with the
// program's own message) comes in a TUpgradeDataContext; the upgrade program
// fills it from its run state.
//
// SOUBORY keeps the backup-tool archives for the Windows products that read
// it; nothing in this system ever starts a program taken from it.

#include "database/QDUpgradeState.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <functional>

namespace qd::fb {
class Database;
}

struct TUpgradeDataContext {
    // The package's data folder (code-list files, backup-tool archives).
    QString DataDir;
    // Folder of the upgrade logs.
    QString LogDir;
    // The main database's version label for the upgrade log name.
    QString MainDbVersion;
    // The run's failure texts; the SLOZKA stop sets the first one.
    QStringList* FailureMessages = nullptr;
    // Opens a closed database and starts its default transaction, showing
    // its own message on failure. Empty: opened here with a plain message.
    std::function<bool(qd::fb::Database&)> OpenDbChecked;
    // Upgrade log file name for a database name and version label; empty
    // gives "<database file>_<version>.log".
    std::function<QString(const QString&, const QString&)> UpgradeLogName;
    // The current year (tests fix it); 0 reads the clock.
    int CurrentYear = 0;
    // The backup of this database taken before its upgrade in this run;
    // empty when none was taken.
    QString BackupFile;
};

// Pre-upgrade repairs; false when the database cannot be opened or holds
// duplicates the scripts cannot cope with (NAHRDIL; SLOZKA below 1.4.0).
// First of all, a SUBJEKT_BU row left by an interrupted repair switches the
// trigger on again.
bool p_RepairBeforeUpgrade(qd::fb::Database& pDb, int pVersion, const TUpgradeDataContext& pContext);

// Post-upgrade updates for a database that had version pOldVersion: the
// steps of that version are recorded as owed (p_RecordOwedWork without the
// start and import rows) and finished (p_FinishOwedSteps). True when every
// owed step is done without refused rows.
bool p_UpdateAfterUpgrade(qd::fb::Database& pDb, int pOldVersion, const TUpgradeDataContext& pContext);

// ---- owed post-upgrade work
//
// An upgrade is either finished or visibly owed: the rows of section UPGRADE
// say what a database still owes (database/QDUpgradeState.h, which alone
// reads them). The chain's last step writes "<version>_post" instead of the
// plain version. Each step's row is deleted in the transaction of the
// step's last commit; the one that deletes the last step row also writes
// the plain version and deletes START. The import rebuild and the structure
// work are owed only through their rows, never through the version.

// Written before a chain's first structure marker, once the plan has been
// checked whole: a row for every step owed from pVersion (the plain version
// the chain starts at) beside the rows already there, START when absent or
// above pVersion (a START above the database's own version would leave
// steps out), STRUCTURE (the rebuild or structure check after the chain)
// and with pImportDb the IMPORTDB row; BACKUP names pBackupFile, the backup
// taken before the chain, when there is one. Each row commits.
void p_RecordOwedWork(
    qd::fb::Database& pDb, const QString& pVersion, bool pImportDb, const QString& pBackupFile = QString());
// The Czech name of a step for messages ("číselník ZÚJ (soubor zuj2013.07.csv)").
QString p_AfterStepTitle(const QString& pStep);
// Deleting the import-rebuild row and the structure row (committed).
void p_ImportDbDone(qd::fb::Database& pDb);
void p_StructureDone(qd::fb::Database& pDb);
// Records the structure work after a chain that started at pFromVersion
// (committed).
void p_OweStructureWork(qd::fb::Database& pDb, const QString& pFromVersion);

// Runs the owed steps in table order, each ending with its row deleted in
// its last transaction. A step that fails (an error, or a routine that
// committed nothing) stays owed and stops the steps after it; one whose
// load noted refused rows (qd::upgdata::noteRefusedRows) is done. Every
// failure and refusal is warned about and gets one text in pFailures,
// naming the database and the step. True when every step is done, refused
// rows or not (pFailures then tells the refusals). Whether a step applies
// is decided by the database that runs it: an archive drops the rows of
// main-only steps and of the import rebuild, with a line in its log. Rows
// that do not add up (p_OwedWorkFault) leave the database untouched and
// give false. With no step owed any more, "<version>_post" becomes the
// plain version.
bool p_FinishOwedSteps(qd::fb::Database& pDb, const TUpgradeDataContext& pContext, QStringList& pFailures);

// The sentence a step's failure text gets when the engine says the
// database is damaged: the way back is the backup taken before the upgrade
// (pBackupFile, or without its name when there is none). Empty for any
// other error.
QString p_DamagedDatabaseNote(const std::exception& pError, const QString& pBackupFile);

// Which post-upgrade steps run for an old version, main or archive, in the
// order they run (names of the routines, "P_ZME_SETPOCET_ALL", "PRELIST",
// "GENERATORS").
QStringList p_UpdateAfterUpgradeSteps(int pOldVersion, bool pArchive);
// The code-list file of the data folder a post-upgrade step loads
// ("psc2010.10.csv"); empty for a step that reads no file.
QString p_StepDataFile(const QString& pStep);
// The data that stop the repairs of a database at pVersion: duplicate
// NAHRDIL rows, and below 1.4.0 duplicate SLOZKA rows. Read only; empty
// when there are none, else the Czech reason naming the database.
QString p_RepairBlockingData(qd::fb::Database& pDb, int pVersion);
// Which repair blocks run for a version ("140", "141", "141-ELEKTROZAR",
// "159", "166", "171", "177").
QStringList p_RepairBlocks(int pVersion);

// Creates SOUBORY and stores the backup-tool archives found in pDataDir.
bool p_CreateStoredFiles(qd::fb::Database& pDb, const QString& pDataDir);

// Conversions of p_UpdateAfterUpgrade. Each commits its work once, at its
// end, through qd::upgdata::commitLoad, so that the bookkeeping of its owed
// step commits with it. p_RecreateZahlZap needs several transactions and
// restarts from any point (it drops only what exists); p_SetHlasCovYear adds
// its key only when missing.
bool p_SplitVaznoEdit(qd::fb::Database& pDb);
bool p_ConvertIdList(qd::fb::Database& pDb);
bool p_ConvertOdpsklProperty(qd::fb::Database& pDb);
bool p_RecreateZahlZap(qd::fb::Database& pDb);
bool p_MoveInvoiceTexts(qd::fb::Database& pDb);
bool p_SetHlasCovYear(qd::fb::Database& pDb, int pCurrentYear = 0);

struct TUnNumbers {
    QString n[4];
};
// Up to four UN numbers of an UNCISLO text; a fifth and later are dropped.
TUnNumbers p_ParseUnNumbers(const QString& pText);
// The four characters when they read as a non-zero integer, else empty.
QString p_UnNumberOrEmpty(const QString& pText);
// The 16-character property text of an ODPSKL row.
QString p_ConvertedProperty(const QString& pValue);

namespace qd::upgdata {

// Called before every statement and every commit by which the repairs and
// the conversions change a database, with the statement's text or
// "COMMIT". The programs set none; the interruption tests stop a run at one
// of these points as a kill or a power cut would.
using TInterruptHook = std::function<void(const QString& pPoint)>;
void setInterruptHook(TInterruptHook pHook);

} // namespace qd::upgdata

// Texts of the duplicate-folder stop; the support contact is named here.
inline constexpr const char* kSupportContactFullName = "Ing. Radek Vlček";
inline constexpr const char* kSupportContactSurname = "Vlček";
inline constexpr const char* kMakerCompany = "QUELTAR s.r.o.";
inline constexpr const char* kMakerSupportPhone = "+420 553 612 480";
