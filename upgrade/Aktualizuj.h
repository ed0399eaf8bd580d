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

private:
    enum class TStep { Go, End };
    // The run inside p_Aktualizuj, which gives every way out of it its
    // failure entry.
    bool p_Run();
    // What a turn reads besides the chain's files, checked before its first
    // change: the code-list files of its post-upgrade steps (pPlan.DataFiles)
    // and the data its repairs stop on. False, with the failure entry, when
    // the turn cannot go.
    bool p_PlanTurnData(qd::fb::Database& pDb, TUpgradePlan& pPlan);
    // Steps 2 to 8 of the run: the main database. pMainFinished when it ends
    // the run at its plain version with no post-upgrade step owed.
    TStep p_UpgradeMainDb(bool& pMainFinished);
    // One archive's turn; End ends the whole run.
    TStep p_UpgradeArchive(int pYear);
    // The post-upgrade steps owed by a database at "<version>_post", then
    // (when all are done) the rebuild or the structure check for the
    // version its chain started from. False, with a failure entry naming
    // what failed, when a step stays owed.
    bool p_FinishOwed(qd::fb::Database& pDb);
    TStep p_FinishMainDb(bool& pMainFinished);
    // The import-database rebuild while its row says it is owed; a failure
    // is a failure entry and the row stays for the next run.
    void p_RebuildOwedImportDb();
    // Exclusive use of an archive; skipped unattended, it is a failure.
    bool p_ArchiveExclusive(int pYear);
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
    // false, with the failure entry, when it could not be made.
    bool p_BackUpFirst(qd::fb::Database& pDb);
    // A chain's failure entry: pFirst, why the chain stopped and the backup.
    QString p_ChainFailureText(const QString& pFirst, qd::fb::Database& pDb) const;
    // A refused package: its box once a run, a failure entry per database.
    void p_RefusePackage(const QString& pDbName, const QString& pReason);
    // A failure entry when pDb still owes work and has none yet.
    void p_FailWhenOwed(qd::fb::Database& pDb);
    void p_FinishArchive(int pYear);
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
