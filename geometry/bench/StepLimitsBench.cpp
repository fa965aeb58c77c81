// STEP files that took minutes and more than 1.5 GB to import: one 10 mm sphere placed
// 3e4, 1e5 and 1e6 times through MAPPED_ITEM, a B-spline strip of 1e5 knots and a legal
// chain of 1e6 nested representations. Each import runs in a process of its own, as the
// program would; the figures are the seconds to its answer and the peak resident sizes of
// that process and its reader child, in MB. An import without an answer by the deadline
// (PLENVOX_STEP_BENCH_DEADLINE, seconds, 120 unless set) is ended and counted as such.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "geometry/StepImport.h"
#include "geometry/tests/BumpSurface.h"
#include "geometry/tests/HostileStep.h"

namespace {

struct BenchFolderHolder {
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("plenvox_step_limits_bench_" + std::to_string(::getpid()));
    BenchFolderHolder() { std::filesystem::create_directories(dir); }
    ~BenchFolderHolder() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

const std::filesystem::path& BenchFolder() {
    static const BenchFolderHolder holder;
    return holder.dir;
}

// The file, written once.
std::filesystem::path Generated(const std::string& name, const std::function<std::string()>& text) {
    const auto path = BenchFolder() / name;
    if (!std::filesystem::exists(path)) {
        {
            const std::string bytes = text();
            std::ofstream(path, std::ios::binary) << bytes;
        }
        // The text must not count in the importing process's size.
        ::malloc_trim(0);
    }
    return path;
}

// The peak resident size of a process (VmHWM), in bytes; 0 when it is gone.
uint64_t PeakBytesOf(const std::string& pid) {
    std::ifstream status("/proc/" + pid + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    return 0;
}

// The largest peak among the children of a process.
uint64_t ChildrenPeakBytes(const std::string& pid) {
    uint64_t peak = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + pid + "/task", ec)) {
        std::ifstream children(task.path() / "children");
        for (long child = 0; children >> child;) peak = std::max(peak, PeakBytesOf(std::to_string(child)));
    }
    return peak;
}

struct Answer {
    bool answered = false;
    double seconds = 0;
    uint64_t programPeak = 0, childPeak = 0;
    std::string error;
};

Answer ImportApart(const std::filesystem::path& file, int deadlineSeconds) {
    Answer answer;
    int fds[2];
    if (::pipe(fds) != 0) return answer;
    const auto start = std::chrono::steady_clock::now();
    const pid_t program = ::fork();
    if (program < 0) return answer;
    if (program == 0) {
        ::setpgid(0, 0);
        ::close(fds[0]);
        const std::string error = LoadStep(file, 0.05, 0.5).error;
        rusage self{}, children{};
        ::getrusage(RUSAGE_SELF, &self);
        ::getrusage(RUSAGE_CHILDREN, &children);
        const uint64_t peaks[2] = {uint64_t(self.ru_maxrss) * 1024,
                                   std::max(uint64_t(children.ru_maxrss) * 1024, ChildrenPeakBytes("self"))};
        std::string reply(reinterpret_cast<const char*>(peaks), sizeof peaks);
        reply += error;
        const bool sent = ::write(fds[1], reply.data(), reply.size()) == ssize_t(reply.size());
        ::_exit(sent ? 0 : 1);
    }
    ::setpgid(program, program);
    ::close(fds[1]);
    std::string reply;
    const auto end = start + std::chrono::seconds(deadlineSeconds);
    // Sampled as well, for an import that does not answer by the deadline.
    uint64_t seenProgram = 0, seenChild = 0;
    for (;;) {
        seenProgram = std::max(seenProgram, PeakBytesOf(std::to_string(program)));
        seenChild = std::max(seenChild, ChildrenPeakBytes(std::to_string(program)));
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd wait{fds[0], POLLIN, 0};
        const int ready = ::poll(&wait, 1, int(std::min<long>(100, left.count())));
        if (ready < 0) break;
        if (ready == 0) continue;
        char chunk[4096];
        const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
        if (n <= 0) {
            answer.answered = reply.size() >= 2 * sizeof(uint64_t);
            break;
        }
        reply.append(chunk, size_t(n));
    }
    answer.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(fds[0]);
    ::kill(-program, SIGKILL);
    int status = 0;
    ::waitpid(program, &status, 0);
    answer.programPeak = seenProgram;
    answer.childPeak = seenChild;
    if (answer.answered) {
        uint64_t peaks[2];
        std::memcpy(peaks, reply.data(), sizeof peaks);
        answer.programPeak = std::max(answer.programPeak, peaks[0]);
        answer.childPeak = std::max(answer.childPeak, peaks[1]);
        answer.error = reply.substr(sizeof peaks);
    }
    return answer;
}

int DeadlineSeconds() {
    const char* text = std::getenv("PLENVOX_STEP_BENCH_DEADLINE");
    const int seconds = text ? std::atoi(text) : 0;
    return seconds > 0 ? seconds : 120;
}

void Run(benchmark::State& state, const std::filesystem::path& file) {
    for (auto _ : state) {
        const Answer a = ImportApart(file, DeadlineSeconds());
        state.SetIterationTime(a.seconds);
        state.counters["answered"] = a.answered ? 1 : 0;
        state.counters["program_MB"] = double(a.programPeak) / (1 << 20);
        state.counters["child_MB"] = double(a.childPeak) / (1 << 20);
        state.counters["total_MB"] = double(a.programPeak + a.childPeak) / (1 << 20);
        state.counters["file_MB"] = double(std::filesystem::file_size(file)) / (1 << 20);
        state.SetLabel(a.answered ? a.error.substr(0, 160) : "no answer by the deadline");
    }
}

void BM_InstancedSpheres(benchmark::State& state) {
    const long count = long(state.range(0));
    Run(state, Generated("spheres" + std::to_string(count) + ".step", [count] { return InstancedSphereStepText(count); }));
}
BENCHMARK(BM_InstancedSpheres)->Arg(30000)->Arg(100000)->Arg(1000000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_KnottedStrip(benchmark::State& state) {
    const int knots = int(state.range(0));
    Run(state, Generated("knots" + std::to_string(knots) + ".step", [knots] {
            return KnottedStripStepText(knots, (BenchFolder() / "scratch.step").string());
        }));
}
BENCHMARK(BM_KnottedStrip)->Arg(100000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_DeepChain(benchmark::State& state) {
    const long depth = long(state.range(0));
    Run(state, Generated("chain" + std::to_string(depth) + ".step", [depth] { return DeepChainStepText(depth); }));
}
BENCHMARK(BM_DeepChain)->Arg(1000000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
