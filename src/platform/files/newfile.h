#pragma once
// Files a run creates (backups, scratch files, reports) never take the place
// of a file that is already there: every such file is made here, by
// exclusive creation, or gets a name no other run can have.

#include "platform/files/files.h"

#include <QString>
#include <QStringView>

#include <optional>

namespace qd::platform {

// A token no other run has, naming the process that made it and its
// computer: the process id, the process's start (clock ticks after boot, as
// /proc/<pid>/stat says), 32 random bits and the computer's mark
// (runTokenComputer), "12345-9876543-9f3a0c1d-0a1b2c3d4e5f". For a name on
// a server, where whether a file exists cannot be asked, and for the files a
// run leaves when it is killed: a later run of the same computer tells from
// the token whether their maker is still alive (runTokenAlive). A folder
// shared by several computers holds files of runs whose processes only their
// own computer can see.
QString uniqueRunToken();

// This computer's mark in a token: 12 hex digits of a keyed hash of the
// machine identity (/etc/machine-id, which stays the same across reboots, so
// a run after a reboot still judges the files of the runs before it); where
// there is none, of the kernel's boot identity (a computer then takes the
// files of its runs before a reboot for another computer's, and leaves them).
// The identity itself is never written out. Empty when neither can be read.
QString runTokenComputer();

// The process a token names. Tokens of older versions ("<pid>-<random>",
// "<pid>-<start>-<random>") have no start or no computer.
struct RunToken {
    qint64 pid = 0;
    quint64 start = 0;
    bool hasStart = false;
    // The mark of the computer that made it; empty in the older forms.
    QString computer;
};
// The parts of a token uniqueRunToken makes, or of an older form; nullopt
// for any other text (a test's own token, a name of the user's).
std::optional<RunToken> parseRunToken(QStringView pText);
// Whether the token was made on this computer: only there can its process
// be looked for. A token of an older form names no computer and is not.
bool runTokenOfThisComputer(const RunToken& pToken);
// Whether the process pToken names may still be alive: a process of that
// id exists and started at the token's start (a token without a start:
// any process of that id). A process whose start cannot be read counts as
// alive; so does a process of the id that has ended but is not reaped yet.
bool runTokenAlive(const RunToken& pToken);
// The start of the process pPid in clock ticks after boot; nullopt when
// there is no such process or its start cannot be read.
std::optional<quint64> processStartTicks(qint64 pPid);
// Makes uniqueRunToken() give pToken (empty: random again), so that a test
// can put something in the way of a name.
void setRunTokenForTests(const QString& pToken);

// Creates pPath as a new regular file with the permissions pMode (past the
// umask) and returns its descriptor (close-on-exec, write-only). Anything
// already at that name, a link (even a dangling one) included, refuses it:
// nothing is replaced or written through. Throws FilesError naming the file
// and the cause.
int createNewFile(const QString& pPath, unsigned pMode);

// The same, closing the file at once: the name is taken for a writer that
// opens it again (a backup service keeps the mode of the file it finds).
void createNewEmptyFile(const QString& pPath, unsigned pMode);

// Writes what was written into pPath out to the disk: fsync of the file
// and of the folder that holds its name. Throws FilesError naming the file.
void syncFileAndFolder(const QString& pPath);

// Gives the file pFrom the name pTo, which must not exist (a file of that
// name stays as it is and the rename is refused), and syncs the folder.
// Throws FilesError naming pTo and the cause.
void renameNoReplace(const QString& pFrom, const QString& pTo);
// The rename alone: 0, or the errno (EEXIST for a name that is taken, EXDEV
// for another file system).
int tryRenameNoReplace(const QString& pFrom, const QString& pTo);

// Called with the path of every file made by createNewFile, after it is
// made; lets tests put a failing target in its place.
using NewFileHook = void (*)(const QString& pPath);
void setNewFileHookForTests(NewFileHook pHook);

// Called by syncFileAndFolder before it syncs; a non-zero errno it returns
// is taken as the sync's failure.
using SyncHook = int (*)(const QString& pPath);
void setSyncHookForTests(SyncHook pHook);

} // namespace qd::platform
