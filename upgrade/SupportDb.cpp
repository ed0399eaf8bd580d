/*
 * Checks the support databases that sit beside the main database once an upgrade run is over. For
 * each fixed file name, p_SupportDbName builds the full name from the main database's server and
 * folder, and p_PrepareSupportDb fills a fresh connection with the main connection's user_name and
 * password. CheckConsistency opens that connection, runs the injected structure check and closes
 * it. A database that cannot be named or opened is only traced at info level. A check that returns
 * false or throws becomes a TSupportDbFailure carrying a Czech message.
 */
#include "upgrade/SupportDb.h"

#include "upgrade/UpgradeRun.h"

#include "upgrade/DbBookkeeping.h"

#include "all/QDfunc/QDfunc.h"
#include "all/qderror/qderror.h"
#include "platform/firebird/fbdb.h"

#include <QLoggingCategory>

namespace {

// A fresh installation has none of the support databases: passing them over
// is normal and stays out of standard error unless asked for
// (QT_LOGGING_RULES="qd.upgrade.supportdb.info=true").
Q_LOGGING_CATEGORY(lcSupportDb, "qd.upgrade.supportdb", QtWarningMsg)

} // namespace

TZhevorSupportDb::TZhevorSupportDb(qd::fb::Database* pMainDb, TStructureCheck pStructureCheck)
    : fvDatabase(pMainDb)
    , fvStructureCheck(std::move(pStructureCheck))
{
}

const QStringList& TZhevorSupportDb::supportFileNames()
{
    // Built once on first call; CheckConsistency visits the names in this order.
    static const QStringList names { QStringLiteral("DbLogImEx.gdb"), QStringLiteral("dblogqxr.idb"),
        QStringLiteral("dbfile.idb") };
    return names;
}

void TZhevorSupportDb::p_SupportDbName(
    const qd::fb::Database* pMainDb, const QString& pFileName, QString& pFullName)
{
    pFullName.clear();
    // A null main database, or a blank name, leaves pFullName empty, and CheckConsistency skips
    // that file.
    if (!pMainDb || pMainDb->DatabaseName.trimmed().isEmpty())
        return;
    QString server, folder, file, ext;
    if (!p_SplitDbConnection(pMainDb->DatabaseName, server, folder, file, ext))
        return;
    pFullName = folder + pFileName;
    // A remote main database keeps the "server:path" form; for example, server srv gives
    // srv:<folder>dbfile.idb. A local path is passed through p_ResolveDbName instead.
    if (!server.isEmpty())
        pFullName = QStringLiteral("%1:%2").arg(server, pFullName);
    else
        pFullName = p_ResolveDbName(pFullName);
}

void TZhevorSupportDb::p_PrepareSupportDb(
    qd::fb::Database& pDb, const QString& pFullName, const QString& pUser, const QString& pPassword)
{
    pDb.DatabaseName = pFullName;
    pDb.DBParams = QStringList { QStringLiteral("user_name=%1").arg(pUser),
        QStringLiteral("password=%1").arg(pPassword) };
    pDb.SQLDialect = 3;
}

std::vector<TSupportDbFailure> TZhevorSupportDb::CheckConsistency()
{
    std::vector<TSupportDbFailure> failures;
    for (const QString& fileName : supportFileNames()) {
        QString fullName;
        p_SupportDbName(fvDatabase, fileName, fullName);
        if (fullName.isEmpty())
            continue;
        qd::fb::Database db;
        try {
            // Both login values are read from the main connection's parameters each time, so a
            // change of login there carries over.
            p_PrepareSupportDb(db, fullName, fvDatabase->ParamValue(QStringLiteral("user_name")),
                fvDatabase->ParamValue(QStringLiteral("password")));
            db.Open();
        } catch (const std::exception& e) {
            // A support database that is missing or cannot be opened is
            // passed over without a message; only the trace keeps it.
            qCInfo(lcSupportDb, "Pomocná databáze %s nebyla zkontrolována: %s", qUtf8Printable(fullName),
                qUtf8Printable(qd::exceptionText(e)));
            continue;
        }
        // One that opens and then fails its check is a failure of the run.
        QString error;
        // checked stays false when the check throws, so an exception counts as a failure. An empty
        // fvStructureCheck throws std::bad_function_call, which is caught here too.
        bool checked = false;
        try {
            checked = fvStructureCheck(db, true);
        } catch (const std::exception& e) {
            error = qd::exceptionText(e);
        }
        // The connection is closed before the result is recorded; a close that fails is only
        // traced and does not change the outcome.
        try {
            if (db.Connected())
                db.Close();
        } catch (const std::exception& e) {
            qCInfo(lcSupportDb, "Pomocnou databázi %s nelze zavřít: %s", qUtf8Printable(fullName),
                qUtf8Printable(qd::exceptionText(e)));
        }
        if (!checked) {
            QString text = QStringLiteral("Kontrolu struktury pomocné databáze %1 se nepodařilo provést.")
                               .arg(fullName);
            // The exception text follows after a blank line only when there was one.
            if (!error.isEmpty())
                text += QStringLiteral("\r\n\r\n") + error;
            failures.push_back({ fullName, text });
        }
    }
    return failures;
}
