#pragma once
// The lexical rules of SQL text that the script runner and the filter of
// delivered statement files share, as the engine reads the text.

#include <QString>
#include <QStringView>

namespace qd::sql {

// A character that cannot stand in SQL text: a control character other than
// TAB, CR and LF (the client passes a statement only up to a NUL, and the
// engine runs a shortened one), or U+FFFD, the stand-in for a byte that had
// no character.
bool isForbiddenChar(QChar c);
// Where pText holds the first such character; -1 when it holds none.
qsizetype forbiddenCharAt(QStringView pText);

// The character that closes a q'<d>…<d>' literal opened by pOpen: the
// partner of a bracket, else pOpen itself.
char16_t qLiteralClose(char16_t pOpen);
// Where the body of a q-literal, running at pFrom (just after its opening
// delimiter), ends: the position just after the quote that closes it; -1
// when pText ends first. As the engine reads it, the literal ends at the
// first pClose followed by a quote; nothing inside is escaped.
qsizetype qLiteralEnd(QStringView pText, qsizetype pFrom, char16_t pClose);

} // namespace qd::sql
