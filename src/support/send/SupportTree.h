#pragma once
// The private working tree of one support upload or desktop zip: a folder
// "queltar-k-odeslani-XXXXXX" below the private temporary folder that holds
// full copies of databases while it lives.
//
// The tree carries a lock file ("zamek") that its owner keeps locked
// (flock) for the tree's whole life. The kernel lets the lock go however
// the owner ends, so a tree whose lock another process can take belongs to
// nobody any more. The tree is removed when its object goes and, through the
// termination cleanup, when a signal ends the program; after a SIGKILL the
// next run's p_RemoveAbandoned takes it away. A tree whose lock is held
// (another program uploading at that moment) is never touched.

#include <QString>

#include <atomic>
#include <memory>
#include <sys/types.h>

class TSupportTree {
public:
    static constexpr const char* kPrefix = "queltar-k-odeslani-";
    static constexpr const char* kLockName = "zamek";

    // Makes the tree below pBase (empty: the private temporary folder) and
    // takes its lock; throws std::runtime_error with the Czech cause.
    explicit TSupportTree(const QString& pBase = QString());
    ~TSupportTree();
    TSupportTree(const TSupportTree&) = delete;
    TSupportTree& operator=(const TSupportTree&) = delete;

    const QString& Root() const { return fvRoot; }
    // Removes the tree now; the object stays without one.
    void Remove();

    // The helper process (gbak) working for the tree, 0 for none: a signal
    // that ends the program kills it before the tree goes.
    void SetHelperPid(pid_t pPid) { fvHelperPid->store(pPid); }

    // Removes, below pBase (empty: the private temporary folder), every tree
    // of this kind whose lock can be taken; returns how many went.
    static int p_RemoveAbandoned(const QString& pBase = QString());

private:
    QString fvRoot;
    int fvLockFd = -1;
    int fvCleanupId = 0;
    std::shared_ptr<std::atomic<pid_t>> fvHelperPid = std::make_shared<std::atomic<pid_t>>(0);
};
