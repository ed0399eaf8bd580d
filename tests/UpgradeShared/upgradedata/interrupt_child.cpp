// Runs one piece of the upgrade-data work on one embedded database and ends;
// the interruption tests stop it on the way:
//   upgradedata_interrupt_child <database> <data folder> finish|<repair version> <point> <delay µs>
// "finish" does the owed post-upgrade steps, a number runs the pre-upgrade
// repairs for that version. With point -1 the work runs to its end and every
// interruption point is printed as "<µs since the work began>\t<statement>",
// then "END\t<µs>". Otherwise the process kills itself (SIGKILL) delay µs
// after it reaches that point (counted from 0) while the work goes on, or
// at once with delay 0, before the statement runs.
#include "UpgradeShared/uUpgradeData.h"

#include "platform/firebird/fbdb.h"

#include <QApplication>
#include <QElapsedTimer>

#include <csignal>
#include <cstdio>
#include <thread>

#include <unistd.h>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 6) {
        std::fprintf(stderr,
            "použití: upgradedata_interrupt_child <databáze> <data> finish|<verze> <bod> <zpoždění µs>\n");
        return 2;
    }
    const QString mode = QString::fromLocal8Bit(argv[3]);
    const int stopAt = QString::fromLocal8Bit(argv[4]).toInt();
    const long delayUs = QString::fromLocal8Bit(argv[5]).toLong();
    QElapsedTimer clock;
    int point = 0;
    qd::upgdata::setInterruptHook([&](const QString& pWhat) {
        if (stopAt < 0) {
            std::printf("%lld\t%s\n", static_cast<long long>(clock.nsecsElapsed() / 1000),
                qPrintable(pWhat.simplified().left(80)));
        } else if (point == stopAt) {
            if (delayUs <= 0)
                ::kill(::getpid(), SIGKILL);
            std::thread([delayUs] {
                std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
                ::kill(::getpid(), SIGKILL);
            }).detach();
        }
        ++point;
    });

    qd::fb::Database db;
    db.DatabaseName = QString::fromLocal8Bit(argv[1]);
    db.DBParams = QStringList { QStringLiteral("user_name=SYSDBA"), QStringLiteral("lc_ctype=WIN1250") };
    TUpgradeDataContext context;
    context.DataDir = QString::fromLocal8Bit(argv[2]) + QLatin1Char('/');
    context.LogDir = context.DataDir;
    context.MainDbVersion = QStringLiteral("1.3.9");
    context.CurrentYear = 2026;
    try {
        db.Open();
        db.DefaultTransaction().StartIfNeeded();
        clock.start();
        bool done = false;
        if (mode == QLatin1String("finish")) {
            QStringList failures;
            done = p_FinishOwedSteps(db, context, failures);
            for (const QString& f : failures)
                std::fprintf(stderr, "%s\n", qPrintable(f));
        } else {
            done = p_RepairBeforeUpgrade(db, mode.toInt(), context);
        }
        if (stopAt < 0)
            std::printf("END\t%lld\n", static_cast<long long>(clock.nsecsElapsed() / 1000));
        std::fflush(stdout);
        db.Close();
        return done ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 3;
    }
}
