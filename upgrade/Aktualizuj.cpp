#include "upgrade/Aktualizuj.h"

#include "upgrade/DbBookkeeping.h"
#include "upgrade/ImportDb.h"
#include "upgrade/PreChecks.h"
#include "upgrade/RunFiles.h"
#include "upgrade/RunLock.h"
#include "upgrade/SupportDb.h"
#include "upgrade/UpgradeData.h"
#include "upgrade/UpgradeLog.h"
#include "upgrade/VersionChain.h"
#include "upgrade/fErr.h"

#include "UpgradeShared/uSharedUpdData.h"
#include "UpgradeShared/uUpgradeData.h"

#include "all/QDfunc/QDfunc.h"
#include "all/qderror/qderror.h"
#include "database/QDMaint.h"
#include "database/QDMaintText.h"
#include "database/QDParams.h"
#include "database/QDUpgradeState.h"
#include "database/fIBServer.h"
#include "platform/files/appsettings.h"
#include "platform/files/newfile.h"
#include "platform/firebird/fbdb.h"
#include "platform/msgbox/msgbox.h"
#include "support/QDWait.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace {

const QString kGds32 = QStringLiteral("gds32.dll");

// The wait window closes however the backup ends.
struct TWaitCloser {
    ~TWaitCloser() { p_HideWait(false); }
};

// The engine's routines reach the host through Upg while the run lasts.
class THostScope {
public:
    explicit THostScope(TUpgradeHost& pHost)
        : fvPrevious(Upg.Host)
    {
        Upg.Host = &pHost;
    }
    ~THostScope() { Upg.Host = fvPrevious; }
    THostScope(const THostScope&) = delete;
    THostScope& operator=(const THostScope&) = delete;

private:
    TUpgradeHost* fvPrevious;
};

QString loginOf(const qd::fb::Database& pDb) { return pDb.ParamValue(QStringLiteral("user_name")).toUpper(); }

} // namespace

TUpgradeSequence::TUpgradeSequence(TUpgradeHost& pHost, qd::fb::Database& pMainDb,
    qd::fb::Database& pArchiveDb, TStructureCheck pStructureCheck)
    : fvHost(pHost)
    , dbQxr(pMainDb)
    , dbTmp(pArchiveDb)
    , fvStructureCheck(std::move(pStructureCheck))
{
}

void TUpgradeSequence::p_AddFailure(const QString& pDbName, const QString& pMessage)
{
    ++fvFailureIndex;
    // One entry per database: the main database and the archives from 2000
    // on always fit; grow rather than lose one all the same.
    while (Upg.FailedDatabases.size() <= fvFailureIndex) {
        Upg.FailedDatabases.append(QString());
        Upg.FailureMessages.append(QString());
    }
    // Every entry of a database this run backed up names that backup, the
    // way back, whatever failed after it.
    QString message = pMessage;
    const QString backup = Upg.BackupFiles.value(pDbName);
    if (!backup.isEmpty() && !message.contains(backup))
        message += QStringLiteral("\r\n\r\nZáloha databáze pořízená před aktualizací: %1").arg(backup);
    Upg.FailedDatabases[fvFailureIndex] = pDbName;
    Upg.FailureMessages[fvFailureIndex] = message;
    // Nobody sees the error form of an unattended run: every entry is told
    // on standard error and kept in the log folder as well.
    if (qd::platform::unattended()) {
        const QString caption = QStringLiteral("Chyba aktualizace");
        const QString text = pDbName.isEmpty() ? message : pDbName + QStringLiteral(": ") + message;
        qd::platform::writeUnattended(caption, text);
        const QString list = Upg.LogDir + QLatin1String(kFailureListFile);
        int error = 0;
        if (!Upg.LogDir.isEmpty() && !fvFailureListBroken
            && !p_AppendLineToFile(list,
                QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss "))
                    + qd::platform::unattendedLine(caption, text),
                &error)) {
            // A failure of its own, which stops the run like any log that
            // cannot be written; its entry is not tried in the list again.
            fvFailureListBroken = true;
            p_AddFailure(pDbName, p_NoteLogWriteFailure(list, error));
        }
    }
}

bool TUpgradeSequence::p_HasFailed(const QString& pDbName) const
{
    for (int i = 0; i <= fvFailureIndex && i < Upg.FailedDatabases.size(); ++i)
        if (Upg.FailedDatabases.at(i) == pDbName)
            return true;
    return false;
}

void TUpgradeSequence::p_RefusePackage(const QString& pDbName, const QString& pReason)
{
    const QString text = QStringLiteral("Databázi %1 nelze aktualizovat.\r\n\r\n%2\r\n\r\nAktualizace databáze "
                                        "nebyla provedena.")
                             .arg(pDbName, pReason);
    // The same refused package is shown once in a run, whichever database
    // meets it first; every database it leaves as it was is a failure.
    if (!fvShownRefusals.contains(pReason)) {
        fvShownRefusals << pReason;
        p_WarningBox(text);
    }
    p_AddFailure(pDbName, text);
}

void TUpgradeSequence::p_FailWhenOwed(qd::fb::Database& pDb)
{
    if (!pDb.Connected() || p_HasFailed(pDb.DatabaseName))
        return;
    TDbUpgradeState state;
    if (!p_ReadStateOf(
            pDb, QStringLiteral("Nelze zjistit, zda je aktualizace databáze %1 dokončena."), state))
        return;
    if (!state.owes() && state.ForeignRows.isEmpty())
        return;
    QStringList what;
    for (const QString& step : std::as_const(state.Steps))
        what << p_AfterStepTitle(step);
    what << state.UnknownRows << state.ForeignRows;
    if (state.Structure)
        what << QStringLiteral("kontrola struktury databáze");
    if (state.ImportDb)
        what << QStringLiteral("aktualizace importní databáze");
    p_AddFailure(pDb.DatabaseName,
        QStringLiteral("Aktualizace databáze %1 není dokončena, zbývá:\r\n%2\r\n\r\nBude dokončena při příštím "
                       "spuštění aktualizace.")
            .arg(pDb.DatabaseName, what.join(QStringLiteral("\r\n"))));
}

void TUpgradeSequence::p_Pump()
{
    fvHost.repaintWindow();
    fvHost.processEvents();
}

void TUpgradeSequence::p_ClearRunStatus()
{
    fvHost.showStatus(QString());
    fvHost.hideArchiveLabel();
    p_Pump();
}

bool TUpgradeSequence::p_ReadStateOf(qd::fb::Database& pDb, const QString& pWhat, TDbUpgradeState& pState)
{
    try {
        pDb.DefaultTransaction().StartIfNeeded();
        pState = p_ReadUpgradeState(&pDb);
        return true;
    } catch (const std::exception& e) {
        p_AddFailure(pDb.DatabaseName,
            p_ErrorMessage(pWhat.contains(QLatin1String("%1")) ? pWhat.arg(pDb.DatabaseName) : pWhat, e));
        return false;
    }
}

bool TUpgradeSequence::p_OwedStructureWork(qd::fb::Database& pDb)
{
    TDbUpgradeState state;
    if (!p_ReadStateOf(
            pDb, QStringLiteral("Nelze zjistit, zda je třeba zkontrolovat strukturu databáze %1."), state))
        return false;
    if (!state.Structure)
        return true;
    // A database from before 1.4.0 is rebuilt, a newer one gets the
    // structure check (which rebuilds it when it was built for another
    // server). The row goes only when that succeeded.
    const TDbUpgradeState from = p_VersionStateOf(state.StructureFrom);
    const bool rebuild = from.Kind == TDbVersionKind::dvPlain && from.VersionNumber < 140;
    p_CloseDbWait(pDb);
    bool done = false;
    QString error;
    try {
        done = rebuild ? p_Reindex(&pDb, true, 8192, kGds32) : fvStructureCheck(pDb, true);
        if (done && p_OpenDbChecked(pDb))
            p_StructureDone(pDb);
        else
            done = false;
    } catch (const std::exception& e) {
        done = false;
        error = qd::exceptionText(e);
    }
    if (done)
        return true;
    QString text = (rebuild ? QStringLiteral("Přestavbu databáze %1 se nepodařilo provést.")
                            : QStringLiteral("Kontrolu struktury databáze %1 se nepodařilo provést."))
                       .arg(pDb.DatabaseName)
        + QStringLiteral(" Bude provedena znovu při příštím spuštění aktualizace.");
    if (!error.isEmpty())
        text += QStringLiteral("\r\n\r\n") + error;
    p_WarningBox(text);
    p_AddFailure(pDb.DatabaseName, text);
    p_OpenDbChecked(pDb);
    return false;
}

bool TUpgradeSequence::p_FinishOwed(qd::fb::Database& pDb)
{
    // A chain recorded by an older run has no row of its own for the
    // structure work that follows its steps; it is owed all the same.
    try {
        pDb.DefaultTransaction().StartIfNeeded();
        const TDbUpgradeState state = p_ReadUpgradeState(&pDb);
        if (!state.Structure && !state.Start.isEmpty() && !state.Steps.isEmpty())
            p_OweStructureWork(pDb, state.Start);
    } catch (const std::exception& e) {
        qWarning("Záznam o kontrole struktury nelze uložit: %s", qUtf8Printable(qd::exceptionText(e)));
    }
    QStringList failures;
    const bool done = p_FinishOwedSteps(pDb, failures);
    p_ClearRunStatus();
    if (!done && failures.isEmpty())
        failures << QStringLiteral("Aktualizace databáze %1 nebyla dokončena.").arg(pDb.DatabaseName);
    // Rows a load refused and tolerated fail the run, but every step after
    // them is done, and so is what follows the steps.
    if (!failures.isEmpty())
        p_AddFailure(pDb.DatabaseName, failures.join(QStringLiteral("\r\n\r\n")));
    if (!done)
        return false;
    return p_OwedStructureWork(pDb);
}

TUpgradeSequence::TStep TUpgradeSequence::p_FinishMainDb(bool& pMainFinished)
{
    fvHost.showArchiveLabel(QStringLiteral("Probíhá aktualizace databáze ..."));
    fvHost.showStatus(QStringLiteral("Probíhá aktualizace číselníků ..."));
    p_Pump();
    pMainFinished = p_FinishOwed(dbQxr);
    p_OpenDbChecked(dbQxr);
    Upg.MainDbVersion = p_GetDbVersion(&dbQxr);
    p_ClearRunStatus();
    return TStep::Go;
}

void TUpgradeSequence::p_RebuildOwedImportDb()
{
    TDbUpgradeState state;
    if (!p_ReadStateOf(
            dbQxr, QStringLiteral("Nelze zjistit, zda je třeba aktualizovat importní databázi."), state)
        || !state.ImportDb)
        return;
    struct TArchLabelClear {
        TUpgradeHost& host;
        ~TArchLabelClear() { host.hideArchiveLabel(); }
    } clearLabel { fvHost };
    fvHost.showArchiveLabel(QStringLiteral("Aktualizace pracovní databáze DBimex ..."));
    TUpgradeHost& host = fvHost;
    QString error;
    bool rebuilt = false;
    try {
        rebuilt = p_RebuildImportDb(dbQxr, [&host](const QString& text, bool visible) {
            if (visible)
                host.showArchiveLabel(text);
            else
                host.hideArchiveLabel();
        });
        // Owed until this row is gone: a run stopped before does it again.
        if (rebuilt && p_OpenDbChecked(dbQxr))
            p_ImportDbDone(dbQxr);
        else
            rebuilt = false;
    } catch (const std::exception& e) {
        rebuilt = false;
        error = qd::exceptionText(e);
    }
    if (rebuilt)
        return;
    QString text
        = QStringLiteral("Importní databázi %1 se nepodařilo aktualizovat. Aktualizace importní databáze "
                         "bude provedena znovu při příštím spuštění aktualizace.")
              .arg(p_ImportDbNames(dbQxr.DatabaseName).BackupFile);
    if (!error.isEmpty()) {
        text += QStringLiteral("\r\n\r\n") + error;
        p_WarningBox(text);
    }
    p_AddFailure(dbQxr.DatabaseName, text);
}

bool TUpgradeSequence::p_Aktualizuj()
{
    const THostScope hostScope(fvHost);
    bool completed = false;
    try {
        completed = p_Run();
    } catch (const std::exception& e) {
        // Whatever no step caught ends the run here, as its failure.
        const QString text = p_ErrorMessage(QStringLiteral("Aktualizace byla přerušena chybou!"), e);
        p_WarningBox(text);
        p_AddFailure(dbQxr.DatabaseName, text);
        fvHost.reportFailures();
    }
    // Every way out of a run that did not complete has its failure entry.
    if (!completed && fvFailureIndex < 0)
        p_AddFailure(dbQxr.DatabaseName,
            QStringLiteral("Aktualizace databáze %1 nebyla provedena.").arg(dbQxr.DatabaseName));
    return completed && fvFailureIndex < 0;
}

bool TUpgradeSequence::p_Run()
{
    const int listSize = qMax(1, qd::currentYear() - 1999);
    Upg.FailedDatabases = QStringList(listSize, QString());
    Upg.FailureMessages = QStringList(listSize, QString());
    Upg.BackupFiles.clear();
    fvFailureIndex = -1;
    fvPlans.clear();
    fvCheckedFiles.clear();
    fvShownRefusals.clear();
    fvFailureListBroken = false;
    p_ResetLogWriteFailure();
    // A failed earlier run must not keep this one from starting its chain.
    Upg.UpgradeError = false;
    ArchiveYears.clear();
    bool MainFinished = false;
    bool Interrupted = false;

    if (!dbQxr.Connected()) {
        p_WarningBox(QStringLiteral("Chyba připojení k databázi!"));
        QString text = QStringLiteral("Chyba připojení k databázi!");
        if (dbQxr.DatabaseName.trimmed().isEmpty())
            text += QStringLiteral("\r\nNení nastavena databáze.");
        else if (QString server, port, path; p_SplitServerPath(dbQxr.DatabaseName, server, port, path)
                 && !QFileInfo::exists(path))
            text += QStringLiteral("\r\nDatabáze %1 neexistuje.").arg(dbQxr.DatabaseName);
        p_AddFailure(dbQxr.DatabaseName, text);
        return false;
    }
    if (loginOf(dbQxr) != QLatin1StringView("SYSDBA")) {
        const QString text = QStringLiteral("Aktualizace databáze je možná pouze s přihlašovacím jménem SYSDBA!\r\n"
                                            "Vaš přihlašovací jméno je %1.")
                                 .arg(loginOf(dbQxr));
        p_WarningBox(text);
        fvHost.openDbSettings();
        if (loginOf(dbQxr) != QLatin1StringView("SYSDBA")) {
            p_AddFailure(dbQxr.DatabaseName, text);
            return false;
        }
    }

    // Nothing runs without its log: a log folder that cannot be written
    // stops the run before anything changes.
    if (const QString fault = p_PrepareLogDir(Upg.LogDir); !fault.isEmpty()) {
        p_WarningBox(fault);
        fvFailureListBroken = true; // it would go into that folder
        p_AddFailure(dbQxr.DatabaseName, fault);
        fvHost.reportFailures();
        return false;
    }
    // Every name the run derives comes from the file it reached, whatever
    // name (an alias of the server, a relative path) it was given.
    const TRealDbNameScope realName(dbQxr);
    // The run holds the database's lock: what runs that are gone left
    // beside it can go.
    p_RemoveDeadRunFiles(dbQxr.DatabaseName, Upg.LogDir);

    if (p_UpgradeMainDb(MainFinished) == TStep::End)
        return false;

    // An archive that is there but could not be opened is no "archive that
    // does not exist": it is a failure of the run, and its row stays. A
    // listed one that is gone is a failure too; once it is reported, its
    // row goes, so that the next run no longer asks for it.
    std::vector<TArchiveScanFailure> unreached;
    p_CheckArchives(&dbQxr, QStringLiteral("QXR"), dbQxr.ParamValue(QStringLiteral("password")), ArchiveYears,
        &unreached);
    for (const TArchiveScanFailure& archive : unreached) {
        const QString text = QStringLiteral("Archivní databázi roku %1 (%2) nelze otevřít, archiv nebyl "
                                            "aktualizován.\r\n\r\n%3")
                                 .arg(QString::number(archive.Year), archive.DbName, archive.Reason);
        p_WarningBox(text);
        p_AddFailure(archive.DbName, text);
        if (archive.Gone)
            p_DeleteArchiveRow(&dbQxr, QStringLiteral("QXR"), archive.Year);
    }
    for (const int year : ArchiveYears) {
        // A log that could not be written stops the run (UpgradeLog.h).
        if (p_LogWriteFailed())
            break;
        if (year <= 0)
            continue;
        if (Upg.UpgradeError) {
            Interrupted = true;
            Upg.UpgradeError = false;
        }
        if (p_UpgradeArchive(year) == TStep::End)
            return false;
    }

    // Rebuilt from a main database that is whole: its owed steps done.
    if (MainFinished && !p_LogWriteFailed())
        p_RebuildOwedImportDb();

    if (!p_LogWriteFailed()) {
        TZhevorSupportDb supportDb(&dbQxr, fvStructureCheck);
        for (const TSupportDbFailure& failure : supportDb.CheckConsistency()) {
            p_WarningBox(failure.Text);
            p_AddFailure(failure.DbName, failure.Text);
        }
    }
    // Success only when the main database owes nothing any more (each
    // archive was asked at the end of its turn).
    try {
        p_OpenDbChecked(dbQxr);
    } catch (const std::exception& e) {
        qWarning("Hlavní databázi nelze otevřít: %s", qUtf8Printable(qd::exceptionText(e)));
    }
    p_FailWhenOwed(dbQxr);
    // The log that stopped the run is named among its failures.
    if (p_LogWriteFailed() && !Upg.FailureMessages.contains(p_LogWriteFailure()))
        p_AddFailure(dbQxr.DatabaseName, p_LogWriteFailure());

    if (Upg.UpgradeError)
        Interrupted = true;
    // A chain stopped without a statement error, an archive that failed, a
    // step or a rebuild still owed, is no success either.
    if (fvFailureIndex >= 0)
        Interrupted = true;
    fvHost.showStatus(Interrupted ? QStringLiteral("Aktualizace databáze Zhevor byla přerušena chybou!")
                                  : QStringLiteral("Aktualizace databáze Zhevor byla úspěšně dokončena."));

    if (!Upg.FailedDatabases.isEmpty() && !Upg.FailedDatabases.at(0).isEmpty())
        p_WarningBox(
            QStringLiteral("Aktualizace neproběhla nebo pouze částečně!\r\nKontaktujte technickou podporu "
                           "firmy %1")
                .arg(qd::platform::settings::makerName()));
    fvHost.reportFailures();
    return !Interrupted;
}

bool TUpgradeSequence::p_PlanTurn(qd::fb::Database& pDb, TUpgradePlan& pPlan)
{
    const bool main = &pDb == &dbQxr;
    const TDbUpgradeState& state = pPlan.State;
    // Rows that do not add up leave the database as it is.
    if (const QString fault = state.fault(pDb.DatabaseName); !fault.isEmpty()) {
        p_WarningBox(fault);
        p_AddFailure(pDb.DatabaseName, fault);
        return false;
    }
    // "<version>_post" is the version the chain reached; any other "_"
    // marks a step that was interrupted inside its scripts.
    if (state.Kind == TDbVersionKind::dvInterrupted) {
        QString text = (main ? QStringLiteral("Databáze %1 má chybnou verzi %2!")
                             : QStringLiteral("Archiv %1 má chybnou verzi %2!"))
                           .arg(pDb.DatabaseName, state.Version);
        if (!state.Backup.isEmpty())
            text += QStringLiteral("\r\n\r\nCestou zpět je záloha %1 pořízená před aktualizací: obnovte z ní "
                                   "databázi a aktualizaci spusťte znovu.")
                        .arg(state.Backup);
        p_AddFailure(pDb.DatabaseName, text);
        return false;
    }
    // Nothing may change in a database the package cannot take to the
    // target (a newer one, a package with a step missing or a file
    // refused): no repair, no backup, no owed row.
    const QString key = state.PlainVersion + (main ? QStringLiteral("|main") : QStringLiteral("|archive"));
    if (const auto known = fvPlans.constFind(key); known != fvPlans.constEnd()) {
        const TDbUpgradeState own = pPlan.State;
        pPlan = known.value();
        pPlan.State = own;
    } else {
        pPlan = p_PlanUpgrade(state, main);
        fvPlans.insert(key, pPlan);
    }
    if (!pPlan.Refusal.isEmpty()) {
        p_RefusePackage(pDb.DatabaseName, pPlan.Refusal);
        return false;
    }
    return p_PlanTurnData(pDb, pPlan);
}

bool TUpgradeSequence::p_PlanTurnData(qd::fb::Database& pDb, TUpgradePlan& pPlan)
{
    const bool main = &pDb == &dbQxr;
    const TDbUpgradeState& state = pPlan.State;
    // The post-upgrade steps the turn runs: those owed, and those its chain
    // records.
    QStringList steps = state.Steps;
    if (pPlan.runsChain())
        for (const QString& step : p_UpdateAfterUpgradeSteps(state.VersionNumber, !main))
            if (!steps.contains(step))
                steps << step;
    pPlan.DataFiles.clear();
    QStringList adr32aColumns;
    bool columnsRead = false;
    for (const QString& step : std::as_const(steps)) {
        const QString name = p_StepDataFile(step);
        if (name.isEmpty())
            continue;
        // The statements are held against the columns the load will see:
        // those there now, unless the chain is still to change the table.
        if (name.startsWith(QLatin1String("adr32a")) && !columnsRead && !pPlan.runsChain()) {
            columnsRead = true;
            try {
                pDb.DefaultTransaction().StartIfNeeded();
                p_SelectList(QStringLiteral("SELECT RDB$FIELD_NAME FROM RDB$RELATION_FIELDS WHERE "
                                            "RDB$RELATION_NAME = 'ADR32A'"),
                    &pDb, &adr32aColumns);
            } catch (const std::exception& e) {
                qWarning("Sloupce tabulky ADR32A nelze přečíst: %s", qUtf8Printable(qd::exceptionText(e)));
                adr32aColumns.clear();
            }
        }
        // A file checked for another database of the run is checked once.
        const QString key = name + (adr32aColumns.isEmpty() ? QString() : adr32aColumns.join(u','));
        auto known = fvCheckedFiles.constFind(key);
        if (known == fvCheckedFiles.constEnd()) {
            qd::upgdata::TCheckedFile checked;
            const QString refusal = p_CheckCodeListFile(name, Upg.DataDir, adr32aColumns, checked);
            known = fvCheckedFiles.insert(key, { checked, refusal });
        }
        if (!known->second.isEmpty()) {
            p_RefusePackage(pDb.DatabaseName,
                QStringLiteral("Soubor %1 pro krok „%2“ nelze načíst:\r\n%3")
                    .arg(QDir::toNativeSeparators(known->first.Path), p_AfterStepTitle(step), known->second));
            return false;
        }
        pPlan.DataFiles.push_back(known->first);
    }
    // The data the repairs stop on stop the turn before its first change,
    // an archive's as well.
    if (pPlan.runsChain()) {
        QString blocking;
        try {
            blocking = p_RepairBlockingData(pDb, state.VersionNumber);
        } catch (const std::exception& e) {
            blocking = p_ErrorMessage(
                QStringLiteral("Data databáze %1 nelze před aktualizací zkontrolovat!").arg(pDb.DatabaseName), e);
        }
        if (!blocking.isEmpty()) {
            const QString text = blocking + QStringLiteral("\r\n\r\nDatabáze nebyla změněna, aktualizace nebyla "
                                                           "provedena.");
            p_MessageBoxStr(text, QStringLiteral("Upozornění"), MB_OK | MB_ICONWARNING);
            p_AddFailure(pDb.DatabaseName, text);
            return false;
        }
    }
    return true;
}

QString p_MainDbNameFault(const QString& pDbName)
{
    QString server, folder, file, ext;
    if (!p_SplitDbConnection(pDbName, server, folder, file, ext))
        return QString();
    // The kind of a database and the names of its archives are read from
    // its file name: a copy under another name would get the archives of
    // another name and be taken for another kind of database.
    if (file.compare(QLatin1String("zhevor"), Qt::CaseInsensitive) == 0)
        return QString();
    return QStringLiteral("Databáze %1 nemá název hlavní databáze Zhevor (zhevor.%2).\r\nZ názvu souboru se "
                          "určuje druh databáze i názvy jejích archivů; databázi pod jiným názvem nelze "
                          "aktualizovat.\r\n\r\nAktualizace nebyla provedena.")
        .arg(pDbName, ext.isEmpty() ? QStringLiteral("gdb") : ext.toLower());
}

bool TUpgradeSequence::p_BackUpFirst(qd::fb::Database& pDb)
{
    std::int16_t backup = -1;
    QString made;
    {
        TWaitCloser waitCloser;
        p_ShowWait(QStringLiteral("Probíhá záloha databáze ..."), QString(), 0);
        backup = p_DbBackup(&pDb, p_FreshBackupName(pDb.DatabaseName, QDateTime::currentDateTime()), smSilent,
            qd::fb::BackupOptions {}, kGds32, false, &made);
    }
    if (backup == 1) {
        Upg.BackupFiles.insert(pDb.DatabaseName, made);
        return p_OpenDbChecked(pDb);
    }
    // Nothing has changed yet: the database stays as it was, and its turn
    // ends here.
    const QString text = QStringLiteral("Zálohu databáze %1 se nepodařilo vytvořit!\r\n\r\nDatabáze nebyla "
                                        "změněna, aktualizace nebyla provedena.")
                             .arg(pDb.DatabaseName);
    p_WarningBox(text);
    p_AddFailure(pDb.DatabaseName, text);
    p_OpenDbChecked(pDb);
    return false;
}

QString p_FreshBackupName(const QString& pDbName, const QDateTime& pNow)
{
    QString server, port, path;
    const bool local = p_SplitServerPath(pDbName, server, port, path);
    QString ext;
    p_BackupExt(pDbName, ext);
    const QString name = p_DefaultBackupFileName(path, pNow, ext);
    const QString stem = name.left(name.size() - ext.size() - 1);
    if (!local) {
        // The server's backup service writes the file and would overwrite
        // one of that name, and whether it exists cannot be asked there: a
        // name no other run can have, to the second with this run's token.
        return QStringLiteral("%1%2_%3.%4")
            .arg(stem, pNow.toString(QStringLiteral("ss")), qd::platform::uniqueRunToken(), ext);
    }
    // The name has the minute only: an earlier run's backup of the same
    // minute, or anything else of that name, stays; the backup takes the
    // next free name and never replaces a file (a name taken meanwhile
    // fails the backup).
    const auto taken = [](const QString& pName) {
        const QFileInfo info(pName);
        return info.exists() || info.isSymLink();
    };
    if (!taken(name))
        return name;
    for (int i = 2;; ++i) {
        const QString other = QStringLiteral("%1_%2.%3").arg(stem).arg(i).arg(ext);
        if (!taken(other))
            return other;
    }
}

QString TUpgradeSequence::p_ChainFailureText(const QString& pFirst, qd::fb::Database& pDb) const
{
    QString text = pFirst;
    if (!Upg.ChainStopReason.isEmpty())
        text += QStringLiteral("\r\n\r\n") + Upg.ChainStopReason;
    else if (Upg.UpgradeError && !Upg.FailedScriptLogs.isEmpty())
        text += QStringLiteral("\r\n\r\nChyba při provádění skriptu, viz protokol %1.")
                    .arg(QDir::toNativeSeparators(Upg.FailedScriptLogs.last()));
    const QString backup = Upg.BackupFiles.value(pDb.DatabaseName);
    if (!backup.isEmpty())
        text += QStringLiteral("\r\n\r\nCestou zpět je záloha %1 pořízená před aktualizací: obnovte z ní "
                               "databázi a aktualizaci spusťte znovu.")
                    .arg(backup);
    return text;
}

TUpgradeSequence::TStep TUpgradeSequence::p_UpgradeMainDb(bool& pMainFinished)
{
    pMainFinished = false;
    const QString target = QString::fromLatin1(kUpgradeTargetVersion);
    TUpgradePlan plan;
    try {
        // Read again rather than trusting a connect handler: the run needs no
        // window to have read it.
        dbQxr.DefaultTransaction().StartIfNeeded();
        plan.State = p_ReadUpgradeState(&dbQxr);
        Upg.MainDbVersion = plan.State.Version;
        if (plan.State.Version.trimmed().isEmpty()) {
            const QString text = QStringLiteral(
                "Chyba při zjišťování verze databáze!\r\nPravděpodobně není správně nastavena "
                "databáze.\r\n\r\nNelze provést aktualizaci.");
            p_WarningBox(text);
            p_AddFailure(dbQxr.DatabaseName, text);
            return TStep::End;
        }
        if (plan.State.Kind == TDbVersionKind::dvUnreadable)
            throw qd::Exception(QStringLiteral("'%1' není platná verze databáze.").arg(plan.State.Version));
    } catch (const std::exception& e) {
        const QString text = p_ErrorMessage(
            QStringLiteral("Chyba při kontrole verze databáze!\r\nNelze provést aktualizaci."), e);
        p_WarningBox(text);
        p_AddFailure(dbQxr.DatabaseName, text);
        return TStep::End;
    }
    if (plan.State.readable()
        && plan.State.VersionNumber < p_VersionNumber(QString::fromLatin1(kUpgradeMinimumVersion))) {
        const QString minimum = QString::fromLatin1(kUpgradeMinimumVersion);
        const QString text
            = QStringLiteral("Minimální verze databáze Zhevor pro aktualizaci na verzi %1 je verze %2! "
                             "Verze Vaší databáze je %3.\r\n\r\nPro aktualizaci databáze na verzi %4 můžete "
                             "použít nástroj, který lze stáhnout z internetových stránek ")
                  .arg(target, minimum, plan.State.Version, minimum)
            + qd::platform::settings::makerWeb()
            + QStringLiteral(" (sekce Podpora a download).\r\n\r\nNelze provést aktualizaci.");
        p_WarningBox(text);
        p_AddFailure(dbQxr.DatabaseName, text);
        return TStep::End;
    }
    if (const QString fault = p_MainDbNameFault(dbQxr.DatabaseName); !fault.isEmpty()) {
        p_WarningBox(fault);
        p_AddFailure(dbQxr.DatabaseName, fault);
        return TStep::End;
    }
    if (!p_PlanTurn(dbQxr, plan)) {
        if (!plan.Refusal.isEmpty())
            fvHost.showStatus(QStringLiteral("Aktualizace databáze nebyla provedena."));
        return TStep::Go;
    }
    // The loads of the turn read the files its plan checked, and no other.
    const qd::upgdata::TCheckedDataFiles dataFiles(plan.DataFiles);
    // The chain goes on from the plain version, "<version>_post" too.
    Upg.MainDbVersion = plan.State.PlainVersion;
    const int oldVersion = plan.State.VersionNumber;

    // At the target, what is owed is finished: the records of an archive
    // year stop an upgrade, not the finishing of one.
    if (!plan.runsChain() && plan.State.owes()) {
        if (!p_CheckExclusiveUse(dbQxr)) {
            p_AddFailure(dbQxr.DatabaseName,
                QStringLiteral("Databázi %1 používají jiní uživatelé, aktualizace nebyla dokončena.")
                    .arg(dbQxr.DatabaseName));
            return TStep::End;
        }
        if (!p_BackUpFirst(dbQxr)) {
            fvHost.reportFailures();
            return TStep::End;
        }
        return p_FinishMainDb(pMainFinished);
    }
    // The checks that change nothing come before the way back.
    if (!p_CheckFbVersion(dbQxr)) {
        p_AddFailure(dbQxr.DatabaseName,
            QStringLiteral("Databázový server nemá verzi potřebnou pro aktualizaci databáze %1, aktualizace "
                           "nebyla provedena.")
                .arg(dbQxr.DatabaseName));
        return TStep::End;
    }
    if (!p_CheckArchiveRecords(dbQxr)) {
        p_AddFailure(dbQxr.DatabaseName,
            QStringLiteral(
                "Databáze %1 obsahuje záznamy, které patří do archivu, aktualizace nebyla provedena.")
                .arg(dbQxr.DatabaseName));
        return TStep::End;
    }
    if (!plan.runsChain() && !p_HasDuplicateIdentCodes(dbQxr)) {
        pMainFinished = true;
        p_ClearRunStatus();
        return TStep::Go;
    }
    if (plan.runsChain() && !p_CheckExclusiveUse(dbQxr)) {
        p_AddFailure(dbQxr.DatabaseName,
            QStringLiteral("Databázi %1 používají jiní uživatelé, aktualizace nebyla provedena.")
                .arg(dbQxr.DatabaseName));
        return TStep::End;
    }
    // The way back comes before the first change of the run.
    if (!p_BackUpFirst(dbQxr)) {
        fvHost.reportFailures();
        return TStep::End;
    }
    if (!p_ClearDuplicateIdentCodes(dbQxr)) {
        const QString text
            = QStringLiteral("V databázi byla nalezena zařízení s duplicitním identifikačním kódem!\r\n"
                             "V aktualizaci nelze pokračovat.");
        p_MessageBoxStr(text, QStringLiteral("Upozornění"), MB_OK | MB_ICONWARNING);
        p_AddFailure(dbQxr.DatabaseName, text);
        return TStep::End;
    }
    if (!plan.runsChain()) {
        pMainFinished = true;
        p_ClearRunStatus();
        return TStep::Go;
    }

    if (!p_RepairBeforeUpgrade(dbQxr, oldVersion)) {
        p_AddFailure(
            dbQxr.DatabaseName, QStringLiteral("Chyba při přípravě aktualizace databáze %1").arg(dbQxr.DatabaseName));
        fvHost.reportFailures();
        return TStep::End;
    }
    Upg.ChainStopReason.clear();
    const bool success = p_UpgradeDatabase(dbQxr, 0, fvStructureCheck, &plan.Programs);

    // Reopening reads the version the chain left. A chain that could not
    // attach the database again has said why; its failure is the answer.
    p_CloseDbWait(dbQxr);
    TDbUpgradeState after;
    bool reopened = false;
    QString reopenError;
    try {
        dbQxr.Open();
        dbQxr.DefaultTransaction().StartIfNeeded();
        after = p_ReadUpgradeState(&dbQxr);
        Upg.MainDbVersion = after.Version;
        reopened = true;
    } catch (const std::exception& e) {
        reopenError = p_ErrorMessage(
            QStringLiteral("Databázi %1 se po aktualizaci nepodařilo znovu otevřít!").arg(dbQxr.DatabaseName), e);
        qWarning("%s", qUtf8Printable(reopenError));
    }
    if (success && !reopened) {
        p_WarningBox(reopenError);
        p_AddFailure(dbQxr.DatabaseName, reopenError);
        return TStep::End;
    }

    if (!success) {
        if (Upg.UpgradeError)
            p_WarningBox(QStringLiteral("Během aktualizace databáze Zhevor nastala chyba!\r\n\r\n"
                                        "Aktualizaci hlavní databáze nelze dokončit."));
        p_AddFailure(dbQxr.DatabaseName,
            p_ChainFailureText(
                QStringLiteral("Chyba při aktualizaci databáze %1!").arg(dbQxr.DatabaseName), dbQxr));
        return reopened ? TStep::Go : TStep::End;
    }
    if (!after.readable()) {
        const QString text = after.Kind != TDbVersionKind::dvInterrupted
            ? QStringLiteral("Chyba při kontrole verze databáze!")
            : QStringLiteral("Verze %1 není platná verze databáze!\r\nPravděpodobně došlo k chybě při "
                             "některé z předchozích aktualizací.\r\n\r\nDatabázi nelze aktualizovat.")
                  .arg(after.Version);
        p_WarningBox(text);
        p_AddFailure(dbQxr.DatabaseName, text);
        p_ClearRunStatus();
        return TStep::End;
    }
    // The chain went through: what it recorded before its first step, and
    // what was owed before, is finished now.
    return p_FinishMainDb(pMainFinished);
}

bool TUpgradeSequence::p_ArchiveExclusive(int pYear)
{
    if (p_CheckExclusiveUse(dbTmp))
        return true;
    // A person's No skips the archive as asked; when nobody could answer,
    // the skipped archive is a failure, never part of a success.
    if (qd::platform::unattended())
        p_AddFailure(dbTmp.DatabaseName,
            QStringLiteral("Archivní databáze roku %1 nebyla aktualizována: používá ji jiný uživatel.")
                .arg(pYear));
    return false;
}

void TUpgradeSequence::p_FinishArchive(int pYear)
{
    const int failuresBefore = fvFailureIndex;
    if (p_FinishOwed(dbTmp) && fvFailureIndex == failuresBefore)
        fvHost.showStatus(QStringLiteral("Aktualizace archivu za rok %1 byla úspěšně dokončena.").arg(pYear));
}

TUpgradeSequence::TStep TUpgradeSequence::p_UpgradeArchive(int pYear)
{
    // The archive's turn ends with its database closed, however it ends;
    // before that, an archive that still owes work is a failure of the run.
    struct TArchiveTurn {
        TUpgradeSequence& sequence;
        ~TArchiveTurn()
        {
            try {
                if (sequence.dbTmp.Connected() && !sequence.dbTmp.DatabaseName.isEmpty())
                    sequence.p_FailWhenOwed(sequence.dbTmp);
                p_CloseDbWait(sequence.dbTmp);
            } catch (const std::exception& e) {
                qWarning("Archivní databázi nelze zavřít: %s", qUtf8Printable(qd::exceptionText(e)));
            }
            sequence.fvHost.hideArchiveLabel();
        }
    } turn { *this };

    fvHost.showArchiveLabel(QStringLiteral("Aktualizace archivní databáze Zhevor %1").arg(pYear));
    fvHost.showStatus(QStringLiteral("Připravuje se aktualizace archivu za rok %1 ...").arg(pYear));
    p_Pump();

    p_CloseDbWait(dbTmp);
    QString archiveName;
    p_ArchiveDbNameOfYear(dbQxr.DatabaseName, QString::number(pYear), archiveName);
    dbTmp.DatabaseName = archiveName;
    dbTmp.DBParams = dbQxr.DBParams;
    dbTmp.LoginPrompt = dbQxr.LoginPrompt;

    // An archive another run holds is that run's: refused at once, named.
    try {
        dbTmp.Open();
    } catch (const ERunLockRefused& e) {
        p_WarningBox(e.message());
        p_AddFailure(archiveName, e.message());
        return TStep::Go;
    } catch (const std::exception&) {
        // Told below, with the way to set the archive.
    }
    // An archive that exists but cannot be reached is a failure of the run;
    // the others still get their turn.
    if (!p_OpenDbChecked(dbTmp)
        && !p_DbConnectDialog(&dbTmp, true, QStringLiteral("Nastavení archivu %1").arg(pYear))) {
        const QString text
            = QStringLiteral("Chyba nastavení archivu %1!\r\n\r\nAktualizaci archivu nelze provést.")
                  .arg(pYear);
        p_WarningBox(text);
        p_AddFailure(archiveName, text);
        return TStep::Go;
    }

    TUpgradePlan plan;
    try {
        dbTmp.DefaultTransaction().StartIfNeeded();
        plan.State = p_ReadUpgradeState(&dbTmp);
        Upg.ArchiveDbVersion = plan.State.Version;
        if (plan.State.Kind == TDbVersionKind::dvUnreadable)
            throw qd::Exception(QStringLiteral("'%1' není platná verze databáze.").arg(plan.State.Version));
    } catch (const std::exception& e) {
        const QString text = p_ErrorMessage(
            QStringLiteral(
                "Chyba při kontrole verze archivní databáze!\r\nNelze provést aktualizaci archivu za rok %1.")
                .arg(pYear),
            e);
        p_WarningBox(text);
        p_AddFailure(dbTmp.DatabaseName, text);
        // The other archives and the main database's owed work still get
        // their turn.
        return TStep::Go;
    }
    if (!p_PlanTurn(dbTmp, plan))
        return TStep::Go;
    const qd::upgdata::TCheckedDataFiles dataFiles(plan.DataFiles);
    Upg.ArchiveDbVersion = plan.State.PlainVersion;
    const int oldVersion = plan.State.VersionNumber;
    // Rows only a main database can owe are no work of the archive, but
    // removing them changes it.
    const bool owes = plan.State.owes() || !plan.State.ForeignRows.isEmpty();
    const bool duplicates = p_HasDuplicateIdentCodes(dbTmp);
    if (!plan.runsChain() && !owes && !duplicates)
        return TStep::Go;
    if (!p_ArchiveExclusive(pYear))
        return TStep::Go;
    // The way back comes before the archive's first change.
    if (!p_BackUpFirst(dbTmp))
        return TStep::Go;
    if (!p_ClearDuplicateIdentCodes(dbTmp)) {
        const QString text
            = QStringLiteral("V archivní databázi byla nalezena zařízení s duplicitním identifikačním "
                             "kódem!\r\nV aktualizaci archivu za rok %1 nelze provést.")
                  .arg(pYear);
        p_MessageBoxStr(text, QStringLiteral("Upozornění"), MB_OK | MB_ICONWARNING);
        p_AddFailure(dbTmp.DatabaseName, text);
        return TStep::Go;
    }
    if (!plan.runsChain()) {
        if (owes)
            p_FinishArchive(pYear);
        return TStep::Go;
    }

    p_RepairBeforeUpgrade(dbTmp, oldVersion);
    Upg.ChainStopReason.clear();
    if (!p_UpgradeDatabase(dbTmp, static_cast<std::uint16_t>(pYear), fvStructureCheck, &plan.Programs)) {
        p_AddFailure(dbTmp.DatabaseName,
            p_ChainFailureText(
                QStringLiteral("Chyba při aktualizaci archivu %1!").arg(dbTmp.DatabaseName), dbTmp));
        return TStep::Go;
    }
    // The chain went through: its post-upgrade steps are owed.
    Upg.ArchiveDbVersion = p_GetDbVersion(&dbTmp);
    p_FinishArchive(pYear);
    return TStep::Go;
}
