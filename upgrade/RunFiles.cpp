/*
 * Gives a run's database its real file name for the run's lifetime, and removes files that dead
 * runs left beside that database, noting each one.
 */
#include "upgrade/RunFiles.h"

#include "all/qderror/qderror.h"
#include "database/QDDbName.h"
#include "platform/files/deadrunfiles.h"
#include "platform/firebird/fbdb.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

// The given name is saved before it is replaced; the destructor puts it back, so every name
// derived while the scope lives follows the real file.
TRealDbNameScope::TRealDbNameScope(qd::fb::Database& pDb)
    : fvDb(pDb)
    , fvGiven(pDb.DatabaseName)
{
    fvDb.DatabaseName = p_RealDbName(fvDb);
}

TRealDbNameScope::~TRealDbNameScope() { fvDb.DatabaseName = fvGiven; }

void p_RemoveDeadRunFiles(const QString& pDbName, const QString& pLogDir)
{
    const QString file = p_FileOnThisComputer(pDbName);
    // An empty result means there is no local file, and no folder is touched.
    if (file.isEmpty())
        return;
    const QString folder = QFileInfo(file).absolutePath();
    if (!QFileInfo(folder).isDir())
        return;
    const qd::platform::DeadRunFilesResult result = qd::platform::removeDeadRunFiles(folder);
    // Each note goes to qInfo and, when a log folder is given, is appended to the cleanup log with
    // a timestamp.
    const auto note = [&](const QString& pText) {
        qInfo("%s", qUtf8Printable(pText));
        if (!pLogDir.isEmpty())
            p_AppendLineToFile(pLogDir + QLatin1String(kDeadRunFilesLog),
                QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss ")) + pText);
    };
    for (const QString& removed : result.Removed)
        note(QStringLiteral("Odstraněn soubor přerušeného běhu aktualizace: %1")
                 .arg(QDir::toNativeSeparators(removed)));
    for (const QString& failed : result.Failed)
        note(QStringLiteral("Soubor přerušeného běhu aktualizace nelze odstranit: %1").arg(failed));
}
