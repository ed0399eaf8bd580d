// The runner's line loop without a database: which statements reach the
// executor, with which terminator and under which directives.
#include "upgrade/ScriptParser.h"
#include "upgrade/ScriptRunner.h"
#include "upgrade/UpgradeRun.h"

#include <QThread>

#include <gtest/gtest.h>

namespace {

class Recorder : public TScriptActions {
public:
    QStringList events;
    // Statements containing this text fail (the executor answers false).
    QString failOn;

    bool execStatement(TScriptContext& context) override
    {
        events << "EXEC " + context.Statement;
        return failOn.isEmpty() || !context.Statement.contains(failOn);
    }
    void connectLine(TScriptContext&) override { events << "CONNECT"; }
    void reconnectLine(TScriptContext&) override { events << "RECONNECT"; }
    void commitLine(TScriptContext&) override { events << "COMMIT"; }
    void scriptError(TScriptContext&, const QString& message) override { events << "ERROR " + message; }
};

struct RunResult {
    bool result;
    QStringList events;
    TScriptContext context;
};

RunResult run(const QString& script, bool archive = false, const QString& failOn = {})
{
    TScriptContext context;
    context.IsArchive = archive;
    context.ProgressText = "Probíhá aktualizace ...";
    Recorder recorder;
    recorder.failOn = failOn;
    const bool result = p_RunScriptLines(context, p_SplitScriptLines(script), recorder);
    return { result, recorder.events, context };
}

TEST(ScriptLines, StatementsCommentsAndSetTerm)
{
    const RunResult r = run("SET SQL DIALECT 3;\r\n"
                            "SET NAMES WIN1250;\r\n"
                            "-- komentář\r\n"
                            "\r\n"
                            "CREATE TABLE A (\r\n"
                            "   ID INTEGER\r\n"
                            ");\r\n"
                            "SET TERM ^ ;\r\n"
                            "CREATE PROCEDURE P AS\r\n"
                            "BEGIN\r\n"
                            "  EXIT;\r\n"
                            "END^\r\n"
                            "SET TERM ; ^\r\n"
                            "INSERT INTO A VALUES (1);\r\n");
    EXPECT_TRUE(r.result);
    EXPECT_TRUE(r.context.Result);
    EXPECT_EQ(r.events,
        (QStringList { "EXEC CREATE TABLE A (\r\n   ID INTEGER\r\n)",
            "EXEC CREATE PROCEDURE P AS\r\nBEGIN\r\n  EXIT;\r\nEND", "EXEC INSERT INTO A VALUES (1)" }));
    EXPECT_EQ(r.context.Terminator, ";");
}

TEST(ScriptLines, TerminatorOnlyLineClosesTheStatement)
{
    const RunResult r = run("SET TERM !! ;\n"
                            "CREATE PROCEDURE P AS BEGIN EXIT; END!!\n"
                            "!!\n"
                            "!!\n"
                            "SET TERM ; !!\n");
    EXPECT_TRUE(r.result);
    // A two-character terminator ends a statement only on a line of its own;
    // an empty statement runs nothing.
    EXPECT_EQ(r.events, QStringList { "EXEC CREATE PROCEDURE P AS BEGIN EXIT; END!!" });
}

TEST(ScriptLines, CommandLinesInsideAStatementAreStatementText)
{
    // A command line continues the statement being collected, as isql reads
    // it; before, the collected text was dropped without a trace and the
    // terminator or the connection changed under the rest of the script.
    const RunResult r = run("INSERT INTO A\n"
                            "DBALL_OFF\n"
                            "VALUES (1);\n"
                            "UPDATE X\n"
                            "   SET TERM = 1;\n"
                            "CREATE TABLE B (ID INTEGER,\n"
                            "CONNECTED SMALLINT);\n"
                            "UPDATE A SET X = 1\n"
                            "COMMIT WORK;\n"
                            "DELETE FROM A\n"
                            "SET AUTODDL ON;\n"
                            "UPDATE ZAKAZKA SET TERMIN = NULL;\n"
                            "COMMIT;\n"
                            "SET TERM ^ ;\n"
                            "UPDATE B SET Y = 2^\n"
                            "SET TERM ; ^\n");
    EXPECT_TRUE(r.result);
    EXPECT_EQ(r.events,
        (QStringList { "EXEC INSERT INTO A\r\nDBALL_OFF\r\nVALUES (1)", "EXEC UPDATE X\r\n   SET TERM = 1",
            "EXEC CREATE TABLE B (ID INTEGER,\r\nCONNECTED SMALLINT)", "EXEC UPDATE A SET X = 1\r\nCOMMIT WORK",
            "EXEC DELETE FROM A\r\nSET AUTODDL ON", "EXEC UPDATE ZAKAZKA SET TERMIN = NULL", "COMMIT",
            "EXEC UPDATE B SET Y = 2" }));
    EXPECT_EQ(r.context.Terminator, ";");
}

TEST(ScriptLines, ConnectReconnectAndCommitLines)
{
    const RunResult r = run("CONNECT 'x.gdb';\nINSERT INTO A VALUES (1);\nRECONNECT\nCOMMIT;\n");
    EXPECT_EQ(r.events, (QStringList { "CONNECT", "EXEC INSERT INTO A VALUES (1)", "RECONNECT", "COMMIT" }));
}

TEST(ScriptLines, ArchiveDirectiveOnArchiveAndMainDatabases)
{
    const QString script = "DBARCHIV_OFF\n"
                           "INSERT INTO A VALUES (1);\n"
                           "INSERT INTO A VALUES (2)\n"
                           ";\n"
                           "DBARCHIV_ON\n"
                           "INSERT INTO A VALUES (3);\n";
    const RunResult onMain = run(script, false);
    EXPECT_EQ(onMain.events,
        (QStringList { "EXEC INSERT INTO A VALUES (1)", "EXEC INSERT INTO A VALUES (2)",
            "EXEC INSERT INTO A VALUES (3)" }));
    // On an archive the statement ending with its terminator is skipped, the
    // one closed by a terminator line runs.
    const RunResult onArchive = run(script, true);
    EXPECT_EQ(
        onArchive.events, (QStringList { "EXEC INSERT INTO A VALUES (2)", "EXEC INSERT INTO A VALUES (3)" }));
    EXPECT_TRUE(onArchive.context.ArchiveRun);
}

TEST(ScriptLines, ErrorMessageDirectiveSetsTheContext)
{
    const RunResult r = run("ERRORMESSAGE_OFF\nINSERT INTO A VALUES (1);\n");
    EXPECT_FALSE(r.context.ErrorMessages);
    EXPECT_TRUE(p_FailureTolerated("CREATE TABLE X (A INTEGER)", r.context));
    const RunResult on = run("ERRORMESSAGE_OFF\nERRORMESSAGE_ON\n");
    EXPECT_TRUE(on.context.ErrorMessages);
    EXPECT_FALSE(p_FailureTolerated("CREATE TABLE X (A INTEGER)", on.context));
    EXPECT_TRUE(p_FailureTolerated("ALTER TABLE X DROP A", on.context));
}

TEST(ScriptLines, AStatementCutOffAtTheEndFailsTheRunAndNeverRuns)
{
    // It ran on every row before (its WHERE line was lost), and the run
    // counted as done.
    const RunResult r = run("INSERT INTO A VALUES (1);\n"
                            "UPDATE SUBJEKT SET NAZEV = 'PREPSANO'");
    EXPECT_FALSE(r.result);
    EXPECT_FALSE(r.context.Result);
    EXPECT_EQ(r.events,
        (QStringList { "EXEC INSERT INTO A VALUES (1)", "ERROR " + p_PendingStatementMessage(2, ";") }));
    EXPECT_EQ(p_PendingStatementMessage(2, ";"),
        QString::fromUtf8(
            "Příkaz začínající na řádku 2 skriptu není do konce skriptu ukončen (chybí \";\"); skript je "
            "zřejmě neúplný."));

    // Also on an archive after DBARCHIV_OFF, and under a terminator of two
    // characters (its line is missing).
    const RunResult archive = run("DBARCHIV_OFF\nINSERT INTO A VALUES (1)", true);
    EXPECT_FALSE(archive.result);
    EXPECT_EQ(archive.events, QStringList { "ERROR " + p_PendingStatementMessage(2, ";") });
    const RunResult longTerm = run("SET TERM !! ;\nCREATE PROCEDURE P AS BEGIN EXIT; END!!\n");
    EXPECT_FALSE(longTerm.result);
    EXPECT_EQ(longTerm.events, QStringList { "ERROR " + p_PendingStatementMessage(2, "!!") });
}

TEST(ScriptLines, SetTermWithoutAUsableTerminatorFailsTheRun)
{
    // "SET TERM ;" under ";" gave an empty terminator: every later line was
    // collected into one statement, and the rest of the script was lost.
    const struct {
        const char* script;
        int line;
        const char* derived;
    } cases[] = {
        { "INSERT INTO A VALUES (1);\nSET TERM ;\nINSERT INTO A VALUES (2);\n", 2, "" },
        { "SET TERM ^ ;\nSET TERM ^\n", 2, "" },
        { "SET TERM ' ;\n", 1, "'" },
        { "SET TERM -- ;\n", 1, "" },
        { "SET TERM ^ ^ ;\n", 1, "^ ^" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const RunResult r = run(c.script);
        EXPECT_FALSE(r.result);
        ASSERT_FALSE(r.events.isEmpty());
        EXPECT_EQ(r.events.back(), "ERROR " + p_UnusableTerminatorMessage(c.line, c.derived));
        EXPECT_FALSE(r.events.contains("EXEC INSERT INTO A VALUES (2)"));
    }
    EXPECT_EQ(p_UnusableTerminatorMessage(2, ""),
        QString::fromUtf8(
            "Příkaz SET TERM na řádku 2 skriptu neurčuje použitelný nový ukončovací znak (žádný)."));

    // A comment on the line is no part of the terminator.
    const RunResult commented = run("SET TERM ^ ; /* procedury */\nCREATE PROCEDURE P AS BEGIN EXIT; END^\n"
                                    "SET TERM ; ^ -- zpět\nINSERT INTO A VALUES (3);\n");
    EXPECT_TRUE(commented.result);
    EXPECT_EQ(commented.events,
        (QStringList { "EXEC CREATE PROCEDURE P AS BEGIN EXIT; END", "EXEC INSERT INTO A VALUES (3)" }));
}

TEST(ScriptLines, AFailedStatementStopsTheRun)
{
    const RunResult r = run(
        "INSERT INTO A VALUES (1);\nINSERT INTO B VALUES (2);\nINSERT INTO A VALUES (3);\n", false, "INTO B");
    EXPECT_FALSE(r.result);
    EXPECT_EQ(r.events, (QStringList { "EXEC INSERT INTO A VALUES (1)", "EXEC INSERT INTO B VALUES (2)" }));
}

TEST(ScriptLines, CrOnlyLineEndsRunEveryStatement)
{
    // Saved with CR-only line ends, the first line's comment once swallowed
    // the whole script while the run counted as done.
    const RunResult r = run("/* aktualizace */\rCREATE TABLE A (ID INTEGER);\rINSERT INTO A\rVALUES (1);\r");
    EXPECT_TRUE(r.result);
    EXPECT_EQ(r.events,
        (QStringList { "EXEC CREATE TABLE A (ID INTEGER)", "EXEC INSERT INTO A\r\nVALUES (1)" }));
}

TEST(ScriptLines, BlockCommentsSpanningLinesAreSkippedWhole)
{
    // The inner lines of a comment opened at the start of a line are
    // skipped, and what follows its closing "*/" is read as a line; the
    // closing line's "*/" ended the script with "Token unknown" before.
    const RunResult r = run("/* Aktualizace\n"
                            "   INSERT INTO A VALUES (0);\n"
                            "   COMMIT;\n"
                            "*/\n"
                            "INSERT INTO A VALUES (1);\n"
                            "  /* a /* b */ /* otevřený\n"
                            "   ;\n"
                            "   konec */ INSERT INTO A VALUES (2);\n"
                            "/* celý */ COMMIT;\n"
                            "/* a */ /**/ -- b\n"
                            "/* a */\t/* b */ INSERT INTO A VALUES (7); /* c */ /* d\n"
                            "*/ /* e */\n"
                            "INSERT INTO A\n"
                            "/* uvnitř příkazu; */\n"
                            "VALUES (3);\n"
                            "/* konec skriptu\n"
                            "   verze 1.7.9 */\n");
    EXPECT_TRUE(r.result);
    // A comment line inside a statement is its text, as isql sends it.
    EXPECT_EQ(r.events,
        (QStringList { "EXEC INSERT INTO A VALUES (1)", "EXEC INSERT INTO A VALUES (2)", "COMMIT",
            "EXEC INSERT INTO A VALUES (7)", "EXEC INSERT INTO A\r\n/* uvnitř příkazu; */\r\nVALUES (3)" }));
}

TEST(ScriptLines, InlineCommentsAndCommentMarksInLiteralsAreStatementText)
{
    // Any line holding "/*" was taken for a comment: the statements before
    // an inline comment and those with "/*" in a literal never ran, and a
    // procedure or trigger lost its body lines with a trailing comment.
    const RunResult r = run("UPDATE SUBJEKT SET NAZEV = 'Upraveno' WHERE ID_SUB = 1; /* oprava */\n"
                            "INSERT INTO T VALUES ('a/*b');\n"
                            "INSERT INTO T VALUES ('c--d', 'it''s /* ; */'); -- poznámka\n"
                            "INSERT INTO T VALUES (q'{e'/*f}', Q'!g;!', \"X/*\");\n"
                            "UPDATE T SET A = 1 -- poznámka; ne konec\n"
                            "  WHERE B = 2;\n"
                            "   -- odsazený komentář\n"
                            "INSERT INTO T VALUES ('první;\n"
                            "druhý /* ;\n"
                            "');\n"
                            "INSERT INTO T VALUES ('a  \n"
                            "\n"
                            "b');\n"
                            "UPDATE T SET A = 2 /* dočasně;\n"
                            "  vypnuto; */\n"
                            "  WHERE B = 3;\n"
                            "INSERT INTO T VALUES (4); /* začátek\n"
                            "   INSERT INTO T VALUES (5);\n"
                            "konec */ INSERT INTO T VALUES (6);\n"
                            "SET TERM ^ ;\n"
                            "CREATE TRIGGER TR FOR T AS\n"
                            "BEGIN\n"
                            "  NEW.A = 1; /* oprava */\n"
                            "  /* celý řádek */\n"
                            "  NEW.B = 'x/*y'; -- konec\n"
                            "END^ /* spoušť */\n"
                            "SET TERM ; ^\n");
    EXPECT_TRUE(r.result);
    EXPECT_EQ(r.events,
        (QStringList { "EXEC UPDATE SUBJEKT SET NAZEV = 'Upraveno' WHERE ID_SUB = 1",
            "EXEC INSERT INTO T VALUES ('a/*b')", "EXEC INSERT INTO T VALUES ('c--d', 'it''s /* ; */')",
            "EXEC INSERT INTO T VALUES (q'{e'/*f}', Q'!g;!', \"X/*\")",
            "EXEC UPDATE T SET A = 1 -- poznámka; ne konec\r\n  WHERE B = 2",
            "EXEC INSERT INTO T VALUES ('první;\r\ndruhý /* ;\r\n')",
            "EXEC INSERT INTO T VALUES ('a  \r\n\r\nb')",
            "EXEC UPDATE T SET A = 2 /* dočasně;\r\n  vypnuto; */\r\n  WHERE B = 3",
            "EXEC INSERT INTO T VALUES (4)", "EXEC INSERT INTO T VALUES (6)",
            "EXEC CREATE TRIGGER TR FOR T AS\r\nBEGIN\r\n  NEW.A = 1; /* oprava */\r\n  /* celý řádek "
            "*/\r\n  NEW.B = 'x/*y'; -- konec\r\nEND" }));
    EXPECT_EQ(r.context.Terminator, ";");
    EXPECT_FALSE(r.context.InComment);
}

TEST(ScriptLines, ACommentOpenAtTheEndFailsTheRunNamingItsLine)
{
    const RunResult r = run("INSERT INTO A VALUES (1);\n"
                            "\n"
                            "INSERT INTO A VALUES (2);\n"
                            "/* konec skriptu\n"
                            "   verze 1.7.9\n");
    EXPECT_FALSE(r.result);
    EXPECT_FALSE(r.context.Result);
    ASSERT_EQ(r.events.size(), 3);
    EXPECT_EQ(r.events[0], "EXEC INSERT INTO A VALUES (1)");
    EXPECT_EQ(r.events[1], "EXEC INSERT INTO A VALUES (2)");
    EXPECT_EQ(r.events[2],
        QString::fromUtf8("ERROR Komentář otevřený na řádku 4 skriptu není do konce skriptu uzavřen (chybí \"*/\")."));

    // Opened inside a statement (its text runs on in the comment), or after
    // a statement's terminator.
    const RunResult inStatement = run("INSERT INTO A VALUES (1);\n"
                                      "INSERT INTO A\n"
                                      "VALUES (2) /* konec\n"
                                      "   verze 1.7.9\n");
    EXPECT_FALSE(inStatement.result);
    EXPECT_EQ(inStatement.events,
        (QStringList { "EXEC INSERT INTO A VALUES (1)", "ERROR " + p_UnclosedCommentMessage(3) }));
    const RunResult afterStatement = run("INSERT INTO A VALUES (1); /* konec\n"
                                         "   verze 1.7.9\n");
    EXPECT_FALSE(afterStatement.result);
    EXPECT_EQ(afterStatement.events,
        (QStringList { "EXEC INSERT INTO A VALUES (1)", "ERROR " + p_UnclosedCommentMessage(1) }));
}

TEST(ScriptLines, AForbiddenCharacterAnywhereStopsTheRunAtItsLine)
{
    // The engine ran only the text before the NUL: every row was renamed.
    const QString nul = QStringLiteral("INSERT INTO A VALUES (1);\n"
                                       "UPDATE SUBJEKT\n"
                                       "SET NAZEV = 'PREPSANO'")
        + QChar(u'\0')
        + QStringLiteral(" WHERE ID_SUB = 999;\n"
                         "INSERT INTO A VALUES (2);\n");
    const RunResult r = run(nul);
    EXPECT_FALSE(r.result);
    EXPECT_EQ(r.events,
        (QStringList { "EXEC INSERT INTO A VALUES (1)",
            QString::fromUtf8(
                "ERROR Řádek 3 skriptu obsahuje znak, který ve skriptu nemůže stát (kód 0x00).") }));

    // In a comment, at a line's end (a DOS end-of-file mark) or alone on a
    // line, and the replacement character of an undecodable byte.
    const struct {
        QString script;
        int line;
        const char* code;
    } cases[] = {
        { QStringLiteral("-- pozn\x01\nINSERT INTO A VALUES (1);\n"), 1, "01" },
        { QStringLiteral("INSERT INTO A VALUES (1);\x1a\n"), 1, "1A" },
        { QStringLiteral("INSERT INTO A VALUES (1);\n\x1a"), 2, "1A" },
        { QStringLiteral("INSERT INTO A VALUES ('\f');\n"), 1, "0C" },
        { QStringLiteral("\n/* ") + QChar(0xFFFD) + QStringLiteral(" */\n"), 2, "FFFD" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script.toStdString());
        const RunResult bad = run(c.script);
        EXPECT_FALSE(bad.result);
        ASSERT_FALSE(bad.events.isEmpty());
        EXPECT_EQ(bad.events.back(),
            QString::fromUtf8(
                "ERROR Řádek %1 skriptu obsahuje znak, který ve skriptu nemůže stát (kód 0x%2).")
                .arg(c.line)
                .arg(QString::fromUtf8(c.code)));
    }
    // Tabs are blanks.
    const RunResult tabs = run("\tINSERT INTO A\tVALUES (1);\t\n");
    EXPECT_TRUE(tabs.result);
}

TEST(ScriptFault, TheWholeScriptIsCheckedBeforeAnythingRuns)
{
    const struct {
        QString script;
        QString fault;
    } cases[] = {
        { QStringLiteral("INSERT INTO A VALUES (1);\r\nUPDATE SUBJEKT SET NAZEV = 'PREPSANO'\r\n"),
            p_PendingStatementMessage(2, ";") },
        { QStringLiteral("INSERT INTO A VALUES (1);\r\nINSERT INTO A VALUES ('a;\r\n"),
            p_PendingStatementMessage(2, ";") },
        { QStringLiteral("INSERT INTO A VALUES (1);\r\n/* konec\r\n"), p_UnclosedCommentMessage(2) },
        { QStringLiteral("INSERT INTO A VALUES (1);\r\nSET TERM ;\r\nINSERT INTO A VALUES (2);\r\n"),
            p_UnusableTerminatorMessage(2, "") },
        { QStringLiteral("INSERT INTO A VALUES (1);\r\n-- ") + QChar(u'\0') + QStringLiteral("\r\n"),
            p_ForbiddenSqlCharMessage(2, QChar(u'\0')) },
        // Sound scripts: a final statement closed by its terminator, with or
        // without a line end after it; commands need none.
        { QStringLiteral("INSERT INTO A VALUES (1);"), QString() },
        { QStringLiteral(
              "SET TERM ^ ;\r\nCREATE PROCEDURE P AS BEGIN EXIT; END\r\n^\r\nSET TERM ; ^\r\nCOMMIT"),
            QString() },
        { QString(), QString() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script.toStdString());
        EXPECT_EQ(p_ScriptFault(p_SplitScriptLines(c.script)), c.fault);
    }
}

TEST(ScriptFault, AByteWin1250DoesNotDefineNamesItsLine)
{
    QStringList lines;
    int line = 0;
    unsigned char byte = 0;
    EXPECT_TRUE(p_DecodeScriptLines("a\r\n\x8a\xe8\r\nb", lines, line, byte));
    EXPECT_EQ(lines, (QStringList { "a", QString::fromUtf8("Šč"), "b" }));
    const struct {
        QByteArray bytes;
        int line;
        unsigned char byte;
    } cases[] = {
        { QByteArray("INSERT INTO A VALUES (1);\r\n\r\nINSERT INTO A VALUES ('\x98');\r\n"), 3, 0x98 },
        { QByteArray("a\rb\nc\r\n\x81"), 4, 0x81 },
        { QByteArray("\x90"), 1, 0x90 },
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(p_DecodeScriptLines(c.bytes, lines, line, byte));
        EXPECT_EQ(line, c.line);
        EXPECT_EQ(byte, c.byte);
        EXPECT_TRUE(lines.isEmpty());
    }
    EXPECT_EQ(p_UndecodableByteMessage(3, 0x98),
        QString::fromUtf8("Bajt 0x98 na řádku 3 skriptu nemá ve znakové sadě WIN1250 žádný znak."));
}

TEST(ScriptLines, EmptyScriptRunsNothingAndSucceeds)
{
    const RunResult r = run("");
    EXPECT_TRUE(r.result);
    EXPECT_TRUE(r.events.isEmpty());
    const RunResult blanks = run("\r\n   \r\n\t\r\n");
    EXPECT_TRUE(blanks.result);
    EXPECT_TRUE(blanks.events.isEmpty());
}

TEST(ScriptLines, ProgressAndMessagePumpEveryTwentyLines)
{
    TWindowlessHost host;
    Upg.Host = &host;
    QString script;
    for (int i = 0; i < 100; ++i)
        script += QStringLiteral("INSERT INTO A VALUES (%1);\n").arg(i);
    const RunResult r = run(script);
    Upg.Host = nullptr;
    EXPECT_TRUE(r.result);
    EXPECT_EQ(r.events.size(), 100);
    // Counter from 2 to 101: 20, 40, 60, 80 and 100.
    EXPECT_EQ(host.eventPumps, 5);
    // The bar ends at its maximum, and fast lines are not painted one by one.
    EXPECT_EQ(host.progressMaximum(), 100);
    EXPECT_EQ(host.progressPosition(), 100);
    EXPECT_LT(host.progressRepaints, 10);
}

} // namespace

namespace {

TEST(ProgressLine, DescriptionFitsTheStatusLineAndRepaintsAreThrottled)
{
    TWindowlessHost host;
    host.setStatusWidth(120, 10); // room for 10 characters after the 20-pixel margin
    Upg.Host = &host;
    TScriptContext context;
    context.ShowStatements = true;
    context.Statement = "CREATE TABLE SPIS (\r\nID INTEGER\r\n)";
    p_FlushScriptProgress();
    QThread::msleep(120);
    p_ShowStatementProgress(context);
    EXPECT_EQ(host.statusText(), QString::fromUtf8("Vytvoření  ..."));

    // At once after it, the next statement waits for the next repaint.
    context.Statement = "DROP VIEW V";
    p_ShowStatementProgress(context);
    EXPECT_EQ(host.statusText(), QString::fromUtf8("Vytvoření  ..."));
    p_FlushScriptProgress();
    EXPECT_EQ(host.statusText(), QString::fromUtf8("Smazání pohledu V").left(10) + " ...");

    // The fixed text is set once and not repainted while it stays.
    context.ShowStatements = false;
    context.ProgressText = QString::fromUtf8("Probíhá aktualizace ...");
    const int before = host.statusRepaints;
    p_ShowStatementProgress(context);
    p_ShowStatementProgress(context);
    EXPECT_EQ(host.statusText(), context.ProgressText);
    EXPECT_EQ(host.statusRepaints, before + 1);
    Upg.Host = nullptr;
}

} // namespace
