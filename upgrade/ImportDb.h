#pragma once
// The import-database rebuild: after the main database has been upgraded, a
// fresh import database (DBIMEX) is built from its schema: the DDL script of
// the main database (from the domains to the role grants) runs through the
// upgrade script runner on a new, empty working database; the schema is
// converted for import use, six code lists are copied, the working database
// is backed up beside the main database and removed. The backup is the
// result, from which the products restore their import database; the old
// import database is dropped only once the backup is there. The upgrade
// sequence owes the rebuild through a row of its own (uUpgradeData.h) until
// it succeeds, so a run stopped anywhere in it is done again by the next.
//
// Status, progress and the message pump go through Upg.host(); the log and
// script files go to Upg.LogDir.

#include <QString>
#include <QStringList>

#include <functional>

namespace qd::fb {
class Database;
}

// The file names beside the main database.
struct TImportDbNames {
    QString OldImportDb; // dropped before the rebuild
    QString WorkingDb; // created, filled, backed up, dropped
    QString BackupFile; // the result
    QString RestoreCopy; // the old fixed scratch name; no run makes it any more, and a file of that name is
                         // left alone
};

// From the main database's connection string ("srv:C:\data\zhevor.fdb" gives
// srv:C:\data\dbimex.fdb, srv:C:\data\dbimex_.fdb, C:\data\dbimex_.fbk and
// srv:c:\data\dbreidx.fdb). Only Windows-style paths are folded to lower
// case; a POSIX path keeps the case of its folders.
TImportDbNames p_ImportDbNames(const QString& pMainDb);

// The entries of a whole-database script from the "/* Domain definitions */"
// entry up to, not including, "/* Grant Roles for this database */". A
// marker that is missing or on the first entry cuts nothing.
QStringList p_CutMetadataSpan(const QStringList& pEntries);

// The kept DDL entries of pDb.
void p_ExtractMetadata(qd::fb::Database& pDb, QStringList& pScript);

// The statements of the import layout, in their order (for tests and the
// converter alike): version row, the pairing table, the import columns.
QStringList p_ImportSchemaStatements();
// The code-list tables whose incoming foreign keys are dropped.
QStringList p_ImportCodeListTables();
// The tables copied from the main database.
QStringList p_ImportCopiedTables();
// The triggers dropped from the import database.
QStringList p_ImportDroppedTriggers();

// The creation (page size, WIN1250, dialect 3 go as the API's options) or the
// connection parameters; both carry user, password and lc_ctype WIN1250.
void p_SetCreateParams(
    qd::fb::Database& pDb, bool pForCreate, const QString& pUser, const QString& pPassword);

// Creates pDbName on pDb (dropping a leftover of that name) without forced
// writes, connects it and runs the DDL script of pMainDb on it. False after a
// message box when that cannot be done or the script fails.
bool p_CreateDatabase(qd::fb::Database& pMainDb, qd::fb::Database& pDb, const QString& pDbName,
    const QString& pUser, int pPageSize, bool pQuiet, const QString& pVersion, const QString& pPassword);

// Writes the DDL script of pMainDb into the log folder and runs it on pDb.
bool p_RunMetadataScript(
    qd::fb::Database& pMainDb, qd::fb::Database& pDb, bool pQuiet, const QString& pVersion);

// The schema changes of the import layout on the working database; errors pass.
void p_ConvertImportSchema(qd::fb::Database& pDb);
// The six code lists from pMainDb into pDb; errors pass.
void p_CopyCodeLists(qd::fb::Database& pMainDb, qd::fb::Database& pDb);

// The rebuild from pMainDb. pShowArch shows (text, visible) the line of the
// window that names the database under way; may be empty. Errors of the
// conversion and the copy pass to the caller, the working database kept.
bool p_RebuildImportDb(qd::fb::Database& pMainDb, const std::function<void(const QString&, bool)>& pShowArch);

// The rebuild from the main window's database (dbQxr and labArch). False,
// after a warning, when there is no main window.
bool p_RebuildImportDb();
