// Runs one piece of the upgrade-data work on embedded databases and ends;
// the interruption tests stop it on the way:
//   upgradedata_interrupt_child <data folder> finish|<repair version> <point> <delay µs> <database>...
// "finish" does the owed post-upgrade steps, a number runs the pre-upgrade
// repairs for that version.
//   point >= 0  (one database) the process kills itself (SIGKILL) delay µs
//               after it reaches that interruption point (counted from 0)
//               while the work goes on, or at once with delay 0, before the
//               statement runs; the exit code is 0 when the work was done;
//   point -1    (one database) every interruption point is printed as
//               "<µs since the work began>\t<statement>", then "END\t<µs>";
//   point -2    the work is done on each database in turn, and each is
//               printed after a line "DATABASE\t<file>\t<0 done, 1 not
//               done, 3 error: text>": its catalogue and the rows of every
//               table, one line each.
#include "UpgradeShared/uUpgradeData.h"

#include "platform/firebird/fbdb.h"
#include "platform/firebird/fbquery.h"
#include "tests/support/fbschema.h"

#include <QApplication>
#include <QElapsedTimer>

#include <csignal>
#include <cstdio>
#include <thread>

#include <unistd.h>

namespace {

// The catalogue and the rows of every table. The numbers SUB_FAK_ZAHLZAP's
// rows get from their generator are left out: a killed run has drawn some
// that no row kept.
QStringList databaseState(qd::fb::Database& pDb)
{
    QStringList state = qdtest::schemaCatalogue(pDb);
    pDb.DefaultTransaction().StartIfNeeded();
    QStringList tables;
    {
        qd::fb::Query q(&pDb);
        q.SetSQLText(QStringLiteral("SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE "
                                    "COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$VIEW_BLR IS NULL ORDER BY 1"));
        q.ExecQuery();
        while (!q.Eof()) {
            tables << q.Fields(0).AsString();
            q.Next();
        }
    }
    for (const QString& table : tables) {
        if (table == QLatin1String("SUB_FAK_ZAHLZAP"))
            continue;
        QStringList lines = qdtest::tableRows(pDb, table);
        lines.sort();
        for (const QString& line : lines)
            state << table + QLatin1Char(':') + line;
    }
    qd::fb::Query q(&pDb);
    q.SetSQLText(QStringLiteral("SELECT ID_SUB, ZAHLAVI, ZAPATI FROM SUB_FAK_ZAHLZAP ORDER BY ID_ZAHLZAP"));
    q.ExecQuery();
    while (!q.Eof()) {
        QStringList cols;
        for (int i = 0; i < q.FieldCount(); ++i)
            cols << (q.Fields(i).IsNull() ? QStringLiteral("<null>") : q.Fields(i).AsString());
        state << QStringLiteral("SUB_FAK_ZAHLZAP:") + cols.join(QLatin1Char('|'));
        q.Next();
    }
    return state;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 6) {
        std::fprintf(stderr,
            "použití: upgradedata_interrupt_child <data> finish|<verze> <bod> <zpoždění µs> "
            "<databáze>...\n");
        return 2;
    }
    TUpgradeDataContext context;
    context.DataDir = QString::fromLocal8Bit(argv[1]) + QLatin1Char('/');
    context.LogDir = context.DataDir;
    context.MainDbVersion = QStringLiteral("1.4.9");
    context.CurrentYear = 2026;
    const QString mode = QString::fromLocal8Bit(argv[2]);
    const int stopAt = QString::fromLocal8Bit(argv[3]).toInt();
    const long delayUs = QString::fromLocal8Bit(argv[4]).toLong();
    QElapsedTimer clock;
    int point = 0;
    qd::upgdata::setInterruptHook([&](const QString& pWhat) {
        if (stopAt == -1) {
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

    int result = 0;
    for (int i = 5; i < argc; ++i) {
        qd::fb::Database db;
        db.DatabaseName = QString::fromLocal8Bit(argv[i]);
        db.DBParams = QStringList { QStringLiteral("user_name=SYSDBA"), QStringLiteral("lc_ctype=WIN1250") };
        QString outcome;
        QStringList state;
        try {
            db.Open();
            db.DefaultTransaction().StartIfNeeded();
            clock.start();
            bool done = false;
            if (mode == QLatin1String("finish")) {
                QStringList failures;
                done = p_FinishOwedSteps(db, context, failures);
                outcome = failures.join(QLatin1Char(' ')).simplified();
            } else {
                done = p_RepairBeforeUpgrade(db, mode.toInt(), context);
            }
            if (stopAt == -1)
                std::printf("END\t%lld\n", static_cast<long long>(clock.nsecsElapsed() / 1000));
            if (stopAt == -2)
                state = databaseState(db);
            db.Close();
            result = done ? 0 : 1;
            outcome = done ? QStringLiteral("0") : QStringLiteral("1 ") + outcome;
        } catch (const std::exception& e) {
            result = 3;
            outcome = QStringLiteral("3 ") + QString::fromUtf8(e.what()).simplified();
        }
        if (stopAt == -2) {
            std::printf("DATABASE\t%s\t%s\n", argv[i], outcome.toUtf8().constData());
            for (const QString& line : state)
                std::printf("%s\n", line.toUtf8().constData());
        } else if (result != 0) {
            std::fprintf(stderr, "%s\n", outcome.toUtf8().constData());
        }
    }
    std::fflush(stdout);
    return result;
}
