// How fast the DDL script writer is against isql-fb -x on the same database,
// both as whole processes: ddl_script (TFIBExtract on the embedded engine,
// the script written to a file as the import rebuild writes it) and
// isql-fb -x -o <file>, each started afresh every round, so both pay their
// start-up and the loading of the engine.
//
// For each schema size (2,000 and 4,000 tables by default) a database is
// built with isql-fb (forced writes off) holding per table a key column
// NOT NULL on a NOT NULL domain, a column NOT NULL through its domain only,
// four indexes, grants to a role and a user, and per ten tables four
// procedures (with execute grants), six triggers and two views (granted to
// PUBLIC). After one warm-up run of each, the two sides run alternately
// (writer first in even rounds, isql first in odd ones); the output file is
// removed before every run. Printed: the times of each round, their
// medians and the ratio of the medians.
//
//   bench_ddl [--rounds N] [--tables N[,N...]] [--keep]
#include "fbbench.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using qdbench::median;

namespace {

QString num(int n) { return QStringLiteral("%1").arg(n, 4, 10, QLatin1Char('0')); }

QString schemaScript(const QString& dbPath, int tables)
{
    const int procedures = tables * 4 / 10;
    const int triggers = tables * 6 / 10;
    const int views = tables * 2 / 10;
    QString s;
    auto add = [&s](const QString& line) { s += line + QLatin1Char('\n'); };
    add(QStringLiteral("CONNECT '%1' USER 'SYSDBA';").arg(dbPath));
    add(QStringLiteral("SET AUTODDL OFF;"));
    add(QStringLiteral("CREATE DOMAIN T_ID AS INTEGER NOT NULL;"));
    add(QStringLiteral("CREATE DOMAIN T_KOD AS VARCHAR(10) CHARACTER SET WIN1250 NOT NULL;"));
    add(QStringLiteral("CREATE DOMAIN T_NAZEV AS VARCHAR(60) CHARACTER SET WIN1250 COLLATE PXW_CSY;"));
    add(QStringLiteral("CREATE DOMAIN T_CENA AS NUMERIC(15,2) DEFAULT 0 CHECK (VALUE >= 0);"));
    add(QStringLiteral("CREATE GENERATOR GEN_BENCH;"));
    add(QStringLiteral("CREATE ROLE R_CTENI;"));
    add(QStringLiteral("COMMIT;"));
    for (int t = 0; t < tables; ++t)
        add(QStringLiteral(
            "CREATE TABLE T_%1 (ID T_ID, KOD T_KOD, A T_NAZEV, B T_CENA, C DATE, "
            "D INTEGER, E VARCHAR(20), F BLOB SUB_TYPE TEXT, CONSTRAINT PK_T_%1 PRIMARY KEY (ID));")
                .arg(num(t)));
    add(QStringLiteral("COMMIT;"));
    for (int t = 0; t < tables; ++t) {
        const QString n = num(t);
        add(QStringLiteral("CREATE INDEX IX_%1_A ON T_%1 (A);").arg(n));
        add(QStringLiteral("CREATE DESCENDING INDEX IX_%1_B ON T_%1 (B);").arg(n));
        add(QStringLiteral("CREATE INDEX IX_%1_C ON T_%1 (C);").arg(n));
        add(QStringLiteral("CREATE INDEX IX_%1_DE ON T_%1 (D, E);").arg(n));
    }
    add(QStringLiteral("COMMIT;"));
    add(QStringLiteral("SET TERM ^ ;"));
    for (int p = 0; p < procedures; ++p)
        add(QStringLiteral(
            "CREATE PROCEDURE P_%1 (P_ID INTEGER, P_TEXT VARCHAR(40)) RETURNS (R_A VARCHAR(60), "
            "R_B NUMERIC(15,2)) AS\nBEGIN\n  FOR SELECT A, B FROM T_%2 WHERE ID >= :P_ID INTO :R_A, "
            ":R_B DO\n    SUSPEND;\nEND^")
                .arg(num(p), num(p % tables)));
    for (int g = 0; g < triggers; ++g)
        add(QStringLiteral(
            "CREATE TRIGGER TR_%1 FOR T_%2 ACTIVE BEFORE INSERT OR UPDATE POSITION %3 AS\nBEGIN\n"
            "  IF (NEW.D IS NULL) THEN NEW.D = GEN_ID(GEN_BENCH, 1);\nEND^")
                .arg(num(g), num(g % tables))
                .arg(g / tables));
    add(QStringLiteral("SET TERM ; ^"));
    add(QStringLiteral("COMMIT;"));
    for (int v = 0; v < views; ++v)
        add(QStringLiteral("CREATE VIEW V_%1 (ID, A, B) AS SELECT ID, A, B FROM T_%2 WHERE D > 0;")
                .arg(num(v), num(v * 3 % tables)));
    add(QStringLiteral("COMMIT;"));
    for (int t = 0; t < tables; ++t) {
        add(QStringLiteral("GRANT SELECT ON T_%1 TO R_CTENI;").arg(num(t)));
        add(QStringLiteral("GRANT SELECT, UPDATE ON T_%1 TO UZIV1;").arg(num(t)));
    }
    for (int p = 0; p < procedures; ++p)
        add(QStringLiteral("GRANT EXECUTE ON PROCEDURE P_%1 TO R_CTENI;").arg(num(p)));
    for (int v = 0; v < views; ++v)
        add(QStringLiteral("GRANT SELECT ON V_%1 TO PUBLIC;").arg(num(v)));
    add(QStringLiteral("GRANT R_CTENI TO UZIV2;"));
    add(QStringLiteral("COMMIT;"));
    return s;
}

// The engine's lock files of every process of the benchmark in a folder of
// its own: an embedded engine of another program on the machine that holds
// the shared ones (/tmp/firebird) must neither stall nor time the benchmark.
QProcessEnvironment gEnvironment = QProcessEnvironment::systemEnvironment();

// Runs a program to its end; the wall-clock seconds, or -1 after printing
// why it failed.
double run(const QString& program, const QStringList& args, const QByteArray& input = {})
{
    QElapsedTimer timer;
    timer.start();
    QProcess p;
    p.setProcessEnvironment(gEnvironment);
    p.start(program, args);
    if (!input.isEmpty()) {
        p.write(input);
        p.closeWriteChannel();
    }
    if (!p.waitForFinished(30 * 60 * 1000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s%s\n", qPrintable(program), p.readAllStandardError().constData(),
            p.readAllStandardOutput().constData());
        return -1;
    }
    return timer.nsecsElapsed() / 1e9;
}

struct TSides {
    QString writer, db, writerOut, isqlOut;
    double runWriter() const
    {
        QFile::remove(writerOut);
        return run(writer, { db, writerOut });
    }
    double runIsql() const
    {
        // isql -o appends: every run starts from no file.
        QFile::remove(isqlOut);
        return run(QStringLiteral("isql-fb"),
            { QStringLiteral("-x"), QStringLiteral("-ch"), QStringLiteral("WIN1250"), QStringLiteral("-user"),
                QStringLiteral("SYSDBA"), QStringLiteral("-o"), isqlOut, db });
    }
};

bool benchSchema(const QString& folder, const QString& writer, int tables, int rounds)
{
    const QString dbPath = folder + QStringLiteral("/bench_ddl_%1.fdb").arg(tables);
    std::printf("\nSchema: %d tables, %d indexes, %d procedures, %d triggers, %d views, %d grants\n", tables,
        tables * 4, tables * 4 / 10, tables * 6 / 10, tables * 2 / 10, tables * 2 + tables * 6 / 10 + 1);
    std::fflush(stdout);
    QElapsedTimer build;
    build.start();
    // Created empty first, so that forced writes go off before the schema.
    if (run(QStringLiteral("isql-fb"), { QStringLiteral("-q") },
            QStringLiteral(
                "CREATE DATABASE '%1' USER 'SYSDBA' PAGE_SIZE 8192 DEFAULT CHARACTER SET WIN1250;\n")
                .arg(dbPath)
                .toUtf8())
        < 0)
        return false;
    if (run(QStringLiteral("gfix"),
            { QStringLiteral("-write"), QStringLiteral("async"), QStringLiteral("-user"),
                QStringLiteral("SYSDBA"), dbPath })
        < 0)
        return false;
    const QString scriptFile = folder + QStringLiteral("/schema_%1.sql").arg(tables);
    {
        QFile f(scriptFile);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write(schemaScript(dbPath, tables).toUtf8());
    }
    if (run(QStringLiteral("isql-fb"),
            { QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("-ch"), QStringLiteral("UTF8"),
                QStringLiteral("-i"), scriptFile })
        < 0)
        return false;
    std::printf("built in %.1f s\n", build.nsecsElapsed() / 1e9);

    const TSides sides { writer, dbPath, folder + QStringLiteral("/writer_%1.sql").arg(tables),
        folder + QStringLiteral("/isql_%1.sql").arg(tables) };
    // One warm-up of each, so that both read a database in the file cache.
    if (sides.runWriter() < 0 || sides.runIsql() < 0)
        return false;
    std::vector<double> writerTimes, isqlTimes;
    for (int r = 0; r < rounds; ++r) {
        double w = 0, i = 0;
        if (r % 2 == 0) {
            w = sides.runWriter();
            i = sides.runIsql();
        } else {
            i = sides.runIsql();
            w = sides.runWriter();
        }
        if (w < 0 || i < 0)
            return false;
        writerTimes.push_back(w);
        isqlTimes.push_back(i);
        std::printf("round %d: writer %.3f s, isql-fb -x %.3f s\n", r + 1, w, i);
        std::fflush(stdout);
    }
    const double mw = median(writerTimes);
    const double mi = median(isqlTimes);
    std::printf("script: writer %lld bytes, isql-fb -x %lld bytes\n",
        static_cast<long long>(QFileInfo(sides.writerOut).size()),
        static_cast<long long>(QFileInfo(sides.isqlOut).size()));
    std::printf("median: writer %.3f s, isql-fb -x %.3f s\n", mw, mi);
    std::printf("ratio writer/isql (%d tables): %.2f\n", tables, mw / mi);
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int rounds = 5;
    bool keep = false;
    std::vector<int> sizes { 2000, 4000 };
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1StringView("--rounds") && i + 1 < args.size()) {
            rounds = std::max(1, args[++i].toInt());
        } else if (args[i] == QLatin1StringView("--tables") && i + 1 < args.size()) {
            sizes.clear();
            for (const QString& n : args[++i].split(QLatin1Char(',')))
                sizes.push_back(std::max(10, n.toInt()));
        } else if (args[i] == QLatin1StringView("--keep")) {
            keep = true;
        } else {
            std::fprintf(stderr, "usage: bench_ddl [--rounds N] [--tables N[,N...]] [--keep]\n");
            return 2;
        }
    }
    const QString writer = QCoreApplication::applicationDirPath() + QStringLiteral("/ddl_script");
    if (!QFileInfo(writer).isExecutable()) {
        std::fprintf(stderr, "%s is missing\n", qPrintable(writer));
        return 1;
    }
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    dir.setAutoRemove(!keep);
    for (const char* sub : { "lock", "tmp" })
        if (!QDir(dir.path()).mkpath(QString::fromLatin1(sub)))
            return 1;
    gEnvironment.insert(QStringLiteral("FIREBIRD_LOCK"), dir.filePath(QStringLiteral("lock")));
    gEnvironment.insert(QStringLiteral("FIREBIRD_TMP"), dir.filePath(QStringLiteral("tmp")));
    for (const int tables : sizes)
        if (!benchSchema(dir.path(), writer, tables, rounds))
            return 1;
    if (keep)
        std::printf("kept: %s\n", qPrintable(dir.path()));
    return 0;
}
