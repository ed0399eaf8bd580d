#pragma once
// The launcher's decisions without a window or a connection: version
// comparisons and texts, the product table, the mode of the window, the gates
// and the argument vectors of the programs it starts. TfrmMain (fMain.h) is
// the thin shell around these.

#include "database/QDParams.h"
#include "database/QDUpgradeState.h"

#include <QString>
#include <QStringList>

#include <array>
#include <initializer_list>
#include <optional>
#include <stdexcept>

// Dotted versions compared as one integer of their digits ("1.7.10" gives
// 1710, so it is newer than "1.8.0"). -1: the new one is older, 0: equal,
// 1: the new one is newer or either text is not a number (an empty required
// version, "???"). The texts are compared as they are: a database's version
// is passed as the PlainVersion of its upgrade state (QDUpgradeState.h),
// which is empty for every text that is no plain version.
int p_CompareVersions(const QString& ppOldVer, const QString& ppNewVer);

// Month/year versions of the MYRK database ("5/2013") compared as the first
// day of their month: -1 when the first is later, 0 equal, 1 when the first is
// earlier. A month outside 1..12 (or a year outside 1..9999) cannot form a
// date and throws std::invalid_argument.
int p_CompareMonthVersions(const QString& pVerze1, const QString& pVerze2);

// The parts that are not blank after trimming, joined by ", ".
QString p_JoinNonEmpty(std::initializer_list<QString> pParts);
QString p_JoinNonEmpty(const QStringList& pParts);

// The offered-version text of a product row from its [section] Verze,
// Vydani and Datum.
QString p_BuildVersionText(const QString& pVerze, const QString& pVydani, const QString& pDatum);

// The archive database of a year: the name lower-cased with every "zhevor."
// replaced by "zhevor<year>."; empty when either argument is empty.
QString p_ArchiveNameForYear(const QString& pDbName, const QString& pYear);

// The archive database of a year exactly as the archive scan probes it:
// "zhevor<year>" with the main database's extension in lower case, in the
// main database's folder and on its server. A main database named otherwise
// ("kopie.fdb") still has its archives there, and none of them is ever the
// main database itself.
QString p_ArchiveScanName(const QString& pMainName, int pYear);
// Whether two database names name the same file: a Windows-style name folds
// case, a POSIX one does not.
bool p_SameDatabaseName(const QString& pName1, const QString& pName2);

// The window's two modes: a non-empty [DBMYRK] Nazev selects the MYRK mode.
enum class TLauncherMode { lmMain, lmMyrk };
TLauncherMode p_SelectMode(const QString& pDbMyrkNazev);

// Server version gate: five characters of the server's version text from the
// fifth ("LI-V3.0.11.33637 Firebird 3.0" gives "3.0.1"); a server that gives
// nothing there or a version starting with 0 or 1 is refused.
QString p_ServerVersionNumber(const QString& pServerVersion);
bool p_ServerVersionSupported(const QString& pServerVersion);
// The refusal text; pServer is the server part of the database name (blank
// for a local database).
QString p_ServerGateMessage(const QString& pServer, const QString& pPhone);
QString p_ServerUnknownMessage(const QString& pPhone);

// A database as Keslin read it: its upgrade state (p_ReadUpgradeState), or,
// when that could not be read, what its version text alone says and why the
// rest could not be read, which is no "nothing owed".
struct TDbHeld {
    TDbUpgradeState state;
    bool unreadable = false;
    QString error; // why the state could not be read
};
// The held database whose state could not be read: its version text as
// read alone (p_GetDbVersion) and the reason.
TDbHeld p_DbHeldUnreadable(const QString& pVersion, const QString& pError);

// The database's upgrade is unfinished: it owes work by its rows, or its
// version says so ("<v>_post").
bool p_DbUpgradeUnfinished(const TDbUpgradeState& pState);
// Whether the database row offers Ravnel: the database's plain version is
// older than the required one (or either is no number), its upgrade is
// unfinished, or its state could not be read. A database at the required
// version that still owes its import rebuild is offered.
bool p_DbUpgradeOffered(const TDbHeld& pHeld, const QString& pRequired);
// The held version as the rows and messages show it: never the raw marker
// ("1.7.9 (nedokončená aktualizace)"); a state that could not be read is
// named.
QString p_HeldVersionText(const TDbHeld& pHeld);

// Archives the launcher's scan could not open (gone, on a share that is not
// mounted, damaged, behind a server that stopped answering). Only Ravnel's
// run may drop an archive from the list, so each of them needs the run.
// "archiv roku 2025 (/data/zhevor2025.fdb) nelze otevřít"
QString p_ArchiveUnopenedText(const TArchiveScanFailure& pArchive);
// The database row's version text: the held version and the years of the
// archives that could not be opened ("stará verze: 1.7.9 (archiv roku 2025
// nelze otevřít)").
QString p_ArchivesUnopenedRowText(
    const QString& pHeldVersion, const std::vector<TArchiveScanFailure>& pArchives);
// The sentences that say why the database update is offered, one per
// archive, each followed by the reason it could not be opened when
// pWithReason is set.
QString p_ArchivesUnopenedMessage(const std::vector<TArchiveScanFailure>& pArchives, bool pWithReason);
// The database row while another program upgrades the database (pHolder
// names it: program, process, user, computer, since when; may be empty).
QString p_DbUpgradeInProgressText(const QString& pHolder);
// The status line then: nothing is offered until that upgrade ends.
QString p_DbUpgradeInProgressStatus(const QString& pHolder);

// Minimum version gate: true when [ZHEVOR] DbMin is set and the database's
// plain version is older than it (or there is none). A "<version>_post"
// database is at its plain version, so Ravnel is offered to finish the owed
// steps.
bool p_DbMinGateFails(const TDbUpgradeState& pState, const QString& pDbMin);
// pHeldVersion as shown (p_HeldVersionText).
QString p_DbMinGateMessage(const QString& pHeldVersion, const QString& pDbMin, const QString& pPhone);

QString p_NoConnectionMessage();
QString p_ProductGateMessage(const QString& pProduct, const QString& pRequired, const QString& pHeld);
QString p_DowngradeQuestion(const QString& pProduct, const QString& pInstalled, const QString& pOffered);

// The update description checked whole before anything is taken from it: a
// file that exists but cannot be opened or read to its end, or that holds a
// byte its encoding does not define, gives the Czech reason naming the file
// and the line. Empty when the file can be read, or is missing (a missing
// file reads as all defaults). Within a readable file the reading stays
// tolerant: lines that are no key of a section are not read.
QString p_UpdateDescriptionError(const QString& pPath);
// The box and the status line of an update description that cannot be read.
QString p_UpdateDescriptionMessage(const QString& pReason);
QString p_UpdateDescriptionStatus();

// Source texts of this program are UTF-8.
inline QString u8(const char* s) { return QString::fromUtf8(s); }

// The rows of the window: the product database, the four product rows of the
// main mode (Xandor and VRIX share one) and the two rows of the MYRK mode.
enum class TRowId { rDb, rJoq, rPulna, rVrix, rPuxa, rMyrkDb, rMyrkViewer };
inline constexpr std::size_t kRowCount = 7;
constexpr std::size_t p_RowIndex(TRowId pRow) { return static_cast<std::size_t>(pRow); }

// The products of the main mode, in the order in which they are detected,
// updated and offered for location. Xandor and VRIX share one row.
enum class TProductStep { psJoq, psPulna, psXandor, psVrix, psPuxa };

struct TProductInfo {
    TProductStep step;
    TRowId row;
    const char* productKey; // under \Software\QUELTAR\ .
    const char* exeName; // in the product's RootDirectory
    const char* section; // of Keslin.ini
    const char* defaultCaption; // row caption when [section] Nazev is missing
    const char* installer; // in the update folder
    const char* runName; // in the run's questions and messages
    const char* runStatus; // status line of the run step
    bool hasTemplate; // the installer takes the template path
    // Manual location; Xandor has none (its row is located as VRIX), so
    // these are null for it.
    const char* locateQuestion; // asked first when started from the link
    const char* locateFolder; // initial folder of the dialog
    const char* installerId; // Inno Setup uninstall key
    const char* locateCaption; // caption of the folder dialog
    const char* locatedCaption; // label 1 when [section] Nazev is missing
};

inline constexpr std::array<TProductInfo, 5> kProducts { {
    { TProductStep::psJoq, TRowId::rJoq, "JOQ8", "JOQ8.exe", "JOQ", "JOQ 8 - evidence odpadů", "JOQupg.exe",
        "JOQ", "Probíhá aktualizace programu JOQ ...", false, "Přejete si vyhledat umístění programu JOQ8?",
        "C:\\Program Files\\QUELTAR\\Joq8\\", "JOQ8_is1", "Zvolte adresář s programem JOQ8",
        "JOQ 8 - evidence odpadů" },
    { TProductStep::psPulna, TRowId::rPulna, "Pulna odpadů", "PULNA.exe", "PULNA", "PULNA 8 - sklad odpadů",
        "PULNAupg.exe", "PULNA", "Probíhá aktualizace programu PULNA ...", false,
        "Přejete si vyhledat umístění programu PULNA8?", "C:\\Program Files\\QUELTAR\\Pulna odpadů\\",
        "PULNA_is1", "Zvolte adresář s programem PULNA8", "PULNA8 - Evidence odpadů" },
    { TProductStep::psXandor, TRowId::rVrix, "Xandor", "Xandor.exe", "XNDR",
        "Lumiera - evidence správních řízení", "Xandorupg.exe", "LUMIERA",
        "Probíhá aktualizace programu LUMIERA ...", true, nullptr, nullptr, nullptr, nullptr, nullptr },
    { TProductStep::psVrix, TRowId::rVrix, "VRIX8", "VRIX8.exe", "VRIX", "VRIX 8 - evidence správních řízení",
        "VRIXupg.exe", "VRIX", "Probíhá aktualizace programu VRIX ...", true,
        "Přejete si vyhledat umístění programu VRIX8?", "C:\\Program Files\\QUELTAR\\VRIX8\\", "VRIX8_is1",
        "Zvolte adresář s programem VRIX8", "VRIX8 - Evidence odpadů" },
    { TProductStep::psPuxa, TRowId::rPuxa, "PUXA8", "PUXA8.exe", "PUXA", "PUXA 8 - evidence obalů",
        "PUXAupg.exe", "PUXA", "Probíhá aktualizace programu PUXA ...", false,
        "Přejete si vyhledat umístění programu PUXA8?", "C:\\Program Files\\QUELTAR\\PUXA8\\", "PUXA8_is1",
        "Zvolte adresář s programem PUXA8", "PUXA8 - Evidence odpadů" },
} };

const TProductInfo& p_ProductInfo(TProductStep pStep);

// Argument vectors of the started programs. The template path travels as one
// argument of its own, so blanks in it need no quoting.
QStringList p_RavnelArgs();
QStringList p_InstallerArgs(bool pWithTemplate, const QString& pTemplatePath);

// The template path of the VRIX/Xandor row: [Program] Sbl_Path of Vrix8.ini
// when it is usable, else the product folder followed by "SABLONA\" (or
// "SABLONA/" for a POSIX folder). A value with a double quote or a control
// character is not a path a user meant and is not passed on.
QString p_TemplatePathFrom(const QString& pProductFolder, const std::optional<QString>& pSblPath);

// Folder and file names. A folder gets the separator it already uses.
QString p_JoinFolder(const QString& pFolder, const QString& pName);
// The path of the entry of pFolder named pName ignoring case (an exact match
// wins); empty when there is none. Only regular files (links to them count).
QString p_FindFileNoCase(const QString& pFolder, const QString& pName);
// The same, and the file must be executable by us.
QString p_FindProgramNoCase(const QString& pFolder, const QString& pName);
// Deletes the regular files directly in pFolder whose name ends in ".dat"
// (ignoring case); links, folders and everything below are left alone.
// Returns the names deleted; a file that cannot be deleted stays.
QStringList p_DeleteDatFiles(const QString& pFolder);
