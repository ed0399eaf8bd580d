/*
 * Decides for every message box and modal dialog whether a person sees it: the innermost
 * ScopedAnswerer answers boxes from its script; else unattended mode, or the lack of a
 * QApplication, turns a box into one line on standard error that takes its default button; else a
 * QMessageBox with Czech button labels is shown. ScopedAnswerer and ScopedDialogHandler each form
 * a stack through the file-level pointers and their outer_ links, so they must end in the reverse
 * order of creation. Beeps are counted whether or not they sound.
 */
#include "platform/msgbox/msgbox.h"
#include "platform/signals/termination.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace qd::platform {

namespace {

ScopedAnswerer* g_answerer = nullptr;
ScopedDialogHandler* g_dialogHandler = nullptr;
int g_beeps = 0;

std::vector<Button> buttonsOf(Buttons buttons)
{
    switch (buttons) {
    case Buttons::Ok: return {Button::Ok};
    case Buttons::OkCancel: return {Button::Ok, Button::Cancel};
    case Buttons::YesNo: return {Button::Yes, Button::No};
    case Buttons::YesNoCancel: return {Button::Yes, Button::No, Button::Cancel};
    case Buttons::RetryCancel: return {Button::Retry, Button::Cancel};
    case Buttons::AbortRetryIgnore: return {Button::Abort, Button::Retry, Button::Ignore};
    }
    // Reached only for a value outside the enumerators; it gives a lone OK.
    return {Button::Ok};
}

// Keeps the caller's default only if the box has it: YesNo with Ok wanted gives Yes, the first
// button.
Button effectiveDefault(Buttons buttons, Button wanted)
{
    const auto list = buttonsOf(buttons);
    for (Button b : list)
        if (b == wanted)
            return b;
    return list.front();
}

QMessageBox::StandardButton toStandard(Button b)
{
    switch (b) {
    case Button::Ok: return QMessageBox::Ok;
    case Button::Cancel: return QMessageBox::Cancel;
    case Button::Yes: return QMessageBox::Yes;
    case Button::No: return QMessageBox::No;
    case Button::Retry: return QMessageBox::Retry;
    case Button::Abort: return QMessageBox::Abort;
    case Button::Ignore: return QMessageBox::Ignore;
    case Button::None: break;
    }
    return QMessageBox::NoButton;
}

// NoButton and any other value give None, which showReal takes as the box closed without a button.
Button fromStandard(int b)
{
    switch (b) {
    case QMessageBox::Ok: return Button::Ok;
    case QMessageBox::Cancel: return Button::Cancel;
    case QMessageBox::Yes: return Button::Yes;
    case QMessageBox::No: return Button::No;
    case QMessageBox::Retry: return Button::Retry;
    case QMessageBox::Abort: return Button::Abort;
    case QMessageBox::Ignore: return Button::Ignore;
    default: return Button::None;
    }
}

// These labels are set on each button over Qt's standard texts.
QString buttonText(Button b)
{
    switch (b) {
    case Button::Ok: return QStringLiteral("OK");
    case Button::Cancel: return QStringLiteral("Storno");
    case Button::Yes: return QStringLiteral("Ano");
    case Button::No: return QStringLiteral("Ne");
    case Button::Retry: return QStringLiteral("Opakovat");
    case Button::Abort: return QStringLiteral("Přerušit");
    case Button::Ignore: return QStringLiteral("Ignorovat");
    case Button::None: break;
    }
    return {};
}

QMessageBox::Icon iconOf(MessageKind kind)
{
    switch (kind) {
    case MessageKind::Information: return QMessageBox::Information;
    case MessageKind::Question: return QMessageBox::Question;
    case MessageKind::Warning: return QMessageBox::Warning;
    case MessageKind::Error: return QMessageBox::Critical;
    }
    return QMessageBox::NoIcon;
}

Button showReal(const MessageRecord& r, QWidget* parent)
{
    QMessageBox box(iconOf(r.kind), r.caption, r.text, QMessageBox::NoButton, parent);
    const auto list = buttonsOf(r.buttons);
    for (Button b : list) {
        // Each button is added as a standard button so the pressed one can be mapped back with
        // fromStandard.
        QPushButton* pb = box.addButton(toStandard(b));
        pb->setText(buttonText(b));
        if (b == r.defaultButton)
            box.setDefaultButton(pb);
    }
    box.exec();
    Button pressed = fromStandard(box.standardButton(box.clickedButton()));
    if (pressed != Button::None)
        return pressed;
    // Closed without a button, the first Cancel or No in list order wins: YesNoCancel gives No,
    // while Ok and AbortRetryIgnore fall back to the default.
    for (Button b : list)
        if (b == Button::Cancel || b == Button::No)
            return b;
    return r.defaultButton;
}

} // namespace

bool unattended()
{
    // Only the exact value "1" turns it on; "true" or "yes" leave boxes shown.
    const char* v = std::getenv("QD_UNATTENDED");
    return v && std::strcmp(v, "1") == 0;
}

QString unattendedLine(const QString& caption, const QString& text)
{
    QString flat = text;
    // CR LF is replaced first so the pair becomes one separator: "a\r\nb" gives "a | b", not "a |
    // | b".
    flat.replace(QStringLiteral("\r\n"), QStringLiteral(" | "));
    flat.replace(QChar('\n'), QStringLiteral(" | "));
    flat.replace(QChar('\r'), QStringLiteral(" | "));
    return QStringLiteral("[") + caption + QStringLiteral("] ") + flat;
}

// Called only while g_answerer is set. A queued answer goes first, then the function, then the
// default; the answer is not checked against the box's buttons and is stored in the record kept
// for the test.
Button answerBox(MessageRecord record)
{
    ScopedAnswerer* a = g_answerer;
    if (!a->queue_.empty()) {
        record.answer = a->queue_.front();
        a->queue_.pop_front();
    } else if (a->function_) {
        record.answer = a->function_(record);
    } else {
        record.answer = record.defaultButton;
    }
    a->records_.push_back(record);
    return record.answer;
}

Button showMessageBox(MessageKind kind, const QString& caption, const QString& text, Buttons buttons,
                      Button defaultButton, QWidget* parent)
{
    // Once a termination signal has been taken the program is ending: a box
    // now could only tell of what the signal cut off (a file its cleanup
    // took away). The thread stops here; the signal thread ends the process.
    qd::platform::stopIfTerminating();
    // The default is made valid before any route, so recorded, written and shown boxes alike
    // answer with a button the box has.
    MessageRecord record{kind, caption, text, buttons, effectiveDefault(buttons, defaultButton), Button::None};
    // An answerer takes precedence over unattended mode, so tests see their boxes even with
    // QD_UNATTENDED set.
    if (g_answerer)
        return answerBox(std::move(record));
    // Without an application object there is nothing to show a box with;
    // the line on standard error is the only way to tell anyone.
    if (unattended() || !qobject_cast<QApplication*>(QCoreApplication::instance())) {
        writeUnattended(caption, text);
        return record.defaultButton;
    }
    return showReal(record, parent);
}

int execModal(QDialog& dialog)
{
    // A handler takes precedence over unattended mode; unattended without one, the dialog is never
    // shown.
    if (g_dialogHandler)
        return g_dialogHandler->handler_(dialog);
    if (unattended())
        return QDialog::Rejected;
    return dialog.exec();
}

void beep()
{
    // Counted even when no sound is made, unattended or without a QApplication.
    ++g_beeps;
    if (!unattended() && qobject_cast<QApplication*>(QCoreApplication::instance()))
        QApplication::beep();
}

int beepCount()
{
    return g_beeps;
}

// Remembers the current answerer and becomes the innermost; the destructor puts the remembered one
// back.
ScopedAnswerer::ScopedAnswerer() : outer_(g_answerer)
{
    g_answerer = this;
}

ScopedAnswerer::ScopedAnswerer(std::deque<Button> answers) : queue_(std::move(answers)), outer_(g_answerer)
{
    g_answerer = this;
}

ScopedAnswerer::ScopedAnswerer(AnswerFunction answer) : function_(std::move(answer)), outer_(g_answerer)
{
    g_answerer = this;
}

ScopedAnswerer::~ScopedAnswerer()
{
    g_answerer = outer_;
}

// The same stacking as ScopedAnswerer, for execModal.
ScopedDialogHandler::ScopedDialogHandler(Handler handler) : handler_(std::move(handler)), outer_(g_dialogHandler)
{
    g_dialogHandler = this;
}

ScopedDialogHandler::~ScopedDialogHandler()
{
    g_dialogHandler = outer_;
}

void writeUnattended(const QString& caption, const QString& text)
{
    // Nothing of a failure path is told once a termination signal is taken.
    qd::platform::stopIfTerminating();
    // One write per line, so lines of boxes never interleave.
    const QByteArray line = unattendedLine(caption, text).toUtf8() + '\n';
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stderr);
    std::fflush(stderr);
}

} // namespace qd::platform
