// A program on the embedded engine ends within seconds on SIGTERM, SIGINT
// and SIGHUP, with 128 + the signal as exit code, after its callback ran;
// what it had not committed is rolled back.
#include "tests/support/fbtestdb.h"
#include "tests/support/testenv.h"

#include "platform/firebird/fbquery.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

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

class Termination : public ::testing::TestWithParam<int> { };

TEST_P(Termination, EndsWithinSecondsWithTheEngineShutDown)
{
    const int signal = GetParam();
    qdtest::TempDir dir;
    QString path;
    {
        qdtest::EmbeddedDb fixture({}, QStringLiteral("Zhevor.gdb"));
        fixture.run(QStringLiteral("CREATE TABLE RADKY (ID INTEGER);"));
        fixture.db().Close();
        path = dir.file(QStringLiteral("Zhevor.gdb"));
        ASSERT_TRUE(QFile::copy(fixture.path(), path));
    }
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

} // namespace
