#pragma once
// Files a run creates (backups, scratch files, reports) never take the place
// of a file that is already there: every such file is made here, by
// exclusive creation, or gets a name no other run can have.

#include "platform/files/files.h"

#include <QString>

namespace qd::platform {

// A token no other run has: the process id and 32 random bits,
// "12345-9f3a0c1d". For a name on a server, where whether a file exists
// cannot be asked.
QString uniqueRunToken();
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
