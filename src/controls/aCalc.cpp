/*
 * Evaluates arithmetic that is typed or clicked into a small modal dialog. p_CalcInputDialog
 * builds the dialog, optionally with a 4 by 4 keypad whose clicks TClickKeyPress appends to the
 * edit box, while its event filter drops typed characters other than digits, operators, comma and
 * parentheses. On OK the text is first read as one locale number; otherwise TVyraz::p_GetValue
 * evaluates it with a value stack and an operator stack, reads operands through p_ReadOperand and
 * recurses into parenthesised groups. Errors travel as EVyraz and end in a warning box and a
 * result of 0.
 */
#include "controls/aCalc.h"

#include "controls/AEdit.h"
#include "platform/msgbox/msgbox.h"

#include <QDialog>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>

#include <cmath>
#include <limits>
#include <vector>

const QString TVyraz::ErrParentheses = QStringLiteral("Počet otevíracích a uzavíracích závorek se liší!");
const QString TVyraz::ErrExpression = QStringLiteral("Chybně zadaný výraz!");
const QString TVyraz::ErrDivision = QStringLiteral("Nelze dělit nulou!");

namespace {

struct TOperator {
    QChar sign;
    // Higher numbers bind tighter. Priority 0 is lower than every operator, so reaching the end of
    // the text applies every pending operator.
    int priority = 0; // 0: no operator (end of the text)
};

int priorityOf(QChar c)
{
    switch (c.unicode()) {
    case '+':
    case '-':
        return 1;
    case '*':
    case '/':
        return 2;
    default:
        return 0;
    }
}

bool isOperator(QChar c) { return priorityOf(c) > 0; }

// A number in the user's regional format, as the calculator reads it.
bool toNumber(const QString& pText, long double& pValue)
{
    QLocale locale;
    // Group separators are rejected, so only a plain number in the user's locale is read, and the
    // value must also fit a finite double.
    locale.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    const double value = locale.toDouble(pText, &ok);
    if (!ok || !std::isfinite(value))
        return false;
    pValue = value;
    return true;
}

long double p_ApplyOperator(long double pLeft, long double pRight, QChar pOperator)
{
    long double result = 0;
    switch (pOperator.unicode()) {
    case '+':
        result = pLeft + pRight;
        break;
    case '-':
        result = pLeft - pRight;
        break;
    case '*':
        result = pLeft * pRight;
        break;
    case '/':
        if (pRight == 0)
            throw EVyraz(TVyraz::ErrDivision);
        result = pLeft / pRight;
        break;
    default:
        throw EVyraz(TVyraz::ErrExpression);
    }
    // Past the range of a double the result has no text the field could take.
    if (!std::isfinite(result) || std::fabs(result) > std::numeric_limits<double>::max())
        throw EVyraz(TVyraz::ErrExpression);
    return result;
}

// Cuts the group that starts at the first character (an opening
// parenthesis) off pText and returns its inner text; "0" for an empty group.
QString p_ExtractGroup(QString& pText)
{
    int depth = 0;
    // Counting depth finds the matching parenthesis: "(2+(1))*4" yields "2+(1)" and leaves "*4",
    // and "()" yields "0". Running out of text first throws ErrParentheses.
    for (qsizetype i = 0; i < pText.size(); ++i) {
        if (pText.at(i) == '(')
            ++depth;
        else if (pText.at(i) == ')' && --depth == 0) {
            QString inner = pText.mid(1, i - 1);
            pText.remove(0, i + 1);
            return inner.isEmpty() ? QStringLiteral("0") : inner;
        }
    }
    throw EVyraz(TVyraz::ErrParentheses);
}

long double p_ReadOperand(QString& pText, TOperator& pOperator, const TVyraz& pVyraz)
{
    long double sign = 1;
    // A leading minus negates the operand, which makes "2*-3" work: after the '*' is consumed, the
    // rest starts with '-'.
    if (pText.startsWith('-')) {
        sign = -1;
        pText.remove(0, 1);
    }
    bool group = false;
    long double value = 0;
    if (pText.startsWith('(')) {
        const QString inner = p_ExtractGroup(pText);
        value = pVyraz.p_GetValue(inner) * sign;
        group = true;
    }
    qsizetype end = 0;
    // The operand runs to the next operator sign. That sign and its priority go to pOperator and
    // are cut off together with the operand; at the end of the text the priority is 0.
    while (end < pText.size() && !isOperator(pText.at(end)))
        ++end;
    const QString operand = pText.left(end);
    pOperator = end < pText.size() ? TOperator { pText.at(end), priorityOf(pText.at(end)) } : TOperator {};
    pText.remove(0, end < pText.size() ? end + 1 : end);
    if (group)
        return value; // characters between the group and the operator are ignored
    if (operand.isEmpty() || !toNumber(operand, value))
        throw EVyraz(TVyraz::ErrExpression);
    return value * sign;
}

} // namespace

long double TVyraz::p_GetValue(const QString& pStr) const
{
    try {
        QString text = pStr.trimmed();
        // The stacks grow with the expression: no fixed number of slots.
        std::vector<long double> values;
        std::vector<TOperator> operators;
        while (!text.isEmpty()) {
            TOperator next;
            values.push_back(p_ReadOperand(text, next, *this));
            // Pending operators of equal or higher priority are applied before the new one is
            // pushed, so equal ones run left to right. For "8-3-2" the second '-' applies the
            // first, leaving 5, and the end gives 3. For "2+3*4" '*' outranks '+', so 12 is formed
            // first and then 14.
            while (!operators.empty() && next.priority <= operators.back().priority) {
                const QChar sign = operators.back().sign;
                operators.pop_back();
                if (values.size() < 2)
                    throw EVyraz(ErrExpression);
                const long double right = values.back();
                values.pop_back();
                const long double left = values.back();
                values.pop_back();
                values.push_back(p_ApplyOperator(left, right, sign));
            }
            if (next.priority > 0)
                operators.push_back(next);
        }
        return values.size() == 1 ? values.front() : 0;
    } catch (const EVyraz&) {
        throw;
    } catch (const std::exception& e) {
        // Other standard exceptions are rethrown as EVyraz, so callers catch a single type.
        throw EVyraz(QString::fromLocal8Bit(e.what()));
    }
}

QString p_FloatToStr(long double pValue)
{
    if (pValue == 0)
        return QStringLiteral("0");
    // Up to 15 significant digits are kept. An exponent is rewritten with a capital E and without
    // a plus sign or leading zeros, so 1.5e-07 becomes 1.5E-7 and 1e+20 becomes 1E20. The point
    // then becomes the locale's decimal separator.
    QString text = QString::number(static_cast<double>(pValue), 'g', 15);
    const qsizetype e = text.indexOf('e');
    if (e >= 0) {
        QString mantissa = text.left(e);
        QString exponent = text.mid(e + 1);
        const bool negative = exponent.startsWith('-');
        if (exponent.startsWith('+') || negative)
            exponent.remove(0, 1);
        while (exponent.size() > 1 && exponent.startsWith('0'))
            exponent.remove(0, 1);
        text = mantissa + 'E' + (negative ? QStringLiteral("-") : QString()) + exponent;
    }
    const QString point = QLocale().decimalPoint();
    text.replace('.', point.isEmpty() ? QStringLiteral(".") : point);
    return text;
}

QSize p_AveCharSize(const QFontMetrics& pMetrics)
{
    static const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // The width is the average over the 52 letters, truncated, and the height is that of their
    // common bounding box.
    return QSize(pMetrics.horizontalAdvance(letters) / 52, pMetrics.boundingRect(letters).height());
}

QSize p_AveCharSize(const QFont& pFont) { return p_AveCharSize(QFontMetrics(pFont)); }

TClickKeyPress::TClickKeyPress(QLineEdit* Sender)
    : QObject(Sender)
    , fParent(Sender)
{
    if (fParent)
        fParent->installEventFilter(this);
}

void TClickKeyPress::p_CalcClick(QObject* Sender)
{
    auto* button = qobject_cast<QAbstractButton*>(Sender);
    if (!button || !fParent)
        return;
    // Each click appends at the end whatever the cursor position; because the whole text is then
    // selected, a typed character replaces all of it.
    fParent->setText(fParent->text() + button->text());
    fParent->selectAll();
}

void TClickKeyPress::p_EdtKeyPress(QObject* /*Sender*/, QChar& Key)
{
    static const QString kept = QStringLiteral("()*+,-/0123456789");
    // Backspace (8) and the listed characters pass. Any other key is set to the null character,
    // which the caller treats as rejected.
    if (Key.unicode() == 8 || kept.contains(Key))
        return;
    Key = QChar(0);
}

bool TClickKeyPress::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != fParent || event->type() != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const QString text = key->text();
    // Editing keys (Delete comes with "\x7f" under X11), keys without a
    // character and shortcuts keep their usual meaning; so do Return,
    // Escape and Tab, which come with a control character but belong to the
    // dialog (default button, cancel button, focus) before any character
    // reaches the box.
    if (text.isEmpty() || (key->modifiers() & Qt::ControlModifier) || p_IsEditingKey(*key))
        return false;
    if (text.size() == 1 && text.at(0).unicode() < 32)
        return false;
    // If any character of a multi-character key text is rejected, the whole event is swallowed by
    // returning true.
    for (QChar c : text) {
        QChar k = c;
        p_EdtKeyPress(fParent, k);
        if (k.isNull())
            return true;
    }
    return false;
}

namespace {

class TCalcDialog : public QDialog {
public:
    TCalcDialog(QWidget* pParent, bool pKeypad)
        : QDialog(pParent)
        , fKeypad(pKeypad)
    {
    }
    int fMinClientHeight = 0;

protected:
    void showEvent(QShowEvent* event) override
    {
        QDialog::showEvent(event);
        if (fKeypad) {
            // The outer height is fixed; the client area is what the frame leaves.
            const int frame = frameGeometry().height() - geometry().height();
            // The outer height becomes 200 pixels, but the client area never gets less than the
            // keypad needs: a 30-pixel frame leaves 170, which is raised to fMinClientHeight if
            // that is larger.
            setFixedHeight(std::max(fMinClientHeight, 200 - frame));
        }
    }

private:
    bool fKeypad;
};

} // namespace

long double p_CalcInputDialog(const QString& pCaption, const QString& pPrompt, bool pKeypad, QWidget* pParent)
{
    TCalcDialog form(pParent, pKeypad);
    form.setObjectName(QStringLiteral("frmCalc"));
    form.setWindowTitle(pCaption);
    form.setWindowFlags(
        Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    const QSize ave = p_AveCharSize(form.font());
    // These are dialog units: 4 per average character width and 8 per character height. With an
    // average of 6 by 13 pixels, hu(164) is 246 and vu(14) is 22.
    auto hu = [&ave](int units) { return units * ave.width() / 4; };
    auto vu = [&ave](int units) { return units * ave.height() / 8; };

    auto* prompt = new QLabel(pPrompt, &form);
    prompt->setObjectName(QStringLiteral("lblPrompt"));
    prompt->setWordWrap(true);
    prompt->setFixedWidth(hu(164));
    prompt->move(hu(8), vu(8));
    prompt->adjustSize();

    auto* edit = new QLineEdit(&form);
    edit->setObjectName(QStringLiteral("edtValue"));
    edit->setMaxLength(255);
    edit->setGeometry(hu(8), prompt->geometry().bottom() + 1 + 5, hu(164), edit->sizeHint().height());
    edit->selectAll();
    auto* keys = new TClickKeyPress(edit);

    auto* ok = new QPushButton(QStringLiteral("Ok"), &form);
    ok->setObjectName(QStringLiteral("btnOk"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Storno"), &form);
    cancel->setObjectName(QStringLiteral("btnStorno"));
    QObject::connect(ok, &QPushButton::clicked, &form, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &form, &QDialog::reject);
    const QSize buttonSize(hu(50), vu(14));
    ok->resize(buttonSize);
    cancel->resize(buttonSize);
    const int editBottom = edit->geometry().bottom() + 1;

    int clientHeight = 0;
    if (!pKeypad) {
        const int top = editBottom + 15;
        ok->move(hu(38), top);
        cancel->move(hu(92), top);
        clientHeight = top + buttonSize.height() + 13;
    } else {
        static const char* const captions[4][4] = { { "1", "2", "3", "+" }, { "4", "5", "6", "-" },
            { "7", "8", "9", "*" }, { "(", "0", ")", "/" } };
        QFont keyFont(QStringLiteral("Tahoma"));
        keyFont.setBold(true);
        keyFont.setPixelSize(13);
        // Rows hold three digits or symbols with an operator in the last column, and the grid
        // steps 32 pixels across and 28 down for keys of 28 by 24.
        const int columns[4] = { 0, 32, 64, 96 };
        const int rows[4] = { 5, 33, 61, 89 };
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) {
                auto* key = new QToolButton(&form);
                const QString caption = QString::fromLatin1(captions[r][c]);
                key->setObjectName(QStringLiteral("btnKey%1%2").arg(r + 1).arg(c + 1));
                key->setText(caption);
                key->setFont(keyFont);
                key->setAutoRaise(false);
                // The keys take no focus, so a click leaves the caret in the edit box while
                // p_CalcClick appends the key's caption.
                key->setFocusPolicy(Qt::NoFocus);
                // The operator column is red, the parentheses are teal and the other keys are
                // blue.
                QColor colour = Qt::blue;
                if (c == 3)
                    colour = Qt::red;
                else if (caption == "(" || caption == ")")
                    colour = QColor(0, 128, 128);
                QPalette pal = key->palette();
                pal.setColor(QPalette::ButtonText, colour);
                key->setPalette(pal);
                key->setGeometry(edit->x() + columns[c], editBottom + rows[r], 28, 24);
                QObject::connect(key, &QToolButton::clicked, keys, [keys, key] { keys->p_CalcClick(key); });
            }
        }
        ok->move(hu(110), editBottom + rows[0]);
        cancel->move(hu(110), editBottom + rows[1]);
        clientHeight = editBottom + rows[3] + 24 + 8;
        form.fMinClientHeight = clientHeight;
    }
    form.setFixedSize(hu(180), clientHeight);
    if (const QScreen* screen = pParent ? pParent->screen() : QGuiApplication::primaryScreen())
        form.move(screen->availableGeometry().center() - form.rect().center());
    edit->setFocus();

    // Cancel or closing the dialog returns 0, the same result as a failed entry.
    if (qd::platform::execModal(form) != QDialog::Accepted)
        return 0;
    const QString text = edit->text();
    long double direct = 0;
    // A text that reads as one locale number is returned at once unless it is zero. Everything
    // else, zero included, goes to the expression reader, which gives 0 for a plain 0.
    if (toNumber(text, direct) && direct != 0)
        return direct;
    try {
        TVyraz vyraz;
        return vyraz.p_GetValue(text);
    } catch (const EVyraz& e) {
        // Only messages containing the ErrDivision text or part of the ErrParentheses text are
        // shown as they are. Every other message, including converted standard exceptions, is
        // replaced by ErrExpression.
        const QString shown = e.Message().contains(QStringLiteral("Nelze dělit nulou"))
                || e.Message().contains(QStringLiteral("závor"))
            ? e.Message()
            : TVyraz::ErrExpression;
        qd::platform::showMessageBox(qd::platform::MessageKind::Warning, QStringLiteral("Chyba"), shown,
            qd::platform::Buttons::Ok, qd::platform::Button::Ok, pParent);
        return 0;
    }
}
