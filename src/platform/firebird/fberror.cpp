#include "platform/firebird/fberror.h"

#include "platform/firebird/fbdb.h"
#include "platform/firebird/fbinternal.h"

#include "platform/text/qdtext.h"

#include <ibase.h>

#include <QStringDecoder>

namespace qd::fb {

FbError::FbError(int gdsCode, int sqlCode, const QString& message, std::vector<intptr_t> status,
                 std::shared_ptr<const std::vector<std::string>> strings)
    : std::runtime_error(message.toStdString()), gdsCode_(gdsCode), sqlCode_(sqlCode), message_(message),
      status_(std::move(status)), strings_(std::move(strings))
{
}

bool FbError::hasCode(intptr_t code) const
{
    for (size_t i = 0; i + 1 < status_.size();) {
        intptr_t arg = status_[i];
        if (arg == isc_arg_end)
            break;
        if (arg == isc_arg_gds && status_[i + 1] == code)
            return true;
        i += (arg == isc_arg_cstring) ? 3 : 2;
    }
    return false;
}

bool FbError::hasAnyCode(std::span<const intptr_t> codes) const
{
    for (intptr_t code : codes)
        if (hasCode(code))
            return true;
    return false;
}

bool FbError::meansDamagedDatabase() const
{
    static constexpr intptr_t kDamage[] = {
        isc_bug_check, // internal Firebird consistency check
        isc_db_corrupt, // database file appears corrupt
        isc_metadata_corrupt, // corrupt system table
        isc_corrupt, // database corrupted
        isc_badpage, // checksum error on database page
        isc_bad_checksum, // checksum error on database page
        isc_page_type_err, // page of the wrong type
    };
    return hasAnyCode(kDamage);
}

namespace detail {

Firebird::IMaster* master()
{
    static Firebird::IMaster* m = Firebird::fb_get_master_interface();
    return m;
}

Firebird::IUtil* util()
{
    static Firebird::IUtil* u = master()->getUtilInterface();
    return u;
}

Status::Status() : w_(master()->getStatus()) {}

Status::~Status()
{
    w_.dispose();
}

void Status::raise(const Database* db)
{
    engineGate();
    FbError e = errorFromStatus(w_.getErrors(), db);
    w_.init();
    throw e;
}

QString decodeServerText(const char* data, size_t len, const Database* db)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString s = utf8(QByteArrayView(data, static_cast<qsizetype>(len)));
    if (!utf8.hasError())
        return s;
    // The text of an error must never be lost to a second error: a byte the
    // character set cannot read shows as itself (Latin-1) in the message.
    try {
        if (db)
            return db->fromDbBytes(data, len);
        return qd::text::fromWin1250(QByteArrayView(data, static_cast<qsizetype>(len)));
    } catch (const std::exception&) {
        return QString::fromLatin1(data, static_cast<qsizetype>(len));
    }
}

FbError errorFromStatus(const intptr_t* status, const Database* db)
{
    // Deep copy: string arguments of the client's vector die with its status
    // object, ours live as long as the exception (and its copies).
    auto strings = std::make_shared<std::vector<std::string>>();
    std::vector<intptr_t> copy;
    std::vector<size_t> stringSlots;
    for (const intptr_t* p = status; p && *p != isc_arg_end;) {
        intptr_t arg = *p;
        copy.push_back(arg);
        if (arg == isc_arg_cstring) {
            size_t n = static_cast<size_t>(p[1]);
            strings->emplace_back(reinterpret_cast<const char*>(p[2]), n);
            copy.push_back(static_cast<intptr_t>(n));
            stringSlots.push_back(copy.size());
            copy.push_back(0);
            p += 3;
        } else if (arg == isc_arg_string || arg == isc_arg_interpreted || arg == isc_arg_sql_state) {
            strings->emplace_back(reinterpret_cast<const char*>(p[1]));
            stringSlots.push_back(copy.size());
            copy.push_back(0);
            p += 2;
        } else {
            copy.push_back(p[1]);
            p += 2;
        }
    }
    copy.push_back(isc_arg_end);
    for (size_t i = 0; i < stringSlots.size(); ++i)
        copy[stringSlots[i]] = reinterpret_cast<intptr_t>((*strings)[i].c_str());

    int gds = (copy.size() > 1 && copy[0] == isc_arg_gds) ? static_cast<int>(copy[1]) : 0;
    // The whole vector, however long: a copy cut at the classic 20 slots can
    // end inside an argument, and the client then formats a NULL string and
    // drops the EXECUTE STATEMENT and procedure context behind it.
    // isc_sqlcode/fb_interpret want ISC_STATUS; on our platforms it is intptr_t.
    static_assert(sizeof(ISC_STATUS) == sizeof(intptr_t));
    std::vector<ISC_STATUS> whole(copy.begin(), copy.end());
    const ISC_STATUS* legacy = whole.data();
    int sqlcode = static_cast<int>(isc_sqlcode(legacy));

    QStringList lines;
    char buf[1024];
    isc_sql_interprete(static_cast<short>(sqlcode), buf, sizeof buf);
    if (buf[0])
        lines << decodeServerText(buf, std::strlen(buf), db);
    const ISC_STATUS* pv = legacy;
    while (fb_interpret(buf, sizeof buf, &pv) > 0)
        lines << decodeServerText(buf, std::strlen(buf), db);
    return FbError(gds, sqlcode, lines.join(QStringLiteral("\r\n")), std::move(copy), std::move(strings));
}

} // namespace detail
} // namespace qd::fb
