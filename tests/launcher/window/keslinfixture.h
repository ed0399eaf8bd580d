#pragma once
// A fixture installation for the launcher: a private registry store, an
// update folder with Keslin.ini and installers that record how they were
// started, product folders with small PE executables, and an embedded
// product database (with archives on request) named by the stored
// connection.

#include "launcher/fMain.h"
#include "platform/msgbox/msgbox.h"
#include "tests/support/fbtestdb.h"
#include "tests/support/testenv.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace keslintest {

using IniSections = std::vector<std::pair<QString, std::vector<std::pair<QString, QString>>>>;

class KeslinFixture : public ::testing::Test {
protected:
    KeslinFixture();
    ~KeslinFixture() override;

    QString updateDir() const { return root_.path() + QLatin1Char('/') + updateName_; }
    // Moves the update folder (before anything is put into it).
    void useUpdateFolder(const QString& name);
    QString runLog() const { return root_.file(QStringLiteral("run.log")); }
    // Lines of the run log: "<program> <arg1> <arg2>..." with each argument in <>.
    QStringList runLines() const;

    void writeKeslinIni(const IniSections& sections);
    // An installer (or Ravnel, DBMYRK) that logs its arguments; extra is
    // shell text run after logging.
    void addInstaller(const QString& name, const QString& extra = {});
    // A Ravnel that raises the product database (and its archives) to
    // version; then runs the shell text extra ("exit 1").
    void addRavnelSettingVersion(const QString& version, const QString& extra = {});
    // A Ravnel that runs sql (committed) on the product database and its
    // archives; then the shell text extra.
    void addRavnelRunningSql(const QString& sql, const QString& extra = {});

    // The product's folder with its executable carrying the version, and
    // its install key under HKEY_LOCAL_MACHINE.
    QString installProduct(const QString& key, const QString& exeName, std::uint16_t a, std::uint16_t b,
        std::uint16_t c, std::uint16_t d);
    QString productFolder(const QString& key) const;

    // Creates the product database zhevor.fdb with that version and stores
    // the connection; returns its path. The fixture holds no attachment.
    QString createDatabase(const QString& version);
    // An archive beside the main database (zhevor<year>.fdb).
    void createArchive(int year, const QString& version);
    static void setDbVersion(const QString& path, const QString& version);
    // A row of owed upgrade work (section UPGRADE): "IMPORTDB", "POST:<step>".
    static void addOwedRow(const QString& path, const QString& name);
    static bool owesWork(const QString& path);
    // The archive list of a main database: the years of its ARCHIVACE rows
    // (any program code), in order; and one more row for the year.
    static QStringList archiveRows(const QString& path);
    static void addArchiveRow(const QString& path, int year);
    static QString dbVersion(const QString& path);
    void storeConnection(const QString& databaseName, bool withTypedValues = true);

    // Shows the window (FormShow runs) and lets the posted location offer run.
    std::unique_ptr<TfrmMain> showWindow();
    void screenshot(QWidget& widget, const QString& name);

    // Every box shown, answered from the queue and then with its default.
    std::unique_ptr<qd::platform::ScopedAnswerer> answers;
    QStringList boxTexts() const;

    qdtest::TempDir root_;

private:
    QString updateName_ = QStringLiteral("update");
    qdtest::ScopedEnv registryEnv_;
    qdtest::ScopedEnv settingsEnv_;
    std::unique_ptr<qdtest::EmbeddedDb> db_;
    QString dbPath_;
};

using ::u8;

// A label of the window by its object name (labJoq2, lblDbMyrkSet, ...).
QLabel* lab(const QWidget& window, const char* name);
inline QLabel* lab(const std::unique_ptr<TfrmMain>& window, const char* name) { return lab(*window, name); }

} // namespace keslintest
