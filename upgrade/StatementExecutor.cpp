#include "upgrade/StatementExecutor.h"

#include "upgrade/DbBookkeeping.h"
#include "upgrade/ScriptParser.h"
#include "upgrade/UpgradeLog.h"
#include "upgrade/UpgradeState.h"
#include "upgrade/VersionChain.h"

#include "all/QDfunc/QDfunc.h"
#include "all/qderror/qderror.h"
#include "platform/files/appsettings.h"
#include "platform/firebird/fbdb.h"
#include "platform/firebird/fbquery.h"

#include <QThread>

namespace {

// The exception's own message, untranslated, for the log.
QString ownMessage(const std::exception& e)
{
    if (const auto* fb = dynamic_cast<const qd::fb::FbError*>(&e))
        return fb->message();
    if (const auto* qe = dynamic_cast<const qd::Exception*>(&e))
        return qe->message();
    return QString::fromUtf8(e.what());
}

// Prepare, execute, commit retaining: one attempt of a statement.
void attempt(qd::fb::Query& query)
{
    query.Prepare();
    query.ExecQuery();
    query.GetTransaction()->CommitRetaining();
}

void appendOk(const TScriptContext& context)
{
    p_AppendLogText(context.LogFile, p_LogOkBlock(p_LogTimeStamp(), context.Statement));
}

void appendChyba(const TScriptContext& context, const QString& statement, const QString& message)
{
    p_AppendLogText(context.LogFile, p_LogChybaBlock(p_LogTimeStamp(), statement, message));
}

// The query is closed on every way out of the executor.
struct TQueryCloser {
    qd::fb::Query& query;
    ~TQueryCloser()
    {
        try {
            query.Close();
        } catch (const std::exception& e) {
            qWarning("Příkaz nelze uzavřít: %s", e.what());
        }
    }
};

// Points qryUpd at the database under way and its default transaction.
void pointQuery(qd::fb::Query& query, qd::fb::Database& db)
{
    query.Close();
    if (query.GetDatabase() != &db)
        query.SetDatabase(&db);
    if (query.GetTransaction() != &db.DefaultTransaction())
        query.SetTransaction(&db.DefaultTransaction());
}

// Waits as p_CloseDbWait does: 101 checks, 500 ms apart, pumping messages.
bool waitDisconnected(qd::fb::Database& db)
{
    TUpgradeHost& host = Upg.host();
    for (int check = 0; check < 101; ++check) {
        if (!db.Connected())
            return true;
        host.processEvents();
        QThread::msleep(500);
    }
    return !db.Connected();
}

bool knownSpipasivDefect(const QString& statementUpper, const QString& messageUpper)
{
    const QLatin1StringView duplicate("ATTEMPT TO STORE DUPLICATE VALUE");
    return (statementUpper.contains(QLatin1StringView("CREATE TABLE SPIPASIV"))
               && messageUpper.contains(QLatin1StringView("TABLE SPIPASIV ALREADY EXISTS")))
        || (statementUpper.contains(QLatin1StringView("ALTER TABLE SPIPASIV ADD CONSTRAINT FK_SPIPAS_SPIS"))
            && messageUpper.contains(duplicate))
        || (statementUpper.contains(QLatin1StringView("ALTER TABLE SPIPASIV ADD CONSTRAINT FK_SPIPASP_SPIS"))
            && messageUpper.contains(duplicate));
}

} // namespace

QString p_StatementErrorPrefix(const QString& pStatement)
{
    return QStringLiteral("Chyba při aktualizaci databáze Zhevor!\r\n\r\nProblematický SQL příkaz:\r\n")
        + pStatement;
}

bool p_ExecStatement(TScriptContext& pContext)
{
    TUpgradeHost& host = Upg.host();
    qd::fb::Database& db = *pContext.Database;

    if (!pContext.ShowStatements)
        p_ShowStatementProgress(pContext);
    if (!db.Connected())
        db.Open();
    qd::fb::Transaction& tr = db.DefaultTransaction();
    // Work left on the transaction by others is committed first, so that the
    // rollback of a reconnect cannot take it away. Right after the previous
    // statement's own commit there is none, and a second commit retaining
    // would only cost a new transaction number per statement.
    if (!tr.Active())
        tr.StartTransaction();
    else if (!pContext.ExecutorCommitted)
        tr.CommitRetaining();
    pContext.ExecutorCommitted = false;

    qd::fb::Query& query = host.updateQuery();
    TQueryCloser closer { query };
    pointQuery(query, db);
    // ":" in a script is text (PSQL variables, literals), never a parameter.
    query.ParamCheck = false;
    query.SetSQLText(pContext.Statement);
    if (pContext.ShowStatements)
        p_ShowStatementProgress(pContext);

    try {
        attempt(query);
        pContext.ExecutorCommitted = true;
        appendOk(pContext);
        return true;
    } catch (const std::exception&) {
        // On the import database a failing statement counts as done.
        if (pContext.IsImportDb)
            return true;
    }

    try {
        p_Reconnect(pContext);
        attempt(query);
        pContext.ExecutorCommitted = true;
        appendOk(pContext);
        return true;
    } catch (const std::exception& e) {
        const QString message = ownMessage(e);
        // The query's text ends with one more CR LF than the statement.
        const QString queryText = query.SQLText();
        if (p_FailureTolerated(queryText, pContext)) {
            appendChyba(pContext, queryText, message);
            return true;
        }
        appendChyba(pContext, pContext.Statement, message);
        const QString statementUpper = pContext.Statement.toUpper();
        // Known defects of old databases: the script stops without a warning
        // of its own; the caller reports the failed script.
        if (knownSpipasivDefect(statementUpper, message.toUpper())) {
            Upg.ScriptStopped = true;
            return false;
        }
        if (statementUpper.contains(QLatin1StringView("CREATE DOMAIN T_POCNAD")))
            return true;
        p_FlushUpgradeLogs();
        p_WarningBox(p_ErrorMessage(p_StatementErrorPrefix(pContext.Statement), e));
        Upg.UpgradeError = true;
        return false;
    }
}

void p_ScriptError(TScriptContext& pContext, const QString& pMessage)
{
    appendChyba(pContext, pContext.Statement, pMessage);
    p_FlushUpgradeLogs();
    p_WarningBox(QStringLiteral("Chyba při aktualizaci databáze Zhevor!\r\n\r\n") + pMessage);
    Upg.UpgradeError = true;
}

void p_Reconnect(TScriptContext& pContext)
{
    TUpgradeHost& host = Upg.host();
    qd::fb::Database& db = *pContext.Database;
    qd::fb::Query& query = host.updateQuery();
    // The query may still point at the database of the previous script; the
    // transaction to roll back and restart is the one of this database.
    pointQuery(query, db);
    qd::fb::Transaction* tr = query.GetTransaction();
    if (tr && tr->Active())
        tr->Rollback();
    host.processEvents();
    if (db.Connected())
        db.Close();
    host.processEvents();
    if (!waitDisconnected(db))
        throw qd::Exception(QStringLiteral("Databáze %1 se neodpojila.").arg(db.DatabaseName));
    host.processEvents();
    if (!db.Connected())
        db.Open();
    host.processEvents();
    if (tr && !tr->Active())
        tr->StartTransaction();
}

QString p_ScriptFailureText(const QString& pDbLabel, const QString& pLogFile)
{
    return QStringLiteral(
               "Databáze %1 nebyla správně aktualizována!\r\nPři následném provozu může dojít k poškození "
               "dat.\r\n\r\nKontaktujte firmu %2 na tel. %3.")
               .arg(pDbLabel, qd::platform::settings::makerName(), qd::platform::settings::makerPhone())
        + QStringLiteral("\r\n\r\nPrůběh aktualizace je v souboru:\r\n") + pLogFile;
}

namespace {

// Close and reopen, as before and after every script of the chain.
void reopen(qd::fb::Database& db)
{
    p_CloseDbWait(db);
    if (!db.Connected())
        db.Open();
    if (db.Connected())
        db.DefaultTransaction().StartIfNeeded();
}

} // namespace

bool p_RunUpgradeScript(const QString& pScriptFile, const QString& pVersionLabel, TChainState& pChain)
{
    pChain.StepRan = true;
    qd::fb::Database& db = *pChain.Database;
    reopen(db);
    if (!db.Connected())
        return false;

    const QString logFile = Upg.LogDir + p_UpgradeLogName(db.DatabaseName, pVersionLabel);
    const QString dbLabel = p_LogDbLabel(db.DatabaseName);
    p_AppendLogText(logFile, p_LogStartBanner(p_LogTimeStamp(), dbLabel, pVersionLabel, db.DatabaseName));

    if (p_RunScriptFile(db, Upg.ProgramDir + QStringLiteral("sql/") + pScriptFile, logFile, true,
            QString::fromUtf8(kUpgradeProgressText))) {
        p_AppendLogText(logFile, p_LogKonecBanner(p_LogTimeStamp(), dbLabel, pVersionLabel));
        reopen(db);
        return true;
    }

    Upg.FailedScriptLogs.append(logFile);
    p_AppendLogText(logFile, p_LogChybaBanner(p_LogTimeStamp(), dbLabel, pVersionLabel));
    Upg.host().openLogFile(logFile);
    p_WarningBox(p_ScriptFailureText(dbLabel, logFile));
    return false;
}
