#include "upgrade/ScriptParser.h"

#include "platform/text/qdtext.h"
#include "platform/text/sqllex.h"

#include <algorithm>
#include <array>

namespace {

// The first characters of the line as read (leading blanks count), compared
// ignoring case. No upper-cased copy of every line is made: a script is
// mostly statement lines, and its commands are plain ASCII words.
bool startsWithWord(QStringView line, QLatin1StringView word) { return line.startsWith(word, Qt::CaseInsensitive); }

// SET lines are recognised only as a whole phrase at the start of the trimmed
// line: "UPDATE ZAKAZKA SET TERMIN = NULL;" holds "SET TERM" too, and taking
// it for a terminator change would swallow the rest of the script silently.
bool beginsWithPhrase(QStringView trimmed, QLatin1StringView phrase)
{
    if (!trimmed.startsWith(phrase, Qt::CaseInsensitive))
        return false;
    return trimmed.size() == phrase.size() || trimmed.at(phrase.size()).unicode() <= u' ';
}

QStringView trimmedView(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() <= u' ')
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= u' ')
        --end;
    return QStringView(text).mid(begin, end - begin);
}

bool isNameChar(char16_t c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_'
        || c == u'$' || c > 0x7F;
}

// Calls pLine(start, length) for each line of pData: CR LF, LF and a lone
// CR each end one; a last line without an end counts too.
template <typename Char, typename Line>
void forEachLine(const Char* pData, qsizetype pSize, Line&& pLine)
{
    qsizetype start = 0;
    qsizetype pos = 0;
    while (pos < pSize) {
        const Char c = pData[pos];
        if (c != Char('\n') && c != Char('\r')) {
            ++pos;
            continue;
        }
        pLine(start, pos - start);
        pos += (c == Char('\r') && pos + 1 < pSize && pData[pos + 1] == Char('\n')) ? 2 : 1;
        start = pos;
    }
    if (start < pSize)
        pLine(start, pSize - start);
}

// The characters that can open or close a comment, a literal or a quoted
// name in code; anything else leaves the scanner where it is.
bool mayChangeState(char16_t c)
{
    return c == u'/' || c == u'-' || c == u'\'' || c == u'"' || c == u'q' || c == u'Q';
}

// Inside a literal or a quoted name: blanks and line ends are its text.
bool inText(TSqlTextState state)
{
    return state == TSqlTextState::Literal || state == TSqlTextState::QLiteral
        || state == TSqlTextState::QuotedName;
}

} // namespace

const char* p_ScriptLineKindName(TScriptLineKind kind)
{
    switch (kind) {
    case TScriptLineKind::BlockComment:
        return "BlockComment";
    case TScriptLineKind::LineComment:
        return "LineComment";
    case TScriptLineKind::SetNames:
        return "SetNames";
    case TScriptLineKind::SetSqlDialect:
        return "SetSqlDialect";
    case TScriptLineKind::SetAutoDdl:
        return "SetAutoDdl";
    case TScriptLineKind::SetTerm:
        return "SetTerm";
    case TScriptLineKind::Connect:
        return "Connect";
    case TScriptLineKind::Reconnect:
        return "Reconnect";
    case TScriptLineKind::TerminatorOnly:
        return "TerminatorOnly";
    case TScriptLineKind::Commit:
        return "Commit";
    case TScriptLineKind::DbArchivOn:
        return "DbArchivOn";
    case TScriptLineKind::DbArchivOff:
        return "DbArchivOff";
    case TScriptLineKind::DbAllOn:
        return "DbAllOn";
    case TScriptLineKind::DbAllOff:
        return "DbAllOff";
    case TScriptLineKind::ErrorMessageOn:
        return "ErrorMessageOn";
    case TScriptLineKind::ErrorMessageOff:
        return "ErrorMessageOff";
    case TScriptLineKind::StatementText:
        return "StatementText";
    }
    return "?";
}

QString p_TrimScriptText(const QString& text)
{
    const QStringView trimmed = trimmedView(text);
    if (trimmed.size() == text.size())
        return text;
    return trimmed.toString();
}

TScriptLineKind p_ClassifyScriptLine(const QString& pLine, const QString& pTerminator, bool pCollecting)
{
    const QStringView trimmed = trimmedView(pLine);
    if (pCollecting)
        return trimmed == pTerminator ? TScriptLineKind::TerminatorOnly : TScriptLineKind::StatementText;
    // Comments and commands begin with one of these characters (a letter in
    // either case); most lines of a script are statements beginning with
    // another one and need none of the comparisons below.
    if (!trimmed.isEmpty()) {
        switch (trimmed.front().unicode() | 0x20) {
        case u'/':
        case u'-':
        case u'c':
        case u'd':
        case u'e':
        case u'r':
        case u's':
            break;
        default:
            return trimmed == pTerminator ? TScriptLineKind::TerminatorOnly : TScriptLineKind::StatementText;
        }
    }
    if (trimmed.startsWith(QLatin1StringView("/*")))
        return TScriptLineKind::BlockComment;
    if (trimmed.startsWith(QLatin1StringView("--")))
        return TScriptLineKind::LineComment;
    if (beginsWithPhrase(trimmed, QLatin1StringView("SET NAMES")))
        return TScriptLineKind::SetNames;
    if (beginsWithPhrase(trimmed, QLatin1StringView("SET SQL DIALECT")))
        return TScriptLineKind::SetSqlDialect;
    if (beginsWithPhrase(trimmed, QLatin1StringView("SET AUTODDL")))
        return TScriptLineKind::SetAutoDdl;
    if (beginsWithPhrase(trimmed, QLatin1StringView("SET TERM")))
        return TScriptLineKind::SetTerm;

    if (startsWithWord(pLine, QLatin1StringView("CONNECT")))
        return TScriptLineKind::Connect;
    if (startsWithWord(pLine, QLatin1StringView("RECONNECT")))
        return TScriptLineKind::Reconnect;
    if (trimmed == pTerminator)
        return TScriptLineKind::TerminatorOnly;
    if (startsWithWord(pLine, QLatin1StringView("COMMIT")))
        return TScriptLineKind::Commit;
    if (startsWithWord(pLine, QLatin1StringView("DBARCHIV_ON")))
        return TScriptLineKind::DbArchivOn;
    if (startsWithWord(pLine, QLatin1StringView("DBARCHIV_OFF")))
        return TScriptLineKind::DbArchivOff;
    if (startsWithWord(pLine, QLatin1StringView("DBALL_ON")))
        return TScriptLineKind::DbAllOn;
    if (startsWithWord(pLine, QLatin1StringView("DBALL_OFF")))
        return TScriptLineKind::DbAllOff;
    if (startsWithWord(pLine, QLatin1StringView("ERRORMESSAGE_ON")))
        return TScriptLineKind::ErrorMessageOn;
    if (startsWithWord(pLine, QLatin1StringView("ERRORMESSAGE_OFF")))
        return TScriptLineKind::ErrorMessageOff;
    return TScriptLineKind::StatementText;
}

TSqlLineEnd p_ScanSqlLine(QStringView pLine, TSqlScan& pScan, QString* pCode)
{
    TSqlLineEnd end;
    const char16_t* data = pLine.utf16();
    const qsizetype size = pLine.size();
    // Text outside comments is copied in runs, not character by character.
    qsizetype codeFrom = 0;
    const auto leaveCode = [&](qsizetype at) {
        if (pCode)
            pCode->append(pLine.mid(codeFrom, at - codeFrom));
    };
    const auto significant = [&](qsizetype at, bool inCode) {
        if (data[at] > u' ') {
            end.LastSignificant = at;
            end.LastInCode = inCode;
        }
    };
    // The same for a run [from, to): only its last non-blank counts.
    const auto significantIn = [&](qsizetype from, qsizetype to, bool inCode) {
        for (qsizetype k = to - 1; k >= from; --k) {
            if (data[k] > u' ') {
                end.LastSignificant = k;
                end.LastInCode = inCode;
                return;
            }
        }
    };
    if (pScan.State == TSqlTextState::BlockComment)
        codeFrom = -1;
    qsizetype i = 0;
    while (i < size) {
        const char16_t c = data[i];
        const char16_t next = i + 1 < size ? data[i + 1] : u'\0';
        switch (pScan.State) {
        case TSqlTextState::Code:
            if (!mayChangeState(c)) {
                // A run of plain code: only its last non-blank character
                // matters for the line's end.
                qsizetype j = i + 1;
                while (j < size && !mayChangeState(data[j]))
                    ++j;
                significantIn(i, j, true);
                i = j;
                continue;
            }
            if (c == u'/' && next == u'*') {
                leaveCode(i);
                pScan.State = TSqlTextState::BlockComment;
                i += 2;
                continue;
            }
            if (c == u'-' && next == u'-') {
                leaveCode(i);
                return end;
            }
            if (c == u'\'') {
                significant(i, false);
                pScan.State = TSqlTextState::Literal;
            } else if (c == u'"') {
                significant(i, false);
                pScan.State = TSqlTextState::QuotedName;
            } else if ((c == u'q' || c == u'Q') && next == u'\'' && i + 2 < size && data[i + 2] > u' '
                && (i == 0 || !isNameChar(data[i - 1]))) {
                // q'{...}': the character after the quote opens it, its
                // partner (or itself) followed by a quote closes it.
                pScan.State = TSqlTextState::QLiteral;
                pScan.QClose = qd::sql::qLiteralClose(data[i + 2]);
                significant(i + 2, false);
                i += 3;
                continue;
            } else
                significant(i, true);
            ++i;
            continue;
        case TSqlTextState::BlockComment:
            if (c == u'*' && next == u'/') {
                pScan.State = TSqlTextState::Code;
                i += 2;
                codeFrom = i;
                continue;
            }
            ++i;
            continue;
        case TSqlTextState::Literal:
        case TSqlTextState::QuotedName: {
            const char16_t quote = pScan.State == TSqlTextState::Literal ? u'\'' : u'"';
            if (c != quote) {
                // The literal's text up to its next quote.
                qsizetype j = i + 1;
                while (j < size && data[j] != quote)
                    ++j;
                significantIn(i, j, false);
                i = j;
                continue;
            }
            // At its quote: a doubled quote stands for itself.
            significant(i, false);
            if (next == quote) {
                i += 2;
                continue;
            }
            pScan.State = TSqlTextState::Code;
            ++i;
            continue;
        }
        case TSqlTextState::QLiteral: {
            const qsizetype close = qd::sql::qLiteralEnd(pLine, i, pScan.QClose);
            for (const qsizetype stop = close < 0 ? size : close; i < stop; ++i)
                significant(i, false);
            if (close >= 0)
                pScan.State = TSqlTextState::Code;
            continue;
        }
        }
    }
    if (pScan.State != TSqlTextState::BlockComment && codeFrom >= 0)
        leaveCode(size);
    return end;
}

qsizetype p_BlockCommentEnd(QStringView pLine, qsizetype pFrom)
{
    const qsizetype close = pLine.indexOf(QLatin1StringView("*/"), pFrom);
    return close < 0 ? -1 : close + 2;
}

qsizetype p_ForbiddenSqlCharAt(const QString& pText) { return qd::sql::forbiddenCharAt(pText); }

QString p_ForbiddenSqlCharMessage(int pLine, QChar pChar)
{
    return QStringLiteral("Řádek %1 skriptu obsahuje znak, který ve skriptu nemůže stát (kód 0x%2).")
        .arg(pLine)
        .arg(QString::number(pChar.unicode(), 16).toUpper().rightJustified(2, u'0'));
}

QString p_UnclosedCommentMessage(int pLine)
{
    return QStringLiteral("Komentář otevřený na řádku %1 skriptu není do konce skriptu uzavřen (chybí \"*/\").")
        .arg(pLine);
}

QString p_PendingStatementMessage(int pLine, const QString& pTerminator)
{
    return QStringLiteral(
        "Příkaz začínající na řádku %1 skriptu není do konce skriptu ukončen (chybí \"%2\"); "
        "skript je zřejmě neúplný.")
        .arg(pLine)
        .arg(pTerminator);
}

QString p_UnusableTerminatorMessage(int pLine, const QString& pDerived)
{
    return QStringLiteral(
        "Příkaz SET TERM na řádku %1 skriptu neurčuje použitelný nový ukončovací znak (%2).")
        .arg(pLine)
        .arg(pDerived.isEmpty() ? QStringLiteral("žádný") : QStringLiteral("\"%1\"").arg(pDerived));
}

QString p_UndecodableByteMessage(int pLine, unsigned char pByte)
{
    return QStringLiteral("Bajt 0x%1 na řádku %2 skriptu nemá ve znakové sadě WIN1250 žádný znak.")
        .arg(QString::number(pByte, 16).toUpper().rightJustified(2, u'0'))
        .arg(pLine);
}

QString p_Utf8ScriptMessage(int pLine)
{
    return QStringLiteral(
        "Soubor je uložen v kódování UTF-8, ne ve WIN1250 (první znak mimo ASCII je na řádku "
        "%1); uložte jej znovu v kódování WIN1250.")
        .arg(pLine);
}

int p_LineOfOffset(QByteArrayView pBytes, qsizetype pOffset)
{
    int line = 1;
    for (qsizetype i = 0; i < pOffset && i < pBytes.size(); ++i)
        if (pBytes[i] == '\r' || (pBytes[i] == '\n' && (i == 0 || pBytes[i - 1] != '\r')))
            ++line;
    return line;
}

bool p_UsableTerminator(const QString& pTerminator)
{
    if (pTerminator.isEmpty())
        return false;
    for (const QChar c : pTerminator)
        if (c.unicode() <= u' ' || c == u'\'' || c == u'"')
            return false;
    return !pTerminator.contains(QLatin1StringView("/*")) && !pTerminator.contains(QLatin1StringView("*/"))
        && !pTerminator.contains(QLatin1StringView("--"));
}

bool p_DecodeScriptLines(QByteArrayView pBytes, QStringList& pLines, int& pBadLine, unsigned char& pBadByte)
{
    pLines.clear();
    try {
        // Line by line straight from the bytes.
        forEachLine(pBytes.data(), pBytes.size(), [&](qsizetype start, qsizetype length) {
            pLines.push_back(qd::text::fromWin1250(pBytes.sliced(start, length)));
        });
        return true;
    } catch (const qd::text::EncodingError&) {
        pLines.clear();
    }
    // The first byte without a character, and its line (CR LF, LF and a
    // lone CR each end one).
    std::array<signed char, 256> known {};
    int line = 1;
    for (qsizetype i = 0; i < pBytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(pBytes[i]);
        if (byte == '\n') {
            if (i == 0 || pBytes[i - 1] != '\r')
                ++line;
            continue;
        }
        if (byte == '\r') {
            ++line;
            continue;
        }
        if (byte < 0x80)
            continue;
        if (known[byte] == 0) {
            const char c = static_cast<char>(byte);
            try {
                qd::text::fromWin1250(QByteArrayView(&c, 1));
                known[byte] = 1;
            } catch (const qd::text::EncodingError&) {
                known[byte] = -1;
            }
        }
        if (known[byte] < 0) {
            pBadLine = line;
            pBadByte = byte;
            return false;
        }
    }
    throw qd::text::EncodingError("Skript nelze převést ze znakové sady WIN1250.");
}

QString p_TerminatorFromLine(const QString& pLine, const QString& pTerminator)
{
    QString rest = pLine.toUpper();
    rest.replace(QLatin1StringView("SET TERM"), QString(), Qt::CaseInsensitive);
    if (!pTerminator.isEmpty())
        rest.replace(pTerminator, QString(), Qt::CaseInsensitive);
    return p_TrimScriptText(rest);
}

bool p_AppendStatementLine(
    QString& pStatement, TSqlScan& pScan, const QString& pLine, const QString& pTerminator)
{
    const bool startsInText = inText(pScan.State);
    const TSqlLineEnd end = p_ScanSqlLine(pLine, pScan);
    const QStringView line(pLine);
    qsizetype begin = 0;
    if (pStatement.isEmpty() && !startsInText)
        while (begin < line.size() && line.at(begin).unicode() <= u' ')
            ++begin;
    qsizetype stop = line.size();
    // Only a one-character terminator can end a statement line; a longer one
    // needs a line of its own.
    const bool complete = pTerminator.size() == 1 && end.LastInCode && end.LastSignificant >= 0
        && line.at(end.LastSignificant) == pTerminator.front();
    if (complete) {
        stop = end.LastSignificant;
        // Only blanks and comments follow the terminator: where do they end?
        pScan = TSqlScan();
        p_ScanSqlLine(line.mid(stop + 1), pScan);
    } else if (!inText(pScan.State)) {
        while (stop > begin && line.at(stop - 1).unicode() <= u' ')
            --stop;
    }
    // Appended in place: a statement of many lines is not copied once per
    // line. A line inside a literal is its text even when blank.
    if (stop > begin || startsInText) {
        if (!pStatement.isEmpty())
            pStatement += QLatin1StringView("\r\n");
        pStatement += line.mid(begin, stop - begin);
    }
    return complete;
}

bool p_IsPlainDml(const QString& pStatement)
{
    qsizetype begin = 0;
    while (begin < pStatement.size() && pStatement.at(begin).unicode() <= u' ')
        ++begin;
    qsizetype end = begin;
    while (end < pStatement.size() && pStatement.at(end).isLetter())
        ++end;
    const QStringView word = QStringView(pStatement).mid(begin, end - begin);
    for (const char* dml : { "INSERT", "UPDATE", "DELETE", "MERGE" }) {
        if (word.compare(QLatin1StringView(dml), Qt::CaseInsensitive) == 0)
            return end == pStatement.size() || !(pStatement.at(end).isLetterOrNumber() || pStatement.at(end) == u'_'
                || pStatement.at(end) == u'$');
    }
    return false;
}

bool p_FailureToleratedText(const QString& pStatementText, bool pErrorMessages)
{
    if (!pErrorMessages)
        return true;
    return pStatementText.contains(QLatin1StringView("DROP"), Qt::CaseInsensitive);
}

void p_DescribeStatement(QString& pText)
{
    static const struct {
        const char16_t* word;
        const char16_t* czech;
    } kWords[] = {
        { u"CREATE", u"Vytvoření" },
        { u"ALTER", u"Změna" },
        { u"DROP", u"Smazání" },
        { u"ADD", u"přidání" },
        { u"DOMAIN", u"domény" },
        { u"VIEW", u"pohledu" },
        { u"TABLE", u"tabulky" },
        { u"PROCEDURE", u"procedury" },
        { u"TRIGGER", u"spouště" },
        { u"CONSTRAINT", u"omezení" },
        { u"EXCEPTION", u"výjimky" },
        { u"EXECUTE", u"Spuštění" },
    };
    for (const auto& w : kWords)
        pText.replace(QString::fromUtf16(w.word), QString::fromUtf16(w.czech), Qt::CaseInsensitive);
}

QString p_StatementProgressText(const QString& pStatement, qsizetype pMaxChars)
{
    qsizetype lineEnd = pStatement.indexOf(QLatin1StringView("\r\n"));
    if (lineEnd < 0)
        lineEnd = pStatement.size();
    // The descriptions shorten a word by at most 3 of its 10 characters
    // (CONSTRAINT, "omezení"): twice the room and a little more still fills
    // the line after them.
    if (pMaxChars >= 0)
        lineEnd = std::min(lineEnd, 2 * pMaxChars + 16);
    QString text = pStatement.left(lineEnd);
    p_DescribeStatement(text);
    return text;
}

QString p_FitStatusText(
    const QString& pText, int pMaxWidth, const std::function<int(const QString&)>& pMeasure)
{
    // Every character takes at least a pixel: more than pMaxWidth of them
    // cannot fit, so a longer text is cut before anything is measured.
    const qsizetype room = std::max<qsizetype>(0, pMaxWidth) + 1;
    const bool cut = pText.size() > room;
    const QString text = cut ? pText.left(room) : pText;
    if (!cut && pMeasure(text) <= pMaxWidth)
        return text;
    // Binary search for the longest prefix that fits; the measure grows with
    // the length, so this gives what removing one character at a time gives.
    qsizetype lo = 0;
    qsizetype hi = cut ? text.size() : text.size() - 1;
    while (lo < hi) {
        const qsizetype mid = (lo + hi + 1) / 2;
        if (pMeasure(text.left(mid)) <= pMaxWidth)
            lo = mid;
        else
            hi = mid - 1;
    }
    return text.left(lo) + QLatin1StringView(" ...");
}

QStringList p_SplitScriptLines(const QString& pContent)
{
    QStringList lines;
    forEachLine(reinterpret_cast<const char16_t*>(pContent.constData()), pContent.size(),
        [&](qsizetype start, qsizetype length) { lines.push_back(pContent.mid(start, length)); });
    return lines;
}
