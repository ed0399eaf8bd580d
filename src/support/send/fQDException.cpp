#include "support/send/fQDException.h"

#include "all/QDfunc/QDfunc.h"
#include "all/qderror/qderror.h"
#include "controls/AEdit.h"
#include "database/QDParams.h"
#include "platform/files/appsettings.h"
#include "platform/files/files.h"
#include "platform/firebird/fbdb.h"
#include "platform/text/qdtext.h"
#include "support/QDWait.h"
#include "support/QDinet.h"
#include "support/QDzip.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTextStream>
#include <QUrl>

#include <curl/curl.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>

namespace {

const QString kNotFound = QStringLiteral("(nepodařilo se zjistit)");

TSendFtpWorkHook& ftpWorkHook()
{
    static TSendFtpWorkHook hook;
    return hook;
}

void curlGlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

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
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
}

QString curlText(CURLcode code, const char* buffer)
{
    const QString detail = QString::fromUtf8(buffer).trimmed();
    return detail.isEmpty() ? QString::fromUtf8(curl_easy_strerror(code)) : detail;
}

QString fileNameOf(const QString& line)
{
    QString name = line.trimmed();
    const qsizetype cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    return cut >= 0 ? name.mid(cut + 1) : name;
}

bool copyInto(const QString& source, const QString& target)
{
    QFile::remove(target);
    return QFileInfo(source).isFile() && QFile::copy(source, target);
}

// A private connection as the administrator; null when it cannot be opened.
std::unique_ptr<qd::fb::Database> connectDb(const QString& name)
{
    auto db = std::make_unique<qd::fb::Database>();
    db->DatabaseName = name;
    db->DBParams = { QStringLiteral("user_name=SYSDBA"),
        QStringLiteral("password=") + qd::platform::settings::sysdbaPassword() };
    try {
        db->Open();
        return db;
    } catch (const std::exception& e) {
        qWarning().noquote() << "Podpora:" << name << qd::exceptionText(e);
        return nullptr;
    }
}

QString installedGbak()
{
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

QString osDescription()
{
    return QStringLiteral("%1, jádro %2 %3, %4 (%5)")
        .arg(QSysInfo::prettyProductName(), QSysInfo::kernelType(), QSysInfo::kernelVersion(),
            QSysInfo::currentCpuArchitecture(),
            QSysInfo::WordSize == 64 ? QStringLiteral("64bitová edice") : QStringLiteral("32bitová edice"));
}

struct UploadState {
    QFile* file = nullptr;
    QString name;
    const std::array<QString, 4>* veta = nullptr;
};

size_t readUpload(char* buffer, size_t size, size_t count, void* user)
{
    auto* state = static_cast<UploadState*>(user);
    const qint64 n = state->file->read(buffer, static_cast<qint64>(size * count));
    return n < 0 ? CURL_READFUNC_ABORT : static_cast<size_t>(n);
}

int uploadProgress(void* user, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow)
{
    auto* state = static_cast<UploadState*>(user);
    const qint64 total = state->file->size();
    Q_UNUSED(ultotal);
    quint8 percent = 0;
    if (total > 0)
        percent = static_cast<quint8>(
            std::clamp<double>(std::round(100.0 * double(ulnow) / double(total)), 0, 100));
    p_ShowWait((*state->veta)[0], QStringLiteral("%1%").arg(percent), percent);
    if (ftpWorkHook())
        ftpWorkHook()(state->name, ulnow, total);
    return 0;
}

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
    TSendFtpWorkHook old = std::move(ftpWorkHook());
    ftpWorkHook() = std::move(pHook);
    return old;
}

// ---- Pure rules.

QString TclSend::p_FtpDirName(const QString& pName, const QDateTime& pNow)
{
    QString name = pNow.toString(QStringLiteral("yyyy-MM-dd HH-mm-ss"));
    if (!pName.trimmed().isEmpty())
        name += QLatin1Char('_') + pName;
    // The nine characters a Windows file name cannot hold, and every control
    // character, which would also end the FTP command that carries the name.
    for (QChar& c : name)
        if (c.unicode() < 32 || c.unicode() == 127 || QStringLiteral("\\/:*?\"<>|").contains(c))
            c = QLatin1Char(' ');
    return name;
}

bool TclSend::p_HasDuplicateNames(const QStringList& pFiles)
{
    QStringList seen;
    for (const QString& line : pFiles) {
        if (line.trimmed().isEmpty())
            continue;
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
        body += qd::text::toWin1250(key).toPercentEncoding() + '='
            + qd::text::toWin1250(value).toPercentEncoding();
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

bool TclSend::p_IsAdminUser() const { return fvSendParams.LoggedUser.toLower() == QLatin1String("admin"); }

bool TclSend::p_CheckSSLLibs() const
{
    curlGlobalInit();
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (info && (info->features & CURL_VERSION_SSL))
        return true;
    p_ErrorBox(QStringLiteral("Knihovna pro šifrované spojení (TLS) není k dispozici."));
    return false;
}

void TclSend::p_RemoveEmptyLines(QStringList* pList)
{
    if (!pList)
        return;
    pList->removeIf([](const QString& line) { return line.trimmed().isEmpty(); });
}

void TclSend::p_SetMessageTexts(int pDbCount)
{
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
        // A fresh private folder for every upload, so nothing of an earlier
        // upload (or planted by someone else) can travel with this one.
        QByteArray pattern = QFile::encodeName(
            qd::platform::privateTempDir() + QStringLiteral("/queltar-k-odeslani-XXXXXX"));
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error(std::strerror(errno));
        fvTmpDirQxr = QFile::decodeName(pattern);
        fvTmpDirDB = fvTmpDirQxr + QStringLiteral("/db");
        fvTmpDirOther = fvTmpDirQxr + QStringLiteral("/other");
        fvTmpDirSend = fvTmpDirQxr + QStringLiteral("/send");
        for (const QString& dir : { fvTmpDirDB, fvTmpDirOther, fvTmpDirSend })
            if (::mkdir(QFile::encodeName(dir).constData(), 0700) != 0)
                throw std::runtime_error(std::strerror(errno));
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
    auto add = [&](const char* key, const QString& value, bool emptyAllowed) {
        QString v = value.trimmed();
        if (v.isEmpty() && !emptyAllowed)
            v = kNotFound;
        report.append({ QString::fromLatin1(key).toLower(), v });
    };
    try {
        QString dbVersion, serverVersion, location;
        const QString first = pDBFiles.isEmpty() ? QString() : pDBFiles.first();
        if (!first.trimmed().isEmpty()) {
            if (auto db = connectDb(first)) {
                dbVersion = p_GetDbVersion(db.get()).remove(QLatin1Char('?'));
                try {
                    serverVersion = db->ServerVersion();
                } catch (const std::exception& e) {
                    qWarning().noquote() << "Podpora:" << qd::exceptionText(e);
                }
                location = first;
            }
        }
        const QString program = qd::platform::programPath();
        QString version;
        p_GetFileVersionText(program, 4, version);
        add("prg", pSP.KodProg, false);
        add("verze", version, false);
        add("verzedb", dbVersion, false);
        add("user", pSP.LoggedUser, false);
        add("pozn", pSP.Poznamka, true);
        add("kontakt", pSP.Jmeno + QStringLiteral(", ") + pSP.Email + QStringLiteral(", ") + pSP.Telefon,
            true);
        const QFileInfo exe(program);
        add("datumexe",
            exe.exists() ? QLocale().toString(exe.lastModified().date(), QLocale::ShortFormat) : QString(),
            false);
        add("umistenidb", location, false);
        add("verzefb", serverVersion, false);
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

void TclSend::p_CopyFiles()
{
    // The copy's name: the source's file name, with the line's index in front
    // when names repeat in the list or the name is already taken in the
    // folder (two pulled backups of databases of the same name).
    auto targetName = [](const QString& folder, const QString& name, int index, bool duplicates) {
        QString target = (duplicates ? QStringLiteral("%1_").arg(index) : QString()) + name;
        if (QFileInfo::exists(folder + QLatin1Char('/') + target))
            target = QStringLiteral("%1_").arg(index) + target;
        return folder + QLatin1Char('/') + target;
    };

    const bool otherDuplicates = p_HasDuplicateNames(fvOtherFiles);
    for (int i = 0; i < fvOtherFiles.size(); ++i) {
        const QString& line = fvOtherFiles.at(i);
        if (line.trimmed().isEmpty())
            continue;
        if (!QFileInfo::exists(line)) {
            p_AddError(QStringLiteral("Soubor %1 nebyl nalezen.").arg(line));
            continue;
        }
        if (!copyInto(line, targetName(fvTmpDirOther, fileNameOf(line), i, otherDuplicates)))
            p_AddError(QStringLiteral("Soubor %1 se nepodařilo zkopírovat.").arg(line));
    }

    const bool dbDuplicates = p_HasDuplicateNames(fvDBFiles);
    for (int i = 0; i < fvDBFiles.size(); ++i) {
        const QString& line = fvDBFiles.at(i);
        if (line.trimmed().isEmpty())
            continue;
        QString server, port, path;
        QString source;
        const bool local = p_SplitServerPath(line, server, port, path) || server.isEmpty()
            || server.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
            || server == QLatin1String("127.0.0.1");
        if (local) {
            // A database named through the loopback server lies on this
            // computer: its file is copied, no backup is pulled.
            source = path;
        } else {
            if (!port.isEmpty())
                server += QLatin1Char('/') + port;
            source = p_PullRemoteDb(i, line, server, path);
        }
        if (source.isEmpty() || !QFileInfo(source).isFile()) {
            p_AddError(QStringLiteral("Soubor databáze %1 nebyl nalezen.").arg(line));
            continue;
        }
        if (!copyInto(source, targetName(fvTmpDirDB, fileNameOf(source), i, dbDuplicates)))
            p_AddError(QStringLiteral("Soubor databáze %1 se nepodařilo zkopírovat.").arg(line));
    }
}

QString TclSend::p_PullRemoteDb(
    int pIndex, const QString& pLine, const QString& pServer, const QString& pPath)
{
    const QString gbak = installedGbak();
    if (gbak.isEmpty()) {
        p_AddError(
            QStringLiteral("Program gbak pro stažení databáze %1 ze vzdáleného počítače nebyl nalezen.")
                .arg(fileNameOf(pLine)));
        return {};
    }
    QString ext;
    p_BackupExt(pPath, ext);
    QString base = fileNameOf(pPath);
    const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
    if (dot > 0)
        base.truncate(dot);
    // Each pulled backup has its own folder, so two remote databases of one
    // upload never overwrite each other; the copy then takes the usual
    // index prefix when the listed names repeat.
    const QString pullDir = fvTmpDirQxr + QStringLiteral("/pull-%1").arg(pIndex);
    if (::mkdir(QFile::encodeName(pullDir).constData(), 0700) != 0 && errno != EEXIST) {
        p_AddError(QStringLiteral("Chyba při vytváření dočasných adresářů: ")
            + QString::fromLocal8Bit(std::strerror(errno)));
        return {};
    }
    const QString backup = pullDir + QStringLiteral("/%1.%2").arg(base, ext);
    QFile::remove(backup);

    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ISC_USER"), QStringLiteral("SYSDBA"));
    env.insert(QStringLiteral("ISC_PASSWORD"), qd::platform::settings::sysdbaPassword());
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(fvTmpDirDB);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(
        gbak, { QStringLiteral("-b"), QStringLiteral("-v"), pServer + QLatin1Char(':') + pPath, backup });

    const QString waitText = QStringLiteral("Stahuji databázi ze vzdáleného počítače.");
    QString output;
    int dots = 0;
    QElapsedTimer step;
    step.start();
    p_ShowWait(waitText, QStringLiteral("Čekejte prosím"), 0);
    if (process.waitForStarted(10000)) {
        while (process.state() != QProcess::NotRunning) {
            if (process.waitForReadyRead(100)) {
                output += QString::fromLocal8Bit(process.readAll());
                if (step.elapsed() > 300) {
                    dots = (dots + 1) % 4;
                    step.restart();
                }
            }
            p_ShowWait(waitText, QStringLiteral("Čekejte prosím") + QString(dots, QLatin1Char('.')), 0);
        }
        process.waitForFinished(-1);
        output += QString::fromLocal8Bit(process.readAll());
    }
    p_HideWait(true);

    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0
        || !QFileInfo(backup).isFile()) {
        // A half-written backup is no copy of the database.
        QFile::remove(backup);
        const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const QString last = lines.isEmpty() ? process.errorString() : lines.constLast().trimmed();
        p_AddError(
            QStringLiteral("Stažení databáze %1 ze vzdáleného počítače se nezdařilo: %2").arg(pLine, last));
        return {};
    }
    return backup;
}

void TclSend::p_ZipFolders()
{
    p_ShowWait(QStringLiteral("Probíhá zipování DB..."), QString(), 0);
    if (!p_DirIsEmpty(fvTmpDirDB))
        TQDZip::p_ZipDirectory(fvDBZip, fvTmpDirDB);
    p_HideWait(true);
    p_ShowWait(QStringLiteral("Probíhá zipování ostatních souborů..."), QString(), 0);
    if (!p_DirIsEmpty(fvTmpDirOther))
        TQDZip::p_ZipDirectory(fvOtherZip, fvTmpDirOther);
    p_HideWait(true);
}

bool TclSend::p_FtpUpload()
{
    curlGlobalInit();
    bool created = false;
    char error[CURL_ERROR_SIZE] = {};
    CurlPtr curl(curl_easy_init());
    CURL* h = curl.get();
    if (!h) {
        p_AddError(QStringLiteral("Připojení k FTP serveru se nezdařilo.\r\n"));
        return false;
    }
    const QString base = QStringLiteral("ftp://%1:%2/").arg(fvServer.FtpHost).arg(fvServer.FtpPort);
    auto reset = [&] {
        curl_easy_reset(h);
        error[0] = 0;
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp");
        curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
        setTls(h, fvServer);
        curl_easy_setopt(h, CURLOPT_USERNAME, fvServer.FtpUser.toUtf8().constData());
        curl_easy_setopt(h, CURLOPT_PASSWORD, fvServer.FtpPassword.toUtf8().constData());
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 10000L);
        curl_easy_setopt(h, CURLOPT_FTP_RESPONSE_TIMEOUT, 10L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 10L);
    };

    p_ShowWait(
        QStringLiteral("Připojuji k FTP serveru Queltar s.r.o."), QStringLiteral("Čekejte prosím..."), 0);
    QByteArray dirBytes;
    try {
        fvFTPDir = p_FtpDirName(fvSendParams.Jmeno, QDateTime::currentDateTime());
        // The server's names are in the family's code page; a character
        // outside it cannot name the folder and becomes a blank too.
        QString dirName = fvFTPDir;
        for (QChar& c : dirName)
            if (!qd::text::representableInWin1250(QString(c)))
                c = QLatin1Char(' ');
        fvFTPDir = dirName;
        dirBytes = qd::text::toWin1250(dirName);
    } catch (const std::exception& e) {
        p_AddError(QStringLiteral("Připojení k FTP serveru se nezdařilo.\r\n") + qd::exceptionText(e));
        p_HideWait(true);
        return false;
    }

    // Connect and create the folder.
    reset();
    curl_easy_setopt(h, CURLOPT_URL, base.toUtf8().constData());
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    SlistPtr quote(curl_slist_append(nullptr, ("MKD " + dirBytes).constData()));
    curl_easy_setopt(h, CURLOPT_QUOTE, quote.get());
    CURLcode rc = curl_easy_perform(h);
    if (rc == CURLE_OK)
        created = true;
    else if (rc != CURLE_QUOTE_ERROR) {
        p_AddError(QStringLiteral("Připojení k FTP serveru se nezdařilo.\r\n") + curlText(rc, error));
        p_HideWait(true);
        return false;
    }

    const QByteArray dirUrl = base.toUtf8() + dirBytes.toPercentEncoding() + '/';
    // Enter the folder.
    reset();
    curl_easy_setopt(h, CURLOPT_URL, dirUrl.constData());
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    rc = curl_easy_perform(h);
    if (rc != CURLE_OK) {
        p_AddError(QStringLiteral("Připojení k FTP serveru se nezdařilo.\r\n") + curlText(rc, error));
        p_HideWait(true);
        return created;
    }

    bool connected = true;
    // Stores one archive; empty on success, else the reason.
    auto store = [&](const QString& path, const QString& remoteName) -> QString {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return file.errorString();
        UploadState state { &file, remoteName, &fvVeta };
        reset();
        curl_easy_setopt(h, CURLOPT_URL, (dirUrl + remoteName.toLatin1()).constData());
        curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(h, CURLOPT_READFUNCTION, readUpload);
        curl_easy_setopt(h, CURLOPT_READDATA, &state);
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(file.size()));
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, uploadProgress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &state);
        const CURLcode code = curl_easy_perform(h);
        curl_off_t sent = 0;
        curl_easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &sent);
        p_HideWait(true);
        if (sent < file.size()) {
            connected = false;
            const QString detail
                = code == CURLE_OK ? QString() : QStringLiteral("\r\n") + curlText(code, error);
            return QStringLiteral("( Spojení bylo přerušeno )") + detail;
        }
        if (code != CURLE_OK)
            return curlText(code, error);
        return {};
    };

    if (connected && QFileInfo::exists(fvOtherZip)) {
        const QString failure = store(fvOtherZip, QStringLiteral("other.zip"));
        if (!failure.isEmpty())
            p_AddError(QStringLiteral("Odeslání dodatečných souborů se nezdařilo: \r\n") + failure);
    }
    if (connected && QFileInfo::exists(fvDBZip)) {
        const QString failure = store(fvDBZip, QStringLiteral("db.zip"));
        if (failure.isEmpty())
            p_InfoBox(fvVeta[3]);
        else
            p_AddError(fvVeta[2] + QStringLiteral("\r\n") + failure);
    }
    p_HideWait(true);
    return created;
}

bool TclSend::p_SendEmail(const TSendReport& pMessage)
{
    p_ShowWait(QStringLiteral("Odesílám upozornění na email..."), QStringLiteral("Čekejte prosím..."), 0);
    TQDSystem::p_EnsureMapiMark();
    bool sent = false;
    try {
        curlGlobalInit();
        const QByteArray body = p_FormBody(pMessage);
        CurlPtr curl(curl_easy_init());
        if (!curl)
            throw std::runtime_error("curl_easy_init");
        CURL* h = curl.get();
        char error[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
        curl_easy_setopt(h, CURLOPT_URL, fvServer.ReportUrl.toUtf8().constData());
        const bool https = fvServer.ReportUrl.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        // A redirect never takes the report from HTTPS back to plain HTTP.
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(h, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
        setTls(h, fvServer);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 10000L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 20L);
        curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.constData());
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discardBody);
        const CURLcode rc = curl_easy_perform(h);
        if (rc == CURLE_OK) {
            sent = true;
        } else {
            QString text = curlText(rc, error);
            text.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
            if (!text.trimmed().isEmpty())
                p_AddError(QStringLiteral("Při odesílání e-mailu došlo k chybě!\r\n( ") + text
                    + QStringLiteral(" )"));
        }
    } catch (const std::exception& e) {
        p_AddError(QStringLiteral("Při odesílání e-mailu došlo k chybě!\r\n( ") + qd::exceptionText(e)
            + QStringLiteral(" )"));
    }
    p_HideWait(true);
    if (sent)
        p_InfoBox(QStringLiteral("E-mail byl odeslán."));
    return sent;
}

void TclSend::p_CreateAndSendEmail(
    const QStringList& pDBFiles, const TSendParams& pSP, const QString& pFtpDir, const QDateTime& pDateTime)
{
    p_SendEmail(p_BuildReport(pDBFiles, pSP, pDateTime, pFtpDir));
}

void TclSend::p_ClearTmpDirs() { qd::platform::removeTree(fvTmpDirQxr); }

void TclSend::p_AddError(const QString& pText)
{
    if (fvErrors.contains(pText))
        return;
    fvErrors << pText << QString();
}

void TclSend::p_ShowErrors()
{
    const QString text = fvErrors.join(QStringLiteral("\r\n"));
    if (text.trimmed().isEmpty())
        return;
    p_WarningBox(
        QStringLiteral("Při odesílání souborů na FTP server Queltar s.r.o. došlo k chybám:\r\n\r\n") + text);
}

void TclSend::p_SendFiles(QStringList* pDBFiles, QStringList* pOFiles, const TSendParams& pSendParams)
{
    fvSendParams = pSendParams;
    if (pDBFiles && !p_IsAdminUser()) {
        p_ErrorBox(QStringLiteral("Odeslání databáze může provést pouze uživatel ADMIN!"));
        return;
    }
    if (!p_CheckSSLLibs())
        return;
    fvServer = TSupportServer::fromSettings();
    fvDateTime = QDateTime::currentDateTime();
    p_RemoveEmptyLines(pDBFiles);
    p_RemoveEmptyLines(pOFiles);
    fvDBFiles = pDBFiles ? *pDBFiles : QStringList();
    fvOtherFiles = pOFiles ? *pOFiles : QStringList();
    p_SetMessageTexts(static_cast<int>(fvDBFiles.size()));
    if (p_CreateTmpDirs()) {
        fvEmailMessage = p_BuildReport(fvDBFiles, fvSendParams, fvDateTime, fvFTPDir);
        p_SaveReportFiles();
        p_CopyFiles();
        p_ZipFolders();
        if (p_FtpUpload())
            p_SendEmail(fvEmailMessage);
    }
    p_ClearTmpDirs();
    p_ShowErrors();
}

void p_SendSupportFiles(QStringList* pDBFiles, QStringList* pOtherFiles, const TSendParams& pSendParams)
{
    TclSend engine;
    try {
        engine.p_SendFiles(pDBFiles, pOtherFiles, pSendParams);
    } catch (...) {
        p_HideWait(true);
        throw;
    }
}

bool p_CheckSenderData(TAEdit* edtJmeno, TAEdit* edtEmail, TAEdit* edtTelefon)
{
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
