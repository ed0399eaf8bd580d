#pragma once
// Ending a program on SIGTERM, SIGINT and SIGHUP. The embedded Firebird
// engine installs its own handlers for SIGTERM and SIGINT that shut the
// engine down but leave the process running, so a program that uses it could
// only be ended with SIGKILL. Here the three signals are blocked in every
// thread and taken by one thread with sigwait: it lets the program write out
// what must not be lost, shuts the engine down within a bounded wait (open
// transactions are rolled back, as after any interruption) and ends the
// process with 128 + the signal's number.
//
// The rest of the program is never told: from the moment the signal is taken
// no other thread gets into the engine again (stopIfTerminating), and the
// signal thread ends the process itself. A main thread that got the engine's
// "connection shutdown" and went on into its failure path used to show
// boxes, return 1 and run code of an engine that was gone (SIGSEGV).

#include <functional>

#include <sys/types.h>

namespace qd::platform {

// Call first thing in main, before any other thread exists: the threads made
// later (the engine's, Qt's) inherit the blocked signals. pBeforeShutdown
// runs on the signal thread while the rest of the program goes on, so it
// must be safe against the main thread (write out logs under their own
// lock, no widgets). SIGPIPE is ignored from then on: a standard output or
// error whose reader is gone does not end the program. The engine gets
// pShutdownTimeoutMs to shut down; the process ends then in any case. Only
// the first call installs anything.
void installTerminationHandling(std::function<void(int signal)> pBeforeShutdown, unsigned pShutdownTimeoutMs = 3000);

// The signal that is ending the program, or 0.
int terminationSignal();

// The gate of the engine: the data layer calls it on every way into the
// engine and on every way back out of a call. Once a termination signal has
// been taken, a thread other than the signal thread stops here for good and
// the signal thread ends the process; before that, and without
// installTerminationHandling, it returns at once. A call already inside the
// engine is cut by the engine's shutdown and stops here on its way back, so
// that nothing after it (an error box, a reconnect, the end of main) runs.
void stopIfTerminating();

// While alive, stopIfTerminating lets its thread through even after a signal
// has been taken: for work that the signal thread waits for before it shuts
// the engine down (Ravnel's commit of a group of statements together with
// the logging of what it committed, which the log's exit flush waits for),
// so that the thread is not stopped inside it. Such work must end on its
// own; the thread stops at its first call into the engine after it.
class TerminationGrace {
public:
    TerminationGrace();
    ~TerminationGrace();
    TerminationGrace(const TerminationGrace&) = delete;
    TerminationGrace& operator=(const TerminationGrace&) = delete;
};

// What main returns: pExitCode, once the program is done with the engine. A
// signal taken after this ends the process at once (128 + the signal)
// without the engine, which the ending program lets go on its own; when a
// signal has been taken already, this never returns and the signal thread
// ends the process. Without it a signal arriving while main returned raced
// the program's own exit (the engine's and Qt's cleanup) with the shutdown.
int finishProgram(int pExitCode);

// Work that must be undone when a signal ends the program in the middle of
// it (a private temporary tree full of database copies, a helper process).
// The cleanups run on the signal thread, newest first, before the callback
// of installTerminationHandling, while the rest of the program goes on: they
// must be safe against it (plain system calls on names and process ids they
// own). Without installTerminationHandling they never run. The returned id
// removes the cleanup once the work is done.
int addTerminationCleanup(std::function<void()> pCleanup);
void removeTerminationCleanup(int pId);

// Programs this program starts and waits for (Ravnel's listed programs,
// Keslin's Ravnel and installers) each run as the leader of a process group
// of their own, registered here while they run. A termination signal ends
// them first, before the cleanups, the callback and the engine's shutdown:
// each group gets SIGTERM, what is left of it a few seconds later SIGKILL,
// and the process ends only once nothing of the groups lives on. A listed
// program once went on converting the database, attached, for seconds after
// Ravnel had ended on SIGTERM.
//
// pStart starts the program as a group leader and returns its process id
// (0 or less when it did not start). It runs under the registry's lock, so
// a signal taken at that moment finds either the group registered or
// nothing started. A thread that calls this once a signal has been taken
// stops here for good instead; the signal thread ends the process.
pid_t startChildGroup(const std::function<pid_t()>& pStart);

// Whether a process of the group led by pLeader other than pExcept lives
// (zombies do not count). The leader must be a child of ours not yet
// reaped, so that the number names no other group; members it left behind
// are counted after it has ended, wherever they were handed to.
bool childGroupAlive(pid_t pLeader, pid_t pExcept = 0);

// The leader has ended and its caller is about to reap it: it must not reap
// it while it is registered, since the group's number, once free, may be
// taken by a process that is none of ours. Once a signal has been taken the
// group is the signal thread's, which reaps its leader: the calling thread
// stops here for good.
void releaseChildGroup(pid_t pLeader);

} // namespace qd::platform
