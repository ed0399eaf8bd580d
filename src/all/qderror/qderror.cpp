#include "all/qderror/qderror.h"

#include "all/QDfunc/QDfunc.h"
#include "all/QDfunc/qdflavour.h"
#include "all/qderror/QDDebug.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <map>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The stack-trace unit installs its hooks when it is linked in; every program
// that shows error texts wants it, so it comes with this unit.
[[maybe_unused]] const bool g_stackTraces = qd::stackTraceHooksInstalled;

// Server messages are ASCII where the names stand, but a Czech text around
// them must not shift positions: fold only ASCII letters, one for one.
QString asciiUpper(const QString& text)
{
    QString result = text;
    for (QChar& c : result)
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - 32);
    return result;
}

QString asciiLower(const QString& text)
{
    QString result = text;
    for (QChar& c : result)
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + 32);
    return result;
}

// The text of source that starts `skip` characters after where `marker` is
// found in `searched`, up to the next `terminator`; empty when either is
// missing.
QString nameAfter(
    const QString& source, const QString& searched, const QString& marker, qsizetype skip, QChar terminator)
{
    const qsizetype at = searched.indexOf(marker);
    if (at < 0)
        return {};
    const qsizetype start = at + skip;
    if (start > source.size())
        return {};
    const qsizetype end = source.indexOf(terminator, start);
    if (end < 0)
        return {};
    return source.mid(start, end - start);
}

QString lookup(const std::vector<qd::LookupRow>& rows, const QString& name)
{
    const QString wanted = asciiUpper(name);
    for (const qd::LookupRow& row : rows) {
        if (asciiUpper(QString::fromUtf8(row.key)) == wanted)
            return QString::fromUtf8(row.text);
    }
    return name;
}

// The text of a user-defined exception as the data-access layer lays the
// message out: an interpretation line, "exception <number>", the exception's
// name, its text, then the PSQL call stack ("At block line: 1, col: 24",
// "At trigger 'T_BI' line: 1, col: 50"). Nothing when the message is not laid
// out that way; the name when the exception has no text.
std::optional<QString> userExceptionTextFromLines(const QString& message)
{
    static const QRegularExpression numberLine(
        QStringLiteral("^exception \\d+$"), QRegularExpression::CaseInsensitiveOption);
    // Only the engine's own call-stack lines end the text: a user's sentence
    // may well begin with "At".
    static const QRegularExpression stackLine(
        QStringLiteral("^At (?:block line: \\d+, col: \\d+"
                       "|(?:procedure|trigger|function|sub procedure|sub function) '.*'"
                       "(?: line: \\d+, col: \\d+)?)$"));
    const QStringList lines = message.split(QRegularExpression(QStringLiteral("\\r?\\n")));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!numberLine.match(lines.at(i).trimmed()).hasMatch())
            continue;
        while (i + 1 < lines.size() && numberLine.match(lines.at(i + 1).trimmed()).hasMatch())
            ++i;
        if (i + 1 >= lines.size())
            return std::nullopt;
        qsizetype end = lines.size();
        while (end > i + 2 && stackLine.match(lines.at(end - 1)).hasMatch())
            --end;
        const QString text = lines.mid(i + 2, end - i - 2).join(QStringLiteral("\r\n")).trimmed();
        return text.isEmpty() ? lines.at(i + 1).trimmed() : text;
    }
    return std::nullopt;
}

QString userExceptionText(const QString& message)
{
    // Cutting at "exception" and at the first "." (the rule below) was made
    // for another message layout; on ours it cut the user's sentence in two
    // and kept the call stack, so the layout is read first.
    if (const std::optional<QString> fromLines = userExceptionTextFromLines(message))
        return *fromLines;
    QString w = message;
    qsizetype at;
    while ((at = asciiLower(w).indexOf(QLatin1String("exception"))) >= 0) {
        w = w.mid(at + 10);
        const qsizetype dot = w.indexOf(u'.');
        if (dot >= 0 && dot < w.size() - 1)
            w = w.mid(dot + 1);
        // Blanks and control characters at both ends.
        qsizetype b = 0;
        qsizetype e = w.size();
        while (b < e && w.at(b).unicode() <= 32)
            ++b;
        while (e > b && w.at(e - 1).unicode() <= 32)
            --e;
        w = w.mid(b, e - b);
    }
    return w;
}

struct OpenLog {
    OpenLog() = default;
    OpenLog(const OpenLog&) = delete;
    OpenLog& operator=(const OpenLog&) = delete;
    ~OpenLog() { closeFile(); }
    void closeFile()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    int fd = -1;
    QString path;
    int users = 0;
};

int openForAppend(const QString& path)
{
    return ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
}

std::map<QString, OpenLog>& openLogs()
{
    thread_local std::map<QString, OpenLog> logs;
    return logs;
}

QString logKey(const QString& fileName) { return QFileInfo(fileName).absoluteFilePath(); }

} // namespace

QString p_ErrorMessage(const QString& pPrefix, const std::exception& pException)
{
    const QString text = p_ExceptionText(pException);
    QString result = pPrefix.isEmpty() ? QStringLiteral("Vybraná akce byla přerušena!") : pPrefix;
    if (!text.isEmpty())
        result += QStringLiteral("\r\n\r\n") + text;
    return result;
}

QString p_ExceptionText(const std::exception& pException)
{
    if (const auto* fib = dynamic_cast<const EFIBError*>(&pException)) {
        // The layer raises its dataset errors (a write to a read-only
        // dataset, a text that is no number) as usage errors without a server
        // code; they get the dataset texts, everything else of the layer's own
        // stays a Firebird error.
        if (dynamic_cast<const qd::fb::FbUsageError*>(fib) != nullptr) {
            const QString text = qd::dbErrorText(fib->message());
            if (text != fib->message())
                return text;
        }
        return p_FibErrorText(*fib);
    }
    if (const auto* bde = dynamic_cast<const EDBEngineError*>(&pException))
        return p_BdeErrorText(*bde);
    if (const auto* io = dynamic_cast<const EInOutError*>(&pException))
        return QStringLiteral("Chyba vstupu nebo výstupu. (") + io->message() + u')';
    if (const auto* db = dynamic_cast<const EDatabaseError*>(&pException))
        return p_DbErrorText(*db);
    if (const auto* own = dynamic_cast<const qd::Exception*>(&pException))
        return own->message();
    return QString::fromUtf8(pException.what());
}

namespace {

// The operating system's error number that the engine put into the status
// vector (isc_arg_unix); 0 when there is none.
int systemErrorOf(const EFIBError& pError)
{
    const std::vector<intptr_t> status = pError.statusVector();
    for (size_t i = 0; i + 1 < status.size();) {
        if (status[i] == 0) // isc_arg_end
            break;
        if (status[i] == 7) // isc_arg_unix
            return static_cast<int>(status[i + 1]);
        i += status[i] == 3 ? 3 : 2; // isc_arg_cstring takes a length too
    }
    return 0;
}

// A database path that names something else than a database (a folder, a
// text file) or a database that may not be written: the engine's texts say
// neither in Czech nor plainly ("I/O error during read ... Is a directory").
QString databaseFileText(const EFIBError& pError)
{
    constexpr int kIoError = 335544344; // isc_io_error
    constexpr int kBadDbFormat = 335544323; // isc_bad_db_format
    constexpr int kRandom = 335544382; // isc_random: "File size is less than expected"
    constexpr int kReadOnlyDatabase = 335544765; // isc_read_only_database
    const QString notDatabase = QStringLiteral("Zadaný soubor není databáze Firebird (je poškozený, nebo jde o jiný "
                                               "soubor).");
    if (pError.hasCode(kReadOnlyDatabase))
        return QStringLiteral("Databáze je nastavena pouze pro čtení, nelze do ní zapisovat.");
    if (pError.hasCode(kBadDbFormat))
        return notDatabase;
    if (pError.gdsCode() != kIoError)
        return {};
    switch (systemErrorOf(pError)) {
    case 2: // ENOENT: the one case of "file not found"
        return QStringLiteral("Systém nemůže nalézt uvedený soubor.");
    case 21: // EISDIR
        return QStringLiteral("Zadaná cesta je složka, nikoli soubor databáze.");
    case 13: // EACCES
        return QStringLiteral("K souboru databáze nejsou potřebná přístupová práva.");
    default:
        break;
    }
    if (pError.hasCode(kRandom))
        return notDatabase;
    // Any other reason (the file held by another process among them) is
    // the engine's, passed on by the message rules.
    return {};
}

} // namespace

QString p_FibErrorText(const EFIBError& pError)
{
    const QString fileText = databaseFileText(pError);
    if (!fileText.isEmpty())
        return fileText;
    return qd::fibErrorText(pError.gdsCode(), pError.message());
}

QString p_BdeErrorText(const EDBEngineError& pError)
{
    const int code = pError.errorCount() > 0 ? pError.errors().front().errorCode : 0;
    switch (code) {
    case 9729:
        return QStringLiteral("Duplicita dat.");
    case 9733:
        return QStringLiteral("Nadřazená věta chybí.");
    case 9734:
        return QStringLiteral("Vybraný záznam má podřízené záznamy a proto jej nelze smazat nebo změnit.");
    case 10045:
        return QStringLiteral("Rozdílné datové struktury");
    case 10241: {
        const QString user
            = pError.errorCount() > 2 ? pError.errors().at(2).message.mid(6).toUpper() : QString();
        return QStringLiteral("Záznam blokuje uživatel '") + user + QStringLiteral("'.");
    }
    case 10247:
        return QStringLiteral("Záznam je blokován.");
    default:
        break;
    }
    return pError.message() + QStringLiteral("(Chyba: ") + QString::number(code) + u')';
}

QString p_DbErrorText(const EDatabaseError& pException) { return qd::dbErrorText(pException.message()); }

QString qd::dbErrorText(const QString& message)
{
    const QString lower = message.toLower();
    if (lower.contains(QLatin1String("cannot modify a read-only dataset")))
        return QStringLiteral("Data jsou určena pouze pro čtení!");
    if (message.contains(QLatin1String("must have a value")))
        return QStringLiteral("Údaj '") + p_QuotedPart(message, 1) + QStringLiteral("' musí být vyplněn!");
    // The launcher's build of this unit knew only the two rules above.
    if (qd::launcherFlavour())
        return message;
    if (lower.contains(QLatin1String("is not a valid floating point value"))
        || lower.contains(QLatin1String("is not a valid bcd"))
        || lower.contains(QLatin1String("is not a valid integer")))
        return QStringLiteral("Údaj '") + p_QuotedPart(message, 1)
            + QStringLiteral("' není číselná hodnota!");
    if (lower.contains(QLatin1String("is not a valid date")))
        return QStringLiteral("Údaj '") + p_QuotedPart(message, 1)
            + QStringLiteral("' není správně zadané datum!");
    return message;
}

QString p_TableCaption(const QString& pName) { return lookup(qd::tableCaptionRows(), pName); }

QString p_ConstraintText(const QString& pName) { return lookup(qd::constraintRows(), pName); }

QString p_IndexText(const QString& pName) { return lookup(qd::indexRows(), pName); }

QString p_QuotedPart(const QString& pText, int pCount)
{
    if (pCount < 1 || !pText.contains(u'\''))
        return {};
    QString w = pText;
    QString part;
    for (int i = 0; i < pCount; ++i) {
        w = w.mid(w.indexOf(u'\'') + 1);
        const qsizetype close = w.indexOf(u'\'');
        part = close < 0 ? QString() : w.left(close);
        w = w.mid(close + 1);
    }
    return part;
}

bool p_AppendLineToFile(const QString& pFileName, const QString& pLine, int* pErrno)
{
    // Errors here must never disturb the caller (the log of a failing
    // upgrade is written while the failure is being handled): each step
    // that fails ends the routine, the line is lost, and the result says so.
    const QByteArray bytes = pLine.toUtf8() + QByteArrayLiteral("\r\n");
    int error = 0;
    auto& logs = openLogs();
    const auto it = logs.find(logKey(pFileName));
    if (it != logs.end()) {
        OpenLog& log = it->second;
        // Reopen when someone removed or replaced the file meanwhile, so the
        // lines do not vanish into a file nobody can see.
        if (log.fd >= 0 && !QFileInfo::exists(log.path))
            log.closeFile();
        if (log.fd < 0)
            log.fd = openForAppend(log.path);
        error = log.fd < 0 ? errno : p_WriteAllToFd(log.fd, bytes);
    } else {
        const int fd = openForAppend(pFileName);
        if (fd < 0) {
            error = errno;
        } else {
            error = p_WriteAllToFd(fd, bytes);
            // A file system may report a failed write only when the file
            // is closed.
            if (::close(fd) != 0 && error == 0 && errno != EINTR)
                error = errno;
        }
    }
    if (pErrno)
        *pErrno = error;
    return error == 0;
}

namespace qd {

AppendLineSession::AppendLineSession(const QString& fileName)
    : key_(logKey(fileName))
{
    OpenLog& log = openLogs()[key_];
    log.path = key_;
    ++log.users;
}

AppendLineSession::~AppendLineSession()
{
    auto& logs = openLogs();
    const auto it = logs.find(key_);
    if (it != logs.end() && --it->second.users <= 0)
        logs.erase(it);
}

QString errorColumnOf(const QString& message)
{
    return nameAfter(message, asciiLower(message), QStringLiteral("for column"), 11, u',');
}

QString errorValueOf(const QString& message)
{
    return nameAfter(message, asciiLower(message), QStringLiteral("value"), 7, u'"');
}

QString errorConstraintOf(const QString& message)
{
    QString copy = message;
    p_ReplaceAll(copy, QStringLiteral("\"\""), QStringLiteral("xx"));
    return nameAfter(copy, asciiUpper(copy), QStringLiteral("CONSTRAINT \""), 12, u'"');
}

QString errorTableOf(const QString& message)
{
    if (message.contains(u'"'))
        return nameAfter(message, asciiUpper(message), QStringLiteral("TABLE \""), 7, u'"');
    const qsizetype at = asciiUpper(message).indexOf(QLatin1String("TABLE "));
    if (at < 0)
        return {};
    const QString rest = message.mid(at + 6);
    const qsizetype blank = rest.indexOf(u' ');
    return blank < 0 ? rest : rest.left(blank);
}

QString errorIndexOf(const QString& message)
{
    return nameAfter(message, asciiUpper(message), QStringLiteral("INDEX \""), 7, u'"');
}

QString errorHostOf(const QString& message)
{
    return nameAfter(message, asciiUpper(message), QStringLiteral("HOST \""), 6, u'"');
}

namespace {

// isc_io_error: "file not found" only when the engine says that, or says
// nothing beyond the operation that failed; whatever else it says (a file
// that exists but another process holds, a system error) is passed on.
QString ioErrorText(const QString& message)
{
    const QString notFound = QStringLiteral("Systém nemůže nalézt uvedený soubor.");
    if (message.contains(QLatin1String("already opened with engine instance"), Qt::CaseInsensitive))
        return QStringLiteral("Databázi má otevřenou jiný program (jiná instance databázového stroje), "
                              "proto ji nyní nelze otevřít.\r\n\r\n")
            + message;
    if (message.contains(QLatin1String("No such file or directory"), Qt::CaseInsensitive))
        return notFound;
    // The engine's reason follows its "I/O error during ..." line; "Error
    // while trying to ..." only repeats the operation.
    const QStringList lines = message.split(QStringLiteral("\r\n"));
    qsizetype at = 0;
    while (at < lines.size() && !lines.at(at).startsWith(QLatin1String("I/O error"), Qt::CaseInsensitive))
        ++at;
    for (qsizetype i = at + 1; i < lines.size(); ++i) {
        const QString line = lines.at(i).trimmed();
        if (!line.isEmpty() && !line.startsWith(QLatin1String("Error while trying to"), Qt::CaseInsensitive))
            return QStringLiteral("Chyba v databázi:\r\n") + message;
    }
    return notFound;
}

} // namespace

QString fibErrorText(int gdsCode, const QString& message)
{
    QString text;
    bool sapRule = true;
    // A full disk arrives as an I/O error (or a gbak failure) whose system
    // text is the only sign of it: never "file not found".
    if (message.contains(QLatin1String("No space left on device"), Qt::CaseInsensitive)
        || message.contains(QLatin1String("free disk space exhausted"), Qt::CaseInsensitive))
        return QStringLiteral("Na disku není dost volného místa, zápis se nezdařil.\r\n\r\n") + message;
    switch (gdsCode) {
    case 335544336:
    case 335544345:
        text = QStringLiteral("Věta je uzamčena jiným uživatelem!");
        break;
    case 335544510: // the lock wait of a window's transaction ran out
        text = QStringLiteral("Věta je uzamčena jiným uživatelem!\r\nZměnu nelze uložit, dokud ji druhý "
                              "uživatel neuloží nebo nezruší. Zkuste to prosím později.");
        break;
    case 335544344:
        text = ioErrorText(message);
        break;
    case 335544347: {
        const QString column = errorColumnOf(message);
        const QString value = errorValueOf(message);
        if (!value.isEmpty())
            text = QStringLiteral("Chybně vyplněný údaj \"") + column + QStringLiteral("\" (hodnota ") + value
                + QStringLiteral(") !");
        else
            text = QStringLiteral("Chybně vyplněný údaj \"") + column + QStringLiteral("\" !");
        break;
    }
    case 335544349:
        text = QStringLiteral("Pokus o uložení duplicitní hodnoty.\r\n(chyba: \"")
            + p_IndexText(errorIndexOf(message)) + QStringLiteral("\")");
        break;
    case 335544352:
    case 335544553:
    case 335544707: {
        const QString table = errorTableOf(message);
        text = QStringLiteral("Pro vybranou akci nemáte nastavena práva! Kontaktujte správce databáze!");
        if (!table.isEmpty())
            text += QStringLiteral("\r\nTabulka: ") + p_TableCaption(table) + QStringLiteral("\r\n\r\n")
                + message;
        break;
    }
    case 335544466:
        text = QStringLiteral("Porušení závislosti na jiné tabulce v tabulce \"")
            + p_TableCaption(errorTableOf(message)) + QStringLiteral("\" !\r\n(závislost: \"")
            + p_ConstraintText(errorConstraintOf(message)) + QStringLiteral("\")");
        break;
    case 335544472:
        text = QStringLiteral(
            "Přihlašovací jméno a heslo nejsou definovány v seznamu uživatelů. Kontaktujte správce "
            "databáze!");
        break;
    case 335544517:
        text = userExceptionText(message);
        break;
    case 335544665:
        text = QStringLiteral("Pokus o uložení duplicitního záznamu v tabulce \"")
            + p_TableCaption(errorTableOf(message)) + QStringLiteral("\" !\r\n(chyba: \"")
            + p_ConstraintText(errorConstraintOf(message)) + QStringLiteral("\")");
        break;
    case 335544673:
        text = QStringLiteral("Vybraný záznam nelze smazat!");
        break;
    case 335544675:
        text = QStringLiteral("Chyba třídění!");
        break;
    case 335544721:
        text = QStringLiteral("Chyba při pokusu o připojení k síťovému počítači \"") + errorHostOf(message)
            + QStringLiteral("\" !");
        break;
    case 335544722:
        text = QStringLiteral("Chyba síťového připojení!");
        break;
    case 335544741:
        text = QStringLiteral("Spojení se serverem bylo přerušeno!");
        break;
    case 335544747:
        text = QStringLiteral("Přihlašovací jméno je příliš dlouhé! Maximum je 31 znaků.");
        break;
    case 335544748:
        text = QStringLiteral("Přihlašovací heslo je příliš dlouhé! Maximum je 8 znaků.");
        break;
    case 335544749:
        text = QStringLiteral("Zadejte přihlašovací jméno!");
        break;
    case 335544750:
        text = QStringLiteral("Zadejte přihlašovací heslo!");
        break;
    case 335544751:
        text = QStringLiteral("Chybně nastavený síťový protokol!");
        break;
    case 335544752:
        text = QStringLiteral("Zadané přihlašovací jméno je již použito jiným uživatelem!");
        break;
    case 335544753:
        text = QStringLiteral("Zadané přihlašovací jméno není v seznamu uživatelů!");
        break;
    case 335544760:
        text = QStringLiteral("Chybně zadaná hodnota!");
        break;
    case 335544788:
        text = QStringLiteral("Vybranou akci může provádět pouze adminstrátor databáze.");
        break;
    default: {
        const QString lower = message.toLower();
        if (lower.contains(QLatin1String("cannot delete from dataset"))) {
            text = QStringLiteral("Data jsou určena pouze pro čtení!");
            sapRule = false;
        } else if (lower.contains(QLatin1String("cannot open backup file"))) {
            text = QStringLiteral(
                "Záloha nelze vytvořit. Překontrolujte nastavení cesty k adresáři pro uložení záloh "
                "a ověřte, zda máte dostatečná oprávnění k tomuto adresáři.");
            sapRule = false;
        } else {
            text = QStringLiteral("Chyba v databázi:\r\n") + message;
        }
        break;
    }
    }
    if (sapRule) {
        if (message.contains(QLatin1String("E_NENI_PRAVO_SAP")))
            return QStringLiteral("Nemáte právo změnit záznam, který je importovaný z IS SAP!");
        if (message.contains(QLatin1String("E_NELZE_SMAZAT_SAP")))
            return QStringLiteral("Nemáte právo smazat záznam, který je importovaný z IS SAP!");
    }
    return text;
}

} // namespace qd

namespace qd {

QString exceptionText(const std::exception& e)
{
    if (const auto* fb = dynamic_cast<const qd::fb::FbError*>(&e))
        return fb->message();
    if (const auto* qe = dynamic_cast<const qd::Exception*>(&e))
        return qe->message();
    return QString::fromUtf8(e.what());
}

} // namespace qd

// Writes all of pBytes: 0, or the error number of the write that failed (a
// write that takes nothing counts as a full disk).
int p_WriteAllToFd(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (written == 0)
            return ENOSPC;
        data += written;
        left -= written;
    }
    return 0;
}
