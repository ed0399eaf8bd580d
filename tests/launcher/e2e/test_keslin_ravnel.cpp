// A full update of a fixture installation: Keslin starts the real Ravnel
// (as "Ravnel.exe -s" from the update folder, beside the upgrade package),
// reads the database version again and then runs the product installers.
#include "../window/keslinfixture.h"

#include "platform/firebird/fbdb.h"
#include "platform/registry/registry.h"
#include "tests/support/fbtestdb.h"
#include "tests/support/testenv.h"

#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

namespace keslintest {
namespace {

using qd::platform::Button;

void createDemoDb(const QString& path, const QString& rowsScript)
{
    qd::fb::Database db;
    db.DatabaseName = path;
    db.DBParams = { QStringLiteral("user_name=SYSDBA"), QStringLiteral("lc_ctype=WIN1250") };
    db.CreateDatabase({});
    for (const char* script : { "demo/schema/zhevor_schema.sql", "demo/schema/zhevor_demo_tables.sql" })
        qdtest::runSqlScript(db, qdtest::readScriptFile(qdtest::sourcePath(QString::fromLatin1(script))));
    qdtest::runSqlScript(db, qdtest::readScriptFile(qdtest::sourcePath(rowsScript)));
    db.Close();
}

void copyTree(const QString& from, const QString& to)
{
    QDirIterator it(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = to + file.mid(from.size());
        QDir().mkpath(QFileInfo(target).path());
        ASSERT_TRUE(QFile::copy(file, target)) << target.toStdString();
        QFile::setPermissions(target, QFile::permissions(file));
    }
}

class KeslinWithRavnel : public KeslinFixture { };

TEST_F(KeslinWithRavnel, FullUpdateOfAFixtureInstallation)
{
    const QString tmp = root_.path() + "/tmp";
    QDir().mkpath(tmp);
    ::chmod(QFile::encodeName(tmp).constData(), 0700);
    qdtest::ScopedEnv tmpEnv("TMPDIR", tmp);

    // The product database one release behind, with last year's archive.
    const QString data = root_.path() + "/data";
    QDir().mkpath(data);
    const QString mainDb = data + "/Zhevor.gdb";
    const QString archiveDb = data + QStringLiteral("/zhevor%1.gdb").arg(QDate::currentDate().year() - 1);
    createDemoDb(mainDb, "demo/schema/zhevor_demo_rows.sql");
    createDemoDb(archiveDb, "demo/schema/zhevor_demo_rows_archive.sql");
    storeConnection(mainDb);
    ASSERT_EQ(dbVersion(mainDb), "1.4.9");

    // The update folder: the upgrade package, Ravnel under its Windows name
    // and the installers of two products.
    copyTree(qdtest::sourcePath("demo/package"), updateDir());
    ASSERT_EQ(::symlink(KESLIN_RAVNEL_BINARY, QFile::encodeName(updateDir() + "/Ravnel.exe").constData()), 0);
    writeKeslinIni({ { "ZHEVOR", { { "Verze", "1.7.9" }, { "DbMin", "1.4.9" } } },
        { "JOQ", { { "Nazev", u8("JOQ 8 - evidence odpadů") }, { "Verze", "8.1.0.5" } } },
        { "PUXA", { { "Verze", "2.0.0.8" } } } });
    installProduct("JOQ8", "JOQ8.exe", 8, 1, 0, 4);
    installProduct("PUXA8", "PUXA8.exe", 2, 0, 0, 7);
    addInstaller("JOQupg.exe");
    addInstaller("PUXAupg.exe");

    auto form = showWindow();
    ASSERT_FALSE(form->p_Terminated()) << boxTexts().join('\n').toStdString();
    ASSERT_TRUE(form->offers().db);
    EXPECT_EQ(lab(*form, "labDb2")->text(), u8("stará verze: 1.4.9"));
    ASSERT_TRUE(form->offers().joq && form->offers().puxa);

    form->btnUpg->click();

    EXPECT_EQ(dbVersion(mainDb), "1.7.9");
    EXPECT_EQ(dbVersion(archiveDb), "1.7.9");
    EXPECT_FALSE(form->offers().db);
    EXPECT_EQ(lab(*form, "labDb2")->text(), u8("stará verze: 1.7.9"));
    EXPECT_EQ(runLines(), (QStringList { "JOQupg.exe </SILENT>", "PUXAupg.exe </SILENT>" }));
    EXPECT_EQ(form->labStav->text(), u8("Aktualizace byla dokončena."));
    EXPECT_FALSE(form->btnUpg->isEnabled());
    screenshot(*form, QStringLiteral("keslin_after_update.png"));
}

// Archives Keslin cannot open: it offers the update for them and leaves the
// archive list as it is; Ravnel's run names each of them as a failure, and
// only that run lets the row of the one that is gone go.
TEST_F(KeslinWithRavnel, ArchivesThatCannotBeOpenedAreLeftToRavnelsRun)
{
    const QString tmp = root_.path() + "/tmp";
    QDir().mkpath(tmp);
    ::chmod(QFile::encodeName(tmp).constData(), 0700);
    qdtest::ScopedEnv tmpEnv("TMPDIR", tmp);

    // The main database current; an archive listed but gone (an unmounted
    // share) and a listed one that is there but damaged.
    const QString data = root_.path() + "/data";
    QDir().mkpath(data);
    const QString mainDb = data + "/Zhevor.gdb";
    createDemoDb(mainDb, "demo/schema/zhevor_demo_rows.sql");
    setDbVersion(mainDb, "1.7.9");
    const int gone = QDate::currentDate().year() - 2;
    const int damaged = QDate::currentDate().year() - 1;
    const QString goneDb = data + QStringLiteral("/zhevor%1.gdb").arg(gone);
    const QString damagedDb = data + QStringLiteral("/zhevor%1.gdb").arg(damaged);
    {
        QFile junk(damagedDb);
        ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
        junk.write(QByteArray(16384, 'x'));
    }
    addArchiveRow(mainDb, gone);
    addArchiveRow(mainDb, damaged);
    storeConnection(mainDb);

    copyTree(qdtest::sourcePath("demo/package"), updateDir());
    ASSERT_EQ(::symlink(KESLIN_RAVNEL_BINARY, QFile::encodeName(updateDir() + "/Ravnel.exe").constData()), 0);
    writeKeslinIni({ { "ZHEVOR", { { "Verze", "1.7.9" }, { "DbMin", "1.4.9" } } } });

    auto form = showWindow();
    ASSERT_FALSE(form->p_Terminated()) << boxTexts().join('\n').toStdString();
    EXPECT_TRUE(form->offers().db);
    EXPECT_EQ(lab(*form, "labDb2")->text(),
        u8("stará verze: 1.7.9 (archivy let %1, %2 nelze otevřít)").arg(gone).arg(damaged));
    EXPECT_EQ(archiveRows(mainDb), (QStringList { QString::number(gone), QString::number(damaged) }));

    form->btnUpg->click();

    // Ravnel failed, naming both archives in its failure list.
    EXPECT_TRUE(form->labStav->text().startsWith(
        u8("Aktualizace nebyla dokončena. Aktualizace databáze skončila chybou: program Ravnel.exe skončil s "
           "kódem ")))
        << form->labStav->text().toStdString();
    QString failures;
    QDirIterator it(
        tmp, { QStringLiteral("zhevor_upd_chyby.txt") }, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        failures += QString::fromUtf8(f.readAll());
    }
    EXPECT_TRUE(failures.contains(goneDb)) << failures.toStdString();
    EXPECT_TRUE(failures.contains(damagedDb)) << failures.toStdString();
    // The gone archive's row went with its failure entry; the damaged one
    // is still there and still offers the update.
    EXPECT_EQ(archiveRows(mainDb), QStringList { QString::number(damaged) });
    EXPECT_TRUE(form->offers().db);
    EXPECT_EQ(
        lab(*form, "labDb2")->text(), u8("stará verze: 1.7.9 (archiv roku %1 nelze otevřít)").arg(damaged));
}


// Keslin opened while a Ravnel run is in its step's program (the run has let
// go of the database so that the program can attach it): Keslin does not
// attach the database, says that an upgrade is in progress and offers
// nothing; the run attaches again and ends at 1.7.9 with exit code 0.
TEST_F(KeslinWithRavnel, KeslinOpenedDuringARunLeavesTheDatabaseToTheRun)
{
    const QString tmp = root_.path() + "/tmp";
    QDir().mkpath(tmp);
    ::chmod(QFile::encodeName(tmp).constData(), 0700);
    qdtest::ScopedEnv tmpEnv("TMPDIR", tmp);
    const QString notes = root_.path() + "/notes";
    QDir().mkpath(notes);
    qdtest::ScopedEnv notesEnv("QD_LOCK_DIR", notes);

    const QString data = root_.path() + "/data";
    QDir().mkpath(data);
    const QString mainDb = data + "/Zhevor.gdb";
    createDemoDb(mainDb, "demo/schema/zhevor_demo_rows.sql");
    storeConnection(mainDb);
    writeKeslinIni({ { "ZHEVOR", { { "Verze", "1.7.9" }, { "DbMin", "1.4.9" } } },
        { "JOQ", { { "Nazev", u8("JOQ 8 - evidence odpadů") }, { "Verze", "8.1.0.5" } } } });
    installProduct("JOQ8", "JOQ8.exe", 8, 1, 0, 4);
    addInstaller("JOQupg.exe");

    // Ravnel's program folder: the package, its step's program waiting for
    // a word.
    const QString program = root_.path() + "/program";
    copyTree(qdtest::sourcePath("demo/package"), program);
    ASSERT_EQ(::symlink(KESLIN_RAVNEL_BINARY, QFile::encodeName(program + "/ravnel").constData()), 0);
    const QString started = root_.path() + "/started";
    const QString go = root_.path() + "/go";
    {
        QFile script(program + "/exe/ZhevorKonv.exe");
        ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // It gives up once the test's folder is gone, whatever happened
        // to the test.
        script.write(
            QStringLiteral("#!/bin/sh\n: > '%1'\nwhile [ ! -e '%2' ] && [ -d '%3' ]; do sleep 0.05; done\n")
                .arg(started, go, root_.path())
                .toUtf8());
    }
    QFile::setPermissions(program + "/exe/ZhevorKonv.exe",
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QD_UNATTENDED"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    run.setProcessEnvironment(env);
    run.setWorkingDirectory(root_.path());
    run.setStandardErrorFile(root_.path() + "/ravnel.err");
    run.setStandardOutputFile(root_.path() + "/ravnel.out");
    run.start(program + "/ravnel", { QStringLiteral("-s") });
    ASSERT_TRUE(run.waitForStarted());
    const auto errText = [&] { return QString::fromUtf8(qdtest::readFile(root_.path() + "/ravnel.err")); };
    struct Release {
        QString go;
        QProcess& run;
        ~Release()
        {
            qdtest::writeFile(go, "");
            if (!run.waitForFinished(300000))
                run.kill();
        }
    } release { go, run };
    QElapsedTimer timer;
    timer.start();
    while (!QFileInfo::exists(started) && run.state() == QProcess::Running && timer.elapsed() < 240000)
        QThread::msleep(20);
    ASSERT_TRUE(QFileInfo::exists(started)) << errText().toStdString();

    {
        auto form = showWindow();
        ASSERT_FALSE(form->p_Terminated()) << boxTexts().join('\n').toStdString();
        EXPECT_FALSE(form->database().Connected());
        const QString rowText = lab(*form, "labDb2")->text();
        EXPECT_TRUE(rowText.startsWith(
            u8("Probíhá aktualizace databáze (program ravnel, proces %1,").arg(run.processId())))
            << rowText.toStdString();
        EXPECT_TRUE(form->labStav->text().startsWith(u8("Probíhá aktualizace databáze")))
            << form->labStav->text().toStdString();
        EXPECT_FALSE(form->offers().db);
        EXPECT_FALSE(form->offers().joq);
        EXPECT_FALSE(form->btnUpg->isEnabled());
        screenshot(*form, QStringLiteral("keslin_during_upgrade.png"));

        // The run goes on while the window is open.
        qdtest::writeFile(go, "");
        ASSERT_TRUE(run.waitForFinished(300000));
        EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(run.exitCode(), 0) << errText().toStdString();
        EXPECT_FALSE(form->database().Connected());
    }
    EXPECT_EQ(dbVersion(mainDb), "1.7.9");
    EXPECT_TRUE(runLines().isEmpty()) << runLines().join('\n').toStdString();
}
} // namespace
} // namespace keslintest
