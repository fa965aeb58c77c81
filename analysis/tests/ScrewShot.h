#pragma once
// The threaded screw of the shared test data as a whole shot: the screw centred in a
// 100 x 60 x 100 block parted at y = 0, with a sprue at the block's edge, a runner along
// the parting plane and a gate on the head's rim. Empty when the data is absent.

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>

#include "geometry/StepImport.h"
#include "mould/MouldGenerator.h"

namespace screwshot {

// ../shared/testdata beside the project's root; PLENVOX_SHARED_TESTDATA names another place.
inline std::filesystem::path SharedTestData(const std::filesystem::path& sourceDir) {
    if (const char* dir = std::getenv("PLENVOX_SHARED_TESTDATA")) return dir;
    return sourceDir.parent_path() / "shared" / "testdata";
}

/// The screw turned so that its longest side runs along z and its shortest along y,
/// centred on the origin; empty when the file is absent or holds more than one part.
inline IndexedMesh Screw(const std::filesystem::path& sourceDir) {
    IndexedMesh out;
    const std::filesystem::path file = SharedTestData(sourceDir) / "screw.step";
    if (!std::filesystem::exists(file)) return out;
    const ImportResult step = LoadStep(file, 0.05, 0.5);
    if (step.parts.size() != 1) return out;
    const std::vector<float>& p = step.parts[0].positions;
    std::array<float, 3> lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
    for (size_t i = 0; i < p.size(); ++i) {
        lo[i % 3] = std::min(lo[i % 3], p[i]);
        hi[i % 3] = std::max(hi[i % 3], p[i]);
    }
    std::array<int, 3> axis{0, 1, 2};
    std::sort(axis.begin(), axis.end(), [&](int a, int b) { return hi[a] - lo[a] < hi[b] - lo[b]; });
    // Shortest -> y, middle -> x, longest -> z; an even permutation keeps the winding.
    std::array<int, 3> from{axis[1], axis[0], axis[2]};
    const bool odd = !((from[0] == 0 && from[1] == 1) || (from[0] == 1 && from[1] == 2) || (from[0] == 2 && from[1] == 0));
    for (size_t v = 0; v + 2 < p.size(); v += 3)
        for (int k = 0; k < 3; ++k)
            out.vertices.push_back(p[v + from[k]] - 0.5f * (lo[from[k]] + hi[from[k]]));
    out.indices = step.parts[0].indices;
    if (odd)
        for (size_t t = 0; t + 2 < out.indices.size(); t += 3) std::swap(out.indices[t + 1], out.indices[t + 2]);
    return out;
}

/// The whole shot (screw, sprue, runner and gate); empty when the screw is absent.
inline IndexedMesh Shot(const std::filesystem::path& sourceDir) {
    IndexedMesh shot;
    const IndexedMesh screw = Screw(sourceDir);
    if (screw.indices.empty()) return shot;
    // The gate on the rim at the widest end (the head), in the parting plane.
    float zlo = 1e30f, zhi = -1e30f;
    for (size_t v = 0; v + 2 < screw.vertices.size(); v += 3) {
        zlo = std::min(zlo, screw.vertices[v + 2]);
        zhi = std::max(zhi, screw.vertices[v + 2]);
    }
    auto widthNear = [&](float z) {
        float w = 0.0f;
        for (size_t v = 0; v + 2 < screw.vertices.size(); v += 3)
            if (std::abs(screw.vertices[v + 2] - z) < 0.1f * (zhi - zlo)) w = std::max(w, -screw.vertices[v]);
        return w;
    };
    const bool headLow = widthNear(zlo) > widthNear(zhi);
    glm::vec3 gatePoint{0.0f};
    float best = 1e30f;
    for (size_t v = 0; v + 2 < screw.vertices.size(); v += 3) {
        const float x = screw.vertices[v], y = screw.vertices[v + 1], z = screw.vertices[v + 2];
        const bool inHead = headLow ? z < zlo + 0.15f * (zhi - zlo) : z > zhi - 0.15f * (zhi - zlo);
        if (inHead && std::abs(y) < 0.5f && x < best) {
            best = x;
            gatePoint = {x, y, z};
        }
    }
    std::vector<SceneObject> fixtures, objects(1);
    std::vector<SceneInsert> inserts;
    std::vector<VentFeature> vents;
    std::vector<RunnerFeature> runners(1);
    std::vector<GateFeature> gates(1);
    std::vector<PointFeature> ejectors;
    SprueFeature sprue;
    objects[0].kind = 1;
    objects[0].name = "screw.step";
    objects[0].positions = screw.vertices;
    objects[0].indices = screw.indices;
    // At the block's edge: 45 mm out in x, entering from the top half's face y = 30.
    sprue.hasPoint = true;
    sprue.pathStart = {-45.0f, 30.0f, gatePoint.z};
    sprue.pathEnd = {-45.0f, 0.0f, gatePoint.z};
    sprue.hasPartingPoint = true;
    sprue.partingPos = {-45.0f, 0.0f, gatePoint.z};
    sprue.radius = 2.0f;
    sprue.draftAngleDeg = 1.0f;
    sprue.coldSlugDepth = 3.0f;
    runners[0].point = {gatePoint.x - 6.0f, 0.0f, gatePoint.z};
    MakeTwoNodePath(runners[0].path, sprue.partingPos, runners[0].point);
    gates[0].point.worldPos = gatePoint;
    MakeTwoNodePath(gates[0].subPath, gatePoint, runners[0].point);
    MouldScene scene{fixtures, objects, inserts, vents, runners, gates, ejectors, sprue};
    scene.meshToolpath = true;
    MouldSettings settings;
    settings.autoEmbedGates = false;
    settings.autoEmbedVents = false;
    double volume = 0.0;
    if (!BuildShotMesh(scene, settings, shot, volume)) shot = IndexedMesh();
    return shot;
}

}  // namespace screwshot
