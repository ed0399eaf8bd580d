#pragma once
// What the upgrade engine needs of Ravnel's main window: the status line
// (labStav), the progress bar (pbMain), the message pump, the statement query
// (qryUpd) and the shell's "open" of a finished log. The window implements it;
// tests and benchmarks run the engine through a window-less implementation.

#include <QString>

#include <memory>
#include <vector>

namespace qd::fb {
class Query;
}

class TUpgradeHost {
public:
    virtual ~TUpgradeHost() = default;

    // labStav: the caption, and setting it with an immediate repaint.
    virtual QString statusText() const = 0;
    virtual void showStatus(const QString& text) = 0;
    // Width of labStav and of a text measured with the window's canvas font,
    // both in pixels; the runner shortens statement descriptions to fit.
    virtual int statusWidth() const = 0;
    virtual int textWidth(const QString& text) const = 0;

    // pbMain: position and maximum, with an immediate repaint of the bar.
    virtual void showProgress(int position, int maximum) = 0;
    virtual int progressPosition() const = 0;
    virtual int progressMaximum() const = 0;

    // Repaints the whole window (after a status change of the version chain).
    virtual void repaintWindow() = 0;
    // Processes pending window messages.
    virtual void processEvents() = 0;

    // qryUpd: every upgrade statement runs through this one query, re-pointed
    // at the database under way.
    virtual qd::fb::Query& updateQuery() = 0;

    // Opens a log file of a failed script with the program associated with it.
    virtual void openLogFile(const QString& path) = 0;
};

// A host without a window: remembers the status and the progress, pumps the
// application's events and owns its own statement query. Used when no window
// was registered (tests, benchmarks, command-line runs).
class TWindowlessHost : public TUpgradeHost {
public:
    TWindowlessHost();
    ~TWindowlessHost() override;

    QString statusText() const override { return status_; }
    void showStatus(const QString& text) override;
    int statusWidth() const override { return statusWidth_ > 0 ? statusWidth_ : 1 << 28; }
    int textWidth(const QString& text) const override;
    void showProgress(int position, int maximum) override;
    int progressPosition() const override { return position_; }
    int progressMaximum() const override { return maximum_; }
    void repaintWindow() override { ++windowRepaints; }
    void processEvents() override;
    qd::fb::Query& updateQuery() override;
    void openLogFile(const QString& path) override { openedLogs.push_back(path); }

    // What happened, for tests.
    int statusRepaints = 0;
    int progressRepaints = 0;
    int windowRepaints = 0;
    int eventPumps = 0;
    std::vector<QString> statusHistory;
    std::vector<QString> openedLogs;

    // A status width of 0 means "wide enough for any text"; otherwise every
    // character counts as charWidth pixels.
    void setStatusWidth(int width, int charWidth = 7)
    {
        statusWidth_ = width;
        charWidth_ = charWidth;
    }

private:
    QString status_;
    int position_ = 0;
    int maximum_ = 100;
    int statusWidth_ = 0;
    int charWidth_ = 7;
    std::unique_ptr<qd::fb::Query> query_;
};
