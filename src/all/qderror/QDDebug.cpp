/*
 * Builds Linux stack traces for the exception hooks. A StackInfoList records only raw frame
 * addresses from backtrace when an exception is raised. Only when the text is wanted does a
 * DwflSession (libdwfl over the live process) resolve each address into module, function, source
 * file and line through resolveItem. p_GetStackInfoString lays the items out as a table and marks
 * the program's own frames with p_IsOwnFrame, which also uses OwnTypeContext, a one-time scan of
 * the executable's DWARF for source units declaring the program's own types. The namespace-scope
 * initializer stackTraceHooksInstalled installs the hooks during static initialisation.
 */
#include "all/qderror/QDDebug.h"

#include "all/QDfunc/qdflavour.h"

#include <cxxabi.h>
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>
#include <execinfo.h>
#include <unistd.h>

#include <QFileInfo>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace {

// Module files are found from the process's /proc maps, and debug information through the standard
// search paths.
const Dwfl_Callbacks g_procCallbacks = {
    dwfl_linux_proc_find_elf,
    dwfl_standard_find_debuginfo,
    nullptr,
    nullptr,
};

// One libdw view of the running process: every module loaded right now.
class DwflSession {
public:
    DwflSession()
        : dwfl_(dwfl_begin(&g_procCallbacks))
    {
        if (dwfl_ == nullptr)
            return;
        dwfl_report_begin(dwfl_);
        // On any reporting failure the session is dropped and get() returns null; callers then
        // describe frames by bare addresses only.
        if (dwfl_linux_proc_report(dwfl_, getpid()) != 0 || dwfl_report_end(dwfl_, nullptr, nullptr) != 0) {
            dwfl_end(dwfl_);
            dwfl_ = nullptr;
        }
    }
    ~DwflSession()
    {
        if (dwfl_ != nullptr)
            dwfl_end(dwfl_);
    }
    // A copy would call dwfl_end a second time on the same handle.
    DwflSession(const DwflSession&) = delete;
    DwflSession& operator=(const DwflSession&) = delete;

    Dwfl* get() const { return dwfl_; }

private:
    Dwfl* dwfl_ = nullptr;
};

QString hexPointer(quintptr value)
{
    // Zero-padded to the pointer width: on 64-bit, 0x4A2F gives "0000000000004A2F".
    return QStringLiteral("%1").arg(value, int(sizeof(void*) * 2), 16, QLatin1Char('0')).toUpper();
}

QString hexNumber(quint64 value) { return QString::number(value, 16).toUpper(); }

QString fileNameOf(const char* path)
{
    if (path == nullptr)
        return {};
    const QString text = QString::fromLocal8Bit(path);
    const qsizetype slash = text.lastIndexOf(u'/');
    return slash < 0 ? text : text.mid(slash + 1);
}

// A dot at position 0 keeps the name whole, so ".hidden" stays ".hidden", while "QDDebug.cpp"
// gives "QDDebug".
QString stemOf(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(u'.');
    return dot <= 0 ? fileName : fileName.left(dot);
}

// "ns::Class::method(int, QString const&) const [clone .cold]" gives
// "ns::Class::method": the parameter list is not part of the name shown.
QString withoutParameters(QString name)
{
    const qsizetype clone = name.indexOf(QLatin1String(" [clone"));
    if (clone >= 0)
        name.truncate(clone);
    static const char* const qualifiers[] = { " const", " volatile", " &&", " &", " noexcept" };
    // The loop repeats until nothing matches, because qualifiers stack: "f() const &" first loses
    // " &", then " const".
    bool stripped = true;
    while (stripped) {
        stripped = false;
        for (const char* q : qualifiers) {
            if (name.endsWith(QLatin1String(q))) {
                name.chop(qsizetype(strlen(q)));
                stripped = true;
            }
        }
    }
    if (!name.endsWith(u')'))
        return name;
    // Parentheses are matched from the end, so a parameter such as a function pointer is skipped
    // whole. In "a::f(void (*)(int))" depth returns to 0 only at the "(" after "f", giving "a::f".
    // An unbalanced name is returned unchanged.
    int depth = 0;
    for (qsizetype i = name.size() - 1; i >= 0; --i) {
        if (name.at(i) == u')')
            ++depth;
        else if (name.at(i) == u'(' && --depth == 0)
            return name.left(i);
    }
    return name;
}

QString demangled(const char* symbol)
{
    if (symbol == nullptr)
        return {};
    // Versioned dynamic symbols read "name@@GLIBC_2.34"; the version is no
    // part of the name.
    const std::string name(symbol, std::strcspn(symbol, "@"));
    // symbol now points into name, which lives until the function returns.
    symbol = name.c_str();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> text(
        abi::__cxa_demangle(symbol, nullptr, nullptr, &status), std::free);
    // When demangling fails, as for a plain C symbol like "main", the symbol is returned as it is,
    // without stripping parameters.
    if (status == 0 && text)
        return withoutParameters(QString::fromUtf8(text.get()));
    return QString::fromUtf8(symbol);
}

// The bare function name: what follows the last "::" outside template
// arguments.
QString bareName(const QString& qualified)
{
    // Depth counts template brackets from the end, so "std::map<a::b, c>::find" gives "find" and
    // the "::" inside the arguments is ignored. The loop stops at index 1 because it reads the
    // character before.
    int depth = 0;
    for (qsizetype i = qualified.size() - 1; i > 0; --i) {
        const QChar c = qualified.at(i);
        if (c == u'>')
            ++depth;
        else if (c == u'<')
            --depth;
        else if (depth == 0 && c == u':' && qualified.at(i - 1) == u':')
            return qualified.mid(i + 1);
    }
    return qualified;
}

void resolveItem(Dwfl* dwfl, void* address, bool includeModuleName, bool includeAddressOffset,
    bool includeStartProcLineOffset, bool includeVAddress, bool isReturnAddress, TStackTraceItem& item)
{
    // The item is reset, so any field not filled below stays empty.
    item = TStackTraceItem {};
    const auto pc = reinterpret_cast<Dwarf_Addr>(address);
    // A return address points after the call; the call is one byte before.
    const Dwarf_Addr lookupPc = isReturnAddress && pc > 0 ? pc - 1 : pc;
    Dwfl_Module* module = dwfl != nullptr ? dwfl_addrmodule(dwfl, lookupPc) : nullptr;

    bool known = false;
    int lineNumber = 0;
    const char* source = nullptr;
    if (module != nullptr) {
        Dwarf_Addr lineAddress = 0;
        if (Dwfl_Line* line = dwfl_module_getsrc(module, lookupPc))
            source = dwfl_lineinfo(line, &lineAddress, &lineNumber, nullptr, nullptr, nullptr);
        // A frame counts as known only with line information. Without it no procedure name is
        // taken, even when a symbol exists, and the virtual address is forced on below.
        known = source != nullptr;
        if (known) {
            GElf_Off symbolOffset = 0;
            GElf_Sym symbol;
            const char* name
                = dwfl_module_addrinfo(module, lookupPc, &symbolOffset, &symbol, nullptr, nullptr, nullptr);
            item._ProcedureName = demangled(name);
            // With a line, offsets are measured from the line's first address; without one, from
            // the symbol's start.
            if (lineNumber > 0) {
                if (includeStartProcLineOffset) {
                    Dwarf_Addr bias = 0;
                    if (Dwarf_Die* cu = dwfl_module_addrdie(module, lookupPc, &bias)) {
                        Dwarf_Die* scopes = nullptr;
                        const int count = dwarf_getscopes(cu, lookupPc - bias, &scopes);
                        for (int i = 0; i < count; ++i) {
                            if (dwarf_tag(&scopes[i]) != DW_TAG_subprogram)
                                continue;
                            int startLine = 0;
                            if (dwarf_decl_line(&scopes[i], &startLine) == 0 && startLine > 0)
                                item._StartProcOffsetStr = QStringLiteral("+ %1").arg(lineNumber - startLine);
                            break;
                        }
                        std::free(scopes);
                    }
                }
                if (includeAddressOffset) {
                    // The offset uses pc, not lookupPc: a line starting at 0x1000 with return
                    // address 0x1005 gives "+$5".
                    if (pc >= lineAddress)
                        item._OffsetStr = QStringLiteral("+$") + hexNumber(pc - lineAddress);
                    else
                        item._OffsetStr = QStringLiteral("-$") + hexNumber(lineAddress - pc);
                }
            } else if (includeAddressOffset && name != nullptr) {
                // symbolOffset is measured from lookupPc, so adding pc - lookupPc (1 for return
                // addresses) makes it relative to pc.
                item._OffsetStr = QStringLiteral("+$") + hexNumber(symbolOffset + (pc - lookupPc));
            }
        }
    }
    if (!known)
        includeVAddress = true;
    if ((includeVAddress || includeModuleName) && module != nullptr) {
        const char* moduleName = nullptr;
        const char* mainFile = nullptr;
        moduleName
            = dwfl_module_info(module, nullptr, nullptr, nullptr, nullptr, nullptr, &mainFile, nullptr);
        if (includeVAddress) {
            // Relative to the module's load bias: the address addr2line and
            // a debugger take for that file.
            Dwarf_Addr bias = 0;
            // Example: bias 0x7F0000000000 and pc 0x7F0000001234 give the module-relative address
            // 0000000000001234.
            dwfl_module_getelf(module, &bias);
            item._OffsetStr = QStringLiteral("(") + hexPointer(quintptr(pc - bias)) + u')';
        }
        if (includeModuleName)
            item._ModuleName = fileNameOf(mainFile != nullptr ? mainFile : moduleName);
    } else if (includeVAddress) {
        item._OffsetStr = hexPointer(quintptr(pc));
    }
    // The parentheses are stripped again, so in the output the module-relative and absolute forms
    // look the same.
    item._OffsetStr.remove(u'(');
    item._OffsetStr.remove(u')');
    item._Addr = hexPointer(quintptr(pc));
    if (known) {
        item._SourceName = fileNameOf(source);
        item._UnitName = stemOf(item._SourceName);
    }
    // "0" stands for an unresolved line.
    item._LineNumber = QString::number(known ? lineNumber : 0);
}

bool startsWithLower(const QString& text, const char* prefix)
{
    // The prefix must be given in lower case; the text is lower-cased, so "P_Open" matches "p_".
    return text.left(qsizetype(strlen(prefix))).toLower() == QLatin1String(prefix);
}

// A type counts as the program's own when it has a member or static variable whose name starts
// with "fv" (case-sensitive), or a method starting with "p_" in any case. The continue in the
// do-while jumps to the sibling step, so unnamed children are skipped rather than looping.
bool isOwnTypeDie(Dwarf_Die* type)
{
    Dwarf_Die child;
    if (dwarf_child(type, &child) != 0)
        return false;
    do {
        const int tag = dwarf_tag(&child);
        const char* name = dwarf_diename(&child);
        if (name == nullptr)
            continue;
        const QString text = QString::fromUtf8(name);
        if ((tag == DW_TAG_member || tag == DW_TAG_variable) && text.startsWith(QLatin1String("fv")))
            return true;
        if (tag == DW_TAG_subprogram && startsWithLower(text, "p_"))
            return true;
    } while (dwarf_siblingof(&child, &child) == 0);
    return false;
}

// Recurses into namespaces and class bodies, the latter for nested types. Declarations without
// members are skipped. Units are keyed by the stem of the declaring file, and once a unit is in
// the set its other types are not examined.
void collectOwnUnits(Dwarf_Die* parent, QSet<QString>& units)
{
    Dwarf_Die child;
    if (dwarf_child(parent, &child) != 0)
        return;
    do {
        const int tag = dwarf_tag(&child);
        if (tag == DW_TAG_namespace) {
            collectOwnUnits(&child, units);
        } else if (tag == DW_TAG_class_type || tag == DW_TAG_structure_type) {
            if (!dwarf_hasattr(&child, DW_AT_declaration)) {
                if (const char* file = dwarf_decl_file(&child)) {
                    const QString unit = stemOf(fileNameOf(file));
                    if (!units.contains(unit) && isOwnTypeDie(&child))
                        units.insert(unit);
                }
            }
            collectOwnUnits(&child, units); // nested types
        }
    } while (dwarf_siblingof(&child, &child) == 0);
}

// Only the module whose canonical path equals the executable's is scanned. DWARF_CB_OK moves on to
// the next module, while DWARF_CB_ABORT ends the walk once that module is done or has no DWARF.
int collectModule(Dwfl_Module* module, void**, const char*, Dwarf_Addr, void* arg)
{
    auto* context = static_cast<std::pair<QString, QSet<QString>*>*>(arg);
    // Modules reported from the process are named by their file path.
    const char* name
        = dwfl_module_info(module, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (name == nullptr || QFileInfo(QString::fromLocal8Bit(name)).canonicalFilePath() != context->first)
        return DWARF_CB_OK;
    Dwarf_Addr bias = 0;
    Dwarf* dwarf = dwfl_module_getdwarf(module, &bias);
    if (dwarf == nullptr)
        return DWARF_CB_ABORT;
    Dwarf_Off offset = 0;
    Dwarf_Off next = 0;
    size_t headerSize = 0;
    while (dwarf_nextcu(dwarf, offset, &next, &headerSize, nullptr, nullptr, nullptr) == 0) {
        Dwarf_Die cu;
        // The compilation unit's own entry lies right after its header.
        if (dwarf_offdie(dwarf, offset + headerSize, &cu) != nullptr)
            collectOwnUnits(&cu, *context->second);
        offset = next;
    }
    return DWARF_CB_ABORT;
}

// Built on first use; C++ makes the initialisation of a function-local static thread-safe.
const qd::OwnTypeContext& ownTypeContext()
{
    // The main program's debug information does not change while it runs.
    static const qd::OwnTypeContext context;
    return context;
}

} // namespace

namespace qd {

// If the session fails, units_ stays empty and unitDeclaresOwnType always answers false.
OwnTypeContext::OwnTypeContext()
{
    DwflSession session;
    if (session.get() == nullptr)
        return;
    // Both sides are canonical paths, so a symlinked executable still matches its reported module.
    std::pair<QString, QSet<QString>*> arg { QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath(),
        &units_ };
    dwfl_getmodules(session.get(), collectModule, &arg, 0);
}

bool OwnTypeContext::unitDeclaresOwnType(const QString& sourceName) const
{
    return units_.contains(stemOf(sourceName));
}

// A non-positive maxFrames captures nothing. backtrace fills at most maxFrames slots, and the
// vector is shrunk to the count actually returned.
StackInfoList::StackInfoList(int maxFrames)
{
    if (maxFrames <= 0)
        return;
    frames_.resize(std::size_t(maxFrames));
    const int count = backtrace(frames_.data(), maxFrames);
    frames_.resize(std::size_t(count > 0 ? count : 0));
}

// Each call opens a fresh session over the modules loaded now. Frame 0 is taken as an exact
// address, and later frames as return addresses. Items are appended, and the existing ones in
// Items are kept.
void StackInfoList::GetStackTraceItems(bool IncludeModuleName, bool IncludeAddressOffset,
    bool IncludeStartProcLineOffset, bool IncludeVAddress, TStackTraceItems& Items) const
{
    DwflSession session;
    for (std::size_t i = 0; i < frames_.size(); ++i) {
        TStackTraceItem item;
        try {
            resolveItem(session.get(), frames_[i], IncludeModuleName, IncludeAddressOffset,
                IncludeStartProcLineOffset, IncludeVAddress, i > 0, item);
        } catch (const std::exception&) {
            return; // the list ends at the frame that could not be described
        }
        Items.push_back(std::move(item));
    }
}

// The launcher flavour caps a capture at 100 frames, others at 1000.
int maxStackFrames() { return launcherFlavour() ? 100 : 1000; }

void installStackTraceHooks()
{
    ExceptionHooks hooks;
    hooks.capture = p_GetExceptionStackInfo;
    hooks.text = p_GetStackInfoString;
    hooks.cleanUp = p_CleanUpStackInfo;
    setExceptionHooks(hooks);
}

// This namespace-scope initializer installs the hooks during static initialisation, so no explicit
// call is needed.
const bool stackTraceHooksInstalled = (installStackTraceHooks(), true);

} // namespace qd

// Each raised exception gets its own StackInfoList; the exception's shared pointer later frees it
// through p_CleanUpStackInfo.
void* p_GetExceptionStackInfo(const qd::Exception&) { return new qd::StackInfoList(qd::maxStackFrames()); }

void p_CleanUpStackInfo(void* info) { delete static_cast<qd::StackInfoList*>(info); }

QString p_GetStackInfoString(const void* info)
{
    if (info == nullptr)
        return {};
    QString text;
    try {
        const qd::OwnTypeContext& context = ownTypeContext();
        TStackTraceItems items;
        static_cast<const qd::StackInfoList*>(info)->GetStackTraceItems(true, true, true, true, items);
        // A header row and a blank line come first, then one row per frame: address, offset,
        // module, the own-frame marker, procedure, source file and line.
        text = QStringLiteral(" %1     %2     %3")
                   .arg(QStringLiteral("Adresa"), QStringLiteral("Offset"), QStringLiteral("Modul"))
            + QStringLiteral("\n\n");
        for (const TStackTraceItem& item : items) {
            const QString marker = p_IsOwnFrame(item._SourceName, item._ProcedureName, context)
                ? QStringLiteral("->")
                : QStringLiteral("  ");
            text += u'[' + item._Addr + QStringLiteral("] [") + item._OffsetStr + QStringLiteral("] (")
                + item._ModuleName + QStringLiteral(")  ") + marker + QStringLiteral(" \"")
                + item._ProcedureName + QStringLiteral("\"  (\"") + item._SourceName
                + QStringLiteral("\" Řádek:") + item._LineNumber + QStringLiteral(")\n");
        }
    } catch (const std::exception&) {
        // If resolving or formatting throws, the rows built so far are still returned.
        return text; // what was written so far
    }
    return text;
}

void p_GetLocationItem(void* Addr, bool IncludeModuleName, bool IncludeAddressOffset,
    bool IncludeStartProcLineOffset, bool IncludeVAddress, TStackTraceItem& Item, bool isReturnAddress)
{
    DwflSession session;
    resolveItem(session.get(), Addr, IncludeModuleName, IncludeAddressOffset, IncludeStartProcLineOffset,
        IncludeVAddress, isReturnAddress, Item);
}

bool p_IsOwnFrame(const QString& SourceName, const QString& ProcedureName, const qd::OwnTypeContext& Context)
{
    // C++ names carry their namespaces and classes, so the bare function name
    // is tested as well as the whole one.
    const QString bare = bareName(ProcedureName);
    // Example: "qd::fb::DataSet::p_Open" fails as a whole but its bare name "p_Open" matches, so
    // the frame is own.
    for (const QString& name : { ProcedureName, bare }) {
        if (startsWithLower(name, "qd_") || startsWithLower(name, "p_"))
            return true;
    }
    // Any source file beginning with "qd" in any case counts, this unit's "QDDebug.cpp" included.
    if (startsWithLower(SourceName, "qd"))
        return true;
    return !SourceName.isEmpty() && Context.unitDeclaresOwnType(SourceName);
}
