/*
 * Tests the message-box layer in three modes. With QD_UNATTENDED set to 1, each box writes one
 * bracketed line to stderr and returns its default. Under a ScopedAnswerer, a queue or a function
 * gives the answers, and each box is recorded but not printed. Otherwise a real QMessageBox is
 * shown and driven by timed key presses. StderrCapture sends descriptor 2 to a file while a check
 * runs. Modal dialogs and the beep counter are covered as well.
 */
#include "platform/msgbox/msgbox.h"
#include "tests/support/testenv.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace qd::platform;

namespace {

// Captures what the code under test writes to file descriptor 2.
class StderrCapture {
public:
    // Flushes stdio first so that output already buffered is not written into the file; the
    // original descriptor 2 is kept in saved_.
    explicit StderrCapture(const QString& path) : path_(path)
    {
        std::fflush(stderr);
        saved_ = ::dup(2);
        // O_TRUNC makes each capture start empty.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrCapture() { restore(); }
    QString text()
    {
        // Puts stderr back before reading, which flushes pending output into the file; anything
        // written afterwards goes to the real stderr.
        restore();
        QFile f(path_);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private:
    void restore()
    {
        // Lets both text() and the destructor call restore without undoing the redirection twice.
        if (saved_ < 0)
            return;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    QString path_;
    // -1 means stderr is not redirected.
    int saved_ = -1;
};

TEST(UnattendedLine, LineBreaksBecomeBars)
{
    // Each \r\n or \n becomes " | ". Two breaks in a row leave an empty piece, which gives two
    // spaces between the bars, and empty text still gets the caption prefix.
    const std::pair<QString, QString> cases[] = {
        {"jednoduchý text", "[Informace] jednoduchý text"},
        {"a\r\nb\nc", "[Informace] a | b | c"},
        {"Chyba!\r\n\r\nDetail", "[Informace] Chyba! |  | Detail"},
        {"", "[Informace] "},
    };
    for (const auto& [text, line] : cases)
        EXPECT_EQ(unattendedLine("Informace", text), line);
}

TEST(MessageBoxUnattended, WritesOneLineAndTakesTheDefault)
{
    qdtest::TempDir dir;
    qdtest::ScopedEnv env("QD_UNATTENDED", "1");
    ASSERT_TRUE(unattended());
    StderrCapture capture(dir.file("stderr.txt"));
    // Unattended mode returns the caller's default, here No.
    const Button first = showMessageBox(MessageKind::Question, QStringLiteral("Dotaz"),
                                        QStringLiteral("Provést aktualizaci?\r\nDatabáze: C:\\Data\\Zhevor.gdb"),
                                        Buttons::YesNo, Button::No);
    const Button second = showMessageBox(MessageKind::Error, QStringLiteral("Chyba!"),
                                         QStringLiteral("Nelze\npokračovat"), Buttons::Ok, Button::Ok);
    const Button third =
        showMessageBox(MessageKind::Question, QStringLiteral("Dotaz"), QStringLiteral("Ano?"), Buttons::YesNo, Button::Yes);
    // One line for each box, in the order the boxes were shown.
    EXPECT_EQ(capture.text(), QStringLiteral("[Dotaz] Provést aktualizaci? | Databáze: C:\\Data\\Zhevor.gdb\n"
                                             "[Chyba!] Nelze | pokračovat\n"
                                             "[Dotaz] Ano?\n"));
    EXPECT_EQ(first, Button::No);
    EXPECT_EQ(second, Button::Ok);
    EXPECT_EQ(third, Button::Yes);
}

TEST(MessageBoxUnattended, DefaultOutsideTheButtonsFallsBackToTheFirst)
{
    // With no script, the default answers. Yes is not one of Retry and Cancel, so the first
    // button, Retry, is both the answer and the recorded default.
    ScopedAnswerer answerer;
    EXPECT_EQ(showMessageBox(MessageKind::Warning, "Upozornění", "x", Buttons::RetryCancel, Button::Yes),
              Button::Retry);
    EXPECT_EQ(answerer.records().at(0).defaultButton, Button::Retry);
}

TEST(MessageBoxAnswerer, ScriptsAnswersAndRecordsEveryBox)
{
    qdtest::TempDir dir;
    // Captured to show that boxes answered by an answerer print nothing.
    StderrCapture capture(dir.file("stderr.txt"));
    {
        ScopedAnswerer answerer(std::deque<Button>{Button::Yes});
        EXPECT_EQ(showMessageBox(MessageKind::Question, "Dotaz", "Pokračovat?", Buttons::YesNo, Button::No),
                  Button::Yes);
        // Queue used up: the default answers.
        EXPECT_EQ(showMessageBox(MessageKind::Question, "Dotaz", "Znovu?", Buttons::YesNo, Button::No), Button::No);
        {
            // The inner answerer takes over while it is in scope, and only it records its box, so
            // the outer records hold three boxes, not four.
            ScopedAnswerer inner([](const MessageRecord& r) {
                return r.kind == MessageKind::Error ? Button::Cancel : Button::Ok;
            });
            EXPECT_EQ(showMessageBox(MessageKind::Error, "Chyba!", "e", Buttons::OkCancel, Button::Ok),
                      Button::Cancel);
            EXPECT_EQ(inner.records().size(), 1u);
        }
        // Pushing refills the used-up queue with one more answer.
        answerer.push(Button::Retry);
        EXPECT_EQ(showMessageBox(MessageKind::Warning, "Upozornění", "w", Buttons::RetryCancel, Button::Cancel),
                  Button::Retry);

        const auto& r = answerer.records();
        ASSERT_EQ(r.size(), 3u);
        EXPECT_EQ(r[0].kind, MessageKind::Question);
        EXPECT_EQ(r[0].caption, QString("Dotaz"));
        EXPECT_EQ(r[0].text, QString::fromUtf8("Pokračovat?"));
        EXPECT_EQ(r[0].buttons, Buttons::YesNo);
        EXPECT_EQ(r[0].defaultButton, Button::No);
        EXPECT_EQ(r[0].answer, Button::Yes);
        EXPECT_EQ(r[1].answer, Button::No);
        EXPECT_EQ(r[2].kind, MessageKind::Warning);
        EXPECT_EQ(r[2].answer, Button::Retry);
    }
    EXPECT_EQ(capture.text(), QString()); // recorded boxes are not printed
}

TEST(ModalDialogs, UnattendedCountsAsCancelled)
{
    qdtest::ScopedEnv env("QD_UNATTENDED", "1");
    QDialog dialog;
    // Unattended and with no handler, execModal returns Rejected without showing the dialog.
    EXPECT_EQ(execModal(dialog), QDialog::Rejected);
    EXPECT_FALSE(dialog.isVisible());
    {
        ScopedDialogHandler handler([](QDialog& d) {
            d.setObjectName("handled");
            return int(QDialog::Accepted);
        });
        EXPECT_EQ(execModal(dialog), QDialog::Accepted);
    }
    EXPECT_EQ(dialog.objectName(), QString("handled"));
    // Once the handler's scope has ended, execModal goes back to the unattended rejection.
    EXPECT_EQ(execModal(dialog), QDialog::Rejected);
}

// Shown for a person: the caller's default is the button Enter presses,
// Escape gives the box's No, and the captions of the buttons are Czech.
TEST(MessageBoxShown, DefaultButtonAndEscape)
{
    // Setting the variable to 0 makes the boxes really show.
    qdtest::ScopedEnv env("QD_UNATTENDED", "0");
    QStringList seen;
    auto press = [&](int key) {
        // The timer fires once the modal loop is running; it records the box's title and button
        // captions and then sends the key to the box.
        QTimer::singleShot(50, [&, key] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            seen << box->windowTitle();
            for (QAbstractButton* b : box->buttons())
                seen << b->text();
            QTest::keyClick(box, Qt::Key(key));
        });
    };
    press(Qt::Key_Return);
    EXPECT_EQ(showMessageBox(MessageKind::Question, "Dotaz", "Smazat?", Buttons::YesNo, Button::Yes), Button::Yes);
    press(Qt::Key_Return);
    EXPECT_EQ(showMessageBox(MessageKind::Question, "Dotaz", "Smazat?", Buttons::YesNo, Button::No), Button::No);
    press(Qt::Key_Escape);
    // Escape answers No even when Yes is the default.
    EXPECT_EQ(showMessageBox(MessageKind::Question, "Dotaz", "Smazat?", Buttons::YesNo, Button::Yes), Button::No);
    // At least the title and the two button captions were seen.
    ASSERT_GE(seen.size(), 3);
    EXPECT_EQ(seen[0], QString("Dotaz"));
    EXPECT_TRUE(seen.contains("Ano"));
    EXPECT_TRUE(seen.contains("Ne"));
}

TEST(Beep, IsCounted)
{
    // Compared against the count taken before, since earlier tests may already have beeped.
    const int before = beepCount();
    beep();
    beep();
    EXPECT_EQ(beepCount(), before + 2);
}

} // namespace
