// Ravnel given SIGTERM while the listed program of its program step runs: a
// real ravnel on a real database, whose program (a shell script in exe/)
// attaches the database with isql, changes rows and commits seconds later.
// Ravnel used to end with 143 at once and leave the program working alone:
// it committed its conversion after the run had ended. The run ends the
// program first, so nothing changes the database once ravnel is gone, and
// the next run finds the step unfinished.
#include "ravnelfixture.h"

#include "tests/support/proctree.h"
#include "tests/support/testenv.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

namespace {

void writeProgram(const QString& pPath, const QByteArray& pText)
{
    QFile f(pPath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(pText);
    f.close();
    ASSERT_TRUE(f.setPermissions(f.permissions() | QFileDevice::ExeOwner));
}

TEST(SignalledProgramStep, EndsTheListedProgramBeforeRavnelEnds)
{
    qdtest::TempDir dir;
    QDir().mkpath(dir.file(QStringLiteral("data")));
    QDir().mkpath(dir.file(QStringLiteral("tmp")));
    const QString program = qdtest::makeProgramFolder(dir.path(), QStringLiteral(RAVNEL_BINARY));
    const QString mainDb = dir.file(QStringLiteral("data/zhevor.gdb"));
    qdtest::createZhevorDb(mainDb, QStringLiteral("1.4.9"));
    qdtest::storeConnection(dir.file(QStringLiteral("registry")), mainDb);
    const qint64 subjects = qdtest::selectInt(mainDb, QStringLiteral("SELECT COUNT(*) FROM SUBJEKT"));
    ASSERT_GT(subjects, 0);

    // The package's own program of the step to 1.7.9, replaced: it says
    // who it is, works attached to the database for four seconds, and then
    // changes every subject, commits and writes "konv.done". What a signal
    // does to the attached isql (it may go on to its end) is not what is
    // looked at: the change comes after it, from the script.
    const QString exe = program + QStringLiteral("/exe/");
    writeProgram(exe + QStringLiteral("ZhevorKonv.exe"),
        "#!/bin/sh\n"
        "db=\"\"\n"
        "while [ $# -gt 0 ]; do case \"$1\" in -d) db=\"$2\"; shift 2 ;; *) shift ;; esac; done\n"
        "here=$(cd \"$(dirname \"$0\")\" && pwd)\n"
        "echo $$ > \"$here/konv.pid.tmp\" && mv \"$here/konv.pid.tmp\" \"$here/konv.pid\"\n"
        "isql-fb -q -user SYSDBA \"$db\" <<SQL\n"
        "SELECT COUNT(*) FROM SUBJEKT;\n"
        "SHELL touch \"$here/konv.attached\";\n"
        "SHELL sleep 4;\n"
        "SQL\n"
        "isql-fb -q -user SYSDBA \"$db\" <<SQL\n"
        "UPDATE SUBJEKT SET NAZEV = 'PREVEDENO';\n"
        "COMMIT;\n"
        "SQL\n"
        "echo hotovo > \"$here/konv.done\"\n");

    // Ravnel and its program have a lock folder of their own: the program
    // may be killed while it is attached. The test opens the database only
    // once both are gone.
    const qdtest::OwnEngineLocks locks;
    QProcess ravnel;
    ravnel.setProcessEnvironment(locks.environment(qdtest::ravnelEnvironment(dir.path())));
    ravnel.setWorkingDirectory(dir.path());
    ravnel.setStandardOutputFile(dir.file(QStringLiteral("out.txt")));
    ravnel.setStandardErrorFile(dir.file(QStringLiteral("err.txt")));
    ravnel.start(program + QStringLiteral("/ravnel"), { QStringLiteral("-s") });
    ASSERT_TRUE(ravnel.waitForStarted());
    const auto err = [&] { return QString::fromUtf8(qdtest::readFile(dir.file(QStringLiteral("err.txt")))); };

    const bool attached = qdtest::waitFor(
        [&] {
            return QFileInfo::exists(exe + QStringLiteral("konv.attached"))
                || ravnel.state() != QProcess::Running;
        },
        240000);
    if (!attached || ravnel.state() != QProcess::Running) {
        ravnel.kill();
        ravnel.waitForFinished();
        FAIL() << "the program step was not reached\n" << err().toStdString();
    }
    const pid_t konv = pid_t(qdtest::readFile(exe + QStringLiteral("konv.pid")).trimmed().toInt());
    ASSERT_GT(konv, 0);
    // The script and isql (and the shell isql starts for the sleep).
    const std::vector<pid_t> started = qdtest::liveTree(konv);
    EXPECT_GE(started.size(), 2u);

    QElapsedTimer timer;
    timer.start();
    ASSERT_EQ(::kill(pid_t(ravnel.processId()), SIGTERM), 0);
    const bool ended = ravnel.waitForFinished(30000);
    const qint64 took = timer.elapsed();
    const std::vector<pid_t> left = qdtest::stillAlive(started);
    if (!ended) {
        ravnel.kill();
        ravnel.waitForFinished();
    }
    EXPECT_TRUE(ended) << "ravnel did not end";
    EXPECT_EQ(ravnel.exitStatus(), QProcess::NormalExit) << err().toStdString();
    EXPECT_EQ(ravnel.exitCode(), 128 + SIGTERM) << err().toStdString();
    EXPECT_TRUE(err().contains(QStringLiteral("Program ukončen signálem 15"))) << err().toStdString();
    EXPECT_LT(took, 10000);
    std::printf("ravnel ended %lld ms after the signal\n", static_cast<long long>(took));
    EXPECT_TRUE(left.empty()) << left.size() << " of the program's " << started.size()
                              << " processes outlived ravnel";

    // Longer than the program would still have needed: it never finishes,
    // and once whatever is left of it is gone, its change is not there.
    QThread::msleep(5000);
    EXPECT_FALSE(QFileInfo::exists(exe + QStringLiteral("konv.done")))
        << "the program went on after ravnel had ended";
    EXPECT_TRUE(qdtest::waitFor([&] { return qdtest::stillAlive(started).empty(); }, 30000));
    for (pid_t p : qdtest::stillAlive(started))
        ::kill(p, SIGKILL);
    EXPECT_EQ(
        qdtest::selectInt(mainDb, QStringLiteral("SELECT COUNT(*) FROM SUBJEKT WHERE NAZEV = 'PREVEDENO'")),
        0);
    EXPECT_EQ(qdtest::versionOf(mainDb), QStringLiteral("1.7.9_exe"));

    // The next run finds the step unfinished: it changes nothing and names
    // the backup to restore.
    const QStringList backups = QDir(dir.file(QStringLiteral("data")))
                                    .entryList({ QStringLiteral("*.gbk") }, QDir::Files, QDir::Name);
    ASSERT_EQ(backups.size(), 1) << backups.join(u' ').toStdString();
    // The way out through the signal is an entry of the run's failure list
    // too: the database, the signal and the backup by its full path.
    QStringList failureLists;
    for (QDirIterator it(dir.path(), { QStringLiteral("zhevor_upd_chyby.txt") }, QDir::Files,
             QDirIterator::Subdirectories);
         it.hasNext();)
        failureLists << it.next();
    ASSERT_EQ(failureLists.size(), 1) << err().toStdString();
    const QString failures = QString::fromUtf8(qdtest::readFile(failureLists.first()));
    EXPECT_TRUE(failures.contains(QStringLiteral("ukončena signálem 15"))) << failures.toStdString();
    EXPECT_TRUE(failures.contains(QDir(dir.file(QStringLiteral("data"))).absoluteFilePath(backups.first())))
        << failures.toStdString();
    EXPECT_TRUE(err().contains(QStringLiteral("ukončena signálem 15"))) << err().toStdString();
    QFile::remove(exe + QStringLiteral("konv.attached"));
    QProcess again;
    again.setProcessEnvironment(qdtest::ravnelEnvironment(dir.path()));
    again.setWorkingDirectory(dir.path());
    again.start(program + QStringLiteral("/ravnel"), { QStringLiteral("-s") });
    ASSERT_TRUE(again.waitForFinished(300000));
    const QString againErr = QString::fromUtf8(again.readAllStandardError());
    EXPECT_EQ(again.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(again.exitCode(), 0) << againErr.toStdString();
    EXPECT_TRUE(againErr.contains(backups.first())) << againErr.toStdString();
    EXPECT_FALSE(QFileInfo::exists(exe + QStringLiteral("konv.attached"))) << "the program ran again";
    EXPECT_EQ(qdtest::versionOf(mainDb), QStringLiteral("1.7.9_exe"));
    EXPECT_EQ(
        qdtest::selectInt(mainDb, QStringLiteral("SELECT COUNT(*) FROM SUBJEKT WHERE NAZEV = 'PREVEDENO'")),
        0);
}

} // namespace
