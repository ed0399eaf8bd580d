/*
 * TRunLock holds two lock pairs, one for the installation's main database and one for an archive.
 * Each pair has a file lock for local databases and a served lock for databases behind a server.
 * takeInto picks the kind by the name; on success it releases the other kind of the same pair, so
 * a pair never holds both. take first maps an archive name to its main database. takeArchive
 * reuses the installation's lock when the archive leads to the same database.
 */
#include "upgrade/RunLock.h"

#include "upgrade/DbBookkeeping.h"

#include "all/QDfunc/QDfunc.h"

#include <QFile>

#include <sys/stat.h>

namespace {

// The main database of pDbName: an archive's name gives its main database.
QString mainDbOf(const QString& pDbName)
{
    // A name that is not an archive's is returned trimmed, as it is.
    const QString name = pDbName.trimmed();
    std::uint16_t year = 0;
    if (!p_ArchiveYearOf(name, year))
        return name;
    QString main;
    p_MainDbName(name, main);
    return main;
}

TRunLock::TResult resultOf(TRunLockResult pResult)
{
    // NoFile maps to NoFolder. Failed, and any value not listed, gives Failed.
    switch (pResult) {
    case TRunLockResult::Taken:
        return TRunLock::TResult::Taken;
    case TRunLockResult::NoFile:
        return TRunLock::TResult::NoFolder;
    case TRunLockResult::Busy:
        return TRunLock::TResult::Busy;
    case TRunLockResult::Failed:
        break;
    }
    return TRunLock::TResult::Failed;
}

// Whether two names lead to one database.
bool sameDatabase(const QString& pName1, const QString& pName2)
{
    // When either name is served, the trimmed names are compared in lower case. Otherwise both are
    // resolved to local files and compared by device and inode, so two paths to one file match. A
    // name with no local file, or one that stat cannot read, never matches.
    if (p_RunLockServed(pName1) || p_RunLockServed(pName2))
        return qd::lowerDatabaseName(pName1.trimmed()) == qd::lowerDatabaseName(pName2.trimmed());
    const QString file1 = p_RunLockLocalFile(p_ResolveDbName(pName1.trimmed()));
    const QString file2 = p_RunLockLocalFile(p_ResolveDbName(pName2.trimmed()));
    struct stat st1 { };
    struct stat st2 { };
    return !file1.isEmpty() && !file2.isEmpty() && ::stat(QFile::encodeName(file1).constData(), &st1) == 0
        && ::stat(QFile::encodeName(file2).constData(), &st2) == 0 && st1.st_dev == st2.st_dev
        && st1.st_ino == st2.st_ino;
}

} // namespace

TRunLock::TRunLock(const QString& pHolderText)
    : fvHolderText(pHolderText)
{
}

TRunLock::~TRunLock() { release(); }

TRunLock::TResult TRunLock::takeInto(const QString& pDbName, const QStringList& pParams, TDbFileLock& pFile,
    TServedRunLock& pServed, QString& pHeldName, QString& pReason)
{
    pReason.clear();
    // An empty holder text falls back to p_RunLockHolderText.
    const QString holder = fvHolderText.isEmpty() ? p_RunLockHolderText() : fvHolderText;
    if (p_RunLockServed(pDbName)) {
        const TResult result = resultOf(pServed.take(pDbName.trimmed(), pParams, holder, pReason));
        if (result == TResult::Taken) {
            // The pair's file lock is released only after the served lock is taken. A refusal
            // leaves whatever the pair held, and pHeldName, untouched.
            pFile.release();
            pHeldName = pDbName.trimmed();
        }
        return result;
    }
    const QString file = p_RunLockLocalFile(p_ResolveDbName(pDbName.trimmed()));
    // A name with no local file gives NoFolder without any attempt to lock.
    if (file.isEmpty())
        return TResult::NoFolder;
    const TResult result = resultOf(pFile.take(file, pDbName.trimmed(), holder, pReason));
    if (result == TResult::Taken) {
        pServed.release();
        pHeldName = pDbName.trimmed();
    }
    return result;
}

TRunLock::TResult TRunLock::take(const QString& pDbName, QString& pReason, const QStringList& pParams)
{
    // The installation's pair: fvFile, fvServed and fvDbName.
    return takeInto(mainDbOf(pDbName), pParams, fvFile, fvServed, fvDbName, pReason);
}

TRunLock::TResult TRunLock::takeArchive(const QString& pDbName, QString& pReason, const QStringList& pParams)
{
    // The installation's own lock covers its main database.
    if (held() && sameDatabase(pDbName, fvDbName)) {
        // When the archive is the installation's own database, only the held installation lock
        // remains. Any earlier archive lock is let go, and Taken is returned.
        releaseArchive();
        return TResult::Taken;
    }
    return takeInto(pDbName, pParams, fvArchiveFile, fvArchiveServed, fvArchiveName, pReason);
}

void TRunLock::releaseArchive()
{
    fvArchiveFile.release();
    fvArchiveServed.release();
    fvArchiveName.clear();
}

void TRunLock::release()
{
    // The archive's locks go first, then the installation's.
    releaseArchive();
    fvFile.release();
    fvServed.release();
    fvDbName.clear();
}
