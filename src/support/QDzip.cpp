/*
 * Zips a single file, a folder or mask-chosen files into a new archive, and unzips whole archives,
 * single entries or mask-chosen entries, all through libzip. Each public call runs its body inside
 * guarded. The helpers throw ZipFailure with a Czech detail, and the overwrite question throws
 * Cancelled; guarded turns either into false and shows a box only for failures. Writing opens the
 * archive with create and truncate, adds entries with addFile or addDirectory and commits with
 * finish; reading lists and checks every entry with listEntries before extract writes any of them.
 * The quiet forms share the helpers but go through zipQuiet, which returns a cause text instead of
 * showing anything.
 */
#include "support/QDzip.h"

#include "all/QDfunc/QDFuncClass.h"
#include "all/QDfunc/QDfunc.h"
#include "support/QDStr.h"
#include "support/QDSysText.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <zip.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <set>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A failure with its detail text for the error box.
class ZipFailure : public std::runtime_error {
public:
    // Keeps the text twice: as a QString for the box, and in what() as a standard string, so a
    // plain catch of std::exception still has it.
    explicit ZipFailure(const QString& detail)
        : std::runtime_error(detail.toStdString())
        , detail_(detail)
    {
    }
    const QString& detail() const { return detail_; }

private:
    QString detail_;
};

// The overwrite question was answered No: the call ends quietly.
struct Cancelled { };

// unzip picks the verb of the heading; trimmed drops the trailing line breaks when detail is
// empty.
void showFailure(bool unzip, const QString& detail)
{
    p_ErrorBox(QStringLiteral("Chyba při %1 souborů!\r\n\r\n%2")
                   .arg(unzip ? QStringLiteral("rozbalování") : QStringLiteral("komprimování"), detail)
                   .trimmed());
}

// Returns body's own result when it ends normally. Cancelled gives false with no box; ZipFailure
// shows its detail and any other standard exception shows its what() text, each once, and then
// false comes back.
template <typename Body> bool guarded(bool unzip, Body body)
{
    try {
        return body();
    } catch (const Cancelled&) {
        return false;
    } catch (const ZipFailure& e) {
        showFailure(unzip, e.detail());
    } catch (const std::exception& e) {
        showFailure(unzip, QString::fromUtf8(e.what()));
    }
    return false;
}

QString folderWithSeparator(const QString& folder) { return EnsureSuffix(QStringLiteral("/"), folder); }

// Asks only when the archive file already exists. Any answer other than Yes throws Cancelled
// before the archive is opened, so the old file stays untouched and guarded ends the call without
// a box.
void askOverwrite(const QString& zipName)
{
    if (!QFileInfo::exists(zipName))
        return;
    if (p_QuestionBox(QStringLiteral("Soubor archivu již existuje:\r\n") + zipName
            + QStringLiteral("\r\n\r\nChcete soubor přepsat?"))
        != IDYES)
        throw Cancelled {};
}

// Deleter for ZipPtr: zip_discard frees the handle without writing, so an archive given up halfway
// through a throw is never written.
struct ZipCloser {
    void operator()(zip_t* z) const
    {
        if (z)
            zip_discard(z);
    }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

QString zipErrorText(zip_t* z) { return QString::fromUtf8(zip_strerror(z)); }

// zip_open with the archive's name and libzip's reason in the failure.
ZipPtr openArchive(const QString& zipName, int flags)
{
    int err = 0;
    zip_t* z = zip_open(QFile::encodeName(zipName).constData(), flags, &err);
    if (!z) {
        // A failed zip_open gives only a code in err, not a handle, so the text comes from a
        // temporary zip_error_t, which must be finished again.
        zip_error_t ze;
        zip_error_init_with_code(&ze, err);
        const QString text = QString::fromUtf8(zip_error_strerror(&ze));
        zip_error_fini(&ze);
        throw ZipFailure(QStringLiteral("%1: %2").arg(zipName, text));
    }
    return ZipPtr(z);
}

// ZIP_TRUNCATE replaces an existing archive instead of adding to it.
ZipPtr openForWriting(const QString& zipName) { return openArchive(zipName, ZIP_CREATE | ZIP_TRUNCATE); }

void addFile(zip_t* z, const QString& path, const QString& entryName)
{
    // Start 0 and length 0 take the whole file; libzip reads it when the archive is closed, not
    // here.
    zip_source_t* src = zip_source_file(z, QFile::encodeName(path).constData(), 0, 0);
    if (!src)
        throw ZipFailure(QStringLiteral("%1: %2").arg(path, zipErrorText(z)));
    const zip_int64_t index
        = zip_file_add(z, entryName.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    // A source that zip_file_add refused still belongs to the caller and must be freed; on success
    // the archive owns it. ZIP_FL_OVERWRITE replaces an entry of the same name.
    if (index < 0) {
        zip_source_free(src);
        throw ZipFailure(QStringLiteral("%1: %2").arg(path, zipErrorText(z)));
    }
    // Level 0 asks for the method's default level.
    if (zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0)
        throw ZipFailure(zipErrorText(z));
}

// zip_close writes the archive and frees the handle on success, so the pointer is released rather
// than discarded. On failure the handle stays valid and ZipPtr discards it.
void finish(ZipPtr& z)
{
    if (zip_close(z.get()) != 0)
        throw ZipFailure(zipErrorText(z.get()));
    z.release();
}

// Splits on "||" and drops empty pieces: "*.txt||||*.log" gives two masks, and "||" gives none.
QStringList splitMask(const QString& mask)
{
    QStringList parts;
    for (const QString& part : mask.split(QStringLiteral("||")))
        if (!part.isEmpty())
            parts << part;
    return parts;
}

// Case is ignored by lowering both sides; an empty name never matches.
bool matchesMask(const QString& mask, const QString& name)
{
    return !name.isEmpty() && qd::wildcardMatch(mask.toLower(), name.toLower());
}

// The folder's whole content, names relative to it. Sorted, so the archive
// lists its entries the same way every time; links are left out, the
// archive carries the folder's own files.
void addDirectory(zip_t* z, const QString& directory)
{
    const QDir base(directory);
    QStringList files, folders;
    // Hidden and system entries are included, and each name is stored relative to the base with
    // "/" separators.
    QDirIterator it(directory, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo fi = it.fileInfo();
        if (fi.isSymLink())
            continue;
        (fi.isDir() ? folders : files) << base.relativeFilePath(fi.filePath());
    }
    files.sort();
    folders.sort();
    // Only empty folders get an entry of their own; every other folder appears through the paths
    // of its files.
    for (const QString& folder : std::as_const(folders))
        if (QDir(base.filePath(folder))
                .isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            zip_dir_add(z, folder.toUtf8().constData(), ZIP_FL_ENC_UTF_8);
    for (const QString& file : std::as_const(files))
        addFile(z, base.filePath(file), file);
}

// ---- Quiet runs: the reason of a failure in Czech.

QString zipErrorCause(zip_error_t* error)
{
    // Checked in this order: the cancel and memory codes, then an operating-system error number,
    // then libzip's text mapped by p_CauseOfLibraryText. An unmapped code n ends as "chyba
    // knihovny zip č. n".
    const int code = zip_error_code_zip(error);
    if (code == ZIP_ER_CANCELLED)
        return QStringLiteral("přerušeno uživatelem");
    if (code == ZIP_ER_MEMORY)
        return QStringLiteral("nedostatek paměti");
    if (zip_error_system_type(error) == ZIP_ET_SYS && zip_error_code_system(error) != 0)
        return p_SystemErrorText(zip_error_code_system(error));
    const QString text = QString::fromUtf8(zip_error_strerror(error));
    const QString cause = p_CauseOfLibraryText(text);
    return cause.isEmpty() ? QStringLiteral("chyba knihovny zip č. %1").arg(code) : cause;
}

// user is the TZipRun given to zipQuiet, and done is libzip's fraction of the writing.
void progressCallback(zip_t*, double done, void* user)
{
    const auto* run = static_cast<const TZipRun*>(user);
    if (run->OnProgress)
        run->OnProgress(done);
}

// A nonzero return makes libzip stop writing; zip_close then fails with ZIP_ER_CANCELLED, which
// zipErrorCause reports as cancelled by the user.
int cancelCallback(zip_t*, void* user)
{
    const auto* run = static_cast<const TZipRun*>(user);
    return run->Cancelled && run->Cancelled() ? 1 : 0;
}

// Opens pZipName anew, lets fill add the entries and writes the archive;
// empty on success, else the cause. libzip writes a temporary file beside
// the archive and renames it at the end, so a failure leaves no archive.
QString zipQuiet(const QString& zipName, const TZipRun& run, const std::function<QString(zip_t*)>& fill)
{
    // A failed open reports only a code, not a handle, so the cause is read from a temporary
    // zip_error_t.
    int err = 0;
    zip_t* raw = zip_open(QFile::encodeName(zipName).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!raw) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, err);
        const QString cause = zipErrorCause(&ze);
        zip_error_fini(&ze);
        return cause;
    }
    ZipPtr z(raw);
    // 0.005 asks for a progress call at each further half percent. The run goes through libzip's
    // void pointer and is only read, through const, in the callbacks.
    zip_register_progress_callback_with_state(
        raw, 0.005, progressCallback, nullptr, const_cast<TZipRun*>(&run));
    zip_register_cancel_callback_with_state(raw, cancelCallback, nullptr, const_cast<TZipRun*>(&run));
    // A failure text from fill, or a ZipFailure, returns early and ZipPtr discards the handle, so
    // nothing is written. The cause then comes from the archive's own error, not from the
    // exception's text.
    try {
        const QString failure = fill(raw);
        if (!failure.isEmpty())
            return failure;
    } catch (const ZipFailure&) {
        return zipErrorCause(zip_get_error(raw));
    }
    // Closing is where libzip reads the files and writes the archive, so progress, cancel and a
    // full disk all show up here.
    if (zip_close(raw) != 0)
        return zipErrorCause(zip_get_error(raw));
    z.release();
    // Mode is applied after the archive is written. If chmod fails, the archive is removed and the
    // system error is returned, so no archive remains with other bits.
    if (run.Mode >= 0
        && ::chmod(QFile::encodeName(zipName).constData(), static_cast<mode_t>(run.Mode)) != 0) {
        const int e = errno;
        ::unlink(QFile::encodeName(zipName).constData());
        return p_SystemErrorText(e);
    }
    return {};
}

// ---- Reading.

ZipPtr openForReading(const QString& zipName, const QString& directory)
{
    // Both the archive and the target folder must exist; the folder is not created here.
    if (!QFileInfo(zipName).isFile())
        throw ZipFailure(QStringLiteral("Nenalezen soubor archivu %1").arg(zipName));
    if (!QFileInfo(directory).isDir())
        throw ZipFailure(QStringLiteral("Nenalezen cílový adresář %1").arg(directory));
    return openArchive(zipName, ZIP_RDONLY);
}

// One archive entry: its index for zip_fopen_index, its name with unified separators, the
// non-empty parts of that name, and whether it names a folder (a trailing "/").
struct Entry {
    zip_uint64_t index = 0;
    QString name; // with "/" separators
    QStringList parts;
    bool directory = false;
};

// Every entry of the archive, refusing the archive when one of them could
// land outside the target folder.
std::vector<Entry> listEntries(zip_t* z)
{
    std::vector<Entry> entries;
    const zip_int64_t count = zip_get_num_entries(z, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        // ZIP_FL_ENC_GUESS lets libzip decide the stored name's encoding and hand back UTF-8.
        const char* raw = zip_get_name(z, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
        if (!raw)
            throw ZipFailure(zipErrorText(z));
        Entry e;
        e.index = static_cast<zip_uint64_t>(i);
        e.name = QString::fromUtf8(raw);
        // Backslashes count as separators, so "a\b.txt" lands in folder a, and the checks below
        // see them as separators too.
        e.name.replace(QLatin1Char('\\'), QLatin1Char('/'));
        e.directory = e.name.endsWith(QLatin1Char('/'));
        e.parts = e.name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        // Refused: a leading "/", a name with no parts, a drive such as "C:x" (a colon at index
        // 1), and any "." or ".." part; "a/../b" fails on its middle part.
        bool bad = e.name.startsWith(QLatin1Char('/')) || e.parts.isEmpty()
            || (e.name.size() >= 2 && e.name.at(1) == QLatin1Char(':'));
        for (const QString& part : std::as_const(e.parts))
            bad = bad || part == QLatin1String("..") || part == QLatin1String(".");
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        // Unix entries keep their file mode in the upper 16 bits of the external attributes; a
        // symbolic link there refuses the archive too.
        if (zip_file_get_external_attributes(z, e.index, 0, &opsys, &attributes) == 0
            && opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK)
            bad = true;
        // One bad entry throws before the list is returned, so the callers write nothing from such
        // an archive.
        if (bad)
            throw ZipFailure(
                QStringLiteral("Archiv obsahuje nepřípustný název souboru: %1").arg(QString::fromUtf8(raw)));
        entries.push_back(e);
    }
    return entries;
}

// Creates each missing folder below root, refusing links on the way.
QString makeFolders(const QString& root, const QStringList& parts)
{
    // lstat does not follow a link, so a link where a folder is expected fails the S_ISDIR test
    // and is never walked through; an existing real folder is kept.
    QString path = root;
    for (const QString& part : parts) {
        path += QLatin1Char('/') + part;
        const QByteArray native = QFile::encodeName(path);
        struct stat st { };
        if (::lstat(native.constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                throw ZipFailure(QStringLiteral("Nelze vytvořit adresář %1").arg(path));
            continue;
        }
        if (::mkdir(native.constData(), 0777) != 0)
            throw ZipFailure(QStringLiteral("Nelze vytvořit adresář %1: %2")
                                 .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    }
    // Returns the deepest folder, or root itself for an empty parts list.
    return path;
}

void extract(zip_t* z, const Entry& e, const QString& directory)
{
    QString root = directory;
    // Trailing separators are dropped, but a lone "/" is kept, so the paths built below get
    // exactly one "/" between parts.
    while (root.size() > 1 && root.endsWith(QLatin1Char('/')))
        root.chop(1);
    if (e.directory) {
        makeFolders(root, e.parts);
        return;
    }
    // A file's folder is every part but the last: "a/b/c.txt" creates root/a and root/a/b, then
    // writes root/a/b/c.txt.
    const QString folder = makeFolders(root, e.parts.mid(0, e.parts.size() - 1));
    const QString target = folder + QLatin1Char('/') + e.parts.constLast();
    zip_file_t* in = zip_fopen_index(z, e.index, 0);
    if (!in)
        throw ZipFailure(QStringLiteral("%1: %2").arg(e.name, zipErrorText(z)));
    // O_NOFOLLOW refuses a link already standing at the target; an existing plain file is
    // truncated and rewritten.
    const int fd = ::open(
        QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        zip_fclose(in);
        throw ZipFailure(QStringLiteral("Nelze zapsat soubor %1: %2")
                             .arg(target, QString::fromLocal8Bit(std::strerror(errno))));
    }
    char buffer[64 * 1024];
    bool ok = true;
    // Copies in 64 KiB blocks until zip_fread returns 0; a negative value is a read error.
    for (;;) {
        const zip_int64_t n = zip_fread(in, buffer, sizeof buffer);
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        zip_int64_t done = 0;
        // write may take only part of a block, so the rest is written again; EINTR retries without
        // counting anything.
        while (done < n) {
            const ssize_t w = ::write(fd, buffer + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok)
            break;
    }
    const QString readError = ok ? QString() : QString::fromUtf8(zip_file_strerror(in));
    zip_fclose(in);
    // close can report a deferred write error, so its failure counts as well.
    if (::close(fd) != 0)
        ok = false;
    if (!ok)
        throw ZipFailure(QStringLiteral("Nelze zapsat soubor %1 %2").arg(target, readError).trimmed());
}

} // namespace

// The entry takes the file's own name, without its folders.
bool TQDZip::p_ZipFile(const QString& pZipName, const QString& pFile)
{
    return guarded(false, [&] {
        if (!QFileInfo(pFile).isFile())
            throw ZipFailure(QStringLiteral("Nenalezen soubor %1").arg(pFile));
        askOverwrite(pZipName);
        ZipPtr z = openForWriting(pZipName);
        addFile(z.get(), pFile, QFileInfo(pFile).fileName());
        finish(z);
        return true;
    });
}

bool TQDZip::p_ZipDirectory(const QString& pZipName, const QString& pDirectory)
{
    return guarded(false, [&] {
        if (!QFileInfo(pDirectory).isDir())
            throw ZipFailure(QStringLiteral("Nenalezen adresář %1").arg(pDirectory));
        askOverwrite(pZipName);
        ZipPtr z = openForWriting(pZipName);
        addDirectory(z.get(), pDirectory);
        finish(z);
        return true;
    });
}

bool TQDZip::p_ZipFileMask(const QString& pZipName, const QString& pMask, const QString& pDirectory)
{
    return guarded(false, [&] {
        const QString folder = folderWithSeparator(pDirectory);
        if (pMask.isEmpty())
            throw ZipFailure(QStringLiteral("Není definována maska pro výběr souborů"));
        if (!QFileInfo(folder).isDir())
            throw ZipFailure(QStringLiteral("Nenalezen adresář %1").arg(folder));
        askOverwrite(pZipName);
        ZipPtr z = openForWriting(pZipName);
        // The std::set drops a file matched by several masks and keeps the names sorted.
        std::set<QString> names;
        // Only the folder's own entries are looked at, not its subfolders; directories are skipped
        // below.
        const QFileInfoList entries = QDir(folder).entryInfoList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& mask : splitMask(pMask))
            for (const QFileInfo& fi : entries)
                if (!fi.isDir() && matchesMask(mask, fi.fileName()))
                    names.insert(fi.fileName());
        if (names.empty()) {
            finish(z);
            throw ZipFailure(QStringLiteral("Nenalezeny žádné soubory s maskou %1").arg(pMask));
        }
        for (const QString& name : names)
            addFile(z.get(), folder + name, name);
        finish(z);
        return true;
    });
}

bool TQDZip::p_UnZip(const QString& pZipName, const QString& pDirectory)
{
    return guarded(true, [&] {
        // listEntries checks the whole archive first, so a refused name stops the call before any
        // entry is written.
        ZipPtr z = openForReading(pZipName, pDirectory);
        for (const Entry& e : listEntries(z.get()))
            extract(z.get(), e, pDirectory);
        return true;
    });
}

bool TQDZip::p_UnZipFile(const QString& pZipName, const QString& pDirectory, const QString& pFile)
{
    if (pFile.isEmpty())
        return p_UnZip(pZipName, pDirectory);
    return guarded(true, [&] {
        ZipPtr z = openForReading(pZipName, pDirectory);
        // Compared exactly and with case, after the same backslash swap the entries had; a folder
        // entry must be given with its trailing "/".
        QString wanted = pFile;
        wanted.replace(QLatin1Char('\\'), QLatin1Char('/'));
        for (const Entry& e : listEntries(z.get())) {
            if (e.name == wanted) {
                extract(z.get(), e, pDirectory);
                return true;
            }
        }
        throw ZipFailure(QStringLiteral("Soubor %1 v archivu neexistuje").arg(pFile));
    });
}

bool TQDZip::p_UnZipFileMask(const QString& pZipName, const QString& pDirectory, const QString& pMask)
{
    return guarded(true, [&] {
        if (pMask.isEmpty())
            throw ZipFailure(QStringLiteral("Není definována maska pro výběr souborů"));
        ZipPtr z = openForReading(pZipName, pDirectory);
        const QStringList masks = splitMask(pMask);
        // Each mask is matched against the whole entry path, folders included, not just its last
        // part.
        for (const Entry& e : listEntries(z.get()))
            for (const QString& mask : masks)
                if (matchesMask(mask, e.name))
                    extract(z.get(), e, pDirectory);
        return true;
    });
}

QString TQDZip::p_ZipDirectoryQuiet(const QString& pZipName, const QString& pDirectory, const TZipRun& pRun)
{
    // Checked before the archive is opened, so a missing folder leaves any existing archive in
    // place.
    if (!QFileInfo(pDirectory).isDir())
        return QStringLiteral("složka %1 neexistuje").arg(pDirectory);
    return zipQuiet(pZipName, pRun, [&](zip_t* z) {
        addDirectory(z, pDirectory);
        return QString();
    });
}

QString TQDZip::p_ZipFileQuiet(
    const QString& pZipName, const QString& pFile, const QString& pEntryName, const TZipRun& pRun)
{
    if (!QFileInfo(pFile).isFile())
        return QStringLiteral("soubor %1 neexistuje").arg(pFile);
    return zipQuiet(pZipName, pRun, [&](zip_t* z) {
        // An empty pEntryName falls back to the file's own name.
        addFile(z, pFile, pEntryName.isEmpty() ? QFileInfo(pFile).fileName() : pEntryName);
        return QString();
    });
}
