#pragma once
// The data repairs before the upgrade of a database and the updates and
// code-list reloads after it, as the upgrade sequence calls them: the
// routines of UpgradeShared/uUpgradeData.h with this program's run state
// (data and log folders, the main database's version, the failure list).

#include <QStringList>

namespace qd::fb {
class Database;
}

// Repairs of known data defects before the upgrade of pDb; pVersion is the
// database version as the integer of its digits.
bool p_RepairBeforeUpgrade(qd::fb::Database& pDb, int pVersion);

// The version-keyed data updates and code-list reloads that pDb still owes
// after its upgrade (UpgradeShared/uUpgradeData.h): true when all are done;
// otherwise pFailures names what failed or was refused.
bool p_FinishOwedSteps(qd::fb::Database& pDb, QStringList& pFailures);
