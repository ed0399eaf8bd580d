#include "platform/signals/termination.h"

#include <firebird/Interface.h>
#include <ibase.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace qd::platform {

namespace {

// 0 while the program runs, the signal's number once one has been taken,
// kLeaving once main has finished (finishProgram or exit).
constexpr int kLeaving = -1;
std::atomic<int> state { 0 };

// TerminationGrace on this thread; the signal thread has one for good.
thread_local int graceDepth = 0;

// Never destroyed: the signal thread may run while exit() destroys statics.
struct Cleanups {
    std::mutex mutex;
    int lastId = 0;
    std::vector<std::pair<int, std::function<void()>>> items;
};

Cleanups& cleanups()
{
    static Cleanups* c = new Cleanups;
    return *c;
}

void runCleanups()
{
    std::vector<std::pair<int, std::function<void()>>> items;
    {
        std::lock_guard lock(cleanups().mutex);
        items.swap(cleanups().items);
    }
    for (auto it = items.rbegin(); it != items.rend(); ++it)
        if (it->second)
            it->second();
}

[[noreturn]] void stopForGood()
{
    // The termination signals are blocked here; the signal thread ends the
    // process.
    for (;;)
        ::pause();
}

// How long a started program's group has to end on SIGTERM, and then how
// long what SIGKILL hit is waited for. A program that holds the database
// needs the first to roll back and detach; the second only covers the
// kernel's tearing down.
constexpr int kGroupGraceMs = 3000;
constexpr int kGroupKillWaitMs = 1000;

// Never destroyed, as Cleanups.
struct ChildGroups {
    std::mutex mutex;
    bool ending = false;
    std::vector<pid_t> leaders;
};

ChildGroups& childGroups()
{
    static ChildGroups* g = new ChildGroups;
    return *g;
}

struct ProcEntry {
    pid_t pid;
    pid_t ppid;
    pid_t pgrp;
};

// Every process of /proc that is not a zombie; empty without /proc.
std::vector<ProcEntry> liveProcesses()
{
    std::vector<ProcEntry> table;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return table;
    while (dirent* e = ::readdir(proc)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9')
            continue;
        char path[300];
        std::snprintf(path, sizeof path, "/proc/%s/stat", e->d_name);
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        char text[512];
        const ssize_t n = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        if (n <= 0)
            continue;
        text[n] = 0;
        // "pid (name) state ppid pgrp ...": the name may hold anything, so
        // the fields are taken after its last parenthesis.
        const char* after = std::strrchr(text, ')');
        char state = 0;
        int ppid = 0;
        int pgrp = 0;
        if (!after || std::sscanf(after + 1, " %c %d %d", &state, &ppid, &pgrp) != 3)
            continue;
        if (state == 'Z' || state == 'X')
            continue;
        table.push_back({ pid_t(std::atoi(e->d_name)), pid_t(ppid), pid_t(pgrp) });
    }
    ::closedir(proc);
    return table;
}

// The process groups among pGroups that still have a member that is not a
// zombie. Their leaders are ours and stay unreaped zombies until the end,
// so none of the numbers can meanwhile name somebody else's group; other
// members may have been handed to another parent and reaped there.
std::set<pid_t> liveGroups(const std::vector<pid_t>& pGroups)
{
    std::set<pid_t> live;
    if (::access("/proc/self/stat", R_OK) != 0) {
        // Without /proc nobody can tell; count each group alive while any
        // process answers for it.
        for (pid_t g : pGroups)
            if (::kill(-g, 0) == 0)
                live.insert(g);
        return live;
    }
    for (const ProcEntry& e : liveProcesses())
        if (std::find(pGroups.begin(), pGroups.end(), e.pgrp) != pGroups.end())
            live.insert(e.pgrp);
    return live;
}

// The process groups of the live descendants of pLeaders outside the
// leaders' groups: a started program that started programs of its own in
// groups of their own (Keslin's Ravnel and Ravnel's listed program), which
// it would have ended itself, had it been given the time. Never our own.
std::vector<pid_t> groupsBelow(const std::vector<pid_t>& pLeaders)
{
    const std::vector<ProcEntry> table = liveProcesses();
    std::vector<pid_t> tree(pLeaders);
    std::vector<pid_t> groups;
    for (std::size_t i = 0; i < tree.size(); ++i)
        for (const ProcEntry& e : table)
            if (e.ppid == tree[i] && e.pid != tree[i]) {
                tree.push_back(e.pid);
                if (std::find(pLeaders.begin(), pLeaders.end(), e.pgrp) == pLeaders.end()
                    && std::find(groups.begin(), groups.end(), e.pgrp) == groups.end()
                    && e.pgrp != ::getpgrp())
                    groups.push_back(e.pgrp);
            }
    return groups;
}

bool waitForGroups(const std::vector<pid_t>& pGroups, int pMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(pMs);
    for (;;) {
        if (liveGroups(pGroups).empty())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// On the signal thread, before anything else of the termination: from here
// on no program starts and every running one is this thread's.
void endChildGroups()
{
    std::vector<pid_t> leaders;
    {
        std::lock_guard lock(childGroups().mutex);
        childGroups().ending = true;
        leaders = childGroups().leaders;
    }
    if (leaders.empty())
        return;
    // Taken while the tree is whole: a program whose parent has died is no
    // descendant any more.
    const std::vector<pid_t> below = groupsBelow(leaders);
    for (pid_t leader : leaders) {
        ::kill(-leader, SIGTERM);
        // A stopped member would never get to act on it.
        ::kill(-leader, SIGCONT);
    }
    std::vector<pid_t> all(leaders);
    all.insert(all.end(), below.begin(), below.end());
    if (!waitForGroups(all, kGroupGraceMs)) {
        for (pid_t g : groupsBelow(leaders))
            if (std::find(all.begin(), all.end(), g) == all.end())
                all.push_back(g);
        // A group below is signalled only while it has a live member, so
        // its number cannot name another group by then.
        for (pid_t g : liveGroups(all))
            ::kill(-g, SIGKILL);
        waitForGroups(all, kGroupKillWaitMs);
    }
    for (pid_t leader : leaders) {
        int status = 0;
        ::waitpid(leader, &status, WNOHANG);
    }
}

sigset_t terminationSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

// Shuts the engine down (all attachments of this process; their open
// transactions roll back). A client library that was never used has nothing
// to shut down and returns at once.
void shutdownEngine(unsigned timeoutMs)
{
    Firebird::IMaster* master = Firebird::fb_get_master_interface();
    Firebird::IStatus* status = master->getStatus();
    Firebird::CheckStatusWrapper wrapper(status);
    Firebird::IProvider* provider = master->getDispatcher();
    provider->shutdown(&wrapper, timeoutMs, fb_shutrsn_signal);
    provider->release();
    status->dispose();
}

[[noreturn]] void endWithLine(int signal, const char* note)
{
    std::fprintf(stderr, "Program ukončen signálem %d%s.\n", signal, note);
    std::fflush(nullptr);
    _exit(128 + signal);
}

[[noreturn]] void terminate(int signal, const std::function<void(int)>& beforeShutdown, unsigned timeoutMs)
{
    int expected = 0;
    if (!state.compare_exchange_strong(expected, signal)) {
        // Main has finished and its exit is under way: the program's work is
        // done, and the engine is its exit's to let go of, not ours.
        endWithLine(signal, "");
    }
    // From here on no other thread gets into the engine.
    graceDepth = 1;
    // Whatever happens below, the process ends: a shutdown that hangs (or a
    // callback that does) is cut off a little after the engine's own limit.
    std::thread watchdog([signal, timeoutMs] {
        std::this_thread::sleep_for(
            std::chrono::milliseconds(kGroupGraceMs + kGroupKillWaitMs + timeoutMs + 2000));
        endWithLine(signal, " (ukončení databázového stroje nedoběhlo)");
    });
    watchdog.detach();
    endChildGroups();
    runCleanups();
    if (beforeShutdown)
        beforeShutdown(signal);
    shutdownEngine(timeoutMs);
    endWithLine(signal, "");
}

// Main is done (finishProgram, or exit() called anywhere else): a signal
// from now on ends the process at once. One taken before ends it from its
// own thread, while this one waits.
void leave()
{
    int expected = 0;
    if (!state.compare_exchange_strong(expected, kLeaving) && expected > 0)
        stopForGood();
}

} // namespace

void installTerminationHandling(std::function<void(int signal)> pBeforeShutdown, unsigned pShutdownTimeoutMs)
{
    static std::once_flag once;
    std::call_once(once, [&] {
        const sigset_t set = terminationSignals();
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        // Our standard output or error may go away under us (a remote shell
        // that dropped, a log reader that ended): a write there fails and is
        // dropped, and the run ends as it would have, with its logs and
        // entries. Started programs get SIGPIPE back (process.h).
        std::signal(SIGPIPE, SIG_IGN);
        std::atexit(leave);
        std::thread([set, callback = std::move(pBeforeShutdown), pShutdownTimeoutMs] {
            int signal = 0;
            while (sigwait(&set, &signal) != 0) {
            }
            terminate(signal, callback, pShutdownTimeoutMs);
        }).detach();
    });
}

int terminationSignal() { return std::max(state.load(), 0); }

void stopIfTerminating()
{
    if (state.load(std::memory_order_acquire) > 0 && graceDepth == 0)
        stopForGood();
}

TerminationGrace::TerminationGrace() { ++graceDepth; }

TerminationGrace::~TerminationGrace() { --graceDepth; }

int finishProgram(int pExitCode)
{
    leave();
    return pExitCode;
}

int addTerminationCleanup(std::function<void()> pCleanup)
{
    std::lock_guard lock(cleanups().mutex);
    const int id = ++cleanups().lastId;
    cleanups().items.emplace_back(id, std::move(pCleanup));
    return id;
}

void removeTerminationCleanup(int pId)
{
    std::lock_guard lock(cleanups().mutex);
    auto& items = cleanups().items;
    items.erase(std::remove_if(items.begin(), items.end(), [pId](const auto& item) { return item.first == pId; }),
                items.end());
}

pid_t startChildGroup(const std::function<pid_t()>& pStart)
{
    {
        std::lock_guard lock(childGroups().mutex);
        if (!childGroups().ending) {
            const pid_t leader = pStart();
            if (leader > 0)
                childGroups().leaders.push_back(leader);
            return leader;
        }
    }
    stopForGood();
}

bool childGroupAlive(pid_t pLeader, pid_t pExcept)
{
    // Without /proc a zombie leader would answer for its group for ever:
    // the members are then not waited for.
    if (::access("/proc/self/stat", R_OK) != 0)
        return false;
    for (const ProcEntry& e : liveProcesses())
        if (e.pgrp == pLeader && e.pid != pExcept)
            return true;
    return false;
}

void releaseChildGroup(pid_t pLeader)
{
    {
        std::lock_guard lock(childGroups().mutex);
        if (!childGroups().ending) {
            auto& leaders = childGroups().leaders;
            leaders.erase(std::remove(leaders.begin(), leaders.end(), pLeader), leaders.end());
            return;
        }
    }
    stopForGood();
}

} // namespace qd::platform
