#include "upgrade/StatementExecutor.h"

#include "upgrade/DbBookkeeping.h"
#include "upgrade/ScriptParser.h"
#include "upgrade/UpgradeLog.h"
#include "upgrade/UpgradeRun.h"
#include "upgrade/VersionChain.h"

#include "all/QDfunc/QDfunc.h"
#include "all/qderror/qderror.h"
#include "platform/files/appsettings.h"
#include "platform/firebird/fbdb.h"
#include "platform/firebird/fbquery.h"

#include <QElapsedTimer>

#include <exception>
#include <functional>
#include <utility>

namespace {

// A group of plain DML is committed at the latest after this many
// statements or characters of statement text (what the log must hold until
// the commit), or once it has run this long and at least this many times as
// long as the last group's commit took. With forced writes on, a commit
// writes every page the group changed, synchronously: one per statement made
// a script take many times what isql takes for it, and groups of 200 still
// did when the rows went round many tables (each group writing the data and
// index pages of every table again). A group of a second or more keeps the
// commits few whatever the layout, and the commit factor keeps their share
// of the time small on a slow disk as well.
constexpr qsizetype kDmlGroupStatements = 10000;
constexpr qsizetype kDmlGroupCharacters = 4 * 1024 * 1024;
constexpr qint64 kDmlGroupMs = 1000;
constexpr qint64 kDmlGroupCommitFactor = 4;

// The run whose pending group p_CommitPendingStatements commits.
TScriptContext* activeContext = nullptr;

void appendOk(const TScriptContext& context, const QString& statement)
{
    QByteArray block;
    p_AppendLogOkBlockUtf8(block, p_LogTimeStamp().toUtf8(), statement);
    p_AppendLogBytes(context.LogFile, block);
}

// Prepare, execute, commit retaining: one attempt of a statement. Its OK
// block is written in the commit's hold, so that the log never lacks a
// committed statement.
void attempt(qd::fb::Query& query, const TScriptContext& context)
{
    query.Prepare();
    query.ExecQuery();
    const TUpgradeLogCommitHold hold;
    query.GetTransaction()->CommitRetaining();
    appendOk(context, context.Statement);
    p_FlushUpgradeLogs();
}

// A CHYBA block is written out at once, whatever follows.
void appendChyba(const TScriptContext& context, const QString& statement, const QString& message)
{
    p_AppendLogText(context.LogFile, p_LogChybaBlock(p_LogTimeStamp(), statement, message));
    p_FlushUpgradeLogs();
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

void prepareQuery(qd::fb::Query& query, qd::fb::Database& db, const QString& statement)
{
    pointQuery(query, db);
    // ":" in a script is text (PSQL variables, literals), never a parameter.
    query.ParamCheck = false;
    // The statement whole as the query's one line: its text is the
    // statement and a CR LF, as from its lines, without a string per line.
    query.SQL = QStringList { statement };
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

// The OK blocks of the pending group as one text, made before its commit:
// between the commit and the log there is then one write, however large the
// group (a process killed in between leaves a log without the group).
QByteArray groupLogText(const TScriptContext& context)
{
    const QByteArray time = p_LogTimeStamp().toUtf8();
    QByteArray text;
    for (const QString& statement : std::as_const(context.PendingDml)) {
        if (!text.isEmpty())
            text += QByteArrayView("\r\n");
        p_AppendLogOkBlockUtf8(text, time, statement);
    }
    return text;
}

// The group is committed: its blocks (pText, from groupLogText) go into the
// log and the log is written out, so that after any interruption it holds
// exactly what was committed.
void logCommittedGroup(TScriptContext& context, const QByteArray& pText)
{
    if (!context.PendingDml.isEmpty())
        p_AppendLogBytes(context.LogFile, pText);
    context.PendingDml.clear();
    p_FlushUpgradeLogs();
}

// The statement of a group that cannot be run again stops the script as any
// statement that fails unexpectedly does. The statement is taken by value:
// it is often one of the group's own, which the clear below frees.
bool stopOnLostGroup(TScriptContext& context, QString statement, const std::exception& e)
{
    context.PendingDml.clear();
    appendChyba(context, statement, qd::exceptionText(e));
    p_WarningBox(p_ErrorMessage(p_StatementErrorPrefix(statement), e));
    Upg.UpgradeError = true;
    return false;
}

// The commit of a group failed (a lost connection takes the transaction with
// it): the group's statements run again on a new connection and are
// committed, or the script stops; they are never dropped silently.
bool rerunLostGroup(TScriptContext& context)
{
    qd::fb::Database& db = *context.Database;
    qd::fb::Query& query = Upg.host().updateQuery();
    TQueryCloser closer { query };
    try {
        p_Reconnect(context);
    } catch (const std::exception& e) {
        return stopOnLostGroup(context, context.PendingDml.front(), e);
    }
    const QStringList group = context.PendingDml;
    for (qsizetype i = 0; i < group.size(); ++i) {
        try {
            prepareQuery(query, db, group[i]);
            query.ExecImmediate();
        } catch (const std::exception& e) {
            // What ran again before it is kept; the rest of the script is not run.
            context.PendingDml = group.mid(0, i);
            try {
                const QByteArray text = groupLogText(context);
                const TUpgradeLogCommitHold hold;
                if (!context.PendingDml.isEmpty())
                    db.DefaultTransaction().CommitRetaining();
                logCommittedGroup(context, text);
            } catch (const std::exception& commitError) {
                return stopOnLostGroup(context, group.front(), commitError);
            }
            return stopOnLostGroup(context, group[i], e);
        }
    }
    std::exception_ptr failure;
    {
        const QByteArray text = groupLogText(context);
        const TUpgradeLogCommitHold hold;
        try {
            db.DefaultTransaction().CommitRetaining();
        } catch (const std::exception&) {
            failure = std::current_exception();
        }
        if (!failure) {
            logCommittedGroup(context, text);
            return true;
        }
    }
    // The warning box comes after the hold: a signal must not wait for it.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return stopOnLostGroup(context, group.front(), e);
    }
}

struct TFlagGuard {
    bool& flag;
    explicit TFlagGuard(bool& f)
        : flag(f)
    {
        flag = true;
    }
    ~TFlagGuard() { flag = false; }
    TFlagGuard(const TFlagGuard&) = delete;
    TFlagGuard& operator=(const TFlagGuard&) = delete;
};

bool groupDue(const TScriptContext& context)
{
    return !context.PendingDml.isEmpty()
        && p_DmlGroupDue({ context.PendingDml.size(), context.PendingDmlChars, context.PendingSince.elapsed(),
            context.LastGroupCommitMs });
}

} // namespace

bool p_DmlGroupDue(const TDmlGroupState& pGroup)
{
    return pGroup.Statements >= kDmlGroupStatements || pGroup.Characters >= kDmlGroupCharacters
        || (pGroup.ElapsedMs >= kDmlGroupMs
            && pGroup.ElapsedMs >= kDmlGroupCommitFactor * pGroup.LastCommitMs);
}

QString p_StatementErrorPrefix(const QString& pStatement)
{
    return QStringLiteral("Chyba při aktualizaci databáze Zhevor!\r\n\r\nProblematický SQL příkaz:\r\n")
        + pStatement;
}

bool p_CommitPendingDml(TScriptContext& pContext)
{
    // A message pump inside the commit (the reconnect pumps) must not start
    // another one.
    if (pContext.PendingDml.isEmpty() || pContext.CommittingGroup)
        return true;
    const TFlagGuard committing { pContext.CommittingGroup };
    qd::fb::Database& db = *pContext.Database;
    {
        const QByteArray text = groupLogText(pContext);
        const TUpgradeLogCommitHold hold;
        bool committed = false;
        try {
            QElapsedTimer commitTimer;
            commitTimer.start();
            db.DefaultTransaction().CommitRetaining();
            pContext.LastGroupCommitMs = commitTimer.elapsed();
            committed = true;
        } catch (const std::exception& e) {
            qWarning(
                "Skupinu příkazů nelze potvrdit, provede se znovu: %s", qPrintable(qd::exceptionText(e)));
        }
        if (committed) {
            logCommittedGroup(pContext, text);
            return true;
        }
    }
    return rerunLostGroup(pContext);
}

bool p_CommitPendingStatements() { return activeContext ? p_CommitPendingDml(*activeContext) : true; }

TPendingDmlGuard::TPendingDmlGuard(TScriptContext& pContext)
    : context_(pContext)
    , outer_(activeContext)
{
    activeContext = &pContext;
}

TPendingDmlGuard::~TPendingDmlGuard()
{
    activeContext = outer_;
    if (context_.PendingDml.isEmpty() || !context_.Database || !context_.Database->Connected())
        return;
    // Only an exception leaves a run with statements pending; no box here.
    try {
        const QByteArray text = groupLogText(context_);
        const TUpgradeLogCommitHold hold;
        context_.Database->DefaultTransaction().CommitRetaining();
        logCommittedGroup(context_, text);
    } catch (const std::exception& e) {
        qWarning("Skupinu příkazů nelze potvrdit: %s", qPrintable(qd::exceptionText(e)));
        context_.PendingDml.clear();
    }
}

bool p_ExecStatement(TScriptContext& pContext)
{
    // Nothing runs unlogged: once a log of the run could not be written,
    // the run stops before its next statement.
    if (p_LogWriteFailed()) {
        p_WarningBox(QStringLiteral("Chyba při aktualizaci databáze Zhevor!\r\n\r\n") + p_LogWriteFailure());
        Upg.UpgradeError = true;
        return false;
    }
    TUpgradeHost& host = Upg.host();
    qd::fb::Database& db = *pContext.Database;
    const bool dml = p_IsPlainDml(pContext.Statement);

    // Anything but plain DML, and a group that is old enough, first commits
    // the group under way.
    if ((!dml || groupDue(pContext)) && !p_CommitPendingDml(pContext))
        return false;

    if (!pContext.ShowStatements)
        p_ShowStatementProgress(pContext);
    if (!db.Connected())
        db.Open();
    qd::fb::Transaction& tr = db.DefaultTransaction();
    // Work left on the transaction by others is committed first, so that the
    // rollback of a reconnect cannot take it away. While the transaction
    // holds only the executor's own work there is none.
    if (!tr.Active())
        tr.StartTransaction();
    else if (!pContext.ExecutorOwnsTransaction)
        tr.CommitRetaining();
    pContext.ExecutorOwnsTransaction = true;

    qd::fb::Query& query = host.updateQuery();
    TQueryCloser closer { query };
    prepareQuery(query, db, pContext.Statement);
    if (pContext.ShowStatements)
        p_ShowStatementProgress(pContext);

    try {
        if (dml) {
            // Plain DML without parameters needs no prepared statement: one
            // call to the server runs it.
            query.ExecImmediate();
            if (pContext.PendingDml.isEmpty()) {
                pContext.PendingSince.start();
                pContext.PendingDmlChars = 0;
            }
            pContext.PendingDml.append(pContext.Statement);
            pContext.PendingDmlChars += pContext.Statement.size();
            return !groupDue(pContext) || p_CommitPendingDml(pContext);
        }
        attempt(query, pContext);
        return true;
    } catch (const std::exception&) {
        // On the import database a failing statement counts as done.
        if (pContext.IsImportDb)
            return true;
    }

    // The reconnect rolls back: the group that ran before the failed
    // statement is committed first (its statement-level undo left the
    // transaction sound).
    if (!p_CommitPendingDml(pContext))
        return false;
    try {
        p_Reconnect(pContext);
        // A group run again after a lost commit used the same query.
        prepareQuery(query, db, pContext.Statement);
        attempt(query, pContext);
        return true;
    } catch (const std::exception& e) {
        const QString message = qd::exceptionText(e);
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
        if (knownSpipasivDefect(statementUpper, message.toUpper()))
            return false;
        if (statementUpper.contains(QLatin1StringView("CREATE DOMAIN T_POCNAD")))
            return true;
        p_WarningBox(p_ErrorMessage(p_StatementErrorPrefix(pContext.Statement), e));
        Upg.UpgradeError = true;
        return false;
    }
}

void p_ScriptError(TScriptContext& pContext, const QString& pMessage)
{
    appendChyba(pContext, pContext.Statement, pMessage);
    p_WarningBox(QStringLiteral("Chyba při aktualizaci databáze Zhevor!\r\n\r\n") + pMessage);
    Upg.UpgradeError = true;
}

void p_Reconnect(TScriptContext& pContext)
{
    TUpgradeHost& host = Upg.host();
    qd::fb::Database& db = *pContext.Database;
    qd::fb::Query& query = host.updateQuery();
    // The query may still point at the database of the previous script; the
    // transaction to roll back and restart is the one of this database. The
    // callers have committed the pending group: the rollback takes only the
    // failed statement's work.
    pointQuery(query, db);
    qd::fb::Transaction* tr = query.GetTransaction();
    if (tr && tr->Active()) {
        try {
            tr->Rollback();
        } catch (const std::exception& e) {
            // A lost connection cannot roll back; closing it lets go.
            qWarning("Transakci nelze vrátit: %s", qPrintable(qd::exceptionText(e)));
        }
    }
    bool closed = false;
    try {
        closed = p_CloseDbWait(db);
    } catch (const std::exception& e) {
        // A lost connection can neither end its transaction nor detach; the
        // close forgets it all the same, and the open below makes a new one.
        qWarning("Spojení nelze řádně uzavřít: %s", qPrintable(qd::exceptionText(e)));
        try {
            db.Close();
        } catch (const std::exception& closeError) {
            qWarning("Spojení nelze řádně uzavřít: %s", qPrintable(qd::exceptionText(closeError)));
        }
        closed = !db.Connected();
    }
    if (!closed)
        throw qd::Exception(QStringLiteral("Databáze %1 se neodpojila.").arg(db.DatabaseName));
    host.processEvents();
    if (!db.Connected())
        db.Open();
    host.processEvents();
    if (tr && !tr->Active())
        tr->StartTransaction();
    pContext.ExecutorOwnsTransaction = true;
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

bool p_RunUpgradeScript(const QString& pScriptFile, const QString& pVersionLabel, TChainState& pChain,
    const std::function<void()>& pLogStarted)
{
    pChain.StepRan = true;
    qd::fb::Database& db = *pChain.Database;
    reopen(db);
    if (!db.Connected())
        return false;

    const QString logFile = Upg.LogDir + p_UpgradeLogName(db.DatabaseName, pVersionLabel);
    const QString dbLabel = p_LogDbLabel(db.DatabaseName);
    // A log that cannot be started (or a log of the run that failed before)
    // runs nothing of the script, and pLogStarted (the step's marker) is
    // not called: the database keeps the version it had.
    if (!p_AppendLogText(logFile, p_LogStartBanner(p_LogTimeStamp(), dbLabel, pVersionLabel, db.DatabaseName))
        || p_LogWriteFailed()) {
        p_WarningBox(QStringLiteral("Chyba při aktualizaci databáze Zhevor!\r\n\r\n") + p_LogWriteFailure());
        Upg.UpgradeError = true;
        return false;
    }
    if (pLogStarted)
        pLogStarted();

    // The bytes its plan checked, when the chain walks one; a script the
    // plan did not read matches no digest at all.
    const QString scriptPath = Upg.ProgramDir + QStringLiteral("sql/") + pScriptFile;
    const QByteArray digest
        = pChain.Plan ? pChain.Plan->Digests.value(scriptPath, QByteArrayLiteral("-")) : QByteArray();
    const bool ran
        = p_RunScriptFile(db, scriptPath, logFile, true, QString::fromUtf8(kUpgradeProgressText), digest);
    if (ran && p_AppendLogText(logFile, p_LogKonecBanner(p_LogTimeStamp(), dbLabel, pVersionLabel))
        && !p_LogWriteFailed()) {
        reopen(db);
        return true;
    }
    // A script whose log could not be written to its end did not succeed.
    if (ran) {
        p_WarningBox(QStringLiteral("Chyba při aktualizaci databáze Zhevor!\r\n\r\n") + p_LogWriteFailure());
        Upg.UpgradeError = true;
    }

    Upg.FailedScriptLogs.append(logFile);
    p_AppendLogText(logFile, p_LogChybaBanner(p_LogTimeStamp(), dbLabel, pVersionLabel));
    Upg.host().openLogFile(logFile);
    p_WarningBox(p_ScriptFailureText(dbLabel, logFile));
    return false;
}
