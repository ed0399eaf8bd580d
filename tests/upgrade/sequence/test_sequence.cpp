// The upgrade sequence run by the engine alone: no main window exists, the
// window-less host records what a window would have shown, and the structure
// check is the one the test passes in.

#include "upgrade/Aktualizuj.h"
#include "upgrade/PreChecks.h"
#include "upgrade/ScriptParser.h"
#include "upgrade/SupportDb.h"
#include "upgrade/UpgradeData.h"
#include "upgrade/UpgradeLog.h"
#include "upgrade/UpgradeRun.h"
#include "upgrade/VersionChain.h"

#include "UpgradeShared/uUpgradeData.h"

#include "UpgradeShared/uSharedUpdData.h"

#include "ravnelfixture.h"
#include "tests/support/fbserver.h"
#include "tests/support/fbtestdb.h"
#include "tests/support/testenv.h"
#include "bench/common/fbstate.h"

#include "all/QDfunc/QDfunc.h"
#include "database/QDMaint.h"
#include "database/QDUpgradeState.h"
#include "platform/files/files.h"
#include "platform/files/newfile.h"
#include "platform/firebird/fbdb.h"
#include "platform/firebird/fbservices.h"
#include "platform/msgbox/msgbox.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QWidget>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <stdexcept>

using qd::platform::MessageRecord;
using qd::platform::ScopedAnswerer;

namespace {

class UpgradeSequence : public ::testing::Test {
protected:
    UpgradeSequence()
        : registry("QD_REGISTRY_DIR", dir.file(QStringLiteral("registry")))
        , tmp("TMPDIR", dir.file(QStringLiteral("tmp")))
        , settings("QD_SETTINGS_FILE", dir.file(QStringLiteral("settings/zhevor.ini")))
    {
        QDir().mkpath(dir.file(QStringLiteral("tmp")));
        QDir().mkpath(dir.file(QStringLiteral("data")));
        QDir().mkpath(dir.file(QStringLiteral("logs")));
        program = qdtest::makeProgramFolder(dir.path());
        qd::platform::setProgramPath(program + QStringLiteral("/ravnel"));
        Upg.reset();
        Upg.ProgramDir = program + u'/';
        Upg.LogDir = dir.file(QStringLiteral("logs/"));
        Upg.DataDir = program + QStringLiteral("/data/");
        mainDb = dir.file(QStringLiteral("data/Zhevor.gdb"));
    }
    ~UpgradeSequence() override
    {
        closeAll();
        Upg.reset();
        qd::platform::setProgramPath(QCoreApplication::applicationFilePath());
    }

    void openMain(const QString& path)
    {
        dbQxr.DatabaseName = path;
        dbQxr.DBParams = qdtest::zhevorParams();
        dbQxr.SQLDialect = 3;
        dbQxr.Open();
        dbQxr.DefaultTransaction().StartIfNeeded();
        dbTmp.SQLDialect = 3;
    }
    void closeAll()
    {
        for (qd::fb::Database* db : { &dbTmp, &dbQxr })
            if (db->Connected()) {
                if (db->DefaultTransaction().Active())
                    db->DefaultTransaction().Commit();
                db->Close();
            }
    }
    static QStringList texts(const ScopedAnswerer& answers)
    {
        QStringList out;
        for (const MessageRecord& r : answers.records())
            out << QStringLiteral("[%1] %2").arg(r.caption, r.text);
        return out;
    }
    // One run that fails on the main database: its first failure text and
    // the boxes it showed.
    struct TFailedRun {
        QString failure;
        QString boxes;
    };
    TFailedRun runFailingOnMain()
    {
        ScopedAnswerer answers;
        TUpgradeSequence sequence(host, dbQxr, dbTmp, countingCheck());
        EXPECT_FALSE(sequence.p_Aktualizuj());
        EXPECT_EQ(host.statusText(), QStringLiteral("Aktualizace databáze Zhevor byla přerušena chybou!"));
        TFailedRun run { {}, texts(answers).join(u'\n') };
        if (Upg.FailedDatabases.isEmpty()) {
            ADD_FAILURE() << "no database failed";
            return run;
        }
        EXPECT_EQ(Upg.FailedDatabases[0], mainDb);
        run.failure = Upg.FailureMessages[0];
        return run;
    }
    // The note of a load that tolerated refused rows.
    const QString kToleratedNote
        = QStringLiteral("Číselník UIR-ADR: 3 řádky databáze odmítla, jsou v souboru chyby_uiradr.txt.");
    // A run on the main database in which every load tolerates refused
    // rows, noting them when it commits.
    TFailedRun runTolerating()
    {
        openMain(mainDb);
        const qd::upgdata::TCommitWith refusing(
            dbQxr, [this](qd::fb::Database&) { qd::upgdata::noteRefusedRows(kToleratedNote); });
        return runFailingOnMain();
    }
    TStructureCheck countingCheck()
    {
        return TStructureCheck([this](qd::fb::Database& db, bool automatic) {
            EXPECT_TRUE(automatic);
            checked << QFileInfo(db.DatabaseName).fileName();
            return true;
        });
    }

    qdtest::TempDir dir;
    qdtest::ScopedEnv registry;
    qdtest::ScopedEnv tmp;
    qdtest::ScopedEnv settings;
    QString program;
    QString mainDb;
    qd::fb::Database dbQxr;
    qd::fb::Database dbTmp;
    TWindowlessHost host;
    QStringList checked;
    const int year = QDate::currentDate().year();
};

TEST_F(UpgradeSequence, MainAndArchiveAreUpgradedWithoutAWindow)
{
    const QString archive = qdtest::archivePath(dir.file(QStringLiteral("data")), year - 1);
    qdtest::createZhevorDb(mainDb, QStringLiteral("1.5.2"));
    qdtest::createZhevorDb(archive, QStringLiteral("1.4.9"), qdtest::ZhevorRows::Archive);
    openMain(mainDb);
    ScopedAnswerer answers;
    TUpgradeSequence sequence(host, dbQxr, dbTmp, countingCheck());
    EXPECT_TRUE(sequence.p_Aktualizuj()) << texts(answers).join(u'\n').toStdString();

    EXPECT_TRUE(answers.records().empty()) << texts(answers).join(u'\n').toStdString();
    EXPECT_EQ(qdtest::versionOf(mainDb), QStringLiteral("1.7.9"));
    EXPECT_EQ(qdtest::versionOf(archive), QStringLiteral("1.7.9"));
    // The run keeps the name of the backup it took of the main database:
    // the way back a failure names when the database is found damaged.
    // The same for the archive, before its own changes.
    QStringList backedUp = Upg.BackupFiles.keys();
    backedUp.sort();
    QStringList both { mainDb, archive };
    both.sort();
    EXPECT_EQ(backedUp, both);
    for (const QString& db : both) {
        EXPECT_TRUE(QFileInfo(Upg.BackupFiles.value(db)).isFile()) << Upg.BackupFiles.value(db).toStdString();
        EXPECT_EQ(QFileInfo(Upg.BackupFiles.value(db)).dir(), QFileInfo(db).dir());
    }
    // No window was made for the run (the backup's wait window aside).
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_NE(w->objectName(), QStringLiteral("frmMain"));
    // The chain and the check after it, for both databases; the missing
    // support databases are passed over before their check.
    const QString archiveFile = QFileInfo(archive).fileName();
    EXPECT_EQ(checked,
        (QStringList {
            QStringLiteral("Zhevor.gdb"), QStringLiteral("Zhevor.gdb"), archiveFile, archiveFile }));
    EXPECT_EQ(host.statusText(), QStringLiteral("Aktualizace databáze Zhevor byla úspěšně dokončena."));
    EXPECT_NE(std::find(host.archiveHistory.begin(), host.archiveHistory.end(),
                  QStringLiteral("Aktualizace archivní databáze Zhevor %1").arg(year - 1)),
        host.archiveHistory.end());
    EXPECT_NE(std::find(host.archiveHistory.begin(), host.archiveHistory.end(),
                  QStringLiteral("Aktualizace pracovní databáze DBimex ...")),
        host.archiveHistory.end());
    EXPECT_FALSE(host.archiveLabelVisible);
    EXPECT_TRUE(host.failureReports.empty());
    ASSERT_EQ(sequence.ArchiveYears.size(), static_cast<size_t>(year - 2000));
    EXPECT_EQ(sequence.ArchiveYears.back(), year - 1);
    EXPECT_TRUE(dbQxr.Connected());
    EXPECT_FALSE(dbTmp.Connected());
    // The run's host is given back when it ends.
    EXPECT_EQ(Upg.Host, nullptr);
}

TEST_F(UpgradeSequence, AnotherLoginAsksForTheSettingsAndEnds)
{
    qdtest::createZhevorDb(mainDb, QStringLiteral("1.5.2"));
    openMain(mainDb);
    dbQxr.Close();
    dbQxr.DBParams = qdtest::zhevorParams(QStringLiteral("novak"));
    dbQxr.Open();
    ScopedAnswerer answers;
    TUpgradeSequence sequence(host, dbQxr, dbTmp, countingCheck());
    EXPECT_FALSE(sequence.p_Aktualizuj());
    EXPECT_EQ(texts(answers),
        QStringList { QStringLiteral("[Upozornění] Aktualizace databáze je možná pouze s "
                                     "přihlašovacím jménem SYSDBA!\r\nVaš přihlašovací jméno je "
                                     "NOVAK.") });
    EXPECT_EQ(host.settingsDialogs, 1);
    EXPECT_EQ(qdtest::versionOf(mainDb), QStringLiteral("1.5.2"));
    EXPECT_TRUE(checked.isEmpty());
}

TEST_F(UpgradeSequence, AFailedMainChainIsReportedThroughTheHost)
{
    qdtest::createZhevorDb(mainDb, QStringLiteral("1.5.2"));
    // The first script's first statement cannot run on this copy.
    qdtest::execOn(mainDb, QStringLiteral("CREATE TABLE KATALOG (ID INTEGER);"));
    openMain(mainDb);
    ScopedAnswerer answers;
    TUpgradeSequence sequence(host, dbQxr, dbTmp, countingCheck());
    EXPECT_FALSE(sequence.p_Aktualizuj());
    EXPECT_TRUE(qdtest::versionOf(mainDb).contains(u'_')) << qdtest::versionOf(mainDb).toStdString();
    ASSERT_EQ(host.failureReports.size(), 1u);
    EXPECT_EQ(host.failureReports[0], QStringList { mainDb });
    // With the script's log and the backup that is the way back.
    EXPECT_TRUE(
        Upg.FailureMessages[0].startsWith(QStringLiteral("Chyba při aktualizaci databáze %1!").arg(mainDb)));
    EXPECT_TRUE(Upg.FailureMessages[0].contains(Upg.BackupFiles.value(mainDb)))
        << Upg.FailureMessages[0].toStdString();
    EXPECT_EQ(host.statusText(), QStringLiteral("Aktualizace databáze Zhevor byla přerušena chybou!"));
    EXPECT_TRUE(
        texts(answers).last().startsWith(QStringLiteral("[Upozornění] Aktualizace neproběhla nebo pouze "
                                                        "částečně!")));
}

TEST_F(UpgradeSequence, NamesBuiltByTheRulesFindFilesThatDifferInCase)
{
    // Copied from Windows: the archive and a support database are spelt
    // otherwise than the names the rules build.
    const QString archive = dir.file(QStringLiteral("data/ZHEVOR%1.GDB").arg(year - 1));
    qdtest::createZhevorDb(mainDb, QStringLiteral("1.7.9"));
    qdtest::createZhevorDb(archive, QStringLiteral("1.5.2"), qdtest::ZhevorRows::Archive);
    {
        qd::fb::Database support;
        support.DatabaseName = dir.file(QStringLiteral("data/DBLOGQXR.IDB"));
        support.DBParams = qdtest::zhevorParams();
        support.CreateDatabase({});
        support.Close();
    }
    openMain(mainDb);
    ScopedAnswerer answers;
    TUpgradeSequence sequence(host, dbQxr, dbTmp, countingCheck());
    EXPECT_TRUE(sequence.p_Aktualizuj()) << texts(answers).join(u'\n').toStdString();
    EXPECT_EQ(qdtest::versionOf(archive), QStringLiteral("1.7.9"));
    EXPECT_TRUE(checked.contains(QStringLiteral("ZHEVOR%1.GDB").arg(year - 1)))
        << checked.join(u' ').toStdString();
    EXPECT_TRUE(checked.contains(QStringLiteral("DBLOGQXR.IDB"))) << checked.join(u' ').toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("data/zhevor%1.gdb").arg(year - 1))));
}

namespace {

// A procedure the generator repair of the post-upgrade steps calls, leaving
// a row for each call.
const char* kGeneratorRepair
    = "CREATE TABLE QXR$GENERATORS (NAZEV VARCHAR(31));\n"
      "CREATE TABLE OPRAVENO (N INTEGER);\n"
      "SET TERM ^ ;\n"
      "CREATE PROCEDURE P_GENERATORS_REPAIR AS BEGIN INSERT INTO OPRAVENO VALUES (1); END^\n"
      "SET TERM ; ^\n";

} // namespace

TEST_F(UpgradeSequence, AFailingPostUpgradeStepStaysOwedUntilTheNextRunDoesItAndWhatFollows)
{
    qdtest::createZhevorDb(mainDb, QStringLiteral("1.4.9"));
    qdtest::execOn(mainDb, QString::fromLatin1(kGeneratorRepair));
    const QString zuj = program + QStringLiteral("/data/zuj2013.07.csv");
    const QString aside = dir.file(QStringLiteral("zuj2013.07.csv"));
    ASSERT_TRUE(QFile::rename(zuj, aside));
    // A file the plan passes and the database refuses a row of (a region
    // code too long for its column).
    {
        QFile f(zuj);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("597201;Doln\xed Lhota;CZ0801999;8102\r\n");
    }

    openMain(mainDb);
    {
        // The run names what it could not do.
        const TFailedRun run = runFailingOnMain();
        EXPECT_TRUE(run.failure.contains(QStringLiteral("zuj2013.07.csv"))) << run.failure.toStdString();
        EXPECT_TRUE(run.boxes.contains(QStringLiteral("zuj2013.07.csv")));
    }
    closeAll();
    // The steps before it are done; it and those after it are owed, and so
    // is the import rebuild, which waits for a whole main database.
    EXPECT_EQ(qdtest::versionOf(mainDb), QStringLiteral("1.7.9_post"));
    EXPECT_GT(qdtest::selectInt(mainDb, QStringLiteral("SELECT COUNT(*) FROM OKEC")), 0);
    EXPECT_EQ(
        qdtest::selectInt(mainDb, QStringLiteral("SELECT COUNT(*) FROM ZUJ WHERE KOD_ORP = '8102'")), 0);
    EXPECT_EQ(qdtest::selectInt(mainDb, QStringLiteral("SELECT COUNT(*) FROM OPRAVENO")), 0);
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("data/dbimex_.gbk"))));
    const QString odpskl = qdtest::paramOf(mainDb, QStringLiteral("QXR$PARAMS"), QStringLiteral("UPGRADE"),
        QStringLiteral("POST:P_CONVERTODPSKLPROPERTY"));
    EXPECT_TRUE(odpskl.isEmpty()) << "the property conversion is done";
    const qint64 idlistRows = qdtest::selectInt(mainDb, QStringLiteral("SELECT COUNT(*) FROM IDLIST"));
    const qint64 converted = qdtest::selectInt(
        mainDb, QStringLiteral("SELECT COUNT(*) FROM ODPSKL WHERE VLASTNOST = '1001000000100010'"));
    EXPECT_EQ(converted, 1);

    ASSERT_TRUE(QFile::remove(zuj));
    ASSERT_TRUE(QFile::rename(aside, zuj));
    openMain(mainDb);
    {
        ScopedAnswerer answers;
        TUpgradeSequence sequence(host, dbQxr, dbTmp, countingCheck());
        EXPECT_TRUE(sequence.p_Aktualizuj()) << texts(answers).join(u'\n').toStdString();
        EXPECT_EQ(host.statusText(), QStringLiteral("Aktualizace databáze Zhevor byla úspěšně dokončena."));
    }
    closeAll();
    EXPECT_EQ(qdtest::versionOf(mainDb), QStringLiteral("1.7.9"));
    EXPECT_EQ(
        qdtest::selectInt(mainDb, QStringLiteral("SELECT COUNT(*) FROM ZUJ WHERE KOD_ORP = '8102'")), 3);
    EXPECT_EQ(qdtest::selectInt(mainDb, QStringLiteral("SELECT COUNT(*) FROM OPRAVENO")), 1);
    EXPECT_TRUE(QFileInfo::exists(dir.file(QStringLiteral("data/dbimex_.gbk"))));
    EXPECT_EQ(
        qdtest::selectInt(mainDb, QStringLiteral("SELECT COUNT(*) FROM QXR$PARAMS WHERE SEKCE = 'UPGRADE'")),
        0);
    // What was done the first time was not done again.
    EXPECT_EQ(qdtest::selectInt(mainDb, QStringLiteral("SELECT COUNT(*) FROM IDLIST")), idlistRows);
    EXPECT_EQ(qdtest::selectInt(
                  mainDb, QStringLiteral("SELECT COUNT(*) FROM ODPSKL WHERE VLASTNOST = '1001000000100010'")),
        converted);
}

TEST_F(UpgradeSequence, ADatabaseAtTheTargetWithStepsOwedFinishesThemBeforeAnyOtherCheck)
{
    // As a run stopped in its post-upgrade steps leaves it; and since then
    // records of the year before last have come in, which would stop an
    // upgrade, not the finishing of one.
    qdtest::createZhevorDb(mainDb, QStringLiteral("1.7.9_post"));
    qdtest::execOn(mainDb,
        QStringLiteral("INSERT INTO QXR$PARAMS (UZIV, KOD_PROG, SEKCE, NAZEV, DATATYP, VALUE_S) VALUES "
                       "('QXR$PARAMS', 'QXR', 'UPGRADE', 'START', 'S', '1.5.0');\n"
                       "INSERT INTO QXR$PARAMS (UZIV, KOD_PROG, SEKCE, NAZEV, DATATYP, VALUE_S) VALUES "
                       "('QXR$PARAMS', 'QXR', 'UPGRADE', 'POST:P_CONVERTODPSKLPROPERTY', 'S', '');\n"
                       "INSERT INTO QXR$PARAMS (UZIV, KOD_PROG, SEKCE, NAZEV, DATATYP, VALUE_S) VALUES "
                       "('QXR$PARAMS', 'QXR', 'UPGRADE', 'POST:GENERATORS', 'S', '');\n"
                       "INSERT INTO ZMENA (ID_ZMENA, DATUMCAS, POPIS) VALUES (99, DATEADD(-2 YEAR TO "
                       "CURRENT_TIMESTAMP), 'stará');\n"));
    qdtest::execOn(mainDb, QString::fromLatin1(kGeneratorRepair));
    openMain(mainDb);
    ScopedAnswerer answers;
    TUpgradeSequence sequence(host, dbQxr, dbTmp, countingCheck());
    EXPECT_TRUE(sequence.p_Aktualizuj()) << texts(answers).join(u'\n').toStdString();
    closeAll();
    EXPECT_TRUE(answers.records().empty()) << texts(answers).join(u'\n').toStdString();
    EXPECT_EQ(qdtest::versionOf(mainDb), QStringLiteral("1.7.9"));
    EXPECT_EQ(qdtest::selectInt(
                  mainDb, QStringLiteral("SELECT COUNT(*) FROM ODPSKL WHERE VLASTNOST = '1001000000100010'")),
        1);
    EXPECT_EQ(qdtest::selectInt(mainDb, QStringLiteral("SELECT COUNT(*) FROM OPRAVENO")), 1);
    EXPECT_EQ(
        qdtest::selectInt(mainDb, QStringLiteral("SELECT COUNT(*) FROM QXR$PARAMS WHERE SEKCE = 'UPGRADE'")),
        0);
    // Only the owed steps ran, after the backup that is their way back, and
    // no chain; the structure check once after them (an older run that
    // recorded no row of its own for it still owes it).
    EXPECT_EQ(
        QDir(dir.file(QStringLiteral("data"))).entryList({ QStringLiteral("*.gbk") }, QDir::Files).size(), 1);
    EXPECT_EQ(checked, QStringList { QStringLiteral("Zhevor.gdb") });
}

TEST_F(UpgradeSequence, RowsALoadRefusedFailTheRunOnceNamingTheListAndTheStepIsDone)
{
    qdtest::createZhevorDb(mainDb, QStringLiteral("1.7.9_post"));
    qdtest::execOn(mainDb,
        QStringLiteral("INSERT INTO QXR$PARAMS (UZIV, KOD_PROG, SEKCE, NAZEV, DATATYP, VALUE_S) VALUES "
                       "('QXR$PARAMS', 'QXR', 'UPGRADE', 'POST:P_SPLITVAZNOEDIT', 'S', '');\n"));
    const QString note = kToleratedNote;
    {
        const TFailedRun run = runTolerating();
        EXPECT_TRUE(run.failure.contains(note)) << run.failure.toStdString();
        EXPECT_TRUE(run.boxes.contains(note));
    }
    closeAll();
    // Done all the same: not owed again.
    EXPECT_EQ(qdtest::versionOf(mainDb), QStringLiteral("1.7.9"));
    EXPECT_EQ(qdtest::selectInt(
                  mainDb, QStringLiteral("SELECT COUNT(*) FROM QXR$PARAMS WHERE NAZEV = 'VAZNOEDITVOZY'")),
        1);
    openMain(mainDb);
    {
        ScopedAnswerer answers;
        TUpgradeSequence sequence(host, dbQxr, dbTmp, countingCheck());
        EXPECT_TRUE(sequence.p_Aktualizuj()) << texts(answers).join(u'\n').toStdString();
    }
    closeAll();
    EXPECT_EQ(qdtest::selectInt(
                  mainDb, QStringLiteral("SELECT COUNT(*) FROM QXR$PARAMS WHERE NAZEV = 'VAZNOEDITVOZY'")),
        1);
}

TEST_F(UpgradeSequence, ANewerDatabaseIsLeftUntouched)
{
    const QString archive = qdtest::archivePath(dir.file(QStringLiteral("data")), year - 1);
    qdtest::createZhevorDb(mainDb, QStringLiteral("1.8.0"));
    qdtest::createZhevorDb(archive, QStringLiteral("1.8.0"), qdtest::ZhevorRows::Archive);
    for (const QString& db : { mainDb, archive })
        qdtest::execOn(db,
            QStringLiteral(
                "CREATE TABLE ODPHLAS (UZIVATEL VARCHAR(40));\nCOMMIT;\n"
                "INSERT INTO ODPHLAS VALUES ('NOVAK');\nINSERT INTO ODPHLAS VALUES ('SVOBODA');\n"));
    openMain(mainDb);
    ScopedAnswerer answers;
    TUpgradeSequence sequence(host, dbQxr, dbTmp, countingCheck());
    EXPECT_FALSE(sequence.p_Aktualizuj());
    closeAll();
    const QStringList boxes = texts(answers);
    for (const QString& db : { mainDb, archive }) {
        SCOPED_TRACE(db.toStdString());
        EXPECT_EQ(qdtest::versionOf(db), QStringLiteral("1.8.0"));
        // No repair ran.
        EXPECT_EQ(qdtest::selectInt(db, QStringLiteral("SELECT COUNT(*) FROM ODPHLAS")), 2);
        EXPECT_EQ(
            qdtest::selectInt(db, QStringLiteral("SELECT COUNT(*) FROM QXR$PARAMS WHERE SEKCE = 'UPGRADE'")),
            0);
        EXPECT_TRUE(Upg.FailedDatabases.contains(db));
    }
    // One box for the run, naming the database it met first.
    const QStringList refusals
        = boxes.filter(QStringLiteral("Tato aktualizace databáze není určena pro verzi 1.8.0!"));
    ASSERT_EQ(refusals.size(), 1) << boxes.join(u'\n').toStdString();
    EXPECT_TRUE(refusals[0].contains(mainDb)) << refusals[0].toStdString();
    // Not even the duplicate identification codes were cleared.
    EXPECT_EQ(qdtest::selectInt(
                  mainDb, QStringLiteral("SELECT COUNT(*) FROM ZARIZENI WHERE KOD_IDENT = 'CZT00102'")),
        2);
    // No structure check or reindex, no backup.
    EXPECT_TRUE(checked.isEmpty()) << checked.join(u' ').toStdString();
    EXPECT_TRUE(
        QDir(dir.file(QStringLiteral("data"))).entryList({ QStringLiteral("*.gbk") }, QDir::Files).isEmpty());
}

TEST_F(UpgradeSequence, AFailingImportRebuildFailsEveryRunUntilItSucceeds)
{
    qdtest::createZhevorDb(mainDb, QStringLiteral("1.4.9"));
    // The backup of the rebuild cannot be written: a folder has its name.
    const QString backup = dir.file(QStringLiteral("data/dbimex_.gbk"));
    ASSERT_TRUE(QDir().mkpath(backup));
    openMain(mainDb);
    {
        const TFailedRun run = runFailingOnMain();
        EXPECT_TRUE(run.failure.startsWith(QStringLiteral("Importní databázi ")))
            << run.failure.toStdString();
    }
    closeAll();
    // The products may update: the main database is whole.
    EXPECT_EQ(qdtest::versionOf(mainDb), QStringLiteral("1.7.9"));
    EXPECT_EQ(
        qdtest::selectInt(mainDb,
            QStringLiteral("SELECT COUNT(*) FROM QXR$PARAMS WHERE SEKCE = 'UPGRADE' AND NAZEV = 'IMPORTDB'")),
        1);

    ASSERT_TRUE(QDir(backup).removeRecursively());
    openMain(mainDb);
    {
        ScopedAnswerer answers;
        TUpgradeSequence sequence(host, dbQxr, dbTmp, countingCheck());
        EXPECT_TRUE(sequence.p_Aktualizuj()) << texts(answers).join(u'\n').toStdString();
    }
    closeAll();
    EXPECT_TRUE(QFileInfo(backup).isFile());
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("data/dbimex_.gdb"))));
    EXPECT_EQ(
        qdtest::selectInt(mainDb, QStringLiteral("SELECT COUNT(*) FROM QXR$PARAMS WHERE SEKCE = 'UPGRADE'")),
        0);
}

TEST_F(UpgradeSequence, AnArchiveThatIsThereButDoesNotOpenIsAFailureAndKeepsItsRow)
{
    const QString junk = qdtest::archivePath(dir.file(QStringLiteral("data")), year - 1);
    const QString held = qdtest::archivePath(dir.file(QStringLiteral("data")), year - 2);
    qdtest::createZhevorDb(mainDb, QStringLiteral("1.7.9"));
    qdtest::createZhevorDb(held, QStringLiteral("1.5.2"), qdtest::ZhevorRows::Archive);
    {
        QFile f(junk);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(8192, 'x'));
    }
    for (const int y : { year - 1, year - 2 })
        qdtest::execOn(mainDb,
            QStringLiteral("INSERT INTO QXR$PARAMS (UZIV, KOD_PROG, SEKCE, NAZEV, DATATYP, VALUE_D) VALUES "
                           "('EVERYBODY', 'QXR', 'ARCHIVACE', '%1', 'D', CURRENT_TIMESTAMP);")
                .arg(y));
    // Another program holds the second archive open with an engine of its own.
    QProcess holder;
    holder.start(QStringLiteral("isql-fb"), { QStringLiteral("-user"), QStringLiteral("SYSDBA"), held });
    ASSERT_TRUE(holder.waitForStarted());
    holder.write("SELECT COUNT(*) FROM RDB$DATABASE;\n");
    ASSERT_TRUE(holder.waitForReadyRead(30000));

    openMain(mainDb);
    ScopedAnswerer answers;
    TUpgradeSequence sequence(host, dbQxr, dbTmp, countingCheck());
    const bool result = sequence.p_Aktualizuj();
    holder.closeWriteChannel();
    holder.waitForFinished(30000);
    closeAll();
    EXPECT_FALSE(result);
    EXPECT_TRUE(Upg.FailedDatabases.contains(junk)) << Upg.FailedDatabases.join(u' ').toStdString();
    EXPECT_TRUE(Upg.FailedDatabases.contains(held)) << Upg.FailedDatabases.join(u' ').toStdString();
    EXPECT_EQ(host.statusText(), QStringLiteral("Aktualizace databáze Zhevor byla přerušena chybou!"));
    EXPECT_EQ(qdtest::selectInt(
                  mainDb, QStringLiteral("SELECT COUNT(*) FROM QXR$PARAMS WHERE SEKCE = 'ARCHIVACE'")),
        2);
    EXPECT_EQ(qdtest::versionOf(held), QStringLiteral("1.5.2"));
}

namespace traces {
QStringList messages;
void record(QtMsgType, const QMessageLogContext&, const QString& text) { messages << text; }
} // namespace traces

TEST_F(UpgradeSequence, MissingSupportDatabasesLeaveNoTrace)
{
    qdtest::createZhevorDb(mainDb, QStringLiteral("1.7.9"));
    openMain(mainDb);
    traces::messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(traces::record);
    TZhevorSupportDb(&dbQxr, countingCheck()).CheckConsistency();
    qInstallMessageHandler(previous);
    EXPECT_TRUE(traces::messages.isEmpty()) << traces::messages.join(u'\n').toStdString();
    EXPECT_TRUE(checked.isEmpty());
}

namespace {

// The end state of a database, table by table, leaving out the sign-ins and
// the rows of the upgrade's own bookkeeping (asked about on their own).
QByteArray endState(const QString& pDb)
{
    return qdbench::databaseState(pDb, { { QStringLiteral("PRIHLASEN") }, QStringLiteral("SEKCE <> 'UPGRADE'") });
}

// Every row but the archive list, which the run keeps whatever the package.
QByteArray untouchedState(const QString& pDb)
{
    return qdbench::databaseState(pDb, { {}, QStringLiteral("SEKCE <> 'ARCHIVACE'") });
}

qint64 upgradeRows(const QString& pDb)
{
    return qdtest::selectInt(pDb, QStringLiteral("SELECT COUNT(*) FROM QXR$PARAMS WHERE SEKCE = 'UPGRADE'"));
}

QString owedRow(const QString& pNazev)
{
    return QStringLiteral("INSERT INTO QXR$PARAMS (UZIV, KOD_PROG, SEKCE, NAZEV, DATATYP, VALUE_S) VALUES "
                          "('QXR$PARAMS', 'QXR', 'UPGRADE', '%1', 'S', '');\n")
        .arg(pNazev);
}

} // namespace

#define EXPECT_SAME_STATE(a, b)                                                                              \
    do {                                                                                                     \
        const QString difference = qdbench::stateDifference(a, b);                                          \
        EXPECT_TRUE(difference.isEmpty()) << difference.toStdString();                                       \
    } while (false)

// Runs and states of whole upgrades, for the tests of owed work.
class OwedWork : public UpgradeSequence {
protected:
    // One run on pDb as the main database; true when it succeeded.
    bool runOn(const QString& pDb, QStringList* pBoxes = nullptr)
    {
        openMain(pDb);
        ScopedAnswerer answers;
        TUpgradeSequence sequence(host, dbQxr, dbTmp, countingCheck());
        const bool ok = sequence.p_Aktualizuj();
        closeAll();
        if (pBoxes)
            *pBoxes = texts(answers);
        return ok;
    }
    // A main database for the comparisons: its founding record of one
    // moment whenever it is made, and the generator repair to call.
    static void createDb(const QString& pDb, const QString& pVersion)
    {
        qdtest::createZhevorDb(pDb, pVersion);
        qdtest::execOn(pDb,
            QString::fromLatin1(kGeneratorRepair)
                + QStringLiteral("UPDATE ZMENA SET DATUMCAS = CAST(CURRENT_DATE AS TIMESTAMP);\n"));
    }
    // The state an uninterrupted upgrade from 1.4.9 ends in.
    QByteArray uninterrupted()
    {
        const QString ref = dir.file(QStringLiteral("ref/Zhevor.gdb"));
        QDir().mkpath(dir.file(QStringLiteral("ref")));
        createDb(ref, QStringLiteral("1.4.9"));
        QStringList boxes;
        EXPECT_TRUE(runOn(ref, &boxes)) << boxes.join(u'\n').toStdString();
        EXPECT_EQ(qdtest::versionOf(ref), QStringLiteral("1.7.9"));
        EXPECT_EQ(upgradeRows(ref), 0);
        return endState(ref);
    }
    // A main database at 1.4.9 taken through the chain by a run whose first
    // post-upgrade step fails (the database refuses a row of its file):
    // every step and the import rebuild are owed.
    void upgradeOwingEverything(const QString& pDb)
    {
        createDb(pDb, QStringLiteral("1.4.9"));
        const QString file = program + QStringLiteral("/data/adr32a_150.sql");
        const QString aside = dir.file(QStringLiteral("adr32a_150.sql"));
        ASSERT_TRUE(QFile::rename(file, aside));
        {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("INSERT INTO ADR32A (KOD_ADR, OBEC) VALUES (1, 'A');\r\n"
                    "INSERT INTO ADR32A (KOD_ADR, OBEC) VALUES (1, 'B');\r\n");
        }
        EXPECT_FALSE(runOn(pDb));
        ASSERT_TRUE(QFile::remove(file));
        ASSERT_TRUE(QFile::rename(aside, file));
        ASSERT_EQ(qdtest::versionOf(pDb), QStringLiteral("1.7.9_post"));
        ASSERT_EQ(qdtest::selectInt(pDb,
                      QStringLiteral("SELECT COUNT(*) FROM QXR$PARAMS WHERE SEKCE = 'UPGRADE' AND NAZEV "
                                     "STARTING WITH 'POST:'")),
            p_UpdateAfterUpgradeSteps(149, false).size());
    }
    // Moves scripts of the package aside for a while.
    struct TScriptsAside {
        QStringList names;
        QString from, to;
        TScriptsAside(const QString& pFrom, const QString& pTo, QStringList pNames)
            : names(std::move(pNames))
            , from(pFrom)
            , to(pTo)
        {
            QDir().mkpath(to);
            for (const QString& n : std::as_const(names))
                EXPECT_TRUE(QFile::rename(from + u'/' + n, to + u'/' + n)) << n.toStdString();
        }
        ~TScriptsAside()
        {
            for (const QString& n : std::as_const(names))
                QFile::rename(to + u'/' + n, from + u'/' + n);
        }
    };
    // The chain alone from 1.4.9 with a package that ends at pLast: the
    // state the previous release left ("<version>_post" with its rows).
    void chainEndingAt(const QString& pDb, const QStringList& pScriptsAside)
    {
        createDb(pDb, QStringLiteral("1.4.9"));
        const TScriptsAside aside(program + QStringLiteral("/sql"), dir.file(QStringLiteral("aside")), pScriptsAside);
        openMain(pDb);
        Upg.MainDbVersion = QStringLiteral("1.4.9");
        ASSERT_TRUE(p_ClearDuplicateIdentCodes(dbQxr));
        ASSERT_TRUE(p_RepairBeforeUpgrade(dbQxr, 149));
        ASSERT_TRUE(p_UpgradeDatabase(dbQxr, 0, countingCheck()));
        closeAll();
    }
    // The next run on the main database succeeds and leaves it as an
    // uninterrupted upgrade would, nothing owed and the import rebuilt.
    void runToTheEndOf(const QByteArray& pExpected)
    {
        QStringList boxes;
        EXPECT_TRUE(runOn(mainDb, &boxes)) << boxes.join(u'\n').toStdString();
        EXPECT_EQ(qdtest::versionOf(mainDb), QStringLiteral("1.7.9"));
        EXPECT_EQ(upgradeRows(mainDb), 0);
        EXPECT_TRUE(QFileInfo::exists(dir.file(QStringLiteral("data/dbimex_.gbk"))));
        EXPECT_SAME_STATE(endState(mainDb), pExpected);
    }
    QStringList dataFolder() const
    {
        return QDir(dir.file(QStringLiteral("data"))).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    }
};

TEST_F(OwedWork, APlainTargetThatOwesStepsFinishesThemToTheEndStateOfAnUninterruptedRun)
{
    const QByteArray expected = uninterrupted();
    upgradeOwingEverything(mainDb);
    // The marker mended by hand (or left by a run of an older program):
    // the rows still say what is owed.
    qdtest::execOn(mainDb,
        QStringLiteral("UPDATE QXR$PARAMS SET VALUE_S = '1.7.9' WHERE SEKCE = 'DATABASE' AND NAZEV = 'VERSION';\n"));
    runToTheEndOf(expected);
}

TEST_F(OwedWork, APostMarkerBelowTheTargetIsTakenToTheTargetAndFinished)
{
    const QByteArray expected = uninterrupted();
    // Chains that stopped below the target, at a step in the middle and at
    // the previous release, each with its rows.
    const struct {
        QString version;
        QStringList aside;
    } cases[] = {
        { QStringLiteral("1.5.2"),
            { QStringLiteral("zhevor_upd_1.5.2_1.6.0.sql"), QStringLiteral("zhevor_upd_1.6.0_1.7.0.sql"),
                QStringLiteral("zhevor_upd_1.7.0_1.7.9.sql") } },
        { QStringLiteral("1.7.0"), { QStringLiteral("zhevor_upd_1.7.0_1.7.9.sql") } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version.toStdString());
        QFile::remove(mainDb);
        QFile::remove(dir.file(QStringLiteral("data/dbimex_.gbk")));
        chainEndingAt(mainDb, c.aside);
        ASSERT_EQ(qdtest::versionOf(mainDb), c.version + QStringLiteral("_post"));
        ASSERT_GT(upgradeRows(mainDb), 0);
        runToTheEndOf(expected);
    }
}

TEST_F(OwedWork, AStartRowAboveTheDatabasesVersionIsReplacedAndEveryStepRuns)
{
    const QByteArray expected = uninterrupted();
    createDb(mainDb, QStringLiteral("1.4.9"));
    qdtest::execOn(mainDb,
        QStringLiteral("INSERT INTO QXR$PARAMS (UZIV, KOD_PROG, SEKCE, NAZEV, DATATYP, VALUE_S) VALUES "
                             "('QXR$PARAMS', 'QXR', 'UPGRADE', 'START', 'S', '1.7.0');\n"));
    runToTheEndOf(expected);
}

TEST_F(OwedWork, AChainStoppedBetweenStepsIsResumedWithThePostUpgradeStepsOfEveryPassedVersion)
{
    // Stopped between two steps (killed after the step to 1.5.2 was
    // through, before the next marker): the plain 1.5.2 with the rows
    // recorded at 1.4.9.
    chainEndingAt(mainDb,
        { QStringLiteral("zhevor_upd_1.5.2_1.6.0.sql"), QStringLiteral("zhevor_upd_1.6.0_1.7.0.sql"),
            QStringLiteral("zhevor_upd_1.7.0_1.7.9.sql") });
    qdtest::execOn(mainDb,
        QStringLiteral("UPDATE QXR$PARAMS SET VALUE_S = '1.5.2' WHERE SEKCE = 'DATABASE' AND NAZEV = 'VERSION';\n"));
    QStringList boxes;
    EXPECT_TRUE(runOn(mainDb, &boxes)) << boxes.join(u'\n').toStdString();
    EXPECT_EQ(qdtest::versionOf(mainDb), QStringLiteral("1.7.9"));
    // The steps of 1.4.9 to 1.5.2 ran as well: the ADR32A file (below 1.5.0),
    // the UN numbers and properties (below 1.5.1), the postal codes (below
    // 1.5.4).
    EXPECT_GT(qdtest::selectInt(mainDb, QStringLiteral("SELECT COUNT(*) FROM ADR32A")), 0);
    EXPECT_EQ(
        qdtest::selectInt(mainDb, QStringLiteral("SELECT COUNT(*) FROM IDLIST WHERE UNCISLO = '2800'")), 1);
    EXPECT_EQ(qdtest::selectInt(
                  mainDb, QStringLiteral("SELECT COUNT(*) FROM ODPSKL WHERE VLASTNOST = '1001000000100010'")),
        1);
    EXPECT_GT(qdtest::selectInt(mainDb, QStringLiteral("SELECT COUNT(*) FROM PSC")), 0);
    EXPECT_EQ(upgradeRows(mainDb), 0);
}

TEST_F(OwedWork, RowsALoadToleratedDoNotKeepTheImportRebuildFromRunning)
{
    upgradeOwingEverything(mainDb);
    {
        const TFailedRun run = runTolerating();
        EXPECT_TRUE(run.failure.contains(kToleratedNote)) << run.failure.toStdString();
    }
    closeAll();
    // Failed once; but the steps, the structure check and the import
    // rebuild after them are done, and nothing is owed.
    EXPECT_EQ(qdtest::versionOf(mainDb), QStringLiteral("1.7.9"));
    EXPECT_EQ(upgradeRows(mainDb), 0);
    EXPECT_TRUE(QFileInfo::exists(dir.file(QStringLiteral("data/dbimex_.gbk"))));
    // The structure check before the chain, and after the steps.
    EXPECT_EQ(checked.count(QStringLiteral("Zhevor.gdb")), 2) << checked.join(u' ').toStdString();
}

TEST_F(OwedWork, RowsThatDoNotAddUpFailTheRunNamingTheDatabaseAndNothingIsDeleted)
{
    const struct {
        const char* version;
        QString rows;
        QString named; // what the message names besides the database
    } cases[] = {
        { "1.7.9_post", QString(), QStringLiteral("1.7.9_post") },
        { "1.7.9_post", owedRow(QStringLiteral("POST:P_NEZNAMY")) + owedRow(QStringLiteral("POST:GENERATORS")),
            QStringLiteral("POST:P_NEZNAMY") },
        { "1.7.9", owedRow(QStringLiteral("POST:P_NEZNAMY")), QStringLiteral("POST:P_NEZNAMY") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named.toStdString());
        QFile::remove(mainDb);
        qdtest::createZhevorDb(mainDb, QString::fromLatin1(c.version));
        qdtest::execOn(mainDb, QString::fromLatin1(kGeneratorRepair) + c.rows);
        const qint64 rows = upgradeRows(mainDb);
        openMain(mainDb);
        const TFailedRun run = runFailingOnMain();
        closeAll();
        EXPECT_TRUE(run.failure.contains(mainDb)) << run.failure.toStdString();
        EXPECT_TRUE(run.failure.contains(c.named)) << run.failure.toStdString();
        EXPECT_EQ(qdtest::versionOf(mainDb), QString::fromLatin1(c.version));
        EXPECT_EQ(upgradeRows(mainDb), rows);
        // No step ran, no rebuild was made.
        EXPECT_EQ(qdtest::selectInt(mainDb, QStringLiteral("SELECT COUNT(*) FROM OPRAVENO")), 0);
        EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("data/dbimex_.gbk"))));
    }
}

TEST_F(OwedWork, AnArchiveCopiedFromAnOwingMainDatabaseRunsOnlyTheArchivesSteps)
{
    upgradeOwingEverything(mainDb);
    // The year-end archive as the products make it: a copy of the main
    // database, rows and all; and the same copy without the rows only a
    // main database can owe, as an archive would have them.
    const QString archive = qdtest::archivePath(dir.file(QStringLiteral("data")), year - 1);
    const QString clean = dir.file(QStringLiteral("clean.gdb"));
    ASSERT_TRUE(QFile::copy(mainDb, archive));
    ASSERT_TRUE(QFile::copy(mainDb, clean));
    QString mainOnly;
    for (const QString& step : p_UpdateAfterUpgradeSteps(149, false))
        if (!p_UpdateAfterUpgradeSteps(149, true).contains(step))
            mainOnly += QStringLiteral("'POST:%1', ").arg(step.toUpper());
    qdtest::execOn(clean,
        QStringLiteral("DELETE FROM QXR$PARAMS WHERE SEKCE = 'UPGRADE' AND NAZEV IN (%1'IMPORTDB');\n").arg(mainOnly));
    const qint64 pscBefore = qdtest::selectInt(archive, QStringLiteral("SELECT COUNT(*) FROM PSC"));

    QStringList boxes;
    EXPECT_TRUE(runOn(mainDb, &boxes)) << boxes.join(u'\n').toStdString();
    EXPECT_EQ(qdtest::versionOf(archive), QStringLiteral("1.7.9"));
    EXPECT_EQ(upgradeRows(archive), 0);
    // Its code lists are its own still.
    EXPECT_EQ(qdtest::selectInt(archive, QStringLiteral("SELECT COUNT(*) FROM PSC")), pscBefore);
    EXPECT_NE(qdtest::selectInt(mainDb, QStringLiteral("SELECT COUNT(*) FROM PSC")), pscBefore);
    // The rows it dropped are named in its log.
    QString log;
    for (const QString& name : QDir(Upg.LogDir).entryList({ QStringLiteral("*_upd_post.txt") }, QDir::Files)) {
        QFile f(Upg.LogDir + name);
        if (f.open(QIODevice::ReadOnly))
            log += QString::fromUtf8(f.readAll());
    }
    EXPECT_TRUE(log.contains(QStringLiteral("IMPORTDB"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("POST:P_UPDATECZNACE"))) << log.toStdString();
    const QByteArray carried = endState(archive);

    // The clean copy in its place, as the same year's archive: the same end.
    ASSERT_TRUE(QFile::remove(archive));
    ASSERT_TRUE(QFile::rename(clean, archive));
    EXPECT_TRUE(runOn(mainDb, &boxes)) << boxes.join(u'\n').toStdString();
    EXPECT_EQ(upgradeRows(archive), 0);
    EXPECT_SAME_STATE(carried, endState(archive));
}

// The lines of the rows an archive drops go into its post-upgrade log
// before the drop commits: a log that cannot be written keeps the rows, the
// archive fails naming the file, and the next run finishes it.
TEST_F(OwedWork, AnArchivesPostUpgradeLogThatCannotBeWrittenKeepsItsRowsForTheNextRun)
{
    upgradeOwingEverything(mainDb);
    const QString archive = qdtest::archivePath(dir.file(QStringLiteral("data")), year - 1);
    ASSERT_TRUE(QFile::copy(mainDb, archive));
    const qint64 rows = upgradeRows(archive);
    const QString postLog = Upg.LogDir + p_UpgradeLogName(archive, QStringLiteral("post"));
    ASSERT_TRUE(QDir().mkdir(postLog));

    QStringList boxes;
    EXPECT_FALSE(runOn(mainDb, &boxes));
    const QString failure
        = QStringLiteral("Do protokolu aktualizace %1 nelze zapisovat (cesta je složka, nikoli soubor).")
              .arg(postLog);
    const qsizetype entry = Upg.FailedDatabases.indexOf(archive);
    ASSERT_GE(entry, 0) << Upg.FailedDatabases.join(u'\n').toStdString();
    EXPECT_TRUE(Upg.FailureMessages[entry].contains(failure)) << Upg.FailureMessages[entry].toStdString();
    EXPECT_EQ(qdtest::versionOf(mainDb), QStringLiteral("1.7.9"));
    EXPECT_EQ(qdtest::versionOf(archive), QStringLiteral("1.7.9_post"));
    EXPECT_EQ(upgradeRows(archive), rows);

    ASSERT_TRUE(QDir(postLog).removeRecursively());
    EXPECT_TRUE(runOn(mainDb, &boxes)) << boxes.join(u'\n').toStdString();
    EXPECT_EQ(qdtest::versionOf(archive), QStringLiteral("1.7.9"));
    EXPECT_EQ(upgradeRows(archive), 0);
    QFile log(postLog);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(log.readAll()).contains(QStringLiteral("IMPORTDB")));
}

TEST_F(OwedWork, ARefusedPackageLeavesEveryDatabaseAndItsFolderAsTheyWere)
{
    const QString archive = qdtest::archivePath(dir.file(QStringLiteral("data")), year - 1);
    const QString sql = program + QStringLiteral("/sql/");
    const struct {
        const char* what;
        QString script; // moved aside, or cut off when cut is set
        bool cut;
        QString named; // in the message
    } cases[] = {
        { "a missing script in the middle", QStringLiteral("zhevor_upd_1.5.2_1.6.0.sql"), false,
            QStringLiteral("z verze 1.5.2") },
        { "a missing last script", QStringLiteral("zhevor_upd_1.7.0_1.7.9.sql"), false,
            QStringLiteral("z verze 1.7.0") },
        { "a cut-off data script", QStringLiteral("zhevor_upd_1.7.9_data.sql"), true,
            QStringLiteral("zhevor_upd_1.7.9_data.sql") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(mainDb);
        QFile::remove(archive);
        qdtest::createZhevorDb(mainDb, QStringLiteral("1.4.9"));
        qdtest::createZhevorDb(archive, QStringLiteral("1.4.9"), qdtest::ZhevorRows::Archive);
        // Something for each repair to change.
        for (const QString& db : { mainDb, archive })
            qdtest::execOn(db,
                QStringLiteral("CREATE TABLE TMP$ZBYTEK (N INTEGER);\nCREATE TABLE ODPHLAS (UZIVATEL "
                               "VARCHAR(40));\nCOMMIT;\nINSERT INTO ODPHLAS VALUES ('NOVAK');\n"));
        const QByteArray mainBefore = untouchedState(mainDb);
        const QByteArray archiveBefore = untouchedState(archive);
        const QStringList folderBefore = dataFolder();

        const QString path = sql + c.script;
        QByteArray original;
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            original = f.readAll();
        }
        std::unique_ptr<TScriptsAside> aside;
        if (c.cut) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Append));
            f.write("\r\nINSERT INTO OPRAVENO VALUES (2)\r\n");
        } else {
            aside = std::make_unique<TScriptsAside>(program + QStringLiteral("/sql"), dir.file(QStringLiteral("aside")),
                QStringList { c.script });
        }
        openMain(mainDb);
        ScopedAnswerer answers;
        {
            TUpgradeSequence sequence(host, dbQxr, dbTmp, countingCheck());
            EXPECT_FALSE(sequence.p_Aktualizuj());
        }
        closeAll();
        aside.reset();
        if (c.cut) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(original);
        }

        EXPECT_SAME_STATE(untouchedState(mainDb), mainBefore);
        EXPECT_SAME_STATE(untouchedState(archive), archiveBefore);
        EXPECT_EQ(dataFolder(), folderBefore);
        EXPECT_TRUE(checked.isEmpty()) << checked.join(u' ').toStdString();
        checked.clear();
        // One box, naming the database and what is wrong with the package;
        // both databases are failures of the run.
        QStringList refusals;
        for (const QString& box : texts(answers))
            if (box.contains(c.named))
                refusals << box;
        ASSERT_EQ(refusals.size(), 1) << texts(answers).join(u'\n').toStdString();
        EXPECT_TRUE(refusals[0].contains(mainDb)) << refusals[0].toStdString();
        EXPECT_TRUE(Upg.FailedDatabases.contains(mainDb));
        EXPECT_TRUE(Upg.FailedDatabases.contains(archive));
        for (int i = 0; i < Upg.FailedDatabases.size(); ++i)
            if (Upg.FailedDatabases[i] == archive)
                EXPECT_TRUE(Upg.FailureMessages[i].contains(c.named)) << Upg.FailureMessages[i].toStdString();
    }
}

TEST(UpgradeSequenceServer, AnArchiveInUseSkippedUnattendedIsAFailure)
{
    auto& srv = qdtest::FbServer::shared();
    qdtest::TempDir dir;
    qdtest::ScopedEnv registry("QD_REGISTRY_DIR", dir.file(QStringLiteral("registry")));
    qdtest::ScopedEnv tmp("TMPDIR", dir.file(QStringLiteral("tmp")));
    QDir().mkpath(dir.file(QStringLiteral("tmp")));
    const QString program = qdtest::makeProgramFolder(dir.path());
    Upg.reset();
    Upg.ProgramDir = program + u'/';
    Upg.LogDir = dir.path() + u'/';

    const int year = QDate::currentDate().year() - 1;
    const QString folder = srv.dataDir() + QStringLiteral("/sequence-unattended");
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const auto create = [&](const QString& file, const char* version) {
        const QString name = srv.dbName(folder + u'/' + file);
        qdtest::createZhevorServerDb(name, srv.params(), QString::fromLatin1(version));
        return name;
    };
    const QString mainName = create(QStringLiteral("Zhevor.gdb"), "1.7.9");
    const QString archiveName = create(QStringLiteral("zhevor%1.gdb").arg(year), "1.5.2");
    qd::fb::Database other;
    other.DatabaseName = archiveName;
    other.DBParams = srv.params();
    other.Open();

    qd::fb::Database dbQxr;
    qd::fb::Database dbTmp;
    dbQxr.DatabaseName = mainName;
    dbQxr.DBParams = srv.params();
    dbQxr.Open();
    dbQxr.DefaultTransaction().StartIfNeeded();
    TWindowlessHost host;
    ScopedAnswerer answers;
    TUpgradeSequence sequence(
        host, dbQxr, dbTmp, TStructureCheck([](qd::fb::Database&, bool) { return true; }));
    EXPECT_FALSE(sequence.p_Aktualizuj());
    other.Close();
    dbQxr.Close();

    ASSERT_FALSE(Upg.FailedDatabases.isEmpty());
    EXPECT_EQ(Upg.FailedDatabases[0], archiveName);
    EXPECT_EQ(Upg.FailureMessages[0],
        QStringLiteral("Archivní databáze roku %1 nebyla aktualizována: používá ji jiný uživatel.")
            .arg(year));
    EXPECT_EQ(host.statusText(), QStringLiteral("Aktualizace databáze Zhevor byla přerušena chybou!"));
    ASSERT_FALSE(answers.records().empty());
    EXPECT_TRUE(answers.records().back().text.startsWith(
        QStringLiteral("Aktualizace neproběhla nebo pouze částečně!")));
    EXPECT_EQ(host.failureReports.size(), 1u);
    Upg.reset();
}

TEST(StructureCheck, CannotBeEmpty)
{
    EXPECT_THROW(TStructureCheck(TStructureCheck::Function {}), std::invalid_argument);
}

} // namespace

namespace {

// Each database's turn is planned from its state and the package before
// anything changes in it, with the way back taken first.
class PlannedTurn : public OwedWork {
protected:
    QString archive() const { return qdtest::archivePath(dir.file(QStringLiteral("data")), year - 1); }
    // The failure message of a database, empty when it did not fail.
    static QString failureOf(const QString& pDb)
    {
        for (int i = 0; i < Upg.FailedDatabases.size(); ++i)
            if (Upg.FailedDatabases[i] == pDb)
                return Upg.FailureMessages[i];
        return {};
    }
    static void writeFile(const QString& pPath, const QByteArray& pBytes)
    {
        QFile f(pPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(pBytes);
    }
    static QByteArray readFile(const QString& pPath)
    {
        QFile f(pPath);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The backup restored into a new file beside the test's data.
    QString restored(const QString& pBackup, const QString& pName)
    {
        const QString target = dir.file(pName);
        qd::fb::ServiceManager svc(QString(), QStringLiteral("SYSDBA"), QString());
        svc.Attach();
        EXPECT_TRUE(svc.Restore(pBackup, target));
        svc.Detach();
        return target;
    }
};

TEST_F(PlannedTurn, AProgramListThatCannotRunIsRefusedBeforeAnyDatabaseChanges)
{
    const QString exe = program + QStringLiteral("/exe/");
    const QString list = exe + QStringLiteral("zhevor_exe_1.7.9.cfg");
    const QByteArray original = readFile(list);
    writeFile(exe + QStringLiteral("Data.txt"), "#!/bin/sh\nexit 0\n");
    QFile::setPermissions(exe + QStringLiteral("Data.txt"), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const struct {
        const char* what;
        QByteArray line;
        QString named; // besides the list, in the failure of each database
    } cases[] = {
        // 0x98 is no character of WIN1250.
        { "a byte WIN1250 does not define", QByteArray("Zhevor\x98.exe"), QStringLiteral("nelze přečíst") },
        // Re-saved as UTF-8 ("Převod" would read "PĹ™evod").
        { "a list saved as UTF-8", QStringLiteral("Převod.exe").toUtf8(), p_Utf8ScriptMessage(3) },
        { "a program that is not executable", QByteArray("data.txt"),
            QStringLiteral("řádek 3: program data.txt není spustitelný") },
        { "a folder in exe/", QByteArray("Konv"), QStringLiteral("řádek 3: program Konv není soubor") },
    };
    QDir().mkpath(exe + QStringLiteral("konv"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(mainDb);
        QFile::remove(archive());
        qdtest::createZhevorDb(mainDb, QStringLiteral("1.4.9"));
        qdtest::createZhevorDb(archive(), QStringLiteral("1.4.9"), qdtest::ZhevorRows::Archive);
        const QByteArray mainBefore = untouchedState(mainDb);
        const QByteArray archiveBefore = untouchedState(archive());
        const QStringList folderBefore = dataFolder();
        writeFile(list, original.trimmed() + QByteArray("\r\n\r\n") + c.line + QByteArray("\r\n"));

        QStringList boxes;
        EXPECT_FALSE(runOn(mainDb, &boxes));
        EXPECT_SAME_STATE(untouchedState(mainDb), mainBefore);
        EXPECT_SAME_STATE(untouchedState(archive()), archiveBefore);
        EXPECT_EQ(dataFolder(), folderBefore);
        for (const QString& db : { mainDb, archive() }) {
            EXPECT_TRUE(failureOf(db).contains(QStringLiteral("zhevor_exe_1.7.9.cfg")))
                << failureOf(db).toStdString();
            EXPECT_TRUE(failureOf(db).contains(c.named)) << failureOf(db).toStdString();
        }
    }

    // Mended, the next run takes both to the target.
    writeFile(list, original);
    QStringList boxes;
    EXPECT_TRUE(runOn(mainDb, &boxes)) << boxes.join(u'\n').toStdString();
    EXPECT_EQ(qdtest::versionOf(mainDb), QStringLiteral("1.7.9"));
    EXPECT_EQ(qdtest::versionOf(archive()), QStringLiteral("1.7.9"));
}

// A list shared by packages that carry different programs: the lines that
// name no program of exe/ are skipped, and the step's log says which and
// why.
TEST_F(PlannedTurn, AProgramListLineThatNamesNoProgramInExeIsSkippedAndTheRunGoesOn)
{
    const QString exe = program + QStringLiteral("/exe");
    const QString list = exe + QStringLiteral("/zhevor_exe_1.7.9.cfg");
    writeFile(list, readFile(list).trimmed() + QByteArray("\r\nPrevod.exe\r\n../ravnel\r\n/bin/false\r\n"));
    QFile::remove(mainDb);
    QFile::remove(archive());
    qdtest::createZhevorDb(mainDb, QStringLiteral("1.4.9"));
    qdtest::createZhevorDb(archive(), QStringLiteral("1.4.9"), qdtest::ZhevorRows::Archive);

    QStringList boxes;
    EXPECT_TRUE(runOn(mainDb, &boxes)) << boxes.join(u'\n').toStdString();
    EXPECT_EQ(qdtest::versionOf(mainDb), QStringLiteral("1.7.9"));
    EXPECT_EQ(qdtest::versionOf(archive()), QStringLiteral("1.7.9"));
    EXPECT_TRUE(failureOf(mainDb).isEmpty()) << failureOf(mainDb).toStdString();
    EXPECT_TRUE(failureOf(archive()).isEmpty()) << failureOf(archive()).toStdString();
    const QString log = QString::fromUtf8(readFile(Upg.LogDir + QStringLiteral("zhevor_upd_179_exe.txt")));
    for (const QString& line : {
             QStringLiteral("řádek 2: program Prevod.exe ve složce %1 není; řádek byl přeskočen.").arg(exe),
             QStringLiteral("řádek 3: program ../ravnel je mimo složku %1; řádek byl přeskočen.").arg(exe),
             QStringLiteral("řádek 4: program /bin/false je mimo složku %1; řádek byl přeskočen.").arg(exe),
         })
        EXPECT_TRUE(log.contains(QStringLiteral("Seznam programů aktualizace %1, %2").arg(list, line)))
            << log.toStdString();
}

TEST_F(PlannedTurn, TheChainEndsAtTheTargetAndNamesTheScriptPastIt)
{
    qdtest::createZhevorDb(mainDb, QStringLiteral("1.4.9"));
    qdtest::createZhevorDb(archive(), QStringLiteral("1.4.9"), qdtest::ZhevorRows::Archive);
    writeFile(program + QStringLiteral("/sql/zhevor_upd_1.7.9_1.8.0.sql"),
        "CREATE TABLE ZA_CILEM (N INTEGER);\r\nCOMMIT;\r\n");

    QStringList boxes;
    EXPECT_TRUE(runOn(mainDb, &boxes)) << boxes.join(u'\n').toStdString();
    for (const QString& db : { mainDb, archive() }) {
        EXPECT_EQ(qdtest::versionOf(db), QStringLiteral("1.7.9"));
        EXPECT_EQ(
            qdtest::selectInt(db,
                QStringLiteral("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'ZA_CILEM'")),
            0);
        EXPECT_EQ(upgradeRows(db), 0);
    }
    EXPECT_TRUE(boxes.join(u'\n').contains(QStringLiteral("zhevor_upd_1.7.9_1.8.0.sql")))
        << boxes.join(u'\n').toStdString();
    QString logs;
    for (const QString& name : QDir(Upg.LogDir).entryList(QDir::Files))
        logs += QString::fromUtf8(readFile(Upg.LogDir + name));
    EXPECT_TRUE(logs.contains(QStringLiteral("zhevor_upd_1.7.9_1.8.0.sql")));

    // A step that jumps over the target is refused before anything changes.
    QFile::remove(mainDb);
    QFile::remove(archive());
    qdtest::createZhevorDb(mainDb, QStringLiteral("1.4.9"));
    const QByteArray before = untouchedState(mainDb);
    ASSERT_TRUE(QFile::rename(program + QStringLiteral("/sql/zhevor_upd_1.7.0_1.7.9.sql"),
        program + QStringLiteral("/sql/zhevor_upd_1.7.0_1.8.0.sql")));
    EXPECT_FALSE(runOn(mainDb, &boxes));
    EXPECT_SAME_STATE(untouchedState(mainDb), before);
    EXPECT_TRUE(failureOf(mainDb).contains(QStringLiteral("zhevor_upd_1.7.0_1.8.0.sql")))
        << failureOf(mainDb).toStdString();
}

TEST_F(PlannedTurn, RowNamesAreReadAsEveryProgramReadsThem)
{
    // A row written in another case, or with white space around its name (a
    // tab, a CR LF), is the row the reader reads: the step it names is done
    // and its row gone, at the plain version and with the marker alike, and
    // so are the rows of the chain's own bookkeeping.
    const QString tab = QStringLiteral(" || ASCII_CHAR(9)");
    const QString crlf = QStringLiteral(" || ASCII_CHAR(13) || ASCII_CHAR(10)");
    const struct {
        const char* what;
        QStringList rows; // NAZEV as an SQL expression, '=' and VALUE_S
    } cases[] = {
        { "another case", { QStringLiteral("'POST:generators'=") } },
        { "a tab", { QStringLiteral("'POST:GENERATORS'") + tab + u'=' } },
        { "a CR LF", { QStringLiteral("'POST:GENERATORS'") + crlf + u'=' } },
        { "a tab before, blanks after", { QStringLiteral("ASCII_CHAR(9) || 'post:Generators  '=") } },
        { "the bookkeeping rows too",
            { QStringLiteral("'POST:GENERATORS'") + tab + u'=',
                QStringLiteral("'START'") + tab + u'=' + "1.7.9",
                QStringLiteral("'STRUCTURE'") + crlf + u'=' + "1.7.9",
                QStringLiteral("'BACKUP'") + tab + QStringLiteral("=zhevor.gbk") } },
    };
    for (const auto& c : cases) {
        for (const char* version : { "1.7.9", "1.7.9_post" }) {
            SCOPED_TRACE(std::string(c.what) + ", " + version);
            QFile::remove(mainDb);
            createDb(mainDb, QString::fromLatin1(version));
            QString inserts;
            for (const QString& row : c.rows) {
                const qsizetype eq = row.lastIndexOf(u'=');
                inserts += QStringLiteral(
                    "INSERT INTO QXR$PARAMS (UZIV, KOD_PROG, SEKCE, NAZEV, DATATYP, VALUE_S) "
                    "VALUES ('QXR$PARAMS', 'QXR', 'UPGRADE', %1, 'S', '%2');\n")
                               .arg(row.left(eq), row.mid(eq + 1));
            }
            qdtest::execOn(mainDb, inserts);
            ASSERT_EQ(upgradeRows(mainDb), c.rows.size());
            QStringList boxes;
            EXPECT_TRUE(runOn(mainDb, &boxes)) << boxes.join(u'\n').toStdString();
            EXPECT_EQ(qdtest::versionOf(mainDb), QStringLiteral("1.7.9"));
            EXPECT_EQ(upgradeRows(mainDb), 0);
        }
    }
}

TEST_F(PlannedTurn, AnArchiveOwingOnlyWhatAnArchiveNeverRunsEndsAtThePlainVersion)
{
    createDb(mainDb, QStringLiteral("1.7.9"));
    qdtest::createZhevorDb(archive(), QStringLiteral("1.7.9_post"), qdtest::ZhevorRows::Archive);
    qdtest::execOn(archive(),
        owedRow(QStringLiteral("START")) + owedRow(QStringLiteral("POST:P_UPDATECZNACE"))
            + owedRow(QStringLiteral("IMPORTDB")));
    QStringList boxes;
    EXPECT_TRUE(runOn(mainDb, &boxes)) << boxes.join(u'\n').toStdString();
    EXPECT_EQ(qdtest::versionOf(archive()), QStringLiteral("1.7.9"));
    EXPECT_EQ(upgradeRows(archive()), 0);
    // And the next run has nothing to do there.
    EXPECT_TRUE(runOn(mainDb, &boxes)) << boxes.join(u'\n').toStdString();
}

TEST_F(PlannedTurn, AFailedStructureCheckIsOwedUntilARunDoesIt)
{
    createDb(mainDb, QStringLiteral("1.4.9"));
    qdtest::createZhevorDb(archive(), QStringLiteral("1.4.9"), qdtest::ZhevorRows::Archive);
    // The check after the chain fails for both (a full data folder); the
    // one before the chain passes.
    int calls = 0;
    bool failAfterChain = true;
    const TStructureCheck check([&](qd::fb::Database& db, bool) {
        ++calls;
        const bool afterChain = p_ReadUpgradeState(&db).Kind == TDbVersionKind::dvPlain
            && p_ReadUpgradeState(&db).VersionNumber == 179;
        return !(failAfterChain && afterChain);
    });
    const auto run = [&] {
        openMain(mainDb);
        ScopedAnswerer answers;
        TUpgradeSequence sequence(host, dbQxr, dbTmp, check);
        const bool ok = sequence.p_Aktualizuj();
        closeAll();
        return ok;
    };
    EXPECT_FALSE(run());
    for (const QString& db : { mainDb, archive() }) {
        EXPECT_TRUE(failureOf(db).contains(QStringLiteral("Kontrolu struktury")))
            << failureOf(db).toStdString();
        EXPECT_EQ(qdtest::selectInt(db,
                      QStringLiteral(
                          "SELECT COUNT(*) FROM QXR$PARAMS WHERE SEKCE = 'UPGRADE' AND NAZEV = 'STRUCTURE'")),
            1);
    }
    // The next run does the check and nothing else is left.
    failAfterChain = false;
    calls = 0;
    EXPECT_TRUE(run()) << Upg.FailureMessages.join(u'\n').toStdString();
    EXPECT_EQ(calls, 2);
    for (const QString& db : { mainDb, archive() })
        EXPECT_EQ(upgradeRows(db), 0);
}

TEST_F(PlannedTurn, AListedArchiveThatIsGoneIsAFailureOfTheRun)
{
    createDb(mainDb, QStringLiteral("1.7.9"));
    qdtest::createZhevorDb(archive(), QStringLiteral("1.7.9_post"), qdtest::ZhevorRows::Archive);
    qdtest::execOn(archive(), owedRow(QStringLiteral("POST:GENERATORS")));
    // Listed by an earlier scan, then moved away (an unmounted share).
    qdtest::execOn(mainDb,
        QStringLiteral("INSERT INTO QXR$PARAMS (UZIV, KOD_PROG, SEKCE, NAZEV, DATATYP, VALUE_D) VALUES "
                       "('EVERYBODY', 'QXR', 'ARCHIVACE', '%1', 'D', CURRENT_TIMESTAMP);\n")
            .arg(year - 1));
    ASSERT_TRUE(QFile::rename(archive(), dir.file(QStringLiteral("odsunuty.gdb"))));
    openMain(mainDb);
    QStringList boxes;
    {
        ScopedAnswerer answers;
        TUpgradeSequence sequence(host, dbQxr, dbTmp, countingCheck());
        EXPECT_FALSE(sequence.p_Aktualizuj());
        boxes = texts(answers);
    }
    EXPECT_FALSE(failureOf(archive()).isEmpty());
    EXPECT_TRUE(boxes.join(u'\n').contains(archive())) << boxes.join(u'\n').toStdString();
    // The run that named it lets its row go, committed by the run itself
    // (another attachment sees it gone before the program ends), so that
    // the next run no longer asks for it.
    EXPECT_EQ(qdtest::selectInt(
                  mainDb, QStringLiteral("SELECT COUNT(*) FROM QXR$PARAMS WHERE SEKCE = 'ARCHIVACE'")),
        0);
    closeAll();
    EXPECT_TRUE(runOn(mainDb, &boxes)) << boxes.join(u'\n').toStdString();
    EXPECT_TRUE(failureOf(archive()).isEmpty());
}

TEST_F(PlannedTurn, EveryStopOfTheRunIsAFailureEntryWithItsReason)
{
    const struct {
        const char* version;
        QString reason;
    } cases[] = {
        { "1.4.8", QStringLiteral("Minimální verze databáze") },
        { "x.y", QStringLiteral("Chyba při kontrole verze databáze") },
        { "1.6.0_data", QStringLiteral("chybnou verzi 1.6.0_data") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        QFile::remove(mainDb);
        qdtest::createZhevorDb(mainDb, QString::fromLatin1(c.version));
        EXPECT_FALSE(runOn(mainDb));
        EXPECT_TRUE(failureOf(mainDb).contains(c.reason)) << failureOf(mainDb).toStdString();
        EXPECT_EQ(qdtest::versionOf(mainDb), QString::fromLatin1(c.version));
    }
}

TEST_F(PlannedTurn, TheBackupIsTakenBeforeTheRepairsAndRestoresTheDatabaseAsItWas)
{
    qdtest::createZhevorDb(mainDb, QStringLiteral("1.4.9"));
    const QByteArray before = untouchedState(mainDb);
    QStringList boxes;
    EXPECT_TRUE(runOn(mainDb, &boxes)) << boxes.join(u'\n').toStdString();
    const QString backup = Upg.BackupFiles.value(mainDb);
    ASSERT_FALSE(backup.isEmpty());
    EXPECT_SAME_STATE(untouchedState(restored(backup, QStringLiteral("zpet.gdb"))), before);
}

TEST_F(PlannedTurn, ABackupThatCannotBeMadeEndsTheTurnWithNothingChanged)
{
    qdtest::createZhevorDb(mainDb, QStringLiteral("1.4.9"));
    const QByteArray before = untouchedState(mainDb);
    // A folder in the backup's place, for this minute and the next: it is
    // not the backup's to use, and stays as it is.
    const QDateTime now = QDateTime::currentDateTime();
    QStringList folders;
    for (int minute = 0; minute < 3; ++minute) {
        folders << dir.file(
            QStringLiteral("data/Zhevor%1.gbk/x")
                .arg(now.addSecs(60 * minute).toString(QStringLiteral("'_'yyyyMMdd'_'HHmm"))));
        ASSERT_TRUE(QDir().mkpath(folders.last()));
    }
    // The backup cannot be written out to the disk: no way back, no change.
    static int synced = 0;
    synced = 0;
    qd::platform::setSyncHookForTests([](const QString&) {
        ++synced;
        return EIO;
    });
    const std::shared_ptr<void> resetHook(nullptr, [](void*) { qd::platform::setSyncHookForTests(nullptr); });
    EXPECT_FALSE(runOn(mainDb));
    EXPECT_EQ(synced, 1);
    EXPECT_TRUE(failureOf(mainDb).contains(QStringLiteral("Zálohu databáze")))
        << failureOf(mainDb).toStdString();
    // The entry says why, as the backup's warning did.
    EXPECT_TRUE(failureOf(mainDb).contains(QStringLiteral("Chyba při záloze databáze!")))
        << failureOf(mainDb).toStdString();
    EXPECT_SAME_STATE(untouchedState(mainDb), before);
    for (const QString& folder : folders)
        EXPECT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();
    EXPECT_TRUE(
        QDir(dir.file(QStringLiteral("data")))
            .entryList({ QStringLiteral("*.qdpart"), QStringLiteral("Zhevor_*_*_*.gbk") }, QDir::Files)
            .isEmpty());
}

TEST_F(PlannedTurn, AnArchiveIsBackedUpBeforeItsChangesAndAFailureNamesThatBackup)
{
    createDb(mainDb, QStringLiteral("1.7.9"));
    qdtest::createZhevorDb(archive(), QStringLiteral("1.4.9"), qdtest::ZhevorRows::Archive);
    // A table the first script creates is there already: the chain fails
    // inside the script.
    qdtest::execOn(archive(), QStringLiteral("CREATE TABLE PROVOZOVNA (N INTEGER);\n"));
    const QByteArray before = untouchedState(archive());
    QStringList boxes;
    EXPECT_FALSE(runOn(mainDb, &boxes));
    const QString backup = Upg.BackupFiles.value(archive());
    ASSERT_FALSE(backup.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(backup));
    EXPECT_NE(QFileInfo(backup).fileName().toLower(), QStringLiteral("zhevor%1.gbk").arg(year - 1));
    EXPECT_TRUE(failureOf(archive()).contains(backup)) << failureOf(archive()).toStdString();
    EXPECT_SAME_STATE(untouchedState(restored(backup, QStringLiteral("archiv-zpet.gdb"))), before);
    // The next run names it too, from the archive's own record.
    EXPECT_FALSE(runOn(mainDb, &boxes));
    EXPECT_TRUE(failureOf(archive()).contains(backup)) << failureOf(archive()).toStdString();
}

TEST_F(PlannedTurn, EveryCodeListFileTheTurnLoadsIsCheckedBeforeAnyChange)
{
    const struct {
        const char* file;
        const char* bytes; // nullptr: the file is missing
        const char* reason;
    } cases[] = {
        { "psc2010.10.csv", nullptr, "Nebyl nalezen soubor" },
        { "psc2010.10.csv", "", "neobsahuje žádný řádek" },
        { "cznace2012.08.csv", nullptr, "Nebyl nalezen soubor" },
        { "zuj2013.07.csv", "kod;nazev;nuts4;orp\r\n", "neobsahuje žádný řádek" },
        // 0x98 is no character of WIN1250.
        { "ktl2012.11.csv", "01;Odpady\x98\r\n", "řádek 1" },
        { "adr32a_150.sql", "DELETE FROM ADR32A;\r\n", "INSERT ani UPDATE" },
        // Re-saved in UTF-8 (these literals are UTF-8): every byte has a
        // WIN1250 character, and the load would store "DolnĂ­ Lhota".
        { "psc2010.10.csv", "79001;Dolní Lhota;Dolní Lhota;Bruntál;Dolní Lhota\r\n",
            "je uložen v kódování UTF-8, ne ve WIN1250 (první znak mimo ASCII je na řádku 1)" },
        { "adr32a_150.sql", "INSERT INTO ADR32A (KOD_ADR, OBEC) VALUES (1, 'Dolní Lhota');\r\n",
            "je uložen v kódování UTF-8, ne ve WIN1250 (první znak mimo ASCII je na řádku 1)" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const QString file = program + QStringLiteral("/data/") + QString::fromLatin1(c.file);
        const QString aside = dir.file(QStringLiteral("aside-") + QString::fromLatin1(c.file));
        ASSERT_TRUE(QFile::rename(file, aside));
        if (c.bytes)
            writeFile(file, QByteArray(c.bytes));
        QFile::remove(mainDb);
        qdtest::createZhevorDb(mainDb, QStringLiteral("1.4.9"));
        const QByteArray before = untouchedState(mainDb);
        const qint64 okec = qdtest::selectInt(mainDb, QStringLiteral("SELECT COUNT(*) FROM OKEC"));

        QStringList boxes;
        EXPECT_FALSE(runOn(mainDb, &boxes));
        // Nothing changed: no repair (the CZ-NACE list is not emptied), no
        // backup, no owed row.
        EXPECT_SAME_STATE(untouchedState(mainDb), before);
        EXPECT_EQ(qdtest::selectInt(mainDb, QStringLiteral("SELECT COUNT(*) FROM OKEC")), okec);
        EXPECT_EQ(qdtest::versionOf(mainDb), QStringLiteral("1.4.9"));
        EXPECT_TRUE(Upg.BackupFiles.isEmpty());
        const QString failure = failureOf(mainDb);
        EXPECT_TRUE(failure.contains(QString::fromLatin1(c.file))) << failure.toStdString();
        EXPECT_TRUE(failure.contains(QString::fromUtf8(c.reason))) << failure.toStdString();

        QFile::remove(file);
        ASSERT_TRUE(QFile::rename(aside, file));
    }
}

TEST_F(PlannedTurn, DataTheRepairsStopOnRefuseTheTurnBeforeAnyChangeInAnArchiveToo)
{
    const QString nahrdil = QStringLiteral("CREATE TABLE NAHRDIL (ID_NAHRDIL INTEGER);\n"
                                           "CREATE TABLE TMP$ZBYTEK (N INTEGER);\n"
                                           "INSERT INTO NAHRDIL VALUES (1);\nINSERT INTO NAHRDIL VALUES (1);\n");
    // The main database: duplicate identification codes and a scratch
    // table beside the duplicates, all of them still there after the run.
    qdtest::createZhevorDb(mainDb, QStringLiteral("1.4.9"));
    qdtest::execOn(mainDb, nahrdil + QStringLiteral("UPDATE ZARIZENI SET KOD_IDENT = 'DUPL';\n"));
    const QByteArray mainBefore = untouchedState(mainDb);
    QStringList boxes;
    EXPECT_FALSE(runOn(mainDb, &boxes));
    EXPECT_SAME_STATE(untouchedState(mainDb), mainBefore);
    EXPECT_EQ(qdtest::selectInt(mainDb,
                  QStringLiteral("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'TMP$ZBYTEK'")),
        1);
    EXPECT_TRUE(Upg.BackupFiles.isEmpty());
    EXPECT_TRUE(failureOf(mainDb).contains(QStringLiteral("NAHRDIL"))) << failureOf(mainDb).toStdString();

    // An archive with the same data is not upgraded, and the run fails.
    QFile::remove(mainDb);
    createDb(mainDb, QStringLiteral("1.7.9"));
    qdtest::createZhevorDb(archive(), QStringLiteral("1.4.9"), qdtest::ZhevorRows::Archive);
    qdtest::execOn(archive(), nahrdil);
    const QByteArray archiveBefore = untouchedState(archive());
    EXPECT_FALSE(runOn(mainDb, &boxes));
    EXPECT_EQ(qdtest::versionOf(archive()), QStringLiteral("1.4.9"));
    EXPECT_SAME_STATE(untouchedState(archive()), archiveBefore);
    EXPECT_TRUE(failureOf(archive()).contains(QStringLiteral("NAHRDIL"))) << failureOf(archive()).toStdString();
}

TEST_F(PlannedTurn, AMainDatabaseUnderAnotherNameIsRefusedAndItsArchivesAreLeftAlone)
{
    const QString copy = dir.file(QStringLiteral("data/kopie.gdb"));
    const QString copyArchive = qdtest::archivePath(dir.file(QStringLiteral("data")), year - 1)
                                    .replace(QStringLiteral("zhevor"), QStringLiteral("kopie"));
    qdtest::createZhevorDb(copy, QStringLiteral("1.4.9"));
    qdtest::createZhevorDb(archive(), QStringLiteral("1.4.9"), qdtest::ZhevorRows::Archive);
    qdtest::createZhevorDb(copyArchive, QStringLiteral("1.4.9"), qdtest::ZhevorRows::Archive);
    const QByteArray before = untouchedState(copy);
    QStringList boxes;
    EXPECT_FALSE(runOn(copy, &boxes));
    EXPECT_SAME_STATE(untouchedState(copy), before);
    for (const QString& db : { copy, archive(), copyArchive })
        EXPECT_EQ(qdtest::versionOf(db), QStringLiteral("1.4.9")) << db.toStdString();
    EXPECT_TRUE(failureOf(copy).contains(QStringLiteral("zhevor"))) << failureOf(copy).toStdString();
}

TEST_F(PlannedTurn, EveryWayOutOfTheRunIsAFailureEntry)
{
    // A main database that is not there.
    {
        dbQxr.DatabaseName = dir.file(QStringLiteral("data/chybi.gdb"));
        dbQxr.DBParams = qdtest::zhevorParams();
        ScopedAnswerer answers;
        TUpgradeSequence sequence(host, dbQxr, dbTmp, countingCheck());
        EXPECT_FALSE(sequence.p_Aktualizuj());
        EXPECT_TRUE(failureOf(dbQxr.DatabaseName).contains(QStringLiteral("neexistuje")))
            << Upg.FailureMessages.join(u'\n').toStdString();
    }
    // An archive whose version cannot be read: a failure, and the next
    // archive still gets its turn.
    const QString older = qdtest::archivePath(dir.file(QStringLiteral("data")), year - 2);
    createDb(mainDb, QStringLiteral("1.7.9"));
    qdtest::createZhevorDb(older, QStringLiteral("x.y"), qdtest::ZhevorRows::Archive);
    qdtest::createZhevorDb(archive(), QStringLiteral("1.4.9"), qdtest::ZhevorRows::Archive);
    QStringList boxes;
    EXPECT_FALSE(runOn(mainDb, &boxes));
    EXPECT_TRUE(failureOf(older).contains(QStringLiteral("x.y"))) << failureOf(older).toStdString();
    EXPECT_EQ(qdtest::versionOf(archive()), QStringLiteral("1.7.9"));
    QFile::remove(older);

    // A support database whose check fails.
    const QString support = dir.file(QStringLiteral("data/DbLogImEx.gdb"));
    qdtest::createZhevorDb(support, QStringLiteral("1.7.9"));
    {
        openMain(mainDb);
        ScopedAnswerer answers;
        TUpgradeSequence sequence(host, dbQxr, dbTmp,
            TStructureCheck([](qd::fb::Database& db, bool) { return !db.DatabaseName.endsWith("DbLogImEx.gdb"); }));
        EXPECT_FALSE(sequence.p_Aktualizuj());
        closeAll();
        EXPECT_TRUE(failureOf(support).contains(QStringLiteral("DbLogImEx.gdb"))) << failureOf(support).toStdString();
    }
    QFile::remove(support);

    // A post-upgrade step that fails names the backup taken in the run.
    QFile::remove(mainDb);
    upgradeOwingEverything(mainDb);
    const QString backup = Upg.BackupFiles.value(mainDb);
    ASSERT_FALSE(backup.isEmpty());
    EXPECT_TRUE(failureOf(mainDb).contains(backup)) << failureOf(mainDb).toStdString();
}

} // namespace

// A served database's backup gets a name no other run has, to the second
// with the run's token: a second backup in the same minute (a rerun after a
// failure) never overwrites the first one, the way back.
// The archive's turn is the main database's: repairs that fail stop it
// before its chain, with a failure entry, and the run does not succeed.
TEST_F(PlannedTurn, AnArchiveWhoseRepairsFailGetsNoChainAndFailsTheRun)
{
    createDb(mainDb, QStringLiteral("1.7.9"));
    qdtest::createZhevorDb(archive(), QStringLiteral("1.4.9"), qdtest::ZhevorRows::Archive);
    // A repair that switched the trigger off was interrupted, and the
    // trigger is gone: switching it on again fails the repairs.
    qdtest::execOn(archive(),
        QStringLiteral("DROP TRIGGER SUBJEKT_BU;\n"
                       "INSERT INTO QXR$PARAMS (UZIV, KOD_PROG, SEKCE, NAZEV, DATATYP, VALUE_S) VALUES "
                       "('QXR$PARAMS', 'QXR', 'UPGRADE', 'SUBJEKT_BU', 'S', 'INACTIVE');\n"));
    QStringList boxes;
    EXPECT_FALSE(runOn(mainDb, &boxes)) << boxes.join(u'\n').toStdString();
    EXPECT_EQ(qdtest::versionOf(archive()), QStringLiteral("1.4.9"));
    EXPECT_TRUE(failureOf(archive()).contains(QStringLiteral("Chyba při přípravě aktualizace archivu")))
        << failureOf(archive()).toStdString();
    // Its way back is named, and nothing of the chain is on record.
    EXPECT_FALSE(Upg.BackupFiles.value(archive()).isEmpty());
    EXPECT_TRUE(failureOf(archive()).contains(Upg.BackupFiles.value(archive())));
    EXPECT_EQ(upgradeRows(archive()), 1); // the trigger's row stays for the next run
    EXPECT_EQ(host.statusText(), QStringLiteral("Aktualizace databáze Zhevor byla přerušena chybou!"));
}

// The ADR32A statement file is held against the columns the chain will
// leave, so a line the load refuses is refused by the plan whether or not
// a chain runs before the load: nothing changes, no backup is taken.
TEST_F(PlannedTurn, AnAdr32aLineTheLoadRefusesIsRefusedBeforeAnyChangeWhenAChainRunsFirst)
{
    const QString file = program + QStringLiteral("/data/adr32a_150.sql");
    QByteArray bytes = readFile(file);
    ASSERT_FALSE(bytes.isEmpty());
    bytes += "\r\nUPDATE SUBJEKT SET NAZEV = 'x' WHERE ID_SUB = 1;\r\n";
    writeFile(file, bytes);
    // A database of 1.4.9: the chain runs before the load.
    createDb(mainDb, QStringLiteral("1.4.9"));
    const QByteArray before = untouchedState(mainDb);
    QStringList boxes;
    EXPECT_FALSE(runOn(mainDb, &boxes));
    EXPECT_TRUE(failureOf(mainDb).contains(QStringLiteral("adr32a_150.sql")))
        << failureOf(mainDb).toStdString();
    EXPECT_TRUE(failureOf(mainDb).contains(QStringLiteral("nepřípustné řádky")))
        << failureOf(mainDb).toStdString();
    EXPECT_EQ(qdtest::versionOf(mainDb), QStringLiteral("1.4.9"));
    EXPECT_TRUE(Upg.BackupFiles.isEmpty());
    EXPECT_SAME_STATE(untouchedState(mainDb), before);
}

TEST(UpgradeSequenceServer, BackupsOfAServedDatabaseInOneMinuteKeepEachOther)
{
    auto& srv = qdtest::FbServer::shared();
    const QString folder = srv.dataDir() + QStringLiteral("/served-backups");
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const QString name = srv.dbName(folder + QStringLiteral("/Zhevor.gdb"));
    qdtest::createZhevorServerDb(name, srv.params(), QStringLiteral("1.4.9"));
    qd::fb::Database db;
    db.DatabaseName = name;
    db.DBParams = srv.params();
    db.Open();
    const QDateTime now(QDate(2026, 12, 15), QTime(9, 30, 12));
    ScopedAnswerer answers;

    const QString first = p_FreshBackupName(name, now);
    EXPECT_TRUE(QRegularExpression(
        QStringLiteral("^%1/Zhevor_20261215_093012_\\d+-\\d+-[0-9a-f]{8}(?:-[0-9a-f]{12})?\\.gbk$")
            .arg(QRegularExpression::escape(folder)))
                    .match(first)
                    .hasMatch())
        << first.toStdString();
    QString made;
    ASSERT_EQ(p_DbBackup(&db, first, smSilent, {}, QStringLiteral("gds32.dll"), false, &made), 1);
    EXPECT_EQ(made, first);
    QFile firstFile(first); // the server is on this computer: its file can be read here
    ASSERT_TRUE(firstFile.open(QIODevice::ReadOnly));
    const QByteArray firstBytes = firstFile.readAll();
    firstFile.close();
    ASSERT_FALSE(firstBytes.isEmpty());

    // The run changed the database, failed, and is run again in the same
    // minute (the same second even).
    p_ExecSql(
        QStringLiteral("UPDATE QXR$PARAMS SET VALUE_S = '1.7.9_post' WHERE SEKCE = 'DATABASE' AND NAZEV = "
                       "'VERSION'"),
        &db);
    const QString second = p_FreshBackupName(name, now);
    ASSERT_NE(second, first);
    ASSERT_EQ(p_DbBackup(&db, second, smSilent, {}, QStringLiteral("gds32.dll"), false, &made), 1);
    EXPECT_EQ(made, second);
    ASSERT_TRUE(firstFile.open(QIODevice::ReadOnly));
    EXPECT_TRUE(firstFile.readAll() == firstBytes) << "the first backup was overwritten";
    EXPECT_GT(QFileInfo(second).size(), 0);
    EXPECT_TRUE(answers.records().empty()) << answers.records()[0].text.toStdString();
    db.Close();
    db.DropDatabase();
}

// A local database's backup takes the next free name of its minute: nothing
// that is at a name already (a backup, a folder, a dangling link) is used.
TEST(FreshBackupName, ALocalBackupNameIsNeverTakenAlready)
{
    qdtest::TempDir dir;
    const QString db = dir.file(QStringLiteral("Zhevor.gdb"));
    const QDateTime now(QDate(2026, 12, 15), QTime(9, 30, 12));
    const QString base = dir.file(QStringLiteral("Zhevor_20261215_0930"));
    EXPECT_EQ(p_FreshBackupName(db, now), base + QStringLiteral(".gbk"));
    QFile(base + QStringLiteral(".gbk")).open(QIODevice::WriteOnly);
    QDir().mkpath(base + QStringLiteral("_2.gbk"));
    QFile::link(dir.file(QStringLiteral("nikde")), base + QStringLiteral("_3.gbk"));
    EXPECT_EQ(p_FreshBackupName(db, now), base + QStringLiteral("_4.gbk"));
}
