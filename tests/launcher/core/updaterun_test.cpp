// The update run's step order, its stop rule and its gates, driven through a
// recording host: no window, no database, no programs.
#include "launcher/updaterun.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <deque>
#include <map>

namespace {

using Rows = QList<QPair<QString, QString>>;

// A database as the re-check reads it: its version and its UPGRADE rows.
TDbHeld held(const char* pVersion, const Rows& pRows = {}, bool pArchive = false)
{
    // The state is read from the version and the rows as the re-check would. The other TDbHeld
    // fields keep their defaults.
    TDbHeld result;
    result.state = p_UpgradeStateOf(QString::fromUtf8(pVersion), pRows, pArchive);
    return result;
}

// Stands in for the window, the database and process start. Each callback appends one line to log,
// so a test can compare the whole call sequence or filter it by prefix.
class RecordingHost : public TUpdateRunHost {
public:
    QStringList log; // every call in order
    // Answers are handed out in order. Once they run out, every question is answered no.
    std::deque<bool> confirmAnswers;
    QStringList missing; // programs that cannot be started
    std::map<QString, TProgramEnd> ends; // how a program ends; default: exit code 0
    // By default the re-check finds 1.7.9 with no rows, with its flag false.
    TDbRecheck recheck { false, held("1.7.9") };

    void p_RunStatus(const QString& pText) override { log << QStringLiteral("status ") + pText; }
    void p_RunCloseDatabase() override { log << QStringLiteral("close"); }
    // The start line is logged before the missing check, so a program that cannot start still
    // shows in starts(). It then returns a default TProgramEnd, which the run reports as not
    // started.
    TProgramEnd p_RunStartAndWait(const QString& pProgram, const QStringList& pArgs) override
    {
        log << QStringLiteral("start ") + pProgram + QLatin1Char(' ') + pArgs.join(QLatin1Char('|'));
        if (missing.contains(pProgram))
            return {};
        const auto end = ends.find(pProgram);
        // A program with no entry in ends ends normally with exit code 0.
        return end != ends.end() ? end->second : TProgramEnd { true, 0, false };
    }
    bool p_RunConfirm(const QString& pText) override
    {
        // Only the first 30 characters are logged, enough to tell the questions apart.
        log << QStringLiteral("ask ") + pText.left(30);
        const bool yes = !confirmAnswers.empty() && confirmAnswers.front();
        if (!confirmAnswers.empty())
            confirmAnswers.pop_front();
        return yes;
    }
    void p_RunWarning(const QString& pText) override { log << QStringLiteral("warn ") + pText.left(40); }
    TDbRecheck p_RunRecheckDatabase() override
    {
        log << QStringLiteral("recheck");
        return recheck;
    }
    // A fixed template path lets the installer's argument list be compared exactly.
    QString p_RunTemplatePath() override { return QStringLiteral("/opt/vrix/SABLONA/"); }

    QStringList starts() const { return log.filter(QRegularExpression(QStringLiteral("^start "))); }
};

TRunPlan fullPlan()
{
    // The plan runs the database step and three products. The last product has the same version
    // installed and offered, which asks nothing and still installs.
    TRunPlan plan;
    plan.db = true;
    plan.requiredDbVersion = QStringLiteral("1.7.9");
    plan.products = { { TProductStep::psJoq, "8.1.0.4", "8.1.0.5" }, { TProductStep::psXandor, "2.9", "3.0" },
        { TProductStep::psPuxa, "2.0.0.7", "2.0.0.7" } };
    return plan;
}

TEST(KeslinUpdateRun, RavnelThenRecheckThenProductsInOrder)
{
    RecordingHost host;
    // The run sets a status before closing the database. It then runs the database program and
    // reads the database again. Products install in plan order, each after its own status line,
    // and only the template product gets the path as an extra argument.
    const TRunResult result = p_RunUpdate(host, fullPlan());
    EXPECT_FALSE(result.stoppedBeforeProducts);
    EXPECT_EQ(host.log,
        (QStringList { u8("status Připravuje se aktualizace ..."), "close",
            u8("status Probíhá aktualizace databáze ..."), "start Ravnel.exe -s", "recheck",
            u8("status Probíhá aktualizace programu JOQ ..."), "start JOQupg.exe /SILENT",
            u8("status Probíhá aktualizace programu LUMIERA ..."),
            "start Xandorupg.exe /SILENT|/opt/vrix/SABLONA/",
            u8("status Probíhá aktualizace programu PUXA ..."), "start PUXAupg.exe /SILENT",
            u8("status Aktualizace byla dokončena.") }));
}

TEST(KeslinUpdateRun, DatabaseStillOlderStopsBeforeTheProductsWithoutABox)
{
    RecordingHost host;
    // A re-check that finds the database below the required version stops the run after the
    // database program. No warning box is shown, and the final status explains the stop.
    host.recheck = { true, held("1.7.8") };
    const TRunResult result = p_RunUpdate(host, fullPlan());
    EXPECT_TRUE(result.stoppedBeforeProducts);
    EXPECT_EQ(host.starts(), QStringList { "start Ravnel.exe -s" });
    EXPECT_TRUE(host.log.filter("warn ").isEmpty());
    // The status line says that the products were not updated, and why.
    EXPECT_EQ(host.log.mid(host.log.indexOf("recheck")),
        (QStringList { "recheck",
            u8("status Aktualizace nebyla dokončena. Aktualizace programů nebyla provedena: databáze nemá "
               "požadovanou verzi 1.7.9 (má verzi 1.7.8).") }));
}

// How Ravnel ends and what the re-check finds decide the last status; it is
// the success text only when Ravnel ended with 0 and the products ran. The
// products still follow a failed Ravnel once the database has the required
// version (a failed import rebuild never keeps them from updating).
TEST(KeslinUpdateRun, RavnelsEndAndTheRecheckDecideTheLastStatus)
{
    struct Case {
        const char* name;
        TProgramEnd ravnel;
        TDbRecheck recheck;
        const char* required;
        bool productsRun;
        const char* status;
    };
    // A failing status lists the database program's end first: an exit code, a signal, "cannot
    // start", or -1 for an end that cannot be told. Then it says why the products did not run. A
    // signal is the exit code less 128, so 137 is signal 9. Products still run after a failed
    // database program when the re-check finds the required version and nothing owed, and never
    // when no required version is given.
    const Case cases[] = {
        { "done", { true, 0, false }, { false, held("1.7.9") }, "1.7.9", true,
            "Aktualizace byla dokončena." },
        { "failed, database raised", { true, 1, false }, { false, held("1.7.9") }, "1.7.9", true,
            "Aktualizace nebyla dokončena. Aktualizace databáze skončila chybou: program Ravnel.exe skončil "
            "s kódem 1." },
        { "failed, database not raised", { true, 1, false }, { true, held("1.7.8") }, "1.7.9", false,
            "Aktualizace nebyla dokončena. Aktualizace databáze skončila chybou: program Ravnel.exe skončil "
            "s kódem 1. Aktualizace programů nebyla provedena: databáze nemá požadovanou verzi 1.7.9 (má "
            "verzi 1.7.8)." },
        { "killed", { true, 137, true }, { true, held("1.7.8") }, "1.7.9", false,
            "Aktualizace nebyla dokončena. Aktualizace databáze byla přerušena: program Ravnel.exe byl "
            "ukončen signálem 9. Aktualizace programů nebyla provedena: databáze nemá požadovanou verzi "
            "1.7.9 (má verzi 1.7.8)." },
        { "end unknown", { true, -1, false }, { false, held("1.7.9") }, "1.7.9", true,
            "Aktualizace nebyla dokončena. Aktualizace databáze nebyla potvrzena: nelze zjistit, jak "
            "program Ravnel.exe skončil." },
        { "post-upgrade steps owed", { true, 1, false }, { true, held("1.7.9_post") }, "1.7.9", false,
            "Aktualizace nebyla dokončena. Aktualizace databáze skončila chybou: program Ravnel.exe skončil "
            "s kódem 1. Aktualizace programů nebyla provedena: databáze ještě nemá dokončenou aktualizaci "
            "na verzi 1.7.9." },
        // At the plain version with its import rebuild still owed, also
        // after a Ravnel that ended with 0.
        { "import rebuild owed", { true, 0, false }, { true, held("1.7.9", { { "IMPORTDB", "" } }) }, "1.7.9",
            false,
            "Aktualizace nebyla dokončena. Aktualizace programů nebyla provedena: databáze ještě nemá "
            "dokončenou aktualizaci na verzi 1.7.9." },
        { "archive owes work", { true, 0, false },
            { true, held("1.7.9", { { "POST:GENERATORS", "" } }, true), true }, "1.7.9", false,
            "Aktualizace nebyla dokončena. Aktualizace programů nebyla provedena: archivní databáze ještě "
            "nemá dokončenou aktualizaci na verzi 1.7.9." },
        { "owed work unreadable", { true, 0, false },
            { true, p_DbHeldUnreadable("1.7.9", u8("chyba čtení")) }, "1.7.9", false,
            "Aktualizace nebyla dokončena. Aktualizace programů nebyla provedena: u databáze nelze zjistit, "
            "zda je její aktualizace dokončena (chyba čtení)." },
        { "older and owing", { true, 0, false }, { true, held("1.7.8", { { "IMPORTDB", "" } }) }, "1.7.9",
            false,
            "Aktualizace nebyla dokončena. Aktualizace programů nebyla provedena: databáze nemá požadovanou "
            "verzi 1.7.9 (má verzi 1.7.8 (nedokončená aktualizace))." },
        { "archive older", { true, 0, false }, { true, held("1.7.5", {}, true), true }, "1.7.9", false,
            "Aktualizace nebyla dokončena. Aktualizace programů nebyla provedena: archivní databáze nemá "
            "požadovanou verzi 1.7.9 (má verzi 1.7.5)." },
        { "no required version", { true, 0, false }, { true, held("1.7.9") }, "", false,
            "Aktualizace nebyla dokončena. Aktualizace programů nebyla provedena: popis aktualizace "
            "neuvádí požadovanou verzi databáze." },
        { "not started", { false, -1, false }, { true, held("1.7.8") }, "1.7.9", false,
            "Aktualizace nebyla dokončena. Aktualizace databáze nebyla provedena: program Ravnel.exe nelze "
            "spustit. Aktualizace programů nebyla provedena: databáze nemá požadovanou verzi 1.7.9 (má "
            "verzi 1.7.8)." },
    };
    for (const Case& c : cases) {
        RecordingHost host;
        host.ends["Ravnel.exe"] = c.ravnel;
        host.recheck = c.recheck;
        TRunPlan plan = fullPlan();
        plan.requiredDbVersion = QString::fromUtf8(c.required);
        const TRunResult result = p_RunUpdate(host, plan);
        EXPECT_EQ(result.stoppedBeforeProducts, !c.productsRun) << c.name;
        // Four starts are the database program and three installers; one start is the database
        // program alone.
        EXPECT_EQ(host.starts().size(), c.productsRun ? 4 : 1) << c.name;
        EXPECT_EQ(host.log.last(), QStringLiteral("status ") + QString::fromUtf8(c.status)) << c.name;
    }
}

// An installer that fails or is killed is named at the end; the products
// after it are still installed.
TEST(KeslinUpdateRun, FailedInstallerIsNamedAndTheRunGoesOn)
{
    RecordingHost host;
    // Code 3 is a failure, and 143 with the flag set is signal 15. Both are named in plan order in
    // one final status, the middle product still installs, and skipped stays empty.
    host.ends["JOQupg.exe"] = { true, 3, false };
    host.ends["PUXAupg.exe"] = { true, 143, true };
    const TRunResult result = p_RunUpdate(host, fullPlan());
    EXPECT_EQ(host.starts().size(), 4);
    EXPECT_TRUE(result.skipped.isEmpty());
    EXPECT_TRUE(host.log.filter("warn ").isEmpty());
    EXPECT_EQ(host.log.last(),
        u8("status Aktualizace nebyla dokončena. Aktualizace programu JOQ skončila chybou: program "
           "JOQupg.exe skončil s kódem 3. Aktualizace programu PUXA byla přerušena: program PUXAupg.exe "
           "byl ukončen signálem 15."));
}

// The MYRK steps are checked the same way.
TEST(KeslinUpdateRun, FailedMyrkStepsAreNamed)
{
    RecordingHost host;
    TRunPlan plan;
    plan.myrkDb = true;
    plan.myrkViewer = true;
    // The second mode's database program ends with code 2 and its viewer cannot start. The final
    // status names both.
    host.ends["DBMYRK.exe"] = { true, 2, false };
    host.missing = QStringList { "MYRKPlus.exe" };
    p_RunUpdate(host, plan);
    EXPECT_EQ(host.log.last(),
        u8("status Aktualizace nebyla dokončena. Aktualizace databáze M.Y.R.K. skončila chybou: program "
           "DBMYRK.exe skončil s kódem 2. Aktualizace programu MYRK Plus nebyla provedena: program "
           "MYRKPlus.exe nelze spustit."));
}

// Without products the database is still read again after Ravnel: the
// success text only when it then owes nothing and has the version. A Ravnel
// that failed is named once.
TEST(KeslinUpdateRun, DatabaseAloneIsCheckedAgainAfterRavnel)
{
    struct Case {
        const char* name;
        TProgramEnd ravnel;
        TDbRecheck recheck;
        const char* status;
    };
    // Without products the database is still read again. Owed work, an unreadable state, an older
    // version or an archive that cannot be opened each replace the success text. A failed database
    // program is named instead of the owed work.
    const Case cases[] = {
        { "done", { true, 0, false }, { false, held("1.7.9") }, "Aktualizace byla dokončena." },
        { "import rebuild still owed", { true, 0, false }, { true, held("1.7.9", { { "IMPORTDB", "" } }) },
            "Aktualizace nebyla dokončena. Aktualizace databáze nebyla dokončena: databáze ještě nemá "
            "dokončenou aktualizaci na verzi 1.7.9." },
        { "post steps still owed", { true, 0, false }, { true, held("1.7.9_post") },
            "Aktualizace nebyla dokončena. Aktualizace databáze nebyla dokončena: databáze ještě nemá "
            "dokončenou aktualizaci na verzi 1.7.9." },
        // A step's row in lower case is owed work all the same.
        { "lower-case step row still owed", { true, 0, false },
            { true, held("1.7.9", { { "post:generators", "" } }) },
            "Aktualizace nebyla dokončena. Aktualizace databáze nebyla dokončena: databáze ještě nemá "
            "dokončenou aktualizaci na verzi 1.7.9." },
        { "rows unreadable", { true, 0, false }, { true, p_DbHeldUnreadable("1.7.9", "chyba") },
            "Aktualizace nebyla dokončena. Aktualizace databáze nebyla dokončena: u databáze nelze zjistit, "
            "zda je její aktualizace dokončena (chyba)." },
        { "still older", { true, 0, false }, { true, held("1.7.8") },
            "Aktualizace nebyla dokončena. Aktualizace databáze nebyla dokončena: databáze nemá požadovanou "
            "verzi 1.7.9 (má verzi 1.7.8)." },
        // An archive that still cannot be opened is named, however Ravnel
        // ended and whatever the main database says.
        { "archive still cannot be opened", { true, 0, false },
            { true, held("1.7.9"), false, { { 2013, "/data/zhevor2013.fdb", "chyba" } } },
            "Aktualizace nebyla dokončena. Aktualizace databáze nebyla dokončena: archiv roku 2013 "
            "(/data/zhevor2013.fdb) nelze otevřít." },
        { "failed and still owed", { true, 1, false }, { true, held("1.7.9", { { "IMPORTDB", "" } }) },
            "Aktualizace nebyla dokončena. Aktualizace databáze skončila chybou: program Ravnel.exe skončil "
            "s kódem 1." },
    };
    for (const Case& c : cases) {
        RecordingHost host;
        host.ends["Ravnel.exe"] = c.ravnel;
        host.recheck = c.recheck;
        TRunPlan plan;
        plan.db = true;
        plan.requiredDbVersion = QStringLiteral("1.7.9");
        p_RunUpdate(host, plan);
        // Each case reads the database again exactly once.
        EXPECT_EQ(host.log.filter("recheck").size(), 1) << c.name;
        EXPECT_EQ(host.log.last(), QStringLiteral("status ") + QString::fromUtf8(c.status)) << c.name;
    }
}

TEST(KeslinUpdateRun, NoProductsNoRecheck)
{
    RecordingHost host;
    TRunPlan plan;
    plan.myrkDb = true;
    plan.myrkViewer = true;
    plan.myrkViewerInstalled = QStringLiteral("2.0.0.3");
    plan.myrkViewerOffered = QStringLiteral("2.0.0.1");
    host.confirmAnswers = { false };
    p_RunUpdate(host, plan);
    EXPECT_EQ(host.starts(), QStringList { "start DBMYRK.exe /SILENT" });
    EXPECT_FALSE(host.log.contains("recheck"));
    EXPECT_EQ(host.log.last(), u8("status Aktualizace byla dokončena."));
}

TEST(KeslinUpdateRun, ProductGateWarnsAndGoesOnWithTheNext)
{
    RecordingHost host;
    // The database is not offered but was never raised to the required
    // version either ("???" cannot be compared).
    host.recheck = { false, held("1.7.8") };
    TRunPlan plan = fullPlan();
    plan.db = false;
    p_RunUpdate(host, plan);
    EXPECT_TRUE(host.starts().isEmpty());
    EXPECT_EQ(host.log.filter("warn ").size(), 3);
    EXPECT_TRUE(host.log.contains(u8("status Aktualizace programu PUXA byla přerušena.")));
    // Products refused by the gate are no finished update.
    EXPECT_TRUE(host.log.last().startsWith(
        u8("status Aktualizace nebyla dokončena. Aktualizace programu JOQ byla přerušena: databáze nemá "
           "požadovanou verzi 1.7.9 (má verzi 1.7.8). ")))
        << host.log.last().toStdString();
}

TEST(KeslinUpdateRun, DowngradeAskedOnlyForAnOlderOffer)
{
    RecordingHost host;
    TRunPlan plan = fullPlan();
    plan.db = false;
    plan.products[0].installed = QStringLiteral("8.2.0.0"); // JOQ: No
    plan.products[1].installed = QStringLiteral("x"); // not a number: no question
    host.confirmAnswers = { false };
    p_RunUpdate(host, plan);
    EXPECT_EQ(host.log.filter("ask ").size(), 1);
    EXPECT_EQ(host.starts(),
        (QStringList { "start Xandorupg.exe /SILENT|/opt/vrix/SABLONA/", "start PUXAupg.exe /SILENT" }));
}

TEST(KeslinUpdateRun, SkippedProgramIsReportedAndTheRunGoesOn)
{
    RecordingHost host;
    // The database program is listed as missing, but with the database step off it is never
    // started. The missing installer is still attempted, so three starts are logged, and only that
    // installer lands in skipped, with one warning.
    host.missing = QStringList { "Ravnel.exe", "JOQupg.exe" };
    TRunPlan plan = fullPlan();
    plan.db = false;
    const TRunResult result = p_RunUpdate(host, plan);
    EXPECT_EQ(result.skipped, QStringList { "JOQupg.exe" });
    EXPECT_EQ(host.log.filter("warn ").size(), 1);
    EXPECT_EQ(host.starts().size(), 3);
    EXPECT_EQ(host.log.last(),
        u8("status Aktualizace nebyla dokončena. Aktualizace programu JOQ nebyla provedena: program "
           "JOQupg.exe nelze spustit."));
}

} // namespace
