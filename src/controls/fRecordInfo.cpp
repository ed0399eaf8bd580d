/*
 * Shows a record's last-change details (user, time, program, state) in a fixed-size white dialog
 * with an icon and an Ok button. Show fills the four value labels and runs the dialog modally on
 * the stack; a file-scope pointer marks the open one, so a second Show meanwhile returns at once
 * and OpenInstance reports it.
 */
#include "controls/fRecordInfo.h"

#include "controls/dQxrImgList.h"
#include "platform/msgbox/msgbox.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

namespace {

// Points to the dialog Show is running, null otherwise; set and cleared only in Show.
TfrmRecordInfo* gOpen = nullptr;

QLabel* plainLabel(QWidget* parent, const QString& text, int x, int y, const char* name = nullptr)
{
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->move(x, y);
    if (name)
        l->setObjectName(QString::fromLatin1(name));
    return l;
}

} // namespace

TfrmRecordInfo::TfrmRecordInfo(QWidget* AOwner)
    : QDialog(AOwner)
{
    setObjectName(QStringLiteral("frmRecordInfo"));
    setWindowTitle(QStringLiteral("Informace o záznamu"));
    setFixedSize(284, 156);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    auto* image = new QLabel(this);
    image->setObjectName(QStringLiteral("Image1"));
    image->setGeometry(15, 16, 35, 35);
    // The hint icon appears only when the image-list module exists; otherwise the picture stays
    // empty.
    if (dmQxrImgList)
        image->setPixmap(QPixmap::fromImage(dmQxrImgList->imgList32->Image(TdmQxrImgList::idxHint)));
    plainLabel(this, QStringLiteral("Uživatel:"), 68, 16);
    plainLabel(this, QStringLiteral("Čas:"), 68, 40);
    plainLabel(this, QStringLiteral("Program:"), 68, 64);
    plainLabel(this, QStringLiteral("Stav:"), 68, 88);
    lblZMENIL = plainLabel(this, {}, 148, 16, "lblZMENIL");
    lblDAT_ZMEN = plainLabel(this, {}, 148, 40, "lblDAT_ZMEN");
    lblPROG_ZMEN = plainLabel(this, {}, 148, 64, "lblPROG_ZMEN");
    lblINFO_ZMEN = plainLabel(this, {}, 148, 88, "lblINFO_ZMEN");
    // Values get the width from their column start to 8 px before the right edge: 284 − 148 − 8 =
    // 128.
    for (QLabel* l : { lblZMENIL, lblDAT_ZMEN, lblPROG_ZMEN, lblINFO_ZMEN })
        l->setFixedWidth(284 - 148 - 8);
    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("Panel1"));
    panel->setGeometry(0, 156 - 40, 284, 40);
    auto* ok = new QPushButton(QStringLiteral("Ok"), panel);
    ok->setObjectName(QStringLiteral("BitBtn1"));
    ok->setGeometry(105, 8, 75, 25);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

void TfrmRecordInfo::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        reject();
        return;
    }
    QDialog::keyPressEvent(event);
}

TfrmRecordInfo* TfrmRecordInfo::OpenInstance() { return gOpen; }

void TfrmRecordInfo::Show(
    const QString& pZMENIL, const QString& pDAT_ZMEN, const QString& pINFO_ZMEN, const QString& pPROG_ZMEN)
{
    if (gOpen)
        return;
    TfrmRecordInfo form;
    gOpen = &form;
    // Clears gOpen when Show leaves, also when execModal throws, so a failed showing never blocks
    // later ones.
    struct Forget {
        ~Forget() { gOpen = nullptr; }
    } forget;
    form.lblZMENIL->setText(pZMENIL);
    form.lblDAT_ZMEN->setText(pDAT_ZMEN);
    // Parameter order differs from the rows: the state text goes to the fourth row, the program to
    // the third.
    form.lblINFO_ZMEN->setText(pINFO_ZMEN);
    form.lblPROG_ZMEN->setText(pPROG_ZMEN);
    qd::platform::execModal(form);
}
