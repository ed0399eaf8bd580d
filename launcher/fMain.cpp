// TfrmMain: creation, the rows of both modes and the manual location of
// products. The form is built in fMainForm.cpp, the database row decided in
// fMainDb.cpp and the update run hosted in fMainRun.cpp.
#include "launcher/fMain.h"

#include "all/QDfunc/QDfunc.h"
#include "all/qderror/qderror.h"
#include "database/QDRunLock.h"
#include "launcher/launcherdb.h"
#include "platform/files/files.h"
#include "platform/msgbox/msgbox.h"
#include "platform/registry/registry.h"
#include "platform/verres/verres.h"
#include "support/QDWait.h"

#include <QApplication>
#include <QFileDialog>
#include <QPushButton>
#include <QShowEvent>

using qd::platform::HKEY_CURRENT_USER;
using qd::platform::HKEY_LOCAL_MACHINE;
using qd::platform::Registry;

namespace {

const char* const kApplicationTitle = "QUELTAR aktualizace";
const char* const kNotInstalled = "program není nainstalován";
const char* const kDbUnavailable = "databáze je nedostupná";
const char* const kNoUpdate = "aktualizace není k dispozici";
const char* const kOldVersion = "stará verze: %1";
const char* const kNewVersion = "nová verze: %1";
const char* const kMyrkDbCaption = "Databáze M.Y.R.K.";
const char* const kMyrkViewerCaption = "Prohlížeč M.Y.R.K Plus";
// Initial folder of the MYRK browse dialogs when the registry names no installed folder.
const char* const kMyrkDefaultFolder = "C:\\Program Files\\QUELTAR\\MYRK\\";
// %1 is the chosen folder and %2 the file name that was looked for in it.
const char* const kNotFoundInFolder = "V adresáři %1 nebyl nalezen soubor %2!";

// Writes one string value under HKEY_LOCAL_MACHINE, creating the key. The
// launcher is a 32-bit program on the products' platform and writes through
// that registry view.
void writeMachineString(const QString& pKey, const QString& pName, const QString& pValue)
{
    // KEY_WOW64_32KEY selects the 32-bit view; OpenKey with true creates a missing key, and a key
    // that cannot be opened throws RegistryError naming it.
    Registry reg(HKEY_LOCAL_MACHINE, qd::platform::KEY_ALL_ACCESS | qd::platform::KEY_WOW64_32KEY);
    if (!reg.OpenKey(pKey, true))
        throw qd::platform::RegistryError(
            QStringLiteral("Klíč HKEY_LOCAL_MACHINE%1 nelze otevřít pro zápis.").arg(pKey).toStdString());
    reg.WriteString(pName, pValue);
    reg.CloseKey();
}

// The folder of an installed product: its install key under
// HKEY_LOCAL_MACHINE names an existing folder that holds the executable.
// Empty otherwise.
QString installedFolder(const QString& pProductKey, const QString& pExeName)
{
    // Only the root folder is used; the database folder and version are read but dropped.
    QString rootDir;
    QString dbDir;
    QString version;
    if (!p_GetProductDirs(pProductKey, rootDir, dbDir, version)
        || p_FindFileNoCase(rootDir, pExeName).isEmpty())
        return {};
    return rootDir;
}

// The MYRK database folder and its version: under HKEY_LOCAL_MACHINE, or
// under HKEY_CURRENT_USER when the machine key names no database folder.
void readMyrkDbKey(QString& pDbDir, QString& pVersion)
{
    QString rootDir;
    // pVersion comes from the machine key too; when the user key is read, it overwrites pVersion
    // with that key's value.
    p_GetProductDirsFrom(QStringLiteral("MYRK"), HKEY_LOCAL_MACHINE, rootDir, pVersion, pDbDir);
    if (pDbDir.isEmpty())
        p_GetProductDirsFrom(QStringLiteral("MYRK"), HKEY_CURRENT_USER, rootDir, pVersion, pDbDir);
    p_DirExists(pDbDir);
}

} // namespace

TfrmMain::TfrmMain(QWidget* parent)
    : QWidget(parent)
    , trQXR(dbQXR.DefaultTransaction())
{
    // The form is built before FormCreate, which writes to labVer and resets fvRows.
    p_BuildForm();
    FormCreate();
}

TfrmMain::~TfrmMain() { FormDestroy(); }

void TfrmMain::FormCreate()
{
    // The update folder is the program's own folder: Keslin.ini and the installers are looked for
    // there.
    fvUpdateDir = qd::platform::programDir();
    p_DirExists(fvUpdateDir);
    // An update folder copied from a Windows medium may spell the name in
    // another case; a missing file reads as all defaults.
    QString iniPath = p_FindFileNoCase(fvUpdateDir, QStringLiteral("Keslin.ini"));
    if (iniPath.isEmpty())
        iniPath = p_JoinFolder(fvUpdateDir, QStringLiteral("Keslin.ini"));
    // Created even when no Keslin.ini exists, so every p_IniString call then returns its default.
    fvIni = std::make_unique<qd::platform::IniFile>(iniPath);
    // Our own executable carries no Windows version resource; its version
    // is the build's.
    const qd::platform::FileVersion own = qd::platform::ownVersion();
    labVer->setText(QStringLiteral("verze %1.%2.%3").arg(own.major).arg(own.minor).arg(own.release));
    // Clears every row's notFound flag, which WMAskForPaths reads to decide which products to ask
    // about.
    for (TProductRow& row : fvRows)
        row.notFound = false;
}

void TfrmMain::FormDestroy()
{
    // The ini is released first, after which p_IniString returns only defaults; the database is
    // closed only when still connected.
    fvIni.reset();
    if (dbQXR.Connected()) {
        try {
            dbQXR.Close();
        } catch (const qd::fb::FbError& e) {
            // The window is going away; nothing can be told any more.
            qWarning("Keslin: closing the database failed: %s", e.what());
        }
    }
}

void TfrmMain::btnKonecClick() { close(); }

void TfrmMain::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Show events from the window system, such as a restore from minimized, are skipped, so the
    // rows are filled again only on shows the program makes.
    if (event->spontaneous())
        return;
    try {
        // Any exception from filling the rows is shown in a message box instead of leaving the
        // event handler.
        FormShow();
    } catch (const std::exception& e) {
        p_ReportError(e);
    }
}

// ---------------------------------------------------------------- helpers

QString TfrmMain::p_IniString(const QString& pSection, const QString& pKey, const QString& pDefault) const
{
    // fvIni is null once FormDestroy has run; the default is returned then.
    return fvIni ? fvIni->ReadString(pSection, pKey, pDefault) : pDefault;
}

QString TfrmMain::p_UpdateProgram(const QString& pName) const
{
    // Case-insensitive lookup in the update folder; empty when the installer is not there.
    return p_FindProgramNoCase(fvUpdateDir, pName);
}

void TfrmMain::p_SetFontColor(QLabel* pLabel, TFontColor pColor)
{
    QPalette palette = pLabel->palette();
    const QPalette& app = QApplication::palette();
    // Gray is the application palette's disabled window-text color; only the Active and Inactive
    // groups are changed, and the property records the choice by name.
    const QColor color = pColor == TFontColor::clGrayText
        ? app.color(QPalette::Disabled, QPalette::WindowText)
        : app.color(QPalette::Active, QPalette::WindowText);
    palette.setColor(QPalette::Active, QPalette::WindowText, color);
    palette.setColor(QPalette::Inactive, QPalette::WindowText, color);
    pLabel->setPalette(palette);
    pLabel->setProperty("fontColor",
        pColor == TFontColor::clGrayText ? QStringLiteral("clGrayText") : QStringLiteral("clWindowText"));
}

void TfrmMain::p_EnableLabels(const TProductRow& pRow, bool pEnabled)
{
    pRow.l1->setEnabled(pEnabled);
    pRow.l2->setEnabled(pEnabled);
    pRow.l3->setEnabled(pEnabled);
}

TfrmMain::TOfferFlags TfrmMain::offers() const
{
    // One row serves both VRIX and Xandor; the product it currently stands for decides which of
    // the two flags is set.
    const TProductRow& vrix = row(TRowId::rVrix);
    TOfferFlags flags;
    flags.db = row(TRowId::rDb).offered;
    flags.joq = row(TRowId::rJoq).offered;
    flags.pulna = row(TRowId::rPulna).offered;
    flags.vrix = vrix.offered && vrix.product == TProductStep::psVrix;
    flags.xandor = vrix.offered && vrix.product == TProductStep::psXandor;
    flags.puxa = row(TRowId::rPuxa).offered;
    flags.myrkDb = row(TRowId::rMyrkDb).offered;
    flags.myrkViewer = row(TRowId::rMyrkViewer).offered;
    return flags;
}

TRowVersion TfrmMain::rowVersion(TProductStep pStep) const { return row(p_ProductInfo(pStep).row).version; }

void TfrmMain::p_SetStatus(const QString& pText)
{
    labStav->setText(pText);
    // Repainted at once so the text shows even while the caller keeps the message loop from
    // running.
    labStav->repaint();
}

void TfrmMain::p_Terminate()
{
    // The routine that ends the program runs on; the window goes once the
    // message loop has control again.
    fvTerminated = true;
    // Queued so the close happens only after the current routine has returned to the message loop.
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void TfrmMain::p_ReportError(const std::exception& e)
{
    qd::platform::showMessageBox(qd::platform::MessageKind::Error, u8(kApplicationTitle),
        qd::exceptionText(e), qd::platform::Buttons::Ok, qd::platform::Button::Ok, this);
}

int TfrmMain::p_QuestionFlags(const QString& pText, unsigned pFlags)
{
    return p_MessageBoxStr(pText, u8("Dotaz"), MB_YESNO | MB_ICONQUESTION | pFlags);
}

bool TfrmMain::p_BrowseFolder(const QString& pCaption, const QString& pInitial, QString& pFolder)
{
    QFileDialog dialog(this, pCaption);
    dialog.setObjectName(QStringLiteral("dlgBrowseFolder"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setDirectory(pInitial);
    if (qd::platform::execModal(dialog) != QDialog::Accepted)
        return false;
    const QStringList chosen = dialog.selectedFiles();
    // An accepted dialog with no or an empty selection counts as cancelled.
    if (chosen.isEmpty() || chosen.first().isEmpty())
        return false;
    pFolder = chosen.first();
    return true;
}

// ---------------------------------------------------------------- showing

void TfrmMain::FormShow()
{
    // Order: clear all rows, stop when Keslin.ini cannot be read, then fill the rows of the mode
    // the ini selects.
    p_ResetRows();
    if (!p_CheckUpdateDescription())
        return;
    // The DBMYRK section's Nazev value decides between the MYRK mode and the main mode.
    if (p_SelectMode(p_IniString(QStringLiteral("DBMYRK"), QStringLiteral("Nazev"))) == TLauncherMode::lmMyrk)
        p_ShowMyrkProducts();
    else
        p_ShowProducts();
    // Queued so the location questions appear only after this show has finished and the window is
    // on screen.
    QMetaObject::invokeMethod(this, &TfrmMain::WMAskForPaths, Qt::QueuedConnection);
}

bool TfrmMain::p_CheckUpdateDescription()
{
    // An empty reason means the update description was read.
    const QString reason = p_UpdateDescriptionError(fvIni->FileName());
    fvDescriptionUnreadable = !reason.isEmpty();
    if (!fvDescriptionUnreadable)
        return true;
    // No row is filled from it and nothing is offered: the run would end
    // as done without having run anything.
    imgMain->show();
    btnUpg->setEnabled(false);
    p_SetStatus(p_UpdateDescriptionStatus());
    p_ErrorBox(p_UpdateDescriptionMessage(reason));
    return false;
}

void TfrmMain::p_ResetRows()
{
    fvDbUpgrading = false;
    labStav->clear();
    pnlMain->hide();
    pnlMyrk->hide();
    imgMain->hide();
    imgMyrk->hide();
    // Every row starts as not offered; the database row reads as unavailable and the others as not
    // installed, and links are shown again except on the database and MYRK rows.
    for (std::size_t i = 0; i < kRowCount; ++i) {
        const auto id = static_cast<TRowId>(i);
        TProductRow& row = fvRows[i];
        row.offered = false;
        row.l2->setText(u8(id == TRowId::rDb ? kDbUnavailable : kNotInstalled));
        row.l3->clear();
        p_SetFontColor(row.link, TFontColor::clWindowText);
        if (id != TRowId::rDb && id != TRowId::rMyrkDb && id != TRowId::rMyrkViewer)
            row.link->show();
    }
    // The VRIX row stands for VRIX until Xandor is found.
    for (const TProductInfo& info : kProducts)
        if (info.step != TProductStep::psXandor)
            p_Row(info.row).product = info.step;
}

void TfrmMain::p_ShowProducts()
{
    pnlMain->show();
    imgMain->show();

    p_ShowWait(
        u8("Probíhá ověřování verze databázového serveru a databáze."), u8("Čekejte prosím..."), 0, nullptr);
    bool serverOk = false;
    bool upgrading = false;
    QString holder;
    try {
        // Connection settings come from the Zhevor entry; with no database name the run-lock test
        // is skipped and the server check runs.
        p_LoadDbSettings(&dbQXR, QStringLiteral("Zhevor"));
        // A database an upgrade run holds is not attached: the attachment
        // alone would keep the run from attaching it again.
        QString reason;
        upgrading = !dbQXR.DatabaseName.trimmed().isEmpty()
            && p_TestRunLock(dbQXR.DatabaseName, dbQXR.DBParams, reason, &holder) == TRunLockResult::Busy;
        if (!upgrading)
            serverOk = p_ServerVersionGate();
    } catch (...) {
        p_HideWait(false);
        throw;
    }
    p_HideWait(false);
    if (upgrading) {
        p_ShowDbUpgrading(holder);
        return;
    }
    if (!serverOk)
        return;

    // The required database version is the ZHEVOR section's Verze value from Keslin.ini.
    fvDbRequired = p_IniString(QStringLiteral("ZHEVOR"), QStringLiteral("Verze"));
    p_Row(TRowId::rDb).l3->setText(u8(kNewVersion).arg(fvDbRequired));
    p_DbConnect();
    // Nothing more is shown once the program has been set to end or the minimum-version gate
    // fails.
    if (fvTerminated || !p_DbMinGate())
        return;

    for (const TProductInfo& info : kProducts) {
        TProductRow& row = p_Row(info.row);
        // Xandor replaces VRIX8 where it is installed: VRIX is looked for
        // only when Xandor was not found.
        if (info.step == TProductStep::psVrix && row.product == TProductStep::psXandor)
            continue;
        // A product not found is marked so WMAskForPaths can offer to locate it.
        row.notFound = !p_ShowProduct(info.step);
    }
    p_EnableRows();
}

void TfrmMain::p_ShowDbUpgrading(const QString& pHolder)
{
    // Installed versions are still shown, but the database row and every product row stay not
    // offered and the update button is disabled.
    fvDbUpgrading = true;
    TProductRow& row = p_Row(TRowId::rDb);
    row.offered = false;
    row.l2->setText(p_DbUpgradeInProgressText(pHolder));
    row.l3->clear();
    for (const TProductInfo& info : kProducts) {
        TProductRow& product = p_Row(info.row);
        if (info.step == TProductStep::psVrix && product.product == TProductStep::psXandor)
            continue;
        product.notFound = !p_ShowProduct(info.step);
        // The products wait for the database they belong to.
        product.offered = false;
    }
    p_EnableRows();
    btnUpg->setEnabled(false);
    p_SetStatus(p_DbUpgradeInProgressStatus(pHolder));
}

void TfrmMain::p_EnableRows()
{
    // Only the main-mode rows; the MYRK rows set their labels in their own routines.
    for (TRowId id : { TRowId::rDb, TRowId::rJoq, TRowId::rPulna, TRowId::rVrix, TRowId::rPuxa })
        p_EnableLabels(p_Row(id), p_Row(id).offered);
}

bool TfrmMain::p_ShowProduct(TProductStep pStep)
{
    const TProductInfo& info = p_ProductInfo(pStep);
    const QString rootDir = installedFolder(u8(info.productKey), u8(info.exeName));
    if (rootDir.isEmpty())
        return false;
    p_ShowProductRow(pStep, rootDir, p_FindFileNoCase(rootDir, u8(info.exeName)), true);
    return true;
}

void TfrmMain::p_ShowProductRow(
    TProductStep pStep, const QString& pFolder, const QString& pExe, bool pDetected)
{
    const TProductInfo& info = p_ProductInfo(pStep);
    TProductRow& row = p_Row(info.row);
    row.l1->setText(p_IniString(u8(info.section), QStringLiteral("Nazev"),
        u8(pDetected ? info.defaultCaption : info.locatedCaption)));
    QString installed;
    p_GetFileVersionText(pExe, 4, installed);
    row.version.installed = installed;
    row.l2->setText(u8(kOldVersion).arg(installed));
    // The folder is kept only for products that carry a template.
    if (info.hasTemplate)
        row.folder = pFolder;
    if (pDetected)
        row.product = pStep;
    // An installer in the update folder makes the row offered and sets its product even after a
    // manual location; without one, a manual location leaves the product as it was.
    if (!p_UpdateProgram(u8(info.installer)).isEmpty()) {
        row.product = pStep;
        row.offered = true;
        // p_FormatVersion also stores the offered version in the row as it builds the text.
        row.l3->setText(p_FormatVersion(u8(info.section)));
        p_SetFontColor(row.link, TFontColor::clGrayText);
    } else {
        row.l3->setText(u8(kNoUpdate));
        // Detection hides the link of a product without an update; after a
        // manual location it stays, so the folder can be chosen again.
        if (pDetected)
            row.link->hide();
    }
}

QString TfrmMain::p_FormatVersion(const QString& pProg)
{
    for (const TProductInfo& info : kProducts) {
        // The section name is matched without regard to case; a name matching no product returns
        // empty and stores nothing.
        if (pProg.compare(u8(info.section), Qt::CaseInsensitive) != 0)
            continue;
        const QString section = u8(info.section);
        const QString verze = p_IniString(section, QStringLiteral("Verze"));
        const QString vydani = p_IniString(section, QStringLiteral("Vydani"));
        const QString datum = p_IniString(section, QStringLiteral("Datum"));
        p_Row(info.row).version.offered = verze;
        return p_BuildVersionText(verze, vydani, datum);
    }
    return {};
}

// ---------------------------------------------------------------- MYRK mode

void TfrmMain::p_ShowMyrkProducts()
{
    pnlMyrk->show();
    imgMyrk->show();
    p_ShowMyrkDb();
    TProductRow& viewer = p_Row(TRowId::rMyrkViewer);
    // The viewer counts as installed only when the MYRK key names a folder that holds Myrk.exe.
    const QString rootDir = installedFolder(QStringLiteral("MYRK"), QStringLiteral("Myrk.exe"));
    if (!rootDir.isEmpty()) {
        viewer.folder = rootDir;
        p_ShowMyrkViewer();
    } else {
        viewer.notFound = true;
    }
    p_EnableLabels(p_Row(TRowId::rMyrkDb), p_Row(TRowId::rMyrkDb).offered);
}

void TfrmMain::p_ShowMyrkDb()
{
    TProductRow& row = p_Row(TRowId::rMyrkDb);
    row.offered = false;
    row.l1->setText(p_IniString(QStringLiteral("DBMYRK"), QStringLiteral("Nazev"), u8(kMyrkDbCaption)));
    row.l2->setText(u8(kDbUnavailable));
    row.l3->clear();
    p_SetFontColor(row.link, TFontColor::clWindowText);

    QString dbDir;
    // The installed version is taken from the same registry key as the database folder.
    readMyrkDbKey(dbDir, row.version.installed);
    // The update button is enabled whenever the folder holds Myrk.idb, even when the row itself is
    // not offered; without the file it is disabled.
    if (!dbDir.isEmpty() && !p_FindFileNoCase(dbDir, QStringLiteral("Myrk.idb")).isEmpty()) {
        row.version.offered = p_IniString(QStringLiteral("DBMYRK"), QStringLiteral("Verze"));
        row.l3->setText(u8(kNewVersion).arg(row.version.offered));
        if (!row.version.installed.isEmpty()) {
            row.l2->setText(u8(kOldVersion).arg(row.version.installed));
            try {
                // The row is offered when the comparison of installed and offered month versions
                // is not negative.
                row.offered = p_CompareMonthVersions(row.version.installed, row.version.offered) >= 0;
            } catch (const std::invalid_argument&) {
                // A version that is no month and year ("2013/05") tells
                // nothing about the installed database: offer the update as
                // for a database whose version could not be read.
                p_MyrkDbVersionUnknown();
            }
        }
        p_SetFontColor(row.link, TFontColor::clGrayText);
        btnUpg->setEnabled(true);
    } else {
        btnUpg->setEnabled(false);
    }
    p_EnableLabels(row, row.offered);
}

void TfrmMain::p_ShowMyrkViewer()
{
    TProductRow& row = p_Row(TRowId::rMyrkViewer);
    row.l1->setText(p_IniString(QStringLiteral("MYRK"), QStringLiteral("Nazev"), u8(kMyrkViewerCaption)));
    QString installed;
    p_GetFileVersionText(p_FindFileNoCase(row.folder, QStringLiteral("Myrk.exe")), 4, installed);
    row.version.installed = installed;
    row.l2->setText(u8(kOldVersion).arg(installed));
    // The viewer is offered only when MYRKPlus.exe is in the update folder; otherwise its link is
    // hidden.
    if (!p_UpdateProgram(QStringLiteral("MYRKPlus.exe")).isEmpty()) {
        row.offered = true;
        row.version.offered = p_IniString(QStringLiteral("MYRK"), QStringLiteral("Verze"));
        row.l3->setText(p_JoinNonEmpty({ u8(kNewVersion).arg(row.version.offered),
            QStringLiteral("datum: %1").arg(p_IniString(QStringLiteral("MYRK"), QStringLiteral("Datum"))) }));
        p_SetFontColor(row.link, TFontColor::clGrayText);
    } else {
        row.l3->setText(u8(kNoUpdate));
        row.link->hide();
    }
    p_EnableLabels(row, row.offered);
}

void TfrmMain::p_MyrkDbVersionUnknown()
{
    TProductRow& row = p_Row(TRowId::rMyrkDb);
    // With the version unknown the database row is offered and its labels enabled regardless of
    // any version.
    row.offered = true;
    row.l1->setText(p_IniString(QStringLiteral("DBMYRK"), QStringLiteral("Nazev"), u8(kMyrkDbCaption)));
    row.l2->setText(u8("verze databáze nezjištěna"));
    row.l3->clear();
    p_SetFontColor(row.link, TFontColor::clWindowText);
    p_EnableLabels(row, true);
}

void TfrmMain::WMAskForPaths()
{
    // After a gate ended the program every dialog would close as cancelled.
    if (fvTerminated)
        return;
    try {
        const QString question = u8("Na počítači nebyla nalezena instalace programu %1, přejete si nastavit "
                                    "cestu k programu ručně?");
        // A product counts as carried by the package when its ini section has a Nazev value.
        auto carried = [this](const char* section) {
            return !p_IniString(QString::fromLatin1(section), QStringLiteral("Nazev")).isEmpty();
        };
        auto offer = [&](bool pCarried, TRowId pRow, const char* pName) {
            // Asks only about carried products that were not found, in the order JOQ, PULNA, VRIX,
            // PUXA and MYRK Plus; the question already made, pAsk is false below.
            return pCarried && row(pRow).notFound && p_QuestionBox(question.arg(u8(pName))) == IDYES;
        };
        if (offer(carried("JOQ"), TRowId::rJoq, "JOQ 8"))
            p_JoqSetDir(false);
        if (offer(carried("PULNA"), TRowId::rPulna, "PULNA 8"))
            p_PulnaSetDir(false);
        // The VRIX row also stands for Xandor, so either section makes it carried.
        if (offer(carried("VRIX") || carried("XNDR"), TRowId::rVrix, "VRIX 8"))
            p_VrixSetDir(false);
        if (offer(carried("PUXA"), TRowId::rPuxa, "PUXA 8"))
            p_PuxaSetDir(false);
        if (offer(carried("MYRK"), TRowId::rMyrkViewer, "MYRK Plus"))
            p_ProhlizecMyrkSetDir(false);
    } catch (const std::exception& e) {
        p_ReportError(e);
    }
}

// ---------------------------------------------------------------- manual location

void TfrmMain::labJoqSetDirClick() { p_JoqSetDir(true); }
void TfrmMain::labPulnaSetDirClick() { p_PulnaSetDir(true); }
void TfrmMain::labVrixSetDirClick() { p_VrixSetDir(true); }
void TfrmMain::labPuxaSetDirClick() { p_PuxaSetDir(true); }
void TfrmMain::lblProhlizecMyrkSetDirClick() { p_ProhlizecMyrkSetDir(true); }
void TfrmMain::lblDbMyrkSetClick() { p_DbMyrkSet(true); }

void TfrmMain::p_JoqSetDir(bool pAsk) { p_ProductSetDir(TProductStep::psJoq, pAsk); }
void TfrmMain::p_PulnaSetDir(bool pAsk) { p_ProductSetDir(TProductStep::psPulna, pAsk); }
void TfrmMain::p_VrixSetDir(bool pAsk) { p_ProductSetDir(TProductStep::psVrix, pAsk); }
void TfrmMain::p_PuxaSetDir(bool pAsk) { p_ProductSetDir(TProductStep::psPuxa, pAsk); }

void TfrmMain::p_ProductSetDir(TProductStep pStep, bool pAsk)
{
    try {
        const TProductInfo& info = p_ProductInfo(pStep);
        // A product without a location question cannot be located manually; the call returns
        // without a word.
        if (!info.locateQuestion)
            return;
        if (pAsk && p_QuestionFlags(u8(info.locateQuestion), MB_DEFBUTTON1) != IDYES)
            return;
        // The dialog starts at the registered install folder, or at the product's default folder
        // when none is registered.
        QString initial = installedFolder(u8(info.productKey), u8(info.exeName));
        if (initial.isEmpty())
            initial = u8(info.locateFolder);
        QString folder;
        if (!p_BrowseFolder(u8(info.locateCaption), initial, folder))
            return;
        p_DirExists(folder);
        // A folder without the product's executable only warns; nothing is written to the
        // registry.
        const QString exe = p_FindFileNoCase(folder, u8(info.exeName));
        if (exe.isEmpty()) {
            p_WarningBox(u8(kNotFoundInFolder).arg(folder, u8(info.exeName)));
            return;
        }
        // Both values first: the *.dat files go only once the folder is
        // recorded, so a refused write leaves the product as it was.
        writeMachineString(p_ProductKeyPath(u8(info.productKey)), QStringLiteral("RootDirectory"), folder);
        writeMachineString(QStringLiteral("\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\")
                + u8(info.installerId) + QStringLiteral("\\"),
            QStringLiteral("Inno Setup: App Path"), folder);
        p_DeleteDatFiles(folder);
        // Shown as located, not detected, so the link stays even without an update.
        p_ShowProductRow(pStep, folder, exe, false);
        const TProductRow& row = p_Row(info.row);
        p_EnableLabels(row, row.offered);
    } catch (const std::exception& e) {
        p_ReportError(e);
    }
}

void TfrmMain::p_ProhlizecMyrkSetDir(bool pAsk)
{
    try {
        if (pAsk
            && p_QuestionFlags(u8("Přejete si vyhledat umístění programu MYRK Plus?"), MB_DEFBUTTON1)
                != IDYES)
            return;
        QString initial = installedFolder(QStringLiteral("MYRK"), QStringLiteral("Myrk.exe"));
        if (initial.isEmpty())
            initial = u8(kMyrkDefaultFolder);
        QString folder;
        if (!p_BrowseFolder(u8("Zvolte adresář s programem MYRK Plus"), initial, folder))
            return;
        p_DirExists(folder);
        if (p_FindFileNoCase(folder, QStringLiteral("Myrk.exe")).isEmpty()) {
            p_WarningBox(u8(kNotFoundInFolder).arg(folder, QStringLiteral("Myrk.exe")));
            return;
        }
        bool hasDb = false;
        // Any one of the four database file names counts; with none, the database row is set to
        // version unknown.
        for (const char* name : { "MYRK.IDB", "MYRK.GDB", "MYRK.FDB", "MYRK.FB" })
            hasDb = hasDb || !p_FindFileNoCase(folder, QString::fromLatin1(name)).isEmpty();
        if (!hasDb)
            p_MyrkDbVersionUnknown();
        // Only RootDirectory is written for the viewer; no uninstall entry is touched.
        writeMachineString(p_ProductKeyPath(QStringLiteral("MYRK")), QStringLiteral("RootDirectory"), folder);
        p_DeleteDatFiles(folder);
        p_Row(TRowId::rMyrkViewer).folder = folder;
        p_ShowMyrkViewer();
    } catch (const std::exception& e) {
        p_ReportError(e);
    }
}

void TfrmMain::p_DbMyrkSet(bool pAsk)
{
    try {
        if (pAsk && p_QuestionBox(u8("Přejete si vyhledat umístění databáze MYRK?")) != IDYES)
            return;
        QString dbDir;
        QString version;
        readMyrkDbKey(dbDir, version);
        // Starts at the registered database folder when it holds Myrk.idb, else at the MYRK
        // default folder.
        const QString initial
            = !dbDir.isEmpty() && !p_FindFileNoCase(dbDir, QStringLiteral("Myrk.idb")).isEmpty()
            ? dbDir
            : u8(kMyrkDefaultFolder);
        QString folder;
        if (!p_BrowseFolder(u8("Zvolte adresář s databází MYRK"), initial, folder))
            return;
        p_DirExists(folder);
        if (!p_FindFileNoCase(folder, QStringLiteral("Myrk.idb")).isEmpty()) {
            // Written under the machine key, which readMyrkDbKey reads first, so p_ShowMyrkDb then
            // sees the new folder.
            writeMachineString(
                p_ProductKeyPath(QStringLiteral("MYRK")), QStringLiteral("DatabaseDirectory"), folder);
            p_ShowMyrkDb();
        } else {
            p_WarningBox(u8(kNotFoundInFolder).arg(folder, QStringLiteral("Myrk.idb")));
        }
    } catch (const std::exception& e) {
        p_ReportError(e);
    }
}
