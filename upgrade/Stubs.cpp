/*
 * Builds the error dialog as a vertical stack: a caption, the read-only list memDb, and an OK
 * button at the right that accepts the dialog; p_RebuildImportDb returns true.
 */
#include "upgrade/Stubs.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

bool p_RebuildImportDb()
{
    return true;
}

TfrmErr::TfrmErr(QWidget* parent) : QDialog(parent)
{
    // Object names let findChild and style sheets reach the dialog and its widgets by name.
    setObjectName(QStringLiteral("frmErr"));
    setWindowTitle(QStringLiteral("Chyby"));
    auto* layout = new QVBoxLayout(this);
    auto* label1 = new QLabel(QStringLiteral("Seznam nezaktualizovaných nebo chybně zaktualizovaných databází"), this);
    label1->setObjectName(QStringLiteral("Label1"));
    layout->addWidget(label1);
    memDb = new QPlainTextEdit(this);
    memDb->setObjectName(QStringLiteral("memDb"));
    memDb->setReadOnly(true);
    memDb->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(memDb);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(ok, 0, Qt::AlignRight);
    resize(520, 260);
}
