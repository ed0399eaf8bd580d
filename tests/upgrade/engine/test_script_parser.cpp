// The pure rules of the script format, from tables.
#include "upgrade/ScriptParser.h"

#include <gtest/gtest.h>

namespace {

using K = TScriptLineKind;

struct LineCase {
    const char* line;
    const char* terminator;
    K kind;
    // A statement is being collected: the line may continue it.
    bool collecting = false;
};

void PrintTo(const LineCase& c, std::ostream* os)
{
    *os << '"' << c.line << "\" under \"" << c.terminator << '"' << (c.collecting ? " collecting" : "");
}

class ClassifyLine : public ::testing::TestWithParam<LineCase> { };

TEST_P(ClassifyLine, GivesKind)
{
    const LineCase& c = GetParam();
    EXPECT_STREQ(p_ScriptLineKindName(
                     p_ClassifyScriptLine(
                         QString::fromUtf8(c.line), QString::fromUtf8(c.terminator), c.collecting)),
        p_ScriptLineKindName(c.kind));
}

const LineCase kLineCases[] = {
    // 1-2: comment lines are those that, trimmed, begin with "/*" or "--".
    { "/* komentář */", ";", K::BlockComment },
    { "   /* odsazený */", ";", K::BlockComment },
    { "/* a */ INSERT INTO T VALUES (1);", ";", K::BlockComment },
    { "-- komentář", ";", K::LineComment },
    { "--", ";", K::LineComment },
    { "  -- odsazený komentář", ";", K::LineComment },
    { "\t/*", ";", K::BlockComment },
    // Mended: "/*" or "--" after statement text or in a literal is statement
    // text (the first two were skipped whole, nothing of them ran).
    { "CREATE TABLE X (A INTEGER); /* poznámka */", ";", K::StatementText },
    { "INSERT INTO T VALUES ('a/*b');", ";", K::StatementText },
    { "SELECT 1 FROM RDB$DATABASE; -- konec", ";", K::StatementText },
    { "   pokračování komentáře */", ";", K::StatementText },
    // 3-6: SET phrases at the start of the trimmed line only.
    { "SET NAMES WIN1250;", ";", K::SetNames },
    { "  set names win1250;", ";", K::SetNames },
    { "SET SQL DIALECT 3;", ";", K::SetSqlDialect },
    { "SET AUTODDL ON;", ";", K::SetAutoDdl },
    { "SET AUTODDL", ";", K::SetAutoDdl },
    { "SET TERM ^ ;", ";", K::SetTerm },
    { "\tSET TERM ; ^", "^", K::SetTerm },
    { "set term !! ;", ";", K::SetTerm },
    // Mended: these hold the phrases but are statements.
    { "UPDATE ZAKAZKA SET TERMIN = NULL;", ";", K::StatementText },
    { "UPDATE FIRMA SET NAMESTI = 'x';", ";", K::StatementText },
    { "UPDATE T SET SQL DIALECTX = 1;", ";", K::StatementText },
    { "  SET TERMIN = NULL,", ";", K::StatementText },
    { "UPDATE T SET AUTODDL_FLAG = 1;", ";", K::StatementText },
    // 7-8: CONNECT / RECONNECT at the very start (leading blanks count).
    { "CONNECT 'zhevor.gdb' USER 'SYSDBA';", ";", K::Connect },
    { "connect", ";", K::Connect },
    { "  CONNECT 'x';", ";", K::StatementText },
    { "RECONNECT;", ";", K::Reconnect },
    { "reconnect", ";", K::Reconnect },
    // 9: the trimmed line equals the terminator.
    { ";", ";", K::TerminatorOnly },
    { "   ^  ", "^", K::TerminatorOnly },
    { "!!", "!!", K::TerminatorOnly },
    { "^", ";", K::StatementText },
    // 10: COMMIT whatever follows.
    { "COMMIT;", ";", K::Commit },
    { "COMMIT WORK;", ";", K::Commit },
    { "commit work ^", "^", K::Commit },
    { "COMMITMENT_TABLE", ";", K::Commit },
    { " COMMIT;", ";", K::StatementText },
    // 11-16: directives.
    { "DBARCHIV_ON", ";", K::DbArchivOn },
    { "DBARCHIV_OFF", ";", K::DbArchivOff },
    { "dbarchiv_off;", ";", K::DbArchivOff },
    { "DBALL_ON", ";", K::DbAllOn },
    { "DBALL_OFF", ";", K::DbAllOff },
    { "ERRORMESSAGE_ON", ";", K::ErrorMessageOn },
    { "ERRORMESSAGE_OFF", ";", K::ErrorMessageOff },
    { " DBARCHIV_OFF", ";", K::StatementText },
    // 17: anything else.
    { "CREATE TABLE SPIS (ID INTEGER);", ";", K::StatementText },
    { "BEGIN", "^", K::StatementText },
    // Mended: while a statement is collected, the command lines of cases 3-8
    // and 10-16 continue it ("UPDATE X" + "   SET TERM = 1;" once changed the
    // terminator, "CONNECTED SMALLINT);" once closed the database); comments
    // and the terminator line keep their rules.
    { "   SET TERM = 1;", ";", K::StatementText, true },
    { "SET TERM ^ ;", ";", K::StatementText, true },
    { "SET NAMES WIN1250;", ";", K::StatementText, true },
    { "SET SQL DIALECT 3;", ";", K::StatementText, true },
    { "SET AUTODDL ON;", ";", K::StatementText, true },
    { "CONNECTED SMALLINT);", ";", K::StatementText, true },
    { "RECONNECT", ";", K::StatementText, true },
    { "COMMIT_DATE DATE);", ";", K::StatementText, true },
    { "DBARCHIV_ON", ";", K::StatementText, true },
    { "DBARCHIV_OFF", ";", K::StatementText, true },
    { "DBALL_ON", ";", K::StatementText, true },
    { "DBALL_OFF", ";", K::StatementText, true },
    { "ERRORMESSAGE_ON", ";", K::StatementText, true },
    { "ERRORMESSAGE_OFF", ";", K::StatementText, true },
    // Mended: a comment line inside a statement is its text, as isql
    // sends it (a procedure keeps the comments of its body).
    { "/* komentář */", ";", K::StatementText, true },
    { "-- komentář", ";", K::StatementText, true },
    { "  ;  ", ";", K::TerminatorOnly, true },
    { "^", "^", K::TerminatorOnly, true },
};

INSTANTIATE_TEST_SUITE_P(Table, ClassifyLine, ::testing::ValuesIn(kLineCases));

TEST(SqlScan, LiteralsNamesAndCommentsAcrossLines)
{
    using S = TSqlTextState;
    // Each case scans its lines in turn from plain code: the state after the
    // last line, the last character outside comments and whether it stands
    // in code, and the text without comments.
    const struct {
        QStringList lines;
        S state;
        qsizetype last;
        bool lastInCode;
        const char* code;
    } cases[] = {
        { { "INSERT INTO T VALUES (1); /* oprava */" }, S::Code, 24, true, "INSERT INTO T VALUES (1); " },
        { { "INSERT INTO T VALUES ('a/*b');" }, S::Code, 29, true, "INSERT INTO T VALUES ('a/*b');" },
        { { "X = 'it''s -- ne';" }, S::Code, 17, true, "X = 'it''s -- ne';" },
        { { "X = 1; -- a /* b" }, S::Code, 5, true, "X = 1; " },
        { { "X = 1; /* a -- b" }, S::BlockComment, 5, true, "X = 1; " },
        { { "X = q'{a'/*}' ;" }, S::Code, 14, true, "X = q'{a'/*}' ;" },
        { { "X = Q'(a)'" }, S::Code, 9, false, "X = Q'(a)'" },
        { { "X = q'!a;" }, S::QLiteral, 8, false, "X = q'!a;" },
        { { "X = q'!a;", "b!';" }, S::Code, 3, true, "b!';" },
        // "q" ending a name opens no q-literal.
        { { "X = abq'a'" }, S::Code, 9, false, "X = abq'a'" },
        { { "SELECT \"A/*\" FROM T;" }, S::Code, 19, true, "SELECT \"A/*\" FROM T;" },
        { { "X = 'a;", "b'" }, S::Code, 1, false, "b'" },
        { { "X = 'a;" }, S::Literal, 6, false, "X = 'a;" },
        { { "/* a", "b */ Y;  " }, S::Code, 6, true, " Y;  " },
        { { "/* a", "b ; c" }, S::BlockComment, -1, false, "" },
        { { "/*/ ; */ Z" }, S::Code, 9, true, " Z" },
        { { "   " }, S::Code, -1, false, "   " },
    };
    for (const auto& c : cases) {
        TSqlScan scan;
        TSqlLineEnd end;
        QString code;
        for (const QString& line : c.lines) {
            code.clear();
            end = p_ScanSqlLine(line, scan, &code);
        }
        SCOPED_TRACE(c.lines.join(" | ").toStdString());
        EXPECT_EQ(static_cast<int>(scan.State), static_cast<int>(c.state));
        EXPECT_EQ(end.LastSignificant, c.last);
        EXPECT_EQ(end.LastInCode, c.lastInCode);
        EXPECT_EQ(code, QString::fromUtf8(c.code));
    }
    EXPECT_EQ(p_BlockCommentEnd(u"a */ b */", 0), 4);
    EXPECT_EQ(p_BlockCommentEnd(u"/*/ x", 2), -1);
}

TEST(SqlText, CharactersThatCannotStandInIt)
{
    struct {
        QString text;
        qsizetype at;
    } cases[] = {
        { QStringLiteral("UPDATE SUBJEKT SET NAZEV = 'PREPSANO'"), -1 },
        { QString::fromUtf8("INSERT INTO T VALUES ('Žluťoučký kůň',\t1)\r\n"), -1 },
        { QStringLiteral("UPDATE SUBJEKT SET NAZEV = 'PREPSANO'") + QChar(u'\0') + QStringLiteral(" WHERE ID_SUB = 999"),
            37 },
        { QStringLiteral("SELECT 1\x01 FROM RDB$DATABASE"), 8 },
        { QStringLiteral("SELECT '") + QChar(0xFFFD) + QStringLiteral("' FROM RDB$DATABASE"), 8 },
        { QStringLiteral("A\x1a"), 1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(p_ForbiddenSqlCharAt(c.text), c.at) << c.text.toStdString();
}

TEST(Terminator, DerivedFromSetTermLines)
{
    struct {
        const char* line;
        const char* current;
        const char* expected;
    } cases[] = {
        { "SET TERM ^ ;", ";", "^" },
        { "SET TERM ; ^", "^", ";" },
        { "set term ^ ;", ";", "^" },
        { "  SET TERM !! ;  ", ";", "!!" },
        { "SET TERM ; !!", "!!", ";" },
        { "SET TERM go ;", ";", "GO" },
        { "SET TERM ; GO", "GO", ";" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(p_TerminatorFromLine(QString::fromUtf8(c.line), QString::fromUtf8(c.current)),
            QString::fromUtf8(c.expected))
            << c.line << " under " << c.current;
}

TEST(StatementLines, CollectTrimJoinAndCut)
{
    QString statement;
    TSqlScan scan;
    EXPECT_FALSE(p_AppendStatementLine(statement, scan, "   CREATE TABLE T (", ";"));
    EXPECT_EQ(statement, "CREATE TABLE T (");
    EXPECT_FALSE(p_AppendStatementLine(statement, scan, "  A INTEGER", ";"));
    // A terminator inside a line does not end the statement.
    EXPECT_FALSE(p_AppendStatementLine(statement, scan, "  , B VARCHAR(10) DEFAULT ';' ", ";"));
    EXPECT_TRUE(p_AppendStatementLine(statement, scan, ");  ", ";"));
    EXPECT_EQ(statement, "CREATE TABLE T (\r\n  A INTEGER\r\n  , B VARCHAR(10) DEFAULT ';'\r\n)");

    // Only the last character counts, and what stands before it stays.
    statement.clear();
    EXPECT_TRUE(p_AppendStatementLine(statement, scan, "SELECT 1 FROM RDB$DATABASE ;", ";"));
    EXPECT_EQ(statement, "SELECT 1 FROM RDB$DATABASE ");

    // A two-character terminator never ends a statement line.
    statement.clear();
    EXPECT_FALSE(p_AppendStatementLine(statement, scan, "END!!", "!!"));
    EXPECT_EQ(statement, "END!!");

    // Under "^" a ";" is body text.
    statement.clear();
    EXPECT_FALSE(p_AppendStatementLine(statement, scan, "BEGIN EXIT;", "^"));
    EXPECT_TRUE(p_AppendStatementLine(statement, scan, "END^", "^"));
    EXPECT_EQ(statement, "BEGIN EXIT;\r\nEND");

    // Comments after the terminator are cut off with it; one that runs on
    // is left open in the scan. A trailing "--" comment keeps its line end.
    statement.clear();
    EXPECT_FALSE(p_AppendStatementLine(statement, scan, "UPDATE T SET A = 1 -- oprava;", ";"));
    EXPECT_TRUE(p_AppendStatementLine(statement, scan, "WHERE B = 2; /* konec", ";"));
    EXPECT_EQ(statement, "UPDATE T SET A = 1 -- oprava;\r\nWHERE B = 2");
    EXPECT_EQ(scan.State, TSqlTextState::BlockComment);

    // Trailing blanks of a line that ends inside a literal are its text.
    statement.clear();
    scan = TSqlScan();
    EXPECT_FALSE(p_AppendStatementLine(statement, scan, "INSERT INTO T VALUES ('a  ", ";"));
    EXPECT_FALSE(p_AppendStatementLine(statement, scan, "", ";"));
    EXPECT_TRUE(p_AppendStatementLine(statement, scan, "  b');", ";"));
    EXPECT_EQ(statement, "INSERT INTO T VALUES ('a  \r\n\r\n  b')");
}

TEST(StatementLines, ALongStatementIsNotCopiedForEachLine)
{
    // Each line ending in a blank made a trimmed copy of everything collected
    // so far: 8 s for a statement of 80,000 lines, 45 s for 160,000. Appended
    // in place, the text moves only when its buffer grows.
    QString statement;
    TSqlScan scan;
    const QChar* buffer = nullptr;
    int moves = 0;
    const int lines = 20000;
    for (int i = 0; i < lines; ++i) {
        ASSERT_FALSE(p_AppendStatementLine(statement, scan, QStringLiteral("  , ('%1', 2) ").arg(i), ";"));
        if (statement.constData() != buffer) {
            ++moves;
            buffer = statement.constData();
        }
    }
    EXPECT_TRUE(p_AppendStatementLine(statement, scan, ";", ";"));
    EXPECT_LT(moves, 200);
    EXPECT_TRUE(statement.startsWith(", ('0', 2)\r\n  , ('1', 2)\r\n"));
    EXPECT_TRUE(statement.endsWith("\r\n  , ('19999', 2)"));
}

TEST(FailureTolerated, DropAnywhereOrMessagesOff)
{
    struct {
        const char* statement;
        bool errorMessages;
        bool tolerated;
    } cases[] = {
        { "DROP TABLE X", true, true },
        { "alter table SPIS drop NAZEV", true, true },
        { "UPDATE T SET ID_DROP = 1", true, true },
        { "CREATE TABLE X (A INTEGER)", true, false },
        { "CREATE TABLE X (A INTEGER)", false, true },
        { "INSERT INTO T VALUES (1)", false, true },
    };
    for (const auto& c : cases)
        EXPECT_EQ(p_FailureToleratedText(QString::fromUtf8(c.statement), c.errorMessages), c.tolerated)
            << c.statement;
}

TEST(PlainDml, OnlyTheFourStatementKinds)
{
    struct {
        const char* statement;
        bool dml;
    } cases[] = {
        { "INSERT INTO T VALUES (1)", true },
        { "insert into T values (1)", true },
        { "  UPDATE T SET A = 1", true },
        { "UPDATE OR INSERT INTO T (ID) VALUES (1) MATCHING (ID)", true },
        { "DELETE FROM T", true },
        { "MERGE INTO T USING S ON T.ID = S.ID WHEN MATCHED THEN DELETE", true },
        { "UPDATE\r\nT SET A = 1", true },
        { "CREATE TABLE T (ID INTEGER)", false },
        { "ALTER TABLE T ADD X INTEGER", false },
        { "EXECUTE PROCEDURE P_UPDATE", false },
        { "EXECUTE BLOCK AS BEGIN INSERT INTO T VALUES (1); END", false },
        { "SELECT * FROM T", false },
        { "GRANT INSERT ON T TO U", false },
        { "UPDATES_LOG", false },
        { "INSERT_X", false },
        { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(p_IsPlainDml(QString::fromUtf8(c.statement)), c.dml) << c.statement;
}

TEST(DescribeStatement, CzechWordsInOrderInsideWordsToo)
{
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        { "CREATE TABLE SPIS", "Vytvoření tabulky SPIS" },
        { "alter table SPIS add NAZEV VARCHAR(10)", "Změna tabulky SPIS přidání NAZEV VARCHAR(10)" },
        { "DROP VIEW V_SPIS", "Smazání pohledu V_SPIS" },
        { "CREATE DOMAIN T_POCNAD AS INTEGER", "Vytvoření domény T_POCNAD AS INTEGER" },
        { "ALTER TABLE X ADD CONSTRAINT PK_X", "Změna tabulky X přidání omezení PK_X" },
        { "CREATE EXCEPTION E_CHYBA 'x'", "Vytvoření výjimky E_CHYBA 'x'" },
        { "EXECUTE PROCEDURE P_X", "Spuštění procedury P_X" },
        { "CREATE TRIGGER TR_X FOR X", "Vytvoření spouště TR_X FOR X" },
        { "UPDATE LADDER SET X = 1", "UPDATE LpřidáníER SET X = 1" },
        { "INSERT INTO T VALUES (1)", "INSERT INTO T VALUES (1)" },
    };
    for (const auto& c : cases) {
        QString text = QString::fromUtf8(c.in);
        p_DescribeStatement(text);
        EXPECT_EQ(text, QString::fromUtf8(c.out)) << c.in;
    }
    EXPECT_EQ(p_StatementProgressText("CREATE TABLE T (\r\nA INTEGER\r\n)"),
        QString::fromUtf8("Vytvoření tabulky T ("));
}

TEST(FitStatusText, CutsToWidthAndMarksTheCut)
{
    auto measure = [](const QString& t) { return static_cast<int>(t.size()) * 10; };
    EXPECT_EQ(p_FitStatusText("abcdef", 60, measure), "abcdef");
    EXPECT_EQ(p_FitStatusText("abcdefgh", 60, measure), "abcdef ...");
    EXPECT_EQ(p_FitStatusText("abcdefgh", 5, measure), " ...");
    EXPECT_EQ(p_FitStatusText("", 0, measure), "");
}

TEST(FitStatusText, AHugeStatementIsCutBeforeItIsMeasured)
{
    // A 10 MB one-line statement was measured whole, many times, for every
    // database: minutes of stall for a label 400 pixels wide.
    const QString huge = QStringLiteral("INSERT INTO T VALUES ('") + QString(10'000'000, u'x') + QStringLiteral("');");
    qint64 measured = 0;
    auto measure = [&measured](const QString& t) {
        measured += t.size();
        return static_cast<int>(t.size()) * 7;
    };
    const QString progress = p_StatementProgressText(huge, 400);
    EXPECT_LE(progress.size(), 1000);
    EXPECT_TRUE(progress.startsWith("INSERT INTO T VALUES ('xxx"));
    const QString shown = p_FitStatusText(progress, 400, measure);
    EXPECT_EQ(shown, huge.left(57) + " ...");
    const QString direct = p_FitStatusText(huge, 400, measure);
    EXPECT_EQ(direct, huge.left(57) + " ...");
    EXPECT_LT(measured, 20'000);
}

TEST(SplitLines, CrLfAndLfAndCrEachEndALine)
{
    struct {
        const char* content;
        QStringList lines;
    } cases[] = {
        { "a\r\nb\nc", { "a", "b", "c" } },
        { "a\r\n\r\nb\r\n", { "a", "", "b" } },
        { "", {} },
        // Files saved with CR-only line ends: one line each, not one line in all.
        { "a\rb\n", { "a", "b" } },
        { "/* komentář */\rCREATE TABLE A (ID INTEGER);\rINSERT INTO A VALUES (1);\r",
            { "/* komentář */", "CREATE TABLE A (ID INTEGER);", "INSERT INTO A VALUES (1);" } },
        { "a\r\rb", { "a", "", "b" } },
        { "a\n\rb", { "a", "", "b" } },
        { "a\r", { "a" } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(p_SplitScriptLines(QString::fromUtf8(c.content)), c.lines) << c.content;
}

TEST(TrimScriptText, BlanksAndControlCharacters)
{
    EXPECT_EQ(p_TrimScriptText(" \t\x01 abc \r\x1a"), "abc");
    EXPECT_EQ(p_TrimScriptText("\t \r"), "");
}

} // namespace
