/*
 * Works out the columns of table ADR32A after a list of SQL statements, from their text alone.
 * tokens() turns a statement into names, quoted names, literals and single punctuation characters,
 * passing over spaces and comments. p_Adr32aColumnsAfter matches the first three tokens against
 * DROP, ALTER or CREATE/RECREATE TABLE ADR32A and edits a running column list. ALTER statements
 * are split by clauses() at top-level commas, and each clause is applied by alterClause().
 * p_NamesAdr32a is a text search run first, so most statements are never tokenized.
 */
#include "upgrade/Adr32aColumns.h"

#include <vector>

namespace {

struct TToken {
    enum Kind : unsigned char { Name, QuotedName, Literal, Other };
    Kind kind;
    QString text; // a name upper-cased unless quoted; a punctuation character
};

bool nameStart(QChar c) { return c.isLetter() || c == u'_'; }
bool namePart(QChar c) { return c.isLetterOrNumber() || c == u'_' || c == u'$'; }

std::vector<TToken> tokens(const QString& sql)
{
    std::vector<TToken> out;
    const qsizetype n = sql.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = sql.at(i);
        if (c.isSpace()) {
            ++i;
        } else if (c == u'-' && i + 1 < n && sql.at(i + 1) == u'-') {
            // A line comment runs to the line end; the newline itself is then skipped as a space.
            while (i < n && sql.at(i) != u'\n' && sql.at(i) != u'\r')
                ++i;
        } else if (c == u'/' && i + 1 < n && sql.at(i + 1) == u'*') {
            const qsizetype end = sql.indexOf(QLatin1StringView("*/"), i + 2);
            // An unclosed block comment swallows the rest of the statement.
            i = end < 0 ? n : end + 2;
        } else if ((c == u'q' || c == u'Q') && i + 2 < n && sql.at(i + 1) == u'\'') {
            // q'<open>...<close>' with the pairs () [] {} <> or one character.
            const QChar open = sql.at(i + 2);
            const QChar close = open == u'(' ? u')'
                : open == u'['               ? u']'
                : open == u'{'               ? u'}'
                : open == u'<'               ? u'>'
                                             : open;
            qsizetype j = i + 3;
            // Example: for q'[x]' the scan stops at the ']' followed by a quote, and i becomes 6.
            // Without such a pair j stops at n - 1, so i becomes n + 1 and the loop ends.
            while (j + 1 < n && !(sql.at(j) == close && sql.at(j + 1) == u'\''))
                ++j;
            i = j + 2;
            out.push_back({ TToken::Literal, {} });
        } else if (c == u'\'' || c == u'"') {
            QString text;
            qsizetype j = i + 1;
            for (; j < n; ++j) {
                if (sql.at(j) == c) {
                    // A doubled quote stands for one quote character: 'it''s' gives it's, and
                    // "A""B" gives A"B.
                    if (j + 1 < n && sql.at(j + 1) == c) {
                        text += c;
                        ++j;
                        continue;
                    }
                    break;
                }
                text += sql.at(j);
            }
            // An unterminated quote leaves j at n, so i is past the end and tokenizing stops.
            i = j + 1;
            out.push_back({ c == u'"' ? TToken::QuotedName : TToken::Literal, text });
        } else if (nameStart(c)) {
            qsizetype j = i + 1;
            while (j < n && namePart(sql.at(j)))
                ++j;
            // Upper-cased so that keyword and table tests compare against upper-case text; '$' may
            // follow the first character.
            out.push_back({ TToken::Name, sql.mid(i, j - i).toUpper() });
            i = j;
        } else {
            out.push_back({ TToken::Other, QString(c) });
            ++i;
        }
    }
    return out;
}

bool isWord(const TToken& t, const char* word)
{
    // Only unquoted names count as keywords, so a quoted "ADD" is just a name.
    return t.kind == TToken::Name && t.text == QLatin1StringView(word);
}

bool isName(const TToken& t) { return t.kind == TToken::Name || t.kind == TToken::QuotedName; }

// Matches adr32a unquoted in any case, but a quoted name only when written exactly "ADR32A".
bool isTable(const TToken& t) { return isName(t) && t.text == QLatin1StringView("ADR32A"); }

// A clause that defines a constraint, not a column.
bool constraintStart(const TToken& t)
{
    return isWord(t, "CONSTRAINT") || isWord(t, "PRIMARY") || isWord(t, "UNIQUE") || isWord(t, "FOREIGN")
        || isWord(t, "CHECK");
}

// The tokens from pFrom to pTo split at the commas outside parentheses.
std::vector<std::vector<TToken>> clauses(const std::vector<TToken>& t, size_t pFrom, size_t pTo)
{
    // The result starts with one empty clause, so an empty range or a trailing comma yields an
    // empty clause. Both callers skip empty clauses.
    std::vector<std::vector<TToken>> out(1);
    int depth = 0;
    for (size_t i = pFrom; i < pTo; ++i) {
        if (t[i].kind == TToken::Other) {
            if (t[i].text == u'(')
                ++depth;
            else if (t[i].text == u')')
                --depth;
            else if (t[i].text == u',' && depth == 0) {
                // A top-level comma starts the next clause and is itself dropped.
                out.emplace_back();
                continue;
            }
        }
        out.back().push_back(t[i]);
    }
    return out;
}

void alterClause(const std::vector<TToken>& c, QStringList& columns)
{
    if (c.empty())
        return;
    // c[0] is the action word and an optional COLUMN follows it. Example: "ADD COLUMN X INT"
    // yields X, while "ADD CONSTRAINT ..." or "ADD PRIMARY KEY ..." returns here.
    size_t i = 1;
    if (i < c.size() && isWord(c[i], "COLUMN"))
        ++i;
    if (i >= c.size() || !isName(c[i]) || constraintStart(c[i]))
        return;
    const QString name = c[i].text;
    if (isWord(c[0], "ADD")) {
        if (!columns.contains(name))
            columns << name;
    } else if (isWord(c[0], "DROP")) {
        columns.removeAll(name);
    } else if (isWord(c[0], "ALTER")) {
        // Only ALTER name TO newname changes the list, renaming in place so the order is kept. A
        // column not in the list, or any other ALTER form, changes nothing.
        if (i + 2 < c.size() && isWord(c[i + 1], "TO") && isName(c[i + 2])) {
            const qsizetype at = columns.indexOf(name);
            if (at >= 0)
                columns[at] = c[i + 2].text;
        }
    }
}

} // namespace

bool p_NamesAdr32a(const QString& pStatement)
{
    // Every statement of every script the plan checks comes here, tens of
    // thousands in a package with data scripts, and a case-blind search of
    // each whole text cost as much as parsing them. The digits are found by
    // the plain search; only their neighbours are compared without case (no
    // other character folds to a, d or r).
    const QStringView text(pStatement);
    // The search starts at 3, so the three characters before "32" always exist, and the loop needs
    // one character after it. Example: "ADR32A" finds "32" at 3, then "ADR" and 'A' match.
    for (qsizetype at = text.indexOf(u"32", 3); at >= 0 && at + 2 < text.size();
         at = text.indexOf(u"32", at + 1))
        if (text.sliced(at - 3, 3).compare(u"ADR", Qt::CaseInsensitive) == 0
            && (text.at(at + 2) == u'A' || text.at(at + 2) == u'a'))
            return true;
    return false;
}

QStringList p_Adr32aColumnsAfter(const QStringList& pColumns, const QStringList& pStatements)
{
    // Trimmed so the names compare equal to token texts, which hold no spaces.
    QStringList columns;
    for (const QString& column : pColumns)
        columns << column.trimmed();
    for (const QString& statement : pStatements) {
        if (!p_NamesAdr32a(statement))
            continue;
        const std::vector<TToken> t = tokens(statement);
        // With fewer than three tokens there is no "verb TABLE name" to match.
        if (t.size() < 3)
            continue;
        if (isWord(t[0], "DROP") && isWord(t[1], "TABLE") && isTable(t[2])) {
            columns.clear();
        } else if (isWord(t[0], "ALTER") && isWord(t[1], "TABLE") && isTable(t[2])) {
            size_t end = t.size();
            // A trailing semicolon would otherwise end up in the last clause.
            if (end > 3 && t[end - 1].kind == TToken::Other && t[end - 1].text == u';')
                --end;
            for (const std::vector<TToken>& c : clauses(t, 3, end))
                alterClause(c, columns);
        } else if ((isWord(t[0], "CREATE") || isWord(t[0], "RECREATE")) && isWord(t[1], "TABLE")
            && isTable(t[2])) {
            // The column list in the parentheses after the name.
            size_t open = 3;
            while (open < t.size() && !(t[open].kind == TToken::Other && t[open].text == u'('))
                ++open;
            size_t close = open + 1;
            // The parentheses are counted from depth 1. Without a matching ')' the range runs to
            // the last token.
            for (int depth = 1; close < t.size(); ++close) {
                if (t[close].kind != TToken::Other)
                    continue;
                if (t[close].text == u'(')
                    ++depth;
                else if (t[close].text == u')' && --depth == 0)
                    break;
            }
            // With no '(' the statement changes nothing.
            if (open >= t.size())
                continue;
            columns.clear();
            // Each non-constraint clause's first name is a column, and a repeated name is listed
            // once.
            for (const std::vector<TToken>& c : clauses(t, open + 1, close))
                if (!c.empty() && isName(c[0]) && !constraintStart(c[0]) && !columns.contains(c[0].text))
                    columns << c[0].text;
        }
    }
    return columns;
}
