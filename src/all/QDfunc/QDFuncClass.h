#pragma once
// TQDFunc: class methods only — administrator tests, the file-list builder,
// process tests, the single-instance guard, and starting programs with or
// without waiting for them.
//
// The family's Windows programs are, here, executable files of the same name;
// they are started from an argument vector, never through a shell.

#include <QDateTime>
#include <QFlags>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

// File attributes as the file-list builder reports and matches them.
inline constexpr int faReadOnly = 0x01;
inline constexpr int faHidden = 0x02;
inline constexpr int faSysFile = 0x04;
inline constexpr int faVolumeID = 0x08;
inline constexpr int faDirectory = 0x10;
inline constexpr int faArchive = 0x20;
inline constexpr int faSymLink = 0x400;
inline constexpr int faAnyFile = 0x1FF;

// Show commands (accepted for the callers' sake; a started program decides
// its own window here).
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_NORMAL = 1;
inline constexpr int SW_SHOW = 5;

enum TQDFileListOption : unsigned {
    flFullNames = 0x1,        // full paths instead of bare names
    flRecursive = 0x2,        // descend into subfolders
    flMaskedSubfolders = 0x4, // only folders whose path matches the subfolder mask
};
Q_DECLARE_FLAGS(TQDFileListOptions, TQDFileListOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TQDFileListOptions)

enum TQDAttributeMatch { amAny, amExact, amSubSetOf, amSuperSetOf, amCustom };

// One entry found by the file search.
struct TQDSearchRec {
    QString Name;
    int Attr = 0;
    qint64 Size = 0;
    QDateTime Time;
};

using TQDFileMatchFunc = std::function<bool(int Attr, const TQDSearchRec& FileInfo)>;

namespace qd {

// Wildcard comparison of a mask with a text from position start (1-based):
// "*" any run, "?" one character, anything else itself, case-sensitive; the
// whole rest of the text must be consumed. Throws qd::Exception for an empty
// mask ("Hledaný text nesmí být prázdný!") and for a start outside the text
// ("Index je mimo rozsah!").
bool wildcardMatch(const QString& mask, const QString& text, int start = 1);

// The attributes of a file-system entry in the faXXX bits.
int fileAttributes(const QString& path);

// %NAME% references replaced by environment values; unknown ones stay.
QString expandEnvironmentRefs(const QString& text);

} // namespace qd

class TQDFunc {
public:
    TQDFunc() = delete;

    // Member of the administrators' group (root, sudo, wheel or admin).
    static bool QD_IsWindowsAdmin();
    // Allowed to control system services (effective root).
    static bool RunningAsAdmin();

    // Appends to Files the entries of the folder of Path that match its file
    // mask and the attribute rule. Files must be given.
    static bool QD_AdvBuildFileList(const QString& Path, int Attr, QStringList* Files,
                                    TQDAttributeMatch AttributeMatch = amAny, TQDFileListOptions Options = {},
                                    const QString& SubfoldersMask = QString(),
                                    const TQDFileMatchFunc& FileMatchFunc = {});

    // Whether a process of that executable (bare name or full path) runs.
    static bool ProcessExists(const QString& exeFileName);

    // Ends this process (exit code 0) when another copy of its executable
    // runs for the same user. Defined with the process list, in the database
    // services library.
    static void QD_CheckSingleInstance();

    // Starts FileName (an executable, or a document or address that the
    // desktop opens) without waiting. Parameters go as separate arguments.
    static bool QD_ShellExec(QWidget* Wnd, const QString& Operation, const QString& FileName,
                             const QStringList& Parameters, const QString& Directory, int ShowCommand);

    // Starts FileName and waits until it ends, keeping the caller's windows
    // alive. %NAME% references are expanded in FileName only; Parameters
    // reach the program exactly as given. False (and no message) when the
    // program cannot be started; the exit code is not read.
    static bool QD_ShellExecAndWait(const QString& FileName, const QStringList& Parameters,
                                    const QString& Verb = QString(), int CmdShow = SW_SHOWNORMAL,
                                    const QString& Directory = QString());
};
