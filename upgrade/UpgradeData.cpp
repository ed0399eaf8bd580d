/*
 * Calls the shared upgrade-data routines of UpgradeShared/uUpgradeData.h with a context filled
 * from the global run state Upg.
 */
#include "upgrade/UpgradeData.h"

#include "UpgradeShared/uUpgradeData.h"
#include "upgrade/DbBookkeeping.h"
#include "upgrade/UpgradeLog.h"
#include "upgrade/UpgradeRun.h"

#include "platform/firebird/fbdb.h"

namespace {

// A fresh context is built on each call. FailureMessages points into Upg, so the shared routines
// append straight to the run's list.
TUpgradeDataContext upgradeDataContext()
{
    TUpgradeDataContext c;
    c.DataDir = Upg.DataDir;
    c.LogDir = Upg.LogDir;
    c.MainDbVersion = Upg.MainDbVersion;
    c.FailureMessages = &Upg.FailureMessages;
    c.OpenDbChecked = [](qd::fb::Database& pDb) { return p_OpenDbChecked(pDb); };
    c.UpgradeLogName
        = [](const QString& pDbName, const QString& pVersion) { return p_UpgradeLogName(pDbName, pVersion); };
    return c;
}

} // namespace

bool p_RepairBeforeUpgrade(qd::fb::Database& pDb, int pVersion)
{
    return p_RepairBeforeUpgrade(pDb, pVersion, upgradeDataContext());
}

bool p_FinishOwedSteps(qd::fb::Database& pDb, QStringList& pFailures)
{
    TUpgradeDataContext context = upgradeDataContext();
    // No recorded backup gives an empty BackupFile, because value() returns a default QString.
    context.BackupFile = Upg.BackupFiles.value(pDb.DatabaseName);
    return p_FinishOwedSteps(pDb, context, pFailures);
}
