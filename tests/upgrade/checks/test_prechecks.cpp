// The checks the upgrade runs before it changes a database: server version,
// records of an archive year, duplicate identification codes and exclusive
// use (the last one also through the loopback server with a second
// attachment).

#include "upgrade/PreChecks.h"

#include "ravnelfixture.h"
#include "tests/support/fbserver.h"
#include "tests/support/fbtestdb.h"
#include "tests/support/testenv.h"

#include "platform/firebird/fbdb.h"
#include "platform/firebird/fbquery.h"
#include "platform/msgbox/msgbox.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using qd::platform::Button;
using qd::platform::ScopedAnswerer;

namespace {

// A product database with the record tables, open on its default transaction.
class ZhevorDb {
public:
    // The default version is written into the new database by createZhevorDb; passing an empty
    // string gives a database with no version (see the exclusive-use test). The constructor leaves
    // the default transaction started, so every check in this file finds an active one unless a
    // test commits it.
    explicit ZhevorDb(const QString& version = QStringLiteral("1.4.9"))
    {
        // dir is declared before path and db, so the temporary directory already exists when the
        // file name is built here.
        path = dir.file(QStringLiteral("Zhevor.gdb"));
        qdtest::createZhevorDb(path, version, qdtest::ZhevorRows::None);
        db.DatabaseName = path;
        db.DBParams = qdtest::zhevorParams();
        db.Open();
        db.DefaultTransaction().StartTransaction();
    }
    ~ZhevorDb()
    {
        // Several tests commit the default transaction themselves, so it is rolled back only when
        // it is still active; uncommitted test rows are never kept.
        if (db.DefaultTransaction().Active())
            db.DefaultTransaction().Rollback();
        db.Close();
    }
    void run(const QString& script)
    {
        // The default transaction is started again afterwards only if it is not active, so codes()
        // and the checks that follow find it active.
        qdtest::runSqlScript(db, script);
        db.DefaultTransaction().StartIfNeeded();
    }
    // "ID_SUB/PORADCIS=KOD" of every row, in key order.
    QStringList codes(const QString& table)
    {
        // ID_SUB and PORADCIS go through AsString unchanged, so a NULL key gives an empty part, as
        // in "/1=K9"; only a NULL KOD_IDENT is spelled "null".
        QStringList out;
        qd::fb::Query q(&db, &db.DefaultTransaction());
        q.SetSQLText(QStringLiteral("SELECT ID_SUB, PORADCIS, KOD_IDENT FROM %1 ORDER BY ID_SUB, PORADCIS").arg(table));
        q.ExecQuery();
        while (!q.Eof()) {
            out << QStringLiteral("%1/%2=%3").arg(q.Fields(0).AsString(), q.Fields(1).AsString(),
                                                  q.Fields(2).IsNull() ? QStringLiteral("null") : q.Fields(2).AsString());
            q.Next();
        }
        return out;
    }

    qdtest::TempDir dir;
    QString path;
    qd::fb::Database db;
};

} // namespace

TEST(ServerVersionNumber, FirstTwoDigitsOfTheText)
{
    // Each text maps to the first two digits after the V, not to the name at the end:
    // "WI-V6.3.2.4731 Firebird 2.5" gives 63, not 25. Text without a V number gives 0, and a
    // single digit stands alone ("V5" gives 5).
    const struct {
        const char* text;
        int number;
    } cases[] = {
        {"WI-V2.1.3.18185 Firebird 2.1", 21}, {"LI-V2.0.6.13266 Firebird 2.0", 20}, {"LI-V3.0.11.33637 Firebird 3.0", 30},
        {"WI-V6.3.2.4731 Firebird 2.5", 63},   {"Firebird", 0},                     {"", 0},
        {"V5", 5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(p_ServerVersionNumber(QString::fromLatin1(c.text)), c.number) << c.text;
}

TEST(CheckFbVersion, TheRunningServerPassesWithoutABox)
{
    ZhevorDb fx;
    // A default ScopedAnswerer records every message box; an empty record list means that no box
    // was shown.
    ScopedAnswerer answers;
    EXPECT_TRUE(p_CheckFbVersion(fx.db));
    EXPECT_TRUE(answers.records().empty());
}

TEST(CheckArchiveRecords, RecordsBeforeTheCutOffAreListedByYear)
{
    ZhevorDb fx;
    // A record is archive when its date is before the cut-off. The boundary rows below sit on
    // 2024-01-01 00:00:00 and later, so the first call passes.
    const QDate cutOff(2024, 1, 1);
    // On the cut-off day and later: not archive records.
    fx.run(QStringLiteral("INSERT INTO ZMENA (ID_ZMENA, DATUMCAS, POPIS) VALUES (1, '2024-01-01 00:00:00', 'hranice');\n"
                          "INSERT INTO ODPEVI (ID_ODP, DATUM) VALUES (1, '2024-06-30');"));
    {
        ScopedAnswerer answers;
        EXPECT_TRUE(p_CheckArchiveRecords(fx.db, fx.db.DefaultTransaction(), cutOff));
        EXPECT_TRUE(answers.records().empty());
    }

    // Three old rows give the years 2023, 2021 and 2023 again. The expected box lists each year
    // once, in ascending order: "2021, 2023". One second before midnight on 2023-12-31 still
    // counts.
    fx.run(QStringLiteral("INSERT INTO ZMENA (ID_ZMENA, DATUMCAS, POPIS) VALUES (2, '2023-12-31 23:59:59', 'stary');\n"
                          "INSERT INTO ODBER (ID_ODB, DATUM) VALUES (1, '2021-03-01');\n"
                          "INSERT INTO PRELIST (ID_PRL, DATUM) VALUES (1, '2023-05-05');"));
    ScopedAnswerer answers;
    EXPECT_FALSE(p_CheckArchiveRecords(fx.db, fx.db.DefaultTransaction(), cutOff));
    ASSERT_EQ(answers.records().size(), 1u);
    EXPECT_EQ(answers.records()[0].caption, QStringLiteral("Upozornění"));
    EXPECT_EQ(answers.records()[0].text,
              QStringLiteral("V hlavní databázi byly nalezeny záznamy, které patří do archivu!\r\n"
                             "Seznam roků, které by měly být archivovány: 2021, 2023\r\n\r\n"
                             "Přerušte aktualizaci databáze, proveďte archivaci dat a následně spusťte znovu "
                             "aktualizaci databáze."));
}

TEST(CheckArchiveRecords, InactiveTransactionFailsSilentlyAndTheCutOffIsFirstJanuaryOfLastYear)
{
    ZhevorDb fx;
    // With the default transaction committed, the check returns false and shows no box.
    fx.db.DefaultTransaction().Commit();
    ScopedAnswerer answers;
    EXPECT_FALSE(p_CheckArchiveRecords(fx.db, fx.db.DefaultTransaction(), QDate(2024, 1, 1)));
    EXPECT_TRUE(answers.records().empty());
    // The cut-off is 1 January of the year before the given date, so both 2025-12-31 and
    // 2025-01-01 give 2024-01-01.
    EXPECT_EQ(p_ArchiveCutOffDate(QDate(2025, 12, 31)), QDate(2024, 1, 1));
    EXPECT_EQ(p_ArchiveCutOffDate(QDate(2025, 1, 1)), QDate(2024, 1, 1));
}

TEST(ClearDuplicateIdentCodes, TheSmallestKeyKeepsTheCodeInEachTable)
{
    ZhevorDb fx;
    // In ZARIZENI, A1 is on keys (7,3), (5,9) and (5,2). The smallest key, (5,2), keeps it, and
    // the other two become NULL. The NULL codes on ID_SUB 8 are not duplicates and stay NULL.
    // ZARSKLADKA keeps S1 on (1,4). The single K1 row is left alone.
    fx.run(QStringLiteral(
        "INSERT INTO ZARIZENI (ID_SUB, PORADCIS, KOD_IDENT) VALUES (7, 3, 'A1');\n"
        "INSERT INTO ZARIZENI (ID_SUB, PORADCIS, KOD_IDENT) VALUES (5, 9, 'A1');\n"
        "INSERT INTO ZARIZENI (ID_SUB, PORADCIS, KOD_IDENT) VALUES (5, 2, 'A1');\n"
        "INSERT INTO ZARIZENI (ID_SUB, PORADCIS, KOD_IDENT) VALUES (6, 1, 'B1');\n"
        "INSERT INTO ZARIZENI (ID_SUB, PORADCIS, KOD_IDENT) VALUES (8, 1, NULL);\n"
        "INSERT INTO ZARIZENI (ID_SUB, PORADCIS, KOD_IDENT) VALUES (8, 2, NULL);\n"
        "INSERT INTO ZARSKLADKA (ID_SUB, PORADCIS, KOD_IDENT) VALUES (2, 1, 'S1');\n"
        "INSERT INTO ZARSKLADKA (ID_SUB, PORADCIS, KOD_IDENT) VALUES (1, 4, 'S1');\n"
        "INSERT INTO ZARSKLAD (ID_SUB, PORADCIS, KOD_IDENT) VALUES (3, 1, 'K1');\n"));
    ScopedAnswerer answers;
    ASSERT_TRUE(p_ClearDuplicateIdentCodes(fx.db));
    EXPECT_TRUE(answers.records().empty());
    EXPECT_EQ(fx.codes(QStringLiteral("ZARIZENI")),
              (QStringList{"5/2=A1", "5/9=null", "6/1=B1", "7/3=null", "8/1=null", "8/2=null"}));
    EXPECT_EQ(fx.codes(QStringLiteral("ZARSKLADKA")), (QStringList{"1/4=S1", "2/1=null"}));
    EXPECT_EQ(fx.codes(QStringLiteral("ZARSKLAD")), (QStringList{"3/1=K1"}));
    // Committed as it goes: another connection sees the cleared codes.
    fx.db.DefaultTransaction().Commit();
    // selectInt opens its own connection on the file, so a count of 1 shows the clearing was
    // committed and not only visible inside fx's transaction.
    EXPECT_EQ(qdtest::selectInt(fx.path, QStringLiteral("SELECT COUNT(*) FROM ZARIZENI WHERE KOD_IDENT = 'A1'")), 1);
}

TEST(ClearDuplicateIdentCodes, ACodeWhoseFirstRowHasNoKeyStaysDuplicated)
{
    // The table is rebuilt without a key so that ID_SUB can be NULL.
    ZhevorDb fx;
    // Old databases had ZARSKLAD without its key; NULL sorts first.
    fx.run(QStringLiteral("DROP TABLE ZARSKLAD;\n"
                          "CREATE TABLE ZARSKLAD (ID_SUB INTEGER, PORADCIS INTEGER, NAZEV VARCHAR(100), "
                          "KOD_IDENT VARCHAR(12));\n"
                          "INSERT INTO ZARSKLAD (ID_SUB, PORADCIS, KOD_IDENT) VALUES (NULL, 1, 'K9');\n"
                          "INSERT INTO ZARSKLAD (ID_SUB, PORADCIS, KOD_IDENT) VALUES (4, 1, 'K9');\n"
                          "INSERT INTO ZARSKLAD (ID_SUB, PORADCIS, KOD_IDENT) VALUES (4, 2, 'K9');\n"));
    ASSERT_TRUE(p_ClearDuplicateIdentCodes(fx.db));
    // All three rows still hold K9, as the test name says for a code whose first row in key order
    // has no ID_SUB.
    EXPECT_EQ(fx.codes(QStringLiteral("ZARSKLAD")), (QStringList{"/1=K9", "4/1=K9", "4/2=K9"}));
}

TEST(ClearDuplicateIdentCodes, TheGivenDatabasesTransactionDecides)
{
    ZhevorDb fx;
    fx.run(QStringLiteral("INSERT INTO ZARIZENI (ID_SUB, PORADCIS, KOD_IDENT) VALUES (1, 1, 'A1');\n"
                          "INSERT INTO ZARIZENI (ID_SUB, PORADCIS, KOD_IDENT) VALUES (1, 2, 'A1');\n"));
    // After the commit the given database has no active default transaction. The check returns
    // false, and the second connection still counts both A1 rows, so nothing was changed.
    fx.db.DefaultTransaction().Commit();
    EXPECT_FALSE(p_ClearDuplicateIdentCodes(fx.db));
    EXPECT_EQ(qdtest::selectInt(fx.path, QStringLiteral("SELECT COUNT(*) FROM ZARIZENI WHERE KOD_IDENT = 'A1'")), 2);
}

TEST(CheckExclusiveUse, TheOnlyAttachmentPassesAndAMissingVersionGivesTheShortBox)
{
    {
        ZhevorDb fx;
        ScopedAnswerer answers;
        EXPECT_TRUE(p_CheckExclusiveUse(fx.db));
        EXPECT_TRUE(answers.records().empty());
    }
    // An empty version leads to a single "Informace" box whose text is p_ExclusiveUseText() with
    // no user list, and to no question.
    ZhevorDb noVersion{QString()};
    ScopedAnswerer answers;
    EXPECT_FALSE(p_CheckExclusiveUse(noVersion.db));
    ASSERT_EQ(answers.records().size(), 1u);
    EXPECT_EQ(answers.records()[0].caption, QStringLiteral("Informace"));
    EXPECT_EQ(answers.records()[0].text, p_ExclusiveUseText());
    EXPECT_TRUE(answers.records()[0].text.endsWith(QStringLiteral("který používá stejnou databázi.")));
}

namespace {

QString serverDb(const QString& name, const QString& version)
{
    auto& srv = qdtest::FbServer::shared();
    const QString dir = srv.dataDir() + QStringLiteral("/ravnel-checks");
    QDir().mkpath(dir);
    // An old file of the same name is removed first so that CreateDatabase on the shared server
    // starts from nothing. The schema, the demo tables and the VERSION row in QXR$PARAMS then make
    // it look like a product database of the given version.
    QFile::remove(dir + u'/' + name);
    qd::fb::Database db;
    db.DatabaseName = srv.dbName(dir + u'/' + name);
    db.DBParams = srv.params();
    db.CreateDatabase({});
    qdtest::runSqlScript(db, qdtest::readScriptFile(qdtest::sourcePath(QStringLiteral("demo/schema/zhevor_schema.sql"))));
    qdtest::runSqlScript(
        db, qdtest::readScriptFile(qdtest::sourcePath(QStringLiteral("demo/schema/zhevor_demo_tables.sql"))));
    qdtest::runSqlScript(db, QStringLiteral("INSERT INTO QXR$PARAMS (UZIV, KOD_PROG, SEKCE, NAZEV, DATATYP, VALUE_S) "
                                            "VALUES ('QXR$PARAMS', 'QXR', 'DATABASE', 'VERSION', 'S', '%1');")
                                 .arg(version));
    // The creating attachment is closed, so only the attachments the test opens itself remain on
    // the server.
    db.Close();
    return srv.dbName(dir + u'/' + name);
}

} // namespace

TEST(CheckExclusiveUseServer, ASecondAttachmentIsListedAndNoSkipsTheDatabase)
{
    auto& srv = qdtest::FbServer::shared();
    const QString name = serverDb(QStringLiteral("Zhevor.gdb"), QStringLiteral("1.4.0"));
    qd::fb::Database own;
    own.DatabaseName = name;
    own.DBParams = srv.params();
    own.Open();
    qd::fb::Database other;
    other.DatabaseName = name;
    other.DBParams = srv.params();
    other.Open();

    {
        // Answers are handed out in order: Ok for the user-list box, then No for the question,
        // which makes the check return false.
        ScopedAnswerer answers({Button::Ok, Button::No});
        EXPECT_FALSE(p_CheckExclusiveUse(own));
        ASSERT_EQ(answers.records().size(), 2u);
        EXPECT_EQ(answers.records()[0].caption, QStringLiteral("Informace"));
        // Both attachments log in with the same params, so the expected list has SYSDBA twice.
        EXPECT_EQ(answers.records()[0].text, p_ExclusiveUseText({QStringLiteral("SYSDBA"), QStringLiteral("SYSDBA")}));
        EXPECT_TRUE(answers.records()[0].text.endsWith(
            QStringLiteral("Seznam uživatelů:  \r\n----------------------\r\nSYSDBA\r\nSYSDBA")));
        EXPECT_EQ(answers.records()[1].caption, QStringLiteral("Pokračovat v aktualizaci?"));
        // Yes is the default button of the question, which the unattended test below relies on.
        EXPECT_EQ(answers.records()[1].defaultButton, Button::Yes);
        EXPECT_EQ(answers.records()[1].text, p_ExclusiveUseQuestion(name));
    }

    // Yes asks the server again: once the other program has gone, the check passes.
    ScopedAnswerer answers([&other](const qd::platform::MessageRecord& record) {
        // Only the question has Yes/No buttons. Closing other before answering Yes leaves own as
        // the only attachment when the server is asked again, so the second round passes with just
        // the two boxes of the first round.
        if (record.buttons == qd::platform::Buttons::YesNo) {
            other.Close();
            return Button::Yes;
        }
        return Button::Ok;
    });
    EXPECT_TRUE(p_CheckExclusiveUse(own));
    EXPECT_EQ(answers.records().size(), 2u);
    own.Close();
}

TEST(CheckExclusiveUseServer, UnattendedTheDefaultYesIsNotTakenForEver)
{
    auto& srv = qdtest::FbServer::shared();
    const QString name = serverDb(QStringLiteral("Zhevor2.gdb"), QStringLiteral("1.5.0"));
    qd::fb::Database own;
    own.DatabaseName = name;
    own.DBParams = srv.params();
    own.Open();
    qd::fb::Database other;
    other.DatabaseName = name;
    other.DBParams = srv.params();
    other.Open();
    // Taking the default Yes makes the check ask the server again each time. With other still
    // open, the test expects it to give up after eleven rounds of two boxes each and to return
    // false.
    ScopedAnswerer answers; // every box takes its default, as unattended
    EXPECT_FALSE(p_CheckExclusiveUse(own));
    EXPECT_EQ(answers.records().size(), 22u); // eleven rounds of box and question
    other.Close();
    own.Close();
}
