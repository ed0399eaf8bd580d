#pragma once
// Zipping and unzipping with Czech error boxes. Every entry is stored
// compressed with deflate, under a name relative to the zipped folder.
// Each call returns true on success and shows its own failure once, so a
// caller only needs the result.
//
// Unzipping never writes outside the target folder: an archive holding an
// absolute name, a ".." part or a symbolic link is refused as a whole before
// anything is written, and existing links on the way are not followed.
// Several masks are joined by "||"; masks take "*" and "?" and ignore case.

#include <QString>

#include <functional>

// A zip run off the GUI thread: no box, no question, progress and cancel
// through callbacks (both may be empty; they are called on the zipping
// thread).
struct TZipRun {
    std::function<void(double pDone)> OnProgress; // 0 to 1
    std::function<bool()> Cancelled;
    // Permission bits the finished archive gets before it appears under its
    // name; -1 leaves what the process makes.
    int Mode = -1;
};

class TQDZip {
public:
    TQDZip() = delete;

    static bool p_ZipFile(const QString& pZipName, const QString& pFile);
    static bool p_ZipFileMask(const QString& pZipName, const QString& pMask, const QString& pDirectory);
    static bool p_ZipDirectory(const QString& pZipName, const QString& pDirectory);
    static bool p_UnZip(const QString& pZipName, const QString& pDirectory);
    // An empty pFile extracts the whole archive; "\" in it stands for "/".
    static bool p_UnZipFile(const QString& pZipName, const QString& pDirectory, const QString& pFile);
    static bool p_UnZipFileMask(const QString& pZipName, const QString& pDirectory, const QString& pMask);

    // Quiet forms for work off the GUI thread: an existing archive is
    // replaced, the archive appears whole or not at all, and the result is
    // empty on success, else the reason in Czech (a full disk says so).
    static QString p_ZipDirectoryQuiet(
        const QString& pZipName, const QString& pDirectory, const TZipRun& pRun);
    static QString p_ZipFileQuiet(
        const QString& pZipName, const QString& pFile, const QString& pEntryName, const TZipRun& pRun);
};
