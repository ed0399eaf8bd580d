#pragma once
// The launcher's own revisions of the stored-connection and install-key
// routines. They read and write the same registry values as the library's
// (and therefore as Ravnel), with the launcher's differences: registry only,
// the connection closed and its parameter lines cleared before loading, the
// user name stored as typed, and install keys read under one root.

#include "platform/registry/registry.h"

#include <QString>

namespace qd::fb {
class Database;
}

// Loads HKEY_CURRENT_USER\Software\QUELTAR\<pKeyName> into pDb. False (pDb
// untouched) when the key is missing. A key without LoginPrompt reads as no
// login prompt and one without SQLDialect keeps pDb's dialect, so a key
// written by an older program still gets the launcher going.
bool p_LoadDbSettings(qd::fb::Database* pDb, const QString& pKeyName);

// Stores pDb's connection under the same key, creating it; the password
// scrambled as the library stores it. Registry errors reach the caller.
void p_SaveDbSettings(qd::fb::Database* pDb, const QString& pKeyName);

// RootDirectory, DatabaseDirectory and Version of
// HKEY_LOCAL_MACHINE\Software\QUELTAR\<pProduct>. True when the root folder
// exists (it then ends with its separator). A missing key leaves
// pDatabaseDir and pVersion as they were.
bool p_GetProductDirs(const QString& pProduct, QString& pRootDir, QString& pDatabaseDir, QString& pVersion);

// The same three values under pRoot; all three empty when the key is missing.
void p_GetProductDirsFrom(const QString& pProduct, qd::platform::RootKey pRoot, QString& pRootDir,
    QString& pVersion, QString& pDatabaseDir);

// "\Software\QUELTAR\<pProduct>\".
QString p_ProductKeyPath(const QString& pProduct);
