// The layer against the embedded engine: connection, parameters, values and
// the Czech round trip, real Firebird errors, transactions, create and drop.

#include "tests/support/fbtestdb.h"
#include "platform/firebird/fbdb.h"
#include "platform/firebird/fbquery.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using namespace qd::fb;
using qdtest::EmbeddedDb;

namespace {

// Schema that SetUp runs for every test on the Db fixture. MASTER and DETAIL are linked by a
// foreign key so constraint errors can be provoked. VALS has one column of each type that is
// checked. There is one exception with plain text and one with Czech text, plus a selectable
// procedure. SET TERM switches the terminator so the semicolons inside the procedure body do not
// end the statement. MASTER starts with rows 1 and 2; later tests rely on that for counts, the key
// violation on ID 1 and the lock on ID 1.
const char* kSchema = R"(
CREATE TABLE MASTER (ID INTEGER NOT NULL, NAZEV VARCHAR(40), CONSTRAINT PK_MASTER PRIMARY KEY (ID));
CREATE TABLE DETAIL (ID INTEGER NOT NULL, MASTER_ID INTEGER,
  CONSTRAINT PK_DETAIL PRIMARY KEY (ID),
  CONSTRAINT FK_DETAIL_MASTER FOREIGN KEY (MASTER_ID) REFERENCES MASTER (ID));
CREATE TABLE VALS (ID INTEGER NOT NULL PRIMARY KEY, S VARCHAR(20), C CHAR(5), N NUMERIC(15,2), SM NUMERIC(4,1),
  BI BIGINT, D DATE, T TIME, TS TIMESTAMP, DBL DOUBLE PRECISION, B BOOLEAN,
  MEMO BLOB SUB_TYPE TEXT, BIN BLOB SUB_TYPE BINARY);
SET TERM ^ ;
CREATE EXCEPTION E_TEST 'Chyba testu'^
CREATE EXCEPTION E_CZ 'Záznam je uzamčen, ř ů ě š ž'^
CREATE PROCEDURE P_DOUBLE (X INTEGER) RETURNS (Y INTEGER) AS
BEGIN
  Y = :X * 2;
  SUSPEND;
END^
SET TERM ; ^
INSERT INTO MASTER (ID, NAZEV) VALUES (1, 'jedna');
INSERT INTO MASTER (ID, NAZEV) VALUES (2, 'dva');
)";

// Each test gets a new embedded database with kSchema already applied. db is a reference into fx,
// so fx must be declared first and exist before the reference is bound.
struct Db : ::testing::Test {
    EmbeddedDb fx;
    Database& db = fx.db();
    void SetUp() override { fx.run(QString::fromUtf8(kSchema)); }
};

// Runs f and returns the FbError it throws, so a test can inspect the codes and text. Other
// exception types pass through unchanged. If nothing is thrown, the failure is recorded and an
// error with zero codes and an empty status is returned, so the rest of the test still runs.
FbError catchError(const std::function<void()>& f)
{
    try {
        f();
    } catch (const FbError& e) {
        return e;
    }
    ADD_FAILURE() << "no FbError raised";
    return FbError(0, 0, {});
}

} // namespace

// A new EmbeddedDb is expected to have ODS 12.0, 8192-byte pages, dialect 3 and WIN1250 as its
// character set.
TEST(FbDatabase, InfoVersionAndCharsetOfANewDatabase)
{
    EmbeddedDb fx;
    const DbInfo info = fx.db().Info();
    EXPECT_EQ(info.odsMajor, 12);
    EXPECT_EQ(info.odsMinor, 0);
    EXPECT_EQ(info.pageSize, 8192);
    EXPECT_EQ(info.dialect, 3);
    const QString v = fx.db().ServerVersion();
    EXPECT_TRUE(v.startsWith(QLatin1String("LI-V3.0."))) << v.toStdString();
    EXPECT_TRUE(v.endsWith(QLatin1String("Firebird 3.0"))) << v.toStdString();
    // For a version such as "LI-V3.0.x ...", mid(4, 3) skips the four-character platform prefix
    // "LI-V" and yields "3.0".
    EXPECT_EQ(v.mid(4, 3), QLatin1String("3.0")); // what the structure check reads
    EXPECT_EQ(fx.db().Charset(), QLatin1String("WIN1250"));

    // Cross-checks Charset() against the catalog. The name comes from a CHAR column and so is
    // blank-padded, hence trimmed().
    Query q(&fx.db());
    q.SQL << "SELECT RDB$CHARACTER_SET_NAME FROM RDB$DATABASE";
    q.ExecQuery();
    EXPECT_EQ(q.Fields(0).AsString().trimmed(), QLatin1String("WIN1250"));
}

TEST(FbDatabase, CreateWithOptionsThenDrop)
{
    qdtest::TempDir dir;
    Database db;
    // The file name holds non-ASCII letters, so this checks that the path reaches the engine
    // intact and that the file can later be found by QFileInfo.
    db.DatabaseName = dir.file("Velká-ČÁST.fdb"); // a non-ASCII file name goes as UTF-8
    db.DBParams = {"USER_NAME=sysdba", "Lc_Ctype=utf8"};
    // The options are page size, character set and dialect. CreateDatabase leaves the component
    // connected, as the next assertion requires.
    db.CreateDatabase({16384, "UTF8", 3});
    ASSERT_TRUE(db.Connected());
    EXPECT_EQ(db.Info().pageSize, 16384);
    EXPECT_EQ(db.Charset(), QLatin1String("UTF8"));
    // Close leaves the file in place; only DropDatabase removes it.
    db.Close();
    EXPECT_TRUE(QFileInfo::exists(db.DatabaseName));

    bool after = false;
    // AfterConnect is set only now, so it fires on the Open below and says nothing about
    // CreateDatabase.
    db.AfterConnect = [&] { after = true; };
    db.Open();
    EXPECT_TRUE(after);
    Query q(&db);
    q.SQL << "SELECT RDB$CHARACTER_SET_NAME FROM RDB$DATABASE";
    q.ExecQuery();
    EXPECT_EQ(q.Fields(0).AsString().trimmed(), QLatin1String("UTF8"));
    // DropDatabase both disconnects and deletes the file, as the two checks after it show.
    db.DropDatabase();
    EXPECT_FALSE(db.Connected());
    EXPECT_FALSE(QFileInfo::exists(db.DatabaseName));
}

// Forced writes of a new database as asked at creation (the engine's
// default when not asked), and switched by a short attachment of its own
// while the component stays connected.
TEST(FbDatabase, ForcedWritesAtCreationAndSwitched)
{
    qdtest::TempDir dir;
    // Two rounds: an empty optional, where the engine default is expected to be on, and an
    // explicit false. Each round uses its own file so the drop at its end does not touch the other
    // round.
    for (const std::optional<bool> asked : { std::optional<bool>(), std::optional<bool>(false) }) {
        Database db;
        db.DatabaseName = dir.file(asked ? "off.fdb" : "default.fdb");
        db.DBParams = {"user_name=SYSDBA"};
        CreateOptions options;
        options.forcedWrites = asked;
        db.CreateDatabase(options);
        // value_or(true) turns "not asked" into the engine default, so the expectation is true,
        // then false.
        EXPECT_EQ(db.Info().forcedWrites, asked.value_or(true));
        // The setting is flipped while connected. The Close and Open that follow prove the change
        // was written to the database and is not only a per-connection flag.
        db.SetForcedWrites(!db.Info().forcedWrites);
        db.Close();
        db.Open();
        EXPECT_EQ(db.Info().forcedWrites, !asked.value_or(true));
        db.DropDatabase();
    }
}

TEST(FbDatabase, CreateOverAnExistingFileFails)
{
    EmbeddedDb fx;
    // fx only closes its connection, so the file stays on disk with nobody attached to it.
    fx.db().Close();
    Database other;
    other.DatabaseName = fx.path();
    other.DBParams = fx.params();
    // Creating with default options on an existing path must fail with the operating system's
    // error text and leave the component disconnected.
    const FbError e = catchError([&] { other.CreateDatabase({}); });
    EXPECT_EQ(e.gdsCode(), 335544344); // I/O error
    EXPECT_TRUE(e.message().contains(QLatin1String("open O_CREAT"))) << e.message().toStdString();
    EXPECT_TRUE(e.message().contains(QLatin1String("File exists"))) << e.message().toStdString();
    EXPECT_FALSE(other.Connected());
}

TEST(FbDatabase, ParameterLinesAreCheckedAndNeverEchoSecrets)
{
    EmbeddedDb fx;
    Database db;
    db.DatabaseName = fx.path();
    db.DBParams = {"user_name=SYSDBA", "", "pasword=tajne-heslo"};
    const FbError e = catchError([&] { db.Open(); });
    // A gdsCode of 0 marks an error raised by the layer itself while checking the parameter lines,
    // before any server call. The misspelt name is reported, but its value never appears in the
    // message.
    EXPECT_EQ(e.gdsCode(), 0);
    EXPECT_TRUE(e.message().contains(QLatin1String("pasword")));
    EXPECT_FALSE(e.message().contains(QLatin1String("tajne"))) << e.message().toStdString();

    db.DBParams = {"user_name=SYSDBA", "lc_ctype=KLINGON"};
    // An unknown character set name is likewise rejected by the layer with code 0.
    EXPECT_EQ(catchError([&] { db.Open(); }).gdsCode(), 0);

    // The whitespace around " User_Name = SYSDBA" is dropped, giving "SYSDBA", but the password
    // value keeps its inner and trailing spaces ("x y "). An empty value is accepted, and names
    // are matched regardless of case.
    db.DBParams = {" User_Name = SYSDBA", "PASSWORD=x y ", "sql_role_name=", "LC_CTYPE=Win1250"};
    EXPECT_EQ(db.ParamValue("password"), QLatin1String("x y "));
    EXPECT_EQ(db.ParamValue("user_name"), QLatin1String("SYSDBA"));
    db.Open();
    // The charset given as "Win1250" is reported back in the server's upper-case form.
    EXPECT_EQ(db.Charset(), QLatin1String("WIN1250"));
}

TEST(FbDatabase, MissingFileGivesItsRealError)
{
    qdtest::TempDir dir;
    Database db;
    db.DatabaseName = dir.file("neni.fdb");
    db.DBParams = {"user_name=SYSDBA"};
    const FbError e = catchError([&] { db.Open(); });
    EXPECT_EQ(e.gdsCode(), 335544344);
    EXPECT_EQ(e.sqlCode(), -902);
    const QStringList lines = e.message().split("\r\n");
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines[1].startsWith(QLatin1String("I/O error during \"open\" operation for file"))) << e.message().toStdString();
    // The full path of the missing file is part of the message.
    EXPECT_TRUE(e.message().contains(dir.file("neni.fdb")));
    EXPECT_FALSE(db.Connected());
}

TEST(FbDatabase, CallbacksAndCloseRollsBackOpenWork)
{
    EmbeddedDb fx;
    fx.run("CREATE TABLE T (ID INTEGER);");
    Database& db = fx.db();
    std::vector<std::string> events;
    // The expected order is BeforeDisconnect, then AfterDisconnect on Close, then AfterConnect on
    // Open.
    db.BeforeDisconnect = [&] { events.push_back("before"); };
    db.AfterDisconnect = [&] { events.push_back("after"); };
    db.AfterConnect = [&] { events.push_back("connect"); };
    db.DefaultTransaction().StartTransaction();
    Query q(&db);
    q.SQL << "INSERT INTO T VALUES (1)";
    q.ExecQuery();
    // Closing with the default transaction active rolls it back, so the uncommitted insert is gone
    // after reopening and the count below is 0.
    db.Close();
    EXPECT_FALSE(db.DefaultTransaction().Active());
    db.Open();
    EXPECT_EQ(events, (std::vector<std::string>{"before", "after", "connect"}));
    // The same Query object is reused after the reconnect; only its text is replaced.
    q.SQL.clear();
    q.SQL << "SELECT COUNT(*) FROM T";
    q.ExecQuery();
    EXPECT_EQ(q.Fields(0).AsInteger(), 0);
}

TEST_F(Db, ParametersByNameAndPositionAndReexecution)
{
    Query ins(&db);
    ins.SQL << "INSERT INTO VALS (ID, S, N) VALUES (:ID, :S, :N)";
    ins.Prepare();
    EXPECT_EQ(ins.ParamCount(), 3);
    // Named parameters become "?" in the text sent to the server. The lines are joined with a CRLF
    // after each one, including the last.
    EXPECT_EQ(ins.SentSQL(), QLatin1String("INSERT INTO VALS (ID, S, N) VALUES (?, ?, ?)\r\n"));
    for (int i = 1; i <= 5; ++i) {
        // Parameter names match regardless of case, and Params(i) counts from 0, so Params(1) is
        // :S.
        ins.ParamByName("id").SetAsInteger(i);
        ins.Params(1).SetAsString(QString("řádek %1").arg(i));
        // Gives N values 1.25, 2.5, 3.75, 5, 6.25. AsString drops trailing zeros, so NUMERIC(15,2)
        // 2.50 reads "2.5" and 5.00 reads "5".
        ins.ParamByName("N").SetAsDouble(i * 1.25);
        ins.ExecQuery();
        EXPECT_EQ(ins.RowsAffected(), 1);
    }
    // The statement was prepared once and stays prepared across the five executions.
    EXPECT_TRUE(ins.Prepared());

    Query sel(&db);
    // :LO appears twice but is one parameter, and setting it fills both places. With LO=2 and
    // HI=4, rows 2 to 4 match.
    sel.SQL << "SELECT ID, S, N FROM VALS WHERE ID >= :LO AND ID <= :HI OR ID = :LO ORDER BY ID";
    EXPECT_EQ(sel.ParamCount(), 2); // a repeated name is one parameter
    sel.ParamByName("LO").SetAsInteger(2);
    sel.ParamByName("HI").SetAsString("4"); // the server converts text
    sel.ExecQuery();
    QStringList got;
    while (!sel.Eof()) {
        got << sel.FN("S").AsString() + "|" + sel.FieldByName("n").AsString();
        sel.Next();
    }
    EXPECT_EQ(got, (QStringList{"řádek 2|2.5", "řádek 3|3.75", "řádek 4|5"}));
    // Checked only after every row has been fetched, where it equals the three rows read.
    EXPECT_EQ(sel.RecordCount(), 3);

    Query upd(&db);
    // A bare "?" has no name and is reached only by position.
    upd.SQL << "UPDATE VALS SET S = NULL WHERE ID > ?";
    upd.Params(0).SetAsInteger(3);
    upd.ExecQuery();
    // Rows 4 and 5 have ID > 3.
    EXPECT_EQ(upd.RowsAffected(), 2);

    EXPECT_THROW(sel.ParamByName("NEEXISTUJE"), FbUsageError);
    EXPECT_THROW(sel.FieldByName("NEEXISTUJE"), FbUsageError);
    // Unlike ParamByName and FieldByName, which throw, FindField reports an unknown name with
    // nullptr.
    EXPECT_EQ(sel.FindField("NEEXISTUJE"), nullptr);
}

TEST_F(Db, ColonIsLiteralWhenParamCheckIsOffAndInsideLiterals)
{
    Query q(&db);
    q.SQL << "SELECT ':X' AS A, \":Y\" FROM RDB$DATABASE /* :Z */ -- :W";
    q.SQL.clear();
    q.SQL << "SELECT ':X' AS A FROM RDB$DATABASE /* :Z */";
    // Colons inside a string literal and a comment are not parameters, so the text runs with no
    // parameters and the literal comes back unchanged.
    q.ExecQuery();
    EXPECT_EQ(q.ParamCount(), 0);
    EXPECT_EQ(q.Fields(0).AsString(), QLatin1String(":X"));

    const auto parsed = parseParams("SELECT :A, ':B', \":C\", ? -- :D\n FROM T WHERE X = :E_1");
    // A bare "?" contributes an empty name, so names stay aligned with positions. Quoted text,
    // double-quoted identifiers and a line comment up to its newline are skipped. Names may hold
    // digits and underscores.
    EXPECT_EQ(parsed.names, (QStringList{"A", "", "E_1"}));
    EXPECT_EQ(parsed.text, QLatin1String("SELECT ?, ':B', \":C\", ? -- :D\n FROM T WHERE X = ?"));

    Query ddl(&db);
    // With ParamCheck off, the ":A" in the procedure body is sent as written instead of being
    // turned into "?".
    ddl.ParamCheck = false;
    ddl.SQL << "CREATE PROCEDURE P_X (A INTEGER) RETURNS (B INTEGER) AS" << "BEGIN" << "  B = :A + 1;"
            << "  SUSPEND;" << "END";
    ddl.ExecQuery();
    // The new procedure is committed before another statement calls it.
    db.DefaultTransaction().Commit();
    Query call(&db);
    call.SQL << "SELECT B FROM P_X(41)";
    call.ExecQuery();
    EXPECT_EQ(call.FN("B").AsInteger(), 42);
}

TEST_F(Db, ValuesOfEveryTypeRoundTrip)
{
    Query ins(&db);
    ins.SQL << "INSERT INTO VALS (ID, S, C, N, SM, BI, D, T, TS, DBL, B, MEMO, BIN)"
            << "VALUES (:ID, :S, :C, :N, :SM, :BI, :D, :T, :TS, :DBL, :B, :MEMO, :BIN)";
    ins.ParamByName("ID").SetAsInteger(10);
    ins.ParamByName("S").SetAsString("text");
    ins.ParamByName("C").SetAsString("ab");
    ins.ParamByName("N").SetAsString("-12.05");
    // NUMERIC(4,1) keeps one decimal, so 123.45 is stored and read back as "123.5".
    ins.ParamByName("SM").SetAsDouble(123.45); // rounds to one decimal
    // 2^53 + 1 cannot be held exactly in a double, so the round trip proves 64-bit values never
    // pass through floating point.
    ins.ParamByName("BI").SetAsInt64(9007199254740993LL);
    ins.ParamByName("D").SetAsDate(QDate(2024, 2, 29));
    ins.ParamByName("T").SetAsTime(QTime(23, 59, 58, 120));
    ins.ParamByName("TS").SetAsDateTime(QDateTime(QDate(1999, 12, 31), QTime(12, 0, 1)));
    ins.ParamByName("DBL").SetAsDouble(0.1);
    ins.ParamByName("B").SetAsBoolean(true);
    ins.ParamByName("MEMO").SetAsString(QString(70000, QChar('x')));
    QByteArray bin;
    // Covers all 256 byte values, including zero, so the binary blob must not be handled as text.
    for (int i = 0; i < 256; ++i)
        bin.append(static_cast<char>(i));
    ins.ParamByName("BIN").SetAsBytes(bin);
    ins.ExecQuery();
    ins.ParamByName("ID").SetAsInteger(11);
    // Starts at 1 to keep ID = 11 while every other parameter is set to NULL for the second row.
    for (int i = 1; i < ins.ParamCount(); ++i)
        ins.Params(i).Clear();
    ins.ExecQuery();

    Query q(&db);
    q.SQL << "SELECT * FROM VALS WHERE ID = :ID";
    q.ParamByName("ID").SetAsInteger(10);
    q.ExecQuery();
    ASSERT_FALSE(q.Eof());
    EXPECT_EQ(q.FN("S").AsString(), QLatin1String("text"));
    EXPECT_EQ(q.FN("C").AsString(), QLatin1String("ab   ")); // CHAR padding as the server sends it
    EXPECT_EQ(q.FN("N").AsString(), QLatin1String("-12.05"));
    EXPECT_EQ(q.FN("N").Type(), FieldType::BCD);
    EXPECT_EQ(q.FN("N").Scale(), -2);
    EXPECT_DOUBLE_EQ(q.FN("N").AsDouble(), -12.05);
    // AsInteger of -12.05 truncates to -12.
    EXPECT_EQ(q.FN("N").AsInteger(), -12);
    EXPECT_EQ(q.FN("SM").AsString(), QLatin1String("123.5"));
    EXPECT_EQ(q.FN("BI").AsInt64(), 9007199254740993LL);
    EXPECT_EQ(q.FN("BI").Type(), FieldType::LargeInt);
    EXPECT_EQ(q.FN("D").AsDate(), QDate(2024, 2, 29));
    EXPECT_EQ(q.FN("D").AsString(), QLatin1String("2024-02-29"));
    EXPECT_EQ(q.FN("T").AsTime(), QTime(23, 59, 58, 120));
    EXPECT_EQ(q.FN("TS").AsDateTime(), QDateTime(QDate(1999, 12, 31), QTime(12, 0, 1)));
    EXPECT_EQ(q.FN("TS").AsString(), QLatin1String("1999-12-31 12:00:01"));
    EXPECT_DOUBLE_EQ(q.FN("DBL").AsDouble(), 0.1);
    EXPECT_TRUE(q.FN("B").AsBoolean());
    EXPECT_EQ(q.FN("MEMO").Type(), FieldType::Memo);
    EXPECT_EQ(q.FN("MEMO").AsString().size(), 70000);
    EXPECT_EQ(q.FN("BIN").Type(), FieldType::Blob);
    EXPECT_EQ(q.FN("BIN").AsBytes(), bin);
    EXPECT_EQ(q.FN("S").RelationName(), QLatin1String("VALS"));
    // FieldOrigin is the relation and the column joined by a dot.
    EXPECT_EQ(q.FN("S").FieldOrigin(), QLatin1String("VALS.S"));
    EXPECT_EQ(q.FN("ID").Type(), FieldType::Integer);

    q.ParamByName("ID").SetAsInteger(11);
    q.ExecQuery();
    ASSERT_FALSE(q.Eof());
    // Skips ID, the only non-null column of row 11. A null reads as an empty string and an invalid
    // variant.
    for (int i = 1; i < q.FieldCount(); ++i) {
        EXPECT_TRUE(q.Fields(i).IsNull()) << q.Fields(i).Name().toStdString();
        EXPECT_EQ(q.Fields(i).AsString(), QString());
        EXPECT_FALSE(q.Fields(i).AsVariant().isValid());
    }
    // Next returns false when it runs past the single row, and Eof then holds.
    EXPECT_FALSE(q.Next());
    EXPECT_TRUE(q.Eof());
}

TEST_F(Db, DatesAndTimesAtTheEdgesOfTheRangeRoundTrip)
{
    // The layer turns days and milliseconds into the wire values itself;
    // the server's own text of each value shows they mean the same instant.
    const struct {
        QDate d;
        QTime t;
    } cases[] = {{QDate(1, 1, 1), QTime(0, 0)},
                 {QDate(1582, 10, 15), QTime(0, 0, 0, 1)},
                 {QDate(1858, 11, 16), QTime(23, 59, 59, 999)},
                 {QDate(1858, 11, 17), QTime(12, 30, 45, 500)},
                 {QDate(2000, 2, 29), QTime(6, 7, 8, 9)},
                 {QDate(9999, 12, 31), QTime(23, 59, 59, 999)}};
    Query ins(&db);
    ins.SQL << "INSERT INTO VALS (ID, D, T, TS) VALUES (:ID, :D, :T, :TS)";
    int id = 0;
    for (const auto& c : cases) {
        ins.ParamByName("ID").SetAsInteger(++id);
        ins.ParamByName("D").SetAsDate(c.d);
        ins.ParamByName("T").SetAsTime(c.t);
        ins.ParamByName("TS").SetAsDateTime(QDateTime(c.d, c.t));
        ins.ExecQuery();
    }
    Query q(&db);
    // MS is computed by the server. The seconds include their fraction, so they are scaled before
    // the cast. For 06:07:08.009 that gives 21600000 + 420000 + 8009 = 22028009, which equals
    // msecsSinceStartOfDay.
    q.SQL << "SELECT D, T, TS, CAST(D AS VARCHAR(10)) AS DS, EXTRACT(HOUR FROM T) * 3600000 + "
             "EXTRACT(MINUTE FROM T) * 60000 + CAST(EXTRACT(SECOND FROM T) * 1000 AS INTEGER) AS MS "
             "FROM VALS ORDER BY ID";
    q.ExecQuery();
    for (const auto& c : cases) {
        ASSERT_FALSE(q.Eof());
        EXPECT_EQ(q.FN("D").AsDate(), c.d);
        EXPECT_EQ(q.FN("DS").AsString(), c.d.toString(QStringLiteral("yyyy-MM-dd")));
        EXPECT_EQ(q.FN("T").AsTime(), c.t);
        EXPECT_EQ(q.FN("MS").AsInteger(), c.t.msecsSinceStartOfDay());
        EXPECT_EQ(q.FN("TS").AsDateTime(), QDateTime(c.d, c.t));
        // A TIMESTAMP also gives its date and time parts separately.
        EXPECT_EQ(q.FN("TS").AsDate(), c.d);
        EXPECT_EQ(q.FN("TS").AsTime(), c.t);
        q.Next();
    }
    EXPECT_TRUE(q.Eof());
}

TEST_F(Db, SecondLikeNamedColumnIsReachableAsName1)
{
    Query q(&db);
    q.SQL << "SELECT RF.RDB$FIELD_NAME, F.RDB$FIELD_NAME, 1 AS X, 2 AS X, RF.RDB$FIELD_NAME"
          << "FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE"
          << "WHERE RF.RDB$RELATION_NAME = 'MASTER' AND RF.RDB$FIELD_NAME = 'NAZEV'";
    q.ExecQuery();
    ASSERT_FALSE(q.Eof());
    QStringList names;
    for (int i = 0; i < q.FieldCount(); ++i)
        names << q.Fields(i).Name();
    // A repeated name gets a suffix counted per name in order of appearance: the second
    // RDB$FIELD_NAME becomes ...1, the third ...2, and the second X becomes X1.
    EXPECT_EQ(names, (QStringList{"RDB$FIELD_NAME", "RDB$FIELD_NAME1", "X", "X1", "RDB$FIELD_NAME2"}));
    EXPECT_EQ(q.FN("RDB$FIELD_NAME").AsString().trimmed(), QLatin1String("NAZEV"));
    // The second column is the domain name from RDB$FIELDS, which starts with RDB$ for a column
    // declared without a domain.
    EXPECT_TRUE(q.FN("RDB$FIELD_NAME1").AsString().trimmed().startsWith(QLatin1String("RDB$")));
    // Field lookup ignores case, so "x1" finds X1.
    EXPECT_EQ(q.FN("x1").AsInteger(), 2);
}

TEST_F(Db, ProcedureCallsAndSingletonResults)
{
    Query q(&db);
    q.SQL << "EXECUTE PROCEDURE P_DOUBLE(:X)";
    q.ParamByName("X").SetAsInteger(21);
    q.ExecQuery();
    ASSERT_FALSE(q.Eof());
    EXPECT_EQ(q.FN("Y").AsInteger(), 42);
    // EXECUTE PROCEDURE yields one output row, so the first Next ends the result.
    EXPECT_FALSE(q.Next());
    EXPECT_TRUE(q.Eof());
}

// The input and output messages are described only for the statements that
// can have them: every kind of statement still gets exactly its parameters
// and its returned columns, with values.
TEST_F(Db, ParametersAndColumnsOfEveryKindOfStatement)
{
    struct Case {
        const char* sql;
        bool paramCheck;
        int params;
        QStringList fields;
        // Zero means the first column is expected to read as the text "x".
        int firstValue; // of the first column, when there is one
    };
    const Case cases[] = {
        {"INSERT INTO MASTER (ID, NAZEV) VALUES (10, 'deset')", true, 0, {}, 0},
        {"INSERT INTO MASTER (ID, NAZEV) VALUES (11, 'je to ?') RETURNING ID", false, 0, {"ID"}, 11},
        {"INSERT INTO MASTER (ID, NAZEV) VALUES (:ID, 'dvanact') RETURNING ID, NAZEV", true, 1, {"ID", "NAZEV"}, 12},
        {"UPDATE MASTER SET NAZEV = ? WHERE ID = 10", true, 1, {}, 0},
        {"UPDATE MASTER SET NAZEV = 'x' WHERE ID = 10 RETURNING ID", true, 0, {"ID"}, 10},
        {"UPDATE OR INSERT INTO MASTER (ID, NAZEV) VALUES (13, '?') MATCHING (ID) RETURNING ID", true, 0, {"ID"},
            13},
        {"DELETE FROM MASTER WHERE ID = 10 RETURNING NAZEV", true, 0, {"NAZEV"}, 0},
        {"DELETE FROM MASTER WHERE ID = 11", true, 0, {}, 0},
        {"EXECUTE PROCEDURE P_DOUBLE(21)", true, 0, {"Y"}, 42},
        {"SELECT COUNT(*) AS N FROM MASTER", true, 0, {"N"}, 4},
        {"SELECT Y FROM P_DOUBLE(?)", true, 1, {"Y"}, 8},
        {"CREATE TABLE T_KINDS (A INTEGER)", true, 0, {}, 0},
        {"SET GENERATOR G_KINDS TO 5", true, 0, {}, 0},
        {"SAVEPOINT S_KINDS", true, 0, {}, 0},
    };
    // The generator is created and committed before the loop so that SET GENERATOR finds it.
    Query ddl(&db);
    ddl.SQL << "CREATE GENERATOR G_KINDS";
    ddl.ExecQuery();
    db.DefaultTransaction().CommitRetaining();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        Query q(&db);
        q.ParamCheck = c.paramCheck;
        q.SQL << c.sql;
        q.Prepare();
        ASSERT_EQ(q.ParamCount(), c.params);
        ASSERT_EQ(q.FieldCount(), c.fields.size());
        for (int i = 0; i < q.FieldCount(); ++i)
            EXPECT_EQ(q.Fields(i).Name(), c.fields[i]);
        for (int i = 0; i < c.params; ++i)
            q.Params(i).SetAsInteger(c.sql[0] == 'U' ? 0 : (c.sql[0] == 'S' ? 4 : 12));
        q.ExecQuery();
        if (!c.fields.isEmpty()) {
            ASSERT_FALSE(q.Eof());
            if (c.firstValue)
                EXPECT_EQ(q.Fields(0).AsInteger(), c.firstValue);
            else
                EXPECT_EQ(q.Fields(0).AsString(), QLatin1String("x"));
        } else {
            EXPECT_TRUE(q.Eof());
        }
        // DDL is committed so that later cases and the server's metadata see the new table.
        if (QByteArray(c.sql).startsWith("CREATE"))
            db.DefaultTransaction().CommitRetaining();
    }
}

// Czech letters through VARCHAR and BLOB, over a WIN1250 and a UTF8
// connection to a WIN1250 database, and to a UTF8 database.
struct CzechCase {
    const char* dbCharset;
    const char* connCharset;
};
// CTest shows the printed parameter beside the case name; keep it readable.
void PrintTo(const CzechCase& c, std::ostream* os)
{
    *os << c.dbCharset << " database, " << c.connCharset << " connection";
}
// Each parameter set creates its own database; the connection charset comes from the lc_ctype
// line.
class CzechRoundTrip : public ::testing::TestWithParam<CzechCase> {};

TEST_P(CzechRoundTrip, VarcharAndBlobKeepTheLetters)
{
    const CzechCase c = GetParam();
    qdtest::TempDir dir;
    Database db;
    db.DatabaseName = dir.file("cz.fdb");
    db.DBParams = {"user_name=SYSDBA", QString("lc_ctype=") + c.connCharset};
    db.CreateDatabase({8192, c.dbCharset, 3});
    qdtest::runSqlScript(db, "CREATE TABLE CZ (ID INTEGER, S VARCHAR(20), M BLOB SUB_TYPE TEXT);");
    const QString word = QString::fromUtf8("Příliš žluťoučký kůň úpěl ďábelské ódy: ř ů ě š ž Ř Ů Ě Š Ž");
    const QString shortWord = QString::fromUtf8("řůěšžŘŮĚŠŽ čďťň");
    Query ins(&db);
    ins.SQL << "INSERT INTO CZ (ID, S, M) VALUES (1, :S, :M)";
    // Row 1 carries the text through parameters, and row 2 embeds it as literals in the SQL text.
    // Both the parameter and statement-text conversions are covered.
    ins.ParamByName("S").SetAsString(shortWord);
    ins.ParamByName("M").SetAsString(word);
    ins.ExecQuery();
    Query lit(&db);
    lit.SQL << QString("INSERT INTO CZ (ID, S, M) VALUES (2, '%1', '%2')").arg(shortWord, word);
    lit.ExecQuery();
    db.DefaultTransaction().Commit();
    // Commit and reconnect so the reads come from stored data and not from any value held on the
    // client side.
    db.Close();
    db.Open();

    Query q(&db);
    q.SQL << "SELECT S, M, CHAR_LENGTH(S) AS L, UPPER(S) AS U FROM CZ ORDER BY ID";
    q.ExecQuery();
    for (int row = 0; row < 2; ++row) {
        ASSERT_FALSE(q.Eof());
        EXPECT_EQ(q.FN("S").AsString(), shortWord);
        EXPECT_EQ(q.FN("M").AsString(), word);
        // CHAR_LENGTH counts characters, so it matches the QString length even when UTF8 stores
        // each Czech letter in two bytes.
        EXPECT_EQ(q.FN("L").AsInteger(), shortWord.size());
        // UPPER is done by the server and must agree with Qt's upper-casing of the same letters.
        EXPECT_EQ(q.FN("U").AsString(), shortWord.toUpper());
        q.Next();
    }
    // Searching by a Czech value finds the row.
    Query f(&db);
    f.SQL << "SELECT COUNT(*) FROM CZ WHERE S = :S";
    f.ParamByName("S").SetAsString(shortWord);
    f.ExecQuery();
    // Both rows match, so the parameter value compares equal to the stored text of either insert
    // path.
    EXPECT_EQ(f.Fields(0).AsInteger(), 2);
}

INSTANTIATE_TEST_SUITE_P(Charsets, CzechRoundTrip,
                         ::testing::Values(CzechCase{"WIN1250", "WIN1250"}, CzechCase{"WIN1250", "UTF8"},
                                           CzechCase{"UTF8", "WIN1250"}, CzechCase{"UTF8", "UTF8"}),
                         [](const ::testing::TestParamInfo<CzechCase>& info) {
                             // Produces names such as "WIN1250_db_UTF8_connection", made only of
                             // letters, digits and underscores as test names require.
                             return std::string(info.param.dbCharset) + "_db_" + info.param.connCharset + "_connection";
                         });

TEST_F(Db, UnrepresentableCharacterIsAnErrorNotAQuestionMark)
{
    Query ins(&db);
    ins.SQL << "INSERT INTO VALS (ID, S) VALUES (1, :S)";
    try {
        // The fixture connects with WIN1250, which has no Cyrillic ё. The layer rejects the value
        // when the parameter is set (code 0) and names both the character and the character set.
        ins.ParamByName("S").SetAsString(QString::fromUtf8("ruble ё"));
        FAIL() << "no error";
    } catch (const FbError& e) {
        EXPECT_EQ(e.gdsCode(), 0);
        EXPECT_TRUE(e.message().contains(QString::fromUtf8("ё"))) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(QLatin1String("WIN1250")));
    }
    // A value that cannot be converted leaves the one set before in place.
    ins.ParamByName("S").SetAsString(QString::fromUtf8("žluť"));
    EXPECT_THROW(ins.ParamByName("S").SetAsString(QString::fromUtf8("ёж")), FbError);
    EXPECT_EQ(ins.ParamByName("S").Value().toString(), QString::fromUtf8("žluť"));
    Query lit(&db);
    lit.SQL << QString::fromUtf8("SELECT 'ё' FROM RDB$DATABASE");
    // Text in the SQL itself is checked too, at execution.
    EXPECT_THROW(lit.ExecQuery(), FbError);
}

TEST_F(Db, PrimaryKeyViolationCarriesCodeSqlcodeAndClassicText)
{
    Query q(&db);
    q.SQL << "INSERT INTO MASTER (ID, NAZEV) VALUES (1, 'znovu')";
    const FbError e = catchError([&] { q.ExecQuery(); });
    EXPECT_EQ(e.gdsCode(), 335544665);
    EXPECT_EQ(e.sqlCode(), -803);
    // hasCode searches the whole status vector, while gdsCode gives the first code.
    EXPECT_TRUE(e.hasCode(335544665));
    const QStringList lines = e.message().split("\r\n");
    ASSERT_GE(lines.size(), 2) << e.message().toStdString();
    // The SQL interpretation line first, then the status vector.
    EXPECT_EQ(lines[1], QLatin1String("violation of PRIMARY or UNIQUE KEY constraint \"PK_MASTER\" on table \"MASTER\""))
        << e.message().toStdString();
    EXPECT_TRUE(e.message().contains(QLatin1String("Problematic key value is (\"ID\" = 1)")));
    EXPECT_FALSE(e.message().contains(QLatin1Char('\n') + QString()) && !e.message().contains("\r\n"));
    ASSERT_GE(e.statusVector().size(), 3u);
    // The second slot of the status vector holds the same code that gdsCode reports.
    EXPECT_EQ(e.statusVector()[1], 335544665);
    // The transaction survives a failed statement.
    EXPECT_TRUE(db.DefaultTransaction().Active());
}

// A statement run without preparing it uses the same transaction, the same
// text conversion and the same error translation as ExecQuery.
TEST_F(Db, ExecImmediateMatchesExecQuery)
{
    Query q(&db);
    q.ParamCheck = false;
    // ParamCheck is off, so ":kůň" is never scanned for parameters and reaches the server as
    // written.
    q.SetSQLText(QString::fromUtf8("INSERT INTO MASTER (ID, NAZEV) VALUES (3, 'žluťoučký :kůň')"));
    q.ExecImmediate();
    // ExecImmediate starts the default transaction on demand, just as ExecQuery does.
    EXPECT_TRUE(db.DefaultTransaction().Active());
    Query sel(&db);
    sel.SQL << "SELECT NAZEV FROM MASTER WHERE ID = 3";
    sel.ExecQuery();
    EXPECT_EQ(sel.Fields(0).AsString(), QString::fromUtf8("žluťoučký :kůň"));

    q.SetSQLText(QStringLiteral("INSERT INTO MASTER (ID, NAZEV) VALUES (1, 'znovu')"));
    const FbError immediate = catchError([&] { q.ExecImmediate(); });
    // The same failing insert is run both ways; the code, sqlcode and full message must be
    // identical.
    const FbError prepared = catchError([&] { q.ExecQuery(); });
    EXPECT_EQ(immediate.gdsCode(), 335544665);
    EXPECT_EQ(immediate.sqlCode(), prepared.sqlCode());
    EXPECT_EQ(immediate.message(), prepared.message());
    EXPECT_TRUE(db.DefaultTransaction().Active());

    q.SetSQLText(QString::fromUtf8("INSERT INTO MASTER (ID, NAZEV) VALUES (4, 'ё')"));
    const FbError unrepresentable = catchError([&] { q.ExecImmediate(); });
    EXPECT_EQ(unrepresentable.gdsCode(), 0);
    EXPECT_TRUE(unrepresentable.message().contains(QLatin1String("WIN1250")));

    // A parameter needs a prepared statement.
    q.ParamCheck = true;
    // With ParamCheck on, the named parameter makes ExecImmediate throw. The zero count below
    // shows that neither the ё row nor this row was stored.
    q.SetSQLText(QStringLiteral("INSERT INTO MASTER (ID, NAZEV) VALUES (5, :N)"));
    EXPECT_THROW(q.ExecImmediate(), FbError);
    sel.SQL.clear();
    sel.SQL << "SELECT COUNT(*) FROM MASTER WHERE ID IN (4, 5)";
    sel.ExecQuery();
    EXPECT_EQ(sel.Fields(0).AsInt64(), 0);
}

TEST_F(Db, ForeignKeyViolationNamesConstraintAndTable)
{
    Query q(&db);
    q.SQL << "INSERT INTO DETAIL (ID, MASTER_ID) VALUES (1, 99)";
    const FbError e = catchError([&] { q.ExecQuery(); });
    EXPECT_EQ(e.gdsCode(), 335544466);
    EXPECT_EQ(e.sqlCode(), -530);
    EXPECT_TRUE(e.message().contains(
        QLatin1String("violation of FOREIGN KEY constraint \"FK_DETAIL_MASTER\" on table \"DETAIL\"")))
        << e.message().toStdString();
}

TEST_F(Db, UserExceptionAndConversionErrors)
{
    Query q(&db);
    q.ParamCheck = false;
    q.SQL << "EXECUTE BLOCK AS BEGIN EXCEPTION E_TEST; END";
    const FbError e = catchError([&] { q.ExecQuery(); });
    EXPECT_EQ(e.gdsCode(), 335544517);
    EXPECT_TRUE(e.message().contains(QLatin1String("E_TEST"))) << e.message().toStdString();
    EXPECT_TRUE(e.message().contains(QLatin1String("Chyba testu")));

    // Czech text of an exception arrives in the connection's character set.
    Query cz(&db);
    cz.ParamCheck = false;
    cz.SQL << "EXECUTE BLOCK AS BEGIN EXCEPTION E_CZ; END";
    const FbError c = catchError([&] { cz.ExecQuery(); });
    EXPECT_TRUE(c.message().contains(QString::fromUtf8("Záznam je uzamčen, ř ů ě š ž"))) << c.message().toStdString();

    Query s(&db);
    s.SQL << "INSERT INTO VALS (ID, S) VALUES (5, :S)";
    // Twenty-one characters for a VARCHAR(20): the layer accepts the value, and the server rejects
    // it at execution.
    s.ParamByName("S").SetAsString(QString(21, QChar('a')));
    const FbError t = catchError([&] { s.ExecQuery(); });
    // The server checks the declared length: Dynamic SQL Error, then the truncation.
    EXPECT_EQ(t.gdsCode(), 335544569);
    EXPECT_TRUE(t.hasCode(335544321));
    EXPECT_TRUE(t.message().contains(QLatin1String("string right truncation"))) << t.message().toStdString();
}

TEST_F(Db, LockConflictBetweenTwoConnections)
{
    Database other;
    other.DatabaseName = fx.path();
    other.DBParams = fx.params();
    other.Open();
    // No-wait makes the conflict be reported at once instead of blocking on a's uncommitted
    // update.
    other.DefaultTransaction().Wait = false;

    Query a(&db);
    a.SQL << "UPDATE MASTER SET NAZEV = 'A' WHERE ID = 1";
    a.ExecQuery();
    Query b(&other);
    b.SQL << "UPDATE MASTER SET NAZEV = 'B' WHERE ID = 1";
    const FbError e = catchError([&] { b.ExecQuery(); });
    // Firebird 3 reports a row conflict of read committed transactions as
    // "deadlock" (335544336) with the update conflict as the detail.
    EXPECT_EQ(e.gdsCode(), 335544336);
    EXPECT_EQ(e.sqlCode(), -913);
    EXPECT_TRUE(e.hasCode(335544451)); // update_conflict
    // The SQL interpretation line comes first and the status vector follows, so "deadlock" appears
    // twice before the update conflict.
    EXPECT_TRUE(e.message().startsWith(QLatin1String("deadlock\r\ndeadlock\r\nupdate conflicts with concurrent update\r\n")))
        << e.message().toStdString();
}

TEST_F(Db, CommitRetainingKeepsTheTransactionAndPublishesTheWork)
{
    Transaction& tr = db.DefaultTransaction();
    // Starts the default transaction if needed so the cursor below is opened inside it.
    tr.StartIfNeeded();
    Query sel(&db);
    sel.SQL << "SELECT ID FROM MASTER ORDER BY ID";
    sel.ExecQuery();
    EXPECT_EQ(sel.FN("ID").AsInteger(), 1);

    Query ins(&db);
    ins.SQL << "INSERT INTO MASTER (ID, NAZEV) VALUES (3, 'tri')";
    ins.ExecQuery();
    // The insert becomes visible to other connections while the transaction, and the open cursor
    // of sel, stay alive.
    tr.CommitRetaining();
    EXPECT_TRUE(tr.Active());
    // an open cursor survives commit retaining
    EXPECT_TRUE(sel.Next());
    EXPECT_EQ(sel.FN("ID").AsInteger(), 2);

    Database other;
    other.DatabaseName = fx.path();
    other.DBParams = fx.params();
    other.Open();
    Query cnt(&other);
    cnt.SQL << "SELECT COUNT(*) FROM MASTER";
    cnt.ExecQuery();
    // The other connection counts rows 1, 2 and the committed 3.
    EXPECT_EQ(cnt.Fields(0).AsInteger(), 3);
    // Ends other's transaction so that the next run of cnt starts a new one and sees the current
    // state.
    other.DefaultTransaction().Commit();

    ins.SQL.clear();
    ins.SQL << "INSERT INTO MASTER (ID, NAZEV) VALUES (4, 'ctyri')";
    ins.ExecQuery();
    tr.RollbackRetaining();
    EXPECT_TRUE(tr.Active());
    cnt.ExecQuery();
    // RollbackRetaining discarded row 4, so the count is still 3.
    EXPECT_EQ(cnt.Fields(0).AsInteger(), 3);

    // a plain commit ends the transaction and its cursors
    tr.Commit();
    EXPECT_FALSE(tr.Active());
    // A plain commit closes the cursor of sel: it reports Eof and Next returns false.
    EXPECT_TRUE(sel.Eof());
    EXPECT_FALSE(sel.Next());
    // and the next statement starts a new one on demand
    sel.ExecQuery();
    EXPECT_TRUE(tr.Active());
    EXPECT_EQ(sel.FN("ID").AsInteger(), 1);
}

TEST_F(Db, AttachmentsListOwnAndOtherConnectionsOnly)
{
    auto list = db.Attachments();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list[0].own);
    EXPECT_EQ(list[0].user, QLatin1String("SYSDBA"));
    // The embedded connection reports no remote address.
    EXPECT_TRUE(list[0].remoteAddress.isEmpty());

    Database other;
    other.DatabaseName = fx.path();
    other.DBParams = fx.params();
    other.Open();
    list = db.Attachments();
    ASSERT_EQ(list.size(), 2u);
    // Exactly one entry is marked as this component's own attachment; the other is the second
    // connection.
    EXPECT_EQ(std::count_if(list.begin(), list.end(), [](const Attachment& a) { return a.own; }), 1);
    other.Close();
    EXPECT_EQ(db.Attachments().size(), 1u);
}

TEST_F(Db, QueryWithoutConnectionOrTextIsAClearUsageError)
{
    Query none;
    none.SQL << "SELECT 1 FROM RDB$DATABASE";
    // A Query with no database, one with empty text and one whose database is closed all fail as
    // usage errors.
    EXPECT_THROW(none.ExecQuery(), FbUsageError);
    Query empty(&db);
    EXPECT_THROW(empty.ExecQuery(), FbUsageError);
    db.Close();
    Query closed(&db);
    closed.SQL << "SELECT 1 FROM RDB$DATABASE";
    EXPECT_THROW(closed.ExecQuery(), FbUsageError);
}

TEST_F(Db, StatementsSurviveReconnectAndSqlChanges)
{
    Query q(&db);
    q.SQL << "SELECT NAZEV FROM MASTER WHERE ID = 1";
    q.ExecQuery();
    EXPECT_EQ(q.Fields(0).AsString(), QLatin1String("jedna"));
    db.Close();
    // Closing the database unprepares its statements, and ExecQuery prepares again after the
    // reopen.
    EXPECT_FALSE(q.Prepared());
    db.Open();
    q.ExecQuery();
    EXPECT_EQ(q.Fields(0).AsString(), QLatin1String("jedna"));
    // Assigning a line directly is noticed, so the next ExecQuery prepares the new text.
    q.SQL[0] = "SELECT NAZEV FROM MASTER WHERE ID = 2";
    q.ExecQuery();
    EXPECT_EQ(q.Fields(0).AsString(), QLatin1String("dva"));
    EXPECT_EQ(q.SQLText(), QLatin1String("SELECT NAZEV FROM MASTER WHERE ID = 2\r\n"));
}

// The text of the lines is kept between calls; any change of the lines,
// however made, is seen.
TEST(FbQueryText, SetSqlTextGivesTheLinesAndTheirTextBack)
{
    const struct {
        const char* text;
        QStringList lines;
        const char* joined;
    } cases[] = {
        { "", {}, "" },
        { "SELECT 1", { "SELECT 1" }, "SELECT 1\r\n" },
        { "SELECT 1\r\n", { "SELECT 1" }, "SELECT 1\r\n" },
        { "A\r\nB", { "A", "B" }, "A\r\nB\r\n" },
        { "A\nB\n", { "A", "B" }, "A\r\nB\r\n" },
        { "A\r\n\r\n", { "A", "" }, "A\r\n\r\n" },
        { "\r\n", { "" }, "\r\n" },
        { "A\r", { "A\r" }, "A\r\r\n" },
        { "A\r\r\nB", { "A\r", "B" }, "A\r\r\nB\r\n" },
        { "A\n\r\nB", { "A", "", "B" }, "A\r\n\r\nB\r\n" },
    };
    for (const auto& c : cases) {
        qd::fb::Query q;
        q.SetSQLText(QString::fromUtf8(c.text));
        EXPECT_EQ(q.SQL, c.lines) << c.text;
        EXPECT_EQ(q.SQLText(), QString::fromUtf8(c.joined)) << c.text;
        // The second call must return the same text as the first.
        EXPECT_EQ(q.SQLText(), QString::fromUtf8(c.joined)) << c.text;
    }
    qd::fb::Query q;
    q.SetSQLText(QStringLiteral("A\r\nB"));
    // Each kind of change (assigning one element, append, clear, << and assigning the whole list)
    // must be reflected by the next SQLText.
    q.SQL[1] = QStringLiteral("C");
    EXPECT_EQ(q.SQLText(), QLatin1String("A\r\nC\r\n"));
    q.SQL.append(QStringLiteral("D"));
    EXPECT_EQ(q.SQLText(), QLatin1String("A\r\nC\r\nD\r\n"));
    q.SQL.clear();
    EXPECT_EQ(q.SQLText(), QString());
    q.SQL << QStringLiteral("E");
    EXPECT_EQ(q.SQLText(), QLatin1String("E\r\n"));
    q.SQL = QStringList { QStringLiteral("F") };
    EXPECT_EQ(q.SQLText(), QLatin1String("F\r\n"));
}

// Procedures calling each other through EXECUTE STATEMENT give a status vector
// far longer than the classic 20 slots; every level's context must be in the
// message and no argument may be formatted as a NULL string.
TEST_F(Db, LongStatusVectorIsFormattedWhole)
{
    QString script = QStringLiteral("SET TERM ^ ;\n"
                                    "CREATE PROCEDURE P_N6 AS BEGIN EXCEPTION E_TEST; END^\n");
    // P_N5 down to P_N1 are created in descending order, so the procedure each one calls already
    // exists. P_N1 then heads a six-level chain ending in E_TEST.
    for (int i = 5; i >= 1; --i)
        script += QStringLiteral("CREATE PROCEDURE P_N%1 AS BEGIN EXECUTE STATEMENT 'EXECUTE PROCEDURE P_N%2'; END^\n")
                      .arg(i)
                      .arg(i + 1);
    script += QStringLiteral("SET TERM ; ^\n");
    fx.run(script);
    Query q(&db);
    q.SQL << "EXECUTE PROCEDURE P_N1";
    const FbError e = catchError([&] { q.ExecQuery(); });
    // More than 20 entries, so the message must be built from the whole vector.
    EXPECT_GT(e.statusVector().size(), 20u);
    EXPECT_FALSE(e.message().contains(QLatin1String("(null)"))) << e.message().toStdString();
    for (int i = 1; i <= 6; ++i)
        EXPECT_TRUE(e.message().contains(QStringLiteral("P_N%1").arg(i))) << i << e.message().toStdString();
    EXPECT_TRUE(e.message().contains(QLatin1String("Chyba testu")));
}
