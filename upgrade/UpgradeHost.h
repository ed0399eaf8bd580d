#pragma once
// What the upgrade engine needs of Ravnel's main window: the status line
// (labStav), the archive line (labArch), the progress bar (pbMain), the
// message pump, the statement query (qryUpd), the shell's "open" of a
// finished log, the server settings dialog and the failure report. The window
// implements it; tests, benchmarks and the whole upgrade sequence without a
// window run through a window-less implementation.

#include <QString>
#include <QStringList>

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

    // labArch: visible with the text (repainted, messages processed), and
    // hidden and emptied.
    virtual void showArchiveLabel(const QString& text) = 0;
    virtual void hideArchiveLabel() = 0;

    // The server settings dialog of the main database, as the window's
    // settings button opens it when idle (asked for when the login is not
    // SYSDBA).
    virtual void openDbSettings() = 0;

    // The failure report of a run (p_ErrorReport): the list of the databases
    // in Upg.FailedDatabases, or nothing when its first entry is empty.
    virtual void reportFailures() = 0;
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
    void showArchiveLabel(const QString& text) override;
    void hideArchiveLabel() override;
    void openDbSettings() override { ++settingsDialogs; }
    void reportFailures() override;

    // What happened, for tests.
    int statusRepaints = 0;
    int progressRepaints = 0;
    int windowRepaints = 0;
    int eventPumps = 0;
    std::vector<QString> statusHistory;
    std::vector<QString> openedLogs;
    // labArch as the window would show it, and every text it showed.
    QString archiveLabel;
    bool archiveLabelVisible = false;
    std::vector<QString> archiveHistory;
    int settingsDialogs = 0;
    // The failed databases of each failure report that listed any.
    std::vector<QStringList> failureReports;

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
