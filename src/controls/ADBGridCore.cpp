/*
 * Stateless helpers behind the grid take values and return new ones. Column widths arrive as
 * vectors where -1 means a hidden column. They are stretched to fill the client width, the last
 * shown column is filled, and a drag is balanced against the neighbouring column. Other functions
 * check the text typed for hot-find, shorten titles and build the lines of record information.
 * They also build the selection-table SQL after checking each name as an identifier, and map
 * record codes to image indexes.
 */
#include "controls/ADBGridCore.h"

#include <QRegularExpression>

#include <cmath>
#include <stdexcept>

namespace {

int showingCount(const std::vector<int>& w)
{
    int n = 0;
    for (int x : w)
        n += x >= 0 ? 1 : 0;
    return n;
}

int lastShowing(const std::vector<int>& w)
{
    for (int i = static_cast<int>(w.size()) - 1; i >= 0; --i)
        if (w[static_cast<size_t>(i)] >= 0)
            return i;
    return -1;
}

} // namespace

std::vector<int> p_StretchWidths(const std::vector<int>& pWidths, int pClientWidth, bool pIndicator)
{
    std::vector<int> out = pWidths;
    const int n = showingCount(pWidths);
    if (n == 0)
        return out;
    long long total = 0;
    for (int x : pWidths)
        if (x >= 0)
            total += x;
    // One pixel is reserved per shown column plus one more, and another 11 with the indicator.
    const long double available = pClientWidth - n - 1 - (pIndicator ? 11 : 0);
    // With all shown widths zero the divisor is 1, so every exact share is zero.
    const long double divisor = total == 0 ? 1 : static_cast<long double>(total);
    long double carry = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        if (pWidths[i] < 0)
            continue;
        // For example, widths {1,1} and client 204 without indicator give 201 available and 100.5
        // each. The first rounds to 100 with carry 0.5, and the second rounds to 100 and takes the
        // whole carry to become 101, assuming both exceed kMinColumnWidth.
        const long double exact = pWidths[i] / divisor * available;
        // Halves to even, as the carry below expects.
        const long double rounded = std::nearbyint(exact);
        int width = static_cast<int>(rounded);
        carry += exact - rounded;
        // A width raised to kMinColumnWidth is not taken out of the carry, so the total can pass
        // the available width; a zero width stays zero.
        if (width > 0 && width < kMinColumnWidth)
            width = kMinColumnWidth;
        const long long whole = static_cast<long long>(std::trunc(carry));
        if (whole != 0) {
            width += static_cast<int>(whole);
            carry -= whole;
        }
        out[i] = width;
    }
    return out;
}

std::vector<int> p_FillLastColumnWidths(const std::vector<int>& pWidths, int pClientWidth, bool pIndicator)
{
    std::vector<int> out = pWidths;
    const int last = lastShowing(pWidths);
    if (last < 0)
        return out;
    int sum = 0;
    for (int x : pWidths)
        if (x >= 0)
            sum += x;
    // For example, {100,-1,50} with client 200 and no indicator gives 200+50-0-2-150-1 = 97 for
    // the last column. A result below 1 leaves the widths as they were.
    const int width = pClientWidth + pWidths[static_cast<size_t>(last)] - (pIndicator ? 11 : 0)
        - showingCount(pWidths) - sum - 1;
    if (width >= 1)
        out[static_cast<size_t>(last)] = width;
    return out;
}

// The vector already holds the dragged column's new width, and pOldWidth is its width before the
// drag. The total is kept by taking the change from the next shown column. For example, {80,100}
// with old width 100 and delta -20 gives {80,120} when kMinColumnWidth is at most 80. The last
// shown column cannot be resized and gets its old width back.
std::vector<int> p_ColumnResizedWidths(const std::vector<int>& pWidths, int pCol, int pDelta, int pOldWidth)
{
    std::vector<int> w = pWidths;
    if (pCol < 0 || pCol >= static_cast<int>(w.size()))
        return w;
    const int last = lastShowing(w);
    const size_t c = static_cast<size_t>(pCol);
    if (pCol == last || last < 0) {
        w[c] = pOldWidth;
        return w;
    }
    int nextIndex = pCol + 1;
    for (int i = pCol + 1; i < static_cast<int>(w.size()); ++i)
        if (w[static_cast<size_t>(i)] >= 0) {
            nextIndex = i;
            break;
        }
    // No shown column follows pCol, so nothing can give way.
    if (nextIndex >= static_cast<int>(w.size()))
        return w;
    const size_t next = static_cast<size_t>(nextIndex);
    auto shift = [&] {
        w[next] -= pDelta;
        w[c] = pOldWidth + pDelta;
    };
    if (pDelta < 0) {
        // The shrink test reads the dragged column's new width, not pOldWidth plus pDelta.
        if (w[c] >= kMinColumnWidth) {
            shift();
        } else {
            // What the dragged column gave up beyond the minimum goes to its
            // neighbour, so both stay at or above the minimum.
            w[next] += pOldWidth - kMinColumnWidth;
            w[c] = kMinColumnWidth;
        }
    } else {
        if (w[next] - pDelta >= kMinColumnWidth) {
            shift();
        } else {
            // A grow that would squeeze the neighbour below the minimum stops there: the dragged
            // column takes only what the neighbour had above it.
            w[c] = w[next] + pOldWidth - kMinColumnWidth;
            w[next] = kMinColumnWidth;
        }
    }
    return w;
}

bool p_IsSqlIdentifier(const QString& pName)
{
    // An ASCII letter followed by at most 62 letters, digits, underscores or dollars; every table
    // or column name passes this before it is put into SQL text.
    static const QRegularExpression re(QStringLiteral("^[A-Za-z][A-Za-z0-9_$]{0,62}$"));
    return re.match(pName).hasMatch();
}

// Drops one leading zero and the zero after each dot or colon, for example "08:05" becomes "8:5".
QString p_NormalizeNumberText(const QString& pText)
{
    QString t = pText;
    if (t.isEmpty())
        return t;
    if (t.startsWith(QLatin1Char('0')))
        t.remove(0, 1);
    t.replace(QLatin1String(".0"), QLatin1String("."));
    t.replace(QLatin1String(":0"), QLatin1String(":"));
    return t;
}

// One character always stays, for example "007" gives "7" and "000" gives "0".
QString p_StripLeadingZeros(const QString& pText)
{
    QString t = pText;
    while (t.size() >= 2 && t.startsWith(QLatin1Char('0')))
        t.remove(0, 1);
    return t;
}

// Returns whether the key was taken. Codes below 32 or above 382 are refused for every kind. For a
// number, a dot is typed as a comma and only one comma is allowed, so "12" and '.' give "12,", and
// a further ',' is refused.
bool p_HotFindAppend(THotFindKind pKind, QString& pText, QChar pKey)
{
    const ushort code = pKey.unicode();
    if (code < 32 || code > 382)
        return false;
    switch (pKind) {
    case THotFindKind::Date:
        if (!(pKey.isDigit() || pKey == QLatin1Char('.') || pKey == QLatin1Char(':')))
            return false;
        pText += pKey;
        return true;
    case THotFindKind::Text:
        pText += pKey;
        return true;
    case THotFindKind::Number:
        if (code >= '0' && code <= '9') {
            pText += pKey;
            return true;
        }
        if ((pKey == QLatin1Char(',') || pKey == QLatin1Char('.')) && !pText.contains(QLatin1Char(','))) {
            pText += QLatin1Char(',');
            return true;
        }
        return false;
    }
    return false;
}

// Characters are chopped from the end until the text and the mark fit. A right-justified title
// uses a single dot. The result is empty when even the mark alone is too wide.
QString p_ShortenTitle(const QString& pCaption, int pMaxWidth, bool pRightJustified,
    const std::function<int(const QString&)>& pTextWidth)
{
    if (pTextWidth(pCaption) <= pMaxWidth)
        return pCaption;
    // The mark is measured with the text: a cut that leaves no room for it
    // would show a title that looks whole.
    const QString mark = pRightJustified ? QStringLiteral(".") : QStringLiteral("...");
    QString s = pCaption;
    while (!s.isEmpty()) {
        s.chop(1);
        if (pTextWidth(s + mark) <= pMaxWidth)
            return s + mark;
    }
    return QString();
}

// For example, form F, grid G and add-name A give "F_G_A"; without an add-name the result is
// "F_G".
QString p_GridIdentifier(const QString& pFormName, const QString& pGridName, const QString& pAddName)
{
    QString id = pFormName + QLatin1Char('_') + pGridName;
    if (!pAddName.isEmpty())
        id += QLatin1Char('_') + pAddName;
    return id;
}

QString p_OriginLine(const QString& pFieldName, const QString& pOrigin)
{
    // Field names under 7 characters get three tabs and names under 15 get two, so the origins
    // line up.
    const QString tabs = pFieldName.size() < 7 ? QStringLiteral("\t\t\t")
        : pFieldName.size() < 15               ? QStringLiteral("\t\t")
                                               : QStringLiteral("\t");
    return QStringLiteral("\r\n") + pFieldName + QStringLiteral(": ") + tabs + pOrigin;
}

// Only pValue's nullness is used; the text shown otherwise is pText.
QString p_ValueLine(const QString& pName, const QVariant& pValue, const QString& pText)
{
    return QStringLiteral("\r\n") + pName
        + (pValue.isNull() ? QStringLiteral(": <null>") : QStringLiteral(": ") + pText);
}

// For example, {"it's", "x"} gives "' it''s ' + #13#10 + " and "' x '": quotes are doubled, a
// space is kept inside each quote, and every line but the last gets the joiner.
QStringList p_LiteralLines(const QStringList& pLines)
{
    QStringList out;
    for (qsizetype i = 0; i < pLines.size(); ++i) {
        QString s = pLines.at(i);
        s.replace(QLatin1String("'"), QLatin1String("''"));
        s = QStringLiteral("' ") + s + QStringLiteral(" '");
        if (i + 1 < pLines.size())
            s += QStringLiteral(" + #13#10 + ");
        out << s;
    }
    return out;
}

// Takes the text from the first quote to the last one, turns doubled quotes back into one and
// stops at the first single quote, so "' it''s ' + #13#10 + " gives " it's ". A line without a
// quote comes back unchanged.
QString p_UnquoteLiteralLine(const QString& pLine)
{
    const qsizetype first = pLine.indexOf(QLatin1Char('\''));
    if (first < 0)
        return pLine;
    QString quoted = pLine.mid(first, 100000);
    quoted.truncate(quoted.lastIndexOf(QLatin1Char('\'')) + 1);
    QString out;
    for (qsizetype i = 1; i < quoted.size(); ++i) {
        if (quoted.at(i) == QLatin1Char('\'')) {
            if (i + 1 < quoted.size() && quoted.at(i + 1) == QLatin1Char('\'')) {
                out += QLatin1Char('\'');
                ++i;
                continue;
            }
            break;
        }
        out += quoted.at(i);
    }
    return out;
}

namespace {

void requireIdentifier(const QString& name, const char* what)
{
    // The exception names the role of the bad name; p_ChangeSelection catches it.
    if (!p_IsSqlIdentifier(name))
        throw std::invalid_argument(std::string(what) + " is not an SQL identifier: " + name.toStdString());
}

} // namespace

// Every condition filters by the user; key and refining values stay bound parameters. For example,
// (true, "ID", "") gives "(UZIV=:UZIV) AND (ID=:VALUE)".
QString p_SelectionWhere(bool pWithKey, const QString& pKeyColumn, const QString& pRefineColumn)
{
    QString s = QStringLiteral("(UZIV=:UZIV)");
    if (pWithKey) {
        requireIdentifier(pKeyColumn, "key column");
        s += QStringLiteral(" AND (%1=:VALUE)").arg(pKeyColumn);
    }
    if (!pRefineColumn.isEmpty()) {
        requireIdentifier(pRefineColumn, "refining column");
        s += QStringLiteral(" AND (%1=:VALUE2)").arg(pRefineColumn);
    }
    return s;
}

QString p_SelectionInsertSql(const QString& pTable, const QString& pKeyColumn, const QString& pRefineColumn)
{
    requireIdentifier(pTable, "selection table");
    requireIdentifier(pKeyColumn, "key column");
    const bool refine = !pRefineColumn.isEmpty();
    if (refine)
        requireIdentifier(pRefineColumn, "refining column");
    // For example, table T, key ID and refining column R give "insert into T (UZIV, ID,R) values
    // (:UZIV,:VALUE,:VALUE2)".
    return QStringLiteral("insert into %1 (UZIV, %2%3) values (:UZIV,:VALUE%4)")
        .arg(pTable, pKeyColumn, refine ? QStringLiteral(",") + pRefineColumn : QString(),
            refine ? QStringLiteral(",:VALUE2") : QString());
}

QString p_SelectionDeleteSql(const QString& pTable, const QString& pKeyColumn, const QString& pRefineColumn)
{
    requireIdentifier(pTable, "selection table");
    return QStringLiteral("delete from %1 where %2")
        .arg(pTable, p_SelectionWhere(true, pKeyColumn, pRefineColumn));
}

QString p_SelectionDeleteAllSql(const QString& pTable)
{
    requireIdentifier(pTable, "selection table");
    // Removes all of the user's marks in the table, whatever their key or refining value.
    return QStringLiteral("delete from %1 where (UZIV=:UZIV)").arg(pTable);
}

QString p_ConfirmUnmarkAllText(const QString& pTable)
{
    // The table name is compared in upper case, so any spelling of ZMENA_VYBER gets the longer
    // question.
    if (pTable.toUpper() == QLatin1String("ZMENA_VYBER"))
        return QStringLiteral(
            "Opravdu si přejete odznačit veškeré skladové pohyby všech typů a na všech skladových "
            "místech?");
    return QStringLiteral("Opravdu si přejete odznačit veškeré záznamy?");
}

int p_MovementSignIcon(int pSign)
{
    switch (pSign) {
    case 0:
        return 88;
    case 1:
        return 91;
    case 2:
        return 89;
    case 3:
        return 90;
    case 4:
        return 92;
    // Any sign outside 0 to 4 has no image.
    default:
        return -1;
    }
}

int p_ItemTypeIcon(const QString& pTypPol)
{
    // Only "O" and "S" in that exact case have an image.
    if (pTypPol == QLatin1String("O"))
        return 97;
    if (pTypPol == QLatin1String("S"))
        return 108;
    return -1;
}

int p_TypSklPohybuIndex(const QVariant& pSign, const QString& pTyp, const QString& pFaze)
{
    // A sign present decides alone; the type and phase matter only without one.
    if (!pSign.isNull() && pSign.isValid())
        return p_MovementSignIcon(pSign.toInt());
    if (pTyp == QLatin1String("X"))
        return 92;
    if (pFaze.isEmpty())
        return -1;
    const QChar f = pFaze.at(0);
    const bool outside = QStringLiteral("AFHNSV").contains(f);
    const bool inside = f >= QLatin1Char('I') && f <= QLatin1Char('M');
    if (pTyp == QLatin1String("I"))
        return outside ? 88 : inside ? 91 : -1;
    if (pTyp == QLatin1String("O"))
        return (outside && f != QLatin1Char('S')) ? 90 : inside ? 89 : -1;
    return -1;
}

int p_FazeSklPohybuIndex(const QString& pFazeOrPlatba)
{
    static const struct {
        const char* values[4];
        int index;
    } kMap[] = {
        { { "A", "L", nullptr, nullptr }, 82 },
        { { "H", "J", "-H-", "-J-" }, 83 },
        { { "F", "I", "-F-", "-I-" }, 84 },
        { { "V", "M", nullptr, nullptr }, 85 },
        { { "N", "K", "-N-", "-K-" }, 81 },
        { { "S", nullptr, nullptr, nullptr }, 86 },
    };
    // Exact, case-sensitive matches; null slots are skipped, and an unknown text gives -1.
    for (const auto& row : kMap)
        for (const char* v : row.values)
            if (v && pFazeOrPlatba == QLatin1String(v))
                return row.index;
    return -1;
}

int p_SubjectTypeIcon(const QString& pSubjectType)
{
    if (pSubjectType == QLatin1String("M"))
        return 65;
    if (pSubjectType == QLatin1String("Z"))
        return 67;
    // Any other type, the empty string included, gets 63.
    return 63;
}

int p_TypSubjektuIndex(const QString& pTypSub, bool pOwnSubject, const std::function<QString()>& pSubjectType)
{
    int own = -1;
    if (pTypSub == QLatin1String("F"))
        own = 62;
    else if (pTypSub == QLatin1String("Z"))
        own = 66;
    else if (pTypSub == QLatin1String("M") || pTypSub == QLatin1String("B"))
        own = 64;
    // The subject-type callback is called only for F, Z, M or B on a subject that is not the own
    // one; without a callback the empty type gives 63.
    if (own >= 0)
        return pOwnSubject ? own : p_SubjectTypeIcon(pSubjectType ? pSubjectType() : QString());
    if (pTypSub == QLatin1String("O"))
        return 69;
    if (pTypSub == QLatin1String("X"))
        return 68;
    return -1;
}

bool p_IsTrueValue(const QVariant& pValue)
{
    if (pValue.isNull() || !pValue.isValid())
        return false;
    switch (pValue.metaType().id()) {
    case QMetaType::Bool:
        return pValue.toBool();
    case QMetaType::QString:
    case QMetaType::QByteArray:
        // Only an exact upper-case "X" after trimming is true, so " X " is true while "x" and the
        // string "1" are false.
        return pValue.toString().trimmed() == QLatin1String("X");
    default: {
        bool ok = false;
        const double d = pValue.toDouble(&ok);
        // Other types are true when they convert to a nonzero number; a value that cannot convert
        // is false.
        return ok && d != 0;
    }
    }
}
