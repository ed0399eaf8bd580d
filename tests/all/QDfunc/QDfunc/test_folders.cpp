/*
 * Tests folder and file helpers against real temporary folders from qdtest::TempDir. The helpers
 * check and normalize folder names, fall back to the program folder, find a temporary and a
 * desktop folder, delete files by mask, create nested folders, test whether a folder is empty and
 * cut the folder part from a path. Several routines take the folder by reference, so the tests
 * check both the returned result and how the text changed, mostly by an added trailing separator.
 * Windows-style paths are included to show what the routines do with them here.
 */
#include "all/QDfunc/QDfunc.h"

#include "platform/files/files.h"
#include "tests/support/testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// Creates or truncates a one-byte file. A failed ASSERT inside this void helper only returns from
// the helper, not from the calling test.
void touch(const QString& path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write("x");
}

TEST(DirExists, Table)
{
    qdtest::TempDir dir;
    struct Case {
        QString folder;
        bool exists;
        QString after;
    };
    // An empty name fails and stays empty. Any other name gets a trailing separator whether or not
    // it exists: a backslash for backslash paths and a slash otherwise. The UNC share name is
    // expected to be reported as existing.
    const Case cases[] = {
        { QString(), false, QString() },
        { dir.path(), true, dir.path() + u'/' },
        { dir.path() + u'/', true, dir.path() + u'/' },
        { dir.file(QStringLiteral("missing")), false, dir.file(QStringLiteral("missing/")) },
        { QStringLiteral("\\\\srv\\share"), true, QStringLiteral("\\\\srv\\share\\") },
        { QStringLiteral("C:\\Data"), false, QStringLiteral("C:\\Data\\") },
    };
    for (const Case& c : cases) {
        QString folder = c.folder;
        EXPECT_EQ(p_DirExists(folder), c.exists) << c.folder.toStdString();
        EXPECT_EQ(folder, c.after) << c.folder.toStdString();
    }
}

TEST(CheckDir, MissingFolderBecomesProgramFolder)
{
    qdtest::TempDir dir;
    QString folder = dir.path();
    // An existing folder passes and gains a trailing slash.
    EXPECT_TRUE(p_CheckDir(folder));
    EXPECT_EQ(folder, dir.path() + u'/');

    folder = dir.file(QStringLiteral("missing"));
    // A missing folder fails and is replaced by the program folder with a trailing slash, while an
    // empty name fails and stays empty.
    EXPECT_FALSE(p_CheckDir(folder));
    EXPECT_EQ(folder, qd::platform::programDir() + u'/');

    folder.clear();
    EXPECT_FALSE(p_CheckDir(folder));
    EXPECT_TRUE(folder.isEmpty());
}

TEST(GetTempDir, PrivateFolderWithSeparator)
{
    qdtest::TempDir dir;
    // TMPDIR points into the temporary folder for this test's scope, so the returned folder must
    // lie inside it, exist and end with a slash.
    qdtest::ScopedEnv tmp("TMPDIR", dir.path());
    QString folder;
    p_GetTempDir(folder);
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_TRUE(folder.endsWith(u'/'));
    EXPECT_TRUE(folder.startsWith(dir.path())) << folder.toStdString();
    EXPECT_TRUE(QFileInfo(folder).isDir());
}

TEST(DeleteFiles, MaskReadOnlyAndFolders)
{
    qdtest::TempDir dir;
    // The names cover mask case, a hidden file, a read-only file, a name without an extension and
    // a non-matching extension; sub.log is a folder that matches the mask.
    for (const char* name : { "a.log", "b.LOG", "c.txt", ".hidden.log", "ro.log", "noext" })
        touch(dir.file(QString::fromUtf8(name)));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sub.log")));
    // Owner-read only, so this file must survive the pass without the third flag set.
    QFile::setPermissions(dir.file(QStringLiteral("ro.log")), QFileDevice::ReadOwner);

    // The mask matches regardless of case and includes hidden files; the third argument decides
    // whether read-only files are deleted too.
    EXPECT_TRUE(p_DeleteFiles(dir.path(), QStringLiteral("*.log"), false));
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("a.log"))));
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("b.LOG"))));
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral(".hidden.log"))));
    EXPECT_TRUE(QFileInfo::exists(dir.file(QStringLiteral("ro.log")))); // read-only stays without the flag
    EXPECT_TRUE(QFileInfo(dir.file(QStringLiteral("sub.log"))).isDir()); // folders stay
    EXPECT_TRUE(QFileInfo::exists(dir.file(QStringLiteral("c.txt"))));

    EXPECT_TRUE(p_DeleteFiles(dir.path(), QStringLiteral("*.log"), true));
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("ro.log"))));

    // "*.*" takes every file, also one without an extension.
    EXPECT_TRUE(p_DeleteFiles(dir.path() + u'/', QStringLiteral("*.*"), false));
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("noext"))));
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("c.txt"))));
    EXPECT_TRUE(QFileInfo(dir.file(QStringLiteral("sub.log"))).isDir());

    // A missing folder makes the call return false.
    EXPECT_FALSE(p_DeleteFiles(dir.file(QStringLiteral("missing")), QStringLiteral("*.*"), true));
}

TEST(DeleteFiles, SymlinkGoesTargetStays)
{
    qdtest::TempDir dir;
    qdtest::TempDir other;
    touch(other.file(QStringLiteral("target.log")));
    // The link target is read-only and lives in another folder, so deleting with the flag set must
    // remove only the link and leave the target and its permissions as they were.
    QFile::setPermissions(other.file(QStringLiteral("target.log")), QFileDevice::ReadOwner);
    ASSERT_TRUE(QFile::link(other.file(QStringLiteral("target.log")), dir.file(QStringLiteral("link.log"))));
    EXPECT_TRUE(p_DeleteFiles(dir.path(), QStringLiteral("*.log"), true));
    EXPECT_FALSE(QFileInfo(dir.file(QStringLiteral("link.log"))).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(other.file(QStringLiteral("target.log"))));
    // The target's permissions were not touched through the link.
    EXPECT_FALSE(QFile::permissions(other.file(QStringLiteral("target.log"))) & QFileDevice::WriteOwner);
    QFile::setPermissions(
        other.file(QStringLiteral("target.log")), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

TEST(CreateDirPath, Table)
{
    qdtest::TempDir dir;
    const QString cwd = QDir::currentPath();
    touch(dir.file(QStringLiteral("file")));

    // Each of these is false: an empty name, a top-level /ab, and a folder that already exists.
    EXPECT_FALSE(p_CreateDirPath(QString()));
    EXPECT_FALSE(p_CreateDirPath(QStringLiteral("/ab")));
    EXPECT_FALSE(p_CreateDirPath(dir.path())); // already there

    const QString deep = dir.file(QStringLiteral("a/b/c"));
    EXPECT_TRUE(p_CreateDirPath(deep));
    EXPECT_TRUE(QFileInfo(deep).isDir());
    // The routine must leave the process's current folder as it found it.
    EXPECT_EQ(QDir::currentPath(), cwd);

    // A level that cannot be made: reported, not claimed.
    EXPECT_FALSE(p_CreateDirPath(dir.file(QStringLiteral("file/x/y"))));

    // A Windows drive path names nothing here and creates nothing.
    QDir scratch(dir.path());
    // The current folder is moved into the scratch folder, so a relative folder made from the
    // drive path would appear there; afterwards only a and file may remain.
    QDir::setCurrent(dir.path());
    EXPECT_FALSE(p_CreateDirPath(QStringLiteral("C:\\Data\\Nove")));
    QDir::setCurrent(cwd);
    EXPECT_EQ(scratch.entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 2); // "a" and "file"
}

TEST(CreateDirPath, LongPath)
{
    qdtest::TempDir dir;
    QString path = dir.path();
    // Adds levels until the path passes 600 characters, so creation must work for a long nested
    // path.
    while (path.size() < 600)
        path += QStringLiteral("/abcdefghij");
    EXPECT_TRUE(p_CreateDirPath(path));
    EXPECT_TRUE(QFileInfo(path).isDir());
}

TEST(DirIsEmpty, Table)
{
    qdtest::TempDir dir;
    // A new temporary folder is empty; a missing folder is not reported as empty.
    EXPECT_TRUE(p_DirIsEmpty(dir.path()));
    EXPECT_FALSE(p_DirIsEmpty(dir.file(QStringLiteral("missing"))));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("empty")));
    EXPECT_TRUE(p_DirIsEmpty(dir.file(QStringLiteral("empty"))));
    EXPECT_FALSE(p_DirIsEmpty(dir.path())); // only an empty subfolder
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("hidden")));
    // A folder holding only a hidden file counts as not empty.
    touch(dir.file(QStringLiteral("hidden/.x")));
    EXPECT_FALSE(p_DirIsEmpty(dir.file(QStringLiteral("hidden"))));
}

TEST(GetDesktopDir, PlatformDesktop)
{
    // Starts from a stale value to check that the output is replaced by the platform desktop
    // folder.
    QString folder = QStringLiteral("stale");
    p_GetDesktopDir(folder);
    EXPECT_EQ(folder, qd::platform::desktopDir());
}

TEST(ExtractDirPart, Table)
{
    // The folder part keeps its trailing separator. When the path holds a slash, the cut falls
    // after the last slash and later backslashes are ignored. A bare file name or an empty path
    // gives an empty folder, and the stale output is overwritten.
    const std::pair<const char*, const char*> cases[] = {
        { "C:\\Data\\zhevor.gdb", "C:\\Data\\" },
        { "/var/db/zhevor.fdb", "/var/db/" },
        { "srv:/var/db/zhevor.fdb", "srv:/var/db/" },
        { "C:\\Data/sub\\x.gdb", "C:\\Data/" }, // "/" wins when the path holds one
        { "zhevor.gdb", "" },
        { "", "" },
    };
    for (const auto& [path, folder] : cases) {
        QString result = QStringLiteral("stale");
        p_ExtractDirPart(QString::fromUtf8(path), result);
        EXPECT_EQ(result, QString::fromUtf8(folder)) << path;
    }
}

} // namespace
