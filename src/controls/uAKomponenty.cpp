/*
 * Holds the shared colours, the Czech Qt translation and a lock per paint device. Each canvas gets
 * its own recursive mutex and nesting count, created on first use in a registry guarded by one
 * global mutex; Lock and UnLock look up that state and act on its mutex.
 */
#include "controls/uAKomponenty.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QPalette>
#include <QTranslator>

#include <map>
#include <memory>
#include <mutex>

QColor ColorRequired = QColor(255, 255, 225);

bool p_LoadQtTranslation()
{
    auto* app = QCoreApplication::instance();
    if (!app)
        return false;
    // Owned by the application, so it lives as long as the texts it gives.
    auto* translator = new QTranslator(app);
    if (!translator->load(QStringLiteral("qtbase_cs"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))
        || !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return false;
    }
    return true;
}

QColor clBtnFace() { return QApplication::palette().color(QPalette::Active, QPalette::Button); }

QColor clWindow() { return QApplication::palette().color(QPalette::Active, QPalette::Base); }

namespace {

struct CanvasLockState {
    std::recursive_mutex mutex;
    int count = 0;
};

std::mutex gvRegistryMutex;
std::map<const QPaintDevice*, std::unique_ptr<CanvasLockState>> gvLocks;

CanvasLockState& stateOf(const QPaintDevice* pCanvas)
{
    std::lock_guard<std::mutex> guard(gvRegistryMutex);
    // Entries are created on first use and never erased; the unique_ptr keeps each state at one
    // address however the map grows.
    auto& slot = gvLocks[pCanvas];
    if (!slot)
        slot = std::make_unique<CanvasLockState>();
    return *slot;
}

} // namespace

void TCanvasLock::Lock(const QPaintDevice* pCanvas)
{
    // The registry mutex is already released here, so waiting for a busy canvas doesn't hold up
    // lookups of other canvases.
    CanvasLockState& state = stateOf(pCanvas);
    state.mutex.lock();
    // Counted only after the mutex is held; the recursive mutex lets one thread nest, e.g. two
    // Locks give a count of 2.
    ++state.count;
}

void TCanvasLock::UnLock(const QPaintDevice* pCanvas)
{
    CanvasLockState* state = nullptr;
    {
        std::lock_guard<std::mutex> guard(gvRegistryMutex);
        auto it = gvLocks.find(pCanvas);
        if (it == gvLocks.end())
            return;
        state = it->second.get();
    }
    // An unbalanced UnLock must not unlock a mutex this caller does not hold.
    if (state->count == 0)
        return;
    --state->count;
    state->mutex.unlock();
}

int TCanvasLock::LockCount(const QPaintDevice* pCanvas)
{
    std::lock_guard<std::mutex> guard(gvRegistryMutex);
    auto it = gvLocks.find(pCanvas);
    return it == gvLocks.end() ? 0 : it->second->count;
}
