// The text rules of the maintenance routines: markers, generated statements,
// backup and scratch names.
#include "database/QDMaintText.h"

#include <gtest/gtest.h>

// The version is the three characters from position five of the server's text. In
// "LI-V3.0.11.33703" that is "3.0". The third row shows that the same slice is taken whatever
// comes before it.
TEST(MaintText, ServerVersionTextIsThreeCharactersFromPositionFive)
{
    EXPECT_EQ(p_ServerVersionText("LI-V3.0.11.33703 Firebird 3.0"), "3.0");
    EXPECT_EQ(p_ServerVersionText("WI-V2.5.9.27139 Firebird 2.5"), "2.5");
    EXPECT_EQ(p_ServerVersionText("FB  0.9  -  FireBird 0.9"), "0.9");
    // An empty text, or one that ends before position five (such as "LI-V", with four characters),
    // gives "0.9" instead of an empty or partial slice.
    EXPECT_EQ(p_ServerVersionText(""), "0.9");
    EXPECT_EQ(p_ServerVersionText("LI-V"), "0.9");
}

TEST(MaintText, MarkerTableBothWays)
{
    // Each row is checked in both directions, so every version and every domain name may appear
    // only once in this table.
    const std::vector<std::pair<QString, QString>> rows { { "0.9", "S_VER09" }, { "1.5", "S_VER15" },
        { "2.0", "S_VER20" }, { "2.1", "S_VER21" }, { "2.5", "S_VER25" }, { "6.0", "S_VER60" },
        { "6.2", "S_VER102" }, { "3.0", "S_VER30" }, { "4.0", "S_VER40" }, { "5.0", "S_VER50" } };
    for (const auto& [ver, dom] : rows) {
        EXPECT_EQ(p_MarkerDomainOf(ver), dom) << ver.toStdString();
        EXPECT_EQ(p_ServerVersionOfMarker(dom), ver) << dom.toStdString();
    }
    // An unknown version or domain gives an empty string, not the nearest known entry.
    EXPECT_EQ(p_MarkerDomainOf("1.0"), "");
    EXPECT_EQ(p_ServerVersionOfMarker("S_VER99"), "");
    // Every known marker is dropped before a new one is written, whatever
    // server wrote it.
    for (const auto& m : p_StructureMarkers()) {
        EXPECT_TRUE(p_MarkerDropOrder().contains(m.domain));
        EXPECT_TRUE(p_MarkerLookupOrder().contains(m.domain));
    }
    // The lookup order and the drop order start with different domains, so the two lists are
    // separate and neither can be built from the other.
    EXPECT_EQ(p_MarkerLookupOrder().first(), "S_VER15");
    EXPECT_EQ(p_MarkerDropOrder().first(), "S_VER09");
}

TEST(MaintText, KeyCondition)
{
    QString cols, cond;
    // Columns are joined by commas with no spaces. Each key column is compared with a parameter of
    // the same name, in brackets, and the comparisons are joined by AND.
    p_BuildKeyCondition({ "A", "B" }, cols, cond);
    EXPECT_EQ(cols, "A,B");
    EXPECT_EQ(cond, "(A=:A) AND (B=:B)");
    // No key columns give an empty column list and an empty condition.
    p_BuildKeyCondition({}, cols, cond);
    EXPECT_TRUE(cols.isEmpty());
    EXPECT_TRUE(cond.isEmpty());
}

TEST(MaintText, TableStatementsWithCompositeKey)
{
    TTableSqlTexts t;
    // The true flag adds ORDER BY over the key columns. UPDATE and DELETE find the row through
    // OLD_-prefixed parameters, while UPDATE sets the key columns from the plain ones, so a key
    // value itself can be changed.
    ASSERT_TRUE(p_BuildTableSqlTexts("POLOZKY", { "A", "B", "NAZEV" }, { "A", "B" }, true, t));
    // The generated statements break lines with CR LF.
    EXPECT_EQ(t.select, "SELECT POLOZKY.A,POLOZKY.B,POLOZKY.NAZEV\r\nFROM POLOZKY\r\nORDER BY A,B");
    EXPECT_EQ(
        t.refresh, "SELECT POLOZKY.A,POLOZKY.B,POLOZKY.NAZEV\r\nFROM POLOZKY\r\nWHERE (A=:A) AND (B=:B)");
    EXPECT_EQ(t.insert, "INSERT INTO POLOZKY\r\n(A,B,NAZEV)\r\nVALUES\r\n(:A,:B,:NAZEV)");
    EXPECT_EQ(t.update, "UPDATE POLOZKY\r\nSET A=:A,B=:B,NAZEV=:NAZEV\r\nWHERE (A=:OLD_A) AND (B=:OLD_B)");
    EXPECT_EQ(t.del, "DELETE FROM POLOZKY\r\nWHERE (A=:OLD_A) AND (B=:OLD_B)");

    ASSERT_TRUE(p_BuildTableSqlTexts("POLOZKY", { "A", "B", "NAZEV" }, { "A", "B" }, false, t));
    EXPECT_EQ(t.select, "SELECT POLOZKY.A,POLOZKY.B,POLOZKY.NAZEV\r\nFROM POLOZKY");
}

TEST(MaintText, TableStatementsWithoutKeyOrColumns)
{
    TTableSqlTexts t;
    // Without a key there is no condition to locate a single row, so only SELECT and INSERT are
    // produced.
    ASSERT_TRUE(p_BuildTableSqlTexts("LOG", { "T", "TXT" }, {}, true, t));
    EXPECT_EQ(t.select, "SELECT LOG.T,LOG.TXT\r\nFROM LOG"); // never ORDER BY without a key
    EXPECT_EQ(t.insert, "INSERT INTO LOG\r\n(T,TXT)\r\nVALUES\r\n(:T,:TXT)");
    EXPECT_TRUE(t.refresh.isEmpty());
    EXPECT_TRUE(t.update.isEmpty());
    EXPECT_TRUE(t.del.isEmpty());

    // The stale value shows that a failed build (no columns) clears the earlier output instead of
    // keeping it.
    t.select = "stale";
    EXPECT_FALSE(p_BuildTableSqlTexts("NOTHING", {}, {}, true, t));
    EXPECT_TRUE(t.select.isEmpty());
    EXPECT_TRUE(t.insert.isEmpty());
}

TEST(MaintText, DbKindFromFilePart)
{
    // Names beginning with "zhevor" in any case, even with a year or other suffix, give kind 1.
    // Any unknown or empty name gives 0.
    const std::vector<std::pair<QString, int>> rows { { "zhevor", 1 }, { "zhevor2012", 1 }, { "zhevorsk", 1 },
        { "ZHEVOR", 1 }, { "dbtavmor", 2 }, { "dbisoh", 3 }, { "data", 0 }, { "", 0 } };
    for (const auto& [f, kind] : rows)
        EXPECT_EQ(p_DbKindOfFilePart(f), kind) << f.toStdString();
}

TEST(MaintText, DefaultBackupNameReplacesTheExtension)
{
    // The seconds are dropped: 15:30:12 on 2014-05-19 becomes "_20140519_1530".
    const QDateTime when(QDate(2014, 5, 19), QTime(15, 30, 12));
    EXPECT_EQ(p_BackupTimeStamp(when), "_20140519_1530");
    EXPECT_EQ(
        p_DefaultBackupFileName("C:\\data\\zhevor.gdb", when, "gbk"), "C:\\data\\zhevor_20140519_1530.gbk");
    EXPECT_EQ(p_DefaultBackupFileName("C:\\db\\zhevor.fdb", when, "fbk"), "C:\\db\\zhevor_20140519_1530.fbk");
    // Extensions of other lengths keep the whole name (cutting four
    // characters would eat into it).
    EXPECT_EQ(p_DefaultBackupFileName("/srv/db/zhevor.ib", when, "bk"), "/srv/db/zhevor_20140519_1530.bk");
    EXPECT_EQ(
        p_DefaultBackupFileName("/srv/db/zhevor.fdb3", when, "fbk"), "/srv/db/zhevor_20140519_1530.fbk");
    // A dot in a folder name is not taken as the extension. A file without an extension just gets
    // the stamp and the new extension.
    EXPECT_EQ(p_DefaultBackupFileName("/srv/d.b/zhevor", when, "gbk"), "/srv/d.b/zhevor_20140519_1530.gbk");
}

TEST(MaintText, ScratchAndLowerCasedPaths)
{
    // A drive-letter path is lower-cased as a whole, while a POSIX path keeps its case. The
    // extension argument is lower-cased in both cases ("FDB" becomes ".fdb").
    EXPECT_EQ(p_ScratchCopyPath("C:\\DB\\", "GDB"), "c:\\db\\dbreidx.gdb");
    EXPECT_EQ(p_ScratchCopyPath("/Data/Firma/", "FDB"), "/Data/Firma/dbreidx.fdb");
    EXPECT_EQ(p_LowerDbPath("C:\\DB\\Zhevor.GDB"), "c:\\db\\zhevor.gdb");
    EXPECT_EQ(p_LowerDbPath("/Data/Firma/Zhevor.GDB"), "/Data/Firma/Zhevor.GDB");
    EXPECT_EQ(p_ChangeFileExt("c:\\db\\zhevor.gdb", "gbk"), "c:\\db\\zhevor.gbk");
    EXPECT_EQ(p_ChangeFileExt("/a.b/zhevor", "gbk"), "/a.b/zhevor.gbk");
    // Surrounding blanks are trimmed, and an embedded quote is doubled: A"B becomes "A""B".
    EXPECT_EQ(p_QuoteIdentifier(" TMP$X "), "\"TMP$X\"");
    EXPECT_EQ(p_QuoteIdentifier("A\"B"), "\"A\"\"B\"");
}
