/*
 * Tests the wait window that p_ShowWait shows and p_HideWait removes, driving it through hooks
 * that replace its clock and its message processing. The fixture installs a hand-moved clock and a
 * counter in SetUp, and in TearDown it hides the window, turns the launcher variant off and
 * restores the previous hooks. The window is shared across calls and across tests. Only hiding
 * while the main window is minimized frees it, and freeWindow uses that to force a fresh first
 * show.
 */
#include "support/QDWait.h"

#include "controls/APanel.h"
#include "controls/ASpeedButton.h"
#include "controls/dQxrImgList.h"
#include "tests/support/testenv.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A clock the test moves by hand and a counter of message processing.
class WaitFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock only moves forward, also from one test to the next: the
        // window and its stamp outlive a test.
        static qint64 start = 1'000'000;
        // Each test starts ten million units past the previous test's start, so a stamp left on
        // the shared window by an earlier test lies well behind now.
        start += 10'000'000;
        now = start;
        // Both hooks capture this, so they are valid only while the fixture lives; TearDown puts
        // the saved hooks back before the fixture is destroyed.
        oldClock_ = p_SetWaitClock([this] { return now; });
        oldProcess_ = p_SetWaitProcessMessages([this] { ++processed; });
    }
    void TearDown() override
    {
        // Hiding runs before the hooks are restored, so any message processing it does still lands
        // on this fixture's counter.
        p_HideWait(false);
        p_SetWaitLauncherVariant(false);
        p_SetWaitClock(oldClock_);
        p_SetWaitProcessMessages(oldProcess_);
    }
    // Hides the window with a minimized main window, so it is freed and the
    // next p_ShowWait starts from scratch.
    void freeWindow()
    {
        // A minimized main window is the condition under which p_HideWait(false) frees the wait
        // window instead of keeping it.
        QMainWindow main;
        main.showMinimized();
        p_ShowWait("x", "", 0);
        p_HideWait(false);
        // The window goes away by deferred deletion, so posted DeferredDelete events must be
        // delivered here before p_WaitWindow reports null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Read by the installed clock hook; tests move it by hand to cross or stay inside the throttle
    // interval.
    qint64 now = 0;
    // Counts calls of the message-processing hook; tests reset it before the call they measure.
    int processed = 0;

private:
    TWaitClock oldClock_;
    TWaitProcessMessages oldProcess_;
};

} // namespace

TEST_F(WaitFixture, FirstShowWithZeroPercentHidesTheBarAndProcessesMessages)
{
    freeWindow();
    EXPECT_EQ(p_WaitWindow(), nullptr);
    // With no window there is no stamp, and no refresh is reported due.
    EXPECT_FALSE(p_WaitRefreshDue());
    processed = 0;
    // The first show creates the window, processes messages once and stamps the current clock
    // value, even at zero percent, which keeps the bar hidden.
    TfrmQDWait* wnd = p_ShowWait("Zálohuji databázi", "", 0);
    ASSERT_NE(wnd, nullptr);
    EXPECT_TRUE(wnd->isVisible());
    EXPECT_TRUE(wnd->pbWait->isHidden());
    EXPECT_EQ(processed, 1);
    EXPECT_EQ(wnd->LastUpdateTime(), now);
    EXPECT_EQ(wnd->labStav1->text(), "Zálohuji databázi");
    EXPECT_EQ(wnd->labStav2->text(), "");
    EXPECT_EQ(wnd->windowTitle(), "Čekejte prosím");
    EXPECT_EQ(wnd->size(), QSize(397, 90));
    EXPECT_EQ(wnd->minimumSize(), QSize(397, 90));
    EXPECT_EQ(wnd->maximumSize(), QSize(489, 147));
    EXPECT_TRUE(wnd->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(wnd->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(wnd->pbWait->minimum(), 0);
    EXPECT_EQ(wnd->pbWait->maximum(), 200);
    EXPECT_EQ(wnd->btnStorno->ImageIndex(), 44);
    EXPECT_EQ(wnd->btnStorno->Images(), dmQxrImgList->imgList16);
    EXPECT_EQ(wnd->btnStorno->toolTip(), "Přerušit");
    EXPECT_TRUE(wnd->btnStorno->Flat());
    EXPECT_EQ(wnd->btnStorno->size(), QSize(20, 20));
    // Showing sets the wait cursor as the application override cursor; hiding removes it again.
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    // A second show with a percent and a cancel handler fills the window before it is saved as a
    // screenshot artifact.
    p_ShowWait("Zálohuji databázi", "Zhevor.gdb", 40, [](QObject*) {});
    QDir().mkpath(qdtest::artifactDir());
    EXPECT_TRUE(wnd->grab().save(qdtest::artifactDir() + "/wait-window.png"));
    p_HideWait(false);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(WaitFixture, PercentMapsOntoTheBar)
{
    TfrmQDWait* wnd = p_ShowWait("a", "b", 0);
    // The bar runs from 0 to 200, so a percent in range becomes twice its value: 33 gives 66.
    // Out-of-range percents leave the bar where the previous case put it: 150 after 33 stays at
    // 66, and 255 after 100 stays at 200.
    struct Case {
        quint8 percent;
        int position;
    } cases[] = { { 1, 2 }, { 50, 100 }, { 33, 66 }, { 150, 66 }, { 100, 200 }, { 255, 200 }, { 99, 198 } };
    for (const Case& c : cases) {
        // Moving the clock a second each time puts every call past the throttle.
        now += 1000;
        p_ShowWait("a", "b", c.percent);
        EXPECT_EQ(wnd->pbWait->value(), c.position) << int(c.percent);
        EXPECT_FALSE(wnd->pbWait->isHidden());
    }
    p_ShowWait("a", "b", 0);
    EXPECT_TRUE(wnd->pbWait->isHidden());
}

TEST_F(WaitFixture, ThrottleProcessesAtMostOncePer100msExceptAtTheEnd)
{
    p_ShowWait("a", "", 10);
    now += 1000;
    processed = 0;
    p_ShowWait("a", "", 20); // due: processes and stamps
    EXPECT_EQ(processed, 1);
    now += 50;
    p_ShowWait("a", "", 30);
    now += 50; // exactly 100 ms: not yet due
    p_ShowWait("a", "", 40);
    EXPECT_EQ(processed, 1);
    // Reaching the maximum processes messages regardless of the throttle but does not move the
    // stamp. That is why the next call, one unit later, is measured from the 20 percent call: 101
    // ms.
    p_ShowWait("a", "", 100); // the bar reaches its maximum
    EXPECT_EQ(processed, 2);
    now += 1;
    // Here both the elapsed time and the maximum trigger processing, so the counter rises by two.
    p_ShowWait("a", "", 100); // 101 ms: due, and the maximum again
    EXPECT_EQ(processed, 4);

    // With percent 0 only the throttle counts.
    p_ShowWait("a", "", 0);
    p_ShowWait("a", "", 0);
    EXPECT_EQ(processed, 4);
    now += 101;
    p_ShowWait("a", "", 0);
    EXPECT_EQ(processed, 5);
}

TEST_F(WaitFixture, CancelButtonCallsTheLatestHandler)
{
    QObject* firstSender = nullptr;
    int first = 0, second = 0;
    // The handler receives the window itself as the sender.
    TfrmQDWait* wnd = p_ShowWait("a", "", 0, [&](QObject* sender) {
        ++first;
        firstSender = sender;
    });
    EXPECT_FALSE(wnd->btnStorno->isHidden());
    wnd->btnStorno->click();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(firstSender, wnd);

    // A new handler replaces the earlier one, which is not called again.
    p_ShowWait("a", "", 0, [&](QObject*) { ++second; });
    wnd->btnStorno->click();
    EXPECT_EQ(second, 1);
    EXPECT_EQ(first, 1);

    // Without a handler the cancel button is hidden.
    p_ShowWait("a", "", 0);
    EXPECT_TRUE(wnd->btnStorno->isHidden());
}

TEST_F(WaitFixture, HideKeepsTheWindowForReuseUnlessTheMainWindowIsMinimized)
{
    p_HideWait(true); // nothing showing: nothing happens
    TfrmQDWait* wnd = p_ShowWait("a", "", 60);
    wnd->pnlWait->setCaption("x");
    // Hiding with true keeps the window: it resets the bar to 0 and clears the panel caption, and
    // the next show returns the same pointer.
    p_HideWait(true);
    EXPECT_FALSE(wnd->isVisible());
    EXPECT_EQ(wnd->pbWait->value(), 0);
    EXPECT_TRUE(wnd->pnlWait->Caption().isEmpty());
    EXPECT_EQ(p_ShowWait("b", "", 0), wnd);

    // QPointer nulls itself when the window is destroyed, which shows a real deletion rather than
    // p_WaitWindow merely forgetting it.
    QPointer<TfrmQDWait> old(wnd);
    QMainWindow main;
    main.showMinimized();
    p_HideWait(false);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(p_WaitWindow(), nullptr);
    EXPECT_TRUE(old.isNull());
    EXPECT_NE(p_ShowWait("c", "", 0), nullptr);
}

TEST_F(WaitFixture, LauncherVariantHasNoThrottle)
{
    // In this variant processing follows the bar position, not the clock; the clock is never moved
    // here, yet calls still process.
    p_SetWaitLauncherVariant(true);
    TfrmQDWait* wnd = p_ShowWait("a", "", 0);
    processed = 0;
    p_ShowWait("a", "", 0); // position 0 and percent 0: processed twice
    EXPECT_EQ(processed, 2);
    processed = 0;
    p_ShowWait("a", "", 15); // position 0 before, then 30: a multiple of 30
    EXPECT_EQ(processed, 2);
    processed = 0;
    // Neither position is 0 and 40 is not a multiple of 30, so nothing is processed.
    p_ShowWait("a", "", 20); // 40
    EXPECT_EQ(processed, 0);
    p_ShowWait("a", "", 150); // no range test: the bar ends at its maximum
    EXPECT_EQ(wnd->pbWait->value(), 200);
    processed = 0;
    p_HideWait(false); // hiding ends by processing messages
    EXPECT_EQ(processed, 1);
}
