#pragma once
// Stack traces for the library's exceptions (qd::Exception and its kinds).
// The unit installs the exception hooks when it is loaded: the capture hook
// records the raw return addresses when an exception is raised (cheap, no
// symbol lookup); the text hook resolves them through the DWARF debug
// information of the loaded modules (libdw) only when the trace is asked for;
// the clean-up hook frees the capture with the exception.

#include "all/QDfunc/qdexception.h"

#include <QSet>
#include <QString>

#include <vector>

// One captured frame. The leading underscores are part of the names.
struct TStackTraceItem {
    QString _ProcedureName; // function, without its parameter list
    QString _Addr; // code address, hexadecimal, pointer width
    QString _UnitName; // source file name without folder and extension
    QString _LineNumber; // decimal, "0" when unknown
    QString _SourceName; // source file name without folder
    QString _ModuleName; // executable or library file name without folder
    QString _StartProcOffsetStr; // "+ n" lines from the start of the function, or empty
    QString _OffsetStr; // offset text
};
using TStackTraceItems = std::vector<TStackTraceItem>;

namespace qd {

// Marks the program's own frames: the names of the types that each source
// file (by its name without extension) declares with "fv" fields or "p_"
// methods, read from the debug information of the main program.
class OwnTypeContext {
public:
    OwnTypeContext(); // reads the main program's debug information
    bool unitDeclaresOwnType(const QString& sourceName) const;

private:
    QSet<QString> units_;
};

// The raw capture of one exception.
class StackInfoList {
public:
    explicit StackInfoList(int maxFrames);
    StackInfoList(std::vector<void*> frames)
        : frames_(std::move(frames))
    {
    }

    const std::vector<void*>& frames() const { return frames_; }

    // One item per captured frame, innermost first. An error while building
    // an item ends the list there.
    void GetStackTraceItems(bool IncludeModuleName, bool IncludeAddressOffset,
        bool IncludeStartProcLineOffset, bool IncludeVAddress, TStackTraceItems& Items) const;

private:
    std::vector<void*> frames_;
};

// The most frames one capture keeps: 1000, or 100 in the launcher's build.
int maxStackFrames();

// Installs the three hooks (done once when the unit is loaded).
void installStackTraceHooks();
extern const bool stackTraceHooksInstalled;

} // namespace qd

void* p_GetExceptionStackInfo(const qd::Exception& raised);
QString p_GetStackInfoString(const void* info);
void p_CleanUpStackInfo(void* info);

// Resolves one address. isReturnAddress: the address follows a call (every
// captured frame but the innermost), so the call itself is looked up.
void p_GetLocationItem(void* Addr, bool IncludeModuleName, bool IncludeAddressOffset,
    bool IncludeStartProcLineOffset, bool IncludeVAddress, TStackTraceItem& Item,
    bool isReturnAddress = false);

bool p_IsOwnFrame(const QString& SourceName, const QString& ProcedureName, const qd::OwnTypeContext& Context);
