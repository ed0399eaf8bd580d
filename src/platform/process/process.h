#pragma once
// Starting programs from an argument vector (never through a shell) and the
// list of running processes.

#include <QString>
#include <QStringList>

#include <sys/types.h>
#include <vector>

namespace qd::platform {

struct StartOptions {
    // A program that is waited for leads a process group of its own, which
    // a termination signal of ours ends before we end (termination.h), and
    // the wait lasts until the whole group has ended: what the program left
    // running in it is waited for too. The kernel kills the program
    // (SIGKILL) should the calling thread, or this process, end first. What
    // the program started is ended by that only as far as the program's own
    // end ends it: a process killed outright can end nothing more. One that
    // is not waited for is left to live on, as a document opened.
    // Either gets /dev/null as its standard input and keeps our standard
    // output and error.
    bool wait = false;
    // With wait: false ends the wait with the program itself, leaving what
    // it started in its group to live on (a desktop opener whose exit status
    // is the answer, and the mail program it opened).
    bool waitForGroup = true;
    // While waiting, pump Qt events between 10 ms waits so the caller's
    // windows keep painting and answering.
    bool keepGuiAlive = true;
    QString workingDir; // empty: the caller's
};

struct ProcessResult {
    bool started = false;
    pid_t pid = 0;
    // With wait: the exit code, or 128 + signal number when it was killed.
    int exitCode = -1;
    bool crashed = false;      // ended by a signal
    QString errorText;         // Czech, when not started
};

// A program name without "/" is looked up in PATH; a path is taken as it is.
// Arguments reach the program byte for byte (blanks, quotes, "$", "\").
// A program that is not waited for is reaped in the background.
ProcessResult startProcess(const QString& program, const QStringList& args,
                           const StartOptions& options = {});

struct ProcessInfo {
    pid_t pid = 0;
    QString exePath; // empty when the process is not ours to inspect
    QString name;    // file name of exePath, else the kernel's short name
    QString user;    // owner's login name (uid as text when unknown)
};

// Every process of /proc, sorted by pid.
std::vector<ProcessInfo> listProcesses();

} // namespace qd::platform
