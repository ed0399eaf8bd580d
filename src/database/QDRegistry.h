#pragma once
// Stored connection settings: the registry and INI forms of a database
// component's connection, the password scrambler, and the generic registry
// readers and writers of the class TQDRegistry.

#include "all/QDfunc/qdexception.h"
#include "platform/registry/registry.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace qd::fb {
class Database;
}
namespace qd::platform {
class IniFile;
}

using qd::platform::HKEY_CLASSES_ROOT;
using qd::platform::HKEY_CURRENT_USER;
using qd::platform::HKEY_LOCAL_MACHINE;
using HKEY = qd::platform::RootKey;

// A password that cannot be stored: the scrambled form carries one byte per
// character, so only characters of the family's code page (WIN1250) fit.
class EQDCryptError : public qd::Exception {
public:
    using qd::Exception::Exception;
};

// A stored connection that cannot be written (the registry key cannot be
// opened or created).
class EQDRegistryError : public qd::Exception {
public:
    using qd::Exception::Exception;
};

// ---- Password scrambler --------------------------------------------------

// Constants of the scrambler, read from the settings file (their defaults are
// the values every program of the family uses).
std::uint16_t p_CryptKeyGeneral();
std::uint16_t p_CryptKeyZhevorSK();

struct TQDScramblerConstants {
    std::uint16_t multiplier;
    std::uint16_t addend;
};
TQDScramblerConstants p_ScramblerConstants();

// Byte-level core: both directions feed the state with the scrambled byte.
QByteArray p_ScrambleBytes(QByteArrayView pData, std::uint16_t pKey, TQDScramblerConstants pConst);
QByteArray p_UnscrambleBytes(QByteArrayView pData, std::uint16_t pKey, TQDScramblerConstants pConst);

// The scrambled text holds one character per scrambled byte (codes 0 to
// 255). The plain text is taken as WIN1250; a character WIN1250 cannot hold
// throws EQDCryptError.
QString p_EncryptText(const QString& pText, std::uint16_t pKey);
QString p_DecryptText(const QString& pText, std::uint16_t pKey);
// The stored form: three decimal digits per character ("007").
QString p_EncryptToDigits(const QString& pText, std::uint16_t pKey);
// Reads complete groups of three digits up to the first group that is not a
// number; a trailing group of one or two characters is ignored.
QString p_DecryptFromDigits(const QString& pDigits, std::uint16_t pKey);
QByteArray p_DigitsToBytes(const QString& pDigits);

// ---- Section rules ----------------------------------------------------------

inline constexpr const char* kGlobalIniSection = "ZHEVOR_GLOBAL";
inline constexpr const char* kMyrkIniSection = "MYRK";

// The INI section p_ReadDbParamsIni actually reads: ZHEVOR_GLOBAL replaces
// every section but MYRK (compared case-sensitively) when the file has it.
QString p_DbParamsIniSection(const QString& pSection, bool pHasGlobalSection);

// "\Software\QUELTAR\<program>"; the scrambler key of a program (the
// ZhevorSK key for ZhevorSK in any case, else the general key).
QString p_DbParamsRegKey(const QString& pProgram);
std::uint16_t p_DbParamsCryptKey(const QString& pProgram);

// ---- TQDRegistry --------------------------------------------------------------

class TQDRegistry {
public:
    TQDRegistry() = delete;

    // Found: pValue is the value; otherwise empty, 0 or false. Never reports.
    static bool p_Read(const QString& pKey, const QString& pName, QString& pValue,
                       HKEY pRoot = HKEY_CURRENT_USER, int pVnoreni = 0, bool p64bitKey = false);
    static bool p_Read(const QString& pKey, const QString& pName, int& pValue,
                       HKEY pRoot = HKEY_CURRENT_USER, int pVnoreni = 0, bool p64bitKey = false);
    static bool p_Read(const QString& pKey, const QString& pName, bool& pValue,
                       HKEY pRoot = HKEY_CURRENT_USER, int pVnoreni = 0, bool p64bitKey = false);

    // Creates the key when missing; a failure shows an error box and gives false.
    static bool p_Write(const QString& pKey, const QString& pName, const QString& pValue,
                        HKEY pRoot = HKEY_CURRENT_USER);
    // A string literal must not silently pick the Boolean overload.
    static bool p_Write(const QString& pKey, const QString& pName, const char* pValue,
                        HKEY pRoot = HKEY_CURRENT_USER)
    {
        return p_Write(pKey, pName, QString::fromUtf8(pValue), pRoot);
    }
    static bool p_Write(const QString& pKey, const QString& pName, int pValue,
                        HKEY pRoot = HKEY_CURRENT_USER);
    static bool p_Write(const QString& pKey, const QString& pName, bool pValue,
                        HKEY pRoot = HKEY_CURRENT_USER);

    // Loads pDb's connection: the INI section first when given, then the
    // registry key under HKEY_CURRENT_USER. False when nothing was stored
    // (the registry key or its LoginPrompt or SQLDialect value is missing);
    // pDb is then left as it was by the registry branch.
    static bool p_ReadDbParams(qd::fb::Database* pDb, qd::platform::IniFile* pIniFile,
                               const QString& pIniSection, const QString& pRegSection,
                               std::uint16_t pCryptKey);
    // False when the INI file could not be written (silently: the registry
    // copy is still written); registry failures throw.
    static bool p_WriteDbParams(qd::fb::Database* pDb, qd::platform::IniFile* pIniFile,
                                const QString& pIniSection, const QString& pRegSection,
                                std::uint16_t pCryptKey);

    static bool KeyExists(const QString& pKey, HKEY pRoot = HKEY_CURRENT_USER);
    static bool IsExtensionRegistered(const QString& pExt);
    static bool ActiveUAC();
    static bool p_RegGetKeyNames(HKEY pRootKey, const QString& pKey, QStringList& pList);
};

// ---- Connection settings of a database component ---------------------------

// The connection lines of a stored registry connection; empty values give no
// line, so the client's defaults apply.
QStringList p_DbParamLines(const QString& pUser, const QString& pPassword, const QString& pRole,
    const QString& pCharset);

bool p_ReadDbParamsReg(qd::fb::Database* pDb, const QString& pProgram);
// The one reader of a connection stored in an INI section (DatabaseName,
// LoginPrompt, SQLDialect, User_name with pDefaultUser when missing, the
// scrambled Password (empty: the settings' SYSDBA password), SQLrole,
// Characters); pDb is closed first. Errors raise. The database name read.
QString p_LoadIniConnection(qd::platform::IniFile& pIniFile, const QString& pSection, qd::fb::Database* pDb,
    std::uint16_t pCryptKey, const QString& pDefaultUser);
bool p_WriteDbParamsReg(qd::fb::Database* pDb, const QString& pProgram);
void p_ReadDbParamsIni(qd::platform::IniFile* pIniFile, const QString& pSection, qd::fb::Database* pDb);
bool p_WriteDbParamsIni(qd::platform::IniFile* pIniFile, const QString& pSection, qd::fb::Database* pDb);
