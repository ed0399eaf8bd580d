// The grid offscreen over a real dataset: sorting on the server by a title
// click (also its error paths), F3 and hot find, diagnostic texts, record
// marking, the stored layout and the three dialogs. Leaves screenshots.
#include "controls/ADBGrid.h"
#include "controls/ADBGridAddons.h"
#include "controls/dQxrImgList.h"
#include "controls/dQxrImgListPainters.h"
#include "controls/fColumnManager.h"
#include "controls/fDebugWnd.h"
#include "controls/fRecordInfo.h"
#include "platform/firebird/fbdataset.h"
#include "platform/msgbox/msgbox.h"
#include "tests/support/fbtestdb.h"
#include "tests/support/testenv.h"
#include "tests/support/widgetshots.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>

using qd::platform::Button;
using qd::platform::ScopedAnswerer;
using qd::platform::ScopedDialogHandler;

namespace {

// The test data. ZBOZI holds four items with IDs 3, 7, 12 and 25. Only ID 3 has change
// information, and IDs 7 and 25 share a DATUM. VYBER marks ID 12 for ADMIN. Its other rows (an
// ADMIN row for a non-existent ID 99 with another DRUH, and one for another user) check that
// marking counts and clears only what it should. QXR$PARAMS receives stored grid layouts.
const char* kSchema = R"(
CREATE TABLE ZBOZI (ID INTEGER NOT NULL PRIMARY KEY, NAZEV VARCHAR(40), CENA NUMERIC(9,2), DATUM TIMESTAMP,
  ZMENIL VARCHAR(20), DAT_ZMEN VARCHAR(20), INFO_ZMEN VARCHAR(20), PROG_INFO VARCHAR(20), PROG_ZMEN VARCHAR(20));
INSERT INTO ZBOZI VALUES (3, 'Podložka', 1.25, '2014-05-03 00:00:00', 'NOVAK', '1.2.2024', 'změněn', 'ZHV', 'ODP');
INSERT INTO ZBOZI VALUES (7, 'Šroub', 1.5, '2013-03-05 08:04:00', NULL, NULL, NULL, NULL, NULL);
INSERT INTO ZBOZI VALUES (12, 'Matice', 2.25, '2013-03-15 10:00:00', NULL, NULL, NULL, NULL, NULL);
INSERT INTO ZBOZI VALUES (25, 'Hřebík', 0.5, '2013-03-05 08:04:00', NULL, NULL, NULL, NULL, NULL);
CREATE TABLE VYBER (UZIV VARCHAR(20), ID INTEGER, DRUH VARCHAR(5));
INSERT INTO VYBER VALUES ('ADMIN', 12, 'X');
INSERT INTO VYBER VALUES ('ADMIN', 99, 'Y');
INSERT INTO VYBER VALUES ('JINY', 3, 'X');
CREATE TABLE QXR$PARAMS (UZIV VARCHAR(31) NOT NULL, KOD_PROG VARCHAR(10) NOT NULL, SEKCE VARCHAR(40) NOT NULL,
  NAZEV VARCHAR(80) NOT NULL, DATATYP CHAR(1), VALUE_M BLOB SUB_TYPE TEXT,
  CONSTRAINT PK_QXR PRIMARY KEY (UZIV, KOD_PROG, SEKCE, NAZEV));
)";

void save(QWidget& widget, const QString& name) { qdtest::saveScreenshot(widget, name); }

// Each test gets a new embedded database loaded with kSchema, an open dataset over ZBOZI, and a
// shown window whose grid displays four of the dataset's columns. The window member is declared
// after fx and ds, so it is destroyed first, and the grid goes before the dataset and the database
// it reads.
struct Grid : ::testing::Test {
    qdtest::EmbeddedDb fx;
    qd::fb::DataSet ds { &fx.db() };
    QWidget window;
    TADBGrid* grid = nullptr;

    void SetUp() override
    {
        fx.run(QString::fromUtf8(kSchema));
        // The computed OZNACEN column is true for rows that ADMIN has in VYBER. The last SelectSQL
        // line is the ORDER BY that title sorting replaces, which is why the tests read
        // SelectSQL.last().
        ds.SelectSQL << "SELECT Z.ID, Z.NAZEV, Z.CENA, Z.DATUM,"
                     << "  Z.ZMENIL, Z.DAT_ZMEN, Z.INFO_ZMEN, Z.PROG_INFO, Z.PROG_ZMEN,"
                     << "  CASE WHEN EXISTS (SELECT 1 FROM VYBER V WHERE V.UZIV = 'ADMIN' AND V.ID = Z.ID)"
                     << "    THEN TRUE ELSE FALSE END AS OZNACEN"
                     << "FROM ZBOZI Z"
                     << "ORDER BY Z.ID";
        // The column manager shows this label, as "Název zboží (NAZEV)".
        ds.DeclareField("NAZEV").DisplayLabel = QString::fromUtf8("Název zboží");
        // The server names the table, not its alias Z, as the origin.
        for (const char* f : { "ID", "NAZEV", "CENA", "DATUM" })
            ds.DeclareField(f).Origin = QString("Z.") + f;
        ds.Open();
        window.setObjectName("frmZbozi");
        window.resize(520, 220);
        auto* layout = new QVBoxLayout(&window);
        grid = new TADBGrid(&window);
        grid->setObjectName("grdZbozi");
        layout->addWidget(grid);
        grid->AddColumn("ID", 40, "Číslo").Alignment = taRightJustify;
        grid->AddColumn("NAZEV", 120, QString::fromUtf8("Název zboží"));
        grid->AddColumn("CENA", 60, "Cena").Alignment = taRightJustify;
        grid->AddColumn("DATUM", 130, "Datum");
        grid->setDataSet(&ds);
        window.show();
        // A window that never gets exposed aborts the test before any clicks or screenshots.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        grid->setFocus();
    }
    void TearDown() override { grid->p_Release(); }

    // The current record's field as display text.
    QString cur(const char* field) { return ds.FieldByName(field).AsString(); }
    void clickTitle(int col)
    {
        QHeaderView* h = grid->horizontalHeader();
        // Clicks the centre of the column's header section, in viewport coordinates.
        const QPoint p(h->sectionViewportPosition(col) + h->sectionSize(col) / 2, h->height() / 2);
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, p);
    }
    // Sets the find column and colours its title the way a title click would, without sorting or
    // reopening the dataset.
    void setFind(int col)
    {
        grid->setFindField(grid->Columns(col).FieldName);
        grid->ColorTitle(&grid->Columns(col));
    }
    // QTest knows only ASCII keys; the grid reads the event's text.
    void type(const QString& text)
    {
        for (QChar c : text) {
            // Key code 0 with only text set, so non-ASCII characters such as "ř" still arrive.
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(grid, &press);
        }
    }
    // The diagnostic shortcuts need Ctrl, Alt and Shift together.
    static constexpr Qt::KeyboardModifiers kDiag = Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier;
};

} // namespace

// The columns share the viewport minus one pixel per column plus one, so four columns sum to width
// - 5. Growing the last column is undone. Shrinking column 0 to 5 px is raised to kMinColumnWidth,
// and column 1 takes the difference: it gains w0 - kMinColumnWidth.
TEST_F(Grid, ColumnsFillTheWidthAndTheCurrentRowFollowsTheDataset)
{
    int sum = 0;
    for (int i = 0; i < grid->ColumnCount(); ++i) {
        EXPECT_GE(grid->Columns(i).Width, kMinColumnWidth);
        sum += grid->Columns(i).Width;
    }
    EXPECT_EQ(sum, grid->viewport()->width() - grid->ColumnCount() - 1);
    ds.SetRecNo(3);
    EXPECT_EQ(grid->currentIndex().row(), 2);
    QTest::keyClick(grid, Qt::Key_Down);
    EXPECT_EQ(ds.RecNo(), 4);
    EXPECT_EQ(cur("ID"), "25");
    // The last column's border cannot be dragged; another one gives to its neighbour.
    const int last = grid->Columns(3).Width;
    grid->Columns(3).Width = last + 40;
    // p_ColumnResized receives the column index, the change in width and the old width, after
    // Width has already been set.
    grid->p_ColumnResized(grid, 3, 40, last);
    EXPECT_EQ(grid->Columns(3).Width, last);
    const int w0 = grid->Columns(0).Width, w1 = grid->Columns(1).Width;
    grid->Columns(0).Width = 5;
    grid->p_ColumnResized(grid, 0, 5 - w0, w0);
    EXPECT_EQ(grid->Columns(0).Width, kMinColumnWidth);
    EXPECT_EQ(grid->Columns(1).Width, w1 + w0 - kMinColumnWidth);
    EXPECT_EQ(grid->horizontalHeader()->sectionSize(1), grid->Columns(1).Width);
}

// The first click sorts ascending on the column's origin, with Z.ID as a tie-breaker, the second
// descending, the third ascending again. After each reopen, the dataset moves back to the record
// that was current: with sorting by name, Šroub ends up on another row, which the grid's current
// index follows.
TEST_F(Grid, TitleClicksSortOnTheServerAndKeepTheRecord)
{
    ds.SetRecNo(2); // Šroub
    clickTitle(1);
    EXPECT_EQ(ds.SelectSQL.last(), "ORDER BY Z.NAZEV, Z.ID");
    EXPECT_TRUE(grid->FSortAZ);
    EXPECT_TRUE(grid->FDrawArrow);
    EXPECT_EQ(grid->FSortIndex, 1);
    EXPECT_EQ(grid->FindField(), "NAZEV");
    EXPECT_EQ(grid->FindOrigin(), "Z.NAZEV");
    EXPECT_EQ(cur("NAZEV"), QString::fromUtf8("Šroub")) << "the record is found again after the reopen";
    EXPECT_EQ(grid->currentIndex().row(), ds.RecNo() - 1);
    save(window, "grid_sorted_by_title.png");
    clickTitle(1);
    // Descending by name puts Šroub first, which is what ds.First() checks.
    EXPECT_EQ(ds.SelectSQL.last(), "ORDER BY Z.NAZEV DESC, Z.ID");
    EXPECT_FALSE(grid->FSortAZ);
    ds.First();
    EXPECT_EQ(cur("NAZEV"), QString::fromUtf8("Šroub"));
    clickTitle(1);
    EXPECT_EQ(ds.SelectSQL.last(), "ORDER BY Z.NAZEV, Z.ID");
    // The title shows the arrow, the caption is never changed.
    EXPECT_EQ(grid->Columns(1).Title.Caption, QString::fromUtf8("Název zboží"));
    EXPECT_EQ(grid->Columns(1).Title.FontColor, QColor(Qt::blue));
}

// A semicolon makes the origin invalid as a column reference. The grid reports "Chyba v třídění!",
// two CRLFs and the refused text, and never closes or rewrites the dataset, so all four records
// stay.
TEST_F(Grid, ASortNameThatIsNoIdentifierIsRefusedAndTheStatementKept)
{
    qd::fb::DsField* nazev = ds.FindField("NAZEV");
    const QStringList before = ds.SelectSQL;
    nazev->Origin = "Z.NAZEV; DELETE FROM ZBOZI";
    ScopedAnswerer answers;
    clickTitle(1);
    ASSERT_EQ(answers.records().size(), 1u);
    EXPECT_TRUE(answers.records()[0].text.startsWith(QString::fromUtf8("Chyba v třídění!\r\n\r\n")));
    EXPECT_TRUE(answers.records()[0].text.contains("DELETE FROM ZBOZI")) << "the origin that was refused";
    EXPECT_EQ(answers.records()[0].caption, "Chyba");
    EXPECT_EQ(ds.SelectSQL, before);
    EXPECT_TRUE(ds.Active()) << "the statement is refused before the dataset closes";
    EXPECT_EQ(ds.RecordCount(), 4);
}

// Here the name passes the check but the server rejects the statement. The original SelectSQL is
// put back and reopened, and the arrow is not drawn because the sort did not happen.
TEST_F(Grid, AStatementTheServerRefusesAfterTheRewriteComesBackAndIsReported)
{
    ds.FindField("NAZEV")->Origin = "Z.NEEXISTUJE";
    const QStringList before = ds.SelectSQL;
    ScopedAnswerer answers;
    clickTitle(1);
    ASSERT_EQ(answers.records().size(), 1u);
    EXPECT_TRUE(answers.records()[0].text.startsWith(QString::fromUtf8("Chyba v třídění!\r\n\r\n")));
    EXPECT_EQ(ds.SelectSQL, before);
    EXPECT_TRUE(ds.Active());
    EXPECT_FALSE(grid->FDrawArrow);
}

// A sort column too narrow for its title shows it shortened, and the "..."
// that says so fits beside the arrow (measured in DejaVu Sans).
TEST_F(Grid, AShortenedSortTitleKeepsItsMarkInDejaVuSans)
{
    // Each width must leave 6 px of margin and 15 px for the arrow. At 60 px, for example, the
    // title may take at most 39 px. A right-justified title is checked to end in exactly one dot.
    QFont font("DejaVu Sans");
    font.setPointSize(10);
    grid->setFont(font);
    auto* header = static_cast<TADBGridHeader*>(grid->horizontalHeader());
    ASSERT_EQ(QFontInfo(header->font()).family(), "DejaVu Sans");
    const QFontMetrics fm(header->font());
    grid->Columns(1).Title.Caption = QString::fromUtf8("Název zboží na skladě");
    clickTitle(1);
    ASSERT_TRUE(grid->FDrawArrow);
    for (int width : { 60, 75, 90, 110 }) {
        grid->setColumnsResize(false);
        header->resizeSection(1, width);
        const QString title = header->p_TitleText(1);
        EXPECT_TRUE(title.endsWith("...")) << width << ": " << title.toStdString();
        // 3 pixels either side, the arrow and 2 pixels beside it.
        EXPECT_LE(fm.horizontalAdvance(title), width - 6 - 15) << width << ": " << title.toStdString();
        EXPECT_GT(title.size(), 3) << width;
    }
    grid->Columns(1).Title.Alignment = taRightJustify;
    const QString right = header->p_TitleText(1);
    EXPECT_TRUE(right.endsWith(".") && !right.endsWith("..")) << right.toStdString();
    EXPECT_LE(fm.horizontalAdvance(right), 110 - 6 - 15);
}

// SortInicialize(1, true) sorts descending directly. A UNION whose column has the alias N has no
// single origin, so the sort is by position ("ORDER BY 2"), and ascending puts Hřebík first.
TEST_F(Grid, SortInicializeDescendingAndUnionPositions)
{
    grid->SortInicialize(1, true);
    EXPECT_EQ(ds.SelectSQL.last(), "ORDER BY Z.NAZEV DESC, Z.ID");
    ds.First();
    EXPECT_EQ(cur("NAZEV"), QString::fromUtf8("Šroub"));
    // The toggle reads the current ORDER BY: the first term toggles twice.
    grid->SortInicialize(1, true);
    EXPECT_EQ(ds.SelectSQL.last(), "ORDER BY Z.NAZEV DESC, Z.ID");

    ds.Close();
    ds.SelectSQL = QStringList { "SELECT Z.ID, Z.NAZEV AS N FROM ZBOZI Z WHERE Z.ID < 10", "UNION",
        "SELECT Z.ID, Z.NAZEV FROM ZBOZI Z WHERE Z.ID >= 10" };
    ds.Open();
    grid->ClearColumns();
    grid->AddColumn("ID", 40);
    grid->AddColumn("N", 120);
    grid->p_ApplyColumns();
    clickTitle(1);
    EXPECT_EQ(ds.SelectSQL.last(), "ORDER BY 2");
    ds.First();
    EXPECT_EQ(cur("N"), QString::fromUtf8("Hřebík"));
}

// F3 without a find column gives one message. Ctrl+F3 with no earlier search opens the dialog.
// "MAT" finds Matice by prefix, ignoring case. From Matice, the full-text "ou" wraps past Hřebík
// and Podložka to Šroub. Repeating from Šroub finds no other match and reports it once. In the ID
// column, "007" is stored as "7" and finds ID 7.
TEST_F(Grid, F3FindsByPrefixFullTextAndRepeats)
{
    ScopedAnswerer answers;
    grid->setFindField("");
    QTest::keyClick(grid, Qt::Key_F3);
    ASSERT_EQ(answers.records().size(), 1u);
    EXPECT_EQ(answers.records()[0].text, QString::fromUtf8("Není nastaven sloupec pro třídění!"));
    answers.clear();

    setFind(1);
    int dialogs = 0;
    QString typed = "MAT";
    bool fullText = false;
    ScopedDialogHandler handler([&](QDialog& d) {
        ++dialogs;
        EXPECT_EQ(d.windowTitle(), QString::fromUtf8("Hledání"));
        d.findChild<QLineEdit*>("edtFind")->setText(typed);
        d.findChild<QCheckBox*>("chkFullText")->setChecked(fullText);
        return int(QDialog::Accepted);
    });
    QTest::keyClick(grid, Qt::Key_F3, Qt::ControlModifier); // no search yet: the dialog comes
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(cur("NAZEV"), "Matice");
    EXPECT_TRUE(answers.records().empty());

    typed = QString::fromUtf8("ou");
    fullText = true;
    QTest::keyClick(grid, Qt::Key_F3);
    EXPECT_EQ(cur("NAZEV"), QString::fromUtf8("Šroub")) << "full text wraps round to the first record";
    QTest::keyClick(grid, Qt::Key_F3, Qt::ControlModifier);
    EXPECT_EQ(dialogs, 2) << "Ctrl+F3 repeats without the dialog";
    EXPECT_EQ(answers.records().size(), 1u) << "only the start record holds it";
    EXPECT_EQ(answers.records()[0].text, QString::fromUtf8("Hledaný text nebyl nalezen."));
    EXPECT_EQ(cur("NAZEV"), QString::fromUtf8("Šroub"));

    setFind(0);
    typed = "007";
    fullText = false;
    QTest::keyClick(grid, Qt::Key_F3);
    EXPECT_EQ(grid->FindString(), "7");
    EXPECT_EQ(cur("ID"), "7");
}

// The dialog is shown so its geometry is real. The checkbox must fit its text and the dialog.
// Rejecting makes GetFindString return false and leave text and full as they were.
TEST_F(Grid, FindDialogLaysOutItsCzechTexts)
{
    ScopedDialogHandler handler([&](QDialog& d) {
        d.show();
        auto* check = d.findChild<QCheckBox*>("chkFullText");
        EXPECT_GE(check->width(), check->sizeHint().width());
        EXPECT_LE(check->x() + check->width(), d.width());
        save(d, "grid_find_dialog.png");
        return int(QDialog::Rejected);
    });
    setFind(1);
    QString text = "x";
    bool full = true;
    EXPECT_FALSE(grid->GetFindString(text, full));
    EXPECT_EQ(text, "x");
}

// Typed characters build a search text that the find column's title shows in place of the caption,
// and the current row moves to the first prefix match: "hř" goes to Hřebík (ID 25). For CENA, a
// full stop becomes the locale comma, a second separator is refused, and "1,5" finds ID 7. For
// DATUM, "5.3" matches the first record shown as 05.03., which is ID 7 because the search starts
// at the top. The letter x is refused.
TEST_F(Grid, HotFindTypesIntoTheTitleOfTheFindColumn)
{
    setFind(1);
    type(QString::fromUtf8("hř"));
    EXPECT_EQ(grid->HotText(), QString::fromUtf8("hř"));
    EXPECT_EQ(cur("ID"), "25");
    auto* header = static_cast<TADBGridHeader*>(grid->horizontalHeader());
    EXPECT_EQ(header->p_TitleText(1), QString::fromUtf8("hř"));
    EXPECT_EQ(grid->Columns(1).Title.Caption, QString::fromUtf8("Název zboží"));
    save(window, "grid_hot_find.png");
    QTest::keyClick(grid, Qt::Key_Backspace);
    QTest::keyClick(grid, Qt::Key_Backspace);
    EXPECT_EQ(header->p_TitleText(1), QString::fromUtf8("Název zboží")) << "the real title again";

    setFind(2);
    type("1.");
    EXPECT_EQ(grid->HotText(), "1,");
    type(",");
    EXPECT_EQ(grid->HotText(), "1,") << "a second separator is refused";
    type("5");
    EXPECT_EQ(grid->HotText(), "1,5");
    EXPECT_EQ(cur("ID"), "7");
    QTest::keyClick(grid, Qt::Key_Down);
    EXPECT_TRUE(grid->HotText().isEmpty()) << "navigation ends the hot find";

    setFind(3);
    ds.First();
    type("5.3");
    EXPECT_EQ(grid->HotText(), "5.3");
    // IDs 7 and 25 share this date, and the search starts from the first record.
    EXPECT_EQ(cur("ID"), "7") << "the first record shown as 05.03.";
    type("x");
    EXPECT_EQ(grid->HotText(), "5.3");
}

TEST_F(Grid, DiagnosticTexts)
{
    QString text;
    EXPECT_TRUE(grid->p_DiagnosticText('Q', text));
    EXPECT_EQ(text, ds.SelectSQL.join("\r\n"));
    EXPECT_FALSE(grid->p_DiagnosticText('I', text)) << "no ID_ or _ID field";
    ds.First();
    EXPECT_TRUE(grid->p_DiagnosticText('F', text));
    EXPECT_TRUE(text.startsWith("\r\nID: 3\r\nNAZEV: Podlo"));
    EXPECT_TRUE(text.contains("\r\nCENA: 1,25"));
    ds.SetRecNo(2);
    grid->p_DiagnosticText('F', text);
    EXPECT_TRUE(text.contains("\r\nZMENIL: <null>"));
    grid->setAllowShortCutF(false);
    EXPECT_FALSE(grid->p_DiagnosticText('F', text));
    EXPECT_TRUE(grid->p_DiagnosticText('O', text));
    EXPECT_TRUE(text.startsWith("\r\nID: \t\t\tZ.ID\r\nNAZEV: \t\t\tZ.NAZEV"));
    EXPECT_TRUE(grid->p_DiagnosticText('R', text));
    EXPECT_TRUE(text.contains("FROM ZBOZI Z"));
    EXPECT_FALSE(grid->p_DiagnosticText('P', text)) << "no parameters";

    QString shown;
    int windows = 0;
    ScopedDialogHandler handler([&](QDialog& d) {
        ++windows;
        auto* w = qobject_cast<TfrmDebugWnd*>(&d);
        EXPECT_NE(w, nullptr);
        if (w) {
            shown = w->mem->toPlainText();
            w->show();
            save(*w, "grid_debug_window.png");
            // Copy as a literal and paste it back.
            QTest::keyClick(w->mem, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
            EXPECT_TRUE(QApplication::clipboard()->text().startsWith("' SELECT Z.ID, Z.NAZEV"));
            QTest::keyClick(w->mem, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
            EXPECT_TRUE(w->mem->toPlainText().startsWith(" SELECT Z.ID, Z.NAZEV"));
            EXPECT_TRUE(w->windowTitle().endsWith(QString::fromUtf8(" vložen z clipboardu")));
        }
        return int(QDialog::Rejected);
    });
    QTest::keyClick(grid, Qt::Key_Q, kDiag);
    EXPECT_EQ(windows, 1);
    // The window's plain text uses bare newlines, so they are widened before comparing with the
    // CRLF join.
    EXPECT_EQ(shown.replace("\n", "\r\n"), ds.SelectSQL.join("\r\n"));
    QTest::keyClick(grid, Qt::Key_I, kDiag);
    EXPECT_EQ(windows, 1) << "nothing to show";
    QTest::keyClick(grid, Qt::Key_Q, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(windows, 1) << "all three modifiers are needed";
}

TEST_F(Grid, RecordMarking)
{
    // Marking writes rows (user, ID, DRUH = X) into VYBER. AddMenuControls creates four actions
    // only when its second argument is true. Action 0 (F11) toggles the current row and moves
    // down, action 2 (Ctrl+F11) marks every row, and action 3 (Shift+F11) asks first and then
    // clears all of the user's rows.
    TSelectionProperties& sel = *grid->SelectionProperties();
    sel.Pouzij = true;
    sel.TabulkaVyberu = "VYBER";
    sel.SloupecOznacujiciVyber = "OZNACEN";
    sel.SloupecPrimarnihoKlice = "ID";
    sel.ZpresnujiciUdaje().Sloupec = "DRUH";
    sel.ZpresnujiciUdaje().Hodnota = "X";
    QMenu menu;
    sel.PolozkaMenu = &menu;
    EXPECT_FALSE(sel.AddMenuControls(false, false));
    ASSERT_TRUE(sel.AddMenuControls(false, true));
    ASSERT_EQ(sel.Actions().size(), 4);
    EXPECT_EQ(sel.Actions()[0]->shortcut(), QKeySequence(Qt::Key_F11));
    EXPECT_EQ(sel.Actions()[2]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_F11));
    EXPECT_EQ(sel.Actions()[3]->shortcut(), QKeySequence(Qt::SHIFT | Qt::Key_F11));
    auto rows = [this](const QString& where) {
        qd::fb::Query q(&fx.db());
        q.SQL << "SELECT COUNT(*) FROM VYBER WHERE " + where;
        q.ExecQuery();
        return q.Fields(0).AsInteger();
    };

    gvSelectionUser.clear();
    sel.Actions()[0]->trigger();
    // Before and after: ADMIN still has only IDs 12 and 99.
    EXPECT_EQ(rows("UZIV = 'ADMIN'"), 2) << "no user: no marking at all";

    gvSelectionUser = "ADMIN";
    ds.First(); // ID 3, not marked
    sel.Actions()[0]->trigger();
    // Marking ID 3 inserts one row with the refining value X and moves to ID 7. After the reopen,
    // OZNACEN and p_RowIsSelected show row 0 as marked.
    EXPECT_EQ(rows("UZIV = 'ADMIN' AND ID = 3 AND DRUH = 'X'"), 1);
    EXPECT_EQ(cur("ID"), "7") << "moves to the next record";
    ds.First();
    EXPECT_TRUE(ds.FieldByName("OZNACEN").AsBoolean());
    EXPECT_TRUE(grid->p_RowIsSelected(0));
    sel.Actions()[0]->trigger();
    EXPECT_EQ(rows("UZIV = 'ADMIN' AND ID = 3"), 0) << "toggled off";

    ds.SetRecNo(2);
    sel.Actions()[2]->trigger();
    // Only IDs 3, 7 and 25 are inserted. Together with the existing 12 and 99, ADMIN then has the
    // 5 rows that the refused unmarking leaves.
    EXPECT_EQ(rows("UZIV = 'ADMIN' AND ID IN (3, 7, 12, 25)"), 4)
        << "12 was marked already and is not doubled";
    EXPECT_EQ(cur("ID"), "7") << "the cursor stays";
    grid->viewport()->repaint();
    save(window, "grid_marked_records.png");

    {
        ScopedAnswerer no({ Button::No });
        sel.Actions()[3]->trigger();
        ASSERT_EQ(no.records().size(), 1u);
        EXPECT_EQ(no.records()[0].text, QString::fromUtf8("Opravdu si přejete odznačit veškeré záznamy?"));
        // Answering No leaves every row in place; No is the preselected button.
        EXPECT_EQ(no.records()[0].defaultButton, Button::No);
    }
    EXPECT_EQ(rows("UZIV = 'ADMIN'"), 5);
    {
        ScopedAnswerer yes({ Button::Yes });
        sel.Actions()[3]->trigger();
    }
    EXPECT_EQ(rows("UZIV = 'ADMIN'"), 0) << "also the row with another refining value";
    EXPECT_EQ(rows("UZIV = 'JINY'"), 1);

    // A table name that is not a plain identifier is rejected before any SQL is built, so the
    // count stays 0.
    sel.TabulkaVyberu = "VYBER (UZIV, ID) VALUES ('ADMIN', 1); --";
    ds.First();
    sel.Actions()[0]->trigger();
    EXPECT_EQ(rows("UZIV = 'ADMIN'"), 0) << "a table name that is no identifier runs nothing";
    // Clears the global user so later tests do not inherit it.
    gvSelectionUser.clear();
}

// The identifier is "<form name>_<grid name>". Two saves leave one row of type M. Loading after
// the columns were cut to one NAZEV brings back all four with their visibility, caption and
// alignment. Saving with FDefaultColumn set deletes the stored row. Without a user and program
// code, a save writes nothing.
TEST_F(Grid, StoredLayoutUsesTheGridIdentifier)
{
    EXPECT_EQ(grid->p_GridIdentifier(), "frmZbozi_grdZbozi");
    gvGridUser = "ADMIN";
    gvGridProgramCode = "ZHV";
    grid->Columns(0).Visible = false;
    grid->LoadOrSaveColumnParams(true);
    grid->LoadOrSaveColumnParams(true); // the second save updates the same row
    auto stored = [this] {
        qd::fb::Query q(&fx.db());
        q.SQL << "SELECT COUNT(*), MAX(NAZEV) FROM QXR$PARAMS WHERE SEKCE = 'GRIDCOLUMN' AND DATATYP = 'M'";
        q.ExecQuery();
        return std::make_pair(q.Fields(0).AsInteger(), q.Fields(1).AsString());
    };
    EXPECT_EQ(stored(), std::make_pair(1, QString("frmZbozi_grdZbozi")));

    grid->ClearColumns();
    grid->AddColumn("NAZEV", 50);
    grid->p_ApplyColumns();
    grid->LoadOrSaveColumnParams(false);
    ASSERT_EQ(grid->ColumnCount(), 4);
    EXPECT_FALSE(grid->Columns(0).Visible);
    EXPECT_EQ(grid->Columns(1).Title.Caption, QString::fromUtf8("Název zboží"));
    EXPECT_EQ(grid->Columns(0).Alignment, taRightJustify);

    grid->FDefaultColumn = true;
    grid->LoadOrSaveColumnParams(true);
    EXPECT_EQ(stored().first, 0);
    gvGridUser.clear();
    gvGridProgramCode.clear();
    grid->FDefaultColumn = false;
    grid->LoadOrSaveColumnParams(true);
    EXPECT_EQ(stored().first, 0) << "no user: nothing stored";
}

// listAll has one entry per dataset field, and listVis has the three visible columns labelled
// "Caption (FIELD)". Removing ID, appending ZMENIL and moving it up one place gives NAZEV, ZMENIL,
// DATUM. ZMENIL takes its field's DisplayWidth, and hidden CENA stays last. F12 accepts.
// Confirming the default layout in a second dialog sets fvDefault and rejects without touching the
// columns.
TEST_F(Grid, ColumnManagerRebuildsTheVisibleColumns)
{
    grid->Columns(2).Visible = false;
    grid->p_ApplyColumns();
    TfrmColumnManager dlg(grid, grid);
    dlg.show();
    ASSERT_EQ(dlg.listAll->count(), ds.FieldCount());
    EXPECT_EQ(dlg.listAll->item(1)->text(), QString::fromUtf8("Název zboží (NAZEV)"));
    EXPECT_EQ(dlg.listAll->item(0)->text(), "ID");
    ASSERT_EQ(dlg.listVis->count(), 3);
    EXPECT_EQ(dlg.listVis->item(0)->text(), QString::fromUtf8("Číslo (ID)"));
    save(dlg, "grid_column_manager.png");
    dlg.listVis->setCurrentRow(0);
    dlg.btnRemClick(); // ID gone
    dlg.listAll->setCurrentRow(4); // ZMENIL, no column yet
    dlg.btnAddClick();
    dlg.listVis->setCurrentRow(2);
    dlg.btnUpClick();
    QTest::keyClick(&dlg, Qt::Key_F12);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    ASSERT_EQ(grid->ColumnCount(), 4);
    EXPECT_EQ(grid->Columns(0).FieldName, "NAZEV");
    EXPECT_EQ(grid->Columns(1).FieldName, "ZMENIL");
    EXPECT_EQ(grid->Columns(1).Width, ds.FieldByName("ZMENIL").DisplayWidth);
    EXPECT_EQ(grid->Columns(2).FieldName, "DATUM");
    EXPECT_EQ(grid->Columns(3).FieldName, "CENA");
    EXPECT_FALSE(grid->Columns(3).Visible) << "hidden columns stay at the end";

    TfrmColumnManager dlg2(grid, grid);
    dlg2.show();
    ScopedAnswerer yes({ Button::Yes });
    dlg2.btnDefaultClick();
    EXPECT_TRUE(dlg2.fvDefault);
    EXPECT_EQ(dlg2.result(), QDialog::Rejected);
    EXPECT_EQ(grid->ColumnCount(), 4);
}

// For the first record, the info dialog shows ZMENIL, DAT_ZMEN, PROG_ZMEN in place of PROG_INFO,
// and INFO_ZMEN. OpenInstance is the dialog while it runs and null after, and a second Show
// meanwhile is ignored. CreateMenu called twice still adds one action and one menu item, inserted
// after "Tisk". Triggering that item opens the dialog again.
TEST_F(Grid, RecordInformation)
{
    QStringList labels;
    int shown = 0;
    ScopedDialogHandler handler([&](QDialog& d) {
        ++shown;
        auto* info = qobject_cast<TfrmRecordInfo*>(&d);
        EXPECT_EQ(TfrmRecordInfo::OpenInstance(), info);
        labels = QStringList { info->lblZMENIL->text(), info->lblDAT_ZMEN->text(), info->lblPROG_ZMEN->text(),
            info->lblINFO_ZMEN->text() };
        info->show();
        save(*info, "grid_record_info.png");
        TfrmRecordInfo::Show("x", "y", "z", "w"); // a second request is ignored
        return int(QDialog::Accepted);
    });
    ds.First();
    grid->ShowRecordInfo();
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(labels, QStringList({ "NOVAK", "1.2.2024", "ODP", QString::fromUtf8("změněn") }))
        << "PROG_ZMEN wins";
    EXPECT_EQ(TfrmRecordInfo::OpenInstance(), nullptr);

    QMenu menu;
    QAction* item = menu.addAction("Tisk");
    QAction* other = menu.addAction("Konec");
    QList<QAction*> actions;
    grid->CreateMenu(nullptr, item, &actions, 7);
    grid->CreateMenu(nullptr, item, &actions, 7);
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions[0]->objectName(), "aInfoOZaznamu");
    EXPECT_EQ(actions[0]->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F11));
    ASSERT_EQ(menu.actions().size(), 3);
    EXPECT_EQ(menu.actions()[1]->objectName(), "miInfoOZaznamu");
    EXPECT_EQ(menu.actions()[2], other);
    menu.actions()[1]->trigger();
    EXPECT_EQ(shown, 2);
}

// The check painter draws only when the column matches. The icon is centred: x = rect.left +
// round(width/2) - 8, so a 120 px column at 100 gives 152. The 16x16 region must equal the icon
// drawn on the Base colour.
TEST_F(Grid, CellPaintersDrawTheirIconsOnlyInTheirColumn)
{
    QImage canvas(300, 20, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::black);
    QPainter painter(&canvas);
    const QRect rect(100, 0, grid->Columns(1).Width, 18);
    const TDrawCell cell { grid, &painter, rect, &grid->Columns(1), false };
    ds.First();
    EXPECT_FALSE(p_Dcc16_Check(cell, QString("ID"), true)) << "another column";
    EXPECT_FALSE(p_Dcc16_Check(cell, &grid->Columns(0), ds.FindField("NAZEV")));
    ASSERT_TRUE(p_Dcc16_Check(cell, QString("NAZEV"), true));
    painter.end();
    QImage expected(16, 16, QImage::Format_ARGB32_Premultiplied);
    expected.fill(grid->palette().color(QPalette::Base));
    {
        QPainter e(&expected);
        dmQxrImgList->imgList16->Draw(e, 0, 0, TdmQxrImgList::idxCheckOn);
    }
    const int x = rect.left() + static_cast<int>(std::lround(grid->Columns(1).Width / 2.0)) - 8;
    EXPECT_EQ(canvas.copy(x, 0, 16, 16), expected);

    QPainter again(&canvas);
    const TDrawCell cell2 { grid, &again, rect, &grid->Columns(1), false };
    EXPECT_FALSE(p_Text_Insert(cell2, &grid->Columns(1), ds.FindField("ZMENIL"), "nic")) << "NOVAK is there";
    // Row 1 is ID 7, whose ZMENIL is null.
    grid->FDrawRow = 1; // the painter reads the row being drawn, not the current one
    EXPECT_TRUE(p_Text_VsechnySubjekty(cell2, &grid->Columns(1), ds.FindField("ZMENIL")));
    EXPECT_EQ(p_Dcc16_FazeSklPohybuGetIndex(grid, ds.FindField("ZMENIL")), -1);
    grid->FDrawRow = -1;
    EXPECT_EQ(p_Dcc16_TypSklPohybuGetIndex(grid, ds.FindField("ID"), nullptr, nullptr), 90) << "sign 3";
    ds.Close();
    // With the dataset closed there is no current record, so the painter draws nothing and returns
    // false.
    EXPECT_FALSE(p_Dcc16_OkIcon(cell2, &grid->Columns(1), true)) << "no current record";
}

// A text field is checked only as "X"; "N" (a text QVariant takes for true)
// is not, for the check painter and for the repeat icon alike.
TEST_F(Grid, CheckAndRepeatPaintersTakeATextForTrueOnlyAsX)
{
    // A one-row dataset of constants. NE and ANO are one-character texts, PRAVDA a boolean, and
    // ZNAK a null integer.
    qd::fb::DataSet flags(&fx.db());
    flags.SelectSQL << "SELECT CAST('N' AS CHAR(1)) AS NE, CAST('X' AS CHAR(1)) AS ANO, 'S' AS TYP_POL,"
                    << "  CAST(NULL AS INTEGER) AS ZNAK, TRUE AS PRAVDA FROM RDB$DATABASE";
    flags.Open();
    grid->setDataSet(&flags);
    TColumn column;
    column.FieldName = "NAZEV";
    column.Width = 60;
    const QRect rect(0, 0, 60, 18);
    // Paints one 60x18 cell for the NAZEV column on black and returns the image.
    auto painted = [&](const std::function<void(const TDrawCell&)>& paint) {
        QImage canvas(60, 18, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::black);
        QPainter p(&canvas);
        paint(TDrawCell { grid, &p, rect, &column, false });
        p.end();
        return canvas;
    };
    // Builds the expected image: the cell filled with Base and each icon drawn at the cell centre
    // (30) plus its offset.
    auto icons = [&](std::initializer_list<std::pair<int, int>> drawn) {
        QImage canvas(60, 18, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::black);
        QPainter p(&canvas);
        p.fillRect(rect, grid->palette().color(QPalette::Base));
        for (const auto& [index, offset] : drawn)
            dmQxrImgList->imgList16->Draw(p, 30 + offset, 0, index);
        return canvas;
    };
    auto check = [&](const char* field) {
        return painted(
            [&](const TDrawCell& c) { p_Dcc16_Check(c, QString("NAZEV"), flags.FindField(field)); });
    };
    EXPECT_EQ(check("NE"), icons({ { TdmQxrImgList::idxCheckOff, -8 } }));
    EXPECT_EQ(check("ANO"), icons({ { TdmQxrImgList::idxCheckOn, -8 } }));
    EXPECT_EQ(check("PRAVDA"), icons({ { TdmQxrImgList::idxCheckOn, -8 } }));
    auto repeat = [&](const char* field) {
        return painted([&](const TDrawCell& c) {
            p_Dcc16_TypPolozkyASklPohybuAOpakovani(
                c, &column, flags.FindField("ZNAK"), flags.FindField("TYP_POL"), flags.FindField(field));
        });
    };
    // The repeat painter draws its first icon 18 px left of centre for both fields and adds a
    // second icon 2 px right of centre only for "X".
    EXPECT_EQ(repeat("NE"), icons({ { 108, -18 } }));
    EXPECT_EQ(repeat("ANO"), icons({ { 108, -18 }, { 5, 2 } }));
    // Rebinds the fixture's dataset before the local flags dataset is destroyed.
    grid->setDataSet(&ds);
}

TEST_F(Grid, AlternateRowsFollowTheRecordsAndTheFocus)
{
    const QColor stripe(200, 230, 255);
    ds.First();
    // Waits so the view has fetched its rows, then samples column 1 three pixels inside its right
    // edge, past the text.
    auto rowColour = [&](int row) {
        QTest::qWait(20); // the view fetches the rows it shows from the event loop
        const QImage img = grid->viewport()->grab().toImage();
        const QRect r = grid->visualRect(grid->Model()->index(row, 1));
        return QColor(img.pixel(r.right() - 3, r.center().y()));
    };
    EXPECT_NE(rowColour(1), stripe) << "no alternate colour by default";
    grid->setAlternateRowColor(stripe);
    EXPECT_EQ(rowColour(1), stripe);
    EXPECT_NE(rowColour(2), stripe);
    // Rows 1 and 3 (zero-based) take the stripe, and row 2 keeps the normal colour.
    EXPECT_EQ(rowColour(3), stripe);
    grid->setColorFocus(true);
    grid->clearFocus();
    // clearFocus may not take the focus away offscreen, so the ColorFocus check runs only when it
    // did.
    if (!grid->hasFocus()) {
        EXPECT_NE(rowColour(1), stripe) << "with ColorFocus only while the grid has the focus";
    }
}
