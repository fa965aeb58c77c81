#pragma once
// The Preview page after Generate Mould on the screw of the shared test data, for the benchmarks
// and tests that run the 3D card's steps on it.

#include <filesystem>
#include <vector>

#include <BRepAlgoAPI_Common.hxx>
#include <BRepGProp.hxx>
#include <BRep_Builder.hxx>
#include <GProp_GProps.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS_Compound.hxx>
#include <glm/vec3.hpp>

#include "analysis/PreviewState.h"
#include "flow25d/FeedBuild.h"
#include "geometry/ShapeTessellation.h"
#include "geometry/StepImport.h"
#include "materials/MaterialLibrary.h"
#include "mould/AutoEmbed.h"
#include "mould/MouldGenerator.h"
#include "tetmesher/tests/ScrewShot.h"

namespace screwpage {

// Where the runner ends and the gate sits: by default the gate on the head's side, fed straight
// along -x; the other placement is where a click in the window put them, the gate on the head's
// underside, its sub-runner climbing at a slant to the runner.
struct Placement {
    glm::vec3 runnerEnd{-36.0f, 0.0f, 5.0f};
    glm::vec3 gatePoint{-27.8f, 0.0f, 5.0f};
    glm::vec3 gateNormal{-1.0f, 0.0f, 0.0f};
};
inline Placement PlacedByClick() { return {{-35.8871f, 0.0f, 4.8564f}, {-25.3407f, 0.0f, 2.93633f}, {0.0f, 0.0f, 1.0f}}; }

// One part's feed scene: the sprue from `perimeter` on the fixture's `outline`, one runner, the
// gate.
inline FeedScene FeedSceneOfPart(const IndexedMesh& part, const char* name, const InjectionPoint& perimeter,
                                 const std::vector<glm::vec2>& outline, const Placement& at) {
    FeedScene scene;
    FeedSceneBody body;
    body.sourcePath = name;
    body.hasShape = true;
    body.positions = part.vertices;
    body.indices = part.indices;
    scene.objects.push_back(body);
    const std::vector<PlacedMesh> parts = {{&body.positions, &body.indices, glm::mat4(1.0f)}};
    ComputeSprue(scene.sprue, perimeter, glm::mat4(1.0f), outline, parts, SprueSettings{});
    scene.runners.resize(1);
    scene.runners[0].point = at.runnerEnd;
    AnchorRunnerPath(scene.runners[0], scene.sprue);
    std::vector<SceneObject> objects(1);
    objects[0].kind = 1;
    objects[0].positions = part.vertices;
    objects[0].indices = part.indices;
    scene.gates.resize(1);
    SeatOnPart(scene.gates[0], objects, 0, at.gatePoint, at.gateNormal);
    UpdateGateAnchor(scene.gates[0], scene.sprue, scene.runners);
    SnapGateToRunner(scene.gates[0], scene.sprue, scene.runners);
    return scene;
}

// The page after Generate Mould on the screw: its part, the feed network (the sprue from the
// fixture's perimeter, one runner, the gate) and the materials.
inline FeedScene FeedSceneOfTheScrew(const Placement& at = {}) {
    InjectionPoint perimeter;
    perimeter.label = "Fixture Perimeter";
    perimeter.z = 50.0f;
    perimeter.perimeter = true;
    return FeedSceneOfPart(screwshot::ScrewMesh(), "screw.stl", perimeter, {{-50, -50}, {50, -50}, {50, 50}, {-50, 50}}, at);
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

// How the gate Generate Mould builds meets the part: the area and centre of the part's exact
// faces inside the gate's body, after auto-embed.
struct GateContact {
    double area = 0.0;
    glm::dvec3 centre{0.0};
    float embedDepth = 0.0f;
};
inline GateContact MeasureGateContact(const FeedScene& feed) {
    GateContact out;
    const ImportResult step = LoadStep(screwshot::SharedTestData() / "screw.step", 0.05, 0.5);
    if (!step.hasShape || step.parts.size() != 1 || feed.gates.empty()) return out;
    std::vector<SceneObject> objects(1);
    std::vector<VentFeature> vents;
    std::vector<GateFeature> gates = feed.gates;
    objects[0].shape = step.shape;
    objects[0].hasShape = true;
    objects[0].positions = screwshot::ScrewMesh().vertices;
    objects[0].indices = screwshot::ScrewMesh().indices;
    MouldSettings settings;
    MouldOutputs outputs;
    AutoEmbedFeatures(objects, vents, gates, settings.autoEmbedVents, settings.autoEmbedGates, settings.gate, outputs);
    out.embedDepth = gates[0].embedDepth;
    const TaperedGateSolid gate = BuildTaperedGateSolid(gates[0], settings.gate);
    if (gate.solid.IsNull()) return out;
    TopoDS_Compound faces;
    BRep_Builder builder;
    builder.MakeCompound(faces);
    for (TopExp_Explorer e(step.shape, TopAbs_FACE); e.More(); e.Next()) builder.Add(faces, e.Current());
    BRepAlgoAPI_Common inside(faces, gate.solid);
    if (!inside.IsDone()) return out;
    GProp_GProps props;
    BRepGProp::SurfaceProperties(inside.Shape(), props);
    out.area = props.Mass();
    const gp_Pnt c = props.CentreOfMass();
    out.centre = {c.X(), c.Y(), c.Z()};
    return out;
}

// With `withShot` the page carries the generated shot, as after a real Generate Mould: the
// tagging finds the gates' footprints in it.
inline bool Page(PreviewState& page, bool withShot = true, const Placement& at = {}) {
    if (screwshot::ScrewMesh().IsEmpty()) return false;
    const FeedScene scene = FeedSceneOfTheScrew(at);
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
