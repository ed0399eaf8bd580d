// The version chain on the fixture package in package/: several structure
// scripts from 1.4.9 to 1.7.9, a data script, a program list, the demo data
// and the program minimum versions, on a real embedded database.
#include "upgrade/DbBookkeeping.h"
#include "upgrade/ScriptParser.h"
#include "upgrade/ScriptRunner.h"
#include "upgrade/UpgradeRun.h"
#include "upgrade/VersionChain.h"

#include "UpgradeShared/uUpgradeData.h"

#include "tests/support/fbtestdb.h"
#include "tests/support/testenv.h"

#include "database/QDParams.h"
#include "platform/firebird/fbquery.h"
#include "platform/msgbox/msgbox.h"
#include "platform/text/qdtext.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Runs the upgrade chain end to end on embedded databases built from one demo schema, against a
// copy of the fixture package. Each fixture test sets a start version, calls p_UpgradeDatabase
// (alone, or with a plan from p_PlanUpgrade made first), then checks the stored version marker,
// the UPGRADE, PROGMINVER and DEMODATA rows, the step logs, the message boxes and the host's
// status texts. The global Upg carries the run state between calls, so SetUp and every looped case
// reset it and point its host and folders at this fixture's temporaries first. Listed programs
// report their runs by appending to the file named in QD_TEST_PROGRAM_LOG. The ChainRules tests
// call the script-name matcher and the program-list resolver directly, with no database.
const QString kSchema = qdtest::sourcePath("demo/schema/zhevor_schema.sql");

// Copies every file under from, hidden ones included, to the same relative path under to, creating
// folders as needed. It also copies the permission bits, so the package's shell programs stay
// executable. Only files are visited, so empty folders are not recreated. QFile::copy refuses to
// overwrite an existing target, which is why callers empty the destination first. A failed ASSERT
// here returns only from this helper.
void copyTree(const QString& from, const QString& to)
{
    QDirIterator it(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = to + "/" + QDir(from).relativeFilePath(source);
        QDir().mkpath(QFileInfo(target).path());
        ASSERT_TRUE(QFile::copy(source, target)) << target.toStdString();
        QFile::setPermissions(target, QFileInfo(source).permissions());
    }
}

// Returns an empty array when the file cannot be opened, so a missing file and an empty one
// compare the same. The checks rely on this: a program log that was never written counts as
// "nothing ran".
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Overwrites the file with the text encoded as WIN1250, the encoding the package's scripts and
// program lists are read in. Line ends are whatever the caller's text holds, usually CRLF.
void writeWin1250(const QString& path, const QString& text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(qd::text::toWin1250(text));
}

// Returns the first column of every row as text, spelling SQL NULL as <null> so that it differs
// from an empty string. It opens the connection first when it is not connected, so it works
// whatever state the upgrade call left the connection in.
QStringList column(qd::fb::Database& db, const QString& sql)
{
    if (!db.Connected())
        db.Open();
    // The query is closed before returning, so repeated calls on the same connection do not leave
    // cursors open.
    qd::fb::Query q(&db);
    q.SetSQLText(sql);
    q.ExecQuery();
    QStringList values;
    while (!q.Eof()) {
        values << (q.Fields(0).IsNull() ? QStringLiteral("<null>") : q.Fields(0).AsString());
        q.Next();
    }
    q.Close();
    return values;
}

// Looks the name up in the system relations table. The name is pasted into the SQL as is, so
// callers pass the stored upper-case form, for example "KROK3".
bool tableExists(qd::fb::Database& db, const QString& table)
{
    return !column(
        db, "SELECT RDB$RELATION_NAME FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = '" + table + "'")
                .isEmpty();
}

// The programs of a list as their lines name them.
QStringList paths(const TProgramList& list)
{
    QStringList names;
    // Path is the list line resolved inside exe/, not the file a link leads to; the Target field
    // holds that.
    for (const TListedProgram& program : list.Programs)
        names << program.Path;
    return names;
}

// Gives each chain test its own copy of the package in programDir, an empty log folder, a scratch
// folder for files outside the package, and a windowless host that records status texts and
// progress. Tests that loop over cases share one instance, so they reset Upg and the folders
// themselves.
class VersionChain : public ::testing::Test {
protected:
    // The package is copied before Upg is reset, then the global is pointed at this fixture's host
    // and folders. The trailing slash matters because the tests build paths as LogDir + name.
    void SetUp() override
    {
        copyTree(qdtest::sourcePath("tests/upgrade/chain/package"), programDir.path());
        Upg.reset();
        Upg.Host = &host;
        Upg.ProgramDir = programDir.path() + "/";
        Upg.LogDir = logDir.path() + "/";
    }
    void TearDown() override
    {
        // The host is detached before the reset, so the global never keeps a pointer to this
        // fixture's member after it is destroyed.
        Upg.Host = nullptr;
        Upg.reset();
    }

    // Path of a file in the package's sql folder inside this test's program copy.
    QString sql(const QString& name) const { return programDir.path() + "/sql/" + name; }

    qdtest::TempDir programDir;
    qdtest::TempDir logDir;
    qdtest::TempDir scratch;
    TWindowlessHost host;
    // Counts calls of the structure check. The main-database run expects one call for the whole
    // chain, not one per step.
    int serverChecks = 0;
    // Counts the structure checks instead of rebuilding the fixtures.
    const TStructureCheck check { [this](qd::fb::Database&, bool automatic) {
        // Every chain here runs unattended, so each check must report itself as automatic.
        EXPECT_TRUE(automatic);
        ++serverChecks;
        // Reporting success lets the chain go on without the real check.
        return true;
    } };
};

TEST_F(VersionChain, MainDatabaseFrom149To179WithDataScriptProgramsAndRows)
{
    // A fresh database under the main file name. Year 0 in the upgrade call below marks it as the
    // main database, not an archive.
    qdtest::EmbeddedDb fixture(kSchema, "Zhevor.gdb");
    qd::fb::Database& db = fixture.db();
    // The stored version and Upg.MainDbVersion must agree on 1.4.9, the start of the fixture
    // chain.
    ASSERT_TRUE(p_SetDbVersion(db, "1.4.9"));
    Upg.MainDbVersion = "1.4.9";
    const QString programLog = scratch.file("programy.txt");
    // Listed programs append their name and arguments to this file. ScopedEnv restores the
    // variable when the test ends.
    qdtest::ScopedEnv env("QD_TEST_PROGRAM_LOG", programLog);
    // A log of an earlier run of the data script is replaced, not appended to.
    const QString dataLog = Upg.LogDir + "zhevor_upd_179_data.txt";
    QFile stale(dataLog);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    // This text must be gone from the data log after the run.
    stale.write("stará data\r\n");
    stale.close();

    // Captures every message box instead of showing it. An empty record list means the chain
    // raised no warning or error.
    qd::platform::ScopedAnswerer boxes;
    EXPECT_TRUE(p_UpgradeDatabase(db, 0, check));
    // The streamed message runs only when the check fails, that is, when there is at least one
    // record, so indexing [0] is reached only then.
    EXPECT_TRUE(boxes.records().empty()) << boxes.records()[0].text.toStdString();
    // One structure check for the whole chain from 1.4.9 to 1.7.9, not one per step.
    EXPECT_EQ(serverChecks, 1);
    EXPECT_FALSE(Upg.UpgradeError);
    // NewVersion is the last structure version reached. It has no _post suffix, unlike the stored
    // version checked next.
    EXPECT_EQ(Upg.NewVersion, "1.7.9");
    // Through the chain, the post-upgrade steps are owed: the last step
    // says so in the version, and what is owed was on record before the
    // first structure marker (the first script saw it).
    EXPECT_EQ(p_GetDbVersion(&db), "1.7.9_post");
    // The non-POST UPGRADE rows keep the version the chain started from: 1.4.9 for IMPORTDB, START
    // and STRUCTURE.
    EXPECT_EQ(column(db,
                  "SELECT NAZEV || '=' || VALUE_S FROM QXR$PARAMS WHERE SEKCE = 'UPGRADE' AND NAZEV NOT "
                  "STARTING WITH 'POST:' ORDER BY NAZEV"),
        (QStringList { "IMPORTDB=1.4.9", "START=1.4.9", "STRUCTURE=1.4.9" }));
    // Builds the expected POST: names from the steps owed from 1.4.9, written without dots as 149,
    // for a main database (false). They are upper-cased and sorted to match ORDER BY NAZEV.
    QStringList owed;
    for (const QString& step : p_UpdateAfterUpgradeSteps(149, false))
        owed << "POST:" + step.toUpper();
    owed.sort();
    EXPECT_EQ(column(db,
                  "SELECT NAZEV FROM QXR$PARAMS WHERE SEKCE = 'UPGRADE' AND NAZEV STARTING WITH 'POST:' "
                  "ORDER BY NAZEV"),
        owed);
    // The first script stored the number of UPGRADE rows it saw: the owed POST: rows plus START,
    // STRUCTURE and IMPORTDB. With, say, 5 owed steps it holds 8, which proves all of them were
    // written before the first marker.
    EXPECT_EQ(
        column(db, "SELECT POCET FROM ZAZNAM_PRED_KROKEM"), QStringList { QString::number(owed.size() + 3) });

    // Every step ran once, in order; the stray copy and the 2.0.0 script never.
    EXPECT_EQ(column(db, "SELECT NAZEV FROM KROK1 ORDER BY ID"),
        (QStringList {
            QString::fromUtf8("Příliš žluťoučký kůň"), QString::fromUtf8("jen hlavní databáze") }));
    // P_KROK2 comes from a later step. With 21 it must return 42, which shows the procedure was
    // created and works.
    EXPECT_EQ(column(db, "SELECT B FROM P_KROK2(21)"), QStringList { "42" });
    // These tables come from the stray copy and the 2.0.0 script. The name rules in
    // StructureScriptNames reject both files.
    EXPECT_FALSE(tableExists(db, "KOPIE_NESMI_BEZET"));
    EXPECT_FALSE(tableExists(db, "DVA_NULA"));
    // The version while each script ran.
    EXPECT_EQ(column(db, "SELECT VERZE FROM KROK3"), (QStringList { "1.6.5_1.7.9", "1.7.9_data" }));

    // There is one log per step, named from both versions without dots, so 1.4.9 to 1.5.0 gives
    // zhevor_upd_149_150.txt. The data step puts data in place of the second version.
    for (const char* log : { "zhevor_upd_149_150.txt", "zhevor_upd_150_165.txt", "zhevor_upd_165_179.txt",
             "zhevor_upd_179_data.txt" })
        EXPECT_TRUE(QFile::exists(Upg.LogDir + log)) << log;
    // The stale line is gone and there is exactly one start line and one end line for 1.7.9_data,
    // so the log was truncated rather than appended to.
    const QString dataLogText = QString::fromUtf8(readAll(dataLog));
    EXPECT_FALSE(dataLogText.contains(QString::fromUtf8("stará data")));
    EXPECT_EQ(dataLogText.count("START AKTUALIZACE ZHEVOR 1.7.9_data"), 1);
    EXPECT_EQ(dataLogText.count("KONEC AKTUALIZACE ZHEVOR 1.7.9_data"), 1);

    // The listed program ran once with the switches of Ravnel's command line.
    const QString expectedArgs
        = "--- zaznam.sh\n[-d]\n[" + db.DatabaseName + "]\n[-u]\n[SYSDBA]\n[-p]\n[]\n[-r]\n[]\n[-s]\n";
    // The whole log must be just this block, so the program ran exactly once.
    EXPECT_EQ(QString::fromUtf8(readAll(programLog)).toStdString(), expectedArgs.toStdString());

    // The package's program minimum versions land in PROGMINVER as one NAZEV=VALUE_S row per
    // program, sorted by name.
    EXPECT_EQ(column(db,
                  "SELECT NAZEV || '=' || VALUE_S FROM QXR$PARAMS WHERE SEKCE = 'PROGMINVER' ORDER BY NAZEV"),
        (QStringList { "JOQ=8.5.0.2", "PULNA=8.6.3.2", "PUXA=8.5.7.1", "VRIX=8.4.4.0" }));
    // The demo data is stored as one memo row for EVERYBODY under QXR, with type M, keeping the
    // file's CRLF between statements. KROK1 above holds no rows 100 or 101, so on this run the
    // statements were stored, not executed.
    EXPECT_EQ(column(db,
                  "SELECT UZIV || '/' || KOD_PROG || '/' || DATATYP || '/' || VALUE_M FROM QXR$PARAMS "
                  "WHERE SEKCE = 'DEMODATA' AND NAZEV = 'DATA'"),
        QStringList {
            QString::fromUtf8("EVERYBODY/QXR/M/INSERT INTO KROK1 (ID, NAZEV) VALUES (100, 'Ukázková "
                              "firma s.r.o.');\r\nINSERT INTO KROK1 (ID, NAZEV) VALUES (101, 'Obec "
                              "Dolní Ústí');") });

    // The host keeps every status text shown, so intermediate messages can be looked up after the
    // run.
    const auto& status = host.statusHistory;
    EXPECT_NE(std::find(status.begin(), status.end(),
                  QString::fromUtf8("Probíhá aktualizace programem 'zaznam.sh' ...")),
        status.end());
    EXPECT_NE(std::find(status.begin(), status.end(),
                  QString::fromUtf8("Probíhá dokončování aktualizace na verzi 1.6.5 ...")),
        status.end());
    // Guards back(), which must not be called on an empty history.
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(status.back(), QString::fromUtf8("Aktualizace databáze byla úspěšně dokončena."));
    // Progress must stand at its maximum once the chain has finished.
    EXPECT_EQ(host.progressPosition(), host.progressMaximum());
}

TEST_F(VersionChain, ArchiveSkipsMainOnlyStatementsAndGetsNoDemoData)
{
    // An archive database; the year 2012 passed to the upgrade call below makes the chain treat it
    // as one.
    qdtest::EmbeddedDb fixture(kSchema, "zhevor2012.gdb");
    qd::fb::Database& db = fixture.db();
    // KROK1 is made by hand because this chain starts at 1.5.0. The empty-table check later shows
    // the archive gains no rows in it.
    fixture.run("CREATE TABLE KROK1 (ID INTEGER NOT NULL, NAZEV VARCHAR(40));");
    ASSERT_TRUE(p_SetDbVersion(db, "1.5.0"));
    Upg.ArchiveDbVersion = "1.5.0";
    // Both versions are set: the archive's own start, and the main database's version, here
    // already at the end of the chain.
    Upg.MainDbVersion = "1.7.9";
    qdtest::ScopedEnv env("QD_TEST_PROGRAM_LOG", scratch.file("programy.txt"));

    qd::platform::ScopedAnswerer boxes;
    EXPECT_TRUE(p_UpgradeDatabase(db, 2012, check));
    EXPECT_TRUE(boxes.records().empty());
    EXPECT_EQ(p_GetDbVersion(&db), "1.7.9_post");
    // An archive owes its own steps and its structure check, no import
    // rebuild.
    QStringList owed { "START", "STRUCTURE" };
    // Owed steps for 1.5.0 as an archive (true) are added to START and STRUCTURE. There is no
    // IMPORTDB row, unlike the main run.
    for (const QString& step : p_UpdateAfterUpgradeSteps(150, true))
        owed << "POST:" + step.toUpper();
    owed.sort();
    EXPECT_EQ(column(db, "SELECT NAZEV FROM QXR$PARAMS WHERE SEKCE = 'UPGRADE' ORDER BY NAZEV"), owed);
    // The main-only statements that insert rows into KROK1 on the main database were skipped here.
    EXPECT_TRUE(column(db, "SELECT NAZEV FROM KROK1").isEmpty());
    // An archive gets no DEMODATA row at all, not even an empty one.
    EXPECT_TRUE(column(db, "SELECT VALUE_M FROM QXR$PARAMS WHERE SEKCE = 'DEMODATA'").isEmpty());
    // The archive's step log carries the year in its prefix.
    EXPECT_TRUE(QFile::exists(Upg.LogDir + "zhevor2012_upd_150_165.txt"));
}

TEST_F(VersionChain, MissingDemoDataStoresAnEmptyRow)
{
    // The demo data file is taken out of the package before the run; the chain must still succeed.
    ASSERT_TRUE(QFile::remove(sql("demodata_data.sql")));
    qdtest::EmbeddedDb fixture(kSchema, "Zhevor.gdb");
    qd::fb::Database& db = fixture.db();
    // Starting at 1.6.5 leaves only the last structure step and its data step.
    ASSERT_TRUE(p_SetDbVersion(db, "1.6.5"));
    Upg.MainDbVersion = "1.6.5";
    qdtest::ScopedEnv env("QD_TEST_PROGRAM_LOG", scratch.file("programy.txt"));
    qd::platform::ScopedAnswerer boxes;
    EXPECT_TRUE(p_UpgradeDatabase(db, 0, check));
    EXPECT_TRUE(boxes.records().empty());
    EXPECT_EQ(p_GetDbVersion(&db), "1.7.9_post");
    // COALESCE turns NULL into <null>. The single empty string therefore shows a row was written
    // with an empty value, rather than NULL or no row.
    EXPECT_EQ(column(db, "SELECT COALESCE(VALUE_M, '<null>') FROM QXR$PARAMS WHERE SEKCE = 'DEMODATA'"),
        QStringList { "" });
}

TEST_F(VersionChain, VersionWithoutScriptWarnsAndChangesNothing)
{
    qdtest::EmbeddedDb fixture(kSchema, "Zhevor.gdb");
    qd::fb::Database& db = fixture.db();
    // No structure script in the package starts from 1.7.5, so no chain can be built from it.
    ASSERT_TRUE(p_SetDbVersion(db, "1.7.5"));
    Upg.MainDbVersion = "1.7.5";
    qd::platform::ScopedAnswerer boxes;
    // The chain returns false after exactly one warning, checked here by caption and text.
    EXPECT_FALSE(p_UpgradeDatabase(db, 0, check));
    ASSERT_EQ(boxes.records().size(), 1u);
    EXPECT_EQ(boxes.records()[0].caption, QString::fromUtf8("Upozornění"));
    EXPECT_EQ(
        boxes.records()[0].text, QString::fromUtf8("Tato aktualizace databáze není určena pro verzi 1.7.5!"));
    EXPECT_EQ(host.statusText(), QString::fromUtf8("Aktualizace databáze nebyla provedena."));
    // The version stays as set and no section other than DATABASE gained rows, so nothing of the
    // bookkeeping ran.
    EXPECT_EQ(p_GetDbVersion(&db), "1.7.5");
    EXPECT_TRUE(column(db, "SELECT NAZEV FROM QXR$PARAMS WHERE SEKCE <> 'DATABASE'").isEmpty());
    // Even a refused run leaves the progress at its maximum.
    EXPECT_EQ(host.progressPosition(), host.progressMaximum());
}

TEST_F(VersionChain, FailingScriptLeavesTheInterruptedVersionAndStopsTheChain)
{
    // The second step's script is replaced by one statement on a table that does not exist, so it
    // fails after the step has written its marker.
    writeWin1250(sql("zhevor_upd_1.5.0_1.6.5.sql"), "ALTER TABLE NEEXISTUJE ADD X INTEGER;\r\n");
    qdtest::EmbeddedDb fixture(kSchema, "Zhevor.gdb");
    qd::fb::Database& db = fixture.db();
    ASSERT_TRUE(p_SetDbVersion(db, "1.4.9"));
    Upg.MainDbVersion = "1.4.9";
    qd::platform::ScopedAnswerer boxes;
    EXPECT_FALSE(p_UpgradeDatabase(db, 0, check));
    EXPECT_TRUE(Upg.UpgradeError);
    // The stored version keeps the marker of the interrupted step: its from and to versions joined
    // by an underscore.
    EXPECT_EQ(p_GetDbVersion(&db), "1.5.0_1.6.5");
    // Only that step's log is recorded as failed; the first step's log is not listed.
    EXPECT_EQ(Upg.FailedScriptLogs, QStringList { Upg.LogDir + "zhevor_upd_150_165.txt" });
    EXPECT_EQ(boxes.records().size(), 2u); // the statement's warning and the script's
    EXPECT_EQ(host.statusText(), QString::fromUtf8("Aktualizace databáze byla přerušena chybou!"));
    // Nothing after the failing statement ran, so the later step's table is absent.
    EXPECT_FALSE(tableExists(db, "KROK3"));
    // The chain's end, which stores the demo data, never ran.
    EXPECT_TRUE(column(db, "SELECT NAZEV FROM QXR$PARAMS WHERE SEKCE = 'DEMODATA'").isEmpty());
}

TEST_F(VersionChain, QuietStopOnAKnownDefectStillEndsTheChainWithFailure)
{
    // The replaced script creates SPIPASIV, which the database is given beforehand. That is the
    // known case in which the runner stops without raising an error.
    writeWin1250(sql("zhevor_upd_1.5.0_1.6.5.sql"), "CREATE TABLE SPIPASIV (ID INTEGER);\r\n");
    qdtest::EmbeddedDb fixture(kSchema, "Zhevor.gdb");
    qd::fb::Database& db = fixture.db();
    fixture.run("CREATE TABLE SPIPASIV (ID INTEGER);");
    ASSERT_TRUE(p_SetDbVersion(db, "1.5.0"));
    Upg.MainDbVersion = "1.5.0";
    qd::platform::ScopedAnswerer boxes;
    EXPECT_FALSE(p_UpgradeDatabase(db, 0, check));
    // A quiet stop sets no UpgradeError, yet the chain still returns false and the version keeps
    // the step's marker.
    EXPECT_FALSE(Upg.UpgradeError);
    EXPECT_EQ(p_GetDbVersion(&db), "1.5.0_1.6.5");
    // The success status text must not be the last one shown.
    EXPECT_NE(host.statusText(), QString::fromUtf8("Aktualizace databáze byla úspěšně dokončena."));
    EXPECT_TRUE(column(db, "SELECT NAZEV FROM QXR$PARAMS WHERE SEKCE = 'DEMODATA'").isEmpty());
    EXPECT_FALSE(tableExists(db, "KROK3"));
}

TEST_F(VersionChain, AListedProgramConnectsThroughTheGivenSwitchesAndTheStepEndsAfterIt)
{
    // The program inserts a row through the connection it is given, with the
    // version it sees: the embedded engine lets one process have the file.
    const QString program = programDir.path() + "/exe/vloz.sh";
    QFile script(program);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The script reads -d and -u, skips -p and -r with their values, and skips the bare -s. It
    // then inserts the version it reads over its own connection and commits.
    script.write("#!/bin/sh\n"
                 "while [ $# -gt 0 ]; do\n"
                 "  case \"$1\" in -d) db=\"$2\"; shift 2 ;; -u) user=\"$2\"; shift 2 ;; -p|-r) shift 2 ;;"
                 " *) shift ;; esac\n"
                 "done\n"
                 "isql-fb -q -user \"$user\" \"$db\" <<'EOF'\n"
                 "INSERT INTO KROK1 (ID, NAZEV) SELECT 500, VALUE_S FROM QXR$PARAMS\n"
                 "  WHERE UZIV = 'QXR$PARAMS' AND SEKCE = 'DATABASE' AND NAZEV = 'VERSION';\n"
                 "COMMIT;\n"
                 "EOF\n");
    script.close();
    // Without the owner's execute bit, the plan would refuse the list as naming a file that cannot
    // start.
    script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
    // The 1.7.9 program list names only this program, replacing the package's own list.
    writeWin1250(programDir.path() + "/exe/zhevor_exe_1.7.9.cfg", "vloz.sh\r\n");

    qdtest::EmbeddedDb fixture(kSchema, "Zhevor.gdb");
    qd::fb::Database& db = fixture.db();
    ASSERT_TRUE(p_SetDbVersion(db, "1.4.9"));
    Upg.MainDbVersion = "1.4.9";
    qd::platform::ScopedAnswerer boxes;
    EXPECT_TRUE(p_UpgradeDatabase(db, 0, check));
    EXPECT_TRUE(boxes.records().empty()) << boxes.records()[0].text.toStdString();
    // The program saw 1.7.9_exe, the marker the program step stores before it runs its programs.
    EXPECT_EQ(column(db, "SELECT NAZEV FROM KROK1 WHERE ID = 500"), QStringList { "1.7.9_exe" });
    // The bookkeeping after the program still reaches the database.
    EXPECT_EQ(p_GetDbVersion(&db), "1.7.9_post");
    // Exactly one DEMODATA row, so the end of the chain ran after the program had finished.
    EXPECT_EQ(column(db, "SELECT COUNT(*) FROM QXR$PARAMS WHERE SEKCE = 'DEMODATA'"), QStringList { "1" });
}

// A listed program that does not finish its work leaves the database at
// its step's marker, stops the chain and is named with the reason, in the
// stop reason, in a warning and in the step's log. The program step runs
// the programs the plan checked.
TEST_F(VersionChain, AListedProgramThatFailsStopsTheChainAtItsStepsMarker)
{
    const QString exe = programDir.path() + "/exe/";
    // Truncates and rewrites the file, then adds the owner's execute bit. It is used both to
    // create the programs and to restore them after a case has changed them.
    const auto writeProgram = [](const QString& path, const QByteArray& text) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        f.close();
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    };
    // Fails by exit code alone, without touching the database.
    writeProgram(exe + "konec3.sh", "#!/bin/sh\nexit 3\n");
    // Succeeds if it runs at all; the cases that use it spoil the file after the plan.
    writeProgram(exe + "prevod.sh", "#!/bin/sh\nexit 0\n");
    // Connects through the switches it is given, as a conversion program
    // does; it fails when another process holds the database file.
    writeProgram(exe + "pripoj.sh",
        "#!/bin/sh\n"
        "while [ $# -gt 0 ]; do\n"
        "  case \"$1\" in -d) db=\"$2\"; shift 2 ;; -u) user=\"$2\"; shift 2 ;; -p|-r) shift 2 ;;"
        " *) shift ;; esac\n"
        "done\n"
        "isql-fb -q -b -user \"$user\" \"$db\" <<'EOF'\n"
        "INSERT INTO KROK1 (ID, NAZEV) VALUES (501, 'pripojeno');\n"
        "COMMIT;\n"
        "EOF\n");

    // versionAfter defaults to the program step's marker. The removed-program case overrides it
    // with 1.6.5, because that step is refused before its marker.
    const struct {
        const char* what;
        const char* program;
        std::function<void(const QString& program)> afterPlan;
        QString why;
        const char* versionAfter = "1.7.9_exe";
    } cases[] = {
        { "exit code 3", "konec3.sh", [](const QString&) {},
            QString::fromUtf8("skončil s návratovým kódem 3") },
        // The line leads to no file any more: the step is refused before
        // its first marker.
        { "removed after the plan", "prevod.sh", [](const QString& program) { QFile::remove(program); },
            QString::fromUtf8("ale k souboru, který neexistuje; program nebyl spuštěn."), "1.6.5" },
        { "not executable after the plan", "prevod.sh",
            [](const QString& program) { QFile::setPermissions(program, QFileDevice::ReadOwner); },
            QString::fromUtf8("nelze spustit") },
        { "the database held by another attachment", "pripoj.sh", [](const QString&) {},
            QString::fromUtf8("skončil s návratovým kódem") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString program = exe + c.program;
        // Saved so the program can be restored after afterPlan removes it or takes away its
        // execute bit.
        const QByteArray programText = readAll(program);
        // The 1.7.9 list names only this case's program.
        writeWin1250(exe + "zhevor_exe_1.7.9.cfg", QString::fromLatin1(c.program) + "\r\n");
        qdtest::EmbeddedDb fixture(kSchema, "Zhevor.gdb");
        qd::fb::Database& db = fixture.db();
        ASSERT_TRUE(p_SetDbVersion(db, "1.4.9"));
        // Upg is reset for every case, since the previous case left its stop reason and error
        // state in the global.
        Upg.reset();
        Upg.Host = &host;
        Upg.ProgramDir = programDir.path() + "/";
        Upg.LogDir = logDir.path() + "/";
        Upg.MainDbVersion = "1.4.9";
        // The plan reads and checks the list now, while the program is still intact. Its 1.7.9
        // entry must be exactly this program.
        const TUpgradePlan plan = p_PlanUpgrade(p_VersionStateOf("1.4.9"), true);
        ASSERT_TRUE(plan.Refusal.isEmpty()) << plan.Refusal.toStdString();
        ASSERT_EQ(paths(plan.Programs.value("1.7.9")), QStringList { program });
        // The change comes after the plan, so only the program step itself can notice it.
        c.afterPlan(program);
        std::unique_ptr<qd::fb::Database> holder;
        // A second attachment holds the file during the chain, so pripoj.sh cannot connect and
        // exits non-zero.
        if (QLatin1String(c.program) == QLatin1String("pripoj.sh")) {
            holder = std::make_unique<qd::fb::Database>();
            holder->DatabaseName = fixture.path();
            holder->DBParams = fixture.params();
            holder->LoginPrompt = false;
            holder->Open();
        }

        qd::platform::ScopedAnswerer boxes;
        EXPECT_FALSE(p_UpgradeDatabase(db, 0, check, plan));
        // The holder is released right after the chain, before the checks query the database.
        holder.reset();
        EXPECT_EQ(p_GetDbVersion(&db), QString::fromUtf8(c.versionAfter));
        // The stop reason must name both the program's path and the cause.
        EXPECT_TRUE(Upg.ChainStopReason.contains(program)) << Upg.ChainStopReason.toStdString();
        EXPECT_TRUE(Upg.ChainStopReason.contains(c.why)) << Upg.ChainStopReason.toStdString();
        ASSERT_FALSE(boxes.records().empty());
        EXPECT_TRUE(boxes.records().back().text.contains(program));
        // Only a step that reached its marker wrote a log. The refused case has none, so the log
        // check is limited to versions ending in _exe.
        const QString log = QString::fromUtf8(readAll(Upg.LogDir + "zhevor_upd_179_exe.txt"));
        if (QString::fromUtf8(c.versionAfter).endsWith("_exe"))
            EXPECT_TRUE(log.contains(program) && log.contains(c.why)) << log.toStdString();
        EXPECT_NE(host.statusText(), QString::fromUtf8("Aktualizace databáze byla úspěšně dokončena."));
        // Nothing of the step's end was written.
        EXPECT_TRUE(column(db, "SELECT NAZEV FROM QXR$PARAMS WHERE SEKCE = 'DEMODATA'").isEmpty());
        // No row 501: pripoj.sh never got its insert through.
        EXPECT_TRUE(column(db, "SELECT NAZEV FROM KROK1 WHERE ID = 501").isEmpty());
        // The step log is removed and the original program text written back, so the next case
        // starts from the delivered program. The text is empty when the file could not be read.
        QFile::remove(Upg.LogDir + "zhevor_upd_179_exe.txt");
        if (!programText.isEmpty()) {
            QFile::remove(program);
            writeProgram(program, programText);
        }
    }
}

TEST_F(VersionChain, TheProgramStepRunsTheProgramsThePlanCheckedAndReadsNoListAgain)
{
    const QString exe = programDir.path() + "/exe/";
    QFile other(exe + "jiny.sh");
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    // If this program ever ran, its name would appear in the program log.
    other.write("#!/bin/sh\necho '--- jiny.sh' >> \"$QD_TEST_PROGRAM_LOG\"\n");
    other.close();
    other.setPermissions(other.permissions() | QFileDevice::ExeOwner);
    qdtest::EmbeddedDb fixture(kSchema, "Zhevor.gdb");
    qd::fb::Database& db = fixture.db();
    ASSERT_TRUE(p_SetDbVersion(db, "1.4.9"));
    Upg.MainDbVersion = "1.4.9";
    const QString programLog = scratch.file("programy.txt");
    qdtest::ScopedEnv env("QD_TEST_PROGRAM_LOG", programLog);
    // The plan reads the package's own 1.7.9 list, which names zaznam.sh.
    const TUpgradePlan plan = p_PlanUpgrade(p_VersionStateOf("1.4.9"), true);
    ASSERT_TRUE(plan.Refusal.isEmpty()) << plan.Refusal.toStdString();
    // The list changed after the plan checked it: the step does not read it.
    writeWin1250(exe + "zhevor_exe_1.7.9.cfg", "jiny.sh\r\nchybi.exe\r\n");

    qd::platform::ScopedAnswerer boxes;
    // Given the plan, the step runs what the plan resolved, even though the list now names jiny.sh
    // and a missing file.
    EXPECT_TRUE(p_UpgradeDatabase(db, 0, check, plan));
    EXPECT_TRUE(boxes.records().empty()) << boxes.records()[0].text.toStdString();
    EXPECT_EQ(p_GetDbVersion(&db), "1.7.9_post");
    const QString ran = QString::fromUtf8(readAll(programLog));
    // zaznam.sh ran, and jiny.sh, named only in the rewritten list, did not.
    EXPECT_TRUE(ran.startsWith("--- zaznam.sh\n")) << ran.toStdString();
    EXPECT_FALSE(ran.contains("jiny.sh")) << ran.toStdString();
    const QString log = QString::fromUtf8(readAll(Upg.LogDir + "zhevor_upd_179_exe.txt"));
    // The step log records each program's exit code with its full path.
    EXPECT_TRUE(
        log.contains(QString::fromUtf8("Program %1 skončil s návratovým kódem 0.").arg(exe + "zaznam.sh")))
        << log.toStdString();
}

TEST_F(VersionChain, AProgramListThatNamesAFileThatCannotStartStopsTheStepBeforeItsMarker)
{
    // The chain's plan reads the list before the first step: a file in exe/
    // that is not executable could not start, and nothing runs.
    const QString exe = programDir.path() + "/exe/";
    // The file has a script header but no execute bit.
    QFile data(exe + "data.txt");
    ASSERT_TRUE(data.open(QIODevice::WriteOnly));
    data.write("#!/bin/sh\n");
    data.close();
    writeWin1250(exe + "zhevor_exe_1.7.9.cfg", "zaznam.sh\r\ndata.txt\r\n");
    qdtest::EmbeddedDb fixture(kSchema, "Zhevor.gdb");
    qd::fb::Database& db = fixture.db();
    ASSERT_TRUE(p_SetDbVersion(db, "1.4.9"));
    Upg.MainDbVersion = "1.4.9";
    const QString programLog = scratch.file("programy.txt");
    qdtest::ScopedEnv env("QD_TEST_PROGRAM_LOG", programLog);
    qd::platform::ScopedAnswerer boxes;
    // No plan is passed, so the chain makes its own, and that plan fails before the first step.
    EXPECT_FALSE(p_UpgradeDatabase(db, 0, check));
    // The version is still 1.4.9: not even the first structure step ran.
    EXPECT_EQ(p_GetDbVersion(&db), "1.4.9");
    EXPECT_TRUE(readAll(programLog).isEmpty());
    // The refusal names the list line and the file.
    EXPECT_TRUE(Upg.ChainStopReason.contains(QString::fromUtf8("řádek 2: program data.txt není spustitelný")))
        << Upg.ChainStopReason.toStdString();
}

namespace traces {
// Global so the plain function installed as the Qt message handler can reach it. Tests clear it
// before each capture.
QStringList messages;
void record(QtMsgType, const QMessageLogContext&, const QString& text) { messages << text; }
} // namespace traces

// One list may serve packages that carry different programs: a line that
// names no program of exe/ is skipped, said in the step's log and on the
// run's output, and the programs that are there run.
TEST_F(VersionChain, AListLineThatNamesNoProgramInExeIsSkippedAndSaidAndTheChainGoesOn)
{
    const QString exe = programDir.path() + "/exe";
    const QString list = exe + "/zhevor_exe_1.7.9.cfg";
    writeWin1250(list, "chybi.exe\r\nzaznam.sh\r\n../zaznam.sh\r\n");
    // Each expected skip text names the list file, its line number and the exe folder, which has
    // no trailing slash here.
    const QStringList skipped {
        QString::fromUtf8(
            "Seznam programů aktualizace %1, řádek 1: program chybi.exe ve složce %2 není; řádek "
            "byl přeskočen.")
            .arg(list, exe),
        QString::fromUtf8("Seznam programů aktualizace %1, řádek 3: program ../zaznam.sh je mimo složku %2; "
                          "řádek byl přeskočen.")
            .arg(list, exe),
    };
    // With the plan's checked list, and with the plan the chain makes itself.
    for (const bool planned : { true, false }) {
        SCOPED_TRACE(planned ? "planned" : "read by the step");
        // Each pass resets Upg and makes a fresh database, so the second pass starts as the first
        // did.
        Upg.reset();
        Upg.Host = &host;
        Upg.ProgramDir = programDir.path() + "/";
        Upg.LogDir = logDir.path() + "/";
        qdtest::EmbeddedDb fixture(kSchema, "Zhevor.gdb");
        qd::fb::Database& db = fixture.db();
        ASSERT_TRUE(p_SetDbVersion(db, "1.4.9"));
        Upg.MainDbVersion = "1.4.9";
        // A separate program log per pass, so the first pass's record cannot satisfy the second.
        const QString programLog = scratch.file(planned ? "programy1.txt" : "programy2.txt");
        qdtest::ScopedEnv env("QD_TEST_PROGRAM_LOG", programLog);
        const TUpgradePlan plan = p_PlanUpgrade(p_VersionStateOf("1.4.9"), true);
        ASSERT_TRUE(plan.Refusal.isEmpty()) << plan.Refusal.toStdString();

        qd::platform::ScopedAnswerer boxes;
        traces::messages.clear();
        // The previous handler is kept and restored right after the call, so only the chain's own
        // output is captured.
        const QtMessageHandler previous = qInstallMessageHandler(traces::record);
        // The first pass gives the checked plan; the second lets the chain read the list itself.
        const bool upgraded = planned ? p_UpgradeDatabase(db, 0, check, plan) : p_UpgradeDatabase(db, 0, check);
        qInstallMessageHandler(previous);
        EXPECT_TRUE(upgraded) << Upg.ChainStopReason.toStdString();
        EXPECT_TRUE(boxes.records().empty()) << boxes.records()[0].text.toStdString();
        EXPECT_EQ(p_GetDbVersion(&db), "1.7.9_post");
        EXPECT_TRUE(QString::fromUtf8(readAll(programLog)).startsWith("--- zaznam.sh\n"));
        const QString log = QString::fromUtf8(readAll(Upg.LogDir + "zhevor_upd_179_exe.txt"));
        for (const QString& line : skipped) {
            EXPECT_TRUE(log.contains(line)) << log.toStdString();
            // Each skip line must reach both the step log and the captured Qt output.
            EXPECT_TRUE(traces::messages.contains(line)) << traces::messages.join(u'\n').toStdString();
        }
        // exe has no trailing slash in this test, so the program path is joined with "/".
        EXPECT_TRUE(log.contains(
            QString::fromUtf8("Program %1 skončil s návratovým kódem 0.").arg(exe + "/zaznam.sh")))
            << log.toStdString();
        // The step log is removed so the second pass's checks read only its own log.
        QFile::remove(Upg.LogDir + "zhevor_upd_179_exe.txt");
    }
}

// The chain walks the steps its plan made, and each step runs the bytes
// the plan checked: the folder is not searched again, and a script changed
// since the plan is refused, naming it, before its step's marker.
TEST_F(VersionChain, TheChainRunsThePlansStepsAndRefusesAScriptChangedSince)
{
    // A pristine copy of the package; each case restores it, since copyTree cannot overwrite
    // existing files.
    const QString original = scratch.file("package");
    copyTree(programDir.path(), original);
    const struct {
        const char* what;
        std::function<void()> afterPlan;
        const char* versionAfter;
        QString refused; // the file named, empty: the chain succeeds
    } cases[] = {
        { "a script of the second step changed",
            [&] { writeWin1250(sql("zhevor_upd_1.6.5_1.7.9.sql"), "CREATE TABLE JINA (ID INTEGER);\r\n"); },
            "1.6.5", sql("zhevor_upd_1.6.5_1.7.9.sql") },
        { "the data script of the last step changed",
            [&] { writeWin1250(sql("zhevor_upd_1.7.9_data.sql"), "CREATE TABLE JINA (ID INTEGER);\r\n"); },
            "1.6.5", sql("zhevor_upd_1.7.9_data.sql") },
        { "the demo data changed",
            [&] { writeWin1250(sql("demodata_data.sql"), "INSERT INTO KROK1 (ID) VALUES (99);\r\n"); },
            "1.6.5", sql("demodata_data.sql") },
        // A step the plan did not make never runs, though the folder now
        // holds a script from a version the chain passes.
        { "a script added to the folder",
            [&] { writeWin1250(sql("zhevor_upd_1.5.0_1.5.5.sql"), "CREATE TABLE JINA (ID INTEGER);\r\n"); },
            "1.7.9_post", QString() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The program folder is emptied and refilled, so one case's change never reaches the next.
        QDir(programDir.path()).removeRecursively();
        copyTree(original, programDir.path());
        qdtest::EmbeddedDb fixture(kSchema, "Zhevor.gdb");
        qd::fb::Database& db = fixture.db();
        fixture.run("CREATE TABLE KROK1 (ID INTEGER NOT NULL, NAZEV VARCHAR(40));");
        ASSERT_TRUE(p_SetDbVersion(db, "1.5.0"));
        Upg.MainDbVersion = "1.5.0";
        // UpgradeError is cleared by hand because SetUp's reset runs only once for the whole loop.
        Upg.UpgradeError = false;
        // From 1.5.0 the plan has two steps, 1.5.0 to 1.6.5 and 1.6.5 to 1.7.9, matching logs
        // 150_165 and 165_179.
        const TUpgradePlan plan = p_PlanUpgrade(p_VersionStateOf("1.5.0"), true);
        ASSERT_TRUE(plan.Refusal.isEmpty()) << plan.Refusal.toStdString();
        ASSERT_EQ(plan.Chain.size(), 2u);
        // The change happens after the plan took in the package's bytes.
        c.afterPlan();
        qdtest::ScopedEnv env("QD_TEST_PROGRAM_LOG", scratch.file("programy.txt"));
        qd::platform::ScopedAnswerer boxes;
        // The chain succeeds exactly when no file is refused, that is, in the added-script case
        // only.
        EXPECT_EQ(p_UpgradeDatabase(db, 0, check, plan), c.refused.isEmpty());
        // In every refused case the first step completes and the second is refused before its
        // marker, leaving 1.6.5. This holds even for the data script and the demo data, which
        // belong to the last step.
        EXPECT_EQ(p_GetDbVersion(&db), QString::fromUtf8(c.versionAfter));
        // JINA never exists: the changed scripts were refused and the added one was never part of
        // the plan.
        EXPECT_FALSE(tableExists(db, "JINA"));
        if (!c.refused.isEmpty()) {
            ASSERT_FALSE(boxes.records().empty());
            // The last box is the changed-file text for the refused path, followed by the stop
            // line.
            EXPECT_EQ(boxes.records().back().text,
                p_ChangedSincePlanText(c.refused)
                    + QString::fromUtf8("\r\n\r\nAktualizace databáze byla zastavena."));
            // The stop reason names the file with native separators.
            EXPECT_TRUE(Upg.ChainStopReason.contains(QDir::toNativeSeparators(c.refused)));
            // The refused second step wrote no log.
            EXPECT_FALSE(QFile::exists(Upg.LogDir + "zhevor_upd_165_179.txt"));
        }
        // The log folder is emptied between cases.
        QDir(logDir.path()).removeRecursively();
        QDir().mkpath(logDir.path());
    }
}

// A listed program of the last step that rewrites the demo data: the
// chain's end stores the demo data the plan checked and read, not the
// program's, and the step ends (it used to read the file again after its
// programs and stop, leaving the database at "1.7.9_exe" for good).
TEST_F(VersionChain, ADemoDataFileAListedProgramChangesIsStoredAsThePlanReadIt)
{
    const QString exe = programDir.path() + "/exe/";
    {
        // The program overwrites the package's demo data file, found relative to its own folder,
        // with a single insert.
        QFile program(exe + "zmena.sh");
        ASSERT_TRUE(program.open(QIODevice::WriteOnly));
        program.write("#!/bin/sh\nprintf 'INSERT INTO KROK1 (ID) VALUES (99);\\r\\n' > "
                      "\"$(dirname \"$0\")/../sql/demodata_data.sql\"\n");
        program.close();
        program.setPermissions(program.permissions() | QFileDevice::ExeOwner);
    }
    writeWin1250(exe + "zhevor_exe_1.7.9.cfg", "zmena.sh\r\n");
    // This is what the package delivered, decoded from WIN1250. Splitting on CRLF and joining
    // again gives the same text, and the stored memo must equal it, not the program's line.
    const QStringList delivered = qd::text::fromWin1250(readAll(sql("demodata_data.sql"))).split("\r\n");
    qdtest::EmbeddedDb fixture(kSchema, "Zhevor.gdb");
    qd::fb::Database& db = fixture.db();
    ASSERT_TRUE(p_SetDbVersion(db, "1.4.9"));
    Upg.MainDbVersion = "1.4.9";

    qd::platform::ScopedAnswerer boxes;
    // The step ends normally even though a file the plan read changed during it.
    EXPECT_TRUE(p_UpgradeDatabase(db, 0, check)) << Upg.ChainStopReason.toStdString();
    EXPECT_TRUE(boxes.records().empty()) << boxes.records()[0].text.toStdString();
    EXPECT_EQ(p_GetDbVersion(&db), "1.7.9_post");
    // The program did change the file.
    EXPECT_EQ(readAll(sql("demodata_data.sql")), "INSERT INTO KROK1 (ID) VALUES (99);\r\n");
    // The stored memo is the plan's text, while the file on disk now holds the program's line.
    EXPECT_EQ(column(db, "SELECT VALUE_M FROM QXR$PARAMS WHERE SEKCE = 'DEMODATA'"),
        QStringList { delivered.join("\r\n") });
}

// A listed program re-points a link in exe/, which the plan checked as a
// link to a program inside exe/, to a script outside it: the list's next
// line would run that script. Re-pointed by a program of the same step,
// the line is refused when its turn comes; before the chain, the step is
// refused before its first marker.
TEST_F(VersionChain, AListLineRunsTheFileThePlanResolvedOrIsRefusedWhenItLeadsElsewhere)
{
    const QString exe = programDir.path() + "/exe/";
    // A script outside exe/. It records its name if run, which must never happen in either case.
    const QString outside = scratch.file("mimo.sh");
    {
        QFile script(outside);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\necho '--- mimo.sh' >> \"$QD_TEST_PROGRAM_LOG\"\n");
        script.close();
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
        QFile program(exe + "presmeruj.sh");
        ASSERT_TRUE(program.open(QIODevice::WriteOnly));
        // presmeruj.sh records itself, then re-points exe/odkaz.sh at the script named in
        // QD_TEST_OUTSIDE, with -n so an existing link is replaced rather than followed.
        program.write(
            "#!/bin/sh\necho '--- presmeruj.sh' >> \"$QD_TEST_PROGRAM_LOG\"\nln -sfn \"$QD_TEST_OUTSIDE\" "
            "\"$(dirname \"$0\")/odkaz.sh\"\n");
        program.close();
        program.setPermissions(program.permissions() | QFileDevice::ExeOwner);
    }
    const QString refusedLine = QString::fromUtf8(
        "Seznam programů aktualizace %1, řádek 2: program %2 už nevede k souboru %3, který byl zkontrolován "
        "před začátkem aktualizace, ale k souboru %4; program nebyl spuštěn.")
                                    .arg(exe + "zhevor_exe_1.7.9.cfg", exe + "odkaz.sh",
                                        QFileInfo(exe + "zaznam.sh").canonicalFilePath(),
                                        QFileInfo(outside).canonicalFilePath());
    const struct {
        const char* what;
        bool byTheStepsProgram; // else re-pointed after the plan, before the chain
        const char* versionAfter;
        const char* ran;
    } cases[] = {
        { "by a program of the step", true, "1.7.9_exe", "--- presmeruj.sh\n" },
        { "before the step", false, "1.6.5", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(exe + "odkaz.sh");
        // A relative link, resolved against exe/, so the plan sees it lead to zaznam.sh inside the
        // folder.
        ASSERT_TRUE(QFile::link("zaznam.sh", exe + "odkaz.sh"));
        writeWin1250(exe + "zhevor_exe_1.7.9.cfg",
            c.byTheStepsProgram ? "presmeruj.sh\r\nodkaz.sh\r\n" : "zaznam.sh\r\nodkaz.sh\r\n");
        qdtest::EmbeddedDb fixture(kSchema, "Zhevor.gdb");
        qd::fb::Database& db = fixture.db();
        ASSERT_TRUE(p_SetDbVersion(db, "1.4.9"));
        Upg.MainDbVersion = "1.4.9";
        Upg.UpgradeError = false;
        const QString programLog = scratch.file(c.byTheStepsProgram ? "programy1.txt" : "programy2.txt");
        qdtest::ScopedEnv env("QD_TEST_PROGRAM_LOG", programLog);
        // presmeruj.sh reads the link target from this variable.
        qdtest::ScopedEnv outsideEnv("QD_TEST_OUTSIDE", outside);
        const TUpgradePlan plan = p_PlanUpgrade(p_VersionStateOf("1.4.9"), true);
        ASSERT_TRUE(plan.Refusal.isEmpty()) << plan.Refusal.toStdString();
        // Re-pointed after the plan and before the chain, so the plan's checked target and the
        // file on disk differ before the step starts.
        if (!c.byTheStepsProgram) {
            QFile::remove(exe + "odkaz.sh");
            ASSERT_TRUE(QFile::link(outside, exe + "odkaz.sh"));
        }

        qd::platform::ScopedAnswerer boxes;
        EXPECT_FALSE(p_UpgradeDatabase(db, 0, check, plan));
        EXPECT_EQ(p_GetDbVersion(&db), QString::fromUtf8(c.versionAfter));
        // Only presmeruj.sh may appear in the program log; mimo.sh never ran.
        EXPECT_EQ(QString::fromUtf8(readAll(programLog)).toStdString(), c.ran);
        ASSERT_FALSE(boxes.records().empty());
        EXPECT_TRUE(boxes.records().back().text.startsWith(refusedLine))
            << boxes.records().back().text.toStdString();
        EXPECT_TRUE(Upg.ChainStopReason.startsWith(refusedLine)) << Upg.ChainStopReason.toStdString();
        // Only the step that reached its marker has a log, and it must hold the refusal.
        if (c.byTheStepsProgram)
            EXPECT_TRUE(
                QString::fromUtf8(readAll(Upg.LogDir + "zhevor_upd_179_exe.txt")).contains(refusedLine));
        // The log folder is emptied between cases.
        QDir(logDir.path()).removeRecursively();
        QDir().mkpath(logDir.path());
    }
}

TEST_F(VersionChain, BrokenPackagesStopTheChainWithAMessage)
{
    // Each case changes the fixture package; the database starts at 1.5.0.
    const struct {
        const char* name;
        std::function<void()> prepare;
        const char* versionAfter;
        const char* message;
    } cases[] = {
        { "a script to its own version",
            [&] { writeWin1250(sql("zhevor_upd_1.5.0_1.5.0.sql"), "SELECT 1 FROM RDB$DATABASE;\r\n"); },
            "1.5.0",
            "Skript aktualizace zhevor_upd_1.5.0_1.5.0.sql nevede k vyšší verzi databáze (z verze 1.5.0 na "
            "verzi 1.5.0)." },
        { "a script back to a passed version",
            [&] { writeWin1250(sql("zhevor_upd_1.6.5_1.5.0.sql"), "SELECT 1 FROM RDB$DATABASE;\r\n"); },
            "1.5.0",
            "Skript aktualizace zhevor_upd_1.6.5_1.5.0.sql nevede k vyšší verzi databáze (z verze 1.6.5 na "
            "verzi "
            "1.5.0)." },
        { "a version that is not dotted digits",
            [&] { writeWin1250(sql("zhevor_upd_1.5.0_1.6'0.sql"), "SELECT 1 FROM RDB$DATABASE;\r\n"); },
            "1.5.0", "Skript aktualizace zhevor_upd_1.5.0_1.6'0.sql nemá v názvu platnou verzi (1.6'0)." },
        { "an unreadable structure script",
            [&] {
                // The script name stays in the folder, but it is now a link to a file that does
                // not exist, so it cannot be read.
                QFile::remove(sql("zhevor_upd_1.5.0_1.6.5.sql"));
                QFile::link(scratch.file("chybi.sql"), sql("zhevor_upd_1.5.0_1.6.5.sql"));
            },
            "1.5.0", "Skript aktualizace " },
        // The plan reads every step's scripts before the first step.
        { "an unreadable data script",
            [&] {
                // The same for the data script of the last step. Even though it belongs to the
                // last step, the refusal comes before the first step.
                QFile::remove(sql("zhevor_upd_1.7.9_data.sql"));
                QFile::link(scratch.file("chybi.sql"), sql("zhevor_upd_1.7.9_data.sql"));
            },
            "1.5.0", "Skript aktualizace " },
        { "an unreadable script folder",
            [&] {
                // The folder becomes a link to itself, so the script folder itself cannot be read.
                QDir(programDir.path() + "/sql").removeRecursively();
                QFile::link(programDir.path() + "/sql", programDir.path() + "/sql");
            },
            "1.5.0", "Složku skriptů aktualizace " },
    };
    // A pristine copy of the package, restored before every case.
    const QString original = scratch.file("package");
    copyTree(programDir.path(), original);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(programDir.path()).removeRecursively();
        // The previous case may have left sql as a self-link; it is removed before the package is
        // copied back.
        QFile::remove(programDir.path() + "/sql");
        copyTree(original, programDir.path());
        c.prepare();
        qdtest::EmbeddedDb fixture(kSchema, "Zhevor.gdb");
        qd::fb::Database& db = fixture.db();
        // KROK1 is made by hand because the chain starts at 1.5.0.
        fixture.run("CREATE TABLE KROK1 (ID INTEGER NOT NULL, NAZEV VARCHAR(40));");
        ASSERT_TRUE(p_SetDbVersion(db, "1.5.0"));
        Upg.MainDbVersion = "1.5.0";
        Upg.UpgradeError = false;
        qdtest::ScopedEnv env("QD_TEST_PROGRAM_LOG", scratch.file("programy.txt"));
        qd::platform::ScopedAnswerer boxes;
        // Every broken package stops the chain before the first marker, so the version stays
        // 1.5.0.
        EXPECT_FALSE(p_UpgradeDatabase(db, 0, check));
        EXPECT_EQ(p_GetDbVersion(&db), QString::fromUtf8(c.versionAfter));
        ASSERT_FALSE(boxes.records().empty());
        // Only the start of each message is fixed; the unreadable cases add the path and cause
        // after it.
        EXPECT_TRUE(boxes.records().back().text.startsWith(QString::fromUtf8(c.message)))
            << boxes.records().back().text.toStdString();
        EXPECT_NE(host.statusText(), QString::fromUtf8("Aktualizace databáze byla úspěšně dokončena."));
        EXPECT_TRUE(column(db, "SELECT NAZEV FROM QXR$PARAMS WHERE SEKCE = 'DEMODATA'").isEmpty());
    }
    // Removes the self-link the last case left, so the temporary folder can be cleaned up.
    QFile::remove(programDir.path() + "/sql");
}

// A package delivered in WIN1250 whose only accented text is in capitals:
// "VÝŠE" is DD 8A, a well-formed UTF-8 pair (a Syriac letter), "ÚŽ" an
// Arabic one. No Czech letter in them as UTF-8: the data script and the
// program list are WIN1250 and run as such.
TEST_F(VersionChain, Win1250CapitalsThatFormUtf8ByChanceRunAsWin1250)
{
    // IDs run from 200 upward in list order, after the package's own rows. That lets the query on
    // ID >= 200 return the words in this order.
    const QStringList words { "VÝŠE", "VÝŠINY", "ÚŽ", "ČŠ", "ŘŤ", "ĚŠ", "ŇŽ", "ÝŚ", "ÉŹ", "ÍŁ", "ÚĄ" };
    QString data;
    for (qsizetype i = 0; i < words.size(); ++i)
        data += QStringLiteral("INSERT INTO KROK1 (ID, NAZEV) VALUES (%1, '%2');\r\n")
                    .arg(200 + i)
                    .arg(words[i]);
    // The data script becomes inserts of these words, stored as WIN1250.
    writeWin1250(sql("zhevor_upd_1.7.9_data.sql"), data);
    const QString exe = programDir.path() + "/exe/";
    // The list's second line is a program whose name has accented capitals.
    writeWin1250(exe + "zhevor_exe_1.7.9.cfg", QString::fromUtf8("zaznam.sh\r\nVÝŠE.exe\r\n"));
    {
        QFile program(exe + QString::fromUtf8("VÝŠE.exe"));
        ASSERT_TRUE(program.open(QIODevice::WriteOnly));
        // The program records a plain-ASCII marker, so the log check does not depend on how its
        // name was decoded.
        program.write("#!/bin/sh\necho '--- VYSE' >> \"$QD_TEST_PROGRAM_LOG\"\n");
        program.close();
        program.setPermissions(program.permissions() | QFileDevice::ExeOwner);
    }
    // Both files are well-formed UTF-8 and hold characters outside ASCII.
    for (const QString& file : { sql("zhevor_upd_1.7.9_data.sql"), exe + "zhevor_exe_1.7.9.cfg" }) {
        // Checks the premise: both files are valid UTF-8 and hold a non-ASCII byte, so a reader
        // guessing the encoding from the bytes would take them for UTF-8.
        const qd::text::Utf8Scan scan = qd::text::scanUtf8(readAll(file));
        ASSERT_TRUE(scan.valid && scan.firstNonAscii >= 0) << file.toStdString();
    }
    // The list as the plan reads it.
    EXPECT_EQ(p_ReadScriptFile(exe + "zhevor_exe_1.7.9.cfg"),
        (QStringList { "zaznam.sh", QString::fromUtf8("VÝŠE.exe") }));
    qdtest::EmbeddedDb fixture(kSchema, "Zhevor.gdb");
    qd::fb::Database& db = fixture.db();
    ASSERT_TRUE(p_SetDbVersion(db, "1.4.9"));
    Upg.MainDbVersion = "1.4.9";
    const QString programLog = scratch.file("programy.txt");
    qdtest::ScopedEnv env("QD_TEST_PROGRAM_LOG", programLog);
    const TUpgradePlan plan = p_PlanUpgrade(p_VersionStateOf("1.4.9"), true);
    ASSERT_TRUE(plan.Refusal.isEmpty()) << plan.Refusal.toStdString();

    qd::platform::ScopedAnswerer boxes;
    EXPECT_TRUE(p_UpgradeDatabase(db, 0, check, plan));
    EXPECT_TRUE(boxes.records().empty()) << boxes.records()[0].text.toStdString();
    EXPECT_EQ(p_GetDbVersion(&db), "1.7.9_post");
    // Each word comes back exactly, so the data script ran as WIN1250.
    EXPECT_EQ(column(db, "SELECT NAZEV FROM KROK1 WHERE ID >= 200 ORDER BY ID"), words);
    const QString ran = QString::fromUtf8(readAll(programLog));
    // The program with the accented name was found and run.
    EXPECT_TRUE(ran.contains("--- VYSE\n")) << ran.toStdString();
}

TEST_F(VersionChain, AFaultyScriptIsRefusedBeforeItsStepsMarkerAndNothingOfItRuns)
{
    // The database starts at 1.5.0. Each case spoils one script of the
    // package; its step writes no marker, and nothing of the step runs.
    const auto writeBytes = [this](const QString& name, const QByteArray& bytes) {
        QFile f(sql(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    };
    const QByteArray firstStatements = "ALTER TABLE KROK1 ADD POZNAMKA VARCHAR(80);\r\n"
                                       "INSERT INTO KROK1 (ID, NAZEV) VALUES (7, 'sedm');\r\n";
    // versionAfter is the version expected after the refusal, and fault is the message the parser
    // gives for the spoiled file.
    const struct {
        const char* name;
        const char* script;
        QByteArray bytes;
        const char* versionAfter;
        QString fault;
    } cases[] = {
        // Its WHERE line and terminator lost, it renamed every row.
        { "a cut-off last statement", "zhevor_upd_1.5.0_1.6.5.sql",
            firstStatements + "UPDATE KROK1 SET NAZEV = 'PREPSANO'", "1.5.0",
            p_PendingStatementMessage(3, ";") },
        { "a comment left open", "zhevor_upd_1.5.0_1.6.5.sql", firstStatements + "/* konec\r\n", "1.5.0",
            p_UnclosedCommentMessage(3) },
        { "SET TERM without a terminator", "zhevor_upd_1.5.0_1.6.5.sql",
            firstStatements + "SET TERM ;\r\nUPDATE KROK1 SET NAZEV = 'PREPSANO';\r\n", "1.5.0",
            p_UnusableTerminatorMessage(3, "") },
        { "a byte WIN1250 does not define", "zhevor_upd_1.5.0_1.6.5.sql",
            firstStatements + "INSERT INTO KROK1 (ID, NAZEV) VALUES (8, '\x98');\r\n", "1.5.0",
            p_UndecodableByteMessage(3, 0x98) },
        { "a script saved as UTF-8", "zhevor_upd_1.5.0_1.6.5.sql",
            firstStatements
                + QString::fromUtf8("INSERT INTO KROK1 (ID, NAZEV) VALUES (8, 'Dolní Lhota');\r\n").toUtf8(),
            "1.5.0", p_Utf8ScriptMessage(3) },
        { "a script saved as UTF-8 with a BOM", "zhevor_upd_1.5.0_1.6.5.sql",
            "\xEF\xBB\xBF" + firstStatements
                + QString::fromUtf8("INSERT INTO KROK1 (ID, NAZEV) VALUES (8, 'Příliš žluťoučký');\r\n")
                      .toUtf8(),
            "1.5.0", p_Utf8ScriptMessage(1) },
        // ASCII but for the editor's signature: read as WIN1250, its first
        // statement would begin with "ď»ż" and fail in the middle of the step.
        { "an ASCII script saved as UTF-8 with a BOM", "zhevor_upd_1.5.0_1.6.5.sql",
            "\xEF\xBB\xBF" + firstStatements, "1.5.0", p_Utf8ScriptMessage(1) },
        // Its only Czech text is a comment, which would be stored nowhere;
        // the file is UTF-8 all the same, and its next edit would bring
        // garbled text.
        { "UTF-8 in a comment line only", "zhevor_upd_1.5.0_1.6.5.sql",
            firstStatements
                + QString::fromUtf8("-- Převod názvů\r\nUPDATE KROK1 SET NAZEV = 'x' WHERE ID = 9;\r\n")
                      .toUtf8(),
            "1.5.0", p_Utf8ScriptMessage(3) },
        { "a NUL", "zhevor_upd_1.5.0_1.6.5.sql",
            firstStatements + "UPDATE KROK1 SET NAZEV = 'PREPSANO'" + '\0' + " WHERE ID = 7;\r\n", "1.5.0",
            p_ForbiddenSqlCharMessage(3, QChar(u'\0')) },
        // The data script of the second step: the plan reads it before the
        // first step, so no step runs.
        { "a cut-off data script", "zhevor_upd_1.7.9_data.sql", "INSERT INTO KROK3 (VERZE)\r\nSELECT 'x'",
            "1.5.0", p_PendingStatementMessage(1, ";") },
        // The demo data stored at the chain's end: refused before anything.
        { "a damaged demo-data script", "demodata_data.sql", "INSERT INTO KROK1 (ID) VALUES (9);\r\n\x01\r\n",
            "1.5.0", p_ForbiddenSqlCharMessage(2, QChar(u'\x01')) },
    };
    // A pristine copy of the package, restored before every case.
    const QString original = scratch.file("package");
    copyTree(programDir.path(), original);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(programDir.path()).removeRecursively();
        copyTree(original, programDir.path());
        // The case's file is spoiled after the package is restored.
        writeBytes(QString::fromUtf8(c.script), c.bytes);
        qdtest::EmbeddedDb fixture(kSchema, "Zhevor.gdb");
        qd::fb::Database& db = fixture.db();
        fixture.run("CREATE TABLE KROK1 (ID INTEGER NOT NULL, NAZEV VARCHAR(40));");
        // Row 1 is the only row expected afterwards, so any statement of the refused step that had
        // run would show.
        fixture.run("INSERT INTO KROK1 (ID, NAZEV) VALUES (1, 'jedna');");
        ASSERT_TRUE(p_SetDbVersion(db, "1.5.0"));
        Upg.MainDbVersion = "1.5.0";
        // Error state, the failed-log list and the log folder are cleared per case, since SetUp
        // ran once for the whole loop.
        Upg.UpgradeError = false;
        Upg.FailedScriptLogs.clear();
        QDir(logDir.path()).removeRecursively();
        QDir().mkpath(logDir.path());
        qdtest::ScopedEnv env("QD_TEST_PROGRAM_LOG", scratch.file("programy.txt"));
        qd::platform::ScopedAnswerer boxes;
        // No plan is passed: the chain's own plan reads every step's scripts and the demo data
        // before the first step.
        EXPECT_FALSE(p_UpgradeDatabase(db, 0, check));

        EXPECT_EQ(p_GetDbVersion(&db), QString::fromUtf8(c.versionAfter));
        ASSERT_FALSE(boxes.records().empty());
        // The last box is the refused-script text for the path and the parser's fault, followed by
        // the stop line.
        EXPECT_EQ(boxes.records().back().text,
            p_RefusedScriptText(sql(QString::fromUtf8(c.script)), c.fault)
                + QString::fromUtf8("\r\n\r\nAktualizace databáze byla zastavena."));
        EXPECT_NE(host.statusText(), QString::fromUtf8("Aktualizace databáze byla úspěšně dokončena."));
        // Nothing of the refused step ran: no log of it, no change.
        const QString refusedStep = QString::fromUtf8(c.versionAfter) == "1.5.0" ? "zhevor_upd_150_165.txt"
                                                                                 : "zhevor_upd_165_179.txt";
        EXPECT_FALSE(QFile::exists(Upg.LogDir + refusedStep));
        // A refusal is not a failed script, so no log is listed as failed.
        EXPECT_TRUE(Upg.FailedScriptLogs.isEmpty());
        // KROK1 still holds only the row the test inserted, so no statement before the fault ran.
        EXPECT_EQ(column(db, "SELECT ID || ':' || NAZEV FROM KROK1 ORDER BY ID"),
            (QString::fromUtf8(c.versionAfter) == "1.5.0"
                    ? QStringList { "1:jedna" }
                    : QStringList { "1:jedna", "2:" + QString::fromUtf8("jen hlavní databáze") }));
        // Nothing of the step ran, so the table it creates is absent.
        EXPECT_FALSE(tableExists(db, "KROK3"));
        EXPECT_TRUE(column(db, "SELECT NAZEV FROM QXR$PARAMS WHERE SEKCE = 'DEMODATA'").isEmpty());
    }
}

TEST(ChainRules, StructureScriptNames)
{
    // match says whether the file is the next structure script from current; next is the version
    // it leads to.
    struct {
        const char* file;
        const char* current;
        bool match;
        const char* next;
    } cases[] = {
        { "zhevor_upd_1.7.8_1.7.9.sql", "1.7.8", true, "1.7.9" },
        { "ZHEVOR_UPD_1.7.8_1.7.9.SQL", "1.7.8", true, "1.7.9" },
        { "zhevor_upd_1.7.8_1.7.9 - kopie.sql", "1.7.8", false, "" },
        { "zhevor_upd_1.7.8_2.0.0.sql", "1.7.8", false, "" },
        { "zhevor_upd_1.7.9_data.sql", "1.7.9", false, "" },
        { "zhevor_upd_1.7.8_1.7.10.sql", "1.7.8", false, "" },
        { "stary_zhevor_upd_1.7.8_1.7.9.sql", "1.7.8", false, "" },
        { "zhevor_upd_1.7.8_1.7.9.sql.bak", "1.7.8", false, "" },
        { "zhevor_upd_1.7.8_1.7.9.sql", "1.7.7", false, "" },
    };
    // next is checked only when the name matches. The cases show that letter case is ignored,
    // while a copy suffix, a 2.0.0 target, the data script, 1.7.10, a leading prefix, a .bak end
    // and a different current version all fail to match.
    for (const auto& c : cases) {
        QString next;
        EXPECT_EQ(p_MatchStructureScript(c.file, c.current, &next), c.match) << c.file;
        if (c.match) {
            EXPECT_EQ(next, QString::fromUtf8(c.next)) << c.file;
        }
    }
}

TEST(ChainRules, ProgramListLinesAndArguments)
{
    // A temporary root that holds exe/ and files outside it.
    qdtest::TempDir root;
    const QString exe = root.file("exe");
    QDir().mkpath(exe + "/konv");
    QDir().mkpath(exe + "/Slozka");
    // Writes a shell header, adding the owner's execute bit only when asked; data.txt is made
    // without it.
    const auto makeFile = [](const QString& path, bool executable) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n");
        f.close();
        if (executable)
            f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    };
    makeFile(exe + "/prevod.exe", true);
    makeFile(exe + "/Oprava.EXE", true);
    makeFile(exe + "/konv/prog.exe", true);
    makeFile(exe + "/Slozka/Vnoreny.exe", true);
    // A regular file without the execute bit, which refuses the whole list.
    makeFile(exe + "/data.txt", false);
    // Outside exe/: reachable only through ../ or a link.
    makeFile(root.file("mimo.exe"), true);
    QDir().mkpath(root.file("venku"));
    makeFile(root.file("venku/prog.exe"), true);
    // Links: out of exe/, to a program inside it, to a folder, to nothing,
    // and a folder link that leads out.
    ASSERT_TRUE(QFile::link(root.file("mimo.exe"), exe + "/ven.exe"));
    ASSERT_TRUE(QFile::link(exe + "/prevod.exe", exe + "/odkaz.exe"));
    ASSERT_TRUE(QFile::link(exe + "/konv/prog.exe", exe + "/vnoreny.exe"));
    ASSERT_TRUE(QFile::link(exe + "/konv", exe + "/adresar.exe"));
    ASSERT_TRUE(QFile::link(exe + "/zmizely.exe", exe + "/prazdny.exe"));
    ASSERT_TRUE(QFile::link(root.file("venku"), exe + "/vedle"));
    // Reason fragments the skip messages end with: the path leaves exe/, or names no file in it.
    const QString outside = QString::fromUtf8("je mimo složku ") + exe;
    const QString missing = QString::fromUtf8("ve složce %1 není").arg(exe);
    // Each line between a program that runs and a blank line: what it runs,
    // or why it is skipped, or why it refuses the whole list.
    const struct {
        const char* line;
        // Path the list reports for the line; its canonical form is what runs.
        QString runs; // the program that runs (empty: none)
        // Full reason the line is skipped; the list goes on.
        QString skipped; // why the line is skipped
        // Full reason the whole list is refused, leaving no programs.
        QString refused; // why the list is refused
    } cases[] = {
        { "prevod.exe", exe + "/prevod.exe", {}, {} },
        { "  prevod.exe\r", exe + "/prevod.exe", {}, {} },
        { "oprava.exe", exe + "/Oprava.EXE", {}, {} },
        { "odkaz.exe", exe + "/odkaz.exe", {}, {} },
        { "vnoreny.exe", exe + "/vnoreny.exe", {}, {} },
        { "konv\\prog.exe", exe + "/konv/prog.exe", {}, {} },
        { "konv/prog.exe", exe + "/konv/prog.exe", {}, {} },
        { "KONV\\PROG.EXE", exe + "/konv/prog.exe", {}, {} },
        { "slozka/vnoreny.exe", exe + "/Slozka/Vnoreny.exe", {}, {} },
        { "./konv//prog.exe", exe + "/konv/prog.exe", {}, {} },
        { "konv/../prevod.exe", exe + "/prevod.exe", {}, {} },
        { "chybi.exe", {}, missing, {} },
        { "konv/chybi.exe", {}, missing, {} },
        { "prevod.exe/x", {}, missing, {} },
        { "../prevod.exe", {}, outside, {} },
        { "..\\x.exe", {}, outside, {} },
        { "konv/../../mimo.exe", {}, outside, {} },
        { "/bin/sh", {}, outside, {} },
        { "\\\\server\\share\\prog.exe", {}, outside, {} },
        { "C:\\Windows\\prog.exe", {}, outside, {} },
        { "ven.exe", {}, QString::fromUtf8("je odkaz mimo složku ") + exe, {} },
        { "vedle/prog.exe", {}, QString::fromUtf8("je odkaz mimo složku ") + exe, {} },
        { "prazdny.exe", {}, QString::fromUtf8("je odkaz na soubor, který neexistuje"), {} },
        { "konv", {}, {}, QString::fromUtf8("není soubor") },
        { "adresar.exe", {}, {}, QString::fromUtf8("není soubor") },
        { "data.txt", {}, {}, QString::fromUtf8("není spustitelný") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        QString refusal;
        const TProgramList list = p_ProgramListEntries({ "oprava.exe", "", c.line, "  " }, exe, &refusal);
        // A refused list holds no programs at all, not even the good first line, and the refusal
        // quotes the trimmed line.
        if (!c.refused.isEmpty()) {
            EXPECT_TRUE(list.Programs.empty());
            EXPECT_EQ(refusal,
                QString::fromUtf8("řádek 3: program %1 %2")
                    .arg(QString::fromUtf8(c.line).trimmed(), c.refused));
            continue;
        }
        EXPECT_TRUE(refusal.isEmpty()) << refusal.toStdString();
        // The good first line always runs; the case's program follows it when the line is usable.
        QStringList programs { exe + "/Oprava.EXE" };
        if (!c.runs.isEmpty())
            programs << c.runs;
        EXPECT_EQ(paths(list), programs);
        // What runs is the real file the line led to.
        if (!c.runs.isEmpty()) {
            // Target is the canonical file, so a link resolves to its real target: odkaz.exe gives
            // prevod.exe's canonical path while Path stays exe/odkaz.exe.
            EXPECT_EQ(list.Programs.back().Target, QFileInfo(c.runs).canonicalFilePath());
            EXPECT_EQ(list.Programs.back().Line, 3);
        }
        // A usable line has no skip entry. A skipped line has exactly one, giving the line number,
        // the trimmed text and the reason.
        EXPECT_EQ(list.Skipped,
            c.skipped.isEmpty() ? QStringList()
                                : QStringList { QString::fromUtf8("řádek 3: program %1 %2")
                                                    .arg(QString::fromUtf8(c.line).trimmed(), c.skipped) });
    }
    // Blank lines name nothing; nothing at all is no refusal.
    QString refusal;
    // Lines made only of spaces, tabs or CR count as blank.
    const TProgramList blank = p_ProgramListEntries({ "", "  ", "\t\r" }, exe, &refusal);
    EXPECT_TRUE(blank.Programs.empty() && blank.Skipped.isEmpty() && refusal.isEmpty());
    // Without exe/, every line names no file in it.
    const TProgramList noFolder = p_ProgramListEntries({ "prevod.exe" }, root.file("chybi"), &refusal);
    EXPECT_TRUE(noFolder.Programs.empty() && refusal.isEmpty());
    EXPECT_EQ(noFolder.Skipped,
        QStringList {
            QString::fromUtf8("řádek 1: program prevod.exe ve složce %1 není").arg(root.file("chybi")) });
    // Switch and value come in pairs in a fixed order, ending with the bare -s. A password with
    // spaces stays one argument, and an empty -r value stays as an empty argument.
    EXPECT_EQ(p_ProgramArguments("srv:C:\\Data\\Zhevor.gdb", "SYSDBA", "heslo s mezerou", ""),
        (QStringList {
            "-d", "srv:C:\\Data\\Zhevor.gdb", "-u", "SYSDBA", "-p", "heslo s mezerou", "-r", "", "-s" }));
}

} // namespace
