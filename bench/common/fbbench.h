#pragma once
// What the benchmarks on the embedded engine share: CPU time of the process
// and a database without forced writes.

#include <firebird/Interface.h>

#include <QString>

namespace qdbench {

// User and system CPU seconds of this process so far.
double cpuSeconds();

// Throws std::runtime_error with the engine's text when the status holds an
// error.
void check(Firebird::CheckStatusWrapper& st);

// Switches forced writes off on the database (as SYSDBA, embedded): with them
// every commit would wait for the disk and the ratios would measure the disk.
void disableForcedWrites(const QString& path);

} // namespace qdbench
