/*
 * Checks how the launcher stores a Firebird connection in the registry and reads it back, and
 * where it finds a product's folders. The fixture points the registry and the settings file into a
 * fresh temporary folder through environment variables, so each test starts from an empty store.
 * Saving writes typed values under the user's key for the given name. Loading fills a
 * qd::fb::Database only from what that key holds and returns whether the key exists. Product
 * folders come from the machine key, and the per-hive reader is also tested on its own.
 */
#include "launcher/launcherdb.h"

#include "platform/firebird/fbdb.h"
#include "platform/registry/registry.h"
#include "tests/support/testenv.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

using qd::platform::HKEY_CURRENT_USER;
using qd::platform::HKEY_LOCAL_MACHINE;
using qd::platform::Registry;

// dir_ is declared before the two ScopedEnv members, so it exists when their paths are built.
// Members are destroyed in reverse order, so the variables are restored before the folder is
// removed.
class LauncherDb : public ::testing::Test {
protected:
    LauncherDb()
        : registry_("QD_REGISTRY_DIR", dir_.path() + "/registry")
        , settings_("QD_SETTINGS_FILE", dir_.path() + "/settings.ini")
    {
    }
    qdtest::TempDir dir_;

private:
    qdtest::ScopedEnv registry_;
    qdtest::ScopedEnv settings_;
};

TEST_F(LauncherDb, SavedConnectionLoadsBack)
{
    qd::fb::Database saved;
    saved.DatabaseName = "srv:D:\\Data\\Zhevor.gdb";
    saved.LoginPrompt = true;
    saved.SQLDialect = 1;
    // The parameters are user, password, role and character set. The loaded list must match this
    // one exactly, in this order.
    saved.DBParams = { "user_name=sysdba", QString::fromUtf8("password=tajné heslo"), "sql_role_name=SPRAVCE",
        "lc_ctype=WIN1250" };
    p_SaveDbSettings(&saved, "Zhevor");

    Registry reg(HKEY_CURRENT_USER, qd::platform::KEY_READ);
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\QUELTAR\\Zhevor"));
    // The user as typed; the password only scrambled, three digits a character.
    EXPECT_EQ(reg.ReadString("UserName"), std::optional<QString>("sysdba"));
    // "tajné heslo" has 11 characters, counting é once, so the stored text is 33 characters long
    // and holds none of the plain text.
    const QString stored = reg.ReadString("Password").value_or(QString());
    EXPECT_EQ(stored.size(), 3 * 11);
    EXPECT_FALSE(stored.contains("tajn"));
    EXPECT_EQ(reg.ReadBool("LoginPrompt"), std::optional<bool>(true));
    EXPECT_EQ(reg.ReadInteger("SQLDialect"), std::optional<std::int32_t>(1));

    qd::fb::Database loaded;
    // The old user and password in the target are replaced, not merged: after loading, the list
    // equals the saved one exactly.
    loaded.DBParams = { "user_name=OLD", "password=old" };
    ASSERT_TRUE(p_LoadDbSettings(&loaded, "Zhevor"));
    EXPECT_EQ(loaded.DatabaseName, saved.DatabaseName);
    EXPECT_TRUE(loaded.LoginPrompt);
    EXPECT_EQ(loaded.SQLDialect, 1);
    EXPECT_EQ(loaded.DBParams, saved.DBParams);
}

TEST_F(LauncherDb, AbsentParameterLinesAreStoredEmptyAndNotLoaded)
{
    qd::fb::Database saved;
    saved.DatabaseName = "/data/zhevor.fdb";
    saved.DBParams = { "user_name=SYSDBA" };
    p_SaveDbSettings(&saved, "Zhevor");
    Registry reg(HKEY_CURRENT_USER, qd::platform::KEY_READ);
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\QUELTAR\\Zhevor"));
    // An absent password or role is stored as an empty string. On loading, an empty value adds no
    // parameter line.
    EXPECT_EQ(reg.ReadString("Password"), std::optional<QString>(""));
    EXPECT_EQ(reg.ReadString("Role"), std::optional<QString>(""));

    qd::fb::Database loaded;
    ASSERT_TRUE(p_LoadDbSettings(&loaded, "Zhevor"));
    EXPECT_EQ(loaded.DBParams, QStringList { "user_name=SYSDBA" });
}

TEST_F(LauncherDb, MissingKeyLeavesTheComponentAlone)
{
    qd::fb::Database db;
    db.DatabaseName = "x.fdb";
    db.DBParams = { "user_name=A" };
    // Without the key, loading returns false and leaves the name and the parameters as they were.
    EXPECT_FALSE(p_LoadDbSettings(&db, "Zhevor"));
    EXPECT_EQ(db.DatabaseName, "x.fdb");
    EXPECT_EQ(db.DBParams, QStringList { "user_name=A" });
}

TEST_F(LauncherDb, KeyWithoutTypedValuesOrWithAnOddDialectStillLoads)
{
    // The key is written by hand with only a name and a user, so the typed values are absent.
    Registry reg(HKEY_CURRENT_USER, qd::platform::KEY_ALL_ACCESS);
    ASSERT_TRUE(reg.OpenKey("\\Software\\QUELTAR\\Zhevor", true));
    reg.WriteString("DatabaseName", "");
    reg.WriteString("UserName", "SYSDBA");
    qd::fb::Database db;
    db.DatabaseName = "kept.fdb";
    db.LoginPrompt = true;
    db.SQLDialect = 2;
    ASSERT_TRUE(p_LoadDbSettings(&db, "Zhevor"));
    EXPECT_EQ(db.DatabaseName, "kept.fdb"); // an empty stored name keeps the current one
    // An absent LoginPrompt loads as false, while an absent dialect keeps the current 2.
    EXPECT_FALSE(db.LoginPrompt);
    EXPECT_EQ(db.SQLDialect, 2);

    // Dialect 4 is ignored and the current 2 stays. Dialect 3 replaces it.
    reg.WriteInteger("SQLDialect", 4);
    ASSERT_TRUE(p_LoadDbSettings(&db, "Zhevor"));
    EXPECT_EQ(db.SQLDialect, 2);
    reg.WriteInteger("SQLDialect", 3);
    ASSERT_TRUE(p_LoadDbSettings(&db, "Zhevor"));
    EXPECT_EQ(db.SQLDialect, 3);
}

TEST_F(LauncherDb, ProductDirsComeFromTheMachineKeyOnly)
{
    // The product folder exists on disk, because a root that is missing is refused later.
    const QString product = dir_.path() + "/JOQ8";
    QDir().mkpath(product);
    {
        Registry user(HKEY_CURRENT_USER, qd::platform::KEY_ALL_ACCESS);
        ASSERT_TRUE(user.OpenKey("\\Software\\QUELTAR\\JOQ8", true));
        user.WriteString("RootDirectory", product);
    }
    // The starting values show which out-parameters each call writes.
    QString root = "x";
    QString dbDir = "kept";
    QString version = "kept";
    // A root under the user's key alone is not enough: the call fails, clears root and leaves the
    // other two untouched.
    EXPECT_FALSE(p_GetProductDirs("JOQ8", root, dbDir, version));
    EXPECT_EQ(root, "");
    EXPECT_EQ(dbDir, "kept");
    EXPECT_EQ(version, "kept");

    Registry machine(HKEY_LOCAL_MACHINE, qd::platform::KEY_ALL_ACCESS);
    ASSERT_TRUE(machine.OpenKey("\\Software\\QUELTAR\\JOQ8", true));
    machine.WriteString("RootDirectory", product);
    machine.WriteString("Version", "8.1");
    // From the machine key, the root comes back with a trailing "/". The database folder is empty
    // when none is stored, and the version is read.
    EXPECT_TRUE(p_GetProductDirs("JOQ8", root, dbDir, version));
    EXPECT_EQ(root, product + "/");
    EXPECT_EQ(dbDir, "");
    EXPECT_EQ(version, "8.1");

    // Once the stored root points to a folder that does not exist, the call fails.
    machine.WriteString("RootDirectory", dir_.path() + "/missing");
    EXPECT_FALSE(p_GetProductDirs("JOQ8", root, dbDir, version));

    QString fromRoot;
    QString fromVersion = "x";
    QString fromDb = "x";
    // The per-hive reader returns the root as stored, with no trailing slash, and an empty version
    // when none is stored. A product with no key gives an empty root.
    p_GetProductDirsFrom("JOQ8", HKEY_CURRENT_USER, fromRoot, fromVersion, fromDb);
    EXPECT_EQ(fromRoot, product);
    EXPECT_EQ(fromVersion, "");
    p_GetProductDirsFrom("MYRK", HKEY_CURRENT_USER, fromRoot, fromVersion, fromDb);
    EXPECT_EQ(fromRoot, "");
}

} // namespace
