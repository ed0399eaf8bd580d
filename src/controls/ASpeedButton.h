#pragma once
// The maker's speed button: a flat-capable tool button whose glyph comes
// from an image list by index (disabled look from the "dis" list), that can
// hide its caption while keeping it, and that can carry a drop-down part
// with an arrow opening a popup menu.

#include "controls/ABitBtn.h"

#include <QPointer>
#include <QPolygon>
#include <QToolButton>

#include "controls/ImageList.h"
#include <QMenu>

enum TButtonLayout { blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom };

// Where the glyph and the caption go inside pClient: the classic speed
// button layout. pMargin -1 centres the glyph and caption; pSpacing is the
// gap between them.
struct TButtonLayoutResult {
    QPoint glyphPos;
    QPoint textPos;
};
TButtonLayoutResult p_CalcButtonLayout(const QRect& pClient, const QSize& pGlyph, const QSize& pText,
    TButtonLayout pLayout, int pMargin, int pSpacing);

// The glyph margin a button with a drop-down part sets so that the glyph
// (and caption) stays centred in the part left of the drop-down part.
// W, H: button size; D: drop-down width; g, h: glyph size (one look);
// t, th: caption size, both 0 without a caption.
int p_DropDownMargin(TButtonLayout pLayout, int W, int H, int D, int g, int h, int t, int th, bool pFlat);

// The arrow of the drop-down part (three corners), one pixel right and down
// when the button is down.
QPolygon p_DropDownArrow(int W, int H, int D, bool pDown);

class TASpeedButton : public QToolButton {
    Q_OBJECT
    Q_PROPERTY(bool ShowCaption READ ShowCaption WRITE setShowCaption)
    Q_PROPERTY(QString StoredCaption READ StoredCaption)
    Q_PROPERTY(int DropdownBtnWidth READ DropdownBtnWidth WRITE setDropdownBtnWidth)
    Q_PROPERTY(int ImageIndex READ ImageIndex WRITE setImageIndex)
public:
    explicit TASpeedButton(QWidget* AOwner = nullptr);
    ~TASpeedButton() override;

    QMenu* DropdownMenu() const { return FDropdownMenu; }
    void setDropdownMenu(QMenu* pValue);
    int DropdownBtnWidth() const { return FDropDownWidth; }
    void setDropdownBtnWidth(int pValue);
    bool Dropped() const { return FDropped; }

    TImageList* Images() const { return FImages; }
    void setImages(TImageList* pValue);
    int ImageIndex() const { return FImageIndex; }
    void setImageIndex(int pValue);
    const TGlyph& Glyph() const { return fGlyph; }
    int NumGlyphs() const { return fGlyph.numGlyphs; }

    bool ShowCaption() const { return FShowCaption; }
    void setShowCaption(bool pValue);
    QString StoredCaption() const { return FCaption; }
    // Hides QAbstractButton::setText: every caption given to the button is
    // kept in StoredCaption and shown only while ShowCaption is set.
    void setText(const QString& pCaption);
    QString Caption() const { return text(); }

    bool Flat() const { return autoRaise(); }
    void setFlat(bool pValue);
    TButtonLayout Layout() const { return fLayout; }
    void setLayout(TButtonLayout pValue);
    int Margin() const { return fMargin; }
    void setMargin(int pValue);
    int Spacing() const { return fSpacing; }
    void setSpacing(int pValue);

    void Loaded();
    bool IsLoaded() const { return FLoaded; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void actionEvent(QActionEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void p_BuildGlyph();
    void p_ApplyShowCaption();
    bool p_Inside(const QPoint& pPos) const;
    void p_PaintDropDown(QPainter& pPainter);

    QPointer<QMenu> FDropdownMenu;
    int FDropDownWidth = 16;
    bool FDropped = false;
    QPointer<TImageList> FImages;
    int FImageIndex = -1;
    bool FShowCaption = true;
    QString FCaption;
    bool FLoaded = false;
    TGlyph fGlyph;
    TButtonLayout fLayout = blGlyphLeft;
    int fMargin = -1;
    int fSpacing = 4;
};
