#include "upgrade/VersionChain.h"

#include "upgrade/Adr32aColumns.h"
#include "upgrade/DbBookkeeping.h"
#include "upgrade/ScriptRunner.h"
#include "upgrade/StatementExecutor.h"
#include "upgrade/UpgradeLog.h"
#include "upgrade/UpgradeRun.h"

#include "UpgradeShared/uUpgradeData.h"

#include "all/QDfunc/QDfunc.h"
#include "all/qderror/qderror.h"
#include "database/QDParams.h"
#include "platform/files/appsettings.h"
#include "platform/files/files.h"
#include "platform/firebird/fbdb.h"
#include "platform/process/process.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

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
// name as built, else the one entry of the folder that equals it ignoring
// case; empty when there is no such file.
QString findFileIgnoringCase(const QString& folder, const QString& name)
{
    const QString path = qd::platform::resolveFileIgnoringCase(QDir(folder).filePath(name));
    const QFileInfo info(path);
    return info.exists() || info.isSymLink() ? path : QString();
}

QString sqlDir() { return Upg.ProgramDir + QStringLiteral("sql"); }

QString exeDir() { return Upg.ProgramDir + QStringLiteral("exe"); }

// A stop of the chain that no script reported: the warning and the status.
bool stopChain(const QString& message)
{
    Upg.ChainStopReason = message;
    p_WarningBox(message);
    showChainStatus(QStringLiteral("Aktualizace databáze byla přerušena chybou!"));
    return false;
}

// Why a script cannot run, empty when it can: it must open (a marker
// without its script having run would send the next run to a step that
// never began) and be whole (a script cut off or damaged anywhere is
// refused before any of it runs). The plan keeps the digest of the bytes it
// checked, and the statements that name ADR32A of a script that runs (the
// demo data are stored, not run).
QString checkPlannedScript(const QString& path, bool archive, bool runs, TUpgradePlan& plan)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("Skript aktualizace %1 nelze přečíst (%2).")
            .arg(QDir::toNativeSeparators(path), file.errorString());
    file.close();
    QString fault;
    try {
        const TCheckedScript checked = p_CheckScriptFile(path, archive, !runs);
        fault = checked.Fault;
        plan.Digests.insert(path, checked.Digest);
        if (!runs)
            plan.DemoDataText = checked.Lines.join(QStringLiteral("\r\n"));
        for (const QString& statement : checked.Statements)
            if (runs && p_NamesAdr32a(statement))
                plan.Adr32aStatements << statement;
    } catch (const std::exception& e) {
        fault = qd::exceptionText(e);
    }
    return fault.isEmpty() ? QString() : p_RefusedScriptText(path, fault);
}

// Empty when pPath still holds the bytes its plan checked; else why the
// step cannot read it, naming the file.
QString changedSincePlan(const TUpgradePlan& plan, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("Skript aktualizace %1 nelze přečíst (%2).")
            .arg(QDir::toNativeSeparators(path), file.errorString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return QStringLiteral("Skript aktualizace %1 nelze přečíst (%2).")
            .arg(QDir::toNativeSeparators(path), file.errorString());
    const auto digest = plan.Digests.constFind(path);
    if (digest == plan.Digests.constEnd() || p_ScriptDigest(bytes) != digest.value())
        return p_ChangedSincePlanText(path);
    return {};
}

const TChainStep& stepOf(const TChainState& chain) { return chain.Plan->Chain.at(chain.StepIndex); }

bool lastStepOf(const TChainState& chain)
{
    return chain.StepIndex + 1 == qsizetype(chain.Plan->Chain.size());
}

// The scripts of the step under way that it reads: the structure script,
// the data script and, on the main database, the demo data stored at the
// chain's end.
QStringList stepScripts(const TChainState& chain)
{
    const TChainStep& step = stepOf(chain);
    QStringList scripts { QDir(sqlDir()).filePath(step.Script) };
    if (!chain.IsImportDb && !step.DataScript.isEmpty())
        scripts << step.DataScript;
    if (chain.ArchiveYear == 0 && lastStepOf(chain) && !chain.Plan->DemoData.isEmpty())
        scripts << chain.Plan->DemoData;
    return scripts;
}

// Every script of the step still holds the bytes the plan checked, before
// the step's first marker. The database keeps its version when one does not.
bool stepScriptsUnchanged(const TChainState& chain)
{
    for (const QString& path : stepScripts(chain))
        if (const QString changed = changedSincePlan(*chain.Plan, path); !changed.isEmpty())
            return stopChain(changed + QStringLiteral("\r\n\r\nAktualizace databáze byla zastavena."));
    return true;
}

// Every line of the step's program list still leads to the file the plan
// resolved, before the step's first marker: a program of an earlier step
// may have re-pointed a link in exe/.
bool stepProgramsUnchanged(const TChainState& chain)
{
    const auto planned = chain.Plan->Programs.constFind(stepOf(chain).To);
    if (planned == chain.Plan->Programs.constEnd())
        return true;
    for (const TListedProgram& listed : planned->Programs)
        if (const QString changed = p_ListedProgramChanged(*planned, listed); !changed.isEmpty())
            return stopChain(changed + QStringLiteral("\r\n\r\nAktualizace databáze byla zastavena."));
    return true;
}

QString noHigherVersionText(const QString& pScript, const QString& pFrom, const QString& pTo)
{
    return QStringLiteral("Skript aktualizace %1 nevede k vyšší verzi databáze (z verze %2 na verzi %3).\r\nBalíček "
                          "aktualizace je chybný.")
        .arg(pScript, pFrom, pTo);
}

QString unreadableSqlDirText()
{
    return QStringLiteral("Složku skriptů aktualizace %1 nelze přečíst.\r\n\r\nAktualizace databáze nebyla "
                          "provedena.")
        .arg(QDir::toNativeSeparators(sqlDir()));
}

bool sqlDirUnreadable()
{
    const QFileInfo sqlInfo(sqlDir());
    return (sqlInfo.exists() || sqlInfo.isSymLink()) && !QDir(sqlDir()).isReadable();
}

// The chain never takes a database past this program's target version.
bool reachedTarget(const QString& pVersion)
{
    return p_IsVersionText(pVersion)
        && p_VersionNumber(pVersion) == p_VersionNumber(QString::fromLatin1(kUpgradeTargetVersion));
}

// A structure script from the target version is not this program's to run:
// the chain ends at the target and says which script it left out, on the
// output and in the database's log.
void noteScriptLeftOut(const TChainState& pChain)
{
    const QString& leftOut = pChain.Plan->LeftOut;
    if (!reachedTarget(pChain.CurrentVersion) || leftOut.isEmpty())
        return;
    const QString text
        = QStringLiteral("Databáze %1 byla aktualizována na verzi %2, cílovou verzi tohoto programu. "
                         "Skript aktualizace %3 vede za ni a nebyl spuštěn.")
              .arg(pChain.Database->DatabaseName, pChain.CurrentVersion, leftOut);
    p_AppendLineToFile(Upg.LogDir + p_UpgradeLogName(pChain.Database->DatabaseName, QStringLiteral("post")),
        QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss ")) + text);
    p_WarningBox(text);
}

// The program list of the step to pVersion; empty when the step has none.
QString programListOf(const QString& pVersion)
{
    return findFileIgnoringCase(exeDir(), QStringLiteral("zhevor_exe_") + pVersion + QStringLiteral(".cfg"));
}

// The programs of a program list, read and checked whole; pRefusal names
// the list (and its line) when it cannot run.
TProgramList checkedProgramList(const QString& pListFile, QString& pRefusal)
{
    pRefusal.clear();
    QStringList lines;
    try {
        lines = p_ReadScriptFile(pListFile);
    } catch (const std::exception& e) {
        pRefusal = QStringLiteral("Seznam programů aktualizace %1 nelze přečíst (%2).")
                       .arg(QDir::toNativeSeparators(pListFile), qd::exceptionText(e));
        return {};
    }
    QString why;
    TProgramList list = p_ProgramListEntries(lines, exeDir(), &why);
    list.ListFile = pListFile;
    if (!why.isEmpty())
        pRefusal = QStringLiteral("Seznam programů aktualizace %1, %2.")
                       .arg(QDir::toNativeSeparators(pListFile), why);
    return list;
}

// A line the list skipped, as the step's log and the run's output give it.
QString skippedLineText(const TProgramList& pList, const QString& pSkipped)
{
    return QStringLiteral("Seznam programů aktualizace %1, %2; řádek byl přeskočen.")
        .arg(QDir::toNativeSeparators(pList.ListFile), pSkipped);
}

// The file a program list line names inside pExeDir (exeRoot is its
// canonical path): pPath gets it, as the line's parts are found, and the
// result is empty; else the result says why the line names no file inside
// pExeDir. ".." is taken from the path as written: what is checked is what
// would run.
QString programInExe(const QString& pLine, const QString& pExeDir, const QString& pExeRoot, QString& pPath)
{
    const QString folder = QDir::toNativeSeparators(pExeDir);
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
    static const QRegularExpression separator(QStringLiteral("[/\\\\]"));
    if (pLine.startsWith(u'/') || pLine.startsWith(u'\\') || drive.match(pLine).hasMatch())
        return QStringLiteral("je mimo složku %1").arg(folder);
    QStringList parts;
    for (const QString& part : pLine.split(separator, Qt::SkipEmptyParts)) {
        if (part == QLatin1StringView("."))
            continue;
        if (part == QLatin1StringView("..")) {
            if (parts.isEmpty())
                return QStringLiteral("je mimo složku %1").arg(folder);
            parts.removeLast();
            continue;
        }
        parts << part;
    }
    if (parts.isEmpty() || pExeRoot.isEmpty())
        return QStringLiteral("ve složce %1 není").arg(folder);
    QString path = pExeDir;
    for (const QString& part : std::as_const(parts)) {
        path = findFileIgnoringCase(path, part);
        if (path.isEmpty())
            return QStringLiteral("ve složce %1 není").arg(folder);
    }
    // A link is followed: what runs is its target, and that must be inside
    // exe/ too.
    const QString target = QFileInfo(path).canonicalFilePath();
    if (target.isEmpty())
        return QStringLiteral("je odkaz na soubor, který neexistuje");
    if (!target.startsWith(pExeRoot + u'/'))
        return QStringLiteral("je odkaz mimo složku %1").arg(folder);
    pPath = path;
    return {};
}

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

bool p_IsVersionText(const QString& pVersion)
{
    static const QRegularExpression dottedDigits(QStringLiteral("^[0-9]+(\\.[0-9]+)*$"));
    return dottedDigits.match(pVersion).hasMatch();
}

TProgramList p_ProgramListEntries(const QStringList& pLines, const QString& pExeDir, QString* pRefusal)
{
    TProgramList list;
    const QString exeRoot = QFileInfo(pExeDir).canonicalFilePath();
    for (qsizetype i = 0; i < pLines.size(); ++i) {
        const QString line = pLines[i].trimmed();
        if (line.isEmpty())
            continue;
        const QString lineText = QStringLiteral("řádek %1: program %2").arg(i + 1).arg(line);
        QString path;
        if (const QString outside = programInExe(line, pExeDir, exeRoot, path); !outside.isEmpty()) {
            list.Skipped << lineText + u' ' + outside;
            continue;
        }
        const QFileInfo target(QFileInfo(path).canonicalFilePath());
        QString why;
        if (!target.isFile())
            why = QStringLiteral("není soubor");
        else if (!target.isExecutable())
            why = QStringLiteral("není spustitelný");
        if (!why.isEmpty()) {
            if (pRefusal)
                *pRefusal = lineText + u' ' + why;
            return {};
        }
        list.Programs.push_back({ int(i + 1), path, target.filePath() });
    }
    return list;
}

QString p_ListedProgramChanged(const TProgramList& pList, const TListedProgram& pProgram)
{
    const QString now = QFileInfo(pProgram.Path).canonicalFilePath();
    if (now == pProgram.Target)
        return {};
    return QStringLiteral("Seznam programů aktualizace %1, řádek %2: program %3 už nevede k souboru %4, "
                          "který byl zkontrolován před začátkem aktualizace, ale %5; program nebyl spuštěn.")
        .arg(QDir::toNativeSeparators(pList.ListFile))
        .arg(pProgram.Line)
        .arg(QDir::toNativeSeparators(pProgram.Path), QDir::toNativeSeparators(pProgram.Target),
            now.isEmpty() ? QStringLiteral("k souboru, který neexistuje")
                          : QStringLiteral("k souboru %1").arg(QDir::toNativeSeparators(now)));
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

namespace {

// The version the chain of pDb starts from, as the run state holds it.
QString startVersionOf(qd::fb::Database& pDb, std::uint16_t pArchiveYear, bool pImportDb)
{
    if (pImportDb)
        return p_GetDbVersion(&pDb);
    return pArchiveYear > 0 ? Upg.ArchiveDbVersion : Upg.MainDbVersion;
}

} // namespace

bool p_UpgradeDatabase(qd::fb::Database& pDb, std::uint16_t pArchiveYear,
    const TStructureCheck& pStructureCheck, const TUpgradePlan& pPlan)
{
    if (!pDb.Connected())
        pDb.Open();
    TChainState chain;
    chain.Database = &pDb;
    chain.ArchiveYear = pArchiveYear;
    chain.IsImportDb = p_IsImportDb(&pDb);
    chain.Plan = &pPlan;
    chain.CurrentVersion = startVersionOf(pDb, pArchiveYear, chain.IsImportDb);
    // A refused plan changes nothing, the structure check included.
    if (pPlan.runsChain() || pPlan.Refusal.isEmpty())
        pStructureCheck(pDb, true);
    return p_RunVersionChain(chain);
}

bool p_UpgradeDatabase(
    qd::fb::Database& pDb, std::uint16_t pArchiveYear, const TStructureCheck& pStructureCheck)
{
    if (!pDb.Connected())
        pDb.Open();
    const QString version = startVersionOf(pDb, pArchiveYear, p_IsImportDb(&pDb));
    const TUpgradePlan plan = p_PlanUpgradeAsFarAsItGoes(p_VersionStateOf(version), pArchiveYear == 0);
    return p_UpgradeDatabase(pDb, pArchiveYear, pStructureCheck, plan);
}

TChainResult p_RunPlannedChain(qd::fb::Database& pDb, std::uint16_t pArchiveYear,
    const TStructureCheck& pStructureCheck, const TUpgradePlan& pPlan)
{
    Upg.ChainStopReason.clear();
    Upg.UpgradeError = false;
    const qsizetype failedLogs = Upg.FailedScriptLogs.size();
    TChainResult result;
    result.Done = p_UpgradeDatabase(pDb, pArchiveYear, pStructureCheck, pPlan);
    result.StopReason = Upg.ChainStopReason;
    if (Upg.FailedScriptLogs.size() > failedLogs)
        result.FailedLog = Upg.FailedScriptLogs.last();
    return result;
}

bool p_RunVersionChain(TChainState& pChain)
{
    if (!pChain.Database || !pChain.Plan)
        return false;
    const TUpgradePlan& plan = *pChain.Plan;
    TUpgradeHost& host = Upg.host();
    TBarToMaximum barToMaximum;
    pChain.StepRan = false;
    host.showProgress(0, host.progressMaximum());
    pChain.Continue = true;

    if (!plan.runsChain()) {
        const QString notForVersion = QStringLiteral("Tato aktualizace databáze není určena pro verzi %1!")
                                          .arg(pChain.CurrentVersion);
        if (plan.Refusal.isEmpty()
            || plan.Refusal.startsWith(notForVersion.left(notForVersion.indexOf(u'%')))) {
            p_WarningBox(notForVersion);
            showChainStatus(QStringLiteral("Aktualizace databáze nebyla provedena."));
            return false;
        }
        // The package as the plan read it cannot take the database to the
        // target: nothing of it runs.
        return stopChain(plan.Refusal + QStringLiteral("\r\n\r\nAktualizace databáze byla zastavena."));
    }
    if (!plan.Refusal.isEmpty())
        return stopChain(plan.Refusal + QStringLiteral("\r\n\r\nAktualizace databáze byla zastavena."));
    // A plan made for another version is no plan of this database.
    if (plan.Chain.front().From != pChain.CurrentVersion)
        return stopChain(
            QStringLiteral("Plán aktualizace vychází z verze %1, databáze %2 má verzi %3.\r\n\r\n"
                           "Aktualizace databáze byla zastavena.")
                .arg(plan.Chain.front().From, pChain.Database->DatabaseName, pChain.CurrentVersion));

    bool recorded = false;
    for (pChain.StepIndex = 0; pChain.StepIndex < qsizetype(plan.Chain.size()); ++pChain.StepIndex) {
        if (Upg.UpgradeError)
            break;
        pChain.Continue = false;
        pChain.FoundName = stepOf(pChain).Script;
        // What the chain will owe the database once it is through is on
        // record before the first structure marker.
        if (!recorded && !pChain.IsImportDb) {
            try {
                p_RecordOwedWork(*pChain.Database, pChain.CurrentVersion, pChain.ArchiveYear == 0,
                    Upg.BackupFiles.value(pChain.Database->DatabaseName));
            } catch (const std::exception& e) {
                return stopChain(p_ErrorMessage(
                    QStringLiteral(
                        "Záznam o krocích aktualizace nelze uložit do databáze.\r\nAktualizace databáze "
                        "nebyla provedena."),
                    e));
            }
            recorded = true;
        }
        // A failed step ends the chain at once, also when the script stopped
        // without setting UpgradeError: the database was not upgraded.
        if (!p_StructureStep(pChain) || !p_DataStep(pChain) || !p_ProgramStep(pChain)) {
            if (Upg.UpgradeError)
                showChainStatus(QStringLiteral("Aktualizace databáze byla přerušena chybou!"));
            return false;
        }
        p_ShowFinishing(pChain);
        if (!p_FinishStep(pChain))
            return false;
    }

    if (Upg.UpgradeError) {
        showChainStatus(QStringLiteral("Aktualizace databáze byla přerušena chybou!"));
        return false;
    }
    noteScriptLeftOut(pChain);
    showChainStatus(QStringLiteral("Aktualizace databáze byla úspěšně dokončena."));
    return true;
}

bool p_StructureStep(TChainState& pChain)
{
    qd::fb::Database& db = *pChain.Database;
    Upg.NewVersion = stepOf(pChain).To;
    if (!stepScriptsUnchanged(pChain) || !stepProgramsUnchanged(pChain))
        return false;
    const QString label = pChain.CurrentVersion + u'_' + Upg.NewVersion;
    // The marker goes in once the step's log has started: a log that cannot
    // be written leaves the version as it was, for the next run to go on.
    if (!p_RunUpgradeScript(pChain.FoundName, label, pChain, [&db, &label] { p_SetDbVersion(db, label); }))
        return false; // a marker keeps its "_": the step did not finish
    // The step is done only when its data script, programs and rows are:
    // until then the database says the data part is under way.
    if (!p_SetDbVersion(db, Upg.NewVersion + QStringLiteral("_data")))
        return false;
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
    const QString path = stepOf(pChain).DataScript;
    if (path.isEmpty())
        return true;
    const QString label = Upg.NewVersion + QStringLiteral("_data");
    const QString logFile = Upg.LogDir + p_UpgradeLogName(db.DatabaseName, label);
    if (QFileInfo::exists(logFile))
        QFile::remove(logFile);
    // The version already says "_data" (written straight after the
    // structure script); it stays so when the script fails.
    return p_RunUpgradeScript(QFileInfo(path).fileName(), label, pChain);
}

bool p_ProgramStep(TChainState& pChain)
{
    // Only what the plan checked runs: the list is not read again.
    const auto planned = pChain.Plan->Programs.constFind(Upg.NewVersion);
    if (planned == pChain.Plan->Programs.constEnd())
        return true;
    const TProgramList& programs = planned.value();
    qd::fb::Database& db = *pChain.Database;
    // Killed while the programs run, the next run sees an unfinished step.
    const QString label = Upg.NewVersion + QStringLiteral("_exe");
    const QString log = Upg.LogDir + p_UpgradeLogName(db.DatabaseName, label);
    const QStringList args = p_ProgramArguments(db.DatabaseName, db.ParamValue(QStringLiteral("user_name")),
        db.ParamValue(QStringLiteral("password")), db.ParamValue(QStringLiteral("sql_role_name")));
    if (!p_SetDbVersion(db, label))
        return false;
    TUpgradeHost& host = Upg.host();
    for (const QString& skipped : std::as_const(programs.Skipped)) {
        const QString text = skippedLineText(programs, skipped);
        qWarning("%s", qUtf8Printable(text));
        if (!p_AppendLogText(log, QStringLiteral("%1 %2").arg(p_LogTimeStamp(), text)))
            return stopChain(p_LogWriteFailure());
    }
    for (const TListedProgram& listed : programs.Programs) {
        const QString& program = listed.Path;
        const QString shown = QDir::toNativeSeparators(program);
        // What runs is the file the plan resolved, and only while the line
        // still leads to it: an earlier program may have re-pointed a link.
        if (const QString changed = p_ListedProgramChanged(programs, listed); !changed.isEmpty()) {
            qWarning("%s", qUtf8Printable(changed));
            const bool logged
                = p_AppendLogText(log, QStringLiteral("%1 CHYBA: %2").arg(p_LogTimeStamp(), changed));
            return stopChain(changed
                + QStringLiteral("\r\nDatabáze zůstala ve verzi %1, krok aktualizace nebyl dokončen.")
                      .arg(label)
                + (logged ? QStringLiteral("\r\nViz protokol %1.").arg(QDir::toNativeSeparators(log))
                          : QString()));
        }
        showChainStatus(
            QStringLiteral("Probíhá aktualizace programem '%1' ...").arg(QFileInfo(program).fileName()));
        host.processEvents();
        // Nothing runs unlogged.
        if (!p_AppendLogText(log, QStringLiteral("%1 Spuštění programu %2").arg(p_LogTimeStamp(), shown)))
            return stopChain(p_LogWriteFailure());
        // The program connects with the switches it is given; the embedded
        // engine opens a database file for one process only, so this
        // process lets go of it while the program runs.
        p_CloseDbWait(db);
        qd::platform::StartOptions options;
        options.wait = true;
        options.keepGuiAlive = true;
        const qd::platform::ProcessResult result = qd::platform::startProcess(listed.Target, args, options);
        // A program that did not finish its conversion leaves the step
        // unfinished: the database keeps the step's marker.
        QString failure;
        if (!result.started)
            failure
                = QStringLiteral("Program aktualizace %1 nelze spustit.\r\n%2").arg(shown, result.errorText);
        else if (result.exitCode < 0)
            failure = QStringLiteral("Konec programu aktualizace %1 nelze zjistit.").arg(shown);
        else if (result.crashed)
            failure = QStringLiteral("Program aktualizace %1 byl ukončen signálem %2 (návratový kód %3).")
                          .arg(shown)
                          .arg(result.exitCode - 128)
                          .arg(result.exitCode);
        else if (result.exitCode != 0)
            failure = QStringLiteral("Program aktualizace %1 skončil s návratovým kódem %2.")
                          .arg(shown)
                          .arg(result.exitCode);
        const bool logged = p_AppendLogText(log,
            QStringLiteral("%1 %2").arg(p_LogTimeStamp(),
                failure.isEmpty() ? QStringLiteral("Program %1 skončil s návratovým kódem 0.").arg(shown)
                                  : QStringLiteral("CHYBA: ") + failure));
        if (!p_ReopenAfterProgram(db))
            return false;
        if (!failure.isEmpty()) {
            qWarning("%s", qUtf8Printable(failure));
            return stopChain(failure
                + QStringLiteral("\r\nDatabáze zůstala ve verzi %1, krok aktualizace nebyl dokončen.")
                      .arg(label)
                + (logged ? QStringLiteral("\r\nViz protokol %1.").arg(QDir::toNativeSeparators(log))
                          : QString()));
        }
        if (!logged)
            return stopChain(p_LogWriteFailure());
    }
    return true;
}

bool p_ReopenAfterProgram(qd::fb::Database& pDb)
{
    // A program that has not quite let go of the file yet (or a process it
    // left behind) is waited for a bounded time.
    const int waitSeconds = qd::platform::settings::reopenWaitSeconds();
    QElapsedTimer timer;
    timer.start();
    TUpgradeHost& host = Upg.host();
    QString lastError;
    for (;;) {
        try {
            if (!pDb.Connected())
                pDb.Open();
            pDb.DefaultTransaction().StartIfNeeded();
            return true;
        } catch (const std::exception& e) {
            lastError = qd::exceptionText(e);
        }
        if (timer.elapsed() >= qint64(waitSeconds) * 1000)
            break;
        showChainStatus(QStringLiteral("Čeká se, až databázi uvolní jiný proces ..."));
        for (int slice = 0; slice < 5; ++slice) {
            host.processEvents();
            QThread::msleep(100);
        }
    }
    return stopChain(QStringLiteral("Databázi %1 se po programu aktualizace nepodařilo znovu připojit ani po "
                                    "%2 s čekání.\r\n\r\nChyba:\r\n%3\r\n\r\nAktualizace databáze byla "
                                    "zastavena.")
                         .arg(pDb.DatabaseName, QString::number(waitSeconds), lastError));
}

bool p_FinishStep(TChainState& pChain)
{
    qd::fb::Database& db = *pChain.Database;
    const bool lastStep = lastStepOf(pChain);
    // The demo data belong to the chain's end: written by the last step,
    // before its plain version, so that an interruption before them is seen.
    if (pChain.ArchiveYear == 0 && lastStep) {
        // The bytes the plan checked, which the last step found unchanged
        // before its marker: a listed program of the step may change the
        // file, but the step does not read it again (refused now, the
        // database would stay at the step's "_exe" marker).
        const QString& demoData = pChain.Plan->DemoDataText;
        p_WriteParamM(pChain.Database, QStringLiteral("EVERYBODY"), QStringLiteral("QXR"),
            QStringLiteral("DEMODATA"), QStringLiteral("DATA"), demoData);
    }
    // The last step leaves the post-upgrade steps owed: the plain version
    // comes with the last of them (p_FinishOwedSteps).
    if (lastStep && !pChain.IsImportDb)
        return p_SetDbVersion(db, Upg.NewVersion + QLatin1String(kPostVersionSuffix));
    return p_SetDbVersion(db, Upg.NewVersion);
}

namespace {

// The plan of the chain; pWholeWay: to the target or refused, else as far
// as the package's scripts go (the last step found writes "_post").
TUpgradePlan planChain(const TDbUpgradeState& pState, bool pMainDb, bool pWholeWay);

} // namespace

TUpgradePlan p_PlanUpgrade(const TDbUpgradeState& pState, bool pMainDb)
{
    return planChain(pState, pMainDb, true);
}

TUpgradePlan p_PlanUpgradeAsFarAsItGoes(const TDbUpgradeState& pState, bool pMainDb)
{
    return planChain(pState, pMainDb, false);
}

namespace {

TUpgradePlan planChain(const TDbUpgradeState& pState, bool pMainDb, bool pWholeWay)
{
    TUpgradePlan plan;
    plan.State = pState;
    const QString target = QString::fromLatin1(kUpgradeTargetVersion);
    const int targetNumber = p_VersionNumber(target);
    if (!pState.readable()) {
        plan.Refusal = QStringLiteral("Verze %1 není platná verze databáze!").arg(pState.Version);
        return plan;
    }
    if (pState.VersionNumber == targetNumber)
        return plan;
    const QString version = pState.PlainVersion;
    if (sqlDirUnreadable()) {
        plan.Refusal = unreadableSqlDirText();
        return plan;
    }
    // A database newer than the target is never touched, whatever scripts
    // the folder holds from its version.
    if (pState.VersionNumber > targetNumber || p_FindStructureScript(sqlDir(), version).isEmpty()) {
        plan.Refusal = QStringLiteral("Tato aktualizace databáze není určena pro verzi %1!").arg(version);
        return plan;
    }
    // The chain as it will run: a step for every version up to the target
    // and never past it, and every file those steps read, whole.
    QString current = version;
    QStringList passed { current };
    while (p_VersionNumber(current) != targetNumber) {
        const QString script = p_FindStructureScript(sqlDir(), current);
        if (script.isEmpty() && !pWholeWay)
            break;
        if (script.isEmpty()) {
            plan.Refusal
                = QStringLiteral("Balíček aktualizace není úplný: chybí skript aktualizace z verze %1 "
                                 "(zhevor_upd_%1_*.sql), databázi nelze aktualizovat na verzi %2.")
                      .arg(current, target);
            return plan;
        }
        const QString next = script.mid(script.size() - 9, 5);
        for (const QString& v : { current, next })
            if (!p_IsVersionText(v)) {
                plan.Refusal
                    = QStringLiteral("Skript aktualizace %1 nemá v názvu platnou verzi (%2).").arg(script, v);
                return plan;
            }
        if (passed.contains(next) || p_VersionNumber(next) <= p_VersionNumber(current)) {
            plan.Refusal = noHigherVersionText(script, current, next);
            return plan;
        }
        if (p_VersionNumber(next) > targetNumber) {
            plan.Refusal = QStringLiteral("Skript aktualizace %1 vede za cílovou verzi %2 tohoto programu, "
                                          "databázi nelze aktualizovat.")
                               .arg(script, target);
            return plan;
        }
        passed << next;
        TChainStep step;
        step.Script = script;
        step.From = current;
        step.To = next;
        step.DataScript = findFileIgnoringCase(
            sqlDir(), QStringLiteral("zhevor_upd_") + next + QStringLiteral("_data.sql"));
        step.ProgramList = programListOf(next);
        plan.Chain.push_back(step);
        QStringList scripts { QDir(sqlDir()).filePath(script) };
        if (!step.DataScript.isEmpty())
            scripts << step.DataScript;
        // The demo data are read once, at the chain's end.
        const bool last = p_VersionNumber(next) == targetNumber
            || (!pWholeWay && p_FindStructureScript(sqlDir(), next).isEmpty());
        if (pMainDb && last) {
            plan.DemoData = findFileIgnoringCase(sqlDir(), QStringLiteral("demodata_data.sql"));
            if (!plan.DemoData.isEmpty())
                scripts << plan.DemoData;
        }
        for (const QString& path : std::as_const(scripts)) {
            plan.Files << path;
            if (const QString refusal = checkPlannedScript(path, !pMainDb, path != plan.DemoData, plan);
                !refusal.isEmpty()) {
                plan.Refusal = refusal;
                return plan;
            }
        }
        if (!step.ProgramList.isEmpty()) {
            plan.Files << step.ProgramList;
            QString refusal;
            plan.Programs.insert(next, checkedProgramList(step.ProgramList, refusal));
            if (!refusal.isEmpty()) {
                plan.Refusal = refusal;
                return plan;
            }
        }
        current = next;
    }
    if (p_VersionNumber(current) == targetNumber)
        plan.LeftOut = p_FindStructureScript(sqlDir(), target);
    return plan;
}

} // namespace

void p_ShowFinishing(TChainState&)
{
    showChainStatus(QStringLiteral("Probíhá dokončování aktualizace na verzi %1 ...").arg(Upg.NewVersion));
    Upg.host().processEvents();
}
