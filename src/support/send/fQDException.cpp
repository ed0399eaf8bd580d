/*
 * Runs one support upload from start to end on the calling (GUI) thread. p_SendFiles checks the
 * user and TLS support, builds the report, and gathers the chosen files and database backups into
 * a fresh TSupportTree. It then zips the db and other folders, stores both archives over FTP with
 * TLS in a new timestamped folder, and finally posts the report form over HTTP(S). Every slow step
 * runs through p_RunBusy with its own TBusyState; its cancel flag sets fvCancelled, and that stops
 * the chain. Errors collect in fvErrors without duplicates and are shown in one warning after the
 * tree is removed.
 */
#include "support/send/fQDException.h"

#include "all/QDfunc/QDfunc.h"
#include "all/qderror/qderror.h"
#include "controls/AEdit.h"
#include "database/QDParams.h"
#include "platform/files/appsettings.h"
#include "platform/files/files.h"
#include "platform/firebird/fbdb.h"
#include "platform/text/qdtext.h"
#include "support/QDSysText.h"
#include "support/QDWait.h"
#include "support/QDinet.h"
#include "support/QDzip.h"
#include "support/send/SupportBusy.h"
#include "support/send/SupportCapture.h"
#include "support/send/SupportTexts.h"
#include "support/send/SupportTree.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSysInfo>

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Put into the report for a required value that came out empty, so the support sees that the value
// could not be found, not that it was left blank.
const QString kNotFound = QStringLiteral("(nepodařilo se zjistit)");

// A function-local static shared by every upload of the process. It is empty until
// p_SetSendFtpWorkHook sets it, so uploadProgress calls it only when it is set.
TSendFtpWorkHook& ftpWorkHook()
{
    static TSendFtpWorkHook hook;
    return hook;
}

// curl_global_init must run once before any easy handle is made. call_once lets whichever of
// p_CheckSSLLibs, p_FtpUpload or p_SendEmail comes first do it.
void curlGlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// These deleters let unique_ptr free the easy handle and the header list on every return path,
// including the many early returns of p_FtpUpload.
struct CurlDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;

struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

// TLS 1.2 or later, certificate and host name verified, the CA file of the
// settings when one is given.
void setTls(CURL* h, const TSupportServer& server)
{
    curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!server.CaFile.isEmpty())
        curl_easy_setopt(h, CURLOPT_CAINFO, QFile::encodeName(server.CaFile).constData());
    // Stops libcurl from using signals for its timeouts. This matters because every transfer runs
    // on a worker thread of p_RunBusy.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
}

QString fileNameOf(const QString& line)
{
    // Takes the text after the last slash or backslash, so Unix and Windows paths both work. For
    // example, "C:\data\a.fdb" gives "a.fdb". With neither separator, both lastIndexOf calls give
    // -1 and the trimmed line comes back whole.
    QString name = line.trimmed();
    const qsizetype cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    return cut >= 0 ? name.mid(cut + 1) : name;
}

// A private connection as the administrator; null when it cannot be opened.
std::unique_ptr<qd::fb::Database> connectDb(const QString& name)
{
    auto db = std::make_unique<qd::fb::Database>();
    db->DatabaseName = name;
    // Logs in as SYSDBA with the password from the settings. ConnectTimeout from the settings
    // bounds how long Open may wait for a server.
    db->DBParams = { QStringLiteral("user_name=SYSDBA"),
        QStringLiteral("password=") + qd::platform::settings::sysdbaPassword() };
    db->ConnectTimeout = qd::platform::settings::connectTimeoutSeconds();
    try {
        db->Open();
        return db;
    } catch (const std::exception& e) {
        qWarning().noquote() << "Podpora:" << name << qd::exceptionText(e);
        return nullptr;
    }
}

QString osDescription()
{
    return QStringLiteral("%1, jádro %2 %3, %4 (%5)")
        .arg(QSysInfo::prettyProductName(), QSysInfo::kernelType(), QSysInfo::kernelVersion(),
            QSysInfo::currentCpuArchitecture(),
            QSysInfo::WordSize == 64 ? QStringLiteral("64bitová edice") : QStringLiteral("32bitová edice"));
}

// The data that readUpload and uploadProgress share through CURLOPT_READDATA and
// CURLOPT_XFERINFODATA. It lives on the stack of store for exactly one transfer.
struct UploadState {
    QFile* file = nullptr;
    QString name;
    TBusyState* state = nullptr;
};

size_t readUpload(char* buffer, size_t size, size_t count, void* user)
{
    auto* upload = static_cast<UploadState*>(user);
    const qint64 n = upload->file->read(buffer, static_cast<qint64>(size * count));
    // A read of 0 bytes at end of file ends the upload. A read error (-1) becomes
    // CURL_READFUNC_ABORT, and the transfer fails.
    return n < 0 ? CURL_READFUNC_ABORT : static_cast<size_t>(n);
}

// Runs on the worker thread of the transfer: the percent goes to the wait
// window through the state, a cancel request aborts the transfer.
int uploadProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow)
{
    auto* upload = static_cast<UploadState*>(user);
    const qint64 total = upload->file->size();
    int percent = 0;
    // Only a positive size is divided, so an empty file stays at 0%. For example, 25 MB sent of
    // 100 MB gives round(25.0) = 25, and the clamp keeps the result within 0–100.
    if (total > 0)
        percent
            = static_cast<int>(std::clamp<double>(std::round(100.0 * double(ulnow) / double(total)), 0, 100));
    upload->state->SetProgress(QStringLiteral("%1%").arg(percent), percent);
    // The hook gets the remote name, the bytes sent so far and the file size.
    if (ftpWorkHook())
        ftpWorkHook()(upload->name, ulnow, total);
    // A nonzero return makes libcurl stop the transfer with CURLE_ABORTED_BY_CALLBACK.
    return upload->state->Cancelled() ? 1 : 0;
}

int cancelProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // The progress callback for calls that move no file (folder creation, the report post): it
    // only turns a cancel request into an abort.
    return static_cast<TBusyState*>(user)->Cancelled() ? 1 : 0;
}

// Copies a file into the private tree; empty on success, else the cause in
// Czech. A copy cut short is removed.
QString copyFile(const QString& source, const QString& target, const TBusyState& state)
{
    const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return p_SystemErrorText(errno);
    const int out
        = ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        const int e = errno;
        ::close(in);
        return p_SystemErrorText(e);
    }
    int error = 0;
    // The copy goes in chunks of 1 MiB (1 << 20 bytes), so the cancel check below runs at least
    // once per MiB.
    std::vector<char> buffer(1 << 20);
    for (;;) {
        if (state.Cancelled()) {
            // EINTR stands for the cancel, so the partial copy is unlinked below like any failed
            // one.
            error = EINTR;
            break;
        }
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0) {
            // A read interrupted by a signal is retried rather than treated as an error.
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        if (n == 0)
            break;
        ssize_t done = 0;
        // write may take less than asked, so the rest of the chunk is written until all n bytes
        // are out or an error stops it.
        while (done < n && !error) {
            const ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno != EINTR)
                error = errno;
            else if (w > 0)
                done += w;
        }
        if (error)
            break;
    }
    ::close(in);
    // An error from closing the output counts too, since a write failure can surface only then. An
    // earlier error keeps priority.
    if (::close(out) != 0 && !error)
        error = errno;
    if (error) {
        ::unlink(QFile::encodeName(target).constData());
        return p_SystemErrorText(error);
    }
    return {};
}

// Claims every byte as taken, so libcurl drops the server's answer rather than writing it to
// standard output, its default.
size_t discardBody(char*, size_t size, size_t count, void*) { return size * count; }

} // namespace

TSupportServer TSupportServer::fromSettings()
{
    namespace s = qd::platform::settings;
    TSupportServer server;
    server.FtpHost = s::supportFtpHost().trimmed();
    server.FtpPort = s::supportFtpPort();
    server.FtpUser = s::supportFtpUser();
    server.FtpPassword = s::supportFtpPassword();
    server.CaFile = s::supportCaFile().trimmed();
    QString web = s::supportWebHost().trimmed();
    if (!web.contains(QStringLiteral("://")))
        web = QStringLiteral("https://") + web;
    while (web.endsWith(QLatin1Char('/')))
        web.chop(1);
    server.ReportUrl = web + QStringLiteral("/index/sendmail");
    return server;
}

TSendFtpWorkHook p_SetSendFtpWorkHook(TSendFtpWorkHook pHook)
{
    // Returns the hook it replaces, so a caller can put the old one back.
    TSendFtpWorkHook old = std::move(ftpWorkHook());
    ftpWorkHook() = std::move(pHook);
    return old;
}

TclSend::TclSend() = default;
TclSend::~TclSend() = default;

// ---- Pure rules.

QString TclSend::p_FtpDirName(const QString& pName, const QDateTime& pNow)
{
    // The nine characters a Windows file name cannot hold, and every control
    // character, which would also end the FTP command that carries the name;
    // the server's names are in the family's code page, so a character
    // outside it becomes a blank too.
    QString sender = p_Win1250Text(pName);
    for (QChar& c : sender)
        if (c.unicode() < 32 || c.unicode() == 127 || QStringLiteral("\\/:*?\"<>|").contains(c))
            c = QLatin1Char(' ');
    // A trailing blank is no part of a folder name on the server's side; a
    // name of blanks only (a Cyrillic one) leaves the time alone.
    while (sender.endsWith(QLatin1Char(' ')))
        sender.chop(1);
    // Time fields go from largest to smallest with '-' in place of ':', which sorts by time and is
    // allowed in a file name. A sender "a/b " adds "_a b" after the time.
    QString name = pNow.toString(QStringLiteral("yyyy-MM-dd HH-mm-ss"));
    if (!sender.trimmed().isEmpty())
        name += QLatin1Char('_') + sender;
    return name;
}

QString TclSend::p_Win1250Text(const QString& pText)
{
    QString result;
    result.reserve(pText.size());
    // Walks the text by code point through toUcs4, so a character outside the BMP (a surrogate
    // pair) turns into one blank, not two.
    for (const char32_t code : pText.toUcs4()) {
        const QString character = QString::fromUcs4(&code, 1);
        result += qd::text::representableInWin1250(character) ? character : QStringLiteral(" ");
    }
    return result;
}

bool TclSend::p_HasDuplicateNames(const QStringList& pFiles)
{
    QStringList seen;
    for (const QString& line : pFiles) {
        if (line.trimmed().isEmpty())
            continue;
        // The names are compared in lower case, so "A.FDB" and "a.fdb" in different folders count
        // as duplicates. Blank lines are ignored.
        const QString name = fileNameOf(line).toLower();
        if (seen.contains(name))
            return true;
        seen << name;
    }
    return false;
}

QByteArray TclSend::p_FormBody(const TSendReport& pReport)
{
    QByteArray body;
    for (const auto& [key, value] : pReport) {
        if (!body.isEmpty())
            body += '&';
        // Each key and each value is reduced to Win1250, encoded in that code page and
        // percent-encoded. Pairs keep the report's order and are joined with '&', for example
        // "prg=X&verze=1".
        body += qd::text::toWin1250(p_Win1250Text(key)).toPercentEncoding() + '='
            + qd::text::toWin1250(p_Win1250Text(value)).toPercentEncoding();
    }
    return body;
}

QStringList TclSend::p_ReportLines(const TSendReport& pReport)
{
    QStringList lines;
    for (const auto& [key, value] : pReport)
        lines << QStringLiteral("%1=%2").arg(key, value);
    return lines;
}

// ---- The engine.

QStringList TclSend::p_GetErrorText(
    const TSendParams& pSP, const QString& pFTP, const QDateTime& pDateTime) const
{
    QStringList text;
    if (!pFTP.isEmpty())
        text << fvVeta[1].arg(pSP.Chyba.isEmpty() ? QString() : QStringLiteral("s popisem chyby ")) + pFTP;
    text << QString();
    text << pDateTime.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")) + QStringLiteral(" - ") + pSP.KodProg;
    text << pSP.Chyba;
    text << pSP.StackTrace;
    return text;
}

// Lower-cased on one side only, so any spelling of "admin" in any case passes.
bool TclSend::p_IsAdminUser() const { return fvSendParams.LoggedUser.toLower() == QLatin1String("admin"); }

bool TclSend::p_CheckSSLLibs() const
{
    curlGlobalInit();
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    // The check asks whether the libcurl build supports TLS at all; both the FTP upload and the
    // report post always use it through setTls.
    if (info && (info->features & CURL_VERSION_SSL))
        return true;
    p_ErrorBox(QStringLiteral("Knihovna pro šifrované spojení (TLS) není k dispozici."));
    return false;
}

void TclSend::p_RemoveEmptyLines(QStringList* pList)
{
    if (!pList)
        return;
    // Drops the lines of blanks only, in the caller's own list.
    pList->removeIf([](const QString& line) { return line.trimmed().isEmpty(); });
}

void TclSend::p_SetMessageTexts(int pDbCount)
{
    // Fills fvVeta: [0] is the busy text of the upload, [1] the report line naming the FTP folder,
    // [2] the failure prefix and [3] the success text. Plural wording is used when there is more
    // than one database.
    if (pDbCount > 1)
        fvVeta = { QStringLiteral("Odesílám databáze..."),
            QStringLiteral("Databáze %1byly odeslány na FTP - "),
            QStringLiteral("Odeslání databází se nezdařilo: "), QStringLiteral("Databáze byly odeslány.") };
    else
        fvVeta = { QStringLiteral("Odesílám databázi..."),
            QStringLiteral("Databáze %1byla odeslána na FTP - "),
            QStringLiteral("Odeslání databáze se nezdařilo: "), QStringLiteral("Databáze byla odeslána.") };
}

bool TclSend::p_CreateTmpDirs()
{
    try {
        // Trees that earlier uploads left behind (a program killed in the
        // middle) go first; a tree whose owner still runs keeps its lock and
        // stays.
        TSupportTree::p_RemoveAbandoned();
        // A fresh private folder for every upload, so nothing of an earlier
        // upload (or planted by someone else) can travel with this one.
        fvTree = std::make_unique<TSupportTree>();
        // The archives go to send, a separate folder, so neither zip lands inside a folder that is
        // being zipped.
        fvTmpDirQxr = fvTree->Root();
        fvTmpDirDB = fvTmpDirQxr + QStringLiteral("/db");
        fvTmpDirOther = fvTmpDirQxr + QStringLiteral("/other");
        fvTmpDirSend = fvTmpDirQxr + QStringLiteral("/send");
        for (const QString& dir : { fvTmpDirDB, fvTmpDirOther, fvTmpDirSend })
            if (::mkdir(QFile::encodeName(dir).constData(), 0700) != 0)
                throw std::runtime_error(p_SystemErrorText(errno).toStdString());
        fvDBZip = fvTmpDirSend + QStringLiteral("/db.zip");
        fvOtherZip = fvTmpDirSend + QStringLiteral("/other.zip");
        return true;
    } catch (const std::exception& e) {
        p_AddError(QStringLiteral("Chyba při vytváření dočasných adresářů: ") + qd::exceptionText(e));
        return false;
    }
}

TSendReport TclSend::p_BuildReport(
    const QStringList& pDBFiles, const TSendParams& pSP, const QDateTime& pDateTime, const QString& pFtpDir)
{
    TSendReport report;
    // Each key is lower-cased. A required value that is empty after trimming becomes kNotFound.
    // report keeps the order of the add calls.
    auto add = [&](const char* key, const QString& value, bool emptyAllowed) {
        QString v = value.trimmed();
        if (v.isEmpty() && !emptyAllowed)
            v = kNotFound;
        report.append({ QString::fromLatin1(key).toLower(), v });
    };
    try {
        QString dbVersion, serverVersion, location;
        // Only the first database of the list is asked for its versions. umistenidb names it only
        // when the connection worked.
        const QString first = pDBFiles.isEmpty() ? QString() : pDBFiles.first();
        if (!first.trimmed().isEmpty()) {
            // A server that takes the connection and never answers must not
            // hold the window: the connection is made off the GUI thread and
            // given up after the connect limit.
            bool connected = false;
            TBusyState state;
            p_RunBusy(QStringLiteral("Zjišťuji údaje o databázi ..."), state, [&] {
                if (auto db = connectDb(first)) {
                    connected = true;
                    // Any '?' is removed from the version text before it goes into the report.
                    dbVersion = p_GetDbVersion(db.get()).remove(QLatin1Char('?'));
                    try {
                        serverVersion = db->ServerVersion();
                    } catch (const std::exception& e) {
                        qWarning().noquote() << "Podpora:" << qd::exceptionText(e);
                    }
                }
            });
            // A cancel during this probe marks the whole upload as cancelled, and p_SendFiles then
            // skips every later step.
            if (state.Cancelled())
                fvCancelled = true;
            if (connected)
                location = first;
        }
        const QString program = qd::platform::programPath();
        QString version;
        p_GetFileVersionText(program, 4, version);
        add("prg", pSP.KodProg, false);
        add("verze", version, false);
        add("verzedb", dbVersion, false);
        add("user", pSP.LoggedUser, false);
        add("pozn", pSP.Poznamka, true);
        // The contact value is never empty, since its ", " separators survive even when all three
        // fields are blank.
        add("kontakt", pSP.Jmeno + QStringLiteral(", ") + pSP.Email + QStringLiteral(", ") + pSP.Telefon,
            true);
        const QFileInfo exe(program);
        add("datumexe",
            exe.exists() ? QLocale().toString(exe.lastModified().date(), QLocale::ShortFormat) : QString(),
            false);
        add("umistenidb", location, false);
        add("verzefb", serverVersion, false);
        // The lines of p_GetErrorText are joined with CRLF into one form value.
        add("chyba", p_GetErrorText(pSP, pFtpDir, pDateTime).join(QStringLiteral("\r\n")), true);
        add("windows_version", osDescription(), false);
    } catch (const std::exception& e) {
        // What was gathered so far still helps the support.
        qWarning().noquote() << "Podpora: zpráva neúplná:" << qd::exceptionText(e);
    }
    return report;
}

void TclSend::p_SaveReportFiles()
{
    auto save = [&](const QString& name, const QString& text) {
        // The files are written to the tree root, and their paths are added to fvOtherFiles.
        // p_CopyFiles then copies them into other, so they travel in other.zip. This is why this
        // step must run before p_CopyFiles. A file that cannot be written is only logged.
        const QString path = fvTmpDirQxr + QLatin1Char('/') + name;
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            qWarning().noquote() << "Podpora: nelze uložit" << path;
            return;
        }
        f.write(text.toUtf8());
        f.close();
        fvOtherFiles << path;
    };
    save(QStringLiteral("email.txt"),
        p_ReportLines(fvEmailMessage).join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
    if (!fvSendParams.Poznamka.isEmpty())
        save(QStringLiteral("poznamka.txt"), fvSendParams.Poznamka);
    if (!fvSendParams.Chyba.isEmpty())
        save(QStringLiteral("chyba.txt"), fvSendParams.Chyba);
}

bool TclSend::p_CopyFiles()
{
    // The copy's name: the source's file name, with the line's index in front
    // when names repeat in the list or the name is already taken in the
    // folder (two backups of databases of the same name).
    auto targetName = [](const QString& folder, const QString& name, int index, bool duplicates) {
        // For example, with names that repeat, index 2 and "a.fbk" give "2_a.fbk"; if that name is
        // already taken, the result is "2_2_a.fbk". Two databases "x/a.fdb" and "y/a.fdb" become
        // "0_a.fbk" and "1_a.fbk".
        QString target = (duplicates ? QStringLiteral("%1_").arg(index) : QString()) + name;
        if (QFileInfo::exists(folder + QLatin1Char('/') + target))
            target = QStringLiteral("%1_").arg(index) + target;
        return folder + QLatin1Char('/') + target;
    };

    const bool otherDuplicates = p_HasDuplicateNames(fvOtherFiles);
    // Errors are gathered inside the worker lambda and handed to p_AddError only after p_RunBusy
    // returns, so fvErrors is changed only on the calling thread.
    QStringList errors;
    TBusyState filesState;
    p_RunBusy(QStringLiteral("Kopíruji soubory k odeslání ..."), filesState, [&] {
        for (int i = 0; i < fvOtherFiles.size() && !filesState.Cancelled(); ++i) {
            const QString& line = fvOtherFiles.at(i);
            if (line.trimmed().isEmpty())
                continue;
            if (!QFileInfo::exists(line)) {
                errors << QStringLiteral("Soubor %1 nebyl nalezen.").arg(line);
                continue;
            }
            filesState.SetProgress(fileNameOf(line));
            const QString cause
                = copyFile(line, targetName(fvTmpDirOther, fileNameOf(line), i, otherDuplicates), filesState);
            // A copy cut short by a cancel adds no error of its own. The cancel is reported once
            // by p_SendFiles.
            if (!cause.isEmpty() && !filesState.Cancelled())
                errors << QStringLiteral("Soubor %1 se nepodařilo zkopírovat: %2.").arg(line, cause);
        }
    });
    for (const QString& e : std::as_const(errors))
        p_AddError(e);
    if (filesState.Cancelled()) {
        fvCancelled = true;
        return false;
    }

    const bool dbDuplicates = p_HasDuplicateNames(fvDBFiles);
    for (int i = 0; i < fvDBFiles.size(); ++i) {
        const QString& line = fvDBFiles.at(i);
        if (line.trimmed().isEmpty())
            continue;
        const TDbSource source = p_DbSourceOf(line);
        // Only this flag separates a download from another computer from a local or loopback
        // backup, in the busy text and in the error wording.
        const bool remote = !source.Embedded && !source.Loopback();
        const QString target = targetName(fvTmpDirDB, p_BackupFileName(source.Path), i, dbDuplicates);
        TBusyState state;
        TCaptureResult result;
        p_RunBusy(remote ? QStringLiteral("Stahuji databázi ze vzdáleného počítače.")
                         : QStringLiteral("Zálohuji databázi %1 k odeslání ...").arg(fileNameOf(source.Path)),
            state, [&] { result = p_CaptureDatabase(source, target, state, fvTree.get()); });
        // Any cancel ends the whole step, and the databases still in the list are skipped.
        if (result.Cancelled || state.Cancelled()) {
            fvCancelled = true;
            return false;
        }
        if (result.Ok)
            continue;
        if (result.Missing) {
            p_AddError(QStringLiteral("Soubor databáze %1 nebyl nalezen.").arg(line));
        } else if (remote) {
            p_AddError(QStringLiteral("Stažení databáze %1 ze vzdáleného počítače se nezdařilo: %2.")
                           .arg(line, result.Cause));
            // A failed download adds two lines: the cause, and that the database file was not
            // found.
            p_AddError(QStringLiteral("Soubor databáze %1 nebyl nalezen.").arg(line));
        } else {
            p_AddError(
                QStringLiteral("Kopii databáze %1 se nepodařilo vytvořit: %2.").arg(line, result.Cause));
        }
    }
    // Returns true even when every database failed. p_FtpUpload then finds no db.zip and names
    // that.
    return true;
}

bool TclSend::p_ZipFolders()
{
    // Runs one zip off the GUI thread; empty on success, else the cause.
    auto zip = [&](const QString& text, const QString& archive, const QString& folder) {
        TBusyState state;
        QString cause;
        p_RunBusy(text, state, [&] {
            TZipRun run;
            run.OnProgress = [&](double done) {
                const int percent = static_cast<int>(std::lround(done * 100));
                // The percent goes to the wait window as at least 1; for example, done = 0.004
                // rounds to 0 and is shown as 1.
                state.SetProgress(QStringLiteral("%1%").arg(percent), std::max(percent, 1));
            };
            run.Cancelled = [&] { return state.Cancelled(); };
            // An empty result means success; a failed zip returns its cause here.
            cause = TQDZip::p_ZipDirectoryQuiet(archive, folder, run);
        });
        if (state.Cancelled())
            fvCancelled = true;
        return cause;
    };
    // An empty folder yields no archive and no failure, so p_FtpUpload does not report it.
    if (!p_DirIsEmpty(fvTmpDirDB)) {
        fvDbZipFailure = zip(QStringLiteral("Probíhá zipování DB..."), fvDBZip, fvTmpDirDB);
        if (fvCancelled)
            return false;
        if (!fvDbZipFailure.isEmpty())
            QFile::remove(fvDBZip);
    }
    if (!p_DirIsEmpty(fvTmpDirOther)) {
        fvOtherZipFailure
            = zip(QStringLiteral("Probíhá zipování ostatních souborů..."), fvOtherZip, fvTmpDirOther);
        if (fvCancelled)
            return false;
        if (!fvOtherZipFailure.isEmpty())
            QFile::remove(fvOtherZip);
    }
    return true;
}

bool TclSend::p_FtpUpload()
{
    const QString dbPrefix = fvVeta[2] + QStringLiteral("\r\n");
    const QString otherPrefix = QStringLiteral("Odeslání dodatečných souborů se nezdařilo: \r\n");
    // Whether each archive exists decides what is sent and what is named as lost. Both flags are
    // read before any connection is tried.
    const bool dbZip = QFileInfo::exists(fvDBZip);
    const bool otherZip = QFileInfo::exists(fvOtherZip);
    // Every archive that could not be stored is named with its cause, also
    // one that was never made: the summary must say that the databases did
    // not leave.
    if (!dbZip && !fvDBFiles.isEmpty())
        p_AddError(dbPrefix
            + (fvDbZipFailure.isEmpty()
                    ? QStringLiteral("Žádnou databázi se nepodařilo připravit k odeslání.")
                    : QStringLiteral("Databáze se nepodařilo zazipovat: %1.").arg(fvDbZipFailure)));
    if (!otherZip && !fvOtherZipFailure.isEmpty())
        p_AddError(
            otherPrefix + QStringLiteral("Soubory se nepodařilo zazipovat: %1.").arg(fvOtherZipFailure));

    const int connectSeconds = qd::platform::settings::connectTimeoutSeconds();
    curlGlobalInit();
    bool created = false;
    char error[CURL_ERROR_SIZE] = {};
    CurlPtr curl(curl_easy_init());
    CURL* h = curl.get();
    // Names the connection failure, then each existing archive as not sent. A missing archive has
    // already been reported above.
    const auto notConnected = [&](const QString& cause) {
        p_AddError(QStringLiteral("Připojení k FTP serveru se nezdařilo.\r\n") + cause);
        const QString what = QStringLiteral("( Spojení se serverem nebylo navázáno. )");
        if (otherZip)
            p_AddError(otherPrefix + what);
        if (dbZip)
            p_AddError(dbPrefix + what);
    };
    if (!h) {
        notConnected(QStringLiteral("nedostatek paměti"));
        return false;
    }
    const QString base = QStringLiteral("ftp://%1:%2/").arg(fvServer.FtpHost).arg(fvServer.FtpPort);
    // curl_easy_reset clears every option, including the MKD list and the upload callbacks of the
    // step before, so each step starts from the same base. libcurl copies string options, so the
    // temporary byte arrays may go at once.
    auto reset = [&] {
        curl_easy_reset(h);
        error[0] = 0;
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp");
        // CURLUSESSL_ALL requires TLS for both the control and the data connection. A server that
        // does not offer it fails with CURLE_USE_SSL_FAILED.
        curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
        setTls(h, fvServer);
        curl_easy_setopt(h, CURLOPT_USERNAME, fvServer.FtpUser.toUtf8().constData());
        curl_easy_setopt(h, CURLOPT_PASSWORD, fvServer.FtpPassword.toUtf8().constData());
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(connectSeconds));
        // Both limits are at least 10 s; for example, a connect limit of 5 gives 10 and one of 30
        // gives 30. With LOW_SPEED_LIMIT at 1 byte/s, a transfer that moves less than that for
        // this long is aborted as stalled.
        curl_easy_setopt(h, CURLOPT_FTP_RESPONSE_TIMEOUT, static_cast<long>(std::max(connectSeconds, 10)));
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max(connectSeconds, 10)));
    };
    // Every call of the server runs off the GUI thread; the cancel button
    // aborts it through the progress callback.
    auto perform = [&]() {
        TBusyState state;
        state.SetProgress(QStringLiteral("Čekejte prosím..."));
        // Turns progress reporting on so that cancelProgress can see the cancel request of this
        // call's state.
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, cancelProgress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &state);
        CURLcode rc = CURLE_OK;
        p_RunBusy(QStringLiteral("Připojuji k FTP serveru Queltar s.r.o."), state,
            [&] { rc = curl_easy_perform(h); });
        if (state.Cancelled())
            fvCancelled = true;
        return rc;
    };

    fvFTPDir = p_FtpDirName(fvSendParams.Jmeno, QDateTime::currentDateTime());
    // The folder name travels in Win1250 bytes, both in the MKD command and in the URL.
    const QByteArray dirBytes = qd::text::toWin1250(fvFTPDir);

    // Connect and create the folder.
    reset();
    curl_easy_setopt(h, CURLOPT_URL, base.toUtf8().constData());
    // NOBODY on the server root only connects, logs in and runs the MKD quote command; no file is
    // moved.
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    SlistPtr quote(curl_slist_append(nullptr, ("MKD " + dirBytes).constData()));
    curl_easy_setopt(h, CURLOPT_QUOTE, quote.get());
    CURLcode rc = perform();
    if (fvCancelled) {
        notConnected(QStringLiteral("přerušeno uživatelem"));
        return false;
    }
    if (rc == CURLE_OK)
        created = true;
    else if (rc != CURLE_QUOTE_ERROR) {
        notConnected(p_CurlFailureText(rc, 0, connectSeconds));
        return false;
    }

    // The folder name is percent-encoded, and the trailing slash makes libcurl treat the URL as a
    // directory.
    const QByteArray dirUrl = base.toUtf8() + dirBytes.toPercentEncoding() + '/';
    // Enter the folder.
    reset();
    curl_easy_setopt(h, CURLOPT_URL, dirUrl.constData());
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    rc = perform();
    if (fvCancelled || rc != CURLE_OK) {
        notConnected(
            fvCancelled ? QStringLiteral("přerušeno uživatelem") : p_CurlFailureText(rc, 0, connectSeconds));
        // Returns created, so a folder that was made but could not be entered still counts as true
        // for p_SendFiles.
        return created;
    }

    // Stores one archive, on a new connection when the one before broke;
    // empty on success, else the reason.
    auto store = [&](const QString& path, const QString& remoteName) -> QString {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return p_SystemErrorText(ENOENT);
        TBusyState state;
        UploadState upload { &file, remoteName, &state };
        reset();
        // The remote name is appended as Latin-1 without encoding; it is passed in only as
        // "other.zip" or "db.zip".
        curl_easy_setopt(h, CURLOPT_URL, (dirUrl + remoteName.toLatin1()).constData());
        curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(h, CURLOPT_READFUNCTION, readUpload);
        curl_easy_setopt(h, CURLOPT_READDATA, &upload);
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(file.size()));
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, uploadProgress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &upload);
        CURLcode code = CURLE_OK;
        p_RunBusy(fvVeta[0], state, [&] { code = curl_easy_perform(h); });
        if (state.Cancelled()) {
            fvCancelled = true;
            return p_CurlFailureText(CURLE_ABORTED_BY_CALLBACK, 0, connectSeconds);
        }
        curl_off_t sent = 0;
        curl_easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &sent);
        // The bytes actually sent are compared with the file size, so a short transfer is reported
        // as a broken connection even when libcurl returned CURLE_OK. When there is one, the curl
        // cause is added on a new line.
        if (sent < file.size()) {
            const QString detail = code == CURLE_OK
                ? QString()
                : QStringLiteral("\r\n") + p_CurlFailureText(code, 0, connectSeconds);
            return QStringLiteral("( Spojení bylo přerušeno )") + detail;
        }
        if (code != CURLE_OK)
            return p_CurlFailureText(code, 0, connectSeconds);
        return {};
    };

    if (otherZip) {
        const QString failure = store(fvOtherZip, QStringLiteral("other.zip"));
        if (!failure.isEmpty())
            p_AddError(otherPrefix + failure);
    }
    if (dbZip) {
        // Tried even when the first archive broke off: each transfer makes a
        // new connection when the old one is gone, and a failure is named.
        const QString failure = fvCancelled ? p_CurlFailureText(CURLE_ABORTED_BY_CALLBACK, 0, connectSeconds)
                                            : store(fvDBZip, QStringLiteral("db.zip"));
        if (failure.isEmpty())
            p_InfoBox(fvVeta[3]);
        else
            p_AddError(dbPrefix + failure);
    }
    // The result is true only when the MKD succeeded; p_SendFiles sends the report mail only then.
    return created;
}

bool TclSend::p_SendEmail(const TSendReport& pMessage)
{
    TQDSystem::p_EnsureMapiMark();
    const int connectSeconds = qd::platform::settings::connectTimeoutSeconds();
    bool sent = false;
    QString failure;
    TBusyState state;
    state.SetProgress(QStringLiteral("Čekejte prosím..."));
    try {
        curlGlobalInit();
        // The body must outlive curl_easy_perform, since CURLOPT_POSTFIELDS points to the data
        // without copying it.
        const QByteArray body = p_FormBody(pMessage);
        CurlPtr curl(curl_easy_init());
        if (!curl)
            throw std::runtime_error("curl_easy_init");
        CURL* h = curl.get();
        curl_easy_setopt(h, CURLOPT_URL, fvServer.ReportUrl.toUtf8().constData());
        const bool https = fvServer.ReportUrl.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        // A redirect never takes the report from HTTPS back to plain HTTP.
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        // CURL_REDIR_POST_ALL keeps the request a POST with its body after a 301, 302 or 303
        // redirect.
        curl_easy_setopt(h, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
        setTls(h, fvServer);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(connectSeconds));
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        // The stall limit here is a fixed 20 s: a post moving less than 1 byte/s for that long is
        // aborted.
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 20L);
        // FAILONERROR turns an HTTP status of 400 or above into CURLE_HTTP_RETURNED_ERROR, so the
        // status read below gets into the cause.
        curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.constData());
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discardBody);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, cancelProgress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &state);
        CURLcode rc = CURLE_OK;
        p_RunBusy(
            QStringLiteral("Odesílám upozornění na email..."), state, [&] { rc = curl_easy_perform(h); });
        if (rc == CURLE_OK) {
            sent = true;
        } else {
            long status = 0;
            // The status stays 0 when no answer was received, and p_CurlFailureText then leaves
            // the number out.
            curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
            failure = p_CurlFailureText(rc, status, connectSeconds);
        }
    } catch (const std::exception& e) {
        // Also catches a failed curl_easy_init, reported by its function name.
        failure = qd::exceptionText(e);
    }
    // A cancel marks the upload as cancelled. The failed post is still recorded as an error.
    if (state.Cancelled())
        fvCancelled = true;
    if (sent)
        p_InfoBox(QStringLiteral("E-mail byl odeslán."));
    else
        p_AddError(
            QStringLiteral("Při odesílání e-mailu došlo k chybě!\r\n( ") + failure + QStringLiteral(" )"));
    return sent;
}

void TclSend::p_CreateAndSendEmail(
    const QStringList& pDBFiles, const TSendParams& pSP, const QString& pFtpDir, const QDateTime& pDateTime)
{
    p_SendEmail(p_BuildReport(pDBFiles, pSP, pDateTime, pFtpDir));
}

void TclSend::p_ClearTmpDirs()
{
    if (fvTree)
        fvTree->Remove();
    fvTree.reset();
}

void TclSend::p_AddError(const QString& pText)
{
    // An identical text is added only once. Each error is followed by an empty entry, so the
    // joined text has a blank line between errors.
    if (fvErrors.contains(pText))
        return;
    fvErrors << pText << QString();
}

void TclSend::p_ShowErrors()
{
    const QString text = fvErrors.join(QStringLiteral("\r\n"));
    // The warning appears only when some error text is not blank.
    if (text.trimmed().isEmpty())
        return;
    p_WarningBox(
        QStringLiteral("Při odesílání souborů na FTP server Queltar s.r.o. došlo k chybám:\r\n\r\n") + text);
}

void TclSend::p_SendFiles(QStringList* pDBFiles, QStringList* pOFiles, const TSendParams& pSendParams)
{
    fvSendParams = pSendParams;
    // A non-null pDBFiles requires the admin user even when the list holds only blank lines.
    if (pDBFiles && !p_IsAdminUser()) {
        p_ErrorBox(QStringLiteral("Odeslání databáze může provést pouze uživatel ADMIN!"));
        return;
    }
    if (!p_CheckSSLLibs())
        return;
    fvServer = TSupportServer::fromSettings();
    fvDateTime = QDateTime::currentDateTime();
    // The caller's own lists lose their blank lines before they are copied into the engine.
    p_RemoveEmptyLines(pDBFiles);
    p_RemoveEmptyLines(pOFiles);
    fvDBFiles = pDBFiles ? *pDBFiles : QStringList();
    fvOtherFiles = pOFiles ? *pOFiles : QStringList();
    p_SetMessageTexts(static_cast<int>(fvDBFiles.size()));
    // Whether or not the tree could be made, p_ClearTmpDirs and p_ShowErrors always run below.
    if (p_CreateTmpDirs()) {
        fvEmailMessage = p_BuildReport(fvDBFiles, fvSendParams, fvDateTime, fvFTPDir);
        if (!fvCancelled) {
            p_SaveReportFiles();
            // The chain stops at the first false step. The report mail is sent only when the FTP
            // folder was created and nothing was cancelled.
            if (p_CopyFiles() && p_ZipFolders() && p_FtpUpload() && !fvCancelled)
                p_SendEmail(fvEmailMessage);
        }
        if (fvCancelled)
            p_AddError(QStringLiteral("Odesílání bylo přerušeno uživatelem."));
    }
    p_ClearTmpDirs();
    p_ShowErrors();
}

void p_SendSupportFiles(QStringList* pDBFiles, QStringList* pOtherFiles, const TSendParams& pSendParams)
{
    // One upload at a time: the window of a running one takes no input, so
    // only a program's own code could start a second one meanwhile.
    if (p_BusyRunning())
        return;
    TclSend engine;
    try {
        engine.p_SendFiles(pDBFiles, pOtherFiles, pSendParams);
    } catch (...) {
        // p_HideWait(true) closes the wait window before the exception goes on. engine's
        // destructor then runs during unwinding.
        p_HideWait(true);
        throw;
    }
}

bool p_CheckSenderData(TAEdit* edtJmeno, TAEdit* edtEmail, TAEdit* edtTelefon)
{
    // Checks in order: a name, an email, the email's format, then a phone. The first gap shows its
    // warning and returns false; all three values are checked only after trimming, except the
    // format check, which gets the raw text.
    if (edtJmeno->text().trimmed().isEmpty()) {
        p_WarningBox(QStringLiteral("Jméno odesilatele musí být vyplněno!"));
        return false;
    }
    if (edtEmail->text().trimmed().isEmpty()) {
        p_WarningBox(QStringLiteral("Kontaktní email musí být vyplněn!"));
        return false;
    }
    if (!TQDSystem::p_IsValidEmail(edtEmail->text())) {
        p_WarningBox(QStringLiteral("Zadaná e-mailová adresa není ve správném formátu!"));
        return false;
    }
    if (edtTelefon->text().trimmed().isEmpty()) {
        p_WarningBox(QStringLiteral("Kontaktní telefon musí být vyplněn!"));
        return false;
    }
    return true;
}
