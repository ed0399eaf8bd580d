/*
 * Checks the four fixed-caption message helpers and the two general message-box functions in two
 * modes. Unattended, each box becomes one line on standard error and returns the result of its
 * default button. With a ScopedAnswerer alive, each box is recorded with its kind, caption, text,
 * buttons and default, and answered from the answerer's queue. The stderr tests assert unattended
 * mode first, because their expected text only holds there.
 */
#include "all/QDfunc/QDfunc.h"

#include "platform/msgbox/msgbox.h"

#include <gtest/gtest.h>

namespace {

using qd::platform::Button;
using qd::platform::Buttons;
using qd::platform::MessageKind;
using qd::platform::ScopedAnswerer;

// Unattended, each box is one line on standard error and takes its default.
TEST(MessageBoxes, UnattendedOutput)
{
    // Each case pairs a helper with the exact stderr line it must print and the ID code it must
    // return.
    struct Case {
        int (*box)(const QString&);
        const char* line;
        int result;
    };
    const Case cases[] = {
        { p_InfoBox, "[Informace] Hotovo. | Druhý řádek\n", IDOK },
        { p_QuestionBox, "[Dotaz] Hotovo. | Druhý řádek\n", IDNO },
        { p_WarningBox, "[Upozornění] Hotovo. | Druhý řádek\n", IDOK },
        { p_ErrorBox, "[Chyba!] Hotovo. | Druhý řádek\n", IDOK },
    };
    ASSERT_TRUE(qd::platform::unattended());
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        // The message holds a CRLF break, and the expected lines show it joined as " | ", so every
        // box stays on a single stderr line.
        const int result = c.box(QStringLiteral("Hotovo.\r\nDruhý řádek"));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, c.line);
        EXPECT_EQ(result, c.result) << c.line;
    }
}

// The caller's own caption and flags: the line names the caption, the
// result is the default button the flags choose.
TEST(MessageBoxes, UnattendedOutputOfTheGeneralBoxes)
{
    ASSERT_TRUE(qd::platform::unattended());
    struct Case {
        unsigned flags;
        int result;
    };
    // The default follows MB_DEFBUTTONn. With no such flag the first button is taken (IDYES for
    // MB_YESNO, IDRETRY for MB_RETRYCANCEL), MB_DEFBUTTON2 takes the second and MB_DEFBUTTON3 the
    // third (IDCANCEL for MB_YESNOCANCEL).
    const Case cases[] = {
        { MB_OK | MB_ICONINFORMATION, IDOK },
        { MB_YESNO | MB_ICONQUESTION, IDYES },
        { MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, IDNO },
        { MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL },
        { MB_RETRYCANCEL | MB_ICONERROR, IDRETRY },
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        // Both variants run inside one capture, so the captured text must hold two identical lines
        // in call order, and both must return the same default.
        const int str = p_MessageBoxStr(QStringLiteral("Pokračovat?"), QStringLiteral("Záloha"), c.flags);
        const int raw = p_MessageBox("Pokračovat?", "Záloha", c.flags);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "[Záloha] Pokračovat?\n[Záloha] Pokračovat?\n") << c.flags;
        EXPECT_EQ(str, c.result) << c.flags;
        EXPECT_EQ(raw, c.result) << c.flags;
    }
}

TEST(MessageBoxes, KindsButtonsAndDefaults)
{
    // Records accumulate in call order, so indexes 0 to 3 map to the info, question, warning and
    // error boxes.
    ScopedAnswerer answerer;
    p_InfoBox(QStringLiteral("i"));
    p_QuestionBox(QStringLiteral("q"));
    p_WarningBox(QStringLiteral("w"));
    p_ErrorBox(QStringLiteral("e"));
    const auto& r = answerer.records();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].kind, MessageKind::Information);
    EXPECT_EQ(r[0].buttons, Buttons::Ok);
    EXPECT_EQ(r[1].kind, MessageKind::Question);
    EXPECT_EQ(r[1].buttons, Buttons::YesNo);
    EXPECT_EQ(r[1].defaultButton, Button::No);
    EXPECT_EQ(r[2].kind, MessageKind::Warning);
    EXPECT_EQ(r[2].caption, QStringLiteral("Upozornění"));
    EXPECT_EQ(r[3].kind, MessageKind::Error);
    EXPECT_EQ(r[3].caption, QStringLiteral("Chyba!"));
}

TEST(MessageBoxes, FlagsAndResults)
{
    struct Case {
        unsigned flags;
        Button answer;
        Buttons buttons;
        Button defaultButton;
        MessageKind kind;
        int result;
    };
    // Without an icon flag the kind falls back to Information, as the MB_RETRYCANCEL and
    // MB_ABORTRETRYIGNORE cases expect. Those without DEFBUTTON default to their first button
    // (Retry, Abort).
    const Case cases[] = {
        { MB_YESNO | MB_ICONQUESTION, Button::Yes, Buttons::YesNo, Button::Yes, MessageKind::Question,
            IDYES },
        { MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, Button::No, Buttons::YesNo, Button::No,
            MessageKind::Question, IDNO },
        { MB_YESNOCANCEL | MB_ICONWARNING | MB_DEFBUTTON3, Button::Cancel, Buttons::YesNoCancel,
            Button::Cancel, MessageKind::Warning, IDCANCEL },
        { MB_OKCANCEL | MB_ICONERROR, Button::Ok, Buttons::OkCancel, Button::Ok, MessageKind::Error, IDOK },
        { MB_RETRYCANCEL, Button::Retry, Buttons::RetryCancel, Button::Retry, MessageKind::Information,
            IDRETRY },
        { MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, Button::Ignore, Buttons::AbortRetryIgnore, Button::Ignore,
            MessageKind::Information, IDIGNORE },
        { MB_ABORTRETRYIGNORE, Button::Abort, Buttons::AbortRetryIgnore, Button::Abort,
            MessageKind::Information, IDABORT },
    };
    for (const Case& c : cases) {
        // A fresh answerer per case queues the one button the box returns as its ID code, and
        // keeps the records limited to this call's box.
        ScopedAnswerer answerer(std::deque<Button> { c.answer });
        EXPECT_EQ(p_MessageBox("Pokračovat?", "Vlastní titulek", c.flags), c.result) << c.flags;
        ASSERT_EQ(answerer.records().size(), 1u);
        const auto& box = answerer.records().front();
        EXPECT_EQ(box.caption, QStringLiteral("Vlastní titulek"));
        EXPECT_EQ(box.text, QStringLiteral("Pokračovat?"));
        EXPECT_EQ(box.buttons, c.buttons) << c.flags;
        EXPECT_EQ(box.defaultButton, c.defaultButton) << c.flags;
        EXPECT_EQ(box.kind, c.kind) << c.flags;
    }
}

} // namespace
