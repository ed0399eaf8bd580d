/*
 * Checks one line of text, without a database, as a single INSERT, UPDATE or DELETE on ADR32A.
 * tokenize splits the line into words, string literals, numbers and symbols and ends the list with
 * an End token, refusing quoted names, comments and unknown characters before any grammar runs.
 * Checker then walks those tokens by recursive descent (statement, condition, conjunction,
 * negation, predicate, value, term, factor, primary), keeping its position in i_ and the first
 * failure in why_. p_CheckAdr32aLine runs the two in that order and, on success, hands back the
 * original line text. Every reason is a Czech text with a 1-based character position.
 */
#include "UpgradeShared/uAdr32aLine.h"

#include "platform/text/sqllex.h"

#include <QSet>

#include <vector>

namespace {

// Each nested parenthesis and each NOT adds one level, and deeper() refuses level 64, so recursion
// stays bounded on any input. factor() also uses it to cap a run of unary signs.
constexpr int kMaxDepth = 64; // nested parentheses and NOTs
// A token longer than this is cut to 40 characters plus an ellipsis in a message.
constexpr qsizetype kShownText = 40; // of a token named in a reason

enum class TokenKind { End, Word, Text, Number, Symbol };

struct Token {
    TokenKind kind = TokenKind::End;
    QString text; // words upper-cased; symbols as written
    // 0-based index of the token's first character; messages add 1. The End token's pos is the
    // line length.
    qsizetype pos = 0;
};

QString shown(const QString& text)
{
    return text.size() > kShownText ? text.left(kShownText) + QStringLiteral("…") : text;
}

// ASCII only: a letter such as a Czech one cannot start a word, falls through to the symbol branch
// and is refused.
bool isAsciiLetter(QChar c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }
bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }
bool isWordChar(QChar c) { return isAsciiLetter(c) || isDigit(c) || c == u'_' || c == u'$'; }
bool isBlank(QChar c) { return c == u' ' || c == u'\t'; }

// Empty when the line splits into tokens (the last one End), else the reason.
QString tokenize(const QString& s, std::vector<Token>& out)
{
    // Cleared so a reused vector keeps nothing from an earlier line; after a refusal it may hold a
    // partial list, which callers must ignore.
    out.clear();
    const qsizetype n = s.size();
    // The characters the script runner refuses as well.
    if (const qsizetype bad = qd::sql::forbiddenCharAt(s); bad >= 0)
        return QStringLiteral("znak, který nemůže stát v textu SQL (kód 0x%1, znak %2)")
            .arg(static_cast<uint>(s[bad].unicode()), 2, 16, QChar(u'0'))
            .arg(bad + 1);
    qsizetype i = 0;
    while (i < n) {
        const QChar c = s[i];
        if (isBlank(c)) {
            ++i;
            continue;
        }
        Token t;
        t.pos = i;
        // Only a q directly followed by a quote starts this form; otherwise q begins an ordinary
        // word.
        if ((c == u'q' || c == u'Q') && i + 1 < n && s[i + 1] == u'\'') {
            // q'<d>...<d>' has no escapes inside. Its end is found exactly as
            // the engine's lexer finds it (the first closing delimiter
            // followed by a quote), or a line could look like one literal
            // here and hide code from the engine. What the engine would not
            // take for a whole q'...' literal is refused.
            if (i + 4 >= n || isBlank(s[i + 2]))
                return QStringLiteral("neukončený řetězec (znak %1)").arg(i + 1);
            // The scan starts just after the opening delimiter, looking for the closing character
            // that belongs to it; the result is one past the literal's final quote. The shortest
            // form q'xx' needs i + 4 < n, which the test above ensures.
            const qsizetype end = qd::sql::qLiteralEnd(s, i + 3, qd::sql::qLiteralClose(s[i + 2].unicode()));
            if (end < 0)
                return QStringLiteral("neukončený řetězec (znak %1)").arg(i + 1);
            t.kind = TokenKind::Text;
            t.text = s.mid(i, end - i);
            i = end;
        } else if (c == u'\'') {
            // A doubled quote is an escaped quote and stays inside: 'it''s' becomes one Text token
            // of 7 characters.
            qsizetype j = i + 1;
            for (;;) {
                if (j >= n)
                    return QStringLiteral("neukončený řetězec (znak %1)").arg(i + 1);
                if (s[j] == u'\'') {
                    if (j + 1 < n && s[j + 1] == u'\'') {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            t.kind = TokenKind::Text;
            t.text = s.mid(i, j + 1 - i);
            i = j + 1;
        } else if (isAsciiLetter(c)) {
            // Letters, digits, _ and $ continue a word, so ADR32A$X is one word and not ADR32A.
            qsizetype j = i + 1;
            while (j < n && isWordChar(s[j]))
                ++j;
            t.kind = TokenKind::Word;
            t.text = s.mid(i, j - i).toUpper();
            i = j;
        } else if (isDigit(c) || (c == u'.' && i + 1 < n && isDigit(s[i + 1]))) {
            qsizetype j = i;
            while (j < n && isDigit(s[j]))
                ++j;
            if (j < n && s[j] == u'.') {
                ++j;
                while (j < n && isDigit(s[j]))
                    ++j;
            }
            if (j < n && (s[j] == u'e' || s[j] == u'E')) {
                qsizetype k = j + 1;
                if (k < n && (s[k] == u'+' || s[k] == u'-'))
                    ++k;
                if (k < n && isDigit(s[k])) {
                    while (k < n && isDigit(s[k]))
                        ++k;
                    j = k;
                }
            }
            t.kind = TokenKind::Number;
            t.text = s.mid(i, j - i);
            i = j;
        } else if (c == u'"') {
            return QStringLiteral("jméno v uvozovkách (znak %1)").arg(i + 1);
        } else if ((c == u'-' && i + 1 < n && s[i + 1] == u'-')
            || (c == u'/' && i + 1 < n && s[i + 1] == u'*')) {
            return QStringLiteral("komentář (znak %1)").arg(i + 1);
        } else {
            // Two-character symbols are tried first, so "<=" is not split into "<" and "=". At the
            // line's end s.mid(i, 2) has one character and matches none.
            static const char* const twoChar[] = { "||", "<>", "!=", "<=", ">=" };
            const QString two = s.mid(i, 2);
            bool matched = false;
            for (const char* sym : twoChar)
                if (two == QLatin1StringView(sym)) {
                    t.text = two;
                    matched = true;
                }
            if (!matched) {
                // Anything outside this set, such as ':' or '?' for parameters, is refused here.
                if (!QStringLiteral("(),+-*/=<>;").contains(c))
                    return QStringLiteral("nepřípustný znak „%1“ (znak %2)").arg(c).arg(i + 1);
                t.text = QString(c);
            }
            t.kind = TokenKind::Symbol;
            i += t.text.size();
        }
        out.push_back(std::move(t));
    }
    // The End sentinel lets cur() read past the last real token without a bounds check; no accept
    // function consumes it, so i_ never passes it.
    Token end;
    end.pos = n;
    out.push_back(end);
    return QString();
}

class Checker {
public:
    // Column names are trimmed and upper-cased to match the upper-cased Word tokens. t_ is a
    // reference, so the token vector must outlive the Checker.
    Checker(const std::vector<Token>& tokens, const QStringList& columns)
        : t_(tokens)
    {
        for (const QString& c : columns)
            columns_.insert(c.trimmed().toUpper());
    }

    // Empty when the tokens are one allowed statement (with an optional
    // ";" at the end), else the reason.
    QString check()
    {
        if (!statement())
            return why_;
        if (isSymbol(";"))
            ++i_;
        // Tokens left after a statement and its ";" mean a second statement, e.g. "DELETE FROM
        // ADR32A; DELETE FROM ADR32A"; without a ";" the first leftover token is named instead.
        if (cur().kind != TokenKind::End) {
            if (i_ > 0 && t_[i_ - 1].text == QLatin1StringView(";"))
                return QStringLiteral("více příkazů na jednom řádku");
            return unexpected();
        }
        return QString();
    }

private:
    const Token& cur() const { return t_[i_]; }
    bool isWord(const char* w) const
    {
        return cur().kind == TokenKind::Word && cur().text == QLatin1StringView(w);
    }
    // A bounds-checked lookahead, used only by predicate() to see what follows NOT.
    bool isWordAt(size_t k, const char* w) const
    {
        return k < t_.size() && t_[k].kind == TokenKind::Word && t_[k].text == QLatin1StringView(w);
    }
    bool isSymbol(const char* s) const
    {
        return cur().kind == TokenKind::Symbol && cur().text == QLatin1StringView(s);
    }
    bool acceptWord(const char* w)
    {
        if (!isWord(w))
            return false;
        ++i_;
        return true;
    }
    bool acceptSymbol(const char* s)
    {
        if (!isSymbol(s))
            return false;
        ++i_;
        return true;
    }
    // Only the first reason is kept: when table() fails and statement() then calls
    // notThisStatement again, the deeper, more exact text stays.
    bool fail(const QString& why)
    {
        if (why_.isEmpty())
            why_ = why;
        return false;
    }
    QString unexpected() const
    {
        if (cur().kind == TokenKind::End)
            return QStringLiteral("neúplný příkaz");
        return QStringLiteral("nepřípustné „%1“ (znak %2)").arg(shown(cur().text)).arg(cur().pos + 1);
    }
    bool expectSymbol(const char* s) { return acceptSymbol(s) || fail(unexpected()); }
    bool notThisStatement()
    {
        return fail(QStringLiteral("není příkaz INSERT, UPDATE ani DELETE tabulky ADR32A"));
    }

    // The table name must be ADR32A itself: a word is one token, so
    // ADR32A$X or ADR32AX is another name.
    bool table() { return acceptWord("ADR32A") || notThisStatement(); }

    // Only a known column of ADR32A passes, so a function name or a context variable is refused
    // here as "not a column".
    bool column()
    {
        if (cur().kind == TokenKind::Word && columns_.contains(cur().text)) {
            ++i_;
            return true;
        }
        if (cur().kind == TokenKind::Word)
            return fail(QStringLiteral("„%1“ není sloupec tabulky ADR32A (znak %2)")
                            .arg(shown(cur().text))
                            .arg(cur().pos + 1));
        return fail(unexpected());
    }

    bool statement()
    {
        if (acceptWord("INSERT")) {
            // INSERT without INTO, or into another table, is reported as not this statement.
            if (!acceptWord("INTO") || !table())
                return notThisStatement();
            // The column list is optional; without it VALUES must follow INSERT INTO ADR32A
            // directly.
            if (acceptSymbol("(")) {
                do {
                    if (!column())
                        return false;
                } while (acceptSymbol(","));
                if (!expectSymbol(")"))
                    return false;
            }
            if (!acceptWord("VALUES"))
                return fail(unexpected());
            if (!expectSymbol("("))
                return false;
            do {
                // Each value is parsed as a full condition, so comparisons and AND/OR are accepted
                // inside VALUES as well.
                if (!condition(0))
                    return false;
            } while (acceptSymbol(","));
            return expectSymbol(")");
        }
        if (acceptWord("UPDATE")) {
            if (!table() || !acceptWord("SET"))
                return notThisStatement();
            do {
                if (!column() || !expectSymbol("=") || !condition(0))
                    return false;
            } while (acceptSymbol(","));
            return optionalWhere();
        }
        if (acceptWord("DELETE")) {
            if (!acceptWord("FROM") || !table())
                return notThisStatement();
            return optionalWhere();
        }
        return notThisStatement();
    }

    // Without WHERE nothing is consumed and the statement is complete.
    bool optionalWhere() { return !acceptWord("WHERE") || condition(0); }

    bool deeper(int depth)
    {
        return depth < kMaxDepth || fail(QStringLiteral("příliš mnoho vnořených závorek"));
    }

    // Precedence from loosest to tightest is OR, AND, NOT, then a predicate. The depth test here
    // catches nesting that arrives through parentheses.
    bool condition(int depth)
    {
        if (!deeper(depth) || !conjunction(depth))
            return false;
        while (acceptWord("OR"))
            if (!conjunction(depth))
                return false;
        return true;
    }

    bool conjunction(int depth)
    {
        if (!negation(depth))
            return false;
        while (acceptWord("AND"))
            if (!negation(depth))
                return false;
        return true;
    }

    bool negation(int depth)
    {
        // Each NOT costs a level, so a long chain of NOTs is refused at 64.
        if (acceptWord("NOT"))
            return deeper(depth + 1) && negation(depth + 1);
        return predicate(depth);
    }

    // A lone value with no operator after it is accepted as a predicate.
    bool predicate(int depth)
    {
        if (!value(depth))
            return false;
        static const char* const comparisons[] = { "=", "<>", "!=", "<", ">", "<=", ">=" };
        for (const char* op : comparisons)
            if (acceptSymbol(op))
                return value(depth);
        if (acceptWord("IS")) {
            acceptWord("NOT");
            return acceptWord("NULL") || fail(unexpected());
        }
        // NOT is consumed only when IN, LIKE, STARTING or BETWEEN follows; any other NOT is left
        // unconsumed and refused later as unexpected.
        if (isWord("NOT")
            && (isWordAt(i_ + 1, "IN") || isWordAt(i_ + 1, "LIKE") || isWordAt(i_ + 1, "STARTING")
                || isWordAt(i_ + 1, "BETWEEN")))
            ++i_;
        // The IN list takes literals only, which keeps subqueries out.
        if (acceptWord("IN")) {
            if (!expectSymbol("("))
                return false;
            do {
                if (!literal())
                    return false;
            } while (acceptSymbol(","));
            return expectSymbol(")");
        }
        if (acceptWord("LIKE"))
            return value(depth);
        if (acceptWord("STARTING")) {
            acceptWord("WITH");
            return value(depth);
        }
        if (acceptWord("BETWEEN"))
            return value(depth) && (acceptWord("AND") || fail(unexpected())) && value(depth);
        return true;
    }

    // A Text, NULL, or a number with at most one sign.
    bool literal()
    {
        if (cur().kind == TokenKind::Text || isWord("NULL")) {
            ++i_;
            return true;
        }
        if (isSymbol("+") || isSymbol("-"))
            ++i_;
        if (cur().kind == TokenKind::Number) {
            ++i_;
            return true;
        }
        return fail(unexpected());
    }

    bool value(int depth)
    {
        if (!term(depth))
            return false;
        while (acceptSymbol("+") || acceptSymbol("-") || acceptSymbol("||"))
            if (!term(depth))
                return false;
        return true;
    }

    bool term(int depth)
    {
        if (!factor(depth))
            return false;
        while (acceptSymbol("*") || acceptSymbol("/"))
            if (!factor(depth))
                return false;
        return true;
    }

    bool factor(int depth)
    {
        int signs = 0;
        // A run of more than 64 signs is refused, e.g. 65 minus signs in a row.
        while (acceptSymbol("+") || acceptSymbol("-"))
            if (++signs > kMaxDepth)
                return fail(unexpected());
        return primary(depth);
    }

    bool primary(int depth)
    {
        const Token& t = cur();
        // NULL is matched before column(), so it is never looked up as a column name.
        if (t.kind == TokenKind::Text || t.kind == TokenKind::Number || isWord("NULL")) {
            ++i_;
            return true;
        }
        // A parenthesised condition goes one level deeper and must end with ")".
        if (acceptSymbol("("))
            return deeper(depth + 1) && condition(depth + 1) && expectSymbol(")");
        return column();
    }

    const std::vector<Token>& t_;
    QSet<QString> columns_;
    size_t i_ = 0;
    QString why_;
};

} // namespace

QString p_CheckAdr32aLine(const QString& pLine, const QStringList& pColumns, QString& pStatement)
{
    pStatement.clear();
    std::vector<Token> tokens;
    QString why = tokenize(pLine, tokens);
    if (!why.isEmpty())
        return why;
    // Only the End token means a blank line: no reason, and pStatement stays empty.
    if (tokens.size() == 1)
        return QString(); // blank
    why = Checker(tokens, pColumns).check();
    if (!why.isEmpty())
        return why;
    // The statement is taken from the original text, not rebuilt from tokens, so its case and
    // spacing are kept; only outer blanks and one trailing ";" are removed.
    QString s = pLine.trimmed();
    if (s.endsWith(u';'))
        s.chop(1);
    pStatement = s.trimmed();
    return QString();
}
