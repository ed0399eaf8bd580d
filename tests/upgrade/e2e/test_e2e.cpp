// The built ravnel started as a process, unattended, from a program folder
// made of the demo upgrade package, on fixture databases of the embedded
// engine.

#include "ravnelfixture.h"
#include "tests/support/fbschema.h"
#include "tests/support/fbserver.h"
#include "tests/support/fbtestdb.h"
#include "tests/support/messagetext.h"
#include "tests/support/testenv.h"

#include "database/QDMaintText.h"
#include "database/QDParams.h"
#include "platform/files/newfile.h"
#include "platform/firebird/fbdb.h"
#include "platform/firebird/fbquery.h"
#include "platform/firebird/fbservices.h"
#include "platform/text/qdtext.h"
#include "upgrade/Aktualizuj.h"
#include "upgrade/RunFiles.h"
#include "upgrade/UpgradeLog.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

#include <csignal>
#include <unistd.h>

namespace {

struct RunResult {
    int exitCode = -1;
    QString out;
    QStringList boxes; // the "[caption] text" lines of standard error
    QString err;
};

class RavnelProcess : public ::testing::Test {
protected:
    RavnelProcess()
    {
        QDir().mkpath(dir.file(QStringLiteral("data")));
        QDir().mkpath(dir.file(QStringLiteral("tmp")));
        program = qdtest::makeProgramFolder(dir.path(), QStringLiteral(RAVNEL_BINARY));
        mainDb = dir.file(QStringLiteral("data/zhevor.gdb"));
    }

    RunResult run(const QStringList& args, const QProcessEnvironment& env = {})
    {
        QProcess p;
        p.setProcessEnvironment(env.isEmpty() ? qdtest::ravnelEnvironment(dir.path()) : env);
        p.setWorkingDirectory(dir.path());
        p.start(program + QStringLiteral("/ravnel"), args);
        RunResult r;
        collect(p, r);
        return r;
    }

    // Waits for a started ravnel and fills pResult with what it said; false
    // (a test failure) when it did not end.
    static bool collect(QProcess& p, RunResult& pResult)
    {
        if (!p.waitForFinished(300000)) {
            p.kill();
            p.waitForFinished();
            ADD_FAILURE() << "ravnel did not end";
            return false;
        }
        pResult.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        pResult.out = QString::fromUtf8(p.readAllStandardOutput());
        pResult.err = QString::fromUtf8(p.readAllStandardError());
        for (const QString& line : pResult.err.split(u'\n'))
            if (line.startsWith(u'['))
                pResult.boxes << line;
        return true;
    }

    // Starts ravnel and kills it (SIGKILL) as soon as pWhen says so; false
    // when it ended before. Kill points lie inside statements or loads,
    // never at an attachment: a process killed while it attaches leaves the
    // engine's shared mapping lock held. Should one land there all the same,
    // only the lock folder of this ravnel's own hangs (the test opens no
    // database while it runs).
    bool runKilledWhen(const QStringList& args, const std::function<bool(qint64)>& pWhen)
    {
        const qdtest::OwnEngineLocks locks;
        QProcess p;
        p.setProcessEnvironment(locks.environment(qdtest::ravnelEnvironment(dir.path())));
        p.setWorkingDirectory(dir.path());
        p.start(program + QStringLiteral("/ravnel"), args);
        if (!p.waitForStarted())
            return false;
        QElapsedTimer timer;
        timer.start();
        while (p.state() == QProcess::Running && timer.elapsed() < 300000) {
            if (pWhen(p.processId())) {
                p.kill();
                p.waitForFinished();
                return true;
            }
            QThread::msleep(1);
        }
        p.kill();
        p.waitForFinished();
        return false;
    }

    // Whether the process holds pFile open.
    static bool holds(qint64 pPid, const QString& pFile)
    {
        const QString target = QFileInfo(pFile).absoluteFilePath();
        const QString fds = QStringLiteral("/proc/%1/fd").arg(pPid);
        for (const QString& fd : QDir(fds).entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
            if (QFileInfo(fds + u'/' + fd).symLinkTarget() == target)
                return true;
        return false;
    }

    QString logDir() const { return dir.file(QStringLiteral("tmp/qd-%1/zhevor_upg").arg(getuid())); }
    // The log folder made before ravnel starts, as ravnel makes it.
    void makeLogDir() const
    {
        const QString privateDir = QFileInfo(logDir()).path();
        QDir().mkpath(logDir());
        QFile::setPermissions(
            privateDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // "ravnel -s" with a full disk under its log folder: a small tmpfs,
    // filled up, in a mount namespace of its own. False when no tmpfs could
    // be mounted there.
    bool runWithFullLogDisk(RunResult& pResult)
    {
        makeLogDir();
        const QString script = QStringLiteral("mount -t tmpfs -o size=64k,mode=0700 tmpfs \"$1\" || exit 77\n"
                                              "head -c 1048576 /dev/zero > \"$1/plny\" 2>/dev/null\n"
                                              "echo limit=tmpfs\n"
                                              "exec \"$2\" -s\n");
        QProcess p;
        p.setProcessEnvironment(qdtest::ravnelEnvironment(dir.path()));
        p.setWorkingDirectory(dir.path());
        p.start(QStringLiteral("unshare"),
            { QStringLiteral("-m"), QStringLiteral("--propagation"), QStringLiteral("private"),
                QStringLiteral("sh"), QStringLiteral("-c"), script, QStringLiteral("sh"), logDir(),
                program + QStringLiteral("/ravnel") });
        if (!collect(p, pResult))
            return true;
        return pResult.out.startsWith(QStringLiteral("limit=tmpfs"));
    }
    QStringList logs() const { return QDir(logDir()).entryList(QDir::Files, QDir::Name); }
    // A main database whose marker says its steps are owed though no row
    // says which, and last year's archive, unfinished, with its row: the
    // first fails, the second can be finished. Gives the archive's name.
    QString unfinishedMainAndArchive()
    {
        qdtest::createZhevorDb(mainDb, QStringLiteral("1.7.9_post"));
        qdtest::storeConnection(dir.file(QStringLiteral("registry")), mainDb);
        const QString archive = qdtest::archivePath(dir.file(QStringLiteral("data")), year - 1);
        qdtest::createZhevorDb(archive, QStringLiteral("1.7.9_post"), qdtest::ZhevorRows::Archive);
        qdtest::execOn(archive,
            QStringLiteral("INSERT INTO QXR$PARAMS (UZIV, KOD_PROG, SEKCE, NAZEV, DATATYP, VALUE_S) VALUES "
                           "('QXR$PARAMS', 'QXR', 'UPGRADE', 'POST:P_SPLITVAZNOEDIT', 'S', '');\n"));
        return archive;
    }
    QStringList backups() const
    {
        return QDir(dir.file(QStringLiteral("data"))).entryList({QStringLiteral("*.gbk")}, QDir::Files, QDir::Name);
    }

    qdtest::TempDir dir;
    QString program;
    QString mainDb;
    const int year = QDate::currentDate().year();
};

int countOf(const QString& path, const QByteArray& what)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? static_cast<int>(f.readAll().count(what)) : 0;
}

QString logText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

TEST_F(RavnelProcess, TheSilentRunUpgradesTheMainDatabaseAndTwoArchivesTo179)
{
    const QString first = qdtest::archivePath(dir.file(QStringLiteral("data")), year - 2);
    const QString second = qdtest::archivePath(dir.file(QStringLiteral("data")), year - 1);
    qdtest::createZhevorDb(mainDb, QStringLiteral("1.4.9"));
    qdtest::createZhevorDb(first, QStringLiteral("1.4.9"), qdtest::ZhevorRows::Archive);
    qdtest::createZhevorDb(second, QStringLiteral("1.4.9"), qdtest::ZhevorRows::Archive);
    qdtest::storeConnection(dir.file(QStringLiteral("registry")), mainDb);

    const QDateTime started = QDateTime::currentDateTime();
    const RunResult r = run({QStringLiteral("-s")});
    const QDateTime ended = QDateTime::currentDateTime();
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.boxes.isEmpty()) << r.boxes.join(u'\n').toStdString();

    for (const QString& db : {mainDb, first, second}) {
        EXPECT_EQ(qdtest::versionOf(db), QStringLiteral("1.7.9")) << db.toStdString();
        const struct {
            const char* code;
            const char* version;
        } minimums[] = {{"JOQ", "8.5.0.2"}, {"VRIX", "8.4.4.0"}, {"PUXA", "8.5.7.1"}, {"PULNA", "8.6.3.2"}};
        for (const auto& m : minimums)
            EXPECT_EQ(qdtest::paramOf(db, QStringLiteral("QXR$PARAMS"), QStringLiteral("PROGMINVER"),
                                      QString::fromLatin1(m.code)),
                      QString::fromLatin1(m.version))
                << m.code;
        // Every script and data script reached its database.
        EXPECT_EQ(qdtest::selectInt(db, QStringLiteral("SELECT COUNT(*) FROM KATALOG")), 4);
        EXPECT_EQ(qdtest::selectInt(db, QStringLiteral("SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE "
                                                       "RDB$RELATION_NAME = 'ODPEVI' AND RDB$FIELD_NAME = 'POZNAMKA'")),
                  1);
        EXPECT_EQ(qdtest::selectInt(db, QStringLiteral("SELECT COUNT(*) FROM PROVOZOVNA")),
                  qdtest::selectInt(db, QStringLiteral("SELECT COUNT(*) FROM SUBJEKT")));
    }
    // DBARCHIV_OFF: the table exists only in the main database.
    const QString mainOnly = QStringLiteral(
        "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'KONTROLA_PROVOZOVEN'");
    EXPECT_EQ(qdtest::selectInt(mainDb, mainOnly), 1);
    EXPECT_EQ(qdtest::selectInt(second, mainOnly), 0);
    // The duplicate identification code of the demo rows was cleared.
    EXPECT_EQ(qdtest::selectInt(mainDb, QStringLiteral("SELECT COUNT(*) FROM ZARIZENI WHERE KOD_IDENT = 'CZT00102'")), 1);

    // The demo-data script is stored in the main database only.
    const QStringList demoLines
        = qdtest::readScriptFile(program + QStringLiteral("/sql/demodata_data.sql")).split(QStringLiteral("\r\n"));
    const QString demoData
        = qdtest::paramOf(mainDb, QStringLiteral("EVERYBODY"), QStringLiteral("DEMODATA"), QStringLiteral("DATA"));
    EXPECT_TRUE(demoData.contains(QStringLiteral("'Ukázková obec Zelená Hora'")));
    EXPECT_EQ(demoData.trimmed(), demoLines.join(QStringLiteral("\r\n")).trimmed());
    EXPECT_TRUE(qdtest::paramOf(second, QStringLiteral("EVERYBODY"), QStringLiteral("DEMODATA"), QStringLiteral("DATA"))
                    .isEmpty());

    // The listed program ran once per database with the database it was given.
    EXPECT_EQ(r.out.count(QStringLiteral("ZhevorKonv: převod dat databáze")), 3) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("ZhevorKonv: převod dat databáze %1 dokončen.").arg(first)));

    // One log per script and database, and one of the listed programs.
    QStringList expectedLogs;
    for (const QString& db : {mainDb, first, second})
        for (const char* label : { "1.4.9_1.5.2", "1.5.2_data", "1.5.2_1.6.0", "1.6.0_1.7.0", "1.7.0_1.7.9",
                 "1.7.9_data", "1.7.9_exe" })
            expectedLogs << p_UpgradeLogName(db, QString::fromLatin1(label));
    // The import-database rebuild: its DDL script and its log.
    expectedLogs << QStringLiteral("dbimex_meta_1.7.9.sql") << QStringLiteral("dbimex_1.7.9.txt");
    expectedLogs.sort();
    EXPECT_EQ(logs(), expectedLogs);
    const QString programs = logText(logDir() + QStringLiteral("/zhevor_upd_179_exe.txt"));
    EXPECT_TRUE(programs.contains(QStringLiteral("Program %1 skončil s návratovým kódem 0.")
                                      .arg(program + QStringLiteral("/exe/ZhevorKonv.exe"))))
        << programs.toStdString();
    const QString log = logText(logDir() + QStringLiteral("/zhevor_upd_149_152.txt"));
    EXPECT_TRUE(log.contains(QStringLiteral("START AKTUALIZACE ZHEVOR 1.4.9_1.5.2"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("KONEC AKTUALIZACE ZHEVOR 1.4.9_1.5.2"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("ALTER TABLE SUBJEKT ADD EMAIL VARCHAR(60)")));

    // The backup before the upgrade of each database, named after the
    // database and the time. Beside the import database's backup (the
    // result of the rebuild).
    QStringList made = backups();
    EXPECT_TRUE(made.removeOne(QStringLiteral("dbimex_.gbk")));
    ASSERT_EQ(made.size(), 3) << backups().join(u' ').toStdString();
    for (const QString& db : { mainDb, first, second }) {
        QStringList possible;
        for (QDateTime t = started.addSecs(-60); t <= ended.addSecs(60); t = t.addSecs(60))
            possible << QFileInfo(p_DefaultBackupFileName(db, t, QStringLiteral("gbk"))).fileName();
        const auto found
            = std::find_if(made.begin(), made.end(), [&](const QString& b) { return possible.contains(b); });
        ASSERT_NE(found, made.end()) << db.toStdString() << ": " << made.join(u' ').toStdString();
        EXPECT_GT(QFileInfo(dir.file(QStringLiteral("data/") + *found)).size(), 0);
    }
}

namespace {

// The texts a database holds without a character set of their own, or in
// the one of the catalogue, as their bytes: exception messages, the source
// of a column's default and of a check constraint. Read through a NONE
// connection, which hands every text over as it is stored.
QStringList storedTexts(const QString& pPath)
{
    qd::fb::Database db;
    db.DatabaseName = pPath;
    db.DBParams = { QStringLiteral("user_name=SYSDBA"), QStringLiteral("lc_ctype=NONE") };
    db.Open();
    QStringList texts;
    for (const char* sql :
        { "SELECT 'EXCEPTION ' || TRIM(RDB$EXCEPTION_NAME), RDB$MESSAGE FROM RDB$EXCEPTIONS WHERE "
          "RDB$EXCEPTION_NAME STARTING WITH 'E_UKOL' ORDER BY 1",
            "SELECT 'DEFAULT ' || TRIM(RDB$FIELD_NAME), RDB$DEFAULT_SOURCE FROM RDB$RELATION_FIELDS WHERE "
            "RDB$RELATION_NAME = 'UKOL' AND RDB$DEFAULT_SOURCE IS NOT NULL ORDER BY 1",
            "SELECT 'CHECK ' || TRIM(C.RDB$CONSTRAINT_NAME), T.RDB$TRIGGER_SOURCE FROM RDB$CHECK_CONSTRAINTS "
            "C "
            "JOIN RDB$TRIGGERS T ON T.RDB$TRIGGER_NAME = C.RDB$TRIGGER_NAME WHERE C.RDB$CONSTRAINT_NAME "
            "STARTING WITH 'CHK_UKOL' AND T.RDB$TRIGGER_TYPE = 1 ORDER BY 1" }) {
        qd::fb::Query q(&db, &db.DefaultTransaction());
        q.SetSQLText(QString::fromLatin1(sql));
        q.ExecQuery();
        for (; !q.Eof(); q.Next())
            texts << q.Fields(0).AsString() + u' ' + QString::fromLatin1(q.Fields(1).AsBytes().toHex(' '));
    }
    db.DefaultTransaction().Commit();
    db.Close();
    return texts;
}

} // namespace

// A text stored without a character set holds the bytes of the connection
// that created it: an exception message created through a UTF-8 connection
// holds UTF-8 ("ř" is C5 99, "ň" C5 88, a byte WIN1250 has no character
// for). The import database's script is Ravnel's own: it is no delivered
// file, its bytes reach the import database as they came from the main
// database, and the whole run succeeds.
TEST_F(RavnelProcess, TextsCreatedThroughAnyConnectionReachTheImportDatabaseByteForByte)
{
    const QString exceptions
        = QStringLiteral("CREATE EXCEPTION E_UKOL_SPIS 'Spis je uzavřen, nelze jej smazat!';\n"
                         "CREATE EXCEPTION E_UKOL_RADEK 'Řádek účtu nelze změnit: kůň, Ánó';\n");
    const QString table = QStringLiteral(
        "CREATE TABLE UKOL (ID INTEGER NOT NULL, STAV VARCHAR(40) DEFAULT 'Neuzavřený úkol' NOT NULL,\n"
        "  CONSTRAINT CHK_UKOL_STAV CHECK (STAV <> 'Žluťoučký kůň'));\n");
    const QString packageScript = program + QStringLiteral("/sql/zhevor_upd_1.6.0_1.7.0.sql");
    const QByteArray deliveredScript = qdtest::readFile(packageScript);
    const struct {
        const char* charset;
        bool withTable;
        // The package's own exception text in ASCII: then the messages
        // created through UTF-8 are the only texts beyond ASCII, and the
        // whole script the rebuild writes is well-formed UTF-8 with Czech
        // letters in it.
        bool asciiPackage;
    } cases[] = { { "UTF8", false, true }, { "UTF8", true, false }, { "WIN1250", true, false } };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.charset) + (c.withTable ? " with a table" : " messages only"));
        QDir(dir.file(QStringLiteral("data"))).removeRecursively();
        QDir(logDir()).removeRecursively();
        QDir().mkpath(dir.file(QStringLiteral("data")));
        qdtest::writeFile(packageScript,
            c.asciiPackage ? QByteArray(deliveredScript)
                                 .replace(qd::text::toWin1250(
                                              QStringLiteral("Identifikační kód zařízení je již použit!")),
                                     "Identifikacni kod zarizeni je jiz pouzit!")
                           : deliveredScript);
        qdtest::createZhevorDb(mainDb, QStringLiteral("1.4.9"));
        qdtest::storeConnection(dir.file(QStringLiteral("registry")), mainDb);
        const bool utf8 = qstrcmp(c.charset, "UTF8") == 0;
        const QString text = exceptions + (c.withTable ? table : QString()) + QStringLiteral("COMMIT;\n");
        const QString script = dir.file(QStringLiteral("ukol.sql"));
        qdtest::writeFile(script, utf8 ? text.toUtf8() : qd::text::toWin1250(text));
        const QString isql = qdtest::runIsqlScript(mainDb, script, QString::fromLatin1(c.charset));
        ASSERT_TRUE(isql.isEmpty()) << isql.toStdString();
        const QStringList created = storedTexts(mainDb);
        ASSERT_EQ(created.size(), c.withTable ? 4 : 2) << created.join(u'\n').toStdString();
        // The message as the connection's bytes: UTF-8 or WIN1250.
        const QByteArray radek = utf8 ? QByteArrayLiteral("c5 98") : QByteArrayLiteral("d8");
        EXPECT_TRUE(created.filter(QStringLiteral("EXCEPTION E_UKOL_RADEK"))
                        .value(0)
                        .contains(QString::fromLatin1(radek)))
            << created.join(u'\n').toStdString();

        const RunResult r = run({ QStringLiteral("-s") });
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_TRUE(r.boxes.isEmpty()) << r.boxes.join(u'\n').toStdString();
        EXPECT_EQ(qdtest::versionOf(mainDb), QStringLiteral("1.7.9"));
        // The rebuilt import database is its backup.
        const QString backup = dir.file(QStringLiteral("data/dbimex_.gbk"));
        ASSERT_TRUE(QFileInfo::exists(backup)) << backups().join(u' ').toStdString();
        const QString restored = dir.file(QStringLiteral("data/obnovena.fdb"));
        QProcess gbak;
        gbak.start(QStringLiteral("gbak"),
            { QStringLiteral("-c"), QStringLiteral("-user"), QStringLiteral("SYSDBA"), backup, restored });
        ASSERT_TRUE(gbak.waitForFinished(120000));
        ASSERT_EQ(gbak.exitCode(), 0) << gbak.readAllStandardError().toStdString();
        EXPECT_EQ(
            storedTexts(restored).join(u'\n').toStdString(), storedTexts(mainDb).join(u'\n').toStdString());
        EXPECT_EQ(storedTexts(mainDb), created);
    }
}

TEST_F(RavnelProcess, AFailingScriptLeavesTheStepVersionAndEndsWithTheFailureWarning)
{
    qdtest::createZhevorDb(mainDb, QStringLiteral("1.4.9"));
    qdtest::storeConnection(dir.file(QStringLiteral("registry")), mainDb);
    QFile script(program + QStringLiteral("/sql/zhevor_upd_1.6.0_1.7.0.sql"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
    script.write("ALTER TABLE ZARIZENI ADD PLATNOST_OD DATE;\r\nALTER TABLE NEEXISTUJE ADD X INTEGER;\r\n"
                 "ALTER TABLE ZARIZENI ADD PLATNOST_DO DATE;\r\n");
    script.close();

    const RunResult r = run({QStringLiteral("-s")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(qdtest::versionOf(mainDb), QStringLiteral("1.6.0_1.7.0"));
    ASSERT_FALSE(r.boxes.isEmpty());
    EXPECT_EQ(r.boxes.last(), QStringLiteral("[Upozornění] Aktualizace neproběhla nebo pouze částečně! | Kontaktujte "
                                             "technickou podporu firmy QUELTAR s.r.o."));
    EXPECT_TRUE(r.boxes.contains(QStringLiteral("[Upozornění] Během aktualizace databáze Zhevor nastala chyba! |  | "
                                                "Aktualizaci hlavní databáze nelze dokončit.")))
        << r.boxes.join(u'\n').toStdString();
    const QString log = logText(logDir() + QStringLiteral("/zhevor_upd_160_170.txt"));
    EXPECT_TRUE(log.contains(QStringLiteral("ALTER TABLE NEEXISTUJE ADD X INTEGER"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("CHYBA")));
    // Nothing after the failed statement ran.
    EXPECT_EQ(qdtest::selectInt(mainDb, QStringLiteral("SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE "
                                                       "RDB$RELATION_NAME = 'ZARIZENI' AND RDB$FIELD_NAME = 'PLATNOST_DO'")),
              0);
}

// A listed program that fails fails the run: a program that ends with an
// exit code other than 0 leaves the database at its step's marker, and the
// next run refuses it naming the backup; one in exe/ that cannot be
// executed is refused by the plan before anything changes. A line naming a
// program that is not in exe/ is skipped, said on the output and in the
// step's log, and the run upgrades.
TEST_F(RavnelProcess, AListedProgramThatFailsFailsTheRunAndNamesTheProgram)
{
    const QString exe = program + QStringLiteral("/exe/");
    const QString konv = exe + QStringLiteral("ZhevorKonv.exe");
    QFile::remove(konv);
    const struct {
        const char* what;
        std::function<void()> prepare;
        QString version; // after the run
        QString named; // in the failure list, besides the program
    } cases[] = {
        { "exit code 3",
            [&] {
                QFile f(konv);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
                f.write("#!/bin/sh\nexit 3\n");
                f.close();
                f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
            },
            QStringLiteral("1.7.9_exe"), QStringLiteral("skončil s návratovým kódem 3") },
        { "not executable",
            [&] {
                QFile f(konv);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
                f.write("#!/bin/sh\nexit 0\n");
                f.close();
                f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            },
            QStringLiteral("1.4.9"), QStringLiteral("řádek 1: program ZhevorKonv.exe není spustitelný") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(mainDb);
        for (const QString& backup : backups())
            QFile::remove(dir.file(QStringLiteral("data/") + backup));
        QFile::remove(logDir() + QStringLiteral("/zhevor_upd_chyby.txt"));
        qdtest::createZhevorDb(mainDb, QStringLiteral("1.4.9"));
        qdtest::storeConnection(dir.file(QStringLiteral("registry")), mainDb);
        c.prepare();

        const RunResult r = run({ QStringLiteral("-s") });
        EXPECT_NE(r.exitCode, 0);
        EXPECT_EQ(qdtest::versionOf(mainDb), c.version);
        const QString failures = logText(logDir() + QStringLiteral("/zhevor_upd_chyby.txt"));
        EXPECT_TRUE(failures.contains(mainDb)) << failures.toStdString();
        EXPECT_TRUE(failures.contains(QStringLiteral("ZhevorKonv.exe"))) << failures.toStdString();
        EXPECT_TRUE(failures.contains(c.named)) << failures.toStdString();
        EXPECT_TRUE(r.err.contains(c.named)) << r.err.toStdString();
        if (c.version == QStringLiteral("1.4.9")) {
            EXPECT_TRUE(backups().isEmpty()) << backups().join(u' ').toStdString();
            continue;
        }
        // The step's log names the program and its exit code.
        const QString stepLog = logText(logDir() + QStringLiteral("/zhevor_upd_179_exe.txt"));
        EXPECT_TRUE(stepLog.contains(konv) && stepLog.contains(c.named)) << stepLog.toStdString();
        // The next run touches nothing and names the backup to restore.
        ASSERT_EQ(backups().size(), 1);
        const RunResult again = run({ QStringLiteral("-s") });
        EXPECT_NE(again.exitCode, 0);
        EXPECT_EQ(qdtest::versionOf(mainDb), QStringLiteral("1.7.9_exe"));
        EXPECT_TRUE(again.err.contains(backups().first())) << again.err.toStdString();
    }

    // Missing: its line is skipped, and the run upgrades with exit 0.
    QFile::remove(konv);
    QFile::remove(mainDb);
    for (const QString& backup : backups())
        QFile::remove(dir.file(QStringLiteral("data/") + backup));
    QFile::remove(logDir() + QStringLiteral("/zhevor_upd_chyby.txt"));
    QFile::remove(logDir() + QStringLiteral("/zhevor_upd_179_exe.txt"));
    qdtest::createZhevorDb(mainDb, QStringLiteral("1.4.9"));
    qdtest::storeConnection(dir.file(QStringLiteral("registry")), mainDb);
    const RunResult r = run({ QStringLiteral("-s") });
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(qdtest::versionOf(mainDb), QStringLiteral("1.7.9"));
    const QString skipped = QStringLiteral("Seznam programů aktualizace %1zhevor_exe_1.7.9.cfg, řádek 1: program "
                                           "ZhevorKonv.exe ve složce %2 není; řádek byl přeskočen.")
                                .arg(exe, program + QStringLiteral("/exe"));
    EXPECT_TRUE(r.err.contains(skipped)) << r.err.toStdString();
    const QString stepLog = logText(logDir() + QStringLiteral("/zhevor_upd_179_exe.txt"));
    EXPECT_TRUE(stepLog.contains(skipped)) << stepLog.toStdString();
}

TEST_F(RavnelProcess, ACutOffScriptIsRefusedBeforeItsMarkerAndTheRunFails)
{
    // The script's last line lost its WHERE line and terminator: the
    // statement ran on every row, was logged OK, and the run ended with 0.
    qdtest::createZhevorDb(mainDb, QStringLiteral("1.4.9"));
    qdtest::storeConnection(dir.file(QStringLiteral("registry")), mainDb);
    const QString scriptPath = program + QStringLiteral("/sql/zhevor_upd_1.6.0_1.7.0.sql");
    QFile script(scriptPath);
    ASSERT_TRUE(script.open(QIODevice::ReadWrite));
    const int lastLine = static_cast<int>(script.readAll().count('\n')) + 1;
    script.write("UPDATE SUBJEKT SET NAZEV = 'PREPSANO'");
    script.close();
    const qint64 subjects = qdtest::selectInt(mainDb, QStringLiteral("SELECT COUNT(*) FROM SUBJEKT"));
    ASSERT_GT(subjects, 0);

    const RunResult r = run({ QStringLiteral("-s") });
    EXPECT_EQ(r.exitCode, 1);
    // The package is checked whole before anything changes: no step ran.
    EXPECT_EQ(qdtest::versionOf(mainDb), QStringLiteral("1.4.9"));
    EXPECT_TRUE(backups().isEmpty()) << backups().join(u' ').toStdString();
    EXPECT_EQ(
        qdtest::selectInt(mainDb, QStringLiteral("SELECT COUNT(*) FROM SUBJEKT WHERE NAZEV = 'PREPSANO'")),
        0);
    EXPECT_EQ(qdtest::selectInt(mainDb,
                  QStringLiteral("SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE "
                                 "RDB$RELATION_NAME = 'ZARIZENI' AND RDB$FIELD_NAME = "
                                 "'PLATNOST_OD'")),
        0);
    EXPECT_FALSE(logs().contains(QStringLiteral("zhevor_upd_160_170.txt")));
    const QString refusal
        = QStringLiteral("Skript aktualizace %1 je chybný, nic z něj nebylo provedeno: | "
                         "Příkaz začínající na řádku %2 skriptu není do konce skriptu ukončen")
              .arg(scriptPath)
              .arg(lastLine);
    // One box, naming the database and the file.
    EXPECT_EQ(std::count_if(r.boxes.begin(), r.boxes.end(), [&](const QString& b) {
        return b.startsWith(QStringLiteral("[Upozornění] Databázi %1 nelze aktualizovat.").arg(mainDb))
            && b.contains(refusal);
    }), 1) << r.boxes.join(u'\n').toStdString();
    ASSERT_FALSE(r.boxes.isEmpty());
    EXPECT_TRUE(r.boxes.last().startsWith(
        QStringLiteral("[Upozornění] Aktualizace neproběhla nebo pouze částečně!")));
}

TEST_F(RavnelProcess, AMainDatabaseAt148GetsOnlyTheMinimumVersionWarning)
{
    qdtest::createZhevorDb(mainDb, QStringLiteral("1.4.8"));
    qdtest::storeConnection(dir.file(QStringLiteral("registry")), mainDb);
    const RunResult r = run({QStringLiteral("-s")});
    EXPECT_EQ(r.exitCode, 1);
    // The warning, and the run's failure entry with the same reason.
    ASSERT_EQ(r.boxes.size(), 2) << r.boxes.join(u'\n').toStdString();
    EXPECT_TRUE(r.boxes[0].startsWith(QStringLiteral("[Upozornění] Minimální verze databáze Zhevor pro aktualizaci na "
                                                     "verzi 1.7.9 je verze 1.4.9! Verze Vaší databáze je 1.4.8.")));
    EXPECT_TRUE(
        r.boxes[1].startsWith(QStringLiteral("[Chyba aktualizace] %1: Minimální verze databáze").arg(mainDb)))
        << r.boxes[1].toStdString();
    EXPECT_EQ(qdtest::versionOf(mainDb), QStringLiteral("1.4.8"));
    EXPECT_EQ(logs(), QStringList { QString::fromLatin1(kFailureListFile) });
    EXPECT_TRUE(backups().isEmpty());
}

TEST_F(RavnelProcess, AnotherLoginThanSysdbaIsRefused)
{
    qdtest::createZhevorDb(mainDb, QStringLiteral("1.4.9"));
    const RunResult r = run({QStringLiteral("-d"), mainDb, QStringLiteral("-u"), QStringLiteral("novak"),
                             QStringLiteral("-p"), QStringLiteral("heslo"), QStringLiteral("-s")});
    EXPECT_EQ(r.exitCode, 1);
    ASSERT_FALSE(r.boxes.isEmpty());
    EXPECT_EQ(r.boxes[0], QStringLiteral("[Upozornění] Aktualizace databáze je možná pouze s přihlašovacím jménem "
                                         "SYSDBA! | Vaš přihlašovací jméno je NOVAK."));
    // The output names the database and the logs, whose paths may hold anything.
    EXPECT_FALSE(qdtest::withoutPaths(r.err, { dir.path() }).contains(QStringLiteral("heslo")))
        << r.err.toStdString();
    EXPECT_EQ(qdtest::versionOf(mainDb), QStringLiteral("1.4.9"));
    // The refusal is the run's failure entry, in the list as well.
    ASSERT_EQ(r.boxes.size(), 2) << r.boxes.join(u'\n').toStdString();
    EXPECT_TRUE(r.boxes[1].startsWith(QStringLiteral("[Chyba aktualizace] %1: Aktualizace databáze je možná pouze "
                                                     "s přihlašovacím jménem SYSDBA!")
                                          .arg(mainDb)))
        << r.boxes[1].toStdString();
    EXPECT_EQ(logs(), QStringList { QString::fromLatin1(kFailureListFile) });
    EXPECT_TRUE(backups().isEmpty());
}

TEST_F(RavnelProcess, HelpShowsTheSwitchesAndCreatesNoWindow)
{
    const RunResult r = run({QStringLiteral("-?")});
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_EQ(r.boxes.size(), 1) << r.err.toStdString();
    EXPECT_TRUE(r.boxes[0].startsWith(QStringLiteral("[Informace] Program podporuje následující parametry:")));
    for (const char* row : {"-d\tCesta k databázi", "-u\tUser name", "-p\tHeslo", "-r\tRole", "-s\tSilent mód", "-?\tHelp"})
        EXPECT_TRUE(r.boxes[0].contains(QString::fromUtf8(row))) << row;
    // The window's creation would have made the log folder and tried to connect.
    EXPECT_FALSE(QFileInfo::exists(logDir()));
}

TEST_F(RavnelProcess, ASilentRunOnAStoredArchiveTakesTheMainDatabaseAndStoresIt)
{
    const QString archive = qdtest::archivePath(dir.file(QStringLiteral("data")), year - 1);
    qdtest::createZhevorDb(mainDb, QStringLiteral("1.4.9"));
    qdtest::createZhevorDb(archive, QStringLiteral("1.4.9"), qdtest::ZhevorRows::Archive);
    const QString registryDir = dir.file(QStringLiteral("registry"));
    qdtest::storeConnection(registryDir, archive);

    const RunResult r = run({QStringLiteral("-s")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.boxes.isEmpty()) << r.boxes.join(u'\n').toStdString();
    EXPECT_EQ(qdtest::storedDatabaseName(registryDir), mainDb);
    EXPECT_EQ(qdtest::versionOf(mainDb), QStringLiteral("1.7.9"));
    EXPECT_EQ(qdtest::versionOf(archive), QStringLiteral("1.7.9"));
}

TEST_F(RavnelProcess, KilledWhileACodeListLoadsTheNextRunFinishesTheOwedSteps)
{
    qdtest::createZhevorDb(mainDb, QStringLiteral("1.4.9"));
    qdtest::storeConnection(dir.file(QStringLiteral("registry")), mainDb);
    // An address register long enough to be caught while it loads.
    const QString uiradr = program + QStringLiteral("/data/uiradr2012.12.csv");
    {
        QFile f(uiradr);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QByteArray text;
        for (int i = 1; i <= 200000; ++i)
            text += "597201;Ulice " + QByteArray::number(i) + ";Lhota;79001\r\n";
        f.write(text);
    }
    // Well inside the load: its file open for a while, after the chain (the
    // plan reads the file too, before it).
    QElapsedTimer open;
    const QString lastScriptLog = logDir() + u'/' + p_UpgradeLogName(mainDb, QStringLiteral("1.7.9_data"));
    ASSERT_TRUE(runKilledWhen({ QStringLiteral("-s") }, [&](qint64 pid) {
        if (!holds(pid, uiradr) || !QFileInfo::exists(lastScriptLog)) {
            open.invalidate();
            return false;
        }
        if (!open.isValid())
            open.start();
        return open.elapsed() >= 100;
    })) << "the load was not reached";
    // Through the chain, in the post-upgrade steps.
    ASSERT_EQ(qdtest::versionOf(mainDb), QStringLiteral("1.7.9_post"));

    const RunResult r = run({ QStringLiteral("-s") });
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.boxes.isEmpty()) << r.boxes.join(u'\n').toStdString();
    EXPECT_EQ(qdtest::versionOf(mainDb), QStringLiteral("1.7.9"));
    EXPECT_EQ(qdtest::selectInt(mainDb, QStringLiteral("SELECT COUNT(*) FROM UIRADR")), 200000);
    EXPECT_GT(qdtest::selectInt(mainDb, QStringLiteral("SELECT COUNT(*) FROM ZUJ")), 0);
    EXPECT_EQ(
        qdtest::selectInt(mainDb, QStringLiteral("SELECT COUNT(*) FROM QXR$PARAMS WHERE SEKCE = 'UPGRADE'")),
        0);
    EXPECT_TRUE(backups().contains(QStringLiteral("dbimex_.gbk"))) << backups().join(u' ').toStdString();
}

TEST_F(RavnelProcess, ARowTheDatabaseRefusesInTheAddressRegisterFailsOneRunAndTheRestIsLoaded)
{
    // Stopped after the chain with the address register owed.
    qdtest::createZhevorDb(mainDb, QStringLiteral("1.7.9_post"));
    qdtest::execOn(mainDb,
        QStringLiteral("INSERT INTO QXR$PARAMS (UZIV, KOD_PROG, SEKCE, NAZEV, DATATYP, VALUE_S) VALUES "
                       "('QXR$PARAMS', 'QXR', 'UPGRADE', 'POST:P_UPDATEUIRADR', 'S', '');\n"));
    qdtest::storeConnection(dir.file(QStringLiteral("registry")), mainDb);
    // The second row's street is longer than the column.
    {
        QFile f(program + QStringLiteral("/data/uiradr2012.12.csv"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("597201;Ulice;Dolni Lhota;79001\r\n597210;" + QByteArray(80, 'U')
            + ";Zelena Hora;79201\r\n597228;Polni;Horni Ves;79301\r\n");
    }
    const QString errorFile = logDir() + QStringLiteral("/chyby_uiradr.txt");

    const RunResult first = run({ QStringLiteral("-s") });
    EXPECT_EQ(first.exitCode, 1) << first.err.toStdString();
    const auto naming = std::find_if(first.boxes.begin(), first.boxes.end(), [&](const QString& box) {
        return box.contains(QStringLiteral("UIR-ADR")) && box.contains(QDir::toNativeSeparators(errorFile));
    });
    EXPECT_NE(naming, first.boxes.end()) << first.boxes.join(u'\n').toStdString();
    EXPECT_TRUE(logText(errorFile).contains(QStringLiteral("597210 - Zelena Hora")))
        << logText(errorFile).toStdString();
    // The list holds the other rows, and the step is not owed any more.
    EXPECT_EQ(qdtest::selectInt(mainDb, QStringLiteral("SELECT COUNT(*) FROM UIRADR")), 2);
    EXPECT_EQ(
        qdtest::selectInt(mainDb, QStringLiteral("SELECT COUNT(*) FROM UIRADR WHERE OBEC = 'Horni Ves'")), 1);
    EXPECT_EQ(
        qdtest::selectInt(mainDb, QStringLiteral("SELECT COUNT(*) FROM QXR$PARAMS WHERE SEKCE = 'UPGRADE'")),
        0);
    EXPECT_EQ(qdtest::versionOf(mainDb), QStringLiteral("1.7.9"));

    const RunResult second = run({ QStringLiteral("-s") });
    EXPECT_EQ(second.exitCode, 0) << second.err.toStdString();
    EXPECT_TRUE(second.boxes.isEmpty()) << second.boxes.join(u'\n').toStdString();
    EXPECT_EQ(qdtest::selectInt(mainDb, QStringLiteral("SELECT COUNT(*) FROM UIRADR")), 2);
}

TEST_F(RavnelProcess, AnAddressRegisterWhoseEveryRowIsRefusedStaysWholeAndOwedAndNoRunSucceeds)
{
    qdtest::createZhevorDb(mainDb, QStringLiteral("1.7.9_post"));
    qdtest::execOn(mainDb,
        QStringLiteral(
            "INSERT INTO QXR$PARAMS (UZIV, KOD_PROG, SEKCE, NAZEV, DATATYP, VALUE_S) VALUES "
            "('QXR$PARAMS', 'QXR', 'UPGRADE', 'POST:P_UPDATEUIRADR', 'S', '');\n"
            "DELETE FROM UIRADR;\n"
            "INSERT INTO UIRADR (ID_UIRADR, NUTS5, ULICE, OBEC, PSC) VALUES (1, '597201', 'Stara', "
            "'Dolni Lhota', '79001');\n"));
    qdtest::storeConnection(dir.file(QStringLiteral("registry")), mainDb);
    // Valid municipality codes, every street longer than the column.
    const QString uiradr = program + QStringLiteral("/data/uiradr2012.12.csv");
    {
        QFile f(uiradr);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("597201;" + QByteArray(80, 'U') + ";Dolni Lhota;79001\r\n597210;" + QByteArray(80, 'U')
            + ";Zelena Hora;79201\r\n");
    }
    const auto owed = [&] {
        return qdtest::selectInt(mainDb,
            QStringLiteral("SELECT COUNT(*) FROM QXR$PARAMS WHERE SEKCE = 'UPGRADE' AND NAZEV = "
                           "'POST:P_UPDATEUIRADR'"));
    };
    // Neither this run nor the next one: the register is never emptied.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const RunResult r = run({ QStringLiteral("-s") });
        EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
        const auto naming = std::find_if(r.boxes.begin(), r.boxes.end(),
            [&](const QString& box) { return box.contains(QDir::toNativeSeparators(uiradr)); });
        EXPECT_NE(naming, r.boxes.end()) << r.boxes.join(u'\n').toStdString();
        EXPECT_EQ(
            qdtest::selectInt(mainDb, QStringLiteral("SELECT COUNT(*) FROM UIRADR WHERE ULICE = 'Stara'")),
            1);
        EXPECT_EQ(qdtest::selectInt(mainDb, QStringLiteral("SELECT COUNT(*) FROM UIRADR")), 1);
        EXPECT_EQ(owed(), 1);
    }

    {
        QFile f(uiradr);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("597201;Polni;Dolni Lhota;79001\r\n");
    }
    const RunResult last = run({ QStringLiteral("-s") });
    EXPECT_EQ(last.exitCode, 0) << last.err.toStdString();
    EXPECT_EQ(owed(), 0);
    EXPECT_EQ(
        qdtest::selectInt(mainDb, QStringLiteral("SELECT COUNT(*) FROM UIRADR WHERE ULICE = 'Polni'")), 1);
}

TEST_F(RavnelProcess, KilledInTheImportRebuildTheNextRunRebuildsIt)
{
    qdtest::createZhevorDb(mainDb, QStringLiteral("1.4.9"));
    qdtest::storeConnection(dir.file(QStringLiteral("registry")), mainDb);
    // The import database of the products, from an earlier rebuild.
    const QString oldImport = dir.file(QStringLiteral("data/dbimex.gdb"));
    qdtest::createZhevorDb(oldImport, QStringLiteral("1.4.9"), qdtest::ZhevorRows::None);
    const QString working = dir.file(QStringLiteral("data/dbimex_.gdb"));
    // Stopped while the schema script runs on the working database.
    const QString log = logDir() + QStringLiteral("/dbimex_1.7.9.txt");
    ASSERT_TRUE(runKilledWhen({ QStringLiteral("-s") }, [&](qint64) { return countOf(log, " ... OK") >= 10; }))
        << "the rebuild was not reached";
    ASSERT_EQ(qdtest::versionOf(mainDb), QStringLiteral("1.7.9"));
    ASSERT_TRUE(QFileInfo::exists(working));
    // Nothing of the products' import database is gone yet.
    EXPECT_TRUE(QFileInfo::exists(oldImport));

    const RunResult r = run({ QStringLiteral("-s") });
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.boxes.isEmpty()) << r.boxes.join(u'\n').toStdString();
    EXPECT_TRUE(backups().contains(QStringLiteral("dbimex_.gbk"))) << backups().join(u' ').toStdString();
    EXPECT_FALSE(QFileInfo::exists(working));
    EXPECT_FALSE(QFileInfo::exists(oldImport));
    EXPECT_EQ(qdtest::selectInt(mainDb, QStringLiteral("SELECT COUNT(*) FROM QXR$PARAMS WHERE SEKCE = 'UPGRADE'")), 0);
}

namespace {

// The root of the installed engine (messages, plugins), for a client
// configuration of a test's own.
QString engineRoot()
{
    for (const char* c : { "/usr/lib/x86_64-linux-gnu/firebird/3.0",
             "/usr/lib/aarch64-linux-gnu/firebird/3.0", "/opt/firebird" })
        if (QFileInfo::exists(QString::fromUtf8(c) + QStringLiteral("/firebird.msg")))
            return QString::fromUtf8(c);
    return {};
}

QString serverVersion(const QString& pName)
{
    qd::fb::Database db;
    db.DatabaseName = pName;
    db.DBParams = qdtest::FbServer::shared().params();
    return p_GetDbVersion(&db);
}

} // namespace

TEST_F(RavnelProcess, ALocalhostConnectionOnAnotherPortReachesTheArchives)
{
    // The client's own configuration names the server's port; the
    // connection says only "localhost:". Nothing must assume port 3050.
    auto& srv = qdtest::FbServer::shared();
    const QString root = engineRoot();
    ASSERT_FALSE(root.isEmpty());
    const QString client = dir.file(QStringLiteral("klient"));
    QDir().mkpath(client + QStringLiteral("/lock"));
    qdtest::writeTextFile(client + QStringLiteral("/firebird.conf"),
        QStringLiteral("RemoteServicePort = %1\n").arg(srv.port()));
    for (const char* entry : { "firebird.msg", "plugins", "intl" })
        ASSERT_TRUE(QFile::link(
            root + u'/' + QString::fromLatin1(entry), client + u'/' + QString::fromLatin1(entry)));

    const QString folder = srv.dataDir() + QStringLiteral("/e2e-localhost");
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const QString main = folder + QStringLiteral("/Zhevor.gdb");
    const QString archive = folder + QStringLiteral("/zhevor%1.gdb").arg(year - 1);
    qdtest::createZhevorServerDb(srv.dbName(main), srv.params(), QStringLiteral("1.7.9"));
    qdtest::createZhevorServerDb(srv.dbName(archive), srv.params(), QStringLiteral("1.4.9"));

    QProcessEnvironment env = qdtest::ravnelEnvironment(dir.path());
    env.insert(QStringLiteral("FIREBIRD"), client);
    env.insert(QStringLiteral("FIREBIRD_LOCK"), client + QStringLiteral("/lock"));
    const RunResult r = run({ QStringLiteral("-d"), QStringLiteral("localhost:") + main, QStringLiteral("-u"),
                                qdtest::FbServer::user(), QStringLiteral("-p"), qdtest::FbServer::password(),
                                QStringLiteral("-s") },
        env);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.boxes.isEmpty()) << r.boxes.join(u'\n').toStdString();
    EXPECT_EQ(serverVersion(srv.dbName(archive)), QStringLiteral("1.7.9"));
    EXPECT_EQ(serverVersion(srv.dbName(main)), QStringLiteral("1.7.9"));
}

TEST_F(RavnelProcess, AnUnattendedRunTellsEveryFailureOnStandardErrorAndInTheLogFolder)
{
    // A main database whose marker says its steps are owed though no row
    // says which, and an archive of the previous release, unfinished, with
    // its rows: the first fails, the second is finished.
    const QString archive = unfinishedMainAndArchive();

    const RunResult r = run({ QStringLiteral("-s") });
    EXPECT_NE(r.exitCode, 0);
    // The reason itself, not only "Aktualizace neproběhla ...".
    const QString reason = QStringLiteral("[Chyba aktualizace] %1: Databáze %1 má verzi 1.7.9_post").arg(mainDb);
    EXPECT_TRUE(r.err.contains(reason)) << r.err.toStdString();
    const QString failures = logText(logDir() + QStringLiteral("/zhevor_upd_chyby.txt"));
    EXPECT_TRUE(failures.contains(reason)) << failures.toStdString();
    EXPECT_EQ(qdtest::versionOf(mainDb), QStringLiteral("1.7.9_post"));
    EXPECT_EQ(qdtest::versionOf(archive), QStringLiteral("1.7.9"));
    EXPECT_FALSE(failures.contains(archive)) << failures.toStdString();
}

// A statement log that cannot be written (the log folder on a full disk, a
// folder in the place of the first step's log) stops the run before the
// step's marker and its first statement, and the failure names the file.
// The run stops there: the archive is not begun. The database keeps its
// version, and a run with a writable log afterwards finishes everything.
TEST_F(RavnelProcess, ALogThatCannotBeWrittenStopsTheRunAndTheNextRunFinishes)
{
    const QString archive = qdtest::archivePath(dir.file(QStringLiteral("data")), year - 1);
    const QString firstLog = logDir() + QStringLiteral("/zhevor_upd_149_152.txt");
    const QString failureList = logDir() + QStringLiteral("/zhevor_upd_chyby.txt");
    const struct {
        const char* what;
        bool fullDisk; // else a folder in the first log's place
        const char* cause;
    } cases[] = {
        { "the log folder on a full disk", true, "na disku není dost volného místa" },
        { "a folder in the first log's place", false, "cesta je složka, nikoli soubor" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString& file : QDir(dir.file(QStringLiteral("data"))).entryList(QDir::Files))
            QFile::remove(dir.file(QStringLiteral("data/") + file));
        QDir(logDir()).removeRecursively();
        qdtest::createZhevorDb(mainDb, QStringLiteral("1.4.9"));
        qdtest::createZhevorDb(archive, QStringLiteral("1.4.9"), qdtest::ZhevorRows::Archive);
        qdtest::storeConnection(dir.file(QStringLiteral("registry")), mainDb);

        RunResult r;
        if (c.fullDisk) {
            if (!runWithFullLogDisk(r)) {
                std::printf(
                    "no tmpfs could be mounted in a mount namespace of its own: %s\n", qPrintable(r.err));
                continue;
            }
        } else {
            makeLogDir();
            ASSERT_TRUE(QDir().mkdir(firstLog));
            r = run({ QStringLiteral("-s") });
        }
        EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
        const QString failure = QString::fromUtf8("[Chyba aktualizace] %1: Do protokolu aktualizace %2 nelze "
                                                  "zapisovat (%3).")
                                    .arg(mainDb, firstLog, QString::fromUtf8(c.cause));
        EXPECT_TRUE(r.err.contains(failure)) << r.err.toStdString();
        // On the full disk the failure list cannot be written either; that
        // is told too, once.
        if (c.fullDisk) {
            EXPECT_EQ(r.err.count(QString::fromUtf8("Do protokolu aktualizace %1 nelze zapisovat (%2).")
                                      .arg(failureList, QString::fromUtf8(c.cause))),
                1)
                << r.err.toStdString();
        }
        EXPECT_FALSE(r.err.contains(QStringLiteral("úspěšně"))) << r.err.toStdString();
        // Nothing of the first step ran, its marker was not written; the
        // archive was not begun.
        EXPECT_EQ(qdtest::versionOf(mainDb), QStringLiteral("1.4.9"));
        EXPECT_EQ(qdtest::selectInt(mainDb,
                      QStringLiteral("SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE "
                                     "RDB$RELATION_NAME = 'SUBJEKT' AND RDB$FIELD_NAME = 'EMAIL'")),
            0);
        EXPECT_EQ(qdtest::versionOf(archive), QStringLiteral("1.4.9"));
        EXPECT_FALSE(logs().contains(p_UpgradeLogName(archive, QStringLiteral("1.4.9_1.5.2"))));

        QDir(firstLog).removeRecursively();
        const RunResult next = run({ QStringLiteral("-s") });
        EXPECT_EQ(next.exitCode, 0) << next.err.toStdString();
        EXPECT_TRUE(next.boxes.isEmpty()) << next.boxes.join(u'\n').toStdString();
        EXPECT_EQ(qdtest::versionOf(mainDb), QStringLiteral("1.7.9"));
        EXPECT_EQ(qdtest::versionOf(archive), QStringLiteral("1.7.9"));
        EXPECT_EQ(qdtest::selectInt(
                      mainDb, QStringLiteral("SELECT COUNT(*) FROM QXR$PARAMS WHERE SEKCE = 'UPGRADE'")),
            0);
        EXPECT_TRUE(logText(firstLog).contains(QStringLiteral("KONEC AKTUALIZACE ZHEVOR 1.4.9_1.5.2")));
    }
}

// The failure list of an unattended run that cannot be written: every
// failure is still told on standard error, the list's own failure too
// (once, naming it), and the run stops there: the archive that would be
// finished next is not begun.
// A main database that cannot be opened fails the run with an entry that
// says why, as the open said it, on standard error and in the failure list:
// not only that the attachment failed.
TEST_F(RavnelProcess, AMainDatabaseThatCannotBeOpenedFailsWithTheOpensReason)
{
    const QString failureList = logDir() + QStringLiteral("/zhevor_upd_chyby.txt");
    const struct {
        const char* what;
        QByteArray bytes; // the file in the database's place; empty: a database another engine holds
    } cases[] = {
        { "a file that is no database", QByteArray(64 * 1024, 'x') },
        { "a database another engine holds", QByteArray() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(mainDb);
        QFile::remove(failureList);
        std::unique_ptr<qd::fb::Database> held;
        if (c.bytes.isEmpty()) {
            qdtest::createZhevorDb(mainDb, QStringLiteral("1.4.9"));
            held = std::make_unique<qd::fb::Database>();
            held->DatabaseName = mainDb;
            held->DBParams = qdtest::zhevorParams();
            held->Open();
        } else {
            qdtest::writeFile(mainDb, c.bytes);
        }
        qdtest::storeConnection(dir.file(QStringLiteral("registry")), mainDb);
        const RunResult r = run({ QStringLiteral("-s") });
        held.reset();
        EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
        const QString failures = logText(failureList);
        const QRegularExpression entry(
            QStringLiteral("\\[Chyba aktualizace\\] %1: Chyba připojení k databázi!(.*)")
                .arg(QRegularExpression::escape(mainDb)));
        const QRegularExpressionMatch m = entry.match(failures);
        ASSERT_TRUE(m.hasMatch()) << failures.toStdString();
        // The reason follows the words, and it is the open's own text, as
        // the box at start-up showed it.
        QString reason = m.captured(1);
        reason.remove(QRegularExpression(QStringLiteral("^[|\\s]+")));
        EXPECT_GT(reason.size(), 10) << failures.toStdString();
        bool shown = false;
        for (const QString& line : r.err.split(u'\n'))
            shown = shown
                || (line.startsWith(QStringLiteral("[Upozornění]")) && line.contains(reason.left(40)));
        EXPECT_TRUE(shown) << reason.toStdString() << "\n" << r.err.toStdString();
        if (c.bytes.isEmpty())
            EXPECT_EQ(qdtest::versionOf(mainDb), QStringLiteral("1.4.9"));
    }
}

TEST_F(RavnelProcess, AFailureListThatCannotBeWrittenIsToldAndStopsTheRun)
{
    const QString archive = unfinishedMainAndArchive();
    makeLogDir();
    const QString failureList = logDir() + QStringLiteral("/zhevor_upd_chyby.txt");
    ASSERT_TRUE(QDir().mkdir(failureList));

    const RunResult r = run({ QStringLiteral("-s") });
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(
        r.err.contains(QStringLiteral("[Chyba aktualizace] %1: Databáze %1 má verzi 1.7.9_post").arg(mainDb)))
        << r.err.toStdString();
    const QString listFailure = QStringLiteral(
        "[Chyba aktualizace] %1: Do protokolu aktualizace %2 nelze zapisovat (cesta je složka, "
        "nikoli soubor).")
                                    .arg(mainDb, failureList);
    EXPECT_EQ(r.err.count(listFailure), 1) << r.err.toStdString();
    EXPECT_EQ(qdtest::versionOf(archive), QStringLiteral("1.7.9_post"));
    EXPECT_TRUE(QFileInfo(failureList).isDir());
}

namespace {

// The backups of pFolder made by this run's kind of name for a database
// behind a server: "<database>_yyyyMMdd_HHmmss_<run token>.gbk".
QStringList servedBackupsOf(const QString& pFolder, const QString& pStem)
{
    const QRegularExpression name(
        QStringLiteral("^%1_\\d{8}_\\d{6}_\\d+-\\d+-[0-9a-f]{8}(?:-[0-9a-f]{12})?\\.gbk$")
            .arg(QRegularExpression::escape(pStem)));
    QStringList found;
    for (const QString& file : QDir(pFolder).entryList({ QStringLiteral("*.gbk") }, QDir::Files, QDir::Name))
        if (name.match(file).hasMatch())
            found << file;
    return found;
}

// Enough data in pDb for its backup and its restore to take a moment: some
// 30 MB of text that does not compress.
void fillBallast(const QString& pDb)
{
    qd::fb::Database db;
    db.DatabaseName = pDb;
    db.DBParams = qdtest::zhevorParams();
    db.Open();
    for (const char* sql : { "CREATE TABLE ZATEZ (ID INTEGER NOT NULL, TEXT VARCHAR(400))",
             "INSERT INTO ZATEZ (ID, TEXT) SELECT FIRST 150000 ROW_NUMBER() OVER (), "
             "UUID_TO_CHAR(GEN_UUID()) || UUID_TO_CHAR(GEN_UUID()) || UUID_TO_CHAR(GEN_UUID()) || "
             "UUID_TO_CHAR(GEN_UUID()) || UUID_TO_CHAR(GEN_UUID()) || UUID_TO_CHAR(GEN_UUID()) || "
             "UUID_TO_CHAR(GEN_UUID()) || UUID_TO_CHAR(GEN_UUID()) || UUID_TO_CHAR(GEN_UUID()) "
             "FROM RDB$FIELDS A CROSS JOIN RDB$FIELDS B" }) {
        db.DefaultTransaction().StartIfNeeded();
        qd::fb::Query q(&db, &db.DefaultTransaction());
        q.SetSQLText(QString::fromLatin1(sql));
        q.ExecQuery();
        q.Close();
        db.DefaultTransaction().Commit();
    }
    db.Close();
}

} // namespace

// Main database and archive given through the server's aliases ("zhevor",
// "zhevor<year>"), which name no folder and no extension: the run names
// everything from the server's own files, so the archive is not the main
// database again, and the backups lie beside the databases, not in the
// server's working folder.
TEST_F(RavnelProcess, MainAndArchiveGivenByTheServersAliasesAreBothUpgradedWithTheirBackupsBesideThem)
{
    auto& srv = qdtest::FbServer::shared();
    const QString folder = srv.dataDir() + QStringLiteral("/e2e-alias");
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const QString main = folder + QStringLiteral("/zhevor.gdb");
    const QString archiveStem = QStringLiteral("zhevor%1").arg(year - 1);
    const QString archive = folder + u'/' + archiveStem + QStringLiteral(".gdb");
    qdtest::createZhevorServerDb(srv.dbName(main), srv.params(), QStringLiteral("1.4.9"));
    qdtest::createZhevorServerDb(srv.dbName(archive), srv.params(), QStringLiteral("1.4.9"));
    srv.addAlias(QStringLiteral("zhevor"), main);
    srv.addAlias(archiveStem, archive);
    ASSERT_EQ(serverVersion(srv.dbName(archiveStem)), QStringLiteral("1.4.9")) << "the alias is not served";
    // What of the run's could land in the server's working folder (a
    // folder other programs use too).
    const QString serverFolder = srv.workingDir();
    ASSERT_FALSE(serverFolder.isEmpty());
    const auto runFilesThere = [&] {
        return QDir(serverFolder)
            .entryList({ QStringLiteral("zhevor*"), QStringLiteral("dbimex*") }, QDir::Files | QDir::Hidden,
                QDir::Name);
    };
    const QStringList there = runFilesThere();

    const RunResult r = run({ QStringLiteral("-d"), srv.dbName(QStringLiteral("zhevor")),
        QStringLiteral("-u"), qdtest::FbServer::user(), QStringLiteral("-p"), qdtest::FbServer::password(),
        QStringLiteral("-s") });
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.boxes.isEmpty()) << r.boxes.join(u'\n').toStdString();
    EXPECT_EQ(serverVersion(srv.dbName(main)), QStringLiteral("1.7.9"));
    EXPECT_EQ(serverVersion(srv.dbName(archive)), QStringLiteral("1.7.9"));

    EXPECT_EQ(servedBackupsOf(folder, QStringLiteral("zhevor")).size(), 1)
        << QDir(folder).entryList(QDir::Files).join(u' ').toStdString();
    EXPECT_EQ(servedBackupsOf(folder, archiveStem).size(), 1)
        << QDir(folder).entryList(QDir::Files).join(u' ').toStdString();
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/dbimex_.gbk")).isFile())
        << QDir(folder).entryList(QDir::Files).join(u' ').toStdString();
    EXPECT_EQ(runFilesThere(), there)
        << "files were written into the server's working folder " << serverFolder.toStdString();
}

// A run killed while it writes its backup leaves the backup's partial file
// beside the database. The next run removes it, since its maker is gone,
// and upgrades the database; a partial file of a run that is alive stays.
TEST_F(RavnelProcess, KilledDuringItsBackupTheNextRunRemovesThePartialBackupAndSucceeds)
{
    qdtest::createZhevorDb(mainDb, QStringLiteral("1.4.9"));
    fillBallast(mainDb);
    qdtest::storeConnection(dir.file(QStringLiteral("registry")), mainDb);
    const QString data = dir.file(QStringLiteral("data"));
    const auto partials = [&] {
        return QDir(data).entryList({ QStringLiteral("*.qdpart") }, QDir::Files | QDir::Hidden, QDir::Name);
    };
    ASSERT_TRUE(runKilledWhen({ QStringLiteral("-s") }, [&](qint64) {
        const QStringList found = partials();
        return !found.isEmpty() && QFileInfo(data + u'/' + found.first()).size() > 0;
    })) << "the backup was not reached";
    const QStringList left = partials();
    ASSERT_EQ(left.size(), 1) << "the killed run left no partial backup";
    ASSERT_EQ(qdtest::versionOf(mainDb), QStringLiteral("1.4.9"));
    // A partial backup of a run that is alive (this test) is that run's.
    const QString live = data + QStringLiteral("/zhevor_20261215_0930.gbk.") + qd::platform::uniqueRunToken()
        + QStringLiteral(".qdpart");
    qdtest::writeFile(live, "x");

    const RunResult r = run({ QStringLiteral("-s") });
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.boxes.isEmpty()) << r.boxes.join(u'\n').toStdString();
    EXPECT_EQ(qdtest::versionOf(mainDb), QStringLiteral("1.7.9"));
    EXPECT_EQ(partials(), QStringList { QFileInfo(live).fileName() });
    const QString cleaned = logText(logDir() + u'/' + QLatin1String(kDeadRunFilesLog));
    EXPECT_TRUE(cleaned.contains(data + u'/' + left.first())) << cleaned.toStdString();
}

// A run on a served database given through an alias that fails after the
// backup names that backup, the way back, by its full path beside the
// database, and the database by its own file.
TEST_F(RavnelProcess, AFailedRunThroughAnAliasNamesTheBackupByItsFullPath)
{
    auto& srv = qdtest::FbServer::shared();
    const QString folder = srv.dataDir() + QStringLiteral("/e2e-alias-fail");
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const QString main = folder + QStringLiteral("/zhevor.gdb");
    qdtest::createZhevorServerDb(srv.dbName(main), srv.params(), QStringLiteral("1.4.9"));
    srv.addAlias(QStringLiteral("zhevor_chyba"), main);
    QFile script(program + QStringLiteral("/sql/zhevor_upd_1.6.0_1.7.0.sql"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
    script.write("ALTER TABLE NEEXISTUJE ADD X INTEGER;\r\n");
    script.close();

    const RunResult r = run({ QStringLiteral("-d"), srv.dbName(QStringLiteral("zhevor_chyba")),
        QStringLiteral("-u"), qdtest::FbServer::user(), QStringLiteral("-p"), qdtest::FbServer::password(),
        QStringLiteral("-s") });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(serverVersion(srv.dbName(main)), QStringLiteral("1.6.0_1.7.0"));
    const QStringList made = servedBackupsOf(folder, QStringLiteral("zhevor"));
    ASSERT_EQ(made.size(), 1) << r.err.toStdString();
    const QString entry = QStringLiteral("[Chyba aktualizace] %1: ").arg(srv.dbName(main));
    const auto failure = std::find_if(
        r.boxes.begin(), r.boxes.end(), [&](const QString& box) { return box.startsWith(entry); });
    ASSERT_NE(failure, r.boxes.end()) << r.boxes.join(u'\n').toStdString();
    EXPECT_TRUE(failure->contains(folder + u'/' + made.first())) << failure->toStdString();
}

// A run killed in the rebuild its database owes leaves the full copy
// "dbreidx.<run token>.gdb" and the scratch backup
// "zhevor.<run token>.tmp.gbk" beside the database. The next run removes
// both, since their maker is gone, and does the rebuild; such files of
// another computer's run stay.
TEST_F(RavnelProcess, KilledInTheRebuildTheNextRunRemovesItsScratchFilesAndRebuilds)
{
    qdtest::createZhevorDb(mainDb, QStringLiteral("1.7.9"));
    fillBallast(mainDb);
    // Its chain started before 1.4.0: the database is owed the rebuild.
    qdtest::execOn(mainDb,
        QStringLiteral("INSERT INTO QXR$PARAMS (UZIV, KOD_PROG, SEKCE, NAZEV, DATATYP, VALUE_S) VALUES "
                       "('QXR$PARAMS', 'QXR', 'UPGRADE', 'STRUCTURE', 'S', '1.3.9');\n"));
    qdtest::storeConnection(dir.file(QStringLiteral("registry")), mainDb);
    const qint64 rows = qdtest::selectInt(mainDb, QStringLiteral("SELECT COUNT(*) FROM ZATEZ"));
    const QString data = dir.file(QStringLiteral("data"));
    const auto scratch = [&] {
        return QDir(data).entryList({ QStringLiteral("dbreidx.*"), QStringLiteral("*.tmp.gbk") },
            QDir::Files | QDir::Hidden, QDir::Name);
    };
    ASSERT_TRUE(runKilledWhen({ QStringLiteral("-s") }, [&](qint64) {
        const QStringList copies = QDir(data).entryList({ QStringLiteral("dbreidx.*") }, QDir::Files);
        return !copies.isEmpty() && QFileInfo(data + u'/' + copies.first()).size() > 0;
    })) << "the rebuild was not reached";
    const QStringList left = scratch();
    ASSERT_EQ(left.size(), 2) << left.join(u' ').toStdString();
    // The same files of a run of another computer (a folder several
    // computers share), whose process number is that of the killed run
    // here, and of a version whose token names no computer: theirs to judge.
    const QString token = left.first().section(u'.', 1, 1);
    QString otherComputer = qd::platform::runTokenComputer();
    otherComputer[0] = otherComputer[0] == u'0' ? u'1' : u'0';
    const QString elsewhere = token.section(u'-', 0, 2) + u'-' + otherComputer;
    const QStringList notOurs { QStringLiteral("dbreidx.%1.gdb").arg(elsewhere),
        QStringLiteral("zhevor2024.%1.tmp.gbk").arg(elsewhere),
        QStringLiteral("dbreidx.%1.gdb").arg(token.section(u'-', 0, 2)) };
    for (const QString& name : notOurs)
        qdtest::writeFile(data + u'/' + name, "x");

    const RunResult r = run({ QStringLiteral("-s") });
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.boxes.isEmpty()) << r.boxes.join(u'\n').toStdString();
    QStringList stayed = scratch();
    stayed.sort();
    QStringList expected = notOurs;
    expected.sort();
    EXPECT_EQ(stayed.join(u' ').toStdString(), expected.join(u' ').toStdString());
    EXPECT_EQ(
        qdtest::selectInt(mainDb, QStringLiteral("SELECT COUNT(*) FROM QXR$PARAMS WHERE SEKCE = 'UPGRADE'")),
        0);
    EXPECT_EQ(qdtest::selectInt(mainDb, QStringLiteral("SELECT COUNT(*) FROM ZATEZ")), rows);
    const QString cleaned = logText(logDir() + u'/' + QLatin1String(kDeadRunFilesLog));
    for (const QString& name : left)
        EXPECT_TRUE(cleaned.contains(data + u'/' + name)) << cleaned.toStdString();
}

// SIGTERM in the import database's rebuild, after the archives' turns: the
// entry names the main database, which the rebuild is owed by, and its
// backup, not the last archive.
TEST_F(RavnelProcess, ASignalInTheImportRebuildNamesTheMainDatabase)
{
    const QString archive = qdtest::archivePath(dir.file(QStringLiteral("data")), year - 1);
    qdtest::createZhevorDb(mainDb, QStringLiteral("1.4.9"));
    qdtest::createZhevorDb(archive, QStringLiteral("1.4.9"), qdtest::ZhevorRows::Archive);
    qdtest::storeConnection(dir.file(QStringLiteral("registry")), mainDb);
    const qdtest::OwnEngineLocks locks;
    QProcess p;
    p.setProcessEnvironment(locks.environment(qdtest::ravnelEnvironment(dir.path())));
    p.setWorkingDirectory(dir.path());
    p.start(program + QStringLiteral("/ravnel"), { QStringLiteral("-s") });
    ASSERT_TRUE(p.waitForStarted());
    // While the schema script runs on the working database.
    const QString log = logDir() + QStringLiteral("/dbimex_1.7.9.txt");
    QElapsedTimer timer;
    timer.start();
    while (p.state() == QProcess::Running && countOf(log, " ... OK") < 10 && timer.elapsed() < 300000)
        QThread::msleep(1);
    if (p.state() != QProcess::Running || countOf(log, " ... OK") < 10) {
        p.kill();
        p.waitForFinished();
        FAIL() << "the rebuild was not reached\n" << p.readAllStandardError().toStdString();
    }
    ASSERT_EQ(::kill(pid_t(p.processId()), SIGTERM), 0);
    ASSERT_TRUE(p.waitForFinished(30000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_EQ(p.exitCode(), 128 + SIGTERM) << err.toStdString();

    QString mainBackup;
    for (const QString& name : backups())
        if (name.startsWith(QStringLiteral("zhevor_")))
            mainBackup = dir.file(QStringLiteral("data/") + name);
    ASSERT_FALSE(mainBackup.isEmpty()) << backups().join(u' ').toStdString();
    const QString entry
        = QStringLiteral("[Chyba aktualizace] %1: Aktualizace byla ukončena signálem 15").arg(mainDb);
    const QString failures = logText(logDir() + u'/' + QLatin1String(kFailureListFile));
    for (const QString& text : { err, failures }) {
        EXPECT_TRUE(text.contains(entry)) << text.toStdString();
        EXPECT_TRUE(text.contains(mainBackup)) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("[Chyba aktualizace] %1:").arg(archive)))
            << text.toStdString();
    }
}

// The data folder's disk (a small tmpfs in a mount namespace of its own,
// gone with the runs) has no room for the rebuild the main database owes:
// the run ends before any backup or scratch file with an entry naming the
// full disk, and so does the next; the database stays whole. Each run once
// added its backup to the full disk and ran the rebuild into it, whose
// restore failed in the middle (the embedded engine's restore can take the
// process down there, on a thread of its own), never naming the disk.
TEST_F(RavnelProcess, ARebuildWithoutRoomOnItsDiskEndsBeforeItBeginsNamingTheDisk)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    const QString seed = dir.file(QStringLiteral("seed/zhevor.gdb"));
    QDir().mkpath(dir.file(QStringLiteral("seed")));
    qdtest::createZhevorDb(seed, QStringLiteral("1.7.9"));
    fillBallast(seed);
    qdtest::execOn(seed,
        QStringLiteral("INSERT INTO QXR$PARAMS (UZIV, KOD_PROG, SEKCE, NAZEV, DATATYP, VALUE_S) VALUES "
                       "('QXR$PARAMS', 'QXR', 'UPGRADE', 'STRUCTURE', 'S', '1.3.9');\n"));
    qdtest::storeConnection(dir.file(QStringLiteral("registry")), mainDb);
    const qint64 rows = qdtest::selectInt(seed, QStringLiteral("SELECT COUNT(*) FROM ZATEZ"));
    // Room for the database, its two backups (the turn's and the
    // rebuild's) and half of the restored copy: the rebuild would run out of
    // disk in the middle of its restore.
    const QString measured = dir.file(QStringLiteral("seed/zhevor.gbk"));
    {
        qd::fb::ServiceManager svc(QString(), QStringLiteral("SYSDBA"), QString());
        svc.Attach();
        svc.Backup(seed, measured);
    }
    const qint64 database = QFileInfo(seed).size();
    const qint64 backup = QFileInfo(measured).size();
    ASSERT_GT(backup, 0);
    const qint64 kib = (database + 2 * backup + database / 2) / 1024 + 64;
    const QString script = QStringLiteral("mount -t tmpfs -o size=%1k,mode=0755 tmpfs \"$1\" || exit 77\n"
                                          "cp \"$2\" \"$1/zhevor.gdb\" || exit 78\n"
                                          "echo limit=tmpfs\n"
                                          "for i in 1 2; do \"$3\" -s; echo \"exit$i=$?\"; "
                                          "ls -A \"$1\" > \"$4/files$i.txt\"; done\n"
                                          "cp \"$1/zhevor.gdb\" \"$4/after.gdb\"\n")
                               .arg(kib);
    QProcess p;
    p.setProcessEnvironment(qdtest::ravnelEnvironment(dir.path()));
    p.setWorkingDirectory(dir.path());
    p.start(QStringLiteral("unshare"),
        { QStringLiteral("-m"), QStringLiteral("--propagation"), QStringLiteral("private"),
            QStringLiteral("sh"), QStringLiteral("-c"), script, QStringLiteral("sh"),
            dir.file(QStringLiteral("data")), seed, program + QStringLiteral("/ravnel"), dir.path() });
    RunResult r;
    ASSERT_TRUE(collect(p, r));
    if (!r.out.startsWith(QStringLiteral("limit=tmpfs")))
        GTEST_SKIP() << "no tmpfs could be mounted: " << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("exit1=1"))) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("exit2=1"))) << r.out.toStdString() << r.err.toStdString();
    // Nothing was added to the full disk, by either run.
    for (const char* files : { "files1.txt", "files2.txt" })
        EXPECT_EQ(qdtest::readFile(dir.file(QString::fromLatin1(files))).trimmed(), QByteArray("zhevor.gdb"))
            << files;
    const QString entry
        = QStringLiteral("[Chyba aktualizace] %1: Na disku %2 (složka %2) není dost místa pro "
                         "přestavbu databáze %1")
              .arg(mainDb, dir.file(QStringLiteral("data")));
    EXPECT_EQ(r.err.count(entry), 2) << r.err.toStdString();
    const QString failures = logText(logDir() + u'/' + QLatin1String(kFailureListFile));
    EXPECT_EQ(failures.count(entry), 2) << failures.toStdString();
    // Whole, and still owed the rebuild.
    const QString after = dir.file(QStringLiteral("after.gdb"));
    EXPECT_EQ(qdtest::versionOf(after), QStringLiteral("1.7.9"));
    EXPECT_EQ(qdtest::selectInt(after,
                  QStringLiteral(
                      "SELECT COUNT(*) FROM QXR$PARAMS WHERE SEKCE = 'UPGRADE' AND NAZEV = 'STRUCTURE'")),
        1);
    EXPECT_EQ(qdtest::selectInt(after, QStringLiteral("SELECT COUNT(*) FROM ZATEZ")), rows);
}
