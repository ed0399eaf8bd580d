// Czech wording of the backup tool's verbose lines.
#include "database/fIBbackLines.h"

#include <gtest/gtest.h>

namespace {
// p_TranslateGbakLine writes its result into an out parameter, so this wrapper returns it for
// direct comparison in each expectation.
QString translated(const QString& line)
{
    QString out;
    p_TranslateGbakLine(line, out);
    return out;
}
} // namespace

TEST(GbakLines, PhrasesInTableOrder)
{
    // Translation keeps the leading spaces of "    restoring column ID", since only
    // p_GbakDisplayLine trims. It matches "RESTORING TABLE" in capitals as well as the lower-case
    // form checked below.
    const std::vector<std::pair<QString, QString>> rows {
        { "restoring data for table X", "obnova dat pro tabulku X" },
        { "restoring domain RDB$29", "obnova domény RDB$29" },
        { "RESTORING TABLE POLOZKY", "obnova tabulky POLOZKY" },
        { "    restoring column ID", "    obnova sloupce ID" },
        { "restoring generator GEN_ID value: 17", "obnova generátoru GEN_ID hodnota: 17" },
        { "restoring stored procedure P_X", "obnova uložené procedury P_X" },
        { "restoring parameter A for stored procedure P_X", "obnova parametru A pro uloženou proceduru P_X" },
        { "restoring exception E_CHYBA", "obnova chybového hlášení E_CHYBA" },
        { "committing metadata", "ukládání dat" },
        { "restoring index PK_X", "obnova indexu PK_X" },
        { "42 records restored", "42 záznamů obnoveno" },
        { "restoring trigger T_BI", "obnova spouště T_BI" },
        { "restoring privilege for user SYSDBA", "obnova práv pro uživatele SYSDBA" },
        { "creating indexes", "vytváření indexů" },
        { "finishing, closing, and going home", "dokončování obnovy databáze" },
        // "value" is replaced inside any word that holds it.
        { "restoring column VALUES_X", "obnova sloupce hodnotaS_X" },
        // The backup's own lines are Czech too.
        { "readied database /data/zhevor.fdb for backup", "připravena databáze /data/zhevor.fdb pro zálohu" },
        { "writing data for table X", "zápis dat tabulky X" },
        { "writing stored procedures", "zápis uložených procedur" },
        { "writing parameter A for stored procedure", "zápis parametru A pro uloženou proceduru" },
        { "3 records written", "3 záznamů zapsáno" },
    };
    // Because all rows share one test, the source line is streamed into each failure message to
    // name the row that broke.
    for (const auto& [line, czech] : rows)
        EXPECT_EQ(translated(line), czech) << line.toStdString();
}

// p_GbakDisplayLine drops the "gbak:" prefix and the surrounding spaces, then translates what is
// left, so "gbak:    restoring table POLOZKY  " gives "obnova tabulky POLOZKY".
TEST(GbakLines, DisplayLineStripsPrefixAndSkipsBlanks)
{
    EXPECT_EQ(p_GbakDisplayLine("gbak:    restoring table POLOZKY  "), "obnova tabulky POLOZKY");
    EXPECT_EQ(p_GbakDisplayLine("   "), "");
    EXPECT_EQ(p_GbakDisplayLine(""), "");
    // A line that is only the prefix is blank once stripped, so it gives an empty string, as
    // whitespace-only input does.
    EXPECT_EQ(p_GbakDisplayLine("gbak: "), "");
}
