#pragma once
// The statement executor (one reconnect-and-retry, the rules that decide
// whether a failed statement stops its script, the per-statement log blocks)
// and the run of one script of the version chain framed by the log banners.

#include "upgrade/ScriptRunner.h"

#include <QString>

#include <functional>

struct TChainState;

// Executes pContext.Statement on pContext.Database through the host's
// statement query. True: the run goes on; false: the script stops.
// Anything but plain DML is committed retaining at once and logged.
// Consecutive plain DML statements are committed together (when
// p_DmlGroupDue says so, and before anything else runs) and logged when they
// are committed.
bool p_ExecStatement(TScriptContext& pContext);

// A group of plain DML executed and not yet committed.
struct TDmlGroupState {
    qsizetype Statements = 0;
    qsizetype Characters = 0; // of their statement texts
    qint64 ElapsedMs = 0; // since the first of them began
    qint64 LastCommitMs = 0; // how long the commit of the group before took
};

// The group is committed now: it holds 10,000 statements or 4 Mi characters,
// or it has run for a second and at least four times as long as the last
// group's commit took.
bool p_DmlGroupDue(const TDmlGroupState& pGroup);

// Commits the group of plain DML pending in pContext and writes its OK
// blocks out. When the commit fails (a lost connection), the group runs
// again after a reconnect; when that fails too, the script stops as failed
// (CHYBA block, warning, UpgradeError) and false is returned.
bool p_CommitPendingDml(TScriptContext& pContext);

// The same for the script run under way, if any: for whatever must not
// happen with statements left uncommitted (a version write, a box that waits
// for a person).
bool p_CommitPendingStatements();

// While alive, p_CommitPendingStatements reaches pContext; when it ends with
// a group still pending (an exception left the run), the group is committed
// and logged if the connection allows it.
class TPendingDmlGuard {
public:
    explicit TPendingDmlGuard(TScriptContext& pContext);
    ~TPendingDmlGuard();
    TPendingDmlGuard(const TPendingDmlGuard&) = delete;
    TPendingDmlGuard& operator=(const TPendingDmlGuard&) = delete;

private:
    TScriptContext& context_;
    TScriptContext* outer_;
};

// A fault of the script itself stops it like a failed statement: a CHYBA
// block with the statement collected so far and pMessage, the warning box,
// UpgradeError.
void p_ScriptError(TScriptContext& pContext, const QString& pMessage);

// Closes and reopens pContext.Database (also the RECONNECT line), rolling
// back what is not committed. Raises when the database does not let go within
// the wait of p_CloseDbWait.
void p_Reconnect(TScriptContext& pContext);

// Runs the script pScriptFile of the package's sql folder on the chain's
// database, with the START and KONEC (or CHYBA) banners around it; a failure
// is added to Upg.FailedScriptLogs, its log opened and the failure box shown.
// pLogStarted, when given, runs once the START banner is written, before
// the first statement (the step's version marker); when the log cannot be
// written the script fails without it. A script whose log could not be
// written whole fails too, with UpgradeError set.
bool p_RunUpgradeScript(const QString& pScriptFile, const QString& pVersionLabel, TChainState& pChain,
    const std::function<void()>& pLogStarted = {});

// Text of the failure box of a script that did not finish.
QString p_ScriptFailureText(const QString& pDbLabel, const QString& pLogFile);

// The prefix of the warning shown for a statement that stops its script.
QString p_StatementErrorPrefix(const QString& pStatement);
