#pragma once
// The grid's column manager: the user picks and orders the visible columns
// from the dataset's fields; hidden columns are kept at the end.

#include <QDialog>

#include <vector>

class QListWidget;
class QPushButton;
class QToolButton;
class TADBGrid;
class TColumn;
namespace qd::fb {
class DsField;
}

class TACol {
public:
    explicit TACol(const qd::fb::DsField& pField);
    explicit TACol(const TColumn& pColumn);
    TACol(QString pFieldName, QString pDisplayName)
        : FieldName(std::move(pFieldName))
        , DisplayName(std::move(pDisplayName))
    {
    }
    QString FieldName;
    QString DisplayName;
    // "Display name (FIELD)", or the name alone when both are the same.
    QString p_DisplayText() const;
};

class TfrmColumnManager : public QDialog {
    Q_OBJECT
public:
    TfrmColumnManager(QWidget* AOwner, TADBGrid* pGrid);
    ~TfrmColumnManager() override;

    QListWidget* listAll;
    QListWidget* listVis;
    QToolButton* btnRem;
    QToolButton* btnAdd;
    QToolButton* btnUp;
    QToolButton* btnDown;
    QPushButton* btnDefault;
    QPushButton* btnOK;
    QPushButton* btnStorno;

    TADBGrid* fvGrid;
    bool fvDefault = false;

    void FormShow();
    void btnAddClick();
    void btnRemClick();
    void btnUpClick();
    void btnDownClick();
    void btnDefaultClick();
    // The OK path: the grid's columns rebuilt from listVis.
    void p_ApplyToGrid();

    void done(int r) override;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::vector<TACol*> fEntries;
    TACol* entry(QListWidget* list, int row) const;
    void addEntry(QListWidget* list, TACol* col);
};
