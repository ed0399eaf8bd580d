// The layer through the private loopback server: "host/port:path" names,
// passwords, several connections, services of a server.

#include "platform/firebird/fbquery.h"
#include "platform/firebird/fbservices.h"
#include "tests/support/fbserver.h"
#include "tests/support/fbtestdb.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <ctime>

using namespace qd::fb;
using qdtest::FbServer;

namespace {

struct ServerDb : ::testing::Test {
    FbServer& srv = FbServer::shared();
    QString file;
    Database db;

    void SetUp() override
    {
        // A counter gives each test its own file name (srv1.fdb, then srv2.fdb, and so on), so a
        // file left behind by a failed drop does not collide with the next CreateDatabase.
        static int n = 0;
        file = srv.dataDir() + QString("/srv%1.fdb").arg(++n);
        db.DatabaseName = srv.dbName(file);
        db.DBParams = srv.params();
        db.CreateDatabase({});
        // The accented text lets the first test check that UTF-8 text comes back unchanged over
        // the network connection.
        qdtest::runSqlScript(db, "CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, S VARCHAR(30));\n"
                                 "INSERT INTO T VALUES (1, 'řeřicha');\n");
    }
    void TearDown() override
    {
        // Some tests leave db closed, such as the backup test, so it is opened again before the
        // drop.
        if (!db.Connected())
            db.Open();
        db.DropDatabase();
    }
    // Uses the server's default credentials unless params is given; the returned connection is
    // already open.
    std::unique_ptr<Database> second(const QStringList& params = {})
    {
        auto d = std::make_unique<Database>();
        d->DatabaseName = db.DatabaseName;
        d->DBParams = params.isEmpty() ? srv.params() : params;
        d->Open();
        return d;
    }
};

} // namespace

TEST_F(ServerDb, ConnectsThroughHostPortAndReadsVersionAndData)
{
    // The name must carry the host/port prefix built from the fixture's port.
    EXPECT_TRUE(db.DatabaseName.startsWith(QString("127.0.0.1/%1:/").arg(srv.port())));
    const QString v = db.ServerVersion();
    EXPECT_TRUE(v.startsWith(QLatin1String("LI-V3.0."))) << v.toStdString();
    EXPECT_FALSE(v.contains(QLatin1String("/tcp"))); // the server's line, not the network layer's
    EXPECT_EQ(db.Info().odsMajor, 12);
    Query q(&db);
    q.SQL << "SELECT S FROM T WHERE ID = :ID";
    q.ParamByName("ID").SetAsInteger(1);
    q.ExecQuery();
    EXPECT_EQ(q.Fields(0).AsString(), QString::fromUtf8("řeřicha"));
}

TEST_F(ServerDb, WrongPasswordAndUnknownUserGiveTheLoginError)
{
    // A wrong password for a known user and an unknown user must both give the same error code and
    // message.
    for (const QStringList& params :
         {QStringList{"user_name=SYSDBA", "password=spatne"}, QStringList{"user_name=NIKDO", "password=x"}}) {
        Database other;
        other.DatabaseName = db.DatabaseName;
        other.DBParams = params;
        try {
            other.Open();
            FAIL() << "login accepted";
        } catch (const FbError& e) {
            EXPECT_EQ(e.gdsCode(), 335544472);
            EXPECT_TRUE(e.message().contains(QLatin1String("Your user name and password are not defined")))
                << e.message().toStdString();
            // The error text must not echo the wrong password back.
            EXPECT_FALSE(e.message().contains(QLatin1String("spatne")));
        }
        // A failed Open leaves the object disconnected.
        EXPECT_FALSE(other.Connected());
    }
}

TEST_F(ServerDb, MissingFileOnTheServer)
{
    Database other;
    other.DatabaseName = srv.dbName(srv.dataDir() + "/neni.fdb");
    other.DBParams = srv.params();
    try {
        other.Open();
        FAIL() << "opened a missing file";
    } catch (const FbError& e) {
        EXPECT_EQ(e.gdsCode(), 335544344);
        // The error names the file that could not be opened.
        EXPECT_TRUE(e.message().contains(QLatin1String("neni.fdb"))) << e.message().toStdString();
    }
}

TEST_F(ServerDb, AttachmentsCountUsersWithAddressAndProcess)
{
    auto a = second();
    auto b = second();
    auto list = db.Attachments();
    // The three connections are db, a and b.
    ASSERT_EQ(list.size(), 3u);
    int own = 0;
    for (const Attachment& at : list) {
        EXPECT_EQ(at.user, QLatin1String("SYSDBA"));
        EXPECT_TRUE(at.remoteAddress.startsWith(QLatin1String("127.0.0.1"))) << at.remoteAddress.toStdString();
        EXPECT_EQ(at.remoteProtocol, QLatin1String("TCPv4"));
        EXPECT_TRUE(at.processName.endsWith(QLatin1String("test_fb_server"))) << at.processName.toStdString();
        // own counts as 0 or 1, so the sum shows that exactly one entry is the connection that
        // asked.
        own += at.own;
    }
    EXPECT_EQ(own, 1);
    b->Close();
    // Closing b removes it from the server's list at once.
    EXPECT_EQ(db.Attachments().size(), 2u);
    // The other connection sees itself as its own.
    auto fromA = a->Attachments();
    ASSERT_EQ(fromA.size(), 2u);
    EXPECT_EQ(std::count_if(fromA.begin(), fromA.end(), [](const Attachment& x) { return x.own; }), 1);
}

TEST_F(ServerDb, RowConflictBetweenTwoClientsAndCommitRetainingVisibility)
{
    auto other = second();
    // With Wait false, the second client's update fails at once on the row db has locked, instead
    // of blocking until db commits.
    other->DefaultTransaction().Wait = false;
    Query a(&db);
    a.SQL << "UPDATE T SET S = 'a' WHERE ID = 1";
    a.ExecQuery();
    Query b(other.get());
    b.SQL << "UPDATE T SET S = 'b' WHERE ID = 1";
    try {
        b.ExecQuery();
        FAIL() << "no conflict";
    } catch (const FbError& e) {
        EXPECT_EQ(e.gdsCode(), 335544336);
    }
    // Commits db's update while keeping its transaction open; the other client's next query must
    // then read 'a'.
    db.DefaultTransaction().CommitRetaining();
    Query c(other.get());
    c.SQL << "SELECT S FROM T WHERE ID = 1";
    c.ExecQuery();
    EXPECT_EQ(c.Fields(0).AsString(), QLatin1String("a"));
}

TEST_F(ServerDb, BackupAndRestoreThroughTheServersServiceManager)
{
    // Closed so the service works on the file while this process holds no attachment to it.
    db.Close();
    ServiceManager svc(srv.host(), FbServer::user(), FbServer::password());
    EXPECT_EQ(svc.ServiceName(), srv.host() + ":service_mgr");
    const QString gbk = srv.dataDir() + "/srv.gbk";
    int lines = 0;
    // The callback is called for each line of output; returning true lets the backup go on.
    EXPECT_TRUE(svc.Backup(file, gbk, {}, [&](const QString&) {
        ++lines;
        return true;
    }));
    EXPECT_GT(lines, 5);
    RestoreOptions ro;
    ro.replace = true;
    // This page size is checked after the database is opened again.
    ro.pageSize = 4096;
    QStringList out;
    EXPECT_TRUE(svc.Restore(gbk, file, ro, [&](const QString& l) {
        out << l;
        return true;
    }));
    EXPECT_FALSE(out.filter("restoring data for table T").isEmpty());
    db.Open();
    EXPECT_EQ(db.Info().pageSize, 4096);
    Query q(&db);
    q.SQL << "SELECT COUNT(*) FROM T";
    q.ExecQuery();
    EXPECT_EQ(q.Fields(0).AsInteger(), 1);

    // A wrong password at the service manager gives the same code as a failed database login.
    ServiceManager bad(srv.host(), FbServer::user(), "spatne");
    try {
        bad.Backup(file, gbk);
        FAIL() << "service accepted a wrong password";
    } catch (const FbError& e) {
        EXPECT_EQ(e.gdsCode(), 335544472);
    }
}

TEST_F(ServerDb, DropRefusedWhileAnotherClientIsAttached)
{
    auto other = second();
    try {
        db.DropDatabase();
        FAIL() << "dropped an attached database";
    } catch (const FbError& e) {
        // Only a nonzero code and the "in use" text are checked here.
        EXPECT_NE(e.gdsCode(), 0);
        EXPECT_TRUE(e.message().contains(QLatin1String("in use"))) << e.message().toStdString();
    }
    // The refused drop leaves db attached, so TearDown can still drop it.
    EXPECT_TRUE(db.Connected());
    // Closed here so the drop in TearDown is not refused as well.
    other->Close();
}

// The server reads databases.conf again only when its time stamp, in whole
// seconds, has changed: two aliases added within one second, each used at
// once, are both known (the helper moves the stamp on and waits for the
// server).
TEST_F(ServerDb, AliasesAddedWithinOneSecondAreEachKnownAtOnce)
{
    // Makes the alias names unique if the test runs more than once in the same process.
    static int n = 0;
    ++n;
    const auto now = [] { return static_cast<qint64>(::time(nullptr)); };
    const qint64 start = now();
    // Waits for the clock to move into a new second, so that both aliases are added well inside
    // one second.
    while (now() == start)
        QThread::msleep(5);
    const QString names[] = { QString("srvalias%1a").arg(n), QString("srvalias%1b").arg(n) };
    for (const QString& alias : names) {
        SCOPED_TRACE(alias.toStdString());
        srv.addAlias(alias, file);
        Database byAlias;
        byAlias.DatabaseName = srv.dbName(alias);
        byAlias.DBParams = srv.params();
        // ASSERT stops at the first alias the server does not know, and SCOPED_TRACE names that
        // alias.
        ASSERT_NO_THROW(byAlias.Open());
        byAlias.Close();
    }
}
