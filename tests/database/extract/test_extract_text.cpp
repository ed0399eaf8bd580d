// The script writer from hand-made catalogues: the text rules without a
// database.

#include "database/QDextractWriter.h"

#include <QDate>

#include <gtest/gtest.h>

namespace {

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
    const std::pair<int, const char*> cases[] = { { 1, "BEFORE INSERT" }, { 2, "AFTER INSERT" },
        { 3, "BEFORE UPDATE" }, { 4, "AFTER UPDATE" }, { 5, "BEFORE DELETE" }, { 6, "AFTER DELETE" },
        { 17, "BEFORE INSERT OR UPDATE" }, { 114, "AFTER INSERT OR UPDATE OR DELETE" },
        { 8192, "ON CONNECT" }, { 8196, "ON TRANSACTION ROLLBACK" } };
    for (const auto& [type, text] : cases)
        EXPECT_EQ(p_TriggerTypeText(type), QString::fromLatin1(text)) << type;
}

TEST(ExtractText, QuotedLiteral)
{
    EXPECT_EQ(p_QuotedLiteral(QStringLiteral("O'Brien")), QStringLiteral("'O''Brien'"));
}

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
    TExtractColumn id = column(QStringLiteral("ID"), QStringLiteral("T_ID"), 8);
    id.NullFlag = 1;
    id.NotNullConstraints << QStringLiteral("INTEG_5");
    TExtractColumn nazev = column(QStringLiteral("NAZEV"), QStringLiteral("RDB$12"), 37, 40);
    nazev.Type.CharacterSetId = 51;
    nazev.Type.CollationId = 0;
    t.Columns = { id, nazev };
    t.Keys.push_back(
        { QStringLiteral("PK_T_X"), QStringLiteral("PRIMARY KEY"), QStringLiteral("RDB$PRIMARY1") });
    c.Tables.push_back(t);
    c.IndexSegments.insert(QStringLiteral("RDB$PRIMARY1"), { QStringLiteral("ID") });

    TDdlWriter w(c);
    w.WriteTable(QStringLiteral("T_X"));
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
    TExtractColumn own = column(QStringLiteral("A"), QStringLiteral("RDB$1"), 37, 10);
    own.Type.CharacterSetId = 51;
    own.Type.CollationId = 0; // the server's domain: default collation
    own.CollationId = 1; // COLLATE PXW_CSY on the column
    TExtractColumn onDomain = column(QStringLiteral("B"), QStringLiteral("T_CZ"), 37, 10);
    onDomain.Type.CharacterSetId = 51;
    onDomain.Type.CollationId = 1;
    onDomain.CollationId = 0; // COLLATE WIN1250 on a PXW_CSY domain
    t.Columns = { own, onDomain };
    c.Tables.push_back(t);
    TDdlWriter w(c);
    w.WriteTable(QStringLiteral("T"));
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
    TExtractColumn numeric = column(QStringLiteral("N"), QStringLiteral("RDB$1"), 16);
    numeric.Type.SubType = 1;
    numeric.Type.Precision = 15;
    numeric.Type.Scale = -2;
    add(numeric);
    TExtractColumn big = column(QStringLiteral("BIG"), QStringLiteral("RDB$2"), 16);
    big.Type.Precision = 18;
    add(big);
    add(column(QStringLiteral("FLAG"), QStringLiteral("RDB$3"), 23));
    TExtractColumn none = column(QStringLiteral("C"), QStringLiteral("RDB$4"), 14, 3);
    none.Type.CharacterSetId = 0;
    add(none);
    TExtractColumn blob = column(QStringLiteral("M"), QStringLiteral("RDB$5"), 261);
    blob.Type.SubType = 1;
    blob.Type.SegmentLength = 80;
    blob.Type.CharacterSetId = 51;
    add(blob);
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
    for (const char* p : { "S", "I", "U", "D", "R" }) {
        priv("PUBLIC", p);
        priv("SYSDBA", p); // the owner's own: never written
    }
    priv("U", "U", QStringLiteral("COL"));
    priv("V_A", "S", std::nullopt, 0, 1);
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
    d.Columns = { { QStringLiteral("A"), 496, 0 }, { QStringLiteral("B"), 448, 0 },
        { QStringLiteral("C"), 520, 0 }, { QStringLiteral("D"), 580, -2 }, { QStringLiteral("E"), 480, 0 },
        { QStringLiteral("F"), 570, 0 }, { QStringLiteral("G"), 452, 0 } };
    d.Rows.push_back({ QVariant(qint64(1)), QVariant(QStringLiteral(" x ")), QVariant(), QVariant(qint64(-5)),
        QVariant(0.1), QVariant(QDate(2024, 2, 29)), QVariant(QStringLiteral("ab ")) });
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
    bad.Columns = { { QStringLiteral("X"), 999, 0 } };
    bad.Rows.push_back({ QVariant(QByteArray("x")) });
    EXPECT_ANY_THROW(w.WriteData(bad));
}

} // namespace
