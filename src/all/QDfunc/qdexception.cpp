/*
 * Keeps the process-wide exception hooks behind a mutex, and in the qd::Exception constructor asks
 * the capture hook for stack information. The capture is held by a shared pointer whose deleter
 * calls the clean-up hook, so every copy of an exception shares one capture, and it is freed with
 * the last copy.
 */
#include "all/QDfunc/qdexception.h"

#include <mutex>
#include <utility>

namespace qd {

namespace {
std::mutex g_hooksMutex;
ExceptionHooks g_hooks;
} // namespace

ExceptionHooks setExceptionHooks(const ExceptionHooks& hooks)
{
    std::lock_guard lock(g_hooksMutex);
    return std::exchange(g_hooks, hooks);
}

ExceptionHooks exceptionHooks()
{
    std::lock_guard lock(g_hooksMutex);
    return g_hooks;
}

Exception::Exception(const QString& message)
    : std::runtime_error(message.toStdString())
    , message_(message)
{
    // The hooks are copied once under the lock, so the capture, text and clean-up functions used
    // here come from one installed set even if setExceptionHooks runs meanwhile.
    const ExceptionHooks hooks = exceptionHooks();
    if (hooks.capture == nullptr)
        return;
    void* info = hooks.capture(*this);
    if (info == nullptr)
        return;
    void (*cleanUp)(void*) = hooks.cleanUp;
    stack_ = std::shared_ptr<void>(info, [cleanUp](void* p) {
        if (cleanUp != nullptr)
            cleanUp(p);
    });
    text_ = hooks.text;
}

QString Exception::stackTrace() const
{
    if (!stack_ || text_ == nullptr)
        return {};
    return text_(stack_.get());
}

} // namespace qd

EDBEngineError::EDBEngineError(const QString& message, std::vector<Entry> errors)
    : EDatabaseError(message)
    , errors_(std::move(errors))
{
}

EInOutError::EInOutError(const QString& message, int errorCode)
    : qd::Exception(message)
    , errorCode_(errorCode)
{
}
