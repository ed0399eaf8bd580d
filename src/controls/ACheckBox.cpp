/*
 * Makes Enter act as Tab in a check box: while EnterIsTab is on, Return or Enter is handled by the
 * check box first, then accepted so it goes no further, and the focus moves to the next widget.
 */
#include "controls/ACheckBox.h"

#include <QKeyEvent>

TACheckBox::TACheckBox(QWidget* AOwner)
    : QCheckBox(AOwner)
{
    setEnterIsTab(true);
}

TACheckBox::TACheckBox(const QString& pCaption, QWidget* AOwner)
    : TACheckBox(AOwner)
{
    setText(pCaption);
}

void TACheckBox::keyPressEvent(QKeyEvent* event)
{
    if (fEnterIsTab && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        QCheckBox::keyPressEvent(event);
        // Taken here, so a dialog's default button does not fire.
        event->accept();
        focusNextPrevChild(true);
        return;
    }
    QCheckBox::keyPressEvent(event);
}
