/*
 * These tests cover the calculator: the expression evaluator TVyraz, number formatting by
 * p_FloatToStr, the input dialog p_CalcInputDialog with its optional keypad, the edit box key
 * filter TClickKeyPress, and the average character size that converts dialog units to pixels. No
 * dialog or message box is shown for real. ScopedDialogHandler runs a lambda in place of a
 * dialog's event loop, and the lambda's return value becomes the result. ScopedAnswerer records
 * each message box. Most tests switch to a Czech locale first, because the decimal separator and
 * the expected texts depend on it.
 */
#include "controls/aCalc.h"
#include "platform/msgbox/msgbox.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using qd::platform::ScopedAnswerer;
using qd::platform::ScopedDialogHandler;

namespace {

// Scope guard for the default locale. It saves the current default, sets Czech, and restores the
// saved one on destruction, so no later test inherits the comma decimal separator.
class CzechLocale {
public:
    CzechLocale()
        : old_(QLocale())
    {
        QLocale::setDefault(QLocale(QLocale::Czech, QLocale::Czechia));
    }
    ~CzechLocale() { QLocale::setDefault(old_); }

private:
    QLocale old_;
};

} // namespace

TEST(Vyraz, PrecedenceSignsAndGroups)
{
    CzechLocale cz;
    // p_GetValue is called on a const evaluator, so one instance serves every case.
    const TVyraz v;
    // Each case pairs an input text with its value. Empty and blank texts give 0, and malformed
    // tails are tolerated as the inline notes say.
    struct Case {
        const char* expression;
        double expected;
    } cases[] = {
        { "", 0 },
        { "   ", 0 },
        { "7", 7 },
        { " 2*3+4 ", 10 },
        { "2+3*4", 14 },
        { "8/4/2", 1 },
        { "2-3-4", -5 },
        { "-(2+3)*2", -10 },
        { "2*-3", -6 },
        { "2--3", 5 },
        { "2+", 2 }, // one value remains
        { "2+3*", 0 }, // two values remain
        { "(2)3", 2 }, // characters behind a group are ignored
        { "()", 0 },
        { "-()+4", 4 },
        { "((1+2)*(3+4))/7", 3 },
        { "1,5*2", 3 },
        { "10-2*3+8/4", 6 },
        { "2*3*4-1", 23 },
        { "1E3+1", 1001 },
    };
    // The result is converted to double for EXPECT_DOUBLE_EQ, and the expression is printed when a
    // case fails.
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(double(v.p_GetValue(QString::fromUtf8(c.expression))), c.expected) << c.expression;
}

// Every case must throw EVyraz, and its Message must be the Czech text. Reaching ADD_FAILURE means
// the call returned normally.
TEST(Vyraz, ErrorsCarryTheirCzechTexts)
{
    CzechLocale cz;
    const TVyraz v;
    struct Case {
        const char* expression;
        QString message;
    } cases[] = {
        { "(2+3", QStringLiteral("Počet otevíracích a uzavíracích závorek se liší!") },
        { "2*((1)", QStringLiteral("Počet otevíracích a uzavíracích závorek se liší!") },
        { "5/0", QStringLiteral("Nelze dělit nulou!") }, { "5/(2-2)", QStringLiteral("Nelze dělit nulou!") },
        { "+5", QStringLiteral("Chybně zadaný výraz!") }, { "2**3", QStringLiteral("Chybně zadaný výraz!") },
        { "abc", QStringLiteral("Chybně zadaný výraz!") },
        { "1.5", QStringLiteral("Chybně zadaný výraz!") }, // a full stop is no Czech decimal separator
        { "1E200*1E200", QStringLiteral("Chybně zadaný výraz!") }, // overflow
    };
    for (const Case& c : cases) {
        try {
            v.p_GetValue(QString::fromUtf8(c.expression));
            // ADD_FAILURE rather than FAIL, so the remaining cases still run after one wrong case.
            ADD_FAILURE() << c.expression << " did not fail";
        } catch (const EVyraz& e) {
            EXPECT_EQ(e.Message(), c.message) << c.expression;
        }
    }
}

// The first text is "0" followed by 500 terms of "+1*1", which is 2001 characters long, so the
// evaluator may not depend on a fixed stack depth. The sum is 500.
TEST(Vyraz, LongExpressionsNeedNoFixedStack)
{
    CzechLocale cz;
    QString sum = "0";
    for (int i = 0; i < 500; ++i)
        sum += "+1*1";
    EXPECT_DOUBLE_EQ(double(TVyraz().p_GetValue(sum)), 500.0);
    // Past 255 characters behind a group nothing is cut off.
    QString grouped = "(1)";
    for (int i = 0; i < 200; ++i)
        grouped += "+1";
    EXPECT_DOUBLE_EQ(double(TVyraz().p_GetValue(grouped)), 201.0);
}

// The expectations show the output format: up to 15 significant digits (1/3 gives
// 0,333333333333333), the locale's comma, no trailing zeros, and an exponent written as "E20" or
// "E-7" with no plus sign.
TEST(FloatToStr, GeneralFormWithLocaleSeparator)
{
    CzechLocale cz;
    EXPECT_EQ(p_FloatToStr(12.5L), "12,5");
    EXPECT_EQ(p_FloatToStr(-7), "-7");
    EXPECT_EQ(p_FloatToStr(1.0L / 3), "0,333333333333333");
    EXPECT_EQ(p_FloatToStr(1e20L), "1E20");
    EXPECT_EQ(p_FloatToStr(2.5e-7L), "2,5E-7");
    EXPECT_EQ(p_FloatToStr(1234567), "1234567");
}

namespace {

// Answers one calculator dialog. It records the dialog's title, writes text into edtValue, and
// returns result as if the user had closed the dialog that way. The lambda captures this, so the
// object must stay where it was built.
struct DialogAnswer {
    DialogAnswer(QString text, int result)
        : handler([this, text, result](QDialog& dialog) {
            title = dialog.windowTitle();
            dialog.findChild<QLineEdit*>("edtValue")->setText(text);
            return result;
        })
    {
    }
    // Declared before handler, so title already exists when the handler is constructed and is
    // destroyed after it.
    QString title;
    ScopedDialogHandler handler;
};

} // namespace

// A rejected dialog gives 0 even for a valid expression. An accepted but invalid expression gives
// 0 plus exactly one warning box captioned "Chyba" that holds the evaluator's text. A valid
// accepted expression raises no box at all.
TEST(CalcDialog, ResultsAndTheWarningBox)
{
    CzechLocale cz;
    struct Case {
        QString text;
        int result;
        double expected;
        QString warning;
    } cases[] = {
        { "12,5", QDialog::Accepted, 12.5, {} },
        { "0", QDialog::Accepted, 0, {} },
        { "2*3+4", QDialog::Accepted, 10, {} },
        { "2*3+4", QDialog::Rejected, 0, {} },
        { "(2+3", QDialog::Accepted, 0, QStringLiteral("Počet otevíracích a uzavíracích závorek se liší!") },
        { "5/(2-2)", QDialog::Accepted, 0, QStringLiteral("Nelze dělit nulou!") },
        { "+", QDialog::Accepted, 0, QStringLiteral("Chybně zadaný výraz!") },
    };
    for (const Case& c : cases) {
        // A new recorder for each case, so records() holds only the boxes raised by this case.
        ScopedAnswerer answers;
        DialogAnswer answer(c.text, c.result);
        EXPECT_DOUBLE_EQ(double(p_CalcInputDialog("Titulek", "Zadejte výraz", false)), c.expected)
            << c.text.toStdString();
        EXPECT_EQ(answer.title, "Titulek");
        if (c.warning.isEmpty()) {
            EXPECT_TRUE(answers.records().empty()) << c.text.toStdString();
        } else {
            // ASSERT stops this case before records()[0] is read on an empty list.
            ASSERT_EQ(answers.records().size(), 1u) << c.text.toStdString();
            EXPECT_EQ(answers.records()[0].caption, "Chyba");
            EXPECT_EQ(answers.records()[0].kind, qd::platform::MessageKind::Warning);
            EXPECT_EQ(answers.records()[0].text, c.warning);
        }
    }
}

// No dialog handler is installed here, and the expected 0 shows that an unanswered dialog counts
// as cancelled.
TEST(CalcDialog, UnattendedCountsAsCancelled) { EXPECT_EQ(double(p_CalcInputDialog("a", "b", false)), 0.0); }

// The same handler serves two runs. With the keypad flag false, no btnKey buttons exist, the
// handler rejects, and only the plain layout is checked. With true, it collects the 16 keys,
// clicks "1", "+" and "5", and accepts, which gives 6. Positions are in dialog units: x is
// units*ave.width/4 and height is units*ave.height/8. For example, with an average width of 7 px
// the edit box starts at 8*7/4 = 14 px.
TEST(CalcDialog, LayoutInDialogUnitsAndTheKeypad)
{
    CzechLocale cz;
    QSize ave;
    QRect edit, ok, storno;
    QList<QRect> keys;
    QStringList captions;
    ScopedDialogHandler handler([&](QDialog& dialog) {
        ave = p_AveCharSize(dialog.font());
        edit = dialog.findChild<QLineEdit*>("edtValue")->geometry();
        ok = dialog.findChild<QPushButton*>("btnOk")->geometry();
        storno = dialog.findChild<QPushButton*>("btnStorno")->geometry();
        EXPECT_TRUE(dialog.findChild<QPushButton*>("btnOk")->isDefault());
        EXPECT_EQ(dialog.findChild<QLineEdit*>("edtValue")->maxLength(), 255);
        // The dialog is 180 horizontal dialog units wide.
        EXPECT_EQ(dialog.width(), 180 * ave.width() / 4);
        keys.clear();
        captions.clear();
        // Keys are looked up row by row as btnKey<row><column>, so keys and captions come out in
        // reading order.
        for (int r = 1; r <= 4; ++r)
            for (int c = 1; c <= 4; ++c)
                if (auto* key = dialog.findChild<QToolButton*>(QStringLiteral("btnKey%1%2").arg(r).arg(c))) {
                    keys << key->geometry();
                    captions << key->text();
                    EXPECT_EQ(key->font().pixelSize(), 13);
                    EXPECT_TRUE(key->font().bold());
                }
        // Without a keypad there is nothing to click. Rejecting keeps the first call's result at 0
        // and leaves keys empty for the check after it.
        if (keys.isEmpty())
            return int(QDialog::Rejected);
        // Keypad clicks append their caption.
        dialog.findChild<QToolButton*>("btnKey11")->click();
        dialog.findChild<QToolButton*>("btnKey14")->click();
        dialog.findChild<QToolButton*>("btnKey22")->click();
        EXPECT_EQ(dialog.findChild<QLineEdit*>("edtValue")->text(), "1+5");
        return int(QDialog::Accepted);
    });
    EXPECT_EQ(double(p_CalcInputDialog("a", "b", false)), 0.0);
    EXPECT_TRUE(keys.isEmpty());
    EXPECT_EQ(edit.x(), 8 * ave.width() / 4);
    EXPECT_EQ(edit.width(), 164 * ave.width() / 4);
    EXPECT_EQ(ok.size(), QSize(50 * ave.width() / 4, 14 * ave.height() / 8));
    // The OK button sits 15 px below the edit box's bottom edge; QRect::bottom() is the last
    // pixel, hence the + 1.
    EXPECT_EQ(ok.top(), edit.bottom() + 1 + 15);
    EXPECT_EQ(ok.x(), 38 * ave.width() / 4);
    EXPECT_EQ(storno.x(), 92 * ave.width() / 4);

    EXPECT_DOUBLE_EQ(double(p_CalcInputDialog("a", "b", true)), 6.0);
    // These are now the keypad run's values, because the handler overwrote keys, captions and
    // geometries.
    ASSERT_EQ(keys.size(), 16);
    EXPECT_EQ(captions.join(""), "123+456-789*(0)/");
    // Key i lies in row i/4 and column i%4. For example, i = 6 ("6") is at edit.x()+64 and
    // edit.bottom()+1+33. Keys are fixed 28x24 px cells on a 32x28 px pitch, unlike the buttons,
    // which scale with the font.
    const int cols[] = { 0, 32, 64, 96 };
    const int rows[] = { 5, 33, 61, 89 };
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(keys[i].size(), QSize(28, 24));
        EXPECT_EQ(keys[i].x(), edit.x() + cols[i % 4]);
        EXPECT_EQ(keys[i].y(), edit.bottom() + 1 + rows[i / 4]);
    }
    // With the keypad present, OK and Storno share one x to the right of the keys, and Storno sits
    // below OK.
    EXPECT_EQ(ok.x(), 110 * ave.width() / 4);
    EXPECT_EQ(storno.x(), 110 * ave.width() / 4);
    EXPECT_GT(storno.y(), ok.y());
}

// p_EdtKeyPress is called without an edit box and signals a refused key by setting it to a null
// QChar. Digits, comma, brackets, operators and backspace (8) pass. Full stop, letters, space and
// "E" are dropped, even though the evaluator itself accepts "1E3". The second half types into a
// real box that has the filter installed: "1.5a+2,5" becomes "15+2,5".
TEST(CalcDialog, EditBoxKeyFilter)
{
    struct Case {
        QChar key;
        bool kept;
    } cases[] = { { '7', true }, { ',', true }, { '(', true }, { '/', true }, { QChar(8), true },
        { '.', false }, { 'a', false }, { ' ', false }, { 'E', false } };
    for (const Case& c : cases) {
        QChar k = c.key;
        TClickKeyPress::p_EdtKeyPress(nullptr, k);
        // A key counts as kept when the filter left it non-null.
        EXPECT_EQ(!k.isNull(), c.kept) << int(c.key.unicode());
    }
    QLineEdit box;
    TClickKeyPress keys(&box);
    QTest::keyClicks(&box, "1.5a+2,5");
    EXPECT_EQ(box.text(), "15+2,5");
}

// Delete comes with the text "\\x7f" under X11; it and the other editing
// keys reach the box unfiltered.
TEST(CalcDialog, EditingKeysPassTheKeyFilter)
{
    QLineEdit box;
    TClickKeyPress keys(&box);
    box.setText("1+23");
    auto press = [&box](Qt::Key pKey, const QString& pText) {
        QKeyEvent event(QEvent::KeyPress, pKey, Qt::NoModifier, pText);
        QApplication::sendEvent(&box, &event);
    };
    // The cursor starts after "1" in "1+23". Delete removes "+" to give "123", and Backspace
    // removes "1" to give "23". End then Left puts the cursor at 1, and Delete removes "3",
    // leaving "2".
    box.setCursorPosition(1);
    press(Qt::Key_Delete, QString(QChar(0x7f)));
    EXPECT_EQ(box.text(), "123");
    press(Qt::Key_Backspace, QString(QChar(8)));
    EXPECT_EQ(box.text(), "23");
    press(Qt::Key_End, QString());
    press(Qt::Key_Left, QString());
    EXPECT_EQ(box.cursorPosition(), 1);
    press(Qt::Key_Delete, QString(QChar(0x7f)));
    EXPECT_EQ(box.text(), "2");
}

// For each key, the handler shows and activates the dialog so that key events reach the focused
// edit box. It also checks that Tab moves the focus to btnOk, then types "2*3" and presses the
// key.
TEST(CalcDialog, ReturnAndEscapeInTheEditBoxCloseTheDialog)
{
    // Return and Escape reach the dialog past the edit box's key filter, as
    // the default and the cancel button expect; Tab still moves the focus.
    CzechLocale cz;
    struct Case {
        Qt::Key key;
        int result;
        double value;
    } cases[] = { { Qt::Key_Return, QDialog::Accepted, 6 }, { Qt::Key_Enter, QDialog::Accepted, 6 },
        { Qt::Key_Escape, QDialog::Rejected, 0 } };
    for (const Case& c : cases) {
        // -1 means the key did not close the dialog. The handler then rejects so the call returns,
        // but the result check still fails.
        int result = -1;
        QString focusAfterTab;
        ScopedDialogHandler handler([&](QDialog& dialog) {
            dialog.show();
            QApplication::setActiveWindow(&dialog);
            auto* edit = dialog.findChild<QLineEdit*>("edtValue");
            edit->setFocus();
            QApplication::processEvents();
            QTest::keyClick(edit, Qt::Key_Tab);
            if (QWidget* focus = QApplication::focusWidget())
                focusAfterTab = focus->objectName();
            edit->setFocus();
            QTest::keyClicks(edit, "2*3");
            QTest::keyClick(edit, c.key);
            // A closed dialog reports the result it was closed with. Return and Enter accept (2*3
            // = 6), and Escape rejects (0).
            result = dialog.isVisible() ? -1 : dialog.result();
            return result == -1 ? int(QDialog::Rejected) : result;
        });
        EXPECT_DOUBLE_EQ(double(p_CalcInputDialog("a", "b", false)), c.value) << c.key;
        EXPECT_EQ(result, c.result) << c.key;
        EXPECT_EQ(focusAfterTab, "btnOk");
    }
}

// The average character size is the integer mean advance of the 52 ASCII letters in the given
// font. For the height, the test checks only that it is positive.
TEST(AveCharSize, IsTheMeanOfTheAlphabet)
{
    QFont font("DejaVu Sans");
    font.setPixelSize(13);
    const QFontMetrics fm(font);
    const QSize size = p_AveCharSize(fm);
    EXPECT_EQ(
        size.width(), fm.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 52);
    EXPECT_GT(size.height(), 0);
}
