// The files a killed run leaves (partial backups, the rebuild's scratch copy
// and backup) carry a token that names their maker; a later run removes
// those of makers that are gone and nothing else.
#include "platform/files/deadrunfiles.h"
#include "platform/files/newfile.h"
#include "tests/support/testenv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <unistd.h>

using namespace qd::platform;

namespace {

// A process of this test that ran and is gone, and its token; a live one.
// Their tokens also in the forms older versions wrote (no start, no
// computer), and the dead one's as another computer's.
struct Makers {
    QString dead;
    QString live;
    QString deadOld;
    QString liveOld;
    QString deadNoComputer;
    QString deadElsewhere;
};

Makers makers()
{
    QProcess child;
    child.start(QStringLiteral("sleep"), { QStringLiteral("30") });
    EXPECT_TRUE(child.waitForStarted());
    const qint64 pid = child.processId();
    const std::optional<quint64> start = processStartTicks(pid);
    EXPECT_TRUE(start.has_value());
    const QString noComputer = QStringLiteral("%1-%2-0badf00d").arg(pid).arg(start.value_or(0));
    const QString dead = noComputer + u'-' + runTokenComputer();
    const std::optional<RunToken> token = parseRunToken(dead);
    EXPECT_TRUE(token && runTokenAlive(*token) && runTokenOfThisComputer(*token))
        << "a running process is alive";
    child.kill();
    child.waitForFinished();
    // Another computer's mark: this one's with its first digit changed.
    QString elsewhere = runTokenComputer();
    elsewhere[0] = elsewhere[0] == u'0' ? u'1' : u'0';
    return { dead, uniqueRunToken(), QStringLiteral("%1-0badf00d").arg(pid),
        QStringLiteral("%1-0badf00d").arg(::getpid()), noComputer, noComputer + u'-' + elsewhere };
}

void touch(const QString& pPath)
{
    QFile file(pPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << pPath.toStdString();
    file.write("x");
}

TEST(RunToken, NamesThisProcessAndItsStart)
{
    const QString text = uniqueRunToken();
    const std::optional<RunToken> token = parseRunToken(text);
    ASSERT_TRUE(token) << text.toStdString();
    EXPECT_EQ(token->pid, ::getpid());
    ASSERT_TRUE(token->hasStart);
    EXPECT_EQ(token->start, processStartTicks(::getpid()).value_or(0));
    ASSERT_EQ(runTokenComputer().size(), 12);
    EXPECT_EQ(token->computer, runTokenComputer());
    EXPECT_TRUE(runTokenOfThisComputer(*token));
    EXPECT_TRUE(runTokenAlive(*token));
    EXPECT_NE(uniqueRunToken(), text) << "two tokens of one process differ";
    // Its process id taken by a process that started at another moment:
    // the maker is gone (a process id used again).
    RunToken reused = *token;
    reused.start += 1;
    EXPECT_FALSE(runTokenAlive(reused));
}

TEST(RunToken, ParsesOnlyWhatARunWrites)
{
    struct Case {
        const char* text;
        bool parsed;
        qint64 pid;
        bool hasStart;
        const char* computer = "";
    };
    const Case cases[] = {
        { "4711-9876543-9f3a0c1d-0a1b2c3d4e5f", true, 4711, true, "0a1b2c3d4e5f" },
        // Written by the versions before the computer, and before the start,
        // were in it.
        { "4711-9876543-9f3a0c1d", true, 4711, true },
        { "4711-9f3a0c1d", true, 4711, false },
        { "4711-9876543-9f3a0c1d-0a1b2c3d4e5", false, 0, false },
        { "4711-9876543-9f3a0c1d-0A1B2C3D4E5F", false, 0, false },
        { "4711-9f3a0c1d-0a1b2c3d4e5f", false, 0, false },
        { "4711-9876543-9F3A0C1D", false, 0, false },
        { "4711-9876543-9f3a0c1", false, 0, false },
        { "4711-9876543-9f3a0c1dd", false, 0, false },
        { "4711-98x6543-9f3a0c1d", false, 0, false },
        { "0-9876543-9f3a0c1d", false, 0, false },
        { "-9876543-9f3a0c1d", false, 0, false },
        { "4711-1-2-9f3a0c1d", false, 0, false },
        { "t1", false, 0, false },
        { "", false, 0, false },
    };
    for (const Case& c : cases) {
        const std::optional<RunToken> token = parseRunToken(QString::fromLatin1(c.text));
        EXPECT_EQ(token.has_value(), c.parsed) << c.text;
        if (token && c.parsed) {
            EXPECT_EQ(token->pid, c.pid) << c.text;
            EXPECT_EQ(token->hasStart, c.hasStart) << c.text;
            EXPECT_EQ(token->computer, QString::fromLatin1(c.computer)) << c.text;
            EXPECT_FALSE(runTokenOfThisComputer(*token)) << c.text;
        }
    }
}

TEST(DeadRunFiles, OnlyTheScratchFilesOfGoneRunsAreRemoved)
{
    const Makers maker = makers();
    qdtest::TempDir dir;
    const QString d = maker.dead;
    const QStringList gone {
        QStringLiteral("Zhevor_20261215_0930.gbk.%1.qdpart").arg(d),
        QStringLiteral("dbreidx.%1").arg(d),
        QStringLiteral("dbreidx.%1.gdb").arg(d),
        QStringLiteral("zhevor.%1.tmp.gbk").arg(d),
    };
    const QStringList kept {
        // Another computer's run (a folder of a server several computers
        // share): its process is not one of this computer's, dead or alive.
        QStringLiteral("Zhevor_20261215_0930.gbk.%1.qdpart").arg(maker.deadElsewhere),
        QStringLiteral("dbreidx.%1.gdb").arg(maker.deadElsewhere),
        QStringLiteral("zhevor.%1.tmp.gbk").arg(maker.deadElsewhere),
        // Tokens that name no computer (older versions): whose they are
        // cannot be told.
        QStringLiteral("zhevor2024.%1.tmp.gbk").arg(maker.deadOld),
        QStringLiteral("dbreidx.%1.gdb").arg(maker.deadNoComputer),
        // A live run's files.
        QStringLiteral("Zhevor_20261215_0930.gbk.%1.qdpart").arg(maker.live),
        QStringLiteral("dbreidx.%1.gdb").arg(maker.live),
        QStringLiteral("zhevor.%1.tmp.gbk").arg(maker.live),
        QStringLiteral("zhevor2024.%1.tmp.gbk").arg(maker.liveOld),
        // Names like those, but not the run's: backups that are a way back,
        // a user's files, names with more after them.
        QStringLiteral("zhevor_20261215_093012_%1.gbk").arg(d),
        QStringLiteral("zhevor.%1.gbk").arg(d),
        QStringLiteral("dbimex__20261215_093012_%1.gbk").arg(d),
        QStringLiteral("%1.qdpart").arg(d),
        QStringLiteral("Zhevor.gbk.%1.qdpart.txt").arg(d),
        QStringLiteral("zhevor.%1.tmp.gbk.old").arg(d),
        QStringLiteral("dbreidx.%1.gdb.old").arg(d),
        QStringLiteral("xdbreidx.%1.gdb").arg(d),
        QStringLiteral("zhevor.t1.tmp.gbk"),
        QStringLiteral("dbreidx.gdb"),
        QStringLiteral("Zhevor.gbk.qdpart"),
    };
    for (const QString& name : gone + kept)
        ASSERT_NO_FATAL_FAILURE(touch(dir.file(name)));
    // Not a file: stays, as does what a link leads to and the link itself.
    ASSERT_TRUE(QDir().mkpath(dir.file(QStringLiteral("dbreidx.%1.fdb").arg(d))));
    qdtest::TempDir elsewhere;
    ASSERT_NO_FATAL_FAILURE(touch(elsewhere.file(QStringLiteral("zhevor.gdb"))));
    ASSERT_TRUE(QFile::link(elsewhere.file(QStringLiteral("zhevor.gdb")),
        dir.file(QStringLiteral("zhevor2025.%1.tmp.gbk").arg(d))));
    ASSERT_TRUE(QFile::link(
        elsewhere.file(QStringLiteral("nikde")), dir.file(QStringLiteral("dbreidx.%1.ib").arg(d))));

    const DeadRunFilesResult result = removeDeadRunFiles(dir.path());

    QStringList expected;
    for (const QString& name : gone)
        expected << dir.file(name);
    expected.sort();
    EXPECT_EQ(result.Removed.join(u'\n').toStdString(), expected.join(u'\n').toStdString());
    EXPECT_TRUE(result.Failed.isEmpty()) << result.Failed.join(u'\n').toStdString();
    for (const QString& name : gone)
        EXPECT_FALSE(QFileInfo::exists(dir.file(name))) << name.toStdString();
    for (const QString& name : kept)
        EXPECT_TRUE(QFileInfo::exists(dir.file(name))) << name.toStdString();
    EXPECT_TRUE(QFileInfo(dir.file(QStringLiteral("dbreidx.%1.fdb").arg(d))).isDir());
    EXPECT_TRUE(QFileInfo(dir.file(QStringLiteral("zhevor2025.%1.tmp.gbk").arg(d))).isSymLink());
    EXPECT_TRUE(QFileInfo(dir.file(QStringLiteral("dbreidx.%1.ib").arg(d))).isSymLink());
    EXPECT_TRUE(QFileInfo(elsewhere.file(QStringLiteral("zhevor.gdb"))).isFile());

    // A folder that is not there is nothing to clean.
    const DeadRunFilesResult none = removeDeadRunFiles(dir.file(QStringLiteral("neni")));
    EXPECT_TRUE(none.Removed.isEmpty() && none.Failed.isEmpty());
}

} // namespace
