/*
 * Pins the launcher core's pure helpers to exact results: version and month comparison, the Czech
 * texts shown to the user, the database and server gates, the check that reads an update
 * description whole, argument vectors, the product table and the file lookups. Most tests feed a
 * table of cases through one helper and stream the inputs, so a failure names the case that broke.
 * The file tests build throwaway trees in a qdtest::TempDir and call POSIX symlink, chmod and
 * geteuid, so they need a Unix file system. All tests sit in an anonymous namespace and share no
 * state.
 */
#include "launcher/keslincore.h"

#include "all/QDfunc/QDfunc.h"
#include "tests/support/testenv.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// One comparison case: the two version texts in the order the helper takes them, and the sign it
// must return.
struct VersionCase {
    const char* oldVer;
    const char* newVer;
    int expected;
};

TEST(KeslinVersions, CompareVersionsAsOneInteger)
{
    // The sign says whether to offer the update: 1 when the new text is greater, -1 when the held
    // one is, 0 when they are equal. The dots are dropped and the digits read as one integer, so
    // old "1.8.0" against new "1.7.10" is 180 against 1710 and gives 1. Any text that does not
    // read as a number also gives 1, so the update is still offered.
    const VersionCase cases[] = {
        { "1.7.9", "1.7.9", 0 },
        { "1.7.8", "1.7.9", 1 },
        { "1.7.9", "1.7.8", -1 },
        // Digits, not parts: 1710 is greater than 180.
        { "1.8.0", "1.7.10", 1 },
        { "8.1.0.5", "8.1.0.4", -1 },
        { "8.1.0.5", "8.1.0.5", 0 },
        // Anything that is not a number offers the update.
        { "1.7.9", "", 1 },
        { "", "1.7.9", 1 },
        { "???", "1.7.9", 1 },
        { "1.7.8_1.7.9", "1.7.9", 1 },
        { "1.7.9", "1.7.a", 1 },
        // The texts are compared as they are: a database's version comes
        // as the PlainVersion of its upgrade state, so a marker that
        // reaches this is no number.
        { "1.7.9_post", "1.7.9", 1 },
        { "1.7.9_post", "1.7.8", 1 },
        { "1.7.8_1.7.9_post", "1.7.9", 1 },
        { "1.7.9_POST", "1.7.9", 1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(p_CompareVersions(c.oldVer, c.newVer), c.expected) << c.oldVer << " vs " << c.newVer;
}

TEST(KeslinVersions, CompareMonthVersions)
{
    // Month versions are "month/year" and compare by date: "12/2012" against "1/2013" gives 1
    // because the new one is later, and a leading zero in the month changes nothing.
    const VersionCase cases[] = {
        { "5/2013", "5/2013", 0 },
        { "6/2013", "5/2013", -1 },
        { "5/2013", "6/2013", 1 },
        { "12/2012", "1/2013", 1 },
        { "05/2013", "5/2013", 0 },
        // Without "/" the month is 1 and the year the first four characters.
        { "2013", "1/2013", 0 },
        { "2014xx", "12/2013", -1 },
        // A year that is not a number counts as year 1.
        { "3/abcd", "1/0001", -1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(p_CompareMonthVersions(c.oldVer, c.newVer), c.expected) << c.oldVer << " vs " << c.newVer;
}

TEST(KeslinVersions, MonthVersionThatIsNoDateThrows)
{
    // A text that cannot be a date throws std::invalid_argument instead of returning a sign: a
    // year written first, month 13 or 0, and year 0000. The call after the loop shows the new side
    // is checked as well.
    for (const char* bad : { "2013/05", "13/2013", "0/2013", "5/0000" })
        EXPECT_THROW(p_CompareMonthVersions(bad, "5/2013"), std::invalid_argument) << bad;
    EXPECT_THROW(p_CompareMonthVersions("5/2013", "13/2013"), std::invalid_argument);
}

TEST(KeslinTexts, FormatVersionText)
{
    // One text case: version, release and date as UTF-8, and the exact line expected.
    struct Case {
        const char* verze;
        const char* vydani;
        const char* datum;
        const char* expected;
    };
    // Each empty part is left out together with its separator. A version gets the "nová verze: "
    // prefix, a date standing alone gets "datum ", and a date after other parts comes bare after
    // ", ".
    const Case cases[] = {
        { "", "", "", "" },
        { "8.1.0.5", "", "", "nová verze: 8.1.0.5" },
        { "", "", "1.2.2024", "datum 1.2.2024" },
        { "8.1.0.5", "", "1.2.2024", "nová verze: 8.1.0.5, 1.2.2024" },
        { "", "vydání 3", "", "vydání 3" },
        { "", "vydání 3", "1.2.2024", "vydání 3, 1.2.2024" },
        { "8.1", "vydání 3", "1.2.2024", "nová verze: 8.1, vydání 3, 1.2.2024" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(p_BuildVersionText(
                      QString::fromUtf8(c.verze), QString::fromUtf8(c.vydani), QString::fromUtf8(c.datum)),
            QString::fromUtf8(c.expected));
}

TEST(KeslinTexts, JoinNonEmpty)
{
    // Blank items, whether empty or only spaces, are dropped before joining with ", ", so two
    // blank items give an empty string.
    EXPECT_EQ(p_JoinNonEmpty({ "a", "  ", "", "b" }), "a, b");
    EXPECT_EQ(p_JoinNonEmpty({ "", " " }), "");
    // The MYRK viewer text keeps "datum: " even without a date.
    EXPECT_EQ(p_JoinNonEmpty({ QString::fromUtf8("nová verze: 2.0"), "datum: " }),
        QString::fromUtf8("nová verze: 2.0, datum: "));
}

TEST(KeslinTexts, ArchiveNameForYear)
{
    // The year goes between the file's base name and its extension, and the name is lower-cased.
    // With a drive or server prefix the whole text is lower-cased, so "srv:/var/db/ZHEVOR.FDB"
    // becomes "srv:/var/db/zhevor2020.fdb". A plain Unix path keeps its folder's case and only the
    // file name changes. An empty path or an empty year gives an empty result.
    EXPECT_EQ(p_ArchiveNameForYear("C:\\Data\\Zhevor.gdb", "2012"), "c:\\data\\zhevor2012.gdb");
    EXPECT_EQ(p_ArchiveNameForYear("srv:/var/db/ZHEVOR.FDB", "2020"), "srv:/var/db/zhevor2020.fdb");
    EXPECT_EQ(p_ArchiveNameForYear("/Data/Zhevor.fdb", "2012"), "/Data/zhevor2012.fdb");
    EXPECT_EQ(p_ArchiveNameForYear("", "2012"), "");
    EXPECT_EQ(p_ArchiveNameForYear("C:\\Data\\Zhevor.gdb", ""), "");
}

TEST(KeslinMode, NonEmptyDbMyrkNazevSelectsMyrkMode)
{
    // The mode depends only on whether the given name is empty: empty selects lmMain, any other
    // text lmMyrk.
    EXPECT_EQ(p_SelectMode(""), TLauncherMode::lmMain);
    EXPECT_EQ(p_SelectMode("M"), TLauncherMode::lmMyrk);
}

TEST(KeslinGates, ServerVersion)
{
    struct Case {
        const char* version;
        bool supported;
    };
    // The cases accept server version texts from 2.0 up. They refuse 1.5, 0.9, an empty text and a
    // "V" prefix with no number after it.
    const Case cases[] = {
        { "LI-V3.0.11.33637 Firebird 3.0", true },
        { "WI-V2.5.2.26540 Firebird 2.5", true },
        { "WI-V2.0.7.13318 Firebird 2.0", true },
        { "WI-V1.5.6.5026 Firebird 1.5", false },
        { "WI-V0.9", false },
        // The client's answer for an empty version text.
        { "FB  0.9  -  FireBird 0.9", false },
        { "", false },
        { "LI-V", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(p_ServerVersionSupported(c.version), c.supported) << c.version;
    // The helper returns a shortened number, "3.0.1", not the full "3.0.11".
    EXPECT_EQ(p_ServerVersionNumber("LI-V3.0.11.33637 Firebird 3.0"), "3.0.1");
}

TEST(KeslinGates, ServerMessages)
{
    // When a computer name is given, the message names it twice. A name that is only a space falls
    // back to the general wording without a computer.
    EXPECT_EQ(p_ServerGateMessage("srv", "123"),
        QString::fromUtf8(
            "Na počítači srv používáte nepodporovanou verzi FireBirdu, pro kterou není tato aktualizace "
            "určena. Tuto aktualizaci spusťte na počítači srv. Pro úspěšnou aktualizaci databáze "
            "ZHEVOR je potřeba mít nainstalovanou správnou verzi Firebirdu 2.0.0 a vyšší. V případě "
            "potíží prosím kontaktujte technickou podporu na tel. čísle 123."));
    EXPECT_EQ(p_ServerGateMessage(" ", "123"),
        QString::fromUtf8(
            "Používáte nepodporovanou verzi FireBirdu, pro kterou není tato aktualizace určena. Pro "
            "úspěšnou aktualizaci databáze ZHEVOR je potřeba mít nainstalovanou správnou verzi "
            "Firebirdu 2.0.0 a vyšší. V případě potíží prosím kontaktujte technickou podporu na tel. "
            "čísle 123."));
    EXPECT_EQ(p_ServerUnknownMessage("123"),
        QString::fromUtf8(
            "Nepodařilo se ověřit verzi databáze, kontaktujte prosím technickou podporu na tel. čísle 123."));
}

TEST(KeslinGates, DbMin)
{
    // The gate fails when the held state's version is below the minimum or cannot be compared. An
    // empty minimum never fails. A combined text such as "1.4.8_1.4.9" cannot be compared, so it
    // fails.
    EXPECT_FALSE(p_DbMinGateFails(p_VersionStateOf("1.4.9"), ""));
    EXPECT_FALSE(p_DbMinGateFails(p_VersionStateOf("1.4.9"), "1.4.9"));
    EXPECT_FALSE(p_DbMinGateFails(p_VersionStateOf("1.5.0"), "1.4.9"));
    EXPECT_TRUE(p_DbMinGateFails(p_VersionStateOf("1.4.8"), "1.4.9"));
    EXPECT_TRUE(p_DbMinGateFails(p_VersionStateOf("???"), "1.4.9"));
    EXPECT_TRUE(p_DbMinGateFails(p_VersionStateOf("1.4.8_1.4.9"), "1.4.9"));
    EXPECT_EQ(p_DbMinGateMessage("1.4.8", "1.4.9", "123"),
        QString::fromUtf8(
            "Tato aktualizace není určena pro verzi databáze 1.4.8!\r\nProvedte aktualizaci databaze na "
            "verzi 1.4.9 nebo kontaktujte technickou podporu na telefonním čísle 123."));
}

// A database whose post-upgrade steps are still owed holds "<version>_post":
// the gate takes the plain version its upgrade state reads, so Ravnel is
// offered to finish them. Every other version holding "_" stays refused.
TEST(KeslinGates, DbMinTakesTheVersionBeforePost)
{
    struct Case {
        const char* held;
        const char* plain; // PlainVersion of its state
        bool gateFails; // against DbMin 1.4.9
    };
    // Only one lower-case "_post" after a plain version yields a PlainVersion. Upper case, a
    // doubled marker, extra letters, a marker with no version or a combined text leave
    // PlainVersion empty, and the gate fails. "1.4.8_post" still fails because 1.4.8 is below
    // 1.4.9.
    const Case cases[] = {
        { "1.7.9_post", "1.7.9", false },
        { "1.4.9_post", "1.4.9", false },
        { "1.4.8_post", "1.4.8", true },
        { "1.7.9", "1.7.9", false },
        { "1.7.8_1.7.9", "", true },
        { "1.7.8_1.7.9_post", "", true },
        { "1.7.9_POST", "", true },
        { "1.7.9_post_post", "", true },
        { "1.7.9_postx", "", true },
        { "_post", "", true },
        { "???", "", true },
    };
    for (const auto& c : cases) {
        // The state comes from the held text alone, with no rows and not as an archive.
        const TDbUpgradeState state = p_VersionStateOf(c.held);
        EXPECT_EQ(state.PlainVersion, QString::fromLatin1(c.plain)) << c.held;
        EXPECT_EQ(p_DbMinGateFails(state, "1.4.9"), c.gateFails) << c.held;
    }
}

// The rows are the truth, as the upgrade state reads them (names trimmed
// and upper-cased): a database at the required version that owes work (its
// import rebuild, a post-upgrade step, its structure) is offered, and so is
// one whose state cannot be read. "<v>_post" is unfinished whatever the
// rows say. The row never shows the raw marker.
TEST(KeslinGates, OwedWorkOffersTheDatabaseAndIsShownInWords)
{
    struct Case {
        const char* held;
        QStringList rows; // names of its UPGRADE rows
        bool archive;
        bool unreadable; // the state could not be read: the version alone
        bool offered; // against the required version 1.7.9
        const char* shown;
    };
    const Case cases[] = {
        { "1.7.9", {}, false, false, false, "1.7.9" },
        { "1.7.9", { "IMPORTDB" }, false, false, true, "1.7.9 (nedokončená aktualizace)" },
        // Every program reads a row the same way, whatever its case.
        { "1.7.9", { "post:generators" }, false, false, true, "1.7.9 (nedokončená aktualizace)" },
        { "1.7.9", { " Post:PRELIST " }, true, false, true, "1.7.9 (nedokončená aktualizace)" },
        { "1.7.9", { "structure" }, false, false, true, "1.7.9 (nedokončená aktualizace)" },
        { "1.7.9", { "POST:P_NEZNAMY" }, false, false, true, "1.7.9 (nedokončená aktualizace)" },
        { "1.7.9", { "START", "SUBJEKT_BU", "POSTX" }, false, false, false, "1.7.9" },
        // A main database's step in an archive is never run there: the
        // archive owes nothing.
        { "1.7.9", { "POST:p_UpdatePsc", "IMPORTDB" }, true, false, false, "1.7.9" },
        { "1.7.9", {}, false, true, true, "1.7.9 (stav aktualizace nezjištěn)" },
        { "1.7.9_post", {}, false, false, true, "1.7.9 (nedokončená aktualizace)" },
        { "1.7.9_post", { "POST:PRELIST" }, false, false, true, "1.7.9 (nedokončená aktualizace)" },
        { "1.7.9_post", {}, false, true, true, "1.7.9 (nedokončená aktualizace)" },
        { "1.7.8", {}, false, false, true, "1.7.8" },
        { "1.7.8", { "IMPORTDB" }, false, false, true, "1.7.8 (nedokončená aktualizace)" },
        { "1.8.0", {}, false, false, false, "1.8.0" },
        { "1.7.8_1.7.9", {}, false, false, true, "1.7.8_1.7.9" },
        { "1.7.8_1.7.9", { "IMPORTDB" }, false, false, true, "1.7.8_1.7.9" },
        { "???", {}, false, false, true, "???" },
    };
    for (const auto& c : cases) {
        QList<QPair<QString, QString>> rows;
        // Every case varies only the row names, so each row's second value stays empty.
        for (const QString& name : c.rows)
            rows.append({ name, QString() });
        // Unreadable cases go through p_DbHeldUnreadable with an error text; the others build the
        // state from the text and its rows. For "1.7.9_post" the unfinished note is shown even
        // when unreadable, so the marker wins over the unknown-state note.
        const TDbHeld held = c.unreadable ? p_DbHeldUnreadable(c.held, "chyba")
                                          : TDbHeld { p_UpgradeStateOf(c.held, rows, c.archive), false, {} };
        const std::string trace = std::string(c.held) + " " + c.rows.join(',').toStdString();
        EXPECT_EQ(p_DbUpgradeOffered(held, "1.7.9"), c.offered) << trace;
        EXPECT_EQ(p_HeldVersionText(held), QString::fromUtf8(c.shown)) << trace;
    }
}

// The texts of archives that could not be opened: the row names the years,
// the status line each archive's file, the tool tip also the reason.
TEST(KeslinTexts, ArchivesThatCannotBeOpened)
{
    // Two failures make the texts switch from the singular archive wording to the plural one that
    // lists both years.
    const std::vector<TArchiveScanFailure> one { { 2025, "/data/zhevor2025.fdb", "Soubor nebyl nalezen." } };
    const std::vector<TArchiveScanFailure> two { { 2024, "srv:/d/zhevor2024.fdb", "" },
        { 2025, "srv:/d/zhevor2025.fdb", "  spojení přerušeno\n" } };
    EXPECT_EQ(p_ArchiveUnopenedText(one[0]), u8("archiv roku 2025 (/data/zhevor2025.fdb) nelze otevřít"));
    EXPECT_EQ(
        p_ArchivesUnopenedRowText("1.7.9", one), u8("stará verze: 1.7.9 (archiv roku 2025 nelze otevřít)"));
    EXPECT_EQ(p_ArchivesUnopenedRowText("1.7.9 (nedokončená aktualizace)", two),
        u8("stará verze: 1.7.9 (nedokončená aktualizace) (archivy let 2024, 2025 nelze otevřít)"));
    // With true, each archive's reason is appended after all the sentences. The reason is trimmed,
    // and an empty one adds nothing. With false, no reason appears.
    EXPECT_EQ(p_ArchivesUnopenedMessage(one, false),
        u8("Archiv roku 2025 (/data/zhevor2025.fdb) nelze otevřít, je třeba spustit aktualizaci databáze."));
    EXPECT_EQ(p_ArchivesUnopenedMessage(one, true),
        u8("Archiv roku 2025 (/data/zhevor2025.fdb) nelze otevřít, je třeba spustit aktualizaci databáze. "
           "Soubor nebyl nalezen."));
    EXPECT_EQ(p_ArchivesUnopenedMessage(two, true),
        u8("Archiv roku 2024 (srv:/d/zhevor2024.fdb) nelze otevřít, je třeba spustit aktualizaci databáze. "
           "Archiv roku 2025 (srv:/d/zhevor2025.fdb) nelze otevřít, je třeba spustit aktualizaci databáze. "
           "spojení přerušeno"));
}

// The update description is read whole before anything is taken from it.
TEST(KeslinUpdateDescription, UnreadableFileNamesTheFileAndTheLine)
{
    qdtest::TempDir dir;
    const QString path = dir.file("Keslin.ini");
    // Each case removes the old file first, so the file holds exactly that case's bytes. An ASSERT
    // inside the lambda returns only from the lambda.
    auto write = [&](const QByteArray& bytes) {
        QFile::remove(path);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* reason; // empty: readable
    };
    const Case cases[] = {
        { "czech WIN1250", "[JOQ]\r\nNazev=JOQ 8 - evidence odpad\xF9\r\n", "" },
        // The tolerant reading stays: stray lines and keys outside any
        // section are not read, and are no error.
        { "stray lines", "Verze=9.9\r\nno key here\r\n;comment\r\n[ZHEVOR]\r\n=x\r\nVerze=1.7.9", "" },
        { "empty", "", "" },
        { "bad byte", "[ZHEVOR]\r\nVerze=1.7.9\r\nDbMin=1.4\x81\r\n", "řádek 3 obsahuje bajt 0x81" },
        { "bad byte, LF only, no end", "[A]\n\n\nx=\x98", "řádek 4 obsahuje bajt 0x98" },
        { "UTF-8 with mark", "\xEF\xBB\xBF[JOQ]\r\nNazev=odpad\xC5\xAF\r\n", "" },
        { "bad UTF-8 after the mark", "\xEF\xBB\xBF[JOQ]\r\nNazev=\xC5\r\n",
            "řádek 2 není platný text v kódování UTF-8" },
    };
    for (const Case& c : cases) {
        write(c.bytes);
        const QString error = p_UpdateDescriptionError(path);
        // An empty reason marks a file that must read with no error at all.
        if (*c.reason == 0) {
            EXPECT_EQ(error, "") << c.name;
            continue;
        }
        // Every error starts with the same prefix holding the path, followed by the reason.
        EXPECT_TRUE(error.startsWith(QString::fromUtf8("Soubor %1 nelze přečíst: ").arg(path)))
            << c.name << ": " << error.toStdString();
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.reason))) << c.name << ": " << error.toStdString();
    }

    // Missing altogether: all defaults, as before.
    QFile::remove(path);
    EXPECT_EQ(p_UpdateDescriptionError(path), "");
    // A folder, or a link to nothing, is no description that reads as empty.
    ASSERT_TRUE(QDir(dir.path()).mkdir("Keslin.ini"));
    // A folder and a link to a missing target each get their own reason, unlike a missing file,
    // which reads as no error.
    EXPECT_EQ(p_UpdateDescriptionError(path),
        QString::fromUtf8("Soubor %1 nelze přečíst: jde o složku, nikoli o soubor.").arg(path));
    ASSERT_TRUE(QDir(dir.path()).rmdir("Keslin.ini"));
    ASSERT_EQ(::symlink("gone.ini", QFile::encodeName(path).constData()), 0);
    EXPECT_EQ(p_UpdateDescriptionError(path),
        QString::fromUtf8("Soubor %1 nelze přečíst: odkaz vede na soubor, který neexistuje.").arg(path));
    QFile::remove(path);
    // Without the right to read it (root reads every file).
    if (::geteuid() != 0) {
        // Mode 0200 lets the owner write but not read, so opening the file for reading fails. Root
        // would read it anyway, so the check is skipped there.
        write("[ZHEVOR]\r\nVerze=1.7.9\r\n");
        ::chmod(QFile::encodeName(path).constData(), 0200);
        EXPECT_EQ(p_UpdateDescriptionError(path),
            QString::fromUtf8("Soubor %1 nelze přečíst: chybí oprávnění ke čtení souboru.").arg(path));
    }
}

TEST(KeslinTexts, RunAndConnectionMessages)
{
    EXPECT_EQ(p_ProductGateMessage("LUMIERA", "1.7.9", "1.7.8"),
        QString::fromUtf8("Nová verze programu LUMIERA je určena pro minimální verzi databáze 1.7.9!\r\n\r\n"
                          "Nelze provést aktualizaci programu protože aktuální verze databáze je 1.7.8."));
    // The installed version comes before the offered one, and the product is named in both
    // sentences.
    EXPECT_EQ(p_DowngradeQuestion("PUXA", "2.0.0.8", "2.0.0.7"),
        QString::fromUtf8(
            "Původní verze programu PUXA (2.0.0.8) je pravděpodobně novější než verze obsažená v "
            "aktualizaci (2.0.0.7)!\r\n\r\nPřejete si přesto provést aktualizaci programu PUXA?"));
    // Placeholders filled once: a product name holding "%1" stays as it is.
    EXPECT_EQ(p_DowngradeQuestion("A%2", "1", "2"),
        QString::fromUtf8("Původní verze programu A%2 (1) je pravděpodobně novější než verze obsažená v "
                          "aktualizaci (2)!\r\n\r\nPřejete si přesto provést aktualizaci programu A%2?"));
    EXPECT_EQ(p_NoConnectionMessage(),
        QString::fromUtf8(
            "Není nastavené připojení k hlavní databázi (soubor Zhevor.gdb)!\r\n\r\nObvyklé "
            "umístění u nesíťové instalace je:\r\nC:\\Program Files\\Queltar\\Zhevor\\Zhevor.gdb"));
}

TEST(KeslinRun, ArgumentVectors)
{
    // The argument vectors are fixed. The database program gets "-s" alone. An installer gets
    // "/SILENT", plus the template path as a separate element only when the first flag is set, so
    // spaces in the path need no quoting here.
    EXPECT_EQ(p_RavnelArgs(), QStringList { "-s" });
    EXPECT_EQ(p_InstallerArgs(false, "x"), QStringList { "/SILENT" });
    EXPECT_EQ(p_InstallerArgs(true, "C:\\Program Files\\VRIX8\\SABLONA\\"),
        (QStringList { "/SILENT", "C:\\Program Files\\VRIX8\\SABLONA\\" }));
}

TEST(KeslinRun, TemplatePath)
{
    // Without an override, the template folder is the root plus "SABLONA" and a trailing separator
    // in the root's own style: a backslash for a Windows root, a slash otherwise. An override is
    // used as given, spaces included, unless it holds a quote or a tab; then the default is used.
    EXPECT_EQ(p_TemplatePathFrom("C:\\VRIX8\\", std::nullopt), "C:\\VRIX8\\SABLONA\\");
    EXPECT_EQ(p_TemplatePathFrom("/opt/vrix8/", std::nullopt), "/opt/vrix8/SABLONA/");
    EXPECT_EQ(p_TemplatePathFrom("/opt/vrix8/", QString("/srv/sablony x/")), "/srv/sablony x/");
    // A value that would break out of its quotes is not passed on.
    EXPECT_EQ(p_TemplatePathFrom("/opt/vrix8/", QString("x\" /DIR=\"/tmp")), "/opt/vrix8/SABLONA/");
    EXPECT_EQ(p_TemplatePathFrom("/opt/vrix8/", QString("a\tb")), "/opt/vrix8/SABLONA/");
}

TEST(KeslinProducts, TableOrderAndNames)
{
    // The table has exactly five rows in a fixed order. Each check reads a field from a different
    // row to pin that order.
    ASSERT_EQ(kProducts.size(), 5u);
    EXPECT_STREQ(kProducts[0].installer, "JOQupg.exe");
    EXPECT_STREQ(kProducts[1].productKey, "Pulna odpadů");
    EXPECT_STREQ(kProducts[2].section, "XNDR");
    EXPECT_STREQ(kProducts[3].exeName, "VRIX8.exe");
    EXPECT_STREQ(kProducts[4].runName, "PUXA");
    EXPECT_TRUE(p_ProductInfo(TProductStep::psXandor).hasTemplate);
    EXPECT_TRUE(p_ProductInfo(TProductStep::psVrix).hasTemplate);
    EXPECT_FALSE(p_ProductInfo(TProductStep::psPuxa).hasTemplate);
    // Xandor is located as VRIX: it has no location of its own.
    EXPECT_EQ(p_ProductInfo(TProductStep::psXandor).locateQuestion, nullptr);
    EXPECT_STREQ(p_ProductInfo(TProductStep::psPulna).installerId, "PULNA_is1");
    // The two template products report the same row value.
    EXPECT_EQ(p_ProductInfo(TProductStep::psXandor).row, p_ProductInfo(TProductStep::psVrix).row);
}

TEST(KeslinFiles, FindFileIgnoresCaseButPrefersExactName)
{
    qdtest::TempDir dir;
    // Only an upper-case file exists, and a folder takes the name asked for in the third lookup.
    QFile(dir.file("MYRK.IDB")).open(QIODevice::WriteOnly);
    QDir(dir.path()).mkdir("Myrk.exe");
    // The lookup ignores case but returns the name as it is on disk, joined to the folder as
    // passed. A trailing slash on the folder is not doubled.
    EXPECT_EQ(p_FindFileNoCase(dir.path(), "Myrk.idb"), dir.file("MYRK.IDB"));
    EXPECT_EQ(p_FindFileNoCase(dir.path() + "/", "myrk.idb"), dir.path() + "/MYRK.IDB");
    // A folder of that name is no file.
    EXPECT_EQ(p_FindFileNoCase(dir.path(), "Myrk.exe"), "");
    // A name with a path part such as "../x" is refused, and a folder that does not exist gives an
    // empty result.
    EXPECT_EQ(p_FindFileNoCase(dir.path(), "../x"), "");
    EXPECT_EQ(p_FindFileNoCase(dir.file("missing"), "Myrk.idb"), "");

    // Once a file with the exact name exists too, it wins over the case-insensitive match.
    QFile(dir.file("myrk.idb")).open(QIODevice::WriteOnly);
    EXPECT_EQ(p_FindFileNoCase(dir.path(), "myrk.idb"), dir.file("myrk.idb"));
}

TEST(KeslinFiles, FindProgramNeedsExecutable)
{
    qdtest::TempDir dir;
    QFile f(dir.file("joqupg.exe"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // The file exists under a lower-case name, but without the execute bit it is not found. After
    // chmod 0755 it is.
    EXPECT_EQ(p_FindProgramNoCase(dir.path(), "JOQupg.exe"), "");
    ::chmod(QFile::encodeName(dir.file("joqupg.exe")).constData(), 0755);
    EXPECT_EQ(p_FindProgramNoCase(dir.path(), "JOQupg.exe"), dir.file("joqupg.exe"));
}

TEST(KeslinFiles, DeleteDatFilesOnlyRegularFilesDirectlyInFolder)
{
    qdtest::TempDir dir;
    qdtest::TempDir outside;
    // The folder holds .dat names in three cases, a read-only c.Dat, look-alikes that must stay, a
    // subfolder named like a .dat file and a link.dat pointing into another folder.
    for (const char* name : { "a.dat", "B.DAT", "c.Dat", "keep.dat.bak", "keep.txt", "dat" })
        QFile(dir.file(name)).open(QIODevice::WriteOnly);
    ::chmod(QFile::encodeName(dir.file("c.Dat")).constData(), 0444);
    QDir(dir.path()).mkpath("sub.dat");
    QFile(dir.file("sub.dat/inner.dat")).open(QIODevice::WriteOnly);
    QFile(outside.file("victim.dat")).open(QIODevice::WriteOnly);
    ASSERT_EQ(::symlink(QFile::encodeName(outside.file("victim.dat")).constData(),
                  QFile::encodeName(dir.file("link.dat")).constData()),
        0);

    // Only regular files directly in the folder whose name ends in ".dat", in any case, are
    // deleted, and the read-only one goes too. The subfolder, its content, the link and the link's
    // target stay. The expected list puts "B.DAT" before "a.dat", so the order is not
    // case-insensitive.
    const QStringList deleted = p_DeleteDatFiles(dir.path());
    EXPECT_EQ(deleted, (QStringList { "B.DAT", "a.dat", "c.Dat" }));
    for (const char* name : { "keep.dat.bak", "keep.txt", "dat", "sub.dat/inner.dat" })
        EXPECT_TRUE(QFileInfo::exists(dir.file(name))) << name;
    EXPECT_TRUE(QFileInfo(dir.file("link.dat")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(outside.file("victim.dat")));
    // A folder that does not exist yields an empty list.
    EXPECT_TRUE(p_DeleteDatFiles(dir.file("missing")).isEmpty());
}

} // namespace
