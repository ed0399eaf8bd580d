/*
 * Paints a frame with up to two bevel rings, outer then inner, and a caption centred in the space
 * the rings leave. Each setter stores its value, recomputes the contents margins so child layouts
 * stay inside the bevels, and schedules a repaint.
 */
#include "controls/APanel.h"

#include <QPainter>

TAPanel::TAPanel(QWidget* AOwner)
    : QFrame(AOwner)
{
    fBevelOuter = bvNone;
    fCaption.clear();
    setAutoFillBackground(true);
    p_UpdateMargins();
}

void TAPanel::setCaption(const QString& pValue)
{
    if (fCaption == pValue)
        return;
    fCaption = pValue;
    update();
}

void TAPanel::setBevelOuter(TPanelBevel pValue)
{
    fBevelOuter = pValue;
    p_UpdateMargins();
    update();
}

void TAPanel::setBevelInner(TPanelBevel pValue)
{
    fBevelInner = pValue;
    p_UpdateMargins();
    update();
}

void TAPanel::setBevelWidth(int pValue)
{
    fBevelWidth = std::max(1, pValue);
    p_UpdateMargins();
    update();
}

void TAPanel::p_UpdateMargins()
{
    // One bevel width is counted per bevel that is not bvNone, so two bevels of width 2 give
    // margins of 4 on every side. bvSpace counts too, so it takes room while drawing nothing.
    const int m = ((fBevelOuter != bvNone) + (fBevelInner != bvNone)) * fBevelWidth;
    setContentsMargins(m, m, m, m);
}

void TAPanel::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    QPainter painter(this);
    QRect r = rect();
    auto bevel = [&](TPanelBevel kind) {
        if (kind == bvNone)
            return;
        const QColor light = palette().color(QPalette::Light);
        const QColor dark = palette().color(QPalette::Dark);
        for (int i = 0; i < fBevelWidth; ++i) {
            if (kind != bvSpace) {
                const QColor topLeft = kind == bvRaised ? light : dark;
                const QColor bottomRight = kind == bvRaised ? dark : light;
                painter.setPen(topLeft);
                painter.drawLine(r.topLeft(), r.topRight());
                painter.drawLine(r.topLeft(), r.bottomLeft());
                painter.setPen(bottomRight);
                painter.drawLine(r.bottomLeft(), r.bottomRight());
                painter.drawLine(r.topRight(), r.bottomRight());
            }
            // Every step shrinks the rectangle by one pixel on each side, so the inner bevel and
            // the caption start inside the outer ring.
            r.adjust(1, 1, -1, -1);
        }
    };
    bevel(fBevelOuter);
    bevel(fBevelInner);
    if (!fCaption.isEmpty()) {
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(r, Qt::AlignCenter | Qt::TextWordWrap, fCaption);
    }
}
