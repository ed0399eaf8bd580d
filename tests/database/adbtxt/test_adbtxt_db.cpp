// Dataset text exchange on a real database: export, both imports, the side
// file, the converter's repairs and the error entries.
#include "database/ADBTxt.h"

#include "database/ADBTxtFormat.h"
#include "database/QDMaint.h"
#include "platform/firebird/fbdataset.h"
#include "platform/firebird/fbdb.h"
#include "platform/firebird/fbquery.h"
#include "platform/text/qdtext.h"
#include "tests/support/fbtestdb.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Two tables with identical columns, so rows exported from ZDROJ and imported into CIL can be
// compared cell by cell with dump.
const char* kSchema
    = "CREATE TABLE ZDROJ (ID INTEGER NOT NULL PRIMARY KEY, NAZEV VARCHAR(60), CENA NUMERIC(12,2), KURZ "
      "DOUBLE PRECISION, "
      "DATUM DATE, CAS TIME, ZMENA TIMESTAMP, VELKE BIGINT, POZN BLOB SUB_TYPE TEXT, OBR BLOB SUB_TYPE 0);\n"
      "CREATE TABLE CIL (ID INTEGER NOT NULL PRIMARY KEY, NAZEV VARCHAR(60), CENA NUMERIC(12,2), KURZ DOUBLE "
      "PRECISION, "
      "DATUM DATE, CAS TIME, ZMENA TIMESTAMP, VELKE BIGINT, POZN BLOB SUB_TYPE TEXT, OBR BLOB SUB_TYPE 0);\n";

// A file that cannot be opened reads as an empty array, so a missing file compares as empty.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void writeFile(const QString& path, const QString& text)
{
    QFile f(path);
    // ASSERT_TRUE in a void helper only returns from the helper; the calling test carries on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(qd::text::toWin1250(text));
}

// A dataset over a table with the statements the maintenance routines
// generate for it.
std::unique_ptr<qd::fb::DataSet> tableDataSet(qd::fb::Database& db, const QString& table)
{
    QString sel, ref, ins, upd, del;
    // Failure throws instead of asserting, so a missing table ends the test with an exception.
    if (!p_BuildTableSql(&db, table, sel, ref, ins, upd, del, true))
        throw std::runtime_error("no statements for " + table.toStdString());
    auto ds = std::make_unique<qd::fb::DataSet>(&db);
    ds->SelectSQL << sel;
    ds->InsertSQL << ins;
    ds->UpdateSQL << upd;
    ds->DeleteSQL << del;
    return ds;
}

// Every row of a table as text, for comparing two tables.
QStringList dump(qd::fb::Database& db, const QString& table)
{
    qd::fb::Query q(&db);
    // ORDER BY 1 sorts on the first column, which keeps the row order stable between two tables.
    // Cells become "<null>", hex for blobs or AsString, joined with '|'.
    q.SQL << "SELECT * FROM " + table + " ORDER BY 1";
    q.ExecQuery();
    QStringList rows;
    while (!q.Eof()) {
        QStringList cells;
        for (int i = 0; i < q.FieldCount(); ++i)
            cells << (q.Fields(i).IsNull() ? QStringLiteral("<null>")
                    : q.Fields(i).Type() == qd::fb::FieldType::Blob
                    ? QString::fromLatin1(q.Fields(i).AsBytes().toHex())
                    : q.Fields(i).AsString());
        rows << cells.join('|');
        q.Next();
    }
    q.Close();
    return rows;
}

class ADBTxtDb : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets a fresh embedded database. The three rows cover a memo with a line break,
        // binary bytes, a name with quotes, a comma and a tab, an empty memo, padding spaces and a
        // large double.
        fx = std::make_unique<qdtest::EmbeddedDb>();
        fx->run(kSchema);
        fx->run("INSERT INTO ZDROJ VALUES (1, 'obyčejný', 12.5, 0.125, '2014-05-19', '15:30:00', "
                "'2014-05-19 15:30:12', 9000000000, 'poznámka\r\nna dva řádky', x'00FF10');\n"
                "INSERT INTO ZDROJ VALUES (2, 'se \"uvozovkami\", čárkou\tatabulátorem', -3, NULL, NULL, "
                "NULL, NULL, "
                "NULL, '', NULL);\n"
                "INSERT INTO ZDROJ VALUES (3, '  mezery  ', NULL, 1e20, '1999-12-31', '00:00:01', NULL, -1, "
                "NULL, "
                "x'0D0A22');\n");
        // The side file is read from the same folder as data.mem.
        path = fx->folder() + "/data.txt";
    }
    void TearDown() override { fx.reset(); }

    std::unique_ptr<qdtest::EmbeddedDb> fx;
    QString path;
};

} // namespace

TEST_F(ADBTxtDb, ExportAndSimpleImportRoundTrip)
{
    auto& db = fx->db();
    auto src = tableDataSet(db, "ZDROJ");
    TADBTxt txt;
    txt.Dataset = src.get();
    txt.TextFile = path;
    QStringList events;
    txt.BeforeOpenTable = [&](QObject*) { events << "BeforeOpenTable"; };
    txt.AfterCloseTable = [&](QObject*) { events << "AfterCloseTable"; };
    txt.AfterExport = [&](QObject*) { events << "AfterExport"; };
    int progressed = 0;
    // Progress arrives once per record with done counting 0, 1, 2 and total 3, so progressed ends
    // at 3.
    txt.ExportProgress = [&](QObject*, int done, int total, bool&) {
        EXPECT_EQ(done, progressed++);
        EXPECT_EQ(total, 3);
    };
    txt.Export();
    EXPECT_EQ(txt.TotalRecord(), 3);
    EXPECT_EQ(progressed, 3);
    EXPECT_EQ(events, (QStringList { "BeforeOpenTable", "AfterExport", "AfterCloseTable" }));
    // The export closes the dataset it opened.
    EXPECT_FALSE(src->Active());

    const QByteArray bytes = readFile(path);
    // The first record is the quoted record count, ending in CRLF.
    EXPECT_TRUE(bytes.startsWith("\"3\"\r\n"));
    const QStringList records = p_SplitRecords(qd::text::fromWin1250(bytes));
    ASSERT_EQ(records.size(), 4); // the memo's line break stays inside its quotes in the side file
    EXPECT_EQ(p_SplitLine(records[2], '\t').value(1), "se \"uvozovkami\", čárkou\tatabulátorem");
    EXPECT_EQ(p_SplitLine(records[3], '\t').value(1), "  mezery  ");
    // Binary and memo contents sit in the side file, sizes in the lines.
    const QByteArray mem = readFile(fx->folder() + "/data.mem");
    EXPECT_EQ(mem,
        qd::text::toWin1250("poznámka\r\nna dva řádky") + QByteArray::fromHex("00FF10")
            + QByteArray::fromHex("0D0A22"));
    // Field 8 is POZN; its text holds the memo's length in WIN1250 bytes, which is where that
    // memo's contents start and end in the side file.
    EXPECT_EQ(p_SplitLine(records[1], '\t').value(8),
        QString::number(qd::text::toWin1250("poznámka\r\nna dva řádky").size()));
    EXPECT_EQ(p_SplitLine(records[2], '\t').value(8), "0");

    auto dst = tableDataSet(db, "CIL");
    // The same object is reused, so the import reads back the file and side file just written, now
    // into CIL.
    txt.Dataset = dst.get();
    int added = 0;
    txt.OnAddRecord = [&](QObject*) { ++added; };
    txt.Import();
    EXPECT_EQ(added, 3);
    db.DefaultTransaction().Commit();
    // An empty memo travels as size 0 and comes back empty (NULL).
    p_ExecSql("UPDATE ZDROJ SET POZN = NULL WHERE ID = 2", &db);
    EXPECT_EQ(dump(db, "CIL"), dump(db, "ZDROJ"));
}

TEST_F(ADBTxtDb, CommaDelimiterAndCzechNumbersSurviveTheExtendedImport)
{
    // Czech is the default only while TADBTxt is constructed; the check after resetting shows that
    // TextForms kept the locale from construction time.
    QLocale::setDefault(QLocale(QLocale::Czech, QLocale::CzechRepublic));
    auto& db = fx->db();
    auto src = tableDataSet(db, "ZDROJ");
    TADBTxt txt;
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(txt.TextForms.locale.decimalPoint(), ",");
    txt.Delimiter = ',';
    txt.Dataset = src.get();
    txt.TextFile = path;
    txt.Export();
    EXPECT_FALSE(
        p_SplitLine(p_SplitRecords(qd::text::fromWin1250(readFile(path)))[1], ',').value(2).contains('.'));

    auto dst = tableDataSet(db, "CIL");
    txt.Dataset = dst.get();
    // Preset to show that the extended import clears a previous error list.
    QString errors = "stale";
    txt.Import(QString(), errors);
    EXPECT_TRUE(errors.isEmpty()) << errors.toStdString();
    db.DefaultTransaction().Commit();
    p_ExecSql("UPDATE ZDROJ SET POZN = NULL WHERE ID = 2", &db);
    EXPECT_EQ(dump(db, "CIL"), dump(db, "ZDROJ"));
}

TEST_F(ADBTxtDb, NoSideFileWithoutBinaryContents)
{
    auto& db = fx->db();
    // Both blob columns empty means there are no binary contents, so the export must not create a
    // side file.
    p_ExecSql("UPDATE ZDROJ SET POZN = NULL, OBR = NULL", &db);
    auto src = tableDataSet(db, "ZDROJ");
    TADBTxt txt;
    txt.Dataset = src.get();
    txt.TextFile = path;
    txt.Export();
    EXPECT_FALSE(QFileInfo::exists(fx->folder() + "/data.mem"));
}

TEST_F(ADBTxtDb, MissingNamesAreRefusedBeforeAnythingOpens)
{
    TADBTxt txt;
    QString errors;
    try {
        // The export checks the file name before anything else; the dataset is also unset here.
        txt.Export();
        FAIL();
    } catch (const TADBTxtError& e) {
        EXPECT_EQ(e.message(), "ADBTxt Error: Please write backup Text file name.");
    }
    txt.TextFile = path;
    try {
        txt.Import();
        FAIL();
    } catch (const TADBTxtError& e) {
        EXPECT_EQ(e.message(), "ADBTxt Error : Dataset is not specified");
    }
    try {
        txt.Import("", errors);
        FAIL();
    } catch (const TADBTxtError& e) {
        // The extended import reports the same missing dataset in its own Czech wording.
        EXPECT_EQ(e.message(), "Chyba: Není určen datový zdroj!");
    }
    txt.TextFile.clear();
    try {
        // With both the file name and the dataset missing, the file name message wins, so the
        // extended import checks the file name first.
        txt.Import("", errors);
        FAIL();
    } catch (const TADBTxtError& e) {
        EXPECT_EQ(e.message(), "Chyba: Není zadán název importního souboru!");
    }
}

TEST_F(ADBTxtDb, ConverterRepairsAndErrorEntriesForARetry)
{
    auto& db = fx->db();
    fx->run("CREATE TABLE EVIDENCE (ID INTEGER NOT NULL PRIMARY KEY, TAJNE SMALLINT NOT NULL CHECK (TAJNE IN "
            "(0, 1)), "
            "PORADCIS INTEGER, MNOZSTVI INTEGER, POZN BLOB SUB_TYPE TEXT);\n");
    // Line 2: TAJNE is no number (repaired to 0); line 3: TAJNE 5 (made 0);
    // line 4: PORADCIS is no number (repaired to 1); line 5: MNOZSTVI is no
    // number (an error); line 6: a duplicate key (an error). The memo sizes
    // keep the side file aligned even for lines that fail.
    writeFile(path,
        "\"7\"\r\n"
        "\"1\"\t\"1\"\t\"7\"\t\"10\"\t\"2\"\r\n"
        "\"2\"\t\"x\"\t\"7\"\t\"10\"\t\"0\"\r\n"
        "\"3\"\t\"5\"\t\"\"\t\"10\"\t\"0\"\r\n"
        "\"4\"\t\"0\"\t\"abc\"\t\" \"\t\"0\"\r\n"
        "\"5\"\t\"1\"\t\"1\"\t\"hodně\"\t\"3\"\r\n"
        "\"1\"\t\"1\"\t\"1\"\t\"1\"\t\"2\"\r\n"
        "\"7\"\t\"0\"\t\"1\"\t\"1\"\t\"4\"\r\n");
    {
        QFile mem(fx->folder() + "/data.mem");
        ASSERT_TRUE(mem.open(QIODevice::WriteOnly));
        mem.write("aaBBBccdddd");
    }
    auto ds = tableDataSet(db, "EVIDENCE");
    TADBTxt txt;
    txt.Dataset = ds.get();
    txt.TextFile = path;
    std::vector<std::pair<QString, int>> reported;
    txt.ImportError = [&](QObject*, const QString& mess, int recNo, TADBTxtErrorResponse&) {
        reported.emplace_back(mess, recNo);
    };
    QString errors;
    txt.Import(QString(), errors);
    db.DefaultTransaction().Commit();
    // The rows show the repairs: TAJNE forced to 0, the empty PORADCIS stored as NULL, the blank
    // MNOZSTVI as NULL and a memo size of 0 as NULL.
    EXPECT_EQ(dump(db, "EVIDENCE"),
        (QStringList { "1|1|7|10|aa", "2|0|7|10|<null>", "3|0|<null>|10|<null>", "4|0|1|<null>|<null>",
            "7|0|1|1|dddd" }));

    // One entry per failed line. Each starts with the data line's number (counting from 1 after
    // the header), then the field, the value and the message.
    const QStringList entries = p_FromCommaText(errors);
    ASSERT_EQ(entries.size(), 2) << errors.toStdString();
    EXPECT_EQ(entries[0], "5. Údaj: MNOZSTVI, Hodnota: hodně, Chyba: 'hodně' is not a valid integer value");
    EXPECT_TRUE(entries[1].startsWith("6. ")) << entries[1].toStdString();
    // The engine's message for the duplicate key lands in an entry without CRLF.
    EXPECT_FALSE(entries[1].contains("\r\n"));
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[0].second, 4); // lines read before it
    EXPECT_EQ(reported[1].second, 5);

    // The failed lines corrected and passed back: exactly those lines again.
    writeFile(path,
        "\"7\"\r\n"
        "\"1\"\t\"1\"\t\"7\"\t\"10\"\t\"2\"\r\n"
        "\"2\"\t\"x\"\t\"7\"\t\"10\"\t\"0\"\r\n"
        "\"3\"\t\"5\"\t\"\"\t\"10\"\t\"0\"\r\n"
        "\"4\"\t\"0\"\t\"abc\"\t\" \"\t\"0\"\r\n"
        "\"5\"\t\"1\"\t\"1\"\t\"42\"\t\"3\"\r\n"
        "\"6\"\t\"1\"\t\"1\"\t\"1\"\t\"2\"\r\n"
        "\"7\"\t\"0\"\t\"1\"\t\"1\"\t\"4\"\r\n");
    reported.clear();
    txt.Import(errors, errors);
    db.DefaultTransaction().Commit();
    EXPECT_TRUE(errors.isEmpty()) << errors.toStdString();
    EXPECT_TRUE(reported.empty());
    EXPECT_EQ(dump(db, "EVIDENCE"),
        (QStringList { "1|1|7|10|aa", "2|0|7|10|<null>", "3|0|<null>|10|<null>", "4|0|1|<null>|<null>",
            "5|1|1|42|BBB", "6|1|1|1|cc", "7|0|1|1|dddd" }));
}

TEST_F(ADBTxtDb, EntriesWithoutANumberImportNothing)
{
    auto& db = fx->db();
    writeFile(path, "\"1\"\r\n\"1\"\t\"x\"\r\n");
    auto ds = tableDataSet(db, "CIL");
    TADBTxt txt;
    txt.Dataset = ds.get();
    txt.TextFile = path;
    bool closed = false;
    txt.AfterCloseTable = [&](QObject*) { closed = true; };
    QString errors;
    // AfterCloseTable fires and the dataset is closed, although no row of CIL is stored.
    txt.Import("bez cisla,1. x", errors);
    EXPECT_TRUE(closed);
    EXPECT_FALSE(ds->Active());
    EXPECT_TRUE(dump(db, "CIL").isEmpty());
}

TEST_F(ADBTxtDb, AbortFromTheErrorHandlerAndRaisedErrorsWhenNotSilent)
{
    auto& db = fx->db();
    writeFile(path, "\"3\"\r\n\"1\"\t\"a\"\r\n\"x\"\t\"b\"\r\n\"3\"\t\"c\"\r\n");
    auto ds = tableDataSet(db, "CIL");
    TADBTxt txt;
    txt.Dataset = ds.get();
    txt.TextFile = path;
    txt.ImportError = [](QObject*, const QString&, int, TADBTxtErrorResponse& r) { r = ADBTxtAbort; };
    txt.Import();
    db.DefaultTransaction().Commit();
    EXPECT_EQ(dump(db, "CIL").size(), 1);
    // TotalRecord reports the header's count, not the number of rows stored.
    EXPECT_EQ(txt.TotalRecord(), 3);

    p_ExecSql("DELETE FROM CIL", &db);
    txt.SilentImport = false;
    QString errors;
    EXPECT_THROW(txt.Import(QString(), errors), TADBTxtError);
    // When not silent, the entry is still written to errors before the exception leaves Import.
    EXPECT_EQ(errors, "\"2. Údaj: ID, Hodnota: x, Chyba: 'x' is not a valid integer value\"");
    EXPECT_FALSE(ds->Active());
    auto& tr = db.DefaultTransaction();
    // The failed import can leave the default transaction open; it is rolled back before the next
    // run.
    if (tr.Active())
        tr.Rollback();
    p_ExecSql("DELETE FROM CIL", &db);
    EXPECT_THROW(txt.Import(), TADBTxtError);
    EXPECT_FALSE(ds->Active());
}

// A value that does not convert ends the record: the retry rules are for the
// engine's refusals only, so the record is never posted again with the fields
// after the bad value unassigned.
TEST_F(ADBTxtDb, ARecordWithAValueThatDoesNotConvertIsNotStoredButReported)
{
    auto& db = fx->db();
    fx->run("CREATE TABLE OKEC (ID INTEGER NOT NULL PRIMARY KEY, KOD_OKEC INTEGER, DATUM DATE, NAZEV "
            "VARCHAR(40), TAJNE SMALLINT);\n");
    writeFile(path,
        "\"2\"\r\n"
        "\"1\"\t\"abc\"\t\"\"\t\"Důležitý název\"\t\"0\"\r\n"
        "\"2\"\t\"7\"\t\"\"\t\"Jiný název\"\t\"1\"\r\n");
    auto ds = tableDataSet(db, "OKEC");
    TADBTxt txt;
    txt.Dataset = ds.get();
    txt.TextFile = path;
    QString errors;
    txt.Import(QString(), errors);
    db.DefaultTransaction().Commit();
    EXPECT_EQ(dump(db, "OKEC"), (QStringList { "2|7|<null>|Jiný název|1" }));
    const QStringList entries = p_FromCommaText(errors);
    ASSERT_EQ(entries.size(), 1) << errors.toStdString();
    EXPECT_TRUE(entries[0].startsWith("1. Údaj: KOD_OKEC, Hodnota: abc")) << entries[0].toStdString();
}

// A side file shorter than the sizes in the lines, a quote never closed and a
// header count that differs from the records read are each reported, naming
// the record; nothing half-read is stored.
TEST_F(ADBTxtDb, ShortSideFileStrayQuoteAndWrongCountAreReported)
{
    auto& db = fx->db();
    fx->run("CREATE TABLE MEMA (ID INTEGER NOT NULL PRIMARY KEY, NAZEV VARCHAR(60), POZN BLOB SUB_TYPE TEXT);\n");
    auto ds = tableDataSet(db, "MEMA");
    TADBTxt txt;
    txt.Dataset = ds.get();
    txt.TextFile = path;

    writeFile(path, "\"2\"\r\n\"1\"\t\"a\"\t\"2\"\r\n\"2\"\t\"b\"\t\"5\"\r\n");
    {
        QFile mem(fx->folder() + "/data.mem");
        ASSERT_TRUE(mem.open(QIODevice::WriteOnly));
        mem.write("xxyy");
    }
    QString errors;
    txt.Import(QString(), errors);
    db.DefaultTransaction().Commit();
    EXPECT_EQ(dump(db, "MEMA"), (QStringList { "1|a|xx" }));
    QStringList entries = p_FromCommaText(errors);
    ASSERT_EQ(entries.size(), 1) << errors.toStdString();
    EXPECT_TRUE(entries[0].startsWith("2. Záznam 2, údaj POZN:")) << entries[0].toStdString();
    // Removed so the next imports run without a side file.
    QFile::remove(fx->folder() + "/data.mem");

    // The simple import reports through the handler.
    p_ExecSql("DELETE FROM MEMA", &db);
    writeFile(path, "\"3\"\r\n\"1\"\t\"a\"\t\"0\"\r\n\"2\"\t\"b\r\n\"3\"\t\"c\"\t\"0\"\r\n");
    std::vector<std::pair<QString, int>> reported;
    txt.ImportError = [&](QObject*, const QString& mess, int recNo, TADBTxtErrorResponse&) {
        reported.emplace_back(mess, recNo);
    };
    txt.Import();
    db.DefaultTransaction().Commit();
    EXPECT_EQ(dump(db, "MEMA"), (QStringList { "1|a|<null>" }));
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_TRUE(reported[0].first.startsWith("Záznam 2: uvozovky nejsou uzavřeny"))
        << reported[0].first.toStdString();
    EXPECT_EQ(reported[0].second, 1);
    EXPECT_EQ(reported[1].first, "Počet záznamů v souboru (2) nesouhlasí s počtem v hlavičce (3).");

    // A header promising more records than the file holds.
    p_ExecSql("DELETE FROM MEMA", &db);
    writeFile(path, "\"5\"\r\n\"1\"\t\"a\"\t\"0\"\r\n");
    txt.Import(QString(), errors);
    db.DefaultTransaction().Commit();
    EXPECT_EQ(dump(db, "MEMA"), (QStringList { "1|a|<null>" }));
    EXPECT_EQ(p_FromCommaText(errors),
        (QStringList { "Počet záznamů v souboru (1) nesouhlasí s počtem v hlavičce (5)." }));
    p_ExecSql("DELETE FROM MEMA", &db);
    txt.SilentImport = false;
    // The file still promises 5 records but holds 1; the simple import now raises the mismatch
    // instead of only reporting it.
    EXPECT_THROW(txt.Import(), TADBTxtError);
}

// The export replaces the previous file only when every record was written; a
// value outside WIN1250 names its record and field and leaves the old file.
TEST_F(ADBTxtDb, ExportIsAllOrNothingAndNamesTheRecordAndField)
{
    // A UTF8 database is used so that row 2 can hold characters WIN1250 cannot encode.
    qdtest::EmbeddedDb u8({}, "u8.fdb", "UTF8");
    auto& db = u8.db();
    u8.run("CREATE TABLE EURA (ID INTEGER NOT NULL PRIMARY KEY, NAZEV VARCHAR(60) CHARACTER SET UTF8);\n");
    p_ExecSql("INSERT INTO EURA VALUES (1, 'koruna')", &db);
    p_ExecSql("INSERT INTO EURA VALUES (2, 'kanji 日本')", &db);
    const QString target = u8.folder() + "/data.txt";
    writeFile(target, "\"1\"\r\n\"předchozí\"\r\n");
    // Kept to prove that the failed export left the earlier file byte for byte.
    const QByteArray before = readFile(target);
    auto ds = tableDataSet(db, "EURA");
    TADBTxt txt;
    txt.Dataset = ds.get();
    txt.TextFile = target;
    try {
        txt.Export();
        FAIL() << "exported";
    } catch (const TADBTxtError& e) {
        EXPECT_TRUE(e.message().startsWith("Záznam 2, údaj NAZEV:")) << e.message().toStdString();
    }
    EXPECT_EQ(readFile(target), before);
    // Only data.txt matches data*, so the failed export left no side file or other file behind.
    EXPECT_EQ(QDir(u8.folder()).entryList({ "data*" }, QDir::Files), (QStringList { "data.txt" }));
}
