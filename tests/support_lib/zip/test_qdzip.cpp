/*
 * Tests the TQDZip archive functions on real archives in temporary folders. libzip is used
 * directly, both to check what the functions produce and to build archives with entry names the
 * functions never write. ScopedAnswerer intercepts message boxes: it answers with the queued
 * buttons and records each box's caption, text and default button. Tests therefore check both
 * return values and exactly which messages appeared. Covered are zipping a file, a folder and
 * masks, the overwrite question, extraction by name and by mask, and refusal of entries that would
 * land outside the target folder.
 */
#include "support/QDzip.h"

#include "platform/msgbox/msgbox.h"
#include "tests/support/testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <zip.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

using qd::platform::Button;
using qd::platform::ScopedAnswerer;

namespace {

using qdtest::readFile;
using qdtest::writeFile;

// Names and compression methods of the archive's entries.
QStringList entries(const QString& zipName, bool* allDeflate = nullptr)
{
    // Returns the sorted entry names, or one marker entry when the archive cannot be opened, so a
    // comparison fails visibly. allDeflate ends true only if every entry with data is deflated;
    // empty entries such as folder entries are skipped.
    QStringList names;
    int err = 0;
    zip_t* z = zip_open(QFile::encodeName(zipName).constData(), ZIP_RDONLY, &err);
    if (!z)
        return { "<cannot open>" };
    if (allDeflate)
        *allDeflate = true;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
        names << QString::fromUtf8(st.name);
        if (allDeflate && st.size > 0 && st.comp_method != ZIP_CM_DEFLATE)
            *allDeflate = false;
    }
    // zip_discard closes the read-only handle without writing anything back.
    zip_discard(z);
    // Sorting makes comparisons independent of the order of entries in the archive.
    names.sort();
    return names;
}

// An archive written by hand, for names our own zipping never makes.
void makeArchive(
    const QString& zipName, const QList<QPair<QByteArray, QByteArray>>& files, const QByteArray& link = {})
{
    int err = 0;
    // ZIP_TRUNCATE replaces any earlier archive at the path, so a loop can reuse one file name for
    // every case.
    zip_t* z = zip_open(QFile::encodeName(zipName).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    for (const auto& [name, data] : files) {
        // With a zero free flag libzip reads the caller's buffer only at zip_close, so the data
        // must live until then; files outlives this function, so it does.
        zip_source_t* s = zip_source_buffer(z, data.constData(), static_cast<zip_uint64_t>(data.size()), 0);
        zip_file_add(z, name.constData(), s, ZIP_FL_OVERWRITE);
    }
    if (!link.isEmpty()) {
        // The link entry's content is its target path, and its Unix mode in the high 16 bits of
        // the external attributes marks it as a symbolic link.
        static const char target[] = "/etc";
        zip_source_t* s = zip_source_buffer(z, target, sizeof target - 1, 0);
        const zip_int64_t i = zip_file_add(z, link.constData(), s, 0);
        zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX,
            static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
    }
    // An ASSERT in a void helper only ends the helper; the calling test carries on.
    ASSERT_EQ(zip_close(z), 0);
}

} // namespace

TEST(QDzip, ZipFileAndDirectoryRoundTrip)
{
    qdtest::TempDir dir;
    writeFile(dir.file("src/a.txt"), "alpha");
    writeFile(dir.file("src/sub/b.bin"), QByteArray(100000, 'b'));
    QDir().mkpath(dir.file("src/empty"));
    QDir().mkpath(dir.file("out"));
    ScopedAnswerer answers;
    // Zipping a single file stores only its base name, deflated.
    EXPECT_TRUE(TQDZip::p_ZipFile(dir.file("one.zip"), dir.file("src/sub/b.bin")));
    bool deflate = false;
    EXPECT_EQ(entries(dir.file("one.zip"), &deflate), QStringList { "b.bin" });
    EXPECT_TRUE(deflate);

    // Zipping a folder stores paths relative to it, including subfolders, and keeps an empty
    // folder as an entry ending in a slash.
    EXPECT_TRUE(TQDZip::p_ZipDirectory(dir.file("all.zip"), dir.file("src")));
    EXPECT_EQ(entries(dir.file("all.zip"), &deflate), (QStringList { "a.txt", "empty/", "sub/b.bin" }));
    EXPECT_TRUE(deflate);
    EXPECT_TRUE(TQDZip::p_UnZip(dir.file("all.zip"), dir.file("out")));
    EXPECT_EQ(readFile(dir.file("out/a.txt")), "alpha");
    EXPECT_EQ(readFile(dir.file("out/sub/b.bin")), QByteArray(100000, 'b'));
    EXPECT_TRUE(QFileInfo(dir.file("out/empty")).isDir());
    // None of the successful calls showed a message box.
    EXPECT_TRUE(answers.records().empty());
}

TEST(QDzip, OverwriteQuestion)
{
    qdtest::TempDir dir;
    writeFile(dir.file("a.txt"), "new");
    writeFile(dir.file("a.zip"), "old archive");
    {
        // Refusing the question leaves the old archive byte for byte and makes p_ZipFile return
        // false; the question's default button is No.
        ScopedAnswerer answers({ Button::No });
        EXPECT_FALSE(TQDZip::p_ZipFile(dir.file("a.zip"), dir.file("a.txt")));
        ASSERT_EQ(answers.records().size(), 1u);
        EXPECT_EQ(answers.records()[0].caption, "Dotaz");
        EXPECT_EQ(answers.records()[0].defaultButton, Button::No);
        EXPECT_EQ(answers.records()[0].text,
            "Soubor archivu již existuje:\r\n" + dir.file("a.zip") + "\r\n\r\nChcete soubor přepsat?");
        EXPECT_EQ(readFile(dir.file("a.zip")), "old archive");
    }
    // Accepting replaces the archive, so only the new entry remains.
    ScopedAnswerer answers({ Button::Yes });
    EXPECT_TRUE(TQDZip::p_ZipFile(dir.file("a.zip"), dir.file("a.txt")));
    EXPECT_EQ(entries(dir.file("a.zip")), QStringList { "a.txt" });
}

TEST(QDzip, MasksCollectEachFileOnce)
{
    qdtest::TempDir dir;
    for (const char* name : { "x.gdb", "Y.GDB", "z.log", "w.txt", "both.gdb.log" })
        writeFile(dir.file(QStringLiteral("src/") + name), name);
    writeFile(dir.file("src/sub/deep.gdb"), "no");
    ScopedAnswerer answers;
    // Masks are split on ||. Matching ignores case, as Y.GDB shows, and does not descend into
    // subfolders, as deep.gdb shows. A file matching two masks, both.gdb.log, is stored once.
    EXPECT_TRUE(TQDZip::p_ZipFileMask(dir.file("m.zip"), "*.gdb||*.log||both*", dir.file("src")));
    EXPECT_EQ(entries(dir.file("m.zip")), (QStringList { "Y.GDB", "both.gdb.log", "x.gdb", "z.log" }));

    // Each of the three failing calls shows one error, recorded in call order: no match, empty
    // mask, then missing folder, whose path is shown with a slash appended.
    EXPECT_FALSE(TQDZip::p_ZipFileMask(dir.file("n.zip"), "*.xyz", dir.file("src")));
    EXPECT_FALSE(TQDZip::p_ZipFileMask(dir.file("n.zip"), "", dir.file("src")));
    EXPECT_FALSE(TQDZip::p_ZipFileMask(dir.file("n.zip"), "*", dir.file("nothing")));
    ASSERT_EQ(answers.records().size(), 3u);
    EXPECT_EQ(answers.records()[0].text,
        "Chyba při komprimování souborů!\r\n\r\nNenalezeny žádné soubory s maskou *.xyz");
    EXPECT_EQ(answers.records()[0].caption, "Chyba!");
    EXPECT_EQ(answers.records()[1].text,
        "Chyba při komprimování souborů!\r\n\r\nNení definována maska pro výběr souborů");
    EXPECT_EQ(answers.records()[2].text,
        "Chyba při komprimování souborů!\r\n\r\nNenalezen adresář " + dir.file("nothing") + "/");

    // Unzipping by mask: every partial mask in turn.
    QDir().mkpath(dir.file("out"));
    // Extraction by mask also ignores case: *.LOG takes both .log files and x* takes x.gdb, while
    // Y.GDB stays in the archive.
    EXPECT_TRUE(TQDZip::p_UnZipFileMask(dir.file("m.zip"), dir.file("out"), "*.LOG||x*"));
    EXPECT_EQ(QDir(dir.file("out")).entryList(QDir::Files, QDir::Name),
        (QStringList { "both.gdb.log", "x.gdb", "z.log" }));
}

TEST(QDzip, UnZipFileFindsBackslashNamesAndReportsMissingOnes)
{
    qdtest::TempDir dir;
    makeArchive(dir.file("a.zip"), { { "data/sub/file.txt", "content" }, { "other.txt", "o" } });
    QDir().mkpath(dir.file("out"));
    ScopedAnswerer answers;
    // A backslash path finds the entry stored with forward slashes, its folders are created under
    // the target, and no other entry is extracted.
    EXPECT_TRUE(TQDZip::p_UnZipFile(dir.file("a.zip"), dir.file("out"), "data\\sub\\file.txt"));
    EXPECT_EQ(readFile(dir.file("out/data/sub/file.txt")), "content");
    EXPECT_FALSE(QFileInfo::exists(dir.file("out/other.txt")));
    // The three failures that follow each show one message: missing entry, missing archive,
    // missing target folder.
    EXPECT_FALSE(TQDZip::p_UnZipFile(dir.file("a.zip"), dir.file("out"), "none.txt"));
    EXPECT_FALSE(TQDZip::p_UnZip(dir.file("missing.zip"), dir.file("out")));
    EXPECT_FALSE(TQDZip::p_UnZip(dir.file("a.zip"), dir.file("nowhere")));
    ASSERT_EQ(answers.records().size(), 3u);
    EXPECT_EQ(answers.records()[0].text,
        "Chyba při rozbalování souborů!\r\n\r\nSoubor none.txt v archivu neexistuje");
    EXPECT_EQ(answers.records()[1].text,
        "Chyba při rozbalování souborů!\r\n\r\nNenalezen soubor archivu " + dir.file("missing.zip"));
    EXPECT_EQ(answers.records()[2].text,
        "Chyba při rozbalování souborů!\r\n\r\nNenalezen cílový adresář " + dir.file("nowhere"));
}

TEST(QDzip, ZipSlipIsRefusedBeforeAnythingIsWritten)
{
    qdtest::TempDir dir;
    QDir().mkpath(dir.file("out/inner"));
    struct Case {
        const char* label;
        QList<QPair<QByteArray, QByteArray>> files;
        QByteArray link;
    } cases[] = {
        { "parent", { { "ok.txt", "1" }, { "../evil.txt", "x" } }, {} },
        { "nested parent", { { "ok.txt", "1" }, { "a/../../evil.txt", "x" } }, {} },
        { "absolute", { { "ok.txt", "1" }, { "/tmp/evil.txt", "x" } }, {} },
        { "backslash parent", { { "ok.txt", "1" }, { "..\\evil.txt", "x" } }, {} },
        { "drive", { { "ok.txt", "1" }, { "C:/evil.txt", "x" } }, {} },
        { "link", { { "ok.txt", "1" } }, "lnk" },
    };
    // Every archive puts a harmless ok.txt ahead of the bad entry; ok.txt never appearing shows
    // the names are checked for the whole archive before anything is extracted.
    for (const Case& c : cases) {
        makeArchive(dir.file("bad.zip"), c.files, c.link);
        ScopedAnswerer answers;
        EXPECT_FALSE(TQDZip::p_UnZip(dir.file("bad.zip"), dir.file("out/inner"))) << c.label;
        EXPECT_FALSE(TQDZip::p_UnZipFileMask(dir.file("bad.zip"), dir.file("out/inner"), "*")) << c.label;
        // Each of the two calls shows exactly one message.
        ASSERT_EQ(answers.records().size(), 2u) << c.label;
        EXPECT_TRUE(answers.records()[0].text.contains("Archiv obsahuje nepřípustný název souboru"))
            << c.label;
        EXPECT_FALSE(QFileInfo::exists(dir.file("out/inner/ok.txt"))) << c.label;
        EXPECT_FALSE(QFileInfo::exists(dir.file("out/evil.txt"))) << c.label;
        EXPECT_FALSE(QFileInfo::exists(dir.file("out/inner/lnk"))) << c.label;
    }

    // A link already in the target folder is not followed.
    qdtest::TempDir outside;
    // This archive is harmless, but the target already holds sub as a link to a folder outside.
    // Writing sub/x.txt would go through that link, so the call must fail with nothing written
    // outside.
    ASSERT_TRUE(QFile::link(outside.path(), dir.file("out/inner/sub")));
    makeArchive(dir.file("via.zip"), { { "sub/x.txt", "x" } });
    ScopedAnswerer answers;
    EXPECT_FALSE(TQDZip::p_UnZip(dir.file("via.zip"), dir.file("out/inner")));
    EXPECT_FALSE(QFileInfo::exists(outside.file("x.txt")));
}
