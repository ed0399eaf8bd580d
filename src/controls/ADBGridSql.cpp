/*
 * Tokenises a select statement, finds the outermost query's ORDER BY, first select list and FROM,
 * and rewrites the ORDER BY so that a clicked grid column leads it. p_SqlTokens gives every token
 * its parenthesis depth. Statement keeps the tokens that are neither blank nor comment and locates
 * the clauses at depth 0. sortKey turns the clicked column's position, field name and origin into
 * the terms to write and the forms an old term may use, and termMatches finds such an old term.
 * p_RewriteOrderBy then builds a clause of at most three terms and writes it into the original
 * lines through LineText, leaving the rest of the layout as it was; problems are thrown as
 * std::invalid_argument.
 */
#include "controls/ADBGridSql.h"

#include "platform/firebird/fbidentifier.h"

#include <QRegularExpression>

#include <stdexcept>

namespace {

using K = TSqlTokenKind;

// The message reaches the exception through toStdString, which encodes it as UTF-8.
[[noreturn]] void fail(const QString& text) { throw std::invalid_argument(text.toStdString()); }

// Word characters follow QChar's Unicode classes, so accented letters start and continue words;
// "$" may continue a word but not start one.
bool isWordStart(QChar c) { return c.isLetter() || c == QLatin1Char('_'); }
bool isWordChar(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$'); }

// Only for the digits after a "0x" prefix.
bool isHexDigit(QChar c)
{
    return c.isDigit() || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// The closing delimiter of a q'…' literal.
QChar closingOf(QChar c)
{
    switch (c.unicode()) {
    case '(':
        return QLatin1Char(')');
    case '[':
        return QLatin1Char(']');
    case '{':
        return QLatin1Char('}');
    case '<':
        return QLatin1Char('>');
    // Any other delimiter closes itself, so q'!abc!' ends at "!'".
    default:
        return c;
    }
}

// Past the closing quote of a run opened at i; a doubled quote stays inside.
qsizetype endOfQuoted(const QString& s, qsizetype i, QChar q, bool& closed)
{
    // Example: for 'a''b' opened at i = 0, the quote at 2 is followed by one at 3, so j jumps to
    // 3; the quote at 5 closes the run and 6 is returned. When no quote closes it, closed is false
    // and the whole rest of the text belongs to the run.
    for (qsizetype j = i + 1; j < s.size(); ++j) {
        if (s.at(j) != q)
            continue;
        if (j + 1 < s.size() && s.at(j + 1) == q) {
            ++j;
            continue;
        }
        closed = true;
        return j + 1;
    }
    closed = false;
    return s.size();
}

// Drops the first and last character and halves doubled quotes: "a""b" gives a"b. The text must
// include both quotes.
QString unquoteName(const QString& quoted)
{
    QString inner = quoted.mid(1, quoted.size() - 2);
    inner.replace(QLatin1String("\"\""), QLatin1String("\""));
    return inner;
}

// Stricter than the tokeniser's words: ASCII only, a letter first, so "_X" or a name with accented
// letters is rejected here.
bool isPlainIdentifier(const QString& word)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z][A-Za-z0-9_$]*$"));
    return re.match(word).hasMatch();
}

// A term of ORDER BY: significant-token indexes [begin, end); the expression
// ends at exprEnd, then COLLATE name, direction and NULLS FIRST/LAST follow
// in this order when written.
struct Term {
    int begin = 0;
    int end = 0;
    int exprEnd = 0;
    // Index of the COLLATE word; -1 when the term has none.
    int collateBegin = -1;
    // Index of the NULLS word; -1 when the term has none.
    int nullsBegin = -1;
    bool desc = false;
};

// An item of a select list: [begin, exprEnd) the expression, then the alias.
struct Item {
    int begin = 0;
    int exprEnd = 0;
    // Taken through name(), so upper-cased, or unquoted when it was written in double quotes.
    QString alias;
    // True for "*" and for "x.*"; a star item gets no alias.
    bool star = false;
};

// A table reference of a FROM clause; relation empty for a derived table.
struct FromRef {
    QString relation;
    QString alias;
};

// The outermost statement: where its last select begins, its ORDER BY, what
// follows the sort list, the first select's list and the last select's
// FROM. Parsing never throws; error says why the statement cannot be sorted.
class Statement {
public:
    explicit Statement(const QString& text);

    QString text;
    std::vector<TSqlToken> toks;
    std::vector<qsizetype> sig; // indexes of the tokens that are neither blank nor comment
    QString error;
    // Set by any UNION at depth 0; then only the select list of the first member is parsed and
    // FROM stays empty.
    bool isUnion = false;
    int orderBegin = -1; // ORDER
    // Also sig.size() when parsing stopped on an error, so p_StripOrderBy keeps every token.
    int tailBegin = 0; // the first token after the sort list, or sig.size()
    // Empty when the statement has no ORDER BY of its own.
    std::vector<Term> terms;
    std::vector<Item> items;
    std::vector<FromRef> from;

    int count() const { return static_cast<int>(sig.size()); }
    // k counts significant tokens only; sig maps it back to the full token list.
    const TSqlToken& at(int k) const { return toks[static_cast<size_t>(sig[static_cast<size_t>(k)])]; }
    QString raw(int k) const { return text.mid(at(k).Pos, at(k).Len); }
    int depth(int k) const { return at(k).Depth; }
    bool isWord(int k, const char* word) const
    {
        // Bounds are checked, so lookahead such as isWord(k + 1, ...) needs no range test.
        return k >= 0 && k < count() && at(k).Kind == K::Word
            && raw(k).compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
    }
    bool isSymbol(int k, char c) const
    {
        // Only the first character is compared; the tokeniser makes every Symbol token one
        // character long.
        return k >= 0 && k < count() && at(k).Kind == K::Symbol && text.at(at(k).Pos) == QLatin1Char(c);
    }
    // A word that can name a column or table (not a reserved word) or a quoted name.
    bool isName(int k) const
    {
        if (k < 0 || k >= count())
            return false;
        if (at(k).Kind == K::QuotedName)
            return true;
        // Reserved words are looked up upper-cased, so "select" is refused like "SELECT".
        return at(k).Kind == K::Word && !p_IsReservedWord(raw(k).toUpper());
    }
    // The name as the server stores it.
    QString name(int k) const { return at(k).Kind == K::QuotedName ? unquoteName(raw(k)) : raw(k).toUpper(); }
    // The text as written from the start of token a to the end of token b - 1.
    QString span(int a, int b) const
    {
        // Keeps the original layout and any comments between the two tokens; b must be greater
        // than a.
        const qsizetype start = at(a).Pos;
        return text.mid(start, at(b - 1).Pos + at(b - 1).Len - start);
    }
    // Tokens [a, b) without layout and comments, words upper-cased.
    QString normalized(int a, int b) const
    {
        // Lets "a+ b" and "A + B" compare equal (both "A + B"); strings and quoted names keep
        // their case.
        QStringList parts;
        for (int k = a; k < b; ++k)
            parts << (at(k).Kind == K::Word ? raw(k).toUpper() : raw(k));
        return parts.join(QLatin1Char(' '));
    }
    // Tokens [a, b) as one column reference.
    bool ref(int a, int b, TSqlRef& r) const
    {
        // Only NAME or QUALIFIER.NAME count; a function call or a three-part name is no reference.
        if (b - a == 1 && isName(a)) {
            r = { QString(), name(a) };
            return true;
        }
        if (b - a == 3 && isName(a) && isSymbol(a + 1, '.') && isName(a + 2)) {
            r = { name(a), name(a + 2) };
            return true;
        }
        return false;
    }
    bool isTail(int k) const
    {
        // These words and ";" end the sort list; whatever follows them is kept where it stands
        // when the clause is rewritten.
        return isWord(k, "ROWS") || isWord(k, "OFFSET") || isWord(k, "FETCH")
            || (isWord(k, "FOR") && isWord(k + 1, "UPDATE")) || (isWord(k, "WITH") && isWord(k + 1, "LOCK"))
            || isSymbol(k, ';');
    }
    // Past the parenthesis that closes the one at k.
    int skipParentheses(int k) const
    {
        // An opening parenthesis and its closing one carry the same depth in p_SqlTokens, which
        // this search relies on; an unclosed one runs to count().
        const int d = depth(k);
        for (int j = k + 1; j < count(); ++j)
            if (depth(j) == d && isSymbol(j, ')'))
                return j + 1;
        return count();
    }
    // Ranges [a, b) split at the commas of the same depth.
    std::vector<std::pair<int, int>> splitAtCommas(int a, int b) const
    {
        // The depth is taken from token a, so commas inside parentheses are ignored: "A, F(B, C)"
        // gives two ranges. "ID," gives an empty last range (2, 2), which the constructor reports.
        std::vector<std::pair<int, int>> parts;
        if (a >= b)
            return parts;
        const int d = depth(a);
        int start = a;
        for (int k = a; k < b; ++k)
            if (depth(k) == d && isSymbol(k, ',')) {
                parts.emplace_back(start, k);
                start = k + 1;
            }
        parts.emplace_back(start, b);
        return parts;
    }

    // The FROM entry a qualifier names as the server resolves it inside the
    // statement: an alias, or a table written without one.
    int qualifierIndex(const QString& q) const
    {
        // An alias wins; a table name matches only an entry written without an alias. Two entries
        // with the same alias or the same bare table give -1.
        if (const int a = single([&](const FromRef& f) { return f.alias == q; }); a >= 0)
            return a;
        return single([&](const FromRef& f) { return f.alias.isEmpty() && f.relation == q; });
    }
    // The FROM entry of a table the server names as a column's origin (the
    // table, whatever alias the statement gives it).
    int originIndex(const QString& q) const
    {
        // Unlike qualifierIndex, a table matches whatever its alias, because the server names the
        // table and not the alias; a table listed twice gives -1.
        if (const int a = single([&](const FromRef& f) { return f.alias == q; }); a >= 0)
            return a;
        return single([&](const FromRef& f) { return f.relation == q; });
    }

private:
    // The index of the only entry the predicate accepts; -1 when none does or more than one does.
    template <class P> int single(P pred) const
    {
        int found = -1;
        for (size_t i = 0; i < from.size(); ++i)
            if (pred(from[i])) {
                if (found >= 0)
                    return -1;
                found = static_cast<int>(i);
            }
        return found;
    }
    void parseTerms(int a, int b);
    void parseItems(int select);
    void parseFrom(int fromWord);
};

Statement::Statement(const QString& pText)
    : text(pText)
    , toks(p_SqlTokens(pText))
{
    for (size_t i = 0; i < toks.size(); ++i) {
        // The loop does not stop here, so sig is complete even for a statement that cannot be
        // sorted.
        if (!toks[i].Closed)
            error = QStringLiteral("Dotaz končí uvnitř řetězce, jména v uvozovkách nebo komentáře.");
        if (toks[i].Kind != K::Space && toks[i].Kind != K::Comment)
            sig.push_back(static_cast<qsizetype>(i));
    }
    const int n = count();
    // Set before any early return so that a statement with an error still covers all its tokens.
    tailBegin = n;
    if (!error.isEmpty())
        return;
    // Depth decides which ORDER BY, select list and FROM are the statement's
    // own: with a parenthesis left open or closed twice it decides wrongly.
    int open = 0;
    // The loop stops as soon as a closing parenthesis comes before its opening one, leaving open
    // negative, so that case fails the test below as well.
    for (int k = 0; k < n && open >= 0; ++k)
        open += isSymbol(k, '(') ? 1 : isSymbol(k, ')') ? -1 : 0;
    if (open != 0) {
        error = QStringLiteral("Dotaz nelze setřídit: v dotazu nejsou správně spárované závorky.");
        return;
    }
    int firstSelect = -1, lastUnion = -1;
    // Only depth 0 counts, so a SELECT or UNION inside a subquery, a derived table or a
    // parenthesised CTE body is not the statement's own.
    for (int k = 0; k < n; ++k) {
        if (depth(k) != 0)
            continue;
        if (firstSelect < 0 && isWord(k, "SELECT"))
            firstSelect = k;
        if (isWord(k, "UNION"))
            lastUnion = k;
    }
    // A WITH statement's own select follows the parenthesised CTE bodies, so the first SELECT at
    // depth 0 is the main one.
    const bool startsAsQuery = n > 0 && (isWord(0, "SELECT") || isWord(0, "WITH") || isSymbol(0, '('));
    if (!startsAsQuery || (firstSelect < 0 && lastUnion < 0)) {
        error = QStringLiteral("Dotaz není příkaz SELECT.");
        return;
    }
    isUnion = lastUnion >= 0;
    // A union's ORDER BY follows its last member, so the search starts after the last UNION;
    // otherwise it starts at the first select.
    const int body = isUnion ? lastUnion + 1 : firstSelect;
    for (int k = body; k < n; ++k) {
        if (depth(k) != 0)
            continue;
        // Only the first ORDER BY at depth 0 is taken; BY is skipped so it is not examined again
        // as a tail word.
        if (orderBegin < 0 && isWord(k, "ORDER") && isWord(k + 1, "BY") && depth(k + 1) == 0) {
            orderBegin = k;
            ++k;
            continue;
        }
        if (isTail(k)) {
            tailBegin = k;
            break;
        }
    }
    if (orderBegin >= 0) {
        parseTerms(orderBegin + 2, tailBegin);
        // "ORDER BY ID," (a term being written, or one taken out by hand):
        // the rewrite has no term there to keep, and the server would refuse
        // whatever it made of it.
        if (terms.empty()) {
            error = QStringLiteral("Dotaz nelze setřídit: za ORDER BY chybí, podle čeho třídit.");
            return;
        }
        for (const Term& t : terms)
            if (t.begin == t.end) {
                error = QStringLiteral(
                    "Dotaz nelze setřídit: v ORDER BY je čárka, před kterou nebo za kterou nic není.");
                return;
            }
    }
    // A statement made only of parenthesised union members has no SELECT at depth 0 and keeps an
    // empty item list.
    if (firstSelect >= 0)
        parseItems(firstSelect);
}

// The suffixes are stripped from the end in the reverse of their written order, each only while at
// least one token of expression remains: "NAME DESC" gives exprEnd = begin + 1 and desc, while a
// lone "DESC" stays the expression.
void Statement::parseTerms(int a, int b)
{
    for (const auto& [begin, end] : splitAtCommas(a, b)) {
        Term t;
        t.begin = begin;
        t.end = end;
        int e = end;
        if (e - begin >= 3 && isWord(e - 2, "NULLS") && (isWord(e - 1, "FIRST") || isWord(e - 1, "LAST"))) {
            t.nullsBegin = e - 2;
            e -= 2;
        }
        if (e - begin >= 2
            && (isWord(e - 1, "ASC") || isWord(e - 1, "ASCENDING") || isWord(e - 1, "DESC")
                || isWord(e - 1, "DESCENDING"))) {
            t.desc = isWord(e - 1, "DESC") || isWord(e - 1, "DESCENDING");
            --e;
        }
        if (e - begin >= 3 && isWord(e - 2, "COLLATE")) {
            t.collateBegin = e - 2;
            e -= 2;
        }
        t.exprEnd = e;
        terms.push_back(t);
    }
}

void Statement::parseItems(int select)
{
    const int n = count();
    int k = select + 1;
    // FIRST and SKIP each take one operand: a number, a parameter or a parenthesised expression.
    while (isWord(k, "FIRST") || isWord(k, "SKIP")) {
        ++k;
        k = isSymbol(k, '(') ? skipParentheses(k) : k + 1;
    }
    if (isWord(k, "DISTINCT") || isWord(k, "ALL"))
        ++k;
    // The first FROM at depth 0 ends the select list; without one no items are recorded.
    int fromWord = -1;
    for (int j = k; j < n; ++j)
        if (depth(j) == 0 && isWord(j, "FROM")) {
            fromWord = j;
            break;
        }
    if (fromWord < 0)
        return;
    for (const auto& [begin, end] : splitAtCommas(k, fromWord)) {
        Item item;
        item.begin = begin;
        item.exprEnd = end;
        item.star = (end - begin == 1 && isSymbol(begin, '*'))
            || (end - begin == 3 && isSymbol(begin + 1, '.') && isSymbol(begin + 2, '*'));
        // "expr AS name" always gives an alias; without AS the last name is an alias only after
        // something that ends an operand: "A.ID X" and "COUNT(*) C" get one, "A + B" does not.
        if (!item.star && end - begin >= 2 && isName(end - 1)) {
            if (isWord(end - 2, "AS")) {
                item.alias = name(end - 1);
                item.exprEnd = end - 2;
            } else {
                // An alias without AS follows the end of an operand.
                const K before = at(end - 2).Kind;
                const bool operandEnd = isSymbol(end - 2, ')') || before == K::QuotedName
                    || before == K::String || before == K::Number || before == K::Parameter
                    || (before == K::Word && isName(end - 2));
                if (operandEnd) {
                    item.alias = name(end - 1);
                    item.exprEnd = end - 1;
                }
            }
        }
        items.push_back(item);
    }
    // For a union the FROM found here belongs to the first member only, so it is not recorded.
    if (!isUnion)
        parseFrom(fromWord);
}

void Statement::parseFrom(int fromWord)
{
    // The FROM clause ends at the first of these words at depth 0, or at the tail.
    int end = tailBegin;
    for (int k = fromWord + 1; k < tailBegin; ++k)
        if (depth(k) == 0
            && (isWord(k, "WHERE") || isWord(k, "GROUP") || isWord(k, "HAVING") || isWord(k, "PLAN")
                || isWord(k, "ORDER") || isWord(k, "WINDOW"))) {
            end = k;
            break;
        }
    int k = fromWord + 1;
    while (k < end) {
        FromRef ref;
        // A derived table gives an entry with an empty relation, which can still carry an alias.
        if (isSymbol(k, '(')) {
            k = skipParentheses(k);
        } else if (isName(k)) {
            ref.relation = name(k);
            ++k;
            if (isSymbol(k, '('))
                k = skipParentheses(k); // a selectable procedure's arguments
        } else {
            ++k;
            continue;
        }
        if (isWord(k, "AS"))
            ++k;
        if (k < end && isName(k)) {
            ref.alias = name(k);
            ++k;
        }
        from.push_back(ref);
        // On to the next reference, past any join condition.
        while (k < end) {
            // Words before JOIN such as LEFT OUTER and the whole ON condition are consumed here up
            // to the next comma or JOIN at depth 0.
            const bool next = depth(k) == 0 && (isSymbol(k, ',') || isWord(k, "JOIN"));
            ++k;
            if (next)
                break;
        }
    }
}

// What the clicked column is in the statement: the term(s) to write and
// what tells an old term sorting by the same column.
struct SortKey {
    // The ORDER BY terms to write, as text.
    QStringList terms;
    // The origin's columns as written, in their order (several for an
    // origin that lists several columns).
    std::vector<TSqlRef> columns;
    // Every form of the column that an old term may use.
    std::vector<TSqlRef> refs;
    // The column's 1-based place in the result; 0 or less when it has none.
    int position = 0;
    QString fieldName;
    QString expression; // the select-list expression, normalised
};

// With a star in the list positions no longer line up with items, so then the item is found by its
// output name (the alias, else the referenced column's name). Two items with that name give
// nullptr.
const Item* itemFor(const Statement& st, const TSortColumn& col)
{
    bool stars = false;
    for (const Item& i : st.items)
        stars = stars || i.star;
    if (!stars && col.Position > 0 && col.Position <= static_cast<int>(st.items.size()))
        return &st.items[static_cast<size_t>(col.Position - 1)];
    const Item* found = nullptr;
    for (const Item& i : st.items) {
        TSqlRef r;
        const QString output = !i.alias.isEmpty() ? i.alias
            : st.ref(i.begin, i.exprEnd, r)       ? r.Name
                                                  : QString();
        if (!output.isEmpty() && output == col.FieldName) {
            if (found)
                return nullptr;
            found = &i;
        }
    }
    return found;
}

SortKey sortKey(const Statement& st, const TSortColumn& col)
{
    SortKey key;
    key.position = col.Position;
    key.fieldName = col.FieldName;
    // In a union only a position can name the column, e.g. Position 3 gives the term "3".
    if (st.isUnion) {
        if (col.Position <= 0)
            fail(QStringLiteral(
                "Sloupec %1 není ve výsledku dotazu se spojením UNION, podle něj nelze třídit.")
                     .arg(col.FieldName));
        key.terms << QString::number(col.Position);
        return key;
    }
    const Item* item = itemFor(st, col);
    TSqlRef itemRef;
    const bool itemIsRef = item && st.ref(item->begin, item->exprEnd, itemRef);
    if (itemIsRef)
        key.refs.push_back(itemRef);
    else if (item)
        key.expression = st.normalized(item->begin, item->exprEnd);
    // Each origin's table is replaced by what the statement calls it: origin EMPLOYEE.NAME with
    // "FROM EMPLOYEE E" gives E.NAME. An unresolvable qualifier stops the loop, leaving columns
    // shorter than the origin.
    for (const TSqlRef& o : col.Origin) {
        TSqlRef r = o;
        if (!o.Qualifier.isEmpty()) {
            const int i = st.originIndex(o.Qualifier);
            if (i < 0)
                break;
            const FromRef& f = st.from[static_cast<size_t>(i)];
            r.Qualifier = f.alias.isEmpty() ? f.relation : f.alias;
        }
        key.columns.push_back(r);
    }
    // The order of choice: all origins resolved, then a failure for an unresolved multi-column
    // origin, then the item's own reference, then the position, else a failure.
    if (!col.Origin.empty() && key.columns.size() == col.Origin.size()) {
        for (const TSqlRef& r : key.columns) {
            key.terms << p_SqlRefText(r);
            key.refs.push_back(r);
        }
    } else if (col.Origin.size() > 1) {
        fail(QStringLiteral("Sloupce %1 nelze v dotazu najít.").arg(p_SqlRefText(col.Origin.front())));
    } else if (itemIsRef) {
        key.terms << p_SqlRefText(itemRef);
    } else if (col.Position > 0) {
        key.terms << QString::number(col.Position);
    } else {
        fail(QStringLiteral("Sloupec %1 nelze v dotazu najít.").arg(col.FieldName));
    }
    return key;
}

// Names must be equal. An unqualified side matches any qualifier; two qualified sides compare by
// the FROM entry they resolve to, or as written when either does not resolve.
bool refMatches(const Statement& st, const TSqlRef& r, const TSqlRef& k)
{
    if (r.Name != k.Name)
        return false;
    if (r.Qualifier.isEmpty() || k.Qualifier.isEmpty())
        return true;
    const int a = st.qualifierIndex(r.Qualifier);
    const int b = st.qualifierIndex(k.Qualifier);
    return a >= 0 && b >= 0 ? a == b : r.Qualifier == k.Qualifier;
}

bool termMatches(const Statement& st, const Term& t, const SortKey& key, const TSqlRef* only = nullptr)
{
    // A numeric term such as "2" matches by position only, and never when one column of a
    // multi-column origin is asked for.
    if (t.exprEnd - t.begin == 1 && st.at(t.begin).Kind == K::Number) {
        bool ok = false;
        const int position = st.raw(t.begin).toInt(&ok);
        return ok && !only && key.position > 0 && position == key.position;
    }
    TSqlRef r;
    if (st.ref(t.begin, t.exprEnd, r)) {
        if (only)
            return refMatches(st, r, *only);
        // An unqualified term naming the result column, such as "ORDER BY TOTAL" for an alias
        // TOTAL, matches too.
        if (r.Qualifier.isEmpty() && r.Name == key.fieldName)
            return true;
        for (const TSqlRef& k : key.refs)
            if (refMatches(st, r, k))
                return true;
        return false;
    }
    // Any other expression matches when its normalised text equals the select-list expression.
    return !only && !key.expression.isEmpty() && st.normalized(t.begin, t.exprEnd) == key.expression;
}

// The statement's lines joined by "\n", and a position in that text back to
// line and column.
class LineText {
public:
    explicit LineText(const QStringList& lines)
        : lines_(lines)
    {
        // starts_ holds each line's offset in the joined text: lines "SELECT *" and "FROM T" give
        // 0 and 9, the 1 being the "\n".
        qsizetype at = 0;
        for (const QString& l : lines) {
            starts_.push_back(at);
            at += l.size() + 1;
        }
    }
    QString text() const { return lines_.join(QLatin1Char('\n')); }
    QStringList lines() const { return lines_; }

    // Positions are offsets in the joined text. The span may cross lines; it becomes one line made
    // of the first line's prefix, the new text and the last line's suffix. starts_ is not updated,
    // so each LineText here takes a single edit.
    void replace(qsizetype from, qsizetype to, const QString& with)
    {
        const auto [l0, c0] = place(from);
        const auto [l1, c1] = place(to);
        const QString line = lines_.at(l0).left(c0) + with + lines_.at(l1).mid(c1);
        lines_.remove(l0, l1 - l0 + 1);
        lines_.insert(l0, line);
    }
    // Before the token at pos: a line of its own when the token begins its line.
    void insertBefore(qsizetype pos, const QString& what)
    {
        const auto [l, c] = place(pos);
        const QString before = lines_.at(l).left(c);
        // Only blanks before the token: the clause becomes a line of its own above it, keeping the
        // token's indentation untouched.
        if (before.trimmed().isEmpty()) {
            lines_.insert(l, what);
            return;
        }
        // before is not empty here; a separating blank is added only when one is missing.
        const bool blank = before.back().isSpace();
        lines_[l] = before + (blank ? QString() : QStringLiteral(" ")) + what + QLatin1Char(' ')
            + lines_.at(l).mid(c);
    }
    void append(const QString& line) { lines_ << line; }

private:
    std::pair<qsizetype, qsizetype> place(qsizetype pos) const
    {
        // The last line whose start is not past pos; a position on a "\n" maps to the column just
        // after that line's end.
        qsizetype l = static_cast<qsizetype>(starts_.size()) - 1;
        while (l > 0 && starts_[static_cast<size_t>(l)] > pos)
            --l;
        return { l, pos - starts_[static_cast<size_t>(l)] };
    }
    QStringList lines_;
    std::vector<qsizetype> starts_;
};

} // namespace

std::vector<TSqlToken> p_SqlTokens(const QString& s)
{
    std::vector<TSqlToken> out;
    const qsizetype n = s.size();
    int depth = 0;
    qsizetype i = 0;
    // Lookahead past the end yields a null QChar, so the tests below need no range checks.
    auto at = [&](qsizetype j) { return j < n ? s.at(j) : QChar(); };
    while (i < n) {
        TSqlToken t;
        t.Pos = i;
        // An opening parenthesis carries the depth outside it; the closing one is set back to that
        // depth below, so a pair shares one depth.
        t.Depth = depth;
        const QChar c = s.at(i);
        if (c.isSpace()) {
            t.Kind = K::Space;
            while (i < n && s.at(i).isSpace())
                ++i;
        } else if (c == QLatin1Char('-') && at(i + 1) == QLatin1Char('-')) {
            t.Kind = K::Comment;
            // A line comment stops before the "\n", which then becomes part of a Space token.
            const qsizetype eol = s.indexOf(QLatin1Char('\n'), i);
            i = eol < 0 ? n : eol;
        } else if (c == QLatin1Char('/') && at(i + 1) == QLatin1Char('*')) {
            t.Kind = K::Comment;
            const qsizetype close = s.indexOf(QLatin1String("*/"), i + 2);
            t.Closed = close >= 0;
            i = close < 0 ? n : close + 2;
        } else if (c == QLatin1Char('\'')) {
            t.Kind = K::String;
            i = endOfQuoted(s, i, c, t.Closed);
        } else if (c == QLatin1Char('"')) {
            t.Kind = K::QuotedName;
            i = endOfQuoted(s, i, c, t.Closed);
        } else if ((c == QLatin1Char('q') || c == QLatin1Char('Q')) && at(i + 1) == QLatin1Char('\'')
            && i + 2 < n) {
            // q'<x>…<x>' with ( ) [ ] { } < > in pairs.
            t.Kind = K::String;
            const QChar close = closingOf(s.at(i + 2));
            qsizetype j = i + 3;
            while (j + 1 < n && !(s.at(j) == close && s.at(j + 1) == QLatin1Char('\'')))
                ++j;
            t.Closed = j + 1 < n;
            i = t.Closed ? j + 2 : n;
        } else if (isWordStart(c)) {
            t.Kind = K::Word;
            while (i < n && isWordChar(s.at(i)))
                ++i;
        } else if (c == QLatin1Char('0')
            && (at(i + 1) == QLatin1Char('x') || at(i + 1) == QLatin1Char('X'))) {
            t.Kind = K::Number;
            i += 2;
            while (i < n && isHexDigit(s.at(i)))
                ++i;
        } else if (c.isDigit() || (c == QLatin1Char('.') && at(i + 1).isDigit())) {
            t.Kind = K::Number;
            while (i < n && (s.at(i).isDigit() || s.at(i) == QLatin1Char('.')))
                ++i;
            // An exponent counts only when a digit follows, with an optional sign: "1.5E-3" is one
            // number, while in "1e" the "e" becomes a word.
            if ((at(i) == QLatin1Char('e') || at(i) == QLatin1Char('E'))
                && (at(i + 1).isDigit()
                    || ((at(i + 1) == QLatin1Char('+') || at(i + 1) == QLatin1Char('-'))
                        && at(i + 2).isDigit()))) {
                i += 2;
                while (i < n && s.at(i).isDigit())
                    ++i;
            }
        } else if (c == QLatin1Char(':') && isWordStart(at(i + 1))) {
            t.Kind = K::Parameter;
            ++i;
            while (i < n && isWordChar(s.at(i)))
                ++i;
        } else {
            // Every other character is a one-character symbol, so "<=" gives two tokens.
            t.Kind = K::Symbol;
            ++i;
            if (c == QLatin1Char('(')) {
                ++depth;
            } else if (c == QLatin1Char(')') && depth > 0) {
                --depth;
                t.Depth = depth;
            }
        }
        t.Len = i - t.Pos;
        out.push_back(t);
    }
    return out;
}

// Parses a comma list of [QUALIFIER.]NAME, words upper-cased and quoted names unquoted:
// 'EMPLOYEE.NAME, "Note"' gives {EMPLOYEE, NAME} and {"", Note}. A comment, a trailing comma or
// any other token throws; an empty text gives an empty list.
std::vector<TSqlRef> p_ParseSqlRefs(const QString& pText)
{
    const auto refused
        = [&pText]() { fail(QStringLiteral("Původ sloupce \u201E%1\u201C není jméno sloupce.").arg(pText)); };
    std::vector<TSqlToken> toks;
    for (const TSqlToken& t : p_SqlTokens(pText))
        if (t.Kind != K::Space)
            toks.push_back(t);
    auto part = [&](size_t i, QString& out) {
        if (i >= toks.size() || !toks[i].Closed)
            return false;
        const QString raw = pText.mid(toks[i].Pos, toks[i].Len);
        if (toks[i].Kind == K::Word && isPlainIdentifier(raw)) {
            out = raw.toUpper();
            return true;
        }
        if (toks[i].Kind == K::QuotedName && raw.size() > 2) {
            out = unquoteName(raw);
            return true;
        }
        return false;
    };
    auto symbol = [&](size_t i, char c) {
        return i < toks.size() && toks[i].Kind == K::Symbol && pText.at(toks[i].Pos) == QLatin1Char(c);
    };
    std::vector<TSqlRef> refs;
    size_t i = 0;
    while (i < toks.size()) {
        TSqlRef r;
        if (!part(i, r.Name))
            refused();
        ++i;
        if (symbol(i, '.')) {
            r.Qualifier = r.Name;
            if (!part(i + 1, r.Name))
                refused();
            i += 2;
        }
        refs.push_back(r);
        if (i < toks.size()) {
            if (!symbol(i, ',') || i + 1 == toks.size())
                refused();
            ++i;
        }
    }
    return refs;
}

QString p_SqlRefText(const TSqlRef& pRef)
{
    // Both parts go through p_FormatIdentifier and are joined with "."; an empty qualifier leaves
    // the bare name.
    const QString name = p_FormatIdentifier(pRef.Name, 3);
    return pRef.Qualifier.isEmpty() ? name : p_FormatIdentifier(pRef.Qualifier, 3) + QLatin1Char('.') + name;
}

// Accepts only a comma list of positive integers of at most four characters or of [QUALIFIER.]NAME
// parts. "2" and "E.NAME" pass; "0", "12345" and "NAME DESC" do not.
bool p_IsSortNameSafe(const QString& pName)
{
    std::vector<TSqlToken> toks;
    for (const TSqlToken& t : p_SqlTokens(pName)) {
        // A comment or an unclosed token anywhere refuses the whole text.
        if (t.Kind == K::Comment || !t.Closed)
            return false;
        if (t.Kind != K::Space)
            toks.push_back(t);
    }
    auto raw = [&](size_t i) { return pName.mid(toks[i].Pos, toks[i].Len); };
    auto part = [&](size_t i) {
        if (i >= toks.size())
            return false;
        const QString r = raw(i);
        if (toks[i].Kind == K::Word)
            return isPlainIdentifier(r) && !p_IsReservedWord(r.toUpper());
        // Quoted only as the one writer of names quotes: what needs it, inner quotes doubled.
        return toks[i].Kind == K::QuotedName && r.size() > 2 && p_FormatIdentifier(unquoteName(r), 3) == r;
    };
    auto symbol = [&](size_t i, char c) {
        return i < toks.size() && toks[i].Kind == K::Symbol && pName.at(toks[i].Pos) == QLatin1Char(c);
    };
    if (toks.empty())
        return false;
    size_t i = 0;
    while (true) {
        if (toks[i].Kind == K::Number) {
            const QString r = raw(i);
            bool ok = false;
            if (r.size() > 4 || r.toInt(&ok) <= 0 || !ok)
                return false;
            ++i;
        } else {
            if (!part(i))
                return false;
            ++i;
            if (symbol(i, '.')) {
                if (!part(i + 1))
                    return false;
                i += 2;
            }
        }
        if (i == toks.size())
            return true;
        if (!symbol(i, ',') || i + 1 == toks.size())
            return false;
        ++i;
    }
}

// The result is the significant tokens joined by single blanks, so layout and comments are lost.
// The ORDER BY up to the tail is dropped only when the statement parsed without error: "SELECT *
// FROM T ORDER BY ID ROWS 10" gives "SELECT * FROM T ROWS 10".
QString p_StripOrderBy(const QString& pSelectText)
{
    const Statement st(pSelectText);
    QStringList parts;
    const int clauseEnd = st.tailBegin;
    for (int k = 0; k < st.count(); ++k) {
        if (st.error.isEmpty() && st.orderBegin >= 0 && k >= st.orderBegin && k < clauseEnd)
            continue;
        parts << st.raw(k);
    }
    return parts.join(QLatin1Char(' '));
}

TOrderByRewrite p_RewriteOrderBy(const QStringList& pLines, const TSortColumn& pColumn, int pOrder)
{
    LineText text(pLines);
    const Statement st(text.text());
    if (!st.error.isEmpty())
        fail(st.error);
    const SortKey key = sortKey(st, pColumn);
    // Every term is checked before it is written into the statement.
    for (const QString& t : key.terms)
        if (!p_IsSortNameSafe(t))
            fail(QStringLiteral("Podle sloupce %1 nelze třídit.").arg(t));

    // pOrder 1 sorts descending and 2 toggles; any other value sorts ascending.
    bool desc = pOrder == 1;
    QStringList terms;
    const auto& old = st.terms;
    if (key.terms.size() == 1) {
        int m = -1;
        for (size_t i = 0; i < old.size() && m < 0; ++i)
            if (termMatches(st, old[i], key))
                m = static_cast<int>(i);
        // Toggling gives descending only when the column already leads ascending; anywhere else it
        // starts ascending.
        if (pOrder == 2)
            desc = m == 0 && !old.front().desc;
        QString first;
        if (m >= 0) {
            // The term keeps what it carries; only the direction is new.
            const Term& t = old[static_cast<size_t>(m)];
            first = st.span(t.begin, t.exprEnd);
            if (t.collateBegin >= 0)
                first += QLatin1Char(' ') + st.span(t.collateBegin, t.collateBegin + 2);
            if (desc)
                first += QStringLiteral(" DESC");
            if (t.nullsBegin >= 0)
                first += QLatin1Char(' ') + st.span(t.nullsBegin, t.end);
        } else {
            first = key.terms.front() + (desc ? QStringLiteral(" DESC") : QString());
        }
        terms << first;
        // At most two older terms follow, so the clause has at most three. Example: "ORDER BY
        // NAME, ID DESC" with ID and pOrder 2 gives m = 1, ascending, and "ORDER BY ID, NAME";
        // with NAME it gives "NAME DESC, ID DESC".
        for (size_t i = 0; i < old.size() && terms.size() < 3; ++i)
            if (static_cast<int>(i) != m)
                terms << st.span(old[i].begin, old[i].end);
    } else {
        // An origin listing several columns: they lead in their order; with
        // two of them one old term stays behind.
        bool leading = old.size() >= key.columns.size();
        for (size_t j = 0; leading && j < key.columns.size(); ++j)
            leading = termMatches(st, old[j], key, &key.columns[j]);
        if (pOrder == 2)
            desc = leading && !old.front().desc;
        for (const QString& t : key.terms)
            terms << t + (desc ? QStringLiteral(" DESC") : QString());
        // Only the first old term sorting by none of the columns is kept; with three or more
        // columns no old term stays.
        if (key.terms.size() == 2)
            for (const Term& t : old) {
                bool sorted = false;
                for (const TSqlRef& r : key.columns)
                    sorted = sorted || termMatches(st, t, key, &r);
                if (!sorted) {
                    terms << st.span(t.begin, t.end);
                    break;
                }
            }
    }
    const QString clause = QStringLiteral("ORDER BY ") + terms.join(QStringLiteral(", "));
    if (st.orderBegin >= 0) {
        // The old clause from ORDER through its last term is replaced; a clause that did not exist
        // goes before the tail token (ROWS, ";" and the like) or becomes a new last line.
        const int last = st.tailBegin - 1; // the last token of the last term
        text.replace(st.at(st.orderBegin).Pos, st.at(last).Pos + st.at(last).Len, clause);
    } else if (st.tailBegin < st.count()) {
        text.insertBefore(st.at(st.tailBegin).Pos, clause);
    } else {
        text.append(clause);
    }
    // The second value is true when the new order ascends.
    return { text.lines(), !desc };
}
