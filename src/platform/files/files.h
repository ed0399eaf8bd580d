#pragma once
// Folders and names the programs ask the operating system for.

#include <QString>

#include <stdexcept>

namespace qd::platform {

class FilesError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The per-user private temporary folder, without a trailing "/": below
// $TMPDIR (else /tmp) the folder "qd-<uid>", created 0700 and accepted only
// when it is a real directory (not a symlink) owned by us with mode 0700;
// otherwise a fresh unique private folder for this process. Throws FilesError
// when no private folder can be made.
QString privateTempDir();

// The XDG desktop folder, ~/Desktop when none is configured.
QString desktopDir();

// Records the executable as it was started: argv[0] made absolute against the
// current folder (a bare name is found in PATH) without resolving symbolic
// links, so a link "Ravnel.exe" in a package folder makes that folder the
// program folder. Call at start-up, before anything changes the folder.
void setProgramPath(const QString& argv0);
QString programPath(); // falls back to /proc/self/exe when never set
QString programDir();  // folder of programPath(), without a trailing "/"

// A local file name built by the name rules (main and archive databases,
// support databases, package and data files) may differ in case from the
// file on a case-sensitive file system. Returns pPath when it exists;
// otherwise the one entry of its folder whose name equals the file name
// ignoring case; otherwise pPath unchanged (two or more candidates are not
// guessed between). Only the file name is matched, never the folders.
QString resolveFileIgnoringCase(const QString& pPath);

// Removes root and everything below it, byte-wise by name and without
// following symbolic links; best effort: what cannot be removed stays. An
// empty root removes nothing.
void removeTree(const QString& pRoot);

QString computerName(); // host name without the domain part
QString userName();     // login name of the effective user

} // namespace qd::platform
