/*
 * Runs one step on a worker thread while the GUI thread spins a local event loop, polls a shared
 * TBusyState every 50 ms and shows its text and percent in the wait window. The worker writes its
 * progress and reads the cancel flag through TBusyState's mutex and atomic, and the wait window's
 * cancel button sets that flag. Meanwhile an application-wide filter swallows input to all other
 * windows. Any exception of the work is carried back and raised on the calling thread.
 */
#include "support/send/SupportBusy.h"

#include "support/QDWait.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <exception>
#include <memory>

namespace {

bool gvRunning = false;

// Swallows the user's input to every window but the wait window, so nothing
// can be started or closed under a running step; painting, timers and the
// cancel button go on.
class InputBlocker : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Shortcut:
        case QEvent::ShortcutOverride:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::Drop:
        case QEvent::Close:
            break;
        default:
            return false;
        }
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget)
            return false;
        QWidget* wait = p_WaitWindow();
        // The wait window and its children keep their input, so the cancel button still works.
        if (wait && (widget == wait || wait->isAncestorOf(widget)))
            return false;
        // A close request is refused as well as swallowed, so no window can be closed under the
        // step.
        if (event->type() == QEvent::Close)
            static_cast<QCloseEvent*>(event)->ignore();
        return true;
    }
};

} // namespace

void TBusyState::SetProgress(const QString& pText2, int pPercent)
{
    // The worker writes here while the GUI thread's timer reads; the mutex keeps text and percent
    // a matching pair.
    std::lock_guard lock(fvMutex);
    fvText2 = pText2;
    fvPercent = pPercent;
}

void TBusyState::Read(QString& pText2, int& pPercent) const
{
    std::lock_guard lock(fvMutex);
    pText2 = fvText2;
    pPercent = fvPercent;
}

bool p_BusyRunning() { return gvRunning; }

void p_RunBusy(const QString& pText1, TBusyState& pState, const std::function<void()>& pWork)
{
    std::exception_ptr failure;
    // The exception is only stored here and is read after worker->wait(), so the two threads never
    // touch it at the same time.
    std::unique_ptr<QThread> worker(QThread::create([&] {
        try {
            pWork();
        } catch (...) {
            failure = std::current_exception();
        }
    }));
    // Only the outermost call clears the flag again, so a nested call leaves it set.
    const bool outer = !gvRunning;
    gvRunning = true;
    InputBlocker blocker;
    if (qApp)
        qApp->installEventFilter(&blocker);

    QEventLoop loop;
    // Queued, so the quit reaches the loop through the GUI thread's events.
    QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    QString shownText2;
    int shownPercent = -1;
    bool inTick = false;
    const auto onStorno = [&pState](QObject*) { pState.Cancel(); };
    // inTick keeps one tick from running inside another while p_ShowWait handles events. The
    // window is redrawn only when the text or percent changed, and the tick also ends the loop
    // once the worker is finished.
    const auto tick = [&] {
        if (inTick)
            return;
        inTick = true;
        QString text2;
        int percent = 0;
        pState.Read(text2, percent);
        if (pState.Cancelled())
            text2 = QStringLiteral("Přerušuji ...");
        if (text2 != shownText2 || percent != shownPercent) {
            shownText2 = text2;
            shownPercent = percent;
            p_ShowWait(pText1, text2, static_cast<quint8>(std::clamp(percent, 0, 100)), onStorno);
        }
        inTick = false;
        if (worker->isFinished())
            loop.quit();
    };
    QTimer timer;
    timer.setInterval(50);
    QObject::connect(&timer, &QTimer::timeout, &loop, tick);
    p_ShowWait(pText1, QString(), 0, onStorno);
    // Matches what the first p_ShowWait showed, so the first tick redraws only on a real change.
    shownText2.clear();
    shownPercent = 0;
    worker->start();
    timer.start();
    // A worker that has already ended skips the loop entirely.
    if (!worker->isFinished())
        loop.exec();
    timer.stop();
    worker->wait();
    if (qApp)
        qApp->removeEventFilter(&blocker);
    if (outer)
        gvRunning = false;
    // The window outlives this call: its button must not reach the state.
    if (TfrmQDWait* wait = p_WaitWindow())
        wait->setOnStorno(nullptr);
    p_HideWait(true);
    if (failure)
        std::rethrow_exception(failure);
}
