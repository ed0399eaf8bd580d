// The script writer from hand-made catalogues: the text rules without a
// database.

#include "database/QDextractWriter.h"

#include <QDate>

#include <gtest/gtest.h>

namespace {

// Dialect 3 leaves bare only names that need no quotes: upper case, starting with a letter, made
// of letters, digits, $ and _. Lower case, spaces, a leading digit or underscore, and reserved
// words such as ORDER, USER and BOOLEAN are quoted. A name already in quotes stays as it is, and
// an inner quote is doubled. Dialect 1 never quotes: it trims and upper-cases, even ORDER. An
// empty name stays empty.
TEST(ExtractText, FormatIdentifier)
{
    struct Case {
        const char* name;
        int dialect;
        const char* expected;
    } cases[] = {
        { "QXR$PARAMS", 3, "QXR$PARAMS" },
        { "T_X", 3, "T_X" },
        { "t_x", 3, "\"t_x\"" },
        { "MY TABLE", 3, "\"MY TABLE\"" },
        { "1ABC", 3, "\"1ABC\"" },
        { "_ABC", 3, "\"_ABC\"" },
        { "ORDER", 3, "\"ORDER\"" },
        { "USER", 3, "\"USER\"" },
        { "BOOLEAN", 3, "\"BOOLEAN\"" },
        { "A", 3, "A" },
        { "X1", 3, "X1" },
        { "\"ALREADY\"", 3, "\"ALREADY\"" },
        { "A\"B", 3, "\"A\"\"B\"" },
        { "t_x ", 1, "T_X" },
        { "order", 1, "ORDER" },
        { "", 3, "" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(p_FormatIdentifier(QString::fromUtf8(c.name), c.dialect), QString::fromUtf8(c.expected))
            << c.name;
}

TEST(ExtractText, TriggerTypes)
{
    // Codes 1 to 6 are single events, 17 and 114 join several events with OR, and 8192 and 8196
    // are database-level triggers with no table event.
    const std::pair<int, const char*> cases[] = { { 1, "BEFORE INSERT" }, { 2, "AFTER INSERT" },
        { 3, "BEFORE UPDATE" }, { 4, "AFTER UPDATE" }, { 5, "BEFORE DELETE" }, { 6, "AFTER DELETE" },
        { 17, "BEFORE INSERT OR UPDATE" }, { 114, "AFTER INSERT OR UPDATE OR DELETE" },
        { 8192, "ON CONNECT" }, { 8196, "ON TRANSACTION ROLLBACK" } };
    for (const auto& [type, text] : cases)
        EXPECT_EQ(p_TriggerTypeText(type), QString::fromLatin1(text)) << type;
}

TEST(ExtractText, QuotedLiteral)
{
    // Each inner quote is doubled and the whole value is wrapped in quotes.
    EXPECT_EQ(p_QuotedLiteral(QStringLiteral("O'Brien")), QStringLiteral("'O''Brien'"));
}

// The smallest catalogue the writer needs: database info with ODS 12 and WIN1250 as the default
// set, character sets 0 (NONE) and 51 (WIN1250), and two collations of set 51, where 0 is named
// like the set and 1 is PXW_CSY. Tests take a copy and add what they check.
TExtractCatalog baseCatalog()
{
    TExtractCatalog c;
    c.Info.DatabaseName = QStringLiteral("srv:C:\\data\\zhevor.fdb");
    c.Info.PageSize = 8192;
    c.Info.OdsMajor = 12;
    c.Info.CharacterSet = QStringLiteral("WIN1250");
    c.CharacterSets.insert(0, { QStringLiteral("NONE"), QStringLiteral("NONE"), 1 });
    c.CharacterSets.insert(51, { QStringLiteral("WIN1250"), QStringLiteral("WIN1250"), 1 });
    c.Collations[51].insert(0, QStringLiteral("WIN1250"));
    c.Collations[51].insert(1, QStringLiteral("PXW_CSY"));
    return c;
}

// A column with only its name, domain, type code and length set; everything else keeps its
// defaults.
TExtractColumn column(const QString& name, const QString& domain, int type, int length = 0)
{
    TExtractColumn col;
    col.Name = name;
    col.DomainName = domain;
    col.Type.FieldType = type;
    col.Type.Length = length;
    return col;
}

// The table example: a column on a domain with NOT NULL of its own, a
// VARCHAR of WIN1250 and a primary key.
TEST(ExtractText, TableExample)
{
    TExtractCatalog c = baseCatalog();
    TExtractTable t;
    t.Name = QStringLiteral("T_X");
    t.Owner = QStringLiteral("SYSDBA");
    // On a user domain the column is written by domain name. NullFlag 1 adds NOT NULL, while the
    // server-named constraint INTEG_5 itself is not written.
    TExtractColumn id = column(QStringLiteral("ID"), QStringLiteral("T_ID"), 8);
    id.NullFlag = 1;
    id.NotNullConstraints << QStringLiteral("INTEG_5");
    // On a server-named domain (RDB$...) the column is written by its own type, VARCHAR(40), with
    // its character set named even though it is the database default.
    TExtractColumn nazev = column(QStringLiteral("NAZEV"), QStringLiteral("RDB$12"), 37, 40);
    nazev.Type.CharacterSetId = 51;
    nazev.Type.CollationId = 0;
    t.Columns = { id, nazev };
    // Key name, kind and index. The key's column list comes from the IndexSegments of
    // RDB$PRIMARY1, and that server index name is not written after it.
    t.Keys.push_back(
        { QStringLiteral("PK_T_X"), QStringLiteral("PRIMARY KEY"), QStringLiteral("RDB$PRIMARY1") });
    c.Tables.push_back(t);
    c.IndexSegments.insert(QStringLiteral("RDB$PRIMARY1"), { QStringLiteral("ID") });

    TDdlWriter w(c);
    w.WriteTable(QStringLiteral("T_X"));
    // Both column lines end in a comma because the key follows them; the header entry is wrapped
    // in line breaks.
    const QStringList expected = { QStringLiteral("\r\n/* Table: T_X, Owner: SYSDBA */\r\n"),
        QStringLiteral("CREATE TABLE T_X "), QStringLiteral("("), QStringLiteral("  ID\tT_ID NOT NULL,"),
        QStringLiteral("  NAZEV\tVARCHAR(40) CHARACTER SET WIN1250,"),
        QStringLiteral("CONSTRAINT PK_T_X PRIMARY KEY (ID)"), QStringLiteral(");") };
    EXPECT_EQ(w.Items(), expected);
}

// A column's own collation wins over its domain's; the domain's is used
// when the column has none.
TEST(ExtractText, ColumnCollation)
{
    TExtractCatalog c = baseCatalog();
    TExtractTable t;
    t.Name = QStringLiteral("T");
    // A sits on a server domain with the default collation but has COLLATE PXW_CSY of its own, so
    // its line writes the type, then the set, then the collation.
    TExtractColumn own = column(QStringLiteral("A"), QStringLiteral("RDB$1"), 37, 10);
    own.Type.CharacterSetId = 51;
    own.Type.CollationId = 0; // the server's domain: default collation
    own.CollationId = 1; // COLLATE PXW_CSY on the column
    // B keeps its domain name T_CZ, followed by the column's own COLLATE because it differs from
    // the domain's.
    TExtractColumn onDomain = column(QStringLiteral("B"), QStringLiteral("T_CZ"), 37, 10);
    onDomain.Type.CharacterSetId = 51;
    onDomain.Type.CollationId = 1;
    onDomain.CollationId = 0; // COLLATE WIN1250 on a PXW_CSY domain
    t.Columns = { own, onDomain };
    c.Tables.push_back(t);
    TDdlWriter w(c);
    w.WriteTable(QStringLiteral("T"));
    // The five entries are CREATE, the opening parenthesis, two columns and the closing entry; B
    // is last, so it carries no comma.
    ASSERT_EQ(w.Items().size(), 5);
    EXPECT_EQ(w.Items().at(2), QStringLiteral("  A\tVARCHAR(10) CHARACTER SET WIN1250 COLLATE PXW_CSY,"));
    EXPECT_EQ(w.Items().at(3), QStringLiteral("  B\tT_CZ COLLATE WIN1250"));
}

TEST(ExtractText, TypesOfColumns)
{
    TExtractCatalog c = baseCatalog();
    TExtractTable t;
    t.Name = QStringLiteral("T");
    auto add = [&](TExtractColumn col) { t.Columns.push_back(col); };
    // Type 16 with sub-type 1 becomes NUMERIC(15, 2); BIG has the same code with sub-type 0 and
    // becomes BIGINT, with no precision written.
    TExtractColumn numeric = column(QStringLiteral("N"), QStringLiteral("RDB$1"), 16);
    numeric.Type.SubType = 1;
    numeric.Type.Precision = 15;
    numeric.Type.Scale = -2;
    add(numeric);
    TExtractColumn big = column(QStringLiteral("BIG"), QStringLiteral("RDB$2"), 16);
    big.Type.Precision = 18;
    add(big);
    add(column(QStringLiteral("FLAG"), QStringLiteral("RDB$3"), 23));
    // Character set 0 is named as NONE because the database default is WIN1250.
    TExtractColumn none = column(QStringLiteral("C"), QStringLiteral("RDB$4"), 14, 3);
    none.Type.CharacterSetId = 0;
    add(none);
    // A text blob is written as SUB_TYPE TEXT, then its segment size, then its character set.
    TExtractColumn blob = column(QStringLiteral("M"), QStringLiteral("RDB$5"), 261);
    blob.Type.SubType = 1;
    blob.Type.SegmentLength = 80;
    blob.Type.CharacterSetId = 51;
    add(blob);
    // A computed column writes its declared type INTEGER, then the expression, which here goes
    // inside a comment.
    TExtractColumn comp = column(QStringLiteral("X"), QStringLiteral("RDB$6"), 8);
    comp.Computed = true;
    comp.ComputedSource = QStringLiteral("A + B");
    add(comp);
    c.Tables.push_back(t);
    TDdlWriter w(c);
    w.WriteTable(QStringLiteral("T"));
    const QStringList expected = { QStringLiteral("CREATE TABLE T "), QStringLiteral("("),
        QStringLiteral("  N\tNUMERIC(15, 2),"), QStringLiteral("  BIG\tBIGINT,"),
        QStringLiteral("  FLAG\tBOOLEAN,"), QStringLiteral("  C\tCHAR(3) CHARACTER SET NONE,"),
        QStringLiteral("  M\tBLOB SUB_TYPE TEXT SEGMENT SIZE 80 CHARACTER SET WIN1250,"),
        QStringLiteral("  X\tINTEGER COMPUTED BY /* A + B */"), QStringLiteral(");") };
    EXPECT_EQ(w.Items(), expected);
}

TEST(ExtractText, ScaledIntegerWithoutPrecisionOnOds9)
{
    // On ODS 9, a scaled integer type with sub-type 1 is written as NUMERIC(9, 2).
    TExtractCatalog c = baseCatalog();
    c.Info.OdsMajor = 9;
    TExtractDomain d;
    d.Name = QStringLiteral("T_CASTKA");
    d.SystemFlag = 0;
    d.Type.FieldType = 8;
    d.Type.Scale = -2;
    d.Type.Precision = 9;
    d.Type.SubType = 1;
    c.Domains.push_back(d);
    // A server-named domain gets no CREATE DOMAIN, so only T_CASTKA appears.
    TExtractDomain server;
    server.Name = QStringLiteral("RDB$123");
    server.SystemFlag = 0;
    c.Domains.push_back(server);
    TDdlWriter w(c);
    w.WriteDomains(QString(), false);
    const QStringList expected = { QStringLiteral("/* Domain definitions */"),
        QStringLiteral("CREATE DOMAIN T_CASTKA AS NUMERIC(9, 2);") };
    EXPECT_EQ(w.Items(), expected);
}

TEST(ExtractText, NoDomainsNoMarkerAndNoRolesBeforeOds9)
{
    TExtractCatalog c = baseCatalog();
    // On ODS 8, with no domains, roles, generators or procedures, none of those section markers
    // may appear.
    c.Info.OdsMajor = 8;
    TDdlWriter w(c);
    w.WriteDatabase();
    EXPECT_FALSE(w.Items().contains(QStringLiteral("/* Domain definitions */")));
    EXPECT_FALSE(w.Items().contains(QStringLiteral("/* Grant Roles for this database */")));
    // No generators: the section is one empty entry; no procedures: no SET TERM.
    EXPECT_FALSE(w.Items().contains(QStringLiteral("SET AUTODDL OFF;")));
}

TEST(ExtractText, GrantsGrouped)
{
    // T is owned by SYSDBA, so SYSDBA's privileges on it are the owner's own.
    TExtractCatalog c = baseCatalog();
    c.GrantRelations << QStringLiteral("T");
    c.RelationOwners.insert(QStringLiteral("T"), QStringLiteral("SYSDBA"));
    auto priv = [&](const char* user, const char* p, std::optional<QString> field = std::nullopt,
                    int grant = 0, int userType = 8) {
        TExtractPrivilege x;
        x.User = QString::fromLatin1(user);
        x.Privilege = QString::fromLatin1(p);
        x.FieldName = field;
        x.GrantOption = grant;
        x.UserType = userType;
        x.RelationName = QStringLiteral("T");
        c.Privileges.push_back(x);
    };
    // PUBLIC's five privileges collapse into one GRANT, listed as DELETE, INSERT, SELECT, UPDATE,
    // REFERENCES whatever the order they were added in.
    for (const char* p : { "S", "I", "U", "D", "R" }) {
        priv("PUBLIC", p);
        priv("SYSDBA", p); // the owner's own: never written
    }
    // A column privilege gets its own GRANT with the column in parentheses.
    priv("U", "U", QStringLiteral("COL"));
    // Grantee type 1 is written as TO VIEW.
    priv("V_A", "S", std::nullopt, 0, 1);
    // Grant option 1 adds WITH GRANT OPTION.
    priv("W", "S", std::nullopt, 1);
    TDdlWriter w(c);
    w.WriteObjectGrants(QStringLiteral("T"), QStringLiteral(";"));
    const QStringList expected = { QStringLiteral(
                                       "GRANT DELETE, INSERT, SELECT, UPDATE, REFERENCES ON T TO PUBLIC;"),
        QStringLiteral("GRANT UPDATE (COL) ON T TO U;"), QStringLiteral("GRANT SELECT ON T TO VIEW V_A;"),
        QStringLiteral("GRANT SELECT ON T TO W WITH GRANT OPTION;") };
    EXPECT_EQ(w.Items(), expected);
}

TEST(ExtractText, DataValues)
{
    TExtractCatalog c = baseCatalog();
    TExtractTableData d;
    d.Table = QStringLiteral("T");
    // Each column is given as a name, a type code and a scale, and the expected text shows what
    // each code does. C is left out of both INSERTs; D with scale -2 turns -5 into -0.05; F is
    // written as an ISO date; B keeps its spaces while G loses the trailing one.
    d.Columns = { { QStringLiteral("A"), 496, 0 }, { QStringLiteral("B"), 448, 0 },
        { QStringLiteral("C"), 520, 0 }, { QStringLiteral("D"), 580, -2 }, { QStringLiteral("E"), 480, 0 },
        { QStringLiteral("F"), 570, 0 }, { QStringLiteral("G"), 452, 0 } };
    d.Rows.push_back({ QVariant(qint64(1)), QVariant(QStringLiteral(" x ")), QVariant(), QVariant(qint64(-5)),
        QVariant(0.1), QVariant(QDate(2024, 2, 29)), QVariant(QStringLiteral("ab ")) });
    // An all-null row writes NULL for each listed column.
    d.Rows.push_back({ QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant() });
    TDdlWriter w(c);
    w.WriteData(d);
    const QStringList expected = {
        QStringLiteral("INSERT INTO T (A, B, D, E, F, G) VALUES (1, ' x ', -0.05, 0.1, '2024-02-29', 'ab');"),
        QStringLiteral("INSERT INTO T (A, B, D, E, F, G) VALUES (NULL, NULL, NULL, NULL, NULL, NULL);")
    };
    EXPECT_EQ(w.Items(), expected);

    TExtractTableData bad;
    bad.Table = QStringLiteral("T");
    // An unknown type code makes WriteData throw.
    bad.Columns = { { QStringLiteral("X"), 999, 0 } };
    bad.Rows.push_back({ QVariant(QByteArray("x")) });
    EXPECT_ANY_THROW(w.WriteData(bad));
}

// Bytes go as a hexadecimal literal (OCTETS re-encoded as text reloads as
// other bytes; a NUL stops the load); times keep their fourth decimal.
TEST(ExtractText, DataBytesAndTimes)
{
    TExtractCatalog c = baseCatalog();
    TExtractTableData d;
    d.Table = QStringLiteral("T");
    // O and P use the same codes as B and G in DataValues but hold QByteArray values, and they
    // come out as hex. C3 A9 stays C3A9, and 'a', NUL, 'b', space give 61006220, keeping the
    // trailing space that the text value in DataValues lost.
    d.Columns = { { QStringLiteral("O"), 448, 0 }, { QStringLiteral("P"), 452, 0 },
        { QStringLiteral("T"), 560, 0 }, { QStringLiteral("S"), 510, 0 } };
    d.Rows.push_back({ QVariant(QByteArray("\xC3\xA9", 2)), QVariant(QByteArray("a\0b ", 4)),
        QVariant(QStringLiteral("13:45:10.1234")), QVariant(QStringLiteral("2024-02-29 23:59:59.9999")) });
    TDdlWriter w(c);
    w.WriteData(d);
    EXPECT_EQ(w.Items(),
        QStringList {
            QStringLiteral("INSERT INTO T (O, P, T, S) VALUES (x'C3A9', x'61006220', '13:45:10.1234', "
                           "'2024-02-29 23:59:59.9999');") });
}

// A parameter on the server-named domain RDB$77, with only its type code and length set.
TExtractParameter parameter(const QString& name, int type, int length = 0)
{
    TExtractParameter p;
    p.Name = name;
    p.FieldSource = QStringLiteral("RDB$77");
    p.Type.FieldType = type;
    p.Type.Length = length;
    return p;
}

// Parameters as the engine stores them; the shell and the body of a
// procedure use the same text.
TEST(ExtractText, ParametersAsStored)
{
    TExtractCatalog c = baseCatalog();
    c.Info.DatabaseDialect = 3;
    // A third collation of set 51, id 2, used by P_TRIDENI.
    c.Collations[51].insert(2, QStringLiteral("WIN_CZ"));
    std::vector<std::pair<TExtractParameter, const char*>> cases;
    {
        // For a text blob parameter the length 8 is not written, only the sub-type, segment size
        // and set.
        TExtractParameter p = parameter(QStringLiteral("P_TEXT"), 261, 8);
        p.Type.SubType = 1;
        p.Type.SegmentLength = 80;
        p.Type.CharacterSetId = 51;
        p.Type.CollationId = 0;
        cases.emplace_back(p, "  P_TEXT BLOB SUB_TYPE TEXT SEGMENT SIZE 80 CHARACTER SET WIN1250");
    }
    {
        TExtractParameter p = parameter(QStringLiteral("P_POCET"), 8);
        // The default source is appended as stored, here beginning with =.
        p.DefaultSource = QStringLiteral("= 7");
        cases.emplace_back(p, "  P_POCET INTEGER = 7");
    }
    {
        TExtractParameter p = parameter(QStringLiteral("P_ID"), 8);
        p.NullFlag = 1;
        cases.emplace_back(p, "  P_ID INTEGER NOT NULL");
    }
    {
        // TypeOf on a user domain becomes TYPE OF plus the domain name, and the type fields are
        // not written.
        TExtractParameter p = parameter(QStringLiteral("P_KOD"), 37, 10);
        p.FieldSource = QStringLiteral("T_KOD");
        p.TypeOf = true;
        cases.emplace_back(p, "  P_KOD TYPE OF T_KOD");
    }
    {
        // Plain use of a user domain: the domain name, then the parameter's own collation because
        // it differs from the domain's, then the default.
        TExtractParameter p = parameter(QStringLiteral("P_NAZEV"), 37, 10);
        p.FieldSource = QStringLiteral("T_NAZEV");
        p.Type.CharacterSetId = 51;
        p.Type.CollationId = 1;
        p.CollationId = 0; // COLLATE WIN1250 on a PXW_CSY domain
        p.DefaultSource = QStringLiteral("DEFAULT 'x'");
        cases.emplace_back(p, "  P_NAZEV T_NAZEV COLLATE WIN1250 DEFAULT 'x'");
    }
    {
        // With RelationName and FieldName set, TypeOf refers to the column instead: TYPE OF COLUMN
        // ADRESA.ULICE.
        TExtractParameter p = parameter(QStringLiteral("P_ULICE"), 37, 60);
        p.FieldSource = QStringLiteral("T_NAZEV");
        p.TypeOf = true;
        p.RelationName = QStringLiteral("ADRESA");
        p.FieldName = QStringLiteral("ULICE");
        cases.emplace_back(p, "  P_ULICE TYPE OF COLUMN ADRESA.ULICE");
    }
    {
        // On a server domain, NOT NULL comes before COLLATE.
        TExtractParameter p = parameter(QStringLiteral("P_TRIDENI"), 37, 20);
        p.Type.CharacterSetId = 51;
        p.Type.CollationId = 2;
        p.NullFlag = 1;
        cases.emplace_back(p, "  P_TRIDENI VARCHAR(20) CHARACTER SET WIN1250 NOT NULL COLLATE WIN_CZ");
    }
    {
        // Character set 0 is named as NONE because the database default is WIN1250.
        TExtractParameter p = parameter(QStringLiteral("P_SUROVY"), 37, 10);
        p.Type.CharacterSetId = 0;
        p.Type.CollationId = 0;
        cases.emplace_back(p, "  P_SUROVY VARCHAR(10) CHARACTER SET NONE");
    }
    TExtractProcedure proc;
    proc.Name = QStringLiteral("P");
    for (const auto& [p, text] : cases)
        proc.Inputs.push_back(p);
    c.Procedures.push_back(proc);
    TDdlWriter w(c);
    // true writes the ALTER form; every parameter line except the last ends in a comma.
    w.WriteProcedures(QStringLiteral("P"), true);
    // "ALTER PROCEDURE P ", "(", the parameters, ")", "AS"
    ASSERT_EQ(w.Items().size(), qsizetype(cases.size()) + 4);
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(w.Items().at(qsizetype(i) + 2).toStdString(),
            std::string(cases[i].second) + (i + 1 < cases.size() ? "," : ""));
}

// NONE is named for a domain as for a column when the database's default
// is another set; with NONE as the default it is not.
TEST(ExtractText, DomainOfCharacterSetNone)
{
    // Runs once with WIN1250 as the default set and once with NONE.
    for (const char* dbDefault : { "WIN1250", "NONE" }) {
        TExtractCatalog c = baseCatalog();
        c.Info.CharacterSet = QString::fromLatin1(dbDefault);
        TExtractDomain text;
        text.Name = QStringLiteral("T_SUROVY");
        text.SystemFlag = 0;
        text.Type.FieldType = 37;
        text.Type.Length = 20;
        text.Type.CharacterSetId = 0;
        TExtractDomain blob = text;
        blob.Name = QStringLiteral("T_SUROVY_TEXT");
        blob.Type.FieldType = 261;
        blob.Type.SubType = 1;
        blob.Type.SegmentLength = 80;
        // A binary blob, sub-type 0, gets no character set in either run.
        TExtractDomain binary = blob;
        binary.Name = QStringLiteral("T_BAJTY");
        binary.Type.SubType = 0;
        c.Domains = { binary, text, blob };
        TDdlWriter w(c);
        w.WriteDomains(QString(), false);
        // The suffix every set-0 text domain must carry, empty when NONE is itself the default.
        const QString none = c.Info.CharacterSet == QLatin1StringView("NONE")
            ? QString()
            : QStringLiteral(" CHARACTER SET NONE");
        EXPECT_EQ(w.Items(),
            (QStringList { QStringLiteral("/* Domain definitions */"),
                QStringLiteral("CREATE DOMAIN T_BAJTY AS BLOB SUB_TYPE 0 SEGMENT SIZE 80;"),
                QStringLiteral("CREATE DOMAIN T_SUROVY AS VARCHAR(20)%1;").arg(none),
                QStringLiteral("CREATE DOMAIN T_SUROVY_TEXT AS BLOB SUB_TYPE TEXT SEGMENT SIZE 80%1;")
                    .arg(none) }))
            << dbDefault;
    }
}

// A minimal view; reads lists the names its source reads, tables included.
TExtractView view(const QString& name, QStringList reads = {})
{
    TExtractView v;
    v.Name = name;
    v.RawName = name;
    v.Owner = QStringLiteral("SYSDBA");
    v.Source = QStringLiteral("SELECT 1 FROM RDB$DATABASE");
    v.Columns << QStringLiteral("X");
    v.ReadsViews = reads;
    return v;
}

// Views in the order of their id, except that a view comes after the views
// it reads (a view redefined to read a later one).
TEST(ExtractText, ViewsAfterTheViewsTheyRead)
{
    TExtractCatalog c = baseCatalog();
    // In id order, V_A waits for V_C, V_C for V_D and V_D for V_B. So V_B goes first, then V_D,
    // V_C and V_A; T_TABLE is not a view and adds no wait.
    c.Views = { view(QStringLiteral("V_A"), { QStringLiteral("V_C"), QStringLiteral("T_TABLE") }),
        view(QStringLiteral("V_B")), view(QStringLiteral("V_C"), { QStringLiteral("V_D") }),
        view(QStringLiteral("V_D"), { QStringLiteral("V_B") }) };
    TDdlWriter w(c);
    w.WriteViews(QString());
    QStringList created;
    // The view name is the third space-separated word of each CREATE VIEW entry.
    for (const QString& e : w.Items())
        if (e.startsWith(QLatin1StringView("CREATE VIEW ")))
            created << e.section(QLatin1Char(' '), 2, 2);
    EXPECT_EQ(created,
        (QStringList {
            QStringLiteral("V_B"), QStringLiteral("V_D"), QStringLiteral("V_C"), QStringLiteral("V_A") }));
}

// A whole-database script, as a list of entries, of the catalogue c.
QStringList wholeScript(const TExtractCatalog& c)
{
    // A fresh writer per call, so the list holds this one script alone.
    TDdlWriter w(c);
    w.WriteDatabase();
    return w.Items();
}

// Also fails the test when the entry is missing; the -1 it returns then also spoils any order
// check made with it.
qsizetype indexOf(const QStringList& items, const QString& entry)
{
    const qsizetype at = items.indexOf(entry);
    EXPECT_GE(at, 0) << entry.toStdString();
    return at;
}

// A computed column that reads a later table is created with a placeholder
// of its type and gets its expression after everything else, before the
// roles (in the span the import rebuild keeps). A declared type is kept; a
// type the expression derives is not written.
TEST(ExtractText, ComputedColumns)
{
    TExtractCatalog c = baseCatalog();
    TExtractTable t;
    t.Name = QStringLiteral("ADRESA");
    // This column reads another table and has no declared type. It is created with a CAST(NULL
    // ...) placeholder of its type, character set and collation, and the real expression is added
    // later by an ALTER without TYPE.
    TExtractColumn reads = column(QStringLiteral("NAZEV_ZUJ"), QStringLiteral("RDB$1"), 37, 60);
    reads.Type.CharacterSetId = 51;
    reads.Type.CollationId = 1; // derived from the column it reads
    reads.Computed = true;
    reads.ComputedReadsOthers = true;
    reads.ComputedSource = QStringLiteral("((SELECT NAZEV FROM ZUJ WHERE ZUJ.KOD = ADRESA.KOD))");
    // Declared as NUMERIC(9, 2) and reading nothing else, so it is written in place with its type.
    TExtractColumn declared = column(QStringLiteral("S_DPH"), QStringLiteral("RDB$2"), 8);
    declared.Type.SubType = 1;
    declared.Type.Precision = 9;
    declared.Type.Scale = -2;
    declared.Computed = true;
    declared.ComputedSource = QStringLiteral("(CENA * 1.21)");
    // The same expression as S_DPH, but the expected line writes no type before COMPUTED BY.
    TExtractColumn derived = column(QStringLiteral("S_DPH2"), QStringLiteral("RDB$3"), 16);
    derived.Type.Scale = -4;
    derived.Type.Precision = 18;
    derived.Computed = true;
    derived.ComputedSource = QStringLiteral("(CENA * 1.21)");
    // A copy of declared that reads another table: the declared type stays on the (NULL)
    // placeholder and is repeated with TYPE in the later ALTER.
    TExtractColumn later = declared;
    later.Name = QStringLiteral("S_ZUJ");
    later.ComputedReadsOthers = true;
    later.ComputedSource = QStringLiteral("((SELECT COUNT(*) FROM ZUJ))");
    t.Columns = { reads, declared, derived, later };
    c.Tables.push_back(t);
    const QStringList items = wholeScript(c);

    EXPECT_TRUE(items.contains(QStringLiteral(
        "  NAZEV_ZUJ\t COMPUTED BY (CAST(NULL AS VARCHAR(60) CHARACTER SET WIN1250) COLLATE PXW_CSY),")));
    EXPECT_TRUE(items.contains(QStringLiteral("  S_DPH\tNUMERIC(9, 2) COMPUTED BY (CENA * 1.21),")));
    EXPECT_TRUE(items.contains(QStringLiteral("  S_DPH2\t COMPUTED BY (CENA * 1.21),")));
    EXPECT_TRUE(items.contains(QStringLiteral("  S_ZUJ\tNUMERIC(9, 2) COMPUTED BY (NULL)")));
    // The two ALTERs follow in column order, directly next to each other, and both come before the
    // roles marker.
    const qsizetype first = indexOf(items,
        QStringLiteral("ALTER TABLE ADRESA ALTER NAZEV_ZUJ COMPUTED BY ((SELECT NAZEV FROM ZUJ WHERE ZUJ.KOD "
                       "= ADRESA.KOD));"));
    const qsizetype second = indexOf(items,
        QStringLiteral(
            "ALTER TABLE ADRESA ALTER S_ZUJ TYPE NUMERIC(9, 2) COMPUTED BY ((SELECT COUNT(*) FROM ZUJ));"));
    EXPECT_EQ(second, first + 1);
    EXPECT_LT(second, indexOf(items, QStringLiteral("/* Grant Roles for this database */")));

    // One table alone has nothing after it: the expression goes in place.
    TDdlWriter one(c);
    one.WriteTable(QStringLiteral("ADRESA"));
    EXPECT_TRUE(one.Items().contains(
        QStringLiteral("  S_ZUJ\tNUMERIC(9, 2) COMPUTED BY ((SELECT COUNT(*) FROM ZUJ))")));
}

// A key keeps its own index name (a PLAN may name it) and direction; the
// server's names are not written.
TEST(ExtractText, KeyIndexNames)
{
    TExtractCatalog c = baseCatalog();
    TExtractTable t;
    t.Name = QStringLiteral("T");
    t.Columns = { column(QStringLiteral("ID"), QStringLiteral("RDB$1"), 8),
        column(QStringLiteral("KOD"), QStringLiteral("RDB$2"), 8),
        column(QStringLiteral("X"), QStringLiteral("RDB$3"), 8) };
    // Fields: constraint name, kind, index name, descending. PK_T and UQ_T name their own indexes,
    // so USING INDEX is written, with DESCENDING for PK_T. UQ_X's index has the constraint's name
    // and needs no clause. INTEG_7 and RDB$2 are both server names, so that line has neither.
    t.Keys = { { QStringLiteral("PK_T"), QStringLiteral("PRIMARY KEY"), QStringLiteral("IX_T_ID"), true },
        { QStringLiteral("UQ_T"), QStringLiteral("UNIQUE"), QStringLiteral("IX_T_KOD"), false },
        { QStringLiteral("UQ_X"), QStringLiteral("UNIQUE"), QStringLiteral("UQ_X"), false },
        { QStringLiteral("INTEG_7"), QStringLiteral("UNIQUE"), QStringLiteral("RDB$2"), false } };
    c.Tables.push_back(t);
    c.IndexSegments.insert(QStringLiteral("IX_T_ID"), { QStringLiteral("ID") });
    c.IndexSegments.insert(QStringLiteral("IX_T_KOD"), { QStringLiteral("KOD") });
    c.IndexSegments.insert(QStringLiteral("UQ_X"), { QStringLiteral("X") });
    c.IndexSegments.insert(QStringLiteral("RDB$2"), { QStringLiteral("X") });
    c.IndexSegments.insert(QStringLiteral("IX_FK"), { QStringLiteral("KOD") });
    // FK_T goes from T to T. Its own columns come from IX_FK, the referenced ones from the primary
    // key's index IX_T_ID, and its own index name is written.
    c.ForeignKeys.push_back({ QStringLiteral("T"), QStringLiteral("FK_T"), QStringLiteral("IX_FK"),
        QStringLiteral("T"), QStringLiteral("IX_T_ID"), std::nullopt, std::nullopt, false });
    TDdlWriter w(c);
    w.WriteTable(QStringLiteral("T"));
    w.WriteForeignKeys(QString(), 0);
    // The last six entries: the four key lines, the closing of CREATE TABLE and the foreign key's
    // ALTER.
    const QStringList keys = w.Items().mid(w.Items().size() - 6);
    EXPECT_EQ(keys,
        (QStringList { QStringLiteral("CONSTRAINT PK_T PRIMARY KEY (ID) USING DESCENDING INDEX IX_T_ID,"),
            QStringLiteral("CONSTRAINT UQ_T UNIQUE (KOD) USING INDEX IX_T_KOD,"),
            QStringLiteral("CONSTRAINT UQ_X UNIQUE (X),"), QStringLiteral(" UNIQUE (X)"),
            QStringLiteral(");"),
            QStringLiteral("ALTER TABLE T ADD CONSTRAINT FK_T FOREIGN KEY (KOD) REFERENCES T (ID) USING "
                           "INDEX IX_FK;") }));
}

// What isql -x does not show went missing silently: a sequence's start and
// increment, an inactive index, descriptions. All of it stands before the
// roles, except the descriptions of roles, which follow them.
TEST(ExtractText, SequencesInactiveIndexesAndDescriptions)
{
    TExtractCatalog c = baseCatalog();
    // Fields are name, start and increment. GEN_B's 0 and 1 leave a bare CREATE GENERATOR, while
    // any other values write both clauses, negative ones included.
    c.Generators = { { QStringLiteral("GEN_A"), 100, 5 }, { QStringLiteral("GEN_B"), 0, 1 },
        { QStringLiteral("GEN_C"), -1, -1 } };
    TExtractTable t;
    t.Name = QStringLiteral("T");
    t.Columns = { column(QStringLiteral("C"), QStringLiteral("RDB$1"), 8) };
    c.Tables.push_back(t);
    // The last field marks an index inactive: IX_OFF gets ALTER INDEX ... INACTIVE and IX_ON gets
    // nothing.
    c.Indexes.push_back({ QStringLiteral("T"), QStringLiteral("IX_ON"), 0, 0, 1, std::nullopt, false });
    c.Indexes.push_back({ QStringLiteral("T"), QStringLiteral("IX_OFF"), 0, 0, 1, std::nullopt, true });
    c.IndexSegments.insert(QStringLiteral("IX_ON"), { QStringLiteral("C") });
    c.IndexSegments.insert(QStringLiteral("IX_OFF"), { QStringLiteral("C") });
    c.Roles.push_back({ QStringLiteral("R_CTENI"), QStringLiteral("SYSDBA") });
    // Fields are kind, object, sub-object and text; quotes in the text are doubled, as for TABLE
    // T.
    c.Descriptions = { { QStringLiteral("DATABASE"), QString(), QString(), QStringLiteral("Databáze") },
        { QStringLiteral("TABLE"), QStringLiteral("T"), QString(), QStringLiteral("Tabulka 'T'") },
        { QStringLiteral("COLUMN"), QStringLiteral("T"), QStringLiteral("C"), QStringLiteral("Sloupec") },
        { QStringLiteral("SEQUENCE"), QStringLiteral("GEN_A"), QString(), QStringLiteral("Čítač") },
        { QStringLiteral("INDEX"), QStringLiteral("IX_OFF"), QString(), QStringLiteral("Vypnutý") },
        { QStringLiteral("ROLE"), QStringLiteral("R_CTENI"), QString(), QStringLiteral("Čtení") },
        // Of objects the script does not write: left out.
        { QStringLiteral("TABLE"), QStringLiteral("T_JINA"), QString(), QStringLiteral("x") },
        { QStringLiteral("TRIGGER"), QStringLiteral("CHECK_1"), QString(), QStringLiteral("x") } };
    const QStringList items = wholeScript(c);
    // Everything except the role's comment must come before this marker.
    const qsizetype marker = indexOf(items, QStringLiteral("/* Grant Roles for this database */"));
    for (const char* entry : { "CREATE GENERATOR GEN_A START WITH 100 INCREMENT BY 5;",
             "CREATE GENERATOR GEN_B;", "CREATE GENERATOR GEN_C START WITH -1 INCREMENT BY -1;",
             "ALTER INDEX IX_OFF INACTIVE;", "COMMENT ON DATABASE IS 'Databáze';",
             "COMMENT ON TABLE T IS 'Tabulka ''T''';", "COMMENT ON COLUMN T.C IS 'Sloupec';",
             "COMMENT ON SEQUENCE GEN_A IS 'Čítač';", "COMMENT ON INDEX IX_OFF IS 'Vypnutý';" })
        EXPECT_LT(indexOf(items, QString::fromUtf8(entry)), marker) << entry;
    EXPECT_FALSE(items.contains(QStringLiteral("ALTER INDEX IX_ON INACTIVE;")));
    EXPECT_GT(indexOf(items, QStringLiteral("COMMENT ON ROLE R_CTENI IS 'Čtení';")),
        indexOf(items, QStringLiteral("CREATE ROLE R_CTENI;")));
    // Descriptions of objects the catalogue does not hold leave no trace at all.
    for (const QString& e : items)
        EXPECT_FALSE(e.contains(QLatin1StringView("T_JINA")) || e.contains(QLatin1StringView("CHECK_1")))
            << e.toStdString();
}

// Grantees in identifier form ("pan_novak" is another user than
// PAN_NOVAK), and the admin option as Firebird 3 stores it (2) and older
// versions did (1).
TEST(ExtractText, GrantsToQuotedUsersAndAdminOption)
{
    TExtractCatalog c = baseCatalog();
    c.GrantRelations << QStringLiteral("T");
    c.RelationOwners.insert(QStringLiteral("T"), QStringLiteral("SYSDBA"));
    TExtractProcedure p;
    p.Name = QStringLiteral("P");
    p.Owner = QStringLiteral("SYSDBA");
    c.Procedures.push_back(p);
    // ObjectType chooses the form: 0 gives a table grant, 5 gives EXECUTE ON PROCEDURE, and 13
    // gives membership of the role named in RelationName.
    auto priv = [&](const char* user, const char* privilege, const char* object, int objectType, int grant) {
        TExtractPrivilege x;
        x.User = QString::fromLatin1(user);
        x.Privilege = QString::fromLatin1(privilege);
        x.RelationName = QString::fromLatin1(object);
        x.ObjectType = objectType;
        x.UserType = 8;
        x.GrantOption = grant;
        c.Privileges.push_back(x);
    };
    // A lower-case grantee is quoted, so it stays a different user from PAN_NOVAK.
    priv("pan_novak", "S", "T", 0, 0);
    priv("pan_novak", "X", "P", 5, 0);
    priv("pan_novak", "M", "R_CTENI", 13, 0);
    // Grant options 2 and 1 both give WITH ADMIN OPTION.
    priv("UZIV1", "M", "R_SPRAVA", 13, 2);
    priv("UZIV2", "M", "R_SPRAVA", 13, 1);
    const QStringList items = wholeScript(c);
    // In the whole script, the role grants end with a line break inside the entry, unlike the
    // object grants.
    for (const char* entry :
        { "GRANT SELECT ON T TO \"pan_novak\";", "GRANT EXECUTE ON PROCEDURE P TO \"pan_novak\";",
            "GRANT R_CTENI TO \"pan_novak\";\r\n", "GRANT R_SPRAVA TO UZIV1 WITH ADMIN OPTION;\r\n",
            "GRANT R_SPRAVA TO UZIV2 WITH ADMIN OPTION;\r\n" })
        EXPECT_TRUE(items.contains(QString::fromLatin1(entry))) << entry;
    TDdlWriter w(c);
    // Asked for one role, WriteObjectGrants writes the grants of its members without that line
    // break.
    w.WriteObjectGrants(QStringLiteral("R_SPRAVA"), QStringLiteral(";"));
    EXPECT_EQ(w.Items(),
        (QStringList { QStringLiteral("GRANT R_SPRAVA TO UZIV1 WITH ADMIN OPTION;"),
            QStringLiteral("GRANT R_SPRAVA TO UZIV2 WITH ADMIN OPTION;") }));
}

} // namespace
