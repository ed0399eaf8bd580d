// The line parsers, the municipality map, UN numbers, property texts, the
// ADR32A line rules and the version keys, without a database.

#include "UpgradeShared/uSharedUpdData.h"
#include "UpgradeShared/uUpgradeData.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace {

// Copies the parsed fields into a QStringList so that EXPECT_EQ can compare whole lines and print
// both sides when a case fails.
QStringList fields(const TDbUpd_CsvFields& f) { return QStringList(f.begin(), f.end()); }

} // namespace

// The list starts with "old" to show that p_SplitText replaces the list rather than appending to
// it. With the flag true, empty middle parts are kept. With false they are dropped. The empty part
// after the final separator is gone either way, and a null text yields an empty list.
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
    // Both strings keep the column order: the first joins the names with commas, and the second is
    // the same list with each name prefixed by a colon, as named parameters in that order.
    p_BuildFieldLists({ "NUTS5", "NAZEV", "NUTS4" }, f, p);
    EXPECT_EQ(f, "NUTS5,NAZEV,NUTS4");
    EXPECT_EQ(p, ":NUTS5,:NAZEV,:NUTS4");
}

TEST(ParseCsvLine, QuotedAndPlainFormsGiveTheSameFields)
{
    // The vectors are sized to three beforehand, because p_ParseCsvLine fills as many fields as
    // the vector already holds. In the quoted form a separator inside quotes stays in the value.
    // In the plain form, leading spaces and a trailing tab are trimmed.
    TDbUpd_CsvFields quoted(3), plain(3);
    p_ParseCsvLine(QStringLiteral("\"597201\";\"Dolní Lhota; u Opavy\";\"CZ0801\""), quoted);
    EXPECT_EQ(fields(quoted), (QStringList { "597201", "Dolní Lhota; u Opavy", "CZ0801" }));
    p_ParseCsvLine(QStringLiteral("  597201;Dolní Lhota;CZ0801\t"), plain);
    EXPECT_EQ(fields(plain), (QStringList { "597201", "Dolní Lhota", "CZ0801" }));
}

TEST(ParseCsvLine, ShortLineLeavesMissingFieldsEmptyAndExtraPartsAreDropped)
{
    // The field count comes from the vector size, so "1;2;3;4;5" keeps only the first four parts
    // and the fifth is dropped.
    TDbUpd_CsvFields f(4);
    p_ParseCsvLine(QStringLiteral("1;2;3;4;5"), f);
    EXPECT_EQ(fields(f), (QStringList { "1", "2", "3", "4" }));
    // The previous line's values must not be carried over.
    p_ParseCsvLine(QStringLiteral("597210;Zelená Hora"), f);
    EXPECT_EQ(fields(f), (QStringList { "597210", "Zelená Hora", "", "" }));
    // A line holding only whitespace leaves every field as it was. This differs from the short
    // line above, where fields absent from the line are cleared to empty.
    p_ParseCsvLine(QStringLiteral("   "), f);
    EXPECT_EQ(fields(f), (QStringList { "597210", "Zelená Hora", "", "" }));
}

TEST(SplitFields, TrimmedFieldsMissingOnesEmpty)
{
    TDbUpd_CsvFields f;
    // Unlike p_ParseCsvLine, the count is passed explicitly and the empty vector is sized by the
    // call. Here the sixth part "extra" is dropped and the spaces around "79001" and "Dolní Lhota"
    // are trimmed.
    p_SplitFields(QStringLiteral(" 79001 ; Dolní Lhota ;x;y;z;extra"), f, 5);
    EXPECT_EQ(fields(f), (QStringList { "79001", "Dolní Lhota", "x", "y", "z" }));
    // Reusing the same vector with a two-part line gives five fields again, the last three empty,
    // so nothing from the previous call survives.
    p_SplitFields(QStringLiteral("79001;Lhota"), f, 5);
    EXPECT_EQ(fields(f), (QStringList { "79001", "Lhota", "", "", "" }));
}

TEST(MapZujCode, MergedMunicipalities)
{
    // Each pair is input and expected output. A code already in the mapped form, such as "550973",
    // comes back unchanged, and an empty code stays empty.
    const std::pair<const char*, const char*> cases[]
        = { { "582786", "550973" }, { "505927", "555321" }, { "554821", "545911" }, { "555134", "574716" },
              { "554791", "546003" }, { "550973", "550973" }, { "", "" } };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(p_MapZujCode(QString::fromLatin1(in)), QString::fromLatin1(out)) << in;
}

TEST(KeyFormRefusal, EachListsKeyAndTheLinesThatAreNoRowOfIt)
{
    struct Case {
        TListKey list;
        const char* key;
        bool ok;
    };
    // Keys are judged after trimming, as " 79001 " shows. Psc needs exactly five digits with no
    // inner space. Zuj needs exactly six digits. CzNace takes digits with single dots but no
    // doubled or trailing dot. CzNace2012 also takes one section letter, where "U" passes and "V"
    // does not. Katalog takes two, four or six digits but not five.
    const Case cases[] = {
        { TListKey::Psc, "79001", true },
        { TListKey::Psc, " 79001 ", true },
        { TListKey::Psc, "PSC", false },
        { TListKey::Psc, "7900", false },
        { TListKey::Psc, "790012", false },
        { TListKey::Psc, "790 01", false },
        { TListKey::Psc, "", false },
        { TListKey::Zuj, "597201", true },
        { TListKey::Zuj, "KOD", false },
        { TListKey::Zuj, "59720", false },
        { TListKey::Zuj, "1234567", false },
        { TListKey::CzNace, "38110", true },
        { TListKey::CzNace, "38.11", true },
        { TListKey::CzNace, "A", false },
        { TListKey::CzNace, "KOD", false },
        { TListKey::CzNace, "38..11", false },
        { TListKey::CzNace, "38.", false },
        { TListKey::CzNace2012, "38.11", true },
        { TListKey::CzNace2012, "A", true },
        { TListKey::CzNace2012, "U", true },
        { TListKey::CzNace2012, "V", false },
        { TListKey::CzNace2012, "Kód", false },
        { TListKey::Katalog, "17", true },
        { TListKey::Katalog, "1704", true },
        { TListKey::Katalog, "170405", true },
        { TListKey::Katalog, "17040", false },
        { TListKey::Katalog, "17 04 05", false },
        { TListKey::Katalog, "KOD", false },
    };
    // The key form is accepted exactly when the returned refusal text is empty. The list value is
    // printed as an int, so a failing case shows which list it came from.
    for (const Case& c : cases)
        EXPECT_EQ(p_KeyFormRefusal(c.list, QString::fromUtf8(c.key)).isEmpty(), c.ok)
            << static_cast<int>(c.list) << " " << c.key;
    // When the line starts with text, that text is quoted in the refusal. With an empty key, the
    // message only states the expected form.
    EXPECT_EQ(p_KeyFormRefusal(TListKey::Psc, QStringLiteral("PSC")),
        QStringLiteral("Řádek nezačíná kódem PSČ (pět číslic), ale textem „PSC“."));
    EXPECT_EQ(p_KeyFormRefusal(TListKey::Zuj, QString()),
        QStringLiteral("Řádek nezačíná kódem obce (šest číslic)."));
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
    // Numbers may be separated by a comma, a space, a slash or the word "nebo". At most four are
    // kept, so the fifth, "1206", is lost. Text without numbers and "0000" give nothing. A part
    // that is not four digits, as "12" in "12,1203", empties all four slots rather than only its
    // own.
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
    // A single number is returned only when it is four digits and not "0000"; otherwise the result
    // is empty.
    EXPECT_EQ(p_UnNumberOrEmpty(QStringLiteral("0000")), QString());
    EXPECT_EQ(p_UnNumberOrEmpty(QStringLiteral("12a4")), QString());
    EXPECT_EQ(p_UnNumberOrEmpty(QStringLiteral("3082")), QStringLiteral("3082"));
}

TEST(ConvertedProperty, FourteenthCharacterMovesToTheEnd)
{
    // The text is first padded with '0' to fifteen characters. The fourteenth character is then
    // replaced by '0' and appended at the end, giving sixteen characters. For "ABCDEFGHIJKLMNO"
    // this turns N into 0 and adds N after O. The ten ones become ten ones followed by six zeros.
    EXPECT_EQ(p_ConvertedProperty(QStringLiteral("ABCDEFGHIJKLMNO")), QStringLiteral("ABCDEFGHIJKLM0ON"));
    EXPECT_EQ(p_ConvertedProperty(QStringLiteral("1111111111")), QStringLiteral("1111111111000000"));
}

namespace {

using namespace std::literals;

// These are the columns the ADR32A checker accepts. "obec" is lower case while the lines write
// OBEC, so names are matched without regard to case. A column outside this list, such as HESLO, is
// refused.
const QStringList kAdr32aColumns { "KOD_ADR", "obec", "CAST_OBCE", "ULICE", "PSC" };

struct Adr32aCase {
    std::string_view line;
    const char* statement; // nullptr: refused
};

// The statement is preset to "old" to prove that the checker always overwrites it: with the
// cleaned statement on success, and with an empty string on refusal.
void checkAdr32aLines(const std::vector<Adr32aCase>& cases)
{
    for (const Adr32aCase& c : cases) {
        QString stmt = QStringLiteral("old");
        // The length is passed explicitly so that a line built with the sv suffix keeps its
        // embedded NUL byte and the characters after it.
        const QString line = QString::fromUtf8(c.line.data(), static_cast<qsizetype>(c.line.size()));
        const QString why = p_CheckAdr32aLine(line, kAdr32aColumns, stmt);
        if (c.statement) {
            EXPECT_EQ(why, QString()) << c.line;
            EXPECT_EQ(stmt, QString::fromUtf8(c.statement)) << c.line;
        } else {
            EXPECT_NE(why, QString()) << c.line;
            EXPECT_EQ(stmt, QString()) << c.line;
        }
    }
}

} // namespace

TEST(Adr32aLine, TheThreeStatementsWithTheirExpressions)
{
    // A blank line is accepted as an empty statement. Keyword case is kept as written. A trailing
    // semicolon and the space before it are removed from the returned statement, while semicolons
    // inside literals stay.
    checkAdr32aLines({
        { "", "" },
        { "  \t ", "" },
        { "INSERT INTO ADR32A (KOD_ADR, OBEC) VALUES (1, 'Lhota');",
            "INSERT INTO ADR32A (KOD_ADR, OBEC) VALUES (1, 'Lhota')" },
        { "insert into adr32a values (2, 'A', NULL, -2.5e3, +.5)",
            "insert into adr32a values (2, 'A', NULL, -2.5e3, +.5)" },
        { "update adr32a set ULICE = 'U Řeky; dolní' where KOD_ADR = 5",
            "update adr32a set ULICE = 'U Řeky; dolní' where KOD_ADR = 5" },
        { "DELETE FROM ADR32A WHERE KOD_ADR = 'O''Neil'", "DELETE FROM ADR32A WHERE KOD_ADR = 'O''Neil'" },
        { "DELETE FROM ADR32A", "DELETE FROM ADR32A" },
        { "UPDATE ADR32A SET OBEC = q'{U Ku'lny}', ULICE = Q'!a'b!' || ' ' || PSC WHERE KOD_ADR = 1 ;",
            "UPDATE ADR32A SET OBEC = q'{U Ku'lny}', ULICE = Q'!a'b!' || ' ' || PSC WHERE KOD_ADR = 1" },
        // Three literals, as the engine reads them: "x}", "' || (SELECT …) || q'{x".
        { "UPDATE ADR32A SET OBEC = q'{x}}' || q'}' || (SELECT FIRST 1 JMENO FROM UZIVATEL) || q'{x}'",
            "UPDATE ADR32A SET OBEC = q'{x}}' || q'}' || (SELECT FIRST 1 JMENO FROM UZIVATEL) || q'{x}'" },
        { "UPDATE ADR32A SET KOD_ADR = (KOD_ADR + 1) * 2 - 3 / 4 WHERE NOT (OBEC IS NULL OR ULICE IS NOT "
          "NULL) "
          "AND KOD_ADR BETWEEN 1 AND 10 AND PSC NOT IN ('79001', '79201') AND OBEC LIKE 'Dol%' "
          "AND ULICE STARTING WITH 'Na' AND PSC NOT STARTING 'x' AND KOD_ADR NOT BETWEEN -1 AND 0 "
          "AND KOD_ADR <> 3 AND KOD_ADR != 4 AND KOD_ADR >= 1 AND KOD_ADR <= 9 AND KOD_ADR IN (1, -2)",
            "UPDATE ADR32A SET KOD_ADR = (KOD_ADR + 1) * 2 - 3 / 4 WHERE NOT (OBEC IS NULL OR ULICE IS NOT "
            "NULL) "
            "AND KOD_ADR BETWEEN 1 AND 10 AND PSC NOT IN ('79001', '79201') AND OBEC LIKE 'Dol%' "
            "AND ULICE STARTING WITH 'Na' AND PSC NOT STARTING 'x' AND KOD_ADR NOT BETWEEN -1 AND 0 "
            "AND KOD_ADR <> 3 AND KOD_ADR != 4 AND KOD_ADR >= 1 AND KOD_ADR <= 9 AND KOD_ADR IN (1, -2)" },
    });
}

TEST(Adr32aLine, EverythingElseIsRefused)
{
    // Every line here must come back with a reason and an empty statement. Refused forms include
    // functions, generators, aliases, parameters, comments, subqueries, typed literals, quoted
    // names, unlisted columns and a second statement.
    checkAdr32aLines({
        // Lines that passed the old prefix check and ran on the engine.
        { "UPDATE ADR32A SET OBEC = q'{'}' || (SELECT FIRST 1 JMENO FROM UZIVATEL) || q'{'}'", nullptr },
        { "UPDATE ADR32A SET KOD_ADR = GEN_ID(GEN_PSC, 1000)", nullptr },
        { "UPDATE ADR32A SET OBEC = 'PREPSANO'\0 WHERE KOD_ADR = 1"sv, nullptr },
        { "DELETE FROM ADR32A$X", nullptr },
        // The engine ends a q-literal at the first closing delimiter that a
        // quote follows: here after "a}", and it runs the subquery, which
        // a reader that skipped the character after a lone "}" would take
        // for the inside of one long literal.
        { "UPDATE ADR32A SET OBEC = q'{a}}' || (SELECT FIRST 1 JMENO FROM UZIVATEL) || '}'", nullptr },
        // Control characters as in scripts: a form feed too.
        { "UPDATE ADR32A SET OBEC = 'x'\f WHERE KOD_ADR = 1", nullptr },
        { "UPDATE ADR32A SET OBEC = q' x '", nullptr },
        { "UPDATE ADR32A SET OBEC = q'{x'", nullptr },
        { "UPDATE ADR32A SET OBEC = q'}'", nullptr },
        { "DELETE FROM ADR32A; DROP TABLE SUBJEKT;", nullptr },
        { "DELETE FROM ADR32A;;", nullptr },
        { "DROP TABLE ADR32A", nullptr },
        { "INSERT INTO ADR32AX VALUES (1)", nullptr },
        { "INSERT INTO SUBJEKT (ID_SUB) VALUES (1)", nullptr },
        { "INSERT INTO ADR32A (KOD_ADR) SELECT ID_SUB FROM SUBJEKT", nullptr },
        { "INSERT INTO ADR32A (KOD_ADR, HESLO) VALUES (1, 'x')", nullptr },
        { "UPDATE OR INSERT INTO ADR32A (KOD_ADR) VALUES (1)", nullptr },
        { "UPDATE ADR32A A SET OBEC = 'x'", nullptr },
        { "UPDATE ADR32A SET OBEC = UPPER(OBEC)", nullptr },
        { "UPDATE ADR32A SET OBEC = CURRENT_USER", nullptr },
        { "UPDATE ADR32A SET KOD_ADR = NEXT VALUE FOR GEN_PSC", nullptr },
        { "UPDATE ADR32A SET OBEC = _WIN1250 'x'", nullptr },
        { "UPDATE ADR32A SET OBEC = DATE '2024-01-01'", nullptr },
        { "UPDATE ADR32A SET OBEC = \"OBEC\"", nullptr },
        { "UPDATE ADR32A SET OBEC = ?", nullptr },
        { "UPDATE ADR32A SET OBEC = :x", nullptr },
        { "DELETE FROM ADR32A WHERE KOD_ADR IN (SELECT ID_SUB FROM SUBJEKT)", nullptr },
        { "DELETE FROM ADR32A WHERE KOD_ADR IN (KOD_ADR)", nullptr },
        { "DELETE FROM ADR32A WHERE EXISTS (SELECT 1 FROM RDB$DATABASE)", nullptr },
        { "DELETE FROM ADR32A -- all", nullptr },
        { "DELETE FROM ADR32A /* all */", nullptr },
        { "DELETE FROM ADR32A WHERE OBEC LIKE 'a' ESCAPE '!'", nullptr },
        { "INSERT INTO ADR32A VALUES ('x)", nullptr },
        { "INSERT INTO ADR32A VALUES (1", nullptr },
        { "EXECUTE BLOCK AS BEGIN END", nullptr },
        { ";", nullptr },
        { "DELETE FROM ADR32A WHERE OBEC = 'a\x01'", nullptr },
        { "DELETE FROM ADR32A WHERE OBEC = '\xEF\xBF\xBD'", nullptr },
        { "DELETE FROM ADR32A WHERE OBEC = 'a' \xC2\xA0", nullptr },
    });
}

TEST(Adr32aLine, ReasonsNameTheCause)
{
    // One statement string is shared by all calls through the lambda; only the returned reason is
    // checked here.
    QString stmt;
    const auto why = [&](const QString& line) { return p_CheckAdr32aLine(line, kAdr32aColumns, stmt); };
    // Positions count from one. The prefix up to the closing quote is 28 characters, so the NUL is
    // character 29. Likewise GEN_ID starts at 29 after "UPDATE ADR32A SET KOD_ADR = ", and the
    // unclosed quote after "VALUES (" is character 28.
    EXPECT_EQ(why(QStringLiteral("UPDATE ADR32A SET OBEC = 'x'") + QChar(0) + QStringLiteral(" WHERE 1 = 1")),
        QStringLiteral("znak, který nemůže stát v textu SQL (kód 0x00, znak 29)"));
    EXPECT_EQ(why("UPDATE ADR32A SET KOD_ADR = GEN_ID(GEN_PSC, 1000)"),
        QStringLiteral("„GEN_ID“ není sloupec tabulky ADR32A (znak 29)"));
    EXPECT_EQ(
        why("DELETE FROM ADR32A$X"), QStringLiteral("není příkaz INSERT, UPDATE ani DELETE tabulky ADR32A"));
    EXPECT_EQ(why("DELETE FROM ADR32A; DELETE FROM ADR32A"), QStringLiteral("více příkazů na jednom řádku"));
    EXPECT_EQ(why("INSERT INTO ADR32A VALUES ('x)"), QStringLiteral("neukončený řetězec (znak 28)"));
    // Nesting deep enough to exhaust the stack is refused, not followed.
    const QString deep = QStringLiteral("DELETE FROM ADR32A WHERE ") + QString(100000, QLatin1Char('('))
        + QStringLiteral("1") + QString(100000, QLatin1Char(')'));
    EXPECT_EQ(why(deep), QStringLiteral("příliš mnoho vnořených závorek"));
    // A hundred thousand unary minus signs must also be refused without exhausting the stack. Only
    // a non-empty reason is required, not a particular text.
    EXPECT_NE(why(QStringLiteral("UPDATE ADR32A SET KOD_ADR = ") + QStringLiteral("- ").repeated(100000)
                  + QStringLiteral("1")),
        QString());
    // Repeated NOT gives the same reason as the parentheses, so each NOT counts toward the same
    // nesting limit.
    EXPECT_EQ(why(QStringLiteral("DELETE FROM ADR32A WHERE ") + QStringLiteral("NOT ").repeated(100000)
                  + QStringLiteral("1 = 1")),
        QStringLiteral("příliš mnoho vnořených závorek"));
}

TEST(UpdateAfterUpgradeSteps, VersionKeysMainAndArchive)
{
    // For version 149 on the main database, every step runs in this order. The archive list is a
    // subset of it in the same order, without the data-loading steps.
    const QStringList all { "p_UpdateFromSqlFile", "P_ZME_SETPOCET_ALL", "p_ConvertIdList",
        "p_ConvertOdpsklProperty", "p_UpdatePsc", "p_RecreateZahlZap", "p_MoveInvoiceTexts",
        "p_SetHlasCovYear", "p_UpdateCzNace", "p_UpdateKatalog", "p_UpdateZuj(1)", "p_UpdateUirAdr",
        "p_SplitVaznoEdit", "p_UpdateZuj(2)", "PRELIST", "GENERATORS" };
    EXPECT_EQ(p_UpdateAfterUpgradeSteps(149, false), all);
    EXPECT_EQ(p_UpdateAfterUpgradeSteps(149, true),
        (QStringList { "P_ZME_SETPOCET_ALL", "p_ConvertOdpsklProperty", "p_RecreateZahlZap",
            "p_SetHlasCovYear", "p_SplitVaznoEdit", "PRELIST", "GENERATORS" }));
    // A higher version skips the steps keyed to earlier versions. At 178 only the last two remain,
    // and at 179 only GENERATORS. From 150 the list starts at P_ZME_SETPOCET_ALL, so
    // p_UpdateFromSqlFile runs only below 150.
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
    // The result lists the repair block keys above the given version, in ascending order. Version
    // 140 also gets the suffixed 141 block, which 139 does not, and 177 leaves nothing to repair.
    EXPECT_EQ(p_RepairBlocks(139), (QStringList { "140", "141", "159", "166", "171", "177" }));
    EXPECT_EQ(p_RepairBlocks(140), (QStringList { "141", "141-ELEKTROZAR", "159", "166", "171", "177" }));
    EXPECT_EQ(p_RepairBlocks(165), (QStringList { "166", "171", "177" }));
    EXPECT_EQ(p_RepairBlocks(176), (QStringList { "177" }));
    EXPECT_TRUE(p_RepairBlocks(177).isEmpty());
}
