#pragma once
// A stand-in for the Windows registry: one readable UTF-8 text file per root
// key. Ravnel and Keslin run one after another and share the stored
// connection, so every Registry object reads the store again when it opens a
// key, and every write goes through a locked read-modify-write that replaces
// the file atomically (temporary file, fsync, rename).

#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>

namespace qd::platform {

class RegistryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class RootKey { CurrentUser, LocalMachine, ClassesRoot };

inline constexpr RootKey HKEY_CURRENT_USER = RootKey::CurrentUser;
inline constexpr RootKey HKEY_LOCAL_MACHINE = RootKey::LocalMachine;
inline constexpr RootKey HKEY_CLASSES_ROOT = RootKey::ClassesRoot;

// Access flags as the Windows registry takes them. The 32/64-bit views are
// accepted and read the same store: there is only one view on this platform.
inline constexpr unsigned KEY_QUERY_VALUE = 0x0001;
inline constexpr unsigned KEY_SET_VALUE = 0x0002;
inline constexpr unsigned KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr unsigned KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr unsigned KEY_WOW64_64KEY = 0x0100;
inline constexpr unsigned KEY_WOW64_32KEY = 0x0200;
inline constexpr unsigned KEY_READ = 0x20019;
inline constexpr unsigned KEY_WRITE = 0x20006;
inline constexpr unsigned KEY_ALL_ACCESS = 0xF003F;

enum class RegDataType { None, String, Integer };

QString rootKeyName(RootKey root); // "HKEY_CURRENT_USER", ...

// The store file of a root: $QD_REGISTRY_DIR/<root name>.reg when the
// variable is set; otherwise HKEY_CURRENT_USER lives under
// ~/.config/queltar/registry and the machine roots under /etc/queltar/registry.
QString registryStorePath(RootKey root);

// One root's content in memory. Names keep the case they were created with;
// lookups fold case. Sub-keys and values are kept sorted by folded name, so
// the written file is deterministic.
struct RegistryValue {
    QString name;
    RegDataType type = RegDataType::String;
    QString text;          // String
    std::int32_t number = 0; // Integer (DWORD, read as signed like the Windows class)
};

struct RegistryKeyNode {
    QString name;
    std::map<QString, RegistryKeyNode> subKeys; // folded name -> key
    std::map<QString, RegistryValue> values;    // folded name -> value
};

class RegistryStore {
public:
    // A missing file reads as an empty store; a file that cannot be read or
    // parsed throws RegistryError (rather than reading as empty and losing
    // everything on the next write).
    static RegistryKeyNode load(const QString& path);
    static RegistryKeyNode parse(const QByteArray& text, const QString& pathForErrors);
    static QByteArray serialize(const RegistryKeyNode& root);
    // Temporary file in the same folder, fsync, rename, fsync of the folder.
    // mode is applied to the new file (0600 for the user's root).
    static void save(const QString& path, const RegistryKeyNode& root, unsigned mode);

    // Splits "Software\QUELTAR\Zhevor" (also with "/") into its parts,
    // dropping empty ones.
    static QStringList splitPath(const QString& path);
    static const RegistryKeyNode* find(const RegistryKeyNode& root, const QStringList& parts);
    static RegistryKeyNode* find(RegistryKeyNode& root, const QStringList& parts);
    static RegistryKeyNode& findOrCreate(RegistryKeyNode& root, const QStringList& parts);
};

// Shaped like the registry class of the programs' original platform. Key paths
// starting with "\" are taken from the root, others from the open key.
// Reading a missing value gives std::nullopt; reading a value of another type
// throws RegistryError. Writes throw RegistryError when no key is open, the
// key was opened read-only, the root is HKEY_CLASSES_ROOT or the store cannot
// be written. Any call that reads the store throws RegistryError when the
// store file is unreadable or damaged. With no key open, GetKeyNames and
// HasSubKeys look at the root.
class Registry {
public:
    explicit Registry(unsigned access = KEY_ALL_ACCESS);
    Registry(RootKey root, unsigned access);

    RootKey rootKey() const { return root_; }
    void setRootKey(RootKey root);
    unsigned access() const { return access_; }
    void setAccess(unsigned access) { access_ = access; }

    bool OpenKey(const QString& key, bool canCreate);
    bool OpenKeyReadOnly(const QString& key);
    void CloseKey();
    bool HasCurrentKey() const { return open_; }
    QString CurrentPath() const; // "Software\QUELTAR\Zhevor" in stored case

    bool KeyExists(const QString& key);
    bool ValueExists(const QString& name);
    bool HasSubKeys();
    RegDataType GetDataType(const QString& name);
    QStringList GetKeyNames();   // sorted ignoring case
    QStringList GetValueNames(); // sorted ignoring case

    std::optional<QString> ReadString(const QString& name);
    std::optional<std::int32_t> ReadInteger(const QString& name);
    std::optional<bool> ReadBool(const QString& name); // an integer other than 0
    void WriteString(const QString& name, const QString& value);
    void WriteInteger(const QString& name, std::int32_t value);
    void WriteBool(const QString& name, bool value); // DWORD 1 or 0

    bool DeleteKey(const QString& key); // with everything below it
    bool DeleteValue(const QString& name);

private:
    QStringList resolve(const QString& key) const;
    const RegistryKeyNode* currentNode() const;
    const RegistryValue* currentValue(const QString& name) const;
    void reload();
    void setCurrent(const QStringList& parts);
    template <typename Change> void modify(Change change);

    RootKey root_ = RootKey::CurrentUser;
    unsigned access_ = KEY_ALL_ACCESS;
    bool open_ = false;
    bool readOnly_ = false;
    QStringList current_;
    RegistryKeyNode cache_;
};

} // namespace qd::platform
