#pragma once
// The name of the database an attachment really reached. A user may name a
// served database through one of the server's aliases ("host:zhevor") or a
// local one through a relative path or a link; the names a run derives from
// it (archives, support and import databases, backups, logs) must come from
// the file itself, or an alias without a folder and an extension gives the
// main database back as its own archive and backups land in the server's
// working folder.

#include <QString>

namespace qd::fb {
class Database;
}

// The server's own file name of the attached database pDb, as the server
// reports it (MON$DATABASE.MON$DATABASE_NAME): the file an alias leads to.
// Throws when pDb is not attached or the name cannot be read.
QString p_ServerFileName(qd::fb::Database& pDb);

// The real name of the attached database pDb: for a database behind a
// server its server part as given ("host[/port]:") and the server's own
// file name; for a local file its absolute path, links resolved. Throws as
// p_ServerFileName.
QString p_RealDbName(qd::fb::Database& pDb);

// The file pDbName names on this computer when it is one: the file of a
// local name, or the server's file of a served database whose server is
// this computer (its loopback address or one of its names). Empty when it
// is on another computer.
QString p_FileOnThisComputer(const QString& pDbName);
