/*
 * Builds small PE images in memory, byte by byte, and can write them to disk. buildPe lays out the
 * DOS header's pointer, the COFF header and a PE32 or PE32+ optional header. When a version is
 * wanted, it adds one resource section whose three directory levels lead to a single
 * VS_VERSIONINFO holding the version twice, as file and as product version. The four public
 * functions only choose buildPe's arguments and whether writeBytes stores the result. Every
 * multi-byte field goes through put16 or put32, which write little-endian.
 */
#include "pefixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace qdtest {

namespace {

// Stores the low 16 bits of v at at and at+1, low byte first. Higher bits of v are dropped, and
// both indexes must lie inside b.
void put16(QByteArray& b, int at, std::uint32_t v)
{
    b[at] = char(v & 0xFF);
    b[at + 1] = char((v >> 8) & 0xFF);
}

// Stores v as two 16-bit halves, low half first. For example, 0x00010002 puts 0x0002 at at and
// 0x0001 at at+2.
void put32(QByteArray& b, int at, std::uint32_t v)
{
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, v >> 16);
}

constexpr int kPeOffset = 0x40;
constexpr int kRawPointer = 0x200;
constexpr std::uint32_t kSectionRva = 0x1000;

// With kPeOffset 0x40, the COFF header starts at 0x44 and the optional header at 0x58. The section
// table therefore begins at 0x138 for PE32 (a 224-byte optional header) and at 0x148 for PE32+
// (240 bytes), both below the 0x200 of headers declared. The resource data is 0x58 bytes of
// directories and data entry plus the 92-byte VS_VERSIONINFO, 180 bytes in all. It sits inside the
// 0x200-byte raw section that ends the 1024-byte file.
QByteArray buildPe(bool withVersion, std::uint16_t major, std::uint16_t minor, std::uint16_t release,
                   std::uint16_t build, PeKind kind)
{
    const bool plus = kind == PeKind::Pe32Plus;
    const int optionalSize = plus ? 240 : 224;
    const int rsrcSize = 0x58 + 92;
    const int fileSize = kRawPointer + 0x200;
    QByteArray b(fileSize, '\0');

    b[0] = 'M';
    b[1] = 'Z';
    put32(b, 0x3C, kPeOffset);

    b[kPeOffset] = 'P';
    b[kPeOffset + 1] = 'E';
    const int coff = kPeOffset + 4;
    put16(b, coff, plus ? 0x8664 : 0x14C);          // machine
    // Without a version the image has no section at all, and buildPe returns before the resource
    // data directory is filled, so that directory stays zero.
    put16(b, coff + 2, withVersion ? 1 : 0);        // sections
    put16(b, coff + 16, std::uint32_t(optionalSize));
    put16(b, coff + 18, plus ? 0x0022 : 0x0102);    // executable image

    const int opt = coff + 20;
    put16(b, opt, plus ? 0x20B : 0x10B);
    put32(b, opt + 32, 0x1000);            // section alignment
    put32(b, opt + 36, 0x200);             // file alignment
    put32(b, opt + 56, 0x2000);            // size of image
    put32(b, opt + 60, 0x200);             // size of headers
    put16(b, opt + 68, 2);                 // Windows GUI
    put32(b, opt + (plus ? 108 : 92), 16); // number of data directories
    // The data directories follow 96 (PE32) or 112 (PE32+) bytes of fixed optional-header fields.
    // Entry 2, sixteen bytes in, is the resource table set below.
    const int dirs = opt + (plus ? 112 : 96);
    if (!withVersion)
        return b;
    put32(b, dirs + 2 * 8, kSectionRva);
    put32(b, dirs + 2 * 8 + 4, rsrcSize);

    const int section = opt + optionalSize;
    b.replace(section, 6, ".rsrc\0", 6);
    put32(b, section + 8, rsrcSize);     // virtual size
    put32(b, section + 12, kSectionRva); // virtual address
    put32(b, section + 16, 0x200);       // raw size
    put32(b, section + 20, kRawPointer); // raw pointer
    put32(b, section + 36, 0x40000040);  // initialised data, readable

    // Each resource directory is 16 bytes, with its count of id entries at offset 14, followed by
    // 8-byte entries of id and offset. A set high bit in the offset marks a subdirectory; without
    // it the offset leads to a data entry.
    const int r = kRawPointer;
    // type level: one id entry, RT_VERSION -> subdirectory at 0x18
    put16(b, r + 14, 1);
    put32(b, r + 16, 16);
    put32(b, r + 20, 0x80000000u | 0x18);
    // name level: id 1 -> subdirectory at 0x30
    put16(b, r + 0x18 + 14, 1);
    put32(b, r + 0x18 + 16, 1);
    put32(b, r + 0x18 + 20, 0x80000000u | 0x30);
    // language level: Czech -> data entry at 0x48
    put16(b, r + 0x30 + 14, 1);
    put32(b, r + 0x30 + 16, 0x405);
    put32(b, r + 0x30 + 20, 0x48);
    // data entry
    put32(b, r + 0x48, kSectionRva + 0x58);
    put32(b, r + 0x48 + 4, 92);
    // VS_VERSIONINFO with its fixed part and no children
    const int vi = r + 0x58;
    // The length of 92 is the 40-byte header plus the 52-byte fixed part given as the value
    // length. The header is 6 bytes of lengths and type, 32 bytes for the 16-character key with
    // its terminator, and 2 bytes of padding to a 4-byte boundary.
    put16(b, vi, 92);
    put16(b, vi + 2, 52);
    put16(b, vi + 4, 0);
    const char16_t key[] = u"VS_VERSION_INFO";
    for (int i = 0; i < 16; ++i)
        put16(b, vi + 6 + 2 * i, key[i]);
    const int fixed = vi + 40;
    put32(b, fixed, 0xFEEF04BD);
    put32(b, fixed + 4, 0x00010000);
    put32(b, fixed + 8, (std::uint32_t(major) << 16) | minor);
    put32(b, fixed + 12, (std::uint32_t(release) << 16) | build);
    put32(b, fixed + 16, (std::uint32_t(major) << 16) | minor); // product version
    put32(b, fixed + 20, (std::uint32_t(release) << 16) | build);
    put32(b, fixed + 32, 0x00040004); // VOS_NT_WINDOWS32
    put32(b, fixed + 36, 1);          // VFT_APP
    return b;
}

// Creates the parent folders first. Returns false when the file cannot be opened or when fewer
// bytes than the whole image were written.
bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace

QByteArray peWithVersion(std::uint16_t major, std::uint16_t minor, std::uint16_t release, std::uint16_t build,
                         PeKind kind)
{
    return buildPe(true, major, minor, release, build, kind);
}

QByteArray peWithoutVersion(PeKind kind)
{
    return buildPe(false, 0, 0, 0, 0, kind);
}

bool writePeWithVersion(const QString& path, std::uint16_t major, std::uint16_t minor, std::uint16_t release,
                        std::uint16_t build, PeKind kind)
{
    return writeBytes(path, peWithVersion(major, minor, release, build, kind));
}

bool writePeWithoutVersion(const QString& path, PeKind kind)
{
    return writeBytes(path, peWithoutVersion(kind));
}

} // namespace qdtest
