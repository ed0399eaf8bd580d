// The file names of the import-database rebuild and the kept span of the
// DDL script: pure rules.

#include "upgrade/ImportDb.h"

#include <gtest/gtest.h>

namespace {

// Each case feeds a main database name to p_ImportDbNames and checks the four names built beside
// it. The cases expect the "host:" prefix on every name but the backup, an extension that keeps
// the main name's case, and a backup extension with "db" swapped for "bk", so ".fdb" gives ".fbk"
// and ".GDB" gives ".gbk".
TEST(ImportDbNames, BesideTheMainDatabase)
{
    // One row: the main database name, then the four names expected for it.
    struct Case {
        const char* main;
        const char* oldDb;
        const char* working;
        const char* backup;
        const char* restoreCopy;
    } cases[] = {
        { "srv:C:\\data\\zhevor.fdb", "srv:C:\\data\\dbimex.fdb", "srv:C:\\data\\dbimex_.fdb",
            "C:\\data\\dbimex_.fbk", "srv:c:\\data\\dbreidx.fdb" },
        { "srv:C:\\Data\\ZHEVOR.GDB", "srv:C:\\Data\\dbimex.GDB", "srv:C:\\Data\\dbimex_.GDB",
            "C:\\Data\\dbimex_.gbk", "srv:c:\\data\\dbreidx.gdb" },
        // POSIX: the folders keep their case; only file names are lower case.
        { "/Data/Zhevor.GDB", "/Data/dbimex.GDB", "/Data/dbimex_.GDB", "/Data/dbimex_.gbk",
            "/Data/dbreidx.gdb" },
        { "host:/srv/Fb/zhevor.gdb", "host:/srv/Fb/dbimex.gdb", "host:/srv/Fb/dbimex_.gdb",
            "/srv/Fb/dbimex_.gbk", "host:/srv/Fb/dbreidx.gdb" },
    };
    // The `<< c.main` tags any failed check with the input that caused it.
    for (const Case& c : cases) {
        const TImportDbNames n = p_ImportDbNames(QString::fromLatin1(c.main));
        EXPECT_EQ(n.OldImportDb, QString::fromLatin1(c.oldDb)) << c.main;
        EXPECT_EQ(n.WorkingDb, QString::fromLatin1(c.working)) << c.main;
        EXPECT_EQ(n.BackupFile, QString::fromLatin1(c.backup)) << c.main;
        EXPECT_EQ(n.RestoreCopy, QString::fromLatin1(c.restoreCopy)) << c.main;
    }
}

TEST(ImportDbNames, KeptSpan)
{
    const QStringList full = { QStringLiteral("SET SQL DIALECT 3;"), QString(),
        QStringLiteral("/* CREATE DATABASE */"), QStringLiteral("/* Domain definitions */"),
        QStringLiteral("CREATE DOMAIN T_ID AS INTEGER;"), QString(),
        QStringLiteral("/* Grant Roles for this database */"), QString(), QStringLiteral("CREATE ROLE R;") };
    const QStringList kept = { QStringLiteral("/* Domain definitions */"),
        QStringLiteral("CREATE DOMAIN T_ID AS INTEGER;"), QString() };
    // In full, the domain marker is at index 3 and the roles marker at 6, so entries 3 to 5 are
    // kept, including the blank entry just before the roles marker.
    EXPECT_EQ(p_CutMetadataSpan(full), kept);

    // A marker that is missing or on the first entry cuts nothing.
    const QStringList noDomains
        = { QStringLiteral("SET SQL DIALECT 3;"), QStringLiteral("CREATE TABLE T (A INTEGER);") };
    EXPECT_EQ(p_CutMetadataSpan(noDomains), noDomains);
    const QStringList rolesFirst
        = { QStringLiteral("/* Grant Roles for this database */"), QStringLiteral("X") };
    EXPECT_EQ(p_CutMetadataSpan(rolesFirst), rolesFirst);
}

// The first schema statement must carry the target version row, and the code list and copied table
// lists must hold 38 and 6 entries.
TEST(ImportDbNames, VersionRowIsTheTarget)
{
    const QStringList s = p_ImportSchemaStatements();
    // ASSERT rather than EXPECT, so first() is never called on an empty list.
    ASSERT_FALSE(s.isEmpty());
    EXPECT_TRUE(s.first().contains(QStringLiteral("'1.7.9', 1)")));
    EXPECT_EQ(p_ImportCodeListTables().size(), 38);
    EXPECT_EQ(p_ImportCopiedTables().size(), 6);
}

} // namespace
