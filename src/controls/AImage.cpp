/*
 * Shows one image of an image list in a label. Each change of list or index rebuilds the stored
 * picture, and the label is cleared when the index is outside the list or the list is gone.
 */
#include "controls/AImage.h"

#include "controls/ImageList.h"

#include <QPixmap>

TAImage::TAImage(QWidget* AOwner)
    : QLabel(AOwner)
{
    FImageIndex = -1;
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    p_UpdatePicture();
}

void TAImage::setImageList(TImageList* pValue)
{
    FImageList = pValue;
    p_UpdatePicture();
}

void TAImage::setImageIndex(int pValue)
{
    FImageIndex = pValue;
    p_UpdatePicture();
}

void TAImage::p_UpdatePicture()
{
    fPicture = QImage();
    if (FImageList && FImageIndex >= 0 && FImageIndex <= FImageList->Count() - 1)
        fPicture = FImageList->Image(FImageIndex);
    if (fPicture.isNull())
        clear();
    else
        setPixmap(QPixmap::fromImage(fPicture));
}
