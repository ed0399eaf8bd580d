#include "all/qderror/qderror.h"

#include "tests/support/testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QByteArray contents(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

TEST(AppendLineToFile, CreatesAndAppendsUtf8WithCrLf)
{
    qdtest::TempDir dir;
    const QString log = dir.file(QStringLiteral("zhevor_upd.log"));
    p_AppendLineToFile(log, QStringLiteral("START"));
    p_AppendLineToFile(log, QString());
    p_AppendLineToFile(log, QString::fromUtf8("Příliš žluťoučký kůň"));
    EXPECT_EQ(contents(log),
        QByteArray("START\r\n\r\nP\xC5\x99\xC3\xADli\xC5\xA1 \xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD "
                   "k\xC5\xAF\xC5\x88\r\n"));
}

TEST(AppendLineToFile, ErrorsAreSwallowedAndTold)
{
    qdtest::TempDir dir;
    // A folder that does not exist: nothing is created, nothing raised.
    const QString missing = dir.file(QStringLiteral("chybi/log.txt"));
    int error = -1;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(p_AppendLineToFile(missing, QStringLiteral("x"), &error));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string());
    EXPECT_EQ(error, ENOENT);
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("chybi"))));

    // A folder in place of the file.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("adresar")));
    EXPECT_FALSE(p_AppendLineToFile(dir.file(QStringLiteral("adresar")), QStringLiteral("x"), &error));
    EXPECT_EQ(error, EISDIR);
    EXPECT_TRUE(QFileInfo(dir.file(QStringLiteral("adresar"))).isDir());

    // A file without write permission (root may write anyway, so only when it matters).
    const QString locked = dir.file(QStringLiteral("locked.log"));
    EXPECT_TRUE(p_AppendLineToFile(locked, QStringLiteral("first"), &error));
    EXPECT_EQ(error, 0);
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0444), 0);
    const bool written = p_AppendLineToFile(locked, QStringLiteral("second"));
    if (::geteuid() != 0) {
        EXPECT_FALSE(written);
        EXPECT_EQ(contents(locked), QByteArray("first\r\n"));
    }
}

// A full disk: a small tmpfs of its own, filled up, in a child process with
// a mount namespace of its own. The line does not fit and the writer says
// so, with the session's open file as with a file opened for the line.
TEST(AppendLineToFile, AFullDiskIsTold)
{
    qdtest::TempDir dir;
    const QByteArray mountPoint = QFile::encodeName(dir.path());
    const QString log = dir.file(QStringLiteral("zhevor_upd.log"));
    const QString sessionLog = dir.file(QStringLiteral("relace.log"));
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Exit codes: 77 no tmpfs could be mounted, 0 as expected, 1.. what failed.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=16k,mode=0700") != 0)
            ::_exit(77);
        qd::AppendLineSession session(sessionLog);
        // The session's file is open before the disk fills.
        if (!p_AppendLineToFile(sessionLog, QStringLiteral("START")))
            ::_exit(1);
        const QByteArray filler = QFile::encodeName(dir.file(QStringLiteral("plny")));
        const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const QByteArray block(4096, 'x');
        while (fd >= 0 && ::write(fd, block.constData(), static_cast<size_t>(block.size())) > 0) { }
        if (fd < 0 || errno != ENOSPC)
            ::_exit(2);
        const QString line(8192, u'x');
        int error = 0;
        if (p_AppendLineToFile(log, line, &error) || error != ENOSPC)
            ::_exit(3);
        if (p_AppendLineToFile(sessionLog, line, &error) || error != ENOSPC)
            ::_exit(4);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no tmpfs could be mounted in a mount namespace of its own";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(AppendLineToFile, SessionKeepsTheFileOpen)
{
    qdtest::TempDir dir;
    const QString log = dir.file(QStringLiteral("script.log"));
    {
        qd::AppendLineSession session(log);
        EXPECT_FALSE(QFileInfo::exists(log)); // opened with the first line only
        for (int i = 0; i < 1000; ++i)
            p_AppendLineToFile(log, QString::number(i));
        // Every line is on disk at once, for a reader or after a crash.
        EXPECT_TRUE(contents(log).endsWith("998\r\n999\r\n"));
        {
            qd::AppendLineSession nested(dir.file(QStringLiteral("./script.log")));
            p_AppendLineToFile(log, QStringLiteral("nested"));
        }
        p_AppendLineToFile(log, QStringLiteral("after nested"));
        // Someone removes the log meanwhile: the next line starts a new file.
        ASSERT_TRUE(QFile::remove(log));
        p_AppendLineToFile(log, QStringLiteral("again"));
        EXPECT_EQ(contents(log), QByteArray("again\r\n"));
    }
    p_AppendLineToFile(log, QStringLiteral("closed"));
    EXPECT_EQ(contents(log), QByteArray("again\r\nclosed\r\n"));

    // A session for a folder that does not exist creates nothing either.
    {
        qd::AppendLineSession session(dir.file(QStringLiteral("chybi/x.log")));
        p_AppendLineToFile(dir.file(QStringLiteral("chybi/x.log")), QStringLiteral("x"));
    }
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("chybi"))));
}

} // namespace
