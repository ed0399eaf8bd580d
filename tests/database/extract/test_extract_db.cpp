// The script writer against a real database: one fixture database with an
// object of every kind, each section compared with its golden text (the
// files in golden/; QD_UPDATE_GOLDEN=1 rewrites them after a deliberate
// change, to be reviewed in the diff).

#include "database/QDextract.h"

#include "tests/support/fbtestdb.h"
#include "tests/support/testenv.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

// Joins the entries as the script file holds them, then turns every CRLF into LF, including those
// inside entries, so golden files compare with plain LF. For example, the entries "A;" and
// CRLF+"B" give A; LF LF B LF.
QString scriptText(const QStringList& items)
{
    // Every entry followed by a line break, as the script file is written.
    QString text;
    for (const QString& e : items)
        text += e + QStringLiteral("\r\n");
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
}

// With QD_UPDATE_GOLDEN set, the golden file is rewritten and nothing is compared, so the run
// passes unless the file cannot be written. Otherwise the file must exist and match exactly;
// comparing std::string makes gtest print both texts on a mismatch.
void expectGolden(const QString& name, const QStringList& items)
{
    const QString path = qdtest::sourcePath(QStringLiteral("tests/database/extract/golden/") + name);
    const QString actual = scriptText(items);
    if (qEnvironmentVariableIsSet("QD_UPDATE_GOLDEN")) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(actual.toUtf8());
        return;
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    EXPECT_EQ(QString::fromUtf8(f.readAll()).toStdString(), actual.toStdString()) << name.toStdString();
}

// One embedded database, built from fixture_schema.sql, is shared by every test of the suite; db_
// is owned here and deleted in TearDownTestSuite.
class ExtractDb : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        db_ = new qdtest::EmbeddedDb(
            qdtest::sourcePath(QStringLiteral("tests/database/extract/fixture_schema.sql")),
            QStringLiteral("fixture.fdb"));
    }
    static void TearDownTestSuite()
    {
        delete db_;
        db_ = nullptr;
    }
    // Uses a fresh TFIBExtract per call, so Items() holds this extraction alone. An empty name
    // means every object of the kind, and an empty type set asks for no extra parts.
    QStringList extract(TExtractObjectTypes type, const QString& name = {}, const TExtractTypes& types = {})
    {
        TFIBExtract x(&db_->db());
        x.ExtractObject(type, name, types);
        return x.Items();
    }
    static qdtest::EmbeddedDb* db_;
};

qdtest::EmbeddedDb* ExtractDb::db_ = nullptr;

TEST_F(ExtractDb, WholeDatabaseScript)
{
    // Entry 2 carries the fixture's path, which changes from run to run. It is checked, then
    // replaced with fixed text before the golden comparison; ASSERT_GE guards the index.
    QStringList items = extract(eoDatabase);
    // The header names the fixture's own path.
    ASSERT_GE(items.size(), 3);
    EXPECT_TRUE(
        items.at(2).startsWith(QStringLiteral("/* CREATE DATABASE '") + db_->path() + QLatin1Char('\'')));
    items[2] = QStringLiteral("/* CREATE DATABASE 'fixture.fdb' PAGE_SIZE 8192\r\n");
    expectGolden(QStringLiteral("database.sql"), items);
}

TEST_F(ExtractDb, SectionsOneByOne)
{
    expectGolden(QStringLiteral("domains.sql"), extract(eoDomain));
    // A name narrows a section to one object, and the set of TExtractTypes adds the parts written
    // along with it.
    expectGolden(
        QStringLiteral("domains_of_table.sql"), extract(eoDomain, QStringLiteral("T_A"), { etTable }));
    expectGolden(QStringLiteral("table_t_a.sql"), extract(eoTable, QStringLiteral("T_A")));
    expectGolden(QStringLiteral("table_t_b_all.sql"),
        extract(eoTable, QStringLiteral("T_B"),
            { etDomain, etIndex, etForeign, etCheck, etTrigger, etGrant, etData }));
    expectGolden(QStringLiteral("indexes.sql"), extract(eoIndexes));
    expectGolden(QStringLiteral("index_one.sql"), extract(eoIndexes, QStringLiteral("IX_A_DATUM")));
    expectGolden(QStringLiteral("foreign.sql"), extract(eoForeign));
    expectGolden(QStringLiteral("generators.sql"), extract(eoGenerator));
    expectGolden(QStringLiteral("views.sql"), extract(eoView));
    expectGolden(QStringLiteral("checks.sql"), extract(eoChecks));
    expectGolden(QStringLiteral("exceptions.sql"), extract(eoException));
    expectGolden(QStringLiteral("procedures.sql"), extract(eoProcedure));
    expectGolden(QStringLiteral("procedure_alter.sql"),
        extract(eoProcedure, QStringLiteral("P_SEZNAM"), { etAlterProc }));
    expectGolden(QStringLiteral("triggers.sql"), extract(eoTrigger));
    expectGolden(QStringLiteral("roles.sql"), extract(eoRole));
    expectGolden(QStringLiteral("data_t_a.sql"), extract(eoData, QStringLiteral("T_A")));
}

TEST_F(ExtractDb, TransactionStartedByTheCallIsCommitted)
{
    // Committed first so the first call starts with no transaction. An extraction that had to
    // start one commits it, while a transaction already running is left active.
    qd::fb::Transaction& tr = db_->db().DefaultTransaction();
    if (tr.Active())
        tr.Commit();
    extract(eoGenerator);
    EXPECT_FALSE(tr.Active());
    tr.StartTransaction();
    extract(eoGenerator);
    EXPECT_TRUE(tr.Active());
    tr.Commit();
}

TEST_F(ExtractDb, ShowSystemChangesNothing)
{
    TFIBExtract a(&db_->db());
    TFIBExtract b(&db_->db());
    // On this fixture, the system objects add nothing to the whole-database script.
    b.ShowSystem = true;
    a.ExtractObject(eoDatabase);
    b.ExtractObject(eoDatabase);
    EXPECT_EQ(a.Items(), b.Items());
}

TEST_F(ExtractDb, ComponentReferences)
{
    // A transaction brings its database; a database never replaces a set transaction.
    qd::fb::Transaction other(&db_->db());
    TFIBExtract x(&other);
    EXPECT_EQ(x.Database(), &db_->db());
    EXPECT_EQ(x.Transaction(), &other);
    // Clearing the database and setting it again must not replace the transaction chosen at
    // construction.
    x.SetDatabase(nullptr);
    x.SetDatabase(&db_->db());
    EXPECT_EQ(x.Transaction(), &other);
    // Built from a database, the extractor uses that database's default transaction.
    TFIBExtract y(&db_->db());
    EXPECT_EQ(y.Transaction(), &db_->db().DefaultTransaction());
}

TEST_F(ExtractDb, HelpersReadTheCatalogue)
{
    // GetArrayField gives each dimension's bounds with a trailing space. GetCharacterSets names
    // set 51 but gives nothing for set 0. GetFieldType turns scale -2 into two decimals and gives
    // an empty string for an unknown type code.
    TFIBExtract x(&db_->db());
    EXPECT_EQ(x.GetArrayField(QStringLiteral("T_MATICE")), QStringLiteral("[1:10, 0:5] "));
    const short win1250 = 51;
    EXPECT_EQ(x.GetCharacterSets(win1250, 0, false), QStringLiteral(" CHARACTER SET WIN1250"));
    EXPECT_EQ(x.GetCharacterSets(0, 0, false), QString());
    EXPECT_EQ(x.GetFieldType(16, 1, -2, 0, 15, 8), QStringLiteral("NUMERIC(15, 2)"));
    EXPECT_EQ(x.GetFieldType(37, 0, 0, 40, 0, 40), QStringLiteral("VARCHAR(40)"));
    EXPECT_EQ(x.GetFieldType(99, 0, 0, 0, 0, 0), QString());
}

} // namespace
