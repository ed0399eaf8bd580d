#include "upgrade/Aktualizuj.h"

#include "upgrade/Adr32aColumns.h"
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
#include <QFile>
#include <QFileInfo>

#include <mutex>

#include <fcntl.h>
#include <unistd.h>

#include <exception>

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

// What the signal's thread needs for the entry of a run it ends: set by
// the run's thread as the run goes, read under the mutex.
struct TSignalEntryState {
    std::mutex Mutex;
    bool Armed = false;
    QString LogDir;
    QString DbName;
    QHash<QString, QString> Backups;
};

TSignalEntryState& signalEntryState()
{
    static TSignalEntryState state;
    return state;
}

// The run under way, for the entry a signal writes; disarmed when the run
// ends however it ends.
class TSignalEntryScope {
public:
    TSignalEntryScope()
    {
        TSignalEntryState& state = signalEntryState();
        const std::lock_guard lock(state.Mutex);
        state.Armed = true;
        state.LogDir.clear();
        state.DbName.clear();
        state.Backups.clear();
    }
    ~TSignalEntryScope()
    {
        TSignalEntryState& state = signalEntryState();
        const std::lock_guard lock(state.Mutex);
        state.Armed = false;
    }
    TSignalEntryScope(const TSignalEntryScope&) = delete;
    TSignalEntryScope& operator=(const TSignalEntryScope&) = delete;
};

void noteSignalEntry(const QString& pLogDir, const QString& pDbName, const QString& pBackup = QString())
{
    TSignalEntryState& state = signalEntryState();
    const std::lock_guard lock(state.Mutex);
    if (!pLogDir.isEmpty())
        state.LogDir = pLogDir;
    if (!pDbName.isEmpty())
        state.DbName = pDbName;
    if (!pDbName.isEmpty() && !pBackup.isEmpty())
        state.Backups.insert(pDbName, pBackup);
}

// A database whose chain began before 1.4.0 is rebuilt (p_OwedStructureWork).
bool owesRebuild(const TDbUpgradeState& pState)
{
    if (!pState.Structure)
        return false;
    const TDbUpgradeState from = p_VersionStateOf(pState.StructureFrom);
    return from.Kind == TDbVersionKind::dvPlain && from.VersionNumber < 140;
}

// Whether the disk of a local database owed the rebuild has room for it, and
// with pWithBackup for the turn's backup before it as well: a turn that
// cannot finish adds no backup to a full disk.
QString rebuildRoomFault(const qd::fb::Database& pDb, const TDbUpgradeState& pState, bool pWithBackup)
{
    QString server, port, path;
    if (!owesRebuild(pState) || !p_SplitServerPath(pDb.DatabaseName, server, port, path))
        return {};
    return p_LocalRebuildRoomFault(path, pWithBackup ? QFileInfo(path).size() : 0);
}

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
    const QString listFault
        = p_TellFailureEntry(pDbName, message, fvFailureListBroken ? QString() : Upg.LogDir);
    if (!listFault.isEmpty()) {
        // A failure of its own, which stops the run like any log that
        // cannot be written; its entry is not tried in the list again.
        fvFailureListBroken = true;
        p_AddFailure(pDbName, listFault);
    }
}

QString p_TellFailureEntry(const QString& pDbName, const QString& pMessage, const QString& pLogDir)
{
    // Nobody sees the error form of an unattended run: every entry is told
    // on standard error and kept in the log folder as well.
    if (!qd::platform::unattended())
        return {};
    const QString caption = QStringLiteral("Chyba aktualizace");
    const QString text = pDbName.isEmpty() ? pMessage : pDbName + QStringLiteral(": ") + pMessage;
    qd::platform::writeUnattended(caption, text);
    if (pLogDir.isEmpty())
        return {};
    const QString list = pLogDir + QLatin1String(kFailureListFile);
    int error = 0;
    if (p_AppendLineToFile(list,
            QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss "))
                + qd::platform::unattendedLine(caption, text),
            &error))
        return {};
    return p_NoteLogWriteFailure(list, error);
}

void p_AddStartFailure(const QString& pDbName, const QString& pMessage)
{
    // The list of a run that has not begun: nothing is in it yet.
    Upg.FailedDatabases = QStringList { pDbName };
    Upg.FailureMessages = QStringList { pMessage };
    if (const QString listFault = p_TellFailureEntry(pDbName, pMessage, Upg.LogDir); !listFault.isEmpty()) {
        Upg.FailedDatabases << pDbName;
        Upg.FailureMessages << listFault;
        p_TellFailureEntry(pDbName, listFault, QString());
    }
}

void p_WriteSignalFailureEntry(int pSignal)
{
    if (!qd::platform::unattended())
        return;
    TSignalEntryState& state = signalEntryState();
    const std::lock_guard lock(state.Mutex);
    if (!state.Armed)
        return;
    QString text = QStringLiteral("Aktualizace byla ukončena signálem %1 a nebyla dokončena. Příští spuštění "
                                  "aktualizace dokončí, co zbývá, nebo databázi odmítne a uvede zálohu, ze "
                                  "které ji je třeba obnovit.")
                       .arg(pSignal);
    const QString backup = state.Backups.value(state.DbName);
    if (!backup.isEmpty())
        text += QStringLiteral("\r\n\r\nZáloha databáze pořízená před aktualizací: %1").arg(backup);
    const QString caption = QStringLiteral("Chyba aktualizace");
    const QString entry = state.DbName.isEmpty() ? text : state.DbName + QStringLiteral(": ") + text;
    qd::platform::writeUnattended(caption, entry);
    if (state.LogDir.isEmpty())
        return;
    // Written here and now, past the run's own log writers, whose locks the
    // run's thread may hold when the signal comes.
    const QByteArray line = (QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss "))
                                + qd::platform::unattendedLine(caption, entry))
                                .toUtf8()
        + QByteArrayLiteral("\r\n");
    const int fd = ::open(QFile::encodeName(state.LogDir + QLatin1String(kFailureListFile)).constData(),
        O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 || p_WriteAllToFd(fd, line) != 0)
        qWarning("Záznam o ukončení signálem nelze zapsat do %s.",
            qUtf8Printable(state.LogDir + QLatin1String(kFailureListFile)));
    if (fd >= 0)
        ::close(fd);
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
        // Told in the entry: the rebuild's own box is no entry.
        error = rebuildRoomFault(pDb, state, false);
        if (!error.isEmpty())
            throw qd::Exception(error);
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
    const TSignalEntryScope signalEntry;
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
    bool Interrupted = false;

    if (!dbQxr.Connected()) {
        p_WarningBox(QStringLiteral("Chyba připojení k databázi!"));
        QString text = QStringLiteral("Chyba připojení k databázi!");
        if (dbQxr.DatabaseName.trimmed().isEmpty())
            text += QStringLiteral("\r\nNení nastavena databáze.");
        else if (QString server, port, path; p_SplitServerPath(dbQxr.DatabaseName, server, port, path)
                 && !QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
            text += QStringLiteral("\r\nDatabáze %1 neexistuje.").arg(dbQxr.DatabaseName);
        // Held by another program, no database at all, no rights: the open
        // said which, and the entry says it too.
        if (!MainOpenError.trimmed().isEmpty())
            text += QStringLiteral("\r\n\r\n") + MainOpenError.trimmed();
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
    noteSignalEntry(Upg.LogDir, dbQxr.DatabaseName);

    const TTurnResult mainTurn = p_MainTurn();
    if (mainTurn.EndsRun) {
        if (mainTurn.ShowFailures)
            fvHost.reportFailures();
        return false;
    }
    Interrupted = mainTurn.failed();
    Upg.UpgradeError = false;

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
        if (p_ArchiveTurn(year).failed())
            Interrupted = true;
        Upg.UpgradeError = false;
    }

    // From here on the main database is the one under way again: its
    // import database's rebuild, its support database's check, and what it
    // still owes. A signal then names it, not the last archive.
    noteSignalEntry(QString(), dbQxr.DatabaseName);
    // Rebuilt from a main database that is whole: its owed steps done.
    if (mainTurn.Finished && !p_LogWriteFailed())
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
    const bool main = pPlan.mainDb();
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
    // What the package holds for that version and kind is the same for
    // every database; which database it is and its state are the turn's.
    const TDbUpgradeState own = pPlan.State;
    const int year = pPlan.ArchiveYear;
    const TTurnTexts texts = pPlan.Texts;
    if (const auto known = fvPlans.constFind(key); known != fvPlans.constEnd()) {
        pPlan = known.value();
    } else {
        pPlan = p_PlanUpgrade(state, main);
        fvPlans.insert(key, pPlan);
    }
    pPlan.State = own;
    pPlan.ArchiveYear = year;
    pPlan.Texts = texts;
    if (!pPlan.Refusal.isEmpty()) {
        p_RefusePackage(pDb.DatabaseName, pPlan.Refusal);
        return false;
    }
    return p_PlanTurnData(pDb, pPlan);
}

bool TUpgradeSequence::p_PlanTurnData(qd::fb::Database& pDb, TUpgradePlan& pPlan)
{
    const bool main = pPlan.mainDb();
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
        // those there now as the chain's scripts leave them.
        if (name.startsWith(QLatin1String("adr32a")) && !columnsRead) {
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
            adr32aColumns = p_Adr32aColumnsAfter(adr32aColumns, pPlan.Adr32aStatements);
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
    QString why;
    {
        TWaitCloser waitCloser;
        p_ShowWait(QStringLiteral("Probíhá záloha databáze ..."), QString(), 0);
        backup = p_DbBackup(&pDb, p_FreshBackupName(pDb.DatabaseName, QDateTime::currentDateTime()), smSilent,
            qd::fb::BackupOptions {}, kGds32, false, &made, &why);
    }
    if (backup == 1) {
        Upg.BackupFiles.insert(pDb.DatabaseName, made);
        noteSignalEntry(QString(), pDb.DatabaseName, made);
        return p_OpenDbChecked(pDb);
    }
    // Nothing has changed yet: the database stays as it was, and its turn
    // ends here.
    QString text = QStringLiteral("Zálohu databáze %1 se nepodařilo vytvořit!").arg(pDb.DatabaseName);
    if (!why.trimmed().isEmpty())
        text += QStringLiteral("\r\n\r\n") + why.trimmed();
    text += QStringLiteral("\r\n\r\nDatabáze nebyla změněna, aktualizace nebyla provedena.");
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

QString TUpgradeSequence::p_ChainFailureText(
    const QString& pFirst, const TChainResult& pChain, qd::fb::Database& pDb) const
{
    QString text = pFirst;
    if (!pChain.StopReason.isEmpty())
        text += QStringLiteral("\r\n\r\n") + pChain.StopReason;
    else if (!pChain.FailedLog.isEmpty())
        text += QStringLiteral("\r\n\r\nChyba při provádění skriptu, viz protokol %1.")
                    .arg(QDir::toNativeSeparators(pChain.FailedLog));
    const QString backup = Upg.BackupFiles.value(pDb.DatabaseName);
    if (!backup.isEmpty())
        text += QStringLiteral("\r\n\r\nCestou zpět je záloha %1 pořízená před aktualizací: obnovte z ní "
                               "databázi a aktualizaci spusťte znovu.")
                    .arg(backup);
    return text;
}

TTurnTexts p_MainTurnTexts()
{
    TTurnTexts texts;
    texts.VersionUnreadable
        = QStringLiteral("Chyba při kontrole verze databáze!\r\nNelze provést aktualizaci.");
    texts.InUse = QStringLiteral("Databázi %1 používají jiní uživatelé, aktualizace nebyla provedena.");
    texts.InUseOwed = QStringLiteral("Databázi %1 používají jiní uživatelé, aktualizace nebyla dokončena.");
    texts.Duplicates
        = QStringLiteral("V databázi byla nalezena zařízení s duplicitním identifikačním kódem!\r\n"
                         "V aktualizaci nelze pokračovat.");
    texts.ChainFailed = QStringLiteral("Chyba při aktualizaci databáze %1!");
    texts.RepairFailed = QStringLiteral("Chyba při přípravě aktualizace databáze %1");
    return texts;
}

TTurnTexts p_ArchiveTurnTexts(int pYear)
{
    TTurnTexts texts;
    texts.VersionUnreadable = QStringLiteral("Chyba při kontrole verze archivní databáze!\r\nNelze provést "
                                             "aktualizaci archivu za rok %1.")
                                  .arg(pYear);
    texts.InUse = QStringLiteral("Archivní databáze roku %1 nebyla aktualizována: používá ji jiný uživatel.")
                      .arg(pYear);
    texts.InUseOwed = texts.InUse;
    texts.Duplicates
        = QStringLiteral("V archivní databázi byla nalezena zařízení s duplicitním identifikačním "
                         "kódem!\r\nV aktualizaci archivu za rok %1 nelze provést.")
              .arg(pYear);
    texts.ChainFailed = QStringLiteral("Chyba při aktualizaci archivu %1!");
    texts.RepairFailed = QStringLiteral("Chyba při přípravě aktualizace archivu %1");
    return texts;
}

namespace {

// A text of the plan with the database's name where it has a place for it.
QString named(const QString& pText, const QString& pDbName)
{
    return pText.contains(QLatin1StringView("%1")) ? pText.arg(pDbName) : pText;
}

} // namespace

// The one way out of a turn: every return passes its end, which makes the
// turn's result from what the turn said and the failure entries it wrote.
// A turn that ends without saying how it went and without an entry gets
// one, naming the database; an exception leaving the turn is written where
// it is caught, with its reason.
class TUpgradeSequence::TTurnGuard {
public:
    TTurnGuard(
        TUpgradeSequence& pSequence, qd::fb::Database& pDb, const TUpgradePlan& pPlan, TTurnResult& pResult)
        : fvSequence(pSequence)
        , fvDb(pDb)
        , fvPlan(pPlan)
        , fvResult(pResult)
        , fvFirstEntry(pSequence.fvFailureIndex + 1)
        , fvExceptions(std::uncaught_exceptions())
    {
    }
    ~TTurnGuard()
    {
        try {
            finish();
        } catch (const std::exception& e) {
            qWarning("Výsledek aktualizace databáze nelze zapsat: %s", qUtf8Printable(qd::exceptionText(e)));
        }
    }
    TTurnGuard(const TTurnGuard&) = delete;
    TTurnGuard& operator=(const TTurnGuard&) = delete;

    // A failure entry of the turn; with pBox shown as a warning as well.
    // pEndsRun: a main database's turn that ends so ends the run.
    void fail(const QString& pText, bool pBox, bool pEndsRun)
    {
        if (pBox)
            p_WarningBox(pText);
        fvSequence.p_AddFailure(fvDb.DatabaseName, pText);
        fvFailed = true;
        fvResult.EndsRun = fvResult.EndsRun || (pEndsRun && fvPlan.mainDb());
    }
    // The failure entries were written by the step itself.
    void failed(bool pEndsRun)
    {
        fvFailed = true;
        fvResult.EndsRun = fvResult.EndsRun || (pEndsRun && fvPlan.mainDb());
    }
    void done(bool pFinished = false)
    {
        fvDone = true;
        fvResult.Finished = pFinished && fvPlan.mainDb();
    }
    void skipped() { fvSkipped = true; }
    void showFailures() { fvResult.ShowFailures = true; }

private:
    void finish()
    {
        const bool thrown = std::uncaught_exceptions() > fvExceptions;
        if (!thrown && !fvDone && !fvSkipped && fvSequence.fvFailureIndex < fvFirstEntry)
            fvSequence.p_AddFailure(fvDb.DatabaseName,
                QStringLiteral("Aktualizace databáze %1 nebyla provedena.").arg(fvDb.DatabaseName));
        // An archive that still owes work is a failure of the run; the main
        // database is asked at the run's end, after the import database.
        if (!thrown && !fvPlan.mainDb() && fvDb.Connected() && !fvDb.DatabaseName.isEmpty())
            fvSequence.p_FailWhenOwed(fvDb);
        for (int i = fvFirstEntry; i <= fvSequence.fvFailureIndex && i < Upg.FailureMessages.size(); ++i)
            fvResult.Reasons << Upg.FailureMessages.at(i);
        fvResult.Backup = Upg.BackupFiles.value(fvDb.DatabaseName);
        if (thrown || fvFailed || !fvResult.Reasons.isEmpty() || Upg.UpgradeError)
            fvResult.Outcome = TTurnResult::TOutcome::Failed;
        else
            fvResult.Outcome = fvSkipped ? TTurnResult::TOutcome::Skipped : TTurnResult::TOutcome::Done;
    }

    TUpgradeSequence& fvSequence;
    qd::fb::Database& fvDb;
    const TUpgradePlan& fvPlan;
    TTurnResult& fvResult;
    const int fvFirstEntry;
    const int fvExceptions;
    bool fvFailed = false;
    bool fvDone = false;
    bool fvSkipped = false;
};

TTurnResult TUpgradeSequence::p_MainTurn()
{
    TUpgradePlan plan;
    plan.ArchiveYear = 0;
    plan.Texts = p_MainTurnTexts();
    return p_RunTurn(dbQxr, plan);
}

TTurnResult TUpgradeSequence::p_ArchiveTurn(int pYear)
{
    // The archive's turn ends with its database closed, however it ends.
    struct TArchiveClose {
        TUpgradeSequence& sequence;
        ~TArchiveClose()
        {
            try {
                p_CloseDbWait(sequence.dbTmp);
            } catch (const std::exception& e) {
                qWarning("Archivní databázi nelze zavřít: %s", qUtf8Printable(qd::exceptionText(e)));
            }
            sequence.fvHost.hideArchiveLabel();
        }
    } close { *this };

    fvHost.showArchiveLabel(QStringLiteral("Aktualizace archivní databáze Zhevor %1").arg(pYear));
    fvHost.showStatus(QStringLiteral("Připravuje se aktualizace archivu za rok %1 ...").arg(pYear));
    p_Pump();

    p_CloseDbWait(dbTmp);
    QString archiveName;
    p_ArchiveDbNameOfYear(dbQxr.DatabaseName, QString::number(pYear), archiveName);
    dbTmp.DatabaseName = archiveName;
    dbTmp.DBParams = dbQxr.DBParams;
    dbTmp.LoginPrompt = dbQxr.LoginPrompt;

    TUpgradePlan plan;
    plan.ArchiveYear = pYear;
    plan.Texts = p_ArchiveTurnTexts(pYear);
    return p_RunTurn(dbTmp, plan);
}

void TUpgradeSequence::p_FinishTurn(qd::fb::Database& pDb, const TUpgradePlan& pPlan, TTurnResult& pResult)
{
    if (pPlan.mainDb()) {
        fvHost.showArchiveLabel(QStringLiteral("Probíhá aktualizace databáze ..."));
        fvHost.showStatus(QStringLiteral("Probíhá aktualizace číselníků ..."));
        p_Pump();
        pResult.Finished = p_FinishOwed(pDb);
        p_OpenDbChecked(pDb);
        Upg.MainDbVersion = p_GetDbVersion(&pDb);
        p_ClearRunStatus();
        return;
    }
    const int failuresBefore = fvFailureIndex;
    if (p_FinishOwed(pDb) && fvFailureIndex == failuresBefore)
        fvHost.showStatus(
            QStringLiteral("Aktualizace archivu za rok %1 byla úspěšně dokončena.").arg(pPlan.ArchiveYear));
}

bool TUpgradeSequence::p_ExclusiveUse(
    qd::fb::Database& pDb, const TUpgradePlan& pPlan, bool pOwedOnly, bool& pSkipped)
{
    pSkipped = false;
    if (p_CheckExclusiveUse(pDb))
        return true;
    // A person's No skips an archive as asked; when nobody could answer,
    // the skipped archive is a failure, never part of a success.
    if (!pPlan.mainDb() && !qd::platform::unattended()) {
        pSkipped = true;
        return false;
    }
    p_AddFailure(
        pDb.DatabaseName, named(pOwedOnly ? pPlan.Texts.InUseOwed : pPlan.Texts.InUse, pDb.DatabaseName));
    return false;
}

TTurnResult TUpgradeSequence::p_RunTurn(qd::fb::Database& pDb, TUpgradePlan& pPlan)
{
    TTurnResult result;
    noteSignalEntry(QString(), pDb.DatabaseName);
    {
        TTurnGuard turn(*this, pDb, pPlan, result);
        p_TurnSteps(pDb, pPlan, turn, result);
    }
    return result;
}

void TUpgradeSequence::p_TurnSteps(
    qd::fb::Database& pDb, TUpgradePlan& pPlan, TTurnGuard& pTurn, TTurnResult& pResult)
{
    const bool main = pPlan.mainDb();
    QString& runVersion = main ? Upg.MainDbVersion : Upg.ArchiveDbVersion;
    if (!main) {
        // An archive another run holds is that run's: refused at once, named.
        try {
            pDb.Open();
        } catch (const ERunLockRefused& e) {
            pTurn.fail(e.message(), true, false);
            return;
        } catch (const std::exception&) {
            // Told below, with the way to set the archive.
        }
        // An archive that exists but cannot be reached is a failure of the
        // run; the others still get their turn.
        if (!p_OpenDbChecked(pDb)
            && !p_DbConnectDialog(
                &pDb, true, QStringLiteral("Nastavení archivu %1").arg(pPlan.ArchiveYear))) {
            pTurn.fail(QStringLiteral("Chyba nastavení archivu %1!\r\n\r\nAktualizaci archivu nelze provést.")
                           .arg(pPlan.ArchiveYear),
                true, false);
            return;
        }
    }

    // Read again rather than trusting a connect handler: the run needs no
    // window to have read it.
    try {
        pDb.DefaultTransaction().StartIfNeeded();
        pPlan.State = p_ReadUpgradeState(&pDb);
        runVersion = pPlan.State.Version;
        if (main && pPlan.State.Version.trimmed().isEmpty()) {
            pTurn.fail(
                QStringLiteral("Chyba při zjišťování verze databáze!\r\nPravděpodobně není správně nastavena "
                               "databáze.\r\n\r\nNelze provést aktualizaci."),
                true, true);
            return;
        }
        if (pPlan.State.Kind == TDbVersionKind::dvUnreadable)
            throw qd::Exception(QStringLiteral("'%1' není platná verze databáze.").arg(pPlan.State.Version));
    } catch (const std::exception& e) {
        // The other archives and the main database's owed work still get
        // their turn after an archive's.
        pTurn.fail(p_ErrorMessage(pPlan.Texts.VersionUnreadable, e), true, true);
        return;
    }
    if (main && pPlan.State.readable()
        && pPlan.State.VersionNumber < p_VersionNumber(QString::fromLatin1(kUpgradeMinimumVersion))) {
        const QString target = QString::fromLatin1(kUpgradeTargetVersion);
        const QString minimum = QString::fromLatin1(kUpgradeMinimumVersion);
        pTurn.fail(
            QStringLiteral("Minimální verze databáze Zhevor pro aktualizaci na verzi %1 je verze %2! "
                           "Verze Vaší databáze je %3.\r\n\r\nPro aktualizaci databáze na verzi %4 můžete "
                           "použít nástroj, který lze stáhnout z internetových stránek ")
                    .arg(target, minimum, pPlan.State.Version, minimum)
                + qd::platform::settings::makerWeb()
                + QStringLiteral(" (sekce Podpora a download).\r\n\r\nNelze provést aktualizaci."),
            true, true);
        return;
    }
    if (const QString fault = main ? p_MainDbNameFault(pDb.DatabaseName) : QString(); !fault.isEmpty()) {
        pTurn.fail(fault, true, true);
        return;
    }
    if (!p_PlanTurn(pDb, pPlan)) {
        if (main && !pPlan.Refusal.isEmpty())
            fvHost.showStatus(QStringLiteral("Aktualizace databáze nebyla provedena."));
        pTurn.failed(false);
        return;
    }
    // The loads of the turn read the files its plan checked, and no other.
    const qd::upgdata::TCheckedDataFiles dataFiles(pPlan.DataFiles);
    // The chain goes on from the plain version, "<version>_post" too.
    runVersion = pPlan.State.PlainVersion;
    const int oldVersion = pPlan.State.VersionNumber;
    bool skipped = false;

    // The main database at the target finishes what is owed first: the
    // records of an archive year stop an upgrade, not the finishing of one.
    if (main && !pPlan.runsChain() && pPlan.State.owes()) {
        if (!p_ExclusiveUse(pDb, pPlan, true, skipped)) {
            pTurn.failed(true);
            return;
        }
        if (const QString fault = rebuildRoomFault(pDb, pPlan.State, true); !fault.isEmpty()) {
            pTurn.fail(
                fault + QStringLiteral("\r\n\r\nDatabáze nebyla změněna, aktualizace nebyla dokončena."),
                true, true);
            return;
        }
        if (!p_BackUpFirst(pDb)) {
            pTurn.failed(true);
            pTurn.showFailures();
            return;
        }
        p_FinishTurn(pDb, pPlan, pResult);
        pTurn.done(pResult.Finished);
        return;
    }
    // Rows only a main database can owe are no work of an archive, but
    // removing them changes it.
    const bool owes = pPlan.State.owes() || (!main && !pPlan.State.ForeignRows.isEmpty());
    // The checks that change nothing come before the way back.
    if (main && !p_CheckFbVersion(pDb)) {
        pTurn.fail(QStringLiteral("Databázový server nemá verzi potřebnou pro aktualizaci databáze %1, "
                                  "aktualizace nebyla provedena.")
                       .arg(pDb.DatabaseName),
            false, true);
        return;
    }
    if (main && !p_CheckArchiveRecords(pDb)) {
        pTurn.fail(QStringLiteral(
                       "Databáze %1 obsahuje záznamy, které patří do archivu, aktualizace nebyla provedena.")
                       .arg(pDb.DatabaseName),
            false, true);
        return;
    }
    if (!pPlan.runsChain() && !owes && !p_HasDuplicateIdentCodes(pDb)) {
        if (main)
            p_ClearRunStatus();
        pTurn.done(true);
        return;
    }
    if (!p_ExclusiveUse(pDb, pPlan, false, skipped)) {
        if (skipped)
            pTurn.skipped();
        else
            pTurn.failed(true);
        return;
    }
    if (const QString fault = rebuildRoomFault(pDb, pPlan.State, true); !fault.isEmpty()) {
        pTurn.fail(fault + QStringLiteral("\r\n\r\nDatabáze nebyla změněna, aktualizace nebyla provedena."),
            true, true);
        return;
    }
    // The way back comes before the first change of the turn.
    if (!p_BackUpFirst(pDb)) {
        pTurn.failed(true);
        pTurn.showFailures();
        return;
    }
    if (!p_ClearDuplicateIdentCodes(pDb)) {
        p_MessageBoxStr(pPlan.Texts.Duplicates, QStringLiteral("Upozornění"), MB_OK | MB_ICONWARNING);
        pTurn.fail(pPlan.Texts.Duplicates, false, true);
        return;
    }
    if (!pPlan.runsChain()) {
        if (owes) {
            p_FinishTurn(pDb, pPlan, pResult);
            pTurn.done(pResult.Finished);
            return;
        }
        if (main)
            p_ClearRunStatus();
        pTurn.done(true);
        return;
    }

    // A database its repairs could not prepare gets no chain, an archive
    // no more than the main database.
    if (!p_RepairBeforeUpgrade(pDb, oldVersion)) {
        pTurn.fail(named(pPlan.Texts.RepairFailed, pDb.DatabaseName), false, true);
        pTurn.showFailures();
        return;
    }
    const TChainResult chain = p_RunPlannedChain(pDb,
        main ? std::uint16_t(0) : static_cast<std::uint16_t>(pPlan.ArchiveYear), fvStructureCheck, pPlan);

    // Reopening reads the version the chain left. A chain that could not
    // attach the database again has said why; its failure is the answer.
    p_CloseDbWait(pDb);
    TDbUpgradeState after;
    bool reopened = false;
    QString reopenError;
    try {
        pDb.Open();
        pDb.DefaultTransaction().StartIfNeeded();
        after = p_ReadUpgradeState(&pDb);
        runVersion = after.Version;
        reopened = true;
    } catch (const std::exception& e) {
        reopenError = p_ErrorMessage(
            QStringLiteral("Databázi %1 se po aktualizaci nepodařilo znovu otevřít!").arg(pDb.DatabaseName),
            e);
        qWarning("%s", qUtf8Printable(reopenError));
    }
    if (chain.Done && !reopened) {
        pTurn.fail(reopenError, true, true);
        return;
    }
    if (!chain.Done) {
        if (main && Upg.UpgradeError)
            p_WarningBox(QStringLiteral("Během aktualizace databáze Zhevor nastala chyba!\r\n\r\n"
                                        "Aktualizaci hlavní databáze nelze dokončit."));
        pTurn.fail(p_ChainFailureText(named(pPlan.Texts.ChainFailed, pDb.DatabaseName), chain, pDb), false,
            !reopened);
        return;
    }
    if (!after.readable()) {
        pTurn.fail(after.Kind != TDbVersionKind::dvInterrupted
                ? QStringLiteral("Chyba při kontrole verze databáze!")
                : QStringLiteral("Verze %1 není platná verze databáze!\r\nPravděpodobně došlo k chybě při "
                                 "některé z předchozích aktualizací.\r\n\r\nDatabázi nelze aktualizovat.")
                      .arg(after.Version),
            true, true);
        if (main)
            p_ClearRunStatus();
        return;
    }
    // The chain went through: what it recorded before its first step, and
    // what was owed before, is finished now.
    p_FinishTurn(pDb, pPlan, pResult);
    pTurn.done(pResult.Finished);
}
