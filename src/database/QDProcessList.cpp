#include "database/QDProcessList.h"

#include "all/QDfunc/QDFuncClass.h"
#include "all/QDfunc/QDfunc.h"
#include "database/QDConnect.h"
#include "platform/files/files.h"
#include "platform/process/process.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemText(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

QString ownerName(uid_t uid)
{
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(uid);
}

// Full paths compare exactly, except that Windows-style paths and the file
// name part fold case (folders of a POSIX path never do).
bool sameExecutable(const QString& a, const QString& b)
{
    if (qd::isWindowsStylePath(a) || qd::isWindowsStylePath(b))
        return a.toUpper() == b.toUpper();
    const QFileInfo fa(a), fb(b);
    return fa.path() == fb.path() && fa.fileName().toUpper() == fb.fileName().toUpper();
}

// The kernel shows a process's executable resolved (/proc/<pid>/exe): the
// path asked about is resolved the same way, links of the file and of its
// folders followed, so a program started through a link counts itself.
QString resolvedExecutable(const QString& path)
{
    if (qd::isWindowsStylePath(path))
        return path;
    const QFileInfo info(path);
    if (const QString canonical = info.canonicalFilePath(); !canonical.isEmpty())
        return canonical;
    if (const QString folder = QFileInfo(info.path()).canonicalFilePath(); !folder.isEmpty())
        return folder + QLatin1Char('/') + info.fileName();
    return path;
}

} // namespace

ESystemError::ESystemError(const QString& message, int errorCode)
    : qd::Exception(message.isEmpty() ? systemText(errorCode)
                                      : message + QStringLiteral("\r\n\r\n") + systemText(errorCode)),
      errorCode_(errorCode)
{
}

TProcess::TProcess(std::uint32_t AID, const QString& AName) : FID(AID), FName(AName) { Query(); }

void TProcess::Query()
{
    const QByteArray proc = "/proc/" + QByteArray::number(FID);

    char target[4096];
    const ssize_t n = ::readlink((proc + "/exe").constData(), target, sizeof target - 1);
    if (n >= 0) {
        FPath = QFile::decodeName(QByteArray(target, static_cast<qsizetype>(n)));
    } else if (errno != EACCES && errno != EPERM && errno != ENOENT && errno != ESRCH) {
        throw ESystemError(QStringLiteral("Nelze zjistit cestu procesu %1.").arg(FID), errno);
    }

    struct stat st {};
    if (::stat(proc.constData(), &st) == 0) {
        FUser = ownerName(st.st_uid);
        // Local accounts: the computer is the account's domain.
        FDomain = qd::platform::computerName();
    }
}

void TProcesses::ReadSystem()
{
    Clear();
    for (const auto& p : qd::platform::listProcesses())
        Add(static_cast<std::uint32_t>(p.pid), p.name);
}

int TProcesses::Add(std::uint32_t AID, const QString& AName)
{
    const int found = IndexOf(AID);
    if (found >= 0)
        return found;
    FList.push_back(std::make_unique<TProcess>(AID, AName));
    return Count() - 1;
}

int TProcesses::IndexOf(std::uint32_t AProcessID) const
{
    for (int i = 0; i < Count(); ++i) {
        if (FList[static_cast<size_t>(i)]->ID() == AProcessID)
            return i;
    }
    return -1;
}

int TProcesses::IndexOf(const QString& AName) const
{
    for (int i = 0; i < Count(); ++i) {
        if (FList[static_cast<size_t>(i)]->Name().compare(AName, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

bool TProcesses::Find(std::uint32_t AProcessID, TProcess*& AProcess) const
{
    const int i = IndexOf(AProcessID);
    if (i < 0)
        return false;
    AProcess = Items(i);
    return true;
}

bool TProcesses::Find(const QString& AName, TProcess*& AProcess) const
{
    const int i = IndexOf(AName);
    if (i < 0)
        return false;
    AProcess = Items(i);
    return true;
}

int TProcesses::CountRunningExeName(const QString& pExeName)
{
    int count = 0;
    for (const auto& p : qd::platform::listProcesses()) {
        if (p.name.compare(pExeName, Qt::CaseInsensitive) == 0)
            ++count;
    }
    return count;
}

int TProcesses::CountRunningExe(const QString& pExeNameAndPath, bool /*pSetFocus*/)
{
    const QString user = p_GetWinUserName().toUpper();
    const QString wanted = resolvedExecutable(pExeNameAndPath);
    TProcesses list;
    list.ReadSystem();
    int count = 0;
    for (int i = 0; i < list.Count(); ++i) {
        const TProcess* p = list.Items(i);
        if (p->ID() != 0 && sameExecutable(p->Fullname(), wanted) && p->User().toUpper() == user)
            ++count;
    }
    // Bringing another process's window forward needs the window system's
    // cooperation that a plain X11/Wayland client does not get; the copies
    // are only counted.
    return count;
}

// Lives here rather than with the rest of TQDFunc: it needs the process list,
// and the utility library must not depend on the database services library.
void TQDFunc::QD_CheckSingleInstance()
{
    if (TProcesses::CountRunningExe(qd::platform::programPath(), true) > 1)
        std::exit(0);
}
