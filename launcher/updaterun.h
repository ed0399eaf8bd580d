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
    bool stillOffered = false; // the database (or an archive) is still older
    QString heldVersion;
};

class TUpdateRunHost {
public:
    virtual ~TUpdateRunHost() = default;
    // The status line, shown at once.
    virtual void p_RunStatus(const QString& pText) = 0;
    // Ravnel needs the database to itself.
    virtual void p_RunCloseDatabase() = 0;
    // Starts a program of the update folder and waits for its end; false
    // when there is no such program that can be started.
    virtual bool p_RunStartAndWait(const QString& pProgram, const QStringList& pArgs) = 0;
    // Yes/No with No as the default; true on Yes.
    virtual bool p_RunConfirm(const QString& pText) = 0;
    virtual void p_RunWarning(const QString& pText) = 0;
    // Reads the database version again and decides the database row again.
    virtual TDbRecheck p_RunRecheckDatabase() = 0;
    // The template path of the VRIX/Xandor row, read when its step starts.
    virtual QString p_RunTemplatePath() = 0;
};

struct TRunResult {
    bool stoppedBeforeProducts = false;
    QStringList skipped; // programs that could not be started
};

// Runs the plan on the host. A program that cannot be started is reported
// when it is skipped and keeps the run from ending as done.
TRunResult p_RunUpdate(TUpdateRunHost& pHost, const TRunPlan& pPlan);

QString p_SkippedProgramMessage(const QString& pProgram);
QString p_RunEndStatus(const TRunResult& pResult);
