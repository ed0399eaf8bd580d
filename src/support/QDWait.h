#pragma once
// The one shared wait window of a process: two lines of text, a progress
// bar and an optional cancel button, kept above all other windows while a
// long operation runs on the GUI thread. Reached only through p_ShowWait and
// p_HideWait; each update may process pending messages, at most once per
// 100 ms, so callers can update it for every line or record they handle.

#include <QWidget>

#include <functional>

class QLabel;
class QProgressBar;
class TAPanel;
class TASpeedButton;

// The cancel handler; its argument is the wait window.
using TNotifyEvent = std::function<void(QObject* Sender)>;

class TfrmQDWait : public QWidget {
    Q_OBJECT
public:
    explicit TfrmQDWait(QWidget* AOwner = nullptr);

    TAPanel* pnlWait;
    QProgressBar* pbWait; // range 0 to 200
    QLabel* labStav1;
    QLabel* labStav2;
    TASpeedButton* btnStorno;

    // When pending messages were last processed for the window
    // (milliseconds of the wait clock; 0 at creation).
    qint64 LastUpdateTime() const { return FLastUpdateTime; }
    void setLastUpdateTime(qint64 pValue) { FLastUpdateTime = pValue; }
    const TNotifyEvent& OnStorno() const { return FOnStorno; }
    void setOnStorno(TNotifyEvent pValue) { FOnStorno = std::move(pValue); }

    // Sizes the window to its two lines: wider up to its largest width,
    // then wrapped and taller, so no line is cut.
    void p_FitTexts();

    void btnStornoClick();
    void btnStornoMouseEnter();
    void btnStornoMouseLeave();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void p_LayOut();

    qint64 FLastUpdateTime = 0;
    TNotifyEvent FOnStorno;
    int FText1Height = 20;
    int FText2Height = 18;
};

// Shows the window or updates it and returns it. pPercent 0 hides the bar;
// 1 to 100 sets it (a percent above 100 leaves it where it was). With a
// cancel handler the cancel button shows, without one it hides.
TfrmQDWait* p_ShowWait(
    const QString& pText1, const QString& pText2, quint8 pPercent, TNotifyEvent pOnStorno = nullptr);
// Hides the window; with pActivateOwner the window below it comes to the
// front. The window stays for the next p_ShowWait unless the main window is
// minimized.
void p_HideWait(bool pActivateOwner);
// True when more than 100 ms have passed since the last refresh; it then
// stamps the current time. False when there is no window.
bool p_WaitRefreshDue();

// The window while it exists (none before the first p_ShowWait).
TfrmQDWait* p_WaitWindow();

// The launcher's build of the window: no refresh throttle (messages are
// processed on every call at position 0 or with percent 0, and when a new
// position is a multiple of 30), no range test of the position, processing
// messages at the end of hiding, no cursor change over the cancel button.
void p_SetWaitLauncherVariant(bool pLauncher);
bool p_WaitLauncherVariant();

// Seams for tests: the millisecond clock of the throttle and the routine
// that processes pending messages. An empty function restores the default.
using TWaitClock = std::function<qint64()>;
using TWaitProcessMessages = std::function<void()>;
TWaitClock p_SetWaitClock(TWaitClock pClock);
TWaitProcessMessages p_SetWaitProcessMessages(TWaitProcessMessages pProcess);
