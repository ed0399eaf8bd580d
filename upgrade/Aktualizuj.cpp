// The upgrade run of the main window: checks, backup and version chain of the
// main database, then every yearly archive database, the import-database
// rebuild, the support databases and the failure report.

#include "upgrade/fMain.h"

#include "upgrade/DbBookkeeping.h"
#include "upgrade/PreChecks.h"
#include "upgrade/Stubs.h"
#include "upgrade/fErr.h"
#include "upgrade/SupportDb.h"
#include "upgrade/UpgradeState.h"
#include "upgrade/VersionChain.h"

#include "all/QDfunc/QDfunc.h"
#include "all/qderror/qderror.h"
#include "database/QDMaint.h"
#include "database/fIBServer.h"
#include "database/QDParams.h"
#include "platform/files/appsettings.h"
#include "platform/msgbox/msgbox.h"
#include "support/QDWait.h"


#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

const QString kGds32 = QStringLiteral("gds32.dll");

// Failure entries of one run: the index starts at -1, each failure moves it
// on and fills both lists there.
class TFailures {
public:
    TFailures()
    {
        const int size = qMax(1, qd::currentYear() - 1999);
        Upg.FailedDatabases = QStringList(size, QString());
        Upg.FailureMessages = QStringList(size, QString());
    }
    void add(const QString& pDbName, const QString& pMessage)
    {
        ++fvIndex;
        // One entry per database: the main database and the archives from
        // 2000 on always fit; grow rather than lose one all the same.
        while (Upg.FailedDatabases.size() <= fvIndex) {
            Upg.FailedDatabases.append(QString());
            Upg.FailureMessages.append(QString());
        }
        Upg.FailedDatabases[fvIndex] = pDbName;
        Upg.FailureMessages[fvIndex] = pMessage;
    }
    bool any() const { return fvIndex >= 0; }

private:
    int fvIndex = -1;
};

// The wait window closes however the backup ends.
struct TWaitCloser {
    ~TWaitCloser() { p_HideWait(false); }
};

} // namespace

void TfrmMain::p_Aktualizuj()
{
    TFailures failures;
    // A failed earlier run must not keep this one from starting its chain.
    Upg.UpgradeError = false;
    Upg.ScriptStopped = false;
    ArchiveYears.clear();
    int OldVersion = 100;
    int NewVersion = 100;
    bool MainUpgraded = false;
    bool Interrupted = false;
    bool success = false;
    bool mainBroken = false;

    if (!dbQxr.Connected()) {
        p_WarningBox(QStringLiteral("Chyba připojení k databázi!"));
        return;
    }

    const auto loginUpper = [this] { return dbQxr.ParamValue(QStringLiteral("user_name")).toUpper(); };
    if (loginUpper() != QLatin1StringView("SYSDBA")) {
        p_WarningBox(QStringLiteral("Aktualizace databáze je možná pouze s přihlašovacím jménem SYSDBA!\r\n"
                                    "Vaš přihlašovací jméno je %1.")
                         .arg(loginUpper()));
        p_DbSettings();
        if (loginUpper() != QLatin1StringView("SYSDBA"))
            return;
    }

    try {
        const QString version = Upg.MainDbVersion;
        if (version.isEmpty()) {
            p_WarningBox(QStringLiteral("Chyba při zjišťování verze databáze!\r\nPravděpodobně není správně nastavena "
                                        "databáze.\r\n\r\nNelze provést aktualizaci."));
            return;
        }
        if (version.contains(u'_')) {
            failures.add(dbQxr.DatabaseName,
                         QStringLiteral("Databáze %1 má chybnou verzi %2!").arg(dbQxr.DatabaseName, version));
            mainBroken = true;
        } else {
            OldVersion = p_VersionNumber(version);
        }
    } catch (const std::exception& e) {
        p_WarningBox(p_ErrorMessage(QStringLiteral("Chyba při kontrole verze databáze!\r\nNelze provést aktualizaci."), e));
        return;
    }

    if (!mainBroken) {
        if (OldVersion < p_VersionNumber(QString::fromLatin1(kUpgradeMinimumVersion))) {
            const QString target = QString::fromLatin1(kUpgradeTargetVersion);
            const QString minimum = QString::fromLatin1(kUpgradeMinimumVersion);
            p_WarningBox(QStringLiteral("Minimální verze databáze Zhevor pro aktualizaci na verzi %1 je verze %2! "
                                        "Verze Vaší databáze je %3.\r\n\r\nPro aktualizaci databáze na verzi %4 můžete "
                                        "použít nástroj, který lze stáhnout z internetových stránek ")
                             .arg(target, minimum, Upg.MainDbVersion, minimum)
                         + qd::platform::settings::makerWeb()
                         + QStringLiteral(" (sekce Podpora a download).\r\n\r\nNelze provést aktualizaci."));
            return;
        }
        if (!p_CheckFbVersion(dbQxr))
            return;
        if (!p_CheckArchiveRecords())
            return;
        if (!p_ClearDuplicateIdentCodes(dbQxr)) {
            p_MessageBoxStr(QStringLiteral("V databázi byla nalezena zařízení s duplicitním identifikačním kódem!\r\n"
                                           "V aktualizaci nelze pokračovat."),
                            QStringLiteral("Upozornění"), MB_OK | MB_ICONWARNING);
            return;
        }

        if (Upg.MainDbVersion == QLatin1StringView(kUpgradeTargetVersion)) {
            success = true;
        } else {
            if (!p_CheckExclusiveUse(dbQxr))
                return;
            if (!p_RepairBeforeUpgrade(dbQxr, OldVersion)) {
                Upg.FailedDatabases[0] = dbQxr.DatabaseName;
                Upg.FailureMessages[0]
                    = QStringLiteral("Chyba při přípravě aktualizace databáze %1").arg(dbQxr.DatabaseName);
                p_ErrorReport();
                return;
            }
            std::int16_t backup = -1;
            {
                TWaitCloser waitCloser;
                p_ShowWait(QStringLiteral("Probíhá záloha databáze ..."), QString(), 0);
                backup = p_DbBackup(&dbQxr, QString(), smSilent, qd::fb::BackupOptions{}, kGds32, false);
            }
            // Upgrading without a backup is the user's decision, not a
            // silent one.
            if (backup != 1) {
                const int answer
                    = p_QuestionBox(QStringLiteral("Zálohu databáze %1 se nepodařilo vytvořit!\r\n\r\n"
                                                   "Přejete si pokračovat v aktualizaci bez zálohy?")
                                        .arg(dbQxr.DatabaseName));
                if (answer != IDYES) {
                    failures.add(dbQxr.DatabaseName,
                                 QStringLiteral("Zálohu databáze %1 se nepodařilo vytvořit, aktualizace nebyla "
                                                "provedena!")
                                     .arg(dbQxr.DatabaseName));
                    p_ErrorReport();
                    return;
                }
            }
            success = p_UpgradeDatabase(dbQxr, 0);
        }

        // Reopening reads the version the chain left.
        p_CloseDbWait(dbQxr);
        dbQxr.Open();

        if (success) {
            try {
                NewVersion = p_VersionNumber(Upg.MainDbVersion);
            } catch (const std::exception&) {
                if (!Upg.MainDbVersion.contains(u'_'))
                    p_WarningBox(QStringLiteral("Chyba při kontrole verze databáze!"));
                else
                    p_WarningBox(QStringLiteral("Verze %1 není platná verze databáze!\r\nPravděpodobně došlo k chybě "
                                                "při některé z předchozích aktualizací.\r\n\r\nDatabázi nelze "
                                                "aktualizovat.")
                                     .arg(Upg.MainDbVersion));
                p_ClearRunStatus();
                return;
            }
            if (NewVersion != OldVersion) {
                p_ShowArchLabel(QStringLiteral("Probíhá aktualizace databáze ..."));
                labStav->setText(QStringLiteral("Probíhá aktualizace číselníků ..."));
                p_Pump();
                p_UpdateAfterUpgrade(dbQxr, OldVersion);
                p_ClearRunStatus();
                p_CloseDbWait(dbQxr);
                if (OldVersion < 140)
                    p_Reindex(&dbQxr, true, 8192, kGds32);
                else
                    p_CheckServerVersion(&dbQxr, true);
                p_OpenDbChecked(dbQxr);
                MainUpgraded = true;
            }
            p_ClearRunStatus();
        } else {
            if (Upg.UpgradeError)
                p_WarningBox(QStringLiteral("Během aktualizace databáze Zhevor nastala chyba!\r\n\r\n"
                                            "Aktualizaci hlavní databáze nelze dokončit."));
            failures.add(dbQxr.DatabaseName,
                         QStringLiteral("Chyba při aktualizaci databáze %1!").arg(dbQxr.DatabaseName));
        }
    }

    // The archives.
    p_CheckArchives(&dbQxr, QStringLiteral("QXR"), DbPassword, ArchiveYears);
    for (const int year : ArchiveYears) {
        if (year <= 0)
            continue;
        // The archive's turn ends with its database closed, however it ends.
        struct TArchiveTurn {
            TfrmMain* form;
            ~TArchiveTurn()
            {
                try {
                    p_CloseDbWait(form->dbTmp);
                } catch (const std::exception& e) {
                    qWarning("Archivní databázi nelze zavřít: %s", e.what());
                }
                form->labArch->hide();
            }
        } turn{this};

        if (Upg.UpgradeError) {
            Interrupted = true;
            Upg.UpgradeError = false;
            Upg.ScriptStopped = false;
        }
        p_ShowArchLabel(QStringLiteral("Aktualizace archivní databáze Zhevor %1").arg(year));
        labStav->setText(QStringLiteral("Připravuje se aktualizace archivu za rok %1 ...").arg(year));
        p_Pump();

        p_CloseDbWait(dbTmp);
        QString archiveName;
        p_ArchiveDbNameOfYear(dbQxr.DatabaseName, QString::number(year), archiveName);
        dbTmp.DatabaseName = archiveName;
        dbTmp.DBParams = dbQxr.DBParams;
        dbTmp.LoginPrompt = dbQxr.LoginPrompt;

        if (!p_OpenDbChecked(dbTmp)
            && !p_DbConnectDialog(&dbTmp, true, QStringLiteral("Nastavení archivu %1").arg(year))) {
            p_WarningBox(
                QStringLiteral("Chyba nastavení archivu %1!\r\n\r\nAktualizaci archivu nelze provést.").arg(year));
            return;
        }

        try {
            const QString version = Upg.ArchiveDbVersion;
            if (version.contains(u'_')) {
                failures.add(dbTmp.DatabaseName,
                             QStringLiteral("Archiv %1 má chybnou verzi %2!").arg(dbTmp.DatabaseName, version));
                continue;
            }
            OldVersion = p_VersionNumber(version);
        } catch (const std::exception& e) {
            p_WarningBox(p_ErrorMessage(QStringLiteral("Chyba při kontrole verze archivní databáze!\r\nNelze provést "
                                                       "aktualizaci archivu za rok %1.")
                                            .arg(year),
                                        e));
            return;
        }

        if (!p_CheckExclusiveUse(dbTmp))
            continue;
        if (!p_ClearDuplicateIdentCodes(dbTmp)) {
            p_MessageBoxStr(QStringLiteral("V archivní databázi byla nalezena zařízení s duplicitním identifikačním "
                                           "kódem!\r\nV aktualizaci archivu za rok %1 nelze provést.")
                                .arg(year),
                            QStringLiteral("Upozornění"), MB_OK | MB_ICONWARNING);
            continue;
        }

        bool archiveSuccess = false;
        if (Upg.ArchiveDbVersion == QLatin1StringView(kUpgradeTargetVersion)) {
            archiveSuccess = true;
        } else {
            p_RepairBeforeUpgrade(dbTmp, OldVersion);
            archiveSuccess = p_UpgradeDatabase(dbTmp, static_cast<std::uint16_t>(year));
        }

        if (archiveSuccess) {
            if (OldVersion != NewVersion) {
                p_UpdateAfterUpgrade(dbTmp, OldVersion);
                p_CloseDbWait(dbTmp);
                if (OldVersion < 140)
                    p_Reindex(&dbTmp, true, 8192, kGds32);
                else
                    p_CheckServerVersion(&dbTmp, true);
                labStav->setText(QStringLiteral("Aktualizace archivu za rok %1 byla úspěšně dokončena.").arg(year));
            }
        } else {
            failures.add(dbTmp.DatabaseName,
                         QStringLiteral("Chyba při aktualizaci archivu %1!").arg(dbTmp.DatabaseName));
        }
    }

    if (MainUpgraded) {
        struct TArchLabelClear {
            QLabel* label;
            ~TArchLabelClear()
            {
                label->clear();
                label->hide();
            }
        } clearLabel{labArch};
        p_ShowArchLabel(QStringLiteral("Aktualizace pracovní databáze DBimex ..."));
        p_RebuildImportDb();
    }

    {
        TZhevorSupportDb supportDb(&dbQxr);
        supportDb.CheckConsistency();
    }

    if (Upg.UpgradeError)
        Interrupted = true;
    // A chain stopped without a statement error, or an archive that failed,
    // is no success either.
    if (failures.any())
        Interrupted = true;
    labStav->setText(Interrupted ? QStringLiteral("Aktualizace databáze Zhevor byla přerušena chybou!")
                                 : QStringLiteral("Aktualizace databáze Zhevor byla úspěšně dokončena."));
    fvRunSucceeded = !Interrupted;

    if (!Upg.FailedDatabases.isEmpty() && !Upg.FailedDatabases.at(0).isEmpty())
        p_WarningBox(QStringLiteral("Aktualizace neproběhla nebo pouze částečně!\r\nKontaktujte technickou podporu "
                                    "firmy %1")
                         .arg(qd::platform::settings::makerName()));
    p_ErrorReport();
}

void TfrmMain::p_ErrorReport()
{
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
