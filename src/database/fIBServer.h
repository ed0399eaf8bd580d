#pragma once
// The Firebird server settings dialog: where the product database lives (this
// computer or a server, the file) and the password it opens with, a test of
// the connection, and a hidden administrator mode (Ctrl+Shift+Alt+A) with
// another user and an SQL role. p_DbConnectDialog loads a database
// component into it and applies the result back.

#include "platform/firebird/fbdb.h"

#include <QDialog>
#include <QString>

#include <exception>

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class TAEdit;
class TAImage;
class TARadioButton;
class TASpeedButton;

namespace qd::platform {
class IniFile;
}

// What a failed connection's error text says, in the order the texts are
// searched.
enum class TConnectFailure {
    InvalidPath,
    ServerNotRunning,
    ServerNotInstalled,
    NotADatabase,
    NewerOds,
    Other
};

// Searches the upper-cased error text for the known phrases.
TConnectFailure p_ClassifyConnectError(const QString& pErrorText);
// The Czech text of a classified failure (not Other): pServer empty names
// "localhost"; pDbName is the name of the component being opened.
QString p_ConnectFailureText(
    TConnectFailure pKind, const QString& pServer, const QString& pPath, const QString& pDbName);
// Shows the failure in its box: a warning for the known kinds, an error box
// with the Czech text of the exception for the rest.
void p_ShowConnectFailure(
    const std::exception& pError, const QString& pServer, const QString& pPath, const QString& pDbName);

class TfrmIBServer : public QDialog {
    Q_OBJECT
public:
    explicit TfrmIBServer(QWidget* AOwner = nullptr);
    ~TfrmIBServer() override;

    QGroupBox* boxUmisteni;
    TARadioButton* btnLocal;
    TARadioButton* btnRemote;
    QLabel* lblServer;
    TAEdit* edtServer;
    QLabel* lblSoubor;
    TAEdit* edtDatabase;
    TASpeedButton* btnOpenDlg;
    TAImage* Image;
    TAImage* imgZarovka;
    QGroupBox* boxUzivatel;
    QLabel* lblUzivatel;
    TAEdit* edtUserName;
    QLabel* lblHeslo;
    TAEdit* edtPassword;
    QLabel* lblRole;
    QComboBox* edtSqlRole;
    TAImage* Image1;
    TASpeedButton* btnOvlPanel;
    TASpeedButton* btnCfgLoad;
    TASpeedButton* btnCfgSave;
    QPushButton* btnTest;
    QPushButton* btnOK;
    QPushButton* btnStorno;
    // Used only by the test and the role list.
    qd::fb::Database dbMain;
    qd::fb::Transaction& trMain;

    void p_FixFormSetting(qd::fb::Database* pDb);
    bool p_FixDatabaseSetting(qd::fb::Database* pDb);
    void p_ServerLoadAdminSetting(qd::platform::IniFile* pCFGFile);
    void p_ServerSaveAdminSetting(qd::platform::IniFile* pCFGFile);
    void p_UpdateLocationControls();
    bool AdminMode() const { return fvAdmin; }

    void btnLocalClick();
    void btnRemoteClick();
    void btnOpenDlgClick();
    void btnOvlPanelClick();
    void btnCfgLoadClick();
    void btnCfgSaveClick();
    void btnTestClick();
    void edtSqlRoleEnter();
    void FormShow();
    // True when the key was taken (the administrator chord, F9 in the
    // database field).
    bool FormKeyDown(int pKey, Qt::KeyboardModifiers pModifiers, QObject* pTarget);
    // Whether the dialog may close with OK.
    bool FormCloseQuery();

    void done(int r) override;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void p_Layout();
    bool fvAdmin = false;
};

// Shows the settings of pDb in the dialog; after OK applies them to pDb (and,
// with pConnect, connects it and starts its default transaction, starting the
// local Firebird service when a local connection finds none). False on
// Storno or a failed connection, which has then been told. pTitle is the
// caller's name for the database and is not shown.
bool p_DbConnectDialog(qd::fb::Database* pDb, bool pConnect, const QString& pTitle);
