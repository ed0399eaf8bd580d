#pragma once
// The update run without a window: the order of its steps, the database
// re-check that stops it before the products, the product gate and the
// downgrade question. TfrmMain is one host; tests drive it with another.

#include "launcher/keslincore.h"

#include <QString>
#include <QStringList>

#include <vector>

// One product step that a row offers.
struct TRunProduct {
    TProductStep step;
    QString installed;
    QString offered;
};

// What the rows offered when the run was started.
struct TRunPlan {
    bool db = false;
    bool myrkDb = false;
    bool myrkViewer = false;
    QString myrkViewerInstalled;
    QString myrkViewerOffered;
    std::vector<TRunProduct> products; // in the order of kProducts
    QString requiredDbVersion;
};

struct TDbRecheck {
    // The database (or an archive) is still older, its upgrade unfinished
    // or its state unknown.
    bool stillOffered = false;
    TDbHeld held; // as read again
    bool archive = false; // the held database is the archive still offered
    // Archives that could not be opened: the update is still offered for
    // them, whatever the held database says.
    std::vector<TArchiveScanFailure> unopenedArchives {};
};

// How a started program ended.
struct TProgramEnd {
    bool started = false;
    // The exit code (0: success), 128 + the signal when it was killed, -1
    // when its end could not be learnt.
    int exitCode = -1;
    bool killed = false;
};

class TUpdateRunHost {
public:
    virtual ~TUpdateRunHost() = default;
    // The status line, shown at once.
    virtual void p_RunStatus(const QString& pText) = 0;
    // Ravnel needs the database to itself.
    virtual void p_RunCloseDatabase() = 0;
    // Starts a program of the update folder and waits for its end; not
    // started when there is no such program that can be started.
    virtual TProgramEnd p_RunStartAndWait(const QString& pProgram, const QStringList& pArgs) = 0;
    // Yes/No with No as the default; true on Yes.
    virtual bool p_RunConfirm(const QString& pText) = 0;
    virtual void p_RunWarning(const QString& pText) = 0;
    // Reads the database version and its owed work again and decides the
    // database row again.
    virtual TDbRecheck p_RunRecheckDatabase() = 0;
    // The template path of the VRIX/Xandor row, read when its step starts.
    virtual QString p_RunTemplatePath() = 0;
};

struct TRunResult {
    bool stoppedBeforeProducts = false;
    QStringList skipped; // programs that could not be started
    // One sentence per step that did not finish, in the order of the run:
    // a program not started, ended with an error or killed, the products
    // not started, a product refused by its gate.
    QStringList unfinished;
};

// Runs the plan on the host. A program that cannot be started is reported
// when it is skipped; it, a program that ends with an error and a stop
// before the products keep the run from ending as done, and the last status
// says which steps did not finish. After Ravnel the database is checked
// again (also without products): one that still owes work or is still
// older keeps the run from ending as done. The order of the steps does not
// change: the products still follow a failed Ravnel when the database
// reached the required version and owes nothing.
TRunResult p_RunUpdate(TUpdateRunHost& pHost, const TRunPlan& pPlan);

QString p_SkippedProgramMessage(const QString& pProgram);
QString p_RunEndStatus(const TRunResult& pResult);
