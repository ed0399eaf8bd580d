/*
 * Lays out and paints a tool button whose glyph image holds one or more looks side by side, shows
 * or hides a stored caption, and can carry a drop-down part on its right edge that opens a menu.
 * Caption setters keep the text in FCaption and pass it to the base text only while ShowCaption is
 * set. Image setters rebuild the glyph. Painting places glyph and caption with p_CalcButtonLayout,
 * and with a menu also draws the separator, the arrow and the dropped highlight.
 */
#include "controls/ASpeedButton.h"

#include "controls/ImageList.h"
#include "controls/uAKomponenty.h"

#include <QActionEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

TButtonLayoutResult p_CalcButtonLayout(const QRect& pClient, const QSize& pGlyphSize, const QSize& pTextSize,
    TButtonLayout pLayout, int pMargin, int pSpacing)
{
    // No caption or glyph may come as an invalid size; it takes no room.
    const QSize pGlyph = pGlyphSize.expandedTo(QSize(0, 0));
    const QSize pText = pTextSize.expandedTo(QSize(0, 0));
    const int cw = pClient.width();
    const int ch = pClient.height();
    int glyphX = 0, glyphY = 0, textX = 0, textY = 0;
    const bool horizontal = pLayout == blGlyphLeft || pLayout == blGlyphRight;
    if (horizontal) {
        // Centring across the main axis rounds up: a 20-pixel client with a 15-pixel caption puts
        // the caption at (20 - 15 + 1) / 2 = 3.
        glyphY = (ch - pGlyph.height() + 1) / 2;
        textY = (ch - pText.height() + 1) / 2;
    } else {
        glyphX = (cw - pGlyph.width() + 1) / 2;
        textX = (cw - pText.width() + 1) / 2;
    }
    int spacing = pSpacing;
    int margin = pMargin;
    if (pText.width() == 0 || pGlyph.width() == 0)
        spacing = 0;
    const int clientAxis = horizontal ? cw : ch;
    const int glyphAxis = horizontal ? pGlyph.width() : pGlyph.height();
    const int textAxis = horizontal ? pText.width() : pText.height();
    // -1 asks for the value to be computed along the main axis. With both -1, width 100, glyph 16
    // and caption 40 give margin = spacing = 44 / 3 = 14, so the glyph is at 14 and the caption at
    // 44. With margin -1 and spacing 4, the pair is centred at (100 - 60 + 1) / 2 = 20.
    if (margin == -1) {
        if (spacing == -1) {
            const int total = glyphAxis + textAxis;
            margin = (clientAxis - total) / 3;
            spacing = margin;
        } else {
            const int total = glyphAxis + spacing + textAxis;
            margin = (clientAxis - total + 1) / 2;
        }
    } else if (spacing == -1) {
        // With a fixed margin and free spacing, the spacing becomes half of what is left after
        // margin, glyph and caption.
        const int total = clientAxis - (margin + glyphAxis);
        spacing = (total - textAxis) / 2;
    }
    switch (pLayout) {
    case blGlyphLeft:
        glyphX = margin;
        textX = glyphX + pGlyph.width() + spacing;
        break;
    case blGlyphRight:
        // Glyph-right and glyph-bottom measure the margin from the far edge and place the caption
        // before the glyph.
        glyphX = cw - margin - pGlyph.width();
        textX = glyphX - spacing - pText.width();
        break;
    case blGlyphTop:
        glyphY = margin;
        textY = glyphY + pGlyph.height() + spacing;
        break;
    case blGlyphBottom:
        glyphY = ch - margin - pGlyph.height();
        textY = glyphY - spacing - pText.height();
        break;
    }
    return { QPoint(glyphX, glyphY) + pClient.topLeft(), QPoint(textX, textY) + pClient.topLeft() };
}

int p_DropDownMargin(TButtonLayout pLayout, int W, int H, int D, int g, int h, int t, int th, bool pFlat)
{
    const int s = pFlat ? 2 : 4;
    const bool caption = t > 0 || th > 0;
    int margin = 0;
    switch (pLayout) {
    case blGlyphLeft:
        // This is half of the width left after the drop-down part, glyph and caption, less the
        // inset s. For W 80, D 16, glyph 16, caption 30, not flat: (80 - 16 - 16 - 30) / 2 - 4 =
        // 5.
        margin = (W - D - g - t) / 2 - s;
        break;
    case blGlyphRight:
        // The margin is measured from the right edge, so the drop-down width is added back. With a
        // caption it is raised to at least D, or D + 3 when flat, so the glyph clears the
        // drop-down part.
        margin = (W - D - g - t) / 2 + D - s;
        if (caption && margin < D)
            margin = pFlat ? D + 3 : D;
        break;
    case blGlyphTop:
    case blGlyphBottom:
        margin = (H - h - th) / 2 - s;
        break;
    }
    // A negative result, as on a button too narrow for its content, becomes 0.
    return margin <= 0 ? 0 : margin;
}

QPolygon p_DropDownArrow(int W, int H, int D, bool pDown)
{
    const int d = pDown ? 1 : 0;
    // The arrow is centred on the drop-down part: W 80, H 22, D 16 give the corners (72, 12), (74,
    // 10) and (70, 10), a small triangle pointing down.
    const int cx = W - D / 2 + d;
    const int cy = H / 2 + d;
    QPolygon arrow;
    arrow << QPoint(cx, cy + 1) << QPoint(cx + 2, cy - 1) << QPoint(cx - 2, cy - 1);
    return arrow;
}

TASpeedButton::TASpeedButton(QWidget* AOwner)
    : QToolButton(AOwner)
{
    FLoaded = false;
    FDropped = false;
    FDropDownWidth = 16;
    setDropdownMenu(nullptr);
    setImageIndex(-1);
    QToolButton::setText(QString());
    FShowCaption = true;
    FCaption = text();
    p_ApplyShowCaption();
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
}

TASpeedButton::~TASpeedButton()
{
    // A menu owned by the button dies after this destructor; its destroyed
    // signal must not reach the half-destroyed button.
    if (FDropdownMenu)
        disconnect(FDropdownMenu, nullptr, this, nullptr);
}

void TASpeedButton::setDropdownMenu(QMenu* pValue)
{
    if (FDropdownMenu == pValue)
        return;
    if (FDropdownMenu)
        disconnect(FDropdownMenu, nullptr, this, nullptr);
    FDropdownMenu = pValue;
    // A freed menu detaches itself, so the button never pops up a dead one.
    if (FDropdownMenu)
        connect(FDropdownMenu, &QObject::destroyed, this, [this] {
            FDropdownMenu = nullptr;
            update();
        });
    updateGeometry();
    update();
}

void TASpeedButton::setDropdownBtnWidth(int pValue)
{
    if (pValue == FDropDownWidth)
        return;
    FDropDownWidth = pValue;
    update();
}

void TASpeedButton::setImages(TImageList* pValue)
{
    FImages = pValue;
    p_BuildGlyph();
}

void TASpeedButton::setImageIndex(int pValue)
{
    FImageIndex = pValue;
    p_BuildGlyph();
}

void TASpeedButton::setShowCaption(bool pValue)
{
    FShowCaption = pValue;
    p_ApplyShowCaption();
}

void TASpeedButton::setText(const QString& pCaption)
{
    FCaption = pCaption;
    p_ApplyShowCaption();
}

void TASpeedButton::p_ApplyShowCaption()
{
    // sizeHint and paintEvent measure the base text, so a hidden caption takes no room but stays
    // in FCaption.
    QToolButton::setText(FShowCaption ? FCaption : QString());
    updateGeometry();
    update();
}

void TASpeedButton::setFlat(bool pValue)
{
    setAutoRaise(pValue);
    update();
}

void TASpeedButton::setLayout(TButtonLayout pValue)
{
    if (fLayout == pValue)
        return;
    fLayout = pValue;
    update();
}

void TASpeedButton::setMargin(int pValue)
{
    if (fMargin == pValue)
        return;
    fMargin = pValue;
    update();
}

void TASpeedButton::setSpacing(int pValue)
{
    if (fSpacing == pValue)
        return;
    fSpacing = pValue;
    update();
}

void TASpeedButton::Loaded()
{
    // Text set on the base class before the first show, for example through a QToolButton pointer,
    // becomes the stored caption; otherwise the stored caption is kept. This runs once, from the
    // first showEvent.
    FCaption = text().isEmpty() ? FCaption : text();
    p_ApplyShowCaption();
    FLoaded = true;
}

void TASpeedButton::showEvent(QShowEvent* event)
{
    if (!FLoaded)
        Loaded();
    QToolButton::showEvent(event);
}

void TASpeedButton::actionEvent(QActionEvent* event)
{
    QToolButton::actionEvent(event);
    if (event->type() == QEvent::ActionChanged || event->type() == QEvent::ActionAdded) {
        // The action sets the caption behind our back; keep it as the
        // stored caption and let the image list replace the action's icon.
        if (!text().isEmpty())
            FCaption = text();
        p_ApplyShowCaption();
        setImages(FImages);
    }
}

void TASpeedButton::p_BuildGlyph()
{
    TCanvasLock::Guard lock(this);
    // Before Loaded, an image list with any index is handed to p_GlyphFromList, and without a list
    // nothing changes. Once loaded, a missing list or a negative index resets the index to -1 and
    // empties the glyph.
    if ((FImages && FImageIndex >= 0) || !FLoaded) {
        if (!FImages)
            return;
        fGlyph = p_GlyphFromList(FImages, FImageIndex, false);
    } else {
        FImageIndex = -1;
        fGlyph = TGlyph();
    }
    updateGeometry();
    update();
}

QSize TASpeedButton::sizeHint() const
{
    // One look is the image width divided by numGlyphs. Glyph 16, caption 40 by 15 and spacing 4
    // give a width of 68 and a height of max(16, 15, 14) + 8 = 24. A menu adds 16, for 84. The
    // result is at least 23 by 22.
    const int g = fGlyph.isEmpty() ? 0 : fGlyph.image.width() / fGlyph.numGlyphs;
    const int h = fGlyph.isEmpty() ? 0 : fGlyph.image.height();
    const QSize t = text().isEmpty() ? QSize() : fontMetrics().size(Qt::TextShowMnemonic, text());
    int w = g + t.width() + (g && t.width() ? fSpacing : 0) + 8;
    const int height = std::max({ h, t.height(), 14 }) + 8;
    if (FDropdownMenu)
        w += FDropDownWidth;
    return QSize(std::max(w, 23), std::max(height, 22));
}

bool TASpeedButton::p_Inside(const QPoint& pPos) const
{
    return pPos.x() >= 0 && pPos.x() < width() && pPos.y() >= 0 && pPos.y() <= height();
}

void TASpeedButton::enterEvent(QEnterEvent* event)
{
    QToolButton::enterEvent(event);
    update();
}

void TASpeedButton::leaveEvent(QEvent* event)
{
    QToolButton::leaveEvent(event);
    update();
}

void TASpeedButton::mousePressEvent(QMouseEvent* event)
{
    // Only a left press to the right of width - FDropDownWidth opens the menu; the base class
    // handles every other press.
    if (FDropdownMenu && event->button() == Qt::LeftButton && isEnabled()
        && event->position().x() > width() - FDropDownWidth) {
        QPointer<TASpeedButton> self(this);
        QPointer<QMenu> menu(FDropdownMenu);
        FDropped = true;
        repaint();
        // FDropped lit the part and repaint showed it before exec blocks. The menu opens below the
        // button's left edge, and self is checked afterwards because the button can be destroyed
        // while exec runs.
        menu->exec(mapToGlobal(QPoint(0, height() - 1)));
        if (!self)
            return;
        FDropped = false;
        repaint();
        // No press for the button itself, so no click follows.
        event->accept();
        return;
    }
    QToolButton::mousePressEvent(event);
}

void TASpeedButton::mouseMoveEvent(QMouseEvent* event)
{
    QToolButton::mouseMoveEvent(event);
    if (FDropdownMenu && (event->buttons() & Qt::LeftButton) && QWidget::mouseGrabber() == this)
        setDown(p_Inside(event->position().toPoint()));
}

void TASpeedButton::mouseReleaseEvent(QMouseEvent* event)
{
    QToolButton::mouseReleaseEvent(event);
    if (parentWidget() && event->button() == Qt::LeftButton && p_Inside(event->position().toPoint())
        && FDropdownMenu)
        setDown(false);
}

void TASpeedButton::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    const int W = width();
    const int H = height();
    const bool flat = autoRaise();
    const bool down = isDown() || isChecked();
    const bool hover = underMouse() && isEnabled();
    const int s = flat ? 2 : 4;

    // Face and bevel.
    QStyleOptionButton face;
    face.initFrom(this);
    face.rect = rect();
    face.state |= down ? QStyle::State_Sunken : QStyle::State_Raised;
    if (!flat)
        style()->drawPrimitive(QStyle::PE_PanelButtonCommand, &face, &painter, this);
    else if (down || hover)
        style()->drawPrimitive(QStyle::PE_PanelButtonTool, &face, &painter, this);

    // Glyph and caption in the classic layout.
    const int g = fGlyph.isEmpty() ? 0 : fGlyph.image.width() / fGlyph.numGlyphs;
    const int h = fGlyph.isEmpty() ? 0 : fGlyph.image.height();
    const QString caption = text();
    const QSize textSize = caption.isEmpty() ? QSize() : fontMetrics().size(Qt::TextShowMnemonic, caption);
    const QRect client = rect().adjusted(s, s, -s, -s);
    const TButtonLayoutResult layout
        = p_CalcButtonLayout(client, QSize(g, h), textSize, fLayout, fMargin, fSpacing);
    const QPoint offset = down ? QPoint(1, 1) : QPoint(0, 0);
    if (g > 0) {
        const bool disabledLook = !isEnabled() && fGlyph.numGlyphs == 2;
        // With two looks the second one, starting at x = g, is the disabled look; a single look is
        // drawn as it is.
        painter.drawImage(layout.glyphPos + offset, fGlyph.image, QRect(disabledLook ? g : 0, 0, g, h));
    }
    if (!caption.isEmpty()) {
        painter.setPen(
            palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
        painter.drawText(
            QRect(layout.textPos + offset, textSize), Qt::TextShowMnemonic | Qt::AlignCenter, caption);
    }

    if (!FDropdownMenu)
        return;
    // The margin that centres the glyph beside the drop-down part applies
    // from the next painting on.
    const int margin
        = p_DropDownMargin(fLayout, W, H, FDropDownWidth, g, h, textSize.width(), textSize.height(), flat);
    // While a menu is set, this replaces any margin given by setMargin. The new value is used only
    // on the next paint, which update schedules, and once the value matches no further repaint
    // follows.
    if (margin != fMargin) {
        fMargin = margin;
        update();
    }
    TCanvasLock::Guard lock(this);
    p_PaintDropDown(painter);
}

void TASpeedButton::p_PaintDropDown(QPainter& pPainter)
{
    const int W = width();
    const int H = height();
    const int D = FDropDownWidth;
    const bool down = isDown() || isChecked();
    const bool flat = autoRaise();
    const QPalette& pal = palette();
    auto etchedEdge = [&](int x) {
        pPainter.setPen(pal.color(QPalette::Dark));
        pPainter.drawLine(x, 2, x, H - 3);
        pPainter.setPen(pal.color(QPalette::Light));
        pPainter.drawLine(x + 1, 2, x + 1, H - 3);
    };
    // The etched separator sits at W - D and moves one pixel right when pressed; a flat button
    // shows it only under the mouse or while down.
    if (down)
        etchedEdge(W - D + 1);
    else if (!flat || underMouse())
        etchedEdge(W - D);
    if (FDropped) {
        const QRect part(QPoint(W - D, 1), QPoint(W - 2, H - 2));
        pPainter.fillRect(part, pal.color(QPalette::Mid).lighter(115));
    }
    const QColor colour = isEnabled() ? QColor(Qt::black) : pal.color(QPalette::Disabled, QPalette::Dark);
    pPainter.setPen(colour);
    pPainter.setBrush(colour);
    pPainter.drawPolygon(p_DropDownArrow(W, H, D, down));
}
