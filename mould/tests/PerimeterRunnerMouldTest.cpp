// A user's scene: a parametric box, a box part fed through a perimeter sprue, one
// clicked runner ending beside the part and a tapered gate on the part's -x face.
// On both paths every half must come out one closed solid, and the halves and the
// shot inside the box must add up to the box, whatever rounding the runner's end
// and point carry.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <BRepAlgoAPI_Common.hxx>
#include <BRepCheck_Analyzer.hxx>
#include <BRepGProp.hxx>
#include <BRep_Tool.hxx>
#include <GProp_GProps.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_IndexedDataMapOfShapeListOfShape.hxx>
#include <TopoDS.hxx>

#include "geometry/MeshBooleans.h"
#include "geometry/SolidShapes.h"
#include "mould/MouldGenerator.h"
#include "MeshPartScenes.h"
#include "MouldTestScenes.h"
#include "scene/BoxFixture.h"
#include "scene/FeaturePlacement.h"
#include "scene/RunnerSystem.h"
#include "scene/SprueGeometry.h"

namespace {

constexpr double kBoxVolume = 100.0 * 60.0 * 100.0;

using mouldtest::BadEdgeCount;
using mouldtest::BoxBody;
using mouldtest::MeshBox;
using mouldtest::Volume;

int SolidCount(const TopoDS_Shape& s) {
    int n = 0;
    for (TopExp_Explorer ex(s, TopAbs_SOLID); ex.More(); ex.Next()) ++n;
    return n;
}

// The render array of a display mesh as one shared-index mesh.
IndexedMesh RenderMesh(const TriMesh& m) {
    IndexedMesh out;
    for (size_t v = 0; v + 5 < m.vertexData.size(); v += 6)
        out.vertices.insert(out.vertices.end(), {m.vertexData[v], m.vertexData[v + 1], m.vertexData[v + 2]});
    out.indices = m.indices;
    return out;
}

// Box fixture 100 x 60 x 100, part 40 x 10 x 30 about the origin, the sprue from the
// perimeter at (0, 0, 50) straight into the part, a runner from the sprue to `end`
// and a tapered gate on the -x face joined to the runner's nearest point.
struct PerimeterScene {
    std::vector<SceneObject> fixtures;
    std::vector<SceneObject> objects;
    std::vector<SceneInsert> inserts;
    std::vector<VentFeature> vents;
    std::vector<RunnerFeature> runners;
    std::vector<GateFeature> gates;
    std::vector<PointFeature> ejectors;
    SprueFeature sprue;

    PerimeterScene(bool meshPart, const glm::vec3& end, float pointY, float halfThickness = 5.0f) {
        const BoxHalves h = ParametricBoxHalves(glm::vec3(100, 60, 100));
        fixtures.push_back(BoxBody(h.topMin, h.topMax, "Top"));
        fixtures.push_back(BoxBody(h.bottomMin, h.bottomMax, "Bottom"));
        const glm::vec3 lo(-20, -halfThickness, -15), hi(20, halfThickness, 15);
        objects.push_back(meshPart ? MeshBox(lo, hi, "part.stl") : BoxBody(lo, hi, "part.step"));

        const std::vector<glm::vec2> outline = {{-50, -50}, {50, -50}, {50, 50}, {-50, 50}};
        InjectionPoint perimeter;
        perimeter.label = "Fixture Perimeter";
        perimeter.z = 50.0f;
        perimeter.type = 0;
        perimeter.perimeter = true;
        const std::vector<PlacedMesh> parts = {{&objects[0].positions, &objects[0].indices, glm::mat4(1.0f)}};
        ComputeSprue(sprue, perimeter, glm::mat4(1.0f), outline, parts, SprueSettings{});

        RunnerFeature runner;
        runner.point = end;
        runners.push_back(runner);
        AnchorRunnerPath(runners[0], sprue);
        // The point as a ground pick may leave it, off the path's plane.
        runners[0].point.y = pointY;

        GateFeature gate;
        SeatOnPart(gate, objects, 0, glm::vec3(-20, 0, 0), glm::vec3(-1, 0, 0));
        UpdateGateAnchor(gate, sprue, runners);
        SnapGateToRunner(gate, sprue, runners);
        gates.push_back(gate);
    }
    MouldScene Scene() {
        MouldScene s{fixtures, objects, inserts, vents, runners, gates, ejectors, sprue};
        s.meshToolpath = objects[0].kind == 1;
        return s;
    }
};

MouldSettings Settings() {
    MouldSettings s;
    s.nearOrphan.enabled = false;
    return s;
}

struct Sweep {
    float dx, dz, pointY;
};

std::string Name(const Sweep& c) {
    return "end +(" + std::to_string(c.dx) + ", " + std::to_string(c.dz) + "), point y " + std::to_string(c.pointY);
}

// End points within the rounding of a project file's five decimals, and points picked
// up to 1e-4 mm off the parting plane.
const Sweep kSweep[] = {
    {0.0f, 0.0f, -1.52588e-5f},  {-4e-6f, 0.0f, -1.52588e-5f}, {3e-6f, 2e-6f, -1.52588e-5f},
    {6e-6f, -5e-6f, -1.52588e-5f}, {-8e-6f, 7e-6f, -1.52588e-5f}, {1e-5f, -1e-5f, -1.52588e-5f},
    {0.0f, 0.0f, 1e-5f},          {0.0f, 0.0f, -1e-5f},          {0.0f, 0.0f, 3e-5f},
    {0.0f, 0.0f, -3e-5f},         {0.0f, 0.0f, 1e-4f},           {0.0f, 0.0f, -1e-4f},
    {0.0f, 0.0f, 0.0f},
};
const glm::vec3 kEnd(-41.84386f, 0.0f, -0.319f);

void ExpectNoFailure(const RecordingMouldPrompts& prompts) {
    ASSERT_FALSE(prompts.boxes.empty());
    for (const auto& b : prompts.boxes) EXPECT_EQ(b.text.find("failed"), std::string::npos) << b.text;
    EXPECT_EQ(prompts.boxes.back().text, "Mould generated successfully.");
}

TEST(PerimeterRunnerMould, SolidPathHalvesAreClosedAndAddUpToTheBox) {
    const TopoDS_Shape box = MakeBoxShape(glm::vec3(-50, -30, -50), glm::vec3(50, 30, 50));
    for (const Sweep& c : kSweep) {
        SCOPED_TRACE(Name(c));
        PerimeterScene s(false, kEnd + glm::vec3(c.dx, 0.0f, c.dz), c.pointY);
        MouldScene scene = s.Scene();
        RecordingMouldPrompts prompts;
        MouldOutputs out;
        ASSERT_EQ(GenerateMould(scene, Settings(), prompts, out), MouldStatus::Generated);
        ExpectNoFailure(prompts);
        double halves = 0.0;
        for (const SceneObject& f : s.fixtures) {
            ASSERT_TRUE(f.hasResultShape);
            EXPECT_EQ(SolidCount(f.resultShape), 1);
            EXPECT_EQ(BadEdgeCount(f.resultShape), 0);
            EXPECT_TRUE(BRepCheck_Analyzer(f.resultShape).IsValid());
            halves += Volume(f.resultShape);
        }
        ASSERT_FALSE(out.shotShape.IsNull());
        EXPECT_EQ(SolidCount(out.shotShape), 1);
        BRepAlgoAPI_Common inside(out.shotShape, box);
        ASSERT_TRUE(inside.IsDone());
        // The part alone is 12000 mm3; the feed system adds some 2000.
        EXPECT_GT(out.shotVolume, 13000.0);
        EXPECT_NEAR(halves + Volume(inside.Shape()), kBoxVolume, 0.5);
    }
}

TEST(PerimeterRunnerMould, MeshPathHalvesAreClosedAndAddUpToTheBox) {
    const IndexedMesh box = [] {
        IndexedMesh m;
        MakeBoxBodyMesh(glm::vec3(-50, -30, -50), glm::vec3(50, 30, 50), m.vertices, m.indices);
        return m;
    }();
    for (const Sweep& c : kSweep) {
        SCOPED_TRACE(Name(c));
        PerimeterScene s(true, kEnd + glm::vec3(c.dx, 0.0f, c.dz), c.pointY);
        MouldScene scene = s.Scene();
        RecordingMouldPrompts prompts;
        MouldOutputs out;
        ASSERT_EQ(GenerateMould(scene, Settings(), prompts, out), MouldStatus::Generated);
        ExpectNoFailure(prompts);
        double halves = 0.0;
        for (const SceneObject& f : s.fixtures) {
            ASSERT_TRUE(f.hasResultMesh);
            const IndexedMesh half = RenderMesh(f.resultMesh);
            bool merged = false;
            EXPECT_EQ(MakeManifold(half, merged, 0.0f).status, 0);
            std::vector<IndexedMesh> pieces;
            std::string message;
            ASSERT_TRUE(SplitMeshComponents(MakeManifold(half, merged, 0.0f).mesh, pieces, message)) << message;
            EXPECT_EQ(pieces.size(), 1u);
            halves += MeshVolume(half);
        }
        ASSERT_TRUE(out.shotPresent);
        IndexedMesh inside;
        std::string message;
        ASSERT_TRUE(MeshIntersection(RenderMesh(out.shotMesh), box, inside, message)) << message;
        EXPECT_GT(out.shotVolume, 13000.0);
        // Holes and shot are both inscribed in the same surfaces at 0.05 mm: their
        // shortfalls cancel to well under the 0.05 mm film over the feed's 2000 mm2.
        EXPECT_NEAR(halves + MeshVolume(inside), kBoxVolume, 20.0);
    }
}

// A part in a dynamic box fed from the -x side: a radial sprue, a short runner and a
// tapered gate on the part's -x face whose sub-runner is a smooth path of three
// nodes: its first span, as long as the gate, leaves the face steeply and the path
// turns at the gate's far end toward the runner's end. The sub-runner must be cut from
// both halves and fused into the shot.
TEST(PerimeterRunnerMould, SmoothSubRunnerTurningAtTheGatesEnd) {
    struct Case {
        const char* name;
        glm::vec3 lo, hi;   // the part
        glm::vec3 g, bend;  // gate point and the path's second node
    };
    const Case cases[] = {
        {"plate 2 mm thick, gate 6.3 mm", {-30, 0, -20}, {30, 2, 20}, {-30, 1, 0}, {-32, 0.5f, 6}},
        {"block, gate 10 mm", {-25, -8, -20}, {25, 17, 20}, {-25, -7, 0}, {-32, -3, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mouldtest::MeshPartScene s;
        s.objects.push_back(BoxBody(c.lo, c.hi, "part.step"));
        s.FitBox(glm::vec3(40, 15, 15));
        s.PerimeterSprue(-65.0f, 0.0f);
        const glm::vec3 end(-40, 0, 0);
        s.Runner(end);
        GateFeature gate;
        SeatOnPart(gate, s.objects, 0, c.g, glm::vec3(-1, 0, 0));
        FeedPath& path = gate.subPath;
        path.kind = FeedPathKind::Complex;
        path.smooth = true;
        path.nodes.assign(3, FeedPathNode{});
        path.nodes[0].pos = c.g;
        path.nodes[1].pos = c.bend;
        path.nodes[2].pos = end;
        path.start = c.g;
        path.end = end;
        path.valid = true;
        path.UpdateTangents();
        UpdateGateAnchor(gate, s.sprue, s.runners);
        s.gates.push_back(gate);
        MouldScene scene = s.Scene();
        scene.meshToolpath = false;
        RecordingMouldPrompts prompts;
        MouldOutputs out;
        ASSERT_EQ(GenerateMould(scene, Settings(), prompts, out), MouldStatus::Generated);
        // Auto-embed may note the gate's mouth overhanging the part; nothing failed.
        ASSERT_FALSE(prompts.boxes.empty());
        for (const auto& b : prompts.boxes) {
            EXPECT_EQ(b.text.find("failed"), std::string::npos) << b.text;
            EXPECT_EQ(b.text.find("lacks"), std::string::npos) << b.text;
        }
        double halves = 0.0;
        for (const SceneObject& f : s.fixtures) {
            ASSERT_TRUE(f.hasResultShape);
            EXPECT_EQ(SolidCount(f.resultShape), 1);
            EXPECT_EQ(BadEdgeCount(f.resultShape), 0);
            halves += Volume(f.resultShape);
        }
        ASSERT_FALSE(out.shotShape.IsNull());
        EXPECT_EQ(SolidCount(out.shotShape), 1);
        const TopoDS_Shape box = MakeBoxShape(s.box.bottomMin, s.box.topMax);
        BRepAlgoAPI_Common inside(out.shotShape, box);
        ASSERT_TRUE(inside.IsDone());
        // Within 0.01 %: a sub-runner cut from the halves but missing from the shot is
        // some 100 mm3.
        const double boxVolume = Volume(box);
        EXPECT_NEAR(halves + Volume(inside.Shape()), boxVolume, 1e-4 * boxVolume);
    }
}

// A runner 70 mm wide in a block 60 mm high cuts each half in two: the halves in
// pieces and the runner through the block are named, on both paths.
TEST(PerimeterRunnerMould, ARunnerWiderThanTheBlockIsNamed) {
    for (const bool mesh : {false, true}) {
        SCOPED_TRACE(mesh ? "mesh path" : "solid path");
        PerimeterScene s(mesh, kEnd, 0.0f);
        MouldScene scene = s.Scene();
        MouldSettings settings = Settings();
        settings.runnerDiameter = 70.0f;
        RecordingMouldPrompts prompts;
        MouldOutputs out;
        ASSERT_EQ(GenerateMould(scene, settings, prompts, out), MouldStatus::Generated);
        ASSERT_FALSE(prompts.boxes.empty());
        const std::string& closing = prompts.boxes.back().text;
        EXPECT_EQ(prompts.boxes.back().icon, MessageIcon::Warning);
        EXPECT_EQ(closing.rfind("Mould generated with warnings.\n\n", 0), 0u) << closing;
        for (const char* half : {"Fixture 1: ", "Fixture 2: "}) {
            EXPECT_NE(closing.find(std::string(half) + "the half came out in 2 separate solids.\n"), std::string::npos)
                << closing;
            EXPECT_NE(closing.find(std::string(half) + "runner 1 cuts through the block.\n"), std::string::npos)
                << closing;
        }
    }
}


// Every half one closed solid, the shot one solid, and halves and shot inside the box
// adding up to the box within 0.01 %; nothing failed.
void ExpectWholeMould(const std::vector<SceneObject>& fixtures, const glm::vec3& lo, const glm::vec3& hi,
                      const RecordingMouldPrompts& prompts, const MouldOutputs& out, bool mesh) {
    ASSERT_FALSE(prompts.boxes.empty());
    // Auto-embed may note a gate's mouth overhanging a thin part.
    for (const auto& b : prompts.boxes) {
        EXPECT_EQ(b.text.find("failed"), std::string::npos) << b.text;
        EXPECT_EQ(b.text.find("lacks"), std::string::npos) << b.text;
    }
    const double boxVolume = double(hi.x - lo.x) * double(hi.y - lo.y) * double(hi.z - lo.z);
    double halves = 0.0, shot = 0.0;
    if (mesh) {
        auto closedPieces = [](const IndexedMesh& m) {
            bool merged = false;
            const MeshSolid solid = MakeManifold(m, merged, 0.0f);
            std::vector<IndexedMesh> pieces;
            std::string message;
            if (solid.status != 0 || !SplitMeshComponents(solid.mesh, pieces, message)) return size_t(0);
            return pieces.size();
        };
        for (const SceneObject& f : fixtures) {
            ASSERT_TRUE(f.hasResultMesh);
            const IndexedMesh half = RenderMesh(f.resultMesh);
            EXPECT_EQ(closedPieces(half), 1u) << f.name;
            halves += MeshVolume(half);
        }
        ASSERT_TRUE(out.shotPresent);
        EXPECT_EQ(closedPieces(RenderMesh(out.shotMesh)), 1u);
        IndexedMesh box, inside;
        MakeBoxBodyMesh(lo, hi, box.vertices, box.indices);
        std::string message;
        ASSERT_TRUE(MeshIntersection(RenderMesh(out.shotMesh), box, inside, message)) << message;
        shot = MeshVolume(inside);
    } else {
        for (const SceneObject& f : fixtures) {
            ASSERT_TRUE(f.hasResultShape);
            EXPECT_EQ(SolidCount(f.resultShape), 1) << f.name;
            EXPECT_EQ(BadEdgeCount(f.resultShape), 0) << f.name;
            halves += Volume(f.resultShape);
        }
        ASSERT_FALSE(out.shotShape.IsNull());
        EXPECT_EQ(SolidCount(out.shotShape), 1);
        BRepAlgoAPI_Common inside(out.shotShape, MakeBoxShape(lo, hi));
        ASSERT_TRUE(inside.IsDone());
        shot = Volume(inside.Shape());
    }
    // A sub-runner cut from the halves but missing from the shot is some 100 mm3.
    EXPECT_NEAR(halves + shot, boxVolume, 1e-4 * boxVolume);
}

// The perimeter scene's gate with a sub-runner bent once on its way to the runner: the
// gate's cone ends at the bend, where the sub-runner's pieces begin (cornered: a
// straight piece on the cone's axis, a corner ball, a straight piece and an end ball;
// smooth: a start ball and a loft). A thin plate or a block, on both paths. Then a
// radial sprue with a runner running on along its axis, on the mesh path, and a gate
// from the part to that runner.
TEST(PerimeterRunnerMould, BentSubRunnersAndACoaxialRunnerCutAndFuseWhole) {
    struct Case {
        const char* name;
        float halfThickness;
        bool smooth, mesh;
        glm::vec3 bend;
    };
    const Case cases[] = {
        {"block, smooth, solid", 5.0f, true, false, {-26, 0, 6}},
        {"block, smooth sharp turn, mesh", 5.0f, true, true, {-28, 3, -4}},
        {"block, cornered, solid", 5.0f, false, false, {-32, 1, 9}},
        {"block, cornered, solid, shot", 5.0f, false, false, {-24, 2, 5}},
        {"block, cornered, mesh", 5.0f, false, true, {-26, 0, 6}},
        {"plate, smooth, solid", 1.0f, true, false, {-26, 0, -6}},
        {"plate, smooth, mesh", 1.0f, true, true, {-26, 0, 6}},
        {"plate, cornered, solid", 1.0f, false, false, {-28, 3, -4}},
        {"plate, cornered, mesh", 1.0f, false, true, {-26, 0, 6}},
    };
    const glm::vec3 lo(-50, -30, -50), hi(50, 30, 50);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PerimeterScene s(c.mesh, kEnd, 0.0f, c.halfThickness);
        GateFeature& gate = s.gates[0];
        FeedPath& path = gate.subPath;
        const glm::vec3 end = path.end;
        path.kind = FeedPathKind::Complex;
        path.smooth = c.smooth;
        path.nodes.assign(3, FeedPathNode{});
        path.nodes[0].pos = gate.point.worldPos;
        path.nodes[1].pos = c.bend;
        path.nodes[2].pos = end;
        path.start = gate.point.worldPos;
        path.valid = true;
        path.UpdateTangents();
        UpdateGateAnchor(gate, s.sprue, s.runners);
        MouldScene scene = s.Scene();
        RecordingMouldPrompts prompts;
        MouldOutputs out;
        ASSERT_EQ(GenerateMould(scene, Settings(), prompts, out), MouldStatus::Generated);
        ExpectWholeMould(s.fixtures, lo, hi, prompts, out, c.mesh);
    }
    for (const float dy : {0.0f, 8.23e-6f}) {
        SCOPED_TRACE("runner on along the sprue's axis, point y " + std::to_string(dy));
        mouldtest::MeshPartScene s;
        s.objects.push_back(MeshBox(glm::vec3(-20, -5, -15), glm::vec3(20, 5, 15), "part.stl"));
        s.FitBox();
        // From the +x side beside the part: the sprue meets nothing and ends 20 mm in.
        s.PerimeterSprue(s.box.topMax.x, 20.0f);
        ASSERT_NEAR(s.sprue.pathEnd.x, s.box.topMax.x - 20.0f, 1e-4);
        s.Runner(glm::vec3(-10.0f, 0.0f, s.sprue.pathEnd.z));
        s.runners[0].point.y = dy;
        s.Gate(glm::vec3(-5, 0, 15), glm::vec3(0, 0, 1), glm::vec3(-5, 0, s.sprue.pathEnd.z));
        MouldScene scene = s.Scene();
        RecordingMouldPrompts prompts;
        MouldOutputs out;
        ASSERT_EQ(GenerateMould(scene, Settings(), prompts, out), MouldStatus::Generated);
        ExpectWholeMould(s.fixtures, s.box.bottomMin, s.box.topMax, prompts, out, true);
    }
}

}  // namespace
