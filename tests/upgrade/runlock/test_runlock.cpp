// The lock of one upgrade per database, without a window: which names lead
// to one lock, who holds it and what a refused one is told, what a note
// planted in the shared folder does, and another Unix user beside the
// holder. The lock belongs to an open file description, so a second
// TRunLock of this process on the same file is refused as another process
// would be.
#include "upgrade/RunLock.h"

#include "tests/support/testenv.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char* const kBusy = "Aktualizace této databáze již probíhá: ";

class RunLockTest : public ::testing::Test {
protected:
    RunLockTest()
        : tmp("TMPDIR", dir.file(QStringLiteral("tmp")))
        , notes("QD_LOCK_DIR", dir.file(QStringLiteral("notes")))
    {
        QDir().mkpath(dir.file(QStringLiteral("tmp")));
        QDir().mkpath(dir.file(QStringLiteral("data")));
        QDir().mkpath(dir.file(QStringLiteral("notes")));
        // Shared by every user, as /run/lock is.
        ::chmod(QFile::encodeName(dir.file(QStringLiteral("notes"))).constData(), 01777);
        mainDb = dir.file(QStringLiteral("data/Zhevor.gdb"));
        qdtest::writeFile(mainDb, "databaze");
    }

    static QString lastYearArchive(const QString& pFolder)
    {
        return pFolder + QStringLiteral("/zhevor%1.gdb").arg(QDate::currentDate().year() - 1);
    }

    QStringList noteFiles() const
    {
        return QDir(dir.file(QStringLiteral("notes"))).entryList(QDir::Files | QDir::System | QDir::Hidden);
    }

    qdtest::TempDir dir;
    qdtest::ScopedEnv tmp;
    qdtest::ScopedEnv notes;
    QString mainDb;
};

// Every name of the one file leads to its lock; another file has its own.
TEST_F(RunLockTest, EveryNameOfTheDatabaseFileLeadsToOneLock)
{
    const QString symlink = dir.file(QStringLiteral("odkaz.gdb"));
    ASSERT_TRUE(QFile::link(mainDb, symlink));
    const QString hardLink = dir.file(QStringLiteral("jinde/kopie-jmena.gdb"));
    QDir().mkpath(dir.file(QStringLiteral("jinde")));
    ASSERT_EQ(::link(QFile::encodeName(mainDb).constData(), QFile::encodeName(hardLink).constData()), 0);
    const QString otherDb = dir.file(QStringLiteral("jina/Zhevor.gdb"));
    qdtest::writeFile(otherDb, "databaze");

    TRunLock first(QStringLiteral("program ravnel, proces 4242, uživatel prvni"));
    QString reason;
    ASSERT_EQ(first.take(mainDb, reason), TRunLock::TResult::Taken) << reason.toStdString();
    EXPECT_TRUE(first.held());
    // Taking it again is nothing new.
    EXPECT_EQ(first.take(mainDb, reason), TRunLock::TResult::Taken);

    const struct {
        const char* what;
        QString name;
        TRunLock::TResult expected;
    } cases[] = {
        { "the main database", mainDb, TRunLock::TResult::Busy },
        { "its archive (the installation's lock)", lastYearArchive(dir.file(QStringLiteral("data"))),
            TRunLock::TResult::Busy },
        { "a symbolic link", symlink, TRunLock::TResult::Busy },
        { "a hard link in another folder", hardLink, TRunLock::TResult::Busy },
        { "another case of the letters", dir.file(QStringLiteral("data/ZHEVOR.GDB")),
            TRunLock::TResult::Busy },
        { "another database", otherDb, TRunLock::TResult::Taken },
        { "a database that is not there", dir.file(QStringLiteral("neni/Zhevor.gdb")),
            TRunLock::TResult::NoFolder },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TRunLock second;
        EXPECT_EQ(second.take(c.name, reason), c.expected) << reason.toStdString();
        if (c.expected == TRunLock::TResult::Busy) {
            EXPECT_TRUE(reason.startsWith(
                QString::fromUtf8(kBusy) + QStringLiteral("program ravnel, proces 4242, uživatel prvni.")))
                << reason.toStdString();
            EXPECT_FALSE(second.held());
        }
    }

    // Let go, the lock is anyone's, and its note is gone.
    first.release();
    EXPECT_TRUE(noteFiles().isEmpty()) << noteFiles().join(u' ').toStdString();
    TRunLock third;
    EXPECT_EQ(third.take(hardLink, reason), TRunLock::TResult::Taken) << reason.toStdString();
    // Without a text of its own the holder names its program, process,
    // user, computer and start.
    TRunLock fourth;
    EXPECT_EQ(fourth.take(mainDb, reason), TRunLock::TResult::Busy);
    EXPECT_TRUE(reason.contains(QStringLiteral("proces %1, uživatel ").arg(::getpid())))
        << reason.toStdString();
    EXPECT_TRUE(reason.contains(QStringLiteral(", počítač "))) << reason.toStdString();
    EXPECT_TRUE(reason.contains(QStringLiteral(", od "))) << reason.toStdString();
    // Keslin's question sees the same, without taking it.
    QString asked;
    EXPECT_EQ(p_TestRunLock(symlink, {}, asked), TRunLockResult::Busy);
    EXPECT_TRUE(asked.contains(QStringLiteral("proces %1,").arg(::getpid()))) << asked.toStdString();
    third.release();
    EXPECT_EQ(p_TestRunLock(symlink, {}, asked), TRunLockResult::Taken) << asked.toStdString();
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
        EXPECT_EQ(lock.database(), otherDb);
        TRunLock otherAgain;
        EXPECT_EQ(otherAgain.take(otherDb, reason), TRunLock::TResult::Busy);
    }
    // A database that is not there has nothing to guard.
    EXPECT_EQ(lock.take(dir.file(QStringLiteral("neni/Zhevor.gdb")), reason), TRunLock::TResult::NoFolder);
    EXPECT_TRUE(lock.held());
}

// An archive's turn takes the archive's own lock beside the installation's.
TEST_F(RunLockTest, AnArchivesTurnHoldsTheArchiveFileToo)
{
    const QString archive = lastYearArchive(dir.file(QStringLiteral("data")));
    qdtest::writeFile(archive, "archiv");
    TRunLock run(QStringLiteral("program ravnel, proces 7"));
    QString reason;
    ASSERT_EQ(run.take(mainDb, reason), TRunLock::TResult::Taken);
    ASSERT_EQ(run.takeArchive(archive, reason), TRunLock::TResult::Taken) << reason.toStdString();
    // The main database as "archive" is the installation's own lock.
    EXPECT_EQ(run.takeArchive(mainDb, reason), TRunLock::TResult::Taken) << reason.toStdString();
    EXPECT_EQ(run.takeArchive(archive, reason), TRunLock::TResult::Taken) << reason.toStdString();
    QString asked;
    EXPECT_EQ(p_TestRunLock(archive, {}, asked), TRunLockResult::Busy);
    EXPECT_TRUE(asked.contains(QStringLiteral("program ravnel, proces 7"))) << asked.toStdString();
    run.releaseArchive();
    EXPECT_EQ(p_TestRunLock(archive, {}, asked), TRunLockResult::Taken) << asked.toStdString();
    EXPECT_EQ(p_TestRunLock(mainDb, {}, asked), TRunLockResult::Busy);
}

// The notes' folder is everyone's: what lies at a note's name is never
// followed or written into, another user's leftover never blocks the lock,
// and a note without a live lock tells nothing.
TEST_F(RunLockTest, PlantedOrLeftNotesNeverGetWrittenThroughNorBlock)
{
    TRunLock probe;
    QString reason;
    ASSERT_EQ(probe.take(mainDb, reason), TRunLock::TResult::Taken);
    ASSERT_EQ(noteFiles().size(), 1);
    const QString ownNote = dir.file(QStringLiteral("notes/") + noteFiles().front());
    probe.release();

    const QString victim = dir.file(QStringLiteral("cizi.txt"));
    qdtest::writeFile(victim, "obsah");
    ASSERT_TRUE(QFile::link(victim, ownNote));
    // A killed holder's note of another user, newer than anything.
    const QString leftNote = QString(ownNote).replace(
        QRegularExpression(QStringLiteral("-\\d+\\.info$")), QStringLiteral("-99999.info"));
    qdtest::writeFile(leftNote, "program ravnel, proces 99999, uživatel nekdo, od včera\nnavic");
    {
        TRunLock lock(QStringLiteral("program ravnel, proces 3"));
        EXPECT_EQ(lock.take(mainDb, reason), TRunLock::TResult::Taken) << reason.toStdString();
        EXPECT_EQ(qdtest::readFile(victim), QByteArray("obsah"));
        EXPECT_FALSE(QFileInfo(ownNote).isSymLink());
        EXPECT_TRUE(qdtest::readFile(ownNote).startsWith("program ravnel, proces 3\n"))
            << qdtest::readFile(ownNote).toStdString();
        TRunLock second;
        EXPECT_EQ(second.take(mainDb, reason), TRunLock::TResult::Busy);
        EXPECT_TRUE(reason.startsWith(QString::fromUtf8(kBusy) + QStringLiteral("program ravnel, proces 3.")))
            << reason.toStdString();
    }
    // The leftover alone locks nothing.
    TRunLock after;
    EXPECT_EQ(after.take(mainDb, reason), TRunLock::TResult::Taken) << reason.toStdString();
}

// Another Unix user: while this process holds the database's lock, the
// other user is refused naming the holder (never "Permission denied"); a
// holder killed outright leaves the lock free for the other user.
TEST_F(RunLockTest, AnotherUserIsRefusedNamingTheHolderAndTakesItOnceTheHolderIsKilled)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody)
        GTEST_SKIP() << "no user nobody";
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    // The other user may upgrade the database: it can write it.
    for (const QString& path : { dir.path(), dir.file(QStringLiteral("data")) })
        ::chmod(QFile::encodeName(path).constData(), 0755);
    ::chmod(QFile::encodeName(mainDb).constData(), 0666);

    // What the other user's TRunLock says: the result's number and the
    // reason, through a pipe.
    auto asOther = [&](TRunLock::TResult& pResult, QString& pReason) {
        int pipeFd[2];
        ASSERT_EQ(::pipe(pipeFd), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipeFd[0]);
            if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0
                || ::setresuid(uid, uid, uid) != 0)
                ::_exit(3);
            TRunLock lock(QStringLiteral("program ravnel, proces druheho"));
            QString reason;
            const int result = int(lock.take(mainDb, reason));
            const QByteArray out = QByteArray::number(result) + '\n' + reason.toUtf8();
            [[maybe_unused]] const ssize_t written = ::write(pipeFd[1], out.constData(), out.size());
            ::_exit(0);
        }
        ::close(pipeFd[1]);
        QByteArray out;
        char buffer[4096];
        for (ssize_t n; (n = ::read(pipeFd[0], buffer, sizeof buffer)) > 0;)
            out.append(buffer, n);
        ::close(pipeFd[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        const qsizetype line = out.indexOf('\n');
        pResult = TRunLock::TResult(out.left(line).toInt());
        pReason = QString::fromUtf8(out.mid(line + 1));
    };

    // The holder: a child of root's, killed outright later.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::close(ready[0]);
        TRunLock lock(QStringLiteral("program ravnel, proces prvniho, uživatel root"));
        QString reason;
        const char answer = lock.take(mainDb, reason) == TRunLock::TResult::Taken ? 'y' : 'n';
        [[maybe_unused]] const ssize_t written = ::write(ready[1], &answer, 1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(answer, 'y');

    TRunLock::TResult result = TRunLock::TResult::Failed;
    QString reason;
    ASSERT_NO_FATAL_FAILURE(asOther(result, reason));
    EXPECT_EQ(result, TRunLock::TResult::Busy) << reason.toStdString();
    EXPECT_TRUE(reason.startsWith(
        QString::fromUtf8(kBusy) + QStringLiteral("program ravnel, proces prvniho, uživatel root.")))
        << reason.toStdString();
    EXPECT_FALSE(reason.contains(QStringLiteral("Permission denied"))) << reason.toStdString();

    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ASSERT_NO_FATAL_FAILURE(asOther(result, reason));
    EXPECT_EQ(result, TRunLock::TResult::Taken) << reason.toStdString();
}

} // namespace
