// How fast the DDL script writer is against isql-fb -x on the same database.
// Generates a schema of 500 tables, 2,000 indexes, 200 procedures, 300
// triggers and 100 views with isql-fb (forced writes off while it is built),
// then in several rounds, alternating the order, extracts the whole script:
//   1. TFIBExtract::ExtractObject(eoDatabase) on the embedded engine, the
//      entries written to a file, connection included;
//   2. isql-fb -x -o <file> on the same database file.
// Both are wall-clock times of the whole job (isql's includes its start,
// which is small next to the extraction). The ratio is the median of the
// per-round ratios.
//
//   bench_ddl [--rounds N] [--keep]
#include "database/QDextract.h"

#include "platform/firebird/fbdb.h"
#include "platform/text/qdtext.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kTables = 500;
constexpr int kIndexesPerTable = 4;
constexpr int kProcedures = 200;
constexpr int kTriggers = 300;
constexpr int kViews = 100;

QString schemaScript(const QString& dbPath)
{
    QString s;
    auto add = [&s](const QString& line) { s += line + QLatin1Char('\n'); };
    add(QStringLiteral("SET SQL DIALECT 3;"));
    add(QStringLiteral("CREATE DATABASE '%1' USER 'SYSDBA' PAGE_SIZE 8192 DEFAULT CHARACTER SET WIN1250;")
            .arg(dbPath));
    add(QStringLiteral("SET AUTODDL OFF;"));
    add(QStringLiteral("CREATE DOMAIN T_ID AS INTEGER NOT NULL;"));
    add(QStringLiteral("CREATE DOMAIN T_NAZEV AS VARCHAR(60) CHARACTER SET WIN1250 COLLATE PXW_CSY;"));
    add(QStringLiteral("CREATE GENERATOR GEN_BENCH;"));
    for (int t = 0; t < kTables; ++t) {
        add(QStringLiteral(
            "CREATE TABLE T_%1 (ID T_ID, A T_NAZEV, B NUMERIC(15,2) DEFAULT 0, C DATE, D INTEGER, "
            "E VARCHAR(20), F BLOB SUB_TYPE TEXT, CONSTRAINT PK_T_%1 PRIMARY KEY (ID));")
                .arg(t, 4, 10, QLatin1Char('0')));
    }
    add(QStringLiteral("COMMIT;"));
    for (int t = 0; t < kTables; ++t) {
        const QString n = QStringLiteral("%1").arg(t, 4, 10, QLatin1Char('0'));
        add(QStringLiteral("CREATE INDEX IX_%1_A ON T_%1 (A);").arg(n));
        add(QStringLiteral("CREATE DESCENDING INDEX IX_%1_B ON T_%1 (B);").arg(n));
        add(QStringLiteral("CREATE INDEX IX_%1_C ON T_%1 (C);").arg(n));
        add(QStringLiteral("CREATE INDEX IX_%1_DE ON T_%1 (D, E);").arg(n));
    }
    add(QStringLiteral("COMMIT;"));
    add(QStringLiteral("SET TERM ^ ;"));
    for (int p = 0; p < kProcedures; ++p) {
        const QString t = QStringLiteral("%1").arg(p % kTables, 4, 10, QLatin1Char('0'));
        add(QStringLiteral(
            "CREATE PROCEDURE P_%1 (P_ID INTEGER, P_TEXT VARCHAR(40)) RETURNS (R_A VARCHAR(60), "
            "R_B NUMERIC(15,2)) AS\nBEGIN\n  FOR SELECT A, B FROM T_%2 WHERE ID >= :P_ID INTO :R_A, "
            ":R_B DO\n    SUSPEND;\nEND^")
                .arg(p, 4, 10, QLatin1Char('0'))
                .arg(t));
    }
    for (int g = 0; g < kTriggers; ++g) {
        const QString t = QStringLiteral("%1").arg(g % kTables, 4, 10, QLatin1Char('0'));
        add(QStringLiteral(
            "CREATE TRIGGER TR_%1 FOR T_%2 ACTIVE BEFORE INSERT OR UPDATE POSITION %3 AS\nBEGIN\n"
            "  IF (NEW.D IS NULL) THEN NEW.D = GEN_ID(GEN_BENCH, 1);\nEND^")
                .arg(g, 4, 10, QLatin1Char('0'))
                .arg(t)
                .arg(g / kTables));
    }
    add(QStringLiteral("SET TERM ; ^"));
    add(QStringLiteral("COMMIT;"));
    for (int v = 0; v < kViews; ++v) {
        add(QStringLiteral("CREATE VIEW V_%1 (ID, A, B) AS SELECT ID, A, B FROM T_%2 WHERE D > 0;")
                .arg(v, 4, 10, QLatin1Char('0'))
                .arg(v * 3 % kTables, 4, 10, QLatin1Char('0')));
    }
    add(QStringLiteral("COMMIT;"));
    return s;
}

bool runProcess(const QString& program, const QStringList& args, const QByteArray& input = {})
{
    QProcess p;
    p.start(program, args);
    if (!input.isEmpty()) {
        p.write(input);
        p.closeWriteChannel();
    }
    if (!p.waitForFinished(30 * 60 * 1000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), p.readAllStandardError().constData());
        return false;
    }
    return true;
}

double writerRun(const QString& dbPath, const QString& outFile, qsizetype& entries)
{
    QElapsedTimer timer;
    timer.start();
    qd::fb::Database db;
    db.DatabaseName = dbPath;
    db.DBParams << QStringLiteral("user_name=SYSDBA") << QStringLiteral("lc_ctype=WIN1250");
    db.Open();
    TFIBExtract x(&db);
    x.ExtractObject(eoDatabase);
    QString text;
    for (const QString& e : x.Items())
        text += e + QStringLiteral("\r\n");
    QFile f(outFile);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(qd::text::toWin1250(text));
    f.close();
    db.Close();
    entries = x.Items().size();
    return timer.nsecsElapsed() / 1e9;
}

double isqlRun(const QString& dbPath, const QString& outFile)
{
    QElapsedTimer timer;
    timer.start();
    if (!runProcess(QStringLiteral("isql-fb"),
            { QStringLiteral("-x"), QStringLiteral("-ch"), QStringLiteral("WIN1250"), QStringLiteral("-user"),
                QStringLiteral("SYSDBA"), QStringLiteral("-o"), outFile, dbPath }))
        return -1;
    return timer.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int rounds = 5;
    bool keep = false;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1StringView("--rounds") && i + 1 < args.size())
            rounds = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1StringView("--keep"))
            keep = true;
    }

    QTemporaryDir dir;
    dir.setAutoRemove(!keep);
    const QString dbPath = dir.filePath(QStringLiteral("bench_ddl.fdb"));
    std::printf("Schema: %d tables, %d indexes, %d procedures, %d triggers, %d views\n", kTables,
        kTables * kIndexesPerTable, kProcedures, kTriggers, kViews);
    std::fflush(stdout);

    QElapsedTimer build;
    build.start();
    // Created empty first so that forced writes can go off before the schema.
    if (!runProcess(QStringLiteral("isql-fb"), { QStringLiteral("-q") },
            QStringLiteral(
                "CREATE DATABASE '%1' USER 'SYSDBA' PAGE_SIZE 8192 DEFAULT CHARACTER SET WIN1250;\n")
                .arg(dbPath)
                .toUtf8()))
        return 1;
    if (!runProcess(QStringLiteral("gfix"),
            { QStringLiteral("-write"), QStringLiteral("async"), QStringLiteral("-user"),
                QStringLiteral("SYSDBA"), dbPath }))
        return 1;
    QString script = schemaScript(dbPath);
    script.replace(
        QStringLiteral("CREATE DATABASE '%1' USER 'SYSDBA' PAGE_SIZE 8192 DEFAULT CHARACTER SET WIN1250;")
            .arg(dbPath),
        QStringLiteral("CONNECT '%1' USER 'SYSDBA';").arg(dbPath));
    const QString scriptFile = dir.filePath(QStringLiteral("schema.sql"));
    {
        QFile f(scriptFile);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        f.write(script.toUtf8());
    }
    if (!runProcess(QStringLiteral("isql-fb"),
            { QStringLiteral("-q"), QStringLiteral("-ch"), QStringLiteral("UTF8"), QStringLiteral("-i"),
                scriptFile }))
        return 1;
    std::printf("Schema built in %.1f s\n", build.nsecsElapsed() / 1e9);

    // One warm-up of each, so that both read a database in the file cache.
    qsizetype entries = 0;
    writerRun(dbPath, dir.filePath(QStringLiteral("writer.sql")), entries);
    isqlRun(dbPath, dir.filePath(QStringLiteral("isql.sql")));

    std::vector<double> writerTimes, isqlTimes, ratios;
    for (int r = 0; r < rounds; ++r) {
        double w = 0, i = 0;
        if (r % 2 == 0) {
            w = writerRun(dbPath, dir.filePath(QStringLiteral("writer.sql")), entries);
            i = isqlRun(dbPath, dir.filePath(QStringLiteral("isql.sql")));
        } else {
            i = isqlRun(dbPath, dir.filePath(QStringLiteral("isql.sql")));
            w = writerRun(dbPath, dir.filePath(QStringLiteral("writer.sql")), entries);
        }
        if (i <= 0)
            return 1;
        writerTimes.push_back(w);
        isqlTimes.push_back(i);
        ratios.push_back(w / i);
        std::printf("round %d: writer %.3f s, isql-fb -x %.3f s\n", r + 1, w, i);
        std::fflush(stdout);
    }
    std::sort(ratios.begin(), ratios.end());
    const double median = ratios[ratios.size() / 2];
    std::printf("script entries: %lld, isql script %lld bytes\n", static_cast<long long>(entries),
        static_cast<long long>(QFile(dir.filePath(QStringLiteral("isql.sql"))).size()));
    std::printf("writer best: %.3f s\n", *std::min_element(writerTimes.begin(), writerTimes.end()));
    std::printf("isql-fb -x best: %.3f s\n", *std::min_element(isqlTimes.begin(), isqlTimes.end()));
    std::printf("ratio writer/isql: %.2f\n", median);
    if (keep)
        std::printf("kept: %s\n", qPrintable(dir.path()));
    return 0;
}
