/*
 * Tests the stack trace that a library exception captures when raised. It checks the items found
 * for a known throwing routine, the text form with its header and per-frame marker, the rules that
 * mark frames as the program's own, frames from libraries without debug information, the frame
 * limit per library flavour, and exceptions raised with the capture hooks removed. Helpers catch
 * an exception from a callable, pull its item list, and reduce its trace text to frame lines. The
 * throwing routines come from frames.h, with their throw lines kept as constants.
 */
#include "all/qderror/QDDebug.h"

#include "all/QDfunc/qdflavour.h"
#include "all/qderror/qderror.h"
#include "frames.h"

#include <QRegularExpression>
#include <QStringList>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Returns an empty list when the exception carries no stack info.
TStackTraceItems itemsOf(const qd::Exception& e)
{
    TStackTraceItems items;
    const auto* list = static_cast<const qd::StackInfoList*>(e.stackInfo());
    if (list != nullptr)
        list->GetStackTraceItems(true, true, true, false, items);
    return items;
}

// Runs raise and returns the caught exception by value. If nothing is thrown it records a failure
// and returns an exception with an empty message, so the test can continue.
template <typename E = qd::Exception> E caught(const std::function<void()>& raise)
{
    try {
        raise();
    } catch (const E& e) {
        return e;
    }
    ADD_FAILURE() << "nothing raised";
    return E(QString());
}

const TStackTraceItem* findProcedure(const TStackTraceItems& items, const QString& name)
{
    for (const auto& item : items)
        if (item._ProcedureName == name)
            return &item;
    return nullptr;
}

// Lines of the trace text after the header.
QStringList traceLines(const QString& text)
{
    // The text must open with a column header and an empty line and end with a line break. mid(2,
    // size - 3) drops those two lines and the empty element after the last break: five split
    // elements give two frame lines.
    QStringList lines = text.split(u'\n');
    EXPECT_GE(lines.size(), 3);
    EXPECT_EQ(lines.value(0), QStringLiteral(" Adresa     Offset     Modul"));
    EXPECT_EQ(lines.value(1), QString());
    EXPECT_EQ(lines.last(), QString()); // every line ends with a line break
    return lines.mid(2, lines.size() - 3);
}

TEST(StackTrace, CapturedWhenRaisedWithLocation)
{
    const auto e = caught([] { p_ThrowFromOwnRoutine(); });
    const TStackTraceItems items = itemsOf(e);
    const TStackTraceItem* item = findProcedure(items, QStringLiteral("p_ThrowFromOwnRoutine"));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->_SourceName, QStringLiteral("ownframes.cpp"));
    EXPECT_EQ(item->_UnitName, QStringLiteral("ownframes"));
    EXPECT_EQ(item->_LineNumber, QString::number(kOwnThrowLine));
    EXPECT_EQ(
        item->_StartProcOffsetStr, QStringLiteral("+ 3")); // the throw is 3 lines below the function's name
    EXPECT_EQ(item->_ModuleName, QStringLiteral("test_qddebug"));
    // Addresses are 16 uppercase hex digits, and the offset is a sign, a dollar sign and hex
    // digits.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{16}$")).match(item->_Addr).hasMatch())
        << item->_Addr.toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[+-]\\$[0-9A-F]+$")).match(item->_OffsetStr).hasMatch())
        << item->_OffsetStr.toStdString();

    // The test body that called it is further out: innermost first.
    qsizetype own = -1, caller = -1;
    // Finds the tested item's index and the first test_qddebug.cpp frame after it. A caller index
    // above own shows that frames run innermost first.
    for (qsizetype i = 0; i < qsizetype(items.size()); ++i) {
        if (&items[std::size_t(i)] == item)
            own = i;
        if (items[std::size_t(i)]._SourceName == QLatin1String("test_qddebug.cpp") && caller < 0 && own >= 0)
            caller = i;
    }
    EXPECT_GT(caller, own);
}

TEST(StackTrace, TextFormatAndOwnFrames)
{
    const auto own = caught([] { p_ThrowFromOwnRoutine(); });
    const auto method = caught<EDatabaseError>([] { throwFromOwnClass(); });
    const auto foreign = caught([] { throwFromForeignClass(); });

    // A frame line holds the address, the offset, the module in parentheses, a two-character
    // marker ("->" for own, two spaces for foreign), the quoted procedure, then the quoted source
    // and line. Capture 4 is the marker and capture 5 the procedure.
    const QRegularExpression line(
        QStringLiteral("^\\[([0-9A-F]{16})\\] \\[([0-9A-F]{16})\\] \\(([^)]*)\\)  (->|  ) "
                       "\"(.*)\"  \\(\"(.*)\" Řádek:(\\d+)\\)$"));
    // Returns the marker of the first frame naming the procedure, and fails on any line that
    // breaks the format.
    auto markerOf = [&](const qd::Exception& e, const QString& procedure) {
        for (const QString& l : traceLines(e.stackTrace())) {
            const auto m = line.match(l);
            EXPECT_TRUE(m.hasMatch()) << l.toStdString();
            if (m.captured(5) == procedure)
                return m.captured(4);
        }
        ADD_FAILURE() << "no frame " << procedure.toStdString() << "\n" << e.stackTrace().toStdString();
        return QString();
    };
    EXPECT_EQ(markerOf(own, QStringLiteral("p_ThrowFromOwnRoutine")), QStringLiteral("->"));
    EXPECT_EQ(markerOf(method, QStringLiteral("TOwnRunner::run")), QStringLiteral("->"));
    EXPECT_EQ(markerOf(method, QStringLiteral("throwFromOwnClass")), QStringLiteral("->")); // same unit
    EXPECT_EQ(markerOf(foreign, QStringLiteral("ForeignRunner::run")), QStringLiteral("  "));
    EXPECT_EQ(markerOf(foreign, QStringLiteral("throwFromForeignClass")), QStringLiteral("  "));
    // The exception's own construction is library code.
    EXPECT_EQ(markerOf(foreign, QStringLiteral("qd::Exception::Exception")), QStringLiteral("->"));
}

TEST(StackTrace, OwnFrameRules)
{
    const qd::OwnTypeContext context;
    struct Case {
        const char* source;
        const char* procedure;
        bool own;
    };
    // The cases expect a frame to be own when its procedure, or the bare name after "::", starts
    // with p_, P_ or qd_. A frame is also own when its source is a library file such as
    // QDfunc.cpp, or when its unit declares a class with an fv field, headers of that unit
    // included. Empty source and procedure is foreign.
    const Case cases[] = {
        { "", "p_ParseVersion", true },
        { "", "P_Upper", true },
        { "", "qd_helper", true },
        { "", "TQDFunc::p_IsAdmin", true }, // the bare name of a method counts too
        { "QDfunc.cpp", "anything", true },
        { "qdtext.cpp", "", true },
        { "ownframes.cpp", "helper", true }, // declares TOwnRunner with fvCount
        { "ownframes.h", "helper", true }, // same unit, other file of it
        { "foreignframes.cpp", "helper", false },
        { "vector.tcc", "std::vector<int>::push_back", false },
        { "", "", false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(p_IsOwnFrame(QString::fromUtf8(c.source), QString::fromUtf8(c.procedure), context), c.own)
            << c.source << " " << c.procedure;
}

TEST(StackTrace, FrameWithoutDebugInformation)
{
    // Qt's libraries come without debug information.
    TStackTraceItem item;
    // Looks up a Qt function's address. The skip covers systems where Qt's debug information is
    // installed.
    p_GetLocationItem(reinterpret_cast<void*>(&qVersion), true, true, true, false, item);
    if (!item._SourceName.isEmpty())
        GTEST_SKIP() << "debug information for Qt is installed";
    EXPECT_EQ(item._ProcedureName, QString());
    EXPECT_EQ(item._UnitName, QString());
    // Without debug information the line reads "0", and procedure and unit stay empty.
    EXPECT_EQ(item._LineNumber, QStringLiteral("0"));
    EXPECT_TRUE(item._ModuleName.startsWith(QLatin1String("libQt6Core.so")))
        << item._ModuleName.toStdString();
    // The address within the module, as a debugger or addr2line takes it.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{16}$")).match(item._OffsetStr).hasMatch())
        << item._OffsetStr.toStdString();
    // The offset is relative to the module, so it differs from the absolute address.
    EXPECT_NE(item._OffsetStr, item._Addr);
}

TEST(StackTrace, FrameLimit)
{
    // 1200 nested calls exceed the limit, so the standard flavour keeps 1000 frame lines and the
    // launcher flavour 100. The flavour is reset to Standard at once, so later tests are not
    // affected.
    const auto deep = caught([] { throwAtDepth(1200); });
    EXPECT_EQ(traceLines(deep.stackTrace()).size(), 1000);

    qd::setLibraryFlavour(qd::LibraryFlavour::Launcher);
    const auto launcher = caught([] { throwAtDepth(1200); });
    qd::setLibraryFlavour(qd::LibraryFlavour::Standard);
    EXPECT_EQ(traceLines(launcher.stackTrace()).size(), 100);

    const auto shallow = caught([] { throwAtDepth(5); });
    // A shallow trace stays under 100 lines, showing the limit only cuts long traces.
    EXPECT_LT(traceLines(shallow.stackTrace()).size(), 100);
}

TEST(StackTrace, HooksAndCopies)
{
    EXPECT_TRUE(qd::stackTraceHooksInstalled);
    // setExceptionHooks returns the previous hooks. With them cleared, the raised exception
    // carries no stack info and an empty trace, and the saved hooks go back before any check runs.
    const qd::ExceptionHooks saved = qd::setExceptionHooks({});
    const auto bare = caught([] { p_ThrowFromOwnRoutine(); });
    qd::setExceptionHooks(saved);
    EXPECT_EQ(bare.stackInfo(), nullptr);
    EXPECT_EQ(bare.stackTrace(), QString());
    // A null stack info gives an empty string.
    EXPECT_EQ(p_GetStackInfoString(nullptr), QString());

    const auto original = caught([] { p_ThrowFromOwnRoutine(); });
    const qd::Exception copy = original; // copies share the capture
    EXPECT_EQ(copy.stackInfo(), original.stackInfo());
    EXPECT_EQ(copy.stackTrace(), original.stackTrace());
    // The error texts do not carry the trace.
    EXPECT_EQ(p_ExceptionText(original), QStringLiteral("own routine 0"));
}

} // namespace
