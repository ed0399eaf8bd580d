/*
 * Implements the connection and transaction components over the Firebird OO API. Database turns
 * DBParams into an attachment parameter block to attach to, create or drop a database, and
 * converts text between QString and the connection character set. Transaction builds a transaction
 * parameter block and runs its start, commit and rollback on its database's attachment, so the
 * database must be open first. Database, Transaction and Query keep raw pointer lists of one
 * another (transactions_, queries_, cursors_); destructors, releaseAll and endCursors walk copies
 * of these lists, so the loops stay valid if a callback erases an entry. Every API call goes
 * through one per-thread Status that is checked right after the call.
 */
#include "platform/firebird/fbdb.h"

#include "platform/firebird/fbinternal.h"
#include "platform/firebird/fbquery.h"
#include "platform/text/qdtext.h"

#include <ibase.h>

#include <QtGlobal>

#include <algorithm>

namespace qd::fb {

using detail::master;
using detail::Status;
using detail::util;
using detail::XpbBuilder;

namespace {

// One status per thread, reused by every API call on that thread; each caller checks it before
// making another call, because the next call overwrites it.
Status& st()
{
    thread_local Status s;
    return s;
}

struct CharsetEntry {
    const char* name;
    int id;
};
// Firebird's RDB$CHARACTER_SETS ids of the character sets a connection of
// this family can use.
constexpr CharsetEntry kCharsets[] = {
    {"NONE", 0},      {"OCTETS", 1},    {"ASCII", 2},      {"UNICODE_FSS", 3}, {"UTF8", 4},
    {"DOS437", 10},   {"DOS850", 11},   {"DOS865", 12},    {"DOS852", 45},     {"DOS857", 46},
    {"DOS860", 13},   {"DOS861", 47},   {"DOS863", 14},    {"ISO8859_1", 21},  {"ISO8859_2", 22},
    {"ISO8859_15", 39}, {"WIN1250", 51}, {"WIN1251", 52},  {"WIN1252", 53},    {"WIN1253", 54},
    {"WIN1254", 55},  {"WIN1257", 60},  {"KOI8R", 63},     {"KOI8U", 64},
};

} // namespace

// Trims and upper-cases before the exact comparison, so " utf8 " gives 4; any name not in the
// table gives -1.
int charsetIdOf(const QString& name)
{
    const QString up = name.trimmed().toUpper();
    for (const auto& e : kCharsets)
        if (up == QLatin1String(e.name))
            return e.id;
    return -1;
}

// ---------------------------------------------------------------- Transaction

Transaction::Transaction(Database* db)
{
    // Registers this transaction in the database's transactions_ list, which lets the database
    // reset db_ when it is destroyed first.
    SetDefaultDatabase(db);
}

Transaction::~Transaction()
{
    // An active transaction is rolled back; if that throws, the handle is forgotten without
    // another engine call, because a destructor must not throw.
    if (tra_) {
        try {
            Rollback();
        } catch (const FbError& e) {
            qWarning("Transakci se nepodařilo vrátit: %s", e.what());
            dropHandle();
        }
    }
    // Reaches only cursors still registered: Rollback and dropHandle have already ended and
    // cleared their own.
    for (Query* q : std::vector<Query*>(cursors_))
        q->cursorLost();
    if (db_)
        std::erase(db_->transactions_, this);
}

void Transaction::SetDefaultDatabase(Database* db)
{
    // Setting the same database is a no-op, even while the transaction is active.
    if (db == db_)
        return;
    if (tra_)
        throw FbUsageError(QStringLiteral("Databázi nelze změnit u aktivní transakce."));
    if (db_)
        std::erase(db_->transactions_, this);
    db_ = db;
    if (db_)
        db_->transactions_.push_back(this);
}

void Transaction::StartTransaction()
{
    if (!db_)
        throw FbUsageError(QStringLiteral("Transakce nemá nastavenou databázi."));
    if (!db_->Connected())
        throw FbUsageError(QStringLiteral("Databáze není připojena."));
    if (tra_)
        throw FbUsageError(QStringLiteral("Transakce je již spuštěna."));
    // Always read committed with record versions. Access mode comes from ReadOnly and wait mode
    // from Wait. A lock timeout is added only when waiting with a positive value: Wait=true with
    // LockTimeout=10 adds isc_tpb_lock_timeout 10, while Wait=false ignores LockTimeout.
    XpbBuilder tpb(Firebird::IXpbBuilder::TPB);
    tpb.tag(ReadOnly ? isc_tpb_read : isc_tpb_write);
    tpb.tag(isc_tpb_read_committed);
    tpb.tag(isc_tpb_rec_version);
    tpb.tag(Wait ? isc_tpb_wait : isc_tpb_nowait);
    if (Wait && LockTimeout > 0)
        tpb.num(isc_tpb_lock_timeout, LockTimeout);
    Status& s = st();
    Firebird::ITransaction* t = db_->att_->startTransaction(&s, tpb.length(), tpb.buffer());
    // Checked before tra_ is set, so a failed start leaves the component inactive.
    s.check(db_);
    tra_ = t;
}

void Transaction::endCursors()
{
    // Iterates a copy, then clears the list, so each cursor is told once even if it unregisters
    // itself.
    for (Query* q : std::vector<Query*>(cursors_))
        q->cursorLost();
    cursors_.clear();
}

void Transaction::Commit()
{
    if (!tra_)
        throw FbUsageError(QStringLiteral("Transakce není spuštěna."));
    // Open cursors are ended before the commit.
    endCursors();
    Status& s = st();
    tra_->commit(&s);
    s.check(db_);
    tra_ = nullptr; // a successful commit releases the interface
}

void Transaction::CommitRetaining()
{
    if (!tra_)
        throw FbUsageError(QStringLiteral("Transakce není spuštěna."));
    Status& s = st();
    // Keeps tra_ and does not end the registered cursors; only the full Commit and Rollback do
    // that.
    tra_->commitRetaining(&s);
    s.check(db_);
}

void Transaction::Rollback()
{
    if (!tra_)
        throw FbUsageError(QStringLiteral("Transakce není spuštěna."));
    endCursors();
    Status& s = st();
    tra_->rollback(&s);
    s.check(db_);
    // Cleared only after the check succeeds: a failed rollback throws with tra_ still set, which
    // the destructor handles through dropHandle.
    tra_ = nullptr;
}

void Transaction::RollbackRetaining()
{
    if (!tra_)
        throw FbUsageError(QStringLiteral("Transakce není spuštěna."));
    Status& s = st();
    tra_->rollbackRetaining(&s);
    s.check(db_);
}

void Transaction::dropHandle()
{
    endCursors();
    // Releases the interface without a rollback call.
    if (tra_)
        detail::releaseInterface(tra_);
    tra_ = nullptr;
}

void Transaction::registerCursor(Query* q)
{
    // Each query is registered at most once.
    if (std::find(cursors_.begin(), cursors_.end(), q) == cursors_.end())
        cursors_.push_back(q);
}

void Transaction::unregisterCursor(Query* q)
{
    std::erase(cursors_, q);
}

// ------------------------------------------------------------------- Database

struct Database::Params {
    std::string user, password, role;
    QString charset = QStringLiteral("WIN1250");
};

Database::Database()
{
    // The default transaction is bound to this database and so registers itself in transactions_.
    defaultTr_ = std::make_unique<Transaction>(this);
    // Converters exist before any connection, so text conversion works with the default WIN1250.
    prepareConverters(charset_);
}

Database::~Database()
{
    // Close errors are only logged, because the destructor must not throw.
    try {
        Close();
    } catch (const FbError& e) {
        qWarning("Odpojení od databáze selhalo: %s", e.what());
    }
    // Components that outlive us must not call back.
    for (Query* q : std::vector<Query*>(queries_))
        q->db_ = nullptr;
    // The default transaction is destroyed while db_ is still valid, so it can erase itself from
    // transactions_; the loop then detaches the transactions that other objects own.
    defaultTr_.reset();
    for (Transaction* t : std::vector<Transaction*>(transactions_))
        t->db_ = nullptr;
}

Database::Params Database::parseParams() const
{
    Params p;
    for (const QString& raw : DBParams) {
        QString line = raw;
        // Only trailing CR/LF are removed. The password keeps its spaces: "Password= a b \r" gives
        // " a b ", while the other values are trimmed. A repeated key takes the later line's
        // value.
        while (line.endsWith(QLatin1Char('\r')) || line.endsWith(QLatin1Char('\n')))
            line.chop(1);
        if (line.trimmed().isEmpty())
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // A line without "=" is read as a key with an empty value; unless that key is one of the
        // four known ones, it throws below.
        const QString key = (eq < 0 ? line : line.left(eq)).trimmed().toLower();
        const QString value = eq < 0 ? QString() : line.mid(eq + 1);
        if (key == QLatin1String("user_name"))
            p.user = value.trimmed().toStdString();
        else if (key == QLatin1String("password"))
            p.password = value.toStdString();
        else if (key == QLatin1String("sql_role_name"))
            p.role = value.trimmed().toStdString();
        else if (key == QLatin1String("lc_ctype")) {
            // An empty lc_ctype leaves the WIN1250 default, and an unlisted name throws before
            // anything attaches.
            const QString cs = value.trimmed().toUpper();
            if (!cs.isEmpty()) {
                if (charsetIdOf(cs) < 0)
                    throw FbUsageError(QStringLiteral("Neznámá znaková sada spojení: %1").arg(cs));
                p.charset = cs;
            }
        } else {
            // Only the key: the value might be a secret.
            throw FbUsageError(QStringLiteral("Neznámý parametr připojení: %1").arg(key));
        }
    }
    return p;
}

QString Database::ParamValue(const QString& key) const
{
    // Unlike parseParams this never throws: lines without "=" are skipped, unknown keys are simply
    // not matched, and the last matching line wins.
    const QString want = key.trimmed().toLower();
    QString result;
    for (const QString& raw : DBParams) {
        const qsizetype eq = raw.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        if (raw.left(eq).trimmed().toLower() == want)
            result = raw.mid(eq + 1);
    }
    while (result.endsWith(QLatin1Char('\r')) || result.endsWith(QLatin1Char('\n')))
        result.chop(1);
    return want == QLatin1String("password") ? result : result.trimmed();
}

QString Database::Charset() const
{
    // While connected it returns the character set in use; otherwise it returns what DBParams
    // would give, or the current one when DBParams do not parse.
    if (Connected())
        return charset_;
    try {
        return parseParams().charset;
    } catch (const FbError&) {
        return charset_;
    }
}

void Database::prepareConverters(const QString& charset)
{
    charset_ = charset.toUpper();
    charsetId_ = charsetIdOf(charset_);
    // win1250_ is chosen by the iconv name, so it enables the table path in both directions.
    const std::string ic = qd::text::iconvNameForFirebird(charset_.toStdString());
    toDb_ = std::make_unique<qd::text::Converter>("UTF-8", ic);
    fromDb_ = std::make_unique<qd::text::Converter>(ic, "UTF-8");
    win1250_ = ic == "CP1250";
    // Every character set a connection of ours uses keeps ASCII as it is,
    // which lets the hot path skip iconv for plain text.
    asciiCompatible_ = true;
}

namespace {
// One OR over the whole buffer instead of a loop that stops at the first
// high character: no branch per character, and the text of a row is short,
// so stopping early would save next to nothing.
bool allAscii(const QChar* d, qsizetype n)
{
    // QChar is reinterpreted as its UTF-16 code unit. Surrogates and any unit of 0x80 or more set
    // a high bit, so the text then counts as not ASCII.
    const auto* u = reinterpret_cast<const char16_t*>(d);
    char16_t any = 0;
    for (qsizetype i = 0; i < n; ++i)
        any |= u[i];
    return any < 0x80;
}

bool allAscii(const char* d, size_t n)
{
    unsigned char any = 0;
    for (size_t i = 0; i < n; ++i)
        any |= static_cast<unsigned char>(d[i]);
    return any < 0x80;
}
} // namespace

std::string Database::toDbBytes(const QString& s) const
{
    std::string out;
    toDbBytesInto(s, out);
    return out;
}

void Database::toDbBytesInto(const QString& s, std::string& out) const
{
    const qsizetype n = s.size();
    const QChar* d = s.constData();
    // The family's own character set goes through a table (ASCII included);
    // what the table does not hold is reported by the general way below.
    if (win1250_ && qd::text::toWin1250Into(s, out))
        return;
    if (asciiCompatible_ && allAscii(d, n)) {
        // Into the caller's buffer, so a parameter set once per row keeps
        // its allocation.
        out.resize(static_cast<size_t>(n));
        // Each ASCII code unit is copied as a single byte.
        const auto* u = reinterpret_cast<const char16_t*>(d);
        for (qsizetype i = 0; i < n; ++i)
            out[static_cast<size_t>(i)] = static_cast<char>(u[i]);
        return;
    }
    // out is assigned only once the whole text converted: a failed
    // conversion leaves the caller's previous value as it was.
    const QByteArray u = s.toUtf8();
    try {
        // The whole text goes through iconv from UTF-8. Only on failure does the slower
        // per-character search below run.
        out = toDb_->convert(std::string_view(u.constData(), static_cast<size_t>(u.size())));
    } catch (const qd::text::EncodingError&) {
        // Name the first character that does not fit, so the user can fix it.
        for (qsizetype i = 0; i < n; ++i) {
            // A surrogate pair is tested as one character. The reported position is 1-based in
            // UTF-16 units, so in "ab€" under ISO8859_1 the euro sign is position 3.
            const QString one = s.mid(i, d[i].isHighSurrogate() ? 2 : 1);
            const QByteArray ou = one.toUtf8();
            try {
                toDb_->convert(std::string_view(ou.constData(), static_cast<size_t>(ou.size())));
            } catch (const qd::text::EncodingError&) {
                throw FbUsageError(QStringLiteral("Znak „%1“ (pozice %2) nelze uložit ve znakové sadě %3.")
                                       .arg(one)
                                       .arg(i + 1)
                                       .arg(charset_));
            }
        }
        // Reached when every character converts on its own but the whole text still does not.
        throw FbUsageError(QStringLiteral("Text nelze převést do znakové sady %1.").arg(charset_));
    }
}

QString Database::fromDbBytes(const char* data, size_t len) const
{
    // Pure ASCII bytes map one to one, so no conversion is needed.
    if (allAscii(data, len))
        return QString::fromLatin1(data, static_cast<qsizetype>(len));
    if (charsetId_ == 0 || charsetId_ == 1) // NONE, OCTETS: bytes without a meaning
        return QString::fromLatin1(data, static_cast<qsizetype>(len));
    try {
        if (win1250_)
            return qd::text::fromWin1250(QByteArrayView(data, static_cast<qsizetype>(len)));
        std::string out = fromDb_->convert(std::string_view(data, len));
        return QString::fromUtf8(out.data(), static_cast<qsizetype>(out.size()));
    } catch (const qd::text::EncodingError&) {
        throw FbUsageError(QStringLiteral("Text ze serveru není platný ve znakové sadě %1.").arg(charset_));
    }
}

namespace {
std::string fileNameBytes(const QString& name)
{
    // Sent as UTF-8 because attachWith marks the block with isc_dpb_utf8_filename.
    return name.trimmed().toUtf8().toStdString();
}
} // namespace

Database::Params Database::startDpb(XpbBuilder& dpb) const
{
    if (DatabaseName.trimmed().isEmpty())
        throw FbUsageError(QStringLiteral("Není zadán název databáze."));
    // Unknown DBParams lines throw here, before any attach. An empty user or password is left out
    // of the block, while lc_ctype is always sent.
    Params p = parseParams();
    if (!p.user.empty())
        dpb.str(isc_dpb_user_name, p.user);
    if (!p.password.empty())
        dpb.str(isc_dpb_password, p.password);
    dpb.str(isc_dpb_lc_ctype, p.charset.toStdString());
    return p;
}

Firebird::IAttachment* Database::attachWith(XpbBuilder& dpb, bool create) const
{
    // The UTF-8 file name tag is added here, so attach and create both get it.
    dpb.tag(isc_dpb_utf8_filename);
    const std::string name = fileNameBytes(DatabaseName);
    Firebird::IProvider* prov = master()->getDispatcher();
    Status& s = st();
    Firebird::IAttachment* a = create ? prov->createDatabase(&s, name.c_str(), dpb.length(), dpb.buffer())
                                      : prov->attachDatabase(&s, name.c_str(), dpb.length(), dpb.buffer());
    // The provider is released before the status check, so it is released on failure too.
    detail::releaseInterface(prov);
    s.check(this);
    return a;
}

void Database::Open()
{
    // Already connected: returns without calling any hook.
    if (att_)
        return;
    // Runs before startDpb reads DatabaseName and DBParams, so the handler can still change them.
    if (BeforeConnect)
        BeforeConnect();
    XpbBuilder dpb(Firebird::IXpbBuilder::DPB);
    const Params p = startDpb(dpb);
    if (!p.role.empty())
        dpb.str(isc_dpb_sql_role_name, p.role);
    dpb.num(isc_dpb_sql_dialect, SQLDialect);
    if (ConnectTimeout > 0)
        dpb.num(isc_dpb_connect_timeout, ConnectTimeout);
    prepareConverters(p.charset);
    att_ = attachWith(dpb, false);
    // Called only after a successful attach.
    if (AfterConnect)
        AfterConnect();
}

void Database::releaseAll()
{
    // Queries are told first. Each active transaction is then rolled back directly; a failed
    // rollback is not thrown but releases the interface, and the handle is forgotten either way.
    for (Query* q : std::vector<Query*>(queries_))
        q->connectionLost();
    for (Transaction* t : std::vector<Transaction*>(transactions_)) {
        if (!t->tra_)
            continue;
        t->endCursors();
        Status& s = st();
        t->tra_->rollback(&s);
        if (s.failed())
            detail::releaseInterface(t->tra_);
        t->tra_ = nullptr;
    }
}

void Database::Close()
{
    if (!att_)
        return;
    if (BeforeDisconnect)
        BeforeDisconnect();
    // Cursors and transactions are ended before the attachment is detached.
    releaseAll();
    Status& s = st();
    att_->detach(&s);
    if (s.failed()) {
        // The connection is unusable either way; forget it and report.
        FbError e = detail::errorFromStatus(s.raw()->getErrors(), this);
        detail::releaseInterface(att_);
        att_ = nullptr;
        if (AfterDisconnect)
            AfterDisconnect();
        throw e;
    }
    att_ = nullptr;
    if (AfterDisconnect)
        AfterDisconnect();
}

void Database::CreateDatabase(const CreateOptions& options)
{
    if (att_)
        throw FbUsageError(QStringLiteral("Databázi nelze vytvořit, spojení je otevřené."));
    XpbBuilder dpb(Firebird::IXpbBuilder::DPB);
    const Params p = startDpb(dpb);
    if (options.pageSize > 0)
        dpb.num(isc_dpb_page_size, options.pageSize);
    if (!options.defaultCharset.isEmpty()) {
        // The name is validated and then sent upper-cased. The role from DBParams is not sent for
        // a new database.
        if (charsetIdOf(options.defaultCharset) < 0)
            throw FbUsageError(QStringLiteral("Neznámá znaková sada: %1").arg(options.defaultCharset));
        dpb.str(isc_dpb_set_db_charset, options.defaultCharset.toUpper().toStdString());
    }
    dpb.num(isc_dpb_sql_dialect, options.dialect);
    if (options.forcedWrites)
        dpb.num(isc_dpb_force_write, *options.forcedWrites ? 1 : 0);
    prepareConverters(p.charset);
    att_ = attachWith(dpb, true);
    // SQLDialect follows the new database only after the create succeeded.
    SQLDialect = options.dialect;
}

void Database::DropDatabase()
{
    // Connecting goes through Open, so the connect hooks run first.
    if (!att_)
        Open();
    if (BeforeDisconnect)
        BeforeDisconnect();
    releaseAll();
    Status& s = st();
    att_->dropDatabase(&s);
    s.check(this); // still attached on failure (e.g. other users)
    att_ = nullptr;
    if (AfterDisconnect)
        AfterDisconnect();
}

DbInfo Database::Info()
{
    if (!att_)
        throw FbUsageError(QStringLiteral("Databáze není připojena."));
    // Asks for five items. Each reply cluster is an item byte, a two-byte little-endian length and
    // a value of that length: page_size 8192 arrives as the item, 02 00, 00 20. Unknown items are
    // skipped by their length.
    const unsigned char items[] = {isc_info_ods_version, isc_info_ods_minor_version, isc_info_page_size,
                                   isc_info_db_sql_dialect, isc_info_forced_writes, isc_info_end};
    unsigned char buf[256];
    Status& s = st();
    att_->getInfo(&s, sizeof items, items, sizeof buf, buf);
    s.check(this);
    DbInfo info;
    for (const unsigned char* p = buf; p < buf + sizeof buf && *p != isc_info_end;) {
        const unsigned char item = *p++;
        // A truncated or error reply stops parsing, leaving the fields not yet read at zero.
        if (item == isc_info_truncated || item == isc_info_error)
            break;
        const int len = static_cast<int>(detail::vaxInteger(p, 2));
        p += 2;
        const int v = static_cast<int>(detail::vaxInteger(p, len));
        p += len;
        switch (item) {
        case isc_info_ods_version: info.odsMajor = v; break;
        case isc_info_ods_minor_version: info.odsMinor = v; break;
        case isc_info_page_size: info.pageSize = v; break;
        case isc_info_db_sql_dialect: info.dialect = v; break;
        case isc_info_forced_writes: info.forcedWrites = v != 0; break;
        default: break;
        }
    }
    return info;
}

void Database::SetForcedWrites(bool on)
{
    XpbBuilder dpb(Firebird::IXpbBuilder::DPB);
    // The login comes from DBParams; this builds a separate attachment and needs no open
    // connection.
    startDpb(dpb);
    dpb.num(isc_dpb_force_write, on ? 1 : 0);
    Firebird::IAttachment* a = attachWith(dpb, false);
    Status& s = st();
    a->detach(&s);
    // On a failed detach the interface is released, then the status is thrown.
    if (s.failed()) {
        // The flag is set at attachment; a failed detach leaves the handle to the engine.
        detail::releaseInterface(a);
        s.check(this);
    }
}

QString Database::ServerVersion()
{
    if (!att_)
        throw FbUsageError(QStringLiteral("Databáze není připojena."));
    const unsigned char items[] = {isc_info_firebird_version, isc_info_end};
    unsigned char buf[1024];
    Status& s = st();
    att_->getInfo(&s, sizeof items, items, sizeof buf, buf);
    s.check(this);
    // The reply is a tag, a two-byte length, a count byte, then the first string as a length byte
    // and text. Only that first string is returned, and any layout that does not fit gives an
    // empty string.
    if (buf[0] != isc_info_firebird_version)
        return QString();
    const int len = static_cast<int>(detail::vaxInteger(buf + 1, 2));
    const unsigned char* p = buf + 3;
    const unsigned char* end = p + len;
    if (p >= end)
        return QString();
    const int count = *p++;
    if (count < 1 || p >= end)
        return QString();
    const int slen = *p++;
    if (p + slen > end)
        return QString();
    return QString::fromLatin1(reinterpret_cast<const char*>(p), slen);
}

bool Database::SeesAllAttachments()
{
    if (!att_)
        throw FbUsageError(QStringLiteral("Databáze není připojena."));
    // A local read-only transaction. If anything throws, its destructor rolls it back; q is
    // destroyed before tr because it is declared after it.
    Transaction tr(this);
    tr.ReadOnly = true;
    tr.StartTransaction();
    Query q(this, &tr);
    q.SQL << QStringLiteral("SELECT CASE WHEN CURRENT_USER = 'SYSDBA' OR CURRENT_ROLE = 'RDB$ADMIN'")
          << QStringLiteral("  OR CURRENT_USER = (SELECT TRIM(RDB$OWNER_NAME) FROM RDB$RELATIONS")
          << QStringLiteral("                     WHERE RDB$RELATION_NAME = 'RDB$DATABASE')")
          << QStringLiteral("  THEN 1 ELSE 0 END FROM RDB$DATABASE");
    q.ExecQuery();
    // True only when a row comes back holding 1.
    const bool all = !q.Eof() && q.Fields(0).AsInteger() == 1;
    q.Close();
    tr.Commit();
    return all;
}

std::vector<Attachment> Database::Attachments()
{
    if (!att_)
        throw FbUsageError(QStringLiteral("Databáze není připojena."));
    // A fresh transaction: the monitoring snapshot is fixed for the life of
    // a transaction, so the default one could show a stale list.
    Transaction tr(this);
    tr.ReadOnly = true;
    tr.StartTransaction();
    std::vector<Attachment> list;
    {
        // The query lives in its own block, so it is closed and gone before the commit.
        Query q(this, &tr);
        q.SQL << QStringLiteral("SELECT MON$ATTACHMENT_ID, MON$USER, MON$REMOTE_ADDRESS, MON$REMOTE_PROTOCOL,")
              << QStringLiteral("  MON$REMOTE_PROCESS, CURRENT_CONNECTION")
              << QStringLiteral("FROM MON$ATTACHMENTS")
              << QStringLiteral("WHERE MON$SYSTEM_FLAG = 0")
              << QStringLiteral("ORDER BY MON$ATTACHMENT_ID");
        q.ExecQuery();
        while (!q.Eof()) {
            Attachment a;
            a.id = q.Fields(0).AsInt64();
            a.user = q.Fields(1).AsString().trimmed();
            a.remoteAddress = q.Fields(2).AsString().trimmed();
            a.remoteProtocol = q.Fields(3).AsString().trimmed();
            a.processName = q.Fields(4).AsString().trimmed();
            // CURRENT_CONNECTION is this attachment's id, which marks the own row.
            a.own = a.id == q.Fields(5).AsInt64();
            list.push_back(a);
            q.Next();
        }
        q.Close();
    }
    tr.Commit();
    return list;
}

} // namespace qd::fb
