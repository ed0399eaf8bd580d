// The title-click sort on the embedded engine, one statement shape per row of
// a table: after the clicks the grid must show exactly the rows of the same
// statement sorted by hand, with the arrow over the clicked column. Also: a
// grid whose columns come from the dataset (the reopen of a sort rebuilds
// them), a sort the server refuses, the Delete key in the hot find and how
// much of a result a sort and the first hot-find key fetch.
#include "controls/ADBGrid.h"
#include "platform/firebird/fbdataset.h"
#include "platform/msgbox/msgbox.h"
#include "tests/support/fbtestdb.h"
#include "tests/support/testenv.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

using qd::platform::ScopedAnswerer;

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Empty when the lists are equal, else where they part.
std::string difference(const QStringList& shown, const QStringList& expected)
{
    for (qsizetype i = 0; i < std::max(shown.size(), expected.size()); ++i) {
        const QString a = i < shown.size() ? shown.at(i) : QStringLiteral("<none>");
        const QString b = i < expected.size() ? expected.at(i) : QStringLiteral("<none>");
        if (a != b)
            return QStringLiteral("row %1 of %2/%3: shown %4, expected %5")
                .arg(i + 1)
                .arg(shown.size())
                .arg(expected.size())
                .arg(a, b)
                .toStdString();
    }
    return {};
}

// 300 goods. Every column the cases sort by without a tie-breaker holds
// distinct values; NAZEV begins with Czech words whose order under PXW_CSY
// (C, Č, D, H, Ch, I) differs from the binary one, "Nazev" runs against ID,
// A has repeats and NULLs.
const char* kSchema = R"(
CREATE TABLE ZBOZI (ID INTEGER NOT NULL PRIMARY KEY, ID_SUB INTEGER, NAZEV VARCHAR(40), "Nazev" VARCHAR(40),
  POPIS VARCHAR(40), CENA NUMERIC(9,3), POPIS_DESC VARCHAR(20), A VARCHAR(10), B VARCHAR(10));
SET TERM ^ ;
EXECUTE BLOCK AS
DECLARE I INTEGER = 1;
BEGIN
  WHILE (I <= 300) DO BEGIN
    INSERT INTO ZBOZI VALUES (:I, MOD(:I * 13, 307),
      DECODE(MOD(:I, 6), 0, 'Cibule', 1, 'Čočka', 2, 'Chleba', 3, 'Hrách', 4, 'Dýně', 'Ibišek') || ' '
        || LPAD(:I, 3, '0'),
      'x' || LPAD(1000 - :I, 4, '0'), 'popis ' || :I, MOD(:I * 37, 101) + :I / 1000.000,
      'd' || LPAD(MOD(:I * 11, 301), 3, '0'), IIF(MOD(:I, 3) = 0, NULL, 'a' || LPAD(MOD(:I, 50), 2, '0')),
      'b' || LPAD(:I, 3, '0'));
    I = I + 1;
  END
END^
SET TERM ; ^
)";

struct SortGrid : ::testing::Test {
    qdtest::EmbeddedDb fx;
    QWidget window;
    std::unique_ptr<qd::fb::DataSet> ds;
    TADBGrid* grid = nullptr;

    void SetUp() override
    {
        fx.run(QString::fromUtf8(kSchema));
        window.resize(900, 300);
        new QVBoxLayout(&window);
    }
    void TearDown() override { close(); }

    void close()
    {
        if (grid) {
            grid->p_Release();
            delete grid;
            grid = nullptr;
        }
        ds.reset();
    }
    // A grid without columns of its own: they are built from the dataset.
    void open(const QStringList& lines)
    {
        close();
        ds = std::make_unique<qd::fb::DataSet>(&fx.db());
        ds->SelectSQL = lines;
        ds->Open();
        grid = new TADBGrid(&window);
        grid->setObjectName("grdSort");
        window.layout()->addWidget(grid);
        grid->setDataSet(ds.get());
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // A child added to a window already shown is shown on its own.
        grid->show();
        QApplication::processEvents();
        ASSERT_TRUE(grid->isVisible());
        ASSERT_GT(grid->horizontalHeader()->sectionSize(0), 0);
    }
    int column(const QString& field)
    {
        int i = -1;
        EXPECT_TRUE(grid->FindColumnWithFieldName(field, i)) << field.toStdString();
        return i;
    }
    void clickTitle(int col)
    {
        QHeaderView* h = grid->horizontalHeader();
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
            QPoint(h->sectionViewportPosition(col) + h->sectionSize(col) / 2, h->height() / 2));
    }
    // The texts of every row the grid shows, scrolled to the end.
    QStringList shownRows()
    {
        TADBGridModel* m = grid->Model();
        while (m->canFetchMore({}))
            m->fetchMore({});
        QStringList rows;
        for (int r = 0; r < m->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < m->columnCount(); ++c)
                cells << m->data(m->index(r, c), Qt::DisplayRole).toString();
            rows << cells.join(" | ");
        }
        return rows;
    }
    // The rows of a statement written by hand, in the grid's columns.
    QStringList rowsOf(const QString& sql)
    {
        qd::fb::DataSet hand(&fx.db());
        hand.SelectSQL << sql;
        hand.Open();
        hand.FetchAll();
        QStringList rows;
        for (int r = 0; r < hand.FetchedCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < grid->ColumnCount(); ++c) {
                qd::fb::DsField& f = hand.FieldByName(grid->Columns(c).FieldName);
                cells << p_GridDisplayText(&f, hand.ValueAt(r, f.Index()));
            }
            rows << cells.join(" | ");
        }
        return rows;
    }
    void type(const QString& text)
    {
        for (QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(grid, &press);
        }
    }
};

} // namespace

TEST_F(SortGrid, EveryStatementShapeShowsTheRowsOfTheSameStatementSortedByHand)
{
    struct Case {
        const char* what;
        QStringList lines;
        const char* field; // the column clicked
        int clicks;
        const char* hand; // the same statement sorted by hand
        bool ascending;
        int rows;
    } cases[] = {
        { "one line with a literal that must keep its case",
            { "SELECT Z.ID, Z.POPIS FROM ZBOZI Z WHERE Z.POPIS STARTING WITH 'popis 1' ORDER BY Z.ID" },
            "POPIS", 1,
            "SELECT Z.ID, Z.POPIS FROM ZBOZI Z WHERE Z.POPIS STARTING WITH 'popis 1' ORDER BY Z.POPIS, Z.ID",
            true, 111 },
        { "several lines, a literal holding ORDER BY and a quoted mixed-case column",
            { "SELECT Z.ID, Z.\"Nazev\", Z.NAZEV", "FROM ZBOZI Z", "WHERE Z.NAZEV <> 'x order by y'",
                "ORDER BY Z.ID" },
            "Nazev", 1,
            "SELECT Z.ID, Z.\"Nazev\", Z.NAZEV FROM ZBOZI Z WHERE Z.NAZEV <> 'x order by y' ORDER BY "
            "Z.\"Nazev\", "
            "Z.ID",
            true, 300 },
        { "a quoted mixed-case column toggled",
            { "select z.id, z.\"Nazev\", z.nazev from zbozi z where z.id < 50 order by z.nazev" }, "Nazev", 2,
            "select z.id, z.\"Nazev\", z.nazev from zbozi z where z.id < 50 order by z.\"Nazev\" desc, "
            "z.nazev",
            false, 49 },
        { "a derived table keeps its own first 20 by price",
            { "SELECT X.ID, X.NAZEV, X.CENA", "FROM (SELECT FIRST 20 Z.ID, Z.NAZEV, Z.CENA FROM ZBOZI Z",
                "  ORDER BY Z.CENA) X" },
            "NAZEV", 1,
            "SELECT X.ID, X.NAZEV, X.CENA FROM (SELECT FIRST 20 Z.ID, Z.NAZEV, Z.CENA FROM ZBOZI Z ORDER BY "
            "Z.CENA) X ORDER BY X.NAZEV",
            true, 20 },
        { "a subquery with its own ORDER BY in the select list",
            { "SELECT Z.ID, Z.NAZEV,",
                "  (SELECT FIRST 1 Y.ID FROM ZBOZI Y WHERE Y.ID > Z.ID ORDER BY Y.ID) AS DALSI",
                "FROM ZBOZI Z WHERE Z.ID <= 40 ORDER BY Z.ID" },
            "NAZEV", 2,
            "SELECT Z.ID, Z.NAZEV, (SELECT FIRST 1 Y.ID FROM ZBOZI Y WHERE Y.ID > Z.ID ORDER BY Y.ID) AS "
            "DALSI "
            "FROM ZBOZI Z WHERE Z.ID <= 40 ORDER BY Z.NAZEV DESC, Z.ID",
            false, 40 },
        { "a block comment holding ORDER BY",
            { "SELECT Z.ID, Z.NAZEV FROM ZBOZI Z", "/* ORDER BY Z.ID */", "WHERE Z.ID < 100" }, "NAZEV", 1,
            "SELECT Z.ID, Z.NAZEV FROM ZBOZI Z WHERE Z.ID < 100 ORDER BY Z.NAZEV", true, 99 },
        { "a line comment holding ORDER BY",
            { "SELECT Z.ID, Z.NAZEV FROM ZBOZI Z -- ORDER BY Z.ID", "WHERE Z.ID < 100" }, "NAZEV", 1,
            "SELECT Z.ID, Z.NAZEV FROM ZBOZI Z WHERE Z.ID < 100 ORDER BY Z.NAZEV", true, 99 },
        { "ORDER BY over two lines", { "SELECT Z.ID, Z.NAZEV, Z.CENA FROM ZBOZI Z", "ORDER BY", "  Z.CENA" },
            "NAZEV", 1, "SELECT Z.ID, Z.NAZEV, Z.CENA FROM ZBOZI Z ORDER BY Z.NAZEV, Z.CENA", true, 300 },
        { "UNION with an expression in the select list",
            { "SELECT Z.ID, COALESCE(Z.A, Z.B) AS AB, Z.NAZEV FROM ZBOZI Z WHERE Z.ID < 50", "UNION",
                "SELECT Z.ID, COALESCE(Z.B, Z.A), Z.NAZEV FROM ZBOZI Z WHERE Z.ID > 250" },
            "NAZEV", 1,
            "SELECT Z.ID, COALESCE(Z.A, Z.B) AS AB, Z.NAZEV FROM ZBOZI Z WHERE Z.ID < 50 UNION SELECT Z.ID, "
            "COALESCE(Z.B, Z.A), Z.NAZEV FROM ZBOZI Z WHERE Z.ID > 250 ORDER BY 3",
            true, 99 },
        { "lower-case union all, sorted by the expression",
            { "select z.id, coalesce(z.a, z.b) as ab from zbozi z where z.id < 50", "union all",
                "select z.id, coalesce(z.b, z.a) from zbozi z where z.id > 250", "order by 1" },
            "AB", 2,
            "select z.id, coalesce(z.a, z.b) as ab from zbozi z where z.id < 50 union all select z.id, "
            "coalesce(z.b, z.a) from zbozi z where z.id > 250 order by 2 desc, 1",
            false, 99 },
        { "COLLATE is kept when the term toggles",
            { "SELECT Z.ID, Z.NAZEV FROM ZBOZI Z", "ORDER BY Z.NAZEV COLLATE PXW_CSY" }, "NAZEV", 1,
            "SELECT Z.ID, Z.NAZEV FROM ZBOZI Z ORDER BY Z.NAZEV COLLATE PXW_CSY DESC", false, 300 },
        { "COLLATE of a later term is kept",
            { "SELECT Z.ID, Z.NAZEV, Z.CENA FROM ZBOZI Z", "ORDER BY Z.NAZEV COLLATE PXW_CSY DESC" }, "CENA",
            1, "SELECT Z.ID, Z.NAZEV, Z.CENA FROM ZBOZI Z ORDER BY Z.CENA, Z.NAZEV COLLATE PXW_CSY DESC",
            true, 300 },
        { "NULLS FIRST is kept", { "SELECT Z.ID, Z.A FROM ZBOZI Z", "ORDER BY Z.A NULLS FIRST, Z.ID" }, "A",
            1, "SELECT Z.ID, Z.A FROM ZBOZI Z ORDER BY Z.A DESC NULLS FIRST, Z.ID", false, 300 },
        { "ROWS after the sort list",
            { "SELECT Z.ID, Z.NAZEV, Z.CENA FROM ZBOZI Z", "ORDER BY Z.CENA", "ROWS 20" }, "NAZEV", 1,
            "SELECT Z.ID, Z.NAZEV, Z.CENA FROM ZBOZI Z ORDER BY Z.NAZEV, Z.CENA ROWS 20", true, 20 },
        { "ROWS without ORDER BY", { "SELECT Z.ID, Z.NAZEV FROM ZBOZI Z ROWS 20" }, "NAZEV", 1,
            "SELECT Z.ID, Z.NAZEV FROM ZBOZI Z ORDER BY Z.NAZEV ROWS 20", true, 20 },
        { "OFFSET and FETCH",
            { "SELECT Z.ID, Z.NAZEV FROM ZBOZI Z ORDER BY Z.ID OFFSET 10 ROWS FETCH NEXT 15 ROWS ONLY" },
            "NAZEV", 1,
            "SELECT Z.ID, Z.NAZEV FROM ZBOZI Z ORDER BY Z.NAZEV, Z.ID OFFSET 10 ROWS FETCH NEXT 15 ROWS ONLY",
            true, 15 },
        { "FOR UPDATE", { "SELECT Z.ID, Z.NAZEV FROM ZBOZI Z WHERE Z.ID < 30", "FOR UPDATE" }, "NAZEV", 1,
            "SELECT Z.ID, Z.NAZEV FROM ZBOZI Z WHERE Z.ID < 30 ORDER BY Z.NAZEV FOR UPDATE", true, 29 },
        { "PLAN before the new clause", { "SELECT Z.ID, Z.CENA FROM ZBOZI Z", "PLAN (Z NATURAL)" }, "CENA", 1,
            "SELECT Z.ID, Z.CENA FROM ZBOZI Z PLAN (Z NATURAL) ORDER BY Z.CENA", true, 300 },
        { "FIRST and SKIP after SELECT",
            { "SELECT FIRST 10 SKIP 5 Z.ID, Z.NAZEV FROM ZBOZI Z ORDER BY Z.ID" }, "NAZEV", 1,
            "SELECT FIRST 10 SKIP 5 Z.ID, Z.NAZEV FROM ZBOZI Z ORDER BY Z.NAZEV, Z.ID", true, 10 },
        { "a position is the column it names", { "SELECT Z.ID, Z.NAZEV, Z.CENA FROM ZBOZI Z ORDER BY 3" },
            "CENA", 1, "SELECT Z.ID, Z.NAZEV, Z.CENA FROM ZBOZI Z ORDER BY 3 DESC", false, 300 },
        { "another column before a position", { "SELECT Z.ID, Z.NAZEV, Z.CENA FROM ZBOZI Z ORDER BY 3 DESC" },
            "NAZEV", 1, "SELECT Z.ID, Z.NAZEV, Z.CENA FROM ZBOZI Z ORDER BY Z.NAZEV, 3 DESC", true, 300 },
        { "the server's origin ZBOZI.NAZEV on a query aliased Z", { "SELECT Z.ID, Z.NAZEV FROM ZBOZI Z" },
            "NAZEV", 2, "SELECT Z.ID, Z.NAZEV FROM ZBOZI Z ORDER BY Z.NAZEV DESC", false, 300 },
        { "a lower-case alias written with AS",
            { "select zb.id, zb.cena from zbozi as zb where zb.id > 200" }, "CENA", 1,
            "select zb.id, zb.cena from zbozi as zb where zb.id > 200 ORDER BY ZB.CENA", true, 100 },
        { "a self join: the origin names the table twice",
            { "SELECT A.ID, B.NAZEV AS NAZEV_B FROM ZBOZI A JOIN ZBOZI B ON B.ID = 301 - A.ID" }, "NAZEV_B",
            1,
            "SELECT A.ID, B.NAZEV AS NAZEV_B FROM ZBOZI A JOIN ZBOZI B ON B.ID = 301 - A.ID ORDER BY B.NAZEV",
            true, 300 },
        { "ID is not ID_SUB", { "SELECT Z.ID, Z.ID_SUB FROM ZBOZI Z ORDER BY Z.ID_SUB" }, "ID", 1,
            "SELECT Z.ID, Z.ID_SUB FROM ZBOZI Z ORDER BY Z.ID, Z.ID_SUB", true, 300 },
        { "a name holding DESC sorts descending", { "SELECT Z.ID, Z.POPIS_DESC FROM ZBOZI Z ORDER BY Z.ID" },
            "POPIS_DESC", 2, "SELECT Z.ID, Z.POPIS_DESC FROM ZBOZI Z ORDER BY Z.POPIS_DESC DESC, Z.ID", false,
            300 },
        { "an expression term with a comma inside",
            { "SELECT Z.ID, COALESCE(Z.A, Z.B) AS AB FROM ZBOZI Z ORDER BY COALESCE(Z.A, Z.B), Z.ID" }, "AB",
            1, "SELECT Z.ID, COALESCE(Z.A, Z.B) AS AB FROM ZBOZI Z ORDER BY COALESCE(Z.A, Z.B) DESC, Z.ID",
            false, 300 },
        { "a common table expression with its own ORDER BY",
            { "WITH X AS (SELECT Z.ID, Z.NAZEV FROM ZBOZI Z ORDER BY Z.CENA ROWS 30)",
                "SELECT X.ID, X.NAZEV FROM X" },
            "ID", 2,
            "WITH X AS (SELECT Z.ID, Z.NAZEV FROM ZBOZI Z ORDER BY Z.CENA ROWS 30) SELECT X.ID, X.NAZEV FROM "
            "X "
            "ORDER BY X.ID DESC",
            false, 30 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open(c.lines);
        const QStringList before = rowsOf(c.lines.join("\n"));
        const int col = column(c.field);
        ASSERT_GE(col, 0);
        ScopedAnswerer answers;
        for (int i = 0; i < c.clicks; ++i)
            clickTitle(col);
        EXPECT_TRUE(answers.records().empty()) << answers.records().front().text.toStdString();
        ASSERT_TRUE(ds->Active());
        const QStringList expected = rowsOf(c.hand);
        EXPECT_EQ(expected.size(), c.rows) << "the hand-sorted statement itself";
        const QStringList shown = shownRows();
        EXPECT_EQ(difference(shown, expected), "") << ds->SelectSQL.join("\n").toStdString();
        EXPECT_NE(difference(expected, before), "")
            << "the case must tell a sorted grid from an unsorted one";
        EXPECT_TRUE(grid->FDrawArrow);
        EXPECT_EQ(grid->FSortIndex, col);
        EXPECT_EQ(grid->FSortAZ, c.ascending);
    }
}

// Columns built from the dataset are built again when the sort reopens it:
// nothing of the old columns may be used afterwards (run under ASan), with
// the origins the server reports and with origins a form declares.
TEST_F(SortGrid, AGridWithColumnsFromTheDatasetSortsAndReportsTheNewColumn)
{
    for (bool declared : { false, true }) {
        SCOPED_TRACE(declared ? "declared origins" : "the server's origins");
        open({ "SELECT Z.ID, Z.NAZEV, Z.CENA FROM ZBOZI Z ORDER BY Z.ID" });
        if (declared) {
            ds->Close();
            for (const char* f : { "ID", "NAZEV", "CENA" })
                ds->DeclareField(f).Origin = QString("Z.") + f;
            ds->Open();
        }
        QStringList clicked;
        grid->OnTitleClick = [&](TColumn* c) {
            ASSERT_NE(c, nullptr);
            clicked << c->FieldName + "/" + c->Title.Caption;
        };
        clickTitle(1);
        EXPECT_EQ(clicked, QStringList({ "NAZEV/NAZEV" }));
        EXPECT_EQ(grid->FSortIndex, 1);
        EXPECT_TRUE(grid->FDrawArrow);
        EXPECT_EQ(grid->FindField(), "NAZEV");
        EXPECT_EQ(grid->Columns(1).Title.FontColor, QColor(Qt::blue));
        EXPECT_EQ(difference(shownRows(),
                      rowsOf("SELECT Z.ID, Z.NAZEV, Z.CENA FROM ZBOZI Z ORDER BY Z.NAZEV, Z.ID")),
            "");

        grid->SortInicialize(2, true);
        EXPECT_EQ(grid->FSortIndex, 2);
        EXPECT_FALSE(grid->FSortAZ);
        EXPECT_EQ(
            difference(shownRows(),
                rowsOf("SELECT Z.ID, Z.NAZEV, Z.CENA FROM ZBOZI Z ORDER BY Z.CENA DESC, Z.NAZEV, Z.ID")),
            "");
        EXPECT_TRUE(grid->SortColumns(&grid->Columns(0), 1));
        EXPECT_EQ(grid->FSortIndex, 0);
        EXPECT_EQ(grid->Columns(0).Title.FontColor, QColor(Qt::blue));
        grid->OnTitleClick = nullptr;
    }
}

// A statement the server refuses after the rewrite is never shown as
// sorted: the user hears why, and the old statement is back.
TEST_F(SortGrid, ASortTheServerRefusesIsReportedWithItsReason)
{
    open({ "SELECT Z.ID, Z.NAZEV FROM ZBOZI Z ORDER BY Z.ID" });
    clickTitle(0);
    ASSERT_TRUE(grid->FDrawArrow);
    ASSERT_FALSE(grid->FSortAZ);
    ds->Close();
    ds->DeclareField("NAZEV").Origin = "Z.NEEXISTUJE";
    ds->Open();
    const QStringList before = ds->SelectSQL;
    const QStringList rows = shownRows();
    ScopedAnswerer answers;
    clickTitle(1);
    ASSERT_EQ(answers.records().size(), 1u);
    const QString text = answers.records()[0].text;
    EXPECT_TRUE(text.startsWith(QString::fromUtf8("Chyba v třídění!\r\n\r\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains("NEEXISTUJE")) << "the server's reason: " << text.toStdString();
    EXPECT_EQ(answers.records()[0].caption, "Chyba");
    EXPECT_EQ(ds->SelectSQL, before);
    EXPECT_TRUE(ds->Active());
    EXPECT_EQ(difference(shownRows(), rows), "");
    // The rows are still sorted by the first column, descending: the arrow
    // stays there, never over the column that could not be sorted.
    EXPECT_TRUE(grid->FDrawArrow);
    EXPECT_EQ(grid->FSortIndex, 0);
    EXPECT_FALSE(grid->FSortAZ);

    // Refused before anything changes: an origin that names no column.
    ds->Close();
    ds->DeclareField("NAZEV").Origin = "Z.NAZEV; DELETE FROM ZBOZI";
    ds->Open();
    answers.clear();
    clickTitle(1);
    ASSERT_EQ(answers.records().size(), 1u);
    EXPECT_TRUE(answers.records()[0].text.startsWith(QString::fromUtf8("Chyba v třídění!\r\n\r\n")));
    EXPECT_EQ(ds->SelectSQL, before);
    EXPECT_EQ(grid->FSortIndex, 0);
    EXPECT_TRUE(grid->FDrawArrow);
}

// The host edits the lines of the open dataset and leaves the sort list
// unfinished; a title click then must neither send a statement made up from
// it nor lose the statement: the user hears that it cannot be sorted, the
// lines stay exactly as the host wrote them and the rows stay as they are.
TEST_F(SortGrid, AStatementTheRewriteCannotReadIsLeftAsItIs)
{
    open({ "SELECT Z.ID, Z.NAZEV FROM ZBOZI Z ORDER BY Z.ID" });
    clickTitle(0);
    ASSERT_TRUE(grid->FDrawArrow);
    ASSERT_FALSE(grid->FSortAZ);
    const QStringList rows = shownRows();
    for (const QStringList& lines :
        { QStringList { "SELECT Z.ID, Z.NAZEV FROM ZBOZI Z", "ORDER BY Z.ID DESC," },
            QStringList { "SELECT Z.ID, Z.NAZEV FROM ZBOZI Z ORDER BY" },
            QStringList { "SELECT Z.ID, Z.NAZEV FROM ZBOZI Z WHERE (Z.ID > 0 ORDER BY Z.ID" } }) {
        SCOPED_TRACE(lines.join("\n").toStdString());
        ds->SelectSQL = lines;
        ScopedAnswerer answers;
        clickTitle(1);
        ASSERT_EQ(answers.records().size(), 1u);
        const QString text = answers.records()[0].text;
        EXPECT_TRUE(text.startsWith(QString::fromUtf8("Chyba v třídění!\r\n\r\nDotaz nelze setřídit: ")))
            << text.toStdString();
        EXPECT_EQ(answers.records()[0].caption, "Chyba");
        EXPECT_EQ(ds->SelectSQL, lines);
        EXPECT_TRUE(ds->Active());
        EXPECT_EQ(difference(shownRows(), rows), "");
        EXPECT_TRUE(grid->FDrawArrow);
        EXPECT_EQ(grid->FSortIndex, 0);
        EXPECT_FALSE(grid->FSortAZ);
    }
}

// X11 sends "\x7f" with the Delete key; the hot find takes only typed text.
TEST_F(SortGrid, DeleteInTheHotFindTypesNothing)
{
    open({ "SELECT Z.ID, Z.NAZEV FROM ZBOZI Z ORDER BY Z.NAZEV" });
    grid->setFindField("NAZEV");
    grid->ColorTitle(&grid->Columns(1));
    type(QString::fromUtf8("Hr"));
    ASSERT_EQ(grid->HotText(), "Hr");
    const int row = ds->RecNo();
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier, QStringLiteral("\x7f"));
    QApplication::sendEvent(grid, &del);
    EXPECT_EQ(grid->HotText(), "Hr");
    EXPECT_EQ(ds->RecNo(), row);
    type(QString::fromUtf8("á"));
    EXPECT_EQ(grid->HotText(), QString::fromUtf8("Hrá"));
    EXPECT_TRUE(ds->FieldByName("NAZEV").AsString().startsWith(QString::fromUtf8("Hrách")));
    QTest::keyClick(grid, Qt::Key_Backspace);
    EXPECT_EQ(grid->HotText(), "Hr") << "one Backspace takes one typed character";
}

// Finding the record again after a sort and the first hot-find key compare
// while fetching: a match in the first rows does not fetch the whole result.
TEST_F(SortGrid, ASortAndTheFirstHotFindKeyStopFetchingAtTheMatch)
{
    fx.run(R"(
SET TERM ^ ;
EXECUTE BLOCK AS
DECLARE I INTEGER = 1000;
BEGIN
  WHILE (I < 6000) DO BEGIN
    INSERT INTO ZBOZI (ID, NAZEV, CENA) VALUES (:I, 'Zbytek ' || :I, 1000 + :I);
    I = I + 1;
  END
END^
SET TERM ; ^
)");
    open({ "SELECT Z.ID, Z.NAZEV, Z.CENA FROM ZBOZI Z ORDER BY Z.ID DESC" });
    // ID 101 is the cheapest: the first row after a sort by price.
    ASSERT_TRUE(ds->Locate("ID", { 101 }));
    const int all = ds->FetchedCount();
    ASSERT_EQ(all, 5300);
    clickTitle(2);
    ASSERT_EQ(ds->FieldByName("ID").AsInteger(), 101) << "the record is found again";
    EXPECT_EQ(ds->RecNo(), 1);
    EXPECT_LT(ds->FetchedCount(), all / 2);

    grid->setFindField("NAZEV");
    grid->ColorTitle(&grid->Columns(1));
    ds->Close();
    ds->Open();
    type("C");
    EXPECT_TRUE(ds->FieldByName("NAZEV").AsString().startsWith("C"));
    EXPECT_LT(ds->FetchedCount(), all / 2);
}
