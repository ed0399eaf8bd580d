// Start-up of the window: mode, product rows, the database row and its gates.
#include "keslinfixture.h"

#include "controls/AEdit.h"
#include "database/fIBServer.h"
#include "platform/registry/registry.h"
#include "support/QDWait.h"
#include "tests/support/fbtestdb.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProgressBar>
#include <QPushButton>

#include <ostream>

namespace keslintest {
namespace {

using qd::platform::Button;

class KeslinRows : public KeslinFixture { };

QString colorOf(const QLabel* label) { return label->property("fontColor").toString(); }

TEST_F(KeslinRows, MainModeShowsInstalledOfferedAndMissingProducts)
{
    createDatabase(QStringLiteral("1.7.9"));
    writeKeslinIni({
        { "ZHEVOR", { { "Verze", "1.7.9" } } },
        { "JOQ",
            { { "Nazev", u8("JOQ 8 - evidence odpadů (nová)") }, { "Verze", "8.1.0.5" },
                { "Datum", "1.2.2024" } } },
        { "PULNA", { { "Verze", "8.2.0.0" } } },
        { "VRIX", { { "Nazev", "VRIX 8" }, { "Verze", "8.0.0.1" } } },
        { "PUXA", { { "Vydani", u8("vydání 3") } } },
    });
    installProduct("JOQ8", "joq8.EXE", 8, 1, 0, 4); // the name in another case still counts
    installProduct(u8("Pulna odpadů"), "PULNA.exe", 8, 1, 0, 0);
    installProduct("PUXA8", "PUXA8.exe", 2, 0, 0, 7);
    addInstaller("JOQupg.exe");
    addInstaller("PUXAupg.exe");
    addInstaller("VRIXupg.exe");
    answers->push(Button::No); // the location offer for VRIX

    auto form = showWindow();
    EXPECT_TRUE(form->pnlMain->isVisible());
    EXPECT_FALSE(form->pnlMyrk->isVisible());
    EXPECT_TRUE(form->imgMain->isVisible());
    EXPECT_FALSE(form->imgMyrk->isVisible());
    EXPECT_FALSE(form->p_Terminated());
    // The start-up checks ran under the wait window, which is gone again.
    ASSERT_NE(p_WaitWindow(), nullptr);
    EXPECT_FALSE(p_WaitWindow()->isVisible());

    // Database current: shown, not offered.
    EXPECT_EQ(lab(*form, "labDb2")->text(), u8("stará verze: 1.7.9"));
    EXPECT_EQ(lab(*form, "labDb3")->text(), u8("nová verze: 1.7.9"));
    EXPECT_FALSE(form->offers().db);
    EXPECT_FALSE(lab(*form, "labDb1")->isEnabled());

    // Installed and offered.
    EXPECT_EQ(lab(*form, "labJoq1")->text(), u8("JOQ 8 - evidence odpadů (nová)"));
    EXPECT_EQ(lab(*form, "labJoq2")->text(), u8("stará verze: 8.1.0.4"));
    EXPECT_EQ(lab(*form, "labJoq3")->text(), u8("nová verze: 8.1.0.5, 1.2.2024"));
    EXPECT_TRUE(form->offers().joq);
    EXPECT_TRUE(lab(*form, "labJoq1")->isEnabled());
    EXPECT_EQ(colorOf(lab(*form, "labJoqSetDir")), "clGrayText");
    EXPECT_FALSE(lab(*form, "labJoqSetDir")->isHidden());

    // Installed without an installer: the link goes.
    EXPECT_EQ(lab(*form, "labPulna1")->text(), u8("PULNA 8 - sklad odpadů"));
    EXPECT_EQ(lab(*form, "labPulna2")->text(), u8("stará verze: 8.1.0.0"));
    EXPECT_EQ(lab(*form, "labPulna3")->text(), u8("aktualizace není k dispozici"));
    EXPECT_FALSE(form->offers().pulna);
    EXPECT_FALSE(lab(*form, "labPulna1")->isEnabled());
    EXPECT_TRUE(lab(*form, "labPulnaSetDir")->isHidden());
    EXPECT_FALSE(form->notFound(TRowId::rPulna));

    // Not installed: the row keeps its start texts and the offer is made.
    EXPECT_EQ(lab(*form, "labVrix2")->text(), u8("program není nainstalován"));
    EXPECT_EQ(lab(*form, "labVrix3")->text(), "");
    EXPECT_FALSE(form->offers().vrix);
    EXPECT_FALSE(lab(*form, "labVrix1")->isEnabled());
    EXPECT_FALSE(lab(*form, "labVrixSetDir")->isHidden());
    EXPECT_EQ(colorOf(lab(*form, "labVrixSetDir")), "clWindowText");
    EXPECT_TRUE(form->notFound(TRowId::rVrix));

    // Edition alone, default caption.
    EXPECT_EQ(lab(*form, "labPuxa1")->text(), u8("PUXA 8 - evidence obalů"));
    EXPECT_EQ(lab(*form, "labPuxa2")->text(), u8("stará verze: 2.0.0.7"));
    EXPECT_EQ(lab(*form, "labPuxa3")->text(), u8("vydání 3"));
    EXPECT_TRUE(form->offers().puxa);

    // Only VRIX was carried and missing; JOQ and PUXA were found.
    EXPECT_EQ(boxTexts(),
        QStringList {
            u8("[Dotaz] Na počítači nebyla nalezena instalace programu VRIX 8, přejete si nastavit cestu "
               "k programu ručně?") });
    EXPECT_TRUE(form->btnUpg->isEnabled());
    screenshot(*form, QStringLiteral("keslin_main_mode.png"));
}

// Captions and versions come from Keslin.ini and the registry: a text that
// begins with a tag is shown as typed, never drawn as rich text.
TEST_F(KeslinRows, LabelsShowDataAsPlainText)
{
    createDatabase(QStringLiteral("1.7.9"));
    writeKeslinIni({ { "ZHEVOR", { { "Verze", "1.7.9" } } },
        { "JOQ", { { "Nazev", "<b>JOQ</b> <img src=x>" }, { "Verze", "<i>8.1</i>" } } } });
    installProduct("JOQ8", "JOQ8.exe", 8, 1, 0, 4);
    addInstaller("JOQupg.exe");
    auto form = showWindow();
    ASSERT_EQ(lab(form, "labJoq1")->text(), "<b>JOQ</b> <img src=x>");
    ASSERT_EQ(lab(form, "labJoq3")->text(), u8("nová verze: <i>8.1</i>"));
    for (const QLabel* label : form->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
}

// The launcher's wait line is longer than the wait window's usual label: it
// is shown whole (wider window or wrapped), with the fonts a Debian desktop
// has (DejaVu Sans for Tahoma).
TEST_F(KeslinRows, WaitLineIsShownWhole)
{
    const bool launcher = p_WaitLauncherVariant();
    p_SetWaitLauncherVariant(true);
    const QString line = u8("Probíhá ověřování verze databázového serveru a databáze.");
    TfrmQDWait* wnd = p_ShowWait(line, u8("Čekejte prosím..."), 0, nullptr);
    ASSERT_NE(wnd, nullptr);
    const QLabel* label = wnd->labStav1;
    const int room = label->contentsRect().width();
    if (label->wordWrap())
        EXPECT_LE(label->heightForWidth(room), label->height());
    else
        EXPECT_LE(label->fontMetrics().horizontalAdvance(line), room);
    EXPECT_LE(wnd->width(), 489);
    EXPECT_LE(label->geometry().bottom(), wnd->labStav2->geometry().top());
    EXPECT_LE(wnd->labStav2->geometry().bottom(), wnd->pbWait->geometry().top());
    QDir().mkpath(qdtest::artifactDir());
    EXPECT_TRUE(wnd->grab().save(qdtest::artifactDir() + QStringLiteral("/keslin_wait_line.png")));
    p_HideWait(false);
    p_SetWaitLauncherVariant(launcher);
}

TEST_F(KeslinRows, XandorTakesPrecedenceOverVrix)
{
    createDatabase(QStringLiteral("1.7.9"));
    writeKeslinIni({ { "ZHEVOR", { { "Verze", "1.7.9" } } }, { "XNDR", { { "Verze", "3.0.0.0" } } },
        { "VRIX", { { "Verze", "8.0.0.9" } } } });
    const QString xandor = installProduct("Xandor", "Xandor.exe", 2, 9, 0, 0);
    installProduct("VRIX8", "VRIX8.exe", 8, 0, 0, 1);
    addInstaller("Xandorupg.exe");
    addInstaller("VRIXupg.exe");

    auto form = showWindow();
    EXPECT_EQ(lab(*form, "labVrix1")->text(), u8("Lumiera - evidence správních řízení"));
    EXPECT_EQ(lab(*form, "labVrix2")->text(), u8("stará verze: 2.9.0.0"));
    EXPECT_EQ(lab(*form, "labVrix3")->text(), u8("nová verze: 3.0.0.0"));
    EXPECT_TRUE(form->offers().xandor);
    EXPECT_FALSE(form->offers().vrix);
    EXPECT_TRUE(lab(*form, "labVrix1")->isEnabled());
    EXPECT_EQ(form->vrixDir(), xandor + "/");
    EXPECT_EQ(form->rowVersion(TProductStep::psXandor).offered, "3.0.0.0");
}

TEST_F(KeslinRows, VrixIsShownWhenXandorIsMissing)
{
    createDatabase(QStringLiteral("1.7.9"));
    writeKeslinIni({ { "ZHEVOR", { { "Verze", "1.7.9" } } }, { "VRIX", { { "Verze", "8.0.0.9" } } } });
    // A key without its executable counts as not installed.
    qd::platform::Registry reg(qd::platform::HKEY_LOCAL_MACHINE, qd::platform::KEY_ALL_ACCESS);
    ASSERT_TRUE(reg.OpenKey("\\Software\\QUELTAR\\Xandor", true));
    reg.WriteString("RootDirectory", root_.path());
    installProduct("VRIX8", "VRIX8.exe", 8, 0, 0, 1);
    addInstaller("VRIXupg.exe");

    auto form = showWindow();
    EXPECT_EQ(lab(*form, "labVrix1")->text(), u8("VRIX 8 - evidence správních řízení"));
    EXPECT_TRUE(form->offers().vrix);
    EXPECT_FALSE(form->offers().xandor);
    EXPECT_FALSE(form->notFound(TRowId::rVrix));
}

TEST_F(KeslinRows, OldDatabaseIsOffered)
{
    createDatabase(QStringLiteral("1.7.8"));
    writeKeslinIni({ { "ZHEVOR", { { "Verze", "1.7.9" }, { "DbMin", "1.4.9" } } } });
    auto form = showWindow();
    EXPECT_FALSE(form->p_Terminated());
    EXPECT_TRUE(form->offers().db);
    EXPECT_EQ(lab(*form, "labDb2")->text(), u8("stará verze: 1.7.8"));
    EXPECT_TRUE(lab(*form, "labDb1")->isEnabled());
    EXPECT_TRUE(boxTexts().isEmpty()) << boxTexts().join('\n').toStdString();
}

TEST_F(KeslinRows, ArchiveOlderThanRequiredOffersTheDatabase)
{
    const QString main = createDatabase(QStringLiteral("1.7.9"));
    createArchive(2011, QStringLiteral("1.7.9"));
    createArchive(2012, QStringLiteral("1.7.5"));
    writeKeslinIni({ { "ZHEVOR", { { "Verze", "1.7.9" } } } });

    auto form = showWindow();
    EXPECT_TRUE(form->offers().db);
    EXPECT_EQ(lab(*form, "labDb2")->text(), u8("stará verze: 1.7.5 (archivní databáze)"));
    EXPECT_TRUE(lab(*form, "labDb1")->isEnabled());
    EXPECT_EQ(form->database().DatabaseName, main);
}

// The rows are the truth, as the upgrade state reads them: a database at
// the required version that still owes work (its import rebuild, a
// post-upgrade step of an archive) is offered, and its row says so in
// words, never with the raw marker.
TEST_F(KeslinRows, OwedWorkOffersTheDatabaseAtItsPlainVersion)
{
    struct Case {
        const char* name;
        const char* mainVersion;
        QStringList mainRows;
        QStringList archiveRows; // of the archive of 2012 at 1.7.9
        bool offered;
        const char* shown;
    };
    const Case cases[] = {
        { "import rebuild owed", "1.7.9", { "IMPORTDB" }, {}, true,
            "stará verze: 1.7.9 (nedokončená aktualizace)" },
        { "post steps owed", "1.7.9_post", { "POST:PRELIST" }, {}, true,
            "stará verze: 1.7.9 (nedokončená aktualizace)" },
        { "archive owes a step", "1.7.9", {}, { "POST:GENERATORS" }, true,
            "stará verze: 1.7.9 (nedokončená aktualizace) (archivní databáze)" },
        // A row is read as every program reads it: trimmed, upper-cased.
        { "lower-case step row", "1.7.9", { "post:generators" }, {}, true,
            "stará verze: 1.7.9 (nedokončená aktualizace)" },
        { "structure owed", "1.7.9", { "Structure" }, {}, true,
            "stará verze: 1.7.9 (nedokončená aktualizace)" },
        // An archive never runs a main database's step: it owes nothing.
        { "archive holds a main database's step", "1.7.9", {}, { "POST:P_UPDATEPSC", "IMPORTDB" }, false,
            "stará verze: 1.7.9" },
        { "nothing owed", "1.7.9", { "START", "SUBJEKT_BU" }, {}, false, "stará verze: 1.7.9" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString main = createDatabase(QString::fromLatin1(c.mainVersion));
        for (const QString& row : c.mainRows)
            addOwedRow(main, row);
        createArchive(2012, QStringLiteral("1.7.9"));
        for (const QString& row : c.archiveRows)
            addOwedRow(QFileInfo(main).path() + QStringLiteral("/zhevor2012.fdb"), row);
        writeKeslinIni({ { "ZHEVOR", { { "Verze", "1.7.9" }, { "DbMin", "1.4.9" } } } });

        auto form = showWindow();
        EXPECT_FALSE(form->p_Terminated());
        EXPECT_TRUE(boxTexts().isEmpty()) << boxTexts().join('\n').toStdString();
        EXPECT_EQ(form->offers().db, c.offered);
        EXPECT_EQ(lab(*form, "labDb2")->text(), u8(c.shown));
        EXPECT_EQ(lab(*form, "labDb1")->isEnabled(), c.offered);
        EXPECT_EQ(form->database().DatabaseName, main);
    }
}

// Rows that cannot be read are no "nothing owed": the database is offered
// and its row says that the state of its upgrade is unknown.
TEST_F(KeslinRows, UnreadableOwedRowsOfferTheDatabase)
{
    const QString path = root_.path() + QStringLiteral("/data/zhevor.fdb");
    QDir().mkpath(QFileInfo(path).path());
    {
        qd::fb::Database db;
        db.DatabaseName = path;
        db.DBParams = { QStringLiteral("user_name=SYSDBA"), QStringLiteral("lc_ctype=WIN1250") };
        db.CreateDatabase({});
        // A table the version reader can read but the owed-work reader cannot.
        qdtest::runSqlScript(db,
            QStringLiteral("CREATE TABLE QXR$PARAMS (UZIV VARCHAR(40), SEKCE VARCHAR(40), NAZEV VARCHAR(60), "
                           "VALUE_S VARCHAR(200));\n"
                           "INSERT INTO QXR$PARAMS VALUES ('QXR$PARAMS', 'DATABASE', 'VERSION', '1.7.9');"));
        db.Close();
    }
    storeConnection(path);
    writeKeslinIni({ { "ZHEVOR", { { "Verze", "1.7.9" } } } });
    addInstaller("Ravnel.exe");

    auto form = showWindow();
    EXPECT_FALSE(form->p_Terminated());
    EXPECT_TRUE(form->offers().db);
    EXPECT_TRUE(form->heldDb().unreadable);
    EXPECT_EQ(form->heldDb().state.PlainVersion, "1.7.9");
    EXPECT_EQ(lab(*form, "labDb2")->text(), u8("stará verze: 1.7.9 (stav aktualizace nezjištěn)"));
    EXPECT_TRUE(lab(*form, "labDb2")
                    ->toolTip()
                    .startsWith(u8("Nelze zjistit, zda je aktualizace databáze dokončena: ")))
        << lab(*form, "labDb2")->toolTip().toStdString();

    form->btnUpg->click();
    EXPECT_EQ(runLines(), QStringList { "Ravnel.exe <-s>" });
    EXPECT_TRUE(form->labStav->text().startsWith(
        u8("Aktualizace nebyla dokončena. Aktualizace databáze nebyla dokončena: u databáze nelze zjistit, "
           "zda je její aktualizace dokončena (")))
        << form->labStav->text().toStdString();
}

// A main database named otherwise than "zhevor." beside its archives: the
// archives are the files the scan probed, never the main database again (it
// used to be reopened as its own archive without end).
TEST_F(KeslinRows, MainDatabaseWithAnotherNameFindsItsArchives)
{
    const QString zhevor = createDatabase(QStringLiteral("1.7.9"));
    const QString main = QFileInfo(zhevor).path() + QStringLiteral("/kopie.fdb");
    ASSERT_TRUE(QFile::rename(zhevor, main));
    storeConnection(main);
    createArchive(2012, QStringLiteral("1.7.5"));
    writeKeslinIni({ { "ZHEVOR", { { "Verze", "1.7.9" } } } });

    auto form = showWindow();
    EXPECT_FALSE(form->p_Terminated());
    EXPECT_TRUE(form->offers().db);
    EXPECT_EQ(lab(*form, "labDb2")->text(), u8("stará verze: 1.7.5 (archivní databáze)"));
    EXPECT_EQ(form->database().DatabaseName, main);
}

TEST(KeslinArchiveNames, TheNamesTheScanProbes)
{
    EXPECT_EQ(p_ArchiveScanName("/data/kopie.FDB", 2012), "/data/zhevor2012.fdb");
    EXPECT_EQ(p_ArchiveScanName("/Data/zhevor.fdb", 2011), "/Data/zhevor2011.fdb");
    EXPECT_EQ(p_ArchiveScanName("srv/3051:D:\\Data\\Kopie.gdb", 2010), "srv/3051:D:\\Data\\zhevor2010.gdb");
    EXPECT_TRUE(p_SameDatabaseName("C:\\Data\\ZHEVOR2010.GDB", "c:\\data\\zhevor2010.gdb"));
    EXPECT_FALSE(p_SameDatabaseName("/Data/zhevor2010.fdb", "/data/zhevor2010.fdb"));
}

TEST_F(KeslinRows, AllArchivesCurrentShowsTheLastArchiveProbed)
{
    const QString main = createDatabase(QStringLiteral("1.7.9"));
    createArchive(2011, QStringLiteral("1.7.9"));
    createArchive(2013, QStringLiteral("1.7.9"));
    writeKeslinIni({ { "ZHEVOR", { { "Verze", "1.7.9" } } } });

    auto form = showWindow();
    EXPECT_FALSE(form->offers().db);
    EXPECT_EQ(lab(*form, "labDb2")->text(), u8("stará verze: 1.7.9"));
    EXPECT_EQ(form->database().DatabaseName, main);
}

// Keslin only reads the archive list. An archive it cannot open (gone from
// a share, damaged) may owe work: the update is offered for it and the row
// says so; its row stays for Ravnel's run, which names it as a failure. An
// archive that opens but is not listed gets no row from Keslin either.
TEST_F(KeslinRows, ArchivesThatCannotBeOpenedAreOfferedAndKeepTheirRows)
{
    struct Case {
        const char* name;
        QList<int> listed; // ARCHIVACE rows before the window
        QList<int> damaged; // files that are there but no database
        const char* shown; // empty: not offered, "stará verze: 1.7.9"
        QList<int> unopened;
    };
    const Case cases[] = {
        { "listed archive gone", { 2012 }, {}, "stará verze: 1.7.9 (archiv roku 2012 nelze otevřít)",
            { 2012 } },
        { "damaged archive not listed", {}, { 2013 }, "stará verze: 1.7.9 (archiv roku 2013 nelze otevřít)",
            { 2013 } },
        { "gone and damaged", { 2012, 2013 }, { 2013 },
            "stará verze: 1.7.9 (archivy let 2012, 2013 nelze otevřít)", { 2012, 2013 } },
        { "every archive opens", {}, {}, "", {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString main = createDatabase(QStringLiteral("1.7.9"));
        const QString folder = QFileInfo(main).path();
        // A current archive the list does not name yet.
        createArchive(2011, QStringLiteral("1.7.9"));
        for (const int year : c.damaged) {
            QFile junk(folder + QStringLiteral("/zhevor%1.fdb").arg(year));
            ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
            junk.write(QByteArray(16384, 'x'));
        }
        for (const int year : c.listed)
            addArchiveRow(main, year);
        const QStringList rowsBefore = archiveRows(main);
        writeKeslinIni({ { "ZHEVOR", { { "Verze", "1.7.9" }, { "DbMin", "1.4.9" } } } });

        auto form = showWindow();
        EXPECT_FALSE(form->p_Terminated());
        EXPECT_TRUE(boxTexts().isEmpty()) << boxTexts().join('\n').toStdString();
        const bool offered = *c.shown != 0;
        EXPECT_EQ(form->offers().db, offered);
        EXPECT_EQ(lab(*form, "labDb2")->text(), offered ? u8(c.shown) : u8("stará verze: 1.7.9"));
        EXPECT_EQ(lab(*form, "labDb1")->isEnabled(), offered);
        QStringList sentences;
        for (const int year : c.unopened)
            sentences << u8("Archiv roku %1 (%2/zhevor%1.fdb) nelze otevřít, je třeba spustit aktualizaci "
                            "databáze.")
                             .arg(year)
                             .arg(folder);
        EXPECT_EQ(form->labStav->text(), sentences.join(' '));
        // The reason each could not be opened is at hand.
        if (c.listed.contains(2012)) {
            EXPECT_TRUE(
                lab(*form, "labDb2")->toolTip().contains(u8("Soubor archivní databáze nebyl nalezen.")))
                << lab(*form, "labDb2")->toolTip().toStdString();
        }
        EXPECT_EQ(form->database().DatabaseName, main);
        form.reset();
        EXPECT_EQ(archiveRows(main), rowsBefore);
    }
}

TEST_F(KeslinRows, DatabaseOlderThanDbMinEndsTheProgram)
{
    createDatabase(QStringLiteral("1.4.8"));
    writeKeslinIni({ { "ZHEVOR", { { "Verze", "1.7.9" }, { "DbMin", "1.4.9" } } } });
    installProduct("JOQ8", "JOQ8.exe", 8, 1, 0, 4);

    auto form = showWindow();
    EXPECT_TRUE(form->p_Terminated());
    EXPECT_EQ(boxTexts(),
        QStringList {
            u8("[Upozornění] Tato aktualizace není určena pro verzi databáze 1.4.8!\r\nProvedte "
               "aktualizaci databaze na verzi 1.4.9 nebo kontaktujte technickou podporu na telefonním "
               "čísle +420 555 010 200.") });
    // The rows after the gate are not filled.
    EXPECT_EQ(lab(*form, "labJoq2")->text(), u8("program není nainstalován"));
}

TEST_F(KeslinRows, UnreachableServerEndsTheProgram)
{
    writeKeslinIni({ { "ZHEVOR", { { "Verze", "1.7.9" } } } });
    // Nothing listens on port 1; the settings dialog counts as cancelled.
    storeConnection(QStringLiteral("127.0.0.1/1:/data/zhevor.fdb"));
    auto form = showWindow();
    EXPECT_TRUE(form->p_Terminated());
    ASSERT_FALSE(boxTexts().isEmpty());
    EXPECT_EQ(boxTexts().last(),
        u8("[Nevhodná verze databáze] Nepodařilo se ověřit verzi databáze, kontaktujte prosím technickou "
           "podporu na tel. čísle +420 555 010 200."));
}

TEST_F(KeslinRows, StoredConnectionWithoutTypedValuesStillStarts)
{
    const QString path = createDatabase(QStringLiteral("1.7.8"));
    storeConnection(path, false);
    writeKeslinIni({ { "ZHEVOR", { { "Verze", "1.7.9" } } } });
    auto form = showWindow();
    EXPECT_FALSE(form->p_Terminated());
    EXPECT_TRUE(form->offers().db);
    EXPECT_EQ(lab(*form, "labDb2")->text(), u8("stará verze: 1.7.8"));
    // The successful connection was stored again, now complete.
    qd::platform::Registry reg(qd::platform::HKEY_CURRENT_USER, qd::platform::KEY_READ);
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\QUELTAR\\Zhevor"));
    EXPECT_EQ(reg.ReadBool("LoginPrompt"), std::optional<bool>(false));
    EXPECT_EQ(reg.ReadInteger("SQLDialect"), std::optional<std::int32_t>(3));
    EXPECT_EQ(reg.ReadString("DatabaseName"), std::optional<QString>(path));
}

// A second product database elsewhere, as the settings dialog could pick it.
QString createOtherDatabase(const QString& folder, const QString& version)
{
    QDir().mkpath(folder);
    qd::fb::Database db;
    db.DatabaseName = folder + QStringLiteral("/zhevor.fdb");
    db.DBParams = { QStringLiteral("user_name=SYSDBA"), QStringLiteral("lc_ctype=WIN1250") };
    db.CreateDatabase({});
    qdtest::runSqlScript(
        db, qdtest::readScriptFile(qdtest::sourcePath(QStringLiteral("demo/schema/zhevor_schema.sql"))));
    qdtest::runSqlScript(db,
        QStringLiteral("INSERT INTO QXR$PARAMS (UZIV, KOD_PROG, SEKCE, NAZEV, DATATYP, VALUE_S) "
                       "VALUES ('QXR$PARAMS', 'QXR', 'DATABASE', 'VERSION', 'S', '%1');")
            .arg(version));
    db.Close();
    return db.DatabaseName;
}

std::optional<QString> storedDatabaseName()
{
    qd::platform::Registry reg(qd::platform::HKEY_CURRENT_USER, qd::platform::KEY_READ);
    if (!reg.OpenKeyReadOnly(QStringLiteral("\\Software\\QUELTAR\\Zhevor")))
        return std::nullopt;
    return reg.ReadString(QStringLiteral("DatabaseName"));
}

// Answers the server settings dialog: a local database file, or Storno when
// the file is empty. Records the database the dialog was loaded with.
class ServerDialogScript {
public:
    explicit ServerDialogScript(const QString& file)
        : handler_([this, file](QDialog& dialog) {
            auto& frm = dynamic_cast<TfrmIBServer&>(dialog);
            loadedWith << frm.edtDatabase->text();
            if (file.isEmpty())
                return int(QDialog::Rejected);
            frm.edtServer->clear();
            frm.edtDatabase->setText(file);
            return int(QDialog::Accepted);
        })
    {
    }
    QStringList loadedWith;

private:
    qd::platform::ScopedDialogHandler handler_;
};

TEST_F(KeslinRows, DatabaseLinkSwitchesTheConnectionAndDecidesTheRowAgain)
{
    const QString main = createDatabase(QStringLiteral("1.7.9"));
    writeKeslinIni({ { "ZHEVOR", { { "Verze", "1.7.9" } } } });
    auto form = showWindow();
    ASSERT_FALSE(form->offers().db);
    const QString other
        = createOtherDatabase(root_.path() + QStringLiteral("/other"), QStringLiteral("1.7.8"));

    {
        // Storno changes nothing.
        ServerDialogScript cancel { QString() };
        form->labSetDbClick();
        EXPECT_EQ(cancel.loadedWith, QStringList { main });
        EXPECT_EQ(form->database().DatabaseName, main);
        EXPECT_FALSE(form->offers().db);
        EXPECT_EQ(storedDatabaseName(), std::optional<QString>(main));
    }
    {
        ServerDialogScript choose { other };
        form->labSetDbClick();
        EXPECT_EQ(choose.loadedWith, QStringList { main });
    }
    EXPECT_EQ(form->database().DatabaseName, other);
    EXPECT_TRUE(form->offers().db);
    EXPECT_EQ(lab(*form, "labDb2")->text(), u8("stará verze: 1.7.8"));
    EXPECT_EQ(lab(*form, "labDb3")->text(), u8("nová verze: 1.7.9"));
    EXPECT_TRUE(lab(*form, "labDb1")->isEnabled());
    EXPECT_EQ(form->heldDbVersion(), "1.7.8");
    // The chosen connection is the stored one, for Ravnel as well.
    EXPECT_EQ(storedDatabaseName(), std::optional<QString>(other));
    EXPECT_TRUE(boxTexts().isEmpty()) << boxTexts().join('\n').toStdString();
    EXPECT_FALSE(form->p_Terminated());
}

TEST_F(KeslinRows, MissingConnectionWarnsThenAsksForIt)
{
    const QString main = createDatabase(QStringLiteral("1.7.8"));
    {
        // The window as created, before anything was loaded into it.
        TfrmMain form;
        ASSERT_TRUE(form.database().DatabaseName.isEmpty());
        ServerDialogScript choose { main };
        EXPECT_TRUE(form.p_DbConnect());
        EXPECT_EQ(boxTexts(),
            QStringList { u8("[Upozornění] Není nastavené připojení k hlavní databázi (soubor Zhevor.gdb)!"
                             "\r\n\r\nObvyklé umístění u nesíťové instalace je:\r\nC:\\Program "
                             "Files\\Queltar\\Zhevor\\Zhevor.gdb") });
        EXPECT_EQ(lab(form, "labDb2")->text(), u8("stará verze: 1.7.8"));
        EXPECT_FALSE(form.p_Terminated());
        EXPECT_EQ(storedDatabaseName(), std::optional<QString>(main));
    }
    answers->clear();
    {
        TfrmMain form;
        ServerDialogScript cancel { QString() };
        EXPECT_FALSE(form.p_DbConnect());
        EXPECT_EQ(boxTexts().size(), 1);
        // Storno ends the program.
        EXPECT_TRUE(form.p_Terminated());
    }
}

struct MyrkDbCase {
    const char* name; // of the test case, stable from run to run
    const char* installed;
    const char* offered;
    bool offeredFlag;
    const char* label2;
    const char* label3;
};

// CTest names each case after what this prints (the registration turns
// "/<index>  # GetParam() = <printed>" into "/<printed>"), so it is one word
// that stays the same from run to run.
void PrintTo(const MyrkDbCase& c, std::ostream* os) { *os << c.name; }

class KeslinMyrkDb : public KeslinFixture, public ::testing::WithParamInterface<MyrkDbCase> { };

TEST_P(KeslinMyrkDb, MonthVersionsDecideTheOffer)
{
    const MyrkDbCase& c = GetParam();
    writeKeslinIni({ { "DBMYRK", { { "Nazev", "M.Y.R.K. data" }, { "Verze", c.offered } } } });
    const QString dbDir = root_.path() + "/myrkdb";
    QDir().mkpath(dbDir);
    QFile(dbDir + "/MYRK.IDB").open(QIODevice::WriteOnly);
    // Under HKEY_CURRENT_USER only: the machine key has no database folder.
    qd::platform::Registry user(qd::platform::HKEY_CURRENT_USER, qd::platform::KEY_ALL_ACCESS);
    ASSERT_TRUE(user.OpenKey("\\Software\\QUELTAR\\MYRK", true));
    user.WriteString("DatabaseDirectory", dbDir);
    user.WriteString("Version", c.installed);

    auto form = showWindow();
    EXPECT_EQ(form->offers().myrkDb, c.offeredFlag);
    EXPECT_EQ(lab(*form, "lblDbMyrk1")->text(), "M.Y.R.K. data");
    EXPECT_EQ(lab(*form, "lblDbMyrk2")->text(), u8(c.label2));
    EXPECT_EQ(lab(*form, "lblDbMyrk3")->text(), u8(c.label3));
    EXPECT_EQ(lab(*form, "lblDbMyrk1")->isEnabled(), c.offeredFlag);
    EXPECT_TRUE(form->btnUpg->isEnabled());
    EXPECT_FALSE(form->p_Terminated());
}

INSTANTIATE_TEST_SUITE_P(Cases, KeslinMyrkDb,
    ::testing::Values(
        MyrkDbCase { "SameMonth", "5/2013", "5/2013", true, "stará verze: 5/2013", "nová verze: 5/2013" },
        MyrkDbCase { "OfferedLater", "5/2013", "6/2013", true, "stará verze: 5/2013", "nová verze: 6/2013" },
        MyrkDbCase {
            "InstalledLater", "6/2013", "5/2013", false, "stará verze: 6/2013", "nová verze: 5/2013" },
        // Versions that are no month and year count as unknown.
        MyrkDbCase { "InstalledYearFirst", "2013/05", "6/2013", true, "verze databáze nezjištěna", "" },
        MyrkDbCase { "OfferedMonth13", "5/2013", "13/2013", true, "verze databáze nezjištěna", "" },
        // Without an installed version nothing is offered.
        MyrkDbCase {
            "NoInstalledVersion", "", "6/2013", false, "databáze je nedostupná", "nová verze: 6/2013" }));

TEST_F(KeslinRows, MyrkModeShowsTheViewerAndItsDatabase)
{
    writeKeslinIni({ { "DBMYRK", { { "Nazev", "M" }, { "Verze", "6/2013" } } },
        { "MYRK", { { "Verze", "2.1.0.0" } } } });
    const QString viewer = installProduct("MYRK", "MYRK.EXE", 2, 0, 0, 3);
    QFile(viewer + "/Myrk.idb").open(QIODevice::WriteOnly);
    qd::platform::Registry reg(qd::platform::HKEY_LOCAL_MACHINE, qd::platform::KEY_ALL_ACCESS);
    ASSERT_TRUE(reg.OpenKey("\\Software\\QUELTAR\\MYRK", false));
    reg.WriteString("DatabaseDirectory", viewer);
    reg.WriteString("Version", "5/2013");
    addInstaller("MYRKPlus.exe");
    addInstaller("JOQupg.exe");
    installProduct("JOQ8", "JOQ8.exe", 8, 1, 0, 4);

    auto form = showWindow();
    EXPECT_TRUE(form->pnlMyrk->isVisible());
    EXPECT_FALSE(form->pnlMain->isVisible());
    EXPECT_TRUE(form->imgMyrk->isVisible());
    EXPECT_FALSE(form->imgMain->isVisible());
    EXPECT_TRUE(form->offers().myrkDb);
    EXPECT_TRUE(form->offers().myrkViewer);
    EXPECT_EQ(lab(*form, "lblProhlizecMyrk1")->text(), u8("Prohlížeč M.Y.R.K Plus"));
    EXPECT_EQ(lab(*form, "lblProhlizecMyrk2")->text(), u8("stará verze: 2.0.0.3"));
    // Without [MYRK] Datum the text still ends in "datum: ".
    EXPECT_EQ(lab(*form, "lblProhlizecMyrk3")->text(), u8("nová verze: 2.1.0.0, datum: "));
    EXPECT_EQ(colorOf(lab(*form, "lblProhlizecMyrkSetDir")), "clGrayText");
    EXPECT_EQ(colorOf(lab(*form, "lblDbMyrkSet")), "clGrayText");
    // The main mode is left alone: no product rows, no database connection.
    EXPECT_FALSE(form->offers().joq);
    EXPECT_FALSE(form->database().Connected());
    EXPECT_TRUE(boxTexts().isEmpty());
    screenshot(*form, QStringLiteral("keslin_myrk_mode.png"));
}

TEST_F(KeslinRows, MyrkModeWithoutDatabaseFileDisablesTheButton)
{
    writeKeslinIni({ { "DBMYRK", { { "Nazev", "M" } } }, { "MYRK", { { "Nazev", "MYRK Plus" } } } });
    answers->push(Button::No);
    auto form = showWindow();
    EXPECT_FALSE(form->btnUpg->isEnabled());
    EXPECT_EQ(lab(*form, "lblDbMyrk2")->text(), u8("databáze je nedostupná"));
    EXPECT_TRUE(form->notFound(TRowId::rMyrkViewer));
    EXPECT_EQ(boxTexts(),
        QStringList {
            u8("[Dotaz] Na počítači nebyla nalezena instalace programu MYRK Plus, přejete si nastavit "
               "cestu k programu ručně?") });
}

TEST_F(KeslinRows, EmptyDbMyrkNazevIsMainMode)
{
    createDatabase(QStringLiteral("1.7.9"));
    writeKeslinIni(
        { { "ZHEVOR", { { "Verze", "1.7.9" } } }, { "DBMYRK", { { "Nazev", "" }, { "Verze", "1/2020" } } } });
    auto form = showWindow();
    EXPECT_TRUE(form->pnlMain->isVisible());
    EXPECT_FALSE(form->pnlMyrk->isVisible());
}

TEST_F(KeslinRows, UpdateDescriptionIsFoundInAnyCase)
{
    writeKeslinIni({ { "DBMYRK", { { "Nazev", "M" } } } });
    ASSERT_TRUE(QFile::rename(updateDir() + "/Keslin.ini", updateDir() + "/KESLIN.INI"));
    auto form = showWindow();
    EXPECT_TRUE(form->pnlMyrk->isVisible());
    EXPECT_EQ(lab(*form, "lblDbMyrk1")->text(), "M");
}

TEST_F(KeslinRows, FormatVersionOfAnUnknownSectionIsEmpty)
{
    writeKeslinIni({ { "XNDR", { { "Verze", "3.0" }, { "Vydani", "v2" } } } });
    TfrmMain form;
    EXPECT_EQ(form.p_FormatVersion("xndr"), u8("nová verze: 3.0, v2"));
    EXPECT_EQ(form.rowVersion(TProductStep::psVrix).offered, "3.0");
    EXPECT_EQ(form.p_FormatVersion("MYRK"), "");
}

} // namespace
} // namespace keslintest
