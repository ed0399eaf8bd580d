// The line parsers, the municipality map, UN numbers, property texts, the
// ADR32A line rules and the version keys, without a database.

#include "UpgradeShared/uSharedUpdData.h"
#include "UpgradeShared/uUpgradeData.h"

#include <gtest/gtest.h>

namespace {

QStringList fields(const TDbUpd_CsvFields& f) { return QStringList(f.begin(), f.end()); }

} // namespace

TEST(SplitText, KeepsOrDropsEmptyPartsButNeverATrailingOne)
{
    QStringList list { QStringLiteral("old") };
    p_SplitText(QStringLiteral("a;;b;"), QStringLiteral(";"), list, true);
    EXPECT_EQ(list, (QStringList { "a", "", "b" }));
    p_SplitText(QStringLiteral("a;;b;"), QStringLiteral(";"), list, false);
    EXPECT_EQ(list, (QStringList { "a", "b" }));
    p_SplitText(QString(), QStringLiteral(";"), list, true);
    EXPECT_TRUE(list.isEmpty());
}

TEST(BuildFieldLists, ColumnsAndParameters)
{
    QString f, p;
    p_BuildFieldLists({ "NUTS5", "NAZEV", "NUTS4" }, f, p);
    EXPECT_EQ(f, "NUTS5,NAZEV,NUTS4");
    EXPECT_EQ(p, ":NUTS5,:NAZEV,:NUTS4");
}

TEST(ParseCsvLine, QuotedAndPlainFormsGiveTheSameFields)
{
    TDbUpd_CsvFields quoted(3), plain(3);
    p_ParseCsvLine(QStringLiteral("\"597201\";\"Dolní Lhota; u Opavy\";\"CZ0801\""), quoted);
    EXPECT_EQ(fields(quoted), (QStringList { "597201", "Dolní Lhota; u Opavy", "CZ0801" }));
    p_ParseCsvLine(QStringLiteral("  597201;Dolní Lhota;CZ0801\t"), plain);
    EXPECT_EQ(fields(plain), (QStringList { "597201", "Dolní Lhota", "CZ0801" }));
}

TEST(ParseCsvLine, ShortLineLeavesMissingFieldsEmptyAndExtraPartsAreDropped)
{
    TDbUpd_CsvFields f(4);
    p_ParseCsvLine(QStringLiteral("1;2;3;4;5"), f);
    EXPECT_EQ(fields(f), (QStringList { "1", "2", "3", "4" }));
    // The previous line's values must not be carried over.
    p_ParseCsvLine(QStringLiteral("597210;Zelená Hora"), f);
    EXPECT_EQ(fields(f), (QStringList { "597210", "Zelená Hora", "", "" }));
    p_ParseCsvLine(QStringLiteral("   "), f);
    EXPECT_EQ(fields(f), (QStringList { "597210", "Zelená Hora", "", "" }));
}

TEST(SplitFields, TrimmedFieldsMissingOnesEmpty)
{
    TDbUpd_CsvFields f;
    p_SplitFields(QStringLiteral(" 79001 ; Dolní Lhota ;x;y;z;extra"), f, 5);
    EXPECT_EQ(fields(f), (QStringList { "79001", "Dolní Lhota", "x", "y", "z" }));
    p_SplitFields(QStringLiteral("79001;Lhota"), f, 5);
    EXPECT_EQ(fields(f), (QStringList { "79001", "Lhota", "", "", "" }));
}

TEST(MapZujCode, MergedMunicipalities)
{
    const std::pair<const char*, const char*> cases[]
        = { { "582786", "550973" }, { "505927", "555321" }, { "554821", "545911" }, { "555134", "574716" },
              { "554791", "546003" }, { "550973", "550973" }, { "", "" } };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(p_MapZujCode(QString::fromLatin1(in)), QString::fromLatin1(out)) << in;
}

TEST(ParseUnNumbers, Table)
{
    struct Case {
        const char* text;
        const char* n1;
        const char* n2;
        const char* n3;
        const char* n4;
    };
    const Case cases[] = {
        { "", "", "", "", "" },
        { "1202", "1202", "", "", "" },
        { "2794, 2800", "2794", "2800", "", "" },
        { "1202 nebo 1203", "1202", "1203", "", "" },
        { "1202 / 1203", "1202", "1203", "", "" },
        { "1202 1203", "1202", "1203", "", "" },
        { "různé", "", "", "", "" },
        { "0000", "", "", "", "" },
        { "1202,1203,1204,1205,1206", "1202", "1203", "1204", "1205" },
        { "12,1203", "", "", "", "" },
    };
    for (const Case& c : cases) {
        const TUnNumbers r = p_ParseUnNumbers(QString::fromUtf8(c.text));
        EXPECT_EQ(r.n[0], QString::fromUtf8(c.n1)) << c.text;
        EXPECT_EQ(r.n[1], QString::fromUtf8(c.n2)) << c.text;
        EXPECT_EQ(r.n[2], QString::fromUtf8(c.n3)) << c.text;
        EXPECT_EQ(r.n[3], QString::fromUtf8(c.n4)) << c.text;
    }
    EXPECT_EQ(p_UnNumberOrEmpty(QStringLiteral("0000")), QString());
    EXPECT_EQ(p_UnNumberOrEmpty(QStringLiteral("12a4")), QString());
    EXPECT_EQ(p_UnNumberOrEmpty(QStringLiteral("3082")), QStringLiteral("3082"));
}

TEST(ConvertedProperty, FourteenthCharacterMovesToTheEnd)
{
    EXPECT_EQ(p_ConvertedProperty(QStringLiteral("ABCDEFGHIJKLMNO")), QStringLiteral("ABCDEFGHIJKLM0ON"));
    EXPECT_EQ(p_ConvertedProperty(QStringLiteral("1111111111")), QStringLiteral("1111111111000000"));
}

TEST(Adr32aLine, OnlySingleInsertUpdateDeleteOnAdr32a)
{
    struct Case {
        const char* line;
        bool ok;
        const char* statement;
    };
    const Case cases[] = {
        { "", true, "" },
        { "   ", true, "" },
        { "INSERT INTO ADR32A (KOD_ADR, OBEC) VALUES (1, 'Lhota');", true,
            "INSERT INTO ADR32A (KOD_ADR, OBEC) VALUES (1, 'Lhota')" },
        { "update adr32a set ULICE = 'U Řeky; dolní' where KOD_ADR = 5", true,
            "update adr32a set ULICE = 'U Řeky; dolní' where KOD_ADR = 5" },
        { "DELETE FROM ADR32A WHERE KOD_ADR = 'O''Neil'", true,
            "DELETE FROM ADR32A WHERE KOD_ADR = 'O''Neil'" },
        { "DELETE FROM ADR32A; DROP TABLE SUBJEKT;", false, "" },
        { "DROP TABLE ADR32A", false, "" },
        { "INSERT INTO ADR32AX VALUES (1)", false, "" },
        { "INSERT INTO SUBJEKT (ID_SUB) VALUES (1)", false, "" },
        { "DELETE FROM ADR32A WHERE KOD_ADR IN (SELECT ID_SUB FROM SUBJEKT)", false, "" },
        { "DELETE FROM ADR32A -- all", false, "" },
        { "INSERT INTO ADR32A VALUES ('x)", false, "" },
    };
    for (const Case& c : cases) {
        QString stmt;
        const QString why = p_CheckAdr32aLine(QString::fromUtf8(c.line), stmt);
        EXPECT_EQ(why.isEmpty(), c.ok) << c.line << " " << why.toStdString();
        EXPECT_EQ(stmt, QString::fromUtf8(c.statement)) << c.line;
    }
}

TEST(UpdateAfterUpgradeSteps, VersionKeysMainAndArchive)
{
    const QStringList all { "p_UpdateFromSqlFile", "P_ZME_SETPOCET_ALL", "p_ConvertIdList",
        "p_ConvertOdpsklProperty", "p_UpdatePsc", "p_RecreateZahlZap", "p_MoveInvoiceTexts",
        "p_SetHlasCovYear", "p_UpdateCzNace", "p_UpdateKatalog", "p_UpdateZuj(1)", "p_UpdateUirAdr",
        "p_SplitVaznoEdit", "p_UpdateZuj(2)", "PRELIST", "GENERATORS" };
    EXPECT_EQ(p_UpdateAfterUpgradeSteps(149, false), all);
    EXPECT_EQ(p_UpdateAfterUpgradeSteps(149, true),
        (QStringList { "P_ZME_SETPOCET_ALL", "p_ConvertOdpsklProperty", "p_RecreateZahlZap",
            "p_SetHlasCovYear", "p_SplitVaznoEdit", "PRELIST", "GENERATORS" }));
    EXPECT_EQ(p_UpdateAfterUpgradeSteps(169, false),
        (QStringList { "p_SplitVaznoEdit", "p_UpdateZuj(2)", "PRELIST", "GENERATORS" }));
    EXPECT_EQ(
        p_UpdateAfterUpgradeSteps(169, true), (QStringList { "p_SplitVaznoEdit", "PRELIST", "GENERATORS" }));
    EXPECT_EQ(p_UpdateAfterUpgradeSteps(178, false), (QStringList { "PRELIST", "GENERATORS" }));
    EXPECT_EQ(p_UpdateAfterUpgradeSteps(179, false), (QStringList { "GENERATORS" }));
    EXPECT_EQ(p_UpdateAfterUpgradeSteps(150, false).first(), "P_ZME_SETPOCET_ALL");
}

TEST(RepairBlocks, VersionKeys)
{
    EXPECT_EQ(p_RepairBlocks(139), (QStringList { "140", "141", "159", "166", "171", "177" }));
    EXPECT_EQ(p_RepairBlocks(140), (QStringList { "141", "141-ELEKTROZAR", "159", "166", "171", "177" }));
    EXPECT_EQ(p_RepairBlocks(165), (QStringList { "166", "171", "177" }));
    EXPECT_EQ(p_RepairBlocks(176), (QStringList { "177" }));
    EXPECT_TRUE(p_RepairBlocks(177).isEmpty());
}
