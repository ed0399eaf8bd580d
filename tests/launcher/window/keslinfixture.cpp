/*
 * Builds a throwaway Keslin installation under root_ and opens the real main window on it. The
 * constructor redirects the registry and settings through environment variables, creates the
 * update folder and makes Keslin believe it runs from there. Helpers then fill that folder with
 * Keslin.ini and shell-script installers that append their name and arguments to the run log.
 * Firebird files get version, archive and upgrade rows through short-lived connections.
 * createDatabase must come before addRavnelRunningSql and createArchive, because both build paths
 * from the dbPath_ it sets.
 */
#include "keslinfixture.h"

#include "database/QDParams.h"
#include "database/QDUpgradeState.h"
#include "platform/files/files.h"
#include "platform/firebird/fbquery.h"
#include "platform/registry/registry.h"
#include "platform/text/qdtext.h"
#include "tests/support/pefixture.h"

#include <QApplication>
#include <QDir>
#include <QFile>

#include <sys/stat.h>

#include <stdexcept>
#include <string>

namespace keslintest {

// Searches the whole widget tree under window by object name. It throws std::runtime_error naming
// the label when none is found, so a renamed widget fails the test with a message instead of a
// null dereference.
QLabel* lab(const QWidget& window, const char* name)
{
    auto* label = window.findChild<QLabel*>(QString::fromLatin1(name));
    if (!label)
        throw std::runtime_error(std::string("no label named ") + name);
    return label;
}

namespace {

// Creates missing parent folders and truncates any existing file. A failed open ends the helper
// early through ASSERT_TRUE, leaving the file unwritten. executable sets mode 0755 so the shell
// can run the file as an installer.
void writeFile(const QString& path, const QByteArray& bytes, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
    f.close();
    if (executable)
        ::chmod(QFile::encodeName(path).constData(), 0755);
}

// The fixture's own connection to a database file of the installation.
void useFile(qd::fb::Database& db, const QString& path)
{
    // SYSDBA with no password and WIN1250, the same values storeConnection writes for Keslin, so
    // fixture and window open files alike.
    db.DatabaseName = path;
    db.DBParams = { QStringLiteral("user_name=SYSDBA"), QStringLiteral("lc_ctype=WIN1250") };
}

// Opens the file, runs the script and closes it again, so the file is free for the window or a
// child process afterwards.
void runScriptOn(const QString& path, const QString& script)
{
    qd::fb::Database db;
    useFile(db, path);
    db.Open();
    qdtest::runSqlScript(db, script);
    db.Close();
}

// Wraps the text in single quotes and turns each embedded quote into '\''. For example, it's
// becomes 'it'\''s', which the shell reads back as one word.
QString shellQuote(const QString& s)
{
    QString q = s;
    q.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

} // namespace

// The initializers derive both redirected paths from root_.path(). The answerer records every
// message box in place of showing it, which is what boxTexts reads.
KeslinFixture::KeslinFixture()
    : registryEnv_("QD_REGISTRY_DIR", root_.path() + QStringLiteral("/registry"))
    , settingsEnv_("QD_SETTINGS_FILE", root_.path() + QStringLiteral("/settings.ini"))
{
    QDir().mkpath(updateDir());
    qd::platform::setProgramPath(updateDir() + QStringLiteral("/Keslin.exe"));
    answers = std::make_unique<qd::platform::ScopedAnswerer>();
}

KeslinFixture::~KeslinFixture() = default;

// The program path must be set again because it is derived from updateDir(), which depends on
// updateName_.
void KeslinFixture::useUpdateFolder(const QString& name)
{
    updateName_ = name;
    QDir().mkpath(updateDir());
    qd::platform::setProgramPath(updateDir() + QStringLiteral("/Keslin.exe"));
}

// A missing log means no installer ran and yields an empty list. Empty lines are dropped, so the
// trailing newline adds no entry.
QStringList KeslinFixture::runLines() const
{
    QFile f(runLog());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Sections and keys are written in the given order with CRLF endings. For example, {"ZHEVOR",
// {{"Verze", "1.7.9"}}} becomes "[ZHEVOR]\r\nVerze=1.7.9\r\n" before the Windows-1250 conversion.
void KeslinFixture::writeKeslinIni(const IniSections& sections)
{
    QString text;
    for (const auto& [section, keys] : sections) {
        text += QLatin1Char('[') + section + QStringLiteral("]\r\n");
        for (const auto& [key, value] : keys)
            text += key + QLatin1Char('=') + value + QStringLiteral("\r\n");
    }
    // The update description comes in the family's code page.
    writeFile(updateDir() + QStringLiteral("/Keslin.ini"), qd::text::toWin1250(text));
}

// The generated script logs its own name followed by each argument in angle brackets. Called with
// /SILENT, JOQupg.exe appends "JOQupg.exe </SILENT>". extra runs only after the line is logged.
void KeslinFixture::addInstaller(const QString& name, const QString& extra)
{
    const QString script = QStringLiteral("#!/bin/sh\n{ printf '%s' ") + shellQuote(name)
        + QStringLiteral("; for a in \"$@\"; do printf ' <%s>' \"$a\"; done; printf '\\n'; } >> ")
        + shellQuote(runLog()) + QStringLiteral("\n") + extra + QStringLiteral("\n");
    writeFile(updateDir() + QLatin1Char('/') + name, script.toUtf8(), true);
}

void KeslinFixture::addRavnelSettingVersion(const QString& version, const QString& after)
{
    // A fake Ravnel.exe that sets the version row to version on every file addRavnelRunningSql
    // reaches.
    addRavnelRunningSql(QStringLiteral("UPDATE QXR$PARAMS SET VALUE_S = '") + version
            + QStringLiteral("' WHERE UZIV = 'QXR$PARAMS' AND SEKCE = 'DATABASE' AND NAZEV = 'VERSION';"),
        after);
}

// Collects dbPath_ plus every zhevor2*.fdb beside it, such as the archives createArchive names
// zhevor<year>.fdb. It then feeds the SQL and a COMMIT to isql-fb for each one. The quoted 'EOF'
// heredoc keeps the shell from expanding $ in names like QXR$PARAMS.
void KeslinFixture::addRavnelRunningSql(const QString& sql, const QString& after)
{
    QString extra;
    QStringList paths { dbPath_ };
    for (const QString& entry : QDir(QFileInfo(dbPath_).path()).entryList({ QStringLiteral("zhevor2*.fdb") }))
        paths << QFileInfo(dbPath_).path() + QLatin1Char('/') + entry;
    for (const QString& path : paths)
        extra += QStringLiteral("isql-fb -q -user SYSDBA ") + shellQuote(path) + QStringLiteral(" <<'EOF'\n")
            + sql + QStringLiteral("\nCOMMIT;\nEOF\n");
    addInstaller(QStringLiteral("Ravnel.exe"), extra + after);
}

QString KeslinFixture::productFolder(const QString& key) const
{
    return root_.path() + QStringLiteral("/products/") + key;
}

// Writes a PE file carrying version a.b.c.d and records the folder as RootDirectory under the
// product's HKLM key. It uses EXPECT rather than ASSERT, so a failure still returns the folder.
QString KeslinFixture::installProduct(const QString& key, const QString& exeName, std::uint16_t a,
    std::uint16_t b, std::uint16_t c, std::uint16_t d)
{
    const QString folder = productFolder(key);
    QDir().mkpath(folder);
    EXPECT_TRUE(qdtest::writePeWithVersion(folder + QLatin1Char('/') + exeName, a, b, c, d));
    qd::platform::Registry reg(qd::platform::HKEY_LOCAL_MACHINE, qd::platform::KEY_ALL_ACCESS);
    EXPECT_TRUE(reg.OpenKey(QStringLiteral("\\Software\\QUELTAR\\") + key, true));
    reg.WriteString(QStringLiteral("RootDirectory"), folder);
    return folder;
}

// Replaces any earlier embedded database. The connection is closed after the version row is
// inserted so that Keslin can open the file, and the connection settings are stored for it.
QString KeslinFixture::createDatabase(const QString& version)
{
    db_ = std::make_unique<qdtest::EmbeddedDb>(
        qdtest::sourcePath(QStringLiteral("demo/schema/zhevor_schema.sql")), QStringLiteral("zhevor.fdb"));
    dbPath_ = db_->path();
    db_->run(QStringLiteral("INSERT INTO QXR$PARAMS (UZIV, KOD_PROG, SEKCE, NAZEV, DATATYP, VALUE_S) "
                            "VALUES ('QXR$PARAMS', 'QXR', 'DATABASE', 'VERSION', 'S', '%1');")
                 .arg(version));
    db_->db().Close();
    storeConnection(dbPath_);
    return dbPath_;
}

void KeslinFixture::createArchive(int year, const QString& version)
{
    qd::fb::Database db;
    useFile(db, QFileInfo(dbPath_).path() + QStringLiteral("/zhevor%1.fdb").arg(year));
    db.CreateDatabase({});
    qdtest::runSqlScript(
        db, qdtest::readScriptFile(qdtest::sourcePath(QStringLiteral("demo/schema/zhevor_schema.sql"))));
    qdtest::runSqlScript(db,
        QStringLiteral("INSERT INTO QXR$PARAMS (UZIV, KOD_PROG, SEKCE, NAZEV, DATATYP, VALUE_S) "
                       "VALUES ('QXR$PARAMS', 'QXR', 'DATABASE', 'VERSION', 'S', '%1');")
            .arg(version));
    db.Close();
}

void KeslinFixture::setDbVersion(const QString& path, const QString& version)
{
    runScriptOn(path,
        QStringLiteral(
            "UPDATE QXR$PARAMS SET VALUE_S = '%1' WHERE UZIV = 'QXR$PARAMS' AND SEKCE = 'DATABASE' "
            "AND NAZEV = 'VERSION';")
            .arg(version));
}

// An UPGRADE row is inserted with no VALUE_S.
void KeslinFixture::addOwedRow(const QString& path, const QString& name)
{
    runScriptOn(path,
        QStringLiteral("INSERT INTO QXR$PARAMS (UZIV, KOD_PROG, SEKCE, NAZEV, DATATYP) "
                       "VALUES ('QXR$PARAMS', 'QXR', 'UPGRADE', '%1', 'S');")
            .arg(name));
}

bool KeslinFixture::owesWork(const QString& path)
{
    qd::fb::Database db;
    useFile(db, path);
    return p_ReadUpgradeState(&db).owes();
}

// Reads the years listed in the ARCHIVACE section in name order. Each value is trimmed so it
// compares equal to QString::number(year).
QStringList KeslinFixture::archiveRows(const QString& path)
{
    qd::fb::Database db;
    useFile(db, path);
    db.Open();
    db.DefaultTransaction().StartTransaction();
    qd::fb::Query q(&db);
    q.SetSQLText(QStringLiteral("SELECT NAZEV FROM QXR$PARAMS WHERE SEKCE = 'ARCHIVACE' ORDER BY NAZEV"));
    q.ExecQuery();
    QStringList years;
    for (; !q.Eof(); q.Next())
        years << q.Fields(0).AsString().trimmed();
    q.Close();
    db.DefaultTransaction().Commit();
    db.Close();
    return years;
}

// Archive rows belong to EVERYBODY and carry the current timestamp in VALUE_D.
void KeslinFixture::addArchiveRow(const QString& path, int year)
{
    runScriptOn(path,
        QStringLiteral("INSERT INTO QXR$PARAMS (UZIV, KOD_PROG, SEKCE, NAZEV, DATATYP, VALUE_D) "
                       "VALUES ('EVERYBODY', 'QXR', 'ARCHIVACE', '%1', 'D', CURRENT_TIMESTAMP);")
            .arg(year));
}

// Returns an empty string when the file has no DATABASE/VERSION row.
QString KeslinFixture::dbVersion(const QString& path)
{
    qd::fb::Database db;
    useFile(db, path);
    db.Open();
    db.DefaultTransaction().StartTransaction();
    qd::fb::Query q(&db);
    q.SetSQLText(
        QStringLiteral("SELECT VALUE_S FROM QXR$PARAMS WHERE UZIV = 'QXR$PARAMS' AND SEKCE = 'DATABASE' "
                       "AND NAZEV = 'VERSION'"));
    q.ExecQuery();
    const QString version = q.Eof() ? QString() : q.FieldByName(QStringLiteral("VALUE_S")).AsString();
    q.Close();
    db.DefaultTransaction().Commit();
    db.Close();
    return version;
}

// Writes to HKCU under Software\QUELTAR\Zhevor. withTypedValues adds the bool and integer entries
// only on request; password and role are stored as empty strings.
void KeslinFixture::storeConnection(const QString& databaseName, bool withTypedValues)
{
    qd::platform::Registry reg(qd::platform::HKEY_CURRENT_USER, qd::platform::KEY_ALL_ACCESS);
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Software\\QUELTAR\\Zhevor"), true));
    reg.WriteString(QStringLiteral("DatabaseName"), databaseName);
    if (withTypedValues) {
        reg.WriteBool(QStringLiteral("LoginPrompt"), false);
        reg.WriteInteger(QStringLiteral("SQLDialect"), 3);
    }
    reg.WriteString(QStringLiteral("UserName"), QStringLiteral("SYSDBA"));
    reg.WriteString(QStringLiteral("Password"), QString());
    reg.WriteString(QStringLiteral("Role"), QString());
    reg.WriteString(QStringLiteral("CharSet"), QStringLiteral("WIN1250"));
}

std::unique_ptr<TfrmMain> KeslinFixture::showWindow()
{
    auto form = std::make_unique<TfrmMain>();
    form->show();
    // The location offer is posted; let it run.
    QApplication::processEvents();
    QApplication::processEvents();
    return form;
}

void KeslinFixture::screenshot(QWidget& widget, const QString& name)
{
    QDir().mkpath(qdtest::artifactDir());
    EXPECT_TRUE(widget.grab().save(qdtest::artifactDir() + QLatin1Char('/') + name));
}

// Formats each recorded box as "[caption] text" for assertion messages.
QStringList KeslinFixture::boxTexts() const
{
    QStringList texts;
    for (const auto& r : answers->records())
        texts << QLatin1Char('[') + r.caption + QStringLiteral("] ") + r.text;
    return texts;
}

} // namespace keslintest
