// Building the form of TfrmMain: panels, pictures and one set of labels per
// row, named as the window's design names them.
#include "launcher/fMain.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The labels of a row and its design caption; a row of the MYRK mode sits in
// pnlMyrk, the others in pnlMain.
struct TRowDesign {
    // id picks the TProductRow that p_Row fills; name1, name2 and name3 become the object names of
    // l1, l2 and l3, nameLink that of the link label, and caption is the bold text of l1.
    TRowId id;
    const char* caption;
    const char* name1;
    const char* name2;
    const char* name3;
    const char* nameLink;
    // Chooses both the panel and the grid of the row, and which of the two row counters it
    // advances.
    bool myrk;
};

// One entry per TRowId, and their order is the stacking order inside each panel: pnlMain gets Db,
// Joq, Pulna, Vrix and Puxa from the top, pnlMyrk gets MyrkDb then MyrkViewer.
constexpr std::array<TRowDesign, kRowCount> kRowDesigns { {
    { TRowId::rDb, "Databáze - společná databáze programů QUELTAR", "labDb1", "labDb2", "labDb3", "labSetDb",
        false },
    { TRowId::rJoq, "JOQ 8 - evidence odpadů", "labJoq1", "labJoq2", "labJoq3", "labJoqSetDir", false },
    { TRowId::rPulna, "PULNA 8 - sklad odpadů", "labPulna1", "labPulna2", "labPulna3", "labPulnaSetDir",
        false },
    { TRowId::rVrix, "VRIX 8 - evidence správních řízení", "labVrix1", "labVrix2", "labVrix3",
        "labVrixSetDir", false },
    { TRowId::rPuxa, "Puxa 8 - evidence obalů", "labPuxa1", "labPuxa2", "labPuxa3", "labPuxaSetDir", false },
    { TRowId::rMyrkDb, "Databáze M.Y.R.K. ", "lblDbMyrk1", "lblDbMyrk2", "lblDbMyrk3", "lblDbMyrkSet", true },
    { TRowId::rMyrkViewer, "Prohlížeč M.Y.R.K. Plus", "lblProhlizecMyrk1", "lblProhlizecMyrk2",
        "lblProhlizecMyrk3", "lblProhlizecMyrkSetDir", true },
} };

// Draws a 96 by 96 transparent pixmap holding a rounded square of pColor, inset 4 pixels (88 by
// 88, corner radius 14), with pTitle in white bold 13-pixel text centred and wrapped inside that
// same square.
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

// The label is parented, so Qt deletes it with its parent; the design names in the table are
// ASCII, so the Latin-1 conversion keeps them as written.
QLabel* newLabel(QWidget* pParent, const char* pName, const QString& pText = {})
{
    auto* label = new QLabel(pText, pParent);
    label->setObjectName(QString::fromLatin1(pName));
    // Captions and versions come from Keslin.ini, the registry and the
    // database: a text that begins with a tag is still only text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Parented like newLabel's labels; the frame has no shape until a caller sets one, as for the two
// bevels.
QFrame* newPanel(QWidget* pParent, const char* pName)
{
    auto* panel = new QFrame(pParent);
    panel->setObjectName(QString::fromLatin1(pName));
    return panel;
}

} // namespace

// Looks like a link but is a plain QLabel: the underline and the hand cursor are its only marks,
// and clicked() is its only action.
TLinkLabel::TLinkLabel(const QString& text, QWidget* parent)
    : QLabel(text, parent)
{
    setTextFormat(Qt::PlainText);
    setCursor(Qt::PointingHandCursor);
    QFont f = font();
    f.setUnderline(true);
    setFont(f);
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    // The base handler runs first; clicked() fires only for a left-button release inside the
    // label, so a press that is dragged off the label before release does nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

// Builds the whole widget tree once; the row labels end up in the TProductRow entries that p_Row
// returns, and the signals are connected at the end, after every link label exists.
void TfrmMain::p_BuildForm()
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(u8("Aktualizace QUELTAR"));

    pnlTop = newPanel(this, "pnlTop");
    imgMain = newLabel(pnlTop, "imgMain");
    // imgMain and imgMyrk get the same size and are later put into the same grid cell, so they
    // overlap unless one of them is hidden.
    imgMain->setPixmap(modePicture(QStringLiteral("QUELTAR"), QColor(0x1f, 0x5f, 0x9f)));
    imgMyrk = newLabel(pnlTop, "imgMyrk");
    imgMyrk->setPixmap(modePicture(QStringLiteral("M.Y.R.K."), QColor(0x2f, 0x7f, 0x3f)));
    // Both bevels are sunken horizontal lines, one above and one below the row panels.
    Bevel1 = newPanel(pnlTop, "Bevel1");
    Bevel1->setFrameShape(QFrame::HLine);
    Bevel1->setFrameShadow(QFrame::Sunken);
    Bevel2 = newPanel(pnlTop, "Bevel2");
    Bevel2->setFrameShape(QFrame::HLine);
    Bevel2->setFrameShadow(QFrame::Sunken);
    Label1 = newLabel(pnlTop, "Label1", u8("Aktualizace programových produktů firmy QUELTAR"));
    QFont titleFont = Label1->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
    Label1->setFont(titleFont);
    labVer = newLabel(pnlTop, "labVer");

    pnlMain = newPanel(pnlTop, "pnlMain");
    pnlMyrk = newPanel(pnlTop, "pnlMyrk");
    auto* mainGrid = new QGridLayout(pnlMain);
    auto* myrkGrid = new QGridLayout(pnlMyrk);
    int mainRows = 0;
    int myrkRows = 0;
    // Each row takes two grid rows: l1 spans columns 0 and 1 with the link right-aligned in column
    // 2, then l2 in column 0 and l3 spanning columns 1 and 2; for example in pnlMain Db uses rows
    // 0 and 1 and Puxa uses rows 8 and 9.
    for (const TRowDesign& design : kRowDesigns) {
        QFrame* panel = design.myrk ? pnlMyrk : pnlMain;
        QGridLayout* grid = design.myrk ? myrkGrid : mainGrid;
        // A reference, so the increment below advances the counter of this row's own panel and not
        // the other one.
        int& gridRow = design.myrk ? myrkRows : mainRows;
        // p_Row gives a reference into the form's row storage, so the widgets assigned below stay
        // reachable through that row.
        TProductRow& row = p_Row(design.id);
        row.l1 = newLabel(panel, design.name1, u8(design.caption));
        QFont bold = row.l1->font();
        bold.setBold(true);
        row.l1->setFont(bold);
        row.l2 = newLabel(panel, design.name2);
        row.l3 = newLabel(panel, design.name3);
        row.link = new TLinkLabel(u8("manuální nastavení"), panel);
        row.link->setObjectName(QString::fromLatin1(design.nameLink));
        grid->addWidget(row.l1, gridRow, 0, 1, 2);
        grid->addWidget(row.link, gridRow, 2, Qt::AlignRight);
        grid->addWidget(row.l2, gridRow + 1, 0);
        grid->addWidget(row.l3, gridRow + 1, 1, 1, 2);
        gridRow += 2;
    }
    // After the loop mainRows is 10 and myrkRows is 4; stretching that empty row below the last
    // one keeps the rows packed at the top, and column 1 takes the spare width.
    mainGrid->setColumnStretch(1, 1);
    mainGrid->setRowStretch(mainRows, 1);
    myrkGrid->setColumnStretch(1, 1);
    myrkGrid->setRowStretch(myrkRows, 1);

    // The picture fills column 0 over all four rows; Label1 and labVer share row 0, the bevels
    // take rows 1 and 3, and pnlMain and pnlMyrk share the same cell in row 2.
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

    pnlBottom = newPanel(this, "pnlBottom");
    // labStav gets stretch 1 in the bottom layout, so it takes the spare width and the two buttons
    // keep to the right.
    labStav = newLabel(pnlBottom, "labStav");
    // A run that did not finish says which steps and why: that may take
    // more than one line.
    labStav->setWordWrap(true);
    btnUpg = new QPushButton(u8("Aktualizace"), pnlBottom);
    btnUpg->setObjectName(QStringLiteral("btnUpg"));
    btnKonec = new QPushButton(u8("Konec"), pnlBottom);
    btnKonec->setObjectName(QStringLiteral("btnKonec"));
    auto* bottomLayout = new QHBoxLayout(pnlBottom);
    bottomLayout->addWidget(labStav, 1);
    bottomLayout->addWidget(btnUpg);
    bottomLayout->addWidget(btnKonec);

    // Only pnlTop stretches, so extra window height goes to the rows and pnlBottom keeps its
    // natural height.
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pnlTop, 1);
    layout->addWidget(pnlBottom);
    resize(640, 400);

    // Each link label gets its own slot, matched to the row through p_Row and not through its
    // object name.
    connect(btnUpg, &QPushButton::clicked, this, &TfrmMain::btnUpgClick);
    connect(btnKonec, &QPushButton::clicked, this, &TfrmMain::btnKonecClick);
    connect(p_Row(TRowId::rDb).link, &TLinkLabel::clicked, this, &TfrmMain::labSetDbClick);
    connect(p_Row(TRowId::rJoq).link, &TLinkLabel::clicked, this, &TfrmMain::labJoqSetDirClick);
    connect(p_Row(TRowId::rPulna).link, &TLinkLabel::clicked, this, &TfrmMain::labPulnaSetDirClick);
    connect(p_Row(TRowId::rVrix).link, &TLinkLabel::clicked, this, &TfrmMain::labVrixSetDirClick);
    connect(p_Row(TRowId::rPuxa).link, &TLinkLabel::clicked, this, &TfrmMain::labPuxaSetDirClick);
    connect(
        p_Row(TRowId::rMyrkViewer).link, &TLinkLabel::clicked, this, &TfrmMain::lblProhlizecMyrkSetDirClick);
    connect(p_Row(TRowId::rMyrkDb).link, &TLinkLabel::clicked, this, &TfrmMain::lblDbMyrkSetClick);
}
