#pragma once
// The names and files of one run that come from the database's real file.
//
// A run works on its main database under the name of the file it reached
// (database/QDDbName.h), not the name it was given: an alias of the server
// ("host:zhevor") names no folder and no extension, so its archives, its
// support and import databases and its backups would be named wrongly and
// written into the server's working folder.
//
// A run killed on the way leaves its partial backup or its rebuild's
// scratch files beside the database (platform/files/deadrunfiles.h); the
// next run on that database removes them, once it holds the database's
// lock.

#include <QString>

namespace qd::fb {
class Database;
}

// While it lives, pDb (attached) carries its real name, so that every name
// derived in the run and every reattachment follows the file; the name it
// was given comes back when the run ends (what the window shows and the
// settings store stay the user's). Throws when the real name cannot be
// read: a run never derives names from a name it cannot resolve.
class TRealDbNameScope {
public:
    explicit TRealDbNameScope(qd::fb::Database& pDb);
    ~TRealDbNameScope();
    TRealDbNameScope(const TRealDbNameScope&) = delete;
    TRealDbNameScope& operator=(const TRealDbNameScope&) = delete;

private:
    qd::fb::Database& fvDb;
    QString fvGiven;
};

// The run's log of the files of dead runs it removed, in the log folder.
inline constexpr const char* kDeadRunFilesLog = "zhevor_upd_uklid.txt";

// Removes what runs that are no longer alive left in the folder of the
// database pDbName (its real name) when that folder is on this computer;
// each removal, and each file that could not be removed, is told on
// standard error and written into kDeadRunFilesLog of pLogDir (when given).
void p_RemoveDeadRunFiles(const QString& pDbName, const QString& pLogDir);
