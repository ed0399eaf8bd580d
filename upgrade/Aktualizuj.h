#pragma once
// The whole upgrade run that Ravnel's Start button starts (p_Aktualizuj): the
// checks, backup and version chain of the main database, then every yearly
// archive database, the import-database rebuild, the support databases and
// the failure report. It needs no window: everything it shows goes through
// the host it is given, and the main window only forwards to it. The main
// window's components are passed in (dbQxr, dbTmp), so is the structure check.

#include "upgrade/UpgradeHost.h"
#include "upgrade/UpgradeRun.h"
#include "upgrade/VersionChain.h"

#include "UpgradeShared/uUpgradeData.h"

#include <QDateTime>
#include <QHash>
#include <QSet>

#include <vector>

namespace qd::fb {
class Database;
}

// What one database's turn came to: done (or nothing to do), skipped on
// purpose (a person said No to its use by others), or failed with the
// failure entries it wrote, which give the reasons. The backup taken is the
// way back of a turn that changed the database.
struct TTurnResult {
    enum class TOutcome { Done, Skipped, Failed };
    TOutcome Outcome = TOutcome::Failed;
    QStringList Reasons;
    QString Backup;
    // The main database's turn: the run goes no further.
    bool EndsRun = false;
    // The main database's turn: it is whole at its plain version with
    // nothing owed, so the import database may be rebuilt from it (rows a
    // load refused and tolerated fail the turn, but leave it whole).
    bool Finished = false;
    // A main database's turn that ends the run with its failure list shown
    // (no way back was made, the repairs failed); a check the run stops on
    // is told by its box alone.
    bool ShowFailures = false;
    bool failed() const { return Outcome == TOutcome::Failed; }
};

// The plan's texts of the main database's turn and of the archive of pYear.
TTurnTexts p_MainTurnTexts();
TTurnTexts p_ArchiveTurnTexts(int pYear);

// Writes one failure entry where nobody sees the error form: an unattended
// run tells it on standard error and appends it to the failure list in
// pLogDir (kFailureListFile). Empty when done (or attended), else the text
// of the failure to write the list. The upgrade sequence and the refusals
// at start-up both write their entries here.
QString p_TellFailureEntry(const QString& pDbName, const QString& pMessage, const QString& pLogDir);

// A failure entry of a run that ends before its sequence starts (another
// run holds the database): added to the run's failure list and told.
void p_AddStartFailure(const QString& pDbName, const QString& pMessage);

// A run that a signal ends (SIGTERM, SIGINT, SIGHUP) writes one entry too:
// the database whose turn was under way and the backup the run took of it.
// Called on the signal's own thread; writes only while a run is under way,
// straight to standard error and the failure list, with no lock the run's
// thread might hold.
void p_WriteSignalFailureEntry(int pSignal);

class TUpgradeSequence {
public:
    TUpgradeSequence(TUpgradeHost& pHost, qd::fb::Database& pMainDb, qd::fb::Database& pArchiveDb,
        TStructureCheck pStructureCheck = TStructureCheck());

    // One run. True when it went to its end without a failure (the status
    // line then shows the success text); false when it ended early or
    // something failed.
    bool p_Aktualizuj();

    // Filled by p_CheckArchives during a run: an entry above 0 is the year of
    // an existing archive database.
    std::vector<int> ArchiveYears;

    // Why the main database could not be opened before the run (the
    // open's error text), when it is not connected: its failure entry
    // says so.
    QString MainOpenError;

private:
    class TTurnGuard;
    // The run inside p_Aktualizuj, which gives every way out of it its
    // failure entry.
    bool p_Run();
    // What a turn reads besides the chain's files, checked before its first
    // change: the code-list files of its post-upgrade steps (pPlan.DataFiles)
    // and the data its repairs stop on. False, with the failure entry, when
    // the turn cannot go.
    bool p_PlanTurnData(qd::fb::Database& pDb, TUpgradePlan& pPlan);
    // One database's turn along its plan (pPlan: which database, its texts;
    // the turn reads the state and completes the plan): the checks that
    // change nothing, the backup, the duplicate codes, the repairs, the
    // chain and the owed steps. The same routine for the main database and
    // every archive; every way out of it is its result.
    TTurnResult p_RunTurn(qd::fb::Database& pDb, TUpgradePlan& pPlan);
    void p_TurnSteps(qd::fb::Database& pDb, TUpgradePlan& pPlan, TTurnGuard& pTurn, TTurnResult& pResult);
    // The main database's turn, and one archive's (opened first).
    TTurnResult p_MainTurn();
    TTurnResult p_ArchiveTurn(int pYear);
    // What a turn owes at its end: the owed steps (p_FinishOwed), and for the
    // main database what shows them and its version.
    void p_FinishTurn(qd::fb::Database& pDb, const TUpgradePlan& pPlan, TTurnResult& pResult);
    // The post-upgrade steps owed by a database at "<version>_post", then
    // (when all are done) the rebuild or the structure check for the
    // version its chain started from. False, with a failure entry naming
    // what failed, when a step stays owed.
    bool p_FinishOwed(qd::fb::Database& pDb);
    // The import-database rebuild while its row says it is owed; a failure
    // is a failure entry and the row stays for the next run.
    void p_RebuildOwedImportDb();
    // Exclusive use of the database before the turn's first change. The
    // main database's turn fails without it; an archive a person chose to
    // skip is skipped (pSkipped), unattended it is a failure.
    bool p_ExclusiveUse(qd::fb::Database& pDb, const TUpgradePlan& pPlan, bool pOwedOnly, bool& pSkipped);
    // The rebuild or structure check the database owes (its STRUCTURE row):
    // a database whose chain started before 1.4.0 is rebuilt, a newer one
    // gets the structure check. The row goes when that succeeded; a failure
    // is a failure entry and the row stays. Leaves the database open.
    bool p_OwedStructureWork(qd::fb::Database& pDb);
    // The upgrade state of pDb; false, with a failure entry of pWhat (the
    // database's name for a "%1" in it) and the error, when it cannot be read.
    bool p_ReadStateOf(qd::fb::Database& pDb, const QString& pWhat, TDbUpgradeState& pState);
    void p_AddFailure(const QString& pDbName, const QString& pMessage);
    bool p_HasFailed(const QString& pDbName) const;
    // The plan of a database's turn from its state (pPlan.State, read
    // before): false, with the failure entry, when its rows do not add up,
    // its version marks an interrupted step or the package cannot take it
    // to the target. Plans are made once a run for each version and kind.
    bool p_PlanTurn(qd::fb::Database& pDb, TUpgradePlan& pPlan);
    // The backup that is the way back, before the turn's first change;
    // false, with the failure entry saying why, when it could not be made.
    bool p_BackUpFirst(qd::fb::Database& pDb);
    // A chain's failure entry: pFirst, why the chain stopped and the backup.
    QString p_ChainFailureText(
        const QString& pFirst, const TChainResult& pChain, qd::fb::Database& pDb) const;
    // A refused package: its box once a run, a failure entry per database.
    void p_RefusePackage(const QString& pDbName, const QString& pReason);
    // A failure entry when pDb still owes work and has none yet.
    void p_FailWhenOwed(qd::fb::Database& pDb);
    void p_ClearRunStatus();
    void p_Pump();

    TUpgradeHost& fvHost;
    qd::fb::Database& dbQxr;
    qd::fb::Database& dbTmp;
    TStructureCheck fvStructureCheck;
    int fvFailureIndex = -1;
    // The failure list of an unattended run could not be written: later
    // entries are told on standard error only.
    bool fvFailureListBroken = false;
    QSet<QString> fvShownRefusals;
    QHash<QString, TUpgradePlan> fvPlans;
    // Code-list files checked in this run: the file found (with the bytes
    // checked) and why it is refused (empty when it passed).
    QHash<QString, std::pair<qd::upgdata::TCheckedFile, QString>> fvCheckedFiles;
};

// The file a backup of pDbName taken at pNow goes to, never the name of an
// existing file: for a local database the default name
// "<database>_yyyyMMdd_HHmm.<ext>", unless something is already there (then
// "_2", "_3", ... before the extension); for a database behind a server,
// where the server writes the file, "<database>_yyyyMMdd_HHmmss_<process
// id>-<random>.<ext>".
QString p_FreshBackupName(const QString& pDbName, const QDateTime& pNow);

// Why a main database of that name cannot be upgraded (its file name gives
// the kind of the database and the names of its archives: "zhevor"); empty
// when it can.
QString p_MainDbNameFault(const QString& pDbName);

// The list of an unattended run's failures, in the upgrade log folder.
inline constexpr const char* kFailureListFile = "zhevor_upd_chyby.txt";
