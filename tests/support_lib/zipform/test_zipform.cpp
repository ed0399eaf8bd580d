#include "support/send/fZhevorZIPForm.h"

#include "controls/ABitBtn.h"
#include "controls/AEdit.h"
#include "controls/ARadioButton.h"
#include "platform/msgbox/msgbox.h"
#include "support/uGlobalEventHandler.h"
#include "tests/support/testenv.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

using qd::platform::Button;
using qd::platform::ScopedAnswerer;
using qd::platform::ScopedDialogHandler;

namespace {

QStringList texts(const ScopedAnswerer& answers)
{
    QStringList list;
    for (const auto& r : answers.records())
        list << "[" + r.caption + "] " + r.text;
    return list;
}

void fill(TfrmZhevorZIPForm& form)
{
    form.edtJmeno->setText(" Jan Novák ");
    form.edtEmail->setText("jan@example.org");
    form.edtTelefon->setText("777 123 456");
    form.memPoznamka->setPlainText("pozn");
}

} // namespace

TEST(ZipForm, SendOptionAloneAndSenderCheckBeforeClosing)
{
    TGeh::p_Reset();
    TfrmZhevorZIPForm form;
    form.btnNaPlochu->setVisible(false);
    form.show();
    EXPECT_EQ(form.windowTitle(), "Zazipovat databázi");
    EXPECT_TRUE(form.btnOdeslat->isChecked());
    EXPECT_FALSE(form.btnNaPlochu->isVisible());
    EXPECT_FALSE(form.Label1->isVisible());
    EXPECT_FALSE(form.Label2->isVisible());
    EXPECT_TRUE(form.edtJmeno->isEnabled());
    EXPECT_TRUE(form.edtJmeno->Required());
    EXPECT_EQ(form.btnOK->text(), "OK (F12)");
    EXPECT_EQ(form.btnOK->ImageIndex(), 43);
    EXPECT_EQ(form.btnStorno->ImageIndex(), 44);
    QDir().mkpath(qdtest::artifactDir());
    form.grab().save(qdtest::artifactDir() + "/zip-or-send.png");

    {
        ScopedAnswerer answers;
        QTest::keyClick(&form, Qt::Key_F12);
        EXPECT_EQ(texts(answers), QStringList { "[Upozornění] Jméno odesilatele musí být vyplněno!" });
        EXPECT_TRUE(form.isVisible());
    }
    fill(form);
    ScopedAnswerer answers;
    QTest::keyClick(&form, Qt::Key_F12);
    EXPECT_TRUE(answers.records().empty());
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), QDialog::Accepted);
}

TEST(ZipForm, DesktopOptionDisablesTheSenderFields)
{
    TGeh::p_Reset();
    TfrmZhevorZIPForm form;
    form.show();
    form.btnNaPlochu->click();
    for (QWidget* w :
        std::initializer_list<QWidget*> { form.edtJmeno, form.edtEmail, form.edtTelefon, form.memPoznamka })
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    ScopedAnswerer answers;
    form.btnOK->click(); // nothing is checked for the desktop
    EXPECT_TRUE(answers.records().empty());
    EXPECT_EQ(form.result(), QDialog::Accepted);
    form.show();
    form.btnOdeslat->click();
    EXPECT_TRUE(form.edtEmail->isEnabled());
    EXPECT_TRUE(form.memPoznamka->isEnabled());
}

TEST(ZipForm, JoqHostShowsTheNoticeAndAsksBeforeSending)
{
    TGeh::p_Inicialization(
        "JOQ", [](qd::fb::Database*& d) { d = nullptr; }, [](QString&) {}, [](QColor&) {}, {});
    TfrmZhevorZIPForm form;
    form.show();
    EXPECT_TRUE(form.Label1->isVisible());
    EXPECT_TRUE(form.Label2->isVisible());
    fill(form);
    ScopedAnswerer answers({ Button::No });
    form.btnOK->click();
    ASSERT_EQ(answers.records().size(), 2u);
    EXPECT_EQ(answers.records()[0].caption, "Dotaz");
    EXPECT_TRUE(answers.records()[0].text.startsWith("Tento formulář slouží pouze k odeslání databáze"));
    EXPECT_EQ(answers.records()[1].text, "Odeslání databáze bylo zrušeno");
    EXPECT_EQ(form.result(), QDialog::Rejected);
    TGeh::p_Reset();
}

TEST(ZipForm, ZipToDesktopAsksBeforeOverwritingAndRefusesRemoteDatabases)
{
    TGeh::p_Reset();
    qdtest::TempDir home;
    qdtest::ScopedEnv homeEnv("HOME", home.path());
    qdtest::ScopedEnv cfgEnv("XDG_CONFIG_HOME", home.file("cfg"));
    QDir().mkpath(home.file("Desktop"));
    QFile db(home.file("data/Zhevor.2025.gdb"));
    QDir().mkpath(home.file("data"));
    ASSERT_TRUE(db.open(QIODevice::WriteOnly));
    db.write("database bytes");
    db.close();

    int shown = 0;
    ScopedDialogHandler handler([&](QDialog& d) {
        ++shown;
        auto& form = static_cast<TfrmZhevorZIPForm&>(d);
        EXPECT_TRUE(form.btnNaPlochu->isVisibleTo(&form));
        form.btnNaPlochu->setChecked(true);
        return int(QDialog::Accepted);
    });
    const QString archive = home.file("Desktop/Zhevor" + QDate::currentDate().toString("yyyyMMdd") + ".zip");
    QStringList dbs { db.fileName() };
    {
        ScopedAnswerer answers;
        p_ZipOrSendDatabase(&dbs, nullptr, "admin", "RAVNEL", true, "");
        EXPECT_EQ(texts(answers),
            QStringList { "[Informace] Databáze byla úspěšně zazipována na plochu počítače!" });
        EXPECT_TRUE(QFileInfo(archive).isFile());
        EXPECT_FALSE(QFileInfo::exists(home.file("Desktop/Zhevor.2025.gdb")));
    }
    {
        ScopedAnswerer answers({ Button::No });
        p_ZipOrSendDatabase(&dbs, nullptr, "admin", "RAVNEL", true, "");
        ASSERT_EQ(answers.records().size(), 1u);
        EXPECT_TRUE(answers.records()[0].text.startsWith("Soubor archivu již existuje:"));
        EXPECT_FALSE(QFileInfo::exists(home.file("Desktop/Zhevor.2025.gdb")));
    }
    {
        QStringList remote { "server:/data/Zhevor.gdb" };
        ScopedAnswerer answers;
        p_ZipOrSendDatabase(&remote, nullptr, "admin", "RAVNEL", true, "");
        ASSERT_EQ(answers.records().size(), 1u);
        EXPECT_EQ(answers.records()[0].text,
            "Tuto funkci nelze použít, pokud je databáze umístěna na jiném počítači.");
    }
    // An empty list shows nothing.
    QStringList none;
    p_ZipOrSendDatabase(&none, nullptr, "admin", "RAVNEL", true, "");
    p_ZipOrSendDatabase(nullptr, nullptr, "admin", "RAVNEL", true, "");
    EXPECT_EQ(shown, 3);
}
