// STEP through the import at the program's deflections: the reader child, the
// shape handed back and its meshing. The child's coverage does not reach the
// fuzzer; a crash there is a failed read. libFuzzer's -rss_limit_mb sees only this
// process, so the child's peak memory is checked here after every input.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fuzz/FuzzInput.h"
#include "geometry/StepImport.h"

namespace {

// As the program imports: millimetres and radians.
constexpr double kLinearDeflection = 0.05;
constexpr double kAngularDeflection = 0.5;

// The same limit as the fuzzer's own (fuzz.sh passes both).
long ChildLimitMib() {
    static const long limit = [] {
        const char* text = std::getenv("PLENVOX_FUZZ_RSS_MB");
        const long v = text ? std::strtol(text, nullptr, 10) : 0;
        return v > 0 ? v : 2048L;
    }();
    return limit;
}

// The largest peak resident size among this process's children, in MiB.
long ChildrenPeakMib() {
    long peak = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream children(task.path() / "children");
        long pid = 0;
        while (children >> pid) {
            std::ifstream status("/proc/" + std::to_string(pid) + "/status");
            std::string line;
            while (std::getline(status, line)) {
                if (line.rfind("VmHWM:", 0) != 0) continue;
                std::istringstream fields(line.substr(6));
                long kib = 0;
                fields >> kib;
                peak = std::max(peak, kib / 1024);
            }
        }
    }
    return peak;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ImportResult r = LoadStep(FuzzFile(data, size, "input.step"), kLinearDeflection, kAngularDeflection);
    (void)r;
    const long peak = ChildrenPeakMib();
    if (peak > ChildLimitMib()) {
        // An abort makes libFuzzer keep this input as a crash artifact.
        std::fprintf(stderr, "==ERROR: the STEP reader child peaked at %ld MiB (limit %ld MiB)\n", peak,
                     ChildLimitMib());
        std::abort();
    }
    return 0;
}
