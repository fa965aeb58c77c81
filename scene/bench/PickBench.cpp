// Ray picks on one part of a million triangles: the first pick (which builds the
// hierarchy), the picks after it, and the brute-force reference.

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include <glm/geometric.hpp>

#include "scene/RayPicking.h"

namespace {

// A UV sphere of radius 50 centred on the parting plane: 500 x 1000 quads.
const std::vector<SceneObject>& MillionTrianglePart()
{
    // A function-local static: the first caller pays for building the sphere, and later callers
    // get the same part back with whatever its pickCache holds by then.
    static const std::vector<SceneObject> parts = [] {
        SceneObject body;
        const int rows = 500, cols = 1000;
        // Rows run to r = 500 inclusive because both poles need a ring: 501 x 1000 = 501,000
        // vertices. Columns stop at 999, since the last quad reuses column 0.
        for (int r = 0; r <= rows; ++r) {
            const float phi = 3.14159265f * static_cast<float>(r) / rows;
            for (int c = 0; c < cols; ++c) {
                const float th = 2.0f * 3.14159265f * static_cast<float>(c) / cols;
                body.positions.insert(body.positions.end(), {50.0f * std::sin(phi) * std::cos(th),
                                                             50.0f * std::cos(phi),
                                                             50.0f * std::sin(phi) * std::sin(th)});
            }
        }
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                // The modulo closes the ring: at c = 999, b is r * 1000 + 0. In row 0 a and b both
                // sit on the pole, so the triangle a-e-b has no area but still counts towards the
                // million.
                const uint32_t a = r * cols + c, b = r * cols + (c + 1) % cols;
                const uint32_t d = (r + 1) * cols + c, e = (r + 1) * cols + (c + 1) % cols;
                body.indices.insert(body.indices.end(), {a, d, e, a, e, b});
            }
        body.position = {10, 0, -5};
        body.yawDeg = 20;
        body.pitchDeg = 7;
        return std::vector<SceneObject>{body};
    }();
    return parts;
}

std::vector<Ray> Rays(int count)
{
    // The fixed seed repeats the sequence on each call, so within one build Rays(64) is the start
    // of Rays(256).
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<Ray> rays;
    for (int i = 0; i < count; ++i) {
        const glm::vec3 origin(u(rng) * 40 + 10, 300, u(rng) * 40 + 200);
        // Aims cover x from -50 to 70 and z from -65 to 55 at y = 0, a square around the part's
        // centre (10, 0, -5). Its corners lie outside the radius of 50, so some rays can miss.
        const glm::vec3 aim(u(rng) * 60 + 10, 0, u(rng) * 60 - 5);
        rays.push_back({origin, glm::normalize(aim - origin)});
    }
    return rays;
}

void BM_FirstPickWithBuild(benchmark::State& state)
{
    const auto& parts = MillionTrianglePart();
    const Ray ray = Rays(1)[0];
    for (auto _ : state) {
        // Dropped inside the timed loop, or the first iteration alone would build the hierarchy.
        parts[0].pickCache.reset();
        int32_t part, tri;
        benchmark::DoNotOptimize(PickObjectFace(parts, ray, part, tri));
    }
    state.counters["triangles"] = static_cast<double>(parts[0].indices.size() / 3);
}
BENCHMARK(BM_FirstPickWithBuild)->Unit(benchmark::kMillisecond)->Iterations(5);

template <class Pick>
void RunPicks(benchmark::State& state, Pick pick)
{
    const auto& parts = MillionTrianglePart();
    const std::vector<Ray> rays = Rays(256);
    pick(parts, rays[0]); // the first pick builds what the rest reuse
    size_t i = 0;
    // The index wraps after 256 rays, so a run with fewer iterations averages just the first few.
    // DoNotOptimize keeps the compiler from dropping the pick.
    for (auto _ : state)
        benchmark::DoNotOptimize(pick(parts, rays[i++ % rays.size()]));
}

void BM_PickObjectFace(benchmark::State& state)
{
    RunPicks(state, [](const std::vector<SceneObject>& p, const Ray& r) {
        int32_t part, tri;
        return PickObjectFace(p, r, part, tri);
    });
}
BENCHMARK(BM_PickObjectFace)->Unit(benchmark::kMicrosecond);

void BM_PickNearestPartHit(benchmark::State& state)
{
    RunPicks(state, [](const std::vector<SceneObject>& p, const Ray& r) {
        glm::vec3 point, normal;
        return PickNearestPartHit(p, r, point, normal);
    });
}
BENCHMARK(BM_PickNearestPartHit)->Unit(benchmark::kMicrosecond);

void BM_RayCastParts(benchmark::State& state)
{
    RunPicks(state, [](const std::vector<SceneObject>& p, const Ray& r) {
        glm::vec3 point;
        return RayCastParts(p, r.origin, r.dir, 20000.0f, point);
    });
}
BENCHMARK(BM_RayCastParts)->Unit(benchmark::kMicrosecond);

void BM_PickPartSurfacePoint(benchmark::State& state)
{
    RunPicks(state, [](const std::vector<SceneObject>& p, const Ray& r) {
        glm::vec3 point, normal;
        return PickPartSurfacePoint(p, r, point, normal);
    });
}
BENCHMARK(BM_PickPartSurfacePoint)->Unit(benchmark::kMicrosecond);

// The part turns between picks: the section is recut from the hierarchy each time.
void BM_PickPartSurfacePointAfterMove(benchmark::State& state)
{
    // A separate copy, because the loop turns the part and the shared one must keep its pose.
    // Being static, it is copied once however often the library calls this function, and the yaw
    // carries on from the previous call.
    static std::vector<SceneObject> parts = MillionTrianglePart();
    const std::vector<Ray> rays = Rays(64);
    glm::vec3 point, normal;
    PickPartSurfacePoint(parts, rays[0], point, normal);
    size_t i = 0;
    for (auto _ : state) {
        // The turn comes before the pick, so no timed pick meets the pose of the one before it:
        // 20.5 degrees, then 21, and so on.
        parts[0].yawDeg += 0.5f;
        benchmark::DoNotOptimize(PickPartSurfacePoint(parts, rays[i++ % rays.size()], point, normal));
    }
}
BENCHMARK(BM_PickPartSurfacePointAfterMove)->Unit(benchmark::kMillisecond);

// INFINITY puts no distance limit on the search. The rays are those of the cached picks, but the
// times are reported in milliseconds, not microseconds.
void BM_BruteForceNearestHit(benchmark::State& state)
{
    RunPicks(state, [](const std::vector<SceneObject>& p, const Ray& r) {
        PartHit hit;
        return FindNearestPartHitBruteForce(p, r, INFINITY, hit);
    });
}
BENCHMARK(BM_BruteForceNearestHit)->Unit(benchmark::kMillisecond);

void BM_BruteForcePartSurfacePoint(benchmark::State& state)
{
    RunPicks(state, [](const std::vector<SceneObject>& p, const Ray& r) {
        glm::vec3 point, normal;
        return PickPartSurfacePointBruteForce(p, r, point, normal);
    });
}
BENCHMARK(BM_BruteForcePartSurfacePoint)->Unit(benchmark::kMillisecond);

} // namespace
