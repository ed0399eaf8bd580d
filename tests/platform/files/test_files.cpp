/*
 * Tests the platform file helpers. privateTempDir makes $TMPDIR/qd-<euid> at mode 0700, and falls
 * back to a suffixed sibling when that path is a symlink or a folder others can enter.
 * setProgramPath keeps the link name it is given and resolves bare names through PATH. The
 * remaining tests cover the computer and user names, writeFileAtomically's replace-and-mode rules,
 * and resolveFileIgnoringCase, which matches only the last path element. Tests that change TMPDIR
 * or PATH do it through ScopedEnv over a TempDir.
 */
#include "platform/files/atomicfile.h"
#include "platform/files/files.h"
#include "tests/support/testenv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qd::platform;

namespace {

// lstat, not stat, so a symlink reports its own mode (S_ISLNK) and not its target's. A missing
// path gives 0, which fails both the S_ISDIR check and the mode checks.
mode_t modeOf(const QString& path)
{
    struct stat st{};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

// The name expected under TMPDIR is "qd-" followed by the effective user id, e.g. qd-1000 for uid
// 1000.
QString ownFolderName()
{
    return QString("qd-%1").arg(::geteuid());
}

TEST(PrivateTempDir, CreatedPrivateAndReused)
{
    qdtest::TempDir base;
    qdtest::ScopedEnv env("TMPDIR", base.path());
    const QString dir = privateTempDir();
    EXPECT_EQ(dir, base.file(ownFolderName()));
    EXPECT_TRUE(S_ISDIR(modeOf(dir)));
    EXPECT_EQ(modeOf(dir) & 07777, 0700u);
    // A second call returns the same folder instead of making a new one.
    EXPECT_EQ(privateTempDir(), dir);
}

TEST(PrivateTempDir, RefusesAPlantedSymlink)
{
    qdtest::TempDir base;
    qdtest::TempDir elsewhere;
    qdtest::ScopedEnv env("TMPDIR", base.path());
    const QString fixed = base.file(ownFolderName());
    ::chmod(QFile::encodeName(elsewhere.path()).constData(), 0700);

    // The link's target is a 0700 folder the user owns, so only its being a link can cause the
    // refusal.
    ASSERT_TRUE(QFile::link(elsewhere.path(), fixed));
    const QString dir = privateTempDir();
    EXPECT_NE(dir, fixed);
    EXPECT_FALSE(dir.startsWith(elsewhere.path()));
    // The fallback is a sibling named qd-<euid>- plus a suffix, still under TMPDIR.
    EXPECT_TRUE(dir.startsWith(base.path() + "/" + ownFolderName() + "-"));
    EXPECT_TRUE(S_ISDIR(modeOf(dir)));
    EXPECT_EQ(modeOf(dir) & 07777, 0700u);
    EXPECT_TRUE(S_ISLNK(modeOf(fixed))); // left alone, never followed
    // The target stays empty, so nothing was created through the link.
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
}

TEST(PrivateTempDir, RefusesAFolderOthersCanEnter)
{
    qdtest::TempDir base;
    qdtest::ScopedEnv env("TMPDIR", base.path());
    const QString fixed = base.file(ownFolderName());
    ASSERT_TRUE(QDir().mkdir(fixed));
    ::chmod(QFile::encodeName(fixed).constData(), 0755);
    // Mode 0755 is rejected even on the user's own folder.
    const QString dir = privateTempDir();
    EXPECT_NE(dir, fixed);
    EXPECT_EQ(modeOf(dir) & 07777, 0700u);
}

TEST(ProgramPath, KeepsTheLinkNameAndItsFolder)
{
    qdtest::TempDir dir;
    QDir().mkpath(dir.file("real"));
    QDir().mkpath(dir.file("package"));
    {
        QFile real(dir.file("real/ravnel"));
        ASSERT_TRUE(real.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QFile::link(dir.file("real/ravnel"), dir.file("package/Ravnel.exe")));

    const QString old = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    // A relative path containing "." and ".." is given while the current folder is dir. The result
    // is absolute and normalized, but the link Ravnel.exe is not resolved to real/ravnel. The
    // current folder is restored before any check, so a failure cannot leave it changed.
    setProgramPath("./package/../package/Ravnel.exe");
    QDir::setCurrent(old);
    EXPECT_EQ(programPath(), dir.file("package/Ravnel.exe"));
    EXPECT_EQ(programDir(), dir.file("package"));

    setProgramPath(dir.file("package/Ravnel.exe"));
    EXPECT_EQ(programDir(), dir.file("package"));

    // Never set (or set to nothing): the running executable.
    setProgramPath("");
    // An empty path falls back to the target of /proc/self/exe.
    EXPECT_EQ(programPath(), QFileInfo("/proc/self/exe").symLinkTarget());
}

TEST(ProgramPath, BareNameIsFoundInPath)
{
    qdtest::TempDir dir;
    const QString exe = dir.file("Keslin.exe");
    {
        QFile f(exe);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // The file is made executable for its owner before the PATH search.
    QFile::setPermissions(exe, QFile::ReadOwner | QFile::ExeOwner);
    qdtest::ScopedEnv path("PATH", dir.path() + ":/usr/bin:/bin");
    setProgramPath("Keslin.exe");
    EXPECT_EQ(programDir(), dir.path());
    // Reset, so later tests see the default program path.
    setProgramPath("");
}

TEST(Names, ComputerAndUser)
{
    const QString host = computerName();
    EXPECT_FALSE(host.isEmpty());
    // Only the short name is expected, with no domain part after a dot.
    EXPECT_FALSE(host.contains('.'));
    EXPECT_EQ(userName(), QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name));
    EXPECT_FALSE(desktopDir().isEmpty());
}

TEST(AtomicWrite, ReplacesContentAndMode)
{
    qdtest::TempDir dir;
    const QString path = dir.file("a.txt");
    writeFileAtomically(path, "one", 0600);
    EXPECT_EQ(modeOf(path) & 0777, 0600u);
    ::chmod(QFile::encodeName(path).constData(), 0640);
    // The trailing true keeps the file's existing mode 0640 instead of applying 0600.
    writeFileAtomically(path, "two", 0600, true);
    EXPECT_EQ(modeOf(path) & 0777, 0640u);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("two"));
    // Hidden entries are listed too, so this shows no temporary file from the write is left
    // behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"a.txt"});
    // A missing parent folder is not created; the write throws FilesError.
    EXPECT_THROW(writeFileAtomically(dir.file("missing/a.txt"), "x", 0600), FilesError);
}

} // namespace

namespace {

// The file is created empty and closed when f goes out of scope.
void touch(const QString& path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
}

TEST(ResolveFileIgnoringCase, ExistingMissingAndAmbiguousNames)
{
    qdtest::TempDir dir;
    touch(dir.file("Zhevor.gdb"));
    touch(dir.file("ARCH.GDB"));
    // This name shares the prefix but must not match arch.gdb.
    touch(dir.file("arch.gdb.bak"));
    touch(dir.file("Dup.txt"));
    // Dup.txt and DUP.txt differ only by case, which makes dup.txt ambiguous.
    touch(dir.file("DUP.txt"));

    // An existing name is kept as it is.
    EXPECT_EQ(resolveFileIgnoringCase(dir.file("Zhevor.gdb")), dir.file("Zhevor.gdb"));
    // A built lower-case name finds the one entry equal ignoring case.
    EXPECT_EQ(resolveFileIgnoringCase(dir.file("zhevor.gdb")), dir.file("Zhevor.gdb"));
    EXPECT_EQ(resolveFileIgnoringCase(dir.file("arch.gdb")), dir.file("ARCH.GDB"));
    // Two candidates: nothing is guessed.
    EXPECT_EQ(resolveFileIgnoringCase(dir.file("dup.txt")), dir.file("dup.txt"));
    // No candidate, a missing folder, an empty name: unchanged.
    EXPECT_EQ(resolveFileIgnoringCase(dir.file("none.gdb")), dir.file("none.gdb"));
    EXPECT_EQ(resolveFileIgnoringCase(dir.file("nope/zhevor.gdb")), dir.file("nope/zhevor.gdb"));
    EXPECT_EQ(resolveFileIgnoringCase(QString()), QString());
    // Folders are never matched ignoring case, only the file name.
    EXPECT_EQ(resolveFileIgnoringCase(dir.path().toUpper() + "/zhevor.gdb"), dir.path().toUpper() + "/zhevor.gdb");
}

} // namespace
