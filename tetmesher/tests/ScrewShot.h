#pragma once
// The threaded screw of the shared test data, alone and as the 3D analysis meshes its whole
// shot: in a 100 x 60 x 100 box fixture (axis along z, the parting plane y = 0 through it),
// fed by a sprue from the fixture's perimeter, one runner and a gate on the head's side.
// Empty meshes when the test data is absent.

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "geometry/MeshBooleans.h"
#include "geometry/StepImport.h"
#include "mould/MouldGenerator.h"
#include "scene/FeaturePlacement.h"
#include "scene/FixtureOutline.h"
#include "scene/RunnerSystem.h"
#include "scene/SprueGeometry.h"

namespace screwshot {

// ../shared/testdata beside the project's root; PLENVOX_SHARED_TESTDATA names another place.
inline std::filesystem::path SharedTestData() {
    if (const char* dir = std::getenv("PLENVOX_SHARED_TESTDATA")) return dir;
    return std::filesystem::path(PLENVOX_SOURCE_DIR).parent_path() / "shared" / "testdata";
}

// A one-part STEP file of the shared test data as one welded mesh part, as the program
// tessellates it; empty when the file is absent or holds more than one part.
inline IndexedMesh OnePartMesh(const char* name) {
    const std::filesystem::path file = SharedTestData() / name;
    if (!std::filesystem::exists(file)) return IndexedMesh{};
    const ImportResult step = LoadStep(file, 0.05, 0.5);
    if (step.parts.size() != 1) return IndexedMesh{};
    IndexedMesh raw;
    raw.vertices = step.parts[0].positions;
    raw.indices = step.parts[0].indices;
    return CheckWatertight(raw).mesh;
}

// The screw as one welded mesh part, or an empty mesh when the test data is absent.
inline const IndexedMesh& ScrewMesh() {
    static const IndexedMesh mesh = OnePartMesh("screw.step");
    return mesh;
}



// The screw as it lies in a 100 x 60 x 100 box fixture (axis along z, the parting plane
// y = 0 through it), fed by a sprue from the fixture's perimeter, one runner and a gate
// on the head's side: the shot the 3D analysis meshes.
inline IndexedMesh Shot() {
    const IndexedMesh& screw = ScrewMesh();
    if (screw.IsEmpty()) return {};
    std::vector<SceneObject> fixtures, objects(1);
    std::vector<SceneInsert> inserts;
    std::vector<VentFeature> vents;
    std::vector<RunnerFeature> runners(1);
    std::vector<GateFeature> gates(1);
    std::vector<PointFeature> ejectors;
    SprueFeature sprue;
    objects[0].kind = 1;
    objects[0].name = "screw.stl";
    objects[0].positions = screw.vertices;
    objects[0].indices = screw.indices;
    InjectionPoint perimeter;
    perimeter.label = "Fixture Perimeter";
    perimeter.z = 50.0f;
    perimeter.perimeter = true;
    const std::vector<glm::vec2> outline = {{-50, -50}, {50, -50}, {50, 50}, {-50, 50}};
    const std::vector<PlacedMesh> parts = {{&objects[0].positions, &objects[0].indices, glm::mat4(1.0f)}};
    ComputeSprue(sprue, perimeter, glm::mat4(1.0f), outline, parts, SprueSettings{});
    runners[0].point = {-36.0f, 0.0f, 5.0f};
    AnchorRunnerPath(runners[0], sprue);
    // The head's side at x = -27.8 (its axis is at x = -17.9).
    SeatOnPart(gates[0], objects, 0, glm::vec3(-27.8f, 0.0f, 5.0f), glm::vec3(-1.0f, 0.0f, 0.0f));
    UpdateGateAnchor(gates[0], sprue, runners);
    SnapGateToRunner(gates[0], sprue, runners);
    MouldScene scene{fixtures, objects, inserts, vents, runners, gates, ejectors, sprue};
    scene.meshToolpath = true;
    MouldSettings settings;
    settings.nearOrphan.enabled = false;
    IndexedMesh shot;
    double volume = 0.0;
    if (!BuildShotMesh(scene, settings, shot, volume)) return {};
    return shot;
}

}  // namespace screwshot
