#pragma once
// The running processes of the computer with their executable path and
// owner, and the count of running copies of a program (for the
// single-instance guard of TQDFunc).

#include "all/QDfunc/qdexception.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

// A system call failed; the message is the system's text, preceded by the
// given message and two line breaks when there is one.
class ESystemError : public qd::Exception {
public:
    explicit ESystemError(const QString& message = QString(), int errorCode = 0);
    int errorCode() const { return errorCode_; }

private:
    int errorCode_ = 0;
};

class TProcess {
public:
    TProcess(std::uint32_t AID, const QString& AName);

    // Reads the executable path and the owner. A process we may not inspect
    // (another user's, or one that has ended) keeps them empty.
    void Query();

    std::uint32_t ID() const { return FID; }
    const QString& Path() const { return FPath; }
    const QString& Name() const { return FName; }
    const QString& Fullname() const { return FPath.isEmpty() ? FName : FPath; }
    const QString& User() const { return FUser; }
    const QString& Domain() const { return FDomain; }

private:
    std::uint32_t FID = 0;
    QString FPath;
    QString FName;
    QString FUser;
    QString FDomain;
};

class TProcesses {
public:
    TProcesses() = default;
    TProcesses(const TProcesses&) = delete;
    TProcesses& operator=(const TProcesses&) = delete;

    // Refills the list with every running process, in process-id order.
    void ReadSystem();
    void Clear() { FList.clear(); }
    // Position of the process; a new entry (queried from the system) when absent.
    int Add(std::uint32_t AID, const QString& AName);

    bool Find(std::uint32_t AProcessID, TProcess*& AProcess) const;
    bool Find(const QString& AName, TProcess*& AProcess) const;
    int IndexOf(std::uint32_t AProcessID) const;
    int IndexOf(const QString& AName) const;

    TProcess* Items(int Index) const { return FList.at(static_cast<size_t>(Index)).get(); }
    int Count() const { return static_cast<int>(FList.size()); }

    // Running processes whose executable file name equals pExeName, ignoring
    // case; the caller counts too.
    static int CountRunningExeName(const QString& pExeName);
    // Running copies of pExeNameAndPath owned by this user, the caller
    // included. With pSetFocus the other copies would be brought forward,
    // which this platform cannot do for another process's window.
    static int CountRunningExe(const QString& pExeNameAndPath, bool pSetFocus);

private:
    std::vector<std::unique_ptr<TProcess>> FList;
};
