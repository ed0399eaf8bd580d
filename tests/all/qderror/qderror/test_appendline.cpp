#include "all/qderror/qderror.h"

#include "tests/support/testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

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

TEST(AppendLineToFile, ErrorsAreSwallowed)
{
    qdtest::TempDir dir;
    // A folder that does not exist: nothing is created, nothing raised.
    const QString missing = dir.file(QStringLiteral("chybi/log.txt"));
    testing::internal::CaptureStderr();
    p_AppendLineToFile(missing, QStringLiteral("x"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string());
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("chybi"))));

    // A folder in place of the file.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("adresar")));
    p_AppendLineToFile(dir.file(QStringLiteral("adresar")), QStringLiteral("x"));
    EXPECT_TRUE(QFileInfo(dir.file(QStringLiteral("adresar"))).isDir());

    // A file without write permission (root may write anyway, so only when it matters).
    const QString locked = dir.file(QStringLiteral("locked.log"));
    p_AppendLineToFile(locked, QStringLiteral("first"));
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0444), 0);
    p_AppendLineToFile(locked, QStringLiteral("second"));
    if (::geteuid() != 0) {
        EXPECT_EQ(contents(locked), QByteArray("first\r\n"));
    }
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
