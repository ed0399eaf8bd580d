// Backup and restore through the embedded engine's service manager.

#include "platform/firebird/fbquery.h"
#include "platform/firebird/fbservices.h"
#include "tests/support/fbtestdb.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using namespace qd::fb;

namespace {

// Runs backup and restore through the service manager of the embedded engine, with an empty host
// and password, and with the database closed while each service runs. The first test copies two
// rows through a backup file and restores them with a chosen page size. It then checks that
// restoring over an existing file is refused unless replace is set. The second test checks that a
// line callback returning false stops a backup, and that missing files raise FbError. countRows
// runs a COUNT(*) on the given table through a Query bound to db.
int countRows(Database& db, const QString& table)
{
    Query q(&db);
    q.SQL << "SELECT COUNT(*) FROM " + table;
    q.ExecQuery();
    return q.Fields(0).AsInteger();
}

} // namespace

TEST(FbServices, BackupAndRestoreRoundTripWithLinesAndPageSize)
{
    qdtest::EmbeddedDb fx;
    fx.run("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, S VARCHAR(30));\n"
           "INSERT INTO T VALUES (1, 'žluťoučký');\n"
           "INSERT INTO T VALUES (2, 'kůň');");
    fx.db().Close(); // the service works on the file while nobody is attached

    const QString gbk = fx.folder() + "/zaloha.gbk";
    ServiceManager svc(QString(), "SYSDBA", QString());
    QStringList backupLines;
    // Each line of the service's output is collected for the checks below.
    EXPECT_TRUE(svc.Backup(fx.path(), gbk, {}, [&](const QString& l) {
        backupLines << l;
        return true;
    }));
    EXPECT_TRUE(QFileInfo(gbk).size() > 0);
    EXPECT_GT(backupLines.size(), 5);
    // Exactly one line reports the data of table T.
    EXPECT_TRUE(backupLines.filter("writing data for table T").size() == 1) << backupLines.join('\n').toStdString();
    // The last line reported is the finishing line.
    EXPECT_TRUE(backupLines.last().contains("closing file, committing, and finishing"))
        << backupLines.last().toStdString();

    const QString restored = fx.folder() + "/obnova.fdb";
    QStringList restoreLines;
    RestoreOptions ro;
    // A page size is chosen here so that it can be checked when the restored file is opened.
    ro.pageSize = 16384;
    EXPECT_TRUE(svc.Restore(gbk, restored, ro, [&](const QString& l) {
        restoreLines << l;
        return true;
    }));
    EXPECT_FALSE(restoreLines.filter("restoring data for table T").isEmpty()) << restoreLines.join('\n').toStdString();

    Database db;
    db.DatabaseName = restored;
    db.DBParams = fx.params();
    db.Open();
    EXPECT_EQ(db.Info().pageSize, 16384);
    EXPECT_EQ(countRows(db, "T"), 2);
    Query q(&db);
    q.SQL << "SELECT S FROM T WHERE ID = 1";
    q.ExecQuery();
    EXPECT_EQ(q.Fields(0).AsString(), QString::fromUtf8("žluťoučký"));
    db.Close();

    // Without replace an existing file is refused; with replace it is overwritten.
    try {
        // Default options have replace unset, so the existing restored file must be refused.
        svc.Restore(gbk, restored, {});
        FAIL() << "restore over an existing file without replace";
    } catch (const FbError& e) {
        EXPECT_NE(e.gdsCode(), 0);
        EXPECT_FALSE(e.message().isEmpty());
    }
    RestoreOptions replace;
    replace.replace = true;
    // No callback is passed, and verbose is off.
    replace.verbose = false;
    EXPECT_TRUE(svc.Restore(gbk, restored, replace));
    db.Open();
    // Restored without a page size, the file has 8192 rather than the 16384 of the earlier
    // restore.
    EXPECT_EQ(db.Info().pageSize, 8192);
    db.DropDatabase();
}

TEST(FbServices, LineCallbackCanStopAndErrorsAreFbErrors)
{
    qdtest::EmbeddedDb fx;
    fx.run("CREATE TABLE T (ID INTEGER);");
    fx.db().Close();
    ServiceManager svc(QString(), "SYSDBA", QString());
    int lines = 0;
    EXPECT_FALSE(svc.Backup(fx.path(), fx.folder() + "/stop.gbk", {}, [&](const QString&) { return ++lines < 3; }));
    EXPECT_EQ(lines, 3);
    // Stopping early leaves the manager detached.
    EXPECT_FALSE(svc.Attached());

    try {
        svc.Backup(fx.folder() + "/neni.fdb", fx.folder() + "/neni.gbk");
        FAIL() << "backup of a missing database";
    } catch (const FbError& e) {
        EXPECT_EQ(e.gdsCode(), 335544344) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains("neni.fdb"));
    }
    // A missing backup file names the file.
    try {
        svc.Restore(fx.folder() + "/neni.gbk", fx.folder() + "/x.fdb");
        FAIL() << "restore of a missing backup";
    } catch (const FbError& e) {
        // The text is lower-cased, so the check does not depend on its capitalisation.
        EXPECT_TRUE(e.message().toLower().contains("cannot open backup file")) << e.message().toStdString();
    }
}
