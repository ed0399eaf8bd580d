#include "upgrade/VersionChain.h"

#include "upgrade/DbBookkeeping.h"
#include "upgrade/ScriptRunner.h"
#include "upgrade/StatementExecutor.h"
#include "upgrade/UpgradeLog.h"
#include "upgrade/UpgradeState.h"

#include "all/QDfunc/QDfunc.h"
#include "database/QDParams.h"
#include "platform/firebird/fbdb.h"
#include "platform/process/process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

void showChainStatus(const QString& text)
{
    TUpgradeHost& host = Upg.host();
    host.showStatus(text);
    host.repaintWindow();
}

// The files of a folder in name order (deterministic whatever the file
// system lists first).
QStringList sortedFiles(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    std::sort(names.begin(), names.end());
    return names;
}

// The package comes from Windows, where file names do not differ by case: the
// exact name first, else the first entry that equals it ignoring case.
QString findFileIgnoringCase(const QString& folder, const QString& name)
{
    const QString exact = QDir(folder).filePath(name);
    if (QFileInfo(exact).isFile())
        return exact;
    for (const QString& entry : sortedFiles(folder))
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return QDir(folder).filePath(entry);
    return {};
}

QString sqlDir() { return Upg.ProgramDir + QStringLiteral("sql"); }

QString exeDir() { return Upg.ProgramDir + QStringLiteral("exe"); }

// Progress bar at its maximum on every way out of the chain.
struct TBarToMaximum {
    ~TBarToMaximum()
    {
        TUpgradeHost& host = Upg.host();
        host.showProgress(host.progressMaximum(), host.progressMaximum());
    }
};

} // namespace

bool p_MatchStructureScript(const QString& pFileName, const QString& pCurrentVersion, QString* pNextVersion)
{
    const QString name = pFileName.toLower();
    const QString prefix = QStringLiteral("zhevor_upd_") + pCurrentVersion.toLower() + u'_';
    const QLatin1StringView suffix(".sql");
    if (name.size() != prefix.size() + 5 + suffix.size() || !name.startsWith(prefix)
        || !name.endsWith(suffix))
        return false;
    if (name.at(prefix.size()) != u'1')
        return false;
    if (pNextVersion)
        *pNextVersion = pFileName.mid(prefix.size(), 5);
    return true;
}

QString p_FindStructureScript(const QString& pSqlDir, const QString& pCurrentVersion)
{
    for (const QString& entry : sortedFiles(pSqlDir))
        if (p_MatchStructureScript(entry, pCurrentVersion))
            return entry;
    return {};
}

QStringList p_ProgramListEntries(const QStringList& pLines, const QString& pExeDir)
{
    QStringList programs;
    for (const QString& rawLine : pLines) {
        const QString line = rawLine.trimmed();
        // Only a bare file name inside exe/: a list line must not reach a
        // program elsewhere on the disk.
        if (line.isEmpty() || line.contains(u'/') || line.contains(u'\\')
            || line.contains(QLatin1StringView("..")) || line == QLatin1StringView("."))
            continue;
        const QString path = findFileIgnoringCase(pExeDir, line);
        if (!path.isEmpty())
            programs << path;
    }
    return programs;
}

QStringList p_ProgramArguments(
    const QString& pDatabase, const QString& pUser, const QString& pPassword, const QString& pRole)
{
    return { QStringLiteral("-d"), pDatabase, QStringLiteral("-u"), pUser, QStringLiteral("-p"), pPassword,
        QStringLiteral("-r"), pRole, QStringLiteral("-s") };
}

bool p_WriteProgMinVersions(qd::fb::Database& pDb)
{
    static const struct {
        const char* code;
        const char* version;
    } kRows[]
        = { { "JOQ", "8.5.0.2" }, { "VRIX", "8.4.4.0" }, { "PUXA", "8.5.7.1" }, { "PULNA", "8.6.3.2" } };
    try {
        for (const auto& row : kRows)
            p_WriteParamS(&pDb, QStringLiteral("QXR$PARAMS"), QStringLiteral("QXR"),
                QStringLiteral("PROGMINVER"), QString::fromLatin1(row.code),
                QString::fromLatin1(row.version));
        return true;
    } catch (const std::exception& e) {
        // Nothing in the upgrade reads these rows; a failure must not stop it.
        qWarning("Minimální verze programů nelze zapsat: %s", e.what());
        return false;
    }
}

bool p_UpgradeDatabase(qd::fb::Database& pDb, std::uint16_t pArchiveYear, const TStructureCheck& pStructureCheck)
{
    if (!pDb.Connected())
        pDb.Open();
    pStructureCheck(pDb, true);

    TChainState chain;
    chain.Database = &pDb;
    chain.ArchiveYear = pArchiveYear;
    chain.IsImportDb = p_IsImportDb(&pDb);
    if (chain.IsImportDb)
        chain.CurrentVersion = p_GetDbVersion(&pDb);
    else if (pArchiveYear > 0)
        chain.CurrentVersion = Upg.ArchiveDbVersion;
    else
        chain.CurrentVersion = Upg.MainDbVersion;
    return p_RunVersionChain(chain);
}

bool p_RunVersionChain(TChainState& pChain)
{
    if (!pChain.Database)
        return false;
    TUpgradeHost& host = Upg.host();
    TBarToMaximum barToMaximum;
    pChain.StepRan = false;
    host.showProgress(0, host.progressMaximum());
    pChain.Continue = true;

    while (pChain.Continue && !Upg.UpgradeError) {
        pChain.Continue = false;
        // The first matching script only: a second copy of a script (say
        // "... - kopie.sql") must never run as another step.
        pChain.FoundName = p_FindStructureScript(sqlDir(), pChain.CurrentVersion);
        if (pChain.FoundName.isEmpty())
            break;
        // A failed step ends the chain at once, also when the script stopped
        // without setting UpgradeError: the database was not upgraded.
        if (!p_StructureStep(pChain) || !p_DataStep(pChain)) {
            if (Upg.UpgradeError)
                showChainStatus(QStringLiteral("Aktualizace databáze byla přerušena chybou!"));
            return false;
        }
        p_ProgramStep(pChain);
        p_ShowFinishing(pChain);
    }

    if (!pChain.StepRan) {
        p_WarningBox(
            QStringLiteral("Tato aktualizace databáze není určena pro verzi %1!").arg(pChain.CurrentVersion));
        showChainStatus(QStringLiteral("Aktualizace databáze nebyla provedena."));
        return false;
    }
    if (Upg.UpgradeError) {
        showChainStatus(QStringLiteral("Aktualizace databáze byla přerušena chybou!"));
        return false;
    }
    if (pChain.ArchiveYear == 0) {
        QString demoData;
        const QString demoFile = findFileIgnoringCase(sqlDir(), QStringLiteral("demodata_data.sql"));
        if (!demoFile.isEmpty())
            demoData = p_ReadScriptFile(demoFile).join(QStringLiteral("\r\n"));
        p_WriteParamM(pChain.Database, QStringLiteral("EVERYBODY"), QStringLiteral("QXR"),
            QStringLiteral("DEMODATA"), QStringLiteral("DATA"), demoData);
    }
    showChainStatus(QStringLiteral("Aktualizace databáze byla úspěšně dokončena."));
    return true;
}

bool p_StructureStep(TChainState& pChain)
{
    qd::fb::Database& db = *pChain.Database;
    Upg.NewVersion = pChain.FoundName.mid(pChain.FoundName.size() - 9, 5);
    const QString label = pChain.CurrentVersion + u'_' + Upg.NewVersion;
    p_SetDbVersion(db, label);
    if (!p_RunUpgradeScript(pChain.FoundName, label, pChain))
        return false; // the version keeps its "_": the step did not finish
    p_SetDbVersion(db, Upg.NewVersion);
    p_WriteProgMinVersions(db);
    pChain.CurrentVersion = Upg.NewVersion;
    pChain.Continue = true;
    return true;
}

bool p_DataStep(TChainState& pChain)
{
    if (pChain.IsImportDb)
        return true;
    qd::fb::Database& db = *pChain.Database;
    const QString path = findFileIgnoringCase(
        sqlDir(), QStringLiteral("zhevor_upd_") + Upg.NewVersion + QStringLiteral("_data.sql"));
    if (path.isEmpty())
        return true;
    const QString label = Upg.NewVersion + QStringLiteral("_data");
    p_SetDbVersion(db, label);
    const QString logFile = Upg.LogDir + p_UpgradeLogName(db.DatabaseName, label);
    if (QFileInfo::exists(logFile))
        QFile::remove(logFile);
    if (!p_RunUpgradeScript(QFileInfo(path).fileName(), label, pChain))
        return false;
    p_SetDbVersion(db, Upg.NewVersion);
    return true;
}

void p_ProgramStep(TChainState& pChain)
{
    const QString listFile = findFileIgnoringCase(
        exeDir(), QStringLiteral("zhevor_exe_") + Upg.NewVersion + QStringLiteral(".cfg"));
    if (listFile.isEmpty())
        return;
    const qd::fb::Database& db = *pChain.Database;
    const QStringList args = p_ProgramArguments(db.DatabaseName, db.ParamValue(QStringLiteral("user_name")),
        db.ParamValue(QStringLiteral("password")), db.ParamValue(QStringLiteral("sql_role_name")));
    TUpgradeHost& host = Upg.host();
    for (const QString& rawLine : p_ReadScriptFile(listFile)) {
        const QStringList program = p_ProgramListEntries({ rawLine }, exeDir());
        if (program.isEmpty())
            continue;
        showChainStatus(QStringLiteral("Probíhá aktualizace programem '%1' ...").arg(rawLine.trimmed()));
        host.processEvents();
        qd::platform::StartOptions options;
        options.wait = true;
        options.keepGuiAlive = true;
        // The exit code is not read and a start failure does not stop the
        // upgrade: the programs only finish what the scripts began.
        const qd::platform::ProcessResult result = qd::platform::startProcess(program.front(), args, options);
        if (!result.started)
            qInfo("Program %s nelze spustit: %s", qUtf8Printable(program.front()),
                qUtf8Printable(result.errorText));
    }
}

void p_ShowFinishing(TChainState&)
{
    showChainStatus(QStringLiteral("Probíhá dokončování aktualizace na verzi %1 ...").arg(Upg.NewVersion));
    Upg.host().processEvents();
}
