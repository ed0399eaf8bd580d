/*
 * Tests the shared image lists. It checks that the global dmQxrImgList already exists and that
 * calling p_InitQxrImgList again keeps the same object. It checks that each list has a fixed name,
 * picture size, count and disabled partner. It checks that the indices used elsewhere hold visible
 * pictures whose disabled versions equal p_DisabledLook of the enabled one, and that indices
 * outside a list draw nothing. hasPixels is the common test of "something was drawn".
 */
#include "controls/dQxrImgList.h"

#include <QPainter>

#include <gtest/gtest.h>

namespace {

// Scans row by row and returns at the first pixel with non-zero alpha; a null image has no rows,
// so it yields false.
bool hasPixels(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0)
                return true;
    return false;
}

} // namespace

TEST(QxrImgList, CreatedWithTheApplicationAndOnlyOnce)
{
    ASSERT_NE(dmQxrImgList, nullptr);
    TdmQxrImgList* first = dmQxrImgList;
    // A second initialisation must keep the existing object rather than replace it.
    p_InitQxrImgList();
    EXPECT_EQ(dmQxrImgList, first);
}

TEST(QxrImgList, ListsHaveTheirSizesAndCounts)
{
    // Exact counts are pinned, so adding or removing a picture in a list means updating its row
    // here.
    struct Case {
        const TImageList* list;
        const char* name;
        int width, height, count;
    } cases[] = {
        { dmQxrImgList->imgList16, "imgList16", 16, 16, 295 },
        { dmQxrImgList->imgList32, "imgList32", 32, 32, 117 },
        { dmQxrImgList->imgList16dis, "imgList16dis", 16, 16, 295 },
        { dmQxrImgList->imgList32dis, "imgList32dis", 32, 32, 115 },
        { dmQxrImgList->imgList33_19, "imgList33_19", 33, 19, 3 },
        { dmQxrImgList->imgList20, "imgList20", 20, 20, 1 },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.list->objectName(), c.name);
        EXPECT_EQ(c.list->Width(), c.width) << c.name;
        EXPECT_EQ(c.list->Height(), c.height) << c.name;
        EXPECT_EQ(c.list->Count(), c.count) << c.name;
    }
    // Only the 16- and 32-pixel lists are paired with a disabled list; imgList20 has none.
    EXPECT_EQ(dmQxrImgList->imgList16->DisabledList(), dmQxrImgList->imgList16dis);
    EXPECT_EQ(dmQxrImgList->imgList32->DisabledList(), dmQxrImgList->imgList32dis);
    EXPECT_EQ(dmQxrImgList->imgList20->DisabledList(), nullptr);
}

TEST(QxrImgList, EveryNamedIndexHasAPictureAndItsDisabledLook)
{
    const int named16[] = { 5, 8, 13, 18, 19, 26, 41, 42, 43, 44, 46, 52, 62, 63, 64, 65, 66, 67, 68, 69, 81,
        82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 92, 97, 108, 115, 122, 189, 269 };
    for (int index : named16) {
        const QImage enabled = dmQxrImgList->imgList16->Image(index);
        const QImage disabled = dmQxrImgList->imgList16dis->Image(index);
        EXPECT_TRUE(hasPixels(enabled)) << index;
        EXPECT_TRUE(hasPixels(disabled)) << index;
        // The disabled picture must be exactly p_DisabledLook of the enabled one and also differ
        // from it, so a look that returns its input unchanged fails.
        EXPECT_EQ(disabled, p_DisabledLook(enabled)) << index;
        EXPECT_NE(disabled, enabled) << index;
    }
    for (int index : { 49, 53 }) {
        EXPECT_TRUE(hasPixels(dmQxrImgList->imgList32->Image(index))) << index;
        EXPECT_TRUE(hasPixels(dmQxrImgList->imgList32dis->Image(index))) << index;
    }
    // Pictures of different meaning differ.
    EXPECT_NE(dmQxrImgList->imgList16->Image(43), dmQxrImgList->imgList16->Image(44));
    EXPECT_NE(dmQxrImgList->imgList16->Image(41), dmQxrImgList->imgList16->Image(42));
}

TEST(QxrImgList, DrawingOutsideTheListDrawsNothing)
{
    QImage canvas(16, 16, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    // With 295 pictures the valid indices are 0..294, so 295 is one past the end and -1 is below
    // it; both must refuse to draw.
    EXPECT_FALSE(dmQxrImgList->imgList16->Draw(painter, 0, 0, 295));
    EXPECT_FALSE(dmQxrImgList->imgList16->Draw(painter, 0, 0, -1));
    EXPECT_TRUE(dmQxrImgList->imgList16->Draw(painter, 0, 0, 44));
    painter.end();
    // The canvas started transparent, so any visible pixel comes from drawing index 44.
    EXPECT_TRUE(hasPixels(canvas));
    // Asking for the index equal to Count gives a null image rather than a picture.
    EXPECT_TRUE(dmQxrImgList->imgList16->Image(295).isNull());
}
