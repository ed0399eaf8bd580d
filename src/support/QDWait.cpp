/*
 * Runs the process-wide wait window, held in a guarded pointer. p_ShowWait creates the window
 * lazily, sets its texts and sizes it with p_FitTexts, then moves the bar, processes pending
 * messages when the throttle allows, and centres and shows the window. p_HideWait closes the
 * window and pops the override cursor. The throttle in p_WaitRefreshDue compares the wait clock
 * with the window's last-update stamp, so outside the launcher variant messages are processed at
 * most once per 100 ms. Processing messages can run handlers that hide and free the window, so
 * p_ShowWait tests the guarded pointer again after each such round.
 */
#include "support/QDWait.h"

#include "controls/APanel.h"
#include "controls/ASpeedButton.h"
#include "controls/dQxrImgList.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QScreen>

#include <algorithm>
#include <chrono>

namespace {

// Becomes null when the window is deleted; p_ShowWait relies on this to notice that a handler
// freed the window during message processing.
QPointer<TfrmQDWait> gvWait;
bool gvLauncher = false;
// Records whether this module pushed an override cursor, so that one push is matched by exactly
// one restore.
bool gvCursorSet = false;
TWaitClock gvClock;
TWaitProcessMessages gvProcess;

qint64 p_Now()
{
    if (gvClock)
        return gvClock();
    // A steady clock: a stamp of 0 is always long ago, and a change of the
    // wall clock does not stall the refreshes.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void p_ProcessMessages()
{
    if (gvProcess)
        gvProcess();
    else
        QCoreApplication::processEvents();
}

void p_SetHourglass()
{
    // Only the first call pushes a cursor; later calls change the pushed one, so a single
    // restoreOverrideCursor in p_RestoreCursor undoes all of them.
    if (!gvCursorSet) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        gvCursorSet = true;
    } else {
        QApplication::changeOverrideCursor(Qt::WaitCursor);
    }
}

void p_RestoreCursor()
{
    if (gvCursorSet) {
        QApplication::restoreOverrideCursor();
        gvCursorSet = false;
    }
}

// The program's main window: its main-window object when it has one, else
// the window the user works in.
QWidget* p_MainWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow*>(w) && w != gvWait)
            return w;
    // Falls back to the active window, but never to the wait window itself; when neither exists it
    // returns null and p_ShowWait centres on the screen instead.
    QWidget* active = QApplication::activeWindow();
    return active != gvWait ? active : nullptr;
}

QFont p_Tahoma(int pPixels)
{
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(pPixels);
    return font;
}

} // namespace

TfrmQDWait::TfrmQDWait(QWidget* AOwner)
    : QWidget(AOwner, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("frmQDWait"));
    setWindowTitle(QStringLiteral("Čekejte prosím"));
    // These limits bound p_FitTexts: width is clamped to 397–489 and height to 90–147, so text
    // longer than that wraps rather than widening the window.
    setMinimumSize(397, 90);
    setMaximumSize(489, 147);
    resize(397, 90);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QApplication::palette().color(QPalette::ToolTipBase));
    setPalette(pal);
    setAutoFillBackground(true);

    pnlWait = new TAPanel(this);
    pnlWait->setObjectName(QStringLiteral("pnlWait"));
    pnlWait->setBevelInner(bvRaised);

    labStav1 = new QLabel(pnlWait);
    labStav1->setObjectName(QStringLiteral("labStav1"));
    labStav1->setAlignment(Qt::AlignCenter);
    labStav1->setTextFormat(Qt::PlainText);
    labStav1->setFont(p_Tahoma(13));
    QPalette navy = labStav1->palette();
    navy.setColor(QPalette::WindowText, QColor(0, 0, 128));
    labStav1->setPalette(navy);

    labStav2 = new QLabel(pnlWait);
    labStav2->setObjectName(QStringLiteral("labStav2"));
    labStav2->setAlignment(Qt::AlignCenter);
    labStav2->setTextFormat(Qt::PlainText);
    labStav2->setFont(p_Tahoma(11));
    QPalette black = labStav2->palette();
    black.setColor(QPalette::WindowText, Qt::black);
    labStav2->setPalette(black);

    pbWait = new QProgressBar(pnlWait);
    pbWait->setObjectName(QStringLiteral("pbWait"));
    // The bar runs from 0 to 200, twice the percent, so p_ShowWait maps 50 % to position 100.
    pbWait->setRange(0, 200);
    pbWait->setValue(0);
    pbWait->setTextVisible(false);

    btnStorno = new TASpeedButton(pnlWait);
    btnStorno->setObjectName(QStringLiteral("btnStorno"));
    btnStorno->setFlat(true);
    btnStorno->setToolTip(QStringLiteral("Přerušit"));
    // The shared image list must exist before the button takes its 16-pixel images from it.
    p_InitQxrImgList();
    btnStorno->setImages(dmQxrImgList->imgList16);
    btnStorno->setImageIndex(TdmQxrImgList::idxStorno);
    // The window filters the button's enter and leave events to swap the cursor over it; see
    // eventFilter.
    btnStorno->installEventFilter(this);
    connect(btnStorno, &QToolButton::clicked, this, &TfrmQDWait::btnStornoClick);
    FLastUpdateTime = 0;
}

void TfrmQDWait::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Every resize, including the one p_FitTexts requests, places the child widgets again.
    p_LayOut();
}

void TfrmQDWait::p_LayOut()
{
    const int w = width();
    const int h = height();
    pnlWait->setGeometry(0, 0, w, h);
    // The cancel button sits 20×20 in the top-right corner, 4 px in. The labels start 24 px from
    // each side to keep that corner free. The bar sits 32 px above the bottom edge, leaving 16 px
    // below it.
    btnStorno->setGeometry(w - 20 - 4, 4, 20, 20);
    labStav1->setGeometry(24, 12, w - 48, FText1Height);
    labStav2->setGeometry(24, 14 + FText1Height, w - 48, FText2Height);
    pbWait->setGeometry(16, h - 32, w - 32, 16);
}

void TfrmQDWait::p_FitTexts()
{
    // The labels leave 24 px on either side (the cancel button sits in the
    // right one); a few pixels more keep the text off the label's edge.
    const int side = 48 + 4;
    // The wanted width is the wider single-line text plus 52. For example, texts of 300 and 200 px
    // want 352, which is then clamped up to the 397 minimum.
    const int wanted = std::max(labStav1->fontMetrics().horizontalAdvance(labStav1->text()),
                           labStav2->fontMetrics().horizontalAdvance(labStav2->text()))
        + side;
    const int w = std::clamp(wanted, minimumWidth(), maximumWidth());
    auto lineHeight = [w](QLabel* pLabel, int pDefault) {
        // A label wraps only when its single line plus 52 is wider than w. A wrapped label takes
        // heightForWidth at the label width w - 48, but never less than its one-line default.
        pLabel->setWordWrap(pLabel->fontMetrics().horizontalAdvance(pLabel->text()) + 52 > w);
        return pLabel->wordWrap() ? std::max(pDefault, pLabel->heightForWidth(w - 48)) : pDefault;
    };
    FText1Height = lineHeight(labStav1, 20);
    FText2Height = lineHeight(labStav2, 18);
    // 12 above, 2 between the lines, 6 to the bar, the bar and 16 below it.
    const int h
        = std::clamp(12 + FText1Height + 2 + FText2Height + 6 + 16 + 16, minimumHeight(), maximumHeight());
    // An unchanged size produces no resizeEvent, so the layout is applied directly to pick up any
    // new label heights.
    if (size() != QSize(w, h))
        resize(w, h);
    else
        p_LayOut();
}

void TfrmQDWait::btnStornoClick()
{
    if (FOnStorno)
        FOnStorno(this);
}

void TfrmQDWait::btnStornoMouseEnter()
{
    // Over the button the arrow replaces the hourglass, both on the window and in the override
    // cursor if this module set one; leaving puts the wait cursor back.
    setCursor(Qt::ArrowCursor);
    if (gvCursorSet)
        QApplication::changeOverrideCursor(Qt::ArrowCursor);
}

void TfrmQDWait::btnStornoMouseLeave()
{
    setCursor(Qt::WaitCursor);
    if (gvCursorSet)
        QApplication::changeOverrideCursor(Qt::WaitCursor);
}

bool TfrmQDWait::eventFilter(QObject* watched, QEvent* event)
{
    // In the launcher variant the cursor is not swapped over the button.
    if (watched == btnStorno && !gvLauncher) {
        if (event->type() == QEvent::Enter)
            btnStornoMouseEnter();
        else if (event->type() == QEvent::Leave)
            btnStornoMouseLeave();
    }
    return QWidget::eventFilter(watched, event);
}

bool p_WaitRefreshDue()
{
    if (!gvWait)
        return false;
    const qint64 now = p_Now();
    // The test is strictly greater than 100 ms. With a stamp of 1000, a call at 1100 gives false,
    // while a call at 1101 gives true and stamps 1101, so any caller of this check uses up the
    // slot.
    if (now - gvWait->LastUpdateTime() > 100) {
        gvWait->setLastUpdateTime(now);
        return true;
    }
    return false;
}

TfrmQDWait* p_ShowWait(const QString& pText1, const QString& pText2, quint8 pPercent, TNotifyEvent pOnStorno)
{
    // Created with no parent and reused across calls; after p_HideWait frees it, it is created
    // again here.
    if (!gvWait)
        gvWait = new TfrmQDWait(nullptr);
    TfrmQDWait* wnd = gvWait;
    // The guard repaints a visible window on every return path; on the early null returns its own
    // QPointer is already null, so it does nothing.
    struct Repaint {
        QPointer<TfrmQDWait> wnd;
        ~Repaint()
        {
            if (wnd && wnd->isVisible())
                wnd->repaint();
        }
    } repaintGuard { wnd };

    // Stays on top; changing the flags of a shown window would hide it.
    if (!wnd->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
        wnd->setWindowFlag(Qt::WindowStaysOnTopHint, true);

    // A handler is stored only when one is given; without one the button is hidden, but the
    // previously stored handler is kept.
    if (pOnStorno) {
        wnd->btnStorno->setVisible(true);
        wnd->setOnStorno(std::move(pOnStorno));
    } else {
        wnd->btnStorno->setVisible(false);
    }
    wnd->labStav1->setText(pText1);
    wnd->labStav2->setText(pText2);
    // The window is sized before any message processing, so a paint triggered by those messages
    // already uses the fitted layout.
    wnd->p_FitTexts();

    // A bar at 0 marks a new window or one reset by p_HideWait. In the normal build the throttle
    // is checked here only in that case, and the check stamps the time when it passes.
    if (wnd->pbWait->value() == 0 && (gvLauncher || p_WaitRefreshDue()))
        p_ProcessMessages();
    if (!gvWait)
        return nullptr; // a handler run by the messages hid and freed it
    if (pPercent > 0) {
        // Percent becomes a bar position: 37 gives 74 and 100 gives 200. Values above 100 give
        // more than 200; the normal build skips them through the range test, while the launcher
        // build caps them at 200.
        const int position = pPercent * 200 / 100;
        if (gvLauncher)
            wnd->pbWait->setValue(std::min(position, wnd->pbWait->maximum()));
        else if (position >= wnd->pbWait->minimum() && position <= wnd->pbWait->maximum())
            wnd->pbWait->setValue(position);
        wnd->pbWait->setVisible(true);
        if (gvLauncher) {
            // Position is twice the percent, so the launcher processes messages at percents
            // divisible by 15; for example, 15 % gives 30.
            if (position % 30 == 0)
                p_ProcessMessages();
        } else {
            if (p_WaitRefreshDue()) {
                p_SetHourglass();
                p_ProcessMessages();
            }
            // A full bar forces one more round of processing even when the throttle refused. The
            // gvWait test skips it when the earlier round freed the window.
            if (gvWait && wnd->pbWait->value() == wnd->pbWait->maximum())
                p_ProcessMessages();
        }
    } else {
        // Percent 0 hides the bar; the isHidden test avoids a redundant setVisible call.
        if (!wnd->pbWait->isHidden())
            wnd->pbWait->setVisible(false);
        if (gvLauncher || p_WaitRefreshDue())
            p_ProcessMessages();
    }
    if (!gvWait)
        return nullptr;

    // Called on every update: it pushes the hourglass once and only changes it afterwards.
    p_SetHourglass();
    if (!wnd->isVisible()) {
        const QWidget* main = p_MainWindow();
        // The window is positioned only when it is not yet visible, so later updates never move
        // it. It is centred on the main window's frame, else on the primary screen's free area,
        // else on a 800×600 rectangle.
        const QRect area = main
            ? main->frameGeometry()
            : (QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                : QRect(0, 0, 800, 600));
        wnd->move(area.center() - wnd->rect().center());
        wnd->show();
    }
    return wnd;
}

void p_HideWait(bool pActivateOwner)
{
    // Returns at once when there is no window or it is already hidden, so repeated hide calls do
    // nothing.
    TfrmQDWait* wnd = gvWait;
    if (!wnd || !wnd->isVisible())
        return;
    wnd->pnlWait->setCaption(QString());
    // Resetting the bar to 0 makes the next p_ShowWait treat the window as new and process
    // messages once.
    wnd->pbWait->setValue(0);
    if (pActivateOwner) {
        QWidget* owner = wnd->parentWidget();
        if (!owner)
            owner = p_MainWindow();
        if (owner) {
            owner->raise();
            owner->activateWindow();
        }
    }
    wnd->close();
    const QWidget* main = p_MainWindow();
    // With the main window minimized, the wait window is released and the pointer cleared, so the
    // next p_ShowWait builds a new one; otherwise the hidden window is kept for reuse.
    if (main && main->isMinimized()) {
        gvWait = nullptr;
        wnd->deleteLater();
    }
    p_RestoreCursor();
    // The launcher variant processes pending messages once more after hiding.
    if (gvLauncher)
        p_ProcessMessages();
}

TfrmQDWait* p_WaitWindow() { return gvWait; }

void p_SetWaitLauncherVariant(bool pLauncher) { gvLauncher = pLauncher; }

bool p_WaitLauncherVariant() { return gvLauncher; }

TWaitClock p_SetWaitClock(TWaitClock pClock)
{
    // Each setter returns the previous function so a test can put it back; an empty function makes
    // p_Now or p_ProcessMessages use its default again.
    TWaitClock old = std::move(gvClock);
    gvClock = std::move(pClock);
    return old;
}

TWaitProcessMessages p_SetWaitProcessMessages(TWaitProcessMessages pProcess)
{
    TWaitProcessMessages old = std::move(gvProcess);
    gvProcess = std::move(pProcess);
    return old;
}
