/*
 * Checks how qderror turns raw error data into Czech user texts. It covers the lookup tables for
 * table captions, indexes and constraints, and the translation of Firebird messages by error code
 * in fibErrorText. It also covers the choice by exception class in p_ExceptionText and
 * p_ErrorMessage, and the helpers that pull quoted names out of engine messages. Each test
 * compares exact QString results, so the expected strings, with their \r\n breaks and the space
 * before "!", are what the code must produce. DbErrorText depends on the process-wide library
 * flavour, which its test sets and then puts back to Standard.
 */
#include "all/qderror/qderror.h"

#include "all/QDfunc/qdflavour.h"

#include <QSet>

#include <gtest/gtest.h>

namespace {

// Tables and expected texts are UTF-8 char arrays, so every comparison goes through this helper
// and Czech letters are compared as QString characters, not bytes.
QString u8(const char* text) { return QString::fromUtf8(text); }

// Fixes the table sizes. The constraint keys also go through a QSet, so a set size equal to the
// row count proves that no constraint key appears twice.
TEST(Lookups, TablesHoldEveryKey)
{
    EXPECT_EQ(qd::tableCaptionRows().size(), 78u);
    EXPECT_EQ(qd::indexRows().size(), 75u);
    QSet<QString> keys;
    for (const auto& row : qd::constraintRows())
        keys.insert(u8(row.key));
    EXPECT_EQ(keys.size(), 227);
    EXPECT_EQ(qd::constraintRows().size(), 227u);

    // A row counts as explained when its text differs from its key. Rows whose text is the key
    // itself, like FK_ZAR_ZUJ below, give the bare name back and are not counted.
    int explained = 0;
    for (const auto& row : qd::constraintRows())
        explained += u8(row.key) != u8(row.text);
    EXPECT_EQ(explained, 84);

    // IDX_SUB_PRO stands between RDB$PRIMARY10 and RDB$PRIMARY15.
    const auto& idx = qd::indexRows();
    // The neighbours are checked only where IDX_SUB_PRO is found, so the test says nothing about
    // order if that key is missing. The ASSERT keeps idx[i - 1] and idx[i + 1] in range before
    // they are read.
    for (std::size_t i = 0; i < idx.size(); ++i) {
        if (u8(idx[i].key) == QLatin1String("IDX_SUB_PRO")) {
            ASSERT_TRUE(i > 0 && i + 1 < idx.size());
            EXPECT_EQ(u8(idx[i - 1].key), QStringLiteral("RDB$PRIMARY10"));
            EXPECT_EQ(u8(idx[i + 1].key), QStringLiteral("RDB$PRIMARY15"));
        }
    }
    // The first and last caption keys pin both ends of the caption table's order.
    EXPECT_EQ(u8(qd::tableCaptionRows().front().key), QStringLiteral("BANKA"));
    EXPECT_EQ(u8(qd::tableCaptionRows().back().key), QStringLiteral("NAHRDIL"));
}

// The cases show the lookup rules. Matching ignores case, so "prelist" and "Banka" find their
// rows. An unknown name, and the empty string, comes back unchanged in the caller's own case
// ("neznama" stays lowercase). A self-naming row returns the table's spelling, so "fk_zar_zuj"
// gives "FK_ZAR_ZUJ".
TEST(Lookups, KnownRows)
{
    const std::pair<const char*, const char*> captions[] = {
        { "BANKA", "Banky" },
        { "BASEL", "Basilejské kódy" },
        { "IDLIST", "ILNO" },
        { "IDLIST_VYBER", "Ozn. ILNO" },
        { "QXR$PARAMS", "Parametry programu" },
        { "QXR$PROGRAM", "QXR$PROGRAM" },
        { "QXR$TISK", "Tiskové sestavy" },
        { "ODPEVI", "Odpady JOQ" },
        { "ODPEVI_VYBER", "Ozn. odpad JOQ" },
        { "OKEC", "CZ-NACE" },
        { "PSC", "Psč" },
        { "SUB_POCZAZ", "Subjekt - počty záznamů" },
        { "ZMENA", "Skladové pohyby" },
        { "ZUJ", "Zúj" },
        { "NAHRDIL", "Náhradní díly" },
        { "PRELIST", "Přeprava" },
        { "prelist", "Přeprava" },
        { "Banka", "Banky" },
        { "NEZNAMA", "NEZNAMA" },
        { "neznama", "neznama" },
        { "", "" },
    };
    // Streaming name after the check labels a failure with the key that failed.
    for (const auto& [name, text] : captions)
        EXPECT_EQ(p_TableCaption(u8(name)), u8(text)) << name;

    const std::pair<const char*, const char*> constraints[] = {
        { "FK_FAK_SUB", "Faktura je závislá na subjektu" },
        { "FK_IDL_KTL", "Kód odpadu musí existovat v katalogu odpadů" },
        { "FK_ODPEVI_BAS", "Kód BÚ musí existovat v číselníku Basilejských kódů" },
        { "FK_ODPEVI_ODP", "Související odpad neexistuje" },
        { "PK_ODPEVIKC",
            "Seznam nákladů pro jeden odpad nesmí obsahovat 2 záznamy se stejným kódem nákladu" },
        { "FK_PRE_SUBDO1", "Dopravce 1 na evidenčním listu přepravy je závislý na subjektu" },
        { "PK_PRE",
            "Přepravní listy nesmí obsahovat 2 záznamy se stejným číslem dokladu v rámci jednoho subjektu" },
        { "FK_SUB_ZUJ", "Kód ZÚJ (NUTS5) musí existovat v číselníku ZÚJ" },
        { "FK_ZMEODP_ZME", "Položky příjemek/výdejek jsou závislé na seznamu příjemek/výdejek" },
        { "FK_FIR_ZUJ", "Kód ZÚJ musí exitovat v číselníku ZÚJ!" },
        { "FK_SKA_MAJ", "Majitel skládky je závislý na firmě!" },
        { "FK_SML_POL_SKLAD", "K položkám smlouvy musí existovat hlavička smlouvy" },
        { "fk_sml_pol_sklad", "K položkám smlouvy musí existovat hlavička smlouvy" },
        { "FK_ZAR_ZUJ", "FK_ZAR_ZUJ" },
        { "fk_zar_zuj", "FK_ZAR_ZUJ" }, // a row that names itself gives the name as the table writes it
        { "PK_$PAR", "PK_$PAR" },
        { "FK_NEZNAMY", "FK_NEZNAMY" },
    };
    for (const auto& [name, text] : constraints)
        EXPECT_EQ(p_ConstraintText(u8(name)), u8(text)) << name;

    // Index lookup also ignores case. Unknown names such as RDB$179 or IDX_JINY are returned as
    // given.
    EXPECT_EQ(p_IndexText(QStringLiteral("idx_sub_pro")),
        u8("Subjekty nesmí obsahovat 2 záznamy se stejnými údaji IČ, provoz a ZÚJ!"));
    EXPECT_EQ(p_IndexText(QStringLiteral("RDB$179")), QStringLiteral("RDB$179"));
    EXPECT_EQ(p_IndexText(QStringLiteral("IDX_JINY")), QStringLiteral("IDX_JINY"));
}

// Walks the constraint table in its stored order. Explained rows from FK_FIR_ZUJ through
// FK_SPFI_FIR must end in '!', and explained rows outside that block must not. The flag is raised
// before the self-naming skip, while the reset comes after the row is checked, so FK_SPFI_FIR
// itself is counted as part of the block. The final count pins the block at 28 explained rows.
TEST(Lookups, ExclamationOnlyOnTheFirmRows)
{
    bool inFirmBlock = false;
    int firmRows = 0;
    for (const auto& row : qd::constraintRows()) {
        const QString key = u8(row.key);
        const QString text = u8(row.text);
        if (key == QLatin1String("FK_FIR_ZUJ"))
            inFirmBlock = true;
        if (key == text)
            continue;
        if (inFirmBlock) {
            ++firmRows;
            EXPECT_TRUE(text.endsWith(u'!')) << row.key;
        } else {
            EXPECT_FALSE(text.endsWith(u'!')) << row.key;
        }
        if (key == QLatin1String("FK_SPFI_FIR"))
            inFirmBlock = false;
    }
    EXPECT_EQ(firmRows, 28);
}

// One case: the error code, the raw engine message and the expected text. In SapRule the text
// field only acts as a flag for which of two texts is expected.
struct FibCase {
    int code;
    const char* message;
    const char* text;
};

// Shows how fibErrorText picks a text: first by code, then by the words of the message. Two lock
// codes share one text. Code 335544344 depends on the message: an "open" failure with no reason,
// or with "No such file or directory", gives the not-found text. Another "open" reason gets the
// "Chyba v databázi:" heading. An engine-instance "lock" failure gets an explanation, a blank line
// and the message. The column and value of a validation error are parsed out, and a missing value
// drops the "(hodnota …)" part. Codes with no row of their own get the heading and the message
// unchanged, including '%' patterns.
TEST(FibErrorText, CodeTable)
{
    const FibCase cases[] = {
        { 335544336, "deadlock\r\nupdate conflicts with concurrent update",
            "Věta je uzamčena jiným uživatelem!" },
        { 335544345, "lock conflict on no wait transaction", "Věta je uzamčena jiným uživatelem!" },
        { 335544344, "I/O error during \"open\" operation for file \"/x.fdb\"",
            "Systém nemůže nalézt uvedený soubor." },
        // A server says "not found" in words, no system error number.
        { 335544344,
            "I/O error during \"open\" operation for file \"/x.fdb\"\r\nError while trying to open file\r\n"
            "No such file or directory",
            "Systém nemůže nalézt uvedený soubor." },
        // Any other reason of the engine is passed on.
        { 335544344,
            "I/O error during \"open\" operation for file \"/x.fdb\"\r\nError while trying to open file\r\n"
            "Permission denied",
            "Chyba v databázi:\r\nI/O error during \"open\" operation for file \"/x.fdb\"\r\n"
            "Error while trying to open file\r\nPermission denied" },
        { 335544344,
            "I/O error during \"lock\" operation for file \"/x.fdb\"\r\nDatabase already opened with engine "
            "instance, incompatible with current",
            "Databázi má otevřenou jiný program (jiná instance databázového stroje), proto ji nyní nelze "
            "otevřít.\r\n\r\nI/O error during \"lock\" operation for file \"/x.fdb\"\r\nDatabase already "
            "opened with engine instance, incompatible with current" },
        { 335544347, "validation error for column KOD, value \"*** null ***\"",
            "Chybně vyplněný údaj \"KOD\" (hodnota *** null ***) !" },
        { 335544347, "validation error for column KOD, hodnota", "Chybně vyplněný údaj \"KOD\" !" },
        { 335544347, "something else", "Chybně vyplněný údaj \"\" !" },
        { 335544349,
            "attempt to store duplicate value (visible to active transactions) in unique index "
            "\"IDX_SUB_PRO\"",
            "Pokus o uložení duplicitní hodnoty.\r\n(chyba: \"Subjekty nesmí obsahovat 2 záznamy se stejnými "
            "údaji IČ, "
            "provoz a ZÚJ!\")" },
        { 335544349, "attempt to store duplicate value in unique index \"RDB$PRIMARY11\"",
            "Pokus o uložení duplicitní hodnoty.\r\n(chyba: \"RDB$PRIMARY11\")" },
        { 335544352, "no permission for insert/write access to TABLE FAKTURA",
            "Pro vybranou akci nemáte nastavena práva! Kontaktujte správce databáze!\r\nTabulka: "
            "Faktury\r\n\r\n"
            "no permission for insert/write access to TABLE FAKTURA" },
        { 335544352, "no permission for INSERT access to TABLE \"ODPEVI\"\r\n-Effective user is JAN",
            "Pro vybranou akci nemáte nastavena práva! Kontaktujte správce databáze!\r\nTabulka: Odpady "
            "JOQ\r\n\r\n"
            "no permission for INSERT access to TABLE \"ODPEVI\"\r\n-Effective user is JAN" },
        { 335544553, "no permission for SELECT access to TABLE VRAK extra",
            "Pro vybranou akci nemáte nastavena práva! Kontaktujte správce databáze!\r\nTabulka: "
            "Autovraky\r\n\r\n"
            "no permission for SELECT access to TABLE VRAK extra" },
        { 335544707, "no permission for EXECUTE access to PROCEDURE P_SET_SESSION",
            "Pro vybranou akci nemáte nastavena práva! Kontaktujte správce databáze!" },
        { 335544466, "violation of FOREIGN KEY constraint \"FK_ZAR_ZUJ\" on table \"ZARIZENI\"",
            "Porušení závislosti na jiné tabulce v tabulce \"Zařízení\" !\r\n(závislost: \"FK_ZAR_ZUJ\")" },
        { 335544466, "violation of FOREIGN KEY constraint \"FK_FAK_SUB\" on table \"FAKTURA\"",
            "Porušení závislosti na jiné tabulce v tabulce \"Faktury\" !\r\n(závislost: \"Faktura je závislá "
            "na "
            "subjektu\")" },
        { 335544472, "Your user name and password are not defined.",
            "Přihlašovací jméno a heslo nejsou definovány v seznamu uživatelů. Kontaktujte správce "
            "databáze!" },
        { 335544665, "violation of PRIMARY or UNIQUE KEY constraint \"PK_PRE\" on table \"PRELIST\"",
            "Pokus o uložení duplicitního záznamu v tabulce \"Přeprava\" !\r\n(chyba: \"Přepravní listy "
            "nesmí obsahovat "
            "2 záznamy se stejným číslem dokladu v rámci jednoho subjektu\")" },
        // Doubled quotes inside a quoted name do not end the constraint.
        { 335544665, "violation of PRIMARY or UNIQUE KEY constraint \"PK_\"\"X\" on table \"T\"",
            "Pokus o uložení duplicitního záznamu v tabulce \"T\" !\r\n(chyba: \"PK_xxX\")" },
        { 335544665, "garbled", "Pokus o uložení duplicitního záznamu v tabulce \"\" !\r\n(chyba: \"\")" },
        { 335544673, "x", "Vybraný záznam nelze smazat!" },
        { 335544675, "x", "Chyba třídění!" },
        { 335544721,
            "Unable to complete network request to host \"server01\".\r\n-Failed to establish a connection.",
            "Chyba při pokusu o připojení k síťovému počítači \"server01\" !" },
        { 335544722, "x", "Chyba síťového připojení!" },
        { 335544741, "x", "Spojení se serverem bylo přerušeno!" },
        { 335544747, "x", "Přihlašovací jméno je příliš dlouhé! Maximum je 31 znaků." },
        { 335544748, "x", "Přihlašovací heslo je příliš dlouhé! Maximum je 8 znaků." },
        { 335544749, "x", "Zadejte přihlašovací jméno!" },
        { 335544750, "x", "Zadejte přihlašovací heslo!" },
        { 335544751, "x", "Chybně nastavený síťový protokol!" },
        { 335544752, "x", "Zadané přihlašovací jméno je již použito jiným uživatelem!" },
        { 335544753, "x", "Zadané přihlašovací jméno není v seznamu uživatelů!" },
        { 335544760, "x", "Chybně zadaná hodnota!" },
        { 335544788, "x", "Vybranou akci může provádět pouze adminstrátor databáze." },
        { 0, "Cannot delete from dataset", "Data jsou určena pouze pro čtení!" },
        { 335544000, "Cannot open backup file /tmp/x.fbk",
            "Záloha nelze vytvořit. Překontrolujte nastavení cesty k adresáři pro uložení záloh a ověřte, "
            "zda máte "
            "dostatečná oprávnění k tomuto adresáři." },
        { 335544558, "Operation violates CHECK constraint",
            "Chyba v databázi:\r\nOperation violates CHECK constraint" },
        // A message that is itself a format pattern stays as written.
        { 1, "100% %1 %s", "Chyba v databázi:\r\n100% %1 %s" },
    };
    // The streamed code and message name the failing row, since all cases run in one test.
    for (const FibCase& c : cases)
        EXPECT_EQ(qd::fibErrorText(c.code, u8(c.message)), u8(c.text)) << c.code << " " << c.message;
}

// A user exception's message has the layout shown in the first case. The text lines after the name
// are kept, trailing engine lines of the "At procedure/trigger/block … line: n, col: m" form are
// dropped, and an empty remainder falls back to the exception name (E_A). "At least one row." is
// kept because it lacks the line/col form. In the second layout, everything up to the first "." is
// dropped and the rest is trimmed. A message without the word "exception" is returned as it is.
TEST(FibErrorText, UserException)
{
    const FibCase cases[] = {
        // The layer's layout: interpretation, number, name, text, call stack.
        { 335544517,
            "exception \r\nexception 5\r\nE_DOKLAD\r\nDoklad je uzavřen. Nelze jej měnit.\r\nAt procedure "
            "'P_X' line: 3, col: 5",
            "Doklad je uzavřen. Nelze jej měnit." },
        { 335544517, "exception 1\r\nexception 1\r\nE_TEXT\r\nPrvní řádek\r\nDruhý řádek",
            "První řádek\r\nDruhý řádek" },
        // Only the engine's call-stack lines at the end are dropped.
        { 335544517,
            "exception \r\nexception 2\r\nE_A\r\nAt least one row.\r\nAt procedure 'P_A' line: 2, col: 3\r\n"
            "At trigger 'T_BI' line: 1, col: 50",
            "At least one row." },
        { 335544517, "exception \r\nexception 2\r\nE_A\r\nAt block line: 1, col: 24", "E_A" },
        { 335544517, "exception \r\nexception 2\r\nE_A", "E_A" },
        // Another layout: every "exception" and the text up to the first "." are dropped.
        { 335544517, "Unhandled exception E_X. Text chyby  ", "Text chyby" },
        { 335544517, "bez slova", "bez slova" },
    };
    for (const FibCase& c : cases)
        EXPECT_EQ(qd::fibErrorText(c.code, u8(c.message)), u8(c.text)) << c.message;
}

// The SAP markers anywhere in the message override the code translation, whatever the code. When
// both markers are present (the code 123 row), the "change" text wins. The read-only-dataset and
// backup-file texts are still chosen before the markers, and they are matched here in lowercase
// while the marker names must match case exactly.
TEST(FibErrorText, SapRule)
{
    const QString change = u8("Nemáte právo změnit záznam, který je importovaný z IS SAP!");
    const QString remove = u8("Nemáte právo smazat záznam, který je importovaný z IS SAP!");
    const FibCase cases[] = {
        { 335544345, "lock conflict E_NENI_PRAVO_SAP", nullptr },
        { 335544517, "exception 3\r\nexception 3\r\nE_NENI_PRAVO_SAP\r\nZáznam je z SAP.", nullptr },
        { 335544517, "exception 4\r\nexception 4\r\nE_NELZE_SMAZAT_SAP\r\nZáznam je z SAP.", "remove" },
        { 123, "E_NELZE_SMAZAT_SAP and E_NENI_PRAVO_SAP", nullptr },
        { 335544665, "violation E_NELZE_SMAZAT_SAP", "remove" },
    };
    // c.text is only tested for null here: non-null expects the "remove" text, null the "change"
    // text.
    for (const FibCase& c : cases)
        EXPECT_EQ(qd::fibErrorText(c.code, u8(c.message)), c.text ? remove : change) << c.message;

    // The two special texts of the last row keep their own words.
    EXPECT_EQ(qd::fibErrorText(0, QStringLiteral("cannot delete from dataset E_NENI_PRAVO_SAP")),
        u8("Data jsou určena pouze pro čtení!"));
    EXPECT_TRUE(qd::fibErrorText(0, QStringLiteral("cannot open backup file E_NELZE_SMAZAT_SAP"))
                    .startsWith(u8("Záloha")));
    // Case matters for the markers.
    EXPECT_EQ(qd::fibErrorText(1, QStringLiteral("e_neni_pravo_sap")),
        QStringLiteral("Chyba v databázi:\r\ne_neni_pravo_sap"));
}

// The result is the prefix, then a blank line, then the exception's text. An empty prefix becomes
// "Vybraná akce byla přerušena!", and an empty exception text leaves the prefix alone. A prefix
// that already contains \r\n is kept verbatim, and a plain std::runtime_error adds its what()
// text.
TEST(ErrorMessage, PrefixAndText)
{
    EXPECT_EQ(p_ErrorMessage(QString(), qd::Exception(QString())), u8("Vybraná akce byla přerušena!"));
    EXPECT_EQ(p_ErrorMessage(QString(), qd::Exception(QStringLiteral("Disk je plný."))),
        u8("Vybraná akce byla přerušena!\r\n\r\nDisk je plný."));
    EXPECT_EQ(p_ErrorMessage(
                  u8("Chyba při záloze databáze!"), qd::fb::FbError(335544345, -901, QStringLiteral("lock"))),
        u8("Chyba při záloze databáze!\r\n\r\nVěta je uzamčena jiným uživatelem!"));
    EXPECT_EQ(p_ErrorMessage(u8("Chyba při kontrole verze databáze!\r\nNelze provést aktualizaci."),
                  std::runtime_error("bad")),
        u8("Chyba při kontrole verze databáze!\r\nNelze provést aktualizaci.\r\n\r\nbad"));
}

// Dispatch by class. FbError goes through the code table. FbUsageError gets the dataset texts when
// its message matches one of those patterns, and the database heading otherwise. An FbError with a
// real code keeps the code table even when its words match a dataset pattern. EDBEngineError goes
// to the BDE table, and EInOutError wraps its message in parentheses. EDatabaseError uses the
// dataset patterns, and qd::Exception or any std::exception gives its message.
TEST(ExceptionText, DispatchByClass)
{
    EXPECT_EQ(p_ExceptionText(qd::fb::FbError(335544673, 0, QStringLiteral("x"))),
        u8("Vybraný záznam nelze smazat!"));
    // A Firebird error of the layer's own misuse still counts as a Firebird error.
    EXPECT_EQ(p_ExceptionText(qd::fb::FbUsageError(QStringLiteral("Field 'X' not found"))),
        u8("Chyba v databázi:\r\nField 'X' not found"));
    // ... but the dataset errors it raises get the dataset texts.
    EXPECT_EQ(p_ExceptionText(qd::fb::FbUsageError(QStringLiteral("Cannot modify a read-only dataset"))),
        u8("Data jsou určena pouze pro čtení!"));
    EXPECT_EQ(p_ExceptionText(qd::fb::FbUsageError(
                  QStringLiteral("'1,5x' is not a valid floating point value (MNOZSTVI)"))),
        u8("Údaj '1,5x' není číselná hodnota!"));
    // A server error keeps the code table even when its words look alike.
    EXPECT_EQ(p_ExceptionText(
                  qd::fb::FbError(335544558, -297, QStringLiteral("Cannot modify a read-only dataset"))),
        u8("Chyba v databázi:\r\nCannot modify a read-only dataset"));
    EXPECT_EQ(p_ExceptionText(EDBEngineError(
                  QStringLiteral("Key violation."), { { 9729, QStringLiteral("Key violation.") } })),
        u8("Duplicita dat."));
    EXPECT_EQ(p_ExceptionText(EInOutError(QStringLiteral("Disk full"), 112)),
        u8("Chyba vstupu nebo výstupu. (Disk full)"));
    EXPECT_EQ(p_ExceptionText(EDatabaseError(QStringLiteral("Field 'NAZEV' must have a value"))),
        u8("Údaj 'NAZEV' musí být vyplněn!"));
    EXPECT_EQ(p_ExceptionText(qd::Exception(u8("Vlastní zpráva"))), u8("Vlastní zpráva"));
    EXPECT_EQ(p_ExceptionText(std::runtime_error("plain")), QStringLiteral("plain"));
}

// Only the first entry's code chooses the text: 8708 followed by 9729 is still unknown. For 10241
// the user name is taken from a later "User: novak" entry and upper-cased, with empty quotes when
// there is none. An unknown first code gives the exception message plus "(Chyba: code)", and an
// empty list reports code 0.
TEST(BdeErrorText, Table)
{
    using Entry = EDBEngineError::Entry;
    struct Case {
        std::vector<Entry> errors;
        const char* text;
    };
    const Case cases[] = {
        { { { 9729, "a" } }, "Duplicita dat." },
        { { { 9733, "a" } }, "Nadřazená věta chybí." },
        { { { 9734, "a" } }, "Vybraný záznam má podřízené záznamy a proto jej nelze smazat nebo změnit." },
        { { { 10045, "a" } }, "Rozdílné datové struktury" },
        { { { 10241, "a" }, { 0, "b" }, { 0, "User: novak" } }, "Záznam blokuje uživatel 'NOVAK'." },
        { { { 10241, "a" } }, "Záznam blokuje uživatel ''." },
        { { { 10247, "a" } }, "Záznam je blokován." },
        { { { 8708, "a" }, { 9729, "b" } }, "Chyba tabulky.(Chyba: 8708)" },
        { {}, "Chyba tabulky.(Chyba: 0)" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(p_BdeErrorText(EDBEngineError(QStringLiteral("Chyba tabulky."), c.errors)), u8(c.text))
            << c.text;
}

// The English patterns map to Czech texts, with the quoted part carried over. "must have a value"
// is matched case-sensitively, since the title-case variant passes through untranslated. The "is
// not a valid … value/date" patterns ignore case. In the Launcher flavour only the read-only and
// must-have rows are translated, and the number and date rows return the raw message.
TEST(DbErrorText, TableAndLauncherBuild)
{
    struct Case {
        const char* message;
        const char* text;
        const char* launcher;
    };
    const Case cases[] = {
        { "Cannot modify a read-only dataset", "Data jsou určena pouze pro čtení!",
            "Data jsou určena pouze pro čtení!" },
        { "Field 'NAZEV' must have a value", "Údaj 'NAZEV' musí být vyplněn!",
            "Údaj 'NAZEV' musí být vyplněn!" },
        { "Field 'NAZEV' Must Have A Value", "Field 'NAZEV' Must Have A Value",
            "Field 'NAZEV' Must Have A Value" },
        { "'abc' is not a valid floating point value", "Údaj 'abc' není číselná hodnota!",
            "'abc' is not a valid floating point value" },
        { "'x' IS NOT A VALID BCD value", "Údaj 'x' není číselná hodnota!", "'x' IS NOT A VALID BCD value" },
        { "'12a' is not a valid integer value", "Údaj '12a' není číselná hodnota!",
            "'12a' is not a valid integer value" },
        { "'31.2.' is not a valid date", "Údaj '31.2.' není správně zadané datum!",
            "'31.2.' is not a valid date" },
        { "Something else", "Something else", "Something else" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(p_DbErrorText(EDatabaseError(u8(c.message))), u8(c.text)) << c.message;
    // The flavour is process-wide, so it is set back to Standard at the end. EXPECT does not abort
    // the test, so the reset runs even after a failed case.
    qd::setLibraryFlavour(qd::LibraryFlavour::Launcher);
    for (const Case& c : cases)
        EXPECT_EQ(p_DbErrorText(EDatabaseError(u8(c.message))), u8(c.launcher)) << c.message;
    qd::setLibraryFlavour(qd::LibraryFlavour::Standard);
}

// count picks the n-th quoted pair, starting at 1: "'a' and 'b' and 'c'" with 2 gives "b". A count
// past the last pair, zero, a negative count, no quote or an unclosed quote all give an empty
// string, as does an empty pair "''".
TEST(QuotedPart, Table)
{
    struct Case {
        const char* text;
        int count;
        const char* part;
    };
    const Case cases[] = {
        { "Field 'NAZEV' must have a value", 1, "NAZEV" },
        { "'a' and 'b' and 'c'", 2, "b" },
        { "'a' and 'b' and 'c'", 3, "c" },
        { "'a' and 'b'", 3, "" },
        { "'a' and 'b'", 0, "" },
        { "'a' and 'b'", -1, "" },
        { "no quote", 1, "" },
        { "'unclosed", 1, "" },
        { "''", 1, "" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(p_QuotedPart(u8(c.text), c.count), u8(c.part)) << c.text << " " << c.count;
}

// In these examples each extractor returns the name that follows a keyword. The column keeps its
// own quotes ("T"."C"). The table may be bare after TABLE or quoted after "table", and a quoted
// word with no table keyword before it gives an empty string.
TEST(NameSteps, Extractors)
{
    EXPECT_EQ(qd::errorColumnOf(QStringLiteral("validation error for column \"T\".\"C\", value \"1\"")),
        QStringLiteral("\"T\".\"C\""));
    EXPECT_EQ(qd::errorColumnOf(QStringLiteral("no column here")), QString());
    EXPECT_EQ(qd::errorValueOf(QStringLiteral("for column C, value \"*** null ***\"")),
        QStringLiteral("*** null ***"));
    EXPECT_EQ(qd::errorTableOf(QStringLiteral("access to TABLE FAKTURA")), QStringLiteral("FAKTURA"));
    EXPECT_EQ(qd::errorTableOf(QStringLiteral("on table \"PRELIST\"")), QStringLiteral("PRELIST"));
    EXPECT_EQ(qd::errorTableOf(QStringLiteral("nothing \"quoted\"")), QString());
    EXPECT_EQ(qd::errorIndexOf(QStringLiteral("in unique index \"IDX_A\"")), QStringLiteral("IDX_A"));
    EXPECT_EQ(qd::errorHostOf(QStringLiteral("request to host \"srv\".")), QStringLiteral("srv"));
    EXPECT_EQ(
        qd::errorConstraintOf(QStringLiteral("violation of constraint \"FK_A\" on")), QStringLiteral("FK_A"));
    // Czech text before the name must not shift the positions.
    EXPECT_EQ(qd::errorTableOf(u8("Přístup ß k TABLE \"ZUJ\"")), QStringLiteral("ZUJ"));
}

} // namespace
