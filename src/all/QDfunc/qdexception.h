#pragma once
// The library's own exceptions. Each one owns an optional stack capture: the
// capture hook runs when the exception is constructed (that is, when it is
// raised), the text hook turns the capture into a readable trace on demand,
// and the clean-up hook frees it with the last copy of the exception. The
// stack-trace unit (all/qderror/QDDebug.h) installs the hooks; without it the
// trace is empty and raising costs nothing extra.

#include <QString>

#include <memory>
#include <stdexcept>
#include <vector>

namespace qd {

class Exception;

struct ExceptionHooks {
    void* (*capture)(const Exception& raised) = nullptr;
    QString (*text)(const void* info) = nullptr;
    void (*cleanUp)(void* info) = nullptr;
};

// Installs the hooks for exceptions constructed from now on; returns the
// previous ones. Passing default-constructed hooks switches capturing off.
ExceptionHooks setExceptionHooks(const ExceptionHooks& hooks);
ExceptionHooks exceptionHooks();

class Exception : public std::runtime_error {
public:
    explicit Exception(const QString& message);

    QString message() const { return message_; }
    // The trace captured when the exception was raised; empty without hooks.
    QString stackTrace() const;
    // The raw capture for the stack-trace unit; null without hooks.
    const void* stackInfo() const { return stack_.get(); }

private:
    QString message_;
    std::shared_ptr<void> stack_;
    QString (*text_)(const void*) = nullptr;
};

} // namespace qd

// A dataset error: a field without a required value, a text that is not a
// number or a date, a write to a read-only dataset.
class EDatabaseError : public qd::Exception {
public:
    using qd::Exception::Exception;
};

// An error of the desktop database engine: a list of (code, message) entries,
// the first of which decides the Czech text.
class EDBEngineError : public EDatabaseError {
public:
    struct Entry {
        int errorCode = 0;
        QString message;
    };
    EDBEngineError(const QString& message, std::vector<Entry> errors);

    int errorCount() const { return static_cast<int>(errors_.size()); }
    const std::vector<Entry>& errors() const { return errors_; }

private:
    std::vector<Entry> errors_;
};

// An input/output error of a file operation.
class EInOutError : public qd::Exception {
public:
    explicit EInOutError(const QString& message, int errorCode = 0);
    int errorCode() const { return errorCode_; }

private:
    int errorCode_ = 0;
};
