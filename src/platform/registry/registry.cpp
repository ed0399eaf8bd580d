/*
 * Keeps registry-style keys and typed values for each root in one UTF-8 text file, and offers them
 * through a registry-shaped class. RegistryStore turns the file into a tree of RegistryKeyNode
 * (parse, load) and back into text (serialize, save), with lookups that fold case. Registry holds
 * one root, an open-key path and cache_, a copy of the tree. Opening a key, KeyExists and
 * root-level listings read the file again, while value reads answer from the copy taken at the
 * last reload or write. Every write goes through modify, which locks the store folder, reads the
 * file afresh, applies the change and writes the whole tree back before refreshing cache_.
 */
#include "platform/registry/registry.h"

#include "platform/files/atomicfile.h"
#include "platform/files/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace qd::platform {

namespace {

// Both header lines start with ';', which parse skips, so the header never becomes a key or a
// value.
const char kHeader[] = "; QUELTAR registry store, UTF-8. Keys in [brackets], values as type:name=data;\n"
                       "; %XX stands for a byte that cannot appear literally.\n";

// Unicode case folding gives the key of every subKeys and values map, so "Abc" and "ABC" name the
// same entry while the node keeps its own spelling.
QString fold(const QString& s)
{
    return s.toCaseFolded();
}

// Percent-encodes "%", control characters and the given extra characters.
QByteArray escape(const QString& s, const char* extra)
{
    const QByteArray utf8 = s.toUtf8();
    QByteArray out;
    out.reserve(utf8.size());
    // Works byte by byte on the UTF-8 form, so non-ASCII characters pass through unchanged because
    // all their bytes are 0x80 or above. Example: "a%b\n" becomes "a%25b%0A".
    for (char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == '%' || std::strchr(extra, c)) {
            out += '%';
            // Always two upper-case hex digits, padded: byte 0x5D becomes "%5D" and 0x07 becomes
            // "%07".
            out += QByteArray::number(u, 16).toUpper().rightJustified(2, '0');
        } else {
            out += c;
        }
    }
    return out;
}

// Reverses escape. Each '%' must be followed by two hex digits, otherwise the result is false and
// out is left untouched; the collected bytes are then read as UTF-8.
bool unescape(const QByteArray& in, QString& out)
{
    QByteArray bytes;
    bytes.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            bytes += in[i];
            continue;
        }
        // Both digit positions, i+1 and i+2, must lie inside the input: "ab%4" fails because i=2
        // and the size is 4.
        if (i + 2 >= in.size())
            return false;
        bool ok = false;
        const int v = in.mid(i + 1, 2).toInt(&ok, 16);
        if (!ok)
            return false;
        bytes += char(v);
        i += 2;
    }
    out = QString::fromUtf8(bytes);
    return true;
}

// XDG_CONFIG_HOME counts only as an absolute path. Otherwise $HOME/.config is used, and Qt's home
// path when HOME is empty or unset.
QString currentUserStoreDir()
{
    QString config;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && x[0] == '/')
        config = QFile::decodeName(x);
    else if (const char* home = std::getenv("HOME"); home && home[0])
        config = QFile::decodeName(home) + QStringLiteral("/.config");
    else
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/queltar/registry");
}

// Writes the key's header line with its full path from the root, then its values, then each
// sub-key recursively. Every node gets a header even when it has no values, so empty keys survive
// a save and parse. ']' is escaped in paths and '=' in names so that parse can rely on the closing
// bracket and on the first '=' after the type.
void serializeKey(const RegistryKeyNode& node, const QString& path, QByteArray& out)
{
    out += '[' + escape(path, "]") + "]\n";
    for (const auto& [folded, value] : node.values) {
        // The signed number is written as its unsigned DWORD, so -1 becomes
        // "dword:Name=4294967295", and parse turns that back into -1.
        if (value.type == RegDataType::Integer)
            out += "dword:" + escape(value.name, "=") + '=' + QByteArray::number(std::uint32_t(value.number)) + '\n';
        else
            out += "sz:" + escape(value.name, "=") + '=' + escape(value.text, "") + '\n';
    }
    for (const auto& [folded, child] : node.subKeys)
        serializeKey(child, path + '\\' + child.name, out);
}

// Line numbers count every line of the file from 1, comments and blank lines included.
[[noreturn]] void corrupt(const QString& path, int line)
{
    throw RegistryError(QStringLiteral("Soubor registru %1 je poškozen (řádek %2).").arg(path).arg(line).toStdString());
}

// Serialises writers of one store folder across processes (Ravnel and Keslin
// may both write the stored connection).
class FolderLock {
public:
    // The folder is locked rather than the store file because save replaces the file by rename,
    // which would leave a lock on the file tied to the replaced copy.
    explicit FolderLock(const QString& dir)
    {
        fd_ = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ >= 0) {
            // flock is retried when a signal interrupts the wait (EINTR).
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~FolderLock()
    {
        if (fd_ >= 0)
            ::close(fd_); // closing releases the lock
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_ = -1;
};

} // namespace

QString rootKeyName(RootKey root)
{
    switch (root) {
    case RootKey::CurrentUser: return QStringLiteral("HKEY_CURRENT_USER");
    case RootKey::LocalMachine: return QStringLiteral("HKEY_LOCAL_MACHINE");
    case RootKey::ClassesRoot: return QStringLiteral("HKEY_CLASSES_ROOT");
    }
    // An enum value outside the three roots gives an empty name.
    return {};
}

QString registryStorePath(RootKey root)
{
    const QString file = rootKeyName(root) + QStringLiteral(".reg");
    if (const char* dir = std::getenv("QD_REGISTRY_DIR"); dir && dir[0])
        return QFile::decodeName(dir) + '/' + file;
    if (root == RootKey::CurrentUser)
        return currentUserStoreDir() + '/' + file;
    return QStringLiteral("/etc/queltar/registry/") + file;
}

// Example: "/Software//A\" gives {"Software", "A"}. Both separators count and empty parts vanish,
// so a leading separator never yields an empty first part.
QStringList RegistryStore::splitPath(const QString& path)
{
    QString p = path;
    p.replace('/', '\\');
    return p.split('\\', Qt::SkipEmptyParts);
}

// An empty parts list returns root itself; each level is looked up by its folded name.
const RegistryKeyNode* RegistryStore::find(const RegistryKeyNode& root, const QStringList& parts)
{
    const RegistryKeyNode* node = &root;
    for (const QString& part : parts) {
        auto it = node->subKeys.find(fold(part));
        if (it == node->subKeys.end())
            return nullptr;
        node = &it->second;
    }
    return node;
}

// Casting const away only hands back a node of the non-const root the caller passed.
RegistryKeyNode* RegistryStore::find(RegistryKeyNode& root, const QStringList& parts)
{
    return const_cast<RegistryKeyNode*>(find(static_cast<const RegistryKeyNode&>(root), parts));
}

// operator[] inserts a default node with an empty name for a missing level, and only such a new
// node takes the given spelling. Example: with "Software" stored, {"SOFTWARE", "New"} reuses
// "Software" and creates "New".
RegistryKeyNode& RegistryStore::findOrCreate(RegistryKeyNode& root, const QStringList& parts)
{
    RegistryKeyNode* node = &root;
    for (const QString& part : parts) {
        RegistryKeyNode& child = node->subKeys[fold(part)];
        if (child.name.isEmpty())
            child.name = part;
        node = &child;
    }
    return *node;
}

// A bracketed line makes its path the current key, creating it if absent, and each following
// type:name=data line sets a value there. A later line with the same folded name replaces the
// earlier one. A value line before any key line, an unknown type or a bad escape throws through
// corrupt.
RegistryKeyNode RegistryStore::parse(const QByteArray& text, const QString& pathForErrors)
{
    RegistryKeyNode root;
    RegistryKeyNode* current = nullptr;
    const QList<QByteArray> lines = text.split('\n');
    int number = 0;
    for (QByteArray line : lines) {
        ++number;
        // Lets files with CRLF line ends parse as well.
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty() || line.startsWith(';'))
            continue;
        if (line.startsWith('[')) {
            QString path;
            if (!line.endsWith(']') || !unescape(line.mid(1, line.size() - 2), path))
                corrupt(pathForErrors, number);
            current = &findOrCreate(root, splitPath(path));
            continue;
        }
        const int colon = line.indexOf(':');
        // Searching from colon+1 takes the first '=' after the type: the name cannot hold a raw
        // '=', while the data may. Without a colon, colon is -1 and the check below rejects the
        // line.
        const int eq = line.indexOf('=', colon + 1);
        if (!current || colon < 0 || eq < 0)
            corrupt(pathForErrors, number);
        const QByteArray type = line.left(colon);
        RegistryValue value;
        if (!unescape(line.mid(colon + 1, eq - colon - 1), value.name))
            corrupt(pathForErrors, number);
        const QByteArray data = line.mid(eq + 1);
        if (type == "sz") {
            value.type = RegDataType::String;
            if (!unescape(data, value.text))
                corrupt(pathForErrors, number);
        } else if (type == "dword") {
            bool ok = false;
            const qulonglong n = data.toULongLong(&ok);
            // Accepts values up to 4294967295; the casts keep the bit pattern, so 4294967295 is
            // stored as -1.
            if (!ok || n > 0xFFFFFFFFull)
                corrupt(pathForErrors, number);
            value.type = RegDataType::Integer;
            value.number = std::int32_t(std::uint32_t(n));
        } else {
            corrupt(pathForErrors, number);
        }
        current->values[fold(value.name)] = value;
    }
    return root;
}

// Because a missing file yields an empty tree, the first write through modify creates the store.
RegistryKeyNode RegistryStore::load(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        throw RegistryError(QStringLiteral("Soubor registru %1 nelze číst: %2").arg(path, file.errorString()).toStdString());
    return parse(file.readAll(), path);
}

QByteArray RegistryStore::serialize(const RegistryKeyNode& root)
{
    // The header comes first, then each top-level key starts its own recursive walk with its
    // stored name as the path.
    QByteArray out(kHeader);
    for (const auto& [folded, child] : root.subKeys)
        serializeKey(child, child.name, out);
    return out;
}

void RegistryStore::save(const QString& path, const RegistryKeyNode& root, unsigned mode)
{
    try {
        // A FilesError from the write is rethrown as RegistryError with the same message, so
        // callers catch one type.
        writeFileAtomically(path, serialize(root), mode);
    } catch (const FilesError& e) {
        throw RegistryError(e.what());
    }
}

Registry::Registry(unsigned access) : access_(access) {}

Registry::Registry(RootKey root, unsigned access) : root_(root), access_(access) {}

void Registry::setRootKey(RootKey root)
{
    // Closing first drops the open path, which belongs to the old root; cache_ keeps the old
    // root's tree until the next reload or write.
    CloseKey();
    root_ = root;
}

void Registry::reload()
{
    // load finishes before the assignment, so a parse failure throws and leaves the previous
    // cache_ in place.
    cache_ = RegistryStore::load(registryStorePath(root_));
}

// Example: with "Software\A" open, "B" resolves to {"Software", "A", "B"} while "\B" gives {"B"}.
// With no key open, every path starts at the root.
QStringList Registry::resolve(const QString& key) const
{
    QStringList parts = RegistryStore::splitPath(key);
    if (key.startsWith('\\') || key.startsWith('/') || !open_)
        return parts;
    return current_ + parts;
}

template <typename Change> void Registry::modify(Change change)
{
    // Refused before any folder is created or any lock is taken.
    if (root_ == RootKey::ClassesRoot)
        throw RegistryError(QStringLiteral("Do větve HKEY_CLASSES_ROOT nelze zapisovat.").toStdString());
    const QString path = registryStorePath(root_);
    const QString dir = QFileInfo(path).absolutePath();
    // The folder must exist before FolderLock can open it, so the first write creates it.
    if (!QDir().mkpath(dir))
        throw RegistryError(QStringLiteral("Složku registru %1 nelze vytvořit.").arg(dir).toStdString());
    FolderLock lock(dir);
    // Reading under the lock instead of using cache_ keeps any change another process made since
    // this object last read the store.
    RegistryKeyNode fresh = RegistryStore::load(path);
    // A change that reports nothing to do skips the write but still refreshes cache_ with what was
    // read.
    if (!change(fresh)) {
        cache_ = std::move(fresh);
        return;
    }
    // The user's root holds the stored connection with its password: 0600.
    RegistryStore::save(path, fresh, root_ == RootKey::CurrentUser ? 0600 : 0644);
    // The folder stays locked until lock leaves scope, which happens after cache_ is updated.
    cache_ = std::move(fresh);
}

// The key is looked up in a freshly read store. It is created only with canCreate, KEY_SET_VALUE
// and KEY_CREATE_SUB_KEY on a root other than HKEY_CLASSES_ROOT. The change checks again under the
// lock because another process may have created the key meanwhile. The key opens writable whenever
// KEY_SET_VALUE is held outside HKEY_CLASSES_ROOT, even without KEY_CREATE_SUB_KEY.
bool Registry::OpenKey(const QString& key, bool canCreate)
{
    const QStringList parts = resolve(key);
    reload();
    bool exists = RegistryStore::find(cache_, parts) != nullptr;
    const bool writable = (access_ & KEY_SET_VALUE) && root_ != RootKey::ClassesRoot;
    if (!exists && canCreate && writable && (access_ & KEY_CREATE_SUB_KEY)) {
        modify([&](RegistryKeyNode& root) {
            if (RegistryStore::find(root, parts))
                return false;
            RegistryStore::findOrCreate(root, parts);
            return true;
        });
        // modify left the new key in cache_, which setCurrent needs to record its stored spelling.
        exists = true;
    }
    if (!exists)
        return false;
    setCurrent(parts);
    readOnly_ = !writable;
    return true;
}

bool Registry::OpenKeyReadOnly(const QString& key)
{
    const QStringList parts = resolve(key);
    reload();
    const RegistryKeyNode* node = RegistryStore::find(cache_, parts);
    if (!node)
        return false;
    setCurrent(parts);
    readOnly_ = true;
    return true;
}

// Walks the cache level by level to record each name as stored, so "software\a" opens as
// "Software\A" when that is how it was created. From a missing level on, the caller's spelling is
// kept.
void Registry::setCurrent(const QStringList& parts)
{
    // Keep the stored spelling of every level.
    current_.clear();
    const RegistryKeyNode* node = &cache_;
    for (const QString& part : parts) {
        node = node ? RegistryStore::find(*node, QStringList{part}) : nullptr;
        current_ << (node ? node->name : part);
    }
    open_ = true;
}

void Registry::CloseKey()
{
    open_ = false;
    readOnly_ = false;
    current_.clear();
}

QString Registry::CurrentPath() const
{
    return current_.join('\\');
}

const RegistryKeyNode* Registry::currentNode() const
{
    // With no key open, the empty path makes find return the root of cache_.
    return RegistryStore::find(cache_, open_ ? current_ : QStringList{});
}

// Answers from cache_ as of the last reload or write; no file is read here.
const RegistryValue* Registry::currentValue(const QString& name) const
{
    if (!open_)
        return nullptr;
    const RegistryKeyNode* node = currentNode();
    if (!node)
        return nullptr;
    auto it = node->values.find(fold(name));
    return it == node->values.end() ? nullptr : &it->second;
}

bool Registry::KeyExists(const QString& key)
{
    const QStringList parts = resolve(key);
    reload();
    return RegistryStore::find(cache_, parts) != nullptr;
}

bool Registry::ValueExists(const QString& name)
{
    return currentValue(name) != nullptr;
}

// Reads the store again only when no key is open. With a key open, it answers from the tree read
// when that key was opened or last written.
bool Registry::HasSubKeys()
{
    if (!open_)
        reload();
    const RegistryKeyNode* node = currentNode();
    return node && !node->subKeys.empty();
}

RegDataType Registry::GetDataType(const QString& name)
{
    const RegistryValue* v = currentValue(name);
    return v ? v->type : RegDataType::None;
}

QStringList Registry::GetKeyNames()
{
    // As in HasSubKeys, the store is read again only at the root. Names come out in folded-name
    // order, each with its stored spelling.
    if (!open_)
        reload();
    QStringList names;
    if (const RegistryKeyNode* node = currentNode())
        for (const auto& [folded, child] : node->subKeys)
            names << child.name;
    return names;
}

// Unlike GetKeyNames, gives an empty list when no key is open.
QStringList Registry::GetValueNames()
{
    QStringList names;
    if (const RegistryKeyNode* node = open_ ? currentNode() : nullptr)
        for (const auto& [folded, value] : node->values)
            names << value.name;
    return names;
}

std::optional<QString> Registry::ReadString(const QString& name)
{
    const RegistryValue* v = currentValue(name);
    if (!v)
        return std::nullopt;
    // A present value of the other type throws instead of giving nullopt, so a caller can tell a
    // missing value from one of the wrong type.
    if (v->type != RegDataType::String)
        throw RegistryError(QStringLiteral("Hodnota %1 v registrech není text.").arg(name).toStdString());
    return v->text;
}

std::optional<std::int32_t> Registry::ReadInteger(const QString& name)
{
    const RegistryValue* v = currentValue(name);
    if (!v)
        return std::nullopt;
    if (v->type != RegDataType::Integer)
        throw RegistryError(QStringLiteral("Hodnota %1 v registrech není číslo.").arg(name).toStdString());
    return v->number;
}

std::optional<bool> Registry::ReadBool(const QString& name)
{
    const auto n = ReadInteger(name);
    if (!n)
        return std::nullopt;
    // Any non-zero integer, negative ones included, reads as true; a string value throws through
    // ReadInteger.
    return *n != 0;
}

namespace {

// Runs before modify, so a closed or read-only key fails before any folder is created or any lock
// is taken.
void requireWritable(bool open, bool readOnly, RootKey root)
{
    if (!open)
        throw RegistryError(QStringLiteral("Není otevřen žádný klíč registru.").toStdString());
    if (readOnly || root == RootKey::ClassesRoot)
        throw RegistryError(QStringLiteral("Klíč registru je otevřen jen pro čtení.").toStdString());
}

} // namespace

void Registry::WriteString(const QString& name, const QString& value)
{
    requireWritable(open_, readOnly_, root_);
    modify([&](RegistryKeyNode& root) {
        // findOrCreate recreates the open key if another process deleted it after it was opened.
        RegistryKeyNode& node = RegistryStore::findOrCreate(root, current_);
        // An existing value keeps its first spelling; resetting the other field (number here, text
        // in WriteInteger) leaves no data of the old type behind.
        RegistryValue& v = node.values[fold(name)];
        if (v.name.isEmpty())
            v.name = name;
        v.type = RegDataType::String;
        v.text = value;
        v.number = 0;
        return true;
    });
}

void Registry::WriteInteger(const QString& name, std::int32_t value)
{
    requireWritable(open_, readOnly_, root_);
    modify([&](RegistryKeyNode& root) {
        RegistryKeyNode& node = RegistryStore::findOrCreate(root, current_);
        RegistryValue& v = node.values[fold(name)];
        if (v.name.isEmpty())
            v.name = name;
        v.type = RegDataType::Integer;
        v.text.clear();
        v.number = value;
        return true;
    });
}

void Registry::WriteBool(const QString& name, bool value)
{
    WriteInteger(name, value ? 1 : 0);
}

// Removes the named key with its whole subtree, since sub-keys are held by value in their parent's
// map. An empty path (the root itself) or a missing KEY_SET_VALUE gives false, and no open key is
// needed.
bool Registry::DeleteKey(const QString& key)
{
    QStringList parts = resolve(key);
    if (parts.isEmpty())
        return false;
    if (root_ == RootKey::ClassesRoot || !(access_ & KEY_SET_VALUE))
        return false;
    bool deleted = false;
    modify([&](RegistryKeyNode& root) {
        // takeLast changes the captured parts; modify calls the change exactly once.
        const QString last = parts.takeLast();
        RegistryKeyNode* parent = RegistryStore::find(root, parts);
        // Erasing a missing key reports false, which also tells modify to skip the write.
        deleted = parent && parent->subKeys.erase(fold(last)) > 0;
        return deleted;
    });
    return deleted;
}

bool Registry::DeleteValue(const QString& name)
{
    requireWritable(open_, readOnly_, root_);
    bool deleted = false;
    modify([&](RegistryKeyNode& root) {
        RegistryKeyNode* node = RegistryStore::find(root, current_);
        // A missing key or value reports false, and the store file is then not rewritten.
        deleted = node && node->values.erase(fold(name)) > 0;
        return deleted;
    });
    return deleted;
}

} // namespace qd::platform
