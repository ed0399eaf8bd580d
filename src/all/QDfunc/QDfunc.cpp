/*
 * Provides free helper routines over the Qt and platform layers. Message-box calls take
 * Windows-style MB_ flag words, turn them into a platform dialog request and map the chosen button
 * back to an ID code. The folder helpers normalise a folder to end in a separator before testing
 * it, and the text, version and database-name helpers build on each other: archive names are
 * derived by splitting a connection string, reading the year from the file name and swapping it
 * with case-insensitive replacement. Command-line parsing reads arguments recorded with
 * setCommandLineArguments, falling back to the running QCoreApplication.
 */
#include "all/QDfunc/QDfunc.h"

#include "platform/files/files.h"
#include "platform/msgbox/msgbox.h"
#include "platform/verres/verres.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>

#include <charconv>
#include <optional>

namespace {

using qd::platform::Button;
using qd::platform::Buttons;
using qd::platform::MessageKind;

// Reads a whole text as a decimal integer the way the old string-to-integer
// conversion did: leading blanks and one sign allowed, nothing after the
// digits, and the value must fit an Integer.
std::optional<int> toInteger(const QString& text)
{
    // Only the space character counts as a blank; a tab makes the text fail at the digit check.
    qsizetype i = 0;
    while (i < text.size() && text.at(i) == u' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-')) {
        negative = text.at(i) == u'-';
        ++i;
    }
    if (i >= text.size())
        return std::nullopt;
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
        // The limit is one above INT32_MAX so that "-2147483648" survives the loop; "2147483648"
        // without a sign passes here and is rejected by the final range check instead.
        if (value > qint64(INT32_MAX) + 1)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return static_cast<int>(value);
}

bool endsWithSeparator(const QString& folder) { return folder.endsWith(u'\\') || folder.endsWith(u'/'); }

QString withTrailingSeparator(const QString& folder)
{
    if (endsWithSeparator(folder))
        return folder;
    // The separator follows the path's own style: "C:\data" becomes "C:\data\" and "/tmp" becomes
    // "/tmp/".
    return folder + (qd::isWindowsStylePath(folder) ? u'\\' : u'/');
}

bool isNetworkPath(const QString& folder)
{
    // A UNC-style name such as "\\server" is treated as existing without any file-system check; a
    // bare "\\" is not.
    return folder.size() > 2 && folder.startsWith(QLatin1String("\\\\"));
}

Buttons buttonsOf(unsigned flags)
{
    // The low four bits of the flag word pick the button set; any value not listed gives a single
    // Ok button.
    switch (flags & 0x0F) {
    case MB_OKCANCEL:
        return Buttons::OkCancel;
    case MB_ABORTRETRYIGNORE:
        return Buttons::AbortRetryIgnore;
    case MB_YESNOCANCEL:
        return Buttons::YesNoCancel;
    case MB_YESNO:
        return Buttons::YesNo;
    case MB_RETRYCANCEL:
        return Buttons::RetryCancel;
    default:
        return Buttons::Ok;
    }
}

std::vector<Button> buttonList(Buttons buttons)
{
    switch (buttons) {
    case Buttons::Ok:
        return { Button::Ok };
    case Buttons::OkCancel:
        return { Button::Ok, Button::Cancel };
    case Buttons::YesNo:
        return { Button::Yes, Button::No };
    case Buttons::YesNoCancel:
        return { Button::Yes, Button::No, Button::Cancel };
    case Buttons::RetryCancel:
        return { Button::Retry, Button::Cancel };
    case Buttons::AbortRetryIgnore:
        return { Button::Abort, Button::Retry, Button::Ignore };
    }
    // Reached only for an enumerator outside the switch, so such a value still yields a one-button
    // list.
    return { Button::Ok };
}

MessageKind kindOf(unsigned flags)
{
    // Bits 4 to 7 pick the icon; anything unlisted, including no icon bits at all, shows as
    // information.
    switch (flags & 0xF0) {
    case MB_ICONERROR:
        return MessageKind::Error;
    case MB_ICONQUESTION:
        return MessageKind::Question;
    case MB_ICONWARNING:
        return MessageKind::Warning;
    default:
        return MessageKind::Information;
    }
}

int resultOf(Button button)
{
    switch (button) {
    case Button::Ok:
        return IDOK;
    case Button::Cancel:
        return IDCANCEL;
    case Button::Yes:
        return IDYES;
    case Button::No:
        return IDNO;
    case Button::Retry:
        return IDRETRY;
    case Button::Abort:
        return IDABORT;
    case Button::Ignore:
        return IDIGNORE;
    case Button::None:
        break;
    }
    // Button::None, or any unlisted value, is reported to the caller as 0, which matches none of
    // the ID codes.
    return 0;
}

std::optional<QStringList>& recordedArguments()
{
    // The optional separates "never recorded" from "recorded as an empty list", so an explicit
    // empty list still overrides the application's arguments.
    static std::optional<QStringList> arguments;
    return arguments;
}

} // namespace

// ---------------------------------------------------------------- message boxes

int p_MessageBoxStr(const QString& text, const QString& caption, unsigned flags)
{
    const Buttons buttons = buttonsOf(flags);
    const std::vector<Button> list = buttonList(buttons);
    // Bits 8 to 11 give a zero-based index into the shown buttons; an index past the end falls
    // back to the first button.
    const std::size_t defaultIndex = (flags >> 8) & 0x0F;
    const Button defaultButton = defaultIndex < list.size() ? list[defaultIndex] : list.front();
    return resultOf(qd::platform::showMessageBox(kindOf(flags), caption, text, buttons, defaultButton));
}

int p_MessageBox(const char* text, const char* caption, unsigned flags)
{
    // Null pointers are read as empty texts.
    return p_MessageBoxStr(
        QString::fromUtf8(text ? text : ""), QString::fromUtf8(caption ? caption : ""), flags);
}

int p_InfoBox(const QString& text)
{
    return p_MessageBoxStr(text, QStringLiteral("Informace"), MB_OK | MB_ICONINFORMATION);
}

int p_QuestionBox(const QString& text)
{
    // The second-button default makes No the preselected answer of the Yes/No pair.
    return p_MessageBoxStr(text, QStringLiteral("Dotaz"), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
}

int p_WarningBox(const QString& text)
{
    return p_MessageBoxStr(text, QStringLiteral("Upozornění"), MB_OK | MB_ICONWARNING);
}

int p_ErrorBox(const QString& text)
{
    return p_MessageBoxStr(text, QStringLiteral("Chyba!"), MB_OK | MB_ICONERROR);
}

// ---------------------------------------------------------------- folders and files

bool p_DirExists(QString& folder)
{
    if (folder.isEmpty())
        return false;
    // The argument changes only once everything has worked, so an exception
    // leaves the caller's folder as it was.
    const QString candidate = withTrailingSeparator(folder);
    // The folder argument is rewritten with its trailing separator whether or not the folder
    // exists.
    const bool exists = isNetworkPath(candidate) || QFileInfo(candidate).isDir();
    folder = candidate;
    return exists;
}

bool p_CheckDir(QString& folder)
{
    if (folder.isEmpty())
        return false;
    if (p_DirExists(folder))
        return true;
    // On a miss the caller's folder is replaced by the program's own folder, but false still
    // reports that the requested one was absent.
    folder = withTrailingSeparator(qd::platform::programDir());
    return false;
}

void p_GetTempDir(QString& folder)
{
    QString candidate;
    try {
        candidate = qd::platform::privateTempDir();
    } catch (const qd::platform::FilesError&) {
        // No private folder can be made: the routine's answer for that is an
        // empty folder, which callers test for.
        candidate.clear();
    }
    // This also gives the found folder its trailing separator.
    if (!p_DirExists(candidate))
        candidate.clear();
    folder = candidate;
}

bool p_DeleteFiles(const QString& folder, const QString& mask, bool clearReadOnly)
{
    QString dir = folder;
    if (!p_DirExists(dir))
        return false;
    // "*.*" means every file there, also one without an extension.
    const QString pattern = (mask == QLatin1String("*.*") || mask.isEmpty()) ? QStringLiteral("*") : mask;
    QDir d(dir);
    d.setNameFilters({ pattern });
    d.setFilter(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    const QFileInfoList entries = d.entryInfoList();
    for (const QFileInfo& entry : entries) {
        // Symbolic links to folders are not skipped: the link itself is removed, never the folder
        // it points to.
        if (entry.isDir() && !entry.isSymLink())
            continue; // folders stay
        const QString path = entry.absoluteFilePath();
        if (!entry.isSymLink()) {
            const QFileDevice::Permissions perms = QFile::permissions(path);
            // Read-only here means the owner lacks write permission; group and other bits are not
            // consulted.
            const bool readOnly = !(perms & QFileDevice::WriteOwner);
            if (readOnly) {
                // A read-only file is protected unless the caller asks to
                // clear the flag, as on the system the programs came from.
                if (!clearReadOnly)
                    continue;
                QFile::setPermissions(path, perms | QFileDevice::WriteOwner);
            }
        }
        QFile::remove(path); // a file that cannot go stays, without a message
    }
    // True only says the folder existed; failed removals and skipped read-only files do not change
    // it.
    return true;
}

bool p_CreateDirPath(const QString& path)
{
    // Paths shorter than four characters are refused outright.
    if (path.isEmpty() || path.size() < 4)
        return false;
    // A Windows drive path names nothing on this system; creating it would
    // only make an oddly named folder below the current one.
    if (qd::isWindowsStylePath(path))
        return false;
    const QFileInfo info(path);
    // An existing path, even an existing folder, gives false, so true means this call created it.
    if (info.exists())
        return false;
    // Missing parent folders are created too; success is judged by whether a folder stands there
    // afterwards.
    QDir().mkpath(path);
    return QFileInfo(path).isDir();
}

bool p_DirIsEmpty(const QString& folder)
{
    const QFileInfo info(folder);
    if (folder.isEmpty() || !info.isDir())
        return false;
    QDir d(folder);
    // Hidden and system entries count, so a folder holding only a dot-file is not empty.
    return d.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty();
}

void p_GetDesktopDir(QString& folder)
{
    const QString desktop = qd::platform::desktopDir();
    if (desktop.isEmpty())
        throw qd::Exception(QStringLiteral("SHGetPathFromIDList failed : invalid pidl"));
    folder = desktop;
}

void p_ExtractDirPart(const QString& path, QString& folder)
{
    // Any '/' makes '/' the separator, so a mixed path is cut at its last '/'. "C:\a\b.txt" gives
    // "C:\a\", keeping the separator, and a name without one gives an empty folder.
    const QChar separator = path.contains(u'/') ? u'/' : u'\\';
    const qsizetype last = path.lastIndexOf(separator);
    folder = last < 0 ? QString() : path.left(last + 1);
}

// ---------------------------------------------------------------- file versions

bool p_GetFileVersion(const QString& file, std::uint16_t& major, std::uint16_t& minor, std::uint16_t& release,
    std::uint16_t& build)
{
    major = minor = release = build = 0;
    const std::optional<qd::platform::FileVersion> version = qd::platform::readFileVersion(file);
    if (!version)
        return false;
    major = version->major;
    minor = version->minor;
    release = version->release;
    build = version->build;
    // A file whose version block reads all zeros is reported as having no version, though the
    // parts are still set.
    return major != 0 || minor != 0 || release != 0 || build != 0;
}

void p_GetFileVersionText(const QString& file, std::uint16_t parts, QString& text)
{
    text.clear();
    if (!QFileInfo::exists(file))
        return;
    std::uint16_t v[4] = { 0, 0, 0, 0 };
    p_GetFileVersion(file, v[0], v[1], v[2], v[3]);
    const int count = parts == 0 ? 1 : (parts > 4 ? 4 : parts);
    QStringList items;
    for (int i = 0; i < count; ++i)
        items << QString::number(v[i]);
    text = items.join(u'.');
}

// ---------------------------------------------------------------- versions

void p_ParseVersion(const QString& text, std::uint16_t& major, std::uint16_t& minor, std::uint16_t& release,
    std::uint16_t& build)
{
    std::uint16_t* parts[4] = { &major, &minor, &release, &build };
    for (std::uint16_t* part : parts)
        *part = 0;
    QString rest = text.trimmed();
    if (rest.isEmpty())
        return;
    for (std::uint16_t* part : parts) {
        const qsizetype dot = rest.indexOf(u'.');
        const QString item = dot < 0 ? rest : rest.left(dot);
        *part = static_cast<std::uint16_t>(toInteger(item).value_or(0) & 0xFFFF);
        if (dot < 0)
            return;
        rest = rest.mid(dot + 1);
    }
}

std::uint8_t p_CompareVersionStrings(const QString& first, const QString& second)
{
    std::uint16_t a[4];
    std::uint16_t b[4];
    p_ParseVersion(first, a[0], a[1], a[2], a[3]);
    p_ParseVersion(second, b[0], b[1], b[2], b[3]);
    for (int i = 0; i < 4; ++i) {
        // Parts compare numerically, so "1.10" beats "1.9" and gives 1. Missing parts are zero, so
        // "1.0" and "1" are equal (0); 2 means the second is greater.
        if (a[i] > b[i])
            return 1;
        if (a[i] < b[i])
            return 2;
    }
    return 0;
}

// ---------------------------------------------------------------- texts

void p_PadLeft(QChar pad, const QString& text, int length, QString& result)
{
    // Neither padding routine shortens a text already at or beyond the length.
    result = text.size() >= length ? text : QString(length - text.size(), pad) + text;
}

void p_PadRight(QChar pad, const QString& text, int length, QString& result)
{
    result = text.size() >= length ? text : text + QString(length - text.size(), pad);
}

void p_ReplaceAll(QString& text, const QString& oldText, const QString& newText)
{
    if (oldText.isEmpty())
        return;
    // Matching ignores case, which the archive-name routines rely on when swapping "2020.fdb"
    // inside a name.
    text.replace(oldText, newText, Qt::CaseInsensitive);
}

int p_CountOccurrences(const QString& part, const QString& text)
{
    if (part.isEmpty())
        return 0;
    int count = 0;
    qsizetype from = 0;
    while ((from = text.indexOf(part, from, Qt::CaseSensitive)) >= 0) {
        ++count;
        // Matches do not overlap: "aa" occurs twice in "aaaa", not three times.
        from += part.size();
    }
    return count;
}

double p_StrToFloatLenient(const QString& text)
{
    QString clean;
    bool comma = false;
    bool minus = false;
    for (const QChar c : text) {
        if (c >= u'0' && c <= u'9') {
            clean += c;
        } else if (c == u',') {
            if (!comma) {
                comma = true;
                // A leading comma gets a zero in front, so ",5" becomes "0,5". Later commas are
                // dropped, so "1,2,3" reads as "1,23".
                clean += clean.isEmpty() ? QStringLiteral("0,") : QStringLiteral(",");
            }
        } else if (c == u'-') {
            if (!minus) {
                minus = true;
                // Only the first minus counts and it always moves to the front, so "5-" reads as
                // -5.
                clean.prepend(u'-');
            }
        }
    }
    // The clean text keeps "," as its decimal mark; it is a number only where
    // the user's locale writes decimals that way.
    if (comma) {
        if (QLocale().decimalPoint() != QLatin1String(","))
            return 0.0;
        clean.replace(u',', u'.');
    }
    const QByteArray bytes = clean.toLatin1();
    double value = 0.0;
    const char* begin = bytes.constData();
    const char* end = begin + bytes.size();
    const auto [ptr, ec] = std::from_chars(begin, end, value, std::chars_format::fixed);
    // A text with no digits leaves an empty or sign-only string, which fails the parse and gives
    // 0.
    if (ec != std::errc() || ptr != end || bytes.isEmpty())
        return 0.0;
    return value;
}

// ---------------------------------------------------------------- database names

void p_BackupExt(const QString& databaseName, QString& extension)
{
    QString server, folder, file, ext;
    p_SplitDbConnection(databaseName, server, folder, file, ext);
    const QString lower = ext.toLower();
    // The backup extension follows the database extension regardless of case; anything else,
    // including a name without an extension, gets "bk".
    if (lower == QLatin1String("idb"))
        extension = QStringLiteral("ibk");
    else if (lower == QLatin1String("fdb"))
        extension = QStringLiteral("fbk");
    else if (lower == QLatin1String("gdb"))
        extension = QStringLiteral("gbk");
    else
        extension = QStringLiteral("bk");
}

bool p_SplitDbConnection(
    const QString& connection, QString& server, QString& folder, QString& file, QString& extension)
{
    const QString text = connection.trimmed();
    if (text.isEmpty())
        return false;

    QString srv;
    QString path;
    QChar separator;
    const bool backslashes = text.contains(u'\\');
    if (backslashes) {
        separator = u'\\';
        // With backslashes, only a text with exactly two colons carries a server:
        // "srv:C:\db\a.fdb" gives server "srv" and path "C:\db\a.fdb". A local name is cleared so
        // that it reads as no server.
        if (text.count(u':') == 2) {
            const qsizetype colon = text.indexOf(u':');
            srv = text.left(colon).trimmed();
            path = text.mid(colon + 1).trimmed();
            if (srv == QLatin1String("localhost") || srv == QLatin1String("127.0.0.1"))
                srv.clear();
        } else {
            path = text;
        }
    } else {
        separator = u'/';
        // Without backslashes the first colon separates the server: "srv:/data/a.fdb" gives server
        // "srv" and path "/data/a.fdb".
        const qsizetype colon = text.indexOf(u':');
        if (colon >= 0) {
            srv = text.left(colon).trimmed();
            srv.remove(u':');
            path = text.mid(colon + 1).trimmed();
        } else {
            path = text;
        }
    }

    const qsizetype last = path.lastIndexOf(separator);
    const QString filePart = path.mid(last + 1);
    // The folder is what stands before the file name. (Cutting every
    // occurrence of the file name out of the path instead broke paths whose
    // folders repeat it, such as C:\zhevor.gdb\zhevor.gdb.)
    QString dir = path.left(last + 1);
    if (!backslashes)
        dir.remove(u':');

    server = srv;
    folder = dir;
    // The name is cut at its first dot, so "a.b.fdb" gives file "a" and extension "b.fdb".
    const qsizetype dot = filePart.indexOf(u'.');
    if (dot < 0) {
        file = filePart;
    } else {
        file = filePart.left(dot);
        extension = filePart.mid(dot + 1);
    }
    // True for any non-blank text; the parts may still be empty, for example when no separator
    // appears.
    return true;
}

bool p_SplitServerPath(const QString& databaseName, QString& server, QString& port, QString& path)
{
    const QString& text = databaseName;
    const qsizetype colon = text.indexOf(u':');
    // Returns whether the server was a local name. A "/port" suffix on the server is split off:
    // "server/3050:C:\db\x.fdb" gives server "server", port "3050" and path "C:\db\x.fdb".
    auto splitServer = [&](bool localNameTest) {
        bool local = false;
        server = text.left(colon).trimmed();
        port.clear();
        if (localNameTest && (server == QLatin1String("localhost") || server == QLatin1String("127.0.0.1"))) {
            server.clear();
            local = true;
        }
        const qsizetype slash = server.indexOf(u'/');
        if (slash >= 0) {
            port = server.mid(slash + 1).trimmed();
            server = server.left(slash).trimmed();
        }
        path = text.mid(colon + 1).trimmed();
        return local;
    };

    if (text.contains(QLatin1String(":\\"))) {
        // A colon at index 1 is a drive letter, as in "C:\x.fdb", so the whole text is a local
        // path and true is returned.
        if (colon <= 1) {
            server.clear();
            port.clear();
            path = text;
            return true;
        }
        return splitServer(true);
    }
    if (colon >= 0) {
        // A text with a colon but no ":\", such as "host:/data/x.fdb", is always treated as
        // remote, even when the server is localhost.
        splitServer(false);
        return false;
    }
    server.clear();
    port.clear();
    path = text;
    return true;
}

bool p_ArchiveYearOf(const QString& databaseName, std::uint16_t& year)
{
    year = 0;
    QString server, folder, file, extension;
    if (!p_SplitDbConnection(databaseName, server, folder, file, extension))
        return false;
    qsizetype first = -1;
    for (qsizetype i = 0; i < file.size(); ++i) {
        if (file.at(i) >= u'0' && file.at(i) <= u'9') {
            first = i;
            break;
        }
    }
    if (first < 0)
        return false;
    // All of the file name from its first digit on must be an integer: "db2020" gives 2020, but
    // "ab12cd" fails.
    const std::optional<int> value = toInteger(file.mid(first));
    if (!value)
        return false;
    year = static_cast<std::uint16_t>(*value & 0xFFFF);
    // The year is stored even when out of range, but true needs 1998 up to the current year.
    return *value >= 1998 && *value <= qd::currentYear();
}

void p_MainDbName(const QString& archiveName, QString& mainName)
{
    QString result = archiveName;
    std::uint16_t year = 0;
    if (!archiveName.isEmpty() && p_ArchiveYearOf(archiveName, year)) {
        result = qd::lowerDatabaseName(archiveName);
        QString server, folder, file, extension;
        p_SplitDbConnection(result, server, folder, file, extension);
        // For "/data/db2020.fdb" the text "2020.fdb" becomes ".fdb", giving "/data/db.fdb"; the
        // result is lowered as lowerDatabaseName does.
        p_ReplaceAll(result, QString::number(year) + u'.' + extension, u'.' + extension);
    }
    mainName = result;
}

void p_ArchiveDbName(const QString& name, std::uint16_t year, QString& archiveName)
{
    QString result = name;
    // The year must be from 1990 and strictly before the current year; otherwise the name is
    // returned unchanged.
    if (!name.isEmpty() && year >= 1990 && year < qd::currentYear()) {
        result = qd::lowerDatabaseName(name);
        QString server, folder, file, extension;
        p_SplitDbConnection(result, server, folder, file, extension);
        file = file.toLower();
        extension = extension.toLower();
        std::uint16_t oldYear = 0;
        // An existing year is swapped for the new one; otherwise the year goes before the
        // extension: "/data/Acc.fdb" with 2020 becomes "/data/acc2020.fdb".
        if (p_ArchiveYearOf(result, oldYear))
            p_ReplaceAll(result, QString::number(oldYear) + u'.' + extension,
                QString::number(year) + u'.' + extension);
        else
            p_ReplaceAll(result, file + u'.' + extension, file + QString::number(year) + u'.' + extension);
    }
    archiveName = result;
}

// ---------------------------------------------------------------- command line

bool p_ParseCommandLine(QString& database, QString& user, QString& password, QString& role, bool& silent,
    const QString& supportedSwitches)
{
    const QStringList arguments = qd::commandLineArguments();
    bool result = true;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        const QString next = i + 1 < arguments.size() ? arguments.at(i + 1) : QString();
        for (const qd::CommandLineSwitch& row : qd::commandLineSwitches()) {
            // Switch names match without regard to case, and a later repeat of a switch overwrites
            // the earlier value. A switch given last receives an empty value.
            if (argument.compare(row.name, Qt::CaseInsensitive) != 0)
                continue;
            // The value is taken without consuming it: the next argument is
            // still examined in its own turn.
            if (row.name == QLatin1String("-d"))
                database = next;
            else if (row.name == QLatin1String("-u"))
                user = next;
            else if (row.name == QLatin1String("-p"))
                password = next;
            else if (row.name == QLatin1String("-r"))
                role = next;
            else if (row.name == QLatin1String("-s"))
                silent = true;
            else if (row.name == QLatin1String("-?")) {
                p_ShowCommandLineHelp(supportedSwitches);
                // Parsing goes on after the help is shown; false only tells the caller that help
                // was asked for.
                result = false;
            }
        }
    }
    // Quotes are stripped from the database value alone; the other values keep theirs.
    database.remove(u'"');
    return result;
}

void p_ShowCommandLineHelp(const QString& supportedSwitches)
{
    p_InfoBox(qd::commandLineHelpText(supportedSwitches));
}

namespace qd {

const std::vector<CommandLineSwitch>& commandLineSwitches()
{
    // The third column marks the value type, "s" for a following value and "b" for a bare flag;
    // the parser and the help text read the first two columns.
    static const std::vector<CommandLineSwitch> table = {
        { QStringLiteral("-d"), QStringLiteral("Cesta k databázi"), QStringLiteral("s") },
        { QStringLiteral("-u"), QStringLiteral("User name"), QStringLiteral("s") },
        { QStringLiteral("-p"), QStringLiteral("Heslo"), QStringLiteral("s") },
        { QStringLiteral("-r"), QStringLiteral("Role"), QStringLiteral("s") },
        { QStringLiteral("-s"), QStringLiteral("Silent mód"), QStringLiteral("b") },
        { QStringLiteral("-?"), QStringLiteral("Help"), QString() },
    };
    return table;
}

void setCommandLineArguments(int argc, char** argv)
{
    QStringList arguments;
    // argv[0], the program itself, is left out, matching the mid(1) fallback below.
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    recordedArguments() = arguments;
}

void setCommandLineArguments(const QStringList& arguments) { recordedArguments() = arguments; }

QStringList commandLineArguments()
{
    if (recordedArguments())
        return *recordedArguments();
    if (QCoreApplication::instance() != nullptr)
        return QCoreApplication::arguments().mid(1);
    return {};
}

QString commandLineHelpText(const QString& supportedSwitches)
{
    const QString lineBreak = QStringLiteral("\n");
    QString text;
    const bool known = !supportedSwitches.isEmpty();
    if (known)
        text = QStringLiteral("Program podporuje následující parametry:") + lineBreak + lineBreak;
    else
        text = QStringLiteral("Nebylo zjištěno, jaké parametry program podporuje.") + lineBreak
            + QStringLiteral("Standardně jsou podporovány následující parametry:") + lineBreak + lineBreak;
    const QString supported = supportedSwitches.toUpper();
    for (const CommandLineSwitch& row : commandLineSwitches()) {
        // Filtering is by substring of the upper-cased list, so "-d -u" lists only those two rows,
        // in table order.
        if (known && !supported.contains(row.name.toUpper()))
            continue;
        text += row.name + u'\t' + row.description + lineBreak;
    }
    return text;
}

bool isWindowsStylePath(const QString& path)
{
    if (path.contains(u'\\'))
        return true;
    // Matches a drive letter followed by '/', optionally after a "server:" prefix:
    // "srv:C:/db/a.fdb" is Windows style, "srv:/data" is not.
    static const QRegularExpression drive(QStringLiteral("^\\s*(?:[^:/]+:)?[A-Za-z]:/"));
    return drive.match(path).hasMatch();
}

QString lowerDatabaseName(const QString& name)
{
    if (isWindowsStylePath(name))
        return name.toLower();
    // Folders of a POSIX path keep their case: /Data and /data are different
    // folders there. Only the file name is folded.
    const qsizetype start = std::max(name.lastIndexOf(u'/'), name.indexOf(u':')) + 1;
    return name.left(start) + name.mid(start).toLower();
}

// The year of the local calendar date, read anew on each call.
int currentYear() { return QDate::currentDate().year(); }

} // namespace qd
