/*
 * Builds the shared image lists once the application object exists. It creates six TImageList
 * objects owned by the module and gives imgList16 and imgList32 empty slots. It then loads PNG
 * files from resource folders into the slot that each file name's number prefix names, and
 * overwrites a few imgList16 slots with pictures painted in code. Last, it builds the disabled
 * lists by greying the finished source lists. The order matters: loadFolder skips indexes at or
 * past Count, so the blank slots must exist first, and painted pictures replace any file loaded
 * into the same slot.
 */
#include "controls/dQxrImgList.h"

#include <QCoreApplication>
#include <QDir>
#include <QPainter>
#include <QPainterPath>

// Q_INIT_RESOURCE must be called outside any namespace, so it sits in this free function. It
// registers the controls_icons resource bundle before the constructor lists the resource folders.
static void initControlsIcons() { Q_INIT_RESOURCE(controls_icons); }

TdmQxrImgList* dmQxrImgList = nullptr;

namespace {

// A fully transparent square in the premultiplied format QPainter draws into fastest. Each painted
// icon starts from it, so untouched pixels stay see-through.
QImage blank(int pSize)
{
    QImage image(pSize, pSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// A tick mark; the OK buttons and the "done" state of grid cells.
QImage drawTick(const QColor& pColour, bool pCircle)
{
    // The 0.5 offsets put the 1-pixel outline on pixel centres so that it stays crisp. With
    // pCircle the tick is thinner (2.2 against 2.8) so that it fits inside the ring.
    QImage image = blank(16);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    if (pCircle) {
        p.setPen(QPen(pColour.darker(140), 1));
        p.setBrush(pColour.lighter(170));
        p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
    }
    QPainterPath tick;
    tick.moveTo(3.5, 8.5);
    tick.lineTo(6.5, 11.5);
    tick.lineTo(12.5, 4.5);
    p.setPen(QPen(pColour.darker(pCircle ? 130 : 100), pCircle ? 2.2 : 2.8, Qt::SolidLine, Qt::RoundCap,
        Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(tick);
    return image;
}

// A check box, ticked or empty; the Boolean cells of data grids.
QImage drawCheckBox(bool pChecked)
{
    QImage image = blank(16);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x55, 0x57, 0x53), 1));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 2, 2);
    if (pChecked) {
        QPainterPath tick;
        tick.moveTo(4, 8);
        tick.lineTo(7, 11);
        tick.lineTo(12, 5);
        p.setPen(QPen(QColor(0x2e, 0x34, 0x36), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(tick);
    }
    return image;
}

// Two stacked coins: a paid invoice.
QImage drawCoins()
{
    QImage image = blank(16);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x8f, 0x59, 0x02), 1));
    p.setBrush(QColor(0xed, 0xd4, 0x00));
    p.drawEllipse(QRectF(1.5, 6.5, 9, 9));
    p.drawEllipse(QRectF(5.5, 0.5, 10, 10));
    p.setPen(QPen(QColor(0xc4, 0xa0, 0x00), 1.2));
    p.drawEllipse(QRectF(8, 3, 5, 5));
    return image;
}

// Pictures from the resource folder, addressed by the index their file
// name starts with ("005-view-refresh.png" is image 5).
void loadFolder(TImageList* pList, const QString& pFolder)
{
    // Files come sorted by name. If two files carry the same number, the later name overwrites the
    // earlier one. A name without '-' yields the whole name, which fails toInt and is skipped.
    const QDir dir(pFolder);
    const QStringList names = dir.entryList({ QStringLiteral("*.png") }, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        bool ok = false;
        const int index = name.section('-', 0, 0).toInt(&ok);
        if (!ok || index < 0 || index >= pList->Count())
            continue;
        const QImage image(dir.filePath(name));
        if (!image.isNull())
            pList->Replace(index, image);
    }
}

void fillBlank(TImageList* pList, int pCount)
{
    // Null images reserve the slots so that later Replace calls and index lookups have a place to
    // land.
    for (int i = 0; i < pCount; ++i)
        pList->Add(QImage());
}

void fillDisabled(TImageList* pTarget, const TImageList* pSource, int pCount)
{
    for (int i = 0; i < pCount; ++i)
        pTarget->Add(p_DisabledLook(pSource->Image(i)));
}

} // namespace

QImage p_DisabledLook(const QImage& pImage)
{
    // The per-pixel maths needs straight, non-premultiplied colour, so the image is converted
    // first and converted back at the end. Example: opaque black gives grey 128 + 0 = 128 with
    // alpha 127, and opaque white gives 128 + 127 = 255, so every result is a light grey at half
    // opacity.
    QImage image = pImage.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb px = line[x];
            const int grey = 128 + qGray(px) / 2;
            line[x] = qRgba(grey, grey, grey, qAlpha(px) / 2);
        }
    }
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

TdmQxrImgList::TdmQxrImgList(QObject* AOwner)
    : QObject(AOwner)
{
    initControlsIcons();
    setObjectName(QStringLiteral("dmQxrImgList"));
    // Every list is parented to the module, so deleting the module frees them all.
    auto makeList = [this](const char* name, int width, int height) {
        auto* list = new TImageList(width, height, this);
        list->setObjectName(QString::fromLatin1(name));
        return list;
    };
    imgList16 = makeList("imgList16", 16, 16);
    imgList32 = makeList("imgList32", 32, 32);
    imgList16dis = makeList("imgList16dis", 16, 16);
    imgList32dis = makeList("imgList32dis", 32, 32);
    imgList33_19 = makeList("imgList33_19", 33, 19);
    imgList20 = makeList("imgList20", 20, 20);

    fillBlank(imgList16, 295);
    loadFolder(imgList16, QStringLiteral(":/qd/icons/16"));
    // Painted after loadFolder, so these pictures win over any file numbered 18, 41, 42, 43 or 46.
    imgList16->Replace(18, drawCoins());
    imgList16->Replace(idxCheckOn, drawCheckBox(true));
    imgList16->Replace(idxCheckOff, drawCheckBox(false));
    imgList16->Replace(idxOk, drawTick(QColor(0x4e, 0x9a, 0x06), false));
    imgList16->Replace(idxDone, drawTick(QColor(0x4e, 0x9a, 0x06), true));
    fillBlank(imgList32, 117);
    loadFolder(imgList32, QStringLiteral(":/qd/icons/32"));
    // Built only after every replacement above, so each disabled image matches the final picture
    // at the same index.
    fillDisabled(imgList16dis, imgList16, 295);
    fillDisabled(imgList32dis, imgList32, 115);
    fillBlank(imgList33_19, 3);
    fillBlank(imgList20, 1);
}

void p_InitQxrImgList()
{
    // Calling it again while the module exists does nothing.
    if (!dmQxrImgList)
        dmQxrImgList = new TdmQxrImgList(nullptr);
}

void p_DoneQxrImgList()
{
    // Clearing the variable lets painters that test dmQxrImgList skip drawing after teardown, and
    // lets p_InitQxrImgList create a fresh module.
    delete dmQxrImgList;
    dmQxrImgList = nullptr;
}

namespace {

void startQxrImgList()
{
    p_InitQxrImgList();
    // qAddPostRoutine runs p_DoneQxrImgList while the application object is destroyed, which pairs
    // the teardown with the startup call below.
    qAddPostRoutine(p_DoneQxrImgList);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startQxrImgList)
