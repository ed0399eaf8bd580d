// A full update of a fixture installation: Keslin starts the real Ravnel
// (as "Ravnel.exe -s" from the update folder, beside the upgrade package),
// reads the database version again and then runs the product installers.
#include "../window/keslinfixture.h"

#include "platform/firebird/fbdb.h"
#include "platform/registry/registry.h"
#include "tests/support/fbtestdb.h"

#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QPushButton>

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

} // namespace
} // namespace keslintest
