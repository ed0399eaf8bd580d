/*
 * Drives the engine's service manager for backup, restore, shutdown, bringing a database online
 * and reading header statistics. Each public action detaches, attaches afresh, builds a start
 * request with its options as tags, starts it, and then runAndRead polls the service for output
 * until it reports the end, handing lines to the caller's callback. A failure of start or of a
 * query detaches before the FbError is thrown, and every way out of runAndRead also detaches, so
 * the next action begins on a new attachment. StallSeconds is read only inside runAndRead.
 */
#include "platform/firebird/fbservices.h"

#include "platform/firebird/fbinternal.h"

#include <ibase.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QStringList>

#include <string>

namespace qd::fb {

using detail::master;
using detail::Status;
using detail::util;

namespace {

using Spb = detail::XpbBuilder;

} // namespace

ServiceManager::ServiceManager(QString host, QString user, QString password)
    : host_(std::move(host)), user_(std::move(user)), password_(std::move(password))
{
}

ServiceManager::~ServiceManager()
{
    Detach();
}

// For "srv/3050" this gives "srv/3050:service_mgr"; an empty or all-blank host gives plain
// "service_mgr".
QString ServiceManager::ServiceName() const
{
    const QString h = host_.trimmed();
    return h.isEmpty() ? QStringLiteral("service_mgr") : h + QStringLiteral(":service_mgr");
}

void ServiceManager::Attach()
{
    // A second call keeps the first attachment.
    if (svc_)
        return;
    Spb spb(Firebird::IXpbBuilder::SPB_ATTACH);
    // An empty user or password is left out of the request, not sent as an empty string.
    if (!user_.isEmpty())
        spb.str(isc_spb_user_name, user_);
    if (!password_.isEmpty())
        spb.str(isc_spb_password, password_);
    // Paths and names in the requests are UTF-8.
    spb.tag(isc_spb_utf8_filename);
    const std::string name = ServiceName().toStdString();
    Firebird::IProvider* prov = master()->getDispatcher();
    Status s;
    Firebird::IService* svc = prov->attachServiceManager(&s, name.c_str(), spb.length(), spb.buffer());
    // The provider is released before the status is checked, so a failed attach does not leave it
    // behind.
    detail::releaseInterface(prov);
    s.check();
    svc_ = svc;
}

void ServiceManager::Detach()
{
    if (!svc_)
        return;
    // The handle is dropped whatever the outcome; only when detach reports failure is the
    // interface also released here.
    Status s;
    svc_->detach(&s);
    if (s.failed())
        detail::releaseInterface(svc_);
    svc_ = nullptr;
}

// Needs an attachment; each public action calls Attach just before. The error is taken from the
// status before Detach, so the failed service is not kept for the next call.
void ServiceManager::start(const unsigned char* spb, unsigned len)
{
    Status s;
    svc_->start(&s, len, spb);
    if (s.failed()) {
        FbError e = detail::errorFromStatus(s.raw()->getErrors(), nullptr);
        Detach();
        throw e;
    }
}

bool ServiceManager::Backup(const QString& dbPath, const QString& backupFile, const BackupOptions& o,
                            const ServiceLineCallback& onLine)
{
    // Each run on its own attachment: a run that ended early must not leave
    // the next one a busy service.
    Detach();
    Attach();
    Spb spb(Firebird::IXpbBuilder::SPB_START);
    spb.tag(isc_action_svc_backup);
    spb.str(isc_spb_dbname, dbPath);
    spb.str(isc_spb_bkp_file, backupFile);
    // The options are gathered as bits and sent as one number, and only when at least one is set.
    int opts = 0;
    if (o.ignoreChecksums)
        opts |= isc_spb_bkp_ignore_checksums;
    if (o.ignoreLimbo)
        opts |= isc_spb_bkp_ignore_limbo;
    if (o.metadataOnly)
        opts |= isc_spb_bkp_metadata_only;
    if (o.noGarbageCollection)
        opts |= isc_spb_bkp_no_garbage_collect;
    if (o.oldDescriptions)
        opts |= isc_spb_bkp_old_descriptions;
    if (o.nonTransportable)
        opts |= isc_spb_bkp_non_transportable;
    if (o.convertExternalTables)
        opts |= isc_spb_bkp_convert;
    if (opts)
        spb.num(isc_spb_options, opts);
    if (o.verbose)
        spb.tag(isc_spb_verbose);
    start(spb.buffer(), spb.length());
    return runAndRead(onLine, o.verbose, backupFile);
}

bool ServiceManager::Restore(const QString& backupFile, const QString& dbPath, const RestoreOptions& o,
                             const ServiceLineCallback& onLine)
{
    Detach();
    Attach();
    Spb spb(Firebird::IXpbBuilder::SPB_START);
    spb.tag(isc_action_svc_restore);
    spb.str(isc_spb_bkp_file, backupFile);
    spb.str(isc_spb_dbname, dbPath);
    // Replace or create is always among the options, so the options item is sent even when nothing
    // else is chosen.
    int opts = o.replace ? isc_spb_res_replace : isc_spb_res_create;
    if (o.deactivateIndexes)
        opts |= isc_spb_res_deactivate_idx;
    if (o.noShadow)
        opts |= isc_spb_res_no_shadow;
    if (o.noValidity)
        opts |= isc_spb_res_no_validity;
    if (o.oneAtATime)
        opts |= isc_spb_res_one_at_a_time;
    if (o.useAllSpace)
        opts |= isc_spb_res_use_all_space;
    spb.num(isc_spb_options, opts);
    // Zero or a negative size sends no page size, so the backup's own is used.
    if (o.pageSize > 0)
        spb.num(isc_spb_res_page_size, o.pageSize);
    if (o.verbose)
        spb.tag(isc_spb_verbose);
    start(spb.buffer(), spb.length());
    return runAndRead(onLine, o.verbose, dbPath);
}

void ServiceManager::ShutDown(const QString& dbPath)
{
    Detach();
    Attach();
    Spb spb(Firebird::IXpbBuilder::SPB_START);
    spb.tag(isc_action_svc_properties);
    spb.str(isc_spb_dbname, dbPath);
    // A full shutdown with a force wait of 0, so attachments are cut off without waiting.
    spb.byte(isc_spb_prp_shutdown_mode, isc_spb_prp_sm_full);
    spb.num(isc_spb_prp_force_shutdown, 0);
    start(spb.buffer(), spb.length());
    // Without a callback and not verbose, any output is read to the end and dropped; the result is
    // ignored.
    runAndRead({}, false, QString());
}

void ServiceManager::BringOnline(const QString& dbPath)
{
    Detach();
    Attach();
    Spb spb(Firebird::IXpbBuilder::SPB_START);
    spb.tag(isc_action_svc_properties);
    spb.str(isc_spb_dbname, dbPath);
    spb.byte(isc_spb_prp_online_mode, isc_spb_prp_sm_normal);
    start(spb.buffer(), spb.length());
    runAndRead({}, false, QString());
}

QStringList ServiceManager::HeaderLines(const QString& dbPath)
{
    Detach();
    Attach();
    Spb spb(Firebird::IXpbBuilder::SPB_START);
    spb.tag(isc_action_svc_db_stats);
    spb.str(isc_spb_dbname, dbPath);
    spb.num(isc_spb_options, isc_spb_sts_hdr_pages);
    start(spb.buffer(), spb.length());
    QStringList lines;
    // Verbose here means the lines are asked for one at a time; the callback never returns false,
    // so every header line is collected, and no output file is watched.
    runAndRead(
        [&](const QString& line) {
            lines << line;
            return true;
        },
        true, QString());
    return lines;
}

bool ServiceManager::runAndRead(const ServiceLineCallback& onLine, bool verbose, const QString& outputFile)
{
    // Lines are asked for one at a time; the run has ended when the service
    // answers with an empty line (errors of the run come back as the status
    // of a query call). With a stall limit each query waits at most a second,
    // so a run that shows no progress can be given up.
    const unsigned char lineItem[] = {isc_info_svc_line};
    // A verbose run asks for one line per query; otherwise all output up to the end is asked for
    // at once.
    const unsigned char eofItem[] = {isc_info_svc_to_eof};
    const unsigned char timeoutItem[] = {isc_info_svc_timeout, 4, 0, 1, 0, 0, 0};
    const bool watch = StallSeconds > 0;
    // The output file is ours to watch only on the embedded engine: a
    // server's path names a file of the server.
    const bool watchFile = watch && host_.trimmed().isEmpty() && !outputFile.isEmpty();
    // When the file is not watched the size is always 0 and never counts as progress; QFileInfo
    // also gives 0 for a file not yet created.
    const auto fileSize = [&] { return watchFile ? QFileInfo(outputFile).size() : qint64(0); };
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    qint64 lastSize = fileSize();
    unsigned char buf[16384];
    for (;;) {
        Status s;
        svc_->query(&s, watch ? sizeof timeoutItem : 0, watch ? timeoutItem : nullptr,
                    verbose ? sizeof lineItem : sizeof eofItem, verbose ? lineItem : eofItem, sizeof buf, buf);
        if (s.failed()) {
            FbError e = detail::errorFromStatus(s.raw()->getErrors(), nullptr);
            Detach();
            throw e;
        }
        bool more = false;
        bool gotData = false;
        bool timedOut = false;
        // A reply is a run of items ending at isc_info_end; the bound on buf stops the walk if
        // that marker is missing, and an item not handled here ends it.
        for (const unsigned char* p = buf; p < buf + sizeof buf && *p != isc_info_end;) {
            const unsigned char item = *p++;
            if (item == isc_info_svc_line || item == isc_info_svc_to_eof) {
                // Each text item carries a two-byte little-endian length and then that many bytes:
                // isc_info_svc_line, 5, 0 followed by five bytes is a line of length 5. A length
                // of 0 counts as no data.
                const int len = static_cast<int>(detail::vaxInteger(p, 2));
                p += 2;
                if (len > 0) {
                    gotData = true;
                    const QString text =
                        detail::decodeServerText(reinterpret_cast<const char*>(p), static_cast<size_t>(len), nullptr);
                    p += len;
                    if (onLine) {
                        for (const QString& line : text.split(QLatin1Char('\n'))) {
                            // Output read to the end comes as one block with line breaks; the
                            // empty pieces it splits into, such as after the final newline, are
                            // dropped, while empty lines of a line-by-line run are passed on.
                            if (item == isc_info_svc_to_eof && line.isEmpty())
                                continue;
                            if (!onLine(line)) {
                                // A callback returning false ends the run from this side by
                                // detaching; the rest of this reply is not read.
                                Detach();
                                return false;
                            }
                        }
                    }
                }
            } else if (item == isc_info_truncated || item == isc_info_data_not_ready) {
                // A truncated or not-ready reply means the run goes on, so the loop asks again
                // even without data.
                more = true;
            } else if (item == isc_info_svc_timeout) {
                more = true;
                timedOut = true;
            } else {
                break;
            }
        }
        // Progress is an output line or, when the file is watched, any change of its size, growth
        // or shrink alike.
        if (gotData) {
            sinceProgress.restart();
        } else if (watch) {
            const qint64 size = fileSize();
            if (size != lastSize) {
                lastSize = size;
                sinceProgress.restart();
            }
        }
        // Checked only for a reply without data, so a run that keeps sending lines is never
        // stopped however long it takes.
        if (watch && !gotData && sinceProgress.elapsed() >= qint64(StallSeconds) * 1000) {
            // Detaching does not wait for the service's thread; whatever it
            // still holds is the engine's to clean up when it returns.
            Detach();
            throw FbError(0, 0,
                QStringLiteral("Záloha nebo obnova databáze se zastavila: %1 s bez jakéhokoli postupu, proto byla "
                               "přerušena.")
                    .arg(StallSeconds));
        }
        // The run is over only when a reply brings no data and no sign that more is coming.
        if (!gotData && !more && !timedOut)
            break;
    }
    // The normal end detaches too, so no action leaves the service attached.
    Detach();
    return true;
}

} // namespace qd::fb
