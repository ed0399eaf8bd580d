#include "platform/files/files.h"
#include "platform/process/process.h"
#include "tests/support/proctree.h"
#include "tests/support/testenv.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <thread>
#include <unistd.h>

using namespace qd::platform;

namespace {

QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

StartOptions waiting(bool keepGuiAlive = false)
{
    StartOptions o;
    o.wait = true;
    o.keepGuiAlive = keepGuiAlive;
    return o;
}

TEST(StartProcess, ArgumentsArriveIntact)
{
    qdtest::TempDir dir;
    const QString out = dir.file("args.bin");
    const QStringList args = {
        "with blanks", "\"double\" quotes", "'single'", "$HOME and $(id)", "back\\slash\\", "",
        "*", "a;b|c&d", "-s", QStringLiteral("Pulna odpadů"), "line\nbreak", "/SILENT",
    };
    // Each argument is written NUL-terminated, so any mangling shows.
    const QStringList shArgs = QStringList{"-c", "printf '%s\\0' \"$@\" > \"$0\"", out} + args;
    const ProcessResult r = startProcess("/bin/sh", shArgs, waiting());
    ASSERT_TRUE(r.started) << r.errorText.toStdString();
    EXPECT_EQ(r.exitCode, 0);
    QByteArray expected;
    for (const QString& a : args)
        expected += a.toUtf8() + '\0';
    EXPECT_EQ(readBytes(out), expected);
}

TEST(StartProcess, ExitCodeSignalAndWorkingFolder)
{
    qdtest::TempDir dir;
    ProcessResult r = startProcess("sh", {"-c", "exit 7"}, waiting()); // bare name: found in PATH
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, 7);
    EXPECT_FALSE(r.crashed);

    r = startProcess("/bin/sh", {"-c", "kill -9 $$"}, waiting());
    EXPECT_TRUE(r.crashed);
    EXPECT_EQ(r.exitCode, 128 + 9);

    StartOptions o = waiting();
    o.workingDir = dir.path();
    r = startProcess("/bin/sh", {"-c", "pwd -P > here.txt"}, o);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(readBytes(dir.file("here.txt")).trimmed(), QFileInfo(dir.path()).canonicalFilePath().toUtf8());
}

// A descriptor this process opened without close-on-exec (as a client
// library's server connection is) does not reach the started program:
// it gets the standard three only.
TEST(StartProcess, TheProgramInheritsOnlyTheStandardDescriptors)
{
    qdtest::TempDir dir;
    const QString held = dir.file("held.txt");
    const int opened = ::open(QFile::encodeName(held).constData(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(opened, 3);
    // At a number the shell leaves alone.
    const int fd = ::dup2(opened, 57);
    ::close(opened);
    ASSERT_EQ(fd, 57);
    const ProcessResult r = startProcess("/bin/sh", {"-c", "[ ! -e /proc/$$/fd/57 ]"}, waiting());
    ::close(fd);
    ASSERT_TRUE(r.started) << r.errorText.toStdString();
    EXPECT_EQ(r.exitCode, 0) << "descriptor 57 was inherited";
}

TEST(StartProcess, RelativePathIsTakenFromTheCallersFolder)
{
    qdtest::TempDir dir;
    QDir().mkpath(dir.file("pkg"));
    QDir().mkpath(dir.file("work"));
    const QString script = dir.file("pkg/Setup.exe");
    {
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\nprintf '%s' \"$1\" > ran.txt\n");
    }
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString old = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    StartOptions o = waiting();
    o.workingDir = dir.file("work");
    const ProcessResult r = startProcess("pkg/Setup.exe", {"/SILENT"}, o);
    QDir::setCurrent(old);
    ASSERT_TRUE(r.started) << r.errorText.toStdString();
    EXPECT_EQ(readBytes(dir.file("work/ran.txt")), QByteArray("/SILENT"));
}

TEST(StartProcess, FailuresAreReportedNotHidden)
{
    qdtest::TempDir dir;
    const QString plain = dir.file("not-executable");
    {
        QFile f(plain);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const struct {
        QString program;
        QString workingDir;
    } cases[] = {
        {dir.file("missing.exe"), {}},
        {"no-such-program-qd", {}},
        {dir.path(), {}}, // a folder
        {plain, {}},
        {"/bin/sh", dir.file("missing-folder")},
        {"", {}},
    };
    for (const auto& c : cases) {
        StartOptions o = waiting();
        o.workingDir = c.workingDir;
        const ProcessResult r = startProcess(c.program, {}, o);
        EXPECT_FALSE(r.started) << c.program.toStdString();
        EXPECT_FALSE(r.errorText.isEmpty());
    }
}

TEST(StartProcess, WaitingKeepsTheEventLoopAlive)
{
    int fired = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++fired; });
    timer.start(20);
    ProcessResult r = startProcess("/bin/sh", {"-c", "sleep 0.3"}, waiting(true));
    EXPECT_TRUE(r.started);
    EXPECT_GE(fired, 3);

    fired = 0;
    r = startProcess("/bin/sh", {"-c", "sleep 0.2"}, waiting(false));
    EXPECT_TRUE(r.started);
    EXPECT_EQ(fired, 0);
}

TEST(StartProcess, WithoutWaitReturnsAtOnceAndLeavesNoZombie)
{
    QElapsedTimer t;
    t.start();
    const ProcessResult r = startProcess("/bin/sh", {"-c", "sleep 0.2"});
    ASSERT_TRUE(r.started);
    EXPECT_LT(t.elapsed(), 150);
    const QString proc = QString("/proc/%1").arg(r.pid);
    for (int i = 0; i < 300 && QFileInfo::exists(proc); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(QFileInfo::exists(proc)) << "child not reaped";
}

// A program we wait for is ended, with everything it started, when a
// termination signal ends us, and before we are gone: nothing of it works on
// after us. A tree that ignores SIGTERM is killed a few seconds later.
TEST(StartProcess, ASignalThatEndsUsEndsTheWaitedProgramsWholeTreeFirst)
{
    // The loop in the background writes while it lives; the sleeps stand
    // for a program's own children.
    const QString tree
        = QStringLiteral("echo $$ > leader.tmp && mv leader.tmp leader; "
                         "(while :; do echo x >> ticks; sleep 0.05; done) & sleep 30 & sleep 30");
    const struct {
        const char* what;
        QString script;
        int signal;
        bool gui;
    } cases[] = {
        { "SIGTERM", tree, SIGTERM, false },
        { "SIGINT, waiting with events", tree, SIGINT, true },
        { "SIGHUP, a tree that ignores SIGTERM", QStringLiteral("trap '' TERM; ") + tree, SIGHUP, false },
        // A waited program that waits for a tree of its own in a group of
        // its own, a tree that ignores SIGTERM, as Keslin's Ravnel with its
        // listed program: both would kill at the same moment.
        { "SIGTERM, a nested waiting program",
            QStringLiteral("echo $$ > leader.tmp && mv leader.tmp leader; mkdir -p inner; '%1' inner "
                           "\"trap '' TERM; (while :; do echo x >> ../ticks; sleep 0.05; done) & sleep 30\"")
                .arg(QStringLiteral(QD_GROUP_CHILD)),
            SIGTERM, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qdtest::TempDir dir;
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QStringLiteral(QD_GROUP_CHILD),
            { dir.path(), c.script, c.gui ? QStringLiteral("--gui") : QString() });
        ASSERT_TRUE(child.waitForStarted());
        QElapsedTimer waited;
        waited.start();
        while ((!QFileInfo::exists(dir.file("leader")) || QFileInfo(dir.file("ticks")).size() == 0)
            && waited.elapsed() < 20000)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const pid_t leader = pid_t(readBytes(dir.file("leader")).trimmed().toInt());
        // Whatever happens below, nothing of the case is left running.
        const std::unique_ptr<void, std::function<void(void*)>> sweep(&dir, [&](void*) {
            for (pid_t p : qdtest::liveTree(leader))
                ::kill(p, SIGKILL);
            child.kill();
            child.waitForFinished();
        });
        ASSERT_GT(leader, 0);
        // The shell, the loop and the two sleeps (the loop's sleep comes
        // and goes).
        std::vector<pid_t> started;
        while ((started = qdtest::liveTree(leader)).size() < 4 && waited.elapsed() < 20000)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_GE(started.size(), 4u);

        QElapsedTimer timer;
        timer.start();
        ASSERT_EQ(::kill(pid_t(child.processId()), c.signal), 0);
        ASSERT_TRUE(child.waitForFinished(20000));
        const qint64 took = timer.elapsed();
        const std::vector<pid_t> left = qdtest::stillAlive(started);
        const std::vector<pid_t> inGroup = qdtest::liveGroupMembers(leader);
        const qint64 ticks = QFileInfo(dir.file("ticks")).size();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const qint64 ticksLater = QFileInfo(dir.file("ticks")).size();
        for (pid_t p : qdtest::stillAlive(started))
            ::kill(p, SIGKILL);

        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 128 + c.signal);
        EXPECT_LT(took, 8000);
        EXPECT_TRUE(left.empty()) << left.size() << " of " << started.size() << " processes left running";
        EXPECT_TRUE(inGroup.empty()) << inGroup.size() << " processes left in the group";
        EXPECT_EQ(ticksLater, ticks) << "the tree went on writing after the program had ended";
    }
}

// The same program, unsignalled, is waited for and reaped as before; the
// group it ran in is gone with it.
TEST(StartProcess, AWaitedProgramTreeEndsOnItsOwn)
{
    qdtest::TempDir dir;
    QProcess child;
    child.start(QStringLiteral(QD_GROUP_CHILD), { dir.path(), QStringLiteral("sleep 0.2 & exit 5") });
    ASSERT_TRUE(child.waitForFinished(20000));
    EXPECT_EQ(child.exitCode(), 0);
    EXPECT_EQ(child.readAllStandardOutput().trimmed(), QByteArray("exit 5"));
}

TEST(ProcessList, FindsOurselves)
{
    const auto list = listProcesses();
    ASSERT_FALSE(list.empty());
    for (std::size_t i = 1; i < list.size(); ++i)
        EXPECT_LT(list[i - 1].pid, list[i].pid);
    const auto self =
        std::find_if(list.begin(), list.end(), [](const ProcessInfo& p) { return p.pid == ::getpid(); });
    ASSERT_NE(self, list.end());
    EXPECT_EQ(self->exePath, QFileInfo("/proc/self/exe").symLinkTarget());
    EXPECT_EQ(self->name, QString("test_process"));
    EXPECT_EQ(self->user, userName());
}

} // namespace

namespace {

// A program waited for gets no input, and its wait lasts as long as its
// process group: what it left there running is waited for too.
TEST(StartProcess, AWaitedProgramGetsNoInputAndIsWaitedForWithItsWholeGroup)
{
    qdtest::TempDir dir;
    StartOptions o = waiting();
    o.workingDir = dir.path();
    // Reads its input to the end; our own input is whatever the test has
    // (a terminal nobody types at would do as well).
    ProcessResult r = startProcess("/bin/sh", { "-c", "cat > input.txt" }, o);
    ASSERT_TRUE(r.started) << r.errorText.toStdString();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(QFileInfo(dir.file("input.txt")).size(), 0);

    // A child left in the group finishes its work before the wait ends.
    r = startProcess("/bin/sh", { "-c", "(sleep 0.5; echo hotovo > late.txt) & exit 3" }, o);
    ASSERT_TRUE(r.started) << r.errorText.toStdString();
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(readBytes(dir.file("late.txt")), QByteArray("hotovo\n")) << "the wait ended before the group";

    // A desktop opener's wait ends with the opener; what it opened lives on.
    o.waitForGroup = false;
    QElapsedTimer timer;
    timer.start();
    r = startProcess("/bin/sh", { "-c", "(sleep 1; echo otevreno > opened.txt) & exit 0" }, o);
    ASSERT_TRUE(r.started) << r.errorText.toStdString();
    EXPECT_LT(timer.elapsed(), 800);
    EXPECT_FALSE(QFileInfo::exists(dir.file("opened.txt")));
    while (!QFileInfo::exists(dir.file("opened.txt")) && timer.elapsed() < 5000)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(QFileInfo::exists(dir.file("opened.txt"))) << "what the opener started did not live on";
}

// The waiting process killed outright: the program ends with it (the
// kernel kills it), and so does what the program started in its group.
TEST(StartProcess, AWaitedProgramAndItsGroupEndWhenTheWaitingProcessIsKilledOutright)
{
    qdtest::TempDir dir;
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QStringLiteral(QD_GROUP_CHILD),
        { dir.path(),
            QStringLiteral(
                "(while [ -d '%1' ]; do sleep 0.05; done) & "
                "echo $$ > leader.tmp && mv leader.tmp leader; while [ -d '%1' ]; do sleep 0.05; done")
                .arg(dir.path()) });
    ASSERT_TRUE(child.waitForStarted());
    QElapsedTimer waited;
    waited.start();
    while (!QFileInfo::exists(dir.file("leader")) && waited.elapsed() < 20000)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const pid_t leader = pid_t(readBytes(dir.file("leader")).trimmed().toInt());
    const std::unique_ptr<void, std::function<void(void*)>> sweep(&dir, [&](void*) {
        for (pid_t p : qdtest::liveGroupMembers(leader))
            ::kill(p, SIGKILL);
        child.kill();
        child.waitForFinished();
    });
    ASSERT_GT(leader, 0);
    // The shell, its loop in the background and the warden at least.
    while (qdtest::liveGroupMembers(leader).size() < 3 && waited.elapsed() < 20000)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    child.kill();
    ASSERT_TRUE(child.waitForFinished(5000));
    waited.restart();
    while (!qdtest::liveGroupMembers(leader).empty() && waited.elapsed() < 5000)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(qdtest::stillAlive({ leader }).empty())
        << "the program outlived the process that waited for it";
    EXPECT_TRUE(qdtest::liveGroupMembers(leader).empty())
        << "the program's group outlived the process that waited for it";
}

} // namespace
