#pragma once
// The version chain: raises one database step by step from its version to
// the newest version the package holds a script for. Each step is a structure
// script sql/zhevor_upd_<from>_<to>.sql, an optional data script
// sql/zhevor_upd_<to>_data.sql and an optional program list
// exe/zhevor_exe_<to>.cfg, all beside the program (Upg.ProgramDir).

#include "upgrade/UpgradeRun.h"

#include "UpgradeShared/uSharedUpdData.h"
#include "database/QDUpgradeState.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace qd::fb {
class Database;
}

// A line of a program list that names a program in exe/: the file as the
// line names it (a link, possibly) and the real file inside exe/ it led to
// when the plan checked it. The step runs Target, and only while Path still
// leads to it.
struct TListedProgram {
    int Line = 0; // from 1
    QString Path;
    QString Target;
    bool operator==(const TListedProgram&) const = default;
};

// A program list as it was checked: the programs it names, in list order,
// and each line it skipped with why (p_ProgramListEntries).
struct TProgramList {
    QString ListFile; // full name of the list, empty for a list of lines only
    std::vector<TListedProgram> Programs;
    QStringList Skipped;
};

// The program lists of the steps, as the plan checked them: the step's
// version ("1.7.9") to its list. A step without a program list has no
// entry.
using TStepPrograms = QMap<QString, TProgramList>;

struct TUpgradePlan;

struct TChainState {
    qd::fb::Database* Database = nullptr;
    std::uint16_t ArchiveYear = 0; // 0 for the main database
    QString CurrentVersion; // advanced by each structure step
    bool IsImportDb = false;
    bool Continue = false; // a structure step succeeded in this pass
    bool StepRan = false; // p_RunUpgradeScript was entered at least once
    QString FoundName; // name of the structure script of this pass
    // The plan the chain walks: its steps, the bytes it checked of every
    // file they read, the programs of their lists. Nothing else is read.
    const TUpgradePlan* Plan = nullptr;
    // The step of the plan under way.
    qsizetype StepIndex = 0;
};

// What a chain came to, for the turn that ran it: done, or why it stopped
// (StopReason when no statement failed, FailedLog the log of the script
// that failed).
struct TChainResult {
    bool Done = false;
    QString StopReason;
    QString FailedLog;
};

// The chain for one database along pPlan (p_PlanUpgrade's, from the
// database's version); true when it ended with success. The structure
// check runs on the database before the first step. The steps read only
// what the plan read, and a file whose bytes changed since is refused,
// naming it, before the marker of its step.
bool p_UpgradeDatabase(qd::fb::Database& pDb, std::uint16_t pArchiveYear,
    const TStructureCheck& pStructureCheck, const TUpgradePlan& pPlan);
// The same with the plan made here (p_PlanUpgradeAsFarAsItGoes) from the
// version the run state holds (Upg.MainDbVersion, Upg.ArchiveDbVersion): a
// plan that refuses stops the chain with its reason before anything
// changes.
bool p_UpgradeDatabase(qd::fb::Database& pDb, std::uint16_t pArchiveYear,
    const TStructureCheck& pStructureCheck = TStructureCheck());
// p_UpgradeDatabase as a turn takes it: the result as a value.
TChainResult p_RunPlannedChain(qd::fb::Database& pDb, std::uint16_t pArchiveYear,
    const TStructureCheck& pStructureCheck, const TUpgradePlan& pPlan);
bool p_RunVersionChain(TChainState& pChain);
// The parts of one step. The database version holds "_" from the structure
// script's start until p_FinishStep: "<from>_<to>" while the structure
// script runs, "<to>_data" from its end through the data script, "<to>_exe"
// while the listed programs run; the plain "<to>" only when everything,
// rows included, is done. Each gives false when the chain must stop. A
// listed program that cannot start or ends with an exit code other than 0
// stops the chain at "<to>_exe" (Upg.ChainStopReason names it). The lines
// its list skipped are named first, in the step's log and on standard error.
bool p_StructureStep(TChainState& pChain);
bool p_DataStep(TChainState& pChain);
bool p_ProgramStep(TChainState& pChain);
// Attaches pDb again after a package program, trying for
// [Upgrade] ReopenWaitSeconds while the open fails (another process still
// holds the file); then stops the chain saying why.
bool p_ReopenAfterProgram(qd::fb::Database& pDb);
void p_ShowFinishing(TChainState& pChain);
// The rows of the step (the DEMODATA row after the last step of the main
// database) and then its plain version; the last step writes
// "<version>_post": its post-upgrade steps are owed. The rows of what is
// owed (UpgradeShared/uUpgradeData.h) are written by the chain before its
// first structure marker.
bool p_FinishStep(TChainState& pChain);

// One step of a planned chain: the structure script (file name in sql/)
// from one version to the next, the data script and the program list of the
// step (full paths; empty when the step has none).
struct TChainStep {
    QString Script;
    QString From;
    QString To;
    QString DataScript;
    QString ProgramList;
};

// The texts by which a turn names its database where the main database's
// and an archive's differ.
struct TTurnTexts {
    QString VersionUnreadable;
    QString InUse; // "%1" the database
    QString InUseOwed; // the same when only owed work is left
    QString Duplicates;
    QString ChainFailed; // "%1" the database
    QString RepairFailed; // "%1" the database
};

// What a database's turn will do, decided from its upgrade state and the
// package before anything changes in it, and which database it is: the one
// routine of a turn (TUpgradeSequence) runs it for the main database and for
// every archive alike.
struct TUpgradePlan {
    TDbUpgradeState State;
    // 0 for the main database, which also gets the steps only a main
    // database has (the minimum version and its name, the server version,
    // the archive records, the demo data, the import database; a turn it
    // cannot finish ends the run); else the year of the archive.
    int ArchiveYear = 0;
    TTurnTexts Texts;
    bool mainDb() const { return ArchiveYear == 0; }
    // The steps of the chain, in order, from the plain version up to the
    // target version and never past it.
    std::vector<TChainStep> Chain;
    // Every file those steps read, each read and checked whole: structure
    // and data scripts, program lists, and for the main database the demo
    // data (DemoData; empty when the package has none).
    QStringList Files;
    QString DemoData;
    // The demo data as the plan read them (lines joined by CR LF): the
    // chain's end stores these, whatever a listed program of the last step
    // does to the file.
    QString DemoDataText;
    // The digest of the bytes checked of every script (p_ScriptDigest), by
    // its full path: a step runs those bytes or none.
    QHash<QString, QByteArray> Digests;
    // The statements of the chain's scripts that name ADR32A, in order
    // (p_Adr32aColumnsAfter): the columns the chain leaves are the ones the
    // ADR32A statement file is held against.
    QStringList Adr32aStatements;
    // The code-list files of the post-upgrade steps the turn runs (owed, or
    // recorded by its chain), each checked whole (p_CheckCodeListFile): the
    // loads of the turn read these bytes and no other file of the data
    // folder.
    std::vector<qd::upgdata::TCheckedFile> DataFiles;
    // The programs of every program list of those steps, each one present
    // in exe/ and executable, and the lines the lists skipped; the program
    // steps run these and no others.
    TStepPrograms Programs;
    // A structure script from the target version, which the chain leaves out.
    QString LeftOut;
    // Why the database cannot be taken to the target, naming the file (and
    // line); empty when it can: "Tato aktualizace databáze není určena pro
    // verzi %1!" (no script from its version, or a version above the
    // target), a missing step, a step past the target, a refused script or
    // program list (one that cannot be read, or a line that names a file
    // in exe/ that is no executable program), the unreadable script folder.
    QString Refusal;
    bool runsChain() const { return !Chain.empty(); }
};
TUpgradePlan p_PlanUpgrade(const TDbUpgradeState& pState, bool pMainDb);
// The chain of an earlier release's package, which went as far as its
// scripts went: the same plan, ending at the last step the package holds
// (then the last step owes the post-upgrade steps) instead of refusing it.
TUpgradePlan p_PlanUpgradeAsFarAsItGoes(const TDbUpgradeState& pState, bool pMainDb);

// Versions in script names are dotted digits ("1.7.9").
bool p_IsVersionText(const QString& pVersion);

// The four PROGMINVER rows; false at the first failure (not shown).
bool p_WriteProgMinVersions(qd::fb::Database& pDb);

// True when pFileName is the structure script from pCurrentVersion: its whole
// lower-cased name is "zhevor_upd_<current>_<five characters>.sql" and the
// five characters begin with "1". pNextVersion receives the five characters.
bool p_MatchStructureScript(
    const QString& pFileName, const QString& pCurrentVersion, QString* pNextVersion = nullptr);

// The first structure script of the folder (entries in name order); empty
// when none matches.
QString p_FindStructureScript(const QString& pSqlDir, const QString& pCurrentVersion);

// The programs a program list names. A line names a file by its path
// relative to pExeDir ("prevod.exe", "konv\prevod.exe", "konv/prevod.exe"),
// each part found by its name or else as the one entry that equals it
// ignoring case; blank lines name none. A line that names no file inside
// pExeDir is skipped and listed in Skipped ("řádek 3: program ... ...") with
// why: no such file, a path that leads out ("..", an absolute path, a link
// to a file elsewhere) or a link to nothing. Nothing outside pExeDir ever
// runs, and one list may serve packages that carry different programs. A
// file inside pExeDir that is not a regular executable file (a folder, no
// execute right) could not start: at the first one the result is empty and
// pRefusal (when given) says which line names what and why.
TProgramList p_ProgramListEntries(
    const QStringList& pLines, const QString& pExeDir, QString* pRefusal = nullptr);

// Empty while pProgram's line still leads to the file the plan resolved;
// else why the line is refused, naming the list, the line and both files
// (an earlier program re-pointed a link in exe/).
QString p_ListedProgramChanged(const TProgramList& pList, const TListedProgram& pProgram);

// The arguments passed to a listed program.
QStringList p_ProgramArguments(
    const QString& pDatabase, const QString& pUser, const QString& pPassword, const QString& pRole);
