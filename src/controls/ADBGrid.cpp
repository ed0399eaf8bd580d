/*
 * Shows a dataset (qd::fb::DataSet) in a table view. TADBGridModel exposes the rows the dataset
 * has fetched so far and asks for 256 more whenever the view wants them. TADBGridHeader draws the
 * titles with the sort arrow and the hot-find text, and TADBGridDelegate paints each cell with its
 * selected, marked, striped or plain background. TADBGrid owns the columns, each of which finds
 * its field by name, and listens to the dataset's changes; it keeps the view's current row and the
 * dataset's RecNo in step, with fSyncing breaking the loop. A title click sorts by rewriting the
 * statement's ORDER BY and reopening, or picks the column for find and hot find; typed keys, F3
 * and Ctrl+Shift+Alt shortcuts drive searching, diagnostics and layout tools. Column layouts are
 * loaded from and saved to QXR$PARAMS per user, program and grid identifier.
 */
#include "controls/ADBGrid.h"

#include "all/qderror/qderror.h"
#include "controls/ADBGridAddons.h"
#include "controls/AEdit.h"
#include "controls/dQxrImgList.h"
#include "controls/fColumnManager.h"
#include "controls/fDebugWnd.h"
#include "controls/fRecordInfo.h"
#include "platform/firebird/fberror.h"
#include "platform/msgbox/msgbox.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QToolButton>

#include <stdexcept>

// User and program code that key the stored column layouts; with either one empty,
// p_CanPersistColumns is false and layouts are neither loaded nor saved.
QString gvGridUser;
QString gvGridProgramCode;
// Stripe colour a grid takes on show and on focus while FUseDefaultAlternateColor is set; an
// invalid colour means no stripes, since the delegate checks isValid().
QColor gvDefaultAlternateRowColor;

namespace {

using qd::platform::Button;
using qd::platform::Buttons;
using qd::platform::MessageKind;

// An error the grid has already shown to the user; the event boundary lets
// it end there without a second box.
class TGridErrorShown : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Messages for the user; p_HandleError compares the text it is given with kActionFailed and
// kSortError by value to decide whether the exception's details are added.
const QString kSortError = QStringLiteral("Chyba v třídění!");
const QString kNotFound = QStringLiteral("Hledaný text nebyl nalezen.");
const QString kNoFindColumn = QStringLiteral("Není nastaven sloupec pro třídění!");
const QString kActionFailed = QStringLiteral("Vybraná akce byla přerušena!");
// Size of the sort arrow image; the header keeps kArrowWidth + 2 pixels free beside the title for
// it.
constexpr int kArrowWidth = 13;
constexpr int kArrowHeight = 8;
// Blank left either side of a title's text and of a cell's text.
constexpr int kTitleMargin = 3;
constexpr int kCellMargin = 2;

// Draws a grey antialiased triangle on a transparent 13 by 8 image, pointing up when pUp and down
// otherwise.
QImage arrowImage(bool pUp)
{
    QImage img(kArrowWidth, kArrowHeight, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(90, 90, 90));
    QPolygonF tri;
    if (pUp)
        tri << QPointF(2, 7) << QPointF(11, 7) << QPointF(6.5, 1);
    else
        tri << QPointF(2, 1) << QPointF(11, 1) << QPointF(6.5, 7);
    p.drawPolygon(tri);
    return img;
}

// "ARROWZA" (image 0, ascending) and "ARROWAZ" (image 1).
const QImage& sortArrow(bool pAscending)
{
    // Each image is made once, on the first call, and shared by every header; ascending gives the
    // upward triangle.
    static const QImage za = arrowImage(true);
    static const QImage az = arrowImage(false);
    return pAscending ? za : az;
}

// Sets an override cursor for its lifetime and restores it when the scope ends, also when an
// exception leaves it; copying is deleted so that each set is matched by exactly one restore.
class CursorGuard {
public:
    explicit CursorGuard(Qt::CursorShape shape) { QApplication::setOverrideCursor(shape); }
    ~CursorGuard() { QApplication::restoreOverrideCursor(); }
    CursorGuard(const CursorGuard&) = delete;
    CursorGuard& operator=(const CursorGuard&) = delete;
};

using qd::fb::ControlsGuard;

// Always centres vertically; any alignment other than right or centre gives left.
Qt::Alignment qtAlign(TAlignment a)
{
    switch (a) {
    case taRightJustify:
        return Qt::AlignRight | Qt::AlignVCenter;
    case taCenter:
        return Qt::AlignHCenter | Qt::AlignVCenter;
    default:
        return Qt::AlignLeft | Qt::AlignVCenter;
    }
}

// Multiply, then divide, to the nearest integer (the dialog-unit rule).
int muldiv(int a, int b, int c) { return static_cast<int>(std::lround(static_cast<double>(a) * b / c)); }

// Builds and runs the modal find dialog: a label, a line edit preset to pText with all of it
// selected, and the full-text check box, laid out in dialog units. On OK it writes the edit's text
// and the check state back and returns true; on cancel it returns false and leaves both arguments
// as they were.
bool findDialog(QWidget* pParent, QString& pText, bool& pFullText)
{
    QDialog dlg(pParent ? pParent->window() : nullptr);
    dlg.setObjectName(QStringLiteral("frmFind"));
    dlg.setWindowTitle(QStringLiteral("Hledání"));
    const QFontMetrics fm(dlg.font());
    // The base units are the average width of the 52 letters and the font height, so muldiv(8, cx,
    // 4) is two average widths and muldiv(8, cy, 8) one line; with cx 7 and cy 16 the label sits
    // at (14, 16).
    const int cx
        = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 52;
    const int cy = fm.height();
    auto* label = new QLabel(QStringLiteral("Hledaný text:"), &dlg);
    label->setObjectName(QStringLiteral("lblFind"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->move(muldiv(8, cx, 4), muldiv(8, cy, 8));
    // The label is as wide as its text plus 2 but no wider than 164 dialog units (287 pixels with
    // cx 7); heightForWidth then gives the wrapped height.
    const int labelWidth = std::min(fm.horizontalAdvance(label->text()) + 2, muldiv(164, cx, 4));
    label->resize(labelWidth, label->heightForWidth(labelWidth));
    auto* edit = new QLineEdit(&dlg);
    edit->setObjectName(QStringLiteral("edtFind"));
    edit->setMaxLength(255);
    edit->setText(pText);
    edit->selectAll();
    edit->setGeometry(
        label->x(), label->y() + label->height() + 5, muldiv(164, cx, 4), edit->sizeHint().height());
    auto* check = new QCheckBox(QStringLiteral("&Fulltextové vyhledávání (Alt + F)"), &dlg);
    check->setObjectName(QStringLiteral("chkFullText"));
    check->setChecked(pFullText);
    // The check box stands 15 pixels right of the label and is at least wide enough to reach the
    // edit's right edge, label.x + 164 dialog units.
    const int checkLeft = label->x() + label->width() + 15;
    check->setGeometry(checkLeft, muldiv(8, cy, 8),
        std::max(check->sizeHint().width(), muldiv(164, cx, 4) - checkLeft + label->x()),
        check->sizeHint().height());
    // The buttons sit 15 pixels under the edit; OK is the default button, so Enter in the edit
    // accepts.
    const int buttonTop = edit->y() + edit->height() + 15;
    auto* ok = new QPushButton(QStringLiteral("OK"), &dlg);
    ok->setObjectName(QStringLiteral("btnOK"));
    ok->setDefault(true);
    ok->setGeometry(muldiv(38, cx, 4), buttonTop, muldiv(50, cx, 4), muldiv(14, cy, 8));
    auto* storno = new QPushButton(QStringLiteral("Storno"), &dlg);
    storno->setObjectName(QStringLiteral("btnStorno"));
    storno->setGeometry(muldiv(92, cx, 4), buttonTop, muldiv(50, cx, 4), muldiv(14, cy, 8));
    QObject::connect(ok, &QPushButton::clicked, &dlg, &QDialog::accept);
    QObject::connect(storno, &QPushButton::clicked, &dlg, &QDialog::reject);
    // The check box's Czech caption decides the width in DejaVu Sans.
    const int width = std::max(muldiv(180, cx, 4), check->x() + check->width() + muldiv(8, cx, 4));
    // Width is the larger of 180 dialog units and the check box's right edge plus two average
    // widths; the height ends 13 pixels under the buttons.
    dlg.setFixedSize(width, buttonTop + ok->height() + 13);
    // Centred on the primary screen's available area, not on the parent window.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        dlg.move(screen->availableGeometry().center() - QPoint(dlg.width() / 2, dlg.height() / 2));
    // Focus starts in the edit, so typing replaces the selected earlier text.
    edit->setFocus();
    // Any result other than Accepted counts as cancel.
    if (qd::platform::execModal(dlg) != QDialog::Accepted)
        return false;
    pText = edit->text();
    pFullText = check->isChecked();
    return true;
}

} // namespace

// ---------------------------------------------------------------- display

QString p_GridDisplayText(const qd::fb::DsField* /*pField*/, const QVariant& pValue)
{
    // Null shows empty. Dates use day.month.year and times 24-hour clock; a double 1234.5 shows as
    // 1234,5, with at most 15 significant digits and a comma for the point; booleans show True or
    // False; other types use QVariant's own text.
    if (pValue.isNull())
        return {};
    switch (pValue.metaType().id()) {
    case QMetaType::QDate:
        return pValue.toDate().toString(QStringLiteral("dd.MM.yyyy"));
    case QMetaType::QTime:
        return pValue.toTime().toString(QStringLiteral("hh:mm:ss"));
    case QMetaType::QDateTime:
        return pValue.toDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
    case QMetaType::Double:
    case QMetaType::Float:
        return QString::number(pValue.toDouble(), 'g', 15).replace(QLatin1Char('.'), QLatin1Char(','));
    case QMetaType::Bool:
        return pValue.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    default:
        return pValue.toString();
    }
}

// Looks the field up by name on every call, so it follows the new fields a reopen creates; null
// when the column has no grid, the grid has no dataset, the dataset is closed or FieldName is
// empty.
qd::fb::DsField* TColumn::Field() const
{
    if (!fGrid || !fGrid->DataSet() || !fGrid->DataSet()->Active() || FieldName.isEmpty())
        return nullptr;
    return fGrid->DataSet()->FindField(FieldName);
}

// ---------------------------------------------------------------- model

TADBGridModel::TADBGridModel(TADBGrid* pGrid)
    : QAbstractTableModel(pGrid)
    , fGrid(pGrid)
{
}

// Counts are the model's cached fRows and fColumns, set only by p_Reset and p_SyncRows; they stay
// behind the dataset until one of these runs.
int TADBGridModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : fRows; }

int TADBGridModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : fColumns; }

// Alignment comes from the column; display text is read by row from the dataset's fetched rows
// (ValueAt with the field's index) and formatted by p_GridDisplayText, so a column without a field
// shows empty.
QVariant TADBGridModel::data(const QModelIndex& index, int role) const
{
    // Checked against the grid's own column list, which can shrink before the model's cached count
    // is reset.
    if (!index.isValid() || index.column() >= fGrid->ColumnCount())
        return {};
    const TColumn& col = fGrid->Columns(index.column());
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(qtAlign(col.Alignment));
    if (role != Qt::DisplayRole)
        return {};
    qd::fb::DsField* field = col.Field();
    if (!field)
        return {};
    return p_GridDisplayText(field, fGrid->DataSet()->ValueAt(index.row(), field->Index()));
}

// Only the horizontal display role gives a caption; paintSection draws its titles itself through
// p_TitleText.
QVariant TADBGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section < fGrid->ColumnCount())
        return fGrid->Columns(section).Title.Caption;
    return {};
}

// More rows exist while the dataset has not fetched everything, or has fetched rows the model has
// not counted yet; false for a closed or missing dataset and for any child index.
bool TADBGridModel::canFetchMore(const QModelIndex& parent) const
{
    qd::fb::DataSet* ds = fGrid->DataSet();
    return !parent.isValid() && ds && ds->Active() && (!ds->AllFetched() || ds->FetchedCount() > fRows);
}

// Asks the dataset for 256 more rows; a fetch error is only logged, and p_SyncRows still announces
// whatever rows did arrive.
void TADBGridModel::fetchMore(const QModelIndex& parent)
{
    qd::fb::DataSet* ds = fGrid->DataSet();
    if (parent.isValid() || !ds || !ds->Active())
        return;
    try {
        ds->FetchMore(256);
    } catch (const std::exception& e) {
        qWarning("Další řádky nelze načíst: %s", e.what());
    }
    p_SyncRows();
}

// Takes the row count from the dataset's fetched rows (0 when closed) and the column count from
// the grid, between begin and end so views drop every index they held.
void TADBGridModel::p_Reset()
{
    beginResetModel();
    qd::fb::DataSet* ds = fGrid->DataSet();
    fRows = ds && ds->Active() ? ds->FetchedCount() : 0;
    fColumns = fGrid->ColumnCount();
    endResetModel();
}

// A growth is announced as inserted rows, so the view keeps its current index and scroll position;
// a shrink falls back to a full reset. With 256 rows counted and 300 fetched, rows 256 to 299 are
// inserted.
void TADBGridModel::p_SyncRows()
{
    qd::fb::DataSet* ds = fGrid->DataSet();
    const int rows = ds && ds->Active() ? ds->FetchedCount() : 0;
    if (rows > fRows) {
        beginInsertRows({}, fRows, rows - 1);
        fRows = rows;
        endInsertRows();
    } else if (rows < fRows) {
        p_Reset();
    }
}

// ---------------------------------------------------------------- header

TADBGridHeader::TADBGridHeader(TADBGrid* pGrid)
    : QHeaderView(Qt::Horizontal, pGrid)
    , fGrid(pGrid)
{
    // Sections can be clicked for sort or find and resized by hand but not moved, so sections keep
    // the order of the grid's column list.
    setSectionsClickable(true);
    setSectionsMovable(false);
    setHighlightSections(false);
    setSectionResizeMode(QHeaderView::Interactive);
    setStretchLastSection(false);
    // At least 1 pixel, matching the std::max(width, 1) the grid passes to resizeSection.
    setMinimumSectionSize(1);
}

// While hot-find text is typed it replaces the caption of the find column (FColNum); the sorted
// column's caption is shortened by p_ShortenTitle to the room beside the arrow; other columns show
// the caption unchanged.
QString TADBGridHeader::p_TitleText(int pCol) const
{
    if (pCol < 0 || pCol >= fGrid->ColumnCount())
        return {};
    const TColumn& col = fGrid->Columns(pCol);
    if (!fGrid->FHotText.isEmpty() && pCol == fGrid->FColNum)
        return fGrid->FHotText;
    if (pCol == fGrid->FSortIndex && fGrid->FDrawArrow) {
        const QFontMetrics fm(font());
        const int room = p_TitleTextRect(pCol, QRect(0, 0, sectionSize(pCol), height())).width();
        return p_ShortenTitle(col.Title.Caption, room, col.Title.Alignment == taRightJustify,
            [&fm](const QString& s) { return fm.horizontalAdvance(s); });
    }
    return col.Title.Caption;
}

// The section less 3 pixels each side and, for the sorted column while its arrow shows, 15 more
// pixels on the arrow's side: the left for a right-justified title, the right otherwise. A
// 100-pixel section gives 94 pixels of text, or 79 beside the arrow.
QRect TADBGridHeader::p_TitleTextRect(int pCol, const QRect& pSection) const
{
    QRect r = pSection.adjusted(kTitleMargin, 0, -kTitleMargin, 0);
    if (pCol >= 0 && pCol < fGrid->ColumnCount() && pCol == fGrid->FSortIndex && fGrid->FDrawArrow) {
        if (fGrid->Columns(pCol).Title.Alignment == taRightJustify)
            r.setLeft(r.left() + kArrowWidth + 2);
        else
            r.setRight(r.right() - kArrowWidth - 2);
    }
    return r;
}

// Draws the style's empty section, then either the attachment icon or the title text and arrow,
// with the viewport held by TCanvasLock.
void TADBGridHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    // Sections past the grid's columns get Qt's own painting.
    if (logicalIndex < 0 || logicalIndex >= fGrid->ColumnCount()) {
        QHeaderView::paintSection(painter, rect, logicalIndex);
        return;
    }
    TCanvasLock::Guard lock(viewport());
    const TColumn& col = fGrid->Columns(logicalIndex);
    QStyleOptionHeader opt;
    initStyleOption(&opt);
    opt.rect = rect;
    opt.section = logicalIndex;
    // Text and the style's sort indicator are cleared so the background carries neither; the text
    // and arrow are drawn below.
    opt.text.clear();
    opt.sortIndicator = QStyleOptionHeader::None;
    style()->drawControl(QStyle::CE_HeaderSection, &opt, painter, this);
    // The paper clip stands for a column of attachments without a caption.
    if (col.FieldName == QLatin1String("c_Prilohy") && col.Title.Caption.trimmed().isEmpty()) {
        // The 16-pixel icon is centred in the section and is drawn only when the image-list module
        // exists; either way no text follows.
        if (dmQxrImgList)
            dmQxrImgList->imgList16->Draw(
                *painter, rect.left() + rect.width() / 2 - 8, rect.top(), TdmQxrImgList::idxAttachment);
        return;
    }
    const bool arrow = logicalIndex == fGrid->FSortIndex && fGrid->FDrawArrow;
    TAlignment align = col.Title.Alignment;
    // A centred title turns left-justified while it has the arrow, so the text keeps clear of the
    // arrow on the right.
    if (arrow && align == taCenter)
        align = taLeftJustify;
    painter->save();
    painter->setPen(
        col.Title.FontColor.isValid() ? col.Title.FontColor : palette().color(QPalette::WindowText));
    painter->setClipRect(rect);
    painter->drawText(p_TitleTextRect(logicalIndex, rect),
        static_cast<int>(qtAlign(align)) | Qt::TextSingleLine, p_TitleText(logicalIndex));
    if (arrow) {
        // The arrow goes 2 pixels in from the left edge for a right-justified title and from the
        // right edge otherwise, vertically centred: top + height / 2 - 4 for its 8-pixel height.
        const int x = align == taRightJustify ? rect.left() + 2 : rect.right() - kArrowWidth - 2;
        painter->drawImage(x, rect.top() + rect.height() / 2 - 4, sortArrow(fGrid->FSortAZ));
    }
    painter->restore();
}

// Records every section's width before Qt handles the press, so the release can tell which column
// a drag resized; the press also sets TitleClicked and drops any hot-find text.
void TADBGridHeader::mousePressEvent(QMouseEvent* e)
{
    fPressWidths.clear();
    for (int i = 0; i < count(); ++i)
        fPressWidths.push_back(sectionSize(i));
    fPressed = true;
    fGrid->TitleClicked = true;
    fGrid->FHotText.clear();
    viewport()->update();
    QHeaderView::mousePressEvent(e);
}

// Compares widths with those taken at the press; the first visible column whose width changed
// takes the new Width and, with ColumnsWidthChanging set, goes to p_ColumnResized. Dragging a
// column from 80 to 120 passes delta 40 and old width 80. Only one column is handled per release.
void TADBGridHeader::mouseReleaseEvent(QMouseEvent* e)
{
    QHeaderView::mouseReleaseEvent(e);
    if (!fPressed)
        return;
    fPressed = false;
    // Bounded by the grid's columns and the widths recorded, in case the column list changed
    // between press and release.
    const int n = std::min<int>(count(), fGrid->ColumnCount());
    for (int i = 0; i < n && i < static_cast<int>(fPressWidths.size()); ++i) {
        const int old = fPressWidths[static_cast<size_t>(i)];
        const int now = sectionSize(i);
        if (now == old || isSectionHidden(i))
            continue;
        fGrid->Columns(i).Width = now;
        if (fGrid->ColumnsWidthChanging) {
            fGrid->ColumnWidthChangedByUser = true;
            fGrid->p_Guard(kActionFailed, [&] { fGrid->p_ColumnResized(fGrid, i, now - old, old); });
        }
        break;
    }
}

// Double clicks on titles reach Qt only when DblClickOnTitle is set.
void TADBGridHeader::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (fGrid->DblClickOnTitle)
        QHeaderView::mouseDoubleClickEvent(e);
}

// ---------------------------------------------------------------- delegate

TADBGridDelegate::TADBGridDelegate(TADBGrid* pGrid)
    : QStyledItemDelegate(pGrid)
    , fGrid(pGrid)
{
}

// Paints one cell: records the text width for autosize, fills the background, then hands drawing
// to OnDrawColumnCell or draws the aligned text, and last calls AfterDrawColumnCell.
void TADBGridDelegate::paint(
    QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const int row = index.row();
    const int colIndex = index.column();
    if (colIndex >= fGrid->ColumnCount())
        return;
    TColumn& col = fGrid->Columns(colIndex);
    const bool selected = option.state & QStyle::State_Selected;
    const QString text = index.data(Qt::DisplayRole).toString();
    // Keeps the widest text painted so far plus 6 for each column below 999, which p_Autosize uses
    // as the fitting width.
    if (colIndex < 999) {
        const int w = option.fontMetrics.horizontalAdvance(text) + 6;
        int& widest = fGrid->FColMaxWidths[static_cast<size_t>(colIndex)];
        widest = std::max(widest, w);
    }
    TCanvasLock::Guard lock(painter->device());
    // FDrawRow and FDrawCol tell p_DrawValue which row is being painted; EndDraw sets both back to
    // -1 when paint leaves, also by an exception, so outside painting p_DrawValue reads the
    // current record.
    fGrid->FDrawRow = row;
    fGrid->FDrawCol = colIndex;
    struct EndDraw {
        TADBGrid* g;
        ~EndDraw() { g->FDrawRow = g->FDrawCol = -1; }
    } endDraw { fGrid };
    painter->save();
    // A row marked through the selection properties uses gvSelectionColor: as text colour when
    // selected, as background when not.
    const bool marked = fGrid->p_RowIsSelected(row);
    QColor textColor = option.palette.color(QPalette::Text);
    if (selected) {
        fGrid->p_FillRect(*painter, option.rect, row, true);
        textColor = marked ? gvSelectionColor : option.palette.color(QPalette::HighlightedText);
    } else {
        // Background order: marked colour first, else the stripe colour on every second row (rows
        // 2, 4, 6 counting from 1) while FColorFocus is off or the grid has focus, else the base
        // colour.
        QColor bg = fGrid->palette().color(QPalette::Base);
        if (marked) {
            bg = gvSelectionColor;
        } else if (fGrid->FAlternateRowColor.isValid() && (row + 1) % 2 == 0
            && (!fGrid->FColorFocus || fGrid->hasFocus())) {
            // By the record's row, so the stripes stay with the records when
            // the grid scrolls.
            bg = fGrid->FAlternateRowColor;
        }
        painter->fillRect(option.rect, bg);
    }
    // A handler replaces only the text drawing; the background is already filled and the painter
    // is restored afterwards.
    if (fGrid->OnDrawColumnCell) {
        fGrid->OnDrawColumnCell(*painter, option.rect, colIndex, col, selected);
    } else {
        painter->setPen(textColor);
        painter->setClipRect(option.rect);
        painter->drawText(option.rect.adjusted(kCellMargin, 0, -kCellMargin, 0),
            static_cast<int>(qtAlign(col.Alignment)) | Qt::TextSingleLine, text);
    }
    painter->restore();
    // Runs after restore, so it gets the painter as it was before this cell.
    if (fGrid->AfterDrawColumnCell)
        fGrid->AfterDrawColumnCell(*painter, option.rect, colIndex, col, selected);
}

// ---------------------------------------------------------------- grid

TADBGrid::TADBGrid(QWidget* AOwner)
    : QTableView(AOwner)
    , fSelf(this)
{
    // Each column's widest painted width starts at 1.
    FColMaxWidths.fill(1);
    ColorActive = clWindow();
    ColorInactive = clBtnFace();
    FSelectionProperties = new TSelectionProperties(this);
    fModel = new TADBGridModel(this);
    setModel(fModel);
    // Model, header and delegate are children of the grid; the header exists before any column is
    // applied, since p_ApplyColumns resizes its sections.
    fHeader = new TADBGridHeader(this);
    setHorizontalHeader(fHeader);
    setItemDelegate(new TADBGridDelegate(this));
    // Whole rows, one at a time, no editing: the current row follows the dataset's record.
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab leaves the grid instead of moving between cells.
    setTabKeyNavigation(false);
    setWordWrap(false);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Fixed row height of the font height plus 4; p_FillViewport uses it to work out how many rows
    // fill the view.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Only sections within the column list are handled; TitleClick runs under p_Guard, so an error
    // shows the sort message.
    connect(fHeader, &QHeaderView::sectionClicked, this, [this](int section) {
        if (section >= 0 && section < ColumnCount())
            p_Guard(kSortError, [&] { TitleClick(&Columns(section)); });
    });
}

TADBGrid::~TADBGrid() { p_Release(); }

// Saves the column layout and detaches from the dataset's change notifications; a failed save is
// only logged, so destruction goes on.
void TADBGrid::p_Release()
{
    if (!fDataSet)
        return;
    try {
        LoadOrSaveColumnParams(true);
    } catch (const std::exception& e) {
        qWarning("Rozvržení sloupců nelze uložit: %s", e.what());
    }
    fDataSet->RemoveChangeListener(fListener);
    fDataSet = nullptr;
}

// Moves the change listener from the old dataset to the new one. An open dataset gets default
// columns when the grid has none or has columns built from a dataset; the columns are then
// applied, which also resets the model.
void TADBGrid::setDataSet(qd::fb::DataSet* pDataSet)
{
    if (fDataSet == pDataSet)
        return;
    if (fDataSet)
        fDataSet->RemoveChangeListener(fListener);
    fDataSet = pDataSet;
    if (fDataSet)
        fListener = fDataSet->AddChangeListener([this](qd::fb::DataSetChange c) { p_DataSetChanged(c); });
    if (fDataSet && fDataSet->Active() && (fColumns.empty() || fAutoColumns))
        p_BuildDefaultColumns();
    p_ApplyColumns();
}

// One column per visible field, DisplayWidth times the average character width plus 4: 10
// characters at 7 pixels give 74. AddColumn clears fAutoColumns, so it is set again last to mark
// the columns as built from the dataset.
void TADBGrid::p_BuildDefaultColumns()
{
    ClearColumns();
    const int cx = std::max(1, fontMetrics().averageCharWidth());
    for (int i = 0; i < fDataSet->FieldCount(); ++i) {
        const qd::fb::DsField& f = fDataSet->Fields(i);
        if (f.Visible)
            AddColumn(f.FieldName(), f.DisplayWidth * cx + 4, f.DisplayLabel);
    }
    fAutoColumns = true;
}

// Appends a column whose caption defaults to the field name and whose index is its place in the
// list; a column added this way marks the list as no longer automatic.
TColumn& TADBGrid::AddColumn(const QString& pFieldName, int pWidth, const QString& pCaption)
{
    auto col = std::make_unique<TColumn>();
    col->fGrid = this;
    col->fIndex = ColumnCount();
    col->FieldName = pFieldName;
    col->Width = pWidth;
    col->Title.Caption = pCaption.isEmpty() ? pFieldName : pCaption;
    fColumns.push_back(std::move(col));
    fAutoColumns = false;
    // The caption width seeds the column's widest painted width; columns from index 999 on share
    // the last slot.
    FColMaxWidths[static_cast<size_t>(std::min(ColumnCount() - 1, 999))]
        = fontMetrics().horizontalAdvance(fColumns.back()->Title.Caption);
    return *fColumns.back();
}

// Also forgets the sorted column, as FSortIndex indexes this list.
void TADBGrid::ClearColumns()
{
    fColumns.clear();
    FSortIndex = -1;
}

// Resets the model, renumbers the columns, hides invisible ones and sizes visible ones to at least
// 1 pixel, then fetches rows to fill the view and puts the current index on the dataset's record.
// fApplying keeps setColumnsResize and StretchColumns idle meanwhile.
void TADBGrid::p_ApplyColumns()
{
    fModel->p_Reset();
    fApplying = true;
    for (int i = 0; i < ColumnCount(); ++i) {
        TColumn& c = Columns(i);
        c.fIndex = i;
        setColumnHidden(i, !c.Visible);
        if (c.Visible)
            fHeader->resizeSection(i, std::max(c.Width, 1));
    }
    fApplying = false;
    p_FillViewport();
    p_SyncCurrent();
}

// Widths in column order with -1 for hidden columns; the stretch and resize helpers work on this
// vector, and p_SetWidths skips the -1 entries.
std::vector<int> TADBGrid::p_Widths() const
{
    std::vector<int> w;
    for (const auto& c : fColumns)
        w.push_back(c->Visible ? c->Width : -1);
    return w;
}

// A vector shorter than the column list leaves the remaining columns as they are.
void TADBGrid::p_SetWidths(const std::vector<int>& pWidths)
{
    fApplying = true;
    for (size_t i = 0; i < pWidths.size() && i < fColumns.size(); ++i) {
        if (pWidths[i] < 0)
            continue;
        fColumns[i]->Width = pWidths[i];
        fHeader->resizeSection(static_cast<int>(i), std::max(pWidths[i], 1));
    }
    fApplying = false;
}

// On open the columns may be rebuilt and sort marks kept or dropped; on close or data change the
// model is reset and the columns applied; on scroll the new rows are counted and the current row
// follows the record. The header repaints in every case.
void TADBGrid::p_DataSetChanged(qd::fb::DataSetChange pChange)
{
    if (!fSelf)
        return;
    switch (pChange) {
    case qd::fb::DataSetChange::Opened: {
        // A different statement (not only another ORDER BY) drops the sort
        // decorations that belonged to the old one.
        const QString stripped = p_StripOrderBy(fDataSet->SelectSQL.join(QStringLiteral("\r\n")));
        if (fColumns.empty() || fAutoColumns) {
            // Columns built again for the same statement keep its marks.
            const int sortIndex = FSortIndex;
            std::vector<QColor> colours;
            for (const auto& c : fColumns)
                colours.push_back(c->Title.FontColor);
            p_BuildDefaultColumns();
            // Kept only when the rebuilt list has as many columns as before; otherwise the new
            // columns start uncoloured and FSortIndex stays at the -1 set by ClearColumns.
            if (stripped == FOldSelSql && colours.size() == fColumns.size()) {
                FSortIndex = sortIndex;
                for (size_t i = 0; i < colours.size(); ++i)
                    fColumns[i]->Title.FontColor = colours[i];
            }
        }
        // The first statement seen, with FOldSelSql still empty, leaves FDrawArrow alone; a later
        // different one hides the arrow.
        if (stripped != FOldSelSql) {
            if (!FOldSelSql.isEmpty())
                FDrawArrow = false;
            FOldSelSql = stripped;
        }
        p_ApplyColumns();
        break;
    }
    // Close and data change get the same full refresh.
    case qd::fb::DataSetChange::Closed:
    case qd::fb::DataSetChange::DataChanged:
        fModel->p_Reset();
        p_ApplyColumns();
        break;
    // Scrolling only counts the rows fetched meanwhile and moves the current row.
    case qd::fb::DataSetChange::Scrolled:
        fModel->p_SyncRows();
        p_SyncCurrent();
        break;
    }
    fHeader->viewport()->update();
}

// Moves the view's current index to the dataset's record, RecNo 5 being row 4, and keeps the
// current column when it exists. A record the model has not counted yet is left alone. fSyncing
// keeps currentChanged from sending the move back.
void TADBGrid::p_SyncCurrent()
{
    if (fSyncing || !fDataSet || !fDataSet->Active())
        return;
    const int row = fDataSet->RecNo() - 1;
    if (row < 0 || row >= fModel->rowCount())
        return;
    fSyncing = true;
    const int col = std::max(0, currentIndex().column());
    setCurrentIndex(fModel->index(row, std::min(col, std::max(0, fModel->columnCount() - 1))));
    fSyncing = false;
}

// The other direction: a row chosen in the view sets RecNo to row + 1. Skipped while syncing and
// when the dataset is already there; a failure is only logged and the view keeps the row the user
// chose.
void TADBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTableView::currentChanged(current, previous);
    if (fSyncing || !fDataSet || !fDataSet->Active() || !current.isValid())
        return;
    if (current.row() == fDataSet->RecNo() - 1)
        return;
    fSyncing = true;
    try {
        fDataSet->SetRecNo(current.row() + 1);
    } catch (const std::exception& e) {
        qWarning("Záznam nelze nastavit: %s", e.what());
    }
    fSyncing = false;
}

// -1 when there is no open dataset or no current record.
int TADBGrid::CurrentRow() const { return fDataSet && fDataSet->Active() ? fDataSet->RecNo() - 1 : -1; }

// ---- properties

void TADBGrid::setSelectionProperties(const TSelectionProperties* pValue)
{
    // Copies into the grid's own properties object; null leaves them unchanged.
    if (pValue)
        FSelectionProperties->Assign(*pValue);
}

// The flag does not change while columns are applied or when there are none; turning it on
// stretches the columns at once.
void TADBGrid::setColumnsResize(bool pValue)
{
    if (pValue == FColumnsResize || fApplying || fColumns.empty())
        return;
    FColumnsResize = pValue;
    if (pValue)
        StretchColumns();
}

// With focus colouring on, the base starts as ColorInactive until focusInEvent switches it to
// ColorActive; turning it off sets ColorActive.
void TADBGrid::setColorFocus(bool pValue)
{
    if (pValue == FColorFocus)
        return;
    FColorFocus = pValue;
    QPalette pal = palette();
    pal.setColor(QPalette::Base, pValue ? ColorInactive : ColorActive);
    setPalette(pal);
}

// Each title takes its column's cell alignment; turning the flag off keeps the current title
// alignments.
void TADBGrid::setAutoAlignTitle(bool pValue)
{
    FAutoAlignTitle = pValue;
    if (pValue)
        for (auto& c : fColumns)
            c->Title.Alignment = c->Alignment;
}

// A colour set here is no longer replaced by the global default on show and focus.
void TADBGrid::setAlternateRowColor(const QColor& pValue)
{
    FAlternateRowColor = pValue;
    FUseDefaultAlternateColor = false;
    viewport()->update();
}

// Only while no colour was set explicitly.
void TADBGrid::p_ApplyDefaultAlternateColor()
{
    if (FUseDefaultAlternateColor)
        FAlternateRowColor = gvDefaultAlternateRowColor;
}

// The find field and origin are set by title clicks and sorting, the find string by the find
// dialog.
void TADBGrid::setFindString(const QString& pValue)
{
    if (FFindString != pValue)
        FFindString = pValue;
}

void TADBGrid::setFindField(const QString& pValue)
{
    if (FFindField != pValue)
        FFindField = pValue;
}

void TADBGrid::setFindOrigin(const QString& pValue)
{
    if (FFindOrigin != pValue)
        FFindOrigin = pValue;
}

// First column with that field name; pIndex is -1 when none.
bool TADBGrid::FindColumnWithFieldName(const QString& pFieldName, int& pIndex) const
{
    for (int i = 0; i < ColumnCount(); ++i)
        if (Columns(i).FieldName == pFieldName) {
            pIndex = i;
            return true;
        }
    pIndex = -1;
    return false;
}

// Unknown names are ignored; otherwise every column is applied again.
void TADBGrid::p_ColumnVisible(const QString& pFieldName, bool pVisible)
{
    int i = -1;
    if (!FindColumnWithFieldName(pFieldName, i))
        return;
    Columns(i).Visible = pVisible;
    p_ApplyColumns();
}

// ---- layout

void TADBGrid::StretchColumns()
{
    // Nothing happens while columns are being applied.
    if (fApplying)
        return;
    // The first call applies AutoAlignTitle once, whether or not stretching is on.
    if (FDoFirstAutoAlign) {
        FDoFirstAutoAlign = false;
        setAutoAlignTitle(FAutoAlignTitle);
    }
    // Needs ColumnsResize, columns and FDoStretchColumns; the flag is cleared while stretching, so
    // the header resizes this causes do not start another stretch from the resize events.
    if (!FColumnsResize || fColumns.empty() || !FDoStretchColumns)
        return;
    FDoStretchColumns = false;
    try {
        // p_StretchWidths fits the visible widths to the viewport width; an error is only logged.
        p_SetWidths(p_StretchWidths(p_Widths(), viewport()->width()));
    } catch (const std::exception& e) {
        qWarning("Šířky sloupců nelze upravit: %s", e.what());
    }
    FDoStretchColumns = true;
}

// Lets p_FillLastColumnWidths adjust the widths to the viewport width, as after a user resize.
void TADBGrid::p_FillLastColumn()
{
    try {
        p_SetWidths(p_FillLastColumnWidths(p_Widths(), viewport()->width()));
    } catch (const std::exception& e) {
        qWarning("Šířku posledního sloupce nelze upravit: %s", e.what());
    }
}

// Lets p_ColumnResizedWidths spread the change of pCol from pOldWidth by pDelta, then fills the
// last column; stretching is held off so these resizes are not stretched again.
void TADBGrid::p_ColumnResized(QObject* /*Sender*/, int pCol, int pDelta, int pOldWidth)
{
    if (!ColumnsWidthChanging)
        return;
    FDoStretchColumns = false;
    p_SetWidths(p_ColumnResizedWidths(p_Widths(), pCol, pDelta, pOldWidth));
    p_FillLastColumn();
    FDoStretchColumns = true;
}

// Fits both title and text: the title in the header font plus 3 pixels each side, the text plus 2
// each side plus the grid line, with empty text counting 0. A 40-pixel title and 55-pixel text
// with grid lines give max(46, 60) = 60.
int TADBGrid::p_FittingWidth(const QString& pTitle, const QString& pCellText) const
{
    // A cell is the column less the grid line.
    const int grid = showGrid() ? 1 : 0;
    const int title = fHeader->fontMetrics().horizontalAdvance(pTitle) + 2 * kTitleMargin;
    const int cell
        = pCellText.isEmpty() ? 0 : fontMetrics().horizontalAdvance(pCellText) + 2 * kCellMargin + grid;
    return std::max(title, cell);
}

// Sets each visible column below 999 to the widest text recorded while painting.
// ColumnsWidthChanging and ColumnsResize are off meanwhile, so the StretchColumns call inside does
// nothing; setColumnsResize then restores the flag and, when it was on, stretches.
void TADBGrid::p_Autosize()
{
    const bool changing = ColumnsWidthChanging;
    const bool resize = FColumnsResize;
    ColumnsWidthChanging = false;
    FColumnsResize = false;
    try {
        std::vector<int> w = p_Widths();
        for (size_t i = 0; i < w.size() && i < 999; ++i)
            if (w[i] > 0)
                w[i] = FColMaxWidths[i];
        p_SetWidths(w);
        StretchColumns();
        // Marks the widths as chosen by the user.
        ColumnWidthChangedByUser = true;
    } catch (const std::exception& e) {
        qWarning("Šířky sloupců nelze přizpůsobit: %s", e.what());
    }
    ColumnsWidthChanging = changing;
    setColumnsResize(resize);
}

// A viewport resize stretches the columns when allowed and fetches rows to fill the larger area.
bool TADBGrid::viewportEvent(QEvent* event)
{
    const bool r = QTableView::viewportEvent(event);
    if (event->type() == QEvent::Resize) {
        if (FDoStretchColumns)
            StretchColumns();
        p_FillViewport();
    }
    return r;
}

void TADBGrid::p_FillViewport()
{
    // Rows the dataset fetched on its own, and enough further ones to fill
    // the visible area; the rest come as the user scrolls.
    fModel->p_SyncRows();
    const int rowHeight = std::max(1, verticalHeader()->defaultSectionSize());
    // Fetches until the rows cover the viewport height plus one row or a fetch adds nothing: a
    // 300-pixel viewport with 20-pixel rows needs 16 rows, which one fetch of 256 already covers.
    while (fModel->rowCount() * rowHeight < viewport()->height() + rowHeight && fModel->canFetchMore({})) {
        const int before = fModel->rowCount();
        fModel->fetchMore({});
        if (fModel->rowCount() == before)
            break;
    }
}

// The widget's own resize stretches too.
void TADBGrid::resizeEvent(QResizeEvent* event)
{
    QTableView::resizeEvent(event);
    if (FDoStretchColumns)
        StretchColumns();
}

// Before the grid first paints, the default stripe colour is applied and the stored layout loaded;
// the load runs on every show.
void TADBGrid::showEvent(QShowEvent* event)
{
    p_ApplyDefaultAlternateColor();
    LoadOrSaveColumnParams(false);
    QTableView::showEvent(event);
}

// ---- painting helpers

bool TADBGrid::p_RowIsSelected(int pRow)
{
    // A row counts as marked only when marking is on globally, the grid's selection properties are
    // in use (Pouzij) and they hold the row.
    return gvSelectionEnabled && FSelectionProperties->Pouzij && FSelectionProperties->p_IsRowSelected(pRow);
}

// Selected cells get the highlight of the active or inactive palette group by focus; other cells
// get the painter's brush, or the base colour when the painter has none.
void TADBGrid::p_FillRect(QPainter& pPainter, const QRect& pRect, int /*pRow*/, bool pSelected)
{
    TCanvasLock::Guard lock(pPainter.device());
    if (pSelected) {
        const QPalette::ColorGroup group = hasFocus() ? QPalette::Active : QPalette::Inactive;
        pPainter.fillRect(pRect, palette().brush(group, QPalette::Highlight));
    } else {
        pPainter.fillRect(pRect,
            pPainter.brush().style() == Qt::NoBrush ? palette().brush(QPalette::Base) : pPainter.brush());
    }
}

// While a cell is painted, the value in that row; otherwise the field's value on the current
// record.
QVariant TADBGrid::p_DrawValue(const qd::fb::DsField* pField) const
{
    if (!pField || !fDataSet || !fDataSet->Active())
        return {};
    if (FDrawRow >= 0)
        return fDataSet->ValueAt(FDrawRow, pField->Index());
    return pField->Value();
}

// Helper for draw handlers: fills the cell and draws the column's field value, aligned, in the
// text or highlighted-text colour.
void TADBGrid::p_DrawFont(
    QPainter& pPainter, const QRect& pRect, int pDataCol, TColumn& pColumn, bool pSelected)
{
    TCanvasLock::Guard lock(pPainter.device());
    const qd::fb::DsField* field = pColumn.Field();
    const QString text = field ? p_GridDisplayText(field, p_DrawValue(field)) : QString();
    p_FillRect(pPainter, pRect, pDataCol, pSelected);
    pPainter.save();
    pPainter.setPen(palette().color(pSelected ? QPalette::HighlightedText : QPalette::Text));
    pPainter.drawText(pRect.adjusted(kCellMargin, 0, -kCellMargin, 0),
        static_cast<int>(qtAlign(pColumn.Alignment)) | Qt::TextSingleLine, text);
    pPainter.restore();
}

// For a selected cell, sets the painter's brush and pen to the highlight colours that p_FillRect
// and later text use; an unselected cell leaves the painter as it is.
void TADBGrid::p_DrawBrush(QPainter& pPainter, const QRect& /*pRect*/, TColumn& /*pColumn*/, bool pSelected)
{
    if (!pSelected)
        return;
    pPainter.setBrush(
        palette().brush(hasFocus() ? QPalette::Active : QPalette::Inactive, QPalette::Highlight));
    pPainter.setPen(palette().color(QPalette::HighlightedText));
}

// ---- focus, mouse, keys

void TADBGrid::focusInEvent(QFocusEvent* event)
{
    // With focus colouring the base turns ColorActive; a stripe colour that differs from the
    // default is replaced when the default applies.
    QTableView::focusInEvent(event);
    if (FColorFocus) {
        QPalette pal = palette();
        pal.setColor(QPalette::Base, ColorActive);
        setPalette(pal);
    }
    if (FAlternateRowColor != gvDefaultAlternateRowColor) {
        p_ApplyDefaultAlternateColor();
        viewport()->update();
    }
    // A column number not below the field count, or a find field the open dataset no longer has,
    // clears the find settings.
    if (fDataSet && fDataSet->Active()
        && (FColNum + 1 > fDataSet->FieldCount() || !fDataSet->FindField(FFindField))) {
        FColNum = 0;
        FFindTitle.clear();
        setFindField(QString());
    }
}

// The base turns ColorInactive; pending hot-find text is dropped when a find column was chosen.
void TADBGrid::focusOutEvent(QFocusEvent* event)
{
    QTableView::focusOutEvent(event);
    if (FColorFocus) {
        QPalette pal = palette();
        pal.setColor(QPalette::Base, ColorInactive);
        setPalette(pal);
    }
    if (!FFindField.isEmpty() && !FFindTitle.isEmpty() && FColNum < ColumnCount())
        p_EndHotFind();
}

// A click in the cells clears TitleClicked, which the header sets on its own presses, and ends the
// hot find.
void TADBGrid::mousePressEvent(QMouseEvent* event)
{
    TitleClicked = false;
    QTableView::mousePressEvent(event);
    p_EndHotFind();
}

void TADBGrid::mouseDoubleClickEvent(QMouseEvent* event) { QTableView::mouseDoubleClickEvent(event); }

// Repaints header and cells so the caption shows again in place of the typed text.
void TADBGrid::p_EndHotFind()
{
    FHotText.clear();
    fHeader->viewport()->update();
    viewport()->update();
}

// Runs f at an event boundary: an error already shown (TGridErrorShown) is only logged, any other
// std::exception is shown by p_HandleError with pText; exceptions of other types pass through.
template <class F> void TADBGrid::p_Guard(const QString& pText, F&& f)
{
    try {
        f();
    } catch (const TGridErrorShown& e) {
        qWarning("%s", e.what());
    } catch (const std::exception& e) {
        p_HandleError(&e, pText);
    }
}

// Logs the grid's name and the error, then shows a warning box; for the generic and sort messages
// p_ErrorMessage adds the error's details, other texts are shown as they are. An empty pText means
// the generic message.
void TADBGrid::p_HandleError(const std::exception* e, const QString& pText)
{
    if (e)
        qWarning("Chyba v tabulce %s: %s", qPrintable(objectName()), e->what());
    QString text = pText.isEmpty() ? kActionFailed : pText;
    if ((text == kActionFailed || text == kSortError) && e)
        text = p_ErrorMessage(text, *e);
    qd::platform::showMessageBox(
        MessageKind::Warning, QStringLiteral("Chyba"), text, Buttons::Ok, Button::Ok, this);
}

void TADBGrid::keyboardSearch(const QString& /*search*/)
{
    // Typing goes to the hot find of the find column instead.
}

// OnKeyDown sees each key first, starting from an ignored event; if it accepts the event the grid
// does nothing more. Otherwise Qt's navigation, KeyDown and, for a typed character, KeyPress run
// under one guard, and the event is accepted at the end either way.
void TADBGrid::keyPressEvent(QKeyEvent* event)
{
    if (OnKeyDown) {
        event->ignore();
        p_Guard(kActionFailed, [&] { OnKeyDown(event); });
        if (event->isAccepted())
            return;
    }
    // Only typed text goes to the hot find, and Backspace by its key: the
    // keys that edit or move send text of their own on some platforms (X11
    // sends "\x7f" with Delete).
    const QString text = event->text();
    // Shift is allowed, so capitals and shifted characters reach the hot find; Ctrl or Alt keeps
    // them out.
    const Qt::KeyboardModifiers m = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier);
    QChar typed;
    if (m == Qt::NoModifier) {
        // Backspace becomes character 8, which DoHotFind takes as removing the last character.
        if (event->key() == Qt::Key_Backspace)
            typed = QChar(8);
        else if (!text.isEmpty() && !p_IsEditingKey(*event))
            typed = text.at(0);
    }
    // F3 and typed keys report errors with the not-found message, other keys with the generic one.
    p_Guard(event->key() == Qt::Key_F3 || !typed.isNull() ? kNotFound : kActionFailed, [&] {
        QTableView::keyPressEvent(event);
        KeyDown(event);
        if (!typed.isNull())
            KeyPress(typed);
    });
    event->accept();
}

// F3 opens the find, and Ctrl+F3 searches again for the last non-empty find string without the
// dialog. Navigation keys and Enter end the hot find. With Ctrl+Shift+Alt, I, Q, R, F, O and P
// show diagnostic text, M opens the column manager when layouts can be stored, and S autosizes
// when allowed.
void TADBGrid::KeyDown(QKeyEvent* event)
{
    const Qt::KeyboardModifiers m
        = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    const int key = event->key();
    if (key == Qt::Key_F3) {
        FFullTextNext = m == Qt::ControlModifier;
        DoFind();
        return;
    }
    switch (key) {
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_End:
    case Qt::Key_Home:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        p_EndHotFind();
        return;
    default:
        break;
    }
    // Exactly these three modifiers; any two of them alone do nothing here.
    if (m != (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier))
        return;
    switch (key) {
    case Qt::Key_I:
    case Qt::Key_Q:
    case Qt::Key_R:
    case Qt::Key_F:
    case Qt::Key_O:
    case Qt::Key_P: {
        QString text;
        if (p_DiagnosticText(QChar(key), text))
            p_ShowDebugText(text);
        break;
    }
    case Qt::Key_M:
        if (p_CanPersistColumns()) {
            // The manager works on this grid and on FDefaultColumn; with FDefaultColumn set, the
            // next save deletes the stored layout instead of writing it.
            TfrmColumnManager dlg(this, this);
            dlg.fvDefault = FDefaultColumn;
            qd::platform::execModal(dlg);
            FDefaultColumn = dlg.fvDefault;
        }
        break;
    case Qt::Key_S:
        if (AllowAutosizeShortcut)
            p_Autosize();
        break;
    default:
        break;
    }
}

// Return or line feed ends the hot find; any other character goes to DoHotFind when HotFind is on.
void TADBGrid::KeyPress(QChar pKey)
{
    if (pKey == QLatin1Char('\r') || pKey == QLatin1Char('\n')) {
        p_EndHotFind();
        return;
    }
    if (HotFind)
        DoHotFind(pKey);
}

// ---- title click and sorting

void TADBGrid::ColorTitle(TColumn* AColumn)
{
    // Clears every title colour, then colours AColumn's title blue and makes it the find column by
    // caption and index; null only clears.
    for (auto& c : fColumns)
        c->Title.FontColor = QColor();
    FHotText.clear();
    if (AColumn) {
        AColumn->Title.FontColor = QColor(Qt::blue);
        FFindTitle = AColumn->Title.Caption;
        FColNum = static_cast<quint16>(AColumn->Index());
    }
    fHeader->viewport()->update();
}

// With ColumnsSort a click sorts with order 2; else with HotFind it makes the column the hot-find
// column; else with Find it sets only the find field and origin. OnTitleClick then gets the column
// at the same place.
void TADBGrid::TitleClick(TColumn* Column)
{
    if (!fDataSet || !fDataSet->Active() || !Column)
        return;
    // A sort may build the columns again (columns from the dataset): the
    // column is taken anew by its place afterwards.
    const int index = Column->Index();
    if (ColumnsSort) {
        SortColumns(Column, 2);
    } else if (HotFind) {
        if (qd::fb::DsField* f = Column->Field()) {
            setFindField(f->FieldName());
            setFindOrigin(f->Origin);
        }
        FFindTitle = Column->Title.Caption;
        FColNum = static_cast<quint16>(index);
        FHotText.clear();
        ColorTitle(Column);
    } else if (Find) {
        if (qd::fb::DsField* f = Column->Field()) {
            setFindField(f->FieldName());
            setFindOrigin(f->Origin);
        }
    }
    if (OnTitleClick && index < ColumnCount())
        OnTitleClick(&Columns(index));
}

bool TADBGrid::SortColumns(TColumn* pColumn, quint8 pSortOrder)
{
    // Ends any hot find, then sorts by p_FastSort when FastSort is set, else directly by SQL.
    FHotText.clear();
    return FastSort ? p_FastSort(pColumn, pSortOrder) : p_SortBySql(pColumn, pSortOrder);
}

// Above 50000 records on the server, sorts without locating the current record again and without
// fetching all rows, then goes to the first record. Smaller datasets, and a count that cannot be
// read (taken as 50000), get the ordinary sort. A std::exception is logged, gives false, and the
// two flags are restored afterwards.
bool TADBGrid::p_FastSort(TColumn* pColumn, int pOrder)
{
    if (!fDataSet || !fDataSet->Active())
        return false;
    qint64 count = 50000;
    try {
        count = fDataSet->RecordCountFromServer();
    } catch (const std::exception& e) {
        qWarning("Počet záznamů nelze zjistit: %s", e.what());
    }
    if (count <= 50000)
        return p_SortBySql(pColumn, pOrder);
    const bool locate = DoLocate, fetchAll = FFetchAllAS;
    DoLocate = false;
    FFetchAllAS = false;
    bool result = false;
    try {
        result = p_SortBySql(pColumn, pOrder);
        if (fDataSet->Active() && fDataSet->RecNo() > 0)
            fDataSet->First();
    } catch (const TGridErrorShown& e) {
        // The user has heard of it already.
        qWarning("Třídění se nepodařilo: %s", e.what());
        result = false;
    } catch (const std::exception& e) {
        qWarning("Třídění se nepodařilo: %s", e.what());
        result = false;
    }
    DoLocate = locate;
    FFetchAllAS = fetchAll;
    return result;
}

// Describes a field for the ORDER BY rewrite: its name, its 1-based position in the select for
// data fields (0 for others), and, when it has an origin, the table and column or the SQL
// references to sort by.
TSortColumn TADBGrid::p_SortColumn(const qd::fb::DsField& pField)
{
    TSortColumn c;
    c.FieldName = pField.FieldName();
    const bool data = pField.Kind() == qd::fb::FieldKind::Data;
    c.Position = data ? pField.Index() + 1 : 0;
    const QString origin = pField.Origin.trimmed();
    if (origin.isEmpty())
        return c;
    // The server's own description names the table and column as they are
    // stored (a mixed-case name unquoted); an origin the form declared is SQL.
    qd::fb::Query& q = fDataSet->SelectQuery();
    if (data && pField.Index() < q.FieldCount()) {
        const qd::fb::Field& described = q.Fields(pField.Index());
        if (origin == described.FieldOrigin()) {
            c.Origin.push_back({ described.RelationName(), described.SqlName() });
            return c;
        }
    }
    c.Origin = p_ParseSqlRefs(origin);
    return c;
}

// Callers throw TGridErrorShown afterwards, so p_Guard logs the error without a second box.
void TADBGrid::p_SortFailed(const std::exception& e)
{
    const QString text = p_ErrorMessage(kSortError, e);
    qWarning("%s", qPrintable(text));
    qd::platform::showMessageBox(
        MessageKind::Warning, QStringLiteral("Chyba"), text, Buttons::Ok, Button::Ok, this);
}

// Sorts by rewriting the statement: saves widths, current column and the current record's key,
// builds the new ORDER BY, closes, swaps the statement and reopens, then restores widths and
// current cell, sets arrow, title colour and find settings and locates the old record. A field
// that cannot be sorted by is still fetched and marked, and gives false. On failure the old
// statement is reopened, the previous arrow restored, the error shown and TGridErrorShown thrown.
bool TADBGrid::p_SortBySql(TColumn* pColumn, int pOrder)
{
    if (!fDataSet || !fDataSet->Active() || !pColumn)
        return false;
    // Nothing of the column or its field is used after the dataset closes:
    // the reopen makes new fields and, for columns built from the dataset,
    // new columns.
    const int index = pColumn->Index();
    // A sort that does not happen leaves the arrow where the rows are sorted.
    const int previousIndex = FSortIndex;
    const bool previousArrow = FDrawArrow, previousAZ = FSortAZ;
    auto previousArrowBack = [&] {
        FSortIndex = previousIndex;
        FDrawArrow = previousArrow;
        FSortAZ = previousAZ;
    };
    // Set before the checks below; the two catch blocks put the previous value back.
    FSortIndex = index;
    qd::fb::DsField* field = pColumn->Field();
    if (index == -1 || pColumn->FieldName.isEmpty() || !field)
        return false;
    const QString fieldName = pColumn->FieldName;
    // A field can be sorted by when it is a data field of the select or has an origin to name in
    // ORDER BY.
    const bool sortable = field->Kind() == qd::fb::FieldKind::Data || !field->Origin.trimmed().isEmpty();

    // No arrow while the statement changes; it comes back only after success.
    FDrawArrow = false;
    const std::vector<int> widths = p_Widths();
    const int selectedCol = std::max(0, currentIndex().column());

    // The current record's key, to find it again after the reopen.
    QString keyFields;
    QVariantList keyValues;
    // With DoLocate, each data field that is not a blob or array joins the key: names joined by
    // ';' with their values in the same order, as A;B with [7, x].
    if (DoLocate && fDataSet->RecNo() > 0) {
        for (int i = 0; i < fDataSet->FieldCount(); ++i) {
            qd::fb::DsField& f = fDataSet->Fields(i);
            if (f.Kind() != qd::fb::FieldKind::Data || f.IsBlob() || f.DataType() == qd::fb::FieldType::Array)
                continue;
            keyFields += (keyFields.isEmpty() ? QString() : QStringLiteral(";")) + f.FieldName();
            keyValues << f.Value();
        }
    }

    // Kept to restore on failure; an empty statement gives no sort.
    const QStringList kept = fDataSet->SelectSQL;
    if (kept.join(QString()).trimmed().isEmpty())
        return false;
    // The new statement is made whole before anything changes: a column
    // that cannot be sorted by leaves the dataset as it was.
    TOrderByRewrite rewrite;
    if (sortable) {
        try {
            rewrite = p_RewriteOrderBy(kept, p_SortColumn(*field), pOrder);
        } catch (const std::exception& e) {
            previousArrowBack();
            p_SortFailed(e);
            throw TGridErrorShown(e.what());
        }
    }
    // Dropped here, since the reopen replaces the fields.
    field = nullptr;

    bool disabled = false;
    // Enables controls at most once, only when they were disabled for FetchAll; both the success
    // and the failure path call it.
    auto enable = [&] {
        if (disabled) {
            disabled = false;
            fDataSet->EnableControls();
        }
    };
    // Controls stay disabled across the reopen and FetchAll while FFetchAllAS is set.
    if (FFetchAllAS) {
        fDataSet->DisableControls();
        disabled = true;
    }
    try {
        // Busy cursor until the reopen and the fetch end, also when they throw.
        CursorGuard cursor(Qt::BusyCursor);
        if (sortable) {
            fDataSet->Close();
            fDataSet->SelectSQL = rewrite.lines;
            fDataSet->Open();
        }
        if (FFetchAllAS)
            fDataSet->FetchAll();
    } catch (const std::exception& e) {
        // A statement the server refuses: the old one comes back, and the
        // user hears why the rows are not sorted.
        FDoStretchColumns = true;
        // ControlsGuard keeps controls disabled while the old statement is reopened; a failure
        // there is only logged, and the check below handles a dataset left closed.
        try {
            ControlsGuard controls(*fDataSet);
            fDataSet->Close();
            fDataSet->SelectSQL = kept;
            fDataSet->Open();
        } catch (const std::exception& e2) {
            qWarning("Původní dotaz nelze znovu otevřít: %s", e2.what());
        }
        enable();
        previousArrowBack();
        // With the dataset closed, or the old sorted column gone from a rebuilt list, no arrow is
        // drawn.
        if (!fDataSet->Active() || FSortIndex >= ColumnCount())
            FDrawArrow = false;
        if (FColumnsResize)
            StretchColumns();
        fHeader->viewport()->update();
        p_SortFailed(e);
        throw TGridErrorShown(e.what());
    }
    enable();
    if (sortable)
        FSortAZ = rewrite.sortAZ;
    // The reopen may have rebuilt the columns; index picks the column at the same place, or none.
    FSortIndex = index;
    TColumn* column = index < ColumnCount() ? &Columns(index) : nullptr;
    // Widths from before the sort come back without setting off a stretch.
    FDoStretchColumns = false;
    p_SetWidths(widths);
    FDoStretchColumns = true;
    fModel->p_SyncRows();
    // The current cell goes to the dataset's record in the column the user was on.
    if (fModel->columnCount() > selectedCol && fDataSet->RecNo() > 0)
        setCurrentIndex(fModel->index(fDataSet->RecNo() - 1, selectedCol));
    // The arrow shows only for a real sort of a column that still exists, in the direction the
    // rewrite reported.
    FDrawArrow = sortable && column;
    ColorTitle(column);
    // The find column becomes the sorted field, found again by name among the new fields; the find
    // text is cleared.
    const qd::fb::DsField* sorted = fDataSet->FindField(fieldName);
    setFindField(fieldName);
    setFindOrigin(sorted ? sorted->Origin : QString());
    setFindString(QString());
    // The record from before the sort is found again by its key.
    if (DoLocate && !keyFields.isEmpty()) {
        CursorGuard cursor(Qt::BusyCursor);
        try {
            fDataSet->Locate(keyFields, keyValues);
        } catch (const std::exception& e) {
            // The rows are sorted; only the cursor stays on the first row.
            qWarning("Záznam po setřídění nelze znovu najít: %s", e.what());
        }
        fModel->p_SyncRows();
        p_SyncCurrent();
    }
    return sortable;
}

// Marks the title and find field of column pColumnSort, sorts it with order 2 and, with pDesc,
// sorts it a second time with order 2. Locating is off for both and restored also when a sort
// throws; a column without a field is ignored.
void TADBGrid::SortInicialize(int pColumnSort, bool pDesc)
{
    if (pColumnSort < 0 || pColumnSort >= ColumnCount())
        return;
    TColumn& col = Columns(pColumnSort);
    qd::fb::DsField* f = col.Field();
    if (!f)
        return;
    ColorTitle(&col);
    setFindField(f->FieldName());
    setFindOrigin(f->Origin);
    const bool locate = DoLocate;
    DoLocate = false;
    try {
        SortColumns(&col, 2);
        // The first sort may have built the columns again.
        if (pDesc && pColumnSort < ColumnCount())
            SortColumns(&Columns(pColumnSort), 2);
    } catch (...) {
        DoLocate = locate;
        throw;
    }
    DoLocate = locate;
}

// ---- finding

THotFindKind TADBGrid::p_FindKind() const
{
    // Date and date-time fields search as dates, strings and memos as text, every other type as a
    // number; an unknown find field counts as text.
    const qd::fb::DsField* f = fDataSet ? fDataSet->FindField(FFindField) : nullptr;
    if (!f)
        return THotFindKind::Text;
    switch (f->DataType()) {
    case qd::fb::FieldType::Date:
    case qd::fb::FieldType::DateTime:
        return THotFindKind::Date;
    case qd::fb::FieldType::String:
    case qd::fb::FieldType::Memo:
        return THotFindKind::Text;
    default:
        return THotFindKind::Number;
    }
}

// The last full-text choice is offered and the one confirmed with OK is kept; cancel leaves it
// unchanged.
bool TADBGrid::GetFindString(QString& pText, bool& pFullText)
{
    pFullText = FFullText;
    const bool ok = findDialog(this, pText, pFullText);
    FFullText = pFullText;
    return ok;
}

// Fetches one row at a time until row pRow exists or the dataset has every row; row 300 with 256
// fetched fetches 45 more.
bool TADBGrid::p_RowFetched(int pRow)
{
    while (pRow >= fDataSet->FetchedCount() && !fDataSet->AllFetched())
        fDataSet->FetchMore(1);
    return pRow < fDataSet->FetchedCount();
}

// Goes to the first row from the top whose displayed text starts with pText, ignoring case; errors
// are logged and count as not found.
bool TADBGrid::p_LocatePrefix(const QString& pText)
{
    try {
        qd::fb::DsField* f = fDataSet->FindField(FFindField);
        if (!f)
            return false;
        // Compared as the rows arrive: a match near the top fetches no further.
        for (int r = 0; p_RowFetched(r); ++r)
            if (p_GridDisplayText(f, fDataSet->ValueAt(r, f->Index()))
                    .startsWith(pText, Qt::CaseInsensitive)) {
                fModel->p_SyncRows();
                fDataSet->SetRecNo(r + 1);
                p_SyncCurrent();
                return true;
            }
        fModel->p_SyncRows();
    } catch (const std::exception& e) {
        qWarning("Hledání se nepodařilo: %s", e.what());
    }
    return false;
}

// Searches for pText anywhere in the displayed text, ignoring case, with controls disabled; no
// current record gives false.
bool TADBGrid::p_FullTextFind(const QString& pText)
{
    qd::fb::DsField* f = fDataSet->FindField(FFindField);
    if (!f)
        return false;
    ControlsGuard controls(*fDataSet);
    const int start = fDataSet->RecNo() - 1;
    if (start < 0)
        return false;
    // Upper-cased on both sides so the contains test ignores case.
    const QString wanted = pText.toUpper();
    auto found = [&](int r) {
        return p_GridDisplayText(f, fDataSet->ValueAt(r, f->Index())).toUpper().contains(wanted);
    };
    // From the next record to the end, then from the first; the starting
    // record itself is not examined.
    for (int r = start + 1; p_RowFetched(r); ++r)
        if (found(r)) {
            fDataSet->SetRecNo(r + 1);
            return true;
        }
    for (int r = 0; r < start; ++r)
        if (found(r)) {
            fDataSet->SetRecNo(r + 1);
            return true;
        }
    return false;
}

// Needs a find column; shows the dialog unless Ctrl+F3 repeats a non-empty string, adjusts the
// text for integer fields, runs the full-text or prefix search and moves the view to the result,
// with a message when nothing is found.
bool TADBGrid::DoFind()
{
    if (!fDataSet || !fDataSet->Active())
        return false;
    if (FFindField.isEmpty()) {
        qd::platform::showMessageBox(
            MessageKind::Warning, QStringLiteral("Upozornění"), kNoFindColumn, Buttons::Ok, Button::Ok, this);
        return false;
    }
    if (!(FFullTextNext && !FFindString.isEmpty())) {
        QString text = FFindString;
        bool fullText = FFullText;
        if (!GetFindString(text, fullText))
            return false;
        setFindString(text);
    }
    FFullTextNext = false;
    if (const qd::fb::DsField* f = fDataSet->FindField(FFindField)) {
        switch (f->DataType()) {
        case qd::fb::FieldType::SmallInt:
        case qd::fb::FieldType::Integer:
        case qd::fb::FieldType::LargeInt:
            // Integer values display without leading zeros, so the search text loses them too
            // through p_StripLeadingZeros.
            FFindString = p_StripLeadingZeros(FFindString);
            break;
        default:
            break;
        }
    }
    bool found = false;
    try {
        found = FFullText ? p_FullTextFind(FFindString) : p_LocatePrefix(FFindString);
    } catch (const std::exception& e) {
        qWarning("Hledání se nepodařilo: %s", e.what());
        found = false;
    }
    fModel->p_SyncRows();
    p_SyncCurrent();
    if (!found)
        qd::platform::showMessageBox(
            MessageKind::Information, QStringLiteral("Upozornění"), kNotFound, Buttons::Ok, Button::Ok, this);
    return false;
}

// Date columns use the date search, all others the prefix search.
void TADBGrid::p_HotFindSearch(const QString& pText)
{
    if (p_FindKind() == THotFindKind::Date)
        p_HotFindDate(pText);
    else
        p_LocatePrefix(pText);
}

// Incremental date search: text that extends the previous one goes on from the current record,
// other text starts from the first. Both sides are lower-cased and passed through
// p_NormalizeNumberText before the prefix test; with no match the dataset goes back to the first
// record.
void TADBGrid::p_HotFindDate(const QString& pText)
{
    qd::fb::DsField* f = fDataSet->FindField(FFindField);
    if (!f)
        return;
    {
        ControlsGuard controls(*fDataSet);
        if (FLastHotText.isEmpty() || !pText.startsWith(FLastHotText))
            fDataSet->First();
        FLastHotText = pText;
        const QString wanted = p_NormalizeNumberText(pText.toLower());
        if (!wanted.isEmpty()) {
            bool found = false;
            QDateTime last = QDateTime(QDate(1899, 12, 30), QTime(0, 0));
            for (int r = std::max(0, fDataSet->RecNo() - 1); p_RowFetched(r); ++r) {
                const QVariant v = fDataSet->ValueAt(r, f->Index());
                // Dates are widened to midnight so they compare with date-times.
                const QDateTime dt = v.metaType().id() == QMetaType::QDate
                    ? QDateTime(v.toDate(), QTime(0, 0))
                    : v.toDateTime();
                // Runs of one date-time need no formatting.
                if (dt == last)
                    continue;
                last = dt;
                if (p_NormalizeNumberText(p_GridDisplayText(f, v).toLower()).startsWith(wanted)) {
                    fDataSet->SetRecNo(r + 1);
                    found = true;
                    break;
                }
            }
            if (!found)
                fDataSet->First();
        }
    }
    // After the guard ends, the model counts the rows fetched and the view follows the record.
    fModel->p_SyncRows();
    p_SyncCurrent();
}

// Adds a typed character to the hot-find text, or removes the last one on Backspace, and searches
// for the result; the header shows the text in place of the find column's title. p_HotFindAppend
// can refuse a character for the column's kind, and then nothing changes. Characters outside 32 to
// 382 leave the text as it is but still repaint; Backspace down to empty searches nothing and
// shows the caption again.
bool TADBGrid::DoHotFind(QChar pKey)
{
    if (!HotFind || !fDataSet || !fDataSet->Active() || FFindField.isEmpty())
        return false;
    QString text = FHotText;
    const ushort code = pKey.unicode();
    if (code == 8) {
        if (text.isEmpty())
            return false;
        text.chop(1);
        if (!text.isEmpty())
            p_HotFindSearch(text);
    } else if (code >= 32 && code <= 382) {
        if (!p_HotFindAppend(p_FindKind(), text, pKey))
            return false;
        p_HotFindSearch(text);
    }
    FHotText = text;
    fHeader->viewport()->update();
    return true;
}

// ---- diagnostics, record information, stored layout

bool TADBGrid::p_DiagnosticText(QChar pKey, QString& pText)
{
    pText.clear();
    if (!fDataSet)
        return false;
    const QChar key = pKey.toUpper();
    auto fieldLines = [&](bool onlyIds) {
        if (!fDataSet->Active())
            return;
        for (int i = 0; i < fDataSet->FieldCount(); ++i) {
            qd::fb::DsField& f = fDataSet->Fields(i);
            const QString upper = f.FieldName().toUpper();
            // FIELD_ID and ID_X count as id fields, IDX does not.
            if (onlyIds && !upper.contains(QLatin1String("ID_")) && !upper.contains(QLatin1String("_ID")))
                continue;
            pText += p_ValueLine(f.FieldName(), f.Value(), p_GridDisplayText(&f, f.Value()));
        }
    };
    if (key == QLatin1Char('I')) {
        fieldLines(true);
        return !pText.isEmpty();
    }
    if (key == QLatin1Char('Q')) {
        pText = fDataSet->SelectSQL.join(QStringLiteral("\r\n"));
        return true;
    }
    if (key == QLatin1Char('R')) {
        pText = fDataSet->SelectQuery().SentSQL();
        if (pText.isEmpty())
            pText = fDataSet->SelectQuery().SQLText();
        return true;
    }
    if (key == QLatin1Char('F')) {
        if (!FAllowShortCutF)
            return false;
        fieldLines(false);
        return !pText.isEmpty();
    }
    if (key == QLatin1Char('O')) {
        if (fDataSet->Active())
            for (int i = 0; i < fDataSet->FieldCount(); ++i)
                pText += p_OriginLine(fDataSet->Fields(i).FieldName(), fDataSet->Fields(i).Origin);
        return !pText.isEmpty();
    }
    if (key == QLatin1Char('P')) {
        qd::fb::Query& q = fDataSet->SelectQuery();
        if (q.Prepared())
            for (int i = 0; i < q.ParamCount(); ++i) {
                const QVariant v = q.Params(i).Value();
                pText += p_ValueLine(q.Params(i).Name(), v, p_GridDisplayText(nullptr, v));
            }
        return !pText.isEmpty();
    }
    return false;
}

// Shows the text in the modal debug window.
void TADBGrid::p_ShowDebugText(const QString& pText)
{
    TfrmDebugWnd dlg(this, this);
    dlg.mem->setPlainText(pText);
    qd::platform::execModal(dlg);
}

namespace {

// Fields read for the record information; a dataset with any one of them offers the record-info
// action.
const char* const kInfoFields[] = { "ZMENIL", "DAT_ZMEN", "INFO_ZMEN", "PROG_ZMEN", "PROG_INFO" };

bool hasInfoField(qd::fb::DataSet& ds)
{
    for (const char* f : kInfoFields)
        if (ds.FindField(QString::fromLatin1(f)))
            return true;
    return false;
}

} // namespace

// Creates the record-information action on the window once, found again later by object name, then
// adds it to pActionList, places a tool button for it beside pToolButton and adds an item after
// pMenuItem in each menu that shows it. Each is added only when not there yet, and nothing at all
// unless the open dataset has a record-info field.
void TADBGrid::CreateMenu(
    QToolButton* pToolButton, QAction* pMenuItem, QList<QAction*>* pActionList, int pImageIndex)
{
    try {
        if (!fDataSet || !fDataSet->Active() || !hasInfoField(*fDataSet))
            return;
        QWidget* owner = window();
        auto* action = owner->findChild<QAction*>(QStringLiteral("aInfoOZaznamu"));
        if (!action) {
            action = new QAction(QStringLiteral("Informace o záznamu"), owner);
            action->setObjectName(QStringLiteral("aInfoOZaznamu"));
            action->setToolTip(action->text());
            action->setProperty("ImageIndex", pImageIndex);
            action->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F11));
            action->setShortcutContext(Qt::WindowShortcut);
            // The category is EmptyData unless an action in the list uses one of the three
            // spellings, in which case the last such action's spelling is taken.
            QString category = QStringLiteral("EmptyData");
            if (pActionList)
                for (QAction* a : *pActionList) {
                    const QString c = a->property("Category").toString().toLower();
                    if (c == QLatin1String("emptydata") || c == QLatin1String("dataempty")
                        || c == QLatin1String("emptyset"))
                        category = a->property("Category").toString();
                }
            action->setProperty("Category", category);
            // Triggering runs ActionOnExecute under p_Guard with the generic message.
            connect(action, &QAction::triggered, this,
                [this] { p_Guard(QString(), [this] { ActionOnExecute(); }); });
            owner->addAction(action);
        }
        if (pActionList && !pActionList->contains(action))
            pActionList->append(action);
        if (pToolButton && pToolButton->parentWidget()
            && !pToolButton->parentWidget()->findChild<QToolButton*>(QStringLiteral("btnInfoOZaznamu"))) {
            auto* button = new QToolButton(pToolButton->parentWidget());
            button->setObjectName(QStringLiteral("btnInfoOZaznamu"));
            button->setDefaultAction(action);
            // One pixel right of pToolButton, on the same top.
            button->move(pToolButton->x() + pToolButton->width() + 1, pToolButton->y());
            button->show();
        }
        if (pMenuItem) {
            for (QObject* o : pMenuItem->associatedObjects()) {
                auto* menu = qobject_cast<QMenu*>(o);
                if (!menu || menu->findChild<QAction*>(QStringLiteral("miInfoOZaznamu")))
                    continue;
                auto* item = new QAction(action->text(), menu);
                item->setObjectName(QStringLiteral("miInfoOZaznamu"));
                // The menu item forwards to the shared action, so the shortcut and the handler
                // stay on that one action.
                connect(item, &QAction::triggered, action, &QAction::trigger);
                const QList<QAction*> actions = menu->actions();
                const qsizetype at = actions.indexOf(pMenuItem);
                // Right after pMenuItem, or at the end when pMenuItem is last or not in the menu.
                menu->insertAction(at >= 0 && at + 1 < actions.size() ? actions.at(at + 1) : nullptr, item);
            }
        }
    } catch (const std::exception& e) {
        qWarning("Informace o záznamu nelze nabídnout: %s", e.what());
    }
}

// Shows who changed the current record, when and with which program, from pDataSet or else the
// grid's dataset; PROG_ZMEN replaces PROG_INFO when the dataset has it, and missing fields show
// empty. Without a current record nothing is shown.
void TADBGrid::ShowRecordInfo(qd::fb::DataSet* pDataSet)
{
    qd::fb::DataSet* ds = pDataSet ? pDataSet : fDataSet;
    if (!ds || !ds->Active() || ds->RecNo() <= 0 || !hasInfoField(*ds))
        return;
    auto text = [ds](const char* name) {
        qd::fb::DsField* f = ds->FindField(QString::fromLatin1(name));
        return f ? p_GridDisplayText(f, f->Value()) : QString();
    };
    QString program = text("PROG_INFO");
    if (ds->FindField(QStringLiteral("PROG_ZMEN")))
        program = text("PROG_ZMEN");
    TfrmRecordInfo::Show(text("ZMENIL"), text("DAT_ZMEN"), text("INFO_ZMEN"), program);
}

// Layouts are stored only when the column manager is allowed and both global keys are set.
bool TADBGrid::p_CanPersistColumns() const
{
    return FAllowColumnManager && !gvGridUser.isEmpty() && !gvGridProgramCode.isEmpty();
}

// Cached name for stored layouts, made by ::p_GridIdentifier from the name of the nearest window
// or frame (a widget with IsFrame set), the grid's name and FGridAddName; each load clears the
// cache.
QString TADBGrid::p_GridIdentifier()
{
    if (FIdentifiName.isEmpty()) {
        QString form;
        for (QWidget* w = parentWidget(); w; w = w->parentWidget())
            if (w->isWindow() || w->property("IsFrame").toBool()) {
                form = w->objectName();
                break;
            }
        FIdentifiName = ::p_GridIdentifier(form, objectName(), FGridAddName);
    }
    return FIdentifiName;
}

// One line per column with six tab-separated parts: field name, width, visible as 1 or 0, cell
// alignment, title alignment and caption. Tabs and line feeds in the caption become spaces and
// carriage returns are removed, so each column stays one line of six parts.
QString TADBGrid::p_ColumnsToText() const
{
    QStringList lines;
    for (const auto& c : fColumns) {
        QString caption = c->Title.Caption;
        caption.replace(QLatin1Char('\t'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
        caption.remove(QLatin1Char('\r'));
        lines << QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6")
                     .arg(c->FieldName)
                     .arg(c->Width)
                     .arg(c->Visible ? 1 : 0)
                     .arg(static_cast<int>(c->Alignment))
                     .arg(static_cast<int>(c->Title.Alignment))
                     .arg(caption);
    }
    return lines.join(QLatin1Char('\n'));
}

// Parses the text of p_ColumnsToText. A line without exactly six parts, a non-number, an empty
// field name or an alignment outside 0 to 2 rejects the whole text before any column changes, and
// so does text with no lines. On success the columns are replaced and applied: A, 80, 1, 0, 0,
// Amount gives a visible column A of width 80.
bool TADBGrid::p_ColumnsFromText(const QString& pText)
{
    struct Col {
        QString field, caption;
        int width, align, titleAlign;
        bool visible;
    };
    std::vector<Col> cols;
    for (const QString& line : pText.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList p = line.split(QLatin1Char('\t'));
        if (p.size() != 6)
            return false;
        bool ok1 = false, ok2 = false, ok3 = false, ok4 = false;
        // Parts in the line's order: field, width, visible, alignment, title alignment, caption;
        // any non-zero visible value counts as visible.
        Col c { p[0], p[5], p[1].toInt(&ok1), p[3].toInt(&ok2), p[4].toInt(&ok3), p[2].toInt(&ok4) != 0 };
        if (!ok1 || !ok2 || !ok3 || !ok4 || c.field.isEmpty() || c.align < 0 || c.align > 2
            || c.titleAlign < 0 || c.titleAlign > 2)
            return false;
        cols.push_back(c);
    }
    if (cols.empty())
        return false;
    ClearColumns();
    for (const Col& c : cols) {
        // An empty caption becomes the field name in AddColumn.
        TColumn& col = AddColumn(c.field, c.width, c.caption);
        col.Visible = c.visible;
        col.Alignment = static_cast<TAlignment>(c.align);
        col.Title.Alignment = static_cast<TAlignment>(c.titleAlign);
    }
    p_ApplyColumns();
    return true;
}

// Reads or writes the layout in QXR$PARAMS, keyed by user, program code, section GRIDCOLUMN, grid
// identifier and type M. Saving with FDefaultColumn set deletes the stored row; other saves write
// the columns' text with update or insert. Loading applies the stored text when a row exists.
// Every error is only logged.
void TADBGrid::LoadOrSaveColumnParams(bool pSave)
{
    if (!p_CanPersistColumns() || !fDataSet || !fDataSet->GetDatabase())
        return;
    try {
        qd::fb::Database* db = fDataSet->GetDatabase();
        if (!db->Connected())
            return;
        // The dataset's transaction, or else the database's default one, started when needed.
        qd::fb::Transaction* tr
            = fDataSet->GetTransaction() ? fDataSet->GetTransaction() : &db->DefaultTransaction();
        tr->StartIfNeeded();
        qd::fb::Query q(db, tr);
        QString columns;
        if (pSave && FDefaultColumn) {
            q.SetSQLText(
                QStringLiteral("delete from QXR$PARAMS\r\nwhere (UZIV=:UZIV) and (KOD_PROG=:KOD_PROG) and "
                               "(SEKCE=:SEKCE) and (NAZEV=:NAZEV) and (DATATYP=:DATATYP)"));
        } else if (pSave) {
            columns = p_ColumnsToText();
            q.SetSQLText(QStringLiteral(
                "update or insert into QXR$PARAMS (UZIV,KOD_PROG,SEKCE,NAZEV,DATATYP,VALUE_M)\r\n"
                "values (:UZIV,:KOD_PROG,:SEKCE,:NAZEV,:DATATYP,:VALUE_M)\r\n"
                "matching (UZIV,KOD_PROG,SEKCE,NAZEV)"));
        } else {
            // Recomputed on every load, so it follows the current names of window and grid.
            FIdentifiName.clear();
            q.SetSQLText(QStringLiteral(
                "select VALUE_M from QXR$PARAMS\r\nwhere (UZIV=:UZIV) and (KOD_PROG=:KOD_PROG) "
                "and (SEKCE=:SEKCE) and (NAZEV=:NAZEV) and (DATATYP=:DATATYP)"));
        }
        // Parameters a statement lacks are skipped, so one set of calls serves all three
        // statements; only the update or insert has VALUE_M.
        auto set = [&q](const char* name, const QString& value) {
            if (qd::fb::Param* p = q.FindParam(QString::fromLatin1(name)))
                p->SetAsString(value);
        };
        set("UZIV", gvGridUser);
        set("KOD_PROG", gvGridProgramCode);
        set("SEKCE", QStringLiteral("GRIDCOLUMN"));
        set("NAZEV", p_GridIdentifier());
        set("DATATYP", QStringLiteral("M"));
        set("VALUE_M", columns);
        q.ExecQuery();
        if (pSave) {
            // Commits and keeps the transaction open for the dataset.
            tr->CommitRetaining();
        } else if (!q.Eof() && !q.Fields(0).IsNull()) {
            if (!p_ColumnsFromText(q.Fields(0).AsString()))
                qWarning("Uložené rozvržení sloupců %s nelze přečíst.", qPrintable(p_GridIdentifier()));
        }
    } catch (const std::exception& e) {
        qWarning("Rozvržení sloupců %s: %s", pSave ? "nelze uložit" : "nelze načíst", e.what());
    }
}
