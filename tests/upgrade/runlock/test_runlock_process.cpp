// Two Ravnel processes on one installation. The first is held inside its run
// by the package's program (the upgrade lets go of the database while it
// runs, so a second attachment would succeed there and break the first one's
// reopening) or waits in its window with the database attached. A second one
// refuses at once, naming the first, without attaching: the first ends its
// upgrade. A holder killed outright leaves no lock behind.
#include "ravnelfixture.h"

#include "tests/support/testenv.h"

#include "platform/firebird/fbdb.h"
#include "upgrade/RunLock.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>

namespace {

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
        lockFile = mainDb + QStringLiteral(".ravnel.lock");
        qdtest::createZhevorDb(mainDb, QStringLiteral("1.4.9"));
        qdtest::storeConnection(dir.file(QStringLiteral("registry")), mainDb);
        // The package's program of the step to 1.7.9 waits for a word.
        qdtest::writeTextFile(program + QStringLiteral("/exe/ZhevorKonv.exe"),
            QStringLiteral("#!/bin/sh\n: > '%1'\nwhile [ ! -e '%2' ]; do sleep 0.05; done\n")
                .arg(started(), go()));
        QFile::setPermissions(program + QStringLiteral("/exe/ZhevorKonv.exe"),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    ~RavnelBeside() override
    {
        // A program a killed Ravnel left behind ends too.
        qdtest::writeFile(go(), "");
    }

    QString started() const { return dir.file(QStringLiteral("started")); }
    QString go() const { return dir.file(QStringLiteral("go")); }

    // The children share one folder of engine locks of their own: the test
    // kills some of them, and opens no database while they run.
    QProcessEnvironment environment() const
    {
        return locks.environment(qdtest::ravnelEnvironment(dir.path()));
    }

    void start(QProcess& pProcess, const QStringList& pArgs, const QString& pName)
    {
        pProcess.setProcessEnvironment(environment());
        pProcess.setWorkingDirectory(dir.path());
        pProcess.setStandardOutputFile(dir.file(pName + QStringLiteral(".out")));
        pProcess.setStandardErrorFile(dir.file(pName + QStringLiteral(".err")));
        pProcess.start(program + QStringLiteral("/ravnel"), pArgs);
        ASSERT_TRUE(pProcess.waitForStarted());
    }

    QString errOf(const QString& pName) const
    {
        return QString::fromUtf8(qdtest::readFile(dir.file(pName + QStringLiteral(".err"))));
    }

    RunResult run(const QString& pName)
    {
        QElapsedTimer timer;
        timer.start();
        QProcess p;
        start(p, { QStringLiteral("-s") }, pName);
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

    // Until the process holds the lock: its number is in the lock file.
    bool waitForLock(QProcess& pProcess) const
    {
        const QByteArray mark = QStringLiteral("proces %1,").arg(pProcess.processId()).toUtf8();
        return waitFor([&] { return qdtest::readFile(lockFile).contains(mark); }, pProcess);
    }

    static QString refusalOf(qint64 pPid)
    {
        return QStringLiteral("Aktualizace této databáze již probíhá: program ravnel, proces %1,").arg(pPid);
    }

    qdtest::TempDir dir;
    qdtest::OwnEngineLocks locks;
    QString program;
    QString mainDb;
    QString lockFile;
};

TEST_F(RavnelBeside, ASecondRunBesideARunningOneRefusesAtOnceAndTheFirstFinishesTheUpgrade)
{
    QProcess first;
    ASSERT_NO_FATAL_FAILURE(start(first, { QStringLiteral("-s") }, QStringLiteral("first")));
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(started()); }, first)) << errOf("first").toStdString();
    EXPECT_TRUE(
        qdtest::readFile(lockFile).contains(QStringLiteral("proces %1,").arg(first.processId()).toUtf8()));

    // Inside the step's program, the first one's database is closed.
    const RunResult second = run(QStringLiteral("second"));
    EXPECT_NE(second.exitCode, 0) << second.err.toStdString();
    EXPECT_TRUE(second.err.contains(refusalOf(first.processId()))) << second.err.toStdString();
    EXPECT_LT(second.ms, 60000);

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
    EXPECT_FALSE(QFileInfo::exists(lockFile));
}

// Killed (SIGKILL) in either state, the holder's lock goes with it: the
// next run is not refused. Killed inside the program's step, the program
// it started lives on; the lock is not handed down to it.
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
        ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(started()); }, run1))
            << errOf("run1").toStdString();
        run1.kill();
        run1.waitForFinished();
        // The program still waits, and holds nothing.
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
