// The upgrade sequence run by the engine alone: no main window exists, the
// window-less host records what a window would have shown, and the structure
// check is the one the test passes in.

#include "upgrade/Aktualizuj.h"
#include "upgrade/SupportDb.h"
#include "upgrade/UpgradeState.h"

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
