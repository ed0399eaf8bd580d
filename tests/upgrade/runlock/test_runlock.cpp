// The lock of one upgrade per installation, without a window: where it lies
// for each kind of name, who holds it, and what a lock file planted or left
// behind does. An flock belongs to an open file, so a second TRunLock of this
// process on the same file is refused as another process would be.
#include "upgrade/RunLock.h"

#include "tests/support/testenv.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class RunLockTest : public ::testing::Test {
protected:
    RunLockTest()
        : tmp("TMPDIR", dir.file(QStringLiteral("tmp")))
    {
        QDir().mkpath(dir.file(QStringLiteral("tmp")));
        QDir().mkpath(dir.file(QStringLiteral("data")));
        mainDb = dir.file(QStringLiteral("data/Zhevor.gdb"));
        qdtest::writeFile(mainDb, "databaze");
        lockFile = QFileInfo(mainDb).canonicalFilePath() + QStringLiteral(".ravnel.lock");
    }

    static QString lastYearArchive(const QString& pFolder)
    {
        return pFolder + QStringLiteral("/zhevor%1.gdb").arg(QDate::currentDate().year() - 1);
    }

    qdtest::TempDir dir;
    qdtest::ScopedEnv tmp;
    QString mainDb;
    QString lockFile;
};

TEST_F(RunLockTest, TheLockOfAnInstallationLiesBesideItsMainDatabaseWhateverNameLeadsThere)
{
    const QString viaLink = dir.file(QStringLiteral("odkaz.gdb"));
    ASSERT_TRUE(QFile::link(mainDb, viaLink));
    // A served database: by its connection, in the private temporary folder.
    const QString served = p_RunLockPath(QStringLiteral("Server:/srv/data/Zhevor.gdb"));
    const struct {
        const char* what;
        QString name;
        QString lock;
    } cases[] = {
        { "the main database", mainDb, lockFile },
        { "its archive", lastYearArchive(dir.file(QStringLiteral("data"))), lockFile },
        { "a link to it", viaLink, lockFile },
        { "another case of the letters", dir.file(QStringLiteral("data/ZHEVOR.GDB")), lockFile },
        { "the server's archive",
            QStringLiteral("server:/srv/data/")
                + QStringLiteral("zhevor%1.gdb").arg(QDate::currentDate().year() - 1),
            served },
    };
    for (const auto& c : cases)
        EXPECT_EQ(p_RunLockPath(c.name), c.lock) << c.what;
    EXPECT_TRUE(served.startsWith(dir.file(QStringLiteral("tmp/"))));
    EXPECT_NE(p_RunLockPath(QStringLiteral("jiny:/srv/data/Zhevor.gdb")), served);
    EXPECT_NE(p_RunLockPath(QStringLiteral("server/3051:/srv/data/Zhevor.gdb")), served);
}

TEST_F(RunLockTest, ASecondHolderIsRefusedWithTheFirstOnesNameUntilItLetsGo)
{
    TRunLock first(QStringLiteral("program ravnel, proces 4242"));
    QString reason;
    ASSERT_EQ(first.take(mainDb, reason), TRunLock::TResult::Taken) << reason.toStdString();
    EXPECT_EQ(first.path(), lockFile);
    struct stat st { };
    ASSERT_EQ(::lstat(QFile::encodeName(lockFile).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Taking it again is nothing new.
    EXPECT_EQ(first.take(mainDb, reason), TRunLock::TResult::Taken);

    // Through the main database and through an archive alike.
    for (const QString& name : { mainDb, lastYearArchive(dir.file(QStringLiteral("data"))) }) {
        TRunLock second;
        EXPECT_EQ(second.take(name, reason), TRunLock::TResult::Busy);
        EXPECT_TRUE(reason.startsWith(QStringLiteral("Aktualizace této databáze již probíhá: program ravnel, "
                                                     "proces 4242.")))
            << reason.toStdString();
        EXPECT_TRUE(reason.contains(lockFile)) << reason.toStdString();
        EXPECT_FALSE(second.held());
    }

    first.release();
    EXPECT_FALSE(QFileInfo::exists(lockFile));
    TRunLock third;
    EXPECT_EQ(third.take(mainDb, reason), TRunLock::TResult::Taken) << reason.toStdString();
    // Without a name of its own the holder names its program and process.
    EXPECT_TRUE(qdtest::readFile(lockFile).contains(QStringLiteral("proces %1,").arg(::getpid()).toUtf8()))
        << qdtest::readFile(lockFile).toStdString();
}

TEST_F(RunLockTest, TheLockFollowsToAnotherInstallationAndARefusalKeepsTheOldOne)
{
    const QString otherDb = dir.file(QStringLiteral("jina/Zhevor.gdb"));
    qdtest::writeFile(otherDb, "databaze");
    TRunLock lock(QStringLiteral("program ravnel, proces 1"));
    QString reason;
    ASSERT_EQ(lock.take(mainDb, reason), TRunLock::TResult::Taken);
    ASSERT_EQ(lock.take(otherDb, reason), TRunLock::TResult::Taken);
    {
        TRunLock mainAgain;
        EXPECT_EQ(mainAgain.take(mainDb, reason), TRunLock::TResult::Taken) << "the old lock was kept";
        // Refused for the main database, the lock stays where it was.
        EXPECT_EQ(lock.take(mainDb, reason), TRunLock::TResult::Busy);
        EXPECT_TRUE(lock.held());
        EXPECT_EQ(lock.path(), QFileInfo(otherDb).canonicalFilePath() + QStringLiteral(".ravnel.lock"));
    }
    // A database whose folder does not exist has nothing to guard.
    EXPECT_EQ(lock.take(dir.file(QStringLiteral("neni/Zhevor.gdb")), reason), TRunLock::TResult::NoFolder);
    EXPECT_TRUE(lock.held());
}

// What lies at the lock's place is never followed and never written into:
// a link is refused, a file another name also leads to is replaced, and a
// file a killed holder left is taken over.
TEST_F(RunLockTest, APlantedOrLeftLockFileNeverGetsWrittenThrough)
{
    const QString victim = dir.file(QStringLiteral("cizi.txt"));
    QString reason;
    {
        qdtest::writeFile(victim, "obsah");
        ASSERT_TRUE(QFile::link(victim, lockFile));
        TRunLock lock;
        EXPECT_EQ(lock.take(mainDb, reason), TRunLock::TResult::Failed);
        EXPECT_TRUE(reason.contains(QStringLiteral("symbolický odkaz"))) << reason.toStdString();
        EXPECT_EQ(qdtest::readFile(victim), QByteArray("obsah"));
        ASSERT_TRUE(QFile::remove(lockFile));
    }
    {
        ASSERT_EQ(::link(QFile::encodeName(victim).constData(), QFile::encodeName(lockFile).constData()), 0);
        TRunLock lock(QStringLiteral("program ravnel, proces 2"));
        EXPECT_EQ(lock.take(mainDb, reason), TRunLock::TResult::Taken) << reason.toStdString();
        EXPECT_EQ(qdtest::readFile(victim), QByteArray("obsah"));
        EXPECT_EQ(qdtest::readFile(lockFile), QByteArray("program ravnel, proces 2\n"));
    }
    EXPECT_FALSE(QFileInfo::exists(lockFile));
    {
        qdtest::writeFile(lockFile, "program ravnel, proces 99999, uživatel nekdo, od včera\nnavic");
        TRunLock lock(QStringLiteral("program ravnel, proces 3"));
        EXPECT_EQ(lock.take(mainDb, reason), TRunLock::TResult::Taken) << reason.toStdString();
        EXPECT_EQ(qdtest::readFile(lockFile), QByteArray("program ravnel, proces 3\n"));
    }
}

} // namespace
