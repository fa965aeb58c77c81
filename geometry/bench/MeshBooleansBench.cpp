// Speed of the mesh booleans (run by hand): two overlapping UV spheres, spheres that
// meet almost everywhere, the union of a cubic grid of overlapping spheres, and the
// canonical order of a large result.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "geometry/MeshBooleans.h"
#include "geometry/MeshOrder.h"

namespace {

// Closed UV sphere: `slices` around, `stacks` from pole to pole, 2 x slices x (stacks - 1) triangles.
IndexedMesh UvSphere(float cx, float cy, float cz, float r, int slices, int stacks) {
    IndexedMesh m;
    const double pi = 3.14159265358979323846;
    auto add = [&](double x, double y, double z) {
        m.vertices.push_back(float(x));
        m.vertices.push_back(float(y));
        m.vertices.push_back(float(z));
    };
    auto tri = [&](uint32_t a, uint32_t b, uint32_t c) {
        m.indices.push_back(a);
        m.indices.push_back(b);
        m.indices.push_back(c);
    };
    add(cx, cy + r, cz);
    for (int i = 1; i < stacks; ++i) {
        const double phi = pi * i / stacks;
        for (int j = 0; j < slices; ++j) {
            const double th = 2.0 * pi * j / slices;
            add(cx + r * std::sin(phi) * std::cos(th), cy + r * std::cos(phi), cz + r * std::sin(phi) * std::sin(th));
        }
    }
    add(cx, cy - r, cz);
    const uint32_t south = uint32_t(m.vertices.size() / 3 - 1);
    auto ring = [&](int i, int j) { return uint32_t(1 + (i - 1) * slices + (j % slices)); };
    for (int j = 0; j < slices; ++j) tri(0, ring(1, j + 1), ring(1, j));
    for (int i = 1; i < stacks - 1; ++i)
        for (int j = 0; j < slices; ++j) {
            tri(ring(i, j), ring(i, j + 1), ring(i + 1, j + 1));
            tri(ring(i, j), ring(i + 1, j + 1), ring(i + 1, j));
        }
    for (int j = 0; j < slices; ++j) tri(south, ring(stacks - 1, j), ring(stacks - 1, j + 1));
    return m;
}

// Resolution n gives 2 n (n - 1) triangles per sphere: 200 -> 79,600; 400 -> 319,200.
void SphereDifference(benchmark::State& state) {
    const int n = int(state.range(0));
    const IndexedMesh a = UvSphere(0, 0, 0, 10, n, n);
    const IndexedMesh b = UvSphere(6.1f, 1.3f, 0.7f, 9, n, n);
    IndexedMesh out;
    std::string message;
    for (auto _ : state) {
        if (!MeshDifference(a, b, out, message)) state.SkipWithError(message.c_str());
        benchmark::DoNotOptimize(out.indices.data());
    }
    state.counters["trianglesEach"] = double(a.indices.size() / 3);
}

void SphereUnion(benchmark::State& state) {
    const int n = int(state.range(0));
    const std::vector<IndexedMesh> list{UvSphere(0, 0, 0, 10, n, n), UvSphere(6.1f, 1.3f, 0.7f, 9, n, n)};
    IndexedMesh out;
    std::string message;
    for (auto _ : state) {
        if (!MeshUnion(list, out, message)) state.SkipWithError(message.c_str());
        benchmark::DoNotOptimize(out.indices.data());
    }
    state.counters["trianglesEach"] = double(list[0].indices.size() / 3);
}

// Same radius and centre, different tessellations: the surfaces cross almost everywhere.
void ConcentricSphereUnion(benchmark::State& state) {
    const std::vector<IndexedMesh> list{UvSphere(0, 0, 0, 10, 200, 200), UvSphere(0, 0, 0, 10, 190, 210)};
    IndexedMesh out;
    std::string message;
    for (auto _ : state) {
        if (!MeshUnion(list, out, message)) state.SkipWithError(message.c_str());
        benchmark::DoNotOptimize(out.indices.data());
    }
    state.counters["resultTriangles"] = double(out.indices.size() / 3);
}

// Equal spheres 0.06 mm apart: close everywhere, crossing along one circle.
void OffsetSphereDifference(benchmark::State& state) {
    const IndexedMesh a = UvSphere(0, 0, 0, 10, 200, 200);
    const IndexedMesh b = UvSphere(0.06f, 0, 0, 10, 200, 200);
    IndexedMesh out;
    std::string message;
    for (auto _ : state) {
        if (!MeshDifference(a, b, out, message)) state.SkipWithError(message.c_str());
        benchmark::DoNotOptimize(out.indices.data());
    }
    state.counters["resultTriangles"] = double(out.indices.size() / 3);
}

// k x k x k spheres of radius 10 and 19,800 triangles, 14 apart: each overlaps its neighbours.
void SphereGridUnion(benchmark::State& state) {
    const int k = int(state.range(0));
    std::vector<IndexedMesh> list;
    for (int i = 0; i < k; ++i)
        for (int j = 0; j < k; ++j)
            for (int l = 0; l < k; ++l)
                list.push_back(
                    UvSphere(14.0f * i + 0.3f * j, 14.0f * j + 0.2f * l, 14.0f * l + 0.1f * i, 10, 100, 100));
    IndexedMesh out;
    std::string message;
    for (auto _ : state) {
        if (!MeshUnion(list, out, message)) state.SkipWithError(message.c_str());
        benchmark::DoNotOptimize(out.indices.data());
    }
    state.counters["spheres"] = double(list.size());
    state.counters["resultTriangles"] = double(out.indices.size() / 3);
}

// The order every boolean result is put in: a sphere of 780,000 triangles, about the
// concentric union's result, numbered back to front.
void CanonicalOrder(benchmark::State& state) {
    IndexedMesh sphere = UvSphere(0, 0, 0, 10, 625, 625);
    std::reverse(sphere.indices.begin(), sphere.indices.end());
    for (auto _ : state) {
        state.PauseTiming();
        IndexedMesh m = sphere;
        state.ResumeTiming();
        SortMeshCanonically(m);
        benchmark::DoNotOptimize(m.indices.data());
    }
    state.counters["triangles"] = double(sphere.indices.size() / 3);
}

}  // namespace

BENCHMARK(SphereDifference)->Arg(200)->Arg(400)->Unit(benchmark::kMillisecond);
BENCHMARK(SphereUnion)->Arg(200)->Arg(400)->Unit(benchmark::kMillisecond);
BENCHMARK(ConcentricSphereUnion)->Unit(benchmark::kMillisecond);
BENCHMARK(OffsetSphereDifference)->Unit(benchmark::kMillisecond);
BENCHMARK(CanonicalOrder)->Unit(benchmark::kMillisecond);
BENCHMARK(SphereGridUnion)->Arg(2)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(1);
