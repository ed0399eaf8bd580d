#include "upgrade/ScriptRunner.h"

#include "upgrade/ScriptParser.h"
#include "upgrade/StatementExecutor.h"
#include "upgrade/UpgradeLog.h"
#include "upgrade/UpgradeRun.h"

#include "UpgradeShared/uSharedUpdData.h"
#include "all/QDfunc/QDfunc.h"
#include "all/qderror/qderror.h"
#include "database/QDParams.h"
#include "platform/files/files.h"
#include "platform/firebird/fbdb.h"
#include "platform/text/qdtext.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <vector>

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
}

// Skips the comments and blanks from pFrom on (a "/*" or the end of a
// comment): the position of the text after them, read as a line of its own,
// or -1 when nothing else stands on the line (a comment opened there runs
// on over the next lines).
qsizetype skipComments(const QString& line, qsizetype pFrom, TScriptContext& context)
{
    const QStringView text(line);
    qsizetype pos = pFrom;
    for (;;) {
        while (pos < text.size() && text.at(pos).unicode() <= u' ')
            ++pos;
        if (pos >= text.size() || text.mid(pos).startsWith(QLatin1StringView("--")))
            return -1;
        if (!text.mid(pos).startsWith(QLatin1StringView("/*")))
            return pos;
        pos = p_BlockCommentEnd(text, pos + 2);
        if (pos < 0) {
            context.InComment = true;
            context.CommentLine = context.LineNumber;
            return -1;
        }
    }
}

// A statement collected in full: run it unless DBARCHIV_OFF keeps it from an
// archive (pObeyArchive).
bool runCollectedStatement(TScriptContext& context, TScriptActions& actions, bool pObeyArchive)
{
    bool result = true;
    if (!context.Statement.isEmpty() && !(pObeyArchive && context.IsArchive && !context.ArchiveRun))
        result = actions.execStatement(context);
    clearStatement(context);
    return result;
}

// A fault of the script stops the run; what ran before it is committed first.
bool stopOnScriptFault(TScriptContext& context, TScriptActions& actions, const QString& message)
{
    if (actions.commitPending(context))
        actions.scriptError(context, message);
    return false;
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
    if (context.Statement.isEmpty())
        context.StatementLine = context.LineNumber;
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

// The actions of the check before a run: nothing runs, the first fault is
// kept.
class TCheckActions : public TScriptActions {
public:
    QString fault;
    bool execStatement(TScriptContext&) override { return true; }
    void connectLine(TScriptContext&) override { }
    void reconnectLine(TScriptContext&) override { }
    void commitLine(TScriptContext&) override { }
    void scriptError(TScriptContext&, const QString& message) override
    {
        if (fault.isEmpty())
            fault = message;
    }
};

// What a script does, step by step, as the check before the run read it:
// the run then does the same without reading the lines a second time.
struct TScriptStep {
    enum Kind : unsigned char { Exec, CommitPending, Connect, Reconnect, Commit };
    Kind kind;
    bool errorMessages; // ERRORMESSAGE as it stood for a statement
    int line;
    QString statement;
};

// The check's actions that also keep the steps.
class TRecordActions : public TCheckActions {
public:
    std::vector<TScriptStep> steps;
    bool execStatement(TScriptContext& context) override
    {
        steps.push_back({ TScriptStep::Exec, context.ErrorMessages, context.LineNumber, context.Statement });
        return true;
    }
    void connectLine(TScriptContext& context) override { add(TScriptStep::Connect, context); }
    void reconnectLine(TScriptContext& context) override { add(TScriptStep::Reconnect, context); }
    void commitLine(TScriptContext& context) override { add(TScriptStep::Commit, context); }
    bool commitPending(TScriptContext& context) override
    {
        add(TScriptStep::CommitPending, context);
        return true;
    }

private:
    void add(TScriptStep::Kind kind, const TScriptContext& context)
    {
        steps.push_back({ kind, context.ErrorMessages, context.LineNumber, QString() });
    }
};

// The bytes of a script file, read whole.
QByteArray readScriptBytes(const QString& scriptFile)
{
    QFile file(scriptFile);
    if (!file.open(QIODevice::ReadOnly))
        throw qd::platform::FilesError(
            QStringLiteral("Soubor %1 nelze otevřít: %2").arg(scriptFile, file.errorString()).toStdString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw qd::platform::FilesError(
            QStringLiteral("Soubor %1 nelze přečíst: %2").arg(scriptFile, file.errorString()).toStdString());
    return bytes;
}

// Who made a script: the package (delivered WIN1250, and a file re-saved
// as UTF-8 is refused), or this program itself, whose bytes came from a
// database as stored and are not judged by the rule for delivered files.
enum class TScriptOrigin : unsigned char { Delivered, Written };

// The lines of a script, or its fault when a byte has no character or a
// delivered file is UTF-8 text.
QString decodeScript(
    const QByteArray& bytes, QStringList& lines, TScriptOrigin origin = TScriptOrigin::Delivered)
{
    // An editor that re-saved a script as UTF-8 leaves bytes that mostly
    // have a WIN1250 character too: its Czech texts would be stored garbled.
    if (origin == TScriptOrigin::Delivered) {
        if (const qd::text::Utf8Scan scan = qd::text::scanUtf8(bytes); scan.isUtf8Text()) {
            lines.clear();
            return p_Utf8ScriptMessage(p_LineOfOffset(bytes, scan.firstNonAscii));
        }
    }
    int badLine = 0;
    unsigned char badByte = 0;
    if (p_DecodeScriptLines(bytes, lines, badLine, badByte))
        return {};
    return p_UndecodableByteMessage(badLine, badByte);
}

// The line loop of a run and of the check before it (no progress, no
// message pump).
bool runLines(
    TScriptContext& pContext, const QStringList& pLines, TScriptActions& pActions, bool pShowProgress)
{
    TUpgradeHost* host = pShowProgress ? &Upg.host() : nullptr;
    const int count = static_cast<int>(pLines.size());
    int position = 1;
    if (host)
        painter().bar(position, count, true);

    for (const QString& line : pLines) {
        ++position;
        pContext.LineNumber = position - 1;
        if (host)
            painter().bar(position, count, false);
        // Anywhere in the file, comments too: such a character is a sign of
        // a damaged file, and in a statement the engine would run only the
        // text before a NUL.
        const qsizetype bad = p_ForbiddenSqlCharAt(line);
        if (bad >= 0)
            return stopOnScriptFault(
                pContext, pActions, p_ForbiddenSqlCharMessage(pContext.LineNumber, line.at(bad)));
        // A blank line is dropped, unless it stands inside a literal.
        const bool inLiteral = !pContext.Statement.isEmpty() && pContext.Scan.State != TSqlTextState::Code
            && pContext.Scan.State != TSqlTextState::BlockComment;
        if ((inLiteral || !isBlankLine(line)) && !p_ParseScriptLine(line, pContext, pActions))
            return false;
        if (host && position % 20 == 0)
            host->processEvents();
    }

    // A statement cut off at the end is never run (isql refuses such a
    // script too), and a comment never closed may hide statements that were
    // meant to run.
    if (!pContext.Statement.isEmpty())
        return stopOnScriptFault(pContext, pActions,
            pContext.Scan.State == TSqlTextState::BlockComment
                ? p_UnclosedCommentMessage(pContext.CommentLine)
                : p_PendingStatementMessage(pContext.StatementLine, pContext.Terminator));
    if (!pActions.commitPending(pContext))
        return false;
    if (pContext.InComment)
        return stopOnScriptFault(pContext, pActions, p_UnclosedCommentMessage(pContext.CommentLine));

    pContext.Result = true;
    return true;
}

// One recorded step on the database; false stops the run.
bool runStep(TScriptContext& context, const TScriptStep& step, TScriptActions& actions)
{
    switch (step.kind) {
    case TScriptStep::Exec: {
        context.Statement = step.statement;
        context.ErrorMessages = step.errorMessages;
        const bool result = actions.execStatement(context);
        clearStatement(context);
        return result;
    }
    case TScriptStep::CommitPending:
        return actions.commitPending(context);
    case TScriptStep::Connect:
    case TScriptStep::Reconnect:
    case TScriptStep::Commit:
        // After the group before the line was committed (the step before).
        context.ExecutorOwnsTransaction = false;
        if (step.kind == TScriptStep::Connect)
            actions.connectLine(context);
        else if (step.kind == TScriptStep::Reconnect)
            actions.reconnectLine(context);
        else
            actions.commitLine(context);
        return true;
    }
    return true;
}

// The run of a checked script from its steps: the progress bar and the
// message pump go line by line as in runLines, each line's steps in between.
bool runSteps(TScriptContext& pContext, int pLineCount, const std::vector<TScriptStep>& pSteps,
    TScriptActions& pActions)
{
    TFlushOnExit flushOnExit;
    TUpgradeHost& host = Upg.host();
    int position = 1;
    painter().bar(position, pLineCount, true);
    size_t next = 0;
    for (int line = 1; line <= pLineCount; ++line) {
        ++position;
        pContext.LineNumber = line;
        painter().bar(position, pLineCount, false);
        for (; next < pSteps.size() && pSteps[next].line == line; ++next)
            if (!runStep(pContext, pSteps[next], pActions))
                return false;
        if (position % 20 == 0)
            host.processEvents();
    }
    if (!pActions.commitPending(pContext))
        return false;
    pContext.Result = true;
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
    QStringList lines;
    const QString fault = decodeScript(readScriptBytes(pScriptFile), lines);
    if (!fault.isEmpty())
        throw qd::platform::FilesError(
            QStringLiteral("Soubor %1: %2").arg(QDir::toNativeSeparators(pScriptFile), fault).toStdString());
    return lines;
}

QString p_ScriptFault(const QStringList& pLines)
{
    TScriptContext context;
    TCheckActions check;
    if (runLines(context, pLines, check, false))
        return {};
    return check.fault;
}

QString p_ScriptFileFault(const QString& pScriptFile)
{
    QStringList lines;
    const QString fault = decodeScript(readScriptBytes(pScriptFile), lines);
    return fault.isEmpty() ? p_ScriptFault(lines) : fault;
}

QByteArray p_ScriptDigest(QByteArrayView pBytes)
{
    return QCryptographicHash::hash(pBytes, qd::upgdata::kCheckedDigest);
}

QString p_ChangedSincePlanText(const QString& pFile)
{
    return QStringLiteral("Soubor %1 se změnil od kontroly před začátkem aktualizace.")
        .arg(QDir::toNativeSeparators(pFile));
}

TCheckedScript p_CheckScriptFile(const QString& pScriptFile, bool pArchive, bool pKeepLines)
{
    // The check's actions that keep the statements it would execute.
    class TStatementActions : public TCheckActions {
    public:
        QStringList statements;
        bool execStatement(TScriptContext& context) override
        {
            statements << context.Statement;
            return true;
        }
    };
    TCheckedScript checked;
    const QByteArray bytes = readScriptBytes(pScriptFile);
    checked.Digest = p_ScriptDigest(bytes);
    QStringList lines;
    checked.Fault = decodeScript(bytes, lines);
    if (!checked.Fault.isEmpty())
        return checked;
    TScriptContext context;
    context.IsArchive = pArchive;
    TStatementActions actions;
    if (!runLines(context, lines, actions, false))
        checked.Fault = actions.fault;
    checked.Statements = std::move(actions.statements);
    if (pKeepLines)
        checked.Lines = std::move(lines);
    return checked;
}

QString p_RefusedScriptText(const QString& pScriptFile, const QString& pFault)
{
    return QStringLiteral("Skript aktualizace %1 je chybný, nic z něj nebylo provedeno:\r\n%2")
        .arg(QDir::toNativeSeparators(pScriptFile), pFault);
}

namespace {

bool runScriptFile(qd::fb::Database& pDb, const QString& pScriptFile, const QString& pLogFile,
    bool pShowStatements, const QString& pProgressText, const QByteArray& pDigest, TScriptOrigin pOrigin)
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
    // The whole file is read, decoded and checked before its first line
    // runs: a script cut off or damaged anywhere runs not at all.
    // The check keeps what the script does, step by step; the run does
    // those steps, so the lines are read through the rules once.
    QStringList lines;
    QString fault;
    {
        const QByteArray bytes = readScriptBytes(pScriptFile);
        // The bytes that run are the ones the plan checked.
        if (!pDigest.isEmpty() && p_ScriptDigest(bytes) != pDigest)
            fault = p_ChangedSincePlanText(pScriptFile);
        else
            fault = decodeScript(bytes, lines, pOrigin);
    }
    TRecordActions record;
    if (fault.isEmpty()) {
        TScriptContext check;
        check.IsArchive = context.IsArchive;
        if (!runLines(check, lines, record, false))
            fault = record.fault;
    }
    // The steps hold every statement: the lines are not needed any more.
    const int lineCount = static_cast<int>(lines.size());
    lines = QStringList();
    // One open log for the whole run instead of one open per statement.
    TUpgradeLogSession logSession(pLogFile);
    TDbScriptActions actions;
    if (!fault.isEmpty()) {
        actions.scriptError(context, p_RefusedScriptText(pScriptFile, fault));
        return false;
    }
    // The last step of a script read to its end commits what is pending;
    // runSteps does that after the last line's message pump.
    if (!record.steps.empty() && record.steps.back().kind == TScriptStep::CommitPending)
        record.steps.pop_back();
    // An exception leaving the run still commits and logs the statements
    // that ran, as the close of the database would commit them anyway.
    TPendingDmlGuard pendingGuard(context);
    return runSteps(context, lineCount, record.steps, actions);
}

} // namespace

bool p_RunScriptFile(qd::fb::Database& pDb, const QString& pScriptFile, const QString& pLogFile,
    bool pShowStatements, const QString& pProgressText, const QByteArray& pDigest)
{
    return runScriptFile(
        pDb, pScriptFile, pLogFile, pShowStatements, pProgressText, pDigest, TScriptOrigin::Delivered);
}

bool p_RunWrittenScriptFile(qd::fb::Database& pDb, const QString& pScriptFile, const QString& pLogFile,
    bool pShowStatements, const QString& pProgressText)
{
    return runScriptFile(
        pDb, pScriptFile, pLogFile, pShowStatements, pProgressText, QByteArray(), TScriptOrigin::Written);
}

bool p_RunScriptLines(TScriptContext& pContext, const QStringList& pLines, TScriptActions& pActions)
{
    TFlushOnExit flushOnExit;
    return runLines(pContext, pLines, pActions, true);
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
            const qsizetype rest = skipComments(line, close, pContext);
            if (rest < 0)
                return true;
            line = line.mid(rest);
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
            const qsizetype rest = skipComments(line, line.indexOf(QLatin1StringView("/*")), pContext);
            if (rest < 0)
                return true;
            line = line.mid(rest);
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
        case TScriptLineKind::SetTerm: {
            // Comments on the line are no part of the terminator.
            QString code;
            TSqlScan scan;
            p_ScanSqlLine(line, scan, &code);
            const QString terminator = p_TerminatorFromLine(code, pContext.Terminator);
            if (!p_UsableTerminator(terminator))
                return stopOnScriptFault(
                    pContext, pActions, p_UnusableTerminatorMessage(pContext.LineNumber, terminator));
            pContext.Terminator = terminator;
            break;
        }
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
