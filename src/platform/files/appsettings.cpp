/*
 * Reads and writes the installation's INI settings file through IniFile, opening a new IniFile on
 * every call so that each read sees the file as it is at that moment. defaultPath chooses the file
 * from environment variables. value and integer read one key, and integer also checks the number
 * against a range. setValue creates the folder, writes the key and restricts the file to its
 * owner. The settings namespace turns each named Setting into a getter on the default file: word
 * limits a value to 0..65535 for the 16-bit getters, and each timeout getter applies its own
 * bounds.
 */
#include "platform/files/appsettings.h"

#include "platform/files/files.h"
#include "platform/registry/inifile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>
#include <utility>

namespace qd::platform {

namespace {

// Every IniFile opened here uses these options: UTF-8 text, and mode 0600 for a file the INI layer
// creates.
IniFile::Options settingsOptions()
{
    IniFile::Options o;
    o.encoding = IniFile::Encoding::Utf8;
    o.newFileMode = 0600;
    return o;
}

// An unset variable and one set to an empty string both give an empty QString, so callers treat
// both as absent.
QString envPath(const char* name)
{
    const char* v = std::getenv(name);
    return v && v[0] ? QFile::decodeName(v) : QString();
}

} // namespace

QString AppSettings::defaultPath()
{
    // QD_SETTINGS_FILE is used exactly as given, even when it is relative.
    if (QString explicitFile = envPath("QD_SETTINGS_FILE"); !explicitFile.isEmpty())
        return explicitFile;
    QString config = envPath("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME counts as unset. For example, XDG_CONFIG_HOME=cfg with
    // HOME=/home/u gives /home/u/.config/queltar/zhevor.ini.
    if (config.isEmpty() || !QDir::isAbsolutePath(config)) {
        QString home = envPath("HOME");
        if (home.isEmpty())
            home = QDir::homePath();
        config = home + QStringLiteral("/.config");
    }
    return config + QStringLiteral("/queltar/zhevor.ini");
}

AppSettings::AppSettings() : path_(defaultPath()) {}

AppSettings::AppSettings(QString path) : path_(std::move(path)) {}

QString AppSettings::value(const QString& section, const QString& key, const QString& def) const
{
    // The file is opened again on every read, so a change made by setValue or by hand is seen on
    // the next call.
    return IniFile(path_, settingsOptions()).ReadString(section, key, def);
}

std::int64_t AppSettings::integer(const QString& section, const QString& key, std::int64_t def,
                                  std::int64_t min, std::int64_t max) const
{
    const auto text = IniFile(path_, settingsOptions()).ReadValue(section, key);
    // An absent key and an empty value both return def without any range check, so def itself need
    // not lie in [min, max].
    if (!text || text->isEmpty())
        return def;
    bool ok = false;
    // Text such as "12abc", or a number too large for 64 bits, sets ok to false. "70000" parses,
    // but with max 65535 it fails the n > max test and throws.
    const qlonglong n = text->toLongLong(&ok);
    if (!ok || n < min || n > max)
        // The value itself stays out of the message: these numbers are keys.
        throw SettingsError(QStringLiteral("Nastavení %1/%2 v souboru %3 musí být celé číslo od %4 do %5.")
                                .arg(section, key, path_)
                                .arg(min)
                                .arg(max)
                                .toStdString());
    return n;
}

void AppSettings::setValue(const QString& section, const QString& key, const QString& value)
{
    const QString dir = QFileInfo(path_).absolutePath();
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(dir))
        throw SettingsError(QStringLiteral("Složku %1 pro soubor nastavení se nepodařilo vytvořit.").arg(dir).toStdString());
    try {
        // The file holds passwords: it is written 0600 even when it was
        // created more open by hand.
        QFile::setPermissions(path_, QFile::ReadOwner | QFile::WriteOwner);
        IniFile::Options o = settingsOptions();
        IniFile(path_, o).WriteString(section, key, value);
        // This second call covers a file that did not exist before the write, when the first call
        // had nothing to change.
        QFile::setPermissions(path_, QFile::ReadOwner | QFile::WriteOwner);
    } catch (const IniError& e) {
        // IniFile errors are rethrown as SettingsError, so callers catch only one type.
        throw SettingsError(e.what());
    }
}

namespace settings {

namespace {

// The default string goes through toLongLong, which gives 0 for text that is not a number. Because
// the range is 0..65535, the cast to uint16_t cannot truncate.
std::uint16_t word(const Setting& s)
{
    return std::uint16_t(AppSettings().integer(QString::fromLatin1(s.section), QString::fromLatin1(s.key),
                                               QString::fromLatin1(s.defaultValue).toLongLong(), 0, 65535));
}

} // namespace

QString get(const Setting& s)
{
    // Section and key are decoded as Latin-1, while the default is decoded as UTF-8, so defaults
    // may hold non-ASCII text.
    return AppSettings().value(QString::fromLatin1(s.section), QString::fromLatin1(s.key),
                               QString::fromUtf8(s.defaultValue));
}

QString sysdbaPassword() { return get(kSysdbaPassword); }
std::uint16_t scramblerKey() { return word(kScramblerKey); }
std::uint16_t scramblerKeyZhevorSK() { return word(kScramblerKeyZhevorSK); }
std::uint16_t scramblerMultiplier() { return word(kScramblerMultiplier); }
std::uint16_t scramblerAddend() { return word(kScramblerAddend); }
QString supportFtpHost() { return get(kSupportFtpHost); }
QString supportFtpUser() { return get(kSupportFtpUser); }
QString supportFtpPassword() { return get(kSupportFtpPassword); }
QString supportWebHost() { return get(kSupportWebHost); }
std::uint16_t supportFtpPort() { return word(kSupportFtpPort); }
QString supportCaFile() { return get(kSupportCaFile); }
QString defaultDbPath() { return get(kDefaultDbPath); }
int lockTimeoutSeconds()
{
    // These four getters pass a literal default and their own bounds instead of the Setting's
    // defaultValue: lock 1..32767, stall 1..86400, connect 1..600, reopen 0..3600. Only the reopen
    // wait may be zero.
    return int(AppSettings().integer(QString::fromLatin1(kLockTimeoutSeconds.section),
        QString::fromLatin1(kLockTimeoutSeconds.key), 30, 1, 32767));
}
int serviceStallSeconds()
{
    return int(AppSettings().integer(QString::fromLatin1(kServiceStallSeconds.section),
        QString::fromLatin1(kServiceStallSeconds.key), 600, 1, 86400));
}
int connectTimeoutSeconds()
{
    return int(AppSettings().integer(QString::fromLatin1(kConnectTimeoutSeconds.section),
        QString::fromLatin1(kConnectTimeoutSeconds.key), 10, 1, 600));
}
int reopenWaitSeconds()
{
    return int(AppSettings().integer(QString::fromLatin1(kReopenWaitSeconds.section),
        QString::fromLatin1(kReopenWaitSeconds.key), 30, 0, 3600));
}
QString makerName() { return get(kMakerName); }
QString makerPhone() { return get(kMakerPhone); }
QString makerEmail() { return get(kMakerEmail); }
QString makerWeb() { return get(kMakerWeb); }
QString supportContactName() { return get(kSupportContactName); }
QString supportContactSurname() { return get(kSupportContactSurname); }

} // namespace settings
} // namespace qd::platform
