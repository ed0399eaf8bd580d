/*
 * Reads and writes a stored database connection under a per-user registry key, and reads a
 * product's install folders and version from the machine-wide root or from a chosen root.
 * p_LoadDbSettings and p_SaveDbSettings use the same value names, so a key written by one is read
 * back by the other. In both directions the password passes through the digit scrambling with the
 * general crypt key. Each function opens its own Registry object and closes the key before it
 * returns.
 */
#include "launcher/launcherdb.h"

#include "all/QDfunc/QDfunc.h"
#include "database/QDRegistry.h"
#include "platform/firebird/fbdb.h"

#include <QStringList>

using qd::platform::Registry;

namespace {

// The result has no trailing separator, unlike the path from p_ProductKeyPath.
QString settingsKey(const QString& pKeyName) { return QStringLiteral("\\Software\\QUELTAR\\") + pKeyName; }

} // namespace

QString p_ProductKeyPath(const QString& pProduct)
{
    QString key = QStringLiteral("\\Software\\QUELTAR\\") + pProduct;
    // This check keeps a product name that already ends with a separator from getting a second
    // one.
    if (!key.endsWith(QLatin1Char('\\')))
        key += QLatin1Char('\\');
    return key;
}

bool p_LoadDbSettings(qd::fb::Database* pDb, const QString& pKeyName)
{
    Registry reg(HKEY_CURRENT_USER, qd::platform::KEY_READ);
    // Every value is read before pDb is touched, so a missing key returns false with the
    // connection still open and unchanged.
    if (!reg.OpenKeyReadOnly(settingsKey(pKeyName)))
        return false;
    const QString name = reg.ReadString(QStringLiteral("DatabaseName")).value_or(QString());
    const std::optional<bool> loginPrompt = reg.ReadBool(QStringLiteral("LoginPrompt"));
    const std::optional<std::int32_t> dialect = reg.ReadInteger(QStringLiteral("SQLDialect"));
    const QString user = reg.ReadString(QStringLiteral("UserName")).value_or(QString());
    const QString stored = reg.ReadString(QStringLiteral("Password")).value_or(QString());
    const QString role = reg.ReadString(QStringLiteral("Role")).value_or(QString());
    const QString charset = reg.ReadString(QStringLiteral("CharSet")).value_or(QString());
    reg.CloseKey();
    // An empty or absent stored password stays empty and is not unscrambled.
    const QString password = stored.isEmpty() ? QString() : p_DecryptFromDigits(stored, p_CryptKeyGeneral());

    // The connection is closed first so that the new name, dialect and parameters apply at the
    // next connect.
    if (pDb->Connected())
        pDb->Close();
    if (!name.isEmpty())
        pDb->DatabaseName = name;
    pDb->LoginPrompt = loginPrompt.value_or(false);
    // A dialect outside 1 to 3, or no dialect at all, leaves pDb's current dialect; for example, a
    // stored 0 keeps whatever was set before.
    if (dialect && *dialect >= 1 && *dialect <= 3)
        pDb->SQLDialect = *dialect;
    // This replaces all parameter lines, so any line not built from these four values is dropped.
    pDb->DBParams = p_DbParamLines(user, password, role, charset);
    return true;
}

void p_SaveDbSettings(qd::fb::Database* pDb, const QString& pKeyName)
{
    const QString password = pDb->ParamValue(QStringLiteral("password"));
    // Scrambled before the key is touched: a password that cannot be stored
    // must not leave half a connection behind.
    const QString scrambled
        = password.isEmpty() ? QString() : p_EncryptToDigits(password, p_CryptKeyGeneral());
    Registry reg(HKEY_CURRENT_USER, qd::platform::KEY_ALL_ACCESS);
    // The key is opened with creation allowed; a failure throws with the full key path before any
    // value is written.
    if (!reg.OpenKey(settingsKey(pKeyName), true))
        throw qd::platform::RegistryError(QStringLiteral("Klíč HKEY_CURRENT_USER%1 nelze otevřít pro zápis.")
                                              .arg(settingsKey(pKeyName))
                                              .toStdString());
    reg.WriteString(QStringLiteral("DatabaseName"), pDb->DatabaseName);
    reg.WriteBool(QStringLiteral("LoginPrompt"), pDb->LoginPrompt);
    reg.WriteInteger(QStringLiteral("SQLDialect"), pDb->SQLDialect);
    reg.WriteString(QStringLiteral("UserName"), pDb->ParamValue(QStringLiteral("user_name")));
    reg.WriteString(QStringLiteral("Password"), scrambled);
    reg.WriteString(QStringLiteral("Role"), pDb->ParamValue(QStringLiteral("sql_role_name")));
    reg.WriteString(QStringLiteral("CharSet"), pDb->ParamValue(QStringLiteral("lc_ctype")));
    reg.CloseKey();
}

bool p_GetProductDirs(const QString& pProduct, QString& pRootDir, QString& pDatabaseDir, QString& pVersion)
{
    // Only pRootDir is cleared, so on a missing key the other two outputs keep the caller's
    // values.
    pRootDir.clear();
    Registry reg(HKEY_LOCAL_MACHINE, qd::platform::KEY_READ);
    // This key has no trailing separator, while p_GetProductDirsFrom uses p_ProductKeyPath.
    const QString key = QStringLiteral("\\Software\\QUELTAR\\") + pProduct;
    if (reg.KeyExists(key) && reg.OpenKeyReadOnly(key)) {
        pRootDir = reg.ReadString(QStringLiteral("RootDirectory")).value_or(QString());
        pDatabaseDir = reg.ReadString(QStringLiteral("DatabaseDirectory")).value_or(QString());
        pVersion = reg.ReadString(QStringLiteral("Version")).value_or(QString());
        reg.CloseKey();
    }
    // The result tells only whether the root folder exists; the other two values may be empty
    // either way.
    return p_DirExists(pRootDir);
}

void p_GetProductDirsFrom(const QString& pProduct, qd::platform::RootKey pRoot, QString& pRootDir,
    QString& pVersion, QString& pDatabaseDir)
{
    // All three outputs are cleared first, so a missing or unopenable key gives three empty
    // strings.
    pRootDir.clear();
    pVersion.clear();
    pDatabaseDir.clear();
    Registry reg(pRoot, qd::platform::KEY_READ);
    const QString key = p_ProductKeyPath(pProduct);
    if (reg.KeyExists(key) && reg.OpenKeyReadOnly(key)) {
        pRootDir = reg.ReadString(QStringLiteral("RootDirectory")).value_or(QString());
        pVersion = reg.ReadString(QStringLiteral("Version")).value_or(QString());
        pDatabaseDir = reg.ReadString(QStringLiteral("DatabaseDirectory")).value_or(QString());
        reg.CloseKey();
    }
}
