// The update run: Ravnel first, then the MYRK steps, the database re-check
// and the products in their order, each behind its gates.
#include "keslinfixture.h"

#include "platform/registry/registry.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>

namespace keslintest {
namespace {

using qd::platform::Button;

class KeslinRun : public KeslinFixture {
protected:
    // A complete installation: the database one step behind, all four
    // product rows (Xandor in the VRIX row) offered.
    void installAll(const QString& dbVersion)
    {
        dbPath = createDatabase(dbVersion);
        writeKeslinIni({
            { "ZHEVOR", { { "Verze", "1.7.9" }, { "DbMin", "1.4.9" } } },
            { "JOQ", { { "Nazev", "JOQ" }, { "Verze", "8.1.0.5" } } },
            { "PULNA", { { "Verze", "8.1.0.0" } } },
            { "XNDR", { { "Verze", "3.0.0.0" } } },
            { "PUXA", { { "Verze", "2.0.0.7" } } },
        });
        installProduct("JOQ8", "JOQ8.exe", 8, 1, 0, 4);
        installProduct(u8("Pulna odpadů"), "PULNA.exe", 8, 2, 0, 0); // newer than offered
        xandorDir = installProduct("Xandor", "Xandor.exe", 2, 9, 0, 0);
        installProduct("PUXA8", "PUXA8.exe", 2, 0, 0, 7); // the same as offered
        for (const char* name : { "JOQupg.exe", "PULNAupg.exe", "Xandorupg.exe", "PUXAupg.exe" })
            addInstaller(name);
    }

    QString dbPath;
    QString xandorDir;
};

TEST_F(KeslinRun, RavnelFirstThenProductsInOrder)
{
    installAll("1.7.8");
    addRavnelSettingVersion("1.7.9");
    {
        QFile ini(xandorDir + "/VRIX8.INI");
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Program]\r\nSbl_Path=/srv/sablony/lumiera nova/\r\n");
    }
    auto form = showWindow();
    ASSERT_TRUE(form->offers().db);
    ASSERT_TRUE(form->offers().joq && form->offers().pulna && form->offers().xandor && form->offers().puxa);
    // The window keeps no attachment of the database it has read.
    EXPECT_FALSE(form->database().Connected());

    answers->push(Button::No); // PULNA 8.2 over 8.1: keep the newer one
    form->btnUpg->click();

    EXPECT_EQ(runLines(),
        (QStringList { "Ravnel.exe <-s>", "JOQupg.exe </SILENT>",
            "Xandorupg.exe </SILENT> </srv/sablony/lumiera nova/>", "PUXAupg.exe </SILENT>" }));
    EXPECT_EQ(boxTexts(),
        QStringList {
            u8("[Dotaz] Původní verze programu PULNA (8.2.0.0) je pravděpodobně novější než verze obsažená "
               "v aktualizaci (8.1.0.0)!\r\n\r\nPřejete si přesto provést aktualizaci programu PULNA?") });
    EXPECT_EQ(answers->records().front().defaultButton, Button::No);
    EXPECT_EQ(dbVersion(dbPath), "1.7.9");
    EXPECT_EQ(form->heldDbVersion(), "1.7.9");
    EXPECT_FALSE(form->offers().db);
    EXPECT_EQ(lab(*form, "labDb2")->text(), u8("stará verze: 1.7.9"));
    EXPECT_EQ(form->labStav->text(), u8("Aktualizace byla dokončena."));
    EXPECT_FALSE(form->btnUpg->isEnabled());
    EXPECT_TRUE(form->isEnabled());
}

TEST_F(KeslinRun, DowngradeAnsweredYesInstallsTheOlderVersion)
{
    installAll("1.7.9");
    auto form = showWindow();
    ASSERT_FALSE(form->offers().db);
    answers->push(Button::Yes);
    form->btnUpg->click();
    // Xandor without Vrix8.ini gets the default template folder.
    EXPECT_EQ(runLines(),
        (QStringList { "JOQupg.exe </SILENT>", "PULNAupg.exe </SILENT>",
            "Xandorupg.exe </SILENT> <" + xandorDir + "/SABLONA/>", "PUXAupg.exe </SILENT>" }));
    EXPECT_EQ(answers->records().size(), 1u);
}

TEST_F(KeslinRun, DatabaseStillOldAfterRavnelStopsBeforeTheProducts)
{
    installAll("1.7.8");
    addInstaller("Ravnel.exe"); // leaves the database as it was
    auto form = showWindow();
    form->btnUpg->click();
    EXPECT_EQ(runLines(), QStringList { "Ravnel.exe <-s>" });
    EXPECT_TRUE(boxTexts().isEmpty());
    EXPECT_EQ(form->labStav->text(),
        u8("Aktualizace nebyla dokončena. Aktualizace programů nebyla provedena: databáze nemá požadovanou "
           "verzi 1.7.9 (má verzi 1.7.8)."));
    EXPECT_TRUE(form->offers().db);
    EXPECT_FALSE(form->btnUpg->isEnabled());
}

// Ravnel's exit status is read: a Ravnel that fails never ends in the
// success text. When it raised the database all the same (a failed import
// rebuild), the products still follow.
TEST_F(KeslinRun, FailedRavnelIsNeverReportedAsDone)
{
    struct Case {
        const char* name;
        const char* versionAfter; // empty: Ravnel leaves the database as it was
        QStringList runs;
        const char* status;
    };
    const Case cases[] = {
        { "refused", "", { "Ravnel.exe <-s>" },
            "Aktualizace nebyla dokončena. Aktualizace databáze skončila chybou: program Ravnel.exe skončil "
            "s kódem 1. Aktualizace programů nebyla provedena: databáze nemá požadovanou verzi 1.7.9 (má "
            "verzi 1.7.8)." },
        { "raised, then failed", "1.7.9",
            { "Ravnel.exe <-s>", "JOQupg.exe </SILENT>",
                "Xandorupg.exe </SILENT> <" + productFolder("Xandor") + "/SABLONA/>",
                "PUXAupg.exe </SILENT>" },
            "Aktualizace nebyla dokončena. Aktualizace databáze skončila chybou: program Ravnel.exe skončil "
            "s kódem 1." },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(runLog());
        installAll("1.7.8");
        if (*c.versionAfter)
            addRavnelSettingVersion(QString::fromLatin1(c.versionAfter), QStringLiteral("exit 1"));
        else
            addInstaller("Ravnel.exe", QStringLiteral("exit 1"));
        auto form = showWindow();
        ASSERT_TRUE(form->offers().db);
        if (c.runs.size() > 1)
            answers->push(Button::No); // PULNA: keep the newer one
        form->btnUpg->click();
        EXPECT_EQ(runLines(), c.runs);
        EXPECT_EQ(form->labStav->text(), u8(c.status));
        EXPECT_FALSE(form->btnUpg->isEnabled());
        if (c.runs.size() == 1) {
            // The longer status wraps once the layout has run.
            QApplication::processEvents();
            screenshot(*form, QStringLiteral("keslin_failed_ravnel.png"));
        }
    }
}

// An installer that ends with an error or is killed is named at the end;
// the products after it are still installed.
// An archive that cannot be opened is no "up to date": Ravnel is run for
// it, and as long as it still cannot be opened the run is not done and the
// products wait, whatever Ravnel's exit code says.
TEST_F(KeslinRun, ArchiveThatCannotBeOpenedRunsRavnelAndIsNeverReportedAsDone)
{
    installAll("1.7.9");
    const QString archive = QFileInfo(dbPath).path() + "/zhevor2013.fdb";
    {
        QFile junk(archive);
        ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
        junk.write(QByteArray(16384, 'x'));
    }
    addArchiveRow(dbPath, 2013);
    addInstaller("Ravnel.exe");
    auto form = showWindow();
    ASSERT_TRUE(form->offers().db);
    EXPECT_EQ(lab(*form, "labDb2")->text(), u8("stará verze: 1.7.9 (archiv roku 2013 nelze otevřít)"));

    form->btnUpg->click();
    EXPECT_EQ(runLines(), QStringList { "Ravnel.exe <-s>" });
    EXPECT_TRUE(form->offers().db);
    EXPECT_EQ(form->labStav->text(),
        u8("Aktualizace nebyla dokončena. Aktualizace programů nebyla provedena: archiv roku 2013 (%1) nelze "
           "otevřít.")
            .arg(archive));
    EXPECT_EQ(archiveRows(dbPath), QStringList { "2013" });
}

TEST_F(KeslinRun, FailedInstallerIsNeverReportedAsDone)
{
    installAll("1.7.9");
    addInstaller("JOQupg.exe", QStringLiteral("exit 5"));
    addInstaller("PUXAupg.exe", QStringLiteral("kill -KILL $$"));
    auto form = showWindow();
    answers->push(Button::No);
    form->btnUpg->click();
    EXPECT_EQ(runLines(),
        (QStringList { "JOQupg.exe </SILENT>", "Xandorupg.exe </SILENT> <" + xandorDir + "/SABLONA/>",
            "PUXAupg.exe </SILENT>" }));
    EXPECT_EQ(form->labStav->text(),
        u8("Aktualizace nebyla dokončena. Aktualizace programu JOQ skončila chybou: program JOQupg.exe "
           "skončil s kódem 5. Aktualizace programu PUXA byla přerušena: program PUXAupg.exe byl ukončen "
           "signálem 9."));
}

// A database whose post-upgrade steps are still owed ("1.7.9_post") passes
// the DbMin gate and is offered; the products wait until Ravnel has
// finished the owed steps and written the plain version.
TEST_F(KeslinRun, PostUpgradeStepsOwedAreFinishedByRavnelFirst)
{
    struct Case {
        const char* name;
        const char* versionAfter;
        const char* ravnelEnd;
        QStringList runs;
        const char* status;
    };
    const Case cases[] = {
        { "finished", "1.7.9", "",
            { "Ravnel.exe <-s>", "JOQupg.exe </SILENT>",
                "Xandorupg.exe </SILENT> <" + productFolder("Xandor") + "/SABLONA/>",
                "PUXAupg.exe </SILENT>" },
            "Aktualizace byla dokončena." },
        { "still owed", "1.7.9_post", "exit 1", { "Ravnel.exe <-s>" },
            "Aktualizace nebyla dokončena. Aktualizace databáze skončila chybou: program Ravnel.exe skončil "
            "s kódem 1. Aktualizace programů nebyla provedena: databáze ještě nemá dokončenou aktualizaci "
            "na verzi 1.7.9." },
        // An older Ravnel that knows nothing of owed steps and ends with 0.
        { "still owed, Ravnel ended with 0", "1.7.9_post", "", { "Ravnel.exe <-s>" },
            "Aktualizace nebyla dokončena. Aktualizace programů nebyla provedena: databáze ještě nemá "
            "dokončenou aktualizaci na verzi 1.7.9." },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(runLog());
        installAll("1.7.9_post");
        addRavnelSettingVersion(QString::fromLatin1(c.versionAfter), QString::fromLatin1(c.ravnelEnd));
        auto form = showWindow();
        ASSERT_FALSE(form->p_Terminated()) << boxTexts().join('\n').toStdString();
        EXPECT_TRUE(boxTexts().isEmpty()) << boxTexts().join('\n').toStdString();
        ASSERT_TRUE(form->offers().db);
        EXPECT_EQ(lab(*form, "labDb2")->text(), u8("stará verze: 1.7.9 (nedokončená aktualizace)"));
        if (c.runs.size() > 1)
            answers->push(Button::No); // PULNA: keep the newer one
        form->btnUpg->click();
        EXPECT_EQ(runLines(), c.runs);
        EXPECT_EQ(dbVersion(dbPath), QString::fromLatin1(c.versionAfter));
        EXPECT_EQ(form->labStav->text(), u8(c.status));
        answers->clear();
    }
}

// Main at the plain version 1.7.9 still owes its import rebuild (Ravnel
// failed or was killed in it): Keslin offers the database and runs Ravnel,
// and the success text comes only when afterwards nothing is owed; the
// products wait until then. Also without any product to update.
TEST_F(KeslinRun, OwedImportRebuildAtThePlainVersionRunsRavnel)
{
    struct Case {
        const char* name;
        bool products;
        bool rebuilt; // Ravnel deletes the IMPORTDB row
        const char* ravnelEnd;
        QStringList runs;
        const char* status;
        const char* shownAfter;
    };
    const QStringList allRuns { "Ravnel.exe <-s>", "JOQupg.exe </SILENT>",
        "Xandorupg.exe </SILENT> <" + productFolder("Xandor") + "/SABLONA/>", "PUXAupg.exe </SILENT>" };
    // The cases without products first: the fixture keeps what installAll
    // installed.
    const Case cases[] = {
        { "database alone, rebuilt", false, true, "", { "Ravnel.exe <-s>" }, "Aktualizace byla dokončena.",
            "stará verze: 1.7.9" },
        { "database alone, still owed", false, false, "", { "Ravnel.exe <-s>" },
            "Aktualizace nebyla dokončena. Aktualizace databáze nebyla dokončena: databáze ještě nemá "
            "dokončenou aktualizaci na verzi 1.7.9.",
            "stará verze: 1.7.9 (nedokončená aktualizace)" },
        { "rebuilt", true, true, "", allRuns, "Aktualizace byla dokončena.", "stará verze: 1.7.9" },
        { "still owed, Ravnel ended with 0", true, false, "", { "Ravnel.exe <-s>" },
            "Aktualizace nebyla dokončena. Aktualizace programů nebyla provedena: databáze ještě nemá "
            "dokončenou aktualizaci na verzi 1.7.9.",
            "stará verze: 1.7.9 (nedokončená aktualizace)" },
        { "still owed, Ravnel killed", true, false, "kill -KILL $$", { "Ravnel.exe <-s>" },
            "Aktualizace nebyla dokončena. Aktualizace databáze byla přerušena: program Ravnel.exe byl "
            "ukončen signálem 9. Aktualizace programů nebyla provedena: databáze ještě nemá dokončenou "
            "aktualizaci na verzi 1.7.9.",
            "stará verze: 1.7.9 (nedokončená aktualizace)" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(runLog());
        if (c.products) {
            installAll("1.7.9");
        } else {
            dbPath = createDatabase("1.7.9");
            writeKeslinIni({ { "ZHEVOR", { { "Verze", "1.7.9" }, { "DbMin", "1.4.9" } } } });
        }
        addOwedRow(dbPath, "IMPORTDB");
        addRavnelRunningSql(c.rebuilt ? QStringLiteral("DELETE FROM QXR$PARAMS WHERE SEKCE = 'UPGRADE' AND "
                                                       "NAZEV = 'IMPORTDB';")
                                      : QStringLiteral("SELECT 1 FROM RDB$DATABASE;"),
            QString::fromLatin1(c.ravnelEnd));
        auto form = showWindow();
        ASSERT_FALSE(form->p_Terminated()) << boxTexts().join('\n').toStdString();
        ASSERT_TRUE(form->offers().db);
        EXPECT_TRUE(lab(*form, "labDb1")->isEnabled());
        EXPECT_EQ(lab(*form, "labDb2")->text(), u8("stará verze: 1.7.9 (nedokončená aktualizace)"));
        if (c.runs.size() > 1)
            answers->push(Button::No); // PULNA: keep the newer one
        form->btnUpg->click();
        EXPECT_EQ(runLines(), c.runs);
        EXPECT_EQ(owesWork(dbPath), !c.rebuilt);
        EXPECT_EQ(form->labStav->text(), u8(c.status));
        EXPECT_EQ(lab(*form, "labDb2")->text(), u8(c.shownAfter));
        EXPECT_FALSE(form->labStav->text().contains("_post"));
        if (c.products && !c.rebuilt && !*c.ravnelEnd) {
            QApplication::processEvents();
            screenshot(*form, QStringLiteral("keslin_owed_import_rebuild.png"));
        }
        answers->clear();
    }
}

// Keslin.ini that cannot be read whole offers nothing and runs nothing: the
// window names the file and the line, and never shows the success text.
TEST_F(KeslinRun, UnreadableUpdateDescriptionRunsNothing)
{
    installAll("1.7.8");
    addRavnelSettingVersion("1.7.9");
    {
        QFile ini(updateDir() + "/Keslin.ini");
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write("[ZHEVOR]\r\nVerze=1.7.9\r\n[JOQ]\r\nNazev=JOQ\x81\r\nVerze=8.1.0.5\r\n");
    }
    auto form = showWindow();
    EXPECT_EQ(boxTexts(),
        QStringList { u8("[Chyba!] Soubor %1/Keslin.ini nelze přečíst: řádek 4 obsahuje bajt 0x81, který "
                         "nemá ve znakové sadě WIN1250 žádný znak.\r\n\r\nBez popisu aktualizace nelze "
                         "určit, co se má aktualizovat. Aktualizace nebude provedena; opravte nebo znovu "
                         "zkopírujte složku aktualizace.")
                          .arg(updateDir()) });
    const TfrmMain::TOfferFlags offers = form->offers();
    EXPECT_FALSE(offers.db || offers.joq || offers.pulna || offers.xandor || offers.vrix || offers.puxa);
    EXPECT_FALSE(form->btnUpg->isEnabled());
    const QString notRun = u8("Aktualizace nebyla provedena: popis aktualizace Keslin.ini nelze přečíst.");
    EXPECT_EQ(form->labStav->text(), notRun);

    // Even when the run is asked for directly, nothing starts.
    form->btnUpgClick();
    EXPECT_TRUE(runLines().isEmpty());
    EXPECT_EQ(dbVersion(dbPath), "1.7.8");
    EXPECT_EQ(form->labStav->text(), notRun);
    screenshot(*form, QStringLiteral("keslin_unreadable_description.png"));
}

TEST_F(KeslinRun, MissingRavnelStopsBeforeTheProducts)
{
    installAll("1.7.8");
    auto form = showWindow();
    form->btnUpg->click();
    EXPECT_TRUE(runLines().isEmpty());
    EXPECT_EQ(boxTexts(),
        QStringList { u8("[Upozornění] Program Ravnel.exe nebyl ve složce aktualizace nalezen nebo jej nelze "
                         "spustit. Tento krok aktualizace byl přeskočen.") });
    EXPECT_EQ(form->labStav->text(),
        u8("Aktualizace nebyla dokončena. Aktualizace databáze nebyla provedena: program Ravnel.exe nelze "
           "spustit. Aktualizace programů nebyla provedena: databáze nemá požadovanou verzi 1.7.9 (má verzi "
           "1.7.8)."));
}

TEST_F(KeslinRun, RavnelFindsTheDatabaseFree)
{
    // Ravnel's exclusive-use check: while it runs, Keslin holds no attachment,
    // so the embedded engine lets another process open the file.
    installAll("1.7.8");
    addRavnelSettingVersion("1.7.9");
    auto form = showWindow();
    // The window read the database and let it go.
    ASSERT_FALSE(form->database().Connected());
    form->btnUpg->click();
    EXPECT_EQ(dbVersion(dbPath), "1.7.9");
    EXPECT_EQ(runLines().size(), 4);
}

TEST_F(KeslinRun, NothingOfferedStartsNothing)
{
    createDatabase("1.7.9");
    writeKeslinIni({ { "ZHEVOR", { { "Verze", "1.7.9" } } } });
    addInstaller("Ravnel.exe");
    auto form = showWindow();
    form->btnUpg->click();
    EXPECT_TRUE(runLines().isEmpty());
    EXPECT_EQ(form->labStav->text(), u8("Aktualizace byla dokončena."));
    EXPECT_FALSE(form->btnUpg->isEnabled());
    EXPECT_TRUE(form->btnKonec->isEnabled());
}

// Detection and the run use one test of an installer: it must be a program
// we can start. One that is not is never offered, and one that goes missing
// before the run is reported instead of ending as done.
TEST_F(KeslinRun, InstallerThatCannotStartIsNotOffered)
{
    installAll("1.7.9");
    QFile::setPermissions(updateDir() + "/JOQupg.exe", QFile::ReadOwner | QFile::WriteOwner);
    auto form = showWindow();
    EXPECT_FALSE(form->offers().joq);
    EXPECT_EQ(lab(form, "labJoq3")->text(), u8("aktualizace není k dispozici"));
    answers->push(Button::No);
    form->btnUpg->click();
    EXPECT_EQ(runLines(),
        (QStringList { "Xandorupg.exe </SILENT> <" + xandorDir + "/SABLONA/>", "PUXAupg.exe </SILENT>" }));
    EXPECT_EQ(form->labStav->text(), u8("Aktualizace byla dokončena."));
}

TEST_F(KeslinRun, InstallerGoneBeforeTheRunIsReported)
{
    installAll("1.7.9");
    auto form = showWindow();
    ASSERT_TRUE(form->offers().puxa);
    ASSERT_TRUE(QFile::remove(updateDir() + "/PUXAupg.exe"));
    answers->push(Button::No);
    form->btnUpg->click();
    EXPECT_EQ(runLines(),
        (QStringList { "JOQupg.exe </SILENT>", "Xandorupg.exe </SILENT> <" + xandorDir + "/SABLONA/>" }));
    EXPECT_EQ(boxTexts().last(),
        u8("[Upozornění] Program PUXAupg.exe nebyl ve složce aktualizace nalezen nebo jej nelze spustit. "
           "Tento krok aktualizace byl přeskočen."));
    EXPECT_EQ(form->labStav->text(),
        u8("Aktualizace nebyla dokončena. Aktualizace programu PUXA nebyla provedena: program PUXAupg.exe "
           "nelze spustit."));
}

TEST_F(KeslinRun, TemplatePathWithAQuoteIsNotPassedOn)
{
    installAll("1.7.9");
    QFile ini(xandorDir + "/Vrix8.ini");
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[Program]\r\nSbl_Path=x\" /DIR=\"/tmp\r\n");
    ini.close();
    auto form = showWindow();
    answers->push(Button::No);
    form->btnUpg->click();
    EXPECT_TRUE(runLines().contains("Xandorupg.exe </SILENT> <" + xandorDir + "/SABLONA/>"))
        << runLines().join('\n').toStdString();
}

// A folder found on disk is taken as it is: "%HOME%" in the update folder's
// name once started another program of that name elsewhere.
TEST_F(KeslinRun, UpdateFolderNameIsNotExpanded)
{
    qdtest::ScopedEnv home("HOME", QStringLiteral("decoy"));
    useUpdateFolder(QStringLiteral("u%HOME%x"));
    installAll("1.7.9");
    const QString decoy = root_.path() + QStringLiteral("/udecoyx/JOQupg.exe");
    QDir().mkpath(QFileInfo(decoy).path());
    {
        QFile f(decoy);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("#!/bin/sh\necho decoy >> '%1'\n").arg(runLog()).toUtf8());
    }
    QFile::setPermissions(decoy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    auto form = showWindow();
    ASSERT_TRUE(form->offers().joq);
    answers->push(Button::No);
    form->btnUpg->click();
    EXPECT_FALSE(runLines().contains("decoy")) << runLines().join('\n').toStdString();
    EXPECT_TRUE(runLines().contains("JOQupg.exe </SILENT>")) << runLines().join('\n').toStdString();
}

TEST_F(KeslinRun, MyrkModeRunsTheDatabaseAndViewerInstallers)
{
    writeKeslinIni({ { "DBMYRK", { { "Nazev", "M" }, { "Verze", "6/2013" } } },
        { "MYRK", { { "Verze", "2.0.0.1" }, { "Datum", "1.1.2014" } } } });
    const QString viewer = installProduct("MYRK", "Myrk.exe", 2, 0, 0, 3);
    QFile(viewer + "/Myrk.idb").open(QIODevice::WriteOnly);
    qd::platform::Registry reg(qd::platform::HKEY_LOCAL_MACHINE, qd::platform::KEY_ALL_ACCESS);
    ASSERT_TRUE(reg.OpenKey("\\Software\\QUELTAR\\MYRK", false));
    reg.WriteString("DatabaseDirectory", viewer);
    reg.WriteString("Version", "5/2013");
    addInstaller("DBMYRK.exe");
    addInstaller("MYRKPlus.exe");
    addInstaller("Ravnel.exe");
    auto form = showWindow();
    EXPECT_EQ(lab(*form, "lblProhlizecMyrk3")->text(), u8("nová verze: 2.0.0.1, datum: 1.1.2014"));

    // The viewer on offer is older than the installed one: asked, No default.
    answers->push(Button::Yes);
    form->btnUpg->click();
    EXPECT_EQ(runLines(), (QStringList { "DBMYRK.exe </SILENT>", "MYRKPlus.exe </SILENT>" }));
    ASSERT_EQ(answers->records().size(), 1u);
    EXPECT_EQ(answers->records()[0].caption, u8("Dotaz"));
    EXPECT_EQ(answers->records()[0].defaultButton, Button::No);
    EXPECT_TRUE(answers->records()[0].text.startsWith(u8("Původní verze programu MYRK Plus (2.0.0.3)")));
    EXPECT_EQ(form->labStav->text(), u8("Aktualizace byla dokončena."));
}

} // namespace
} // namespace keslintest
