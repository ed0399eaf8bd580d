// TQDFunc: the wildcard comparison, the file-list builder, the process test
// and starting programs with and without waiting.

#include "all/QDfunc/QDFuncClass.h"

#include "all/QDfunc/qdexception.h"
#include "platform/msgbox/msgbox.h"
#include "platform/process/process.h"
#include "tests/support/testenv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>

namespace {

// Creates missing parent folders first, so callers can name files deep in new subfolders.
void touch(const QString& path, const QByteArray& content = "x")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// A small program that records its arguments, one per line, and its folder.
QString argsRecorder(const qdtest::TempDir& dir, const QString& name, int sleepSeconds = 0)
{
    // The script overwrites args.txt beside itself with its working folder, then appends each
    // argument on its own line. printf '%s\n' writes arguments holding spaces, quotes or leading
    // dashes verbatim.
    const QString path = dir.file(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    QTextStream s(&f);
    s << "#!/bin/sh\n";
    if (sleepSeconds > 0)
        s << "sleep " << sleepSeconds << "\n";
    s << "out=\"$(dirname \"$0\")/args.txt\"\n"
      << "pwd > \"$out\"\n"
      << "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$out\"; done\n";
    s.flush();
    f.close();
    // Without the owner execute bit the shebang script could not be started.
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
    return path;
}

QStringList readLines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // The file ends with a newline, so split leaves an empty last element that is dropped. An
    // unreadable file gives an empty list.
    QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

TEST(Wildcard, Table)
{
    // The cases show that "*" matches any run, including an empty one, and "?" exactly one
    // character. The whole text must be consumed ("aXXbYYcd" fails), and case matters ("c:\data"
    // against "C:\Data").
    struct Case {
        const char* mask;
        const char* text;
        bool matches;
    } cases[] = {
        {"C:\\Data\\*\\", "C:\\Data\\2012\\", true},
        {"c:\\data\\*", "C:\\Data\\x\\", false},
        {"*", "", true},
        {"*", "anything", true},
        {"a*", "", false},
        {"?", "a", true},
        {"?", "ab", false},
        {"a*b*c", "aXXbYYc", true},
        {"a*b*c", "aXXbYYcd", false},
        {"*.sql", "zhevor_upd_1.4.9_1.5.0.sql", true},
        {"/data/*/zaloha/", "/data/2012/zaloha/", true},
        {"/data/*/zaloha/", "/data/2012/jine/", false},
        {"**x", "abx", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qd::wildcardMatch(QString::fromUtf8(c.mask), QString::fromUtf8(c.text)), c.matches)
            << c.mask << " / " << c.text;
    // The start index is 1-based: 2 starts at "b" of "abc", so "b*" matches "bc".
    EXPECT_TRUE(qd::wildcardMatch("b*", "abc", 2));
}

// An empty mask throws, and so does a start index outside 1..length, where 4 and 0 are both out of
// range for "abc".
TEST(Wildcard, Errors)
{
    try {
        qd::wildcardMatch("", "abc");
        FAIL();
    } catch (const qd::Exception& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Hledaný text nesmí být prázdný!"));
    }
    try {
        qd::wildcardMatch("a", "abc", 4);
        FAIL();
    } catch (const qd::Exception& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Index je mimo rozsah!"));
    }
    EXPECT_THROW(qd::wildcardMatch("a", "abc", 0), qd::Exception);
}

TEST(FileList, MasksOptionsAndAttributes)
{
    qdtest::TempDir dir;
    const QString root = dir.path() + "/pkg/";
    touch(root + "b.sql");
    touch(root + "a.sql");
    touch(root + "c.txt");
    touch(root + "Upper.SQL");
    touch(root + "sql/zhevor_upd_1.sql");
    touch(root + "sql/deep/zhevor_upd_2.sql");
    touch(root + "exe/x.sql");

    QStringList files;
    // Without options only the top folder is searched, names are bare, matching is case-sensitive
    // (Upper.SQL is left out), and the result is sorted even though b.sql was created first.
    EXPECT_TRUE(TQDFunc::QD_AdvBuildFileList(root + "*.sql", faAnyFile, &files));
    EXPECT_EQ(files, QStringList({"a.sql", "b.sql"})); // POSIX names keep their case

    files.clear();
    // flRecursive descends into subfolders, and flFullNames returns full paths. The expected order
    // lists a folder's own files before its subfolders, and subfolders by name (exe before sql,
    // sql before sql/deep).
    EXPECT_TRUE(TQDFunc::QD_AdvBuildFileList(root + "*.sql", faAnyFile, &files, amAny, flRecursive | flFullNames));
    EXPECT_EQ(files, QStringList({root + "a.sql", root + "b.sql", root + "exe/x.sql", root + "sql/zhevor_upd_1.sql",
                                  root + "sql/deep/zhevor_upd_2.sql"}));

    files.clear();
    EXPECT_TRUE(TQDFunc::QD_AdvBuildFileList(root + "*.sql", faAnyFile, &files, amAny,
                                             flRecursive | flFullNames | flMaskedSubfolders, root + "sql/*"));
    EXPECT_EQ(files, QStringList({root + "sql/zhevor_upd_1.sql", root + "sql/deep/zhevor_upd_2.sql"}));

    // Folders only: exact attributes of a directory ("." and ".." included).
    files.clear();
    EXPECT_TRUE(TQDFunc::QD_AdvBuildFileList(root + "*", faDirectory, &files, amExact));
    EXPECT_EQ(files, QStringList({".", "..", "exe", "sql"}));

    // Entries that carry the archive bit (plain files).
    files.clear();
    // amSubSetOf keeps entries whose attributes include faArchive, so folders are left out. The
    // sort puts Upper.SQL before a.sql because uppercase sorts first.
    EXPECT_TRUE(TQDFunc::QD_AdvBuildFileList(root + "*.*", faArchive, &files, amSubSetOf));
    EXPECT_EQ(files, QStringList({"Upper.SQL", "a.sql", "b.sql", "c.txt"}));

    // A custom rule decides; without its function nothing is taken.
    files.clear();
    EXPECT_TRUE(TQDFunc::QD_AdvBuildFileList(root + "*", 0, &files, amCustom));
    EXPECT_TRUE(files.isEmpty());
    EXPECT_TRUE(TQDFunc::QD_AdvBuildFileList(root + "*", 0, &files, amCustom, {}, {},
                                             [](int, const TQDSearchRec& r) { return r.Name.endsWith(".txt"); }));
    EXPECT_EQ(files, QStringList{"c.txt"});

    // A null output list throws qd::Exception instead of returning false.
    EXPECT_THROW(TQDFunc::QD_AdvBuildFileList(root + "*", 0, nullptr), qd::Exception);
}

// A copy of /bin/sleep under a distinctive name is found by bare name, by name in any case and by
// full path. The same name in another folder is not found.
TEST(ProcessTest, ByBareNameAndByPath)
{
    qdtest::TempDir dir;
    const QString path = dir.file("qdprocestest");
    ASSERT_TRUE(QFile::copy("/bin/sleep", path));
    EXPECT_FALSE(TQDFunc::ProcessExists("qdprocestest"));
    const auto r = qd::platform::startProcess(path, {"30"});
    ASSERT_TRUE(r.started);
    // Gives the child time to start, so it shows in the process list.
    QThread::msleep(200);
    EXPECT_TRUE(TQDFunc::ProcessExists("qdprocestest"));
    EXPECT_TRUE(TQDFunc::ProcessExists("QDPROCESTEST"));
    EXPECT_TRUE(TQDFunc::ProcessExists(path));
    EXPECT_FALSE(TQDFunc::ProcessExists(dir.path() + "/jinde/qdprocestest"));
    ::kill(r.pid, SIGKILL);
    ::waitpid(r.pid, nullptr, 0);
}

TEST(StartAndWait, ArgumentsReachTheProgramExactly)
{
    qdtest::TempDir dir;
    // Sets QD_TEST_FOLDER for this test only, so "%QD_TEST_FOLDER%" in the program path expands to
    // the temporary folder.
    qdtest::ScopedEnv env("QD_TEST_FOLDER", dir.path());
    const QString program = argsRecorder(dir, "instalace");
    // The arguments hold spaces, quotes, shell metacharacters, %VAR% and $VAR forms and an empty
    // string. Each must arrive unchanged: not split, expanded or dropped.
    const QStringList args{"-d", "C:\\Program Files\\Queltar\\Zhevor.gdb", "-p", "he slo\"; rm -rf /", "%TEMP%",
                           "$HOME", "", "/SILENT"};
    // The answerer records any message box, and a successful run must show none.
    qd::platform::ScopedAnswerer boxes;
    // %NAME% is expanded in the program path only.
    EXPECT_TRUE(TQDFunc::QD_ShellExecAndWait("%QD_TEST_FOLDER%/instalace", args, "", SW_SHOWNORMAL, dir.path()));
    const QStringList lines = readLines(dir.file("args.txt"));
    ASSERT_FALSE(lines.isEmpty());
    // Canonical paths are compared so that symlinks in the temporary path do not cause a mismatch.
    EXPECT_EQ(QFileInfo(lines[0]).canonicalFilePath(), QFileInfo(dir.path()).canonicalFilePath());
    EXPECT_EQ(lines.mid(1), args);
    EXPECT_TRUE(boxes.records().empty());
    Q_UNUSED(program);
}

TEST(StartAndWait, WaitsForTheEndAndFailsQuietly)
{
    qdtest::TempDir dir;
    const QString program = argsRecorder(dir, "pomaly", 1);
    qd::platform::ScopedAnswerer boxes;
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(TQDFunc::QD_ShellExecAndWait(program, {"hotovo"}));
    // The script sleeps one second, so at least 900 ms elapsed shows the call waited for its end,
    // with slack for timer granularity.
    EXPECT_GE(t.elapsed(), 900);
    EXPECT_EQ(readLines(dir.file("args.txt")).mid(1), QStringList{"hotovo"});

    // A missing program and the "print" verb both return false, and the last check confirms that
    // no message box was shown for either.
    EXPECT_FALSE(TQDFunc::QD_ShellExecAndWait(dir.file("neexistuje"), {}));
    EXPECT_FALSE(TQDFunc::QD_ShellExecAndWait(program, {}, "print"));
    EXPECT_TRUE(boxes.records().empty());
}

TEST(StartWithoutWaiting, StartsAnExecutable)
{
    qdtest::TempDir dir;
    const QString program = argsRecorder(dir, "rychly");
    // QD_ShellExec returns once the program has started, so the test then polls up to 5 seconds
    // until args.txt holds the folder line and one argument.
    EXPECT_TRUE(TQDFunc::QD_ShellExec(nullptr, "open", program, {"a b"}, dir.path(), SW_SHOWNORMAL));
    QElapsedTimer t;
    t.start();
    while (readLines(dir.file("args.txt")).size() < 2 && t.elapsed() < 5000)
        QThread::msleep(20);
    EXPECT_EQ(readLines(dir.file("args.txt")).mid(1), QStringList{"a b"});
    // A missing program makes the call return false.
    EXPECT_FALSE(TQDFunc::QD_ShellExec(nullptr, "open", dir.file("neexistuje"), {"x"}, "", SW_SHOWNORMAL));
}
