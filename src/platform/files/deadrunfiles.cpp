#include "platform/files/deadrunfiles.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace qd::platform {

std::optional<RunToken> deadRunFileToken(const QString& pFileName)
{
    // The token is the part a run put there: digits, '-' and hex digits,
    // never a dot, so each name has one reading.
    static const QRegularExpression names[] = {
        QRegularExpression(
            QStringLiteral("^.+\\.([0-9]+(?:-[0-9]+)?-[0-9a-f]{8}(?:-[0-9a-f]{12})?)\\.qdpart$")),
        QRegularExpression(
            QStringLiteral("^.+\\.([0-9]+(?:-[0-9]+)?-[0-9a-f]{8}(?:-[0-9a-f]{12})?)\\.tmp\\.gbk$")),
        QRegularExpression(
            QStringLiteral("^dbreidx\\.([0-9]+(?:-[0-9]+)?-[0-9a-f]{8}(?:-[0-9a-f]{12})?)(?:\\.[^./]+)?$")),
    };
    for (const QRegularExpression& name : names) {
        const QRegularExpressionMatch match = name.match(pFileName);
        if (match.hasMatch())
            return parseRunToken(match.capturedView(1));
    }
    return std::nullopt;
}

DeadRunFilesResult removeDeadRunFiles(const QString& pFolder)
{
    DeadRunFilesResult result;
    const int dir = ::open(QFile::encodeName(pFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return result;
    DIR* entries = ::fdopendir(dir);
    if (!entries) {
        ::close(dir);
        return result;
    }
    std::vector<QByteArray> names;
    while (const dirent* entry = ::readdir(entries))
        names.emplace_back(entry->d_name);
    std::sort(names.begin(), names.end());
    const QString folder = QDir::cleanPath(pFolder) + QLatin1Char('/');
    for (const QByteArray& name : names) {
        const QString fileName = QFile::decodeName(name);
        const std::optional<RunToken> token = deadRunFileToken(fileName);
        // A run of another computer (a folder of a server several computers
        // share), or of a version whose token names no computer, may be
        // alive whatever the processes here say: its files stay.
        if (!token || !runTokenOfThisComputer(*token) || runTokenAlive(*token))
            continue;
        // The entry itself, never what a link leads to; the unlink below
        // removes a name, so a link put there meanwhile goes, not its target.
        struct stat st { };
        if (::fstatat(dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)
            || st.st_uid != ::geteuid())
            continue;
        const QString path = folder + fileName;
        if (::unlinkat(dir, name.constData(), 0) == 0) {
            result.Removed << path;
        } else {
            const int error = errno;
            result.Failed << QStringLiteral("%1: %2").arg(
                QDir::toNativeSeparators(path), QString::fromLocal8Bit(std::strerror(error)));
        }
    }
    ::closedir(entries);
    return result;
}

} // namespace qd::platform
