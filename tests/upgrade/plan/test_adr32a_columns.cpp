// The columns of ADR32A as the chain's statements leave them, read from the
// statements' text alone.
#include "upgrade/Adr32aColumns.h"

#include <gtest/gtest.h>

namespace {

// Each case gives the starting columns, the chain of statements applied in order, and the exact
// list expected after it. All cases share one assertion, so the trace label is what tells a
// failing case apart.
TEST(Adr32aColumnsAfter, EachStatementOfTheChainChangesTheColumnsAsTheEngineWould)
{
    // These are the starting columns of most cases. "now + QStringList { ... }" expects an added
    // column to be appended at the end, after every existing one.
    const QStringList now { "ID_ADR32A", "NAZEV", "PSC" };
    // Here "what" labels the case and "columns" is the list before the chain. "statements" runs in
    // the given order, and "after" is compared whole, order and letter case included.
    const struct {
        const char* what;
        QStringList columns;
        QStringList statements;
        QStringList after;
    } cases[] = {
        { "no statement", now, {}, now },
        { "another table", now, { "ALTER TABLE SUBJEKT ADD OBEC VARCHAR(40)", "DROP TABLE ADR32A_OLD" },
            now },
        { "add a column", now, { "ALTER TABLE ADR32A ADD OBEC VARCHAR(40)" }, now + QStringList { "OBEC" } },
        { "add column, lower case", now, { "alter table adr32a add column obec varchar(40);" },
            now + QStringList { "OBEC" } },
        { "add two, drop one in one statement", now,
            { "ALTER TABLE ADR32A ADD OBEC VARCHAR(40), DROP PSC, ADD COLUMN KOD NUMERIC(10, 2) DEFAULT 0" },
            { "ID_ADR32A", "NAZEV", "OBEC", "KOD" } },
        { "drop a column", now, { "ALTER TABLE ADR32A DROP NAZEV" }, { "ID_ADR32A", "PSC" } },
        { "rename a column", now, { "ALTER TABLE ADR32A ALTER COLUMN NAZEV TO NAZEV_OBCE" },
            { "ID_ADR32A", "NAZEV_OBCE", "PSC" } },
        { "a new type is no new column", now, { "ALTER TABLE ADR32A ALTER NAZEV TYPE VARCHAR(80)" }, now },
        { "constraints are no columns", now,
            { "ALTER TABLE ADR32A ADD CONSTRAINT PK_ADR32A PRIMARY KEY (ID_ADR32A)",
                "ALTER TABLE ADR32A ADD UNIQUE (PSC)", "ALTER TABLE ADR32A DROP CONSTRAINT PK_ADR32A" },
            now },
        { "quoted names keep their case", now, { "ALTER TABLE \"ADR32A\" ADD \"Obec\" VARCHAR(40)" },
            now + QStringList { "Obec" } },
        { "a quoted name of other case is another table", now, { "ALTER TABLE \"adr32a\" ADD OBEC INTEGER" },
            now },
        { "comments and literals are passed over", now,
            { "ALTER TABLE /* ADR32A */ ADR32A -- DROP NAZEV\r\n ADD OBEC VARCHAR(40) DEFAULT 'DROP PSC, ADD "
              "X'" },
            now + QStringList { "OBEC" } },
        { "created by the chain", {},
            { "CREATE TABLE ADR32A (ID_ADR32A INTEGER NOT NULL, NAZEV VARCHAR(40), KOD NUMERIC(10, 2),\r\n"
              "  CONSTRAINT PK_ADR32A PRIMARY KEY (ID_ADR32A))" },
            { "ID_ADR32A", "NAZEV", "KOD" } },
        { "recreated", now, { "RECREATE TABLE ADR32A (A INTEGER, B VARCHAR(10))" }, { "A", "B" } },
        { "dropped", now, { "DROP TABLE ADR32A" }, {} },
        { "dropped and created again in order", now,
            { "DROP TABLE ADR32A", "CREATE TABLE ADR32A (X INTEGER)", "ALTER TABLE ADR32A ADD Y INTEGER" },
            { "X", "Y" } },
        { "padded catalogue names", { "NAZEV   ", "PSC  " }, { "ALTER TABLE ADR32A DROP PSC" }, { "NAZEV" } },
    };
    // A table can be dropped and created again within one chain, so every case starts afresh from
    // its own "columns".
    for (const auto& c : cases) {
        // SCOPED_TRACE attaches the case's label to any failure reported inside this iteration.
        SCOPED_TRACE(c.what);
        // QStringList equality checks order, count and case. In "padded catalogue names", the
        // input {"NAZEV   ", "PSC  "} must come out as {"NAZEV"}: trailing blanks are dropped
        // before names are compared, and PSC is removed.
        EXPECT_EQ(p_Adr32aColumnsAfter(c.columns, c.statements), c.after);
    }
}

// p_NamesAdr32a decides whether a statement reaches the column tracking at all. It is deliberately
// broader than the table name: any occurrence of the six letters counts, even inside a literal or
// a longer name.
TEST(Adr32aColumnsAfter, OnlyStatementsNamingTheTableArePassedOn)
{
    EXPECT_TRUE(p_NamesAdr32a("alter table adr32a add x integer"));
    EXPECT_FALSE(p_NamesAdr32a("ALTER TABLE SUBJEKT ADD X INTEGER"));
    // The name anywhere, in any case, as a part of another too; never cut
    // short by the digits elsewhere or at the text's ends.
    const struct {
        const char* statement;
        // This is the expected answer for that statement.
        bool names;
    } cases[] = {
        { "ADR32A", true },
        { "drop table Adr32a", true },
        { "UPDATE \"ADR32A\" SET X = 1", true },
        { "ALTER TABLE ADR32A_OLD ADD X INTEGER", true },
        { "INSERT INTO T VALUES (32, 'ADR32', 'xadR32A')", true },
        { "ADR3232A ADR32", false },
        { "32", false },
        { "ADR32", false },
        { "DR32A", false },
        { "ADR 32A", false },
        { "ADR32B", false },
        { "", false },
    };
    // The "ADR3232A ADR32" case holds "ADR32" twice and ends in "32A", yet never has "ADR32A" in a
    // row. A search that skips ahead after a partial match would get this case wrong.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statement);
        // The empty statement must give false, not a match.
        EXPECT_EQ(p_NamesAdr32a(QString::fromUtf8(c.statement)), c.names);
    }
}

} // namespace
