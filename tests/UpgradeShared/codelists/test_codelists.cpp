// The code-list updaters on real databases of the product layout and of the
// prefixed layout, with delivered files written by the tests.

#include "../updfixture.h"

#include "UpgradeShared/uSharedUpdData.h"
#include "UpgradeShared/uUpgradeData.h"
#include "all/QDfunc/qdexception.h"
#include "platform/firebird/fbquery.h"
#include "platform/msgbox/msgbox.h"
#include "platform/text/qdtext.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using qd::platform::Button;
using qd::platform::ScopedAnswerer;
using updtest::count;
using updtest::rows;
using updtest::text;
using updtest::writeWin1250;

namespace {

// Each test gets its own folders: data holds the delivered files the loaders are pointed at, and
// tmp is set as TMPDIR while the test runs.
class CodeLists : public ::testing::Test {
protected:
    // Drains notes of refused rows that an earlier test may have left, so each takeRefusedRows
    // below sees only the loads of its own test.
    void SetUp() override { qd::upgdata::takeRefusedRows(); }
    // The error files of the loads in a temporary folder of each test's own:
    // the tests run side by side, and a load removes its old error file.
    qdtest::TempDir tmp;
    // Declared after tmp, and members initialise in declaration order, so the folder exists before
    // TMPDIR is pointed at it.
    qdtest::ScopedEnv tmpdir { "TMPDIR", tmp.path() };
    qdtest::TempDir data;
    // The loaders take the folder with a trailing separator and append file names to it, as pDir +
    // c.fileName does below.
    QString dir() const { return data.path() + QLatin1Char('/'); }
    QString file(const QString& name) const { return data.file(name); }
};

// Several loads in one test share one answerer, so the tests compare only the newest box; an empty
// string means no box was shown.
QString lastBox(const ScopedAnswerer& a) { return a.records().empty() ? QString() : a.records().back().text; }

} // namespace

TEST_F(CodeLists, PscLoadsTheProductLayoutFromAnUpperCaseFileWithLfEnds)
{
    auto db = updtest::productDb();
    // The name is in upper case, while the missing-file box below names psc2010.10.csv in lower
    // case, and the lines end in LF alone, so both the name lookup and the line ends are tested.
    writeWin1250(file("PSC2010.10.CSV"),
        { "79001; Dolní Lhota ;Dolní Lhota;Bruntál;Dolní Lhota", "79201;Zelená Hora;U Ku'lny;Bruntál",
            "46401;Žďárek;Žďárek;Liberec;Žďárek" },
        "\n");
    ScopedAnswerer boxes;
    ASSERT_TRUE(p_UpdatePsc(db->db(), false, dir()));
    // A clean load shows no box at all, neither a question nor a warning.
    EXPECT_TRUE(boxes.records().empty());
    // Fields are trimmed (" Dolní Lhota " is stored without its spaces), the four-field line
    // leaves POSTA empty, the apostrophe is kept, ORIG is 1 and IDs run from 1, so the generator
    // ends at 3, the number of rows.
    EXPECT_EQ(rows(db->db(), "SELECT ID_PSC, PSC, OBEC, OBEC1, OBEC2, POSTA, ORIG FROM PSC ORDER BY ID_PSC"),
        (QStringList { "1|79001|Dolní Lhota|Dolní Lhota|Bruntál|Dolní Lhota|1",
            "2|79201|Zelená Hora|U Ku'lny|Bruntál||1", "3|46401|Žďárek|Žďárek|Liberec|Žďárek|1" }));
    EXPECT_EQ(count(db->db(), "SELECT GEN_ID(GEN_PSC, 0) FROM RDB$DATABASE"), 3);
}

TEST_F(CodeLists, PscLoadsThePrefixedLayout)
{
    auto db = updtest::prefixedDb();
    writeWin1250(file("psc.csv"), { "79301;Horní Údolí;Horní Údolí;Bruntál;Horní Údolí" });
    // With true the load reads psc.csv into the prefixed columns PSC_KOD to PSC_POSTA.
    ASSERT_TRUE(p_UpdatePsc(db->db(), true, dir()));
    EXPECT_EQ(rows(db->db(), "SELECT PSC_ID, PSC_KOD, PSC_OBEC, PSC_OKRES, PSC_CTVRT, PSC_POSTA FROM PSC"),
        QStringList { "1|79301|Horní Údolí|Horní Údolí|Bruntál|Horní Údolí" });
}

TEST_F(CodeLists, PscRowTheDatabaseRefusesLeavesTheOldListWhole)
{
    auto db = updtest::productDb();
    // Two old rows that must still be there after the failed load.
    db->run("INSERT INTO PSC (ID_PSC, PSC, OBEC) VALUES (1, '11000', 'Praha');\n"
            "INSERT INTO PSC (ID_PSC, PSC, OBEC) VALUES (2, '60200', 'Brno');\n");
    // The loaders refuse a database without an active default transaction, so one is made sure of
    // before the load.
    db->db().DefaultTransaction().StartIfNeeded();
    QStringList lines;
    // 250 good lines with keys 10000 to 10249; the refused line sits deep enough that many rows
    // were already inserted when it fails.
    for (int i = 0; i < 250; ++i)
        lines << QStringLiteral("%1;Obec %2;Část;Okres;Pošta").arg(10000 + i).arg(i);
    lines[180] = QStringLiteral("79001;") + QString(70, QLatin1Char('x'))
        + QStringLiteral(";a;b;c"); // longer than OBEC
    writeWin1250(file("psc2010.10.csv"), lines);
    ScopedAnswerer boxes;
    try {
        p_UpdatePsc(db->db(), false, dir());
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(
            QStringLiteral(
                "Chyba při aktualizaci - 'číselník PSČ'!\r\nSoubor %1, řádek 181\r\nÚdaje: 79001;xxx")
                .arg(QDir::toNativeSeparators(file("psc2010.10.csv")))))
            << e.what();
    }
    // Started again before reading, since the failed load may end the transaction it ran in.
    db->db().DefaultTransaction().StartIfNeeded();
    EXPECT_EQ(rows(db->db(), "SELECT PSC FROM PSC ORDER BY ID_PSC"), (QStringList { "11000", "60200" }));
}

TEST_F(CodeLists, MissingFilesAreToldAndClearNothing)
{
    auto db = updtest::productDb();
    // One row in each of three lists that the missing files must leave alone.
    db->run("INSERT INTO PSC (ID_PSC, PSC) VALUES (1, '11000');\nINSERT INTO OKEC (KOD_OKEC, NAZEV) VALUES "
            "('90002', 'Sběr');\n"
            "INSERT INTO UIRADR (ID_UIRADR, NUTS5) VALUES (1, '597201');\n");
    db->db().DefaultTransaction().StartIfNeeded();
    ScopedAnswerer boxes;
    // With no file, each loader answers false and shows a box naming the expected file and the
    // list.
    EXPECT_FALSE(p_UpdatePsc(db->db(), false, dir()));
    EXPECT_EQ(lastBox(boxes),
        QStringLiteral("Nebyl nalezen soubor %1!\r\nNelze provést aktualizaci číselníku PSČ.")
            .arg(QDir::toNativeSeparators(file("psc2010.10.csv"))));
    EXPECT_FALSE(p_UpdateCzNace(db->db(), 0, dir()));
    EXPECT_TRUE(lastBox(boxes).endsWith("cznace.csv!\r\nNelze provést aktualizaci číselníku CZNACE!"));
    EXPECT_FALSE(p_UpdateUirAdr(db->db(), 2, dir()));
    EXPECT_TRUE(
        lastBox(boxes).endsWith("uiradr2012.12.csv!\r\nNelze provést aktualizaci číselníku UIR-ADR."));
    EXPECT_FALSE(p_UpdateFromSqlFile(db->db(), 0, dir()));
    EXPECT_TRUE(lastBox(boxes).endsWith("adr32a_150.sql!\r\nNelze provést aktualizaci číselníku ADR32A."));
    // The waste catalogue wraps its missing-file text in the general update-error heading.
    EXPECT_FALSE(p_UpdateKatalog(db->db(), 0, dir()));
    EXPECT_TRUE(
        lastBox(boxes).startsWith("Chyba při aktualizaci - 'katalog odpadů'!\r\n\r\nNebyl nalezen soubor "));
    // Unlike the others, the municipality loader raises for a missing file rather than showing a
    // box and returning false.
    try {
        p_UpdateZuj(db->db(), 1, dir());
        ADD_FAILURE() << "no error for a missing municipality file";
    } catch (const std::exception& e) {
        EXPECT_NE(QString::fromUtf8(e.what()).indexOf("zuj2012.11.csv!"), -1) << e.what();
    }
    // Variant 3 raises as well; only the throwing is checked.
    EXPECT_ANY_THROW(p_UpdateZuj(db->db(), 3, dir()));
    // None of the failed loads emptied its table: each seeded row is still there.
    EXPECT_EQ(count(db->db(), "SELECT COUNT(*) FROM PSC"), 1);
    EXPECT_EQ(count(db->db(), "SELECT COUNT(*) FROM OKEC"), 1);
    EXPECT_EQ(count(db->db(), "SELECT COUNT(*) FROM UIRADR"), 1);
}

TEST_F(CodeLists, UnknownLayoutAndInactiveTransactionAreRefused)
{
    // A database of neither the product nor the prefixed layout; the loader answers false with its
    // unknown-database box.
    qdtest::EmbeddedDb other(QString(), QStringLiteral("jinak.fdb"));
    other.db().DefaultTransaction().StartIfNeeded();
    ScopedAnswerer boxes;
    EXPECT_FALSE(p_UpdatePsc(other.db(), false, dir()));
    EXPECT_EQ(lastBox(boxes), QStringLiteral("Neznámý typ databáze!"));
    auto db = updtest::productDb();
    // Committing ends the only transaction, and the loader refuses instead of starting one itself.
    db->db().DefaultTransaction().Commit();
    EXPECT_FALSE(p_UpdateZuj(db->db(), 1, dir()));
    EXPECT_EQ(lastBox(boxes), QStringLiteral("Databáze nemá aktivní transakci!"));
}

TEST_F(CodeLists, ZujVariantOneQuotedLinesUpdateOrInsert)
{
    auto db = updtest::productDb();
    // An existing row with the same NUTS5 as the file's first line, to be updated rather than
    // duplicated.
    db->run("INSERT INTO ZUJ (NUTS5, NAZEV, NUTS4) VALUES ('597201', 'Stará Lhota', 'CZ0000');\n");
    db->db().DefaultTransaction().StartIfNeeded();
    // Quoted fields, a blank line and an unquoted line in one file.
    writeWin1250(
        file("zuj2012.11.csv"), { "\"597201\";\"Dolní Lhota\";\"CZ0801\"", "", "564311;Žďárek;CZ0513" });
    ASSERT_TRUE(p_UpdateZuj(db->db(), 1, dir()));
    // The quotes are stripped, the blank line is skipped, 597201 is updated in place and 564311
    // added; variant 1 leaves KOD_ORP null.
    EXPECT_EQ(rows(db->db(), "SELECT NUTS5, NAZEV, NUTS4, KOD_ORP FROM ZUJ ORDER BY NUTS5"),
        (QStringList { "564311|Žďárek|CZ0513|<null>", "597201|Dolní Lhota|CZ0801|<null>" }));
}

TEST_F(CodeLists, ZujVariantTwoOfThePrefixedLayoutFillsTheRegionAndLeavesMissingFieldsEmpty)
{
    auto db = updtest::prefixedDb();
    writeWin1250(file("zuj2013.07.csv"), { "597201;Dolní Lhota;CZ0801;8102", "564311;Žďárek;CZ0513" });
    ASSERT_TRUE(p_UpdateZuj(db->db(), 2, dir()));
    // The region is the first five characters of the district (CZ0801 gives CZ080, CZ0513 gives
    // CZ051), and a missing fourth field stores an empty ORP, not null.
    EXPECT_EQ(
        rows(db->db(), "SELECT ZUJ_KOD, ZUJ_NAZEV, ZUJ_OKRES, ZUJ_ORP, ZUJ_KRAJ FROM ZUJ ORDER BY ZUJ_KOD"),
        (QStringList { "564311|Žďárek|CZ0513||CZ051", "597201|Dolní Lhota|CZ0801|8102|CZ080" }));
}

TEST_F(CodeLists, ZujRowTheDatabaseRefusesRaisesWithTheFileAndLineAndAShortenedValue)
{
    auto db = updtest::productDb();
    writeWin1250(file("zuj2013.07.csv"),
        { "597201;Dolní Lhota;CZ0801;8102", "", "597210;" + QString(70, QLatin1Char('x')) + ";CZ0801;8102" });
    try {
        p_UpdateZuj(db->db(), 2, dir());
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(
            (QStringLiteral("Chyba při aktualizaci - 'číselník ZÚJ'!\r\nSoubor %1, řádek 3\r\nÚdaje: 597210;")
                + QString(70, QLatin1Char('x')) + QStringLiteral(";CZ0801;8102\r\n\r\n"))
                .arg(QDir::toNativeSeparators(file("zuj2013.07.csv")))))
            << e.what();
    }
    // The row before the refused one went back with it.
    EXPECT_EQ(count(db->db(), "SELECT COUNT(*) FROM ZUJ"), 0);

    // A line of a megabyte is named, not copied whole into the message.
    writeWin1250(file("zuj2013.07.csv"), { "597201;" + QString(1 << 20, QLatin1Char('x')) + ";CZ0801;8102" });
    try {
        p_UpdateZuj(db->db(), 2, dir());
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        const QString text = QString::fromUtf8(e.what());
        EXPECT_LT(text.size(), 1000);
        EXPECT_TRUE(text.contains("řádek 1\r\nÚdaje: 597201;xxx")) << e.what();
    }
}

TEST_F(CodeLists, NutsRenumberingRunsOnceInBothLayouts)
{
    auto db = updtest::productDb();
    db->run("INSERT INTO KRAJ (NUTS3, NAZEV) VALUES ('CZ061', 'Vysočina');\n"
            "INSERT INTO KRAJ (NUTS3, NAZEV) VALUES ('CZ010', 'Praha');\n"
            "INSERT INTO OKRES (NUTS4, NAZEV, NUTS3) VALUES ('CZ0611', 'Havlíčkův Brod', 'CZ061');\n"
            "INSERT INTO OKRES (NUTS4, NAZEV, NUTS3) VALUES ('CZ0101', 'Praha 1', 'CZ010');\n"
            "INSERT INTO ZUJ (NUTS5, NAZEV, NUTS4) VALUES ('500054', 'Praha 1', 'CZ0101');\n"
            "UPDATE SUBJEKT SET NUTS4 = 'CZ0101' WHERE ID_SUB = 1;\n"
            "INSERT INTO SUBJEKT (ID_SUB, NAZEV, NUTS4) VALUES (1, 'Firma', 'CZ0101');\n");
    db->db().DefaultTransaction().StartIfNeeded();
    // Variant 0 with no folder reads no file: it renumbers region and district codes, e.g. CZ061
    // becomes CZ063 and its district CZ0611 becomes CZ0631, and CZ0101 becomes CZ0100 in OKRES,
    // ZUJ and SUBJEKT.
    ASSERT_TRUE(p_UpdateZuj(db->db(), 0, QString()));
    const QStringList okres { "CZ0100|Praha|CZ010", "CZ0631|Havlíčkův Brod|CZ063" };
    EXPECT_EQ(rows(db->db(), "SELECT NUTS4, NAZEV, NUTS3 FROM OKRES ORDER BY NUTS4"), okres);
    EXPECT_EQ(rows(db->db(), "SELECT NUTS3 FROM KRAJ ORDER BY 1"), (QStringList { "CZ010", "CZ063" }));
    EXPECT_EQ(text(db->db(), "SELECT NUTS4 FROM ZUJ"), "CZ0100");
    EXPECT_EQ(text(db->db(), "SELECT NUTS4 FROM SUBJEKT WHERE ID_SUB = 1"), "CZ0100");
    // A second run gives the same rows, so the renumbering is not applied twice.
    ASSERT_TRUE(p_UpdateZuj(db->db(), 0, QString()));
    EXPECT_EQ(rows(db->db(), "SELECT NUTS4, NAZEV, NUTS3 FROM OKRES ORDER BY NUTS4"), okres);

    auto pre = updtest::prefixedDb();
    // In the prefixed layout a cascading foreign key ties OKR_KRAJ to KRA_KOD; the expected rows
    // show CZ062 becoming CZ064, its district CZ0621 becoming CZ0641, and CZ0102 becoming CZ0100
    // in OKRES and ZUJ.
    pre->run(
        "ALTER TABLE OKRES ADD CONSTRAINT FK_OKRES_KRAJ FOREIGN KEY (OKR_KRAJ) REFERENCES KRAJ (KRA_KOD) ON "
        "UPDATE CASCADE;\n"
        "INSERT INTO KRAJ (KRA_KOD) VALUES ('CZ010');\nINSERT INTO KRAJ (KRA_KOD) VALUES ('CZ062');\nINSERT "
        "INTO OKRES (OKR_KOD, OKR_NAZEV, OKR_KRAJ) VALUES ('CZ0621', 'Blansko', 'CZ062');\n"
        "INSERT INTO OKRES (OKR_KOD, OKR_KRAJ) VALUES ('CZ0102', 'CZ010');\nINSERT INTO ZUJ (ZUJ_KOD, "
        "ZUJ_OKRES) VALUES ('500089', 'CZ0102');\n");
    pre->db().DefaultTransaction().StartIfNeeded();
    ASSERT_TRUE(p_UpdateZuj(pre->db(), 0, QString()));
    EXPECT_EQ(rows(pre->db(), "SELECT OKR_KOD, OKR_KRAJ FROM OKRES ORDER BY 1"),
        (QStringList { "CZ0100|CZ010", "CZ0641|CZ064" }));
    EXPECT_EQ(rows(pre->db(), "SELECT KRA_KOD FROM KRAJ ORDER BY 1"), (QStringList { "CZ010", "CZ064" }));
    EXPECT_EQ(text(pre->db(), "SELECT ZUJ_OKRES FROM ZUJ"), "CZ0100");
}

TEST_F(CodeLists, CzNaceCodesNamesAndVariants)
{
    auto db = updtest::productDb();
    db->run("INSERT INTO OKEC (KOD_OKEC, NAZEV) VALUES ('90002', 'Sběr');\nINSERT INTO SUB_OKEC (ID_SUB, "
            "KOD_OKEC) VALUES (1, '90002');\n");
    db->db().DefaultTransaction().StartIfNeeded();
    // 130 characters, ten more than the name column keeps.
    const QString longName = QString(130, QChar(u'ž'));
    // A code with spaces and dots, and a quoted name holding a semicolon.
    writeWin1250(file("cznace.csv"), { " 38.11 ;\"Sběr odpadů; ostatních\"", "38.21;" + longName });
    ASSERT_TRUE(p_UpdateCzNace(db->db(), 0, dir()));
    // Variant 0 drops spaces and dots (" 38.11 " becomes "3811"), keeps the quoted name whole with
    // its semicolon, cuts the long name to its first 120 characters, and clears SUB_OKEC.
    EXPECT_EQ(rows(db->db(), "SELECT KOD_OKEC, NAZEV FROM OKEC ORDER BY 1"),
        (QStringList { "3811|Sběr odpadů; ostatních", "3821|" + longName.left(120) }));
    EXPECT_EQ(count(db->db(), "SELECT COUNT(*) FROM SUB_OKEC"), 0);

    writeWin1250(file("cznace2012.08.csv"), { "38.11;Sběr odpadů" });
    // Variant 1 keeps the dots, so "38.11" is stored beside the product layout's "3811".
    ASSERT_TRUE(p_UpdateCzNace(db->db(), 1, dir()));
    // Variant 1 clears nothing in the product layout (the repairs did).
    EXPECT_EQ(
        rows(db->db(), "SELECT KOD_OKEC FROM OKEC ORDER BY 1"), (QStringList { "38.11", "3811", "3821" }));

    auto pre = updtest::prefixedDb();
    pre->run(
        "INSERT INTO OKEC (OKE_KOD) VALUES ('1');\nINSERT INTO FIRMA (FIR_ID, FIR_OKEC) VALUES (1, '1');\n");
    pre->db().DefaultTransaction().StartIfNeeded();
    // In the prefixed layout variant 1 replaces the old code 1 and sets each company's FIR_OKEC to
    // null.
    ASSERT_TRUE(p_UpdateCzNace(pre->db(), 1, dir()));
    EXPECT_EQ(rows(pre->db(), "SELECT OKE_KOD, OKE_NAZEV FROM OKEC"), QStringList { "38.11|Sběr odpadů" });
    EXPECT_EQ(text(pre->db(), "SELECT FIR_OKEC FROM FIRMA"), "<null>");
}

TEST_F(CodeLists, CzNaceRefusedRowAsksAndNoEndsTheImport)
{
    auto db = updtest::productDb();
    // The middle code is too long for the column; the first line is good and must still be rolled
    // back.
    writeWin1250(file("cznace2012.08.csv"), { "38;Odpady", "38.11.22.33.4;Moc dlouhý kód", "39;Sanace" });
    // One queued answer, No, for the one question the refused line raises.
    ScopedAnswerer boxes(std::deque<Button> { Button::No });
    EXPECT_FALSE(p_UpdateCzNace(db->db(), 1, dir()));
    ASSERT_EQ(boxes.records().size(), 1u);
    // No is the question's default button, so a load run without a chosen answer stops here.
    EXPECT_EQ(boxes.records()[0].defaultButton, Button::No);
    EXPECT_TRUE(boxes.records()[0].text.startsWith(
        "Chyba při importu CZ-NACE!\r\nKód: \t 38.11.22.33.4\r\nNázev: \t Moc dlouhý kód\r\n\r\n"));
    EXPECT_TRUE(boxes.records()[0].text.contains(
        QStringLiteral("Soubor %1, řádek 2").arg(QDir::toNativeSeparators(file("cznace2012.08.csv")))));
    EXPECT_TRUE(boxes.records()[0].text.endsWith(
        "Přejete si pokračovat?\r\nAno: tento řádek se vynechá a import pokračuje dalším.\r\nNe: import se "
        "ukončí a číselník CZ-NACE zůstane celý takový, jaký byl před aktualizací."));
    // No rolled the whole load back, the row before the refused one too.
    EXPECT_TRUE(rows(db->db(), "SELECT KOD_OKEC FROM OKEC").isEmpty());
    // A load ended by No leaves no note of refused rows.
    EXPECT_TRUE(qd::upgdata::takeRefusedRows().isEmpty());
    // Yes skips the line: the load keeps 38 and 39 and notes one refused row with the file's name.
    ScopedAnswerer yes([](const qd::platform::MessageRecord&) { return Button::Yes; });
    EXPECT_TRUE(p_UpdateCzNace(db->db(), 1, dir()));
    EXPECT_EQ(rows(db->db(), "SELECT KOD_OKEC FROM OKEC ORDER BY 1"), (QStringList { "38", "39" }));
    EXPECT_EQ(qd::upgdata::takeRefusedRows(),
        QStringList {
            QStringLiteral("Číselník CZ-NACE byl načten bez 1 řádků souboru %1, které databáze odmítla.")
                .arg(QDir::toNativeSeparators(file("cznace2012.08.csv"))) });
}

TEST_F(CodeLists, UirAdrMapsCodesAndListsRefusedRowsOncePerMunicipality)
{
    auto db = updtest::productDb();
    // The error file is written in the update log folder, which is under the test's own TMPDIR.
    const QString errorFile = p_UpdLogDir() + QLatin1String(kUirAdrErrorFile);
    const QString tooLong(70, QLatin1Char('x'));
    // Three lines of municipality 582786 carry a 70-character street that the database refuses.
    writeWin1250(file("uiradr2012.12.csv"),
        { "597201;Průmyslová;Dolní Lhota;79001", "582786;Hlavní;Kravaře;74701",
            "582786;" + tooLong + ";Kravaře;74701", "582786;" + tooLong + ";Kravaře;74701",
            "582786;" + tooLong + ";Kravaře;74701", "597210;U Ku'lny;Zelená Hora;79201" });
    ScopedAnswerer boxes;
    qd::upgdata::takeRefusedRows();
    // The refused rows do not fail the load: it returns true and leaves one note giving the count,
    // 3, and the error file.
    ASSERT_TRUE(p_UpdateUirAdr(db->db(), 2, dir()));
    EXPECT_EQ(qd::upgdata::takeRefusedRows(),
        QStringList { QStringLiteral("Číselník UIR-ADR byl načten bez 3 řádků, které databáze odmítla; jsou "
                                     "uvedeny v souboru %1.")
                          .arg(QDir::toNativeSeparators(errorFile)) });
    EXPECT_EQ(rows(db->db(), "SELECT ID_UIRADR, NUTS5, ULICE, OBEC, PSC FROM UIRADR ORDER BY 1"),
        (QStringList { "1|597201|Průmyslová|Dolní Lhota|79001", "2|550973|Hlavní|Kravaře|74701",
            "6|597210|U Ku'lny|Zelená Hora|79201" }));
    EXPECT_EQ(count(db->db(), "SELECT GEN_ID(GEN_UIRADR, 0) FROM RDB$DATABASE"), 6);
    QFile f(errorFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The refused municipality is listed once, with the total count of refused lines.
    EXPECT_EQ(QString::fromUtf8(f.readAll()), QStringLiteral("550973 - Kravaře\r\n\r\nPočet chyb: 3\r\n"));
    f.close();

    // A load with no refused row removes the error file of the load before.
    writeWin1250(file("uiradr2012.12.csv"), { "597201;Průmyslová;Dolní Lhota;79001" }, "\n");
    ASSERT_TRUE(p_UpdateUirAdr(db->db(), 2, dir()));
    EXPECT_FALSE(QFile::exists(errorFile));
    EXPECT_EQ(count(db->db(), "SELECT COUNT(*) FROM UIRADR"), 1);
    EXPECT_TRUE(boxes.records().empty());
    EXPECT_TRUE(qd::upgdata::takeRefusedRows().isEmpty());
}

TEST_F(CodeLists, UirAdrOfThePrefixedLayoutAndOtherVariants)
{
    auto db = updtest::prefixedDb();
    // Code 505927 is stored as 555321, and a line holding only a code gives empty street,
    // municipality and postal code.
    writeWin1250(file("uiradr.csv"), { "505927;Náměstí;Zelená Hora;79201", "597228" });
    ASSERT_TRUE(p_UpdateUirAdr(db->db(), 0, dir()));
    EXPECT_EQ(
        rows(db->db(), "SELECT UIRA_ID, UIRA_ZUJ, UIRA_ULICE, UIRA_OBEC, UIRA_PSC FROM UIRADR ORDER BY 1"),
        (QStringList { "1|555321|Náměstí|Zelená Hora|79201", "2|597228|||" }));
}

TEST_F(CodeLists, Adr32aRunsItsStatementsAndRefusesAFileWithAForeignLine)
{
    auto db = updtest::productDb();
    QStringList lines;
    for (int i = 1; i <= 150; ++i)
        lines << (i % 50 == 0
                ? QString()
                : QStringLiteral(
                    "INSERT INTO ADR32A (KOD_ADR, OBEC, ULICE) VALUES (%1, 'Dolní Lhota', 'Na Kopci %1');")
                      .arg(i));
    // The DELETE has no semicolon and still runs: 147 rows less one leaves 146.
    lines << "UPDATE ADR32A SET ULICE = 'U Ku''lny' WHERE KOD_ADR = 1;"
          << "DELETE FROM ADR32A WHERE KOD_ADR = 2";
    // Upper-case file name, found under the lower-case name the loader asks for.
    writeWin1250(file("ADR32A_150.sql"), lines);
    ScopedAnswerer boxes;
    ASSERT_TRUE(p_UpdateFromSqlFile(db->db(), 0, dir()));
    EXPECT_EQ(count(db->db(), "SELECT COUNT(*) FROM ADR32A"), 146);
    EXPECT_EQ(text(db->db(), "SELECT ULICE FROM ADR32A WHERE KOD_ADR = 1"), "U Ku'lny");

    writeWin1250(file("adr32a_0.sql"), { "DELETE FROM ADR32A;", "DELETE FROM SUBJEKT;" });
    EXPECT_FALSE(p_UpdateFromSqlFile(db->db(), 1, dir()));
    ASSERT_EQ(boxes.records().size(), 1u);
    EXPECT_TRUE(
        boxes.records()[0].text.contains("řádek 2: není příkaz INSERT, UPDATE ani DELETE tabulky ADR32A"));
    EXPECT_EQ(count(db->db(), "SELECT COUNT(*) FROM ADR32A"), 146);
    EXPECT_EQ(count(db->db(), "SELECT COUNT(*) FROM SUBJEKT"), 0);

    auto pre = updtest::prefixedDb();
    // The statement file is refused for the prefixed layout with a box of its own.
    EXPECT_FALSE(p_UpdateFromSqlFile(pre->db(), 0, dir()));
    EXPECT_EQ(lastBox(boxes), "Nepodporovaný typ databáze!");
}

TEST_F(CodeLists, KatalogLoadsBothLayoutsAndRefusesOtherVariants)
{
    auto db = updtest::productDb();
    // The product database here gets a KATALOG table with the columns the loader fills.
    db->run(
        "CREATE TABLE KATALOG (KOD_ODP VARCHAR(6) NOT NULL PRIMARY KEY, NAZEV VARCHAR(200), KTG CHAR(1));\n"
        "INSERT INTO KATALOG VALUES ('200301', 'Staré jméno', 'O');\n");
    db->db().DefaultTransaction().StartIfNeeded();
    writeWin1250(file("ktl2012.11.csv"),
        { "\"200301\";\"Směsný komunální odpad\";\"O\"",
            "150110;Obaly obsahující zbytky nebezpečných látek;N" });
    ScopedAnswerer boxes;
    // Quoted fields are unquoted, the existing code 200301 gets its new name, and the second line
    // is added.
    ASSERT_TRUE(p_UpdateKatalog(db->db(), 0, dir()));
    EXPECT_EQ(rows(db->db(), "SELECT KOD_ODP, NAZEV, KTG FROM KATALOG ORDER BY 1"),
        (QStringList {
            "150110|Obaly obsahující zbytky nebezpečných látek|N", "200301|Směsný komunální odpad|O" }));
    // Only variant 0 is accepted; variant 1 gives the unset-version box.
    EXPECT_FALSE(p_UpdateKatalog(db->db(), 1, dir()));
    EXPECT_EQ(lastBox(boxes),
        "Chyba při aktualizaci - 'katalog odpadů'!\r\n\r\nNení nastavena verze aktualizace pro katalog "
        "odpadů!");

    auto pre = updtest::prefixedDb();
    // The prefixed layout loads the same file; the one hazardous-waste row is counted by its
    // KTL_KTG.
    ASSERT_TRUE(p_UpdateKatalog(pre->db(), 0, dir()));
    EXPECT_EQ(count(pre->db(), "SELECT COUNT(*) FROM KATALOG WHERE KTL_KTG = 'N'"), 1);
}

// ---- one transaction per load: the whole new list or the whole old one

namespace {

// A loader run as the post-upgrade updates run it: true only when the load
// committed; a raised error counts as false, its text kept. Questions take
// pAnswer, else their default.
struct Outcome {
    // True only when the loader returned true; a raised error leaves it false.
    bool ok = false;
    QString message; // the raised error, else the last box
};

using Loader = std::function<bool(qd::fb::Database&, const QString&)>;

Outcome runLoader(const Loader& load, qd::fb::Database& db, const QString& dir,
    const ScopedAnswerer::AnswerFunction& pAnswer = {})
{
    // Scoped to this one load, so lastBox sees only the boxes this load showed.
    ScopedAnswerer boxes(pAnswer);
    Outcome o;
    try {
        o.ok = load(db, dir);
    } catch (const std::exception& e) {
        o.message = QString::fromUtf8(e.what());
    }
    if (o.message.isEmpty())
        o.message = lastBox(boxes);
    // The state queries run afterwards need an active transaction, whatever the load committed or
    // rolled back.
    db.DefaultTransaction().StartIfNeeded();
    return o;
}

// One code list with the rows it holds before a load, the codes pointing at
// it and its generator.
struct ListCase {
    const char* name;
    std::function<std::unique_ptr<qdtest::EmbeddedDb>()> makeDb;
    const char* oldState; // script: the list before the load
    // Every row these return, generator values included, must be unchanged after a failed load.
    QStringList stateQueries;
    const char* fileName;
    std::function<QString(int)> goodLine; // line i (from 0) of a file the load accepts
    // Each entry's loader with its variant and layout flag bound, so the generic tests call them
    // alike.
    Loader load;
    QString header; // a header line such a file might begin with
    QString badKey; // a line whose key does not have the list's form (empty: none)
};

// The product database as used here has no KATALOG table; the tests add one with the loader's
// columns.
std::unique_ptr<qdtest::EmbeddedDb> productDbWithKatalog()
{
    auto db = updtest::productDb();
    db->run(
        "CREATE TABLE KATALOG (KOD_ODP VARCHAR(6) NOT NULL PRIMARY KEY, NAZEV VARCHAR(200), KTG CHAR(1));\n");
    db->db().DefaultTransaction().StartIfNeeded();
    return db;
}

// One entry per list and layout; later tests find entries by name, so the names also key the maps
// and case lists below.
std::vector<ListCase> listCases()
{
    const auto product = [] { return updtest::productDb(); };
    return {
        { "PSC", product,
            "INSERT INTO PSC (ID_PSC, PSC, OBEC) VALUES (1, '11000', 'Praha');\n"
            "INSERT INTO PSC (ID_PSC, PSC, OBEC) VALUES (2, '60200', 'Brno');\nSET GENERATOR GEN_PSC TO "
            "41;\n",
            { "SELECT ID_PSC, PSC, OBEC, ORIG FROM PSC ORDER BY 1",
                "SELECT GEN_ID(GEN_PSC, 0) FROM RDB$DATABASE" },
            "psc2010.10.csv",
            [](int i) { return QStringLiteral("%1;Obec %2;Část;Okres;Pošta").arg(10000 + i).arg(i); },
            [](qd::fb::Database& db, const QString& dir) { return p_UpdatePsc(db, false, dir); },
            "PSC;OBEC;OBEC1;OBEC2;POSTA", "7900;Obec;Část;Okres;Pošta" },
        { "ZUJ", product,
            "INSERT INTO ZUJ (NUTS5, NAZEV, NUTS4) VALUES ('500000', 'Stará obec', 'CZ0000');\n",
            { "SELECT NUTS5, NAZEV, NUTS4, KOD_ORP FROM ZUJ ORDER BY 1" }, "zuj2013.07.csv",
            [](int i) { return QStringLiteral("%1;Obec %2;CZ0801;8102").arg(500000 + i).arg(i); },
            [](qd::fb::Database& db, const QString& dir) { return p_UpdateZuj(db, 2, dir); },
            "\"KOD\";\"NAZEV\";\"OKRES\";\"ORP\"", "59720;Obec;CZ0801;8102" },
        { "CZ-NACE (product layout, codes cleared)", product,
            "INSERT INTO OKEC (KOD_OKEC, NAZEV) VALUES ('90002', 'Sběr');\n"
            "INSERT INTO SUB_OKEC (ID_SUB, KOD_OKEC) VALUES (1, '90002');\n"
            "INSERT INTO SUBJEKT (ID_SUB, NAZEV, KOD_OKEC) VALUES (1, 'Firma', '90002');\n",
            { "SELECT KOD_OKEC, NAZEV FROM OKEC ORDER BY 1", "SELECT ID_SUB, KOD_OKEC FROM SUB_OKEC",
                "SELECT ID_SUB, KOD_OKEC FROM SUBJEKT ORDER BY 1" },
            "cznace.csv", [](int i) { return QStringLiteral("%1;Činnost %2").arg(1000 + i).arg(i); },
            [](qd::fb::Database& db, const QString& dir) { return p_UpdateCzNace(db, 0, dir); }, "KOD;NAZEV",
            "X;Činnost bez kódu" },
        { "CZ-NACE (prefixed layout, codes cleared)", [] { return updtest::prefixedDb(); },
            "INSERT INTO OKEC (OKE_KOD, OKE_NAZEV) VALUES ('90002', 'Sběr');\n"
            "INSERT INTO FIRMA (FIR_ID, FIR_OKEC) VALUES (1, '90002');\n",
            { "SELECT OKE_KOD, OKE_NAZEV FROM OKEC ORDER BY 1", "SELECT FIR_ID, FIR_OKEC FROM FIRMA" },
            "cznace2012.08.csv", [](int i) { return QStringLiteral("%1;Činnost %2").arg(1000 + i).arg(i); },
            [](qd::fb::Database& db, const QString& dir) { return p_UpdateCzNace(db, 1, dir); }, "KOD;NAZEV",
            "Kód;Činnost" },
        { "UIR-ADR", product,
            "INSERT INTO UIRADR (ID_UIRADR, NUTS5, OBEC) VALUES (1, '597201', 'Dolní Lhota');\n"
            "SET GENERATOR GEN_UIRADR TO 77;\n",
            { "SELECT ID_UIRADR, NUTS5, OBEC FROM UIRADR ORDER BY 1",
                "SELECT GEN_ID(GEN_UIRADR, 0) FROM RDB$DATABASE" },
            "uiradr2012.12.csv",
            [](int i) { return QStringLiteral("%1;Ulice %2;Obec;79001").arg(500000 + i).arg(i); },
            [](qd::fb::Database& db, const QString& dir) { return p_UpdateUirAdr(db, 2, dir); },
            "KOD_OBCE;ULICE;OBEC;PSC", "59720;Ulice;Obec;79001" },
        { "ADR32A", product, "INSERT INTO ADR32A (KOD_ADR, OBEC) VALUES (100000, 'Stará');\n",
            { "SELECT KOD_ADR, OBEC, ULICE FROM ADR32A ORDER BY 1" }, "adr32a_150.sql",
            [](int i) {
                return i == 0
                    ? QStringLiteral("DELETE FROM ADR32A;")
                    : QStringLiteral("INSERT INTO ADR32A (KOD_ADR, OBEC, ULICE) VALUES (%1, 'Lhota', "
                                     "q'{U Ku'lny %1}');")
                          .arg(i);
            },
            [](qd::fb::Database& db, const QString& dir) { return p_UpdateFromSqlFile(db, 0, dir); },
            "KOD_ADR;OBEC;CAST_OBCE;ULICE;PSC", "" },
        { "KATALOG", productDbWithKatalog, "INSERT INTO KATALOG VALUES ('200301', 'Staré jméno', 'O');\n",
            { "SELECT KOD_ODP, NAZEV, KTG FROM KATALOG ORDER BY 1" }, "ktl2012.11.csv",
            [](int i) {
                return i == 0 ? QStringLiteral("200301;Nové jméno;O")
                              : QStringLiteral("%1;Odpad %2;N").arg(100000 + i).arg(i);
            },
            [](qd::fb::Database& db, const QString& dir) { return p_UpdateKatalog(db, 0, dir); },
            "KOD;NAZEV;KTG", "17040;Odpad;O" },
    };
}

// Each query's text comes before its rows, so a mismatch in the comparison shows which query
// differs.
QStringList state(qd::fb::Database& db, const QStringList& queries)
{
    QStringList all;
    for (const QString& q : queries)
        all << q << rows(db, q);
    return all;
}

// Writes the lines as WIN1250 with CR LF; a "\x{98}" in a line becomes the
// byte 0x98, which WIN1250 does not define.
void writeWithBadByte(const QString& path, const QStringList& lines)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    for (const QString& l : lines) {
        // The marker is encoded as '#' and that byte then swapped for 0x98, since the encoder has
        // no character that yields this byte.
        QByteArray bytes
            = qd::text::toWin1250(QString(l).replace(QStringLiteral("\\x{98}"), QStringLiteral("#")));
        if (l.contains(QStringLiteral("\\x{98}")))
            bytes.replace('#', '\x98');
        f.write(bytes);
        f.write("\r\n");
    }
}

QStringList goodLines(const ListCase& c, int pCount)
{
    QStringList lines;
    for (int i = 0; i < pCount; ++i)
        lines << c.goodLine(i);
    return lines;
}

// Runs the list's load over its old state on the file pWrite writes (given
// its path) and expects a failure whose message holds pPlace (%1: the file),
// with the old list and its generator whole.
void expectFailureKeepsTheOldList(const ListCase& c, const QString& pDir,
    const std::function<void(const QString&)>& pWrite, const QString& pPlace)
{
    // A fresh database per call, so one case's failure cannot leave changes for the next.
    auto db = c.makeDb();
    db->run(QString::fromUtf8(c.oldState));
    db->db().DefaultTransaction().StartIfNeeded();
    // Taken before the file is written and the load run, so the comparison covers everything the
    // load could touch.
    const QStringList before = state(db->db(), c.stateQueries);
    const QString path = pDir + c.fileName;
    pWrite(path);
    const Outcome o = runLoader(c.load, db->db(), pDir);
    EXPECT_FALSE(o.ok);
    // pPlace holds %1 for the file, filled with the native path as the messages print it.
    EXPECT_TRUE(o.message.contains(pPlace.arg(QDir::toNativeSeparators(path)))) << o.message.toStdString();
    EXPECT_EQ(state(db->db(), c.stateQueries), before);
    // Removed so the next case, which may use the same file name, starts without it.
    QFile::remove(path);
}

} // namespace

TEST_F(CodeLists, AnUndecodableByteMidFileLeavesTheOldListAndItsGeneratorWhole)
{
    for (const ListCase& c : listCases()) {
        SCOPED_TRACE(c.name);
        QStringList lines = goodLines(c, 3000);
        lines[2500] += QStringLiteral("\\x{98}");
        expectFailureKeepsTheOldList(
            c, dir(), [&](const QString& path) { writeWithBadByte(path, lines); },
            QStringLiteral("Soubor %1, řádek 2501: Bajt 0x98"));
    }
}

TEST_F(CodeLists, ARowTheDatabaseRefusesLeavesTheOldListAndItsGeneratorWhole)
{
    // The loaders that do not go on past a refused row; CZ-NACE gets the
    // question's default answer, No. The address register lists such rows
    // and goes on (below).
    const std::map<std::string, QString> refused {
        { "PSC", QStringLiteral("79001;") + QString(70, QLatin1Char('x')) + QStringLiteral(";a;b;c") },
        { "ZUJ", QStringLiteral("599999;") + QString(70, QLatin1Char('x')) + QStringLiteral(";CZ0801;8102") },
        { "CZ-NACE (product layout, codes cleared)", QStringLiteral("12345678901;Dlouhý kód") },
        { "CZ-NACE (prefixed layout, codes cleared)", QStringLiteral("12345678901;Dlouhý kód") },
        { "ADR32A", QStringLiteral("INSERT INTO ADR32A (KOD_ADR, OBEC) VALUES (5, 'Podruhé');") },
        { "KATALOG", QStringLiteral("150110;Obaly;NN") },
    };
    for (const ListCase& c : listCases()) {
        const auto it = refused.find(c.name);
        // Lists without an entry, the address register, are skipped here.
        if (it == refused.end())
            continue;
        SCOPED_TRACE(c.name);
        QStringList lines = goodLines(c, 250);
        lines[180] = it->second;
        expectFailureKeepsTheOldList(
            c, dir(), [&](const QString& path) { writeWin1250(path, lines); },
            QStringLiteral("Soubor %1, řádek 181"));
    }
}

// ---- files that yield no row of the list, and lines that are no row of it

namespace {

// The post-upgrade updates queue the step's bookkeeping (deleting its owed
// row) for the load's commit; a row in DLUH stands for it here.
std::unique_ptr<qd::upgdata::TCommitWith> queueStepDone(qdtest::EmbeddedDb& db)
{
    db.run("CREATE TABLE DLUH (KROK VARCHAR(40));\n");
    db.db().DefaultTransaction().StartIfNeeded();
    // The queued insert runs only when a load commits, so DLUH staying empty shows that no refused
    // load committed.
    return std::make_unique<qd::upgdata::TCommitWith>(db.db(), [](qd::fb::Database& d) {
        qd::fb::Query q(&d);
        q.SQL = QStringList { QStringLiteral("INSERT INTO DLUH VALUES ('hotovo')") };
        q.ExecQuery();
    });
}

void removePath(const QString& path)
{
    // One case makes a folder at the file's path, which QFile::remove would not delete.
    if (QFileInfo(path).isDir())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

} // namespace

TEST_F(CodeLists, AFileWithNoRowOfTheListIsRefusedAndTheOldListAndItsStepStay)
{
    struct FileKind {
        const char* name;
        std::function<void(const ListCase&, const QString&)> write;
    };
    // Four files with no row: zero bytes, whitespace lines only, a header line only, and a folder
    // under the file's name.
    const std::vector<FileKind> kinds {
        { "empty",
            [](const ListCase&, const QString& path) {
                QFile f(path);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            } },
        { "blank lines only",
            [](const ListCase&, const QString& path) {
                writeWin1250(path, { "", "  ", "\t" });
            } },
        { "header only",
            [](const ListCase& c, const QString& path) {
                writeWin1250(path, { c.header, "" });
            } },
        { "a folder", [](const ListCase&, const QString& path) { ASSERT_TRUE(QDir().mkpath(path)); } },
    };
    // A refused file must not leave the address register's error file behind.
    const QString errorFile = p_UpdLogDir() + QLatin1String(kUirAdrErrorFile);
    for (const ListCase& c : listCases()) {
        // One database a list: each refusal leaves it as it was.
        auto db = c.makeDb();
        db->run(QString::fromUtf8(c.oldState));
        const auto stepDone = queueStepDone(*db);
        // One snapshot for all four kinds, since each refusal must leave the database exactly as
        // it was.
        const QStringList before = state(db->db(), c.stateQueries);
        for (const FileKind& k : kinds) {
            SCOPED_TRACE(std::string(c.name) + ", " + k.name);
            const QString path = file(c.fileName);
            k.write(c, path);
            const Outcome o = runLoader(c.load, db->db(), dir());
            EXPECT_FALSE(o.ok);
            EXPECT_TRUE(o.message.contains(QDir::toNativeSeparators(path))) << o.message.toStdString();
            // A folder is told as a folder, not as a missing file.
            if (QFileInfo(path).isDir()) {
                EXPECT_FALSE(o.message.contains("Nebyl nalezen")) << o.message.toStdString();
                EXPECT_TRUE(o.message.contains("je složka")) << o.message.toStdString();
            }
            EXPECT_EQ(state(db->db(), c.stateQueries), before);
            // No refused load ran the queued bookkeeping.
            EXPECT_EQ(count(db->db(), "SELECT COUNT(*) FROM DLUH"), 0);
            EXPECT_TRUE(qd::upgdata::takeRefusedRows().isEmpty());
            EXPECT_FALSE(QFile::exists(errorFile));
            removePath(path);
        }
    }
}

TEST_F(CodeLists, AHeaderOrAKeyOfAnotherFormIsARefusedRowAndNeverANewOne)
{
    // The loads that stop at a refused row stop at these lines too; CZ-NACE
    // gets the question's default answer, No.
    for (const ListCase& c : listCases()) {
        // The address register lists such lines and goes on, which its own test below covers.
        if (QLatin1String(c.name) == QLatin1String("UIR-ADR"))
            continue;
        SCOPED_TRACE(c.name);
        const QStringList good = goodLines(c, 20);
        expectFailureKeepsTheOldList(
            c, dir(), [&](const QString& path) { writeWin1250(path, QStringList { c.header } + good); },
            QLatin1String(c.name) == QLatin1String("ADR32A")
                ? QStringLiteral("Soubor %1 obsahuje nepřípustné řádky!\r\nřádek 1: ")
                : QStringLiteral("Soubor %1, řádek 1"));
        // ADR32A has no key form, so only the header case runs for it.
        if (c.badKey.isEmpty())
            continue;
        QStringList lines = good;
        lines[10] = c.badKey;
        expectFailureKeepsTheOldList(
            c, dir(), [&](const QString& path) { writeWin1250(path, lines); },
            QStringLiteral("Soubor %1, řádek 11"));
    }
}

TEST_F(CodeLists, CzNaceAnsweredYesLeavesOutAHeaderAndACodeOfAnotherForm)
{
    for (const int variant : { 0, 1 }) {
        SCOPED_TRACE(variant);
        auto db = updtest::productDb();
        const QString name
            = variant == 0 ? QStringLiteral("cznace.csv") : QStringLiteral("cznace2012.08.csv");
        // A header, a good code, a second header-like line, the section letter A and another good
        // code.
        writeWin1250(
            file(name), { "KOD;NAZEV", "38.11;Sběr odpadů", "Kód;Bez kódu", "A;Zemědělství", "39;Sanace" });
        ScopedAnswerer yes([](const qd::platform::MessageRecord&) { return Button::Yes; });
        ASSERT_TRUE(p_UpdateCzNace(db->db(), static_cast<std::uint8_t>(variant), dir()));
        // A section letter is a code of the 2012 list; the old list is of
        // numbers only.
        EXPECT_EQ(rows(db->db(), "SELECT KOD_OKEC FROM OKEC ORDER BY 1"),
            (variant == 0 ? QStringList { "3811", "39" } : QStringList { "38.11", "39", "A" }));
        ASSERT_EQ(yes.records().size(), variant == 0 ? 3u : 2u);
        EXPECT_TRUE(yes.records()[0].text.startsWith("Chyba při importu CZ-NACE!\r\nKód: \t KOD\r\n"));
        EXPECT_TRUE(yes.records()[0].text.contains(
            QStringLiteral("Soubor %1, řádek 1").arg(QDir::toNativeSeparators(file(name)))));
        EXPECT_EQ(qd::upgdata::takeRefusedRows(),
            QStringList {
                QStringLiteral("Číselník CZ-NACE byl načten bez %1 řádků souboru %2, které databáze "
                               "odmítla.")
                    .arg(variant == 0 ? 3 : 2)
                    .arg(QDir::toNativeSeparators(file(name))) });
    }
}

TEST_F(CodeLists, UirAdrListsAHeaderAndAKeyOfAnotherFormAsRefusedRows)
{
    auto db = updtest::productDb();
    const QString errorFile = p_UpdLogDir() + QLatin1String(kUirAdrErrorFile);
    // A header and a five-digit code among good lines.
    writeWin1250(file("uiradr2012.12.csv"),
        { "KOD_OBCE;ULICE;OBEC;PSC", "597201;Průmyslová;Dolní Lhota;79001", "59720;Nádražní;Lhota;79001",
            "597210;Náměstí;Zelená Hora;79201" });
    ScopedAnswerer boxes;
    ASSERT_TRUE(p_UpdateUirAdr(db->db(), 2, dir()));
    // The rows keep IDs 2 and 4, the numbers of their lines, and the listed lines are the header
    // and the short code, two in all.
    EXPECT_EQ(rows(db->db(), "SELECT ID_UIRADR, NUTS5, OBEC FROM UIRADR ORDER BY 1"),
        (QStringList { "2|597201|Dolní Lhota", "4|597210|Zelená Hora" }));
    QFile f(errorFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()),
        QStringLiteral("KOD_OBCE - OBEC\r\n59720 - Lhota\r\n\r\nPočet chyb: 2\r\n"));
    EXPECT_EQ(qd::upgdata::takeRefusedRows().size(), 1);
}

TEST_F(CodeLists, ALoadThatWouldStoreNoRowIsRefusedAndTheOldListAndItsStepStay)
{
    // Files whose every line the database or the list's rules refuse, with
    // lines of the list's key form among them. Each question is answered
    // Yes, as far as a load may go on: the lines are left out one by one,
    // and a load left with no row must not replace the list.
    const QString tooLong(70, QLatin1Char('x'));
    struct Case {
        const char* list;
        QStringList lines;
    };
    // Every line of each file is refused by the database or by the list's rules, some with the
    // list's key form; ADR32A has two files, one with a refused INSERT and one with a generator
    // call.
    const std::vector<Case> cases {
        { "PSC",
            { "79001;" + tooLong + ";a;b;c", "79002;" + tooLong + ";a;b;c", "7900;Obec;Část;Okres;Pošta" } },
        { "ZUJ", { "599999;" + tooLong + ";CZ0801;8102", "59720;Obec;CZ0801;8102" } },
        { "CZ-NACE (product layout, codes cleared)",
            { "KOD;NAZEV", "12345678901;Dlouhý kód", "X;Činnost bez kódu", "12.345.678.901;Dlouhý kód" } },
        { "CZ-NACE (prefixed layout, codes cleared)",
            { "Kód;Činnost", "38.11.22.33.4;Dlouhý kód", "V;Sekce, která není" } },
        { "UIR-ADR",
            { "KOD_OBCE;ULICE;OBEC;PSC", "597201;" + tooLong + ";Dolní Lhota;79001", "59720;Ulice;Obec;79001",
                "582786;" + tooLong + ";Kravaře;74701", "597210;" + tooLong + ";Zelená Hora;79201" } },
        { "ADR32A",
            { "DELETE FROM ADR32A;", "INSERT INTO ADR32A (KOD_ADR, OBEC) VALUES (1, '" + tooLong + "');" } },
        { "ADR32A",
            { "DELETE FROM ADR32A;",
                "UPDATE ADR32A SET KOD_ADR = GEN_ID(GEN_PSC, 1000) WHERE KOD_ADR = 1" } },
        { "KATALOG", { "150110;Obaly;NN", "200301;Směsný komunální odpad;OO", "17040;Odpad;O" } },
    };
    const QString errorFile = p_UpdLogDir() + QLatin1String(kUirAdrErrorFile);
    // Yes on every question, so each refused line is skipped and the load goes on as far as it
    // can.
    const auto yes = [](const qd::platform::MessageRecord&) { return Button::Yes; };
    std::map<std::string, int> seen;
    for (const ListCase& c : listCases()) {
        for (const Case& k : cases) {
            if (QLatin1String(k.list) != QLatin1String(c.name))
                continue;
            // Counts the cases per list, checked at the end.
            ++seen[c.name];
            SCOPED_TRACE(k.lines.join(QLatin1Char('|')).left(100).toStdString());
            auto db = c.makeDb();
            db->run(QString::fromUtf8(c.oldState));
            const auto stepDone = queueStepDone(*db);
            const QStringList before = state(db->db(), c.stateQueries);
            const QString path = file(c.fileName);
            writeWin1250(path, k.lines);
            const Outcome o = runLoader(c.load, db->db(), dir(), yes);
            EXPECT_FALSE(o.ok);
            EXPECT_TRUE(o.message.contains(QDir::toNativeSeparators(path))) << o.message.toStdString();
            EXPECT_EQ(state(db->db(), c.stateQueries), before);
            EXPECT_EQ(count(db->db(), "SELECT COUNT(*) FROM DLUH"), 0);
            // Not loaded with rows left out: not loaded at all.
            EXPECT_TRUE(qd::upgdata::takeRefusedRows().isEmpty());
            // The address register still writes its error file on this failure, with 582786 shown
            // as 550973, and the message names that file.
            if (QLatin1String(c.name) == QLatin1String("UIR-ADR")) {
                // The refused lines are still listed, and the message says where.
                EXPECT_TRUE(o.message.contains(QDir::toNativeSeparators(errorFile)))
                    << o.message.toStdString();
                QFile f(errorFile);
                ASSERT_TRUE(f.open(QIODevice::ReadOnly));
                EXPECT_EQ(QString::fromUtf8(f.readAll()),
                    QStringLiteral("KOD_OBCE - OBEC\r\n597201 - Dolní Lhota\r\n59720 - Obec\r\n550973 - "
                                   "Kravaře\r\n597210 - Zelená Hora\r\n\r\nPočet chyb: 5\r\n"));
            }
            QFile::remove(path);
        }
    }
    // Each list must have met at least one case, so a misspelt entry name cannot drop its list
    // from the test unnoticed.
    for (const ListCase& c : listCases())
        EXPECT_GT(seen[c.name], 0) << c.name;
}

// Whatever the statements of a load did, a list it would leave with no row
// is refused: the rows are counted in the load's transaction before its
// commit, and the old list and the owed step stay.
TEST_F(CodeLists, ALoadThatLeavesItsTableEmptyIsRefusedWhateverItsStatementsDid)
{
    // The ADR32A file's own statements can empty the list.
    const std::vector<ListCase> cases = listCases();
    const auto adr = std::find_if(cases.begin(), cases.end(),
        [](const ListCase& c) { return QLatin1String(c.name) == QLatin1String("ADR32A"); });
    ASSERT_NE(adr, cases.end());
    // A copy, so the entry outlives the search.
    const ListCase adr32a = *adr;
    const struct {
        const char* what;
        QStringList lines;
    } files[] = {
        { "INSERTs, then a DELETE of every row",
            { "INSERT INTO ADR32A (KOD_ADR, OBEC) VALUES (1, 'Lhota');",
                "INSERT INTO ADR32A (KOD_ADR, OBEC) VALUES (2, 'Lhota');", "DELETE FROM ADR32A" } },
        { "a DELETE and UPDATEs that match no row",
            { "DELETE FROM ADR32A WHERE KOD_ADR > 0;", "UPDATE ADR32A SET OBEC = 'Nová' WHERE KOD_ADR = 7;",
                "UPDATE ADR32A SET ULICE = 'Nová' WHERE OBEC = 'Stará';" } },
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.what);
        auto db = adr32a.makeDb();
        db->run(QString::fromUtf8(adr32a.oldState));
        const auto stepDone = queueStepDone(*db);
        const QStringList before = state(db->db(), adr32a.stateQueries);
        const QString path = file(adr32a.fileName);
        writeWin1250(path, f.lines);
        const Outcome o = runLoader(adr32a.load, db->db(), dir());
        EXPECT_FALSE(o.ok);
        EXPECT_TRUE(o.message.contains(QDir::toNativeSeparators(path))) << o.message.toStdString();
        // The refusal comes from counting the rows before commit, not from the statements' form.
        EXPECT_TRUE(o.message.contains(QStringLiteral("tabulka ADR32A neobsahovala žádný řádek")))
            << o.message.toStdString();
        EXPECT_EQ(state(db->db(), adr32a.stateQueries), before);
        EXPECT_EQ(count(db->db(), "SELECT COUNT(*) FROM DLUH"), 0);
        QFile::remove(path);
    }

    // Every other list is counted in the table too, not by its lines: a
    // trigger that empties the table after each insert leaves a load of
    // good lines with no row.
    const std::map<std::string, QString> tables { { "PSC", "PSC" }, { "ZUJ", "ZUJ" },
        { "CZ-NACE (product layout, codes cleared)", "OKEC" },
        { "CZ-NACE (prefixed layout, codes cleared)", "OKEC" }, { "UIR-ADR", "UIRADR" },
        { "ADR32A", "ADR32A" }, { "KATALOG", "KATALOG" } };
    for (const ListCase& c : cases) {
        const auto table = tables.find(c.name);
        if (table == tables.end())
            continue;
        SCOPED_TRACE(c.name);
        auto db = c.makeDb();
        db->run(QString::fromUtf8(c.oldState));
        // After each insert the trigger deletes every row; SET TERM changes the terminator so the
        // semicolon in the body stays inside the trigger.
        db->run(
            QStringLiteral("SET TERM ^ ;\nCREATE TRIGGER VYMAZ_VSE FOR %1 AFTER INSERT AS\nBEGIN\n  DELETE "
                           "FROM %1;\nEND^\nSET TERM ; ^\n")
                .arg(table->second));
        const auto stepDone = queueStepDone(*db);
        const QStringList before = state(db->db(), c.stateQueries);
        const QString path = file(c.fileName);
        // Five good lines, each accepted, yet the table is empty when the load ends.
        writeWin1250(path, goodLines(c, 5));
        const Outcome o = runLoader(c.load, db->db(), dir());
        EXPECT_FALSE(o.ok);
        EXPECT_TRUE(
            o.message.contains(QStringLiteral("Po načtení souboru %1 by tabulka %2 neobsahovala žádný řádek")
                                   .arg(QDir::toNativeSeparators(path), table->second)))
            << o.message.toStdString();
        EXPECT_EQ(state(db->db(), c.stateQueries), before);
        EXPECT_EQ(count(db->db(), "SELECT COUNT(*) FROM DLUH"), 0);
        QFile::remove(path);
    }
}

namespace {

// A main-database list step owed with the steps around it, its file written
// with its lines; the steps before it have their files.
struct StepCase {
    const char* step;
    const char* version; // the one it is the first owed list step of, or after good ones
    const char* fileName;
    QStringList lines; // empty: a file of 0 bytes
    const char* oldState;
    const char* query;
};

// The run fails naming the file, the step and those after it stay owed, the
// list stays whole, and the next run with the right file loads the list.
// Questions take pAnswer, else their default.
void expectStepStaysOwedUntilTheRightFileLoads(const StepCase& c, const QString& pDir, const QString& pLogDir,
    const ScopedAnswerer::AnswerFunction& pAnswer = {})
{
    auto db = productDbWithKatalog();
    auto& d = db->db();
    db->run(QString::fromUtf8(c.oldState));
    d.DefaultTransaction().StartIfNeeded();
    // Every data file is written first, so the steps before the one under test find theirs, and
    // the file of that step is overwritten next.
    updtest::writeDataFiles(pDir);
    const QString path = pDir + c.fileName;
    writeWin1250(path, c.lines);
    // Records the steps owed from this version on, as an upgrade would.
    p_RecordOwedWork(d, QString::fromLatin1(c.version), false);
    const QStringList owed = p_ReadUpgradeState(&d).Steps;
    ASSERT_TRUE(owed.contains(c.step)) << owed.join(' ').toStdString();
    const QStringList before = rows(d, c.query);

    TUpgradeDataContext context;
    context.DataDir = pDir;
    context.LogDir = pLogDir;
    context.CurrentYear = 2026;
    ScopedAnswerer boxes(pAnswer);
    QStringList failures;
    // One failure only: the failing step stops the run, so the steps after it are not tried.
    EXPECT_FALSE(p_FinishOwedSteps(d, context, failures));
    EXPECT_EQ(failures.size(), 1) << failures.join('\n').toStdString();
    EXPECT_TRUE(failures.join('\n').contains(c.fileName)) << failures.join('\n').toStdString();
    bool named = false;
    for (const auto& r : boxes.records())
        named = named || r.text.contains(QDir::toNativeSeparators(path));
    EXPECT_TRUE(named);
    // The steps before the failing one are done, and it and each later one stay owed in their
    // order.
    EXPECT_EQ(p_ReadUpgradeState(&d).Steps, owed.mid(owed.indexOf(c.step)));
    EXPECT_EQ(rows(d, c.query), before);

    // The next run with the same file: the step is still owed, so that run
    // cannot end with success either.
    failures.clear();
    // A second run with the same file fails again, because the step is still owed.
    EXPECT_FALSE(p_FinishOwedSteps(d, context, failures));
    EXPECT_EQ(failures.size(), 1) << failures.join('\n').toStdString();
    EXPECT_EQ(p_ReadUpgradeState(&d).Steps, owed.mid(owed.indexOf(c.step)));
    EXPECT_EQ(rows(d, c.query), before);

    // Writing the good files again must let the owed step finish and load the list; the run's
    // result is not checked, only the step and the table.
    updtest::writeDataFiles(pDir);
    failures.clear();
    p_FinishOwedSteps(d, context, failures);
    EXPECT_FALSE(p_ReadUpgradeState(&d).Steps.contains(c.step)) << failures.join('\n').toStdString();
    EXPECT_NE(rows(d, c.query), before);
}

} // namespace

TEST_F(CodeLists, AListStepWhoseFileHasNoRowStaysOwedUntilTheRightFileLoads)
{
    // The file of each main-database list step with no row of the list; the
    // steps before it have their files. The run fails naming the file, the
    // step and those after it stay owed, and the next run with the right
    // file loads the list.
    const std::vector<StepCase> cases {
        { "p_UpdateFromSqlFile", "1.4.9", "adr32a_150.sql", {},
            "INSERT INTO ADR32A (KOD_ADR, OBEC) VALUES (7, 'Stará');\n",
            "SELECT KOD_ADR, OBEC FROM ADR32A ORDER BY 1" },
        { "p_UpdatePsc", "1.5.3", "psc2010.10.csv", {},
            "INSERT INTO PSC (ID_PSC, PSC, OBEC) VALUES (1, '11000', 'Praha');\n"
            "INSERT INTO PSC (ID_PSC, PSC, OBEC) VALUES (2, '60200', 'Brno');\n"
            "INSERT INTO PSC (ID_PSC, PSC, OBEC) VALUES (3, '70030', 'Ostrava');\n",
            "SELECT ID_PSC, PSC, OBEC FROM PSC ORDER BY 1" },
        { "p_UpdateCzNace", "1.6.5", "cznace2012.08.csv", { "", " " },
            "INSERT INTO OKEC (KOD_OKEC, NAZEV) VALUES ('90002', 'Sběr');\n",
            "SELECT KOD_OKEC FROM OKEC ORDER BY 1" },
        { "p_UpdateKatalog", "1.6.6", "ktl2012.11.csv", { "\t" },
            "INSERT INTO KATALOG VALUES ('200301', 'Staré jméno', 'O');\n",
            "SELECT KOD_ODP, NAZEV FROM KATALOG ORDER BY 1" },
        { "p_UpdateZuj(1)", "1.6.6", "zuj2012.11.csv", { "\"KOD\";\"NAZEV\";\"OKRES\"" },
            "INSERT INTO ZUJ (NUTS5, NAZEV, NUTS4) VALUES ('500000', 'Stará obec', 'CZ0000');\n",
            "SELECT NUTS5, NAZEV FROM ZUJ ORDER BY 1" },
        { "p_UpdateUirAdr", "1.6.6", "uiradr2012.12.csv", { "KOD_OBCE;ULICE;OBEC;PSC" },
            "INSERT INTO UIRADR (ID_UIRADR, NUTS5, OBEC) VALUES (1, '500000', 'Stará obec');\n",
            "SELECT ID_UIRADR, NUTS5, OBEC FROM UIRADR ORDER BY 1" },
        { "p_UpdateZuj(2)", "1.6.9", "zuj2013.07.csv", { "\"KOD\";\"NAZEV\";\"OKRES\";\"ORP\"" },
            "INSERT INTO ZUJ (NUTS5, NAZEV, NUTS4) VALUES ('500000', 'Stará obec', 'CZ0000');\n",
            "SELECT NUTS5, NAZEV FROM ZUJ ORDER BY 1" },
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.step);
        expectStepStaysOwedUntilTheRightFileLoads(c, dir(), tmp.path() + QLatin1Char('/'));
    }
}

TEST_F(CodeLists, AListStepWhoseEveryLineIsRefusedStaysOwedUntilTheRightFileLoads)
{
    // Lines of the list's key form, each refused by the database; the
    // questions are answered Yes. The load would store no row: the address
    // register would be emptied, the step done and the next run would end
    // with success.
    const QString tooLong(70, QLatin1Char('x'));
    // Every line has the list's key form and is refused; with Yes they are all skipped and the
    // load is left with no row.
    const std::vector<StepCase> cases {
        { "p_UpdateUirAdr", "1.6.6", "uiradr2012.12.csv",
            { "597201;" + tooLong + ";Dolní Lhota;79001", "597210;" + tooLong + ";Zelená Hora;79201" },
            "INSERT INTO UIRADR (ID_UIRADR, NUTS5, OBEC) VALUES (1, '500000', 'Stará obec');\n",
            "SELECT ID_UIRADR, NUTS5, OBEC FROM UIRADR ORDER BY 1" },
        { "p_UpdateCzNace", "1.6.5", "cznace2012.08.csv", { "38.11.22.33.4;Dlouhý kód", "KOD;NAZEV" },
            "INSERT INTO OKEC (KOD_OKEC, NAZEV) VALUES ('90002', 'Sběr');\n",
            "SELECT KOD_OKEC FROM OKEC ORDER BY 1" },
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.step);
        expectStepStaysOwedUntilTheRightFileLoads(c, dir(), tmp.path() + QLatin1Char('/'),
            [](const qd::platform::MessageRecord&) { return Button::Yes; });
    }
}

// Twenty good lines per list, loaded twice: once with failing bookkeeping, once with working
// bookkeeping.
TEST_F(CodeLists, EachLoadCommitsOnceWithTheQueuedWorkOrNotAtAll)
{
    for (const ListCase& c : listCases()) {
        SCOPED_TRACE(c.name);
        auto db = c.makeDb();
        db->run(QString::fromUtf8(c.oldState) + QStringLiteral("CREATE TABLE DLUH (KROK VARCHAR(40));\n"));
        db->db().DefaultTransaction().StartIfNeeded();
        const QStringList before = state(db->db(), c.stateQueries);
        QStringList lines;
        for (int i = 0; i < 20; ++i)
            lines << c.goodLine(i);
        writeWin1250(file(c.fileName), lines);

        // The queued bookkeeping fails: the load must not be committed
        // without it, generator included.
        {
            // The queued insert names a missing table, so the commit must fail and take the load
            // and its generator back with it.
            qd::upgdata::TCommitWith failing(db->db(), [](qd::fb::Database& d) {
                qd::fb::Query q(&d);
                q.SQL = QStringList { QStringLiteral("INSERT INTO NENI_TABULKA VALUES (1)") };
                q.ExecQuery();
            });
            // The block ends here, so this TCommitWith no longer applies to the next load.
            const Outcome o = runLoader(c.load, db->db(), dir());
            EXPECT_FALSE(o.ok);
            EXPECT_EQ(state(db->db(), c.stateQueries), before);
        }

        int calls = 0;
        qd::upgdata::TCommitWith bookkeeping(db->db(), [&calls](qd::fb::Database& d) {
            ++calls;
            qd::fb::Query q(&d);
            q.SQL = QStringList { QStringLiteral("INSERT INTO DLUH VALUES ('hotovo')") };
            q.ExecQuery();
        });
        const Outcome o = runLoader(c.load, db->db(), dir());
        EXPECT_TRUE(o.ok) << o.message.toStdString();
        // The bookkeeping ran exactly once, with the one commit of the load.
        EXPECT_EQ(calls, 1);
        // Committed: a rollback of what follows keeps it.
        db->db().DefaultTransaction().Rollback();
        db->db().DefaultTransaction().StartTransaction();
        EXPECT_EQ(count(db->db(), "SELECT COUNT(*) FROM DLUH"), 1);
        EXPECT_NE(state(db->db(), c.stateQueries), before);
        QFile::remove(file(c.fileName));
    }
}

TEST_F(CodeLists, LoadsThatChangeNothingStillCommitTheirQueuedWork)
{
    // The NUTS renumbering done before: nothing to change, but the step
    // that ran it must be recorded as done.
    auto db = updtest::productDb();
    // The district code CZ0100 is in place already, so the renumbering finds nothing to change.
    db->run("INSERT INTO KRAJ (NUTS3) VALUES ('CZ010');\nINSERT INTO OKRES (NUTS4, NUTS3) VALUES ('CZ0100', "
            "'CZ010');\nCREATE TABLE DLUH (KROK VARCHAR(40));\n");
    db->db().DefaultTransaction().StartIfNeeded();
    qd::upgdata::TCommitWith bookkeeping(db->db(), [](qd::fb::Database& d) {
        qd::fb::Query q(&d);
        q.SQL = QStringList { QStringLiteral("INSERT INTO DLUH VALUES ('NUTS')") };
        q.ExecQuery();
    });
    // Variant 0 with no folder reads no file, yet the queued DLUH row must still be committed.
    ASSERT_TRUE(p_UpdateZuj(db->db(), 0, QString()));
    db->db().DefaultTransaction().Rollback();
    db->db().DefaultTransaction().StartTransaction();
    EXPECT_EQ(count(db->db(), "SELECT COUNT(*) FROM DLUH"), 1);
}

TEST_F(CodeLists, BlankLinesAreSkippedAndCrLfAndCrLfEachEndALine)
{
    for (const char* eol : { "\r", "\n", "\r\n" }) {
        SCOPED_TRACE(QByteArray(eol).toHex().toStdString());
        auto db = updtest::productDb();
        // Blank lines and lines of spaces or tabs between rows, with CR, LF or CR LF as line ends.
        writeWin1250(file("psc2010.10.csv"),
            { "", "79001;Dolní Lhota;a;b;c", "   ", "79201;Zelená Hora;d;e;f", "" }, eol);
        writeWin1250(file("uiradr2012.12.csv"),
            { "597201;Průmyslová;Dolní Lhota;79001", "", "\t", "597210;U Ku'lny;Zelená Hora;79201" }, eol);
        writeWin1250(file("zuj2013.07.csv"),
            { "597201;Dolní Lhota;CZ0801;8102", "", "564311;Žďárek;CZ0513;5101" }, eol);
        writeWin1250(file("cznace.csv"), { "", "38.11;Sběr", " ", "38.21;Úprava" }, eol);
        writeWin1250(file("adr32a_150.sql"),
            { "INSERT INTO ADR32A (KOD_ADR, OBEC) VALUES (1, 'Lhota');", "", "  ",
                "INSERT INTO ADR32A (KOD_ADR, OBEC) VALUES (2, q'{Ku'lny}');" },
            eol);
        ASSERT_TRUE(p_UpdatePsc(db->db(), false, dir()));
        ASSERT_TRUE(p_UpdateUirAdr(db->db(), 2, dir()));
        ASSERT_TRUE(p_UpdateZuj(db->db(), 2, dir()));
        ASSERT_TRUE(p_UpdateCzNace(db->db(), 0, dir()));
        ASSERT_TRUE(p_UpdateFromSqlFile(db->db(), 0, dir()));
        EXPECT_EQ(rows(db->db(), "SELECT ID_PSC, PSC, OBEC, POSTA FROM PSC ORDER BY 1"),
            (QStringList { "1|79001|Dolní Lhota|c", "2|79201|Zelená Hora|f" }));
        // Blank lines take no ID: the two rows get 1 and 2 and each generator stops at 2.
        EXPECT_EQ(count(db->db(), "SELECT GEN_ID(GEN_PSC, 0) FROM RDB$DATABASE"), 2);
        EXPECT_EQ(rows(db->db(), "SELECT ID_UIRADR, NUTS5, PSC FROM UIRADR ORDER BY 1"),
            (QStringList { "1|597201|79001", "2|597210|79201" }));
        EXPECT_EQ(count(db->db(), "SELECT GEN_ID(GEN_UIRADR, 0) FROM RDB$DATABASE"), 2);
        EXPECT_EQ(rows(db->db(), "SELECT NUTS5, KOD_ORP FROM ZUJ ORDER BY 1"),
            (QStringList { "564311|5101", "597201|8102" }));
        EXPECT_EQ(rows(db->db(), "SELECT KOD_OKEC, NAZEV FROM OKEC ORDER BY 1"),
            (QStringList { "3811|Sběr", "3821|Úprava" }));
        EXPECT_EQ(rows(db->db(), "SELECT KOD_ADR, OBEC FROM ADR32A ORDER BY 1"),
            (QStringList { "1|Lhota", "2|Ku'lny" }));
    }
}

TEST_F(CodeLists, Adr32aFileWithAForbiddenLineRunsNothing)
{
    // Lines outside the plain form of a statement on ADR32A: a subquery reading SUBJEKT, a
    // generator call, an embedded NUL character, and a DELETE from a table whose name only starts
    // with ADR32A.
    const std::vector<QString> attacks {
        QStringLiteral("UPDATE ADR32A SET OBEC = q'{'}' || (SELECT FIRST 1 NAZEV FROM SUBJEKT) || q'{'}'"),
        QStringLiteral("UPDATE ADR32A SET KOD_ADR = GEN_ID(GEN_PSC, 1000) WHERE KOD_ADR = 1"),
        QStringLiteral("UPDATE ADR32A SET OBEC = 'PREPSANO'") + QChar(0)
            + QStringLiteral(" WHERE KOD_ADR = 1"),
        QStringLiteral("DELETE FROM ADR32A$X"),
    };
    for (const QString& attack : attacks) {
        SCOPED_TRACE(attack.toStdString());
        auto db = updtest::productDb();
        db->run("INSERT INTO ADR32A (KOD_ADR, OBEC) VALUES (1, 'Lhota');\nINSERT INTO ADR32A (KOD_ADR, OBEC) "
                "VALUES (2, 'Hora');\nINSERT INTO SUBJEKT (ID_SUB, NAZEV) VALUES (1, 'Tajné');\n"
                "CREATE TABLE ADR32A$X (ID INTEGER);\nINSERT INTO ADR32A$X VALUES (1);\n");
        db->db().DefaultTransaction().StartIfNeeded();
        writeWin1250(file("adr32a_150.sql"),
            { "INSERT INTO ADR32A (KOD_ADR, OBEC) VALUES (3, 'Nová');", attack,
                "UPDATE ADR32A SET OBEC = 'x' WHERE KOD_ADR = 2;" });
        const Outcome o = runLoader(
            [](qd::fb::Database& d, const QString& folder) { return p_UpdateFromSqlFile(d, 0, folder); },
            db->db(), dir());
        EXPECT_FALSE(o.ok);
        EXPECT_TRUE(o.message.contains("obsahuje nepřípustné řádky!\r\nřádek 2: "))
            << o.message.toStdString();
        EXPECT_EQ(rows(db->db(), "SELECT KOD_ADR, OBEC FROM ADR32A ORDER BY 1"),
            (QStringList { "1|Lhota", "2|Hora" }));
        // The generator call never ran: GEN_PSC is still 0.
        EXPECT_EQ(count(db->db(), "SELECT GEN_ID(GEN_PSC, 0) FROM RDB$DATABASE"), 0);
        // The table named like ADR32A keeps its row.
        EXPECT_EQ(count(db->db(), "SELECT COUNT(*) FROM ADR32A$X"), 1);
    }
}

TEST_F(CodeLists, UirAdrLoadWhoseConnectionIsLostStopsWithoutListingRowsAndFails)
{
    auto db = updtest::productDb();
    db->run("INSERT INTO UIRADR (ID_UIRADR, NUTS5) VALUES (1, '597201');\nSET GENERATOR GEN_UIRADR TO 77;\n");
    db->db().DefaultTransaction().StartIfNeeded();
    // The id of the loader's attachment, which the monitoring queries below look for.
    const qint64 own = count(db->db(), "SELECT CURRENT_CONNECTION FROM RDB$DATABASE");
    QStringList lines;
    for (int i = 0; i < 3000; ++i) // every row its own municipality: each refused row would be listed
        lines << QStringLiteral("%1;Ulice;Obec %1;79001").arg(500000 + i);
    writeWin1250(file("uiradr2012.12.csv"), lines);

    // The load keeps the window alive while it runs; there another
    // attachment ends this one once it has inserted rows, as a server going
    // away or a shut down engine would.
    qd::fb::Database killer;
    killer.DatabaseName = db->path();
    killer.DBParams = db->params();
    killer.Open();
    // Reads how many rows the loader's attachment has inserted so far; committing each time gives
    // the next read a fresh monitoring snapshot.
    const auto inserts = [&] {
        killer.DefaultTransaction().StartIfNeeded();
        const qint64 n = count(killer,
            QStringLiteral("SELECT s.MON$RECORD_INSERTS FROM MON$ATTACHMENTS a JOIN MON$RECORD_STATS s ON "
                           "s.MON$STAT_ID = a.MON$STAT_ID WHERE a.MON$ATTACHMENT_ID = %1")
                .arg(own));
        killer.DefaultTransaction().Commit();
        return n;
    };
    const qint64 before = inserts();
    qint64 insertedWhenKilled = -1;
    QTimer watch;
    // Ticks while the load runs; once 500 rows are inserted, deleting the loader's row in
    // MON$ATTACHMENTS ends its attachment.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const qint64 inserted = inserts() - before;
        if (inserted < 500)
            return;
        watch.stop();
        insertedWhenKilled = inserted;
        killer.DefaultTransaction().StartTransaction();
        qd::fb::Query q(&killer);
        q.SQL = QStringList {
            QStringLiteral("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = %1").arg(own)
        };
        q.ExecQuery();
        killer.DefaultTransaction().Commit();
    });
    // A zero interval fires on each pass of the event loop, so the count is read often during the
    // load.
    watch.start(0);
    ScopedAnswerer boxes;
    EXPECT_FALSE(p_UpdateUirAdr(db->db(), 2, dir()));
    // The attachment was ended partway, between 500 and 3000 inserts.
    EXPECT_GE(insertedWhenKilled, 500);
    EXPECT_LT(insertedWhenKilled, 3000);
    // One box naming the file, and neither an error file nor a note of refused rows, as the
    // inserts lost were not refused rows.
    ASSERT_EQ(boxes.records().size(), 1u);
    EXPECT_TRUE(boxes.records()[0].text.startsWith(
        QStringLiteral("Chyba při aktualizaci číselníku UIR-ADR!\r\nSoubor %1, řádek ")
            .arg(QDir::toNativeSeparators(file("uiradr2012.12.csv")))))
        << boxes.records()[0].text.toStdString();
    EXPECT_FALSE(QFile::exists(p_UpdLogDir() + QLatin1String(kUirAdrErrorFile)));
    EXPECT_TRUE(qd::upgdata::takeRefusedRows().isEmpty());

    killer.DefaultTransaction().StartTransaction();
    // Seen from the other attachment: one old row with ID 1 and the generator still at 77.
    EXPECT_EQ(rows(killer, "SELECT COUNT(*), MAX(ID_UIRADR), GEN_ID(GEN_UIRADR, 0) FROM UIRADR"),
        QStringList { "1|1|77" });
    killer.Close();
    // Closing the ended attachment may raise; the error is printed and the database opened again.
    try {
        db->db().Close();
    } catch (const qd::fb::FbError& e) {
        // The attachment was ended; the fixture needs a live one to drop
        // its database.
        std::cerr << e.what() << '\n';
    }
    db->db().Open();
}

// ---- the data file reader

TEST_F(CodeLists, DataFileReaderEndsLinesAtCrLfAndCrLfAndNamesTheLineOfABadByte)
{
    struct Case {
        QByteArray bytes;
        QStringList lines;
    };
    // A CR LF pair split between two reads of the file stays one line end.
    const QByteArray longLine((1 << 16) - 1, 'a');
    // An empty file has no line, a last line without an end still counts, and CR, LF and CR LF
    // each end one line, so "a\r\r\nb\n\n" gives a, an empty line, b and an empty line.
    const std::vector<Case> cases {
        { "", {} },
        { "a", { "a" } },
        { "a\r\nb\rc\nd", { "a", "b", "c", "d" } },
        { "a\r\r\nb\n\n", { "a", "", "b", "" } },
        { "\r\r", { "", "" } },
        { longLine + "\r\nb\r\n", { QString::fromLatin1(longLine), "b" } },
        { "\x8a\x9e\r", { QStringLiteral("Šž") } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.left(20).toHex().toStdString());
        {
            QFile f(file("data.csv"));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(c.bytes);
        }
        qd::upgdata::TDataFileReader reader(file("data.csv"));
        // The line count up front matches the lines read one by one.
        EXPECT_EQ(reader.countLines(), c.lines.size());
        QStringList got;
        QString line;
        while (reader.readLine(line)) {
            got << line;
            // lineNumber counts the lines read so far, from 1.
            EXPECT_EQ(reader.lineNumber(), got.size());
        }
        EXPECT_EQ(got, c.lines);
    }

    {
        QFile f(file("data.csv"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("a\rb\r\nc\x98"
                "d\n");
    }
    qd::upgdata::TDataFileReader reader(file("data.csv"));
    QString line;
    // The first two lines are read before the bad byte is met.
    ASSERT_TRUE(reader.readLine(line));
    ASSERT_TRUE(reader.readLine(line));
    try {
        reader.readLine(line);
        ADD_FAILURE() << "no error";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.message(),
            QStringLiteral(
                "Soubor %1, řádek 3: Bajt 0x98 na pozici 1 nemá ve znakové sadě WIN1250 žádný znak.")
                .arg(QDir::toNativeSeparators(file("data.csv"))));
    }
}

TEST_F(CodeLists, TheDemoPackagesFilesLoadWhole)
{
    auto db = productDbWithKatalog();
    // The package's own data folder; every loader must take its files without a box or a refused
    // row.
    const QString demo = qdtest::sourcePath(QStringLiteral("demo/package/data")) + QLatin1Char('/');
    ScopedAnswerer boxes;
    EXPECT_TRUE(p_UpdateFromSqlFile(db->db(), 0, demo));
    EXPECT_TRUE(p_UpdatePsc(db->db(), false, demo));
    EXPECT_TRUE(p_UpdateCzNace(db->db(), 1, demo));
    EXPECT_TRUE(p_UpdateKatalog(db->db(), 0, demo));
    EXPECT_TRUE(p_UpdateZuj(db->db(), 1, demo));
    EXPECT_TRUE(p_UpdateUirAdr(db->db(), 2, demo));
    EXPECT_TRUE(p_UpdateZuj(db->db(), 2, demo));
    for (const auto& r : boxes.records())
        ADD_FAILURE() << r.text.toStdString();
    EXPECT_TRUE(qd::upgdata::takeRefusedRows().isEmpty());
    EXPECT_GT(count(db->db(), "SELECT COUNT(*) FROM ADR32A"), 0);
    EXPECT_GT(count(db->db(), "SELECT COUNT(*) FROM UIRADR"), 0);
}

TEST_F(CodeLists, ThePlansCheckRefusesAFileSavedAsUtf8AndPassesWin1250AndAscii)
{
    const QString czech = QStringLiteral("79001;Dolní Lhota;Dolní Lhota;Bruntál;Dolní Lhota");
    const QString adr32a = QStringLiteral("INSERT INTO ADR32A (KOD_ADR, OBEC) VALUES (1, 'Dolní Lhota');");
    const QStringList columns { "KOD_ADR", "OBEC", "ULICE" };
    const struct {
        const char* what;
        const char* file;
        QByteArray bytes;
        // For the UTF-8 cases, the line of the first byte outside ASCII.
        qint64 utf8Line; // the line the refusal names; 0: the file passes
    } cases[] = {
        { "postal codes re-saved in UTF-8", "psc2010.10.csv", czech.toUtf8() + "\r\n", 1 },
        { "UTF-8 from the second line on", "PSC2010.10.CSV",
            "79001;Lhota;Lhota;Opava;Lhota\r\n" + czech.toUtf8() + "\n", 2 },
        // 0x81 of "Á" (C3 81) is no WIN1250 character: the file is UTF-8
        // still, and that is what the refusal says.
        { "UTF-8 with a byte WIN1250 lacks", "psc.csv", QStringLiteral("79001;ÁÁ;Ábel;Opava;Á\r\n").toUtf8(),
            1 },
        { "ADR32A statements in UTF-8", "adr32a_150.sql", adr32a.toUtf8() + "\r\n", 1 },
        { "the address register in UTF-8", "uiradr2012.12.csv",
            QStringLiteral("597201;Průmyslová;Dolní Lhota;79001\r\n").toUtf8(), 1 },
        { "the waste catalogue in UTF-8", "ktl2012.11.csv",
            QStringLiteral("200301;Směsný komunální odpad;O\r\n").toUtf8(), 1 },
        { "postal codes in plain ASCII", "psc2010.10.csv",
            QByteArray("79001;Dolni Lhota;Lhota;Bruntal;Lhota\r\n"), 0 },
        { "postal codes in WIN1250", "psc2010.10.csv", qd::text::toWin1250(czech) + "\r\n", 0 },
        { "postal codes re-saved in UTF-8 with a BOM", "psc2010.10.csv",
            "\xEF\xBB\xBF" + czech.toUtf8() + "\r\n", 1 },
        { "postal codes in ASCII saved as UTF-8 with a BOM", "psc2010.10.csv",
            QByteArray("\xEF\xBB\xBF"
                       "79001;Dolni Lhota;Lhota;Bruntal;Lhota\r\n79002;Horni Lhota;Lhota;Opava;Lhota\r\n"),
            1 },
        // WIN1250 capitals that form UTF-8 by chance ("Ý" and "Š" are DD 8A,
        // a Syriac letter; "ÚŽ" an Arabic one): no Czech letter as UTF-8.
        { "postal codes in WIN1250 capitals", "psc2010.10.csv",
            qd::text::toWin1250(QStringLiteral("79001;VÝŠINY;ÚŽLAB;Opava;ČŠ\r\n79002;VÝŠE;ŘŤ;Opava;ĚŠ"))
                + "\r\n",
            0 },
        { "the waste catalogue in WIN1250 capitals", "ktl2012.11.csv",
            qd::text::toWin1250(QStringLiteral("200301;ODPAD VÝŠE LIMITU;O\r\n")), 0 },
        { "ADR32A statements in WIN1250", "adr32a_150.sql", qd::text::toWin1250(adr32a) + "\r\n", 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = file(QString::fromLatin1(c.file));
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(c.bytes);
        }
        // The check runs twice, without and with the ADR32A columns, and must give the same answer
        // both times.
        for (const QStringList& adrColumns : { QStringList(), columns }) {
            qd::upgdata::TCheckedFile checked;
            const QString refusal
                = p_CheckCodeListFile(QString::fromLatin1(c.file).toLower(), dir(), adrColumns, checked);
            // The checked file is named by its absolute path whether it passes or not.
            EXPECT_EQ(checked.Path, QFileInfo(path).absoluteFilePath());
            if (c.utf8Line == 0) {
                EXPECT_TRUE(refusal.isEmpty()) << refusal.toStdString();
                // A passing file is recorded with its byte count and digest, against which the
                // load compares it later.
                EXPECT_EQ(checked.Size, c.bytes.size());
                EXPECT_EQ(checked.Digest, QCryptographicHash::hash(c.bytes, qd::upgdata::kCheckedDigest));
            } else {
                EXPECT_TRUE(refusal.contains(QStringLiteral(
                    "Soubor %1 je uložen v kódování UTF-8, ne ve WIN1250 (první znak mimo ASCII je "
                    "na řádku %2); uložte jej znovu v kódování WIN1250.")
                                                 .arg(QDir::toNativeSeparators(path))
                                                 .arg(c.utf8Line)))
                    << refusal.toStdString();
            }
        }
        QFile::remove(path);
    }
}

TEST_F(CodeLists, EveryLoadRefusesAFileSavedAsUtf8AndKeepsTheOldList)
{
    // Outside a turn too: the reader is the one place a delivered file is
    // decoded.
    for (const ListCase& c : listCases()) {
        SCOPED_TRACE(c.name);
        expectFailureKeepsTheOldList(
            c, dir(),
            [&c](const QString& path) {
                QFile f(path);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
                for (const QString& line : goodLines(c, 3))
                    f.write(
                        QString(line).replace(QStringLiteral(" 2"), QStringLiteral(" Ř2")).toUtf8() + "\r\n");
            },
            QStringLiteral("Soubor %1 je uložen v kódování UTF-8, ne ve WIN1250"));
    }
}

TEST_F(CodeLists, ALoadReadsTheBytesThePlanCheckedOrRefusesTheFileNamingIt)
{
    for (const ListCase& c : listCases()) {
        SCOPED_TRACE(c.name);
        const QString path = dir() + c.fileName;
        writeWin1250(path, goodLines(c, 3));
        qd::upgdata::TCheckedFile checked;
        const QString refusal = p_CheckCodeListFile(c.fileName, dir(), {}, checked);
        // The good file must pass the check before its digest is used.
        ASSERT_TRUE(refusal.isEmpty()) << refusal.toStdString();
        // While this scope lives, the loads compare the files they read against these checked
        // sizes and digests.
        const qd::upgdata::TCheckedDataFiles scope({ checked });
        {
            // As checked, the file loads, whichever way its load reads it.
            auto db = c.makeDb();
            db->run(QString::fromUtf8(c.oldState));
            db->db().DefaultTransaction().StartIfNeeded();
            const Outcome o = runLoader(c.load, db->db(), dir());
            EXPECT_TRUE(o.ok) << o.message.toStdString();
        }
        // Changed after the check, its size kept ("1" for "2" in the last
        // line): the load refuses it and the old list stays.
        const QStringList changed = [&c] {
            QStringList lines = goodLines(c, 3);
            lines.last().replace(u'2', u'1');
            return lines;
        }();
        // Each list's third line holds a 2, so the change is real.
        ASSERT_NE(changed, goodLines(c, 3));
        expectFailureKeepsTheOldList(
            c, dir(), [&changed](const QString& p) { writeWin1250(p, changed); },
            QStringLiteral("Soubor %1 se od kontroly před aktualizací změnil, aktualizace jej nenačte."));
    }
    // A file of another size is refused before a line is read.
    const ListCase psc = listCases().front();
    // Two lines checked, three written: the size differs from what was checked.
    writeWin1250(dir() + psc.fileName, goodLines(psc, 2));
    qd::upgdata::TCheckedFile checked;
    ASSERT_TRUE(p_CheckCodeListFile(psc.fileName, dir(), {}, checked).isEmpty());
    const qd::upgdata::TCheckedDataFiles scope({ checked });
    expectFailureKeepsTheOldList(
        psc, dir(), [&psc](const QString& p) { writeWin1250(p, goodLines(psc, 3)); },
        QStringLiteral("Soubor %1 se od kontroly před aktualizací změnil, aktualizace jej nenačte."));
}
