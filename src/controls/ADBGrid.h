#pragma once
// The maker's read-only data grid over a dataset of the data-access layer:
// columns that always fill the width, server-side sorting by a title click
// (the select statement's ORDER BY is rewritten and the dataset reopened),
// F3 find and typing-ahead in the find column, marked rows, alternate row
// and focus colours, diagnostic shortcuts and a stored column layout.
//
// The view shows the rows the dataset has fetched (more as it scrolls); the
// dataset's cursor and the view's current row follow each other. Titles are
// painted by TADBGridHeader (sort arrow, shortened caption, hot-find text,
// find-column colour, paper clip): the decorations are never written into a
// column's caption. The rules themselves are in ADBGridCore and ADBGridSql.
// A sort reopens the dataset, which makes new fields (and, for columns built
// from the dataset, new columns): nothing of either is held across it.

#include "controls/ADBGridCore.h"
#include "controls/uAKomponenty.h"
#include "platform/firebird/fbdataset.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QHeaderView>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTableView>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class TADBGrid;
class TSelectionProperties;
class QToolButton;
class QMenu;
class QAction;

// Where stored column layouts belong; the host program sets them (empty
// keeps the stored layout and the column manager off).
extern QString gvGridUser;
extern QString gvGridProgramCode;
// Alternate row colour for grids that take the default (invalid: none).
extern QColor gvDefaultAlternateRowColor;

struct TColumnTitle {
    QString Caption;
    TAlignment Alignment = taLeftJustify;
    QColor FontColor; // invalid: the window text colour
};

class TColumn {
public:
    QString FieldName;
    TAlignment Alignment = taLeftJustify;
    int Width = 64;
    bool Visible = true;
    TColumnTitle Title;

    int Index() const { return fIndex; }
    // The dataset's field of this column, or none (closed dataset, no such field).
    qd::fb::DsField* Field() const;
    TADBGrid* Grid() const { return fGrid; }

private:
    friend class TADBGrid;
    TADBGrid* fGrid = nullptr;
    int fIndex = 0;
};

// Text of a value as the grid shows it (Czech dates and decimal comma).
QString p_GridDisplayText(const qd::fb::DsField* pField, const QVariant& pValue);

class TADBGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TADBGridModel(TADBGrid* pGrid);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    void p_Reset();
    // Rows the dataset fetched on its own (a locate, a fetch-all) appear.
    void p_SyncRows();

private:
    TADBGrid* fGrid;
    int fRows = 0;
    int fColumns = 0;
};

class TADBGridHeader : public QHeaderView {
    Q_OBJECT
public:
    explicit TADBGridHeader(TADBGrid* pGrid);
    // What the title of column pCol shows now (hot-find text, shortened
    // caption of the sort column, or the caption).
    QString p_TitleText(int pCol) const;
    // Where the title text of column pCol is drawn in its section: inside
    // the margins, beside the sort arrow when the column shows it.
    QRect p_TitleTextRect(int pCol, const QRect& pSection) const;

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    TADBGrid* fGrid;
    std::vector<int> fPressWidths;
    bool fPressed = false;
};

class TADBGridDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TADBGridDelegate(TADBGrid* pGrid);
    void paint(
        QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    TADBGrid* fGrid;
};

// Drawing hooks: rect, column index, column, selected.
using TDrawColumnCellEvent = std::function<void(QPainter&, const QRect&, int, TColumn&, bool)>;

class TADBGrid : public QTableView {
    Q_OBJECT
public:
    explicit TADBGrid(QWidget* AOwner = nullptr);
    ~TADBGrid() override;
    // Saves the stored layout and lets go of the dataset; a form whose
    // dataset dies before the grid calls it from its destructor.
    void p_Release();

    // ---- data and columns
    qd::fb::DataSet* DataSet() const { return fDataSet; }
    void setDataSet(qd::fb::DataSet* pDataSet);
    int ColumnCount() const { return static_cast<int>(fColumns.size()); }
    TColumn& Columns(int pIndex) { return *fColumns.at(static_cast<size_t>(pIndex)); }
    const TColumn& Columns(int pIndex) const { return *fColumns.at(static_cast<size_t>(pIndex)); }
    TColumn& AddColumn(const QString& pFieldName, int pWidth, const QString& pCaption = {});
    void ClearColumns();
    // Widths and visibility of the columns (after changing them by hand).
    void p_ApplyColumns();
    TADBGridModel* Model() const { return fModel; }

    // ---- published properties
    TSelectionProperties* SelectionProperties() const { return FSelectionProperties; }
    void setSelectionProperties(const TSelectionProperties* pValue);
    bool ColumnsResize() const { return FColumnsResize; }
    void setColumnsResize(bool pValue);
    bool ColumnsSort = true;
    bool DblClickOnTitle = true;
    bool DoLocate = true;
    bool FastSort = false;
    bool ColumnsWidthChanging = true;
    bool HotFind = true;
    bool Find = true;
    bool ColorFocus() const { return FColorFocus; }
    void setColorFocus(bool pValue);
    bool FetchAllAfterSort() const { return FFetchAllAS; }
    void setFetchAllAfterSort(bool pValue) { FFetchAllAS = pValue; }
    bool AutoAlignTitle() const { return FAutoAlignTitle; }
    void setAutoAlignTitle(bool pValue);
    bool AllowShortCutF() const { return FAllowShortCutF; }
    void setAllowShortCutF(bool pValue) { FAllowShortCutF = pValue; }
    bool AllowColumnManager() const { return FAllowColumnManager; }
    void setAllowColumnManager(bool pValue) { FAllowColumnManager = pValue; }
    QString GridAddName() const { return FGridAddName; }
    void setGridAddName(const QString& pValue) { FGridAddName = pValue; }
    QColor AlternateRowColor() const { return FAlternateRowColor; }
    void setAlternateRowColor(const QColor& pValue);
    bool AllowAutosizeShortcut = false;
    TDrawColumnCellEvent OnDrawColumnCell;
    TDrawColumnCellEvent AfterDrawColumnCell;
    std::function<void(TColumn*)> OnTitleClick;
    std::function<void(QKeyEvent*)> OnKeyDown;

    // ---- find state
    QString FindString() const { return FFindString; }
    void setFindString(const QString& pValue);
    QString FindField() const { return FFindField; }
    void setFindField(const QString& pValue);
    QString FindOrigin() const { return FFindOrigin; }
    void setFindOrigin(const QString& pValue);
    QString HotText() const { return FHotText; }

    // ---- public fields
    int FSortIndex = -1;
    bool FDrawArrow = false;
    bool FSortAZ = true;
    bool TitleClicked = false;
    bool ColumnWidthChangedByUser = false;
    QColor ColorActive;
    QColor ColorInactive;

    // ---- operations
    void StretchColumns();
    void p_FillLastColumn();
    void p_ColumnResized(QObject* Sender, int pCol, int pDelta, int pOldWidth);
    void ColorTitle(TColumn* AColumn);
    bool SortColumns(TColumn* pColumn, quint8 pSortOrder);
    void SortInicialize(int pColumnSort, bool pDesc);
    bool DoHotFind(QChar pKey);
    bool GetFindString(QString& pText, bool& pFullText);
    bool DoFind();
    void TitleClick(TColumn* Column);
    bool RowIsMultiSelected() const { return false; }
    bool FindColumnWithFieldName(const QString& pFieldName, int& pIndex) const;
    void p_ColumnVisible(const QString& pFieldName, bool pVisible);
    void p_FillRect(QPainter& pPainter, const QRect& pRect, int pRow, bool pSelected);
    void p_HotFindDate(const QString& pText);

    // Diagnostics, record information, stored layout.
    // The text a diagnostic key (I, Q, R, F, O, P) shows; false when it shows nothing.
    bool p_DiagnosticText(QChar pKey, QString& pText);
    void p_ShowDebugText(const QString& pText);
    void CreateMenu(
        QToolButton* pToolButton, QAction* pMenuItem, QList<QAction*>* pActionList, int pImageIndex);
    void ShowRecordInfo(qd::fb::DataSet* pDataSet = nullptr);
    void ActionOnExecute() { ShowRecordInfo(nullptr); }
    void LoadOrSaveColumnParams(bool pSave);
    bool p_CanPersistColumns() const;
    QString p_GridIdentifier();
    // Columns as text and back (the stored layout's VALUE_M).
    QString p_ColumnsToText() const;
    bool p_ColumnsFromText(const QString& pText);
    bool FDefaultColumn = false;
    void p_Autosize();
    // The narrowest column that shows the title (without the sort arrow) and
    // the cell text whole in the grid's fonts.
    int p_FittingWidth(const QString& pTitle, const QString& pCellText = {}) const;
    int ColMaxWidth(int pCol) const
    {
        return pCol >= 0 && pCol < 1000 ? FColMaxWidths[static_cast<size_t>(pCol)] : 0;
    }

    // Rows and the grid's current row, by the dataset's numbering (0-based).
    int CurrentRow() const;

    // The cell being drawn (row of the dataset, column), -1 outside drawing.
    int FDrawRow = -1;
    int FDrawCol = -1;
    // A field's value in the row being drawn (the current record's outside
    // drawing): cell painters read their fields through it.
    QVariant p_DrawValue(const qd::fb::DsField* pField) const;
    // For painters outside the grid: the default text of the cell, and the
    // highlight pen and brush of a selected cell.
    void p_DrawFont(QPainter& pPainter, const QRect& pRect, int pDataCol, TColumn& pColumn, bool pSelected);
    void p_DrawBrush(QPainter& pPainter, const QRect& pRect, TColumn& pColumn, bool pSelected);

    // Whether the given row of the view is marked (record marking).
    bool p_RowIsSelected(int pRow);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void keyboardSearch(const QString& search) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    friend class TADBGridModel;
    friend class TADBGridHeader;
    friend class TADBGridDelegate;
    void p_DataSetChanged(qd::fb::DataSetChange pChange);
    void p_BuildDefaultColumns();
    void p_ApplyDefaultAlternateColor();
    void p_SyncCurrent();
    void p_FillViewport();
    std::vector<int> p_Widths() const; // -1 for hidden columns
    void p_SetWidths(const std::vector<int>& pWidths);
    bool p_SortBySql(TColumn* pColumn, int pOrder);
    // What the rewrite needs to know of the field (throws for an origin
    // that names no column).
    TSortColumn p_SortColumn(const qd::fb::DsField& pField);
    // "Chyba v třídění!" with the reason.
    void p_SortFailed(const std::exception& e);
    bool p_FastSort(TColumn* pColumn, int pOrder);
    void p_EndHotFind();
    // Fetches up to row pRow (0-based); false when the result is shorter.
    bool p_RowFetched(int pRow);
    bool p_LocatePrefix(const QString& pText);
    bool p_FullTextFind(const QString& pText);
    void p_HotFindSearch(const QString& pText);
    THotFindKind p_FindKind() const;
    void KeyDown(QKeyEvent* event);
    void KeyPress(QChar pKey);
    // Exceptions of handlers end here, shown as the grid's Czech box.
    void p_HandleError(const std::exception* e, const QString& pText);
    template <class F> void p_Guard(const QString& pText, F&& f);

    QPointer<QObject> fSelf;
    qd::fb::DataSet* fDataSet = nullptr;
    int fListener = 0;
    std::vector<std::unique_ptr<TColumn>> fColumns;
    bool fAutoColumns = false;
    TADBGridModel* fModel;
    TADBGridHeader* fHeader;
    bool fSyncing = false;
    bool fApplying = false;

    TSelectionProperties* FSelectionProperties;
    bool FColumnsResize = true;
    QString FHotText;
    bool FFullText = false;
    bool FFullTextNext = false;
    QString FFindString, FFindField, FFindOrigin, FFindTitle;
    quint16 FColNum = 0;
    bool FColorFocus = false;
    bool FFetchAllAS = false;
    bool FAutoAlignTitle = false;
    bool FAllowShortCutF = true;
    bool FDoFirstAutoAlign = true;
    bool FDoStretchColumns = true;
    QColor FAlternateRowColor;
    bool FUseDefaultAlternateColor = true;
    bool FAllowColumnManager = true;
    QString FGridAddName;
    QString FIdentifiName;
    std::array<int, 1000> FColMaxWidths;
    QString FLastHotText;
    QString FOldSelSql;
};
