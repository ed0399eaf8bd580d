/*
 * Tests the image-list buttons and small controls. Glyphs come from a TImageList, with a sibling
 * list named with "dis" appended that, when it holds the index, adds a second gray look. The tests
 * also cover TASpeedButton's hidden caption, the drop-down arrow and margin geometry, the button
 * layout helper, the drop-down menu's click and painting behaviour, TAImage pictures, TACheckBox
 * Enter handling, and TAPanel and TARadioButton defaults. Lists builds a main list of four images
 * and, on request, a gray sibling. The shared lists come from dmQxrImgList.
 */
#include "controls/ABitBtn.h"
#include "controls/ACheckBox.h"
#include "controls/AImage.h"
#include "controls/APanel.h"
#include "controls/ARadioButton.h"
#include "controls/ASpeedButton.h"
#include "controls/dQxrImgList.h"
#include "controls/uAKomponenty.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// An owner with a list and, optionally, its "dis" sibling holding fewer
// images.
struct Lists {
    // Image i is filled with red 40*i, so a pixel colour tells which index was used: index 1 gives
    // (40, 0, 0). The sibling's images are all gray. Both lists are children of owner, so they are
    // deleted with this object.
    explicit Lists(int disCount)
    {
        list = new TImageList(16, 16, &owner);
        list->setObjectName("imgTest");
        for (int i = 0; i < 4; ++i) {
            QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
            image.fill(QColor(40 * i, 0, 0));
            list->Add(image);
        }
        if (disCount > 0) {
            dis = new TImageList(16, 16, &owner);
            dis->setObjectName("imgTestdis");
            for (int i = 0; i < disCount; ++i) {
                QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
                image.fill(Qt::gray);
                dis->Add(image);
            }
        }
    }
    QObject owner;
    TImageList* list = nullptr;
    TImageList* dis = nullptr;
};

} // namespace

// Index 1, with two sibling images, gives a 32x16 glyph: its left half comes from the main list
// and its right half is gray. Index 3 is past the sibling's two images, so the glyph is 16x16.
// Index 7 is past the main list's four images, so there is no glyph, yet the index is kept.
TEST(BitBtn, GlyphFromListWithDisabledHalf)
{
    Lists lists(2);
    TABitBtn button;
    EXPECT_EQ(button.ImageIndex(), -1);
    button.setImages(lists.list);
    button.setImageIndex(1);
    EXPECT_EQ(button.NumGlyphs(), 2);
    EXPECT_EQ(button.Glyph().image.size(), QSize(32, 16));
    EXPECT_EQ(button.Glyph().image.pixelColor(0, 0), QColor(40, 0, 0));
    EXPECT_EQ(button.Glyph().image.pixelColor(16, 0), QColor(Qt::gray));
    EXPECT_FALSE(button.icon().isNull());

    // The "dis" list holds too few images for index 3: one look only.
    button.setImageIndex(3);
    EXPECT_EQ(button.NumGlyphs(), 1);
    EXPECT_EQ(button.Glyph().image.size(), QSize(16, 16));

    // Beyond the count: no glyph, the index stays.
    button.setImageIndex(7);
    EXPECT_TRUE(button.Glyph().isEmpty());
    EXPECT_EQ(button.ImageIndex(), 7);

    // After loading a negative index resets to -1.
    button.Loaded();
    button.setImageIndex(-5);
    EXPECT_EQ(button.ImageIndex(), -1);
    EXPECT_TRUE(button.Glyph().isEmpty());
}

TEST(BitBtn, WithoutDisSiblingOneLook)
{
    Lists lists(0);
    TABitBtn button;
    button.setImages(lists.list);
    button.setImageIndex(0);
    EXPECT_EQ(button.NumGlyphs(), 1);
    // Before loading, a missing list changes nothing.
    TABitBtn other;
    other.setImageIndex(2);
    EXPECT_EQ(other.ImageIndex(), 2);
    EXPECT_TRUE(other.Glyph().isEmpty());
}

// The shared module supplies both the 16-pixel list and its disabled sibling, so the Storno glyph
// has two looks. The second half is the disabled list's image.
TEST(BitBtn, SharedListsGiveTheStornoButton)
{
    TABitBtn button;
    button.setImages(dmQxrImgList->imgList16);
    button.setImageIndex(TdmQxrImgList::idxStorno);
    EXPECT_EQ(button.NumGlyphs(), 2);
    EXPECT_EQ(button.Glyph().image.copy(16, 0, 16, 16), dmQxrImgList->imgList16dis->Image(44));
}

// While ShowCaption is false, setText only stores the text and Caption stays empty. Turning it on
// shows the stored text. Setting the same value twice keeps the stored text.
TEST(SpeedButton, CaptionIsStoredWhileHidden)
{
    TASpeedButton button;
    EXPECT_TRUE(button.ShowCaption());
    EXPECT_EQ(button.DropdownBtnWidth(), 16);
    EXPECT_EQ(button.DropdownMenu(), nullptr);
    EXPECT_EQ(button.ImageIndex(), -1);
    button.setShowCaption(false);
    button.setText("OK");
    EXPECT_EQ(button.Caption(), "");
    EXPECT_EQ(button.StoredCaption(), "OK");
    button.setShowCaption(false);
    EXPECT_EQ(button.StoredCaption(), "OK");
    button.setShowCaption(true);
    EXPECT_EQ(button.Caption(), "OK");
    button.setText("Jiný");
    EXPECT_EQ(button.StoredCaption(), "Jiný");
    EXPECT_EQ(button.Caption(), "Jiný");
}

TEST(SpeedButton, ImagesAndCanvasLockReleased)
{
    Lists lists(4);
    TASpeedButton button;
    button.setImages(lists.list);
    button.setImageIndex(2);
    EXPECT_EQ(button.NumGlyphs(), 2);
    // LockCount 0 means no canvas lock is still held after the glyph was built.
    EXPECT_EQ(TCanvasLock::LockCount(&button), 0);
    button.Loaded();
    button.setImages(nullptr);
    EXPECT_EQ(button.ImageIndex(), -1);
    EXPECT_TRUE(button.Glyph().isEmpty());
}

// The arrow is three points: its tip and the two ends of its top edge, 4 wide and 2 high. For W 60
// and part 16, the centre is 60 - 16/2 = 52. The flat variant moves the tip one pixel right and
// down.
TEST(SpeedButton, DropDownGeometry)
{
    // A button 60 wide, drop-down part 16, not flat: arrow centred on x = 52.
    const QPolygon arrow = p_DropDownArrow(60, 22, 16, false);
    EXPECT_EQ(arrow.at(0), QPoint(52, 12));
    EXPECT_EQ(arrow.at(1), QPoint(54, 10));
    EXPECT_EQ(arrow.at(2), QPoint(50, 10));
    EXPECT_EQ(p_DropDownArrow(60, 22, 16, true).at(0), QPoint(53, 13));

    // Going by the row comments, a non-flat margin subtracts 4 and a flat one 2: (60-16-16)/2 = 14
    // gives 10 and 12. A negative result becomes 0. A glyph-right margin is at least the part
    // width, or that width plus 3 when flat.
    struct Case {
        TButtonLayout layout;
        int W, H, D, g, h, t, th;
        bool flat;
        int margin;
    } cases[] = {
        { blGlyphLeft, 60, 22, 16, 16, 16, 0, 0, false, 10 }, // (60-16-16)/2-4
        { blGlyphLeft, 60, 22, 16, 16, 16, 0, 0, true, 12 },
        { blGlyphLeft, 100, 22, 16, 16, 16, 30, 13, false, 15 }, // (100-16-16-30)/2-4
        { blGlyphLeft, 30, 22, 16, 16, 16, 0, 0, false, 0 }, // negative becomes 0
        { blGlyphRight, 60, 22, 16, 16, 16, 0, 0, false, 26 }, // 14+16-4
        { blGlyphRight, 60, 22, 16, 16, 16, 30, 13, false, 16 }, // -1+16-4 = 11 < 16: raised to 16
        { blGlyphRight, 60, 22, 16, 16, 16, 30, 13, true, 19 }, // flat: 16+3
        { blGlyphTop, 60, 40, 16, 16, 16, 0, 0, false, 8 }, // (40-16)/2-4
        { blGlyphBottom, 60, 40, 16, 16, 16, 30, 13, true, 3 }, // (40-16-13)/2-2
    };
    for (const Case& c : cases)
        EXPECT_EQ(p_DropDownMargin(c.layout, c.W, c.H, c.D, c.g, c.h, c.t, c.th, c.flat), c.margin)
            << "layout " << c.layout << " W " << c.W << " t " << c.t << " flat " << c.flat;
}

TEST(SpeedButton, ClassicLayoutCentresGlyphAndCaption)
{
    const QRect client(4, 4, 52, 14);
    // Trace: the client is 52 wide at x 4 and the glyph 16, so margin -1 centres the glyph at 4 +
    // (52-16)/2 = 22. With margin 10 the glyph starts at 4+10 = 14, and the text follows after the
    // glyph and a spacing of 4. For blGlyphRight the glyph ends 10 from the right edge, at x 30,
    // and the text ends 4 before it, at x 6.
    TButtonLayoutResult r = p_CalcButtonLayout(client, QSize(16, 16), QSize(), blGlyphLeft, -1, 4);
    EXPECT_EQ(r.glyphPos, QPoint(4 + 18, 4)); // -1 div 2 is 0
    r = p_CalcButtonLayout(client, QSize(16, 16), QSize(20, 10), blGlyphLeft, 10, 4);
    EXPECT_EQ(r.glyphPos.x(), 14);
    EXPECT_EQ(r.textPos.x(), 14 + 16 + 4);
    r = p_CalcButtonLayout(client, QSize(16, 16), QSize(20, 10), blGlyphRight, 10, 4);
    EXPECT_EQ(r.glyphPos.x(), 4 + 52 - 10 - 16);
    EXPECT_EQ(r.textPos.x(), r.glyphPos.x() - 4 - 20);
}

// The 60x22 button gets a one-item drop-down menu and is shown inside a 200x100 window, so clicks
// and grabs act on real geometry.
class SpeedButtonMenu : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.resize(200, 100);
        button = new TASpeedButton(&window);
        button->setGeometry(10, 10, 60, 22);
        button->setText("Akce");
        menu = new QMenu(&window);
        menu->addAction("Položka");
        button->setDropdownMenu(menu);
        window.show();
        QApplication::processEvents();
    }
    QWidget window;
    TASpeedButton* button = nullptr;
    QMenu* menu = nullptr;
};

TEST_F(SpeedButtonMenu, ClickOnTheDropDownPartOpensTheMenuWithoutClick)
{
    QSignalSpy clicked(button, &QAbstractButton::clicked);
    bool droppedWhileOpen = false;
    QPoint menuPos;
    // The timer fires while the menu is open. It records Dropped and the menu's position, then
    // closes the menu so mouseClick can return.
    QTimer::singleShot(20, [&] {
        droppedWhileOpen = button->Dropped();
        menuPos = menu->pos();
        menu->close();
    });
    // x 50 lies in the 16-wide drop-down part, which starts at 44. x 40 lies left of it.
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(50, 10));
    EXPECT_TRUE(droppedWhileOpen);
    EXPECT_FALSE(button->Dropped());
    EXPECT_EQ(menuPos, button->mapToGlobal(QPoint(0, button->height() - 1)));
    EXPECT_EQ(clicked.count(), 0);

    // Left of the part: an ordinary click.
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(40, 10));
    EXPECT_EQ(clicked.count(), 1);
}

TEST_F(SpeedButtonMenu, FreedMenuDetachesAndPaintingSetsTheMargin)
{
    // Painting sets Margin. The expected value uses no glyph and the caption's size measured with
    // mnemonics shown.
    button->repaint();
    EXPECT_EQ(button->Margin(),
        p_DropDownMargin(blGlyphLeft, 60, 22, 16, 0, 0,
            button->fontMetrics().size(Qt::TextShowMnemonic, "Akce").width(),
            button->fontMetrics().size(Qt::TextShowMnemonic, "Akce").height(), false));
    EXPECT_EQ(TCanvasLock::LockCount(button), 0);
    // Deleting the menu clears DropdownMenu on the button, after which a click on the part is an
    // ordinary click.
    delete menu;
    EXPECT_EQ(button->DropdownMenu(), nullptr);
    QSignalSpy clicked(button, &QAbstractButton::clicked);
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(50, 10));
    EXPECT_EQ(clicked.count(), 1);
}

TEST_F(SpeedButtonMenu, ArrowIsPaintedAtItsPlace)
{
    // 60 wide, part 16, not flat: the arrow's tip at (52, 12), its top edge
    // from x 50 to 54 on y 10; black when enabled, the shadow colour when not.
    auto dark = [](QRgb px) { return qGray(px) < 60; };
    // The rendered button is grabbed, so pixels can be read at the positions p_DropDownArrow
    // gives.
    const QImage up = button->grab().toImage();
    EXPECT_TRUE(dark(up.pixel(52, 11)));
    EXPECT_TRUE(dark(up.pixel(52, 12)));
    EXPECT_TRUE(dark(up.pixel(50, 10)));
    EXPECT_TRUE(dark(up.pixel(54, 10)));
    EXPECT_FALSE(dark(up.pixel(52, 14)));
    EXPECT_FALSE(dark(up.pixel(52, 8)));
    EXPECT_FALSE(dark(up.pixel(47, 11)));

    // When the button is down, the arrow shifts one pixel right and down, so (52, 9) is no longer
    // covered.
    button->setDown(true);
    const QImage down = button->grab().toImage();
    EXPECT_TRUE(dark(down.pixel(53, 13))); // one pixel right and down
    EXPECT_FALSE(dark(down.pixel(52, 9)));
    button->setDown(false);

    // When disabled, the arrow is no longer dark, but it still differs from the background just
    // below it.
    button->setEnabled(false);
    const QImage disabled = button->grab().toImage();
    EXPECT_FALSE(dark(disabled.pixel(52, 11)));
    EXPECT_NE(disabled.pixel(52, 11), disabled.pixel(52, 15)); // still drawn
}

TEST(Image, PictureFromTheList)
{
    TAImage image;
    image.setImageList(dmQxrImgList->imgList32);
    EXPECT_EQ(image.ImageIndex(), -1);
    EXPECT_TRUE(image.Picture().isNull());
    // An index held by the list gives its image. Index 117 gives a null picture.
    image.setImageIndex(53);
    EXPECT_EQ(image.Picture(), dmQxrImgList->imgList32->Image(53));
    image.setImageIndex(117);
    EXPECT_TRUE(image.Picture().isNull());
}

TEST(CheckBox, EnterMovesOnWithoutTheDefaultButton)
{
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* box = new TACheckBox("Volba", &dialog);
    auto* next = new QLineEdit(&dialog);
    auto* ok = new QPushButton("OK", &dialog);
    ok->setDefault(true);
    layout->addWidget(box);
    layout->addWidget(next);
    layout->addWidget(ok);
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    box->setFocus();
    QSignalSpy clicked(ok, &QPushButton::clicked);
    EXPECT_TRUE(box->EnterIsTab());
    // Return must move the focus on without toggling the box and without clicking the default OK
    // button.
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), next);
    EXPECT_EQ(clicked.count(), 0);
    EXPECT_FALSE(box->isChecked());
}

TEST(Panel, StartsWithoutBevelAndCaption)
{
    TAPanel panel;
    EXPECT_EQ(panel.BevelOuter(), bvNone);
    EXPECT_TRUE(panel.Caption().isEmpty());
    // The radio button keeps its caption, diacritics included.
    TARadioButton radio("Tento počítač");
    EXPECT_EQ(radio.text(), "Tento počítač");
}

TEST(SpeedButton, MenuOwnedByTheButtonDiesWithIt)
{
    // The menu's destroyed signal arrives while the button is being destroyed;
    // it must not touch the button (a use after free under valgrind before).
    auto* button = new TASpeedButton;
    // The menu is the button's child, so Qt deletes it as part of deleting the button. The test
    // passes as long as that does not crash.
    auto* menu = new QMenu(button);
    button->setDropdownMenu(menu);
    delete button;
    SUCCEED();
}
