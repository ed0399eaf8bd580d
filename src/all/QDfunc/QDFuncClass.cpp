/*
 * POSIX implementations of file, process and shell helpers that keep the calling conventions of
 * the Windows-style TQDFunc interface. wildcardMatch and fileAttributes supply the mask test and
 * the fa* attribute bits. folderEntries combines them into sorted listings, which
 * QD_AdvBuildFileList walks folder by folder, filtering each entry by the requested attribute
 * rule. ProcessExists compares against the platform process list, and both shell functions expand
 * %NAME% references with expandEnvironmentRefs before starting a program or passing a file or URL
 * to the desktop. Window handles and show commands are accepted and ignored.
 */
#include "all/QDfunc/QDFuncClass.h"

#include "all/QDfunc/QDfunc.h"
#include "all/QDfunc/qdexception.h"
#include "platform/process/process.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace qd {

// start is a 1-based index into text. In the mask, ? matches any one character, * matches any run
// including none, and every other character matches only itself.
bool wildcardMatch(const QString& mask, const QString& text, int start)
{
    if (mask.isEmpty())
        throw qd::Exception(QStringLiteral("Hledaný text nesmí být prázdný!"));
    if (mask == QLatin1String("*"))
        return true;
    if (text.isEmpty())
        return false;
    // This check comes after the "*" and empty-text shortcuts, so those two cases never throw for
    // a bad start.
    if (start < 1 || start > text.size())
        throw qd::Exception(QStringLiteral("Index je mimo rozsah!"));

    // Iterative matching with one backtrack point per "*": no recursion depth
    // to worry about on long paths.
    const QStringView t = QStringView(text).mid(start - 1);
    // starAt holds the last * seen in mask, and starText holds where in t that star began. On a
    // mismatch the star absorbs one more character and matching resumes after it. For example,
    // with mask "a*c" and text "abbc": a matches, the * is noted at s=1, c fails against b twice
    // with starText moving on each time, then c matches at s=3 and the mask is used up.
    qsizetype m = 0, s = 0, starAt = -1, starText = 0;
    while (s < t.size()) {
        // A * in the mask is excluded here so that it is never compared as a literal character.
        if (m < mask.size() && (mask[m] == QLatin1Char('?') || (mask[m] != QLatin1Char('*') && mask[m] == t[s]))) {
            ++m;
            ++s;
        } else if (m < mask.size() && mask[m] == QLatin1Char('*')) {
            starAt = m++;
            starText = s;
        } else if (starAt >= 0) {
            m = starAt + 1;
            s = ++starText;
        } else {
            return false;
        }
    }
    // Trailing stars match the empty rest, so "ab*" matches "ab".
    while (m < mask.size() && mask[m] == QLatin1Char('*'))
        ++m;
    return m == mask.size();
}

int fileAttributes(const QString& path)
{
    struct stat st {};
    const QByteArray native = QFile::encodeName(path);
    // lstat is used so that the link itself is seen; a path that cannot be read gives 0, meaning
    // no attributes at all.
    if (::lstat(native.constData(), &st) != 0)
        return 0;
    int attr = 0;
    // A link gets faSymLink plus the kind of its target. When the target cannot be stat'ed, the
    // link's own mode remains and the link counts as faSysFile.
    if (S_ISLNK(st.st_mode)) {
        attr |= faSymLink;
        struct stat target {};
        if (::stat(native.constData(), &target) == 0)
            st = target;
    }
    if (S_ISDIR(st.st_mode))
        attr |= faDirectory;
    else if (S_ISREG(st.st_mode))
        attr |= faArchive;
    else
        attr |= faSysFile; // devices, sockets, pipes
    // The file is read-only only when nobody (owner, group or others) has write permission; the
    // process's own access is not checked.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        attr |= faReadOnly;
    const QString name = QFileInfo(path).fileName();
    // A leading dot marks a name hidden, and "." and ".." are never hidden.
    if (name.startsWith(QLatin1Char('.')) && name != QLatin1String(".") && name != QLatin1String(".."))
        attr |= faHidden;
    return attr;
}

QString expandEnvironmentRefs(const QString& text)
{
    // A name is at least one character and contains neither % nor =, so "%%" is left as it is.
    static const QRegularExpression ref(QStringLiteral("%([^%=]+)%"));
    QString out;
    qsizetype pos = 0;
    auto it = ref.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        out += QStringView(text).mid(pos, m.capturedStart() - pos);
        const QByteArray name = m.captured(1).toLocal8Bit();
        // An unset variable leaves its %NAME% reference unchanged in the output; text between
        // matches is copied verbatim.
        if (const char* value = std::getenv(name.constData()))
            out += QString::fromLocal8Bit(value);
        else
            out += m.captured(0);
        pos = m.capturedEnd();
    }
    out += QStringView(text).mid(pos);
    return out;
}

} // namespace qd

namespace {

bool inGroup(const char* groupName)
{
    const group* g = ::getgrnam(groupName);
    if (!g)
        return false;
    // The effective group is checked first because the supplementary list need not include it.
    if (::getegid() == g->gr_gid)
        return true;
    // With a zero size, getgroups returns only the count. The second call may return fewer groups,
    // so got bounds the loop.
    const int n = ::getgroups(0, nullptr);
    if (n <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    const int got = ::getgroups(n, groups.data());
    for (int i = 0; i < got; ++i) {
        if (groups[static_cast<size_t>(i)] == g->gr_gid)
            return true;
    }
    return false;
}

// The search finds normal entries always and hidden, system and directory
// entries only when the search attributes ask for them.
bool passesSearchAttributes(int entryAttr, int searchAttr)
{
    // For example, searchAttr faDirectory gives exclude = faHidden|faSysFile|faVolumeID, so
    // directories pass and hidden entries do not. An entry with only faArchive or faReadOnly
    // passes any search.
    const int exclude = ~searchAttr & (faHidden | faSysFile | faVolumeID | faDirectory);
    return (entryAttr & exclude) == 0;
}

void splitFolderAndMask(const QString& path, QString& folder, QString& mask)
{
    const qsizetype sep = qMax(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    folder = sep >= 0 ? path.left(sep + 1) : QString();
    mask = path.mid(sep + 1);
}

struct Entry {
    QString name;
    int attr = 0;
    qint64 size = 0;
    QDateTime time;
};

// All entries of a folder matching mask, "." and ".." included, sorted by
// name so lists come out the same on every run.
std::vector<Entry> folderEntries(const QString& folder, const QString& mask, bool windowsStyle)
{
    std::vector<Entry> out;
    // An empty folder lists the current directory, and a missing folder lists nothing.
    QDir dir(folder.isEmpty() ? QStringLiteral(".") : folder);
    if (!dir.exists())
        return out;
    // "*.*" of the original platform also finds names without a dot.
    const QString filter = (mask.isEmpty() || mask == QLatin1String("*.*")) ? QStringLiteral("*") : mask;
    dir.setNameFilters({filter});
    QDir::Filters filters = QDir::AllEntries | QDir::Hidden | QDir::System;
    // Windows-style paths match names regardless of case, and POSIX paths match with case.
    if (!windowsStyle)
        filters |= QDir::CaseSensitive;
    dir.setFilter(filters);
    dir.setSorting(QDir::Unsorted);
    QFileInfoList infos = dir.entryInfoList();
    // Plain character order, not the locale's collation: the same list on
    // every machine.
    const Qt::CaseSensitivity cs = windowsStyle ? Qt::CaseInsensitive : Qt::CaseSensitive;
    std::sort(infos.begin(), infos.end(), [cs](const QFileInfo& a, const QFileInfo& b) {
        return a.fileName().compare(b.fileName(), cs) < 0;
    });
    for (const QFileInfo& fi : infos) {
        Entry e;
        e.name = fi.fileName();
        // Attributes come from fileAttributes, so links and dot names follow the same rules as in
        // direct calls.
        e.attr = qd::fileAttributes(fi.filePath());
        e.size = fi.isFile() ? fi.size() : 0;
        e.time = fi.lastModified();
        out.push_back(std::move(e));
    }
    return out;
}

} // namespace

bool TQDFunc::QD_IsWindowsAdmin()
{
    // This is true for root or for a member of any of the three groups; RunningAsAdmin counts only
    // root.
    return ::geteuid() == 0 || inGroup("sudo") || inGroup("wheel") || inGroup("admin");
}

bool TQDFunc::RunningAsAdmin() { return ::geteuid() == 0; }

bool TQDFunc::QD_AdvBuildFileList(const QString& Path, int Attr, QStringList* Files,
                                  TQDAttributeMatch AttributeMatch, TQDFileListOptions Options,
                                  const QString& SubfoldersMask, const TQDFileMatchFunc& FileMatchFunc)
{
    if (!Files)
        throw qd::Exception(QStringLiteral("QD_AdvBuildFileList: není zadán seznam souborů."));

    QString firstFolder, mask;
    splitFolderAndMask(Path, firstFolder, mask);
    const bool windowsStyle = qd::isWindowsStylePath(Path);
    const QString sep = windowsStyle ? QStringLiteral("\\") : QStringLiteral("/");
    // Only the exact and superset rules narrow which hidden, system and directory entries are
    // seen; the other rules search with faAnyFile.
    const int searchAttr = (AttributeMatch == amExact || AttributeMatch == amSuperSetOf) ? Attr : faAnyFile;

    QStringList folders{firstFolder};
    if (Options.testFlag(flRecursive)) {
        // folders grows while it is walked by index, so subfolders are collected breadth-first,
        // each with its trailing separator.
        for (qsizetype i = 0; i < folders.size(); ++i) {
            const QString current = folders[i];
            for (const Entry& e : folderEntries(current, QStringLiteral("*.*"), windowsStyle)) {
                if ((e.attr & faDirectory) && e.name != QLatin1String(".") && e.name != QLatin1String(".."))
                    folders << current + e.name + sep;
            }
        }
    }

    for (const QString& folder : std::as_const(folders)) {
        // The subfolder mask is tested against the whole folder path. An empty first folder
        // matches only the mask "*", and an empty mask throws.
        if (Options.testFlag(flMaskedSubfolders) && !qd::wildcardMatch(SubfoldersMask, folder, 1))
            continue;
        for (const Entry& e : folderEntries(folder, mask, windowsStyle)) {
            if (!passesSearchAttributes(e.attr, searchAttr))
                continue;
            bool take = false;
            switch (AttributeMatch) {
            case amAny:
                take = true;
                break;
            case amExact:
                take = e.attr == Attr;
                break;
            case amSubSetOf:
                take = (e.attr & Attr) == Attr;
                break;
            case amSuperSetOf:
                take = (e.attr & ~Attr) == 0;
                break;
            case amCustom:
                // Without a match function, amCustom takes nothing.
                take = FileMatchFunc && FileMatchFunc(Attr, TQDSearchRec{e.name, e.attr, e.size, e.time});
                break;
            }
            if (take)
                Files->append(Options.testFlag(flFullNames) ? folder + e.name : e.name);
        }
    }
    // The result is always true; a folder that cannot be listed shows only as fewer names.
    return true;
}

bool TQDFunc::ProcessExists(const QString& exeFileName)
{
    // Only ASCII letters fold, as the original comparison did; folders of a
    // POSIX path keep their case.
    auto upperAscii = [](const QString& s) {
        QString out = s;
        for (QChar& ch : out) {
            if (ch >= QLatin1Char('a') && ch <= QLatin1Char('z'))
                ch = QChar(ch.unicode() - 32);
        }
        return out;
    };
    auto samePath = [&](const QString& a, const QString& b) {
        // Windows-style paths are compared wholly case-folded; POSIX paths need exactly the same
        // folder, and only the file name is folded.
        if (qd::isWindowsStylePath(a))
            return upperAscii(a) == upperAscii(b);
        const QFileInfo fa(a), fb(b);
        return fa.path() == fb.path() && upperAscii(fa.fileName()) == upperAscii(fb.fileName());
    };
    // A name without any separator is compared with process names. A path is compared with each
    // process's executable path, skipping processes whose path is unknown.
    const bool bareName = !exeFileName.contains(QLatin1Char('/')) && !exeFileName.contains(QLatin1Char('\\'));
    const QString wanted = upperAscii(exeFileName);
    for (const auto& p : qd::platform::listProcesses()) {
        if (bareName) {
            if (upperAscii(p.name) == wanted)
                return true;
        } else if (!p.exePath.isEmpty() && samePath(exeFileName, p.exePath)) {
            return true;
        }
    }
    return false;
}

bool TQDFunc::QD_ShellExec(QWidget* /*Wnd*/, const QString& Operation, const QString& FileName,
                           const QStringList& Parameters, const QString& Directory, int /*ShowCommand*/)
{
    const QString op = Operation.trimmed().toLower();
    // Only an empty operation, "open" or "runas" is accepted, and "runas" takes the same path as
    // "open".
    if (!op.isEmpty() && op != QLatin1String("open") && op != QLatin1String("runas"))
        return false;
    const QString file = qd::expandEnvironmentRefs(FileName);
    const QFileInfo fi(file);
    // An executable regular file is started in Directory without waiting, and the result tells
    // only whether it started.
    if (fi.isFile() && fi.isExecutable()) {
        qd::platform::StartOptions options;
        options.wait = false;
        options.workingDir = Directory;
        return qd::platform::startProcess(file, Parameters, options).started;
    }
    // Documents and addresses go to the program the desktop associates
    // with them; they take no arguments.
    if (!Parameters.isEmpty())
        return false;
    // An existing path becomes a file URL; anything else must parse strictly as a URL with a
    // scheme.
    const QUrl url = fi.exists() ? QUrl::fromLocalFile(fi.absoluteFilePath()) : QUrl(file, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return false;
    return QDesktopServices::openUrl(url);
}

bool TQDFunc::QD_ShellExecAndWait(const QString& FileName, const QStringList& Parameters, const QString& Verb,
                                  int /*CmdShow*/, const QString& Directory)
{
    // The verb rule is the same as in QD_ShellExec.
    const QString verb = Verb.trimmed().toLower();
    if (!verb.isEmpty() && verb != QLatin1String("open") && verb != QLatin1String("runas"))
        return false;
    const QString file = qd::expandEnvironmentRefs(FileName);
    if (file.isEmpty())
        return false;
    qd::platform::StartOptions options;
    options.wait = true;
    options.keepGuiAlive = true;
    options.workingDir = Directory;
    // The call waits for the program's end with keepGuiAlive set. The result tells whether the
    // program started, not how it ended.
    return qd::platform::startProcess(file, Parameters, options).started;
}
