// Opens every control in a dialog offscreen and leaves screenshots for
// people to look at (test artefacts).
#include "controls/ABitBtn.h"
#include "controls/ACheckBox.h"
#include "controls/AEdit.h"
#include "controls/AImage.h"
#include "controls/APanel.h"
#include "controls/ARadioButton.h"
#include "controls/ASpeedButton.h"
#include "controls/aCalc.h"
#include "controls/dQxrImgList.h"
#include "platform/msgbox/msgbox.h"
#include "tests/support/testenv.h"
#include "tests/support/widgetshots.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QPixmap>

#include <gtest/gtest.h>

namespace {

// Routes every screenshot in this file through qdtest::saveScreenshot, so each test only has to
// pick the artefact's file name.
void save(QWidget& widget, const QString& name) { qdtest::saveScreenshot(widget, name); }

} // namespace

// Nothing is asserted here; the test passes as long as building, showing and grabbing the dialog
// does not crash, and the picture is checked by eye.
TEST(Gallery, EveryControlInADialog)
{
    QDialog dialog;
    dialog.setWindowTitle("Ovládací prvky");
    // Widgets are created with the dialog or a row container as parent, so they are deleted with
    // the dialog when it leaves scope.
    auto* grid = new QGridLayout(&dialog);
    int row = 0;
    // Each call puts the caption in column 0 and the widget in column 1 of the current row, then
    // advances the row, so call order is top-to-bottom order in the shot.
    auto addRow = [&](const QString& label, QWidget* widget) {
        grid->addWidget(new QLabel(label, &dialog), row, 0);
        grid->addWidget(widget, row++, 1);
    };

    auto* plain = new TAEdit(&dialog);
    plain->setText("Obyčejné pole");
    addRow("TAEdit", plain);
    // The required edit combines float input, right alignment and the required flag, with text
    // that uses a decimal comma.
    auto* required = new TAEdit(&dialog);
    required->setCharType(ctFloat);
    required->setAlignment(taRightJustify);
    required->setRequired(true);
    required->setText("1234,5");
    addRow("Povinné, vpravo", required);
    auto* readOnly = new TAEdit(&dialog);
    readOnly->setText("Jen pro čtení");
    readOnly->setReadOnly(true);
    addRow("Jen pro čtení", readOnly);

    auto* buttons = new QWidget(&dialog);
    auto* buttonRow = new QHBoxLayout(buttons);
    auto* ok = new TABitBtn(buttons);
    ok->setText("OK (F12)");
    // dmQxrImgList is dereferenced without a check; the image-list test asserts that it exists
    // once the application is up.
    ok->setImages(dmQxrImgList->imgList16);
    ok->setImageIndex(TdmQxrImgList::idxOk);
    auto* storno = new TABitBtn(buttons);
    storno->setText("Storno");
    storno->setImages(dmQxrImgList->imgList16);
    storno->setImageIndex(TdmQxrImgList::idxStorno);
    // The disabled button reuses Storno's picture, so the shot shows the same icon in its enabled
    // and disabled looks side by side.
    auto* disabled = new TABitBtn(buttons);
    disabled->setText("Zakázané");
    disabled->setImages(dmQxrImgList->imgList16);
    disabled->setImageIndex(TdmQxrImgList::idxStorno);
    disabled->setEnabled(false);
    buttonRow->addWidget(ok);
    buttonRow->addWidget(storno);
    buttonRow->addWidget(disabled);
    addRow("TABitBtn", buttons);

    auto* speeds = new QWidget(&dialog);
    auto* speedRow = new QHBoxLayout(speeds);
    // Raw indices into imgList16; the image-list test checks these same six among its named
    // indices.
    const int images[] = { 5, 19, 26, 115, 189, 269 };
    for (int index : images) {
        auto* b = new TASpeedButton(speeds);
        b->setFlat(true);
        b->setImages(dmQxrImgList->imgList16);
        b->setImageIndex(index);
        b->setFixedSize(23, 22);
        speedRow->addWidget(b);
    }
    auto* drop = new TASpeedButton(speeds);
    drop->setText("Akce");
    drop->setImages(dmQxrImgList->imgList16);
    drop->setImageIndex(TdmQxrImgList::idxRefresh);
    // The menu is parented to the button, so it lives exactly as long as the button.
    auto* menu = new QMenu(drop);
    menu->addAction("První");
    drop->setDropdownMenu(menu);
    drop->setFixedSize(80, 24);
    speedRow->addWidget(drop);
    auto* hidden = new TASpeedButton(speeds);
    // The text is set although the caption is switched off, so the shot shows whether the caption
    // really stays hidden.
    hidden->setShowCaption(false);
    hidden->setText("Skrytý popis");
    hidden->setImages(dmQxrImgList->imgList16);
    hidden->setImageIndex(TdmQxrImgList::idxDelete);
    hidden->setEnabled(false);
    hidden->setFixedSize(24, 24);
    speedRow->addWidget(hidden);
    addRow("TASpeedButton", speeds);

    auto* pictures = new QWidget(&dialog);
    auto* pictureRow = new QHBoxLayout(pictures);
    // The image-list test checks that both indices have pictures in imgList32 and in imgList32dis.
    for (int index : { 49, 53 }) {
        auto* image = new TAImage(pictures);
        image->setImageList(dmQxrImgList->imgList32);
        image->setImageIndex(index);
        pictureRow->addWidget(image);
    }
    auto* bulb = new TAImage(pictures);
    bulb->setImageList(dmQxrImgList->imgList16);
    bulb->setImageIndex(TdmQxrImgList::idxHint);
    pictureRow->addWidget(bulb);
    addRow("TAImage", pictures);

    auto* check = new TACheckBox("Zaškrtávací pole", &dialog);
    check->setChecked(true);
    addRow("TACheckBox", check);
    auto* radio = new TARadioButton("Tento počítač", &dialog);
    radio->setChecked(true);
    addRow("TARadioButton", radio);
    auto* panel = new TAPanel(&dialog);
    panel->setBevelInner(bvRaised);
    panel->setCaption("Panel s popisem");
    panel->setMinimumHeight(36);
    addRow("TAPanel", panel);

    dialog.show();
    // Without processing events after show, the layout and painting may not have happened yet when
    // the widget is grabbed.
    QApplication::processEvents();
    save(dialog, "gallery-controls.png");

    // The whole 16-pixel list with its disabled looks, for checking icons.
    QDialog sheet;
    auto* sheetGrid = new QGridLayout(&sheet);
    // Index i goes to row i / 20, column i % 20. For example, 43 lands in row 2, column 3. The
    // tooltip shows the index for looking up a picture.
    for (int i = 0; i < dmQxrImgList->imgList16->Count(); ++i) {
        auto* image = new TAImage(&sheet);
        image->setImageList(dmQxrImgList->imgList16);
        image->setImageIndex(i);
        image->setToolTip(QString::number(i));
        sheetGrid->addWidget(image, i / 20, i % 20);
    }
    sheet.show();
    QApplication::processEvents();
    save(sheet, "gallery-imglist16.png");
}

TEST(Gallery, CalculatorWithKeypad)
{
    bool shot = false;
    // The test expects the dialog that p_CalcInputDialog opens to be handed to this lambda, which
    // grabs it and returns Rejected as its result instead of waiting for input.
    qd::platform::ScopedDialogHandler handler([&](QDialog& dialog) {
        dialog.show();
        QApplication::processEvents();
        save(dialog, "gallery-calculator.png");
        shot = true;
        return int(QDialog::Rejected);
    });
    p_CalcInputDialog("Zadejte výraz", "Zadejte výraz", true);
    // shot stays false if no dialog ever reached the handler.
    EXPECT_TRUE(shot);
}
