#pragma once
// A consistent copy of a database for the support functions. A database is
// never copied byte by byte: while it is attached (the sending program
// itself holds it open, and the products may write to it) such a copy is
// torn. A file of this computer goes through the backup service of the
// embedded engine; a database behind a server (also the loopback one) is
// pulled with the installed gbak through that server. Either way the copy
// is a backup, taken in one snapshot of the database.
//
// p_CaptureDatabase runs on a worker thread (p_RunBusy): it shows nothing.

#include <QString>

class TBusyState;
class TSupportTree;

// Where a database line points.
struct TDbSource {
    bool Embedded = true; // a file of this computer, opened by the embedded engine
    QString Server; // "host" or "host/port" (localhost and 127.0.0.1 as well)
    QString Path; // the path as the engine or the server sees it
    bool Loopback() const;
};
TDbSource p_DbSourceOf(const QString& pLine);

// The backup's file name for a database path: the file name up to its last
// "." and the backup extension of the family's tools for the database's own
// (".gdb": ".gbk", ".fdb": ".fbk", ".idb": ".ibk", else ".bk").
QString p_BackupFileName(const QString& pPath);

struct TCaptureResult {
    bool Ok = false;
    bool Cancelled = false;
    bool Missing = false; // a local database file that does not exist
    QString Cause; // Czech, when neither Ok nor Cancelled
};

// Writes the backup of the database of pSource to pTarget (a new file in a
// private folder). Gives up a server that does not answer within the
// connect limit and a run that shows no progress within the stall limit of
// the settings. pTree, when given, learns the pid of gbak while it runs.
// A failed or cancelled run leaves no file at pTarget.
TCaptureResult p_CaptureDatabase(
    const TDbSource& pSource, const QString& pTarget, TBusyState& pState, TSupportTree* pTree = nullptr);
