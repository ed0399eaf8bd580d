#pragma once
// Who changed the current record, when, with which program and in which
// state. One dialog at a time.

#include <QDialog>

class QLabel;

class TfrmRecordInfo : public QDialog {
    Q_OBJECT
public:
    explicit TfrmRecordInfo(QWidget* AOwner = nullptr);

    QLabel* lblZMENIL;
    QLabel* lblDAT_ZMEN;
    QLabel* lblPROG_ZMEN;
    QLabel* lblINFO_ZMEN;

    // Shows the dialog modally; nothing while one is already open.
    static void Show(const QString& pZMENIL, const QString& pDAT_ZMEN, const QString& pINFO_ZMEN,
        const QString& pPROG_ZMEN);
    static TfrmRecordInfo* OpenInstance();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
