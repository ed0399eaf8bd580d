#pragma once
// Shared plumbing of the layer's sources: the master interface, a reusable
// status object and the conversion of a status vector into FbError.

#include "platform/firebird/fberror.h"
#include "platform/signals/termination.h"

#include <firebird/Interface.h>

#include <QString>

#include <cstring>
#include <string>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace qd::fb {
class Database;
}

namespace qd::fb::detail {

Firebird::IMaster* master();
Firebird::IUtil* util();

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx"))) inline void zeroUpperVectorHalves() { _mm256_zeroupper(); }
#endif

// Every call into the client and the engine starts with the upper halves of
// the vector registers clear. Code that leaves 256-bit AVX state behind (Qt's
// hashing of strings on processors with VAES, for one) makes each SSE
// instruction of the engine wait on those halves until something clears
// them, and glibc's EVEX string functions never do: a script's statements
// took 5 to 8 per cent longer after one hashed column name. One instruction
// per call.
inline void clearVectorState()
{
#if defined(__x86_64__) || defined(__i386__)
    static const bool avx = __builtin_cpu_supports("avx");
    if (avx)
        zeroUpperVectorHalves();
#endif
}

// Every way into the engine and back out of it passes here: once a
// termination signal has been taken, the thread stops for good and the
// signal thread ends the process. A call the engine's shutdown cut must not
// go on into the caller's failure path (boxes, a reconnect, the end of main)
// nor into code of the engine after its shutdown.
inline void engineGate() { qd::platform::stopIfTerminating(); }

// Lets go of an interface of the client; the object may be the engine's own
// (metadata, the engine's end of a handle), so the call passes the gate.
template <class T> void releaseInterface(T* p)
{
    engineGate();
    p->release();
}

// One status object per thread, cleared before each call. Not reentrant
// across nested calls that both check it, so check right after each call.
// Taking its address (the argument of every call into the client) and
// asking whether the call failed pass the engine's gate.
class Status {
public:
    Status();
    ~Status();
    Status(const Status&) = delete;
    Status& operator=(const Status&) = delete;
    Firebird::CheckStatusWrapper* operator&()
    {
        engineGate();
        clearVectorState();
        w_.init();
        return &w_;
    }
    Firebird::CheckStatusWrapper* raw() { return &w_; }
    bool failed() const
    {
        engineGate();
        return (const_cast<Firebird::CheckStatusWrapper&>(w_).getState() & Firebird::IStatus::STATE_ERRORS) != 0;
    }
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

// Parameter blocks (DPB, TPB, SPB) are always built through the client
// library's builder, never spliced together by hand.
class XpbBuilder {
public:
    explicit XpbBuilder(unsigned kind)
    {
        Status s;
        b_ = util()->getXpbBuilder(&s, kind, nullptr, 0);
        s.check();
    }
    ~XpbBuilder()
    {
        if (b_)
            b_->dispose();
    }
    XpbBuilder(const XpbBuilder&) = delete;
    XpbBuilder& operator=(const XpbBuilder&) = delete;
    void str(unsigned char tag, const std::string& v)
    {
        Status s;
        b_->insertBytes(&s, tag, v.data(), static_cast<unsigned>(v.size()));
        s.check();
    }
    void str(unsigned char tag, const QString& v) { str(tag, v.toUtf8().toStdString()); }
    void num(unsigned char tag, int v)
    {
        Status s;
        b_->insertInt(&s, tag, v);
        s.check();
    }
    // A one-byte value (the shutdown and online modes).
    void byte(unsigned char tag, unsigned char v)
    {
        Status s;
        b_->insertBytes(&s, tag, &v, 1);
        s.check();
    }
    void tag(unsigned char t)
    {
        Status s;
        b_->insertTag(&s, t);
        s.check();
    }
    const unsigned char* buffer()
    {
        Status s;
        auto p = b_->getBuffer(&s);
        s.check();
        return p;
    }
    unsigned length()
    {
        Status s;
        auto n = b_->getBufferLength(&s);
        s.check();
        return n;
    }

private:
    Firebird::IXpbBuilder* b_ = nullptr;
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
