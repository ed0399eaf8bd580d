// The address-register load through p_UpdateUirAdr against a bare loop on
// the raw Firebird OO API that does the same database work with the same
// commit points: in one transaction "delete from UIRADR", one prepared
// insert per line of the file, "set generator GEN_UIRADR to n", one commit.
// Each side has its own database of the product layout holding the list of
// the previous load, so every measured load replaces a whole list. The sides
// alternate from round to round; the medians are printed, with forced writes
// on and off, and the ratios are the medians over the rounds of the ratio
// within each round (a slow moment of the machine falls on both sides of
// one round, not on one side's median).
//
//   bench_codelists [lines] [rounds] [folder]
//
// lines defaults to 1,000,000, rounds to 5. The bare loop reads the file in
// blocks, splits it at CR and LF, skips blank lines, splits the four fields
// at ";", trims them, maps the merged municipality codes and binds the
// WIN1250 bytes as they are (the connection is WIN1250): the least a client
// must do. What the ratio shows is what the updater adds: decoding and
// checking every byte, counting the lines for the progress, the per-row
// guard, the error-file bookkeeping, the wait window and the message
// processing.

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

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

using Clock = std::chrono::steady_clock;

using qdbench::check;
using qdbench::median;
using qdbench::setForcedWrites;
using qdbench::since;

namespace {

void makeDb(qd::fb::Database& db, const QString& path, bool forcedWrites)
{
    db.DatabaseName = path;
    db.DBParams = QStringList { QStringLiteral("user_name=SYSDBA"), QStringLiteral("lc_ctype=WIN1250") };
    db.CreateDatabase();
    for (const char* sql :
        { "CREATE TABLE UIRADR (ID_UIRADR INTEGER NOT NULL, NUTS5 VARCHAR(6), ULICE VARCHAR(60), "
          "OBEC VARCHAR(60), PSC VARCHAR(6), CONSTRAINT PK_UIRADR PRIMARY KEY (ID_UIRADR))",
            "CREATE GENERATOR GEN_UIRADR" }) {
        qd::fb::Query q(&db);
        q.SQL = QStringList { QString::fromLatin1(sql) };
        q.ExecQuery();
        db.DefaultTransaction().Commit();
    }
    db.Close();
    setForcedWrites(path, forcedWrites);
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

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

std::string_view mappedCode(std::string_view code)
{
    static const std::pair<std::string_view, std::string_view> map[] = { { "582786", "550973" },
        { "505927", "555321" }, { "554821", "545911" }, { "555134", "574716" }, { "554791", "546003" } };
    for (const auto& [from, to] : map)
        if (code == from)
            return to;
    return code;
}

class BareSide {
public:
    explicit BareSide(const QString& path)
    {
        master_ = Firebird::fb_get_master_interface();
        Firebird::IXpbBuilder* dpb
            = master_->getUtilInterface()->getXpbBuilder(&st_, Firebird::IXpbBuilder::DPB, nullptr, 0);
        check(st_);
        dpb->insertString(&st_, isc_dpb_user_name, "SYSDBA");
        dpb->insertString(&st_, isc_dpb_lc_ctype, "WIN1250");
        check(st_);
        Firebird::IProvider* prov = master_->getDispatcher();
        const std::string name = path.toStdString();
        att_ = prov->attachDatabase(&st_, name.c_str(), dpb->getBufferLength(&st_), dpb->getBuffer(&st_));
        check(st_);
        prov->release();
        dpb->dispose();
    }
    ~BareSide()
    {
        if (att_) {
            att_->detach(&st_);
            if (st_.getState() & Firebird::IStatus::STATE_ERRORS)
                std::fprintf(stderr, "bench_codelists: detach failed\n");
        }
        st_.dispose();
    }
    BareSide(const BareSide&) = delete;
    BareSide& operator=(const BareSide&) = delete;

    // The same statements and the one commit of the updater.
    qint64 load(const QString& file)
    {
        // The transaction the data layer starts.
        Firebird::ITransaction* tra = qdbench::startDataLayerTransaction(master_, st_, att_);

        att_->execute(&st_, tra, 0, "delete from UIRADR", 3, nullptr, nullptr, nullptr, nullptr);
        check(st_);
        Firebird::IStatement* stmt = att_->prepare(&st_, tra, 0,
            "insert into UIRADR\r\n(ID_UIRADR, NUTS5, ULICE, OBEC, PSC)\r\nvalues\r\n(?, ?, ?, ?, ?)", 3,
            Firebird::IStatement::PREPARE_PREFETCH_METADATA);
        check(st_);
        Firebird::IMessageMetadata* in = stmt->getInputMetadata(&st_);
        check(st_);
        std::vector<unsigned char> msg(in->getMessageLength(&st_));
        unsigned off[5], nul[5], len[5];
        for (unsigned i = 0; i < 5; ++i) {
            off[i] = in->getOffset(&st_, i);
            nul[i] = in->getNullOffset(&st_, i);
            len[i] = in->getLength(&st_, i);
            std::memset(&msg[nul[i]], 0, sizeof(short));
        }
        check(st_);
        auto bind = [&](unsigned i, std::string_view v) {
            const unsigned short n = static_cast<unsigned short>(std::min<size_t>(v.size(), len[i]));
            std::memcpy(&msg[off[i]], &n, 2);
            std::memcpy(&msg[off[i] + 2], v.data(), n);
        };

        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            throw std::runtime_error("cannot read the address file");
        std::string pending;
        std::vector<char> block(1 << 16);
        qint64 n = 0;
        auto oneLine = [&](std::string_view line) {
            if (trimmed(line).empty())
                return;
            std::string_view fields[4];
            for (int k = 0; k < 4; ++k) {
                const size_t at = line.find(';');
                fields[k] = trimmed(at == std::string_view::npos ? line : line.substr(0, at));
                line = at == std::string_view::npos ? std::string_view() : line.substr(at + 1);
            }
            ++n;
            const int id = static_cast<int>(n);
            std::memcpy(&msg[off[0]], &id, 4);
            bind(1, mappedCode(fields[0]));
            bind(2, fields[1]);
            bind(3, fields[2]);
            bind(4, fields[3]);
            stmt->execute(&st_, tra, in, msg.data(), nullptr, nullptr);
            check(st_);
        };
        for (;;) {
            const qint64 got = f.read(block.data(), static_cast<qint64>(block.size()));
            if (got < 0)
                throw std::runtime_error("cannot read the address file");
            if (got == 0)
                break;
            pending.append(block.data(), static_cast<size_t>(got));
            size_t from = 0;
            for (;;) {
                const size_t at = pending.find_first_of("\r\n", from);
                if (at == std::string::npos)
                    break;
                oneLine(std::string_view(pending).substr(from, at - from));
                from = at + 1;
            }
            pending.erase(0, from);
        }
        oneLine(pending);
        in->release();
        stmt->free(&st_);
        check(st_);
        const std::string gen = "set generator GEN_UIRADR to " + std::to_string(n);
        att_->execute(&st_, tra, 0, gen.c_str(), 3, nullptr, nullptr, nullptr, nullptr);
        check(st_);
        tra->commit(&st_);
        check(st_);
        return n;
    }

private:
    Firebird::IMaster* master_ = nullptr;
    Firebird::CheckStatusWrapper st_ { Firebird::fb_get_master_interface()->getStatus() };
    Firebird::IAttachment* att_ = nullptr;
};

// The end state both sides must reach: rows, a checksum of their values and
// the generator.
QString endState(qd::fb::Database& db)
{
    db.DefaultTransaction().StartIfNeeded();
    qd::fb::Query q(&db);
    q.SQL = QStringList { QStringLiteral(
        "SELECT COUNT(*), SUM(ID_UIRADR), SUM(CHAR_LENGTH(NUTS5) + CHAR_LENGTH(ULICE) + CHAR_LENGTH(OBEC) "
        "+ CHAR_LENGTH(PSC)), MAX(ULICE), MIN(OBEC), GEN_ID(GEN_UIRADR, 0) FROM UIRADR") };
    q.ExecQuery();
    QStringList parts;
    for (int i = 0; i < q.FieldCount(); ++i)
        parts << q.Fields(i).AsString();
    q.Close();
    db.DefaultTransaction().Commit();
    return parts.join(QLatin1Char('|'));
}

bool forcedWritesOf(qd::fb::Database& db)
{
    db.DefaultTransaction().StartIfNeeded();
    qd::fb::Query q(&db);
    q.SQL = QStringList { QStringLiteral("SELECT MON$FORCED_WRITES FROM MON$DATABASE") };
    q.ExecQuery();
    const bool on = q.Fields(0).AsInteger() != 0;
    q.Close();
    db.DefaultTransaction().Commit();
    return on;
}

struct Result {
    double updater = 0; // median wall-clock seconds
    double bare = 0;
    double ratio = 0; // median of the wall-clock ratios within the rounds
};

Result measure(const QString& folder, const QString& dataDir, const QString& file, qint64 lines, int rounds,
    bool forcedWrites)
{
    // The updaters tell the layout by the database's file name.
    const QString tag = forcedWrites ? QStringLiteral("/fw-on") : QStringLiteral("/fw-off");
    QDir().mkpath(folder + tag + QStringLiteral("/upd"));
    QDir().mkpath(folder + tag + QStringLiteral("/bare"));
    const QString updPath = folder + tag + QStringLiteral("/upd/zhevor.fdb");
    const QString barePath = folder + tag + QStringLiteral("/bare/zhevor.fdb");
    qd::fb::Database updDb;
    makeDb(updDb, updPath, forcedWrites);
    qd::fb::Database bareDb; // for setting up and checking only
    makeDb(bareDb, barePath, forcedWrites);
    updDb.Open();
    bareDb.Open();
    if (forcedWritesOf(updDb) != forcedWrites || forcedWritesOf(bareDb) != forcedWrites)
        throw std::runtime_error("forced writes not as asked");

    // CPU time of the process, the embedded engine's threads included.
    using Time = qdbench::Timing;
    auto runUpdater = [&] {
        updDb.DefaultTransaction().StartIfNeeded();
        const double c0 = qdbench::cpuSeconds();
        const auto t0 = Clock::now();
        if (!p_UpdateUirAdr(updDb, 2, dataDir))
            throw std::runtime_error("p_UpdateUirAdr failed");
        const Time t { since(t0), qdbench::cpuSeconds() - c0 };
        // Its transaction ends here, outside the time, as the caller's would.
        updDb.DefaultTransaction().Commit();
        return t;
    };
    auto bare = std::make_unique<BareSide>(barePath);
    auto runBare = [&] {
        const double c0 = qdbench::cpuSeconds();
        const auto t0 = Clock::now();
        if (bare->load(file) != lines)
            throw std::runtime_error("bare loop: wrong number of rows");
        return Time { since(t0), qdbench::cpuSeconds() - c0 };
    };

    // Both lists filled once, so each measured load replaces a whole list.
    runUpdater();
    runBare();
    std::vector<Time> upd, bar;
    for (int r = 0; r < rounds; ++r) {
        Time u, b;
        if (r % 2 == 0) {
            u = runUpdater();
            b = runBare();
        } else {
            b = runBare();
            u = runUpdater();
        }
        upd.push_back(u);
        bar.push_back(b);
        std::printf(
            "  round %d (%s first): p_UpdateUirAdr %.2f s (cpu %.2f s), bare loop %.2f s (cpu %.2f s)\n",
            r + 1, r % 2 == 0 ? "updater" : "bare", u.wall, u.cpu, b.wall, b.cpu);
        std::fflush(stdout);
    }
    auto medianOf = [](const std::vector<Time>& runs, bool cpu) {
        std::vector<double> v;
        for (const Time& t : runs)
            v.push_back(cpu ? t.cpu : t.wall);
        return median(v);
    };
    std::printf("  median cpu: p_UpdateUirAdr %.2f s, bare loop %.2f s (ratio %.2f)\n", medianOf(upd, true),
        medianOf(bar, true), qdbench::pairedRatio(upd, bar, true));
    const QString updState = endState(updDb), bareState = endState(bareDb);
    if (updState != bareState)
        throw std::runtime_error(("end states differ: " + updState + " / " + bareState).toStdString());
    bare.reset();
    updDb.DropDatabase();
    bareDb.DropDatabase();
    return { medianOf(upd, false), medianOf(bar, false), qdbench::pairedRatio(upd, bar, false) };
}

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QD_UNATTENDED", "1");
    QApplication app(argc, argv);
    const qint64 lines = argc > 1 ? std::atoll(argv[1]) : 1000000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    QTemporaryDir tmp(
        argc > 3 ? QString::fromLocal8Bit(argv[3]) + QStringLiteral("/bench_codelists-XXXXXX") : QString());
    if (!tmp.isValid() || lines <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: bench_codelists [lines] [rounds] [folder]\n");
        return 2;
    }
    try {
        const QString data = tmp.path() + QStringLiteral("/data/");
        QDir().mkpath(data);
        const QString file = data + QStringLiteral("uiradr2012.12.csv");
        const auto t0 = Clock::now();
        generate(file, lines);
        std::printf("file: %lld lines, %.1f MB, generated in %.1f s; %d rounds, sides alternating\n",
            static_cast<long long>(lines), static_cast<double>(QFile(file).size()) / 1e6, since(t0), rounds);
        for (const bool fw : { true, false }) {
            std::printf("forced writes %s:\n", fw ? "on" : "off");
            const Result m = measure(tmp.path(), data, file, lines, rounds, fw);
            std::printf("  median: p_UpdateUirAdr %.2f s, bare loop %.2f s\n", m.updater, m.bare);
            std::printf("ratio updater/bare (forced writes %s): %.2f\n", fw ? "on" : "off", m.ratio);
            std::fflush(stdout);
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_codelists: %s\n", e.what());
        return 1;
    }
}
