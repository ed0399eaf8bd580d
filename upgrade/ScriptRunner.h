#pragma once
// The upgrade script runner: reads a script file line by line, classifies
// each line, collects statements and hands every complete statement to the
// statement executor (StatementExecutor.h). Status line and progress bar are
// reached through Upg.host().

#include "upgrade/ScriptParser.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

namespace qd::fb {
class Database;
}

// The state of one run of one script file.
struct TScriptContext {
    qd::fb::Database* Database = nullptr; // the statements run on its default transaction
    QString ScriptFile; // full path of the script
    QString LogFile; // full path of the upgrade log
    bool ShowStatements = false; // status line: each statement, else ProgressText
    QString ProgressText;
    QString Terminator = QStringLiteral(";");
    QString Statement; // the statement collected so far
    TSqlScan Scan; // where the collected text stands (in a literal, a comment)
    bool IsArchive = false; // the database file name carries an archive year
    bool IsImportDb = false; // the database is the import database
    bool ArchiveRun = true; // DBARCHIV: statements also run on archive databases
    bool ErrorMessages = true; // ERRORMESSAGE: a failed statement without DROP is an error
    bool Result = false;
    // Number of the line being parsed (from 1), for messages that name it,
    // and the line where the collected statement began.
    int LineNumber = 0;
    int StatementLine = 0;
    // Inside a comment that spans lines, opened on line CommentLine; outside
    // a statement (within one, Scan tells).
    bool InComment = false;
    int CommentLine = 0;
    // Everything on the database's default transaction is the executor's
    // own work (its commits and the pending group): nothing of others waits
    // there to be committed before the next statement. Cleared by the
    // CONNECT, RECONNECT and COMMIT lines.
    bool ExecutorOwnsTransaction = false;
    // Plain DML statements executed since the last commit, in order; they
    // are committed together and logged when they are (StatementExecutor.h).
    QStringList PendingDml;
    QElapsedTimer PendingSince;
    qsizetype PendingDmlChars = 0;
    qint64 LastGroupCommitMs = 0;
    bool CommittingGroup = false;
};

// What the lines of a script do to the database. The runner's own
// implementation works on the context's database; tests put a recorder in.
class TScriptActions {
public:
    virtual ~TScriptActions() = default;
    // A complete statement (p_ExecStatement); false stops the run.
    virtual bool execStatement(TScriptContext& context) = 0;
    // CONNECT: the database is closed; the next statement reopens it.
    virtual void connectLine(TScriptContext& context) = 0;
    // RECONNECT (p_Reconnect).
    virtual void reconnectLine(TScriptContext& context) = 0;
    // COMMIT: commit retaining of the default transaction.
    virtual void commitLine(TScriptContext& context) = 0;
    // The script itself is faulty (a statement or a comment never closed, a
    // character that cannot stand in a script, a SET TERM without a usable
    // terminator): the run stops as a failed statement does.
    virtual void scriptError(TScriptContext& context, const QString& message) = 0;
    // Commits the statements executed and not yet committed (before a script
    // command and at the end of the script); false stops the run.
    virtual bool commitPending(TScriptContext& context)
    {
        (void)context;
        return true;
    }
};

// The actions of a real run on context.Database.
class TDbScriptActions : public TScriptActions {
public:
    bool execStatement(TScriptContext& context) override;
    void connectLine(TScriptContext& context) override;
    void reconnectLine(TScriptContext& context) override;
    void commitLine(TScriptContext& context) override;
    void scriptError(TScriptContext& context, const QString& message) override;
    bool commitPending(TScriptContext& context) override;
};

// Runs a script file on pDb. True when the whole file was read; false when
// pScriptFile is empty, the script is refused (p_ScriptFault: nothing of it
// runs, the refusal is reported as a failed statement is) or a statement
// stopped the run. A missing or unreadable file raises
// qd::platform::FilesError; errors that the executor lets pass reach the
// caller.
// With pDigest (p_CheckScriptFile's), bytes that differ from the ones
// checked are refused the same way, naming the file.
bool p_RunScriptFile(qd::fb::Database& pDb, const QString& pScriptFile, const QString& pLogFile,
    bool pShowStatements, const QString& pProgressText, const QByteArray& pDigest = {});
// A script this program wrote itself (the import database's metadata
// script), run the same way but not judged by the encoding rule for
// delivered files: its texts came from a database as they were stored
// (an exception message created through a UTF-8 connection holds UTF-8),
// and its bytes go to the database as they are.
bool p_RunWrittenScriptFile(qd::fb::Database& pDb, const QString& pScriptFile, const QString& pLogFile,
    bool pShowStatements, const QString& pProgressText);

// The second pass of a run over lines already read: the progress bar, the
// message pump every 20 lines and the classification of every line. A line
// holding a forbidden character, a SET TERM without a usable terminator, and
// a statement or a comment still open at the end stop the run as script
// faults.
bool p_RunScriptLines(TScriptContext& pContext, const QStringList& pLines, TScriptActions& pActions);

// The lines read through the same rules without a database, before anything
// of them runs: empty when the script may run, else its first fault, naming
// the line.
QString p_ScriptFault(const QStringList& pLines);

// The same for a script file, read and decoded whole (a byte WIN1250 does not
// define is a fault). A missing or unreadable file raises
// qd::platform::FilesError.
QString p_ScriptFileFault(const QString& pScriptFile);

// One read of a script file by the plan: the fault p_ScriptFileFault gives
// (empty when it may run), the digest of the bytes read (p_ScriptDigest),
// and the statements a run would execute on a main database, or on an
// archive with pArchive (DBARCHIV_OFF obeyed), in order. A file that cannot
// be read raises qd::platform::FilesError.
// With pKeepLines, Lines holds the file's lines as decoded (a file that is
// stored, not run: the demo data).
struct TCheckedScript {
    QString Fault;
    QByteArray Digest;
    QStringList Statements;
    QStringList Lines;
};
TCheckedScript p_CheckScriptFile(const QString& pScriptFile, bool pArchive, bool pKeepLines = false);

// The digest by which a step knows the bytes its plan checked
// (qd::upgdata::kCheckedDigest).
QByteArray p_ScriptDigest(QByteArrayView pBytes);

// The fault of a file whose bytes are no longer those its plan checked.
QString p_ChangedSincePlanText(const QString& pFile);

// The message of a refused script: the file, that nothing of it ran, and the
// fault.
QString p_RefusedScriptText(const QString& pScriptFile, const QString& pFault);

// Reads a delivered script: WIN1250; CR LF, LF or CR line ends. Raises
// qd::platform::FilesError when the file cannot be read or holds a byte
// WIN1250 does not define (naming the file and the line).
QStringList p_ReadScriptFile(const QString& pScriptFile);

// One line as read; false stops the run.
bool p_ParseScriptLine(const QString& pLine, TScriptContext& pContext);
bool p_ParseScriptLine(const QString& pLine, TScriptContext& pContext, TScriptActions& pActions);

// True when a statement that failed twice is only logged.
bool p_FailureTolerated(const QString& pStatementText, const TScriptContext& pContext);

// The progress line shown before each statement: the fixed ProgressText, or
// the statement's description shortened to the width of the status line.
// Repaints at most every 100 ms; p_FlushScriptProgress shows what is pending.
void p_ShowStatementProgress(const TScriptContext& pContext);
void p_FlushScriptProgress();
