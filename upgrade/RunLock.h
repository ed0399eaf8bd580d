#pragma once
// One upgrade at a time per database. The Ravnel process takes the lock of
// its installation's main database before it first attaches it and keeps it
// while it works with that database, and takes an archive's lock for the
// archive's turn: a second Ravnel refuses before it attaches anything, since
// its attachment alone (the embedded engine opens a database file for one
// process only) would break the first one's reopening after the backup or a
// package program.
//
// The lock is the database's own (database/QDRunLock.h): a lock on the file
// of this computer, whatever name leads to it and whoever runs, or for a
// database behind a server an attachment of its own marked for the others.
// It goes with the process however the process ends.

#include "database/QDRunLock.h"

#include "all/QDfunc/qdexception.h"

#include <QString>
#include <QStringList>

class TRunLock {
public:
    enum class TResult {
        // Held by this object now.
        Taken,
        // A local database that is not there: there is no database to
        // guard, and opening it will tell why.
        NoFolder,
        // Another process holds it; the reason names it.
        Busy,
        // The lock cannot be used; the reason says why.
        Failed,
    };

    // pHolderText is what a refused run is told about this one
    // (p_RunLockHolderText when empty).
    explicit TRunLock(const QString& pHolderText = {});
    ~TRunLock();
    TRunLock(const TRunLock&) = delete;
    TRunLock& operator=(const TRunLock&) = delete;

    // Takes the lock of the installation of pDbName (its main database; an
    // archive's name leads to its main database), never waiting; at once
    // when this object holds it already. Taking another installation's lock
    // gives up the one held before; a refusal (Busy, Failed, with pReason
    // saying why in Czech) keeps it. pParams are the connection's lines, for
    // a served database's own attachment.
    TResult take(const QString& pDbName, QString& pReason, const QStringList& pParams = {});
    // The lock of the archive pDbName for its turn, beside the
    // installation's; the archive held before is let go.
    TResult takeArchive(const QString& pDbName, QString& pReason, const QStringList& pParams = {});
    void releaseArchive();
    // Gives every lock up.
    void release();

    bool held() const { return fvFile.held() || fvServed.held(); }
    // The database whose lock is held; empty when none is.
    QString database() const { return held() ? fvDbName : QString(); }

private:
    TResult takeInto(const QString& pDbName, const QStringList& pParams, TDbFileLock& pFile,
        TServedRunLock& pServed, QString& pHeldName, QString& pReason);

    QString fvHolderText;
    QString fvDbName;
    TDbFileLock fvFile;
    TServedRunLock fvServed;
    QString fvArchiveName;
    TDbFileLock fvArchiveFile;
    TServedRunLock fvArchiveServed;
};

// A connection refused because another process holds the database's lock,
// or because the lock cannot be taken; the message says which.
class ERunLockRefused : public qd::Exception {
public:
    using qd::Exception::Exception;
};
