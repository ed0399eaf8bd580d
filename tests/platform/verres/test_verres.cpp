/*
 * Tests the reader of a Windows executable's file version on whole executables written by the test
 * fixture in both header kinds, and on files with nothing to read: empty, a script, missing, a
 * FIFO and an empty name. It also feeds it every truncation of a good image, images with one
 * damaged field, and random bytes. The byte-level tests go through parse, which hands a buffer
 * straight to parsePeFileVersion, while the file tests call readFileVersion on paths in a
 * temporary folder. The last test ties the program's own version text and number to the build
 * constant.
 */
#include "platform/verres/verres.h"
#include "tests/support/pefixture.h"
#include "tests/support/testenv.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRandomGenerator>

#include <sys/stat.h>

using namespace qd::platform;

namespace {

// Passes the exact size of the QByteArray, so a copy cut by left() is seen at its cut length.
std::optional<FileVersion> parse(const QByteArray& b)
{
    return parsePeFileVersion(reinterpret_cast<const unsigned char*>(b.constData()), std::size_t(b.size()));
}

// Writes v little-endian from offset at, one byte at a time; for example 0xFEEF04BC becomes BC 04
// EF FE. The caller keeps at+3 inside the buffer.
void put32(QByteArray& b, int at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xFF);
}

TEST(FileVersionReader, ReadsGeneratedExecutables)
{
    qdtest::TempDir dir;
    const FileVersion versions[] = {{1, 7, 9, 0}, {8, 1, 0, 5}, {0, 0, 0, 1}, {65535, 65534, 256, 255}};
    for (qdtest::PeKind kind : {qdtest::PeKind::Pe32, qdtest::PeKind::Pe32Plus}) {
        for (const FileVersion& v : versions) {
            // Each case rewrites the same file, so each check reads only the version just written.
            const QString path = dir.file("Setup.exe");
            ASSERT_TRUE(qdtest::writePeWithVersion(path, v.major, v.minor, v.release, v.build, kind));
            EXPECT_EQ(readFileVersion(path), v)
                << v.major << "." << v.minor << "." << v.release << "." << v.build;
        }
    }
}

TEST(FileVersionReader, NothingToReadGivesNothing)
{
    qdtest::TempDir dir;
    ASSERT_TRUE(qdtest::writePeWithoutVersion(dir.file("plain.exe")));
    ASSERT_TRUE(qdtest::writePeWithoutVersion(dir.file("plain64.exe"), qdtest::PeKind::Pe32Plus));
    {
        QFile empty(dir.file("empty.exe"));
        ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
        QFile script(dir.file("script.exe"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nexit 0\n");
    }
    // A FIFO would block a reader that opened it; it must be turned away.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.file("fifo.exe")).constData(), 0600), 0);
    for (const char* name : {"plain.exe", "plain64.exe", "empty.exe", "script.exe", "missing.exe", "fifo.exe", ""})
        EXPECT_FALSE(readFileVersion(dir.file(name)).has_value()) << name;
}

TEST(FileVersionReader, TruncatedFilesNeverCrash)
{
    const QByteArray full = qdtest::peWithVersion(1, 2, 3, 4);
    // The file version ends 16 bytes into the fixed record.
    const int needed = 0x200 + 0x58 + 40 + 16;
    for (int length = 0; length < full.size(); ++length) {
        const auto v = parse(full.left(length));
        // Below 656 bytes nothing may come out; at or above it the parser may still refuse, but
        // whatever it returns must be the whole version.
        if (length < needed) {
            EXPECT_FALSE(v.has_value()) << length;
        } else if (v) {
            EXPECT_EQ(*v, (FileVersion{1, 2, 3, 4})) << length;
        }
    }
}

TEST(FileVersionReader, DamagedFieldsAreRejected)
{
    const QByteArray good = qdtest::peWithVersion(1, 2, 3, 4);
    // The fixture's layout: PE header at 0x40, optional header 24 bytes after it, first section
    // header after 224 optional-header bytes, resources at 0x200. The good image is checked first,
    // so each failure below is caused by its one patch.
    const int pe = 0x40, opt = pe + 24, section = opt + 224, rsrc = 0x200;
    const std::pair<int, std::uint32_t> patches[] = {
        {0, 0x00005A4E},                       // not "MZ"
        {0x3C, 0xFFFFFFF0},                    // PE header far outside
        {0x3C, 0x7FFFFFFF},
        {pe, 0x00004550 ^ 1},                  // not "PE\0\0"
        {opt, 0x0107},                         // unknown optional header
        {opt + 92, 2},                         // too few data directories
        {opt + 96 + 16, 0x5000},               // resource RVA in no section
        {section + 20, 0xFFFFFF00},            // raw data far outside
        {section + 12, 0xFFFFF000},            // section address wraps
        {rsrc + 14, 0xFFFF},                   // 65535 entries that are not there
        {rsrc + 20, 0x80000000u | 0x7FFFFFF0}, // subdirectory outside
        {rsrc + 16, 15},                       // no RT_VERSION
        {rsrc + 0x18 + 20, 0x30},              // name level points at data, not a directory
        {rsrc + 0x48, 0xFFFFFFF0},             // data RVA outside
        {rsrc + 0x48 + 4, 20},                 // data too short for the record
        {rsrc + 0x58 + 6, 0x00420042},         // key is not VS_VERSION_INFO
        {rsrc + 0x58, 0x000A005C},             // value length 10: too short
        {rsrc + 0x58 + 40, 0xFEEF04BC},        // wrong signature
    };
    ASSERT_EQ(parse(good), (FileVersion{1, 2, 3, 4}));
    for (const auto& [offset, value] : patches) {
        QByteArray bad = good;
        put32(bad, offset, value);
        EXPECT_FALSE(parse(bad).has_value()) << "offset " << offset;
    }
}

TEST(FileVersionReader, RandomBytesAndMutationsNeverCrash)
{
    // A fixed seed gives every run the same mutations, so a crash can be repeated.
    QRandomGenerator rng(20240501);
    const QByteArray good = qdtest::peWithVersion(9, 8, 7, 6);
    for (int round = 0; round < 2000; ++round) {
        QByteArray b = good;
        // Four random bytes are changed anywhere; the result is ignored, and only a return without
        // crashing is required.
        for (int i = 0; i < 4; ++i)
            b[int(rng.bounded(b.size()))] = char(rng.bounded(256));
        (void)parse(b);
        QByteArray noise(int(rng.bounded(2048)), '\0');
        for (char& c : noise)
            c = char(rng.bounded(256));
        // Noise of two bytes or more starts with MZ, so the reader cannot turn it away by its
        // first two bytes alone.
        if (noise.size() >= 2) {
            noise[0] = 'M';
            noise[1] = 'Z';
        }
        EXPECT_FALSE(parse(noise).has_value());
    }
}

TEST(OwnVersion, IsTheBuildConstant)
{
    EXPECT_EQ(ownVersionText(), QString("1.7.9"));
    EXPECT_EQ(ownVersion(), (FileVersion{1, 7, 9, 0}));
}

} // namespace
