// The delimited text format of the dataset exchange.
#include "database/ADBTxtFormat.h"

#include <gtest/gtest.h>

TEST(ADBTxtFormat, QuoteAndSplitRoundTrip)
{
    const QStringList values { "plain", "with\ttab", "with \"quotes\"", "", "a,b", "  padded  ", "\"",
        "řádek\r\ndva" };
    for (const QChar delim : { QChar('\t'), QChar(','), QChar(';') }) {
        // For each delimiter, joining then splitting gives back every value, including tabs,
        // quotes, empty values, the delimiter itself, padding and CRLF.
        const QString line = p_JoinLine(values, delim);
        EXPECT_EQ(p_SplitLine(line, delim), values) << line.toStdString();
    }
    // A quote inside a value is doubled: a"b becomes "a""b".
    EXPECT_EQ(p_QuoteField("a\"b"), "\"a\"\"b\"");
    EXPECT_EQ(p_JoinLine({ "3" }, '\t'), "\"3\"");
}

TEST(ADBTxtFormat, SplitTrimsUnquotedParts)
{
    // Unquoted parts are trimmed (" 1 " gives "1"). An empty line yields one empty field, and a
    // trailing delimiter adds an empty last field.
    EXPECT_EQ(p_SplitLine(" 1 , x ,\"y\"", ','), (QStringList { "1", "x", "y" }));
    EXPECT_EQ(p_SplitLine("", ','), (QStringList { "" }));
    EXPECT_EQ(p_SplitLine("a,", ','), (QStringList { "a", "" }));
}

TEST(ADBTxtFormat, RecordsSpanLineBreaksInsideQuotes)
{
    const QString text = "\"2\"\r\n\"1\"\t\"první\r\ndruhý\"\r\n\"2\"\t\"x\"\r\n";
    // The CRLF inside quotes stays within record 1; a bare LF still separates records, and empty
    // text yields none.
    const QStringList recs = p_SplitRecords(text);
    ASSERT_EQ(recs.size(), 3);
    EXPECT_EQ(recs[0], "\"2\"");
    EXPECT_EQ(p_SplitLine(recs[1], '\t'), (QStringList { "1", "první\r\ndruhý" }));
    EXPECT_EQ(recs[2], "\"2\"\t\"x\"");
    EXPECT_EQ(p_SplitRecords("a\nb").size(), 2);
    EXPECT_TRUE(p_SplitRecords("").isEmpty());
}

TEST(ADBTxtFormat, SideFileName)
{
    // Everything from the last dot is replaced, even a dot in a folder name: "c:\a.b\data" gives
    // "c:\a.mem". A name with no dot gets the extension appended.
    EXPECT_EQ(p_ChangeExt("c:\\a.b\\data", "mem"), "c:\\a.mem");
    EXPECT_EQ(p_ChangeExt("/tmp/data.txt", "mem"), "/tmp/data.mem");
    EXPECT_EQ(p_ChangeExt("data", "mem"), "data.mem");
    EXPECT_EQ(p_StripExt("x.y.z"), "x.y");
}

TEST(ADBTxtFormat, LineNumberOfEntry)
{
    // Only digits followed by ". " count; a bare number, a missing number or letters give 0.
    EXPECT_EQ(p_LineNoOf("12. Údaj: X, Hodnota: y, Chyba: z"), 12);
    EXPECT_EQ(p_LineNoOf("12"), 0);
    EXPECT_EQ(p_LineNoOf(".5"), 0);
    EXPECT_EQ(p_LineNoOf("ab. c"), 0);
    EXPECT_EQ(p_LineNoOf(""), 0);
}

TEST(ADBTxtFormat, CommaTextRoundTrip)
{
    const QStringList entries { "12. Údaj: X, Hodnota: \"y\", Chyba: z", "3", "", "4. a" };
    // Quotes, commas and empty entries inside the list survive the trip to comma text and back.
    EXPECT_EQ(p_FromCommaText(p_ToCommaText(entries)), entries);
    EXPECT_EQ(p_FromCommaText("1,2,3"), (QStringList { "1", "2", "3" }));
    EXPECT_TRUE(p_FromCommaText("").isEmpty());
}

TEST(ADBTxtFormat, DecimalSeparator)
{
    // The given separator replaces the other one; text that already uses it is left unchanged.
    EXPECT_EQ(p_AdjustDecimalSeparator("12,5", '.'), "12.5");
    EXPECT_EQ(p_AdjustDecimalSeparator("12.5", ','), "12,5");
    EXPECT_EQ(p_AdjustDecimalSeparator("12.5", '.'), "12.5");
}
