#pragma once
// Replacing a file so that a reader sees either the old or the new content,
// never a half-written one: a temporary file beside it, fsync, rename, fsync
// of the folder. A crash before the rename leaves the old file and at most a
// stray ".<name>.tmp-XXXXXX" beside it, which readers ignore.

#include <QByteArray>
#include <QString>

namespace qd::platform {

// mode: permissions of the new file; with keepExistingMode an existing file's
// permissions win over mode. Throws FilesError (files.h) naming the file.
void writeFileAtomically(const QString& path, const QByteArray& content, unsigned mode,
                         bool keepExistingMode = false);

// Called with the temporary file's path after it is written and synced and
// before the rename; lets tests stop a writer at the worst moment.
using AtomicWriteHook = void (*)(const QString& tempPath);
void setAtomicWriteHookForTests(AtomicWriteHook hook);

} // namespace qd::platform
