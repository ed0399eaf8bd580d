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
