// Ravnel ended by a signal in the middle of a long script: it ends within
// seconds with 128 + the signal, the database carries the step's marker as
// after any interruption, and the log holds exactly the committed statements.
#include "ravnelfixture.h"

#include "tests/support/testenv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

namespace {

QString readText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

class RavnelSignal : public ::testing::TestWithParam<int> { };

TEST_P(RavnelSignal, EndsTheUpgradeLeavingTheMarkerAndAnExactLog)
{
    const int signal = GetParam();
    qdtest::TempDir dir;
    QDir().mkpath(dir.file(QStringLiteral("data")));
    QDir().mkpath(dir.file(QStringLiteral("tmp")));
    const QString program = qdtest::makeProgramFolder(dir.path(), QStringLiteral(RAVNEL_BINARY));
    const QString mainDb = dir.file(QStringLiteral("data/zhevor.gdb"));
    qdtest::createZhevorDb(mainDb, QStringLiteral("1.4.9"));
    qdtest::storeConnection(dir.file(QStringLiteral("registry")), mainDb);
    {
        QFile script(program + QStringLiteral("/sql/zhevor_upd_1.4.9_1.5.2.sql"));
        ASSERT_TRUE(script.open(QIODevice::Append));
        script.write("\r\nCREATE TABLE DLOUHA (ID INTEGER NOT NULL PRIMARY KEY, TEXT VARCHAR(100));\r\n");
        QByteArray rows;
        for (int i = 0; i < 200000; ++i)
            rows += "INSERT INTO DLOUHA (ID, TEXT) VALUES (" + QByteArray::number(i) + ", 'radek');\r\n";
        script.write(rows);
    }

    // Killed outright should it not end on the signal: the engine's locks
    // in a folder of its own (the test opens no database while it runs).
    const qdtest::OwnEngineLocks locks;
    QProcess ravnel;
    ravnel.setProcessEnvironment(locks.environment(qdtest::ravnelEnvironment(dir.path())));
    ravnel.setWorkingDirectory(dir.path());
    ravnel.setProcessChannelMode(QProcess::ForwardedChannels);
    ravnel.start(program + QStringLiteral("/ravnel"), { QStringLiteral("-s") });
    ASSERT_TRUE(ravnel.waitForStarted());

    const QString log = dir.file(QStringLiteral("tmp/qd-%1/zhevor_upg/zhevor_upd_149_152.txt").arg(getuid()));
    const QString okInsert = QStringLiteral(" ... OK\r\n\r\nINSERT INTO DLOUHA");
    QElapsedTimer timer;
    timer.start();
    while (readText(log).count(okInsert) < 1 && timer.elapsed() < 180000 && ravnel.state() == QProcess::Running)
        QThread::msleep(20);
    ASSERT_EQ(ravnel.state(), QProcess::Running) << "the upgrade ended before the signal";
    ASSERT_GE(readText(log).count(okInsert), 1) << "the long script did not start";

    timer.restart();
    ::kill(static_cast<pid_t>(ravnel.processId()), signal);
    const bool ended = ravnel.waitForFinished(15000);
    if (!ended) {
        ravnel.kill();
        ravnel.waitForFinished();
    }
    ASSERT_TRUE(ended) << "ravnel did not end on signal " << signal;
    EXPECT_LT(timer.elapsed(), 8000);
    EXPECT_EQ(ravnel.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(ravnel.exitCode(), 128 + signal);

    // The step stays marked as unfinished, as after any interruption.
    EXPECT_TRUE(qdtest::versionOf(mainDb).contains(u'_')) << qdtest::versionOf(mainDb).toStdString();
    const QString text = readText(log);
    EXPECT_FALSE(text.contains(QStringLiteral("KONEC AKTUALIZACE")));
    const qint64 rows = qdtest::selectInt(mainDb, QStringLiteral("SELECT COUNT(*) FROM DLOUHA"));
    EXPECT_EQ(text.count(okInsert), rows);
    EXPECT_LT(rows, 200000);
}

INSTANTIATE_TEST_SUITE_P(Signals, RavnelSignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
    [](const ::testing::TestParamInfo<int>& info) {
        return std::string(info.param == SIGTERM ? "SIGTERM" : info.param == SIGINT ? "SIGINT" : "SIGHUP");
    });

} // namespace
