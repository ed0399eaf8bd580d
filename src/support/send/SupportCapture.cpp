/*
 * Backs up a Firebird database to a file. A local file is backed up through the service manager
 * inside this process; a database on a server goes through the gbak program. p_DbSourceOf splits a
 * connection line into server and path, and p_CaptureDatabase picks the way. Both ways report
 * progress lines and watch the cancel flag of the given TBusyState. Every failure or cancel
 * removes the target file and returns a TCaptureResult, with a phrase as the cause for failures; a
 * missing local database file is flagged as Missing.
 */
#include "support/send/SupportCapture.h"

#include "all/qderror/qderror.h"
#include "platform/files/appsettings.h"
#include "platform/firebird/fbservices.h"
#include "support/QDSysText.h"
#include "support/send/SupportBusy.h"
#include "support/send/SupportTexts.h"
#include "support/send/SupportTree.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>

namespace {

QString installedGbak()
{
    // Looks on PATH first, then in a few fixed install folders; returns empty when none holds an
    // executable gbak.
    QString gbak = QStandardPaths::findExecutable(QStringLiteral("gbak"));
    if (!gbak.isEmpty())
        return gbak;
    for (const char* dir : { "/usr/lib/x86_64-linux-gnu/firebird/3.0/bin",
             "/usr/lib/aarch64-linux-gnu/firebird/3.0/bin", "/opt/firebird/bin" }) {
        const QString candidate = QString::fromLatin1(dir) + QStringLiteral("/gbak");
        if (QFileInfo(candidate).isExecutable())
            return candidate;
    }
    return {};
}

TCaptureResult failed(const QString& target, const QString& cause)
{
    QFile::remove(target);
    TCaptureResult r;
    // A phrase: the caller ends the sentence.
    r.Cause = cause.trimmed();
    // Trailing dots are cut as well: "disk full.." becomes "disk full".
    while (r.Cause.endsWith(QLatin1Char('.')))
        r.Cause.chop(1);
    return r;
}

TCaptureResult cancelled(const QString& target)
{
    QFile::remove(target);
    TCaptureResult r;
    r.Cancelled = true;
    return r;
}

TCaptureResult captureEmbedded(const TDbSource& source, const QString& target, TBusyState& state)
{
    // No target exists yet in this case, so none is removed; Missing lets the caller tell this
    // apart from a failed backup.
    if (!QFileInfo(source.Path).isFile()) {
        TCaptureResult r;
        r.Missing = true;
        r.Cause = QStringLiteral("soubor databáze neexistuje");
        return r;
    }
    try {
        qd::fb::ServiceManager svc(
            QString(), QStringLiteral("SYSDBA"), qd::platform::settings::sysdbaPassword());
        svc.StallSeconds = qd::platform::settings::serviceStallSeconds();
        qd::fb::BackupOptions options;
        options.verbose = true;
        // Each verbose line becomes the wait window's second line; the callback returns false once
        // the user has cancelled.
        const bool finished = svc.Backup(source.Path, target, options, [&](const QString& line) {
            state.SetProgress(line.trimmed());
            return !state.Cancelled();
        });
        // A cancel seen after the backup ended still counts as cancelled and removes the file.
        if (!finished || state.Cancelled())
            return cancelled(target);
        if (!QFileInfo(target).isFile())
            return failed(target, QStringLiteral("záloha nevytvořila žádný soubor"));
        TCaptureResult r;
        r.Ok = true;
        return r;
    } catch (const qd::fb::FbError& e) {
        // The library's text is mapped first; p_FibErrorText is the fallback when no cause is
        // found.
        QString cause = p_CauseOfLibraryText(e.message());
        if (cause.isEmpty())
            cause = p_FibErrorText(e);
        return failed(target, cause);
    } catch (const std::exception& e) {
        const QString text = qd::exceptionText(e);
        const QString cause = p_CauseOfLibraryText(text);
        return failed(target, cause.isEmpty() ? text : cause);
    }
}

TCaptureResult captureWithGbak(
    const TDbSource& source, const QString& target, TBusyState& state, TSupportTree* tree)
{
    const QString gbak = installedGbak();
    if (gbak.isEmpty())
        return failed(target, QStringLiteral("program gbak není nainstalován"));
    const int connectSeconds = qd::platform::settings::connectTimeoutSeconds();
    const int stallSeconds = qd::platform::settings::serviceStallSeconds();

    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The user and password reach gbak through its environment, not its arguments.
    env.insert(QStringLiteral("ISC_USER"), QStringLiteral("SYSDBA"));
    env.insert(QStringLiteral("ISC_PASSWORD"), qd::platform::settings::sysdbaPassword());
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(QFileInfo(target).path());
    // Merged channels put gbak's error messages into the same output that p_GbakFailureText reads.
    process.setProcessChannelMode(QProcess::MergedChannels);
    // Verbose output (with a line every 20000 records, so a long table does
    // not look like a stall); gbak's first line comes once it is attached.
    process.start(gbak,
        { QStringLiteral("-b"), QStringLiteral("-verbint"), QStringLiteral("20000"),
            source.Server + QLatin1Char(':') + source.Path, target });
    if (!process.waitForStarted(10000))
        return failed(target, QStringLiteral("program gbak nelze spustit: %1").arg(process.errorString()));
    // The tree holds gbak's process id while it runs; it is set back to 0 on each way out below.
    if (tree)
        tree->SetHelperPid(static_cast<pid_t>(process.processId()));

    QString output;
    bool answered = false;
    QString timeout;
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    qint64 lastSize = 0;
    // Each pass waits up to 100 ms for output. New output, or a change in the target's size,
    // counts as progress and restarts the clock.
    while (process.state() != QProcess::NotRunning) {
        if (process.waitForReadyRead(100)) {
            const QString chunk = QString::fromLocal8Bit(process.readAll());
            output += chunk;
            answered = true;
            sinceProgress.restart();
            const QStringList lines = chunk.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            if (!lines.isEmpty())
                state.SetProgress(lines.constLast().trimmed());
        }
        const qint64 size = QFileInfo(target).size();
        if (size != lastSize) {
            lastSize = size;
            sinceProgress.restart();
        }
        // A cancel kills gbak and waits for it before the partial file is removed.
        if (state.Cancelled()) {
            process.kill();
            process.waitForFinished(-1);
            if (tree)
                tree->SetHelperPid(0);
            return cancelled(target);
        }
        // Until gbak writes its first line it is waiting for the server.
        if (!answered && sinceProgress.elapsed() > qint64(connectSeconds) * 1000)
            timeout = QStringLiteral("server databáze %1 neodpověděl do %2 s")
                          .arg(source.Server)
                          .arg(connectSeconds);
        else if (answered && sinceProgress.elapsed() > qint64(stallSeconds) * 1000)
            timeout = QStringLiteral("záloha se zastavila, %1 s bez jakéhokoli postupu").arg(stallSeconds);
        // Example: with connectSeconds 30 and no line yet, 30 s of silence gives the server
        // message. Once gbak has written, stallSeconds with neither output nor growth gives the
        // stall message. Either one kills gbak.
        if (!timeout.isEmpty()) {
            process.kill();
            break;
        }
    }
    process.waitForFinished(-1);
    // Reads what gbak wrote after the last pass, so the failure text sees the whole output.
    output += QString::fromLocal8Bit(process.readAll());
    if (tree)
        tree->SetHelperPid(0);
    if (!timeout.isEmpty())
        return failed(target, timeout);
    // A crash, a nonzero exit code or a missing file all fail with a text built from the output
    // and the exit code.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0
        || !QFileInfo(target).isFile())
        return failed(target, p_GbakFailureText(output, process.exitCode()));
    TCaptureResult r;
    r.Ok = true;
    return r;
}

} // namespace

bool TDbSource::Loopback() const
{
    // The host is the part before any "/": "LOCALHOST/3050" gives "LOCALHOST", which counts
    // because case is ignored; other names of this machine do not count.
    const QString host = Server.section(QLatin1Char('/'), 0, 0).trimmed();
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
        || host == QLatin1String("127.0.0.1");
}

TDbSource p_DbSourceOf(const QString& pLine)
{
    TDbSource source;
    const QString line = pLine.trimmed();
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    // colon > 1 also excludes the case of no colon at all (-1) and a leading colon, which both
    // leave the server empty.
    const QString server = colon > 1 ? line.left(colon).trimmed() : QString();
    // "C:\..." is a drive, "/data/a:b.fdb" a path with a colon in it.
    if (server.isEmpty() || server.startsWith(QLatin1Char('/')) || server.startsWith(QLatin1Char('\\'))) {
        source.Path = line;
        return source;
    }
    // "srv/3050:/data/x.fdb" gives server "srv/3050" and path "/data/x.fdb".
    source.Embedded = false;
    source.Server = server;
    source.Path = line.mid(colon + 1).trimmed();
    return source;
}

QString p_BackupFileName(const QString& pPath)
{
    QString base = pPath.trimmed();
    // Both separator kinds are cut, so a Windows path also gives its file name.
    const qsizetype cut = std::max(base.lastIndexOf(QLatin1Char('/')), base.lastIndexOf(QLatin1Char('\\')));
    if (cut >= 0)
        base = base.mid(cut + 1);
    QString ext;
    const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
    // dot > 0 keeps a leading dot as part of the name: ".db" has no extension and becomes
    // ".db.bk", while "/data/Shop.FDB" becomes "Shop.fbk".
    if (dot > 0) {
        ext = base.mid(dot + 1).toLower();
        base.truncate(dot);
    }
    // The backup extensions of the family's tools.
    if (ext == QLatin1String("idb"))
        ext = QStringLiteral("ibk");
    else if (ext == QLatin1String("fdb"))
        ext = QStringLiteral("fbk");
    else if (ext == QLatin1String("gdb"))
        ext = QStringLiteral("gbk");
    else
        ext = QStringLiteral("bk");
    return base + QLatin1Char('.') + ext;
}

TCaptureResult p_CaptureDatabase(
    const TDbSource& pSource, const QString& pTarget, TBusyState& pState, TSupportTree* pTree)
{
    // An old file is removed first, so the later checks that the target exists see only this run's
    // output.
    QFile::remove(pTarget);
    return pSource.Embedded ? captureEmbedded(pSource, pTarget, pState)
                            : captureWithGbak(pSource, pTarget, pState, pTree);
}
