#pragma once
// Long steps of the support functions (a database backup, zipping, a
// transfer, waiting for a server) run on a worker thread, so the window
// never freezes: the GUI thread keeps its event loop, shows the wait window
// with the step's progress and a cancel button, and keeps the user's input
// away from the other windows until the step is over.

#include <QString>

#include <atomic>
#include <functional>
#include <mutex>

// What a step running on the worker thread tells the window, and the
// user's cancel request it must watch.
class TBusyState {
public:
    bool Cancelled() const { return fvCancelled.load(); }
    void Cancel() { fvCancelled.store(true); }
    // The second line of the wait window and a percent (0: no bar).
    void SetProgress(const QString& pText2, int pPercent = 0);
    void Read(QString& pText2, int& pPercent) const;

private:
    std::atomic<bool> fvCancelled { false };
    mutable std::mutex fvMutex;
    QString fvText2;
    int fvPercent = 0;
};

// Runs pWork on a worker thread and returns when it ended; the wait window
// shows pText1 meanwhile, and its cancel button sets pState's cancel flag
// (the work decides how soon it stops). An exception of the work is raised
// again here. No message box may be shown by the work.
void p_RunBusy(const QString& pText1, TBusyState& pState, const std::function<void()>& pWork);

// True while p_RunBusy runs (a second upload must not start meanwhile).
bool p_BusyRunning();
