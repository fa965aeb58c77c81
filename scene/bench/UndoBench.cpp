// The idle-time capture that undo runs on every idle event, and a restore. Neither may
// copy body geometry: 20 bodies of 200k triangles each with 500 features.
#include <benchmark/benchmark.h>

#include <cmath>

#include "scene/SceneCapture.h"

namespace {

// Owns the lists and counters that make up a scene, in place of the application. Capture and
// restore reach them through Lists().
struct BenchScene {
    std::vector<SceneObject> fixtures, objects;
    std::vector<SceneInsert> inserts;
    glm::vec3 clearance{10.0f};
    std::vector<InjectionPoint> points;
    InjectionPoint active;
    bool hasActive = false, perimeter = false;
    SprueFeature sprue;
    std::vector<RunnerFeature> runners;
    std::vector<GateFeature> gates;
    std::vector<VentFeature> vents;
    std::vector<PointFeature> ejectors, indexers;
    std::vector<int32_t> selection;
    int32_t nextInsertId = 0;
    bool meshToolpath = false;
    BodyStore store = MakeBodyStore();
    uint64_t nextBodyId = 0;

    // The bundle refers back to these members: a restore through it shows up in objects and store.
    // The scene must therefore outlive the bundle, and the order here must match the order of the
    // SceneLists members.
    SceneLists Lists()
    {
        return SceneLists{fixtures, objects, inserts, clearance, points, active, hasActive, perimeter, sprue,
                          runners, gates, vents, ejectors, indexers, selection, nextInsertId, meshToolpath,
                          store, nextBodyId};
    }
};

// A body of about `triangles` triangles (a grid of quads), with fake GPU names.
SceneObject GridBody(int triangles, float x, uint32_t name)
{
    SceneObject b;
    // Each quad gives two triangles and the side is rounded down: 200000 gives side 316 and
    // 199,712 triangles, while 12 gives side 2 and 8 triangles.
    const int side = static_cast<int>(std::sqrt(triangles / 2.0));
    b.positions.reserve(static_cast<size_t>((side + 1) * (side + 1) * 3));
    for (int i = 0; i <= side; ++i)
        for (int j = 0; j <= side; ++j) {
            b.positions.push_back(static_cast<float>(i));
            b.positions.push_back(0.0f);
            b.positions.push_back(static_cast<float>(j));
        }
    for (int i = 0; i < side; ++i)
        for (int j = 0; j < side; ++j) {
            // c is the vertex below a in the next row, side + 1 further on. With side 2 the first
            // quad has a = 0 and c = 3, giving 0-3-1 and 1-3-4.
            const uint32_t a = static_cast<uint32_t>(i * (side + 1) + j), c = a + static_cast<uint32_t>(side + 1);
            b.indices.insert(b.indices.end(), {a, c, a + 1, a + 1, c, c + 1});
        }
    b.position = {x, 0.0f, 0.0f};
    b.kind = 1;
    // A body takes three consecutive names, which is why Populate steps its counter by 3: the
    // first body holds 4, 5, 6 and the next starts at 7.
    b.gpu = {name, name + 1, name + 2, static_cast<int32_t>(b.indices.size())};
    return b;
}

// Needs at least one node, because start and end are copied from the first and last. Tangents are
// updated last, once the nodes are in place.
FeedPath NodePath(int nodes, float z)
{
    FeedPath p;
    p.kind = FeedPathKind::Complex;
    p.smooth = true;
    for (int i = 0; i < nodes; ++i) {
        FeedPathNode n;
        n.pos = {static_cast<float>(i) * 10.0f, 0.0f, z};
        p.nodes.push_back(n);
    }
    p.start = p.nodes.front().pos;
    p.end = p.nodes.back().pos;
    p.valid = true;
    p.UpdateTangents();
    return p;
}

void Populate(BenchScene& s)
{
    uint32_t name = 1;
    for (int i = 0; i < 2; ++i) s.fixtures.push_back(GridBody(12, 0.0f, name += 3));
    for (int i = 0; i < 20; ++i) s.objects.push_back(GridBody(200000, static_cast<float>(i) * 50.0f, name += 3));
    // 500 features: 200 vents, 100 runners, 100 gates, 50 pins, 50 indexers.
    for (int i = 0; i < 200; ++i) {
        VentFeature v;
        // The modulo spreads the features evenly over the 20 bodies: 10 vents each here, and 5
        // gates each below.
        v.parentIndex = i % 20;
        v.path = NodePath(3, static_cast<float>(i));
        v.mesh.vao = name += 3;
        s.vents.push_back(v);
    }
    for (int i = 0; i < 100; ++i) {
        RunnerFeature r;
        r.path = NodePath(5, static_cast<float>(i));
        s.runners.push_back(r);
        GateFeature g;
        g.parentIndex = i % 20;
        g.subPath = NodePath(2, static_cast<float>(i));
        s.gates.push_back(g);
    }
    for (int i = 0; i < 50; ++i) {
        s.ejectors.push_back(PointFeature{});
        s.indexers.push_back(PointFeature{});
    }
    s.selection = {3, 7};
}

void BM_IdleCaptureAndCompare(benchmark::State& state)
{
    BenchScene s;
    Populate(s);
    SceneLists lists = s.Lists();
    SceneState last;
    CaptureScene(lists, last);
    SceneState now;
    // Nothing changes between captures, so the comparison finds no difference that would let it
    // stop early.
    for (auto _ : state) {
        CaptureScene(lists, now);
        const bool same = now.Equals(last, 1e-6f);
        benchmark::DoNotOptimize(same);
    }
}
BENCHMARK(BM_IdleCaptureAndCompare)->Unit(benchmark::kMicrosecond);

// Undo and redo of deleting half the parts: the bodies move between the scene and the
// store; the feature meshes are not rebuilt here.
void BM_RestoreUndoRedo(benchmark::State& state)
{
    BenchScene s;
    Populate(s);
    SceneLists lists = s.Lists();
    SceneState full;
    CaptureScene(lists, full);
    SceneState half = full;
    half.objects.resize(10);
    // The GPU names are made up, so freeing just zeroes the handles; no graphics context is
    // needed.
    const SceneGpuFree free{[](SceneObject& b) { b.gpu.ZeroHandles(); }, [](GpuMesh& m) { m.ZeroHandles(); }};
    for (auto _ : state) {
        // The pair ends where it began, with 20 bodies in the scene, so each iteration starts from
        // the same state. Restoring half first is what gives the second call bodies to bring back.
        RestoreScene(lists, half, free);
        RestoreScene(lists, full, free);
    }
    // A time is worthless if bodies went missing: after a full restore the 20 bodies must be in
    // the scene and none may be left in the store.
    if (s.objects.size() != 20 || !s.store.empty()) state.SkipWithError("bodies lost");
    // Two restores per iteration, so the items rate counts single restores.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2);
}
BENCHMARK(BM_RestoreUndoRedo)->Unit(benchmark::kMicrosecond);

} // namespace
