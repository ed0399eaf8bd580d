/*
 * Reads the four-part file version from the version resource of a Windows PE executable, and gives
 * the program's own version from QD_PROJECT_VERSION. parsePeFileVersion goes from the MZ header to
 * the PE header and the optional header's resource directory, builds the section list, then walks
 * three levels of the resource tree to VS_FIXEDFILEINFO. rvaToOffset turns each relative address
 * into a file offset through the sections. Every read goes through Bytes, so a truncated or
 * malformed file gives nullopt instead of a read past the end. readFileVersion maps or reads a
 * regular file and passes it to the parser.
 */
#include "platform/verres/verres.h"

#include <QFile>
#include <QFileInfo>

#include <QStringList>

#include <algorithm>
#include <cstring>
#include <vector>

#ifndef QD_PROJECT_VERSION
#error "QD_PROJECT_VERSION must be defined by the build"
#endif

namespace qd::platform {

namespace {

// Bounds-checked little-endian view of the file; every read states whether
// it stayed inside.
class Bytes {
public:
    Bytes(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
    std::size_t size() const { return size_; }
    bool has(std::uint64_t offset, std::uint64_t length) const
    {
        // Written as a subtraction after offset <= size_ so that offset + length cannot overflow:
        // with size 100, offset 98 and length 4, 4 <= 2 fails.
        return offset <= size_ && length <= size_ - offset;
    }
    bool u16(std::uint64_t offset, std::uint16_t& out) const
    {
        if (!has(offset, 2))
            return false;
        // Low byte first: the bytes 4D 5A give 0x5A4D.
        out = std::uint16_t(data_[offset] | (data_[offset + 1] << 8));
        return true;
    }
    bool u32(std::uint64_t offset, std::uint32_t& out) const
    {
        if (!has(offset, 4))
            return false;
        out = std::uint32_t(data_[offset]) | (std::uint32_t(data_[offset + 1]) << 8)
              | (std::uint32_t(data_[offset + 2]) << 16) | (std::uint32_t(data_[offset + 3]) << 24);
        return true;
    }

private:
    const unsigned char* data_;
    std::size_t size_;
};

// Taken from a 40-byte section table entry at offsets 8, 12, 16 and 20.
struct Section {
    std::uint32_t virtualAddress = 0;
    std::uint32_t virtualSize = 0;
    std::uint32_t rawSize = 0;
    std::uint32_t rawPointer = 0;
};

constexpr std::uint16_t kRtVersion = 16;
constexpr std::uint32_t kFixedInfoSignature = 0xFEEF04BD;
constexpr std::uint32_t kSubdirectoryFlag = 0x80000000u;

// File offset of [rva, rva + length) when it lies in one section's raw data.
std::optional<std::uint64_t> rvaToOffset(const std::vector<Section>& sections, std::uint32_t rva,
                                         std::uint32_t length)
{
    for (const Section& s : sections) {
        // An rva belongs to the first section whose larger extent covers it, but the whole range
        // must lie in its raw data. With address 0x1000, virtual size 0x800 and raw size 0x600,
        // rva 0x1500 and length 16 give rawPointer + 0x500, while rva 0x1700 gives nullopt without
        // trying another section.
        std::uint64_t extent = std::max(s.virtualSize, s.rawSize);
        if (rva < s.virtualAddress || std::uint64_t(rva) - s.virtualAddress >= extent)
            continue;
        std::uint64_t delta = std::uint64_t(rva) - s.virtualAddress;
        if (delta + length > s.rawSize)
            return std::nullopt;
        return std::uint64_t(s.rawPointer) + delta;
    }
    return std::nullopt;
}

// Entry of a resource directory: the first entry with the wanted id, or the
// first entry at all when wanted is empty. Returns its OffsetToData field.
std::optional<std::uint32_t> directoryEntry(const Bytes& b, std::uint64_t resourceBase,
                                            std::uint64_t resourceSize, std::uint32_t dirOffset,
                                            std::optional<std::uint16_t> wanted)
{
    std::uint64_t dir = resourceBase + dirOffset;
    std::uint16_t named = 0, ids = 0;
    // A directory is 16 bytes of header holding the counts of named and id entries at 12 and 14,
    // followed by 8-byte entries.
    if (dirOffset + 16ull > resourceSize || !b.u16(dir + 12, named) || !b.u16(dir + 14, ids))
        return std::nullopt;
    std::uint32_t count = std::uint32_t(named) + ids;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint64_t entry = dir + 16 + 8ull * i;
        if (entry + 8 > resourceBase + resourceSize)
            return std::nullopt;
        std::uint32_t nameField = 0, dataField = 0;
        if (!b.u32(entry, nameField) || !b.u32(entry + 4, dataField))
            return std::nullopt;
        if (!wanted)
            return dataField;
        // Named entries carry the high bit in their name field, so only id entries are compared
        // with wanted.
        if (!(nameField & kSubdirectoryFlag) && (nameField & 0xFFFF) == *wanted)
            return dataField;
    }
    return std::nullopt;
}

} // namespace

std::optional<FileVersion> parsePeFileVersion(const unsigned char* data, std::size_t size)
{
    Bytes b(data, size);
    std::uint16_t magic = 0;
    if (!b.u16(0, magic) || magic != 0x5A4D) // "MZ"
        return std::nullopt;
    std::uint32_t peOffset = 0;
    // The 24 bytes cover the "PE\0\0" signature and the 20-byte COFF header, so the memcmp and the
    // two reads below stay inside the file.
    if (!b.u32(0x3C, peOffset) || !b.has(peOffset, 24))
        return std::nullopt;
    if (std::memcmp(data + peOffset, "PE\0\0", 4) != 0)
        return std::nullopt;

    std::uint16_t sectionCount = 0, optionalSize = 0;
    b.u16(peOffset + 6, sectionCount);
    b.u16(peOffset + 20, optionalSize);
    std::uint64_t optional = std::uint64_t(peOffset) + 24;
    std::uint16_t optMagic = 0;
    if (!b.u16(optional, optMagic))
        return std::nullopt;
    std::uint64_t countField = 0, directories = 0;
    // The resource directory is the third data directory, so its address and size sit at +16 and
    // +20; the check below requires all three entries within the announced optional header.
    if (optMagic == 0x10B) { // PE32
        countField = 92;
        directories = 96;
    } else if (optMagic == 0x20B) { // PE32+
        countField = 108;
        directories = 112;
    } else {
        return std::nullopt;
    }
    std::uint32_t directoryCount = 0;
    if (!b.u32(optional + countField, directoryCount) || directoryCount < 3
        || directories + 3 * 8 > optionalSize)
        return std::nullopt;
    std::uint32_t resourceRva = 0, resourceSize = 0;
    if (!b.u32(optional + directories + 16, resourceRva) || !b.u32(optional + directories + 20, resourceSize)
        || resourceRva == 0 || resourceSize < 16)
        return std::nullopt;

    std::vector<Section> sections;
    // The section table follows the optional header at its announced size, not at a fixed one.
    std::uint64_t table = optional + optionalSize;
    for (std::uint32_t i = 0; i < sectionCount; ++i) {
        std::uint64_t at = table + 40ull * i;
        Section s;
        if (!b.u32(at + 8, s.virtualSize) || !b.u32(at + 12, s.virtualAddress) || !b.u32(at + 16, s.rawSize)
            || !b.u32(at + 20, s.rawPointer))
            return std::nullopt;
        // A file of 1000 bytes with rawPointer 900 and rawSize 400 keeps rawSize 100; a rawPointer
        // past the end gives 0.
        if (!b.has(s.rawPointer, s.rawSize)) // a truncated file cuts the section short
            s.rawSize = s.rawPointer < size ? std::uint32_t(size - s.rawPointer) : 0;
        sections.push_back(s);
    }

    // The resource directory may be shorter in the file than announced (a
    // truncated file): take what is there and let each read check.
    auto resourceBase = rvaToOffset(sections, resourceRva, 16);
    if (!resourceBase)
        return std::nullopt;
    // rvaToOffset guaranteed 16 bytes at *resourceBase inside the file, so size - *resourceBase
    // cannot underflow.
    std::uint64_t resourceLimit = std::min<std::uint64_t>(resourceSize, size - *resourceBase);

    // Type 16, then its first name, then that name's first language; the first two must be
    // subdirectories, whose low 31 bits are offsets from the resource base, and the last must be a
    // data entry.
    auto typeEntry = directoryEntry(b, *resourceBase, resourceLimit, 0, kRtVersion);
    if (!typeEntry || !(*typeEntry & kSubdirectoryFlag))
        return std::nullopt;
    auto nameEntry = directoryEntry(b, *resourceBase, resourceLimit, *typeEntry & ~kSubdirectoryFlag, std::nullopt);
    if (!nameEntry || !(*nameEntry & kSubdirectoryFlag))
        return std::nullopt;
    auto langEntry = directoryEntry(b, *resourceBase, resourceLimit, *nameEntry & ~kSubdirectoryFlag, std::nullopt);
    // A data entry is 16 bytes: data address, size, code page and a reserved field.
    if (!langEntry || (*langEntry & kSubdirectoryFlag) || *langEntry + 16ull > resourceLimit)
        return std::nullopt;

    std::uint32_t dataRva = 0, dataSize = 0;
    // These reads lie within resourceLimit, which the check above covered, so their results are
    // not checked.
    b.u32(*resourceBase + *langEntry, dataRva);
    b.u32(*resourceBase + *langEntry + 4, dataSize);
    // VS_VERSIONINFO: wLength, wValueLength, wType, L"VS_VERSION_INFO", padding
    // to 32 bits, then VS_FIXEDFILEINFO.
    constexpr std::uint32_t kHeader = 6 + 32;
    // The 38-byte header rounds up to 40, so the fixed info starts at 40 and the data must hold at
    // least 92 bytes.
    constexpr std::uint32_t kFixedOffset = (kHeader + 3) & ~3u;
    constexpr std::uint32_t kFixedSize = 52;
    if (dataSize < kFixedOffset + kFixedSize)
        return std::nullopt;
    // Asking for all 92 bytes here lets the reads below skip their checks.
    auto info = rvaToOffset(sections, dataRva, kFixedOffset + kFixedSize);
    if (!info)
        return std::nullopt;
    std::uint16_t valueLength = 0;
    b.u16(*info + 2, valueLength);
    static const char16_t kKey[] = u"VS_VERSION_INFO";
    // Sixteen units compare the key together with its terminating zero.
    for (int i = 0; i < 16; ++i) {
        std::uint16_t c = 0;
        b.u16(*info + 6 + 2 * i, c);
        if (c != std::uint16_t(kKey[i]))
            return std::nullopt;
    }
    if (valueLength < kFixedSize)
        return std::nullopt;
    std::uint32_t signature = 0, ms = 0, ls = 0;
    b.u32(*info + kFixedOffset, signature);
    // The two 32-bit fields hold the version as two 16-bit halves each: 0x00020005 and 0x00010003
    // give 2.5.1.3.
    b.u32(*info + kFixedOffset + 8, ms);
    b.u32(*info + kFixedOffset + 12, ls);
    if (signature != kFixedInfoSignature)
        return std::nullopt;
    return FileVersion{std::uint16_t(ms >> 16), std::uint16_t(ms & 0xFFFF), std::uint16_t(ls >> 16),
                       std::uint16_t(ls & 0xFFFF)};
}

std::optional<FileVersion> readFileVersion(const QString& path)
{
    // Only regular files: opening a FIFO or a device would block or never end.
    QFileInfo info(path);
    if (!info.isFile() || info.size() <= 0)
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const qint64 size = file.size();
    // Mapping avoids a copy of the file; when it fails, readAll reads the whole file instead.
    if (uchar* mapped = file.map(0, size)) {
        auto result = parsePeFileVersion(mapped, std::size_t(size));
        file.unmap(mapped);
        return result;
    }
    const QByteArray all = file.readAll();
    return parsePeFileVersion(reinterpret_cast<const unsigned char*>(all.constData()), std::size_t(all.size()));
}

FileVersion ownVersion()
{
    FileVersion v;
    const QStringList parts = QString::fromLatin1(QD_PROJECT_VERSION).split('.');
    std::uint16_t* fields[] = {&v.major, &v.minor, &v.release, &v.build};
    for (int i = 0; i < parts.size() && i < 4; ++i)
        *fields[i] = std::uint16_t(parts[i].toUInt());
    return v;
}

QString ownVersionText()
{
    return QString::fromLatin1(QD_PROJECT_VERSION);
}

} // namespace qd::platform
