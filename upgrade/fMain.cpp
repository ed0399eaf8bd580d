/*
 * Implements the upgrade program's main window: it connects the main database at start, shows
 * where it is and its version, runs the upgrade on Start and reports the failures. The constructor
 * builds the fixed-size form and wires the hooks of the main connection dbQxr and the archive
 * connection dbTmp, so that each open first takes a run lock and then reads version and user. It
 * then calls FormCreate, which sets the run's folders in Upg and connects through
 * p_ConnectAtStart. btnStartClick hands the work to TUpgradeSequence via p_Aktualizuj and makes
 * the window usable again however the run ends. The methods at the end serve the sequence as its
 * TUpgradeHost, showing status, progress and the archive label on this form's widgets.
 */
#include "upgrade/fMain.h"

#include "upgrade/Aktualizuj.h"
#include "upgrade/DbBookkeeping.h"
#include "upgrade/ImportDb.h"
#include "upgrade/UpgradeData.h"
#include "upgrade/fErr.h"
#include "upgrade/UpgradeRun.h"

#include "all/QDfunc/QDfunc.h"
#include "all/qderror/qderror.h"
#include "controls/AEdit.h"
#include "controls/dQxrImgList.h"
#include "database/QDConnect.h"
#include "database/QDMaint.h"
#include "database/QDParams.h"
#include "database/QDRegistry.h"
#include "database/QDUpgradeState.h"
#include "database/fIBServer.h"
#include "platform/files/appsettings.h"
#include "platform/files/files.h"
#include "platform/msgbox/msgbox.h"
#include "platform/registry/inifile.h"
#include "platform/verres/verres.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QToolButton>
#include <QUrl>

// Global pointer to the living main window: the constructor sets it and the destructor clears it
// only while it still points at that window.
TfrmMain* frmMain = nullptr;

namespace {

const char* const kTargetVersion = kUpgradeTargetVersion;
const char* const kMinimumVersion = kUpgradeMinimumVersion;
// "network-server" in imgList32.
constexpr int kImgServer = 53;

QStringList designTimeParams()
{
    // Both connections start with the WIN1250 character set and the administrator user, with the
    // password taken from the settings. p_ConnectAtStart replaces these when the command line
    // names a database and user.
    return {QStringLiteral("lc_ctype=WIN1250"), QStringLiteral("user_name=SYSDBA"),
            QStringLiteral("password=") + qd::platform::settings::sysdbaPassword()};
}

} // namespace

TfrmMain::TfrmMain(const TRavnelCommandLine& pCommandLine, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
    , trQxr(dbQxr.DefaultTransaction())
    , qryUpd(&dbQxr, &dbQxr.DefaultTransaction())
    , trTmp(dbTmp.DefaultTransaction())
    , setTxt(&dbQxr, &dbQxr.DefaultTransaction())
    , fvCommandLine(pCommandLine)
{
    // Set before FormCreate opens anything, because the connect hooks and the sequence already use
    // this form.
    frmMain = this;
    Upg.Host = this;
    p_BuildForm();

    dbQxr.SQLDialect = 3;
    dbQxr.DBParams = designTimeParams();
    // Each open of dbQxr first calls p_LockInstallation, which can throw and so abort the open;
    // after a successful open, dbQxrAfterConnect reads version and user. dbTmp does the same for
    // an archive, but has no disconnect hook.
    dbQxr.BeforeConnect = [this] { p_LockInstallation(); };
    dbQxr.AfterConnect = [this] { dbQxrAfterConnect(); };
    dbQxr.AfterDisconnect = [this] { dbQxrAfterDisconnect(); };
    dbTmp.SQLDialect = 3;
    dbTmp.DBParams = designTimeParams();
    dbTmp.BeforeConnect = [this] { p_LockArchive(); };
    dbTmp.AfterConnect = [this] { dbTmpAfterConnect(); };
    txtMain.Dataset = &setTxt;
    // The sender and the cancel flag are ignored; only the position and the total reach the
    // progress bar.
    txtMain.ImportProgress = [this](QObject*, int pProgress, int pTotal, bool&) {
        txtMainImportProgress(pProgress, pTotal);
    };

    // An exception during start is shown as a warning rather than thrown out of the constructor,
    // so the window is still created.
    try {
        FormCreate();
    } catch (const std::exception& e) {
        p_WarnException(e);
    }
}

TfrmMain::~TfrmMain()
{
    // Closes the databases unless closeEvent already did. The hooks are then cleared, so no
    // connection callback can reach a form that is being destroyed.
    if (!fvClosed)
        FormClose();
    dbQxr.BeforeConnect = nullptr;
    dbQxr.AfterConnect = nullptr;
    dbQxr.AfterDisconnect = nullptr;
    dbTmp.BeforeConnect = nullptr;
    dbTmp.AfterConnect = nullptr;
    if (Upg.Host == this)
        Upg.Host = nullptr;
    if (frmMain == this)
        frmMain = nullptr;
}

void TfrmMain::p_BuildForm()
{
    setObjectName(QStringLiteral("frmMain"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    // Every widget has absolute geometry on this fixed 560 by 330 window; the status bar takes the
    // last 24 pixels (306 to 330).
    setFixedSize(560, 330);

    labVer = new QLabel(this);
    labVer->setObjectName(QStringLiteral("labVer"));
    labVer->setGeometry(16, 12, 200, 16);

    imgQxr = new QLabel(this);
    imgQxr->setObjectName(QStringLiteral("imgQxr"));
    imgQxr->setGeometry(504, 10, 40, 40);
    // The database server picture of the shared 32-pixel list (its first
    // index is an empty slot).
    p_InitQxrImgList();
    // The picture is set only when the shared list exists and holds more than 53 entries;
    // otherwise the corner stays empty.
    if (dmQxrImgList && dmQxrImgList->imgList32 && dmQxrImgList->imgList32->Count() > kImgServer)
        imgQxr->setPixmap(QPixmap::fromImage(dmQxrImgList->imgList32->Image(kImgServer)));

    boxDb = new QGroupBox(QStringLiteral(" Nastavení databáze Zhevor "), this);
    boxDb->setObjectName(QStringLiteral("boxDb"));
    boxDb->setGeometry(16, 52, 528, 98);

    labQxr = new QLabel(QStringLiteral("Umístění"), boxDb);
    labQxr->setGeometry(12, 26, 70, 22);
    edtQxr = new TAEdit(boxDb);
    edtQxr->setObjectName(QStringLiteral("edtQxr"));
    edtQxr->setReadOnly(true);
    edtQxr->setFocusPolicy(Qt::NoFocus);
    edtQxr->setGeometry(84, 26, 330, 22);

    btnDbSet = new QToolButton(boxDb);
    btnDbSet->setObjectName(QStringLiteral("btnDbSet"));
    btnDbSet->setText(QStringLiteral("&Nastavení"));
    btnDbSet->setToolTip(QStringLiteral("Nastavení databáze"));
    btnDbSet->setAutoRaise(true);
    btnDbSet->setGeometry(422, 24, 94, 26);
    connect(btnDbSet, &QToolButton::clicked, this, &TfrmMain::btnDbNastavClick);

    labTavmorVer = new QLabel(QStringLiteral("Verze"), boxDb);
    labTavmorVer->setGeometry(12, 60, 70, 22);
    edtTavmorVer = new TAEdit(boxDb);
    edtTavmorVer->setObjectName(QStringLiteral("edtTavmorVer"));
    edtTavmorVer->setReadOnly(true);
    edtTavmorVer->setAlignment(taCenter);
    edtTavmorVer->setFocusPolicy(Qt::NoFocus);
    // Wide enough for "1.7.9 (nedokončená aktualizace)".
    edtTavmorVer->setGeometry(84, 60, 216, 22);

    labDbVerMin = new QLabel(boxDb);
    labDbVerMin->setObjectName(QStringLiteral("labDbVerMin"));
    labDbVerMin->setGeometry(306, 60, 212, 22);

    labArch = new QLabel(this);
    labArch->setObjectName(QStringLiteral("labArch"));
    labArch->setTextFormat(Qt::PlainText);
    labArch->setAlignment(Qt::AlignCenter);
    labArch->setGeometry(16, 172, 528, 18);
    QFont boldFont = labArch->font();
    boldFont.setBold(true);
    labArch->setFont(boldFont);
    // Hidden until showArchiveLabel names an archive during a run.
    labArch->hide();

    labStav = new QLabel(this);
    labStav->setObjectName(QStringLiteral("labStav"));
    labStav->setTextFormat(Qt::PlainText);
    labStav->setGeometry(16, 194, 528, 18);

    pbMain = new QProgressBar(this);
    pbMain->setObjectName(QStringLiteral("pbMain"));
    pbMain->setGeometry(16, 216, 528, 18);
    pbMain->setRange(0, 100);
    pbMain->setValue(0);
    pbMain->setTextVisible(false);

    // The busy indicator: an endless bar that runs while the upgrade works.
    aniMain = new QProgressBar(this);
    aniMain->setObjectName(QStringLiteral("aniMain"));
    aniMain->setGeometry(16, 250, 200, 14);
    aniMain->setRange(0, 0);
    aniMain->setTextVisible(false);
    aniMain->hide();

    btnStart = new QPushButton(QStringLiteral("&Start"), this);
    btnStart->setObjectName(QStringLiteral("btnStart"));
    btnStart->setGeometry(336, 244, 96, 28);
    connect(btnStart, &QPushButton::clicked, this, &TfrmMain::btnStartClick);

    btnKonec = new QPushButton(QStringLiteral("&Konec"), this);
    btnKonec->setObjectName(QStringLiteral("btnKonec"));
    btnKonec->setGeometry(448, 244, 96, 28);
    connect(btnKonec, &QPushButton::clicked, this, &TfrmMain::btnKonecClick);

    btnChyby = new QPushButton(QStringLiteral("Chyby"), this);
    btnChyby->setObjectName(QStringLiteral("btnChyby"));
    btnChyby->setGeometry(224, 244, 96, 28);
    connect(btnChyby, &QPushButton::clicked, this, &TfrmMain::btnChybyClick);
    // Shown only by p_ErrorReport when a failed database is listed.
    btnChyby->hide();

    sbMain = new QStatusBar(this);
    sbMain->setObjectName(QStringLiteral("sbMain"));
    sbMain->setSizeGripEnabled(false);
    sbMain->setGeometry(0, 306, 560, 24);
    sbPanel0 = new QLabel(sbMain);
    sbPanel0->setObjectName(QStringLiteral("sbPanel0"));
    sbPanel0->setTextFormat(Qt::PlainText);
    // Panel 0 has a fixed 400 pixels for the database path; p_SetDbPanel shortens the path to fit
    // that width.
    sbPanel0->setFixedWidth(400);
    sbPanel1 = new QLabel(sbMain);
    sbPanel1->setObjectName(QStringLiteral("sbPanel1"));
    sbPanel1->setTextFormat(Qt::PlainText);
    sbPanel1->setAlignment(Qt::AlignCenter);
    sbPanel1->setMinimumWidth(50);
    sbMain->addWidget(sbPanel0);
    sbMain->addWidget(sbPanel1, 1);
}

void TfrmMain::FormCreate()
{
    fvBusy = false;
    // Folders of the run; the log folder is created when missing.
    Upg.ProgramDir = qd::platform::programDir() + u'/';
    // The log folder is kept under the private temp folder; mkpath also creates any missing parent
    // folders.
    Upg.LogDir = qd::platform::privateTempDir() + QStringLiteral("/zhevor_upg/");
    if (!QFileInfo(Upg.LogDir).isDir())
        QDir().mkpath(Upg.LogDir);
    Upg.DataDir = Upg.ProgramDir + QStringLiteral("data/");

    labStav->clear();
    setWindowTitle(QStringLiteral("Aktualizace databáze na verzi %1").arg(QString::fromLatin1(kTargetVersion)));
    const qd::platform::FileVersion own = qd::platform::ownVersion();
    // The program's own file version, in its four parts.
    labVer->setText(QStringLiteral("verze %1.%2.%3.%4").arg(own.major).arg(own.minor).arg(own.release).arg(own.build));
    labDbVerMin->setText(QStringLiteral("(minimální verze databáze: %1)").arg(QString::fromLatin1(kMinimumVersion)));

    // A lock refusal or a declined connect dialog sets fvTerminate. Only a connected main database
    // goes on to the archive check.
    p_ConnectAtStart();
    if (fvTerminate || !dbQxr.Connected())
        return;
    p_ReplaceArchiveByMain();
}

void TfrmMain::p_ConnectAtStart()
{
    // Tries the sources in this order: the command line (database, user and password all needed,
    // role optional), the saved registry settings, the settings of another program's ini file,
    // then the default path with the administrator user, and finally the connect dialog.
    const TRavnelCommandLine& cmd = fvCommandLine;
    if (!cmd.Database.isEmpty() && !cmd.User.isEmpty() && !cmd.Password.isEmpty()) {
        dbQxr.DatabaseName = cmd.Database;
        QStringList params{QStringLiteral("lc_ctype=WIN1250"), QStringLiteral("user_name=") + cmd.User,
                           QStringLiteral("password=") + cmd.Password};
        if (!cmd.Role.isEmpty())
            params << QStringLiteral("sql_role_name=") + cmd.Role;
        dbQxr.DBParams = params;
        try {
            dbQxr.Open();
        } catch (const std::exception& e) {
            // A lock refusal is reported once by p_StartRefusedByLock and ends the start at once.
            // Any other error is kept in fvOpenError for the sequence, and the next source is
            // tried.
            if (p_StartRefusedByLock(e))
                return;
            fvOpenError = p_ExceptionText(e);
            p_WarningBox(p_ErrorMessage(
                QStringLiteral("Chyba připojení k databázi!\r\nParametry programu neumožňují připojit databázi."), e));
        }
    }

    if (!dbQxr.Connected()) {
        // Reached only when the command line did not connect; a name read here skips the ini and
        // default fallbacks.
        p_ReadDbParamsReg(&dbQxr, QStringLiteral("Zhevor"));
        if (dbQxr.DatabaseName.isEmpty()) {
            QString rootDir, dbDir, version;
            if (p_GetProgramDirs(QStringLiteral("JOQ8"), rootDir, dbDir, version)
                && QFileInfo(rootDir + QStringLiteral("JOQ8.ini")).isFile()) {
                qd::platform::IniFile ini(rootDir + QStringLiteral("JOQ8.ini"));
                p_ReadIBServerIni(&ini, &dbQxr);
                QString error;
                if (!p_ConnectWithFallback(&dbQxr, false, &ini, p_GetLocalIdFull(), QStringLiteral("Zhevor"), true,
                                           error, true))
                    qInfo("Připojení podle nastavení programu JOQ se nezdařilo: %s", qUtf8Printable(error));
            }
        }
        // Still no name: the default path with the administrator user and the password from the
        // settings.
        if (dbQxr.DatabaseName.isEmpty()) {
            dbQxr.DatabaseName = qd::platform::settings::defaultDbPath();
            dbQxr.DBParams = {QStringLiteral("user_name=SYSDBA"),
                              QStringLiteral("password=") + qd::platform::settings::sysdbaPassword(),
                              QStringLiteral("lc_ctype=WIN1250")};
        }
    }

    // The first plain open of whatever the sources set. On failure the error is shown and a
    // database may be picked in the dialog; declining the dialog sets fvTerminate.
    if (!dbQxr.Connected()) {
        try {
            dbQxr.Open();
        } catch (const std::exception& e) {
            if (p_StartRefusedByLock(e))
                return;
            fvOpenError = p_ExceptionText(e);
            p_WarningBox(QStringLiteral("Nepodařilo se připojit k hlavní databázi Zhevor!\r\n\r\nChyba:\r\n")
                + fvOpenError);
            if (!p_DbConnectDialog(&dbQxr, true, QStringLiteral("Zadejte cestu k databázi Zhevor"))) {
                fvTerminate = true;
                return;
            }
        }
    }

    // One more open when the dialog returned without a connection. A failure here only warns, and
    // the window stays without a database.
    if (!dbQxr.Connected()) {
        try {
            dbQxr.Open();
        } catch (const std::exception& e) {
            if (p_StartRefusedByLock(e))
                return;
            fvOpenError = p_ExceptionText(e);
            p_WarningBox(p_ErrorMessage(
                QStringLiteral("Chyba připojení k hlavní databázi!\r\nAktualizaci nelze provést."), e));
        }
    }
}

void TfrmMain::p_LockInstallation()
{
    // Nothing named, nothing to guard: the attachment itself says so.
    if (dbQxr.DatabaseName.trimmed().isEmpty())
        return;
    // The run attaches the very file it locks: a relative name by its full
    // name, never what the engine would make of it (an alias of that name).
    dbQxr.DatabaseName = p_RunLockAttachName(dbQxr.DatabaseName);
    QString reason;
    // Busy and Failed throw ERunLockRefused, which aborts the open under way; any other result
    // lets the open go on.
    const TRunLock::TResult result = fvRunLock.take(dbQxr.DatabaseName, reason, dbQxr.DBParams);
    if (result == TRunLock::TResult::Busy || result == TRunLock::TResult::Failed)
        throw ERunLockRefused(reason);
}

void TfrmMain::p_LockArchive()
{
    if (dbTmp.DatabaseName.trimmed().isEmpty())
        return;
    dbTmp.DatabaseName = p_RunLockAttachName(dbTmp.DatabaseName);
    QString reason;
    // The archive's lock is taken through the same fvRunLock object as the main database's.
    const TRunLock::TResult result = fvRunLock.takeArchive(dbTmp.DatabaseName, reason, dbTmp.DBParams);
    if (result == TRunLock::TResult::Busy || result == TRunLock::TResult::Failed)
        throw ERunLockRefused(reason);
}

bool TfrmMain::p_StartRefusedByLock(const std::exception& e)
{
    // True only for ERunLockRefused; the callers then return at once without trying another
    // source.
    if (dynamic_cast<const ERunLockRefused*>(&e) == nullptr)
        return false;
    // No other database is tried and no dialog offered: the reason is the
    // whole answer.
    p_WarningBox(p_ExceptionText(e));
    // A refused run is a failure of its own, written as every other one.
    p_AddStartFailure(dbQxr.DatabaseName, p_ExceptionText(e));
    // fvTerminate keeps FormCreate from going on to the archive check.
    fvLockRefused = true;
    fvTerminate = true;
    return true;
}

void TfrmMain::p_ReplaceArchiveByMain()
{
    std::uint16_t year = 0;
    // When the connected database is an archive (p_ArchiveYearOf gives its year), the main
    // database is attached in its place. In silent mode this happens without asking; otherwise it
    // happens only after Yes. The new settings are saved only if the open succeeds.
    if (!p_ArchiveYearOf(dbQxr.DatabaseName, year))
        return;
    if (!fvCommandLine.Silent) {
        const int answer = p_MessageBoxStr(
            QStringLiteral("Databáze je nastavena na archiv roku %1!\r\nPřejete si připojit hlavní databázi?").arg(year),
            QStringLiteral("Dotaz"), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON1);
        if (answer != IDYES)
            return;
    }
    p_CloseDbWait(dbQxr);
    QString mainName;
    p_MainDbName(dbQxr.DatabaseName, mainName);
    dbQxr.DatabaseName = p_ResolveDbName(mainName);
    if (p_OpenDbChecked(dbQxr))
        p_SaveDbParams(&dbQxr, nullptr, p_GetLocalIdFull(), QStringLiteral("Zhevor"));
}

void TfrmMain::FormShow() {}

void TfrmMain::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    FormShow();
}

void TfrmMain::p_RegisterSession(qd::fb::Database& pDb, const QString& pVersion)
{
    // Databases before 1.4.7 have no session procedure; one stopped inside
    // a step has at least the version that step started from.
    if (p_VersionStateOf(pVersion).AtLeastNumber >= 147)
        p_SetSession(&pDb, QStringLiteral("RAVNEL"), QStringLiteral("QXR"), p_GetComputerName(), p_GetWinUserName());
}

void TfrmMain::dbQxrAfterConnect()
{
    // Runs after each open of dbQxr. It starts the default transaction, takes user and password
    // from the parameters, and records the database's folder and version in Upg.
    if (!trQxr.Active())
        trQxr.StartTransaction();
    DbUser = dbQxr.ParamValue(QStringLiteral("user_name"));
    DbPassword = dbQxr.ParamValue(QStringLiteral("password"));
    p_ExtractDirPart(dbQxr.DatabaseName, Upg.MainDbDir);
    Upg.MainDbVersion = p_GetDbVersion(&dbQxr);
    DbLogin = p_GetDbUser(&dbQxr);

    // Shown in words, never as the "_post" marker: the upgrade state says
    // whether work is owed (an import rebuild leaves the plain version).
    QString owedError;
    const QString shownVersion = p_ShownDbVersion(dbQxr, Upg.MainDbVersion, owedError);
    if (!owedError.isEmpty())
        qWarning("Ravnel: the upgrade state of %s cannot be read: %s", qPrintable(dbQxr.DatabaseName),
            qPrintable(owedError));
    // Texts are set only when they differ, which avoids a needless repaint.
    if (edtQxr->text() != dbQxr.DatabaseName)
        edtQxr->setText(dbQxr.DatabaseName);
    if (edtTavmorVer->text() != shownVersion)
        edtTavmorVer->setText(shownVersion);
    // Moves the cursor to the start, so a long version text shows its beginning.
    edtTavmorVer->setCursorPosition(0);
    edtTavmorVer->setToolTip(owedError.isEmpty()
            ? QString()
            : QStringLiteral("Nelze zjistit, zda je aktualizace databáze dokončena: %1").arg(owedError));
    p_SetDbPanel(dbQxr.DatabaseName, QStringLiteral(" (verze %1)").arg(shownVersion));
    p_SetPanel(1, QStringLiteral("uživatel: ") + DbLogin);

    // An unreadable version is only warned about; a session is registered only for a known
    // version.
    if (Upg.MainDbVersion.isEmpty())
        p_WarningBox(QStringLiteral("Nepodařilo se zjistit verzi databáze Zhevor!"));
    else
        p_RegisterSession(dbQxr, Upg.MainDbVersion);
}

void TfrmMain::dbTmpAfterConnect()
{
    if (!trTmp.Active())
        trTmp.StartTransaction();
    Upg.ArchiveDbVersion = p_GetDbVersion(&dbTmp);
    if (Upg.ArchiveDbVersion.isEmpty())
        p_WarningBox(QStringLiteral("Nepodařilo se zjistit verzi archivní databáze Zhevor!\r\n\r\nDatabáze: ")
                     + dbTmp.DatabaseName);
    else
        p_RegisterSession(dbTmp, Upg.ArchiveDbVersion);
}

void TfrmMain::dbQxrAfterDisconnect()
{
    // During a run the fields are left alone, so a disconnect between steps does not blank the
    // window.
    if (fvBusy)
        return;
    edtTavmorVer->clear();
    p_SetPanel(0, QString());
    p_SetPanel(1, QString());
}

void TfrmMain::p_SetPanel(int pPanel, const QString& pText)
{
    // Any index other than 0 means panel 1. The tooltip is cleared on every call, and p_SetDbPanel
    // sets it again when it has shortened the text.
    QLabel* panel = pPanel == 0 ? sbPanel0 : sbPanel1;
    if (panel->text() != pText)
        panel->setText(pText);
    panel->setToolTip(QString());
}

void TfrmMain::p_SetDbPanel(const QString& pDbName, const QString& pSuffix)
{
    // A long path would be clipped at the panel's edge, mid-word and without
    // the version: the middle of the path gives way instead, visibly, and the
    // whole text stays in the tooltip.
    const QFontMetrics metrics = sbPanel0->fontMetrics();
    // The room for the path is the panel's content width, less both margins, 2 pixels, and the
    // width of the space plus suffix. Example: 400 pixels of content, no margin and 80 pixels of
    // suffix leave 318 pixels. A longer path is elided in the middle, and a negative room is
    // clamped to 0.
    const int room = sbPanel0->contentsRect().width() - sbPanel0->margin() * 2 - 2
        - metrics.horizontalAdvance(QStringLiteral(" ") + pSuffix);
    const QString full = QStringLiteral(" ") + pDbName + pSuffix;
    const QString shown = QStringLiteral(" ") + metrics.elidedText(pDbName, Qt::ElideMiddle, qMax(room, 0)) + pSuffix;
    p_SetPanel(0, shown);
    if (shown != full)
        sbPanel0->setToolTip(full.trimmed());
}

void TfrmMain::btnStartClick()
{
    // A second click while a run is busy is ignored.
    if (fvBusy)
        return;
    fvBusy = true;
    fvRunSucceeded = false;
    // The window is usable again however the run ends.
    struct TRunEnd {
        TfrmMain* form;
        // Runs on normal return and also when p_Aktualizuj throws, before the catch shows the
        // error. It re-enables Start and Konec, resets the bar and clears fvBusy.
        ~TRunEnd()
        {
            form->aniMain->hide();
            form->btnStart->setEnabled(true);
            form->btnKonec->setEnabled(true);
            if (form->btnKonec->isVisible())
                form->btnKonec->setFocus();
            form->pbMain->setValue(0);
            form->fvBusy = false;
        }
    };
    try {
        TRunEnd runEnd{this};
        // The window is drawn before the long work starts, and its controls are then disabled for
        // the whole run.
        repaint();
        QCoreApplication::processEvents();
        aniMain->show();
        btnDbSet->setEnabled(false);
        btnKonec->setEnabled(false);
        btnStart->setEnabled(false);
        p_Aktualizuj();
    } catch (const std::exception& e) {
        p_WarningBox(p_ExceptionText(e));
    } catch (...) {
        // Nothing may leave a handler of the window's event loop.
        p_WarningBox(QStringLiteral("Aktualizace byla přerušena neznámou chybou."));
    }
}

void TfrmMain::btnKonecClick()
{
    // Konec does nothing while busy; closeEvent checks again through FormCloseQuery.
    if (!fvBusy)
        close();
}

void TfrmMain::btnChybyClick()
{
    if (fvBusy)
        return;
    try {
        p_ErrorReport();
    } catch (const std::exception& e) {
        p_WarnException(e);
    }
}

void TfrmMain::btnDbNastavClick()
{
    if (fvBusy)
        return;
    try {
        p_DbSettings();
    } catch (const std::exception& e) {
        p_WarnException(e);
    }
}

void TfrmMain::p_DbSettings()
{
    // Declining the dialog changes nothing. Otherwise an open is attempted only if the dialog did
    // not already connect.
    if (!p_DbConnectDialog(&dbQxr, true, QStringLiteral("FIREBIRD Server nastavení")))
        return;
    try {
        p_SetPanel(0, QStringLiteral("Probíhá připojení k databázi ..."));
        sbMain->repaint();
        if (!dbQxr.Connected())
            dbQxr.Open();
        p_SetDbPanel(dbQxr.DatabaseName, QString());
        sbMain->repaint();
    } catch (const std::exception& e) {
        p_SetPanel(0, QStringLiteral("Není připojena databáze!"));
        sbMain->repaint();
        fvOpenError = p_ExceptionText(e);
        p_WarningBox(p_ErrorMessage(QStringLiteral("Nepodařilo se připojit k databázi!"), e));
    }
}

bool TfrmMain::FormCloseQuery()
{
    if (fvBusy) {
        p_WarningBox(QStringLiteral("V průběhu aktualizace nelze ukončit program!"));
        return false;
    }
    return true;
}

void TfrmMain::FormClose()
{
    // fvClosed is set first, so a later closeEvent or the destructor does not close again.
    fvClosed = true;
    labStav->setText(QStringLiteral("Probíhá ukončování programu ..."));
    QFont font = labStav->font();
    font.setBold(true);
    labStav->setFont(font);
    QPalette pal = labStav->palette();
    pal.setColor(QPalette::WindowText, Qt::red);
    labStav->setPalette(pal);
    repaint();
    QCoreApplication::processEvents();

    // Each database on its own: a failure with the archive must not leave
    // the main database open.
    const auto closeOne = [](qd::fb::Database& db, qd::fb::Transaction& tr) {
        try {
            // The open transaction is rolled back, not committed, before the database is closed.
            if (tr.Active())
                tr.Rollback();
            QCoreApplication::processEvents();
            if (db.Connected())
                db.Close();
        } catch (const std::exception& e) {
            qWarning("Databázi %s nelze zavřít: %s", qUtf8Printable(db.DatabaseName), e.what());
        }
    };
    // Archive first, then the main database; each failure is logged and does not stop the other.
    closeOne(dbTmp, trTmp);
    closeOne(dbQxr, trQxr);
}

void TfrmMain::closeEvent(QCloseEvent* event)
{
    if (fvClosed) {
        event->accept();
        return;
    }
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
}

void TfrmMain::FormKeyDown(QKeyEvent* event)
{
    // Escape closes through close(), so closeEvent's busy check still applies; any other key goes
    // on to QWidget.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        close();
        return;
    }
    event->ignore();
}

void TfrmMain::keyPressEvent(QKeyEvent* event)
{
    FormKeyDown(event);
    if (!event->isAccepted())
        QWidget::keyPressEvent(event);
}

void TfrmMain::txtMainImportProgress(int pProgress, int pTotal)
{
    if (pbMain->maximum() != pTotal)
        pbMain->setMaximum(pTotal);
    pbMain->setValue(pProgress);
    // Repaints only at every tenth position, so the import does not spend its time drawing.
    if (pProgress % 10 == 0)
        repaint();
}

void TfrmMain::setTxtBeforePost(qd::fb::DataSet& pDataSet)
{
    // The table is chosen from the upper-cased select text. IDLIST rows and POKYNY rows each take
    // the next value of their own counter, the change author and today's date. IDLIST rows also
    // get a description and template value 1, and any other select is left untouched. Example: a
    // counter at 4 gives the row key 5.
    const QString select = pDataSet.SelectSQL.join(u' ').toUpper();
    if (select.contains(QLatin1StringView("FROM IDLIST"))) {
        pDataSet.FieldByName(QStringLiteral("ID_IDL")).SetAsInteger(++fvIdListCounter);
        pDataSet.FieldByName(QStringLiteral("POPIS")).SetAsString(QStringLiteral("Torvaly"));
        pDataSet.FieldByName(QStringLiteral("SABLONA")).SetAsInteger(1);
        pDataSet.FieldByName(QStringLiteral("ZMENIL")).SetAsString(QStringLiteral("QUELTAR"));
        pDataSet.FieldByName(QStringLiteral("DAT_ZMEN")).SetValue(QVariant(QDate::currentDate()));
    } else if (select.contains(QLatin1StringView("FROM POKYNY"))) {
        pDataSet.FieldByName(QStringLiteral("ID_POK")).SetAsInteger(++fvPokynyCounter);
        pDataSet.FieldByName(QStringLiteral("ZMENIL")).SetAsString(QStringLiteral("QUELTAR"));
        pDataSet.FieldByName(QStringLiteral("DAT_ZMEN")).SetValue(QVariant(QDate::currentDate()));
    }
}

void TfrmMain::p_WarnException(const std::exception& e)
{
    p_WarningBox(p_ExceptionText(e));
}

void TfrmMain::p_Aktualizuj()
{
    TUpgradeSequence sequence(*this, dbQxr, dbTmp);
    // The sequence gets the remembered open error only when the main database is not connected.
    sequence.MainOpenError = dbQxr.Connected() ? QString() : fvOpenError;
    // Whatever way the run ends, the years it found stay readable here.
    struct TYearsBack {
        TUpgradeSequence& sequence;
        std::vector<int>& years;
        // Copies the years in its destructor, so ArchiveYears is filled even when the sequence
        // throws. In that case fvRunSucceeded keeps the false that btnStartClick set.
        ~TYearsBack() { years = sequence.ArchiveYears; }
    } yearsBack{sequence, ArchiveYears};
    fvRunSucceeded = sequence.p_Aktualizuj();
}

void TfrmMain::p_ErrorReport()
{
    // When the list is empty or its first entry is empty, the button is hidden. Otherwise the
    // dialog is created once, refilled with the non-empty names on each call, and shown modally.
    if (Upg.FailedDatabases.isEmpty() || Upg.FailedDatabases.at(0).isEmpty()) {
        btnChyby->hide();
        return;
    }
    btnChyby->show();
    if (!fvFrmErr)
        fvFrmErr = std::make_unique<TfrmErr>(this);
    fvFrmErr->memDb->clear();
    for (const QString& name : std::as_const(Upg.FailedDatabases))
        if (!name.isEmpty())
            fvFrmErr->memDb->appendPlainText(name);
    qd::platform::execModal(*fvFrmErr);
}

// ---- TUpgradeHost

QString TfrmMain::statusText() const
{
    return labStav->text();
}

void TfrmMain::showStatus(const QString& text)
{
    labStav->setText(text);
    // Repaints at once, because the run keeps the event loop busy and a queued update would not be
    // drawn.
    labStav->repaint();
}

int TfrmMain::statusWidth() const
{
    return labStav->width();
}

int TfrmMain::textWidth(const QString& text) const
{
    return labStav->fontMetrics().horizontalAdvance(text);
}

void TfrmMain::showProgress(int position, int maximum)
{
    // The maximum is set before the value, so a position beyond the old maximum is accepted.
    if (pbMain->maximum() != maximum)
        pbMain->setMaximum(maximum);
    pbMain->setValue(position);
    pbMain->repaint();
}

int TfrmMain::progressPosition() const
{
    return pbMain->value();
}

int TfrmMain::progressMaximum() const
{
    return pbMain->maximum();
}

void TfrmMain::repaintWindow()
{
    repaint();
}

void TfrmMain::processEvents()
{
    QCoreApplication::processEvents();
}

void TfrmMain::showArchiveLabel(const QString& text)
{
    labArch->setText(text);
    labArch->show();
    labArch->repaint();
    // Processes events as well, so the label appears even while a turn holds the loop.
    QCoreApplication::processEvents();
}

void TfrmMain::hideArchiveLabel()
{
    labArch->hide();
    // Hidden first and then cleared, so the next archive starts from an empty label.
    labArch->clear();
}

void TfrmMain::openLogFile(const QString& path)
{
    // Nobody would look at it: the failure box names the file anyway.
    if (qd::platform::unattended())
        return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}
