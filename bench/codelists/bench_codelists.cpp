// Loads a generated address-register file through p_UpdateUirAdr and through
// a bare prepared-insert loop with the same commit interval (1000 rows), each
// into a fresh embedded database of the product layout; prints both times and
// their ratio.
//
//   bench_codelists [lines] [folder]
//
// lines defaults to 3,000,000. The bare loop reads and splits the same file
// and binds the same five values; what the ratio shows is what the updater
// adds: counting the lines for the progress, the municipality map, the
// per-row guard, the wait window and the message processing.

#include "UpgradeShared/uSharedUpdData.h"
#include "platform/firebird/fbdb.h"
#include "platform/firebird/fbquery.h"
#include "platform/text/qdtext.h"

#include "fbbench.h"

#include <firebird/Interface.h>
#include <ibase.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

using Clock = std::chrono::steady_clock;

using qdbench::check;
using qdbench::cpuSeconds;
using qdbench::disableForcedWrites;

namespace {

void makeDb(qd::fb::Database& db, const QString& path)
{
    db.DatabaseName = path;
    db.DBParams = QStringList { QStringLiteral("user_name=SYSDBA"), QStringLiteral("lc_ctype=WIN1250") };
    db.CreateDatabase();
    db.Close();
    disableForcedWrites(path);
    db.Open();
    for (const char* sql :
        { "CREATE TABLE UIRADR (ID_UIRADR INTEGER NOT NULL, NUTS5 VARCHAR(6), ULICE VARCHAR(60), "
          "OBEC VARCHAR(60), PSC VARCHAR(6), CONSTRAINT PK_UIRADR PRIMARY KEY (ID_UIRADR))",
            "CREATE GENERATOR GEN_UIRADR" }) {
        qd::fb::Query q(&db);
        q.SQL = QStringList { QString::fromLatin1(sql) };
        q.ExecQuery();
        db.DefaultTransaction().Commit();
    }
    db.DefaultTransaction().StartTransaction();
}

void generate(const QString& file, qint64 lines)
{
    static const char* const streets[] = { "Nádražní", "Průmyslová", "U Řeky", "Náměstí Míru", "Školní",
        "Žižkova", "Lesní", "Husova", "Komenského", "Ke Hřišti" };
    static const char* const towns[] = { "Dolní Lhota", "Zelená Hora", "Horní Údolí", "Žďárek", "Kravaře",
        "Svojanov", "Čeřovice", "Býčkovice" };
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write the address file");
    QByteArray st[10], tw[8];
    for (int i = 0; i < 10; ++i)
        st[i] = qd::text::toWin1250(QString::fromUtf8(streets[i]));
    for (int i = 0; i < 8; ++i)
        tw[i] = qd::text::toWin1250(QString::fromUtf8(towns[i]));
    QByteArray buf;
    char num[32];
    for (qint64 i = 0; i < lines; ++i) {
        const qint64 town = (i / 400) % 8;
        std::snprintf(num, sizeof num, "%06lld;", 500000 + (i / 400) % 90000);
        buf += num;
        buf += st[i % 10];
        std::snprintf(num, sizeof num, " %lld;", i % 97 + 1);
        buf += num;
        buf += tw[town];
        std::snprintf(num, sizeof num, ";%05lld\r\n", 10000 + (i / 400) % 89999);
        buf += num;
        if (buf.size() > (1 << 20)) {
            f.write(buf);
            buf.clear();
        }
    }
    f.write(buf);
}

// The same file, split and bound without the updater around it.
qint64 bareLoad(qd::fb::Database& db, const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read the address file");
    qd::fb::Query q(&db);
    q.SQL = QStringList { QStringLiteral(
        "insert into UIRADR\r\n(ID_UIRADR, NUTS5, ULICE, OBEC, PSC)\r\nvalues\r\n(?, ?, ?, ?, ?)") };
    q.Prepare();
    qint64 n = 0;
    while (!f.atEnd()) {
        QByteArray raw = f.readLine();
        while (!raw.isEmpty() && (raw.back() == '\n' || raw.back() == '\r'))
            raw.chop(1);
        const QString line = qd::text::fromWin1250(raw);
        const QStringList parts = line.split(QLatin1Char(';'));
        ++n;
        q.Params(0).SetAsInt64(n);
        for (int i = 0; i < 4; ++i)
            q.Params(i + 1).SetAsString(i < parts.size() ? parts[i].trimmed() : QString());
        q.ExecQuery();
        if (n % 1000 == 0)
            db.DefaultTransaction().CommitRetaining();
    }
    db.DefaultTransaction().CommitRetaining();
    return n;
}

qint64 rowCount(qd::fb::Database& db)
{
    qd::fb::Query q(&db);
    q.SQL = QStringList { QStringLiteral("SELECT COUNT(*) FROM UIRADR") };
    q.ExecQuery();
    return q.Fields(0).AsInt64();
}

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QD_UNATTENDED", "1");
    QApplication app(argc, argv);
    const qint64 lines = argc > 1 ? std::atoll(argv[1]) : 3000000;
    QTemporaryDir tmp(
        argc > 2 ? QString::fromLocal8Bit(argv[2]) + QStringLiteral("/bench_codelists-XXXXXX") : QString());
    if (!tmp.isValid() || lines <= 0) {
        std::fprintf(stderr, "usage: bench_codelists [lines] [folder]\n");
        return 2;
    }
    try {
        const QString data = tmp.path() + QStringLiteral("/data/");
        QDir().mkpath(data);
        const QString file = data + QStringLiteral("uiradr2012.12.csv");
        auto t0 = Clock::now();
        generate(file, lines);
        std::printf("file: %lld lines, %.1f MB, generated in %.1f s\n", static_cast<long long>(lines),
            static_cast<double>(QFile(file).size()) / 1e6,
            std::chrono::duration<double>(Clock::now() - t0).count());

        QDir().mkpath(tmp.path() + QStringLiteral("/bare"));
        QDir().mkpath(tmp.path() + QStringLiteral("/upd"));
        qd::fb::Database bareDb;
        makeDb(bareDb, tmp.path() + QStringLiteral("/bare/zhevor.fdb"));
        qd::fb::Database updDb;
        makeDb(updDb, tmp.path() + QStringLiteral("/upd/zhevor.fdb"));

        double c0 = cpuSeconds();
        t0 = Clock::now();
        bareLoad(bareDb, file);
        const double bareWall = std::chrono::duration<double>(Clock::now() - t0).count();
        const double bareCpu = cpuSeconds() - c0;

        c0 = cpuSeconds();
        t0 = Clock::now();
        if (!p_UpdateUirAdr(updDb, 2, data))
            throw std::runtime_error("p_UpdateUirAdr failed");
        const double updWall = std::chrono::duration<double>(Clock::now() - t0).count();
        const double updCpu = cpuSeconds() - c0;

        const qint64 bareRows = rowCount(bareDb), updRows = rowCount(updDb);
        std::printf("bare prepared insert: %lld rows, %.2f s wall, %.2f s cpu\n",
            static_cast<long long>(bareRows), bareWall, bareCpu);
        std::printf("p_UpdateUirAdr:       %lld rows, %.2f s wall, %.2f s cpu\n",
            static_cast<long long>(updRows), updWall, updCpu);
        std::printf("whole load through the updater: %.1f s (goal < 300 s)\n", updWall);
        std::printf("ratio updater/bare: %.2f\n", updWall / bareWall);
        bareDb.DropDatabase();
        updDb.DropDatabase();
        return bareRows == lines && updRows == lines ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_codelists: %s\n", e.what());
        return 1;
    }
}
