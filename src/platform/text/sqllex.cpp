#include "platform/text/sqllex.h"

namespace qd::sql {

bool isForbiddenChar(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u' ')
        return u == 0xFFFD;
    return u != u'\t' && u != u'\r' && u != u'\n';
}

qsizetype forbiddenCharAt(QStringView pText)
{
    // Every line of a script passes here: one pass without a branch per
    // character tells whether a control character or U+FFFD stands anywhere
    // at all, and only such a text (tabs will do) is looked at closely.
    const char16_t* data = pText.utf16();
    const qsizetype size = pText.size();
    bool suspect = false;
    for (qsizetype i = 0; i < size; ++i)
        suspect |= (data[i] < u' ') | (data[i] == 0xFFFD);
    if (!suspect)
        return -1;
    for (qsizetype i = 0; i < size; ++i)
        if (isForbiddenChar(QChar(data[i])))
            return i;
    return -1;
}

char16_t qLiteralClose(char16_t pOpen)
{
    switch (pOpen) {
    case u'(':
        return u')';
    case u'{':
        return u'}';
    case u'[':
        return u']';
    case u'<':
        return u'>';
    default:
        return pOpen;
    }
}

qsizetype qLiteralEnd(QStringView pText, qsizetype pFrom, char16_t pClose)
{
    const char16_t* data = pText.utf16();
    for (qsizetype i = pFrom; i + 1 < pText.size(); ++i)
        if (data[i] == pClose && data[i + 1] == u'\'')
            return i + 2;
    return -1;
}

} // namespace qd::sql
