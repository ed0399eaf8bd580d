// A database's upgrade state: the pure reading of the version text and the
// UPGRADE rows, and the reader against a real database.

#include "database/QDUpgradeState.h"

#include "database/QDParams.h"
#include "platform/firebird/fbquery.h"
#include "tests/support/fbtestdb.h"
#include "tests/support/testenv.h"

#include <gtest/gtest.h>

namespace {

using Rows = QList<QPair<QString, QString>>;

TEST(UpgradeState, WhatTheVersionTextSays)
{
    struct Case {
        const char* version;
        TDbVersionKind kind;
        const char* plain;
        int number;
    };
    // Plain x.y.z versions give their digits joined as a number, so 1.7.9 gives 179. "_post" must
    // be lower case; it gives dvPost and strips the suffix. Two versions joined, or a _data or
    // _exe suffix, mark an interrupted upgrade. Text with stray spaces or empty parts is
    // unreadable. VersionNumber is −1 unless the kind is plain or post.
    const Case cases[] = {
        { "1.7.9", TDbVersionKind::dvPlain, "1.7.9", 179 },
        { "1.4.9", TDbVersionKind::dvPlain, "1.4.9", 149 },
        { "1.7.9_post", TDbVersionKind::dvPost, "1.7.9", 179 },
        { "1.7.0_post", TDbVersionKind::dvPost, "1.7.0", 170 },
        { "1.5.2_1.6.0", TDbVersionKind::dvInterrupted, "", -1 },
        { "1.6.0_data", TDbVersionKind::dvInterrupted, "", -1 },
        { "1.6.0_exe", TDbVersionKind::dvInterrupted, "", -1 },
        { "1.7.8_1.7.9_post", TDbVersionKind::dvInterrupted, "", -1 },
        { "1.7.9_POST", TDbVersionKind::dvInterrupted, "", -1 },
        { "_post", TDbVersionKind::dvInterrupted, "", -1 },
        { "???", TDbVersionKind::dvUnreadable, "", -1 },
        { "", TDbVersionKind::dvUnreadable, "", -1 },
        { "1.7.9 ", TDbVersionKind::dvUnreadable, "", -1 },
        { "1..9", TDbVersionKind::dvUnreadable, "", -1 },
        { "99999999999", TDbVersionKind::dvUnreadable, "", -1 },
    };
    for (const Case& c : cases) {
        // With no rows and no archive, only the version text decides the result.
        const TDbUpgradeState state = p_UpgradeStateOf(QString::fromLatin1(c.version), {}, false);
        EXPECT_EQ(state.Kind, c.kind) << c.version;
        EXPECT_EQ(state.PlainVersion, QString::fromLatin1(c.plain)) << c.version;
        EXPECT_EQ(state.VersionNumber, c.number) << c.version;
        // Version keeps the raw text in every case.
        EXPECT_EQ(state.Version, QString::fromLatin1(c.version));
    }
}

TEST(UpgradeState, TheVersionADatabaseHasAtLeast)
{
    const struct {
        const char* version;
        int atLeast;
    } cases[] = { { "1.7.9", 179 }, { "1.7.9_post", 179 }, { "1.5.2_1.6.0", 152 }, { "1.6.0_data", 160 },
        { "1.6.0_exe", 160 }, { "1.4.6", 146 }, { "_post", -1 }, { "x_1.6.0", -1 }, { "???", -1 } };
    // AtLeastNumber reads the first version in the text: "1.5.2_1.6.0" gives 152 and "1.6.0_data"
    // gives 160. It is −1 when the text does not start with a version.
    for (const auto& c : cases)
        EXPECT_EQ(p_VersionStateOf(QString::fromLatin1(c.version)).AtLeastNumber, c.atLeast) << c.version;
}

TEST(UpgradeState, RowNamesAreReadTrimmedAndUpperCasedInTheOrderTheStepsRun)
{
    // The rows are in mixed case, with stray spaces in both names and values. "POSTX" has no
    // colon, so it is no step. "SUBJEKT_BU" is a known row that owes no work.
    const Rows rows = { { "post:generators ", "" }, { "POST:p_UpdatePsc", "" }, { " Post:PRELIST", "" },
        { "importdb", "1.4.9" }, { "start", " 1.4.9 " }, { "Structure", "1.4.9" }, { "SUBJEKT_BU", "" },
        { "POSTX", "" } };
    const TDbUpgradeState main = p_UpgradeStateOf("1.7.9", rows, false);
    // Steps follow the order in which the steps run, not the row order; the rows list generators
    // first.
    EXPECT_EQ(main.Steps, (QStringList { "p_UpdatePsc", "PRELIST", "GENERATORS" }));
    EXPECT_TRUE(main.ImportDb);
    EXPECT_TRUE(main.Structure);
    // The value " 1.4.9 " and the others come back trimmed.
    EXPECT_EQ(main.StructureFrom, "1.4.9");
    EXPECT_EQ(main.Start, "1.4.9");
    // SUBJEKT_BU and POSTX are neither foreign nor unknown, so they raise no complaint.
    EXPECT_TRUE(main.ForeignRows.isEmpty());
    EXPECT_TRUE(main.UnknownRows.isEmpty());
    EXPECT_TRUE(main.owes());
    EXPECT_TRUE(main.fault("Zhevor.gdb").isEmpty());
    // The text is annotated because work is still owed.
    EXPECT_EQ(main.shownVersion(), QString::fromUtf8("1.7.9 (nedokončená aktualizace)"));

    // An archive never runs the main database's steps nor its import rebuild.
    const TDbUpgradeState archive = p_UpgradeStateOf("1.7.9", rows, true);
    EXPECT_EQ(archive.Steps, (QStringList { "PRELIST", "GENERATORS" }));
    EXPECT_FALSE(archive.ImportDb);
    // In an archive, the main database's rows are set apart under their names as written.
    EXPECT_EQ(archive.ForeignRows, (QStringList { "POST:p_UpdatePsc", "importdb" }));
}

TEST(UpgradeState, RowsThatDoNotAddUp)
{
    struct Case {
        const char* name;
        const char* version;
        Rows rows;
        bool archive;
        bool fault;
        bool owes;
    };
    // An unknown step is a fault and owes work. A _post version whose rows owe nothing is a fault
    // but owes nothing. An archive holding only main-database rows owes nothing, while the same
    // rows in a main database owe work. STRUCTURE is owed even in an archive.
    const Case cases[] = {
        { "plain, nothing", "1.7.9", {}, false, false, false },
        { "plain, start row only", "1.7.9", { { "START", "1.4.9" } }, false, false, false },
        { "unknown step", "1.7.9", { { "POST:NECO", "" } }, false, true, true },
        { "post with nothing owed", "1.7.9_post", { { "START", "1.4.9" } }, false, true, false },
        { "post owing a step", "1.7.9_post", { { "post:generators", "" } }, false, false, true },
        // A year-end copy of an owing main database: once the main
        // database's rows are gone, the archive owes nothing.
        { "archive with main rows only", "1.7.9_post",
            { { "START", "1.4.9" }, { "POST:P_UPDATECZNACE", "" }, { "IMPORTDB", "1.4.9" } }, true, false,
            false },
        { "main with the same rows", "1.7.9_post",
            { { "START", "1.4.9" }, { "POST:P_UPDATECZNACE", "" }, { "IMPORTDB", "1.4.9" } }, false, false,
            true },
        { "structure owed", "1.7.9", { { "STRUCTURE", "1.4.9" } }, true, false, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TDbUpgradeState state = p_UpgradeStateOf(QString::fromLatin1(c.version), c.rows, c.archive);
        // fault takes the file name and returns message text; an empty text means no fault.
        EXPECT_EQ(!state.fault("Zhevor.gdb").isEmpty(), c.fault);
        EXPECT_EQ(state.owes(), c.owes);
        if (c.fault) {
            // The message names the file that was passed in.
            EXPECT_TRUE(state.fault("Zhevor.gdb").contains("Zhevor.gdb"));
        }
    }
}

TEST(UpgradeState, ShownVersion)
{
    struct Case {
        const char* version;
        Rows rows;
        const char* text;
    };
    // The annotation is added only to plain or _post versions while work is owed, or to a _post
    // version on its own. Interrupted and unreadable texts are shown as they are, the empty one
    // included.
    const Case cases[] = {
        { "1.7.9_post", {}, "1.7.9 (nedokončená aktualizace)" },
        { "1.7.9", { { "IMPORTDB", "" } }, "1.7.9 (nedokončená aktualizace)" },
        { "1.7.9", { { "START", "1.4.9" } }, "1.7.9" },
        { "1.7.8_1.7.9", { { "IMPORTDB", "" } }, "1.7.8_1.7.9" },
        { "1.7.8_1.7.9_post", {}, "1.7.8_1.7.9_post" },
        { "???", { { "IMPORTDB", "" } }, "???" },
        { "1.7.9", {}, "1.7.9" },
        { "1.7.9_post", { { "POST:PRELIST", "" } }, "1.7.9 (nedokončená aktualizace)" },
        { "1.7.9", { { "post:generators", "" } }, "1.7.9 (nedokončená aktualizace)" },
        { "1.7.8_1.7.9", {}, "1.7.8_1.7.9" },
        { "1.7.9_data", { { "IMPORTDB", "" } }, "1.7.9_data" },
        { "", { { "IMPORTDB", "" } }, "" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(p_UpgradeStateOf(QString::fromLatin1(c.version), c.rows, false).shownVersion(),
            QString::fromUtf8(c.text))
            << c.version;
}

TEST(UpgradeStateDb, ReadsTheRowsOfItsSectionOnlyAndClosesWhatItOpened)
{
    // The year in "Zhevor2019.gdb" marks the database as an archive.
    qdtest::EmbeddedDb fixture(qdtest::sourcePath("demo/schema/zhevor_schema.sql"), "Zhevor2019.gdb");
    qd::fb::Database& db = fixture.db();
    // Two of the UPGRADE rows sit under another user or another program, so the reader must skip
    // them.
    fixture.run("DELETE FROM QXR$PARAMS;\n"
                "INSERT INTO QXR$PARAMS (UZIV, KOD_PROG, SEKCE, NAZEV, VALUE_S) VALUES "
                "('QXR$PARAMS','QXR','DATABASE','VERSION','1.7.9_post');\n"
                "INSERT INTO QXR$PARAMS (UZIV, KOD_PROG, SEKCE, NAZEV) VALUES ('QXR$PARAMS','QXR','UPGRADE',"
                "'post:prelist');\n"
                "INSERT INTO QXR$PARAMS (UZIV, KOD_PROG, SEKCE, NAZEV) VALUES ('QXR$PARAMS','QXR','UPGRADE',"
                "'IMPORTDB');\n"
                "INSERT INTO QXR$PARAMS (UZIV, KOD_PROG, SEKCE, NAZEV) VALUES ('EVERYBODY','QXR','UPGRADE',"
                "'POST:GENERATORS');\n"
                "INSERT INTO QXR$PARAMS (UZIV, KOD_PROG, SEKCE, NAZEV) VALUES ('QXR$PARAMS','JOQ','UPGRADE',"
                "'POST:GENERATORS');\n"
                "COMMIT;\n");
    // The database is closed first, so the reader has to open it itself.
    db.Close();
    const TDbUpgradeState state = p_ReadUpgradeState(&db);
    EXPECT_FALSE(db.Connected());
    EXPECT_TRUE(state.Archive); // a year in the file name
    EXPECT_EQ(state.Kind, TDbVersionKind::dvPost);
    // IMPORTDB belongs to the main database, so an archive lists it as foreign rather than owed.
    EXPECT_EQ(state.Steps, QStringList { "PRELIST" });
    EXPECT_EQ(state.ForeignRows, QStringList { "IMPORTDB" });

    // No table: no version, nothing owed; no database: no answer at all.
    qdtest::EmbeddedDb empty;
    // A new empty database has no QXR$PARAMS table, so nothing can be read: the kind is unreadable
    // and nothing is owed.
    const TDbUpgradeState none = p_ReadUpgradeState(&empty.db());
    EXPECT_EQ(none.Kind, TDbVersionKind::dvUnreadable);
    EXPECT_FALSE(none.owes());
    qd::fb::Database missing;
    missing.DatabaseName = fixture.folder() + "/neexistuje.fdb";
    // A database that cannot be opened throws rather than yielding an empty state.
    EXPECT_THROW(p_ReadUpgradeState(&missing), qd::fb::FbError);
}

// Only the rows of section UPGRADE under the database-wide key owe work,
// read from a real database as every program reads them.
TEST(UpgradeStateDb, OwedWorkIsReadFromTheRowsOfItsSection)
{
    struct Case {
        const char* name;
        const char* rows; // inserted as (UZIV, KOD_PROG, SEKCE, NAZEV)
        bool owed;
    };
    const Case cases[] = {
        { "no rows", "", false },
        { "import rebuild", "('QXR$PARAMS','QXR','UPGRADE','IMPORTDB')", true },
        { "a post step", "('QXR$PARAMS','QXR','UPGRADE','POST:PRELIST')", true },
        { "a post step in lower case", "('QXR$PARAMS','QXR','UPGRADE','post:generators')", true },
        { "structure", "('QXR$PARAMS','QXR','UPGRADE','STRUCTURE')", true },
        { "start row only", "('QXR$PARAMS','QXR','UPGRADE','START')", false },
        { "trigger switch only", "('QXR$PARAMS','QXR','UPGRADE','SUBJEKT_BU')", false },
        { "other section", "('QXR$PARAMS','QXR','DATABASE','IMPORTDB')", false },
        { "other user", "('EVERYBODY','QXR','UPGRADE','POST:PRELIST')", false },
        { "other program", "('QXR$PARAMS','JOQ','UPGRADE','IMPORTDB')", false },
        { "POST without colon", "('QXR$PARAMS','QXR','UPGRADE','POSTX')", false },
    };
    // The file name has no year, so every case reads the database as a main one.
    qdtest::EmbeddedDb fixture(qdtest::sourcePath("demo/schema/zhevor_schema.sql"), "Zhevor.gdb");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty table plus a plain version row.
        QString script
            = QStringLiteral("DELETE FROM QXR$PARAMS;\n"
                             "INSERT INTO QXR$PARAMS (UZIV, KOD_PROG, SEKCE, NAZEV, VALUE_S) VALUES "
                             "('QXR$PARAMS','QXR','DATABASE','VERSION','1.7.9');\n");
        // The "no rows" case inserts nothing beyond the version row.
        if (*c.rows)
            script += QStringLiteral("INSERT INTO QXR$PARAMS (UZIV, KOD_PROG, SEKCE, NAZEV) VALUES %1;\n")
                          .arg(QString::fromLatin1(c.rows));
        fixture.run(script + QStringLiteral("COMMIT;\n"));
        const TDbUpgradeState state = p_ReadUpgradeState(&fixture.db());
        EXPECT_FALSE(state.Archive);
        EXPECT_EQ(state.Kind, TDbVersionKind::dvPlain);
        EXPECT_EQ(state.owes(), c.owed);
        EXPECT_TRUE(state.fault("Zhevor.gdb").isEmpty());
    }
}

// A table that cannot be read, or a database that cannot be opened, is no
// answer at all, and what was not opened stays closed.
TEST(UpgradeStateDb, ATableThatCannotBeReadIsNoAnswer)
{
    qdtest::EmbeddedDb odd;
    // The table exists but lacks the expected columns, so the read throws.
    odd.run("CREATE TABLE QXR$PARAMS (JINY INTEGER);");
    EXPECT_THROW(p_ReadUpgradeState(&odd.db()), qd::fb::FbError);
    // The version readable, the rows not (no KOD_PROG).
    qdtest::EmbeddedDb older;
    // The version row is readable, but the UPGRADE query needs KOD_PROG. The whole read throws
    // rather than returning half an answer.
    older.run("CREATE TABLE QXR$PARAMS (UZIV VARCHAR(40), SEKCE VARCHAR(40), NAZEV VARCHAR(60), "
              "VALUE_S VARCHAR(200));\n"
              "INSERT INTO QXR$PARAMS VALUES ('QXR$PARAMS', 'DATABASE', 'VERSION', '1.7.9');\n");
    older.db().Close();
    EXPECT_THROW(p_ReadUpgradeState(&older.db()), qd::fb::FbError);
    // The reader closes what it opened even when it fails.
    EXPECT_FALSE(older.db().Connected());
    qd::fb::Database missing;
    missing.DatabaseName = odd.folder() + "/neexistuje.fdb";
    EXPECT_THROW(p_ReadUpgradeState(&missing), qd::fb::FbError);
    // A database that failed to open is left unconnected.
    EXPECT_FALSE(missing.Connected());
}

} // namespace
