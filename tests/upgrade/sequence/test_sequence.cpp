// The upgrade sequence run by the engine alone: no main window exists, the
// window-less host records what a window would have shown, and the structure
// check is the one the test passes in.

#include "upgrade/Aktualizuj.h"
#include "upgrade/SupportDb.h"
#include "upgrade/UpgradeState.h"

#include "UpgradeShared/uSharedUpdData.h"

#include "ravnelfixture.h"
#include "tests/support/fbserver.h"
#include "tests/support/fbtestdb.h"
#include "tests/support/testenv.h"

#include "all/QDfunc/QDfunc.h"
#include "platform/files/files.h"
#include "platform/firebird/fbdb.h"
#include "platform/msgbox/msgbox.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QWidget>

#include <gtest/gtest.h>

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
    EXPECT_EQ(Upg.BackupFiles.keys(), QStringList { mainDb });
    EXPECT_TRUE(QFileInfo(Upg.BackupFiles.value(mainDb)).isFile())
        << Upg.BackupFiles.value(mainDb).toStdString();
    EXPECT_EQ(QFileInfo(Upg.BackupFiles.value(mainDb)).dir(), QFileInfo(mainDb).dir());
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
    EXPECT_EQ(Upg.FailureMessages[0], QStringLiteral("Chyba při aktualizaci databáze %1!").arg(mainDb));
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

TEST_F(UpgradeSequence, AChainStoppedBetweenStepsIsResumedWithThePostUpgradeStepsOfEveryPassedVersion)
{
    qdtest::createZhevorDb(mainDb, QStringLiteral("1.4.9"));
    // The second structure script cannot be read: the chain stops before its
    // marker, at the plain 1.5.2.
    const QString script = program + QStringLiteral("/sql/zhevor_upd_1.5.2_1.6.0.sql");
    const QString aside = dir.file(QStringLiteral("zhevor_upd_1.5.2_1.6.0.sql"));
    ASSERT_TRUE(QFile::rename(script, aside));
    ASSERT_TRUE(QFile::link(dir.file(QStringLiteral("chybi.sql")), script));
    openMain(mainDb);
    {
        ScopedAnswerer answers;
        TUpgradeSequence sequence(host, dbQxr, dbTmp, countingCheck());
        EXPECT_FALSE(sequence.p_Aktualizuj());
    }
    closeAll();
    ASSERT_EQ(qdtest::versionOf(mainDb), QStringLiteral("1.5.2"));

    ASSERT_TRUE(QFile::remove(script));
    ASSERT_TRUE(QFile::rename(aside, script));
    openMain(mainDb);
    {
        ScopedAnswerer answers;
        TUpgradeSequence sequence(host, dbQxr, dbTmp, countingCheck());
        EXPECT_TRUE(sequence.p_Aktualizuj()) << texts(answers).join(u'\n').toStdString();
    }
    closeAll();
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
    EXPECT_EQ(
        qdtest::selectInt(mainDb, QStringLiteral("SELECT COUNT(*) FROM QXR$PARAMS WHERE SEKCE = 'UPGRADE'")),
        0);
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
    // Only the owed steps ran: no chain, so no backup, and the structure
    // check once after them.
    EXPECT_TRUE(
        QDir(dir.file(QStringLiteral("data"))).entryList({ QStringLiteral("*.gbk") }, QDir::Files).isEmpty());
    EXPECT_EQ(checked, QStringList { QStringLiteral("Zhevor.gdb") });
}

TEST_F(UpgradeSequence, RowsALoadRefusedFailTheRunOnceNamingTheListAndTheStepIsDone)
{
    qdtest::createZhevorDb(mainDb, QStringLiteral("1.7.9_post"));
    qdtest::execOn(mainDb,
        QStringLiteral("INSERT INTO QXR$PARAMS (UZIV, KOD_PROG, SEKCE, NAZEV, DATATYP, VALUE_S) VALUES "
                       "('QXR$PARAMS', 'QXR', 'UPGRADE', 'POST:P_SPLITVAZNOEDIT', 'S', '');\n"));
    const QString note
        = QStringLiteral("Číselník UIR-ADR: 3 řádky databáze odmítla, jsou v souboru chyby_uiradr.txt.");
    openMain(mainDb);
    {
        // A load that tolerated refused rows notes them when it commits.
        const qd::upgdata::TCommitWith refusing(
            dbQxr, [&note](qd::fb::Database&) { qd::upgdata::noteRefusedRows(note); });
        const TFailedRun run = runFailingOnMain();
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
    EXPECT_EQ(
        boxes.count(QStringLiteral("[Upozornění] Tato aktualizace databáze není určena pro verzi 1.8.0!")), 2)
        << boxes.join(u'\n').toStdString();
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
