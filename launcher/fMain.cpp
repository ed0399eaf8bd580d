#include "launcher/fMain.h"

#include "all/QDfunc/QDFuncClass.h"
#include "all/QDfunc/QDfunc.h"
#include "database/QDConnect.h"
#include "database/QDParams.h"
#include "database/fIBServer.h"
#include "launcher/launcherdb.h"
#include "platform/files/appsettings.h"
#include "platform/files/files.h"
#include "platform/msgbox/msgbox.h"
#include "platform/registry/registry.h"
#include "platform/verres/verres.h"
#include "support/QDWait.h"

#include <QApplication>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

using qd::platform::HKEY_CURRENT_USER;
using qd::platform::HKEY_LOCAL_MACHINE;
using qd::platform::Registry;

namespace {

QString u8(const char* s) { return QString::fromUtf8(s); }

const char* const kApplicationTitle = "QUELTAR aktualizace";
const char* const kNotInstalled = "program není nainstalován";
const char* const kDbUnavailable = "databáze je nedostupná";
const char* const kNoUpdate = "aktualizace není k dispozici";
const char* const kOldVersion = "stará verze: %1";
const char* const kNewVersion = "nová verze: %1";
const char* const kMyrkDbCaption = "Databáze M.Y.R.K.";
const char* const kMyrkViewerCaption = "Prohlížeč M.Y.R.K Plus";
const char* const kMyrkDefaultFolder = "C:\\Program Files\\QUELTAR\\MYRK\\";
const char* const kNotFoundInFolder = "V adresáři %1 nebyl nalezen soubor %2!";
const char* const kServerDialogTitle = "FIREBIRD Server nastavení";

QPixmap modePicture(const QString& pTitle, const QColor& pColor)
{
    QPixmap pixmap(96, 96);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(pColor);
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(4, 4, 88, 88), 14, 14);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(13);
    painter.setFont(font);
    painter.drawText(QRectF(4, 4, 88, 88), Qt::AlignCenter | Qt::TextWordWrap, pTitle);
    return pixmap;
}

QString exceptionText(const std::exception& e)
{
    if (const auto* fb = dynamic_cast<const qd::fb::FbError*>(&e))
        return fb->message();
    if (const auto* qe = dynamic_cast<const qd::Exception*>(&e))
        return qe->message();
    return QString::fromUtf8(e.what());
}

// Writes one string value under HKEY_LOCAL_MACHINE, creating the key. The
// launcher is a 32-bit program on the products' platform and writes through
// that registry view.
void writeMachineString(const QString& pKey, const QString& pName, const QString& pValue)
{
    Registry reg(HKEY_LOCAL_MACHINE, qd::platform::KEY_ALL_ACCESS | qd::platform::KEY_WOW64_32KEY);
    if (!reg.OpenKey(pKey, true))
        throw qd::platform::RegistryError(
            QStringLiteral("Klíč HKEY_LOCAL_MACHINE%1 nelze otevřít pro zápis.").arg(pKey).toStdString());
    reg.WriteString(pName, pValue);
    reg.CloseKey();
}

} // namespace

TLinkLabel::TLinkLabel(const QString& text, QWidget* parent)
    : QLabel(text, parent)
{
    setCursor(Qt::PointingHandCursor);
    QFont f = font();
    f.setUnderline(true);
    setFont(f);
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

TfrmMain::TfrmMain(QWidget* parent)
    : QWidget(parent)
    , trQXR(dbQXR.DefaultTransaction())
{
    p_BuildForm();
    FormCreate();
}

TfrmMain::~TfrmMain() { FormDestroy(); }

void TfrmMain::p_BuildForm()
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(u8("Aktualizace QUELTAR"));

    auto label = [](QWidget* parent, const char* name, const QString& text = {}) {
        auto* l = new QLabel(text, parent);
        l->setObjectName(QString::fromLatin1(name));
        return l;
    };
    auto link = [](QWidget* parent, const char* name) {
        auto* l = new TLinkLabel(u8("manuální nastavení"), parent);
        l->setObjectName(QString::fromLatin1(name));
        return l;
    };
    auto panel = [](QWidget* parent, const char* name) {
        auto* p = new QFrame(parent);
        p->setObjectName(QString::fromLatin1(name));
        return p;
    };

    pnlTop = panel(this, "pnlTop");
    imgMain = label(pnlTop, "imgMain");
    imgMain->setPixmap(modePicture(QStringLiteral("QUELTAR"), QColor(0x1f, 0x5f, 0x9f)));
    imgMyrk = label(pnlTop, "imgMyrk");
    imgMyrk->setPixmap(modePicture(QStringLiteral("M.Y.R.K."), QColor(0x2f, 0x7f, 0x3f)));
    Bevel1 = panel(pnlTop, "Bevel1");
    Bevel1->setFrameShape(QFrame::HLine);
    Bevel1->setFrameShadow(QFrame::Sunken);
    Bevel2 = panel(pnlTop, "Bevel2");
    Bevel2->setFrameShape(QFrame::HLine);
    Bevel2->setFrameShadow(QFrame::Sunken);
    Label1 = label(pnlTop, "Label1", u8("Aktualizace programových produktů firmy QUELTAR"));
    QFont titleFont = Label1->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
    Label1->setFont(titleFont);
    labVer = label(pnlTop, "labVer");

    int gridRow = 0;
    auto addRow = [&](QGridLayout* grid, QWidget* parent, const char* n1, const char* n2, const char* n3,
                      const char* nLink, const QString& caption, TRow& row) {
        row.l1 = label(parent, n1, caption);
        QFont bold = row.l1->font();
        bold.setBold(true);
        row.l1->setFont(bold);
        row.l2 = label(parent, n2);
        row.l3 = label(parent, n3);
        row.link = link(parent, nLink);
        grid->addWidget(row.l1, gridRow, 0, 1, 2);
        grid->addWidget(row.link, gridRow, 2, Qt::AlignRight);
        grid->addWidget(row.l2, gridRow + 1, 0);
        grid->addWidget(row.l3, gridRow + 1, 1, 1, 2);
        gridRow += 2;
    };

    pnlMain = panel(pnlTop, "pnlMain");
    auto* mainGrid = new QGridLayout(pnlMain);
    TRow dbRow;
    addRow(mainGrid, pnlMain, "labDb1", "labDb2", "labDb3", "labSetDb",
        u8("Databáze - společná databáze programů QUELTAR"), dbRow);
    labDb1 = dbRow.l1;
    labDb2 = dbRow.l2;
    labDb3 = dbRow.l3;
    labSetDb = dbRow.link;
    addRow(mainGrid, pnlMain, "labJoq1", "labJoq2", "labJoq3", "labJoqSetDir", u8("JOQ 8 - evidence odpadů"),
        fvRowJoq);
    addRow(mainGrid, pnlMain, "labPulna1", "labPulna2", "labPulna3", "labPulnaSetDir",
        u8("PULNA 8 - sklad odpadů"), fvRowPulna);
    addRow(mainGrid, pnlMain, "labVrix1", "labVrix2", "labVrix3", "labVrixSetDir",
        u8("VRIX 8 - evidence správních řízení"), fvRowVrix);
    addRow(mainGrid, pnlMain, "labPuxa1", "labPuxa2", "labPuxa3", "labPuxaSetDir",
        u8("Puxa 8 - evidence obalů"), fvRowPuxa);
    mainGrid->setColumnStretch(1, 1);
    mainGrid->setRowStretch(gridRow, 1);
    labJoq1 = fvRowJoq.l1;
    labJoq2 = fvRowJoq.l2;
    labJoq3 = fvRowJoq.l3;
    labJoqSetDir = fvRowJoq.link;
    labPulna1 = fvRowPulna.l1;
    labPulna2 = fvRowPulna.l2;
    labPulna3 = fvRowPulna.l3;
    labPulnaSetDir = fvRowPulna.link;
    labVrix1 = fvRowVrix.l1;
    labVrix2 = fvRowVrix.l2;
    labVrix3 = fvRowVrix.l3;
    labVrixSetDir = fvRowVrix.link;
    labPuxa1 = fvRowPuxa.l1;
    labPuxa2 = fvRowPuxa.l2;
    labPuxa3 = fvRowPuxa.l3;
    labPuxaSetDir = fvRowPuxa.link;

    pnlMyrk = panel(pnlTop, "pnlMyrk");
    auto* myrkGrid = new QGridLayout(pnlMyrk);
    gridRow = 0;
    TRow myrkDbRow;
    TRow viewerRow;
    addRow(myrkGrid, pnlMyrk, "lblDbMyrk1", "lblDbMyrk2", "lblDbMyrk3", "lblDbMyrkSet",
        u8("Databáze M.Y.R.K. "), myrkDbRow);
    addRow(myrkGrid, pnlMyrk, "lblProhlizecMyrk1", "lblProhlizecMyrk2", "lblProhlizecMyrk3",
        "lblProhlizecMyrkSetDir", u8("Prohlížeč M.Y.R.K. Plus"), viewerRow);
    myrkGrid->setColumnStretch(1, 1);
    myrkGrid->setRowStretch(gridRow, 1);
    lblDbMyrk1 = myrkDbRow.l1;
    lblDbMyrk2 = myrkDbRow.l2;
    lblDbMyrk3 = myrkDbRow.l3;
    lblDbMyrkSet = myrkDbRow.link;
    lblProhlizecMyrk1 = viewerRow.l1;
    lblProhlizecMyrk2 = viewerRow.l2;
    lblProhlizecMyrk3 = viewerRow.l3;
    lblProhlizecMyrkSetDir = viewerRow.link;

    auto* topLayout = new QGridLayout(pnlTop);
    topLayout->addWidget(imgMain, 0, 0, 4, 1, Qt::AlignTop);
    topLayout->addWidget(imgMyrk, 0, 0, 4, 1, Qt::AlignTop);
    topLayout->addWidget(Label1, 0, 1);
    topLayout->addWidget(labVer, 0, 2, Qt::AlignRight | Qt::AlignBottom);
    topLayout->addWidget(Bevel1, 1, 1, 1, 2);
    topLayout->addWidget(pnlMain, 2, 1, 1, 2);
    topLayout->addWidget(pnlMyrk, 2, 1, 1, 2);
    topLayout->addWidget(Bevel2, 3, 1, 1, 2);
    topLayout->setColumnStretch(1, 1);
    // Extra height goes below the rows, so the title keeps its place beside
    // the picture in both modes.
    topLayout->setRowStretch(2, 1);

    pnlBottom = panel(this, "pnlBottom");
    labStav = label(pnlBottom, "labStav");
    btnUpg = new QPushButton(u8("Aktualizace"), pnlBottom);
    btnUpg->setObjectName(QStringLiteral("btnUpg"));
    btnKonec = new QPushButton(u8("Konec"), pnlBottom);
    btnKonec->setObjectName(QStringLiteral("btnKonec"));
    auto* bottomLayout = new QHBoxLayout(pnlBottom);
    bottomLayout->addWidget(labStav, 1);
    bottomLayout->addWidget(btnUpg);
    bottomLayout->addWidget(btnKonec);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pnlTop, 1);
    layout->addWidget(pnlBottom);
    resize(640, 400);

    connect(btnUpg, &QPushButton::clicked, this, &TfrmMain::btnUpgClick);
    connect(btnKonec, &QPushButton::clicked, this, &TfrmMain::btnKonecClick);
    connect(labSetDb, &TLinkLabel::clicked, this, &TfrmMain::labSetDbClick);
    connect(labJoqSetDir, &TLinkLabel::clicked, this, &TfrmMain::labJoqSetDirClick);
    connect(labPulnaSetDir, &TLinkLabel::clicked, this, &TfrmMain::labPulnaSetDirClick);
    connect(labVrixSetDir, &TLinkLabel::clicked, this, &TfrmMain::labVrixSetDirClick);
    connect(labPuxaSetDir, &TLinkLabel::clicked, this, &TfrmMain::labPuxaSetDirClick);
    connect(lblProhlizecMyrkSetDir, &TLinkLabel::clicked, this, &TfrmMain::lblProhlizecMyrkSetDirClick);
    connect(lblDbMyrkSet, &TLinkLabel::clicked, this, &TfrmMain::lblDbMyrkSetClick);
}

void TfrmMain::FormCreate()
{
    fvUpdateDir = qd::platform::programDir();
    p_DirExists(fvUpdateDir);
    // An update folder copied from a Windows medium may spell the name in
    // another case; a missing file reads as all defaults.
    QString iniPath = p_FindFileNoCase(fvUpdateDir, QStringLiteral("Keslin.ini"));
    if (iniPath.isEmpty())
        iniPath = p_JoinFolder(fvUpdateDir, QStringLiteral("Keslin.ini"));
    fvIni = std::make_unique<qd::platform::IniFile>(iniPath);
    // Our own executable carries no Windows version resource; its version
    // is the build's.
    const qd::platform::FileVersion own = qd::platform::ownVersion();
    labVer->setText(QStringLiteral("verze %1.%2.%3").arg(own.major).arg(own.minor).arg(own.release));
    fvNenaselInstalaciJoq = false;
    fvNenaselInstalaciPulnau = false;
    fvNenaselInstalaciVrix = false;
    fvNenaselInstalaciPuxau = false;
    fvNenaselInstalaciProhlizecMyrk = false;
}

void TfrmMain::FormDestroy()
{
    fvIni.reset();
    if (dbQXR.Connected()) {
        try {
            dbQXR.Close();
        } catch (const qd::fb::FbError& e) {
            // The window is going away; nothing can be told any more.
            qWarning("Keslin: closing the database failed: %s", e.what());
        }
    }
}

void TfrmMain::btnKonecClick() { close(); }

void TfrmMain::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;
    try {
        FormShow();
    } catch (const std::exception& e) {
        p_ReportError(e);
    }
}

// ---------------------------------------------------------------- helpers

QString TfrmMain::p_IniString(const QString& pSection, const QString& pKey, const QString& pDefault) const
{
    return fvIni ? fvIni->ReadString(pSection, pKey, pDefault) : pDefault;
}

QString TfrmMain::p_UpdateFile(const QString& pName) const { return p_FindFileNoCase(fvUpdateDir, pName); }

void TfrmMain::p_SetFontColor(QLabel* pLabel, TFontColor pColor)
{
    QPalette palette = pLabel->palette();
    const QPalette& app = QApplication::palette();
    const QColor color = pColor == TFontColor::clGrayText
        ? app.color(QPalette::Disabled, QPalette::WindowText)
        : app.color(QPalette::Active, QPalette::WindowText);
    palette.setColor(QPalette::Active, QPalette::WindowText, color);
    palette.setColor(QPalette::Inactive, QPalette::WindowText, color);
    pLabel->setPalette(palette);
    pLabel->setProperty("fontColor",
        pColor == TFontColor::clGrayText ? QStringLiteral("clGrayText") : QStringLiteral("clWindowText"));
}

void TfrmMain::p_EnableLabels(const TRow& pRow, bool pEnabled)
{
    pRow.l1->setEnabled(pEnabled);
    pRow.l2->setEnabled(pEnabled);
    pRow.l3->setEnabled(pEnabled);
}

TfrmMain::TRow& TfrmMain::p_Row(TProductStep pStep)
{
    switch (pStep) {
    case TProductStep::psJoq:
        return fvRowJoq;
    case TProductStep::psPulna:
        return fvRowPulna;
    case TProductStep::psXandor:
    case TProductStep::psVrix:
        return fvRowVrix;
    case TProductStep::psPuxa:
        break;
    }
    return fvRowPuxa;
}

bool& TfrmMain::p_OfferFlag(TProductStep pStep)
{
    switch (pStep) {
    case TProductStep::psJoq:
        return fvOffer.joq;
    case TProductStep::psPulna:
        return fvOffer.pulna;
    case TProductStep::psXandor:
        return fvOffer.xandor;
    case TProductStep::psVrix:
        return fvOffer.vrix;
    case TProductStep::psPuxa:
        break;
    }
    return fvOffer.puxa;
}

TfrmMain::TRowVersion& TfrmMain::p_Version(TProductStep pStep)
{
    switch (pStep) {
    case TProductStep::psJoq:
        return fvJoq;
    case TProductStep::psPulna:
        return fvPulna;
    case TProductStep::psXandor:
    case TProductStep::psVrix:
        return fvVrix;
    case TProductStep::psPuxa:
        break;
    }
    return fvPuxa;
}

TfrmMain::TRowVersion TfrmMain::rowVersion(TProductStep pStep) const
{
    return const_cast<TfrmMain*>(this)->p_Version(pStep);
}

bool& TfrmMain::p_NotFoundFlag(TProductStep pStep)
{
    switch (pStep) {
    case TProductStep::psJoq:
        return fvNenaselInstalaciJoq;
    case TProductStep::psPulna:
        return fvNenaselInstalaciPulnau;
    case TProductStep::psXandor:
    case TProductStep::psVrix:
        return fvNenaselInstalaciVrix;
    case TProductStep::psPuxa:
        break;
    }
    return fvNenaselInstalaciPuxau;
}

void TfrmMain::p_SetStatus(const QString& pText)
{
    labStav->setText(pText);
    labStav->repaint();
}

void TfrmMain::p_Terminate()
{
    // The routine that ends the program runs on; the window goes once the
    // message loop has control again.
    fvTerminated = true;
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void TfrmMain::p_ReportError(const std::exception& e)
{
    qd::platform::showMessageBox(qd::platform::MessageKind::Error, u8(kApplicationTitle), exceptionText(e),
        qd::platform::Buttons::Ok, qd::platform::Button::Ok, this);
}

int TfrmMain::p_CompareVersions(const QString& ppOldVer, const QString& ppNewVer)
{
    return ::p_CompareVersions(ppOldVer, ppNewVer);
}

int TfrmMain::p_QuestionFlags(const QString& pText, unsigned pFlags)
{
    return p_MessageBoxStr(pText, u8("Dotaz"), MB_YESNO | MB_ICONQUESTION | pFlags);
}

bool TfrmMain::p_BrowseFolder(const QString& pCaption, const QString& pInitial, QString& pFolder)
{
    QFileDialog dialog(this, pCaption);
    dialog.setObjectName(QStringLiteral("dlgBrowseFolder"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setDirectory(pInitial);
    if (qd::platform::execModal(dialog) != QDialog::Accepted)
        return false;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.first().isEmpty())
        return false;
    pFolder = chosen.first();
    return true;
}

// ---------------------------------------------------------------- showing

void TfrmMain::FormShow()
{
    p_ResetRows();
    if (p_SelectMode(p_IniString(QStringLiteral("DBMYRK"), QStringLiteral("Nazev"))) == TLauncherMode::lmMyrk)
        p_ShowMyrkProducts();
    else
        p_ShowProducts();
    QMetaObject::invokeMethod(this, &TfrmMain::WMAskForPaths, Qt::QueuedConnection);
}

void TfrmMain::p_ResetRows()
{
    labStav->clear();
    pnlMain->hide();
    pnlMyrk->hide();
    imgMain->hide();
    imgMyrk->hide();

    fvOffer.db = false;
    labDb2->setText(u8(kDbUnavailable));
    labDb3->clear();
    p_SetFontColor(labSetDb, TFontColor::clWindowText);

    fvOffer.xandor = false;
    for (TProductStep step :
        { TProductStep::psJoq, TProductStep::psPulna, TProductStep::psVrix, TProductStep::psPuxa }) {
        p_OfferFlag(step) = false;
        TRow& row = p_Row(step);
        row.l2->setText(u8(kNotInstalled));
        row.l3->clear();
        row.link->show();
        p_SetFontColor(row.link, TFontColor::clWindowText);
    }

    fvOffer.myrkDb = false;
    lblDbMyrk2->setText(u8(kNotInstalled));
    lblDbMyrk3->clear();
    p_SetFontColor(lblDbMyrkSet, TFontColor::clWindowText);
    fvOffer.myrkViewer = false;
    lblProhlizecMyrk2->setText(u8(kNotInstalled));
    lblProhlizecMyrk3->clear();
    p_SetFontColor(lblProhlizecMyrkSetDir, TFontColor::clWindowText);
}

void TfrmMain::p_ShowProducts()
{
    pnlMain->show();
    imgMain->show();

    p_ShowWait(
        u8("Probíhá ověřování verze databázového serveru a databáze."), u8("Čekejte prosím..."), 0, nullptr);
    bool serverOk = false;
    try {
        p_LoadDbSettings(&dbQXR, QStringLiteral("Zhevor"));
        serverOk = p_ServerVersionGate();
    } catch (...) {
        p_HideWait(false);
        throw;
    }
    p_HideWait(false);
    if (!serverOk)
        return;

    fvDbRequired = p_IniString(QStringLiteral("ZHEVOR"), QStringLiteral("Verze"));
    labDb3->setText(u8(kNewVersion).arg(fvDbRequired));
    p_DbConnect();
    if (fvTerminated || !p_DbMinGate())
        return;

    for (TProductStep step :
        { TProductStep::psJoq, TProductStep::psPulna, TProductStep::psXandor, TProductStep::psPuxa }) {
        if (step == TProductStep::psXandor) {
            // Xandor replaces VRIX8 where it is installed.
            if (!p_ShowProduct(TProductStep::psXandor) && !p_ShowProduct(TProductStep::psVrix))
                fvNenaselInstalaciVrix = true;
        } else if (!p_ShowProduct(step)) {
            p_NotFoundFlag(step) = true;
        }
    }
    p_EnableRows();
}

void TfrmMain::p_EnableRows()
{
    labDb1->setEnabled(fvOffer.db);
    labDb2->setEnabled(fvOffer.db);
    labDb3->setEnabled(fvOffer.db);
    p_EnableLabels(fvRowJoq, fvOffer.joq);
    p_EnableLabels(fvRowPulna, fvOffer.pulna);
    p_EnableLabels(fvRowVrix, fvOffer.vrix || fvOffer.xandor);
    p_EnableLabels(fvRowPuxa, fvOffer.puxa);
}

bool TfrmMain::p_ShowProduct(TProductStep pStep)
{
    const TProductInfo& info = p_ProductInfo(pStep);
    QString rootDir;
    QString dbDir;
    QString version;
    if (!p_GetProductDirs(u8(info.productKey), rootDir, dbDir, version))
        return false;
    const QString exe = p_FindFileNoCase(rootDir, u8(info.exeName));
    if (exe.isEmpty())
        return false;

    TRow& row = p_Row(pStep);
    row.l1->setText(p_IniString(u8(info.section), QStringLiteral("Nazev"), u8(info.defaultCaption)));
    QString installed;
    p_GetFileVersionText(exe, 4, installed);
    p_Version(pStep).installed = installed;
    row.l2->setText(u8(kOldVersion).arg(installed));
    if (pStep == TProductStep::psXandor || pStep == TProductStep::psVrix)
        fvVrixDir = rootDir;
    if (!p_UpdateFile(u8(info.installer)).isEmpty()) {
        p_OfferFlag(pStep) = true;
        row.l3->setText(p_FormatVersion(u8(info.section)));
        p_SetFontColor(row.link, TFontColor::clGrayText);
    } else {
        row.l3->setText(u8(kNoUpdate));
        row.link->hide();
    }
    return true;
}

QString TfrmMain::p_FormatVersion(const QString& pProg)
{
    TRowVersion* row = nullptr;
    QString section;
    for (const TProductInfo& info : kProducts) {
        if (pProg.compare(u8(info.section), Qt::CaseInsensitive) == 0) {
            row = &p_Version(info.step);
            section = u8(info.section);
        }
    }
    if (!row)
        return {};
    const QString verze = p_IniString(section, QStringLiteral("Verze"));
    const QString vydani = p_IniString(section, QStringLiteral("Vydani"));
    const QString datum = p_IniString(section, QStringLiteral("Datum"));
    row->offered = verze;
    return p_BuildVersionText(verze, vydani, datum);
}

// ---------------------------------------------------------------- MYRK mode

void TfrmMain::p_ShowMyrkProducts()
{
    pnlMyrk->show();
    imgMyrk->show();
    p_ShowMyrkDb();
    QString rootDir;
    QString dbDir;
    QString version;
    if (p_GetProductDirs(QStringLiteral("MYRK"), rootDir, dbDir, version)
        && !p_FindFileNoCase(rootDir, QStringLiteral("Myrk.exe")).isEmpty()) {
        fvMyrkViewerDir = rootDir;
        p_ShowMyrkViewer();
    } else {
        fvNenaselInstalaciProhlizecMyrk = true;
    }
    lblDbMyrk1->setEnabled(fvOffer.myrkDb);
    lblDbMyrk2->setEnabled(fvOffer.myrkDb);
    lblDbMyrk3->setEnabled(fvOffer.myrkDb);
}

void TfrmMain::p_ShowMyrkDb()
{
    fvOffer.myrkDb = false;
    lblDbMyrk1->setText(p_IniString(QStringLiteral("DBMYRK"), QStringLiteral("Nazev"), u8(kMyrkDbCaption)));
    lblDbMyrk2->setText(u8(kDbUnavailable));
    lblDbMyrk3->clear();
    p_SetFontColor(lblDbMyrkSet, TFontColor::clWindowText);

    QString rootDir;
    QString version;
    QString dbDir;
    p_GetProductDirsFrom(QStringLiteral("MYRK"), HKEY_LOCAL_MACHINE, rootDir, version, dbDir);
    if (dbDir.isEmpty())
        p_GetProductDirsFrom(QStringLiteral("MYRK"), HKEY_CURRENT_USER, rootDir, version, dbDir);
    fvMyrkDb.installed = version;
    p_DirExists(dbDir);
    if (!dbDir.isEmpty() && !p_FindFileNoCase(dbDir, QStringLiteral("Myrk.idb")).isEmpty()) {
        fvMyrkDb.offered = p_IniString(QStringLiteral("DBMYRK"), QStringLiteral("Verze"));
        lblDbMyrk3->setText(u8(kNewVersion).arg(fvMyrkDb.offered));
        if (!fvMyrkDb.installed.isEmpty()) {
            lblDbMyrk2->setText(u8(kOldVersion).arg(fvMyrkDb.installed));
            try {
                fvOffer.myrkDb = p_CompareMonthVersions(fvMyrkDb.installed, fvMyrkDb.offered) >= 0;
            } catch (const std::invalid_argument&) {
                // A version that is no month and year ("2013/05") tells
                // nothing about the installed database: offer the update as
                // for a database whose version could not be read.
                p_MyrkDbVersionUnknown();
            }
        }
        p_SetFontColor(lblDbMyrkSet, TFontColor::clGrayText);
        btnUpg->setEnabled(true);
    } else {
        btnUpg->setEnabled(false);
    }
    lblDbMyrk1->setEnabled(fvOffer.myrkDb);
    lblDbMyrk2->setEnabled(fvOffer.myrkDb);
    lblDbMyrk3->setEnabled(fvOffer.myrkDb);
}

void TfrmMain::p_ShowMyrkViewer()
{
    lblProhlizecMyrk1->setText(
        p_IniString(QStringLiteral("MYRK"), QStringLiteral("Nazev"), u8(kMyrkViewerCaption)));
    QString installed;
    p_GetFileVersionText(p_FindFileNoCase(fvMyrkViewerDir, QStringLiteral("Myrk.exe")), 4, installed);
    fvMyrkViewer.installed = installed;
    lblProhlizecMyrk2->setText(u8(kOldVersion).arg(installed));
    if (!p_UpdateFile(QStringLiteral("MYRKPlus.exe")).isEmpty()) {
        fvOffer.myrkViewer = true;
        fvMyrkViewer.offered = p_IniString(QStringLiteral("MYRK"), QStringLiteral("Verze"));
        lblProhlizecMyrk3->setText(p_JoinNonEmpty({ u8(kNewVersion).arg(fvMyrkViewer.offered),
            QStringLiteral("datum: %1").arg(p_IniString(QStringLiteral("MYRK"), QStringLiteral("Datum"))) }));
        p_SetFontColor(lblProhlizecMyrkSetDir, TFontColor::clGrayText);
    } else {
        lblProhlizecMyrk3->setText(u8(kNoUpdate));
        lblProhlizecMyrkSetDir->hide();
    }
    lblProhlizecMyrk1->setEnabled(fvOffer.myrkViewer);
    lblProhlizecMyrk2->setEnabled(fvOffer.myrkViewer);
    lblProhlizecMyrk3->setEnabled(fvOffer.myrkViewer);
}

void TfrmMain::p_MyrkDbVersionUnknown()
{
    fvOffer.myrkDb = true;
    lblDbMyrk1->setText(p_IniString(QStringLiteral("DBMYRK"), QStringLiteral("Nazev"), u8(kMyrkDbCaption)));
    lblDbMyrk2->setText(u8("verze databáze nezjištěna"));
    lblDbMyrk3->clear();
    p_SetFontColor(lblDbMyrkSet, TFontColor::clWindowText);
    lblDbMyrk1->setEnabled(true);
    lblDbMyrk2->setEnabled(true);
    lblDbMyrk3->setEnabled(true);
}

void TfrmMain::WMAskForPaths()
{
    // After a gate ended the program every dialog would close as cancelled.
    if (fvTerminated)
        return;
    try {
        const QString question = u8("Na počítači nebyla nalezena instalace programu %1, přejete si nastavit "
                                    "cestu k programu ručně?");
        auto carried = [this](const char* section) {
            return !p_IniString(QString::fromLatin1(section), QStringLiteral("Nazev")).isEmpty();
        };
        if (carried("JOQ") && fvNenaselInstalaciJoq && p_QuestionBox(question.arg(u8("JOQ 8"))) == IDYES)
            p_JoqSetDir(false);
        if (carried("PULNA") && fvNenaselInstalaciPulnau
            && p_QuestionBox(question.arg(u8("PULNA 8"))) == IDYES)
            p_PulnaSetDir(false);
        if ((carried("VRIX") || carried("XNDR")) && fvNenaselInstalaciVrix
            && p_QuestionBox(question.arg(u8("VRIX 8"))) == IDYES)
            p_VrixSetDir(false);
        if (carried("PUXA") && fvNenaselInstalaciPuxau && p_QuestionBox(question.arg(u8("PUXA 8"))) == IDYES)
            p_PuxaSetDir(false);
        if (carried("MYRK") && fvNenaselInstalaciProhlizecMyrk
            && p_QuestionBox(question.arg(u8("MYRK Plus"))) == IDYES)
            p_ProhlizecMyrkSetDir(false);
    } catch (const std::exception& e) {
        p_ReportError(e);
    }
}

// ---------------------------------------------------------------- database

bool TfrmMain::p_ServerVersionGate()
{
    const QString phone = qd::platform::settings::makerPhone();
    QString version;
    try {
        version = p_GetServerVersion(&dbQXR);
    } catch (const qd::fb::FbError&) {
        if (!p_DbConnectDialog(&dbQXR, true, u8(kServerDialogTitle))) {
            p_MessageBoxStr(
                p_ServerUnknownMessage(phone), u8("Nevhodná verze databáze"), MB_OK | MB_ICONWARNING);
            p_Terminate();
            return false;
        }
        version = p_GetServerVersion(&dbQXR);
    }
    if (p_ServerVersionSupported(version))
        return true;
    QString server;
    QString folder;
    QString file;
    QString extension;
    p_SplitDbConnection(dbQXR.DatabaseName, server, folder, file, extension);
    p_MessageBoxStr(p_ServerGateMessage(server, phone), u8("Nevhodná verze databázového serveru"),
        MB_OK | MB_ICONWARNING);
    p_Terminate();
    return false;
}

bool TfrmMain::p_DbMinGate()
{
    const QString dbMin = p_IniString(QStringLiteral("ZHEVOR"), QStringLiteral("DbMin"));
    if (!p_DbMinGateFails(fvDbVersion, dbMin))
        return true;
    p_WarningBox(p_DbMinGateMessage(fvDbVersion, dbMin, qd::platform::settings::makerPhone()));
    p_Terminate();
    return false;
}

bool TfrmMain::p_DbConnect()
{
    if (dbQXR.DatabaseName.isEmpty()) {
        p_WarningBox(p_NoConnectionMessage());
        if (!p_DbConnectDialog(&dbQXR, true, u8(kServerDialogTitle))) {
            p_Terminate();
            return false;
        }
    }
    auto connectAndDecide = [this] {
        dbQXR.Open();
        p_DbCheckVersion();
        p_SaveDbSettings(&dbQXR, QStringLiteral("Zhevor"));
    };
    try {
        connectAndDecide();
        return true;
    } catch (const qd::fb::FbError&) {
        // The dialog below tells the user why the connection failed.
    }
    if (!p_DbConnectDialog(&dbQXR, true, u8(kServerDialogTitle))) {
        p_Terminate();
        labDb2->setText(u8(kDbUnavailable));
        labDb3->clear();
        return false;
    }
    try {
        connectAndDecide();
        return true;
    } catch (const qd::fb::FbError&) {
        labDb2->setText(u8(kDbUnavailable));
        labDb3->clear();
        return false;
    }
}

void TfrmMain::p_DbCheckVersion()
{
    fvDbVersion = p_GetDbVersion(&dbQXR);
    fvOffer.db = false;
    labDb2->setText(u8(kDbUnavailable));
    p_SetFontColor(labSetDb, TFontColor::clWindowText);
    labDb2->setText(u8(kOldVersion).arg(fvDbVersion));
    fvOffer.db = ::p_CompareVersions(fvDbVersion, fvDbRequired) > 0;
    std::uint16_t year = 0;
    if (!fvOffer.db && !p_ArchiveYearOf(dbQXR.DatabaseName, year))
        fvOffer.db = p_DbArchiveNeedUpg();
    labDb1->setEnabled(fvOffer.db);
    labDb2->setEnabled(fvOffer.db);
    labDb3->setEnabled(fvOffer.db);
}

bool TfrmMain::p_DbArchiveNeedUpg()
{
    if (!dbQXR.Connected())
        dbQXR.Open();
    trQXR.StartIfNeeded();
    std::vector<int> years(static_cast<std::size_t>(std::max(0, qd::currentYear() - 2000)), 0);
    p_CheckArchives(&dbQXR, QString(), QString(), years);
    // The archive list the scan keeps must outlive the connection, which is
    // closed below for every archive probed.
    if (trQXR.Active())
        trQXR.Commit();

    const QString mainName = dbQXR.DatabaseName;
    struct RestoreName {
        qd::fb::Database& db;
        const QString& name;
        ~RestoreName() { db.DatabaseName = name; }
    } restore { dbQXR, mainName };

    for (int year : years) {
        if (year <= 0)
            continue;
        const QString name = p_ArchiveNameForYear(mainName, QString::number(year));
        dbQXR.Close();
        dbQXR.DatabaseName = name;
        try {
            dbQXR.Open();
        } catch (const qd::fb::FbError&) {
            // The scan opened it a moment ago; one that is gone now cannot
            // be upgraded either.
            continue;
        }
        if (dbQXR.Connected())
            p_DbCheckVersion();
        if (::p_CompareVersions(fvDbVersion, fvDbRequired) > 0) {
            labDb2->setText(u8("stará verze: %1 (archivní databáze)").arg(fvDbVersion));
            dbQXR.Close();
            return true;
        }
        dbQXR.Close();
    }
    return false;
}

void TfrmMain::labSetDbClick()
{
    try {
        if (p_DbConnectDialog(&dbQXR, true, u8(kServerDialogTitle))) {
            p_DbConnect();
            p_SaveDbSettings(&dbQXR, QStringLiteral("Zhevor"));
        }
    } catch (const std::exception& e) {
        p_ReportError(e);
    }
}

// ---------------------------------------------------------------- update run

void TfrmMain::p_StartAndWait(const QString& pProgram, const QStringList& pArgs)
{
    // A program that is missing or cannot be started lets the step pass: the
    // database re-check is what tells whether the update happened.
    const QString path = p_FindProgramNoCase(fvUpdateDir, pProgram);
    if (path.isEmpty())
        return;
    TQDFunc::QD_ShellExecAndWait(path, pArgs);
}

void TfrmMain::btnUpgClick()
{
    if (fvRunning)
        return;
    fvRunning = true;
    setEnabled(false);
    try {
        p_SetStatus(u8("Připravuje se aktualizace ..."));

        if (fvOffer.db) {
            // Ravnel wants the database to itself.
            if (dbQXR.Connected())
                dbQXR.Close();
            p_SetStatus(u8("Probíhá aktualizace databáze ..."));
            p_StartAndWait(QStringLiteral("Ravnel.exe"), p_RavnelArgs());
        }
        if (fvOffer.myrkDb) {
            p_SetStatus(u8("Probíhá aktualizace databáze ..."));
            p_StartAndWait(QStringLiteral("DBMYRK.exe"), p_InstallerArgs(false, {}));
        }
        if (fvOffer.myrkViewer) {
            p_SetStatus(u8("Probíhá aktualizace programu MYRK Plus ..."));
            if (::p_CompareVersions(fvMyrkViewer.installed, fvMyrkViewer.offered) == -1) {
                if (p_QuestionFlags(
                        p_DowngradeQuestion(u8("MYRK Plus"), fvMyrkViewer.installed, fvMyrkViewer.offered),
                        MB_DEFBUTTON2)
                    == IDYES)
                    p_StartAndWait(QStringLiteral("MYRKPlus.exe"), p_InstallerArgs(false, {}));
            } else {
                p_StartAndWait(QStringLiteral("MYRKPlus.exe"), p_InstallerArgs(false, {}));
            }
        }

        bool stopped = false;
        if (fvOffer.joq || fvOffer.pulna || fvOffer.xandor || fvOffer.vrix || fvOffer.puxa) {
            p_DbCheckVersion();
            stopped = fvOffer.db;
        }
        if (!stopped) {
            for (const TProductInfo& info : kProducts) {
                if (!p_OfferFlag(info.step))
                    continue;
                p_SetStatus(u8(info.runStatus));
                if (::p_CompareVersions(fvDbVersion, fvDbRequired) <= 0) {
                    p_RunProductUpg(info.step);
                } else {
                    p_WarningBox(p_ProductGateMessage(u8(info.runName), fvDbRequired, fvDbVersion));
                    p_SetStatus(u8("Aktualizace programu %1 byla přerušena.").arg(u8(info.runName)));
                }
            }
            p_SetStatus(u8("Aktualizace byla dokončena."));
        }
    } catch (const std::exception& e) {
        p_ReportError(e);
    }
    btnUpg->setEnabled(false);
    setEnabled(true);
    btnKonec->setFocus();
    fvRunning = false;
}

void TfrmMain::p_RunProductUpg(TProductStep pStep)
{
    const TProductInfo& info = p_ProductInfo(pStep);
    const TRowVersion& version = p_Version(pStep);
    if (::p_CompareVersions(version.installed, version.offered) == -1
        && p_QuestionBox(p_DowngradeQuestion(u8(info.runName), version.installed, version.offered)) != IDYES)
        return;
    QString templatePath;
    if (info.hasTemplate)
        p_GetTemplatePath(templatePath);
    p_StartAndWait(u8(info.installer), p_InstallerArgs(info.hasTemplate, templatePath));
}

void TfrmMain::p_GetTemplatePath(QString& pPath)
{
    std::optional<QString> sblPath;
    const QString iniPath = p_FindFileNoCase(fvVrixDir, QStringLiteral("Vrix8.ini"));
    if (!iniPath.isEmpty()) {
        const qd::platform::IniFile ini(iniPath);
        sblPath = ini.ReadValue(QStringLiteral("Program"), QStringLiteral("Sbl_Path"));
    }
    pPath = p_TemplatePathFrom(fvVrixDir, sblPath);
}

// ---------------------------------------------------------------- manual location

void TfrmMain::labJoqSetDirClick() { p_JoqSetDir(true); }
void TfrmMain::labPulnaSetDirClick() { p_PulnaSetDir(true); }
void TfrmMain::labVrixSetDirClick() { p_VrixSetDir(true); }
void TfrmMain::labPuxaSetDirClick() { p_PuxaSetDir(true); }
void TfrmMain::lblProhlizecMyrkSetDirClick() { p_ProhlizecMyrkSetDir(true); }
void TfrmMain::lblDbMyrkSetClick() { p_DbMyrkSet(true); }

void TfrmMain::p_JoqSetDir(bool pAsk) { p_ProductSetDir(TProductStep::psJoq, pAsk); }
void TfrmMain::p_PulnaSetDir(bool pAsk) { p_ProductSetDir(TProductStep::psPulna, pAsk); }
void TfrmMain::p_VrixSetDir(bool pAsk) { p_ProductSetDir(TProductStep::psVrix, pAsk); }
void TfrmMain::p_PuxaSetDir(bool pAsk) { p_ProductSetDir(TProductStep::psPuxa, pAsk); }

void TfrmMain::p_ProductSetDir(TProductStep pStep, bool pAsk)
{
    try {
        const TLocateInfo& info = p_LocateInfo(pStep);
        if (pAsk && p_QuestionFlags(u8(info.question), MB_DEFBUTTON1) != IDYES)
            return;
        QString initial = u8(info.defaultFolder);
        QString rootDir;
        QString dbDir;
        QString version;
        if (p_GetProductDirs(u8(info.productKey), rootDir, dbDir, version)
            && !p_FindFileNoCase(rootDir, u8(info.exeName)).isEmpty())
            initial = rootDir;
        QString folder;
        if (!p_BrowseFolder(u8(info.dialogCaption), initial, folder))
            return;
        p_DirExists(folder);
        const QString exe = p_FindFileNoCase(folder, u8(info.exeName));
        if (exe.isEmpty()) {
            p_WarningBox(u8(kNotFoundInFolder).arg(folder, u8(info.exeName)));
            return;
        }
        // Both values first: the *.dat files go only once the folder is
        // recorded, so a refused write leaves the product as it was.
        writeMachineString(p_ProductKeyPath(u8(info.productKey)), QStringLiteral("RootDirectory"), folder);
        writeMachineString(QStringLiteral("\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\")
                + u8(info.installerId) + QStringLiteral("\\"),
            QStringLiteral("Inno Setup: App Path"), folder);
        p_DeleteDatFiles(folder);

        TRow& row = p_Row(pStep);
        row.l1->setText(p_IniString(u8(info.section), QStringLiteral("Nazev"), u8(info.defaultCaption)));
        QString installed;
        p_GetFileVersionText(exe, 4, installed);
        p_Version(pStep).installed = installed;
        row.l2->setText(u8(kOldVersion).arg(installed));
        if (!p_UpdateFile(u8(info.installer)).isEmpty()) {
            p_OfferFlag(pStep) = true;
            row.l3->setText(p_FormatVersion(u8(info.section)));
            p_SetFontColor(row.link, TFontColor::clGrayText);
        } else {
            row.l3->setText(u8(kNoUpdate));
        }
        if (pStep == TProductStep::psVrix)
            fvVrixDir = folder;
        const bool offered
            = pStep == TProductStep::psVrix ? (fvOffer.vrix || fvOffer.xandor) : p_OfferFlag(pStep);
        p_EnableLabels(row, offered);
    } catch (const std::exception& e) {
        p_ReportError(e);
    }
}

void TfrmMain::p_ProhlizecMyrkSetDir(bool pAsk)
{
    try {
        if (pAsk
            && p_QuestionFlags(u8("Přejete si vyhledat umístění programu MYRK Plus?"), MB_DEFBUTTON1)
                != IDYES)
            return;
        QString initial = u8(kMyrkDefaultFolder);
        QString rootDir;
        QString dbDir;
        QString version;
        if (p_GetProductDirs(QStringLiteral("MYRK"), rootDir, dbDir, version)
            && !p_FindFileNoCase(rootDir, QStringLiteral("Myrk.exe")).isEmpty())
            initial = rootDir;
        QString folder;
        if (!p_BrowseFolder(u8("Zvolte adresář s programem MYRK Plus"), initial, folder))
            return;
        p_DirExists(folder);
        if (p_FindFileNoCase(folder, QStringLiteral("Myrk.exe")).isEmpty()) {
            p_WarningBox(u8(kNotFoundInFolder).arg(folder, QStringLiteral("Myrk.exe")));
            return;
        }
        bool hasDb = false;
        for (const char* name : { "MYRK.IDB", "MYRK.GDB", "MYRK.FDB", "MYRK.FB" })
            hasDb = hasDb || !p_FindFileNoCase(folder, QString::fromLatin1(name)).isEmpty();
        if (!hasDb)
            p_MyrkDbVersionUnknown();
        writeMachineString(p_ProductKeyPath(QStringLiteral("MYRK")), QStringLiteral("RootDirectory"), folder);
        p_DeleteDatFiles(folder);
        fvMyrkViewerDir = folder;
        p_ShowMyrkViewer();
    } catch (const std::exception& e) {
        p_ReportError(e);
    }
}

void TfrmMain::p_DbMyrkSet(bool pAsk)
{
    try {
        if (pAsk && p_QuestionBox(u8("Přejete si vyhledat umístění databáze MYRK?")) != IDYES)
            return;
        QString rootDir;
        QString version;
        QString dbDir;
        p_GetProductDirsFrom(QStringLiteral("MYRK"), HKEY_LOCAL_MACHINE, rootDir, version, dbDir);
        if (dbDir.isEmpty())
            p_GetProductDirsFrom(QStringLiteral("MYRK"), HKEY_CURRENT_USER, rootDir, version, dbDir);
        p_DirExists(dbDir);
        const QString initial
            = !dbDir.isEmpty() && !p_FindFileNoCase(dbDir, QStringLiteral("Myrk.idb")).isEmpty()
            ? dbDir
            : u8(kMyrkDefaultFolder);
        QString folder;
        if (!p_BrowseFolder(u8("Zvolte adresář s databází MYRK"), initial, folder))
            return;
        p_DirExists(folder);
        if (!p_FindFileNoCase(folder, QStringLiteral("Myrk.idb")).isEmpty()) {
            writeMachineString(
                p_ProductKeyPath(QStringLiteral("MYRK")), QStringLiteral("DatabaseDirectory"), folder);
            p_ShowMyrkDb();
        } else {
            p_WarningBox(u8(kNotFoundInFolder).arg(folder, QStringLiteral("Myrk.idb")));
        }
    } catch (const std::exception& e) {
        p_ReportError(e);
    }
}
