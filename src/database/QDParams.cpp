/*
 * Reads and writes the QXR$PARAMS parameter store and scans the yearly archive databases, all
 * through the caller's database component and its default transaction. Writers go through
 * writeParam, which updates the row of an upper-cased four-part key and inserts one when nothing
 * was updated, then commits retaining so the caller's transaction stays open. p_CheckArchives
 * walks the years from 2000 to last year: each archive is opened on a separate component by
 * probeArchive, the outcome is sorted into Opened, Missing, NotOpened or ServerLost, and the
 * ARCHIVACE rows on pDb are read and possibly written. Errors that are swallowed are logged at
 * debug level to the lcParams category.
 */
#include "database/QDParams.h"

#include "all/QDfunc/QDfunc.h"
#include "all/qderror/qderror.h"
#include "platform/files/files.h"
#include "platform/firebird/fbdb.h"
#include "platform/firebird/fbquery.h"

#include <QFileInfo>
#include <QLoggingCategory>

#include <stdexcept>

// Failures that the routines swallow by design, for whoever debugs a site
// (QT_LOGGING_RULES="qd.database.params.debug=true").
Q_LOGGING_CATEGORY(lcParams, "qd.database.params", QtWarningMsg)

namespace {

using qd::fb::Database;
using qd::fb::Query;

// Shared by the UPDATE of writeParam; its four parameter names are the ones bindKey fills.
constexpr const char* kWhereKey =
    "WHERE (UZIV = :pUziv) AND (KOD_PROG = :pKodProg) AND\r\n(SEKCE = :pSekce) AND (NAZEV = :pNazev)";

// An empty program code stands for "QXR"; callers upper-case the result afterwards.
QString programCode(const QString& kodProg)
{
    return kodProg.isEmpty() ? QStringLiteral("QXR") : kodProg;
}


// Debug level only, so with the category's default threshold of warnings these lines stay hidden
// until the rule above enables them.
void noteSwallowed(const char* where, const std::exception& e)
{
    qCDebug(lcParams).noquote() << where << qd::exceptionText(e);
}

// A row's key; upperKey makes all four parts upper case, e.g. ("admin", "", "Tisk", "Font")
// becomes ("ADMIN", "QXR", "TISK", "FONT"), so callers' spelling never splits one parameter into
// two rows.
struct Key {
    QString uziv, kodProg, sekce, nazev;
};

Key upperKey(const QString& uziv, const QString& kodProg, const QString& sekce, const QString& nazev)
{
    return {uziv.toUpper(), programCode(kodProg).toUpper(), sekce.toUpper(), nazev.toUpper()};
}

// The statement text must contain all four parameters :pUziv, :pKodProg, :pSekce and :pNazev.
void bindKey(Query& q, const Key& k)
{
    q.ParamByName(QStringLiteral("pUziv")).SetAsString(k.uziv);
    q.ParamByName(QStringLiteral("pKodProg")).SetAsString(k.kodProg);
    q.ParamByName(QStringLiteral("pSekce")).SetAsString(k.sekce);
    q.ParamByName(QStringLiteral("pNazev")).SetAsString(k.nazev);
}

// Chooses the value column, the DATATYP letter and the value parameter's name in writeParam.
enum class ValueKind { Text, Memo, DateTime };

// Update first, insert when no row was touched: one row per key without a
// unique constraint that older databases would not have.
template <typename Bind>
void writeParam(Database* db, const Key& key, ValueKind kind, Bind bindValue)
{
    // Runs in the caller's default transaction, started here when it is not active.
    auto& tr = db->DefaultTransaction();
    tr.StartIfNeeded();

    const char* column = nullptr;
    const char* typeLetter = nullptr;
    const char* valueParam = nullptr;
    QString setClause;
    // The Text update leaves DATATYP as the row has it; the Memo and DateTime updates set it.
    // Every insert writes the letter.
    switch (kind) {
    case ValueKind::Text:
        column = "VALUE_S";
        typeLetter = "S";
        valueParam = "pValue";
        setClause = QStringLiteral("SET VALUE_S = :pValue\r\n");
        break;
    case ValueKind::Memo:
        column = "VALUE_M";
        typeLetter = "M";
        valueParam = "pText";
        setClause = QStringLiteral("SET VALUE_M = :pText,\r\nDATATYP = 'M'\r\n");
        break;
    case ValueKind::DateTime:
        column = "VALUE_D";
        typeLetter = "D";
        valueParam = "pDateTime";
        setClause = QStringLiteral("SET VALUE_D = :pDateTime, DATATYP = 'D'\r\n");
        break;
    }

    Query upd(db, &tr);
    upd.SetSQLText(QStringLiteral("UPDATE QXR$PARAMS\r\n") + setClause + QLatin1String(kWhereKey));
    bindKey(upd, key);
    // Each Query has its own parameters, so the value is bound once for the update and again for
    // the insert.
    bindValue(upd.ParamByName(QLatin1String(valueParam)));
    upd.ExecQuery();
    // No matching row: insert one. When several rows match the key, the update changes all of them
    // and no insert follows.
    if (upd.RowsAffected() == 0) {
        Query ins(db, &tr);
        // For Memo this becomes "(UZIV,KOD_PROG,SEKCE,NAZEV,DATATYP,VALUE_M)" with "'M',:pText" as
        // the last two values.
        ins.SetSQLText(QStringLiteral("INSERT INTO QXR$PARAMS\r\n(UZIV,KOD_PROG,SEKCE,NAZEV,DATATYP,%1)\r\nVALUES\r\n"
                                      "(:pUziv,:pKodProg,:pSekce,:pNazev,'%2',:%3)")
                           .arg(QLatin1String(column), QLatin1String(typeLetter), QLatin1String(valueParam)));
        bindKey(ins, key);
        bindValue(ins.ParamByName(QLatin1String(valueParam)));
        ins.ExecQuery();
    }
    // Commit retaining makes the write durable and keeps the transaction open for the caller's
    // further statements.
    if (tr.Active())
        tr.CommitRetaining();
}

// Removes every line whose trimmed text starts with "key=" in any case, walking backwards so
// removeAt skips nothing, then appends the new line unless the value is empty. E.g.
// ["USER_NAME=a", "lc_ctype=x"] with ("user_name", "b") gives ["lc_ctype=x", "user_name=b"]; with
// an empty value the key disappears.
void setParamLine(QStringList& lines, const QString& key, const QString& value)
{
    const QString prefix = key + QLatin1Char('=');
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        if (lines[i].trimmed().startsWith(prefix, Qt::CaseInsensitive))
            lines.removeAt(i);
    }
    if (!value.isEmpty())
        lines << prefix + value;
}

// What a probe of one archive found: it opened; there is no such file; the
// file is there but did not open (locked, read-only, damaged, not a
// database); or the server could not be asked (it did not answer or refused
// the login), so nothing more can be learnt from it.
enum class Probe { Opened, Missing, NotOpened, ServerLost };

// Starts as Missing, which is what a local file that does not exist returns without any open.
struct ProbeResult {
    Probe probe = Probe::Missing;
    QString reason; // the error's text when it did not open
};

// The listed codes (network failures and a refused login) mean the server itself is out of reach,
// not this one file.
bool isNetworkFailure(const qd::fb::FbError& e)
{
    static constexpr intptr_t codes[] = { 335544721 /* isc_network_error */,
        335544722 /* isc_net_connect_err */, 335544723 /* isc_net_connect_listen_err */,
        335544726 /* isc_net_read_err */, 335544727 /* isc_net_write_err */,
        335544704 /* isc_net_lookup_err */, 335544472 /* isc_login */ };
    return e.hasAnyCode(codes);
}

// A server says that a file is missing only as a failed open of it.
constexpr intptr_t kIoOpenError = 335544734; // isc_io_open_err

// The archive is opened through the real connection string (the server and
// port as the main connection names them, the client's own configuration
// for the rest) with the main connection's lines: no port is assumed.
ProbeResult probeArchive(Database* db, const QStringList& params, const QString& server, const QString& file,
    const QString& user, const QString& password, const QString& role)
{
    // The same component is reused for every probe, so any earlier connection is closed before its
    // name and lines are replaced.
    ProbeResult r;
    try {
        if (db->Connected())
            db->Close();
        // A local file is looked for on disk first; a remote one is named "server:file" and only
        // the server can tell that it is missing.
        if (server.isEmpty()) {
            if (!QFileInfo::exists(file))
                return r;
            db->DatabaseName = file;
        } else {
            db->DatabaseName = server + QLatin1Char(':') + file;
        }
        // The main connection's lines with the credentials replaced; an empty user, password or
        // role removes that line.
        db->DBParams = params;
        setParamLine(db->DBParams, QStringLiteral("user_name"), user);
        setParamLine(db->DBParams, QStringLiteral("password"), password);
        setParamLine(db->DBParams, QStringLiteral("sql_role_name"), role);
        db->Open();
        const bool ok = db->Connected();
        // The probe only learns whether it opened; the component is left closed.
        db->Close();
        r.probe = ok ? Probe::Opened : Probe::NotOpened;
        return r;
    } catch (const qd::fb::FbError& e) {
        noteSwallowed("p_TryConnectDb:", e);
        try {
            if (db->Connected())
                db->Close();
        } catch (const qd::fb::FbError& closeError) {
            noteSwallowed("p_TryConnectDb (close):", closeError);
        }
        r.reason = qd::exceptionText(e);
        // Network errors come first; a failed open of the file means Missing only on a server,
        // since a local file was already seen to exist, so there it counts as NotOpened.
        if (isNetworkFailure(e))
            r.probe = Probe::ServerLost;
        else if (!server.isEmpty() && e.hasCode(kIoOpenError))
            r.probe = Probe::Missing;
        else
            r.probe = Probe::NotOpened;
        return r;
    } catch (const std::exception& e) {
        noteSwallowed("p_TryConnectDb:", e);
        r.reason = qd::exceptionText(e);
        r.probe = Probe::NotOpened;
        return r;
    }
}

// Only a dot after the last "/" or "\" counts, and the dot is kept: "/srv/db/main.fdb" gives
// ".fdb", "C:\data.v1\main" gives "".
QString fileExtension(const QString& path)
{
    const qsizetype sep = qMax(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    return dot > sep ? path.mid(dot) : QString();
}

} // namespace

// Nothing is written to a missing or closed component, and no error is raised for it.
void p_WriteParamS(Database* pDb, const QString& pUziv, const QString& pKodProg, const QString& pSekce,
                   const QString& pNazev, const QString& pValue)
{
    if (!pDb || !pDb->Connected())
        return;
    QString value = pValue;
    // Only a non-blank text longer than 200 characters asks the user; Yes stores its first 200
    // characters, any other answer stores nothing.
    if (!value.trimmed().isEmpty() && value.size() > kParamTextMaxLen) {
        const int answer = p_MessageBoxStr(
            QStringLiteral("Nelze uložit parametr '%1' do sekce '%2', protože délka textu je větší než 200 znaků!"
                           "\r\n\r\nPřejete si pokračovat a uložit tím pouze prvních 200 znaků textu?")
                .arg(pNazev, pSekce),
            QStringLiteral("Upozornění"), MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON1);
        if (answer != IDYES)
            return;
        value = value.left(kParamTextMaxLen);
    }
    writeParam(pDb, upperKey(pUziv, pKodProg, pSekce, pNazev), ValueKind::Text,
               [&](qd::fb::Param& p) { p.SetAsString(value); });
}

void p_WriteParamM(Database* pDb, const QString& pUziv, const QString& pKodProg, const QString& pSekce,
                   const QString& pNazev, const QString& pValue)
{
    if (!pDb || !pDb->Connected())
        return;
    writeParam(pDb, upperKey(pUziv, pKodProg, pSekce, pNazev), ValueKind::Memo,
               [&](qd::fb::Param& p) { p.SetAsString(pValue); });
}

void p_WriteParamD(Database* pDb, const QString& pUziv, const QString& pKodProg, const QString& pSekce,
                   const QString& pNazev, const QDateTime& pValue)
{
    if (!pDb || !pDb->Connected())
        return;
    writeParam(pDb, upperKey(pUziv, pKodProg, pSekce, pNazev), ValueKind::DateTime,
               [&](qd::fb::Param& p) { p.SetAsDateTime(pValue); });
}

// "opened" records whether this call opened the connection, so only such a connection is closed
// again at the end.
QString p_GetDbVersion(Database* pDb)
{
    QString result = QLatin1String(kUnknownDbVersion);
    if (!pDb)
        return result;
    bool opened = false;
    try {
        if (!pDb->Connected()) {
            pDb->Open();
            opened = true;
        }
        pDb->DefaultTransaction().StartIfNeeded();
        Query q(pDb, &pDb->DefaultTransaction());
        // Looks the row up without KOD_PROG, so the version row of any program code matches.
        q.SetSQLText(QStringLiteral("SELECT VALUE_S\r\nFROM QXR$PARAMS\r\n"
                                    "WHERE (UZIV = :pUziv) AND (SEKCE = :pSekce) AND (NAZEV = :pNazev)"));
        q.ParamByName(QStringLiteral("pUziv")).SetAsString(QStringLiteral("QXR$PARAMS"));
        q.ParamByName(QStringLiteral("pSekce")).SetAsString(QStringLiteral("DATABASE"));
        q.ParamByName(QStringLiteral("pNazev")).SetAsString(QStringLiteral("VERSION"));
        q.ExecQuery();
        if (!q.Eof() && !q.Fields(0).IsNull())
            result = q.Fields(0).AsString();
    } catch (const std::exception& e) {
        // No database, no table, no row: all the same "???" to the caller.
        noteSwallowed("p_GetDbVersion:", e);
    }
    if (opened && pDb->Connected()) {
        try {
            pDb->Close();
        } catch (const std::exception& e) {
            noteSwallowed("p_GetDbVersion (close):", e);
        }
    }
    return result;
}

// Builds "server/port:path" or "server:path", or the bare path when there is no server; e.g.
// ("/db/a.fdb", "srv", "3051") gives "srv/3051:/db/a.fdb". p_GetDbVersion opens and closes the
// private component itself.
QString p_GetDbVersionOf(const QString& pPath, const QString& pServer, const QString& pPort, const QString& pUser,
                         const QString& pPassword)
{
    Database db;
    db.DBParams = QStringList{QStringLiteral("user_name=") + pUser, QStringLiteral("password=") + pPassword};
    if (pServer.isEmpty()) {
        db.DatabaseName = pPath;
    } else {
        db.DatabaseName = pServer;
        if (!pPort.isEmpty())
            db.DatabaseName += QLatin1Char('/') + pPort;
        db.DatabaseName += QLatin1Char(':') + pPath;
    }
    return p_GetDbVersion(&db);
}

// Opens a closed component and leaves it open; errors are not caught here. The count covers a
// column named ID_SUBQXR in any table.
bool p_IsImportDb(Database* pDb)
{
    if (!pDb)
        return false;
    if (!pDb->Connected())
        pDb->Open();
    if (!pDb->Connected())
        return false;
    pDb->DefaultTransaction().StartIfNeeded();
    Query q(pDb, &pDb->DefaultTransaction());
    q.SetSQLText(QStringLiteral("SELECT COUNT(*)\r\nFROM RDB$RELATION_FIELDS\r\nWHERE (RDB$FIELD_NAME = 'ID_SUBQXR')"));
    q.ExecQuery();
    return !q.Eof() && q.Fields(0).AsInteger() > 0;
}

// Needs an already active transaction and does not start one; after the reading it commits
// retaining. Any error gives false.
bool p_GetLogStav(Database* pDb)
{
    if (!pDb || !pDb->Connected() || !pDb->DefaultTransaction().Active())
        return false;
    try {
        Query q(pDb, &pDb->DefaultTransaction());
        q.SetSQLText(QStringLiteral("EXECUTE PROCEDURE P_GET_LOGSTAV"));
        q.ExecQuery();
        const bool on = q.FieldCount() > 0 && q.Fields(0).AsInteger() == 1;
        q.Close();
        pDb->DefaultTransaction().CommitRetaining();
        return on;
    } catch (const std::exception& e) {
        noteSwallowed("p_GetLogStav:", e);
        return false;
    }
}

// The log state is read first, which itself commits retaining; the procedure call is not committed
// here.
void p_SetSession(Database* pDb, const QString& pLogin, const QString& pKodProg, const QString& pPcNazev,
                  const QString& pWinUziv)
{
    if (!pDb)
        return;
    const bool logStav = p_GetLogStav(pDb);
    try {
        pDb->DefaultTransaction().StartIfNeeded();
        Query q(pDb, &pDb->DefaultTransaction());
        q.SetSQLText(QStringLiteral(
            "EXECUTE PROCEDURE P_SET_SESSION (:pLogin, :pKodProg, :pPcNazev, :pWinUziv, :pLogStav)"));
        q.ParamByName(QStringLiteral("pLogin")).SetAsString(pLogin);
        q.ParamByName(QStringLiteral("pKodProg")).SetAsString(pKodProg);
        q.ParamByName(QStringLiteral("pPcNazev")).SetAsString(pPcNazev);
        q.ParamByName(QStringLiteral("pWinUziv")).SetAsString(pWinUziv);
        q.ParamByName(QStringLiteral("pLogStav")).SetAsInteger(logStav ? 1 : 0);
        q.ExecQuery();
    } catch (const std::exception& e) {
        // The session list is informative only; a database without the
        // procedure must not stop the program.
        noteSwallowed("p_SetSession:", e);
    }
}

// The component is reconfigured to the given file with only its character set and these
// credentials, and is left closed on that new name. True only when it opened.
bool p_TryConnectDb(Database* pDb, const QString& pServer, const QString& pFile, const QString& pUser,
                    const QString& pPassword, const QString& pRole)
{
    if (!pDb)
        return false;
    const QStringList params { QStringLiteral("lc_ctype=") + pDb->Charset() };
    return probeArchive(pDb, params, pServer, pFile, pUser, pPassword, pRole).probe == Probe::Opened;
}

// No null check and no error handling; the program code is compared as given, and the year is
// matched as its decimal text.
bool p_ArchiveRowExists(Database* pDb, int pYear, const QString& pKodProg)
{
    pDb->DefaultTransaction().StartIfNeeded();
    Query q(pDb, &pDb->DefaultTransaction());
    q.SetSQLText(QStringLiteral("select NAZEV from QXR$PARAMS where KOD_PROG = :pKodProg AND SEKCE = 'ARCHIVACE' "
                                "and NAZEV = :pNazev"));
    q.ParamByName(QStringLiteral("pKodProg")).SetAsString(pKodProg);
    q.ParamByName(QStringLiteral("pNazev")).SetAsString(QString::number(pYear));
    q.ExecQuery();
    return !q.Eof() && !q.Fields(0).AsString().isEmpty();
}

void p_CheckArchives(Database* pDb, const QString& pKodProg, const QString& pDefaultPassword,
    std::vector<int>& pYears, std::vector<TArchiveScanFailure>* pUnreached, TArchiveScan pMode)
{
    const bool keepList = pMode == TArchiveScan::asKeepList;
    if (!pDb)
        return;
    if (pUnreached)
        pUnreached->clear();
    const QString code = programCode(pKodProg).toUpper();
    const int thisYear = qd::currentYear();
    // One slot per year from 2000 to last year, all zero to begin with; in 2025 that is 25 slots
    // for 2000 to 2024. Up to the year 2000 the vector is empty and the loop does not run.
    pYears.assign(static_cast<size_t>(qMax(0, thisYear - 2000)), 0);

    QString server, port, path;
    p_SplitServerPath(pDb->DatabaseName, server, port, path);
    if (!port.isEmpty())
        server += QLatin1Char('/') + port;
    const QString user = pDb->ParamValue(QStringLiteral("user_name"));
    // The main connection's password, or the caller's default when that connection has none.
    QString password = pDb->ParamValue(QStringLiteral("password"));
    if (password.isEmpty())
        password = pDefaultPassword;
    const QString role = pDb->ParamValue(QStringLiteral("sql_role_name"));

    QString folder;
    p_ExtractDirPart(path, folder);
    // Lower case, as the archive-name routine builds the names that are
    // opened later: on a case-sensitive file system the scan must find the
    // same file (on Windows it makes no difference).
    const QString extension = fileExtension(path).toLower();

    // A separate component is used for the probes, so pDb stays connected for the row lookups and
    // writes between them.
    Database probe;
    probe.SQLDialect = 3;
    probe.LoginPrompt = false;
    QStringList params = pDb->DBParams;
    // The main connection's lines with lc_ctype set to its character set; probeArchive then
    // replaces the credentials.
    setParamLine(params, QStringLiteral("lc_ctype"), pDb->Charset());

    // Once set, no later year is probed.
    QString serverLost; // why the server can no longer be asked
    for (int year = 2000; year < thisYear; ++year) {
        auto& slot = pYears[static_cast<size_t>(year - 2000)];
        // E.g. folder "/srv/db/" and extension ".fdb" give "/srv/db/zhevor2019.fdb".
        QString file = folder + QStringLiteral("zhevor") + QString::number(year) + extension;
        // An installation copied from Windows may spell it otherwise.
        if (server.isEmpty())
            file = qd::platform::resolveFileIgnoringCase(file);
        const QString name = server.isEmpty() ? file : server + QLatin1Char(':') + file;
        const auto unreached = [&](const QString& reason, bool gone = false) {
            if (pUnreached)
                pUnreached->push_back({ year, name, reason, gone });
        };
        // Every year starts as not opened; only an Opened probe turns the slot to +year.
        slot = -year;
        if (!serverLost.isEmpty()) {
            // Not reached: its row (if any) stays until a scan reaches it,
            // and a listed archive is one that exists.
            bool listed = false;
            // A failed row lookup counts as "not listed" here, so this year is not reported.
            try {
                listed = p_ArchiveRowExists(pDb, year, code);
            } catch (const qd::fb::FbError& e) {
                noteSwallowed("p_CheckArchives (row):", e);
            }
            if (listed)
                unreached(serverLost);
            continue;
        }
        const ProbeResult result = probeArchive(&probe, params, server, file, user, password, role);
        if (result.probe == Probe::ServerLost) {
            qCWarning(lcParams).noquote()
                << "p_CheckArchives: server" << server << "could not be asked; archives from" << year
                << "on were not checked";
            serverLost = result.reason;
            if (p_ArchiveRowExists(pDb, year, code))
                unreached(serverLost);
            continue;
        }
        // The row lookup runs on pDb after the probe has closed its own connection.
        const bool listed = p_ArchiveRowExists(pDb, year, code);
        if (result.probe == Probe::Opened) {
            // Only the asKeepList scan adds the missing row, dated now, under the user
            // "EVERYBODY".
            if (!listed && keepList)
                p_WriteParamD(pDb, QStringLiteral("EVERYBODY"), code, QStringLiteral("ARCHIVACE"),
                    QString::number(year), QDateTime::currentDateTime());
            slot = year;
        } else if (result.probe == Probe::NotOpened) {
            // It is there: a failure of its own, never "no archive", and its
            // row stays.
            unreached(result.reason);
        } else if (listed) {
            // A listed archive that is gone (moved away, an unmounted share)
            // may owe work: the caller is told; its row goes only once the
            // caller's run has reported it.
            unreached(QStringLiteral("Soubor archivní databáze nebyl nalezen."), true);
        }
    }
    // probeArchive closes after every probe; this also covers a connection left open by the last
    // one.
    if (probe.Connected())
        probe.Close();
}

// Errors of the delete reach the caller; the row is committed retaining so the caller's
// transaction stays open.
void p_DeleteArchiveRow(Database* pDb, const QString& pKodProg, int pYear)
{
    if (!pDb || !pDb->Connected())
        return;
    auto& tr = pDb->DefaultTransaction();
    tr.StartIfNeeded();
    Query del(pDb, &tr);
    del.SetSQLText(QStringLiteral("DELETE FROM QXR$PARAMS WHERE (KOD_PROG = :pKodProg) AND "
                                  "(SEKCE = 'ARCHIVACE') AND (NAZEV = :pNazev)"));
    del.ParamByName(QStringLiteral("pKodProg")).SetAsString(programCode(pKodProg).toUpper());
    del.ParamByName(QStringLiteral("pNazev")).SetAsString(QString::number(pYear));
    del.ExecQuery();
    tr.CommitRetaining();
}

// When pDb's own name is an archive's, the main database's name is derived first, so the archive
// of pYear is looked for beside the main database.
bool p_ArchiveDbExists(Database* pDb, int pYear)
{
    if (!pDb)
        return false;
    try {
        QString name = pDb->DatabaseName;
        std::uint16_t year = 0;
        if (p_ArchiveYearOf(name, year)) {
            QString main;
            p_MainDbName(name, main);
            name = main;
        }
        QString archive;
        p_ArchiveDbName(name, static_cast<std::uint16_t>(pYear), archive);
        // A private component, so pDb is neither closed nor renamed; any error counts as "does not
        // exist".
        Database db;
        db.SQLDialect = 3;
        db.DBParams = pDb->DBParams;
        db.DatabaseName = archive;
        db.Open();
        const bool ok = db.Connected();
        db.Close();
        return ok;
    } catch (const std::exception& e) {
        noteSwallowed("p_ArchiveDbExists:", e);
        return false;
    }
}
