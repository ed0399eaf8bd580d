/*
 * Defines the shared state Upg of type TUpgradeState, its host fallback and reset, and a host
 * without a window that counts repaints and event pumps and keeps the status history. reset clears
 * the folders, versions, both error flags and the failure lists; Host and CheckServerVersion stay.
 */
#include "upgrade/UpgradeState.h"

#include "platform/firebird/fbquery.h"

#include <QCoreApplication>

TUpgradeState Upg;

TUpgradeHost& TUpgradeState::host()
{
    if (Host)
        return *Host;
    static TWindowlessHost windowless;
    return windowless;
}

void TUpgradeState::reset()
{
    ProgramDir.clear();
    LogDir.clear();
    DataDir.clear();
    MainDbDir.clear();
    MainDbVersion.clear();
    ArchiveDbVersion.clear();
    NewVersion.clear();
    UpgradeError = false;
    // Cleared together with UpgradeError, as the header states.
    ScriptStopped = false;
    FailedDatabases.clear();
    FailureMessages.clear();
    FailedScriptLogs.clear();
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
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}

qd::fb::Query& TWindowlessHost::updateQuery()
{
    // The query is made on first use and the same one is returned afterwards.
    if (!query_)
        query_ = std::make_unique<qd::fb::Query>();
    return *query_;
}
