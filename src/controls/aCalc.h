#pragma once
// The expression calculator behind Ctrl+K of the filtered edit field: the
// evaluator TVyraz (sums, differences, products and quotients of numbers in
// the user's regional format, with groups in parentheses) and its dialog.

#include <QObject>
#include <QSize>
#include <QString>

#include <stdexcept>
#include <string>

class QFont;
class QFontMetrics;
class QLineEdit;
class QWidget;

// An expression the evaluator cannot compute; the message is the Czech text
// the calculator shows.
class EVyraz : public std::runtime_error {
public:
    explicit EVyraz(const QString& pMessage)
        : std::runtime_error(pMessage.toStdString())
        , fMessage(pMessage)
    {
    }
    const QString& Message() const { return fMessage; }

private:
    QString fMessage;
};

class TVyraz {
public:
    TVyraz() = default;
    // Evaluates the expression with the current locale's decimal separator;
    // throws EVyraz with a Czech message.
    long double p_GetValue(const QString& pStr) const;

    static const QString ErrParentheses; // "Počet otevíracích a uzavíracích závorek se liší!"
    static const QString ErrExpression; // "Chybně zadaný výraz!"
    static const QString ErrDivision; // "Nelze dělit nulou!"
};

// Text of a number in the general floating-point form (15 significant
// digits, the locale's decimal separator, an exponent as in 1E20).
QString p_FloatToStr(long double pValue);

// Average character size of a font: the width of the 52 letters A to Z and
// a to z divided by 52, and the height of that text.
QSize p_AveCharSize(const QFontMetrics& pMetrics);
QSize p_AveCharSize(const QFont& pFont);

// Binds the calculator dialog's keys and keypad to its edit box.
class TClickKeyPress : public QObject {
    Q_OBJECT
public:
    explicit TClickKeyPress(QLineEdit* Sender);
    QLineEdit* Parent() const { return fParent; }

    // Appends the clicked keypad button's caption and selects the whole text.
    void p_CalcClick(QObject* Sender);
    // Keeps Backspace and ( ) * + , - / 0-9; any other key becomes a null
    // character (no beep).
    static void p_EdtKeyPress(QObject* Sender, QChar& Key);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* fParent;
};

// Shows the calculator modally; the number, or 0 on cancel or error.
long double p_CalcInputDialog(
    const QString& pCaption, const QString& pPrompt, bool pKeypad, QWidget* pParent = nullptr);
