// Auto-embed of 20 gates and vents on one finely tessellated part.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include <glm/geometric.hpp>

#include "mould/AutoEmbed.h"

namespace {

// A UV sphere of radius r with 2 * rings * segments triangles (about 500k here).
SceneObject FineSphere(float r, int rings, int segments) {
    SceneObject o;
    // Rows run from the +Y pole (a = 0) to the -Y pole (a = rings), so vertex (a, j) has index a *
    // segments + j. Each pole is a whole row of practically coincident points, not one shared
    // vertex.
    for (int a = 0; a <= rings; ++a) {
        const double t = M_PI * a / rings;
        for (int j = 0; j < segments; ++j) {
            const double p = 2.0 * M_PI * j / segments;
            o.positions.insert(o.positions.end(), {float(r * std::sin(t) * std::cos(p)), float(r * std::cos(t)),
                                                   float(r * std::sin(t) * std::sin(p))});
        }
    }
    for (int a = 0; a < rings; ++a)
        for (int j = 0; j < segments; ++j) {
            // The modulo closes the seam without a duplicate column: with 500 segments, j = 499
            // joins column 0. Both triangles wind counterclockwise seen from outside. Those with
            // an edge on a pole row have practically no area but still count.
            const uint32_t i0 = uint32_t(a * segments + j), i1 = uint32_t(a * segments + (j + 1) % segments);
            const uint32_t i2 = i0 + uint32_t(segments), i3 = i1 + uint32_t(segments);
            o.indices.insert(o.indices.end(), {i0, i1, i2, i1, i3, i2});
        }
    return o;
}

void AutoEmbedTwentyFeatures(benchmark::State& state) {
    const std::vector<SceneObject> objects{FineSphere(30.0f, 500, 500)};
    std::vector<VentFeature> vents;
    std::vector<GateFeature> gates;
    for (int k = 0; k < 10; ++k) {
        const double a = 2.0 * M_PI * k / 10.0;
        const glm::vec3 out(float(std::cos(a)), 0.0f, float(std::sin(a)));
        VentFeature v;
        v.path.start = 30.0f * out;
        v.path.end = 60.0f * out;
        v.path.valid = true;
        // Horizontal tangent at the vent's start; the corners go round a 2 x 0.5 rectangle centred
        // there, in the plane touching the sphere.
        const glm::vec3 across = glm::normalize(glm::cross(out, glm::vec3(0, 1, 0)));
        v.crossSection.corners[0] = v.path.start - across - glm::vec3(0, 0.25f, 0);
        v.crossSection.corners[1] = v.path.start + across - glm::vec3(0, 0.25f, 0);
        v.crossSection.corners[2] = v.path.start + across + glm::vec3(0, 0.25f, 0);
        v.crossSection.corners[3] = v.path.start - across + glm::vec3(0, 0.25f, 0);
        v.crossSection.valid = true;
        vents.push_back(v);
        GateFeature g;
        // The vents stand 36 degrees apart and 0.3 rad is about 17, so each gate starts nearly
        // midway between two vents.
        const glm::vec3 gout(float(std::cos(a + 0.3)), 0.0f, float(std::sin(a + 0.3)));
        g.point.worldPos = 30.0f * gout;
        g.subPath.start = g.point.worldPos;
        g.subPath.end = 50.0f * gout;
        g.subPath.valid = true;
        gates.push_back(g);
    }
    GateSettings settings;
    MouldOutputs out;
    // The sphere and features are built before the loop, which keeps their cost out of the
    // measured time.
    for (auto _ : state) {
        AutoEmbedFeatures(objects, vents, gates, true, true, settings, out);
        benchmark::DoNotOptimize(gates[0].embedDepth);
    }
    state.counters["triangles"] = double(objects[0].indices.size() / 3);
    state.counters["warnings"] = double(out.embedWarnings.size());
}
BENCHMARK(AutoEmbedTwentyFeatures)->Unit(benchmark::kMillisecond);

}  // namespace
