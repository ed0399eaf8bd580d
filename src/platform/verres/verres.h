#pragma once
// File versions: the fixed file-version record of a Windows executable's
// version resource (the family's products and installers are Windows
// programs), and our own version, which is a build constant.

#include <QString>

#include <cstdint>
#include <optional>

namespace qd::platform {

struct FileVersion {
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    std::uint16_t release = 0;
    std::uint16_t build = 0;
    friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

// The version of a PE file (32 or 64 bit) from VS_FIXEDFILEINFO. A missing
// file, a file that is not PE, has no version resource, or is damaged or
// truncated anywhere gives std::nullopt.
std::optional<FileVersion> readFileVersion(const QString& path);
// The same over bytes already in memory.
std::optional<FileVersion> parsePeFileVersion(const unsigned char* data, std::size_t size);

FileVersion ownVersion();
QString ownVersionText(); // "1.7.9"

} // namespace qd::platform
