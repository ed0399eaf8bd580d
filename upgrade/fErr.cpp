/*
 * Builds the error dialog shown after an upgrade run that had failures, and sends the failed
 * databases to the maker's support. The constructor lays out the database list, the contact labels
 * and the two buttons, and fills the contact data from the application settings. When the parent
 * is the main window, it points fvDb at that window's main connection. eventFilter turns
 * left-button releases on the mail and web labels into their click handlers. p_SendFailedDatabases
 * collects names, script logs and failure messages from the shared run state Upg and passes them
 * to the zip-or-send dialog, with the upload right taken from p_UploadUserFor.
 */
#include "upgrade/fErr.h"

#include "upgrade/UpgradeRun.h"
#include "upgrade/fMain.h"

#include "all/QDfunc/QDfunc.h"
#include "all/qderror/qderror.h"
#include "database/QDConnect.h"
#include "platform/files/appsettings.h"
#include "platform/firebird/fbdb.h"
#include "support/QDinet.h"
#include "support/send/fZhevorZIPForm.h"

#include <QEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QLabel* plainLabel(const QString& text, const char* name, QWidget* parent)
{
    // Plain-text format keeps a database path or a message from being read as rich-text markup.
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    return label;
}

void makeLink(QLabel* label)
{
    // This only makes the label look like a link, since a QLabel emits no click here. The dialog
    // installs itself as event filter on each label styled this way and reacts in eventFilter.
    QFont font = label->font();
    font.setUnderline(true);
    label->setFont(font);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, Qt::blue);
    label->setPalette(pal);
    label->setCursor(Qt::PointingHandCursor);
}

// The maker's mark: its name on a blue plate.
QPixmap makerLogo(const QString& name, const QFont& base)
{
    QFont font = base;
    font.setBold(true);
    font.setPointSize(font.pointSize() + 4);
    const QFontMetrics fm(font);
    // The plate's size follows the text: its width is the text's advance plus 24 pixels and its
    // height the line height plus 16. The centred name therefore has 12 pixels of margin left and
    // right and 8 above and below.
    QPixmap pix(fm.horizontalAdvance(name) + 24, fm.height() + 16);
    // The transparent fill keeps the corners outside the rounded rectangle see-through.
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0, 70, 140));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(pix.rect(), 6, 6);
    p.setPen(Qt::white);
    p.setFont(font);
    p.drawText(pix.rect(), Qt::AlignCenter, name);
    return pix;
}

} // namespace

TfrmErr::TfrmErr(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("frmErr"));
    setWindowTitle(QStringLiteral("Chyby"));
    // Only a title, a system menu and a close button; there is no minimize or maximize button.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    Label1 = plainLabel(
        QStringLiteral("Seznam nezaktualizovaných nebo chybně zaktualizovaných databází"), "Label1", this);
    memDb = new QPlainTextEdit(this);
    memDb->setObjectName(QStringLiteral("memDb"));
    memDb->setReadOnly(true);
    memDb->setFrameShape(QFrame::NoFrame);
    memDb->setFocusPolicy(Qt::NoFocus);
    memDb->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QPalette memo = memDb->palette();
    // The read-only list takes the button colour as its base, so it does not look like an editable
    // field.
    memo.setColor(QPalette::Base, palette().color(QPalette::Button));
    memDb->setPalette(memo);
    Label2 = plainLabel(
        QStringLiteral(
            "- tlačítkem 'Odeslat ...' se problematické databáze odešlou na FTP server Queltar s.r.o."),
        "Label2", this);
    Label2->setWordWrap(true);
    labQxr = plainLabel(QString(), "labQxr", this);
    Label5 = plainLabel(QStringLiteral("telefon:"), "Label5", this);
    labQxrTel = plainLabel(QString(), "labQxrTel", this);
    Label4 = plainLabel(QStringLiteral("mail:"), "Label4", this);
    labQxrMail = plainLabel(QString(), "labQxrMail", this);
    label10 = plainLabel(QStringLiteral("WWW:"), "label10", this);
    labQxrWeb = plainLabel(QString(), "labQxrWeb", this);
    makeLink(labQxrMail);
    makeLink(labQxrWeb);
    // The dialog watches the two link labels' mouse events; without these calls, clicking them
    // would do nothing.
    labQxrMail->installEventFilter(this);
    labQxrWeb->installEventFilter(this);
    imgQxr = new QLabel(this);
    imgQxr->setObjectName(QStringLiteral("imgQxr"));
    btnMail = new QPushButton(QStringLiteral("Odeslat problémové databáze firmě QUELTAR k opravě"), this);
    btnMail->setObjectName(QStringLiteral("btnMail"));
    // Not auto-default, so pressing Enter does not start the upload merely because the button has
    // focus.
    btnMail->setAutoDefault(false);
    btnStorno = new QPushButton(QStringLiteral("Storno"), this);
    btnStorno->setObjectName(QStringLiteral("btnStorno"));
    connect(btnMail, &QPushButton::clicked, this, &TfrmErr::btnMailClick);
    connect(btnStorno, &QPushButton::clicked, this, &QDialog::reject);

    // FormCreate: the maker's contact data.
    namespace s = qd::platform::settings;
    labQxr->setText(QStringLiteral("- pro více informací kontaktujte firmu %1").arg(s::makerName()));
    labQxrTel->setText(s::makerPhone());
    labQxrMail->setText(s::makerEmail());
    labQxrWeb->setText(s::makerWeb());
    imgQxr->setPixmap(makerLogo(s::makerName(), font()));
    // The label is fixed to the pixmap's size, so the layout can neither stretch nor clip the
    // plate.
    imgQxr->setFixedSize(imgQxr->pixmap().size());

    auto* contact = new QGridLayout;
    contact->addWidget(Label5, 0, 0);
    contact->addWidget(labQxrTel, 0, 1);
    contact->addWidget(Label4, 1, 0);
    contact->addWidget(labQxrMail, 1, 1);
    contact->addWidget(label10, 2, 0);
    contact->addWidget(labQxrWeb, 2, 1);
    contact->setColumnStretch(1, 1);
    auto* contactRow = new QHBoxLayout;
    contactRow->addSpacing(12);
    contactRow->addLayout(contact, 1);
    contactRow->addWidget(imgQxr, 0, Qt::AlignRight | Qt::AlignVCenter);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnMail);
    buttons->addStretch();
    buttons->addWidget(btnStorno);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label1);
    layout->addWidget(memDb, 1);
    layout->addWidget(Label2);
    layout->addWidget(labQxr);
    layout->addLayout(contactRow);
    layout->addLayout(buttons);
    // At least 520 by 320 pixels, and larger when the layout's size hint asks for more.
    resize(std::max(520, sizeHint().width()), std::max(320, sizeHint().height()));

    // Only with the main window as parent does the dialog get a connection. Otherwise fvDb stays
    // null until setDatabase, and p_UploadUserFor then receives an empty user and returns no
    // right.
    if (auto* main = qobject_cast<TfrmMain*>(parent))
        fvDb = &main->dbQxr;
}

bool TfrmErr::eventFilter(QObject* watched, QEvent* event)
{
    // Only a left-button release counts as a click. It is consumed so the label handles it no
    // further; every other event goes to QDialog's own filter.
    if (event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        if (watched == labQxrMail) {
            labQxrMailClick();
            return true;
        }
        if (watched == labQxrWeb) {
            labQxrWebClick();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Uses whatever connection fvDb holds at the moment of the click, which may be null.
void TfrmErr::btnMailClick() { p_SendFailedDatabases(fvDb); }

void TfrmErr::labQxrMailClick()
{
    namespace s = qd::platform::settings;
    TQDSystem::p_SendMapiMail(s::makerEmail(), s::makerName(), QStringLiteral("Aktualizace Zhevor"),
        QString(), QString(), true, false);
}

void TfrmErr::labQxrWebClick() { TQDSystem::p_ShellOpen(qd::platform::settings::makerWeb()); }

// Example: " sysdba " trims to "sysdba", matches case-insensitively and yields "admin"; "admin" or
// an empty name yields an empty string.
QString p_UploadUserFor(const QString& pConnectionUser)
{
    // Any other user, also a database user that happens to be called
    // "admin", gets no right at all.
    return pConnectionUser.trimmed().compare(QLatin1String("SYSDBA"), Qt::CaseInsensitive) == 0
        ? QStringLiteral("admin")
        : QString();
}

void p_SendFailedDatabases(qd::fb::Database* pDb)
{
    try {
        QStringList databases;
        QStringList others;
        // Empty names in FailedDatabases are skipped; the script logs are passed as they are.
        for (const QString& name : std::as_const(Upg.FailedDatabases))
            if (!name.isEmpty())
                databases << name;
        for (const QString& log : std::as_const(Upg.FailedScriptLogs))
            others << log;
        // The connection's own user, else the user it is set up with.
        QString user;
        // p_GetDbUser asks the connection first. When that gives nothing, the last user_name= line
        // of DBParams wins (matched ignoring case), and its value is everything after the key's 10
        // characters.
        if (pDb) {
            user = p_GetDbUser(pDb);
            if (user.isEmpty())
                for (const QString& line : std::as_const(pDb->DBParams))
                    if (line.trimmed().startsWith(QLatin1String("user_name="), Qt::CaseInsensitive))
                        user = line.trimmed().mid(10);
        }
        // What failed travels with the files as the error description, so
        // the support sees it without opening the logs.
        QStringList description { QStringLiteral("Seznam chybně zaktualizovaných databází: ") };
        // Only each database's file name goes into the description. Backslashes become slashes
        // first so that QFileInfo splits Windows paths on every platform; "C:\data\db.fdb" gives
        // "db.fdb".
        for (const QString& name : std::as_const(databases))
            description << QFileInfo(QString(name).replace(QLatin1Char('\\'), QLatin1Char('/'))).fileName();
        QStringList messages;
        for (const QString& message : std::as_const(Upg.FailureMessages))
            if (!message.isEmpty())
                messages << message;
        // A blank line separates the names from the non-empty failure messages; with no messages,
        // the description holds only the heading and the names.
        if (!messages.isEmpty())
            description << QString() << messages;
        p_ZipOrSendDatabase(&databases, &others, p_UploadUserFor(user), QStringLiteral("RAVNEL"), false,
            QString(), description.join(QStringLiteral("\r\n")));
    } catch (const std::exception& e) {
        p_ErrorBox(QStringLiteral("Při odesílání databází firme QUELTAR s.r.o. došlo k chybě: \r\n\r\n")
            + qd::exceptionText(e));
    }
}
