// The grid's rules from tables: stretching and resizing, hot-find texts,
// layout keys, literals, marking statements and the painters' icon maps and
// truth of values. The ORDER BY rewrite has its own tables (test_adbgrid_sql).
#include "controls/ADBGridCore.h"

#include <gtest/gtest.h>

#include <stdexcept>

using W = std::vector<int>;

// Reading the rows together, the client width less 4 is the room shared out in proportion to the
// widths: 504 leaves 500 for a total of 400, so every width grows by 1.25. At 404 the room already
// equals the total, so nothing changes.
TEST(GridWidths, StretchTable)
{
    // Each row gives the column widths, the client width and the widths the stretch must return.
    struct Case {
        W in;
        int client;
        W out;
    } cases[] = {
        { { 100, 100, 200 }, 404, { 100, 100, 200 } },
        { { 100, 100, 200 }, 504, { 125, 125, 250 } },
        { { 100, 100, 100, 100 }, 415, { 102, 103, 102, 103 } },
        { { 10, 1000 }, 400, { 22, 393 } }, // 3.9 would be 4: raised to the minimum
        { { 100, -1, 100 }, 203, { 100, -1, 100 } }, // hidden columns keep -1 and take no share
        { { 0, 0 }, 103, { 0, 0 } }, // no widths at all: nothing to share
        { {}, 300, {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ(p_StretchWidths(c.in, c.client), c.out) << c.client;
    // With the third argument true, the widths come back unchanged even where a client width of
    // 415 would stretch them.
    EXPECT_EQ(p_StretchWidths({ 100, 100, 200 }, 415, true), W({ 100, 100, 200 }));
}

// Only the last showing column takes the spare room, and a hidden -1 column after it stays as it
// is. A result of exactly 1 is accepted; one below 1 leaves every width as it was.
TEST(GridWidths, FillLastColumn)
{
    EXPECT_EQ(p_FillLastColumnWidths({ 100, 100, 150 }, 404), W({ 100, 100, 200 }));
    EXPECT_EQ(p_FillLastColumnWidths({ 100, 150, -1 }, 404), W({ 100, 301, -1 }));
    EXPECT_EQ(p_FillLastColumnWidths({ 400, 400 }, 404), W({ 400, 1 }));
    EXPECT_EQ(p_FillLastColumnWidths({ 500, 400 }, 404), W({ 500, 400 })) << "would end below 1";
}

// The width freed or taken by the drag is balanced by the next showing column, and each of the two
// keeps at least 22.
TEST(GridWidths, ResizeTable)
{
    // delta is the new width minus old, and old is the dragged column's width before the drag.
    struct Case {
        W in; // pWidths with the dragged width already applied
        int col, delta, old;
        W out;
    } cases[] = {
        { { 80, 100, 200 }, 0, -20, 100, { 80, 120, 200 } }, // narrower: the neighbour takes the difference
        { { 130, 100, 200 }, 0, 30, 100, { 130, 70, 200 } }, // wider: the neighbour gives it
        { { 10, 100, 200 }, 0, -90, 100, { 22, 178, 200 } }, // below 22: neighbour gets old - 22
        { { 200, 50, 200 }, 0, 100, 100, { 128, 22, 200 } }, // neighbour would end below 22
        { { 100, 100, 250 }, 2, 50, 200, { 100, 100, 200 } }, // the last column keeps its width
        { { 90, -1, 100, 200 }, 0, -10, 100,
            { 90, -1, 110, 200 } }, // next showing column, not the hidden one
        { { 100, 100, 250, -1 }, 2, 50, 200, { 100, 100, 200, -1 } },
    };
    for (const auto& c : cases) {
        // In the row {200, 50, 200}, the pair keeps its earlier sum of 100 + 50 = 150. The
        // neighbour is held at 22, so the dragged column is cut back to 150 - 22 = 128.
        const W out = p_ColumnResizedWidths(c.in, c.col, c.delta, c.old);
        EXPECT_EQ(out, c.out) << c.col << " " << c.delta;
        // Hidden columns are -1 and are skipped, but every showing column must keep the minimum
        // width after any resize.
        for (size_t i = 0; i < out.size(); ++i)
            if (out[i] >= 0) {
                EXPECT_GE(out[i], kMinColumnWidth);
            }
    }
}

// Leading zeros go from the numeric groups after a dot or a colon, as the expected text shows,
// while the "08" after the space keeps its zero.
TEST(GridFind, NormaliseAndZeros)
{
    EXPECT_EQ(p_NormalizeNumberText("05.03.2013 08:04"), "5.3.2013 08:4");
    EXPECT_EQ(p_NormalizeNumberText(""), "");
    EXPECT_EQ(p_NormalizeNumberText("5.3"), "5.3");
    // A run made only of zeros keeps a single zero rather than becoming empty.
    EXPECT_EQ(p_StripLeadingZeros("007"), "7");
    EXPECT_EQ(p_StripLeadingZeros("0"), "0");
    EXPECT_EQ(p_StripLeadingZeros("00"), "0");
    EXPECT_EQ(p_StripLeadingZeros("100"), "100");
}

// Each row gives the text before the key, the key, whether the key is taken and the text after it.
// A refused key leaves the text untouched.
TEST(GridFind, HotFindCharacters)
{
    struct Case {
        THotFindKind kind;
        QString before;
        QChar key;
        bool taken;
        QString after;
    } cases[] = {
        { THotFindKind::Number, "1", ',', true, "1," },
        { THotFindKind::Number, "1", '.', true, "1," },
        { THotFindKind::Number, "1,5", '.', false, "1,5" },
        { THotFindKind::Number, "1", 'a', false, "1" },
        { THotFindKind::Date, "5", '.', true, "5." },
        { THotFindKind::Date, "5.", 'x', false, "5." },
        { THotFindKind::Date, "5", ':', true, "5:" },
        { THotFindKind::Text, "Nov", QChar(0x017E), true, QString("Nov") + QChar(0x017E) },
        { THotFindKind::Text, "a", QChar(0x017F), false, "a" }, // beyond "ž"
        { THotFindKind::Text, "a", QChar(8), false, "a" },
    };
    for (const auto& c : cases) {
        QString t = c.before;
        EXPECT_EQ(p_HotFindAppend(c.kind, t, c.key), c.taken) << c.before.toStdString();
        EXPECT_EQ(t, c.after);
    }
}

TEST(GridTitle, ShortenedToFitBesideTheArrow)
{
    // Every character counts as 10 pixels, so the room divided by 10 is the number of characters
    // that fit.
    auto width = [](const QString& s) { return static_cast<int>(s.size()) * 10; };
    EXPECT_EQ(p_ShortenTitle("Přihlášen", 100, false, width), "Přihlášen");
    // The mark of the cut fits beside the arrow too, or it would be cut off.
    EXPECT_EQ(p_ShortenTitle("Přihlašovací jméno", 50, false, width), "Př...");
    // With the third argument true, the cut is marked by a single dot, so four letters fit in 50
    // instead of two.
    EXPECT_EQ(p_ShortenTitle("Přihlašovací jméno", 50, true, width), "Přih.");
    EXPECT_EQ(p_ShortenTitle("Přihlašovací jméno", 30, false, width), "...");
    // At 29 even the three-dot mark does not fit, so the result is empty.
    EXPECT_EQ(p_ShortenTitle("Přihlašovací jméno", 29, false, width), "");
    // Over every room from 0 to 199, the shortened title must never be wider than the room.
    for (int room = 0; room < 200; ++room)
        EXPECT_LE(width(p_ShortenTitle("Přihlašovací jméno", room, false, width)), room) << room;
}

// The identifier joins the form, the grid and an optional suffix with underscores, and an empty
// form still leaves its underscore.
TEST(GridLayout, IdentifierAndDiagnosticLines)
{
    EXPECT_EQ(p_GridIdentifier("frmLogged", "grdLogged", ""), "frmLogged_grdLogged");
    EXPECT_EQ(p_GridIdentifier("frmLogged", "grdLogged", "X"), "frmLogged_grdLogged_X");
    EXPECT_EQ(p_GridIdentifier("", "grdLogged", ""), "_grdLogged");
    // Each origin line starts with CR LF. It pads the name with fewer tabs as the name grows
    // longer: 3 tabs, then 2, then 1.
    EXPECT_EQ(p_OriginLine("LOGIN", "PRI.LOGIN"), "\r\nLOGIN: \t\t\tPRI.LOGIN");
    EXPECT_EQ(p_OriginLine("KOD_PROG", "PRI.KOD_PROG"), "\r\nKOD_PROG: \t\tPRI.KOD_PROG");
    EXPECT_EQ(p_OriginLine("VERY_LONG_NAME_X", "T.V"), "\r\nVERY_LONG_NAME_X: \tT.V");
    // A null value is written as <null>; otherwise the display text given as the third argument is
    // used.
    EXPECT_EQ(p_ValueLine("ID_SUB", QVariant(), ""), "\r\nID_SUB: <null>");
    EXPECT_EQ(p_ValueLine("ID_SUB", 5, "5"), "\r\nID_SUB: 5");
}

TEST(GridLiteral, CopyAndUnquote)
{
    // Each line is wrapped in quotes with a space at both ends, and apostrophes are doubled. Every
    // line except the last ends with a CR LF joiner.
    EXPECT_EQ(p_LiteralLines({ "A", "it's" }), QStringList({ "' A ' + #13#10 + ", "' it''s '" }));
    EXPECT_EQ(p_UnquoteLiteralLine("' a''b ' + #13#10 +"), " a'b ");
    // A line without quotes comes back as it is. Text outside the quotes, such as leading spaces
    // and the joiner, is dropped.
    EXPECT_EQ(p_UnquoteLiteralLine("no quotes here"), "no quotes here");
    EXPECT_EQ(p_UnquoteLiteralLine("  ' x ' + "), " x ");
    const QStringList original { "SELECT 'a' FROM T", "", "WHERE X = 'it''s'" };
    QStringList back;
    for (const QString& l : p_LiteralLines(original))
        back << p_UnquoteLiteralLine(l);
    // The round trip restores every line, even an empty one, with one space added at each end.
    for (qsizetype i = 0; i < original.size(); ++i)
        EXPECT_EQ(back.at(i), " " + original.at(i) + " ");
}

TEST(GridMarking, StatementsAndIdentifiers)
{
    // The user, the first value and the second value bind as :UZIV, :VALUE and :VALUE2. An empty
    // second name drops both its column and its condition.
    EXPECT_EQ(p_SelectionInsertSql("VYBER", "ID", "DRUH"),
        "insert into VYBER (UZIV, ID,DRUH) values (:UZIV,:VALUE,:VALUE2)");
    EXPECT_EQ(p_SelectionInsertSql("VYBER", "ID", ""), "insert into VYBER (UZIV, ID) values (:UZIV,:VALUE)");
    EXPECT_EQ(p_SelectionDeleteSql("VYBER", "ID", "DRUH"),
        "delete from VYBER where (UZIV=:UZIV) AND (ID=:VALUE) AND (DRUH=:VALUE2)");
    EXPECT_EQ(
        p_SelectionDeleteSql("VYBER", "ID", ""), "delete from VYBER where (UZIV=:UZIV) AND (ID=:VALUE)");
    EXPECT_EQ(p_SelectionDeleteAllSql("VYBER"), "delete from VYBER where (UZIV=:UZIV)");
    EXPECT_EQ(p_SelectionWhere(false, "", "DRUH"), "(UZIV=:UZIV) AND (DRUH=:VALUE2)");
    // Any table or column name that is not a plain identifier throws std::invalid_argument, and so
    // does an empty table name.
    EXPECT_THROW(p_SelectionInsertSql("VYBER; DROP TABLE X", "ID", ""), std::invalid_argument);
    EXPECT_THROW(p_SelectionDeleteSql("VYBER", "ID)=1 OR (1", ""), std::invalid_argument);
    EXPECT_THROW(p_SelectionDeleteAllSql(""), std::invalid_argument);
    EXPECT_TRUE(p_ConfirmUnmarkAllText("zmena_vyber").contains("skladové pohyby"));
    EXPECT_EQ(p_ConfirmUnmarkAllText("VYBER"), "Opravdu si přejete odznačit veškeré záznamy?");
}

TEST(GridPainters, IconMaps)
{
    EXPECT_EQ(p_TypSklPohybuIndex(3, "I", "K"), 90) << "sign wins";
    EXPECT_EQ(p_TypSklPohybuIndex(QVariant(), "I", "K"), 91);
    EXPECT_EQ(p_TypSklPohybuIndex(QVariant(), "I", "Sklad"), 88);
    EXPECT_EQ(p_TypSklPohybuIndex(QVariant(), "O", "A"), 90);
    EXPECT_EQ(p_TypSklPohybuIndex(QVariant(), "O", "M"), 89);
    EXPECT_EQ(p_TypSklPohybuIndex(QVariant(), "O", "S"), -1);
    EXPECT_EQ(p_TypSklPohybuIndex(QVariant(), "X", ""), 92);
    EXPECT_EQ(p_TypSklPohybuIndex(QVariant(), "I", ""), -1);
    EXPECT_EQ(p_TypSklPohybuIndex(7, "I", "A"), -1);
    struct F {
        const char* faze;
        int index;
    } faze[] = { { "A", 82 }, { "L", 82 }, { "-H-", 83 }, { "J", 83 }, { "-I-", 84 }, { "F", 84 },
        { "M", 85 }, { "V", 85 }, { "-K-", 81 }, { "N", 81 }, { "S", 86 }, { "", -1 }, { "Q", -1 } };
    for (const auto& f : faze)
        EXPECT_EQ(p_FazeSklPohybuIndex(f.faze), f.index) << f.faze;
    // asked counts the calls to the lookup, so the test can check when the lookup runs.
    int asked = 0;
    auto typ = [&] {
        ++asked;
        return QString("M");
    };
    EXPECT_EQ(p_TypSubjektuIndex("F", true, typ), 62);
    EXPECT_EQ(p_TypSubjektuIndex("Z", true, typ), 66);
    EXPECT_EQ(p_TypSubjektuIndex("B", true, typ), 64);
    EXPECT_EQ(asked, 0) << "own subjects need no query";
    // With the flag false, the lookup runs and its answer M takes part in the choice of icon.
    EXPECT_EQ(p_TypSubjektuIndex("F", false, typ), 65);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(p_TypSubjektuIndex("O", false, typ), 69);
    EXPECT_EQ(p_TypSubjektuIndex("X", false, typ), 68);
    EXPECT_EQ(p_TypSubjektuIndex("?", false, typ), -1);
    EXPECT_EQ(p_SubjectTypeIcon("Z"), 67);
    EXPECT_EQ(p_SubjectTypeIcon(""), 63);
    EXPECT_EQ(p_ItemTypeIcon("O"), 97);
    EXPECT_EQ(p_ItemTypeIcon("S"), 108);
    EXPECT_EQ(p_MovementSignIcon(2), 89);
}

// A text is checked only as "X": QVariant would take "N" for true.
TEST(GridPainters, TruthOfValues)
{
    // A text counts as true only when it is X, and trailing spaces are allowed. Numbers are true
    // when non-zero, and both a null value and a null string are false.
    const std::pair<QVariant, bool> cases[] = { { QVariant(), false },
        { QVariant(QMetaType::fromType<QString>()), false }, { "X", true }, { "X ", true }, { "N", false },
        { "x", false }, { "F", false }, { "0", false }, { "", false }, { "ANO", false }, { true, true },
        { false, false }, { 1, true }, { 0, false }, { 2.5, true }, { 0.0, false }, { qint64(-1), true } };
    for (const auto& [value, truth] : cases)
        EXPECT_EQ(p_IsTrueValue(value), truth) << value.toString().toStdString();
}
