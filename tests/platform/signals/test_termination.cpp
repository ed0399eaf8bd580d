// A program on the embedded engine ends within seconds on SIGTERM, SIGINT
// and SIGHUP, with 128 + the signal as exit code, after its callback ran;
// what it had not committed is rolled back.
#include "tests/support/fbtestdb.h"
#include "tests/support/testenv.h"

#include "platform/firebird/fbquery.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace {

qint64 countRows(const QString& path, const QString& sql)
{
    qd::fb::Database db;
    db.DatabaseName = path;
    db.DBParams = { QStringLiteral("user_name=SYSDBA"), QStringLiteral("lc_ctype=WIN1250") };
    db.Open();
    qd::fb::Query q(&db);
    q.SetSQLText(sql);
    q.ExecQuery();
    const qint64 n = q.Fields(0).AsInt64();
    q.Close();
    db.Close();
    return n;
}

// A database with the child's table, at pPath; the test has it closed.
void makeChildDatabase(const QString& pPath)
{
    qdtest::EmbeddedDb fixture({}, QStringLiteral("Zhevor.gdb"));
    fixture.run(QStringLiteral("CREATE TABLE RADKY (ID INTEGER);"));
    fixture.db().Close();
    ASSERT_TRUE(QFile::copy(fixture.path(), pPath));
}

class Termination : public ::testing::TestWithParam<int> { };

TEST_P(Termination, EndsWithinSecondsWithTheEngineShutDown)
{
    const int signal = GetParam();
    qdtest::TempDir dir;
    const QString path = dir.file(QStringLiteral("Zhevor.gdb"));
    ASSERT_NO_FATAL_FAILURE(makeChildDatabase(path));
    const QString note = dir.file(QStringLiteral("note.txt"));

    QProcess child;
    child.start(QStringLiteral(QD_TERMINATION_CHILD), { path, note });
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_TRUE(child.waitForReadyRead(60000)) << child.readAllStandardError().toStdString();
    ASSERT_EQ(child.readAllStandardOutput().trimmed(), QByteArray("ready"));

    QElapsedTimer timer;
    timer.start();
    ::kill(static_cast<pid_t>(child.processId()), signal);
    const bool ended = child.waitForFinished(10000);
    if (!ended) {
        child.kill();
        child.waitForFinished();
    }
    ASSERT_TRUE(ended) << "the program did not end on signal " << signal;
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 128 + signal);
    QFile noteFile(note);
    ASSERT_TRUE(noteFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(noteFile.readAll(), QByteArray("signal ") + QByteArray::number(signal) + "\n");
    EXPECT_EQ(countRows(path, QStringLiteral("SELECT COUNT(*) FROM RADKY WHERE ID = 1")), 1);
    EXPECT_EQ(countRows(path, QStringLiteral("SELECT COUNT(*) FROM RADKY WHERE ID = 2")), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, Termination, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
    [](const ::testing::TestParamInfo<int>& info) {
        return std::string(info.param == SIGTERM ? "SIGTERM" : info.param == SIGINT ? "SIGINT" : "SIGHUP");
    });

// The main thread is inside the engine or between two calls when the signal
// shuts the engine down. It used to get "connection shutdown", run its
// failure path and end the process with 1 (or crash in code of the engine
// that was gone) before the signal thread could: now it stops at the data
// layer and the signal thread ends the process, at whatever moment the
// signal comes.
TEST(TerminationOfABusyProgram, NeverRunsTheFailurePathAfterTheSignal)
{
    qdtest::TempDir dir;
    const QString path = dir.file(QStringLiteral("Zhevor.gdb"));
    ASSERT_NO_FATAL_FAILURE(makeChildDatabase(path));
    for (int run = 0; run < 10; ++run) {
        SCOPED_TRACE(run);
        QProcess child;
        child.start(
            QStringLiteral(QD_TERMINATION_CHILD), { path, dir.file(QStringLiteral("note.txt")), "--busy" });
        ASSERT_TRUE(child.waitForStarted());
        ASSERT_TRUE(child.waitForReadyRead(60000)) << child.readAllStandardError().toStdString();
        // Spread over a few milliseconds of statements, so that the cut
        // falls inside a call as well as between calls.
        QThread::usleep(static_cast<unsigned long>(run) * 1000);
        ::kill(static_cast<pid_t>(child.processId()), SIGTERM);
        const bool ended = child.waitForFinished(10000);
        if (!ended) {
            child.kill();
            child.waitForFinished();
        }
        ASSERT_TRUE(ended) << "the program did not end on the signal";
        const QString err = QString::fromUtf8(child.readAllStandardError());
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << err.toStdString();
        EXPECT_EQ(child.exitCode(), 128 + SIGTERM) << err.toStdString();
        EXPECT_TRUE(err.contains(QStringLiteral("Program ukončen signálem 15.\n"))) << err.toStdString();
        EXPECT_FALSE(err.contains(QStringLiteral("selhání"))) << err.toStdString();
    }
    // What the runs had not committed rolled back each time.
    EXPECT_EQ(countRows(path, QStringLiteral("SELECT COUNT(*) FROM RADKY WHERE ID = 2")), 0);
}

} // namespace
