/*
 * Runs an update plan through an abstract host, in a fixed order: the database step, the two
 * M.Y.R.K. steps, then the products, each started and awaited through p_RunStartAndWait. startStep
 * turns every program end that is not a clean exit into a sentence in TRunResult::unfinished, and
 * p_RunEndStatus joins those sentences into the last status line. Between the database step and
 * the products, p_RunRecheckDatabase reads the database again, and databaseNotReady turns that
 * re-check into the reason text. Progress, warnings and downgrade questions all go through the
 * host, so the order of calls here is the order the user sees.
 */
#include "launcher/updaterun.h"

namespace {

// Starts one step's program and records a step that did not finish: a
// program that cannot be started (reported at once), one that ends with an
// error or is killed. pStep names the step in the genitive ("databáze",
// "programu JOQ").
void startStep(TUpdateRunHost& pHost, TRunResult& pResult, const QString& pStep, const QString& pProgram,
    const QStringList& pArgs)
{
    // A program that was not started adds to both skipped and unfinished and is warned about at
    // once; a started program is recorded only when it did not end cleanly.
    const TProgramEnd end = pHost.p_RunStartAndWait(pProgram, pArgs);
    if (!end.started) {
        pResult.skipped << pProgram;
        pResult.unfinished
            << u8("Aktualizace %1 nebyla provedena: program %2 nelze spustit.").arg(pStep, pProgram);
        pHost.p_RunWarning(p_SkippedProgramMessage(pProgram));
        return;
    }
    // The kill check comes before the exit-code checks, and the signal is the exit code less 128,
    // so 137 gives signal 9. A negative code means the end could not be learnt, and only zero
    // counts as finished.
    if (end.killed)
        pResult.unfinished << u8("Aktualizace %1 byla přerušena: program %2 byl ukončen signálem %3.")
                                  .arg(pStep, pProgram)
                                  .arg(end.exitCode - 128);
    else if (end.exitCode < 0)
        pResult.unfinished << u8("Aktualizace %1 nebyla potvrzena: nelze zjistit, jak program %2 skončil.")
                                  .arg(pStep, pProgram);
    else if (end.exitCode != 0)
        pResult.unfinished << u8("Aktualizace %1 skončila chybou: program %2 skončil s kódem %3.")
                                  .arg(pStep, pProgram)
                                  .arg(end.exitCode);
}

// Why the database is not ready after the re-check, after "...: ".
QString databaseNotReady(const TDbRecheck& pRecheck, const QString& pRequired)
{
    const QString which = pRecheck.archive ? u8("archivní databáze") : u8("databáze");
    const TDbUpgradeState& state = pRecheck.held.state;
    // Unopened archives take precedence over everything else the re-check says, and then the
    // reason is only their list.
    if (!pRecheck.unopenedArchives.empty()) {
        QStringList archives;
        for (const TArchiveScanFailure& archive : pRecheck.unopenedArchives)
            archives << p_ArchiveUnopenedText(archive);
        return archives.join(QStringLiteral(", ")) + QLatin1Char('.');
    }
    // Next comes an unreadable state, reported with the read error.
    if (pRecheck.held.unreadable)
        return u8("u %1 nelze zjistit, zda je její aktualizace dokončena (%2).")
            .arg(which, pRecheck.held.error);
    // reached is true when no version is required, or when the held version compares at or below
    // the required one. Only then is an unfinished upgrade the reason, showing Version when
    // PlainVersion is empty.
    const bool reached = pRequired.isEmpty() || p_CompareVersions(state.PlainVersion, pRequired) <= 0;
    if (p_DbUpgradeUnfinished(state) && reached)
        return u8("%1 ještě nemá dokončenou aktualizaci na verzi %2.")
            .arg(which, state.PlainVersion.isEmpty() ? state.Version : state.PlainVersion);
    // Control gets here when the upgrade is finished or the version falls short; without a
    // required version, the plan itself is given as the reason.
    if (pRequired.isEmpty())
        return u8("popis aktualizace neuvádí požadovanou verzi databáze.");
    return u8("%1 nemá požadovanou verzi %2 (má verzi %3).")
        .arg(which, pRequired, p_HeldVersionText(pRecheck.held));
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
    if (pResult.unfinished.isEmpty())
        return u8("Aktualizace byla dokončena.");
    return u8("Aktualizace nebyla dokončena. ") + pResult.unfinished.join(QLatin1Char(' '));
}

TRunResult p_RunUpdate(TUpdateRunHost& pHost, const TRunPlan& pPlan)
{
    TRunResult result;
    pHost.p_RunStatus(u8("Připravuje se aktualizace ..."));

    // This is set only when startStep added a sentence, which shows as the list having grown.
    bool ravnelFailed = false;
    if (pPlan.db) {
        pHost.p_RunCloseDatabase();
        pHost.p_RunStatus(u8("Probíhá aktualizace databáze ..."));
        const qsizetype before = result.unfinished.size();
        startStep(pHost, result, u8("databáze"), QStringLiteral("Ravnel.exe"), p_RavnelArgs());
        ravnelFailed = result.unfinished.size() != before;
    }
    // The M.Y.R.K. steps run whatever the database step did.
    if (pPlan.myrkDb) {
        pHost.p_RunStatus(u8("Probíhá aktualizace databáze ..."));
        startStep(
            pHost, result, u8("databáze M.Y.R.K."), QStringLiteral("DBMYRK.exe"), p_InstallerArgs(false, {}));
    }
    if (pPlan.myrkViewer) {
        pHost.p_RunStatus(u8("Probíhá aktualizace programu MYRK Plus ..."));
        // The question is asked only when the comparison gives -1. On No the step is skipped
        // without a sentence in unfinished.
        if (p_CompareVersions(pPlan.myrkViewerInstalled, pPlan.myrkViewerOffered) != -1
            || pHost.p_RunConfirm(
                p_DowngradeQuestion(u8("MYRK Plus"), pPlan.myrkViewerInstalled, pPlan.myrkViewerOffered)))
            startStep(pHost, result, u8("programu MYRK Plus"), QStringLiteral("MYRKPlus.exe"),
                p_InstallerArgs(false, {}));
    }

    // Ravnel's exit code alone does not say that the database is done: the
    // version and the owed work are read again, archives included.
    if (pPlan.db && pPlan.products.empty()) {
        const TDbRecheck recheck = pHost.p_RunRecheckDatabase();
        // A failed database step has already left its own sentence, so the re-check adds one only
        // when the step itself looked clean.
        if (recheck.stillOffered && !ravnelFailed)
            result.unfinished << u8("Aktualizace databáze nebyla dokončena: ")
                    + databaseNotReady(recheck, pPlan.requiredDbVersion);
    }
    if (!pPlan.products.empty()) {
        // The products need the database at the required version with
        // nothing owed (no "<version>_post", no owed rows).
        const TDbRecheck recheck = pHost.p_RunRecheckDatabase();
        // Any remaining database work stops the run before the first product and sets
        // stoppedBeforeProducts. The status is shown here because the final status line below is
        // not reached.
        if (recheck.stillOffered) {
            result.stoppedBeforeProducts = true;
            result.unfinished << u8("Aktualizace programů nebyla provedena: ")
                    + databaseNotReady(recheck, pPlan.requiredDbVersion);
            pHost.p_RunStatus(p_RunEndStatus(result));
            return result;
        }
        for (const TRunProduct& product : pPlan.products) {
            const TProductInfo& info = p_ProductInfo(product.step);
            const QString name = u8(info.runName);
            pHost.p_RunStatus(u8(info.runStatus));
            // The gate uses the re-check read once before the loop. A held version that compares
            // above the required one refuses each product in turn, each with its own warning,
            // status and sentence, and the loop goes on to the next product.
            if (p_CompareVersions(recheck.held.state.PlainVersion, pPlan.requiredDbVersion) > 0) {
                const QString held = p_HeldVersionText(recheck.held);
                pHost.p_RunWarning(p_ProductGateMessage(name, pPlan.requiredDbVersion, held));
                pHost.p_RunStatus(u8("Aktualizace programu %1 byla přerušena.").arg(name));
                result.unfinished << u8("Aktualizace programu %1 byla přerušena: databáze nemá požadovanou "
                                        "verzi %2 (má verzi %3).")
                                         .arg(name, pPlan.requiredDbVersion, held);
                continue;
            }
            // Declining the downgrade skips the product without recording it as unfinished.
            if (p_CompareVersions(product.installed, product.offered) == -1
                && !pHost.p_RunConfirm(p_DowngradeQuestion(name, product.installed, product.offered)))
                continue;
            // The template path is asked for only for products that have one, just before their
            // installer starts.
            const QString templatePath = info.hasTemplate ? pHost.p_RunTemplatePath() : QString();
            startStep(pHost, result, u8("programu %1").arg(name), u8(info.installer),
                p_InstallerArgs(info.hasTemplate, templatePath));
        }
    }
    pHost.p_RunStatus(p_RunEndStatus(result));
    return result;
}
