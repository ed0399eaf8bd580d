#pragma once
// The backup and restore dialog. It backs a database up through the server's
// backup service (and, when asked, proves the backup by restoring it into the
// scratch copy "dbreidx" beside the database), or restores a database from a
// backup, always through the scratch copy first. p_DbBackup (QDMaint.h)
// creates, fills and runs it.

#include "database/fIBbackLines.h"
#include "platform/firebird/fbservices.h"

#include <QDialog>
#include <QString>

class QButtonGroup;
class QFrame;
class QGroupBox;
class QLabel;
class TAImage;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class QWidget;
class TACheckBox;
class TAEdit;
class TARadioButton;
class TASpeedButton;

// Asks for the login of a service run whose user name or password is empty
// (object name "frmLogin", edits "edtUser" and "edtPassword"); pUser and
// pPassword hold what is known and receive the answer. False when the person
// cancels (or nobody is there to answer).
bool p_AskServiceLogin(QString& pUser, QString& pPassword, QWidget* pParent = nullptr);

// Modal results as the dialog reports them through QDialog::result().
enum TModalResult { mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3 };

class TfrmIBback : public QDialog {
    Q_OBJECT
public:
    explicit TfrmIBback(QWidget* AOwner = nullptr);
    ~TfrmIBback() override;

    bool fvLocal = true;
    bool fvBackup = true; // direction: true backup, false restore
    QString fvServer; // with "/" and the port when there is one
    QString fvPort;
    QString fvDatabase; // path on the server
    QString fvBackupFile; // path on the server
    QString fvUserName;
    QString fvPassword;
    QString fvInitialDir;
    TSilentMode fvSilentMode = smNormal;
    qd::fb::BackupOptions fvBackOptions;
    qd::fb::RestoreOptions fvRestOptions;
    QString fvLibrary;
    // The person agreed to overwrite an existing backup file; otherwise a
    // backup never takes the place of an existing file.
    bool fvReplaceAllowed = false;

    QGroupBox* GroupBox1;
    QLabel* Label1;
    TAEdit* edtServerName;
    QLabel* Label2;
    TAEdit* edtDatabaseFile;
    QGroupBox* boxFile;
    QLabel* Label3;
    TAEdit* edtBackupFile;
    TASpeedButton* btnDlg;
    QFrame* pnlTip;
    TAImage* imgTip;
    QPlainTextEdit* memTip;
    QGroupBox* boxPrubeh;
    QPlainTextEdit* memBackup;
    TACheckBox* boxSilent;
    TACheckBox* chkKontrolaZalohy;
    TARadioButton* btnBezpec;
    TARadioButton* btnFast;
    QFrame* bvlTyp;
    QPushButton* btnZaloha;
    QPushButton* btnStorno;
    QGroupBox* grpBack;
    QButtonGroup* grpBackItems;
    QStatusBar* StatusBar1;
    QFrame* beBottom;

    void btnZalohaClick();
    void btnStornoClick();
    void btnDlgClick();
    void grpBackClick(int pItemIndex);
    void FormShow();

    void p_Design();
    bool p_DbZaloha();
    // Why the last p_DbZaloha failed, as its warning said; empty after a
    // backup that was made.
    QString fvLastError;
    bool p_DbObnova();

    // The selector's current item (0 backup, 1 restore).
    int grpBackItemIndex() const;

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;

private:
    void setBackItem(int pItemIndex);
    // The service asks for a login when the user name or password is empty.
    bool p_EnsureLogin();
    qd::fb::ServiceLineCallback memoLines(bool pTranslate);
    QString serviceHost() const;
    bool fvDesigning = false;
};
