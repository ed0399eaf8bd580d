#pragma once
// Connection routines: the install folders of a product of the family, the
// Firebird service start, the [IBServer] section of a product's INI file, the
// connection with its fallback between INI file, registry and the JOQ
// product's JOQ8.ini, and the workstation identifier. Every routine takes
// the caller's database component and leaves it the caller's.

#include <QString>

namespace qd::fb {
class Database;
}
namespace qd::platform {
class IniFile;
}

inline constexpr const char* kFirebirdGuardianService = "FirebirdGuardianDefaultInstance";
inline constexpr const char* kFirebirdServerService = "FirebirdServerDefaultInstance";
inline constexpr const char* kLocalIdFallback = "JOQ8_LOKAL";

// RootDirectory, DatabaseDirectory and Version of the key
// \Software\QUELTAR\<program> (HKEY_CURRENT_USER, then HKEY_LOCAL_MACHINE). True when the root folder
// exists; it then ends with its separator.
bool p_GetProgramDirs(const QString& pProgram, QString& pRootDir, QString& pDatabaseDir, QString& pVersion);

// Starts a service of the local Firebird installation and waits until it
// answers (about a minute at most). Never raises.
bool p_StartService(const QString& pMachine, const QString& pServiceName);
// Starts the local server when the connection needs one, then opens pDb and
// its default transaction. Never raises.
bool p_StartFirebirdAndConnect(qd::fb::Database* pDb);

// Loads pDb's connection from the [IBServer] section; a read error is shown.
void p_ReadIBServerIni(qd::platform::IniFile* pIniFile, qd::fb::Database* pDb);

// The login of the connection; empty unless connected with an active
// default transaction.
QString p_GetDbUser(qd::fb::Database* pDb);
// The server version text; a closed database is opened for the call and
// closed again.
QString p_GetServerVersion(qd::fb::Database* pDb);

QString p_GetComputerName();
QString p_GetWinUserName();

// "<COMPUTER>_<USER>", both parts cut so the whole fits pMaxLen (> 0), upper
// case; JOQ8_LOKAL when a name is missing.
QString p_BuildLocalId(const QString& pComputer, const QString& pUser, int pMaxLen);
QString p_GetLocalId(int pMaxLen);
QString p_GetLocalIdFull();

// Loads the first source (the INI section when pIniFirst, else the registry
// key of pRegProgram) and, with pConnect, connects, falling back to the other
// source and then to the JOQ product's JOQ8.ini. False with the Czech reason
// in pError.
bool p_ConnectWithFallback(qd::fb::Database* pDb, bool pIniFirst, qd::platform::IniFile* pIniFile,
                           const QString& pIniSection, const QString& pRegProgram, bool pTryJoqIni,
                           QString& pError, bool pConnect = true);

// Stores pDb's connection in the INI section (when an INI file is given) and
// under the registry key of pRegProgram.
void p_SaveDbParams(qd::fb::Database* pDb, qd::platform::IniFile* pIniFile, const QString& pIniSection,
                    const QString& pRegProgram);
