#pragma once
// Ending a program on SIGTERM, SIGINT and SIGHUP. The embedded Firebird
// engine installs its own handlers for SIGTERM and SIGINT that shut the
// engine down but leave the process running, so a program that uses it could
// only be ended with SIGKILL. Here the three signals are blocked in every
// thread and taken by one thread with sigwait: it lets the program write out
// what must not be lost, shuts the engine down within a bounded wait (open
// transactions are rolled back, as after any interruption) and ends the
// process with 128 + the signal's number.

#include <functional>

namespace qd::platform {

// Call first thing in main, before any other thread exists: the threads made
// later (the engine's, Qt's) inherit the blocked signals. pBeforeShutdown
// runs on the signal thread while the rest of the program goes on, so it
// must be safe against the main thread (write out logs under their own
// lock, no widgets). The engine gets pShutdownTimeoutMs to shut down; the
// process ends then in any case. Only the first call installs anything.
void installTerminationHandling(std::function<void(int signal)> pBeforeShutdown, unsigned pShutdownTimeoutMs = 3000);

// The signal that is ending the program, or 0.
int terminationSignal();

// Work that must be undone when a signal ends the program in the middle of
// it (a private temporary tree full of database copies, a helper process).
// The cleanups run on the signal thread, newest first, before the callback
// of installTerminationHandling, while the rest of the program goes on: they
// must be safe against it (plain system calls on names and process ids they
// own). Without installTerminationHandling they never run. The returned id
// removes the cleanup once the work is done.
int addTerminationCleanup(std::function<void()> pCleanup);
void removeTerminationCleanup(int pId);

} // namespace qd::platform
