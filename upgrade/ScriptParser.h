#pragma once
// The pure rules of the upgrade script format: how a line is classified, how
// SET TERM derives the terminator, how statement lines are collected, which
// failures are only logged, and how a statement is described on the status
// line. No database and no window here; the runner (ScriptRunner.h) acts on
// the answers.

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <functional>

// The kinds of script lines, in the order in which the tests run; the first
// test that applies decides.
enum class TScriptLineKind {
    BlockComment, // trimmed, begins with "/*"
    LineComment, // trimmed, begins with "--"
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

// Where the SQL text read so far leaves the reader: in plain code, inside a
// block comment, a '...' literal, a q'{...}' literal or a "..." name. A
// statement is read line by line, so the state is carried from one line to
// the next.
enum class TSqlTextState { Code, BlockComment, Literal, QLiteral, QuotedName };

struct TSqlScan {
    TSqlTextState State = TSqlTextState::Code;
    // In a q-literal: the character that, followed by a quote, closes it.
    char16_t QClose = 0;
};

// What a scanned line ends with.
struct TSqlLineEnd {
    // The last character that is no blank and stands outside comments; -1
    // when the line holds only blanks and comments.
    qsizetype LastSignificant = -1;
    // That character stands in plain code (not in a literal or a name).
    bool LastInCode = false;
};

// Scans one line from pScan (a "--" comment ends with the line) and leaves
// in pScan where the line ends. pCode, when given, receives the line without
// its comments.
TSqlLineEnd p_ScanSqlLine(QStringView pLine, TSqlScan& pScan, QString* pCode = nullptr);

// The position just after the "*/" that closes a block comment running at
// pFrom; -1 when the comment runs on past the line.
qsizetype p_BlockCommentEnd(QStringView pLine, qsizetype pFrom);

const char* p_ScriptLineKindName(TScriptLineKind kind);

// Removes blanks and control characters (everything up to and including the
// space) from both ends.
QString p_TrimScriptText(const QString& text);

// Classifies one line as read (not trimmed) under the current terminator,
// where the text before it stands in plain code. A comment line is one that,
// trimmed, begins with "/*" or "--": a "/*" or "--" after other text or in a
// literal is statement text. pCollecting: a statement is being collected;
// its continuation lines are statement text whatever they begin with (as
// isql reads them, comments included), and only the line holding just the
// terminator keeps its meaning.
TScriptLineKind p_ClassifyScriptLine(const QString& pLine, const QString& pTerminator, bool pCollecting);

// Where pText holds a character that cannot stand in a script (a NUL or
// another control character than TAB, CR and LF, or the replacement
// character of an undecodable byte); -1 when it holds none. The client would
// pass a statement only up to a NUL, and the engine run a shortened one.
qsizetype p_ForbiddenSqlCharAt(const QString& pText);

// The faults that refuse a script, each naming its line (from 1).
QString p_ForbiddenSqlCharMessage(int pLine, QChar pChar);
// The script ends inside a comment opened on line pLine.
QString p_UnclosedCommentMessage(int pLine);
// The script ends inside a statement begun on line pLine: it was cut off.
QString p_PendingStatementMessage(int pLine, const QString& pTerminator);
// A SET TERM line that gives no usable new terminator (pDerived).
QString p_UnusableTerminatorMessage(int pLine, const QString& pDerived);
// A byte that has no character in WIN1250.
QString p_UndecodableByteMessage(int pLine, unsigned char pByte);
// A script (or program list) saved as UTF-8 (qd::text::scanUtf8), with the line of its first
// character outside ASCII.
QString p_Utf8ScriptMessage(int pLine);
// The line (from 1) of the byte at pOffset: CR LF, LF and a lone CR each
// end one.
int p_LineOfOffset(QByteArrayView pBytes, qsizetype pOffset);

// A terminator a statement can end with: not empty, no blank, control
// character, quote or comment mark in it.
bool p_UsableTerminator(const QString& pTerminator);

// Decodes a WIN1250 script into its lines (p_SplitScriptLines). False when
// a byte has no character in WIN1250: pBadLine (from 1) and pBadByte tell
// the first one, and pLines is left empty.
bool p_DecodeScriptLines(QByteArrayView pBytes, QStringList& pLines, int& pBadLine, unsigned char& pBadByte);

// The terminator that a SET TERM line sets when pTerminator is in force:
// "SET TERM ^ ;" under ";" gives "^", "SET TERM ; ^" under "^" gives ";".
QString p_TerminatorFromLine(const QString& pLine, const QString& pTerminator);

// Adds one line to the statement collected so far; pScan carries where the
// text before it stands. Lines are joined by CR LF, so that a "--" comment
// ends with its line; the first line loses its leading blanks and every line
// its trailing ones, unless a literal runs on past it. True when the
// statement is complete: the last character of the line outside comments is
// the one-character terminator, in code. The terminator and what follows it
// (blanks and comments) are cut off; pScan then tells whether a comment
// opened after the terminator runs on.
bool p_AppendStatementLine(
    QString& pStatement, TSqlScan& pScan, const QString& pLine, const QString& pTerminator);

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
