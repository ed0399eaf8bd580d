#pragma once
// An image list: pictures of one size addressed by index, the source of the
// maker's button glyphs. Its owner (QObject parent) may hold a sibling list
// named as this one plus "dis" with the disabled looks at the same indexes.

#include <QImage>
#include <QObject>
#include <QVector>

class QPainter;

class TImageList : public QObject {
    Q_OBJECT
public:
    TImageList(int pWidth, int pHeight, QObject* AOwner = nullptr);

    int Width() const { return fWidth; }
    int Height() const { return fHeight; }
    int Count() const { return static_cast<int>(fImages.size()); }

    // Appends a picture, scaled to the list's size when it has another one.
    int Add(const QImage& pImage);
    void Replace(int pIndex, const QImage& pImage);
    // Empty image for an index outside the list.
    QImage Image(int pIndex) const;
    // Draws image pIndex at (x, y); false when the index is outside the list.
    bool Draw(QPainter& pPainter, int x, int y, int pIndex) const;

    // The sibling list "<name>dis" of the same owner, or none.
    TImageList* DisabledList() const;

private:
    int fWidth;
    int fHeight;
    QVector<QImage> fImages;
};
