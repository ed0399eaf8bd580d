// TfrmMain as the host of the update run (updaterun.h): what the rows offer,
// the status line, the started programs and the database re-check.
#include "launcher/fMain.h"

#include "all/QDfunc/QDfunc.h"
#include "platform/process/process.h"

#include <QPushButton>

void TfrmMain::btnUpgClick()
{
    if (fvRunning)
        return;
    if (fvDescriptionUnreadable) {
        // Nothing of an update that cannot be read is run.
        p_SetStatus(p_UpdateDescriptionStatus());
        btnUpg->setEnabled(false);
        return;
    }
    if (fvDbUpgrading) {
        // Nothing runs beside an upgrade of the database.
        btnUpg->setEnabled(false);
        return;
    }
    fvRunning = true;
    setEnabled(false);
    try {
        p_RunUpdate(*this, p_RunPlan());
    } catch (const std::exception& e) {
        p_ReportError(e);
    }
    btnUpg->setEnabled(false);
    setEnabled(true);
    btnKonec->setFocus();
    fvRunning = false;
}

TRunPlan TfrmMain::p_RunPlan() const
{
    TRunPlan plan;
    plan.db = row(TRowId::rDb).offered;
    plan.myrkDb = row(TRowId::rMyrkDb).offered;
    const TProductRow& viewer = row(TRowId::rMyrkViewer);
    plan.myrkViewer = viewer.offered;
    plan.myrkViewerInstalled = viewer.version.installed;
    plan.myrkViewerOffered = viewer.version.offered;
    for (const TProductInfo& info : kProducts) {
        const TProductRow& productRow = row(info.row);
        if (productRow.offered && productRow.product == info.step)
            plan.products.push_back({ info.step, productRow.version.installed, productRow.version.offered });
    }
    plan.requiredDbVersion = fvDbRequired;
    return plan;
}

void TfrmMain::p_RunStatus(const QString& pText) { p_SetStatus(pText); }

void TfrmMain::p_RunCloseDatabase()
{
    if (dbQXR.Connected())
        dbQXR.Close();
}

TProgramEnd TfrmMain::p_RunStartAndWait(const QString& pProgram, const QStringList& pArgs)
{
    const QString path = p_UpdateProgram(pProgram);
    if (path.isEmpty())
        return {};
    // Started as found: the shell-style start would expand "%NAME%" inside
    // the folder's own name and could start another program.
    qd::platform::StartOptions options;
    options.wait = true;
    options.keepGuiAlive = true;
    const qd::platform::ProcessResult result = qd::platform::startProcess(path, pArgs, options);
    return { result.started, result.exitCode, result.crashed };
}

bool TfrmMain::p_RunConfirm(const QString& pText) { return p_QuestionFlags(pText, MB_DEFBUTTON2) == IDYES; }

void TfrmMain::p_RunWarning(const QString& pText) { p_WarningBox(pText); }

TDbRecheck TfrmMain::p_RunRecheckDatabase()
{
    p_DbCheckVersion();
    // Read, then let go: the window keeps no attachment.
    if (dbQXR.Connected())
        dbQXR.Close();
    return { row(TRowId::rDb).offered, fvDb, fvDbOfferedByArchive, fvArchivesUnopened };
}

QString TfrmMain::p_RunTemplatePath()
{
    QString path;
    p_GetTemplatePath(path);
    return path;
}

void TfrmMain::p_GetTemplatePath(QString& pPath)
{
    std::optional<QString> sblPath;
    const QString folder = row(TRowId::rVrix).folder;
    const QString iniPath = p_FindFileNoCase(folder, QStringLiteral("Vrix8.ini"));
    if (!iniPath.isEmpty()) {
        const qd::platform::IniFile ini(iniPath);
        sblPath = ini.ReadValue(QStringLiteral("Program"), QStringLiteral("Sbl_Path"));
    }
    pPath = p_TemplatePathFrom(folder, sblPath);
}
