/*
 * Runs the data repairs a product database needs before its structure is upgraded, and the steps
 * it still owes after the upgrade. p_RepairBeforeUpgrade runs the repair blocks that
 * p_RepairBlocks picks from the old version; each block's statements mostly fail alone.
 * p_RecordOwedWork writes owed rows into QXR$PARAMS, and p_FinishOwedSteps reads them back through
 * p_ReadUpgradeState and runs each owed step through a map from step name to routine. A
 * TCommitWith scope around each step queues stepDone, so the step's owed row goes in the same
 * commit as the step's last changes. Every statement and commit that changes the database first
 * passes the process-wide interrupt hook, and all work shares the database's default transaction,
 * usually committed with CommitRetaining.
 */
#include "UpgradeShared/uUpgradeData.h"

#include "UpgradeShared/uSharedUpdData.h"
#include "all/QDfunc/QDfunc.h"
#include "all/QDfunc/qdexception.h"
#include "all/qderror/qderror.h"
#include "database/QDMaint.h"
#include "database/QDParams.h"
#include "platform/files/appsettings.h"
#include "platform/files/files.h"
#include "platform/firebird/fberror.h"
#include "platform/firebird/fbquery.h"
#include "support/QDSysText.h"
#include "support/QDWait.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <functional>
#include <map>

namespace {

// The CR LF line break used inside the message and log texts built below.
const QString kNl = QStringLiteral("\r\n");

using qd::upgdata::processMessages;

// One hook for the whole process, created empty on first use; setInterruptHook replaces it, and
// while it is empty interruptPoint does nothing.
qd::upgdata::TInterruptHook& interruptHook()
{
    static qd::upgdata::TInterruptHook hook;
    return hook;
}

// Before each statement and commit that changes the database.
void interruptPoint(const QString& pWhat)
{
    // The hook gets the statement text or "COMMIT". Anything it throws reaches the caller before
    // that statement or commit runs.
    if (interruptHook())
        interruptHook()(pWhat);
}

// Commits and keeps the default transaction open, so the statements after it go on in the same
// transaction without restarting it.
void commitRetaining(qd::fb::Database& pDb)
{
    interruptPoint(QStringLiteral("COMMIT"));
    pDb.DefaultTransaction().CommitRetaining();
}

// The last commit of a step, with the step's bookkeeping.
void commitStep(qd::fb::Database& pDb)
{
    // Goes through commitLoad, so the work queued by a TCommitWith scope (a step's bookkeeping)
    // commits together with the step's last changes.
    interruptPoint(QStringLiteral("COMMIT"));
    qd::upgdata::commitLoad(pDb);
}

void rollbackRetaining(qd::fb::Database& pDb)
{
    // Only FbError is swallowed; any other exception still reaches the caller.
    try {
        pDb.DefaultTransaction().RollbackRetaining();
    } catch (const qd::fb::FbError&) {
        // The connection itself is gone; the next statement tells.
    }
}

// One statement on its own query, parameters bound by position.
void exec(qd::fb::Database& pDb, const QString& pSql, const QVariantList& pParams = {})
{
    // A new query for each call, so no state of an earlier statement is left on it; parameters are
    // bound by position in the order of pParams.
    qd::fb::Query q(&pDb);
    q.ParamCheck = !pParams.isEmpty();
    q.SQL = QStringList { pSql };
    q.Prepare();
    for (int i = 0; i < pParams.size(); ++i)
        q.Params(i).SetAsVariant(pParams[i]);
    // The hook runs after Prepare: a statement that cannot even be prepared fails before the hook
    // sees it.
    interruptPoint(pSql);
    q.ExecQuery();
}

// A repair that only applies to some installations: its failure is
// forgotten (the server has undone the failed statement itself).
bool guarded(qd::fb::Database&, const std::function<void()>& pStep)
{
    // Only std::exception is caught; the caller gets false and goes on with its next repair.
    try {
        pStep();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void guardedCommit(qd::fb::Database& pDb, const QString& pSql)
{
    // The commit is tried only when the statement succeeded; a failed commit is ignored as well.
    if (guarded(pDb, [&] { exec(pDb, pSql); }))
        guarded(pDb, [&] { commitRetaining(pDb); });
}

bool isArchive(qd::fb::Database& pDb)
{
    // An archive is a database whose file name p_ArchiveYearOf recognises; the year it finds is
    // not used here.
    std::uint16_t year = 0;
    return p_ArchiveYearOf(pDb.DatabaseName, year);
}

// The upgrade log of a database for a version label, in the run's log folder.
QString upgradeLogPath(qd::fb::Database& pDb, const TUpgradeDataContext& pContext, const QString& pLabel)
{
    // Without the context's own naming, "/data/firma.fdb" with label "post" gives
    // "firma_post.log".
    const QString logName = pContext.UpgradeLogName
        ? pContext.UpgradeLogName(pDb.DatabaseName, pLabel)
        : QFileInfo(pDb.DatabaseName).completeBaseName() + QLatin1Char('_') + pLabel + QStringLiteral(".log");
    QString logDir = pContext.LogDir.isEmpty() ? p_UpdLogDir() : pContext.LogDir;
    // A folder given without a trailing slash gets one, so the log name is never glued to the
    // folder's last name.
    if (!logDir.endsWith(QLatin1Char('/')))
        logDir += QLatin1Char('/');
    return logDir + logName;
}

bool openChecked(qd::fb::Database& pDb, const TUpgradeDataContext& pContext)
{
    // An opener supplied by the context replaces the default one and its warning.
    if (pContext.OpenDbChecked)
        return pContext.OpenDbChecked(pDb);
    return qd::upgdata::openWithWarning(pDb, QStringLiteral("Chyba připojení k databázi!"));
}

// The conversions refuse to run (false) unless the database is connected and its default
// transaction is already active.
bool connectedActive(qd::fb::Database& pDb) { return pDb.Connected() && pDb.DefaultTransaction().Active(); }

int serverMajor(qd::fb::Database& pDb)
{
    // Reads the first word of the server version and takes the number before the first
    // "digits.digits" pair; a first word "WI-V3.0.7" gives 3. An unreadable version, or one
    // without such a pair, counts as 3, which sends repairSystemTables down its DDL path.
    static const QRegularExpression re(QStringLiteral("(\\d+)\\.\\d+"));
    try {
        const auto m = re.match(pDb.ServerVersion().section(QLatin1Char(' '), 0, 0));
        return m.hasMatch() ? m.captured(1).toInt() : 3;
    } catch (const qd::fb::FbError&) {
        return 3;
    }
}

QString quoted(const QString& pName)
{
    QString n = pName.trimmed();
    // Catalogue names come padded with blanks, hence the trim; embedded quotes are doubled, so
    // `TMP$A"B ` becomes `"TMP$A""B"`.
    n.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + n + QLatin1Char('"');
}

// Key columns and a "(A=:A) AND (B=:B)" condition of a table.
struct TKey {
    QStringList columns;
    QString condition;
};

TKey primaryKey(qd::fb::Database& pDb, const QString& pTable)
{
    // p_GetPrimaryKey gives the key columns comma-separated and a condition naming each as a
    // parameter; a table without a key raises in Czech instead of returning an empty key.
    TKey key;
    QString cols;
    if (!p_GetPrimaryKey(&pDb, pTable, cols, key.condition))
        throw qd::Exception(QStringLiteral("Tabulka %1 nemá primární klíč!").arg(pTable));
    key.columns = cols.split(QLatin1Char(','));
    return key;
}

bool catalogueHas(qd::fb::Database& pDb, const QString& pSql, const QString& pName)
{
    // True when the count query with its one parameter finds at least one row.
    return p_SelectInt64(pSql, &pDb, nullptr, 0, { pName }) > 0;
}

bool constraintExists(qd::fb::Database& pDb, const QString& pName)
{
    return catalogueHas(pDb,
        QStringLiteral("SELECT COUNT(*) FROM RDB$RELATION_CONSTRAINTS WHERE RDB$CONSTRAINT_NAME = ?"), pName);
}

bool relationExists(qd::fb::Database& pDb, const QString& pName)
{
    return catalogueHas(
        pDb, QStringLiteral("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = ?"), pName);
}

bool columnExists(qd::fb::Database& pDb, const QString& pTable, const QString& pColumn)
{
    return p_SelectInt64(
               QStringLiteral("SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = ? "
                              "AND RDB$FIELD_NAME = ?"),
               &pDb, nullptr, 0, { pTable, pColumn })
        > 0;
}

QStringList tableColumns(qd::fb::Database& pDb, const QString& pTable)
{
    // Columns in their position order, as the catalogue stores the names; callers compare them
    // trimmed.
    QStringList cols;
    p_SelectList(QStringLiteral("SELECT RDB$FIELD_NAME FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = ? "
                                "ORDER BY RDB$FIELD_POSITION"),
        &pDb, &cols, { pTable });
    return cols;
}

} // namespace

// Moves pHook into the shared hook; an empty hook switches interruption off.
void qd::upgdata::setInterruptHook(TInterruptHook pHook) { interruptHook() = std::move(pHook); }

// ---- UN numbers and property texts

QString p_UnNumberOrEmpty(const QString& pText)
{
    // Returns the text unchanged (not trimmed) when it reads as a nonzero integer: "1203" stays,
    // while "0000" or "12a" give an empty text.
    bool ok = false;
    const int v = pText.trimmed().toInt(&ok);
    return ok && v != 0 ? pText : QString();
}

// Every separator ("," ", " " nebo " " / " and spaces) becomes a comma and "různé" is removed;
// then each piece before a comma fills the next of the four slots with its first four characters.
// "1203, 1863 nebo 3295" becomes "1203,1863,3295" and gives 1203, 1863 and 3295; pieces beyond the
// fourth are dropped.
TUnNumbers p_ParseUnNumbers(const QString& pText)
{
    TUnNumbers r;
    if (pText.isEmpty())
        return r;
    QString s = pText.trimmed();
    p_ReplaceAll(s, QStringLiteral(", "), QStringLiteral(","));
    p_ReplaceAll(s, QStringLiteral(" nebo "), QStringLiteral(","));
    p_ReplaceAll(s, QStringLiteral(" / "), QStringLiteral(","));
    p_ReplaceAll(s, QStringLiteral("různé"), QString());
    // Double spaces are turned into one comma before single spaces, so two spaces do not make an
    // empty piece between two commas.
    p_ReplaceAll(s, QStringLiteral("  "), QStringLiteral(","));
    p_ReplaceAll(s, QStringLiteral(" "), QStringLiteral(","));
    int slot = 0;
    auto put = [&](const QString& piece) {
        // A fifth piece and any after it only advance the counter.
        if (slot < 4)
            r.n[slot] = p_UnNumberOrEmpty(piece.left(4));
        ++slot;
    };
    qsizetype p = s.indexOf(QLatin1Char(',')) + 1; // 1-based, 0 when none
    // No comma, or one within the first four characters, makes the whole text a single number:
    // "12,34" gives its first four characters "12,3", which is no number, so slot 0 stays empty.
    if (p <= 4) {
        put(s);
        return r;
    }
    while (p > 4) {
        put(s);
        s = s.mid(p);
        p = s.indexOf(QLatin1Char(',')) + 1;
    }
    // The tail after the last comma is the last number.
    if (!s.isEmpty())
        put(s);
    return r;
}

// Pads to 15 characters with '0' on the right, appends the 14th character and then sets the 14th
// to '0': "ABCDEFGHIJKLMNO" becomes "ABCDEFGHIJKLM0ON". The result always has at least 16
// characters.
QString p_ConvertedProperty(const QString& pValue)
{
    QString s = pValue;
    if (s.size() < 15)
        s = s.leftJustified(15, QLatin1Char('0'));
    s += s[13];
    s[13] = QLatin1Char('0');
    return s;
}

// ---- conversions

bool p_SplitVaznoEdit(qd::fb::Database& pDb)
{
    // The old VAZNOEDIT flag of each user who had it set becomes four separate flags. The users
    // are read first, the new rows are inserted, the old rows go, and one commitStep commits all
    // of it, so a run stopped earlier leaves the old flags in place for the next run.
    const QString where = QStringLiteral(
        "where (upper(kod_prog) = 'PULNA') and (upper(sekce) = 'MAIN') and (upper(nazev) = 'VAZNOEDIT')");
    QStringList users;
    {
        qd::fb::Query q(&pDb);
        q.SQL = QStringList { QStringLiteral("select UZIV, VALUE_B from QXR$PARAMS ") + where };
        q.ExecQuery();
        while (!q.Eof()) {
            // A NULL or false value gives that user no new flags, but its old row is still deleted
            // below.
            if (!q.FN(QStringLiteral("VALUE_B")).IsNull() && q.FN(QStringLiteral("VALUE_B")).AsBoolean())
                users << q.FN(QStringLiteral("UZIV")).AsString();
            q.Next();
        }
    }
    qd::fb::Query ins(&pDb);
    ins.SQL = QStringList { QStringLiteral(
        "insert into QXR$PARAMS (UZIV, KOD_PROG, SEKCE, NAZEV, DATATYP, VALUE_B)\r\n"
        "values (:UZIV, 'PULNA', 'MAIN', :NAZEV, 'B', 1)") };
    ins.Prepare();
    // Each user with the flag gets these four names, each stored as true.
    static const char* names[]
        = { "VAZNOEDITPRIJEZD", "VAZNOEDITODJEZD", "VAZNOEDITVOZY", "VAZNOEDITPOLOZKY" };
    for (const QString& u : users)
        for (const char* n : names) {
            ins.ParamByName(QStringLiteral("UZIV")).SetAsString(u);
            ins.ParamByName(QStringLiteral("NAZEV")).SetAsString(QString::fromLatin1(n));
            ins.ExecQuery();
        }
    // The condition matches the name VAZNOEDIT exactly, so the four new rows are left in place.
    exec(pDb, QStringLiteral("delete from QXR$PARAMS ") + where);
    commitStep(pDb);
    return true;
}

bool p_ConvertIdList(qd::fb::Database& pDb)
{
    if (!connectedActive(pDb))
        return false;
    // Raises when IDLIST has no primary key; the key is needed to write each row back.
    const TKey key = primaryKey(pDb, QStringLiteral("IDLIST"));
    QStringList textCols;
    // The fifteen text columns TEXT1 to TEXT11 and OCHR1 to OCHR4 that may hold hazard texts.
    for (int i = 1; i <= 11; ++i)
        textCols << QStringLiteral("TEXT%1").arg(i);
    for (int i = 1; i <= 4; ++i)
        textCols << QStringLiteral("OCHR%1").arg(i);

    // Hazard texts: H13 became H15.
    {
        qd::fb::Query sel(&pDb);
        sel.SQL = QStringList { QStringLiteral("select *\r\nfrom IDLIST") };
        QStringList sets;
        for (const QString& c : textCols)
            sets << QStringLiteral("%1 = :%1").arg(c);
        qd::fb::Query upd(&pDb);
        // One update sets all fifteen columns; unchanged ones are bound to the value they already
        // have.
        upd.SQL = QStringList { QStringLiteral("update IDLIST set %1 where %2")
                                    .arg(sets.join(QStringLiteral(", ")), key.condition) };
        sel.ExecQuery();
        while (!sel.Eof()) {
            bool changed = false;
            QVariantList values;
            for (const QString& c : textCols) {
                qd::fb::Field& f = sel.FN(c);
                QVariant v = f.AsVariant();
                if (!f.IsNull()) {
                    QString s = f.AsString();
                    // Both spellings become "H15": "H 13, H3" becomes "H15, H3".
                    if (s.contains(QLatin1String("H13")) || s.contains(QLatin1String("H 13"))) {
                        p_ReplaceAll(s, QStringLiteral("H13"), QStringLiteral("H15"));
                        p_ReplaceAll(s, QStringLiteral("H 13"), QStringLiteral("H15"));
                        v = s;
                        changed = true;
                    }
                }
                values << v;
            }
            // Only rows with at least one changed column are written.
            if (changed) {
                for (int i = 0; i < textCols.size(); ++i)
                    upd.ParamByName(textCols[i]).SetAsVariant(values[i]);
                for (const QString& k : key.columns)
                    upd.ParamByName(k).SetAsVariant(sel.FN(k).AsVariant());
                upd.ExecQuery();
            }
            sel.Next();
        }
        sel.Close();
    }

    // UN numbers of template rows: one number per row. The texts above and
    // the numbers commit together: a conversion applied twice would split
    // the numbers again.
    const QStringList all = tableColumns(pDb, QStringLiteral("IDLIST"));
    QStringList cloneCols;
    for (const QString& c : all)
        if (c.trimmed() != QLatin1String("ID_IDL") && c.trimmed() != QLatin1String("UNCISLO"))
            cloneCols << quoted(c);
    struct Row {
        QVariantList key;
        QString un;
    };
    // The template rows are read into memory before any change, so the select never meets the
    // copies inserted below.
    std::vector<Row> rows;
    {
        qd::fb::Query sel(&pDb);
        sel.SQL = QStringList { QStringLiteral(
            "select *\r\nfrom IDLIST\r\nwhere (UNCISLO is not null) and (SABLONA = 1)") };
        sel.ExecQuery();
        while (!sel.Eof()) {
            Row r;
            for (const QString& k : key.columns)
                r.key << sel.FN(k).AsVariant();
            r.un = sel.FN(QStringLiteral("UNCISLO")).AsString();
            rows.push_back(r);
            sel.Next();
        }
    }
    qd::fb::Query upd(&pDb);
    upd.SQL = QStringList { QStringLiteral("update IDLIST set UNCISLO = :NEWUN where ") + key.condition };
    qd::fb::Query clone(&pDb);
    // Copies the row found by its key, every column but ID_IDL, with the new UN number.
    clone.SQL = QStringList { QStringLiteral(
        "insert into IDLIST (%1, UNCISLO) select %1, :NEWUN from IDLIST where %2")
                                  .arg(cloneCols.join(QStringLiteral(", ")), key.condition) };
    auto bindKey = [&](qd::fb::Query& q, const Row& r) {
        for (int i = 0; i < key.columns.size(); ++i)
            q.ParamByName(key.columns[i]).SetAsVariant(r.key[i]);
    };
    // No valid first number sets UNCISLO to NULL; a text that is exactly one number is left alone.
    // From "1203, 1863" the row keeps 1203 and one copy gets 1863.
    for (const Row& r : rows) {
        const QString text = r.un.trimmed();
        const TUnNumbers un = p_ParseUnNumbers(text);
        if (un.n[0].isEmpty()) {
            upd.ParamByName(QStringLiteral("NEWUN")).SetNull();
            bindKey(upd, r);
            upd.ExecQuery();
        } else if (un.n[0] != text) {
            upd.ParamByName(QStringLiteral("NEWUN")).SetAsString(un.n[0]);
            bindKey(upd, r);
            upd.ExecQuery();
            for (int i = 1; i < 4; ++i) {
                if (un.n[i].isEmpty())
                    continue;
                clone.ParamByName(QStringLiteral("NEWUN")).SetAsString(un.n[i]);
                bindKey(clone, r);
                clone.ExecQuery();
            }
        }
    }
    commitStep(pDb);
    return true;
}

bool p_ConvertOdpsklProperty(qd::fb::Database& pDb)
{
    if (!connectedActive(pDb))
        return false;
    // Raises when ODPSKL has no primary key; each row is written back by its key.
    const TKey key = primaryKey(pDb, QStringLiteral("ODPSKL"));
    struct Row {
        QVariantList key;
        QString value;
    };
    // Every non-NULL VLASTNOST is read into memory first and then rewritten through
    // p_ConvertedProperty.
    std::vector<Row> rows;
    {
        qd::fb::Query sel(&pDb);
        sel.SQL = QStringList { QStringLiteral("select *\r\nfrom ODPSKL\r\nwhere (VLASTNOST is not null)") };
        sel.ExecQuery();
        while (!sel.Eof()) {
            Row r;
            for (const QString& k : key.columns)
                r.key << sel.FN(k).AsVariant();
            r.value = sel.FN(QStringLiteral("VLASTNOST")).AsString();
            rows.push_back(r);
            sel.Next();
        }
    }
    qd::fb::Query upd(&pDb);
    upd.SQL = QStringList { QStringLiteral("update ODPSKL set VLASTNOST = :NEWVAL where ") + key.condition };
    for (const Row& r : rows) {
        upd.ParamByName(QStringLiteral("NEWVAL")).SetAsString(p_ConvertedProperty(r.value));
        for (int i = 0; i < key.columns.size(); ++i)
            upd.ParamByName(key.columns[i]).SetAsVariant(r.key[i]);
        upd.ExecQuery();
    }
    // Once only: every run shifts the 14th character again.
    commitStep(pDb);
    return true;
}

// ---- the invoice texts table
//
// SUB_FAK_ZAHLZAP is brought to its structure in place, never dropped: the
// embedded engine frees a dropped table's pages inside the commit, before
// the drop counts as committed, so a process killed there left the table
// defined without pages, unreadable for good. Here each run reads what the
// table is like, makes the first change it still needs and commits it, until
// nothing is left to change; killed anywhere, the next run goes on from the
// last change that committed. The rows go first (they are moved in again
// from SUB_FAK by the next step), so every change works on an empty table.

namespace {

// The table name, which is also the one parameter of every catalogue query run through eachRow.
const QString kZahlZap = QStringLiteral("SUB_FAK_ZAHLZAP");

// A column of the wanted structure; its index in kZahlZapColumns is its wanted position, counted
// from 0 as RDB$FIELD_POSITION counts.
struct TWantedColumn {
    const char* name;
    const char* domain;
    bool notNull;
};
// The four columns in their wanted order, with domain and NOT NULL.
const TWantedColumn kZahlZapColumns[] = { { "ID_ZAHLZAP", "T_ID", true }, { "ID_SUB", "T_ID", true },
    { "ZAHLAVI", "T_CHAR120", false }, { "ZAPATI", "T_CHAR160", false } };

// The keys with the statement that adds each; the index of each key has
// the key's name.
struct TWantedKey {
    const char* name;
    const char* type;
    const char* column;
    const char* partner; // referenced table of a foreign key
    const char* add;
};
// The primary key comes before the foreign key, and nextZahlZapChange adds missing keys in this
// order.
const TWantedKey kZahlZapKeys[] = {
    { "PK_SUB_FAK_ZAHLZAP", "PRIMARY KEY", "ID_ZAHLZAP", nullptr,
        "ALTER TABLE SUB_FAK_ZAHLZAP ADD CONSTRAINT PK_SUB_FAK_ZAHLZAP PRIMARY KEY (ID_ZAHLZAP)" },
    { "FK_ZAHLZAP_SUBFAK", "FOREIGN KEY", "ID_SUB", "SUB_FAK",
        "ALTER TABLE SUB_FAK_ZAHLZAP ADD CONSTRAINT FK_ZAHLZAP_SUBFAK FOREIGN KEY (ID_SUB) REFERENCES "
        "SUB_FAK "
        "(ID_SUB) ON DELETE CASCADE ON UPDATE CASCADE" },
};

// The table's own trigger, rewritten at the end of every p_RecreateZahlZap.
const char* kZahlZapTrigger = "ZAHLZAP_BI";

// What the catalogue says of the table.
struct TTableShape {
    // Only the table and its trigger need no existing table; the other members are read only when
    // exists is true.
    bool exists = false;
    bool hasRows = false;
    struct Column {
        QString name, source;
        bool notNull = false, special = false; // special: a default, a collation or a computed value
        int position = 0;
    };
    std::vector<Column> columns;
    struct Key {
        QString name, type, index, updateRule, deleteRule, partner;
        QStringList segments, partnerSegments;
        bool plainIndex = true; // active and ascending
    };
    std::vector<Key> keys;
    QStringList otherIndices; // not of a key
    // A ZAHLZAP_BI belonging to another table is listed here too, so it is dropped and its name is
    // free for the table's own trigger.
    QStringList triggers; // of the table, and ZAHLZAP_BI of another one
    bool ownTrigger = false; // ZAHLZAP_BI of the table
};

// Every row of a statement on SUB_FAK_ZAHLZAP (its one parameter).
void eachRow(qd::fb::Database& pDb, const QString& pSql, const std::function<void(qd::fb::Query&)>& pRow)
{
    // The query binds only its first parameter; the SQL given must have exactly that one.
    qd::fb::Query q(&pDb);
    q.SQL = QStringList { pSql };
    q.Prepare();
    q.Params(0).SetAsString(kZahlZap);
    q.ExecQuery();
    while (!q.Eof()) {
        pRow(q);
        q.Next();
    }
}

QStringList indexSegments(qd::fb::Database& pDb, const QString& pIndex)
{
    // An empty index name (a constraint without an index, or the partner index of a key that is
    // not foreign) gives an empty list without running a query.
    QStringList segments;
    if (!pIndex.isEmpty())
        p_SelectList(
            QStringLiteral("SELECT TRIM(RDB$FIELD_NAME) FROM RDB$INDEX_SEGMENTS WHERE RDB$INDEX_NAME = ? "
                           "ORDER BY RDB$FIELD_POSITION"),
            &pDb, &segments, { pIndex });
    return segments;
}

TTableShape readZahlZapShape(qd::fb::Database& pDb)
{
    TTableShape shape;
    // The triggers are read before the existence test, so a ZAHLZAP_BI on another table is found
    // even when this table is missing.
    shape.exists = relationExists(pDb, kZahlZap);
    p_SelectList(
        QStringLiteral("SELECT TRIM(RDB$TRIGGER_NAME) FROM RDB$TRIGGERS WHERE COALESCE(RDB$SYSTEM_FLAG, "
                       "0) = 0 AND ((RDB$RELATION_NAME = ? AND RDB$TRIGGER_NAME <> ?) OR "
                       "(RDB$TRIGGER_NAME = ? AND RDB$RELATION_NAME <> ?)) ORDER BY 1"),
        &pDb, &shape.triggers,
        { kZahlZap, QLatin1String(kZahlZapTrigger), QLatin1String(kZahlZapTrigger), kZahlZap });
    if (!shape.exists)
        return shape;
    shape.ownTrigger
        = p_SelectInt64(QStringLiteral("SELECT COUNT(*) FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME = ? "
                                       "AND RDB$RELATION_NAME = ?"),
              &pDb, nullptr, 0, { QLatin1String(kZahlZapTrigger), kZahlZap })
        > 0;
    // FIRST 1 only asks whether any row exists, without counting them all.
    shape.hasRows
        = p_SelectInt64(QStringLiteral("SELECT COUNT(*) FROM (SELECT FIRST 1 1 AS X FROM SUB_FAK_ZAHLZAP)"),
              &pDb, nullptr, 0)
        > 0;
    eachRow(pDb,
        QStringLiteral(
            "SELECT TRIM(RF.RDB$FIELD_NAME), TRIM(RF.RDB$FIELD_SOURCE), COALESCE(RF.RDB$NULL_FLAG, 0), "
            "RF.RDB$FIELD_POSITION, IIF(RF.RDB$DEFAULT_VALUE IS NULL AND RF.RDB$COLLATION_ID IS NULL AND "
            "F.RDB$COMPUTED_BLR IS NULL, 0, 1) FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON "
            "F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE WHERE RF.RDB$RELATION_NAME = ? ORDER BY "
            "RF.RDB$FIELD_POSITION"),
        [&](qd::fb::Query& q) {
            // The fifth result column is special (default, collation or computed) and the fourth
            // is the position, hence the order of the fields.
            shape.columns.push_back({ q.Fields(0).AsString(), q.Fields(1).AsString(),
                q.Fields(2).AsInteger() != 0, q.Fields(4).AsInteger() != 0, q.Fields(3).AsInteger() });
        });
    // The partner index of each key, kept at the same index as shape.keys, because Key has no
    // member for it.
    std::vector<QString> partnerIndices;
    eachRow(pDb,
        QStringLiteral(
            "SELECT TRIM(C.RDB$CONSTRAINT_NAME), TRIM(C.RDB$CONSTRAINT_TYPE), TRIM(C.RDB$INDEX_NAME), "
            "TRIM(R.RDB$UPDATE_RULE), TRIM(R.RDB$DELETE_RULE), TRIM(P.RDB$RELATION_NAME), "
            "TRIM(P.RDB$INDEX_NAME), "
            "IIF(COALESCE(I.RDB$INDEX_INACTIVE, 0) = 0 AND COALESCE(I.RDB$INDEX_TYPE, 0) = 0, 1, 0) "
            "FROM RDB$RELATION_CONSTRAINTS C "
            "LEFT JOIN RDB$REF_CONSTRAINTS R ON R.RDB$CONSTRAINT_NAME = C.RDB$CONSTRAINT_NAME "
            "LEFT JOIN RDB$RELATION_CONSTRAINTS P ON P.RDB$CONSTRAINT_NAME = R.RDB$CONST_NAME_UQ "
            "LEFT JOIN RDB$INDICES I ON I.RDB$INDEX_NAME = C.RDB$INDEX_NAME "
            "WHERE C.RDB$RELATION_NAME = ? AND C.RDB$CONSTRAINT_TYPE <> 'NOT NULL' ORDER BY 1"),
        [&](qd::fb::Query& q) {
            TTableShape::Key k;
            k.name = q.Fields(0).AsString();
            k.type = q.Fields(1).AsString();
            k.index = q.Fields(2).AsString();
            k.updateRule = q.Fields(3).AsString();
            k.deleteRule = q.Fields(4).AsString();
            k.partner = q.Fields(5).AsString();
            partnerIndices.push_back(q.Fields(6).AsString());
            k.plainIndex = q.Fields(7).AsInteger() != 0;
            shape.keys.push_back(k);
        });
    // Segments are read after the keys query has finished, one small query for each key and
    // partner index.
    for (size_t i = 0; i < shape.keys.size(); ++i) {
        shape.keys[i].segments = indexSegments(pDb, shape.keys[i].index);
        shape.keys[i].partnerSegments = indexSegments(pDb, partnerIndices[i]);
    }
    // Indices that back no constraint; every one of them is dropped.
    p_SelectList(
        QStringLiteral("SELECT TRIM(I.RDB$INDEX_NAME) FROM RDB$INDICES I WHERE I.RDB$RELATION_NAME = ? "
                       "AND NOT EXISTS (SELECT 1 FROM RDB$RELATION_CONSTRAINTS C WHERE C.RDB$INDEX_NAME = "
                       "I.RDB$INDEX_NAME) ORDER BY 1"),
        &pDb, &shape.otherIndices, { kZahlZap });
    return shape;
}

const TWantedColumn* wantedColumn(const QString& pName)
{
    // Null for a column that the structure does not have.
    for (const TWantedColumn& c : kZahlZapColumns)
        if (pName == QLatin1String(c.name))
            return &c;
    return nullptr;
}

// A column that must go: one the structure does not have, or one whose
// definition differs (it is added anew; the table is empty by then).
bool columnGoes(const TTableShape::Column& pColumn)
{
    // A column also goes when it is wanted but differs: ZAHLAVI in another domain is dropped here
    // and, now missing, added anew as T_CHAR120 by the next change.
    const TWantedColumn* w = wantedColumn(pColumn.name);
    return !w || pColumn.source != QLatin1String(w->domain) || pColumn.notNull != w->notNull
        || pColumn.special;
}

// A key fits when it has the wanted name and type, an active ascending index of its own name and
// just the wanted column. A foreign key must also reference SUB_FAK on the same column name with
// CASCADE for both update and delete. A key with any other name never fits.
bool keyFits(const TTableShape& pShape, const TTableShape::Key& pKey)
{
    for (const TWantedKey& w : kZahlZapKeys) {
        if (pKey.name != QLatin1String(w.name))
            continue;
        const QStringList column { QLatin1String(w.column) };
        const bool foreign = w.partner != nullptr;
        bool fits = pKey.type == QLatin1String(w.type) && pKey.index == pKey.name && pKey.plainIndex
            && pKey.segments == column
            && (!foreign
                || (pKey.partner == QLatin1String(w.partner) && pKey.partnerSegments == column
                    && pKey.updateRule == QLatin1String("CASCADE")
                    && pKey.deleteRule == QLatin1String("CASCADE")));
        // A key on a column that is about to go does not fit either, so it is dropped before its
        // column.
        for (const TTableShape::Column& c : pShape.columns)
            if (pKey.segments.contains(c.name) && columnGoes(c))
                fits = false;
        return fits;
    }
    return false;
}

// The next change the table needs; empty when it has its structure (the
// trigger aside, which is written anew at the end of every run) and no rows.
QString nextZahlZapChange(const TTableShape& pShape)
{
    // Without the table, it is created with all four columns; the next call finds it and goes on
    // from there.
    if (!pShape.exists)
        return QStringLiteral(
            "CREATE TABLE SUB_FAK_ZAHLZAP (\r\nID_ZAHLZAP  T_ID NOT NULL /* T_ID = NUMERIC(12,0) */,\r\n"
            "ID_SUB      T_ID NOT NULL /* T_ID = NUMERIC(12,0) */,\r\nZAHLAVI     T_CHAR120 /* T_CHAR120 = "
            "VARCHAR(120) */,\r\n"
            "ZAPATI      T_CHAR160 /* T_CHAR160 = VARCHAR(160) */\r\n)");
    // The rows go first, so every later change, NOT NULL columns included, works on an empty
    // table.
    if (pShape.hasRows)
        return QStringLiteral("DELETE FROM SUB_FAK_ZAHLZAP");
    const bool columnsGo = std::any_of(pShape.columns.begin(), pShape.columns.end(), columnGoes);
    // Other triggers go; the table's own one too while a column it may
    // name is dropped.
    for (const QString& t : pShape.triggers)
        return QStringLiteral("DROP TRIGGER %1").arg(quoted(t));
    // The own trigger goes only while some column still has to go; otherwise it stays until CREATE
    // OR ALTER rewrites it.
    if (columnsGo && pShape.ownTrigger)
        return QStringLiteral("DROP TRIGGER %1").arg(QLatin1String(kZahlZapTrigger));
    // Keys that differ go, foreign keys first, then indices of no key.
    for (const bool foreign : { true, false })
        for (const TTableShape::Key& k : pShape.keys)
            if ((k.type == QLatin1String("FOREIGN KEY")) == foreign && !keyFits(pShape, k))
                return QStringLiteral("ALTER TABLE SUB_FAK_ZAHLZAP DROP CONSTRAINT %1").arg(quoted(k.name));
    for (const QString& i : pShape.otherIndices)
        return QStringLiteral("DROP INDEX %1").arg(quoted(i));
    // Missing columns are added before any goes, so that the table never
    // runs out of columns.
    for (const TWantedColumn& w : kZahlZapColumns) {
        const bool present = std::any_of(pShape.columns.begin(), pShape.columns.end(),
            [&](const TTableShape::Column& c) { return c.name == QLatin1String(w.name); });
        if (!present)
            return QStringLiteral("ALTER TABLE SUB_FAK_ZAHLZAP ADD %1 %2%3")
                .arg(QLatin1String(w.name), QLatin1String(w.domain),
                    w.notNull ? QStringLiteral(" NOT NULL") : QString());
    }
    for (const TTableShape::Column& c : pShape.columns)
        if (columnGoes(c))
            return QStringLiteral("ALTER TABLE SUB_FAK_ZAHLZAP DROP %1").arg(quoted(c.name));
    // Positions are compared 0-based and set 1-based: ZAPATI found at position 2 gives "ALTER
    // ZAPATI POSITION 4".
    for (int i = 0; i < static_cast<int>(std::size(kZahlZapColumns)); ++i)
        for (const TTableShape::Column& c : pShape.columns)
            if (c.name == QLatin1String(kZahlZapColumns[i].name) && c.position != i)
                return QStringLiteral("ALTER TABLE SUB_FAK_ZAHLZAP ALTER %1 POSITION %2")
                    .arg(c.name)
                    .arg(i + 1);
    // A missing key is added with its stored statement, the primary key first because of the
    // array's order.
    for (const TWantedKey& w : kZahlZapKeys) {
        const bool present = std::any_of(pShape.keys.begin(), pShape.keys.end(),
            [&](const TTableShape::Key& k) { return k.name == QLatin1String(w.name); });
        if (!present)
            return QLatin1String(w.add);
    }
    return QString();
}

} // namespace

// Reads the table's shape, makes one change and commits it fully, over and over until
// nextZahlZapChange finds nothing left. Then the trigger is written anew and commitStep commits it
// with the step's bookkeeping.
bool p_RecreateZahlZap(qd::fb::Database& pDb)
{
    if (!pDb.Connected())
        return false;
    pDb.DefaultTransaction().StartIfNeeded();
    // Each change makes the table closer to its structure; far more changes
    // than any table can need mean one does not do what it should.
    const int kMostChanges = 64;
    for (int n = 0;; ++n) {
        const QString change = nextZahlZapChange(readZahlZapShape(pDb));
        if (change.isEmpty())
            break;
        // n counts the changes already made, so needing a 65th change raises, naming the change
        // that keeps coming back.
        if (n == kMostChanges)
            throw qd::Exception(
                QStringLiteral("Tabulku SUB_FAK_ZAHLZAP se nedaří převést, změna se opakuje: %1")
                    .arg(change));
        exec(pDb, change);
        // A new snapshot after each change: a column added as NOT NULL in
        // the snapshot that deleted the rows is checked against them.
        interruptPoint(QStringLiteral("COMMIT"));
        pDb.DefaultTransaction().Commit();
        pDb.DefaultTransaction().StartTransaction();
    }
    {
        qd::fb::Query q(&pDb);
        // The trigger body is sent as it stands, with no parameters bound.
        q.ParamCheck = false;
        q.SQL = QStringList { QStringLiteral(
            "CREATE OR ALTER TRIGGER ZAHLZAP_BI FOR SUB_FAK_ZAHLZAP\r\nACTIVE BEFORE INSERT POSITION "
            "0\r\nas\r\n"
            "begin\r\nif (new.ID_ZAHLZAP is null) then new.ID_ZAHLZAP = gen_id(GEN_ZAHLZAP, 1);\r\nend") };
        interruptPoint(q.SQL.join(QLatin1Char(' ')));
        q.ExecQuery();
    }
    commitStep(pDb);
    return true;
}

// Each SUB_FAK row gives up to five rows, one for each pair of header and footer texts. A pair
// with both texts empty, or a row with ID_SUB 0, gives none, and an empty side is stored as NULL:
// TXTZAHL2 "Hlavička" with an empty TXTZAP2 gives (ID_SUB, "Hlavička", NULL). Everything commits
// once, through commitStep.
bool p_MoveInvoiceTexts(qd::fb::Database& pDb)
{
    if (!pDb.Connected())
        return false;
    qd::fb::Query sel(&pDb);
    sel.SQL = QStringList { QStringLiteral(
        "select ID_SUB,\r\nTXTZAHL1,TXTZAHL2,TXTZAHL3,TXTZAHL4,TXTZAHL5,\r\n"
        "TXTZAP1,TXTZAP2,TXTZAP3,TXTZAP4,TXTZAP5\r\nfrom SUB_FAK\r\norder by ID_SUB") };
    qd::fb::Query ins(&pDb);
    ins.SQL = QStringList { QStringLiteral(
        "insert into SUB_FAK_ZAHLZAP\r\n(ID_SUB,ZAHLAVI,ZAPATI)\r\nvalues\r\n(:pIdSub,:pZahlavi,:pZapati)") };
    sel.ExecQuery();
    while (!sel.Eof()) {
        const qint64 id = sel.FN(QStringLiteral("ID_SUB")).AsInt64();
        for (int i = 1; i <= 5; ++i) {
            const QString zahl = sel.FN(QStringLiteral("TXTZAHL%1").arg(i)).AsString().trimmed();
            const QString zap = sel.FN(QStringLiteral("TXTZAP%1").arg(i)).AsString().trimmed();
            if (id == 0 || (zahl.isEmpty() && zap.isEmpty()))
                continue;
            ins.ParamByName(QStringLiteral("pIdSub")).SetAsInt64(id);
            zahl.isEmpty() ? ins.ParamByName(QStringLiteral("pZahlavi")).SetNull()
                           : ins.ParamByName(QStringLiteral("pZahlavi")).SetAsString(zahl);
            zap.isEmpty() ? ins.ParamByName(QStringLiteral("pZapati")).SetNull()
                          : ins.ParamByName(QStringLiteral("pZapati")).SetAsString(zap);
            interruptPoint(ins.SQL.join(QLatin1Char(' ')));
            ins.ExecQuery();
        }
        sel.Next();
    }
    sel.Close();
    // One commit for all inserted rows and the step's bookkeeping together, so a stopped run has
    // inserted nothing and the next run moves every text again.
    commitStep(pDb);
    return true;
}

bool p_SetHlasCovYear(qd::fb::Database& pDb, int pCurrentYear)
{
    if (!pDb.Connected())
        return false;
    // The key commits after the years (it needs them committed): a run
    // stopped in between sets the years again; one whose key is there has
    // nothing left to do.
    if (!constraintExists(pDb, QStringLiteral("PK_HLAS_COV"))) {
        std::uint16_t archiveYear = 0;
        int year = 0;
        // An archive takes the year in its name. Otherwise, with a current year of 2024 and no
        // archive for 2023, the year is 2023; when the 2023 archive exists it stays 2024.
        if (p_ArchiveYearOf(pDb.DatabaseName, archiveYear)) {
            year = archiveYear;
        } else {
            year = pCurrentYear > 0 ? pCurrentYear : QDate::currentDate().year();
            if (!p_ArchiveDbExists(&pDb, year - 1))
                --year;
        }
        exec(pDb, QStringLiteral("update HLAS_COV set ROK = :pRok"), { year });
        // A full commit and a new transaction, so the years are committed before the key that
        // needs them is added.
        pDb.DefaultTransaction().Commit();
        processMessages();
        pDb.DefaultTransaction().StartTransaction();
        exec(
            pDb, QStringLiteral("ALTER TABLE HLAS_COV ADD CONSTRAINT PK_HLAS_COV PRIMARY KEY (ID_SUB, ROK)"));
    }
    commitStep(pDb);
    return true;
}

// ---- stored files

bool p_CreateStoredFiles(qd::fb::Database& pDb, const QString& pDataDir)
{
    // Stores the four backup-tool archives in SOUBORY, creating the domain and table when missing.
    // A repeat skips files already stored under their code and files not in the data folder.
    if (!pDb.Connected())
        return false;
    pDb.DefaultTransaction().StartIfNeeded();
    // Only what is missing is created and stored: a repair stopped half way
    // is completed by the next run.
    if (!catalogueHas(pDb, QStringLiteral("SELECT COUNT(*) FROM RDB$FIELDS WHERE RDB$FIELD_NAME = ?"),
            QStringLiteral("T_BINBLOB")))
        exec(pDb, QStringLiteral("CREATE DOMAIN T_BINBLOB AS BLOB SEGMENT SIZE 32762"));
    if (!relationExists(pDb, QStringLiteral("SOUBORY")))
        exec(pDb,
            QStringLiteral(
                "CREATE TABLE SOUBORY\r\n(\r\nKOD_SOUBORU T_CHAR20 NOT NULL,\r\nNAZEV T_CHAR40 NOT "
                "NULL,\r\nBIN T_BINBLOB\r\n)"));
    // The domain and table are committed before any row is inserted into them.
    commitRetaining(pDb);

    static const struct {
        const char* code;
        const char* name;
    } files[] = { { "GBAK_2.1_x32", "gbak21_x32.zip" }, { "GBAK_2.1_x64", "gbak21_x64.zip" },
        { "GBAK_2.5_x32", "gbak25_x32.zip" }, { "GBAK_2.5_x64", "gbak25_x64.zip" } };
    QString folder = pDataDir;
    // An empty pDataDir leaves the bare file names; a folder given with either separator gets no
    // second one.
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')) && !folder.endsWith(QLatin1Char('\\')))
        folder += QLatin1Char('/');
    try {
        qd::fb::Query ins(&pDb);
        ins.SQL = QStringList { QStringLiteral(
            "insert into SOUBORY (KOD_SOUBORU, NAZEV, BIN) values (:KOD_SOUBORU, :NAZEV, :BIN)") };
        for (const auto& f : files) {
            const QString path = qd::platform::resolveFileIgnoringCase(folder + QLatin1String(f.name));
            // A missing file, or a code already stored, is skipped, so a repeat completes only
            // what is still missing.
            if (!QFileInfo(path).isFile()
                || catalogueHas(pDb, QStringLiteral("SELECT COUNT(*) FROM SOUBORY WHERE KOD_SOUBORU = ?"),
                    QLatin1String(f.code)))
                continue;
            // The rows are committed only at the end, so a failure on the third file also rolls
            // back the first two; the box names the file that failed and the call returns false.
            try {
                QFile file(path);
                if (!file.open(QIODevice::ReadOnly))
                    throw EInOutError(file.errorString());
                const QByteArray bin = file.readAll();
                ins.ParamByName(QStringLiteral("KOD_SOUBORU")).SetAsString(QLatin1String(f.code));
                ins.ParamByName(QStringLiteral("NAZEV")).SetAsString(QLatin1String(f.name));
                ins.ParamByName(QStringLiteral("BIN")).SetAsBytes(bin);
                interruptPoint(ins.SQL.join(QLatin1Char(' ')));
                ins.ExecQuery();
            } catch (const std::exception& e) {
                rollbackRetaining(pDb);
                p_InfoBox(QStringLiteral("Chyba při ukládání souboru %1!\r\n\r\n%2")
                              .arg(QLatin1String(f.name), p_ExceptionText(e)));
                return false;
            }
        }
        commitRetaining(pDb);
        return true;
    } catch (const std::exception& e) {
        rollbackRetaining(pDb);
        p_InfoBox(QStringLiteral("Chyba při ukládání souborů pro zálohu databáze!\r\n\r\n%1")
                      .arg(p_ExceptionText(e)));
        return false;
    }
}

// ---- post-upgrade updates

namespace {

// Restarts from any point: a run stopped after the drop finds no column
// and adds it.
void prelistCheck(qd::fb::Database& pDb)
{
    // The column must exist as a date. It is rebuilt when the table exists without it, or when
    // reading it fails with a conversion error from a string. The rebuild drops the column (and
    // its values) if it is there, adds it as t_datum and moves it to position 57.
    const QString table = QStringLiteral("PRELIST");
    const QString column = QStringLiteral("ODESLANO");
    bool rebuild = !columnExists(pDb, table, column) && relationExists(pDb, table);
    if (!rebuild) {
        try {
            // A probe: it fails on a column whose values cannot be read as dates. Any error other
            // than that conversion error leaves the column as it is.
            exec(pDb, QStringLiteral("select * from prelist where (odeslano is not null)"));
            commitRetaining(pDb);
        } catch (const std::exception& e) {
            rollbackRetaining(pDb);
            rebuild = qd::exceptionText(e).toLower().contains(QLatin1String("conversion error from string"));
        }
    }
    if (rebuild) {
        try {
            if (columnExists(pDb, table, column)) {
                exec(pDb, QStringLiteral("alter table prelist drop odeslano"));
                commitRetaining(pDb);
            }
            exec(pDb, QStringLiteral("alter table prelist add odeslano t_datum"));
            commitRetaining(pDb);
            exec(pDb, QStringLiteral("alter table prelist alter column odeslano position 57"));
        } catch (const std::exception&) {
            // Ends the check silently, as an installation whose column was
            // already rebuilt by hand may refuse the later steps.
            rollbackRetaining(pDb);
        }
    }
    // The last change (the position) commits here, with the step's bookkeeping.
    commitStep(pDb);
}

// ---- the rows of the owed work

const QString kOwedWhere
    = QStringLiteral("(UZIV = 'QXR$PARAMS') AND (KOD_PROG = 'QXR') AND (SEKCE = 'UPGRADE')");

// The rows as stored whose name the reader takes for pNazev (p_OwedRowKey:
// trimmed of every white space, upper-cased). The statements below match
// these exact names, so that the reader alone decides which rows a name
// means, whatever the SQL's own trimming would do with a tab or a CR LF.
QStringList storedOwedNames(qd::fb::Database& pDb, const QString& pNazev)
{
    // Every owed row is read and compared in C++, so the same keying as p_ReadUpgradeState decides
    // the match; several stored spellings may match one name.
    const QString key = p_OwedRowKey(pNazev);
    pDb.DefaultTransaction().StartIfNeeded();
    qd::fb::Query q(&pDb);
    q.SetSQLText(QStringLiteral("SELECT NAZEV FROM QXR$PARAMS WHERE ") + kOwedWhere);
    q.ExecQuery();
    QStringList names;
    while (!q.Eof()) {
        const QString name = q.Fields(0).AsString();
        if (p_OwedRowKey(name) == key)
            names << name;
        q.Next();
    }
    q.Close();
    return names;
}

// Written through the parameter store: each row commits. A row the reader
// already takes for this name gets the value in its place.
void writeOwedRow(qd::fb::Database& pDb, const QString& pNazev, const QString& pValue)
{
    // A new row goes through p_WriteParamS; existing rows that match get the value, every matching
    // spelling of them, and the change commits at once.
    const QStringList stored = storedOwedNames(pDb, pNazev);
    if (stored.isEmpty()) {
        p_WriteParamS(&pDb, QStringLiteral("QXR$PARAMS"), QStringLiteral("QXR"), QLatin1String(kOwedSection),
            pNazev, pValue);
        return;
    }
    for (const QString& name : stored)
        exec(pDb,
            QStringLiteral("UPDATE QXR$PARAMS SET VALUE_S = ? WHERE ") + kOwedWhere
                + QStringLiteral(" AND (NAZEV = ?)"),
            { pValue, name });
    pDb.DefaultTransaction().CommitRetaining();
}

bool owedRowExists(qd::fb::Database& pDb, const QString& pNazev)
{
    // True when at least one stored spelling matches the name.
    return !storedOwedNames(pDb, pNazev).isEmpty();
}

void deleteOwedRow(qd::fb::Database& pDb, const QString& pNazev)
{
    // Deletes every matching spelling without committing; the caller's commit carries the
    // deletion.
    for (const QString& name : storedOwedNames(pDb, pNazev))
        exec(pDb,
            QStringLiteral("DELETE FROM QXR$PARAMS WHERE ") + kOwedWhere + QStringLiteral(" AND (NAZEV = ?)"),
            { name });
}

TDbUpgradeState readState(qd::fb::Database& pDb)
{
    // The state is read in the default transaction, which is started first when not yet active.
    pDb.DefaultTransaction().StartIfNeeded();
    return p_ReadUpgradeState(&pDb);
}

int versionNumber(const QString& pVersion)
{
    // Only a plain version is accepted; any other kind (a "_post" version) raises in Czech.
    const TDbUpgradeState version = p_VersionStateOf(pVersion);
    if (version.Kind != TDbVersionKind::dvPlain)
        throw qd::Exception(QStringLiteral("'%1' není platná verze databáze.").arg(pVersion));
    return version.VersionNumber;
}

void recordSteps(qd::fb::Database& pDb, int pVersion)
{
    // One row per owed step, keyed by p_OwedStepKey with the step name as its value; a row already
    // there just gets the same value again.
    for (const QString& step : p_UpdateAfterUpgradeSteps(pVersion, isArchive(pDb)))
        writeOwedRow(pDb, p_OwedStepKey(step), step);
}

// When no step is owed any more (in the transaction that deleted the last
// one): "<version>_post" becomes the plain version and START goes. A row
// this program does not know keeps both: no run of it can do that step,
// and losing it silently would report an unfinished upgrade as done.
void finishWhenNothingOwed(qd::fb::Database& pDb)
{
    // Does nothing while a step or an unknown row is still owed; the caller's commit carries what
    // it changes.
    const TDbUpgradeState state = readState(pDb);
    if (!state.Steps.isEmpty() || !state.UnknownRows.isEmpty())
        return;
    // Only a version of the "_post" kind is rewritten; a plain version stays as it is.
    if (state.Kind == TDbVersionKind::dvPost)
        exec(pDb,
            QStringLiteral(
                "UPDATE QXR$PARAMS SET VALUE_S = ? WHERE (UZIV = 'QXR$PARAMS') AND (SEKCE = 'DATABASE') "
                "AND (NAZEV = 'VERSION')"),
            { state.PlainVersion });
    deleteOwedRow(pDb, QString::fromLatin1(kOwedStartRow));
    deleteOwedRow(pDb, QString::fromLatin1(kOwedBackupRow));
}

// An archive never runs a main-only step and never owes an import rebuild;
// such rows (a year-end copy of a main database that owed them carries
// them) go, each with a line in the archive's log. The lines are written
// before the rows' removal commits: when the log cannot be written, the
// rows stay and the text naming the log is returned (empty otherwise).
QString dropRowsNotForArchive(qd::fb::Database& pDb, const TUpgradeDataContext& pContext)
{
    // The rows are deleted first and left uncommitted; when a log line fails, rollbackRetaining
    // restores every one of them.
    const QStringList dropped = readState(pDb).ForeignRows;
    if (dropped.isEmpty())
        return {};
    for (const QString& row : dropped)
        deleteOwedRow(pDb, row);
    const QString log = upgradeLogPath(pDb, pContext, QStringLiteral("post"));
    for (const QString& row : dropped) {
        int error = 0;
        if (!p_AppendLineToFile(log,
                QStringLiteral("%1 Archivní databáze %2: záznam %3 patří jen hlavní databázi, byl odstraněn.")
                    .arg(QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")),
                        pDb.DatabaseName, row),
                &error)) {
            rollbackRetaining(pDb);
            return QStringLiteral(
                "Do protokolu aktualizace %1 nelze zapisovat (%2).%3Aktualizace databáze %4 "
                "nebyla dokončena, bude dokončena při příštím spuštění aktualizace.")
                .arg(QDir::toNativeSeparators(log), p_SystemErrorText(error), kNl + kNl, pDb.DatabaseName);
        }
    }
    commitRetaining(pDb);
    return {};
}

// The bookkeeping of a finished step, in the transaction of its last commit.
void stepDone(qd::fb::Database& pDb, const QString& pStep)
{
    // Both the row's deletion and the finish run uncommitted, inside the commit that completes the
    // step.
    deleteOwedRow(pDb, p_OwedStepKey(pStep));
    finishWhenNothingOwed(pDb);
}

} // namespace

QString p_DamagedDatabaseNote(const std::exception& pError, const QString& pBackupFile)
{
    // Only a Firebird error that reports a damaged database gets a note; the text starts with two
    // line breaks so it can be appended to an error text, as p_FinishOwedSteps does.
    const auto* fb = dynamic_cast<const qd::fb::FbError*>(&pError);
    if (!fb || !fb->meansDamagedDatabase())
        return QString();
    return kNl + kNl
        + (pBackupFile.isEmpty()
                ? QStringLiteral("Databáze je poškozená. Cestou zpět je záloha pořízená před aktualizací: "
                                 "obnovte z ní databázi a aktualizaci spusťte znovu.")
                : QStringLiteral("Databáze je poškozená. Cestou zpět je záloha %1 pořízená před aktualizací: "
                                 "obnovte z ní databázi a aktualizaci spusťte znovu.")
                      .arg(pBackupFile));
}

QStringList p_UpdateAfterUpgradeSteps(int pOldVersion, bool pArchive)
{
    QStringList steps;
    // Every step of the table whose Below exceeds the old version, in the table's order. With old
    // version 150, a step below 159 is owed and one below 141 is not. Main-only steps are left out
    // for archives.
    for (const TUpgradeStepInfo& s : p_UpgradeStepTable())
        if (pOldVersion < s.Below && !(s.MainOnly && pArchive))
            steps << QString::fromLatin1(s.Name);
    return steps;
}

QString p_AfterStepTitle(const QString& pStep)
{
    // The UTF-8 title of a known step, else the step's own name.
    for (const TUpgradeStepInfo& s : p_UpgradeStepTable())
        if (pStep == QLatin1String(s.Name))
            return QString::fromUtf8(s.Title);
    return pStep;
}

QString p_StepDataFile(const QString& pStep)
{
    // The files the loads of p_FinishOwedSteps read, by their variants there.
    static const QHash<QString, QString> files = {
        { QStringLiteral("p_UpdateFromSqlFile"), QStringLiteral("adr32a_150.sql") },
        { QStringLiteral("p_UpdatePsc"), QStringLiteral("psc2010.10.csv") },
        { QStringLiteral("p_UpdateCzNace"), QStringLiteral("cznace2012.08.csv") },
        { QStringLiteral("p_UpdateKatalog"), QStringLiteral("ktl2012.11.csv") },
        { QStringLiteral("p_UpdateZuj(1)"), QStringLiteral("zuj2012.11.csv") },
        { QStringLiteral("p_UpdateUirAdr"), QStringLiteral("uiradr2012.12.csv") },
        { QStringLiteral("p_UpdateZuj(2)"), QStringLiteral("zuj2013.07.csv") },
    };
    return files.value(pStep);
}

QString p_RepairBlockingData(qd::fb::Database& pDb, int pVersion)
{
    pDb.DefaultTransaction().StartIfNeeded();
    // True when the query gives at least one row; the query is closed before the lambda returns.
    const auto any = [&](const QString& pSql) {
        qd::fb::Query q(&pDb);
        q.SQL = QStringList { pSql };
        q.ExecQuery();
        const bool found = !q.Eof();
        q.Close();
        return found;
    };
    if (p_TableExists(&pDb, QStringLiteral("NAHRDIL"))
        && any(QStringLiteral("SELECT FIRST 1 ID_NAHRDIL FROM NAHRDIL GROUP BY ID_NAHRDIL HAVING COUNT(*) > 1")))
        return QStringLiteral("V databázi %1 jsou specifická data, která neumožňují aktualizaci (duplicitní "
                              "záznamy tabulky NAHRDIL)!\r\nKontaktujte technickou podporu firmy %2.")
            .arg(pDb.DatabaseName, qd::platform::settings::makerName());
    // The SLOZKA duplicate blocks only while block 140 would run, that is for versions below 140.
    if (p_RepairBlocks(pVersion).contains(QLatin1String("140")) && p_TableExists(&pDb, QStringLiteral("SLOZKA"))
        && any(QStringLiteral(
            "SELECT FIRST 1 KOD_ODPSKL FROM SLOZKA GROUP BY KOD_ODPSKL,KOD_ODP,KTG HAVING COUNT(*) > 1")))
        return QStringLiteral("Duplicita v tabulce složka v databázi %1! Nelze provést aktualizaci Zhevor na "
                              "verzi 1.4.0.\r\nVolejte, prosím, firmu %2, tel. %3 (řeší %4).")
            .arg(pDb.DatabaseName, qd::platform::settings::makerName(), qd::platform::settings::makerPhone(),
                qd::platform::settings::supportContactName());
    return QString();
}

void p_RecordOwedWork(
    qd::fb::Database& pDb, const QString& pVersion, bool pImportDb, const QString& pBackupFile)
{
    // Raises unless pVersion is a plain version.
    const int version = versionNumber(pVersion);
    QString start = readState(pDb).Start;
    const TDbUpgradeState startState = p_VersionStateOf(start);
    // An earlier start that is plain and not above this version stays: with START 150 and version
    // 166 the chain still starts at 150. Otherwise START becomes pVersion.
    const bool startBelow = startState.Kind == TDbVersionKind::dvPlain && startState.VersionNumber <= version;
    if (!startBelow) {
        start = pVersion;
        writeOwedRow(pDb, QString::fromLatin1(kOwedStartRow), start);
    }
    // The rows already there stay: steps a chain resumed from a passed
    // version still owes, none that an earlier run has done.
    recordSteps(pDb, version);
    // The rebuild or structure check after the chain is decided by the
    // version it started from.
    writeOwedRow(pDb, QString::fromLatin1(kOwedStructureRow), start);
    // The import rebuild and the structure work are both keyed by the version the chain started
    // from.
    if (pImportDb)
        writeOwedRow(pDb, QString::fromLatin1(kOwedImportDbRow), start);
    if (!pBackupFile.isEmpty())
        writeOwedRow(pDb, QString::fromLatin1(kOwedBackupRow), pBackupFile);
}

void p_ImportDbDone(qd::fb::Database& pDb)
{
    // The deletion commits at once through commitRetaining.
    pDb.DefaultTransaction().StartIfNeeded();
    deleteOwedRow(pDb, QString::fromLatin1(kOwedImportDbRow));
    commitRetaining(pDb);
}

void p_OweStructureWork(qd::fb::Database& pDb, const QString& pFromVersion)
{
    // The row holds the version the structure work starts from; writeOwedRow commits it at once.
    writeOwedRow(pDb, QString::fromLatin1(kOwedStructureRow), pFromVersion);
}

void p_StructureDone(qd::fb::Database& pDb)
{
    pDb.DefaultTransaction().StartIfNeeded();
    deleteOwedRow(pDb, QString::fromLatin1(kOwedStructureRow));
    commitRetaining(pDb);
}

bool p_UpdateAfterUpgrade(qd::fb::Database& pDb, int pOldVersion, const TUpgradeDataContext& pContext)
{
    // Records the steps owed for pOldVersion and runs every owed step. True only when all of them
    // committed and none left a note of refused rows.
    if (!openChecked(pDb, pContext))
        return false;
    recordSteps(pDb, pOldVersion);
    QStringList failures;
    return p_FinishOwedSteps(pDb, pContext, failures) && failures.isEmpty();
}

bool p_FinishOwedSteps(qd::fb::Database& pDb, const TUpgradeDataContext& pContext, QStringList& pFailures)
{
    if (!openChecked(pDb, pContext)) {
        pFailures << QStringLiteral("Databázi %1 nelze otevřít, aktualizace nebyla dokončena.")
                         .arg(pDb.DatabaseName);
        return false;
    }
    // Each action returns true only when its routine committed; a routine that warned and returned
    // false leaves its step owed.
    const QString& data = pContext.DataDir;
    // Each action ends with the commit that carries its step's bookkeeping
    // (qd::upgdata::commitLoad); true when it committed.
    const std::map<QString, std::function<bool()>> actions = {
        { QStringLiteral("p_UpdateFromSqlFile"), [&] { return p_UpdateFromSqlFile(pDb, 0, data); } },
        { QStringLiteral("P_ZME_SETPOCET_ALL"),
            [&] {
                // The procedure's work commits through commitLoad, with the step's bookkeeping.
                exec(pDb, QStringLiteral("execute procedure P_ZME_SETPOCET_ALL"));
                qd::upgdata::commitLoad(pDb);
                return true;
            } },
        { QStringLiteral("p_ConvertIdList"), [&] { return p_ConvertIdList(pDb); } },
        { QStringLiteral("p_ConvertOdpsklProperty"), [&] { return p_ConvertOdpsklProperty(pDb); } },
        { QStringLiteral("p_UpdatePsc"), [&] { return p_UpdatePsc(pDb, false, data); } },
        { QStringLiteral("p_RecreateZahlZap"), [&] { return p_RecreateZahlZap(pDb); } },
        { QStringLiteral("p_MoveInvoiceTexts"), [&] { return p_MoveInvoiceTexts(pDb); } },
        { QStringLiteral("p_SetHlasCovYear"), [&] { return p_SetHlasCovYear(pDb, pContext.CurrentYear); } },
        { QStringLiteral("p_UpdateCzNace"), [&] { return p_UpdateCzNace(pDb, 1, data); } },
        { QStringLiteral("p_UpdateKatalog"), [&] { return p_UpdateKatalog(pDb, 0, data); } },
        { QStringLiteral("p_UpdateZuj(1)"), [&] { return p_UpdateZuj(pDb, 1, data); } },
        { QStringLiteral("p_UpdateUirAdr"), [&] { return p_UpdateUirAdr(pDb, 2, data); } },
        { QStringLiteral("p_SplitVaznoEdit"), [&] { return p_SplitVaznoEdit(pDb); } },
        { QStringLiteral("p_UpdateZuj(2)"), [&] { return p_UpdateZuj(pDb, 2, data); } },
        { QStringLiteral("PRELIST"),
            [&] {
                prelistCheck(pDb);
                return true;
            } },
        { QStringLiteral("GENERATORS"),
            [&] {
                // The repair procedure runs only where QXR$GENERATORS exists; the commit and
                // bookkeeping happen either way.
                if (p_TableExists(&pDb, QStringLiteral("QXR$GENERATORS")))
                    exec(pDb, QStringLiteral("execute procedure p_generators_repair"));
                qd::upgdata::commitLoad(pDb);
                return true;
            } },
    };

    // Rows that do not add up leave the database as it is.
    if (const QString fault = readState(pDb).fault(pDb.DatabaseName); !fault.isEmpty()) {
        p_WarningBox(fault);
        pFailures << fault;
        return false;
    }
    // On an archive, rows that belong only to the main database go, each logged, before any step
    // runs.
    if (const QString fault = dropRowsNotForArchive(pDb, pContext); !fault.isEmpty()) {
        p_WarningBox(fault);
        pFailures << fault;
        return false;
    }
    // The steps are read after those rows went, so a dropped row is never run.
    const QStringList steps = readState(pDb).Steps;
    // Notes of a load that was not one of these steps are not theirs.
    qd::upgdata::takeRefusedRows();
    for (const QString& step : steps) {
        bool done = false;
        QString error;
        try {
            // The scope lives only for this step: its stepDone runs inside the commitLoad of this
            // step's routine, and is no longer queued once the step has ended or raised.
            const qd::upgdata::TCommitWith bookkeeping(
                pDb, [step](qd::fb::Database& db) { stepDone(db, step); });
            done = actions.at(step)();
            // A routine that commits on its own, not through commitLoad,
            // has its rows in when it says so: the row goes now.
            pDb.DefaultTransaction().StartIfNeeded();
            // When the row is still there, the routine committed without commitLoad; the row goes
            // now, in a commit of its own.
            if (done && owedRowExists(pDb, p_OwedStepKey(step))) {
                stepDone(pDb, step);
                commitRetaining(pDb);
            }
        } catch (const std::exception& e) {
            // A raise makes the step fail even when it had already committed; the error text gets
            // the note on a damaged database when that applies.
            done = false;
            error = qd::exceptionText(e) + p_DamagedDatabaseNote(e, pContext.BackupFile);
            rollbackRetaining(pDb);
        }
        // Rows the load refused and tolerated: the step is done, the run
        // fails once, naming the list and where the rows went.
        for (const QString& note : qd::upgdata::takeRefusedRows()) {
            const QString text = QStringLiteral("Aktualizace databáze %1 – %2:%3%4")
                                     .arg(pDb.DatabaseName, p_AfterStepTitle(step), kNl, note);
            p_WarningBox(text);
            pFailures << text;
        }
        if (!done) {
            // The steps after it wait too: they may build on it (the
            // invoice texts go into the table the step before rebuilds).
            const QString text
                = QStringLiteral("Dokončení aktualizace databáze %1 se nezdařilo.%2Krok: %3%2%4%2"
                                 "Tento krok a kroky po něm budou provedeny při příštím spuštění "
                                 "aktualizace.")
                      .arg(pDb.DatabaseName, kNl, p_AfterStepTitle(step),
                          error.isEmpty() ? QStringLiteral("Nic nebylo uloženo.")
                                          : QStringLiteral("Chyba: ") + error);
            p_WarningBox(text);
            pFailures << text;
            // The first failed step ends the run; the steps after it stay owed.
            return false;
        }
        // A step may have closed and reopened the database (the invoice
        // texts table is rebuilt on a fresh connection).
        pDb.DefaultTransaction().StartIfNeeded();
    }
    // With no steps owed, only the finish is left: the version rewrite and the removal of START
    // and the backup row, committed here.
    if (steps.isEmpty()) {
        finishWhenNothingOwed(pDb);
        commitRetaining(pDb);
    }
    return true;
}

// ---- pre-upgrade repairs

namespace {

struct TLoginTable {
    const char* table;
    const char* column;
};
// Tables holding per-user rows, each with the column that names the login.
const TLoginTable kLoginTables[] = { { "IDLIST_VYBER", "UZIV" }, { "QXR$LOG", "UZIV" },
    { "OBAKCE_VYBER", "UZIV" }, { "ODBER_VYBER", "UZIV" }, { "ODPEVI_VYBER", "UZIV" },
    { "ODPHLAS", "UZIVATEL" }, { "ODPMZP", "UZIV" }, { "PRELIST_VYBER", "UZIV" }, { "RSS_PRECTENO", "UZIV" },
    { "SPEDO_VYBER", "UZIV" }, { "SUB_FAK_PROFIL", "UZIV" }, { "SUB_VYBER", "UZIV" },
    { "VRAK_VYBER", "UZIV" }, { "ZMENA_VYBER", "UZIV" }, { "ZPO_VYBER", "UZIV" } };

// Drops every table and view whose name begins with TMP$, each in its own commit. A drop that
// fails, such as a table still used by a view listed after it, is tried again in a second pass
// after the others have gone; at most two passes run.
void dropTmpObjects(qd::fb::Database& pDb)
{
    for (int pass = 0; pass < 2; ++pass) {
        struct Obj {
            QString name;
            bool view;
        };
        std::vector<Obj> objs;
        {
            qd::fb::Query q(&pDb);
            q.SQL = QStringList { QStringLiteral("SELECT RDB$RELATION_NAME,RDB$VIEW_BLR FROM RDB$RELATIONS "
                                                 "WHERE (UPPER(RDB$RELATION_NAME) LIKE 'TMP$%')") };
            q.ExecQuery();
            while (!q.Eof()) {
                objs.push_back({ q.Fields(0).AsString().trimmed(), !q.Fields(1).IsNull() });
                q.Next();
            }
        }
        int failed = 0;
        for (const Obj& o : objs) {
            const QString sql = (o.view ? QStringLiteral("DROP VIEW %1") : QStringLiteral("DROP TABLE %1"))
                                    .arg(quoted(o.name));
            try {
                exec(pDb, sql);
                commitRetaining(pDb);
            } catch (const std::exception&) {
                rollbackRetaining(pDb);
                ++failed;
            }
        }
        commitRetaining(pDb);
        processMessages();
        if (failed == 0)
            break;
    }
    commitRetaining(pDb);
    processMessages();
}

// Firebird 3 keeps the system tables read-only: the NOT NULL flag and the
// ADRLQ primary key are changed through DDL on names read from the catalogue.
void repairSystemTables(qd::fb::Database& pDb)
{
    // Below server version 3, the system tables are changed directly; from 3 on, DDL is run for
    // each name found in the catalogue.
    const bool ddl = serverMajor(pDb) >= 3;
    if (!ddl) {
        // Each statement is guarded and committed on its own, so one refused change does not stop
        // the next.
        guardedCommit(pDb,
            QStringLiteral("UPDATE RDB$RELATION_FIELDS\r\nSET RDB$NULL_FLAG = 1\r\nWHERE (RDB$FIELD_SOURCE = "
                           "'T_ID') AND (RDB$NULL_FLAG IS NULL)"));
        guardedCommit(pDb,
            QStringLiteral("DELETE FROM RDB$RELATION_CONSTRAINTS\r\nWHERE (RDB$RELATION_NAME = 'ADRLQ') AND "
                           "(RDB$CONSTRAINT_TYPE = 'PRIMARY KEY')"));
        return;
    }
    guarded(pDb, [&] {
        std::vector<std::pair<QString, QString>> cols;
        {
            qd::fb::Query q(&pDb);
            // Views are left out, because their columns cannot take a NOT NULL.
            q.SQL = QStringList { QStringLiteral(
                "SELECT RF.RDB$RELATION_NAME, RF.RDB$FIELD_NAME FROM RDB$RELATION_FIELDS RF\r\n"
                "JOIN RDB$RELATIONS R ON R.RDB$RELATION_NAME = RF.RDB$RELATION_NAME\r\n"
                "WHERE (RF.RDB$FIELD_SOURCE = 'T_ID') AND (RF.RDB$NULL_FLAG IS NULL) AND (R.RDB$VIEW_BLR IS "
                "NULL)\r\n"
                "ORDER BY 1, 2") };
            q.ExecQuery();
            while (!q.Eof()) {
                cols.emplace_back(q.Fields(0).AsString().trimmed(), q.Fields(1).AsString().trimmed());
                q.Next();
            }
        }
        // One ALTER per column, each guarded and committed on its own.
        for (const auto& [table, column] : cols)
            guardedCommit(pDb,
                QStringLiteral("ALTER TABLE %1 ALTER %2 SET NOT NULL").arg(quoted(table), quoted(column)));
    });
    guarded(pDb, [&] {
        QStringList names;
        p_SelectList(
            QStringLiteral("SELECT RDB$CONSTRAINT_NAME FROM RDB$RELATION_CONSTRAINTS\r\n"
                           "WHERE (RDB$RELATION_NAME = 'ADRLQ') AND (RDB$CONSTRAINT_TYPE = 'PRIMARY KEY')"),
            &pDb, &names);
        // Every primary key of ADRLQ goes, whatever its name.
        for (const QString& n : names)
            guardedCommit(pDb, QStringLiteral("ALTER TABLE ADRLQ DROP CONSTRAINT %1").arg(quoted(n)));
    });
}

// Duplicate container rows become one row with the summed counts. Keys may
// be NULL, so they are compared with IS NOT DISTINCT FROM; a group is
// replaced only when its delete found the rows it was read from.
void mergeContainers(qd::fb::Database& pDb)
{
    struct Group {
        QVariant idSub, komodita, objem;
        qint64 pocet = 0, cetnost = 0;
    };
    std::vector<Group> groups;
    {
        qd::fb::Query q(&pDb);
        q.SQL = QStringList { QStringLiteral(
            "SELECT ID_SUB,KOMODITA,OBJEM,SUM(POCET) AS POCET,SUM(CETNOST) AS CETNOST\r\n"
            "FROM EK_NADOBY\r\nGROUP BY ID_SUB,KOMODITA,OBJEM\r\nHAVING COUNT(*) > 1") };
        q.ExecQuery();
        while (!q.Eof()) {
            Group g;
            // The numeric keys and sums are read as doubles and cut to whole numbers; OBJEM is
            // kept as text.
            auto num = [](qd::fb::Field& f) {
                return f.IsNull() ? QVariant() : QVariant(static_cast<qint64>(f.AsDouble()));
            };
            g.idSub = num(q.Fields(0));
            g.komodita = num(q.Fields(1));
            g.objem = q.Fields(2).IsNull() ? QVariant() : QVariant(q.Fields(2).AsString());
            g.pocet = static_cast<qint64>(q.Fields(3).AsDouble());
            g.cetnost = static_cast<qint64>(q.Fields(4).AsDouble());
            groups.push_back(g);
            q.Next();
        }
    }
    // The groups are read and that read committed before any delete, so each group is a separate
    // unit of work.
    commitRetaining(pDb);
    qd::fb::Query del(&pDb);
    del.SQL = QStringList { QStringLiteral(
        "DELETE FROM EK_NADOBY WHERE (ID_SUB IS NOT DISTINCT FROM ?) AND "
        "(KOMODITA IS NOT DISTINCT FROM ?) AND (OBJEM IS NOT DISTINCT FROM ?)") };
    qd::fb::Query ins(&pDb);
    ins.SQL = QStringList { QStringLiteral(
        "INSERT INTO EK_NADOBY\r\n(ID_SUB, KOMODITA, OBJEM, POCET, CETNOST)\r\nVALUES\r\n(?, ?, ?, ?, ?)") };
    for (const Group& g : groups) {
        try {
            del.Params(0).SetAsVariant(g.idSub);
            del.Params(1).SetAsVariant(g.komodita);
            del.Params(2).SetAsVariant(g.objem);
            interruptPoint(del.SQL.join(QLatin1Char(' ')));
            del.ExecQuery();
            // Fewer than two rows means the group no longer is what was read: the delete is undone
            // and the group is left alone.
            if (del.RowsAffected() < 2) {
                rollbackRetaining(pDb);
                continue;
            }
            ins.Params(0).SetAsVariant(g.idSub);
            ins.Params(1).SetAsVariant(g.komodita);
            ins.Params(2).SetAsVariant(g.objem);
            ins.Params(3).SetAsInt64(g.pocet);
            ins.Params(4).SetAsInt64(g.cetnost);
            interruptPoint(ins.SQL.join(QLatin1Char(' ')));
            ins.ExecQuery();
            commitRetaining(pDb);
        } catch (const std::exception&) {
            // Any error undoes only the current group and ends the merge; groups committed earlier
            // stay merged.
            rollbackRetaining(pDb);
            return;
        }
    }
    commitRetaining(pDb);
}

bool slozkaCheck(qd::fb::Database& pDb, const TUpgradeDataContext& pContext)
{
    // A query that fails (no SLOZKA) counts as no duplicate, and the repair goes on.
    bool duplicate = false;
    guarded(pDb, [&] {
        qd::fb::Query q(&pDb);
        q.SQL = QStringList { QStringLiteral("SELECT 'DUPLICITA' AS DUPL\r\nFROM SLOZKA\r\nGROUP BY "
                                             "KOD_ODPSKL,KOD_ODP,KTG\r\nHAVING COUNT(*) > 1") };
        q.ExecQuery();
        duplicate = !q.Eof() && !q.Fields(0).IsNull();
        q.Close();
        commitRetaining(pDb);
    });
    if (!duplicate)
        return true;
    const QString text = QStringLiteral("Duplicita v tabulce složka! (řeší ")
        + qd::platform::settings::supportContactName() + QStringLiteral(")");
    // The text replaces the first failure message, or becomes the first one when there is none
    // yet.
    if (pContext.FailureMessages) {
        if (pContext.FailureMessages->isEmpty())
            pContext.FailureMessages->append(text);
        else
            (*pContext.FailureMessages)[0] = text;
    }
    // The line goes to the log named by the main database's version, as well as to the message
    // box.
    p_AppendLineToFile(upgradeLogPath(pDb, pContext, pContext.MainDbVersion), text);
    p_MessageBoxStr(
        QStringLiteral(
            "Duplicita v tabulce složka!\r\n\r\nNastala výjimečná situace, se kterou rád poradí pan ")
            + qd::platform::settings::supportContactSurname() + QStringLiteral(".\r\n")
            + QStringLiteral("Volejte, prosím, firmu %1, tel. %2.")
                  .arg(qd::platform::settings::makerName(), qd::platform::settings::makerPhone())
            + kNl + QStringLiteral("Nahlašte chybu:") + kNl
            + QStringLiteral("'Duplicita v tabulce složka. Nelze provést aktualizaci Zhevor na verzi 1.4.0'"),
        QStringLiteral("Upozornění"), MB_OK | MB_ICONWARNING);
    // False stops p_RepairBeforeUpgrade before any repair of block 140 runs.
    return false;
}

void repairs140(qd::fb::Database& pDb)
{
    // The system-table changes come before the statements below.
    repairSystemTables(pDb);
    // Each statement is guarded and committed on its own: a constraint or table that an
    // installation does not have fails alone.
    for (const char* sql : { "ALTER TABLE EK_AKRED DROP CONSTRAINT FK_EK_AKRED",
             "ALTER TABLE EK_AKRED DROP CONSTRAINT FK_EKAKRED_SUB",
             "ALTER TABLE EK_AKRED DROP CONSTRAINT FK_EKAKRED_SUBA",
             "UPDATE ZMENA SET TYP='X' WHERE TYP NOT IN ('I', 'O', 'X')",
             "UPDATE ZMENA SET FAZE='N' WHERE FAZE NOT IN ('A', 'H', 'F', 'V', 'N', 'S', 'I', 'J', 'K', 'L', "
             "'M')",
             "DELETE FROM PSC", "DROP TABLE ODPEVI2",
             "UPDATE PRELIST SET DATUM = '1.1.2007' WHERE DATUM IS NULL",
             "UPDATE ODPEVI SET VRAK_ROKVYR = NULL WHERE (VRAK_DRUH IS NULL) AND (VRAK_ROKVYR IS NOT NULL)" })
        guardedCommit(pDb, QString::fromLatin1(sql));
    // The container merge runs guarded, after the statements above have committed.
    guarded(pDb, [&] { mergeContainers(pDb); });
    guardedCommit(pDb, QStringLiteral("ALTER TABLE SPIS DROP CONSTRAINT FK_SPIS_NAD"));
}

void repairs141(qd::fb::Database& pDb, bool pElektrozar)
{
    // Orphan SLUZBA rows are deleted before ID_SUBP is repaired, so an ID_SUBP is only ever
    // pointed at an ID_SUB that exists.
    for (const char* sql : { "UPDATE SUBJEKT SET NUTS5 = '000000' WHERE (NUTS5 IS NULL)",
             "DELETE FROM SLUZBA\r\nWHERE NOT EXISTS(SELECT ID_SUB FROM SUBJEKT WHERE SUBJEKT.ID_SUB = "
             "SLUZBA.ID_SUB)",
             "UPDATE SLUZBA\r\nSET ID_SUBP = ID_SUB\r\nWHERE NOT EXISTS(SELECT ID_SUB FROM SUBJEKT WHERE "
             "SUBJEKT.ID_SUB = SLUZBA.ID_SUBP)",
             "DELETE FROM FAKTURA\r\nWHERE NOT EXISTS(SELECT ID_SUB FROM SUBJEKT WHERE SUBJEKT.ID_SUB = "
             "FAKTURA.ID_SUBP)" })
        guardedCommit(pDb, QString::fromUtf8(sql));
    guarded(pDb, [&] {
        // Cash-register rows whose ID_SUBP names no subject are read first, and then each one is
        // pointed at its own ID_SUB and committed alone.
        std::vector<std::pair<QVariant, QVariant>> rows;
        {
            qd::fb::Query q(&pDb);
            q.SQL = QStringList { QStringLiteral(
                "SELECT P.ID_SUB,P.CIS_POK,P.ID_SUBP\r\nFROM POKLADNA P\r\nLEFT JOIN SUBJEKT S ON S.ID_SUB = "
                "P.ID_SUBP\r\n"
                "WHERE (P.ID_SUBP IS NOT NULL) AND (P.ID_SUBP != P.ID_SUB) AND (S.ID_SUB IS NULL)") };
            q.ExecQuery();
            while (!q.Eof()) {
                rows.emplace_back(QVariant(q.Fields(0).AsInt64()), QVariant(q.Fields(1).AsString()));
                q.Next();
            }
        }
        for (const auto& [id, cis] : rows) {
            exec(pDb,
                QStringLiteral("UPDATE POKLADNA SET ID_SUBP = ID_SUB WHERE (ID_SUB = ?) AND (CIS_POK = ?) "),
                { id, cis });
            commitRetaining(pDb);
        }
        commitRetaining(pDb);
    });
    // Only for old version 140: the block is chosen for versions above 139 and below 141.
    if (pElektrozar)
        guardedCommit(pDb, QStringLiteral("ALTER TABLE ODPSKL ADD ELEKTROZAR T_BOOL"));
}

// SUBJEKT_BU on again, and its row gone, in one transaction; only when the
// row says that a repair switched it off (an installation may keep the
// trigger inactive on purpose).
void reactivateSubjektBu(qd::fb::Database& pDb)
{
    if (!owedRowExists(pDb, QString::fromLatin1(kOwedTriggerRow)))
        return;
    exec(pDb, QStringLiteral("alter trigger SUBJEKT_BU active"));
    deleteOwedRow(pDb, QString::fromLatin1(kOwedTriggerRow));
    commitRetaining(pDb);
}

// Every part can be repeated on its own (it creates only what is missing
// and clears only what is still set) and fails alone (a table an
// installation does not have), so a run stopped anywhere in the block is
// completed by the next one. Left half done, the CZ-NACE load after the
// upgrade would meet the old codes on every run.
void storedFilesAndCodeLists(qd::fb::Database& pDb, const TUpgradeDataContext& pContext)
{
    // A part that raises is rolled back and skipped; the parts after it still run.
    auto part = [&](const std::function<void()>& pWork) {
        try {
            pWork();
        } catch (const std::exception&) {
            // What this part needs is not there (or it cannot be created);
            // the parts after it do not build on it.
            rollbackRetaining(pDb);
        }
    };
    auto statement = [&](const char* pSql) {
        part([&] {
            exec(pDb, QString::fromLatin1(pSql));
            commitRetaining(pDb);
        });
    };
    part([&] { p_CreateStoredFiles(pDb, pContext.DataDir); });
    // Route rows that point at a missing ODPSKL code lose the code; an archive stops after this.
    statement("update TRASA set KOD_ODP = null\r\nwhere (0 = (select count(*) from ODPSKL where "
              "ODPSKL.KOD_ODPSKL=TRASA.KOD_ODP))");
    if (isArchive(pDb))
        return;
    statement("DELETE FROM SUB_OKEC");
    part([&] {
        // Without any subject holding a code, the trigger is never touched.
        if (p_SelectInt64(
                QStringLiteral("SELECT COUNT(*) FROM (SELECT FIRST 1 1 AS X FROM SUBJEKT WHERE KOD_OKEC IS "
                               "NOT NULL)"),
                &pDb, nullptr, 0)
            == 0)
            return;
        // The switch-off commits with the row that records it: a run killed
        // before the trigger is on again leaves the row, and the next
        // repair switches the trigger on (reactivateSubjektBu).
        exec(pDb,
            QStringLiteral("INSERT INTO QXR$PARAMS (UZIV, KOD_PROG, SEKCE, NAZEV, DATATYP, VALUE_S) VALUES "
                           "('QXR$PARAMS', 'QXR', ?, ?, 'S', 'INACTIVE')"),
            { QString::fromLatin1(kOwedSection), QString::fromLatin1(kOwedTriggerRow) });
        exec(pDb, QStringLiteral("alter trigger SUBJEKT_BU inactive"));
        commitRetaining(pDb);
        std::exception_ptr failure;
        try {
            // A failed clearing is kept, the trigger is switched back on, and then the error is
            // raised again; part rolls back only what was left uncommitted.
            exec(pDb, QStringLiteral("UPDATE SUBJEKT SET KOD_OKEC = NULL WHERE KOD_OKEC IS NOT NULL"));
            commitRetaining(pDb);
        } catch (const std::exception&) {
            failure = std::current_exception();
            rollbackRetaining(pDb);
        }
        reactivateSubjektBu(pDb);
        if (failure)
            std::rethrow_exception(failure);
    });
    // The codes pointing at OKEC are cleared before OKEC itself is emptied.
    statement("UPDATE DOPRAVCE SET DOP_OKEC = NULL WHERE DOP_OKEC IS NOT NULL");
    statement("DELETE FROM OKEC");
}

// Selections and logs of users who no longer exist. One set-based delete per
// table; table and column names come from the fixed list above.
void danglingLogins(qd::fb::Database& pDb)
{
    // Hides the wait window on every exit, a raised error included.
    struct Hide {
        ~Hide() { p_HideWait(false); }
    } hide;
    for (const TLoginTable& t : kLoginTables) {
        const QString table = QString::fromLatin1(t.table);
        const QString column = QString::fromLatin1(t.column);
        // A table the installation does not have is skipped.
        if (!p_TableExists(&pDb, table))
            continue;
        p_ShowWait(QStringLiteral("Kontrola dat v tabulce '%1' ...").arg(table), QString(), 0);
        // Each delete is left uncommitted until the single commit after the loop; a failing delete
        // raises out of p_RepairBeforeUpgrade without that commit.
        exec(pDb,
            QStringLiteral("delete from %1 tbl\r\nwhere (tbl.%2 is not null) and (not exists (select u.login "
                           "from uzivatel u "
                           "where u.LOGIN = tbl.%2))")
                .arg(table, column));
    }
    commitRetaining(pDb);
}

} // namespace

// Old version 150 gives "159", "166", "171" and "177"; old version 140 gives "141",
// "141-ELEKTROZAR", "159" and the rest.
QStringList p_RepairBlocks(int pVersion)
{
    QStringList b;
    if (pVersion < 140)
        b << QStringLiteral("140");
    if (pVersion < 141) {
        b << QStringLiteral("141");
        if (pVersion > 139)
            b << QStringLiteral("141-ELEKTROZAR");
    }
    if (pVersion < 159)
        b << QStringLiteral("159");
    if (pVersion < 166)
        b << QStringLiteral("166");
    if (pVersion < 171)
        b << QStringLiteral("171");
    if (pVersion < 177)
        b << QStringLiteral("177");
    return b;
}

bool p_RepairBeforeUpgrade(qd::fb::Database& pDb, int pVersion, const TUpgradeDataContext& pContext)
{
    if (!openChecked(pDb, pContext))
        return false;
    // Starts from a committed state, so a later rollbackRetaining undoes only the repair that
    // failed.
    commitRetaining(pDb);
    // Left switched off by a repair that was interrupted.
    try {
        // Must succeed before anything else; a trigger left off would stay off through the
        // upgrade.
        reactivateSubjektBu(pDb);
    } catch (const std::exception& e) {
        rollbackRetaining(pDb);
        p_WarningBox(p_ErrorMessage(
            QStringLiteral("Spoušť SUBJEKT_BU vypnutou přerušenou opravou databáze %1 nelze znovu zapnout!")
                .arg(pDb.DatabaseName),
            e));
        return false;
    }
    dropTmpObjects(pDb);

    // Blocking check 1.
    qint64 nahrdil = 0;
    try {
        // A group of duplicated IDs makes the value at least 2; a query that fails (no NAHRDIL)
        // counts as no duplicate.
        nahrdil = p_SelectInt64(
            QStringLiteral("SELECT COUNT(*)\r\nFROM NAHRDIL\r\nGROUP BY ID_NAHRDIL\r\nHAVING COUNT(*) > 1"),
            &pDb, nullptr, 0);
    } catch (const std::exception&) {
        rollbackRetaining(pDb);
        nahrdil = 0;
    }
    if (nahrdil > 0) {
        p_MessageBoxStr(QStringLiteral("V databázi jsou specifická data, která neumožňují "
                                       "aktualizaci!\r\nKontaktujte technickou podporu firmy %1.")
                            .arg(qd::platform::settings::makerName()),
            QStringLiteral("Upozornění"), MB_OK | MB_ICONWARNING);
        return false;
    }

    // Both tables are emptied without a commit of their own; the commit after the NAZBAN update
    // carries them.
    for (const char* sql : { "DELETE FROM ODPHLAS", "DELETE FROM ODPMZP" })
        guarded(pDb, [&] { exec(pDb, QString::fromLatin1(sql)); });
    guarded(pDb, [&] {
        // Bank accounts without a bank name take it from BANKA through their bank code.
        exec(pDb,
            QStringLiteral("UPDATE SUB_UCET\r\nSET NAZBAN = (SELECT BANKA.NAZEV FROM BANKA WHERE "
                           "BANKA.KOD_BAN = SUB_UCET.KOD_BAN)\r\n"
                           "WHERE (SUB_UCET.KOD_BAN IS NOT NULL) AND (SUB_UCET.NAZBAN IS NULL)"));
    });
    guarded(pDb, [&] { commitRetaining(pDb); });

    const QStringList blocks = p_RepairBlocks(pVersion);
    auto runs = [&](const char* block) { return blocks.contains(QLatin1String(block)); };
    // The SLOZKA check runs before the block, so a duplicate stops the repair with nothing of
    // block 140 done.
    if (runs("140")) {
        if (!slozkaCheck(pDb, pContext))
            return false;
        repairs140(pDb);
    }
    if (runs("141"))
        repairs141(pDb, runs("141-ELEKTROZAR"));
    if (runs("159")) {
        // ADR32A is emptied only in a database that has no subjects at all.
        guarded(pDb, [&] {
            if (p_SelectInt64(QStringLiteral("SELECT COUNT(*) FROM SUBJEKT"), &pDb, nullptr, 0) == 0)
                exec(pDb, QStringLiteral("DELETE FROM ADR32A"));
            commitRetaining(pDb);
        });
    }
    if (runs("166"))
        storedFilesAndCodeLists(pDb, pContext);
    if (runs("171"))
        danglingLogins(pDb);
    // Every row of prelist loses its ODESLANO value.
    if (runs("177"))
        guardedCommit(pDb, QStringLiteral("update prelist set odeslano = null"));
    return true;
}
