#pragma once
// Plain routines of the library: message boxes with the four standard
// captions, folders, file versions, dotted versions, small text routines,
// locating a record, Firebird connection strings and yearly archive names,
// and the command-line parser. No routine keeps state between calls.
//
// Paths: a connection string or database name may name a Windows server's
// file ("srv:C:\Data\Zhevor.gdb", "\\srv\share\zhevor.gdb") as well as a
// POSIX one ("srv:/var/db/zhevor.fdb"); both forms are handled. Windows-style
// names fold case as a whole, POSIX names only in their file name.

#include "all/QDfunc/qdexception.h"
#include "all/QDfunc/qdflavour.h"

#include <QChar>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <cstdint>
#include <vector>

namespace qd::fb {
class DataSet;
}

// Flags and results of p_MessageBox / p_MessageBoxStr, with the values the
// programs were written against.
inline constexpr unsigned MB_OK = 0x0000;
inline constexpr unsigned MB_OKCANCEL = 0x0001;
inline constexpr unsigned MB_ABORTRETRYIGNORE = 0x0002;
inline constexpr unsigned MB_YESNOCANCEL = 0x0003;
inline constexpr unsigned MB_YESNO = 0x0004;
inline constexpr unsigned MB_RETRYCANCEL = 0x0005;
inline constexpr unsigned MB_ICONERROR = 0x0010;
inline constexpr unsigned MB_ICONHAND = MB_ICONERROR;
inline constexpr unsigned MB_ICONQUESTION = 0x0020;
inline constexpr unsigned MB_ICONWARNING = 0x0030;
inline constexpr unsigned MB_ICONEXCLAMATION = MB_ICONWARNING;
inline constexpr unsigned MB_ICONINFORMATION = 0x0040;
inline constexpr unsigned MB_ICONASTERISK = MB_ICONINFORMATION;
inline constexpr unsigned MB_DEFBUTTON1 = 0x0000;
inline constexpr unsigned MB_DEFBUTTON2 = 0x0100;
inline constexpr unsigned MB_DEFBUTTON3 = 0x0200;

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// ---- Message boxes: modal, return the pressed button (IDOK, IDYES, ...).
int p_MessageBox(const char* text, const char* caption, unsigned flags); // UTF-8 texts
int p_MessageBoxStr(const QString& text, const QString& caption, unsigned flags);
int p_InfoBox(const QString& text); // "Informace", OK
int p_QuestionBox(const QString& text); // "Dotaz", Yes/No, No is the default
int p_WarningBox(const QString& text); // "Upozornění", OK
int p_ErrorBox(const QString& text); // "Chyba!", OK

// ---- Folders and files.
// Appends the trailing separator; a missing folder is replaced by the
// program's folder and gives false.
bool p_CheckDir(QString& folder);
// Appends the trailing separator; true when the folder exists ("\\" network
// paths are taken on trust).
bool p_DirExists(QString& folder);
// The private temporary folder with a trailing separator; empty when none.
void p_GetTempDir(QString& folder);
// Deletes the files of folder matching mask; read-only ones only with
// clearReadOnly. False when the folder does not exist.
bool p_DeleteFiles(const QString& folder, const QString& mask, bool clearReadOnly);
// Creates every missing level; true only when the whole path exists at the
// end. False for an empty path, one shorter than 4 characters or one that
// already exists.
bool p_CreateDirPath(const QString& path);
bool p_DirIsEmpty(const QString& folder);
// The desktop folder; throws qd::Exception when it cannot be resolved.
void p_GetDesktopDir(QString& folder);
// The path up to and including its last separator ("/" when it has one,
// else "\"); empty without a separator.
void p_ExtractDirPart(const QString& path, QString& folder);

// ---- File versions (the version resource of a Windows executable).
bool p_GetFileVersion(const QString& file, std::uint16_t& major, std::uint16_t& minor, std::uint16_t& release,
    std::uint16_t& build);
void p_GetFileVersionText(const QString& file, std::uint16_t parts, QString& text);

// ---- Dotted versions: up to four unsigned 16-bit parts.
// A part that is no number counts as 0 ("1.7_9" gives 1.7.0.0). A
// database's version text is not parsed here: callers pass the PlainVersion
// of its upgrade state (database/QDUpgradeState.h).
void p_ParseVersion(const QString& text, std::uint16_t& major, std::uint16_t& minor, std::uint16_t& release,
    std::uint16_t& build);
// 0 equal, 1 the first is newer, 2 the second is newer.
std::uint8_t p_CompareVersionStrings(const QString& first, const QString& second);

// ---- Texts.
void p_PadLeft(QChar pad, const QString& text, int length, QString& result);
void p_PadRight(QChar pad, const QString& text, int length, QString& result);
// Replaces every occurrence of oldText, ignoring case.
void p_ReplaceAll(QString& text, const QString& oldText, const QString& newText);
int p_CountOccurrences(const QString& part, const QString& text);
// Digits, the first "," and the first "-" of the text, read with the user's
// locale; 0 when that is no number.
double p_StrToFloatLenient(const QString& text);

// ---- Locating a record of an open dataset by the fields of a ";" list.
bool p_LocateRecord(qd::fb::DataSet* dataSet, const QString& fields, const QVariantList& values);
bool p_LocateRecord3(qd::fb::DataSet* dataSet, const QString& fields, const QString& value1,
    const QString& value2, const QString& value3);
bool p_LocateByScan(qd::fb::DataSet* dataSet, const QString& fields, const QVariantList& values);
bool p_LocateExt(qd::fb::DataSet* dataSet, const QString& fields, const QVariantList& values);

// ---- Database names.
// "gdb" -> "gbk", "fdb" -> "fbk", "idb" -> "ibk", anything else "bk".
void p_BackupExt(const QString& databaseName, QString& extension);
// Server ("" for the local computer), folder with its trailing separator,
// file name without extension and the extension (left alone when the file
// has none). False for a blank text, which leaves every output alone.
bool p_SplitDbConnection(
    const QString& connection, QString& server, QString& folder, QString& file, QString& extension);
// True when the database is local.
bool p_SplitServerPath(const QString& databaseName, QString& server, QString& port, QString& path);
// True when the file name carries a year from 1998 to the current year
// before its extension.
bool p_ArchiveYearOf(const QString& databaseName, std::uint16_t& year);
void p_MainDbName(const QString& archiveName, QString& mainName);
// Only for years from 1990 up to the year before the current one.
void p_ArchiveDbName(const QString& name, std::uint16_t year, QString& archiveName);

// ---- Command line.
// Parses the arguments recorded by qd::setCommandLineArguments (the
// application's arguments when none were recorded). supportedSwitches (for
// Ravnel "-d -u -p -r -s -?") only selects the rows of the help box. False
// when "-?" was given: the caller ends.
bool p_ParseCommandLine(QString& database, QString& user, QString& password, QString& role, bool& silent,
    const QString& supportedSwitches);
void p_ShowCommandLineHelp(const QString& supportedSwitches);

namespace qd {

struct CommandLineSwitch {
    QString name; // "-d"
    QString description; // "Cesta k databázi"
    QString type; // "s" takes a value, "b" is a flag, "" for help
};

// The six switches every program of the family understands, in table order.
const std::vector<CommandLineSwitch>& commandLineSwitches();

// Keeps a copy of the program's arguments (without the program itself).
// Call it in main before QApplication removes the options it handles.
void setCommandLineArguments(int argc, char** argv);
void setCommandLineArguments(const QStringList& arguments);
QStringList commandLineArguments();

// The text of the help box.
QString commandLineHelpText(const QString& supportedSwitches);

// True for "C:\..." and "\\srv\share" forms, also behind a "server:" prefix.
bool isWindowsStylePath(const QString& path);
// Lower-cases a database name as the archive routines build names: all of a
// Windows-style name, only the file name of a POSIX one.
QString lowerDatabaseName(const QString& name);

int currentYear();

} // namespace qd
