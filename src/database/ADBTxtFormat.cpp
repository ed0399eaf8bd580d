/*
 * Text helpers of the dataset exchange format, each a pure function of its string arguments.
 * p_SplitRecords cuts a whole file into records, p_SplitLine cuts a record into parts, and
 * p_Unquote strips the quotes from each part. p_JoinLine and p_QuoteField build a line in the
 * opposite direction. p_FromCommaText reads back what p_ToCommaText writes, which keeps lists of
 * line numbers and error entries intact even when an entry holds commas, quotes or blanks. The
 * extension helpers name the side file, and p_AdjustDecimalSeparator prepares number text for the
 * locale.
 */
#include "database/ADBTxtFormat.h"

QString p_Unquote(const QString& part)
{
    if (!part.startsWith(QLatin1Char('"')))
        return part;
    // The last character is dropped whether or not it is a quote: "abc" in quotes (size 5) gives
    // mid(1, 3) = abc, and a lone quote gives an empty text.
    QString inner = part.mid(1, part.size() >= 2 ? part.size() - 2 : 0);
    // Doubled quotes are collapsed only after the outer pair is gone, so "a""b" in quotes becomes
    // a"b.
    inner.replace(QStringLiteral("\"\""), QStringLiteral("\""));
    return inner;
}

QStringList p_SplitLine(const QString& line, QChar delimiter)
{
    QStringList parts;
    bool quoted = false;
    qsizetype start = 0;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        // A doubled quote toggles twice, so the quoted state survives it and a delimiter after it
        // still counts as text.
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        else if (c == delimiter && !quoted) {
            // Trimming comes before unquoting, so blanks around the quotes do not hide a quoted
            // part, while blanks inside the quotes are kept.
            parts << p_Unquote(line.mid(start, i - start).trimmed());
            start = i + 1;
        }
    }
    // The text after the last delimiter is always added, so an empty line gives one empty part and
    // a trailing delimiter gives an empty last part.
    parts << p_Unquote(line.mid(start).trimmed());
    return parts;
}

QString p_QuoteField(const QString& value)
{
    QString v = value;
    // Every value is quoted, even an empty one, which is written as two quotes and read back as
    // empty.
    v.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + v + QLatin1Char('"');
}

QString p_JoinLine(const QStringList& values, QChar delimiter)
{
    QString line;
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (i > 0)
            line += delimiter;
        line += p_QuoteField(values.at(i));
    }
    return line;
}

QString p_StripExt(const QString& path)
{
    // The search runs over the whole path, folder names included.
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 ? path.left(dot) : path;
}

QString p_ChangeExt(const QString& path, const QString& ext)
{
    return p_StripExt(path) + QLatin1Char('.') + ext;
}

int p_LineNoOf(const QString& entry)
{
    const qsizetype dot = entry.indexOf(QLatin1Char('.'));
    // An entry that starts with "." has nothing in front of its dot, so it yields 0 like an entry
    // without a dot.
    if (dot <= 0)
        return 0;
    bool ok = false;
    const int n = entry.left(dot).trimmed().toInt(&ok);
    return ok ? n : 0;
}

QString p_ToCommaText(const QStringList& entries)
{
    QStringList out;
    for (const QString& e : entries) {
        // Empty entries are quoted so they are read back as an entry and not lost.
        bool needsQuotes = e.isEmpty();
        for (const QChar c : e)
            if (c.unicode() <= ' ' || c == QLatin1Char(',') || c == QLatin1Char('"')) {
                needsQuotes = true;
                break;
            }
        out << (needsQuotes ? p_QuoteField(e) : e);
    }
    return out.join(QLatin1Char(','));
}

QStringList p_FromCommaText(const QString& text)
{
    QStringList entries;
    const qsizetype n = text.size();
    qsizetype i = 0;
    // Blanks are skipped before and after each entry and around commas. A blank between two
    // unquoted words therefore separates them just as a comma does.
    auto skipBlanks = [&] {
        while (i < n && text.at(i).unicode() <= ' ')
            ++i;
    };
    skipBlanks();
    while (i < n) {
        QString entry;
        if (text.at(i) == QLatin1Char('"')) {
            ++i;
            while (i < n) {
                if (text.at(i) == QLatin1Char('"')) {
                    // Inside quotes, a doubled quote stands for one quote character.
                    if (i + 1 < n && text.at(i + 1) == QLatin1Char('"')) {
                        entry += QLatin1Char('"');
                        i += 2;
                        continue;
                    }
                    // After the closing quote, any text that follows starts a new entry unless a
                    // comma comes first.
                    ++i;
                    break;
                }
                entry += text.at(i++);
            }
        } else {
            while (i < n && text.at(i) != QLatin1Char(',') && text.at(i).unicode() > ' ')
                entry += text.at(i++);
        }
        entries << entry;
        skipBlanks();
        // A comma straight after another comma leaves an empty entry on the next pass, so a,,b
        // gives a, empty and b.
        if (i < n && text.at(i) == QLatin1Char(',')) {
            ++i;
            skipBlanks();
            if (i >= n)
                entries << QString(); // a trailing comma ends with an empty entry
        }
    }
    return entries;
}

QStringList p_SplitRecords(const QString& text, qsizetype* pUnclosedRecord)
{
    QStringList records;
    bool quoted = false;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
        } else if (!quoted && (c == QLatin1Char('\n') || c == QLatin1Char('\r'))) {
            records << text.mid(start, i - start);
            // A CR LF pair counts as one line end; a lone CR or LF also ends a record.
            if (c == QLatin1Char('\r') && i + 1 < n && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            // Consecutive line ends keep the empty record between them: a, LF, LF, b gives a,
            // empty and b.
            start = i + 1;
        }
    }
    if (start < n)
        records << text.mid(start);
    if (pUnclosedRecord)
        *pUnclosedRecord = quoted ? records.size() - 1 : -1;
    return records;
}

QString p_AdjustDecimalSeparator(const QString& text, QChar localeSeparator)
{
    QString s = text;
    // Every comma or dot is replaced, not only the first, so 3,5 becomes 3.5 for a dot locale. Any
    // other separator leaves the text as it is.
    if (localeSeparator == QLatin1Char('.'))
        s.replace(QLatin1Char(','), QLatin1Char('.'));
    else if (localeSeparator == QLatin1Char(','))
        s.replace(QLatin1Char('.'), QLatin1Char(','));
    return s;
}
