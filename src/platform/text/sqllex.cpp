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
    const QChar* data = pText.data();
    for (qsizetype i = 0; i < pText.size(); ++i)
        if (isForbiddenChar(data[i]))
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
