#pragma once
// Small routines shared by the upgrade for the databases it works on.

#include <QString>

namespace qd::fb {
class Database;
}

// Opens the database when needed and starts its default transaction; a
// failure is shown ("Chyba připojení k databázi!") and gives false.
bool p_OpenDbChecked(qd::fb::Database& pDb);

// Commits and closes the database, then waits (p_WaitDisconnected) until it
// reports itself disconnected. True at once when not connected.
bool p_CloseDbWait(qd::fb::Database& pDb);

// Waits until a closed database reports itself disconnected: up to 101
// checks 500 ms apart, pumping messages; false when it still is connected.
bool p_WaitDisconnected(qd::fb::Database& pDb);

// Writes the database version row of QXR$PARAMS; a failure is shown and
// gives false.
bool p_SetDbVersion(qd::fb::Database& pDb, const QString& pVersion);

// Name of the yearly archive database of pDbName for the year pYear (text);
// empty when either is empty or the year is no number. A local name that
// does not exist is the one file of its folder that equals it ignoring case.
void p_ArchiveDbNameOfYear(const QString& pDbName, const QString& pYear, QString& pName);

// A database name built by the name rules: a local one that does not exist
// becomes the one entry of its folder that equals it ignoring case (the
// installation may come from Windows); a server's name is left to the server.
QString p_ResolveDbName(const QString& pDbName);
