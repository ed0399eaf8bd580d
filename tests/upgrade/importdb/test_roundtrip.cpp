// The kept span of the DDL script run through the upgrade script runner on a
// fresh database: isql-fb -x of the source and of the rebuilt database,
// over the objects of the span, are the same apart from generator values;
// for a schema with the objects of a real product database the system
// tables are the same too.

#include "upgrade/ImportDb.h"
#include "upgrade/ScriptRunner.h"
#include "upgrade/UpgradeRun.h"

#include "tests/support/fbschema.h"
#include "tests/support/fbtestdb.h"
#include "tests/support/testenv.h"

#include "platform/firebird/fbquery.h"
#include "platform/text/qdtext.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

// isql-fb -x of a closed embedded database, in the order isql writes it.
QString isqlExtract(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("isql-fb"),
        { QStringLiteral("-x"), QStringLiteral("-ch"), QStringLiteral("UTF8"), QStringLiteral("-user"),
            QStringLiteral("SYSDBA"), path });
    if (!p.waitForFinished(60000))
        return QStringLiteral("isql-fb did not finish");
    return QString::fromUtf8(p.readAllStandardOutput()) + QString::fromUtf8(p.readAllStandardError());
}

// What the span does not hold (the database header, roles and grants) and
// what differs by nature (generator values) are left out.
QString comparable(const QString& extract)
{
    QStringList kept;
    const QStringList lines = extract.split(QLatin1Char('\n'));
    bool skipStatement = false;
    for (const QString& line : lines) {
        const QString t = line.trimmed();
        if (skipStatement) {
            skipStatement = !t.endsWith(QLatin1Char(';'));
            continue;
        }
        if (t.contains(QLatin1StringView("CREATE DATABASE")) || t.startsWith(QLatin1StringView("/* Role:")))
            continue;
        if (t.startsWith(QLatin1StringView("GRANT ")) || t.startsWith(QLatin1StringView("CREATE ROLE"))
            || t.startsWith(QLatin1StringView("/* Grant"))
            || t.startsWith(QLatin1StringView("ALTER SEQUENCE"))
            || t.startsWith(QLatin1StringView("ALTER GENERATOR"))
            || t.startsWith(QLatin1StringView("SET GENERATOR"))) {
            skipStatement = !t.endsWith(QLatin1Char(';')) && !t.endsWith(QLatin1StringView("*/"));
            continue;
        }
        // Current values are statements of their own (cut above); START WITH
        // and INCREMENT of the CREATE line are the sequence's own and count.
        kept << line;
    }
    return kept.join(QLatin1Char('\n')).trimmed();
}

TEST(ImportDbRoundTrip, KeptSpanRebuildsTheSameObjects)
{
    if (QStandardPaths::findExecutable(QStringLiteral("isql-fb")).isEmpty())
        GTEST_SKIP() << "isql-fb is not installed";
    qdtest::TempDir logs;
    Upg.reset();
    Upg.LogDir = logs.path() + QLatin1Char('/');

    qdtest::EmbeddedDb source(qdtest::sourcePath(QStringLiteral("tests/database/extract/fixture_schema.sql")),
        QStringLiteral("source.fdb"));
    // A generator value that the rebuilt database does not carry, and a
    // start and increment that it does.
    source.run(
        QStringLiteral("SET GENERATOR GEN_A TO 42;\nCREATE SEQUENCE GEN_C START WITH 7 INCREMENT BY 3;"));
    QStringList script;
    p_ExtractMetadata(source.db(), script);
    ASSERT_FALSE(script.isEmpty());
    EXPECT_EQ(script.first(), QStringLiteral("/* Domain definitions */"));
    EXPECT_FALSE(script.contains(QStringLiteral("/* Grant Roles for this database */")));

    QString text;
    for (const QString& e : script)
        text += e + QStringLiteral("\r\n");
    const QString scriptFile = logs.file(QStringLiteral("script.sql"));
    {
        QFile f(scriptFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(qd::text::toWin1250(text));
    }

    qdtest::EmbeddedDb rebuilt({}, QStringLiteral("rebuilt.fdb"));
    EXPECT_TRUE(p_RunScriptFile(rebuilt.db(), scriptFile, logs.file(QStringLiteral("log.txt")), false,
        QStringLiteral("Probíhá aktualizace ...")));
    EXPECT_FALSE(Upg.UpgradeError);
    QFile log(logs.file(QStringLiteral("log.txt")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_FALSE(log.readAll().contains("... CHYBA")) << "a statement of the script failed";

    source.db().Close();
    rebuilt.db().Close();
    const QString a = comparable(isqlExtract(source.path()));
    const QString b = comparable(isqlExtract(rebuilt.path()));
    EXPECT_TRUE(a.contains(QStringLiteral("CREATE VIEW V_SEZNAM")));
    EXPECT_EQ(a.toStdString(), b.toStdString());
}

// Writes the kept span of source's script (WIN1250, as the rebuild does) and
// runs it through the upgrade script runner on target.
void runKeptSpan(qdtest::EmbeddedDb& source, qdtest::EmbeddedDb& target, const qdtest::TempDir& logs)
{
    QStringList script;
    p_ExtractMetadata(source.db(), script);
    QString text;
    for (const QString& e : script)
        text += e + QStringLiteral("\r\n");
    const QString scriptFile = logs.file(QStringLiteral("rich.sql"));
    qdtest::writeFile(scriptFile, qd::text::toWin1250(text));
    const QString logFile = logs.file(QStringLiteral("rich_log.txt"));
    EXPECT_TRUE(
        p_RunScriptFile(target.db(), scriptFile, logFile, false, QStringLiteral("Probíhá aktualizace ...")));
    EXPECT_FALSE(Upg.UpgradeError);
    EXPECT_FALSE(qdtest::readFile(logFile).contains("... CHYBA")) << "a statement of the script failed";
}

// Procedure and trigger bodies with inline comments and a literal 'a/*b',
// descriptions, views in an order other than their ids, parameters of every
// kind: the objects come out of the runner exactly as they went in.
TEST(ImportDbRoundTrip, RichSchemaThroughTheScriptRunner)
{
    if (!qdtest::haveIsql())
        GTEST_SKIP() << "isql-fb is not installed";
    qdtest::TempDir logs;
    Upg.reset();
    Upg.LogDir = logs.path() + QLatin1Char('/');
    qdtest::EmbeddedDb source(qdtest::sourcePath(QStringLiteral("tests/database/extract/rich_schema.sql")),
        QStringLiteral("source.fdb"));
    qdtest::EmbeddedDb rebuilt({}, QStringLiteral("rebuilt.fdb"));
    runKeptSpan(source, rebuilt, logs);

    const auto joined = [](const QStringList& l) { return l.join(QLatin1Char('\n')).toStdString(); };
    EXPECT_EQ(joined(qdtest::schemaCatalogue(source.db(), false)),
        joined(qdtest::schemaCatalogue(rebuilt.db(), false)));
    source.db().Close();
    rebuilt.db().Close();
    EXPECT_EQ(joined(qdtest::isqlParagraphs(qdtest::isqlExtract(source.path()), false)),
        joined(qdtest::isqlParagraphs(qdtest::isqlExtract(rebuilt.path()), false)));
}

} // namespace
