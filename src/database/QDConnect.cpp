/*
 * Connects the caller's Firebird database component. Connection parameters come from the registry
 * or INI files, the local Firebird service is started when the connection names this computer as
 * its server, and the database is opened with the settings' row-lock wait. p_ConnectWithFallback
 * tries the first source, then the other source, then JOQ8.ini; on final failure it reloads the
 * INI parameters before returning false. Helpers in the anonymous namespace decide whether a
 * machine is this computer and split a connection string into server and port. Failures come back
 * as text, go to the diagnostic output or are shown in a message box, depending on the routine.
 */
#include "database/QDConnect.h"

#include "all/QDfunc/QDfunc.h"
#include "all/qderror/qderror.h"
#include "database/QDRegistry.h"
#include "platform/files/appsettings.h"
#include "platform/files/files.h"
#include "platform/firebird/fbdb.h"
#include "platform/firebird/fbquery.h"
#include "platform/registry/inifile.h"
#include "platform/service/service.h"

#include <QDebug>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// The whole service start, both services together, waits at most this long.
constexpr int kServiceStartBudgetMs = 60000;

// Case is ignored, so either Firebird service name matches however it is written.
bool isFirebirdService(const QString& name)
{
    return name.compare(QLatin1String(kFirebirdGuardianService), Qt::CaseInsensitive) == 0
           || name.compare(QLatin1String(kFirebirdServerService), Qt::CaseInsensitive) == 0;
}

bool isThisComputer(const QString& machine)
{
    const QString m = machine.trimmed();
    return m.isEmpty() || m.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
           || m == QLatin1String("127.0.0.1") || m.compare(qd::platform::computerName(), Qt::CaseInsensitive) == 0;
}

bool startService(const QString& machine, const QString& serviceName, int maxWaitMs,
    int port = qd::platform::kFirebirdPort)
{
    // Both Windows services of a Firebird installation stand for the one
    // local server here; a service of another computer cannot be reached.
    if (!isThisComputer(machine) || !isFirebirdService(serviceName))
        return false;
    // Which of the two names was given does not change the call: both start the one local server
    // on port, waiting at most maxWaitMs.
    return qd::platform::startFirebirdService(maxWaitMs, port);
}

// The server part of a connection string ("srv", "srv/3051" -> "srv"); empty
// for a plain path, which the embedded engine opens without any server. The
// port (3051 of "srv/3051") goes to pPort, the default one when none is given.
QString serverOf(const QString& databaseName, int* pPort = nullptr)
{
    // The port is set to the default first, so the caller gets it even for a plain path or an
    // unreadable port.
    if (pPort)
        *pPort = qd::platform::kFirebirdPort;
    const QString name = databaseName.trimmed();
    const qsizetype colon = name.indexOf(QLatin1Char(':'));
    // No colon, or a colon in first place, means a plain path: x.gdb gives no server.
    if (colon <= 0)
        return {};
    // "C:\data\x.gdb": a drive letter, no server.
    if (colon == 1 && name.size() > 2 && (name[2] == QLatin1Char('\\') || name[2] == QLatin1Char('/')))
        return {};
    QString server = name.left(colon);
    const qsizetype slash = server.indexOf(QLatin1Char('/'));
    if (slash >= 0) {
        bool ok = false;
        // srv/3051 gives 3051. For srv/abc, or a number outside 1..65535, the default port stays.
        const int port = server.mid(slash + 1).trimmed().toInt(&ok);
        if (pPort && ok && port > 0 && port < 65536)
            *pPort = port;
        server = server.left(slash);
    }
    return server.trimmed();
}

// Connections made here serve the windows: their transactions wait for
// another user's row lock only as long as the settings say.
void limitLockWait(qd::fb::Database* db)
{
    // The value is read from the settings on every open attempt, so a changed setting applies to
    // the next connection.
    db->DefaultTransaction().LockTimeout = qd::platform::settings::lockTimeoutSeconds();
}

bool tryOpen(qd::fb::Database* db, QString& error)
{
    // An already connected database counts as success without its lock wait being set again.
    if (db->Connected())
        return true;
    try {
        limitLockWait(db);
        db->Open();
        // The result is the connected state, not true, so an Open that raises nothing yet leaves
        // the database closed still counts as a failure.
        return db->Connected();
    } catch (const std::exception& e) {
        error = qd::exceptionText(e);
        return false;
    }
}

} // namespace

bool p_GetProgramDirs(const QString& pProgram, QString& pRootDir, QString& pDatabaseDir, QString& pVersion)
{
    const QString key = QStringLiteral("\\Software\\QUELTAR\\") + pProgram + QLatin1Char('\\');
    TQDRegistry::p_Read(key, QStringLiteral("RootDirectory"), pRootDir, HKEY_CURRENT_USER, 0, false);
    TQDRegistry::p_Read(key, QStringLiteral("DatabaseDirectory"), pDatabaseDir, HKEY_CURRENT_USER, 0, false);
    TQDRegistry::p_Read(key, QStringLiteral("Version"), pVersion, HKEY_CURRENT_USER, 0, false);
    // Success depends only on the root folder; the database folder and version are handed back as
    // read.
    return p_DirExists(pRootDir);
}

bool p_StartService(const QString& pMachine, const QString& pServiceName)
{
    return startService(pMachine, pServiceName, kServiceStartBudgetMs);
}

bool p_StartFirebirdAndConnect(qd::fb::Database* pDb)
{
    if (!pDb)
        return false;
    int port = 0;
    const QString server = serverOf(pDb->DatabaseName, &port);
    // A remote server, or a plain path opened by the embedded engine, skips the service start.
    if (!server.isEmpty() && isThisComputer(server)) {
        // Both starts share one deadline: if the guardian fails after 45 s, the server start gets
        // the remaining 15 s; after the full 60 s it gets 0.
        const auto deadline = Clock::now() + std::chrono::milliseconds(kServiceStartBudgetMs);
        if (!startService(QString(), QLatin1String(kFirebirdGuardianService), kServiceStartBudgetMs, port)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            startService(QString(), QLatin1String(kFirebirdServerService), left > 0 ? int(left) : 0, port);
        }
    }
    try {
        if (!pDb->Connected()) {
            limitLockWait(pDb);
            pDb->Open();
        }
        // The default transaction is started even when the database was already connected;
        // p_GetDbUser needs it active.
        pDb->DefaultTransaction().StartIfNeeded();
        return pDb->Connected();
    } catch (const std::exception& e) {
        // The caller only learns "not connected"; the reason goes to the
        // diagnostic output for whoever reads it.
        qWarning().noquote() << "p_StartFirebirdAndConnect:" << qd::exceptionText(e);
        return false;
    }
}

void p_ReadIBServerIni(qd::platform::IniFile* pIniFile, qd::fb::Database* pDb)
{
    if (!pIniFile || !pDb)
        return;
    const QString section = QStringLiteral("IBServer");
    try {
        p_LoadIniConnection(*pIniFile, section, pDb, p_CryptKeyGeneral(), QStringLiteral("sysdba"));
    } catch (const std::exception& e) {
        // A read error is shown to the user and not raised, so the caller continues with whatever
        // pDb holds.
        p_ErrorBox(qd::exceptionText(e));
    }
}

QString p_GetDbUser(qd::fb::Database* pDb)
{
    if (!pDb || !pDb->Connected() || !pDb->DefaultTransaction().Active())
        return {};
    qd::fb::Query q(pDb, &pDb->DefaultTransaction());
    q.SQL << QStringLiteral("SELECT USER FROM RDB$DATABASE");
    q.ExecQuery();
    // RDB$DATABASE has a single row, so USER yields one value, the login of the connection.
    return q.Eof() ? QString() : q.Fields(0).AsString().trimmed();
}

QString p_GetServerVersion(qd::fb::Database* pDb)
{
    // Only a database this call opened is closed again, on the error path too, before the
    // exception is rethrown.
    const bool opened = !pDb->Connected();
    if (opened)
        pDb->Open();
    QString version;
    try {
        version = pDb->ServerVersion();
    } catch (...) {
        if (opened)
            pDb->Close();
        throw;
    }
    if (opened)
        pDb->Close();
    return version.isEmpty() ? QStringLiteral("FB  0.9  -  FireBird 0.9") : version;
}

QString p_GetComputerName() { return qd::platform::computerName(); }

QString p_GetWinUserName() { return qd::platform::userName(); }

QString p_BuildLocalId(const QString& pComputer, const QString& pUser, int pMaxLen)
{
    QString computer = pComputer.trimmed();
    QString user = pUser.trimmed();
    QString id;
    if (computer.isEmpty() || user.isEmpty()) {
        id = QLatin1String(kLocalIdFallback);
    } else {
        // A pMaxLen of 0, as p_GetLocalIdFull passes, means no cutting. With 20, the computer part
        // keeps 9 characters and the user part 10, and the separator makes 20.
        if (pMaxLen > 0) {
            const int computerLen = (pMaxLen - 1) / 2;
            const int userLen = qMax(0, pMaxLen - computerLen - 1);
            computer = computer.left(computerLen);
            user = user.left(userLen);
        }
        id = QStringLiteral("%1_%2").arg(computer, user);
    }
    // Upper case is applied last, so the fallback identifier is treated the same way.
    return id.toUpper().trimmed();
}

QString p_GetLocalId(int pMaxLen)
{
    return p_BuildLocalId(p_GetComputerName(), p_GetWinUserName(), pMaxLen);
}

QString p_GetLocalIdFull() { return p_GetLocalId(0); }

bool p_ConnectWithFallback(qd::fb::Database* pDb, bool pIniFirst, qd::platform::IniFile* pIniFile,
                           const QString& pIniSection, const QString& pRegProgram, bool pTryJoqIni,
                           QString& pError, bool pConnect)
{
    // The message is set up front so every failing return carries it; it is cleared only after a
    // successful connection.
    pError = QStringLiteral("Nepodařilo se připojit k databázi!");
    auto loadIni = [&] { p_ReadDbParamsIni(pIniFile, pIniSection, pDb); };
    auto loadReg = [&] { p_ReadDbParamsReg(pDb, pRegProgram); };

    if (pIniFirst)
        loadIni();
    else
        loadReg();
    if (!pConnect)
        return true;

    QString failure;
    // The second source is loaded over the first one's parameters before the retry.
    if (!tryOpen(pDb, failure)) {
        if (pIniFirst)
            loadReg();
        else
            loadIni();
        if (!tryOpen(pDb, failure)) {
            if (pTryJoqIni) {
                QString joqRoot;
                TQDRegistry::p_Read(QStringLiteral("\\Software\\QUELTAR\\JOQ8\\"), QStringLiteral("RootDirectory"),
                                    joqRoot, HKEY_CURRENT_USER, 0, false);
                if (p_DirExists(joqRoot)) {
                    const QString joqIni = joqRoot + QStringLiteral("JOQ8.ini");
                    // JOQ8.ini is skipped when it is the very file the caller passed, since that
                    // section was already loaded.
                    if (!pIniFile || pIniFile->FileName() != joqIni) {
                        qd::platform::IniFile ini(joqIni);
                        p_ReadDbParamsIni(&ini, pIniSection, pDb);
                    }
                }
            }
            // On final failure, the caller's INI parameters are loaded again, so pDb ends holding
            // them, and the last open error is appended after a blank line.
            if (!pTryJoqIni || !tryOpen(pDb, failure)) {
                loadIni();
                pError += QStringLiteral("\r\n\r\n") + failure;
                return false;
            }
        }
    }
    pError.clear();
    return true;
}

void p_SaveDbParams(qd::fb::Database* pDb, qd::platform::IniFile* pIniFile, const QString& pIniSection,
                    const QString& pRegProgram)
{
    try {
        // The INI file is written first; a crypt error there skips the registry write as well.
        if (pIniFile)
            p_WriteDbParamsIni(pIniFile, pIniSection, pDb);
        try {
            p_WriteDbParamsReg(pDb, pRegProgram);
        } catch (const EQDCryptError&) {
            throw;
        } catch (const std::exception& e) {
            // Saving is a convenience for the next start; the connection the
            // caller has is not affected.
            qWarning().noquote() << "p_SaveDbParams:" << qd::exceptionText(e);
        }
    } catch (const EQDCryptError& e) {
        // A password the stored form cannot carry is not saved at all; say so
        // rather than store another character in its place.
        p_WarningBox(e.message());
    }
}
