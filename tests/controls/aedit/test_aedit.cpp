/*
 * Tests TAEdit and the free helpers it uses: per-character filtering by TCharType and locale,
 * whole-text filtering, day.month.year date completion and parsing, and the digit-key check. The
 * widget tests put the edit in a dialog with a following line edit and a default OK button. They
 * drive it with keys, paste, the context menu, drop, Enter and Ctrl+K, then check the text, the
 * focus, the platform beep count and the message boxes recorded by ScopedAnswerer. CzechDay sets
 * the default locale to Czech and "today" to 15 June 2013 for its lifetime and restores both
 * afterwards, so expected texts such as "15.6.2013" and "1,5" hold. ScopedDialogHandler answers
 * the calculator dialog.
 */
#include "controls/AEdit.h"
#include "platform/msgbox/msgbox.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using qd::platform::ScopedAnswerer;
using qd::platform::ScopedDialogHandler;

namespace {

// Czech regional settings (comma decimal separator, day.month.year) and the
// day the date table was written for.
class CzechDay {
public:
    // The current default locale is copied before it is replaced, so the destructor can put it
    // back.
    CzechDay()
        : oldLocale_(QLocale())
    {
        QLocale::setDefault(QLocale(QLocale::Czech, QLocale::Czechia));
        // p_SetTodayFunc returns the function it replaces, and that function is kept for the
        // destructor.
        oldToday_ = p_SetTodayFunc([] { return QDate(2013, 6, 15); });
    }
    // Restores both settings, so later tests see the locale and today they had before this object
    // was built.
    ~CzechDay()
    {
        QLocale::setDefault(oldLocale_);
        p_SetTodayFunc(oldToday_);
    }

private:
    QLocale oldLocale_;
    TTodayFunc oldToday_;
};

// Each character is copied and passed to p_IsAllowedChar on its own, and the copy is appended. The
// cases below expect '.' to come back as ',' for a Czech float, so the check can rewrite the
// character it is given. A refused character becomes a marker, so one expected string shows what
// passed, what it turned into and what was refused.
QString filtered(const QString& typed, TCharType type, const QLocale& locale)
{
    QString out;
    for (QChar c : typed) {
        if (p_IsAllowedChar(c, type, locale))
            out += c;
        else
            out += QChar(0x2717); // refused
    }
    return out;
}

} // namespace

// For example, ctFloat with the Czech locale turns "1.5,e-E+x" into "1,5,e-E+" plus a marker: both
// separators become ',', the exponent letters and signs pass, and 'x' is refused. With the US
// locale, ',' becomes '.' instead. ctDate turns ',' into '.' and refuses '/'. The unsigned types
// refuse '-' and '+'.
TEST(CharFilter, EachTypeAcceptsItsSetAndChangesSeparators)
{
    const QLocale cz(QLocale::Czech, QLocale::Czechia);
    const QLocale en(QLocale::English, QLocale::UnitedStates);
    const QString x = QString(QChar(0x2717));
    struct Case {
        TCharType type;
        QLocale locale;
        QString typed;
        QString expected;
    } cases[] = {
        { ctAll, cz, "aZ9,.-+\r", "aZ9,.-+\r" },
        { ctInteger, cz, "-+09a.,E", "-+09" + x + x + x + x },
        { ctFloat, cz, "1.5,e-E+x", "1,5,e-E+" + x },
        { ctFloat, en, "1,5.", "1.5." },
        { ctDate, cz, "15,6.2013/", "15.6.2013" + x },
        { ctIntegerUnsigned, cz, "09-+", "09" + x + x },
        { ctFloatUnsigned, cz, "1.5eE-", "1,5eE" + x },
        // Control characters pass (Backspace, Ctrl+V), carriage return only in ctAll.
        { ctInteger, cz, QString("\b\x16\r"), QString("\b\x16") + x },
        { ctDate, cz, QString("\t\r"), QString("\t") + x },
    };
    // On failure the typed text and the numeric type are printed, so the failing row can be found.
    for (const Case& c : cases)
        EXPECT_EQ(filtered(c.typed, c.type, c.locale), c.expected)
            << c.typed.toStdString() << " type " << c.type;
}

// p_FilterText returns false and leaves the text untouched if any character is refused. On success
// it rewrites the separators in place.
TEST(CharFilter, WholeTextIsAllOrNothing)
{
    const QLocale cz(QLocale::Czech, QLocale::Czechia);
    QString text = "12a";
    EXPECT_FALSE(p_FilterText(text, ctInteger, cz));
    EXPECT_EQ(text, "12a");
    text = "1.5";
    EXPECT_TRUE(p_FilterText(text, ctFloat, cz));
    EXPECT_EQ(text, "1,5");
    // Only characters are tested, not their order.
    text = "-1-2-";
    EXPECT_TRUE(p_FilterText(text, ctInteger, cz));
}

// With today 15.6.2013, a bare day gets ".6.2013" and a day.month gets ".2013". A trailing dot is
// completed the same way but costs one beep. Text that starts with a letter or a dot is kept
// unchanged, is invalid and beeps once. "31.2", "45" and "1.1.1" are completed and then rejected,
// the last because the year is appended after three parts. A two-digit year ("1.1.13") is kept.
// Empty text is valid and silent.
TEST(DateCompletion, LengthTable)
{
    const QDate today(2013, 6, 15);
    struct Case {
        QString typed;
        QString expected;
        bool valid;
        int beeps;
    } cases[] = {
        { "", "", true, 0 },
        { "5", "5.6.2013", true, 0 },
        { "15", "15.6.2013", true, 0 },
        { "5.", "5.6.2013", true, 1 },
        { "5.3", "5.3.2013", true, 0 },
        { "15.", "15.6.2013", true, 1 },
        { "15.3", "15.3.2013", true, 0 },
        { "5.3.", "5.3.2013", true, 1 },
        { "15.12", "15.12.2013", true, 0 },
        { "15.12.", "15.12.2013", true, 1 },
        { "1.1.13", "1.1.13", true, 0 },
        { "31.12.1999", "31.12.1999", true, 0 },
        { "x1", "x1", false, 1 },
        { ".5", ".5", false, 1 },
        { "31.2", "31.2.2013", false, 0 },
        { "1.1.1", "1.1.1.2013", false, 0 },
        { "45", "45.6.2013", false, 0 },
        { "15.13.2013", "15.13.2013", false, 0 },
    };
    for (const Case& c : cases) {
        // p_CompleteDateText takes today as a parameter and reports the text, the validity and the
        // beep count together, so the table needs no CzechDay.
        const TDateCompletion r = p_CompleteDateText(c.typed, today);
        EXPECT_EQ(r.text, c.expected) << c.typed.toStdString();
        EXPECT_EQ(r.valid, c.valid) << c.typed.toStdString();
        EXPECT_EQ(r.beeps, c.beeps) << c.typed.toStdString();
    }
}

// A missing year is taken from today. "99" reads as 2099. 29 February is accepted in 2012 but not
// in 2013. A trailing dot, an empty part and day 0 are rejected.
TEST(DateCompletion, ParserReadsDayMonthYear)
{
    const QDate today(2013, 6, 15);
    EXPECT_EQ(p_ParseDate("3.4.2013", today), QDate(2013, 4, 3));
    EXPECT_EQ(p_ParseDate("3.4", today), QDate(2013, 4, 3));
    EXPECT_EQ(p_ParseDate("3.4.99", today), QDate(2099, 4, 3));
    EXPECT_EQ(p_ParseDate("29.2.2012", today), QDate(2012, 2, 29));
    EXPECT_FALSE(p_ParseDate("29.2.2013", today));
    EXPECT_FALSE(p_ParseDate("3.4.2013.", today));
    EXPECT_FALSE(p_ParseDate("3..4", today));
    EXPECT_FALSE(p_ParseDate("0.4.2013", today));
}

// Completion appends ".month.year" to a day, so it must also read the text
// back day first: on a month-first locale "5" once became 6 May.
TEST(DateCompletion, DayMonthYearWhateverTheLocale)
{
    // A default-constructed QLocale is a copy of the current default, which is restored after the
    // loop. The saving is done by hand because the loop itself changes the locale.
    const QLocale oldLocale;
    const TTodayFunc oldToday = p_SetTodayFunc([] { return QDate(2013, 6, 15); });
    // US English writes dates month first, so this locale checks that both completion and parsing
    // still read day first. "5" must become 5 June, not 6 May.
    for (const QLocale& locale : { QLocale(QLocale::English, QLocale::UnitedStates),
             QLocale(QLocale::Chinese, QLocale::China), QLocale(QLocale::Czech, QLocale::Czechia) }) {
        QLocale::setDefault(locale);
        const TDateCompletion five = p_CompleteDateText("5", QDate(2013, 6, 15));
        EXPECT_EQ(five.text, "5.6.2013") << locale.name().toStdString();
        EXPECT_EQ(p_ParseDate(five.text, QDate(2013, 6, 15)), QDate(2013, 6, 5))
            << locale.name().toStdString();
        EXPECT_TRUE(p_CompleteDateText("25", QDate(2013, 6, 15)).valid) << locale.name().toStdString();
        EXPECT_FALSE(p_CompleteDateText("15.13", QDate(2013, 6, 15)).valid) << locale.name().toStdString();
        // p_CompleteDate takes no date, so it uses the today function set above. For a valid
        // "25.12" it must show no message under any locale.
        ScopedAnswerer answers;
        QString text = "25.12";
        EXPECT_TRUE(p_CompleteDate(text)) << locale.name().toStdString();
        EXPECT_TRUE(answers.records().empty());
    }
    QLocale::setDefault(oldLocale);
    p_SetTodayFunc(oldToday);
}

// p_CompleteDate writes the completed text back and still returns false. It shows one warning
// whose message quotes the text as typed ("31.2"), not the completed one. The beep count stays
// unchanged, as the length table gives 0 beeps for "31.2".
TEST(DateCompletion, InvalidDateWarnsWithTheTypedText)
{
    CzechDay day;
    ScopedAnswerer answers;
    const int beeps = qd::platform::beepCount();
    QString text = "31.2";
    EXPECT_FALSE(p_CompleteDate(text));
    EXPECT_EQ(text, "31.2.2013");
    ASSERT_EQ(answers.records().size(), 1u);
    EXPECT_EQ(answers.records()[0].caption, QStringLiteral("Upozornění"));
    EXPECT_EQ(answers.records()[0].text, QStringLiteral("'31.2' není platné datum."));
    EXPECT_EQ(answers.records()[0].kind, qd::platform::MessageKind::Warning);
    EXPECT_EQ(qd::platform::beepCount(), beeps);
}

// p_IsDigitKey returns the key itself for a digit, Backspace (8) or Escape (27). For anything else
// it returns 0 and beeps exactly once.
TEST(DigitKey, BeepsOnAnythingButDigitsBackspaceEscape)
{
    const int beeps = qd::platform::beepCount();
    EXPECT_EQ(p_IsDigitKey('7'), QChar('7'));
    EXPECT_EQ(p_IsDigitKey(QChar(8)), QChar(8));
    EXPECT_EQ(p_IsDigitKey(QChar(27)), QChar(27));
    EXPECT_EQ(qd::platform::beepCount(), beeps);
    EXPECT_EQ(p_IsDigitKey('.'), QChar(0));
    EXPECT_EQ(qd::platform::beepCount(), beeps + 1);
}

// The CzechDay member is built with the fixture, before SetUp, and destroyed after TearDown. So
// every widget test runs with the Czech locale and the fixed today.
class AEditWidget : public ::testing::Test {
protected:
    void SetUp() override
    {
        dialog = new QDialog;
        auto* layout = new QVBoxLayout(dialog);
        edit = new TAEdit(dialog);
        edit->setObjectName("edit");
        next = new QLineEdit(dialog);
        next->setObjectName("next");
        ok = new QPushButton("OK", dialog);
        ok->setDefault(true);
        layout->addWidget(edit);
        layout->addWidget(next);
        layout->addWidget(ok);
        // The dialog is shown and activated, the edit gets the focus, and the pending events are
        // processed, so the simulated keys and focus changes reach the edit.
        dialog->show();
        QApplication::setActiveWindow(dialog);
        edit->setFocus();
        QApplication::processEvents();
    }
    void TearDown() override
    {
        // Deleting the dialog also deletes the edit, next and OK, which it owns as children.
        delete dialog;
        // The clipboard is cleared so a text left by a paste test cannot reach the next test.
        QGuiApplication::clipboard()->clear();
    }

    CzechDay day;
    QDialog* dialog = nullptr;
    TAEdit* edit = nullptr;
    QLineEdit* next = nullptr;
    QPushButton* ok = nullptr;
};

TEST_F(AEditWidget, TypingRefusedKeyBeepsAndChangesNothing)
{
    edit->setCharType(ctFloatUnsigned);
    const int beeps = qd::platform::beepCount();
    // '.' arrives as ',' and '-' is refused. That gives one beep in total, and the characters
    // typed before it stay.
    QTest::keyClicks(edit, "1.5e-");
    EXPECT_EQ(edit->text(), "1,5e");
    EXPECT_EQ(qd::platform::beepCount(), beeps + 1);

    edit->clear();
    edit->setCharType(ctDate);
    QTest::keyClicks(edit, "5,6");
    EXPECT_EQ(edit->text(), "5.6");
}

// The editing keys as X11 delivers them: Delete comes with the text "\\x7f",
// Backspace with "\\b", the cursor keys with none. None of them is filtered.
void pressKey(QWidget* pWidget, Qt::Key pKey, const QString& pText)
{
    // The events are built by hand so that they carry exactly the given text, and they are sent
    // straight to the widget.
    QKeyEvent press(QEvent::KeyPress, pKey, Qt::NoModifier, pText);
    QApplication::sendEvent(pWidget, &press);
    QKeyEvent release(QEvent::KeyRelease, pKey, Qt::NoModifier, pText);
    QApplication::sendEvent(pWidget, &release);
}

// Trace: in "1234" with the cursor at 1, Delete removes '2' ("134") and Backspace removes '1'
// ("34"). End then Left, and Home then Right, both leave the cursor at 1. The final QTest Delete
// removes '4', leaving "3". No step may beep under any type.
TEST_F(AEditWidget, EditingKeysAreNeverFiltered)
{
    for (TCharType type : { ctAll, ctInteger, ctFloat, ctDate, ctIntegerUnsigned, ctFloatUnsigned }) {
        edit->setCharType(type);
        edit->setText("1234");
        const int beeps = qd::platform::beepCount();
        edit->setCursorPosition(1);
        pressKey(edit, Qt::Key_Delete, QString(QChar(0x7f)));
        EXPECT_EQ(edit->text(), "134") << type;
        pressKey(edit, Qt::Key_Backspace, QString(QChar(8)));
        EXPECT_EQ(edit->text(), "34") << type;
        pressKey(edit, Qt::Key_End, QString());
        pressKey(edit, Qt::Key_Left, QString());
        EXPECT_EQ(edit->cursorPosition(), 1) << type;
        pressKey(edit, Qt::Key_Home, QString());
        pressKey(edit, Qt::Key_Right, QString());
        EXPECT_EQ(edit->cursorPosition(), 1) << type;
        QTest::keyClick(edit, Qt::Key_Delete);
        EXPECT_EQ(edit->text(), "3") << type;
        EXPECT_EQ(qd::platform::beepCount(), beeps) << type;
    }
}

// All three paste paths refuse "12a" as a whole, one beep each: Ctrl+V, Shift+Insert and paste().
// That is why the count rises by 3.
TEST_F(AEditWidget, PasteIsAllOrNothingOnKeyboardAndProgrammaticPaths)
{
    edit->setCharType(ctInteger);
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText("12a");
    const int beeps = qd::platform::beepCount();
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit->text(), "");
    EXPECT_EQ(qd::platform::beepCount(), beeps + 1);
    QTest::keyClick(edit, Qt::Key_Insert, Qt::ShiftModifier);
    edit->paste();
    EXPECT_EQ(edit->text(), "");
    EXPECT_EQ(qd::platform::beepCount(), beeps + 3);

    // A filtered paste inserts the filtered text; the clipboard keeps the copy.
    edit->setCharType(ctFloat);
    clipboard->setText("2.5");
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit->text(), "2,5");
    EXPECT_EQ(clipboard->text(), "2.5");
}

// "-7" contains the refused '-', so the paste through the menu must insert nothing and beep once.
TEST_F(AEditWidget, ContextMenuPasteGoesThroughTheFilter)
{
    edit->setCharType(ctIntegerUnsigned);
    QGuiApplication::clipboard()->setText("-7");
    const int beeps = qd::platform::beepCount();
    bool found = false;
    // The zero-delay timer runs from the event loop while the context menu is open. It looks for a
    // visible menu, triggers the action whose text ends in a tab and the native Paste shortcut,
    // then closes the menu.
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* menu = qobject_cast<QMenu*>(w);
            if (!menu || !menu->isVisible())
                continue;
            const QString keys = '\t' + QKeySequence(QKeySequence::Paste).toString(QKeySequence::NativeText);
            for (QAction* action : menu->actions())
                if (action->text().endsWith(keys)) {
                    found = true;
                    action->trigger();
                }
            menu->close();
        }
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), edit->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(edit, &event);
    QTest::qWait(50);
    // found shows that the paste action was located. Without it, the empty-text check would pass
    // trivially.
    ASSERT_TRUE(found);
    EXPECT_EQ(edit->text(), "");
    EXPECT_EQ(qd::platform::beepCount(), beeps + 1);
}

namespace {
// Qt hands a drop only to the widget the current drag entered, so the test
// calls the handler directly.
struct DropEdit : TAEdit {
    using TAEdit::dropEvent;
};
} // namespace

TEST_F(AEditWidget, DropIsFilteredToo)
{
    DropEdit target;
    // This local edit hides the fixture's edit and points at the stand-alone target, so the checks
    // go through the TAEdit interface.
    TAEdit* edit = &target;
    edit->setCharType(ctInteger);
    const int beeps = qd::platform::beepCount();
    QMimeData bad;
    bad.setText("1x");
    QDropEvent refused(QPointF(5, 5), Qt::CopyAction, &bad, Qt::LeftButton, Qt::NoModifier);
    // "1x" is refused as a whole with one beep. "3.25" is later inserted with the Czech separator.
    target.dropEvent(&refused);
    EXPECT_EQ(edit->text(), "");
    EXPECT_EQ(qd::platform::beepCount(), beeps + 1);

    edit->setCharType(ctFloat);
    QMimeData good;
    good.setText("3.25");
    QDropEvent accepted(QPointF(5, 5), Qt::CopyAction, &good, Qt::LeftButton, Qt::NoModifier);
    target.dropEvent(&accepted);
    EXPECT_EQ(edit->text(), "3,25");
}

// With EnterIsTab, which is on by default, Return moves the focus to next and the default OK
// button is not clicked.
TEST_F(AEditWidget, EnterMovesOnAndDoesNotFireTheDefaultButton)
{
    QSignalSpy clicked(ok, &QPushButton::clicked);
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(clicked.count(), 0);
    EXPECT_EQ(QApplication::focusWidget(), next);

    // Without EnterIsTab the dialog gets Return as usual.
    edit->setEnterIsTab(false);
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(clicked.count(), 1);
}

// Moving the focus away from a ctDate field completes "15.3" with the year from CzechDay.
TEST_F(AEditWidget, LeavingADateFieldCompletesIt)
{
    edit->setCharType(ctDate);
    QTest::keyClicks(edit, "15.3");
    next->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    EXPECT_EQ(edit->text(), "15.3.2013");

    // An invalid date: warning with the typed text, the text stays, the focus
    // moves on all the same.
    ScopedAnswerer answers;
    edit->setFocus(Qt::TabFocusReason);
    edit->setText("x1");
    const int beeps = qd::platform::beepCount();
    // Return on invalid "x1" keeps the text and still moves the focus. It shows one warning
    // quoting "x1" and beeps once, the same count the length table gives "x1".
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(edit->text(), "x1");
    EXPECT_EQ(QApplication::focusWidget(), next);
    ASSERT_EQ(answers.records().size(), 1u);
    EXPECT_EQ(answers.records()[0].text, QStringLiteral("'x1' není platné datum."));
    EXPECT_EQ(qd::platform::beepCount(), beeps + 1);
}

// Read-only or disabled shows clBtnFace whatever Required says. Otherwise Required shows
// ColorRequired and not required shows clWindow. Read-only also switches the focus policy to
// ClickFocus, and clearing it restores StrongFocus.
TEST_F(AEditWidget, ColourRule)
{
    edit->setRequired(true);
    EXPECT_EQ(edit->Color(), ColorRequired);
    edit->setReadOnly(true);
    EXPECT_EQ(edit->Color(), clBtnFace());
    EXPECT_EQ(edit->focusPolicy(), Qt::ClickFocus);
    edit->setRequired(true);
    EXPECT_EQ(edit->Color(), clBtnFace());
    edit->setReadOnly(false);
    EXPECT_EQ(edit->Color(), ColorRequired);
    EXPECT_EQ(edit->focusPolicy(), Qt::StrongFocus);
    edit->setEnabled(false);
    EXPECT_EQ(edit->Color(), clBtnFace());
    edit->setEnabled(true);
    EXPECT_EQ(edit->Color(), ColorRequired);
    edit->setRequired(false);
    EXPECT_EQ(edit->Color(), clWindow());
}

// SQLSafeText doubles each single quote. taRightJustify maps to Qt::AlignRight on the underlying
// QLineEdit.
TEST_F(AEditWidget, DefaultsAndSqlSafeText)
{
    TAEdit fresh;
    EXPECT_TRUE(fresh.EnterIsTab());
    EXPECT_EQ(fresh.CharType(), ctAll);
    EXPECT_EQ(fresh.Alignment(), taLeftJustify);
    EXPECT_FALSE(fresh.Required());
    fresh.setText("O'Neil");
    EXPECT_EQ(fresh.SQLSafeText(), "O''Neil");
    fresh.setAlignment(taRightJustify);
    EXPECT_TRUE(fresh.QLineEdit::alignment() & Qt::AlignRight);
}

namespace {

// Answers the calculator dialog with a text and OK; counts the dialogs.
struct CalculatorAnswer {
    // The handler fills the dialog's line edit named "edtValue" with the expression and accepts.
    // It counts each opening through the captured this.
    explicit CalculatorAnswer(QString text)
        : handler([this, text](QDialog& dialog) {
            ++opened;
            dialog.findChild<QLineEdit*>("edtValue")->setText(text);
            return int(QDialog::Accepted);
        })
    {
    }
    // Declared before handler, so it is initialised before the handler that increments it is
    // installed.
    int opened = 0;
    ScopedDialogHandler handler;
};

} // namespace

// Each answer lives in its own block, so its handler is removed before the next one is installed.
// The result is written in Czech format: 2*3,5 gives "7" and 1/4 gives "0,25".
TEST_F(AEditWidget, CtrlKPutsTheResultIntoTheField)
{
    edit->setText("old");
    {
        CalculatorAnswer answer("2*3,5");
        QTest::keyClick(edit, Qt::Key_K, Qt::ControlModifier);
        EXPECT_EQ(answer.opened, 1);
    }
    EXPECT_EQ(edit->text(), "7");
    {
        CalculatorAnswer answer("1/4");
        QTest::keyClick(edit, Qt::Key_K, Qt::ControlModifier);
    }
    EXPECT_EQ(edit->text(), "0,25");
    // A result of 0 leaves the text.
    {
        CalculatorAnswer answer("0");
        QTest::keyClick(edit, Qt::Key_K, Qt::ControlModifier);
    }
    EXPECT_EQ(edit->text(), "0,25");
}

// Ctrl+Shift+K, a read-only edit and a ctDate edit must all leave the calculator closed. Only the
// ctDate press beeps, because the count is taken just before it.
TEST_F(AEditWidget, CtrlKIsIgnoredWhereItMustNotRun)
{
    edit->setText("5");
    CalculatorAnswer answer("9");
    QTest::keyClick(edit, Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
    edit->setReadOnly(true);
    QTest::keyClick(edit, Qt::Key_K, Qt::ControlModifier);
    edit->setReadOnly(false);
    edit->setCharType(ctDate);
    const int beeps = qd::platform::beepCount();
    QTest::keyClick(edit, Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(answer.opened, 0);
    EXPECT_EQ(qd::platform::beepCount(), beeps + 1);
    EXPECT_EQ(edit->text(), "5");
}

// A result that does not fit the type keeps "old" and beeps once. For example, 7/2 = 3,5 is no
// integer, and 2-9 = -7 is refused by ctIntegerUnsigned but accepted by ctInteger.
TEST_F(AEditWidget, CtrlKResultMustFitTheCharType)
{
    struct Case {
        TCharType type;
        QString expression;
        QString expected;
        bool beep;
    } cases[] = {
        { ctInteger, "7/2", "old", true },
        { ctInteger, "2-9", "-7", false },
        { ctIntegerUnsigned, "2-9", "old", true },
        { ctIntegerUnsigned, "6/3", "2", false },
        { ctFloatUnsigned, "1-3", "old", true },
        { ctFloat, "1-3,5", "-2,5", false },
    };
    for (const Case& c : cases) {
        edit->setCharType(c.type);
        edit->setText("old");
        const int beeps = qd::platform::beepCount();
        // Built inside the loop, so each row installs its own handler and removes it at the end of
        // the iteration.
        CalculatorAnswer answer(c.expression);
        QTest::keyClick(edit, Qt::Key_K, Qt::ControlModifier);
        EXPECT_EQ(edit->text(), c.expected) << c.expression.toStdString();
        EXPECT_EQ(qd::platform::beepCount() - beeps, c.beep ? 1 : 0) << c.expression.toStdString();
    }
}
