/*
 * Defines the shared run state Upg, its reset, the version-number helpers, the structure-check
 * wrapper, and a host without a window that records what it is asked to show. host() falls back to
 * a function-local TWindowlessHost when no Host is set, so callers always get a host. reset also
 * clears the run's log failure.
 */
#include "upgrade/UpgradeRun.h"

#include "upgrade/UpgradeLog.h"

#include "all/QDfunc/qdexception.h"
#include "all/qderror/qderror.h"
#include "database/QDMaint.h"
#include "database/QDUpgradeState.h"
#include "platform/firebird/fbquery.h"

#include <QCoreApplication>

#include <stdexcept>

TUpgradeRun Upg;

TUpgradeHost& TUpgradeRun::host()
{
    if (Host)
        return *Host;
    static TWindowlessHost windowless;
    return windowless;
}

void TUpgradeRun::reset()
{
    ProgramDir.clear();
    LogDir.clear();
    DataDir.clear();
    MainDbDir.clear();
    MainDbVersion.clear();
    ArchiveDbVersion.clear();
    NewVersion.clear();
    UpgradeError = false;
    FailedDatabases.clear();
    FailureMessages.clear();
    FailedScriptLogs.clear();
    BackupFiles.clear();
    p_ResetLogWriteFailure();
}

int p_VersionNumber(const QString& pVersion)
{
    QString digits = pVersion;
    // The dots are removed before parsing: "1.4.9" gives 149 and "1.10.0" gives 1100.
    digits.remove(u'.');
    bool ok = false;
    const int value = digits.toInt(&ok);
    if (!ok)
        throw qd::Exception(QStringLiteral("'%1' není platné celé číslo.").arg(digits));
    return value;
}

QString p_ShownDbVersion(qd::fb::Database& pDb, const QString& pVersion, QString& pError)
{
    pError.clear();
    try {
        return p_ReadUpgradeState(&pDb).shownVersion();
    } catch (const std::exception& e) {
        pError = qd::exceptionText(e);
        // When the state cannot be read, the shown version comes from the state derived from the
        // given text, and pError carries the reason.
        return p_VersionStateOf(pVersion).shownVersion();
    }
}

TStructureCheck::TStructureCheck()
    : fvFunction([](qd::fb::Database& pDb, bool pAutomatic) { return p_CheckServerVersion(&pDb, pAutomatic); })
{
}

TStructureCheck::TStructureCheck(Function pFunction)
    : fvFunction(std::move(pFunction))
{
    // Checked here, so operator() never calls an empty std::function.
    if (!fvFunction)
        throw std::invalid_argument("TStructureCheck: an empty check");
}

TWindowlessHost::TWindowlessHost() = default;
TWindowlessHost::~TWindowlessHost() = default;

void TWindowlessHost::showStatus(const QString& text)
{
    status_ = text;
    ++statusRepaints;
    statusHistory.push_back(text);
}

int TWindowlessHost::textWidth(const QString& text) const
{
    // The width is proportional to the length: 10 characters with a charWidth_ of 7 give 70.
    return static_cast<int>(text.size()) * charWidth_;
}

void TWindowlessHost::showProgress(int position, int maximum)
{
    position_ = position;
    maximum_ = maximum;
    ++progressRepaints;
}

void TWindowlessHost::processEvents()
{
    ++eventPumps;
    // Events are pumped only when an application object exists; the counter grows either way.
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}

qd::fb::Query& TWindowlessHost::updateQuery()
{
    if (!query_)
        query_ = std::make_unique<qd::fb::Query>();
    return *query_;
}

void TWindowlessHost::showArchiveLabel(const QString& text)
{
    archiveLabel = text;
    archiveLabelVisible = true;
    archiveHistory.push_back(text);
    processEvents();
}

void TWindowlessHost::hideArchiveLabel()
{
    archiveLabel.clear();
    archiveLabelVisible = false;
}

void TWindowlessHost::reportFailures()
{
    // There is no report when the list is empty or its first name is empty; empty names after the
    // first are left out.
    if (Upg.FailedDatabases.isEmpty() || Upg.FailedDatabases.at(0).isEmpty())
        return;
    QStringList names;
    for (const QString& name : std::as_const(Upg.FailedDatabases))
        if (!name.isEmpty())
            names << name;
    failureReports.push_back(names);
}
