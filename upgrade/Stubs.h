#pragma once
// The entries of the data repairs and post-upgrade updates with the run state
// of this program (UpgradeShared/uUpgradeData.h), and the import-database
// rebuild's declaration for the sequence.

#include "upgrade/ImportDb.h"

#include <QString>

namespace qd::fb {
class Database;
}

// Repairs of known data defects before the upgrade of pDb; pVersion is the
// database version as the integer of its digits.
bool p_RepairBeforeUpgrade(qd::fb::Database& pDb, int pVersion);

// Version-keyed data updates and code-list reloads after the upgrade of pDb;
// pOldVersion is the version before the upgrade as the integer of its digits.
bool p_UpdateAfterUpgrade(qd::fb::Database& pDb, int pOldVersion);

