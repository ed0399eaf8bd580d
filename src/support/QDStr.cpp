/*
 * Returns Text unchanged when it already carries the affix, otherwise adds it, comparing
 * case-sensitively.
 */
#include "support/QDStr.h"

QString EnsureSuffix(const QString& Suffix, const QString& Text)
{
    if (Text.isEmpty())
        return Suffix;
    return Text.endsWith(Suffix) ? Text : Text + Suffix;
}

QString EnsurePrefix(const QString& Prefix, const QString& Text)
{
    return Text.startsWith(Prefix) ? Text : Prefix + Text;
}
