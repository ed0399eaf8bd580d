#pragma once
// The maker's image button: a push button whose glyph comes from an image
// list by index, with the disabled look from the sibling "dis" list.

#include <QImage>
#include <QPointer>
#include <QPushButton>

#include "controls/ImageList.h"

// The glyph of a button built from an image list: one picture, or the
// enabled and the disabled picture side by side (NumGlyphs 2).
struct TGlyph {
    QImage image;
    int numGlyphs = 1;
    bool isEmpty() const { return image.isNull(); }
};

// Builds the glyph of image pIndex of pImages. pLockCanvas is taken while an
// image is drawn into the glyph.
TGlyph p_GlyphFromList(const TImageList* pImages, int pIndex, bool pLockGlyphCanvas);

class TABitBtn : public QPushButton {
    Q_OBJECT
public:
    explicit TABitBtn(QWidget* AOwner = nullptr);

    TImageList* Images() const { return FImages; }
    void setImages(TImageList* pValue);
    int ImageIndex() const { return FImageIndex; }
    void setImageIndex(int pValue);

    const TGlyph& Glyph() const { return fGlyph; }
    int NumGlyphs() const { return fGlyph.numGlyphs; }

    // The end of the set-up: from now on a missing list or a negative index
    // resets ImageIndex to -1. Runs by itself when the button is first shown.
    void Loaded();
    bool IsLoaded() const { return FLoaded; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void p_BuildGlyph();
    void p_ApplyGlyph();

    QPointer<TImageList> FImages;
    int FImageIndex = -1;
    bool FLoaded = false;
    TGlyph fGlyph;
};
