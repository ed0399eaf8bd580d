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

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char* const kBusy = "Aktualizace této databáze již probíhá: ";
const char* const kUnnamed = "Aktualizace této databáze již probíhá: jiný proces";

// This user's name as a holder's note must give it to be believed.
QString myName()
{
    const passwd* me = ::getpwuid(::geteuid());
    return me ? QString::fromLocal8Bit(me->pw_name) : QString::number(::geteuid());
}

// A holder's text naming process pProcess of this user.
QString holderText(const QString& pProcess)
{
    return QStringLiteral("program ravnel, proces %1, uživatel %2").arg(pProcess, myName());
}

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

    TRunLock first(holderText(QStringLiteral("4242")));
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
            EXPECT_TRUE(
                reason.startsWith(QString::fromUtf8(kBusy) + holderText(QStringLiteral("4242")) + u'.'))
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
    TRunLock lock(holderText(QStringLiteral("1")));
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
    TRunLock run(holderText(QStringLiteral("7")));
    QString reason;
    ASSERT_EQ(run.take(mainDb, reason), TRunLock::TResult::Taken);
    ASSERT_EQ(run.takeArchive(archive, reason), TRunLock::TResult::Taken) << reason.toStdString();
    // The main database as "archive" is the installation's own lock.
    EXPECT_EQ(run.takeArchive(mainDb, reason), TRunLock::TResult::Taken) << reason.toStdString();
    EXPECT_EQ(run.takeArchive(archive, reason), TRunLock::TResult::Taken) << reason.toStdString();
    QString asked;
    EXPECT_EQ(p_TestRunLock(archive, {}, asked), TRunLockResult::Busy);
    EXPECT_TRUE(asked.contains(holderText(QStringLiteral("7")))) << asked.toStdString();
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
        TRunLock lock(holderText(QStringLiteral("3")));
        EXPECT_EQ(lock.take(mainDb, reason), TRunLock::TResult::Taken) << reason.toStdString();
        EXPECT_EQ(qdtest::readFile(victim), QByteArray("obsah"));
        EXPECT_FALSE(QFileInfo(ownNote).isSymLink());
        EXPECT_TRUE(qdtest::readFile(ownNote).startsWith((holderText(QStringLiteral("3")) + u'\n').toUtf8()))
            << qdtest::readFile(ownNote).toStdString();
        TRunLock second;
        EXPECT_EQ(second.take(mainDb, reason), TRunLock::TResult::Busy);
        EXPECT_TRUE(reason.startsWith(QString::fromUtf8(kBusy) + holderText(QStringLiteral("3")) + u'.'))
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

// Relative names, read from the folder the run starts in, lead to the lock
// of the file they name: "." and "..", a relative link and another case of
// the letters too. What the run attaches is that very file, by its full
// name; a name that leads to no file is attached by its full name as well,
// so the engine says it is not there (never an alias of that name).
TEST_F(RunLockTest, ARelativeNameLeadsToTheLockOfItsFile)
{
    ASSERT_TRUE(QFile::link(QStringLiteral("Zhevor.gdb"), dir.file(QStringLiteral("data/odkaz.gdb"))));
    TRunLock first(holderText(QStringLiteral("4243")));
    QString reason;
    ASSERT_EQ(first.take(mainDb, reason), TRunLock::TResult::Taken) << reason.toStdString();

    const QString home = QDir::currentPath();
    const struct {
        const char* what;
        QString from;
        QString name;
        TRunLock::TResult expected;
        QString attached;
    } cases[] = {
        { "folder and file from the folder above", dir.path(), QStringLiteral("data/Zhevor.gdb"),
            TRunLock::TResult::Busy, mainDb },
        { "the file's name from its folder", dir.file(QStringLiteral("data")), QStringLiteral("Zhevor.gdb"),
            TRunLock::TResult::Busy, mainDb },
        { "through . and ..", dir.file(QStringLiteral("tmp")), QStringLiteral("./../data/./Zhevor.gdb"),
            TRunLock::TResult::Busy, mainDb },
        { "a relative link", dir.file(QStringLiteral("data")), QStringLiteral("odkaz.gdb"),
            TRunLock::TResult::Busy, dir.file(QStringLiteral("data/odkaz.gdb")) },
        { "another case of the letters", dir.path(), QStringLiteral("data/ZHEVOR.gdb"),
            TRunLock::TResult::Busy, mainDb },
        { "no file of that name", dir.path(), QStringLiteral("zhevor"), TRunLock::TResult::NoFolder,
            dir.file(QStringLiteral("zhevor")) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(QDir::setCurrent(c.from));
        TRunLock second;
        const TRunLock::TResult result = second.take(c.name, reason);
        QString asked;
        const TRunLockResult tested = p_TestRunLock(c.name, {}, asked);
        const QString attached = p_RunLockAttachName(c.name);
        ASSERT_TRUE(QDir::setCurrent(home));
        EXPECT_EQ(result, c.expected) << reason.toStdString();
        EXPECT_EQ(attached, c.attached);
        if (c.expected == TRunLock::TResult::Busy) {
            EXPECT_TRUE(
                reason.startsWith(QString::fromUtf8(kBusy) + holderText(QStringLiteral("4243")) + u'.'))
                << reason.toStdString();
            EXPECT_EQ(tested, TRunLockResult::Busy) << asked.toStdString();
            EXPECT_FALSE(second.held());
        }
    }
}

// The name of a holder's note: the file's device and inode and the user.
QString noteName(const QString& pFile, uid_t pUid)
{
    struct stat st { };
    EXPECT_EQ(::stat(QFile::encodeName(pFile).constData(), &st), 0);
    return QStringLiteral("ravnel-%1-%2-%3.info")
        .arg(static_cast<qulonglong>(st.st_dev))
        .arg(static_cast<qulonglong>(st.st_ino))
        .arg(pUid);
}

// The second line of a note of a process that lives: this one.
QByteArray liveProcessLine()
{
    const QByteArray stat = qdtest::readFile(QStringLiteral("/proc/self/stat"));
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return QByteArray::number(::getpid()) + ' ' + fields.value(19) + '\n';
}

// Notes anyone may write into the shared folder: one is believed only when
// its file's owner is the user its name gives and its text names that same
// user. A note that cannot be believed names nobody, however new or alive
// it claims to be: the refusal then says that another run holds the
// database, without a name.
TEST_F(RunLockTest, ANoteIsBelievedOnlyWhenItsOwnerIsTheUserItNames)
{
    const uid_t me = ::geteuid();
    const uid_t other = me == 4242 ? 4243 : 4242;
    const QByteArray fake = "program ravnel, proces 1, uživatel podvodnik, počítač jinde, od včera\n";
    const struct {
        const char* what;
        uid_t nameUid;
        QByteArray text;
        bool holderNoteKept;
    } cases[] = {
        { "another user's name, this user's file, beside the holder's own note", other, fake, true },
        { "another user's name, this user's file, the holder's note missing", other, fake, false },
        { "this user's name and file, the text naming another user", me, fake, false },
        { "this user's name and file, the text naming nobody", me, "program ravnel, proces 1, od včera\n",
            false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TRunLock holder(holderText(QStringLiteral("77")));
        QString reason;
        ASSERT_EQ(holder.take(mainDb, reason), TRunLock::TResult::Taken) << reason.toStdString();
        ASSERT_EQ(noteFiles(), QStringList { noteName(mainDb, me) });
        if (!c.holderNoteKept)
            ASSERT_TRUE(QFile::remove(dir.file(QStringLiteral("notes/") + noteName(mainDb, me))));
        // Newer than the holder's note and naming a process that lives.
        const QString planted = dir.file(QStringLiteral("notes/") + noteName(mainDb, c.nameUid));
        qdtest::writeFile(planted, c.text + liveProcessLine());

        TRunLock second;
        EXPECT_EQ(second.take(mainDb, reason), TRunLock::TResult::Busy);
        QString asked, named;
        EXPECT_EQ(p_TestRunLock(mainDb, {}, asked, &named), TRunLockResult::Busy);
        for (const QString& text : { reason, asked }) {
            EXPECT_FALSE(text.contains(QStringLiteral("podvodnik"))) << text.toStdString();
            EXPECT_FALSE(text.contains(QStringLiteral("proces 1,"))) << text.toStdString();
            if (c.holderNoteKept)
                EXPECT_TRUE(
                    text.startsWith(QString::fromUtf8(kBusy) + holderText(QStringLiteral("77")) + u'.'))
                    << text.toStdString();
            else
                EXPECT_TRUE(text.startsWith(QString::fromUtf8(kUnnamed))) << text.toStdString();
        }
        EXPECT_EQ(named, c.holderNoteKept ? holderText(QStringLiteral("77")) : QString());
        holder.release();
        QFile::remove(planted);
    }
}

// Another user plants a note at the holder's own note name before the
// holder takes the lock: the holder cannot write its note there (it never
// writes through another user's file), and the refusal names nobody rather
// than the planted holder. A note the other user writes at its own name,
// naming the holder's user, is not believed either.
TEST_F(RunLockTest, AnotherUsersPlantedNoteNamesNoFalseHolder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody)
        GTEST_SKIP() << "no user nobody";
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    const auto plantAsOther = [&](const QString& pPath, const QByteArray& pText) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0
                || ::setresuid(uid, uid, uid) != 0)
                ::_exit(3);
            const int fd = ::open(QFile::encodeName(pPath).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd < 0)
                ::_exit(4);
            const bool written = ::write(fd, pText.constData(), pText.size()) == pText.size();
            ::close(fd);
            ::_exit(written ? 0 : 5);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    };
    const struct {
        const char* what;
        uid_t nameUid;
    } cases[] = {
        { "at the holder's own note name", 0 },
        { "at the other user's own name", uid },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString planted = dir.file(QStringLiteral("notes/") + noteName(mainDb, c.nameUid));
        ASSERT_NO_FATAL_FAILURE(plantAsOther(planted,
            "program ravnel, proces 1, uživatel root, počítač jinde, od včera\n" + liveProcessLine()));
        TRunLock holder(QStringLiteral("program ravnel, proces 78, uživatel root"));
        QString reason;
        ASSERT_EQ(holder.take(mainDb, reason), TRunLock::TResult::Taken) << reason.toStdString();
        TRunLock second;
        EXPECT_EQ(second.take(mainDb, reason), TRunLock::TResult::Busy);
        EXPECT_FALSE(reason.contains(QStringLiteral("proces 1,"))) << reason.toStdString();
        if (c.nameUid == 0)
            EXPECT_TRUE(reason.startsWith(QString::fromUtf8(kUnnamed))) << reason.toStdString();
        else
            EXPECT_TRUE(
                reason.startsWith(QString::fromUtf8(kBusy) + QStringLiteral("program ravnel, proces 78,")))
                << reason.toStdString();
        // The planted file is left as it is.
        EXPECT_TRUE(QFileInfo::exists(planted));
        holder.release();
        QFile::remove(planted);
    }
}

// Which served names are on this computer: those take the lock of the file
// as well. A port or none, an address or a name of this computer.
TEST(RunLockHere, AServerOnThisComputerIsKnownByItsAddressesAndNames)
{
    char full[256] = {};
    ASSERT_EQ(::gethostname(full, sizeof full - 1), 0);
    const QString hostName = QString::fromLocal8Bit(full);
    const struct {
        QString name;
        bool here;
        QString path;
    } cases[] = {
        { QStringLiteral("localhost:/srv/data/Zhevor.gdb"), true, QStringLiteral("/srv/data/Zhevor.gdb") },
        { QStringLiteral("LocalHost/3050:/srv/data/Zhevor.gdb"), true,
            QStringLiteral("/srv/data/Zhevor.gdb") },
        { QStringLiteral("127.0.0.1/3050:/srv/data/Zhevor.gdb"), true,
            QStringLiteral("/srv/data/Zhevor.gdb") },
        { QStringLiteral("127.0.1.1:zhevor"), true, QStringLiteral("zhevor") },
        { QStringLiteral("[::1]/3050:/srv/data/Zhevor.gdb"), true, QStringLiteral("/srv/data/Zhevor.gdb") },
        { QStringLiteral("[::1]:/srv/data/Zhevor.gdb"), true, QStringLiteral("/srv/data/Zhevor.gdb") },
        { hostName + QStringLiteral("/3050:/srv/data/Zhevor.gdb"), true,
            QStringLiteral("/srv/data/Zhevor.gdb") },
        { hostName.section(u'.', 0, 0).toUpper() + QStringLiteral(":/srv/data/Zhevor.gdb"), true,
            QStringLiteral("/srv/data/Zhevor.gdb") },
        { QStringLiteral("192.0.2.1/3050:/srv/data/Zhevor.gdb"), false, {} },
        { QStringLiteral("[2001:db8::1]:/srv/data/Zhevor.gdb"), false, {} },
        { QStringLiteral("/srv/data/Zhevor.gdb"), false, {} },
        { QStringLiteral("data/Zhevor.gdb"), false, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        QString path;
        EXPECT_EQ(p_RunLockServedHere(c.name, &path), c.here);
        if (c.here)
            EXPECT_EQ(path, c.path);
    }
    EXPECT_TRUE(p_RunLockHostIsLocal(QStringLiteral("::1")));
    EXPECT_FALSE(p_RunLockHostIsLocal(QString()));
}

} // namespace
