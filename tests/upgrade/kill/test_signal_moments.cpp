// Ravnel given SIGTERM at many moments of a real upgrade (the backup, the
// scripts of the chain, the code-list loads and conversions after them, the
// import-database rebuild): every run ends with 143 and the line
// "Program ukončen signálem 15.", never with a crash, a failure code or an
// error box. A signal once ended a few runs in a hundred with SIGSEGV: the
// main thread got "connection shutdown" from the engine the signal thread
// had shut down, showed its failure boxes and ran into code of the engine.
// One timing cannot show that; many moments spread over the run do.
#include "ravnelfixture.h"

#include "tests/support/testenv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

namespace {

// Children running at once: a run is much waiting on the disk and the engine.
constexpr int kParallel = 8;
// Signalled runs, their moments spread evenly over the length of a run.
constexpr int kSignalledRuns = 40;

// One Ravnel on a copy of the fixture database, in a folder of its own
// (program, data, registry, settings, temporary folder) with its own engine
// locks: a child that does not end is killed outright.
struct Child {
    qdtest::TempDir dir;
    qdtest::OwnEngineLocks locks;
    QProcess process;
    // From the moment the program takes signals.
    QElapsedTimer sinceStart;
    qint64 signalAtMs = -1; // -1: not to be signalled
    bool signalled = false;
    qint64 endedMs = -1;

    void start(const QString& pTemplateDb)
    {
        QDir().mkpath(dir.file(QStringLiteral("data")));
        QDir().mkpath(dir.file(QStringLiteral("tmp")));
        const QString program = qdtest::makeProgramFolder(dir.path(), QStringLiteral(RAVNEL_BINARY));
        const QString db = dir.file(QStringLiteral("data/zhevor.gdb"));
        ASSERT_TRUE(QFile::copy(pTemplateDb, db));
        qdtest::storeConnection(dir.file(QStringLiteral("registry")), db);
        process.setProcessEnvironment(locks.environment(qdtest::ravnelEnvironment(dir.path())));
        process.setWorkingDirectory(dir.path());
        // Into files: nobody reads a pipe while the runs go on.
        process.setStandardOutputFile(dir.file(QStringLiteral("out.txt")));
        process.setStandardErrorFile(dir.file(QStringLiteral("err.txt")));
        process.start(program + QStringLiteral("/ravnel"), { QStringLiteral("-s") });
        ASSERT_TRUE(process.waitForStarted());
    }

    // Whether the program takes the termination signals already: its main
    // thread blocks them first thing in main. Before that (loading its
    // libraries) a signal ends it as any process.
    bool takesSignals() const
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(process.processId()));
        if (!status.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("SigBlk:")) {
                const qulonglong blocked = line.mid(7).trimmed().toULongLong(nullptr, 16);
                return (blocked >> (SIGTERM - 1)) & 1;
            }
        }
        return false;
    }

    // The process's state letter and number of threads; {'Z', 0} once it
    // has ended.
    std::pair<char, int> state() const
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(process.processId()));
        if (!stat.open(QIODevice::ReadOnly))
            return { 'Z', 0 };
        const QByteArray text = stat.readAll();
        // After the name in parentheses: state, then the fields up to the
        // number of threads (the 20th field of the line).
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 18 || fields[0].isEmpty())
            return { 'Z', 0 };
        return { fields[0].at(0), fields[17].toInt() };
    }

    // Whether the process has not become a zombie yet.
    bool running() const { return state().first != 'Z'; }

    // Whether the process can still take a signal: its other threads, the
    // one that takes the signals among them, are gone once it is past exit()
    // and tearing itself down (a signal then changes nothing).
    bool canTakeSignal() const
    {
        const auto [letter, threads] = state();
        return letter != 'Z' && threads > 1;
    }

    // Reaps the child; false when it had to be killed.
    bool finish()
    {
        if (process.waitForFinished(1000))
            return true;
        process.kill();
        process.waitForFinished();
        return false;
    }

    QString err() const { return QString::fromUtf8(qdtest::readFile(dir.file(QStringLiteral("err.txt")))); }
};

// Runs the children, kParallel at a time (the next starts when one ends),
// each signalled at its moment; pCheck sees each child once it has ended,
// and the child's folder goes then.
void runAll(std::vector<std::unique_ptr<Child>>& pChildren, const QString& pTemplateDb,
    const std::function<void(Child&)>& pCheck)
{
    std::vector<size_t> running;
    size_t next = 0;
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    while (next < pChildren.size() || !running.empty()) {
        while (running.size() < static_cast<size_t>(kParallel) && next < pChildren.size()) {
            ASSERT_NO_FATAL_FAILURE(pChildren[next]->start(pTemplateDb));
            running.push_back(next++);
        }
        for (auto it = running.begin(); it != running.end();) {
            Child* child = pChildren[*it].get();
            const bool alive = child->running();
            if (alive && !child->sinceStart.isValid() && child->takesSignals())
                child->sinceStart.start();
            // A run that has ended already is not signalled; the count of
            // signalled runs is checked by the caller.
            if (alive && child->signalAtMs >= 0 && !child->signalled && child->sinceStart.isValid()
                && child->sinceStart.elapsed() >= child->signalAtMs) {
                if (child->canTakeSignal()) {
                    ::kill(static_cast<pid_t>(child->process.processId()), SIGTERM);
                    child->signalled = true;
                } else {
                    child->signalAtMs = -1;
                }
            }
            // Five minutes without any run ending: one has hung.
            if (alive && sinceProgress.elapsed() < 300000) {
                ++it;
                continue;
            }
            child->endedMs = child->sinceStart.isValid() ? child->sinceStart.elapsed() : 0;
            EXPECT_TRUE(child->finish()) << "ravnel did not end; signalled: " << child->signalled << "\n"
                                         << child->err().toStdString();
            pCheck(*child);
            pChildren[*it].reset();
            it = running.erase(it);
            sinceProgress.restart();
        }
        QThread::usleep(500);
    }
}

TEST(SignalledUpgrade, EndsWith143AndTheLineAtEveryMomentOfTheRun)
{
    qdtest::TempDir fixtureDir;
    const QString templateDb = fixtureDir.file(QStringLiteral("zhevor.gdb"));
    qdtest::createZhevorDb(templateDb, QStringLiteral("1.4.9"));

    // How long a run takes here, with as many beside it as below; these
    // runs, unsignalled, must succeed.
    std::vector<std::unique_ptr<Child>> plain;
    for (int i = 0; i < kParallel; ++i)
        plain.push_back(std::make_unique<Child>());
    std::vector<qint64> lengths;
    ASSERT_NO_FATAL_FAILURE(runAll(plain, templateDb, [&](Child& child) {
        EXPECT_EQ(child.process.exitStatus(), QProcess::NormalExit) << child.err().toStdString();
        EXPECT_EQ(child.process.exitCode(), 0) << child.err().toStdString();
        lengths.push_back(child.endedMs);
    }));
    ASSERT_FALSE(::testing::Test::HasFailure());
    std::sort(lengths.begin(), lengths.end());
    const qint64 runMs = lengths[lengths.size() / 2];

    std::vector<std::unique_ptr<Child>> children;
    for (int i = 0; i < kSignalledRuns; ++i) {
        children.push_back(std::make_unique<Child>());
        // Moments from the start of the program to its last steps, the
        // runs going on at once far apart (29 and 40 have no common factor).
        children.back()->signalAtMs = runMs * ((i * 29) % kSignalledRuns) / kSignalledRuns;
    }
    int signalled = 0;
    ASSERT_NO_FATAL_FAILURE(runAll(children, templateDb, [&](Child& child) {
        SCOPED_TRACE(
            QStringLiteral("signal after %1 ms of %2 ms").arg(child.signalAtMs).arg(runMs).toStdString());
        const QString err = child.err();
        if (!child.signalled) {
            EXPECT_EQ(child.process.exitStatus(), QProcess::NormalExit) << err.toStdString();
            EXPECT_EQ(child.process.exitCode(), 0) << err.toStdString();
            return;
        }
        ++signalled;
        EXPECT_EQ(child.process.exitStatus(), QProcess::NormalExit) << err.toStdString();
        EXPECT_EQ(child.process.exitCode(), 128 + SIGTERM) << err.toStdString();
        // The line, or on a machine loaded so far that the engine's shutdown
        // outlasts its limit, the same line saying so (the process ends all
        // the same, and what was not committed rolls back at the next
        // attachment). A crash or the failure path gives neither.
        EXPECT_TRUE(err.contains(QStringLiteral("Program ukončen signálem 15.\n"))
            || err.contains(
                QStringLiteral("Program ukončen signálem 15 (ukončení databázového stroje nedoběhlo).\n")))
            << err.toStdString();
        // An error box of the run (unattended, a "[caption] text" line)
        // would be its failure path; the one entry the signal itself writes
        // for a run under way is not.
        QStringList boxes;
        int signalEntries = 0;
        for (const QString& line : err.split(u'\n')) {
            if (line.startsWith(QStringLiteral("[Chyba aktualizace] "))
                && line.contains(QStringLiteral("Aktualizace byla ukončena signálem 15 a nebyla dokončena.")))
                ++signalEntries;
            else if (line.startsWith(u'['))
                boxes << line;
        }
        EXPECT_TRUE(boxes.isEmpty()) << boxes.join(u'\n').toStdString();
        EXPECT_LE(signalEntries, 1) << err.toStdString();
    }));
    // The moments fell inside the runs, not after them.
    EXPECT_GE(signalled, kSignalledRuns * 3 / 4) << "runs of " << runMs << " ms";
}

} // namespace
