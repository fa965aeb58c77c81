#pragma once
// The Preview page after Generate Mould on the screw of the shared test data, for the benchmarks
// and tests that run the 3D card's steps on it.

#include <filesystem>
#include <vector>

#include "analysis/PreviewState.h"
#include "flow25d/FeedBuild.h"
#include "geometry/ShapeTessellation.h"
#include "geometry/StepImport.h"
#include "materials/MaterialLibrary.h"
#include "mould/AutoEmbed.h"
#include "mould/MouldGenerator.h"
#include "tetmesher/tests/ScrewShot.h"

namespace screwpage {

// The page after Generate Mould on the screw: its part, the feed network (the sprue from the
// fixture's perimeter, one runner, the gate on the head's side) and the materials.
inline FeedScene FeedSceneOfTheScrew() {
    const IndexedMesh& screw = screwshot::ScrewMesh();
    FeedScene scene;
    FeedSceneBody body;
    body.sourcePath = "screw.stl";
    body.hasShape = true;
    body.positions = screw.vertices;
    body.indices = screw.indices;
    scene.objects.push_back(body);
    InjectionPoint perimeter;
    perimeter.label = "Fixture Perimeter";
    perimeter.z = 50.0f;
    perimeter.perimeter = true;
    const std::vector<glm::vec2> outline = {{-50, -50}, {50, -50}, {50, 50}, {-50, 50}};
    const std::vector<PlacedMesh> parts = {{&body.positions, &body.indices, glm::mat4(1.0f)}};
    ComputeSprue(scene.sprue, perimeter, glm::mat4(1.0f), outline, parts, SprueSettings{});
    scene.runners.resize(1);
    scene.runners[0].point = {-36.0f, 0.0f, 5.0f};
    AnchorRunnerPath(scene.runners[0], scene.sprue);
    std::vector<SceneObject> objects(1);
    objects[0].kind = 1;
    objects[0].positions = screw.vertices;
    objects[0].indices = screw.indices;
    scene.gates.resize(1);
    SeatOnPart(scene.gates[0], objects, 0, glm::vec3(-27.8f, 0.0f, 5.0f), glm::vec3(-1.0f, 0.0f, 0.0f));
    UpdateGateAnchor(scene.gates[0], scene.sprue, scene.runners);
    SnapGateToRunner(scene.gates[0], scene.sprue, scene.runners);
    return scene;
}

// The shot Generate Mould hands the page for the STEP screw: the part's solid fused with the
// sprue, runner and gate solids (the gate seated into the part first), tessellated. Empty when
// the test data is absent or a fuse fails.
inline TriMesh GeneratedShot(const FeedScene& feed) {
    const ImportResult step = LoadStep(screwshot::SharedTestData() / "screw.step", 0.05, 0.5);
    if (!step.hasShape || step.parts.size() != 1) return {};
    std::vector<SceneObject> fixtures, objects(1);
    std::vector<SceneInsert> inserts;
    std::vector<VentFeature> vents;
    std::vector<RunnerFeature> runners = feed.runners;
    std::vector<GateFeature> gates = feed.gates;
    std::vector<PointFeature> ejectors;
    SprueFeature sprue = feed.sprue;
    objects[0].name = "screw.step";
    objects[0].shape = step.shape;
    objects[0].hasShape = true;
    objects[0].positions = screwshot::ScrewMesh().vertices;
    objects[0].indices = screwshot::ScrewMesh().indices;
    MouldSettings settings;
    settings.nearOrphan.enabled = false;
    MouldOutputs outputs;
    AutoEmbedFeatures(objects, vents, gates, settings.autoEmbedVents, settings.autoEmbedGates, settings.gate, outputs);
    MouldScene scene{fixtures, objects, inserts, vents, runners, gates, ejectors, sprue};
    TopoDS_Shape shot;
    TriMesh mesh;
    if (BuildShotBody(scene, settings, shot)) TessellateShapeToMesh(shot, mesh);
    return mesh;
}

// With `withShot` the page carries the generated shot, as after a real Generate Mould: the
// tagging finds the gates' footprints in it.
inline bool Page(PreviewState& page, bool withShot = true) {
    if (screwshot::ScrewMesh().IsEmpty()) return false;
    const FeedScene scene = FeedSceneOfTheScrew();
    if (withShot) {
        page.shotMesh = GeneratedShot(scene);
        page.hasShot = !page.shotMesh.vertexData.empty() && !page.shotMesh.indices.empty();
        if (!page.hasShot) return false;
    }
    page.feedNetwork = BuildFeedNetwork(scene);
    page.hasFeedNetwork = true;
    page.parts = CollectMouldedParts(scene);
    OverrideMaterialLibraryRoot((std::filesystem::temp_directory_path() / "plenvox-screw-bench").string());
    page.materials.Load();
    return page.feedNetwork.sprueInlet >= 0 && !page.parts.empty();
}

}  // namespace screwpage
