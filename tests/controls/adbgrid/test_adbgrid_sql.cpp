// The grid's statement rules from tables: the tokenizer, origins and sort
// names, the statement without its ORDER BY, and the ORDER BY rewrite on
// every statement shape (the whole text compared, so everything outside the
// rewritten clause is seen to stay as written). test_adbgrid_sort runs the
// same shapes on the engine.
#include "controls/ADBGridSql.h"

#include <gtest/gtest.h>

#include <stdexcept>

// Gives gtest a printer for QString, so a failed EXPECT_EQ on QString or QStringList shows the
// text in quotes rather than the raw bytes of the object.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

using Refs = std::vector<TSqlRef>;

// Builds the clicked column as the rewrite sees it: the grid's field name, its 1-based place in
// the select list, and the declared origin refs. An empty origin stands for a column the server
// reports no source for, such as an expression or an alias. The refusal cases pass position 0 for
// a calculated field.
TSortColumn column(const char* field, int position, Refs origin = {})
{
    // Brace order follows TSortColumn's members: name, position, origin. The origin is moved in
    // because the parameter is a by-value copy.
    return { QString::fromUtf8(field), position, std::move(origin) };
}

} // namespace

TEST(GridSql, TokensKnowLiteralsNamesCommentsAndDepth)
{
    // The text packs the hard cases into one line. It has a string with a doubled quote and a
    // parenthesis, and a quoted name with a doubled quote. It has a q-literal holding a quote and
    // a closing parenthesis, and comments holding a parenthesis and a quote. It ends with a
    // parenthesised number and parameter and a name containing $. None of the parentheses inside
    // literals or comments may change Depth.
    const QString text = QString::fromUtf8(
        "SELECT 'a''b (', \"x\"\"y\", q'{it's )}' -- c ( \n/* d ' */ (1.5e3 + :P) FROM T$1");
    const std::vector<TSqlToken> toks = p_SqlTokens(text);
    QStringList shown;
    // next is where the following token must start; checking each Pos against it proves the tokens
    // tile the text with no gaps or overlaps.
    qsizetype next = 0;
    for (const TSqlToken& t : toks) {
        EXPECT_EQ(t.Pos, next) << "no gaps";
        next = t.Pos + t.Len;
        // The text ends with every literal, name and comment closed, so every token here must
        // report Closed.
        EXPECT_TRUE(t.Closed);
        // Space tokens still take part in the gap check above, but they are left out of the list
        // that is compared.
        if (t.Kind == TSqlTokenKind::Space)
            continue;
        // Indexed by int(t.Kind), so this array must list the labels in the same order as the
        // enumerators of TSqlTokenKind.
        const char* kind[] = { "space", "comment", "word", "name", "string", "number", "param", "symbol" };
        // Each token shows as kind:text:depth, for example "number:1.5e3:1". The parentheses
        // themselves sit at depth 0 and only what lies between them is at depth 1.
        shown << QString("%1:%2:%3").arg(kind[int(t.Kind)], text.mid(t.Pos, t.Len)).arg(t.Depth);
    }
    // The last token ends exactly at the text's end, so nothing at the tail is dropped.
    EXPECT_EQ(next, text.size());
    // The line comment stops before the newline, which becomes a space token. A doubled quote
    // stays inside its string or name instead of ending it. "T$1" is a single word and ":P" is a
    // single param.
    EXPECT_EQ(shown,
        QStringList({ "word:SELECT:0", "string:'a''b (':0", "symbol:,:0", "name:\"x\"\"y\":0", "symbol:,:0",
            "string:q'{it's )}':0", "comment:-- c ( :0", "comment:/* d ' */:0", "symbol:(:0",
            "number:1.5e3:1", "symbol:+:1", "param::P:1", "symbol:):0", "word:FROM:0", "word:T$1:0" }));
    // Each text stops inside an unfinished string, quoted name, block comment or q-literal.
    // "q'(x)" lacks the quote after its closing bracket. The last token must be marked not Closed
    // and must still reach the end of the text. Each text starts with SELECT, so back() always has
    // a token.
    for (const char* open : { "SELECT 'x", "SELECT \"x", "SELECT /* x", "SELECT q'(x)" }) {
        const std::vector<TSqlToken> t = p_SqlTokens(open);
        EXPECT_FALSE(t.back().Closed) << open;
        EXPECT_EQ(t.back().Pos + t.back().Len, QString(open).size());
    }
}

// Origin text is either parsed into (relation, field) refs or refused with std::invalid_argument.
TEST(GridSql, OriginsAreNamesOrAreRefused)
{
    struct Case {
        const char* text;
        Refs refs;
    } ok[] = {
        { "PRI.LOGIN", { { "PRI", "LOGIN" } } },
        { "z.nazev", { { "Z", "NAZEV" } } },
        { "Z.\"Nazev\"", { { "Z", "Nazev" } } },
        { "\"a\"\"b\"", { { "", "a\"b" } } },
        { "A, B.C", { { "", "A" }, { "B", "C" } } },
        { "", {} },
    };
    // The accepted cases show the rules. Unquoted parts come back upper-cased ("z.nazev" gives Z,
    // NAZEV). Quoted parts keep their case and lose their doubled quotes. An unqualified name gets
    // an empty relation. A comma list gives one ref per name, and empty text gives no refs.
    for (const Case& c : ok)
        EXPECT_EQ(p_ParseSqlRefs(c.text), c.refs) << c.text;
    // Anything that is not a comma list of one- or two-part names is refused. That covers a second
    // statement, three parts, a leading or trailing comma, a number, a literal, two words, a
    // comment, an open quote, a trailing dot and a function call.
    for (const char* bad : { "Z.NAZEV; DELETE FROM ZBOZI", "A.B.C", "A,", ",A", "1", "'x'", "A B", "A -- x",
             "\"open", "A.", "COALESCE(A, B)" })
        EXPECT_THROW(p_ParseSqlRefs(bad), std::invalid_argument) << bad;
    // p_SqlRefText is the reverse direction. It writes a part bare when it can stand unquoted and
    // quotes it otherwise. Mixed case, a quote character (doubled inside) and a keyword such as
    // ORDER all need quotes, as these four cases show.
    EXPECT_EQ(p_SqlRefText({ "Z", "Nazev" }), "Z.\"Nazev\"");
    EXPECT_EQ(p_SqlRefText({ "", "a\"b" }), "\"a\"\"b\"");
    EXPECT_EQ(p_SqlRefText({ "PRI", "LOGIN" }), "PRI.LOGIN");
    EXPECT_EQ(p_SqlRefText({ "T", "ORDER" }), "T.\"ORDER\"");
}

TEST(GridSql, SortNamesMustBeNamesOrPositions)
{
    // Accepted: bare and qualified names, a positive position, comma lists with or without spaces,
    // names with $, and quoted names where the quotes are needed.
    for (const char* ok : { "NAZEV", "P.NAZEV", "3", "A,B", "PRI.LOGIN, PRI.KOD_PROG", "RDB$X", "Z.\"Nazev\"",
             "\"a\"\"b\"", "\"ORDER\"" })
        EXPECT_TRUE(p_IsSortNameSafe(QString::fromUtf8(ok))) << ok;
    // Refused: empty text, a second statement, comments, subqueries, two words, literals, empty
    // list items, three parts, expressions, 0 and 12345, a direction word, a bare keyword, and
    // open quotes. "\"NAZEV\"" is refused while "Z.\"Nazev\"" passes, so a quoted part is accepted
    // only when it could not be written bare.
    for (const char* bad : { "", "A; DELETE FROM T", "A--", "(SELECT 1)", "A B", "'X'", "A,,B", "A.B.C",
             "1+1", "\"NAZEV\"", "\"a\"b\"", "ORDER", "A /* x */", "0", "12345", "A DESC", "A,", "\"open" })
        EXPECT_FALSE(p_IsSortNameSafe(QString::fromUtf8(bad))) << bad;
}

TEST(GridSql, StatementWithoutItsOrderBy)
{
    // Each case pairs a statement with the expected text once the statement's own ORDER BY is
    // removed.
    struct Case {
        const char* text;
        const char* stripped;
    } cases[] = {
        { "SELECT \"A\"\r\nFROM  T\r\nORDER BY A", "SELECT \"A\" FROM T" },
        { "  select a from t /* sorted */ order by a desc, b  ", "select a from t" },
        { "SELECT A FROM T ORDER BY A ROWS 5", "SELECT A FROM T ROWS 5" },
        { "SELECT A FROM (SELECT A FROM T ORDER BY A) X ORDER BY 1",
            "SELECT A FROM ( SELECT A FROM T ORDER BY A ) X" },
        { "SELECT A FROM T WHERE B = 'ORDER BY'", "SELECT A FROM T WHERE B = 'ORDER BY'" },
        { "SELECT A FROM T -- ORDER BY A", "SELECT A FROM T" },
        { "SELECT A FROM T UNION SELECT B FROM U ORDER BY 1", "SELECT A FROM T UNION SELECT B FROM U" },
        { "EXECUTE PROCEDURE P", "EXECUTE PROCEDURE P" },
    };
    // The result is normalised as well as stripped. Tokens are joined by single spaces, so CRLF
    // and runs of blanks collapse and "(SELECT" becomes "( SELECT". Comments vanish, the ends are
    // trimmed, and keywords keep their written case. Only the depth-0 ORDER BY goes: the derived
    // table's clause and the one inside a literal stay, and so does ROWS after the removed list. A
    // statement with no ORDER BY comes back unchanged apart from spacing.
    for (const Case& c : cases)
        EXPECT_EQ(p_StripOrderBy(c.text), c.stripped) << c.text;
    // Literal contents are kept exactly, so two statements that differ only inside a string stay
    // different after stripping. The "only the ORDER BY changed" check below relies on this.
    EXPECT_NE(
        p_StripOrderBy("SELECT A FROM T WHERE B = 'x'"), p_StripOrderBy("SELECT A FROM T WHERE B = 'X'"));
}

// Each row: the statement, the clicked column and the order; the whole
// statement that comes back and the direction. A row without expected lines
// keeps its statement lines and only adds "ORDER BY" as the last line.
TEST(GridSql, RewriteOnEveryStatementShape)
{
    // Each case names the shape, gives the statement as separate lines, the clicked column and the
    // order argument, then the expected lines and direction. In these cases order 1 gives a
    // descending new term and 2 toggles a first term already present, otherwise giving ascending.
    // The one case with 0 gives ascending.
    struct Case {
        const char* what;
        QStringList lines;
        // The cases show how a new term is written from the origin. The server's table name
        // becomes the alias the statement gives it (ZBOZI to Z). A table without an alias stays
        // qualified (T.A) and an empty relation gives a bare name. A column without an origin is
        // found through its select item: by alias behind a star, by its expression, or else by
        // position (ORDER BY 2). A UNION always uses the position.
        TSortColumn col;
        int order;
        // When the clicked column is already the first term, that term keeps its written text and
        // only its direction flips. DESCENDING counts as descending, and COLLATE and NULLS stay
        // with the term. Otherwise the new term goes first, an existing term for the same column
        // moves to the front, and at most two other old terms follow (W, X, Y from X, Y, Z). The
        // keyword is written as "ORDER BY", but old terms keep their case.
        QStringList expected;
        // Expected TOrderByRewrite::sortAZ: true when the clicked column ends up ascending, false
        // when it ends up DESC.
        bool az;
    } cases[] = {
        { "one line with a literal keeps its case",
            { "SELECT Z.ID, Z.POPIS FROM ZBOZI Z WHERE Z.POPIS STARTING WITH 'popis 1' ORDER BY Z.ID" },
            column("POPIS", 2, { { "ZBOZI", "POPIS" } }), 2,
            { "SELECT Z.ID, Z.POPIS FROM ZBOZI Z WHERE Z.POPIS STARTING WITH 'popis 1' ORDER BY Z.POPIS, "
              "Z.ID" },
            true },
        { "several lines with quoted names and a literal holding ORDER BY",
            { "SELECT Z.ID, Z.\"Nazev\"", "FROM ZBOZI Z", "WHERE Z.NAZEV <> 'x order by y'",
                "ORDER BY Z.ID" },
            column("Nazev", 2, { { "ZBOZI", "Nazev" } }), 2,
            { "SELECT Z.ID, Z.\"Nazev\"", "FROM ZBOZI Z", "WHERE Z.NAZEV <> 'x order by y'",
                "ORDER BY Z.\"Nazev\", Z.ID" },
            true },
        { "a mixed-case name is another column than its upper-case form",
            { "SELECT Z.\"Nazev\", Z.NAZEV FROM ZBOZI Z ORDER BY Z.\"Nazev\"" },
            column("NAZEV", 2, { { "ZBOZI", "NAZEV" } }), 2,
            { "SELECT Z.\"Nazev\", Z.NAZEV FROM ZBOZI Z ORDER BY Z.NAZEV, Z.\"Nazev\"" }, true },
        { "the quoted term toggles", { "select z.\"Nazev\" from zbozi z order by z.\"Nazev\"" },
            column("Nazev", 1, { { "ZBOZI", "Nazev" } }), 2,
            { "select z.\"Nazev\" from zbozi z ORDER BY z.\"Nazev\" DESC" }, false },
        { "a derived table keeps its ORDER BY",
            { "SELECT X.ID, X.NAZEV", "FROM (SELECT FIRST 20 Z.ID, Z.NAZEV FROM ZBOZI Z",
                "  ORDER BY Z.CENA) X" },
            column("NAZEV", 2, { { "ZBOZI", "NAZEV" } }), 2,
            { "SELECT X.ID, X.NAZEV", "FROM (SELECT FIRST 20 Z.ID, Z.NAZEV FROM ZBOZI Z",
                "  ORDER BY Z.CENA) X", "ORDER BY X.NAZEV" },
            true },
        { "subqueries keep theirs",
            { "SELECT Z.ID, (SELECT FIRST 1 Y.ID FROM ZBOZI Y ORDER BY Y.ID) AS PRVNI FROM ZBOZI Z",
                "WHERE Z.ID IN (SELECT FIRST 5 ID FROM ZBOZI ORDER BY CENA) ORDER BY Z.ID" },
            column("PRVNI", 2), 2,
            { "SELECT Z.ID, (SELECT FIRST 1 Y.ID FROM ZBOZI Y ORDER BY Y.ID) AS PRVNI FROM ZBOZI Z",
                "WHERE Z.ID IN (SELECT FIRST 5 ID FROM ZBOZI ORDER BY CENA) ORDER BY 2, Z.ID" },
            true },
        { "comments holding ORDER BY are left alone",
            { "SELECT A FROM T", "/* ORDER BY A */", "-- ORDER BY A", "WHERE A > 0 -- ORDER BY B" },
            column("A", 1, { { "T", "A" } }), 2,
            { "SELECT A FROM T", "/* ORDER BY A */", "-- ORDER BY A", "WHERE A > 0 -- ORDER BY B",
                "ORDER BY T.A" },
            true },
        { "ORDER BY over several lines becomes one line",
            { "SELECT A, B FROM T", "ORDER BY", "  B, -- second", "  A DESC", "ROWS 5" },
            column("A", 1, { { "", "A" } }), 2, { "SELECT A, B FROM T", "ORDER BY A, B", "ROWS 5" }, true },
        { "a UNION sorts by position, commas inside an expression are no items",
            { "SELECT Z.ID, COALESCE(Z.A, Z.B) AS AB, Z.NAZEV FROM ZBOZI Z", "UNION",
                "SELECT Y.ID, Y.A, Y.NAZEV FROM ZBOZI Y" },
            column("NAZEV", 3, { { "ZBOZI", "NAZEV" } }), 2,
            { "SELECT Z.ID, COALESCE(Z.A, Z.B) AS AB, Z.NAZEV FROM ZBOZI Z", "UNION",
                "SELECT Y.ID, Y.A, Y.NAZEV FROM ZBOZI Y", "ORDER BY 3" },
            true },
        { "a lower-case union keeps its lower-case sort, the term toggles",
            { "select a, b from t union all select c, d from u order by 2" },
            column("B", 2, { { "T", "B" } }), 2,
            { "select a, b from t union all select c, d from u ORDER BY 2 DESC" }, false },
        { "a union member's own ORDER BY in parentheses is not the statement's",
            { "(SELECT A FROM T ORDER BY A ROWS 3) UNION (SELECT B FROM U)" }, column("A", 1), 1,
            { "(SELECT A FROM T ORDER BY A ROWS 3) UNION (SELECT B FROM U)", "ORDER BY 1 DESC" }, false },
        { "COLLATE stays with its term",
            { "SELECT Z.NAZEV FROM ZBOZI Z", "ORDER BY Z.NAZEV COLLATE PXW_CSY" },
            column("NAZEV", 1, { { "ZBOZI", "NAZEV" } }), 2,
            { "SELECT Z.NAZEV FROM ZBOZI Z", "ORDER BY Z.NAZEV COLLATE PXW_CSY DESC" }, false },
        { "COLLATE of another term stays", { "SELECT A, B FROM T ORDER BY B COLLATE PXW_CSY DESC" },
            column("A", 1, { { "T", "A" } }), 2,
            { "SELECT A, B FROM T ORDER BY T.A, B COLLATE PXW_CSY DESC" }, true },
        { "NULLS stays with its term", { "SELECT A, B FROM T ORDER BY A DESC NULLS LAST, B" },
            column("A", 1, { { "T", "A" } }), 2, { "SELECT A, B FROM T ORDER BY A NULLS LAST, B" }, true },
        { "ROWS after the sort list", { "SELECT A, B FROM T", "ORDER BY B", "ROWS 20" },
            column("A", 1, { { "T", "A" } }), 2, { "SELECT A, B FROM T", "ORDER BY T.A, B", "ROWS 20" },
            true },
        { "ROWS without ORDER BY on the same line", { "SELECT A FROM T ROWS 20" },
            column("A", 1, { { "T", "A" } }), 2, { "SELECT A FROM T ORDER BY T.A ROWS 20" }, true },
        { "ROWS without ORDER BY on its own line", { "SELECT A FROM T", "  ROWS 1 TO 20" },
            column("A", 1, { { "T", "A" } }), 0, { "SELECT A FROM T", "ORDER BY T.A", "  ROWS 1 TO 20" },
            true },
        { "OFFSET and FETCH", { "SELECT A, B FROM T ORDER BY B OFFSET 10 ROWS FETCH NEXT 5 ROWS ONLY" },
            column("A", 1, { { "", "A" } }), 1,
            { "SELECT A, B FROM T ORDER BY A DESC, B OFFSET 10 ROWS FETCH NEXT 5 ROWS ONLY" }, false },
        { "FOR UPDATE OF with WITH LOCK", { "SELECT A FROM T WHERE A > 1", "FOR UPDATE OF A WITH LOCK" },
            column("A", 1, { { "T", "A" } }), 2,
            { "SELECT A FROM T WHERE A > 1", "ORDER BY T.A", "FOR UPDATE OF A WITH LOCK" }, true },
        { "WITH LOCK alone", { "SELECT A FROM T WITH LOCK" }, column("A", 1, { { "T", "A" } }), 2,
            { "SELECT A FROM T ORDER BY T.A WITH LOCK" }, true },
        { "a closing semicolon", { "SELECT A FROM T;" }, column("A", 1, { { "T", "A" } }), 2,
            { "SELECT A FROM T ORDER BY T.A ;" }, true },
        { "PLAN stays before the clause", { "SELECT A FROM T PLAN (T NATURAL) ROWS 5" },
            column("A", 1, { { "T", "A" } }), 2, { "SELECT A FROM T PLAN (T NATURAL) ORDER BY T.A ROWS 5" },
            true },
        { "PLAN on the last line", { "SELECT A FROM T", "PLAN (T NATURAL)" },
            column("A", 1, { { "T", "A" } }), 2, { "SELECT A FROM T", "PLAN (T NATURAL)", "ORDER BY T.A" },
            true },
        { "FIRST and SKIP are no select items", { "SELECT FIRST 10 SKIP (5) A, B FROM T ORDER BY A" },
            column("B", 2), 2, { "SELECT FIRST 10 SKIP (5) A, B FROM T ORDER BY B, A" }, true },
        { "a position is the column it names", { "SELECT A, B, C FROM T ORDER BY 3" },
            column("C", 3, { { "T", "C" } }), 2, { "SELECT A, B, C FROM T ORDER BY 3 DESC" }, false },
        { "another position is another column", { "SELECT A, B, C FROM T ORDER BY 3" },
            column("B", 2, { { "T", "B" } }), 2, { "SELECT A, B, C FROM T ORDER BY T.B, 3" }, true },
        { "the server's table name becomes the statement's alias",
            { "SELECT Z.ID, Z.NAZEV FROM ZBOZI Z ORDER BY Z.ID" },
            column("NAZEV", 2, { { "ZBOZI", "NAZEV" } }), 2,
            { "SELECT Z.ID, Z.NAZEV FROM ZBOZI Z ORDER BY Z.NAZEV, Z.ID" }, true },
        { "an alias written with AS, unqualified term of the same column",
            { "select zb.nazev from zbozi as zb order by nazev" },
            column("NAZEV", 1, { { "ZBOZI", "NAZEV" } }), 2,
            { "select zb.nazev from zbozi as zb ORDER BY nazev DESC" }, false },
        { "joined tables",
            { "SELECT P.LOGIN, U.JMENO FROM PRIHLASEN P LEFT JOIN UZIVATEL U ON U.LOGIN = P.LOGIN" },
            column("JMENO", 2, { { "UZIVATEL", "JMENO" } }), 2,
            { "SELECT P.LOGIN, U.JMENO FROM PRIHLASEN P LEFT JOIN UZIVATEL U ON U.LOGIN = P.LOGIN",
                "ORDER BY U.JMENO" },
            true },
        { "a self join: the select item names the column",
            { "SELECT A.ID, B.NAZEV AS N FROM ZBOZI A JOIN ZBOZI B ON B.ID = A.ID ORDER BY A.ID" },
            column("N", 2, { { "ZBOZI", "NAZEV" } }), 2,
            { "SELECT A.ID, B.NAZEV AS N FROM ZBOZI A JOIN ZBOZI B ON B.ID = A.ID ORDER BY B.NAZEV, A.ID" },
            true },
        { "a declared origin through an alias (the logged-users dialog)",
            { "SELECT PRI.*, UZI.JMENO, UZI.PRIJMENI", "FROM PRIHLASEN PRI", "LEFT JOIN UZIVATEL UZI ON ",
                "  UZI.LOGIN = PRI.LOGIN", "ORDER BY PRI.LOGIN" },
            column("DATCAS", 5, { { "PRI", "DATCAS" } }), 2,
            { "SELECT PRI.*, UZI.JMENO, UZI.PRIJMENI", "FROM PRIHLASEN PRI", "LEFT JOIN UZIVATEL UZI ON ",
                "  UZI.LOGIN = PRI.LOGIN", "ORDER BY PRI.DATCAS, PRI.LOGIN" },
            true },
        { "ID is not ID_SUB", { "SELECT Z.ID, Z.ID_SUB FROM ZBOZI Z ORDER BY Z.ID_SUB" },
            column("ID", 1, { { "ZBOZI", "ID" } }), 2,
            { "SELECT Z.ID, Z.ID_SUB FROM ZBOZI Z ORDER BY Z.ID, Z.ID_SUB" }, true },
        { "NAZEV is not NAZEV2", { "SELECT NAZEV, NAZEV2 FROM T order by nazev2" },
            column("NAZEV", 1, { { "T", "NAZEV" } }), 2,
            { "SELECT NAZEV, NAZEV2 FROM T ORDER BY T.NAZEV, nazev2" }, true },
        { "a name holding DESC is sorted descending",
            { "SELECT Z.POPIS_DESC FROM ZBOZI Z ORDER BY Z.POPIS_DESC" },
            column("POPIS_DESC", 1, { { "ZBOZI", "POPIS_DESC" } }), 2,
            { "SELECT Z.POPIS_DESC FROM ZBOZI Z ORDER BY Z.POPIS_DESC DESC" }, false },
        { "and back", { "SELECT Z.POPIS_DESC FROM ZBOZI Z ORDER BY Z.POPIS_DESC DESCENDING" },
            column("POPIS_DESC", 1, { { "ZBOZI", "POPIS_DESC" } }), 2,
            { "SELECT Z.POPIS_DESC FROM ZBOZI Z ORDER BY Z.POPIS_DESC" }, true },
        { "an expression term with a comma inside", { "SELECT ID FROM T ORDER BY COALESCE(A, B), ID" },
            column("ID", 1, { { "T", "ID" } }), 2, { "SELECT ID FROM T ORDER BY ID, COALESCE(A, B)" }, true },
        { "the expression column matches its expression term",
            { "SELECT ID, coalesce(a, b) AB FROM T ORDER BY COALESCE(A, B), ID" }, column("AB", 2), 2,
            { "SELECT ID, coalesce(a, b) AB FROM T ORDER BY COALESCE(A, B) DESC, ID" }, false },
        { "at most two old terms stay", { "SELECT W, X, Y, Z FROM T ORDER BY X, Y, Z" },
            column("W", 1, { { "", "W" } }), 2, { "SELECT W, X, Y, Z FROM T ORDER BY W, X, Y" }, true },
        { "the clicked term moves to the front", { "SELECT W, X, Y, Z FROM T ORDER BY X, Y, Z" },
            column("Y", 3, { { "", "Y" } }), 2, { "SELECT W, X, Y, Z FROM T ORDER BY Y, X, Z" }, true },
        { "q-literals and a window's ORDER BY",
            { "SELECT A, ROW_NUMBER() OVER (ORDER BY B) AS RN FROM T WHERE C = q'{it's ORDER BY}'" },
            column("A", 1, { { "T", "A" } }), 2,
            { "SELECT A, ROW_NUMBER() OVER (ORDER BY B) AS RN FROM T WHERE C = q'{it's ORDER BY}'",
                "ORDER BY T.A" },
            true },
        { "a common table expression keeps its ORDER BY",
            { "WITH X AS (SELECT Z.ID FROM ZBOZI Z ORDER BY Z.CENA ROWS 30)", "SELECT X.ID FROM X" },
            column("ID", 1, { { "ZBOZI", "ID" } }), 1,
            { "WITH X AS (SELECT Z.ID FROM ZBOZI Z ORDER BY Z.CENA ROWS 30)", "SELECT X.ID FROM X",
                "ORDER BY X.ID DESC" },
            false },
        { "an origin listing two columns", { "SELECT A, B, C FROM T ORDER BY C" },
            column("A", 1, { { "", "A" }, { "", "B" } }), 2, { "SELECT A, B, C FROM T ORDER BY A, B, C" },
            true },
        { "the listed columns toggle together", { "SELECT A, B, C FROM T ORDER BY A, B, C" },
            column("A", 1, { { "", "A" }, { "", "B" } }), 2,
            { "SELECT A, B, C FROM T ORDER BY A DESC, B DESC, C" }, false },
        { "a column without origin in the select list", { "SELECT ID, A || B AS AB FROM T" }, column("AB", 2),
            2, { "SELECT ID, A || B AS AB FROM T", "ORDER BY 2" }, true },
        { "a name from the server is only ever a quoted name", { "SELECT X FROM T" },
            column("X", 1, { { "", "A\"; DROP TABLE T --" } }), 2,
            { "SELECT X FROM T", "ORDER BY \"A\"\"; DROP TABLE T --\"" }, true },
        { "a comma and a parenthesis in a literal and a comment at the end are no terms",
            { "SELECT ID, NAZEV FROM T WHERE NAZEV <> '(,' ORDER BY ID -- NAZEV," },
            column("NAZEV", 2, { { "T", "NAZEV" } }), 2,
            { "SELECT ID, NAZEV FROM T WHERE NAZEV <> '(,' ORDER BY T.NAZEV, ID -- NAZEV," }, true },
        { "a column without origin found by its name behind a star",
            { "SELECT T.*, U.X AS Y FROM T JOIN U ON 1 = 1" }, column("Y", 7), 2,
            { "SELECT T.*, U.X AS Y FROM T JOIN U ON 1 = 1", "ORDER BY U.X" }, true },
    };
    // Each case checks the lines, the direction, and that stripping both statements gives the same
    // text. The strip drops comments and line breaks, so that check cannot see layout; the
    // expected lines cover where the clause lands relative to ROWS, PLAN, FOR UPDATE, WITH LOCK
    // and a semicolon.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The clicked column and order go in; the result carries the new statement lines and the
        // direction of the clicked term.
        const TOrderByRewrite r = p_RewriteOrderBy(c.lines, c.col, c.order);
        EXPECT_EQ(r.lines, c.expected);
        EXPECT_EQ(r.sortAZ, c.az);
        // Joining with "\n" makes both statements single texts, so a clause moved between lines or
        // folded onto one line still compares equal after stripping.
        EXPECT_EQ(p_StripOrderBy(r.lines.join("\n")), p_StripOrderBy(c.lines.join("\n")))
            << "only the ORDER BY changed";
    }
}

// Clicks are chained: each result is fed back as the next input, so the rewrite must read the
// clause it wrote itself.
TEST(GridSql, SequencesOfClicks)
{
    // One click: the field clicked, the ORDER BY line expected afterwards, and whether it should
    // be ascending.
    struct Step {
        const char* field;
        const char* line;
        bool az;
    };
    struct Case {
        const char* start;
        std::vector<Step> steps;
    } cases[] = {
        { "ORDER BY B",
            { { "A", "ORDER BY A, B", true }, { "A", "ORDER BY A DESC, B", false },
                { "A", "ORDER BY A, B", true }, { "B", "ORDER BY B, A", true } } },
        { "order by c", { { "C", "ORDER BY c DESC", false }, { "C", "ORDER BY c", true } } },
        { "ORDER BY \"A\"", { { "A", "ORDER BY \"A\" DESC", false } } },
    };
    for (const Case& c : cases) {
        // The select line is never touched, and the rewrite replaces the second line in place. The
        // result therefore stays two lines long, which ASSERT_EQ enforces before at(1) is read.
        QStringList lines { "SELECT A, B, C FROM T", c.start };
        for (const Step& s : c.steps) {
            // The letter's place in "ABC" gives its select position: A is 1, B is 2, C is 3.
            const int position = QString("ABC").indexOf(s.field) + 1;
            // The origin is the unqualified field name, so new terms come out bare (A rather than
            // T.A). The second case keeps the lower-case term c while writing the keyword in upper
            // case. The third toggles the quoted "A" as the same column as the origin A.
            const TOrderByRewrite r
                = p_RewriteOrderBy(lines, column(s.field, position, { { "", s.field } }), 2);
            ASSERT_EQ(r.lines.size(), 2);
            EXPECT_EQ(r.lines.at(1), s.line) << c.start << " by " << s.field;
            EXPECT_EQ(r.sortAZ, s.az) << s.line;
            // The next click starts from this result, so the third step of the first case toggles
            // the DESC that the second step added.
            lines = r.lines;
        }
    }
}

// Statements or columns the rewrite cannot sort are refused with std::invalid_argument carrying a
// non-empty message. The refused inputs are: not a SELECT, a procedure call, an unclosed literal
// or comment, a UNION with a position-0 field, origin refs the statement does not know, and a
// calculated field with no origin.
TEST(GridSql, WhatCannotBeSortedIsRefusedWithAReason)
{
    struct Case {
        const char* what;
        QStringList lines;
        TSortColumn col;
    } cases[] = {
        { "not a select", { "UPDATE T SET A = 1" }, column("A", 1, { { "T", "A" } }) },
        { "a procedure", { "EXECUTE PROCEDURE P" }, column("A", 1) },
        { "a literal never closed", { "SELECT A FROM T WHERE B = 'x" }, column("A", 1, { { "T", "A" } }) },
        { "a comment never closed", { "SELECT A FROM T /* x" }, column("A", 1, { { "T", "A" } }) },
        { "a union by a calculated field", { "SELECT A FROM T UNION SELECT B FROM U" },
            column("CALC", 0, { { "T", "A" } }) },
        { "a listed column the statement does not know", { "SELECT A FROM T" },
            column("A", 1, { { "X", "A" }, { "X", "B" } }) },
        { "a calculated field without a column", { "SELECT A FROM T" }, column("CALC", 0) },
    };
    for (const Case& c : cases) {
        try {
            p_RewriteOrderBy(c.lines, c.col, 2);
            // ADD_FAILURE records the missing error and lets the loop go on to the remaining
            // cases.
            ADD_FAILURE() << c.what << ": no error";
        } catch (const std::invalid_argument& e) {
            // Only the presence of a reason is checked here; the next test checks which reason is
            // given.
            EXPECT_FALSE(QString::fromUtf8(e.what()).isEmpty()) << c.what;
        }
    }
}

// A statement whose ORDER BY or nesting the rewrite cannot read is refused
// with the reason, never rewritten into another statement. Each ends where
// the reading of terms and parentheses once ran past the last token.
TEST(GridSql, StatementsTheRewriteCannotReadAreRefused)
{
    // These four texts are fragments that the refusal messages must contain, one per kind of
    // unreadable statement. They hold non-ASCII letters, which is why they are compared after
    // QString::fromUtf8.
    const char* emptyTerm = "čárka, před kterou nebo za kterou nic není";
    const char* emptyList = "za ORDER BY chybí";
    const char* parentheses = "závorky";
    const char* open = "končí uvnitř";
    // reason points to one of the four fragments above.
    struct Case {
        const char* what;
        QStringList lines;
        const char* reason;
    } cases[] = {
        { "a dangling comma", { "SELECT ID, NAZEV FROM T ORDER BY ID," }, emptyTerm },
        { "a dangling comma after a direction", { "SELECT ID, NAZEV FROM T ORDER BY ID DESC," }, emptyTerm },
        { "a dangling comma after NULLS LAST", { "SELECT ID, NAZEV FROM T ORDER BY ID DESC NULLS LAST," },
            emptyTerm },
        { "a dangling comma on its own line before ROWS",
            { "SELECT ID, NAZEV FROM T", "ORDER BY ID,", "ROWS 10" }, emptyTerm },
        { "a dangling comma before a semicolon", { "SELECT ID, NAZEV FROM T ORDER BY ID, ;" }, emptyTerm },
        { "a dangling comma before a line comment", { "SELECT ID, NAZEV FROM T ORDER BY ID, -- NAZEV" },
            emptyTerm },
        { "a dangling comma before a block comment",
            { "SELECT ID, NAZEV FROM T", "ORDER BY ID, /* NAZEV */" }, emptyTerm },
        { "a comma alone", { "SELECT ID, NAZEV FROM T ORDER BY ," }, emptyTerm },
        { "a leading comma", { "SELECT ID, NAZEV FROM T ORDER BY , ID" }, emptyTerm },
        { "two commas", { "SELECT ID, NAZEV FROM T ORDER BY ID,, NAZEV" }, emptyTerm },
        { "a dangling comma in a union",
            { "SELECT ID, NAZEV FROM T UNION SELECT ID, NAZEV FROM U ORDER BY 1," }, emptyTerm },
        { "ORDER BY at the end", { "SELECT ID, NAZEV FROM T ORDER BY" }, emptyList },
        { "ORDER BY on the last line", { "SELECT ID, NAZEV FROM T", "ORDER BY", "" }, emptyList },
        { "ORDER BY before ROWS", { "SELECT ID, NAZEV FROM T ORDER BY ROWS 5" }, emptyList },
        { "ORDER BY before a comment", { "SELECT ID, NAZEV FROM T ORDER BY -- ID" }, emptyList },
        { "a literal open at the end", { "SELECT ID, NAZEV FROM T ORDER BY ID, 'x" }, open },
        { "a q-literal open at the end", { "SELECT ID, NAZEV FROM T WHERE NAZEV = q'{x}" }, open },
        { "a quoted name open at the end", { "SELECT ID, NAZEV FROM T ORDER BY \"ID" }, open },
        { "a block comment open at the end", { "SELECT ID, NAZEV FROM T ORDER BY ID /* NAZEV," }, open },
        { "a term's parenthesis left open", { "SELECT ID, NAZEV FROM T ORDER BY COALESCE(ID, 0" },
            parentheses },
        { "a condition's parenthesis left open", { "SELECT ID, NAZEV FROM T WHERE (ID > 1", "ORDER BY ID" },
            parentheses },
        { "a parenthesis closed after the sort list", { "SELECT ID, NAZEV FROM T ORDER BY ID)" },
            parentheses },
        { "a parenthesis closed before ORDER BY", { "SELECT ID, NAZEV FROM T WHERE ID > 1) ORDER BY ID" },
            parentheses },
        { "closed once too often, opened again later", { "SELECT ID, NAZEV FROM T WHERE ID > 1) OR (ID < 0" },
            parentheses },
        { "a derived table left open", { "SELECT X.ID, X.NAZEV FROM (SELECT ID, NAZEV FROM T ORDER BY ID" },
            parentheses },
    };
    // Each statement is tried with orders 0, 1 and 2, so the refusal must not depend on the
    // direction asked for.
    for (const Case& c : cases)
        for (int order : { 0, 1, 2 }) {
            SCOPED_TRACE(std::string(c.what) + ", order " + std::to_string(order));
            try {
                // The same column, NAZEV at position 2 with origin T.NAZEV, is used for every
                // case. It fits each statement, so any refusal has to come from reading the
                // statement text.
                const TOrderByRewrite r
                    = p_RewriteOrderBy(c.lines, column("NAZEV", 2, { { "T", "NAZEV" } }), order);
                // On an unexpected success, the produced statement is printed so the wrong rewrite
                // can be seen.
                ADD_FAILURE() << "rewritten to: " << r.lines.join("\n").toStdString();
            } catch (const std::invalid_argument& e) {
                const QString text = QString::fromUtf8(e.what());
                // Only the fragment has to appear; the rest of the message may say more, for
                // example which term or line is at fault.
                EXPECT_TRUE(text.contains(QString::fromUtf8(c.reason))) << text.toStdString();
            }
        }
}
