#pragma once
// Ravnel's main window: connects to the product database when it is created,
// shows where it is and its version, and starts the whole upgrade
// (p_Aktualizuj, which forwards to the engine's TUpgradeSequence) from the
// Start button. It owns the two database components all upgrade work runs on
// (dbQxr for the main database, dbTmp for the archive under way) and the
// statement query qryUpd, and it is the host through which the upgrade engine
// shows its status, progress and statements.

#include "upgrade/RunLock.h"
#include "upgrade/UpgradeHost.h"

#include "database/ADBTxt.h"
#include "platform/firebird/fbdataset.h"
#include "platform/firebird/fbdb.h"
#include "platform/firebird/fbquery.h"

#include <QString>
#include <QWidget>

#include <exception>
#include <memory>
#include <vector>

class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QToolButton;
class TAEdit;
class TfrmErr;

// What the program block read from the command line ("-d -u -p -r -s").
struct TRavnelCommandLine {
    QString Database;
    QString User;
    QString Password;
    QString Role;
    bool Silent = false;
};

class TfrmMain : public QWidget, public TUpgradeHost {
    Q_OBJECT
public:
    explicit TfrmMain(const TRavnelCommandLine& pCommandLine, QWidget* parent = nullptr);
    ~TfrmMain() override;

    // The upgrade run and the failure list.
    void p_Aktualizuj();
    void p_ErrorReport();

    // FormCreate asked the application to end (the settings dialog was
    // cancelled at start-up).
    bool p_TerminateRequested() const { return fvTerminate; }
    // FormCreate met the installation's lock held by another process (told
    // already): the program ends without a run.
    bool p_LockRefused() const { return fvLockRefused; }
    // The silent run ended without a failure: the final status line is the
    // success text.
    bool p_RunSucceeded() const { return fvRunSucceeded; }

    // TUpgradeHost: labStav, labArch, pbMain, the message pump, qryUpd, the
    // settings dialog and the failure report.
    QString statusText() const override;
    void showStatus(const QString& text) override;
    int statusWidth() const override;
    int textWidth(const QString& text) const override;
    void showProgress(int position, int maximum) override;
    int progressPosition() const override;
    int progressMaximum() const override;
    void repaintWindow() override;
    void processEvents() override;
    qd::fb::Query& updateQuery() override { return qryUpd; }
    void openLogFile(const QString& path) override;
    void showArchiveLabel(const QString& text) override;
    void hideArchiveLabel() override;
    void openDbSettings() override { p_DbSettings(); }
    void reportFailures() override { p_ErrorReport(); }

public slots:
    void btnStartClick();
    void btnKonecClick();
    void btnChybyClick();
    void btnDbNastavClick();

public:
    void FormShow();
    bool FormCloseQuery();
    void FormClose();
    // Esc closes the window (refused while an upgrade runs).
    void FormKeyDown(QKeyEvent* event);
    void dbQxrAfterConnect();
    void dbQxrAfterDisconnect();
    void dbTmpAfterConnect();
    void txtMainImportProgress(int pProgress, int pTotal);
    void setTxtBeforePost(qd::fb::DataSet& pDataSet);

    // Components, named as the window's design names them.
    QLabel* labStav = nullptr;
    QLabel* labVer = nullptr;
    QLabel* imgQxr = nullptr;
    QLabel* labArch = nullptr;
    QProgressBar* aniMain = nullptr;
    QProgressBar* pbMain = nullptr;
    QStatusBar* sbMain = nullptr;
    QLabel* sbPanel0 = nullptr;
    QLabel* sbPanel1 = nullptr;
    QGroupBox* boxDb = nullptr;
    QToolButton* btnDbSet = nullptr;
    QLabel* labQxr = nullptr;
    TAEdit* edtQxr = nullptr;
    QLabel* labTavmorVer = nullptr;
    TAEdit* edtTavmorVer = nullptr;
    QLabel* labDbVerMin = nullptr;
    QPushButton* btnStart = nullptr;
    QPushButton* btnKonec = nullptr;
    QPushButton* btnChyby = nullptr;

private:
    // Held from the first attachment of the main database on, while this
    // window works with its installation; declared before the databases so
    // that it outlives their connections.
    TRunLock fvRunLock;

public:
    qd::fb::Database dbQxr;
    qd::fb::Transaction& trQxr;
    qd::fb::Query qryUpd;
    qd::fb::Database dbTmp;
    qd::fb::Transaction& trTmp;
    qd::fb::DataSet setTxt;
    TADBTxt txtMain;

    // Login and password of the main connection, taken when it connects.
    QString DbUser;
    QString DbPassword;
    // The login the status bar shows (p_GetDbUser).
    QString DbLogin;
    // Filled by p_CheckArchives during a run: an entry above 0 is the year
    // of an existing archive database.
    std::vector<int> ArchiveYears;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate();
    void p_BuildForm();
    void p_ConnectAtStart();
    void p_ReplaceArchiveByMain();
    // The server settings dialog and the connection after it (the settings
    // button without its busy test).
    void p_DbSettings();
    void p_SetPanel(int pPanel, const QString& pText);
    // The database panel: the name, shortened in the middle when it does not
    // fit, and pSuffix (the version) whole.
    void p_SetDbPanel(const QString& pDbName, const QString& pSuffix);
    // A failure of a handler: the Czech warning with the exception's text.
    void p_WarnException(const std::exception& e);
    void p_RegisterSession(qd::fb::Database& pDb, const QString& pVersion);
    // dbQxr's BeforeConnect: the lock of the installation being attached.
    void p_LockInstallation();
    // dbTmp's BeforeConnect: the lock of the archive being attached.
    void p_LockArchive();
    // A start-up connection refused by the lock: told once, and the program
    // ends; false for any other failure.
    bool p_StartRefusedByLock(const std::exception& e);

    TRavnelCommandLine fvCommandLine;
    bool fvBusy = false;
    bool fvTerminate = false;
    bool fvRunSucceeded = false;
    bool fvClosed = false;
    bool fvLockRefused = false;
    // Why the main database's last open failed: a run that starts without
    // it says so in its failure entry.
    QString fvOpenError;
    int fvIdListCounter = 0;
    int fvPokynyCounter = 0;
    std::unique_ptr<TfrmErr> fvFrmErr;
};

// The one main window of the program while it exists, for the parts of the
// run that work on "the main window's" components by definition (the
// import-database rebuild). The upgrade sequence and its checks do not use
// it: they get the databases and the host passed in.
extern TfrmMain* frmMain;
