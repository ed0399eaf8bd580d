/*
 * Per-user record marks for the grid's dataset are kept as rows of a selection table, and the
 * toolbar and menu actions that change them are built here. IsSelected reads the mark column at
 * the dataset's current record, and p_IsRowSelected reads it from a fetched row without moving the
 * cursor. AddMenuControls makes the actions, and each one calls p_ChangeSelection with a mode.
 * That method runs the SQL built by ADBGridCore through a query on the dataset's transaction. It
 * then reopens or refreshes the dataset so the mark column shows the table's new state, and
 * commits retaining or rolls back.
 */
#include "controls/ADBGridAddons.h"

#include "controls/ADBGrid.h"
#include "controls/ADBGridCore.h"
#include "platform/firebird/fbdataset.h"
#include "platform/msgbox/msgbox.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QToolButton>

// Until the host program sets gvSelectionUser, p_ChangeSelection returns at once.
bool gvSelectionEnabled = true;
QString gvSelectionUser;
QColor gvSelectionColor = QColor(Qt::yellow);

// The grid is both the QObject parent, so this object dies with it, and the owner whose dataset
// every method reads.
TSelectionProperties::TSelectionProperties(TADBGrid* AOwner)
    : QObject(AOwner)
    , fvOwner(AOwner)
{
}

// fvActions is not copied, so the actions stay with the object that made them; the button and menu
// pointers are shared.
void TSelectionProperties::Assign(const TSelectionProperties& Other)
{
    Pouzij = Other.Pouzij;
    TabulkaVyberu = Other.TabulkaVyberu;
    SloupecOznacujiciVyber = Other.SloupecOznacujiciVyber;
    SloupecPrimarnihoKlice = Other.SloupecPrimarnihoKlice;
    FZpresnujiciUdaje.Assign(Other.FZpresnujiciUdaje);
    ToolButton = Other.ToolButton;
    PolozkaMenu = Other.PolozkaMenu;
}

// The column only has to have a field. The mark is read at the current record of the grid's
// dataset, not at any row the column belongs to.
bool TSelectionProperties::IsSelected(TColumn* pColumn) const
{
    if (!gvSelectionEnabled || !Pouzij || SloupecOznacujiciVyber.isEmpty() || !pColumn)
        return false;
    qd::fb::DsField* field = pColumn->Field();
    if (!field || !pColumn->Grid() || !pColumn->Grid()->DataSet())
        return false;
    qd::fb::DsField* mark = pColumn->Grid()->DataSet()->FindField(SloupecOznacujiciVyber);
    return mark && mark->AsBoolean();
}

// pRow indexes the dataset's fetched rows. An inactive dataset, a missing mark field or a null
// mark all give false.
bool TSelectionProperties::p_IsRowSelected(int pRow) const
{
    if (!gvSelectionEnabled || !Pouzij || SloupecOznacujiciVyber.isEmpty() || !fvOwner || !fvOwner->DataSet())
        return false;
    qd::fb::DataSet* ds = fvOwner->DataSet();
    qd::fb::DsField* mark = ds->Active() ? ds->FindField(SloupecOznacujiciVyber) : nullptr;
    if (!mark)
        return false;
    const QVariant v = ds->ValueAt(pRow, mark->Index());
    return !v.isNull() && v.toBool();
}

// Returns true when the toolbar button, the menu item or both were filled.
bool TSelectionProperties::AddMenuControls(bool pToolBar, bool pMainMenu)
{
    if (!(pToolBar || pMainMenu) || !gvSelectionEnabled || !Pouzij)
        return false;
    bool result = false;
    // Earlier actions are deleted first, so a second call replaces them instead of adding another
    // set.
    auto makeActions = [this] {
        qDeleteAll(fvActions);
        fvActions.clear();
        // A row whose text is "-" becomes a separator, with no shortcut and no handler.
        struct Row {
            const char* text;
            int image;
            QKeySequence key;
            void (TSelectionProperties::*handler)();
        } rows[] = {
            { "Označení/Odznačení záznamu", gvSelectionImageToggle, QKeySequence(Qt::Key_F11),
                &TSelectionProperties::p_ToggleMarkClick },
            { "-", -1, QKeySequence(), nullptr },
            { "Označení všech zobrazených záznamů", gvSelectionImageMarkAll,
                QKeySequence(Qt::CTRL | Qt::Key_F11), &TSelectionProperties::p_MarkAllClick },
            { "Odznačení všech záznamů", gvSelectionImageUnmarkAll, QKeySequence(Qt::SHIFT | Qt::Key_F11),
                &TSelectionProperties::p_UnmarkAllClick },
        };
        for (const Row& r : rows) {
            auto* a = new QAction(QString::fromUtf8(r.text), fvOwner);
            a->setToolTip(a->text());
            a->setProperty("ImageIndex", r.image);
            if (QString::fromUtf8(r.text) == QLatin1String("-"))
                a->setSeparator(true);
            else {
                a->setShortcut(r.key);
                a->setShortcutContext(Qt::WindowShortcut);
                // The member pointer is copied out of the row so that the lambda holds its own
                // value after the loop moves on.
                auto handler = r.handler;
                connect(a, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
            }
            fvActions << a;
            // The shortcuts work wherever the grid's window has the focus.
            if (fvOwner)
                fvOwner->addAction(a);
        }
    };
    if (pToolBar && ToolButton) {
        makeActions();
        // The old menu is deleted later rather than now, because the button still holds it until
        // setMenu below.
        if (QMenu* old = ToolButton->menu())
            old->deleteLater();
        auto* menu = new QMenu(ToolButton);
        menu->addActions(fvActions);
        ToolButton->setVisible(true);
        ToolButton->setMenu(menu);
        ToolButton->setPopupMode(QToolButton::MenuButtonPopup);
        // The first action is the toggle, so a click on the button itself toggles the mark and the
        // arrow opens the menu.
        ToolButton->setDefaultAction(fvActions.first());
        result = true;
    }
    if (pMainMenu && PolozkaMenu) {
        // A call that also filled the toolbar reuses the same actions, so both places share one
        // set of shortcuts.
        if (fvActions.isEmpty())
            makeActions();
        PolozkaMenu->menuAction()->setVisible(true);
        PolozkaMenu->addActions(fvActions);
        result = true;
    }
    return result;
}

namespace {

using qd::fb::ControlsGuard;

// Shows the wait cursor for its scope and restores it on every exit, including early returns and
// exceptions; it cannot be copied, so the restore happens once.
class CursorGuard {
public:
    CursorGuard() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~CursorGuard() { QApplication::restoreOverrideCursor(); }
    CursorGuard(const CursorGuard&) = delete;
    CursorGuard& operator=(const CursorGuard&) = delete;
};

} // namespace

// Nothing happens without a key column, a mark column, a user and an active dataset that has both
// fields. A mode other than 0, 2 or 3 only commits.
void TSelectionProperties::p_ChangeSelection(int pMode)
{
    if (SloupecPrimarnihoKlice.isEmpty() || SloupecOznacujiciVyber.isEmpty() || gvSelectionUser.isEmpty()
        || !fvOwner)
        return;
    qd::fb::DataSet* ds = fvOwner->DataSet();
    if (!ds || !ds->Active() || !ds->FindField(SloupecPrimarnihoKlice)
        || !ds->FindField(SloupecOznacujiciVyber))
        return;
    qd::fb::Database* db = ds->GetDatabase();
    qd::fb::Transaction* tr = ds->GetTransaction() ? ds->GetTransaction() : &db->DefaultTransaction();
    tr->StartIfNeeded();
    // Earlier work is committed first, so the RollbackRetaining in the catch undoes only this
    // marking.
    tr->CommitRetaining();
    qd::fb::Query query(db, tr);
    const QString refine = FZpresnujiciUdaje.Sloupec;

    auto isMarked = [&] { return ds->FieldByName(SloupecOznacujiciVyber).AsBoolean(); };
    // The check reads the current record, so a null mark there skips the statement in every mode,
    // the delete-all of mode 3 included.
    auto execSelectionSql = [&](const QString& sql) {
        if (ds->FieldByName(SloupecOznacujiciVyber).IsNull())
            return;
        query.Close();
        query.SetSQLText(sql);
        // Only parameters the statement has are set; the delete-all statement has UZIV alone.
        if (qd::fb::Param* p = query.FindParam(QStringLiteral("UZIV")))
            p->SetAsString(gvSelectionUser);
        if (qd::fb::Param* p = query.FindParam(QStringLiteral("VALUE")))
            p->SetAsString(ds->FieldByName(SloupecPrimarnihoKlice).AsString());
        if (qd::fb::Param* p = query.FindParam(QStringLiteral("VALUE2")))
            p->SetAsString(FZpresnujiciUdaje.Hodnota);
        query.ExecQuery();
    };
    auto markRecord = [&](bool mark) {
        // One record that cannot be (un)marked does not stop the others.
        try {
            execSelectionSql(mark ? p_SelectionInsertSql(TabulkaVyberu, SloupecPrimarnihoKlice, refine)
                                  : p_SelectionDeleteSql(TabulkaVyberu, SloupecPrimarnihoKlice, refine));
        } catch (const std::exception& e) {
            qWarning("Záznam nelze %s: %s", mark ? "označit" : "odznačit", e.what());
        }
    };

    try {
        if (pMode == 2 || pMode == 3) {
            CursorGuard cursor;
            const int recNo = ds->RecNo();
            {
                ControlsGuard controls(*ds);
                if (pMode == 3) {
                    const auto answer = qd::platform::showMessageBox(qd::platform::MessageKind::Question,
                        QStringLiteral("Dotaz"), p_ConfirmUnmarkAllText(TabulkaVyberu),
                        qd::platform::Buttons::YesNo, qd::platform::Button::No, fvOwner);
                    // Answering No returns before the reopen and the commit.
                    if (answer != qd::platform::Button::Yes)
                        return;
                    execSelectionSql(p_SelectionDeleteAllSql(TabulkaVyberu));
                } else {
                    // Walks every record from the first to the end, inserting only for unmarked
                    // ones, so no record gets a second row.
                    for (ds->First(); !ds->Eof(); ds->Next())
                        if (!isMarked())
                            markRecord(true);
                }
                // Reopening reruns the select so the mark column shows the table; the record
                // number is restored only when it was positive.
                ds->Close();
                ds->Open();
                if (recNo > 0)
                    ds->SetRecNo(recNo);
            }
        } else if (pMode == 0) {
            markRecord(!isMarked());
            const int recNo = ds->RecNo();
            ds->FullRefresh();
            ds->SetRecNo(recNo);
            // Moving on after the toggle lets repeated F11 presses mark record after record down
            // the list.
            ds->Next();
        }
        tr->CommitRetaining();
    } catch (const std::exception& e) {
        qWarning("Označení záznamů se nepodařilo: %s", e.what());
        try {
            tr->RollbackRetaining();
        } catch (const std::exception& e2) {
            qWarning("Označení záznamů nelze vrátit: %s", e2.what());
        }
    }
}
