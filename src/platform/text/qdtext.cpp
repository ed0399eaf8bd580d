#include "platform/text/qdtext.h"

#include <QHash>

#include <cerrno>
#include <cstdio>
#include <iconv.h>

namespace qd::text {

std::string iconvNameForFirebird(std::string_view fbCharset)
{
    std::string n(fbCharset);
    for (auto& c : n)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (n.empty() || n == "NONE" || n == "OCTETS" || n == "BINARY")
        return {};
    if (n == "UTF8" || n == "UNICODE_FSS")
        return "UTF-8";
    if (n.rfind("WIN", 0) == 0)
        return "CP" + n.substr(3);
    if (n.rfind("ISO8859_", 0) == 0)
        return "ISO-8859-" + n.substr(8);
    if (n.rfind("DOS", 0) == 0)
        return "CP" + n.substr(3);
    if (n == "ASCII")
        return "ASCII";
    return n;
}

Converter::Converter(std::string from, std::string to)
    : from_(std::move(from)), to_(std::move(to))
{
    identity_ = from_.empty() || to_.empty() || from_ == to_;
    if (identity_)
        return;
    iconv_t cd = iconv_open(to_.c_str(), from_.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw EncodingError("Převod znakové sady " + from_ + " na " + to_ + " není k dispozici.");
    cd_ = cd;
}

Converter::~Converter()
{
    if (cd_)
        iconv_close(static_cast<iconv_t>(cd_));
}

void Converter::convertInto(std::string_view in, std::string& out) const
{
    if (identity_) {
        out.assign(in.data(), in.size());
        return;
    }
    auto cd = static_cast<iconv_t>(cd_);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    out.resize(in.size() * 4 + 16);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = out.data();
    size_t dstLeft = out.size();
    while (srcLeft > 0) {
        size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        if (r == static_cast<size_t>(-1)) {
            if (errno == E2BIG) {
                size_t used = static_cast<size_t>(dst - out.data());
                out.resize(out.size() * 2);
                dst = out.data() + used;
                dstLeft = out.size() - used;
                continue;
            }
            size_t pos = in.size() - srcLeft;
            throw EncodingError("Znak na pozici " + std::to_string(pos) + " nelze převést z " + from_ +
                                " do " + to_ + ".");
        }
        if (r > 0) {
            // glibc counts irreversible conversions here; with no //TRANSLIT
            // they do not happen, but never let one through silently.
            throw EncodingError("Text nelze přesně převést z " + from_ + " do " + to_ + ".");
        }
    }
    out.resize(static_cast<size_t>(dst - out.data()));
}

std::string Converter::convert(std::string_view in) const
{
    std::string out;
    convertInto(in, out);
    return out;
}

namespace {
const Converter& toCp1250()
{
    thread_local Converter c("UTF-8", "CP1250");
    return c;
}
const Converter& fromCp1250()
{
    thread_local Converter c("CP1250", "UTF-8");
    return c;
}
} // namespace

QByteArray toWin1250(const QString& s)
{
    QByteArray u = s.toUtf8();
    std::string out = toCp1250().convert(std::string_view(u.constData(), static_cast<size_t>(u.size())));
    return QByteArray(out.data(), static_cast<qsizetype>(out.size()));
}

QString fromWin1250(QByteArrayView bytes)
{
    // Bytes 0x81, 0x83, 0x88, 0x90 and 0x98 have no character in CP1250; a
    // file or value holding one is refused like any other character the
    // boundary cannot carry, naming the byte and where it stands.
    try {
        std::string out = fromCp1250().convert(std::string_view(bytes.data(), static_cast<size_t>(bytes.size())));
        return QString::fromUtf8(out.data(), static_cast<qsizetype>(out.size()));
    } catch (const EncodingError&) {
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            const char c = bytes[i];
            try {
                fromCp1250().convert(std::string_view(&c, 1));
            } catch (const EncodingError&) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(c));
                throw EncodingError(std::string("Bajt 0x") + hex + " na pozici " + std::to_string(i)
                    + " nemá ve znakové sadě WIN1250 žádný znak.");
            }
        }
        throw;
    }
}

bool representableInWin1250(const QString& s)
{
    try {
        toWin1250(s);
        return true;
    } catch (const EncodingError&) {
        return false;
    }
}

} // namespace qd::text
