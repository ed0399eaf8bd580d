// The backup and restore dialog on the embedded engine: the Czech wording of
// real verbose lines, the layout by direction and mode, backup with and
// without verification, and both restore ways with their questions.
#include "database/fIBback.h"

#include "controls/ACheckBox.h"
#include "controls/AEdit.h"
#include "controls/ARadioButton.h"
#include "controls/ASpeedButton.h"
#include "database/QDMaint.h"
#include "platform/files/appsettings.h"
#include "platform/files/newfile.h"
#include "platform/firebird/fbdb.h"
#include "platform/firebird/fbquery.h"
#include "platform/msgbox/msgbox.h"
#include "tests/support/fbtestdb.h"
#include "tests/support/testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QPushButton>

#include <QElapsedTimer>
#include <QFileDialog>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using qd::platform::Button;
using qd::platform::ScopedAnswerer;

namespace {

const char* kSchema
    = "CREATE DOMAIN D_ANO AS SMALLINT CHECK (VALUE IN (0,1));\n"
      "CREATE SEQUENCE GEN_ID;\n"
      "CREATE EXCEPTION E_CHYBA 'chyba';\n"
      "CREATE TABLE QXR$PARAMS (UZIV VARCHAR(31), KOD_PROG VARCHAR(10), SEKCE VARCHAR(40), "
      "NAZEV VARCHAR(40), DATATYP CHAR(1), VALUE_S VARCHAR(200));\n"
      "CREATE TABLE POLOZKY (ID INTEGER NOT NULL PRIMARY KEY, ANO D_ANO, NAZEV VARCHAR(20));\n"
      "CREATE INDEX IX_NAZEV ON POLOZKY (NAZEV);\n"
      "INSERT INTO POLOZKY VALUES (1, 1, 'a');\n"
      "INSERT INTO POLOZKY VALUES (2, 0, 'b');\n"
      "SET TERM ^ ;\n"
      "CREATE PROCEDURE P_X (A INTEGER) RETURNS (B INTEGER) AS BEGIN B = A; SUSPEND; END^\n"
      "CREATE TRIGGER T_BI FOR POLOZKY BEFORE INSERT AS BEGIN "
      "NEW.ID = COALESCE(NEW.ID, GEN_ID(GEN_ID, 1)); END^\n"
      "SET TERM ; ^\n";

void setVersion(qd::fb::Database& db, const QString& version)
{
    p_ExecSql("DELETE FROM QXR$PARAMS", &db);
    p_ExecSql("INSERT INTO QXR$PARAMS (UZIV, KOD_PROG, SEKCE, NAZEV, DATATYP, VALUE_S) "
              "VALUES ('QXR$PARAMS', 'QXR', 'DATABASE', 'VERSION', 'S', ?)",
        &db, { version });
}

qint64 rows(qd::fb::Database& db) { return p_SelectInt64("SELECT COUNT(*) FROM POLOZKY", &db, nullptr, -1); }

// A dialog filled the way the backup entry fills it, for a local database.
void fill(TfrmIBback& frm, qdtest::EmbeddedDb& fx, const QString& backupFile, bool backup)
{
    frm.fvLocal = true;
    frm.fvBackup = backup;
    frm.fvDatabase = fx.path();
    frm.fvUserName = "SYSDBA";
    frm.fvRestOptions.replace = true;
    frm.edtDatabaseFile->setText(fx.path());
    frm.edtBackupFile->setText(backupFile);
}

QStringList memoLines(const TfrmIBback& frm) { return frm.memBackup->toPlainText().split('\n'); }

} // namespace

TEST(IBbackDialog, RealRestoreLinesInCzech)
{
    qdtest::EmbeddedDb fx;
    fx.run(kSchema);
    fx.db().Close();
    TfrmIBback frm;
    fill(frm, fx, fx.folder() + "/zaloha.gbk", true);
    frm.chkKontrolaZalohy->setChecked(true);
    ScopedAnswerer answers;
    ASSERT_TRUE(frm.p_DbZaloha());
    const QStringList lines = memoLines(frm);
    const int check = lines.indexOf("Kontrola zálohy databáze");
    ASSERT_GT(check, 0);
    EXPECT_EQ(lines.first(), "Záloha databáze");
    // The backup's lines are Czech like the check's: no English gbak line
    // among them.
    EXPECT_FALSE(lines.mid(0, check).filter("zápis dat tabulky POLOZKY").isEmpty());
    for (const QString& l : lines.mid(0, check)) {
        EXPECT_FALSE(l.contains("gbak:")) << l.toStdString();
        EXPECT_FALSE(l.contains("readied")) << l.toStdString();
        EXPECT_FALSE(l.contains("writing")) << l.toStdString();
    }
    const QStringList restore = lines.mid(check + 1);
    for (const QString expected : { "obnova domény D_ANO", "ukládání dat", "obnova tabulky POLOZKY",
             "obnova sloupce ID", "obnova generátoru GEN_ID hodnota: 0", "obnova chybového hlášení E_CHYBA",
             "obnova uložené procedury P_X", "obnova parametru A pro uloženou proceduru",
             "obnova indexu IX_NAZEV", "obnova dat pro tabulku POLOZKY", "2 záznamů obnoveno",
             "obnova spouště T_BI", "obnova práv pro uživatele SYSDBA", "vytváření indexů",
             "dokončování obnovy databáze" })
        EXPECT_TRUE(restore.contains(expected)) << expected.toStdString() << "\n"
                                                << restore.join('\n').toStdString();
    for (const QString& l : restore) {
        EXPECT_FALSE(l.contains("gbak:")) << l.toStdString();
        EXPECT_EQ(l, l.trimmed());
        EXPECT_FALSE(l.isEmpty());
    }
    // The proof restore's scratch copy of a local database is removed again.
    EXPECT_FALSE(QFileInfo::exists(fx.folder() + "/dbreidx.fdb"));
    EXPECT_TRUE(frm.isEnabled());
}

TEST(IBbackDialog, SilentModeShowsOnlyTheSections)
{
    qdtest::EmbeddedDb fx;
    fx.run(kSchema);
    TfrmIBback frm;
    fill(frm, fx, fx.folder() + "/zaloha.gbk", true);
    frm.boxSilent->setChecked(true);
    ASSERT_TRUE(frm.p_DbZaloha());
    EXPECT_EQ(memoLines(frm), (QStringList { "Záloha databáze", "Kontrola zálohy databáze" }));
}

TEST(IBbackDialog, FailedVerificationFailsTheBackup)
{
    qdtest::EmbeddedDb fx;
    fx.run(kSchema);
    // The scratch copy cannot be written: a folder holds its name.
    qd::platform::setRunTokenForTests("t1");
    const std::shared_ptr<void> resetToken(nullptr, [](void*) { qd::platform::setRunTokenForTests({}); });
    ASSERT_TRUE(QDir().mkpath(fx.folder() + "/dbreidx.t1.fdb"));
    ScopedAnswerer answers;
    // The modal run, with the action button pressed as a user would.
    qd::platform::ScopedDialogHandler handler([](QDialog& d) {
        auto& frm = static_cast<TfrmIBback&>(d);
        frm.show();
        frm.btnZaloha->click();
        return frm.result();
    });
    EXPECT_EQ(p_DbBackup(&fx.db(), fx.folder() + "/zaloha.gbk", smNormal, {}, "gds32.dll", true), -1);
    ASSERT_EQ(answers.records().size(), 1u);
    EXPECT_TRUE(answers.records()[0].text.startsWith("Chyba při kontrole zálohy databáze!\r\n\r\n"))
        << answers.records()[0].text.toStdString();
    // A backup whose check failed leaves nothing that looks like a backup.
    EXPECT_FALSE(QFileInfo::exists(fx.folder() + "/zaloha.gbk"));
    EXPECT_TRUE(QDir(fx.folder()).entryList({ "*.qdpart" }, QDir::AllEntries | QDir::Hidden).isEmpty());
    // What stood in the scratch copy's way is not ours and stays.
    EXPECT_TRUE(QFileInfo(fx.folder() + "/dbreidx.t1.fdb").isDir());
}

// The backup is written under a temporary name beside the final one (a run
// killed half-way leaves no file that looks like a backup) and never gets a
// wider mode than the database file.
TEST(IBbackDialog, BackupWrittenUnderATemporaryNameWithTheDatabasesMode)
{
    qdtest::EmbeddedDb fx;
    fx.run(kSchema);
    fx.db().Close();
    const auto dbMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
        | QFileDevice::WriteGroup;
    ASSERT_TRUE(QFile::setPermissions(fx.path(), dbMode));
    const QString final = fx.folder() + "/Zhevor_20260101_1200.gbk";
    TfrmIBback frm;
    fill(frm, fx, final, true);
    frm.chkKontrolaZalohy->setChecked(true);
    bool finalSeenEarly = false;
    QStringList tempModes;
    QStringList parts;
    QObject::connect(frm.memBackup, &QPlainTextEdit::textChanged, [&] {
        finalSeenEarly = finalSeenEarly || QFileInfo::exists(final);
        for (const QString& name : QDir(fx.folder()).entryList({ "Zhevor_20260101_1200.gbk.*.qdpart" })) {
            const QFileInfo part(fx.folder() + "/" + name);
            if (!parts.contains(name))
                parts << name;
            if ((part.permissions()
                    & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser))
                != dbMode)
                tempModes << QString::number(int(part.permissions()), 16);
        }
    });
    ScopedAnswerer answers;
    ASSERT_TRUE(frm.p_DbZaloha());
    EXPECT_FALSE(finalSeenEarly);
    EXPECT_EQ(parts.size(), 1) << parts.join(' ').toStdString();
    EXPECT_TRUE(tempModes.isEmpty()) << tempModes.join(' ').toStdString();
    EXPECT_GT(QFileInfo(final).size(), 0);
    EXPECT_EQ(QFileInfo(final).permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser), dbMode);
    EXPECT_TRUE(QDir(fx.folder()).entryList({ "*.qdpart" }, QDir::AllEntries | QDir::Hidden).isEmpty());
}

// A backup never takes the place of a file: a file that appears at the
// final name while the backup runs stays as it was and the backup fails
// saying so; a temporary file of the same name as this run's is not ours
// either and is neither written through nor removed.
TEST(IBbackDialog, BackupNeverReplacesAFile)
{
    qdtest::EmbeddedDb fx;
    fx.run(kSchema);
    fx.db().Close();
    const QString final = fx.folder() + "/Zhevor_20260101_1200.gbk";
    TfrmIBback frm;
    fill(frm, fx, final, true);
    frm.chkKontrolaZalohy->setChecked(false);
    bool planted = false;
    QObject::connect(frm.memBackup, &QPlainTextEdit::textChanged, [&] {
        if (planted)
            return;
        QFile mine(final);
        planted = mine.open(QIODevice::WriteOnly | QIODevice::NewOnly) && mine.write("moje záloha") > 0;
    });
    {
        ScopedAnswerer answers;
        EXPECT_FALSE(frm.p_DbZaloha());
        ASSERT_EQ(answers.records().size(), 1u);
        EXPECT_TRUE(answers.records()[0].text.contains("již existuje, nebude přepsán"))
            << answers.records()[0].text.toStdString();
    }
    ASSERT_TRUE(planted);
    QFile mine(final);
    ASSERT_TRUE(mine.open(QIODevice::ReadOnly));
    EXPECT_EQ(mine.readAll(), QByteArray("moje záloha"));
    EXPECT_TRUE(QDir(fx.folder()).entryList({ "*.qdpart" }, QDir::AllEntries | QDir::Hidden).isEmpty());

    // A link planted at the temporary name is never followed.
    qd::platform::setRunTokenForTests("t2");
    const std::shared_ptr<void> resetToken(nullptr, [](void*) { qd::platform::setRunTokenForTests({}); });
    const QString other = fx.folder() + "/jinam.gbk";
    const QString link = fx.folder() + "/nova.gbk.t2.qdpart";
    ASSERT_TRUE(QFile::link(other, link));
    TfrmIBback second;
    fill(second, fx, fx.folder() + "/nova.gbk", true);
    second.chkKontrolaZalohy->setChecked(false);
    ScopedAnswerer answers;
    EXPECT_FALSE(second.p_DbZaloha());
    EXPECT_FALSE(QFileInfo::exists(other));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(fx.folder() + "/nova.gbk"));
}

// The backup is on the disk before it counts: the file and its folder are
// synced, and a sync that fails is a failed backup that leaves nothing that
// looks like one.
TEST(IBbackDialog, BackupIsSyncedAndAFailedSyncFailsIt)
{
    qdtest::EmbeddedDb fx;
    fx.run(kSchema);
    fx.db().Close();
    static QStringList synced;
    static int failWith = 0;
    synced.clear();
    qd::platform::setSyncHookForTests([](const QString& path) {
        synced << path;
        return failWith;
    });
    const std::shared_ptr<void> resetHook(nullptr, [](void*) { qd::platform::setSyncHookForTests(nullptr); });
    const QString final = fx.folder() + "/zaloha.gbk";
    {
        ScopedAnswerer answers;
        EXPECT_EQ(p_DbBackup(&fx.db(), final, smSilent, {}, "gds32.dll", false), 1);
        EXPECT_TRUE(answers.records().empty());
        ASSERT_EQ(synced.size(), 1) << synced.join(' ').toStdString();
        EXPECT_TRUE(synced[0].startsWith(final + ".") && synced[0].endsWith(".qdpart"))
            << synced[0].toStdString();
        EXPECT_GT(QFileInfo(final).size(), 0);
    }
    failWith = EIO;
    synced.clear();
    const QString second = fx.folder() + "/zaloha2.gbk";
    ScopedAnswerer answers;
    EXPECT_EQ(p_DbBackup(&fx.db(), second, smSilent, {}, "gds32.dll", false), -1);
    failWith = 0;
    EXPECT_EQ(synced.size(), 1);
    ASSERT_EQ(answers.records().size(), 1u);
    EXPECT_TRUE(answers.records()[0].text.startsWith("Chyba při záloze databáze!"))
        << answers.records()[0].text.toStdString();
    EXPECT_TRUE(answers.records()[0].text.contains("se nepodařilo uložit na disk"))
        << answers.records()[0].text.toStdString();
    EXPECT_FALSE(QFileInfo::exists(second));
    EXPECT_TRUE(QDir(fx.folder()).entryList({ "*.qdpart" }, QDir::AllEntries | QDir::Hidden).isEmpty());
}

// A restore that shows no progress (here the backup is a FIFO nobody writes
// into) is abandoned after the set time and reported; the database is kept.
TEST(IBbackDialog, StalledRestoreIsAbandonedAndTheDatabaseKept)
{
    qdtest::EmbeddedDb fx;
    fx.run(kSchema);
    fx.db().Close();
    qdtest::ScopedEnv settings { "QD_SETTINGS_FILE", fx.folder() + "/zhevor.ini" };
    qd::platform::AppSettings(fx.folder() + "/zhevor.ini").setValue("Database", "ServiceStallSeconds", "2");
    const QString fifo = fx.folder() + "/test_zaloha.gbk";
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Whatever happens, the engine's thread blocked on the FIFO is let go
    // (an end of file) after a while, so the test ends either way.
    std::atomic<bool> finished { false };
    std::thread unblock([&] {
        for (int i = 0; i < 150 && !finished; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    });
    TfrmIBback frm;
    fill(frm, fx, fifo, false);
    frm.btnFast->setChecked(true);
    ScopedAnswerer answers;
    QElapsedTimer t;
    t.start();
    const bool ok = frm.p_DbObnova();
    const qint64 took = t.elapsed();
    finished = true;
    unblock.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the engine's thread ends
    EXPECT_FALSE(ok);
    EXPECT_LT(took, 10000);
    ASSERT_EQ(answers.records().size(), 1u);
    EXPECT_TRUE(answers.records()[0].text.contains("se zastavila")) << answers.records()[0].text.toStdString();
    EXPECT_TRUE(answers.records()[0].text.endsWith("Původní databáze zůstala beze změny."));
    fx.db().Open();
    EXPECT_EQ(rows(fx.db()), 2);
    fx.db().Close();
}

TEST(IBbackDialog, LayoutByDirectionAndMode)
{
    TfrmIBback frm;
    frm.fvLocal = false;
    frm.fvServer = "srv/3050";
    frm.fvBackup = false;
    frm.fvSilentMode = smNormalNoProgress;
    frm.show();
    EXPECT_EQ(frm.windowTitle(), "Obnova dat ze zálohy");
    EXPECT_EQ(frm.GroupBox1->title(), "Obnovovaná databáze");
    EXPECT_EQ(frm.boxFile->title(), "Soubor pro obnovu databáze");
    EXPECT_EQ(frm.btnZaloha->text(), "Obnovit");
    EXPECT_EQ(frm.boxPrubeh->title(), "Průběh obnovy dat");
    EXPECT_EQ(frm.edtServerName->text(), "srv/3050");
    EXPECT_TRUE(frm.pnlTip->isVisible());
    // 113 with the tip's three lines in one short panel; more when the
    // dialog's own face needs it.
    EXPECT_GE(frm.boxFile->height(), 113);
    const int tipGrowth = frm.boxFile->height() - 113;
    EXPECT_TRUE(frm.btnBezpec->isVisible());
    EXPECT_FALSE(frm.chkKontrolaZalohy->isVisible());
    EXPECT_TRUE(frm.boxSilent->isChecked());
    EXPECT_FALSE(frm.btnDlg->isEnabled()) << "no file picker for a server's files";
    EXPECT_EQ(frm.grpBackItemIndex(), 1);
    EXPECT_EQ(frm.boxPrubeh->geometry().top(), frm.boxFile->geometry().bottom() + 1 + 8);

    frm.grpBackClick(0);
    EXPECT_TRUE(frm.fvBackup);
    EXPECT_EQ(frm.windowTitle(), "Záloha dat");
    EXPECT_EQ(frm.GroupBox1->title(), "Zálohovaná databáze");
    EXPECT_EQ(frm.btnZaloha->text(), "Zálohovat");
    EXPECT_FALSE(frm.pnlTip->isVisible());
    EXPECT_EQ(frm.boxFile->height(), 73);
    EXPECT_FALSE(frm.btnBezpec->isVisible());
    EXPECT_TRUE(frm.chkKontrolaZalohy->isVisible());
    EXPECT_EQ(frm.height() + 17 + tipGrowth, 430 + tipGrowth) << "the form is lower without the tip";

    TfrmIBback locked;
    locked.fvSilentMode = smShowDisabled;
    locked.show();
    EXPECT_EQ(locked.edtServerName->text(), "Lokální počítač");
    EXPECT_FALSE(locked.edtBackupFile->isEnabled());
    EXPECT_FALSE(locked.btnDlg->isEnabled());
}

TEST(IBbackDialog, SafeRestoreAsksBeforeAnOlderVersion)
{
    qdtest::EmbeddedDb fx(QString(), "zhevor.fdb");
    fx.run(kSchema);
    auto& db = fx.db();
    setVersion(db, "1.6.6");
    const QString old = fx.folder() + "/zhevor_20140519_1530.gbk";
    ASSERT_EQ(p_DbBackup(&db, old, smSilent, {}, "gds32.dll", false), 1);
    setVersion(db, "1.7.9");
    p_ExecSql("DELETE FROM POLOZKY WHERE ID = 2", &db);
    db.Close();

    {
        // No: the database keeps its state.
        TfrmIBback frm;
        fill(frm, fx, old, false);
        frm.show();
        ScopedAnswerer answers({ Button::Yes, Button::No });
        frm.btnZalohaClick();
        ASSERT_EQ(answers.records().size(), 2u);
        EXPECT_EQ(answers.records()[0].defaultButton, Button::Yes);
        EXPECT_EQ(answers.records()[0].text,
            "Obnovou databáze ze zálohy vracíte databázi do stavu, v jakém byla při jejím pořízení.\r\n"
            "O všechny změny učiněné od této doby její obnovou přijdete!\r\n\r\n"
            "Přejete si obnovit databázi ze zálohy?");
        EXPECT_EQ(answers.records()[1].text,
            "Pokoušíte se obnovit ze zálohy databázi verze 1.6.6, která je starší než současná verze 1.7.9. "
            "Bez aktualizace databáze nemusí program správně fungovat!\r\n\r\n"
            "Přejete si přesto nyní pokračovat v obnově databáze?");
        EXPECT_EQ(frm.result(), mrAbort);
        EXPECT_EQ(memoLines(frm).first(), "Bezpečná obnova databáze");
        db.Open();
        EXPECT_EQ(rows(db), 1);
        db.Close();
    }
    {
        // Yes: restored, and told so.
        TfrmIBback frm;
        fill(frm, fx, old, false);
        frm.show();
        ScopedAnswerer answers({ Button::Yes, Button::Yes });
        frm.btnZalohaClick();
        ASSERT_EQ(answers.records().size(), 3u);
        EXPECT_EQ(answers.records()[2].text, "Obnova databáze ze zálohy byla úspěšně dokončena.");
        EXPECT_EQ(frm.result(), mrOk);
        db.Open();
        EXPECT_EQ(rows(db), 2);
        EXPECT_EQ(
            p_SelectInt64("SELECT COUNT(*) FROM QXR$PARAMS WHERE VALUE_S = '1.6.6'", &db, nullptr, -1), 1);
        db.Close();
    }
    EXPECT_FALSE(QFileInfo::exists(fx.path() + ".qdrestore"));
}

// A database whose upgrade to 1.7.9 still owes its post-upgrade work holds
// "1.7.9_post" or owed rows of section UPGRADE: it is at 1.7.9 for the
// question, so an older backup asks and a backup of 1.7.9 does not. The
// question shows the state as the upgrade-state reader gives it, never the
// raw marker nor the plain version of a database that owes work; an
// archive's copy is read as an archive (a main database's rows in it are
// nothing it owes).
TEST(IBbackDialog, SafeRestoreComparesAnUnfinishedUpgradeByItsVersion)
{
    struct Case {
        const char* backup;
        const char* database;
        const char* question; // empty: restored without asking
        QStringList owed = {}; // UPGRADE rows of both the backup and the database
        const char* file = "zhevor.fdb";
    };
    const Case cases[] = {
        { "1.7.5", "1.7.9_post",
            "Pokoušíte se obnovit ze zálohy databázi verze 1.7.5, která je starší než současná verze 1.7.9 "
            "(nedokončená aktualizace). Bez aktualizace databáze nemusí program správně fungovat!\r\n\r\n"
            "Přejete si přesto nyní pokračovat v obnově databáze?" },
        { "1.7.9", "1.7.9_post", "" },
        { "1.7.9_post", "1.7.9", "" },
        { "1.7.5", "1.7.9",
            "Pokoušíte se obnovit ze zálohy databázi verze 1.7.5 (nedokončená aktualizace), která je starší "
            "než současná verze 1.7.9 (nedokončená aktualizace). Bez aktualizace databáze nemusí program "
            "správně fungovat!\r\n\r\nPřejete si přesto nyní pokračovat v obnově databáze?",
            { "IMPORTDB" } },
        { "1.7.5", "1.7.9",
            "Pokoušíte se obnovit ze zálohy databázi verze 1.7.5, která je starší než současná verze 1.7.9. "
            "Bez aktualizace databáze nemusí program správně fungovat!\r\n\r\n"
            "Přejete si přesto nyní pokračovat v obnově databáze?",
            { "IMPORTDB" }, "zhevor2012.fdb" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.database) + " " + c.owed.join(',').toStdString() + " " + c.file);
        qdtest::EmbeddedDb fx(QString(), c.file);
        fx.run(kSchema);
        auto& db = fx.db();
        const auto version = [&](const char* pVersion) {
            setVersion(db, pVersion);
            for (const QString& row : c.owed)
                p_ExecSql("INSERT INTO QXR$PARAMS (UZIV, KOD_PROG, SEKCE, NAZEV, DATATYP) "
                          "VALUES ('QXR$PARAMS', 'QXR', 'UPGRADE', ?, 'S')",
                    &db, { row });
        };
        version(c.backup);
        const QString backup = fx.folder() + "/" + QFileInfo(QString::fromLatin1(c.file)).completeBaseName()
            + "_20140519_1530.gbk";
        ASSERT_EQ(p_DbBackup(&db, backup, smSilent, {}, "gds32.dll", false), 1);
        version(c.database);
        db.Close();

        TfrmIBback frm;
        fill(frm, fx, backup, false);
        frm.show();
        ScopedAnswerer answers({ Button::Yes, Button::No });
        frm.btnZalohaClick();
        ASSERT_GE(answers.records().size(), 2u);
        if (*c.question) {
            EXPECT_EQ(answers.records()[1].text, QString::fromUtf8(c.question));
            EXPECT_EQ(frm.result(), mrAbort);
        } else {
            EXPECT_EQ(answers.records()[1].text, "Obnova databáze ze zálohy byla úspěšně dokončena.");
            EXPECT_EQ(frm.result(), mrOk);
        }
    }
}

TEST(IBbackDialog, FastRestoreAndTheNameCheck)
{
    qdtest::EmbeddedDb fx(QString(), "zhevor.fdb");
    fx.run(kSchema);
    auto& db = fx.db();
    setVersion(db, "1.7.9");
    const QString other = fx.folder() + "/jina.gbk";
    ASSERT_EQ(p_DbBackup(&db, other, smSilent, {}, "gds32.dll", false), 1);
    p_ExecSql("DELETE FROM POLOZKY", &db);
    setVersion(db, "1.6.6"); // restoring a newer version asks nothing
    db.Close();

    {
        TfrmIBback frm;
        fill(frm, fx, other, false);
        frm.btnFast->setChecked(true);
        frm.show();
        ScopedAnswerer answers({ Button::Yes, Button::No });
        frm.btnZalohaClick();
        ASSERT_EQ(answers.records().size(), 2u);
        EXPECT_EQ(answers.records()[1].defaultButton, Button::No);
        EXPECT_EQ(answers.records()[1].text,
            "Název zálohovacího souboru neodpovídá názvu hlavní databáze!\r\n"
            "Hrozí nebezpečí, že ze zálohy obnovíte nesprávnou databázi.\r\n\r\n"
            "Opravdu si přejete obnovit databázi?");
        EXPECT_EQ(frm.result(), mrNone) << "the dialog stays open";
    }
    {
        TfrmIBback frm;
        fill(frm, fx, other, false);
        frm.btnFast->setChecked(true);
        frm.show();
        ScopedAnswerer answers({ Button::Yes, Button::Yes });
        frm.btnZalohaClick();
        ASSERT_EQ(answers.records().size(), 3u) << answers.records().back().text.toStdString();
        EXPECT_EQ(frm.result(), mrOk);
        EXPECT_EQ(memoLines(frm).first(), "Obnova databáze");
        db.Open();
        EXPECT_EQ(rows(db), 2);
        db.Close();
    }
    {
        // Input problems are told before anything starts.
        TfrmIBback frm;
        fill(frm, fx, QString(), false);
        frm.show();
        ScopedAnswerer answers;
        frm.btnZalohaClick();
        ASSERT_EQ(answers.records().size(), 1u);
        EXPECT_EQ(answers.records()[0].text, "Zadejte cestu k souboru se zálohou databáze.");
    }
    {
        // A backup that does not restore leaves the database whole.
        QFile junk(fx.folder() + "/zhevor_poskozena.gbk");
        ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
        junk.write("tohle neni zaloha");
        junk.close();
        TfrmIBback frm;
        fill(frm, fx, junk.fileName(), false);
        frm.btnFast->setChecked(true);
        frm.show();
        ScopedAnswerer answers({ Button::Yes });
        frm.btnZalohaClick();
        EXPECT_EQ(frm.result(), mrAbort);
        ASSERT_EQ(answers.records().size(), 2u);
        EXPECT_TRUE(answers.records()[1].text.startsWith("Chyba při obnově databáze ze zálohy!"));
        EXPECT_TRUE(answers.records()[1].text.endsWith("Původní databáze zůstala beze změny."));
        db.Open();
        EXPECT_EQ(rows(db), 2);
        db.Close();
    }
    {
        // A database another connection still has open is not swapped under
        // it: what that connection writes afterwards stays in the database.
        qd::fb::Database user;
        user.DatabaseName = fx.path();
        user.DBParams = fx.params();
        user.Open();
        TfrmIBback frm;
        fill(frm, fx, other, false);
        frm.btnFast->setChecked(true);
        frm.show();
        ScopedAnswerer answers({ Button::Yes, Button::Yes });
        frm.btnZalohaClick();
        EXPECT_EQ(frm.result(), mrAbort);
        ASSERT_EQ(answers.records().size(), 3u);
        EXPECT_EQ(answers.records()[2].caption, "Upozornění");
        EXPECT_TRUE(answers.records()[2].text.contains("protože ji používá jiné připojení"))
            << answers.records()[2].text.toStdString();
        EXPECT_TRUE(answers.records()[2].text.endsWith("Původní databáze zůstala beze změny."));
        EXPECT_FALSE(QFileInfo::exists(fx.path() + ".qdrestore"));
        p_ExecSql("INSERT INTO POLOZKY (ID, ANO, NAZEV) VALUES (3, 1, 'c')", &user);
        user.Close();
        db.Open();
        EXPECT_EQ(rows(db), 3);
        db.Close();
    }
}

TEST(IBbackDialog, ScreenshotsOfBothDirections)
{
    // For people to look at: the backup of a local database with the
    // service's lines, and the restore of a server's database with its tip.
    TfrmIBback backup;
    backup.fvLocal = true;
    backup.fvBackup = true;
    backup.edtDatabaseFile->setText("/var/lib/zhevor/Zhevor.fdb");
    backup.edtBackupFile->setText("/var/lib/zhevor/Zhevor_20140519_1530.fbk");
    backup.show();
    backup.memBackup->appendPlainText("Záloha databáze");
    backup.memBackup->appendPlainText(p_GbakDisplayLine("gbak:readied database /var/lib/zhevor/Zhevor.fdb for backup"));
    backup.memBackup->appendPlainText("Kontrola zálohy databáze");
    backup.memBackup->appendPlainText("obnova tabulky POLOZKY");
    EXPECT_EQ(backup.size(), QSize(444, 413));
    EXPECT_TRUE(backup.grab().save(qdtest::artifactDir() + "/ibback_backup.png"));

    TfrmIBback restore;
    restore.fvLocal = false;
    restore.fvBackup = false;
    restore.fvServer = "srv/3050";
    restore.edtDatabaseFile->setText("D:\\Data\\Zhevor.gdb");
    restore.edtBackupFile->setText("D:\\Data\\záloha\\Zhevor.gbk");
    restore.show();
    EXPECT_EQ(restore.width(), 444);
    EXPECT_GE(restore.height(), 430);
    EXPECT_TRUE(restore.pnlTip->isVisible());
    // The tip in the dialog's face, whole; the restore choice apart from the
    // buttons and not cut.
    EXPECT_EQ(restore.memTip->font().pointSizeF(), restore.font().pointSizeF());
    EXPECT_LE(restore.memTip->document()->size().height(), restore.memTip->viewport()->height());
    EXPECT_LE(restore.pnlTip->geometry().bottom(), restore.boxFile->height());
    for (QWidget* radio : { static_cast<QWidget*>(restore.btnBezpec), static_cast<QWidget*>(restore.btnFast) }) {
        EXPECT_GE(radio->width(), radio->sizeHint().width());
        EXPECT_LE(radio->geometry().right(), restore.bvlTyp->geometry().right());
    }
    EXPECT_LE(restore.btnBezpec->geometry().right() + 6, restore.btnFast->x());
    EXPECT_LE(restore.bvlTyp->geometry().bottom() + 6, restore.btnZaloha->y());
    EXPECT_LE(restore.boxPrubeh->geometry().bottom() + 4, restore.bvlTyp->y());
    EXPECT_TRUE(restore.grab().save(qdtest::artifactDir() + "/ibback_restore.png"));
}

// The file picker of a backup names a new file; that of a restore picks an
// existing one.
TEST(IBbackDialog, BackupPickerAcceptsANewFileName)
{
    qdtest::EmbeddedDb fx;
    fx.db().Close();
    const QString fresh = fx.folder() + "/nova_zaloha.gbk";
    QList<QFileDialog::FileMode> modes;
    qd::platform::ScopedDialogHandler handler([&](QDialog& d) {
        auto* picker = qobject_cast<QFileDialog*>(&d);
        if (!picker)
            return int(QDialog::Rejected);
        modes << picker->fileMode();
        picker->selectFile(fresh);
        return int(QDialog::Accepted);
    });
    TfrmIBback frm;
    fill(frm, fx, QString(), true);
    frm.show();
    frm.btnDlgClick();
    ASSERT_EQ(modes.size(), 1);
    EXPECT_EQ(modes[0], QFileDialog::AnyFile);
    EXPECT_EQ(frm.edtBackupFile->text(), fresh);

    TfrmIBback restore;
    fill(restore, fx, QString(), false);
    restore.show();
    restore.btnDlgClick();
    ASSERT_EQ(modes.size(), 2);
    EXPECT_EQ(modes[1], QFileDialog::ExistingFile);
}
