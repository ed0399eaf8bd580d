// TfrmMain's database decisions: the stored connection, the server and
// minimum version gates, the database row and its yearly archives.
#include "launcher/fMain.h"

#include "all/QDfunc/QDfunc.h"
#include "all/qderror/qderror.h"
#include "database/QDConnect.h"
#include "database/QDParams.h"
#include "database/QDRunLock.h"
#include "database/QDUpgradeState.h"
#include "database/fIBServer.h"
#include "launcher/launcherdb.h"
#include "platform/files/appsettings.h"

#include <algorithm>
#include <vector>

namespace {

const char* const kDbUnavailable = "databáze je nedostupná";
const char* const kServerDialogTitle = "FIREBIRD Server nastavení";
const QString kSettingsKey = QStringLiteral("Zhevor");

// The upgrade state of the database pDb names. One that cannot be read
// keeps the reason; its version is then read alone for the row.
TDbHeld readHeld(qd::fb::Database& pDb)
{
    try {
        TDbHeld held;
        held.state = p_ReadUpgradeState(&pDb);
        return held;
    } catch (const std::exception& e) {
        return p_DbHeldUnreadable(p_GetDbVersion(&pDb), qd::exceptionText(e));
    }
}

} // namespace

int TfrmMain::p_CompareVersions(const QString& ppOldVer, const QString& ppNewVer)
{
    return ::p_CompareVersions(ppOldVer, ppNewVer);
}

bool TfrmMain::p_ServerVersionGate()
{
    const QString phone = qd::platform::settings::makerPhone();
    QString version;
    try {
        version = p_GetServerVersion(&dbQXR);
    } catch (const qd::fb::FbError&) {
        if (!p_DbConnectDialog(&dbQXR, true, u8(kServerDialogTitle))) {
            p_MessageBoxStr(
                p_ServerUnknownMessage(phone), u8("Nevhodná verze databáze"), MB_OK | MB_ICONWARNING);
            p_Terminate();
            return false;
        }
        version = p_GetServerVersion(&dbQXR);
    }
    if (p_ServerVersionSupported(version))
        return true;
    QString server;
    QString folder;
    QString file;
    QString extension;
    p_SplitDbConnection(dbQXR.DatabaseName, server, folder, file, extension);
    p_MessageBoxStr(p_ServerGateMessage(server, phone), u8("Nevhodná verze databázového serveru"),
        MB_OK | MB_ICONWARNING);
    p_Terminate();
    return false;
}

bool TfrmMain::p_DbMinGate()
{
    const QString dbMin = p_IniString(QStringLiteral("ZHEVOR"), QStringLiteral("DbMin"));
    if (!p_DbMinGateFails(fvDb.state, dbMin))
        return true;
    p_WarningBox(p_DbMinGateMessage(p_HeldVersionText(fvDb), dbMin, qd::platform::settings::makerPhone()));
    p_Terminate();
    return false;
}

bool TfrmMain::p_DbConnect()
{
    TProductRow& row = p_Row(TRowId::rDb);
    if (dbQXR.DatabaseName.isEmpty()) {
        p_WarningBox(p_NoConnectionMessage());
        if (!p_DbConnectDialog(&dbQXR, true, u8(kServerDialogTitle))) {
            p_Terminate();
            return false;
        }
    }
    // Attached for the decision only: the window keeps no attachment (one
    // would keep Ravnel from attaching the database again in its run).
    auto connectAndDecide = [this] {
        dbQXR.Open();
        p_DbCheckVersion();
        p_SaveDbSettings(&dbQXR, kSettingsKey);
        if (dbQXR.Connected())
            dbQXR.Close();
    };
    try {
        connectAndDecide();
        return true;
    } catch (const qd::fb::FbError&) {
        // The dialog below tells the user why the connection failed.
    }
    if (!p_DbConnectDialog(&dbQXR, true, u8(kServerDialogTitle))) {
        p_Terminate();
        row.l2->setText(u8(kDbUnavailable));
        row.l3->clear();
        return false;
    }
    try {
        connectAndDecide();
        return true;
    } catch (const qd::fb::FbError&) {
        row.l2->setText(u8(kDbUnavailable));
        row.l3->clear();
        return false;
    }
}

void TfrmMain::p_DbCheckVersion() { p_DecideDbRow(false); }

void TfrmMain::p_DecideDbRow(bool pArchive)
{
    TProductRow& row = p_Row(TRowId::rDb);
    if (!pArchive && !fvArchivesUnopened.empty()) {
        // The status line told why the last decision offered the update.
        fvArchivesUnopened.clear();
        labStav->clear();
    }
    fvDb = readHeld(dbQXR);
    row.offered = false;
    p_SetFontColor(row.link, TFontColor::clWindowText);
    row.l2->setText(u8("stará verze: %1").arg(p_HeldVersionText(fvDb)));
    row.l2->setToolTip(fvDb.unreadable
            ? u8("Nelze zjistit, zda je aktualizace databáze dokončena: %1").arg(fvDb.error)
            : QString());
    row.offered = p_DbUpgradeOffered(fvDb, fvDbRequired);
    if (!pArchive)
        fvDbOfferedByArchive = false;
    std::uint16_t year = 0;
    if (!row.offered && !pArchive && !p_ArchiveYearOf(dbQXR.DatabaseName, year)) {
        row.offered = p_DbArchiveNeedUpg();
        // The held version is the archive's, unless an archive could not be
        // opened at all.
        fvDbOfferedByArchive = row.offered && fvArchivesUnopened.empty();
    }
    p_EnableLabels(row, row.offered);
}

bool TfrmMain::p_DbArchiveNeedUpg()
{
    if (!dbQXR.Connected())
        dbQXR.Open();
    trQXR.StartIfNeeded();
    std::vector<int> years(static_cast<std::size_t>(std::max(0, qd::currentYear() - 2000)), 0);
    // The archive list is only read: a row goes only in the Ravnel run that
    // reports its archive as a failure.
    std::vector<TArchiveScanFailure> unopened;
    p_CheckArchives(&dbQXR, QString(), QString(), years, &unopened, TArchiveScan::asReadOnly);
    // The scan's reads end before the connection is closed below for every
    // archive probed.
    if (trQXR.Active())
        trQXR.Commit();

    // An archive that cannot be opened may owe work: the update is offered
    // for it, and the row and the status line say why.
    const TDbHeld mainHeld = fvDb;
    const auto offerUnopened = [this, &mainHeld](std::vector<TArchiveScanFailure> pArchives) {
        fvDb = mainHeld;
        fvArchivesUnopened = std::move(pArchives);
        TProductRow& row = p_Row(TRowId::rDb);
        row.l2->setText(p_ArchivesUnopenedRowText(p_HeldVersionText(fvDb), fvArchivesUnopened));
        row.l2->setToolTip(p_ArchivesUnopenedMessage(fvArchivesUnopened, true));
        p_SetStatus(p_ArchivesUnopenedMessage(fvArchivesUnopened, false));
        return true;
    };
    if (!unopened.empty())
        return offerUnopened(std::move(unopened));

    const QString mainName = dbQXR.DatabaseName;
    struct RestoreName {
        qd::fb::Database& db;
        const QString& name;
        ~RestoreName() { db.DatabaseName = name; }
    } restore { dbQXR, mainName };

    for (int year : years) {
        if (year <= 0)
            continue;
        // The file the scan opened, whatever the main database is called;
        // "kopie.fdb" beside zhevor2012.fdb used to be reopened as its own
        // archive without end.
        const QString name = p_ArchiveScanName(mainName, year);
        if (p_SameDatabaseName(name, mainName))
            continue;
        dbQXR.Close();
        dbQXR.DatabaseName = name;
        try {
            dbQXR.Open();
        } catch (const qd::fb::FbError& e) {
            // The scan opened it a moment ago; one that is gone now may
            // still owe work all the same.
            return offerUnopened({ { year, name, qd::exceptionText(e) } });
        }
        if (dbQXR.Connected())
            p_DecideDbRow(true);
        if (p_DbUpgradeOffered(fvDb, fvDbRequired)) {
            const QString shown = p_HeldVersionText(fvDb);
            p_Row(TRowId::rDb).l2->setText(u8("stará verze: %1 (archivní databáze)").arg(shown));
            dbQXR.Close();
            return true;
        }
        dbQXR.Close();
    }
    return false;
}

void TfrmMain::labSetDbClick()
{
    try {
        if (p_DbConnectDialog(&dbQXR, true, u8(kServerDialogTitle))) {
            // The database chosen may be one a run is upgrading.
            QString reason;
            QString holder;
            if (p_TestRunLock(dbQXR.DatabaseName, dbQXR.DBParams, reason, &holder) == TRunLockResult::Busy) {
                if (dbQXR.Connected())
                    dbQXR.Close();
                p_ShowDbUpgrading(holder);
                return;
            }
            p_DbConnect();
            p_SaveDbSettings(&dbQXR, kSettingsKey);
        }
    } catch (const std::exception& e) {
        p_ReportError(e);
    }
}
