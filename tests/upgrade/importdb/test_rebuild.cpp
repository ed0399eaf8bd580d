// The import-database rebuild end to end on the demo database: the demo
// product database is upgraded through the demo package's scripts to 1.7.9, the rebuild runs on it, and the
// backup it leaves is restored and read: the import columns are there, the dropped keys and triggers are not,
// the six code lists equal the main database's, the working files are gone.

#include "upgrade/ImportDb.h"
#include "upgrade/ScriptRunner.h"
#include "upgrade/UpgradeRun.h"

#include "ravnelfixture.h"
#include "tests/support/fbschema.h"
#include "tests/support/fbtestdb.h"
#include "tests/support/testenv.h"

#include "platform/firebird/fbdb.h"
#include "platform/firebird/fbquery.h"
#include "platform/firebird/fbservices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

QStringList rows(qd::fb::Database& db, const QString& sql)
{
    if (!db.Connected())
        db.Open();
    db.DefaultTransaction().StartIfNeeded();
    qd::fb::Query q(&db, &db.DefaultTransaction());
    q.SetSQLText(sql);
    q.ExecQuery();
    QStringList out;
    while (!q.Eof()) {
        QStringList values;
        for (int i = 0; i < q.FieldCount(); ++i)
            values << (q.Fields(i).IsNull() ? QStringLiteral("<null>") : q.Fields(i).AsString());
        out << values.join(QLatin1Char('|'));
        q.Next();
    }
    return out;
}

qint64 count(qd::fb::Database& db, const QString& sql)
{
    const QStringList r = rows(db, sql);
    return r.isEmpty() ? -1 : r.first().toLongLong();
}

class ImportDbRebuild : public ::testing::Test {
protected:
    void SetUp() override
    {
        Upg.reset();
        Upg.LogDir = logs.path() + QLatin1Char('/');
        mainPath = dir.file(QStringLiteral("Zhevor.gdb"));
        // Without the record rows: their duplicate codes are cleared by the
        // pre-upgrade checks, which this test does not run.
        qdtest::createZhevorDb(mainPath, QStringLiteral("1.4.9"), qdtest::ZhevorRows::None);
        main.DatabaseName = mainPath;
        main.DBParams = qdtest::zhevorParams();
        const QString sql = qdtest::sourcePath(QStringLiteral("demo/package/sql/"));
        for (const char* step :
            { "1.4.9_1.5.2", "1.5.2_1.6.0", "1.6.0_1.7.0", "1.7.0_1.7.9", "1.7.9_data" }) {
            const QString script = sql + QStringLiteral("zhevor_upd_%1.sql").arg(QString::fromLatin1(step));
            ASSERT_TRUE(p_RunScriptFile(main, script, logs.file(QStringLiteral("upgrade.txt")), false,
                QStringLiteral("Probíhá aktualizace ...")))
                << step;
        }
        ASSERT_FALSE(Upg.UpgradeError);
        main.DefaultTransaction().StartIfNeeded();
        main.DefaultTransaction().Commit();
        Upg.MainDbVersion = QStringLiteral("1.7.9");
    }

    void TearDown() override
    {
        if (main.Connected())
            main.Close();
        Upg.reset();
    }

    qdtest::TempDir dir;
    qdtest::TempDir logs;
    QString mainPath;
    qd::fb::Database main;
};

TEST_F(ImportDbRebuild, BackupRestoresToTheImportLayout)
{
    // An old import database and a leftover working database are replaced.
    qdtest::createZhevorDb(dir.file(QStringLiteral("dbimex.gdb")), QStringLiteral("1.7.0"));
    qdtest::createZhevorDb(dir.file(QStringLiteral("dbimex_.gdb")), QStringLiteral("1.7.0"));

    std::vector<std::pair<QString, bool>> arch;
    ASSERT_TRUE(p_RebuildImportDb(
        main, [&](const QString& text, bool visible) { arch.emplace_back(text, visible); }));
    EXPECT_FALSE(Upg.UpgradeError);
    ASSERT_FALSE(arch.empty());
    EXPECT_EQ(arch.front().first, QStringLiteral("Probíhá aktualizace importní databáze ..."));
    EXPECT_FALSE(arch.back().second);
    EXPECT_EQ(Upg.host().statusText(), QStringLiteral("Aktualizace importní databáze byla dokončena."));

    // Only the backup is left of the working files.
    const QStringList files = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(files, (QStringList { QStringLiteral("Zhevor.gdb"), QStringLiteral("dbimex_.gbk") }));
    // The script and the log of the run are in the log folder.
    EXPECT_TRUE(QFile::exists(logs.file(QStringLiteral("dbimex_meta_1.7.9.sql"))));
    QFile log(logs.file(QStringLiteral("dbimex_1.7.9.txt")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray logText = log.readAll();
    EXPECT_TRUE(logText.contains("START AKTUALIZACE DBIMEX 1.7.9"));
    EXPECT_TRUE(logText.contains("KONEC AKTUALIZACE DBIMEX 1.7.9"));
    EXPECT_FALSE(logText.contains("... CHYBA"));

    const QString restored = dir.file(QStringLiteral("restored.gdb"));
    {
        qd::fb::ServiceManager svc(QString(), QStringLiteral("SYSDBA"), QString());
        svc.Attach();
        ASSERT_TRUE(svc.Restore(dir.file(QStringLiteral("dbimex_.gbk")), restored));
        svc.Detach();
    }
    qd::fb::Database imp;
    imp.DatabaseName = restored;
    imp.DBParams = qdtest::zhevorParams();

    EXPECT_EQ(rows(imp,
                  QStringLiteral("SELECT VALUE_S, SPRAVCE FROM QXR$PARAMS WHERE UZIV = 'QXR$PARAMS' AND "
                                 "SEKCE = 'DATABASE' AND NAZEV = 'VERSION'")),
        QStringList { QStringLiteral("1.7.9|1") });
    const char* const columns[][2]
        = { { "SUBJEKT", "ID_SUBQXR" }, { "SUBJEKT", "ID_SUBOBEC" }, { "SUBJEKT", "IDENTIFIKATOR" },
              { "SUB_KON", "ID_KONQXR" }, { "POVOLODP", "ID_UPRESQXR" }, { "ODPEVI", "ID_ODPEVIQXR" },
              { "ODBER", "ID_ODBERQXR" }, { "IDLIST", "ID_IDLQXR" }, { "DBIMEX_ID_SYNCHRO", "ID_ZHEVOR" } };
    for (const auto& c : columns)
        EXPECT_EQ(
            count(imp,
                QStringLiteral("SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = '%1' "
                               "AND RDB$FIELD_NAME = '%2'")
                    .arg(QString::fromLatin1(c[0]), QString::fromLatin1(c[1]))),
            1)
            << c[0] << "." << c[1];
    // The NOT NULL flags are gone: a row without them goes in.
    EXPECT_EQ(count(imp,
                  QStringLiteral("SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = "
                                 "'ZARSKLADKA' AND RDB$FIELD_NAME IN ('KOD_SKLADKA', 'ID_SUBMAJ') AND "
                                 "RDB$NULL_FLAG = 1")),
        0);
    for (const char* fk : { "FK_SPE_PRE", "FK_ODPEVI_VRAK", "FK_SUBKON_UZIVATEL" })
        EXPECT_EQ(
            count(imp,
                QStringLiteral("SELECT COUNT(*) FROM RDB$RELATION_CONSTRAINTS WHERE RDB$CONSTRAINT_NAME "
                               "= '%1'")
                    .arg(QString::fromLatin1(fk))),
            0)
            << fk;
    // Keys to tables outside the code lists stay.
    EXPECT_EQ(count(imp,
                  QStringLiteral("SELECT COUNT(*) FROM RDB$RELATION_CONSTRAINTS WHERE RDB$CONSTRAINT_NAME = "
                                 "'FK_PROVOZOVNA_SUBJEKT'")),
        1);
    for (const QString& trigger : p_ImportDroppedTriggers())
        EXPECT_EQ(count(imp,
                      QStringLiteral("SELECT COUNT(*) FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME = '%1'")
                          .arg(trigger)),
            0)
            << trigger.toStdString();
    EXPECT_EQ(
        count(imp, QStringLiteral("SELECT COUNT(*) FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME = 'ODPEVI_BI'")),
        1);
    EXPECT_EQ(
        count(imp,
            QStringLiteral("SELECT COUNT(*) FROM RDB$PROCEDURES WHERE RDB$PROCEDURE_NAME = 'P_GET_LOGIN'")),
        1);

    for (const QString& table : p_ImportCopiedTables()) {
        const QString sql = QStringLiteral("SELECT * FROM %1 ORDER BY 1").arg(table);
        const QStringList source = rows(main, sql);
        EXPECT_FALSE(source.isEmpty()) << table.toStdString();
        EXPECT_EQ(rows(imp, sql), source) << table.toStdString();
    }
    // The import database holds no other rows of the product database.
    EXPECT_EQ(count(imp, QStringLiteral("SELECT COUNT(*) FROM SUBJEKT")), 0);
    imp.Close();
}

TEST_F(ImportDbRebuild, ADatabaseInUseStopsTheRebuildWithAWarning)
{
    const TImportDbNames names = p_ImportDbNames(mainPath);
    qdtest::createZhevorDb(names.WorkingDb, QStringLiteral("1.7.0"));
    qd::fb::Database holder;
    holder.DatabaseName = names.WorkingDb;
    holder.DBParams = qdtest::zhevorParams();
    holder.Open();
    EXPECT_FALSE(p_RebuildImportDb(main, {}));
    holder.Close();
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("dbimex_.gbk"))));
}

// A backup that cannot be written: the rebuild does not report success and
// keeps the working database, the only copy of the new import database.
TEST_F(ImportDbRebuild, AFailedBackupKeepsTheWorkingDatabase)
{
    ASSERT_TRUE(QDir().mkpath(dir.file(QStringLiteral("dbimex_.gbk/blocked"))));
    EXPECT_FALSE(p_RebuildImportDb(main, {}));
    EXPECT_TRUE(QFile::exists(dir.file(QStringLiteral("dbimex_.gdb"))));
    EXPECT_NE(Upg.host().statusText(), QStringLiteral("Aktualizace importní databáze byla dokončena."));
}

// The new backup never replaces a file: a "dbimex_.gbk" already there (the
// previous rebuild's, or a person's) is kept beside it under a fresh name,
// and a person's "dbreidx.gdb" is left alone.
TEST_F(ImportDbRebuild, AnEarlierBackupAndAUsersFilesStay)
{
    const QByteArray own("moje vlastní");
    for (const char* name : { "dbimex_.gbk", "dbreidx.gdb" }) {
        QFile f(dir.file(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(own) == own.size());
    }
    ASSERT_TRUE(p_RebuildImportDb(main, {}));
    const QStringList kept = QDir(dir.path()).entryList({ QStringLiteral("dbimex__*.gbk") });
    ASSERT_EQ(kept.size(), 1) << QDir(dir.path()).entryList().join(u' ').toStdString();
    for (const QString& name : { kept.first(), QStringLiteral("dbreidx.gdb") }) {
        QFile f(dir.file(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        EXPECT_EQ(f.readAll(), own) << name.toStdString();
    }
    EXPECT_GT(QFileInfo(dir.file(QStringLiteral("dbimex_.gbk"))).size(), own.size());
}

// The import database restored from the backup, connected.
void restoreBackup(const QString& backup, const QString& target, qd::fb::Database& db)
{
    {
        qd::fb::ServiceManager svc(QString(), QStringLiteral("SYSDBA"), QString());
        svc.Attach();
        ASSERT_TRUE(svc.Restore(backup, target));
        svc.Detach();
    }
    db.DatabaseName = target;
    db.DBParams = qdtest::zhevorParams();
    db.Open();
}

// The scratch database runs its script without waiting for the disk at
// every commit; the backup carries the main database's setting, whichever
// it is, into the import databases the products restore.
TEST_F(ImportDbRebuild, TheScratchDatabaseHasNoForcedWritesAndTheBackupTheMainDatabases)
{
    const TImportDbNames names = p_ImportDbNames(mainPath);
    qd::fb::Database scratch;
    scratch.SQLDialect = 3;
    ASSERT_TRUE(p_CreateDatabase(main, scratch, names.WorkingDb, QStringLiteral("SYSDBA"), 8192, true,
        QStringLiteral("1.7.9"), QString()));
    EXPECT_FALSE(scratch.Info().forcedWrites);
    scratch.DropDatabase();

    for (const bool forced : { false, true }) {
        main.Close();
        main.SetForcedWrites(forced);
        main.Open();
        ASSERT_EQ(main.Info().forcedWrites, forced);
        ASSERT_TRUE(p_RebuildImportDb(main, {})) << forced;
        qd::fb::Database imp;
        const QString restored = dir.file(QStringLiteral("restored_%1.gdb").arg(int(forced)));
        restoreBackup(dir.file(QStringLiteral("dbimex_.gbk")), restored, imp);
        EXPECT_EQ(imp.Info().forcedWrites, forced);
        imp.Close();
        QFile::remove(dir.file(QStringLiteral("dbimex_.gbk")));
    }
}

// One ordinary object of a product database that the script of the
// rebuild once lost or wrote so that the engine refused it.
struct TAddedObject {
    const char* name;
    const char* sql; // statements end with ";", PSQL bodies with "^"
};

const TAddedObject kAddedObjects[] = {
    { "ViewWithCheckOption",
        "CREATE VIEW V_ZUJ_PRAHA (NUTS5, NAZEV, NUTS4) AS SELECT NUTS5, NAZEV, NUTS4 FROM ZUJ WHERE NUTS4 = "
        "'CZ0100' WITH CHECK OPTION;" },
    { "TextBlobParameter",
        "SET TERM ^ ;\nCREATE PROCEDURE P_DELKA (P_TEXT BLOB SUB_TYPE TEXT) RETURNS (R_DELKA INTEGER) AS\n"
        "BEGIN\n  R_DELKA = CHAR_LENGTH(P_TEXT);\n  SUSPEND;\nEND^\nSET TERM ; ^" },
    { "DefaultedParameterReliedOnByAView",
        "SET TERM ^ ;\nCREATE PROCEDURE P_KRAJE (P_OD VARCHAR(6) = '') RETURNS (NUTS3 VARCHAR(6), NAZEV "
        "VARCHAR(60)) AS\nBEGIN\n  FOR SELECT NUTS3, NAZEV FROM KRAJ WHERE NUTS3 >= :P_OD INTO :NUTS3, "
        ":NAZEV DO\n"
        "    SUSPEND;\nEND^\nSET TERM ; ^\nCREATE VIEW V_KRAJE (NUTS3, NAZEV) AS SELECT NUTS3, NAZEV FROM "
        "P_KRAJE;" },
    { "ComputedColumnOverALaterTable",
        "ALTER TABLE OKRES ADD POCET_ZUJ COMPUTED BY ((SELECT COUNT(*) FROM ZUJ WHERE ZUJ.NUTS4 = "
        "OKRES.NUTS4));" },
    { "KeyIndexNamedInAPlan",
        "CREATE TABLE CISELNIK (KOD VARCHAR(10) NOT NULL, NAZEV VARCHAR(60), CONSTRAINT PK_CISELNIK PRIMARY "
        "KEY "
        "(KOD) USING DESCENDING INDEX IX_CISELNIK_KOD);\nSET TERM ^ ;\nCREATE PROCEDURE P_CISELNIK (P_OD "
        "VARCHAR(10)) "
        "RETURNS (KOD VARCHAR(10)) AS\nBEGIN\n  FOR SELECT KOD FROM CISELNIK WHERE KOD >= :P_OD PLAN "
        "(CISELNIK "
        "INDEX (IX_CISELNIK_KOD)) INTO :KOD DO\n    SUSPEND;\nEND^\nSET TERM ; ^" },
    { "DomainOfCharacterSetNone",
        "CREATE DOMAIN T_SUROVY AS VARCHAR(20) CHARACTER SET NONE;\nALTER TABLE OKEC ADD SUROVY T_SUROVY;" },
};

class ImportDbRebuildOf : public ImportDbRebuild, public ::testing::WithParamInterface<TAddedObject> { };

// The import database restored from the backup has the schema of the main
// database with the import changes made on it: the main database is copied,
// the copy converted as the rebuild converts the import database, and both
// compared by isql-fb -x and the system tables (roles and grants are no
// part of the import database).
TEST_P(ImportDbRebuildOf, ImportDatabaseHasTheMainDatabasesSchema)
{
    if (!qdtest::haveIsql())
        GTEST_SKIP() << "isql-fb is not installed";
    qdtest::runSqlScript(main, QString::fromLatin1(GetParam().sql));
    ASSERT_TRUE(p_RebuildImportDb(main, {}));
    EXPECT_FALSE(Upg.UpgradeError);

    main.Close();
    const QString expectedPath = dir.file(QStringLiteral("expected.gdb"));
    ASSERT_TRUE(QFile::copy(mainPath, expectedPath));
    qd::fb::Database expected;
    expected.DatabaseName = expectedPath;
    expected.DBParams = qdtest::zhevorParams();
    expected.SQLDialect = 3;
    p_ConvertImportSchema(expected);
    qd::fb::Database imp;
    const QString restored = dir.file(QStringLiteral("restored.gdb"));
    restoreBackup(dir.file(QStringLiteral("dbimex_.gbk")), restored, imp);

    const auto joined = [](const QStringList& l) { return l.join(QLatin1Char('\n')).toStdString(); };
    EXPECT_EQ(joined(qdtest::schemaCatalogue(expected, false)), joined(qdtest::schemaCatalogue(imp, false)));
    expected.Close();
    imp.Close();
    EXPECT_EQ(joined(qdtest::isqlParagraphs(qdtest::isqlExtract(expectedPath), false)),
        joined(qdtest::isqlParagraphs(qdtest::isqlExtract(restored), false)));
}

INSTANTIATE_TEST_SUITE_P(Objects, ImportDbRebuildOf, ::testing::ValuesIn(kAddedObjects),
    [](const ::testing::TestParamInfo<TAddedObject>& info) { return std::string(info.param.name); });

} // namespace
