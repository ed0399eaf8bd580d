// Log names and the texts of the log pieces, byte for byte.
#include "upgrade/UpgradeLog.h"

#include <gtest/gtest.h>

namespace {

// Each case strips a server prefix such as "srv:" and the directories, cuts the file name at its
// first dot, lower-cases it and adds "_upd_" and the label without dots. For example,
// "/var/db/ZHEVOR.old.gdb" with "1.5.0" gives "zhevor" plus "_upd_150.txt", so everything after
// the first dot is lost, not only the extension.
TEST(UpgradeLogName, DotsRemovedLowerCased)
{
    struct {
        const char* db;
        const char* label;
        const char* name;
    } cases[] = {
        { "Zhevor.gdb", "1.7.8_1.7.9", "zhevor_upd_178_179.txt" },
        { "C:\\Data\\Zhevor.gdb", "1.7.9_data", "zhevor_upd_179_data.txt" },
        { "srv:D:\\Data\\zhevor2012.gdb", "1.7.8_1.7.9", "zhevor2012_upd_178_179.txt" },
        { "srv:/var/db/Zhevor.fdb", "1.7.8_1.7.9", "zhevor_upd_178_179.txt" },
        { "/var/db/ZHEVOR.old.gdb", "1.5.0", "zhevor_upd_150.txt" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            p_UpgradeLogName(QString::fromUtf8(c.db), QString::fromUtf8(c.label)), QString::fromUtf8(c.name))
            << c.db;
    // The label shown in the banners comes from the same base name, upper-cased: "Zhevor.old.gdb"
    // gives "ZHEVOR".
    EXPECT_EQ(p_LogDbLabel("srv:D:\\Data\\zhevor2012.gdb"), "ZHEVOR2012");
    EXPECT_EQ(p_LogDbLabel("/var/db/Zhevor.old.gdb"), "ZHEVOR");
}

// The 80-dash rule that each banner writes twice above and twice below its text; the OK and error
// blocks use a 10-dash rule instead.
const QString D(80, u'-');

TEST(UpgradeLogPieces, BannersAndBlocks)
{
    // The start banner is the only one that puts the database path on its own line under the
    // title. Every line of every piece ends in CRLF, including the last.
    EXPECT_EQ(p_LogStartBanner("T", "ZHEVOR", "1.7.8_1.7.9", "srv:/db/Zhevor.gdb"),
        D + "\r\n" + D + "\r\nT ... START AKTUALIZACE ZHEVOR 1.7.8_1.7.9\r\nsrv:/db/Zhevor.gdb\r\n" + D
            + "\r\n" + D + "\r\n");
    EXPECT_EQ(p_LogKonecBanner("T", "ZHEVOR", "1.7.9_data"),
        D + "\r\n" + D + "\r\nT ... KONEC AKTUALIZACE ZHEVOR 1.7.9_data\r\n" + D + "\r\n" + D + "\r\n");
    EXPECT_EQ(p_LogChybaBanner("T", "ZHEVOR", "1.7.8_1.7.9"),
        D + "\r\n" + D + "\r\nT ... AKTUALIZACE ZHEVOR 1.7.8_1.7.9 - CHYBA !!!\r\n" + D + "\r\n" + D
            + "\r\n");
    EXPECT_EQ(p_LogOkBlock("T", "SELECT 1"), "----------\r\nT ... OK\r\n\r\nSELECT 1\r\n----------\r\n");
    // The message's own CRLF is kept as it is, and the error block adds a blank line between the
    // statement and the message, which the OK block lacks.
    EXPECT_EQ(p_LogChybaBlock("T", "DROP X", QString::fromUtf8("Chyba\r\nřádek 2")),
        QString::fromUtf8(
            "----------\r\nT ... CHYBA!!!\r\n\r\nDROP X\r\n\r\nChyba\r\nřádek 2\r\n----------\r\n"));
}

// The blocks of a group are written straight in UTF-8; they are the blocks
// p_LogOkBlock makes.
TEST(UpgradeLogPieces, Utf8OkBlocksAreTheTextBlocks)
{
    // The statements cover an empty one, one with an embedded CRLF and 5000 two-byte characters,
    // so that the byte path and the text path are compared on each of them.
    const QString time = QStringLiteral("14.12.2026 21:30:00");
    const QStringList statements { QString::fromUtf8("UPDATE SUBJEKT SET NAZEV = 'Příliš žluťoučký' WHERE ID = 1"),
        QString(), QStringLiteral("INSERT INTO T VALUES ('a\r\nb')"), QString(5000, u'ř') };
    // Both start with "prefix" to check that each call appends to what is already there instead of
    // replacing it.
    QByteArray bytes = "prefix";
    QString text = QStringLiteral("prefix");
    for (const QString& statement : statements) {
        p_AppendLogOkBlockUtf8(bytes, time.toUtf8(), statement);
        text += p_LogOkBlock(time, statement);
    }
    EXPECT_EQ(bytes, text.toUtf8());
}

TEST(UpgradeLogPieces, PercentInTheDatabaseNameIsText)
{
    // If the path were put into the banner through placeholder substitution, "%1", "%2" and "%s"
    // would be replaced; the path must come out unchanged.
    const QString banner = p_LogStartBanner("12:00", "ZHEVOR", "1.7.8_1.7.9", "/data/%1 %2 %s/Zhevor.gdb");
    EXPECT_TRUE(banner.contains("\r\n/data/%1 %2 %s/Zhevor.gdb\r\n"));
    EXPECT_TRUE(banner.contains("12:00 ... START AKTUALIZACE ZHEVOR 1.7.8_1.7.9\r\n"));
}

TEST(UpgradeLogPieces, TimeStampHasDateAndClockTime)
{
    // Only zero-padded minutes and seconds are required, and the zone must not be written; the
    // rest of the format is left free.
    const QString stamp = p_LogTimeStamp(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
    EXPECT_TRUE(stamp.contains("07")) << stamp.toStdString();
    EXPECT_TRUE(stamp.contains("09")) << stamp.toStdString();
    EXPECT_FALSE(stamp.contains("UTC")) << stamp.toStdString();
}

} // namespace

#include "tests/support/testenv.h"

#include <QFile>
#include <QThread>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace {

// A file that cannot be opened reads as "<missing>" rather than as empty, so an expected empty
// file and an absent one are told apart.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Appends to the session's own path are buffered, while any other path is written at once.
TEST(UpgradeLogSession, BlocksAreWrittenWithin100msAndAtTheEndAndSurviveRemoval)
{
    qdtest::TempDir dir;
    const QString log = dir.file("zhevor_upd_178_179.txt");
    const QString other = dir.file("jiny.txt");
    {
        TUpgradeLogSession session(log);
        p_AppendLogText(log, QString::fromUtf8("první blok"));
        p_AppendLogText(log, QString::fromUtf8("druhý blok"));
        // Other files still go through the library's line writer at once.
        p_AppendLogText(other, "jinam");
        EXPECT_EQ(fileBytes(other), QByteArray("jinam\r\n"));
        // Sleeping past the 100 ms window makes the next append write the whole buffer, all three
        // blocks.
        QThread::msleep(120);
        p_AppendLogText(log, QString::fromUtf8("třetí blok"));
        // 100 ms after the first block everything so far is in the file.
        EXPECT_EQ(fileBytes(log), QString::fromUtf8("první blok\r\ndruhý blok\r\ntřetí blok\r\n").toUtf8());
        p_AppendLogText(log, "před oknem");
        p_FlushUpgradeLogs();
        EXPECT_TRUE(fileBytes(log).endsWith(QString::fromUtf8("před oknem\r\n").toUtf8()));
        // The buffer is empty after the flush, so only text appended after the removal reaches the
        // new file.
        ASSERT_TRUE(QFile::remove(log));
        p_AppendLogText(log, "po smazání");
    }
    // The end of the session writes the rest, into a new file when the old
    // one was removed.
    EXPECT_EQ(fileBytes(log), QString::fromUtf8("po smazání\r\n").toUtf8());
    // Once the session has ended, appends to the same path go straight to the file, after what the
    // session wrote.
    p_AppendLogText(log, "po relaci");
    EXPECT_EQ(fileBytes(log), QString::fromUtf8("po smazání\r\npo relaci\r\n").toUtf8());
}

// A signal's flush (another thread) that came between a group's commit and
// its last OK block wrote the log with a part of the committed group, and the
// process ended there. The flush now waits for the commit's hold.
TEST(UpgradeLogSession, AFlushFromAnotherThreadWaitsUntilTheCommittedBlocksAreAllIn)
{
    qdtest::TempDir dir;
    const QString log = dir.file("skupina.txt");
    TUpgradeLogSession session(log);
    std::atomic<bool> flushed { false };
    std::thread signalThread;
    {
        // While the hold lives, a flush from another thread blocks: after 150 ms it has not
        // returned and the file has not been created.
        const TUpgradeLogCommitHold hold;
        p_AppendLogText(log, "prvni blok skupiny");
        signalThread = std::thread([&] {
            p_FlushUpgradeLogs();
            flushed = true;
        });
        QThread::msleep(150);
        EXPECT_FALSE(flushed);
        EXPECT_FALSE(QFile::exists(log));
        p_AppendLogText(log, "posledni blok skupiny");
    }
    // The flush can finish only after the hold's scope ends, so the file holds both blocks of the
    // group.
    signalThread.join();
    EXPECT_TRUE(flushed);
    EXPECT_EQ(fileBytes(log), QByteArray("prvni blok skupiny\r\nposledni blok skupiny\r\n"));
}

TEST(UpgradeLogSession, AnExceptionLeavingTheRunStillWritesEverything)
{
    qdtest::TempDir dir;
    const QString log = dir.file("log.txt");
    try {
        // The session's destructor runs during stack unwinding, and that alone puts the buffered
        // block in the file.
        TUpgradeLogSession session(log);
        p_AppendLogText(log, "blok");
        throw std::runtime_error("konec");
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "konec");
    }
    EXPECT_EQ(fileBytes(log), QByteArray("blok\r\n"));
}

} // namespace
