#pragma once
// Fixtures of Ravnel's tests: product databases built from the demo schema at
// a chosen version, a program folder made from the demo upgrade package, and
// readers of what an upgrade left behind.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace qdtest {

enum class ZhevorRows { None, Main, Archive };

// Creates an embedded product database (schema, record tables, rows) and
// sets its version row; an empty version removes the row.
void createZhevorDb(const QString& pPath, const QString& pVersion, ZhevorRows pRows = ZhevorRows::Main);
// Connection lines of the fixtures (embedded: no password needed).
QStringList zhevorParams(const QString& pUser = QStringLiteral("SYSDBA"));

// Creates a product database by name (a server's "host:path") with pParams:
// schema and record tables without rows, and the version row pVersion.
void createZhevorServerDb(const QString& pName, const QStringList& pParams, const QString& pVersion);

// Runs statements on an existing database, each committed.
void execOn(const QString& pPath, const QString& pScript);
// The database version row; "???" when it cannot be read.
QString versionOf(const QString& pPath);
// The VALUE_S (or VALUE_M for memo rows) of one QXR$PARAMS row; empty when missing.
QString paramOf(const QString& pPath, const QString& pUziv, const QString& pSekce, const QString& pNazev);
// A single integer from a select.
qint64 selectInt(const QString& pPath, const QString& pSql);

// A program folder: a copy of demo/package with, when pBinary is given, a
// link "ravnel" to it. Returns the folder (no trailing "/").
QString makeProgramFolder(const QString& pParent, const QString& pBinary = {});

// Writes the stored connection of program "Zhevor" into the registry store
// of pRegistryDir (password empty).
void storeConnection(const QString& pRegistryDir, const QString& pDbName, const QString& pUser = QStringLiteral("SYSDBA"));
// The stored database name of program "Zhevor" in that store.
QString storedDatabaseName(const QString& pRegistryDir);

// The environment of a Ravnel process started by a test: unattended,
// offscreen, with the registry store, settings file and temporary folder
// below pDir.
QProcessEnvironment ravnelEnvironment(const QString& pDir);

// Name of the yearly archive beside a main database "…/Zhevor.gdb".
QString archivePath(const QString& pFolder, int pYear);

} // namespace qdtest
