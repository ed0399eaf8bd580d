/*
 * Runs SQL statements through the client's object interface. Query prepares the text, optionally
 * rewriting :name markers to ? with parseParams, and builds Param objects mapped onto input slots
 * and Field objects that read from the output buffer. Execution fills the input message and then
 * either opens a cursor or executes once. Values flow from each Param through fillInput, which may
 * rebuild the input metadata to suit the values' kinds, into inBuf_; rows fetched by Next land in
 * outBuf_, where each Field reads at its own offsets through the As* conversions. All calls share
 * one thread-local Status, checked right after each call, and the accessors call ensurePrepared,
 * which prepares again whenever SQL or ParamCheck has changed.
 */
#include "platform/firebird/fbquery.h"

#include "platform/firebird/fbinternal.h"

#include <ibase.h>

#include <QHash>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace qd::fb {

using detail::Status;
using detail::util;

namespace {

Status& st()
{
    // One status object per thread, reused by every call of this file; each call site checks it
    // immediately, because the next call clears it.
    thread_local Status s;
    return s;
}

// Nothing but blanks (what trimmed() would leave empty), without a copy.
bool isBlank(const QString& text)
{
    // std::all_of is true for an empty range, so empty text also counts as blank.
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

constexpr qint64 kPow10[] = {1LL,
                             10LL,
                             100LL,
                             1000LL,
                             10000LL,
                             100000LL,
                             1000000LL,
                             10000000LL,
                             100000000LL,
                             1000000000LL,
                             10000000000LL,
                             100000000000LL,
                             1000000000000LL,
                             10000000000000LL,
                             100000000000000LL,
                             1000000000000000LL,
                             10000000000000000LL,
                             100000000000000000LL,
                             1000000000000000000LL};

// Returns 0 outside 0..18, because 10^19 no longer fits in qint64; callers treat 0 as a scale they
// cannot handle.
qint64 pow10(int n)
{
    return (n >= 0 && n <= 18) ? kPow10[n] : 0;
}

// 10^n as a double: exact for 0..22, where std::pow gives the very same
// value, without a libm call per value read.
constexpr double kPow10d[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                              1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

double pow10d(int n)
{
    // Outside the table it falls back to std::pow; this covers negative n, which arises for a
    // positive scale.
    return (n >= 0 && n <= 22) ? kPow10d[n] : std::pow(10.0, n);
}

bool isIdentChar(QChar c)
{
    // Letters and digits of any script count, not only ASCII, together with _ and $.
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$');
}

// Any integer column with a negative scale becomes BCD, whatever its width, and blob subtype 1
// becomes Memo. Callers strip the nullable bit from sqlType before calling.
FieldType typeOf(unsigned sqlType, int subType, int scale)
{
    switch (sqlType) {
    case SQL_TEXT:
    case SQL_VARYING: return FieldType::String;
    case SQL_SHORT: return scale < 0 ? FieldType::BCD : FieldType::SmallInt;
    case SQL_LONG: return scale < 0 ? FieldType::BCD : FieldType::Integer;
    case SQL_INT64: return scale < 0 ? FieldType::BCD : FieldType::LargeInt;
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT: return FieldType::Float;
    case SQL_TYPE_DATE: return FieldType::Date;
    case SQL_TYPE_TIME: return FieldType::Time;
    case SQL_TIMESTAMP: return FieldType::DateTime;
    case SQL_BLOB: return subType == 1 ? FieldType::Memo : FieldType::Blob;
    case SQL_BOOLEAN: return FieldType::Boolean;
    case SQL_ARRAY: return FieldType::Array;
    default: return FieldType::Unknown;
    }
}

// Exact decimal text of a scaled integer, without trailing zeros.
QString scaledToString(qint64 v, int scale)
{
    if (scale >= 0)
        return QString::number(v);
    const int digits = -scale;
    const bool neg = v < 0;
    // work in unsigned to survive INT64_MIN
    quint64 a = neg ? (~static_cast<quint64>(v) + 1) : static_cast<quint64>(v);
    const quint64 p = static_cast<quint64>(pow10(digits));
    // When the scale is beyond 18 digits, p is 0 and the whole value is treated as the fraction.
    // Examples: v=-12345 with scale -2 gives whole 123 and frac 45, so "-123.45"; v=1200 with
    // scale -3 gives whole 1 and frac "200", trimmed to "2", so "1.2".
    quint64 whole = p ? a / p : 0;
    quint64 frac = p ? a % p : a;
    QString s = QString::number(whole);
    if (frac) {
        QString f = QString::number(frac).rightJustified(digits, QLatin1Char('0'));
        while (f.endsWith(QLatin1Char('0')))
            f.chop(1);
        s += QLatin1Char('.') + f;
    }
    return neg ? QLatin1Char('-') + s : s;
}

qint64 roundScaled(qint64 v, int scale)
{
    // A non-negative scale multiplies up: v=5 with scale 2 gives 500.
    if (scale >= 0)
        return v * pow10(scale);
    const qint64 p = pow10(-scale);
    // A scale with more than 18 digits reads as 0.
    if (!p)
        return 0;
    qint64 q = v / p, r = v % p;
    // Rounds half away from zero. For v=-125 and scale -1: q=-12 and r=-5, and 2*5>=10, so q
    // becomes -13. For v=124: r=4, and 8<10, so q stays 12.
    if (2 * (r < 0 ? -r : r) >= p)
        q += (v < 0 ? -1 : 1);
    return q;
}

// ISC_DATE counts days from 1858-11-17 (the modified Julian day) and
// ISC_TIME tenths of a millisecond from midnight, so Qt's own day and
// millisecond counts convert with plain arithmetic. The values and range
// below match the client library's encode/decode calls exactly (checked day
// by day over years 1..9999); anything outside goes through those calls so
// that odd values behave as they always did. Per row this saves three
// calendar computations of QDate and two calls into the client library.
constexpr qint64 kMjdToJulian = 2400001;
constexpr ISC_DATE kFirstDate = -678575;  // 0001-01-01
constexpr ISC_DATE kLastDate = 2973483;   // 9999-12-31
// 24 hours of tenths of a millisecond: 86400 s × 10000 = 864000000, the first value that is not a
// time of day.
constexpr ISC_TIME kTimeOfDayEnd = 864000000;

QDate decodeDate(ISC_DATE d)
{
    // Adding kMjdToJulian turns the day count into the Julian day number that QDate uses.
    if (d >= kFirstDate && d <= kLastDate)
        return QDate::fromJulianDay(static_cast<qint64>(d) + kMjdToJulian);
    unsigned y = 0, m = 0, day = 0;
    util()->decodeDate(d, &y, &m, &day);
    return QDate(static_cast<int>(y), static_cast<int>(m), static_cast<int>(day));
}

QTime decodeTime(ISC_TIME t)
{
    // Dividing by 10 drops the tenth-of-millisecond digit: t=123456789 becomes 12345678 ms.
    if (t < kTimeOfDayEnd)
        return QTime::fromMSecsSinceStartOfDay(static_cast<int>(t / 10));
    unsigned h = 0, mi = 0, s = 0, frac = 0;
    util()->decodeTime(t, &h, &mi, &s, &frac);
    return QTime(static_cast<int>(h), static_cast<int>(mi), static_cast<int>(s), static_cast<int>(frac / 10));
}

ISC_DATE encodeDate(const QDate& d)
{
    int y = 0, m = 0, day = 0;
    d.getDate(&y, &m, &day);
    // Years 1..9999 take the arithmetic path, the same range decodeDate handles itself; any other
    // year goes through the client's encodeDate.
    if (y >= 1 && y <= 9999)
        return static_cast<ISC_DATE>(d.toJulianDay() - kMjdToJulian);
    return util()->encodeDate(static_cast<unsigned>(y), static_cast<unsigned>(m), static_cast<unsigned>(day));
}

ISC_TIME encodeTime(const QTime& t)
{
    // A valid time is its milliseconds × 10; an invalid one goes through the client's encodeTime
    // with its hour, minute, second and millisecond fields.
    if (t.isValid())
        return static_cast<ISC_TIME>(t.msecsSinceStartOfDay()) * 10;
    return util()->encodeTime(static_cast<unsigned>(t.hour()), static_cast<unsigned>(t.minute()),
                              static_cast<unsigned>(t.second()), static_cast<unsigned>(t.msec()) * 10);
}

// memcpy reads a value of native byte order at any offset of a message buffer, whatever its
// alignment.
template <typename T>
T rd(const unsigned char* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
void wr(unsigned char* p, T v)
{
    std::memcpy(p, &v, sizeof v);
}

// Throws FbUsageError, so every conversion failure carries gdsCode 0.
[[noreturn]] void conversionError(const QString& value, const char* what, const QString& field)
{
    throw FbUsageError(QStringLiteral("'%1' is not a valid %2 value (%3)").arg(value, QLatin1String(what), field));
}

QDateTime parseDateTime(const QString& text)
{
    const QString t = text.trimmed();
    // Formats are tried in this order and the first valid parse wins; the date-only formats yield
    // a time of midnight.
    for (const char* f : {"yyyy-MM-dd HH:mm:ss.zzz", "yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd HH:mm", "yyyy-MM-ddTHH:mm:ss",
                          "d.M.yyyy H:mm:ss", "d.M.yyyy H:mm", "yyyy-MM-dd", "d.M.yyyy"}) {
        QDateTime dt = QDateTime::fromString(t, QLatin1String(f));
        if (dt.isValid())
            return dt;
    }
    return {};
}

} // namespace

// Display name of each FieldType; Unknown and any value the switch does not list give "Unknown".
QString fieldTypeName(FieldType t)
{
    switch (t) {
    case FieldType::String: return QStringLiteral("String");
    case FieldType::SmallInt: return QStringLiteral("SmallInt");
    case FieldType::Integer: return QStringLiteral("Integer");
    case FieldType::LargeInt: return QStringLiteral("LargeInt");
    case FieldType::Float: return QStringLiteral("Float");
    case FieldType::BCD: return QStringLiteral("BCD");
    case FieldType::Date: return QStringLiteral("Date");
    case FieldType::Time: return QStringLiteral("Time");
    case FieldType::DateTime: return QStringLiteral("DateTime");
    case FieldType::Memo: return QStringLiteral("Memo");
    case FieldType::Blob: return QStringLiteral("Blob");
    case FieldType::Boolean: return QStringLiteral("Boolean");
    case FieldType::Array: return QStringLiteral("Array");
    case FieldType::Unknown: break;
    }
    return QStringLiteral("Unknown");
}

// Copies the text into r.text, replacing each :name by ? and recording the name, and recording an
// empty name for each bare ?. Quoted literals, quoted names and both kinds of comment are copied
// unchanged, so markers inside them do not count. Example: "WHERE A = :a AND B = ? -- :c" becomes
// "WHERE A = ? AND B = ? -- :c" with names ["a", ""].
ParsedSql parseParams(const QString& sql)
{
    ParsedSql r;
    r.text.reserve(sql.size());
    const qsizetype n = sql.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = sql[i];
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            // literal or quoted name; a doubled quote stays inside
            qsizetype j = i + 1;
            while (j < n) {
                if (sql[j] == c) {
                    // A doubled quote inside the quotes is an escaped quote and is skipped; a
                    // single one closes the literal.
                    if (j + 1 < n && sql[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            // An unterminated literal runs to the end of the text; min keeps end within n.
            const qsizetype end = std::min(n, j + 1);
            r.text += QStringView(sql).mid(i, end - i);
            i = end;
        } else if (c == QLatin1Char('-') && i + 1 < n && sql[i + 1] == QLatin1Char('-')) {
            // A line comment runs up to the newline but not through it; the next iteration copies
            // the newline.
            qsizetype j = sql.indexOf(QLatin1Char('\n'), i);
            if (j < 0)
                j = n;
            r.text += QStringView(sql).mid(i, j - i);
            i = j;
        } else if (c == QLatin1Char('/') && i + 1 < n && sql[i + 1] == QLatin1Char('*')) {
            qsizetype j = sql.indexOf(QLatin1String("*/"), i + 2);
            // An unterminated block comment runs to the end of the text.
            j = j < 0 ? n : j + 2;
            r.text += QStringView(sql).mid(i, j - i);
            i = j;
        } else if (c == QLatin1Char(':') && i + 1 < n && isIdentChar(sql[i + 1])) {
            qsizetype j = i + 1;
            while (j < n && isIdentChar(sql[j]))
                ++j;
            r.names << sql.mid(i + 1, j - i - 1);
            r.text += QLatin1Char('?');
            i = j;
        } else if (c == QLatin1Char('?')) {
            r.names << QString();
            r.text += c;
            ++i;
        } else {
            r.text += c;
            ++i;
        }
    }
    return r;
}

// ---------------------------------------------------------------------- Field

const unsigned char* Field::data() const
{
    // The column's bytes in its query's shared output buffer, valid only for the current row.
    return q_->outBuf_.data() + offset_;
}

QString Field::FieldOrigin() const
{
    // Empty when either the relation or the column name is unknown, as for expression columns.
    if (relation_.isEmpty() || sqlName_.isEmpty())
        return QString();
    return relation_ + QLatin1Char('.') + sqlName_;
}

bool Field::IsNull() const
{
    // No current row reads as null. Otherwise the null indicator, a short at nullOffset_, is
    // nonzero for NULL.
    if (!q_ || q_->eof_ || q_->outBuf_.empty())
        return true;
    return rd<short>(q_->outBuf_.data() + nullOffset_) != 0;
}

QString Field::AsString() const
{
    if (IsNull())
        return QString();
    const unsigned char* p = data();
    switch (sqlType_) {
    case SQL_TEXT:
        // Character set 1 is taken byte for byte as Latin-1; any other set goes through the
        // database's decoder. SQL_TEXT always covers length_ bytes, padding included.
        if (charSet_ == 1)
            return QString::fromLatin1(reinterpret_cast<const char*>(p), length_);
        return q_->db_->fromDbBytes(reinterpret_cast<const char*>(p), static_cast<size_t>(length_));
    case SQL_VARYING: {
        // A VARYING value is a 2-byte length followed by that many bytes.
        const auto len = rd<unsigned short>(p);
        if (charSet_ == 1)
            return QString::fromLatin1(reinterpret_cast<const char*>(p + 2), len);
        return q_->db_->fromDbBytes(reinterpret_cast<const char*>(p + 2), len);
    }
    case SQL_SHORT: return scaledToString(rd<short>(p), scale_);
    case SQL_LONG: return scaledToString(rd<int>(p), scale_);
    case SQL_INT64: return scaledToString(rd<qint64>(p), scale_);
    // A float prints with 7 significant digits and a double with 15.
    case SQL_FLOAT: return QString::number(static_cast<double>(rd<float>(p)), 'g', 7);
    case SQL_DOUBLE:
    case SQL_D_FLOAT: return QString::number(rd<double>(p), 'g', 15);
    case SQL_TYPE_DATE: return AsDate().toString(QStringLiteral("yyyy-MM-dd"));
    case SQL_TYPE_TIME: {
        const QTime t = AsTime();
        // Milliseconds appear only when they are nonzero.
        return t.toString(t.msec() ? QStringLiteral("HH:mm:ss.zzz") : QStringLiteral("HH:mm:ss"));
    }
    case SQL_TIMESTAMP: {
        const QDateTime dt = AsDateTime();
        return dt.toString(dt.time().msec() ? QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")
                                            : QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    case SQL_BOOLEAN: return *p ? QStringLiteral("True") : QStringLiteral("False");
    case SQL_BLOB: {
        // The whole blob is read through readBlob. Text blobs in a character set other than 1 are
        // decoded through the database; everything else comes back as Latin-1 of the raw bytes.
        const QByteArray b = q_->readBlob(p);
        if (subType_ == 1 && charSet_ != 1)
            return q_->db_->fromDbBytes(b.constData(), static_cast<size_t>(b.size()));
        return QString::fromLatin1(b);
    }
    default: throw FbUsageError(QStringLiteral("Sloupec %1 má typ, který nelze číst jako text.").arg(name_));
    }
}

qint64 Field::AsInt64() const
{
    if (IsNull())
        return 0;
    const unsigned char* p = data();
    switch (sqlType_) {
    // Scaled integers are rounded half away from zero by roundScaled: 12.5, stored as 125 with
    // scale -1, gives 13.
    case SQL_SHORT: return roundScaled(rd<short>(p), scale_);
    case SQL_LONG: return roundScaled(rd<int>(p), scale_);
    case SQL_INT64: return roundScaled(rd<qint64>(p), scale_);
    case SQL_FLOAT: return std::llround(rd<float>(p));
    case SQL_DOUBLE:
    case SQL_D_FLOAT: return std::llround(rd<double>(p));
    case SQL_BOOLEAN: return *p ? 1 : 0;
    case SQL_TEXT:
    case SQL_VARYING:
    case SQL_BLOB: {
        // Text must parse as a whole integer after trimming, so "12.0" is rejected.
        const QString s = AsString().trimmed();
        bool ok = false;
        const qint64 v = s.toLongLong(&ok);
        if (!ok)
            conversionError(s, "integer", name_);
        return v;
    }
    default: conversionError(AsString(), "integer", name_);
    }
}

int Field::AsInteger() const
{
    // Values outside the int range are rejected instead of being truncated.
    const qint64 v = AsInt64();
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        conversionError(QString::number(v), "integer", name_);
    return static_cast<int>(v);
}

double Field::AsDouble() const
{
    if (IsNull())
        return 0;
    const unsigned char* p = data();
    switch (sqlType_) {
    // The stored integer is divided by 10^-scale: 125 with scale -2 gives 1.25. A positive scale
    // makes the divisor smaller than 1.
    case SQL_SHORT: return static_cast<double>(rd<short>(p)) / pow10d(-scale_);
    case SQL_LONG: return static_cast<double>(rd<int>(p)) / pow10d(-scale_);
    case SQL_INT64: return static_cast<double>(rd<qint64>(p)) / pow10d(-scale_);
    case SQL_FLOAT: return rd<float>(p);
    case SQL_DOUBLE:
    case SQL_D_FLOAT: return rd<double>(p);
    case SQL_BOOLEAN: return *p ? 1 : 0;
    case SQL_TEXT:
    case SQL_VARYING:
    case SQL_BLOB: {
        QString s = AsString().trimmed();
        // A decimal comma is accepted: "3,14" reads as 3.14.
        s.replace(QLatin1Char(','), QLatin1Char('.'));
        bool ok = false;
        const double v = s.toDouble(&ok);
        if (!ok)
            conversionError(s, "floating point", name_);
        return v;
    }
    default: conversionError(AsString(), "floating point", name_);
    }
}

bool Field::AsBoolean() const
{
    if (IsNull())
        return false;
    if (sqlType_ == SQL_BOOLEAN)
        return *data() != 0;
    if (sqlType_ == SQL_TEXT || sqlType_ == SQL_VARYING) {
        // Only TRUE, T, 1, Y and A (any case, trimmed) are true; any other text is false, with no
        // error.
        const QString s = AsString().trimmed().toUpper();
        return s == QLatin1String("TRUE") || s == QLatin1String("T") || s == QLatin1String("1") ||
               s == QLatin1String("Y") || s == QLatin1String("A");
    }
    // Any other type is true when its integer value is nonzero; AsInt64 may throw for it.
    return AsInt64() != 0;
}

QDate Field::AsDate() const
{
    if (IsNull())
        return {};
    const unsigned char* p = data();
    switch (sqlType_) {
    case SQL_TYPE_DATE: return decodeDate(rd<ISC_DATE>(p));
    // A timestamp stores its date part first.
    case SQL_TIMESTAMP: return decodeDate(rd<ISC_DATE>(p));
    case SQL_TEXT:
    case SQL_VARYING: {
        const QDateTime dt = parseDateTime(AsString());
        if (!dt.isValid())
            conversionError(AsString(), "date", name_);
        return dt.date();
    }
    default: conversionError(AsString(), "date", name_);
    }
}

QTime Field::AsTime() const
{
    if (IsNull())
        return {};
    const unsigned char* p = data();
    switch (sqlType_) {
    case SQL_TYPE_TIME: return decodeTime(rd<ISC_TIME>(p));
    // A timestamp's time part follows its ISC_DATE.
    case SQL_TIMESTAMP: return decodeTime(rd<ISC_TIME>(p + sizeof(ISC_DATE)));
    // A date column has no time, so it reads as midnight.
    case SQL_TYPE_DATE: return QTime(0, 0);
    case SQL_TEXT:
    case SQL_VARYING: {
        // Tries HH:mm:ss first, then the form with milliseconds.
        QTime t = QTime::fromString(AsString().trimmed(), QStringLiteral("HH:mm:ss"));
        if (!t.isValid())
            t = QTime::fromString(AsString().trimmed(), QStringLiteral("HH:mm:ss.zzz"));
        if (!t.isValid())
            conversionError(AsString(), "time", name_);
        return t;
    }
    default: conversionError(AsString(), "time", name_);
    }
}

QDateTime Field::AsDateTime() const
{
    if (IsNull())
        return {};
    const unsigned char* p = data();
    switch (sqlType_) {
    case SQL_TIMESTAMP: return QDateTime(decodeDate(rd<ISC_DATE>(p)), decodeTime(rd<ISC_TIME>(p + sizeof(ISC_DATE))));
    case SQL_TYPE_DATE: return QDateTime(decodeDate(rd<ISC_DATE>(p)), QTime(0, 0));
    // A time-only column gets 1899-12-30 as its date.
    case SQL_TYPE_TIME: return QDateTime(QDate(1899, 12, 30), decodeTime(rd<ISC_TIME>(p)));
    case SQL_TEXT:
    case SQL_VARYING: {
        const QDateTime dt = parseDateTime(AsString());
        if (!dt.isValid())
            conversionError(AsString(), "date", name_);
        return dt;
    }
    default: conversionError(AsString(), "date", name_);
    }
}

QByteArray Field::AsBytes() const
{
    if (IsNull())
        return {};
    const unsigned char* p = data();
    switch (sqlType_) {
    case SQL_BLOB: return q_->readBlob(p);
    // Text columns give their raw bytes without character-set decoding; other non-blob types give
    // the UTF-8 of their text form.
    case SQL_TEXT: return QByteArray(reinterpret_cast<const char*>(p), length_);
    case SQL_VARYING: return QByteArray(reinterpret_cast<const char*>(p + 2), rd<unsigned short>(p));
    default: return AsString().toUtf8();
    }
}

QVariant Field::AsVariant() const
{
    if (IsNull())
        return {};
    switch (type_) {
    case FieldType::String:
    case FieldType::Memo: return AsString();
    case FieldType::SmallInt:
    // SmallInt and Integer become int, LargeInt stays 64-bit, and BCD becomes double.
    case FieldType::Integer: return static_cast<int>(AsInt64());
    case FieldType::LargeInt: return AsInt64();
    case FieldType::Float:
    case FieldType::BCD: return AsDouble();
    case FieldType::Date: return AsDate();
    case FieldType::Time: return AsTime();
    case FieldType::DateTime: return AsDateTime();
    case FieldType::Blob: return AsBytes();
    case FieldType::Boolean: return AsBoolean();
    default: return AsString();
    }
}

// ---------------------------------------------------------------------- Param

void Param::SetAsString(const QString& v)
{
    // Text is encoded in the connection's character set when it is set, so a database is needed
    // now; the stored bytes are what fillInput sends.
    if (!q_->db_)
        throw FbUsageError(QStringLiteral("Dotaz nemá nastavenou databázi."));
    q_->db_->toDbBytesInto(v, bytes_);
    kind_ = Kind::Text;
}

void Param::SetAsDouble(double v)
{
    kind_ = Kind::Double;
    d_ = v;
}

void Param::SetAsBoolean(bool v)
{
    kind_ = Kind::Bool;
    i_ = v ? 1 : 0;
}

void Param::SetAsDate(const QDate& v)
{
    // An invalid date makes the parameter NULL; the time and timestamp setters below do the same.
    if (!v.isValid()) {
        kind_ = Kind::Null;
        return;
    }
    kind_ = Kind::Date;
    date_ = v;
}

void Param::SetAsTime(const QTime& v)
{
    if (!v.isValid()) {
        kind_ = Kind::Null;
        return;
    }
    kind_ = Kind::Time;
    time_ = v;
}

void Param::SetAsDateTime(const QDateTime& v)
{
    if (!v.isValid()) {
        kind_ = Kind::Null;
        return;
    }
    kind_ = Kind::Timestamp;
    date_ = v.date();
    time_ = v.time();
}

void Param::SetAsBytes(const QByteArray& v)
{
    kind_ = Kind::Bytes;
    bytes_.assign(v.constData(), static_cast<size_t>(v.size()));
}

void Param::SetAsVariant(const QVariant& v)
{
    // An invalid or null variant makes the parameter NULL. All integer metatypes go through
    // setInt, and any type the switch does not list is sent as its string form.
    if (!v.isValid() || v.isNull()) {
        SetNull();
        return;
    }
    switch (v.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: setInt(v.toLongLong()); break;
    case QMetaType::Double:
    case QMetaType::Float: SetAsDouble(v.toDouble()); break;
    case QMetaType::Bool: SetAsBoolean(v.toBool()); break;
    case QMetaType::QDate: SetAsDate(v.toDate()); break;
    case QMetaType::QTime: SetAsTime(v.toTime()); break;
    case QMetaType::QDateTime: SetAsDateTime(v.toDateTime()); break;
    case QMetaType::QByteArray: SetAsBytes(v.toByteArray()); break;
    default: SetAsString(v.toString()); break;
    }
}

QVariant Param::Value() const
{
    switch (kind_) {
    case Kind::Null: return {};
    case Kind::Int: return i_;
    case Kind::Double: return d_;
    case Kind::Bool: return i_ != 0;
    // Text is decoded back with the connection's character set; without a database it reads as an
    // empty string.
    case Kind::Text: return q_->db_ ? q_->db_->fromDbBytes(bytes_.data(), bytes_.size()) : QString();
    case Kind::Bytes: return QByteArray(bytes_.data(), static_cast<qsizetype>(bytes_.size()));
    case Kind::Date: return date_;
    case Kind::Time: return time_;
    case Kind::Timestamp: return QDateTime(date_, time_);
    }
    return {};
}

// ---------------------------------------------------------------------- Query

Query::Query(Database* db, Transaction* tr)
{
    // Registers with the database's query list before the transaction is stored.
    SetDatabase(db);
    tr_ = tr;
}

Query::~Query()
{
    // A destructor must not throw, so an FbError from Unprepare is only logged; the query then
    // leaves its database's list.
    try {
        Unprepare();
    } catch (const FbError& e) {
        qWarning("Uvolnění dotazu selhalo: %s", e.what());
    }
    if (db_)
        std::erase(db_->queries_, this);
}

void Query::SetDatabase(Database* db)
{
    // Assigning the same database changes nothing. Otherwise the statement is freed against the
    // old database before the query moves to the new one's list.
    if (db == db_)
        return;
    Unprepare();
    if (db_)
        std::erase(db_->queries_, this);
    db_ = db;
    if (db_)
        db_->queries_.push_back(this);
}

Transaction* Query::GetTransaction() const
{
    if (tr_)
        return tr_;
    // Reports the explicit transaction or the database's default one, and null without a database;
    // it starts nothing.
    return db_ ? &db_->DefaultTransaction() : nullptr;
}

void Query::SetTransaction(Transaction* tr)
{
    if (tr == tr_)
        return;
    // Changing the transaction closes the cursor but keeps the prepared statement.
    Close();
    tr_ = tr;
}

Transaction* Query::effectiveTransaction()
{
    // Precondition of every execution: a connected database. The transaction in use is started
    // when it is not active.
    if (!db_)
        throw FbUsageError(QStringLiteral("Dotaz nemá nastavenou databázi."));
    if (!db_->Connected())
        throw FbUsageError(QStringLiteral("Databáze není připojena."));
    Transaction* t = tr_ ? tr_ : &db_->DefaultTransaction();
    if (!t->Active())
        t->StartTransaction();
    return t;
}

QString Query::SQLText() const
{
    // Each line gets CR LF, the last included; an empty SQL list gives an empty string.
    QString s;
    for (const QString& line : SQL) {
        s += line;
        s += QLatin1String("\r\n");
    }
    return s;
}

void Query::SetSQLText(const QString& text)
{
    QString t = text;
    // Line ends are normalised first, and a trailing newline adds no empty line: "a\r\nb\r\n"
    // becomes ["a", "b"].
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    QStringList lines = t.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    SQL = lines;
}

bool Query::IsSelect() const
{
    return stmtType_ == isc_info_sql_stmt_select || stmtType_ == isc_info_sql_stmt_select_for_upd;
}

void Query::releaseCursor()
{
    // The cursor leaves its transaction's list first. When close fails, the interface is released
    // instead, so it is always let go.
    if (cursorTr_) {
        cursorTr_->unregisterCursor(this);
        cursorTr_ = nullptr;
    }
    if (cursor_) {
        Status& s = st();
        cursor_->close(&s);
        if (s.failed())
            detail::releaseInterface(cursor_);
        cursor_ = nullptr;
    }
}

void Query::Close()
{
    releaseCursor();
    // Close keeps the prepared statement and leaves both bof_ and eof_ true.
    singleRow_ = false;
    eof_ = true;
    bof_ = true;
}

void Query::cursorLost()
{
    // Called before the transaction ends, while the cursor can still be closed.
    releaseCursor();
    // Unlike Close, bof_ is left as it was.
    singleRow_ = false;
    eof_ = true;
}

void Query::connectionLost()
{
    // Close and then Unprepare, so nothing of the query refers to the lost attachment afterwards.
    Close();
    Unprepare();
}

void Query::Unprepare()
{
    releaseCursor();
    singleRow_ = false;
    eof_ = true;
    if (stmt_) {
        Status& s = st();
        // Freeing also releases the statement; when free fails, the interface is released
        // directly.
        stmt_->free(&s);
        if (s.failed())
            detail::releaseInterface(stmt_);
        stmt_ = nullptr;
    }
    // useMeta_ holds its own reference, taken by addRef in buildParams or by the builder in
    // rebuildInputMetadata, so releasing all three is balanced.
    for (auto** m : {&inMeta_, &useMeta_, &outMeta_}) {
        if (*m)
            detail::releaseInterface(*m);
        *m = nullptr;
    }
    params_.clear();
    paramBySlot_.clear();
    fields_.clear();
    declared_.clear();
    slots_.clear();
    inBuf_.clear();
    outBuf_.clear();
    // A cleared preparedFrom_ and a null stmt_ make the next ensurePrepared prepare again.
    preparedFrom_.clear();
    sent_.clear();
    stmtType_ = 0;
}

namespace {

// Whether a prepared statement of this isc_info_sql_stmt_* type can have
// output columns. Unknown types are asked about.
bool canReturnRows(unsigned stmtType)
{
    // The listed kinds never return a row. Every other kind, including select and executable
    // procedures, has its output metadata fetched.
    switch (stmtType) {
    case isc_info_sql_stmt_insert:
    case isc_info_sql_stmt_update:
    case isc_info_sql_stmt_delete:
    case isc_info_sql_stmt_ddl:
    case isc_info_sql_stmt_start_trans:
    case isc_info_sql_stmt_commit:
    case isc_info_sql_stmt_rollback:
    case isc_info_sql_stmt_set_generator:
    case isc_info_sql_stmt_savepoint:
        return false;
    default:
        return true;
    }
}

} // namespace

void Query::ensurePrepared()
{
    // Prepares again when there is no statement, when the SQL lines changed or when ParamCheck was
    // toggled since the last prepare.
    if (stmt_ && preparedFrom_ == SQL && preparedParamCheck_ == ParamCheck)
        return;
    Prepare();
}

void Query::Prepare()
{
    // Unprepare runs first, so a failing Prepare leaves the query unprepared; effectiveTransaction
    // may start a transaction.
    Unprepare();
    Transaction* t = effectiveTransaction();
    const QString text = SQLText();
    QStringList names;
    // With ParamCheck, :name markers are rewritten to ?; without it, the text goes out unchanged
    // and all markers stay anonymous.
    if (ParamCheck) {
        ParsedSql parsed = parseParams(text);
        sent_ = parsed.text;
        names = parsed.names;
    } else {
        sent_ = text;
    }
    // Blankness is checked on the text actually sent.
    if (isBlank(sent_))
        throw FbUsageError(QStringLiteral("Dotaz nemá text příkazu SQL."));
    const std::string bytes = db_->toDbBytes(sent_);
    Status& s = st();
    Firebird::IStatement* stmt = db_->att_->prepare(&s, t->handle(), static_cast<unsigned>(bytes.size()), bytes.c_str(),
                                                    static_cast<unsigned>(db_->SQLDialect),
                                                    Firebird::IStatement::PREPARE_PREFETCH_METADATA);
    // The check comes before stmt_ is stored, so a failed prepare leaves stmt_ null.
    s.check(db_);
    stmt_ = stmt;
    preparedFrom_ = SQL;
    preparedParamCheck_ = ParamCheck;
    try {
        stmtType_ = stmt_->getType(&s);
        s.check(db_);
        // Asking for metadata costs a round of the server's info calls per
        // statement: the input message is fetched only when the text sent
        // has a parameter marker at all, the output message only for the
        // kinds of statement that can return a row (DML with RETURNING is
        // an executable procedure to the server).
        if (sent_.contains(QLatin1Char('?'))) {
            inMeta_ = stmt_->getInputMetadata(&s);
            s.check(db_);
        }
        if (canReturnRows(stmtType_)) {
            outMeta_ = stmt_->getOutputMetadata(&s);
            s.check(db_);
        }
        buildParams();
        // keep names only when the parser agrees with the server's count
        const unsigned count = static_cast<unsigned>(declared_.size());
        // When the parser's marker count disagrees with the server's slot count, every parameter
        // becomes anonymous, one per slot.
        if (static_cast<unsigned>(names.size()) != count) {
            names.clear();
            for (unsigned i = 0; i < count; ++i)
                names << QString();
        }
        QHash<QString, Param*> byName;
        paramBySlot_.assign(count, nullptr);
        // Markers of the same name, compared case-insensitively, share one Param with several
        // positions: "A = :x OR B = :x" gives one Param at slots 0 and 1. Each anonymous marker
        // gets its own Param.
        for (unsigned i = 0; i < count; ++i) {
            const QString key = names[static_cast<qsizetype>(i)].toUpper();
            Param* p = key.isEmpty() ? nullptr : byName.value(key);
            if (!p) {
                auto np = std::make_unique<Param>();
                np->q_ = this;
                np->name_ = names[static_cast<qsizetype>(i)];
                p = np.get();
                params_.push_back(std::move(np));
                if (!key.isEmpty())
                    byName.insert(key, p);
            }
            p->positions_.push_back(i);
            paramBySlot_[i] = p;
        }
        buildFields();
    } catch (...) {
        // Any failure after the prepare unprepares fully before rethrowing, so no half-built
        // parameters or fields remain.
        Unprepare();
        throw;
    }
}

void Query::buildParams()
{
    if (!inMeta_)
        return; // no marker in the text: no parameters, no input message
    Status& s = st();
    const unsigned count = inMeta_->getCount(&s);
    s.check(db_);
    declared_.resize(count);
    for (unsigned i = 0; i < count; ++i) {
        Slot& sl = declared_[i];
        // & ~1u clears the nullable flag bit of the type.
        sl.type = inMeta_->getType(&s, i) & ~1u;
        sl.length = inMeta_->getLength(&s, i);
        sl.scale = inMeta_->getScale(&s, i);
        sl.charSet = inMeta_->getCharSet(&s, i);
        sl.subType = inMeta_->getSubType(&s, i);
        sl.offset = inMeta_->getOffset(&s, i);
        sl.nullOffset = inMeta_->getNullOffset(&s, i);
        s.check(db_);
    }
    // slots_ starts as the server's layout; fillInput may change slots_, while declared_ keeps the
    // types the server asked for.
    slots_ = declared_;
    detail::engineGate();
    // useMeta_ takes its own reference, so releasing both inMeta_ and useMeta_ in Unprepare is
    // balanced.
    inMeta_->addRef();
    useMeta_ = inMeta_;
    const unsigned len = inMeta_->getMessageLength(&s);
    s.check(db_);
    inBuf_.assign(len, 0);
}

void Query::buildFields()
{
    if (!outMeta_)
        return; // a statement that returns no row
    Status& s = st();
    const unsigned count = outMeta_->getCount(&s);
    s.check(db_);
    QHash<QString, int> seen;
    for (unsigned i = 0; i < count; ++i) {
        auto f = std::make_unique<Field>();
        f->q_ = this;
        f->index_ = static_cast<int>(i);
        const char* alias = outMeta_->getAlias(&s, i);
        const char* field = outMeta_->getField(&s, i);
        const char* rel = outMeta_->getRelation(&s, i);
        s.check(db_);
        // The alias names the column; when the alias is empty, the field name is used instead.
        QString name = detail::decodeServerText(alias, std::strlen(alias), db_).trimmed();
        if (name.isEmpty())
            name = detail::decodeServerText(field, std::strlen(field), db_).trimmed();
        // A second column of the same name answers to NAME1, a third to NAME2.
        if (seen.contains(name.toUpper())) {
            int k = 1;
            while (seen.contains((name + QString::number(k)).toUpper()))
                ++k;
            name += QString::number(k);
        }
        seen.insert(name.toUpper(), static_cast<int>(i));
        f->name_ = name;
        f->sqlName_ = detail::decodeServerText(field, std::strlen(field), db_).trimmed();
        f->relation_ = detail::decodeServerText(rel, std::strlen(rel), db_).trimmed();
        f->sqlType_ = static_cast<int>(outMeta_->getType(&s, i) & ~1u);
        f->subType_ = outMeta_->getSubType(&s, i);
        f->scale_ = outMeta_->getScale(&s, i);
        f->length_ = static_cast<int>(outMeta_->getLength(&s, i));
        f->charSet_ = static_cast<int>(outMeta_->getCharSet(&s, i));
        f->offset_ = outMeta_->getOffset(&s, i);
        f->nullOffset_ = outMeta_->getNullOffset(&s, i);
        s.check(db_);
        f->type_ = typeOf(static_cast<unsigned>(f->sqlType_), f->subType_, f->scale_);
        fields_.push_back(std::move(f));
    }
    const unsigned len = outMeta_->getMessageLength(&s);
    s.check(db_);
    // The output buffer is zero-filled and sized by the server's message length.
    outBuf_.assign(len, 0);
}

void Query::rebuildInputMetadata()
{
    Status& s = st();
    // Starts from the server's input metadata and overwrites the type, subtype, length, scale and
    // character set of every slot from slots_; the loop stops at the first failure.
    Firebird::IMetadataBuilder* b = inMeta_->getBuilder(&s);
    s.check(db_);
    Firebird::IMessageMetadata* m = nullptr;
    for (unsigned i = 0; i < slots_.size() && !s.failed(); ++i) {
        const Slot& sl = slots_[i];
        b->setType(&s, i, sl.type);
        if (s.failed())
            break;
        b->setSubType(&s, i, sl.subType);
        if (s.failed())
            break;
        b->setLength(&s, i, sl.length);
        if (s.failed())
            break;
        b->setScale(&s, i, sl.scale);
        if (s.failed())
            break;
        b->setCharSet(&s, i, sl.charSet);
    }
    if (!s.failed())
        m = b->getMetadata(&s);
    // The builder is released before the check, so a failure does not leave it behind.
    detail::releaseInterface(b);
    s.check(db_);
    if (useMeta_)
        detail::releaseInterface(useMeta_);
    useMeta_ = m;
    for (unsigned i = 0; i < slots_.size(); ++i) {
        // Offsets are read again, because new types and lengths move the slots within the message.
        slots_[i].offset = m->getOffset(&s, i);
        slots_[i].nullOffset = m->getNullOffset(&s, i);
    }
    const unsigned len = m->getMessageLength(&s);
    s.check(db_);
    // The input buffer is resized to the new length and zeroed.
    inBuf_.assign(len, 0);
}

namespace {
bool isIntType(unsigned t)
{
    return t == SQL_SHORT || t == SQL_LONG || t == SQL_INT64;
}
bool isTextType(unsigned t)
{
    return t == SQL_TEXT || t == SQL_VARYING;
}
bool fits(unsigned t, qint64 v)
{
    // Only the SMALLINT and INTEGER ranges are checked; every other type accepts any value.
    switch (t) {
    case SQL_SHORT: return v >= std::numeric_limits<short>::min() && v <= std::numeric_limits<short>::max();
    case SQL_LONG: return v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max();
    default: return true;
    }
}
} // namespace

void Query::fillInput()
{
    const unsigned count = static_cast<unsigned>(slots_.size());
    if (!count)
        return;
    // First pass: the wire type each value needs. Server types are kept
    // where the value fits them; otherwise the server converts (and reports
    // overflow or truncation itself).
    bool rebuild = false;
    // Copied only when a type changes: a statement run again with values
    // of the same kinds, the common case, costs no copy per execution.
    thread_local std::vector<Slot> want;
    for (unsigned i = 0; i < count; ++i) {
        const Param* p = paramBySlot_[i];
        const Slot& d = declared_[i];
        Slot w = slots_[i];
        // Replaces all five layout fields of the slot being decided at once.
        auto setT = [&](unsigned t, unsigned len, int scale, unsigned cs, int sub) {
            w.type = t;
            w.length = len;
            w.scale = scale;
            w.charSet = cs;
            w.subType = sub;
        };
        switch (p->kind_) {
        // NULL keeps whatever type the slot already has.
        case Param::Kind::Null: break;
        case Param::Kind::Int:
        case Param::Kind::Bool: {
            const qint64 v = p->i_;
            // A boolean value for a BOOLEAN column is sent natively.
            if (p->kind_ == Param::Kind::Bool && d.type == SQL_BOOLEAN)
                setT(SQL_BOOLEAN, 1, 0, 0, 0);
            else if (isIntType(d.type)) {
                const qint64 m = pow10(-d.scale);
                // An integer value for a scaled integer column is sent in the column's type only
                // when multiplying by 10^-scale cannot overflow and the result fits. Example: 5
                // for SMALLINT scale -2 gives 500, which is kept; 400 gives 40000, which is too
                // big, so it goes as INT64 scale 0.
                const bool ok = d.scale <= 0 && m && (v == 0 || (std::llabs(v) <= std::numeric_limits<qint64>::max() / m));
                if (ok && fits(d.type, v * m))
                    setT(d.type, d.length, d.scale, 0, d.subType);
                else
                    setT(SQL_INT64, 8, 0, 0, 0);
            } else if (d.type == SQL_FLOAT || d.type == SQL_DOUBLE)
                setT(d.type, d.length, 0, 0, 0);
            else
                setT(SQL_INT64, 8, 0, 0, 0);
            break;
        }
        case Param::Kind::Double:
            if (d.type == SQL_FLOAT || d.type == SQL_DOUBLE)
                setT(d.type, d.length, 0, 0, 0);
            else
                setT(SQL_DOUBLE, 8, 0, 0, 0);
            break;
        case Param::Kind::Text:
        case Param::Kind::Bytes: {
            // At least one byte, even for empty text.
            const unsigned need = static_cast<unsigned>(std::max<size_t>(1, p->bytes_.size()));
            // Blob columns keep their character set and subtype; the value is written as a new
            // blob in the second pass.
            if (d.type == SQL_BLOB)
                setT(SQL_BLOB, 8, 0, d.charSet, d.subType);
            else {
                // Text columns keep their character set. For other columns, Bytes values use set 1
                // and Text values use the connection's set, or 0 when it reports none.
                unsigned cs = isTextType(d.type) ? d.charSet
                                                 : (p->kind_ == Param::Kind::Bytes ? 1u : static_cast<unsigned>(std::max(0, db_->charsetId())));
                // For text columns the length is never below the declared one.
                unsigned len = std::max(need, isTextType(d.type) ? d.length : 0u);
                // grow only, so a loop over values of varying length rebuilds rarely
                if (slots_[i].type == SQL_VARYING && slots_[i].charSet == cs)
                    len = std::max(len, slots_[i].length);
                // Checked after the grow-only widening, so a slot enlarged by an earlier value
                // also counts.
                if (len > 32765)
                    throw FbUsageError(QStringLiteral("Text parametru %1 je delší než 32765 bajtů; "
                                                      "takový text lze uložit jen do pole typu BLOB.")
                                           .arg(p->name_));
                setT(SQL_VARYING, len, 0, cs, 0);
            }
            break;
        }
        case Param::Kind::Date:
            // A date for a TIMESTAMP column is sent as a timestamp at midnight.
            setT(d.type == SQL_TIMESTAMP ? SQL_TIMESTAMP : SQL_TYPE_DATE, d.type == SQL_TIMESTAMP ? 8 : 4, 0, 0, 0);
            break;
        case Param::Kind::Time: setT(SQL_TYPE_TIME, 4, 0, 0, 0); break;
        case Param::Kind::Timestamp: setT(SQL_TIMESTAMP, 8, 0, 0, 0); break;
        }
        const Slot& c = slots_[i];
        // want is copied from slots_ only at the first difference; later changes go into that same
        // copy.
        if (w.type != c.type || w.length != c.length || w.scale != c.scale || w.charSet != c.charSet ||
            w.subType != c.subType) {
            if (!rebuild)
                want = slots_;
            rebuild = true;
            want[i] = w;
        }
    }
    if (rebuild) {
        // Replacing slots_ and rebuilding gives new offsets and a fresh, zeroed inBuf_ before the
        // values are written.
        slots_ = want;
        rebuildInputMetadata();
    }
    unsigned char* buf = inBuf_.data();
    for (unsigned i = 0; i < count; ++i) {
        const Param* p = paramBySlot_[i];
        const Slot& sl = slots_[i];
        unsigned char* v = buf + sl.offset;
        if (p->kind_ == Param::Kind::Null) {
            // A NULL sets the indicator to -1 and leaves the value bytes untouched.
            wr<short>(buf + sl.nullOffset, -1);
            continue;
        }
        wr<short>(buf + sl.nullOffset, 0);
        switch (sl.type) {
        case SQL_SHORT:
        case SQL_LONG:
        case SQL_INT64: {
            qint64 x = 0;
            if (p->kind_ == Param::Kind::Double)
                x = std::llround(p->d_ * pow10d(-sl.scale));
            else
                x = p->i_ * pow10(-sl.scale);
            // The first pass kept SMALLINT or INTEGER only for a scaled integer value that fits,
            // so these casts keep the value.
            if (sl.type == SQL_SHORT)
                wr<short>(v, static_cast<short>(x));
            else if (sl.type == SQL_LONG)
                wr<int>(v, static_cast<int>(x));
            else
                wr<qint64>(v, x);
            break;
        }
        case SQL_FLOAT: wr<float>(v, static_cast<float>(p->kind_ == Param::Kind::Double ? p->d_ : static_cast<double>(p->i_))); break;
        case SQL_DOUBLE: wr<double>(v, p->kind_ == Param::Kind::Double ? p->d_ : static_cast<double>(p->i_)); break;
        case SQL_BOOLEAN: *v = p->i_ ? 1 : 0; break;
        case SQL_VARYING:
            // Writes the 2-byte length, then the bytes; the first pass made the slot at least that
            // long.
            wr<unsigned short>(v, static_cast<unsigned short>(p->bytes_.size()));
            std::memcpy(v + 2, p->bytes_.data(), p->bytes_.size());
            break;
        // writeBlob creates the blob now, in the effective transaction, and puts its id into the
        // slot.
        case SQL_BLOB: writeBlob(p->bytes_, v, sl.subType); break;
        case SQL_TYPE_DATE: wr<ISC_DATE>(v, encodeDate(p->date_)); break;
        case SQL_TYPE_TIME: wr<ISC_TIME>(v, encodeTime(p->time_)); break;
        case SQL_TIMESTAMP:
            wr<ISC_DATE>(v, encodeDate(p->date_));
            // A Date value in a TIMESTAMP slot gets time 0, midnight.
            wr<ISC_TIME>(v + sizeof(ISC_DATE), p->kind_ == Param::Kind::Timestamp ? encodeTime(p->time_) : 0);
            break;
        default:
            // Any other slot type cannot be filled and raises a usage error.
            throw FbUsageError(QStringLiteral("Parametr %1 má typ, který nelze nastavit.").arg(p->name_));
        }
    }
}

void Query::ExecQuery()
{
    // Order matters: prepare if needed, close the previous cursor, make sure of a transaction,
    // fill the input (which may create blobs), and only then open or execute.
    ensurePrepared();
    Close();
    Transaction* t = effectiveTransaction();
    fillInput();
    Status& s = st();
    const bool hasCursor = IsSelect();
    fetched_ = 0;
    if (hasCursor) {
        Firebird::IResultSet* rs = stmt_->openCursor(&s, t->handle(), useMeta_, inBuf_.data(), outMeta_, 0);
        s.check(db_);
        cursor_ = rs;
        cursorTr_ = t;
        // The transaction knows its cursors, so it can call cursorLost before it ends.
        t->registerCursor(this);
        bof_ = true;
        eof_ = false;
        // With GoToFirstRecordOnExecute the first row is fetched at once, setting fetched_ to 1
        // when there is one.
        if (GoToFirstRecordOnExecute)
            Next();
        return;
    }
    const bool hasOutput = !fields_.empty();
    // A statement that is not a select but has output columns, such as an executable procedure,
    // delivers its one row straight into outBuf_.
    stmt_->execute(&s, t->handle(), useMeta_, inBuf_.empty() ? nullptr : inBuf_.data(), hasOutput ? outMeta_ : nullptr,
                   hasOutput ? outBuf_.data() : nullptr);
    s.check(db_);
    if (hasOutput) {
        // singleRow_ marks that row as current, so the next call of Next ends it.
        singleRow_ = true;
        eof_ = false;
        bof_ = true;
        fetched_ = 1;
    } else {
        eof_ = true;
    }
}

void Query::ExecImmediate()
{
    Unprepare();
    Transaction* t = effectiveTransaction();
    const QString text = SQLText();
    // With ParamCheck, text that has any :name or ? marker is refused, since there is no input
    // message to carry values; without ParamCheck there is no such check.
    if (ParamCheck && !parseParams(text).names.isEmpty())
        throw FbUsageError(QStringLiteral("Příkaz s parametry nelze provést bez přípravy."));
    if (isBlank(text))
        throw FbUsageError(QStringLiteral("Dotaz nemá text příkazu SQL."));
    // Into a buffer kept from statement to statement.
    std::string& bytes = immediateBytes_;
    db_->toDbBytesInto(text, bytes);
    Status& s = st();
    db_->att_->execute(&s, t->handle(), static_cast<unsigned>(bytes.size()), bytes.c_str(),
                       static_cast<unsigned>(db_->SQLDialect), nullptr, nullptr, nullptr, nullptr);
    s.check(db_);
    fetched_ = 0;
    eof_ = true;
}

bool Query::Next()
{
    // The single row from execute is already current, so the first Next after it only ends it and
    // returns false.
    if (singleRow_) {
        singleRow_ = false;
        eof_ = true;
        return false;
    }
    if (!cursor_) {
        eof_ = true;
        return false;
    }
    // A cursor that has delivered rows and reached its end is not fetched from again.
    if (eof_ && fetched_ > 0)
        return false;
    Status& s = st();
    const int r = cursor_->fetchNext(&s, outBuf_.data());
    s.check(db_);
    if (r == Firebird::IStatus::RESULT_OK) {
        ++fetched_;
        // bof_ is true only while the first row is current.
        bof_ = fetched_ == 1;
        eof_ = false;
        return true;
    }
    eof_ = true;
    return false;
}

qint64 Query::RowsAffected()
{
    // -1 when no statement is prepared; otherwise the server's count for the last execution.
    if (!stmt_)
        return -1;
    Status& s = st();
    const ISC_UINT64 n = stmt_->getAffectedRecords(&s);
    s.check(db_);
    return static_cast<qint64>(n);
}

int Query::ParamCount()
{
    // Prepares lazily only when connected with SQL text; otherwise the current, possibly empty,
    // list is counted without throwing.
    if (db_ && db_->Connected() && !SQL.isEmpty())
        ensurePrepared();
    return static_cast<int>(params_.size());
}

int Query::FieldCount()
{
    if (db_ && db_->Connected() && !SQL.isEmpty())
        ensurePrepared();
    return static_cast<int>(fields_.size());
}

Param& Query::Params(int i)
{
    ensurePrepared();
    // The index counts Param objects, where same-named markers are merged, not input slots.
    if (i < 0 || i >= ParamCount())
        throw FbUsageError(QStringLiteral("Parametr číslo %1 neexistuje.").arg(i));
    return *params_[static_cast<size_t>(i)];
}

Param* Query::FindParam(const QString& name)
{
    ensurePrepared();
    // Case-insensitive linear search; the first match wins.
    for (auto& p : params_)
        if (p->name_.compare(name, Qt::CaseInsensitive) == 0)
            return p.get();
    return nullptr;
}

Param& Query::ParamByName(const QString& name)
{
    if (Param* p = FindParam(name))
        return *p;
    throw FbUsageError(QStringLiteral("Parametr '%1' neexistuje.").arg(name));
}

Field& Query::Fields(int i)
{
    ensurePrepared();
    if (i < 0 || i >= FieldCount())
        throw FbUsageError(QStringLiteral("Sloupec číslo %1 neexistuje.").arg(i));
    return *fields_[static_cast<size_t>(i)];
}

Field* Query::FindField(const QString& name)
{
    ensurePrepared();
    // Matches names after the duplicate renaming, so "ID1" finds the second ID column.
    for (auto& f : fields_)
        if (f->name_.compare(name, Qt::CaseInsensitive) == 0)
            return f.get();
    return nullptr;
}

Field& Query::FieldByName(const QString& name)
{
    if (Field* f = FindField(name))
        return *f;
    // Same wording as the component set's "Field ... not found", in Czech.
    throw FbUsageError(QStringLiteral("Sloupec '%1' nebyl nalezen.").arg(name));
}

QByteArray Query::readBlob(const unsigned char* blobId)
{
    // A cursor's transaction is used when there is one, so a blob id from a fetched row opens in
    // the transaction that read it.
    Transaction* t = cursorTr_ ? cursorTr_ : effectiveTransaction();
    ISC_QUAD id;
    std::memcpy(&id, blobId, sizeof id);
    Status& s = st();
    Firebird::IBlob* blob = db_->att_->openBlob(&s, t->handle(), &id, 0, nullptr);
    s.check(db_);
    QByteArray out;
    // Segments of up to 32768 bytes are read into this stack buffer and appended.
    char buf[32768];
    for (;;) {
        unsigned got = 0;
        const int r = blob->getSegment(&s, sizeof buf, buf, &got);
        if (s.failed()) {
            // The error is copied out of the status before the blob is released, then thrown.
            FbError e = detail::errorFromStatus(s.raw()->getErrors(), db_);
            detail::releaseInterface(blob);
            throw e;
        }
        // A whole segment and a partial one (RESULT_SEGMENT) are both appended; any other result
        // ends the read.
        if (r == Firebird::IStatus::RESULT_OK || r == Firebird::IStatus::RESULT_SEGMENT)
            out.append(buf, static_cast<qsizetype>(got));
        else
            break;
    }
    blob->close(&s);
    // A failed close only releases the blob; the data read is still returned.
    if (s.failed())
        detail::releaseInterface(blob);
    return out;
}

// Creates a blob in the effective transaction and writes the data in chunks of at most 32768
// bytes; empty data gives an empty blob.
void Query::writeBlob(const std::string& data, unsigned char* blobIdOut, int /*subType*/)
{
    Transaction* t = effectiveTransaction();
    ISC_QUAD id{};
    Status& s = st();
    Firebird::IBlob* blob = db_->att_->createBlob(&s, t->handle(), &id, 0, nullptr);
    s.check(db_);
    for (size_t pos = 0; pos < data.size();) {
        const unsigned n = static_cast<unsigned>(std::min<size_t>(32768, data.size() - pos));
        blob->putSegment(&s, n, data.data() + pos);
        if (s.failed()) {
            FbError e = detail::errorFromStatus(s.raw()->getErrors(), db_);
            // On a write failure the blob is cancelled; when cancelling fails too, the interface
            // is released directly.
            blob->cancel(&s);
            if (s.failed())
                detail::releaseInterface(blob);
            throw e;
        }
        pos += n;
    }
    blob->close(&s);
    if (s.failed()) {
        FbError e = detail::errorFromStatus(s.raw()->getErrors(), db_);
        detail::releaseInterface(blob);
        throw e;
    }
    // The id reaches the slot only after the close succeeded.
    std::memcpy(blobIdOut, &id, sizeof id);
}

} // namespace qd::fb
