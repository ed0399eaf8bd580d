#pragma once
// What the whole-upgrade benchmark runs on, generated once per run of the
// benchmark: a product database at 1.4.9 with last year's archive beside it,
// an upgrade package (the demo package's scripts with two large data
// scripts and tables of their own, and code-list files of a realistic size),
// and the scripts of the manual way that do the same work with isql-fb.
//
// Everything is deterministic: the same sizes give the same files and rows.

#include <QString>
#include <QStringList>

namespace upgbench {

struct Sizes {
    int scale = 1; // multiplies the rows of the databases, the code lists and the data scripts

    int subjects() const { return 20000 * scale; }
    int records() const { return 100000 * scale; }
    int archiveSubjects() const { return 10000 * scale; }
    int archiveRecords() const { return 65000 * scale; }
    int codeTables() const { return 60; }
    int rowsPerCodeTable() const { return 170 * scale; } // per data script
    int updatesPerCodeTable() const { return 10 * scale; }
    int postalCodes() const { return 3000 * scale; }
    int activities() const { return 1000 * scale; }
    int catalogue() const { return 1000 * scale; }
    int municipalities() const { return 6300 * scale; }
    int addresses() const { return 30000 * scale; }
    int adr32aStatements() const { return 2000 * scale; }
};

// The files of one generated installation.
struct Installation {
    QString folder; // everything below lives here
    QString mainDb; // base copies, forced writes on, closed
    QString archiveDb;
    int archiveYear = 0;
    QString package; // program folder contents: sql/, data/
    QString manual; // the manual way's scripts: main/, archive/
    QStringList chain; // the package's scripts in the order the chain runs them
    qint64 mainRows = 0;
    qint64 archiveRows = 0;
    int packageStatements = 0; // statements of the package's scripts
    int codeListRows = 0; // rows and statements of the code-list files
};

// Generates the installation into pFolder (created). pSourceDir is the
// source tree (demo/schema, demo/package).
Installation generateInstallation(const QString& pFolder, const QString& pSourceDir, const Sizes& pSizes);

// The manual way's script of the import-database rebuild for one run, run
// on the new, empty working database: it runs pMetadataScript (isql-fb -x
// of pMainDb), converts the database for import use as Ravnel does and
// copies the six code lists from pMainDb.
QString importRebuildScript(const QString& pMainDb, const QString& pMetadataScript);

} // namespace upgbench
