#pragma once
// The one settings file of the installation. It holds the values the original
// programs had built in (the administrator's default password, scrambler
// keys, the support account, the maker's contact data), so that they can be
// changed without a rebuild and are not scattered through the code. The file
// is $QD_SETTINGS_FILE, else $XDG_CONFIG_HOME/queltar/zhevor.ini
// (~/.config/queltar/zhevor.ini); it is an INI file in UTF-8. A missing file
// or key gives the built-in default. Keep it mode 0600: it holds passwords.

#include <QString>

#include <cstdint>
#include <stdexcept>

namespace qd::platform {

class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class AppSettings {
public:
    static QString defaultPath();
    AppSettings();
    explicit AppSettings(QString path);

    const QString& path() const { return path_; }
    QString value(const QString& section, const QString& key, const QString& def) const;
    // A value that is present but not an integer in [min, max] throws
    // SettingsError naming the file and key.
    std::int64_t integer(const QString& section, const QString& key, std::int64_t def,
                         std::int64_t min, std::int64_t max) const;
    // Creates the file (and its folder) when missing; the file is mode 0600.
    void setValue(const QString& section, const QString& key, const QString& value);

private:
    QString path_;
};

namespace settings {

// Every named setting with its default, in one place.
struct Setting {
    const char* section;
    const char* key;
    const char* defaultValue;
};

inline constexpr Setting kSysdbaPassword{"Secrets", "SysdbaPassword", "quillnorb"};
inline constexpr Setting kScramblerKey{"Secrets", "ScramblerKey", "23117"};
inline constexpr Setting kScramblerKeyZhevorSK{"Secrets", "ScramblerKeyZhevorSK", "19661"};
inline constexpr Setting kScramblerMultiplier{"Secrets", "ScramblerMultiplier", "52845"};
inline constexpr Setting kScramblerAddend{"Secrets", "ScramblerAddend", "22719"};
inline constexpr Setting kSupportFtpHost{"Secrets", "SupportFtpHost", "ftp.queltar.cz"};
inline constexpr Setting kSupportFtpUser{"Secrets", "SupportFtpUser", "podpora"};
inline constexpr Setting kSupportFtpPassword{"Secrets", "SupportFtpPassword", ""};
inline constexpr Setting kSupportWebHost{"Secrets", "SupportWebHost", "www.queltar.cz"};
inline constexpr Setting kSupportFtpPort{"Secrets", "SupportFtpPort", "21"};
inline constexpr Setting kSupportCaFile{"Secrets", "SupportCaFile", ""};
inline constexpr Setting kDefaultDbPath{"Paths", "DefaultDbPath",
                                        "C:\\Program Files\\Queltar\\Zhevor\\Zhevor.gdb"};
inline constexpr Setting kLockTimeoutSeconds{"Database", "LockTimeoutSeconds", "30"};
inline constexpr Setting kServiceStallSeconds{"Database", "ServiceStallSeconds", "600"};
inline constexpr Setting kConnectTimeoutSeconds{"Database", "ConnectTimeoutSeconds", "10"};
inline constexpr Setting kReopenWaitSeconds{"Upgrade", "ReopenWaitSeconds", "30"};
inline constexpr Setting kMakerName{"Maker", "CompanyName", "QUELTAR s.r.o."};
inline constexpr Setting kMakerPhone{"Maker", "SupportPhone", "+420 555 010 200"};
inline constexpr Setting kMakerEmail{"Maker", "SupportEmail", "podpora@queltar.cz"};
inline constexpr Setting kMakerWeb{"Maker", "WebAddress", "http://www.queltar.cz"};
inline constexpr Setting kSupportContactName{"Maker", "SupportContactName", "Jan Novák"};
inline constexpr Setting kSupportContactSurname{"Maker", "SupportContactSurname", "Novák"};

// Reads one setting from the default file.
QString get(const Setting& setting);

QString sysdbaPassword();
std::uint16_t scramblerKey();          // general start key of the password scrambler
std::uint16_t scramblerKeyZhevorSK();  // start key for the program code ZhevorSK
std::uint16_t scramblerMultiplier();
std::uint16_t scramblerAddend();
QString supportFtpHost();
QString supportFtpUser();
QString supportFtpPassword();
QString supportWebHost();   // receives the report form at "/index/sendmail"
std::uint16_t supportFtpPort();
QString supportCaFile();    // CA certificates of the support servers; empty: the system's
QString defaultDbPath();
// Seconds a window's transaction waits for a row another user has locked.
int lockTimeoutSeconds();
// Seconds a backup or restore may go without a line or a growing output file
// before it is abandoned as stalled.
int serviceStallSeconds();
// Seconds the support functions wait for a server (database, FTP, web) to
// answer a new connection before they give it up.
int connectTimeoutSeconds();
// Seconds Ravnel waits to attach its database again after a package program
// while another process still holds the file.
int reopenWaitSeconds();
QString makerName();
QString makerPhone();
QString makerEmail();
QString makerWeb();
QString supportContactName();
QString supportContactSurname();

} // namespace settings
} // namespace qd::platform
