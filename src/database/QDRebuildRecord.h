#pragma once
// The record of a served rebuild's shutdown. The restore over a served
// database needs it in full shutdown, and a run that dies while it holds it
// so is the only one that knew why. Before the shutdown the rebuild writes a
// record of it beside the lock's notes (p_RunLockNoteDir), as trustworthy as
// they are: a new file of its own user, named after its run token and that
// user, "ravnel-rebuild-<token>-<uid>.info", whose text names the same user.
// It holds the token (its process, start and computer), the names of the
// database, the backup the restore is made from and the moment; and whether
// the restore over the database has begun, written before it begins. The
// record goes once the database is online again.
//
// A run that finds a database shut down (p_AnswerShutDown) reads it:
// - the run that shut it is alive (or of another computer): refused as busy;
// - it is dead and the restore over the database had not begun: the
//   database is whole, it is brought online (gfix -online) and the run goes
//   on;
// - the restore had begun: the run goes no further, naming the interrupted
//   restore and the backup to restore from by its full path;
// - no record of a run: the shutdown is the administrator's, refused with
//   the mode and the way out, nothing changed.

#include "platform/firebird/fbservices.h"

#include <QString>
#include <QStringList>

#include <memory>

// The shutdown mode of a database, as its header says it.
enum class TDbShutdownMode { Online, MultiUser, SingleUser, Full, Unknown };

// The mode the "Attributes" line of the header lines pLines names; pFile
// gets the file name of the "Database" line.
TDbShutdownMode p_ShutdownModeOfHeader(const QStringList& pLines, QString* pFile = nullptr);

// The mode of the served database pDbName read through the statistics
// service (also of a database in full shutdown); Unknown when it cannot be.
// pFile gets the server's file name.
TDbShutdownMode p_ServedShutdownMode(
    const QString& pDbName, const QStringList& pParams, QString* pFile = nullptr);

// The Czech name of a mode, with the engine's own name after it.
QString p_ShutdownModeText(TDbShutdownMode pMode);

// The rebuild's record, written while it holds the database shut down.
class TRebuildRecord {
public:
    // The database pPath on the server pServer ("host[/port]", as the
    // services take it), for the signal's way back online.
    TRebuildRecord(
        const QString& pServer, const QString& pUser, const QString& pPassword, const QString& pPath);
    // Leaves the record as it is when it was not removed: the database may
    // not be online (a later run reads it).
    ~TRebuildRecord();
    TRebuildRecord(const TRebuildRecord&) = delete;
    TRebuildRecord& operator=(const TRebuildRecord&) = delete;

    // Writes the record before the shutdown: pNames are the database's
    // names, pBackup the backup the restore will be made from. Throws
    // qd::Exception when it cannot be written: the database is not shut
    // down without it. From here until the restore begins, a run ended by a
    // signal brings the database online again (when it is shut) before it
    // exits, and removes the record.
    void write(const QStringList& pNames, const QString& pBackup);
    // The restore over the database begins from pBackup (its kept name): the
    // record says so (on the disk) before it does. False when a signal has
    // ended the run meanwhile (the database is being brought online): the
    // restore must not begin.
    bool restoreBegins(const QString& pBackup);
    // The database is online again: the record goes.
    void remove();
    // The record's file; empty when none is written.
    QString file() const;

    struct TWindow;

private:
    std::shared_ptr<TWindow> fvWindow;
};

// What a run does with a database it found shut down.
enum class TShutDownAnswer {
    // The run that shut it is alive: refused as busy.
    Busy,
    // Brought online again (the run that shut it is dead and had not begun
    // the restore): the run attaches again.
    BroughtOnline,
    // Refused: an interrupted restore, or the administrator's shutdown.
    Refused,
    // Only asked (no pAct): the run that shut it is dead and had not begun
    // the restore; the next run brings it online.
    NextRunBringsOnline,
};

// pDbName (a served database) was found shut down, in pMode when the run
// knows it (Unknown: read here through the services). Reads the records of
// this computer's rebuilds; with pAct the database a dead run left shut
// before its restore is brought online (and the record removed); without
// it nothing is changed and pReason only tells. pReason gets the Czech
// reason of a refusal (and what was done, for BroughtOnline).
TShutDownAnswer p_AnswerShutDown(
    const QString& pDbName, const QStringList& pParams, TDbShutdownMode pMode, bool pAct, QString& pReason);

// Whether a record of a rebuild of pDbName is there, whoever made it.
bool p_RebuildRecordExists(const QString& pDbName);

// pDbName is online: the records of dead runs for it are of no use any more
// and go (a restore the server finished, a database the administrator brought
// online). Each is told on the log.
void p_ForgetRebuildRecords(const QString& pDbName, const QStringList& pNames);
