// Qt's own texts (the edit context menu, the file dialog, the standard
// buttons) in Czech once Qt's translation is loaded.
#include "controls/uAKomponenty.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Cuts each action text at the first tab, so shortcut text is dropped: "&Undo\tCtrl+Z" becomes
// "&Undo". The unique_ptr deletes the caller-owned menu.
QStringList menuTexts()
{
    QLineEdit edit;
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList texts;
    for (const QAction* action : menu->actions())
        if (!action->isSeparator())
            texts << action->text().section(QLatin1Char('\t'), 0, 0);
    return texts;
}

TEST(QtTranslation, EditMenuAndButtonsSpeakCzech)
{
    if (!QFileInfo::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_cs.qm"))
        GTEST_SKIP() << "qt6-translations-l10n is not installed";
    // Checked before loading so that the later asserts prove the translation changed the texts;
    // this fails if something in the same process loaded it earlier.
    ASSERT_TRUE(menuTexts().contains("&Undo"));
    ASSERT_TRUE(p_LoadQtTranslation());
    const QStringList texts = menuTexts();
    EXPECT_FALSE(texts.contains("&Undo")) << texts.join(" | ").toStdString();
    EXPECT_TRUE(texts.contains(QString::fromUtf8("Vybrat vše"))) << texts.join(" | ").toStdString();
    QDialogButtonBox buttons(QDialogButtonBox::Cancel);
    EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), QString::fromUtf8("Zrušit"));
}

} // namespace
