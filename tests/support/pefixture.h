#pragma once
// Small Windows PE executables with a version resource, for tests of the
// version reader and of everything that looks at installed products.

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace qdtest {

enum class PeKind { Pe32, Pe32Plus };

// A minimal valid PE image: one ".rsrc" section holding RT_VERSION with a
// VS_VERSIONINFO whose VS_FIXEDFILEINFO carries the given file version.
QByteArray peWithVersion(std::uint16_t major, std::uint16_t minor, std::uint16_t release,
                         std::uint16_t build, PeKind kind = PeKind::Pe32);
// The same image without any resource directory.
QByteArray peWithoutVersion(PeKind kind = PeKind::Pe32);

// Write the images to path (folders created); false when the file cannot be written.
bool writePeWithVersion(const QString& path, std::uint16_t major, std::uint16_t minor,
                        std::uint16_t release, std::uint16_t build, PeKind kind = PeKind::Pe32);
bool writePeWithoutVersion(const QString& path, PeKind kind = PeKind::Pe32);

} // namespace qdtest
