#pragma once
// Stand-ins for the parts of the upgrade run that are not built yet: the
// repairs before the upgrade, the updates and conversions after it, the
// import-database rebuild and the error form. Each does nothing and reports
// success, so the run goes through them at the places where the real ones
// will be called. When a real routine lands, its stand-in goes from here.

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

// Rebuilds the import database from the upgraded main database of the main
// window.
bool p_RebuildImportDb();
