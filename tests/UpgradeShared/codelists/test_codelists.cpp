// The code-list updaters on real databases of the product layout and of the
// prefixed layout, with delivered files written by the tests.

#include "../updfixture.h"

#include "UpgradeShared/uSharedUpdData.h"
#include "platform/firebird/fbquery.h"
#include "platform/msgbox/msgbox.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using qd::platform::Button;
using qd::platform::ScopedAnswerer;
using updtest::count;
using updtest::rows;
using updtest::text;
using updtest::writeWin1250;

namespace {

class CodeLists : public ::testing::Test {
protected:
    qdtest::TempDir data;
    QString dir() const { return data.path() + QLatin1Char('/'); }
    QString file(const QString& name) const { return data.file(name); }
};

QString lastBox(const ScopedAnswerer& a) { return a.records().empty() ? QString() : a.records().back().text; }

} // namespace

TEST_F(CodeLists, PscLoadsTheProductLayoutFromAnUpperCaseFileWithLfEnds)
{
    auto db = updtest::productDb();
    writeWin1250(file("PSC2010.10.CSV"),
        { "79001; Dolní Lhota ;Dolní Lhota;Bruntál;Dolní Lhota", "79201;Zelená Hora;U Ku'lny;Bruntál",
            "46401;Žďárek;Žďárek;Liberec;Žďárek" },
        "\n");
    ScopedAnswerer boxes;
    ASSERT_TRUE(p_UpdatePsc(db->db(), false, dir()));
    EXPECT_TRUE(boxes.records().empty());
    EXPECT_EQ(rows(db->db(), "SELECT ID_PSC, PSC, OBEC, OBEC1, OBEC2, POSTA, ORIG FROM PSC ORDER BY ID_PSC"),
        (QStringList { "1|79001|Dolní Lhota|Dolní Lhota|Bruntál|Dolní Lhota|1",
            "2|79201|Zelená Hora|U Ku'lny|Bruntál||1", "3|46401|Žďárek|Žďárek|Liberec|Žďárek|1" }));
    EXPECT_EQ(count(db->db(), "SELECT GEN_ID(GEN_PSC, 0) FROM RDB$DATABASE"), 3);
}

TEST_F(CodeLists, PscLoadsThePrefixedLayout)
{
    auto db = updtest::prefixedDb();
    writeWin1250(file("psc.csv"), { "79301;Horní Údolí;Horní Údolí;Bruntál;Horní Údolí" });
    ASSERT_TRUE(p_UpdatePsc(db->db(), true, dir()));
    EXPECT_EQ(rows(db->db(), "SELECT PSC_ID, PSC_KOD, PSC_OBEC, PSC_OKRES, PSC_CTVRT, PSC_POSTA FROM PSC"),
        QStringList { "1|79301|Horní Údolí|Horní Údolí|Bruntál|Horní Údolí" });
}

TEST_F(CodeLists, PscRowTheDatabaseRefusesLeavesTheOldListWhole)
{
    auto db = updtest::productDb();
    db->run("INSERT INTO PSC (ID_PSC, PSC, OBEC) VALUES (1, '11000', 'Praha');\n"
            "INSERT INTO PSC (ID_PSC, PSC, OBEC) VALUES (2, '60200', 'Brno');\n");
    db->db().DefaultTransaction().StartIfNeeded();
    QStringList lines;
    for (int i = 0; i < 250; ++i)
        lines << QStringLiteral("%1;Obec %2;Část;Okres;Pošta").arg(10000 + i).arg(i);
    lines[180] = QStringLiteral("79001;") + QString(70, QLatin1Char('x'))
        + QStringLiteral(";a;b;c"); // longer than OBEC
    writeWin1250(file("psc2010.10.csv"), lines);
    ScopedAnswerer boxes;
    EXPECT_ANY_THROW(p_UpdatePsc(db->db(), false, dir()));
    db->db().DefaultTransaction().StartIfNeeded();
    EXPECT_EQ(rows(db->db(), "SELECT PSC FROM PSC ORDER BY ID_PSC"), (QStringList { "11000", "60200" }));
}

TEST_F(CodeLists, MissingFilesAreToldAndClearNothing)
{
    auto db = updtest::productDb();
    db->run("INSERT INTO PSC (ID_PSC, PSC) VALUES (1, '11000');\nINSERT INTO OKEC (KOD_OKEC, NAZEV) VALUES "
            "('90002', 'Sběr');\n"
            "INSERT INTO UIRADR (ID_UIRADR, NUTS5) VALUES (1, '597201');\n");
    db->db().DefaultTransaction().StartIfNeeded();
    ScopedAnswerer boxes;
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
    EXPECT_FALSE(p_UpdateKatalog(db->db(), 0, dir()));
    EXPECT_TRUE(
        lastBox(boxes).startsWith("Chyba při aktualizaci - 'katalog odpadů'!\r\n\r\nNebyl nalezen soubor "));
    try {
        p_UpdateZuj(db->db(), 1, dir());
        ADD_FAILURE() << "no error for a missing municipality file";
    } catch (const std::exception& e) {
        EXPECT_NE(QString::fromUtf8(e.what()).indexOf("zuj2012.11.csv!"), -1) << e.what();
    }
    EXPECT_ANY_THROW(p_UpdateZuj(db->db(), 3, dir()));
    EXPECT_EQ(count(db->db(), "SELECT COUNT(*) FROM PSC"), 1);
    EXPECT_EQ(count(db->db(), "SELECT COUNT(*) FROM OKEC"), 1);
    EXPECT_EQ(count(db->db(), "SELECT COUNT(*) FROM UIRADR"), 1);
}

TEST_F(CodeLists, UnknownLayoutAndInactiveTransactionAreRefused)
{
    qdtest::EmbeddedDb other(QString(), QStringLiteral("jinak.fdb"));
    other.db().DefaultTransaction().StartIfNeeded();
    ScopedAnswerer boxes;
    EXPECT_FALSE(p_UpdatePsc(other.db(), false, dir()));
    EXPECT_EQ(lastBox(boxes), QStringLiteral("Neznámý typ databáze!"));
    auto db = updtest::productDb();
    db->db().DefaultTransaction().Commit();
    EXPECT_FALSE(p_UpdateZuj(db->db(), 1, dir()));
    EXPECT_EQ(lastBox(boxes), QStringLiteral("Databáze nemá aktivní transakci!"));
}

TEST_F(CodeLists, ZujVariantOneQuotedLinesUpdateOrInsert)
{
    auto db = updtest::productDb();
    db->run("INSERT INTO ZUJ (NUTS5, NAZEV, NUTS4) VALUES ('597201', 'Stará Lhota', 'CZ0000');\n");
    db->db().DefaultTransaction().StartIfNeeded();
    writeWin1250(
        file("zuj2012.11.csv"), { "\"597201\";\"Dolní Lhota\";\"CZ0801\"", "", "564311;Žďárek;CZ0513" });
    ASSERT_TRUE(p_UpdateZuj(db->db(), 1, dir()));
    EXPECT_EQ(rows(db->db(), "SELECT NUTS5, NAZEV, NUTS4, KOD_ORP FROM ZUJ ORDER BY NUTS5"),
        (QStringList { "564311|Žďárek|CZ0513|<null>", "597201|Dolní Lhota|CZ0801|<null>" }));
}

TEST_F(CodeLists, ZujVariantTwoOfThePrefixedLayoutFillsTheRegionAndLeavesMissingFieldsEmpty)
{
    auto db = updtest::prefixedDb();
    writeWin1250(file("zuj2013.07.csv"), { "597201;Dolní Lhota;CZ0801;8102", "564311;Žďárek;CZ0513" });
    ASSERT_TRUE(p_UpdateZuj(db->db(), 2, dir()));
    EXPECT_EQ(
        rows(db->db(), "SELECT ZUJ_KOD, ZUJ_NAZEV, ZUJ_OKRES, ZUJ_ORP, ZUJ_KRAJ FROM ZUJ ORDER BY ZUJ_KOD"),
        (QStringList { "564311|Žďárek|CZ0513||CZ051", "597201|Dolní Lhota|CZ0801|8102|CZ080" }));
}

TEST_F(CodeLists, ZujRowTheDatabaseRefusesRaisesWithTheLine)
{
    auto db = updtest::productDb();
    writeWin1250(file("zuj2013.07.csv"),
        { "597201;Dolní Lhota;CZ0801;8102", "1234567;Příliš dlouhý kód;CZ0801;8102" });
    try {
        p_UpdateZuj(db->db(), 2, dir());
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        EXPECT_TRUE(
            QString::fromUtf8(e.what()).startsWith("Chyba při aktualizaci - 'číselník ZÚJ'!\r\nÚdaje: "
                                                   "1234567;Příliš dlouhý kód;CZ0801;8102\r\n\r\n"))
            << e.what();
    }
    EXPECT_EQ(count(db->db(), "SELECT COUNT(*) FROM ZUJ"), 1);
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
    ASSERT_TRUE(p_UpdateZuj(db->db(), 0, QString()));
    const QStringList okres { "CZ0100|Praha|CZ010", "CZ0631|Havlíčkův Brod|CZ063" };
    EXPECT_EQ(rows(db->db(), "SELECT NUTS4, NAZEV, NUTS3 FROM OKRES ORDER BY NUTS4"), okres);
    EXPECT_EQ(rows(db->db(), "SELECT NUTS3 FROM KRAJ ORDER BY 1"), (QStringList { "CZ010", "CZ063" }));
    EXPECT_EQ(text(db->db(), "SELECT NUTS4 FROM ZUJ"), "CZ0100");
    EXPECT_EQ(text(db->db(), "SELECT NUTS4 FROM SUBJEKT WHERE ID_SUB = 1"), "CZ0100");
    ASSERT_TRUE(p_UpdateZuj(db->db(), 0, QString()));
    EXPECT_EQ(rows(db->db(), "SELECT NUTS4, NAZEV, NUTS3 FROM OKRES ORDER BY NUTS4"), okres);

    auto pre = updtest::prefixedDb();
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
    const QString longName = QString(130, QChar(u'ž'));
    writeWin1250(file("cznace.csv"), { " 38.11 ;\"Sběr odpadů; ostatních\"", "38.21;" + longName });
    ASSERT_TRUE(p_UpdateCzNace(db->db(), 0, dir()));
    EXPECT_EQ(rows(db->db(), "SELECT KOD_OKEC, NAZEV FROM OKEC ORDER BY 1"),
        (QStringList { "3811|Sběr odpadů; ostatních", "3821|" + longName.left(120) }));
    EXPECT_EQ(count(db->db(), "SELECT COUNT(*) FROM SUB_OKEC"), 0);

    writeWin1250(file("cznace2012.08.csv"), { "38.11;Sběr odpadů" });
    ASSERT_TRUE(p_UpdateCzNace(db->db(), 1, dir()));
    // Variant 1 clears nothing in the product layout (the repairs did).
    EXPECT_EQ(
        rows(db->db(), "SELECT KOD_OKEC FROM OKEC ORDER BY 1"), (QStringList { "38.11", "3811", "3821" }));

    auto pre = updtest::prefixedDb();
    pre->run(
        "INSERT INTO OKEC (OKE_KOD) VALUES ('1');\nINSERT INTO FIRMA (FIR_ID, FIR_OKEC) VALUES (1, '1');\n");
    pre->db().DefaultTransaction().StartIfNeeded();
    ASSERT_TRUE(p_UpdateCzNace(pre->db(), 1, dir()));
    EXPECT_EQ(rows(pre->db(), "SELECT OKE_KOD, OKE_NAZEV FROM OKEC"), QStringList { "38.11|Sběr odpadů" });
    EXPECT_EQ(text(pre->db(), "SELECT FIR_OKEC FROM FIRMA"), "<null>");
}

TEST_F(CodeLists, CzNaceRefusedRowAsksAndNoEndsTheImport)
{
    auto db = updtest::productDb();
    writeWin1250(file("cznace2012.08.csv"), { "38;Odpady", "38.11.22.33.4;Moc dlouhý kód", "39;Sanace" });
    ScopedAnswerer boxes(std::deque<Button> { Button::No });
    EXPECT_FALSE(p_UpdateCzNace(db->db(), 1, dir()));
    ASSERT_EQ(boxes.records().size(), 1u);
    EXPECT_EQ(boxes.records()[0].defaultButton, Button::No);
    EXPECT_TRUE(boxes.records()[0].text.startsWith(
        "Chyba při importu CZ-NACE!\r\nKód: \t 38.11.22.33.4\r\nNázev: \t Moc dlouhý kód\r\n\r\n"));
    EXPECT_EQ(rows(db->db(), "SELECT KOD_OKEC FROM OKEC"), QStringList { "38" });
    ScopedAnswerer yes([](const qd::platform::MessageRecord&) { return Button::Yes; });
    EXPECT_TRUE(p_UpdateCzNace(db->db(), 1, dir()));
    EXPECT_EQ(rows(db->db(), "SELECT KOD_OKEC FROM OKEC ORDER BY 1"), (QStringList { "38", "39" }));
}

TEST_F(CodeLists, UirAdrMapsCodesAndListsRefusedRowsOncePerMunicipality)
{
    auto db = updtest::productDb();
    const QString errorFile = p_UpdLogDir() + QLatin1String(kUirAdrErrorFile);
    const QString tooLong(70, QLatin1Char('x'));
    writeWin1250(file("uiradr2012.12.csv"),
        { "597201;Průmyslová;Dolní Lhota;79001", "582786;Hlavní;Kravaře;74701",
            "582786;" + tooLong + ";Kravaře;74701", "582786;" + tooLong + ";Kravaře;74701",
            "582786;" + tooLong + ";Kravaře;74701", "597210;U Ku'lny;Zelená Hora;79201" });
    ScopedAnswerer boxes;
    ASSERT_TRUE(p_UpdateUirAdr(db->db(), 2, dir()));
    EXPECT_EQ(rows(db->db(), "SELECT ID_UIRADR, NUTS5, ULICE, OBEC, PSC FROM UIRADR ORDER BY 1"),
        (QStringList { "1|597201|Průmyslová|Dolní Lhota|79001", "2|550973|Hlavní|Kravaře|74701",
            "6|597210|U Ku'lny|Zelená Hora|79201" }));
    EXPECT_EQ(count(db->db(), "SELECT GEN_ID(GEN_UIRADR, 0) FROM RDB$DATABASE"), 6);
    QFile f(errorFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()), QStringLiteral("550973 - Kravaře\r\n\r\nPočet chyb: 3\r\n"));
    f.close();

    writeWin1250(file("uiradr2012.12.csv"), { "597201;Průmyslová;Dolní Lhota;79001" }, "\n");
    ASSERT_TRUE(p_UpdateUirAdr(db->db(), 2, dir()));
    EXPECT_FALSE(QFile::exists(errorFile));
    EXPECT_EQ(count(db->db(), "SELECT COUNT(*) FROM UIRADR"), 1);
    EXPECT_TRUE(boxes.records().empty());
}

TEST_F(CodeLists, UirAdrOfThePrefixedLayoutAndOtherVariants)
{
    auto db = updtest::prefixedDb();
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
    lines << "UPDATE ADR32A SET ULICE = 'U Ku''lny' WHERE KOD_ADR = 1;"
          << "DELETE FROM ADR32A WHERE KOD_ADR = 2";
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
    EXPECT_FALSE(p_UpdateFromSqlFile(pre->db(), 0, dir()));
    EXPECT_EQ(lastBox(boxes), "Nepodporovaný typ databáze!");
}

TEST_F(CodeLists, KatalogLoadsBothLayoutsAndRefusesOtherVariants)
{
    auto db = updtest::productDb();
    db->run(
        "CREATE TABLE KATALOG (KOD_ODP VARCHAR(6) NOT NULL PRIMARY KEY, NAZEV VARCHAR(200), KTG CHAR(1));\n"
        "INSERT INTO KATALOG VALUES ('200301', 'Staré jméno', 'O');\n");
    db->db().DefaultTransaction().StartIfNeeded();
    writeWin1250(file("ktl2012.11.csv"),
        { "\"200301\";\"Směsný komunální odpad\";\"O\"",
            "150110;Obaly obsahující zbytky nebezpečných látek;N" });
    ScopedAnswerer boxes;
    ASSERT_TRUE(p_UpdateKatalog(db->db(), 0, dir()));
    EXPECT_EQ(rows(db->db(), "SELECT KOD_ODP, NAZEV, KTG FROM KATALOG ORDER BY 1"),
        (QStringList {
            "150110|Obaly obsahující zbytky nebezpečných látek|N", "200301|Směsný komunální odpad|O" }));
    EXPECT_FALSE(p_UpdateKatalog(db->db(), 1, dir()));
    EXPECT_EQ(lastBox(boxes),
        "Chyba při aktualizaci - 'katalog odpadů'!\r\n\r\nNení nastavena verze aktualizace pro katalog "
        "odpadů!");

    auto pre = updtest::prefixedDb();
    ASSERT_TRUE(p_UpdateKatalog(pre->db(), 0, dir()));
    EXPECT_EQ(count(pre->db(), "SELECT COUNT(*) FROM KATALOG WHERE KTL_KTG = 'N'"), 1);
}
