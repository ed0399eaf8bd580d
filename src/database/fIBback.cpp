/*
 * Backs up a Firebird database into a file or restores it from one through the Firebird service
 * manager, echoing the service's output lines into the progress memo. p_Design titles, shows and
 * places every part from fvBackup, fvLocal and fvSilentMode each time the dialog is shown or the
 * hidden backup/restore selector changes. btnZalohaClick checks the file name and asks its
 * questions, then runs p_DbZaloha or p_DbObnova and closes with mrOk, mrAbort or mrCancel. A local
 * backup is written under a temporary name, optionally proof-restored into a scratch copy, synced
 * and renamed. A restore always lands in a scratch copy first, and only then replaces the live
 * database.
 */
#include "database/fIBback.h"

#include "all/QDfunc/QDfunc.h"
#include "all/qderror/qderror.h"
#include "controls/ACheckBox.h"
#include "controls/AEdit.h"
#include "controls/AImage.h"
#include "controls/ARadioButton.h"
#include "controls/ASpeedButton.h"
#include "controls/dQxrImgList.h"
#include "database/QDMaint.h"
#include "database/QDParams.h"
#include "database/QDUpgradeState.h"
#include "platform/files/appsettings.h"
#include "platform/files/newfile.h"
#include "platform/firebird/fbdb.h"
#include "platform/msgbox/msgbox.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTextDocument>

#include <algorithm>
#include <vector>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// CR LF joins the lines and paragraphs of the message box texts.
const QString kNl = QStringLiteral("\r\n");
// Client width from which every horizontal size is derived, e.g. the server field is 444 - 16 -
// 152 = 276 pixels wide.
constexpr int kFormWidth = 444;
// The status bar and the button row are placed from the bottom by this height, e.g. a 413-pixel
// client puts the status bar at y 394 and the buttons at 413 - 19 - 36 = 358.
constexpr int kStatusHeight = 19;

// The upgrade state of a database file through a private connection (a
// server's name as host and port), read as a database of pArchive's kind,
// with its version as shown. Rows that cannot be read leave the version
// text alone, shown as such: "nothing owed" would be a guess.
struct ShownState {
    // The state as read, used for the plain-version comparison.
    TDbUpgradeState state;
    // The version text as shown to the person in the downgrade question.
    QString shown;
};
ShownState upgradeStateOf(const QString& pPath, const QString& pHost, const QString& pPort,
    const QString& pUser, const QString& pPassword, bool pArchive)
{
    qd::fb::Database db;
    db.DBParams
        = QStringList { QStringLiteral("user_name=") + pUser, QStringLiteral("password=") + pPassword };
    // With a host the name becomes "host/port:path", or "host:path" without a port, e.g. "srv",
    // "3051", "/data/a.fdb" gives "srv/3051:/data/a.fdb"; an empty host leaves the bare path for a
    // local open.
    db.DatabaseName = pHost.isEmpty()
        ? pPath
        : pHost + (pPort.isEmpty() ? QString() : QLatin1Char('/') + pPort) + QLatin1Char(':') + pPath;
    try {
        // The full upgrade state is tried first; any exception from it is only logged and the
        // version is then read the simpler way below.
        ShownState result { p_ReadUpgradeState(&db, pArchive), {} };
        result.shown = result.state.shownVersion();
        return result;
    } catch (const std::exception& e) {
        qWarning("upgrade state of %s: %s", qUtf8Printable(pPath), qUtf8Printable(qd::exceptionText(e)));
    }
    // Fallback: only the version string is read with the same credentials and turned into a state.
    const QString version = p_GetDbVersionOf(pPath, pHost, pPort, pUser, pPassword);
    ShownState result { p_VersionStateOf(version), {} };
    // A readable version gets its "unread" display form; otherwise the raw text is shown
    // unchanged.
    result.shown = result.state.readable() ? p_ShownVersionUnread(version) : version;
    return result;
}

// Disables widgets for the length of a run and enables them again however it
// ends.
class DisableGuard {
public:
    // Every listed widget is disabled at once; the list is copied so it outlives the initializer
    // list.
    DisableGuard(std::initializer_list<QWidget*> widgets)
        : widgets_(widgets)
    {
        for (QWidget* w : widgets_)
            w->setEnabled(false);
    }
    // Runs on every way out of the guarded scope, including exception unwinding, and sets each
    // listed widget enabled.
    ~DisableGuard()
    {
        for (QWidget* w : widgets_)
            w->setEnabled(true);
    }
    // Not copyable, so the widgets are re-enabled by one destructor only.
    DisableGuard(const DisableGuard&) = delete;
    DisableGuard& operator=(const DisableGuard&) = delete;

private:
    std::vector<QWidget*> widgets_;
};

// A private scratch copy beside a database on the server.
QString scratchCopyOf(const QString& database)
{
    QString server, folder, file, ext;
    // Only the folder and extension of the split connection are used; the server and file name
    // parts are dropped.
    p_SplitDbConnection(database, server, folder, file, ext);
    return p_PrivateScratchCopyPath(folder, ext);
}

// "A:" of "a:\zaloha.gbk"; empty for paths without a drive.
QString driveOf(const QString& path)
{
    // Needs a letter followed by a colon: "a:\zaloha.gbk" gives "A:", while "/home/x.gbk" or "1:x"
    // give an empty string.
    if (path.size() >= 2 && path.at(1) == QLatin1Char(':') && path.at(0).isLetter())
        return path.left(2).toUpper();
    return {};
}

// The temporary backup file, made before the service writes into it (the
// service keeps the mode of a file that exists) under a name of its own,
// never in place of anything: the database file's mode without execute
// bits, never wider; 0600 when that mode cannot be read.
void p_CreatePrivateBackupFile(const QString& path, const QString& database)
{
    struct stat st { };
    mode_t mode = 0600;
    // If the database file cannot be stat'ed, 0600 stays.
    if (::stat(QFile::encodeName(database).constData(), &st) == 0)
        mode = st.st_mode & 0666;
    try {
        qd::platform::createNewEmptyFile(path, mode);
    } catch (const qd::platform::FilesError& e) {
        // The file-layer error is rethrown as qd::Exception carrying the same text, so the
        // backup's error handling reports it like any other run failure.
        throw qd::Exception(QString::fromStdString(e.what()));
    }
}

// Sets the object name and hands back the same pointer, so a widget is created, named and stored
// in one expression.
template <typename W> W* named(W* w, const char* name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

} // namespace

// Modal login prompt prefilled with the given values. On OK it writes the trimmed user name and
// the untrimmed password back; on Storno it leaves both untouched and returns false.
bool p_AskServiceLogin(QString& pUser, QString& pPassword, QWidget* pParent)
{
    QDialog dlg(pParent);
    dlg.setObjectName(QStringLiteral("frmLogin"));
    dlg.setWindowTitle(QStringLiteral("Přihlášení k databázovému serveru"));
    auto* form = new QFormLayout(&dlg);
    auto* user = new QLineEdit(pUser, &dlg);
    user->setObjectName(QStringLiteral("edtUser"));
    auto* password = new QLineEdit(pPassword, &dlg);
    password->setObjectName(QStringLiteral("edtPassword"));
    password->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("Uživatel"), user);
    form->addRow(QStringLiteral("Heslo"), password);
    auto* buttons = new QDialogButtonBox(&dlg);
    buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Storno"), QDialogButtonBox::RejectRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    form->addRow(buttons);
    // When a user name is already known, only the password remains to be typed.
    if (pUser.isEmpty())
        user->setFocus();
    else
        password->setFocus();
    if (qd::platform::execModal(dlg) != QDialog::Accepted)
        return false;
    pUser = user->text().trimmed();
    pPassword = password->text();
    return true;
}

TfrmIBback::TfrmIBback(QWidget* AOwner)
    : QDialog(AOwner)
{
    setObjectName(QStringLiteral("frmIBback"));
    // Fixed-size window with a title bar only, so the absolute geometry below cannot be stretched.
    setWindowFlags(
        Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setWindowTitle(QStringLiteral("Záloha dat"));

    GroupBox1 = named(new QGroupBox(this), "GroupBox1");
    Label1 = named(new QLabel(QStringLiteral("Název serveru"), GroupBox1), "Label1");
    edtServerName = named(new TAEdit(GroupBox1), "edtServerName");
    // Server and database are shown for information only; the caller's fields decide what is
    // backed up.
    edtServerName->setReadOnly(true);
    Label2 = named(new QLabel(QStringLiteral("Umístění databáze"), GroupBox1), "Label2");
    edtDatabaseFile = named(new TAEdit(GroupBox1), "edtDatabaseFile");
    edtDatabaseFile->setReadOnly(true);

    boxFile = named(new QGroupBox(this), "boxFile");
    Label3 = named(new QLabel(QStringLiteral("Umístění a název souboru"), boxFile), "Label3");
    edtBackupFile = named(new TAEdit(boxFile), "edtBackupFile");
    btnDlg = named(new TASpeedButton(boxFile), "btnDlg");
    btnDlg->setFlat(true);
    btnDlg->setToolTip(QStringLiteral("Volba zálohovacího adresáře"));
    pnlTip = named(new QFrame(boxFile), "pnlTip");
    imgTip = named(new TAImage(pnlTip), "imgTip");
    memTip = named(new QPlainTextEdit(pnlTip), "memTip");
    memTip->setReadOnly(true);
    memTip->setFrameShape(QFrame::NoFrame);
    // The tip in the dialog's own face, no margins and no scroll bars: the
    // panel is made as tall as the wrapped lines need (p_Design).
    memTip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memTip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memTip->document()->setDocumentMargin(0);
    memTip->setPlainText(
        QStringLiteral("Cesta k zálohovacímu souboru je vždy lokální. Nalézá se vždy na serveru, \n"
                       "tedy na stejném počítači, kde je umístěn i soubor databáze. \n"
                       "Např. \"C:\\Data\\záloha\\zhevor.gbk\"."));

    boxPrubeh = named(new QGroupBox(this), "boxPrubeh");
    memBackup = named(new QPlainTextEdit(boxPrubeh), "memBackup");
    memBackup->setReadOnly(true);
    boxSilent = named(new TACheckBox(QStringLiteral("Tichý režim"), boxPrubeh), "boxSilent");

    chkKontrolaZalohy = named(
        new TACheckBox(QStringLiteral("Po dokončení zkontrolovat zálohu"), this), "chkKontrolaZalohy");
    // The proof restore after a backup is on unless the person clears it.
    chkKontrolaZalohy->setChecked(true);
    bvlTyp = named(new QFrame(this), "bvlTyp");
    bvlTyp->setFrameShape(QFrame::StyledPanel);
    btnBezpec = named(new TARadioButton(QStringLiteral("Bezpečná obnova"), this), "btnBezpec");
    // The safe restore, with its version check, is the default choice.
    btnBezpec->setChecked(true);
    btnFast = named(new TARadioButton(QStringLiteral("Rychlá obnova"), this), "btnFast");

    btnZaloha = named(new QPushButton(QStringLiteral("Zálohovat"), this), "btnZaloha");
    btnStorno = named(new QPushButton(QStringLiteral("Storno"), this), "btnStorno");
    // With autoDefault off, neither button becomes the dialog's default that Enter would press
    // from an edit field.
    btnZaloha->setAutoDefault(false);
    btnStorno->setAutoDefault(false);

    grpBack = named(new QGroupBox(this), "grpBack");
    // Ids 0 and 1 match fvBackup true and false in grpBackClick; the box is hidden, so the item is
    // normally set only by p_Design.
    grpBackItems = new QButtonGroup(this);
    auto* itemBackup = named(new TARadioButton(QStringLiteral("Záloha dat"), grpBack), "grpBackItem0");
    auto* itemRestore = named(new TARadioButton(QStringLiteral("Obnova dat"), grpBack), "grpBackItem1");
    grpBackItems->addButton(itemBackup, 0);
    grpBackItems->addButton(itemRestore, 1);
    itemBackup->setGeometry(8, 16, 120, 20);
    itemRestore->setGeometry(8, 36, 120, 20);
    grpBack->setVisible(false);

    StatusBar1 = named(new QStatusBar(this), "StatusBar1");
    StatusBar1->setSizeGripEnabled(false);
    beBottom = named(new QFrame(this), "beBottom");
    beBottom->setFrameShape(QFrame::HLine);
    beBottom->setFrameShadow(QFrame::Sunken);

    // Button and tip images are set only when the shared image list module exists.
    if (dmQxrImgList) {
        btnDlg->setImages(dmQxrImgList->imgList16);
        btnDlg->setImageIndex(TdmQxrImgList::idxOpenDialog);
        imgTip->setImageList(dmQxrImgList->imgList16);
        imgTip->setImageIndex(TdmQxrImgList::idxHint);
    }

    // The parts that keep their place whatever the direction and mode.
    GroupBox1->setGeometry(8, 8, kFormWidth - 16, 84);
    // Label and field rows inside the database group: labels 124 wide at x 12, fields from x 140.
    Label1->setGeometry(12, 22, 124, 16);
    edtServerName->setGeometry(140, 18, kFormWidth - 16 - 152, 22);
    Label2->setGeometry(12, 52, 124, 16);
    edtDatabaseFile->setGeometry(140, 48, kFormWidth - 16 - 152, 22);
    Label3->setGeometry(12, 20, 200, 16);
    edtBackupFile->setGeometry(12, 38, kFormWidth - 16 - 56, 22);
    btnDlg->setGeometry(kFormWidth - 16 - 38, 37, 24, 24);
    imgTip->setGeometry(0, 0, 20, 20);

    // The lambdas route the buttons to the handler methods, which close the dialog with the form's
    // own result codes.
    connect(btnZaloha, &QPushButton::clicked, this, [this] { btnZalohaClick(); });
    connect(btnStorno, &QPushButton::clicked, this, [this] { btnStornoClick(); });
    connect(btnDlg, &QToolButton::clicked, this, [this] { btnDlgClick(); });
    // Clicks on the selector are ignored while p_Design is setting its item.
    connect(grpBackItems, &QButtonGroup::idClicked, this, [this](int id) {
        if (!fvDesigning)
            grpBackClick(id);
    });
    // Starts on the backup item; p_Design corrects it on show.
    setBackItem(0);
}

TfrmIBback::~TfrmIBback() = default;

// -1 when no item is checked.
int TfrmIBback::grpBackItemIndex() const { return grpBackItems->checkedId(); }

void TfrmIBback::setBackItem(int pItemIndex)
{
    // An index without a button is ignored.
    if (auto* b = grpBackItems->button(pItemIndex))
        b->setChecked(true);
}

void TfrmIBback::showEvent(QShowEvent* event)
{
    // The layout is redone on each show, so fields set by the caller between construction and exec
    // take effect.
    QDialog::showEvent(event);
    FormShow();
}

void TfrmIBback::reject()
{
    // Escape and the window's close button count as Storno.
    done(mrCancel);
}

void TfrmIBback::FormShow() { p_Design(); }

void TfrmIBback::p_Design()
{
    // The selector's handler stays quiet while the layout sets its item.
    fvDesigning = true;
    // A local database shows a fixed Czech label instead of the empty server name.
    edtServerName->setText(fvLocal ? QStringLiteral("Lokální počítač") : fvServer);
    bool tip = false;
    if (fvBackup) {
        GroupBox1->setTitle(QStringLiteral("Zálohovaná databáze"));
        boxFile->setTitle(QStringLiteral("Zálohovací soubor"));
        setBackItem(0);
        btnZaloha->setText(QStringLiteral("Zálohovat"));
        boxPrubeh->setTitle(QStringLiteral("Průběh zálohování"));
        setWindowTitle(QStringLiteral("Záloha dat"));
    } else {
        GroupBox1->setTitle(QStringLiteral("Obnovovaná databáze"));
        boxFile->setTitle(QStringLiteral("Soubor pro obnovu databáze"));
        setBackItem(1);
        btnZaloha->setText(QStringLiteral("Obnovit"));
        boxPrubeh->setTitle(QStringLiteral("Průběh obnovy dat"));
        setWindowTitle(QStringLiteral("Obnova dat ze zálohy"));
        // The tip about server-side paths appears only when restoring on a server.
        tip = !fvLocal;
    }
    pnlTip->setVisible(tip);

    // Window 464 or 447 pixels high with its frame: client 430 or 413, and
    // more when the tip's wrapped lines need it in the fonts at hand.
    const int tipWidth = kFormWidth - 16 - 24 - 22;
    const int tipHeight = std::max(42,
        memTip->fontMetrics()
                .boundingRect(QRect(0, 0, tipWidth - 6, 10000), Qt::TextWordWrap, memTip->toPlainText())
                .height()
            + 6);
    pnlTip->setGeometry(12, 66, kFormWidth - 16 - 24, tipHeight);
    memTip->setGeometry(22, 0, tipWidth, tipHeight);
    // Without the tip the file box is 73 high and the client 413; with a 42-pixel tip the box is
    // 66 + 42 + 5 = 113 and the client 413 + 40 = 453.
    const int fileHeight = tip ? 66 + tipHeight + 5 : 73;
    const int clientHeight = tip ? 413 + fileHeight - 73 : 413;
    setFixedSize(kFormWidth, clientHeight);
    boxFile->setGeometry(8, 100, kFormWidth - 16, fileHeight);
    StatusBar1->setGeometry(0, clientHeight - kStatusHeight, kFormWidth, kStatusHeight);
    // 36 pixels above the status bar, e.g. 358 on a 413 client, with the bevel 8 above at 350.
    const int buttonsTop = clientHeight - kStatusHeight - 36;
    beBottom->setGeometry(8, buttonsTop - 8, kFormWidth - 16, 2);
    btnZaloha->setGeometry(kFormWidth - 8 - 2 * 80 - 6, buttonsTop, 80, 28);
    btnStorno->setGeometry(kFormWidth - 8 - 80, buttonsTop, 80, 28);
    chkKontrolaZalohy->setGeometry(12, buttonsTop + 4, 250, 22);
    // The restore choice as wide as its texts need, on a row of its own
    // above the bottom bevel: beside the buttons it would touch them.
    const int bezpecWidth = btnBezpec->sizeHint().width() + 4;
    const int fastWidth = btnFast->sizeHint().width() + 4;
    // The restore choice sits 44 pixels above the buttons, e.g. at 314, between the progress box
    // and the bevel.
    const int typTop = buttonsTop - 8 - 6 - 30;
    btnBezpec->setGeometry(14, typTop + 4, bezpecWidth, 22);
    btnFast->setGeometry(14 + bezpecWidth + 12, typTop + 4, fastWidth, 22);
    // The bevel's width ends 8 pixels right of the fast-restore button, whatever its text width.
    bvlTyp->setGeometry(8, typTop, btnFast->geometry().right() + 8 - 8 + 1, 30);
    const int progressTop = 100 + fileHeight + 8;
    // With a 73-pixel file box progress starts at 181; a backup ends it at 334 (room for the check
    // box row), a restore at 306 above the restore choice.
    const int progressBottom = fvBackup ? buttonsTop - 8 - 16 : typTop - 8;
    boxPrubeh->setGeometry(8, progressTop, kFormWidth - 16, progressBottom - progressTop);
    // The memo leaves 52 pixels at the bottom of the box for the silent-mode check box.
    memBackup->setGeometry(10, 20, kFormWidth - 36, boxPrubeh->height() - 52);
    boxSilent->setGeometry(10, boxPrubeh->height() - 28, 200, 22);

    btnBezpec->setVisible(!fvBackup);
    btnFast->setVisible(!fvBackup);
    bvlTyp->setVisible(!fvBackup);
    chkKontrolaZalohy->setVisible(fvBackup);

    // Only the two normal modes and smShowDisabled change the enabled state; the other modes keep
    // it as it is.
    switch (fvSilentMode) {
    case smNormal:
    case smNormalNoProgress:
        edtServerName->setEnabled(true);
        edtDatabaseFile->setEnabled(true);
        edtBackupFile->setEnabled(true);
        // The file dialog browses this computer, so it is offered only for a local database.
        btnDlg->setEnabled(fvLocal);
        grpBack->setEnabled(true);
        if (fvSilentMode == smNormalNoProgress)
            boxSilent->setChecked(true);
        btnZaloha->setFocus();
        break;
    case smShowDisabled:
        edtServerName->setEnabled(false);
        edtDatabaseFile->setEnabled(false);
        edtBackupFile->setEnabled(false);
        btnDlg->setEnabled(false);
        grpBack->setEnabled(false);
        btnZaloha->setFocus();
        break;
    case smShowGo:
    case smShowGoNoSuccessInfo:
    case smSilent:
        break;
    }
    // From here on selector clicks reach grpBackClick again.
    fvDesigning = false;
}

// Empty host means the service manager is attached locally.
QString TfrmIBback::serviceHost() const
{
    // The embedded engine serves a database on this computer.
    return fvLocal ? QString() : fvServer;
}

qd::fb::ServiceLineCallback TfrmIBback::memoLines(bool pTranslate)
{
    // Untranslated lines go to the memo as they are. Translated ones skip blank lines and pass
    // through p_GbakDisplayLine, and events are processed after each line so the memo repaints
    // during a long run. The callback returns true for every line.
    return [this, pTranslate](const QString& line) {
        if (!pTranslate) {
            memBackup->appendPlainText(line);
        } else if (!line.trimmed().isEmpty()) {
            memBackup->appendPlainText(p_GbakDisplayLine(line));
        }
        QCoreApplication::processEvents();
        return true;
    };
}

bool TfrmIBback::p_EnsureLogin()
{
    // The embedded engine serves a local database without authentication.
    if (fvLocal || (!fvUserName.isEmpty() && !fvPassword.isEmpty()))
        return true;
    if (p_AskServiceLogin(fvUserName, fvPassword, this))
        return true;
    // Cancelling the login is reported here, so callers only return false.
    p_WarningBox(QStringLiteral("Přihlášení k databázovému serveru bylo zrušeno, akce nebyla provedena."));
    return false;
}

bool TfrmIBback::p_DbZaloha()
{
    // fvLastError stays empty on success and holds the shown text on any failure.
    fvLastError.clear();
    if (!p_EnsureLogin()) {
        fvLastError = QStringLiteral("Přihlášení k databázovému serveru bylo zrušeno.");
        return false;
    }
    // The whole dialog is disabled during the run, on top of the button guard in btnZalohaClick.
    DisableGuard disabled({ this });
    fvBackupFile = edtBackupFile->text();
    memBackup->clear();
    bool checking = false;
    // A local backup is written under a temporary name of its own beside the
    // final one, written out to the disk and renamed only when it (and its
    // check) succeeded: a run that is killed or fails never leaves a file
    // that looks like a backup, and the final name never replaces a file
    // (unless the person chose to overwrite it). It never gets a wider mode
    // than the database file.
    const QString target = fvLocal
        ? fvBackupFile + QLatin1Char('.') + qd::platform::uniqueRunToken() + QStringLiteral(".qdpart")
        : fvBackupFile;
    bool created = false;
    // Removes only the temporary file this run created, never anything that existed before.
    const auto dropPartial = [&] {
        if (fvLocal && created && QFileInfo::exists(target))
            QFile::remove(target);
    };
    try {
        if (fvLocal) {
            p_CreatePrivateBackupFile(target, fvDatabase);
            // Set only after creation succeeded, so a failed creation never removes another file.
            created = true;
        }
        qd::fb::ServiceManager svc(serviceHost(), fvUserName, fvPassword);
        // The stall limit comes from the application settings.
        svc.StallSeconds = qd::platform::settings::serviceStallSeconds();
        svc.Attach();
        memBackup->appendPlainText(QStringLiteral("Záloha databáze"));
        qd::fb::BackupOptions bo = fvBackOptions;
        // Silent mode turns off verbose output, leaving fewer lines in the memo.
        bo.verbose = !boxSilent->isChecked();
        svc.Backup(fvDatabase, target, bo, memoLines(true));
        if (chkKontrolaZalohy->isChecked()) {
            checking = true;
            memBackup->appendPlainText(QStringLiteral("Kontrola zálohy databáze"));
            qd::fb::RestoreOptions ro = fvRestOptions;
            ro.verbose = !boxSilent->isChecked();
            // The proof restore goes into a scratch copy of ours, created
            // anew under a private name and gone afterwards.
            ro.replace = false;
            // A local scratch path sits beside the database file; a server one is built from the
            // database's folder and extension.
            const QString scratch = fvLocal ? p_LocalScratchPath(fvDatabase) : scratchCopyOf(fvDatabase);
            const auto dropScratch = [&] {
                if (!fvLocal)
                    p_DropServerScratch(fvServer, scratch, fvUserName, fvPassword);
                else if (QFileInfo::exists(scratch))
                    QFile::remove(scratch);
            };
            // The scratch copy is dropped on both ways out, and the error is rethrown with
            // checking still true so the message names the check.
            try {
                svc.Restore(target, scratch, ro, memoLines(true));
            } catch (const std::exception&) {
                dropScratch();
                throw;
            }
            dropScratch();
        }
        // The service is detached before the local file is synced and renamed.
        svc.Detach();
        if (fvLocal) {
            // On the disk before anything may change in the database.
            try {
                qd::platform::syncFileAndFolder(target);
                // Replacing is allowed only after the person agreed to overwrite in
                // btnZalohaClick; rename then replaces the old backup in one step.
                if (fvReplaceAllowed) {
                    if (::rename(QFile::encodeName(target).constData(),
                            QFile::encodeName(fvBackupFile).constData())
                        != 0)
                        throw qd::Exception(
                            QStringLiteral("Zálohu nelze přejmenovat na %1: %2")
                                .arg(fvBackupFile, QString::fromLocal8Bit(std::strerror(errno))));
                    // The final name is synced too, so the rename itself reaches the disk.
                    qd::platform::syncFileAndFolder(fvBackupFile);
                } else {
                    // Without permission a no-replace rename is used, so a file that appeared
                    // meanwhile is not silently replaced.
                    qd::platform::renameNoReplace(target, fvBackupFile);
                }
            } catch (const qd::platform::FilesError& e) {
                throw qd::Exception(QString::fromStdString(e.what()));
            }
        }
        return true;
    } catch (const std::exception& e) {
        // Any failure, including the rename, removes the temporary file; the message depends on
        // whether the backup or its check failed.
        dropPartial();
        fvLastError = p_ErrorMessage(checking ? QStringLiteral("Chyba při kontrole zálohy databáze!")
                                              : QStringLiteral("Chyba při záloze databáze!"),
            e);
        p_WarningBox(fvLastError);
        return false;
    }
}

bool TfrmIBback::p_DbObnova()
{
    // Unlike the backup, a restore records no fvLastError.
    if (!p_EnsureLogin())
        return false;
    DisableGuard disabled({ this });
    fvBackupFile = edtBackupFile->text();
    memBackup->clear();
    bool overwriting = false;
    // A local restore goes into a scratch file of ours that is swapped in at
    // the end; on every other way out it is removed.
    const QString localScratch = fvLocal ? p_LocalScratchPath(fvDatabase) : QString();
    bool swapped = false;
    const auto removeScratch = [&] {
        if (fvLocal && !swapped && QFileInfo::exists(localScratch))
            QFile::remove(localScratch);
    };
    try {
        qd::fb::ServiceManager svc(serviceHost(), fvUserName, fvPassword);
        svc.StallSeconds = qd::platform::settings::serviceStallSeconds();
        svc.Attach();
        qd::fb::RestoreOptions ro = fvRestOptions;
        ro.verbose = !boxSilent->isChecked();
        // replace is used only by the final overwrite on a server; the scratch restore below uses
        // a copy with it cleared.
        ro.replace = true;
        const bool safe = btnBezpec->isChecked();
        // Both ways go through the scratch copy first: the live database is
        // replaced only by a backup that has just restored cleanly.
        memBackup->appendPlainText(
            safe ? QStringLiteral("Bezpečná obnova databáze") : QStringLiteral("Obnova databáze"));
        const QString scratch = fvLocal ? localScratch : scratchCopyOf(fvDatabase);
        qd::fb::RestoreOptions scratchOptions = ro;
        scratchOptions.replace = false; // a new file of its own
        // A server's scratch copy is dropped however the restore ends.
        struct TServerScratch {
            TfrmIBback* frm;
            QString path;
            ~TServerScratch()
            {
                if (!frm->fvLocal)
                    p_DropServerScratch(frm->fvServer, path, frm->fvUserName, frm->fvPassword);
            }
        } serverScratch { this, scratch };
        // The backup is proved by restoring it into the scratch copy before anything touches the
        // live database.
        svc.Restore(fvBackupFile, scratch, scratchOptions, memoLines(true));
        svc.Detach();
        if (safe) {
            // fvServer carries the port already; the version reader adds it
            // from its own argument.
            const QString host = fvLocal ? QString() : fvServer.section(QLatin1Char('/'), 0, 0);
            const QString port = fvLocal ? QString() : fvPort;
            QString server, folder, file, ext;
            p_SplitDbConnection(fvDatabase, server, folder, file, ext);
            // The live database's path rebuilt without its server part, for the version reads.
            const QString dbPath = ext.isEmpty() ? folder + file : folder + file + QLatin1Char('.') + ext;
            // Compared by their plain versions: a database whose upgrade
            // to v still owes work ("<v>_post", owed rows) is at v. The
            // copy is read as what it is a copy of (its name has no year).
            std::uint16_t year = 0;
            // The archive kind is taken from the live database's name and used for both reads.
            const bool archive = p_ArchiveYearOf(dbPath, year);
            const ShownState copy = upgradeStateOf(scratch, host, port, fvUserName, fvPassword, archive);
            const ShownState current = upgradeStateOf(dbPath, host, port, fvUserName, fvPassword, archive);
            // A result of 1 (live database above the copy) means the restore would go back in
            // version, so the person is asked first.
            if (p_CompareVersionStrings(current.state.PlainVersion, copy.state.PlainVersion) == 1) {
                const QString q = QStringLiteral("Pokoušíte se obnovit ze zálohy databázi verze ")
                    + copy.shown + QStringLiteral(", která je starší než současná verze ") + current.shown
                    + QStringLiteral(". ")
                    + QStringLiteral("Bez aktualizace databáze nemusí program správně fungovat!") + kNl + kNl
                    + QStringLiteral("Přejete si přesto nyní pokračovat v obnově databáze?");
                // Declining removes a local scratch copy (a server one goes with serverScratch)
                // and returns false, so btnZalohaClick closes with mrAbort.
                if (p_QuestionBox(q) != IDYES) {
                    removeScratch();
                    return false;
                }
            }
        }
        if (fvLocal) {
            // The copy just restored is the one swapped in: one restore.
            p_SwapInRestoredDatabase(localScratch, fvDatabase);
            // After the swap the scratch path no longer belongs to this run, so removeScratch
            // leaves it.
            swapped = true;
        } else {
            // Set before the overwrite starts, so a failure from here on warns that the server
            // database may be damaged.
            overwriting = true;
            svc.Attach();
            // On a server the backup is restored a second time, now over the live database with
            // replace on.
            p_RestoreOverDatabase(svc, false, fvBackupFile, fvDatabase, ro, memoLines(true));
            svc.Detach();
        }
        return true;
    } catch (const std::exception& e) {
        removeScratch();
        QString text = p_ErrorMessage(QStringLiteral("Chyba při obnově databáze ze zálohy!"), e);
        // Before the overwrite step any failure has left the original database untouched, and the
        // message says so.
        if (!overwriting)
            text += kNl + kNl + QStringLiteral("Původní databáze zůstala beze změny.");
        else
            text += kNl + kNl
                + QStringLiteral("Obnova přes databázi na serveru se nezdařila, databáze může být poškozena.");
        p_WarningBox(text);
        return false;
    }
}

void TfrmIBback::btnZalohaClick()
{
    // Both buttons stay disabled for the whole click, including the questions and the run.
    DisableGuard buttons({ btnZaloha, btnStorno });
    const QString file = edtBackupFile->text();
    if (fvBackup) {
        if (file.isEmpty()) {
            p_InfoBox(QStringLiteral("Zadejte cestu k databázi."));
            edtBackupFile->setFocus();
            return;
        }
        // Reset on every click, so an earlier permission to overwrite never carries over.
        fvReplaceAllowed = false;
        // The existing file is checked only when no server is named, where the path is on this
        // computer.
        if (fvServer.isEmpty() && QFileInfo::exists(file)) {
            if (p_QuestionBox(QStringLiteral("Soubor se zálohou databáze již existuje.") + kNl
                    + QStringLiteral("Přejete si jej přepsat?"))
                != IDYES) {
                edtBackupFile->setFocus();
                return;
            }
            fvReplaceAllowed = true;
        }
        const QString drive = driveOf(file);
        // Drives A: and B: are refused for a backup target.
        if (drive == QLatin1String("A:") || drive == QLatin1String("B:")) {
            p_InfoBox(QStringLiteral("Zálohu databáze není možné provést na disketu."));
            edtBackupFile->setFocus();
            return;
        }
        // A failed backup has already shown its message, so the dialog just closes with mrAbort.
        if (!p_DbZaloha()) {
            done(mrAbort);
            return;
        }
        // The success box is left out only in smShowGoNoSuccessInfo mode.
        if (fvSilentMode != smShowGoNoSuccessInfo)
            p_InfoBox(QStringLiteral("Záloha databáze byla úspěšně dokončena."));
        done(mrOk);
        return;
    }

    if (file.isEmpty()) {
        p_InfoBox(QStringLiteral("Zadejte cestu k souboru se zálohou databáze."));
        edtBackupFile->setFocus();
        return;
    }
    const QString confirm
        = QStringLiteral(
              "Obnovou databáze ze zálohy vracíte databázi do stavu, v jakém byla při jejím pořízení.")
        + kNl + QStringLiteral("O všechny změny učiněné od této doby její obnovou přijdete!") + kNl + kNl
        + QStringLiteral("Přejete si obnovit databázi ze zálohy?");
    // The question defaults to Yes; any other answer leaves the dialog open.
    if (p_MessageBoxStr(confirm, QStringLiteral("Dotaz"), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON1)
        != IDYES)
        return;
    QString server, folder, dbFile, backupFile, ext;
    p_SplitDbConnection(edtDatabaseFile->text(), server, folder, dbFile, ext);
    p_SplitDbConnection(edtBackupFile->text(), server, folder, backupFile, ext);
    // Only the lowercased, trimmed file names are compared, e.g. database "zhevor" with backup
    // "zhevor_old" passes, while backup "zaloha" asks; an empty database name matches any backup.
    dbFile = dbFile.toLower().trimmed();
    backupFile = backupFile.toLower().trimmed();
    if (!backupFile.contains(dbFile)) {
        const QString q = QStringLiteral("Název zálohovacího souboru neodpovídá názvu hlavní databáze!") + kNl
            + QStringLiteral("Hrozí nebezpečí, že ze zálohy obnovíte nesprávnou databázi.") + kNl + kNl
            + QStringLiteral("Opravdu si přejete obnovit databázi?");
        if (p_QuestionBox(q) != IDYES)
            return;
    }
    // Success and failure both close the dialog, with mrOk or mrAbort.
    if (p_DbObnova()) {
        p_InfoBox(QStringLiteral("Obnova databáze ze zálohy byla úspěšně dokončena."));
        done(mrOk);
    } else {
        done(mrAbort);
    }
}

void TfrmIBback::btnStornoClick() { done(mrCancel); }

void TfrmIBback::btnDlgClick()
{
    QFileDialog dlg(this);
    dlg.setNameFilter(QStringLiteral("Zálohovací soubor FIREBIRD (*.gbk *.ibk *.fbk)"));
    // The gbk suffix is added when the chosen name has none.
    dlg.setDefaultSuffix(QStringLiteral("gbk"));
    // A backup goes into a file that usually does not exist yet; a restore
    // needs one that does.
    if (fvBackup) {
        dlg.setAcceptMode(QFileDialog::AcceptSave);
        dlg.setFileMode(QFileDialog::AnyFile);
        // Overwriting is asked by the backup itself.
        dlg.setOption(QFileDialog::DontConfirmOverwrite);
    } else {
        dlg.setFileMode(QFileDialog::ExistingFile);
    }
    const QString current = edtBackupFile->text();
    // The dialog starts in the current file's folder, else in fvInitialDir, else in the database's
    // folder.
    QString dir;
    if (!current.isEmpty())
        p_ExtractDirPart(current, dir);
    else if (!fvInitialDir.isEmpty())
        dir = fvInitialDir;
    else
        p_ExtractDirPart(edtDatabaseFile->text(), dir);
    dlg.setDirectory(dir);
    if (!current.isEmpty())
        dlg.selectFile(current);
    if (qd::platform::execModal(dlg) != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return;
    // Qt returns forward slashes; the field shows native separators.
    edtBackupFile->setText(QDir::toNativeSeparators(dlg.selectedFiles().first()));
}

void TfrmIBback::grpBackClick(int pItemIndex)
{
    // Ignored while the dialog is hidden.
    if (!isVisible())
        return;
    // Only ids 0 (backup) and 1 (restore) change the mode; any other id leaves everything as it
    // is.
    if (pItemIndex == 0)
        fvBackup = true;
    else if (pItemIndex == 1)
        fvBackup = false;
    else
        return;
    p_Design();
}
