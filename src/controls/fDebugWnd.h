#pragma once
// The diagnostic text window of the data grid: a read-only memo that can
// copy its text to the clipboard as a source-code string literal and take
// such a literal back.

#include <QDialog>

class QPlainTextEdit;
class TADBGrid;

class TfrmDebugWnd : public QDialog {
    Q_OBJECT
public:
    TfrmDebugWnd(QWidget* AOwner, TADBGrid* AADBGrid);

    QPlainTextEdit* mem;

    void p_CopyAsLiteral();
    void p_PasteFromLiteral();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormKeyDown(QKeyEvent* event);
};
