// The post-upgrade updates with their conversions and the pre-upgrade
// repairs on real product databases: which steps run for which old version
// in the main database and in an archive, the conversions on template rows,
// the stored files and the blocking checks.

#include "../updfixture.h"

#include "UpgradeShared/uSharedUpdData.h"
#include "UpgradeShared/uUpgradeData.h"
#include "platform/files/files.h"
#include "platform/firebird/fberror.h"
#include "platform/firebird/fbquery.h"
#include "platform/msgbox/msgbox.h"
#include "tests/support/fbschema.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <ibase.h>

#include <gtest/gtest.h>

using qd::platform::ScopedAnswerer;
using updtest::count;
using updtest::rows;
using updtest::text;
using updtest::writeWin1250;

namespace {

// Each test gets fresh, empty data and log folders. context() points a TUpgradeDataContext at them
// with a fixed main-database version and current year, so every run sees the same version and
// year.
class UpgradeData : public ::testing::Test {
protected:
    qdtest::TempDir data;
    qdtest::TempDir logs;
    // Starts with one empty entry, so failures[0] can be read even when nothing was added.
    // context() stores a pointer to this member, so the list lives as long as the fixture.
    QStringList failures { QString() };
    TUpgradeDataContext context()
    {
        TUpgradeDataContext c;
        c.DataDir = data.path() + QLatin1Char('/');
        c.LogDir = logs.path() + QLatin1Char('/');
        c.MainDbVersion = QStringLiteral("1.3.9");
        c.FailureMessages = &failures;
        // The year-dependent step reads this: a HLAS_COV year of 0 in the main database becomes
        // the year before it when no archive of that year lies beside the database.
        c.CurrentYear = 2026;
        return c;
    }
    // Every file the main-database steps read, one or two rows each.
    void writeDataFiles() { updtest::writeDataFiles(data.path() + QLatin1Char('/')); }
    // Rows the conversions work on: one right stored under two spellings that differ only in case,
    // template IDLIST rows with lists of numbers, ODPSKL texts of 15 and 10 characters and a NULL,
    // SUB_FAK texts (some of them blank), a HLAS_COV row with year 0 and one ZMENA row. GEN_IDLIST
    // is set to 6, so rows added by the split get ids 7, 8 and 9.
    static void templateRows(qdtest::EmbeddedDb& db)
    {
        db.run("INSERT INTO QXR$PARAMS (UZIV, KOD_PROG, SEKCE, NAZEV, DATATYP, VALUE_B) VALUES ('NOVAK', "
               "'PULNA', 'MAIN', 'VAZNOEDIT', 'B', 1);\n"
               "INSERT INTO QXR$PARAMS (UZIV, KOD_PROG, SEKCE, NAZEV, DATATYP, VALUE_B) VALUES ('SVOBODA', "
               "'pulna', 'main', 'VaznoEdit', 'B', 0);\n"
               "INSERT INTO IDLIST (ID_IDL, SABLONA, UNCISLO, TEXT1, TEXT11, OCHR4, NAZEV) VALUES (1, 1, "
               "'2794, 2800', 'H 13 a H13', 'h13 malé', 'H13', 'Akumulátory');\n"
               "INSERT INTO IDLIST (ID_IDL, SABLONA, UNCISLO) VALUES (2, 1, '1202 nebo 1203 / 1204');\n"
               "INSERT INTO IDLIST (ID_IDL, SABLONA, UNCISLO) VALUES (3, 1, 'různé');\n"
               "INSERT INTO IDLIST (ID_IDL, SABLONA, UNCISLO) VALUES (4, 1, '0000');\n"
               "INSERT INTO IDLIST (ID_IDL, SABLONA, UNCISLO) VALUES (5, 1, '3082');\n"
               "INSERT INTO IDLIST (ID_IDL, SABLONA, UNCISLO) VALUES (6, 0, '1202, 1203');\n"
               "SET GENERATOR GEN_IDLIST TO 6;\n"
               "INSERT INTO ODPSKL (KOD_ODPSKL, VLASTNOST) VALUES ('A', 'ABCDEFGHIJKLMNO');\n"
               "INSERT INTO ODPSKL (KOD_ODPSKL, VLASTNOST) VALUES ('B', '1111111111');\n"
               "INSERT INTO ODPSKL (KOD_ODPSKL, VLASTNOST) VALUES ('C', NULL);\n"
               "INSERT INTO SUB_FAK (ID_SUB, TXTZAHL1, TXTZAP1, TXTZAHL2, TXTZAP2, TXTZAP3) VALUES (1, ' "
               "Záhlaví ', '', '  ', '  ', 'Zápatí 3');\n"
               "INSERT INTO SUB_FAK (ID_SUB, TXTZAHL1) VALUES (0, 'nikdy');\n"
               "INSERT INTO HLAS_COV (ID_SUB, ROK) VALUES (1, 0);\n"
               "INSERT INTO ZMENA (ID_ZMENA, POPIS) VALUES (1, 'x');\n");
        // Makes sure a transaction is open after the script, as every test does before it calls a
        // step.
        db.db().DefaultTransaction().StartIfNeeded();
    }
};

} // namespace

// From 1.4.9 every post-upgrade step runs on the main database, and no message box may appear.
TEST_F(UpgradeData, MainDatabaseFrom149GetsEveryStepAndTheConversions)
{
    auto db = updtest::productDb();
    templateRows(*db);
    db->run(
        "CREATE TABLE KATALOG (KOD_ODP VARCHAR(6) NOT NULL PRIMARY KEY, NAZEV VARCHAR(200), KTG CHAR(1));\n");
    db->db().DefaultTransaction().StartIfNeeded();
    writeDataFiles();
    ScopedAnswerer boxes;
    ASSERT_TRUE(p_UpdateAfterUpgrade(db->db(), 149, context()));
    // The streamed text is built only when the expectation fails, that is when records() is not
    // empty, so front() then has an element.
    EXPECT_TRUE(boxes.records().empty()) << boxes.records().front().text.toStdString();
    auto& d = db->db();
    // Each code-list file has one row, so each imported table must end with exactly one.
    for (const char* table : { "ADR32A", "PSC", "OKEC", "KATALOG", "UIRADR" })
        EXPECT_EQ(count(d, QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)), 1) << table;
    // The later ZUJ file has two municipalities with the same fourth column, and both rows must
    // land with that value in KOD_ORP.
    EXPECT_EQ(count(d, "SELECT COUNT(*) FROM ZUJ WHERE KOD_ORP = '8102'"), 2);
    // A step fills in POCET of the ZMENA row; from 1.6.9 on it stays NULL (see the next test).
    EXPECT_EQ(text(d, "SELECT POCET FROM ZMENA"), "1");
    // VAZNOEDIT: four rights for a user who had it, nothing for one who had not.
    EXPECT_EQ(rows(d,
                  "SELECT UZIV, NAZEV, DATATYP, VALUE_B FROM QXR$PARAMS WHERE KOD_PROG = 'PULNA' ORDER BY "
                  "UZIV, NAZEV"),
        (QStringList { "NOVAK|VAZNOEDITODJEZD|B|1", "NOVAK|VAZNOEDITPOLOZKY|B|1",
            "NOVAK|VAZNOEDITPRIJEZD|B|1", "NOVAK|VAZNOEDITVOZY|B|1" }));
    // The match is on UPPER, so neither spelling of the old right may be left, the 'VaznoEdit' row
    // of the second user included.
    EXPECT_EQ(count(d, "SELECT COUNT(*) FROM QXR$PARAMS WHERE UPPER(NAZEV) = 'VAZNOEDIT'"), 0);
    // Hazard texts and UN numbers of template rows.
    EXPECT_EQ(rows(d, "SELECT TEXT1, TEXT11, OCHR4 FROM IDLIST WHERE ID_IDL = 1"),
        QStringList { "H15 a H15|h13 malé|H15" });
    // Row 1's '2794, 2800' keeps the first number, and a copy with id 7 gets the second, with the
    // same NAZEV and converted TEXT1. Row 2's three numbers give rows 2, 8 and 9. 'různé' and
    // '0000' become NULL. Row 6 is not a template (SABLONA 0), so it keeps its list. 'H 13 a H13'
    // becomes 'H15 a H15', while TEXT11 keeps 'h13 malé'.
    EXPECT_EQ(rows(d, "SELECT ID_IDL, UNCISLO, NAZEV, TEXT1 FROM IDLIST ORDER BY ID_IDL"),
        (QStringList { "1|2794|Akumulátory|H15 a H15", "2|1202|<null>|<null>", "3|<null>|<null>|<null>",
            "4|<null>|<null>|<null>", "5|3082|<null>|<null>", "6|1202, 1203|<null>|<null>",
            "7|2800|Akumulátory|H15 a H15", "8|1203|<null>|<null>", "9|1204|<null>|<null>" }));
    // VLASTNOST grows to 16 characters. The 15-character text gets a '0' as its 14th character
    // ('ABCDEFGHIJKLM' + '0' + 'ON'). The 10-character text is padded with six '0's. NULL stays
    // NULL.
    EXPECT_EQ(rows(d, "SELECT KOD_ODPSKL, VLASTNOST FROM ODPSKL ORDER BY 1"),
        (QStringList { "A|ABCDEFGHIJKLM0ON", "B|1111111111000000", "C|<null>" }));
    // Each non-blank SUB_FAK text becomes its own trimmed row, either a header or a footer. Blank
    // texts give no row, and neither does anything of ID_SUB 0.
    EXPECT_EQ(rows(d, "SELECT ID_SUB, ZAHLAVI, ZAPATI FROM SUB_FAK_ZAHLZAP ORDER BY ID_ZAHLZAP"),
        (QStringList { "1|Záhlaví|<null>", "1|<null>|Zápatí 3" }));
    // No archive of 2025 beside the test database: the year before.
    EXPECT_EQ(text(d, "SELECT ROK FROM HLAS_COV"), "2025");
    // Once the years are filled in, the step also adds the key PK_HLAS_COV, on ID_SUB and ROK.
    EXPECT_EQ(
        count(d, "SELECT COUNT(*) FROM RDB$RELATION_CONSTRAINTS WHERE RDB$CONSTRAINT_NAME = 'PK_HLAS_COV'"),
        1);
}

// A file name with a year marks an archive. The code-list imports and the invoice texts table are
// left out there, and so is the IDLIST split. The ODPSKL and rights conversions still run, and the
// HLAS_COV year is taken from the file name.
TEST_F(UpgradeData, ArchiveFrom149GetsOnlyTheStepsThatAreNotMainOnly)
{
    auto db = updtest::productDb(QStringLiteral("zhevor2020.fdb"));
    templateRows(*db);
    writeDataFiles();
    ScopedAnswerer boxes;
    ASSERT_TRUE(p_UpdateAfterUpgrade(db->db(), 149, context()));
    auto& d = db->db();
    for (const char* table : { "ADR32A", "PSC", "OKEC", "UIRADR", "ZUJ", "SUB_FAK_ZAHLZAP" })
        EXPECT_EQ(count(d, QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)), 0) << table;
    EXPECT_EQ(text(d, "SELECT UNCISLO FROM IDLIST WHERE ID_IDL = 1"), "2794, 2800");
    EXPECT_EQ(text(d, "SELECT VLASTNOST FROM ODPSKL WHERE KOD_ODPSKL = 'A'"), "ABCDEFGHIJKLM0ON");
    // The year comes from the archive's file name, not from the current year.
    EXPECT_EQ(text(d, "SELECT ROK FROM HLAS_COV"), "2020");
    EXPECT_EQ(count(d, "SELECT COUNT(*) FROM QXR$PARAMS WHERE NAZEV = 'VAZNOEDITVOZY'"), 1);
}

// From 1.6.9 only the rights conversion runs, plus the later ZUJ import in the main database only;
// ODPSKL and ZMENA.POCET stay as they were. From 1.7.8 even the rights step is skipped, so both
// spellings of the old right survive.
TEST_F(UpgradeData, From169OnlyTheLaterStepsRunAndFrom178OnlyTheChecks)
{
    // Both passes share the fixture's data and log folders; writeDataFiles writes the same files
    // again on each pass.
    for (const bool archive : { false, true }) {
        auto db
            = updtest::productDb(archive ? QStringLiteral("zhevor2020.fdb") : QStringLiteral("zhevor.fdb"));
        templateRows(*db);
        writeDataFiles();
        ScopedAnswerer boxes;
        ASSERT_TRUE(p_UpdateAfterUpgrade(db->db(), 169, context()));
        auto& d = db->db();
        EXPECT_EQ(count(d, "SELECT COUNT(*) FROM QXR$PARAMS WHERE NAZEV = 'VAZNOEDITVOZY'"), 1);
        // Only the main database gets the two rows of the later ZUJ file.
        EXPECT_EQ(count(d, "SELECT COUNT(*) FROM ZUJ"), archive ? 0 : 2);
        for (const char* table : { "ADR32A", "PSC", "OKEC", "UIRADR", "SUB_FAK_ZAHLZAP" })
            EXPECT_EQ(count(d, QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)), 0) << table;
        EXPECT_EQ(text(d, "SELECT VLASTNOST FROM ODPSKL WHERE KOD_ODPSKL = 'A'"), "ABCDEFGHIJKLMNO");
        EXPECT_EQ(text(d, "SELECT POCET FROM ZMENA"), "<null>");
    }
    auto db = updtest::productDb();
    templateRows(*db);
    writeDataFiles();
    ASSERT_TRUE(p_UpdateAfterUpgrade(db->db(), 178, context()));
    EXPECT_EQ(count(db->db(), "SELECT COUNT(*) FROM QXR$PARAMS WHERE UPPER(NAZEV) = 'VAZNOEDIT'"), 2);
    EXPECT_EQ(count(db->db(), "SELECT COUNT(*) FROM ZUJ"), 0);
}

// ODESLANO is replaced by a computed column whose cast cannot succeed, and P_GENERATORS_REPAIR by
// a stub that writes one OPRAVENO row each time it is called. From 1.7.8 the step must still make
// ODESLANO a DATE column and call the procedure once.
TEST_F(UpgradeData, PrelistTextDateColumnIsRebuiltAndGeneratorsRepaired)
{
    auto db = updtest::productDb();
    // A column whose stored texts no longer read as dates.
    db->run("ALTER TABLE PRELIST DROP ODESLANO;\nALTER TABLE PRELIST ADD ODESLANO COMPUTED BY (CAST('včera' "
            "AS DATE));\n"
            "INSERT INTO PRELIST (ID_PRL) VALUES (1);\n"
            "CREATE TABLE QXR$GENERATORS (NAZEV VARCHAR(31));\nCREATE TABLE OPRAVENO (N INTEGER);\n"
            "SET TERM ^ ;\nCREATE PROCEDURE P_GENERATORS_REPAIR AS BEGIN INSERT INTO OPRAVENO VALUES (1); "
            "END^\nSET TERM ; ^\n");
    db->db().DefaultTransaction().StartIfNeeded();
    ASSERT_TRUE(p_UpdateAfterUpgrade(db->db(), 178, context()));
    EXPECT_EQ(text(db->db(),
                  "SELECT F.RDB$FIELD_TYPE FROM RDB$RELATION_FIELDS R JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME "
                  "= R.RDB$FIELD_SOURCE "
                  "WHERE R.RDB$RELATION_NAME = 'PRELIST' AND R.RDB$FIELD_NAME = 'ODESLANO'"),
        "12"); // DATE
    // One row means the generator repair ran exactly once.
    EXPECT_EQ(count(db->db(), "SELECT COUNT(*) FROM OPRAVENO"), 1);
}

// The upper-case GBAK25_X64.ZIP is found and stored under the lower-case name and the code
// GBAK_2.5_x64; no row is made for an archive that is absent.
TEST_F(UpgradeData, StoredFilesKeepOnlyTheArchivesThatExist)
{
    auto db = updtest::productDb();
    QFile f(data.file("GBAK25_X64.ZIP"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // 4 + 18 = 22 bytes, the length OCTET_LENGTH must report for the stored BLOB.
    f.write(QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
    f.close();
    ASSERT_TRUE(p_CreateStoredFiles(db->db(), data.path()));
    EXPECT_EQ(rows(db->db(), "SELECT KOD_SOUBORU, NAZEV, OCTET_LENGTH(BIN) FROM SOUBORY"),
        QStringList { "GBAK_2.5_x64|gbak25_x64.zip|22" });
    // A second run (a repair stopped before it was done) adds only what is
    // missing.
    writeWin1250(data.file("gbak21_x32.zip"), { "x" });
    // writeWin1250 writes 'x' plus CRLF, which gives length 3. The row already present is not
    // loaded again, so the rerun ends with one row per file.
    ASSERT_TRUE(p_CreateStoredFiles(db->db(), data.path()));
    EXPECT_EQ(rows(db->db(), "SELECT KOD_SOUBORU, NAZEV, OCTET_LENGTH(BIN) FROM SOUBORY ORDER BY 1"),
        (QStringList { "GBAK_2.1_x32|gbak21_x32.zip|3", "GBAK_2.5_x64|gbak25_x64.zip|22" }));
}

// Two equal NAHRDIL ids stop the 1.7.8 repair, with exactly one message box and a false result.
TEST_F(UpgradeData, RepairsStopOnDuplicatesTheScriptsCannotHandle)
{
    auto db = updtest::productDb();
    db->run("CREATE TABLE NAHRDIL (ID_NAHRDIL INTEGER);\nINSERT INTO NAHRDIL VALUES (1);\nINSERT INTO "
            "NAHRDIL VALUES (1);\n");
    ScopedAnswerer boxes;
    EXPECT_FALSE(p_RepairBeforeUpgrade(db->db(), 178, context()));
    ASSERT_EQ(boxes.records().size(), 1u);
    EXPECT_EQ(boxes.records()[0].text,
        QStringLiteral("V databázi jsou specifická data, která neumožňují aktualizaci!\r\nKontaktujte "
                       "technickou podporu firmy QUELTAR s.r.o.."));

    // SLOZKA gets a duplicate pair, and PSC gets a row that the repairs below 1.4.0 delete, so the
    // PSC count shows whether the repairs after the folder check ran.
    auto db2 = updtest::productDb();
    db2->run(
        "CREATE TABLE SLOZKA (KOD_ODPSKL VARCHAR(10), KOD_ODP VARCHAR(6), KTG CHAR(1));\n"
        "INSERT INTO SLOZKA VALUES ('A', '200301', 'O');\nINSERT INTO SLOZKA VALUES ('A', '200301', 'O');\n"
        "INSERT INTO PSC (ID_PSC) VALUES (1);\n");
    // Drops the box from the first database, so the size check below counts only this run's boxes.
    boxes.clear();
    // At 1.4.0 the folder check is not made.
    EXPECT_TRUE(p_RepairBeforeUpgrade(db2->db(), 140, context()));
    // At 1.4.0 the PSC row stays, since its deletion belongs to the repairs below 1.4.0.
    EXPECT_EQ(count(db2->db(), "SELECT COUNT(*) FROM PSC"), 1);
    // At 1.3.9 the folder check runs before the PSC deletion and stops the run there.
    EXPECT_FALSE(p_RepairBeforeUpgrade(db2->db(), 139, context()));
    ASSERT_EQ(boxes.records().size(), 1u);
    EXPECT_TRUE(
        boxes.records()[0].text.startsWith("Duplicita v tabulce složka!\r\n\r\nNastala výjimečná situace"));
    // The failure entry opens with the same sentence as the box but goes on differently, so both
    // are checked by prefix only.
    EXPECT_TRUE(failures[0].startsWith("Duplicita v tabulce složka! (řeší "));
    QFile log(logs.file("zhevor.fdb_1.3.9.log"));
    // Exactly one log file must appear in the fresh log folder. Its name is not checked; what it
    // holds is.
    const QStringList logFiles = QDir(logs.path()).entryList(QDir::Files);
    ASSERT_EQ(logFiles.size(), 1);
    QFile lf(logs.file(logFiles[0]));
    ASSERT_TRUE(lf.open(QIODevice::ReadOnly));
    // Read as UTF-8, the log holds the failure entry once, ended by CRLF.
    EXPECT_EQ(QString::fromUtf8(lf.readAll()), failures[0] + "\r\n");
    // No later repair ran.
    EXPECT_EQ(count(db2->db(), "SELECT COUNT(*) FROM PSC"), 1);
}

// Runs the repairs from 1.3.9, then from 1.4.0, on the same database, and checks what each one
// changed.
TEST_F(UpgradeData, RepairsBelow140)
{
    auto db = updtest::productDb();
    auto& d = db->db();
    db->run("CREATE TABLE EK_NADOBY (ID_SUB INTEGER, KOMODITA INTEGER, OBJEM VARCHAR(10), POCET "
            "NUMERIC(15,2), CETNOST NUMERIC(15,2));\n"
            "INSERT INTO EK_NADOBY VALUES (1, 2, '120', 1.5, 2);\nINSERT INTO EK_NADOBY VALUES (1, 2, '120', "
            "2.75, 1);\n"
            "INSERT INTO EK_NADOBY VALUES (1, NULL, '240', 1, 1);\nINSERT INTO EK_NADOBY VALUES (1, NULL, "
            "'240', 3, 1);\n"
            "INSERT INTO EK_NADOBY VALUES (5, 5, '1100', 1, 1);\n"
            "CREATE TABLE ADRLQ (ID T_ID NOT NULL, CONSTRAINT PK_ADRLQ_X PRIMARY KEY (ID));\n"
            "CREATE TABLE S_ID (A T_ID, B T_ID NOT NULL);\nINSERT INTO S_ID VALUES (1, 1);\n"
            "CREATE TABLE ODPEVI2 (X INTEGER);\n"
            "CREATE TABLE TMP$A (X INTEGER);\nCREATE VIEW TMP$B (X) AS SELECT X FROM TMP$A;\n"
            "INSERT INTO ZMENA (ID_ZMENA, TYP, FAZE) VALUES (1, 'Q', 'Z');\nINSERT INTO ZMENA (ID_ZMENA, "
            "TYP, FAZE) VALUES (2, 'I', 'A');\n"
            "INSERT INTO PRELIST (ID_PRL, ODESLANO) VALUES (1, CURRENT_DATE);\n"
            "INSERT INTO PSC (ID_PSC) VALUES (1);\n");
    d.DefaultTransaction().StartIfNeeded();
    ScopedAnswerer boxes;
    ASSERT_TRUE(p_RepairBeforeUpgrade(d, 139, context()));
    EXPECT_TRUE(boxes.records().empty());
    // Rows merge per ID_SUB, KOMODITA and OBJEM, and the two NULL-KOMODITA rows count as one
    // group: for '240', POCET 1 + 3 = 4 and CETNOST 1 + 1 = 2. The '120' pair reads back with
    // POCET 4 and CETNOST 3. OBJEM is text, so '1100' sorts before '120'.
    EXPECT_EQ(rows(d, "SELECT ID_SUB, KOMODITA, OBJEM, POCET, CETNOST FROM EK_NADOBY ORDER BY OBJEM"),
        (QStringList { "5|5|1100|1|1", "1|2|120|4|3", "1|<null>|240|4|2" }));
    // The primary key of ADRLQ is removed even though it is named PK_ADRLQ_X.
    EXPECT_EQ(count(d,
                  "SELECT COUNT(*) FROM RDB$RELATION_CONSTRAINTS WHERE RDB$RELATION_NAME = 'ADRLQ' AND "
                  "RDB$CONSTRAINT_TYPE = 'PRIMARY KEY'"),
        0);
    // Column A of S_ID was created nullable and must end with the NOT NULL flag 1; its one row has
    // a value, so the flag can be set.
    EXPECT_EQ(text(d,
                  "SELECT RDB$NULL_FLAG FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = 'S_ID' AND "
                  "RDB$FIELD_NAME = 'A'"),
        "1");
    // The view has to go as well, since Firebird refuses to drop a table that a view depends on.
    EXPECT_EQ(
        count(
            d, "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME IN ('ODPEVI2', 'TMP$A', 'TMP$B')"),
        0);
    // The 'Q' row becomes TYP 'X' with FAZE 'N', and the 'I' row is left alone.
    EXPECT_EQ(rows(d, "SELECT TYP, FAZE FROM ZMENA ORDER BY ID_ZMENA"), (QStringList { "X|N", "I|A" }));
    EXPECT_EQ(count(d, "SELECT COUNT(*) FROM PSC"), 0);
    // ODESLANO was set to the current date and must end NULL.
    EXPECT_EQ(text(d, "SELECT ODESLANO FROM PRELIST"), "<null>");
    // The column of exactly 1.4.0 only.
    EXPECT_EQ(count(d,
                  "SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = 'ODPSKL' AND "
                  "RDB$FIELD_NAME = 'ELEKTROZAR'"),
        0);
    // The 1.4.0 run adds the column that the 1.3.9 run left out.
    ASSERT_TRUE(p_RepairBeforeUpgrade(d, 140, context()));
    EXPECT_EQ(count(d,
                  "SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = 'ODPSKL' AND "
                  "RDB$FIELD_NAME = 'ELEKTROZAR'"),
        1);
}

// One archive named with a year and one main database. The one archive file in the data folder
// gives SOUBORY its single row.
TEST_F(UpgradeData, RepairsBelow166ClearTheActivitiesOfTheMainDatabaseOnly)
{
    writeWin1250(data.file("gbak21_x32.zip"), { "x" });
    for (const bool archive : { false, true }) {
        auto db
            = updtest::productDb(archive ? QStringLiteral("zhevor2019.fdb") : QStringLiteral("zhevor.fdb"));
        auto& d = db->db();
        db->run(
            "INSERT INTO SUBJEKT (ID_SUB, NAZEV, KOD_OKEC, NUTS5) VALUES (1, 'Firma', '90002', '597201');\n"
            "INSERT INTO OKEC (KOD_OKEC) VALUES ('90002');\nINSERT INTO SUB_OKEC VALUES (1, '90002');\n"
            "INSERT INTO DOPRAVCE (ID_DOP, DOP_OKEC) VALUES (1, '90002');\n"
            "INSERT INTO ODPSKL (KOD_ODPSKL) VALUES ('A');\n"
            "INSERT INTO TRASA (ID_TRASA, KOD_ODP) VALUES (1, 'A');\nINSERT INTO TRASA (ID_TRASA, KOD_ODP) "
            "VALUES (2, 'Z');\n");
        d.DefaultTransaction().StartIfNeeded();
        ScopedAnswerer boxes;
        ASSERT_TRUE(p_RepairBeforeUpgrade(d, 165, context()));
        EXPECT_EQ(rows(d, "SELECT KOD_SOUBORU FROM SOUBORY"), QStringList { "GBAK_2.1_x32" });
        EXPECT_EQ(rows(d, "SELECT KOD_ODP FROM TRASA ORDER BY ID_TRASA"), (QStringList { "A", "<null>" }));
        // Only the main database loses code 90002 from OKEC and SUB_OKEC and has it cleared in
        // SUBJEKT and DOPRAVCE. In both layouts, a TRASA.KOD_ODP that names no ODPSKL code ('Z')
        // becomes NULL.
        EXPECT_EQ(count(d, "SELECT COUNT(*) FROM OKEC"), archive ? 1 : 0) << archive;
        EXPECT_EQ(count(d, "SELECT COUNT(*) FROM SUB_OKEC"), archive ? 1 : 0);
        EXPECT_EQ(text(d, "SELECT KOD_OKEC FROM SUBJEKT"), archive ? "90002" : "<null>");
        EXPECT_EQ(text(d, "SELECT DOP_OKEC FROM DOPRAVCE"), archive ? "90002" : "<null>");
        // However the repair handled SUBJEKT_BU, the trigger ends active in both layouts.
        EXPECT_EQ(count(d,
                      "SELECT COUNT(*) FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME = 'SUBJEKT_BU' AND "
                      "RDB$TRIGGER_INACTIVE = 0"),
            1);
        // SOUBORY exists now: a second run (the first was stopped, the
        // version is still the old one) does what is still to be done.
        db->run("INSERT INTO OKEC (KOD_OKEC) VALUES ('1');\nUPDATE TRASA SET KOD_ODP = 'Q' WHERE ID_TRASA = "
                "2;\n");
        d.DefaultTransaction().StartIfNeeded();
        ASSERT_TRUE(p_RepairBeforeUpgrade(d, 165, context()));
        // Still one SOUBORY row, so the rerun does not store the archive twice. The new dangling
        // 'Q' is cleared, and in the main database the new OKEC row is deleted again.
        EXPECT_EQ(rows(d, "SELECT KOD_SOUBORU FROM SOUBORY"), QStringList { "GBAK_2.1_x32" });
        EXPECT_EQ(text(d, "SELECT KOD_ODP FROM TRASA WHERE ID_TRASA = 2"), "<null>");
        EXPECT_EQ(count(d, "SELECT COUNT(*) FROM OKEC WHERE KOD_OKEC = '1'"), archive ? 1 : 0);
    }
}

// Selections whose UZIV matches no UZIVATEL login are deleted, and the name with a doubled quote
// goes like any other. The NULL UZIV row is kept.
TEST_F(UpgradeData, RepairsBelow171DeleteSelectionsOfUsersThatAreGone)
{
    auto db = updtest::productDb();
    auto& d = db->db();
    db->run("INSERT INTO UZIVATEL (LOGIN) VALUES ('NOVAK');\n"
            "CREATE TABLE SUB_VYBER (UZIV VARCHAR(40), ID_SUB INTEGER);\n"
            "INSERT INTO SUB_VYBER VALUES ('NOVAK', 1);\nINSERT INTO SUB_VYBER VALUES ('O''HARA', "
            "2);\nINSERT INTO SUB_VYBER VALUES (NULL, 3);\n"
            "CREATE TABLE ODPHLAS (UZIVATEL VARCHAR(40));\nINSERT INTO ODPHLAS VALUES ('NOVAK');\n");
    d.DefaultTransaction().StartIfNeeded();
    ScopedAnswerer boxes;
    ASSERT_TRUE(p_RepairBeforeUpgrade(d, 170, context()));
    EXPECT_EQ(rows(d, "SELECT ID_SUB FROM SUB_VYBER ORDER BY 1"), (QStringList { "1", "3" }));
    // ODPHLAS is always emptied before the version-keyed blocks.
    EXPECT_EQ(count(d, "SELECT COUNT(*) FROM ODPHLAS"), 0);
}

namespace {

// 1 when SUBJEKT_BU exists and is active. kTriggerRow counts the UPGRADE row that records the
// trigger as switched off.
const char* kTriggerActive = "SELECT COUNT(*) FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME = 'SUBJEKT_BU' AND "
                             "RDB$TRIGGER_INACTIVE = 0";
const char* kTriggerRow = "SELECT COUNT(*) FROM QXR$PARAMS WHERE SEKCE = 'UPGRADE' AND NAZEV = 'SUBJEKT_BU'";

} // namespace

// With the row present, the 1.7.8 repair switches the trigger back on; without it, the trigger
// stays off. Either way no UPGRADE row is left.
TEST_F(UpgradeData, ATriggerLeftOffByAnInterruptedRepairIsSwitchedOnOnlyWhenItsRowSaysSo)
{
    // As a repair killed between switching SUBJEKT_BU off and on leaves it:
    // the row that was committed with the switch-off; and an installation
    // that keeps the trigger off on purpose, without the row.
    for (const bool recorded : { true, false }) {
        SCOPED_TRACE(recorded ? "row" : "no row");
        auto db = updtest::productDb();
        auto& d = db->db();
        db->run(QStringLiteral("ALTER TRIGGER SUBJEKT_BU INACTIVE;\n")
            + (recorded ? QStringLiteral(
                   "INSERT INTO QXR$PARAMS (UZIV, KOD_PROG, SEKCE, NAZEV, DATATYP, VALUE_S) "
                   "VALUES ('QXR$PARAMS', 'QXR', 'UPGRADE', 'SUBJEKT_BU', 'S', 'INACTIVE');\n")
                        : QString()));
        d.DefaultTransaction().StartIfNeeded();
        ScopedAnswerer boxes;
        ASSERT_TRUE(p_RepairBeforeUpgrade(d, 178, context()));
        EXPECT_EQ(count(d, kTriggerActive), recorded ? 1 : 0);
        EXPECT_EQ(count(d, kTriggerRow), 0);
    }
}

// After a full 1.6.5 repair the trigger is active and its UPGRADE row is gone.
TEST_F(UpgradeData, TheRepairThatSwitchesTheTriggerOffLeavesItOnAndNoRow)
{
    auto db = updtest::productDb();
    auto& d = db->db();
    ScopedAnswerer boxes;
    ASSERT_TRUE(p_RepairBeforeUpgrade(d, 165, context()));
    EXPECT_EQ(count(d, kTriggerActive), 1);
    EXPECT_EQ(count(d, kTriggerRow), 0);
}

TEST_F(UpgradeData, StepsStoppedHalfwayStartAgainFromWhatIsLeft)
{
    // Each state is what a run killed between two commits of the step
    // leaves; the step is still owed and must go through.
    const struct {
        const char* name;
        int oldVersion;
        const char* state;
        const char* check;
        const char* expected;
    } cases[] = {
        { "invoice texts table dropped, not yet created", 155,
            "ALTER TABLE SUB_FAK_ZAHLZAP DROP CONSTRAINT FK_ZAHLZAP_SUBFAK;\n"
            "ALTER TABLE SUB_FAK_ZAHLZAP DROP CONSTRAINT PK_SUB_FAK_ZAHLZAP;\nDROP TRIGGER ZAHLZAP_BI;\n"
            "DROP TABLE SUB_FAK_ZAHLZAP;\n",
            "SELECT (SELECT COUNT(*) FROM RDB$RELATION_CONSTRAINTS WHERE RDB$RELATION_NAME = "
            "'SUB_FAK_ZAHLZAP') || "
            "'/' || (SELECT COUNT(*) FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME = 'ZAHLZAP_BI') || '/' || "
            "(SELECT COUNT(*) FROM SUB_FAK_ZAHLZAP) FROM RDB$DATABASE",
            "4/1/2" },
        { "year key of HLAS_COV already added", 158,
            "UPDATE HLAS_COV SET ROK = 2025;\nCOMMIT;\n"
            "ALTER TABLE HLAS_COV ADD CONSTRAINT PK_HLAS_COV PRIMARY KEY (ID_SUB, ROK);\n",
            "SELECT LIST(ROK) FROM HLAS_COV", "2025" },
        { "sent-date column dropped, not yet added", 178, "ALTER TABLE PRELIST DROP ODESLANO;\n",
            "SELECT F.RDB$FIELD_TYPE FROM RDB$RELATION_FIELDS R JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = "
            "R.RDB$FIELD_SOURCE WHERE R.RDB$RELATION_NAME = 'PRELIST' AND R.RDB$FIELD_NAME = 'ODESLANO'",
            "12" },
    };
    // The files are written once for all cases; each case gets a fresh database with template rows
    // and the KATALOG table.
    writeDataFiles();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto db = updtest::productDb();
        templateRows(*db);
        db->run("CREATE TABLE KATALOG (KOD_ODP VARCHAR(6) NOT NULL PRIMARY KEY, NAZEV VARCHAR(200), KTG "
                "CHAR(1));\n");
        db->run(QString::fromUtf8(c.state));
        db->db().DefaultTransaction().StartIfNeeded();
        ScopedAnswerer boxes;
        EXPECT_TRUE(p_UpdateAfterUpgrade(db->db(), c.oldVersion, context()))
            << (boxes.records().empty() ? std::string() : boxes.records().back().text.toStdString());
        // First case, '4/1/2': four constraints (the primary and foreign keys plus the NOT NULL
        // constraints Firebird lists for ID_ZAHLZAP and ID_SUB), one trigger, and the two rows
        // moved in from SUB_FAK. Second case: the key already there does not stop the step, and
        // the year already set stays. Third: ODESLANO is back as a DATE.
        EXPECT_EQ(text(db->db(), QString::fromUtf8(c.check)), QString::fromUtf8(c.expected));
        // No UPGRADE row may remain, so no step is still owed.
        EXPECT_EQ(count(db->db(), "SELECT COUNT(*) FROM QXR$PARAMS WHERE SEKCE = 'UPGRADE'"), 0);
    }
}

namespace {

// The invoice texts table as it was rebuilt before: what exists of it
// dropped, then created anew with its keys and trigger.
void rebuildByDropAndCreate(qdtest::EmbeddedDb& pDb)
{
    // True when the count is positive. Each drop is added only for what exists, so the script also
    // works on a table that was only partly dropped.
    auto has = [&](const char* pSql) { return count(pDb.db(), QString::fromLatin1(pSql)) > 0; };
    QString drops;
    if (has("SELECT COUNT(*) FROM RDB$RELATION_CONSTRAINTS WHERE RDB$CONSTRAINT_NAME = 'FK_ZAHLZAP_SUBFAK'"))
        drops += "ALTER TABLE SUB_FAK_ZAHLZAP DROP CONSTRAINT FK_ZAHLZAP_SUBFAK;\n";
    if (has("SELECT COUNT(*) FROM RDB$RELATION_CONSTRAINTS WHERE RDB$CONSTRAINT_NAME = 'PK_SUB_FAK_ZAHLZAP'"))
        drops += "ALTER TABLE SUB_FAK_ZAHLZAP DROP CONSTRAINT PK_SUB_FAK_ZAHLZAP;\n";
    if (has("SELECT COUNT(*) FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME = 'ZAHLZAP_BI'"))
        drops += "DROP TRIGGER ZAHLZAP_BI;\n";
    if (has("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'SUB_FAK_ZAHLZAP'"))
        drops += "DROP TABLE SUB_FAK_ZAHLZAP;\n";
    // The drops come first in the same script: the foreign key before the primary key, and the
    // trigger before the table.
    pDb.run(drops
        + "CREATE TABLE SUB_FAK_ZAHLZAP (\r\nID_ZAHLZAP  T_ID NOT NULL /* T_ID = NUMERIC(12,0) */,\r\n"
          "ID_SUB      T_ID NOT NULL /* T_ID = NUMERIC(12,0) */,\r\nZAHLAVI     T_CHAR120 /* T_CHAR120 = "
          "VARCHAR(120) */,\r\nZAPATI      T_CHAR160 /* T_CHAR160 = VARCHAR(160) */\r\n);\n"
          "ALTER TABLE SUB_FAK_ZAHLZAP ADD CONSTRAINT PK_SUB_FAK_ZAHLZAP PRIMARY KEY (ID_ZAHLZAP);\n"
          "ALTER TABLE SUB_FAK_ZAHLZAP ADD CONSTRAINT FK_ZAHLZAP_SUBFAK FOREIGN KEY (ID_SUB) REFERENCES "
          "SUB_FAK "
          "(ID_SUB) ON DELETE CASCADE ON UPDATE CASCADE;\n"
          "SET TERM ^ ;\n"
          "CREATE OR ALTER TRIGGER ZAHLZAP_BI FOR SUB_FAK_ZAHLZAP\r\nACTIVE BEFORE INSERT POSITION "
          "0\r\nas\r\n"
          "begin\r\nif (new.ID_ZAHLZAP is null) then new.ID_ZAHLZAP = gen_id(GEN_ZAHLZAP, 1);\r\nend^\n"
          "SET TERM ; ^\n");
}

} // namespace

// Both databases start from the same state. One is rebuilt by drop and create, the other converted
// by p_RecreateZahlZap, and the two catalogues must be equal.
TEST_F(UpgradeData, InvoiceTextsTableGetsTheStructureADropAndCreateGaveWithoutBeingDropped)
{
    // Tables as installations may have them; each time the whole catalogue
    // must end as the rebuild by drop and create leaves it, and the table
    // empty (its rows come back from SUB_FAK in the next step).
    const struct {
        const char* name;
        const char* state;
    } cases[] = {
        { "the structure already, another trigger text", "" },
        { "a foreign key without cascades, a footer of another type, a column and an index more",
            "ALTER TABLE SUB_FAK_ZAHLZAP DROP CONSTRAINT FK_ZAHLZAP_SUBFAK;\n"
            "ALTER TABLE SUB_FAK_ZAHLZAP ADD CONSTRAINT FK_ZAHLZAP_SUBFAK FOREIGN KEY (ID_SUB) REFERENCES "
            "SUB_FAK (ID_SUB);\n"
            "ALTER TABLE SUB_FAK_ZAHLZAP DROP ZAPATI;\nALTER TABLE SUB_FAK_ZAHLZAP ADD ZAPATI VARCHAR(200);\n"
            "ALTER TABLE SUB_FAK_ZAHLZAP ADD PORADI SMALLINT;\n"
            "CREATE INDEX SUB_FAK_ZAHLZAP_PORADI ON SUB_FAK_ZAHLZAP (PORADI);\n" },
        { "no table", "DROP TRIGGER ZAHLZAP_BI;\nDROP TABLE SUB_FAK_ZAHLZAP;\n" },
        { "columns only, in another order, nullable, with a default, a check and a trigger more",
            "DROP TRIGGER ZAHLZAP_BI;\nDROP TABLE SUB_FAK_ZAHLZAP;\n"
            "CREATE TABLE SUB_FAK_ZAHLZAP (ZAPATI T_CHAR160, ZAHLAVI T_CHAR120 DEFAULT 'x', ID_SUB T_ID, "
            "ID_ZAHLZAP T_ID, CONSTRAINT ZAHLZAP_CHECK CHECK (ID_SUB > 0));\n"
            "SET TERM ^ ;\n"
            "CREATE TRIGGER ZAHLZAP_BU FOR SUB_FAK_ZAHLZAP BEFORE UPDATE AS BEGIN NEW.ZAHLAVI = "
            "UPPER(NEW.ZAHLAVI); END^\n"
            "SET TERM ; ^\n" },
        { "an integer key column and a unique key on the texts",
            "ALTER TABLE SUB_FAK_ZAHLZAP DROP CONSTRAINT PK_SUB_FAK_ZAHLZAP;\n"
            "DROP TRIGGER ZAHLZAP_BI;\n"
            "ALTER TABLE SUB_FAK_ZAHLZAP DROP ID_ZAHLZAP;\n"
            "ALTER TABLE SUB_FAK_ZAHLZAP ADD ID_ZAHLZAP INTEGER NOT NULL;\n"
            "ALTER TABLE SUB_FAK_ZAHLZAP ADD CONSTRAINT PK_SUB_FAK_ZAHLZAP PRIMARY KEY (ID_ZAHLZAP);\n"
            "ALTER TABLE SUB_FAK_ZAHLZAP ADD CONSTRAINT UQ_ZAHLZAP_TEXTY UNIQUE (ZAHLAVI, ZAPATI);\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto rebuilt = updtest::productDb();
        auto converted = updtest::productDb();
        // The old row with id 7 is inserted only where the table exists, and the conversion must
        // remove it.
        for (auto* db : { rebuilt.get(), converted.get() }) {
            db->run(QString::fromUtf8(c.state));
            db->run("INSERT INTO SUB_FAK (ID_SUB) VALUES (1);\n");
            if (count(db->db(),
                    "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'SUB_FAK_ZAHLZAP'"))
                db->run(
                    "INSERT INTO SUB_FAK_ZAHLZAP (ID_ZAHLZAP, ID_SUB, ZAHLAVI) VALUES (7, 1, 'starý');\n");
        }
        rebuildByDropAndCreate(*rebuilt);
        // The rebuilt database gets no call here, but p_RecreateZahlZap works in the converted
        // one's default transaction, so that one is opened first.
        converted->db().DefaultTransaction().StartIfNeeded();
        ASSERT_TRUE(p_RecreateZahlZap(converted->db()));
        EXPECT_EQ(count(converted->db(), "SELECT COUNT(*) FROM SUB_FAK_ZAHLZAP"), 0);
        EXPECT_EQ(qdtest::schemaCatalogue(converted->db()), qdtest::schemaCatalogue(rebuilt->db()));
        // The trigger numbers the rows the next step moves in.
        converted->db().DefaultTransaction().StartIfNeeded();
        // ID_ZAHLZAP is left out, so the id can be filled only by the trigger; COUNT of non-null
        // ids must then be 1.
        EXPECT_NO_THROW(converted->run("INSERT INTO SUB_FAK_ZAHLZAP (ID_SUB, ZAPATI) VALUES (1, 'nový');\n"));
        EXPECT_EQ(text(converted->db(), "SELECT COUNT(ID_ZAHLZAP) FROM SUB_FAK_ZAHLZAP"), "1");
        // A second run has nothing to change.
        converted->db().DefaultTransaction().StartIfNeeded();
        converted->run("DELETE FROM SUB_FAK_ZAHLZAP;\n");
        const QStringList before = qdtest::schemaCatalogue(converted->db());
        converted->db().DefaultTransaction().StartIfNeeded();
        // A second conversion of the converted table must leave the catalogue exactly as before.
        ASSERT_TRUE(p_RecreateZahlZap(converted->db()));
        EXPECT_EQ(qdtest::schemaCatalogue(converted->db()), before);
    }
}

TEST_F(UpgradeData, OwedStepsRunOnceInTableOrderAndTheLastOneWritesThePlainVersion)
{
    auto db = updtest::productDb();
    auto& d = db->db();
    templateRows(*db);
    db->run("CREATE TABLE QXR$GENERATORS (NAZEV VARCHAR(31));\nCREATE TABLE OPRAVENO (N INTEGER);\n"
            "SET TERM ^ ;\nCREATE PROCEDURE P_GENERATORS_REPAIR AS BEGIN INSERT INTO OPRAVENO VALUES (1); "
            "END^\nSET TERM ; ^\n"
            "INSERT INTO QXR$PARAMS (UZIV, KOD_PROG, SEKCE, NAZEV, DATATYP, VALUE_S) VALUES ('QXR$PARAMS', "
            "'QXR', 'DATABASE', 'VERSION', 'S', '1.6.9');\n");
    d.DefaultTransaction().StartIfNeeded();
    writeDataFiles();
    // With the ZUJ file gone, the step that reads it fails.
    ASSERT_TRUE(QFile::remove(data.file("zuj2013.07.csv")));

    // Before the chain's first marker; a chain resumed later from a passed
    // version keeps the version it started from.
    p_RecordOwedWork(d, "1.6.9", true);
    p_RecordOwedWork(d, "1.7.0", true);
    EXPECT_EQ(p_ReadUpgradeState(&d).Start, "1.6.9");
    EXPECT_EQ(p_ReadUpgradeState(&d).Steps, p_UpdateAfterUpgradeSteps(169, false));
    // The third argument marks the import as owed as well; it has a row of its own (see the end of
    // this test).
    EXPECT_TRUE(p_ReadUpgradeState(&d).ImportDb);
    // Gives the version a suffix; the last owed step must write the version without it.
    db->run("UPDATE QXR$PARAMS SET VALUE_S = '1.7.9_post' WHERE SEKCE = 'DATABASE' AND NAZEV = 'VERSION';\n");
    d.DefaultTransaction().StartIfNeeded();

    // The municipality file is missing: the step before it is done, it and
    // the steps after it stay owed.
    ScopedAnswerer boxes;
    QStringList failures;
    EXPECT_FALSE(p_FinishOwedSteps(d, context(), failures));
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures[0].contains("zuj2013.07.csv")) << failures[0].toStdString();
    // The rights step before ZUJ is done, so its row exists. The ZUJ step and the two after it
    // stay owed in order, and the version keeps its suffix.
    EXPECT_EQ(p_ReadUpgradeState(&d).Steps, (QStringList { "p_UpdateZuj(2)", "PRELIST", "GENERATORS" }));
    EXPECT_EQ(text(d, "SELECT VALUE_S FROM QXR$PARAMS WHERE SEKCE = 'DATABASE' AND NAZEV = 'VERSION'"),
        "1.7.9_post");
    EXPECT_EQ(count(d, "SELECT COUNT(*) FROM QXR$PARAMS WHERE NAZEV = 'VAZNOEDITVOZY'"), 1);
    // The generators step did not run, so the stub has written nothing.
    EXPECT_EQ(count(d, "SELECT COUNT(*) FROM OPRAVENO"), 0);

    // With the files back, a second call runs the three owed steps and empties the list.
    writeDataFiles();
    failures.clear();
    EXPECT_TRUE(p_FinishOwedSteps(d, context(), failures)) << failures.join('\n').toStdString();
    EXPECT_TRUE(p_ReadUpgradeState(&d).Steps.isEmpty());
    // '1.7.9_post' becomes '1.7.9', and Start is cleared.
    EXPECT_EQ(
        text(d, "SELECT VALUE_S FROM QXR$PARAMS WHERE SEKCE = 'DATABASE' AND NAZEV = 'VERSION'"), "1.7.9");
    EXPECT_TRUE(p_ReadUpgradeState(&d).Start.isEmpty());
    EXPECT_EQ(count(d, "SELECT COUNT(*) FROM ZUJ WHERE KOD_ORP = '8102'"), 2);
    EXPECT_EQ(count(d, "SELECT COUNT(*) FROM OPRAVENO"), 1);
    // The rebuild is owed through its own row only.
    EXPECT_TRUE(p_ReadUpgradeState(&d).ImportDb);
    p_ImportDbDone(d);
    EXPECT_FALSE(p_ReadUpgradeState(&d).ImportDb);

    // Nothing owed: a second finishing changes nothing.
    EXPECT_TRUE(p_FinishOwedSteps(d, context(), failures));
    // Still 1 for both: neither the rights step nor the generator repair runs again.
    EXPECT_EQ(count(d, "SELECT COUNT(*) FROM QXR$PARAMS WHERE NAZEV = 'VAZNOEDITVOZY'"), 1);
    EXPECT_EQ(count(d, "SELECT COUNT(*) FROM OPRAVENO"), 1);
}

TEST(DamagedDatabaseNote, NamesTheBackupOnlyForErrorsThatSayTheDatabaseIsDamaged)
{
    // Builds a status vector with one isc_arg_gds pair per code, ended by isc_arg_end; the first
    // code is also the error's first constructor argument.
    auto fbError = [](std::vector<intptr_t> pCodes) {
        std::vector<intptr_t> status;
        for (intptr_t code : pCodes)
            status.insert(status.end(), { isc_arg_gds, code });
        status.push_back(isc_arg_end);
        return qd::fb::FbError(static_cast<int>(pCodes.front()), -902, QStringLiteral("chyba"), status);
    };
    const QString withFile = QStringLiteral(
        "\r\n\r\nDatabáze je poškozená. Cestou zpět je záloha /data/Zhevor_20261215_0105.gbk pořízená před "
        "aktualizací: obnovte z ní databázi a aktualizaci spusťte znovu.");
    const QString withoutFile = QStringLiteral("\r\n\r\nDatabáze je poškozená. Cestou zpět je záloha "
                                               "pořízená před aktualizací: obnovte z ní databázi "
                                               "a aktualizaci spusťte znovu.");
    // Only the four damage combinations get the note. isc_no_meta_update on its own gets none, but
    // together with isc_metadata_corrupt it does.
    const struct {
        const char* name;
        std::vector<intptr_t> codes;
        bool damaged;
    } cases[] = {
        { "internal consistency check", { isc_bug_check }, true },
        { "database file appears corrupt, page of the wrong type", { isc_db_corrupt, isc_page_type_err },
            true },
        { "corrupt system table after a failed metadata update", { isc_no_meta_update, isc_metadata_corrupt },
            true },
        { "checksum error", { isc_badpage }, true },
        { "conversion error", { isc_convert_error }, false },
        { "lost connection", { isc_io_error, isc_network_error }, false },
        { "metadata update refused", { isc_no_meta_update }, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const qd::fb::FbError e = fbError(c.codes);
        // With a backup path the note names the file; with an empty path it is the same note
        // without the file; any other error gets an empty string.
        EXPECT_EQ(p_DamagedDatabaseNote(e, QStringLiteral("/data/Zhevor_20261215_0105.gbk")),
            c.damaged ? withFile : QString());
        EXPECT_EQ(p_DamagedDatabaseNote(e, QString()), c.damaged ? withoutFile : QString());
    }
    // An error that is not an FbError gets no note, even when its text reads like a damage
    // message.
    EXPECT_EQ(
        p_DamagedDatabaseNote(std::runtime_error("internal consistency check"), QStringLiteral("x.gbk")),
        QString());
}

// An owed row for p_RecreateZahlZap is stored, and the table's pointer page is damaged on disk.
// Finishing must fail, name the backup in the failure entry and keep the step owed.
TEST_F(UpgradeData, AStepThatFindsTheDatabaseDamagedNamesTheBackupAsTheWayBack)
{
    // The pointer page of SUB_FAK_ZAHLZAP overwritten with the type of a
    // data page, as a damaged file has it.
    auto db = updtest::productDb();
    auto& d = db->db();
    db->run("INSERT INTO QXR$PARAMS (UZIV, KOD_PROG, SEKCE, NAZEV, DATATYP, VALUE_S) VALUES ('QXR$PARAMS', "
            "'QXR', 'UPGRADE', 'POST:P_RECREATEZAHLZAP', 'S', 'p_RecreateZahlZap');\n");
    d.DefaultTransaction().StartIfNeeded();
    // count() reads these single numbers; the page number times the page size is the page's byte
    // offset in the file.
    const qint64 pageSize = count(d, "SELECT MON$PAGE_SIZE FROM MON$DATABASE");
    const qint64 pointerPage = count(d,
        "SELECT MIN(P.RDB$PAGE_NUMBER) FROM RDB$PAGES P JOIN RDB$RELATIONS R ON R.RDB$RELATION_ID = "
        "P.RDB$RELATION_ID WHERE R.RDB$RELATION_NAME = 'SUB_FAK_ZAHLZAP' AND P.RDB$PAGE_TYPE = 4");
    ASSERT_GT(pointerPage, 0);
    // Committed and closed, so the file on disk holds the current pages and no connection has it
    // open while it is edited directly.
    d.DefaultTransaction().Commit();
    d.Close();
    {
        QFile file(db->path());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // For example, page 10 at a page size of 8192 starts at byte 81920; the byte written goes
        // at that offset.
        ASSERT_TRUE(file.seek(pointerPage * pageSize));
        ASSERT_EQ(file.write("\x05", 1), 1);
    }
    // Reopened, so the damaged page is read from disk by the owed step.
    d.Open();
    d.DefaultTransaction().StartIfNeeded();

    ScopedAnswerer boxes;
    TUpgradeDataContext c = context();
    c.BackupFile = data.file("Zhevor_20261215_0105.gbk");
    QStringList failures;
    EXPECT_FALSE(p_FinishOwedSteps(d, c, failures));
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures[0].contains(QStringLiteral("Databáze je poškozená. Cestou zpět je záloha ")
        + c.BackupFile + QStringLiteral(" pořízená před aktualizací")))
        << failures[0].toStdString();
    // The failed step stays owed, so a run after restoring the backup can repeat it.
    EXPECT_EQ(p_ReadUpgradeState(&d).Steps, QStringList { "p_RecreateZahlZap" });
}

// A link named ravnel in the package folder points at the test binary. With it set as the program
// path, p_UpdDataDir, given a folder that does not exist, must return the link's own folder.
TEST(UpgradeDataFolder, WithoutTheDataFolderTheFolderTheProgramWasStartedFromIsRead)
{
    // Started through a link in the package folder: the link's folder, as
    // for the scripts, not the folder of the file it points to.
    qdtest::TempDir package;
    const QString link = package.file("ravnel");
    ASSERT_TRUE(QFile::link(QCoreApplication::applicationFilePath(), link));
    qd::platform::setProgramPath(link);
    const QString folder = p_UpdDataDir(package.file("chybi"));
    // Restores the program path before the expectation, so a failed check does not leave later
    // tests with the link's path.
    qd::platform::setProgramPath(QCoreApplication::applicationFilePath());
    EXPECT_EQ(folder, package.path() + "/");
}
