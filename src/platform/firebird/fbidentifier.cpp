/*
 * Decides how a name is written into statement text. A set built once from the reserved-word table
 * answers whether a word is reserved. needsQuoting applies the bare-name rule: ASCII upper-case
 * letters and digits, with #, $, % and _ allowed after the first character, no leading digit, and
 * not a reserved word. p_FormatIdentifier then returns the name unchanged, upper-cases it for
 * dialect 1, or wraps it in double quotes with each inner quote doubled. Lookups are
 * case-sensitive, so only upper-case words match the set.
 */
#include "platform/firebird/fbidentifier.h"

#include <QSet>

namespace {

// The reserved words of Firebird 3.0 (LOCALTIME and LOCALTIMESTAMP since 3.0.4).
const char* const kReservedWords[] = { "ADD", "ADMIN", "ALL", "ALTER", "AND", "ANY", "AS", "AT", "AVG",
    "BEGIN", "BETWEEN", "BIGINT", "BIT_LENGTH", "BLOB", "BOOLEAN", "BOTH", "BY", "CASE", "CAST", "CHAR",
    "CHAR_LENGTH", "CHARACTER", "CHARACTER_LENGTH", "CHECK", "CLOSE", "COLLATE", "COLUMN", "COMMIT",
    "CONNECT", "CONSTRAINT", "CORR", "COUNT", "COVAR_POP", "COVAR_SAMP", "CREATE", "CROSS", "CURRENT",
    "CURRENT_CONNECTION", "CURRENT_DATE", "CURRENT_ROLE", "CURRENT_TIME", "CURRENT_TIMESTAMP",
    "CURRENT_TRANSACTION", "CURRENT_USER", "CURSOR", "DATE", "DAY", "DEC", "DECIMAL", "DECLARE", "DEFAULT",
    "DELETE", "DELETING", "DETERMINISTIC", "DISCONNECT", "DISTINCT", "DOUBLE", "DROP", "ELSE", "END",
    "ESCAPE", "EXECUTE", "EXISTS", "EXTERNAL", "EXTRACT", "FALSE", "FETCH", "FILTER", "FLOAT", "FOR",
    "FOREIGN", "FROM", "FULL", "FUNCTION", "GDSCODE", "GLOBAL", "GRANT", "GROUP", "HAVING", "HOUR", "IN",
    "INDEX", "INNER", "INSENSITIVE", "INSERT", "INSERTING", "INT", "INTEGER", "INTO", "IS", "JOIN", "LEADING",
    "LEFT", "LIKE", "LOCALTIME", "LOCALTIMESTAMP", "LONG", "LOWER", "MAX", "MERGE", "MIN", "MINUTE", "MONTH",
    "NATIONAL", "NATURAL", "NCHAR", "NO", "NOT", "NULL", "NUMERIC", "OCTET_LENGTH", "OF", "OFFSET", "ON",
    "ONLY", "OPEN", "OR", "ORDER", "OUTER", "OVER", "PARAMETER", "PLAN", "POSITION", "POST_EVENT",
    "PRECISION", "PRIMARY", "PROCEDURE", "RDB$DB_KEY", "RDB$RECORD_VERSION", "REAL", "RECORD_VERSION",
    "RECREATE", "RECURSIVE", "REFERENCES", "REGR_AVGX", "REGR_AVGY", "REGR_COUNT", "REGR_INTERCEPT",
    "REGR_R2", "REGR_SLOPE", "REGR_SXX", "REGR_SXY", "REGR_SYY", "RELEASE", "RETURN", "RETURNING_VALUES",
    "RETURNS", "REVOKE", "RIGHT", "ROLLBACK", "ROW", "ROW_COUNT", "ROWS", "SAVEPOINT", "SCROLL", "SECOND",
    "SELECT", "SENSITIVE", "SET", "SIMILAR", "SMALLINT", "SOME", "SQLCODE", "SQLSTATE", "START", "STDDEV_POP",
    "STDDEV_SAMP", "SUM", "TABLE", "THEN", "TIME", "TIMESTAMP", "TO", "TRAILING", "TRIGGER", "TRIM", "TRUE",
    "UNION", "UNIQUE", "UNKNOWN", "UPDATE", "UPDATING", "UPPER", "USER", "USING", "VALUE", "VALUES",
    "VAR_POP", "VAR_SAMP", "VARCHAR", "VARIABLE", "VARYING", "VIEW", "WHEN", "WHERE", "WHILE", "WITH",
    "YEAR" };

const QSet<QString>& reservedWords()
{
    // Built on first use in a function-local static, so the table is converted to QStrings once
    // per process.
    static const QSet<QString> words = [] {
        QSet<QString> s;
        for (const char* w : kReservedWords)
            s.insert(QString::fromLatin1(w));
        return s;
    }();
    return words;
}

bool isAsciiUpperOrDigit(QChar c)
{
    return (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
        || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

bool needsQuoting(const QString& name)
{
    // An empty name and a name that already starts with a double quote both pass through
    // unchanged, so a caller's own quoting is kept as written.
    if (name.isEmpty() || name.at(0) == QLatin1Char('"'))
        return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (isAsciiUpperOrDigit(c))
            continue;
        // The punctuation is allowed only after the first character, so "_X" or "$X" comes back
        // quoted while "X_1" stays bare.
        if (i > 0
            && (c == QLatin1Char('#') || c == QLatin1Char('$') || c == QLatin1Char('%')
                || c == QLatin1Char('_')))
            continue;
        return true;
    }
    // Reached only when every character passed the loop; a leading digit, as in "1ABC", still
    // forces quotes.
    if (name.at(0).isDigit())
        return true;
    // The reserved-word lookup is skipped for one-character names and for names whose second
    // character is a digit. For example, "ORDER" is quoted as "\"ORDER\"" while "NAME" stays bare.
    return name.size() >= 2 && !name.at(1).isDigit() && reservedWords().contains(name);
}

} // namespace

bool p_IsReservedWord(const QString& pWord) { return reservedWords().contains(pWord); }

QString p_FormatIdentifier(const QString& pName, int pDialect)
{
    // Dialect 1 never quotes: " my col " becomes "MY COL", trimmed and upper-cased, even when it
    // holds characters the bare rule would reject.
    if (pDialect == 1)
        return pName.trimmed().toUpper();
    if (!needsQuoting(pName))
        return pName;
    QString inner = pName;
    // Example: a"b becomes "a""b" once the outer quotes are added.
    inner.replace(QLatin1Char('"'), QLatin1StringView("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}
