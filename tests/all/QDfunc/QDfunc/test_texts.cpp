/*
 * Table tests for text helpers: padding on either side, case-insensitive replace-all,
 * non-overlapping occurrence counting, and a lenient locale-aware text-to-number conversion. The
 * number tests switch the default QLocale through LocaleGuard, which restores the previous default
 * when it goes out of scope, so later tests keep their locale.
 */
#include "all/QDfunc/QDfunc.h"

#include <QLocale>

#include <gtest/gtest.h>

namespace {

TEST(Pad, Table)
{
    struct Case {
        char pad;
        const char* text;
        int length;
        const char* left;
        const char* right;
    };
    // Padding never truncates. A text already at or over the length, or a negative length, comes
    // back unchanged, and an empty text becomes length pad characters ("*", 2 gives "**").
    const Case cases[] = {
        { '0', "7", 3, "007", "700" },
        { ' ', "abcd", 3, "abcd", "abcd" },
        { '*', "", 2, "**", "**" },
        { 'x', "ab", 2, "ab", "ab" },
        { 'x', "ab", -1, "ab", "ab" },
    };
    for (const Case& c : cases) {
        // The outputs start non-empty, so equality proves the functions replace them rather than
        // append.
        QString left = QStringLiteral("stale"), right = QStringLiteral("stale");
        p_PadLeft(QChar::fromLatin1(c.pad), QString::fromUtf8(c.text), c.length, left);
        p_PadRight(QChar::fromLatin1(c.pad), QString::fromUtf8(c.text), c.length, right);
        EXPECT_EQ(left, QString::fromUtf8(c.left)) << c.text;
        EXPECT_EQ(right, QString::fromUtf8(c.right)) << c.text;
    }
}

TEST(ReplaceAll, IgnoresCase)
{
    struct Case {
        const char* text;
        const char* oldText;
        const char* newText;
        const char* result;
    };
    // An empty search text leaves the string unchanged. Case folding also covers Czech letters, as
    // "Šašek ŠAŠEK" shows.
    const Case cases[] = {
        { "C:\\Data\\ZHEVOR2012.GDB", "zhevor2012.gdb", "zhevor.gdb", "C:\\Data\\zhevor.gdb" },
        { "a\"\"b\"\"c", "\"\"", "xx", "axxbxxc" },
        { "Aaa", "a", "b", "bbb" },
        { "abc", "", "x", "abc" },
        { "Šašek ŠAŠEK", "šašek", "klaun", "klaun klaun" },
    };
    for (const Case& c : cases) {
        QString text = QString::fromUtf8(c.text);
        p_ReplaceAll(text, QString::fromUtf8(c.oldText), QString::fromUtf8(c.newText));
        EXPECT_EQ(text, QString::fromUtf8(c.result)) << c.text;
    }
}

TEST(CountOccurrences, Table)
{
    EXPECT_EQ(p_CountOccurrences(QStringLiteral("aa"), QStringLiteral("aaaa")), 2);
    // Matches do not overlap: in "aaa" a second "aa" would reuse the middle a, so the count is 1.
    EXPECT_EQ(p_CountOccurrences(QStringLiteral("aa"), QStringLiteral("aaa")), 1);
    // Unlike p_ReplaceAll, counting is case-sensitive: only the single capital A in "aAa" counts.
    EXPECT_EQ(p_CountOccurrences(QStringLiteral("A"), QStringLiteral("aAa")), 1);
    EXPECT_EQ(p_CountOccurrences(QString(), QStringLiteral("abc")), 0);
    EXPECT_EQ(p_CountOccurrences(QStringLiteral("x"), QString()), 0);
}

class LocaleGuard {
public:
    // old_ is default-constructed before this body runs, so it holds the previous default locale
    // that the destructor puts back.
    explicit LocaleGuard(const QLocale& locale) { QLocale::setDefault(locale); }
    ~LocaleGuard() { QLocale::setDefault(old_); }

private:
    QLocale old_;
};

TEST(StrToFloatLenient, CzechLocale)
{
    LocaleGuard guard(QLocale(QLocale::Czech, QLocale::CzechRepublic));
    // The rules the cases expect are these. Digits and the first decimal comma are kept, and later
    // commas are dropped ("1,2,3" gives 1.23). Any minus, before or after or repeated, makes the
    // value negative ("1-2-3" gives -123). A period is dropped ("3.5" gives 35). Text without
    // digits gives 0.
    const std::pair<const char*, double> cases[] = {
        { "1 234,5 Kč", 1234.5 },
        { "12-", -12.0 },
        { "-12", -12.0 },
        { "1,2,3", 1.23 },
        { ",5", 0.5 },
        { "--5", -5.0 },
        { "abc", 0.0 },
        { "", 0.0 },
        { "-", 0.0 },
        { "3.5", 35.0 },
        { "12,", 12.0 },
        { "1-2-3", -123.0 },
    };
    for (const auto& [text, value] : cases)
        EXPECT_DOUBLE_EQ(p_StrToFloatLenient(QString::fromUtf8(text)), value) << text;
}

TEST(StrToFloatLenient, DecimalPointLocaleRejectsComma)
{
    LocaleGuard guard(QLocale(QLocale::English, QLocale::UnitedStates));
    // With a decimal-point locale the comma makes the whole text unreadable, so it yields 0.
    // Space-grouped digits alone still read as 1234.
    EXPECT_DOUBLE_EQ(p_StrToFloatLenient(QStringLiteral("1 234,5")), 0.0);
    EXPECT_DOUBLE_EQ(p_StrToFloatLenient(QStringLiteral("1 234")), 1234.0);
}

} // namespace
