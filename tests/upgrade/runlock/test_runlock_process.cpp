// Two Ravnel processes on one installation. The first is held inside its run
// by the package's program (the upgrade lets go of the database while it
// runs, so a second attachment would succeed there and break the first one's
// reopening) or waits in its window with the database attached. A second one
// refuses at once, naming the first, without attaching: the first ends its
// upgrade. A holder killed outright leaves no lock behind.
#include "ravnelfixture.h"

#include "tests/support/proctree.h"
#include "tests/support/testenv.h"

#include "database/QDMaint.h"
#include "database/QDRegistry.h"
#include "platform/files/newfile.h"
#include "platform/firebird/fbdb.h"
#include "platform/firebird/fbquery.h"
#include "platform/firebird/fbservices.h"
#include "tests/support/fbserver.h"
#include "tests/support/fbtestdb.h"
#include "upgrade/RunLock.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <csignal>
#include <functional>
#include <thread>
#include <utility>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A holder's text naming this user, as a note of the file's lock (a served
// database on this computer takes it too) must give to be believed.
QString holderText(const QString& pProcess)
{
    const passwd* me = ::getpwuid(::geteuid());
    return QStringLiteral("program ravnel, proces %1, uživatel %2")
        .arg(pProcess, me ? QString::fromLocal8Bit(me->pw_name) : QString::number(::geteuid()));
}

struct RunResult {
    int exitCode = -1;
    qint64 ms = 0;
    QString err;
};

class RavnelBeside : public ::testing::Test {
protected:
    RavnelBeside()
    {
        QDir().mkpath(dir.file(QStringLiteral("data")));
        QDir().mkpath(dir.file(QStringLiteral("tmp")));
        program = qdtest::makeProgramFolder(dir.path(), QStringLiteral(RAVNEL_BINARY));
        mainDb = dir.file(QStringLiteral("data/zhevor.gdb"));
        // The holders' notes, shared by every user as /run/lock is.
        QDir().mkpath(notesDir());
        ::chmod(QFile::encodeName(notesDir()).constData(), 01777);
        qdtest::createZhevorDb(mainDb, QStringLiteral("1.4.9"));
        qdtest::storeConnection(dir.file(QStringLiteral("registry")), mainDb);
        // The package's program of the step to 1.7.9 waits for a word; it
        // says its number (it leads its group), and gives up once the test's
        // folder is gone, whatever happened to the test.
        qdtest::writeTextFile(program + QStringLiteral("/exe/ZhevorKonv.exe"),
            QStringLiteral("#!/bin/sh\necho $$ > '%1.tmp' && mv '%1.tmp' '%1'\n"
                           "while [ ! -e '%2' ] && [ -d '%3' ]; do sleep 0.05; done\n")
                .arg(started(), go(), dir.path()));
        QFile::setPermissions(program + QStringLiteral("/exe/ZhevorKonv.exe"),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    ~RavnelBeside() override
    {
        // What is left of the programs the runs started ends with the test.
        qdtest::writeFile(go(), "");
        for (pid_t leader : programs)
            for (pid_t member : qdtest::liveGroupMembers(leader))
                ::kill(member, SIGKILL);
    }

    // The program the run started, once it has: its group is ended with
    // the test.
    pid_t startedProgram()
    {
        const pid_t leader = pid_t(qdtest::readFile(started()).trimmed().toInt());
        if (leader > 0 && std::find(programs.begin(), programs.end(), leader) == programs.end())
            programs.push_back(leader);
        return leader;
    }

    QString started() const { return dir.file(QStringLiteral("started")); }
    QString notesDir() const { return dir.file(QStringLiteral("notes")); }
    // What the holders' notes say, all together.
    QByteArray notes() const
    {
        QByteArray all;
        for (const QString& name : QDir(notesDir()).entryList(QDir::Files))
            all += qdtest::readFile(notesDir() + u'/' + name);
        return all;
    }
    QString go() const { return dir.file(QStringLiteral("go")); }

    // The children share one folder of engine locks of their own: the test
    // kills some of them, and opens no database while they run.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = locks.environment(qdtest::ravnelEnvironment(dir.path()));
        env.insert(QStringLiteral("QD_LOCK_DIR"), notesDir());
        return env;
    }

    // pOwnTmp: the run gets a temporary folder of its own ("tmp-<name>"),
    // for runs that live side by side.
    void start(QProcess& pProcess, const QStringList& pArgs, const QString& pName, bool pOwnTmp = false)
    {
        QProcessEnvironment env = environment();
        if (pOwnTmp) {
            const QString tmp = dir.file(QStringLiteral("tmp-") + pName);
            QDir().mkpath(tmp);
            env.insert(QStringLiteral("TMPDIR"), tmp);
        }
        pProcess.setProcessEnvironment(env);
        pProcess.setWorkingDirectory(dir.path());
        pProcess.setStandardOutputFile(dir.file(pName + QStringLiteral(".out")));
        pProcess.setStandardErrorFile(dir.file(pName + QStringLiteral(".err")));
        pProcess.start(program + QStringLiteral("/ravnel"), pArgs);
        ASSERT_TRUE(pProcess.waitForStarted());
    }

    // A served database owed the rebuild (no marker of this server) in the
    // server's folder pFolder (made afresh), stored as the run's database,
    // with pRows rows of 200 characters for the rebuild's steps to take a
    // moment. pFile gets its file, pServed its name through the server.
    void makeServedDbOwingTheRebuild(const QString& pFolder, int pRows, QString& pFile, QString& pServed)
    {
        auto& srv = qdtest::FbServer::shared();
        QDir(pFolder).removeRecursively();
        QDir().mkpath(pFolder);
        pFile = pFolder + QStringLiteral("/Zhevor.gdb");
        pServed = srv.dbName(pFile);
        qdtest::createZhevorServerDb(pServed, srv.params(), QStringLiteral("1.4.9"));
        qd::fb::Database db;
        db.DatabaseName = pServed;
        db.DBParams = srv.params();
        db.Open();
        qdtest::runSqlScript(db,
            QStringLiteral("DROP DOMAIN S_VER30;\n"
                           "CREATE TABLE OBJEM (ID INTEGER NOT NULL PRIMARY KEY, TEXT VARCHAR(200));\n"
                           "COMMIT;\n"
                           "SET TERM ^ ;\n"
                           "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < %1) DO BEGIN "
                           "INSERT INTO OBJEM VALUES (:I, LPAD('', 200, 'x')); I = I + 1; END END^\n"
                           "SET TERM ; ^\n"
                           "COMMIT;\n")
                .arg(pRows));
        if (db.Connected())
            db.Close();
        const qdtest::ScopedEnv registry("QD_REGISTRY_DIR", dir.file(QStringLiteral("registry")));
        db.SQLDialect = 3;
        ASSERT_TRUE(p_WriteDbParamsReg(&db, QStringLiteral("Zhevor")));
    }

    QString errOf(const QString& pName) const
    {
        return QString::fromUtf8(qdtest::readFile(dir.file(pName + QStringLiteral(".err"))));
    }

    RunResult run(const QString& pName, bool pOwnTmp = false)
    {
        QElapsedTimer timer;
        timer.start();
        QProcess p;
        start(p, { QStringLiteral("-s") }, pName, pOwnTmp);
        RunResult r;
        if (!p.waitForFinished(300000)) {
            p.kill();
            p.waitForFinished();
            ADD_FAILURE() << pName.toStdString() << " did not end";
        }
        r.ms = timer.elapsed();
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.err = errOf(pName);
        return r;
    }

    static bool waitFor(const std::function<bool()>& pWhat, QProcess& pProcess)
    {
        QElapsedTimer timer;
        timer.start();
        while (!pWhat()) {
            if (pProcess.state() != QProcess::Running || timer.elapsed() > 240000)
                return false;
            QThread::msleep(20);
        }
        return true;
    }

    // Until pPid has ended (a few seconds at most).
    static bool waitForEnd(pid_t pPid)
    {
        QElapsedTimer timer;
        timer.start();
        while (!qdtest::stillAlive({ pPid }).empty()) {
            if (timer.elapsed() > 5000)
                return false;
            QThread::msleep(20);
        }
        return true;
    }

    // Until the process holds the lock: its number is in its note.
    bool waitForLock(QProcess& pProcess) const
    {
        const QByteArray mark = QStringLiteral("proces %1,").arg(pProcess.processId()).toUtf8();
        return waitFor([&] { return notes().contains(mark); }, pProcess);
    }

    static QString refusalOf(qint64 pPid)
    {
        return QStringLiteral("Aktualizace této databáze již probíhá: program ravnel, proces %1,").arg(pPid);
    }

    qdtest::TempDir dir;
    qdtest::OwnEngineLocks locks;
    QString program;
    QString mainDb;
    std::vector<pid_t> programs;
};

TEST_F(RavnelBeside, ASecondRunBesideARunningOneRefusesAtOnceAndTheFirstFinishesTheUpgrade)
{
    QProcess first;
    ASSERT_NO_FATAL_FAILURE(start(first, { QStringLiteral("-s") }, QStringLiteral("first")));
    ASSERT_TRUE(waitFor([&] { return startedProgram() > 0; }, first)) << errOf("first").toStdString();
    EXPECT_TRUE(notes().contains(QStringLiteral("proces %1,").arg(first.processId()).toUtf8()));

    // Inside the step's program, the first one's database is closed.
    const RunResult second = run(QStringLiteral("second"));
    EXPECT_NE(second.exitCode, 0) << second.err.toStdString();
    EXPECT_TRUE(second.err.contains(refusalOf(first.processId()))) << second.err.toStdString();
    EXPECT_LT(second.ms, 60000);
    // The refusal is a failure entry like any other: on standard error and
    // in the failure list of the log folder.
    const QString entry
        = QStringLiteral("[Chyba aktualizace] %1: %2").arg(mainDb, refusalOf(first.processId()));
    EXPECT_TRUE(second.err.contains(entry)) << second.err.toStdString();
    const QString failures = QString::fromUtf8(qdtest::readFile(
        dir.file(QStringLiteral("tmp/qd-%1/zhevor_upg/zhevor_upd_chyby.txt").arg(::getuid()))));
    EXPECT_TRUE(failures.contains(entry)) << failures.toStdString();

    qdtest::writeFile(go(), "");
    ASSERT_TRUE(first.waitForFinished(300000));
    const QString err = errOf(QStringLiteral("first"));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0) << err.toStdString();
    EXPECT_FALSE(err.contains(u'[')) << err.toStdString();
    EXPECT_EQ(qdtest::versionOf(mainDb), QStringLiteral("1.7.9"));
    EXPECT_EQ(
        qdtest::selectInt(mainDb, QStringLiteral("SELECT COUNT(*) FROM QXR$PARAMS WHERE SEKCE = 'UPGRADE'")),
        0);
    EXPECT_TRUE(notes().isEmpty()) << notes().toStdString();
}

// Killed (SIGKILL) in either state, the holder's lock goes with it: the
// next run is not refused. Killed inside the program's step, the program
// it started goes with it too (the kernel ends it); the lock is not handed
// down to it.
TEST_F(RavnelBeside, AHolderKilledOutrightDoesNotBlockTheNextRun)
{
    {
        SCOPED_TRACE("a window waiting with the database attached");
        QProcess window;
        ASSERT_NO_FATAL_FAILURE(start(window, {}, QStringLiteral("window")));
        ASSERT_TRUE(waitForLock(window)) << errOf("window").toStdString();
        // Its start-up connection alone keeps a run off.
        const RunResult refused = run(QStringLiteral("refused"));
        EXPECT_NE(refused.exitCode, 0) << refused.err.toStdString();
        EXPECT_TRUE(refused.err.contains(refusalOf(window.processId()))) << refused.err.toStdString();

        window.kill();
        window.waitForFinished();
        qdtest::writeFile(go(), "");
        const RunResult next = run(QStringLiteral("next"));
        EXPECT_EQ(next.exitCode, 0) << next.err.toStdString();
        EXPECT_EQ(qdtest::versionOf(mainDb), QStringLiteral("1.7.9"));
    }
    {
        SCOPED_TRACE("a run inside the step's program");
        ASSERT_TRUE(QFile::remove(mainDb));
        qdtest::createZhevorDb(mainDb, QStringLiteral("1.4.9"));
        QFile::remove(started());
        QFile::remove(go());
        QProcess run1;
        ASSERT_NO_FATAL_FAILURE(start(run1, { QStringLiteral("-s") }, QStringLiteral("run1")));
        ASSERT_TRUE(waitFor([&] { return startedProgram() > 0; }, run1)) << errOf("run1").toStdString();
        const pid_t konv = startedProgram();
        run1.kill();
        run1.waitForFinished();
        EXPECT_TRUE(waitForEnd(konv)) << "the listed program outlived the killed ravnel";
        // Nothing the killed run started holds the lock.
        const qdtest::ScopedEnv notesEnv("QD_LOCK_DIR", notesDir());
        TRunLock probe;
        QString reason;
        EXPECT_EQ(probe.take(mainDb, reason), TRunLock::TResult::Taken) << reason.toStdString();
        probe.release();
        qdtest::writeFile(go(), "");
        // The interrupted step is the next run's to judge, not the lock's.
        const RunResult next = run(QStringLiteral("afterkill"));
        EXPECT_FALSE(next.err.contains(QStringLiteral("Aktualizace této databáze již probíhá")))
            << next.err.toStdString();
        EXPECT_TRUE(next.exitCode == 0 || next.err.contains(QStringLiteral("1.7.9_exe")))
            << next.err.toStdString();
    }
}

// Another name of the same file: a hard link in another folder leads to the
// same lock. The first run is inside its step's program, its database let
// go; the run through the link refuses at once, and the first one finishes.
TEST_F(RavnelBeside, ARunThroughAHardLinkIsRefusedWhileTheFirstIsInItsProgramStep)
{
    QDir().mkpath(dir.file(QStringLiteral("jinde")));
    const QString hardLink = dir.file(QStringLiteral("jinde/kopie.gdb"));
    ASSERT_EQ(::link(QFile::encodeName(mainDb).constData(), QFile::encodeName(hardLink).constData()), 0);
    QProcess first;
    ASSERT_NO_FATAL_FAILURE(start(first, { QStringLiteral("-s") }, QStringLiteral("first")));
    ASSERT_TRUE(waitFor([&] { return startedProgram() > 0; }, first)) << errOf("first").toStdString();

    // The second run's stored connection names the link.
    const QString registry2 = dir.file(QStringLiteral("registry2"));
    qdtest::storeConnection(registry2, hardLink);
    QProcess second;
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("QD_REGISTRY_DIR"), registry2);
    second.setProcessEnvironment(env);
    second.setWorkingDirectory(dir.path());
    second.setStandardOutputFile(dir.file(QStringLiteral("second.out")));
    second.setStandardErrorFile(dir.file(QStringLiteral("second.err")));
    second.start(program + QStringLiteral("/ravnel"), { QStringLiteral("-s") });
    ASSERT_TRUE(second.waitForFinished(120000));
    const QString err = errOf(QStringLiteral("second"));
    EXPECT_NE(second.exitCode(), 0) << err.toStdString();
    EXPECT_TRUE(err.contains(refusalOf(first.processId()))) << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("chybnou verzi"))) << err.toStdString();

    qdtest::writeFile(go(), "");
    ASSERT_TRUE(first.waitForFinished(300000));
    EXPECT_EQ(first.exitCode(), 0) << errOf(QStringLiteral("first")).toStdString();
    EXPECT_EQ(qdtest::versionOf(mainDb), QStringLiteral("1.7.9"));
}

// Another Unix user starts a run while root's run is in its program step:
// refused at once naming the holder, never "Permission denied"; after the
// holder is killed outright, the lock does not refuse the other user.
TEST_F(RavnelBeside, AnotherUsersRunIsRefusedNamingTheHolderAndNotAfterTheHolderIsKilled)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to start a run as another user";
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody)
        GTEST_SKIP() << "no user nobody";
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;

    // Everything of the installation is the other user's to use too; what
    // the runs make later is left as they make it.
    const auto openUp = [&](bool pFiles) {
        ::chmod(QFile::encodeName(dir.path()).constData(), 0777);
        QDirIterator it(dir.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
            QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QFileInfo info = it.fileInfo();
            if (info.isSymLink() || (!info.isDir() && !pFiles && path != mainDb))
                continue;
            ::chmod(QFile::encodeName(path).constData(),
                path == notesDir() ? 01777 : (info.isDir() || info.isExecutable() ? 0777 : 0666));
        }
    };
    openUp(true);
    QProcess first;
    ASSERT_NO_FATAL_FAILURE(start(first, { QStringLiteral("-s") }, QStringLiteral("first")));
    ASSERT_TRUE(waitFor([&] { return startedProgram() > 0; }, first)) << errOf("first").toStdString();
    openUp(false);
    const QString engineLocks = dir.file(QStringLiteral("engine-nobody"));
    QDir().mkpath(engineLocks);
    ::chmod(QFile::encodeName(engineLocks).constData(), 0777);

    auto runAsOther = [&](const QString& pName) {
        QProcess p;
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("FIREBIRD_LOCK"), engineLocks);
        env.insert(QStringLiteral("HOME"), dir.path());
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(dir.path());
        p.setStandardOutputFile(dir.file(pName + QStringLiteral(".out")));
        p.setStandardErrorFile(dir.file(pName + QStringLiteral(".err")));
        p.setChildProcessModifier([uid, gid] {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0
                || ::setresuid(uid, uid, uid) != 0)
                ::_exit(126);
        });
        p.start(program + QStringLiteral("/ravnel"), { QStringLiteral("-s") });
        EXPECT_TRUE(p.waitForStarted());
        if (!p.waitForFinished(300000)) {
            p.kill();
            p.waitForFinished();
            ADD_FAILURE() << pName.toStdString() << " did not end";
        }
        return std::make_pair(p.exitCode(), errOf(pName));
    };

    const auto [refusedCode, refusedErr] = runAsOther(QStringLiteral("other"));
    EXPECT_NE(refusedCode, 0) << refusedErr.toStdString();
    EXPECT_TRUE(refusedErr.contains(refusalOf(first.processId()))) << refusedErr.toStdString();
    EXPECT_TRUE(refusedErr.contains(QStringLiteral(", uživatel root, počítač "))) << refusedErr.toStdString();
    EXPECT_FALSE(refusedErr.contains(QStringLiteral("Permission denied"))) << refusedErr.toStdString();

    first.kill();
    first.waitForFinished();
    openUp(false);
    // The interrupted step is the next run's to judge, not the lock's.
    const auto [nextCode, nextErr] = runAsOther(QStringLiteral("othernext"));
    EXPECT_FALSE(nextErr.contains(QStringLiteral("Aktualizace této databáze již probíhá")))
        << nextErr.toStdString();
    EXPECT_FALSE(nextErr.contains(QStringLiteral("Zámek aktualizace"))) << nextErr.toStdString();
    EXPECT_FALSE(nextErr.contains(QStringLiteral("Permission denied"))) << nextErr.toStdString();
    EXPECT_TRUE(nextErr.contains(QStringLiteral("1.7.9_exe"))) << nextErr.toStdString();
    (void)nextCode;
}

// A database behind a server, two computers: each run has its own temporary
// folder, and nothing of this computer is shared. The first run holds the
// database through an attachment of its own from its first check to its
// end, also while its step's program runs; the second refuses at once
// naming it and never calls the first one's step marker broken. Killed
// outright, the first one's attachment goes with it and the lock is free.
TEST_F(RavnelBeside, ASecondRunOnAServedDatabaseIsRefusedNamingTheFirstUntilTheFirstIsKilled)
{
    auto& srv = qdtest::FbServer::shared();
    const QString folder = srv.dataDir() + QStringLiteral("/runlock-served");
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const QString served = srv.dbName(folder + QStringLiteral("/Zhevor.gdb"));
    qdtest::createZhevorServerDb(served, srv.params(), QStringLiteral("1.4.9"));
    {
        // The stored connection, password scrambled as the programs store it.
        const qdtest::ScopedEnv registry("QD_REGISTRY_DIR", dir.file(QStringLiteral("registry")));
        qd::fb::Database db;
        db.DatabaseName = served;
        db.DBParams = srv.params();
        db.SQLDialect = 3;
        ASSERT_TRUE(p_WriteDbParamsReg(&db, QStringLiteral("Zhevor")));
    }
    const auto startOn = [&](QProcess& pProcess, const QString& pName) {
        QProcessEnvironment env = environment();
        const QString tmp = dir.file(QStringLiteral("tmp-") + pName);
        QDir().mkpath(tmp);
        env.insert(QStringLiteral("TMPDIR"), tmp);
        pProcess.setProcessEnvironment(env);
        pProcess.setWorkingDirectory(dir.path());
        pProcess.setStandardOutputFile(dir.file(pName + QStringLiteral(".out")));
        pProcess.setStandardErrorFile(dir.file(pName + QStringLiteral(".err")));
        pProcess.start(program + QStringLiteral("/ravnel"), { QStringLiteral("-s") });
        return pProcess.waitForStarted();
    };
    const auto runOn = [&](const QString& pName) {
        QProcess p;
        EXPECT_TRUE(startOn(p, pName));
        if (!p.waitForFinished(300000)) {
            p.kill();
            p.waitForFinished();
            ADD_FAILURE() << pName.toStdString() << " did not end";
        }
        return std::make_pair(p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, errOf(pName));
    };

    QProcess first;
    ASSERT_TRUE(startOn(first, QStringLiteral("first")));
    ASSERT_TRUE(waitFor([&] { return startedProgram() > 0; }, first)) << errOf("first").toStdString();

    const auto [code, err] = runOn(QStringLiteral("second"));
    EXPECT_NE(code, 0) << err.toStdString();
    EXPECT_TRUE(err.contains(refusalOf(first.processId()))) << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("chybnou verzi"))) << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("obnovte"))) << err.toStdString();

    const pid_t konv = startedProgram();
    first.kill();
    first.waitForFinished();
    EXPECT_TRUE(waitForEnd(konv)) << "the listed program outlived the killed ravnel";
    // The server drops the dead client's attachment; give it a moment.
    QString next;
    for (int attempt = 0; attempt < 20; ++attempt) {
        next = runOn(QStringLiteral("afterkill")).second;
        if (!next.contains(QStringLiteral("Aktualizace této databáze již probíhá")))
            break;
        QThread::msleep(500);
    }
    EXPECT_FALSE(next.contains(QStringLiteral("Aktualizace této databáze již probíhá")))
        << next.toStdString();
    // What the killed run left is the next run's to judge.
    EXPECT_TRUE(next.contains(QStringLiteral("1.7.9_exe"))) << next.toStdString();
}

// A run that holds a served database finishes its upgrade with the lock's
// attachment open beside its own: the exclusive-use check does not count it
// and the steps that need the database alone get it.
TEST_F(RavnelBeside, ARunOnAServedDatabaseFinishesWithItsLockAttachment)
{
    auto& srv = qdtest::FbServer::shared();
    const QString folder = srv.dataDir() + QStringLiteral("/runlock-served-whole");
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const QString served = srv.dbName(folder + QStringLiteral("/Zhevor.gdb"));
    qdtest::createZhevorServerDb(served, srv.params(), QStringLiteral("1.4.9"));
    {
        const qdtest::ScopedEnv registry("QD_REGISTRY_DIR", dir.file(QStringLiteral("registry")));
        qd::fb::Database db;
        db.DatabaseName = served;
        db.DBParams = srv.params();
        db.SQLDialect = 3;
        ASSERT_TRUE(p_WriteDbParamsReg(&db, QStringLiteral("Zhevor")));
    }
    qdtest::writeFile(go(), "");
    const RunResult r = run(QStringLiteral("whole"));
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    qd::fb::Database db;
    db.DatabaseName = served;
    db.DBParams = srv.params();
    db.Open();
    db.DefaultTransaction().StartIfNeeded();
    qd::fb::Query q(&db);
    q.SQL << QStringLiteral("SELECT VALUE_S FROM QXR$PARAMS WHERE SEKCE = 'DATABASE' AND NAZEV = 'VERSION'");
    q.ExecQuery();
    EXPECT_EQ(q.Fields(0).AsString().trimmed(), QStringLiteral("1.7.9"));
    q.Close();
    db.Close();
}

// A served database built for another server is rebuilt at the start of the
// run's chain (backup, scratch restore, restore over it). A second run that
// comes meanwhile is refused as busy, however far the rebuild has got, and
// the first one finishes the whole upgrade.
TEST_F(RavnelBeside, ASecondRunInsideTheRebuildOfAServedDatabaseIsRefusedAndTheFirstFinishes)
{
    auto& srv = qdtest::FbServer::shared();
    const QString folder = srv.dataDir() + QStringLiteral("/runlock-served-rebuild");
    QString file, served;
    // No marker of this server: the structure check rebuilds it. Rows
    // enough for the rebuild to last while the second run starts.
    ASSERT_NO_FATAL_FAILURE(makeServedDbOwingTheRebuild(folder, 150000, file, served));
    qdtest::writeFile(go(), "");

    QProcess first;
    ASSERT_NO_FATAL_FAILURE(start(first, { QStringLiteral("-s") }, QStringLiteral("first"), true));
    // The rebuild's backup beside the database: the rebuild has begun.
    const auto rebuilding
        = [&] { return !QDir(folder).entryList({ QStringLiteral("*.tmp.gbk") }, QDir::Files).isEmpty(); };
    ASSERT_TRUE(waitFor(rebuilding, first)) << errOf("first").toStdString();

    QProcess second;
    ASSERT_NO_FATAL_FAILURE(start(second, { QStringLiteral("-s") }, QStringLiteral("second"), true));
    ASSERT_TRUE(second.waitForFinished(300000));
    // It came inside the rebuild: its backup was still there after it.
    const bool inside = rebuilding();
    const QString err = errOf(QStringLiteral("second"));
    EXPECT_NE(second.exitCode(), 0) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("Aktualizace této databáze již probíhá"))) << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("obnovte"))) << err.toStdString();

    ASSERT_TRUE(first.waitForFinished(300000));
    const QString firstErr = errOf(QStringLiteral("first"));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0) << firstErr.toStdString();
    EXPECT_TRUE(inside) << "the second run ended after the rebuild";
    qd::fb::Database db;
    db.DatabaseName = served;
    db.DBParams = srv.params();
    db.Open();
    db.DefaultTransaction().StartIfNeeded();
    qd::fb::Query q(&db);
    q.SQL << QStringLiteral("SELECT VALUE_S FROM QXR$PARAMS WHERE SEKCE = 'DATABASE' AND NAZEV = 'VERSION'");
    q.ExecQuery();
    EXPECT_EQ(q.Fields(0).AsString().trimmed(), QStringLiteral("1.7.9"));
    q.Close();
    EXPECT_EQ(p_SelectInt64(QStringLiteral("SELECT COUNT(*) FROM OBJEM"), &db, nullptr, -1), 150000);
    db.Close();
}

// After its step's program Ravnel attaches the database again. A process the
// program left behind outside its group still holding the file (here isql-fb with an engine
// lock folder of its own, so the file is its alone) is waited for, for
// [Upgrade] ReopenWaitSeconds: one that lets go in time lets the run
// finish; one that does not ends the turn with a failure naming the
// database and its backup.
TEST_F(RavnelBeside, TheReopeningAfterTheProgramWaitsForAPassingHolderAndOtherwiseNamesTheBackup)
{
    if (QStandardPaths::findExecutable(QStringLiteral("isql-fb")).isEmpty())
        GTEST_SKIP() << "isql-fb is not installed";
    const qdtest::OwnEngineLocks holderLocks;
    const QString holderLockDir = holderLocks.environment().value(QStringLiteral("FIREBIRD_LOCK"));
    const QString attached = dir.file(QStringLiteral("attached"));
    const QString release = dir.file(QStringLiteral("release"));
    // The program leaves a holder behind that keeps the database until the
    // word "release" (or pSeconds have passed, or the test's folder is
    // gone), and ends once it is attached. The holder leaves the program's
    // process group: what stays in it the step waits for before it reopens.
    const auto programLeavingHolder = [&](int pSeconds) {
        qdtest::writeTextFile(program + QStringLiteral("/exe/ZhevorKonv.exe"),
            QStringLiteral(
                "#!/bin/sh\n"
                "db=\"$2\"\n"
                "setsid sh -c '( echo \"SELECT 1 FROM RDB\\$DATABASE;\"; : > \"$1\"; i=0; "
                "while [ ! -e \"$2\" ] && [ $i -lt $3 ] && [ -d \"$5\" ]; do sleep 0.1; i=$((i+1)); "
                "done ) | FIREBIRD_LOCK=\"$4\" isql-fb -q -user SYSDBA \"$6\" > /dev/null 2>&1' "
                "holder '%1' '%2' %3 '%4' '%5' \"$db\" &\n"
                "while [ ! -e '%1' ]; do sleep 0.05; done\nsleep 1\n")
                .arg(attached, release, QString::number(pSeconds * 10), holderLockDir, dir.path()));
        QFile::setPermissions(program + QStringLiteral("/exe/ZhevorKonv.exe"),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    };
    qdtest::writeFile(dir.file(QStringLiteral("settings/zhevor.ini")), "[Upgrade]\nReopenWaitSeconds=8\n");

    {
        SCOPED_TRACE("a holder that lets go after 3 s");
        programLeavingHolder(3);
        const RunResult r = run(QStringLiteral("passing"));
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(qdtest::versionOf(mainDb), QStringLiteral("1.7.9"));
    }
    {
        SCOPED_TRACE("a holder that stays");
        ASSERT_TRUE(QFile::remove(mainDb));
        qdtest::createZhevorDb(mainDb, QStringLiteral("1.4.9"));
        QFile::remove(attached);
        programLeavingHolder(600);
        const RunResult r = run(QStringLiteral("staying"));
        qdtest::writeFile(release, "");
        EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("nepodařilo znovu připojit ani po 8 s")))
            << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(
            QStringLiteral("Cestou zpět je záloha ") + dir.file(QStringLiteral("data/zhevor_"))))
            << r.err.toStdString();
        // Waited, but no longer than asked (and the backup before).
        EXPECT_GE(r.ms, 8000);
        // Once the holder is gone the database is the interrupted step's.
        QElapsedTimer timer;
        timer.start();
        while (qdtest::versionOf(mainDb) == QStringLiteral("???") && timer.elapsed() < 20000)
            QThread::msleep(100);
        EXPECT_EQ(qdtest::versionOf(mainDb), QStringLiteral("1.7.9_exe"));
    }
}

// The served lock in one process: a second holder and Keslin's question see
// the first one's text; the holder's own attachment is nobody else in the
// count of connected users; handed over to the database's shutdown for a
// restore it still keeps everybody out, and is taken back; released, it is
// free.
TEST(ServedRunLock, TheMarkedAttachmentHoldsTheDatabaseAndIsNotAnotherUser)
{
    auto& srv = qdtest::FbServer::shared();
    const QString folder = srv.dataDir() + QStringLiteral("/runlock-served-unit");
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const QString served = srv.dbName(folder + QStringLiteral("/Zhevor.gdb"));
    qdtest::createZhevorServerDb(served, srv.params(), QStringLiteral("1.7.9"));

    TServedRunLock first;
    QString reason;
    ASSERT_EQ(
        first.take(served, srv.params(), holderText(QStringLiteral("11")), reason), TRunLockResult::Taken)
        << reason.toStdString();
    EXPECT_TRUE(p_IsOwnRunLockAttachment(first.attachmentId()));
    {
        TServedRunLock second;
        EXPECT_EQ(second.take(served, srv.params(), holderText(QStringLiteral("12")), reason),
            TRunLockResult::Busy);
        EXPECT_TRUE(reason.startsWith(QStringLiteral("Aktualizace této databáze již probíhá: ")
            + holderText(QStringLiteral("11")) + u'.'))
            << reason.toStdString();
        EXPECT_FALSE(second.held());
    }
    QString holder;
    EXPECT_EQ(p_TestRunLock(served, srv.params(), reason, &holder), TRunLockResult::Busy);
    EXPECT_EQ(holder, holderText(QStringLiteral("11")));

    // The run's working attachment is the only user.
    qd::fb::Database work;
    work.DatabaseName = served;
    work.DBParams = srv.params();
    work.Open();
    QString users;
    EXPECT_EQ(p_GetConnectedUsers(&work, users, true), 1) << users.toStdString();
    work.Close();
    {
        // Handed over to the database's shutdown (as for a restore over
        // it), the lock keeps everybody out, and Keslin's question too says
        // busy; taken back, it holds as before.
        TRunLockHandover handover(served);
        qd::fb::ServiceManager svc(srv.host(), srv.user(), srv.password());
        svc.ShutDown(folder + QStringLiteral("/Zhevor.gdb"));
        handover.shutDown();
        EXPECT_FALSE(first.held());
        // The server is on this computer: the file's lock stays meanwhile,
        // and the shut database keeps everybody else out.
        EXPECT_FALSE(p_IsOwnRunLockAttachment(first.attachmentId()));
        EXPECT_EQ(p_TestRunLock(served, srv.params(), reason, &holder), TRunLockResult::Busy);
        EXPECT_TRUE(
            reason.startsWith(QStringLiteral("Aktualizace této databáze již probíhá: ")))
            << reason.toStdString();
        TServedRunLock second;
        EXPECT_EQ(second.take(served, srv.params(), holderText(QStringLiteral("12")), reason),
            TRunLockResult::Busy);
        EXPECT_TRUE(
            reason.startsWith(QStringLiteral("Aktualizace této databáze již probíhá: ")))
            << reason.toStdString();
        EXPECT_FALSE(second.held());
        svc.BringOnline(folder + QStringLiteral("/Zhevor.gdb"));
        ASSERT_EQ(handover.takeBack(reason), TRunLockResult::Taken) << reason.toStdString();
    }
    EXPECT_TRUE(first.held());
    EXPECT_TRUE(p_IsOwnRunLockAttachment(first.attachmentId()));
    EXPECT_EQ(p_TestRunLock(served, srv.params(), reason, &holder), TRunLockResult::Busy);
    EXPECT_EQ(holder, holderText(QStringLiteral("11")));

    first.release();
    EXPECT_EQ(p_TestRunLock(served, srv.params(), reason), TRunLockResult::Taken) << reason.toStdString();
}

// A relative name from the folder a run starts in is the file it names: run
// 2, given "data/zhevor.gdb" from the installation's folder while run 1 is in
// its step's program, is refused at once naming run 1 and attaches nothing;
// run 1 finishes.
TEST_F(RavnelBeside, ARunGivenARelativeNameIsRefusedWhileAnotherHoldsTheFile)
{
    QProcess first;
    ASSERT_NO_FATAL_FAILURE(start(first, { QStringLiteral("-s") }, QStringLiteral("first")));
    ASSERT_TRUE(waitFor([&] { return startedProgram() > 0; }, first)) << errOf("first").toStdString();

    QProcess second;
    ASSERT_NO_FATAL_FAILURE(start(second,
        { QStringLiteral("-d"), QStringLiteral("data/zhevor.gdb"), QStringLiteral("-u"),
            QStringLiteral("SYSDBA"), QStringLiteral("-p"), QStringLiteral("heslo"), QStringLiteral("-s") },
        QStringLiteral("second")));
    ASSERT_TRUE(second.waitForFinished(120000));
    const QString err = errOf(QStringLiteral("second"));
    EXPECT_NE(second.exitCode(), 0) << err.toStdString();
    EXPECT_TRUE(err.contains(refusalOf(first.processId()))) << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("1.7.9_exe"))) << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("obnovte"))) << err.toStdString();

    qdtest::writeFile(go(), "");
    ASSERT_TRUE(first.waitForFinished(300000));
    EXPECT_EQ(first.exitCode(), 0) << errOf(QStringLiteral("first")).toStdString();
    EXPECT_EQ(qdtest::versionOf(mainDb), QStringLiteral("1.7.9"));
}

// A name that leads to no file here is not attached as the engine might read
// it: an alias of the engine's configuration by that name would open another
// file, the held one here, without its lock. Run 2 is given the alias from a
// folder with no file of that name: it attaches nothing (the engine says the
// file is not there), and run 1, in its step's program, finishes.
TEST_F(RavnelBeside, ANameThatLeadsToNoFileIsNotAttachedAsAnAlias)
{
    // The engine's configuration with the alias: the private server's
    // (its messages, character sets and plugins), read by the embedded
    // engine of run 2.
    auto& srv = qdtest::FbServer::shared();
    const QString root = srv.rootDir();
    srv.addAlias(QStringLiteral("zhevor.gdb"), mainDb, false);

    QProcess first;
    ASSERT_NO_FATAL_FAILURE(start(first, { QStringLiteral("-s") }, QStringLiteral("first")));
    ASSERT_TRUE(waitFor([&] { return startedProgram() > 0; }, first)) << errOf("first").toStdString();

    QProcess second;
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("FIREBIRD"), root);
    second.setProcessEnvironment(env);
    second.setWorkingDirectory(dir.path());
    second.setStandardOutputFile(dir.file(QStringLiteral("second.out")));
    second.setStandardErrorFile(dir.file(QStringLiteral("second.err")));
    second.start(program + QStringLiteral("/ravnel"),
        { QStringLiteral("-d"), QStringLiteral("zhevor.gdb"), QStringLiteral("-u"), QStringLiteral("SYSDBA"),
            QStringLiteral("-p"), QStringLiteral("heslo"), QStringLiteral("-s") });
    ASSERT_TRUE(second.waitForFinished(120000));
    const QString err = errOf(QStringLiteral("second"));
    EXPECT_NE(second.exitCode(), 0) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("Systém nemůže nalézt uvedený soubor"))) << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("1.7.9_exe"))) << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("obnovte"))) << err.toStdString();

    qdtest::writeFile(go(), "");
    ASSERT_TRUE(first.waitForFinished(300000));
    EXPECT_EQ(first.exitCode(), 0) << errOf(QStringLiteral("first")).toStdString();
    EXPECT_EQ(qdtest::versionOf(mainDb), QStringLiteral("1.7.9"));
}

// The database file of this computer and the same file through a server on
// this computer (127.0.0.1) are one database to the lock, both ways: while
// the first run is in its step's program, the second is refused naming it,
// and the first finishes.
TEST_F(RavnelBeside, ALocalRunAndARunThroughTheServerHereOnTheSameFileSeeEachOther)
{
    auto& srv = qdtest::FbServer::shared();
    const QString served = srv.dbName(mainDb);
    const QStringList servedArgs { QStringLiteral("-d"), served, QStringLiteral("-u"),
        qdtest::FbServer::user(), QStringLiteral("-p"), qdtest::FbServer::password(), QStringLiteral("-s") };
    const QStringList localArgs { QStringLiteral("-s") };
    const struct {
        const char* what;
        QStringList firstArgs;
        QStringList secondArgs;
    } cases[] = {
        { "the local run first", localArgs, servedArgs },
        { "the run through the server first", servedArgs, localArgs },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(mainDb);
        qdtest::createZhevorDb(mainDb, QStringLiteral("1.4.9"));
        QFile::remove(started());
        QFile::remove(go());
        QProcess first;
        ASSERT_NO_FATAL_FAILURE(start(first, c.firstArgs, QStringLiteral("first")));
        ASSERT_TRUE(waitFor([&] { return startedProgram() > 0; }, first)) << errOf("first").toStdString();

        QProcess second;
        ASSERT_NO_FATAL_FAILURE(start(second, c.secondArgs, QStringLiteral("second")));
        ASSERT_TRUE(second.waitForFinished(120000));
        const QString err = errOf(QStringLiteral("second"));
        EXPECT_NE(second.exitCode(), 0) << err.toStdString();
        EXPECT_TRUE(err.contains(refusalOf(first.processId()))) << err.toStdString();
        EXPECT_FALSE(err.contains(QStringLiteral("1.7.9_exe"))) << err.toStdString();
        EXPECT_FALSE(err.contains(QStringLiteral("obnovte"))) << err.toStdString();

        qdtest::writeFile(go(), "");
        ASSERT_TRUE(first.waitForFinished(300000));
        EXPECT_EQ(first.exitCode(), 0) << errOf(QStringLiteral("first")).toStdString();
        // The server lets the file go with its last attachment.
        QElapsedTimer timer;
        timer.start();
        while (qdtest::versionOf(mainDb) == QStringLiteral("???") && timer.elapsed() < 20000)
            QThread::msleep(100);
        EXPECT_EQ(qdtest::versionOf(mainDb), QStringLiteral("1.7.9"));
    }
}

// Two runs taking a served database's lock at the same moment: exactly one
// gets it, every time, and the other is refused naming it.
TEST(ServedRunLock, TakesStartedTogetherLetExactlyOneThrough)
{
    auto& srv = qdtest::FbServer::shared();
    const QString folder = srv.dataDir() + QStringLiteral("/runlock-served-pairs");
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const QString served = srv.dbName(folder + QStringLiteral("/Zhevor.gdb"));
    qdtest::createZhevorServerDb(served, srv.params(), QStringLiteral("1.7.9"));

    for (int pair = 0; pair < 40; ++pair) {
        TServedRunLock locks[2];
        TRunLockResult results[2] { TRunLockResult::Failed, TRunLockResult::Failed };
        QString reasons[2];
        std::barrier together(2);
        const auto take = [&](int pWhich) {
            together.arrive_and_wait();
            results[pWhich] = locks[pWhich].take(served, srv.params(),
                QStringLiteral("program ravnel, proces %1").arg(100 + pWhich), reasons[pWhich]);
        };
        std::thread one(take, 0);
        std::thread two(take, 1);
        one.join();
        two.join();
        const int taken = int(results[0] == TRunLockResult::Taken) + int(results[1] == TRunLockResult::Taken);
        ASSERT_EQ(taken, 1) << "pair " << pair << ": " << reasons[0].toStdString() << " / "
                            << reasons[1].toStdString();
        const int loser = results[0] == TRunLockResult::Taken ? 1 : 0;
        EXPECT_EQ(results[loser], TRunLockResult::Busy) << reasons[loser].toStdString();
        EXPECT_TRUE(reasons[loser].startsWith(
            QStringLiteral("Aktualizace této databáze již probíhá: program ravnel, proces %1.")
                .arg(100 + 1 - loser)))
            << reasons[loser].toStdString();
    }
}

// One lock per file: a file of this computer held by its path refuses the
// same file reached through the server here (by its address, "localhost",
// another spelling of the path and the server's alias), and the other way
// round; Keslin's question sees it under either name.
// The run goes on by the real name of what it reached (the server's own
// file name behind an alias): the lock it holds is that database's and
// stays as it is, the same attachment, with no moment let go; a handover for
// the rebuild finds it by that name too.
TEST(ServedRunLock, TheRealNameOfTheHeldDatabaseKeepsTheLockAsItIs)
{
    auto& srv = qdtest::FbServer::shared();
    const QString folder = srv.dataDir() + QStringLiteral("/runlock-real-name");
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const QString file = folder + QStringLiteral("/Zhevor.gdb");
    qdtest::createZhevorServerDb(srv.dbName(file), srv.params(), QStringLiteral("1.7.9"));
    const qdtest::TempDir notes;
    const qdtest::ScopedEnv notesEnv("QD_LOCK_DIR", notes.path());
    const QString port = QString::number(srv.port());
    srv.addAlias(QStringLiteral("runlockrealname"), file);
    const QString alias = QStringLiteral("127.0.0.1/%1:runlockrealname").arg(port);
    const QString real = QStringLiteral("127.0.0.1/%1:%2").arg(port, file);

    TServedRunLock run;
    QString reason;
    ASSERT_EQ(run.take(alias, srv.params(), holderText(QStringLiteral("31")), reason), TRunLockResult::Taken)
        << reason.toStdString();
    const qint64 attachment = run.attachmentId();
    EXPECT_TRUE(run.isFor(real));
    EXPECT_EQ(run.take(real, srv.params(), holderText(QStringLiteral("31")), reason), TRunLockResult::Taken)
        << reason.toStdString();
    EXPECT_EQ(run.attachmentId(), attachment) << "the lock was let go and taken again";
    EXPECT_TRUE(p_RunLockHeldByThisProcess(real));
    {
        const TRunLockHandover handover(real);
        EXPECT_TRUE(run.held());
    }
    TServedRunLock second;
    EXPECT_EQ(second.take(real, srv.params(), holderText(QStringLiteral("32")), reason), TRunLockResult::Busy)
        << reason.toStdString();
    run.release();
    EXPECT_FALSE(run.isFor(real));
}

TEST(ServedRunLock, TheFileAndTheSameFileThroughTheServerHereShareOneLock)
{
    auto& srv = qdtest::FbServer::shared();
    const QString folder = srv.dataDir() + QStringLiteral("/runlock-served-here");
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const QString file = folder + QStringLiteral("/Zhevor.gdb");
    qdtest::createZhevorServerDb(srv.dbName(file), srv.params(), QStringLiteral("1.7.9"));
    const qdtest::TempDir notes;
    const qdtest::ScopedEnv notesEnv("QD_LOCK_DIR", notes.path());
    const QString port = QString::number(srv.port());
    // An alias of the server's: only the server knows which file it is.
    srv.addAlias(QStringLiteral("runlockhere"), file);
    const QString names[] = {
        srv.dbName(file),
        QStringLiteral("localhost/%1:%2").arg(port, file),
        QStringLiteral("127.0.0.1/%1:%2/../runlock-served-here/./Zhevor.gdb").arg(port, folder),
        QStringLiteral("127.0.0.1/%1:runlockhere").arg(port),
    };
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        QString reason;
        {
            TRunLock local(holderText(QStringLiteral("21")));
            ASSERT_EQ(local.take(file, reason), TRunLock::TResult::Taken) << reason.toStdString();
            TServedRunLock served;
            EXPECT_EQ(served.take(name, srv.params(), holderText(QStringLiteral("22")), reason),
                TRunLockResult::Busy)
                << reason.toStdString();
            EXPECT_TRUE(reason.startsWith(QStringLiteral("Aktualizace této databáze již probíhá: ")
                + holderText(QStringLiteral("21")) + u'.'))
                << reason.toStdString();
            EXPECT_FALSE(served.held());
            QString holder;
            EXPECT_EQ(p_TestRunLock(name, srv.params(), reason, &holder), TRunLockResult::Busy)
                << reason.toStdString();
            EXPECT_EQ(holder, holderText(QStringLiteral("21")));
        }
        {
            TServedRunLock served;
            ASSERT_EQ(served.take(name, srv.params(), holderText(QStringLiteral("23")), reason),
                TRunLockResult::Taken)
                << reason.toStdString();
            TRunLock local;
            EXPECT_EQ(local.take(file, reason), TRunLock::TResult::Busy) << reason.toStdString();
            EXPECT_TRUE(reason.startsWith(QStringLiteral("Aktualizace této databáze již probíhá: ")
                + holderText(QStringLiteral("23")) + u'.'))
                << reason.toStdString();
            QString holder;
            EXPECT_EQ(p_TestRunLock(file, {}, reason, &holder), TRunLockResult::Busy) << reason.toStdString();
            EXPECT_EQ(holder, holderText(QStringLiteral("23")));
        }
    }
}

// An attachment that fails on a database file that is there says why, never
// that the file cannot be found: here another program (this test) holds the
// file, with the engine locks the child shares.
TEST(RavnelOpenFailure, ADatabaseAnotherProgramHoldsIsNotCalledMissing)
{
    qdtest::TempDir dir;
    QDir().mkpath(dir.file(QStringLiteral("data")));
    QDir().mkpath(dir.file(QStringLiteral("tmp")));
    const QString program = qdtest::makeProgramFolder(dir.path(), QStringLiteral(RAVNEL_BINARY));
    const QString mainDb = dir.file(QStringLiteral("data/zhevor.gdb"));
    qdtest::createZhevorDb(mainDb, QStringLiteral("1.4.9"));
    qdtest::storeConnection(dir.file(QStringLiteral("registry")), mainDb);

    qd::fb::Database held;
    held.DatabaseName = mainDb;
    held.DBParams = qdtest::zhevorParams();
    held.Open();
    QProcess p;
    p.setProcessEnvironment(qdtest::ravnelEnvironment(dir.path()));
    p.setWorkingDirectory(dir.path());
    p.start(program + QStringLiteral("/ravnel"), { QStringLiteral("-s") });
    ASSERT_TRUE(p.waitForFinished(300000));
    held.Close();
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_NE(p.exitCode(), 0) << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("nemůže nalézt"))) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("Databázi má otevřenou jiný program"))) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("already opened with engine instance"))) << err.toStdString();
    EXPECT_EQ(qdtest::versionOf(mainDb), QStringLiteral("1.4.9"));
}

} // namespace

namespace {

// The "Attributes" line of the header of the server's file pFile (its
// shutdown mode), read through the statistics service; the error's text
// when it cannot be read.
QString attributesOf(const QString& pFile)
{
    auto& srv = qdtest::FbServer::shared();
    try {
        qd::fb::ServiceManager svc(srv.host(), qdtest::FbServer::user(), qdtest::FbServer::password());
        for (const QString& line : svc.HeaderLines(pFile))
            if (line.trimmed().startsWith(QLatin1String("Attributes")))
                return line.trimmed();
        return QStringLiteral("Attributes");
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

// Whether process pPid is stopped (SIGSTOP has taken hold).
bool stopped(qint64 pPid)
{
    const QByteArray stat = qdtest::readFile(QStringLiteral("/proc/%1/stat").arg(pPid));
    const qsizetype close = stat.lastIndexOf(')');
    return close >= 0 && stat.size() > close + 2 && stat.at(close + 2) == 'T';
}

} // namespace

class ServedRebuildCutShort : public RavnelBeside {
protected:
    // A served database owed the rebuild (no marker of this server) in a
    // folder of its own, as the run's database, with pRows rows of 200
    // characters for the rebuild's steps to take a moment.
    void prepare(const QString& pFolder, int pRows)
    {
        folder = qdtest::FbServer::shared().dataDir() + u'/' + pFolder;
        ASSERT_NO_FATAL_FAILURE(makeServedDbOwingTheRebuild(folder, pRows, file, served));
        qdtest::writeFile(go(), "");
    }

    qint64 rows()
    {
        qd::fb::Database db;
        db.DatabaseName = served;
        db.DBParams = qdtest::FbServer::shared().params();
        db.Open();
        const qint64 count = p_SelectInt64(QStringLiteral("SELECT COUNT(*) FROM OBJEM"), &db, nullptr, -1);
        db.Close();
        return count;
    }

    QString version()
    {
        qd::fb::Database db;
        db.DatabaseName = served;
        db.DBParams = qdtest::FbServer::shared().params();
        db.Open();
        db.DefaultTransaction().StartIfNeeded();
        qd::fb::Query q(&db);
        q.SQL << QStringLiteral(
            "SELECT VALUE_S FROM QXR$PARAMS WHERE SEKCE = 'DATABASE' AND NAZEV = 'VERSION'");
        q.ExecQuery();
        const QString text = q.Fields(0).AsString().trimmed();
        q.Close();
        db.Close();
        return text;
    }

    // The rebuild's records in the notes' folder, all together.
    QByteArray records() const
    {
        QByteArray all;
        for (const QString& name :
            QDir(notesDir()).entryList({ QStringLiteral("ravnel-rebuild-*") }, QDir::Files | QDir::Hidden))
            all += qdtest::readFile(notesDir() + u'/' + name);
        return all;
    }

    // The rebuild's backups ("Zhevor.<token>.tmp.gbk", "Zhevor.<token>.gbk"),
    // not the upgrade's.
    QStringList backups() const
    {
        return QDir(folder).entryList({ QStringLiteral("Zhevor.*.gbk") }, QDir::Files, QDir::Name);
    }

    // Stops pProcess (SIGSTOP) once the database is in full shutdown for
    // its rebuild and the restore over it has not begun: stopped, the
    // database is found so twice, half a second apart, and no record says
    // the restore has begun. The process is stopped again and again only
    // from the end of the scratch restore on (its copy "dbreidx.*" has come
    // and gone), so that it is not slowed down before.
    bool stopInShutdown(QProcess& pProcess)
    {
        const pid_t pid = static_cast<pid_t>(pProcess.processId());
        QElapsedTimer timer;
        timer.start();
        bool scratchSeen = false;
        const auto scratchThere
            = [&] { return !QDir(folder).entryList({ QStringLiteral("dbreidx.*") }, QDir::Files).isEmpty(); };
        while (pProcess.state() == QProcess::Running && timer.elapsed() < 240000) {
            if (!scratchSeen) {
                scratchSeen = scratchThere();
                QThread::msleep(2);
                continue;
            }
            if (scratchThere()) {
                QThread::msleep(1);
                continue;
            }
            ::kill(pid, SIGSTOP);
            while (!stopped(pid) && pProcess.state() == QProcess::Running)
                QThread::msleep(1);
            if (attributesOf(file).contains(QLatin1String("full shutdown"))) {
                QThread::msleep(500);
                if (attributesOf(file).contains(QLatin1String("full shutdown"))
                    && !records().contains("\nrestore 1\n"))
                    return true;
            }
            ::kill(pid, SIGCONT);
            QThread::msleep(1);
        }
        return false;
    }

    void startRun(QProcess& pProcess, const QString& pName)
    {
        start(pProcess, { QStringLiteral("-s") }, pName, true);
    }

    RunResult runOn(const QString& pName) { return run(pName, true); }

    QString folder;
    QString file;
    QString served;
};

// A run ended between the shutdown of its served database for the rebuild
// and the restore over it. Killed outright, it leaves the database shut
// down, whole and unchanged, and its record: the next run finds its maker
// dead and the restore not begun, brings the database online and does the
// whole upgrade with its rebuild. Ended by SIGTERM, it brings the database
// online itself before it exits.
TEST_F(ServedRebuildCutShort, AtTheShutdownTheDatabaseComesOnlineAndTheNextRunFinishes)
{
    struct Case {
        int signal;
        const char* folder;
    };
    for (const Case& c : { Case { SIGKILL, "rebuild-cut-kill" }, Case { SIGTERM, "rebuild-cut-term" } }) {
        SCOPED_TRACE(c.signal);
        ASSERT_NO_FATAL_FAILURE(prepare(QString::fromLatin1(c.folder), 150000));
        QProcess first;
        ASSERT_NO_FATAL_FAILURE(startRun(first, QStringLiteral("first")));
        ASSERT_TRUE(stopInShutdown(first)) << errOf(QStringLiteral("first")).toStdString();
        ::kill(static_cast<pid_t>(first.processId()), c.signal);
        ::kill(static_cast<pid_t>(first.processId()), SIGCONT);
        ASSERT_TRUE(first.waitForFinished(60000));
        if (c.signal == SIGTERM) {
            EXPECT_EQ(first.exitCode(), 128 + SIGTERM) << errOf(QStringLiteral("first")).toStdString();
            EXPECT_FALSE(attributesOf(file).contains(QLatin1String("shutdown")))
                << attributesOf(file).toStdString();
            EXPECT_TRUE(records().isEmpty()) << records().toStdString();
        } else {
            EXPECT_TRUE(attributesOf(file).contains(QLatin1String("full shutdown")))
                << attributesOf(file).toStdString();
        }

        const RunResult r = runOn(QStringLiteral("next"));
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(QStringLiteral("již probíhá"))) << r.err.toStdString();
        EXPECT_FALSE(attributesOf(file).contains(QLatin1String("shutdown")))
            << attributesOf(file).toStdString();
        EXPECT_EQ(version(), QStringLiteral("1.7.9"));
        EXPECT_EQ(rows(), 150000);
        EXPECT_TRUE(records().isEmpty()) << records().toStdString();
        // No backup of the rebuilds is left: the killed run's scratch one
        // went with the cleanup, the next run's own with its rebuild.
        EXPECT_TRUE(backups().isEmpty()) << backups().join(u' ').toStdString();
    }
}

// A run killed once the restore over its served database has begun leaves
// the backup the restore is made from under a name no cleanup removes. A
// run that comes while the database is under that restore goes no further
// and names the interrupted restore and the backup by its full path; once
// the server has finished the restore, the next run upgrades the database,
// names the backup again, and leaves it.
TEST_F(ServedRebuildCutShort, InTheRestoreTheBackupIsKeptAndNamed)
{
    ASSERT_NO_FATAL_FAILURE(prepare(QStringLiteral("rebuild-cut-restore"), 400000));
    QProcess first;
    ASSERT_NO_FATAL_FAILURE(startRun(first, QStringLiteral("first")));
    // Past the scratch restore (its copy "dbreidx.*" has come and gone) and
    // the shutdown, the restore has replaced the database: being restored,
    // its header cannot be read (or says it is in maintenance).
    bool scratchSeen = false;
    ASSERT_TRUE(waitFor(
        [&] {
            const bool scratch
                = !QDir(folder).entryList({ QStringLiteral("dbreidx.*") }, QDir::Files).isEmpty();
            scratchSeen = scratchSeen || scratch;
            if (!scratchSeen || scratch)
                return false;
            const QString now = attributesOf(file);
            return now.contains(QLatin1String("maintenance")) || !now.startsWith(QLatin1String("Attributes"));
        },
        first))
        << errOf(QStringLiteral("first")).toStdString() << attributesOf(file).toStdString();
    first.kill();
    first.waitForFinished();
    const QStringList left = backups();
    ASSERT_EQ(left.size(), 1) << left.join(u' ').toStdString();
    const QString backup = folder + u'/' + left.first();

    const RunResult during = runOn(QStringLiteral("during"));
    const QString now = attributesOf(file);
    EXPECT_NE(during.exitCode, 0) << during.err.toStdString();
    EXPECT_TRUE(during.err.contains(QStringLiteral("obnova přes ni ze zálohy"))) << during.err.toStdString();
    EXPECT_TRUE(during.err.contains(backup)) << during.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(backup));
    EXPECT_TRUE(now.contains(QLatin1String("shutdown")) || now.contains(QLatin1String("maintenance")))
        << "the restore ended before the run came: " << now.toStdString();

    // The server finishes the restore.
    QElapsedTimer timer;
    timer.start();
    while (attributesOf(file).contains(QLatin1String("maintenance")) && timer.elapsed() < 120000)
        QThread::msleep(100);
    const RunResult after = runOn(QStringLiteral("after"));
    EXPECT_EQ(after.exitCode, 0) << after.err.toStdString();
    EXPECT_TRUE(after.err.contains(backup)) << after.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(backup)) << "the way back was removed as scratch";
    EXPECT_EQ(version(), QStringLiteral("1.7.9"));
    EXPECT_EQ(rows(), 400000);
    EXPECT_TRUE(records().isEmpty()) << records().toStdString();
}

// A database the administrator shut down (full shutdown, single-user or
// multi-user maintenance), with no record of a run but a dead run's record
// of another database, and one of this database that cannot be believed:
// the run is refused with the mode and the way out, and changes nothing.
TEST_F(ServedRebuildCutShort, AnAdministratorsShutdownIsRefusedAsHisWithTheWayOut)
{
    if (QStandardPaths::findExecutable(QStringLiteral("gfix")).isEmpty())
        GTEST_SKIP() << "gfix is not installed";
    ASSERT_NO_FATAL_FAILURE(prepare(QStringLiteral("rebuild-admin"), 10));
    auto& srv = qdtest::FbServer::shared();
    // A dead run's record of another database of the same server.
    const passwd* me = ::getpwuid(::geteuid());
    QProcess gone;
    gone.start(QStringLiteral("sleep"), { QStringLiteral("30") });
    ASSERT_TRUE(gone.waitForStarted());
    const qint64 gonePid = gone.processId();
    gone.kill();
    gone.waitForFinished();
    const QString token
        = QStringLiteral("%1-1-0badf00d-%2").arg(gonePid).arg(qd::platform::runTokenComputer());
    qdtest::writeFile(notesDir() + QStringLiteral("/ravnel-rebuild-%1-%2.info").arg(token).arg(::geteuid()),
        QStringLiteral("rebuild %1\nuser %2\nsince 15.12.2026 09:30:00\nbackup %3/Jiny.x.gbk\nrestore 0\n"
                       "database %4\n")
            .arg(token, QString::fromLocal8Bit(me->pw_name), folder,
                srv.dbName(folder + QStringLiteral("/Jiny.gdb")))
            .toUtf8());
    // A record of this database that cannot be believed: its text names
    // another user than its file's (anyone may write into the folder).
    const QString token2
        = QStringLiteral("%1-2-0badf00d-%2").arg(gonePid).arg(qd::platform::runTokenComputer());
    qdtest::writeFile(notesDir() + QStringLiteral("/ravnel-rebuild-%1-%2.info").arg(token2).arg(::geteuid()),
        QStringLiteral("rebuild %1\nuser nekdo-jiny\nsince 15.12.2026 09:30:00\nbackup %2/Zhevor.%1.tmp.gbk\n"
                       "restore 0\ndatabase %3\n")
            .arg(token2, folder, served)
            .toUtf8());
    const QByteArray planted = records();
    struct Case {
        const char* mode;
        const char* named;
    };
    for (const Case& c : { Case { "full", "full shutdown" }, Case { "single", "single-user maintenance" },
             Case { "multi", "multi-user maintenance" } }) {
        SCOPED_TRACE(c.mode);
        QProcess gfix;
        gfix.start(QStringLiteral("gfix"),
            { QStringLiteral("-shut"), QString::fromLatin1(c.mode), QStringLiteral("-force"),
                QStringLiteral("0"), QStringLiteral("-user"), qdtest::FbServer::user(),
                QStringLiteral("-password"), qdtest::FbServer::password(), served });
        ASSERT_TRUE(gfix.waitForFinished(60000));
        ASSERT_EQ(gfix.exitCode(), 0) << gfix.readAllStandardError().toStdString();
        ASSERT_TRUE(attributesOf(file).contains(QLatin1String(c.named))) << attributesOf(file).toStdString();

        const RunResult r = runOn(QStringLiteral("admin-") + QLatin1String(c.mode));
        EXPECT_NE(r.exitCode, 0) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("uzavřel ji správce databáze"))) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String(c.named))) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("gfix -online ") + served)) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(QStringLiteral("již probíhá"))) << r.err.toStdString();
        EXPECT_TRUE(attributesOf(file).contains(QLatin1String(c.named))) << attributesOf(file).toStdString();
        EXPECT_EQ(records(), planted);
        // Keslin's question: no run holds it.
        {
            const qdtest::ScopedEnv notesEnv("QD_LOCK_DIR", notesDir());
            QString reason;
            EXPECT_NE(p_TestRunLock(served, srv.params(), reason), TRunLockResult::Busy)
                << reason.toStdString();
        }

        QProcess online;
        online.start(QStringLiteral("gfix"),
            { QStringLiteral("-online"), QStringLiteral("-user"), qdtest::FbServer::user(),
                QStringLiteral("-password"), qdtest::FbServer::password(), served });
        ASSERT_TRUE(online.waitForFinished(60000));
        ASSERT_EQ(online.exitCode(), 0) << online.readAllStandardError().toStdString();
        EXPECT_EQ(version(), QStringLiteral("1.4.9")) << "the database was changed";
        EXPECT_TRUE(backups().isEmpty()) << backups().join(u' ').toStdString();
    }
}
