#pragma once
// What of a process tree still runs, read from /proc: for tests that end a
// program and check that nothing it started lives on.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

#include <sys/types.h>
#include <vector>

namespace qdtest {

struct ProcEntry {
    pid_t pid = 0;
    pid_t ppid = 0;
    pid_t pgrp = 0;
    char state = 0;
};

// Every process of /proc that is not a zombie.
inline std::vector<ProcEntry> liveProcessTable()
{
    std::vector<ProcEntry> table;
    const QStringList names = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        bool numeric = false;
        const int pid = name.toInt(&numeric);
        if (!numeric)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // After the name in parentheses: state, parent, process group.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 3 || fields[0].isEmpty())
            continue;
        const char state = fields[0].at(0);
        if (state == 'Z' || state == 'X')
            continue;
        table.push_back({ pid, pid_t(fields[1].toInt()), pid_t(fields[2].toInt()), state });
    }
    return table;
}

// pRoot and all its descendants that are alive.
inline std::vector<pid_t> liveTree(pid_t pRoot)
{
    const std::vector<ProcEntry> table = liveProcessTable();
    std::vector<pid_t> tree;
    for (const ProcEntry& e : table)
        if (e.pid == pRoot)
            tree.push_back(pRoot);
    if (tree.empty())
        return tree;
    for (std::size_t i = 0; i < tree.size(); ++i)
        for (const ProcEntry& e : table)
            if (e.ppid == tree[i])
                tree.push_back(e.pid);
    return tree;
}

// Of pPids, those still alive.
inline std::vector<pid_t> stillAlive(const std::vector<pid_t>& pPids)
{
    std::vector<pid_t> alive;
    for (const ProcEntry& e : liveProcessTable())
        for (pid_t p : pPids)
            if (e.pid == p)
                alive.push_back(p);
    return alive;
}

// The live members of process group pGroup.
inline std::vector<pid_t> liveGroupMembers(pid_t pGroup)
{
    std::vector<pid_t> members;
    for (const ProcEntry& e : liveProcessTable())
        if (e.pgrp == pGroup)
            members.push_back(e.pid);
    return members;
}

} // namespace qdtest
