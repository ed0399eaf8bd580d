/*
 * Tests the routines that take database connection strings apart and derive related names from
 * them. They split a string into server, folder, file and extension, or into server, port and
 * path, choose a backup extension, read an archive year from a file name, and convert between a
 * main database name and its yearly archive name. Most tests are tables run in a loop, with each
 * failure tagged by its input. Outputs are preset to kUnset so a case can show which outputs a
 * routine leaves untouched. Year limits come from qd::currentYear at run time, so the expectations
 * hold in any year.
 */
#include "all/QDfunc/QDfunc.h"

#include <gtest/gtest.h>

namespace {

// Sentinel preset into outputs; finding it afterwards means the routine did not assign that
// output.
const QString kUnset = QStringLiteral("<unset>");

TEST(SplitDbConnection, WindowsAndPosixForms)
{
    struct Case {
        const char* connection;
        const char* server;
        const char* folder;
        const char* file;
        const char* extension; // "<unset>" when the routine leaves it alone
    };
    const Case cases[] = {
        { "localhost:C:\\db\\zhevor.gdb", "", "C:\\db\\", "zhevor", "gdb" },
        { "127.0.0.1:C:\\db\\zhevor.gdb", "", "C:\\db\\", "zhevor", "gdb" },
        { "srv:C:\\Data\\Zhevor.gdb", "srv", "C:\\Data\\", "Zhevor", "gdb" },
        { "srv/3051:C:\\db\\zhevor.gdb", "srv/3051", "C:\\db\\", "zhevor", "gdb" },
        { " srv : C:\\db\\zhevor.gdb ", "srv", "C:\\db\\", "zhevor", "gdb" },
        { "C:\\Data\\Zhevor.gdb", "", "C:\\Data\\", "Zhevor", "gdb" },
        { "\\\\srv\\share\\zhevor.gdb", "", "\\\\srv\\share\\", "zhevor", "gdb" },
        { "srv:/var/db/zhevor.fdb", "srv", "/var/db/", "zhevor", "fdb" },
        { "localhost:/var/db/zhevor.fdb", "localhost", "/var/db/", "zhevor", "fdb" },
        { "/var/db/zhevor.fdb", "", "/var/db/", "zhevor", "fdb" },
        { "/Var/DB/Zhevor.FDB", "", "/Var/DB/", "Zhevor", "FDB" },
        { "zhevor.old.gdb", "", "", "zhevor", "old.gdb" },
        { "C:\\db\\zhevor", "", "C:\\db\\", "zhevor", "<unset>" },
        { "srv:/var/a:b/zhevor.fdb", "srv", "/var/ab/", "zhevor", "fdb" },
        // A folder that repeats the file name stays whole.
        { "C:\\zhevor.gdb\\zhevor.gdb", "", "C:\\zhevor.gdb\\", "zhevor", "gdb" },
        { "/srv/zhevor/zhevor", "", "/srv/zhevor/", "zhevor", "<unset>" },
    };
    for (const Case& c : cases) {
        QString server = kUnset, folder = kUnset, file = kUnset, extension = kUnset;
        // Every row in this table is expected to split successfully.
        EXPECT_TRUE(p_SplitDbConnection(QString::fromUtf8(c.connection), server, folder, file, extension))
            << c.connection;
        EXPECT_EQ(server, QString::fromUtf8(c.server)) << c.connection;
        EXPECT_EQ(folder, QString::fromUtf8(c.folder)) << c.connection;
        EXPECT_EQ(file, QString::fromUtf8(c.file)) << c.connection;
        EXPECT_EQ(extension, QString::fromUtf8(c.extension)) << c.connection;
    }
}

TEST(SplitDbConnection, BlankTextLeavesOutputsAlone)
{
    // Null, spaces-only and tab-only text all count as blank: the call fails and all four outputs
    // still hold the sentinel.
    for (const QString& blank : { QString(), QStringLiteral("   "), QStringLiteral("\t") }) {
        QString server = kUnset, folder = kUnset, file = kUnset, extension = kUnset;
        EXPECT_FALSE(p_SplitDbConnection(blank, server, folder, file, extension));
        EXPECT_EQ(server + folder + file + extension, kUnset + kUnset + kUnset + kUnset);
    }
}

TEST(SplitServerPath, Table)
{
    struct Case {
        const char* name;
        bool local;
        const char* server;
        const char* port;
        const char* path;
    };
    const Case cases[] = {
        { "C:\\db\\zhevor.gdb", true, "", "", "C:\\db\\zhevor.gdb" },
        { "127.0.0.1:C:\\db\\zhevor.gdb", true, "", "", "C:\\db\\zhevor.gdb" },
        { "localhost:C:\\db\\zhevor.gdb", true, "", "", "C:\\db\\zhevor.gdb" },
        { "srv/3051:C:\\db\\zhevor.gdb", false, "srv", "3051", "C:\\db\\zhevor.gdb" },
        { "srv:D:\\Data\\Zhevor.gdb", false, "srv", "", "D:\\Data\\Zhevor.gdb" },
        { "localhost/3050:C:\\db.gdb", false, "localhost", "3050", "C:\\db.gdb" },
        { "srv:/var/db/zhevor.fdb", false, "srv", "", "/var/db/zhevor.fdb" },
        { "srv/3051:/var/db/zhevor.fdb", false, "srv", "3051", "/var/db/zhevor.fdb" },
        { "localhost:/var/db/zhevor.fdb", false, "localhost", "", "/var/db/zhevor.fdb" },
        { "/var/db/zhevor.fdb", true, "", "", "/var/db/zhevor.fdb" },
        { "\\\\srv\\share\\zhevor.gdb", true, "", "", "\\\\srv\\share\\zhevor.gdb" },
        { "", true, "", "", "" },
    };
    for (const Case& c : cases) {
        QString server = kUnset, port = kUnset, path = kUnset;
        EXPECT_EQ(p_SplitServerPath(QString::fromUtf8(c.name), server, port, path), c.local) << c.name;
        EXPECT_EQ(server, QString::fromUtf8(c.server)) << c.name;
        EXPECT_EQ(port, QString::fromUtf8(c.port)) << c.name;
        EXPECT_EQ(path, QString::fromUtf8(c.path)) << c.name;
    }
}

TEST(BackupExt, Table)
{
    // The extensions gdb, fdb and idb, in any case, map to their first letter followed by bk.
    // Every other row gives bk: ib, no extension, the double extension old.gdb, and an empty name.
    const std::pair<const char*, const char*> cases[] = {
        { "Zhevor.GDB", "gbk" },
        { "zhevor.ib", "bk" },
        { "C:\\db\\x.fdb", "fbk" },
        { "x.IDB", "ibk" },
        { "zhevor", "bk" },
        { "srv:/var/db/zhevor.fdb", "fbk" },
        { "zhevor.old.gdb", "bk" },
        { "", "bk" },
    };
    for (const auto& [name, ext] : cases) {
        QString extension;
        p_BackupExt(QString::fromUtf8(name), extension);
        EXPECT_EQ(extension, QString::fromUtf8(ext)) << name;
    }
}

TEST(ArchiveYearOf, YearLimits)
{
    // Read at run time so the upper year limit is checked against the current year.
    const int now = qd::currentYear();
    struct Case {
        QString name;
        bool archive;
        int year;
    };
    // Accepted years run from 1998 through the current year; 1997 and next year return false but
    // still report the year read. Any of the following gives false and year 0: characters other
    // than digits between the year and the extension, digits inside the stem, no digits at all, or
    // digits too large for an integer. Only the file name counts, not folder names.
    const Case cases[] = {
        { QStringLiteral("zhevor2012.gdb"), true, 2012 },
        { QStringLiteral("C:\\Data\\Zhevor2012.GDB"), true, 2012 },
        { QStringLiteral("srv:C:\\Data\\zhevor2005.gdb"), true, 2005 },
        { QStringLiteral("srv:/var/db2/zhevor2013.fdb"), true, 2013 }, // digits of folders do not count
        { QStringLiteral("zhevor1998.gdb"), true, 1998 },
        { QStringLiteral("zhevor1997.gdb"), false, 1997 },
        { QStringLiteral("zhevor%1.gdb").arg(now), true, now },
        { QStringLiteral("zhevor%1.gdb").arg(now + 1), false, now + 1 },
        { QStringLiteral("zhevor2012a.gdb"), false, 0 },
        { QStringLiteral("zh3vor2012.gdb"), false, 0 },
        { QStringLiteral("zhevor.gdb"), false, 0 },
        { QStringLiteral("zhevor99999999999.gdb"), false, 0 }, // not an Integer
        { QString(), false, 0 },
    };
    for (const Case& c : cases) {
        // Preset to 7 so each row shows that year is written, also when the call returns false.
        std::uint16_t year = 7;
        EXPECT_EQ(p_ArchiveYearOf(c.name, year), c.archive) << c.name.toStdString();
        EXPECT_EQ(year, c.year) << c.name.toStdString();
    }
}

TEST(MainDbName, Table)
{
    const int now = qd::currentYear();
    // An archive name with an accepted year drops the year. A drive-letter path is lower-cased
    // whole, while a POSIX path keeps its folder case and only the file name is lowered. A name
    // with no year, or with a year after the current one, comes back unchanged, and an empty name
    // stays empty.
    const std::pair<QString, QString> cases[] = {
        { QStringLiteral("C:\\Data\\Zhevor2012.gdb"), QStringLiteral("c:\\data\\zhevor.gdb") },
        { QStringLiteral("SRV:C:\\Data\\Zhevor2012.GDB"), QStringLiteral("srv:c:\\data\\zhevor.gdb") },
        { QStringLiteral("srv:/Var/DB/Zhevor2012.gdb"), QStringLiteral("srv:/Var/DB/zhevor.gdb") },
        { QStringLiteral("/Var/DB/zhevor1998.fdb"), QStringLiteral("/Var/DB/zhevor.fdb") },
        { QStringLiteral("Zhevor.gdb"), QStringLiteral("Zhevor.gdb") },
        { QStringLiteral("C:\\Data\\Zhevor%1.gdb").arg(now + 1),
            QStringLiteral("C:\\Data\\Zhevor%1.gdb").arg(now + 1) },
        { QString(), QString() },
    };
    for (const auto& [archive, main] : cases) {
        QString result = kUnset;
        p_MainDbName(archive, result);
        EXPECT_EQ(result, main) << archive.toStdString();
    }
}

TEST(ArchiveDbName, Table)
{
    const int now = qd::currentYear();
    struct Case {
        QString name;
        int year;
        QString archive;
    };
    // A given year replaces any year already in the name. Years from 1990 up to the year before
    // the current one are used; 1989 and the current year return the name unchanged, keeping its
    // case. Case is lowered as for MainDbName: the whole drive-letter path, or only the file name
    // and extension on a POSIX path.
    const Case cases[] = {
        { QStringLiteral("C:\\Data\\Zhevor.gdb"), 2012, QStringLiteral("c:\\data\\zhevor2012.gdb") },
        { QStringLiteral("c:\\data\\zhevor2012.gdb"), 2011, QStringLiteral("c:\\data\\zhevor2011.gdb") },
        { QStringLiteral("SRV:C:\\Data\\Zhevor.gdb"), 2012, QStringLiteral("srv:c:\\data\\zhevor2012.gdb") },
        { QStringLiteral("srv:/Var/DB/Zhevor.FDB"), 2012, QStringLiteral("srv:/Var/DB/zhevor2012.fdb") },
        { QStringLiteral("/Var/DB/zhevor2010.fdb"), 2011, QStringLiteral("/Var/DB/zhevor2011.fdb") },
        { QStringLiteral("zhevor.gdb"), 1989, QStringLiteral("zhevor.gdb") },
        { QStringLiteral("zhevor.gdb"), 1990, QStringLiteral("zhevor1990.gdb") },
        { QStringLiteral("Zhevor.gdb"), now, QStringLiteral("Zhevor.gdb") },
        { QStringLiteral("zhevor.gdb"), now - 1, QStringLiteral("zhevor%1.gdb").arg(now - 1) },
        { QString(), 2012, QString() },
    };
    for (const Case& c : cases) {
        QString result = kUnset;
        // The year parameter is a 16-bit unsigned integer, so the int table value is narrowed
        // explicitly.
        p_ArchiveDbName(c.name, static_cast<std::uint16_t>(c.year), result);
        EXPECT_EQ(result, c.archive) << c.name.toStdString() << " " << c.year;
    }
}

TEST(ArchiveNames, RoundTrip)
{
    QString archive;
    // Building an archive name and then deriving the main name gives the lower-cased file name,
    // with the server and POSIX folders kept as written.
    p_ArchiveDbName(QStringLiteral("srv:/data/Firma/ZHEVOR.fdb"), 2015, archive);
    EXPECT_EQ(archive, QStringLiteral("srv:/data/Firma/zhevor2015.fdb"));
    QString main;
    p_MainDbName(archive, main);
    EXPECT_EQ(main, QStringLiteral("srv:/data/Firma/zhevor.fdb"));
}

} // namespace
