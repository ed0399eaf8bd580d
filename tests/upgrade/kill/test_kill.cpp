// A process killed in the middle of a long script leaves the database with
// the interrupted version ("_") and without damage that gfix can find.
#include "upgrade/DbBookkeeping.h"

#include "tests/support/fbtestdb.h"
#include "tests/support/testenv.h"

#include "database/QDParams.h"
#include "platform/firebird/fbquery.h"
#include "platform/text/qdtext.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// A file that is missing or cannot be opened counts as 0, so polling a log the child has not
// written yet simply waits.
int countOf(const QString& path, const QByteArray& what)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    return static_cast<int>(f.readAll().count(what));
}

TEST(KilledUpgrade, LeavesTheInterruptedVersionAndAnUndamagedDatabase)
{
    qdtest::TempDir programDir;
    qdtest::TempDir logDir;
    QDir().mkpath(programDir.file("sql"));
    {
        QFile script(programDir.file("sql/zhevor_upd_1.7.8_1.7.9.sql"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // The lines end in CRLF. The inserts hold non-ASCII text and are converted to WIN1250, the
        // lc_ctype the child opens the database with.
        script.write("CREATE TABLE DLOUHA (ID INTEGER NOT NULL PRIMARY KEY, TEXT VARCHAR(100));\r\n"
                     "CREATE INDEX DLOUHA_TEXT ON DLOUHA (TEXT);\r\n");
        QString text;
        // 100000 inserts keep the script running long enough that the child is still alive when
        // the poll reaches 500 marks.
        for (int i = 0; i < 100000; ++i)
            text += QStringLiteral("INSERT INTO DLOUHA (ID, TEXT) VALUES (%1, 'řádek %1');\r\n").arg(i);
        script.write(qd::text::toWin1250(text));
    }

    QString dbPath;
    auto fixture = std::make_unique<qdtest::EmbeddedDb>(
        qdtest::sourcePath("demo/schema/zhevor_schema.sql"), "Zhevor.gdb");
    dbPath = fixture->path();
    // The version matches the start of the script name, 1.7.8, so the child has exactly this one
    // step to run.
    ASSERT_TRUE(p_SetDbVersion(fixture->db(), "1.7.8"));
    fixture->db().Close();

    // The test has the database closed until the child is gone.
    const qdtest::OwnEngineLocks locks;
    QProcess child;
    child.setProcessEnvironment(locks.environment());
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    // The arguments follow the child's usage line: program folder, log folder, database file.
    child.start(QStringLiteral(QD_KILL_CHILD), { programDir.path(), logDir.path(), dbPath });
    ASSERT_TRUE(child.waitForStarted());
    const QString log = logDir.file("zhevor_upd_178_179.txt");
    QElapsedTimer timer;
    timer.start();
    // The loop polls every 20 ms until there are 500 " ... OK" marks, 120 s have passed, or the
    // child has ended. The state check below tells these cases apart.
    while (countOf(log, " ... OK") < 500 && timer.elapsed() < 120000 && child.state() == QProcess::Running)
        QThread::msleep(20);
    ASSERT_EQ(child.state(), QProcess::Running) << "the script ended before it could be killed";
    // kill() ends the child at once, with no chance for it to close the database.
    child.kill();
    ASSERT_TRUE(child.waitForFinished(30000));

    qd::fb::Database& db = fixture->db();
    db.Open();
    // The version left behind is the from and to versions joined by "_", not the new version.
    EXPECT_EQ(p_GetDbVersion(&db), "1.7.8_1.7.9");
    qd::fb::Query q(&db);
    q.SetSQLText("SELECT COUNT(*) FROM DLOUHA");
    q.ExecQuery();
    const qint64 rows = q.Fields(0).AsInt64();
    q.Close();
    // The bounds show that work done before the kill is still there and that the script did not
    // reach its end.
    EXPECT_GE(rows, 400);
    EXPECT_LT(rows, 100000);
    db.Close();

    QProcess gfix;
    gfix.setProcessChannelMode(QProcess::MergedChannels);
    gfix.start(QStringLiteral("gfix"), { "-v", "-full", "-user", "SYSDBA", dbPath });
    ASSERT_TRUE(gfix.waitForFinished(120000));
    const QString report = QString::fromLocal8Bit(gfix.readAll());
    // Exit code 0 is not enough on its own; the report lines are filtered below.
    EXPECT_EQ(gfix.exitCode(), 0) << report.toStdString();
    // A process killed while it writes may leave pointer pages whose
    // fullness flags are stale; validation counts those as warnings, which
    // the engine mends on its own. Anything else it reports is damage.
    QStringList damage;
    for (const QString& line : report.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString t = line.trimmed();
        // Blank lines, the summary heading and lines such as "Number of pointer page warnings : 3"
        // are dropped. Any other line counts as damage.
        if (t.isEmpty() || t == QLatin1String("Summary of validation errors")
            || QRegularExpression(QStringLiteral("^Number of \\w[\\w ]* warnings\\s*:\\s*\\d+$")).match(t).hasMatch())
            continue;
        damage << t;
    }
    EXPECT_TRUE(damage.isEmpty()) << report.toStdString();
}

TEST(KilledUpgrade, DuringTheProgramListLeavesAnUnfinishedStep)
{
    // The listed program kills the upgrade: before the step's programs and
    // rows are done, the database must not carry the plain new version.
    qdtest::TempDir programDir;
    qdtest::TempDir logDir;
    QDir().mkpath(programDir.file("sql"));
    QDir().mkpath(programDir.file("exe"));
    const auto write = [](const QString& path, const QByteArray& text) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    };
    write(programDir.file("sql/zhevor_upd_1.7.8_1.7.9.sql"), "CREATE TABLE KROK (ID INTEGER);\r\n");
    write(programDir.file("sql/zhevor_upd_1.7.9_data.sql"), "INSERT INTO KROK (ID) VALUES (1);\r\n");
    // The program list of step 1.7.9 names the one script below.
    write(programDir.file("exe/zhevor_exe_1.7.9.cfg"), "zabij.sh\r\n");
    // The script kills the process that started it with kill -9. The sleep keeps the script from
    // returning before that process is gone.
    write(programDir.file("exe/zabij.sh"), "#!/bin/sh\nkill -9 $PPID\nsleep 5\n");
    // The owner execute bit lets the script be started as a program.
    QFile::setPermissions(programDir.file("exe/zabij.sh"),
        QFile::permissions(programDir.file("exe/zabij.sh")) | QFileDevice::ExeOwner);

    auto fixture = std::make_unique<qdtest::EmbeddedDb>(
        qdtest::sourcePath("demo/schema/zhevor_schema.sql"), "Zhevor.gdb");
    const QString dbPath = fixture->path();
    ASSERT_TRUE(p_SetDbVersion(fixture->db(), "1.7.8"));
    fixture->db().Close();

    const qdtest::OwnEngineLocks locks;
    QProcess child;
    child.setProcessEnvironment(locks.environment());
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QStringLiteral(QD_KILL_CHILD), { programDir.path(), logDir.path(), dbPath });
    // The test does not kill the child itself; it waits for the listed program to do so.
    ASSERT_TRUE(child.waitForFinished(120000));
    // CrashExit shows the child was killed rather than ending with an exit code.
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

    qd::fb::Database& db = fixture->db();
    db.Open();
    // The database carries "1.7.9_exe" rather than plain "1.7.9", so the step is still marked
    // unfinished.
    EXPECT_EQ(p_GetDbVersion(&db), "1.7.9_exe");
    db.Close();
}

} // namespace
