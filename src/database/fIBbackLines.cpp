/*
 * Turns each line of the backup tool's verbose output into the Czech text the dialog shows.
 * p_GbakDisplayLine trims the raw line, strips "gbak:" and hands the rest to p_TranslateGbakLine,
 * which runs every pair of p_GbakReplacements over it in table order. Because each replacement
 * works on the result of the ones before it, the table's order is part of its meaning. A longer
 * phrase must come before any shorter phrase it contains.
 */
#include "database/fIBbackLines.h"

// The table is a function-local static, built once on the first call and shared by every later
// call, so callers hold a reference that stays valid for the program's life.
const std::vector<std::pair<QString, QString>>& p_GbakReplacements()
{
    // Order example: "writing domains" is listed before "writing domain". The line "writing
    // domains" therefore becomes "zápis domén". With the singular first it would become "zápis
    // domény" followed by a stray "s". Phrases that do not contain one another, like "bytes
    // written" and "bytes.", can stand in any order. A new entry must go before every phrase it
    // contains, and it must not match text that an earlier entry has already turned into Czech.
    static const std::vector<std::pair<QString, QString>> table {
        { QStringLiteral("restoring domain"), QStringLiteral("obnova domény") },
        { QStringLiteral("restoring table"), QStringLiteral("obnova tabulky") },
        { QStringLiteral("restoring column"), QStringLiteral("obnova sloupce") },
        { QStringLiteral("restoring generator"), QStringLiteral("obnova generátoru") },
        { QStringLiteral("value"), QStringLiteral("hodnota") },
        { QStringLiteral("restoring stored procedure"), QStringLiteral("obnova uložené procedury") },
        { QStringLiteral("restoring parameter"), QStringLiteral("obnova parametru") },
        { QStringLiteral("for stored procedure"), QStringLiteral("pro uloženou proceduru") },
        { QStringLiteral("restoring exception"), QStringLiteral("obnova chybového hlášení") },
        { QStringLiteral("committing metadata"), QStringLiteral("ukládání dat") },
        { QStringLiteral("restoring index"), QStringLiteral("obnova indexu") },
        { QStringLiteral("restoring data for table"), QStringLiteral("obnova dat pro tabulku") },
        { QStringLiteral("records restored"), QStringLiteral("záznamů obnoveno") },
        { QStringLiteral("restoring trigger"), QStringLiteral("obnova spouště") },
        { QStringLiteral("restoring privilege for user"), QStringLiteral("obnova práv pro uživatele") },
        { QStringLiteral("creating indexes"), QStringLiteral("vytváření indexů") },
        { QStringLiteral("finishing, closing, and going home"),
            QStringLiteral("dokončování obnovy databáze") },
        // The backup's own lines, so that none stays English among the
        // Czech ones; plurals before the singular they contain.
        { QStringLiteral("readied database"), QStringLiteral("připravena databáze") },
        { QStringLiteral("for backup"), QStringLiteral("pro zálohu") },
        { QStringLiteral("creating file"), QStringLiteral("vytváření souboru") },
        { QStringLiteral("starting transaction"), QStringLiteral("zahájení transakce") },
        { QStringLiteral("has a page size of"), QStringLiteral("má velikost stránky") },
        { QStringLiteral("bytes written"), QStringLiteral("bajtů zapsáno") },
        { QStringLiteral("bytes."), QStringLiteral("bajtů.") },
        { QStringLiteral("writing data for table"), QStringLiteral("zápis dat tabulky") },
        { QStringLiteral("records written"), QStringLiteral("záznamů zapsáno") },
        { QStringLiteral("writing domains"), QStringLiteral("zápis domén") },
        { QStringLiteral("writing domain"), QStringLiteral("zápis domény") },
        { QStringLiteral("writing shadow files"), QStringLiteral("zápis stínových souborů") },
        { QStringLiteral("writing tables"), QStringLiteral("zápis tabulek") },
        { QStringLiteral("writing table"), QStringLiteral("zápis tabulky") },
        { QStringLiteral("writing column"), QStringLiteral("zápis sloupce") },
        { QStringLiteral("writing functions"), QStringLiteral("zápis funkcí") },
        { QStringLiteral("writing types"), QStringLiteral("zápis typů") },
        { QStringLiteral("writing filters"), QStringLiteral("zápis filtrů") },
        { QStringLiteral("writing id generators"), QStringLiteral("zápis generátorů") },
        { QStringLiteral("writing generator"), QStringLiteral("zápis generátoru") },
        { QStringLiteral("writing stored procedures"), QStringLiteral("zápis uložených procedur") },
        { QStringLiteral("writing stored procedure"), QStringLiteral("zápis uložené procedury") },
        { QStringLiteral("writing parameter"), QStringLiteral("zápis parametru") },
        { QStringLiteral("writing exceptions"), QStringLiteral("zápis chybových hlášení") },
        { QStringLiteral("writing exception"), QStringLiteral("zápis chybového hlášení") },
        { QStringLiteral("writing character sets"), QStringLiteral("zápis znakových sad") },
        { QStringLiteral("writing collations"), QStringLiteral("zápis řazení") },
        { QStringLiteral("writing indexes"), QStringLiteral("zápis indexů") },
        { QStringLiteral("writing index"), QStringLiteral("zápis indexu") },
        { QStringLiteral("writing triggers"), QStringLiteral("zápis spouští") },
        { QStringLiteral("writing trigger"), QStringLiteral("zápis spouště") },
        { QStringLiteral("writing sql roles"), QStringLiteral("zápis rolí") },
        { QStringLiteral("writing security classes"), QStringLiteral("zápis tříd zabezpečení") },
        { QStringLiteral("writing privilege for user"), QStringLiteral("zápis práv pro uživatele") },
        { QStringLiteral("writing check constraints"), QStringLiteral("zápis kontrolních omezení") },
        { QStringLiteral("writing referential constraints"), QStringLiteral("zápis referenčních omezení") },
        { QStringLiteral("writing names mapping"), QStringLiteral("zápis mapování jmen") },
        { QStringLiteral("writing views"), QStringLiteral("zápis pohledů") },
        { QStringLiteral("writing packages"), QStringLiteral("zápis balíčků") },
        { QStringLiteral("writing package"), QStringLiteral("zápis balíčku") },
        { QStringLiteral("writing constraints"), QStringLiteral("zápis omezení") },
        { QStringLiteral("writing constraint"), QStringLiteral("zápis omezení") },
        { QStringLiteral("writing mapping"), QStringLiteral("zápis mapování") },
        { QStringLiteral("closing file, committing, and finishing."),
            QStringLiteral("uzavírání souboru a dokončování zálohy.") },
    };
    return table;
}

// The result goes to the out-parameter, not a return value; any previous content of text is
// discarded. An empty line leaves text empty.
void p_TranslateGbakLine(const QString& line, QString& text)
{
    // Starting from a copy means a line with no known phrase comes back unchanged, still in
    // English.
    text = line;
    // Matching ignores case and replaces every occurrence in the line. A short entry such as
    // "value" is therefore also rewritten inside any longer word that contains it, unless an
    // earlier entry has already consumed that text.
    for (const auto& [phrase, czech] : p_GbakReplacements())
        text.replace(phrase, czech, Qt::CaseInsensitive);
}

// Example: "gbak:    writing tables" is trimmed and loses "gbak:", leaving "    writing tables".
// Trimmed again, it reads "writing tables" and comes back as "zápis tabulek".
QString p_GbakDisplayLine(const QString& line)
{
    // A line of only whitespace returns an empty string, which the caller treats as a line not to
    // show.
    if (line.trimmed().isEmpty())
        return {};
    QString s = line.trimmed();
    // Removes every case-sensitive occurrence of "gbak:", not only a leading one, so "GBAK:" would
    // stay in the line.
    s.replace(QStringLiteral("gbak:"), QString());
    QString text;
    // The second trim drops the spaces that followed "gbak:", so that phrases anchored at the
    // start still read cleanly.
    p_TranslateGbakLine(s.trimmed(), text);
    return text;
}
