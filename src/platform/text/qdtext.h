#pragma once
// One boundary for character sets: everything inside the program is UTF-8
// (QString at the GUI); files and connections in another character set are
// converted here, and a character the target cannot hold is an error, never
// a silent "?".

#include <QByteArray>
#include <QString>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qd::text {

class EncodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Maps a Firebird character set name (WIN1250, UTF8, ISO8859_2, NONE, ...) to
// the iconv name; NONE and OCTETS map to "" which means "bytes pass unchanged".
std::string iconvNameForFirebird(std::string_view fbCharset);

// A reusable one-way converter (iconv under the hood). Not thread-safe; make
// one per thread or per connection.
class Converter {
public:
    // from/to are iconv names ("UTF-8", "CP1250"); an empty name on either
    // side makes the converter a plain copy.
    Converter(std::string from, std::string to);
    ~Converter();
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Throws EncodingError naming the offending position when the input holds
    // a byte sequence that is invalid or not representable in the target.
    std::string convert(std::string_view in) const;
    void convertInto(std::string_view in, std::string& out) const;
    bool isIdentity() const { return identity_; }

private:
    std::string from_, to_;
    bool identity_ = false;
    void* cd_ = nullptr;
};

// Convenience for the WIN1250 files of the family.
QByteArray toWin1250(const QString& s);          // throws EncodingError
// The WIN1250 bytes of s into out; false (out untouched) when a character of
// s has none, for the caller to report through its own conversion.
bool toWin1250Into(QStringView s, std::string& out);
QString fromWin1250(QByteArrayView bytes);        // throws EncodingError for the five undefined bytes
bool representableInWin1250(const QString& s);

// Delivered files are WIN1250, but one re-saved by an editor is UTF-8: its
// bytes mostly have a WIN1250 character too ("Dolní" reads "DolnĂ­"), so
// only the form of the whole text tells. A file is UTF-8 only when it must
// be: its bytes decode as UTF-8 and give at least one letter with a mark of
// Czech or Slovak text (á č ď é ě í ň ó ř š ť ú ů ý ž ä ĺ ľ ô ŕ and their
// capitals), as any such text saved as UTF-8 does. WIN1250 capitals often
// form well-formed pairs by chance ("VÝŠE" holds DD 8A, a Syriac letter;
// "ÚŽ" an Arabic one): bytes that decode only to characters no Czech text
// holds are WIN1250, as delivered.
struct Utf8Scan {
    bool valid = true; // every byte belongs to a well-formed UTF-8 sequence
    qsizetype firstNonAscii = -1; // offset of the first byte above 0x7F, -1 for none
    // Offset of the first sequence that is a Czech or Slovak letter with a
    // mark, -1 for none (of the bytes up to the first malformed one).
    qsizetype firstCzech = -1;
    // The bytes begin with the UTF-8 byte order mark: an editor's signature
    // of UTF-8 (a WIN1250 text never begins with "ď»ż"), so a file with it
    // is UTF-8 even when the rest is ASCII; read as WIN1250 its first
    // statement or row would begin with those three letters.
    bool bom = false;
    bool marksUtf8() const { return firstCzech >= 0 || bom; }
    bool isUtf8Text() const { return valid && marksUtf8(); }
};
Utf8Scan scanUtf8(QByteArrayView bytes);

} // namespace qd::text
