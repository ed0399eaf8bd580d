#pragma once
// The launcher (Keslin) was linked against an older build of several library
// units. Rather than keeping copies of those units, the units ask this switch
// where the older build behaved differently. Keslin's main sets it once,
// before anything else runs; everything else leaves it alone.

namespace qd {

enum class LibraryFlavour {
    Standard, // Ravnel and everything else
    Launcher, // the older unit builds Keslin was linked with
};

void setLibraryFlavour(LibraryFlavour flavour);
LibraryFlavour libraryFlavour();
inline bool launcherFlavour() { return libraryFlavour() == LibraryFlavour::Launcher; }

} // namespace qd
