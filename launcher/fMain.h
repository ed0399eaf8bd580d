#pragma once
// Keslin's main window: the product database row and the product rows with
// their installed and offered versions, the update run and the manual
// location of products. The decisions live in keslincore.h and the run in
// updaterun.h; this class reads the registry, the update description and the
// database, shows the result and starts the programs. Its units: fMainForm
// (building the form), fMainDb (database decisions), fMainRun (the run) and
// fMain (showing the rows, manual location).

#include "launcher/keslincore.h"
#include "launcher/updaterun.h"
#include "platform/firebird/fbdb.h"
#include "platform/registry/inifile.h"

#include <QLabel>
#include <QWidget>

#include <array>
#include <exception>
#include <memory>
#include <vector>

class QFrame;
class QPushButton;

// A label that acts as a link ("manuální nastavení").
class TLinkLabel : public QLabel {
    Q_OBJECT
public:
    explicit TLinkLabel(const QString& text, QWidget* parent = nullptr);

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// The two font colours the rows use.
enum class TFontColor { clWindowText, clGrayText };

struct TRowVersion {
    QString installed;
    QString offered;
};

// One row of the window: its labels, its versions and its state.
struct TProductRow {
    QLabel* l1 = nullptr; // caption
    QLabel* l2 = nullptr; // installed version
    QLabel* l3 = nullptr; // offered version
    TLinkLabel* link = nullptr; // "manuální nastavení"
    TRowVersion version;
    bool offered = false; // the row's step is part of the update run
    // The product the row stands for: the VRIX row shows Xandor where it is
    // installed. Unused by the database rows.
    TProductStep product = TProductStep::psJoq;
    bool notFound = false; // offered for manual location after showing
    QString folder; // VRIX row: the template folder; MYRK viewer: its folder
};

class TfrmMain : public QWidget, private TUpdateRunHost {
    Q_OBJECT
public:
    explicit TfrmMain(QWidget* parent = nullptr);
    ~TfrmMain() override;

    // Offered-version text of a main-mode product section (JOQ, PULNA, VRIX,
    // XNDR, PUXA); also keeps the offered version of its row.
    QString p_FormatVersion(const QString& pProg);
    static int p_CompareVersions(const QString& ppOldVer, const QString& ppNewVer);
    bool p_DbConnect();
    bool p_DbArchiveNeedUpg();

    void p_ShowProducts();
    void p_ShowMyrkProducts();
    void p_ShowMyrkDb();
    void p_ShowMyrkViewer();
    void p_MyrkDbVersionUnknown();
    void p_DbCheckVersion();

    // Manual location; true = ask the opening question first.
    void p_JoqSetDir(bool pAsk);
    void p_PulnaSetDir(bool pAsk);
    void p_VrixSetDir(bool pAsk);
    void p_PuxaSetDir(bool pAsk);
    void p_ProhlizecMyrkSetDir(bool pAsk);
    void p_DbMyrkSet(bool pAsk);

    void p_GetTemplatePath(QString& pPath);
    int p_QuestionFlags(const QString& pText, unsigned pFlags);

    // True once a gate has ended the program: the window closes as soon as
    // control is back in the message loop, and the program block does not
    // enter the loop at all when this is already set after showing.
    bool p_Terminated() const { return fvTerminated; }

    // Launcher state, readable by tests.
    struct TOfferFlags {
        bool db = false;
        bool joq = false;
        bool pulna = false;
        bool vrix = false;
        bool xandor = false;
        bool puxa = false;
        bool myrkDb = false;
        bool myrkViewer = false;
    };
    TOfferFlags offers() const;
    const QString& updateDir() const { return fvUpdateDir; }
    const QString& heldDbVersion() const { return fvDb.state.Version; }
    const TDbHeld& heldDb() const { return fvDb; }
    const QString& requiredDbVersion() const { return fvDbRequired; }
    const QString& vrixDir() const { return row(TRowId::rVrix).folder; }
    TRowVersion rowVersion(TProductStep pStep) const;
    const TProductRow& row(TRowId pRow) const { return fvRows[p_RowIndex(pRow)]; }
    // The installation-not-found flag of a row, read by WMAskForPaths.
    bool notFound(TRowId pRow) const { return row(pRow).notFound; }
    qd::fb::Database& database() { return dbQXR; }

public slots:
    void btnUpgClick();
    void btnKonecClick();
    void labSetDbClick();
    void labJoqSetDirClick();
    void labPulnaSetDirClick();
    void labVrixSetDirClick();
    void labPuxaSetDirClick();
    void lblProhlizecMyrkSetDirClick();
    void lblDbMyrkSetClick();
    // The offer to locate products not found, posted by FormShow.
    void WMAskForPaths();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void FormDestroy();
    void p_BuildForm();
    void p_ResetRows();
    // False (after telling why) when Keslin.ini cannot be read whole.
    bool p_CheckUpdateDescription();
    bool p_ShowProduct(TProductStep pStep);
    void p_EnableRows();
    // Another program upgrades the database: the row says so, nothing is
    // offered and the database is not attached.
    void p_ShowDbUpgrading(const QString& pHolder);
    bool p_ServerVersionGate();
    bool p_DbMinGate();
    // The database row from the upgrade state of the database dbQXR names;
    // the archives are probed only for the main database.
    void p_DecideDbRow(bool pArchive);
    void p_ProductSetDir(TProductStep pStep, bool pAsk);
    // The row of a product found in pFolder, by detection or by hand.
    void p_ShowProductRow(TProductStep pStep, const QString& pFolder, const QString& pExe, bool pDetected);
    void p_SetStatus(const QString& pText);
    void p_Terminate();
    void p_ReportError(const std::exception& e);
    bool p_BrowseFolder(const QString& pCaption, const QString& pInitial, QString& pFolder);
    QString p_IniString(const QString& pSection, const QString& pKey, const QString& pDefault = {}) const;
    // The program of the update folder that detection offers and the run
    // starts: one test for both, so nothing is offered that cannot start.
    // Empty when there is none.
    QString p_UpdateProgram(const QString& pName) const;
    TProductRow& p_Row(TRowId pRow) { return fvRows[p_RowIndex(pRow)]; }
    static void p_SetFontColor(QLabel* pLabel, TFontColor pColor);
    static void p_EnableLabels(const TProductRow& pRow, bool pEnabled);
    TRunPlan p_RunPlan() const;

    // TUpdateRunHost
    void p_RunStatus(const QString& pText) override;
    void p_RunCloseDatabase() override;
    TProgramEnd p_RunStartAndWait(const QString& pProgram, const QStringList& pArgs) override;
    bool p_RunConfirm(const QString& pText) override;
    void p_RunWarning(const QString& pText) override;
    TDbRecheck p_RunRecheckDatabase() override;
    QString p_RunTemplatePath() override;

public:
    // Components, named as the window's design names them. The labels of
    // the rows are in the rows (object names labJoq1, labSetDb, ...).
    QFrame* pnlTop = nullptr;
    QLabel* imgMain = nullptr;
    QLabel* imgMyrk = nullptr;
    QFrame* Bevel1 = nullptr;
    QFrame* Bevel2 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* labVer = nullptr;
    QFrame* pnlMain = nullptr;
    QFrame* pnlMyrk = nullptr;
    QFrame* pnlBottom = nullptr;
    QLabel* labStav = nullptr;
    QPushButton* btnUpg = nullptr;
    QPushButton* btnKonec = nullptr;

private:
    qd::fb::Database dbQXR;
    qd::fb::Transaction& trQXR;

    QString fvUpdateDir;
    std::unique_ptr<qd::platform::IniFile> fvIni;
    // The upgrade state of the database the row shows, read once per
    // decision.
    TDbHeld fvDb;
    QString fvDbRequired;
    std::array<TProductRow, kRowCount> fvRows;
    bool fvTerminated = false;
    bool fvRunning = false;
    // The held version is that of an archive still older than required.
    bool fvDbOfferedByArchive = false;
    // Listed or existing archives the last scan could not open: the
    // database update is offered for them.
    std::vector<TArchiveScanFailure> fvArchivesUnopened;
    // Keslin.ini exists but cannot be read whole: nothing is offered or run.
    bool fvDescriptionUnreadable = false;
    // An upgrade run held the database when the rows were filled.
    bool fvDbUpgrading = false;
};
