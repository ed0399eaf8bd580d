/*
 * A dialog for choosing a Firebird database on this computer or a remote one, entering the login
 * and testing the connection. p_FixFormSetting fills the controls from a connection, and
 * p_FixDatabaseSetting writes them back; p_DbConnectDialog runs the dialog modally between these
 * two calls and can then open the connection. Tests and the role list use the dialog's own
 * connection dbMain, which is closed after each use and again in the destructor. Connect errors
 * are sorted by p_ClassifyConnectError into a few known kinds with Czech messages. An event filter
 * on every child gives the dialog the keys first, and Ctrl+Shift+Alt+A unlocks the user name and
 * role fields.
 */
#include "database/fIBServer.h"

#include "database/QDRunLock.h"

#include "all/QDfunc/QDfunc.h"
#include "all/qderror/qderror.h"
#include "controls/AEdit.h"
#include "controls/AImage.h"
#include "controls/ARadioButton.h"
#include "controls/ASpeedButton.h"
#include "controls/dQxrImgList.h"
#include "controls/uAKomponenty.h"
#include "database/QDConnect.h"
#include "database/QDMaint.h"
#include "database/QDParams.h"
#include "database/QDRunLock.h"
#include "database/QDUpgradeState.h"
#include "database/QDdpi.h"
#include "platform/firebird/fbquery.h"
#include "platform/msgbox/msgbox.h"
#include "platform/registry/inifile.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QProcess>
#include <QPushButton>

namespace {

// CR LF, the line break of every message text here.
const QString kNl = QStringLiteral("\r\n");
// The .cfg section that holds the Local, Server and Database keys.
const QString kSection = QStringLiteral("IBServer");
// Fixed dialog width; p_Layout derives the group box width and the OK and Storno positions from
// it.
constexpr int kFormWidth = 380;

// The grey of the fields the user cannot change here.
QColor clInactiveCaptionText() { return QColor(212, 208, 200); }

// Sets the object name and returns the same pointer, so a widget is created and named in one
// assignment.
template <typename W> W* named(W* w, const char* name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

bool isLocalServer(const QString& server, const QString& port)
{
    // A port names a listener of its own: kept as a server connection.
    return port.isEmpty()
        && (server.isEmpty() || server.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
            || server == QLatin1String("127.0.0.1"));
}


} // namespace

// Case-insensitive substring tests in a fixed order, and the first match wins: a text holding both
// "unavailable resource" and "not found" is ServerNotRunning. Because "not found" is broad, any
// text without an earlier phrase that contains it becomes ServerNotInstalled.
TConnectFailure p_ClassifyConnectError(const QString& pErrorText)
{
    const QString t = pErrorText.toUpper();
    // The phrase is upper-cased as well, so both sides of the comparison are upper case.
    const auto has = [&](const char* phrase) { return t.contains(QString::fromLatin1(phrase).toUpper()); };
    if (has("Error while trying to open file"))
        return TConnectFailure::InvalidPath;
    if (has("Unsuccessful execution caused by an unavailable resource"))
        return TConnectFailure::ServerNotRunning;
    if (has("load library") || has("not found"))
        return TConnectFailure::ServerNotInstalled;
    if (has("is not a valid database"))
        return TConnectFailure::NotADatabase;
    if (has("Unsupported on-disk structure"))
        return TConnectFailure::NewerOds;
    return TConnectFailure::Other;
}

// A head line, then the reason for the kind; Other gives an empty string, so callers show their
// own text for it.
QString p_ConnectFailureText(
    TConnectFailure pKind, const QString& pServer, const QString& pPath, const QString& pDbName)
{
    const QString head = QStringLiteral("Připojení k databázi se nepodařilo.");
    switch (pKind) {
    case TConnectFailure::InvalidPath:
        // An empty server is shown as localhost, the server the path then refers to.
        return head + kNl + QStringLiteral("Zadaná cesta k databázi není platná.") + kNl
            + QStringLiteral("Název serveru: %1")
                  .arg(pServer.isEmpty() ? QStringLiteral("localhost") : pServer)
            + kNl + QStringLiteral("Cesta k databázi: %1").arg(pPath);
    case TConnectFailure::ServerNotRunning:
        return head + kNl
            + QStringLiteral(
                "Na počítači, na kterém je umístěna databáze, pravděpodobně není spuštěn FireBird server.");
    case TConnectFailure::ServerNotInstalled:
        return head + kNl
            + QStringLiteral("Na počítači, na kterém je umístěna databáze, pravděpodobně není nainstalován "
                             "FireBird server.");
    case TConnectFailure::NotADatabase:
        return head + kNl
            + QStringLiteral("Zvolený soubor není platný databázový soubor pro FireBird server!");
    case TConnectFailure::NewerOds:
        // This kind has a blank line between the head and the reason.
        return head + kNl + kNl
            + QStringLiteral("Databáze %1 byla vytvořena nebo reindexována s novější verzí FireBird.")
                  .arg(pDbName)
            + kNl + QStringLiteral("Přeinstalujte server FireBird.");
    case TConnectFailure::Other:
        break;
    }
    return {};
}

// A recognised failure gets a warning with the tailored text; anything else gets an error box with
// the exception's text.
void p_ShowConnectFailure(
    const std::exception& pError, const QString& pServer, const QString& pPath, const QString& pDbName)
{
    const TConnectFailure kind = p_ClassifyConnectError(qd::exceptionText(pError));
    if (kind != TConnectFailure::Other) {
        p_WarningBox(p_ConnectFailureText(kind, pServer, pPath, pDbName));
        return;
    }
    const QString text = p_ExceptionText(pError);
    // An exception text that contains this phrase is replaced by a message saying that the login
    // is not in the user list.
    if (text.contains(QLatin1String("Věta je uzamčena")))
        p_ErrorBox(QStringLiteral("Přihlašovací jméno a heslo nejsou definovány v seznamu uživatelů. "
                                  "Kontaktujte správce databáze!"));
    else
        p_ErrorBox(text);
}

// trMain is taken from dbMain's default transaction in the initialiser, so dbMain must be declared
// before trMain in the class.
TfrmIBServer::TfrmIBServer(QWidget* AOwner)
    : QDialog(AOwner)
    , trMain(dbMain.DefaultTransaction())
{
    setObjectName(QStringLiteral("frmIBServer"));
    setWindowTitle(QStringLiteral("Firebird Server nastavení"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint
        | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    // p_FixDatabaseSetting sets dialect 3 again on every connection it fills.
    dbMain.SQLDialect = 3;
    // Trying a database out attaches it: never one an upgrade run of
    // another process holds (the attachment could break that run's
    // reopening); the own run's database is this process's to try.
    dbMain.BeforeConnect = [this] {
        // The test against another process's run lock is made before every attach; a Busy result
        // throws with the lock's reason, so that reason is what the user sees.
        QString reason;
        if (!p_RunLockHeldByThisProcess(dbMain.DatabaseName)
            && p_TestRunLock(dbMain.DatabaseName, dbMain.DBParams, reason) == TRunLockResult::Busy)
            throw qd::Exception(reason);
    };

    boxUmisteni = named(new QGroupBox(QStringLiteral(" Umístění "), this), "boxUmisteni");
    btnLocal = named(new TARadioButton(QStringLiteral("Tento počítač"), boxUmisteni), "btnLocal");
    btnRemote = named(new TARadioButton(QStringLiteral("Vzdálený počítač"), boxUmisteni), "btnRemote");
    lblServer = named(new QLabel(QStringLiteral("Server:"), boxUmisteni), "lblServer");
    edtServer = named(new TAEdit(boxUmisteni), "edtServer");
    lblSoubor = named(new QLabel(QStringLiteral("Databáze:"), boxUmisteni), "lblSoubor");
    edtDatabase = named(new TAEdit(boxUmisteni), "edtDatabase");
    btnOpenDlg = named(new TASpeedButton(boxUmisteni), "btnOpenDlg");
    Image = named(new TAImage(this), "Image");
    imgZarovka = named(new TAImage(boxUmisteni), "imgZarovka");
    imgZarovka->setToolTip(QStringLiteral("Vzdálené připojení vyžaduje na straně serveru otevření portu pro "
                                          "síťovou komunikaci (standardně protokol TCP, "
                                          "číslo portu 3050).\r\nOvěřte, zda je povolena příslušná výjimka v "
                                          "zabezpečení, případně kontaktujte správce "
                                          "sítě."));
    boxUzivatel = named(new QGroupBox(QStringLiteral(" Uživatel "), this), "boxUzivatel");
    lblUzivatel = named(new QLabel(QStringLiteral("Uživatel:"), boxUzivatel), "lblUzivatel");
    edtUserName = named(new TAEdit(boxUzivatel), "edtUserName");
    lblHeslo = named(new QLabel(QStringLiteral("Heslo:"), boxUzivatel), "lblHeslo");
    edtPassword = named(new TAEdit(boxUzivatel), "edtPassword");
    edtPassword->setEchoMode(QLineEdit::Password);
    edtPassword->setStyleSheet(
        QStringLiteral("QLineEdit { lineedit-password-character: 183; font-weight: bold; }"));
    lblRole = named(new QLabel(QStringLiteral("Role:"), boxUzivatel), "lblRole");
    edtSqlRole = named(new QComboBox(boxUzivatel), "edtSqlRole");
    edtSqlRole->setEditable(true);
    Image1 = named(new TAImage(this), "Image1");
    btnOvlPanel = named(new TASpeedButton(this), "btnOvlPanel");
    btnOvlPanel->setToolTip(QStringLiteral("Otevřít ovládací panely"));
    btnCfgLoad = named(new TASpeedButton(this), "btnCfgLoad");
    btnCfgLoad->setToolTip(QStringLiteral("Načtení nastavení IB serveru z konfiguračního souboru"));
    btnCfgSave = named(new TASpeedButton(this), "btnCfgSave");
    btnCfgSave->setToolTip(QStringLiteral("Uložení nastavení IB serveru do konfiguračního souboru"));
    btnTest = named(new QPushButton(QStringLiteral("&Test"), this), "btnTest");
    btnOK = named(new QPushButton(QStringLiteral("&OK"), this), "btnOK");
    btnStorno = named(new QPushButton(QStringLiteral("&Storno"), this), "btnStorno");
    btnOK->setDefault(true);
    btnTest->setAutoDefault(false);
    btnStorno->setAutoDefault(false);

    // Icons only when the image-list module exists; the numbers are positions in its 16 and 32
    // pixel lists.
    if (dmQxrImgList) {
        btnOpenDlg->setImages(dmQxrImgList->imgList16);
        btnOpenDlg->setImageIndex(19);
        Image->setImageList(dmQxrImgList->imgList32);
        Image->setImageIndex(53);
        imgZarovka->setImageList(dmQxrImgList->imgList16);
        imgZarovka->setImageIndex(52);
        Image1->setImageList(dmQxrImgList->imgList32);
        Image1->setImageIndex(49);
        btnOvlPanel->setImages(dmQxrImgList->imgList16);
        btnOvlPanel->setImageIndex(269);
        btnCfgLoad->setImages(dmQxrImgList->imgList16);
        btnCfgLoad->setImageIndex(26);
        btnCfgSave->setImages(dmQxrImgList->imgList16);
        btnCfgSave->setImageIndex(115);
    }

    // Start in local mode and non-admin mode; p_FixFormSetting sets both again from the connection
    // it is given.
    btnLocal->setChecked(true);
    edtServer->setEnabled(false);
    lblServer->setEnabled(false);
    edtServer->setColor(clInactiveCaptionText());
    imgZarovka->setVisible(false);
    edtUserName->setEnabled(false);
    lblUzivatel->setEnabled(false);
    edtUserName->setColor(clInactiveCaptionText());
    // The role row stays hidden until the admin chord in FormKeyDown.
    lblRole->setVisible(false);
    edtSqlRole->setVisible(false);
    btnCfgLoad->setVisible(false);
    btnCfgSave->setVisible(false);
#ifndef Q_OS_WIN
    // The control panel is a Windows facility.
    btnOvlPanel->setVisible(false);
#endif

    connect(btnLocal, &QRadioButton::clicked, this, [this] { btnLocalClick(); });
    connect(btnRemote, &QRadioButton::clicked, this, [this] { btnRemoteClick(); });
    connect(btnOpenDlg, &QToolButton::clicked, this, [this] { btnOpenDlgClick(); });
    connect(btnOvlPanel, &QToolButton::clicked, this, [this] { btnOvlPanelClick(); });
    connect(btnCfgLoad, &QToolButton::clicked, this, [this] { btnCfgLoadClick(); });
    connect(btnCfgSave, &QToolButton::clicked, this, [this] { btnCfgSaveClick(); });
    connect(btnTest, &QPushButton::clicked, this, [this] { btnTestClick(); });
    // OK goes through the done override, which runs FormCloseQuery; Storno rejects with no checks.
    connect(btnOK, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });
    connect(btnStorno, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });

    // Key preview: the dialog sees every key before its controls do.
    for (QWidget* w : findChildren<QWidget*>())
        w->installEventFilter(this);
    // The loop reaches only children that exist at this point, including the combo's line edit,
    // which setEditable created; eventFilter relies on that edit being filtered.
    installEventFilter(this);

    // Only the height goes through TDpi::PrepoctiDpi; admin mode raises its base from 254 to 274.
    setFixedSize(kFormWidth, TDpi::PrepoctiDpi(254));
}

TfrmIBServer::~TfrmIBServer()
{
    // Closing errors are only logged, so the destructor never lets an FbError out.
    try {
        if (dbMain.Connected())
            dbMain.Close();
    } catch (const qd::fb::FbError& e) {
        qWarning().noquote() << "closing the test connection failed:" << e.message();
    }
}

void TfrmIBServer::resizeEvent(QResizeEvent* event)
{
    // setFixedSize and setFixedHeight raise resize events, so the layout follows every change
    // between the normal and admin heights.
    QDialog::resizeEvent(event);
    p_Layout();
}

// Absolute pixel positions; the children of a group box are placed relative to that box.
void TfrmIBServer::p_Layout()
{
    const int h = height();
    const int left = 52;
    const int boxWidth = kFormWidth - left - 8;
    Image->setGeometry(10, 16, 32, 32);
    boxUmisteni->setGeometry(left, 6, boxWidth, 104);
    btnLocal->setGeometry(10, 18, 120, 20);
    btnRemote->setGeometry(136, 18, 130, 20);
    imgZarovka->setGeometry(boxWidth - 26, 18, 16, 16);
    lblServer->setGeometry(10, 46, 64, 16);
    edtServer->setGeometry(78, 43, boxWidth - 88, 21);
    lblSoubor->setGeometry(10, 74, 64, 16);
    edtDatabase->setGeometry(78, 71, boxWidth - 88 - 26, 21);
    btnOpenDlg->setGeometry(boxWidth - 33, 70, 23, 23);

    const int userTop = 116;
    // The admin user box is 20 pixels taller so that the role row at y 71 fits inside it.
    const int userHeight = fvAdmin ? 96 : 76;
    Image1->setGeometry(10, userTop + 10, 32, 32);
    boxUzivatel->setGeometry(left, userTop, boxWidth, userHeight);
    lblUzivatel->setGeometry(10, 22, 64, 16);
    edtUserName->setGeometry(78, 19, boxWidth - 88, 21);
    lblHeslo->setGeometry(10, 48, 64, 16);
    edtPassword->setGeometry(78, 45, boxWidth - 88, 21);
    lblRole->setGeometry(10, 74, 64, 16);
    edtSqlRole->setGeometry(78, 71, boxWidth - 88, 21);

    // Buttons go 34 pixels above the bottom, but never closer than 8 pixels under the user box:
    // normally 116+76+8=200 against a height of 254-34=220 gives 220.
    const int buttonsTop = std::max(userTop + userHeight + 8, h - 34);
    btnOvlPanel->setGeometry(10, buttonsTop, 26, 26);
    // The configuration buttons sit one row above the control-panel button.
    btnCfgLoad->setGeometry(10, buttonsTop - 30, 26, 26);
    btnCfgSave->setGeometry(38, buttonsTop - 30, 26, 26);
    btnTest->setGeometry(left, buttonsTop, 80, 26);
    // Right-aligned: OK at 380-8-160-6=206 and Storno at 380-8-80=292.
    btnOK->setGeometry(kFormWidth - 8 - 2 * 80 - 6, buttonsTop, 80, 26);
    btnStorno->setGeometry(kFormWidth - 8 - 80, buttonsTop, 80, 26);
}

void TfrmIBServer::p_UpdateLocationControls()
{
    const bool remote = btnRemote->isChecked();
    imgZarovka->setVisible(remote);
    btnOpenDlg->setEnabled(!remote);
    lblServer->setEnabled(remote);
    edtServer->setEnabled(remote);
    edtServer->setColor(remote ? clWindow() : clInactiveCaptionText());
    // Every switch clears the server field, so callers that set a server must do so after calling
    // this.
    edtServer->clear();
}

void TfrmIBServer::btnLocalClick() { p_UpdateLocationControls(); }

void TfrmIBServer::btnRemoteClick() { p_UpdateLocationControls(); }

// A null pDb leaves the form unchanged, and a blank database name leaves the location controls as
// they are.
void TfrmIBServer::p_FixFormSetting(qd::fb::Database* pDb)
{
    if (!pDb)
        return;
    if (!pDb->DatabaseName.trimmed().isEmpty()) {
        QString server, port, path;
        p_SplitServerPath(pDb->DatabaseName, server, port, path);
        if (isLocalServer(server, port)) {
            btnLocal->setChecked(true);
            btnLocalClick();
        } else {
            btnRemote->setChecked(true);
            btnRemoteClick();
            // A port is shown after a slash: server "srv" and port "3051" give "srv/3051".
            edtServer->setText(port.isEmpty() ? server : server + QLatin1Char('/') + port);
        }
        edtDatabase->setText(path);
    }
    const QString user = pDb->ParamValue(QStringLiteral("user_name")).trimmed();
    const QString upper = user.toUpper();
    // Only SYSDBA or QUELTAR, in any case, are kept as typed; any other user name is replaced by
    // SYSDBA.
    const bool known = upper == QLatin1String("SYSDBA") || upper == QLatin1String("QUELTAR");
    edtUserName->setText(known ? user : QStringLiteral("SYSDBA"));
    const QString password = pDb->ParamValue(QStringLiteral("password"));
    // A blank password leaves whatever the field already held.
    if (!password.trimmed().isEmpty())
        edtPassword->setText(password);
    const QString role = pDb->ParamValue(QStringLiteral("sql_role_name"));
    // A role is shown only for QUELTAR; for any other user the field is cleared.
    edtSqlRole->setEditText(
        !role.trimmed().isEmpty() && upper == QLatin1String("QUELTAR") ? role : QString());

    // Each fill ends in non-admin mode at the normal height, even after the chord was used
    // earlier.
    edtUserName->setEnabled(false);
    lblUzivatel->setEnabled(false);
    edtUserName->setColor(clInactiveCaptionText());
    edtPassword->setEnabled(true);
    lblHeslo->setEnabled(true);
    edtPassword->setColor(clWindow());
    lblRole->setVisible(false);
    edtSqlRole->setVisible(false);
    fvAdmin = false;
    setFixedHeight(TDpi::PrepoctiDpi(254));
}

bool TfrmIBServer::p_FixDatabaseSetting(qd::fb::Database* pDb)
{
    if (!pDb)
        return false;
    const QString server = edtServer->text();
    // The server field goes before a colon: "srv/3051" and "C:\db.fdb" give "srv/3051:C:\db.fdb";
    // an empty server leaves the bare path.
    pDb->DatabaseName
        = server.isEmpty() ? edtDatabase->text() : server + QLatin1Char(':') + edtDatabase->text();
    // The parameter list is replaced as a whole, so nothing set earlier in DBParams survives.
    QStringList params { QStringLiteral("user_name=") + edtUserName->text(),
        QStringLiteral("password=") + edtPassword->text() };
    // The role parameter is added only when the role text is not blank.
    if (!edtSqlRole->currentText().trimmed().isEmpty())
        params << QStringLiteral("sql_role_name=") + edtSqlRole->currentText();
    // The connection character set is always Win1250, added last.
    params << QStringLiteral("lc_ctype=Win1250");
    pDb->DBParams = params;
    pDb->SQLDialect = 3;
    // The dialog's credentials are the connection's: no second login box.
    pDb->LoginPrompt = false;
    return false;
}

// A null file does nothing; a file with neither Server nor Database warns and leaves the form
// unchanged.
void TfrmIBServer::p_ServerLoadAdminSetting(qd::platform::IniFile* pCFGFile)
{
    if (!pCFGFile)
        return;
    const QString server = pCFGFile->ReadString(kSection, QStringLiteral("Server"), QString());
    const QString database = pCFGFile->ReadString(kSection, QStringLiteral("Database"), QString());
    if ((server + database).isEmpty()) {
        p_WarningBox(QStringLiteral("Zadaný soubor neobsahuje informaci o nastavení IB serveru."));
        return;
    }
    // Local defaults to true when the key is missing.
    if (pCFGFile->ReadBool(kSection, QStringLiteral("Local"), true)) {
        btnLocal->setChecked(true);
        btnLocalClick();
    } else {
        btnRemote->setChecked(true);
        btnRemoteClick();
    }
    // Set after the click handlers, which clear the server field.
    edtServer->setText(server);
    edtDatabase->setText(database);
}

// Writes the same three keys that p_ServerLoadAdminSetting reads.
void TfrmIBServer::p_ServerSaveAdminSetting(qd::platform::IniFile* pCFGFile)
{
    if (!pCFGFile)
        return;
    pCFGFile->WriteBool(kSection, QStringLiteral("Local"), btnLocal->isChecked());
    pCFGFile->WriteString(kSection, QStringLiteral("Server"), edtServer->text());
    pCFGFile->WriteString(kSection, QStringLiteral("Database"), edtDatabase->text());
}

void TfrmIBServer::btnCfgLoadClick()
{
    try {
        QFileDialog dlg(this, QStringLiteral("Zadejte cestu ke konfiguračnímu souboru"));
        dlg.setNameFilter(QStringLiteral("soubory konfigurace (*.cfg)"));
        dlg.setDefaultSuffix(QStringLiteral("cfg"));
        dlg.setFileMode(QFileDialog::ExistingFile);
        // Cancelling, or a dialog that returns no file, ends quietly.
        if (qd::platform::execModal(dlg) != QDialog::Accepted || dlg.selectedFiles().isEmpty())
            return;
        // An exception while reading the file is shown as an error box rather than passed on.
        qd::platform::IniFile ini(dlg.selectedFiles().first());
        p_ServerLoadAdminSetting(&ini);
    } catch (const std::exception& e) {
        p_ErrorBox(qd::exceptionText(e));
    }
}

void TfrmIBServer::btnCfgSaveClick()
{
    try {
        // Saving is refused only when both fields are empty; either one is enough to save.
        if ((edtServer->text() + edtDatabase->text()).isEmpty()) {
            p_WarningBox(QStringLiteral(
                "Informace o nastavení IB serveru není úplná. Zadejte jméno serveru a název databáze."));
            return;
        }
        QFileDialog dlg(this, QStringLiteral("Zadejte cestu ke konfiguračnímu souboru"));
        dlg.setNameFilter(QStringLiteral("soubory konfigurace (*.cfg)"));
        dlg.setDefaultSuffix(QStringLiteral("cfg"));
        dlg.setAcceptMode(QFileDialog::AcceptSave);
        if (qd::platform::execModal(dlg) != QDialog::Accepted || dlg.selectedFiles().isEmpty())
            return;
        qd::platform::IniFile ini(dlg.selectedFiles().first());
        p_ServerSaveAdminSetting(&ini);
    } catch (const std::exception& e) {
        p_ErrorBox(qd::exceptionText(e));
    }
}

void TfrmIBServer::btnOpenDlgClick()
{
    try {
        QFileDialog dlg(this, QStringLiteral("Zadejte cestu k databázovému souboru"));
        dlg.setNameFilter(QStringLiteral(
            "databázové soubory FIREBIRD (*.gdb, *.idb, *.ib, *.fb, *.fdb) (*.gdb *.idb *.ib *.fb *.fdb)"));
        dlg.setFileMode(QFileDialog::ExistingFile);
        QString dir;
        // The browser opens in the folder of the current path when one can be taken from it.
        p_ExtractDirPart(edtDatabase->text(), dir);
        if (!dir.isEmpty())
            dlg.setDirectory(dir);
        if (qd::platform::execModal(dlg) != QDialog::Accepted || dlg.selectedFiles().isEmpty())
            return;
        // Stored with the platform's separators, so backslashes on Windows.
        edtDatabase->setText(QDir::toNativeSeparators(dlg.selectedFiles().first()));
        // Focus moves to the first enabled, empty login field, otherwise to Test.
        if (edtUserName->isEnabled() && edtUserName->text().isEmpty())
            edtUserName->setFocus();
        else if (edtPassword->isEnabled() && edtPassword->text().isEmpty())
            edtPassword->setFocus();
        else
            btnTest->setFocus();
    } catch (const std::exception& e) {
        p_ErrorBox(qd::exceptionText(e));
    }
}

void TfrmIBServer::btnOvlPanelClick()
{
#ifdef Q_OS_WIN
    // On Windows this opens the Control Panel; elsewhere the button is hidden and the click does
    // nothing.
    QProcess::startDetached(QStringLiteral("rundll32"), { QStringLiteral("shell32.dll,Control_RunDLL") });
#endif
}

void TfrmIBServer::btnTestClick()
{
    try {
        // A connection left from an earlier test is closed, so the new settings take effect on
        // Open.
        if (dbMain.Connected())
            dbMain.Close();
        p_FixDatabaseSetting(&dbMain);
        dbMain.Open();
        if (dbMain.Connected()) {
            // The ODS numbers are read at once for the success message.
            const qd::fb::DbInfo info = dbMain.Info();
            QString version;
            trMain.StartIfNeeded();
            // The version as the upgrade state shows it: one that owes work
            // is never shown as its plain version alone.
            QString value;
            QString shown;
            try {
                // The upgrade state is preferred; when it cannot be read, the version falls back
                // to p_GetDbVersion and its unread form.
                const TDbUpgradeState state = p_ReadUpgradeState(&dbMain);
                value = state.Version;
                shown = state.shownVersion();
            } catch (const qd::fb::FbError& e) {
                qWarning().noquote() << "reading the upgrade state failed:" << e.message();
                value = p_GetDbVersion(&dbMain);
                shown = p_ShownVersionUnread(value);
            }
            // An unknown or empty version leads to the older program generation's parameter table.
            if (value == QLatin1String(kUnknownDbVersion) || value.isEmpty()) {
                value.clear();
                try {
                    // The parameter table of the older program generation.
                    qd::fb::Query q(&dbMain, &trMain);
                    // The four filter values are constants placed straight into the SQL text as
                    // literals.
                    q.SetSQLText(QStringLiteral("SELECT PAR$HODNOTA\r\nFROM DB$PARAM\r\nWHERE (PAR$UZIV = '%1') "
                                                "AND (PAR$KODPROGR = '%2') AND\r\n(PAR$SEKCE = '%3') AND "
                                                "(PAR$NAZEV = '%4')")
                                     .arg(QStringLiteral("DB$PARAM"), QStringLiteral("QXR"),
                                         QStringLiteral("DATABASE"), QStringLiteral("VERSION")));
                    q.ExecQuery();
                    if (!q.Eof() && !q.Fields(0).IsNull())
                        value = q.Fields(0).AsString().trimmed();
                    q.Close();
                    // That generation keeps no record of owed work.
                    shown = p_VersionStateOf(value).shownVersion();
                } catch (const qd::fb::FbError&) {
                    // No such table in a current database: no version to show.
                    value.clear();
                }
            }
            // The version line is added only when some value was found.
            if (!value.isEmpty())
                version = QStringLiteral("\r\nVerze databáze: ") + shown;
            p_InfoBox(QStringLiteral("Připojení se podařilo.\r\n") + dbMain.ServerVersion()
                + QStringLiteral(" (ODS version: %1.%2)").arg(info.odsMajor).arg(info.odsMinor) + version);
        }
        // The read-only transaction is committed and the connection closed, so a test never leaves
        // dbMain attached.
        if (trMain.Active())
            trMain.Commit();
        dbMain.Close();
        btnOK->setFocus();
    } catch (const std::exception& e) {
        // On any failure the connection is closed first, and a closing error is only logged so the
        // real error is still shown.
        try {
            if (dbMain.Connected())
                dbMain.Close();
        } catch (const qd::fb::FbError& closeError) {
            qWarning().noquote() << "closing the test connection failed:" << closeError.message();
        }
        // dbMain.DatabaseName holds the combined name when p_FixDatabaseSetting ran before the
        // failure.
        p_ShowConnectFailure(e, edtServer->text(), edtDatabase->text(), dbMain.DatabaseName);
    }
}

// Connects with the current form values and lists the roles granted to the typed user name
// (RDB$PRIVILEGE 'M' rows). Any failure leaves the list empty; the combo is then refilled either
// way.
void TfrmIBServer::edtSqlRoleEnter()
{
    QStringList roles;
    try {
        if (dbMain.Connected())
            dbMain.Close();
        p_FixDatabaseSetting(&dbMain);
        dbMain.Open();
        trMain.StartIfNeeded();
        if (dbMain.Connected()) {
            // The wait cursor is restored on both paths, because the catch restores it before
            // rethrowing.
            QApplication::setOverrideCursor(Qt::WaitCursor);
            try {
                p_SelectList(QStringLiteral(
                                 "select RDB$RELATION_NAME from RDB$USER_PRIVILEGES where (UPPER(RDB$USER) = "
                                 "UPPER(?)) and (UPPER(RDB$PRIVILEGE) = 'M')"),
                    &dbMain, &roles, { edtUserName->text() });
            } catch (const std::exception&) {
                QApplication::restoreOverrideCursor();
                throw;
            }
            QApplication::restoreOverrideCursor();
        }
        if (trMain.Active())
            trMain.Commit();
        dbMain.Close();
    } catch (const std::exception& e) {
        // The role list is a convenience: without a connection it stays empty.
        qWarning().noquote() << "role list not read:" << qd::exceptionText(e);
        roles.clear();
        try {
            if (dbMain.Connected())
                dbMain.Close();
        } catch (const qd::fb::FbError& closeError) {
            qWarning().noquote() << "closing the role connection failed:" << closeError.message();
        }
    }
    edtSqlRole->clear();
    edtSqlRole->addItems(roles);
    // The edit text becomes the first role, or an empty string when none was found, replacing what
    // was typed.
    edtSqlRole->setEditText(roles.value(0));
}

void TfrmIBServer::FormShow() { edtDatabase->setFocus(); }

void TfrmIBServer::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormShow();
}

bool TfrmIBServer::FormKeyDown(int pKey, Qt::KeyboardModifiers pModifiers, QObject* pTarget)
{
    // All three modifiers are required, and the keypad flag is masked off before the comparison.
    const Qt::KeyboardModifiers chord = Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier;
    if (pKey == Qt::Key_A && (pModifiers & ~Qt::KeypadModifier) == chord) {
        // Admin mode unlocks the user name and shows the role row; only p_FixFormSetting turns it
        // off again.
        fvAdmin = true;
        edtUserName->setEnabled(true);
        lblUzivatel->setEnabled(true);
        edtUserName->setColor(clWindow());
        lblRole->setVisible(true);
        edtSqlRole->setVisible(true);
        setFixedHeight(TDpi::PrepoctiDpi(274));
        return true;
    }
    // F9 browses only from the database field and only without modifiers.
    if (pKey == Qt::Key_F9 && pModifiers == Qt::NoModifier && pTarget == edtDatabase) {
        btnOpenDlg->click();
        return true;
    }
    return false;
}

bool TfrmIBServer::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // A key that FormKeyDown handles is consumed, so the control never receives it.
        if (FormKeyDown(key->key(), key->modifiers(), watched))
            return true;
    } else if (event->type() == QEvent::FocusIn
        && (watched == edtSqlRole || watched == edtSqlRole->lineEdit())) {
        // Entering the field, not getting the focus back from its own drop-down
        // list or from another window: reading the list again then would
        // replace the role just picked by the first one.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        // Focus that returns from the combo's own popup or from another window does not reread the
        // list.
        if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason)
            edtSqlRoleEnter();
    }
    return QDialog::eventFilter(watched, event);
}

bool TfrmIBServer::FormCloseQuery()
{
    // A user other than SYSDBA with an empty role is asked first; any answer but yes keeps the
    // dialog open.
    if (edtUserName->text().toUpper() != QLatin1String("SYSDBA") && edtSqlRole->currentText().isEmpty()) {
        if (p_QuestionBox(QStringLiteral(
                "Role uživatele by měla být vyplněna!\r\nPřejete si pokračovat bez vyplněné role?"))
            != IDYES)
            return false;
    }
    // The path check comes after the role question, so a confirmed question can still be followed
    // by this stop.
    if (edtDatabase->text().isEmpty()) {
        p_InfoBox(QStringLiteral("Zadejte cestu k databázi."));
        edtDatabase->setFocus();
        return false;
    }
    return true;
}

// Only acceptance is checked; Storno and the close button go straight to QDialog::done.
void TfrmIBServer::done(int r)
{
    if (r == QDialog::Accepted && !FormCloseQuery())
        return;
    QDialog::done(r);
}

// pTitle is ignored, and a null pDb returns false at once.
bool p_DbConnectDialog(qd::fb::Database* pDb, bool pConnect, const QString& pTitle)
{
    Q_UNUSED(pTitle);
    if (!pDb)
        return false;
    TfrmIBServer frm;
    frm.p_FixFormSetting(pDb);
    if (qd::platform::execModal(frm) != QDialog::Accepted)
        return false;
    try {
        // The old connection is closed before the new settings are applied; a failure here is only
        // logged.
        pDb->Close();
    } catch (const qd::fb::FbError& e) {
        qWarning().noquote() << "closing before the new settings failed:" << e.message();
    }
    frm.p_FixDatabaseSetting(pDb);
    // Without pConnect the settings are applied but the connection is left closed.
    if (!pConnect)
        return true;
    try {
        if (!pDb->Connected())
            pDb->Open();
        // The default transaction is started as well, so the caller receives a usable connection.
        pDb->DefaultTransaction().StartIfNeeded();
        return pDb->Connected();
    } catch (const std::exception& e) {
        const QString server = frm.edtServer->text();
        // Only a local setup, with an empty server field, whose server is not running gets a start
        // attempt through p_StartFirebirdAndConnect; the warning follows only when that attempt
        // fails.
        if (p_ClassifyConnectError(qd::exceptionText(e)) == TConnectFailure::ServerNotRunning && server.isEmpty()) {
            if (p_StartFirebirdAndConnect(pDb))
                return true;
            p_WarningBox(p_ConnectFailureText(
                TConnectFailure::ServerNotRunning, server, frm.edtDatabase->text(), pDb->DatabaseName));
            return false;
        }
        p_ShowConnectFailure(e, server, frm.edtDatabase->text(), pDb->DatabaseName);
        return false;
    }
}
