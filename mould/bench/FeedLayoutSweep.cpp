// A seeded sweep of random feed layouts (tests/FeedLayouts.h) over three parts, on the
// solid path and on the mesh path.
//
// Prints the runs by closing message, every warning line (digits as #) by count, and
// the runs that ended "successfully" although a half or the shot has open edges or
// edges on more than two faces, or the box is not the halves plus what fills them
// within 0.01 %.
//
// Run by hand (outside CI): mould_layout_sweep. PLENVOX_SWEEP_LAYOUTS sets the number
// of layouts (500), PLENVOX_SWEEP_FIRST the first layout's number (0),
// PLENVOX_SWEEP_PATHS "solid", "mesh" or both (the default), PLENVOX_SWEEP_THREADS the
// threads (4), PLENVOX_SWEEP_VERBOSE=1 every layout's closing message.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include <tbb/global_control.h>

#include "../tests/FeedLayouts.h"

namespace {

using namespace feedlayouts;

std::string Pattern(std::string line) {
    for (char& c : line)
        if (c >= '0' && c <= '9') c = '#';
    // Runs of # and dots read as one number.
    std::string out;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '#' && !out.empty() && out.back() == '#') continue;
        if (line[i] == '.' && i + 1 < line.size() && line[i + 1] == '#' && !out.empty() && out.back() == '#') continue;
        out += line[i];
    }
    return out;
}

// Answers as the dialogs' default buttons do, counting the region questions.
class CountingPrompts : public RecordingMouldPrompts {
public:
    int regions = 0;
    RegionAnswer AskNearOrphan(const RegionQuestion& q) override {
        ++regions;
        return RecordingMouldPrompts::AskNearOrphan(q);
    }
};

int EnvInt(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

void BM_FeedLayoutSweep(benchmark::State& state) {
    const int count = EnvInt("PLENVOX_SWEEP_LAYOUTS", 500), first = EnvInt("PLENVOX_SWEEP_FIRST", 0);
    const char* pathsEnv = std::getenv("PLENVOX_SWEEP_PATHS");
    const std::string paths = pathsEnv && *pathsEnv ? pathsEnv : "solid,mesh";
    const bool verbose = EnvInt("PLENVOX_SWEEP_VERBOSE", 0) != 0;
    // A shared machine: four threads unless told otherwise.
    const tbb::global_control threads(tbb::global_control::max_allowed_parallelism,
                                      size_t(std::max(1, EnvInt("PLENVOX_SWEEP_THREADS", 4))));
    Parts();
    for (auto _ : state) {
        for (bool mesh : {false, true}) {
            if (paths.find(mesh ? "mesh" : "solid") == std::string::npos) continue;
            std::map<std::string, int> closing, lines;
            int runs = 0, falseSuccess = 0, badEdges = 0, offBalance = 0, unknownBalance = 0, regions = 0;
            const auto start = std::chrono::steady_clock::now();
            for (int i = first; i < first + count; ++i) {
                MeshPartScene s;
                MouldSettings settings;
                const Layout layout = BuildLayout(i, mesh, s, settings);
                MouldScene scene = s.Scene();
                scene.meshToolpath = mesh;
                CountingPrompts prompts;
                MouldOutputs out;
                const MouldStatus status = GenerateMould(scene, settings, prompts, out);
                ++runs;
                regions += prompts.regions;
                std::string headline = status == MouldStatus::Refused   ? "(refused)"
                                       : status == MouldStatus::Stopped ? "(stopped)"
                                                                        : "(no closing message)";
                for (const auto& box : prompts.boxes) {
                    const std::string first = box.text.substr(0, box.text.find('\n'));
                    if (first.rfind("Mould generat", 0) == 0 && status == MouldStatus::Generated) headline = first;
                    size_t at = 0;
                    while (at < box.text.size()) {
                        size_t end = box.text.find('\n', at);
                        if (end == std::string::npos) end = box.text.size();
                        const std::string line = box.text.substr(at, end - at);
                        if (!line.empty() && line.rfind("Mould generat", 0) != 0) ++lines[Pattern(line)];
                        at = end + 1;
                    }
                }
                ++closing[headline];
                if (verbose) std::printf("%s %4d %s | %s\n", mesh ? "mesh " : "solid", i, headline.c_str(), layout.text.c_str());
                bool namedUnbalanced = false;
                for (const auto& box : prompts.boxes)
                    namedUnbalanced = namedUnbalanced || box.text.rfind("The volumes do not add up", 0) == 0;
                if (namedUnbalanced) {
                    // The run's own balance against the sweep's: a named loss should be one.
                    const Verdict v = Check(s, out, mesh);
                    std::printf("  %s layout %d: named unbalanced; measured here %+.4f %%%s\n", mesh ? "mesh" : "solid", i,
                                100.0 * v.balance, v.balanceKnown ? "" : " (not measured)");
                }
                if (headline != "Mould generated successfully.") continue;
                const Verdict v = Check(s, out, mesh);
                const bool off = v.balanceKnown && std::abs(v.balance) > 1e-4;
                if (!v.balanceKnown) {
                    ++unknownBalance;
                    if (verbose) std::printf("  balance not measured: %s\n", v.why.c_str());
                }
                badEdges += v.badEdges;
                offBalance += off;
                if (v.badEdges || off) {
                    ++falseSuccess;
                    std::printf("  %s layout %d: \"successfully\" with%s%s (balance %+.4f %%): %s\n", mesh ? "mesh" : "solid",
                                i, v.badEdges ? " bad edges" : "", off ? " volumes off" : "", 100.0 * v.balance,
                                layout.text.c_str());
                }
                std::fflush(stdout);
            }
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::printf("== %s path: %d layouts (%d to %d) in %.0f s\n", mesh ? "mesh" : "solid", runs, first,
                        first + count - 1, seconds);
            for (const auto& [text, n] : closing) std::printf("  %5d  %s\n", n, text.c_str());
            std::printf("  %5d  nearly-orphaned regions asked (answered with the suggestion)\n", regions);
            std::printf("  messages:\n");
            std::vector<std::pair<int, std::string>> sorted;
            for (const auto& [text, n] : lines) sorted.push_back({n, text});
            std::sort(sorted.rbegin(), sorted.rend());
            for (const auto& [n, text] : sorted) std::printf("  %5d  %s\n", n, text.c_str());
            std::printf("  \"successfully\" but unsound: %d (bad edges %d, balance off by more than 0.01 %% %d; "
                        "balance not measured %d)\n",
                        falseSuccess, badEdges, offBalance, unknownBalance);
            std::fflush(stdout);
            state.counters[mesh ? "meshFalseSuccess" : "solidFalseSuccess"] = falseSuccess;
        }
    }
}
BENCHMARK(BM_FeedLayoutSweep)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
