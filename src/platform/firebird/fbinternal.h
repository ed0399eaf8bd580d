#pragma once
// Shared plumbing of the layer's sources: the master interface, a reusable
// status object and the conversion of a status vector into FbError.

#include "platform/firebird/fberror.h"

#include <firebird/Interface.h>

#include <QString>

#include <cstring>

namespace qd::fb {
class Database;
}

namespace qd::fb::detail {

Firebird::IMaster* master();
Firebird::IUtil* util();

// One status object per thread, cleared before each call. Not reentrant
// across nested calls that both check it, so check right after each call.
class Status {
public:
    Status();
    ~Status();
    Status(const Status&) = delete;
    Status& operator=(const Status&) = delete;
    Firebird::CheckStatusWrapper* operator&()
    {
        w_.init();
        return &w_;
    }
    Firebird::CheckStatusWrapper* raw() { return &w_; }
    bool failed() const { return (const_cast<Firebird::CheckStatusWrapper&>(w_).getState() & Firebird::IStatus::STATE_ERRORS) != 0; }
    // Throws FbError when the last call failed.
    void check(const Database* db = nullptr)
    {
        if (failed())
            raise(db);
    }
    [[noreturn]] void raise(const Database* db = nullptr);

private:
    Firebird::CheckStatusWrapper w_;
};

// Decodes text the server or client library produced (status strings,
// service output): UTF-8 when it is valid UTF-8, else the connection's
// character set (WIN1250 without a connection).
QString decodeServerText(const char* data, size_t len, const Database* db);

FbError errorFromStatus(const intptr_t* status, const Database* db);

// A Firebird "vax" little-endian integer of 1..8 bytes.
inline qint64 vaxInteger(const unsigned char* p, int len)
{
    qint64 v = 0;
    int shift = 0;
    for (int i = 0; i < len; ++i, shift += 8)
        v += static_cast<qint64>(p[i]) << shift;
    // sign-extend
    if (len > 0 && len < 8 && (p[len - 1] & 0x80))
        v -= static_cast<qint64>(1) << (len * 8);
    return v;
}

} // namespace qd::fb::detail
