#include "platform/text/qdtext.h"

#include <gtest/gtest.h>

using namespace qd::text;

TEST(QdText, CzechRoundTripThroughWin1250)
{
    const QString s = QStringLiteral("Příliš žluťoučký kůň úpěl ďábelské ódy ŘŮĚŠŽ");
    QByteArray w = toWin1250(s);
    EXPECT_EQ(w.size(), s.size()); // one byte per character
    EXPECT_EQ(static_cast<unsigned char>(toWin1250(QStringLiteral("ř"))[0]), 0xF8);
    EXPECT_EQ(fromWin1250(w), s);
}

TEST(QdText, UnrepresentableCharacterIsAnErrorNotAQuestionMark)
{
    EXPECT_THROW(toWin1250(QStringLiteral("price €5 ✓")), EncodingError);
    EXPECT_FALSE(representableInWin1250(QStringLiteral("日本")));
    EXPECT_TRUE(representableInWin1250(QStringLiteral("Pulna odpadů")));
}

TEST(QdText, FirebirdCharsetNames)
{
    EXPECT_EQ(iconvNameForFirebird("WIN1250"), "CP1250");
    EXPECT_EQ(iconvNameForFirebird("utf8"), "UTF-8");
    EXPECT_EQ(iconvNameForFirebird("ISO8859_2"), "ISO-8859-2");
    EXPECT_EQ(iconvNameForFirebird("NONE"), "");
}

TEST(QdText, ConverterIdentityAndReuse)
{
    Converter id("", "UTF-8");
    EXPECT_TRUE(id.isIdentity());
    Converter c("UTF-8", "CP1250");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(c.convert("ž"), std::string("\x9e"));
}

// CP1250 leaves five bytes without a character; reading one must fail loudly
// (naming the byte) instead of turning into U+FFFD inside otherwise good text.
TEST(QdText, UndefinedWin1250BytesAreAnErrorNamingTheByte)
{
    for (const char* hex : { "81", "83", "88", "90", "98" }) {
        const QByteArray bytes = QByteArray("ab") + QByteArray::fromHex(hex) + QByteArray("\xe8");
        try {
            const QString s = fromWin1250(bytes);
            ADD_FAILURE() << "0x" << hex << " read as " << s.toStdString();
        } catch (const EncodingError& e) {
            EXPECT_NE(std::string(e.what()).find(std::string("0x") + QByteArray(hex).toUpper().toStdString()),
                std::string::npos)
                << e.what();
            EXPECT_NE(std::string(e.what()).find("pozici 2"), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(fromWin1250(QByteArray("\x8a\x9e")), QStringLiteral("Šž"));
}

// The WIN1250 conversions go through tables of their own; they must give
// exactly what iconv gives, for every byte and every character of the
// Basic Multilingual Plane, errors included.
TEST(QdText, Win1250TablesAgreeWithIconv)
{
    Converter decode("CP1250", "UTF-8");
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        std::string expected;
        bool defined = true;
        try {
            expected = decode.convert(std::string_view(&c, 1));
        } catch (const EncodingError&) {
            defined = false;
        }
        const QByteArray bytes = QByteArray("a") + c + QByteArray("b");
        if (!defined) {
            EXPECT_THROW(fromWin1250(bytes), EncodingError) << "byte " << b;
            continue;
        }
        EXPECT_EQ(fromWin1250(bytes), QString::fromUtf8("a" + expected + "b")) << "byte " << b;
    }

    Converter encode("UTF-8", "CP1250");
    int representable = 0;
    for (char32_t u = 0; u < 0x10000; ++u) {
        if (u >= 0xD800 && u < 0xE000)
            continue;
        const QString text = QStringLiteral("x") + QChar(static_cast<char16_t>(u)) + QStringLiteral("y");
        const QByteArray utf8 = text.toUtf8();
        std::string expected;
        bool fits = true;
        try {
            expected = encode.convert(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
        } catch (const EncodingError&) {
            fits = false;
        }
        std::string into = "previous";
        EXPECT_EQ(toWin1250Into(text, into), fits) << "U+" << std::hex << static_cast<unsigned>(u);
        if (!fits) {
            EXPECT_EQ(into, "previous");
            EXPECT_THROW(toWin1250(text), EncodingError) << "U+" << std::hex << static_cast<unsigned>(u);
            continue;
        }
        ++representable;
        EXPECT_EQ(into, expected) << "U+" << std::hex << static_cast<unsigned>(u);
        EXPECT_EQ(toWin1250(text).toStdString(), expected) << "U+" << std::hex << static_cast<unsigned>(u);
    }
    EXPECT_EQ(representable, 251);
    // A character outside the plane (a surrogate pair) has no byte either.
    std::string into;
    EXPECT_FALSE(toWin1250Into(QString::fromUtf8("\xF0\x9F\x98\x80"), into));
}

TEST(QdText, Utf8TextIsToldFromWin1250ByTheFormOfEveryByteAndACzechLetter)
{
    const QString czech = QStringLiteral("Dolní Lhota, Žďárek, Ústí, Příliš žluťoučký kůň");
    const QByteArray bom("\xEF\xBB\xBF");
    const struct {
        const char* what;
        QByteArray bytes;
        bool valid;
        qsizetype firstNonAscii;
        qsizetype firstCzech;
    } cases[] = {
        { "empty", QByteArray(), true, -1, -1 },
        { "ASCII only", QByteArray("79001;Dolni Lhota\r\n"), true, -1, -1 },
        { "Czech in UTF-8", czech.toUtf8(), true, 4, 4 },
        { "Czech in UTF-8 with a BOM", bom + czech.toUtf8(), true, 0, 7 },
        { "Czech in WIN1250", toWin1250(czech), false, 4, -1 },
        { "Slovak in UTF-8", QStringLiteral("Ľubovňa, Ôsmy, Ŕ").toUtf8(), true, 0, 0 },
        // "Á" is C3 81: 0x81 is no WIN1250 character, still UTF-8.
        { "UTF-8 with a byte WIN1250 lacks", QByteArray("x\xC3\x81"), true, 1, 1 },
        { "a BOM and ASCII", bom + QByteArray("SELECT 1;"), true, 0, -1 },
        { "a BOM and Czech in WIN1250", bom + toWin1250(QStringLiteral("Dolní Lhota")), false, 0, -1 },
        { "four bytes", QByteArray("\xF0\x9F\x98\x80"), true, 0, -1 },
        // "ě" written as "e" and a combining caron: no letter of the files.
        { "a combining mark", QByteArray("e\xCC\x8C"), true, 1, -1 },
        { "a sequence cut at the end", QByteArray("ab\xC3"), false, 2, -1 },
        { "a lone continuation byte", QByteArray("a\x80"), false, 1, -1 },
        { "an overlong form of '/'", QByteArray("\xC0\xAF"), false, 0, -1 },
        { "an overlong three-byte form", QByteArray("\xE0\x80\xAF"), false, 0, -1 },
        { "a surrogate", QByteArray("\xED\xA0\x80"), false, 0, -1 },
        { "above U+10FFFF", QByteArray("\xF4\x90\x80\x80"), false, 0, -1 },
        { "a three-byte sequence broken in its last byte", QByteArray("\xE2\x82("), false, 0, -1 },
        // WIN1250 capitals that form UTF-8 by chance: "Ý" and "Š" are DD 8A, a
        // Syriac letter; "ÚŽ" an Arabic one; "íšš" (ED 9A 9A) a Hangul
        // syllable.
        { "VÝŠE", toWin1250(QStringLiteral("VÝŠE")), true, 1, -1 },
        { "VÝŠINY", toWin1250(QStringLiteral("VÝŠINY")), true, 1, -1 },
        { "ÚŽ", toWin1250(QStringLiteral("ÚŽ")), true, 0, -1 },
        { "ČŠ", toWin1250(QStringLiteral("ČŠ")), true, 0, -1 },
        { "íšš", toWin1250(QStringLiteral("íšš")), true, 0, -1 },
        { "a Czech letter after WIN1250 by chance", toWin1250(QStringLiteral("VÝŠE")) + "\xC5\x99", true, 1,
            4 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Utf8Scan scan = scanUtf8(c.bytes);
        EXPECT_EQ(scan.valid, c.valid);
        EXPECT_EQ(scan.firstNonAscii, c.firstNonAscii);
        EXPECT_EQ(scan.firstCzech, c.firstCzech);
        // The byte order mark is UTF-8's own signature, Czech letters or not.
        EXPECT_EQ(scan.isUtf8Text(), c.valid && (c.firstCzech >= 0 || c.bytes.startsWith(bom)));
    }
    // Every Czech capital with a mark followed by any of Š Ž Ť Ś Ź Ł Ą is
    // WIN1250, whatever the pair means as UTF-8.
    for (const QChar capital : QStringLiteral("ÁČĎÉĚÍŇÓŘÚŮÝ"))
        for (const QChar next : QStringLiteral("ŠŽŤŚŹŁĄ")) {
            const QString word = QStringLiteral("Z") + capital + next + QStringLiteral("E");
            EXPECT_FALSE(scanUtf8(toWin1250(word)).isUtf8Text()) << word.toStdString();
        }
}
