/*
 * Keeps pictures of one fixed size in index order. Every added or replaced picture is forced to
 * that size, an index out of range gives an empty image or no drawing, and the disabled looks live
 * in a sibling list found by name.
 */
#include "controls/ImageList.h"

#include <QPainter>

TImageList::TImageList(int pWidth, int pHeight, QObject* AOwner)
    : QObject(AOwner)
    , fWidth(pWidth)
    , fHeight(pHeight)
{
}

namespace {

QImage fitted(const QImage& pImage, int pWidth, int pHeight)
{
    // A null picture becomes a transparent one of the list's size, so it still takes an index. Any
    // other size is stretched, ignoring the aspect ratio.
    QImage image = pImage.isNull() ? QImage(pWidth, pHeight, QImage::Format_ARGB32_Premultiplied) : pImage;
    if (pImage.isNull())
        image.fill(Qt::transparent);
    if (image.size() != QSize(pWidth, pHeight))
        image = image.scaled(pWidth, pHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace

int TImageList::Add(const QImage& pImage)
{
    fImages.push_back(fitted(pImage, fWidth, fHeight));
    return Count() - 1;
}

void TImageList::Replace(int pIndex, const QImage& pImage)
{
    if (pIndex >= 0 && pIndex < Count())
        fImages[pIndex] = fitted(pImage, fWidth, fHeight);
}

QImage TImageList::Image(int pIndex) const
{
    if (pIndex < 0 || pIndex >= Count())
        return {};
    return fImages.at(pIndex);
}

bool TImageList::Draw(QPainter& pPainter, int x, int y, int pIndex) const
{
    if (pIndex < 0 || pIndex >= Count())
        return false;
    pPainter.drawImage(x, y, fImages.at(pIndex));
    return true;
}

TImageList* TImageList::DisabledList() const
{
    QObject* owner = parent();
    if (!owner || objectName().isEmpty())
        return nullptr;
    // Only direct children of the same owner match, and an unnamed list has none.
    return owner->findChild<TImageList*>(objectName() + QStringLiteral("dis"), Qt::FindDirectChildrenOnly);
}
