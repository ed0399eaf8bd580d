// The Firebird server settings dialog offscreen: loading and applying
// connection names, the closing checks, the administrator chord, the cfg
// file, the role list and the failure classification with real errors.
#include "database/fIBServer.h"

#include "controls/AEdit.h"
#include "controls/AImage.h"
#include "controls/ARadioButton.h"
#include "controls/ASpeedButton.h"
#include "database/QDMaint.h"
#include "database/QDRunLock.h"
#include "database/QDdpi.h"
#include "platform/firebird/fbdb.h"
#include "platform/msgbox/msgbox.h"
#include "platform/registry/inifile.h"
#include "tests/support/fbserver.h"
#include "tests/support/fbtestdb.h"
#include "tests/support/testenv.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using qd::platform::Button;
using qd::platform::ScopedAnswerer;

namespace {

// Builds a component that has only its name and parameter list set, so each check hands the dialog
// a fresh database whose other fields keep their defaults; the unique_ptr owns it for the caller's
// scope.
std::unique_ptr<qd::fb::Database> dbNamed(const QString& name, const QStringList& params = {})
{
    auto db = std::make_unique<qd::fb::Database>();
    db->DatabaseName = name;
    db->DBParams = params;
    return db;
}

// A loopback port nobody listens on.
int closedPort()
{
    // Binding to port 0 lets the kernel pick a free loopback port, getsockname reads which one it
    // was, and closing the socket without ever listening leaves that port with nobody to accept a
    // connection.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    // sin_port is in network byte order, so ntohs turns it into the plain number that goes after
    // the slash of a server name.
    return ntohs(addr.sin_port);
}

} // namespace

// The DPI scaling and the pure text helpers, run with no database or window.
TEST(IBServerText, DpiAndClassification)
{
    // PrepoctiDpi scales a base size by dpi/96: at 96 it is unchanged, and at 120 254 becomes
    // 254*120/96 = 317.5, expected as 317, so the half is dropped; likewise 342.5 gives 342.
    EXPECT_EQ(TDpi::PrepoctiDpi(254, 96), 254);
    EXPECT_EQ(TDpi::PrepoctiDpi(254, 120), 317);
    EXPECT_EQ(TDpi::PrepoctiDpi(274, 120), 342);

    // Each raw server message is paired with the class expected from its wording: an unknown host
    // counts as not installed, just as a client library that fails to load does, and a credential
    // message matches no pattern and falls to Other.
    const std::vector<std::pair<QString, TConnectFailure>> rows {
        { "I/O error during \"open\" operation for file \"x\"\r\nError while trying to open file",
            TConnectFailure::InvalidPath },
        { "UNSUCCESSFUL EXECUTION CAUSED BY AN UNAVAILABLE RESOURCE.", TConnectFailure::ServerNotRunning },
        { "Failed to load library fbclient", TConnectFailure::ServerNotInstalled },
        { "host not found", TConnectFailure::ServerNotInstalled },
        { "file x is not a valid database", TConnectFailure::NotADatabase },
        { "Unsupported on-disk structure for file x; found 13.0, support 12.0", TConnectFailure::NewerOds },
        { "Your user name and password are not defined.", TConnectFailure::Other },
    };
    // The text is streamed into a failing check so that the report names the row that broke.
    for (const auto& [text, kind] : rows)
        EXPECT_EQ(p_ClassifyConnectError(text), kind) << text.toStdString();

    // With an empty server argument the message names localhost and shows the path (third
    // argument); for InvalidPath the combined name (fourth argument) is not used.
    EXPECT_EQ(p_ConnectFailureText(TConnectFailure::InvalidPath, "", "C:\\x.gdb", "C:\\x.gdb"),
        "Připojení k databázi se nepodařilo.\r\nZadaná cesta k databázi není platná.\r\nNázev serveru: "
        "localhost\r\n"
        "Cesta k databázi: C:\\x.gdb");
    // NewerOds quotes the combined name "srv:/a.fdb", the fourth argument, rather than the bare
    // path.
    EXPECT_EQ(p_ConnectFailureText(TConnectFailure::NewerOds, "srv", "/a.fdb", "srv:/a.fdb"),
        "Připojení k databázi se nepodařilo.\r\n\r\nDatabáze srv:/a.fdb byla vytvořena nebo reindexována s "
        "novější verzí "
        "FireBird.\r\nPřeinstalujte server FireBird.");
}

// A connection name is split into the form's fields and then joined back into a component.
TEST(IBServerDialog, LoadsAndAppliesConnectionNames)
{
    struct Row {
        QString name;
        bool local;
        QString server, database;
    };
    const std::vector<Row> rows {
        { "srv/3051:D:\\Data\\Zhevor.gdb", false, "srv/3051", "D:\\Data\\Zhevor.gdb" },
        { "localhost:D:\\x.gdb", true, "", "D:\\x.gdb" },
        { "127.0.0.1:D:\\x.gdb", true, "", "D:\\x.gdb" },
        { "srv:/var/db/Zhevor.fdb", false, "srv", "/var/db/Zhevor.fdb" },
        { "/var/db/Zhevor.fdb", true, "", "/var/db/Zhevor.fdb" },
        { "C:\\Data\\Zhevor.gdb", true, "", "C:\\Data\\Zhevor.gdb" },
    };
    for (const auto& r : rows) {
        // A fresh dialog per row, so nothing from the previous name carries over.
        TfrmIBServer frm;
        auto db = dbNamed(r.name, { "user_name=SYSDBA", "password=tajne" });
        frm.p_FixFormSetting(db.get());
        EXPECT_EQ(frm.btnLocal->isChecked(), r.local) << r.name.toStdString();
        EXPECT_EQ(frm.edtServer->text(), r.server) << r.name.toStdString();
        EXPECT_EQ(frm.edtDatabase->text(), r.database) << r.name.toStdString();
        // The server field is editable only for a remote location.
        EXPECT_EQ(frm.edtServer->isEnabled(), !r.local);

        qd::fb::Database applied;
        // LoginPrompt is set beforehand so that the check below proves the apply step clears it.
        applied.LoginPrompt = true;
        frm.p_FixDatabaseSetting(&applied);
        EXPECT_FALSE(applied.LoginPrompt) << "the login prompt is switched off";
        // A local row is rebuilt as the bare path, so "localhost:D:\x.gdb" comes back as
        // "D:\x.gdb" and not with its prefix.
        EXPECT_EQ(applied.DatabaseName, r.server.isEmpty() ? r.database : r.server + ":" + r.database);
        // Applying keeps the user and password entries in order, appends lc_ctype=Win1250 after
        // them and sets SQL dialect 3.
        EXPECT_EQ(
            applied.DBParams, (QStringList { "user_name=SYSDBA", "password=tajne", "lc_ctype=Win1250" }));
        EXPECT_EQ(applied.SQLDialect, 3);
    }
}

TEST(IBServerDialog, UsersRolesAndLocationSwitch)
{
    TfrmIBServer frm;
    // For this stored user the form shows SYSDBA in a disabled field and drops the stored role
    // R_X, while the password is still taken over.
    auto novak = dbNamed("C:\\x.gdb", { "user_name=novak", "password=heslo", "sql_role_name=R_X" });
    frm.p_FixFormSetting(novak.get());
    EXPECT_EQ(frm.edtUserName->text(), "SYSDBA");
    EXPECT_FALSE(frm.edtUserName->isEnabled());
    EXPECT_EQ(frm.edtPassword->text(), "heslo");
    EXPECT_EQ(frm.edtPassword->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(frm.edtSqlRole->currentText().isEmpty());
    qd::fb::Database applied;
    frm.p_FixDatabaseSetting(&applied);
    // Applying writes SYSDBA back, not the stored user name.
    EXPECT_EQ(applied.ParamValue("user_name"), "SYSDBA");

    // Loaded into the same form: this user name is kept as written and its role is shown, while
    // its blank password leaves the "heslo" from the previous load in the field.
    auto queltar = dbNamed("srv:C:\\x.gdb", { "user_name=quelTAR", "password=", "sql_role_name=R_ADMIN" });
    frm.p_FixFormSetting(queltar.get());
    EXPECT_EQ(frm.edtUserName->text(), "quelTAR");
    EXPECT_EQ(frm.edtPassword->text(), "heslo") << "a blank stored password keeps the field";
    EXPECT_EQ(frm.edtSqlRole->currentText(), "R_ADMIN");
    // The parameter order on apply is user, password, role and then lc_ctype.
    frm.p_FixDatabaseSetting(&applied);
    EXPECT_EQ(applied.DBParams,
        (QStringList { "user_name=quelTAR", "password=heslo", "sql_role_name=R_ADMIN", "lc_ctype=Win1250" }));

    // Switching the location always empties the server field.
    EXPECT_EQ(frm.edtServer->text(), "srv");
    // The form must be shown for the mouse clicks to reach the buttons and for isVisible to report
    // true.
    frm.show();
    // Going local clears the server, hides the bulb image and enables the file dialog button; the
    // remote click below does the opposite and also clears the text typed in between.
    QTest::mouseClick(frm.btnLocal, Qt::LeftButton);
    EXPECT_TRUE(frm.edtServer->text().isEmpty());
    EXPECT_FALSE(frm.imgZarovka->isVisible());
    EXPECT_TRUE(frm.btnOpenDlg->isEnabled());
    frm.edtServer->setText("stale");
    QTest::mouseClick(frm.btnRemote, Qt::LeftButton);
    EXPECT_TRUE(frm.edtServer->text().isEmpty());
    EXPECT_TRUE(frm.imgZarovka->isVisible());
    EXPECT_FALSE(frm.btnOpenDlg->isEnabled());
    // The control panel button stays hidden in both locations.
    EXPECT_FALSE(frm.btnOvlPanel->isVisible()) << "no control panel here";
}

TEST(IBServerDialog, AdministratorChordAndHeights)
{
    TfrmIBServer frm;
    frm.show();
    // The normal height is 254 scaled by PrepoctiDpi; once administrator mode shows the role row,
    // it becomes 274 scaled.
    EXPECT_EQ(frm.height(), TDpi::PrepoctiDpi(254));
    // Ctrl+Alt+A without Shift does not switch the mode.
    QTest::keyClick(frm.edtPassword, Qt::Key_A, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_FALSE(frm.AdminMode());
    EXPECT_FALSE(frm.edtSqlRole->isVisible());
    // The field is emptied here so that the last check, that the full chord types nothing, starts
    // from an empty field.
    frm.edtPassword->clear();
    // Ctrl+Alt+Shift+A turns on administrator mode: the role combo and its label appear and the
    // user name field becomes editable.
    QTest::keyClick(frm.edtPassword, Qt::Key_A, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
    EXPECT_TRUE(frm.AdminMode());
    EXPECT_TRUE(frm.edtSqlRole->isVisible());
    EXPECT_TRUE(frm.lblRole->isVisible());
    EXPECT_TRUE(frm.edtUserName->isEnabled());
    EXPECT_EQ(frm.height(), TDpi::PrepoctiDpi(274));
    EXPECT_TRUE(frm.edtPassword->text().isEmpty()) << "the chord types nothing";
}

// The checks the OK button runs before the dialog may close.
TEST(IBServerDialog, ClosingChecks)
{
    {
        TfrmIBServer frm;
        frm.edtUserName->setText("SYSDBA");
        frm.show();
        // The answerer records every message box instead of showing it, and no answers are queued
        // for this block.
        ScopedAnswerer answers;
        frm.btnOK->click();
        EXPECT_TRUE(frm.isVisible()) << "an empty path keeps the dialog open";
        ASSERT_EQ(answers.records().size(), 1u);
        EXPECT_EQ(answers.records()[0].caption, "Informace");
        EXPECT_EQ(answers.records()[0].text, "Zadejte cestu k databázi.");
        // Either the path field got the focus, or the offscreen platform gave no widget the focus
        // at all.
        EXPECT_TRUE(frm.edtDatabase->hasFocus() || !QApplication::focusWidget());

        frm.edtDatabase->setText("/data/zhevor.fdb");
        answers.clear();
        frm.btnOK->click();
        EXPECT_FALSE(frm.isVisible());
        EXPECT_EQ(frm.result(), QDialog::Accepted);
        // With SYSDBA and a path, OK closes with Accepted and no message box at all.
        EXPECT_TRUE(answers.records().empty()) << "SYSDBA needs no role";
    }
    {
        // Any other user with no role gets a question whose default button is No; answering No
        // keeps the dialog open.
        TfrmIBServer frm;
        frm.edtUserName->setText("QUELTAR");
        frm.edtDatabase->setText("/data/zhevor.fdb");
        frm.show();
        ScopedAnswerer answers({ Button::No });
        frm.btnOK->click();
        EXPECT_TRUE(frm.isVisible());
        ASSERT_EQ(answers.records().size(), 1u);
        EXPECT_EQ(answers.records()[0].caption, "Dotaz");
        EXPECT_EQ(answers.records()[0].defaultButton, Button::No);
        EXPECT_EQ(answers.records()[0].text,
            "Role uživatele by měla být vyplněna!\r\nPřejete si pokračovat bez vyplněné role?");
        // push queues Yes for the next box, so the second OK continues without a role and closes.
        answers.push(Button::Yes);
        frm.btnOK->click();
        EXPECT_FALSE(frm.isVisible());
    }
}

TEST(IBServerDialog, CfgFileLoadAndSave)
{
    qdtest::TempDir dir;
    qd::platform::IniFile ini(dir.file("server.cfg"));
    {
        TfrmIBServer frm;
        // setChecked does not run the click handler, so btnRemoteClick is called directly to make
        // the form remote before the server text is set.
        frm.btnRemote->setChecked(true);
        frm.btnRemoteClick();
        frm.edtServer->setText("srv/3051");
        frm.edtDatabase->setText("D:\\Data\\Zhevor.gdb");
        // Remote is saved as Local "0" in the IBServer section, together with the server name.
        frm.p_ServerSaveAdminSetting(&ini);
    }
    // The values are read from the IniFile after the form is gone, so they come from the file
    // object and not from the form.
    EXPECT_EQ(ini.ReadString("IBServer", "Local", ""), "0");
    EXPECT_EQ(ini.ReadString("IBServer", "Server", ""), "srv/3051");
    {
        TfrmIBServer frm;
        // A second form loads the same file and gets back the remote setting, the server and the
        // path.
        frm.p_ServerLoadAdminSetting(&ini);
        EXPECT_TRUE(frm.btnRemote->isChecked());
        EXPECT_EQ(frm.edtServer->text(), "srv/3051");
        EXPECT_EQ(frm.edtDatabase->text(), "D:\\Data\\Zhevor.gdb");
    }
    // Loading a file with no IBServer section gives one message, and the form stays empty.
    qd::platform::IniFile empty(dir.file("prazdny.cfg"));
    TfrmIBServer frm;
    ScopedAnswerer answers;
    frm.p_ServerLoadAdminSetting(&empty);
    ASSERT_EQ(answers.records().size(), 1u);
    EXPECT_EQ(answers.records()[0].text, "Zadaný soubor neobsahuje informaci o nastavení IB serveru.");
    // Saving that empty form is refused with a second message asking for the server and the
    // database name.
    frm.btnCfgSaveClick();
    ASSERT_EQ(answers.records().size(), 2u);
    EXPECT_EQ(answers.records()[1].text,
        "Informace o nastavení IB serveru není úplná. Zadejte jméno serveru a název databáze.");
}

TEST(IBServerDialog, TestButtonOnAnEmbeddedDatabaseAndAWrongPath)
{
    qdtest::EmbeddedDb fx;
    // The QXR$PARAMS row in section DATABASE, name VERSION gives the version line, and R_ADMIN is
    // granted to SYSDBA for the role list checked further on.
    fx.run("CREATE TABLE QXR$PARAMS (UZIV VARCHAR(31), KOD_PROG VARCHAR(10), SEKCE VARCHAR(40), NAZEV "
           "VARCHAR(40), "
           "DATATYP CHAR(1), VALUE_S VARCHAR(200));\n"
           "INSERT INTO QXR$PARAMS VALUES ('QXR$PARAMS', 'QXR', 'DATABASE', 'VERSION', 'S', '1.7.9');\n"
           "CREATE ROLE R_ADMIN;\nGRANT R_ADMIN TO SYSDBA;\n");
    // The fixture closes its attachment so that the dialog attaches on its own.
    fx.db().Close();
    TfrmIBServer frm;
    frm.edtDatabase->setText(fx.path());
    frm.edtUserName->setText("SYSDBA");
    {
        ScopedAnswerer answers;
        // Success is one info box: the success line first, then the server's ODS version, and last
        // the database version read from the table.
        frm.btnTestClick();
        ASSERT_EQ(answers.records().size(), 1u);
        const QString text = answers.records()[0].text;
        EXPECT_EQ(answers.records()[0].caption, "Informace");
        EXPECT_TRUE(text.startsWith("Připojení se podařilo.\r\n")) << text.toStdString();
        EXPECT_TRUE(text.contains(" (ODS version: 12.0)")) << text.toStdString();
        EXPECT_TRUE(text.endsWith("\r\nVerze databáze: 1.7.9")) << text.toStdString();
        // The test connection is closed again once the message is out.
        EXPECT_FALSE(frm.dbMain.Connected());
    }
    {
        // An unfinished upgrade is told in words, not by its marker.
        fx.db().Open();
        // The "_post" suffix is shown as the words "(nedokončená aktualizace)", not as the raw
        // value.
        fx.run("UPDATE QXR$PARAMS SET VALUE_S = '1.7.9_post';\n");
        fx.db().Close();
        ScopedAnswerer answers;
        frm.btnTestClick();
        ASSERT_EQ(answers.records().size(), 1u);
        const QString text = answers.records()[0].text;
        EXPECT_TRUE(text.endsWith("\r\nVerze databáze: 1.7.9 (nedokončená aktualizace)"))
            << text.toStdString();
        fx.db().Open();
        // The plain version is put back so that the next block starts from 1.7.9.
        fx.run("UPDATE QXR$PARAMS SET VALUE_S = '1.7.9';\n");
        fx.db().Close();
    }
    {
        // So is one at its plain version that still owes work by its rows.
        fx.db().Open();
        // A row in the UPGRADE section marks owed work even though its value is NULL and the
        // version is plain.
        fx.run("INSERT INTO QXR$PARAMS VALUES ('QXR$PARAMS', 'QXR', 'UPGRADE', 'IMPORTDB', 'S', NULL);\n");
        fx.db().Close();
        ScopedAnswerer answers;
        frm.btnTestClick();
        ASSERT_EQ(answers.records().size(), 1u);
        const QString text = answers.records()[0].text;
        EXPECT_TRUE(text.endsWith("\r\nVerze databáze: 1.7.9 (nedokončená aktualizace)"))
            << text.toStdString();
        fx.db().Open();
        // Removing the UPGRADE rows again leaves a database that owes nothing.
        fx.run("DELETE FROM QXR$PARAMS WHERE SEKCE = 'UPGRADE';\n");
        fx.db().Close();
    }
    {
        // The role list of the user, read with the user bound as a value.
        frm.edtSqlRoleEnter();
        EXPECT_EQ(frm.edtSqlRole->currentText(), "R_ADMIN");
        // A name carrying a quote and an always-true condition yields no role, which holds only if
        // the name is compared as one whole value.
        frm.edtUserName->setText("X') OR (1=1");
        frm.edtSqlRoleEnter();
        EXPECT_TRUE(frm.edtSqlRole->currentText().isEmpty());
        frm.edtUserName->setText("SYSDBA");
    }
    {
        // A missing file in a folder that exists: a warning box with the InvalidPath text, naming
        // localhost because the server field is empty.
        frm.edtDatabase->setText(fx.folder() + "/neni.fdb");
        ScopedAnswerer answers;
        frm.btnTestClick();
        ASSERT_EQ(answers.records().size(), 1u);
        EXPECT_EQ(answers.records()[0].caption, "Upozornění");
        EXPECT_EQ(answers.records()[0].text,
            "Připojení k databázi se nepodařilo.\r\nZadaná cesta k databázi není platná.\r\nNázev serveru: "
            "localhost\r\n"
            "Cesta k databázi: "
                + fx.folder() + "/neni.fdb");
    }
    {
        // Not a database at all.
        QFile junk(fx.folder() + "/junk.fdb");
        // 16384 bytes of 'x' make a file that exists but is no database; only the generic first
        // line of the failure text is checked.
        ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
        junk.write(QByteArray(16384, 'x'));
        junk.close();
        frm.edtDatabase->setText(junk.fileName());
        ScopedAnswerer answers;
        frm.btnTestClick();
        ASSERT_EQ(answers.records().size(), 1u);
        EXPECT_TRUE(answers.records()[0].text.startsWith("Připojení k databázi se nepodařilo.\r\n"))
            << answers.records()[0].text.toStdString();
    }
}

// Trying out a database another process's upgrade run holds attaches
// nothing (an attachment could break that run's reopening): the dialog says
// that the upgrade is going on. The lock this process holds itself (the
// run's own database) does not keep its own dialog out.
TEST(IBServerDialog, TestButtonLeavesADatabaseAnotherRunHoldsAlone)
{
    // The database gets only the version table, enough for a successful test run once the lock is
    // gone.
    qdtest::EmbeddedDb fx;
    fx.run("CREATE TABLE QXR$PARAMS (UZIV VARCHAR(31), KOD_PROG VARCHAR(10), SEKCE VARCHAR(40), NAZEV "
           "VARCHAR(40), DATATYP CHAR(1), VALUE_S VARCHAR(200));\n"
           "INSERT INTO QXR$PARAMS VALUES ('QXR$PARAMS', 'QXR', 'DATABASE', 'VERSION', 'S', '1.7.9');\n");
    fx.db().Close();
    const qdtest::TempDir notes;
    // The lock notes go to a directory of this test, so the parent and the forked child look in
    // the same place.
    const qdtest::ScopedEnv notesEnv("QD_LOCK_DIR", notes.path());
    // The pipe carries the child's answer, 'y' if it took the lock and 'n' if not, and the parent
    // blocks on it until the lock is held.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // The lock is taken in a separate process, so to this one it is a lock held by another run.
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::close(ready[0]);
        // take gets the path twice and a free-text label, and fills reason when it fails.
        TDbFileLock lock;
        QString reason;
        const char answer
            = lock.take(fx.path(), fx.path(), QStringLiteral("program ravnel, proces 5"), reason)
                == TRunLockResult::Taken
            ? 'y'
            : 'n';
        // The result of write is ignored here; a missing byte shows up as a failed read in the
        // parent.
        [[maybe_unused]] const ssize_t written = ::write(ready[1], &answer, 1);
        // The child stays alive holding the lock until the parent kills it; pause returns only
        // when a signal is handled.
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    // The parent closed its write end first, so if the child dies without writing, read returns 0
    // and the check fails instead of hanging.
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(answer, 'y');

    TfrmIBServer frm;
    frm.edtDatabase->setText(fx.path());
    frm.edtUserName->setText("SYSDBA");
    {
        // Another run holds the lock, so the test reports an upgrade in progress and does not
        // attach.
        ScopedAnswerer answers;
        frm.btnTestClick();
        ASSERT_EQ(answers.records().size(), 1u);
        EXPECT_TRUE(answers.records()[0].text.startsWith("Aktualizace této databáze již probíhá: "))
            << answers.records()[0].text.toStdString();
        EXPECT_FALSE(frm.dbMain.Connected());
    }
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    // After the holder is killed this process takes the lock itself with an empty label, and its
    // own lock does not stop its own dialog.
    TDbFileLock own;
    QString reason;
    ASSERT_EQ(own.take(fx.path(), fx.path(), {}, reason), TRunLockResult::Taken) << reason.toStdString();
    {
        ScopedAnswerer answers;
        frm.btnTestClick();
        ASSERT_EQ(answers.records().size(), 1u);
        EXPECT_TRUE(answers.records()[0].text.startsWith("Připojení se podařilo.\r\n"))
            << answers.records()[0].text.toStdString();
    }
}

TEST(IBServerDialog, TestButtonReadsTheOlderParameterTable)
{
    // A database of the older program generation keeps its version in
    // DB$PARAM; one with neither table shows no version line at all.
    struct Row {
        // The script that builds the database, and the text the single message box must end with.
        const char* schema;
        QString tail;
    };
    // Of the two DB$PARAM version rows only the QXR one (1.4.9) is shown; with no parameter table
    // the text ends at the ")" that closes the ODS part; this QXR$PARAMS has no KOD_PROG or
    // DATATYP columns, and its version shows marked with "(stav aktualizace nezjištěn)".
    const std::vector<Row> rows {
        { "CREATE TABLE DB$PARAM (PAR$UZIV VARCHAR(31), PAR$KODPROGR VARCHAR(10), PAR$SEKCE VARCHAR(40), "
          "PAR$NAZEV VARCHAR(40), PAR$HODNOTA VARCHAR(200));\n"
          "INSERT INTO DB$PARAM VALUES ('DB$PARAM', 'QXR', 'DATABASE', 'VERSION', '1.4.9');\n"
          "INSERT INTO DB$PARAM VALUES ('DB$PARAM', 'JIN', 'DATABASE', 'VERSION', '9.9.9');\n",
            ")\r\nVerze databáze: 1.4.9" },
        { "CREATE TABLE JINA (ID INTEGER);\n", ")" },
        // Rows of owed work that cannot be read: the version is shown with
        // that said, never as a version that owes nothing.
        { "CREATE TABLE QXR$PARAMS (UZIV VARCHAR(31), SEKCE VARCHAR(40), NAZEV VARCHAR(40), "
          "VALUE_S VARCHAR(200));\n"
          "INSERT INTO QXR$PARAMS VALUES ('QXR$PARAMS', 'DATABASE', 'VERSION', '1.7.9');\n",
            ")\r\nVerze databáze: 1.7.9 (stav aktualizace nezjištěn)" },
    };
    for (const auto& r : rows) {
        // Each row gets its own database and its own dialog.
        qdtest::EmbeddedDb fx;
        fx.run(r.schema);
        fx.db().Close();
        TfrmIBServer frm;
        frm.edtDatabase->setText(fx.path());
        frm.edtUserName->setText("SYSDBA");
        ScopedAnswerer answers;
        frm.btnTestClick();
        ASSERT_EQ(answers.records().size(), 1u);
        EXPECT_EQ(answers.records()[0].caption, "Informace");
        EXPECT_TRUE(answers.records()[0].text.endsWith(r.tail)) << answers.records()[0].text.toStdString();
        EXPECT_FALSE(frm.dbMain.Connected());
    }
}

TEST(IBServerDialog, RoleListOnEnteringTheFieldOnly)
{
    qdtest::EmbeddedDb fx;
    // Two roles, both granted to SYSDBA, so the list has more than one entry.
    fx.run("CREATE ROLE R_ADMIN;\nCREATE ROLE R_UCTO;\nGRANT R_ADMIN TO SYSDBA;\nGRANT R_UCTO TO SYSDBA;\n");
    fx.db().Close();
    TfrmIBServer frm;
    frm.edtDatabase->setText(fx.path());
    frm.edtUserName->setText("SYSDBA");
    frm.show();
    // The administrator chord makes the role combo visible.
    QTest::keyClick(frm.edtPassword, Qt::Key_A, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
    ASSERT_TRUE(frm.edtSqlRole->isVisible());

    // A synthetic FocusIn with a chosen reason is sent straight to the combo, apart from whatever
    // focus the offscreen window really has.
    const auto focusIn = [&](Qt::FocusReason reason) {
        QFocusEvent ev(QEvent::FocusIn, reason);
        QApplication::sendEvent(frm.edtSqlRole, &ev);
    };
    // Entering by Tab reads the list: the server's order is not fixed, so the two names are sorted
    // before they are compared, and the first item becomes current.
    focusIn(Qt::TabFocusReason);
    ASSERT_EQ(frm.edtSqlRole->count(), 2);
    QStringList roles { frm.edtSqlRole->itemText(0), frm.edtSqlRole->itemText(1) };
    roles.sort();
    EXPECT_EQ(roles, (QStringList { "R_ADMIN", "R_UCTO" }));
    EXPECT_EQ(frm.edtSqlRole->currentText(), frm.edtSqlRole->itemText(0));

    // The user picks the second role from the list; the focus coming back
    // from the list or from another window keeps the choice.
    frm.edtSqlRole->setCurrentIndex(1);
    const QString picked = frm.edtSqlRole->currentText();
    // Focus coming back from the popup or from another window does not read the list again, so the
    // picked role stays.
    for (const Qt::FocusReason reason : { Qt::PopupFocusReason, Qt::ActiveWindowFocusReason }) {
        focusIn(reason);
        EXPECT_EQ(frm.edtSqlRole->currentText(), picked) << reason;
    }
    // Reading the roles leaves no open connection behind.
    EXPECT_FALSE(frm.dbMain.Connected());
    qd::fb::Database applied;
    frm.p_FixDatabaseSetting(&applied);
    // Applying the form writes the picked role as sql_role_name.
    EXPECT_EQ(applied.ParamValue("sql_role_name"), picked);

    // Entering the field again reads the list afresh.
    focusIn(Qt::MouseFocusReason);
    // A mouse entry reads the list again and resets the choice to the first item.
    EXPECT_EQ(frm.edtSqlRole->currentText(), frm.edtSqlRole->itemText(0));
}

TEST(IBServerDialog, ConnectDialogAppliesConnectsAndCancels)
{
    qdtest::EmbeddedDb fx;
    auto& db = fx.db();
    db.Close();
    {
        // Cancelled (nobody to answer): the component is untouched.
        const QString before = db.DatabaseName;
        // With no dialog handler set, the dialog counts as cancelled: the call returns false and
        // the component keeps its name and stays closed.
        EXPECT_FALSE(p_DbConnectDialog(&db, true, "FIREBIRD Server nastavení"));
        EXPECT_EQ(db.DatabaseName, before);
        EXPECT_FALSE(db.Connected());
    }
    {
        // The handler stands in for running the modal dialog: it shows the dialog, clicks OK and
        // returns the result.
        qd::platform::ScopedDialogHandler ok([](QDialog& d) {
            d.show();
            static_cast<TfrmIBServer&>(d).btnOK->click();
            return d.result();
        });
        // On OK the component is connected, its default transaction is active and lc_ctype=Win1250
        // is among its parameters.
        EXPECT_TRUE(p_DbConnectDialog(&db, true, "Zadejte cestu k databázi Zhevor"));
        EXPECT_TRUE(db.Connected());
        EXPECT_TRUE(db.DefaultTransaction().Active());
        EXPECT_EQ(db.ParamValue("lc_ctype"), "Win1250");
        db.Close();
    }
    {
        // A wrong path with otherwise valid parameters: OK is clicked, the connection fails, one
        // message names the invalid path, and the call returns false.
        auto wrong = dbNamed(fx.folder() + "/neni.fdb", fx.params());
        qd::platform::ScopedDialogHandler ok([](QDialog& d) {
            d.show();
            static_cast<TfrmIBServer&>(d).btnOK->click();
            return d.result();
        });
        ScopedAnswerer answers;
        EXPECT_FALSE(p_DbConnectDialog(wrong.get(), true, "x"));
        ASSERT_EQ(answers.records().size(), 1u);
        EXPECT_TRUE(answers.records()[0].text.contains("Zadaná cesta k databázi není platná."))
            << answers.records()[0].text.toStdString();
        EXPECT_FALSE(wrong->Connected());
    }
}

TEST(IBServerServer, RealErrorsOfAServer)
{
    // One server shared by the tests that need a real network connection.
    auto& srv = qdtest::FbServer::shared();
    TfrmIBServer frm;
    // The click handler is called directly because setChecked alone does not run it.
    frm.btnRemote->setChecked(true);
    frm.btnRemoteClick();
    frm.edtUserName->setText("SYSDBA");
    {
        // A wrong path names the server.
        frm.edtServer->setText(srv.host());
        // Correct credentials and a missing file, so the path is the only thing that is wrong.
        frm.edtPassword->setText(srv.password());
        frm.edtDatabase->setText(srv.dataDir() + "/neni.fdb");
        ScopedAnswerer answers;
        frm.btnTestClick();
        ASSERT_EQ(answers.records().size(), 1u);
        // On a remote failure the text names the real host instead of localhost.
        EXPECT_EQ(answers.records()[0].text,
            "Připojení k databázi se nepodařilo.\r\nZadaná cesta k databázi není platná.\r\nNázev serveru: "
                + srv.host() + "\r\nCesta k databázi: " + srv.dataDir() + "/neni.fdb");
    }
    // The file is removed first so that creating the database does not run into a leftover file.
    QFile::remove(srv.dataDir() + "/ibserver.fdb");
    qd::fb::Database db;
    db.DatabaseName = srv.dbName(srv.dataDir() + "/ibserver.fdb");
    db.DBParams = srv.params();
    db.CreateDatabase({});
    db.Close();
    frm.edtDatabase->setText(srv.dataDir() + "/ibserver.fdb");
    {
        ScopedAnswerer answers;
        frm.btnTestClick();
        ASSERT_EQ(answers.records().size(), 1u);
        // Success with the shared server: the text after the first line starts with "LI-V3.0".
        EXPECT_TRUE(answers.records()[0].text.startsWith("Připojení se podařilo.\r\nLI-V3.0"))
            << answers.records()[0].text.toStdString();
    }
    {
        // A wrong password: the Czech text of the error, in an error box.
        frm.edtPassword->setText("spatne");
        // A wrong password gives a "Chyba!" box with the fixed Czech text, not the server's own
        // message.
        ScopedAnswerer answers;
        frm.btnTestClick();
        ASSERT_EQ(answers.records().size(), 1u);
        EXPECT_EQ(answers.records()[0].caption, "Chyba!");
        EXPECT_EQ(answers.records()[0].text,
            "Přihlašovací jméno a heslo nejsou definovány v seznamu uživatelů. Kontaktujte správce "
            "databáze!");
    }
    {
        // No server listening.
        frm.edtServer->setText(QStringLiteral("127.0.0.1/%1").arg(closedPort()));
        // The right password is back, so the closed port is the only cause; the message names the
        // host without its port.
        frm.edtPassword->setText(srv.password());
        ScopedAnswerer answers;
        frm.btnTestClick();
        ASSERT_EQ(answers.records().size(), 1u);
        EXPECT_EQ(answers.records()[0].caption, "Chyba!");
        EXPECT_EQ(
            answers.records()[0].text, "Chyba při pokusu o připojení k síťovému počítači \"127.0.0.1\" !");
    }
    // The database made for this test is dropped when it ends.
    db.DropDatabase();
}

TEST(IBServerDialog, ScreenshotsNormalAndAdministrator)
{
    TfrmIBServer frm;
    auto db = dbNamed("srv/3051:D:\\Data\\Zhevor.gdb", { "user_name=SYSDBA", "password=tajne" });
    frm.p_FixFormSetting(db.get());
    frm.show();
    // grab renders the form into an image even offscreen; the second image is taken after the
    // chord, in administrator mode.
    EXPECT_TRUE(frm.grab().save(qdtest::artifactDir() + "/ibserver.png"));
    QTest::keyClick(frm.edtPassword, Qt::Key_A, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
    EXPECT_TRUE(frm.grab().save(qdtest::artifactDir() + "/ibserver_admin.png"));
}
