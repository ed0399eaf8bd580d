#pragma once
// The state of one Ravnel program run that the upgrade engine, the main
// window and the error form share: the folders, the versions, the error flag
// and the failure lists. One instance, Upg, lives for the whole program.

#include "upgrade/UpgradeHost.h"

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

struct TUpgradeState {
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
    // Set when a script stopped on a known defect of an old database (the
    // SPIPASIV rules): no statement warning and no UpgradeError, but the
    // database was not upgraded. Cleared together with UpgradeError.
    bool ScriptStopped = false;
    // Failures of one upgrade run (database name, message), indexed together.
    QStringList FailedDatabases;
    QStringList FailureMessages;
    // Logs of the scripts that failed during this program run.
    QStringList FailedScriptLogs;

    // The main window, or nullptr: then a window-less host serves.
    TUpgradeHost* Host = nullptr;

    // Compares the database's structure marker with the server and rebuilds
    // the database when they differ (the maintenance routine
    // p_CheckServerVersion(database, automatic)). Left empty, the check is
    // skipped.
    std::function<bool(qd::fb::Database&, bool)> CheckServerVersion;

    TUpgradeHost& host();
    // Back to the start values (the host and the seams stay).
    void reset();
};

extern TUpgradeState Upg;
