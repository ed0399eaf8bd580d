#pragma once
// The maker's image: shows one picture of an image list by index.

#include <QLabel>
#include <QPointer>

#include "controls/ImageList.h"

class TAImage : public QLabel {
    Q_OBJECT
    Q_PROPERTY(int ImageIndex READ ImageIndex WRITE setImageIndex)
public:
    explicit TAImage(QWidget* AOwner = nullptr);

    TImageList* ImageList() const { return FImageList; }
    void setImageList(TImageList* pValue);
    int ImageIndex() const { return FImageIndex; }
    void setImageIndex(int pValue);

    // The picture shown; empty when the list has no image at the index.
    QImage Picture() const { return fPicture; }

private:
    void p_UpdatePicture();

    int FImageIndex = -1;
    QPointer<TImageList> FImageList;
    QImage fPicture;
};
