/*
 * Dialog for choosing which grid columns are shown and in what order. listAll lists every field of
 * the grid's dataset, and listVis lists the grid's visible columns. Each list item carries a raw
 * pointer to a TACol in its user data. The dialog owns those TACol objects through fEntries and
 * frees them in its destructor, while the lists only point at them. Accepting, whether by button
 * or F12, goes through done(), which rebuilds the grid's columns from the order of listVis. The
 * default button instead sets fvDefault and rejects.
 */
#include "controls/fColumnManager.h"

#include "controls/ADBGrid.h"
#include "platform/msgbox/msgbox.h"

#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>

TACol::TACol(const qd::fb::DsField& pField)
    : FieldName(pField.FieldName())
    , DisplayName(pField.DisplayLabel)
{
}

TACol::TACol(const TColumn& pColumn)
    : FieldName(pColumn.FieldName)
    , DisplayName(pColumn.Title.Caption)
{
}

QString TACol::p_DisplayText() const
{
    // Example: display name Cena for field CENA gives "Cena (CENA)". A column titled with its own
    // field name shows the name once.
    if (DisplayName == FieldName)
        return DisplayName;
    return DisplayName + QStringLiteral(" (%1)").arg(FieldName);
}

TfrmColumnManager::TfrmColumnManager(QWidget* AOwner, TADBGrid* pGrid)
    : QDialog(AOwner)
    , fvGrid(pGrid)
{
    setObjectName(QStringLiteral("frmColumnManager"));
    // The dialog uses fixed pixel geometry, so the widget coordinates below assume the 314 x 424
    // size set here.
    setWindowFlags(Qt::Tool | Qt::WindowCloseButtonHint);
    setWindowTitle(QString());
    setFixedSize(314, 424);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(255, 255, 225));
    setPalette(pal);
    listAll = new QListWidget(this);
    listAll->setObjectName(QStringLiteral("listAll"));
    listAll->setGeometry(8, 8, 121, 373);
    listVis = new QListWidget(this);
    listVis->setObjectName(QStringLiteral("listVis"));
    listVis->setGeometry(156, 8, 121, 373);
    auto tool = [this](const char* name, Qt::ArrowType arrow, int x, int y) {
        auto* b = new QToolButton(this);
        b->setObjectName(QString::fromLatin1(name));
        b->setArrowType(arrow);
        b->setGeometry(x, y, 23, 22);
        return b;
    };
    btnRem = tool("btnRem", Qt::LeftArrow, 131, 169);
    btnAdd = tool("btnAdd", Qt::RightArrow, 131, 197);
    btnUp = tool("btnUp", Qt::UpArrow, 279, 169);
    btnDown = tool("btnDown", Qt::DownArrow, 279, 197);
    auto* pnlBottom = new QWidget(this);
    pnlBottom->setObjectName(QStringLiteral("pnlBottom"));
    pnlBottom->setGeometry(0, 424 - 34, 314, 34);
    btnDefault = new QPushButton(QStringLiteral("Defaultní nastavení"), pnlBottom);
    btnDefault->setObjectName(QStringLiteral("btnDefault"));
    btnDefault->setGeometry(8, 5, 109, 25);
    btnOK = new QPushButton(QStringLiteral("OK (F12)"), pnlBottom);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setGeometry(143, 5, 80, 25);
    btnStorno = new QPushButton(QStringLiteral("Storno"), pnlBottom);
    btnStorno->setObjectName(QStringLiteral("btnStorno"));
    btnStorno->setGeometry(231, 5, 75, 25);
    // The caption must fit in DejaVu Sans too.
    if (btnDefault->sizeHint().width() > 109) {
        btnDefault->setGeometry(4, 5, btnDefault->sizeHint().width(), 25);
    }
    connect(listAll, &QListWidget::itemDoubleClicked, this, &TfrmColumnManager::btnAddClick);
    connect(listVis, &QListWidget::itemDoubleClicked, this, &TfrmColumnManager::btnRemClick);
    connect(btnAdd, &QToolButton::clicked, this, &TfrmColumnManager::btnAddClick);
    connect(btnRem, &QToolButton::clicked, this, &TfrmColumnManager::btnRemClick);
    connect(btnUp, &QToolButton::clicked, this, &TfrmColumnManager::btnUpClick);
    connect(btnDown, &QToolButton::clicked, this, &TfrmColumnManager::btnDownClick);
    connect(btnDefault, &QPushButton::clicked, this, &TfrmColumnManager::btnDefaultClick);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnStorno, &QPushButton::clicked, this, &QDialog::reject);
}

TfrmColumnManager::~TfrmColumnManager()
{
    for (TACol* c : fEntries)
        delete c;
}

TACol* TfrmColumnManager::entry(QListWidget* list, int row) const
{
    QListWidgetItem* item = list->item(row);
    // An out-of-range row, such as currentRow() -1 when nothing is selected, gives nullptr.
    return item ? static_cast<TACol*>(item->data(Qt::UserRole).value<void*>()) : nullptr;
}

void TfrmColumnManager::addEntry(QListWidget* list, TACol* col)
{
    // The item is created directly in list, and the pointer is stored untyped. entry() casts it
    // back, so only TACol pointers may be stored here.
    auto* item = new QListWidgetItem(col->p_DisplayText(), list);
    item->setData(Qt::UserRole, QVariant::fromValue(static_cast<void*>(col)));
}

void TfrmColumnManager::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Runs on every show, so the lists are rebuilt from the grid's current state each time the
    // dialog appears.
    FormShow();
}

void TfrmColumnManager::FormShow()
{
    listAll->clear();
    listVis->clear();
    // Without a grid or dataset there is nothing to list, and the dialog closes as cancelled.
    if (!fvGrid || !fvGrid->DataSet()) {
        reject();
        return;
    }
    qd::fb::DataSet* ds = fvGrid->DataSet();
    for (int i = 0; i < ds->FieldCount(); ++i) {
        fEntries.push_back(new TACol(ds->Fields(i)));
        addEntry(listAll, fEntries.back());
    }
    for (int i = 0; i < fvGrid->ColumnCount(); ++i)
        if (fvGrid->Columns(i).Visible) {
            fEntries.push_back(new TACol(fvGrid->Columns(i)));
            addEntry(listVis, fEntries.back());
        }
}

void TfrmColumnManager::btnAddClick()
{
    // The same TACol pointer goes into listVis, and nothing filters duplicates, so adding a field
    // twice lists it twice.
    TACol* col = entry(listAll, listAll->currentRow());
    if (!col)
        return;
    addEntry(listVis, col);
    listVis->setCurrentRow(listVis->count() - 1);
}

void TfrmColumnManager::btnRemClick()
{
    const int row = listVis->currentRow();
    if (row < 0)
        return;
    // Deleting the item leaves its TACol alive; fEntries still owns it.
    delete listVis->takeItem(row);
    if (row > 0)
        listVis->setCurrentRow(row - 1);
}

void TfrmColumnManager::btnUpClick()
{
    const int row = listVis->currentRow();
    if (row <= 0)
        return;
    // takeItem detaches the item without deleting it, so reinserting moves the item together with
    // its TACol pointer.
    listVis->insertItem(row - 1, listVis->takeItem(row));
    listVis->setCurrentRow(row - 1);
}

void TfrmColumnManager::btnDownClick()
{
    const int row = listVis->currentRow();
    if (row < 0 || row >= listVis->count() - 1)
        return;
    listVis->insertItem(row + 1, listVis->takeItem(row));
    listVis->setCurrentRow(row + 1);
}

void TfrmColumnManager::btnDefaultClick()
{
    const auto answer
        = qd::platform::showMessageBox(qd::platform::MessageKind::Question, QStringLiteral("Dotaz"),
            QStringLiteral("Pro nastavení defaultního rozvržení sloupců je třeba znovu otevřít grid!\r\n\r\n"
                           "Chcete provést defaultní rozvržení sloupců?"),
            qd::platform::Buttons::YesNo, qd::platform::Button::No, this);
    if (answer == qd::platform::Button::Yes) {
        // Rejecting, rather than accepting, keeps done() from applying the list to the grid.
        // fvDefault is what records the user's choice.
        fvDefault = true;
        reject();
    }
}

void TfrmColumnManager::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        reject();
        return;
    }
    if (event->key() == Qt::Key_F12) {
        // F12 mirrors the OK button's caption and obeys its enabled state.
        if (btnOK->isEnabled())
            accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TfrmColumnManager::done(int r)
{
    // Overriding done() catches every accept path, and applying before QDialog::done updates the
    // grid before exec() returns.
    if (r == QDialog::Accepted)
        p_ApplyToGrid();
    QDialog::done(r);
}

void TfrmColumnManager::p_ApplyToGrid()
{
    if (!fvGrid)
        return;
    struct Copy {
        QString FieldName;
        TAlignment Alignment;
        int Width;
        TColumnTitle Title;
        bool Visible;
    };
    // The settings are copied before ClearColumns, because the TColumn references returned by
    // Columns(i) do not outlive the clear.
    std::vector<Copy> copies;
    for (int i = 0; i < fvGrid->ColumnCount(); ++i) {
        const TColumn& c = fvGrid->Columns(i);
        copies.push_back({ c.FieldName, c.Alignment, c.Width, c.Title, c.Visible });
    }
    fvGrid->ClearColumns();
    qd::fb::DataSet* ds = fvGrid->DataSet();
    // Rows follow listVis order. A field that had a visible column with a positive width keeps
    // that width, alignment and title. Any other field is built from the dataset field's display
    // width and label, and a name the dataset lacks is skipped. If names repeat in the copies, the
    // first match wins.
    for (int row = 0; row < listVis->count(); ++row) {
        const TACol* e = entry(listVis, row);
        const Copy* copy = nullptr;
        for (const Copy& c : copies)
            if (c.FieldName == e->FieldName) {
                copy = &c;
                break;
            }
        if (copy && copy->Visible && copy->Width > 0) {
            TColumn& col = fvGrid->AddColumn(copy->FieldName, copy->Width, copy->Title.Caption);
            col.Alignment = copy->Alignment;
            col.Title = copy->Title;
            continue;
        }
        qd::fb::DsField* field = nullptr;
        if (ds)
            for (int i = 0; i < ds->FieldCount() && !field; ++i)
                if (ds->Fields(i).FieldName() == e->FieldName)
                    field = &ds->Fields(i);
        if (!field)
            continue;
        // The display width is a count of characters, used as pixels as the
        // column manager always did.
        fvGrid->AddColumn(field->FieldName(), field->DisplayWidth, field->DisplayLabel);
    }
    // Hidden columns are not in listVis, so they are appended after the visible ones with their
    // old settings. Example: columns A (visible, 80) and B (hidden) with listVis [C, A] give C, A
    // at width 80, then B hidden.
    for (const Copy& c : copies)
        if (!c.Visible) {
            TColumn& col = fvGrid->AddColumn(c.FieldName, c.Width, c.Title.Caption);
            col.Alignment = c.Alignment;
            col.Title = c.Title;
            col.Visible = false;
        }
    // An applied layout cancels any earlier default request, and p_ApplyColumns then puts the
    // rebuilt column set into effect.
    fvDefault = false;
    fvGrid->p_ApplyColumns();
}
