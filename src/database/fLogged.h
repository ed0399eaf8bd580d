#pragma once
// The list of sessions registered in PRIHLASEN (with the names from
// UZIVATEL), from which the administrator removes rows left behind by
// programs that ended abnormally. Reached through p_ShowLoggedUsers.

#include <QDialog>
#include <QVariantList>

#include <memory>

class QLabel;
class TADBGrid;
class TASpeedButton;
namespace qd::fb {
class Database;
class DataSet;
} // namespace qd::fb

class TfrmLogged : public QDialog {
    Q_OBJECT
public:
    explicit TfrmLogged(qd::fb::Database& pDb, QWidget* AOwner = nullptr);
    ~TfrmLogged() override;

    QWidget* Panel1;
    TASpeedButton* btnDel;
    TASpeedButton* btnRefr;
    TADBGrid* grdLogged;
    qd::fb::DataSet& setLogged() { return *fSetLogged; }

    void FormShow();
    void FormClose();
    void btnDelClick();
    void btnRefrClick();

protected:
    void showEvent(QShowEvent* event) override;
    void done(int r) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // F5 and Ctrl+R: read the list again from the first row.
    bool grdLoggedKeyDown(QKeyEvent* event);
    void p_Reopen();
    void p_LocateSession(const QVariantList& pKey);
    std::unique_ptr<qd::fb::DataSet> fSetLogged;
    bool fShown = false;
};

// Shows the dialog modally over the database's sessions; nothing when the
// database's default transaction is not active. Errors of opening the list
// go to the caller.
void p_ShowLoggedUsers(qd::fb::Database& pDb);
