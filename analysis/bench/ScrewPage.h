#pragma once
// The Preview page after Generate Mould on the screw of the shared test data, for the benchmarks
// that run the 3D card's steps on it.

#include <filesystem>
#include <vector>

#include "analysis/PreviewState.h"
#include "flow25d/FeedBuild.h"
#include "materials/MaterialLibrary.h"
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

inline bool Page(PreviewState& page) {
    if (screwshot::ScrewMesh().IsEmpty()) return false;
    const FeedScene scene = FeedSceneOfTheScrew();
    page.feedNetwork = BuildFeedNetwork(scene);
    page.hasFeedNetwork = true;
    page.parts = CollectMouldedParts(scene);
    OverrideMaterialLibraryRoot((std::filesystem::temp_directory_path() / "plenvox-screw-bench").string());
    page.materials.Load();
    return page.feedNetwork.sprueInlet >= 0 && !page.parts.empty();
}

}  // namespace screwpage
