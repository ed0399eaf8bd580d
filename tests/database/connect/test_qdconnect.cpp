// Connection routines: the workstation identifier, program folders, the
// [IBServer] section, the small connection questions (embedded engine), and
// the fallback chain registry -> INI -> JOQ8.ini against the private server,
// where a wrong password is really refused.

#include "database/QDConnect.h"

#include "all/qderror/qderror.h"
#include "database/QDMaint.h"
#include "database/QDRegistry.h"
#include "platform/files/appsettings.h"
#include "platform/firebird/fbquery.h"
#include "platform/firebird/fbdb.h"
#include "platform/msgbox/msgbox.h"
#include "platform/registry/inifile.h"
#include "platform/registry/registry.h"
#include "tests/support/fbserver.h"
#include "tests/support/fbtestdb.h"
#include "tests/support/messagetext.h"
#include "tests/support/testenv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

using qd::fb::Database;
using qd::platform::IniFile;

namespace {

// Each test gets its own temporary folder; the two ScopedEnv members point QD_REGISTRY_DIR and
// QD_SETTINGS_FILE into it for the test's lifetime. boxes.records() lists the message boxes raised
// meanwhile, so a test can require none or exactly one.
class IsolatedStore : public ::testing::Test {
protected:
    // Must stay declared first: members are initialised in declaration order, and the ScopedEnv
    // initialisers below call dir.path().
    qdtest::TempDir dir;
    qdtest::ScopedEnv registryDir{"QD_REGISTRY_DIR", dir.path() + "/registry"};
    qdtest::ScopedEnv settingsFile{"QD_SETTINGS_FILE", dir.path() + "/zhevor.ini"};
    qd::platform::ScopedAnswerer boxes;
};

} // namespace

// Each row gives a computer name, a user name, a maximum length (0 for no limit) and the expected
// identifier. The rows fit cutting each part to (maxLen - 1) / 2 characters around the underscore.
// With 31 that is 15, so NOVAK.JAROSLAV.DLOUHE becomes NOVAK.JAROSLAV. and the 27-letter computer
// name keeps VELMI-DLOUHY-NA; with 3 it is 1, giving A_C. Parts are trimmed and upper-cased, Czech
// letters included, and an empty part gives JOQ8_LOKAL whatever the limit.
TEST(LocalId, BuildRules)
{
    struct Case {
        const char* computer;
        const char* user;
        int maxLen;
        const char* expected;
    } cases[] = {
        {"KANCELAR-PC", "novak.jaroslav.dlouhe", 31, "KANCELAR-PC_NOVAK.JAROSLAV."},
        {"KANCELAR-PC", "novak.jaroslav.dlouhe", 0, "KANCELAR-PC_NOVAK.JAROSLAV.DLOUHE"},
        {"VELMI-DLOUHY-NAZEV-POCITACE", "jan", 31, "VELMI-DLOUHY-NA_JAN"},
        {"  pc1 ", " jan ", 0, "PC1_JAN"},
        {"účtárna", "šárka", 0, "ÚČTÁRNA_ŠÁRKA"},
        {"ab", "cd", 3, "A_C"},
        {"", "jan", 0, "JOQ8_LOKAL"},
        {"pc", "", 31, "JOQ8_LOKAL"},
    };
    // The inputs are streamed into the failure message so a failing row names itself.
    for (const auto& c : cases)
        EXPECT_EQ(p_BuildLocalId(QString::fromUtf8(c.computer), QString::fromUtf8(c.user), c.maxLen),
                  QString::fromUtf8(c.expected))
            << c.computer << " " << c.user << " " << c.maxLen;
}

TEST(LocalId, OfThisWorkstation)
{
    // The full identifier uses the live computer and user names with no length limit, so it must
    // equal their trimmed, upper-cased join; the limited form may only be shorter.
    const QString id = p_GetLocalIdFull();
    EXPECT_EQ(id, (p_GetComputerName().trimmed() + "_" + p_GetWinUserName().trimmed()).toUpper());
    EXPECT_LE(p_GetLocalId(31).size(), 31);
}

TEST_F(IsolatedStore, ProgramDirsFromEitherRoot)
{
    // The root is stored without a trailing slash; p_GetProgramDirs returns it with one appended,
    // while DatabaseDirectory comes back exactly as stored.
    const QString root = dir.path() + "/joq8";
    QDir().mkpath(root);
    // Machine-wide values come first; the per-user value written further down is then layered over
    // them.
    qd::platform::Registry hklm(qd::platform::HKEY_LOCAL_MACHINE, qd::platform::KEY_ALL_ACCESS);
    ASSERT_TRUE(hklm.OpenKey("\\Software\\QUELTAR\\JOQ8", true));
    hklm.WriteString("RootDirectory", root);
    hklm.WriteString("DatabaseDirectory", "/data");
    hklm.WriteString("Version", "8.1.0.5");

    QString rootDir, dbDir, version;
    EXPECT_TRUE(p_GetProgramDirs("JOQ8", rootDir, dbDir, version));
    EXPECT_EQ(rootDir, root + "/");
    EXPECT_EQ(dbDir, "/data");
    EXPECT_EQ(version, "8.1.0.5");

    // The user's own value wins over the machine's.
    ASSERT_TRUE(TQDRegistry::p_Write("\\Software\\QUELTAR\\JOQ8", "Version", "8.2"));
    EXPECT_TRUE(p_GetProgramDirs("JOQ8", rootDir, dbDir, version));
    EXPECT_EQ(version, "8.2");

    // A product with no key at all returns false, and rootDir and version are emptied rather than
    // left holding the JOQ8 values from the call above.
    EXPECT_FALSE(p_GetProgramDirs("Nic", rootDir, dbDir, version));
    EXPECT_EQ(rootDir, "");
    EXPECT_EQ(version, "");
}

TEST_F(IsolatedStore, IBServerSectionAndItsDefaults)
{
    // Only DatabaseName is written, so everything else checked below comes from the reader's
    // defaults: dialect 3, no login prompt, and the default user, role and character set
    // parameters.
    IniFile ini(dir.file("JOQ8.ini"));
    ini.WriteString("IBServer", "DatabaseName", "srv:D:\\Data\\Zhevor.gdb");
    Database db;
    p_ReadIBServerIni(&ini, &db);
    EXPECT_EQ(db.DatabaseName, "srv:D:\\Data\\Zhevor.gdb");
    EXPECT_EQ(db.SQLDialect, 3);
    EXPECT_FALSE(db.LoginPrompt);
    EXPECT_EQ(db.DBParams, QStringList({"user_name=sysdba", "password=quillnorb", "sql_role_name=", "lc_ctype=Win1250"}));

    // The password is stored as the digit form from p_EncryptToDigits with the general key. The
    // reader decrypts it, so DBParams shows the plain text, and User_name and SQLDialect override
    // their defaults in the same pass.
    ini.WriteString("IBServer", "Password", p_EncryptToDigits("tajne", p_CryptKeyGeneral()));
    ini.WriteString("IBServer", "User_name", "ADAM");
    ini.WriteString("IBServer", "SQLDialect", "1");
    p_ReadIBServerIni(&ini, &db);
    EXPECT_EQ(db.DBParams, QStringList({"user_name=ADAM", "password=tajne", "sql_role_name=", "lc_ctype=Win1250"}));
    EXPECT_EQ(db.SQLDialect, 1);

    db.DatabaseName = "kept";
    // A null INI leaves the database untouched and raises no message box.
    p_ReadIBServerIni(nullptr, &db);
    EXPECT_EQ(db.DatabaseName, "kept");
    EXPECT_TRUE(boxes.records().empty());
}

TEST(ConnectEmbedded, UserServerVersionAndStart)
{
    // An embedded database with an open connection; fx.params() gives parameters that work for
    // files in fx.folder().
    qdtest::EmbeddedDb fx;
    Database& db = fx.db();

    // The transaction is started first because p_GetDbUser answers only while it runs.
    db.DefaultTransaction().StartIfNeeded();
    EXPECT_EQ(p_GetDbUser(&db), "SYSDBA");
    db.DefaultTransaction().Commit();
    EXPECT_EQ(p_GetDbUser(&db), ""); // needs an active transaction

    db.Close();
    // Asked while closed, the call still returns the version and leaves the connection closed
    // afterwards.
    const QString version = p_GetServerVersion(&db);
    EXPECT_TRUE(version.contains("Firebird")) << qPrintable(version);
    EXPECT_FALSE(db.Connected());

    // A plain path needs no server: the embedded engine opens it at once.
    EXPECT_TRUE(p_StartFirebirdAndConnect(&db));
    EXPECT_TRUE(db.DefaultTransaction().Active());

    // Valid parameters but a file that does not exist: connecting reports this with false, while
    // p_GetServerVersion reports it by throwing FbError.
    Database missing;
    missing.DatabaseName = fx.folder() + "/nic.fdb";
    missing.DBParams = fx.params();
    EXPECT_FALSE(p_StartFirebirdAndConnect(&missing));
    EXPECT_THROW(p_GetServerVersion(&missing), qd::fb::FbError);

    // Both must fail: one names an unknown computer, the other an unknown service on the local
    // one.
    EXPECT_FALSE(p_StartService("jiny-pocitac", "FirebirdServerDefaultInstance"));
    EXPECT_FALSE(p_StartService("", "NeznamaSluzba"));
}

// ---- The fallback chain -------------------------------------------------------------------------

namespace {

// One server database serves the whole suite. It is created once in SetUpTestSuite and dropped in
// TearDownTestSuite, so the helpers below only write settings that point at it with a chosen
// password.
class FallbackTest : public IsolatedStore {
protected:
    static void SetUpTestSuite()
    {
        auto& srv = qdtest::FbServer::shared();
        dbPath() = srv.dataDir() + "/connect-fallback.fdb";
        // Firebird refuses to create a database over an existing file, so any file already at the
        // path is deleted first.
        QFile::remove(dbPath());
        Database db;
        db.DatabaseName = srv.dbName(dbPath());
        db.DBParams = srv.params();
        db.CreateDatabase({});
        db.Close();
    }
    static void TearDownTestSuite()
    {
        auto& srv = qdtest::FbServer::shared();
        Database db;
        db.DatabaseName = srv.dbName(dbPath());
        db.DBParams = srv.params();
        db.DropDatabase();
    }
    // A function-local static, shared by the static suite hooks and the instance helpers without
    // an out-of-class definition.
    static QString& dbPath()
    {
        static QString path;
        return path;
    }

    // The stored settings of one source: the server database with this password.
    static void settings(Database& db, const QString& password)
    {
        db.DatabaseName = qdtest::FbServer::shared().dbName(dbPath());
        db.DBParams = QStringList{"user_name=SYSDBA", "password=" + password, "lc_ctype=WIN1250"};
    }
    // Stores the settings under the registry name Zhevor. ASSERT_TRUE inside a void helper returns
    // only from the helper and the calling test keeps running, so a failed store also shows up as
    // a later wrong result.
    void storeRegistry(const QString& password)
    {
        Database db;
        settings(db, password);
        ASSERT_TRUE(p_WriteDbParamsReg(&db, "Zhevor"));
    }
    // Stores the settings in the given INI under section PC1_NOVAK.
    void storeIni(IniFile& ini, const QString& password)
    {
        Database db;
        settings(db, password);
        ASSERT_TRUE(p_WriteDbParamsIni(&ini, "PC1_NOVAK", &db));
    }
    // Makes JOQ8 look installed: RootDirectory, written through TQDRegistry::p_Write, points at a
    // folder holding JOQ8.ini with the same PC1_NOVAK section, the chain's last source. Every call
    // rewrites the same file.
    void installJoq8(const QString& password)
    {
        const QString root = dir.path() + "/joq8";
        QDir().mkpath(root);
        ASSERT_TRUE(TQDRegistry::p_Write("\\Software\\QUELTAR\\JOQ8", "RootDirectory", root));
        IniFile joq(root + "/JOQ8.ini");
        Database db;
        settings(db, password);
        ASSERT_TRUE(p_WriteDbParamsIni(&joq, "PC1_NOVAK", &db));
    }

    // good is the server's own password; the server refuses bad, and that refusal is what makes a
    // source fail.
    const QString good = qdtest::FbServer::password();
    const QString bad = QStringLiteral("spatne-heslo");
};

} // namespace

// Each row: the password in the registry, in the INI section and in JOQ8.ini
// (empty: that source holds nothing), and whether the chain connects.
TEST_F(FallbackTest, ChainTriesEachSourceInTurn)
{
    struct Case {
        const char* name;
        QString reg, ini, joq;
        bool connects;
    };
    // An empty reg skips storeRegistry, but the INI and JOQ8.ini are written on every row.
    const Case cases[] = {
        {"registry good", good, bad, bad, true},
        {"registry wrong, INI good", bad, good, bad, true},
        {"registry and INI wrong, JOQ8.ini good", bad, bad, good, true},
        {"registry missing, INI wrong, JOQ8.ini good", "", bad, good, true},
        {"every source wrong", bad, bad, bad, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row starts clean. Deleting the QUELTAR key drops both the previous row's registry
        // settings and the JOQ8 RootDirectory, and prog.ini is removed before it is rewritten.
        qd::platform::Registry(qd::platform::HKEY_CURRENT_USER, qd::platform::KEY_ALL_ACCESS)
            .DeleteKey("\\Software\\QUELTAR");
        QFile::remove(dir.file("prog.ini"));
        if (!c.reg.isEmpty())
            storeRegistry(c.reg);
        IniFile ini(dir.file("prog.ini"));
        storeIni(ini, c.ini);
        installJoq8(c.joq);

        Database db;
        QString error;
        // The arguments, as these tests use them: false tries the registry before the INI (true
        // reverses that); then the INI and its section; the registry name; true to fall back to
        // JOQ8.ini; the error out-parameter; and true to actually connect.
        const bool ok = p_ConnectWithFallback(&db, false, &ini, "PC1_NOVAK", "Zhevor", true, error, true);
        EXPECT_EQ(ok, c.connects);
        EXPECT_EQ(db.Connected(), c.connects);
        if (ok) {
            EXPECT_EQ(error, "");
            // Whichever source succeeded, the connected database carries the good password.
            EXPECT_EQ(db.ParamValue("password"), good);
        } else {
            // The failure text is a fixed opening sentence, a blank line, then the server's
            // detail; the length check makes sure the detail is present.
            EXPECT_TRUE(error.startsWith(QStringLiteral("Nepodařilo se připojit k databázi!\r\n\r\n")))
                << qPrintable(error);
            EXPECT_GT(error.size(), 40);
            // The message may name the database, whose path may hold anything.
            EXPECT_FALSE(
                qdtest::withoutPaths(error, { qdtest::FbServer::shared().dbName(dbPath()), dbPath() })
                    .contains(bad))
                << qPrintable(error);
            // The INI section is loaded again for the caller's dialog.
            EXPECT_EQ(db.ParamValue("password"), bad);
        }
        db.Close();
    }
    // No row may raise a message box; failures are reported only through error.
    EXPECT_TRUE(boxes.records().empty());
}

TEST_F(FallbackTest, IniFirstWithoutJoqAndWithoutConnecting)
{
    IniFile ini(dir.file("prog.ini"));
    // The INI holds the wrong password and the registry the right one, so with the INI tried
    // first, success proves the chain moved on to the registry.
    storeIni(ini, bad);
    storeRegistry(good);

    Database db;
    QString error;
    // INI first, then the registry.
    EXPECT_TRUE(p_ConnectWithFallback(&db, true, &ini, "PC1_NOVAK", "Zhevor", false, error, true));
    db.Close();

    // Both wrong and no JOQ8.ini wanted: false, the INI loaded again.
    storeRegistry(bad);
    EXPECT_FALSE(p_ConnectWithFallback(&db, true, &ini, "PC1_NOVAK", "Zhevor", false, error, true));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Nepodařilo se připojit k databázi!\r\n\r\n")));

    // Without connecting only the first source is loaded, and it may hold nothing.
    Database fresh;
    IniFile empty(dir.file("empty.ini"));
    // With the last argument false, only the first source, the empty INI, is loaded and nothing is
    // connected. The call still returns true, and error holds just the bare opening sentence, with
    // no line breaks or detail.
    EXPECT_TRUE(p_ConnectWithFallback(&fresh, true, &empty, "PC1_NOVAK", "Zhevor", true, error, false));
    EXPECT_FALSE(fresh.Connected());
    EXPECT_EQ(fresh.DatabaseName, "");
    EXPECT_EQ(error, "Nepodařilo se připojit k databázi!");
}

TEST_F(FallbackTest, SaveDbParamsStoresWhatConnected)
{
    // The database is connected first, so p_SaveDbParams stores settings known to work; the
    // registry name and the INI section are then both read back.
    Database db;
    settings(db, good);
    db.Open();
    IniFile ini(dir.file("saved.ini"));
    p_SaveDbParams(&db, &ini, "PC1_NOVAK", "Zhevor");
    db.Close();

    Database fromReg;
    ASSERT_TRUE(p_ReadDbParamsReg(&fromReg, "Zhevor"));
    EXPECT_EQ(fromReg.DatabaseName, db.DatabaseName);
    EXPECT_EQ(fromReg.ParamValue("password"), good);
    Database fromIni;
    p_ReadDbParamsIni(&ini, "PC1_NOVAK", &fromIni);
    EXPECT_EQ(fromIni.ParamValue("password"), good);

    // A password the stored form cannot carry is refused with a message and
    // nothing is stored in its place.
    Database odd;
    // The password is in Cyrillic letters, and the INI argument is null, which the call accepts.
    settings(odd, QStringLiteral("ключ"));
    p_SaveDbParams(&odd, nullptr, "PC1_NOVAK", "Zhevor");
    ASSERT_EQ(boxes.records().size(), 1u);
    EXPECT_EQ(boxes.records()[0].caption, QStringLiteral("Upozornění"));
    // The warning must not echo the password's letters.
    EXPECT_FALSE(boxes.records()[0].text.contains(QStringLiteral("к")));
    Database again;
    // The registry still holds the good password from the first save.
    ASSERT_TRUE(p_ReadDbParamsReg(&again, "Zhevor"));
    EXPECT_EQ(again.ParamValue("password"), good);
}

// A window's connection waits for another user's row lock only as long as the
// settings say, then gets the Czech conflict text; without the limit the
// update below would wait until the other transaction ends (8 s here).
TEST_F(IsolatedStore, RowLockWaitEndsAfterTheSetTimeWithACzechText)
{
    // Uses the same path as QD_SETTINGS_FILE from the fixture, so the 1 s lock timeout lands in
    // the settings this process reads.
    qd::platform::AppSettings(dir.path() + "/zhevor.ini").setValue("Database", "LockTimeoutSeconds", "1");
    qdtest::EmbeddedDb fx;
    fx.run("CREATE TABLE ZAMEK (ID INTEGER NOT NULL PRIMARY KEY, NAZEV VARCHAR(20));\n"
           "INSERT INTO ZAMEK VALUES (1, 'a');\n");
    Database holder;
    holder.DatabaseName = fx.path();
    holder.DBParams = fx.params();
    holder.Open();
    p_ExecSql("UPDATE ZAMEK SET NAZEV = 'drzi' WHERE ID = 1", &holder); // committed
    qd::fb::Query hold(&holder);
    hold.SQL << "UPDATE ZAMEK SET NAZEV = 'zamceno' WHERE ID = 1";
    // holder now has an uncommitted update on row 1, which blocks any other writer of that row.
    hold.ExecQuery(); // the lock stays until the transaction ends
    std::atomic<bool> answered { false };
    // Rolls back holder's transaction once window has its answer, or after 80 × 100 ms = 8 s at
    // the latest, so the test cannot hang on the lock. The thread must be joined before holder and
    // answered go out of scope.
    std::thread release([&] {
        for (int i = 0; i < 80 && !answered; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        holder.DefaultTransaction().Rollback();
    });

    Database window;
    window.DatabaseName = fx.path();
    window.DBParams = fx.params();
    // The connection is made through the routine under test, p_StartFirebirdAndConnect.
    ASSERT_TRUE(p_StartFirebirdAndConnect(&window));
    QElapsedTimer t;
    t.start();
    QString text;
    try {
        // Blocks on holder's lock until the timeout ends it with an exception; if the update
        // succeeds instead, text stays empty and the last check fails.
        p_ExecSql("UPDATE ZAMEK SET NAZEV = 'okno' WHERE ID = 1", &window);
    } catch (const std::exception& e) {
        text = p_ExceptionText(e);
    }
    // Measured before the release thread is signalled: a wait under 5 s shows the timeout ended
    // it, not the rollback at 8 s.
    const qint64 waited = t.elapsed();
    // Lets the release thread roll back within about 100 ms.
    answered = true;
    release.join();
    EXPECT_LT(waited, 5000);
    EXPECT_TRUE(text.startsWith("Věta je uzamčena jiným uživatelem!")) << text.toStdString();
}
