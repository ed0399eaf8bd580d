/*
 * Turns a database's version text and its UPGRADE rows into one TDbUpgradeState and reads both
 * from QXR$PARAMS. p_VersionStateOf sorts the version text into a kind and works out its numbers.
 * p_UpgradeStateOf adds the rows, checks each POST: row against p_UpgradeStepTable and puts the
 * owed steps back into the table's order. p_ReadUpgradeState opens the database only if it is
 * closed, reads the version row and the rows in the default transaction, and passes them on. fault
 * and shownVersion then turn the result into the texts the programs show.
 */
#include "database/QDUpgradeState.h"

#include "database/QDParams.h"
#include "platform/firebird/fbdb.h"
#include "platform/firebird/fbquery.h"

#include "all/QDfunc/QDfunc.h"

#include <QRegularExpression>

using qd::fb::Database;
using qd::fb::Query;

namespace {

// The line break of the messages; it is doubled to leave an empty line before the advice.
const QString kNl = QStringLiteral("\r\n");

// One or more digit groups joined by single dots: "1.7.9" matches, while "1..7", ".1" and "1." do
// not. The pattern is compiled once, on the first call.
bool dottedDigits(const QString& pText)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9]+(\\.[0-9]+)*$"));
    return pattern.match(pText).hasMatch();
}

// Drops the dots and reads the rest as one int, so "1.7.9" gives 179 and "2.0" gives 20. Returns
// -1 when the digits do not fit an int.
int digitsOf(const QString& pDotted)
{
    QString digits = pDotted;
    digits.remove(QLatin1Char('.'));
    bool ok = false;
    const int value = digits.toInt(&ok);
    return ok ? value : -1;
}

// Only whether p_ArchiveYearOf finds a year in the name matters; the year itself is thrown away.
bool isArchiveName(const QString& pDbName)
{
    std::uint16_t year = 0;
    return p_ArchiveYearOf(pDbName, year);
}

} // namespace

// The table is built once, on the first call; its order is the order in which steps run and the
// order in which p_UpgradeStateOf lists them.
const std::vector<TUpgradeStepInfo>& p_UpgradeStepTable()
{
    static const std::vector<TUpgradeStepInfo> steps = {
        { 150, true, "p_UpdateFromSqlFile", "adresy ADR32A (soubor adr32a_150.sql)" },
        { 151, false, "P_ZME_SETPOCET_ALL", "přepočet změn (procedura P_ZME_SETPOCET_ALL)" },
        { 151, true, "p_ConvertIdList", "převod identifikačních listů (IDLIST)" },
        { 151, false, "p_ConvertOdpsklProperty", "převod vlastností odpadů (ODPSKL)" },
        { 154, true, "p_UpdatePsc", "číselník PSČ (soubor psc2010.10.csv)" },
        { 156, false, "p_RecreateZahlZap", "nová tabulka textů faktur (SUB_FAK_ZAHLZAP)" },
        { 156, true, "p_MoveInvoiceTexts", "převod textů faktur do tabulky SUB_FAK_ZAHLZAP" },
        { 159, false, "p_SetHlasCovYear", "rok a klíč tabulky HLAS_COV" },
        { 166, true, "p_UpdateCzNace", "číselník CZ-NACE (soubor cznace2012.08.csv)" },
        { 167, true, "p_UpdateKatalog", "katalog odpadů (soubor ktl2012.11.csv)" },
        { 167, true, "p_UpdateZuj(1)", "číselník ZÚJ (soubor zuj2012.11.csv)" },
        { 167, true, "p_UpdateUirAdr", "adresy UIR-ADR (soubor uiradr2012.12.csv)" },
        { 170, false, "p_SplitVaznoEdit", "převod práv VAZNOEDIT" },
        { 170, true, "p_UpdateZuj(2)", "číselník ZÚJ (soubor zuj2013.07.csv)" },
        { 179, false, "PRELIST", "kontrola sloupce PRELIST.ODESLANO" },
        { 1000000, false, "GENERATORS", "oprava generátorů" },
    };
    return steps;
}

QString p_OwedRowKey(const QString& pName) { return pName.trimmed().toUpper(); }

QString p_OwedStepKey(const QString& pStep) { return p_OwedRowKey(QLatin1String(kOwedStepPrefix) + pStep); }

// The order of the tests matters. "1.7.9" is dvPlain. "1.7.9_post" is caught as dvPost before the
// test for any "_", with PlainVersion "1.7.9". "1.7.9_x_post" chops to "1.7.9_x", which is not
// dotted digits, so it falls through to dvInterrupted.
TDbUpgradeState p_VersionStateOf(const QString& pVersion)
{
    TDbUpgradeState state;
    state.Version = pVersion;
    const QLatin1String post(kPostVersionSuffix);
    if (dottedDigits(pVersion)) {
        state.Kind = TDbVersionKind::dvPlain;
        state.PlainVersion = pVersion;
    } else if (pVersion.endsWith(post) && dottedDigits(pVersion.chopped(post.size()))) {
        state.Kind = TDbVersionKind::dvPost;
        state.PlainVersion = pVersion.chopped(post.size());
    } else if (pVersion.contains(QLatin1Char('_'))) {
        state.Kind = TDbVersionKind::dvInterrupted;
    } else {
        state.Kind = TDbVersionKind::dvUnreadable;
    }
    // A number is worked out only for dvPlain and dvPost. A version such as "12345678901"
    // overflows the int and is turned into dvUnreadable, with no PlainVersion.
    if (!state.PlainVersion.isEmpty()) {
        state.VersionNumber = digitsOf(state.PlainVersion);
        if (state.VersionNumber < 0) {
            // Too many digits for a version: no number to compare with.
            state.Kind = TDbVersionKind::dvUnreadable;
            state.PlainVersion.clear();
        }
    }
    // For dvInterrupted, only the text before the first "_" counts. "_1.6.0" leaves nothing dotted
    // there, so AtLeastNumber stays -1.
    state.AtLeastNumber = state.VersionNumber;
    if (state.Kind == TDbVersionKind::dvInterrupted) {
        const QString from = pVersion.left(pVersion.indexOf(QLatin1Char('_')));
        if (dottedDigits(from))
            state.AtLeastNumber = digitsOf(from);
    }
    return state;
}

// Values are trimmed. A row whose key is none of those tested here (SUBJEKT_BU, for one) is
// skipped. When a START, BACKUP or STRUCTURE row comes twice, the later one wins.
TDbUpgradeState p_UpgradeStateOf(
    const QString& pVersion, const QList<QPair<QString, QString>>& pRows, bool pArchive)
{
    TDbUpgradeState state = p_VersionStateOf(pVersion);
    state.Archive = pArchive;
    QStringList stepKeys;
    for (const auto& [name, value] : pRows) {
        const QString key = p_OwedRowKey(name);
        if (key == QLatin1String(kOwedStartRow)) {
            state.Start = value.trimmed();
        } else if (key == QLatin1String(kOwedImportDbRow)) {
            // An archive never runs the import rebuild, so the row is kept by its stored name as
            // foreign and not as owed.
            if (pArchive)
                state.ForeignRows << name;
            else
                state.ImportDb = true;
        } else if (key == QLatin1String(kOwedBackupRow)) {
            state.Backup = value.trimmed();
        } else if (key == QLatin1String(kOwedStructureRow)) {
            state.Structure = true;
            state.StructureFrom = value.trimmed();
        } else if (key.startsWith(QLatin1String(kOwedStepPrefix))) {
            // Each POST: row is checked against every entry of the table. A main-only step in an
            // archive becomes foreign. A name no entry has goes to UnknownRows.
            bool known = false;
            for (const TUpgradeStepInfo& step : p_UpgradeStepTable()) {
                if (key != p_OwedStepKey(QString::fromLatin1(step.Name)))
                    continue;
                known = true;
                if (pArchive && step.MainOnly)
                    state.ForeignRows << name;
                else
                    stepKeys << key;
            }
            if (!known)
                state.UnknownRows << name.trimmed();
        }
    }
    // Steps is rebuilt by walking the table and not the rows, which arrive sorted by name. This
    // gives run order, and a step listed twice in the rows appears only once.
    for (const TUpgradeStepInfo& step : p_UpgradeStepTable())
        if (stepKeys.contains(p_OwedStepKey(QString::fromLatin1(step.Name))))
            state.Steps << QString::fromLatin1(step.Name);
    return state;
}

// Unknown rows are reported first, even for a "_post" version. A "_post" version whose only rows
// are foreign is no fault, since the header treats those rows as not being "nothing".
QString TDbUpgradeState::fault(const QString& pDbName) const
{
    if (!UnknownRows.isEmpty())
        return QStringLiteral("Databáze %1 má záznam o nedokončeném kroku aktualizace, který tento program "
                              "nezná (%2).%3Databáze nebyla změněna. Kontaktujte technickou podporu.")
            .arg(pDbName, UnknownRows.join(QStringLiteral(", ")), kNl + kNl);
    if (Kind == TDbVersionKind::dvPost && !owes() && ForeignRows.isEmpty())
        return QStringLiteral("Databáze %1 má verzi %2, která označuje nedokončenou aktualizaci, ale nemá "
                              "žádný záznam o tom, co zbývá dokončit.%3Databáze nebyla změněna. Kontaktujte "
                              "technickou podporu.")
            .arg(pDbName, Version, kNl + kNl);
    return {};
}

QString TDbUpgradeState::shownVersion() const
{
    // A plain version that still owes work is marked as well: "1.7.9" with IMPORTDB set shows as
    // "1.7.9 (nedokončená aktualizace)". Interrupted and unreadable texts are shown as stored.
    if (Kind == TDbVersionKind::dvPost || (Kind == TDbVersionKind::dvPlain && owes()))
        return PlainVersion + QStringLiteral(" (nedokončená aktualizace)");
    return Version;
}

TDbUpgradeState p_ReadUpgradeState(Database* pDb)
{
    if (!pDb)
        throw std::invalid_argument("p_ReadUpgradeState: no database");
    // The kind of database comes from its file name: a year found in it makes it an archive.
    return p_ReadUpgradeState(pDb, isArchiveName(pDb->DatabaseName));
}

QString p_ShownVersionUnread(const QString& pVersion)
{
    const TDbUpgradeState state = p_VersionStateOf(pVersion);
    // Only "<v>_post" can be shown without rows; every other text, a plain one included, gets the
    // "not found out" suffix.
    if (state.Kind == TDbVersionKind::dvPost)
        return state.shownVersion();
    return pVersion + QStringLiteral(" (stav aktualizace nezjištěn)");
}

TDbUpgradeState p_ReadUpgradeState(Database* pDb, bool pArchive)
{
    if (!pDb)
        throw std::invalid_argument("p_ReadUpgradeState: no database");
    // opened remembers whether this call did the opening, so a database the caller had connected
    // stays connected.
    bool opened = false;
    if (!pDb->Connected()) {
        pDb->Open();
        opened = true;
    }
    // Closed again on every way out, a failed read included.
    struct CloseOpened {
        Database* db;
        bool opened;
        // Closes only what this call opened. A Close error is logged and not thrown, because a
        // throw out of a destructor, which is noexcept by default, would end the program.
        ~CloseOpened()
        {
            if (!opened || !db->Connected())
                return;
            try {
                db->Close();
            } catch (const std::exception& e) {
                qWarning("p_ReadUpgradeState (close): %s", e.what());
            }
        }
    } closeOpened { pDb, opened };

    pDb->DefaultTransaction().StartIfNeeded();
    const bool archive = pArchive;
    {
        Query table(pDb, &pDb->DefaultTransaction());
        table.SetSQLText(QStringLiteral("SELECT COUNT(*)\r\nFROM RDB$RELATIONS\r\n"
                                        "WHERE (RDB$RELATION_NAME = 'QXR$PARAMS')"));
        table.ExecQuery();
        if (table.Eof() || table.Fields(0).AsInteger() == 0) {
            TDbUpgradeState none = p_VersionStateOf(QString::fromLatin1(kUnknownDbVersion));
            none.Archive = archive;
            return none;
        }
    }
    // The version stays kUnknownDbVersion when the row is missing or NULL.
    QString version = QString::fromLatin1(kUnknownDbVersion);
    {
        Query q(pDb, &pDb->DefaultTransaction());
        q.SetSQLText(
            QStringLiteral("SELECT VALUE_S\r\nFROM QXR$PARAMS\r\n"
                           "WHERE (UZIV = 'QXR$PARAMS') AND (SEKCE = 'DATABASE') AND (NAZEV = 'VERSION')"));
        q.ExecQuery();
        if (!q.Eof() && !q.Fields(0).IsNull())
            version = q.Fields(0).AsString();
    }
    // A NULL VALUE_S becomes an empty text. This query also filters on KOD_PROG, while the version
    // query does not.
    QList<QPair<QString, QString>> rows;
    {
        Query q(pDb, &pDb->DefaultTransaction());
        q.SetSQLText(
            QStringLiteral("SELECT NAZEV, VALUE_S\r\nFROM QXR$PARAMS\r\n"
                           "WHERE (UZIV = 'QXR$PARAMS') AND (KOD_PROG = 'QXR') AND (SEKCE = 'UPGRADE')\r\n"
                           "ORDER BY NAZEV"));
        q.ExecQuery();
        while (!q.Eof()) {
            rows.append(
                { q.Fields(0).AsString(), q.Fields(1).IsNull() ? QString() : q.Fields(1).AsString() });
            q.Next();
        }
    }
    return p_UpgradeStateOf(version, rows, archive);
}
