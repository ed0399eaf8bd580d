/*
 * Holds the launcher's decisions that need no window or connection: version comparisons, the Czech
 * texts of rows, gates and messages, the names of archive databases and of the template path, and
 * a few file helpers. Most functions are pure and build on one another only in places, for example
 * p_DbUpgradeOffered on p_CompareVersions and p_DbUpgradeUnfinished. The file functions work on
 * QFile::encodeName bytes with POSIX calls so that each failure can be reported by its errno. The
 * only state is the constant kProducts table from the header and one static byte-order mark.
 */
#include "launcher/keslincore.h"

#include "all/QDfunc/QDfunc.h"
#include "platform/text/qdtext.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Parses "M/YYYY": the month is the text before the first '/', the year up to four characters
// after it, and a part that is no number becomes 1; "5/2013" gives 2013-05-01, "x/2013" gives
// 2013-01-01, and "13/2013" throws.
QDate monthStart(const QString& pVerze)
{
    const qsizetype slash = pVerze.indexOf(QLatin1Char('/'));
    bool ok = false;
    int month = pVerze.left(slash < 0 ? 0 : slash).toInt(&ok);
    if (!ok)
        month = 1;
    int year = pVerze.mid(slash + 1, 4).toInt(&ok);
    if (!ok)
        year = 1;
    const QDate date(year, month, 1);
    if (month < 1 || month > 12 || year < 1 || year > 9999 || !date.isValid())
        throw std::invalid_argument(
            QStringLiteral("Verze \"%1\" není platný měsíc a rok.").arg(pVerze).toStdString());
    return date;
}

// Why a file could not be opened or read, in Czech.
QString fileErrorText(int pErrno)
{
    switch (pErrno) {
    case EACCES:
    case EPERM:
        return u8("chybí oprávnění ke čtení souboru");
    case ENOENT:
        // p_UpdateDescriptionError reaches ENOENT only when stat failed but lstat found the entry,
        // that is, a link whose target is gone, which is why this text speaks of a link.
        return u8("odkaz vede na soubor, který neexistuje");
    case ELOOP:
        return u8("odkazy na soubor tvoří smyčku");
    case EIO:
        return u8("chyba disku při čtení");
    case EISDIR:
        return u8("jde o složku, nikoli o soubor");
    // An errno without its own text gives its number and the system's message in the local
    // encoding.
    default:
        return u8("systémová chyba %1 (%2)").arg(pErrno).arg(QString::fromLocal8Bit(std::strerror(pErrno)));
    }
}

// The reason a line of the file cannot be decoded; empty when it can.
QString lineDecodingError(QByteArrayView pLine, bool pUtf8)
{
    // The decoder is stateless and gets just this line; hasError after decode catches any invalid
    // sequence, and the decoded text itself is never used.
    if (pUtf8) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString decoded = decoder.decode(pLine);
        return decoder.hasError() ? u8("není platný text v kódování UTF-8") : QString();
    }
    // The whole line is tried first; the byte-by-byte scan below runs only when that fails, and
    // only to name the byte.
    try {
        qd::text::fromWin1250(pLine);
        return {};
    } catch (const qd::text::EncodingError&) {
    }
    // WIN1250 has one byte per character: the first byte that does not
    // decode alone is the one to name.
    for (const char c : pLine) {
        try {
            qd::text::fromWin1250(QByteArrayView(&c, 1));
        } catch (const qd::text::EncodingError&) {
            // The byte is shown as two upper-case hex digits, so 0x5 prints as "05".
            return u8("obsahuje bajt 0x%1, který nemá ve znakové sadě WIN1250 žádný znak")
                .arg(QString::number(static_cast<unsigned char>(c), 16).toUpper().rightJustified(2, u'0'));
        }
    }
    // Reached when the line fails as a whole but no single byte fails on its own.
    return u8("nelze převést ze znakové sady WIN1250");
}

// Any text without a backslash counts as POSIX, so an empty folder or a bare name does too.
bool posixFolder(const QString& pFolder)
{
    // A folder written with "\" (a drive, a share) stays in the Windows form.
    return !pFolder.contains(QLatin1Char('\\'));
}

} // namespace

// Dots are removed and the rest is read as one int: "1.7.10" against "1.8.0" is 1710 against 180,
// so -1. Digits that overflow an int fail toInt and so count as newer.
int p_CompareVersions(const QString& ppOldVer, const QString& ppNewVer)
{
    QString oldVer = ppOldVer;
    QString newVer = ppNewVer;
    oldVer.remove(QLatin1Char('.'));
    newVer.remove(QLatin1Char('.'));
    bool okOld = false;
    bool okNew = false;
    const int oldNum = oldVer.toInt(&okOld);
    const int newNum = newVer.toInt(&okNew);
    // An unreadable side never reads as equal or older; an empty required version therefore always
    // means the new one is newer.
    if (!okOld || !okNew)
        return 1;
    if (newNum < oldNum)
        return -1;
    return newNum == oldNum ? 0 : 1;
}

// The sign is the reverse of p_CompareVersions' argument order: "5/2013" against "4/2013" gives
// -1. An invalid text throws out of monthStart to the caller.
int p_CompareMonthVersions(const QString& pVerze1, const QString& pVerze2)
{
    const QDate first = monthStart(pVerze1);
    const QDate second = monthStart(pVerze2);
    if (first > second)
        return -1;
    return first == second ? 0 : 1;
}

// Blankness is tested on the trimmed text but the kept parts are joined as given: {"a", " ", "b "}
// gives "a, b ".
QString p_JoinNonEmpty(const QStringList& pParts)
{
    QStringList kept;
    for (const QString& part : pParts)
        if (!part.trimmed().isEmpty())
            kept << part;
    return kept.join(QStringLiteral(", "));
}

QString p_JoinNonEmpty(std::initializer_list<QString> pParts) { return p_JoinNonEmpty(QStringList(pParts)); }

// Verze "8.1" with Datum D gives "nová verze: 8.1, D"; the "datum" prefix appears only when the
// date is the first part that is present.
QString p_BuildVersionText(const QString& pVerze, const QString& pVydani, const QString& pDatum)
{
    QString text;
    if (!pVerze.isEmpty())
        text = u8("nová verze: %1").arg(pVerze);
    if (!pVydani.isEmpty())
        text = text.isEmpty() ? pVydani : text + QStringLiteral(", ") + pVydani;
    if (!pDatum.isEmpty())
        text = text.isEmpty() ? QStringLiteral("datum %1").arg(pDatum) : text + QStringLiteral(", ") + pDatum;
    return text;
}

// The replacement ignores case and covers every occurrence, and what it inserts is always
// lower-case "zhevor" followed by pYear.
QString p_ArchiveNameForYear(const QString& pDbName, const QString& pYear)
{
    if (pDbName.isEmpty() || pYear.isEmpty())
        return {};
    // Only a Windows-style name folds case as a whole; a POSIX folder keeps
    // its case, or the archive beside "/Data/zhevor.fdb" would never be found.
    QString name = qd::lowerDatabaseName(pDbName);
    name.replace(QStringLiteral("zhevor."), QStringLiteral("zhevor") + pYear + QStringLiteral("."),
        Qt::CaseInsensitive);
    return name;
}

// The server and port come back joined as "server/port" and go before a ':'; a local name gives
// just the file in the main database's folder.
QString p_ArchiveScanName(const QString& pMainName, int pYear)
{
    QString server;
    QString port;
    QString path;
    p_SplitServerPath(pMainName, server, port, path);
    if (!port.isEmpty())
        server += QLatin1Char('/') + port;
    QString folder;
    p_ExtractDirPart(path, folder);
    const qsizetype sep = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // The extension counts only when its dot follows the last separator of either kind, so a dot
    // in a folder name gives none; with no dot, -1 is never greater than sep.
    const QString extension = dot > sep ? path.mid(dot).toLower() : QString();
    const QString file = folder + QStringLiteral("zhevor") + QString::number(pYear) + extension;
    return server.isEmpty() ? file : server + QLatin1Char(':') + file;
}

// One backslash in either name makes the comparison ignore case: "C:\A.GDB" equals "c:\a.gdb", but
// "/d/A.fdb" and "/d/a.fdb" differ.
bool p_SameDatabaseName(const QString& pName1, const QString& pName2)
{
    const bool windows = pName1.contains(QLatin1Char('\\')) || pName2.contains(QLatin1Char('\\'));
    return pName1.compare(pName2, windows ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0;
}

TLauncherMode p_SelectMode(const QString& pDbMyrkNazev)
{
    return pDbMyrkNazev.isEmpty() ? TLauncherMode::lmMain : TLauncherMode::lmMyrk;
}

// A version text shorter than five characters gives fewer characters, or an empty text, which
// p_ServerVersionSupported refuses.
QString p_ServerVersionNumber(const QString& pServerVersion) { return pServerVersion.mid(4, 5); }

bool p_ServerVersionSupported(const QString& pServerVersion)
{
    const QString number = p_ServerVersionNumber(pServerVersion);
    return !number.isEmpty() && !number.startsWith(QLatin1Char('0')) && !number.startsWith(QLatin1Char('1'));
}

QString p_ServerGateMessage(const QString& pServer, const QString& pPhone)
{
    // A server that is blank after trimming gets the general text without the computer's name.
    if (!pServer.trimmed().isEmpty())
        return u8("Na počítači ") + pServer
            + u8(" používáte nepodporovanou verzi FireBirdu, pro kterou není tato aktualizace určena.")
            + u8(" Tuto aktualizaci spusťte na počítači ") + pServer
            + u8(". Pro úspěšnou aktualizaci databáze ZHEVOR")
            + u8(" je potřeba mít nainstalovanou správnou verzi Firebirdu 2.0.0 a vyšší.")
            + u8(" V případě potíží prosím kontaktujte technickou podporu na tel. čísle ") + pPhone
            + QStringLiteral(".");
    return u8("Používáte nepodporovanou verzi FireBirdu, pro kterou není tato aktualizace určena. Pro "
              "úspěšnou "
              "aktualizaci databáze ZHEVOR je potřeba mít nainstalovanou správnou verzi Firebirdu 2.0.0 a "
              "vyšší. "
              "V případě potíží prosím kontaktujte technickou podporu na tel. čísle ")
        + pPhone + QStringLiteral(".");
}

QString p_ServerUnknownMessage(const QString& pPhone)
{
    return u8("Nepodařilo se ověřit verzi databáze, kontaktujte prosím technickou podporu na tel. čísle ")
        + pPhone + QStringLiteral(".");
}

// An empty DbMin never fails; a state whose PlainVersion is empty (no plain version) fails, since
// the comparison returns 1 for it.
bool p_DbMinGateFails(const TDbUpgradeState& pState, const QString& pDbMin)
{
    return !pDbMin.isEmpty() && p_CompareVersions(pState.PlainVersion, pDbMin) > 0;
}

TDbHeld p_DbHeldUnreadable(const QString& pVersion, const QString& pError)
{
    return { p_VersionStateOf(pVersion), true, pError };
}

bool p_DbUpgradeUnfinished(const TDbUpgradeState& pState)
{
    return pState.owes() || pState.Kind == TDbVersionKind::dvPost;
}

// An empty pRequired also offers the upgrade, because p_CompareVersions returns 1 for it.
bool p_DbUpgradeOffered(const TDbHeld& pHeld, const QString& pRequired)
{
    return p_CompareVersions(pHeld.state.PlainVersion, pRequired) > 0 || pHeld.unreadable
        || p_DbUpgradeUnfinished(pHeld.state);
}

QString p_HeldVersionText(const TDbHeld& pHeld)
{
    // An unreadable state shows its raw Version through p_ShownVersionUnread instead of
    // shownVersion.
    return pHeld.unreadable ? p_ShownVersionUnread(pHeld.state.Version) : pHeld.state.shownVersion();
}

QString p_ArchiveUnopenedText(const TArchiveScanFailure& pArchive)
{
    return u8("archiv roku %1 (%2) nelze otevřít").arg(QString::number(pArchive.Year), pArchive.DbName);
}

QString p_ArchivesUnopenedRowText(
    const QString& pHeldVersion, const std::vector<TArchiveScanFailure>& pArchives)
{
    QStringList years;
    for (const TArchiveScanFailure& archive : pArchives)
        years << QString::number(archive.Year);
    // One archive gives the singular wording with its year; several give the plural with the years
    // joined by ", ".
    const QString which = years.size() == 1 ? u8("archiv roku %1").arg(years.first())
                                            : u8("archivy let %1").arg(years.join(QStringLiteral(", ")));
    return u8("stará verze: %1 (%2 nelze otevřít)").arg(pHeldVersion, which);
}

QString p_ArchivesUnopenedMessage(const std::vector<TArchiveScanFailure>& pArchives, bool pWithReason)
{
    QStringList sentences;
    for (const TArchiveScanFailure& archive : pArchives) {
        QString text = p_ArchiveUnopenedText(archive);
        // The text from p_ArchiveUnopenedText is never empty, so its first character always exists
        // to be upper-cased.
        text[0] = text[0].toUpper();
        text += u8(", je třeba spustit aktualizaci databáze.");
        // The reason is trimmed and added only when asked for and not blank; the sentences are
        // then joined by single spaces.
        if (pWithReason && !archive.Reason.trimmed().isEmpty())
            text += QLatin1Char(' ') + archive.Reason.trimmed();
        sentences << text;
    }
    return sentences.join(QLatin1Char(' '));
}

QString p_DbMinGateMessage(const QString& pHeldVersion, const QString& pDbMin, const QString& pPhone)
{
    return u8("Tato aktualizace není určena pro verzi databáze %1!\r\nProvedte aktualizaci databaze na verzi "
              "%2 "
              "nebo kontaktujte technickou podporu na telefonním čísle ")
               .arg(pHeldVersion, pDbMin)
        + pPhone + QStringLiteral(".");
}

// Checks the whole file before any value is read from it; the empty result covers both a readable
// file and a path where nothing exists at all.
QString p_UpdateDescriptionError(const QString& pPath)
{
    const QByteArray path = QFile::encodeName(pPath);
    const QString cannotRead = u8("Soubor %1 nelze přečíst: %2.");
    struct stat st { };
    // stat follows links; when it fails with ENOENT and lstat fails too there is no entry at all,
    // which counts as a missing file, while a dangling link falls through to the error text.
    if (::stat(path.constData(), &st) != 0) {
        const int error = errno;
        struct stat link { };
        // Missing altogether: every value reads as its default.
        if (error == ENOENT && ::lstat(path.constData(), &link) != 0)
            return {};
        return cannotRead.arg(pPath, fileErrorText(error));
    }
    // Runs before open, so a folder gets its own reason and a FIFO or device is refused without
    // being opened.
    if (!S_ISREG(st.st_mode))
        return cannotRead.arg(
            pPath, S_ISDIR(st.st_mode) ? fileErrorText(EISDIR) : u8("nejde o obyčejný soubor"));
    // O_CLOEXEC keeps the descriptor out of the programs the launcher starts, and O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return cannotRead.arg(pPath, fileErrorText(errno));
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // An interrupted read is retried; any other failure takes errno before close can change
        // it.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            return cannotRead.arg(pPath, fileErrorText(error));
        }
        if (got == 0)
            break;
        bytes.append(buffer, got);
    }
    ::close(fd);

    // The same choice of encoding as the INI reader: a UTF-8 byte-order mark
    // makes the file UTF-8, else it is WIN1250.
    static const QByteArray kBom("\xEF\xBB\xBF");
    const bool utf8 = bytes.startsWith(kBom);
    const QByteArrayView text = QByteArrayView(bytes).sliced(utf8 ? kBom.size() : 0);
    qsizetype start = 0;
    for (int line = 1; start <= text.size(); ++line) {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0)
            end = text.size();
        const QString error = lineDecodingError(text.sliced(start, end - start), utf8);
        if (!error.isEmpty())
            return cannotRead.arg(pPath, u8("řádek %1 %2").arg(line).arg(error));
        start = end + 1;
    }
    return {};
}

QString p_UpdateDescriptionMessage(const QString& pReason)
{
    return pReason
        + u8("\r\n\r\nBez popisu aktualizace nelze určit, co se má aktualizovat. Aktualizace nebude "
             "provedena; opravte nebo znovu zkopírujte složku aktualizace.");
}

QString p_UpdateDescriptionStatus()
{
    return u8("Aktualizace nebyla provedena: popis aktualizace Keslin.ini nelze přečíst.");
}

QString p_NoConnectionMessage()
{
    return u8("Není nastavené připojení k hlavní databázi (soubor Zhevor.gdb)!\r\n\r\nObvyklé umístění u "
              "nesíťové instalace je:\r\nC:\\Program Files\\Queltar\\Zhevor\\Zhevor.gdb");
}

QString p_ProductGateMessage(const QString& pProduct, const QString& pRequired, const QString& pHeld)
{
    return u8(
        "Nová verze programu %1 je určena pro minimální verzi databáze %2!\r\n\r\nNelze provést aktualizaci "
        "programu protože aktuální verze databáze je %3.")
        .arg(pProduct, pRequired, pHeld);
}

QString p_DowngradeQuestion(const QString& pProduct, const QString& pInstalled, const QString& pOffered)
{
    // pProduct fills both %1 and %4, since each placeholder takes one argument.
    return u8("Původní verze programu %1 (%2) je pravděpodobně novější než verze obsažená v aktualizaci (%3)!"
              "\r\n\r\nPřejete si přesto provést aktualizaci programu %4?")
        .arg(pProduct, pInstalled, pOffered, pProduct);
}

// Every TProductStep value has exactly one entry in kProducts, so the throw is reached only for a
// value outside the enum.
const TProductInfo& p_ProductInfo(TProductStep pStep)
{
    for (const TProductInfo& info : kProducts)
        if (info.step == pStep)
            return info;
    throw std::logic_error("unknown product step");
}

QStringList p_RavnelArgs() { return { QStringLiteral("-s") }; }

// "/SILENT" always comes first; the template path is added as one element whenever pWithTemplate
// is set, even when it is empty.
QStringList p_InstallerArgs(bool pWithTemplate, const QString& pTemplatePath)
{
    QStringList args { QStringLiteral("/SILENT") };
    if (pWithTemplate)
        args << pTemplatePath;
    return args;
}

// A present value without a quote or control character is returned as it stands, even an empty
// one; otherwise "/opt/vrix" gives "/opt/vrix/SABLONA/" and "C:\VRIX8\" gives "C:\VRIX8\SABLONA\".
QString p_TemplatePathFrom(const QString& pProductFolder, const std::optional<QString>& pSblPath)
{
    if (pSblPath) {
        bool usable = true;
        for (const QChar c : *pSblPath)
            if (c == QLatin1Char('"') || c.category() == QChar::Other_Control)
                usable = false;
        if (usable)
            return *pSblPath;
    }
    return p_JoinFolder(pProductFolder, QStringLiteral("SABLONA"))
        + (posixFolder(pProductFolder) ? "/" : "\\");
}

// "" gives pName; "/a/" and "/a" both give "/a/x" for pName "x"; "C:\a" gives "C:\a\x".
QString p_JoinFolder(const QString& pFolder, const QString& pName)
{
    if (pFolder.isEmpty())
        return pName;
    if (pFolder.endsWith(QLatin1Char('/')) || pFolder.endsWith(QLatin1Char('\\')))
        return pFolder + pName;
    return pFolder + (posixFolder(pFolder) ? QStringLiteral("/") : QStringLiteral("\\")) + pName;
}

QString p_FindFileNoCase(const QString& pFolder, const QString& pName)
{
    // A name with '/' would reach outside pFolder, so it finds nothing.
    if (pFolder.isEmpty() || pName.isEmpty() || pName.contains(QLatin1Char('/')))
        return {};
    const QDir dir(pFolder);
    if (!dir.exists())
        return {};
    // isFile follows links, so an exact name that links to a regular file is returned; otherwise
    // the listing is scanned in name order and the first case-insensitive match that is a file
    // wins.
    const QFileInfo exact(dir.filePath(pName));
    if (exact.isFile())
        return exact.filePath();
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo& entry : entries)
        if (entry.fileName().compare(pName, Qt::CaseInsensitive) == 0 && entry.isFile())
            return entry.filePath();
    return {};
}

QString p_FindProgramNoCase(const QString& pFolder, const QString& pName)
{
    const QString path = p_FindFileNoCase(pFolder, pName);
    // access checks with the real user and group of the process; a file found but not executable
    // gives an empty result, as if it were missing.
    if (path.isEmpty() || ::access(QFile::encodeName(path).constData(), X_OK) != 0)
        return {};
    return path;
}

QStringList p_DeleteDatFiles(const QString& pFolder)
{
    QStringList deleted;
    const QByteArray folder = QFile::encodeName(pFolder);
    // O_DIRECTORY makes the open fail unless pFolder is a folder; on success fdopendir owns dirFd,
    // so closedir closes it later, and only the failure path closes it by hand.
    const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return deleted;
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return deleted;
    }
    QStringList names;
    // All names are collected before any deletion, so deleting does not disturb readdir; sorting
    // fixes the order of the returned names.
    while (const dirent* entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name.endsWith(QStringLiteral(".dat"), Qt::CaseInsensitive))
            names << name;
    }
    names.sort();
    for (const QString& name : names) {
        const QByteArray raw = QFile::encodeName(name);
        struct stat st { };
        // Checked on the entry itself, relative to the opened folder, so a
        // link or a folder named *.dat is never followed or emptied.
        if (::fstatat(dirFd, raw.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        // A failed unlink is skipped quietly: that file stays and is left out of the result.
        if (::unlinkat(dirFd, raw.constData(), 0) == 0)
            deleted << name;
    }
    ::closedir(dir);
    return deleted;
}

QString p_DbUpgradeInProgressText(const QString& pHolder)
{
    // An empty holder gives the text without the parenthesis.
    return pHolder.isEmpty() ? u8("Probíhá aktualizace databáze")
                             : u8("Probíhá aktualizace databáze (%1)").arg(pHolder);
}

QString p_DbUpgradeInProgressStatus(const QString& pHolder)
{
    return p_DbUpgradeInProgressText(pHolder)
        + u8(". Databáze se nyní nepoužije a nic se nenabízí; spusťte aktualizaci znovu, až ta probíhající "
             "skončí.");
}
