// The logged-users dialog over PRIHLASEN and UZIVATEL: title-click sorting
// of grdLogged, refresh, F5/Ctrl+R and Esc on the embedded engine; deleting
// stale session rows (also with missing key parts, also one another program
// removed first) while a second attachment is open on the private server;
// and the exclusive-use check that opens the dialog above version 1.4.0.
#include "controls/ADBGrid.h"
#include "controls/dQxrImgList.h"
#include "database/fLogged.h"
#include "platform/firebird/fbdataset.h"
#include "platform/firebird/fbquery.h"
#include "platform/msgbox/msgbox.h"
#include "tests/support/fbserver.h"
#include "tests/support/fbtestdb.h"
#include "tests/support/testenv.h"
#include "upgrade/PreChecks.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QTest>

#include <gtest/gtest.h>

using qd::platform::Button;
using qd::platform::ScopedAnswerer;
using qd::platform::ScopedDialogHandler;

namespace {

// Keys may be missing in databases of older programs; the delete must
// still find such a row.
const char* kSchema = R"(
CREATE TABLE UZIVATEL (LOGIN VARCHAR(40) NOT NULL PRIMARY KEY, JMENO VARCHAR(40), PRIJMENI VARCHAR(40));
CREATE TABLE PRIHLASEN (LOGIN VARCHAR(40), KOD_PROG VARCHAR(6), PC_NAZEV VARCHAR(80), WIN_UZIV VARCHAR(80),
  DATCAS TIMESTAMP, LOGSTAV SMALLINT);
INSERT INTO UZIVATEL VALUES ('NOVAK', 'Jan', 'Novák');
INSERT INTO UZIVATEL VALUES ('SVOBODA', 'Petr', 'Svoboda');
INSERT INTO PRIHLASEN VALUES ('NOVAK', 'ZHV', 'PC1', 'novak', '2024-01-02 10:00:00', 0);
INSERT INTO PRIHLASEN VALUES ('NOVAK', 'ODP', 'PC1', 'novak', '2024-01-02 08:05:00', 0);
INSERT INTO PRIHLASEN VALUES ('STARY', NULL, '', NULL, '2023-12-24 18:00:00', 0);
INSERT INTO PRIHLASEN VALUES ('SVOBODA', 'ZHV', 'PC2', 'svoboda', '2024-01-02 09:00:00', 0);
)";

// Writes a screenshot of the widget into the artifact folder and creates the folder first. A
// failed save is only a non-fatal expectation that prints the path, so the test goes on.
void save(QWidget& widget, const QString& name)
{
    QDir().mkpath(qdtest::artifactDir());
    const QString path = qdtest::artifactDir() + "/" + name;
    EXPECT_TRUE(widget.grab().save(path)) << path.toStdString();
}

// Clicks the middle of column col's title section, at half the header's height.
// sectionViewportPosition gives the section's place as currently scrolled, so the click lands on
// the visible title.
void clickTitle(TADBGrid* grid, int col)
{
    QHeaderView* h = grid->horizontalHeader();
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
        QPoint(h->sectionViewportPosition(col) + h->sectionSize(col) / 2, h->height() / 2));
}

// Identifies a session row as LOGIN/KOD_PROG/PC_NAZEV, so the current row can be compared before
// and after a refresh or a delete without relying on the record number.
QString key(qd::fb::DataSet& ds)
{
    return ds.FieldByName("LOGIN").AsString() + "/" + ds.FieldByName("KOD_PROG").AsString() + "/"
        + ds.FieldByName("PC_NAZEV").AsString();
}

// Counts PRIHLASEN rows in a transaction started and committed here. It therefore reads through a
// transaction that begins after anything another attachment committed before the call.
int sessions(qd::fb::Database& db)
{
    qd::fb::Transaction tr(&db);
    tr.StartTransaction();
    qd::fb::Query q(&db, &tr);
    q.SQL << "SELECT COUNT(*) FROM PRIHLASEN";
    q.ExecQuery();
    const int n = q.Fields(0).AsInteger();
    q.Close();
    tr.Commit();
    return n;
}

// Each test gets a new embedded database loaded from kSchema: two users and four sessions. One
// session, STARY, has no UZIVATEL row, a NULL program code and an empty computer name.
struct Logged : ::testing::Test {
    qdtest::EmbeddedDb fx;
    void SetUp() override { fx.run(QString::fromUtf8(kSchema)); }
};

} // namespace

TEST_F(Logged, TitleClicksSortGrdLoggedOnTheServer)
{
    // The form opens its list itself: the dataset is expected to be active right after show, with
    // no explicit open.
    TfrmLogged form(fx.db());
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    TADBGrid* grid = form.grdLogged;
    qd::fb::DataSet& ds = form.setLogged();
    ASSERT_TRUE(ds.Active());
    // The grid's incremental search works on LOGIN. Its origin carries the PRI alias, which is
    // also the alias that appears in every ORDER BY the title clicks write.
    EXPECT_EQ(grid->FindField(), "LOGIN");
    EXPECT_EQ(grid->FindOrigin(), "PRI.LOGIN");
    EXPECT_EQ(grid->Columns(0).Title.FontColor, QColor(Qt::blue));
    // Column 2 is the login-time column, and its title is checked in its Czech spelling.
    ASSERT_EQ(grid->ColumnCount(), 7);
    EXPECT_EQ(grid->Columns(2).Title.Caption, QString::fromUtf8("Přihlášen"));

    // A session without a UZIVATEL row shows empty names.
    ASSERT_TRUE(ds.Locate("LOGIN", { "STARY" }));
    EXPECT_TRUE(ds.FieldByName("JMENO").IsNull());

    ds.First();
    // The first click on the login-time title sorts ascending by DATCAS, with LOGIN as the
    // tie-breaker. STARY's 2023-12-24 18:00 is the oldest time, so it comes first.
    clickTitle(grid, 2);
    EXPECT_EQ(ds.SelectSQL.last(), "ORDER BY PRI.DATCAS, PRI.LOGIN");
    ds.First();
    EXPECT_EQ(ds.FieldByName("LOGIN").AsString(), "STARY");
    save(form, "logged_users_sorted.png");
    // A second click on the same title flips only the time to DESC and leaves the tie-breaker
    // ascending. NOVAK/ZHV at 2024-01-02 10:00 is the newest, so it comes first.
    clickTitle(grid, 2);
    EXPECT_EQ(ds.SelectSQL.last(), "ORDER BY PRI.DATCAS DESC, PRI.LOGIN");
    ds.First();
    EXPECT_EQ(key(ds), "NOVAK/ZHV/PC1");
    // A third click goes back to ascending, so the order toggles with each click rather than
    // cycling through more states.
    clickTitle(grid, 2);
    EXPECT_EQ(ds.SelectSQL.last(), "ORDER BY PRI.DATCAS, PRI.LOGIN");
    // Clicking another title makes that column the first key and the former sort column the
    // second.
    clickTitle(grid, 0);
    EXPECT_EQ(ds.SelectSQL.last(), "ORDER BY PRI.LOGIN, PRI.DATCAS");
    // The ORDER BY stays the statement's last line. After four clicks the statement still has five
    // lines, so the clicks replace that line instead of appending to the statement.
    EXPECT_EQ(ds.SelectSQL.size(), 5);
}

TEST_F(Logged, RefreshKeepsTheRowF5AndCtrlRGoToTheFirstEscCloses)
{
    TfrmLogged form(fx.db());
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    qd::fb::DataSet& ds = form.setLogged();
    // RecNo counts from 1: after F5 the first row reports 1. Record 3 is picked so that going back
    // to the first row can be seen.
    ds.SetRecNo(3);
    const QString third = key(ds);
    // The refresh button reads the list again and must come back to the same session, compared by
    // key rather than by record number.
    form.btnRefrClick();
    EXPECT_EQ(key(ds), third);
    // F5 and Ctrl+R re-read the list too, but unlike the button they leave the first row current.
    QTest::keyClick(form.grdLogged, Qt::Key_F5);
    EXPECT_EQ(ds.RecNo(), 1);
    ds.SetRecNo(3);
    QTest::keyClick(form.grdLogged, Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(ds.RecNo(), 1);
    EXPECT_TRUE(form.grdLogged->HotText().isEmpty()) << "Ctrl+R is no hot-find character";
    // Esc both hides the form and closes its dataset.
    QTest::keyClick(form.grdLogged, Qt::Key_Escape);
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(ds.Active()) << "closing closes the list";
}

// The widths were made for Tahoma; in the DejaVu Sans of a Debian desktop
// every title and every whole login time still fits its column.
TEST_F(Logged, TitlesAndLoginTimesFitTheirColumnsInDejaVuSans)
{
    const QFont before = QApplication::font();
    // Each size builds a fresh form, so the column widths and fonts are those the form takes under
    // that application font.
    for (int size : { 9, 10, 12 }) {
        QFont font("DejaVu Sans");
        font.setPointSize(size);
        QApplication::setFont(font);
        TfrmLogged form(fx.db());
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        TADBGrid* grid = form.grdLogged;
        auto* header = static_cast<TADBGridHeader*>(grid->horizontalHeader());
        // Both asserts make sure the font really resolved to DejaVu Sans and not to a fallback, or
        // the widths below would measure some other face.
        ASSERT_EQ(QFontInfo(header->font()).family(), "DejaVu Sans");
        ASSERT_EQ(QFontInfo(grid->font()).family(), "DejaVu Sans");
        const QFontMetrics titles(header->font()), cells(grid->font());
        for (int i = 0; i < grid->ColumnCount(); ++i) {
            // A title has 3 pixels of blank either side.
            const QString title = header->p_TitleText(i);
            EXPECT_EQ(title, grid->Columns(i).Title.Caption);
            // With 3 pixels of blank either side, a 70-pixel section leaves 64 pixels for the
            // title text.
            EXPECT_LE(titles.horizontalAdvance(title), header->sectionSize(i) - 6)
                << size << " pt: " << title.toStdString();
        }
        // The time column is found by its field name, so the check does not depend on the column
        // order.
        int datcas = -1;
        ASSERT_TRUE(grid->FindColumnWithFieldName("DATCAS", datcas));
        // Four rows are expected, one for each PRIHLASEN row of kSchema.
        ASSERT_EQ(grid->Model()->rowCount(), 4);
        for (int r = 0; r < grid->Model()->rowCount(); ++r) {
            const QString text
                = grid->Model()->data(grid->Model()->index(r, datcas), Qt::DisplayRole).toString();
            // 19 characters means the whole timestamp, seconds included, is in the cell text, so
            // the width check below measures the full value and not a cut-off one.
            EXPECT_EQ(text.size(), 19) << text.toStdString();
            // A cell is the column less the grid line, with 2 pixels of blank either side.
            EXPECT_LE(cells.horizontalAdvance(text), grid->columnWidth(datcas) - 1 - 4)
                << size << " pt: " << text.toStdString();
        }
        save(form, QString("logged_users_dejavu_%1pt.png").arg(size));
    }
    QApplication::setFont(before);
}

TEST_F(Logged, NothingIsShownWithoutAnActiveTransaction)
{
    // The handler counts every dialog and rejects it, so each exec returns at once instead of
    // waiting.
    int shown = 0;
    ScopedDialogHandler handler([&](QDialog&) {
        ++shown;
        return int(QDialog::Rejected);
    });
    // With no active default transaction, p_ShowLoggedUsers must return without opening the
    // dialog.
    if (fx.db().DefaultTransaction().Active())
        fx.db().DefaultTransaction().Commit();
    p_ShowLoggedUsers(fx.db());
    EXPECT_EQ(shown, 0);
    // Once the default transaction is running, exactly one dialog is shown.
    fx.db().DefaultTransaction().StartTransaction();
    p_ShowLoggedUsers(fx.db());
    EXPECT_EQ(shown, 1);
}

namespace {

// Creates a fresh database on the shared test server and opens two attachments to it, own and
// other, so a test can act as this program and a second one at the same time. The script runs
// through a separate connection, which is closed before the two attachments open.
struct ServerDb {
    QString name;
    qd::fb::Database own, other;
    explicit ServerDb(const QString& file, const QString& script)
    {
        auto& srv = qdtest::FbServer::shared();
        const QString dir = srv.dataDir() + "/logged";
        QDir().mkpath(dir);
        // A file left by an earlier run is removed so CreateDatabase starts from nothing.
        QFile::remove(dir + "/" + file);
        name = srv.dbName(dir + "/" + file);
        qd::fb::Database db;
        db.DatabaseName = name;
        db.DBParams = srv.params();
        db.CreateDatabase({});
        qdtest::runSqlScript(db, script);
        db.Close();
        // Both attachments use the same name and parameters; own is opened before other.
        for (qd::fb::Database* d : { &own, &other }) {
            d->DatabaseName = name;
            d->DBParams = srv.params();
            d->Open();
        }
    }
};

} // namespace

TEST(LoggedServer, StaleRowsAreDeletedWhileAnotherAttachmentIsOpen)
{
    ServerDb db("Zhevor.gdb", QString::fromUtf8(kSchema));
    // Own's attachment list holds both connections, showing that the second program is visible
    // from here.
    ASSERT_EQ(db.own.Attachments().size(), 2u);
    // p_ShowLoggedUsers shows nothing without an active default transaction (see the test above),
    // so one is started first.
    db.own.DefaultTransaction().StartTransaction();

    std::vector<qd::platform::MessageRecord> boxes;
    QStringList afterDelete;
    // The handler stands in for the dialog's exec and plays the user. Its return value is what
    // exec gives back.
    ScopedDialogHandler handler([&](QDialog& d) {
        auto* form = qobject_cast<TfrmLogged*>(&d);
        EXPECT_NE(form, nullptr);
        if (!form)
            return int(QDialog::Rejected);
        form->show();
        qd::fb::DataSet& ds = form->setLogged();
        // All four sessions are loaded when the dialog runs.
        EXPECT_EQ(ds.RecordCount(), 4);
        QTest::qWait(20); // the view takes the fetched rows from the event loop
        save(*form, "logged_users_dialog.png");

        // The row with a missing program code and an empty computer name.
        EXPECT_TRUE(ds.Locate("LOGIN", { "STARY" }));
        // The answerer records every message box. Deleting STARY shows none, so the delete matched
        // a row with a NULL program code and an empty computer name.
        ScopedAnswerer answers;
        form->btnDelClick();
        EXPECT_TRUE(answers.records().empty());
        EXPECT_EQ(ds.RecordCount(), 3);
        EXPECT_EQ(key(ds), "SVOBODA/ZHV/PC2") << "the next row becomes current";
        afterDelete << key(ds);

        // Another program removed this session meanwhile: nothing to delete.
        {
            // The other attachment removes SVOBODA's session in its own committed transaction, so
            // own's delete of that row finds nothing to delete.
            qd::fb::Transaction tr(&db.other);
            tr.StartTransaction();
            qd::fb::Query q(&db.other, &tr);
            q.SQL << "DELETE FROM PRIHLASEN WHERE LOGIN = 'SVOBODA'";
            q.ExecQuery();
            tr.Commit();
        }
        // The delete that finds no row shows exactly one box, the warning checked after the
        // dialog, and reads the list again. Only NOVAK's two sessions remain.
        form->btnDelClick();
        EXPECT_EQ(answers.records().size(), 1u);
        boxes = answers.records();
        EXPECT_EQ(ds.RecordCount(), 2) << "the list is read again";
        EXPECT_EQ(key(ds), "NOVAK/ZHV/PC1") << "the new last row";
        // accept closes the dialog the handler is standing in for; Accepted is what exec returns.
        form->accept();
        return int(QDialog::Accepted);
    });
    // Runs the whole dialog through the handler above. The boxes and the current key are copied
    // out so they can be checked once it returns.
    p_ShowLoggedUsers(db.own);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, QString::fromUtf8("Upozornění"));
    EXPECT_TRUE(boxes[0].text.startsWith(QString::fromUtf8("Uživatele se nepodařilo smazat.")));
    EXPECT_EQ(afterDelete, QStringList { "SVOBODA/ZHV/PC2" });
    // The refresh committed the deletion: the other attachment sees it.
    EXPECT_EQ(sessions(db.other), 2);
    // Both attachments are closed so the server holds no connection to the database after the
    // test.
    db.other.Close();
    db.own.Close();
}

TEST(LoggedServer, TheExclusiveUseCheckOpensTheDialogAbove140)
{
    // The full demo schema is used, plus a database version of 1.4.1 in QXR$PARAMS and one
    // PRIHLASEN session. The check therefore sees a version above 1.4.0 while a second attachment
    // is open.
    auto schema = qdtest::readScriptFile(qdtest::sourcePath("demo/schema/zhevor_schema.sql"));
    schema += QStringLiteral(
        "\nINSERT INTO QXR$PARAMS (UZIV, KOD_PROG, SEKCE, NAZEV, DATATYP, VALUE_S) "
        "VALUES ('QXR$PARAMS', 'QXR', 'DATABASE', 'VERSION', 'S', '1.4.1');\n"
        "INSERT INTO PRIHLASEN (LOGIN, KOD_PROG, PC_NAZEV) VALUES ('NOVAK', 'ZHV', 'PC1');\n");
    ServerDb db("Zhevor141.gdb", schema);
    int dialogs = 0;
    // The handler stands in for the logged-users dialog. It deletes the only session and then
    // closes the second attachment, so when the dialog returns, own is the only connection left.
    ScopedDialogHandler handler([&](QDialog& d) {
        ++dialogs;
        EXPECT_EQ(d.objectName(), "frmLogged");
        auto* form = qobject_cast<TfrmLogged*>(&d);
        if (form) {
            form->show();
            form->setLogged().First();
            form->btnDelClick();
            EXPECT_EQ(form->setLogged().RecordCount(), 0);
        }
        db.other.Close(); // the other program ends
        return int(QDialog::Accepted);
    });
    ScopedAnswerer answers; // Ok, then Yes (the question's default)
    // The check is expected to succeed because the other attachment is gone by the time the dialog
    // returns.
    EXPECT_TRUE(p_CheckExclusiveUse(db.own));
    EXPECT_EQ(dialogs, 1);
    // Exactly two boxes: first the exclusive-use text with no list of users, then the question
    // whether to go on with the update.
    ASSERT_EQ(answers.records().size(), 2u);
    EXPECT_EQ(answers.records()[0].text, p_ExclusiveUseText()) << "no list of users: the dialog shows them";
    EXPECT_EQ(answers.records()[1].caption, QString::fromUtf8("Pokračovat v aktualizaci?"));
    db.own.Close();
}
