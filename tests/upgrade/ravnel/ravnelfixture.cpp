/*
 * Builds and inspects Firebird test databases for the upgrade tests from the demo schema scripts.
 * It also copies a program folder, writes a file-based registry store, and prepares a child
 * process's environment. Each database helper makes its own qd::fb::Database, works in the default
 * transaction, commits and closes, so the helpers share no state and may be called in any order
 * once the file exists. storeConnection and storedDatabaseName write and read the same key and the
 * same %25 escaping.
 */
#include "ravnelfixture.h"

#include "tests/support/fbtestdb.h"
#include "tests/support/testenv.h"

#include "database/QDParams.h"
#include "platform/firebird/fbdb.h"
#include "platform/firebird/fbquery.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>

#include <stdexcept>

namespace qdtest {

namespace {

// Starting the default transaction here lets scripts and queries run in it straight away. Every
// caller must commit it before closing.
void openDb(qd::fb::Database& db, const QString& path)
{
    db.DatabaseName = path;
    db.DBParams = zhevorParams();
    db.Open();
    db.DefaultTransaction().StartIfNeeded();
}

// Recreates the whole tree of "from" under "to", hidden entries and subfolders included. A target
// file that already exists is not overwritten, because QFile::copy refuses an existing name.
void copyTree(const QString& from, const QString& to)
{
    QDir().mkpath(to);
    QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        // A relative path keeps the layout. For example, from/a/b.sql lands at to/a/b.sql.
        const QString target = to + u'/' + QDir(from).relativeFilePath(source);
        if (QFileInfo(source).isDir()) {
            QDir().mkpath(target);
        } else {
            QFile::copy(source, target);
            // Owner write is added so later steps can change or delete copies made from read-only
            // sources.
            QFile(target).setPermissions(QFileInfo(source).permissions() | QFileDevice::WriteOwner);
        }
    }
}

} // namespace

// Only the user and the WIN1250 character set are given. The fixtures open embedded databases,
// where no password is needed.
QStringList zhevorParams(const QString& pUser)
{
    return {QStringLiteral("user_name=") + pUser, QStringLiteral("lc_ctype=WIN1250")};
}

// Steps run in a fixed order: schema, record tables, then at most one rows script chosen by pRows
// (None runs neither).
void createZhevorDb(const QString& pPath, const QString& pVersion, ZhevorRows pRows)
{
    qd::fb::Database db;
    db.DatabaseName = pPath;
    db.DBParams = zhevorParams();
    db.CreateDatabase({});
    runSqlScript(db, readScriptFile(sourcePath(QStringLiteral("demo/schema/zhevor_schema.sql"))));
    runSqlScript(db, readScriptFile(sourcePath(QStringLiteral("demo/schema/zhevor_demo_tables.sql"))));
    if (pRows == ZhevorRows::Main)
        runSqlScript(db, readScriptFile(sourcePath(QStringLiteral("demo/schema/zhevor_demo_rows.sql"))));
    else if (pRows == ZhevorRows::Archive)
        runSqlScript(db, readScriptFile(sourcePath(QStringLiteral("demo/schema/zhevor_demo_rows_archive.sql"))));
    // Any version row the scripts wrote is removed first. An empty pVersion then leaves no row at
    // all, and a non-empty one is not written twice.
    runSqlScript(db, QStringLiteral("DELETE FROM QXR$PARAMS WHERE SEKCE = 'DATABASE' AND NAZEV = 'VERSION';"));
    if (!pVersion.isEmpty())
        p_WriteParamS(&db, QStringLiteral("QXR$PARAMS"), QStringLiteral("QXR"), QStringLiteral("DATABASE"),
                      QStringLiteral("VERSION"), pVersion);
    // Commit is called only when the default transaction is still running.
    if (db.DefaultTransaction().Active())
        db.DefaultTransaction().Commit();
    db.Close();
}

// This is the server variant. The caller supplies the connection lines, and no rows script is run.
void createZhevorServerDb(const QString& pName, const QStringList& pParams, const QString& pVersion)
{
    qd::fb::Database db;
    db.DatabaseName = pName;
    db.DBParams = pParams;
    db.CreateDatabase({});
    for (const char* script : { "demo/schema/zhevor_schema.sql", "demo/schema/zhevor_demo_tables.sql" })
        runSqlScript(db, readScriptFile(sourcePath(QString::fromLatin1(script))));
    // pVersion is put into the SQL literal as it stands. For example, "1.2" gives VALUE_S '1.2'
    // under UZIV 'QXR$PARAMS'.
    runSqlScript(db,
        QStringLiteral("INSERT INTO QXR$PARAMS (UZIV, KOD_PROG, SEKCE, NAZEV, DATATYP, VALUE_S) "
                       "VALUES ('QXR$PARAMS', 'QXR', 'DATABASE', 'VERSION', 'S', '%1');")
            .arg(pVersion));
    db.Close();
}

void execOn(const QString& pPath, const QString& pScript)
{
    qd::fb::Database db;
    openDb(db, pPath);
    runSqlScript(db, pScript);
    if (db.DefaultTransaction().Active())
        db.DefaultTransaction().Commit();
    db.Close();
}

// The database is handed over unopened. Opening it, and any failure to read, is left to
// p_GetDbVersion.
QString versionOf(const QString& pPath)
{
    qd::fb::Database db;
    db.DatabaseName = pPath;
    db.DBParams = zhevorParams();
    return p_GetDbVersion(&db);
}

// KOD_PROG is fixed to 'QXR', and only the first matching row is read. A DATATYP of "M" takes
// VALUE_M (field 2); any other type takes VALUE_S (field 1).
QString paramOf(const QString& pPath, const QString& pUziv, const QString& pSekce, const QString& pNazev)
{
    qd::fb::Database db;
    openDb(db, pPath);
    QString value;
    {
        qd::fb::Query q(&db, &db.DefaultTransaction());
        q.SetSQLText(QStringLiteral("SELECT DATATYP, VALUE_S, VALUE_M FROM QXR$PARAMS WHERE UZIV = :u AND KOD_PROG = 'QXR' "
                                    "AND SEKCE = :s AND NAZEV = :n"));
        q.ParamByName(QStringLiteral("u")).SetAsString(pUziv);
        q.ParamByName(QStringLiteral("s")).SetAsString(pSekce);
        q.ParamByName(QStringLiteral("n")).SetAsString(pNazev);
        q.ExecQuery();
        if (!q.Eof())
            value = q.Fields(0).AsString() == QLatin1StringView("M") ? q.Fields(2).AsString() : q.Fields(1).AsString();
    }
    db.DefaultTransaction().Commit();
    db.Close();
    return value;
}

// Returns the first column of the first row. A select with no rows gives 0, the same as a real 0.
qint64 selectInt(const QString& pPath, const QString& pSql)
{
    qd::fb::Database db;
    openDb(db, pPath);
    qint64 value = 0;
    {
        qd::fb::Query q(&db, &db.DefaultTransaction());
        q.SetSQLText(pSql);
        q.ExecQuery();
        if (!q.Eof())
            value = q.Fields(0).AsInt64();
    }
    db.DefaultTransaction().Commit();
    db.Close();
    return value;
}

// The program folder is always pParent + "/program". A symbolic link named "ravnel" to pBinary is
// made only when pBinary is given, and its failure throws.
QString makeProgramFolder(const QString& pParent, const QString& pBinary)
{
    const QString folder = pParent + QStringLiteral("/program");
    copyTree(sourcePath(QStringLiteral("demo/package")), folder);
    if (!pBinary.isEmpty() && !QFile::link(pBinary, folder + QStringLiteral("/ravnel")))
        throw std::runtime_error("program link not created");
    return folder;
}

// Truncate replaces the whole store, so earlier keys in that file are lost. The QTextStream
// flushes into the file when it is destroyed.
void storeConnection(const QString& pRegistryDir, const QString& pDbName, const QString& pUser)
{
    QDir().mkpath(pRegistryDir);
    QFile file(pRegistryDir + QStringLiteral("/HKEY_CURRENT_USER.reg"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("registry store not written");
    QString name = pDbName;
    // A percent sign is escaped, so "D:/100%/Z.gdb" is stored as "D:/100%25/Z.gdb".
    // storedDatabaseName undoes this.
    name.replace(u'%', QStringLiteral("%25"));
    QTextStream out(&file);
    out << "[Software\\QUELTAR\\Zhevor]\n"
        << "sz:CharSet=WIN1250\n"
        << "sz:DatabaseName=" << name << "\n"
        << "dword:LoginPrompt=0\n"
        << "sz:Password=\n"
        << "sz:Role=\n"
        << "dword:SQLDialect=3\n"
        << "sz:UserName=" << pUser << "\n";
}

// A missing file, a missing key or a key without a DatabaseName line all give an empty string.
QString storedDatabaseName(const QString& pRegistryDir)
{
    QFile file(pRegistryDir + QStringLiteral("/HKEY_CURRENT_USER.reg"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    bool inKey = false;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        const QString l = line.trimmed();
        // Each section header switches inKey, so only lines under the product's key are
        // considered. Header and prefix match ignoring case.
        if (l.startsWith(u'['))
            inKey = l.compare(QStringLiteral("[Software\\QUELTAR\\Zhevor]"), Qt::CaseInsensitive) == 0;
        else if (inKey && l.startsWith(QStringLiteral("sz:DatabaseName="), Qt::CaseInsensitive))
            return l.mid(16).replace(QStringLiteral("%25"), QStringLiteral("%"));
    }
    return {};
}

QString archivePath(const QString& pFolder, int pYear)
{
    // The name is lower-case "zhevor" followed by pYear's digits and ".gdb", directly inside
    // pFolder.
    return pFolder + QStringLiteral("/zhevor%1.gdb").arg(pYear);
}

QProcessEnvironment ravnelEnvironment(const QString& pDir)
{
    // The system environment is kept so PATH and the engine's settings still reach the child. Only
    // these entries are overridden, and none of the folders below pDir are created here.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QD_UNATTENDED"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QD_REGISTRY_DIR"), pDir + QStringLiteral("/registry"));
    env.insert(QStringLiteral("QD_SETTINGS_FILE"), pDir + QStringLiteral("/settings/zhevor.ini"));
    env.insert(QStringLiteral("TMPDIR"), pDir + QStringLiteral("/tmp"));
    return env;
}

} // namespace qdtest
