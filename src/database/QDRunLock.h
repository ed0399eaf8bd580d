#pragma once
// The lock of an upgrade run on one database, shared by Ravnel (which takes
// it for the whole run) and Keslin (which only asks it before it attaches).
//
// A database file of this computer: an open-file-description lock
// (F_OFD_SETLK, write) on one byte of the database file itself, far past
// any real size of it. It belongs to the file, not to the name: a link, a
// hard link or a bind mount of the same file leads to the same lock, every
// user who may write the database can take it, and it goes with the process
// however the process ends. The embedded engine locks its files with flock,
// which neither blocks nor breaks this lock.
//
// The lock itself says nothing about its holder: the holder writes its text
// (program, process, user, computer, since when) into a note of its own in a
// folder every user shares (QD_LOCK_DIR, else /run/lock, else /tmp), named
// after the file's device and inode and the holder's user. The note is
// information only; the refusal reads the newest note of the file that can
// be believed: its file belongs to the user its name gives, and its text
// names that user.
//
// A database behind a server (host:path): the holder keeps one attachment
// of its own open for the whole run, marked by the session context variable
// RAVNEL_RUN that holds its text, and RAVNEL_RUN_HELD once it has won.
// Another run finds them in the monitoring tables; a dead client's
// attachment goes with it, and the marks too. A server on this computer
// also takes the lock of the file the server names, so a local run and a
// served run of one file see each other.
// The attachment is held to the run's end. Only the restore over the
// database (which needs it with no attachment at all) cuts it off, and
// then through the database's full shutdown, which lets nobody in until the
// restore has ended: a run that comes meanwhile finds the database shut
// and is refused as busy (TRunLockHandover).

#include "platform/firebird/fbdb.h"

#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <vector>

// The byte locked: the largest offset fcntl takes, far past any database.
constexpr off_t kRunLockOffset = 0x7fffffffffffffeeLL;
// The session context variable of a served run's own attachment.
inline constexpr const char* kRunLockVariable = "RAVNEL_RUN";

// The text a holder leaves about itself: program name, process number,
// user, computer and since when.
QString p_RunLockHolderText();

// The name a holder's text (and a rebuild's record) gives for the user
// pUid: the login name, else the number.
QString p_RunLockUserName(uid_t pUid);

// The folder of the holders' notes.
QString p_RunLockNoteDir();

// The file of this computer pDbName names, resolved (a relative name from
// the current folder, "." and "..", links followed); empty for a served
// database or a name that leads to no file here.
QString p_RunLockLocalFile(const QString& pDbName);

// Whether pHost is this computer: "localhost", a loopback address, this
// computer's names or an address of one of its interfaces.
bool p_RunLockHostIsLocal(const QString& pHost);

// Whether pDbName is served by a server on this computer (with or without a
// port); pPath gets the path as given after the server.
bool p_RunLockServedHere(const QString& pDbName, QString* pPath = nullptr);

// The name a run attaches pDbName by: a database of this computer by its
// full name, read from the current folder (the file the lock guards, never
// what the engine might make of a relative name or an alias); a served one
// as given.
QString p_RunLockAttachName(const QString& pDbName);

// Whether pDbName is a database behind a server (host:path).
bool p_RunLockServed(const QString& pDbName);

// The Czech refusal: another run holds the database pDbName; pHolder is the
// holder's text (empty when it left none).
QString p_RunLockBusyText(const QString& pHolder, const QString& pDbName);

enum class TRunLockResult {
    // Held by this object now (or, for a test, free).
    Taken,
    // There is no such file here: nothing to guard, and opening it will
    // tell why.
    NoFile,
    // Another run holds it; the reason names it.
    Busy,
    // The lock cannot be used; the reason says why.
    Failed,
};

// The lock on one database file of this computer.
class TDbFileLock {
public:
    TDbFileLock();
    ~TDbFileLock();
    TDbFileLock(const TDbFileLock&) = delete;
    TDbFileLock& operator=(const TDbFileLock&) = delete;

    // Takes the lock of the file pPath, never waiting; pHolderText goes into
    // the note. At once when this object holds that file's lock already;
    // another file's lock held before is given up once the new one is
    // taken. pReason says (in Czech) why it was refused; pDbName names the
    // database in it. pReadingWillDo: a file this user may only read gets a
    // read lock, which still refuses every run that takes the lock to
    // upgrade the file here (that one needs the write lock).
    TRunLockResult take(const QString& pPath, const QString& pDbName, const QString& pHolderText,
        QString& pReason, bool pReadingWillDo = false);
    // Gives the lock up and removes the note.
    void release();
    bool held() const { return fvFd >= 0; }
    // The file held; empty when none is.
    QString file() const { return fvFile; }
    // Takes the lock of pNewFile (a restored copy about to replace the file
    // held) in the held file's place, so that the lock goes along with the
    // rename; false (the old lock kept) when it cannot be taken.
    bool moveTo(const QString& pNewFile);

private:
    int fvFd = -1;
    QString fvFile;
    QString fvNote;
    dev_t fvDev = 0;
    ino_t fvIno = 0;
};

// Whether another process holds the lock of the local file pPath, without
// taking it: Busy with pReason naming the holder, Taken when free, NoFile,
// Failed with pReason.
// pHolder, when given, gets the holder's text alone.
TRunLockResult p_TestDbFileLock(
    const QString& pPath, const QString& pDbName, QString& pReason, QString* pHolder = nullptr);

// The lock on a served database: its own attachment.
class TServedRunLock {
public:
    TServedRunLock();
    ~TServedRunLock();
    TServedRunLock(const TServedRunLock&) = delete;
    TServedRunLock& operator=(const TServedRunLock&) = delete;

    // Attaches pDbName with pParams, marks the attachment with pHolderText
    // and looks for other runs' marks: of runs taking it at once exactly one
    // gets it. A server on this computer: the lock of the file it names as
    // well. Busy (nothing held) with pReason naming the holder; Failed when
    // the attachment or the monitoring tables cannot be used.
    TRunLockResult take(
        const QString& pDbName, const QStringList& pParams, const QString& pHolderText, QString& pReason);
    void release();
    bool held() const { return fvDb.Connected(); }
    QString database() const { return fvDb.DatabaseName; }
    // Whether this lock, held, is the lock of pDbName: the name it was taken
    // by, or the real name of what it holds (the server's own file name
    // behind an alias), by which the run goes on once it has attached.
    bool isFor(const QString& pDbName) const;
    // The held attachment's number (0 when none is held): not another user.
    qint64 attachmentId() const { return fvAttachmentId; }

private:
    friend class TRunLockHandover;

    QString realName() const { return fvRealName; }

    // Attaches (again) the database taken last, marks the attachment and
    // decides against the other runs' marks (the file's lock of a server
    // here is taken again, of the file the server names now).
    TRunLockResult resume(QString& pReason);
    // The database's shutdown has cut the attachment off: the client's side
    // of it goes too (the file's lock of a server here is kept meanwhile).
    void cutOff();
    // Marks the attachment and decides against the other runs' marks: empty
    // when this one holds the lock now, else the holder's text. pOwnId gets
    // the attachment's number.
    QString claim(qint64& pOwnId);
    // The lock of the file pFile of this computer; Busy with pReason when a
    // run holds it.
    TRunLockResult takeFileHere(const QString& pFile, QString& pReason);

    qd::fb::Database fvDb;
    TDbFileLock fvFileHere;
    QString fvHolderText;
    QStringList fvParams;
    QString fvName;
    // fvName as the server names the file (p_RealDbName), lower case.
    QString fvRealName;
    qint64 fvAttachmentId = 0;
};

// Whether a run holds the served database pDbName: a short attachment of
// its own reads the markers and detaches at once. Busy with pReason naming
// the holder; Taken when none was seen; Failed when it cannot be asked.
TRunLockResult p_TestServedRunLock(
    const QString& pDbName, const QStringList& pParams, QString& pReason, QString* pHolder = nullptr);

// Either test, by the kind of pDbName.
TRunLockResult p_TestRunLock(
    const QString& pDbName, const QStringList& pParams, QString& pReason, QString* pHolder = nullptr);

// Whether this process holds the lock of the database pDbName itself (its
// file's, or the served lock by that name).
bool p_RunLockHeldByThisProcess(const QString& pDbName);

// The attachment numbers this process holds as served locks: they are not
// other users.
bool p_IsOwnRunLockAttachment(qint64 pAttachmentId);

// A restored copy pRestored is about to replace the database file pTarget:
// the locks this process holds on pTarget move to it first. False when one
// cannot be moved (it stays on pTarget): the copy must not replace the file
// then, or the run would go on without its lock.
bool p_MoveRunLocks(const QString& pTarget, const QString& pRestored);

// The restore over the served database pDbName needs it with no attachment
// at all. This process's served locks on it hand their hold over to the
// database's full shutdown, which cuts their attachments off in the same
// moment it shuts everybody else out, and take it back as soon as the
// restore has ended. Nothing in between lets the lock go: a run that comes
// meanwhile is refused as busy.
class TRunLockHandover {
public:
    explicit TRunLockHandover(const QString& pDbName);
    // Takes back what was not taken back yet; a failure is told on the log
    // (the step that ended here early is failing already).
    ~TRunLockHandover();
    TRunLockHandover(const TRunLockHandover&) = delete;
    TRunLockHandover& operator=(const TRunLockHandover&) = delete;

    // The database has been shut down: the locks' attachments are gone.
    void shutDown();
    // Takes every lock back at once: Busy or Failed, with pReason saying
    // why, when one of them cannot be (the run must then end, it never
    // works on unlocked).
    TRunLockResult takeBack(QString& pReason);
    // The names the locks handed over hold the database by (as given, and
    // the server's own file name behind them).
    QStringList names() const;

private:
    std::vector<TServedRunLock*> fvLocks;
    bool fvCutOff = false;
};
