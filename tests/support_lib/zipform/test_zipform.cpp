/*
 * Tests the dialog that chooses between sending a database and zipping it to the desktop, and
 * p_ZipOrSendDatabase, which shows that dialog and carries out the desktop choice. Dialog tests
 * drive the form directly, while p_ZipOrSendDatabase tests answer the dialog through
 * ScopedDialogHandler and message boxes through ScopedAnswerer. Each test first resets the global
 * state in TGeh, because the host name decides whether notice labels and an extra question appear.
 * The end-to-end tests create real Firebird databases under a temporary HOME, then restore the
 * backup found in the archive and count rows to prove the data survived.
 */
#include "support/send/fZhevorZIPForm.h"

#include "controls/ABitBtn.h"
#include "controls/AEdit.h"
#include "controls/ARadioButton.h"
#include "platform/firebird/fbquery.h"
#include "platform/firebird/fbservices.h"
#include "platform/msgbox/msgbox.h"
#include "support/QDzip.h"
#include "support/uGlobalEventHandler.h"
#include "tests/support/fbtestdb.h"
#include "tests/support/testenv.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <sys/stat.h>

using qd::platform::Button;
using qd::platform::ScopedAnswerer;
using qd::platform::ScopedDialogHandler;

using qdtest::readFile;

// Readable failure output.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

QStringList texts(const ScopedAnswerer& answers)
{
    // Joins each recorded box into one string, the caption in brackets followed by the text, so a
    // whole sequence of messages compares in one assertion and prints readably on failure.
    QStringList list;
    for (const auto& r : answers.records())
        list << "[" + r.caption + "] " + r.text;
    return list;
}

void fill(TfrmZhevorZIPForm& form)
{
    // The name carries surrounding spaces, and the sender check below still accepts it.
    form.edtJmeno->setText(" Jan Novák ");
    form.edtEmail->setText("jan@example.org");
    form.edtTelefon->setText("777 123 456");
    form.memPoznamka->setPlainText("pozn");
}

} // namespace

TEST(ZipForm, SendOptionAloneAndSenderCheckBeforeClosing)
{
    TGeh::p_Reset();
    TfrmZhevorZIPForm form;
    // Hiding the desktop button leaves sending as the only choice, which is checked by default.
    form.btnNaPlochu->setVisible(false);
    form.show();
    EXPECT_EQ(form.windowTitle(), "Zazipovat databázi");
    EXPECT_TRUE(form.btnOdeslat->isChecked());
    EXPECT_FALSE(form.btnNaPlochu->isVisible());
    EXPECT_FALSE(form.Label1->isVisible());
    EXPECT_FALSE(form.Label2->isVisible());
    EXPECT_TRUE(form.edtJmeno->isEnabled());
    EXPECT_TRUE(form.edtJmeno->Required());
    EXPECT_EQ(form.btnOK->text(), "OK (F12)");
    EXPECT_EQ(form.btnOK->ImageIndex(), 43);
    EXPECT_EQ(form.btnStorno->ImageIndex(), 44);
    QDir().mkpath(qdtest::artifactDir());
    form.grab().save(qdtest::artifactDir() + "/zip-or-send.png");

    {
        ScopedAnswerer answers;
        // F12 acts as the OK button; with the sender name empty it shows one warning and the
        // dialog stays open.
        QTest::keyClick(&form, Qt::Key_F12);
        EXPECT_EQ(texts(answers), QStringList { "[Upozornění] Jméno odesilatele musí být vyplněno!" });
        EXPECT_TRUE(form.isVisible());
    }
    fill(form);
    ScopedAnswerer answers;
    // With the fields filled, F12 closes the dialog as accepted and shows nothing.
    QTest::keyClick(&form, Qt::Key_F12);
    EXPECT_TRUE(answers.records().empty());
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), QDialog::Accepted);
}

TEST(ZipForm, DesktopOptionDisablesTheSenderFields)
{
    TGeh::p_Reset();
    TfrmZhevorZIPForm form;
    form.show();
    // Choosing the desktop disables all four sender fields.
    form.btnNaPlochu->click();
    for (QWidget* w :
        std::initializer_list<QWidget*> { form.edtJmeno, form.edtEmail, form.edtTelefon, form.memPoznamka })
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    ScopedAnswerer answers;
    form.btnOK->click(); // nothing is checked for the desktop
    EXPECT_TRUE(answers.records().empty());
    EXPECT_EQ(form.result(), QDialog::Accepted);
    form.show();
    // Switching back to sending enables the fields again.
    form.btnOdeslat->click();
    EXPECT_TRUE(form.edtEmail->isEnabled());
    EXPECT_TRUE(form.memPoznamka->isEnabled());
}

TEST(ZipForm, JoqHostShowsTheNoticeAndAsksBeforeSending)
{
    // Initializing with the host name JOQ and a database callback that yields none makes the form
    // show both notice labels and ask a question before sending.
    TGeh::p_Inicialization(
        "JOQ", [](qd::fb::Database*& d) { d = nullptr; }, [](QString&) {}, [](QColor&) {}, {});
    TfrmZhevorZIPForm form;
    form.show();
    EXPECT_TRUE(form.Label1->isVisible());
    EXPECT_TRUE(form.Label2->isVisible());
    fill(form);
    // Answering No shows a second message about the cancellation and leaves the dialog rejected.
    ScopedAnswerer answers({ Button::No });
    form.btnOK->click();
    ASSERT_EQ(answers.records().size(), 2u);
    EXPECT_EQ(answers.records()[0].caption, "Dotaz");
    EXPECT_TRUE(answers.records()[0].text.startsWith("Tento formulář slouží pouze k odeslání databáze"));
    EXPECT_EQ(answers.records()[1].text, "Odeslání databáze bylo zrušeno");
    EXPECT_EQ(form.result(), QDialog::Rejected);
    // Resetting keeps the host name from leaking into later tests.
    TGeh::p_Reset();
}

namespace {

// A database of this computer with one table of rows (each V is its ID
// times seven).
void makeDatabase(const QString& path)
{
    // The parent folder must exist before Firebird can create the file.
    QDir().mkpath(QFileInfo(path).path());
    qd::fb::Database db;
    db.DatabaseName = path;
    db.DBParams = { "user_name=SYSDBA", "lc_ctype=WIN1250" };
    db.CreateDatabase({});
    // SET TERM switches the statement terminator, so the semicolons inside EXECUTE BLOCK do not
    // end the script statement; the block inserts IDs 0 to 1999, which makes 2000 rows.
    qdtest::runSqlScript(db,
        "CREATE TABLE RADKY (ID INTEGER NOT NULL PRIMARY KEY, V INTEGER);\n"
        "SET TERM ^ ;\n"
        "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 2000) DO BEGIN "
        "INSERT INTO RADKY VALUES (:I, :I * 7); I = I + 1; END END^\n"
        "SET TERM ; ^\n");
    db.Close();
}

// The rows of the backup in the archive, restored into a new database.
qint64 restoredRows(const QString& archive, const QString& entry, const QString& folder)
{
    // Returns -1 when the entry cannot be extracted. Otherwise it restores the backup through the
    // service manager into a new file beside it and counts the rows whose V still matches, so 2000
    // means every row came back intact.
    QDir().mkpath(folder);
    if (!TQDZip::p_UnZipFile(archive, folder, entry))
        return -1;
    qd::fb::ServiceManager svc(QString(), "SYSDBA", "");
    svc.Restore(folder + "/" + entry, folder + "/restored.fdb", {}, {});
    qd::fb::Database db;
    db.DatabaseName = folder + "/restored.fdb";
    db.DBParams = { "user_name=SYSDBA", "lc_ctype=WIN1250" };
    db.Open();
    qd::fb::Query q(&db);
    q.SetSQLText("SELECT COUNT(*) FROM RADKY WHERE V = ID * 7");
    q.ExecQuery();
    const qint64 n = q.Fields(0).AsInt64();
    q.Close();
    db.Close();
    return n;
}

// Points HOME, XDG_CONFIG_HOME and TMPDIR at temporary folders while the object lives, so the
// desktop and the temporary files used while zipping stay inside the test. Members are built in
// declaration order, so each folder exists before the variable naming it is set. They are
// destroyed in reverse, restoring the variables before the folders are removed.
struct DesktopHome {
    qdtest::TempDir home;
    qdtest::ScopedEnv homeEnv { "HOME", home.path() };
    qdtest::ScopedEnv cfgEnv { "XDG_CONFIG_HOME", home.file("cfg") };
    qdtest::TempDir tmp;
    qdtest::ScopedEnv tmpEnv { "TMPDIR", tmp.path() };
    DesktopHome() { QDir().mkpath(home.file("Desktop")); }
    QString archive(const QString& base) const
    {
        // The archive name is the base, then today's date as yyyyMMdd, then .zip: the name
        // p_ZipOrSendDatabase is expected to create.
        return home.file("Desktop/" + base + QDate::currentDate().toString("yyyyMMdd") + ".zip");
    }
};

// Chooses the desktop in the dialog.
struct DesktopChoice {
    // Counts how often the dialog was shown, so a test can tell which calls reached it.
    int shown = 0;
    ScopedDialogHandler handler { [this](QDialog& d) {
        ++shown;
        auto& form = static_cast<TfrmZhevorZIPForm&>(d);
        EXPECT_TRUE(form.btnNaPlochu->isVisibleTo(&form));
        // Selects the desktop and accepts without running the dialog; the cast relies on this
        // handler only ever seeing this form.
        form.btnNaPlochu->setChecked(true);
        return int(QDialog::Accepted);
    } };
};

} // namespace

TEST(ZipForm, ZipToDesktopAsksBeforeOverwritingAndRefusesRemoteDatabases)
{
    TGeh::p_Reset();
    DesktopHome desktop;
    const QString path = desktop.home.file("data/Zhevor.2025.gdb");
    makeDatabase(path);
    DesktopChoice choice;
    const QString archive = desktop.archive("Zhevor");
    QStringList dbs { path };
    {
        ScopedAnswerer answers;
        // The archive holds a backup named after the database, with .gbk in place of .gdb, and
        // restoring it yields all 2000 rows.
        p_ZipOrSendDatabase(&dbs, nullptr, "admin", "RAVNEL", true, "");
        EXPECT_EQ(texts(answers),
            QStringList { "[Informace] Databáze byla úspěšně zazipována na plochu počítače!" });
        EXPECT_TRUE(QFileInfo(archive).isFile());
        // Nothing else lands on the desktop.
        EXPECT_EQ(QDir(desktop.home.file("Desktop")).entryList(QDir::Files | QDir::Hidden),
            QStringList { QFileInfo(archive).fileName() });
        EXPECT_EQ(restoredRows(archive, "Zhevor.2025.gbk", desktop.home.file("out")), 2000);
    }
    {
        // With the archive already in place the overwrite question comes up; No ends the call with
        // no further message.
        ScopedAnswerer answers({ Button::No });
        p_ZipOrSendDatabase(&dbs, nullptr, "admin", "RAVNEL", true, "");
        ASSERT_EQ(answers.records().size(), 1u);
        EXPECT_TRUE(answers.records()[0].text.startsWith("Soubor archivu již existuje:"));
    }
    {
        // A path of the form host:path names a database on another computer; the dialog is still
        // shown, and then the call is refused with one message.
        QStringList remote { "server:/data/Zhevor.gdb" };
        ScopedAnswerer answers;
        p_ZipOrSendDatabase(&remote, nullptr, "admin", "RAVNEL", true, "");
        ASSERT_EQ(answers.records().size(), 1u);
        EXPECT_EQ(answers.records()[0].text,
            "Tuto funkci nelze použít, pokud je databáze umístěna na jiném počítači.");
    }
    // An empty list shows nothing.
    QStringList none;
    p_ZipOrSendDatabase(&none, nullptr, "admin", "RAVNEL", true, "");
    p_ZipOrSendDatabase(nullptr, nullptr, "admin", "RAVNEL", true, "");
    // The three dialogs came from the two local calls and the remote one; the empty list and the
    // null pointer never reached the dialog.
    EXPECT_EQ(choice.shown, 3);
}

// A database that lives on the desktop itself survives being zipped there,
// also when it is in use and zipped twice; the archive keeps the database's
// permissions (a 0660 database gives no archive the whole computer can read).
TEST(ZipForm, ADatabaseOnTheDesktopSurvivesAndKeepsItsMode)
{
    TGeh::p_Reset();
    DesktopHome desktop;
    const QString path = desktop.home.file("Desktop/zhevor.fdb");
    makeDatabase(path);
    // The 0660 mode is what the archive must carry over; before keeps the file so its size can be
    // compared after zipping.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0660), 0);
    const QByteArray before = readFile(path);
    // The program's own attachment stays open meanwhile.
    qd::fb::Database own;
    own.DatabaseName = path;
    own.DBParams = { "user_name=SYSDBA", "lc_ctype=WIN1250" };
    own.Open();
    DesktopChoice choice;
    QStringList dbs { path };
    // The second time the private temporary folder lies on another file
    // system (where there is one), so the archive is copied, not renamed.
    QTemporaryDir shm(QStringLiteral("/dev/shm/qd-zipform-XXXXXX"));
    for (const bool otherFileSystem : { false, true }) {
        std::optional<qdtest::ScopedEnv> tmpEnv;
        if (otherFileSystem && shm.isValid())
            tmpEnv.emplace("TMPDIR", shm.path());
        // The Yes answer is for the overwrite question that the second pass meets, since the first
        // pass leaves its archive on the desktop.
        ScopedAnswerer answers({ Button::Yes });
        p_ZipOrSendDatabase(&dbs, nullptr, "admin", "RAVNEL", true, "");
        EXPECT_EQ(
            texts(answers).constLast(), "[Informace] Databáze byla úspěšně zazipována na plochu počítače!");
        // After each pass the database must still be a file of unchanged size.
        ASSERT_TRUE(QFileInfo(path).isFile());
        EXPECT_EQ(QFileInfo(path).size(), before.size());
    }
    own.Close();
    const QString archive = desktop.archive("zhevor");
    struct stat st { };
    ASSERT_EQ(::stat(QFile::encodeName(archive).constData(), &st), 0);
    // Only the permission bits are compared; the archive carries the database's 0660.
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(restoredRows(archive, "zhevor.fbk", desktop.home.file("out")), 2000);
    // The desktop holds exactly the database and the archive, with no temporary file left behind.
    EXPECT_EQ(QDir(desktop.home.file("Desktop")).entryList(QDir::Files | QDir::Hidden, QDir::Name),
        (QStringList { "zhevor.fdb", QFileInfo(archive).fileName() }));
}
