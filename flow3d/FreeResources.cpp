/*
 * Works out how many cores and how much memory the machine has free, from the text files under
 * /proc and a few system calls. The parsing of the CPU and memory figures takes plain text, so it
 * can be run on any text without the machine behind it. The core measurement reads the CPU
 * counters twice around a sleep, restricts them to the CPUs in the affinity mask and subtracts
 * this process's own ticks. Nothing is kept between calls, so each answer holds only for the
 * moment it was taken.
 */
#include "flow3d/FreeResources.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace Flow3D {
namespace {

// Running totals in clock ticks: only the difference between two readings says anything about
// load.
struct CpuTimes {
    unsigned long long busy = 0, total = 0;
};

// Per CPU number: the "cpuN" lines' busy and total ticks (idle and iowait are not busy).
std::map<int, CpuTimes> ParseStat(const std::string& text) {
    std::map<int, CpuTimes> times;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // The summary line "cpu " has a space where a digit is needed, so it is skipped and no
        // core counts twice.
        if (line.size() < 4 || line.compare(0, 3, "cpu") != 0 || !std::isdigit(static_cast<unsigned char>(line[3])))
            continue;
        std::istringstream fields(line.substr(3));
        int cpu = -1;
        fields >> cpu;
        CpuTimes t;
        unsigned long long v = 0;
        // Stops after eight columns because the guest times that follow are already contained in
        // user and nice. "cpu0 10 0 5 80 5 0 0 0" gives total 100 and busy 15.
        for (int k = 0; k < 8 && fields >> v; ++k) {
            t.total += v;
            if (k != 3 && k != 4) t.busy += v;
        }
        if (cpu >= 0) times[cpu] = t;
    }
    return times;
}

// A file that cannot be opened gives an empty string, which the callers take as unknown.
std::string ReadAll(const char* path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Ticks of user and system time of this process, all its threads.
double OwnTicks() {
    const std::string stat = ReadAll("/proc/self/stat");
    // The command name may hold spaces: the fields that follow start after its closing bracket.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0.0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    double utime = 0.0, stime = 0.0;
    // k follows the numbering of the proc manual, where the state after the bracket is field 3, so
    // utime is 14 and stime 15.
    for (int k = 3; k <= 15 && fields >> field; ++k) {
        if (k == 14) utime = std::atof(field.c_str());
        if (k == 15) stime = std::atof(field.c_str());
    }
    return utime + stime;
}

}  // namespace

std::vector<int> AllowedCpus() {
    std::vector<int> cpus;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &set)) cpus.push_back(c);
    }
    if (cpus.empty()) cpus.push_back(0);
    return cpus;
}

double BusyCoresBetween(const std::string& before, const std::string& after, const std::vector<int>& cpus) {
    const std::map<int, CpuTimes> a = ParseStat(before), b = ParseStat(after);
    double busy = 0.0;
    for (int c : cpus) {
        const auto i = a.find(c), j = b.find(c);
        // A counter that did not advance is left out, which also keeps the unsigned subtraction
        // from wrapping and the division from zero.
        if (i == a.end() || j == b.end() || j->second.total <= i->second.total) continue;
        const double total = double(j->second.total - i->second.total);
        busy += std::clamp(double(j->second.busy - i->second.busy) / total, 0.0, 1.0);
    }
    return busy;
}

double CoresBusyBesideUs(double seconds) {
    const std::vector<int> cpus = AllowedCpus();
    const std::string before = ReadAll("/proc/stat");
    const double ownBefore = OwnTicks();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const std::string after = ReadAll("/proc/stat");
    const double ownAfter = OwnTicks();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (before.empty() || after.empty() || !(wall > 0.0)) return 0.0;
    const double ticks = double(::sysconf(_SC_CLK_TCK));
    // Ticks to cores: at 100 ticks a second, 50 own ticks over 0.5 s are one full core.
    const double own = ticks > 0.0 ? (ownAfter - ownBefore) / ticks / wall : 0.0;
    return std::max(0.0, BusyCoresBetween(before, after, cpus) - own);
}

double MeminfoAvailableBytes(const std::string& meminfo) {
    std::istringstream lines(meminfo);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.compare(0, 13, "MemAvailable:") != 0) continue;
        std::istringstream fields(line.substr(13));
        double kib = -1.0;
        std::string unit;
        if (!(fields >> kib) || kib < 0.0) return -1.0;
        fields >> unit;
        return unit == "kB" || unit.empty() ? kib * 1024.0 : -1.0;
    }
    return -1.0;
}

double AvailableMemoryBytes() {
    double available = MeminfoAvailableBytes(ReadAll("/proc/meminfo"));
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        // The address space already taken, from the first field of statm (pages).
        std::istringstream statm(ReadAll("/proc/self/statm"));
        double pages = 0.0;
        statm >> pages;
        const double left = std::max(0.0, double(limit.rlim_cur) - pages * double(::sysconf(_SC_PAGESIZE)));
        // An unknown figure is -1 and would win the minimum, so the limit's remainder replaces it
        // instead.
        available = available < 0.0 ? left : std::min(available, left);
    }
    return available;
}

}  // namespace Flow3D
