#include "upgrade/ScriptRunner.h"

#include "upgrade/ScriptParser.h"
#include "upgrade/StatementExecutor.h"
#include "upgrade/UpgradeLog.h"
#include "upgrade/UpgradeState.h"

#include "all/QDfunc/QDfunc.h"
#include "all/qderror/qderror.h"
#include "database/QDParams.h"
#include "platform/files/files.h"
#include "platform/firebird/fbdb.h"
#include "platform/text/qdtext.h"

#include <QElapsedTimer>
#include <QFile>

#include <algorithm>

namespace {

// The bar and the status line are repainted at most every 100 ms: a script of
// thousands of short statements would otherwise spend its time painting.
constexpr qint64 kRepaintIntervalMs = 100;

struct TProgressPainter {
    QElapsedTimer barTimer;
    int barPosition = 0;
    int barMaximum = 0;
    bool barPending = false;

    QElapsedTimer statusTimer;
    QString pendingStatement;
    bool statusPending = false;

    static bool due(QElapsedTimer& timer)
    {
        if (timer.isValid() && timer.elapsed() < kRepaintIntervalMs)
            return false;
        timer.start();
        return true;
    }

    void bar(int position, int maximum, bool force)
    {
        barPosition = std::min(position, maximum);
        barMaximum = maximum;
        if (force || due(barTimer)) {
            if (force)
                barTimer.start();
            Upg.host().showProgress(barPosition, barMaximum);
            barPending = false;
        } else
            barPending = true;
    }

    void statement(const QString& statement)
    {
        if (due(statusTimer)) {
            showStatement(statement);
            statusPending = false;
        } else {
            pendingStatement = statement;
            statusPending = true;
        }
    }

    static void showStatement(const QString& statement)
    {
        TUpgradeHost& host = Upg.host();
        const int width = host.statusWidth() - 20;
        const QString text = p_FitStatusText(p_StatementProgressText(statement, std::max(width, 0)), width,
            [&host](const QString& t) { return host.textWidth(t); });
        host.showStatus(text);
    }

    void flush()
    {
        if (barPending) {
            Upg.host().showProgress(barPosition, barMaximum);
            barPending = false;
        }
        if (statusPending) {
            showStatement(pendingStatement);
            statusPending = false;
            pendingStatement.clear();
        }
    }
};

TProgressPainter& painter()
{
    static TProgressPainter instance;
    return instance;
}

struct TFlushOnExit {
    ~TFlushOnExit() { painter().flush(); }
};

bool isBlankLine(const QString& line)
{
    return std::all_of(line.begin(), line.end(), [](QChar c) { return c.unicode() <= u' '; });
}

void clearStatement(TScriptContext& context)
{
    context.Statement.clear();
    context.Scan = TSqlScan();
    context.BadCharLine = 0;
}

// What follows a comment's closing "*/" on its line is read as a line of its
// own; empty when only blanks follow.
QString restAfterComment(const QString& line, qsizetype commentEnd)
{
    qsizetype begin = commentEnd;
    while (begin < line.size() && line.at(begin).unicode() <= u' ')
        ++begin;
    return begin < line.size() ? line.mid(begin) : QString();
}

// A statement collected in full: run it unless DBARCHIV_OFF keeps it from an
// archive (pObeyArchive). A statement holding a character that cannot stand
// in SQL text never reaches the engine, which would run only a part of it.
bool runCollectedStatement(TScriptContext& context, TScriptActions& actions, bool pObeyArchive)
{
    bool result = true;
    if (context.BadCharLine > 0) {
        if (actions.commitPending(context))
            actions.scriptError(context, p_ForbiddenSqlCharMessage(context.BadCharLine, context.BadChar));
        result = false;
    } else if (!context.Statement.isEmpty() && !(pObeyArchive && context.IsArchive && !context.ArchiveRun))
        result = actions.execStatement(context);
    clearStatement(context);
    return result;
}

// The last step of a statement line: a statement whose own last line carries
// the terminator obeys DBARCHIV_OFF on archive databases.
bool runCompleteStatement(TScriptContext& context, TScriptActions& actions)
{
    return runCollectedStatement(context, actions, true);
}

// A line of statement text: added to the statement, which runs when the line
// completes it.
bool appendStatementText(const QString& line, TScriptContext& context, TScriptActions& actions)
{
    if (context.BadCharLine == 0) {
        const QString trimmed = p_TrimScriptText(line);
        const qsizetype bad = p_ForbiddenSqlCharAt(trimmed);
        if (bad >= 0) {
            context.BadCharLine = context.LineNumber;
            context.BadChar = trimmed.at(bad);
        }
    }
    const bool wasInComment = context.Scan.State == TSqlTextState::BlockComment;
    if (p_AppendStatementLine(context.Statement, context.Scan, line, context.Terminator)) {
        // A comment opened after the terminator runs on over the next lines.
        if (context.Scan.State == TSqlTextState::BlockComment) {
            context.InComment = true;
            context.CommentLine = context.LineNumber;
        }
        context.Scan = TSqlScan();
        return runCompleteStatement(context, actions);
    }
    if (context.Scan.State == TSqlTextState::BlockComment
        && (!wasInComment || line.contains(QLatin1StringView("*/"))))
        context.CommentLine = context.LineNumber;
    return true;
}

} // namespace

bool TDbScriptActions::execStatement(TScriptContext& context) { return p_ExecStatement(context); }

void TDbScriptActions::connectLine(TScriptContext& context)
{
    if (context.Database && context.Database->Connected())
        context.Database->Close();
}

void TDbScriptActions::reconnectLine(TScriptContext& context) { p_Reconnect(context); }

void TDbScriptActions::commitLine(TScriptContext& context)
{
    // After a CONNECT line nothing is open, and there is nothing to commit.
    if (!context.Database || !context.Database->Connected())
        return;
    qd::fb::Transaction& tr = context.Database->DefaultTransaction();
    if (tr.Active())
        tr.CommitRetaining();
}

void TDbScriptActions::scriptError(TScriptContext& context, const QString& message)
{
    p_ScriptError(context, message);
}

bool TDbScriptActions::commitPending(TScriptContext& context) { return p_CommitPendingDml(context); }

QStringList p_ReadScriptFile(const QString& pScriptFile)
{
    QFile file(pScriptFile);
    if (!file.open(QIODevice::ReadOnly))
        throw qd::platform::FilesError(
            QStringLiteral("Soubor %1 nelze otevřít: %2").arg(pScriptFile, file.errorString()).toStdString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw qd::platform::FilesError(
            QStringLiteral("Soubor %1 nelze přečíst: %2").arg(pScriptFile, file.errorString()).toStdString());
    return p_SplitScriptLines(qd::text::fromWin1250(bytes));
}

bool p_RunScriptFile(qd::fb::Database& pDb, const QString& pScriptFile, const QString& pLogFile,
    bool pShowStatements, const QString& pProgressText)
{
    TScriptContext context;
    context.Database = &pDb;
    context.ScriptFile = pScriptFile;
    context.LogFile = pLogFile;
    context.ShowStatements = pShowStatements;
    context.ProgressText = pProgressText;
    if (pScriptFile.isEmpty())
        return false;

    std::uint16_t year = 0;
    context.IsArchive = p_ArchiveYearOf(pDb.DatabaseName, year);
    context.IsImportDb = p_IsImportDb(&pDb);
    const QStringList lines = p_ReadScriptFile(pScriptFile);
    // One open log for the whole run instead of one open per statement.
    TUpgradeLogSession logSession(pLogFile);
    // An exception leaving the run still commits and logs the statements
    // that ran, as the close of the database would commit them anyway.
    TPendingDmlGuard pendingGuard(context);
    TDbScriptActions actions;
    return p_RunScriptLines(context, lines, actions);
}

bool p_RunScriptLines(TScriptContext& pContext, const QStringList& pLines, TScriptActions& pActions)
{
    TFlushOnExit flushOnExit;
    TUpgradeHost& host = Upg.host();
    const int count = static_cast<int>(pLines.size());
    int position = 1;
    painter().bar(position, count, true);

    for (const QString& line : pLines) {
        ++position;
        pContext.LineNumber = position - 1;
        painter().bar(position, count, false);
        // A blank line is dropped, unless it stands inside a literal.
        const bool inLiteral = !pContext.Statement.isEmpty() && pContext.Scan.State != TSqlTextState::Code
            && pContext.Scan.State != TSqlTextState::BlockComment;
        if ((inLiteral || !isBlankLine(line)) && !p_ParseScriptLine(line, pContext, pActions))
            return false;
        if (position % 20 == 0)
            host.processEvents();
    }

    // A comment never closed may hide statements that were meant to run.
    if (!pContext.Statement.isEmpty() && pContext.Scan.State == TSqlTextState::BlockComment) {
        if (pActions.commitPending(pContext))
            pActions.scriptError(pContext, p_UnclosedCommentMessage(pContext.CommentLine));
        return false;
    }
    // A last statement without its terminator is run rather than dropped: a
    // script whose final statement was lost must not count as done.
    if (!pContext.Statement.isEmpty() && !runCompleteStatement(pContext, pActions))
        return false;
    if (!pActions.commitPending(pContext))
        return false;
    // A comment never closed may hide statements that were meant to run.
    if (pContext.InComment) {
        pActions.scriptError(pContext, p_UnclosedCommentMessage(pContext.CommentLine));
        return false;
    }

    pContext.Result = true;
    return true;
}

bool p_ParseScriptLine(const QString& pLine, TScriptContext& pContext)
{
    TDbScriptActions actions;
    return p_ParseScriptLine(pLine, pContext, actions);
}

bool p_ParseScriptLine(const QString& pLine, TScriptContext& pContext, TScriptActions& pActions)
{
    // A comment closed on a line leaves the rest of the line to be read as
    // a line of its own.
    QString line = pLine;
    for (;;) {
        if (pContext.InComment) {
            const qsizetype close = p_BlockCommentEnd(line, 0);
            if (close < 0)
                return true;
            pContext.InComment = false;
            line = restAfterComment(line, close);
            if (line.isEmpty())
                return true;
            continue;
        }
        // Inside a literal or a comment of the statement every line is its text.
        if (!pContext.Statement.isEmpty() && pContext.Scan.State != TSqlTextState::Code)
            return appendStatementText(line, pContext, pActions);
        const TScriptLineKind kind
            = p_ClassifyScriptLine(line, pContext.Terminator, !pContext.Statement.isEmpty());
        // A script command runs only after the statements before it are
        // committed: a reconnect would roll them back, and a directive changes
        // how the next ones are treated.
        if (kind != TScriptLineKind::BlockComment && kind != TScriptLineKind::LineComment
            && kind != TScriptLineKind::StatementText && kind != TScriptLineKind::TerminatorOnly
            && !pActions.commitPending(pContext))
            return false;
        if (kind == TScriptLineKind::Connect || kind == TScriptLineKind::Reconnect
            || kind == TScriptLineKind::Commit)
            pContext.ExecutorOwnsTransaction = false;
        switch (kind) {
        case TScriptLineKind::BlockComment: {
            const qsizetype close = p_BlockCommentEnd(line, line.indexOf(QLatin1StringView("/*")) + 2);
            if (close < 0) {
                pContext.InComment = true;
                pContext.CommentLine = pContext.LineNumber;
                return true;
            }
            line = restAfterComment(line, close);
            if (line.isEmpty())
                return true;
            continue;
        }
        case TScriptLineKind::LineComment:
            return true;
        case TScriptLineKind::SetNames:
        case TScriptLineKind::SetSqlDialect:
        case TScriptLineKind::SetAutoDdl:
        case TScriptLineKind::DbAllOn:
        case TScriptLineKind::DbAllOff:
            break;
        case TScriptLineKind::SetTerm:
            p_SetTerminator(line, pContext);
            break;
        case TScriptLineKind::Connect:
            pActions.connectLine(pContext);
            break;
        case TScriptLineKind::Reconnect:
            pActions.reconnectLine(pContext);
            break;
        case TScriptLineKind::TerminatorOnly: {
            // Runs whatever DBARCHIV says: only statements whose own last line
            // ends with the terminator obey it.
            return runCollectedStatement(pContext, pActions, false);
        }
        case TScriptLineKind::Commit:
            pActions.commitLine(pContext);
            break;
        case TScriptLineKind::DbArchivOn:
            pContext.ArchiveRun = true;
            break;
        case TScriptLineKind::DbArchivOff:
            pContext.ArchiveRun = false;
            break;
        case TScriptLineKind::ErrorMessageOn:
            pContext.ErrorMessages = true;
            break;
        case TScriptLineKind::ErrorMessageOff:
            pContext.ErrorMessages = false;
            break;
        case TScriptLineKind::StatementText:
            return appendStatementText(line, pContext, pActions);
        }
        clearStatement(pContext);
        return true;
    }
}

void p_SetTerminator(const QString& pLine, TScriptContext& pContext)
{
    pContext.Terminator = p_TerminatorFromLine(pLine, pContext.Terminator);
}

bool p_FailureTolerated(const QString& pStatementText, const TScriptContext& pContext)
{
    return p_FailureToleratedText(pStatementText, pContext.ErrorMessages);
}

void p_ShowStatementProgress(const TScriptContext& pContext)
{
    if (pContext.ShowStatements) {
        painter().statement(pContext.Statement);
        return;
    }
    TUpgradeHost& host = Upg.host();
    if (host.statusText() != pContext.ProgressText)
        host.showStatus(pContext.ProgressText);
}

void p_FlushScriptProgress() { painter().flush(); }
