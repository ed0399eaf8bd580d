/*
 * Tests parsing dotted version strings into four 16-bit parts, comparing two version strings, and
 * reading the version resource of an executable that a fixture writes. Parsing and comparison
 * share one rule set: missing parts are 0, parts past the fourth are ignored, and a part that is
 * not a plain number counts as 0 while later parts still count. The file tests cover a file with a
 * resource, one without, and a missing file, in numeric and text form.
 */
#include "all/QDfunc/QDfunc.h"

#include "tests/support/pefixture.h"
#include "tests/support/testenv.h"

#include <gtest/gtest.h>

#include <array>

namespace {

struct ParseCase {
    const char* text;
    std::array<std::uint16_t, 4> parts;
};

TEST(ParseVersion, Table)
{
    // Worked example: "1.7.8_1.7.9" splits on dots into 1, 7, "8_1", 7, 9. The third part is no
    // number and the fifth is dropped, giving 1.7.0.7. "-1" keeps its low 16 bits as 65535.
    const ParseCase cases[] = {
        { "1.7.9", { 1, 7, 9, 0 } },
        { "8.1.0.5", { 8, 1, 0, 5 } },
        { "8.1", { 8, 1, 0, 0 } },
        { "1.x.3", { 1, 0, 3, 0 } },
        { "1.2.3.4.5", { 1, 2, 3, 4 } },
        { "", { 0, 0, 0, 0 } },
        { "   ", { 0, 0, 0, 0 } },
        { "  2.5  ", { 2, 5, 0, 0 } },
        { "65536.65537", { 0, 1, 0, 0 } }, // low 16 bits of the number read
        { "-1", { 65535, 0, 0, 0 } },
        { "1..3", { 1, 0, 3, 0 } },
        { "99999999999.2", { 0, 2, 0, 0 } }, // not an Integer at all
        { "1.7_9", { 1, 0, 0, 0 } },
        // A database's markers are not read here (its upgrade state gives
        // the plain version): a part with one is no number.
        { "1.7.9_post", { 1, 7, 0, 0 } },
        { " 1.7.9_post ", { 1, 7, 0, 0 } },
        { "8.1.0.5_post", { 8, 1, 0, 0 } },
        { "1.7.8_1.7.9", { 1, 7, 0, 7 } },
        { "1.7.8_1.7.9_post", { 1, 7, 0, 7 } },
        { "1.7.9_POST", { 1, 7, 0, 0 } },
        { "1.7.9_data", { 1, 7, 0, 0 } },
    };
    for (const ParseCase& c : cases) {
        // Every part starts at 9, so each case proves that all four outputs are written, zeros
        // included.
        std::array<std::uint16_t, 4> got { 9, 9, 9, 9 };
        p_ParseVersion(QString::fromUtf8(c.text), got[0], got[1], got[2], got[3]);
        EXPECT_EQ(got, c.parts) << c.text;
    }
}

TEST(CompareVersionStrings, Table)
{
    struct Case {
        const char* first;
        const char* second;
        int result;
    };
    const Case cases[] = {
        { "1.10", "1.9", 1 },
        { "1.9", "1.10", 2 },
        { "1.4.9", "1.4.9.0", 0 },
        { "", "0.0.0.1", 2 },
        { "1.a", "1.0", 0 },
        { "2", "2.0.0.0", 0 },
        { "1.7.9", "1.7.10", 2 },
        { "8.1.0.5", "8.1.0.4", 1 },
        { "1.2.3.4.9", "1.2.3.4.1", 0 },
        { "0.0.0.1", "", 1 },
        { "1.7.9", "1.7.9", 0 },
        // A marker is no number: "1.7.9_post" reads as 1.7.0.
        { "1.7.9_post", "1.7.9", 2 },
        { "1.7.9_post", "1.7.0", 0 },
        { "1.6.6", "1.7.9_post", 2 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(p_CompareVersionStrings(QString::fromUtf8(c.first), QString::fromUtf8(c.second)), c.result)
            << c.first << " vs " << c.second;
}

TEST(FileVersion, ReadsTheVersionResource)
{
    qdtest::TempDir dir;
    const QString exe = dir.file(QStringLiteral("Zhevor.exe"));
    // The fixture writes an executable whose version resource holds 8.1.0.5.
    ASSERT_TRUE(qdtest::writePeWithVersion(exe, 8, 1, 0, 5));
    std::uint16_t v[4] = { 1, 1, 1, 1 };
    EXPECT_TRUE(p_GetFileVersion(exe, v[0], v[1], v[2], v[3]));
    EXPECT_EQ(v[0], 8);
    EXPECT_EQ(v[1], 1);
    EXPECT_EQ(v[2], 0);
    EXPECT_EQ(v[3], 5);

    struct Case {
        std::uint16_t parts;
        const char* text;
    };
    // The parts count limits how many components the text shows. 0 still gives the first part, and
    // counts above 4 give all four.
    const Case cases[]
        = { { 0, "8" }, { 1, "8" }, { 2, "8.1" }, { 3, "8.1.0" }, { 4, "8.1.0.5" }, { 7, "8.1.0.5" } };
    for (const Case& c : cases) {
        QString text = QStringLiteral("stale");
        p_GetFileVersionText(exe, c.parts, text);
        EXPECT_EQ(text, QString::fromUtf8(c.text)) << c.parts;
    }
}

TEST(FileVersion, MissingFileOrResourceGivesZeros)
{
    qdtest::TempDir dir;
    const QString bare = dir.file(QStringLiteral("bare.exe"));
    ASSERT_TRUE(qdtest::writePeWithoutVersion(bare));
    const QString missing = dir.file(QStringLiteral("missing.exe"));

    std::uint16_t v[4] = { 1, 2, 3, 4 };
    EXPECT_FALSE(p_GetFileVersion(missing, v[0], v[1], v[2], v[3]));
    // A failure zeroes all four outputs, which started non-zero.
    EXPECT_EQ(v[0] + v[1] + v[2] + v[3], 0);
    std::uint16_t w[4] = { 1, 2, 3, 4 };
    EXPECT_FALSE(p_GetFileVersion(bare, w[0], w[1], w[2], w[3]));
    EXPECT_EQ(w[0] + w[1] + w[2] + w[3], 0);

    QString text = QStringLiteral("stale");
    // For a missing file the text is cleared, not left as "stale".
    p_GetFileVersionText(missing, 4, text);
    EXPECT_EQ(text, QString());
    // The file exists but carries no version: the parts are zeros.
    p_GetFileVersionText(bare, 3, text);
    EXPECT_EQ(text, QStringLiteral("0.0.0"));
}

} // namespace
