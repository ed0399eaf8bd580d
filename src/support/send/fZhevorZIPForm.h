#pragma once
// The zip-or-send dialog: saves the first database of a list zipped onto
// the desktop, or sends the databases and further files to the maker's
// support after the sender has given a name, an e-mail address, a
// telephone number and an optional note. Ravnel hides the desktop option,
// so there the dialog is the sender's contact form of the support upload.

#include <QDialog>
#include <QString>
#include <QStringList>

class QGroupBox;
class QLabel;
class QPlainTextEdit;
class TABitBtn;
class TAEdit;
class TAPanel;
class TARadioButton;

class TfrmZhevorZIPForm : public QDialog {
    Q_OBJECT
public:
    explicit TfrmZhevorZIPForm(QWidget* AOwner = nullptr);

    QLabel* Label1;
    QLabel* Label2;
    TAPanel* pnlBottom;
    TARadioButton* btnNaPlochu;
    TARadioButton* btnOdeslat;
    QGroupBox* GroupBox1;
    QLabel* lblJmeno;
    TAEdit* edtJmeno;
    QLabel* lblEmail;
    TAEdit* edtEmail;
    QLabel* lblTel;
    TAEdit* edtTelefon;
    QLabel* lblPoznamka;
    QPlainTextEdit* memPoznamka;
    TABitBtn* btnOK;
    TABitBtn* btnStorno;

    const QString& KodProg() const { return FKodProg; }
    void p_Radio();
    // Closing with OK while sending is chosen runs the sender check first.
    void done(int r) override;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString FKodProg;
};

// Shows the dialog for pDBFiles and carries out the choice. Nothing happens
// for a null or empty list; the lists stay the caller's. pChyba is the error
// description sent with the files.
void p_ZipOrSendDatabase(QStringList* pDBFiles, QStringList* pOtherFiles, const QString& pLoggedUser,
    const QString& pKodProg, bool pShowDesktop, const QString& pGbakDb, const QString& pChyba = QString());
