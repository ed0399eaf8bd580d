// Opening, closing, the version row, archive names and the support databases.
#include "upgrade/DbBookkeeping.h"
#include "upgrade/SupportDb.h"
#include "upgrade/UpgradeRun.h"

#include "tests/support/fbtestdb.h"
#include "tests/support/messagetext.h"
#include "tests/support/testenv.h"

#include "database/QDParams.h"
#include "platform/firebird/fbdb.h"
#include "platform/msgbox/msgbox.h"

#include <gtest/gtest.h>

namespace {

const QString kSchema = qdtest::sourcePath("demo/schema/zhevor_schema.sql");

TEST(Bookkeeping, OpenCloseAndVersionRow)
{
    // The fixture builds the database from the schema and leaves it connected, so this first close
    // has a connection to end.
    qdtest::EmbeddedDb fixture(kSchema, "Zhevor.gdb");
    qd::fb::Database& db = fixture.db();

    EXPECT_TRUE(p_CloseDbWait(db));
    EXPECT_FALSE(db.Connected());
    // Not connected: true at once.
    EXPECT_TRUE(p_CloseDbWait(db));

    // Setting the version opens the closed database on its own; the underscore form "1.7.8_1.7.9"
    // is the one a step carries while unfinished, as the signal test checks.
    EXPECT_TRUE(p_SetDbVersion(db, "1.7.8_1.7.9"));
    EXPECT_TRUE(db.Connected());
    EXPECT_EQ(p_GetDbVersion(&db), "1.7.8_1.7.9");
    EXPECT_TRUE(p_SetDbVersion(db, "1.7.9"));
    // Committed: it is still there after the close.
    EXPECT_TRUE(p_CloseDbWait(db));
    // The checked open must also start the default transaction, or the version read after it would
    // have none.
    EXPECT_TRUE(p_OpenDbChecked(db));
    EXPECT_TRUE(db.DefaultTransaction().Active());
    EXPECT_EQ(p_GetDbVersion(&db), "1.7.9");
}

TEST(Bookkeeping, FailuresAreShownAndGiveFalse)
{
    qdtest::TempDir dir;
    qd::fb::Database db;
    // The folder is new and empty, so the file does not exist and every attachment fails.
    db.DatabaseName = dir.file("chybi.gdb");
    db.DBParams = QStringList { "user_name=SYSDBA", "password=tajne-heslo" };
    // Every message box shown while boxes lives is recorded here instead of waiting for an answer.
    qd::platform::ScopedAnswerer boxes;
    EXPECT_FALSE(p_OpenDbChecked(db));
    ASSERT_EQ(boxes.records().size(), 1u);
    EXPECT_EQ(boxes.records()[0].caption, QString::fromUtf8("Upozornění"));
    EXPECT_TRUE(boxes.records()[0].text.startsWith(
        QString::fromUtf8("Chyba připojení k databázi!\r\n\r\nDatabáze: ") + db.DatabaseName));
    // The box names the database, whose path may hold anything.
    EXPECT_FALSE(qdtest::withoutPaths(boxes.records()[0].text, { db.DatabaseName }).contains("tajne-heslo"));

    // The version cannot be written without a connection, and that failure adds its own box.
    EXPECT_FALSE(p_SetDbVersion(db, "1.7.9"));
    ASSERT_EQ(boxes.records().size(), 2u);
    EXPECT_TRUE(boxes.records()[1].text.startsWith(
        QString::fromUtf8("Chyba při nastavení databáze na verzi 1.7.9!")));
}

TEST(Bookkeeping, ArchiveNameOfYear)
{
    QString name = "x";
    // An empty year or an empty path clears the result, overwriting the "x" left in it.
    p_ArchiveDbNameOfYear("C:\\Data\\Zhevor.gdb", "", name);
    EXPECT_EQ(name, "");
    p_ArchiveDbNameOfYear("", "2012", name);
    EXPECT_EQ(name, "");
    p_ArchiveDbNameOfYear("C:\\Data\\Zhevor.gdb", "2012", name);
    EXPECT_EQ(name, "c:\\data\\zhevor2012.gdb");
    // With a server prefix only the file name is lowercased ("Zhevor" to "zhevor2012"); the folder
    // keeps its case, unlike the local path above.
    p_ArchiveDbNameOfYear("srv:/var/Data/Zhevor.gdb", "2012", name);
    EXPECT_EQ(name, "srv:/var/Data/zhevor2012.gdb");
    // A year that is no number names no archive (never the main database).
    p_ArchiveDbNameOfYear("C:\\Data\\Zhevor.gdb", "rok", name);
    EXPECT_EQ(name, "");
}

TEST(SupportDb, NamesBesideTheMainDatabase)
{
    qd::fb::Database main;
    QString name;
    // No main database, or one without a name, gives no support name.
    TZhevorSupportDb::p_SupportDbName(nullptr, "DbLogImEx.gdb", name);
    EXPECT_EQ(name, "");
    TZhevorSupportDb::p_SupportDbName(&main, "DbLogImEx.gdb", name);
    EXPECT_EQ(name, "");
    // The support file takes the main file's place in the same folder, keeping the server prefix
    // and either separator.
    main.DatabaseName = "srv:C:\\Data\\Zhevor.gdb";
    TZhevorSupportDb::p_SupportDbName(&main, "DbLogImEx.gdb", name);
    EXPECT_EQ(name, "srv:C:\\Data\\DbLogImEx.gdb");
    main.DatabaseName = "/var/lib/Data/Zhevor.gdb";
    TZhevorSupportDb::p_SupportDbName(&main, "dbfile.idb", name);
    EXPECT_EQ(name, "/var/lib/Data/dbfile.idb");
    EXPECT_EQ(TZhevorSupportDb::supportFileNames(),
        (QStringList { "DbLogImEx.gdb", "dblogqxr.idb", "dbfile.idb" }));
}

TEST(SupportDb, ChecksThePresentOnesSilently)
{
    qdtest::EmbeddedDb main(kSchema, "Zhevor.gdb");
    // One support database exists beside the main one; the others are missing.
    qd::fb::Database support;
    // Created with the main database's parameters and closed again, so the check has to attach it
    // itself.
    support.DatabaseName = main.folder() + "/dblogqxr.idb";
    support.DBParams = main.params();
    support.CreateDatabase({});
    support.Close();

    QStringList checked;
    // The check records each database it is given; a missing one must never reach it, and no box
    // may be shown for it.
    const TStructureCheck check([&checked](qd::fb::Database& db, bool automatic) {
        EXPECT_TRUE(automatic);
        EXPECT_TRUE(db.Connected());
        checked << db.DatabaseName;
        return true;
    });
    qd::platform::ScopedAnswerer boxes;
    TZhevorSupportDb(&main.db(), check).CheckConsistency();
    EXPECT_TRUE(boxes.records().empty());
    EXPECT_EQ(checked, QStringList { main.folder() + "/dblogqxr.idb" });
    // Dropped here because the fixture only owns the main database.
    support.DropDatabase();
}

} // namespace
