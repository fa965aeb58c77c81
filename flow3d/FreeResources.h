#pragma once
// What a run can have to itself: the cores this process may run on, less the ones other programs
// keep busy at the moment it starts, and the memory that is free.

#include <cstdint>
#include <string>
#include <vector>

namespace Flow3D {

/// The CPUs this process may run on (its affinity), at least CPU 0.
std::vector<int> AllowedCpus();

/// Busy cores among `cpus` between two readings of /proc/stat: the share of each CPU's time spent
/// on anything but idling and waiting for I/O, summed; 0 for CPUs missing from either reading.
double BusyCoresBetween(const std::string& statBefore, const std::string& statAfter, const std::vector<int>& cpus);

/// Cores that other programs keep busy among this process's CPUs, measured over `seconds`, with
/// this process's own use taken out (a meshing worker that already ended does not count, as a
/// load average would still count it). 0 when /proc cannot be read.
double CoresBusyBesideUs(double seconds);

/// Bytes of "MemAvailable" in a /proc/meminfo text; -1 when it is not there.
double MeminfoAvailableBytes(const std::string& meminfo);
/// Bytes this process could still take: the machine's available memory, and no more than its
/// address-space limit (ulimit -v) leaves; -1 when neither is known.
double AvailableMemoryBytes();

}  // namespace Flow3D
