/*
 * Lists the open login sessions (rows of PRIHLASEN, with each login's names from UZIVATEL) in a
 * grid bound to a dataset the form owns, and lets the person refresh the list or delete the
 * current session. p_ShowLoggedUsers commits the default transaction, builds the form, opens the
 * dataset and runs it modally. Because the dataset is already open at that point, FormShow only
 * configures the grid. Refresh and delete both go through p_Reopen and then p_LocateSession, so
 * the cursor lands again on a session identified by its three key values. Every way of closing the
 * dialog passes through done, which closes the dataset.
 */
#include "database/fLogged.h"

#include "all/QDfunc/QDfunc.h"
#include "controls/ADBGrid.h"
#include "controls/ASpeedButton.h"
#include "controls/dQxrImgList.h"
#include "platform/firebird/fbdataset.h"
#include "platform/msgbox/msgbox.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

// One grid column: the dataset field name, the qualified source column, the Czech title and the
// minimum width in pixels.
struct LoggedColumn {
    const char* name;
    const char* origin;
    const char* label;
    int width;
};

// In the order of the grid's columns.
const LoggedColumn kColumns[] = {
    { "LOGIN", "PRI.LOGIN", "Přihlašovací jméno", 116 },
    { "KOD_PROG", "PRI.KOD_PROG", "Program", 49 },
    { "DATCAS", "PRI.DATCAS", "Přihlášen", 113 },
    { "PRIJMENI", "UZI.PRIJMENI", "Příjmení", 140 },
    { "JMENO", "UZI.JMENO", "Jméno", 147 },
    { "PC_NAZEV", "PRI.PC_NAZEV", "Název počítače", 126 },
    { "WIN_UZIV", "PRI.WIN_UZIV", "Uživatel windows", 123 },
};

// Shared first sentence of both delete warnings: the one for a row already gone and the one for an
// error.
const QString kDeleteFailed = QStringLiteral("Uživatele se nepodařilo smazat.");

} // namespace

// The dataset keeps a pointer to pDb, so the database must outlive the form.
TfrmLogged::TfrmLogged(qd::fb::Database& pDb, QWidget* AOwner)
    : QDialog(AOwner)
    , fSetLogged(std::make_unique<qd::fb::DataSet>(&pDb))
{
    setObjectName(QStringLiteral("frmLogged"));
    setWindowTitle(QStringLiteral("Přihlášení uživatelé"));
    setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    resize(833, 378);

    qd::fb::DataSet& ds = *fSetLogged;
    // The LEFT JOIN keeps sessions whose login has no UZIVATEL row. Their JMENO and PRIJMENI are
    // then NULL.
    ds.SelectSQL << QStringLiteral("SELECT PRI.*, UZI.JMENO, UZI.PRIJMENI")
                 << QStringLiteral("FROM PRIHLASEN PRI") << QStringLiteral("LEFT JOIN UZIVATEL UZI ON ")
                 << QStringLiteral("  UZI.LOGIN = PRI.LOGIN") << QStringLiteral("ORDER BY PRI.LOGIN");
    // A session row is its three key columns; IS NOT DISTINCT FROM lets a row
    // whose program code or computer name is missing be removed as well.
    ds.DeleteSQL << QStringLiteral("DELETE FROM") << QStringLiteral("    PRIHLASEN")
                 << QStringLiteral("WHERE")
                 << QStringLiteral(
                        "    LOGIN IS NOT DISTINCT FROM :OLD_LOGIN AND KOD_PROG IS NOT DISTINCT FROM "
                        ":OLD_KOD_PROG AND PC_NAZEV IS NOT DISTINCT FROM :OLD_PC_NAZEV");
    ds.EmptyStrToNull = true;
    for (const LoggedColumn& c : kColumns) {
        qd::fb::DsField& f = ds.DeclareField(QString::fromLatin1(c.name));
        f.Origin = QString::fromLatin1(c.origin);
        f.DisplayLabel = QString::fromUtf8(c.label);
    }

    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(28);
    auto* top = new QHBoxLayout(Panel1);
    top->setContentsMargins(2, 2, 2, 2);
    top->setSpacing(2);
    // Images are set only when the image module exists; the index is set either way.
    auto makeButton = [this](const char* name, int image, const QString& hint) {
        auto* b = new TASpeedButton(Panel1);
        b->setObjectName(QString::fromLatin1(name));
        b->setFlat(true);
        b->setFixedSize(24, 24);
        if (dmQxrImgList)
            b->setImages(dmQxrImgList->imgList16);
        b->setImageIndex(image);
        b->setToolTip(hint);
        return b;
    };
    btnDel = makeButton("btnDel", TdmQxrImgList::idxDelete, QStringLiteral("Vymazat uživatele ze seznamu"));
    btnRefr = makeButton("btnRefr", TdmQxrImgList::idxRefresh, QStringLiteral("Obnovit seznam"));
    auto* caption = new QLabel(QStringLiteral("Přihlášení uživatelé"), Panel1);
    caption->setTextFormat(Qt::PlainText);
    caption->setAlignment(Qt::AlignCenter);
    top->addWidget(btnDel);
    top->addWidget(btnRefr);
    top->addWidget(caption, 1);

    grdLogged = new TADBGrid(this);
    grdLogged->setObjectName(QStringLiteral("grdLogged"));
    // The widths were made for Tahoma; where a title or a whole login time
    // does not fit in the desktop's font (DejaVu Sans is wider), the column
    // is widened to fit and the form with it.
    const QString widestTime = p_GridDisplayText(nullptr, QDateTime(QDate(2000, 12, 28), QTime(23, 59, 58)));
    // Sum of the final column widths plus one pixel per column, used to size the form below.
    int columnsWidth = 0;
    for (const LoggedColumn& c : kColumns) {
        const QString label = QString::fromUtf8(c.label);
        // Only the login-time column is measured against a sample value; the other columns are
        // measured by their title alone.
        const bool time = qstrcmp(c.name, "DATCAS") == 0;
        // Widths only grow. For example, "Program" keeps 49 unless its title needs more in the
        // current font.
        const int width = std::max(c.width, grdLogged->p_FittingWidth(label, time ? widestTime : QString()));
        grdLogged->AddColumn(QString::fromLatin1(c.name), width, label);
        columnsWidth += width + 1;
    }
    grdLogged->setDataSet(&ds);
    // The filter lets the form intercept Esc before the grid handles it.
    grdLogged->installEventFilter(this);
    // The event is accepted only when grdLoggedKeyDown handled the key, so other keys keep the
    // grid's own behaviour.
    grdLogged->OnKeyDown = [this](QKeyEvent* e) {
        if (grdLoggedKeyDown(e))
            e->accept();
    };

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Panel1);
    layout->addWidget(grdLogged, 1);

    // The columns fill the grid by stretching: a form narrower than they are
    // would squeeze them again.
    const int needed
        = columnsWidth + 1 + 2 * grdLogged->frameWidth() + grdLogged->verticalScrollBar()->sizeHint().width();
    if (needed > width())
        resize(needed, height());

    connect(btnDel, &QToolButton::clicked, this, &TfrmLogged::btnDelClick);
    connect(btnRefr, &QToolButton::clicked, this, &TfrmLogged::btnRefrClick);

    // Centres the form on the primary screen's available area; without a screen it stays where it
    // was placed.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
}

// p_Release has to run in this body: the dataset member is destroyed right after it, before
// QDialog's destructor deletes the child grid.
TfrmLogged::~TfrmLogged()
{
    // The grid outlives the dataset (it is a child widget).
    grdLogged->p_Release();
}

void TfrmLogged::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The setup runs on the first show only; later shows leave the grid as it is.
    if (!fShown) {
        fShown = true;
        // An error is reported here rather than thrown, so it never leaves the event handler.
        try {
            FormShow();
        } catch (const std::exception& e) {
            qWarning("Seznam přihlášených uživatelů nelze otevřít: %s", e.what());
            p_WarningBox(QStringLiteral("Seznam přihlášených uživatelů nelze otevřít.\r\n\r\n")
                + QString::fromUtf8(e.what()));
        }
    }
}

void TfrmLogged::FormShow()
{
    // p_ShowLoggedUsers has normally opened the dataset already; this opens it only when the form
    // is shown some other way.
    if (!fSetLogged->Active())
        fSetLogged->Open();
    // The first column's field and origin become the grid's find field.
    if (grdLogged->ColumnCount() > 0) {
        TColumn& first = grdLogged->Columns(0);
        if (qd::fb::DsField* f = first.Field()) {
            grdLogged->setFindField(f->FieldName());
            grdLogged->setFindOrigin(f->Origin);
        }
        grdLogged->ColorTitle(&first);
    }
    grdLogged->setFocus();
}

void TfrmLogged::FormClose() { fSetLogged->Close(); }

// done runs for accept, reject and Esc alike, so the dataset is closed on every way out.
void TfrmLogged::done(int r)
{
    FormClose();
    QDialog::done(r);
}

bool TfrmLogged::eventFilter(QObject* watched, QEvent* event)
{
    // The form sees the grid's keys first: Esc closes it.
    if (watched == grdLogged && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        reject();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// Closes the dataset, commits-retaining its own transaction (or the database's default one when it
// has none), and selects again. When the dataset was not open, it is simply opened.
void TfrmLogged::p_Reopen()
{
    qd::fb::DataSet& ds = *fSetLogged;
    if (ds.Active()) {
        ds.Close();
        qd::fb::Transaction* tr
            = ds.GetTransaction() ? ds.GetTransaction() : &ds.GetDatabase()->DefaultTransaction();
        if (tr->Active())
            tr->CommitRetaining();
    }
    ds.Open();
}

bool TfrmLogged::grdLoggedKeyDown(QKeyEvent* event)
{
    // Only Shift, Ctrl and Alt are compared, so Ctrl+R with Shift or Alt held does not refresh,
    // while other modifiers are ignored.
    const Qt::KeyboardModifiers m
        = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    if (event->key() == Qt::Key_F5 || (event->key() == Qt::Key_R && m == Qt::ControlModifier)) {
        p_Reopen();
        return true;
    }
    return false;
}

void TfrmLogged::btnRefrClick()
{
    qd::fb::DataSet& ds = *fSetLogged;
    QVariantList key;
    // A key is kept only for a current row whose LOGIN is not NULL. Otherwise the list is empty
    // and no row is located after reopening.
    if (ds.Active() && ds.RecNo() > 0 && !ds.FieldByName(QStringLiteral("LOGIN")).IsNull())
        for (const char* f : { "LOGIN", "KOD_PROG", "PC_NAZEV" })
            key << ds.FieldByName(QString::fromLatin1(f)).Value();
    p_Reopen();
    p_LocateSession(key);
}

void TfrmLogged::p_LocateSession(const QVariantList& pKey)
{
    // By value, not as texts: a missing program code (NULL) must find its
    // row again as well.
    if (pKey.size() == 3 && fSetLogged->Active())
        fSetLogged->Locate(QStringLiteral("LOGIN;KOD_PROG;PC_NAZEV"), pKey);
}

void TfrmLogged::btnDelClick()
{
    qd::fb::DataSet& ds = *fSetLogged;
    if (!ds.Active() || ds.RecNo() <= 0)
        return;
    try {
        // The row that becomes current after the deletion: the next one, or
        // the new last one.
        const int row = ds.RecNo() - 1;
        // Fetching everything makes FetchedCount the real row count, so the check for a last row
        // is reliable.
        ds.FetchAll();
        // Example: with 5 rows and the fifth current, row is 4 and 4+1<5 fails, so neighbour is 3.
        // With a single row, neighbour is -1 and nothing is located afterwards.
        const int neighbour = row + 1 < ds.FetchedCount() ? row + 1 : row - 1;
        qd::fb::Query del(ds.GetDatabase(), ds.GetTransaction());
        del.SQL = ds.DeleteSQL;
        for (const char* key : { "LOGIN", "KOD_PROG", "PC_NAZEV" }) {
            const QString name = QString::fromLatin1(key);
            // The stored value as it is: an empty text must match an empty text.
            del.ParamByName(QStringLiteral("OLD_") + name).SetAsVariant(ds.FieldByName(name).Value());
        }
        del.ExecQuery();
        const qint64 deleted = del.RowsAffected();
        // No matching row only warns; the list is still reopened below to show the current state.
        if (deleted == 0)
            p_WarningBox(kDeleteFailed + QStringLiteral("\r\n\r\nZáznam o přihlášení už v databázi není."));
        QVariantList key;
        // The neighbour's key is read from the fetched rows before p_Reopen discards them.
        if (neighbour >= 0)
            for (const char* f : { "LOGIN", "KOD_PROG", "PC_NAZEV" })
                key << ds.ValueAt(neighbour, ds.FieldByName(QString::fromLatin1(f)).Index());
        p_Reopen();
        p_LocateSession(key);
    } catch (const std::exception& e) {
        qWarning("%s %s", qPrintable(kDeleteFailed), e.what());
        p_WarningBox(kDeleteFailed);
    }
}

void p_ShowLoggedUsers(qd::fb::Database& pDb)
{
    qd::fb::Transaction& tr = pDb.DefaultTransaction();
    // Without an active default transaction the form is not shown at all.
    if (!tr.Active())
        return;
    tr.CommitRetaining();
    TfrmLogged form(pDb);
    // Opened here so that an error reaches the caller, not the event loop.
    form.setLogged().Open();
    qd::platform::execModal(form);
}
