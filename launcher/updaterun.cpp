#include "launcher/updaterun.h"

namespace {

// Starts one program; a skipped one is reported at once and remembered.
void startOrReport(
    TUpdateRunHost& pHost, TRunResult& pResult, const QString& pProgram, const QStringList& pArgs)
{
    if (pHost.p_RunStartAndWait(pProgram, pArgs))
        return;
    pResult.skipped << pProgram;
    pHost.p_RunWarning(p_SkippedProgramMessage(pProgram));
}

} // namespace

QString p_SkippedProgramMessage(const QString& pProgram)
{
    return u8("Program %1 nebyl ve složce aktualizace nalezen nebo jej nelze spustit. Tento krok aktualizace "
              "byl přeskočen.")
        .arg(pProgram);
}

QString p_RunEndStatus(const TRunResult& pResult)
{
    if (pResult.skipped.isEmpty())
        return u8("Aktualizace byla dokončena.");
    return u8("Aktualizace nebyla dokončena celá, nelze spustit: %1.")
        .arg(pResult.skipped.join(QStringLiteral(", ")));
}

TRunResult p_RunUpdate(TUpdateRunHost& pHost, const TRunPlan& pPlan)
{
    TRunResult result;
    pHost.p_RunStatus(u8("Připravuje se aktualizace ..."));

    if (pPlan.db) {
        pHost.p_RunCloseDatabase();
        pHost.p_RunStatus(u8("Probíhá aktualizace databáze ..."));
        startOrReport(pHost, result, QStringLiteral("Ravnel.exe"), p_RavnelArgs());
    }
    if (pPlan.myrkDb) {
        pHost.p_RunStatus(u8("Probíhá aktualizace databáze ..."));
        startOrReport(pHost, result, QStringLiteral("DBMYRK.exe"), p_InstallerArgs(false, {}));
    }
    if (pPlan.myrkViewer) {
        pHost.p_RunStatus(u8("Probíhá aktualizace programu MYRK Plus ..."));
        if (p_CompareVersions(pPlan.myrkViewerInstalled, pPlan.myrkViewerOffered) != -1
            || pHost.p_RunConfirm(
                p_DowngradeQuestion(u8("MYRK Plus"), pPlan.myrkViewerInstalled, pPlan.myrkViewerOffered)))
            startOrReport(pHost, result, QStringLiteral("MYRKPlus.exe"), p_InstallerArgs(false, {}));
    }

    if (pPlan.products.empty()) {
        pHost.p_RunStatus(p_RunEndStatus(result));
        return result;
    }
    // The products need the database at the required version: after
    // Ravnel the version is read again, archives included.
    const TDbRecheck recheck = pHost.p_RunRecheckDatabase();
    if (recheck.stillOffered) {
        result.stoppedBeforeProducts = true;
        return result;
    }
    for (const TRunProduct& product : pPlan.products) {
        const TProductInfo& info = p_ProductInfo(product.step);
        pHost.p_RunStatus(u8(info.runStatus));
        if (p_CompareVersions(recheck.heldVersion, pPlan.requiredDbVersion) > 0) {
            pHost.p_RunWarning(
                p_ProductGateMessage(u8(info.runName), pPlan.requiredDbVersion, recheck.heldVersion));
            pHost.p_RunStatus(u8("Aktualizace programu %1 byla přerušena.").arg(u8(info.runName)));
            continue;
        }
        if (p_CompareVersions(product.installed, product.offered) == -1
            && !pHost.p_RunConfirm(p_DowngradeQuestion(u8(info.runName), product.installed, product.offered)))
            continue;
        const QString templatePath = info.hasTemplate ? pHost.p_RunTemplatePath() : QString();
        startOrReport(pHost, result, u8(info.installer), p_InstallerArgs(info.hasTemplate, templatePath));
    }
    pHost.p_RunStatus(p_RunEndStatus(result));
    return result;
}
