#pragma once
// The select statement as the grid's sort sees it: a tokenizer of Firebird
// SQL (string literals with their q'…' form, quoted names, "--" and "/* */"
// comments, parentheses depth, words) and, on its tokens, the rewrite of the
// ORDER BY behind a title click and the statement text without its ORDER BY.
//
// Only the outermost statement's own ORDER BY is rewritten (for a UNION the
// one after the last select); ORDER BYs of derived tables, subqueries and
// common table expressions, comments and literals are never touched, and the
// text outside the rewritten clause stays as written, line for line.
//
// Not here: executing anything and the server's description of the result
// (the grid passes what it knows of the clicked column as TSortColumn).

#include <QString>
#include <QStringList>

#include <vector>

enum class TSqlTokenKind { Space, Comment, Word, QuotedName, String, Number, Parameter, Symbol };

struct TSqlToken {
    TSqlTokenKind Kind = TSqlTokenKind::Space;
    qsizetype Pos = 0;
    qsizetype Len = 0;
    // Parentheses around the token; "(" and ")" stand at the outer level.
    int Depth = 0;
    // False for a literal, quoted name or block comment the text ends inside.
    bool Closed = true;
};

// The whole text as tokens, without gaps.
std::vector<TSqlToken> p_SqlTokens(const QString& pText);

// A column as the server stores its names: qualifier (table or alias; empty
// when unqualified) and name, unquoted and in their exact case.
struct TSqlRef {
    QString Qualifier;
    QString Name;
    bool operator==(const TSqlRef&) const = default;
};

// An origin as a form writes it in SQL ("PRI.LOGIN", Z."Nazev", "A, B"):
// names, each optionally qualified, separated by commas; bare words are read
// upper-cased as the server reads them. Throws std::invalid_argument (Czech
// text) for anything else.
std::vector<TSqlRef> p_ParseSqlRefs(const QString& pText);

// The reference as a statement writes it, each part through
// p_FormatIdentifier ("Z.NAZEV", Z."Nazev", "Z.""A""").
QString p_SqlRefText(const TSqlRef& pRef);

// What may be written into ORDER BY for a clicked column: names (bare, or
// quoted exactly as p_FormatIdentifier quotes them), qualified names and
// positions, or a comma list of these. Anything else (an expression, a
// comment, a quoted name in another form) is refused.
bool p_IsSortNameSafe(const QString& pName);

// The statement's tokens without comments and without the outermost ORDER BY
// clause, joined by blanks: equal for two statements that differ only in
// their sort (or in comments and layout).
QString p_StripOrderBy(const QString& pSelectText);

// The clicked column as the dataset describes it.
struct TSortColumn {
    // The output column's name as the server reports it.
    QString FieldName;
    // Its place among the statement's output columns, from 1; 0 for a
    // calculated or lookup field.
    int Position = 0;
    // The column(s) its values come from; empty when none is known. Several
    // for an origin that lists several columns.
    std::vector<TSqlRef> Origin;
};

struct TOrderByRewrite {
    QStringList lines;
    bool sortAZ = true;
};

// Rewrites the outermost ORDER BY of the statement (one line per element of
// pLines) for a sort by pColumn. pOrder 0 ascending, 1 descending, 2 toggles
// when the column is already the first term (else ascending).
//
// The column is written as its origin resolved through the statement's own
// FROM (a table name the server reports becomes the alias the statement
// gives it); failing that as the select-list item it is, or its position (in
// a UNION always its position). A term already sorting by the column (by
// equality of the column, qualified or not, quoted or not, or by position) is
// moved to the front and keeps its COLLATE and NULLS; at most two other old
// terms stay behind it. Without an ORDER BY the clause goes before ROWS,
// OFFSET, FETCH, FOR UPDATE or WITH LOCK (after any PLAN), or on a new last
// line. Throws std::invalid_argument (Czech text) when the statement is no
// select, is cut off inside a literal or comment, has parentheses that do
// not pair, has an ORDER BY with nothing to sort by or with a comma that
// has no term before or after it, or the column cannot be named.
TOrderByRewrite p_RewriteOrderBy(const QStringList& pLines, const TSortColumn& pColumn, int pOrder);
