#pragma once
// Two string helpers of the registry class and the zip class. Both compare
// case-sensitively.

#include <QString>

// Text with Suffix appended unless it already ends with it; an empty Text
// gives Suffix.
QString EnsureSuffix(const QString& Suffix, const QString& Text);
// Text with Prefix put in front unless it already starts with it.
QString EnsurePrefix(const QString& Prefix, const QString& Text);
