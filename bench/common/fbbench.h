#pragma once
// What the benchmarks share: CPU and wall-clock time, the median of the
// rounds, and forced writes of a database on the embedded engine.

#include <firebird/Interface.h>

#include <QString>

#include <chrono>
#include <vector>

namespace qdbench {

// User and system CPU seconds of this process so far.
double cpuSeconds();

// Wall-clock seconds since t0.
double since(std::chrono::steady_clock::time_point t0);

// The median of the values (the mean of the middle two for an even count).
double median(std::vector<double> v);

// Throws std::runtime_error with the engine's text when the status holds an
// error.
void check(Firebird::CheckStatusWrapper& st);

// Sets forced writes of the database as its header keeps them (as SYSDBA,
// embedded; a fresh database may follow the server's default).
void setForcedWrites(const QString& path, bool on);

// Switches forced writes off on the database: with them every commit would
// wait for the disk and the ratios would measure the disk.
void disableForcedWrites(const QString& path);

} // namespace qdbench
