// The client-side dataset over a select, shaped like the logged-users list:
// navigation, origins, locate, bookmarks, refresh, notifications, edits.

#include "platform/firebird/fbdataset.h"
#include "tests/support/fbtestdb.h"

#include <gtest/gtest.h>

using namespace qd::fb;

namespace {

// PRIHLASEN has four rows across two programs; UZIVATEL has two rows. The login with accented
// letters has no UZIVATEL row and NULL WIN_UZIV and DATCAS, which gives the left-join and NULL
// cases below.
const char* kSchema = R"(
CREATE TABLE UZIVATEL (LOGIN VARCHAR(40) NOT NULL PRIMARY KEY, JMENO VARCHAR(40), PRIJMENI VARCHAR(40));
CREATE TABLE PRIHLASEN (LOGIN VARCHAR(40) NOT NULL, KOD_PROG VARCHAR(6) NOT NULL, PC_NAZEV VARCHAR(80) NOT NULL,
  WIN_UZIV VARCHAR(80), DATCAS TIMESTAMP, CONSTRAINT PK_PRIHLASEN PRIMARY KEY (LOGIN, KOD_PROG, PC_NAZEV));
INSERT INTO UZIVATEL VALUES ('NOVAK', 'Jan', 'Novák');
INSERT INTO UZIVATEL VALUES ('SVOBODA', 'Petr', 'Svoboda');
INSERT INTO PRIHLASEN VALUES ('NOVAK', 'ZHV', 'PC1', 'novak', '2024-01-02 08:00:00');
INSERT INTO PRIHLASEN VALUES ('NOVAK', 'ODP', 'PC1', 'novak', '2024-01-02 08:05:00');
INSERT INTO PRIHLASEN VALUES ('SVOBODA', 'ZHV', 'PC2', 'svoboda', '2024-01-02 09:00:00');
INSERT INTO PRIHLASEN VALUES ('ŽÁK', 'ZHV', 'PC3', NULL, NULL);
)";

// Each test gets a fresh embedded database and a dataset bound to its connection. SetUp runs the
// schema and fills the four statements before any test opens the dataset.
struct Ds : ::testing::Test {
    qdtest::EmbeddedDb fx;
    DataSet ds{&fx.db()};
    void SetUp() override
    {
        fx.run(QString::fromUtf8(kSchema));
        // ORDER BY LOGIN, KOD_PROG fixes the row numbers the tests rely on: both NOVAK rows (ODP,
        // then ZHV) are rows 1 and 2, SVOBODA is row 3, and the accented login is row 4.
        ds.SelectSQL << "SELECT PRI.*, UZI.JMENO, UZI.PRIJMENI"
                     << "FROM PRIHLASEN PRI"
                     << "LEFT JOIN UZIVATEL UZI ON "
                     << "  UZI.LOGIN = PRI.LOGIN"
                     << "ORDER BY PRI.LOGIN, PRI.KOD_PROG";
        // The :OLD_ parameters name the key columns as the row had them when read, so a delete or
        // update addresses that row.
        ds.DeleteSQL << "DELETE FROM" << "    PRIHLASEN" << "WHERE"
                     << "    LOGIN = :OLD_LOGIN AND KOD_PROG = :OLD_KOD_PROG AND PC_NAZEV = :OLD_PC_NAZEV";
        ds.InsertSQL << "INSERT INTO PRIHLASEN (LOGIN, KOD_PROG, PC_NAZEV, WIN_UZIV)"
                     << "VALUES (:LOGIN, :KOD_PROG, :PC_NAZEV, :WIN_UZIV)";
        ds.UpdateSQL << "UPDATE PRIHLASEN SET WIN_UZIV = :WIN_UZIV"
                     << "WHERE LOGIN = :OLD_LOGIN AND KOD_PROG = :OLD_KOD_PROG AND PC_NAZEV = :OLD_PC_NAZEV";
    }
    // Walks from First until Eof, so the dataset is left on the last row with Eof true.
    QStringList logins()
    {
        QStringList l;
        for (ds.First(); !ds.Eof(); ds.Next())
            l << ds.FieldByName("LOGIN").AsString() + "/" + ds.FieldByName("KOD_PROG").AsString();
        return l;
    }
};

} // namespace

TEST_F(Ds, FieldsCarryServerAndDeclaredPresentation)
{
    // Declarations made before Open set the label, origin and width that the opened fields carry.
    ds.DeclareField("LOGIN").DisplayLabel = QString::fromUtf8("Přihlašovací jméno");
    ds.DeclareField("LOGIN").Origin = "PRI.LOGIN";
    ds.DeclareField("JMENO").Origin = "UZI.JMENO";
    ds.DeclareField("DATCAS").DisplayWidth = 19;
    ds.Open();
    ASSERT_TRUE(ds.Active());
    // The five PRIHLASEN columns plus JMENO and PRIJMENI.
    EXPECT_EQ(ds.FieldCount(), 7);
    // Field names are looked up ignoring case.
    DsField& login = ds.FieldByName("login");
    EXPECT_EQ(login.Origin, QLatin1String("PRI.LOGIN"));
    EXPECT_EQ(login.DisplayLabel, QString::fromUtf8("Přihlašovací jméno"));
    EXPECT_EQ(login.DataType(), FieldType::String);
    EXPECT_EQ(login.Size(), 40);
    EXPECT_EQ(login.Kind(), FieldKind::Data);
    // Not declared: the server's relation and column.
    EXPECT_EQ(ds.FieldByName("PC_NAZEV").Origin, QLatin1String("PRIHLASEN.PC_NAZEV"));
    EXPECT_EQ(ds.FieldByName("PC_NAZEV").DisplayLabel, QLatin1String("PC_NAZEV"));
    EXPECT_EQ(ds.FieldByName("JMENO").Origin, QLatin1String("UZI.JMENO"));
    EXPECT_EQ(ds.FieldByName("DATCAS").DisplayWidth, 19);
    EXPECT_EQ(ds.FieldByName("DATCAS").DataType(), FieldType::DateTime);
    // FindField returns nullptr for an unknown name, whereas FieldByName throws FbUsageError.
    EXPECT_EQ(ds.FindField("NENI"), nullptr);
    EXPECT_THROW(ds.FieldByName("NENI"), FbUsageError);
}

TEST_F(Ds, NavigationEofBofAndRecordCount)
{
    ds.Open();
    EXPECT_TRUE(ds.Bof());
    EXPECT_FALSE(ds.Eof());
    EXPECT_EQ(ds.RecNo(), 1);
    EXPECT_EQ(logins(), (QStringList{"NOVAK/ODP", "NOVAK/ZHV", "SVOBODA/ZHV", QString::fromUtf8("ŽÁK/ZHV")}));
    EXPECT_TRUE(ds.Eof());
    // Next past the last row sets Eof but leaves RecNo at 4.
    EXPECT_EQ(ds.RecNo(), 4); // stays on the last row
    ds.Prior();
    EXPECT_EQ(ds.FieldByName("LOGIN").AsString(), QLatin1String("SVOBODA"));
    // MoveBy returns the distance actually moved: from row 3, a move of -10 stops at row 1, so it
    // returns -2.
    EXPECT_EQ(ds.MoveBy(-10), -2);
    EXPECT_TRUE(ds.Bof());
    ds.Last();
    EXPECT_TRUE(ds.Eof());
    EXPECT_EQ(ds.RecordCount(), 4);
    ds.SetRecNo(2);
    EXPECT_EQ(ds.FieldByName("KOD_PROG").AsString(), QLatin1String("ZHV"));
    EXPECT_EQ(ds.FieldByName("PRIJMENI").AsString(), QString::fromUtf8("Novák"));
    ds.SetRecNo(4);
    EXPECT_TRUE(ds.FieldByName("JMENO").IsNull()); // no UZIVATEL row
    EXPECT_TRUE(ds.FieldByName("DATCAS").IsNull());
    ds.SetRecNo(1);
    // Row 1 is NOVAK/ODP, whose DATCAS is 08:05, because ODP sorts before ZHV.
    EXPECT_EQ(ds.FieldByName("DATCAS").AsDateTime(), QDateTime(QDate(2024, 1, 2), QTime(8, 5)));
    EXPECT_EQ(ds.RecordCountFromServer(), 4);

    ds.Close();
    ds.SelectSQL = QStringList{"SELECT * FROM PRIHLASEN WHERE 1 = 0"};
    ds.Open();
    EXPECT_TRUE(ds.IsEmpty());
    EXPECT_TRUE(ds.Eof());
    EXPECT_TRUE(ds.Bof());
    // An empty result is both Bof and Eof, with RecNo 0 and every field reading as NULL.
    EXPECT_EQ(ds.RecNo(), 0);
    EXPECT_TRUE(ds.FieldByName("LOGIN").IsNull());
}

TEST_F(Ds, LocateCaseInsensitivePrefixAndExactOnSeveralFields)
{
    ds.Open();
    // The options {true, true} give a case-insensitive prefix match, so "svo" finds row 3.
    EXPECT_TRUE(ds.Locate("LOGIN", {"svo"}, {true, true}));
    EXPECT_EQ(ds.RecNo(), 3);
    EXPECT_TRUE(ds.Locate("LOGIN", {QString::fromUtf8("žá")}, {true, true})); // Czech letters fold too
    EXPECT_EQ(ds.RecNo(), 4);
    // With no options the match is exact, so "svo" fails and the position stays on row 4.
    EXPECT_FALSE(ds.Locate("LOGIN", {"svo"}, {}));
    EXPECT_EQ(ds.RecNo(), 4); // a failed locate does not move
    // The field names are joined by ';' and take one value each. A count mismatch, as at the end
    // of this test, throws FbUsageError.
    EXPECT_TRUE(ds.Locate("LOGIN;KOD_PROG;PC_NAZEV", {"NOVAK", "ZHV", "PC1"}));
    EXPECT_EQ(ds.RecNo(), 2);
    EXPECT_FALSE(ds.Locate("LOGIN;KOD_PROG;PC_NAZEV", {"NOVAK", "ZHV", "PC9"}));
    // Row 4 is the only row whose WIN_UZIV is NULL.
    EXPECT_TRUE(ds.Locate("WIN_UZIV", {QVariant()})); // NULL matches NULL
    EXPECT_EQ(ds.RecNo(), 4);
    EXPECT_THROW(ds.Locate("LOGIN;KOD_PROG", {"NOVAK"}), FbUsageError);
}

TEST_F(Ds, BookmarksAndRefreshKeepingThePosition)
{
    ds.Open();
    ds.SetRecNo(3);
    // A bookmark stays valid only until the rows are read again.
    const auto bm = ds.GetBookmark();
    ds.First();
    EXPECT_TRUE(ds.BookmarkValid(bm));
    ds.GotoBookmark(bm);
    EXPECT_EQ(ds.FieldByName("LOGIN").AsString(), QLatin1String("SVOBODA"));

    // Another connection adds a row; the refresh shows it and stays on row 3.
    qd::fb::Database other;
    other.DatabaseName = fx.path();
    other.DBParams = fx.params();
    other.Open();
    qdtest::runSqlScript(other, "INSERT INTO PRIHLASEN VALUES ('ADAM', 'ZHV', 'PC0', NULL, NULL);");
    other.Close();
    // The dataset's connection commits with CommitRetaining, so the refresh can read the row the
    // other connection added.
    fx.db().DefaultTransaction().CommitRetaining();
    ds.FullRefresh();
    EXPECT_EQ(ds.RecordCount(), 5);
    // FullRefresh rereads every row but keeps RecNo at 3, which is now SVOBODA's neighbour because
    // ADAM sorts first.
    EXPECT_EQ(ds.RecNo(), 3);
    // After the reread the old bookmark is invalid, and GotoBookmark throws.
    EXPECT_FALSE(ds.BookmarkValid(bm)); // the rows were read again
    EXPECT_THROW(ds.GotoBookmark(bm), FbUsageError);
}

TEST_F(Ds, NotificationsAreSuspendedWhileControlsAreDisabled)
{
    std::vector<DataSetChange> seen;
    const int id = ds.AddChangeListener([&](DataSetChange c) { seen.push_back(c); });
    ds.Open();
    ds.Next();
    // While controls are enabled, Open and each move each send one notification.
    EXPECT_EQ(seen, (std::vector<DataSetChange>{DataSetChange::Opened, DataSetChange::Scrolled}));
    seen.clear();
    // DisableControls nests: two calls need two EnableControls before notifications resume.
    ds.DisableControls();
    ds.DisableControls();
    ds.Next();
    ds.Last();
    ds.EnableControls();
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(ds.ControlsDisabled());
    ds.EnableControls();
    // Suppressed moves are not replayed one by one; a single DataChanged is sent once the last
    // EnableControls balances the calls.
    EXPECT_EQ(seen, (std::vector<DataSetChange>{DataSetChange::DataChanged})); // one summary
    ds.RemoveChangeListener(id);
    ds.First();
    // A removed listener receives nothing more.
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(Ds, CalculatedAndLookupFieldsComeFromTheHandler)
{
    // Calculated and lookup fields are declared with a kind, type and size, and their values come
    // from OnCalcFields.
    ds.DeclareField("CELE_JMENO", FieldKind::Calculated, FieldType::String, 81);
    ds.DeclareField("PROGRAM", FieldKind::Lookup, FieldType::String, 20).Origin = "PRO.NAZEV";
    // The handler runs for the current row and may set fields, which elsewhere throws.
    ds.OnCalcFields = [](DataSet& d) {
        d.FieldByName("CELE_JMENO").SetAsString(d.FieldByName("JMENO").AsString() + " " +
                                                d.FieldByName("PRIJMENI").AsString());
        d.FieldByName("PROGRAM").SetAsString(d.FieldByName("KOD_PROG").AsString() == "ZHV" ? "Zhevor" : "jiný");
    };
    ds.Open();
    // The seven select fields plus the two declared ones.
    EXPECT_EQ(ds.FieldCount(), 9);
    EXPECT_EQ(ds.FieldByName("CELE_JMENO").Kind(), FieldKind::Calculated);
    EXPECT_EQ(ds.FieldByName("PROGRAM").Kind(), FieldKind::Lookup);
    EXPECT_EQ(ds.FieldByName("PROGRAM").Origin, QLatin1String("PRO.NAZEV"));
    EXPECT_TRUE(ds.FieldByName("CELE_JMENO").Origin.isEmpty());
    EXPECT_EQ(ds.FieldByName("CELE_JMENO").AsString(), QString::fromUtf8("Jan Novák"));
    // Row 1's KOD_PROG is ODP, so PROGRAM takes the other branch; row 2's is ZHV.
    EXPECT_EQ(ds.FieldByName("PROGRAM").AsString(), QString::fromUtf8("jiný"));
    ds.Next();
    EXPECT_EQ(ds.FieldByName("PROGRAM").AsString(), QLatin1String("Zhevor"));
    // outside the handler and the edit states fields are read-only
    EXPECT_THROW(ds.FieldByName("CELE_JMENO").SetAsString("x"), FbUsageError);
}

TEST_F(Ds, DeleteAppendAndEditGoThroughTheirStatements)
{
    // With EmptyStrToNull, an empty string assigned to a field is stored as NULL, as WIN_UZIV
    // shows after Post.
    ds.EmptyStrToNull = true;
    ds.Open();
    ASSERT_TRUE(ds.Locate("LOGIN;KOD_PROG", {"NOVAK", "ZHV"}));
    // Delete runs DeleteSQL for row 2, and the following row becomes current.
    ds.Delete();
    // the next row becomes current
    EXPECT_EQ(ds.FieldByName("LOGIN").AsString(), QLatin1String("SVOBODA"));
    EXPECT_EQ(ds.RecordCount(), 3);

    ds.Append();
    ds.FieldByName("LOGIN").SetAsString("NOVY");
    ds.FieldByName("KOD_PROG").SetAsString("ZHV");
    ds.FieldByName("PC_NAZEV").SetAsString("PC9");
    ds.FieldByName("WIN_UZIV").SetAsString("");
    // Post runs InsertSQL after Append or UpdateSQL after Edit, then returns to Browse.
    ds.Post();
    EXPECT_EQ(ds.State(), DataSetState::Browse);
    EXPECT_TRUE(ds.FieldByName("WIN_UZIV").IsNull());

    ds.Edit();
    ds.FieldByName("WIN_UZIV").SetAsString(QString::fromUtf8("novák"));
    ds.Post();
    // Committing and then reopening makes the rows come back from the server rather than the
    // cache.
    fx.db().DefaultTransaction().CommitRetaining();
    ds.Close();
    ds.Open();
    // The new NOVY/ZHV row sorts between NOVAK/ODP and SVOBODA/ZHV.
    EXPECT_EQ(logins(), (QStringList{"NOVAK/ODP", "NOVY/ZHV", "SVOBODA/ZHV", QString::fromUtf8("ŽÁK/ZHV")}));
    ASSERT_TRUE(ds.Locate("LOGIN", {"NOVY"}));
    EXPECT_EQ(ds.FieldByName("WIN_UZIV").AsString(), QString::fromUtf8("novák"));

    // A failing statement leaves the cache as it was.
    ds.Append();
    ds.FieldByName("LOGIN").SetAsString("NOVY");
    ds.FieldByName("KOD_PROG").SetAsString("ZHV");
    ds.FieldByName("PC_NAZEV").SetAsString("PC9");
    try {
        // The same three key values as the row just inserted make the insert fail, so Post throws
        // FbError carrying the checked gds code.
        ds.Post();
        FAIL() << "duplicate accepted";
    } catch (const FbError& e) {
        EXPECT_EQ(e.gdsCode(), 335544665);
    }
    // After Cancel the count is still 4, so the failed insert left nothing in the cache.
    ds.Cancel();
    EXPECT_EQ(ds.RecordCount(), 4);

    // This dataset has only SelectSQL, so Delete throws an FbError saying it is read-only.
    DataSet ro(&fx.db());
    ro.SelectSQL << "SELECT * FROM UZIVATEL";
    ro.Open();
    try {
        ro.Delete();
        FAIL() << "read-only dataset deleted a row";
    } catch (const FbError& e) {
        EXPECT_TRUE(e.message().toLower().contains("cannot modify a read-only dataset"));
    }
}
