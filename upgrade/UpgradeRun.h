#pragma once
// The state of one Ravnel program run (TUpgradeRun) that the upgrade engine, the main
// window and the error form share: the folders, the versions, the error flag
// and the failure lists. One instance, Upg, lives for the whole program.

#include "upgrade/UpgradeHost.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>

namespace qd::fb {
class Database;
}

// Target version of this upgrade package and the oldest version it accepts.
inline constexpr const char* kUpgradeTargetVersion = "1.7.9";
inline constexpr const char* kUpgradeMinimumVersion = "1.4.9";
// Status text of a script run when the statements are not shown one by one.
inline constexpr const char* kUpgradeProgressText = "Probíhá aktualizace ...";

struct TUpgradeRun {
    // Folders, each with a trailing "/" (ProgramDir, LogDir and DataDir are set
    // by the main window at start-up, MainDbDir when the main database connects).
    QString ProgramDir;
    QString LogDir;
    QString DataDir;
    QString MainDbDir;

    // Versions read when the main and the archive database connect, and the
    // next version of the step under way.
    QString MainDbVersion;
    QString ArchiveDbVersion;
    QString NewVersion;

    // Set when a statement fails unexpectedly; cleared by the upgrade
    // sequence between databases.
    bool UpgradeError = false;
    // Why the chain under way stopped when no statement failed (a refused
    // script, a program list that cannot be read); empty otherwise.
    QString ChainStopReason;
    // Failures of one upgrade run (database name, message), indexed together.
    QStringList FailedDatabases;
    QStringList FailureMessages;
    // Logs of the scripts that failed during this program run.
    QStringList FailedScriptLogs;
    // The backup taken of a database before its upgrade in this run, by the
    // database's name: the way back a failure names when the engine finds
    // the database damaged.
    QHash<QString, QString> BackupFiles;

    // The host of the run under way (the main window, or the host the
    // sequence was given), or nullptr: then a window-less host serves.
    TUpgradeHost* Host = nullptr;

    TUpgradeHost& host();
    // Back to the start values (the host stays).
    void reset();
};

extern TUpgradeRun Upg;

// The version text as one integer of its digits ("1.4.9" gives 149). Throws
// qd::Exception when what is left after removing the dots is no number
// ("???", "1.7.8_1.7.9", an empty text).
int p_VersionNumber(const QString& pVersion);

// The version of a database as the window shows it, never as the "_post"
// marker: from its upgrade state (p_ReadUpgradeState), which says whether
// work is owed. When the state cannot be read, pVersion (the version text
// read alone) is shown as the state reads it, and pError gets the reason;
// pError is cleared otherwise.
QString p_ShownDbVersion(qd::fb::Database& pDb, const QString& pVersion, QString& pError);

// The structure check run on every database the upgrade touches: compares
// its structure marker with the server and rebuilds it when they differ.
// It is the maintenance routine p_CheckServerVersion(database, automatic)
// unless a caller (a test) gives another one, and it can never be empty: a
// run without the check would upgrade a database built for another server.
class TStructureCheck {
public:
    using Function = std::function<bool(qd::fb::Database&, bool)>;
    TStructureCheck();
    // Throws std::invalid_argument for an empty function.
    explicit TStructureCheck(Function pFunction);
    bool operator()(qd::fb::Database& pDb, bool pAutomatic) const { return fvFunction(pDb, pAutomatic); }

private:
    Function fvFunction;
};
