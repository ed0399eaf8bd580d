#pragma once
// One upgrade at a time per installation. The Ravnel process takes the lock
// of the installation before it first attaches its main database and keeps
// it while it works with that database: a second Ravnel refuses before it
// attaches anything, since its attachment alone (the embedded engine opens a
// database file for one process only) would break the first one's reopening
// after the backup or a package program.
//
// The lock is an flock on an open file, so it goes with the process however
// the process ends; the file itself says nothing. For a local main database
// it lies beside it ("Zhevor.gdb.ravnel.lock"); for a server's database
// ("host:path") it lies in the private temporary folder, named after the
// connection. An archive belongs to the installation of its main database.
// The holder writes its program name, process number, user and start into
// the file, for the refusal of the next one.

#include "all/QDfunc/qdexception.h"

#include <QString>

// The lock file of the installation pDbName belongs to.
QString p_RunLockPath(const QString& pDbName);
// What the lock file of this process says about it: program name, process
// number, user and when it took the lock.
QString p_RunLockHolderText();

class TRunLock {
public:
    enum class TResult {
        // Held by this object now.
        Taken,
        // The folder of a local database does not exist: there is no
        // database to guard, and opening it will tell why.
        NoFolder,
        // Another process holds it; the reason names it.
        Busy,
        // The lock file cannot be used (a link in its place, no rights).
        Failed,
    };

    // pHolderText is written into the lock file (p_RunLockHolderText when
    // empty).
    explicit TRunLock(const QString& pHolderText = {});
    ~TRunLock();
    TRunLock(const TRunLock&) = delete;
    TRunLock& operator=(const TRunLock&) = delete;

    // Takes the lock of the installation of pDbName, never waiting; at once
    // when this object holds it already. Taking another installation's lock
    // gives up the one held before; a refusal (Busy, Failed, with pReason
    // saying why in Czech) keeps it.
    TResult take(const QString& pDbName, QString& pReason);
    // Gives the lock up and removes its file.
    void release();

    bool held() const { return fvFd >= 0; }
    // The lock file held; empty when none is.
    QString path() const { return fvPath; }

private:
    QString fvHolderText;
    QString fvPath;
    int fvFd = -1;
};

// A connection refused because another process holds the installation's
// lock, or because the lock cannot be taken; the message says which.
class ERunLockRefused : public qd::Exception {
public:
    using qd::Exception::Exception;
};
