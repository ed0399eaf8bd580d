#pragma once
// The shared image lists every program of the family draws its icons from,
// so that one index shows the same picture everywhere. One instance,
// dmQxrImgList, lives from the start of the application object to its end.

#include "controls/ImageList.h"

#include <QObject>

class TdmQxrImgList : public QObject {
    Q_OBJECT
public:
    explicit TdmQxrImgList(QObject* AOwner = nullptr);

    TImageList* imgList16; // 16 x 16, 295 images
    TImageList* imgList32; // 32 x 32, 117 images
    TImageList* imgList16dis; // disabled looks of imgList16, same indexes
    TImageList* imgList32dis; // disabled looks of imgList32, 115 images
    TImageList* imgList33_19; // 33 x 19, 3 images
    TImageList* imgList20; // 20 x 20, 1 image

    // Indexes of imgList16 the library and its dialogs name.
    enum : int {
        idxRefresh = 5,
        idxAttachment = 13,
        idxOpenDialog = 19,
        idxCheckOn = 41,
        idxCheckOff = 42,
        idxOk = 43,
        idxStorno = 44,
        idxDone = 46,
        idxHint = 52,
        idxDelete = 189,
    };
};

// The one instance (none before the application object exists).
extern TdmQxrImgList* dmQxrImgList;

// The unit's initialization: creates the module when dmQxrImgList is still
// empty; runs by itself when the application object is constructed.
void p_InitQxrImgList();
// The unit's finalization: frees the module and clears the variable; runs
// by itself when the application object goes away.
void p_DoneQxrImgList();

// A grey, half transparent copy: the disabled look of an image.
QImage p_DisabledLook(const QImage& pImage);
