/*
 * Holds the library flavour in an atomic, starting as Standard, so any thread may read it without
 * a lock.
 */
#include "all/QDfunc/qdflavour.h"

#include <atomic>

namespace qd {

namespace {
std::atomic<LibraryFlavour> g_flavour { LibraryFlavour::Standard };
}

void setLibraryFlavour(LibraryFlavour flavour) { g_flavour.store(flavour); }

LibraryFlavour libraryFlavour() { return g_flavour.load(); }

} // namespace qd
