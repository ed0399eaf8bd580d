/*
 * Turns one entry of an image list into the icon of a push button. p_GlyphFromList draws the entry
 * into one image strip, with the disabled list's entry beside it when that list has one. Each
 * setter rebuilds that strip through p_BuildGlyph, and p_ApplyGlyph cuts it into the icon's
 * enabled and disabled pixmaps.
 */
#include "controls/ABitBtn.h"

#include "controls/ImageList.h"
#include "controls/uAKomponenty.h"

#include <QIcon>
#include <QPainter>
#include <QPixmap>

TGlyph p_GlyphFromList(const TImageList* pImages, int pIndex, bool pLockGlyphCanvas)
{
    TGlyph glyph;
    if (!pImages || pIndex < 0 || pIndex > pImages->Count() - 1)
        return glyph;
    const TImageList* dis = pImages->DisabledList();
    // The disabled look is used only when the disabled list reaches pIndex. Example: width 16
    // gives a 32-wide strip, with the normal look at x 0 and the disabled look at x 16.
    const bool twoLooks = dis && dis->Count() > pIndex;
    const int width = twoLooks ? 2 * dis->Width() : pImages->Width();
    const int height = twoLooks ? dis->Height() : pImages->Height();
    glyph.image = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
    glyph.image.fill(Qt::transparent);
    QPainter painter(&glyph.image);
    auto drawOne = [&](const TImageList* list, int x) {
        if (pLockGlyphCanvas) {
            TCanvasLock::Guard lock(&glyph.image);
            list->Draw(painter, x, 0, pIndex);
        } else {
            list->Draw(painter, x, 0, pIndex);
        }
    };
    drawOne(pImages, 0);
    glyph.numGlyphs = 1;
    if (twoLooks) {
        drawOne(dis, dis->Width());
        glyph.numGlyphs = 2;
    }
    return glyph;
}

TABitBtn::TABitBtn(QWidget* AOwner)
    : QPushButton(AOwner)
{
    // Set before setImageIndex, because p_BuildGlyph reads FLoaded.
    FLoaded = false;
    setImageIndex(-1);
}

void TABitBtn::setImages(TImageList* pValue)
{
    FImages = pValue;
    p_BuildGlyph();
}

void TABitBtn::setImageIndex(int pValue)
{
    FImageIndex = pValue;
    p_BuildGlyph();
}

void TABitBtn::Loaded() { FLoaded = true; }

void TABitBtn::showEvent(QShowEvent* event)
{
    if (!FLoaded)
        Loaded();
    QPushButton::showEvent(event);
}

void TABitBtn::p_BuildGlyph()
{
    // Before loading, a missing list leaves the glyph as it is. After loading, a missing list or a
    // negative index clears it and resets the index to -1.
    if ((FImages && FImageIndex >= 0) || !FLoaded) {
        if (!FImages)
            return;
        fGlyph = p_GlyphFromList(FImages, FImageIndex, true);
    } else {
        FImageIndex = -1;
        fGlyph = TGlyph();
    }
    p_ApplyGlyph();
}

void TABitBtn::p_ApplyGlyph()
{
    QIcon icon;
    if (!fGlyph.isEmpty()) {
        // The strip holds numGlyphs equal looks side by side, so the width of one look is its
        // share of the strip.
        const int w = fGlyph.image.width() / fGlyph.numGlyphs;
        const QPixmap enabled = QPixmap::fromImage(fGlyph.image.copy(0, 0, w, fGlyph.image.height()));
        icon.addPixmap(enabled, QIcon::Normal);
        icon.addPixmap(enabled, QIcon::Active);
        if (fGlyph.numGlyphs == 2)
            icon.addPixmap(
                QPixmap::fromImage(fGlyph.image.copy(w, 0, w, fGlyph.image.height())), QIcon::Disabled);
        setIconSize(QSize(w, fGlyph.image.height()));
    }
    setIcon(icon);
    update();
}
