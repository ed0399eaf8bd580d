#pragma once
// Keslin's main window: the product database row and the product rows with
// their installed and offered versions, the update run and the manual
// location of products. The decisions live in keslincore.h; this class reads
// the registry, the update description and the database, shows the result
// and starts the programs.

#include "launcher/keslincore.h"
#include "platform/firebird/fbdb.h"
#include "platform/registry/inifile.h"

#include <QLabel>
#include <QWidget>

#include <exception>
#include <memory>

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

class TfrmMain : public QWidget {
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
    struct TRowVersion {
        QString installed;
        QString offered;
    };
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
    const TOfferFlags& offers() const { return fvOffer; }
    const QString& updateDir() const { return fvUpdateDir; }
    const QString& heldDbVersion() const { return fvDbVersion; }
    const QString& requiredDbVersion() const { return fvDbRequired; }
    const QString& vrixDir() const { return fvVrixDir; }
    TRowVersion rowVersion(TProductStep pStep) const;
    qd::fb::Database& database() { return dbQXR; }

    // Installation-not-found flags, read by WMAskForPaths.
    bool fvNenaselInstalaciJoq = false;
    bool fvNenaselInstalaciPulnau = false;
    bool fvNenaselInstalaciVrix = false;
    bool fvNenaselInstalaciPuxau = false;
    bool fvNenaselInstalaciProhlizecMyrk = false;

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
    struct TRow {
        QLabel* l1 = nullptr;
        QLabel* l2 = nullptr;
        QLabel* l3 = nullptr;
        TLinkLabel* link = nullptr;
    };

    void FormCreate();
    void FormShow();
    void FormDestroy();
    void p_BuildForm();
    void p_ResetRows();
    bool p_ShowProduct(TProductStep pStep);
    void p_EnableRows();
    bool p_ServerVersionGate();
    bool p_DbMinGate();
    void p_ProductSetDir(TProductStep pStep, bool pAsk);
    void p_RunProductUpg(TProductStep pStep);
    void p_StartAndWait(const QString& pProgram, const QStringList& pArgs);
    void p_SetStatus(const QString& pText);
    void p_Terminate();
    void p_ReportError(const std::exception& e);
    bool p_BrowseFolder(const QString& pCaption, const QString& pInitial, QString& pFolder);
    QString p_IniString(const QString& pSection, const QString& pKey, const QString& pDefault = {}) const;
    QString p_UpdateFile(const QString& pName) const; // empty when not in the update folder
    TRow& p_Row(TProductStep pStep);
    bool& p_OfferFlag(TProductStep pStep);
    TRowVersion& p_Version(TProductStep pStep);
    bool& p_NotFoundFlag(TProductStep pStep);
    static void p_SetFontColor(QLabel* pLabel, TFontColor pColor);
    static void p_EnableLabels(const TRow& pRow, bool pEnabled);

public:
    // Components, named as the window's design names them.
    QFrame* pnlTop = nullptr;
    QLabel* imgMain = nullptr;
    QLabel* imgMyrk = nullptr;
    QFrame* Bevel1 = nullptr;
    QFrame* Bevel2 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* labVer = nullptr;
    QFrame* pnlMain = nullptr;
    QLabel* labDb1 = nullptr;
    QLabel* labDb2 = nullptr;
    QLabel* labDb3 = nullptr;
    TLinkLabel* labSetDb = nullptr;
    QLabel* labJoq1 = nullptr;
    QLabel* labJoq2 = nullptr;
    QLabel* labJoq3 = nullptr;
    TLinkLabel* labJoqSetDir = nullptr;
    QLabel* labPulna1 = nullptr;
    QLabel* labPulna2 = nullptr;
    QLabel* labPulna3 = nullptr;
    TLinkLabel* labPulnaSetDir = nullptr;
    QLabel* labVrix1 = nullptr;
    QLabel* labVrix2 = nullptr;
    QLabel* labVrix3 = nullptr;
    TLinkLabel* labVrixSetDir = nullptr;
    QLabel* labPuxa1 = nullptr;
    QLabel* labPuxa2 = nullptr;
    QLabel* labPuxa3 = nullptr;
    TLinkLabel* labPuxaSetDir = nullptr;
    QFrame* pnlMyrk = nullptr;
    QLabel* lblDbMyrk1 = nullptr;
    QLabel* lblDbMyrk2 = nullptr;
    QLabel* lblDbMyrk3 = nullptr;
    TLinkLabel* lblDbMyrkSet = nullptr;
    QLabel* lblProhlizecMyrk1 = nullptr;
    QLabel* lblProhlizecMyrk2 = nullptr;
    QLabel* lblProhlizecMyrk3 = nullptr;
    TLinkLabel* lblProhlizecMyrkSetDir = nullptr;
    QFrame* pnlBottom = nullptr;
    QLabel* labStav = nullptr;
    QPushButton* btnUpg = nullptr;
    QPushButton* btnKonec = nullptr;

private:
    qd::fb::Database dbQXR;
    qd::fb::Transaction& trQXR;

    QString fvUpdateDir;
    std::unique_ptr<qd::platform::IniFile> fvIni;
    QString fvDbVersion;
    QString fvDbRequired;
    TRowVersion fvJoq, fvPulna, fvVrix, fvPuxa, fvMyrkDb, fvMyrkViewer;
    QString fvVrixDir;
    QString fvMyrkViewerDir;
    TOfferFlags fvOffer;
    TRow fvRowJoq, fvRowPulna, fvRowVrix, fvRowPuxa;
    bool fvTerminated = false;
    bool fvRunning = false;
};
