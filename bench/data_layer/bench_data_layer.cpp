// Inserts 200,000 rows with one prepared statement and fetches them back,
// through the data-access layer and through a bare OO-API loop, on the same
// embedded database; prints the times and their ratio.
//
//   bench_data_layer [folder] [rows] [rounds]
//
// The two sides run in alternating order for several rounds. The ratio that
// counts is the median of the per-round ratios of processor time (the
// embedded engine runs inside this process, so its work is counted too);
// processor time is far less disturbed by other load on a shared machine
// than wall time, which is printed beside it.

#include "platform/firebird/fbdb.h"
#include "platform/firebird/fbquery.h"

#include "fbbench.h"

#include <firebird/Interface.h>
#include <ibase.h>

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <vector>
#include <cstdio>
#include <cstring>
#include <string>

using Clock = std::chrono::steady_clock;
using qd::fb::Database;
using qd::fb::FbError;
using qd::fb::Query;

using qdbench::check;
using qdbench::cpuSeconds;
using qdbench::disableForcedWrites;
using qdbench::median;
using qdbench::since;

namespace {

// insert and fetch hold wall seconds from since(), and cpu is filled in by measured(). checksum is
// built from the fetched values, so that the two sides can be checked against each other. Row i
// adds i + length of "polozka i" + i + i % 60; for example, i = 61 adds 61 + 10 + 61 + 1 = 133.
struct Times {
    double insert = 0, fetch = 0;
    double cpu = 0;
    long long checksum = 0;
    double total() const { return insert + fetch; }
};

// The commit right after each statement makes every new table usable by the next statement and by
// the later rounds.
void execDdl(Database& db, const QString& sql)
{
    Query q(&db);
    q.SQL << sql;
    q.ExecQuery();
    db.DefaultTransaction().Commit();
}

// The insert time covers the prepare, all executions and the commit. The fetch time covers running
// the SELECT through to the final commit.
Times viaLayer(Database& db, const QString& table, int rows)
{
    Times t;
    auto& tr = db.DefaultTransaction();
    tr.StartIfNeeded();
    Query ins(&db);
    ins.SQL << "INSERT INTO " + table + " (ID, NAME, AMOUNT, CREATED) VALUES (:ID, :NAME, :AMOUNT, :CREATED)";
    ins.Prepare();
    // The parameter references are looked up once, so each row only sets four values before
    // ExecQuery.
    auto& pId = ins.ParamByName("ID");
    auto& pName = ins.ParamByName("NAME");
    auto& pAmount = ins.ParamByName("AMOUNT");
    auto& pCreated = ins.ParamByName("CREATED");
    // UTC values: local-time arithmetic of QDateTime would be measured, not the layer.
    const QDateTime base(QDate(2024, 1, 1), QTime(8, 0), Qt::UTC);
    char name[64];
    auto t0 = Clock::now();
    for (int i = 0; i < rows; ++i) {
        std::snprintf(name, sizeof name, "polozka %d", i);
        pId.SetAsInteger(i);
        pName.SetAsString(QString::fromLatin1(name));
        // i * 0.25 is exact in binary and has two decimals, so it fits NUMERIC(15,2) without
        // rounding.
        pAmount.SetAsDouble(i * 0.25);
        pCreated.SetAsDateTime(base.addSecs(i));
        ins.ExecQuery();
    }
    tr.Commit();
    t.insert = since(t0);

    t0 = Clock::now();
    Query sel(&db);
    sel.SQL << "SELECT ID, NAME, AMOUNT, CREATED FROM " + table;
    sel.ExecQuery();
    auto& fId = sel.FieldByName("ID");
    auto& fName = sel.FieldByName("NAME");
    auto& fAmount = sel.FieldByName("AMOUNT");
    auto& fCreated = sel.FieldByName("CREATED");
    while (!sel.Eof()) {
        t.checksum += fId.AsInteger();
        t.checksum += fName.AsString().size();
        // AsDouble() * 4 gives back i exactly, matching amount / 25 on the bare side.
        t.checksum += static_cast<long long>(fAmount.AsDouble() * 4);
        // base.addSecs(i) has second() equal to i % 60, the same value as the seconds decoded on
        // the bare side.
        t.checksum += fCreated.AsTime().second();
        sel.Next();
    }
    sel.Close();
    tr.Commit();
    t.fetch = since(t0);
    return t;
}

// The statements are sent in dialect 3 and the message buffers are filled by hand from the offsets
// in the metadata. Every call is followed by check(st).
Times viaBareApi(Database& db, const QString& table, int rows)
{
    Times t;
    Firebird::IMaster* master = Firebird::fb_get_master_interface();
    Firebird::IUtil* util = master->getUtilInterface();
    Firebird::CheckStatusWrapper st(master->getStatus());
    Firebird::IAttachment* att = db.attachment();

    auto t0 = Clock::now();
    Firebird::ITransaction* tra = att->startTransaction(&st, 0, nullptr);
    check(st);
    const std::string insSql =
        "INSERT INTO " + table.toStdString() + " (ID, NAME, AMOUNT, CREATED) VALUES (?, ?, ?, ?)";
    Firebird::IStatement* stmt = att->prepare(&st, tra, 0, insSql.c_str(), 3, Firebird::IStatement::PREPARE_PREFETCH_METADATA);
    check(st);
    Firebird::IMessageMetadata* in = stmt->getInputMetadata(&st);
    check(st);
    // The buffer is sized from the input message length; the offsets of the four parameters are
    // read from the same metadata.
    std::vector<unsigned char> buf(in->getMessageLength(&st));
    unsigned off[4], nul[4];
    for (unsigned i = 0; i < 4; ++i) {
        off[i] = in->getOffset(&st, i);
        nul[i] = in->getNullOffset(&st, i);
        // Null indicators are zeroed once and never set again, so every parameter of every row is
        // non-NULL.
        std::memset(&buf[nul[i]], 0, sizeof(short));
    }
    check(st);
    const ISC_DATE baseDate = util->encodeDate(2024, 1, 1);
    char name[64];
    for (int i = 0; i < rows; ++i) {
        const int n = std::snprintf(name, sizeof name, "polozka %d", i);
        std::memcpy(&buf[off[0]], &i, 4);
        const unsigned short len = static_cast<unsigned short>(n);
        // VARCHAR layout: a 2-byte length followed by the bytes. "polozka " plus at most 11
        // characters of a signed int fits in 40.
        std::memcpy(&buf[off[1]], &len, 2);
        std::memcpy(&buf[off[1] + 2], name, len);
        // NUMERIC(15,2) is a scaled integer holding the value times 100, so i * 0.25 is stored as
        // i * 25.
        const ISC_INT64 amount = static_cast<ISC_INT64>(i) * 25; // NUMERIC(15,2)
        std::memcpy(&buf[off[2]], &amount, 8);
        const int secs = 8 * 3600 + i;
        // The seconds from 08:00 carry into the date. For example, i = 57600 gives secs = 86400,
        // the date 2024-01-02 and the time 00:00:00, matching QDateTime::addSecs on the layer
        // side.
        const ISC_DATE d = baseDate + secs / 86400;
        const ISC_TIME tm = util->encodeTime((secs % 86400) / 3600, (secs % 3600) / 60, secs % 60, 0);
        std::memcpy(&buf[off[3]], &d, 4);
        std::memcpy(&buf[off[3] + 4], &tm, 4);
        stmt->execute(&st, tra, in, buf.data(), nullptr, nullptr);
        check(st);
    }
    // The metadata is released and the statement freed before the commit, all inside the timed
    // span.
    in->release();
    stmt->free(&st);
    check(st);
    tra->commit(&st);
    check(st);
    t.insert = since(t0);

    t0 = Clock::now();
    tra = att->startTransaction(&st, 0, nullptr);
    check(st);
    const std::string selSql = "SELECT ID, NAME, AMOUNT, CREATED FROM " + table.toStdString();
    stmt = att->prepare(&st, tra, 0, selSql.c_str(), 3, Firebird::IStatement::PREPARE_PREFETCH_METADATA);
    check(st);
    Firebird::IMessageMetadata* out = stmt->getOutputMetadata(&st);
    check(st);
    std::vector<unsigned char> row(out->getMessageLength(&st));
    // The output offsets overwrite the input offsets held in the same arrays.
    for (unsigned i = 0; i < 4; ++i) {
        off[i] = out->getOffset(&st, i);
        nul[i] = out->getNullOffset(&st, i);
    }
    Firebird::IResultSet* rs = stmt->openCursor(&st, tra, nullptr, nullptr, out, 0);
    check(st);
    std::string s;
    // The loop ends on any result other than RESULT_OK; an error status from the fetch is then
    // raised by the check after the loop.
    while (rs->fetchNext(&st, row.data()) == Firebird::IStatus::RESULT_OK) {
        int id;
        std::memcpy(&id, &row[off[0]], 4);
        unsigned short len;
        std::memcpy(&len, &row[off[1]], 2);
        s.assign(reinterpret_cast<const char*>(&row[off[1] + 2]), len);
        ISC_INT64 amount;
        std::memcpy(&amount, &row[off[2]], 8);
        ISC_TIME tm;
        std::memcpy(&tm, &row[off[3] + 4], 4);
        unsigned h, m, sec, frac;
        util->decodeTime(tm, &h, &m, &sec, &frac);
        // Only the seconds of the time part enter the checksum; the date is not read.
        t.checksum += id + static_cast<long long>(s.size()) + amount / 25 + sec;
    }
    check(st);
    rs->close(&st);
    check(st);
    out->release();
    stmt->free(&st);
    check(st);
    tra->commit(&st);
    check(st);
    // The status object from master->getStatus() is disposed here, after its last use.
    st.dispose();
    t.fetch = since(t0);
    return t;
}

// CPU time brackets the whole call, transaction starts and commits included, and is stored in the
// returned Times.
template <typename F>
Times measured(F&& run)
{
    const double c0 = cpuSeconds();
    Times t = run();
    t.cpu = cpuSeconds() - c0;
    return t;
}

} // namespace

int main(int argc, char** argv)
{
    // atoi gives 0 for a non-number, which means zero rows. rounds is clamped to at least 1.
    const int rows = argc > 2 ? std::atoi(argv[2]) : 200000;
    const int rounds = std::max(1, argc > 3 ? std::atoi(argv[3]) : 5);
    // An empty first argument falls back to the temporary folder. The QTemporaryDir removes the
    // folder with the database when main returns.
    QString base = argc > 1 && argv[1][0] ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath();
    QTemporaryDir dir(base + "/bench_data_layer-XXXXXX");
    if (!dir.isValid()) {
        std::fprintf(stderr, "Nelze vytvořit pracovní složku v %s\n", qPrintable(base));
        return 1;
    }
    try {
        Database db;
        db.DatabaseName = dir.filePath("bench.fdb");
        db.DBParams = {"user_name=SYSDBA", "lc_ctype=WIN1250"};
        // The database is created, then closed so that forced writes can be switched off on the
        // file, then reopened.
        db.CreateDatabase({});
        db.Close();
        disableForcedWrites(db.DatabaseName);
        db.Open();
        // One warm-up pair so that the first measured round does not pay
        // for a cold page cache.
        for (const char* t : {"WB", "WL"})
            execDdl(db, QString("CREATE TABLE %1 (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40), "
                                "AMOUNT NUMERIC(15,2), CREATED TIMESTAMP)")
                            .arg(t));
        // Each round gets a fresh pair of tables, so every run inserts the same keys into an empty
        // table and no run sees another's rows.
        for (int r = 0; r < rounds; ++r)
            for (const char* side : {"B", "L"})
                execDdl(db, QString("CREATE TABLE %1%2 (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40), "
                                    "AMOUNT NUMERIC(15,2), CREATED TIMESTAMP)")
                                .arg(side)
                                .arg(r));
        std::printf("rows: %d, rounds: %d, database: %s\n", rows, rounds, qPrintable(db.DatabaseName));
        // The warm-up results are discarded.
        viaBareApi(db, "WB", rows);
        viaLayer(db, "WL", rows);

        std::vector<double> cpuRatios, wallRatios;
        Times bestBare, bestLayer;
        for (int r = 0; r < rounds; ++r) {
            const QString b = QString("B%1").arg(r), l = QString("L%1").arg(r);
            Times bare, layer;
            // The side that runs first alternates each round, so that neither side always gets the
            // warmer caches.
            if (r % 2 == 0) {
                bare = measured([&] { return viaBareApi(db, b, rows); });
                layer = measured([&] { return viaLayer(db, l, rows); });
            } else {
                layer = measured([&] { return viaLayer(db, l, rows); });
                bare = measured([&] { return viaBareApi(db, b, rows); });
            }
            // A mismatch ends the program with code 1 before the database is dropped.
            if (bare.checksum != layer.checksum) {
                std::fprintf(stderr, "checksums differ: bare %lld, layer %lld\n", bare.checksum, layer.checksum);
                return 1;
            }
            std::printf("round %d: bare %.3f s (cpu %.3f s), layer %.3f s (cpu %.3f s)\n", r + 1, bare.total(),
                        bare.cpu, layer.total(), layer.cpu);
            // These are per-round ratios; their medians are printed below, and the CPU one is the
            // figure that counts.
            cpuRatios.push_back(layer.cpu / bare.cpu);
            wallRatios.push_back(layer.total() / bare.total());
            // The best round is chosen by total wall time, separately for each side, so the two
            // best rounds may differ.
            if (r == 0 || bare.total() < bestBare.total())
                bestBare = bare;
            if (r == 0 || layer.total() < bestLayer.total())
                bestLayer = layer;
        }
        std::printf("bare OO API: insert %.3f s, fetch %.3f s, total %.3f s (best round)\n", bestBare.insert,
                    bestBare.fetch, bestBare.total());
        std::printf("layer:       insert %.3f s, fetch %.3f s, total %.3f s (best round)\n", bestLayer.insert,
                    bestLayer.fetch, bestLayer.total());
        std::printf("ratio wall time layer/bare (median of rounds): %.2f\n", median(wallRatios));
        std::printf("ratio layer/bare: %.2f\n", median(cpuRatios));
        // The database is dropped only on the success path; on an exception only the temporary
        // folder's removal remains.
        db.DropDatabase();
    } catch (const FbError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
