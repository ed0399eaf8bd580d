// The whole-database script of a schema with the objects of a real product
// database (rich_schema.sql) re-creates it: run by isql-fb on a new
// database, isql-fb -x and the system tables of the two are the same, and
// the INSERT statements of every table load the same rows into it.

#include "database/QDextract.h"

#include "platform/text/qdtext.h"
#include "tests/support/fbschema.h"
#include "tests/support/fbtestdb.h"
#include "tests/support/testenv.h"

#include <gtest/gtest.h>

namespace {

std::string lines(const QStringList& list) { return list.join(QLatin1Char('\n')).toStdString(); }

void writeScript(const QString& path, const QStringList& entries)
{
    QString text;
    for (const QString& e : entries)
        text += e + QStringLiteral("\r\n");
    qdtest::writeFile(path, qd::text::toWin1250(text));
}

const QStringList kTables = { QStringLiteral("ZUJ_RICH"), QStringLiteral("ADRESA"), QStringLiteral("POLOZKA"),
    QStringLiteral("HODNOTY") };

TEST(ExtractRoundTrip, WholeScriptRecreatesTheDatabaseAndItsData)
{
    if (!qdtest::haveIsql())
        GTEST_SKIP() << "isql-fb is not installed";
    qdtest::TempDir dir;
    qdtest::EmbeddedDb source(qdtest::sourcePath(QStringLiteral("tests/database/extract/rich_schema.sql")),
        QStringLiteral("source.fdb"));
    TFIBExtract x(&source.db());
    x.ExtractObject(eoDatabase);
    const QStringList script = x.Items();
    // The engine's own triggers of a view WITH CHECK OPTION are no part of it.
    EXPECT_FALSE(script.join(QLatin1Char('\n')).contains(QLatin1StringView("CHECK_")));
    writeScript(dir.file(QStringLiteral("schema.sql")), script);
    QStringList data;
    for (const QString& table : kTables) {
        x.ExtractObject(eoData, table);
        data << x.Items();
    }
    data << QStringLiteral("COMMIT;");
    writeScript(dir.file(QStringLiteral("data.sql")), data);

    qdtest::EmbeddedDb rebuilt({}, QStringLiteral("rebuilt.fdb"));
    rebuilt.db().Close();
    source.db().Close();
    const QString failed = qdtest::runIsqlScript(
        rebuilt.path(), dir.file(QStringLiteral("schema.sql")), QStringLiteral("WIN1250"));
    ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();

    EXPECT_EQ(lines(qdtest::isqlParagraphs(qdtest::isqlExtract(source.path()))),
        lines(qdtest::isqlParagraphs(qdtest::isqlExtract(rebuilt.path()))));
    EXPECT_EQ(lines(qdtest::schemaCatalogue(source.db())), lines(qdtest::schemaCatalogue(rebuilt.db())));
    source.db().Close();
    rebuilt.db().Close();

    const QString loadFailed = qdtest::runIsqlScript(
        rebuilt.path(), dir.file(QStringLiteral("data.sql")), QStringLiteral("WIN1250"));
    EXPECT_TRUE(loadFailed.isEmpty()) << loadFailed.toStdString();
    for (const QString& table : kTables) {
        const QStringList rows = qdtest::tableRows(source.db(), table);
        EXPECT_FALSE(rows.isEmpty()) << table.toStdString();
        EXPECT_EQ(lines(rows), lines(qdtest::tableRows(rebuilt.db(), table))) << table.toStdString();
    }
}

} // namespace
