/*
 * Turns a TExtractCatalog into the lines of a DDL script and appends them to the item list items_,
 * without querying the database. A TDdlWriter keeps a reference to the catalogue and, in its
 * constructor, builds name lookups for tables, procedures and privileges. Extract writes one kind
 * of object, or a table with the objects chosen in its type set. WriteDatabase writes the whole
 * script in an order where each statement finds the objects it names. It also sets deferComputed_,
 * which makes WriteTable write placeholders that WriteComputedColumns later replaces. The free
 * helpers and the type, character set and collation methods build the text that every Write method
 * shares.
 */
#include "database/QDextractWriter.h"

#include "platform/firebird/fberror.h"
#include "platform/text/qdtext.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QSet>
#include <QTime>

#include <algorithm>
#include <charconv>
#include <functional>

namespace {

// Line break placed inside items, so one item can stand for several script lines; splitLines and
// resplit turn both CR LF and a lone CR back into single breaks.
const QString kNl = QStringLiteral("\r\n");

// "RDB$" (or another prefix) followed by a digit: a name the server made.
bool serverMadeName(const QString& name, QLatin1StringView prefix)
{
    // Example: "RDB$12" with prefix "RDB$" is server made. "RDB$" alone fails the size test and
    // "RDB$INDEX" fails the digit test, so both count as user names.
    return name.startsWith(prefix) && name.size() > prefix.size() && name.at(prefix.size()).isDigit();
}

// Codes 14 and 37 are the CHAR and VARCHAR of TypeName. CSTRING (40) is not included;
// ArgumentTypeText tests for it separately.
bool isText(int type) { return type == 14 || type == 37; }

// The SMALLINT, INTEGER and BIGINT codes of TypeName: the types that ScaledIntegerType may write
// as NUMERIC or DECIMAL with a stored precision.
bool isIntegral(int type) { return type == 7 || type == 8 || type == 16; }

QStringList splitLines(const QString& text)
{
    QString t = text;
    // CR LF is replaced before a lone CR. Done the other way, "\r\n" would become two breaks and
    // add an empty line. "a\r\nb\rc" gives "a", "b", "c".
    t.replace(QLatin1StringView("\r\n"), QLatin1StringView("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return t.split(QLatin1Char('\n'));
}

// The text of a string list as TStrings.Text gives it: each line followed by
// a line break; split again, the last (empty) piece is not a line.
QStringList resplit(const QString& text)
{
    QStringList lines = splitLines(text);
    // "x\ny\n" splits into "x", "y", "" and the trailing empty piece is dropped. "x\n\n" gives
    // "x", "", "" and only the last piece goes. A text ending in a lone CR keeps its empty piece,
    // because the test asks for a final LF.
    if (!lines.isEmpty() && lines.last().isEmpty() && text.endsWith(QLatin1Char('\n')))
        lines.removeLast();
    return lines;
}

QString rtrimBlanks(const QString& s)
{
    qsizetype n = s.size();
    // Only spaces at the right end are removed, which is the padding of a CHAR value. Tabs and
    // leading blanks remain part of the value.
    while (n > 0 && s.at(n - 1) == QLatin1Char(' '))
        --n;
    return s.left(n);
}

// An exact decimal text of a scaled integer ("-0.05" for -5 with scale -2).
QString scaledText(qint64 value, int scale)
{
    // A non-negative scale appends zeros: 12 with scale 2 gives "1200". Zero stays "0" rather than
    // "000".
    if (scale >= 0) {
        QString s = QString::number(value);
        if (scale > 0 && value != 0)
            s += QString(scale, QLatin1Char('0'));
        return s;
    }
    const bool negative = value < 0;
    // The magnitude as unsigned, so the most negative value does not overflow.
    const quint64 magnitude = negative ? quint64(0) - quint64(value) : quint64(value);
    QString digits = QString::number(magnitude);
    const int places = -scale;
    // Trace of -5 with scale -2: magnitude 5, digits "5", places 2. The size 1 is at most 2, so 2
    // - 1 + 1 = 2 zeros are prefixed, giving "005". The point is inserted at 3 - 2 = 1, giving
    // "0.05", and then "-0.05".
    if (digits.size() <= places)
        digits = QString(places - digits.size() + 1, QLatin1Char('0')) + digits;
    // With enough digits no padding is needed: 12345 with scale -2 has the point inserted at 5 - 2
    // = 3, giving "123.45".
    digits.insert(digits.size() - places, QLatin1Char('.'));
    return negative ? QLatin1Char('-') + digits : digits;
}

} // namespace

QString p_QuotedLiteral(const QString& pText)
{
    QString inner = pText;
    // Only the quote is escaped, by doubling it: it's becomes 'it''s'. Line breaks and other
    // characters stay inside the literal as they are.
    inner.replace(QLatin1Char('\''), QLatin1StringView("''"));
    return QLatin1Char('\'') + inner + QLatin1Char('\'');
}

QString p_BytesLiteral(const QByteArray& pBytes)
{
    // Exception messages are bytes without a character set. They are read as WIN1250, and if the
    // conversion throws, the bytes are written as a hexadecimal literal instead.
    try {
        // Bytes undefined in WIN1250 throw: 0x81, 0x83, 0x88, 0x90, 0x98.
        return p_QuotedLiteral(qd::text::fromWin1250(pBytes));
    } catch (const qd::text::EncodingError&) {
        // The hex form uses uppercase digits: the bytes 0x41 0x81 give x'4181'.
        return QStringLiteral("x'%1'").arg(QString::fromLatin1(pBytes.toHex().toUpper()));
    }
}

QString p_TriggerTypeText(int pTriggerType)
{
    // The codes 8192 through 8196 become the database-level ON phrases. Any other value is decoded
    // below as the type of a table trigger.
    switch (pTriggerType) {
    case 8192:
        return QStringLiteral("ON CONNECT");
    case 8193:
        return QStringLiteral("ON DISCONNECT");
    case 8194:
        return QStringLiteral("ON TRANSACTION START");
    case 8195:
        return QStringLiteral("ON TRANSACTION COMMIT");
    case 8196:
        return QStringLiteral("ON TRANSACTION ROLLBACK");
    default:
        break;
    }
    // An odd type means BEFORE. (type + 1) >> 1 holds up to three two-bit action slots: 1 is
    // INSERT, 2 is UPDATE, 3 is DELETE, and 0 is an empty slot that is never written. For type 17:
    // it is odd, so BEFORE. (17 + 1) >> 1 = 9, which is binary 1001. Slot 0 is 1 (INSERT), slot 1
    // is 2 (UPDATE), slot 2 is 0. The result is "BEFORE INSERT OR UPDATE". Type 2 gives "AFTER
    // INSERT".
    QString text = (pTriggerType % 2 != 0) ? QStringLiteral("BEFORE ") : QStringLiteral("AFTER ");
    const int actionSlots = (pTriggerType + 1) >> 1;
    bool present[4] = { false, false, false, false };
    for (int shift = 0; shift <= 4; shift += 2)
        present[(actionSlots >> shift) & 3] = true;
    QStringList actions;
    if (present[1])
        actions << QStringLiteral("INSERT");
    if (present[2])
        actions << QStringLiteral("UPDATE");
    if (present[3])
        actions << QStringLiteral("DELETE");
    return text + actions.join(QLatin1StringView(" OR "));
}

TDdlWriter::TDdlWriter(const TExtractCatalog& pCatalog)
    : cat_(pCatalog)
{
    // The lookups hold pointers into the catalogue's vectors, so the catalogue must outlive the
    // writer and must not be resized. QHash::insert replaces an entry, so with duplicate names the
    // last one wins.
    tables_.reserve(static_cast<qsizetype>(cat_.Tables.size()));
    for (const TExtractTable& t : cat_.Tables)
        tables_.insert(t.Name, &t);
    procedures_.reserve(static_cast<qsizetype>(cat_.Procedures.size()));
    for (const TExtractProcedure& p : cat_.Procedures)
        procedures_.insert(p.Name, &p);
    // Privileges are grouped by RelationName and keep catalogue order within each group.
    // WriteObjectGrants sorts each group again.
    for (const TExtractPrivilege& p : cat_.Privileges)
        privileges_[p.RelationName].push_back(&p);
}

QString TDdlWriter::FormatIdentifier(const QString& pName) const
{
    // Quoting follows the connection's dialect, not the database's own dialect.
    return p_FormatIdentifier(pName, cat_.Info.ConnectionDialect);
}

QString TDdlWriter::TypeName(int pFieldType) const
{
    // An unknown code gives an empty string. GetFieldType and ComputedTypeText read that empty
    // string as a type that no declaration can name.
    switch (pFieldType) {
    case 7:
        return QStringLiteral("SMALLINT");
    case 8:
        return QStringLiteral("INTEGER");
    case 9:
        return QStringLiteral("QUAD");
    case 10:
        return QStringLiteral("FLOAT");
    case 14:
        return QStringLiteral("CHAR");
    case 27:
        return QStringLiteral("DOUBLE PRECISION");
    case 37:
        return QStringLiteral("VARCHAR");
    case 40:
        return QStringLiteral("CSTRING");
    case 45:
        return QStringLiteral("BLOB_ID");
    case 261:
        return QStringLiteral("BLOB");
    case 13:
        return QStringLiteral("TIME");
    case 12:
        return QStringLiteral("DATE");
    case 35:
        return QStringLiteral("TIMESTAMP");
    // The historical name "INT64" is no type a server accepts.
    case 16:
        return QStringLiteral("BIGINT");
    case 23:
        return QStringLiteral("BOOLEAN");
    default:
        return QString();
    }
}

QString TDdlWriter::BlobSubType(int pSubType) const
{
    static const char* const names[] = { "UNKNOWN", "TEXT", "BLR", "ACL", "RANGES", "SUMMARY", "FORMAT",
        "TRANSACTION_DESCRIPTION", "EXTERNAL_FILE_DESCRIPTION" };
    // Subtypes 1 through 8 are written by name. Any other value, including 0 and negative
    // subtypes, is written as its number: -1 gives "-1".
    if (pSubType >= 1 && pSubType <= 8)
        return QString::fromLatin1(names[pSubType]);
    return QString::number(pSubType);
}

// The NUMERIC/DECIMAL form when allowed and the row has a precision and an
// exact-numeric subtype; else the NUMERIC(4/9/15) forms of a negative scale;
// else the plain name.
QString TDdlWriter::ScaledIntegerType(const TExtractFieldType& pType, bool pNumericForm) const
{
    // Example: INTEGER, SubType 1, precision 5, scale -2 gives "NUMERIC(5, 2)". SubType 2 with
    // precision 9 and scale 0 gives "DECIMAL(9, 0)".
    if (pNumericForm && isIntegral(pType.FieldType) && pType.Precision
        && (pType.SubType == 1 || pType.SubType == 2)) {
        return QStringLiteral("%1(%2, %3)")
            .arg(pType.SubType == 1 ? QStringLiteral("NUMERIC") : QStringLiteral("DECIMAL"))
            .arg(*pType.Precision)
            .arg(-pType.Scale);
    }
    // Without a precision, an exact subtype or the numeric form, a negative scale gets the
    // precision fixed by the storage type. INTEGER with scale -2 gives "NUMERIC(9, 2)", and code
    // 27 with scale -3 gives "NUMERIC(15, 3)". A scale of zero falls through to the plain type
    // name.
    if (pType.Scale < 0) {
        switch (pType.FieldType) {
        case 7:
            return QStringLiteral("NUMERIC(4, %1)").arg(-pType.Scale);
        case 8:
            return QStringLiteral("NUMERIC(9, %1)").arg(-pType.Scale);
        // A derived type (of a computed column) has no precision.
        case 16:
            return QStringLiteral("NUMERIC(18, %1)").arg(-pType.Scale);
        case 27:
            return QStringLiteral("NUMERIC(15, %1)").arg(-pType.Scale);
        default:
            break;
        }
    }
    return TypeName(pType.FieldType);
}

static int characterLength(const TExtractFieldType& t)
{
    // CharacterLength counts characters; Length is the byte size. A VARCHAR of 20 characters in a
    // four-byte set is written as (20), not (80), whenever CharacterLength was read.
    return t.CharacterLength ? *t.CharacterLength : t.Length;
}

// The character set of a text type (CHAR, VARCHAR, text BLOB): its name,
// and NONE when the database's default is another set (the rebuilt object
// would take that default otherwise).
QString TDdlWriter::CharacterSetText(const TExtractFieldType& pType) const
{
    // With no set id the type carries no character set, so nothing is written.
    if (!pType.CharacterSetId)
        return QString();
    // A nonzero id is named through GetCharacterSets. An id missing from CharacterSets yields
    // nothing.
    if (*pType.CharacterSetId != 0)
        return GetCharacterSets(*pType.CharacterSetId, 0, false);
    const bool textual = isText(pType.FieldType) || (pType.FieldType == 261 && pType.SubType == 1);
    // Example: the database default is UTF8 and a VARCHAR has set id 0. This writes " CHARACTER
    // SET NONE". A non-text BLOB with id 0 gets nothing.
    if (textual && !cat_.Info.CharacterSet.isEmpty() && cat_.Info.CharacterSet != QLatin1StringView("NONE"))
        return QStringLiteral(" CHARACTER SET NONE");
    return QString();
}

QString TDdlWriter::CollationName(int pCharSetId, int pCollationId) const
{
    // Empty when either the character set or the collation is not in the catalogue.
    return cat_.Collations.value(pCharSetId).value(pCollationId);
}

QString TDdlWriter::ColumnTypeText(const TExtractColumn& pColumn) const
{
    const TExtractFieldType& t = pColumn.Type;
    // Here the NUMERIC form depends on ODS alone. Domains and parameters also require database
    // dialect 3.
    QString text = ScaledIntegerType(t, cat_.Info.OdsMajor >= 10);
    // The order is type, length, array bounds, blob subtype, then character set. VARCHAR(20) with
    // a dimension and a known set gives "VARCHAR(20)[1:5] CHARACTER SET x".
    if (isText(t.FieldType))
        text += QStringLiteral("(%1)").arg(characterLength(t));
    if (pColumn.HasDimensions)
        text += GetArrayField(pColumn.DomainName);
    if (t.FieldType == 261)
        text += QStringLiteral(" SUB_TYPE ") + BlobSubType(t.SubType)
            + QStringLiteral(" SEGMENT SIZE %1").arg(t.SegmentLength);
    // Unlike CharacterSetText, this test adds NONE for a BLOB of any subtype with set id 0, not
    // only for text blobs.
    if ((isText(t.FieldType) || t.FieldType == 261) && t.CharacterSetId) {
        if (*t.CharacterSetId != 0)
            text += GetCharacterSets(*t.CharacterSetId, 0, false);
        else if (!cat_.Info.CharacterSet.isEmpty() && cat_.Info.CharacterSet != QLatin1StringView("NONE"))
            // NONE is named when the database's default is another set, or
            // the rebuilt column would take that default.
            text += QStringLiteral(" CHARACTER SET NONE");
    }
    return text;
}

// The declared type of a computed column, or empty when the expression
// alone gives the type back: the engine derives a scaled integer without
// NUMERIC/DECIMAL sub-type, and a text with a collation of its own, which a
// declaration cannot give (a declared text takes the default collation).
QString TDdlWriter::ComputedTypeText(const TExtractColumn& pColumn) const
{
    const TExtractFieldType& t = pColumn.Type;
    // A text with a collation of its own is left undeclared, so the expression keeps that
    // collation. A declared text would take the default collation.
    if ((isText(t.FieldType) || t.FieldType == 261) && t.CollationId.value_or(0) != 0)
        return QString();
    // A scaled integer whose subtype is neither 1 nor 2 is what the engine derives from the
    // expression. Declaring it would write NUMERIC with a precision that the expression does not
    // give.
    if (isIntegral(t.FieldType) && t.Scale < 0 && t.SubType != 1 && t.SubType != 2)
        return QString();
    // A type code that TypeName does not know cannot be declared, so the expression alone gives
    // the type.
    if (TypeName(t.FieldType).isEmpty())
        return QString();
    return ColumnTypeText(pColumn);
}

QString TDdlWriter::DomainTypeText(const TExtractDomain& pDomain) const
{
    const TExtractFieldType& t = pDomain.Type;
    // Besides ODS, the NUMERIC form needs database dialect 3. In dialect 1 a scaled field falls
    // back to the fixed NUMERIC(4/9/15) forms.
    QString text = ScaledIntegerType(t, cat_.Info.OdsMajor >= 10 && cat_.Info.DatabaseDialect >= 3);
    // Unlike ColumnTypeText, the blob subtype comes where the text length would go, and the array
    // bounds come after the character set.
    if (t.FieldType == 261)
        text += QStringLiteral(" SUB_TYPE ") + BlobSubType(t.SubType)
            + QStringLiteral(" SEGMENT SIZE %1").arg(t.SegmentLength);
    else if (isText(t.FieldType))
        text += QStringLiteral("(%1)").arg(characterLength(t));
    text += CharacterSetText(t);
    if (pDomain.HasDimensions)
        text += GetArrayField(pDomain.Name);
    // The default and check each go on their own line, indented with a tab, after the type. NOT
    // NULL and COLLATE come after them, which is the order CREATE DOMAIN accepts.
    if (pDomain.DefaultSource)
        text += kNl + QLatin1Char('\t') + QLatin1Char(' ') + pDomain.DefaultSource->trimmed();
    if (pDomain.ValidationSource) {
        const QString source = pDomain.ValidationSource->trimmed();
        // A source that starts with CHECK, in any letter case, is written as it is. Anything else
        // is wrapped in a comment, so the statement still runs.
        if (source.toUpper().startsWith(QLatin1StringView("CHECK")))
            text += kNl + QLatin1Char('\t') + QLatin1Char(' ') + source;
        else
            text += kNl + QLatin1Char('\t') + QStringLiteral(" /* %1 */").arg(source);
    }
    // Only a flag of exactly 1 writes NOT NULL; 0 writes nothing.
    if (pDomain.NullFlag == 1)
        text += QStringLiteral(" NOT NULL");
    // Collate-only mode yields nothing when the collation is the set's default or is unknown, so
    // only a collation that differs from the default is written.
    if (t.CollationId && *t.CollationId != 0)
        text += GetCharacterSets(t.CharacterSetId.value_or(0), *t.CollationId, true);
    return text;
}

// A parameter as the engine stores it: "name type [NOT NULL] [COLLATE c]
// [default]", the type being TYPE OF COLUMN, [TYPE OF] domain or a type of
// its own (a BLOB with its sub-type before its character set).
QString TDdlWriter::ParameterText(const TExtractParameter& pParameter) const
{
    const TExtractFieldType& t = pParameter.Type;
    // The two leading blanks indent the parameter inside the list that WriteProcedureParameters
    // writes.
    QString text = QStringLiteral("  %1 ").arg(FormatIdentifier(pParameter.Name));
    // The collation written after NOT NULL: the field's own for a type of
    // its own, the parameter's where it differs from its domain's (by name,
    // even the character set's default: the domain's would win otherwise).
    std::optional<int> collation;
    // A column reference takes precedence over a domain, and a domain over a type of the
    // parameter's own. A parameter on a server-made RDB$n field therefore gets its own type
    // written out.
    if (!pParameter.RelationName.isEmpty() && !pParameter.FieldName.isEmpty()) {
        text += QStringLiteral("TYPE OF COLUMN %1.%2")
                    .arg(FormatIdentifier(pParameter.RelationName), FormatIdentifier(pParameter.FieldName));
        // Example: the column's collation id is 0 and the parameter's is 3, so collation 3 is
        // written after NOT NULL. Equal ids write nothing, and the column's collation carries
        // over.
        if (pParameter.CollationId && *pParameter.CollationId != t.CollationId.value_or(0))
            collation = *pParameter.CollationId;
    } else if (!pParameter.FieldSource.isEmpty()
        && !serverMadeName(pParameter.FieldSource, QLatin1StringView("RDB$"))) {
        if (pParameter.TypeOf)
            text += QStringLiteral("TYPE OF ");
        text += FormatIdentifier(pParameter.FieldSource);
        if (pParameter.CollationId && *pParameter.CollationId != t.CollationId.value_or(0))
            collation = *pParameter.CollationId;
    } else {
        // This is the same type text as a domain's, but the character set comes after the blob
        // subtype, and no array bounds are written.
        text += ScaledIntegerType(t, cat_.Info.OdsMajor >= 10 && cat_.Info.DatabaseDialect >= 3);
        if (isText(t.FieldType))
            text += QStringLiteral("(%1)").arg(characterLength(t));
        if (t.FieldType == 261)
            text += QStringLiteral(" SUB_TYPE ") + BlobSubType(t.SubType)
                + QStringLiteral(" SEGMENT SIZE %1").arg(t.SegmentLength);
        text += CharacterSetText(t);
        // The parameter's own collation is used if present, otherwise the field's. It is written
        // only when both the set and the collation are known and the collation's name differs from
        // the set's default collation.
        const int own = pParameter.CollationId.value_or(t.CollationId.value_or(0));
        if (own != 0 && t.CharacterSetId) {
            const auto cs = cat_.CharacterSets.constFind(*t.CharacterSetId);
            const QString name = CollationName(*t.CharacterSetId, own);
            if (cs != cat_.CharacterSets.constEnd() && !name.isEmpty() && name != cs->DefaultCollation)
                collation = own;
        }
    }
    if (pParameter.NullFlag == 1)
        text += QStringLiteral(" NOT NULL");
    // The name is looked up in the field's character set. An unknown name drops the COLLATE
    // clause.
    if (collation && t.CharacterSetId) {
        const QString name = CollationName(*t.CharacterSetId, *collation);
        if (!name.isEmpty())
            text += QStringLiteral(" COLLATE ") + name;
    }
    // The stored default already carries its "=" or DEFAULT keyword, so it is appended as it
    // stands after one blank.
    if (pParameter.DefaultSource && !pParameter.DefaultSource->isEmpty())
        text += QLatin1Char(' ') + *pParameter.DefaultSource;
    return text;
}

QString TDdlWriter::ArgumentTypeText(const TExtractFieldType& pType) const
{
    // Text and CSTRING arguments are written in characters. Example: Length 40 in a set with
    // BytesPerCharacter 4 gives "VARCHAR(10) CHARACTER SET name". The max with 1 prevents a
    // division by zero from a stored 0.
    if (isText(pType.FieldType) || pType.FieldType == 40) {
        const auto cs = pType.CharacterSetId ? cat_.CharacterSets.constFind(*pType.CharacterSetId)
                                             : cat_.CharacterSets.constEnd();
        if (cs != cat_.CharacterSets.constEnd())
            return QStringLiteral("%1(%2) CHARACTER SET %3")
                .arg(TypeName(pType.FieldType))
                .arg(pType.Length / std::max(1, cs->BytesPerCharacter))
                .arg(cs->Name);
        // With no set id, or a set missing from the catalogue, the byte length is written and no
        // character set is given.
        return QStringLiteral("%1(%2)").arg(TypeName(pType.FieldType)).arg(pType.Length);
    }
    // ODS above 9 is the same test as ODS 10 or higher, as used for columns.
    return ScaledIntegerType(pType, cat_.Info.OdsMajor > 9);
}

QString TDdlWriter::GetFieldType(int pFieldType, int pFieldSubType, int pFieldScale, int pFieldSize,
    int pFieldPrec, int /*pFieldLen*/) const
{
    // An unknown type code gives an empty string, so callers can tell that no declaration is
    // possible.
    if (TypeName(pFieldType).isEmpty())
        return QString();
    TExtractFieldType t;
    t.FieldType = pFieldType;
    t.SubType = pFieldSubType;
    t.Scale = pFieldScale;
    // A precision of 0 is taken as missing, so the NUMERIC/DECIMAL form with a precision needs a
    // nonzero value. Without one, ScaledIntegerType falls back to the fixed forms.
    if (pFieldPrec != 0)
        t.Precision = pFieldPrec;
    QString text = ScaledIntegerType(t, cat_.Info.OdsMajor >= 10);
    // A text size of 0 writes no parenthesis, so CHAR with size 0 becomes plain "CHAR".
    if (isText(pFieldType) && pFieldSize != 0)
        text += QStringLiteral("(%1)").arg(pFieldSize);
    return text;
}

QString TDdlWriter::GetCharacterSets(int pCharSetId, int pCollation, bool pCollateOnly) const
{
    const auto cs = cat_.CharacterSets.constFind(pCharSetId);
    // With a collation: if either the set or the collation is unknown, nothing is written. A
    // non-default collation gives " CHARACTER SET s COLLATE c", or only " COLLATE c" in
    // collate-only mode. The default collation gives " CHARACTER SET s", or nothing in
    // collate-only mode.
    if (pCollation != 0) {
        if (cs == cat_.CharacterSets.constEnd())
            return QString();
        const auto colls = cat_.Collations.constFind(pCharSetId);
        if (colls == cat_.Collations.constEnd() || !colls->contains(pCollation))
            return QString();
        const QString collation = colls->value(pCollation);
        if (cs->DefaultCollation != collation)
            return pCollateOnly
                ? QStringLiteral(" COLLATE ") + collation
                : QStringLiteral(" CHARACTER SET ") + cs->Name + QStringLiteral(" COLLATE ") + collation;
        return pCollateOnly ? QString() : QStringLiteral(" CHARACTER SET ") + cs->Name;
    }
    // Without a collation, set 0 or an unknown set writes nothing.
    if (pCharSetId != 0 && cs != cat_.CharacterSets.constEnd())
        return QStringLiteral(" CHARACTER SET ") + cs->Name;
    return QString();
}

QString TDdlWriter::GetArrayField(const QString& pFieldName) const
{
    QString text = QStringLiteral("[");
    // The lookup uses the trimmed field name. Example: dimensions {0, "1", "10"} and {1, "0", "5"}
    // give "[1:10, 0:5] ". A field with no dimensions gives "[] ".
    for (const TExtractDimension& d : cat_.Dimensions.value(pFieldName.trimmed())) {
        if (d.Dimension > 0)
            text += QStringLiteral(", ");
        text += d.LowerBound.trimmed() + QLatin1Char(':') + d.UpperBound.trimmed();
    }
    return text + QStringLiteral("] ");
}

QString TDdlWriter::IndexColumns(const QString& pIndexName) const
{
    QStringList columns;
    // Segments are joined in stored order with ", ". An index missing from IndexSegments gives an
    // empty list.
    for (const QString& c : cat_.IndexSegments.value(pIndexName))
        columns << FormatIdentifier(c);
    return columns.join(QLatin1StringView(", "));
}

void TDdlWriter::Extract(
    TExtractObjectTypes pObjectType, const QString& pObjectName, const TExtractTypes& pTypes)
{
    // An empty name means every object of the kind. For the relation-bound kinds, mode 1 selects
    // by relation and mode 0 by the object's own name.
    const bool all = pObjectName.isEmpty();
    switch (pObjectType) {
    case eoDatabase:
        // The whole script ignores pTypes.
        WriteDatabase();
        break;
    case eoDomain:
        if (all)
            WriteDomains(QString(), false);
        else
            WriteDomains(pObjectName, pTypes.contains(etTable));
        break;
    case eoTable:
        if (all) {
            WriteAllTables();
            break;
        }
        // For a single table, its domains come first so the table can be created on them. The type
        // set then adds the objects bound to the table, in the order they depend on it.
        if (pTypes.contains(etDomain))
            WriteDomains(pObjectName, true);
        WriteTable(pObjectName);
        if (pTypes.contains(etIndex))
            WriteIndexes(pObjectName, 1);
        if (pTypes.contains(etForeign))
            WriteForeignKeys(pObjectName, 1);
        if (pTypes.contains(etCheck))
            WriteChecks(pObjectName, 1);
        if (pTypes.contains(etTrigger))
            WriteTriggers(pObjectName, 1);
        if (pTypes.contains(etGrant))
            WriteObjectGrants(pObjectName, QStringLiteral(";"));
        if (pTypes.contains(etData)) {
            // Data is matched by the exact table name in the catalogue, so a table without read
            // rows writes no INSERT.
            for (const TExtractTableData& d : cat_.Data)
                if (d.Table == pObjectName)
                    WriteData(d);
        }
        break;
    case eoView:
        // A view name writes only that view, together with the views it reads only if they carry
        // the same name. Ordering comes from ViewsInOrder.
        WriteViews(pObjectName);
        if (pTypes.contains(etTrigger))
            WriteTriggers(pObjectName, 1);
        break;
    case eoProcedure:
        WriteProcedures(pObjectName, pTypes.contains(etAlterProc));
        break;
    case eoFunction:
        WriteExternalFunctions(pObjectName);
        break;
    case eoGenerator:
        WriteGenerators(pObjectName);
        break;
    case eoException:
        WriteExceptions(pObjectName);
        break;
    case eoBLOBFilter:
        WriteBlobFilters(pObjectName);
        break;
    case eoRole:
        WriteRoles(pObjectName);
        break;
    case eoTrigger:
        WriteTriggers(pObjectName, pTypes.contains(etTable) ? 1 : 0);
        break;
    case eoForeign:
        WriteForeignKeys(pObjectName, pTypes.contains(etTable) ? 1 : 0);
        break;
    case eoIndexes:
        WriteIndexes(pObjectName, pTypes.contains(etTable) ? 1 : 0);
        break;
    case eoChecks:
        WriteChecks(pObjectName, pTypes.contains(etTable) ? 1 : 0);
        break;
    case eoData:
        for (const TExtractTableData& d : cat_.Data)
            if (d.Table == pObjectName)
                WriteData(d);
        break;
    }
}

void TDdlWriter::WriteDatabase()
{
    // Set before the tables are written and never reset. From now on, computed columns that read
    // other objects are written as placeholders for WriteComputedColumns.
    deferComputed_ = true;
    items_ << QStringLiteral("SET SQL DIALECT %1;").arg(cat_.Info.ConnectionDialect) << QString();
    WriteDatabaseHeader();
    WriteBlobFilters(QString());
    WriteExternalFunctions(QString());
    WriteDomains(QString(), false);
    WriteAllTables();
    WriteIndexes(QString(), 0);
    WriteForeignKeys(QString(), 0);
    WriteGenerators(QString());
    // Procedure shells come before the views, so a view can select from a procedure. The bodies
    // come after the views, checks and exceptions, which they may name.
    const bool shells = WriteProcedureShells(QString());
    WriteViews(QString());
    WriteChecks(QString(), 0);
    WriteExceptions(QString());
    if (shells)
        WriteProcedureBodies(QString(), false);
    // Triggers come after the procedure bodies and then the computed expressions, because both may
    // read objects created late in the script.
    WriteTriggers(QString(), 0);
    WriteComputedColumns();
    // Indexes were created active above. They are made inactive only here, at the end.
    WriteInactiveIndexes();
    WriteDescriptions(false);
    WriteGrants();
    // Role descriptions need the roles, which WriteGrants creates through WriteRoles. This is the
    // same ODS test under which WriteRoles writes anything.
    if (cat_.Info.OdsMajor > 8)
        WriteDescriptions(true);
}

void TDdlWriter::WriteDatabaseHeader()
{
    // The CREATE DATABASE statement is written inside a comment, so the script runs against a
    // database that already exists.
    items_ << QStringLiteral("/* CREATE DATABASE ") + p_QuotedLiteral(cat_.Info.DatabaseName)
            + QStringLiteral(" PAGE_SIZE %1").arg(cat_.Info.PageSize) + kNl;
    if (!cat_.Info.CharacterSet.isEmpty())
        items_ << QStringLiteral(" DEFAULT CHARACTER SET %1 */").arg(cat_.Info.CharacterSet);
    else
        items_ << QStringLiteral(" */");

    bool opened = false;
    // Flags 0 is a secondary file and bit 8 a cache. Bit 1 is a shadow: bit 2 makes it INACTIVE,
    // bit 4 MANUAL (otherwise AUTO), and bit 16 CONDITIONAL. Rows with other flags write nothing.
    for (const TExtractFile& f : cat_.Files) {
        if (!opened) {
            items_ << kNl + QStringLiteral("/* Add secondary files in comments ");
            opened = true;
        }
        if (f.Flags == 0) {
            QString entry = QStringLiteral("%1ALTER DATABASE ADD FILE '%2'").arg(kNl, f.Name);
            if (f.Start != 0)
                entry += QStringLiteral(" STARTING %1").arg(f.Start);
            if (f.Length != 0)
                entry += QStringLiteral(" LENGTH %1").arg(f.Length);
            items_ << entry;
        } else if (f.Flags & 8) {
            items_
                << QStringLiteral("%1ALTER DATABASE ADD CACHE '%2' LENGTH %3").arg(kNl, f.Name).arg(f.Length);
        } else if (f.Flags & 1) {
            QString entry;
            // A shadow row with a nonzero Sequence continues a shadow and adds a FILE line.
            // Sequence 0 opens the CREATE SHADOW.
            if (f.Sequence != 0) {
                entry = QStringLiteral("\tFILE '%1'").arg(f.Name);
            } else {
                entry = QStringLiteral("%1CREATE SHADOW %2 '%3' ").arg(kNl).arg(f.ShadowNumber).arg(f.Name);
                if (f.Flags & 2)
                    entry += QStringLiteral("INACTIVE ");
                entry += (f.Flags & 4) ? QStringLiteral("MANUAL ") : QStringLiteral("AUTO ");
                if (f.Flags & 16)
                    entry += QStringLiteral("CONDITIONAL ");
            }
            // In the shadow form, LENGTH comes before STARTING and each ends with a blank, which
            // is the reverse of the ADD FILE form above.
            if (f.Length != 0)
                entry += QStringLiteral("LENGTH %1 ").arg(f.Length);
            if (f.Start != 0)
                entry += QStringLiteral("STARTING %1 ").arg(f.Start);
            items_ << entry;
        }
    }
    // The comment is closed only if at least one file row opened it.
    if (opened)
        items_ << kNl + QStringLiteral(" */") + kNl;
}

void TDdlWriter::WriteBlobFilters(const QString& pName)
{
    bool first = true;
    for (const TExtractBlobFilter& f : cat_.BlobFilters) {
        // An empty name writes every filter; otherwise only the filter with the same name is
        // written.
        if (!pName.isEmpty() && f.Name != pName)
            continue;
        if (first) {
            items_ << QString() << QStringLiteral("/*  BLOB Filter declarations */") << QString();
            first = false;
        }
        items_ << QStringLiteral("DECLARE FILTER %1 INPUT_TYPE %2 OUTPUT_TYPE %3")
                      .arg(FormatIdentifier(f.Name))
                      .arg(f.InputSubType)
                      .arg(f.OutputSubType);
        items_ << QStringLiteral("\tENTRY_POINT '") + f.EntryPoint + QStringLiteral("' MODULE_NAME '")
                + f.ModuleName + QStringLiteral("';");
        items_ << QString();
    }
}

void TDdlWriter::WriteExternalFunctions(const QString& pName)
{
    bool first = true;
    for (const TExtractFunction& fn : cat_.Functions) {
        if (!pName.isEmpty() && fn.Name != pName)
            continue;
        if (first) {
            items_ << kNl + QStringLiteral("/*  External Function declarations */") + kNl;
            first = false;
        }
        items_ << QStringLiteral("DECLARE EXTERNAL FUNCTION %1").arg(FormatIdentifier(fn.Name));
        QString arguments;
        QString returns;
        for (const TExtractFunctionArgument& a : fn.Arguments) {
            const QString type = ArgumentTypeText(a.Type);
            // The argument at ReturnArgument becomes the RETURNS clause. Example: Mechanism 0
            // gives "RETURNS INTEGER BY VALUE ", and a negative mechanism adds " FREE_IT".
            if (a.Position == fn.ReturnArgument) {
                returns = QStringLiteral("RETURNS ") + type;
                if (a.Mechanism == 0)
                    returns += QStringLiteral(" BY VALUE ");
                if (a.Mechanism < 0)
                    returns += QStringLiteral(" FREE_IT");
            } else {
                if (!arguments.isEmpty())
                    arguments += QStringLiteral(", ");
                arguments += type;
            }
        }
        // Both lines are added even when empty, so a function without input arguments gets an
        // empty line in the script.
        items_ << arguments << returns;
        items_ << QStringLiteral("ENTRY_POINT '%1' MODULE_NAME '%2';").arg(fn.EntryPoint, fn.ModuleName) + kNl
                + kNl;
    }
}

void TDdlWriter::WriteDomains(const QString& pName, bool pOfTable)
{
    // The domains of one table: those its columns use, in name order.
    QSet<QString> ofTable;
    // In table mode the set collects the domain of each column of the named table. Server-made
    // RDB$n domains are filtered out below.
    if (!pName.isEmpty() && pOfTable) {
        for (const TExtractTable& t : cat_.Tables)
            if (t.Name == pName)
                for (const TExtractColumn& c : t.Columns)
                    ofTable.insert(c.DomainName);
    }
    bool first = true;
    for (const TExtractDomain& d : cat_.Domains) {
        // In the all mode, both a missing flag and flag 1 are skipped, following the SQL test that
        // drops NULLs.
        if (pName.isEmpty()) {
            // "RDB$SYSTEM_FLAG <> 1": NULL flags are left out too.
            if (!d.SystemFlag || *d.SystemFlag == 1)
                continue;
        } else if (pOfTable ? !ofTable.contains(d.Name) : d.Name != pName) {
            continue;
        }
        // RDB$n domains belong to single columns, which write them as their own type, so they are
        // skipped unless their system flag is 1.
        if (serverMadeName(d.Name, QLatin1StringView("RDB$")) && d.SystemFlag.value_or(0) != 1)
            continue;
        if (first) {
            items_ << QStringLiteral("/* Domain definitions */");
            first = false;
        }
        items_ << QStringLiteral("CREATE DOMAIN %1 AS ").arg(FormatIdentifier(d.Name)) + DomainTypeText(d)
                + QLatin1Char(';');
    }
}

void TDdlWriter::WriteAllTables()
{
    for (const TExtractTable& t : cat_.Tables)
        WriteTable(t);
}

void TDdlWriter::WriteTable(const QString& pName)
{
    if (const TExtractTable* table = tables_.value(pName))
        WriteTable(*table);
}

void TDdlWriter::WriteTable(const TExtractTable& table)
{
    // A table without columns writes nothing, not even its header comment.
    if (table.Columns.empty())
        return;
    if (!table.Owner.trimmed().isEmpty())
        items_ << QStringLiteral("%1/* Table: %2, Owner: %3 */%1").arg(kNl, table.Name, table.Owner);
    items_ << QStringLiteral("CREATE TABLE %1 ").arg(FormatIdentifier(table.Name));
    // The file name is trimmed and quoted as a string literal after the table name.
    if (table.ExternalFile)
        items_ << QStringLiteral("EXTERNAL FILE %1 ").arg(p_QuotedLiteral(table.ExternalFile->trimmed()));
    items_ << QStringLiteral("(");

    for (size_t i = 0; i < table.Columns.size(); ++i) {
        const TExtractColumn& c = table.Columns[i];
        const TExtractFieldType& t = c.Type;
        QString entry = QStringLiteral("  ") + FormatIdentifier(c.Name) + QLatin1Char('\t');
        // A computed column writes its declared type, or nothing when ComputedTypeText finds the
        // expression gives the type itself, followed by COMPUTED BY.
        if (c.Computed) {
            const QString type = ComputedTypeText(c);
            entry += type + QStringLiteral(" COMPUTED BY ");
            // Placeholders are written only in a whole script (deferComputed_). Single-table
            // extraction writes the real expression.
            if (deferComputed_ && c.ComputedReadsOthers) {
                // What it reads may not exist yet: a placeholder of the same
                // type until WriteComputedColumns sets the expression.
                if (!type.isEmpty()) {
                    entry += QStringLiteral("(NULL)");
                } else {
                    // Without a declared type, the NULL is cast to the full column type and
                    // collation. The placeholder then derives the same type that the expression
                    // will, so the later ALTER finds no type change.
                    entry += QStringLiteral("(CAST(NULL AS %1)").arg(ColumnTypeText(c));
                    if (t.CharacterSetId && t.CollationId.value_or(0) != 0)
                        entry += GetCharacterSets(*t.CharacterSetId, *t.CollationId, true);
                    entry += QLatin1Char(')');
                }
            } else if (c.ComputedSource) {
                // A source not in parentheses cannot follow COMPUTED BY, so it is put in a
                // comment.
                const QString source = c.ComputedSource->trimmed();
                entry
                    += source.startsWith(QLatin1Char('(')) ? source : QStringLiteral("/* %1 */").arg(source);
            }
        } else {
            const bool textual = isText(t.FieldType) || t.FieldType == 261;
            const bool withCharset = textual && t.CharacterSetId && *t.CharacterSetId != 0;
            // Example: a column on domain D_NAME of a user table writes D_NAME. A column on
            // RDB$12, or any column of a system table, writes the full type.
            const bool onDomain
                = !serverMadeName(c.DomainName, QLatin1StringView("RDB$")) && table.SystemFlag != 1;
            entry += onDomain ? FormatIdentifier(c.DomainName) : ColumnTypeText(c);
            if (c.DefaultSource)
                entry += QLatin1Char(' ') + c.DefaultSource->trimmed();
            // A key on a column of a NOT NULL domain marks the column NOT NULL
            // without a constraint of its own; the domain gives that back.
            const bool fromDomain = c.NotNullConstraints.isEmpty() && c.DomainNullFlag == 1 && onDomain;
            if (c.NullFlag == 1 && !fromDomain) {
                // Named constraints are written before NOT NULL. Server names starting with INTEG
                // are left for the server to make again.
                for (const QString& n : c.NotNullConstraints)
                    if (!n.startsWith(QLatin1StringView("INTEG")))
                        entry += QStringLiteral(" CONSTRAINT %1").arg(FormatIdentifier(n));
                entry += QStringLiteral(" NOT NULL");
            }
            // The column's own collation wins over its domain's. On a named
            // domain only a collation of the column's own that differs from
            // the domain's is written (by name, even the character set's
            // default: the domain's would win otherwise); a column of its own
            // type gets a COLLATE clause for a collation other than the
            // default one.
            if (withCharset) {
                // On a domain, COLLATE is written only when the column's collation id differs from
                // the domain's, and then by name. For a column of its own type, GetCharacterSets
                // writes it only when it is not the set's default.
                const int domainCollation = t.CollationId.value_or(0);
                if (onDomain) {
                    if (c.CollationId && *c.CollationId != domainCollation) {
                        const QString name = cat_.Collations.value(*t.CharacterSetId).value(*c.CollationId);
                        if (!name.isEmpty())
                            entry += QStringLiteral(" COLLATE ") + name;
                    }
                } else {
                    const int collation = c.CollationId ? *c.CollationId : domainCollation;
                    if (collation != 0)
                        entry += GetCharacterSets(*t.CharacterSetId, collation, true);
                }
            }
        }
        // Every column except the last gets a comma. The key loop adds the comma to the last
        // column if keys follow.
        if (i + 1 < table.Columns.size())
            entry += QLatin1Char(',');
        items_ << entry;
    }

    for (const TExtractKey& k : table.Keys) {
        // items_.last() is the last column, or the previous key. Neither ends with a comma, so
        // appending one here keeps the list valid.
        items_.last() += QLatin1Char(',');
        QString entry;
        // A key with an INTEG name gets no CONSTRAINT clause, and its entry begins with the blank
        // of " PRIMARY KEY".
        if (!k.Name.startsWith(QLatin1StringView("INTEG")))
            entry = QStringLiteral("CONSTRAINT ") + FormatIdentifier(k.Name);
        entry += (k.Type == QLatin1StringView("PRIMARY KEY") ? QStringLiteral(" PRIMARY KEY (%1)")
                                                             : QStringLiteral(" UNIQUE (%1)"))
                     .arg(IndexColumns(k.IndexName));
        entry += UsingIndex(k.Name, k.IndexName, k.Descending);
        items_ << entry;
    }
    items_ << QStringLiteral(");");
}

// "USING [DESCENDING] INDEX name" when the key's index has another name
// than the key (a PLAN may name it) or is descending; nothing for the
// server's own names (RDB$PRIMARYn, RDB$FOREIGNn), which a script cannot give.
QString TDdlWriter::UsingIndex(const QString& pConstraint, const QString& pIndex, bool pDescending) const
{
    // Example: constraint PK_T on index PK_T, ascending, gives nothing. On index IX_T it gives "
    // USING INDEX IX_T". A descending PK_T gives " USING DESCENDING INDEX PK_T".
    if (pIndex.isEmpty() || pIndex.startsWith(QLatin1StringView("RDB$")))
        return QString();
    if (!pDescending && pIndex == pConstraint)
        return QString();
    return QStringLiteral(" USING %1INDEX %2")
        .arg(pDescending ? QStringLiteral("DESCENDING ") : QString(), FormatIdentifier(pIndex));
}

void TDdlWriter::WriteIndexes(const QString& pName, int pMode)
{
    bool first = true;
    for (const TExtractIndex& ix : cat_.Indexes) {
        // Mode 1 selects the indexes of a table, and any other mode selects by index name. The
        // list holds only indexes that back no constraint.
        if (!pName.isEmpty() && (pMode == 1 ? ix.Relation != pName : ix.Name != pName))
            continue;
        if (first) {
            items_ << (pName.isEmpty()
                    ? kNl + QStringLiteral("/*  Index definitions for all user tables */") + kNl
                    : kNl + QStringLiteral("/*  Index definitions for ") + pName + QStringLiteral(" */")
                        + kNl);
            first = false;
        }
        const QString head = QStringLiteral("CREATE%1%2 INDEX %3 ON %4")
                                 .arg(ix.UniqueFlag == 1 ? QStringLiteral(" UNIQUE") : QString(),
                                     ix.IndexType == 1 ? QStringLiteral(" DESCENDING") : QString(),
                                     FormatIdentifier(ix.Name), FormatIdentifier(ix.Relation));
        // Segments give a column list. Otherwise the untrimmed expression is written after
        // COMPUTED BY. An index with neither adds only an empty line.
        if (ix.SegmentCount > 0)
            items_ << QStringLiteral("%1 (%2);").arg(head, IndexColumns(ix.Name));
        else if (ix.ExpressionSource)
            items_ << QStringLiteral("%1 COMPUTED BY %2;").arg(head, *ix.ExpressionSource);
        else
            items_ << QString();
    }
}

void TDdlWriter::WriteForeignKeys(const QString& pName, int pMode)
{
    for (const TExtractForeignKey& fk : cat_.ForeignKeys) {
        if (!pName.isEmpty() && (pMode == 1 ? fk.Relation != pName : fk.Name != pName))
            continue;
        QString entry = QStringLiteral("ALTER TABLE %1 ADD ").arg(FormatIdentifier(fk.Relation));
        // Server INTEG names and empty names get no CONSTRAINT clause, so the server names the
        // key.
        if (!fk.Name.isEmpty() && !fk.Name.startsWith(QLatin1StringView("INTEG")))
            entry += QStringLiteral("CONSTRAINT %1 ").arg(FormatIdentifier(fk.Name));
        entry += QStringLiteral("FOREIGN KEY (%1) REFERENCES %2 ")
                     .arg(IndexColumns(fk.IndexName), FormatIdentifier(fk.ReferencedRelation));
        entry += QStringLiteral("(%1)").arg(IndexColumns(fk.ReferencedIndexName));
        // RESTRICT is left out, and other rules such as CASCADE are written. The rule text is
        // trimmed before the comparison, so the padding does not hide a RESTRICT.
        if (fk.UpdateRule && fk.UpdateRule->trimmed() != QLatin1StringView("RESTRICT"))
            entry += QStringLiteral(" ON UPDATE %1").arg(fk.UpdateRule->trimmed());
        if (fk.DeleteRule && fk.DeleteRule->trimmed() != QLatin1StringView("RESTRICT"))
            entry += QStringLiteral(" ON DELETE %1").arg(fk.DeleteRule->trimmed());
        entry += UsingIndex(fk.Name, fk.IndexName, fk.Descending);
        items_ << entry + QLatin1Char(';');
    }
}

void TDdlWriter::WriteGenerators(const QString& pName)
{
    // The blank line is added even when no generator is written.
    items_ << QString();
    for (const TExtractGenerator& g : cat_.Generators) {
        if (!pName.isEmpty() && g.Name != pName)
            continue;
        // Generators with server-made names (RDB$n, SQL$n) are skipped.
        if (serverMadeName(g.Name, QLatin1StringView("RDB$"))
            || serverMadeName(g.Name, QLatin1StringView("SQL$")))
            continue;
        QString entry = QStringLiteral("CREATE GENERATOR %1").arg(FormatIdentifier(g.Name));
        // START WITH appears only for a nonzero value, and INCREMENT BY only when the increment is
        // not 1.
        if (g.InitialValue != 0)
            entry += QStringLiteral(" START WITH %1").arg(g.InitialValue);
        if (g.Increment != 1)
            entry += QStringLiteral(" INCREMENT BY %1").arg(g.Increment);
        items_ << entry + QLatin1Char(';');
    }
}

std::vector<const TExtractView*> TDdlWriter::ViewsInOrder() const
{
    QHash<QString, size_t> index;
    // Name to position, so ReadsViews names can be followed back to the views.
    for (size_t i = 0; i < cat_.Views.size(); ++i)
        index.insert(cat_.Views[i].Name, i);
    std::vector<const TExtractView*> order;
    order.reserve(cat_.Views.size());
    std::vector<char> visited(cat_.Views.size(), 0);
    // Depth first: the views a view reads go out before it. The engine
    // allows no cycle among views.
    std::function<void(size_t)> visit = [&](size_t i) {
        // The view is marked before its dependencies are read, so each view is placed once and any
        // loop ends.
        if (visited[i])
            return;
        visited[i] = 1;
        // Names that are not views, such as tables or procedures, are not in the index and are
        // ignored. Example: if V2 reads V1 and V2 comes first in Views, the order is V1, then V2.
        for (const QString& read : cat_.Views[i].ReadsViews)
            if (const auto it = index.constFind(read); it != index.constEnd())
                visit(*it);
        order.push_back(&cat_.Views[i]);
    };
    for (size_t i = 0; i < cat_.Views.size(); ++i)
        visit(i);
    return order;
}

void TDdlWriter::WriteViews(const QString& pName)
{
    // Filtering happens after ordering, so with a name given only that view is written, even if it
    // reads other views.
    for (const TExtractView* view : ViewsInOrder()) {
        const TExtractView& v = *view;
        if (!pName.isEmpty() && v.Name != pName)
            continue;
        QStringList work;
        // The header shows the stored name with its padding blanks, while CREATE VIEW uses the
        // trimmed, quoted name.
        work << QString() << QStringLiteral("/* View: %1, Owner: %2 */").arg(v.RawName, v.Owner) << QString();
        work << QStringLiteral("CREATE VIEW %1 (").arg(FormatIdentifier(v.Name));
        for (qsizetype i = 0; i < v.Columns.size(); ++i)
            work << QStringLiteral("  ") + FormatIdentifier(v.Columns.at(i))
                    + (i + 1 < v.Columns.size() ? QStringLiteral(", ") : QString());
        work << QStringLiteral(") AS");
        if (v.Source)
            work << splitLines(v.Source->trimmed());
        work << QStringLiteral(";");
        items_ << work;
    }
}

void TDdlWriter::WriteChecks(const QString& pName, int pMode)
{
    for (const TExtractCheck& c : cat_.Checks) {
        // Mode 1 selects by table. Any other mode compares the check's trigger name, not its
        // constraint name.
        if (!pName.isEmpty() && (pMode == 1 ? c.Relation != pName : c.TriggerName != pName))
            continue;
        items_ << QStringLiteral("ALTER TABLE %1 ADD").arg(FormatIdentifier(c.Relation));
        if (!c.Name.startsWith(QLatin1StringView("INTEG")))
            items_ << QStringLiteral("\tCONSTRAINT %1 ").arg(FormatIdentifier(c.Name));
        if (c.Source)
            items_ << splitLines(c.Source->trimmed());
        // The semicolon goes on the last item written: the last line of the source, or the
        // CONSTRAINT or ALTER TABLE line when there is no source.
        items_.last() += QLatin1Char(';') + kNl;
    }
}

void TDdlWriter::WriteExceptions(const QString& pName)
{
    bool first = true;
    for (const TExtractException& e : cat_.Exceptions) {
        if (!pName.isEmpty() && e.Name != pName)
            continue;
        if (first) {
            items_ << QString() << QStringLiteral("/*  Exceptions */") << QString();
            first = false;
        }
        // The message goes through p_BytesLiteral, so bytes that WIN1250 cannot hold become a hex
        // literal.
        items_ << QStringLiteral("CREATE EXCEPTION %1 %2;")
                      .arg(FormatIdentifier(e.Name), p_BytesLiteral(e.Message));
    }
}

void TDdlWriter::WriteProcedureParameters(const TExtractProcedure& pProcedure)
{
    auto write = [&](const std::vector<TExtractParameter>& params) {
        // The comma follows every parameter but the last.
        for (size_t i = 0; i < params.size(); ++i)
            items_ << ParameterText(params[i]) + (i + 1 < params.size() ? QStringLiteral(",") : QString());
    };
    // The parentheses are left out when there are no inputs, and RETURNS is left out when there
    // are no outputs. AS always follows.
    if (!pProcedure.Inputs.empty()) {
        items_ << QStringLiteral("(");
        write(pProcedure.Inputs);
        items_ << QStringLiteral(")");
    }
    if (!pProcedure.Outputs.empty()) {
        items_ << QStringLiteral("RETURNS") + kNl + QLatin1Char('(');
        write(pProcedure.Outputs);
        items_ << QStringLiteral(")");
    }
    items_ << QStringLiteral("AS");
}

bool TDdlWriter::WriteProcedureShells(const QString& pName)
{
    bool any = false;
    for (const TExtractProcedure& p : cat_.Procedures) {
        if (!pName.isEmpty() && p.Name != pName)
            continue;
        if (!any) {
            // The prefix is written once, before the first matching procedure. AUTODDL OFF stays
            // on until WriteProcedureBodies turns it on again.
            items_ << QStringLiteral("COMMIT WORK;") << QStringLiteral("SET AUTODDL OFF;")
                   << QStringLiteral("SET TERM ^ ;") << kNl + QStringLiteral("/* Stored procedures */") + kNl;
            any = true;
        }
        items_ << QStringLiteral("CREATE PROCEDURE %1 ").arg(FormatIdentifier(p.Name));
        WriteProcedureParameters(p);
        // A shell that a view selects from must be selectable.
        items_ << (p.Outputs.empty() ? QStringLiteral("BEGIN EXIT; END ^")
                                     : QStringLiteral("BEGIN SUSPEND; END ^"))
                + kNl;
    }
    // In a whole script the views come next and want ";" again.
    if (any)
        items_ << QStringLiteral("SET TERM ; ^") << QStringLiteral("COMMIT WORK;");
    return any;
}

void TDdlWriter::WriteProcedureBodies(const QString& pName, bool pAlterOnly)
{
    bool any = false;
    for (const TExtractProcedure& p : cat_.Procedures) {
        if (!pName.isEmpty() && p.Name != pName)
            continue;
        // SET TERM is skipped in alter-only mode, where the caller frames the statements.
        if (!any && !pAlterOnly)
            items_ << QStringLiteral("SET TERM ^ ;");
        any = true;
        items_ << kNl + QStringLiteral("ALTER PROCEDURE %1 ").arg(FormatIdentifier(p.Name));
        WriteProcedureParameters(p);
        if (p.Source)
            items_ << splitLines(p.Source->trimmed());
        // In alter-only mode no terminator follows the body either.
        if (!pAlterOnly)
            items_ << QStringLiteral(" ^") + kNl;
    }
    // AUTODDL ON closes the OFF that WriteProcedureShells wrote.
    if (any && !pAlterOnly)
        items_ << QStringLiteral("SET TERM ; ^") << QStringLiteral("COMMIT WORK;")
               << QStringLiteral("SET AUTODDL ON;");
}

void TDdlWriter::WriteProcedures(const QString& pName, bool pAlterOnly)
{
    if (pAlterOnly) {
        WriteProcedureBodies(pName, true);
        return;
    }
    // One procedure block of its own: shells, then bodies, one SET TERM.
    if (!WriteProcedureShells(pName))
        return;
    // Drop the "SET TERM ; ^" / "COMMIT WORK;" the shells closed with and the
    // "SET TERM ^ ;" the bodies open with: outside a whole script nothing
    // stands between them.
    items_.remove(items_.size() - 2, 2);
    const qsizetype bodies = items_.size();
    WriteProcedureBodies(pName, false);
    items_.removeAt(bodies);
}

void TDdlWriter::WriteTriggers(const QString& pName, int pMode)
{
    bool first = true;
    for (const TExtractTrigger& t : cat_.Triggers) {
        if (!pName.isEmpty() && (pMode == 1 ? t.Relation != pName : t.Name != pName))
            continue;
        if (first) {
            items_ << QStringLiteral("COMMIT WORK;") << QStringLiteral("SET TERM ^ ;")
                   << kNl + QStringLiteral("/* Triggers */") + kNl;
            first = false;
        }
        QStringList work;
        // A trigger whose Flags is not 1 is written inside a comment.
        if (t.Flags != 1)
            work << QStringLiteral("/* ");
        // A missing RDB$TRIGGER_INACTIVE is treated as inactive, the same as 1.
        const bool inactive = !t.Inactive || *t.Inactive == 1;
        work << QStringLiteral("CREATE TRIGGER ") + FormatIdentifier(t.Name) + QStringLiteral(" FOR ")
                + FormatIdentifier(t.Relation) + QLatin1Char(' ') + kNl
                + (inactive ? QStringLiteral("INACTIVE") : QStringLiteral("ACTIVE")) + QLatin1Char(' ')
                + p_TriggerTypeText(t.Type) + QStringLiteral(" POSITION %1").arg(t.Sequence);
        if (t.Source)
            work = resplit(work.join(kNl) + kNl + t.Source->trimmed());
        work << QStringLiteral(" ^") + kNl;
        if (t.Flags != 1)
            work << QStringLiteral(" */");
        items_ << work;
    }
    if (!first)
        items_ << QStringLiteral("SET TERM ; ^") << QStringLiteral("COMMIT WORK;");
}

void TDdlWriter::WriteComputedColumns()
{
    bool first = true;
    for (const TExtractTable& table : cat_.Tables) {
        for (const TExtractColumn& c : table.Columns) {
            // Only the columns that WriteTable deferred are taken: computed, reading other
            // objects, and having a source.
            if (!c.Computed || !c.ComputedReadsOthers || !c.ComputedSource)
                continue;
            if (first) {
                items_ << QString() << QStringLiteral("/* Computed fields */") << QString();
                first = false;
            }
            const QString type = ComputedTypeText(c);
            // Example: a column with a declared NUMERIC(9, 2) type gives "ALTER TABLE T ALTER C
            // TYPE NUMERIC(9, 2) COMPUTED BY (expr);". Without a declared type, TYPE is left out.
            items_ << QStringLiteral("ALTER TABLE %1 ALTER %2 %3COMPUTED BY %4;")
                          .arg(FormatIdentifier(table.Name), FormatIdentifier(c.Name),
                              type.isEmpty() ? QString() : QStringLiteral("TYPE ") + type + QLatin1Char(' '),
                              c.ComputedSource->trimmed());
        }
    }
}

void TDdlWriter::WriteInactiveIndexes()
{
    bool first = true;
    for (const TExtractIndex& ix : cat_.Indexes) {
        // Only indexes read with RDB$INDEX_INACTIVE 1 are altered.
        if (!ix.Inactive)
            continue;
        if (first) {
            items_ << QString() << QStringLiteral("/* Inactive indexes */") << QString();
            first = false;
        }
        items_ << QStringLiteral("ALTER INDEX %1 INACTIVE;").arg(FormatIdentifier(ix.Name));
    }
}

void TDdlWriter::WriteDescriptions(bool pRoles)
{
    // Only the objects the script writes: a description of anything else
    // would stop the script. The objects of a kind are listed only when a
    // description of that kind exists (a schema of thousands of tables has
    // tens of thousands of columns, and mostly no description at all).
    QSet<QString> described;
    // The kinds that have descriptions decide which object lists are built below.
    for (const TExtractDescription& d : cat_.Descriptions)
        described.insert(d.Kind);
    // With no descriptions at all, even the header is left out.
    if (described.isEmpty())
        return;
    QSet<QString> written;
    auto add = [&](QLatin1StringView kind, const QString& name, const QString& sub = QString()) {
        // The key joins kind, name and subname with line breaks. The same format is used for the
        // lookup below.
        written.insert(kind + QLatin1Char('\n') + name + QLatin1Char('\n') + sub);
    };
    if (pRoles) {
        for (const TExtractRole& r : cat_.Roles)
            add(QLatin1StringView("ROLE"), r.Name);
    } else {
        // The database has no name, and it is listed in every non-role pass.
        add(QLatin1StringView("DATABASE"), QString());
        // The same filter as the all mode of WriteDomains, so only domains written in the script
        // get a comment.
        for (const TExtractDomain& d : cat_.Domains)
            if (d.SystemFlag && *d.SystemFlag != 1 && !serverMadeName(d.Name, QLatin1StringView("RDB$")))
                add(QLatin1StringView("DOMAIN"), d.Name);
        // Columns, parameters and indexes are listed only when their kind has a description, which
        // avoids a set entry for every column of a large schema.
        const bool columns = described.contains(QStringLiteral("COLUMN"));
        const bool parameters = described.contains(QStringLiteral("PARAMETER"));
        const bool indexes = described.contains(QStringLiteral("INDEX"));
        for (const TExtractTable& t : cat_.Tables) {
            add(QLatin1StringView("TABLE"), t.Name);
            if (columns)
                for (const TExtractColumn& c : t.Columns)
                    add(QLatin1StringView("COLUMN"), t.Name, c.Name);
            // An index behind a key exists under its own name only when UsingIndex names it.
            // Passing an empty constraint accepts any name that is not RDB$.
            if (indexes)
                for (const TExtractKey& k : t.Keys)
                    if (!UsingIndex(QString(), k.IndexName, false).isEmpty())
                        add(QLatin1StringView("INDEX"), k.IndexName);
        }
        for (const TExtractView& v : cat_.Views) {
            add(QLatin1StringView("VIEW"), v.Name);
            if (columns)
                for (const QString& c : v.Columns)
                    add(QLatin1StringView("COLUMN"), v.Name, c);
        }
        for (const TExtractProcedure& p : cat_.Procedures) {
            add(QLatin1StringView("PROCEDURE"), p.Name);
            if (parameters)
                for (const auto* params : { &p.Inputs, &p.Outputs })
                    for (const TExtractParameter& prm : *params)
                        add(QLatin1StringView("PARAMETER"), p.Name, prm.Name);
        }
        for (const TExtractTrigger& t : cat_.Triggers)
            add(QLatin1StringView("TRIGGER"), t.Name);
        for (const TExtractException& e : cat_.Exceptions)
            add(QLatin1StringView("EXCEPTION"), e.Name);
        for (const TExtractGenerator& g : cat_.Generators)
            add(QLatin1StringView("SEQUENCE"), g.Name);
        if (indexes) {
            for (const TExtractIndex& ix : cat_.Indexes)
                add(QLatin1StringView("INDEX"), ix.Name);
            for (const TExtractForeignKey& fk : cat_.ForeignKeys)
                if (!UsingIndex(QString(), fk.IndexName, false).isEmpty())
                    add(QLatin1StringView("INDEX"), fk.IndexName);
        }
        for (const TExtractFunction& f : cat_.Functions)
            add(QLatin1StringView("EXTERNAL FUNCTION"), f.Name);
        for (const TExtractBlobFilter& f : cat_.BlobFilters)
            add(QLatin1StringView("FILTER"), f.Name);
    }
    bool first = true;
    // Descriptions are written in catalogue order, and only for objects collected in the written
    // set.
    for (const TExtractDescription& d : cat_.Descriptions) {
        if (!written.contains(d.Kind + QLatin1Char('\n') + d.Name + QLatin1Char('\n') + d.SubName))
            continue;
        if (first) {
            items_ << QString() << QStringLiteral("/* Comments for database objects */") << QString();
            first = false;
        }
        QString object;
        // The database form has no name. A subname gives "COLUMN T.C" or "PARAMETER P.X", with
        // both parts quoted.
        if (d.Kind == QLatin1StringView("DATABASE"))
            object = d.Kind;
        else if (!d.SubName.isEmpty())
            object = d.Kind + QLatin1Char(' ') + FormatIdentifier(d.Name) + QLatin1Char('.')
                + FormatIdentifier(d.SubName);
        else
            object = d.Kind + QLatin1Char(' ') + FormatIdentifier(d.Name);
        items_ << QStringLiteral("COMMENT ON %1 IS %2;").arg(object, p_QuotedLiteral(d.Text));
    }
}

void TDdlWriter::WriteRoles(const QString& pName)
{
    // ODS 8 or lower writes nothing, not even the header.
    if (cat_.Info.OdsMajor <= 8)
        return;
    items_ << QString() << QStringLiteral("/* Grant Roles for this database */") << QString();
    QString previousOwner;
    bool first = true;
    for (const TExtractRole& r : cat_.Roles) {
        if (!pName.isEmpty() && r.Name != pName)
            continue;
        // A header is written for the first role and whenever the owner changes from the previous
        // role, so roles of one owner in a row share a header.
        if (first || r.Owner != previousOwner)
            items_ << QString()
                   << QStringLiteral("/* Role: %1, Owner: %2 */").arg(FormatIdentifier(r.Name), r.Owner)
                   << QString();
        first = false;
        previousOwner = r.Owner;
        items_ << QStringLiteral("CREATE ROLE ") + FormatIdentifier(r.Name) + QLatin1Char(';');
    }
}

void TDdlWriter::WriteGrants()
{
    // Roles come first, so that grants to roles and memberships find them.
    WriteRoles(QString());
    items_ << QString() << QStringLiteral("/* Grant permissions for this database */") << QString();
    for (const QString& r : cat_.GrantRelations)
        WriteObjectGrants(r, QStringLiteral(";"));
    WriteRoleMemberships(QStringLiteral(";"));
    // Procedure grants go last, after the relation grants and role memberships.
    for (const TExtractProcedure& p : cat_.Procedures)
        WriteObjectGrants(p.Name, QStringLiteral(";"));
}

QString TDdlWriter::GranteeText(const QString& pUser, int pUserType) const
{
    // Types 0, 8 and 13 are written as quoted identifiers, so case is kept. Types 1, 2 and 5 get
    // VIEW, TRIGGER or PROCEDURE before the name. Any other type writes the raw name, unquoted.
    switch (pUserType) {
    case 0:
    case 8: // a user: "pan_novak" is another user than PAN_NOVAK
    case 13:
        return FormatIdentifier(pUser);
    case 1:
        return QStringLiteral("VIEW ") + FormatIdentifier(pUser);
    case 2:
        return QStringLiteral("TRIGGER ") + FormatIdentifier(pUser);
    case 5:
        return QStringLiteral("PROCEDURE ") + FormatIdentifier(pUser);
    default:
        return pUser;
    }
}

namespace {

// Privilege bits in the order their names are written.
const struct {
    // The bit that privilegeBit returns for the letter of the privilege.
    int bit;
    const char* name;
} kPrivilegeNames[] = { { 16, "DELETE" }, { 32, "EXECUTE" }, { 4, "INSERT" }, { 2, "SELECT" },
    { 8, "UPDATE" }, { 64, "REFERENCES" } };

// Maps a privilege letter to its bit. "X" gives 0. Any unlisted letter gives 1, which is no bit in
// kPrivilegeNames, so it adds no name.
int privilegeBit(const QString& letter)
{
    if (letter == QLatin1StringView("S"))
        return 2;
    if (letter == QLatin1StringView("I"))
        return 4;
    if (letter == QLatin1StringView("U"))
        return 8;
    if (letter == QLatin1StringView("D"))
        return 16;
    if (letter == QLatin1StringView("R"))
        return 64;
    if (letter == QLatin1StringView("X"))
        return 0;
    return 1;
}

QString privilegeText(int set)
{
    QStringList names;
    for (const auto& p : kPrivilegeNames)
        if (set & p.bit)
            names << QString::fromLatin1(p.name);
    return names.join(QLatin1StringView(", "));
}

// ORDER BY user, field name, grant option: NULLs first as the server sorts.
bool privilegeLess(const TExtractPrivilege* a, const TExtractPrivilege* b)
{
    // Example: two rows of one user, one without a field and one with a field, put the row without
    // a field first. A missing grant option sorts before 0.
    if (a->User != b->User)
        return a->User < b->User;
    if (a->FieldName.has_value() != b->FieldName.has_value())
        return !a->FieldName.has_value();
    if (a->FieldName && *a->FieldName != *b->FieldName)
        return *a->FieldName < *b->FieldName;
    if (a->GrantOption.has_value() != b->GrantOption.has_value())
        return !a->GrantOption.has_value();
    return a->GrantOption.value_or(0) < b->GrantOption.value_or(0);
}

} // namespace

void TDdlWriter::WriteObjectGrants(const QString& pName, const QString& pTerminator)
{
    // An empty name writes nothing.
    if (pName.isEmpty())
        return;
    const QString object = FormatIdentifier(pName);
    int written = 0;

    static const std::vector<const TExtractPrivilege*> none;
    const auto bucket = privileges_.constFind(pName);
    // A name without privileges gets an empty static list, so the sections below run without a
    // special case.
    const std::vector<const TExtractPrivilege*>& ofObject = bucket == privileges_.constEnd() ? none : *bucket;

    // 1. Table and view privileges (not the owner's own).
    if (const auto ownerIt = cat_.RelationOwners.constFind(pName);
        ownerIt != cat_.RelationOwners.constEnd()) {
        // This section runs only for names in RelationOwners. M rows are role memberships and are
        // handled in the third section.
        const QString& owner = *ownerIt;
        std::vector<const TExtractPrivilege*> rows;
        for (const TExtractPrivilege* p : ofObject)
            if (p->Privilege != QLatin1StringView("M") && p->User != owner)
                rows.push_back(p);
        std::stable_sort(rows.begin(), rows.end(), privilegeLess);
        int set = 0;
        QString columnText, grantText, grantee;
        // flush writes one GRANT with the letters collected so far and clears them. grantee is set
        // anew for each row and is not cleared.
        auto flush = [&] {
            items_ << QStringLiteral("GRANT %1%2 ON %3 TO %4%5%6")
                          .arg(privilegeText(set), columnText, object, grantee, grantText, pTerminator);
            ++written;
            set = 0;
            columnText.clear();
            grantText.clear();
        };
        const TExtractPrivilege* previous = nullptr;
        for (const TExtractPrivilege* row : rows) {
            const int g = row->GrantOption.value_or(0);
            if (previous) {
                const int pg = previous->GrantOption.value_or(0);
                const bool split = row->User != previous->User
                    || (written > 0 && row->FieldName.has_value() != previous->FieldName.has_value())
                    || (previous->FieldName && row->FieldName.value_or(QString()) != *previous->FieldName)
                    || g != pg;
                if (split)
                    flush();
            }
            grantee = GranteeText(row->User, row->UserType);
            set |= privilegeBit(row->Privilege);
            // The field and grant option are taken from the current row. Within a group they
            // cannot differ from the group's first row.
            columnText = row->FieldName && !row->FieldName->isEmpty()
                ? QStringLiteral(" (%1)").arg(FormatIdentifier(*row->FieldName))
                : QString();
            if (g != 0)
                grantText = QStringLiteral(" WITH GRANT OPTION");
            previous = row;
        }
        if (previous)
            flush();
    }

    // 2. Execute privileges on a procedure of that name.
    if (written == 0) {
        // Runs only when the relation section wrote nothing, and the name must be a procedure.
        if (const TExtractProcedure* proc = procedures_.value(pName)) {
            std::vector<const TExtractPrivilege*> rows;
            for (const TExtractPrivilege* p : ofObject)
                if (p->ObjectType == 5 && p->Privilege == QLatin1StringView("X") && p->User != proc->Owner)
                    rows.push_back(p);
            std::stable_sort(rows.begin(), rows.end(), privilegeLess);
            for (const TExtractPrivilege* row : rows) {
                items_ << QStringLiteral("GRANT EXECUTE ON PROCEDURE %1 TO %2%3%4")
                              .arg(object, GranteeText(row->User, row->UserType),
                                  row->GrantOption.value_or(0) == 1 ? QStringLiteral(" WITH GRANT OPTION")
                                                                    : QString(),
                                  pTerminator);
                ++written;
            }
        }
    }

    // 3. Members of a role of that name.
    if (written == 0) {
        // The last resort: members of a role with this name, sorted by user.
        std::vector<const TExtractPrivilege*> rows;
        for (const TExtractPrivilege* p : ofObject)
            if (p->ObjectType == 13 && p->UserType == 8 && p->Privilege == QLatin1StringView("M"))
                rows.push_back(p);
        std::stable_sort(rows.begin(), rows.end(),
            [](const TExtractPrivilege* a, const TExtractPrivilege* b) { return a->User < b->User; });
        for (const TExtractPrivilege* row : rows)
            items_ << QStringLiteral("GRANT %1 TO %2%3%4")
                          .arg(object, FormatIdentifier(row->User),
                              // Firebird 3 stores the admin option as 2, older versions as 1.
                              row->GrantOption.value_or(0) != 0 ? QStringLiteral(" WITH ADMIN OPTION")
                                                                : QString(),
                              pTerminator);
    }
}

void TDdlWriter::WriteRoleMemberships(const QString& pTerminator)
{
    std::vector<const TExtractPrivilege*> rows;
    // Every membership in the catalogue, whatever the relation list holds.
    for (const TExtractPrivilege& p : cat_.Privileges)
        if (p.ObjectType == 13 && p.UserType == 8 && p.Privilege == QLatin1StringView("M"))
            rows.push_back(&p);
    // Sorted by role, then member, so the grants of one role stand together.
    std::stable_sort(rows.begin(), rows.end(), [](const TExtractPrivilege* a, const TExtractPrivilege* b) {
        return a->RelationName != b->RelationName ? a->RelationName < b->RelationName : a->User < b->User;
    });
    for (const TExtractPrivilege* row : rows)
        items_ << QStringLiteral("GRANT %1 TO %2%3%4")
                      .arg(FormatIdentifier(row->RelationName), FormatIdentifier(row->User),
                          // Firebird 3 stores the admin option as 2, older versions as 1.
                          row->GrantOption.value_or(0) != 0 ? QStringLiteral(" WITH ADMIN OPTION")
                                                            : QString(),
                          pTerminator)
                + kNl;
}

QString TDdlWriter::DataValue(const TExtractDataColumn& pColumn, const QVariant& pValue) const
{
    // Both an invalid and a null QVariant give NULL.
    if (!pValue.isValid() || pValue.isNull())
        return QStringLiteral("NULL");
    switch (pColumn.SqlType) {
    case 448: // VARCHAR: the value as stored, blanks included
    case 452: // CHAR: without the padding
        // Bytes: OCTETS, or text that cannot stand in a script as it is.
        if (pValue.typeId() == QMetaType::QByteArray)
            return QStringLiteral("x'%1'").arg(QString::fromLatin1(pValue.toByteArray().toHex().toUpper()));
        // CHAR loses its trailing blanks; VARCHAR keeps them as stored.
        return p_QuotedLiteral(pColumn.SqlType == 452 ? rtrimBlanks(pValue.toString()) : pValue.toString());
    // A time read as text keeps the four decimals of a second that a QTime
    // cannot hold.
    case 510:
        if (pValue.typeId() == QMetaType::QString)
            return p_QuotedLiteral(pValue.toString());
        // Without text, the value is formatted from QDateTime with milliseconds, for example
        // '2020-01-02 03:04:05.678'. The date shown here is an invented example.
        return p_QuotedLiteral(pValue.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
    case 560:
        if (pValue.typeId() == QMetaType::QString)
            return p_QuotedLiteral(pValue.toString());
        // A QTime is formatted with milliseconds, for example '13:05:00.250'.
        return p_QuotedLiteral(pValue.toTime().toString(QStringLiteral("HH:mm:ss.zzz")));
    case 570:
        // A date is written in ISO form, yyyy-MM-dd, quoted.
        return p_QuotedLiteral(pValue.toDate().toString(Qt::ISODate));
    case 482: { // FLOAT: the shortest text that reads back as the same float
        char buf[64];
        // to_chars on the float gives the shortest text that reads back to the same float: 0.1f
        // gives "0.1", not the digits of its double widening.
        const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<float>(pValue.toDouble()));
        return QString::fromLatin1(buf, r.ptr - buf);
    }
    case 480:
    case 530: {
        char buf[64];
        // The same shortest round-trip text, on the double. Neither form is quoted.
        const auto r = std::to_chars(buf, buf + sizeof buf, pValue.toDouble());
        return QString::fromLatin1(buf, r.ptr - buf);
    }
    case 496:
    case 500:
    case 580:
        // A scaled value comes as its exact decimal text already.
        if (pValue.typeId() == QMetaType::QString)
            return pValue.toString();
        return scaledText(pValue.toLongLong(), pColumn.Scale);
    case 32764: // BOOLEAN
        return pValue.toBool() ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    default:
        // Any other SQL type throws. WriteData leaves out 520 and 540 before calling this method,
        // so those never reach it.
        throw qd::fb::FbError(0, 0, QStringLiteral("Invalid data conversion."));
    }
}

void TDdlWriter::WriteData(const TExtractTableData& pData)
{
    // Computed columns take no value.
    QSet<QString> computed;
    if (const TExtractTable* t = tables_.value(pData.Table))
        for (const TExtractColumn& c : t->Columns)
            if (c.Computed)
                computed.insert(c.Name);
    QStringList names;
    std::vector<size_t> written;
    for (size_t i = 0; i < pData.Columns.size(); ++i) {
        const int type = pData.Columns[i].SqlType;
        // Types 520 and 540 and computed columns are left out of the name list. written keeps the
        // positions of the columns that remain.
        if (type == 520 || type == 540 || computed.contains(pData.Columns[i].Name))
            continue;
        names << FormatIdentifier(pData.Columns[i].Name);
        written.push_back(i);
    }
    const QString head = QStringLiteral("INSERT INTO %1 (%2) VALUES (")
                             .arg(FormatIdentifier(pData.Table), names.join(QLatin1StringView(", ")));
    for (const std::vector<QVariant>& row : pData.Rows) {
        QStringList values;
        for (size_t i : written)
            values << DataValue(pData.Columns[i], i < row.size() ? row[i] : QVariant());
        // One INSERT per row, all with the same column list. A table with no rows writes nothing.
        items_ << head + values.join(QLatin1StringView(", ")) + QStringLiteral(");");
    }
}
