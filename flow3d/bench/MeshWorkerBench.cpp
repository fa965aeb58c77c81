// The meshing worker end to end: job file, worker process, mesher, result file, for
// the sphere of 99,372 triangles at the default sizing and the machined box.
#include <sys/resource.h>

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "flow3d/MeshWorker.h"
#include "tetmesher/tests/MeshFixtures.h"

namespace {

MeshSurface ToMeshSurface(const fixtures::Surface& s) {
    MeshSurface m;
    m.xyz = s.xyz;
    for (int i : s.tris) m.triangles.push_back(static_cast<uint32_t>(i));
    return m;
}

void RunWorker(benchmark::State& state, const MeshSurface& surface) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "plenvox-worker-bench";
    std::filesystem::create_directories(dir);
    MeshWorkerLaunch launch;
    launch.executable = FAKE_MESH_WORKER;  // "real" mode: the true worker
    launch.jobDirectory = dir;
    MeshWorkerResult r;
    for (auto _ : state) {
        r = RunMeshWorker(surface, MeshJobParams{}, launch);
        if (r.status != MeshWorkerStatus::Ok) {
            state.SkipWithError(r.message.c_str());
            break;
        }
    }
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    state.counters["tets"] = static_cast<double>(r.job.tets.size() / 4);
    state.counters["mesher_s"] = r.job.seconds;
    state.counters["total_s"] = r.totalSeconds;
    // Largest descendant so far (worker or mesher helper): one benchmark per process for exact figures.
    state.counters["peak_child_MB"] = u.ru_maxrss / 1024.0;
    std::filesystem::remove_all(dir);
}

void BM_WorkerSphere100k(benchmark::State& state) {
    static const MeshSurface s = ToMeshSurface(fixtures::Sphere(91, 20.0));
    RunWorker(state, s);
}
BENCHMARK(BM_WorkerSphere100k)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_WorkerMachinedBox(benchmark::State& state) {
    static const MeshSurface s = ToMeshSurface(fixtures::MachinedBox(8, 96));
    RunWorker(state, s);
}
BENCHMARK(BM_WorkerMachinedBox)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
