// The parameter store against a real database built from the product schema:
// writers, version readers, import-database test, sessions and the archive
// scan.

#include "database/QDParams.h"

#include "all/QDfunc/QDfunc.h"
#include "platform/firebird/fbquery.h"
#include "platform/msgbox/msgbox.h"
#include "tests/support/fbserver.h"
#include "tests/support/fbtestdb.h"
#include "tests/support/testenv.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using qd::fb::Database;
using qd::fb::Query;
using qd::platform::Button;

namespace {

QString schemaPath() { return qdtest::sourcePath("demo/schema/zhevor_schema.sql"); }

struct Row {
    QString uziv, kodProg, sekce, nazev, datatyp, valueS, valueM;
    QDateTime valueD;
};

// Reads through the caller's own transaction, so uncommitted work shows.
std::vector<Row> rows(Database& db, const QString& where = QStringLiteral("1=1"))
{
    db.DefaultTransaction().StartIfNeeded();
    Query q(&db, &db.DefaultTransaction());
    q.SetSQLText("SELECT UZIV, KOD_PROG, SEKCE, NAZEV, DATATYP, VALUE_S, VALUE_M, VALUE_D FROM QXR$PARAMS WHERE "
                 + where + " ORDER BY UZIV, KOD_PROG, SEKCE, NAZEV");
    q.ExecQuery();
    std::vector<Row> out;
    while (!q.Eof()) {
        out.push_back({q.Fields(0).AsString(), q.Fields(1).AsString(), q.Fields(2).AsString(), q.Fields(3).AsString(),
                       q.Fields(4).AsString(), q.Fields(5).AsString(), q.Fields(6).AsString(),
                       q.Fields(7).AsDateTime()});
        q.Next();
    }
    return out;
}

void exec(Database& db, const QString& sql)
{
    db.DefaultTransaction().StartIfNeeded();
    Query q(&db, &db.DefaultTransaction());
    q.SetSQLText(sql);
    q.ExecQuery();
}

class ParamsTest : public ::testing::Test {
protected:
    qdtest::EmbeddedDb fixture{schemaPath(), QStringLiteral("Zhevor.fdb")};
    Database& db = fixture.db();
    qd::platform::ScopedAnswerer boxes;
};

} // namespace

// ---- Writers -------------------------------------------------------------------------------

TEST_F(ParamsTest, TextWriterUpdatesOrInsertsUnderUpperCasedKeys)
{
    p_WriteParamS(&db, "qxr$params", "", "database", "version", "1.4.9");
    auto r = rows(db);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].uziv, "QXR$PARAMS");
    EXPECT_EQ(r[0].kodProg, "QXR");
    EXPECT_EQ(r[0].sekce, "DATABASE");
    EXPECT_EQ(r[0].nazev, "VERSION");
    EXPECT_EQ(r[0].datatyp, "S");
    EXPECT_EQ(r[0].valueS, "1.4.9");

    p_WriteParamS(&db, "QXR$PARAMS", "qxr", "DATABASE", "Version", "1.5.0");
    r = rows(db);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].valueS, "1.5.0");

    // Czech letters are upper-cased too; an apostrophe and SQL-looking text
    // are stored as they are.
    const QString tricky = QStringLiteral("O'Brien'); DELETE FROM QXR$PARAMS; --");
    p_WriteParamS(&db, "everybody", "joq", "účetní", "příliš", tricky);
    r = rows(db, "UZIV = 'EVERYBODY'");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].sekce, QStringLiteral("ÚČETNÍ"));
    EXPECT_EQ(r[0].nazev, QStringLiteral("PŘÍLIŠ"));
    EXPECT_EQ(r[0].valueS, tricky);
    EXPECT_EQ(rows(db).size(), 2u);
    EXPECT_TRUE(boxes.records().empty());
}

TEST_F(ParamsTest, WritersCommitRetainingSoOthersSeeTheRow)
{
    p_WriteParamS(&db, "QXR$PARAMS", "QXR", "PROGMINVER", "JOQ", "8.1.0.5");
    EXPECT_TRUE(db.DefaultTransaction().Active());
    Database other;
    other.DatabaseName = fixture.path();
    other.DBParams = fixture.params();
    other.Open();
    EXPECT_EQ(rows(other, "NAZEV = 'JOQ'").size(), 1u);
}

TEST_F(ParamsTest, LongTextAsksAndIsCutOrDropped)
{
    const QString text201 = QString(200, QLatin1Char('a')) + QLatin1Char('b');

    boxes.push(Button::No);
    p_WriteParamS(&db, "QXR$PARAMS", "QXR", "Sekce", "Dlouhy", text201);
    ASSERT_EQ(boxes.records().size(), 1u);
    EXPECT_EQ(boxes.records()[0].caption, QStringLiteral("Upozornění"));
    EXPECT_EQ(boxes.records()[0].text,
              QStringLiteral("Nelze uložit parametr 'Dlouhy' do sekce 'Sekce', protože délka textu je větší než 200 "
                             "znaků!\r\n\r\nPřejete si pokračovat a uložit tím pouze prvních 200 znaků textu?"));
    EXPECT_EQ(boxes.records()[0].buttons, qd::platform::Buttons::YesNo);
    EXPECT_EQ(boxes.records()[0].defaultButton, Button::Yes);
    EXPECT_TRUE(rows(db).empty());

    boxes.push(Button::Yes);
    p_WriteParamS(&db, "QXR$PARAMS", "QXR", "Sekce", "Dlouhy", text201);
    auto r = rows(db);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].valueS, QString(200, QLatin1Char('a')));

    // Exactly 200 characters, and 201 blanks, go without a question.
    boxes.clear();
    p_WriteParamS(&db, "QXR$PARAMS", "QXR", "Sekce", "Presne", QString(200, QLatin1Char('x')));
    p_WriteParamS(&db, "QXR$PARAMS", "QXR", "Sekce", "Mezery", QString(201, QLatin1Char(' ')));
    EXPECT_TRUE(boxes.records().empty());
    EXPECT_EQ(rows(db, "NAZEV = 'MEZERY'").size(), 1u);
}

TEST_F(ParamsTest, MemoAndDateWritersSetTheirTypeTextWriterKeepsIt)
{
    const QString memo = QString("řádek\r\n").repeated(2000);
    p_WriteParamM(&db, "EVERYBODY", "QXR", "DEMODATA", "DATA", memo);
    const QDateTime when(QDate(2013, 5, 17), QTime(8, 30, 15));
    p_WriteParamD(&db, "EVERYBODY", "QXR", "ARCHIVACE", "2012", when);

    auto r = rows(db, "SEKCE = 'DEMODATA'");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].datatyp, "M");
    EXPECT_EQ(r[0].valueM, memo);

    // A text written over a date row keeps the row's type.
    p_WriteParamS(&db, "EVERYBODY", "QXR", "ARCHIVACE", "2012", "text");
    r = rows(db, "SEKCE = 'ARCHIVACE'");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].datatyp, "D");
    EXPECT_EQ(r[0].valueD, when);
    EXPECT_EQ(r[0].valueS, "text");

    // A memo written over a text row turns it into a memo row.
    p_WriteParamS(&db, "X", "QXR", "S", "N", "v");
    p_WriteParamM(&db, "X", "QXR", "S", "N", "m");
    r = rows(db, "UZIV = 'X'");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].datatyp, "M");
}

TEST_F(ParamsTest, WritersDoNothingOnAClosedDatabase)
{
    db.Close();
    p_WriteParamS(&db, "A", "B", "C", "D", "E");
    p_WriteParamM(&db, "A", "B", "C", "D", "E");
    p_WriteParamD(&db, "A", "B", "C", "D", QDateTime::currentDateTime());
    EXPECT_FALSE(db.Connected());
    db.Open();
    EXPECT_TRUE(rows(db).empty());
}

TEST(ParamsErrors, StatementErrorsReachTheCaller)
{
    qdtest::EmbeddedDb empty; // no QXR$PARAMS
    EXPECT_THROW(p_WriteParamS(&empty.db(), "A", "B", "C", "D", "E"), qd::fb::FbError);
    EXPECT_THROW(p_WriteParamD(&empty.db(), "A", "B", "C", "D", QDateTime::currentDateTime()), qd::fb::FbError);
    EXPECT_THROW(p_ArchiveRowExists(&empty.db(), 2012, "QXR"), qd::fb::FbError);
    std::vector<int> years;
    EXPECT_THROW(p_CheckArchives(&empty.db(), "QXR", "", years), qd::fb::FbError);
}

// ---- Version readers ------------------------------------------------------------------------

TEST_F(ParamsTest, VersionReader)
{
    EXPECT_EQ(p_GetDbVersion(&db), "???");
    p_WriteParamS(&db, "QXR$PARAMS", "QXR", "DATABASE", "VERSION", "1.6.2_1.6.3");
    EXPECT_EQ(p_GetDbVersion(&db), "1.6.2_1.6.3");
    // The program code is not part of the lookup.
    exec(db, "UPDATE QXR$PARAMS SET KOD_PROG = 'JINY'");
    EXPECT_EQ(p_GetDbVersion(&db), "1.6.2_1.6.3");

    // A transaction the reader started on an open database stays active.
    db.DefaultTransaction().Commit();
    EXPECT_EQ(p_GetDbVersion(&db), "1.6.2_1.6.3");
    EXPECT_TRUE(db.DefaultTransaction().Active());
}

TEST_F(ParamsTest, VersionReaderClosesWhatItOpened)
{
    db.Close();
    EXPECT_EQ(p_GetDbVersion(&db), "???"); // no row
    EXPECT_FALSE(db.Connected());

    db.Open();
    p_WriteParamS(&db, "QXR$PARAMS", "QXR", "DATABASE", "VERSION", "1.7.9");
    db.DefaultTransaction().Commit();
    db.Close();
    EXPECT_EQ(p_GetDbVersion(&db), "1.7.9");
    EXPECT_FALSE(db.Connected());

    EXPECT_EQ(p_GetDbVersionOf(fixture.path(), "", "", "SYSDBA", ""), "1.7.9");
    EXPECT_EQ(p_GetDbVersionOf(fixture.folder() + "/nic.fdb", "", "", "SYSDBA", ""), "???");

    Database broken;
    broken.DatabaseName = fixture.folder() + "/neexistuje.fdb";
    EXPECT_EQ(p_GetDbVersion(&broken), "???");
    EXPECT_FALSE(broken.Connected());
}

TEST_F(ParamsTest, VersionReaderWithoutTheTable)
{
    qdtest::EmbeddedDb empty;
    EXPECT_EQ(p_GetDbVersion(&empty.db()), "???");
}

TEST_F(ParamsTest, ImportDatabaseIsRecognisedByItsColumn)
{
    db.Close();
    EXPECT_FALSE(p_IsImportDb(&db));
    EXPECT_TRUE(db.Connected()); // opened and left open
    exec(db, "CREATE TABLE SUBJEKT (ID INTEGER, ID_SUBQXR INTEGER)");
    db.DefaultTransaction().Commit();
    EXPECT_TRUE(p_IsImportDb(&db));
}

// ---- Sessions ------------------------------------------------------------------------------------

TEST_F(ParamsTest, SessionIsRegisteredThroughTheProcedures)
{
    auto session = [&](const QString& where) {
        Query q(&db, &db.DefaultTransaction());
        q.SetSQLText("SELECT LOGIN, KOD_PROG, PC_NAZEV, WIN_UZIV, LOGSTAV, DATCAS FROM PRIHLASEN WHERE " + where);
        q.ExecQuery();
        QStringList out;
        while (!q.Eof()) {
            out << QStringList{q.Fields(0).AsString(), q.Fields(1).AsString(), q.Fields(2).AsString(),
                               q.Fields(3).AsString(), q.Fields(4).AsString(),
                               q.Fields(5).IsNull() ? "null" : "time"}
                       .join('|');
            q.Next();
        }
        return out;
    };

    db.DefaultTransaction().StartIfNeeded();
    EXPECT_FALSE(p_GetLogStav(&db));
    p_SetSession(&db, "RAVNEL", "QXR", "KANCELAR-PC", "novak");
    EXPECT_EQ(session("1=1"), QStringList{"RAVNEL|QXR|KANCELAR-PC|novak|0|time"});

    // Not committed by the registration itself.
    {
        Database other;
        other.DatabaseName = fixture.path();
        other.DBParams = fixture.params();
        other.Open();
        Query q(&other);
        q.SetSQLText("SELECT COUNT(*) FROM PRIHLASEN");
        q.ExecQuery();
        EXPECT_EQ(q.Fields(0).AsInteger(), 0);
    }

    p_WriteParamS(&db, "QXR$PARAMS", "QXR", "PRIHLASEN", "LOGSTAV", "1");
    EXPECT_TRUE(p_GetLogStav(&db));
    p_SetSession(&db, "RAVNEL", "QXR", "KANCELAR-PC", "novak");
    p_SetSession(&db, "JANA", "JOQ", "PC2", "");
    EXPECT_EQ(session("1=1 ORDER BY LOGIN"),
              QStringList({"JANA|JOQ|PC2||1|time", "RAVNEL|QXR|KANCELAR-PC|novak|1|time"}));

    // Without an active transaction the state query answers false.
    db.DefaultTransaction().Commit();
    EXPECT_FALSE(p_GetLogStav(&db));
}

TEST_F(ParamsTest, SessionOnADatabaseWithoutProceduresIsQuiet)
{
    qdtest::EmbeddedDb empty;
    empty.db().DefaultTransaction().StartIfNeeded();
    EXPECT_NO_THROW(p_SetSession(&empty.db(), "RAVNEL", "QXR", "PC", "u"));
    EXPECT_FALSE(p_GetLogStav(&empty.db()));
}

// ---- Archive list ----------------------------------------------------------------------------------

namespace {

void createArchive(const QString& path)
{
    Database a;
    a.DatabaseName = path;
    a.DBParams = QStringList{"user_name=SYSDBA", "lc_ctype=WIN1250"};
    a.CreateDatabase({});
    a.Close();
}

} // namespace

TEST_F(ParamsTest, ArchiveScanAddsReportsAndFillsTheYears)
{
    const int thisYear = qd::currentYear();
    ASSERT_GT(thisYear, 2014);
    createArchive(fixture.folder() + "/zhevor2012.fdb");
    createArchive(fixture.folder() + "/zhevor2013.fdb");
    // A file that is there but does not open is an archive that cannot be
    // reached, never "no archive": listed or not, it is reported, and its
    // row stays.
    for (const char* name : { "/zhevor2008.fdb", "/zhevor2009.fdb" }) {
        QFile junk(fixture.folder() + name);
        ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
        junk.write("not a database");
    }

    const QDateTime registered(QDate(2014, 1, 2), QTime(3, 4, 5));
    p_WriteParamD(&db, "EVERYBODY", "QXR", "ARCHIVACE", "2012", registered); // kept, date unchanged
    p_WriteParamD(&db, "EVERYBODY", "QXR", "ARCHIVACE", "2005", registered); // archive gone: reported, kept
    p_WriteParamD(&db, "EVERYBODY", "QXR", "ARCHIVACE", "2008", registered); // does not open: kept
    p_WriteParamD(&db, "EVERYBODY", "JOQ", "ARCHIVACE", "2005", registered); // another program's row

    std::vector<int> years{1, 2, 3};
    std::vector<TArchiveScanFailure> unreached { { 1, "stale", "stale" } };
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    p_CheckArchives(&db, "", "", years, &unreached);

    ASSERT_EQ(years.size(), size_t(thisYear - 2000));
    for (int y = 2000; y < thisYear; ++y) {
        const int expected = (y == 2012 || y == 2013) ? y : -y;
        EXPECT_EQ(years[size_t(y - 2000)], expected) << y;
    }

    // A listed archive that is gone is reported too (it may owe work), as
    // gone; the scan deletes no row.
    ASSERT_EQ(unreached.size(), 3u);
    EXPECT_EQ(unreached[0].Year, 2005);
    EXPECT_EQ(unreached[0].DbName, fixture.folder() + "/zhevor2005.fdb");
    EXPECT_TRUE(unreached[0].Gone);
    EXPECT_EQ(unreached[1].Year, 2008);
    EXPECT_EQ(unreached[1].DbName, fixture.folder() + "/zhevor2008.fdb");
    EXPECT_FALSE(unreached[1].Reason.isEmpty());
    EXPECT_FALSE(unreached[1].Gone);
    EXPECT_EQ(unreached[2].Year, 2009);
    EXPECT_FALSE(unreached[2].Gone);

    const auto r = rows(db, "SEKCE = 'ARCHIVACE'");
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[0].kodProg, "JOQ");
    EXPECT_EQ(r[0].nazev, "2005");
    EXPECT_EQ(r[1].nazev, "2005");
    EXPECT_EQ(r[2].nazev, "2008");
    EXPECT_EQ(r[2].valueD, registered);
    EXPECT_EQ(r[3].nazev, "2012");
    EXPECT_EQ(r[3].valueD, registered);
    EXPECT_EQ(r[4].nazev, "2013");
    EXPECT_EQ(r[4].uziv, "EVERYBODY");
    EXPECT_EQ(r[4].datatyp, "D");
    EXPECT_GE(r[4].valueD, before);

    EXPECT_TRUE(p_ArchiveRowExists(&db, 2013, "QXR"));
    EXPECT_FALSE(p_ArchiveRowExists(&db, 2013, "JOQ"));

    // The run that reported the gone archive lets its row go, committed
    // (another attachment sees it gone); another program's row stays.
    p_DeleteArchiveRow(&db, "", 2005);
    Database other;
    other.DatabaseName = fixture.path();
    other.DBParams = fixture.params();
    other.Open();
    const auto left = rows(other, "SEKCE = 'ARCHIVACE' AND NAZEV = '2005'");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].kodProg, "JOQ");
}

// The launcher's scan reads: it finds and reports the same archives as the
// run's scan, but writes and deletes no row, not even in its transaction.
TEST_F(ParamsTest, ReadOnlyArchiveScanReportsTheSameAndChangesNoRow)
{
    const int thisYear = qd::currentYear();
    createArchive(fixture.folder() + "/zhevor2012.fdb"); // opens, not listed
    {
        QFile junk(fixture.folder() + "/zhevor2008.fdb"); // there, does not open
        ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
        junk.write("not a database");
    }
    const QDateTime registered(QDate(2014, 1, 2), QTime(3, 4, 5));
    p_WriteParamD(&db, "EVERYBODY", "QXR", "ARCHIVACE", "2005", registered); // gone
    p_WriteParamD(&db, "EVERYBODY", "QXR", "ARCHIVACE", "2008", registered);
    db.DefaultTransaction().Commit();
    const auto before = rows(db, "SEKCE = 'ARCHIVACE'");

    std::vector<int> years;
    std::vector<TArchiveScanFailure> unreached;
    p_CheckArchives(&db, "", "", years, &unreached, TArchiveScan::asReadOnly);
    ASSERT_EQ(years.size(), size_t(thisYear - 2000));
    for (int y = 2000; y < thisYear; ++y)
        EXPECT_EQ(years[size_t(y - 2000)], y == 2012 ? y : -y) << y;
    ASSERT_EQ(unreached.size(), 2u);
    EXPECT_EQ(unreached[0].Year, 2005);
    EXPECT_EQ(unreached[0].DbName, fixture.folder() + "/zhevor2005.fdb");
    EXPECT_EQ(unreached[0].Reason, QStringLiteral("Soubor archivní databáze nebyl nalezen."));
    EXPECT_EQ(unreached[1].Year, 2008);
    const auto after = rows(db, "SEKCE = 'ARCHIVACE'");
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].nazev, before[i].nazev);
        EXPECT_EQ(after[i].valueD, before[i].valueD);
    }

    // The run's scan, on the same rows, reports the same and registers
    // 2012.
    std::vector<TArchiveScanFailure> again;
    p_CheckArchives(&db, "", "", years, &again);
    EXPECT_EQ(again.size(), unreached.size());
    EXPECT_TRUE(p_ArchiveRowExists(&db, 2012, "QXR"));
}

TEST_F(ParamsTest, ArchiveDbExistsFollowsTheArchiveNames)
{
    createArchive(fixture.folder() + "/zhevor2012.fdb");
    EXPECT_TRUE(p_ArchiveDbExists(&db, 2012));
    EXPECT_FALSE(p_ArchiveDbExists(&db, 2011));

    // From an archive's own name the main name is found first.
    Database archive;
    archive.DatabaseName = fixture.folder() + "/zhevor2010.fdb";
    archive.DBParams = fixture.params();
    EXPECT_TRUE(p_ArchiveDbExists(&archive, 2012));
}

TEST(ParamsArchiveNames, ScanFindsTheFileTheArchiveNameRoutineOpens)
{
    // An upper-case main name: the archive the library later opens is the
    // lower-case one, and the scan must agree on which file that is.
    qdtest::EmbeddedDb fx{schemaPath(), QStringLiteral("ZHEVOR.FDB")};
    createArchive(fx.folder() + "/zhevor2012.fdb");
    QString opened;
    p_ArchiveDbName(fx.db().DatabaseName, 2012, opened);
    EXPECT_EQ(opened, fx.folder() + "/zhevor2012.fdb");

    std::vector<int> years;
    p_CheckArchives(&fx.db(), "QXR", "", years);
    EXPECT_EQ(years[12], 2012);
    EXPECT_TRUE(p_ArchiveRowExists(&fx.db(), 2012, "QXR"));
    EXPECT_TRUE(p_ArchiveDbExists(&fx.db(), 2012));
}

TEST_F(ParamsTest, TryConnectDbOpensAndClosesAgain)
{
    createArchive(fixture.folder() + "/zhevor2012.fdb");
    Database probe;
    EXPECT_TRUE(p_TryConnectDb(&probe, "", fixture.folder() + "/zhevor2012.fdb", "SYSDBA", "", ""));
    EXPECT_FALSE(probe.Connected());
    EXPECT_FALSE(p_TryConnectDb(&probe, "", fixture.folder() + "/zhevor1999.fdb", "SYSDBA", "", ""));
}

TEST_F(ParamsTest, UnreachableServerDeletesNothing)
{
    p_WriteParamD(&db, "EVERYBODY", "QXR", "ARCHIVACE", "2012", QDateTime::currentDateTime());
    p_WriteParamD(&db, "EVERYBODY", "QXR", "ARCHIVACE", "2003", QDateTime::currentDateTime());
    // Port 1 on loopback: nobody listens, the first probe fails at once.
    const QString connected = db.DatabaseName;
    db.DatabaseName = "127.0.0.1/1:" + fixture.path();
    std::vector<int> years;
    std::vector<TArchiveScanFailure> unreached;
    p_CheckArchives(&db, "QXR", "heslo", years, &unreached);
    db.DatabaseName = connected;
    for (size_t i = 0; i < years.size(); ++i)
        EXPECT_EQ(years[i], -int(2000 + i));
    EXPECT_EQ(rows(db, "SEKCE = 'ARCHIVACE'").size(), 2u);
    // The listed archives exist as far as anyone knows: not reached, they
    // are reported.
    ASSERT_EQ(unreached.size(), 2u);
    EXPECT_EQ(unreached[0].Year, 2003);
    EXPECT_EQ(unreached[1].Year, 2012);
    EXPECT_TRUE(unreached[1].DbName.startsWith("127.0.0.1/1:"));
}

TEST(ParamsServer, ArchiveScanOnARemoteServer)
{
    auto& srv = qdtest::FbServer::shared();
    const QString dir = srv.dataDir() + "/params-archives";
    QDir().mkpath(dir);
    for (const char* name : {"zhevor2011.fdb", "zhevor2012.fdb", "Zhevor.fdb"})
        QFile::remove(dir + "/" + name);

    Database archive;
    archive.DatabaseName = srv.dbName(dir + "/zhevor2011.fdb");
    archive.DBParams = srv.params();
    archive.CreateDatabase({});
    archive.Close();

    Database db;
    db.DatabaseName = srv.dbName(dir + "/Zhevor.fdb");
    db.DBParams = srv.params();
    db.CreateDatabase({});
    qdtest::runSqlScript(db, qdtest::readScriptFile(schemaPath()));
    p_WriteParamD(&db, "EVERYBODY", "QXR", "ARCHIVACE", "2012", QDateTime::currentDateTime());
    p_WriteParamS(&db, "QXR$PARAMS", "QXR", "DATABASE", "VERSION", "1.7.9");

    // Another file's version through server, port and path; a wrong password
    // or a wrong port answers "???".
    const QString port = QString::number(srv.port());
    EXPECT_EQ(p_GetDbVersionOf(dir + "/Zhevor.fdb", "127.0.0.1", port, srv.user(), srv.password()), "1.7.9");
    EXPECT_EQ(p_GetDbVersionOf(dir + "/Zhevor.fdb", "127.0.0.1", port, srv.user(), "spatne"), "???");
    EXPECT_EQ(p_GetDbVersionOf(dir + "/Zhevor.fdb", "127.0.0.1", "1", srv.user(), srv.password()), "???");

    // The connection's password is used; the default only fills an empty one.
    std::vector<int> years;
    std::vector<TArchiveScanFailure> unreached;
    p_CheckArchives(&db, "QXR", "spatne", years, &unreached);
    // A server tells a missing file as a failed open: no archive there; the
    // listed one that is gone is reported as gone.
    ASSERT_EQ(unreached.size(), 1u);
    EXPECT_EQ(unreached[0].Year, 2012);
    EXPECT_TRUE(unreached[0].Gone);
    EXPECT_EQ(years[11], 2011);
    EXPECT_EQ(years[12], -2012);
    EXPECT_TRUE(p_ArchiveRowExists(&db, 2011, "QXR"));
    EXPECT_TRUE(p_ArchiveRowExists(&db, 2012, "QXR"));

    // A connection without a password line (the launcher's case) probes with
    // the default password; the row of 2011 stays with its first date.
    const QStringList withPassword = db.DBParams;
    db.DBParams = QStringList{"user_name=SYSDBA", "lc_ctype=WIN1250"};
    const QDateTime first = rows(db, "SEKCE = 'ARCHIVACE' AND NAZEV = '2011'").at(0).valueD;
    std::vector<int> again;
    p_CheckArchives(&db, "", qdtest::FbServer::password(), again);
    db.DBParams = withPassword;
    EXPECT_EQ(again[11], 2011);
    EXPECT_EQ(rows(db, "SEKCE = 'ARCHIVACE' AND NAZEV = '2011'").at(0).valueD, first);

    // A wrong password fails to open (each refused login costs the server's
    // delay, so one probe stands for the scan).
    Database probe;
    EXPECT_FALSE(p_TryConnectDb(&probe, srv.host(), dir + "/zhevor2011.fdb", "SYSDBA", "spatne", ""));
    EXPECT_TRUE(p_TryConnectDb(&probe, srv.host(), dir + "/zhevor2011.fdb", "SYSDBA", qdtest::FbServer::password(), ""));
    db.DefaultTransaction().Rollback();
    db.DropDatabase();
    Database drop;
    drop.DatabaseName = srv.dbName(dir + "/zhevor2011.fdb");
    drop.DBParams = srv.params();
    drop.DropDatabase();
}
