/*
 * Tests TQDSystem's mail and string helpers: the e-mail check, suffix and prefix guards,
 * environment expansion, the mailto text, the result texts and boxes, and p_SendMapiMail. Message
 * boxes are captured by ScopedAnswerer instead of shown. Sending tests point QD_REGISTRY_DIR at a
 * fresh folder. FakePrograms puts shell scripts on PATH that log their arguments and exit with a
 * chosen code, so each test can steer p_SendMapiMail into one branch and read back what was run.
 */
#include "support/QDStr.h"
#include "support/QDinet.h"

#include "platform/msgbox/msgbox.h"
#include "tests/support/testenv.h"

#include <QFile>
#include <QUrl>

#include <gtest/gtest.h>

using qd::platform::ScopedAnswerer;

TEST(QDinet, EmailCheckTable)
{
    struct Case {
        const char16_t* email;
        bool valid;
    } cases[] = {
        { u"jan.novak@queltar.cz", true },
        { u"a@b.cz", true },
        { u"x-y_z@sub.do-main.com", true },
        { u"\"jan novak\"@queltar.cz", true }, // quoted local part with a blank
        { u"\"a\\\u0161\"@queltar.cz", true }, // above 255 right after a backslash
        { u"\"a\u0161\"@queltar.cz", false }, // above 255 elsewhere in quotes
        { u"jan@queltar", false }, // one label
        { u"jan@queltar.c", false }, // last label of one character
        { u"jan@.queltar.cz", false }, // domain starts with "."
        { u"jan..novak@queltar.cz", false }, // two dots in the local part
        { u"jan@queltar-.cz", false }, // label ends with "-"
        { u"", false },
        { u" jan@queltar.cz", false },
        { u"jan@queltar.cz ", false },
        { u"jan@quel--tar.cz", true },
        { u"jan\u0161@queltar.cz", false },
        { u"jan\u00e9@queltar.cz", true }, // codes 128..255 are atom characters
        { u"jan@que_ltar.cz", false }, // "_" only starts a label
        { u"jan@_q.cz", true },
    };
    for (const Case& c : cases)
        EXPECT_EQ(TQDSystem::p_IsValidEmail(QString::fromUtf16(c.email)), c.valid)
            << QString::fromUtf16(c.email).toStdString();
}

TEST(QDinet, EnsureSuffixAndPrefix)
{
    EXPECT_EQ(EnsureSuffix("/", "/data/db"), "/data/db/");
    EXPECT_EQ(EnsureSuffix("/", "/data/db/"), "/data/db/");
    EXPECT_EQ(EnsureSuffix("\\", "C:\\Data"), "C:\\Data\\");
    // Even an empty string receives the suffix.
    EXPECT_EQ(EnsureSuffix("\\", ""), "\\");
    // Suffix matching is case-sensitive: "a.ZIP" does not end in ".zip", so ".zip" is appended.
    EXPECT_EQ(EnsureSuffix(".zip", "a.ZIP"), "a.ZIP.zip");
    EXPECT_EQ(EnsurePrefix("mailto:", "a@b.cz"), "mailto:a@b.cz");
    EXPECT_EQ(EnsurePrefix("mailto:", "mailto:a@b.cz"), "mailto:a@b.cz");
    EXPECT_EQ(EnsurePrefix("x", ""), "x");
}

TEST(QDinet, ExpandEnvironmentVarCutsAtNul)
{
    // The variable exists only for this test; ScopedEnv restores its previous state on exit.
    qdtest::ScopedEnv env("QD_INET_TEST", QStringLiteral("abc"));
    QString v = QStringLiteral("%QD_INET_TEST%/x");
    EXPECT_TRUE(TQDSystem::p_ExpandEnvironmentVar(v));
    EXPECT_EQ(v, "abc/x");
    // A NUL in the middle ends the string, so "a", NUL, "b" expands to just "a".
    v = QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b");
    EXPECT_TRUE(TQDSystem::p_ExpandEnvironmentVar(v));
    EXPECT_EQ(v, "a");
}

TEST(QDinet, MailtoTextEncodesOnlyTheBody)
{
    // Subject and attachment stay literal, and only the body is percent-encoded. "ř" is left as it
    // is, the blank becomes %20 and CR LF becomes %0D%0A. An empty body turns into one encoded
    // blank.
    EXPECT_EQ(TQDSystem::p_MailtoText("a@b.cz", "Aktualizace Zhevor", "", ""),
        "mailto:a@b.cz?subject=Aktualizace Zhevor&body=%20&attach=");
    EXPECT_EQ(TQDSystem::p_MailtoText("a@b.cz", "S", "ř 1\r\n2", "/tmp/x.log"),
        "mailto:a@b.cz?subject=S&body=ř%201%0D%0A2&attach=/tmp/x.log");
}

TEST(QDinet, ResultTexts)
{
    QString t;
    TQDSystem::p_MapiResultText(0, t);
    EXPECT_EQ(t, "E-mail byl vytvořen, spusťte poštovní klient a e-mail odešlete.");
    TQDSystem::p_MapiResultText(11, t);
    EXPECT_EQ(t, "Příloha nebyla nalezena. Zpráva nebyla odeslána!");
    TQDSystem::p_MapiResultText(-1, t);
    EXPECT_EQ(t, "Chyba při odesílání zprávy.");
    TQDSystem::p_MapiResultText(4, t);
    // Codes without a text of their own, here -1 and 4, share the generic failure text.
    EXPECT_EQ(t, "Chyba při odesílání zprávy.");
    ScopedAnswerer answers;
    // Result 0 gives an information box and 1 a warning, each recorded by the answerer.
    TQDSystem::p_ShowMapiResult(0);
    TQDSystem::p_ShowMapiResult(1);
    ASSERT_EQ(answers.records().size(), 2u);
    EXPECT_EQ(answers.records()[0].caption, "Informace");
    EXPECT_EQ(answers.records()[1].caption, "Upozornění");
    EXPECT_EQ(answers.records()[1].text, "Akce byla přerušena uživatelem. Zpráva nebyla odeslána!");
}

namespace {

// Stand-ins for the desktop's programs (xdg-email, xdg-open): each records
// its arguments, one per line, and ends with the given exit code. Only the
// fakes' folder is on PATH, so a program without a fake is missing.
class FakePrograms {
public:
    // env_ is declared after dir_, so the folder exists before PATH names it, and PATH is restored
    // before the folder is removed.
    FakePrograms()
        : env_("PATH", dir_.path())
    {
    }
    // The script appends each argument as one line to name.args and exits with exitCode. An
    // argument containing a newline would spread over several lines of the log.
    void add(const QString& name, int exitCode)
    {
        QFile f(dir_.file(name));
        f.open(QIODevice::WriteOnly);
        f.write(
            QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '%1'; done\nexit %2\n")
                .arg(log(name), QString::number(exitCode))
                .toUtf8());
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString log(const QString& name) const { return dir_.file(name + ".args"); }
    QStringList args(const QString& name) const
    {
        QFile f(log(name));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        // Empty lines are skipped, so an empty argument leaves no trace. A log that does not exist
        // means the program never ran.
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }

private:
    qdtest::TempDir dir_;
    qdtest::ScopedEnv env_;
};

// One fake mail program on PATH.
class FakeMailer : public FakePrograms {
public:
    explicit FakeMailer(int exitCode) { add("xdg-email", exitCode); }
    QStringList args() const { return FakePrograms::args("xdg-email"); }
};

} // namespace

TEST(QDinet, SendMapiMailStartsTheDesktopComposer)
{
    qdtest::TempDir reg;
    qdtest::ScopedEnv regEnv("QD_REGISTRY_DIR", reg.path());
    // Exit code 0 of the composer counts as success.
    FakeMailer mailer(0);
    ScopedAnswerer answers;
    EXPECT_TRUE(TQDSystem::p_SendMapiMail(
        "podpora@queltar.cz", "QUELTAR s.r.o.", "Aktualizace Zhevor", "", "", true, false));
    // With an empty body and no attachment, the composer receives only the encoding flag, the
    // subject and the address.
    EXPECT_EQ(
        mailer.args(), (QStringList { "--utf8", "--subject", "Aktualizace Zhevor", "podpora@queltar.cz" }));
    EXPECT_TRUE(answers.records().empty());

    // With the result box and an attachment the client reports back.
    EXPECT_TRUE(TQDSystem::p_SendMapiMail("a@b.cz", "", "S", "tělo", "/tmp/a b.log", false, true));
    ASSERT_EQ(answers.records().size(), 1u);
    EXPECT_EQ(answers.records()[0].caption, "Informace");
}

TEST(QDinet, MissingAttachmentIsReported)
{
    qdtest::TempDir reg;
    qdtest::ScopedEnv regEnv("QD_REGISTRY_DIR", reg.path());
    // Exit code 2 of the composer is reported as a missing attachment, and the send returns false.
    FakeMailer mailer(2);
    ScopedAnswerer answers;
    EXPECT_FALSE(TQDSystem::p_SendMapiMail("a@b.cz", "", "S", "", "/nic", false, true));
    ASSERT_EQ(answers.records().size(), 1u);
    EXPECT_EQ(answers.records()[0].text, "Příloha nebyla nalezena. Zpráva nebyla odeslána!");
}

// When the composer fails as a whole, a "mailto:" address goes to the
// desktop's opener; only an opener that ends with success counts, else the
// user is told.
TEST(QDinet, FallbackToMailtoCountsOnlyWhenTheOpenerSucceeds)
{
    qdtest::TempDir reg;
    qdtest::ScopedEnv regEnv("QD_REGISTRY_DIR", reg.path());
    const QString failed = QStringLiteral(
        "Operace se nezdařila. Pokud je emailový klient spuštěn, ukončete jej prosím a zopakujte operaci.");
    const struct {
        int mailExit;
        int openExit; // -1: no opener at all
        const char* box;
    } cases[] = {
        { 3, 0, nullptr },
        { 4, 0, nullptr },
        { 3, 3, "fail" }, // no program for mailto: addresses
        { 4, 4, "fail" },
        { 3, -1, "fail" },
    };
    // Each case gets its own fakes, so one case's logs and PATH cannot reach the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(
            QStringLiteral("xdg-email %1, xdg-open %2").arg(c.mailExit).arg(c.openExit).toStdString());
        FakePrograms fakes;
        fakes.add("xdg-email", c.mailExit);
        if (c.openExit >= 0)
            fakes.add("xdg-open", c.openExit);
        ScopedAnswerer answers;
        // The send returns false even when the opener succeeds; the cases differ only in whether a
        // box appears.
        EXPECT_FALSE(TQDSystem::p_SendMapiMail("a@b.cz", "", "Predmet", "", "", false, false));
        if (c.openExit >= 0) {
            const QStringList opened = fakes.args("xdg-open");
            // The opener receives exactly one argument, the mailto text, with the empty body
            // encoded as %20.
            ASSERT_EQ(opened.size(), 1);
            EXPECT_TRUE(opened[0].startsWith("mailto:a@b.cz?")) << opened[0].toStdString();
            EXPECT_TRUE(opened[0].contains("body=%20")) << opened[0].toStdString();
        }
        if (c.box) {
            ASSERT_EQ(answers.records().size(), 1u);
            EXPECT_EQ(answers.records()[0].kind, qd::platform::MessageKind::Error);
            EXPECT_EQ(answers.records()[0].text, failed);
        } else {
            EXPECT_TRUE(answers.records().empty());
        }
    }
}

TEST(QDinet, NoMailProgramIsReported)
{
    qdtest::TempDir empty;
    // PATH names an empty folder, so neither composer nor opener is found.
    qdtest::ScopedEnv path("PATH", empty.path());
    ScopedAnswerer answers;
    EXPECT_FALSE(TQDSystem::p_SendMapiMail("a@b.cz", "", "S", "", "", false, true));
    ASSERT_EQ(answers.records().size(), 1u);
    EXPECT_EQ(answers.records()[0].text, "Pravděpodobně není nainstalován žádný e-mailový klient.");
}
