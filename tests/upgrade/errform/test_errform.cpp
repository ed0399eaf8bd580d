/*
 * Tests the upgrade error form: its contact texts and web link read from the settings file named
 * by QD_SETTINGS_FILE, the mapping from a connection's user name to the upload user, the sending
 * of failed databases and logs, and the message shown when no mail program answers. The send test
 * runs local FTPS and HTTP servers, fills the global Upg with failures and checks what arrives on
 * the server. ContactForm answers the contact dialog, and ScopedAnswerer records the message boxes
 * shown, so that no dialog waits for input.
 */
#include "upgrade/UpgradeRun.h"
#include "upgrade/fErr.h"

#include "controls/AEdit.h"
#include "controls/ARadioButton.h"
#include "platform/firebird/fbdb.h"
#include "platform/msgbox/msgbox.h"
#include "support/QDzip.h"
#include "support/send/fZhevorZIPForm.h"
#include "tests/support/fbtestdb.h"
#include "tests/support/ftpsserver.h"
#include "tests/support/httpsink.h"
#include "tests/support/testenv.h"
#include "tests/support/widgetshots.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <dirent.h>
#include <memory>

using qd::platform::ScopedAnswerer;
using qd::platform::ScopedDialogHandler;

namespace {

using qdtest::writeFile;

using qdtest::UrlCatcher;

// Fills the contact form and sends; counts how often it was shown.
struct ContactForm {
    int shown = 0;
    // The cast assumes the ZIP contact form is the only dialog shown while this handler lives. The
    // handler checks that the desktop button is hidden, fills name, e-mail and phone, and accepts.
    ScopedDialogHandler handler { [this](QDialog& d) {
        ++shown;
        auto& form = static_cast<TfrmZhevorZIPForm&>(d);
        EXPECT_FALSE(form.btnNaPlochu->isVisibleTo(&form));
        form.edtJmeno->setText("Servis");
        form.edtEmail->setText("servis@example.org");
        form.edtTelefon->setText("123");
        return int(QDialog::Accepted);
    } };
};

} // namespace

TEST(ErrorForm, ContactDataAndLinksComeFromTheSettings)
{
    qdtest::TempDir dir;
    writeFile(dir.file("zhevor.ini"),
        "[Maker]\nCompanyName=Firma a.s.\nSupportPhone=+420 1\nSupportEmail=help@example.org\n"
        "WebAddress=https://example.org/podpora\n");
    // The variable is set before the form is built, and the labels are checked right after
    // construction, so the form takes the contact data when it is built.
    qdtest::ScopedEnv settings("QD_SETTINGS_FILE", dir.file("zhevor.ini"));
    TfrmErr form;
    EXPECT_EQ(form.objectName(), "frmErr");
    EXPECT_EQ(form.windowTitle(), "Chyby");
    EXPECT_EQ(form.labQxr->text(), "- pro více informací kontaktujte firmu Firma a.s.");
    EXPECT_EQ(form.labQxrTel->text(), "+420 1");
    EXPECT_EQ(form.labQxrMail->text(), "help@example.org");
    EXPECT_EQ(form.labQxrWeb->text(), "https://example.org/podpora");
    // Plain text keeps the address from being shown as markup; opening it is left to the form's
    // own click handling, which the catcher below intercepts.
    EXPECT_EQ(form.labQxrWeb->textFormat(), Qt::PlainText);
    EXPECT_EQ(form.btnMail->text(), "Odeslat problémové databáze firmě QUELTAR k opravě");
    EXPECT_TRUE(form.memDb->isReadOnly());
    form.memDb->appendPlainText("/data/zhevor.gdb");
    form.show();
    QDir().mkpath(qdtest::artifactDir());
    form.grab().save(qdtest::artifactDir() + "/error-form.png");

    // The catcher takes https URLs instead of a browser; it is unregistered before the assertions
    // so that a failure leaves no handler behind.
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("https", &catcher, "open");
    QTest::mouseClick(form.labQxrWeb, Qt::LeftButton);
    QDesktopServices::unsetUrlHandler("https");
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_EQ(catcher.urls[0], QUrl("https://example.org/podpora"));
}

TEST(ErrorForm, OnlyTheAdministratorsConnectionSendsAsAdmin)
{
    // The name is trimmed and compared without regard to case against SYSDBA; every other name
    // maps to an empty upload user.
    EXPECT_EQ(p_UploadUserFor("SYSDBA"), "admin");
    EXPECT_EQ(p_UploadUserFor("sysdba"), "admin");
    EXPECT_EQ(p_UploadUserFor(" SYSDBA "), "admin");
    EXPECT_EQ(p_UploadUserFor("NOVAK"), "");
    EXPECT_EQ(p_UploadUserFor("admin"), ""); // a database user of that name is not the administrator
    EXPECT_EQ(p_UploadUserFor(""), "");
}

TEST(ErrorForm, SendsTheFailedDatabasesAndLogsToTheSupportServer)
{
    if (!qdtest::FtpsServer::available())
        GTEST_SKIP() << "vsftpd or openssl missing (tools/run.sh installs them)";
    qdtest::FtpsServer ftp;
    qdtest::HttpSink http;
    qdtest::TempDir dir;
    qdtest::TempDir tmp;
    // TMPDIR and the registry directory point into the test's own folders, so that the files made
    // while sending stay inside them.
    qdtest::ScopedEnv tmpEnv("TMPDIR", tmp.path());
    qdtest::TempDir registry;
    qdtest::ScopedEnv registryEnv("QD_REGISTRY_DIR", registry.path());
    writeFile(dir.file("zhevor.ini"),
        QStringLiteral("[Secrets]\nSupportFtpHost=127.0.0.1\nSupportFtpPort=%1\n"
                       "SupportFtpUser=%2\nSupportFtpPassword=%3\nSupportWebHost=%4\n"
                       "SupportCaFile=%5\n")
            .arg(ftp.port())
            .arg(ftp.user(), ftp.password(), http.baseUrl(), ftp.certificate())
            .toUtf8());
    qdtest::ScopedEnv settings("QD_SETTINGS_FILE", dir.file("zhevor.ini"));
    {
        // The failed archive database, with the program's own attachment
        // kept open as Ravnel keeps its own.
        QDir().mkpath(dir.file("data"));
        qd::fb::Database archive;
        archive.DatabaseName = dir.file("data/Zhevor2025.gdb");
        archive.DBParams = { "user_name=SYSDBA", "lc_ctype=WIN1250" };
        archive.CreateDatabase({});
        qdtest::runSqlScript(
            archive, "CREATE TABLE ARCHIV (ROK INTEGER);\nINSERT INTO ARCHIV VALUES (2025);\n");
        archive.Close();
    }
    qd::fb::Database held;
    held.DatabaseName = dir.file("data/Zhevor2025.gdb");
    held.DBParams = { "user_name=SYSDBA", "lc_ctype=WIN1250" };
    held.Open();
    writeFile(dir.file("log/upg_1.7.9.log"), "script failed");

    Upg.reset();
    // The empty entries produce nothing: "chyba.txt" lists only the file name of the one real
    // database and its one message.
    Upg.FailedDatabases = { dir.file("data/Zhevor2025.gdb"), "" };
    Upg.FailureMessages = { "Chyba při aktualizaci databáze!", "" };
    Upg.FailedScriptLogs = { dir.file("log/upg_1.7.9.log") };

    qd::fb::Database db;
    db.DatabaseName = dir.file("data/Zhevor.gdb");
    db.DBParams = { "user_name=NOVAK", "password=x" };
    TfrmErr form;
    form.setDatabase(&db);
    {
        // A product user is no administrator: nothing leaves.
        ContactForm contact;
        ScopedAnswerer answers;
        form.btnMail->click();
        EXPECT_EQ(contact.shown, 1);
        ASSERT_EQ(answers.records().size(), 1u);
        EXPECT_EQ(answers.records()[0].text, "Odeslání databáze může provést pouze uživatel ADMIN!");
    }
    db.DBParams = { "user_name=SYSDBA", "password=x" };
    ContactForm contact;
    for (int round = 0; round < 2; ++round) {
        ScopedAnswerer answers;
        form.btnMail->click();
        QStringList texts;
        for (const auto& r : answers.records())
            texts << r.text;
        EXPECT_EQ(texts, (QStringList { "Databáze byla odeslána.", "E-mail byl odeslán." }));
        // The upload folder name carries the second, so without the wait the second send could
        // land in the same folder and the count of two would fail.
        if (round == 0)
            QTest::qWait(1100); // the folder name carries the second
    }
    EXPECT_EQ(contact.shown, 2);
    // Two uploads, two folders, each with the archive and the log.
    QStringList folders;
    DIR* d = ::opendir(QFile::encodeName(ftp.uploadRoot()).constData());
    ASSERT_NE(d, nullptr);
    while (dirent* e = ::readdir(d))
        if (e->d_name[0] != '.')
            folders << QString::fromLatin1(e->d_name);
    ::closedir(d);
    ASSERT_EQ(folders.size(), 2);
    for (const QString& folder : folders) {
        // Each folder ends in "_Servis", the name that ContactForm fills in.
        EXPECT_TRUE(folder.endsWith("_Servis")) << folder.toStdString();
        const QString remote = ftp.uploadRoot() + "/" + folder;
        const QString out = dir.file("out/" + folder);
        QDir().mkpath(out + "/db");
        QDir().mkpath(out + "/other");
        ASSERT_TRUE(TQDZip::p_UnZip(remote + "/db.zip", out + "/db"));
        ASSERT_TRUE(TQDZip::p_UnZip(remote + "/other.zip", out + "/other"));
        // The database arrives as a backup of one moment.
        EXPECT_EQ(QDir(out + "/db").entryList(QDir::Files), QStringList { "Zhevor2025.gbk" });
        EXPECT_TRUE(QDir(out + "/other").entryList(QDir::Files).contains("upg_1.7.9.log"));
        QFile chyba(out + "/other/chyba.txt");
        ASSERT_TRUE(chyba.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromUtf8(chyba.readAll()),
            "Seznam chybně zaktualizovaných databází: \r\nZhevor2025.gdb\r\n\r\n"
            "Chyba při aktualizaci databáze!");
    }
    // One HTTP request is made for each send.
    EXPECT_EQ(http.requests().size(), 2);
    EXPECT_TRUE(form.memDb != nullptr);
    // Upg is reset and the attachment closed so that later tests see no failures and no open
    // database.
    held.Close();
    Upg.reset();
}

// No mail program: the mail link says so instead of doing nothing.
TEST(ErrorForm, MailLinkWithoutAMailProgramSaysSo)
{
    qdtest::TempDir reg;
    qdtest::ScopedEnv regEnv("QD_REGISTRY_DIR", reg.path());
    qdtest::TempDir bin;
    // PATH holds only scripts that exit with 3, so both mail helpers fail and the form has to show
    // its message.
    qdtest::ScopedEnv path("PATH", bin.path());
    // xdg-utils are there, but nothing on the desktop takes mail.
    for (const char* name : { "xdg-email", "xdg-open" }) {
        QFile f(bin.file(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\nexit 3\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    TfrmErr form;
    form.show();
    ScopedAnswerer answers;
    QTest::mouseClick(form.labQxrMail, Qt::LeftButton);
    ASSERT_EQ(answers.records().size(), 1u);
    EXPECT_EQ(answers.records()[0].text,
        "Operace se nezdařila. Pokud je emailový klient spuštěn, ukončete jej prosím a zopakujte operaci.");
}
