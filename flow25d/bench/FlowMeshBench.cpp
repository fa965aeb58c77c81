// Wall thickness of a closed tube surface (radii 8 and 10) of about a million triangles.
#include "flow25d/FlowMesh.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

// Indexed triangle surface: each vertex takes six floats, position then normal, and each triangle
// takes three indices that count whole vertices, not floats.
struct Surface {
    std::vector<float> vertices;
    std::vector<uint32_t> triangles;
};

// Closed tube: `segments` around, `rows` along z; walls and flat ends, outward normals.
Surface MakeTube(int segments, int rows)
{
    Surface s;
    const float ri = 8.0f, ro = 10.0f, L = 40.0f;
    auto add = [&](float x, float y, float z, float nx, float ny, float nz) {
        s.vertices.insert(s.vertices.end(), {x, y, z, nx, ny, nz});
        return static_cast<uint32_t>(s.vertices.size() / 6 - 1);
    };
    for (int wall = 0; wall < 2; ++wall) {
        const float r = wall == 0 ? ro : ri, sign = wall == 0 ? 1.0f : -1.0f;
        // The inner wall starts after the outer wall's (rows + 1) × segments vertices: 251,000 for
        // 1000 segments and 250 rows.
        const uint32_t base = static_cast<uint32_t>(s.vertices.size() / 6);
        // One ring more than there are rows, so the last lies exactly at z = L; around the tube no
        // seam vertex is repeated.
        for (int k = 0; k <= rows; ++k)
            for (int i = 0; i < segments; ++i) {
                const float a = 2.0f * std::numbers::pi_v<float> * i / segments;
                add(r * std::cos(a), r * std::sin(a), L * k / rows, sign * std::cos(a), sign * std::sin(a), 0);
            }
        for (int k = 0; k < rows; ++k)
            for (int i = 0; i < segments; ++i) {
                // Wraps the last column onto the first: with 1000 segments, i = 999 gives j = 0,
                // which closes the wall.
                const uint32_t j = (i + 1) % segments;
                const uint32_t a = base + k * segments + i, b = base + k * segments + j;
                const uint32_t c = a + segments, d = b + segments;
                // The inner wall swaps two corners of each triangle, so its facets face the axis
                // as its normals do.
                if (wall == 0)
                    s.triangles.insert(s.triangles.end(), {a, b, d, a, d, c});
                else
                    s.triangles.insert(s.triangles.end(), {a, d, b, a, c, d});
            }
    }
    for (float z : {0.0f, L}) {
        const float nz = z == 0 ? -1.0f : 1.0f;
        // The ends get their own vertices, since a rim vertex shared with a wall could hold only
        // one normal.
        const uint32_t base = static_cast<uint32_t>(s.vertices.size() / 6);
        for (int i = 0; i < segments; ++i) {
            const float a = 2.0f * std::numbers::pi_v<float> * i / segments;
            // Outer and inner rim alternate, so column i has them at base + 2i and base + 2i + 1.
            add(ro * std::cos(a), ro * std::sin(a), z, 0, 0, nz);
            add(ri * std::cos(a), ri * std::sin(a), z, 0, 0, nz);
        }
        for (int i = 0; i < segments; ++i) {
            const uint32_t j = (i + 1) % segments;
            s.triangles.insert(s.triangles.end(), {base + 2 * i, base + 2 * j, base + 2 * j + 1, base + 2 * i,
                                                   base + 2 * j + 1, base + 2 * i + 1});
        }
    }
    return s;
}

void BM_BuildFlowMesh(benchmark::State& state)
{
    const int segments = static_cast<int>(state.range(0));
    // Built once, outside the timed loop. Triangles number 4 × segments × rows + 4 × segments: 200
    // segments and 50 rows give 40,800.
    const Surface tube = MakeTube(segments, segments / 4);
    Flow::FlowMesh mesh;
    Flow::FlowMeshStats stats;
    for (auto _ : state) {
        Flow::BuildFlowMesh(tube.vertices, tube.triangles, {}, mesh, &stats);
        benchmark::DoNotOptimize(mesh.thickness.data());
    }
    // The stats are those of the last iteration; the walls are 10 − 8 = 2 apart, for comparison
    // with the mean thickness.
    state.counters["triangles"] = static_cast<double>(tube.triangles.size() / 3);
    state.counters["matched"] = stats.matchedFraction;
    state.counters["meanThickness"] = stats.meanThickness;
}

} // namespace

// 1000 segments, 250 rows: 1,002,000 triangles.
BENCHMARK(BM_BuildFlowMesh)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);
