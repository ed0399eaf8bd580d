// Maintenance routines against the private loopback server: attachment
// counts of several connections and the reindex of a "host:path" database.
#include "database/QDMaint.h"
#include "database/QDRunLock.h"

#include "platform/firebird/fbdb.h"
#include "platform/firebird/fbquery.h"
#include "platform/msgbox/msgbox.h"
#include "tests/support/fbserver.h"
#include "tests/support/fbtestdb.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <memory>

#include <pwd.h>
#include <unistd.h>

using qd::platform::ScopedAnswerer;

namespace {

// A holder's text naming this user, as a note of the file's lock (the test
// server is on this computer, so the run takes the file's lock too) must
// give to be believed.
QString holderText(const QString& pProcess)
{
    const passwd* me = ::getpwuid(::geteuid());
    return QStringLiteral("program ravnel, proces %1, uživatel %2")
        .arg(pProcess, me ? QString::fromLocal8Bit(me->pw_name) : QString::number(::geteuid()));
}

std::unique_ptr<qd::fb::Database> serverDb(const QString& file)
{
    auto& srv = qdtest::FbServer::shared();
    auto db = std::make_unique<qd::fb::Database>();
    db->DatabaseName = srv.dbName(srv.dataDir() + "/" + file);
    db->DBParams = srv.params();
    return db;
}

std::unique_ptr<qd::fb::Database> createServerDb(const QString& file)
{
    auto& srv = qdtest::FbServer::shared();
    QFile::remove(srv.dataDir() + "/" + file);
    auto db = serverDb(file);
    db->CreateDatabase({});
    qdtest::runSqlScript(*db,
        "CREATE TABLE POLOZKY (ID INTEGER NOT NULL PRIMARY KEY, NAZEV VARCHAR(20));\n"
        "INSERT INTO POLOZKY VALUES (1, 'jedna');\n"
        "INSERT INTO POLOZKY VALUES (2, 'dvě');\n"
        "CREATE DOMAIN S_VER25 AS INTEGER;\n"
        "CREATE TABLE TMP$X (ID INTEGER);\n");
    return db;
}

} // namespace

TEST(MaintServer, ReindexRefusedWhileAnotherUserIsAttached)
{
    auto db = createServerDb("reidx_two.fdb");
    auto other = serverDb("reidx_two.fdb");
    other->Open();

    QString users;
    EXPECT_EQ(p_GetConnectedUsers(db.get(), users, true), 2);
    EXPECT_EQ(users, "SYSDBA,SYSDBA");

    ScopedAnswerer answers;
    EXPECT_FALSE(p_Reindex(db.get(), true, 8192, "gds32.dll"));
    ASSERT_EQ(answers.records().size(), 1u);
    EXPECT_EQ(answers.records()[0].caption, "Upozornění");
    EXPECT_EQ(answers.records()[0].text, "Při reindexaci databáze musí být připojen pouze jeden uživatel.");
    EXPECT_FALSE(p_DropTmpObjects(db.get(), true, true)) << "TMP$ objects stay while others are attached";
    EXPECT_EQ(p_SelectInt64("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'TMP$X'", db.get(),
                  nullptr, -1),
        1);
    EXPECT_FALSE(QFileInfo::exists(qdtest::FbServer::shared().dataDir() + "/reidx_two.gbk"));

    other->Close();
    db->DropDatabase();
}

TEST(MaintServer, ReindexOfAServerDatabaseWithOneAttachment)
{
    auto db = createServerDb("reidx_one.fdb");
    for (const QString& name : { QStringLiteral("reidx_one.gbk"), QStringLiteral("dbreidx.fdb") }) {
        QFile f(qdtest::FbServer::shared().dataDir() + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write("moje vlastní") > 0);
    }
    ScopedAnswerer answers;
    ASSERT_TRUE(p_CheckServerVersion(db.get(), true));
    EXPECT_TRUE(answers.records().empty()) << answers.records()[0].text.toStdString();
    EXPECT_TRUE(db->Connected());

    const QString dir = qdtest::FbServer::shared().dataDir();
    // The user's own files beside the database stay as they were; the
    // reindex's backup and scratch copy (private names) are gone.
    for (const QString& name : { QStringLiteral("reidx_one.gbk"), QStringLiteral("dbreidx.fdb") }) {
        QFile f(dir + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        EXPECT_EQ(f.readAll(), QByteArray("moje vlastní")) << name.toStdString();
    }
    EXPECT_TRUE(QDir(dir).entryList({ "reidx_one.*.tmp.gbk", "dbreidx.*.*" }).isEmpty())
        << QDir(dir).entryList().join(' ').toStdString();
    EXPECT_EQ(p_SelectInt64("SELECT COUNT(*) FROM POLOZKY", db.get(), nullptr, -1), 2);
    EXPECT_EQ(p_SelectInt64(
                  "SELECT COUNT(*) FROM RDB$FIELDS WHERE RDB$FIELD_NAME = 'S_VER30'", db.get(), nullptr, -1),
        1);
    EXPECT_EQ(p_SelectInt64(
                  "SELECT COUNT(*) FROM RDB$FIELDS WHERE RDB$FIELD_NAME = 'S_VER25'", db.get(), nullptr, -1),
        0);
    EXPECT_EQ(p_SelectInt64("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'TMP$X'", db.get(),
                  nullptr, -1),
        0);

    // The backup entry works against the server the same way.
    EXPECT_EQ(p_DbBackup(db.get(), dir + "/reidx_one_zaloha.gbk", smSilent, {}, "gds32.dll", true), 1);
    EXPECT_TRUE(QFileInfo::exists(dir + "/reidx_one_zaloha.gbk"));
    db->Close();
    db->DropDatabase();
}

// An ordinary login sees only its own attachments: the one-user checks say
// that they could not see anyone else, and the destructive step still fails
// through the engine's own refusal while another user is attached.
TEST(MaintServer, OrdinaryLoginIsToldItCannotSeeOtherUsers)
{
    auto admin = createServerDb("reidx_novak.fdb");
    p_ExecSql("CREATE OR ALTER USER NOVAK PASSWORD 'heslo1' USING PLUGIN Srp", admin.get());
    p_ExecSql("GRANT ALL ON POLOZKY TO NOVAK", admin.get());
    QString users;
    {
        ScopedAnswerer answers;
        EXPECT_EQ(p_GetConnectedUsers(admin.get(), users, false), 1);
        EXPECT_TRUE(answers.records().empty()) << "SYSDBA sees every attachment";
    }

    auto novak = serverDb("reidx_novak.fdb");
    novak->DBParams = QStringList { "user_name=NOVAK", "password=heslo1", "lc_ctype=WIN1250" };
    novak->Open();
    EXPECT_EQ(p_SelectInt64("SELECT COUNT(*) FROM POLOZKY", novak.get(), nullptr, -1), 2);

    ScopedAnswerer answers;
    EXPECT_EQ(p_GetConnectedUsers(novak.get(), users, false), 1) << "the monitoring tables show NOVAK himself";
    ASSERT_EQ(answers.records().size(), 1u);
    EXPECT_TRUE(answers.records()[0].text.startsWith("Uživatel NOVAK vidí jen svá vlastní připojení"))
        << answers.records()[0].text.toStdString();

    // The reindex goes on as before and the engine refuses to replace a
    // database that SYSDBA still has open: nothing is lost.
    EXPECT_FALSE(p_Reindex(novak.get(), true, 8192, "gds32.dll"));
    EXPECT_TRUE(admin->Connected());
    EXPECT_EQ(p_SelectInt64("SELECT COUNT(*) FROM POLOZKY", admin.get(), nullptr, -1), 2);
    if (novak->Connected())
        novak->Close();
    admin->Close();
    admin->DropDatabase();
}

// A server's backup service asks for the login the connection lacks; cancelled
// (or with nobody to answer) nothing runs.
TEST(MaintServer, BackupAsksForAMissingPassword)
{
    auto db = createServerDb("login_ask.fdb");
    db->Close();
    auto& srv = qdtest::FbServer::shared();
    auto noPassword = serverDb("login_ask.fdb");
    noPassword->DBParams = QStringList { "user_name=SYSDBA", "lc_ctype=WIN1250" };
    const QString gbk = srv.dataDir() + "/login_ask.gbk";
    QFile::remove(gbk);
    {
        ScopedAnswerer answers;
        EXPECT_EQ(p_DbBackup(noPassword.get(), gbk, smSilent, {}, "gds32.dll", false), -1);
        ASSERT_EQ(answers.records().size(), 1u);
        EXPECT_TRUE(answers.records()[0].text.startsWith("Přihlášení k databázovému serveru bylo zrušeno"))
            << answers.records()[0].text.toStdString();
        EXPECT_FALSE(QFileInfo::exists(gbk));
    }
    int asked = 0;
    qd::platform::ScopedDialogHandler handler([&](QDialog& d) {
        if (d.objectName() != "frmLogin")
            return int(QDialog::Rejected);
        ++asked;
        EXPECT_EQ(d.findChild<QLineEdit*>("edtUser")->text(), "SYSDBA");
        d.findChild<QLineEdit*>("edtPassword")->setText(qdtest::FbServer::password());
        return int(QDialog::Accepted);
    });
    ScopedAnswerer answers;
    EXPECT_EQ(p_DbBackup(noPassword.get(), gbk, smSilent, {}, "gds32.dll", false), 1)
        << (answers.records().empty() ? std::string() : answers.records()[0].text.toStdString());
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(QFileInfo::exists(gbk));
    db->DropDatabase();
}

// An upgrade run holds a served database through its own marked attachment
// for the whole rebuild. Another run that comes while the backup, the
// scratch restore or the restore over the database is going on is refused
// as busy and holds nothing; the rebuild ends with the run's lock held and
// the data whole.
TEST(MaintServer, ASecondLockTakeInsideTheRebuildIsRefusedAsBusy)
{
    auto& srv = qdtest::FbServer::shared();
    struct Case {
        TReindexMoment moment;
        const char* name;
    };
    // The test server is on this computer: the run's lock of the file holds
    // the restore's window too, so the second take meets the run itself.
    const QString run11 = holderText(QStringLiteral("11"));
    const Case cases[] = {
        { TReindexMoment::Backup, "backup" },
        { TReindexMoment::ScratchRestore, "scratch restore" },
        { TReindexMoment::RestoreOver, "restore over the database" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto db = createServerDb("reidx_window.fdb");
        db->Close();
        TServedRunLock run;
        QString reason;
        ASSERT_EQ(
            run.take(db->DatabaseName, srv.params(), run11, reason), TRunLockResult::Taken)
            << reason.toStdString();

        int seen = 0;
        TRunLockResult secondResult = TRunLockResult::Taken;
        TRunLockResult asked = TRunLockResult::Taken;
        QString secondReason, askedReason;
        bool secondHeld = true;
        p_SetReindexObserver([&](TReindexMoment pMoment) {
            if (pMoment != c.moment)
                return;
            ++seen;
            TServedRunLock second;
            secondResult
                = second.take(db->DatabaseName, srv.params(), holderText(QStringLiteral("12")), secondReason);
            secondHeld = second.held();
            asked = p_TestRunLock(db->DatabaseName, srv.params(), askedReason);
        });
        ScopedAnswerer answers;
        const bool rebuilt = p_Reindex(db.get(), true, 8192, "gds32.dll");
        p_SetReindexObserver({});
        EXPECT_TRUE(rebuilt) << (answers.records().empty() ? std::string()
                                                           : answers.records()[0].text.toStdString());
        ASSERT_EQ(seen, 1);
        EXPECT_EQ(secondResult, TRunLockResult::Busy) << secondReason.toStdString();
        EXPECT_TRUE(
            secondReason.startsWith(QStringLiteral("Aktualizace této databáze již probíhá: ") + run11))
            << secondReason.toStdString();
        EXPECT_FALSE(secondHeld);
        EXPECT_EQ(asked, TRunLockResult::Busy) << askedReason.toStdString();

        // Still the run's, with the data whole.
        EXPECT_TRUE(run.held());
        EXPECT_TRUE(p_IsOwnRunLockAttachment(run.attachmentId()));
        QString holder;
        EXPECT_EQ(p_TestRunLock(db->DatabaseName, srv.params(), reason, &holder), TRunLockResult::Busy);
        EXPECT_EQ(holder, run11);
        db->Open();
        EXPECT_EQ(p_SelectInt64("SELECT COUNT(*) FROM POLOZKY", db.get(), nullptr, -1), 2);
        EXPECT_EQ(p_SelectInt64("SELECT COUNT(*) FROM RDB$FIELDS WHERE RDB$FIELD_NAME = 'S_VER30'", db.get(),
                      nullptr, -1),
            1);
        db->Close();
        run.release();
        db->DropDatabase();
    }
}

// A run whose lock cannot be taken back after the restore over its served
// database (a run of another computer took it first: its marked attachment,
// which no file lock of this computer stands for) does not go on unlocked:
// the rebuild fails saying why, and the lock is no longer the run's.
TEST(MaintServer, ARebuildWhoseLockCannotBeTakenBackFails)
{
    auto& srv = qdtest::FbServer::shared();
    auto db = createServerDb("reidx_takeback.fdb");
    db->Close();
    TServedRunLock run;
    QString reason;
    ASSERT_EQ(run.take(db->DatabaseName, srv.params(), holderText(QStringLiteral("11")), reason),
        TRunLockResult::Taken)
        << reason.toStdString();
    const QString remote = QStringLiteral("program ravnel, proces 12, počítač jinde");
    qd::fb::Database other;
    bool otherMarked = false;
    p_SetReindexObserver([&](TReindexMoment pMoment) {
        if (pMoment != TReindexMoment::Restored)
            return;
        other.DatabaseName = db->DatabaseName;
        other.DBParams = srv.params();
        other.Open();
        qd::fb::Transaction tr(&other);
        tr.StartTransaction();
        qd::fb::Query mark(&other, &tr);
        mark.SQL << QStringLiteral("SELECT RDB$SET_CONTEXT('USER_SESSION', '%1', :HOLDER), "
                                   "RDB$SET_CONTEXT('USER_SESSION', 'RAVNEL_RUN_HELD', '1') FROM RDB$DATABASE")
                        .arg(QString::fromLatin1(kRunLockVariable));
        mark.ParamByName(QStringLiteral("HOLDER")).SetAsString(remote);
        mark.ExecQuery();
        mark.Close();
        tr.Commit();
        otherMarked = true;
    });
    ScopedAnswerer answers;
    const bool rebuilt = p_Reindex(db.get(), true, 8192, "gds32.dll");
    p_SetReindexObserver({});
    ASSERT_TRUE(otherMarked);
    EXPECT_FALSE(rebuilt);
    ASSERT_EQ(answers.records().size(), 1u);
    const QString text = answers.records()[0].text;
    EXPECT_TRUE(text.startsWith(QStringLiteral("Chyba při reindexaci databáze!"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Aktualizace této databáze již probíhá: ") + remote))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Databáze už byla nahrazena databází obnovenou ze zálohy")))
        << text.toStdString();
    EXPECT_FALSE(run.held());
    EXPECT_FALSE(p_IsOwnRunLockAttachment(run.attachmentId()));
    QString holder;
    EXPECT_EQ(p_TestRunLock(db->DatabaseName, srv.params(), reason, &holder), TRunLockResult::Busy);
    EXPECT_EQ(holder, remote);
    other.Close();
    if (db->Connected())
        db->Close();
    db->DropDatabase();
}
