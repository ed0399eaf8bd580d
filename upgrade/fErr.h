#pragma once
// The error form of an upgrade run that ended with failures: the databases
// that were not upgraded, the maker's contact data with a mail and a web
// link, and the button that sends the failed databases with the logs of the
// failed scripts to the maker's support.

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace qd::fb {
class Database;
}

class TfrmErr : public QDialog {
    Q_OBJECT
public:
    // With Ravnel's main window as parent, its product database is the
    // connection whose user decides the right to send databases.
    explicit TfrmErr(QWidget* parent = nullptr);

    QLabel* Label1;
    QPlainTextEdit* memDb = nullptr;
    QLabel* Label2;
    QLabel* labQxr;
    QLabel* Label5;
    QLabel* labQxrTel;
    QLabel* Label4;
    QLabel* labQxrMail;
    QLabel* label10;
    QLabel* labQxrWeb;
    QLabel* imgQxr;
    QPushButton* btnMail;
    QPushButton* btnStorno;

    // The connection whose user is asked (null: nobody is the administrator).
    void setDatabase(qd::fb::Database* pDb) { fvDb = pDb; }
    qd::fb::Database* database() const { return fvDb; }

    void btnMailClick();
    void labQxrMailClick();
    void labQxrWebClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    qd::fb::Database* fvDb = nullptr;
};

// The right the upload is sent with: "admin" only for the administrator's
// connection (SYSDBA), else none (empty).
QString p_UploadUserFor(const QString& pConnectionUser);

// Sends the databases of FailedDatabases and the logs of FailedScriptLogs
// through the zip-or-send dialog; the user of pDb decides the right.
void p_SendFailedDatabases(qd::fb::Database* pDb);
