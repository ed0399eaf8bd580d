// Manual location of products not found by detection.
#include "keslinfixture.h"

#include "platform/registry/registry.h"
#include "tests/support/pefixture.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QPushButton>

#include <unistd.h>

namespace keslintest {
namespace {

using qd::platform::Button;

// Reads one string value under HKEY_LOCAL_MACHINE of the fixture's registry store; a key that
// cannot be opened gives nullopt, so tests can tell "never written" from a written value.
std::optional<QString> machineValue(const QString& key, const QString& name)
{
    qd::platform::Registry reg(qd::platform::HKEY_LOCAL_MACHINE, qd::platform::KEY_READ);
    if (!reg.OpenKeyReadOnly(key))
        return std::nullopt;
    return reg.ReadString(name);
}

// Adds to the fixture a scripted folder dialog and candidate product folders to choose in it.
class KeslinLocate : public KeslinFixture {
protected:
    // Answers the folder dialog with folder (or cancels it when empty) and
    // remembers its caption.
    void chooseFolder(const QString& folder)
    {
        // Handlers nest: the old one must go before the new one is installed.
        dialogs_.reset();
        // The handler answers each dialog while it lives; folder is captured by value, so a later
        // chooseFolder call cannot change an earlier script.
        dialogs_ = std::make_unique<qd::platform::ScopedDialogHandler>([this, folder](QDialog& dialog) {
            // The caption is recorded before answering, so a cancelled dialog still shows it was
            // opened, and an empty captions list proves it never was.
            captions << dialog.windowTitle();
            if (folder.isEmpty())
                return int(QDialog::Rejected);
            // A reference dynamic_cast throws std::bad_cast for any other kind of dialog, failing
            // the test instead of accepting it blindly.
            auto& fd = dynamic_cast<QFileDialog&>(dialog);
            fd.setDirectory(folder);
            return int(QDialog::Accepted);
        });
    }

    QString folderWithDatFiles(const QString& name, const QString& exe)
    {
        const QString folder = root_.path() + "/chosen/" + name;
        QDir().mkpath(folder);
        // An empty exe leaves the folder without the product's executable, which the refusal test
        // needs.
        if (!exe.isEmpty()) {
            EXPECT_TRUE(qdtest::writePeWithVersion(folder + "/" + exe, 8, 0, 0, 2));
        }
        // Each temporary QFile creates an empty file and closes it on destruction.
        for (const char* file : { "stav.dat", "UZIV.DAT", "keep.txt" })
            QFile(folder + "/" + file).open(QIODevice::WriteOnly);
        // The link's target lies in root, outside the folder, so a check can show that clearing
        // the folder never reaches through the link.
        QFile(root_.file("outside.dat")).open(QIODevice::WriteOnly);
        ::symlink(QFile::encodeName(root_.file("outside.dat")).constData(),
            QFile::encodeName(folder + "/odkaz.dat").constData());
        return folder;
    }

    QStringList captions;

private:
    std::unique_ptr<qd::platform::ScopedDialogHandler> dialogs_;
};

// The location offer made during showWindow: one Yes answers it, the scripted dialog picks the
// folder, and both registry paths end in "/".
TEST_F(KeslinLocate, OfferAfterShowingLocatesTheProductWithoutAskingAgain)
{
    createDatabase("1.7.9");
    writeKeslinIni(
        { { "ZHEVOR", { { "Verze", "1.7.9" } } }, { "JOQ", { { "Nazev", "JOQ" }, { "Verze", "8.1" } } } });
    addInstaller("JOQupg.exe");
    const QString folder = folderWithDatFiles("joq", "JOQ8.exe");
    chooseFolder(folder);
    // Only one Yes is queued; a second question would fall back to its default and show up in
    // boxTexts, which expects a single text.
    answers->push(Button::Yes);

    auto form = showWindow();
    EXPECT_EQ(boxTexts(),
        QStringList {
            u8("[Dotaz] Na počítači nebyla nalezena instalace programu JOQ 8, přejete si nastavit cestu k "
               "programu ručně?") });
    EXPECT_EQ(captions, QStringList { u8("Zvolte adresář s programem JOQ8") });
    EXPECT_EQ(
        machineValue("\\Software\\QUELTAR\\JOQ8", "RootDirectory"), std::optional<QString>(folder + "/"));
    EXPECT_EQ(machineValue("\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\JOQ8_is1",
                  "Inno Setup: App Path"),
        std::optional<QString>(folder + "/"));
    // Only the regular *.dat files of the folder go.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::System, QDir::Name),
        (QStringList { "JOQ8.exe", "keep.txt", "odkaz.dat" }));
    // The link stays in the listing and its target still exists, so only regular files were
    // removed.
    EXPECT_TRUE(QFile::exists(root_.file("outside.dat")));

    EXPECT_EQ(lab(*form, "labJoq1")->text(), "JOQ");
    EXPECT_EQ(lab(*form, "labJoq2")->text(), u8("stará verze: 8.0.0.2"));
    EXPECT_EQ(lab(*form, "labJoq3")->text(), u8("nová verze: 8.1"));
    EXPECT_TRUE(form->offers().joq);
    EXPECT_TRUE(lab(*form, "labJoq1")->isEnabled());
    // Once located, the set-folder link turns gray as for a detected product.
    EXPECT_EQ(lab(*form, "labJoqSetDir")->property("fontColor").toString(), "clGrayText");
}

// Here the dialog is scripted after showWindow, so only the link click meets it.
TEST_F(KeslinLocate, FolderWithoutTheExecutableIsRefused)
{
    createDatabase("1.7.9");
    writeKeslinIni({ { "ZHEVOR", { { "Verze", "1.7.9" } } } });
    const QString folder = folderWithDatFiles("wrong", "");
    auto form = showWindow();
    chooseFolder(folder);
    answers->push(Button::Yes); // the opening question of the link
    form->p_PuxaSetDir(true);
    EXPECT_EQ(boxTexts(),
        (QStringList { u8("[Dotaz] Přejete si vyhledat umístění programu PUXA8?"),
            u8("[Upozornění] V adresáři %1/ nebyl nalezen soubor PUXA8.exe!").arg(folder) }));
    // The link's opening question is the first record and defaults to Yes.
    EXPECT_EQ(answers->records()[0].defaultButton, Button::Yes);
    // A refused folder writes no key and leaves the .dat files in place.
    EXPECT_FALSE(machineValue("\\Software\\QUELTAR\\PUXA8", "RootDirectory").has_value());
    EXPECT_TRUE(QFile::exists(folder + "/stav.dat"));
    EXPECT_FALSE(form->offers().puxa);
}

TEST_F(KeslinLocate, RefusedRegistryWriteKeepsTheDatFiles)
{
    createDatabase("1.7.9");
    writeKeslinIni({ { "ZHEVOR", { { "Verze", "1.7.9" } } } });
    addInstaller("JOQupg.exe");
    auto form = showWindow();
    const QString folder = folderWithDatFiles("joq", "JOQ8.exe");
    // While the folder dialog is open the registry store becomes unwritable:
    // its folder would have to lie below a plain file.
    QFile(root_.file("blocker")).open(QIODevice::WriteOnly);
    // Held in an optional so the broken store can be switched on from inside the handler, while
    // the dialog is open, and switched off after it.
    std::optional<qdtest::ScopedEnv> brokenStore;
    {
        qd::platform::ScopedDialogHandler dialog([&](QDialog& d) {
            dynamic_cast<QFileDialog&>(d).setDirectory(folder);
            // QD_REGISTRY_DIR now names a folder below the plain file blocker, which cannot be
            // created.
            brokenStore.emplace("QD_REGISTRY_DIR", root_.file("blocker") + "/registry");
            return int(QDialog::Accepted);
        });
        answers->push(Button::Yes);
        form->labJoqSetDirClick();
    }
    // The working store comes back before the checks, so machineValue reads the real one.
    brokenStore.reset();

    ASSERT_EQ(boxTexts().size(), 2) << boxTexts().join('\n').toStdString();
    // Only the caption of the error box is checked; its message text is not fixed here.
    EXPECT_TRUE(boxTexts()[1].startsWith(u8("[QUELTAR aktualizace] "))) << boxTexts()[1].toStdString();
    // Nothing recorded, so nothing deleted.
    EXPECT_TRUE(QFile::exists(folder + "/stav.dat"));
    EXPECT_TRUE(QFile::exists(folder + "/UZIV.DAT"));
    EXPECT_FALSE(machineValue("\\Software\\QUELTAR\\JOQ8", "RootDirectory").has_value());
    EXPECT_FALSE(form->offers().joq);
    EXPECT_EQ(lab(*form, "labJoq2")->text(), u8("program není nainstalován"));
}

TEST_F(KeslinLocate, LinkAnsweredNoOrDialogCancelledChangesNothing)
{
    createDatabase("1.7.9");
    writeKeslinIni({ { "ZHEVOR", { { "Verze", "1.7.9" } } } });
    auto form = showWindow();
    const QString folder = folderWithDatFiles("pulna", "PULNA.exe");
    chooseFolder(folder);
    // No ends the link before the dialog, so no caption is recorded.
    answers->push(Button::No);
    form->labPulnaSetDirClick();
    EXPECT_TRUE(captions.isEmpty());
    // An empty folder makes the handler reject the dialog after recording its caption.
    chooseFolder(QString());
    answers->push(Button::Yes);
    form->labPulnaSetDirClick();
    EXPECT_EQ(captions, QStringList { u8("Zvolte adresář s programem PULNA8") });
    // The install key for this product is not named after its executable.
    EXPECT_FALSE(machineValue(u8("\\Software\\QUELTAR\\Pulna odpadů"), "RootDirectory").has_value());
    EXPECT_TRUE(QFile::exists(folder + "/stav.dat"));
}

TEST_F(KeslinLocate, ProductWithoutInstallerStaysDisabledWithItsLink)
{
    createDatabase("1.7.9");
    writeKeslinIni({ { "ZHEVOR", { { "Verze", "1.7.9" } } } });
    auto form = showWindow();
    const QString folder = folderWithDatFiles("pulna", "PULNA.exe");
    chooseFolder(folder);
    answers->push(Button::Yes);
    form->labPulnaSetDirClick();
    EXPECT_EQ(lab(*form, "labPulna1")->text(), u8("PULNA8 - Evidence odpadů"));
    EXPECT_EQ(lab(*form, "labPulna3")->text(), u8("aktualizace není k dispozici"));
    // Unlike a detected product without an installer, the located one keeps its link visible.
    EXPECT_FALSE(lab(*form, "labPulnaSetDir")->isHidden());
    EXPECT_FALSE(lab(*form, "labPulna1")->isEnabled());
    EXPECT_FALSE(form->offers().pulna);
    // The uninstall path is written even though no update is offered.
    EXPECT_EQ(machineValue("\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\PULNA_is1",
                  "Inno Setup: App Path"),
        std::optional<QString>(folder + "/"));
}

TEST_F(KeslinLocate, LocatedVrixGetsItsTemplatePathInTheRun)
{
    createDatabase("1.7.9");
    writeKeslinIni({ { "ZHEVOR", { { "Verze", "1.7.9" } } }, { "VRIX", { { "Verze", "8.0.0.3" } } } });
    addInstaller("VRIXupg.exe");
    const QString folder = folderWithDatFiles("vrix", "VRIX8.exe");
    {
        QFile ini(folder + "/Vrix8.ini");
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        // The product's ini carries the template path that the run passes on.
        ini.write("[Program]\r\nSbl_Path=/srv/sablony/\r\n");
    }
    auto form = showWindow();
    chooseFolder(folder);
    answers->push(Button::Yes);
    form->labVrixSetDirClick();
    EXPECT_TRUE(form->offers().vrix);
    EXPECT_TRUE(lab(*form, "labVrix1")->isEnabled());
    EXPECT_EQ(form->vrixDir(), folder + "/");
    form->btnUpg->click();
    // The installer receives /SILENT and the Sbl_Path value as its two arguments, each logged in
    // <>.
    EXPECT_EQ(runLines(), QStringList { "VRIXupg.exe </SILENT> </srv/sablony/>" });
}

// A non-empty DBMYRK Nazev puts the window in its MYRK mode; no product database is created.
TEST_F(KeslinLocate, MyrkViewerFolderWithoutDatabaseOffersTheDatabaseUnread)
{
    writeKeslinIni(
        { { "DBMYRK", { { "Nazev", "M" } } }, { "MYRK", { { "Nazev", "MYRK Plus" }, { "Verze", "2.1" } } } });
    addInstaller("MYRKPlus.exe");
    const QString folder = folderWithDatFiles("myrk", "myrk.exe");
    // The dialog is scripted before showWindow because the offer comes during it.
    chooseFolder(folder);
    answers->push(Button::Yes);
    auto form = showWindow();
    EXPECT_EQ(captions, QStringList { u8("Zvolte adresář s programem MYRK Plus") });
    EXPECT_TRUE(form->offers().myrkDb);
    // The database row is offered although its version could not be read.
    EXPECT_EQ(lab(*form, "lblDbMyrk2")->text(), u8("verze databáze nezjištěna"));
    EXPECT_TRUE(form->offers().myrkViewer);
    EXPECT_EQ(lab(*form, "lblProhlizecMyrk2")->text(), u8("stará verze: 8.0.0.2"));
    EXPECT_EQ(
        machineValue("\\Software\\QUELTAR\\MYRK", "RootDirectory"), std::optional<QString>(folder + "/"));
    // In this mode the .dat file is removed while no uninstall entry is written.
    EXPECT_FALSE(QFile::exists(folder + "/stav.dat"));
    EXPECT_FALSE(machineValue(
        "\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\MYRK_is1", "Inno Setup: App Path")
                     .has_value());
}

TEST_F(KeslinLocate, MyrkDatabaseFolderIsRecorded)
{
    writeKeslinIni({ { "DBMYRK", { { "Nazev", "M" }, { "Verze", "6/2013" } } } });
    // OpenKey with true creates the machine key so an installed database version can be stored.
    qd::platform::Registry reg(qd::platform::HKEY_LOCAL_MACHINE, qd::platform::KEY_ALL_ACCESS);
    ASSERT_TRUE(reg.OpenKey("\\Software\\QUELTAR\\MYRK", true));
    reg.WriteString("Version", "5/2013");
    auto form = showWindow();
    // The button stays disabled while the database folder is unknown.
    EXPECT_FALSE(form->btnUpg->isEnabled());

    const QString folder = root_.path() + "/myrkdb";
    QDir().mkpath(folder);
    QFile(folder + "/MYRK.IDB").open(QIODevice::WriteOnly);
    QFile(folder + "/x.dat").open(QIODevice::WriteOnly);
    chooseFolder(folder);
    answers->push(Button::Yes);
    form->lblDbMyrkSetClick();
    // The last box, the database link's question, defaults to No, unlike the program links.
    EXPECT_EQ(answers->records().back().defaultButton, Button::No);
    EXPECT_EQ(captions, QStringList { u8("Zvolte adresář s databází MYRK") });
    EXPECT_EQ(
        machineValue("\\Software\\QUELTAR\\MYRK", "DatabaseDirectory"), std::optional<QString>(folder + "/"));
    EXPECT_TRUE(form->offers().myrkDb);
    EXPECT_EQ(lab(*form, "lblDbMyrk2")->text(), u8("stará verze: 5/2013"));
    // With the folder recorded, the version from the registry is shown and the button is enabled.
    EXPECT_TRUE(form->btnUpg->isEnabled());
    // No files are deleted for the database folder.
    EXPECT_TRUE(QFile::exists(folder + "/x.dat"));
}

} // namespace
} // namespace keslintest
