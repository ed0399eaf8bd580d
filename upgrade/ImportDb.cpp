/*
 * Rebuilds the import database from the main one. A working database is created and filled by a
 * metadata script extracted from the main database. Its schema is then converted (version row,
 * extra columns, dropped foreign keys and triggers), some code-list tables are copied across, and
 * the result is backed up to the import backup file. Only after that are the old import database
 * and the working copy dropped. p_ImportDbNames derives all four names from the main database's
 * connection string, and p_RebuildImportDb drives the order, so a failure before the backup leaves
 * the old import database as it was.
 */
#include "upgrade/ImportDb.h"

#include "upgrade/ScriptRunner.h"
#include "upgrade/StatementExecutor.h"
#include "upgrade/UpgradeLog.h"
#include "upgrade/UpgradeRun.h"
#include "upgrade/fMain.h"

#include "all/QDfunc/QDfunc.h"
#include "all/qderror/qderror.h"
#include "database/QDMaint.h"
#include "database/QDextract.h"
#include "platform/files/files.h"
#include "platform/files/newfile.h"
#include "platform/firebird/fbdb.h"
#include "platform/firebird/fbquery.h"
#include "platform/text/qdtext.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLoggingCategory>

namespace {

// Drops that find nothing to drop are the usual case: traced only on request
// (QT_LOGGING_RULES="qd.importdb.debug=true").
Q_LOGGING_CATEGORY(lcImportDb, "qd.importdb", QtInfoMsg)

const QString kNl = QStringLiteral("\r\n");

// The database label of the log banners and file names.
QString dbLabel(const QString& pDbName)
{
    // Only a file name that contains "dbimex" in any case is labelled DBIMEX; every other name,
    // the main database included, is ZHEVOR.
    QString server, folder, file, ext;
    p_SplitDbConnection(pDbName, server, folder, file, ext);
    return file.toLower().contains(QLatin1StringView("dbimex")) ? QStringLiteral("DBIMEX")
                                                                : QStringLiteral("ZHEVOR");
}

// Connects when needed and commits the default transaction when active.
void connectAndCommit(qd::fb::Database& db)
{
    if (!db.Connected())
        db.Open();
    qd::fb::Transaction& tr = db.DefaultTransaction();
    if (tr.Active())
        tr.Commit();
}

// Drops a database; every error is ignored (it may not exist at all).
void dropQuietly(qd::fb::Database& db, const QString& name, const QStringList& params)
{
    // Every step sits in the try, the close of whatever db was attached to before included; db
    // ends up naming name with params, connected or not.
    try {
        if (db.Connected())
            db.Close();
        db.DatabaseName = name;
        db.DBParams = params;
        connectAndCommit(db);
        db.DropDatabase();
    } catch (const std::exception& e) {
        // Nothing to drop is the usual case.
        qCDebug(lcImportDb, "Databázi %s nelze odstranit: %s", qPrintable(name), e.what());
    }
}

void commitAndClose(qd::fb::Database& db)
{
    // Errors are only logged, because TCloser's destructor calls this, and a throw out of a
    // destructor ends the program.
    try {
        if (db.Connected()) {
            qd::fb::Transaction& tr = db.DefaultTransaction();
            if (tr.Active())
                tr.Commit();
            db.Close();
        }
    } catch (const std::exception& e) {
        qWarning("Pracovní databázi nelze uzavřít: %s", e.what());
    }
}

// Runs one statement of the conversion on the default transaction.
void exec(qd::fb::Database& db, const QString& sql)
{
    // With ParamCheck off the statement text goes as written, without parameter handling.
    qd::fb::Query q(&db, &db.DefaultTransaction());
    q.ParamCheck = false;
    q.SetSQLText(sql);
    q.ExecQuery();
    q.Close();
}

void commitRetaining(qd::fb::Database& db)
{
    // The retaining commit keeps the default transaction open for the next statement. The repaint
    // and pump keep the window live through a long conversion.
    db.DefaultTransaction().CommitRetaining();
    TUpgradeHost& host = Upg.host();
    host.repaintWindow();
    host.processEvents();
}

// Names read from the system tables are formatted by p_FormatIdentifier before they go into DROP
// CONSTRAINT text.
QString ident(const QString& name) { return p_FormatIdentifier(name, 3); }

} // namespace

// A main name that does not split gives all names empty. When it splits into file zhevor and ext
// fdb in folder C:\Data\, the old import database is C:\Data\dbimex.fdb and the working one
// C:\Data\dbimex_.fdb. The backup is the folder part plus "dbimex_." plus the extension from
// p_BackupExt, and the restore copy is c:\data\dbreidx.fdb.
TImportDbNames p_ImportDbNames(const QString& pMainDb)
{
    TImportDbNames names;
    QString server, folder, file, ext;
    if (!p_SplitDbConnection(pMainDb, server, folder, file, ext))
        return names;
    auto withExt = [&](const QString& base) { return ext.isEmpty() ? base : base + QLatin1Char('.') + ext; };
    // The file part is the last occurrence of "file.ext" in the string.
    auto replaceFile = [](const QString& connection, const QString& oldPart, const QString& newPart) {
        // The search runs from the end, so a folder part that happens to contain the same
        // "file.ext" text keeps it. A miss returns the connection unchanged.
        const qsizetype at = connection.lastIndexOf(oldPart, -1, Qt::CaseInsensitive);
        if (at < 0)
            return connection;
        return connection.left(at) + newPart + connection.mid(at + oldPart.size());
    };
    const QString main = pMainDb.trimmed();
    names.OldImportDb = replaceFile(main, withExt(file), withExt(QStringLiteral("dbimex")));
    names.WorkingDb = replaceFile(main, withExt(file), withExt(QStringLiteral("dbimex_")));
    QString backupExt;
    p_BackupExt(names.WorkingDb, backupExt);
    names.BackupFile = folder + QStringLiteral("dbimex_.") + backupExt;
    // Lower-cased as a whole only where the file system ignores case.
    const QString working
        = qd::isWindowsStylePath(names.WorkingDb) ? names.WorkingDb.toLower() : names.WorkingDb;
    // On a Windows-style path the whole working name is lower-cased first. The extension of the
    // restore copy is lower-cased in every case.
    names.RestoreCopy = replaceFile(working, withExt(QStringLiteral("dbimex_")),
        ext.isEmpty() ? QStringLiteral("dbreidx") : QStringLiteral("dbreidx.") + ext.toLower());
    return names;
}

QStringList p_CutMetadataSpan(const QStringList& pEntries)
{
    QStringList lines = pEntries;
    qsizetype first = -1;
    for (qsizetype i = lines.size() - 1; i >= 0; --i)
        if (lines.at(i).toLower() == QLatin1StringView("/* domain definitions */")) {
            first = i;
            break;
        }
    if (first > 0)
        lines.erase(lines.begin(), lines.begin() + first);
    qsizetype last = -1;
    for (qsizetype i = lines.size() - 1; i >= 0; --i)
        if (lines.at(i).toLower() == QLatin1StringView("/* grant roles for this database */")) {
            last = i;
            break;
        }
    if (last > 0)
        lines.erase(lines.begin() + last, lines.end());
    return lines;
}

void p_ExtractMetadata(qd::fb::Database& pDb, QStringList& pScript)
{
    // ShowSystem off leaves system objects out. The whole database is extracted on the default
    // transaction and then trimmed to the span p_CutMetadataSpan keeps.
    TFIBExtract extract(&pDb);
    extract.SetTransaction(&pDb.DefaultTransaction());
    extract.ShowSystem = false;
    extract.ExtractObject(eoDatabase, QString(), {});
    pScript = p_CutMetadataSpan(extract.Items());
}

QStringList p_ImportSchemaStatements()
{
    QStringList s;
    // The first statement stamps the new database with the package's target version in QXR$PARAMS.
    // The statements run in list order.
    s << QStringLiteral(
        "INSERT INTO QXR$PARAMS\r\n(UZIV, KOD_PROG, SEKCE, NAZEV, DATATYP, VALUE_S, SPRAVCE)\r\nVALUES\r\n"
        "('QXR$PARAMS', 'QXR', 'DATABASE', 'VERSION', 'S', '%1', 1)")
             .arg(QString::fromLatin1(kUpgradeTargetVersion));
    s << QStringLiteral(
        "CREATE TABLE DBIMEX_ID_SYNCHRO\r\n(\r\n  TBL_NAME CHAR(25) CHARACTER SET UNICODE_FSS NOT NULL,\r\n"
        "  FLD_NAME CHAR(25) CHARACTER SET UNICODE_FSS NOT NULL,\r\n  ID_DBIMEX T_ID NOT NULL,\r\n"
        "  ID_ZHEVOR T_ID NOT NULL,\r\n  CONSTRAINT PK_IDSYNCHRO PRIMARY KEY (TBL_NAME, FLD_NAME, "
        "ID_DBIMEX)\r\n)");
    // Each pair adds one T_ID column to its table: SUBJEKT gets ID_SUBQXR and ID_SUBOBEC here, and
    // then IDENTIFIKATOR as T_CHAR30 after the loop.
    const char* const columns[][2] = { { "SUBJEKT", "ID_SUBQXR" }, { "SUBJEKT", "ID_SUBOBEC" },
        { "SUB_KON", "ID_KONQXR" }, { "POVOLODP", "ID_UPRESQXR" }, { "ODPEVI", "ID_ODPEVIQXR" },
        { "ODBER", "ID_ODBERQXR" }, { "IDLIST", "ID_IDLQXR" } };
    for (const auto& c : columns)
        s << QStringLiteral("ALTER TABLE %1 ADD %2 T_ID")
                 .arg(QString::fromLatin1(c[0]), QString::fromLatin1(c[1]));
    s << QStringLiteral("ALTER TABLE %1 ADD %2 %3")
             .arg(QStringLiteral("SUBJEKT"), QStringLiteral("IDENTIFIKATOR"), QStringLiteral("T_CHAR30"));
    return s;
}

QStringList p_ImportCodeListTables()
{
    // The list is split on single spaces, so the names must stay one space apart.
    // p_ConvertImportSchema drops every foreign key that points at one of these tables' primary
    // keys.
    return QStringLiteral(
        "ADR32A ADRLQ AKCE AKCE_SYNCHRO BANKA BASEL DRUHOBAL ELEKTROZAR FUNKCE IDLIST JEDNOTKA "
        "KATALOG KATASTR KRAJ KTLBASEL MATERIAL NADOBA NAKLODP OBECRP OBLAST ODPKUS OKEC OKRES "
        "ORP_KON POVER PRAVO PSC SKARTACE SKLADKAKOD SKLADKOD STAT SYMKONS UZIVATEL VLASTNOST "
        "ZARIZKOD ZUJ ZKTLUPRES ZKATALOG")
        .split(QLatin1Char(' '));
}

QStringList p_ImportCopiedTables()
{
    // p_CopyCodeLists copies the rows of these tables from the main database into the new one, in
    // this order.
    return { QStringLiteral("NAKLODP"), QStringLiteral("KATALOG"), QStringLiteral("OBECRP"),
        QStringLiteral("ZUJ"), QStringLiteral("KATASTR"), QStringLiteral("VRAK_ZNACKAMAISOH") };
}

QStringList p_ImportDroppedTriggers()
{
    // p_ConvertImportSchema drops these triggers by name with no check first, so a missing one
    // makes its DROP TRIGGER throw out of the conversion.
    return { QStringLiteral("SUBJEKT_BU"), QStringLiteral("POVOLODP_BU"), QStringLiteral("SUBJEKT_AIUD"),
        QStringLiteral("ODPEVI_BU"), QStringLiteral("ODPEVI_AIUD"), QStringLiteral("ZMENA_AIUD"),
        QStringLiteral("SPIS_AIUD"), QStringLiteral("ZARIZ_AU") };
}

void p_SetCreateParams(qd::fb::Database& pDb, bool pForCreate, const QString& pUser, const QString& pPassword)
{
    // The page size, the default character set and the dialect of a new
    // database go as options of the create call (TImportDb creates with
    // CreateOptions), never as SQL text with the password in it.
    Q_UNUSED(pForCreate);
    // Only connection parameters are set here: the WIN1250 client character set, the user and the
    // password. pForCreate changes nothing.
    pDb.DBParams.clear();
    pDb.DBParams << QStringLiteral("lc_ctype=WIN1250") << QStringLiteral("user_name=") + pUser
                 << QStringLiteral("password=") + pPassword;
    pDb.SQLDialect = 3;
}

namespace {

void createWithOptions(qd::fb::Database& db, int pageSize)
{
    // The page size comes from the caller; p_RebuildImportDb asks for 8192.
    qd::fb::CreateOptions options;
    options.pageSize = pageSize;
    options.defaultCharset = QStringLiteral("WIN1250");
    options.dialect = 3;
    // A scratch database, backed up and dropped at the end: waiting for the
    // disk at every commit of its script would only cost time. The setting
    // of the main database goes back on before the backup.
    options.forcedWrites = false;
    db.CreateDatabase(options);
    // Creating leaves the database attached. It is closed so that the caller opens it again after
    // setting its own parameters.
    if (db.Connected())
        db.Close();
}

// The message is lower-cased so that the substring tests below match whatever case the engine
// used.
QString lowerMessage(const std::exception& e) { return qd::exceptionText(e).toLower(); }

} // namespace

bool p_CreateDatabase(qd::fb::Database& pMainDb, qd::fb::Database& pDb, const QString& pDbName,
    const QString& pUser, int pPageSize, bool pQuiet, const QString& pVersion, const QString& pPassword)
{
    // pDb must come in disconnected; a connected one is taken as an existing database and nothing
    // is created.
    if (pDb.Connected()) {
        p_InfoBox(QStringLiteral("Nelze vytvořit databázi! Databáze již existuje."));
        return false;
    }
    pDb.DatabaseName = pDbName;
    p_SetCreateParams(pDb, true, pUser, pPassword);
    try {
        createWithOptions(pDb, pPageSize);
    } catch (const std::exception& e) {
        // "database or file exists" of the old servers, "File exists" of the
        // Firebird 3 file layer.
        const QString message = lowerMessage(e);
        // Another attachment of this engine holds the old copy open.
        if (message.contains(QLatin1StringView("is in use"))) {
            p_WarningBox(QStringLiteral("Stará kopie databáze %1 je používána!\r\nNelze provést aktualizaci.")
                             .arg(pDb.DatabaseName));
            return false;
        }
        // Only an existing file is dropped and created again; any other create error is shown and
        // ends here.
        if (!message.contains(QLatin1StringView("database or file exists"))
            && !message.contains(QLatin1StringView("file exists"))) {
            p_WarningBox(p_ErrorMessage(QStringLiteral("Chyba!"), e));
            return false;
        }
        // The existing file is opened as a database and dropped, then the create is tried once
        // more. A second failure closes pDb and tells whether the old copy is in use.
        try {
            p_SetCreateParams(pDb, false, pUser, pPassword);
            pDb.Open();
            pDb.DropDatabase();
            if (pDb.Connected())
                pDb.Close();
            p_SetCreateParams(pDb, true, pUser, pPassword);
            createWithOptions(pDb, pPageSize);
        } catch (const std::exception& again) {
            commitAndClose(pDb);
            if (lowerMessage(again).contains(QLatin1StringView("is in use")))
                p_WarningBox(
                    QStringLiteral("Stará kopie databáze %1 je používána!\r\nNelze provést aktualizaci.")
                        .arg(pDb.DatabaseName));
            else
                p_WarningBox(p_ErrorMessage(QStringLiteral("Chyba při vytváření kopie databáze!"), again));
            return false;
        }
    }

    try {
        p_SetCreateParams(pDb, false, pUser, pPassword);
        pDb.Open();
        // The script is extracted from pMainDb and run on pDb. When it fails, the status line
        // names the target version and false comes back.
        if (p_RunMetadataScript(pMainDb, pDb, pQuiet, pVersion))
            return true;
        Upg.host().showStatus(QStringLiteral("Chyba při aktualizaci databáze na verzi %1 ...")
                                  .arg(QString::fromLatin1(kUpgradeTargetVersion)));
        Upg.host().processEvents();
        return false;
    } catch (const std::exception& e) {
        p_WarningBox(p_ErrorMessage(QStringLiteral("Chyba při vytváření kopie databáze!"), e));
        return false;
    }
}

bool p_RunMetadataScript(
    qd::fb::Database& pMainDb, qd::fb::Database& pDb, bool pQuiet, const QString& pVersion)
{
    // An unexpected failure of this script leaves the flag set; otherwise the
    // flag is what it was before.
    struct TErrorFlag {
        bool saved = Upg.UpgradeError;
        // The flag is cleared for the script. If the script sets it, the destructor keeps it set;
        // otherwise the saved value comes back. Saved true with a clean script gives true again,
        // and saved false with a failed script gives true.
        TErrorFlag() { Upg.UpgradeError = false; }
        ~TErrorFlag()
        {
            if (!Upg.UpgradeError)
                Upg.UpgradeError = saved;
        }
    } errorFlag;

    try {
        if (!pDb.Connected())
            pDb.Open();
    } catch (const std::exception& e) {
        p_WarningBox(p_ErrorMessage(QStringLiteral("Chyba při připojení k pracovní databázi!"), e));
        return false;
    }

    const QString label = dbLabel(pDb.DatabaseName);
    // Only the file part is lower-cased, not the log folder: label ZHEVOR and version 1.5.0 give
    // zhevor_meta_1.5.0.sql and zhevor_1.5.0.txt.
    const QString scriptFile = Upg.LogDir + QStringLiteral("%1_meta_%2.sql").arg(label, pVersion).toLower();
    const QString logFile = Upg.LogDir + QStringLiteral("%1_%2.txt").arg(label, pVersion).toLower();

    QStringList script;
    // The metadata is read from the main database. The script written from it builds that
    // structure in pDb.
    p_ExtractMetadata(pMainDb, script);
    QString text;
    for (const QString& entry : script)
        text += entry + kNl;
    // The script is WIN1250 as the delivered ones are; a character it cannot
    // hold stops here. The texts stored without a character set come as
    // their bytes (p_BytesLiteral).
    const QByteArray bytes = qd::text::toWin1250(text);
    {
        // What the buffer holds is written by the flush: a full disk is
        // told there.
        QFile f(scriptFile);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()
            || !f.flush())
            throw qd::Exception(QStringLiteral("Soubor %1 nelze zapsat.").arg(scriptFile));
    }

    const QString upperLabel = label.toUpper();
    // Nothing of the script runs without its log (UpgradeLog.h).
    if (!p_AppendLogText(logFile, p_LogStartBanner(p_LogTimeStamp(), upperLabel, pVersion, pDb.DatabaseName))
        || p_LogWriteFailed()) {
        p_WarningBox(p_LogWriteFailure());
        Upg.UpgradeError = true;
        return false;
    }
    const bool ran
        = p_RunWrittenScriptFile(pDb, scriptFile, logFile, !pQuiet, QString::fromUtf8(kUpgradeProgressText));
    // Success needs the run, the closing banner and no log-write failure. The working database is
    // then committed, closed and opened again.
    if (ran && p_AppendLogText(logFile, p_LogKonecBanner(p_LogTimeStamp(), upperLabel, pVersion))
        && !p_LogWriteFailed()) {
        commitAndClose(pDb);
        pDb.Open();
        return true;
    }
    // Only a script that ran, but whose end banner could not be logged, sets the flag here.
    if (ran) {
        p_WarningBox(p_LogWriteFailure());
        Upg.UpgradeError = true;
    }
    // Every failing way out writes the error banner, flushes the logs and opens the log file
    // before the box is shown.
    p_AppendLogText(logFile, p_LogChybaBanner(p_LogTimeStamp(), upperLabel, pVersion));
    p_FlushUpgradeLogs();
    Upg.host().openLogFile(logFile);
    p_WarningBox(p_ScriptFailureText(upperLabel, logFile));
    return false;
}

void p_ConvertImportSchema(qd::fb::Database& pDb)
{
    if (!pDb.Connected())
        pDb.Open();
    // All conversion statements run on the default transaction. commitRetaining after each group
    // keeps that transaction open until the final commit.
    pDb.DefaultTransaction().StartIfNeeded();
    TUpgradeHost& host = Upg.host();

    const QStringList statements = p_ImportSchemaStatements();
    for (const QString& sql : statements)
        exec(pDb, sql);
    commitRetaining(pDb);

    // Firebird 3 keeps NOT NULL as a constraint of its own; updating the
    // system table no longer removes it.
    for (const char* column : { "KOD_SKLADKA", "ID_SUBMAJ" }) {
        exec(pDb,
            QStringLiteral("ALTER TABLE ZARSKLADKA ALTER %1 DROP NOT NULL").arg(QString::fromLatin1(column)));
        commitRetaining(pDb);
    }

    // For each code-list table that has a primary key, every foreign key that refers to that key's
    // index is dropped. The import database's rows then no longer need matching code-list rows.
    for (const QString& table : p_ImportCodeListTables()) {
        QString primaryIndex;
        {
            qd::fb::Query q(&pDb, &pDb.DefaultTransaction());
            q.SetSQLText(
                QStringLiteral("SELECT RDB$INDEX_NAME\r\nFROM RDB$RELATION_CONSTRAINTS\r\nWHERE\r\n"
                               "(RDB$RELATION_NAME = :TBL) AND\r\n(RDB$CONSTRAINT_TYPE = 'PRIMARY KEY')"));
            q.ParamByName(QStringLiteral("TBL")).SetAsString(table);
            q.ExecQuery();
            // A table without a primary-key constraint gives no index name and is passed over.
            if (!q.Eof())
                primaryIndex = q.Fields(0).AsString().trimmed();
            q.Close();
        }
        if (primaryIndex.isEmpty())
            continue;
        std::vector<std::pair<QString, QString>> keys;
        {
            qd::fb::Query q(&pDb, &pDb.DefaultTransaction());
            q.SetSQLText(QStringLiteral(
                "SELECT RC.RDB$RELATION_NAME,RC.RDB$CONSTRAINT_NAME\r\nFROM RDB$INDICES IND\r\n"
                "LEFT JOIN RDB$RELATION_CONSTRAINTS RC ON RC.RDB$INDEX_NAME = "
                "IND.RDB$INDEX_NAME\r\nWHERE\r\n(IND.RDB$FOREIGN_KEY = :IDX)"));
            q.ParamByName(QStringLiteral("IDX")).SetAsString(primaryIndex);
            q.ExecQuery();
            while (!q.Eof()) {
                // The left join gives a null constraint name for an index that belongs to no
                // constraint; such rows are skipped.
                if (!q.Fields(1).IsNull())
                    keys.emplace_back(q.Fields(0).AsString().trimmed(), q.Fields(1).AsString().trimmed());
                q.Next();
            }
            q.Close();
        }
        // The referring keys are all read and the query closed before any of them is dropped.
        host.repaintWindow();
        host.processEvents();
        for (const auto& [relation, constraint] : keys) {
            exec(pDb,
                QStringLiteral("ALTER TABLE %1 DROP CONSTRAINT %2").arg(ident(relation), ident(constraint)));
            commitRetaining(pDb);
        }
    }

    // Two more foreign keys are dropped by name. Either one missing makes exec throw and stops the
    // conversion.
    exec(pDb,
        QStringLiteral("ALTER TABLE %1 DROP CONSTRAINT %2")
            .arg(QStringLiteral("SPEDO"), QStringLiteral("FK_SPE_PRE")));
    exec(pDb,
        QStringLiteral("ALTER TABLE %1 DROP CONSTRAINT %2")
            .arg(QStringLiteral("ODPEVI"), QStringLiteral("FK_ODPEVI_VRAK")));
    commitRetaining(pDb);

    // P_GET_LOGIN returns the session's UZI_LOGIN, else the client address, else NO_NAME, treating
    // null and empty alike.
    exec(pDb,
        QStringLiteral(
            "CREATE OR ALTER PROCEDURE P_GET_LOGIN\r\nRETURNS (\r\n    P_LOGIN VARCHAR(40))\r\nAS\r\n"
            "BEGIN\r\n  P_LOGIN = RDB$GET_CONTEXT('USER_SESSION', 'UZI_LOGIN');\r\n"
            "  IF ((P_LOGIN IS NULL) OR (P_LOGIN = '')) THEN P_LOGIN = RDB$GET_CONTEXT('SYSTEM', "
            "'CLIENT_ADDRESS');\r\n  IF ((P_LOGIN IS NULL) OR (P_LOGIN = '')) THEN P_LOGIN = "
            "'NO_NAME';\r\nEND"));
    for (const QString& trigger : p_ImportDroppedTriggers())
        exec(pDb, QStringLiteral("DROP TRIGGER ") + trigger);
    // This plain commit ends the transaction, unlike the retaining commits before it.
    if (pDb.DefaultTransaction().Active())
        pDb.DefaultTransaction().Commit();
    host.repaintWindow();
    host.processEvents();
}

void p_CopyCodeLists(qd::fb::Database& pMainDb, qd::fb::Database& pDb)
{
    // Both databases are opened and their default transactions started before any table is copied.
    for (qd::fb::Database* db : { &pMainDb, &pDb }) {
        if (!db->Connected())
            db->Open();
        db->DefaultTransaction().StartIfNeeded();
    }
    for (const QString& table : p_ImportCopiedTables()) {
        QString select, refresh, insert, update, del;
        // p_BuildTableSql builds the statements from the main database's table; only select and
        // insert are used. A table it cannot describe stops the copy with an exception.
        if (!p_BuildTableSql(&pMainDb, table, select, refresh, insert, update, del, true))
            throw qd::Exception(
                QStringLiteral("Tabulku %1 nelze zkopírovat do importní databáze.").arg(table));
        qd::fb::Query source(&pMainDb, &pMainDb.DefaultTransaction());
        source.SetSQLText(select);
        qd::fb::Query target(&pDb, &pDb.DefaultTransaction());
        target.SetSQLText(insert);
        target.Prepare();
        source.ExecQuery();
        const int columns = source.FieldCount();
        while (!source.Eof()) {
            for (int i = 0; i < columns; ++i) {
                qd::fb::Field& f = source.Fields(i);
                // Values are matched by field name. A source column with no parameter of that name
                // in the insert is left out.
                if (qd::fb::Param* p = target.FindParam(f.Name()))
                    p->SetAsVariant(f.AsVariant());
            }
            target.ExecQuery();
            source.Next();
        }
        source.Close();
        // Each table's rows are committed retaining once that table is done.
        pDb.DefaultTransaction().CommitRetaining();
    }
}

bool p_RebuildImportDb(qd::fb::Database& pMainDb, const std::function<void(const QString&, bool)>& pShowArch)
{
    TUpgradeHost& host = Upg.host();
    // pShowArch may be empty; the wrapper then does nothing.
    auto showArch = [&](const QString& text, bool visible) {
        if (pShowArch)
            pShowArch(text, visible);
    };
    host.showStatus(QString());
    showArch(QStringLiteral("Probíhá aktualizace importní databáze ..."), true);
    host.processEvents();

    TImportDbNames names = p_ImportDbNames(pMainDb.DatabaseName);
    // Files that are only dropped must exist: a local one may differ in case.
    QString server, port, path;
    if (p_SplitServerPath(names.OldImportDb, server, port, path))
        names.OldImportDb = qd::platform::resolveFileIgnoringCase(names.OldImportDb);
    // The main connection's user and password are reused to create the working database.
    const QString user = pMainDb.ParamValue(QStringLiteral("user_name"));
    const QString password = pMainDb.ParamValue(QStringLiteral("password"));

    qd::fb::Database db;
    db.SQLDialect = 3;
    // TCloser commits and closes the working database on every way out, including exceptions
    // thrown by the conversion or the copy.
    struct TCloser {
        qd::fb::Database& db;
        ~TCloser() { commitAndClose(db); }
    } closer { db };

    // A working database left by a run stopped while it was created may be
    // no database at all: the engine cannot drop that, so the file goes.
    if (p_SplitServerPath(names.WorkingDb, server, port, path) && server.isEmpty()) {
        const QString leftover = qd::platform::resolveFileIgnoringCase(names.WorkingDb);
        if (QFileInfo::exists(leftover)) {
            dropQuietly(db, leftover, pMainDb.DBParams);
            // A file the drop left behind is removed. If that fails it is only logged, and the
            // create below then meets an existing file.
            if (QFileInfo::exists(leftover) && !QFile::remove(leftover))
                qWarning("Zbytek pracovní databáze %s nelze odstranit.", qUtf8Printable(leftover));
        }
    }

    if (db.Connected())
        db.Close();
    db.DBParams = pMainDb.DBParams;
    host.showProgress(0, host.progressMaximum());
    host.showStatus(QStringLiteral("Probíhá vytvoření databáze ..."));

    // 8192 is the page size of the new database; Upg.MainDbVersion goes into the script and log
    // file names.
    if (!p_CreateDatabase(pMainDb, db, names.WorkingDb, user, 8192, false, Upg.MainDbVersion, password)) {
        p_WarningBox(QStringLiteral("Chyba při vytváření importní databáze!"));
        return false;
    }

    host.showStatus(QStringLiteral("Probíhá optimalizace importní databáze ..."));
    p_ConvertImportSchema(db);

    host.showStatus(QStringLiteral("Probíhá kontrola číselníků importní databáze ..."));
    p_CopyCodeLists(pMainDb, db);

    host.showStatus(QStringLiteral("Probíhá zálohování importní databáze ..."));
    commitAndClose(db);
    // gbak carries forced writes into every import database restored from
    // the backup: the installation's setting, not the scratch one.
    if (!pMainDb.Connected())
        pMainDb.Open();
    db.SetForcedWrites(pMainDb.Info().forcedWrites);
    // The new backup never replaces a file: one already at its name (the
    // previous rebuild's, or a file a person put there) is kept beside it
    // under a fresh name. On a server the server's backup service writes
    // the file and nothing here can reach it.
    bool keptAside = true;
    if (p_SplitServerPath(pMainDb.DatabaseName, server, port, path)) {
        const QFileInfo old(names.BackupFile);
        if (old.isSymLink() || old.isFile()) {
            const QString aside = old.absolutePath() + QLatin1Char('/') + old.completeBaseName()
                + QDateTime::currentDateTime().toString(QStringLiteral("'_'yyyyMMdd'_'HHmmss"))
                + QLatin1Char('_') + qd::platform::uniqueRunToken() + QLatin1Char('.') + old.suffix();
            try {
                // renameNoReplace never overwrites. The aside name is the old base name plus
                // _date_time and the run token before the suffix; a failure clears keptAside, so
                // no backup is taken.
                qd::platform::renameNoReplace(names.BackupFile, aside);
            } catch (const qd::platform::FilesError& e) {
                keptAside = false;
                p_WarningBox(
                    QStringLiteral("Dřívější zálohu importní databáze %1 nelze ponechat pod jiným názvem: %2")
                        .arg(names.BackupFile, QString::fromStdString(e.what())));
            }
        }
    }
    // p_DbBackup must return 1. Any other value, or an earlier backup that could not be moved
    // aside, ends the rebuild with the working database kept.
    if (!keptAside
        || p_DbBackup(&db, names.BackupFile, smSilent, {}, QStringLiteral("gds32.dll"), false) != 1) {
        // Without the backup the working database is all there is of the
        // new import database: it stays.
        showArch(QString(), false);
        host.showStatus(QStringLiteral("Zálohování importní databáze se nezdařilo."));
        p_WarningBox(QStringLiteral("Importní databázi se nepodařilo zálohovat!\r\nPracovní databáze zůstala "
                                    "zachována:\r\n%1")
                         .arg(names.WorkingDb));
        return false;
    }

    host.showStatus(QStringLiteral("Importní databáze byla úspěšně aktualizována ..."));
    showArch(QString(), true);
    host.showStatus(QStringLiteral("Probíhá dokončování aktualizace importní databáze ..."));
    // The old import database goes only now that the new backup is there:
    // a run stopped earlier leaves it as it was (the rebuild stays owed and
    // the next run does it again).
    const QStringList workingParams = db.DBParams;
    dropQuietly(db, names.OldImportDb, pMainDb.DBParams);
    // The working database is dropped with the parameters it was created with, saved before the
    // drop of the old import database replaced db's.
    dropQuietly(db, names.WorkingDb, workingParams);

    host.showStatus(QStringLiteral("Aktualizace importní databáze byla dokončena."));
    showArch(QString(), false);
    return true;
}

bool p_RebuildImportDb()
{
    // Without the main window there is no main database to rebuild from.
    if (!frmMain) {
        p_WarningBox(QStringLiteral("Importní databázi nelze aktualizovat: chybí hlavní databáze."));
        return false;
    }
    TfrmMain* form = frmMain;
    // The arch label shows the rebuild's texts; repaint draws each one at once instead of waiting
    // for the event loop.
    return p_RebuildImportDb(form->dbQxr, [form](const QString& text, bool visible) {
        form->labArch->setText(text);
        form->labArch->setVisible(visible);
        form->labArch->repaint();
    });
}
