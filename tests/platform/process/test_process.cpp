#include "platform/files/files.h"
#include "platform/process/process.h"
#include "tests/support/testenv.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <thread>
#include <fcntl.h>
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
