#pragma once
// Stand-ins for the parts of the upgrade run that are not built yet: the
// import-database rebuild and the error form. Each does nothing and reports
// success, so the run goes through them at the places where the real ones
// will be called. When a real routine lands, its stand-in goes from here.

#include "upgrade/UpgradeData.h"

#include <QDialog>
#include <QString>

class QPlainTextEdit;

namespace qd::fb {
class Database;
}

// Rebuilds the import database from the upgraded main database of the main
// window.
bool p_RebuildImportDb();

// The error form: for now only the list of the databases that failed.
class TfrmErr : public QDialog {
public:
    explicit TfrmErr(QWidget* parent = nullptr);
    QPlainTextEdit* memDb = nullptr;
};
