/*
 * Filters what a line edit accepts by character type, completes partly typed dates, and gives the
 * TAEdit field its colour and key rules. The free functions do the work: p_IsAllowedChar checks
 * and normalises one character, p_FilterText applies it to a whole string, and p_CompleteDateText
 * completes a date without side effects. p_CompleteDate adds the beeps and the warning box. TAEdit
 * sends typed keys, input-method commits, pastes, middle-click selections, drops and calculator
 * results through the same filter. p_UpdateColor is re-run whenever the read-only, enabled or
 * required state changes.
 */
#include "controls/AEdit.h"

#include "controls/aCalc.h"
#include "platform/msgbox/msgbox.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPalette>
#include <QRegularExpression>

#include <cmath>

namespace {

// QLocale::decimalPoint returns a string; an empty one falls back to '.'.
QChar decimalSeparator(const QLocale& pLocale)
{
    const QString point = pLocale.decimalPoint();
    return point.isEmpty() ? QChar('.') : point.at(0);
}

// The decimal separator is compared as the locale gives it, so the caller must have converted ','
// or '.' first. Dates accept only digits and '.', so '/' and '-' are refused while typing even
// though p_ParseDate reads them.
bool inSet(QChar c, TCharType pCharType, QChar pDecimal)
{
    const char16_t u = c.unicode();
    const bool digit = u >= '0' && u <= '9';
    switch (pCharType) {
    case ctAll:
        return true;
    case ctInteger:
        return digit || u == '+' || u == '-';
    case ctFloat:
        return digit || u == '+' || u == '-' || u == 'E' || u == 'e' || c == pDecimal;
    case ctDate:
        return digit || u == '.';
    case ctIntegerUnsigned:
        return digit;
    case ctFloatUnsigned:
        return digit || u == 'E' || u == 'e' || c == pDecimal;
    }
    return false;
}

// The override lives in a function-local static and is empty at first, so p_Today falls back to
// the system clock.
TTodayFunc& todayFunc()
{
    static TTodayFunc func;
    return func;
}

// Code 8 is Backspace and 27 is Escape; only ASCII digits count.
bool isDigitProbe(QChar c)
{
    return c.unicode() == 8 || c.unicode() == 27 || (c >= QChar('0') && c <= QChar('9'));
}

} // namespace

// For example, in a locale whose separator is ',', a typed '.' in a float field becomes ',' and
// passes; in a date field a ',' becomes '.'.
bool p_IsAllowedChar(QChar& pChar, TCharType pCharType, const QLocale& pLocale)
{
    const QChar decimal = decimalSeparator(pLocale);
    if ((pCharType == ctFloat || pCharType == ctFloatUnsigned) && (pChar == ',' || pChar == '.'))
        pChar = decimal;
    if (pCharType == ctDate && pChar == ',')
        pChar = '.';
    if (inSet(pChar, pCharType, decimal))
        return true;
    return pChar.unicode() < 32 && pChar.unicode() != 13;
}

bool p_FilterText(QString& pText, TCharType pCharType, const QLocale& pLocale)
{
    // Works on a copy, so a refusal at any character leaves the caller's text with none of the
    // conversions.
    QString filtered = pText;
    for (QChar& c : filtered)
        if (!p_IsAllowedChar(c, pCharType, pLocale))
            return false;
    pText = filtered;
    return true;
}

bool p_IsEditingKey(const QKeyEvent& pEvent)
{
    switch (pEvent.key()) {
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Insert:
        return true;
    default:
        return false;
    }
}

QChar p_IsDigitKey(QChar pKey)
{
    if (isDigitProbe(pKey))
        return pKey;
    qd::platform::beep();
    return QChar(0);
}

// Returns the previous function so a caller can restore it; an empty function brings back the
// system clock.
TTodayFunc p_SetTodayFunc(TTodayFunc pFunc)
{
    TTodayFunc old = std::move(todayFunc());
    todayFunc() = std::move(pFunc);
    return old;
}

QDate p_Today()
{
    const TTodayFunc& func = todayFunc();
    return func ? func() : QDate::currentDate();
}

std::optional<QDate> p_ParseDate(const QString& pText, const QDate& pToday)
{
    // Compiled once; each part has 1 to 4 digits, and blanks are allowed around the separators and
    // at both ends.
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*(\\d{1,4})\\s*[./-]\\s*(\\d{1,4})(?:\\s*[./-]\\s*(\\d{1,4}))?\\s*$"));
    const QRegularExpressionMatch match = pattern.match(pText);
    if (!match.hasMatch())
        return std::nullopt;
    // Day, month, year as the completion writes them, whatever the
    // locale: a month-first locale once read a completed "5.6.2013" as
    // 6 May.
    const int day = match.captured(1).toInt();
    const int month = match.captured(2).toInt();
    int year = pToday.year();
    if (match.capturedLength(3) > 0) {
        const QString digits = match.captured(3);
        // A one- or two-digit year takes today's century: in a year of the 2000s, "7" becomes
        // 2007. Three or four digits are taken as they stand.
        year = digits.size() <= 2 ? pToday.year() / 100 * 100 + digits.toInt() : digits.toInt();
    }
    // Out-of-range parts such as day 31 in month 2 or month 13 give an invalid QDate and so no
    // result.
    const QDate date(year, month, day);
    if (!date.isValid() || year < 1)
        return std::nullopt;
    return date;
}

TDateCompletion p_CompleteDateText(const QString& pText, const QDate& pToday)
{
    TDateCompletion result;
    result.text = pText;
    if (pText.isEmpty())
        return result;
    // Every non-digit probe counts a beep, even a separator the user typed on purpose: "12." beeps
    // once and still completes.
    auto probe = [&result](QChar c) {
        const bool digit = isDigitProbe(c);
        if (!digit)
            ++result.beeps;
        return digit;
    };
    // A text that does not start with a digit is invalid at once and is not completed.
    if (!probe(pText.at(0))) {
        result.valid = false;
        return result;
    }
    const QString month = QString::number(pToday.month());
    const QString year = QString::number(pToday.year());
    // Month and year are unpadded, e.g. month 6 gives "6.<year>".
    const QString monthYear = month + '.' + year;
    QString text = pText;
    // The length and the probed character decide what is appended. "5" becomes "5.<m>.<y>", "12"
    // becomes "12.<m>.<y>", "12." takes "<m>.<y>", "12.3" takes ".<y>", "12.3." takes "<y>". Texts
    // of seven or more characters stay as they are.
    switch (pText.size()) {
    case 1:
        text += '.' + monthYear;
        break;
    case 2:
        text += probe(pText.at(1)) ? '.' + monthYear : monthYear;
        break;
    case 3:
        text += probe(pText.at(2)) ? '.' + year : monthYear;
        break;
    case 4:
        text += probe(pText.at(3)) ? '.' + year : year;
        break;
    case 5:
        text += probe(pText.at(4)) ? '.' + year : year;
        break;
    case 6:
        if (!probe(pText.at(5)))
            text += year;
        break;
    default:
        break;
    }
    result.text = text;
    // Validity is judged on the completed text, so "35" completes to "35.<m>.<y>" and is reported
    // invalid.
    result.valid = p_ParseDate(text, pToday).has_value();
    return result;
}

bool p_CompleteDate(QString& pText, QWidget* pParent)
{
    const TDateCompletion completion = p_CompleteDateText(pText, p_Today());
    for (int i = 0; i < completion.beeps; ++i)
        qd::platform::beep();
    if (!completion.valid)
        qd::platform::showMessageBox(qd::platform::MessageKind::Warning, QStringLiteral("Upozornění"),
            QStringLiteral("'%1' není platné datum.").arg(pText), qd::platform::Buttons::Ok,
            qd::platform::Button::Ok, pParent);
    // The text is assigned after the warning, so the message quotes what the user typed; it is
    // assigned even when the date is invalid.
    pText = completion.text;
    return completion.valid;
}

TAEdit::TAEdit(QWidget* AOwner)
    : QLineEdit(AOwner)
{
    setEnterIsTab(true);
    // ctAll leaves a new field unfiltered.
    setCharType(ctAll);
}

void TAEdit::setAlignment(TAlignment pValue)
{
    // An unchanged value skips the realignment and repaint; vertical centring is kept in every
    // case.
    if (pValue == fAlignment)
        return;
    fAlignment = pValue;
    switch (fAlignment) {
    case taLeftJustify:
        QLineEdit::setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        break;
    case taRightJustify:
        QLineEdit::setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        break;
    case taCenter:
        QLineEdit::setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        break;
    }
    update();
}

void TAEdit::setRequired(bool pValue)
{
    fRequired = pValue;
    p_UpdateColor();
    update();
}

void TAEdit::setReadOnly(bool pValue)
{
    QLineEdit::setReadOnly(pValue);
    // Not a Tab stop any more, but the user can still click in to copy.
    setFocusPolicy(pValue ? Qt::ClickFocus : Qt::StrongFocus);
    p_UpdateColor();
}

// Only the Active group is read; setColor writes all three groups, so this matches in any state.
QColor TAEdit::Color() const { return palette().color(QPalette::Active, QPalette::Base); }

void TAEdit::setColor(const QColor& pColor)
{
    QPalette pal = palette();
    // All groups get the colour, so the background does not change when the window loses focus or
    // the field is disabled.
    for (QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled })
        pal.setColor(group, QPalette::Base, pColor);
    setPalette(pal);
}

void TAEdit::p_UpdateColor()
{
    // Read-only or disabled outranks required.
    if (isReadOnly() || !isEnabled())
        setColor(clBtnFace());
    else if (fRequired)
        setColor(ColorRequired);
    else
        setColor(clWindow());
}

QString TAEdit::SQLSafeText() const
{
    QString s = text();
    // For example, it's becomes it''s.
    return s.replace(QChar('\''), QStringLiteral("''"));
}

void TAEdit::changeEvent(QEvent* event)
{
    QLineEdit::changeEvent(event);
    // EnabledChange also arrives when a parent is enabled or disabled, so the colour follows that
    // too.
    if (event->type() == QEvent::EnabledChange)
        p_UpdateColor();
}

void TAEdit::paste() { p_PasteFrom(QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard)); }

void TAEdit::p_PasteFrom(const QMimeData* pData)
{
    if (isReadOnly())
        return;
    // Data without text goes to the base paste instead.
    if (!pData || !pData->hasText()) {
        QLineEdit::paste();
        return;
    }
    QString text = pData->text();
    // Any refused character refuses the whole paste; nothing is inserted partly.
    if (!p_FilterText(text, fCharType)) {
        qd::platform::beep();
        return;
    }
    // Inserted directly: the clipboard keeps what the user copied.
    insert(text);
}

void TAEdit::p_CalcKey()
{
    if (isReadOnly() || !isEnabled())
        return;
    // A date is no sum of amounts; the calculator stays shut there.
    if (fCharType == ctDate) {
        qd::platform::beep();
        return;
    }
    const long double value
        = p_CalcInputDialog(QStringLiteral("Zadejte výraz"), QStringLiteral("Zadejte výraz"), false, this);
    // A result of zero leaves the text unchanged.
    if (value == 0)
        return;
    QString text = p_FloatToStr(value);
    // The result must be something the user could have typed: an integer
    // field gets no decimals or exponent, an unsigned one no minus sign.
    if (!p_FilterText(text, fCharType)) {
        qd::platform::beep();
        return;
    }
    // The result replaces the whole text rather than going in at the cursor.
    setText(text);
}

bool TAEdit::WMKeyDown(QKeyEvent* Message)
{
    // The keypad flag is masked off; Shift or Alt together with Ctrl is not taken.
    if (Message->key() == Qt::Key_K && (Message->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier) {
        p_CalcKey();
        Message->accept();
        return true;
    }
    if (fEnterIsTab && (Message->key() == Qt::Key_Return || Message->key() == Qt::Key_Enter)) {
        // The base still sees Return, so its returnPressed and editingFinished are emitted before
        // the focus moves.
        QLineEdit::keyPressEvent(Message);
        // The field takes Return, so a dialog's default button does not fire;
        // the focus moves on as with Tab.
        Message->accept();
        focusNextPrevChild(true);
        return true;
    }
    return false;
}

bool TAEdit::KeyPress(QChar& Key)
{
    if (p_IsAllowedChar(Key, fCharType))
        return true;
    Key = QChar(0);
    qd::platform::beep();
    return false;
}

void TAEdit::keyPressEvent(QKeyEvent* event)
{
    // Ctrl+K and Enter-as-Tab are handled before any filtering.
    if (WMKeyDown(event))
        return;
    // Return is handed over unfiltered: its "\r" would be refused by every type except ctAll.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    // Routed through this class's paste so the clipboard text is filtered; the base would insert
    // it unchecked.
    if (event->matches(QKeySequence::Paste)) {
        paste();
        event->accept();
        return;
    }
    const QString typed = event->text();
    // Keys without text (modifiers, function keys), unfiltered fields and editing keys go straight
    // to the base.
    if (typed.isEmpty() || fCharType == ctAll || p_IsEditingKey(*event)) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    QString filtered = typed;
    for (QChar& key : filtered) {
        // One refused character drops the whole key; the event is accepted so it does not reach
        // the parent.
        if (!KeyPress(key)) {
            event->accept();
            return;
        }
    }
    // Only a character changed by the filter needs a rebuilt event, e.g. ',' typed in a float
    // field under a '.' locale.
    if (filtered == typed) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    QKeyEvent changed(event->type(), event->key(), event->modifiers(), event->nativeScanCode(),
        event->nativeVirtualKey(), event->nativeModifiers(), filtered, event->isAutoRepeat(),
        static_cast<quint16>(event->count()));
    QLineEdit::keyPressEvent(&changed);
    // The original event takes the base's decision, so propagation follows it.
    event->setAccepted(changed.isAccepted());
}

void TAEdit::inputMethodEvent(QInputMethodEvent* event)
{
    QString commit = event->commitString();
    if (commit.isEmpty() || fCharType == ctAll) {
        QLineEdit::inputMethodEvent(event);
        return;
    }
    if (!p_FilterText(commit, fCharType)) {
        qd::platform::beep();
        // The preedit and attributes are still forwarded without the commit, so the composition is
        // updated or ended.
        QInputMethodEvent dropped(event->preeditString(), event->attributes());
        QLineEdit::inputMethodEvent(&dropped);
        return;
    }
    QInputMethodEvent changed(event->preeditString(), event->attributes());
    // The replacement range is kept, so the filtered commit replaces the same span the input
    // method meant.
    changed.setCommitString(commit, event->replacementStart(), event->replacementLength());
    QLineEdit::inputMethodEvent(&changed);
}

void TAEdit::focusOutEvent(QFocusEvent* event)
{
    // Only a move to another control leaves the field; switching windows or
    // opening a menu does not, and the warning box itself must not re-enter.
    const bool leaving = event->reason() != Qt::ActiveWindowFocusReason
        && event->reason() != Qt::PopupFocusReason && !fInExit;
    if (leaving && fCharType == ctDate) {
        fInExit = true;
        QString s = text();
        p_CompleteDate(s, this);
        // setText clears the undo history and moves the cursor, so it runs only when the
        // completion changed something.
        if (s != text())
            setText(s);
        fInExit = false;
    }
    // The base runs last, so its focus-out handling sees the completed text. An invalid date still
    // lets the focus go.
    QLineEdit::focusOutEvent(event);
}

void TAEdit::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = createStandardContextMenu();
    if (!menu) {
        QLineEdit::contextMenuEvent(event);
        return;
    }
    // The menu is shown without blocking and deletes itself when closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The standard menu names its Paste item only by its shortcut.
    const QString pasteKeys
        = QLatin1Char('\t') + QKeySequence(QKeySequence::Paste).toString(QKeySequence::NativeText);
    for (QAction* action : menu->actions()) {
        // Every receiver of the Paste action is disconnected, so only the filtered paste runs.
        if (action->objectName() == QLatin1String("edit-paste") || action->text().endsWith(pasteKeys)) {
            disconnect(action, &QAction::triggered, nullptr, nullptr);
            connect(action, &QAction::triggered, this, [this] { paste(); });
        }
    }
    menu->popup(event->globalPos());
    event->accept();
}

void TAEdit::mouseReleaseEvent(QMouseEvent* event)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    // The event is accepted even for a read-only field, so the base never pastes the selection
    // unfiltered.
    if (event->button() == Qt::MiddleButton && clipboard->supportsSelection()) {
        if (!isReadOnly()) {
            // Deselecting keeps the inserted text from replacing a selection.
            deselect();
            p_PasteFrom(clipboard->mimeData(QClipboard::Selection));
        }
        event->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}

void TAEdit::dropEvent(QDropEvent* event)
{
    const QMimeData* data = event->mimeData();
    // Non-text data and unfiltered fields drop as usual.
    if (!data || !data->hasText() || fCharType == ctAll) {
        QLineEdit::dropEvent(event);
        return;
    }
    QString text = data->text();
    if (!p_FilterText(text, fCharType)) {
        qd::platform::beep();
        // Clears the drop cursor the drag left behind.
        QDragLeaveEvent leave;
        QLineEdit::dragLeaveEvent(&leave);
        event->ignore();
        return;
    }
    // A stack object is enough: the base reads it only during the call below.
    QMimeData filtered;
    filtered.setText(text);
    QDropEvent changed(event->position(), event->possibleActions(), &filtered, event->buttons(),
        event->modifiers(), event->type());
    changed.setDropAction(event->dropAction());
    QLineEdit::dropEvent(&changed);
    // The drop action and acceptance go back to the original event, so the drag source learns the
    // outcome.
    event->setDropAction(changed.dropAction());
    event->setAccepted(changed.isAccepted());
}
