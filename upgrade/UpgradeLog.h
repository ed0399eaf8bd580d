#pragma once
// The upgrade log: one UTF-8 text file per script and database in the log
// folder, framed by START, KONEC and CHYBA banners, with one OK or CHYBA
// block per statement. The texts are built here as plain functions; every
// piece is appended as one text followed by CR LF.

#include "platform/signals/termination.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QString>

// Name of the log file of one script on one database: the database file name
// up to its first "." and the version label, dots removed, as
// "%s_upd_%s.txt", lower-cased ("Zhevor.gdb", "1.7.8_1.7.9" gives
// "zhevor_upd_178_179.txt").
void p_UpgradeLogName(const QString& pDbName, const QString& pVersionLabel, QString& pLogName);
QString p_UpgradeLogName(const QString& pDbName, const QString& pVersionLabel);

// The database file name of the banners: the file part of the name up to its
// first ".", upper-cased.
QString p_LogDbLabel(const QString& pDbName);

// Date and time in the system's short date and long time format.
QString p_LogTimeStamp(const QDateTime& pWhen);
// The same for now; the text is made once per second.
QString p_LogTimeStamp();

// The pieces, each without the CR LF that appending adds.
QString p_LogStartBanner(
    const QString& pTime, const QString& pDbLabel, const QString& pVersionLabel, const QString& pFullDbName);
QString p_LogKonecBanner(const QString& pTime, const QString& pDbLabel, const QString& pVersionLabel);
QString p_LogChybaBanner(const QString& pTime, const QString& pDbLabel, const QString& pVersionLabel);
QString p_LogOkBlock(const QString& pTime, const QString& pStatement);
QString p_LogChybaBlock(const QString& pTime, const QString& pStatement, const QString& pMessage);

// Appends pText and a CR LF to the log file (created when missing). Errors of
// the file system are not raised; a write that fails is kept as the run's
// log failure (below). False when the text did not reach the file, or its
// log session, whole.
bool p_AppendLogText(const QString& pLogFile, const QString& pText);
// The same for a text already in UTF-8 (the blocks of a group of statements,
// made without a QString of their own).
bool p_AppendLogBytes(const QString& pLogFile, const QByteArray& pUtf8Text);

// A log that cannot be written stops the run: nothing runs unlogged, and
// nothing ends with success behind an empty log. Every write of the upgrade
// logs is checked (the statement logs and their banners, the failure list
// of an unattended run, the log folder); the first one of a run that fails
// is kept here, and the executor runs no statement while one is kept
// (p_ExecStatement). No write is made durable for it: the results of the
// writes that are made anyway are what counts.
// The Czech text naming the file and the cause (pErrno, a system error
// number), with the stop of the run.
QString p_LogWriteFailureText(const QString& pLogFile, int pErrno);
// Keeps the failure unless one is kept already; the text of this one.
QString p_NoteLogWriteFailure(const QString& pLogFile, int pErrno);
// Whether a log write of the run failed (cheap: asked before every
// statement), and the text of the first failure, empty when none did.
bool p_LogWriteFailed();
QString p_LogWriteFailure();
// A new run starts with no failure (p_Aktualizuj, Upg.reset()).
void p_ResetLogWriteFailure();
// The log folder of a run, made when missing: empty when files can be made
// in it, else the text naming the folder and the cause (kept as the run's
// log failure too).
QString p_PrepareLogDir(const QString& pLogDir);
// Appends the OK block of pStatement (as p_LogOkBlock makes it) to pOut in
// UTF-8; pTimeUtf8 is the time stamp in UTF-8.
void p_AppendLogOkBlockUtf8(QByteArray& pOut, const QByteArray& pTimeUtf8, QStringView pStatement);

// While alive, p_AppendLogText keeps this log file open for the blocks of one
// script run instead of opening it for every statement, and writes what came
// at most 100 ms after the last write. The executor writes the blocks out at
// every commit (p_FlushUpgradeLogs), so that the log of an interrupted run
// holds exactly the committed statements; everything is written when the
// session ends, also when an exception leaves the run.
// Writes what the open log sessions hold; false when a write failed (kept
// as the run's log failure).
bool p_FlushUpgradeLogs();

// While alive, a commit and the logging of what it committed are one step
// for the log: p_FlushUpgradeLogs in another thread waits until the hold
// ends. The thread that ends the program on a signal writes the logs out
// with p_FlushUpgradeLogsForExit, which takes the hold for good: a commit
// under way is logged whole before the log is written, and none begins after
// it. Without it a group of statements could be committed and written to the
// log only in part (or not at all) when the signal came between the two.
// The hold is a grace of the engine's gate too: that flush waits for it, so
// the thread in it is not stopped at the commit once the signal is taken.
class TUpgradeLogCommitHold {
public:
    TUpgradeLogCommitHold();
    ~TUpgradeLogCommitHold();
    TUpgradeLogCommitHold(const TUpgradeLogCommitHold&) = delete;
    TUpgradeLogCommitHold& operator=(const TUpgradeLogCommitHold&) = delete;

private:
    qd::platform::TerminationGrace grace_;
};
void p_FlushUpgradeLogsForExit();

class TUpgradeLogSession {
public:
    explicit TUpgradeLogSession(const QString& pLogFile);
    ~TUpgradeLogSession();
    TUpgradeLogSession(const TUpgradeLogSession&) = delete;
    TUpgradeLogSession& operator=(const TUpgradeLogSession&) = delete;

private:
    friend bool p_AppendLogBytes(const QString& pLogFile, const QByteArray& pUtf8Text);
    friend bool p_FlushUpgradeLogs();
    bool appendLine(const QByteArray& bytes);
    bool flush();
    bool reopen();
    QString path_;
    QByteArray nativePath_;
    int fd_ = -1;
    QByteArray pending_;
    QElapsedTimer lastWrite_;
    TUpgradeLogSession* outer_ = nullptr;
};
