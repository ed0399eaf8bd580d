/*
 * Builds the pieces of the upgrade log (banners of 80-dash lines, OK and CHYBA blocks, time
 * stamps, file names) and appends each as one text followed by CR LF. A TUpgradeLogSession pushes
 * itself on a stack linked through outer_. It buffers lines for its path in pending_ and writes
 * them through one descriptor; p_AppendLogBytes falls back to p_AppendLineToFile for paths without
 * a session. p_FlushUpgradeLogs writes every session, taking commitHoldMutex before sessionsMutex.
 * Every write error feeds one run-wide failure text, which only the first failure sets and
 * p_ResetLogWriteFailure clears.
 */
#include "upgrade/UpgradeLog.h"

#include "all/QDfunc/QDfunc.h"
#include "all/qderror/qderror.h"
#include "support/QDSysText.h"

#include <QDir>
#include <QFile>
#include <QLocale>

#include <QStringEncoder>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString& dashes()
{
    static const QString line(80, u'-');
    return line;
}

QString banner(const QString& headline, const QString* fullDbName)
{
    const QString crlf = QStringLiteral("\r\n");
    QString text;
    text.reserve(400);
    // Because the text ends with CR LF, the line end added on appending leaves one empty line
    // after each banner.
    text += dashes() + crlf + dashes() + crlf + headline + crlf;
    if (fullDbName)
        text += *fullDbName + crlf;
    text += dashes() + crlf + dashes() + crlf;
    return text;
}

QString dbFilePart(const QString& dbName)
{
    QString server, folder, file, ext;
    // When the name cannot be split, the database part is empty, so the log name becomes e.g.
    // "_upd_178_179.txt" and the label is empty.
    if (!p_SplitDbConnection(dbName, server, folder, file, ext))
        return {};
    // Only the text before the first dot of the file part is kept, so any later dots go as well.
    return file.section(u'.', 0, 0);
}

} // namespace

void p_UpgradeLogName(const QString& pDbName, const QString& pVersionLabel, QString& pLogName)
{
    QString db = dbFilePart(pDbName);
    QString label = pVersionLabel;
    // Dots are removed after that cut, so "1.7.8_1.7.9" becomes "178_179"; toLower then lowers the
    // database part too.
    db.remove(u'.');
    label.remove(u'.');
    pLogName = QStringLiteral("%1_upd_%2.txt").arg(db, label).toLower();
}

QString p_UpgradeLogName(const QString& pDbName, const QString& pVersionLabel)
{
    QString name;
    p_UpgradeLogName(pDbName, pVersionLabel, name);
    return name;
}

QString p_LogDbLabel(const QString& pDbName) { return dbFilePart(pDbName).toUpper(); }

QString p_LogTimeStamp(const QDateTime& pWhen)
{
    // Qt's long time format carries the time zone; the log shows the clock
    // time only, as the system's short date and long time do.
    static const QLocale locale = QLocale::system();
    static const QString dateFormat = locale.dateFormat(QLocale::ShortFormat);
    // Removing the zone letter can leave a trailing space (e.g. "HH:mm:ss t" becomes "HH:mm:ss "),
    // which trimmed drops. All these statics are read once per process, so a later change of the
    // system locale is not seen.
    static const QString timeFormat = [] {
        QString f = locale.timeFormat(QLocale::LongFormat);
        f.remove(u't');
        return f.trimmed();
    }();
    return locale.toString(pWhen.date(), dateFormat) + u' ' + locale.toString(pWhen.time(), timeFormat);
}

QString p_LogTimeStamp()
{
    // Every statement block carries a stamp; the conversion to local time and
    // its formatting are done once per second, not once per statement.
    static qint64 lastSecond = -1;
    static QString lastText;
    // The cache key is whole seconds since the epoch; the text is rebuilt only when it changes.
    const qint64 second = QDateTime::currentMSecsSinceEpoch() / 1000;
    if (second != lastSecond) {
        // fromSecsSinceEpoch drops the milliseconds, so the stamp shows the start of the second
        // that serves as the cache key.
        lastText = p_LogTimeStamp(QDateTime::fromSecsSinceEpoch(second));
        lastSecond = second;
    }
    return lastText;
}

QString p_LogStartBanner(
    const QString& pTime, const QString& pDbLabel, const QString& pVersionLabel, const QString& pFullDbName)
{
    // The database name goes in after the fields are filled: a "%" in a
    // folder name must not act as a placeholder.
    const QString headline
        = QStringLiteral("%1 ... START AKTUALIZACE %2 %3").arg(pTime, pDbLabel, pVersionLabel);
    return banner(headline, &pFullDbName);
}

QString p_LogKonecBanner(const QString& pTime, const QString& pDbLabel, const QString& pVersionLabel)
{
    return banner(
        QStringLiteral("%1 ... KONEC AKTUALIZACE %2 %3").arg(pTime, pDbLabel, pVersionLabel), nullptr);
}

QString p_LogChybaBanner(const QString& pTime, const QString& pDbLabel, const QString& pVersionLabel)
{
    return banner(
        QStringLiteral("%1 ... AKTUALIZACE %2 %3 - CHYBA !!!").arg(pTime, pDbLabel, pVersionLabel), nullptr);
}

QString p_LogOkBlock(const QString& pTime, const QString& pStatement)
{
    // The block goes through the byte builder, so the text and the bytes that sessions get cannot
    // differ.
    QByteArray block;
    p_AppendLogOkBlockUtf8(block, pTime.toUtf8(), pStatement);
    return QString::fromUtf8(block);
}

void p_AppendLogOkBlockUtf8(QByteArray& pOut, const QByteArray& pTimeUtf8, QStringView pStatement)
{
    static constexpr QByteArrayView head("----------\r\n");
    static constexpr QByteArrayView ok(" ... OK\r\n\r\n");
    static constexpr QByteArrayView tail("\r\n----------\r\n");
    QStringEncoder utf8(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    const qsizetype before = pOut.size();
    // requiredSpace is an upper bound for the encoded statement. pOut is grown to the bound first
    // and cut to the bytes actually written at the end, so the statement is encoded straight into
    // pOut.
    const qsizetype room = head.size() + pTimeUtf8.size() + ok.size() + utf8.requiredSpace(pStatement.size())
        + tail.size();
    pOut.resize(before + room);
    // The pointer is taken only after the resize, because a reallocation would invalidate any
    // earlier pointer into pOut.
    char* at = pOut.data() + before;
    const auto put = [&at](QByteArrayView bytes) {
        std::memcpy(at, bytes.data(), static_cast<size_t>(bytes.size()));
        at += bytes.size();
    };
    put(head);
    put(pTimeUtf8);
    put(ok);
    // appendToBuffer returns the end of what it wrote, which may fall short of the reserved space.
    at = utf8.appendToBuffer(at, pStatement);
    put(tail);
    pOut.resize(at - pOut.constData());
}

QString p_LogChybaBlock(const QString& pTime, const QString& pStatement, const QString& pMessage)
{
    QString text;
    text.reserve(pStatement.size() + pMessage.size() + 64);
    text += QStringLiteral("----------\r\n") + pTime + QStringLiteral(" ... CHYBA!!!\r\n\r\n") + pStatement
        + QStringLiteral("\r\n\r\n") + pMessage + QStringLiteral("\r\n----------\r\n");
    return text;
}

namespace {

// Top of the stack of live sessions; each session reaches the one below through outer_.
TUpgradeLogSession* currentSession = nullptr;
// The sessions are written out from the thread that takes the termination
// signals too (p_FlushUpgradeLogs while the run goes on).
std::mutex sessionsMutex;

// Taken before sessionsMutex, never while holding it. Recursive: the thread
// in a commit's hold writes the logs out itself.
std::recursive_mutex& commitHoldMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

} // namespace

// Pushes the session on the stack; the file is opened only by the first flush that has lines,
// using the encoded nativePath_.
TUpgradeLogSession::TUpgradeLogSession(const QString& pLogFile)
    : path_(pLogFile)
    , nativePath_(QFile::encodeName(pLogFile))
{
    const std::lock_guard lock(sessionsMutex);
    outer_ = currentSession;
    currentSession = this;
}

// Pops the session, so sessions must end in reverse order of creation. Pending lines are written
// under sessionsMutex, so a concurrent p_FlushUpgradeLogs never walks a session that is being
// destroyed.
TUpgradeLogSession::~TUpgradeLogSession()
{
    const std::lock_guard lock(sessionsMutex);
    flush();
    // A file system may report a failed write only when the file is closed.
    if (fd_ >= 0 && ::close(fd_) != 0 && errno != EINTR)
        p_NoteLogWriteFailure(path_, errno);
    currentSession = outer_;
}

bool TUpgradeLogSession::reopen()
{
    if (fd_ >= 0)
        ::close(fd_);
    // O_APPEND puts every write at the end of the file even if others appended meanwhile; O_CREAT
    // makes a removed log anew.
    fd_ = ::open(nativePath_.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    return fd_ >= 0;
}

bool TUpgradeLogSession::appendLine(const QByteArray& bytes)
{
    // The text and its line end go out together.
    pending_ += bytes;
    pending_ += QByteArrayView("\r\n");
    // The timer is invalid before the first line, so that line only starts it. After that, a write
    // happens once 100 ms have passed since the last flush or 256 KiB are pending; otherwise lines
    // wait for the next append, flush or the end of the session.
    if (!lastWrite_.isValid())
        lastWrite_.start();
    else if (lastWrite_.elapsed() >= 100 || pending_.size() >= 256 * 1024)
        return flush();
    return true;
}

bool TUpgradeLogSession::flush()
{
    // The timer is restarted even when nothing is pending, so the 100 ms window always counts from
    // the last flush.
    lastWrite_.start();
    if (pending_.isEmpty())
        return true;
    // A log removed while the run goes on is created anew, so that the
    // blocks do not vanish into a file nobody can see.
    struct stat info { };
    int error = 0;
    // The file is reopened when it was never opened, when fstat fails, or when st_nlink is 0, that
    // is when the open file has been unlinked.
    if ((fd_ < 0 || ::fstat(fd_, &info) != 0 || info.st_nlink == 0) && !reopen()) {
        error = errno;
    } else {
        error = p_WriteAllToFd(fd_, pending_);
    }
    // The buffer is cleared after a failed write too: the failure is kept instead, and the lines
    // are not tried again.
    pending_.clear();
    if (error != 0)
        p_NoteLogWriteFailure(path_, error);
    return error == 0;
}

// grace_ is built before the body locks the mutex and destroyed after the destructor unlocks it,
// so the grace spans the whole hold.
TUpgradeLogCommitHold::TUpgradeLogCommitHold() { commitHoldMutex().lock(); }

TUpgradeLogCommitHold::~TUpgradeLogCommitHold() { commitHoldMutex().unlock(); }

void p_FlushUpgradeLogsForExit()
{
    // Never released: the process ends after this.
    commitHoldMutex().lock();
    // The mutex is recursive, so the lock inside p_FlushUpgradeLogs succeeds on this thread.
    p_FlushUpgradeLogs();
}

bool p_FlushUpgradeLogs()
{
    // Waits while another thread is in a commit hold; the thread holding it may enter again.
    const std::lock_guard hold(commitHoldMutex());
    const std::lock_guard lock(sessionsMutex);
    bool ok = true;
    for (TUpgradeLogSession* session = currentSession; session; session = session->outer_)
        ok = session->flush() && ok;
    return ok;
}

bool p_AppendLogText(const QString& pLogFile, const QString& pText)
{
    return p_AppendLogBytes(pLogFile, pText.toUtf8());
}

bool p_AppendLogBytes(const QString& pLogFile, const QByteArray& pUtf8Text)
{
    {
        const std::lock_guard lock(sessionsMutex);
        for (TUpgradeLogSession* session = currentSession; session; session = session->outer_) {
            // Paths are compared as texts, and the innermost session with an equal path takes the
            // line.
            if (session->path_ == pLogFile)
                return session->appendLine(pUtf8Text);
        }
    }
    int error = 0;
    // Without a session, the line goes through the file helper, with the bytes turned back into a
    // QString; the error number it reports becomes the run failure.
    if (p_AppendLineToFile(pLogFile, QString::fromUtf8(pUtf8Text), &error))
        return true;
    p_NoteLogWriteFailure(pLogFile, error);
    return false;
}

namespace {

// Atomic so that p_LogWriteFailed can be asked before each statement without a lock;
// logWriteFailure itself is touched only under logWriteFailureMutex.
std::atomic<bool> logWriteFailed { false };
std::mutex logWriteFailureMutex;
QString logWriteFailure;

// Makes pDir and the folders above it that are missing: 0, or the system's
// error number.
int makeFolders(const QString& pDir)
{
    const QByteArray path = QFile::encodeName(QDir::cleanPath(pDir));
    // Stops at every '/' and at the end of the path, making each prefix in turn: "/a/b" tries
    // "/a", then "/a/b". Starting past a leading '/' keeps the root out.
    for (qsizetype end = path.startsWith('/') ? 1 : 0; end <= path.size(); ++end) {
        if (end < path.size() && path.at(end) != '/')
            continue;
        const QByteArray part = path.left(end);
        if (part.isEmpty() || part == "/")
            continue;
        if (::mkdir(part.constData(), 0777) == 0)
            continue;
        const int error = errno;
        struct stat info { };
        if (error != EEXIST)
            return error;
        // An existing entry is accepted only when stat shows a directory; a file in the way gives
        // ENOTDIR.
        if (::stat(part.constData(), &info) != 0)
            return errno;
        if (!S_ISDIR(info.st_mode))
            return ENOTDIR;
    }
    return 0;
}

} // namespace

QString p_LogWriteFailureText(const QString& pLogFile, int pErrno)
{
    return QStringLiteral(
        "Do protokolu aktualizace %1 nelze zapisovat (%2).\r\n\r\nAktualizace byla zastavena: "
        "bez záznamu v protokolu neproběhne žádný další příkaz. Uvolněte místo na disku nebo "
        "opravte složku protokolů a spusťte aktualizaci znovu.")
        .arg(QDir::toNativeSeparators(pLogFile), p_SystemErrorText(pErrno));
}

QString p_NoteLogWriteFailure(const QString& pLogFile, int pErrno)
{
    // The text is built outside the lock and returned even when an earlier failure is already
    // kept, so the caller can report this one.
    const QString text = p_LogWriteFailureText(pLogFile, pErrno);
    const std::lock_guard lock(logWriteFailureMutex);
    if (!logWriteFailed.load()) {
        logWriteFailure = text;
        logWriteFailed.store(true);
    }
    return text;
}

bool p_LogWriteFailed() { return logWriteFailed.load(std::memory_order_relaxed); }

QString p_LogWriteFailure()
{
    const std::lock_guard lock(logWriteFailureMutex);
    return logWriteFailure;
}

void p_ResetLogWriteFailure()
{
    const std::lock_guard lock(logWriteFailureMutex);
    logWriteFailure.clear();
    logWriteFailed.store(false);
}

QString p_PrepareLogDir(const QString& pLogDir)
{
    // With no folder set, there is nothing to check and no failure.
    if (pLogDir.isEmpty())
        return {};
    int error = makeFolders(pLogDir);
    // The write and search rights are both needed to create files in the folder; access tests the
    // path as given.
    if (error == 0 && ::access(QFile::encodeName(pLogDir).constData(), W_OK | X_OK) != 0)
        error = errno;
    if (error == 0)
        return {};
    const QString text
        = QStringLiteral("Do složky protokolů aktualizace %1 nelze zapisovat (%2).\r\n\r\n"
                         "Aktualizace nebyla provedena: bez záznamu v protokolu nesmí proběhnout "
                         "žádný příkaz.")
              .arg(QDir::toNativeSeparators(pLogDir), p_SystemErrorText(error));
    const std::lock_guard lock(logWriteFailureMutex);
    // As in p_NoteLogWriteFailure, only the first failure of the run is stored.
    if (!logWriteFailed.load()) {
        logWriteFailure = text;
        logWriteFailed.store(true);
    }
    return text;
}
