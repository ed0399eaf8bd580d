// A real ravnel with the listed program of its step to 1.7.9 replaced by a
// shell script: the program gets no input it could wait for, its step ends
// only when everything it left in its process group has ended (a signal
// ends that too), and a standard error whose reader has gone does not end
// the run. Each once failed: a program waiting for a key hung the run for
// ever, a child the program left committed after ravnel had reported its
// result, and the first message of the step killed ravnel with SIGPIPE.
#include "ravnelfixture.h"

#include "tests/support/proctree.h"
#include "tests/support/testenv.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

namespace {

class ListedProgram : public ::testing::Test {
protected:
    ListedProgram()
    {
        QDir().mkpath(dir.file(QStringLiteral("data")));
        QDir().mkpath(dir.file(QStringLiteral("tmp")));
        program = qdtest::makeProgramFolder(dir.path(), QStringLiteral(RAVNEL_BINARY));
        mainDb = dir.file(QStringLiteral("data/zhevor.gdb"));
        qdtest::createZhevorDb(mainDb, QStringLiteral("1.4.9"));
        qdtest::storeConnection(dir.file(QStringLiteral("registry")), mainDb);
    }

    // Whatever happened to the test, nothing the programs started lives on:
    // each of them writes its number, and what is left of its group goes.
    ~ListedProgram() override
    {
        if (ravnel.state() != QProcess::NotRunning) {
            ravnel.kill();
            ravnel.waitForFinished();
        }
        for (const char* name : { "konv.pid", "child.pid" }) {
            const pid_t pid = pid_t(qdtest::readFile(dir.file(QString::fromLatin1(name))).trimmed().toInt());
            if (pid <= 1)
                continue;
            for (pid_t member : qdtest::liveGroupMembers(pid))
                ::kill(member, SIGKILL);
            if (!qdtest::stillAlive({ pid }).empty())
                ::kill(pid, SIGKILL);
        }
    }

    // The step's program: pBody after the switches are read ("$db" is the
    // database, "$here" the test folder) and its number is written.
    void writeProgram(const QString& pBody)
    {
        const QString path = program + QStringLiteral("/exe/ZhevorKonv.exe");
        qdtest::writeTextFile(path,
            QStringLiteral("#!/bin/sh\n"
                           "db=\"\"\n"
                           "while [ $# -gt 0 ]; do case \"$1\" in -d) db=\"$2\"; shift 2 ;; *) shift ;; esac; done\n"
                           "here='%1'\n"
                           "echo $$ > \"$here/konv.pid\"\n")
                    .arg(dir.path())
                + pBody);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // A child left in the program's group that waits pSeconds, then changes
    // every subject and commits, and says so.
    static QString childThatCommitsLater(int pSeconds)
    {
        return QStringLiteral("( sh -c 'echo $PPID' > \"$here/child.pid\"; sleep %1; "
                              "[ -d \"$here\" ] || exit 0; "
                              "printf \"UPDATE SUBJEKT SET NAZEV = 'PREVEDENO';\\nCOMMIT;\\n\" "
                              "| isql-fb -q -user SYSDBA \"$db\" > /dev/null 2>&1; "
                              "echo hotovo > \"$here/child.done\" ) &\n")
            .arg(pSeconds);
    }

    // Ravnel "-s"; pModifier runs in its child before the exec (its
    // standard descriptors). Its engine's locks are its own: it may be
    // killed while attached.
    void start(const std::function<void()>& pModifier = {})
    {
        ravnel.setProcessEnvironment(locks.environment(qdtest::ravnelEnvironment(dir.path())));
        ravnel.setWorkingDirectory(dir.path());
        ravnel.setStandardOutputFile(dir.file(QStringLiteral("out.txt")));
        if (!pModifier)
            ravnel.setStandardErrorFile(dir.file(QStringLiteral("err.txt")));
        else
            ravnel.setChildProcessModifier(pModifier);
        ravnel.start(program + QStringLiteral("/ravnel"), { QStringLiteral("-s") });
        ASSERT_TRUE(ravnel.waitForStarted());
    }

    QString err() const { return QString::fromUtf8(qdtest::readFile(dir.file(QStringLiteral("err.txt")))); }
    QString failureList() const
    {
        return QString::fromUtf8(qdtest::readFile(
            dir.file(QStringLiteral("tmp/qd-%1/zhevor_upg/zhevor_upd_chyby.txt").arg(::getuid()))));
    }
    qint64 converted() const
    {
        return qdtest::selectInt(
            mainDb, QStringLiteral("SELECT COUNT(*) FROM SUBJEKT WHERE NAZEV = 'PREVEDENO'"));
    }
    pid_t childPid() const
    {
        return pid_t(qdtest::readFile(dir.file(QStringLiteral("child.pid"))).trimmed().toInt());
    }

    qdtest::TempDir dir;
    qdtest::OwnEngineLocks locks;
    QString program;
    QString mainDb;
    QProcess ravnel;
};

// Ravnel's own input is an open pipe nobody writes to (a scheduler, a
// remote shell): a program that reads its input to the end gets nothing and
// goes on at once.
TEST_F(ListedProgram, GetsNoInputWhileRavnelsInputIsAnOpenPipe)
{
    writeProgram(QStringLiteral("cat > \"$here/input.txt\"\necho precteno > \"$here/read.done\"\n"));
    // QProcess keeps the writing end of ravnel's input open and writes nothing.
    ASSERT_NO_FATAL_FAILURE(start());
    const bool ended = ravnel.waitForFinished(240000);
    EXPECT_TRUE(ended) << "the run waited for the program's input\n" << err().toStdString();
    ASSERT_TRUE(ended);
    EXPECT_EQ(ravnel.exitCode(), 0) << err().toStdString();
    EXPECT_TRUE(QFileInfo::exists(dir.file(QStringLiteral("read.done"))));
    EXPECT_EQ(QFileInfo(dir.file(QStringLiteral("input.txt"))).size(), 0);
    EXPECT_EQ(qdtest::versionOf(mainDb), QStringLiteral("1.7.9"));
}

// The program hands its conversion to a child in its group and exits: the
// step, and so the run's result, waits for the child's commit.
TEST_F(ListedProgram, TheStepWaitsForWhatTheProgramLeftInItsGroup)
{
    if (QStandardPaths::findExecutable(QStringLiteral("isql-fb")).isEmpty())
        GTEST_SKIP() << "isql-fb is not installed";
    const qint64 subjects = qdtest::selectInt(mainDb, QStringLiteral("SELECT COUNT(*) FROM SUBJEKT"));
    ASSERT_GT(subjects, 0);
    writeProgram(childThatCommitsLater(2));
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(ravnel.waitForFinished(240000)) << err().toStdString();
    // Read at once, before anything could still come.
    const bool childDone = QFileInfo::exists(dir.file(QStringLiteral("child.done")));
    const std::vector<pid_t> left = qdtest::stillAlive({ childPid() });
    EXPECT_EQ(ravnel.exitCode(), 0) << err().toStdString();
    EXPECT_TRUE(childDone) << "ravnel ended before the program's child had finished";
    EXPECT_TRUE(left.empty()) << "the program's child outlived ravnel";
    EXPECT_TRUE(qdtest::waitFor([&] { return qdtest::stillAlive({ childPid() }).empty(); }, 30000));
    EXPECT_EQ(converted(), subjects);
    EXPECT_EQ(qdtest::versionOf(mainDb), QStringLiteral("1.7.9"));
}

// A signal while the step waits for the child the program left: the child
// is ended with ravnel, and nothing changes the database after ravnel.
TEST_F(ListedProgram, ASignalEndsWhatTheProgramLeftInItsGroup)
{
    if (QStandardPaths::findExecutable(QStringLiteral("isql-fb")).isEmpty())
        GTEST_SKIP() << "isql-fb is not installed";
    writeProgram(childThatCommitsLater(5) + QStringLiteral("echo odchazim > \"$here/konv.exited\"\n"));
    ASSERT_NO_FATAL_FAILURE(start());
    const pid_t ravnelPid = pid_t(ravnel.processId());
    // The program itself has ended; its child sleeps in the group.
    ASSERT_TRUE(qdtest::waitFor(
        [&] {
            const pid_t konv = pid_t(qdtest::readFile(dir.file(QStringLiteral("konv.pid"))).trimmed().toInt());
            return (QFileInfo::exists(dir.file(QStringLiteral("konv.exited"))) && childPid() > 0
                       && konv > 0 && qdtest::stillAlive({ konv }).empty())
                || ravnel.state() != QProcess::Running;
        },
        240000))
        << err().toStdString();
    // Before the fix the run may be past the step already: then the child
    // outlives it, which the checks below catch.
    ::kill(ravnelPid, SIGTERM);
    ASSERT_TRUE(ravnel.waitForFinished(30000));
    const std::vector<pid_t> left = qdtest::stillAlive({ childPid() });
    EXPECT_EQ(ravnel.exitCode(), 128 + SIGTERM) << err().toStdString();
    EXPECT_TRUE(left.empty()) << "the program's child outlived ravnel";
    // Longer than the child would have slept.
    QThread::msleep(6000);
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("child.done"))))
        << "the program's child committed after ravnel had ended";
    EXPECT_TRUE(qdtest::waitFor([&] { return qdtest::stillAlive({ childPid() }).empty(); }, 30000));
    EXPECT_EQ(converted(), 0);
    EXPECT_EQ(qdtest::versionOf(mainDb), QStringLiteral("1.7.9_exe"));
}

// Ravnel killed outright while its program works, with a child the program
// started in its group: the program and its child end with ravnel.
TEST_F(ListedProgram, ARavnelKilledOutrightTakesItsProgramAndItsGroupWithIt)
{
    writeProgram(QStringLiteral("( sh -c 'echo $PPID' > \"$here/child.pid\"; "
                                "while [ -d \"$here\" ]; do sleep 0.05; done ) &\n"
                                "while [ -d \"$here\" ]; do sleep 0.05; done\n"));
    ASSERT_NO_FATAL_FAILURE(start());
    const QString pidFile = dir.file(QStringLiteral("konv.pid"));
    ASSERT_TRUE(qdtest::waitFor(
        [&] {
            return (qdtest::readFile(pidFile).trimmed().toInt() > 0 && childPid() > 0)
                || ravnel.state() != QProcess::Running;
        },
        240000))
        << err().toStdString();
    const pid_t konv = pid_t(qdtest::readFile(pidFile).trimmed().toInt());
    ASSERT_GT(konv, 0) << err().toStdString();
    const pid_t child = childPid();
    ASSERT_GT(child, 0) << err().toStdString();
    ravnel.kill();
    ravnel.waitForFinished();
    EXPECT_TRUE(qdtest::waitFor([&] { return qdtest::stillAlive({ konv }).empty(); }, 5000))
        << "the listed program outlived the killed ravnel";
    EXPECT_TRUE(qdtest::waitFor([&] { return qdtest::stillAlive({ child }).empty(); }, 5000))
        << "the program's child outlived the killed ravnel";
    EXPECT_TRUE(qdtest::waitFor([&] { return qdtest::liveGroupMembers(konv).empty(); }, 5000))
        << "something of the program's group outlived the killed ravnel";
}

// Standard error is a pipe whose reader has ended: the run goes on to its
// end. A program that fails leaves its entry in the failure list; a run
// that succeeds ends with 0 and the upgraded database.
TEST_F(ListedProgram, AStandardErrorWhoseReaderHasGoneDoesNotEndTheRun)
{
    const struct {
        const char* what;
        QString body;
        int exitCode;
        QString version;
    } cases[] = {
        { "a program that fails", QStringLiteral("exit 3\n"), 1, QStringLiteral("1.7.9_exe") },
        { "a program that succeeds", QStringLiteral("exit 0\n"), 0, QStringLiteral("1.7.9") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(mainDb);
        qdtest::createZhevorDb(mainDb, QStringLiteral("1.4.9"));
        QFile::remove(dir.file(QStringLiteral("tmp/qd-%1/zhevor_upg/zhevor_upd_chyby.txt").arg(::getuid())));
        writeProgram(c.body);
        int gone[2];
        ASSERT_EQ(::pipe(gone), 0);
        ::close(gone[0]);
        const int writer = gone[1];
        ASSERT_NO_FATAL_FAILURE(start([writer] {
            if (::dup2(writer, STDERR_FILENO) < 0)
                ::_exit(126);
        }));
        ::close(writer);
        ASSERT_TRUE(ravnel.waitForFinished(240000));
        EXPECT_EQ(ravnel.exitStatus(), QProcess::NormalExit) << "ravnel was killed by a signal";
        EXPECT_EQ(ravnel.exitCode(), c.exitCode);
        EXPECT_EQ(qdtest::versionOf(mainDb), c.version);
        if (c.exitCode != 0) {
            const QString failures = failureList();
            EXPECT_TRUE(failures.contains(
                QStringLiteral("[Chyba aktualizace] %1: Chyba při aktualizaci databáze %1!").arg(mainDb)))
                << failures.toStdString();
            EXPECT_TRUE(failures.contains(QStringLiteral("skončil s návratovým kódem 3")))
                << failures.toStdString();
        }
        ravnel.close();
        ravnel.setChildProcessModifier({});
        QDirIterator backups(dir.file(QStringLiteral("data")), { QStringLiteral("*.gbk") }, QDir::Files);
        while (backups.hasNext())
            QFile::remove(backups.next());
    }
}

} // namespace
