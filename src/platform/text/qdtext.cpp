#include "platform/text/qdtext.h"

#include <QHash>

#include <array>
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

namespace {

// WIN1250 through tables made once from iconv's own mapping: a script or a
// statement is converted a character at a time from a table instead of
// through UTF-8 and iconv. Whatever a table does not know (an undefined byte,
// a character outside WIN1250) goes the iconv way, which gives the error.
struct Win1250Tables {
    static constexpr char16_t kHighestChar = 0x2200; // "™" (U+2122) is the highest
    std::array<char16_t, 256> toUnicode {};
    std::array<bool, 256> defined {};
    std::array<unsigned char, kHighestChar> fromUnicode {}; // 0: not in WIN1250 (for >= 0x80)
    bool usable = true;

    Win1250Tables()
    {
        for (int b = 0; b < 256; ++b) {
            const char c = static_cast<char>(b);
            std::string utf8;
            try {
                utf8 = fromCp1250().convert(std::string_view(&c, 1));
            } catch (const EncodingError&) {
                continue;
            }
            const QString u = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
            if (u.size() != 1) {
                usable = false;
                continue;
            }
            const char16_t ch = u.front().unicode();
            if ((b < 0x80 && ch != b) || (b >= 0x80 && (ch < 0x80 || ch >= kHighestChar))) {
                usable = false;
                continue;
            }
            toUnicode[static_cast<size_t>(b)] = ch;
            defined[static_cast<size_t>(b)] = true;
            if (b >= 0x80)
                fromUnicode[ch] = static_cast<unsigned char>(b);
        }
    }
};

const Win1250Tables& win1250Tables()
{
    static const Win1250Tables tables;
    return tables;
}

QByteArray toWin1250ByIconv(const QString& s)
{
    QByteArray u = s.toUtf8();
    std::string out = toCp1250().convert(std::string_view(u.constData(), static_cast<size_t>(u.size())));
    return QByteArray(out.data(), static_cast<qsizetype>(out.size()));
}

// Writes the WIN1250 bytes of pText to pOut (pOut must hold pText.size()
// bytes); false when a character is not in the table.
bool encodeWin1250(QStringView pText, char* pOut)
{
    const Win1250Tables& t = win1250Tables();
    if (!t.usable)
        return false;
    const char16_t* in = pText.utf16();
    for (qsizetype i = 0, n = pText.size(); i < n; ++i) {
        const char16_t c = in[i];
        if (c < 0x80) {
            pOut[i] = static_cast<char>(c);
            continue;
        }
        const unsigned char b = c < Win1250Tables::kHighestChar ? t.fromUnicode[c] : 0;
        if (b == 0)
            return false;
        pOut[i] = static_cast<char>(b);
    }
    return true;
}

} // namespace

QByteArray toWin1250(const QString& s)
{
    QByteArray out(s.size(), Qt::Uninitialized);
    if (encodeWin1250(s, out.data()))
        return out;
    return toWin1250ByIconv(s);
}

bool toWin1250Into(QStringView s, std::string& out)
{
    // Written into a buffer of the thread's own and swapped in once the
    // whole text fitted: a text that does not fit leaves out as it was, and
    // the two buffers are reused from call to call.
    thread_local std::string scratch;
    scratch.resize(static_cast<size_t>(s.size()));
    if (!encodeWin1250(s, scratch.data()))
        return false;
    out.swap(scratch);
    return true;
}

QString fromWin1250(QByteArrayView bytes)
{
    const Win1250Tables& t = win1250Tables();
    if (t.usable) {
        QString out(bytes.size(), Qt::Uninitialized);
        auto* dst = reinterpret_cast<char16_t*>(out.data());
        const auto* src = reinterpret_cast<const unsigned char*>(bytes.data());
        bool ok = true;
        for (qsizetype i = 0, n = bytes.size(); i < n; ++i) {
            const unsigned char b = src[i];
            if (!t.defined[b]) {
                ok = false;
                break;
            }
            dst[i] = t.toUnicode[b];
        }
        if (ok)
            return out;
    }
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

namespace {

// The letters with a mark of Czech and Slovak text, capitals too; all of
// them lie in U+00C1..U+017E.
bool isCzechLetter(char32_t c)
{
    static constexpr char16_t kLetters[] = u"áčďéěíňóřšťúůýžäĺľôŕÁČĎÉĚÍŇÓŘŠŤÚŮÝŽÄĹĽÔŔ";
    if (c < 0xC1 || c > 0x17E)
        return false;
    for (const char16_t letter : kLetters)
        if (letter != 0 && letter == c)
            return true;
    return false;
}

} // namespace

Utf8Scan scanUtf8(QByteArrayView bytes)
{
    Utf8Scan scan;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    scan.bom = n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF;
    qsizetype i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        if (scan.firstNonAscii < 0)
            scan.firstNonAscii = i;
        // Well-formed sequences only: no overlong forms, no surrogates,
        // nothing above U+10FFFF.
        qsizetype length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (b >= 0xC2 && b <= 0xDF)
            length = 2;
        else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            if (b == 0xE0)
                low = 0xA0;
            else if (b == 0xED)
                high = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            if (b == 0xF0)
                low = 0x90;
            else if (b == 0xF4)
                high = 0x8F;
        }
        if (length == 0 || i + length > n || p[i + 1] < low || p[i + 1] > high) {
            scan.valid = false;
            return scan;
        }
        for (qsizetype k = 2; k < length; ++k)
            if (p[i + k] < 0x80 || p[i + k] > 0xBF) {
                scan.valid = false;
                return scan;
            }
        if (length == 2 && scan.firstCzech < 0
            && isCzechLetter((char32_t(b & 0x1F) << 6) | char32_t(p[i + 1] & 0x3F)))
            scan.firstCzech = i;
        i += length;
    }
    return scan;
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
