// The process list over /proc: our own process, copies of a program started
// from one folder and from another.

#include "database/QDProcessList.h"

#include "all/QDfunc/QDFuncClass.h"
#include "database/QDConnect.h"
#include "platform/files/files.h"
#include "platform/process/process.h"
#include "tests/support/testenv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A private copy of sleep(1) under a name nothing else runs, so the counts
// below do not depend on what else the machine is doing.
class SleeperCopies : public ::testing::Test {
protected:
    qdtest::TempDir dir;
    std::vector<pid_t> started;

    QString install(const QString& folder, const QString& name)
    {
        QDir().mkpath(dir.path() + "/" + folder);
        const QString path = dir.path() + "/" + folder + "/" + name;
        EXPECT_TRUE(QFile::copy("/bin/sleep", path));
        QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
        return path;
    }
    void start(const QString& path)
    {
        const auto r = qd::platform::startProcess(path, {"30"});
        ASSERT_TRUE(r.started) << qPrintable(r.errorText);
        started.push_back(r.pid);
    }
    void TearDown() override
    {
        for (pid_t p : started)
            ::kill(p, SIGKILL);
        for (pid_t p : started)
            ::waitpid(p, nullptr, 0);
    }
    // The kernel shows a new process's executable a moment after fork.
    static void settle() { QThread::msleep(200); }
};

} // namespace

TEST(ProcessList, FindsItsOwnProcess)
{
    TProcesses list;
    list.ReadSystem();
    ASSERT_GT(list.Count(), 1);
    TProcess* self = nullptr;
    ASSERT_TRUE(list.Find(static_cast<std::uint32_t>(::getpid()), self));
    EXPECT_EQ(self->Path(), QCoreApplication::applicationFilePath());
    EXPECT_EQ(self->Fullname(), self->Path());
    EXPECT_EQ(self->Name(), QFileInfo(self->Path()).fileName());
    EXPECT_EQ(self->User(), p_GetWinUserName());
    EXPECT_FALSE(self->Domain().isEmpty());

    // Lookups by id and by name (ignoring case); Add of a known id keeps its place.
    const int at = list.IndexOf(static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(list.Items(at), self);
    EXPECT_EQ(list.Add(static_cast<std::uint32_t>(::getpid()), "whatever"), at);
    EXPECT_GE(list.IndexOf(self->Name().toUpper()), 0);
    EXPECT_EQ(list.IndexOf(std::uint32_t(0x7FFFFFF0)), -1);
    TProcess* none = self;
    EXPECT_FALSE(list.Find(QStringLiteral("zadny-takovy-program"), none));
    EXPECT_EQ(none, self);

    EXPECT_GE(TProcesses::CountRunningExe(self->Path(), false), 1);
    EXPECT_GE(TProcesses::CountRunningExeName(self->Name()), 1);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

TEST_F(SleeperCopies, CountsCopiesOfOneExecutableOfThisUser)
{
    const QString here = install("a", "qdspanek");
    const QString elsewhere = install("b", "qdspanek");
    EXPECT_EQ(TProcesses::CountRunningExe(here, false), 0);

    start(here);
    start(here);
    start(elsewhere);
    settle();
    EXPECT_EQ(TProcesses::CountRunningExe(here, true), 2);
    EXPECT_EQ(TProcesses::CountRunningExe(elsewhere, false), 1);
    // The file name folds case, the folders of a POSIX path do not.
    EXPECT_EQ(TProcesses::CountRunningExe(dir.path() + "/a/QDSPANEK", false), 2);
    EXPECT_EQ(TProcesses::CountRunningExe(dir.path() + "/A/qdspanek", false), 0);
    EXPECT_EQ(TProcesses::CountRunningExeName("QDSPANEK"), 3);
}

// Started through a link (to the file or to its folder), the program must
// still count itself: the kernel reports the resolved path.
TEST_F(SleeperCopies, CountsAProgramStartedThroughALink)
{
    // A name of its own: the other test counts every "qdspanek" by name,
    // and CTest may run both at once.
    const QString real = install("a", "qdodkaz");
    const QString fileLink = dir.path() + "/odkaz";
    const QString folderLink = dir.path() + "/slozka";
    ASSERT_TRUE(QFile::link(real, fileLink));
    ASSERT_TRUE(QFile::link(dir.path() + "/a", folderLink));
    start(fileLink);
    start(folderLink + "/qdodkaz");
    settle();
    EXPECT_EQ(TProcesses::CountRunningExe(fileLink, false), 2);
    EXPECT_EQ(TProcesses::CountRunningExe(folderLink + "/qdodkaz", false), 2);
    EXPECT_EQ(TProcesses::CountRunningExe(real, false), 2);
}

TEST(SingleInstance, SecondCopyEndsAtOnceWithExitCodeZero)
{
    // The child is a second copy of this test program run by the same user:
    // the guard must end it with 0 before it reaches its own exit code.
    qd::platform::setProgramPath(QCoreApplication::applicationFilePath());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TQDFunc::QD_CheckSingleInstance();
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
