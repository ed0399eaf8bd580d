// Each translated Firebird error class, raised by the embedded engine.
#include "all/qderror/qderror.h"

#include "platform/firebird/fbdataset.h"
#include "platform/firebird/fbdb.h"
#include "platform/firebird/fbquery.h"
#include "tests/support/fbtestdb.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Each object gives one error kind a cause. PK_PRE has a seeded row ID 1, FK_ZAR_ZUJ points to
// ZUJ, NAZEV is NOT NULL, POCET has a CHECK, and IDX_SUB_PRO already has one seeded subject. The
// exceptions include E_POLOZKY, whose text starts with "At", and E_BEZ_TEXTU with an empty text.
// The names match lookup-table keys, so the translated captions can appear.
const char* const kSchema = R"SQL(
create table PRELIST (ID integer not null, CISLO varchar(10), constraint PK_PRE primary key (ID));
create table ZUJ (KOD varchar(6) not null, constraint PK_ZUJ primary key (KOD));
create table ZARIZENI (ID integer not null, ZUJ varchar(6), NAZEV varchar(20) not null,
  constraint PK_ZAR primary key (ID), constraint FK_ZAR_ZUJ foreign key (ZUJ) references ZUJ (KOD));
create table SUBJEKT (ID integer not null primary key, ICO varchar(10), PROVOZ varchar(10), ZUJ varchar(6),
  POCET integer check (POCET >= 0));
create unique index IDX_SUB_PRO on SUBJEKT (ICO, PROVOZ, ZUJ);
create exception E_NENI_PRAVO_SAP 'Záznam je importovaný z IS SAP.';
create exception E_DOKLAD 'Doklad je uzavřen. Nelze jej měnit.';
create exception E_POLOZKY 'At least one item, please.';
create exception E_BEZ_TEXTU '';
insert into PRELIST (ID, CISLO) values (1, 'A1');
insert into ZUJ (KOD) values ('582786');
insert into SUBJEKT (ID, ICO, PROVOZ, ZUJ) values (1, '111', 'Brno', '582786');
)SQL";

// One database for the suite: each failing statement is rolled back.
class RealErrors : public ::testing::Test {
protected:
    // The embedded database and its schema are built once, before the suite's first test. shared_
    // owns it until TearDownTestSuite deletes it.
    static void SetUpTestSuite()
    {
        shared_ = new qdtest::EmbeddedDb();
        shared_->run(QString::fromUtf8(kSchema));
    }
    static void TearDownTestSuite()
    {
        delete shared_;
        shared_ = nullptr;
    }

    // Runs the statement and returns the error it raised.
    qd::fb::FbError errorOf(const QString& sql)
    {
        // The query runs on the connection's default transaction, the same one that is rolled back
        // below.
        qd::fb::Query q(&db_.db(), &db_.db().DefaultTransaction());
        q.SQL << sql;
        try {
            // StartIfNeeded starts the transaction again after an earlier test's rollback ended
            // it.
            db_.db().DefaultTransaction().StartIfNeeded();
            q.ExecQuery();
        } catch (const qd::fb::FbError& e) {
            // Rolling back before returning undoes the failed statement and frees its locks. That
            // keeps the seeded rows as the schema left them for the next test.
            db_.db().DefaultTransaction().Rollback();
            return e;
        }
        // Reaching this line means the statement succeeded. The test is marked failed, and an
        // error with code 0 is returned so the caller's checks fail instead of the run stopping.
        ADD_FAILURE() << "no error from " << sql.toStdString();
        return qd::fb::FbError(0, 0, QString());
    }

    static qdtest::EmbeddedDb* shared_;
    // This reference is bound when each fixture is built, which happens after SetUpTestSuite has
    // set shared_.
    qdtest::EmbeddedDb& db_ = *shared_;
};

qdtest::EmbeddedDb* RealErrors::shared_ = nullptr;

TEST_F(RealErrors, DuplicateKey)
{
    // ID 1 already exists from the schema's insert.
    const auto e = errorOf(QStringLiteral("insert into PRELIST (ID, CISLO) values (1, 'B2')"));
    EXPECT_EQ(e.gdsCode(), 335544665) << e.message().toStdString();
    EXPECT_EQ(p_ExceptionText(e),
        QStringLiteral(
            "Pokus o uložení duplicitního záznamu v tabulce \"Přeprava\" !\r\n(chyba: \"Přepravní listy "
            "nesmí obsahovat 2 záznamy se stejným číslem dokladu v rámci jednoho subjektu\")"));
}

TEST_F(RealErrors, ForeignKey)
{
    // '999999' is not in ZUJ, so the foreign key rejects the row.
    const auto e
        = errorOf(QStringLiteral("insert into ZARIZENI (ID, ZUJ, NAZEV) values (1, '999999', 'Lis')"));
    EXPECT_EQ(e.gdsCode(), 335544466) << e.message().toStdString();
    EXPECT_EQ(p_ExceptionText(e),
        QStringLiteral("Porušení závislosti na jiné tabulce v tabulce \"Zařízení\" !\r\n"
                       "(závislost: \"FK_ZAR_ZUJ\")"));
}

TEST_F(RealErrors, UniqueIndex)
{
    // The same ICO, PROVOZ and ZUJ as the seeded subject 1 break the unique index.
    const auto e = errorOf(
        QStringLiteral("insert into SUBJEKT (ID, ICO, PROVOZ, ZUJ) values (2, '111', 'Brno', '582786')"));
    EXPECT_EQ(e.gdsCode(), 335544349) << e.message().toStdString();
    EXPECT_EQ(p_ExceptionText(e),
        QStringLiteral("Pokus o uložení duplicitní hodnoty.\r\n(chyba: \"Subjekty nesmí "
                       "obsahovat 2 záznamy se stejnými údaji IČ, provoz a ZÚJ!\")"));
}

TEST_F(RealErrors, NotNullAndValidation)
{
    const auto e
        = errorOf(QStringLiteral("insert into ZARIZENI (ID, ZUJ, NAZEV) values (1, '582786', null)"));
    EXPECT_EQ(e.gdsCode(), 335544347) << e.message().toStdString();
    // The engine names the column as "ZARIZENI"."NAZEV" with its own quotes, so the translated
    // text shows doubled quotes.
    EXPECT_EQ(p_ExceptionText(e),
        QStringLiteral("Chybně vyplněný údaj \"\"ZARIZENI\".\"NAZEV\"\" (hodnota *** null ***) !"));

    // A code without a row of its own: the server's message under a heading.
    const auto check = errorOf(QStringLiteral("update SUBJEKT set POCET = -1"));
    EXPECT_EQ(check.gdsCode(), 335544558) << check.message().toStdString();
    // The expected text is built from the engine's own message, so its wording is not pinned here.
    EXPECT_EQ(p_ExceptionText(check), QStringLiteral("Chyba v databázi:\r\n") + check.message());
}

TEST_F(RealErrors, LockConflict)
{
    // A second connection holds an uncommitted update of row 1. With Wait false on both sides, the
    // conflicting update fails at once instead of blocking.
    qd::fb::Database other;
    other.DatabaseName = db_.path();
    other.DBParams = db_.params();
    other.Open();
    other.DefaultTransaction().Wait = false;
    other.DefaultTransaction().StartTransaction();
    qd::fb::Query holder(&other, &other.DefaultTransaction());
    holder.SQL << QStringLiteral("update PRELIST set CISLO = 'X' where ID = 1");
    holder.ExecQuery();

    db_.db().DefaultTransaction().Wait = false;
    const auto e = errorOf(QStringLiteral("update PRELIST set CISLO = 'Y' where ID = 1"));
    // Either code is accepted, because the engine may report the conflict with either, and both
    // map to the same text.
    EXPECT_TRUE(e.gdsCode() == 335544336 || e.gdsCode() == 335544345)
        << e.gdsCode() << e.message().toStdString();
    EXPECT_EQ(p_ExceptionText(e), QStringLiteral("Věta je uzamčena jiným uživatelem!"));
    // Releasing the holder's lock and restoring Wait gives the later tests on the shared
    // connection their usual waiting behaviour.
    other.DefaultTransaction().Rollback();
    db_.db().DefaultTransaction().Wait = true;
}

TEST_F(RealErrors, UserException)
{
    const auto e = errorOf(QStringLiteral("execute block as begin exception E_DOKLAD; end"));
    EXPECT_EQ(e.gdsCode(), 335544517) << e.message().toStdString();
    EXPECT_EQ(p_ExceptionText(e), QStringLiteral("Doklad je uzavřen. Nelze jej měnit."));

    // The text given in the raise statement replaces the one declared with the exception.
    const auto custom
        = errorOf(QStringLiteral("execute block as begin exception E_DOKLAD 'Faktura 12 je uzavřena.'; end"));
    EXPECT_EQ(p_ExceptionText(custom), QStringLiteral("Faktura 12 je uzavřena."));

    // A text that begins like the engine's call-stack lines is still the text,
    // also when a procedure raises it.
    const auto at = errorOf(QStringLiteral("execute block as begin exception E_POLOZKY; end"));
    EXPECT_EQ(p_ExceptionText(at), QStringLiteral("At least one item, please."))
        << at.message().toStdString();
    // Running the block through execute statement adds further engine lines to the message, and
    // these must be dropped too.
    const auto nested = errorOf(QStringLiteral(
        "execute block as begin execute statement 'execute block as begin exception E_POLOZKY; end'; end"));
    EXPECT_EQ(p_ExceptionText(nested), QStringLiteral("At least one item, please."))
        << nested.message().toStdString();
    // An exception without a text is known by its name.
    const auto bare = errorOf(QStringLiteral("execute block as begin exception E_BEZ_TEXTU; end"));
    EXPECT_EQ(p_ExceptionText(bare), QStringLiteral("E_BEZ_TEXTU")) << bare.message().toStdString();

    // The exception's name carries the SAP marker, so the SAP text replaces the declared text.
    const auto sap = errorOf(QStringLiteral("execute block as begin exception E_NENI_PRAVO_SAP; end"));
    EXPECT_EQ(
        p_ExceptionText(sap), QStringLiteral("Nemáte právo změnit záznam, který je importovaný z IS SAP!"));
}

TEST_F(RealErrors, NoPermission)
{
    // The embedded engine trusts the user name it is given and still checks
    // that user's rights.
    qd::fb::Database other;
    other.DatabaseName = db_.path();
    other.DBParams << QStringLiteral("user_name=JAN") << QStringLiteral("lc_ctype=WIN1250");
    other.Open();
    for (const char* sql : { "select CISLO from PRELIST", "update PRELIST set CISLO = 'Z'" }) {
        qd::fb::Query q(&other, &other.DefaultTransaction());
        q.SQL << QString::fromUtf8(sql);
        try {
            other.DefaultTransaction().StartIfNeeded();
            q.ExecQuery();
            ADD_FAILURE() << "JAN ran " << sql;
        } catch (const qd::fb::FbError& e) {
            // Rolling back before the loop's next statement lets it start a fresh transaction.
            other.DefaultTransaction().Rollback();
            EXPECT_EQ(e.gdsCode(), 335544352) << e.message().toStdString();
            EXPECT_EQ(p_ExceptionText(e),
                QStringLiteral("Pro vybranou akci nemáte nastavena práva! Kontaktujte správce databáze!\r\n"
                               "Tabulka: Přeprava\r\n\r\n")
                    + e.message())
                << sql;
        }
    }
}

TEST_F(RealErrors, DatasetErrorsOfTheLayer)
{
    // The dataset has only a select statement, so no update statement exists to post an edit with.
    db_.db().DefaultTransaction().StartIfNeeded();
    qd::fb::DataSet ds(&db_.db(), &db_.db().DefaultTransaction());
    ds.SelectSQL << QStringLiteral("select ID, CISLO from PRELIST");
    ds.Open();
    const std::pair<const char*, std::function<void()>> cases[] = {
        // No statement to write a change with: the dataset is read-only.
        { "Data jsou určena pouze pro čtení!",
            [&] {
                ds.Edit();
                ds.FieldByName(QStringLiteral("CISLO")).SetAsString(QStringLiteral("Z"));
                ds.Post();
            } },
        { "Údaj 'A1' není číselná hodnota!", [&] { ds.FieldByName(QStringLiteral("CISLO")).AsInteger(); } },
    };
    for (const auto& [text, action] : cases) {
        try {
            action();
            ADD_FAILURE() << "no error for " << text;
        } catch (const qd::fb::FbError& e) {
            EXPECT_EQ(p_ExceptionText(e), QString::fromUtf8(text)) << e.message().toStdString();
        }
        // After a failed Post the dataset may be left in edit state. Cancel brings it back to
        // Browse so the next case starts clean.
        if (ds.State() != qd::fb::DataSetState::Browse)
            ds.Cancel();
    }
    db_.db().DefaultTransaction().Rollback();
}

// Opening a file that does not exist must give the not-found text, and p_ErrorMessage puts the
// caller's prefix and a blank line before it.
TEST(RealErrorsNoDb, UnavailableDatabase)
{
    qdtest::TempDir dir;
    qd::fb::Database db;
    db.DatabaseName = dir.file(QStringLiteral("neni.fdb"));
    db.DBParams << QStringLiteral("user_name=SYSDBA") << QStringLiteral("lc_ctype=WIN1250");
    try {
        db.Open();
        FAIL() << "opened a missing database";
    } catch (const qd::fb::FbError& e) {
        EXPECT_EQ(e.gdsCode(), 335544344) << e.message().toStdString();
        EXPECT_EQ(p_ExceptionText(e), QStringLiteral("Systém nemůže nalézt uvedený soubor."));
        EXPECT_EQ(p_ErrorMessage(QStringLiteral("Chyba připojení k databázi!"), e),
            QStringLiteral("Chyba připojení k databázi!\r\n\r\nSystém nemůže nalézt uvedený soubor."));
    }
}

// A database file that is there but another process holds open (the
// embedded engine opens a file for one process only) is no missing file:
// the engine's reason is passed on.
TEST(RealErrorsNoDb, ADatabaseAnotherProcessHoldsIsNotCalledMissing)
{
    qdtest::TempDir dir;
    const QString path = dir.file(QStringLiteral("drzena.fdb"));
    {
        // The database is created and closed first, so the file exists and no handle from this
        // process stays open.
        qd::fb::Database create;
        create.DatabaseName = path;
        create.DBParams << QStringLiteral("user_name=SYSDBA");
        create.CreateDatabase({});
        create.Close();
    }
    // The helper opens the file and prints "ready". The test waits up to 60 s for that first
    // output before trying its own open.
    QProcess holder;
    holder.start(QStringLiteral(QD_HOLD_CHILD), { path });
    ASSERT_TRUE(holder.waitForReadyRead(60000)) << holder.readAllStandardError().toStdString();
    ASSERT_EQ(holder.readAllStandardOutput().trimmed(), QByteArray("ready"));

    qd::fb::Database db;
    db.DatabaseName = path;
    db.DBParams << QStringLiteral("user_name=SYSDBA") << QStringLiteral("lc_ctype=WIN1250");
    try {
        db.Open();
        ADD_FAILURE() << "opened a database another process holds";
    } catch (const qd::fb::FbError& e) {
        const QString text = p_ExceptionText(e);
        EXPECT_FALSE(text.contains(QStringLiteral("nemůže nalézt"))) << text.toStdString();
        EXPECT_TRUE(text.startsWith(QStringLiteral("Databázi má otevřenou jiný program")))
            << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("already opened with engine instance")))
            << text.toStdString();
        // The engine's message, which contains the file path, is appended after the explanation.
        EXPECT_TRUE(text.contains(path)) << text.toStdString();
    }
    // Closing the helper's standard input comes before the test expects the helper to finish with
    // exit code 0 within 60 s.
    holder.closeWriteChannel();
    EXPECT_TRUE(holder.waitForFinished(60000));
    EXPECT_EQ(holder.exitCode(), 0) << holder.readAllStandardError().toStdString();
}

} // namespace
