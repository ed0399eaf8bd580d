#include "database/fIBbackLines.h"

const std::vector<std::pair<QString, QString>>& p_GbakReplacements()
{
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
    };
    return table;
}

void p_TranslateGbakLine(const QString& line, QString& text)
{
    text = line;
    for (const auto& [phrase, czech] : p_GbakReplacements())
        text.replace(phrase, czech, Qt::CaseInsensitive);
}

QString p_GbakDisplayLine(const QString& line)
{
    if (line.trimmed().isEmpty())
        return {};
    QString s = line.trimmed();
    s.replace(QStringLiteral("gbak:"), QString());
    QString text;
    p_TranslateGbakLine(s.trimmed(), text);
    return text;
}
