/*
 * Implements the pre-upgrade checks; each one shows its own boxes and returns whether the upgrade
 * may go on. The server version is judged by the first two digits of its version text. Exclusive
 * use re-reads the attachment list and asks the user until only this run's connection is left or
 * the user stops. The archive check runs one UNION query with the same cut-off in all four
 * parameters. The ident-code pair reads duplicates with one query and clears them with a second on
 * the same transaction. The box texts and the SQL come from functions that need no database.
 */
#include "upgrade/PreChecks.h"

#include "upgrade/UpgradeRun.h"

#include "UpgradeShared/uUpgradeData.h"

#include "all/QDfunc/QDfunc.h"
#include "database/QDMaint.h"
#include "database/QDParams.h"
#include "database/QDRunLock.h"
#include "database/QDUpgradeState.h"
#include "database/fLogged.h"
#include "platform/firebird/fbdb.h"
#include "platform/firebird/fbquery.h"
#include "platform/msgbox/msgbox.h"

#include <QCoreApplication>
#include <QThread>

namespace {

// The tables whose shared KOD_IDENT values are checked and cleared, in this order. Each name is
// spliced into the SQL text with arg(), so only fixed table names belong here.
const char* const kIdentCodeTables[] = {"ZARIZENI", "ZARSKLADKA", "ZARSKLAD"};

// Unattended, nobody can end the other connections between two answers of
// the question; its default (go on) would ask again for ever. A few tries a
// second apart let a connection that is just ending go, then the answer
// counts as "skip".
constexpr int kUnattendedRetries = 10;
// With 10 tries of 1000 ms, an unattended run that keeps getting "yes" waits about ten seconds in
// all, then gives up.
constexpr int kUnattendedRetryMs = 1000;

// Sleeps in 50 ms slices and runs the event loop between them when an application object exists. A
// length that is not a multiple of 50 rounds up: 120 gives three slices, that is 150 ms.
void waitPumping(int pMilliseconds)
{
    for (int waited = 0; waited < pMilliseconds; waited += 50) {
        if (QCoreApplication::instance())
            QCoreApplication::processEvents();
        QThread::msleep(50);
    }
}

} // namespace

// Walks the text, skipping every non-digit, and stops at the second digit found: "WI-V2.1.3"
// collects "2" and "1", giving 21. A text with a single digit gives that digit alone.
int p_ServerVersionNumber(const QString& pServerVersion)
{
    QString digits;
    for (const QChar c : pServerVersion) {
        if (c >= u'0' && c <= u'9') {
            digits += c;
            if (digits.size() == 2)
                break;
        }
    }
    return digits.isEmpty() ? 0 : digits.toInt();
}

QString p_ExclusiveUseText()
{
    return QStringLiteral("Během aktualizace nesmí databázi používat žádný jiný uživatel!\r\n"
                          "Případně stejný uživatel nesmí být přihlášen vícekrát!\r\n\r\n"
                          "Zkontrolujte zda databázi nepoužívá jiný uživatel, \r\n"
                          "případně zda není spuštěn program JOQ nebo jiný program, \r\n"
                          "který používá stejnou databázi.");
}

// Appends a header and then one CR LF line per user name, in the order given.
QString p_ExclusiveUseText(const QStringList& pUsers)
{
    QString text = p_ExclusiveUseText()
        + QStringLiteral("\r\n\r\nSeznam uživatelů:  \r\n----------------------");
    for (const QString& user : pUsers)
        text += QStringLiteral("\r\n") + user;
    return text;
}

QString p_ExclusiveUseQuestion(const QString& pDbName)
{
    return QStringLiteral("Pokud jste ukončili databázové připojení ostatních uživatelů,\r\n"
                          "můžete se pokusit znovu pokračovat v aktualizaci.\r\n"
                          "V opačném případě bude aktualizace databáze %1 přeskočena.\r\n\r\n"
                          "Přejete si pokračovat v aktualizaci?")
        .arg(pDbName);
}

// Four parameters, one per branch, all bound to the same cut-off. UNION drops a year found in
// several tables, and ORDER BY 1 sorts by ROK.
QString p_ArchiveRecordsSql()
{
    return QStringLiteral("SELECT DISTINCT EXTRACT(YEAR FROM DATUM) AS ROK\r\nFROM ODPEVI\r\nWHERE (DATUM < :pDatum1)\r\n"
                          "UNION\r\n"
                          "SELECT DISTINCT EXTRACT(YEAR FROM DATUMCAS) AS ROK\r\nFROM ZMENA\r\nWHERE (DATUMCAS < :pDatum2)\r\n"
                          "UNION\r\n"
                          "SELECT DISTINCT EXTRACT(YEAR FROM DATUM) AS ROK\r\nFROM PRELIST\r\nWHERE (DATUM < :pDatum3)\r\n"
                          "UNION\r\n"
                          "SELECT DISTINCT EXTRACT(YEAR FROM DATUM) AS ROK\r\nFROM ODBER\r\nWHERE (DATUM < :pDatum4)\r\n"
                          "ORDER BY 1");
}

// For any day of year Y this is 1 January of Y-1, so records of Y-1 pass and those of Y-2 or
// earlier count as archive records.
QDate p_ArchiveCutOffDate(const QDate& pToday)
{
    return QDate(pToday.year() - 1, 1, 1);
}

// 21 stands for 2.1: a server text giving 30 passes, one giving 20 gets the box.
bool p_CheckFbVersion(qd::fb::Database& pDb)
{
    const QString version = pDb.ServerVersion();
    if (p_ServerVersionNumber(version) >= 21)
        return true;
    p_MessageBoxStr(QStringLiteral("Minimální verze databázového serveru FireBird je %1.\r\nAktuální verze je: %2\r\n\r\n"
                                   "Nelze provést auktualizaci databáze.")
                        .arg(QStringLiteral("2.1.xxx"), version),
                    QStringLiteral("Informace"), MB_OK | MB_ICONINFORMATION);
    return false;
}

bool p_CheckExclusiveUse(qd::fb::Database& pDb)
{
    // Everything sits in one try: a failure reading the state or the attachments ends in the
    // generic box and false.
    try {
        // A database whose version cannot be read is not upgraded either;
        // one whose post-upgrade steps are owed is at its version.
        pDb.DefaultTransaction().StartIfNeeded();
        const TDbUpgradeState state = p_ReadUpgradeState(&pDb);
        // The throw carries the unreadable version text into the catch below.
        if (!state.readable())
            throw qd::Exception(QStringLiteral("'%1' není platná verze databáze.").arg(state.Version));
        const int version = state.VersionNumber;
        int unattendedTries = 0;
        // Each pass reads the attachments afresh. The loop ends only by a return: at most one
        // attachment left, an answer other than yes, or the unattended tries used up.
        for (;;) {
            // This run's own lock attachment is nobody else.
            std::vector<qd::fb::Attachment> attachments = pDb.Attachments();
            std::erase_if(
                attachments, [](const qd::fb::Attachment& a) { return p_IsOwnRunLockAttachment(a.id); });
            // With the run lock's own attachment removed, one entry is this connection itself.
            if (attachments.size() <= 1) {
                // An ordinary login sees only its own attachments: say that
                // nobody else could be seen, and go on; the engine still
                // refuses what needs the database to itself.
                const QString note = p_LimitedAttachmentViewNote(&pDb);
                if (!note.isEmpty())
                    p_WarningBox(note);
                return true;
            }
            // Databases up to version 140 get the box with the user name of every attachment.
            // Newer ones get the plain text, then the logged-user dialog.
            if (version <= 140) {
                QStringList users;
                for (const qd::fb::Attachment& attachment : attachments)
                    users << attachment.user;
                p_MessageBoxStr(p_ExclusiveUseText(users), QStringLiteral("Informace"), MB_OK | MB_ICONINFORMATION);
            } else {
                // Newer databases register their sessions: stale rows left by
                // programs that ended abnormally can be removed right here.
                p_MessageBoxStr(p_ExclusiveUseText(), QStringLiteral("Informace"), MB_OK | MB_ICONINFORMATION);
                p_ShowLoggedUsers(pDb);
            }
            const int answer = p_MessageBoxStr(p_ExclusiveUseQuestion(pDb.DatabaseName),
                                               QStringLiteral("Pokračovat v aktualizaci?"),
                                               MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON1);
            // Any answer but yes, a closed box included, counts as giving up.
            if (answer != IDYES)
                return false;
            // The eleventh unattended "yes" gives up. Before that, each one waits a second with
            // events running, then lists the attachments again.
            if (qd::platform::unattended()) {
                if (++unattendedTries > kUnattendedRetries)
                    return false;
                waitPumping(kUnattendedRetryMs);
            }
        }
    } catch (const std::exception& e) {
        // The exception text goes only to the log; the user sees the generic exclusive-use box.
        qWarning("Výlučné použití databáze nelze ověřit: %s", e.what());
        p_MessageBoxStr(p_ExclusiveUseText(), QStringLiteral("Informace"), MB_OK | MB_ICONINFORMATION);
        return false;
    }
}

bool p_CheckArchiveRecords(qd::fb::Database& pDb)
{
    // Uses the database's default transaction and a cut-off taken from today's date.
    return p_CheckArchiveRecords(pDb, pDb.DefaultTransaction(), p_ArchiveCutOffDate());
}

bool p_CheckArchiveRecords(qd::fb::Database& pDb, qd::fb::Transaction& pTr, const QDate& pCutOff)
{
    if (!pTr.Active())
        return false;
    QStringList years;
    {
        qd::fb::Query query(&pDb, &pTr);
        query.SetSQLText(p_ArchiveRecordsSql());
        // Binds the one cut-off to pDatum1 through pDatum4.
        for (int i = 1; i <= 4; ++i)
            query.ParamByName(QStringLiteral("pDatum%1").arg(i)).SetAsDate(pCutOff);
        query.ExecQuery();
        // No row, or a first row whose year is NULL, counts as nothing to archive, and the check
        // passes.
        if (query.Eof() || query.FieldByName(QStringLiteral("ROK")).IsNull())
            return true;
        // Collects the remaining years, skipping NULL ones, for the warning. The block closes the
        // query before the box is shown.
        while (!query.Eof()) {
            const qd::fb::Field& rok = query.FieldByName(QStringLiteral("ROK"));
            if (!rok.IsNull())
                years << QString::number(rok.AsInteger());
            query.Next();
        }
    }
    p_WarningBox(QStringLiteral("V hlavní databázi byly nalezeny záznamy, které patří do archivu!\r\n"
                                "Seznam roků, které by měly být archivovány: %1\r\n\r\n"
                                "Přerušte aktualizaci databáze, proveďte archivaci dat a následně spusťte znovu "
                                "aktualizaci databáze.")
                     .arg(years.join(QStringLiteral(", "))));
    return false;
}

bool p_HasDuplicateIdentCodes(qd::fb::Database& pDb)
{
    // A database that is not connected counts as having no duplicates. Otherwise the default
    // transaction is started if needed and left open.
    if (!pDb.Connected())
        return false;
    qd::fb::Transaction& tr = pDb.DefaultTransaction();
    tr.StartIfNeeded();
    qd::fb::Query read(&pDb, &tr);
    for (const char* table : kIdentCodeTables) {
        // The one query object is reused for each table, so it is closed before new SQL is set.
        read.Close();
        read.SetSQLText(
            QStringLiteral("select first 1 KOD_IDENT\r\nfrom %1\r\nwhere KOD_IDENT is not null\r\n"
                           "group by KOD_IDENT\r\nhaving count(*) > 1")
                .arg(QString::fromLatin1(table)));
        read.ExecQuery();
        // "first 1" with "is not null" makes any non-null code on two or more rows in any table
        // enough for true.
        if (!read.Eof())
            return true;
    }
    return false;
}

bool p_ClearDuplicateIdentCodes(qd::fb::Database& pDb)
{
    qd::fb::Transaction& tr = pDb.DefaultTransaction();
    if (!pDb.Connected() || !tr.Active())
        return false;
    qd::fb::Query read(&pDb, &tr);
    qd::fb::Query write(&pDb, &tr);
    for (const char* table : kIdentCodeTables) {
        const QString name = QString::fromLatin1(table);
        QStringList codes;
        read.Close();
        // Unlike the check, this has no NULL filter; the NULL group is skipped in the loop below.
        read.SetSQLText(QStringLiteral("select KOD_IDENT\r\nfrom %1\r\ngroup by KOD_IDENT\r\nhaving count(*) > 1").arg(name));
        read.ExecQuery();
        while (!read.Eof()) {
            // NULL is no code: a group of rows without one is left alone.
            if (!read.Fields(0).IsNull())
                codes << read.Fields(0).AsString();
            read.Next();
        }
        read.Close();
        for (const QString& code : codes) {
            // The keeper is the first row in (ID_SUB, PORADCIS) order. For rows (1,2), (1,5) and
            // (3,1) sharing a code, (1,2) keeps it and the other two lose it.
            read.SetSQLText(QStringLiteral("select first 1 ID_SUB,PORADCIS\r\nfrom %1\r\nwhere KOD_IDENT = :pKodIdent\r\n"
                                           "order by ID_SUB,PORADCIS")
                                .arg(name));
            read.ParamByName(QStringLiteral("pKodIdent")).SetAsString(code);
            read.ExecQuery();
            const bool found = !read.Eof();
            const QVariant idSub = found ? read.FieldByName(QStringLiteral("ID_SUB")).AsVariant() : QVariant();
            const QVariant poradCis = found ? read.FieldByName(QStringLiteral("PORADCIS")).AsVariant() : QVariant();
            // When the keeper's ID_SUB or PORADCIS reads as an empty string, the code is skipped
            // and every row keeps it.
            const bool keep = found && !read.FieldByName(QStringLiteral("ID_SUB")).AsString().isEmpty()
                && !read.FieldByName(QStringLiteral("PORADCIS")).AsString().isEmpty();
            read.Close();
            if (!keep)
                continue;
            // Every row with the code except the keeper is set to NULL. The keeper's values are
            // bound as variants, as read.
            write.SetSQLText(QStringLiteral("update %1\r\nset KOD_IDENT = null\r\nwhere (KOD_IDENT = :pKodIdent) and "
                                            "(not ((ID_SUB = :pIdSub) and (PORADCIS = :pPoradCis)))")
                                 .arg(name));
            write.ParamByName(QStringLiteral("pKodIdent")).SetAsString(code);
            write.ParamByName(QStringLiteral("pIdSub")).SetAsVariant(idSub);
            write.ParamByName(QStringLiteral("pPoradCis")).SetAsVariant(poradCis);
            write.ExecQuery();
            write.Close();
            // Commits each cleared code while keeping the transaction open for the next reads.
            tr.CommitRetaining();
        }
    }
    // True once all tables are done, whether or not anything was cleared.
    return true;
}
