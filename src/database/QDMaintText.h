#pragma once
// The text rules of the maintenance routines, free of any connection: the
// structure marker domains, the statements generated for a table, the key
// condition and the default backup file name. QDMaint.h runs them against a
// database.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <vector>

// Line break inside generated statements; the statements are also written into
// WIN1250 script files read on Windows.
inline constexpr const char* kSqlLineBreak = "\r\n";

// One row of the marker table: the server version text and the domain that
// records a structure rebuilt on that server.
struct TStructureMarker {
    QString serverVersion; // "2.5"
    QString domain; // "S_VER25"
};

// The whole table, in the order markers are dropped before a new one is
// written. Firebird 3, 4 and 5 have markers of their own, otherwise a database
// on such a server would count as foreign and be reindexed on every run.
const std::vector<TStructureMarker>& p_StructureMarkers();

// Drop order (p_SetVersionDomain) and lookup order (p_GetStructureVersion).
QStringList p_MarkerDropOrder();
QStringList p_MarkerLookupOrder();

// "S_VER25" for "2.5"; empty when the server has no marker.
QString p_MarkerDomainOf(const QString& serverVersionText);
// "2.5" for "S_VER25"; empty for an unknown domain.
QString p_ServerVersionOfMarker(const QString& domain);

// The three characters from position 5 of the server's version string
// ("LI-V3.0.11.33703 Firebird 3.0" gives "3.0"); "0.9" when that is empty.
QString p_ServerVersionText(const QString& serverVersionString);

// Key columns joined by ","; condition "(A=:A) AND (B=:B)". Both empty for no
// columns.
void p_BuildKeyCondition(const QStringList& keyColumns, QString& columns, QString& condition);

struct TTableSqlTexts {
    QString select;
    QString refresh;
    QString insert;
    QString update;
    QString del;
};

// The five statements of a table from its columns (in column order) and its
// primary key columns (in key order). Without key only select and insert are
// built. False, with every output empty, when the table has no columns.
bool p_BuildTableSqlTexts(const QString& table, const QStringList& columns, const QStringList& keyColumns,
    bool orderByKey, TTableSqlTexts& out);

// The file part (up to its first ".") lower-cased, as the kind test reads it:
// 1 product layout, 2 and 3 the prefixed layouts of the other families, 0
// unknown.
unsigned char p_DbKindOfFilePart(const QString& filePart);

// "_yyyymmdd_hhnn" of the given time.
QString p_BackupTimeStamp(const QDateTime& when);

// The backup file named after the database: its extension (the text after the
// last "." of the file name) replaced by the time stamp, "." and the backup
// extension; a file name without "." keeps its whole name. Windows and POSIX
// separators alike.
QString p_DefaultBackupFileName(const QString& databasePath, const QDateTime& when, const QString& backupExt);

// The scratch copy beside a database: folder + "dbreidx" + "." + extension,
// lower-cased (folder and extension as p_SplitDbConnection gives them). Only a
// Windows-style folder is folded; a POSIX folder keeps its case.
QString p_ScratchCopyPath(const QString& folder, const QString& extension);

// Lower-cases a database path the way the reindex does: a Windows-style path
// whole (those file systems ignore case); a POSIX path stays as it is, since
// restoring over a lower-cased name there would write a second file beside
// the database.
QString p_LowerDbPath(const QString& path);

// The same path with its extension (after the last "." of the file name)
// replaced by newExt (without dot); appended when there is none.
QString p_ChangeFileExt(const QString& path, const QString& newExt);

// Double-quoted SQL identifier of a stored name: trimmed, inner quotes doubled.
QString p_QuoteIdentifier(const QString& name);
