#pragma once
// The maker's filtered edit field: an input filter by character type, date
// completion when the field is left, a paste filter on every paste path, the
// colour rule of read-only, disabled and required fields, Enter as Tab and
// Ctrl+K for the expression calculator.

#include "controls/uAKomponenty.h"

#include <QDate>
#include <QLineEdit>
#include <QLocale>
#include <QString>

#include <functional>
#include <optional>

class QMimeData;

class QKeyEvent;

enum TCharType { ctAll, ctInteger, ctFloat, ctDate, ctIntegerUnsigned, ctFloatUnsigned };

// The key filter of one character type. The character may be changed in
// place (a comma or full stop becomes the locale's decimal separator in the
// decimal types, a comma becomes a full stop in dates). Control characters
// other than carriage return always pass.
bool p_IsAllowedChar(QChar& pChar, TCharType pCharType, const QLocale& pLocale = QLocale());

// Runs every character of pText through the filter; on success pText holds
// the filtered text. On the first refused character it returns false and
// leaves pText as it was.
bool p_FilterText(QString& pText, TCharType pCharType, const QLocale& pLocale = QLocale());

// Keys that edit or move rather than type: Delete, Backspace, the cursor and
// page keys, Insert. They are never filtered, whatever text the platform
// sends with them (X11 sends "\x7f" with Delete).
bool p_IsEditingKey(const QKeyEvent& pEvent);

// Backspace, Escape and digits come back unchanged; anything else sounds the
// beep and comes back as a null character.
QChar p_IsDigitKey(QChar pKey);

// The pure part of the date completion: the completed text, whether it is a
// valid date, and how many probes of the length table hit a non-digit (each
// such probe sounds the beep in the field).
struct TDateCompletion {
    QString text;
    bool valid = true;
    int beeps = 0;
};
TDateCompletion p_CompleteDateText(const QString& pText, const QDate& pToday);

// Lenient reading of a day, month and year in this order, whatever the
// locale, as the completion writes them (two or three numbers separated by a full stop, slash or dash; a
// missing year is this year, a year of one or two digits lies in this century).
std::optional<QDate> p_ParseDate(const QString& pText, const QDate& pToday);

// Completes a partly typed date in place with today's month and year and
// warns about an invalid date; false when the text is not a valid date.
bool p_CompleteDate(QString& pText, QWidget* pParent = nullptr);

// Today as the date completion sees it; tests pin a day.
using TTodayFunc = std::function<QDate()>;
TTodayFunc p_SetTodayFunc(TTodayFunc pFunc);
QDate p_Today();

class TAEdit : public QLineEdit {
    Q_OBJECT
    Q_PROPERTY(bool EnterIsTab READ EnterIsTab WRITE setEnterIsTab)
    Q_PROPERTY(bool Required READ Required WRITE setRequired)
    Q_PROPERTY(QString SQLSafeText READ SQLSafeText)
public:
    explicit TAEdit(QWidget* AOwner = nullptr);

    TAlignment Alignment() const { return fAlignment; }
    void setAlignment(TAlignment pValue);
    bool EnterIsTab() const { return fEnterIsTab; }
    void setEnterIsTab(bool pValue) { fEnterIsTab = pValue; }
    TCharType CharType() const { return fCharType; }
    void setCharType(TCharType pValue) { fCharType = pValue; }
    bool Required() const { return fRequired; }
    void setRequired(bool pValue);

    bool ReadOnly() const { return isReadOnly(); }
    // Hides QLineEdit::setReadOnly: a read-only field also leaves the Tab
    // order and takes the button-face colour.
    void setReadOnly(bool pValue);
    bool Enabled() const { return isEnabled(); }
    void setEnabled(bool pValue) { QLineEdit::setEnabled(pValue); }

    // The background the colour rule chose (or a form set).
    QColor Color() const;
    void setColor(const QColor& pColor);

    // The text with every apostrophe doubled, for SQL string literals.
    QString SQLSafeText() const;

    // Hides QLineEdit::paste so that programmatic pastes are filtered too.
    void paste();

    void p_UpdateColor();

    // Ctrl+K (the calculator) and Enter as Tab; true when the key was taken.
    bool WMKeyDown(QKeyEvent* Message);
    // The key filter of one typed character: a refused key becomes a null
    // character and sounds the beep.
    bool KeyPress(QChar& Key);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void p_PasteFrom(const QMimeData* pData);
    void p_CalcKey();

    TAlignment fAlignment = taLeftJustify;
    bool fEnterIsTab = true;
    bool fRequired = false;
    TCharType fCharType = ctAll;
    bool fInExit = false;
};
