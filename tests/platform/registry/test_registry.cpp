/*
 * Tests Registry, a hierarchical key/value store with Windows-style root keys and access flags,
 * persisted in one file per root at registryStorePath. The fixture points QD_REGISTRY_DIR at a
 * fresh TempDir, so each test starts with no stores, and storeBytes reads a store's raw bytes.
 * Most tests write through one Registry and check through a new one, so results must come from the
 * file and not from memory. The cases cover typed values, case folding, path syntax, access
 * refusals, damaged or missing stores, concurrent writers, a writer killed mid-save and the
 * default store locations.
 */
#include "platform/files/atomicfile.h"
#include "platform/registry/registry.h"
#include "tests/support/testenv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qd::platform;

namespace {

// Members initialise in declaration order, so dir exists before env reads dir.path(). They are
// destroyed in reverse, so the variable is restored before the directory goes away.
class RegistryTest : public ::testing::Test {
protected:
    qdtest::TempDir dir;
    qdtest::ScopedEnv env{"QD_REGISTRY_DIR", dir.path()};

    // A missing store reads as an empty array.
    QByteArray storeBytes(RootKey root = HKEY_CURRENT_USER)
    {
        QFile f(registryStorePath(root));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

TEST_F(RegistryTest, TypedValuesSurviveAFreshReader)
{
    {
        Registry reg(HKEY_CURRENT_USER, KEY_ALL_ACCESS);
        ASSERT_TRUE(reg.OpenKey("\\Software\\QUELTAR\\Zhevor", true));
        reg.WriteString("DatabaseName", "srv:D:\\Data\\Zhevor.gdb");
        reg.WriteInteger("SQLDialect", 3);
        reg.WriteInteger("Negative", -2);
        reg.WriteBool("LoginPrompt", true);
    }
    Registry reg(HKEY_CURRENT_USER, KEY_READ);
    // Paths with and without a leading backslash both resolve from the root.
    ASSERT_TRUE(reg.OpenKeyReadOnly("Software\\QUELTAR\\Zhevor"));
    EXPECT_EQ(reg.ReadString("DatabaseName"), QString("srv:D:\\Data\\Zhevor.gdb"));
    EXPECT_EQ(reg.ReadInteger("SQLDialect"), 3);
    EXPECT_EQ(reg.ReadInteger("Negative"), -2);
    // A bool is stored as the integer 1, so it reads back through ReadInteger too.
    EXPECT_EQ(reg.ReadInteger("LoginPrompt"), 1);
    EXPECT_EQ(reg.ReadBool("LoginPrompt"), true);
    EXPECT_EQ(reg.GetDataType("DatabaseName"), RegDataType::String);
    EXPECT_EQ(reg.GetDataType("SQLDialect"), RegDataType::Integer);
    // A missing value reports None, while the next lines show that reading a value of the other
    // type throws.
    EXPECT_EQ(reg.GetDataType("Nothing"), RegDataType::None);
    EXPECT_THROW(reg.ReadString("SQLDialect"), RegistryError);
    EXPECT_THROW(reg.ReadInteger("DatabaseName"), RegistryError);
}

TEST_F(RegistryTest, MissingIsNotEmpty)
{
    Registry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\QUELTAR\\Zhevor", true));
    reg.WriteString("Password", "");
    EXPECT_TRUE(reg.ValueExists("Password"));
    ASSERT_TRUE(reg.ReadString("Password").has_value());
    // An empty string is a present value, unlike a missing one.
    EXPECT_EQ(*reg.ReadString("Password"), QString());
    EXPECT_FALSE(reg.ValueExists("Role"));
    EXPECT_FALSE(reg.ReadString("Role").has_value());
    EXPECT_FALSE(reg.ReadInteger("SQLDialect").has_value());

    Registry other;
    EXPECT_FALSE(other.OpenKey("Software\\QUELTAR\\Keslin", false));
    EXPECT_FALSE(other.KeyExists("\\Software\\QUELTAR\\Keslin"));
    EXPECT_TRUE(other.KeyExists("\\Software\\QUELTAR"));
    // With no key open, ValueExists returns false instead of throwing.
    EXPECT_FALSE(other.ValueExists("Password")); // no key open
}

TEST_F(RegistryTest, NamesFoldCaseAndKeepTheirSpelling)
{
    Registry reg;
    ASSERT_TRUE(reg.OpenKey("\\Software\\QUELTAR\\Pulna odpadů", true));
    reg.WriteString("Složka", "C:\\Odpady");
    reg.CloseKey();

    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\queltar\\PULNA ODPADŮ", false));
    // CurrentPath gives the stored spelling without the leading backslash, whatever case was used
    // to open it.
    EXPECT_EQ(reg.CurrentPath(), QString("Software\\QUELTAR\\Pulna odpadů"));
    EXPECT_EQ(reg.ReadString("SLOŽKA"), QString("C:\\Odpady"));
    // Writing under a name in another case reuses the existing value and keeps its first spelling.
    reg.WriteString("složka", "D:\\Odpady"); // same value, not a second one
    EXPECT_EQ(reg.GetValueNames(), QStringList{"Složka"});
    EXPECT_EQ(reg.ReadString("Složka"), QString("D:\\Odpady"));
    reg.CloseKey();
    // "/" works as a separator and the path matches case-insensitively.
    ASSERT_TRUE(reg.OpenKey("software/queltar", false)); // "/" accepted as well
    EXPECT_EQ(reg.GetKeyNames(), QStringList{"Pulna odpadů"});
}

TEST_F(RegistryTest, ListsDeletesAndResolvesRelativeKeys)
{
    Registry reg;
    ASSERT_TRUE(reg.OpenKey("\\Software\\QUELTAR", true));
    for (const char* name : {"zhevor", "Keslin", "Adm", "ZhevorSK"})
        ASSERT_TRUE(reg.OpenKey(QString("\\Software\\QUELTAR\\") + name, true));
    ASSERT_TRUE(reg.OpenKey("\\Software\\QUELTAR", false));
    // Names sort case-insensitively: "zhevor" comes before "ZhevorSK" because it is a prefix of
    // it.
    EXPECT_EQ(reg.GetKeyNames(), (QStringList{"Adm", "Keslin", "zhevor", "ZhevorSK"}));
    EXPECT_TRUE(reg.HasSubKeys());

    // A relative path continues from the open key.
    ASSERT_TRUE(reg.OpenKey("Keslin\\Sub", true));
    EXPECT_EQ(reg.CurrentPath(), QString("Software\\QUELTAR\\Keslin\\Sub"));
    reg.WriteInteger("X", 1);
    // DeleteValue reports true only when something was removed.
    EXPECT_TRUE(reg.DeleteValue("x"));
    EXPECT_FALSE(reg.DeleteValue("x"));
    EXPECT_FALSE(reg.HasSubKeys());

    // Deleting a key removes its whole subtree, including the Sub key that is open right now.
    EXPECT_TRUE(reg.DeleteKey("\\Software\\QUELTAR\\KESLIN"));
    EXPECT_FALSE(reg.KeyExists("\\Software\\QUELTAR\\Keslin\\Sub"));
    EXPECT_FALSE(reg.DeleteKey("\\Software\\QUELTAR\\Keslin"));
    ASSERT_TRUE(reg.OpenKey("\\Software\\QUELTAR", false));
    EXPECT_EQ(reg.GetKeyNames(), (QStringList{"Adm", "zhevor", "ZhevorSK"}));
}

// Each name and value contains something that could clash with the store's text syntax: brackets,
// "%", "=", line breaks, tabs, surrounding spaces, or an empty name.
TEST_F(RegistryTest, StoreKeepsAwkwardNamesAndValues)
{
    const QString key = "\\Software\\Se zá]vorkou % a = rovná se";
    const std::vector<std::pair<QString, QString>> values = {
        {"", "výchozí hodnota"},
        {"a=b", "x=y"},
        {"100%", "%41 není A"},
        {"Řádky", "první\r\ndruhá\ntřetí"},
        {" mezery ", "  okolo  "},
        {"tab", "a\tb"},
        {"[sekce]", "[hodnota]"},
    };
    {
        Registry reg;
        ASSERT_TRUE(reg.OpenKey(key, true));
        for (const auto& [name, value] : values)
            reg.WriteString(name, value);
    }
    Registry reg;
    ASSERT_TRUE(reg.OpenKey(key, false));
    for (const auto& [name, value] : values)
        EXPECT_EQ(reg.ReadString(name), value) << name.toStdString();
    // The count must be exactly seven, so escaping creates no extra values.
    EXPECT_EQ(reg.GetValueNames().size(), int(values.size()));
}

TEST_F(RegistryTest, ProgramsSeeEachOthersWritesAndLoseNone)
{
    Registry ravnel;
    Registry keslin;
    ASSERT_TRUE(ravnel.OpenKey("\\Software\\QUELTAR\\Zhevor", true));
    ASSERT_TRUE(keslin.OpenKey("\\Software\\QUELTAR\\Zhevor", true));
    ravnel.WriteString("DatabaseName", "a.gdb");
    // The second save must not replace the store with a copy that lacks the first writer's value.
    keslin.WriteString("UserName", "SYSDBA"); // must not drop the other's value
    Registry reader;
    ASSERT_TRUE(reader.OpenKeyReadOnly("\\Software\\QUELTAR\\Zhevor"));
    EXPECT_EQ(reader.ReadString("DatabaseName"), QString("a.gdb"));
    EXPECT_EQ(reader.ReadString("UserName"), QString("SYSDBA"));
}

TEST_F(RegistryTest, UserStoreIsPrivateAndViewsShareIt)
{
    Registry reg(HKEY_CURRENT_USER, KEY_ALL_ACCESS | KEY_WOW64_32KEY);
    ASSERT_TRUE(reg.OpenKey("\\Software\\QUELTAR\\Zhevor", true));
    reg.WriteString("Password", "123456");
    struct stat st{};
    ASSERT_EQ(::stat(QFile::encodeName(registryStorePath(HKEY_CURRENT_USER)).constData(), &st), 0);
    // The user store is created with mode 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(registryStorePath(HKEY_CURRENT_USER), dir.file("HKEY_CURRENT_USER.reg"));

    // The 32-bit and 64-bit view flags share one store.
    Registry view64(HKEY_CURRENT_USER, KEY_READ | KEY_WOW64_64KEY);
    ASSERT_TRUE(view64.OpenKeyReadOnly("\\Software\\QUELTAR\\Zhevor"));
    EXPECT_EQ(view64.ReadString("Password"), QString("123456"));
    // The roots are separate stores.
    Registry machine(HKEY_LOCAL_MACHINE, KEY_READ);
    EXPECT_FALSE(machine.KeyExists("\\Software\\QUELTAR\\Zhevor"));
}

TEST_F(RegistryTest, ReadOnlyAccessAndClassesRootRefuseWrites)
{
    // The classes store is built directly through RegistryStore, since Registry refuses writes to
    // this root.
    RegistryKeyNode classes;
    RegistryStore::findOrCreate(classes, {".gdb"});
    RegistryStore::save(registryStorePath(HKEY_CLASSES_ROOT), classes, 0644);

    Registry cr(HKEY_CLASSES_ROOT, KEY_ALL_ACCESS);
    EXPECT_EQ(cr.GetKeyNames(), QStringList{".gdb"});
    EXPECT_TRUE(cr.KeyExists("\\.GDB"));
    EXPECT_FALSE(cr.OpenKey("\\.fbk", true));
    ASSERT_TRUE(cr.OpenKey("\\.gdb", false));
    EXPECT_THROW(cr.WriteString("x", "y"), RegistryError);
    EXPECT_FALSE(cr.DeleteKey("\\.gdb"));

    Registry user(HKEY_CURRENT_USER, KEY_ALL_ACCESS);
    ASSERT_TRUE(user.OpenKey("\\Software", true));
    user.CloseKey();
    // A key opened read-only refuses writes even on an object with full access.
    ASSERT_TRUE(user.OpenKeyReadOnly("\\Software"));
    EXPECT_THROW(user.WriteInteger("x", 1), RegistryError);
    Registry reader(HKEY_CURRENT_USER, KEY_READ);
    // An object opened with KEY_READ cannot create keys.
    EXPECT_FALSE(reader.OpenKey("\\Software\\New", true));
    Registry closed;
    // Writing with no key open throws.
    EXPECT_THROW(closed.WriteString("x", "y"), RegistryError);
}

TEST_F(RegistryTest, DamagedStoreIsReportedNotOverwritten)
{
    const QByteArray damaged = "[Software]\nthis is not a value line\n";
    {
        QFile f(registryStorePath(HKEY_CURRENT_USER));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(damaged);
    }
    Registry reg;
    EXPECT_THROW(reg.OpenKey("\\Software", true), RegistryError);
    EXPECT_THROW(reg.KeyExists("\\Software"), RegistryError);
    EXPECT_EQ(storeBytes(), damaged);
}

TEST_F(RegistryTest, MissingStoreReadsAsEmpty)
{
    Registry reg(HKEY_LOCAL_MACHINE, KEY_READ);
    EXPECT_FALSE(reg.KeyExists("\\Software"));
    EXPECT_TRUE(reg.GetKeyNames().isEmpty());
    // Reading a missing store neither fails nor creates the file.
    EXPECT_FALSE(QFile::exists(registryStorePath(HKEY_LOCAL_MACHINE)));
}

// A writer killed after writing its temporary file but before the rename
// leaves the old store in place; the stray temporary file harms nobody.
TEST_F(RegistryTest, CrashBetweenWriteAndRenameKeepsOldStore)
{
    {
        Registry reg;
        ASSERT_TRUE(reg.OpenKey("\\Software\\QUELTAR\\Zhevor", true));
        reg.WriteString("DatabaseName", "old.gdb");
    }
    const QByteArray before = storeBytes();

    // The child sets a hook that sends SIGKILL to itself during the atomic write. It uses _exit so
    // that the test framework's cleanup never runs in the forked copy.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setAtomicWriteHookForTests([](const QString&) { ::raise(SIGKILL); });
        Registry reg;
        if (reg.OpenKey("\\Software\\QUELTAR\\Zhevor", true))
            reg.WriteString("DatabaseName", "new.gdb");
        ::_exit(0); // the hook did not fire: the parent sees exit code 0
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Death by signal proves the hook fired; a normal exit 0 would mean it did not.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);

    EXPECT_EQ(storeBytes(), before);
    const QStringList stray =
        QDir(dir.path()).entryList({".HKEY_CURRENT_USER.reg.tmp-*"}, QDir::Files | QDir::Hidden);
    EXPECT_EQ(stray.size(), 1);

    Registry reg;
    ASSERT_TRUE(reg.OpenKey("\\Software\\QUELTAR\\Zhevor", false));
    EXPECT_EQ(reg.ReadString("DatabaseName"), QString("old.gdb"));
    reg.WriteString("DatabaseName", "next.gdb");
    Registry again;
    ASSERT_TRUE(again.OpenKeyReadOnly("\\Software\\QUELTAR\\Zhevor"));
    EXPECT_EQ(again.ReadString("DatabaseName"), QString("next.gdb"));
}

TEST(RegistryLocation, DefaultsWithoutOverride)
{
    qdtest::TempDir home;
    // An empty QD_REGISTRY_DIR counts as unset. The user store then goes under XDG_CONFIG_HOME,
    // while the machine and classes roots use a fixed /etc directory.
    qdtest::ScopedEnv reg("QD_REGISTRY_DIR", "");
    qdtest::ScopedEnv xdg("XDG_CONFIG_HOME", home.path());
    EXPECT_EQ(registryStorePath(HKEY_CURRENT_USER), home.path() + "/queltar/registry/HKEY_CURRENT_USER.reg");
    EXPECT_EQ(registryStorePath(HKEY_LOCAL_MACHINE), QString("/etc/queltar/registry/HKEY_LOCAL_MACHINE.reg"));
    EXPECT_EQ(registryStorePath(HKEY_CLASSES_ROOT), QString("/etc/queltar/registry/HKEY_CLASSES_ROOT.reg"));
}

} // namespace
