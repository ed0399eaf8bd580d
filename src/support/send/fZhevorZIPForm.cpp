/*
 * Offers the choice between zipping a database onto the desktop and sending it to support, then
 * carries out that choice. p_ZipOrSendDatabase shows TfrmZhevorZIPForm modally and copies the
 * sender fields out of it. It then either zips the first database line to the desktop or hands
 * both lists to p_SendSupportFiles. The desktop path takes a backup into a private TSupportTree
 * and zips it there, with the long steps running under p_RunBusy with a TBusyState that carries
 * progress and cancellation. Only the finished archive is moved onto the desktop, and it is copied
 * instead when the tree lies on another file system.
 */
#include "support/send/fZhevorZIPForm.h"

#include "all/QDfunc/QDfunc.h"
#include "controls/ABitBtn.h"
#include "controls/AEdit.h"
#include "controls/APanel.h"
#include "controls/ARadioButton.h"
#include "controls/dQxrImgList.h"
#include "platform/files/newfile.h"
#include "platform/msgbox/msgbox.h"
#include "platform/signals/termination.h"
#include "support/QDSysText.h"
#include "support/QDWait.h"
#include "support/QDzip.h"
#include "support/send/SupportBusy.h"
#include "support/send/SupportCapture.h"
#include "support/send/SupportTree.h"
#include "support/send/fQDException.h"
#include "support/uGlobalEventHandler.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Minimum width and starting height of the form; showEvent uses the smaller height when the red
// notice is hidden.
constexpr int kFormWidth = 335;
constexpr int kFormHeight = 368;
constexpr int kFormHeightWithoutNotice = 355;

// Builds one of the three required contact fields, where Enter moves on like Tab.
TAEdit* senderEdit(QWidget* parent, const char* name)
{
    auto* edit = new TAEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setRequired(true);
    edit->setCharType(ctAll);
    edit->setEnterIsTab(true);
    return edit;
}

bool isLocalServer(const QString& line, QString& path)
{
    QString server, port;
    const bool local = p_SplitServerPath(line, server, port, path);
    return local || server.isEmpty() || server.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
        || server == QLatin1String("127.0.0.1");
}

// Title of the warning boxes shown by the desktop path.
const QString kDesktopWarning = QStringLiteral("Upozornění");

// Renames pFrom to pTo, replacing a file there only with pReplace: 0 or
// the errno.
int moveTo(const QString& pFrom, const QString& pTo, bool pReplace)
{
    // Without pReplace the platform's no-replace rename keeps any file already at the target; with
    // it, rename(2) swaps the target in one step.
    if (!pReplace)
        return qd::platform::tryRenameNoReplace(pFrom, pTo);
    return ::rename(QFile::encodeName(pFrom).constData(), QFile::encodeName(pTo).constData()) == 0 ? 0
                                                                                                   : errno;
}

// Copies the finished archive onto the desktop under a hidden name of its
// own, made with the archive's mode before any byte is in it, and renames it
// to the target, which it replaces only when the person agreed (replace).
// Empty on success, else the cause.
QString copyOntoDesktop(
    const QString& source, const QString& target, mode_t mode, bool replace, const TBusyState& state)
{
    const QFileInfo fi(target);
    QByteArray temp
        = QFile::encodeName(fi.path() + QStringLiteral("/.") + fi.fileName() + QStringLiteral(".XXXXXX"));
    // mkostemp fills in the XXXXXX and creates the file with owner-only access, so nobody can open
    // it before fchmod sets the mode. The hidden name sits in the target's folder, so the final
    // rename stays on one file system.
    const int out = ::mkostemp(temp.data(), O_CLOEXEC);
    if (out < 0)
        return p_SystemErrorText(errno);
    const std::string tempName = temp.toStdString();
    // Registers removal of the temporary file in case the program is terminated mid-copy; the
    // registration is undone at the end on every path.
    const int cleanup = qd::platform::addTerminationCleanup([tempName] { ::unlink(tempName.c_str()); });
    // Every later step runs only while error is 0, so the first failing call's errno is the one
    // reported.
    int error = ::fchmod(out, mode) == 0 ? 0 : errno;
    const int in = error ? -1 : ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    if (!error && in < 0)
        error = errno;
    // Copies in 1 MiB chunks and checks for cancellation before each read; a cancel is reported as
    // EINTR.
    std::vector<char> buffer(1 << 20);
    while (!error) {
        if (state.Cancelled()) {
            error = EINTR;
            break;
        }
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        // A read interrupted by a signal is retried; any other failure ends the loop through
        // error.
        if (n < 0) {
            if (errno != EINTR)
                error = errno;
            continue;
        }
        if (n == 0)
            break;
        // A short write resumes at the unwritten rest, and EINTR is retried.
        for (ssize_t done = 0; done < n && !error;) {
            const ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno != EINTR)
                error = errno;
            else if (w > 0)
                done += w;
        }
    }
    if (in >= 0)
        ::close(in);
    // The data is synced before the close and the rename, so the name appears at the target only
    // over complete contents.
    if (!error && ::fsync(out) != 0)
        error = errno;
    if (::close(out) != 0 && !error)
        error = errno;
    // The rename happens only after a clean copy. On any failure, including a refused rename, the
    // temporary is unlinked so no partial file stays behind.
    if (!error)
        error = moveTo(QFile::decodeName(temp), target, replace);
    if (error)
        ::unlink(temp.constData());
    qd::platform::removeTerminationCleanup(cleanup);
    return error ? p_SystemErrorText(error) : QString();
}

// The database zipped onto the desktop. Nothing on the desktop is removed
// or copied over: the database is taken as a backup into a private tree,
// zipped there with the database's own mode (or 0600), and the finished
// archive is put under its name at the end, after the question when one of
// that name is there already (never when that name is the database itself).
void zipToDesktop(const QString& line)
{
    QString path;
    // Only a database on this computer can be zipped to the desktop; for a remote one a box is
    // shown and nothing else happens.
    if (!isLocalServer(line, path)) {
        p_MessageBoxStr(
            QStringLiteral("Tuto funkci nelze použít, pokud je databáze umístěna na jiném počítači."),
            QGuiApplication::applicationDisplayName(), MB_OK);
        return;
    }
    QString desktop;
    // A failure to find the desktop is only logged, with no box, as is a desktop folder that does
    // not exist.
    try {
        p_GetDesktopDir(desktop);
    } catch (const std::exception& e) {
        qWarning("Plocha: %s", e.what());
        return;
    }
    if (!p_DirExists(desktop))
        return;
    const TDbSource source = p_DbSourceOf(line);
    const QString fileName = QFileInfo(source.Path).fileName();
    // The name is the file name up to its first dot, plus the date as eight digits yyyyMMdd, plus
    // ".zip". For example, "firma.v2.fdb" gives "firma" followed by the date and ".zip".
    const qsizetype dot = fileName.indexOf(QLatin1Char('.'));
    const QString archiveName = (dot >= 0 ? fileName.left(dot) : fileName)
        + QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".zip");
    // The desktop path is joined without a separator, so it is taken to end in one.
    const QString archive = desktop + archiveName;

    // canonicalFilePath resolves links and is empty for a missing file, hence the isEmpty check
    // before the comparison.
    const QString database = QFileInfo(source.Path).canonicalFilePath();
    bool replace = false;
    // isSymLink catches a dangling link, which exists() follows and misses, but which the final
    // rename would still replace.
    if (QFileInfo::exists(archive) || QFileInfo(archive).isSymLink()) {
        // A desktop name that resolves to the database itself would destroy the database if
        // replaced, so the path stops before asking.
        if (!database.isEmpty() && QFileInfo(archive).canonicalFilePath() == database) {
            p_MessageBoxStr(
                QStringLiteral("Archiv nelze uložit: pod názvem %1 je na ploše sama databáze.").arg(archive),
                kDesktopWarning, MB_OK | MB_ICONWARNING);
            return;
        }
        if (p_QuestionBox(QStringLiteral("Soubor archivu již existuje:\r\n") + archive
                + QStringLiteral("\r\n\r\nChcete soubor přepsat?"))
            != IDYES)
            return;
        // Only an explicit Yes lets the final move replace an existing file.
        replace = true;
    }
    // The archive keeps the database's read and write bits; the 0666 mask drops execute and
    // special bits, so a 0755 database gives 0644. When stat fails, the mode is 0600.
    mode_t mode = 0600;
    struct stat st { };
    if (::stat(QFile::encodeName(source.Path).constData(), &st) == 0)
        mode = st.st_mode & 0666;

    std::unique_ptr<TSupportTree> tree;
    try {
        // An exception from removing abandoned trees or from creating the new one is shown as a
        // warning and ends the path.
        TSupportTree::p_RemoveAbandoned();
        tree = std::make_unique<TSupportTree>();
    } catch (const std::exception& e) {
        p_MessageBoxStr(
            QStringLiteral("Nepodařilo se zkopírovat databázi na plochu!\r\n\r\nDočasnou složku nelze "
                           "vytvořit: %1.")
                .arg(QString::fromUtf8(e.what())),
            kDesktopWarning, MB_OK | MB_ICONWARNING);
        return;
    }
    // The backup and the unfinished archive both live in the private tree, so nothing appears on
    // the desktop until the final move.
    const QString backup = tree->Root() + QLatin1Char('/') + p_BackupFileName(source.Path);
    const QString zipped = tree->Root() + QLatin1Char('/') + archiveName;
    const auto interrupted = [] {
        p_MessageBoxStr(QStringLiteral("Uložení databáze na plochu bylo přerušeno."),
            QStringLiteral("Informace"), MB_OK | MB_ICONINFORMATION);
    };

    TBusyState copyState;
    TCaptureResult copy;
    // copy is filled by the lambda and read only after p_RunBusy returns.
    p_RunBusy(QStringLiteral("Probíhá kopírování databáze ..."), copyState,
        [&] { copy = p_CaptureDatabase(source, backup, copyState, tree.get()); });
    // Cancellation is checked before Ok, so a cancelled capture is reported as an interruption
    // rather than as a failure.
    if (copy.Cancelled || copyState.Cancelled())
        return interrupted();
    if (!copy.Ok) {
        p_MessageBoxStr(QStringLiteral("Nepodařilo se zkopírovat databázi na plochu!\r\n\r\nPříčina: %1.")
                            .arg(copy.Cause),
            kDesktopWarning, MB_OK | MB_ICONWARNING);
        return;
    }

    TBusyState zipState;
    QString zipFailure;
    p_RunBusy(QStringLiteral("Probíhá zipování databáze ..."), zipState, [&] {
        TZipRun run;
        // Gives the archive the permission bits worked out above.
        run.Mode = static_cast<int>(mode);
        run.OnProgress = [&](double done) {
            // done is a fraction from 0 to 1, so 0.375 shows "38%". The progress value passed is
            // at least 1.
            const int percent = static_cast<int>(std::lround(done * 100));
            zipState.SetProgress(QStringLiteral("%1%").arg(percent), std::max(percent, 1));
        };
        run.Cancelled = [&] { return zipState.Cancelled(); };
        zipFailure = TQDZip::p_ZipFileQuiet(zipped, backup, QFileInfo(backup).fileName(), run);
        // The backup is removed right after zipping, whatever the outcome, leaving only the
        // archive in the tree.
        QFile::remove(backup);
        // A file that came to the archive's name meanwhile stays: the
        // archive replaces only the one the person agreed to.
        if (zipFailure.isEmpty() && !zipState.Cancelled()) {
            // The move runs only for a finished, uncancelled archive. EXDEV falls back to
            // copyOntoDesktop with the same mode and replace choice; any other errno becomes the
            // cause.
            if (const int error = moveTo(zipped, archive, replace); error != 0) {
                // The private tree lies on another file system than the desktop.
                zipFailure = error == EXDEV ? copyOntoDesktop(zipped, archive, mode, replace, zipState)
                                            : p_SystemErrorText(error);
            }
        }
    });
    // Cancel is tested before failure, so a cancel during the fallback copy, which returns EINTR's
    // text, still shows the interruption box.
    if (zipState.Cancelled())
        return interrupted();
    if (!zipFailure.isEmpty()) {
        p_ErrorBox(
            QStringLiteral("Chyba při komprimování souborů!\r\n\r\nArchiv %1 se nepodařilo vytvořit: %2.")
                .arg(archive, zipFailure));
        return;
    }
    p_MessageBoxStr(QStringLiteral("Databáze byla úspěšně zazipována na plochu počítače!"),
        QStringLiteral("Informace"), MB_OK | MB_ICONINFORMATION);
}

} // namespace

// Builds the dialog with sending checked by default; the group box holds that radio button
// together with the contact fields and the note.
TfrmZhevorZIPForm::TfrmZhevorZIPForm(QWidget* AOwner)
    : QDialog(AOwner)
{
    setObjectName(QStringLiteral("frmZhevorZIPForm"));
    setWindowTitle(QStringLiteral("Zazipovat databázi"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

    // Label1 and Label2 form the red notice, which showEvent shows only for program code "JOQ".
    Label1 = new QLabel(QStringLiteral("Upozornění:"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setTextFormat(Qt::PlainText);
    QFont bold = Label1->font();
    bold.setBold(true);
    Label1->setFont(bold);
    Label1->setStyleSheet(QStringLiteral("color: red"));
    Label2 = new QLabel(
        QStringLiteral("Tento formulář slouží pouze pro účely technické podpory společnosti QUELTAR. "
                       "Nepoužívejte jej k odeslání ročního hlášení."),
        this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setTextFormat(Qt::PlainText);
    Label2->setWordWrap(true);
    Label2->setStyleSheet(QStringLiteral("color: red"));

    pnlBottom = new TAPanel(this);
    pnlBottom->setObjectName(QStringLiteral("pnlBottom"));
    btnNaPlochu = new TARadioButton(QStringLiteral("Uložit zazipovanou databázi na plochu"), pnlBottom);
    btnNaPlochu->setObjectName(QStringLiteral("btnNaPlochu"));
    btnOdeslat
        = new TARadioButton(QStringLiteral("Zazipovat a odeslat databázi firmě QUELTAR s.r.o."), pnlBottom);
    btnOdeslat->setObjectName(QStringLiteral("btnOdeslat"));
    btnOdeslat->setChecked(true);

    GroupBox1 = new QGroupBox(pnlBottom);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    lblJmeno = new QLabel(QStringLiteral("Jméno odesilatele:"), GroupBox1);
    lblJmeno->setObjectName(QStringLiteral("lblJmeno"));
    edtJmeno = senderEdit(GroupBox1, "edtJmeno");
    lblEmail = new QLabel(QStringLiteral("Kontaktní e-mail:"), GroupBox1);
    lblEmail->setObjectName(QStringLiteral("lblEmail"));
    edtEmail = senderEdit(GroupBox1, "edtEmail");
    lblTel = new QLabel(QStringLiteral("Kontaktní telefon:"), GroupBox1);
    lblTel->setObjectName(QStringLiteral("lblTel"));
    edtTelefon = senderEdit(GroupBox1, "edtTelefon");
    lblPoznamka = new QLabel(QStringLiteral("Poznámka:"), GroupBox1);
    lblPoznamka->setObjectName(QStringLiteral("lblPoznamka"));
    memPoznamka = new QPlainTextEdit(GroupBox1);
    memPoznamka->setObjectName(QStringLiteral("memPoznamka"));
    memPoznamka->setTabChangesFocus(true);
    // Plain text format keeps the label texts from being taken as rich text.
    for (QLabel* l : { lblJmeno, lblEmail, lblTel, lblPoznamka })
        l->setTextFormat(Qt::PlainText);
    lblJmeno->setBuddy(edtJmeno);
    lblEmail->setBuddy(edtEmail);
    lblTel->setBuddy(edtTelefon);
    lblPoznamka->setBuddy(memPoznamka);

    auto* group = new QGridLayout(GroupBox1);
    group->addWidget(btnOdeslat, 0, 0, 1, 2);
    group->addWidget(lblJmeno, 1, 0);
    group->addWidget(edtJmeno, 1, 1);
    group->addWidget(lblEmail, 2, 0);
    group->addWidget(edtEmail, 2, 1);
    group->addWidget(lblTel, 3, 0);
    group->addWidget(edtTelefon, 3, 1);
    group->addWidget(lblPoznamka, 4, 0, 1, 2);
    group->addWidget(memPoznamka, 5, 0, 1, 2);

    btnOK = new TABitBtn(pnlBottom);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setText(QStringLiteral("OK (F12)"));
    btnStorno = new TABitBtn(pnlBottom);
    btnStorno->setObjectName(QStringLiteral("btnStorno"));
    btnStorno->setText(QStringLiteral("Storno"));
    // Icons are set only when the shared image list exists; otherwise the buttons show text alone.
    if (dmQxrImgList) {
        btnOK->setImages(dmQxrImgList->imgList16);
        btnOK->setImageIndex(43);
        btnStorno->setImages(dmQxrImgList->imgList16);
        btnStorno->setImageIndex(44);
    }
    btnOK->setDefault(true);
    // accept() goes through done(), where the contact check and the JOQ question run.
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnStorno, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnNaPlochu, &QRadioButton::clicked, this, &TfrmZhevorZIPForm::p_Radio);
    connect(btnOdeslat, &QRadioButton::clicked, this, &TfrmZhevorZIPForm::p_Radio);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnStorno);
    auto* bottom = new QVBoxLayout(pnlBottom);
    bottom->addWidget(btnNaPlochu);
    bottom->addWidget(GroupBox1, 1);
    bottom->addLayout(buttons);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label1);
    layout->addWidget(Label2);
    layout->addWidget(pnlBottom, 1);
    setMinimumWidth(kFormWidth);
    // Starts at the fixed size, or larger when the layout needs more.
    resize(std::max(kFormWidth, sizeHint().width()), std::max(kFormHeight, sizeHint().height()));

    // FormCreate: the host's program code (empty where no host registered).
    FKodProg = TGeh::KodProg(false);
}

void TfrmZhevorZIPForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The notice depends on FKodProg, read in the constructor. Without the notice the form shrinks
    // to the smaller height, never below the layout's minimum.
    const bool joq = FKodProg == QLatin1String("JOQ");
    Label1->setVisible(joq);
    Label2->setVisible(joq);
    if (!joq)
        resize(width(), std::max(kFormHeightWithoutNotice, minimumSizeHint().height()));
    // Brings the fields' enabled state in line with the checked button before any click.
    p_Radio();
    if (edtJmeno->isEnabled())
        edtJmeno->setFocus();
}

void TfrmZhevorZIPForm::p_Radio()
{
    // The contact fields and the note are editable only when sending. The note's background is
    // white then and button-coloured otherwise, so the disabled note looks greyed.
    const bool send = btnOdeslat->isChecked();
    for (TAEdit* edit : { edtJmeno, edtEmail, edtTelefon })
        edit->setEnabled(send);
    memPoznamka->setEnabled(send);
    QPalette pal = memPoznamka->palette();
    pal.setColor(QPalette::Base, send ? QColor(Qt::white) : palette().color(QPalette::Button));
    memPoznamka->setPalette(pal);
}

void TfrmZhevorZIPForm::keyPressEvent(QKeyEvent* event)
{
    // F12 accepts like OK, through done, so the same checks apply.
    if (event->key() == Qt::Key_F12) {
        done(QDialog::Accepted);
        return;
    }
    QDialog::keyPressEvent(event);
}

void TfrmZhevorZIPForm::done(int r)
{
    // Only an accepted send is checked; the desktop choice and Storno pass straight through. A
    // failed contact check keeps the dialog open, and for "JOQ" a No ends it as rejected after an
    // info box.
    if (r == QDialog::Accepted && btnOdeslat->isChecked()) {
        if (!p_CheckSenderData(edtJmeno, edtEmail, edtTelefon))
            return;
        if (FKodProg == QLatin1String("JOQ")
            && p_QuestionBox(QStringLiteral(
                   "Tento formulář slouží pouze k odeslání databáze na server společnosti QUELTAR "
                   "s.r.o., pro účely technické podpory. Neslouží k odesílání ročního hlášení do "
                   "systému ISPOP! Chcete tedy určitě databázi odeslat?"))
                != IDYES) {
            p_InfoBox(QStringLiteral("Odeslání databáze bylo zrušeno"));
            QDialog::done(QDialog::Rejected);
            return;
        }
    }
    QDialog::done(r);
}

void p_ZipOrSendDatabase(QStringList* pDBFiles, QStringList* pOtherFiles, const QString& pLoggedUser,
    const QString& pKodProg, bool pShowDesktop, const QString& pGbakDb, const QString& pChyba)
{
    // Without a database nothing is shown at all.
    if (!pDBFiles || pDBFiles->isEmpty())
        return;
    bool desktop = false;
    TSendParams params;
    {
        // The form lives only in this block; its values are copied out first, so it is gone before
        // the long work starts.
        TfrmZhevorZIPForm form;
        // With the desktop choice hidden, sending, checked by default, is the only option.
        form.btnNaPlochu->setVisible(pShowDesktop);
        if (qd::platform::execModal(form) != QDialog::Accepted)
            return;
        desktop = form.btnNaPlochu->isChecked();
        params.Jmeno = form.edtJmeno->text().trimmed();
        params.Email = form.edtEmail->text().trimmed();
        params.Telefon = form.edtTelefon->text().trimmed();
        params.Poznamka = form.memPoznamka->toPlainText().trimmed();
    }
    // The desktop path uses only the first database line and ignores the other files and the
    // sender data.
    if (desktop) {
        zipToDesktop(pDBFiles->first());
        return;
    }
    // Program code, user, gbak value and error text are filled in only for sending;
    // p_SendSupportFiles may drop empty lines from the caller's lists.
    params.KodProg = pKodProg;
    params.LoggedUser = pLoggedUser;
    params.NactiGBAKzDB = pGbakDb;
    params.Chyba = pChyba;
    p_SendSupportFiles(pDBFiles, pOtherFiles, params);
}
