// The update run's step order, its stop rule and its gates, driven through a
// recording host: no window, no database, no programs.
#include "launcher/updaterun.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <deque>

namespace {

class RecordingHost : public TUpdateRunHost {
public:
    QStringList log; // every call in order
    std::deque<bool> confirmAnswers;
    QStringList missing; // programs that cannot be started
    TDbRecheck recheck { false, QStringLiteral("1.7.9") };

    void p_RunStatus(const QString& pText) override { log << QStringLiteral("status ") + pText; }
    void p_RunCloseDatabase() override { log << QStringLiteral("close"); }
    bool p_RunStartAndWait(const QString& pProgram, const QStringList& pArgs) override
    {
        log << QStringLiteral("start ") + pProgram + QLatin1Char(' ') + pArgs.join(QLatin1Char('|'));
        return !missing.contains(pProgram);
    }
    bool p_RunConfirm(const QString& pText) override
    {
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
    QString p_RunTemplatePath() override { return QStringLiteral("/opt/vrix/SABLONA/"); }

    QStringList starts() const { return log.filter(QRegularExpression(QStringLiteral("^start "))); }
};

TRunPlan fullPlan()
{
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

TEST(KeslinUpdateRun, DatabaseStillOlderStopsBeforeTheProductsWithoutAMessage)
{
    RecordingHost host;
    host.recheck = { true, QStringLiteral("1.7.8") };
    const TRunResult result = p_RunUpdate(host, fullPlan());
    EXPECT_TRUE(result.stoppedBeforeProducts);
    EXPECT_EQ(host.starts(), QStringList { "start Ravnel.exe -s" });
    EXPECT_EQ(host.log.last(), "recheck");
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
    host.recheck = { false, QStringLiteral("1.7.8") };
    TRunPlan plan = fullPlan();
    plan.db = false;
    p_RunUpdate(host, plan);
    EXPECT_TRUE(host.starts().isEmpty());
    EXPECT_EQ(host.log.filter("warn ").size(), 3);
    EXPECT_TRUE(host.log.contains(u8("status Aktualizace programu PUXA byla přerušena.")));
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
    host.missing = QStringList { "Ravnel.exe", "JOQupg.exe" };
    TRunPlan plan = fullPlan();
    plan.db = false;
    const TRunResult result = p_RunUpdate(host, plan);
    EXPECT_EQ(result.skipped, QStringList { "JOQupg.exe" });
    EXPECT_EQ(host.log.filter("warn ").size(), 1);
    EXPECT_EQ(host.starts().size(), 3);
    EXPECT_EQ(host.log.last(), u8("status Aktualizace nebyla dokončena celá, nelze spustit: JOQupg.exe."));
}

} // namespace
