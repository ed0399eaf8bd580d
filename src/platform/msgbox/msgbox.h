#pragma once
// Message boxes and the unattended mode. With QD_UNATTENDED=1 no box is
// shown: each box goes to standard error as one line "[caption] text" (line
// breaks shown as " | ") and takes its default button, and modal dialogs that
// would wait for a person count as cancelled. Tests install a ScopedAnswerer
// to script answers and see every box.

#include <QString>

#include <deque>
#include <functional>
#include <vector>

class QDialog;
class QWidget;

namespace qd::platform {

enum class MessageKind { Information, Question, Warning, Error };
enum class Buttons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel, AbortRetryIgnore };
enum class Button { None, Ok, Cancel, Yes, No, Retry, Abort, Ignore };

// True when QD_UNATTENDED is "1".
bool unattended();

// "[caption] text" with each CR LF, LF (and lone CR) of the text as " | ".
QString unattendedLine(const QString& caption, const QString& text);
// Writes unattendedLine(caption, text) to standard error (UTF-8), in one write.
void writeUnattended(const QString& caption, const QString& text);

// Shows a modal box and returns the pressed button. A default button that is
// not one of the buttons falls back to the first button. Closing the box
// without a button gives Cancel or No when the box has one, else the default.
Button showMessageBox(MessageKind kind, const QString& caption, const QString& text,
                      Buttons buttons, Button defaultButton, QWidget* parent = nullptr);

// Runs a modal dialog; unattended (and with no dialog handler installed) it
// is not shown and the result is QDialog::Rejected.
int execModal(QDialog& dialog);

// The system's beep; counted so tests can see it.
void beep();
int beepCount();

struct MessageRecord {
    MessageKind kind = MessageKind::Information;
    QString caption;
    QString text;
    Buttons buttons = Buttons::Ok;
    Button defaultButton = Button::Ok;
    Button answer = Button::None;
};

// While alive, boxes are neither shown nor written: they are recorded and
// answered from the queue, else by the function, else with their default.
// Answerers nest; the innermost answers.
class ScopedAnswerer {
public:
    using AnswerFunction = std::function<Button(const MessageRecord&)>;
    ScopedAnswerer();
    explicit ScopedAnswerer(std::deque<Button> answers);
    explicit ScopedAnswerer(AnswerFunction answer);
    ~ScopedAnswerer();
    ScopedAnswerer(const ScopedAnswerer&) = delete;
    ScopedAnswerer& operator=(const ScopedAnswerer&) = delete;

    void push(Button answer) { queue_.push_back(answer); }
    const std::vector<MessageRecord>& records() const { return records_; }
    void clear() { records_.clear(); }

private:
    friend Button answerBox(MessageRecord record);
    std::deque<Button> queue_;
    AnswerFunction function_;
    std::vector<MessageRecord> records_;
    ScopedAnswerer* outer_ = nullptr;
};

// While alive, execModal hands every dialog to the function (shown or not is
// the function's business) and returns its result.
class ScopedDialogHandler {
public:
    using Handler = std::function<int(QDialog&)>;
    explicit ScopedDialogHandler(Handler handler);
    ~ScopedDialogHandler();
    ScopedDialogHandler(const ScopedDialogHandler&) = delete;
    ScopedDialogHandler& operator=(const ScopedDialogHandler&) = delete;

private:
    friend int execModal(QDialog& dialog);
    Handler handler_;
    ScopedDialogHandler* outer_ = nullptr;
};

} // namespace qd::platform
