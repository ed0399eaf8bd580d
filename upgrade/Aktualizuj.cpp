#include "upgrade/Aktualizuj.h"

#include "upgrade/DbBookkeeping.h"
#include "upgrade/PreChecks.h"
#include "upgrade/ImportDb.h"
#include "upgrade/UpgradeData.h"
#include "upgrade/fErr.h"
#include "upgrade/SupportDb.h"
#include "upgrade/VersionChain.h"

#include "UpgradeShared/uUpgradeData.h"

#include "all/QDfunc/QDfunc.h"
#include "all/qderror/qderror.h"
#include "database/QDMaint.h"
#include "database/QDParams.h"
#include "database/fIBServer.h"
#include "platform/files/appsettings.h"
#include "platform/firebird/fbdb.h"
#include "platform/msgbox/msgbox.h"
#include "support/QDWait.h"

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
    Upg.FailedDatabases[fvFailureIndex] = pDbName;
    Upg.FailureMessages[fvFailureIndex] = pMessage;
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

void TUpgradeSequence::p_RebuildOrCheck(qd::fb::Database& pDb, int pOldVersion)
{
    p_CloseDbWait(pDb);
    if (pOldVersion < 140)
        p_Reindex(&pDb, true, 8192, kGds32);
    else
        fvStructureCheck(pDb, true);
}

bool TUpgradeSequence::p_FinishOwed(qd::fb::Database& pDb)
{
    // The version the chain started from decides the rebuild; read before
    // the last step takes its row away.
    int startVersion = p_VersionNumber(QString::fromLatin1(kUpgradeTargetVersion));
    try {
        const QString start = p_OwedStartVersion(pDb);
        if (!start.isEmpty())
            startVersion = p_VersionNumber(start);
    } catch (const std::exception& e) {
        qWarning("Počáteční verzi aktualizace nelze přečíst: %s", qUtf8Printable(qd::exceptionText(e)));
    }
    QStringList failures;
    const bool done = p_FinishOwedSteps(pDb, failures);
    p_ClearRunStatus();
    if (!done) {
        if (failures.isEmpty())
            failures << QStringLiteral("Aktualizace databáze %1 nebyla dokončena.").arg(pDb.DatabaseName);
        p_AddFailure(pDb.DatabaseName, failures.join(QStringLiteral("\r\n\r\n")));
        return false;
    }
    p_RebuildOrCheck(pDb, startVersion);
    return true;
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
    bool owed = false;
    try {
        owed = p_ImportDbOwed(dbQxr);
    } catch (const std::exception& e) {
        p_AddFailure(dbQxr.DatabaseName,
            p_ErrorMessage(QStringLiteral("Nelze zjistit, zda je třeba aktualizovat importní databázi."), e));
        return;
    }
    if (!owed)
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
    const int listSize = qMax(1, qd::currentYear() - 1999);
    Upg.FailedDatabases = QStringList(listSize, QString());
    Upg.FailureMessages = QStringList(listSize, QString());
    Upg.BackupFiles.clear();
    fvFailureIndex = -1;
    // A failed earlier run must not keep this one from starting its chain.
    Upg.UpgradeError = false;
    ArchiveYears.clear();
    bool MainFinished = false;
    bool Interrupted = false;

    if (!dbQxr.Connected()) {
        p_WarningBox(QStringLiteral("Chyba připojení k databázi!"));
        return false;
    }
    if (loginOf(dbQxr) != QLatin1StringView("SYSDBA")) {
        p_WarningBox(QStringLiteral("Aktualizace databáze je možná pouze s přihlašovacím jménem SYSDBA!\r\n"
                                    "Vaš přihlašovací jméno je %1.")
                         .arg(loginOf(dbQxr)));
        fvHost.openDbSettings();
        if (loginOf(dbQxr) != QLatin1StringView("SYSDBA"))
            return false;
    }

    if (p_UpgradeMainDb(MainFinished) == TStep::End)
        return false;

    // An archive that is there but could not be opened is no "archive that
    // does not exist": it is a failure of the run, and its row stays.
    std::vector<TArchiveScanFailure> unreached;
    p_CheckArchives(&dbQxr, QStringLiteral("QXR"), dbQxr.ParamValue(QStringLiteral("password")), ArchiveYears,
        &unreached);
    for (const TArchiveScanFailure& archive : unreached) {
        const QString text = QStringLiteral("Archivní databázi roku %1 (%2) nelze otevřít, archiv nebyl "
                                            "aktualizován.\r\n\r\n%3")
                                 .arg(QString::number(archive.Year), archive.DbName, archive.Reason);
        p_WarningBox(text);
        p_AddFailure(archive.DbName, text);
    }
    for (const int year : ArchiveYears) {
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
    if (MainFinished)
        p_RebuildOwedImportDb();

    {
        TZhevorSupportDb supportDb(&dbQxr, fvStructureCheck);
        supportDb.CheckConsistency();
    }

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

TUpgradeSequence::TStep TUpgradeSequence::p_UpgradeMainDb(bool& pMainFinished)
{
    pMainFinished = false;
    const QString finishing = QString::fromLatin1(kUpgradeTargetVersion) + QLatin1String(kPostVersionSuffix);
    int oldVersion = 100;
    try {
        // Read again rather than trusting a connect handler: the run needs no
        // window to have read it.
        Upg.MainDbVersion = p_GetDbVersion(&dbQxr);
        const QString version = Upg.MainDbVersion;
        if (version.isEmpty()) {
            p_WarningBox(
                QStringLiteral("Chyba při zjišťování verze databáze!\r\nPravděpodobně není správně nastavena "
                               "databáze.\r\n\r\nNelze provést aktualizaci."));
            return TStep::End;
        }
        // The chain of this package is through and its post-upgrade steps
        // are owed: they are finished before anything else.
        if (version == finishing) {
            if (!p_CheckExclusiveUse(dbQxr))
                return TStep::End;
            return p_FinishMainDb(pMainFinished);
        }
        if (version.contains(u'_')) {
            p_AddFailure(dbQxr.DatabaseName,
                QStringLiteral("Databáze %1 má chybnou verzi %2!").arg(dbQxr.DatabaseName, version));
            return TStep::Go;
        }
        oldVersion = p_VersionNumber(version);
    } catch (const std::exception& e) {
        p_WarningBox(p_ErrorMessage(
            QStringLiteral("Chyba při kontrole verze databáze!\r\nNelze provést aktualizaci."), e));
        return TStep::End;
    }

    if (oldVersion < p_VersionNumber(QString::fromLatin1(kUpgradeMinimumVersion))) {
        const QString target = QString::fromLatin1(kUpgradeTargetVersion);
        const QString minimum = QString::fromLatin1(kUpgradeMinimumVersion);
        p_WarningBox(
            QStringLiteral("Minimální verze databáze Zhevor pro aktualizaci na verzi %1 je verze %2! "
                           "Verze Vaší databáze je %3.\r\n\r\nPro aktualizaci databáze na verzi %4 můžete "
                           "použít nástroj, který lze stáhnout z internetových stránek ")
                .arg(target, minimum, Upg.MainDbVersion, minimum)
            + qd::platform::settings::makerWeb()
            + QStringLiteral(" (sekce Podpora a download).\r\n\r\nNelze provést aktualizaci."));
        return TStep::End;
    }
    const bool atTarget = Upg.MainDbVersion == QLatin1StringView(kUpgradeTargetVersion);
    // Nothing may change in a database the package cannot upgrade (a newer
    // one above all): no repair, no reindex, no backup.
    if (!atTarget) {
        const QString refusal = p_PackageRefusal(Upg.MainDbVersion);
        if (!refusal.isEmpty()) {
            p_WarningBox(refusal);
            fvHost.showStatus(QStringLiteral("Aktualizace databáze nebyla provedena."));
            p_AddFailure(dbQxr.DatabaseName,
                QStringLiteral("Chyba při aktualizaci databáze %1!").arg(dbQxr.DatabaseName));
            return TStep::Go;
        }
    }
    if (!p_CheckFbVersion(dbQxr))
        return TStep::End;
    if (!p_CheckArchiveRecords(dbQxr))
        return TStep::End;
    if (!p_ClearDuplicateIdentCodes(dbQxr)) {
        p_MessageBoxStr(
            QStringLiteral("V databázi byla nalezena zařízení s duplicitním identifikačním kódem!\r\n"
                           "V aktualizaci nelze pokračovat."),
            QStringLiteral("Upozornění"), MB_OK | MB_ICONWARNING);
        return TStep::End;
    }

    bool success = false;
    if (atTarget) {
        success = true;
    } else {
        if (!p_CheckExclusiveUse(dbQxr))
            return TStep::End;
        if (!p_RepairBeforeUpgrade(dbQxr, oldVersion)) {
            Upg.FailedDatabases[0] = dbQxr.DatabaseName;
            Upg.FailureMessages[0]
                = QStringLiteral("Chyba při přípravě aktualizace databáze %1").arg(dbQxr.DatabaseName);
            fvHost.reportFailures();
            return TStep::End;
        }
        std::int16_t backup = -1;
        {
            TWaitCloser waitCloser;
            p_ShowWait(QStringLiteral("Probíhá záloha databáze ..."), QString(), 0);
            QString made;
            backup = p_DbBackup(&dbQxr, QString(), smSilent, qd::fb::BackupOptions {}, kGds32, false, &made);
            if (backup == 1)
                Upg.BackupFiles.insert(dbQxr.DatabaseName, made);
        }
        // Upgrading without a backup is the user's decision, not a silent one.
        if (backup != 1) {
            const int answer
                = p_QuestionBox(QStringLiteral("Zálohu databáze %1 se nepodařilo vytvořit!\r\n\r\n"
                                               "Přejete si pokračovat v aktualizaci bez zálohy?")
                                    .arg(dbQxr.DatabaseName));
            if (answer != IDYES) {
                p_AddFailure(dbQxr.DatabaseName,
                    QStringLiteral("Zálohu databáze %1 se nepodařilo vytvořit, aktualizace nebyla provedena!")
                        .arg(dbQxr.DatabaseName));
                fvHost.reportFailures();
                return TStep::End;
            }
        }
        success = p_UpgradeDatabase(dbQxr, 0, fvStructureCheck);
    }

    // Reopening reads the version the chain left.
    p_CloseDbWait(dbQxr);
    dbQxr.Open();
    dbQxr.DefaultTransaction().StartIfNeeded();
    Upg.MainDbVersion = p_GetDbVersion(&dbQxr);

    if (!success) {
        if (Upg.UpgradeError)
            p_WarningBox(QStringLiteral("Během aktualizace databáze Zhevor nastala chyba!\r\n\r\n"
                                        "Aktualizaci hlavní databáze nelze dokončit."));
        p_AddFailure(
            dbQxr.DatabaseName, QStringLiteral("Chyba při aktualizaci databáze %1!").arg(dbQxr.DatabaseName));
        return TStep::Go;
    }
    // The chain went through: its post-upgrade steps are owed.
    if (Upg.MainDbVersion.endsWith(QLatin1String(kPostVersionSuffix)))
        return p_FinishMainDb(pMainFinished);
    try {
        p_VersionNumber(Upg.MainDbVersion);
    } catch (const std::exception&) {
        if (!Upg.MainDbVersion.contains(u'_'))
            p_WarningBox(QStringLiteral("Chyba při kontrole verze databáze!"));
        else
            p_WarningBox(
                QStringLiteral("Verze %1 není platná verze databáze!\r\nPravděpodobně došlo k chybě při "
                               "některé z předchozích aktualizací.\r\n\r\nDatabázi nelze aktualizovat.")
                    .arg(Upg.MainDbVersion));
        p_ClearRunStatus();
        return TStep::End;
    }
    pMainFinished = true;
    p_ClearRunStatus();
    return TStep::Go;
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

TUpgradeSequence::TStep TUpgradeSequence::p_UpgradeArchive(int pYear)
{
    // The archive's turn ends with its database closed, however it ends.
    struct TArchiveTurn {
        TUpgradeHost& host;
        qd::fb::Database& db;
        ~TArchiveTurn()
        {
            try {
                p_CloseDbWait(db);
            } catch (const std::exception& e) {
                qWarning("Archivní databázi nelze zavřít: %s", qUtf8Printable(qd::exceptionText(e)));
            }
            host.hideArchiveLabel();
        }
    } turn { fvHost, dbTmp };

    fvHost.showArchiveLabel(QStringLiteral("Aktualizace archivní databáze Zhevor %1").arg(pYear));
    fvHost.showStatus(QStringLiteral("Připravuje se aktualizace archivu za rok %1 ...").arg(pYear));
    p_Pump();

    p_CloseDbWait(dbTmp);
    QString archiveName;
    p_ArchiveDbNameOfYear(dbQxr.DatabaseName, QString::number(pYear), archiveName);
    dbTmp.DatabaseName = archiveName;
    dbTmp.DBParams = dbQxr.DBParams;
    dbTmp.LoginPrompt = dbQxr.LoginPrompt;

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

    const QString finishing = QString::fromLatin1(kUpgradeTargetVersion) + QLatin1String(kPostVersionSuffix);
    int oldVersion = 100;
    try {
        Upg.ArchiveDbVersion = p_GetDbVersion(&dbTmp);
        const QString version = Upg.ArchiveDbVersion;
        if (version == finishing) {
            if (!p_ArchiveExclusive(pYear))
                return TStep::Go;
            if (p_FinishOwed(dbTmp))
                fvHost.showStatus(
                    QStringLiteral("Aktualizace archivu za rok %1 byla úspěšně dokončena.").arg(pYear));
            return TStep::Go;
        }
        if (version.contains(u'_')) {
            p_AddFailure(dbTmp.DatabaseName,
                QStringLiteral("Archiv %1 má chybnou verzi %2!").arg(dbTmp.DatabaseName, version));
            return TStep::Go;
        }
        oldVersion = p_VersionNumber(version);
    } catch (const std::exception& e) {
        p_WarningBox(p_ErrorMessage(
            QStringLiteral(
                "Chyba při kontrole verze archivní databáze!\r\nNelze provést aktualizaci archivu za rok %1.")
                .arg(pYear),
            e));
        return TStep::End;
    }

    const bool atTarget = Upg.ArchiveDbVersion == QLatin1StringView(kUpgradeTargetVersion);
    if (!atTarget) {
        const QString refusal = p_PackageRefusal(Upg.ArchiveDbVersion);
        if (!refusal.isEmpty()) {
            p_WarningBox(refusal);
            p_AddFailure(dbTmp.DatabaseName,
                QStringLiteral("Chyba při aktualizaci archivu %1!").arg(dbTmp.DatabaseName));
            return TStep::Go;
        }
    }
    if (!p_ArchiveExclusive(pYear))
        return TStep::Go;
    if (!p_ClearDuplicateIdentCodes(dbTmp)) {
        p_MessageBoxStr(
            QStringLiteral("V archivní databázi byla nalezena zařízení s duplicitním identifikačním "
                           "kódem!\r\nV aktualizaci archivu za rok %1 nelze provést.")
                .arg(pYear),
            QStringLiteral("Upozornění"), MB_OK | MB_ICONWARNING);
        return TStep::Go;
    }

    bool success = false;
    if (atTarget) {
        success = true;
    } else {
        p_RepairBeforeUpgrade(dbTmp, oldVersion);
        success = p_UpgradeDatabase(dbTmp, static_cast<std::uint16_t>(pYear), fvStructureCheck);
    }

    if (!success) {
        p_AddFailure(
            dbTmp.DatabaseName, QStringLiteral("Chyba při aktualizaci archivu %1!").arg(dbTmp.DatabaseName));
        return TStep::Go;
    }
    // An archive already at the target owes nothing; one the chain went
    // through owes its post-upgrade steps.
    Upg.ArchiveDbVersion = p_GetDbVersion(&dbTmp);
    if (Upg.ArchiveDbVersion.endsWith(QLatin1String(kPostVersionSuffix)) && p_FinishOwed(dbTmp))
        fvHost.showStatus(QStringLiteral("Aktualizace archivu za rok %1 byla úspěšně dokončena.").arg(pYear));
    return TStep::Go;
}
