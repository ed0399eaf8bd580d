// Ravnel's main window in the test process: the connection at start-up, the
// after-connect handlers, closing, and whole upgrade runs on fixture
// databases (main and archives) with the boxes answered by the test.

#include "upgrade/Aktualizuj.h"
#include "upgrade/fMain.h"
#include "upgrade/ImportDb.h"
#include "upgrade/UpgradeData.h"
#include "upgrade/fErr.h"
#include "upgrade/UpgradeRun.h"

#include "ravnelfixture.h"
#include "tests/support/fbserver.h"
#include "tests/support/fbtestdb.h"
#include "tests/support/messagetext.h"
#include "tests/support/testenv.h"

#include "all/QDfunc/QDfunc.h"
#include "controls/AEdit.h"
#include "database/QDMaint.h"
#include "database/QDMaintText.h"
#include "platform/files/files.h"
#include "platform/files/newfile.h"
#include "platform/firebird/fbquery.h"
#include "platform/msgbox/msgbox.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>

using qd::platform::Button;
using qd::platform::MessageRecord;
using qd::platform::ScopedAnswerer;

namespace {

// Drives the upgrade window end to end against fixture databases created in a temporary folder.
// Each test builds one or more databases at a chosen version, constructs TfrmMain from a command
// line (it connects during construction), and then checks the widgets, the global Upg state, the
// files left on disk and the message boxes captured by a ScopedAnswerer. The fixture redirects the
// registry, temporary folder and settings file through environment variables and points the
// program path at a prepared program folder. As a result, backups land beside the databases and
// script logs land in a per-user folder under the temporary one. A ScopedAnswerer must exist
// before the window to record boxes shown by its constructor, and btnStartClick runs the whole
// upgrade before returning, so its results are checked right after it; kUpozorneni is the warning
// caption the boxes are compared against.
const QString kUpozorneni = QStringLiteral("Upozornění");

// Gives each test a fresh temporary folder with its own registry, temporary and settings
// locations. Member order matters: dir is declared before the ScopedEnv members, so it is
// constructed first and its paths exist when they are built in the initializer list.
class RavnelWindow : public ::testing::Test {
protected:
    // Creates the tmp and data folders and prepares the program folder. It points the program path
    // at a file inside that folder, so Upg.ProgramDir and Upg.DataDir come out under the test
    // folder, as the start-up test checks. Upg.reset clears the global upgrade state that an
    // earlier test in the same process may have left behind.
    RavnelWindow()
        : registry("QD_REGISTRY_DIR", dir.file(QStringLiteral("registry")))
        , tmp("TMPDIR", dir.file(QStringLiteral("tmp")))
        , settings("QD_SETTINGS_FILE", dir.file(QStringLiteral("settings/zhevor.ini")))
    {
        QDir().mkpath(dir.file(QStringLiteral("tmp")));
        QDir().mkpath(dir.file(QStringLiteral("data")));
        program = qdtest::makeProgramFolder(dir.path());
        qd::platform::setProgramPath(program + QStringLiteral("/ravnel"));
        // The main database has a capitalised file name; the archive-on-the-command-line test
        // relies on this to show the main database is found whatever the case of its name.
        mainDb = dir.file(QStringLiteral("data/Zhevor.gdb"));
        Upg.reset();
    }
    // Restores the program path to the real executable, so later tests in the process do not
    // resolve their folders inside this test's temporary folder.
    ~RavnelWindow() override { qd::platform::setProgramPath(QCoreApplication::applicationFilePath()); }

    // Builds a command line that carries a login. A database given without user and password is
    // ignored in favour of the stored connection, as the test with jina.gdb shows.
    TRavnelCommandLine commandLine(const QString& db) const
    {
        TRavnelCommandLine cmd;
        cmd.Database = db;
        cmd.User = QStringLiteral("SYSDBA");
        cmd.Password = QStringLiteral("x"); // the embedded engine asks for none
        return cmd;
    }
    // The log folder is per user, with the uid in its name under the redirected TMPDIR; the
    // start-up test checks that the window has already created it.
    QString logDir() const { return dir.file(QStringLiteral("tmp/qd-%1/zhevor_upg").arg(getuid())); }
    // The script logs (an unattended run's failure list aside).
    QStringList logs() const
    {
        QStringList names = QDir(logDir()).entryList(QDir::Files, QDir::Name);
        // Only the failure list is dropped, by name, so every other file in the folder counts as a
        // log in the size checks, such as the seven expected after one archive upgrade.
        names.removeAll(QLatin1String(kFailureListFile));
        return names;
    }
    // Backups are the .gbk files of the data folder, listed by name; the upgrade tests count them
    // and check their prefixes.
    QStringList backups() const
    {
        return QDir(dir.file(QStringLiteral("data"))).entryList({QStringLiteral("*.gbk")}, QDir::Files, QDir::Name);
    }
    // Flattens the captured boxes to "[caption] text" lines in the order they were shown, so a
    // whole run can be compared with one QStringList or printed when a check fails.
    static QStringList texts(const ScopedAnswerer& answers)
    {
        QStringList out;
        for (const MessageRecord& r : answers.records())
            out << QStringLiteral("[%1] %2").arg(r.caption, r.text);
        return out;
    }

    qdtest::TempDir dir;
    qdtest::ScopedEnv registry;
    qdtest::ScopedEnv tmp;
    qdtest::ScopedEnv settings;
    QString program;
    QString mainDb;
    // Archive names and the year cut-off are computed from the current year, so the tests hold
    // whenever they run; each fixture reads it once so all its checks use one value.
    const int year = QDate::currentDate().year();
};

// Construction alone, with a good command line, must give a connection and an active transaction
// with no box. The labels must show the versions and paths, and Upg's folder fields must be
// derived from the program path and from the database's folder.
TEST_F(RavnelWindow, StartUpWithTheCommandLineShowsTheDatabase)
{
    qdtest::createZhevorDb(mainDb, QStringLiteral("1.4.9"));
    ScopedAnswerer answers;
    TfrmMain frm(commandLine(mainDb));
    EXPECT_TRUE(answers.records().empty()) << texts(answers).join(u'\n').toStdString();
    ASSERT_TRUE(frm.dbQxr.Connected());
    EXPECT_TRUE(frm.trQxr.Active());
    EXPECT_EQ(frm.windowTitle(), QStringLiteral("Aktualizace databáze na verzi 1.7.9"));
    EXPECT_TRUE(frm.labVer->text().contains(QRegularExpression(QStringLiteral("^verze \\d+\\.\\d+\\.\\d+\\.\\d+$"))))
        << frm.labVer->text().toStdString();
    EXPECT_EQ(frm.labDbVerMin->text(), QStringLiteral("(minimální verze databáze: 1.4.9)"));
    EXPECT_EQ(frm.edtQxr->text(), mainDb);
    EXPECT_EQ(frm.edtTavmorVer->text(), QStringLiteral("1.4.9"));
    EXPECT_EQ(frm.sbPanel1->text(), QStringLiteral("uživatel: SYSDBA"));
    // The panel width is fixed at 400; the checks below only require the text to fit it.
    EXPECT_EQ(frm.sbPanel0->width(), 400);
    // The database panel fits its text; a long path gives way in its middle,
    // the version stays whole and the tooltip holds everything.
    const QString panel = frm.sbPanel0->text();
    EXPECT_LE(frm.sbPanel0->fontMetrics().horizontalAdvance(panel), frm.sbPanel0->contentsRect().width())
        << panel.toStdString();
    EXPECT_TRUE(panel.endsWith(QStringLiteral(".gdb (verze 1.4.9)"))) << panel.toStdString();
    // Whether the path is elided depends on how long the temporary path is. So the ellipsis and
    // the full-text tooltip are checked only when the panel text differs from the full text.
    if (panel != QStringLiteral(" %1 (verze 1.4.9)").arg(mainDb)) {
        EXPECT_TRUE(panel.contains(QChar(0x2026))) << panel.toStdString();
        EXPECT_EQ(frm.sbPanel0->toolTip(), QStringLiteral("%1 (verze 1.4.9)").arg(mainDb));
    }
    EXPECT_EQ(QFontInfo(frm.sbPanel0->font()).family(), QStringLiteral("DejaVu Sans"));
    EXPECT_EQ(frm.boxDb->title(), QStringLiteral(" Nastavení databáze Zhevor "));
    EXPECT_EQ(frm.btnDbSet->toolTip(), QStringLiteral("Nastavení databáze"));
    EXPECT_TRUE(frm.labStav->text().isEmpty());
    EXPECT_TRUE(frm.labArch->isHidden());
    EXPECT_TRUE(frm.btnChyby->isHidden());
    EXPECT_TRUE(frm.aniMain->isHidden());
    EXPECT_FALSE(frm.imgQxr->pixmap().isNull());
    // ProgramDir and DataDir end in a slash and come from the program folder; MainDbDir is the
    // folder of the connected database, not the program's data folder.
    EXPECT_EQ(Upg.ProgramDir, program + u'/');
    EXPECT_EQ(Upg.DataDir, program + QStringLiteral("/data/"));
    EXPECT_EQ(Upg.LogDir, logDir() + u'/');
    EXPECT_TRUE(QFileInfo(logDir()).isDir());
    EXPECT_EQ(Upg.MainDbDir, dir.file(QStringLiteral("data/")));

    // The screenshot is saved to the artifact folder for looking at by hand; only the save itself
    // is asserted.
    frm.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frm));
    const QString shot = qdtest::artifactDir() + QStringLiteral("/ravnel_main_idle.png");
    EXPECT_TRUE(frm.grab().save(shot)) << shot.toStdString();
}

// The version field and the status panel show an unfinished upgrade in
// words: by the "_post" marker or, at the plain version, by the owed rows
// as the upgrade state reads them (trimmed, upper-cased).
TEST_F(RavnelWindow, UnfinishedUpgradeIsShownInWords)
{
    struct Case {
        const char* version;
        const char* owedRow; // empty: none
        const char* shown;
    };
    // START and the case with no row keep the plain version. Every other owed row adds the words,
    // whether upper or lower case, and a _post version with a row does too.
    const Case cases[] = {
        { "1.7.9", "IMPORTDB", "1.7.9 (nedokončená aktualizace)" },
        { "1.7.9_post", "POST:PRELIST", "1.7.9 (nedokončená aktualizace)" },
        { "1.7.9", "post:generators", "1.7.9 (nedokončená aktualizace)" },
        { "1.7.9", "STRUCTURE", "1.7.9 (nedokončená aktualizace)" },
        { "1.7.9", "START", "1.7.9" },
        { "1.7.9", "", "1.7.9" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version + std::string(" ") + c.owedRow);
        // Each case recreates the file, so a row inserted for an earlier case never carries over.
        QFile::remove(mainDb);
        qdtest::createZhevorDb(mainDb, QString::fromLatin1(c.version));
        if (*c.owedRow) {
            // The owed row goes in through a direct connection that is closed before the window
            // opens the same file.
            qd::fb::Database db;
            db.DatabaseName = mainDb;
            db.DBParams = { QStringLiteral("user_name=SYSDBA") };
            db.Open();
            p_ExecSql(QStringLiteral("INSERT INTO QXR$PARAMS (UZIV, KOD_PROG, SEKCE, NAZEV) "
                                     "VALUES ('QXR$PARAMS', 'QXR', 'UPGRADE', ?)"),
                &db, { QString::fromLatin1(c.owedRow) });
            db.Close();
        }
        ScopedAnswerer answers;
        TfrmMain frm(commandLine(mainDb));
        EXPECT_TRUE(answers.records().empty()) << texts(answers).join(u'\n').toStdString();
        const QString shown = QString::fromUtf8(c.shown);
        EXPECT_EQ(frm.edtTavmorVer->text(), shown);
        EXPECT_EQ(Upg.MainDbVersion, QString::fromLatin1(c.version)); // the engine keeps the stored text
        EXPECT_TRUE(frm.sbPanel0->text().endsWith(QStringLiteral("(verze %1)").arg(shown)))
            << frm.sbPanel0->text().toStdString();
        // The whole text fits the field, and the minimum version beside it.
        EXPECT_LE(frm.edtTavmorVer->fontMetrics().horizontalAdvance(shown) + 8,
            frm.edtTavmorVer->contentsRect().width());
        // The version field must end before the minimum-version label starts, and the label must
        // fit its own text and stay inside the group box.
        EXPECT_LE(frm.edtTavmorVer->geometry().right(), frm.labDbVerMin->x());
        EXPECT_LE(frm.labDbVerMin->fontMetrics().horizontalAdvance(frm.labDbVerMin->text()),
            frm.labDbVerMin->width());
        EXPECT_LE(frm.labDbVerMin->geometry().right(), frm.boxDb->contentsRect().right());
        // Three cases have a row at the plain version and all save to one file name, so the
        // picture kept is that of the last of them.
        if (*c.owedRow && QByteArray(c.version) == "1.7.9") {
            frm.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&frm));
            EXPECT_TRUE(
                frm.grab().save(qdtest::artifactDir() + QStringLiteral("/ravnel_owed_import_rebuild.png")));
        }
    }
}

// An upgrade state that cannot be read (a parameter table without
// KOD_PROG) is not shown as "nothing owed": the field shows the version
// text as the state reads it, and its tooltip says why the rest is unknown.
TEST_F(RavnelWindow, UnreadableUpgradeStateIsNamedAtTheVersion)
{
    {
        // The parameter table is built by hand with four columns and no KOD_PROG, so reading the
        // owed rows fails while the version row can still be read.
        qd::fb::Database db;
        db.DatabaseName = mainDb;
        db.DBParams = { QStringLiteral("user_name=SYSDBA"), QStringLiteral("lc_ctype=WIN1250") };
        db.CreateDatabase({});
        qdtest::runSqlScript(db,
            QStringLiteral(
                "CREATE TABLE QXR$PARAMS (UZIV VARCHAR(40), SEKCE VARCHAR(40), NAZEV VARCHAR(60), "
                "VALUE_S VARCHAR(200));\n"
                "INSERT INTO QXR$PARAMS VALUES ('QXR$PARAMS', 'DATABASE', 'VERSION', '1.7.9_post');\n"));
        db.Close();
    }
    ScopedAnswerer answers;
    TfrmMain frm(commandLine(mainDb));
    // The connection must still succeed despite the unreadable state; if it does not, the captured
    // boxes are printed to show why.
    ASSERT_TRUE(frm.dbQxr.Connected()) << texts(answers).join(u'\n').toStdString();
    EXPECT_EQ(Upg.MainDbVersion, QStringLiteral("1.7.9_post"));
    EXPECT_EQ(frm.edtTavmorVer->text(), QStringLiteral("1.7.9 (nedokončená aktualizace)"));
    EXPECT_TRUE(frm.edtTavmorVer->toolTip().startsWith(
        QStringLiteral("Nelze zjistit, zda je aktualizace databáze dokončena: ")))
        << frm.edtTavmorVer->toolTip().toStdString();
}

// A database on the command line with no user or password is not used. The window opens the
// connection stored in the registry folder instead and shows no box about the ignored path.
TEST_F(RavnelWindow, ADatabaseWithoutLoginOnTheCommandLineIsIgnoredForTheStoredOne)
{
    qdtest::createZhevorDb(mainDb, QStringLiteral("1.5.2"));
    qdtest::storeConnection(dir.file(QStringLiteral("registry")), mainDb);
    TRavnelCommandLine cmd;
    // jina.gdb is never created, so only the stored connection could have been opened.
    cmd.Database = dir.file(QStringLiteral("data/jina.gdb"));
    ScopedAnswerer answers;
    TfrmMain frm(cmd);
    EXPECT_TRUE(answers.records().empty()) << texts(answers).join(u'\n').toStdString();
    EXPECT_TRUE(frm.dbQxr.Connected());
    EXPECT_EQ(frm.dbQxr.DatabaseName, mainDb);
    EXPECT_EQ(frm.edtTavmorVer->text(), QStringLiteral("1.5.2"));
}

// With no command line, no stored connection and no settings file, the window tries a fixed
// default path and parameters. The failed connection is reported in a warning, and
// p_TerminateRequested then tells that the program should end.
TEST_F(RavnelWindow, WithoutAnyConnectionTheDefaultPathIsTriedAndACancelledDialogEndsTheProgram)
{
    ScopedAnswerer answers;
    TfrmMain frm(TRavnelCommandLine{});
    EXPECT_FALSE(frm.dbQxr.Connected());
    EXPECT_TRUE(frm.p_TerminateRequested());
    EXPECT_EQ(frm.dbQxr.DatabaseName, QStringLiteral("C:\\Program Files\\Queltar\\Zhevor\\Zhevor.gdb"));
    EXPECT_TRUE(frm.dbQxr.DBParams.contains(QStringLiteral("password=quillnorb")));
    // Only the first box is checked; any boxes after it are left unchecked.
    ASSERT_GE(answers.records().size(), 1u);
    EXPECT_EQ(answers.records()[0].caption, kUpozorneni);
    EXPECT_TRUE(answers.records()[0].text.startsWith(
        QStringLiteral("Nepodařilo se připojit k hlavní databázi Zhevor!\r\n\r\nChyba:\r\n")));

    // The upgrade started anyway (as the silent run does) reports the missing
    // connection and nothing else.
    answers.clear();
    frm.btnStartClick();
    EXPECT_EQ(texts(answers), QStringList{QStringLiteral("[Upozornění] Chyba připojení k databázi!")});
}

// A settings file with DefaultDbPath under [Paths], at the location QD_SETTINGS_FILE names,
// replaces the built-in default path when nothing else gives a database.
TEST_F(RavnelWindow, TheDefaultDatabasePathComesFromTheSettingsFile)
{
    qdtest::createZhevorDb(mainDb, QStringLiteral("1.4.9"));
    QDir().mkpath(dir.file(QStringLiteral("settings")));
    QFile ini(dir.file(QStringLiteral("settings/zhevor.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(QStringLiteral("[Paths]\nDefaultDbPath=%1\n").arg(mainDb).toUtf8());
    ini.close();
    ScopedAnswerer answers;
    TfrmMain frm(TRavnelCommandLine{});
    EXPECT_TRUE(answers.records().empty()) << texts(answers).join(u'\n').toStdString();
    EXPECT_TRUE(frm.dbQxr.Connected());
    EXPECT_EQ(frm.dbQxr.DatabaseName, mainDb);
}

// Connecting writes a session row (login RAVNEL, program QXR) into PRIHLASEN only from database
// version 1.4.7 on: 1.4.6 gets none, while 1.4.7 and 1.7.9 each get exactly one.
TEST_F(RavnelWindow, TheSessionIsRegisteredFromVersion147On)
{
    const struct {
        const char* version;
        int sessions;
    } cases[] = {{"1.4.6", 0}, {"1.4.7", 1}, {"1.7.9", 1}};
    for (const auto& c : cases) {
        QFile::remove(mainDb);
        qdtest::createZhevorDb(mainDb, QString::fromLatin1(c.version));
        TfrmMain frm(commandLine(mainDb));
        ASSERT_TRUE(frm.dbQxr.Connected());
        // The count is read through the window's own connection and transaction while the window
        // is still open.
        qd::fb::Query q(&frm.dbQxr, &frm.trQxr);
        q.SetSQLText(QStringLiteral("SELECT COUNT(*) FROM PRIHLASEN WHERE LOGIN = 'RAVNEL' AND KOD_PROG = 'QXR'"));
        q.ExecQuery();
        EXPECT_EQ(q.Fields(0).AsInteger(), c.sessions) << c.version;
    }
}

TEST_F(RavnelWindow, AStoredArchiveIsReplacedByTheMainDatabaseWhenTheUserAgrees)
{
    const QString archive = qdtest::archivePath(dir.file(QStringLiteral("data")), year - 1);
    // The main name is built from the archive's: on a POSIX path only its
    // file name is lower-cased, so this installation's files are lower case.
    const QString mainDb = dir.file(QStringLiteral("data/zhevor.gdb"));
    qdtest::createZhevorDb(mainDb, QStringLiteral("1.4.9"));
    qdtest::createZhevorDb(archive, QStringLiteral("1.4.9"), qdtest::ZhevorRows::Archive);
    const QString registryDir = dir.file(QStringLiteral("registry"));
    qdtest::storeConnection(registryDir, archive);
    // The year in the question is the stored archive's year, year - 1.
    const QString question
        = QStringLiteral("Databáze je nastavena na archiv roku %1!\r\nPřejete si připojit hlavní databázi?").arg(year - 1);
    {
        // First pass: No keeps the archive connected and leaves the stored connection as it was,
        // although the box offers Yes as its default.
        ScopedAnswerer answers({Button::No});
        TfrmMain frm(TRavnelCommandLine{});
        ASSERT_EQ(answers.records().size(), 1u);
        EXPECT_EQ(answers.records()[0].caption, QStringLiteral("Dotaz"));
        EXPECT_EQ(answers.records()[0].text, question);
        EXPECT_EQ(answers.records()[0].defaultButton, Button::Yes);
        EXPECT_EQ(frm.dbQxr.DatabaseName, archive);
        EXPECT_TRUE(frm.dbQxr.Connected());
        EXPECT_EQ(qdtest::storedDatabaseName(registryDir), archive);
    }
    // Second pass with a fresh window: Yes switches to the main database and writes it back as the
    // stored connection.
    ScopedAnswerer answers({Button::Yes});
    TfrmMain frm(TRavnelCommandLine{});
    EXPECT_EQ(answers.records().size(), 1u);
    EXPECT_EQ(frm.dbQxr.DatabaseName, mainDb);
    EXPECT_TRUE(frm.dbQxr.Connected());
    EXPECT_EQ(qdtest::storedDatabaseName(registryDir), mainDb);
}

TEST_F(RavnelWindow, AnArchiveOnTheCommandLineFindsItsMainDatabaseWhateverItsCase)
{
    // The main name built from "zhevor<year>.gdb" is "zhevor.gdb"; the file
    // is "Zhevor.gdb" (copied from Windows).
    const QString archive = qdtest::archivePath(dir.file(QStringLiteral("data")), year - 1);
    qdtest::createZhevorDb(mainDb, QStringLiteral("1.4.9"));
    qdtest::createZhevorDb(archive, QStringLiteral("1.4.9"), qdtest::ZhevorRows::Archive);
    TRavnelCommandLine cmd = commandLine(archive);
    // With Silent set no box at all is expected, yet the window still ends up connected to the
    // main database rather than the archive.
    cmd.Silent = true;
    ScopedAnswerer answers;
    TfrmMain frm(cmd);
    EXPECT_TRUE(answers.records().empty()) << texts(answers).join(u'\n').toStdString();
    EXPECT_EQ(frm.dbQxr.DatabaseName, mainDb);
    EXPECT_TRUE(frm.dbQxr.Connected());
}

// A folder, a tiny file and a larger file, all named .gdb, each fail to connect with a message
// that names the kind of problem. The two file sizes show the text does not depend on how large
// the foreign file is.
TEST_F(RavnelWindow, AFolderOrATextFileGivenAsTheDatabaseIsNamedSoInCzech)
{
    const QString folder = dir.file(QStringLiteral("data/slozka.gdb"));
    QDir().mkpath(folder);
    const QString small = dir.file(QStringLiteral("data/poznamka.gdb"));
    const QString large = dir.file(QStringLiteral("data/velky.gdb"));
    // Files filled with 'x' are not Firebird databases; one is 12 bytes long, the other 40000.
    for (const auto& [path, size] : {std::pair{small, 12}, std::pair{large, 40000}}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(size, 'x'));
    }
    const struct {
        QString path;
        QString text;
    } cases[] = {
        {folder, QStringLiteral("Zadaná cesta je složka, nikoli soubor databáze.")},
        {small, QStringLiteral("Zadaný soubor není databáze Firebird (je poškozený, nebo jde o jiný soubor).")},
        {large, QStringLiteral("Zadaný soubor není databáze Firebird (je poškozený, nebo jde o jiný soubor).")},
    };
    for (const auto& c : cases) {
        ScopedAnswerer answers;
        TfrmMain frm(commandLine(c.path));
        ASSERT_FALSE(answers.records().empty());
        EXPECT_EQ(answers.records()[0].text,
                  QStringLiteral("Chyba připojení k databázi!\r\nParametry programu neumožňují připojit databázi."
                                 "\r\n\r\n")
                      + c.text)
            << c.path.toStdString();
    }
}

TEST_F(RavnelWindow, ADatabaseSetReadOnlyIsNamedSoInCzech)
{
    qdtest::createZhevorDb(mainDb, QStringLiteral("1.5.2"));
    // gfix sets the database read-only before the window opens it. A non-zero exit stops the test,
    // since every check after it assumes the mode was set.
    ASSERT_EQ(QProcess::execute(QStringLiteral("gfix"),
                                {QStringLiteral("-mode"), QStringLiteral("read_only"), QStringLiteral("-user"),
                                 QStringLiteral("SYSDBA"), mainDb}),
              0);
    ScopedAnswerer answers;
    TfrmMain frm(commandLine(mainDb));
    frm.btnStartClick();
    const QString readOnly = QStringLiteral("Databáze je nastavena pouze pro čtení, nelze do ní zapisovat.");
    const QStringList boxes = texts(answers);
    EXPECT_TRUE(std::any_of(boxes.begin(), boxes.end(), [&](const QString& b) { return b.endsWith(readOnly); }))
        << boxes.join(u'\n').toStdString();
    // The engine's own English wording must not reach any box. The database path and the test
    // folder are removed first, so only the message text itself is searched.
    for (const QString& box : boxes)
        EXPECT_FALSE(qdtest::withoutPaths(box, { mainDb, dir.path() }).contains(QStringLiteral("read-only")))
            << box.toStdString();
    EXPECT_FALSE(frm.p_RunSucceeded());
}

// Esc on an idle window hides it, disconnects the database and leaves the shut-down text in bold
// in the status label.
TEST_F(RavnelWindow, EscClosesTheIdleWindowAndClosesTheDatabase)
{
    qdtest::createZhevorDb(mainDb, QStringLiteral("1.4.9"));
    TfrmMain frm(commandLine(mainDb));
    frm.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frm));
    QTest::keyClick(&frm, Qt::Key_Escape);
    EXPECT_FALSE(frm.isVisible());
    EXPECT_FALSE(frm.dbQxr.Connected());
    EXPECT_EQ(frm.labStav->text(), QStringLiteral("Probíhá ukončování programu ..."));
    EXPECT_TRUE(frm.labStav->font().bold());
}

// The main database already at 1.7.9 gets no scripts, while last year's archive runs the full
// upgrade; the whole run succeeds without a single box.
TEST_F(RavnelWindow, AMainDatabaseAtTheTargetVersionIsLeftAloneAndItsArchiveUpgraded)
{
    const QString archive = qdtest::archivePath(dir.file(QStringLiteral("data")), year - 1);
    qdtest::createZhevorDb(mainDb, QStringLiteral("1.7.9"));
    qdtest::createZhevorDb(archive, QStringLiteral("1.4.9"), qdtest::ZhevorRows::Archive);
    ScopedAnswerer answers;
    TfrmMain frm(commandLine(mainDb));
    frm.show();
    frm.btnStartClick();
    EXPECT_TRUE(answers.records().empty()) << texts(answers).join(u'\n').toStdString();
    EXPECT_EQ(qdtest::versionOf(archive), QStringLiteral("1.7.9"));
    EXPECT_EQ(qdtest::versionOf(mainDb), QStringLiteral("1.7.9"));
    // The archive's way back before its upgrade, and the main database's
    // before its duplicate identification codes were cleared; no script ran
    // on the main database.
    QStringList made = backups();
    // Sorting puts "Zhevor_" before "zhevor<year>_" because the default case-sensitive sort orders
    // by code point, and upper-case 'Z' comes before lower-case 'z'.
    made.sort();
    ASSERT_EQ(made.size(), 2) << made.join(u' ').toStdString();
    EXPECT_TRUE(made[0].startsWith(QStringLiteral("Zhevor_"))) << made.join(u' ').toStdString();
    EXPECT_TRUE(made[1].startsWith(QStringLiteral("zhevor%1_").arg(year - 1)))
        << made.join(u' ').toStdString();
    for (const QString& log : logs())
        EXPECT_TRUE(log.startsWith(QStringLiteral("zhevor%1_").arg(year - 1))) << log.toStdString();
    // Six scripts and the listed programs.
    EXPECT_EQ(logs().size(), 7);
    // The archive carries no demo data; the main database was not touched.
    EXPECT_TRUE(qdtest::paramOf(archive, QStringLiteral("EVERYBODY"), QStringLiteral("DEMODATA"), QStringLiteral("DATA"))
                    .isEmpty());
    EXPECT_EQ(frm.labStav->text(), QStringLiteral("Aktualizace databáze Zhevor byla úspěšně dokončena."));
    EXPECT_TRUE(frm.p_RunSucceeded());
    // After a finished run the database settings button stays disabled while Start and the exit
    // button are enabled again. The progress bar is back at zero and the temporary connection
    // dbTmp is closed.
    EXPECT_FALSE(frm.btnDbSet->isEnabled());
    EXPECT_TRUE(frm.btnStart->isEnabled());
    EXPECT_TRUE(frm.btnKonec->isEnabled());
    EXPECT_TRUE(frm.aniMain->isHidden());
    EXPECT_TRUE(frm.btnChyby->isHidden());
    EXPECT_EQ(frm.pbMain->value(), 0);
    EXPECT_TRUE(frm.dbQxr.Connected());
    EXPECT_FALSE(frm.dbTmp.Connected());
}

// A version made of two versions joined by an underscore marks the main database as failed without
// stopping the run, so last year's archive still reaches 1.7.9.
TEST_F(RavnelWindow, AMainDatabaseWithABrokenVersionIsReportedAndTheArchivesStillRun)
{
    const QString archive = qdtest::archivePath(dir.file(QStringLiteral("data")), year - 1);
    qdtest::createZhevorDb(mainDb, QStringLiteral("1.5.2_1.6.0"));
    qdtest::createZhevorDb(archive, QStringLiteral("1.4.9"), qdtest::ZhevorRows::Archive);
    ScopedAnswerer answers;
    TfrmMain frm(commandLine(mainDb));
    frm.btnStartClick();
    EXPECT_EQ(qdtest::versionOf(archive), QStringLiteral("1.7.9"));
    EXPECT_EQ(qdtest::versionOf(mainDb), QStringLiteral("1.5.2_1.6.0"));
    // FailedDatabases and FailureMessages are read at the same index: entry 0 is the main database
    // and its message about the broken version.
    ASSERT_GE(Upg.FailedDatabases.size(), 2);
    EXPECT_EQ(Upg.FailedDatabases[0], mainDb);
    EXPECT_EQ(Upg.FailureMessages[0], QStringLiteral("Databáze %1 má chybnou verzi 1.5.2_1.6.0!").arg(mainDb));
    EXPECT_TRUE(Upg.FailedDatabases[1].isEmpty());
    EXPECT_EQ(texts(answers),
              QStringList{QStringLiteral("[Upozornění] Aktualizace neproběhla nebo pouze částečně!\r\nKontaktujte "
                                         "technickou podporu firmy QUELTAR s.r.o.")});
    EXPECT_EQ(frm.labStav->text(), QStringLiteral("Aktualizace databáze Zhevor byla přerušena chybou!"));
    EXPECT_FALSE(frm.btnChyby->isHidden());
    // The error dialog is found as a child of the window named frmErr; its database memo holds
    // exactly the main database's path.
    auto* form = static_cast<TfrmErr*>(frm.findChild<QDialog*>(QStringLiteral("frmErr")));
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->memDb->toPlainText(), mainDb);
}

// 1.4.8 is one step below the minimum 1.4.9, so exactly one warning appears and nothing runs: no
// log, no version change and no status text.
TEST_F(RavnelWindow, AMainDatabaseBelowTheMinimumGetsOnlyTheMinimumVersionWarning)
{
    qdtest::createZhevorDb(mainDb, QStringLiteral("1.4.8"));
    ScopedAnswerer answers;
    TfrmMain frm(commandLine(mainDb));
    frm.btnStartClick();
    ASSERT_EQ(answers.records().size(), 1u);
    EXPECT_EQ(answers.records()[0].caption, kUpozorneni);
    EXPECT_EQ(answers.records()[0].text,
              QStringLiteral("Minimální verze databáze Zhevor pro aktualizaci na verzi 1.7.9 je verze 1.4.9! Verze Vaší "
                             "databáze je 1.4.8.\r\n\r\nPro aktualizaci databáze na verzi 1.4.9 můžete použít nástroj, "
                             "který lze stáhnout z internetových stránek http://www.queltar.cz (sekce Podpora a "
                             "download).\r\n\r\nNelze provést aktualizaci."));
    EXPECT_EQ(qdtest::versionOf(mainDb), QStringLiteral("1.4.8"));
    EXPECT_TRUE(logs().isEmpty());
    EXPECT_TRUE(frm.labStav->text().isEmpty());
}

TEST_F(RavnelWindow, RecordsOfAnArchiveYearInTheMainDatabaseStopTheRunBeforeTheBackup)
{
    qdtest::createZhevorDb(mainDb, QStringLiteral("1.4.9"));
    // 1 January of last year is the cut-off: that day stays, the year before goes.
    qdtest::execOn(mainDb, QStringLiteral("INSERT INTO ZMENA (ID_ZMENA, DATUMCAS, POPIS) VALUES (901, '%1-01-01 00:00:00', "
                                          "'hranice');\n"
                                          "INSERT INTO ZMENA (ID_ZMENA, DATUMCAS, POPIS) VALUES (902, '%2-12-31 23:59:59', "
                                          "'stary');")
                               .arg(year - 1)
                               .arg(year - 2));
    ScopedAnswerer answers;
    TfrmMain frm(commandLine(mainDb));
    frm.btnStartClick();
    EXPECT_EQ(texts(answers),
              QStringList{QStringLiteral("[Upozornění] V hlavní databázi byly nalezeny záznamy, které patří do archivu!\r\n"
                                         "Seznam roků, které by měly být archivovány: %1\r\n\r\n"
                                         "Přerušte aktualizaci databáze, proveďte archivaci dat a následně spusťte znovu "
                                         "aktualizaci databáze.")
                              .arg(year - 2)});
    // The stop comes before any backup or script, so the data folder has no .gbk and the log
    // folder has no script log.
    EXPECT_EQ(qdtest::versionOf(mainDb), QStringLiteral("1.4.9"));
    EXPECT_TRUE(backups().isEmpty());
    EXPECT_TRUE(logs().isEmpty());
    EXPECT_TRUE(frm.labStav->text().isEmpty());
    EXPECT_TRUE(frm.btnChyby->isHidden());
}

// Two archives are upgraded after the main database. The older archive fails in its first script,
// while the main database and the newer archive still reach 1.7.9.
TEST_F(RavnelWindow, AnArchiveThatFailsIsListedAndTheNextOneIsStillUpgraded)
{
    const QString first = qdtest::archivePath(dir.file(QStringLiteral("data")), year - 2);
    const QString second = qdtest::archivePath(dir.file(QStringLiteral("data")), year - 1);
    qdtest::createZhevorDb(mainDb, QStringLiteral("1.4.9"));
    qdtest::createZhevorDb(first, QStringLiteral("1.4.9"), qdtest::ZhevorRows::Archive);
    qdtest::createZhevorDb(second, QStringLiteral("1.4.9"), qdtest::ZhevorRows::Archive);
    // The first script's first statement cannot run on this copy.
    qdtest::execOn(first, QStringLiteral("ALTER TABLE SUBJEKT ADD EMAIL VARCHAR(60);"));

    // The window is built before the answerer because the answerer's callback refers to frm; it is
    // shown so the mid-run screenshot has something to grab.
    TfrmMain frm(commandLine(mainDb));
    frm.show();
    bool refusedWhileBusy = false;
    bool shotTaken = false;
    // The callback runs while the mid-run error box is up. It takes the screenshot, then tries
    // close() and Esc. Each attempt raises its own refusal box through this same callback, which
    // returns that box's default button.
    ScopedAnswerer answers([&](const MessageRecord& record) {
        if (record.text.startsWith(QStringLiteral("Chyba při aktualizaci databáze Zhevor!"))) {
            // Mid-run: the window is busy and refuses to close.
            shotTaken = frm.grab().save(qdtest::artifactDir() + QStringLiteral("/ravnel_main_running.png"));
            frm.close();
            QTest::keyClick(&frm, Qt::Key_Escape);
            refusedWhileBusy = frm.isVisible() && frm.dbQxr.Connected();
        }
        return record.defaultButton;
    });
    frm.btnStartClick();

    EXPECT_TRUE(refusedWhileBusy);
    EXPECT_TRUE(shotTaken);
    const QStringList boxes = texts(answers);
    // Both the close and Esc were refused with the warning.
    EXPECT_EQ(boxes.count(QStringLiteral("[Upozornění] V průběhu aktualizace nelze ukončit program!")), 2)
        << boxes.join(u'\n').toStdString();
    // The main database and the newer archive reach 1.7.9 although the older archive failed
    // between them.
    EXPECT_EQ(qdtest::versionOf(mainDb), QStringLiteral("1.7.9"));
    EXPECT_EQ(qdtest::versionOf(first), QStringLiteral("1.4.9_1.5.2"));
    EXPECT_EQ(qdtest::versionOf(second), QStringLiteral("1.7.9"));
    EXPECT_EQ(Upg.FailedDatabases[0], first);
    EXPECT_TRUE(
        Upg.FailureMessages[0].startsWith(QStringLiteral("Chyba při aktualizaci archivu %1!").arg(first)));
    // The way back the failure names is the archive's own backup.
    EXPECT_TRUE(Upg.FailureMessages[0].contains(Upg.BackupFiles.value(first)))
        << Upg.FailureMessages[0].toStdString();
    EXPECT_TRUE(Upg.FailedDatabases[1].isEmpty());
    // A backup of the main database (its duplicate codes) and of each
    // archive; the import-database rebuild leaves its own.
    EXPECT_TRUE(backups().contains(QStringLiteral("dbimex_.gbk")));
    // Four backups in all: the main database's, one for each archive, and dbimex_.gbk from the
    // import rebuild.
    EXPECT_EQ(backups().size(), 4) << backups().join(u' ').toStdString();
    EXPECT_EQ(frm.labStav->text(), QStringLiteral("Aktualizace databáze Zhevor byla přerušena chybou!"));
    EXPECT_FALSE(frm.p_RunSucceeded());
    auto* form = static_cast<TfrmErr*>(frm.findChild<QDialog*>(QStringLiteral("frmErr")));
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->memDb->toPlainText(), first);
    EXPECT_TRUE(boxes.last().startsWith(QStringLiteral("[Upozornění] Aktualizace neproběhla nebo pouze částečně!")));
}

// The sync hook makes every write-out fail with EIO, so the backup cannot be completed.
TEST_F(RavnelWindow, AFailedBackupLeavesTheDatabaseAsItWas)
{
    qdtest::createZhevorDb(mainDb, QStringLiteral("1.4.9"));
    // The backup cannot be written out to the disk.
    qd::platform::setSyncHookForTests([](const QString&) { return EIO; });
    // A shared_ptr built from nullptr with a deleter still calls that deleter, so the hook is
    // cleared whenever the test body returns.
    const std::shared_ptr<void> resetHook(nullptr, [](void*) { qd::platform::setSyncHookForTests(nullptr); });

    ScopedAnswerer answers;
    TfrmMain frm(commandLine(mainDb));
    frm.btnStartClick();
    // No upgrade without the way back: the turn ends before any change,
    // saying why the backup failed.
    const QString text = QStringLiteral("[Upozornění] Zálohu databáze %1 se nepodařilo vytvořit!\r\n\r\n"
                                        "Chyba při záloze databáze!")
                             .arg(mainDb);
    const QString end = QStringLiteral("\r\n\r\nDatabáze nebyla změněna, aktualizace nebyla provedena.");
    const QStringList boxes = texts(answers);
    EXPECT_TRUE(std::any_of(boxes.begin(), boxes.end(), [&](const QString& box) {
        return box.startsWith(text) && box.endsWith(end);
    })) << boxes.join(u'\n').toStdString();
    // No box uses the question caption seen in the archive test, showing that no step after the
    // failed backup asked anything.
    for (const MessageRecord& r : answers.records())
        EXPECT_NE(r.caption, QStringLiteral("Dotaz"));
    EXPECT_EQ(qdtest::versionOf(mainDb), QStringLiteral("1.4.9"));
    // Two devices still share the code CZT00102, so the clearing of duplicate codes, which needs
    // the backup first, did not happen.
    EXPECT_EQ(qdtest::selectInt(
                  mainDb, QStringLiteral("SELECT COUNT(*) FROM ZARIZENI WHERE KOD_IDENT = 'CZT00102'")),
        2);
    EXPECT_TRUE(logs().isEmpty());
    EXPECT_EQ(Upg.FailedDatabases[0], mainDb);
    EXPECT_TRUE(boxes.contains(QStringLiteral("[Upozornění] ") + Upg.FailureMessages[0]))
        << Upg.FailureMessages[0].toStdString();
    // The entry says why, as the box did.
    EXPECT_TRUE(Upg.FailureMessages[0].contains(QStringLiteral("se nepodařilo uložit na disk")))
        << Upg.FailureMessages[0].toStdString();
    EXPECT_FALSE(frm.btnChyby->isHidden());
    EXPECT_FALSE(frm.p_RunSucceeded());
    // Why, and nothing that looks like a backup.
    EXPECT_FALSE(texts(answers).filter(QStringLiteral("se nepodařilo uložit na disk")).isEmpty())
        << texts(answers).join(u'\n').toStdString();
    // After the failed write, the database folder holds neither a backup nor a partial .qdpart
    // file.
    EXPECT_TRUE(QDir(QFileInfo(mainDb).path())
                    .entryList({ QStringLiteral("*.gbk"), QStringLiteral("*.qdpart") }, QDir::AllEntries)
                    .isEmpty());
}

// Runs against the shared Firebird server so a second attachment can be held open. The fixture is
// not used here, so the environment, the program path and Upg are set up by hand.
TEST(RavnelWindowServer, ASecondAttachmentAndTheAnswerNoLeaveTheDatabaseUnchanged)
{
    auto& srv = qdtest::FbServer::shared();
    qdtest::TempDir dir;
    qdtest::ScopedEnv registry("QD_REGISTRY_DIR", dir.file(QStringLiteral("registry")));
    qdtest::ScopedEnv tmp("TMPDIR", dir.file(QStringLiteral("tmp")));
    QDir().mkpath(dir.file(QStringLiteral("tmp")));
    const QString program = qdtest::makeProgramFolder(dir.path());
    qd::platform::setProgramPath(program + QStringLiteral("/ravnel"));
    Upg.reset();

    const QString folder = srv.dataDir() + QStringLiteral("/ravnel-window");
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const QString name = srv.dbName(folder + QStringLiteral("/Zhevor.gdb"));
    qdtest::createZhevorServerDb(name, srv.params(), QStringLiteral("1.4.9"));
    // other stays attached for the whole run, so the window finds another user of the same
    // database.
    qd::fb::Database other;
    other.DatabaseName = name;
    other.DBParams = srv.params();
    other.Open();

    TRavnelCommandLine cmd;
    cmd.Database = name;
    cmd.User = qdtest::FbServer::user();
    cmd.Password = qdtest::FbServer::password();
    // Answers No only to the continue question and gives the default button to every other box.
    ScopedAnswerer answers([](const MessageRecord& record) {
        return record.caption == QStringLiteral("Pokračovat v aktualizaci?") ? Button::No : record.defaultButton;
    });
    {
        TfrmMain frm(cmd);
        ASSERT_TRUE(frm.dbQxr.Connected());
        frm.btnStartClick();
        EXPECT_TRUE(frm.labStav->text().isEmpty());
        EXPECT_TRUE(frm.btnChyby->isHidden());
    }
    QStringList captions;
    for (const MessageRecord& r : answers.records())
        captions << r.caption;
    // Exactly two boxes appear: the information about the other attachment, then the question
    // answered No.
    EXPECT_EQ(captions, (QStringList{QStringLiteral("Informace"), QStringLiteral("Pokračovat v aktualizaci?")}));
    // Above 1.4.0 the box has no list: the logged-users dialog shows the sessions.
    EXPECT_TRUE(answers.records()[0].text.endsWith(QStringLiteral("který používá stejnou databázi.")));

    // The version is read through the second attachment in its own transaction, which is committed
    // before that attachment closes.
    qd::fb::Query q(&other, &other.DefaultTransaction());
    other.DefaultTransaction().StartTransaction();
    q.SetSQLText(QStringLiteral("SELECT VALUE_S FROM QXR$PARAMS WHERE SEKCE = 'DATABASE' AND NAZEV = 'VERSION'"));
    q.ExecQuery();
    EXPECT_EQ(q.Fields(0).AsString(), QStringLiteral("1.4.9"));
    q.Close();
    other.DefaultTransaction().Commit();
    other.Close();
    EXPECT_TRUE(QDir(folder).entryList({QStringLiteral("*.gbk")}, QDir::Files).isEmpty());
    // No statement log: only the run's failure list.
    for (const QString& file :
        QDir(dir.file(QStringLiteral("tmp/qd-%1/zhevor_upg").arg(getuid()))).entryList(QDir::Files))
        EXPECT_EQ(file, QString::fromLatin1(kFailureListFile));
    // Restored by hand, since this test has no fixture destructor to do it.
    qd::platform::setProgramPath(QCoreApplication::applicationFilePath());
}

} // namespace
