// The runner and the statement executor on a real embedded database: what
// runs, what is logged (byte for byte, time stamps masked) and what stops a
// script.
#include "upgrade/ScriptParser.h"
#include "upgrade/ScriptRunner.h"
#include "upgrade/StatementExecutor.h"
#include "upgrade/UpgradeLog.h"
#include "upgrade/UpgradeRun.h"
#include "upgrade/VersionChain.h"

#include "tests/support/fbtestdb.h"
#include "tests/support/testenv.h"

#include "platform/firebird/fbquery.h"
#include "platform/msgbox/msgbox.h"
#include "platform/text/qdtext.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace {

const QString kSchema = qdtest::sourcePath("demo/schema/zhevor_schema.sql");

QByteArray readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void writeWin1250(const QString& path, const QString& text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(qd::text::toWin1250(text));
}

// Time stamps vary: every "<stamp> ... " at the start of a line becomes "T ... ".
QString maskTimes(const QString& log)
{
    static const QRegularExpression stamp(
        QStringLiteral("(^|\\n)[^\\n]*? \\.\\.\\. (OK|CHYBA!!!|START|KONEC|AKTUALIZACE)"));
    QString masked = log;
    masked.replace(stamp, QStringLiteral("\\1T ... \\2"));
    return masked;
}

qint64 count(qd::fb::Database& db, const QString& sql)
{
    if (!db.Connected())
        db.Open();
    qd::fb::Query q(&db);
    q.SetSQLText(sql);
    q.ExecQuery();
    const qint64 n = q.Fields(0).AsInt64();
    q.Close();
    return n;
}

// The message the server gives for a statement, taken the same way the
// executor takes it.
QString failureMessage(qd::fb::Database& db, const QString& sql)
{
    if (!db.Connected())
        db.Open();
    qd::fb::Query q(&db);
    q.ParamCheck = false;
    q.SetSQLText(sql);
    try {
        q.Prepare();
        q.ExecQuery();
        q.GetTransaction()->CommitRetaining();
    } catch (const qd::fb::FbError& e) {
        if (db.DefaultTransaction().Active())
            db.DefaultTransaction().Rollback();
        return e.message();
    }
    ADD_FAILURE() << "statement did not fail: " << sql.toStdString();
    return {};
}

const QString D(80, u'-');

qint64 committedCount(const qdtest::EmbeddedDb& fixture, const QString& sql);

QString ok(const QString& statement)
{
    return "----------\r\nT ... OK\r\n\r\n" + statement + "\r\n----------\r\n\r\n";
}

QString chyba(const QString& statement, const QString& message)
{
    return "----------\r\nT ... CHYBA!!!\r\n\r\n" + statement + "\r\n\r\n" + message
        + "\r\n----------\r\n\r\n";
}

class RunnerDb : public ::testing::Test {
protected:
    void SetUp() override
    {
        Upg.reset();
        Upg.Host = &host;
        Upg.ProgramDir = package.path() + "/";
        Upg.LogDir = logs.path() + "/";
    }
    void TearDown() override
    {
        Upg.Host = nullptr;
        Upg.reset();
    }

    QString sqlFile(const QString& name) const { return package.path() + "/sql/" + name; }

    // A table RADKY and the script "ztrata.sql" of 50 inserts into it; the
    // id of the fixture's own attachment, the one the script runs on.
    qint64 prepareInsertScript(qdtest::EmbeddedDb& fixture) const
    {
        fixture.run("CREATE TABLE RADKY (ID INTEGER NOT NULL PRIMARY KEY);");
        QString script;
        for (int i = 1; i <= 50; ++i)
            script += QStringLiteral("INSERT INTO RADKY VALUES (%1);\r\n").arg(i);
        writeWin1250(sqlFile("ztrata.sql"), script);
        return count(fixture.db(), "SELECT CURRENT_CONNECTION FROM RDB$DATABASE");
    }

    qdtest::TempDir package;
    qdtest::TempDir logs;
    TWindowlessHost host;
};

TEST_F(RunnerDb, ScriptWithCommentsTermBlocksToleratedFailuresAndNoFinalLineEnd)
{
    qdtest::EmbeddedDb fixture(kSchema, "Zhevor.gdb");
    qd::fb::Database& db = fixture.db();

    const QString script
        = QString::fromUtf8("SET SQL DIALECT 3;\r\n"
                            "SET NAMES WIN1250;\r\n"
                            "/* Aktualizace 1.7.8 -> 1.7.9 */\r\n"
                            "-- tabulka\r\n"
                            "\r\n"
                            "CREATE TABLE ZKOUSKA (\r\n"
                            "  ID INTEGER NOT NULL,\r\n"
                            "  NAZEV VARCHAR(40)\r\n"
                            ");\r\n"
                            "SET TERM ^ ;\r\n"
                            "CREATE PROCEDURE P_ZKOUSKA (A INTEGER) RETURNS (B INTEGER) AS\r\n"
                            "BEGIN\r\n"
                            "  B = :A + 1;\r\n"
                            "  SUSPEND;\r\n"
                            "END^\r\n"
                            "SET TERM ; ^\r\n"
                            "DROP TABLE NEEXISTUJE;\r\n"
                            "ERRORMESSAGE_OFF\r\n"
                            "INSERT INTO NEEXISTUJE VALUES (1);\r\n"
                            "ERRORMESSAGE_ON\r\n"
                            "INSERT INTO ZKOUSKA (ID, NAZEV)\r\n"
                            "VALUES (1, 'Žluťoučký kůň: :x')\r\n"
                            ";\r\n"
                            "INSERT INTO ZKOUSKA (ID, NAZEV) VALUES (2, 'konec');");
    writeWin1250(sqlFile("zhevor_upd_1.7.8_1.7.9.sql"), script);

    const QString dropMessage = failureMessage(db, "DROP TABLE NEEXISTUJE");
    const QString insertMessage = failureMessage(db, "INSERT INTO NEEXISTUJE VALUES (1)");

    TChainState chain;
    chain.Database = &db;
    ASSERT_TRUE(p_RunUpgradeScript("zhevor_upd_1.7.8_1.7.9.sql", "1.7.8_1.7.9", chain));
    EXPECT_TRUE(chain.StepRan);
    EXPECT_FALSE(Upg.UpgradeError);
    EXPECT_TRUE(Upg.FailedScriptLogs.isEmpty());

    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM ZKOUSKA"), 2);
    qd::fb::Query q(&db);
    q.SetSQLText("SELECT NAZEV FROM ZKOUSKA WHERE ID = 1");
    q.ExecQuery();
    EXPECT_EQ(q.Fields(0).AsString(), QString::fromUtf8("Žluťoučký kůň: :x"));
    q.Close();
    q.SetSQLText("SELECT B FROM P_ZKOUSKA(41)");
    q.ExecQuery();
    EXPECT_EQ(q.Fields(0).AsInteger(), 42);
    q.Close();

    const QString logPath = Upg.LogDir + "zhevor_upd_178_179.txt";
    const QString start = D + "\r\n" + D + "\r\nT ... START AKTUALIZACE ZHEVOR 1.7.8_1.7.9\r\n"
        + db.DatabaseName + "\r\n" + D + "\r\n" + D + "\r\n\r\n";
    const QString konec
        = D + "\r\n" + D + "\r\nT ... KONEC AKTUALIZACE ZHEVOR 1.7.8_1.7.9\r\n" + D + "\r\n" + D + "\r\n\r\n";
    // Tolerated failures log the query's text, which ends with a CR LF more.
    const QString expected = start
        + ok("CREATE TABLE ZKOUSKA (\r\n  ID INTEGER NOT NULL,\r\n  NAZEV VARCHAR(40)\r\n)")
        + ok("CREATE PROCEDURE P_ZKOUSKA (A INTEGER) RETURNS (B INTEGER) AS\r\nBEGIN\r\n  B = :A + 1;\r\n  "
             "SUSPEND;\r\nEND")
        + chyba("DROP TABLE NEEXISTUJE\r\n", dropMessage)
        + chyba("INSERT INTO NEEXISTUJE VALUES (1)\r\n", insertMessage)
        + ok(QString::fromUtf8("INSERT INTO ZKOUSKA (ID, NAZEV)\r\nVALUES (1, 'Žluťoučký kůň: :x')"))
        + ok("INSERT INTO ZKOUSKA (ID, NAZEV) VALUES (2, 'konec')") + konec;
    const QByteArray log = readAll(logPath);
    EXPECT_EQ(maskTimes(QString::fromUtf8(log)).toStdString(), expected.toStdString());
    // The log is UTF-8.
    EXPECT_TRUE(log.contains(QString::fromUtf8("Žluťoučký").toUtf8()));

    // The status line showed statement descriptions; the bar reached its end.
    EXPECT_EQ(host.progressPosition(), host.progressMaximum());
    EXPECT_FALSE(host.statusHistory.empty());
}

TEST_F(RunnerDb, StatementLinesWithInlineCommentsOrCommentMarksInLiteralsRun)
{
    qdtest::EmbeddedDb fixture(kSchema, "Zhevor.gdb");
    qd::fb::Database& db = fixture.db();
    fixture.run("CREATE TABLE SUBJ (ID_SUB INTEGER, NAZEV VARCHAR(40), POZN VARCHAR(40));");
    fixture.run("INSERT INTO SUBJ (ID_SUB, NAZEV) VALUES (1, 'PUVODNI');");
    // Each of these lines was skipped whole for its "/*": the first two
    // statements never ran, and the trigger lost its body lines.
    writeWin1250(sqlFile("zhevor_upd_1.7.8_1.7.9.sql"),
        QString::fromUtf8("UPDATE SUBJ SET NAZEV = 'Upraveno' WHERE ID_SUB = 1; /* oprava */\r\n"
                          "INSERT INTO SUBJ (ID_SUB, NAZEV) VALUES (2, 'a/*b');\r\n"
                          "INSERT INTO SUBJ (ID_SUB, NAZEV) VALUES (3, q'{c'/*d}'); -- poznámka\r\n"
                          "SET TERM ^ ;\r\n"
                          "CREATE TRIGGER SUBJ_BI FOR SUBJ ACTIVE BEFORE INSERT AS\r\n"
                          "BEGIN\r\n"
                          "  NEW.POZN = 'spoušť'; /* vyplní poznámku */\r\n"
                          "  /* celý řádek */\r\n"
                          "  NEW.NAZEV = UPPER(NEW.NAZEV); -- velkými\r\n"
                          "END^\r\n"
                          "SET TERM ; ^\r\n"
                          "INSERT INTO SUBJ (ID_SUB, NAZEV) VALUES (4, 'nový');\r\n"));
    qd::platform::ScopedAnswerer boxes;
    TChainState chain;
    chain.Database = &db;
    ASSERT_TRUE(p_RunUpgradeScript("zhevor_upd_1.7.8_1.7.9.sql", "1.7.8_1.7.9", chain));
    EXPECT_TRUE(boxes.records().empty());
    EXPECT_FALSE(Upg.UpgradeError);

    qd::fb::Query q(&db);
    q.SetSQLText("SELECT ID_SUB, NAZEV, COALESCE(POZN, '-') FROM SUBJ ORDER BY ID_SUB");
    q.ExecQuery();
    QStringList rows;
    for (; !q.Eof(); q.Next())
        rows << q.Fields(0).AsString() + "|" + q.Fields(1).AsString() + "|" + q.Fields(2).AsString();
    q.Close();
    EXPECT_EQ(
        rows, (QStringList { "1|Upraveno|-", "2|a/*b|-", "3|c'/*d|-", QString::fromUtf8("4|NOVÝ|spoušť") }));
    // The body keeps its lines and their comments, as isql stores them.
    q.SetSQLText("SELECT RDB$TRIGGER_SOURCE FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME = 'SUBJ_BI'");
    q.ExecQuery();
    const QString source = q.Fields(0).AsString();
    q.Close();
    EXPECT_EQ(source,
        QString::fromUtf8(
            "AS\r\nBEGIN\r\n  NEW.POZN = 'spoušť'; /* vyplní poznámku */\r\n  /* celý řádek */\r\n"
            "  NEW.NAZEV = UPPER(NEW.NAZEV); -- velkými\r\nEND"));
}

TEST_F(RunnerDb, StoppingFailureWarnsSetsTheErrorAndKeepsTheRestUnrun)
{
    qdtest::EmbeddedDb fixture(kSchema, "Zhevor.gdb");
    qd::fb::Database& db = fixture.db();
    writeWin1250(sqlFile("zhevor_upd_1.7.8_1.7.9.sql"),
        "CREATE TABLE A1 (ID INTEGER);\r\n"
        "CREATE TABLE A1 (ID INTEGER);\r\n"
        "CREATE TABLE A2 (ID INTEGER);\r\n");
    qdtest::EmbeddedDb probe(kSchema, "probe.gdb");
    probe.run("CREATE TABLE A1 (ID INTEGER);");
    const QString message = failureMessage(probe.db(), "CREATE TABLE A1 (ID INTEGER)");

    qd::platform::ScopedAnswerer boxes;
    TChainState chain;
    chain.Database = &db;
    EXPECT_FALSE(p_RunUpgradeScript("zhevor_upd_1.7.8_1.7.9.sql", "1.7.8_1.7.9", chain));
    EXPECT_TRUE(Upg.UpgradeError);

    const QString logPath = Upg.LogDir + "zhevor_upd_178_179.txt";
    EXPECT_EQ(Upg.FailedScriptLogs, QStringList { logPath });
    EXPECT_EQ(host.openedLogs, std::vector<QString> { logPath });
    ASSERT_EQ(boxes.records().size(), 2u);
    EXPECT_EQ(boxes.records()[0].caption, QString::fromUtf8("Upozornění"));
    EXPECT_TRUE(boxes.records()[0].text.startsWith(
        QString::fromUtf8("Chyba při aktualizaci databáze Zhevor!\r\n\r\nProblematický SQL příkaz:\r\n"
                          "CREATE TABLE A1 (ID INTEGER)\r\n\r\n")))
        << boxes.records()[0].text.toStdString();
    EXPECT_EQ(boxes.records()[1].caption, QString::fromUtf8("Upozornění"));
    EXPECT_EQ(boxes.records()[1].text, p_ScriptFailureText("ZHEVOR", logPath));
    EXPECT_TRUE(boxes.records()[1].text.startsWith(QString::fromUtf8(
        "Databáze ZHEVOR nebyla správně aktualizována!\r\nPři následném provozu může dojít k "
        "poškození dat.\r\n\r\nKontaktujte firmu QUELTAR s.r.o. na tel. ")));
    EXPECT_TRUE(boxes.records()[1].text.endsWith(
        QString::fromUtf8(".\r\n\r\nPrůběh aktualizace je v souboru:\r\n") + logPath));

    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'A2'"), 0);
    const QString chybaBanner = D + "\r\n" + D + "\r\nT ... AKTUALIZACE ZHEVOR 1.7.8_1.7.9 - CHYBA !!!\r\n"
        + D + "\r\n" + D + "\r\n\r\n";
    const QString log = maskTimes(QString::fromUtf8(readAll(logPath)));
    EXPECT_TRUE(log.endsWith(
        ok("CREATE TABLE A1 (ID INTEGER)") + chyba("CREATE TABLE A1 (ID INTEGER)", message) + chybaBanner))
        << log.toStdString();
}

TEST_F(RunnerDb, KnownDefectsStopQuietlyOrPass)
{
    qdtest::EmbeddedDb fixture(kSchema, "Zhevor.gdb");
    qd::fb::Database& db = fixture.db();
    fixture.run("CREATE TABLE SPIPASIV (ID INTEGER);");

    // CREATE DOMAIN T_POCNAD that fails is logged and the script goes on.
    fixture.run("CREATE DOMAIN T_POCNAD AS INTEGER;");
    writeWin1250(
        sqlFile("domena.sql"), "CREATE DOMAIN T_POCNAD AS INTEGER;\r\nCREATE TABLE B1 (ID T_POCNAD);\r\n");
    {
        qd::platform::ScopedAnswerer boxes;
        TChainState chain;
        chain.Database = &db;
        EXPECT_TRUE(p_RunUpgradeScript("domena.sql", "1.7.8_1.7.9", chain));
        EXPECT_TRUE(boxes.records().empty());
        EXPECT_EQ(count(db, "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'B1'"), 1);
    }

    // CREATE TABLE SPIPASIV over an existing one stops the script without
    // the statement's warning and without UpgradeError.
    writeWin1250(
        sqlFile("spipasiv.sql"), "CREATE TABLE SPIPASIV (ID INTEGER);\r\nCREATE TABLE B2 (ID INTEGER);\r\n");
    qd::platform::ScopedAnswerer boxes;
    TChainState chain;
    chain.Database = &db;
    EXPECT_FALSE(p_RunUpgradeScript("spipasiv.sql", "1.7.9_1.8.0", chain));
    EXPECT_FALSE(Upg.UpgradeError);
    ASSERT_EQ(boxes.records().size(), 1u); // only the failed-script box of the caller
    EXPECT_TRUE(boxes.records()[0].text.startsWith(
        QString::fromUtf8("Databáze ZHEVOR nebyla správně aktualizována!")));
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'B2'"), 0);
}

TEST_F(RunnerDb, StatementThatFailsOnceSucceedsAfterTheReconnect)
{
    qdtest::EmbeddedDb fixture(kSchema, "Zhevor.gdb");
    qd::fb::Database& db = fixture.db();
    fixture.run("CREATE TABLE STARA (ID INTEGER);");
    fixture.run("INSERT INTO STARA VALUES (1);");
    if (!db.Connected())
        db.Open();
    db.DefaultTransaction().StartIfNeeded();
    // Another statement of the same attachment keeps the table in use; the
    // reconnect releases it.
    qd::fb::Query holder(&db);
    holder.SetSQLText("SELECT * FROM STARA");
    holder.ExecQuery();

    const QString logFile = Upg.LogDir + "reconnect.txt";
    qd::platform::ScopedAnswerer boxes;
    TScriptContext context;
    context.Database = &db;
    context.LogFile = logFile;
    context.ProgressText = "Probíhá aktualizace ...";
    context.Statement = "DROP TABLE STARA";
    EXPECT_TRUE(p_ExecStatement(context));
    // The reconnect took the holder's cursor with it.
    EXPECT_FALSE(holder.Open());
    EXPECT_TRUE(boxes.records().empty());
    const QString log = maskTimes(QString::fromUtf8(readAll(logFile)));
    EXPECT_EQ(log.toStdString(), ok("DROP TABLE STARA").toStdString());
    EXPECT_TRUE(db.Connected());
    EXPECT_TRUE(db.DefaultTransaction().Active());
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'STARA'"), 0);
}

TEST_F(RunnerDb, ImportDatabaseCountsFailuresAsDoneWithoutTrace)
{
    qdtest::EmbeddedDb fixture(kSchema, "DBimex.gdb");
    fixture.run("CREATE TABLE IMPORTY (ID_SUBQXR INTEGER);");
    qd::fb::Database& db = fixture.db();
    const QString script = sqlFile("import.sql");
    writeWin1250(script, "INSERT INTO NEEXISTUJE VALUES (1);\r\nINSERT INTO IMPORTY VALUES (7);\r\n");
    const QString logFile = Upg.LogDir + "import.txt";
    qd::platform::ScopedAnswerer boxes;
    EXPECT_TRUE(p_RunScriptFile(db, script, logFile, false, QString::fromUtf8("Probíhá aktualizace ...")));
    EXPECT_TRUE(boxes.records().empty());
    EXPECT_FALSE(Upg.UpgradeError);
    EXPECT_EQ(maskTimes(QString::fromUtf8(readAll(logFile))), ok("INSERT INTO IMPORTY VALUES (7)"));
    EXPECT_EQ(host.statusText(), QString::fromUtf8("Probíhá aktualizace ..."));
}

TEST_F(RunnerDb, MissingOrEmptyScriptFiles)
{
    qdtest::EmbeddedDb fixture(kSchema, "Zhevor.gdb");
    qd::fb::Database& db = fixture.db();
    const QString progress = QString::fromUtf8("Probíhá aktualizace ...");
    EXPECT_FALSE(p_RunScriptFile(db, QString(), Upg.LogDir + "x.txt", true, progress));
    EXPECT_THROW(
        p_RunScriptFile(db, sqlFile("chybi.sql"), Upg.LogDir + "x.txt", true, progress), std::exception);
    writeWin1250(sqlFile("prazdny.sql"), "");
    EXPECT_TRUE(p_RunScriptFile(db, sqlFile("prazdny.sql"), Upg.LogDir + "x.txt", true, progress));
    EXPECT_FALSE(QFile::exists(Upg.LogDir + "x.txt"));
}

TEST_F(RunnerDb, FaultyScriptsAreRefusedWholeNamingTheFileAndTheLine)
{
    qdtest::EmbeddedDb fixture(kSchema, "Zhevor.gdb");
    qd::fb::Database& db = fixture.db();
    fixture.run("CREATE TABLE SUBJ (ID_SUB INTEGER, NAZEV VARCHAR(20));");
    fixture.run("INSERT INTO SUBJ VALUES (1, 'PRVNI');");
    fixture.run("INSERT INTO SUBJ VALUES (999, 'DRUHY');");

    // Each script begins with statements that would run before the fault
    // is reached; none of them may.
    const QByteArray before = "INSERT INTO SUBJ VALUES (2, 'TRETI');\r\n"
                              "UPDATE SUBJ SET NAZEV = 'ZMENENO' WHERE ID_SUB = 1;\r\n";
    const struct {
        const char* name;
        QByteArray tail;
        QString fault;
    } cases[] = {
        // The WHERE line and the terminator were lost: it renamed every row.
        { "cut-off", "UPDATE SUBJ SET NAZEV = 'PREPSANO'\r\n", p_PendingStatementMessage(3, ";") },
        { "unclosed comment",
            "INSERT INTO SUBJ VALUES (4, 'PATY');\r\n/* konec skriptu\r\n   verze 1.7.9\r\n",
            p_UnclosedCommentMessage(4) },
        { "SET TERM without a terminator", "SET TERM ;\r\nUPDATE SUBJ SET NAZEV = 'PREPSANO';\r\n",
            p_UnusableTerminatorMessage(3, "") },
        { "undecodable byte", "INSERT INTO SUBJ VALUES (4, 'P\x98TY');\r\n",
            p_UndecodableByteMessage(3, 0x98) },
        // Re-saved as UTF-8, every byte has a WIN1250 character: it would
        // store "ŽluĹĄouÄŤkĂ˝".
        { "saved as UTF-8", QString::fromUtf8("INSERT INTO SUBJ VALUES (4, 'Žluťoučký');\r\n").toUtf8(),
            p_Utf8ScriptMessage(3) },
        // The engine would run the text before the NUL and rename every row.
        { "NUL", QByteArray("UPDATE SUBJ SET NAZEV = 'PREPSANO'") + '\0' + " WHERE ID_SUB = 999;\r\n",
            p_ForbiddenSqlCharMessage(3, QChar(u'\0')) },
        { "control character in a comment", "-- pozn\x01\r\n", p_ForbiddenSqlCharMessage(3, QChar(u'\x01')) },
    };
    QDir().mkpath(package.path() + "/sql");
    int step = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QStringLiteral("chybny%1.sql").arg(++step);
        {
            QFile f(sqlFile(name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(before + c.tail);
        }
        Upg.UpgradeError = false;
        Upg.FailedScriptLogs.clear();
        qd::platform::ScopedAnswerer boxes;
        TChainState chain;
        chain.Database = &db;
        EXPECT_FALSE(p_RunUpgradeScript(name, QStringLiteral("1.7.%1_1.7.9").arg(step), chain));
        EXPECT_TRUE(Upg.UpgradeError);
        EXPECT_EQ(committedCount(fixture, "SELECT COUNT(*) FROM SUBJ"), 2);
        EXPECT_EQ(committedCount(fixture, "SELECT COUNT(*) FROM SUBJ WHERE NAZEV IN ('PRVNI', 'DRUHY')"), 2);

        const QString refusal = p_RefusedScriptText(sqlFile(name), c.fault);
        EXPECT_TRUE(refusal.startsWith(QString::fromUtf8("Skript aktualizace ") + sqlFile(name)
            + QString::fromUtf8(" je chybný, nic z něj nebylo provedeno:\r\n")));
        ASSERT_EQ(Upg.FailedScriptLogs.size(), 1);
        const QString log = maskTimes(QString::fromUtf8(readAll(Upg.FailedScriptLogs[0])));
        EXPECT_TRUE(log.contains(chyba("", refusal))) << log.toStdString();
        EXPECT_FALSE(log.contains(" ... OK")) << log.toStdString();
        ASSERT_EQ(boxes.records().size(), 2u);
        EXPECT_EQ(boxes.records()[0].text,
            QString::fromUtf8("Chyba při aktualizaci databáze Zhevor!\r\n\r\n") + refusal);
    }
}

// Rows of a table as a second attachment sees them: what is committed.
qint64 committedCount(const qdtest::EmbeddedDb& fixture, const QString& sql)
{
    qd::fb::Database other;
    other.DatabaseName = fixture.path();
    other.DBParams = fixture.params();
    other.Open();
    const qint64 n = count(other, sql);
    other.Close();
    return n;
}

qint64 nextTransaction(const qdtest::EmbeddedDb& fixture)
{
    return committedCount(fixture, "SELECT MON$NEXT_TRANSACTION FROM MON$DATABASE");
}

int okBlocksOf(const QString& log, const QString& statementStart)
{
    return static_cast<int>(log.count(" ... OK\r\n\r\n" + statementStart));
}

TEST_F(RunnerDb, PlainDmlIsCommittedInGroupsAndLoggedInOrder)
{
    qdtest::EmbeddedDb fixture(kSchema, "Zhevor.gdb");
    qd::fb::Database& db = fixture.db();
    fixture.run("CREATE TABLE RADKY (ID INTEGER NOT NULL PRIMARY KEY, T VARCHAR(20));");
    QString script;
    for (int i = 0; i < 600; ++i)
        script += QStringLiteral("INSERT INTO RADKY VALUES (%1, 'a');\r\n").arg(i);
    script += "CREATE TABLE DALSI (ID INTEGER);\r\n";
    script += "UPDATE OR INSERT INTO RADKY (ID, T) VALUES (1000, 'b') MATCHING (ID);\r\n";
    script += "DELETE FROM RADKY WHERE ID = 0;\r\n";
    script += "UPDATE RADKY SET T = 'c' WHERE ID = 1;\r\n";
    writeWin1250(sqlFile("skupiny.sql"), script);

    const qint64 before = nextTransaction(fixture);
    const QString logFile = Upg.LogDir + "skupiny.txt";
    qd::platform::ScopedAnswerer boxes;
    EXPECT_TRUE(p_RunScriptFile(db, sqlFile("skupiny.sql"), logFile, true, QString::fromUtf8("Probíhá aktualizace ...")));
    EXPECT_TRUE(boxes.records().empty());
    // One commit per statement was one synchronous write each with forced
    // writes on; groups of up to 200 need a handful.
    EXPECT_LT(nextTransaction(fixture) - before, 40);
    EXPECT_EQ(committedCount(fixture, "SELECT COUNT(*) FROM RADKY"), 600);
    EXPECT_EQ(committedCount(fixture, "SELECT COUNT(*) FROM RADKY WHERE T = 'c' AND ID = 1"), 1);

    // Every statement has its block, in the order of the script.
    const QString log = maskTimes(QString::fromUtf8(readAll(logFile)));
    QString expected;
    for (int i = 0; i < 600; ++i)
        expected += ok(QStringLiteral("INSERT INTO RADKY VALUES (%1, 'a')").arg(i));
    expected += ok("CREATE TABLE DALSI (ID INTEGER)");
    expected += ok("UPDATE OR INSERT INTO RADKY (ID, T) VALUES (1000, 'b') MATCHING (ID)");
    expected += ok("DELETE FROM RADKY WHERE ID = 0");
    expected += ok("UPDATE RADKY SET T = 'c' WHERE ID = 1");
    EXPECT_EQ(log.toStdString(), expected.toStdString());
}

// With forced writes on, every commit writes the pages its group changed:
// rows going round 60 tables, one each, made groups of 200 write the data
// and index pages of every table again, four times what isql takes. A group
// now runs for a second at least (or 10,000 statements), so the commits are
// bounded by the run's time, not by its statements.
TEST_F(RunnerDb, RowsGoingRoundManyTablesAreCommittedOncePerSecondAtMost)
{
    qdtest::EmbeddedDb fixture(kSchema, "Zhevor.gdb");
    qd::fb::Database& db = fixture.db();
    const int tables = 60;
    for (int t = 0; t < tables; ++t)
        fixture.run(
            QStringLiteral("CREATE TABLE KOLEM_%1 (ID INTEGER NOT NULL PRIMARY KEY, T VARCHAR(40));").arg(t));
    QString script;
    const int rows = 3000;
    for (int i = 0; i < rows; ++i)
        script += QStringLiteral("INSERT INTO KOLEM_%1 VALUES (%2, 'řádek %2');\r\n").arg(i % tables).arg(i);
    writeWin1250(sqlFile("kolem.sql"), script);

    const qint64 before = nextTransaction(fixture);
    const QString logFile = Upg.LogDir + "kolem.txt";
    qd::platform::ScopedAnswerer boxes;
    QElapsedTimer run;
    run.start();
    EXPECT_TRUE(p_RunScriptFile(
        db, sqlFile("kolem.sql"), logFile, true, QString::fromUtf8("Probíhá aktualizace ...")));
    const qint64 seconds = run.elapsed() / 1000;
    EXPECT_TRUE(boxes.records().empty());
    // The group's commit, the one at the end of the script and one per
    // second the run took; groups of 200 were fifteen commits.
    EXPECT_LE(nextTransaction(fixture) - before, 3 + seconds);
    qint64 committed = 0;
    for (int t = 0; t < tables; ++t)
        committed += committedCount(fixture, QStringLiteral("SELECT COUNT(*) FROM KOLEM_%1").arg(t));
    EXPECT_EQ(committed, rows);
    EXPECT_EQ(okBlocksOf(QString::fromUtf8(readAll(logFile)), "INSERT INTO KOLEM_"), rows);
}

// The rule itself at its edges: what a group holds and how long it ran
// against how long the last commit took.
TEST(DmlGroupRule, CommitsAtTheStatementCharacterAndTimeLimits)
{
    struct Case {
        qsizetype statements;
        qsizetype characters;
        qint64 elapsedMs;
        qint64 lastCommitMs;
        bool due;
    };
    const Case cases[] = {
        { 1, 40, 0, 0, false },
        { 9999, 400000, 999, 0, false },
        { 10000, 400000, 10, 0, true },
        { 3, 4 * 1024 * 1024, 10, 0, true },
        { 3, 4 * 1024 * 1024 - 1, 10, 0, false },
        { 200, 8000, 250, 0, false }, // no longer due at 200 statements or 250 ms
        { 200, 8000, 1000, 0, true },
        { 200, 8000, 1000, 250, true },
        { 200, 8000, 1000, 300, false }, // a slow disk: four times the last commit
        { 200, 8000, 1200, 300, true },
    };
    for (const Case& c : cases)
        EXPECT_EQ(p_DmlGroupDue({ c.statements, c.characters, c.elapsedMs, c.lastCommitMs }), c.due)
            << c.statements << " statements, " << c.characters << " characters, " << c.elapsedMs
            << " ms, last commit " << c.lastCommitMs << " ms";
}

TEST_F(RunnerDb, DuringASlowStatementTheLogHoldsExactlyTheCommittedStatements)
{
    qdtest::EmbeddedDb fixture(kSchema, "Zhevor.gdb");
    qd::fb::Database& db = fixture.db();
    fixture.run("CREATE TABLE RADKY (ID INTEGER);");
    fixture.run("CREATE TABLE ZAMEK (ID INTEGER, V INTEGER);");
    fixture.run("INSERT INTO ZAMEK VALUES (1, 1);");
    // The slow statement waits for a row that another attachment holds
    // locked: long enough to look at the log and the data meanwhile.
    writeWin1250(sqlFile("pomaly.sql"),
        "CREATE TABLE DALSI (ID INTEGER);\r\n"
        "INSERT INTO RADKY VALUES (1);\r\n"
        "INSERT INTO RADKY VALUES (2);\r\n"
        "INSERT INTO RADKY VALUES (3);\r\n"
        "UPDATE ZAMEK SET V = 3 WHERE ID = 1;\r\n"
        "INSERT INTO RADKY VALUES (4);\r\n");
    const QString logFile = Upg.LogDir + "pomaly.txt";

    std::atomic<bool> locked { false };
    QString logDuring;
    qint64 rowsDuring = -1;
    std::thread holder([&] {
        qd::fb::Database h;
        h.DatabaseName = fixture.path();
        h.DBParams = fixture.params();
        h.Open();
        qd::fb::Transaction& tr = h.DefaultTransaction();
        tr.StartTransaction();
        qd::fb::Query q(&h, &tr);
        q.SetSQLText("UPDATE ZAMEK SET V = 2 WHERE ID = 1");
        q.ExecQuery();
        q.Close();
        locked = true;
        QThread::msleep(1500);
        logDuring = QString::fromUtf8(readAll(logFile));
        rowsDuring = committedCount(fixture, "SELECT COUNT(*) FROM RADKY");
        tr.Rollback();
        h.Close();
    });
    while (!locked)
        QThread::msleep(10);
    qd::platform::ScopedAnswerer boxes;
    const bool result
        = p_RunScriptFile(db, sqlFile("pomaly.sql"), logFile, true, QString::fromUtf8("Probíhá aktualizace ..."));
    holder.join();
    EXPECT_TRUE(result);

    // Killed at that moment, the log would say exactly what the database
    // holds: the finished DDL statement, and the inserts that are committed.
    EXPECT_EQ(okBlocksOf(logDuring, "CREATE TABLE DALSI"), 1) << logDuring.toStdString();
    EXPECT_EQ(okBlocksOf(logDuring, "INSERT INTO RADKY"), rowsDuring) << logDuring.toStdString();
    const QString log = QString::fromUtf8(readAll(logFile));
    EXPECT_EQ(okBlocksOf(log, "INSERT INTO RADKY"), 4);
    EXPECT_EQ(okBlocksOf(log, "UPDATE ZAMEK"), 1);
    EXPECT_EQ(committedCount(fixture, "SELECT COUNT(*) FROM RADKY"), 4);
}

// Ends the attachment pAttachmentId of the fixture's database from an
// attachment of its own, as a server that goes away does.
void cutAttachment(const qdtest::EmbeddedDb& fixture, qint64 pAttachmentId)
{
    qd::fb::Database killer;
    killer.DatabaseName = fixture.path();
    killer.DBParams = fixture.params();
    killer.Open();
    qd::fb::Query q(&killer);
    q.SetSQLText(
        QStringLiteral("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = %1").arg(pAttachmentId));
    q.ExecQuery();
    q.Close();
    killer.DefaultTransaction().Commit();
    killer.Close();
}

// Cuts the runner's connection at the first message pump, as a server that
// goes away does, and commits the pending group at the later ones.
class CuttingHost : public TWindowlessHost {
public:
    qdtest::EmbeddedDb* fixture = nullptr;
    qint64 attachmentId = 0;
    int pumps = 0;
    qint64 rowsAfterCommitNow = -1;
    bool inside = false;

    void processEvents() override
    {
        TWindowlessHost::processEvents();
        if (inside)
            return;
        inside = true;
        ++pumps;
        if (pumps == 1) {
            cutAttachment(*fixture, attachmentId);
        } else {
            // The last pump comes at line 40 (those inside the reconnect
            // commit nothing: the group is being committed there).
            EXPECT_TRUE(p_CommitPendingStatements());
            rowsAfterCommitNow = committedCount(*fixture, "SELECT COUNT(*) FROM RADKY");
        }
        inside = false;
    }
};

TEST_F(RunnerDb, AGroupWhoseConnectionIsLostRunsAgainAfterTheReconnect)
{
    qdtest::EmbeddedDb fixture(kSchema, "Zhevor.gdb");
    qd::fb::Database& db = fixture.db();
    CuttingHost cutting;
    cutting.fixture = &fixture;
    cutting.attachmentId = prepareInsertScript(fixture);
    Upg.Host = &cutting;
    const QString logFile = Upg.LogDir + "ztrata.txt";
    qd::platform::ScopedAnswerer boxes;
    const bool result
        = p_RunScriptFile(db, sqlFile("ztrata.sql"), logFile, true, QString::fromUtf8("Probíhá aktualizace ..."));
    Upg.Host = &host;
    EXPECT_TRUE(result);
    EXPECT_TRUE(boxes.records().empty());
    EXPECT_FALSE(Upg.UpgradeError);
    EXPECT_GE(cutting.pumps, 2);
    // Lines 1-19 ran before the first pump, 20-39 before the second: the
    // commit-now call commits all of them.
    EXPECT_EQ(cutting.rowsAfterCommitNow, 39);
    EXPECT_EQ(committedCount(fixture, "SELECT COUNT(*) FROM RADKY"), 50);
    const QString log = maskTimes(QString::fromUtf8(readAll(logFile)));
    QString expected;
    for (int i = 1; i <= 50; ++i)
        expected += ok(QStringLiteral("INSERT INTO RADKY VALUES (%1)").arg(i));
    EXPECT_EQ(log.toStdString(), expected.toStdString());
}

// Cuts the runner's connection at the first message pump and takes the
// database file away, so that the reconnect after the lost commit fails too
// (as after SIGTERM, when the engine is shut down).
class LosingHost : public TWindowlessHost {
public:
    qdtest::EmbeddedDb* fixture = nullptr;
    qint64 attachmentId = 0;
    QString movedTo;

    void processEvents() override
    {
        TWindowlessHost::processEvents();
        if (!movedTo.isEmpty())
            return;
        cutAttachment(*fixture, attachmentId);
        movedTo = fixture->path() + QStringLiteral(".pryc");
        EXPECT_TRUE(QFile::rename(fixture->path(), movedTo));
    }
};

TEST_F(RunnerDb, AGroupWhoseCommitAndReconnectFailStopsTheScriptNamingItsFirstStatement)
{
    // The CHYBA block and the warning were formatted from the group's first
    // statement after the group had been freed (heap-use-after-free).
    qdtest::EmbeddedDb fixture(kSchema, "Zhevor.gdb");
    qd::fb::Database& db = fixture.db();
    LosingHost losing;
    losing.fixture = &fixture;
    losing.attachmentId = prepareInsertScript(fixture);
    Upg.Host = &losing;
    const QString logFile = Upg.LogDir + "ztrata.txt";
    qd::platform::ScopedAnswerer boxes;
    // With the fixed progress text nothing but the group holds a statement's
    // text (the test host keeps every status line it was shown).
    const bool result = p_RunScriptFile(
        db, sqlFile("ztrata.sql"), logFile, false, QString::fromUtf8("Probíhá aktualizace ..."));
    Upg.Host = &host;
    EXPECT_FALSE(result);
    EXPECT_TRUE(Upg.UpgradeError);
    ASSERT_FALSE(losing.movedTo.isEmpty());
    try {
        db.Close();
    } catch (const std::exception&) {
    }
    ASSERT_TRUE(QFile::rename(losing.movedTo, fixture.path()));

    // The group lost with the connection starts after what was committed.
    // Mostly the group of lines 1-19 is lost; on a loaded machine the cut can
    // reach the connection only after that group was committed (late, or by
    // the group's time limit), and the script then stops at line 20 all the
    // same.
    const qint64 committed = committedCount(fixture, "SELECT COUNT(*) FROM RADKY");
    EXPECT_LE(committed, 19);
    const QString first = QStringLiteral("INSERT INTO RADKY VALUES (%1)").arg(committed + 1);
    const QString log = maskTimes(QString::fromUtf8(readAll(logFile)));
    EXPECT_EQ(okBlocksOf(log, "INSERT INTO RADKY"), committed);
    EXPECT_TRUE(log.contains("T ... CHYBA!!!\r\n\r\n" + first + "\r\n\r\n")) << log.toStdString();
    ASSERT_EQ(boxes.records().size(), 1u);
    EXPECT_TRUE(boxes.records()[0].text.startsWith(p_StatementErrorPrefix(first) + "\r\n\r\n"))
        << boxes.records()[0].text.toStdString();
}

TEST_F(RunnerDb, CommitConnectAndReconnectLines)
{
    qdtest::EmbeddedDb fixture(kSchema, "Zhevor.gdb");
    qd::fb::Database& db = fixture.db();
    writeWin1250(sqlFile("radky.sql"),
        "CREATE TABLE C1 (ID INTEGER);\r\n"
        "CONNECT 'Zhevor.gdb' USER 'SYSDBA';\r\n"
        "COMMIT;\r\n"
        "INSERT INTO C1 VALUES (1);\r\n"
        "RECONNECT\r\n"
        "COMMIT WORK;\r\n"
        "INSERT INTO C1 VALUES (2);\r\n");
    EXPECT_TRUE(p_RunScriptFile(db, sqlFile("radky.sql"), Upg.LogDir + "radky.txt", true,
        QString::fromUtf8("Probíhá aktualizace ...")));
    EXPECT_TRUE(db.Connected());
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM C1"), 2);
}

// A host that puts a folder in the place of a log as soon as the log holds
// pAfter, the way a disk stops taking a log while the run goes on: what the
// log held then is kept in seen.
class TLogBreakingHost : public TWindowlessHost {
public:
    TLogBreakingHost(const QString& pLog, const QString& pAfter)
        : log(pLog)
        , after(pAfter)
    {
    }
    void processEvents() override
    {
        TWindowlessHost::processEvents();
        if (broken || !QFileInfo(log).isFile())
            return;
        const QString text = QString::fromUtf8(readAll(log));
        if (!text.contains(after))
            return;
        seen = text;
        broken = QFile::remove(log) && QDir().mkdir(log);
    }
    const QString log;
    const QString after;
    QString seen;
    bool broken = false;
};

// A log that cannot be written stops the script before its next statement,
// fails it naming the file, and never ends it with success. A log that
// cannot be started runs nothing, and the step's marker is not written.
TEST_F(RunnerDb, ALogThatCannotBeWrittenStopsTheScriptBeforeItsNextStatement)
{
    const QString logPath = Upg.LogDir + "zhevor_upd_178_179.txt";
    QString tables;
    for (int i = 1; i <= 30; ++i)
        tables += QStringLiteral("CREATE TABLE T%1 (ID INTEGER);\r\n").arg(i);
    // One table, comment lines up to line 18, then a group of inserts that
    // commits at the end of the script.
    QString inserts = "CREATE TABLE R (ID INTEGER);\r\n";
    for (int i = 2; i <= 18; ++i)
        inserts += "-- radek\r\n";
    for (int i = 1; i <= 7; ++i)
        inserts += QStringLiteral("INSERT INTO R VALUES (%1);\r\n").arg(i);
    const struct {
        const char* what;
        QString script;
        QString breakAfter; // empty: a folder stands in the log's place from the start
        int tablesMade; // of T1..T30
        qint64 rows; // in R, -1: no table R
        bool marked; // the step's marker was written
    } cases[] = {
        { "before the first statement", tables, QString(), 0, -1, false },
        // The folder comes after line 19; line 20 runs and its block is
        // lost; line 21 does not run.
        { "during the script", tables, "CREATE TABLE T19 (ID INTEGER)", 20, -1, true },
        // The group is committed at the script's end; its blocks are lost.
        { "at the last commit", inserts, "CREATE TABLE R (ID INTEGER)", 0, 7, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qdtest::EmbeddedDb fixture(kSchema, "Zhevor.gdb");
        qd::fb::Database& db = fixture.db();
        writeWin1250(sqlFile("zhevor_upd_1.7.8_1.7.9.sql"), c.script);
        QDir(logPath).removeRecursively();
        QFile::remove(logPath);
        p_ResetLogWriteFailure();
        if (c.breakAfter.isEmpty()) {
            ASSERT_TRUE(QDir().mkdir(logPath));
        }
        TLogBreakingHost breaking(logPath, c.breakAfter.isEmpty() ? QStringLiteral("-") : c.breakAfter);
        Upg.Host = &breaking;
        Upg.UpgradeError = false;

        qd::platform::ScopedAnswerer boxes;
        TChainState chain;
        chain.Database = &db;
        bool marked = false;
        EXPECT_FALSE(p_RunUpgradeScript(
            "zhevor_upd_1.7.8_1.7.9.sql", "1.7.8_1.7.9", chain, [&marked] { marked = true; }));
        Upg.Host = &host;
        EXPECT_TRUE(Upg.UpgradeError);
        EXPECT_EQ(marked, c.marked);
        EXPECT_TRUE(breaking.broken || c.breakAfter.isEmpty());

        // The failure names the file and the cause, in the first box.
        const QString failure = p_LogWriteFailureText(logPath, EISDIR);
        EXPECT_TRUE(failure.contains(logPath)
            && failure.contains(QString::fromUtf8("cesta je složka, nikoli soubor")))
            << failure.toStdString();
        EXPECT_EQ(p_LogWriteFailure(), failure);
        ASSERT_FALSE(boxes.records().empty());
        EXPECT_EQ(boxes.records()[0].text,
            QString::fromUtf8("Chyba při aktualizaci databáze Zhevor!\r\n\r\n") + failure);

        // Nothing ran after the statement whose block could not be written.
        EXPECT_EQ(count(db, "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME STARTING WITH 'T'"),
            c.tablesMade);
        EXPECT_EQ(count(db, "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'R'"), c.rows >= 0);
        if (c.rows >= 0) {
            EXPECT_EQ(count(db, "SELECT COUNT(*) FROM R"), c.rows);
        }
        // Until the folder came, every committed statement was in the log.
        if (c.tablesMade > 0) {
            EXPECT_TRUE(
                maskTimes(breaking.seen)
                    .endsWith(ok(QStringLiteral("CREATE TABLE T%1 (ID INTEGER)").arg(c.tablesMade - 1))))
                << breaking.seen.toStdString();
        }
        db.Close();
    }
    p_ResetLogWriteFailure();
}

} // namespace
