/*
 * Stores and reads database connection settings and generic values in the registry and in INI
 * files, and scrambles the stored password. A password goes from text to Windows-1250 bytes,
 * through a keyed byte scrambler, and out as three decimal digits per byte; reading reverses each
 * step with the same key and constants. Generic reads search a key down to a given depth of
 * subkeys and fall back from the current user to the local machine, while generic writes report
 * failures in an error box. p_WriteDbParams and p_ReadDbParams carry the same seven settings
 * between a qd::fb::Database and an INI section or a registry key, the INI being read first and
 * the registry used as the fallback.
 */
#include "database/QDRegistry.h"

#include "all/QDfunc/QDfunc.h"
#include "all/qderror/qderror.h"
#include "platform/files/appsettings.h"
#include "platform/firebird/fbdb.h"
#include "platform/registry/inifile.h"
#include "platform/text/qdtext.h"

#include <QFile>
#include <QFileInfo>

namespace {

using qd::platform::Registry;
using qd::platform::RegistryError;

// Prefix of the per-program key: p_DbParamsRegKey appends the program name with no separator in
// between.
constexpr const char* kRegistryBase = "\\Software\\QUELTAR\\";
// Program name, compared ignoring case, that selects the second scrambler key in
// p_DbParamsCryptKey.
constexpr const char* kZhevorSK = "ZhevorSK";

QString withTrailingBackslash(const QString& key)
{
    return key.endsWith(QLatin1Char('\\')) ? key : key + QLatin1Char('\\');
}

// Next state: (state + scrambled byte) * multiplier + addend, computed in unsigned arithmetic and
// cut to 16 bits, so overflow wraps.
std::uint16_t step(std::uint16_t state, unsigned char scrambled, TQDScramblerConstants c)
{
    return static_cast<std::uint16_t>((static_cast<unsigned>(state) + scrambled) * c.multiplier + c.addend);
}

// Latin-1 carries the codes 0 to 255 one to one, which is what the scrambled
// text is: bytes that happen to live in a string.
QString bytesAsText(const QByteArray& bytes) { return QString::fromLatin1(bytes); }

// Inverse of bytesAsText: each character's low 8 bits become one byte, so a code above 255 loses
// its high bits.
QByteArray textAsBytes(const QString& text)
{
    QByteArray out;
    out.reserve(text.size());
    for (QChar ch : text)
        out.append(static_cast<char>(ch.unicode() & 0xFF));
    return out;
}

// Windows-1250 bytes of the password; when the encoder fails, the loop finds the first character
// that cannot be encoded and throws with its 1-based position, a surrogate pair counting as one.
// E.g. "ab" followed by such a character names place 3.
QByteArray passwordBytes(const QString& text)
{
    try {
        return qd::text::toWin1250(text);
    } catch (const qd::text::EncodingError&) {
        // The message names the position, never the character: it is part of
        // the password and boxes end up on stderr in unattended runs.
        int position = 0;
        for (qsizetype i = 0; i < text.size(); i += 1) {
            // A high surrogate with a following unit is tested as a pair, and the step below moves
            // i past both.
            const qsizetype len = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
            ++position;
            if (!qd::text::representableInWin1250(text.mid(i, len)))
                throw EQDCryptError(QStringLiteral("Heslo obsahuje na %1. místě znak, který nelze uložit "
                                                   "(povolené jsou jen znaky kódové stránky WIN1250).")
                                        .arg(position));
            i += len - 1;
        }
        // Used when the encoder failed but no single character was found unrepresentable.
        throw EQDCryptError(QStringLiteral("Heslo obsahuje znak, který nelze uložit "
                                           "(povolené jsou jen znaky kódové stránky WIN1250)."));
    }
}

// The stored settings in the order in which they are written.
struct StoredConnection {
    QString databaseName;
    bool loginPrompt = false;
    int sqlDialect = 3;
    QString user;
    QString password; // scrambled digits
    QString role;
    QString charset;
};

} // namespace

// ---- Scrambler -----------------------------------------------------------------

std::uint16_t p_CryptKeyGeneral() { return qd::platform::settings::scramblerKey(); }
std::uint16_t p_CryptKeyZhevorSK() { return qd::platform::settings::scramblerKeyZhevorSK(); }

// Multiplier and addend come from the settings; scrambling and unscrambling both use them, so
// writer and reader must share them.
TQDScramblerConstants p_ScramblerConstants()
{
    return {qd::platform::settings::scramblerMultiplier(), qd::platform::settings::scramblerAddend()};
}

// Each output byte is the input XOR the state's high byte, and the state then steps with that
// output byte. E.g. state 0x1234 and input 0x41 give 0x41 ^ 0x12 = 0x53. Output length equals
// input length.
QByteArray p_ScrambleBytes(QByteArrayView pData, std::uint16_t pKey, TQDScramblerConstants pConst)
{
    QByteArray out;
    out.reserve(pData.size());
    std::uint16_t state = pKey;
    for (char ch : pData) {
        auto b = static_cast<unsigned char>(ch);
        auto o = static_cast<unsigned char>(b ^ (state >> 8));
        out.append(static_cast<char>(o));
        state = step(state, o, pConst);
    }
    return out;
}

// The state steps with the scrambled input byte, as scrambling stepped with its output, so with
// the same key and constants both sides see the same state sequence and the XOR cancels.
QByteArray p_UnscrambleBytes(QByteArrayView pData, std::uint16_t pKey, TQDScramblerConstants pConst)
{
    QByteArray out;
    out.reserve(pData.size());
    std::uint16_t state = pKey;
    for (char ch : pData) {
        auto s = static_cast<unsigned char>(ch);
        out.append(static_cast<char>(s ^ (state >> 8)));
        state = step(state, s, pConst);
    }
    return out;
}

// The scrambled bytes come back as Latin-1 text, one character per byte; p_DecryptText reverses
// this through textAsBytes.
QString p_EncryptText(const QString& pText, std::uint16_t pKey)
{
    return bytesAsText(p_ScrambleBytes(passwordBytes(pText), pKey, p_ScramblerConstants()));
}

QString p_DecryptText(const QString& pText, std::uint16_t pKey)
{
    return qd::text::fromWin1250(p_UnscrambleBytes(textAsBytes(pText), pKey, p_ScramblerConstants()));
}

// Three zero-padded decimal digits per scrambled byte: bytes 7 and 200 give "007200", three times
// the byte count in length.
QString p_EncryptToDigits(const QString& pText, std::uint16_t pKey)
{
    const QByteArray scrambled = p_ScrambleBytes(passwordBytes(pText), pKey, p_ScramblerConstants());
    QString out;
    out.reserve(scrambled.size() * 3);
    for (char ch : scrambled)
        out += QStringLiteral("%1").arg(static_cast<unsigned char>(ch), 3, 10, QLatin1Char('0'));
    return out;
}

// Reads whole three-character groups; a shorter trailing group is ignored and the first group with
// a non-digit ends the read. E.g. "007200" gives 7 and 200, "0072x0" gives only 7, and "300" gives
// 300 & 0xFF = 44.
QByteArray p_DigitsToBytes(const QString& pDigits)
{
    QByteArray out;
    for (qsizetype i = 0; i + 3 <= pDigits.size(); i += 3) {
        const QStringView group = QStringView(pDigits).mid(i, 3);
        bool allDigits = true;
        for (QChar ch : group)
            allDigits = allDigits && ch >= QLatin1Char('0') && ch <= QLatin1Char('9');
        if (!allDigits)
            break;
        // A group above 255 keeps its low 8 bits, as a character code of the
        // stored form always did.
        out.append(static_cast<char>(group.toInt() & 0xFF));
    }
    return out;
}

// Inverse of p_EncryptToDigits with the same key, the bytes then decoded as Windows-1250.
QString p_DecryptFromDigits(const QString& pDigits, std::uint16_t pKey)
{
    return qd::text::fromWin1250(p_UnscrambleBytes(p_DigitsToBytes(pDigits), pKey, p_ScramblerConstants()));
}

// ---- Section rules -----------------------------------------------------------------

QString p_DbParamsIniSection(const QString& pSection, bool pHasGlobalSection)
{
    // Every section except kMyrkIniSection is redirected to the global section once the file has
    // one; without it the section stays as given.
    if (pSection != QLatin1String(kMyrkIniSection) && pHasGlobalSection)
        return QString::fromLatin1(kGlobalIniSection);
    return pSection;
}

QString p_DbParamsRegKey(const QString& pProgram)
{
    return QLatin1String(kRegistryBase) + pProgram;
}

std::uint16_t p_DbParamsCryptKey(const QString& pProgram)
{
    // Only a program name equal to kZhevorSK, ignoring case, takes the second key; every other
    // name takes the general key.
    return pProgram.compare(QLatin1String(kZhevorSK), Qt::CaseInsensitive) == 0 ? p_CryptKeyZhevorSK()
                                                                                 : p_CryptKeyGeneral();
}

// ---- TQDRegistry: generic values ------------------------------------------------------

namespace {

// Which member of Found a read fills.
enum class Kind { Text, Integer, Boolean };

struct Found {
    QString text;
    int number = 0;
    bool flag = false;
};

// At depth 0 the value must exist in the key itself; at higher depths every subkey is searched
// depth-first with one level less, in GetKeyNames order, and the first hit wins. E.g. depth 1
// looks at key\A\name and key\B\name but not at key\name. A value that exists but reads as nothing
// gives the kind's empty default.
bool searchKey(HKEY root, const QString& key, const QString& name, int depth, unsigned access, Kind kind,
               Found& out)
{
    const QString path = withTrailingBackslash(key);
    Registry reg(root, access);
    if (!reg.OpenKeyReadOnly(path))
        return false;
    if (depth == 0) {
        if (!reg.ValueExists(name))
            return false;
        switch (kind) {
        case Kind::Text:
            out.text = reg.ReadString(name).value_or(QString());
            break;
        case Kind::Integer:
            out.number = reg.ReadInteger(name).value_or(0);
            break;
        case Kind::Boolean:
            out.flag = reg.ReadBool(name).value_or(false);
            break;
        }
        return true;
    }
    const QStringList subKeys = reg.GetKeyNames();
    // The key is closed before recursing; each subkey is opened through a new Registry object.
    reg.CloseKey();
    for (const QString& sub : subKeys) {
        if (searchKey(root, path + sub, name, depth - 1, access, kind, out))
            return true;
    }
    return false;
}

bool readValue(const QString& key, const QString& name, HKEY root, int depth, bool wow64, Kind kind, Found& out)
{
    // With wow64 the 64-bit view of the registry is asked for.
    const unsigned access = qd::platform::KEY_READ | (wow64 ? qd::platform::KEY_WOW64_64KEY : 0u);
    try {
        if (searchKey(root, key, name, depth, access, kind, out))
            return true;
        // Only a current-user root falls back to the local machine, with the same depth and view.
        if (root == HKEY_CURRENT_USER)
            return searchKey(HKEY_LOCAL_MACHINE, key, name, depth, access, kind, out);
    } catch (const RegistryError&) {
        // A value of another type or an unreadable store: the readers answer
        // "not found" and leave reporting to their callers.
        out = Found{};
    }
    return false;
}

template <typename WriteFn>
bool writeValue(const QString& key, const QString& name, HKEY root, WriteFn write)
{
    try {
        // The key is opened with creation allowed, so a missing key is made; failing that, or on a
        // write error, an error box shows the key, the value name and the error text, and false is
        // returned.
        Registry reg(root, qd::platform::KEY_WRITE | qd::platform::KEY_READ);
        if (!reg.OpenKey(withTrailingBackslash(key), true))
            throw RegistryError("Klíč nelze otevřít ani vytvořit.");
        write(reg);
        return true;
    } catch (const RegistryError& e) {
        p_ErrorBox(QStringLiteral("Nepodařilo se zapsat hodnotu do registrů!Sekce: HKEY_CURRENT_USER\r\nKlíč: ") + key
                   + QStringLiteral("\r\n") + QStringLiteral("Hodnota: ") + name + QStringLiteral("\r\n\r\n")
                   + QString::fromUtf8(e.what()));
        return false;
    }
}

} // namespace

bool TQDRegistry::p_Read(const QString& pKey, const QString& pName, QString& pValue, HKEY pRoot, int pVnoreni,
                         bool p64bitKey)
{
    Found f;
    const bool ok = readValue(pKey, pName, pRoot, pVnoreni, p64bitKey, Kind::Text, f);
    // On failure pValue becomes empty, whatever it held before.
    pValue = ok ? f.text : QString();
    return ok;
}

bool TQDRegistry::p_Read(const QString& pKey, const QString& pName, int& pValue, HKEY pRoot, int pVnoreni,
                         bool p64bitKey)
{
    Found f;
    const bool ok = readValue(pKey, pName, pRoot, pVnoreni, p64bitKey, Kind::Integer, f);
    pValue = ok ? f.number : 0;
    return ok;
}

bool TQDRegistry::p_Read(const QString& pKey, const QString& pName, bool& pValue, HKEY pRoot, int pVnoreni,
                         bool p64bitKey)
{
    Found f;
    const bool ok = readValue(pKey, pName, pRoot, pVnoreni, p64bitKey, Kind::Boolean, f);
    // False both when the value is not found and when it reads as false; the result tells the two
    // apart.
    pValue = ok && f.flag;
    return ok;
}

bool TQDRegistry::p_Write(const QString& pKey, const QString& pName, const QString& pValue, HKEY pRoot)
{
    return writeValue(pKey, pName, pRoot, [&](Registry& r) { r.WriteString(pName, pValue); });
}

bool TQDRegistry::p_Write(const QString& pKey, const QString& pName, int pValue, HKEY pRoot)
{
    return writeValue(pKey, pName, pRoot, [&](Registry& r) { r.WriteInteger(pName, pValue); });
}

bool TQDRegistry::p_Write(const QString& pKey, const QString& pName, bool pValue, HKEY pRoot)
{
    return writeValue(pKey, pName, pRoot, [&](Registry& r) { r.WriteBool(pName, pValue); });
}

bool TQDRegistry::KeyExists(const QString& pKey, HKEY pRoot)
{
    try {
        Registry reg(pRoot, qd::platform::KEY_READ);
        return reg.OpenKeyReadOnly(pKey);
    } catch (const RegistryError&) {
        return false; // an unreadable store has no key we could open
    }
}

bool TQDRegistry::IsExtensionRegistered(const QString& pExt)
{
    if (pExt.isEmpty())
        return false;
    // A leading dot is added when missing and the class-root subkeys are compared ignoring case,
    // so "TXT" matches ".txt".
    const QString ext = pExt.startsWith(QLatin1Char('.')) ? pExt : QLatin1Char('.') + pExt;
    try {
        Registry reg(HKEY_CLASSES_ROOT, qd::platform::KEY_READ);
        if (!reg.OpenKeyReadOnly(QStringLiteral("\\")))
            return false;
        const QStringList names = reg.GetKeyNames();
        for (const QString& n : names) {
            if (n.compare(ext, Qt::CaseInsensitive) == 0)
                return true;
        }
    } catch (const RegistryError&) {
        return false; // an unreadable store registers nothing
    }
    return false;
}

bool TQDRegistry::ActiveUAC()
{
    int value = 0;
    // True only when EnableLUA is found and equals 1; a missing value counts as inactive.
    return p_Read(QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System"),
                  QStringLiteral("EnableLUA"), value, HKEY_LOCAL_MACHINE)
           && value == 1;
}

bool TQDRegistry::p_RegGetKeyNames(HKEY pRootKey, const QString& pKey, QStringList& pList)
{
    pList.clear();
    try {
        Registry reg(pRootKey, qd::platform::KEY_READ | qd::platform::KEY_WOW64_64KEY);
        if (reg.OpenKeyReadOnly(pKey))
            pList = reg.GetKeyNames();
    } catch (const RegistryError&) {
        pList.clear(); // a key that cannot be read lists nothing
    }
    // Always true: a key that cannot be opened leaves pList empty, so callers cannot tell a
    // missing key from one without subkeys.
    return true;
}

// ---- TQDRegistry: connection settings -----------------------------------------------

bool TQDRegistry::p_WriteDbParams(qd::fb::Database* pDb, qd::platform::IniFile* pIniFile,
                                  const QString& pIniSection, const QString& pRegSection, std::uint16_t pCryptKey)
{
    if (!pDb)
        return false;

    StoredConnection s;
    s.databaseName = pDb->DatabaseName;
    s.loginPrompt = pDb->LoginPrompt;
    s.sqlDialect = pDb->SQLDialect;
    // The user is stored upper-cased and the password as scrambled digits under pCryptKey; INI and
    // registry get the same values.
    s.user = pDb->ParamValue(QStringLiteral("user_name")).toUpper();
    s.password = p_EncryptToDigits(pDb->ParamValue(QStringLiteral("password")), pCryptKey);
    s.role = pDb->ParamValue(QStringLiteral("sql_role_name"));
    s.charset = pDb->ParamValue(QStringLiteral("lc_ctype"));

    bool iniWritten = true;
    if (pIniFile && !pIniSection.isEmpty()) {
        // The file holds a password, even if only scrambled (the scrambling
        // is no encryption): it is made the user's own before the password
        // goes in, whether we created it or found it readable by others. A
        // file that cannot be made private gets no password.
        auto makePrivate = [&] {
            if (QFileInfo::exists(pIniFile->FileName())
                && !QFile::setPermissions(pIniFile->FileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner))
                throw qd::platform::IniError(
                    QStringLiteral("Soubor %1 nelze nastavit jako soukromý.").arg(pIniFile->FileName()).toStdString());
        };
        try {
            // DatabaseName is written first, creating the file if needed, and the file is made
            // owner-only before the password goes in; if that fails, the IniError skips every
            // remaining key, the password included.
            pIniFile->WriteString(pIniSection, QStringLiteral("DatabaseName"), s.databaseName);
            makePrivate();
            pIniFile->WriteBool(pIniSection, QStringLiteral("LoginPrompt"), s.loginPrompt);
            pIniFile->WriteInteger(pIniSection, QStringLiteral("SQLDialect"), s.sqlDialect);
            pIniFile->WriteString(pIniSection, QStringLiteral("User_name"), s.user);
            pIniFile->WriteString(pIniSection, QStringLiteral("Password"), s.password);
            pIniFile->WriteString(pIniSection, QStringLiteral("SQLrole"), s.role);
            pIniFile->WriteString(pIniSection, QStringLiteral("Characters"), s.charset);
        } catch (const qd::platform::IniError&) {
            // Silent by design (a read-only shared INI must not stop the
            // registry copy), but the caller learns it from the result.
            iniWritten = false;
        }
    }

    // The registry copy is written even when the INI part failed; a key that cannot be opened or
    // created throws EQDRegistryError.
    if (!pRegSection.isEmpty()) {
        Registry reg(HKEY_CURRENT_USER, qd::platform::KEY_WRITE | qd::platform::KEY_READ);
        if (!reg.OpenKey(withTrailingBackslash(pRegSection), true))
            throw EQDRegistryError(QStringLiteral("Nepodařilo se otevřít klíč registrů HKEY_CURRENT_USER%1")
                                       .arg(pRegSection));
        reg.WriteString(QStringLiteral("DatabaseName"), s.databaseName);
        reg.WriteBool(QStringLiteral("LoginPrompt"), s.loginPrompt);
        reg.WriteInteger(QStringLiteral("SQLDialect"), s.sqlDialect);
        // Registry names differ from the INI ones (UserName, Role, CharSet against User_name,
        // SQLrole, Characters); each reader uses its own set.
        reg.WriteString(QStringLiteral("UserName"), s.user);
        reg.WriteString(QStringLiteral("Password"), s.password);
        reg.WriteString(QStringLiteral("Role"), s.role);
        reg.WriteString(QStringLiteral("CharSet"), s.charset);
    }
    // The result reflects only the INI part, and is true when no INI was asked for.
    return iniWritten;
}

// Reads the seven values with defaults of dialect 3, charset Win1250 and user pDefaultUser; an
// empty stored password is replaced by the configured sysdba password. A connected database is
// closed before its settings change, and all four parameter lines are set even when empty. Returns
// the name, which callers use to tell whether the section held settings.
QString p_LoadIniConnection(qd::platform::IniFile& pIniFile, const QString& pSection, qd::fb::Database* pDb,
    std::uint16_t pCryptKey, const QString& pDefaultUser)
{
    const QString name = pIniFile.ReadString(pSection, QStringLiteral("DatabaseName"), QString());
    const bool loginPrompt = pIniFile.ReadBool(pSection, QStringLiteral("LoginPrompt"), false);
    const int dialect = pIniFile.ReadInteger(pSection, QStringLiteral("SQLDialect"), 3);
    const QString user = pIniFile.ReadString(pSection, QStringLiteral("User_name"), pDefaultUser);
    const QString stored = pIniFile.ReadString(pSection, QStringLiteral("Password"), QString());
    const QString role = pIniFile.ReadString(pSection, QStringLiteral("SQLrole"), QString());
    const QString charset = pIniFile.ReadString(pSection, QStringLiteral("Characters"), QStringLiteral("Win1250"));
    const QString password
        = stored.isEmpty() ? qd::platform::settings::sysdbaPassword() : p_DecryptFromDigits(stored, pCryptKey);
    if (pDb->Connected())
        pDb->Close();
    pDb->DatabaseName = name;
    pDb->LoginPrompt = loginPrompt;
    pDb->SQLDialect = dialect;
    pDb->DBParams = QStringList { QStringLiteral("user_name=") + user, QStringLiteral("password=") + password,
        QStringLiteral("sql_role_name=") + role, QStringLiteral("lc_ctype=") + charset };
    return name;
}

bool TQDRegistry::p_ReadDbParams(qd::fb::Database* pDb, qd::platform::IniFile* pIniFile,
                                 const QString& pIniSection, const QString& pRegSection, std::uint16_t pCryptKey)
{
    if (!pDb)
        return false;

    if (pIniFile && !pIniSection.isEmpty()) {
        try {
            // A section with a database name ends the search; an empty name, or an exception shown
            // in an error box, goes on to the registry.
            if (!p_LoadIniConnection(*pIniFile, pIniSection, pDb, pCryptKey, QString()).isEmpty())
                return true;
        } catch (const std::exception& e) {
            p_ErrorBox(QStringLiteral("Chyba při čtení z INI souboru!\r\n\r\n") + qd::exceptionText(e));
        }
    }

    if (pRegSection.isEmpty())
        return false;

    Registry reg(HKEY_CURRENT_USER, qd::platform::KEY_READ);
    if (!reg.OpenKeyReadOnly(withTrailingBackslash(pRegSection)))
        return false;
    // Without these two values the key holds no usable settings; callers go
    // on with their next source instead of stopping here.
    const std::optional<bool> loginPrompt = reg.ReadBool(QStringLiteral("LoginPrompt"));
    const std::optional<std::int32_t> dialect = reg.ReadInteger(QStringLiteral("SQLDialect"));
    if (!loginPrompt || !dialect)
        return false;
    const QString name = reg.ReadString(QStringLiteral("DatabaseName")).value_or(QString());
    const QString user = reg.ReadString(QStringLiteral("UserName")).value_or(QString());
    const QString stored = reg.ReadString(QStringLiteral("Password")).value_or(QString());
    const QString role = reg.ReadString(QStringLiteral("Role")).value_or(QString());
    const QString charset = reg.ReadString(QStringLiteral("CharSet")).value_or(QString());
    // Unlike the INI path, an empty stored password stays empty.
    const QString password = stored.isEmpty() ? QString() : p_DecryptFromDigits(stored, pCryptKey);

    if (pDb->Connected())
        pDb->Close();
    // An empty name keeps the database's current name and a dialect outside 1 to 3 keeps its
    // current dialect; parameters go through p_DbParamLines, which leaves out empty ones.
    if (!name.isEmpty())
        pDb->DatabaseName = name;
    pDb->LoginPrompt = *loginPrompt;
    if (*dialect >= 1 && *dialect <= 3)
        pDb->SQLDialect = *dialect;
    pDb->DBParams = p_DbParamLines(user, password, role, charset);
    return true;
}

// Builds "key=value" lines only for non-empty values, in the order user, password, role, charset.
QStringList p_DbParamLines(const QString& pUser, const QString& pPassword, const QString& pRole,
    const QString& pCharset)
{
    QStringList lines;
    if (!pUser.isEmpty())
        lines << QStringLiteral("user_name=") + pUser;
    if (!pPassword.isEmpty())
        lines << QStringLiteral("password=") + pPassword;
    if (!pRole.isEmpty())
        lines << QStringLiteral("sql_role_name=") + pRole;
    if (!pCharset.isEmpty())
        lines << QStringLiteral("lc_ctype=") + pCharset;
    return lines;
}

// ---- Plain routines -----------------------------------------------------------------------

bool p_ReadDbParamsReg(qd::fb::Database* pDb, const QString& pProgram)
{
    // Registry only, with the program's key path and scrambler key.
    return TQDRegistry::p_ReadDbParams(pDb, nullptr, QString(), p_DbParamsRegKey(pProgram),
                                       p_DbParamsCryptKey(pProgram));
}

bool p_WriteDbParamsReg(qd::fb::Database* pDb, const QString& pProgram)
{
    return TQDRegistry::p_WriteDbParams(pDb, nullptr, QString(), p_DbParamsRegKey(pProgram),
                                        p_DbParamsCryptKey(pProgram));
}

// Does nothing without a file or section; the section may be redirected to the global one, the
// general key is used and the read's result is dropped.
void p_ReadDbParamsIni(qd::platform::IniFile* pIniFile, const QString& pSection, qd::fb::Database* pDb)
{
    if (!pIniFile || pSection.isEmpty())
        return;
    const QString section =
        p_DbParamsIniSection(pSection, pIniFile->SectionExists(QString::fromLatin1(kGlobalIniSection)));
    TQDRegistry::p_ReadDbParams(pDb, pIniFile, section, QString(), p_CryptKeyGeneral());
}

bool p_WriteDbParamsIni(qd::platform::IniFile* pIniFile, const QString& pSection, qd::fb::Database* pDb)
{
    // Writes to pSection as given, with the general key and no registry copy.
    return TQDRegistry::p_WriteDbParams(pDb, pIniFile, pSection, QString(), p_CryptKeyGeneral());
}
