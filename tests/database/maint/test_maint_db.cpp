// Maintenance routines on a real embedded database: SQL helpers, generated
// statements, TMP$ objects, marker domains, reindex and backup.
#include "database/QDMaint.h"

#include "controls/ACheckBox.h"
#include "controls/AEdit.h"
#include "database/fIBback.h"

#include "all/QDfunc/qdexception.h"

#include "platform/files/newfile.h"
#include "platform/firebird/fbdb.h"
#include "platform/firebird/fbquery.h"
#include "platform/msgbox/msgbox.h"
#include "tests/support/fbtestdb.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using qd::platform::Button;
using qd::platform::ScopedAnswerer;

namespace {

// Runs a scalar query with -1 as the default, so a NULL result or a missing row gives -1 instead
// of a real count (see the default cases in ExecAndSelectHelpers).
qint64 count(qd::fb::Database& db, const QString& sql) { return p_SelectInt64(sql, &db, nullptr, -1); }

// Returns the names of the tables and views matching a LIKE pattern, sorted by name. The pattern
// is passed as a bound parameter, so it is not spliced into the SQL.
QStringList relations(qd::fb::Database& db, const QString& like)
{
    QStringList names;
    p_SelectList("SELECT RDB$RELATION_NAME FROM RDB$RELATIONS WHERE RDB$RELATION_NAME LIKE ? ORDER BY 1", &db,
        &names, { like });
    return names;
}

// Returns the domains whose names start with S_VER, sorted by name. These are the
// structure-version markers: S_VER30 stands for server 3.0 and S_VER09 for 0.9, as
// MarkerDomainOfTheServerAndTheStructureCheck shows.
QStringList markers(qd::fb::Database& db)
{
    QStringList names;
    p_SelectList(
        "SELECT RDB$FIELD_NAME FROM RDB$FIELDS WHERE RDB$FIELD_NAME STARTING WITH 'S_VER' ORDER BY 1", &db,
        &names);
    return names;
}

// POLOZKY's primary key is declared as (B, A), so key lists and conditions built from it come out
// B first, not in column order. LOG_RADKY has no key at all, and the third POLOZKY row has a NULL
// NAZEV.
const char* kSchema = "CREATE TABLE POLOZKY (A INTEGER NOT NULL, B VARCHAR(10) NOT NULL, NAZEV VARCHAR(40), "
                      "CONSTRAINT PK_POLOZKY PRIMARY KEY (B, A));\n"
                      "CREATE TABLE LOG_RADKY (T TIMESTAMP, TXT VARCHAR(100));\n"
                      "INSERT INTO POLOZKY VALUES (1, 'x', 'první');\n"
                      "INSERT INTO POLOZKY VALUES (2, 'y', 'druhá');\n"
                      "INSERT INTO POLOZKY VALUES (3, 'z', NULL);\n";

} // namespace

TEST(MaintSql, ExecAndSelectHelpers)
{
    qdtest::EmbeddedDb fx;
    fx.run(kSchema);
    auto& db = fx.db();
    auto& tr = db.DefaultTransaction();
    // The open default transaction is committed first, so the helper finds none and must start and
    // end one of its own.
    if (tr.Active())
        tr.Commit();

    // Started and committed here when the transaction was not active.
    EXPECT_TRUE(p_ExecSql("INSERT INTO LOG_RADKY (TXT) VALUES ('a')", &db));
    EXPECT_FALSE(tr.Active());
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM LOG_RADKY"), 1);
    // Bound parameters keep quotes as data.
    EXPECT_TRUE(p_ExecSql("INSERT INTO LOG_RADKY (TXT) VALUES (?)", &db, { QString("O'Neil ') --") }));
    EXPECT_EQ(p_SelectInt64("SELECT COUNT(*) FROM LOG_RADKY WHERE TXT = ?", &db, nullptr, -1,
                  { QString("O'Neil ') --") }),
        1);

    // In an active transaction the helper neither commits nor rolls back.
    tr.StartTransaction();
    p_ExecSql("DELETE FROM LOG_RADKY", &db);
    EXPECT_TRUE(tr.Active());
    tr.Rollback();
    // The rollback undid the helper's DELETE, so both inserted rows remain.
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM LOG_RADKY"), 2);

    EXPECT_EQ(p_SelectInt64("SELECT MAX(A) FROM POLOZKY WHERE A > 100", &db, nullptr, 77), 77); // NULL
    EXPECT_EQ(p_SelectInt64("SELECT A FROM POLOZKY WHERE A > 100", &db, nullptr, -5), -5); // no row
    // 9000000000 does not fit in 32 bits. The result proves the helper reads the value as 64-bit.
    EXPECT_EQ(
        p_SelectInt64("SELECT CAST(9000000000 AS BIGINT) FROM RDB$DATABASE", &db, nullptr, 0), 9000000000LL);
    // A text column is not taken as a number or as a missing value: it raises EDatabaseError
    // instead of returning the default.
    EXPECT_THROW(p_SelectInt64("SELECT NAZEV FROM POLOZKY WHERE A = 1", &db, nullptr, 0), EDatabaseError);
    // An unknown table raises the server's FbError from the helper.
    EXPECT_THROW(p_ExecSql("INSERT INTO NEEXISTUJE VALUES (1)", &db), qd::fb::FbError);
    EXPECT_FALSE(tr.Active()) << "a failed statement leaves no transaction of its own behind";

    // The list starts with "stale", and after the call it holds only the three values. The call
    // replaces its contents instead of appending. The CHAR(5) values come back without their blank
    // padding, as "x", not "x    ".
    QStringList list { "stale" };
    p_SelectList("SELECT CAST(B AS CHAR(5)) FROM POLOZKY ORDER BY A", &db, &list);
    EXPECT_EQ(list, (QStringList { "x", "y", "z" }));
    p_SelectList("SELECT B FROM POLOZKY", &db, nullptr); // no list: nothing happens
}

TEST(MaintSql, TableExistsAndPrimaryKey)
{
    qdtest::EmbeddedDb fx;
    fx.run(kSchema);
    auto& db = fx.db();
    // The lookups below need an active transaction and a connection; the last block shows the
    // message for each missing one.
    db.DefaultTransaction().StartIfNeeded();
    // A lowercase name finds the table, and a name carrying quotes and an OR clause matches
    // nothing, so the name is compared as data.
    EXPECT_TRUE(p_TableExists(&db, "polozky"));
    EXPECT_FALSE(p_TableExists(&db, "POLOZKY' OR '1'='1"));
    EXPECT_FALSE(p_TableExists(&db, "NIC"));

    QString cols, cond;
    // cols lists the key columns in key order, e.g. "B,A". cond has one named parameter per
    // column, each in parentheses and joined with AND.
    EXPECT_TRUE(p_GetPrimaryKey(&db, "polozky", cols, cond));
    EXPECT_EQ(cols, "B,A");
    EXPECT_EQ(cond, "(B=:B) AND (A=:A)");
    // A table without a primary key gives false and clears cols.
    EXPECT_FALSE(p_GetPrimaryKey(&db, "LOG_RADKY", cols, cond));
    EXPECT_TRUE(cols.isEmpty());
    EXPECT_FALSE(p_GetPrimaryKey(&db, "", cols, cond));

    {
        // Each failed lookup returns false and warns once. Without a transaction the text says no
        // transaction is running; once closed, it says no database is connected. The table name
        // appears uppercased in the text.
        ScopedAnswerer answers;
        db.DefaultTransaction().Commit();
        EXPECT_FALSE(p_TableExists(&db, "POLOZKY"));
        db.Close();
        EXPECT_FALSE(p_TableExists(&db, "POLOZKY"));
        ASSERT_EQ(answers.records().size(), 2u);
        EXPECT_EQ(answers.records()[0].caption, "Upozornění");
        EXPECT_EQ(answers.records()[0].text,
            "Není spuštěna transakce! Nelze zjistit zda existuje tabulka 'POLOZKY'.");
        EXPECT_EQ(answers.records()[1].text,
            "Není připojena databáze! Nelze zjistit zda existuje tabulka 'POLOZKY'.");
    }
}

TEST(MaintSql, BuildTableSqlWithAndWithoutKey)
{
    qdtest::EmbeddedDb fx;
    fx.run(kSchema);
    auto& db = fx.db();
    QString sel, ref, ins, upd, del;
    // The statements join their lines with CRLF. The select is ordered by the key, and the refresh
    // select finds one row through the key parameters. Update and delete match on OLD_B and OLD_A,
    // so the new values set by SET are kept apart from the key that finds the row.
    ASSERT_TRUE(p_BuildTableSql(&db, "POLOZKY", sel, ref, ins, upd, del, true));
    EXPECT_EQ(sel, "SELECT POLOZKY.A,POLOZKY.B,POLOZKY.NAZEV\r\nFROM POLOZKY\r\nORDER BY B,A");
    EXPECT_EQ(ref, "SELECT POLOZKY.A,POLOZKY.B,POLOZKY.NAZEV\r\nFROM POLOZKY\r\nWHERE (B=:B) AND (A=:A)");
    EXPECT_EQ(ins, "INSERT INTO POLOZKY\r\n(A,B,NAZEV)\r\nVALUES\r\n(:A,:B,:NAZEV)");
    EXPECT_EQ(upd, "UPDATE POLOZKY\r\nSET A=:A,B=:B,NAZEV=:NAZEV\r\nWHERE (B=:OLD_B) AND (A=:OLD_A)");
    EXPECT_EQ(del, "DELETE FROM POLOZKY\r\nWHERE (B=:OLD_B) AND (A=:OLD_A)");

    // The generated statements run.
    qd::fb::Query q(&db);
    // The generated refresh statement runs as written. With A=2 and B='y' it returns the second
    // row.
    q.SetSQLText(ref);
    q.ParamByName("A").SetAsInteger(2);
    q.ParamByName("B").SetAsString("y");
    q.ExecQuery();
    ASSERT_FALSE(q.Eof());
    EXPECT_EQ(q.FieldByName("NAZEV").AsString(), "druhá");
    q.Close();

    // Without a key, the select has no ORDER BY, and refresh, update and delete stay empty, since
    // nothing identifies a single row.
    ASSERT_TRUE(p_BuildTableSql(&db, "LOG_RADKY", sel, ref, ins, upd, del, true));
    EXPECT_EQ(sel, "SELECT LOG_RADKY.T,LOG_RADKY.TXT\r\nFROM LOG_RADKY");
    EXPECT_EQ(ins, "INSERT INTO LOG_RADKY\r\n(T,TXT)\r\nVALUES\r\n(:T,:TXT)");
    EXPECT_TRUE(ref.isEmpty());
    EXPECT_TRUE(upd.isEmpty());
    EXPECT_TRUE(del.isEmpty());

    // No such table: no columns, no statements.
    EXPECT_FALSE(p_BuildTableSql(&db, "NEEXISTUJE", sel, ref, ins, upd, del, true));
    EXPECT_TRUE(sel.isEmpty());
    EXPECT_TRUE(ins.isEmpty());
    EXPECT_FALSE(p_BuildTableSql(&db, "", sel, ref, ins, upd, del, true));
}

TEST(MaintDb, DbKindFromTheFileName)
{
    qd::fb::Database db;
    // The kind comes from the file name alone, whatever the path, server prefix or case. Names
    // containing zhevor give 1, dbtavmor 2, dbisoh 3, anything else 0. A blank name also gives 0.
    const std::vector<std::pair<QString, int>> rows { { "C:\\Data\\zhevor.gdb", 1 },
        { "srv:C:\\Data\\ZHEVOR2012.GDB", 1 }, { "/var/db/zhevorsk.gdb", 1 },
        { "srv/3050:/db/dbtavmor.gdb", 2 }, { "dbisoh.fdb", 3 }, { "C:\\x\\data.gdb", 0 }, { "   ", 0 } };
    // With warnings off, none of these names shows a box.
    ScopedAnswerer answers;
    for (const auto& [name, kind] : rows) {
        db.DatabaseName = name;
        EXPECT_EQ(p_GetDbKind(&db, false), kind) << name.toStdString();
    }
    EXPECT_TRUE(answers.records().empty());
    // With warnings on, an unrecognised name shows one box naming the database. A blank name gives
    // 0 and no box, so exactly one box is recorded.
    db.DatabaseName = "C:\\x\\data.gdb";
    EXPECT_EQ(p_GetDbKind(&db, true), 0);
    db.DatabaseName = " ";
    EXPECT_EQ(p_GetDbKind(&db, true), 0); // blank: no warning
    ASSERT_EQ(answers.records().size(), 1u);
    EXPECT_EQ(answers.records()[0].caption, "Upozornění");
    EXPECT_EQ(answers.records()[0].text,
        "Neznámý typ databáze!\r\nU databáze C:\\x\\data.gdb nebyl rozpoznán typ databáze.");
    // A null database gives kind 0.
    EXPECT_EQ(p_GetDbKind(nullptr, true), 0);
}

TEST(MaintDb, ConnectedUsersOpensAndClosesAgain)
{
    qdtest::EmbeddedDb fx;
    auto& db = fx.db();
    // The database is closed first. The helper must open it, read the users and close it again.
    db.Close();
    QString users;
    // One user, SYSDBA, is counted, which is the connection the helper opened itself.
    EXPECT_EQ(p_GetConnectedUsers(&db, users, true), 1);
    EXPECT_EQ(users, "SYSDBA");
    EXPECT_FALSE(db.Connected());

    qd::fb::Database missing;
    // A database file that does not exist: the helper gives 0. With the third argument true it
    // shows nothing; with false it shows one connection-error box that starts with the database
    // name.
    missing.DatabaseName = fx.folder() + "/neni.fdb";
    missing.DBParams = fx.params();
    ScopedAnswerer answers;
    EXPECT_EQ(p_GetConnectedUsers(&missing, users, true), 0);
    EXPECT_TRUE(answers.records().empty());
    EXPECT_EQ(p_GetConnectedUsers(&missing, users, false), 0);
    ASSERT_EQ(answers.records().size(), 1u);
    EXPECT_TRUE(answers.records()[0].text.startsWith(
        "Chyba připojení k databázi!\r\nDatabáze: " + missing.DatabaseName))
        << answers.records()[0].text.toStdString();
}

TEST(MaintDb, DropTmpObjectsInDependencyOrder)
{
    qdtest::EmbeddedDb fx;
    // Three TMP$ tables are chained by foreign keys, one has a quoted name with spaces and
    // lowercase, and one TMP$ table is read by a two-level chain of TMP$ views. TRVALA and its
    // view are not TMP$ objects and must survive.
    fx.run(
        "CREATE TABLE TMP$RODIC (ID INTEGER NOT NULL PRIMARY KEY);\n"
        "CREATE TABLE TMP$DITE (ID INTEGER NOT NULL PRIMARY KEY, RODIC INTEGER REFERENCES TMP$RODIC (ID));\n"
        "CREATE TABLE TMP$VNUK (ID INTEGER NOT NULL PRIMARY KEY, DITE INTEGER REFERENCES TMP$DITE (ID));\n"
        "CREATE TABLE \"TMP$divne jmeno\" (ID INTEGER);\n"
        "CREATE TABLE TMP$CTENA (ID INTEGER);\n"
        "CREATE VIEW TMP$V1 AS SELECT ID FROM TMP$CTENA;\n"
        "CREATE VIEW TMP$V2 AS SELECT ID FROM TMP$V1;\n"
        "CREATE TABLE TRVALA (ID INTEGER);\n"
        "CREATE VIEW V_TRVALY AS SELECT ID FROM TRVALA;\n");
    auto& db = fx.db();
    // Seven TMP$ relations exist before the drop: five tables and two views.
    ASSERT_EQ(relations(db, "TMP$%").size(), 7);

    ASSERT_TRUE(p_DropTmpObjects(&db, true, true));
    // The table a TMP$ view reads stays: the tables go before the views.
    EXPECT_EQ(relations(db, "TMP$%"), (QStringList { "TMP$CTENA" }));
    EXPECT_EQ(relations(db, "%TRVAL%"), (QStringList { "TRVALA", "V_TRVALY" }));
    EXPECT_TRUE(db.Connected()) << "a connection open before stays open";

    // A second run finds the view gone and drops the table now.
    db.Close();
    // On the second run the database starts closed. The helper opens it itself and closes it again
    // before returning.
    ASSERT_TRUE(p_DropTmpObjects(&db, true, false));
    EXPECT_FALSE(db.Connected()) << "a connection opened here is closed again";
    db.Open();
    EXPECT_TRUE(relations(db, "TMP$%").isEmpty());

    EXPECT_FALSE(p_DropTmpObjects(&db, false, false));
}

TEST(MaintDb, MarkerDomainOfTheServerAndTheStructureCheck)
{
    qdtest::EmbeddedDb fx;
    // Two marker domains exist at once. The structure version read depends on which one the lookup
    // meets first.
    fx.run(std::string(kSchema)
               .append("CREATE DOMAIN S_VER25 AS INTEGER;\nCREATE DOMAIN S_VER09 AS INTEGER;\n")
               .c_str());
    auto& db = fx.db();
    QString server, structure;
    ASSERT_TRUE(p_GetStructureVersion(&db, server, structure));
    // The server version is 3.0, the running engine's, whatever markers the database holds.
    EXPECT_EQ(server, "3.0");
    EXPECT_EQ(structure, "0.9"); // S_VER09 is looked up before S_VER25

    // Setting the version domain leaves a single marker for the running server, S_VER30, removes
    // S_VER09 and S_VER25, and leaves the database closed.
    p_SetVersionDomain(&db);
    EXPECT_FALSE(db.Connected());
    db.Open();
    EXPECT_EQ(markers(db), (QStringList { "S_VER30" }));
    ASSERT_TRUE(p_GetStructureVersion(&db, server, structure));
    EXPECT_EQ(structure, "3.0");

    // A matching structure passes without touching the database.
    const QFileInfo before(fx.path());
    // If the check reindexed, this scratch copy beside the database would appear, so its absence
    // shows nothing was rebuilt.
    const QString scratch = fx.folder() + "/dbreidx.fdb";
    db.Close();
    ScopedAnswerer answers;
    // With the marker matching the server, the check passes without boxes and leaves the database
    // as closed as it found it.
    EXPECT_TRUE(p_CheckServerVersion(&db, false));
    EXPECT_TRUE(answers.records().empty());
    EXPECT_FALSE(db.Connected()) << "closed before, closed after";
    EXPECT_FALSE(QFileInfo::exists(scratch));
}

TEST(MaintDb, StructureCheckWithoutMarkerReindexes)
{
    qdtest::EmbeddedDb fx;
    // The database carries the marker of server 2.1 and has a TMP$ table, a sequence and a
    // P_GENERATORS_REPAIR procedure that logs 'opraveno'. This makes visible that the reindex runs
    // the repair and drops TMP$ objects.
    fx.run(std::string(kSchema)
               .append("CREATE DOMAIN S_VER21 AS INTEGER;\n"
                       "CREATE TABLE TMP$ODPAD (ID INTEGER);\n"
                       "CREATE SEQUENCE GEN_X;\n"
                       "SET TERM ^ ;\n"
                       "CREATE PROCEDURE P_GENERATORS_REPAIR AS BEGIN "
                       "INSERT INTO LOG_RADKY (TXT) VALUES ('opraveno'); END^\n"
                       "SET TERM ; ^\n")
               .c_str());
    auto& db = fx.db();

    // Not automatic: the question, and No keeps the database as it is.
    {
        // Without the automatic flag the check asks first, with Yes as the default. Answering No
        // gives false and one more warning box. The connection and the old marker stay as they
        // were.
        ScopedAnswerer answers({ Button::No });
        EXPECT_FALSE(p_CheckServerVersion(&db, false));
        ASSERT_EQ(answers.records().size(), 2u);
        EXPECT_EQ(answers.records()[0].caption, "Dotaz");
        EXPECT_EQ(answers.records()[0].defaultButton, Button::Yes);
        EXPECT_EQ(answers.records()[0].text,
            "Struktura připojené databáze se neshoduje s verzí SQL serveru.\r\n"
            "Struktura databáze byla vytvořena pro Firebird verze 2.1.\r\n"
            "Nyní používáte Firebird verze 3.0.\r\n"
            "Doporučujeme provést reindexaci databáze.\r\n\r\n"
            "Přejete si nyní provést reindexaci?");
        EXPECT_EQ(answers.records()[1].text,
            "Program možná nebude korektně fungovat s databází určenou pro jinou verzi SQL serveru.");
        EXPECT_TRUE(db.Connected());
        EXPECT_EQ(markers(db), (QStringList { "S_VER21" }));
    }

    // Automatic: reindexed without a word, the data kept.
    ScopedAnswerer answers;
    // With the automatic flag the rebuild runs without any box, and the connection is open again
    // afterwards.
    EXPECT_TRUE(p_CheckServerVersion(&db, true));
    EXPECT_TRUE(answers.records().empty()) << answers.records()[0].text.toStdString();
    EXPECT_TRUE(db.Connected()) << "connected before, connected after";
    db.DefaultTransaction().StartIfNeeded();
    EXPECT_EQ(markers(db), (QStringList { "S_VER30" }));
    // The rebuild keeps the three POLOZKY rows, runs the repair procedure exactly once and leaves
    // no TMP$ object.
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM POLOZKY"), 3);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM LOG_RADKY WHERE TXT = 'opraveno'"), 1);
    EXPECT_TRUE(relations(db, "TMP$%").isEmpty());
    // The reindex's backup was only the way through: gone after success,
    // and no "<database>.gbk" of the user's name was made.
    EXPECT_FALSE(QFileInfo::exists(fx.folder() + "/test.gbk"));
    EXPECT_TRUE(QDir(fx.folder()).entryList({ "*.gbk" }).isEmpty())
        << QDir(fx.folder()).entryList().join(' ').toStdString();
    // One restore, into the scratch copy that was swapped in: no scratch left.
    EXPECT_TRUE(QDir(fx.folder()).entryList({ "dbreidx*" }).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(fx.path() + ".qdrestore"));
    // The rebuilt database has the 8192-byte page size the reindex is given.
    EXPECT_EQ(db.Info().pageSize, 8192);

    // The next check passes at once.
    EXPECT_TRUE(p_CheckServerVersion(&db, true));
}

TEST(MaintDb, ReindexReportsAndKeepsTheOriginalWhenTheBackupFails)
{
    qdtest::EmbeddedDb fx;
    fx.run(kSchema);
    auto& db = fx.db();
    db.Close();
    // The backup file cannot be made: a folder stands where it would go.
    qd::platform::setRunTokenForTests("t1");
    const std::shared_ptr<void> resetToken(nullptr, [](void*) { qd::platform::setRunTokenForTests({}); });
    // A folder at the backup's path makes the backup impossible to create.
    ASSERT_TRUE(QDir().mkpath(fx.folder() + "/test.t1.tmp.gbk"));
    ScopedAnswerer answers;
    // The reindex fails, and the folder that stood in its way is left untouched.
    EXPECT_FALSE(p_Reindex(&db, false, 8192, "gds32.dll"));
    EXPECT_TRUE(QFileInfo(fx.folder() + "/test.t1.tmp.gbk").isDir()) << "not ours: it stays";
    // Two boxes: first the error, ending with the note that the original database was not changed,
    // then the information box.
    ASSERT_EQ(answers.records().size(), 2u);
    EXPECT_EQ(answers.records()[0].caption, "Upozornění");
    EXPECT_TRUE(answers.records()[0].text.startsWith("Chyba při reindexaci databáze!\r\n"));
    EXPECT_TRUE(answers.records()[0].text.endsWith("Původní databáze zůstala beze změny."));
    EXPECT_EQ(answers.records()[1].caption, "Informace");
    EXPECT_EQ(answers.records()[1].text,
        "Reindexace se nezdařila.\r\nDatabáze je pravděpodobně poškozena, kontaktujte firmu QUELTAR s.r.o.");
    // The original data is still there: three rows.
    db.Open();
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM POLOZKY"), 3);
}

TEST(MaintDb, BackupSilentWithVerificationRoundTrip)
{
    // The database is named Zhevor.fdb, so the default backup name can be checked against it.
    qdtest::EmbeddedDb fx(QString(), "Zhevor.fdb");
    fx.run(kSchema);
    auto& db = fx.db();
    const QString gbk = fx.folder() + "/zaloha.fbk";
    ScopedAnswerer answers;
    // Silent mode with verification gives 1, shows no box and writes a non-empty backup.
    EXPECT_EQ(p_DbBackup(&db, gbk, smSilent, {}, "gds32.dll", true), 1);
    EXPECT_TRUE(answers.records().empty());
    EXPECT_GT(QFileInfo(gbk).size(), 0);

    // The proof restore's scratch copy is gone again.
    EXPECT_FALSE(QFileInfo::exists(fx.folder() + "/dbreidx.fdb"));

    // The default name: the database's name with the time and the backup
    // extension of its own.
    db.Close();
    QString madeFile;
    // With no file name given, the backup is named after the database, an underscore, eight
    // digits, an underscore and four digits, with .fbk. madeFile receives the full path of the
    // file made.
    EXPECT_EQ(p_DbBackup(&db, QString(), smSilent, {}, "gds32.dll", false, &madeFile), 1);
    const QStringList made = QDir(fx.folder()).entryList({ "Zhevor_*.fbk" });
    ASSERT_EQ(made.size(), 1);
    // The caller learns the name the backup got.
    EXPECT_EQ(madeFile, fx.folder() + "/" + made.first());
    EXPECT_TRUE(QRegularExpression("^Zhevor_\\d{8}_\\d{4}\\.fbk$").match(made.first()).hasMatch())
        << made.first().toStdString();
}

TEST(MaintDb, BackupResultsByMode)
{
    qdtest::EmbeddedDb fx;
    fx.run(kSchema);
    auto& db = fx.db();
    // The folder does not exist, so the backup cannot be written.
    const QString bad = fx.folder() + "/neni/zaloha.gbk";
    {
        // Shown and started by itself: the real result, not 1 whatever.
        ScopedAnswerer answers;
        QString made;
        // A failure in smShowGo gives -1 and one error box, and the made-file argument stays
        // empty.
        EXPECT_EQ(p_DbBackup(&db, bad, smShowGo, {}, "gds32.dll", false, &made), -1);
        EXPECT_TRUE(made.isEmpty()) << "no backup was made";
        ASSERT_EQ(answers.records().size(), 1u);
        EXPECT_TRUE(answers.records()[0].text.startsWith("Chyba při záloze databáze!"))
            << answers.records()[0].text.toStdString();
    }
    {
        ScopedAnswerer answers;
        // A success in smShowGo gives 1 and reports the success in a box.
        EXPECT_EQ(p_DbBackup(&db, fx.folder() + "/a.gbk", smShowGo, {}, "gds32.dll", true), 1);
        ASSERT_EQ(answers.records().size(), 1u);
        EXPECT_EQ(answers.records()[0].text, "Záloha databáze byla úspěšně dokončena.");
    }
    {
        ScopedAnswerer answers;
        // smShowGoNoSuccessInfo gives 1 on success and shows no box.
        EXPECT_EQ(p_DbBackup(&db, fx.folder() + "/b.gbk", smShowGoNoSuccessInfo, {}, "gds32.dll", false), 1);
        EXPECT_TRUE(answers.records().empty());
    }
    {
        // An existing file, kept: no backup made.
        ScopedAnswerer answers({ Button::No });
        EXPECT_EQ(p_DbBackup(&db, fx.folder() + "/b.gbk", smShowGo, {}, "gds32.dll", false), -1);
        ASSERT_EQ(answers.records().size(), 1u);
        EXPECT_EQ(
            answers.records()[0].text, "Soubor se zálohou databáze již existuje.\r\nPřejete si jej přepsat?");
        EXPECT_EQ(answers.records()[0].defaultButton, Button::No);
    }
    {
        ScopedAnswerer answers;
        // A target on drive A: is refused with a box before any backup starts.
        EXPECT_EQ(p_DbBackup(&db, "A:\\zaloha.gbk", smShowGo, {}, "gds32.dll", false), -1);
        ASSERT_EQ(answers.records().size(), 1u);
        EXPECT_EQ(answers.records()[0].text, "Zálohu databáze není možné provést na disketu.");
    }
    // Modal and nobody there to answer: cancelled.
    EXPECT_EQ(p_DbBackup(&db, fx.folder() + "/c.gbk", smNormal, {}, "gds32.dll", false), 0);
    EXPECT_FALSE(QFileInfo::exists(fx.folder() + "/c.gbk"));
    {
        ScopedAnswerer answers;
        // A null database gives -1 and one box titled "Chyba!".
        EXPECT_EQ(p_DbBackup(nullptr, "x.gbk", smSilent, {}, "gds32.dll", false), -1);
        ASSERT_EQ(answers.records().size(), 1u);
        EXPECT_EQ(answers.records()[0].caption, "Chyba!");
        EXPECT_EQ(answers.records()[0].text, "Není nastavena databáze.");
    }
}

TEST(MaintDb, BackupEntryFillsTheDialogForAServerDatabase)
{
    // Nothing is contacted: the dialog is looked at and cancelled.
    qd::fb::Database db;
    // A server name in the form host/port:path: the dialog gets "srv/3050" as its server (the port
    // stays in it), "3050" as its port and the path after the colon as its database.
    db.DatabaseName = "srv/3050:C:\\db\\zhevor.fdb";
    db.DBParams = QStringList { "user_name=SYSDBA", "password=tajne" };
    // Every default is the opposite of what the dialog is expected to hold, so each check proves
    // the value was set and did not just stay at its default.
    struct Seen {
        bool local = true, backup = false, verify = false, replace = false;
        QString server, port, database, backupFile, shownFile, user, password;
        TSilentMode mode = smSilent;
    } seen;
    qd::platform::ScopedDialogHandler handler([&](QDialog& d) {
        auto& frm = static_cast<TfrmIBback&>(d);
        seen = { frm.fvLocal, frm.fvBackup, frm.chkKontrolaZalohy->isChecked(), frm.fvRestOptions.replace,
            frm.fvServer, frm.fvPort, frm.edtDatabaseFile->text(), frm.fvBackupFile, frm.edtBackupFile->text(),
            frm.fvUserName, frm.fvPassword, frm.fvSilentMode };
        // Cancel in the dialog makes the backup call give 0.
        return static_cast<int>(mrCancel);
    });
    EXPECT_EQ(p_DbBackup(&db, QString(), smNormalNoProgress, {}, "gds32.dll", true), 0);
    EXPECT_FALSE(seen.local);
    EXPECT_TRUE(seen.backup);
    EXPECT_TRUE(seen.verify);
    EXPECT_TRUE(seen.replace);
    EXPECT_EQ(seen.server, "srv/3050");
    EXPECT_EQ(seen.port, "3050");
    EXPECT_EQ(seen.database, "C:\\db\\zhevor.fdb");
    // With no name given, the backup goes beside the database: its name, an eight-digit and a
    // four-digit stamp, and .fbk.
    EXPECT_TRUE(QRegularExpression("^C:\\\\db\\\\zhevor_\\d{8}_\\d{4}\\.fbk$").match(seen.backupFile).hasMatch())
        << seen.backupFile.toStdString();
    EXPECT_EQ(seen.shownFile, seen.backupFile);
    EXPECT_EQ(seen.user, "SYSDBA");
    EXPECT_EQ(seen.password, "tajne");
    EXPECT_EQ(seen.mode, smNormalNoProgress);

    // Abort from the dialog is a failure; an explicit name is kept as given.
    qd::platform::ScopedDialogHandler abort([&](QDialog& d) {
        seen.backupFile = static_cast<TfrmIBback&>(d).fvBackupFile;
        return static_cast<int>(mrAbort);
    });
    EXPECT_EQ(p_DbBackup(&db, "D:\\zaloha\\x.gbk", smShowDisabled, {}, "gds32.dll", false), -1);
    EXPECT_EQ(seen.backupFile, "D:\\zaloha\\x.gbk");
}

namespace {

// Lists the scratch files a reindex or restore might leave: names starting with dbreidx, and any
// name ending in .qdrestore, hidden or system files included.
QStringList scratchFiles(const QString& folder)
{
    return QDir(folder).entryList({ "dbreidx*", "*.qdrestore" }, QDir::Files | QDir::System | QDir::Hidden);
}

} // namespace

// A database reached through a link: the file the link points to is
// replaced (the link stays a link) with its mode, and no scratch file stays.
TEST(MaintDb, LocalReindexReplacesTheLinkedFileAndKeepsItsMode)
{
    qdtest::EmbeddedDb fx;
    fx.run(kSchema);
    fx.db().Close();
    // The database file is moved into a subfolder, its mode is set to owner read/write and group
    // read, and a link to it is made in the fixture folder.
    const QString realDir = fx.folder() + "/skutecna";
    ASSERT_TRUE(QDir().mkpath(realDir));
    const QString real = realDir + "/zhevor.fdb";
    ASSERT_TRUE(QFile::rename(fx.path(), real));
    const auto mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;
    ASSERT_TRUE(QFile::setPermissions(real, mode));
    const QString link = fx.folder() + "/odkaz.fdb";
    ASSERT_TRUE(QFile::link(real, link));

    qd::fb::Database db;
    db.DatabaseName = link;
    db.DBParams = fx.params();
    ScopedAnswerer answers;
    // The reindex runs through the link. On failure the first box's text is printed to explain
    // why.
    ASSERT_TRUE(p_Reindex(&db, true, 8192, "gds32.dll"))
        << (answers.records().empty() ? std::string() : answers.records()[0].text.toStdString());
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), real);
    // The user bits are masked out because Qt reports them for the current user, so they mirror
    // the owner bits here. The comparison is then of the owner and group bits set above.
    EXPECT_EQ(QFileInfo(real).permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser), mode);
    EXPECT_TRUE(scratchFiles(fx.folder()).isEmpty()) << scratchFiles(fx.folder()).join(' ').toStdString();
    EXPECT_TRUE(scratchFiles(realDir).isEmpty()) << scratchFiles(realDir).join(' ').toStdString();
    db.Open();
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM POLOZKY"), 3);
    EXPECT_EQ(markers(db), (QStringList { "S_VER30" }));
    db.Close();
    // The file is moved back so the fixture finds its database where it made it.
    QFile::rename(real, fx.path()); // for the fixture to drop
}

// The full copy of the data that a failed reindex leaves beside the database
// is no more open than the database file (0660 here, not the umask's 0644).
TEST(MaintDb, ReindexBackupGetsTheModeOfTheDatabase)
{
    qdtest::EmbeddedDb fx;
    // The repair procedure raises an exception, so the reindex fails after the restore, while the
    // backup still exists.
    fx.run(std::string(kSchema)
               .append("CREATE EXCEPTION E_OPRAVA 'oprava selhala';\n"
                       "SET TERM ^ ;\n"
                       "CREATE PROCEDURE P_GENERATORS_REPAIR AS BEGIN EXCEPTION E_OPRAVA; END^\n"
                       "SET TERM ; ^\n")
               .c_str());
    fx.db().Close();
    // The mode is 0660: owner and group may read and write.
    const auto mode
        = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::WriteGroup;
    ASSERT_TRUE(QFile::setPermissions(fx.path(), mode));
    qd::fb::Database db;
    db.DatabaseName = fx.path();
    db.DBParams = fx.params();
    ScopedAnswerer answers;
    ASSERT_FALSE(p_Reindex(&db, true, 8192, "gds32.dll"));
    // Kept as the way back, out of the scratch name a later run removes.
    const QStringList kept = QDir(fx.folder()).entryList({ "test.*.gbk" });
    ASSERT_EQ(kept.size(), 1) << QDir(fx.folder()).entryList().join(' ').toStdString();
    // The kept backup does not carry the .tmp.gbk scratch suffix, so a later run does not remove
    // it as scratch.
    EXPECT_FALSE(kept.first().endsWith(".tmp.gbk")) << kept.first().toStdString();
    const QFileInfo backup(fx.folder() + "/" + kept.first());
    EXPECT_GT(backup.size(), 0);
    // The backup gets the database's owner and group bits; the user bits are masked as in the link
    // test.
    EXPECT_EQ(backup.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser), mode);
}

// The structure check's rebuild of a database made for another server never
// touches a user's files beside it: a backup "<database>.gbk" and a
// "dbreidx" file of the user's stay byte for byte, and the rebuild leaves
// no file of its own.
TEST(MaintDb, StructureRebuildLeavesTheUsersFilesBesideTheDatabase)
{
    qdtest::EmbeddedDb fx(QString(), "Zhevor.fdb");
    fx.run(std::string(kSchema).append("CREATE DOMAIN S_VER25 AS INTEGER;\n").c_str());
    auto& db = fx.db();
    const QByteArray own("moje vlastní záloha");
    // Two files of the user's own, with known contents, stand at names the rebuild might use: the
    // database's name with .gbk, and dbreidx.fdb.
    const QStringList users { "Zhevor.gbk", "dbreidx.fdb" };
    for (const QString& name : users) {
        QFile f(fx.folder() + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(own) == own.size());
    }
    ScopedAnswerer answers;
    // The database carries the marker of 2.5, so the automatic check rebuilds it and must show
    // nothing.
    EXPECT_TRUE(p_CheckServerVersion(&db, true));
    EXPECT_TRUE(answers.records().empty()) << answers.records()[0].text.toStdString();
    for (const QString& name : users) {
        QFile f(fx.folder() + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        EXPECT_EQ(f.readAll(), own) << name.toStdString();
    }
    // Only the user's two files remain, directories included, so the rebuild left no file of its
    // own.
    QStringList left = QDir(fx.folder()).entryList({ "*.gbk", "dbreidx*" }, QDir::AllEntries | QDir::Hidden);
    left.sort();
    EXPECT_EQ(left, (QStringList { "Zhevor.gbk", "dbreidx.fdb" }));
    db.DefaultTransaction().StartIfNeeded();
    EXPECT_EQ(markers(db), (QStringList { "S_VER30" }));
}

// A database that is itself called like the scratch copy is never the target
// of the proof restore.
TEST(MaintDb, DatabaseNamedLikeTheScratchCopyIsNotOverwritten)
{
    // The database itself has the scratch copy's name.
    qdtest::EmbeddedDb fx(QString(), "dbreidx.fdb");
    fx.run(kSchema);
    auto& db = fx.db();
    // A fourth row tells this database apart from a fresh load of kSchema, so an overwritten file
    // would show as a count of 3.
    p_ExecSql("INSERT INTO POLOZKY VALUES (4, 'w', 'po záloze')", &db);
    ScopedAnswerer answers;
    EXPECT_EQ(p_DbBackup(&db, fx.folder() + "/zaloha.gbk", smSilent, {}, "gds32.dll", true), 1)
        << (answers.records().empty() ? std::string() : answers.records()[0].text.toStdString());
    if (!db.Connected())
        db.Open();
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM POLOZKY"), 4);
    // Only the database's own dbreidx.fdb exists, so no second scratch copy was made beside it.
    EXPECT_EQ(QDir(fx.folder()).entryList({ "dbreidx*.fdb" }, QDir::Files), (QStringList { "dbreidx.fdb" }));

    db.Close();
    // A reindex of the same database also keeps the fourth row.
    EXPECT_TRUE(p_Reindex(&db, true, 8192, "gds32.dll"));
    db.Open();
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM POLOZKY"), 4);
    EXPECT_EQ(QDir(fx.folder()).entryList({ "dbreidx*.fdb" }, QDir::Files), (QStringList { "dbreidx.fdb" }));
}

// The in-use check that cannot open the file (here a socket stands at the
// path) refuses; it never takes "not opened" for "not in use".
TEST(MaintDb, SwapRefusedWhenTheInUseCheckCannotOpenTheFile)
{
    qdtest::EmbeddedDb fx;
    fx.run(kSchema);
    const QString gbk = fx.folder() + "/z.gbk";
    fx.db().Close();
    // An empty server name makes the service work on the local file. The backup gives the restore
    // below a real source.
    qd::fb::ServiceManager svc(QString(), "SYSDBA", QString());
    svc.Backup(fx.path(), gbk, {}, {});

    const QString socketPath = fx.folder() + "/soket.fdb";
    // A Unix socket bound at soket.fdb makes the path exist while no file can be opened at it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(socketPath);
    // The path must be shorter than sun_path so the zeroed addr keeps a terminating NUL after the
    // copied bytes.
    ASSERT_LT(size_t(encoded.size()), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, encoded.constData(), size_t(encoded.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    try {
        // The restore is expected to throw. Reaching the next line means it swapped the file in.
        p_RestoreOverDatabase(svc, true, gbk, socketPath, {}, {});
        ADD_FAILURE() << "swapped";
    } catch (const qd::Exception& e) {
        EXPECT_TRUE(e.message().startsWith("Nelze ověřit, zda databázi")) << e.message().toStdString();
    }
    struct stat st { };
    // lstat shows the socket still at the path: nothing was put in its place.
    ASSERT_EQ(::lstat(encoded.constData(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_TRUE(scratchFiles(fx.folder()).isEmpty()) << scratchFiles(fx.folder()).join(' ').toStdString();
    ::close(fd);
}

// After the swap "unchanged" would be a lie: the message says the database
// was replaced and where the backup is.
TEST(MaintDb, AFailureAfterTheSwapSaysTheDatabaseWasReplaced)
{
    qdtest::EmbeddedDb fx;
    fx.run(std::string(kSchema)
               .append("CREATE EXCEPTION E_OPRAVA 'oprava selhala';\n"
                       "SET TERM ^ ;\n"
                       "CREATE PROCEDURE P_GENERATORS_REPAIR AS BEGIN EXCEPTION E_OPRAVA; END^\n"
                       "SET TERM ; ^\n")
               .c_str());
    auto& db = fx.db();
    db.Close();
    ScopedAnswerer answers;
    // The repair fails after the restored database has already been swapped in. One box reports
    // this.
    EXPECT_FALSE(p_Reindex(&db, true, 8192, "gds32.dll"));
    ASSERT_EQ(answers.records().size(), 1u);
    const QString text = answers.records()[0].text;
    EXPECT_FALSE(text.contains("Původní databáze zůstala beze změny.")) << text.toStdString();
    EXPECT_TRUE(text.contains("Databáze už byla nahrazena databází obnovenou ze zálohy")) << text.toStdString();
    // The backup stays and is named, out of the scratch name a later run
    // removes.
    const QStringList kept = QDir(fx.folder()).entryList({ "test.*.gbk" });
    ASSERT_EQ(kept.size(), 1);
    EXPECT_FALSE(kept.first().endsWith(".tmp.gbk")) << kept.first().toStdString();
    // The box names the full path of the kept backup, which does not carry the scratch suffix.
    EXPECT_TRUE(text.contains(fx.folder() + "/" + kept.first())) << text.toStdString();
    EXPECT_TRUE(scratchFiles(fx.folder()).isEmpty());
}

// A full disk is called a full disk, and the run leaves no scratch file.
TEST(MaintDb, DiskFullSaysSo)
{
    qdtest::EmbeddedDb fx;
    fx.run(kSchema);
    auto& db = fx.db();
    db.Close();
    // The backup goes to a full disk: the file just made is swapped for a
    // link to /dev/full.
    qd::platform::setNewFileHookForTests([](const QString& path) {
        QFile::remove(path);
        QFile::link("/dev/full", path);
    });
    // The shared_ptr's deleter removes the hook when the test leaves, also after a failed
    // assertion.
    const std::shared_ptr<void> resetHook(
        nullptr, [](void*) { qd::platform::setNewFileHookForTests(nullptr); });
    ScopedAnswerer answers;
    EXPECT_FALSE(p_Reindex(&db, true, 8192, "gds32.dll"));
    ASSERT_EQ(answers.records().size(), 1u);
    const QString text = answers.records()[0].text;
    // The single box names the full disk, not a missing file, and ends with the note that the
    // original database was not changed.
    EXPECT_TRUE(text.contains("Na disku není dost volného místa")) << text.toStdString();
    EXPECT_FALSE(text.contains("Systém nemůže nalézt uvedený soubor.")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("Původní databáze zůstala beze změny.")) << text.toStdString();
    EXPECT_TRUE(scratchFiles(fx.folder()).isEmpty());
    // The original data is intact: three rows.
    db.Open();
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM POLOZKY"), 3);
}
