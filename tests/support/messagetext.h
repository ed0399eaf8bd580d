#pragma once
// Checks that a message does not show some text, when the message names
// files: their paths hold the checkout's folder and random temporary names,
// which may hold anything ("-1" in a folder "project-1", "abc" in a random
// name), so the text is looked for in the message with those paths taken out.

#include <QDir>
#include <QString>
#include <QStringList>

#include <algorithm>

namespace qdtest {

// pMessage with every occurrence of each of pPaths (as given, and with
// native separators) taken out, the longest first.
inline QString withoutPaths(QString pMessage, QStringList pPaths)
{
    for (const QString& p : QStringList(pPaths))
        pPaths << QDir::toNativeSeparators(p);
    std::sort(
        pPaths.begin(), pPaths.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& p : std::as_const(pPaths))
        if (!p.isEmpty())
            pMessage.remove(p);
    return pMessage;
}

} // namespace qdtest
