#pragma once
// The pure rules of the upgrade script format: how a line is classified, how
// SET TERM derives the terminator, how statement lines are collected, which
// failures are only logged, and how a statement is described on the status
// line. No database and no window here; the runner (ScriptRunner.h) acts on
// the answers.

#include <QString>
#include <QStringList>

#include <functional>

// The kinds of script lines, in the order in which the tests run; the first
// test that applies decides.
enum class TScriptLineKind {
    BlockComment, // holds "/*" anywhere
    LineComment, // its first two characters are "--"
    SetNames, // SET NAMES
    SetSqlDialect, // SET SQL DIALECT
    SetAutoDdl, // SET AUTODDL
    SetTerm, // SET TERM
    Connect, // begins with CONNECT
    Reconnect, // begins with RECONNECT
    TerminatorOnly, // the trimmed line is the terminator
    Commit, // begins with COMMIT
    DbArchivOn, // DBARCHIV_ON
    DbArchivOff, // DBARCHIV_OFF
    DbAllOn, // DBALL_ON
    DbAllOff, // DBALL_OFF
    ErrorMessageOn, // ERRORMESSAGE_ON
    ErrorMessageOff, // ERRORMESSAGE_OFF
    StatementText, // anything else
};

const char* p_ScriptLineKindName(TScriptLineKind kind);

// Removes blanks and control characters (everything up to and including the
// space) from both ends.
QString p_TrimScriptText(const QString& text);

// Classifies one line as read (not trimmed) under the current terminator.
// pCollecting: a statement is being collected. Its continuation lines are
// statement text whatever they begin with (as isql reads them): only
// comments and the line holding just the terminator keep their meaning.
TScriptLineKind p_ClassifyScriptLine(const QString& pLine, const QString& pTerminator, bool pCollecting);

// A comment line (case BlockComment) that opens a comment running on over
// the next lines: trimmed, it begins with "/*", and no "*/" follows its last
// "/*". The comment ends with the first line that holds "*/"; every line of
// it is skipped.
bool p_OpensBlockComment(const QString& pLine);
bool p_ClosesBlockComment(const QString& pLine);

// Where pText holds a character that cannot stand in SQL text (a NUL or
// another control character than TAB, CR, LF and FF, or the replacement
// character of an undecodable byte); -1 when it holds none. The client would
// pass the text only up to a NUL, and the engine run a shortened statement.
qsizetype p_ForbiddenSqlCharAt(const QString& pText);
QString p_ForbiddenSqlCharMessage(int pLine, QChar pChar);

// The message of a script that ends inside a comment opened on line pLine.
QString p_UnclosedCommentMessage(int pLine);

// The terminator that a SET TERM line sets when pTerminator is in force:
// "SET TERM ^ ;" under ";" gives "^", "SET TERM ; ^" under "^" gives ";".
QString p_TerminatorFromLine(const QString& pLine, const QString& pTerminator);

// Adds one statement line to the statement collected so far (joined by CR LF,
// then trimmed). True when the statement is complete: its last character was
// the terminator, which has been cut off.
bool p_AppendStatementLine(QString& pStatement, const QString& pLine, const QString& pTerminator);

// Plain DML: the statement begins with INSERT, UPDATE (UPDATE OR INSERT
// too), DELETE or MERGE. Consecutive ones are committed together; anything
// else is committed on its own at once.
bool p_IsPlainDml(const QString& pStatement);

// The rule by which a statement that failed twice is only logged: the
// ERRORMESSAGE directive is off, or the statement holds "DROP" anywhere.
bool p_FailureToleratedText(const QString& pStatementText, bool pErrorMessages);

// The Czech progress description of a statement's first line
// ("CREATE TABLE SPIS" becomes "Vytvoření tabulky SPIS").
void p_DescribeStatement(QString& pText);

// The statement up to its first CR LF, described. With pMaxChars >= 0 only
// a beginning of the line that surely holds more than pMaxChars characters
// once described is taken (a one-line statement may be megabytes long).
QString p_StatementProgressText(const QString& pStatement, qsizetype pMaxChars = -1);

// Shortens pText by its last characters until measure(text) fits pMaxWidth,
// then appends " ..." when anything was removed.
QString p_FitStatusText(
    const QString& pText, int pMaxWidth, const std::function<int(const QString&)>& pMeasure);

// Splits the text of a script file into its lines; CR LF, LF and a lone CR
// each end a line, and a last line without a line end counts.
QStringList p_SplitScriptLines(const QString& pContent);
