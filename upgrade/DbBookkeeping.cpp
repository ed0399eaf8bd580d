/*
 * Opens, closes and versions the upgrade's databases, and builds archive names. Closing commits
 * the default transaction (rolling back when the commit throws), closes, and then polls through
 * p_WaitDisconnected, pumping the host's events between checks. Archive names go through
 * p_ResolveDbName, so a local file that differs only in case is still found.
 */
#include "upgrade/DbBookkeeping.h"

#include "upgrade/UpgradeRun.h"

#include "UpgradeShared/uSharedUpdData.h"

#include "all/QDfunc/QDfunc.h"
#include "all/qderror/qderror.h"
#include "database/QDParams.h"
#include "platform/files/files.h"
#include "platform/firebird/fbdb.h"

#include <QThread>

bool p_OpenDbChecked(qd::fb::Database& pDb)
{
    return qd::upgdata::openWithWarning(
        pDb, QStringLiteral("Chyba připojení k databázi!\r\n\r\nDatabáze: ") + pDb.DatabaseName);
}

bool p_CloseDbWait(qd::fb::Database& pDb)
{
    if (!pDb.Connected())
        return true;
    TUpgradeHost& host = Upg.host();
    host.processEvents();
    qd::fb::Transaction& tr = pDb.DefaultTransaction();
    // A commit that throws is logged and, while the transaction is still active, rolled back, so
    // the close below runs either way.
    if (tr.Active()) {
        try {
            tr.Commit();
        } catch (const std::exception& e) {
            qWarning("Transakci nelze potvrdit, vrací se: %s", e.what());
            if (tr.Active())
                tr.Rollback();
        }
    }
    host.processEvents();
    pDb.Close();
    return p_WaitDisconnected(pDb);
}

bool p_WaitDisconnected(qd::fb::Database& pDb)
{
    // The data-access layer lets go at once; the checks only wait while the
    // connection still reports itself open.
    TUpgradeHost& host = Upg.host();
    // 101 checks 500 ms apart bound the wait at about 50 seconds. The check after the loop catches
    // a disconnect that came during the last sleep.
    for (int check = 0; check < 101; ++check) {
        if (!pDb.Connected())
            return true;
        host.processEvents();
        QThread::msleep(500);
    }
    return !pDb.Connected();
}

bool p_SetDbVersion(qd::fb::Database& pDb, const QString& pVersion)
{
    try {
        if (!pDb.Connected())
            pDb.Open();
        qd::fb::Transaction& tr = pDb.DefaultTransaction();
        // The version row is written and committed retaining, which leaves the default transaction
        // open.
        tr.StartIfNeeded();
        p_WriteParamS(&pDb, QStringLiteral("QXR$PARAMS"), QStringLiteral("QXR"), QStringLiteral("DATABASE"),
            QStringLiteral("VERSION"), pVersion);
        if (tr.Active())
            tr.CommitRetaining();
        return true;
    } catch (const std::exception& e) {
        p_WarningBox(
            p_ErrorMessage(QStringLiteral("Chyba při nastavení databáze na verzi %1!").arg(pVersion), e));
        return false;
    }
}

void p_ArchiveDbNameOfYear(const QString& pDbName, const QString& pYear, QString& pName)
{
    pName.clear();
    if (pDbName.isEmpty() || pYear.isEmpty())
        return;
    bool ok = false;
    const int year = pYear.trimmed().toInt(&ok);
    // A year that is no number names no archive; the main name must never
    // come back in its place.
    if (!ok || year <= 0 || year > 65535)
        return;
    // The range check lets the year fit the 16-bit parameter: "2023" gives its archive name, while
    // "70000" or "abc" leave pName empty.
    p_ArchiveDbName(pDbName, static_cast<std::uint16_t>(year), pName);
    pName = p_ResolveDbName(pName);
}

QString p_ResolveDbName(const QString& pDbName)
{
    QString server, port, path;
    // Names that cannot be split, or that have a server part, come back as given; only local names
    // are looked up ignoring case.
    if (pDbName.isEmpty() || !p_SplitServerPath(pDbName, server, port, path) || !server.isEmpty())
        return pDbName;
    return qd::platform::resolveFileIgnoringCase(pDbName);
}
