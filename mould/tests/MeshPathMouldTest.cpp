// Mesh parts as STL imports give them, moulded on the mesh path at the default
// settings right after the features were placed: the halves must come out closed,
// one solid each, with the cavity cut, and add up to the box with what fills it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "geometry/MeshBooleans.h"
#include "geometry/MeshToSolid.h"
#include "mould/CheckedBooleans.h"
#include "geometry/ShapeTessellation.h"
#include "geometry/TessellationSeams.h"
#include "MeshPartScenes.h"

namespace {

using namespace mouldtest;

// 120 x 80 mm, 28 mm high at the crown, scaled 0.5: some 41 cm3.
SceneObject LoafPart(const glm::vec3& position) {
    SceneObject part = HeightfieldPart(
        60, 40, [](float, float) { return -16.0f; },
        [](float x, float z) { return 12 + 10 * (1 - (x / 60) * (x / 60)) * (1 - (z / 40) * (z / 40)); }, 48, 32, {},
        "loaf.stl");
    part.scale = 0.5f;
    part.position = position;
    return part;
}

// Open edges of the B-rep half's tessellation at the mesh path's deflection, before
// any mending.
size_t OpenTessellationEdges(const TopoDS_Shape& half) {
    IndexedMesh t;
    AppendShapeTriangles(half, 0.05, 0.5, t.vertices, t.indices);
    return CountOpenEdges(t);
}

// Runs the scene; `fill` is the shot or the cast, whichever with the halves fills the
// box. Every half one closed solid, and the volumes adding up within 0.01 %.
void ExpectSoundMould(MeshPartScene& s, bool castFills, double leastFill = 40000.0) {
    MouldScene scene = s.Scene();
    MouldSettings settings;
    settings.nearOrphan.enabled = false;
    RecordingMouldPrompts prompts;
    MouldOutputs out;
    ASSERT_EQ(GenerateMould(scene, settings, prompts, out), MouldStatus::Generated);
    ASSERT_FALSE(prompts.boxes.empty());
    for (const auto& b : prompts.boxes) EXPECT_EQ(b.text, "Mould generated successfully.");
    double halves = 0.0;
    for (const SceneObject& f : s.fixtures) {
        SCOPED_TRACE(f.name);
        ASSERT_TRUE(f.hasResultMesh);
        const IndexedMesh half = IndexedMesh::FromTriMesh(f.resultMesh);
        bool merged = false;
        const MeshSolid solid = MakeManifold(half, merged, 0.0f);
        EXPECT_EQ(solid.status, 0);
        std::vector<IndexedMesh> pieces;
        std::string message;
        ASSERT_TRUE(SplitMeshComponents(solid.mesh, pieces, message)) << message;
        EXPECT_EQ(pieces.size(), 1u);
        halves += MeshVolume(half);
    }
    IndexedMesh box;
    MakeBoxBodyMesh(s.box.bottomMin, s.box.topMax, box.vertices, box.indices);
    const TriMesh& fill = castFills ? out.castMesh : out.shotMesh;
    ASSERT_TRUE(castFills ? out.castPresent : out.shotPresent);
    {
        bool merged = false;
        std::vector<IndexedMesh> pieces;
        std::string message;
        ASSERT_TRUE(SplitMeshComponents(MakeManifold(IndexedMesh::FromTriMesh(fill), merged, 0.0f).mesh, pieces,
                                        message))
            << message;
        EXPECT_EQ(pieces.size(), 1u) << (castFills ? "cast" : "shot");
    }
    IndexedMesh inside;
    std::string message;
    ASSERT_TRUE(MeshIntersection(IndexedMesh::FromTriMesh(fill), box, inside, message)) << message;
    // The part alone is some 41 cm3; without the cavity the halves would fill the box.
    EXPECT_GT(MeshVolume(inside), leastFill);
    EXPECT_NEAR(halves + MeshVolume(inside), MeshVolume(box), 1e-4 * MeshVolume(box));
}

// A radial sprue from the +x side ending beside the part, a runner back along the
// part's +z side, and a gate on that side whose sub-runner is drawn across the
// sprue's end, as placed before any save (nothing rounded). The sprue's cold slug, the
// runner and the sub-runner meet in one seam, which the half's tessellation can leave
// open: each sub-runner end across the sprue must give both halves their cavity.
TEST(MeshPathMould, SubRunnerAcrossTheSprueEndBeforeAnySave) {
    const glm::vec3 place(-4.35537f, 0.0f, 2.03270f);
    const float endX = 15.644630f;
    for (float dx : {-8.0f, -6.0f, -4.413666f, -2.0f, 0.0f, 1.5f}) {
        SCOPED_TRACE("sub-runner towards sprue end " + std::to_string(dx));
        MeshPartScene s;
        s.objects.push_back(LoafPart(place));
        s.FitBox();
        s.PerimeterSprue(s.box.topMax.x, 27.198214f);
        ASSERT_FALSE(s.sprue.isDirectInjection);
        ASSERT_NEAR(s.sprue.pathEnd.x, endX, 1e-3);
        s.Runner(glm::vec3(-15.520302f, 0.0f, 30.144207f));
        s.runners[0].point.y = 8.23e-6f;  // a ground pick a rounding off the plane
        s.Gate(glm::vec3(-17.815392f, -8.63e-6f, 22.032701f), glm::vec3(0, 0, 1),
               glm::vec3(endX + dx, 0.0f, 26.148533f));
        s.Vent(glm::vec3(-34.355370f, 0.0f, -7.761533f), glm::vec3(-1, 0, 0));
        s.Pin(glm::vec3(-12.940844f, -8.0f, 12.978685f));
        s.Pin(glm::vec3(15.167965f, -8.0f, 7.432047f));
        ExpectSoundMould(s, true);
    }
}

// A runner leaving a radial sprue within a few degrees of its axis runs along the cold
// slug, a round channel along a faceted one of the same size. Layouts drawn at random
// (seeded): the sprue from any side, the runner up to 3 degrees off the axis and 8 to
// 28 mm long, a gate on the part's face beside it. The shot must take the runner in,
// and with the halves fill the box.
TEST(MeshPathMould, RunnerLeavingARadialSprueNearItsAxis) {
    std::mt19937 draw{64u};
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    int layouts = 0;
    while (layouts < 16) {
        const int side = int(4.0f * unit(draw)) % 4;
        const float along = unit(draw), degrees = 6.0f * unit(draw) - 3.0f, length = 8.0f + 20.0f * unit(draw);
        MeshPartScene s;
        s.objects.push_back(LoafPart(glm::vec3(0.0f)));
        s.FitBox(glm::vec3(25.0f, 10.0f, 25.0f));
        const glm::vec3 lo = s.box.bottomMin, hi = s.box.topMax;
        // Beside the part (30 x 20 in plan), or the sprue would feed it directly.
        const float x = (along < 0.5f ? -1.0f : 1.0f) * (32.0f + 10.0f * std::abs(2.0f * along - 1.0f));
        const float z = (along < 0.5f ? -1.0f : 1.0f) * (22.0f + 10.0f * std::abs(2.0f * along - 1.0f));
        if (side < 2)
            s.PerimeterSprue(side == 0 ? hi.x : lo.x, z);
        else
            s.PerimeterSprue(x, side == 2 ? hi.z : lo.z);
        ASSERT_FALSE(s.sprue.isDirectInjection);
        glm::vec3 u = s.sprue.pathEnd - s.sprue.pathStart;
        u = glm::normalize(glm::vec3(u.x, 0.0f, u.z));
        const float a = degrees * float(M_PI) / 180.0f;
        const glm::vec3 d(std::cos(a) * u.x - std::sin(a) * u.z, 0.0f, std::sin(a) * u.x + std::cos(a) * u.z);
        const glm::vec3 end = s.sprue.pathEnd + length * d;
        s.Runner(end);
        // A gate on the part's face along the runner, opposite its end.
        if (side < 2)
            s.Gate(glm::vec3(std::clamp(end.x, -25.0f, 25.0f), 0.0f, z < 0 ? -20.0f : 20.0f),
                   glm::vec3(0, 0, z < 0 ? -1 : 1), end);
        else
            s.Gate(glm::vec3(x < 0 ? -30.0f : 30.0f, 0.0f, std::clamp(end.z, -15.0f, 15.0f)),
                   glm::vec3(x < 0 ? -1 : 1, 0, 0), end);
        SCOPED_TRACE("layout " + std::to_string(layouts) + ": sprue end (" + std::to_string(s.sprue.pathEnd.x) + ", " +
                     std::to_string(s.sprue.pathEnd.z) + "), runner " + std::to_string(degrees) + " degrees off, " +
                     std::to_string(length) + " mm");
        // The part is 38.9 cm3 (2400 mm2 by 14 mm and the crown's 4/9 of 5 mm); the feed
        // inside the box adds some 1000 mm3.
        ExpectSoundMould(s, false, 39300.0);
        ++layouts;
    }
}

// A gate far from the runner: the part sits 75 mm inside the box's +z side, along which
// the runner runs from a sprue straight in from that side, and the gate's sub-runner
// goes out square to the part's face. At the default 1 degree draft its cone would
// grow to the sub-runner's own size before the sub-runner begins. The joint must
// tessellate closed without any mending.
TEST(MeshPathMould, LongTaperedGateAtTheDefaultDraft) {
    for (float gx : {-12.0f, 3.7f, 21.3f}) {
        SCOPED_TRACE("gate at x " + std::to_string(gx));
        MeshPartScene s;
        SceneObject part = HeightfieldPart(
            200, 60, [](float, float) { return -16.0f; },
            [](float x, float z) { return 12 + 10 * (1 - (x / 200) * (x / 200)) * (1 - (z / 60) * (z / 60)); }, 96, 24,
            {}, "bar.stl");
        part.scale = 0.5f;
        part.position = glm::vec3(1.23457f, 0.0f, -0.98765f);
        s.objects.push_back(part);
        s.FitBox(glm::vec3(10.0f, 10.0f, 75.0f));
        const float zTop = s.box.topMax.z;
        s.PerimeterSprue(-40.0f, zTop);
        s.Runner(glm::vec3(40.0f, 0.0f, zTop - 4.0f));
        s.Gate(glm::vec3(gx, 0.0f, 30.0f - 0.98765f), glm::vec3(0, 0, 1), glm::vec3(gx, 0.0f, zTop - 3.0f));
        // (sub-runner half size - gate radius) / tan(1 degree) = 57.3 mm: the gate is longer.
        const GateSettings gate = MouldSettings{}.gate;
        const FeedPath& sub = s.gates[0].subPath;
        ASSERT_GT(glm::length(sub.end - sub.start),
                  (gate.subRunnerHalfSize - gate.radius) / std::tan(gate.draftAngleDeg * M_PI / 180.0));
        ExpectSoundMould(s, false);
        for (const SceneObject& f : s.fixtures) EXPECT_EQ(OpenTessellationEdges(f.resultShape), 0u) << f.name;
    }
}

}  // namespace

namespace {

// A part whose top (or floor) is a ridge along z with its row of vertices exactly on
// the parting plane: 60 x 40 in plan, 16 deep, the faces falling away from the ridge
// at 1 in 5. As an STL gives it, or sewn into the solid a STEP file would give.
SceneObject RidgePart(bool below, bool solid) {
    SceneObject part =
        below ? HeightfieldPart(
                    30, 20, [](float, float) { return -16.0f; }, [](float x, float) { return -std::abs(x) * 0.2f; }, 24,
                    16, {}, "ridge.stl")
              : HeightfieldPart(
                    30, 20, [](float x, float) { return std::abs(x) * 0.2f; }, [](float, float) { return 16.0f; }, 24,
                    16, {}, "ridge.stl");
    if (!solid) return part;
    part.kind = 0;
    part.name = "ridge";
    part.shape = MeshToSolid(part.positions, part.indices, glm::vec3(-30, -16, -20), glm::vec3(30, 16, 20));
    part.hasShape = !part.shape.IsNull();
    return part;
}

}  // namespace

// The part touches the parting face along its ridge: the half on its side holds a
// cavity that meets the parting face along that line, the other half is not cut at
// all. Both paths cut it, and halves and shot fill the box. The part is 60 x 40 x 16
// less two wedges of 30 x 6 / 2 each along its 40: 38400 - 7200 = 31200 mm3. The
// sprue comes from the top at a corner, clear of the part, or from the side of the
// block along the parting plane, placed as the viewport places it: its ray meets the
// part at the ridge, so the sprue ends on that line and its groove crosses it.
TEST(MeshPathMould, PartTouchingThePartingPlaneAlongARowOfVertices) {
    for (bool side : {false, true})
        for (bool below : {true, false})
            for (bool solid : {false, true}) {
                SCOPED_TRACE(std::string(side ? "sprue from the side" : "sprue from the top") +
                             (below ? ", part below the plane" : ", part above the plane") +
                             (solid ? ", solid path" : ", mesh path"));
                MeshPartScene s;
                s.objects.push_back(RidgePart(below, solid));
                s.FitBox();
                if (side) {
                    s.PerimeterSprue(s.box.topMax.x, 5.0f);
                    ASSERT_TRUE(s.sprue.isDirectInjection);
                    ASSERT_NEAR(s.sprue.pathEnd.x, 0.0f, 1e-4f);
                } else {
                    s.sprue.hasPoint = true;
                    s.sprue.pathStart = glm::vec3(35, s.box.topMax.y, 25);
                    s.sprue.pathEnd = glm::vec3(35, 0, 25);
                    s.sprue.radius = 2.0f;
                    s.sprue.coldSlugDepth = 0.0f;
                    s.sprue.draftAngleDeg = 0.0f;
                }
                if (solid) {
                    ASSERT_TRUE(s.objects[0].hasShape);
                    EXPECT_NEAR(SolidVolume(s.objects[0].shape), 31200.0, 1e-6 * 31200.0);
                }
                MouldScene scene = s.Scene();
                scene.meshToolpath = !solid;
                RecordingMouldPrompts prompts;
                MouldOutputs out;
                ASSERT_EQ(GenerateMould(scene, MouldSettings{}, prompts, out), MouldStatus::Generated);
                for (const auto& b : prompts.boxes) EXPECT_EQ(b.text.find("failed"), std::string::npos) << b.text;
                const double plan = (s.box.topMax.x - s.box.bottomMin.x) * (s.box.topMax.z - s.box.bottomMin.z);
                const double boxA = plan * s.box.topMax.y, boxB = -plan * s.box.bottomMin.y, box = boxA + boxB;
                auto volumeOf = [&](const SceneObject& f) {
                    return solid ? SolidVolume(f.resultShape) : MeshVolume(IndexedMesh::FromTriMesh(f.resultMesh));
                };
                const double a = volumeOf(s.fixtures[0]), b = volumeOf(s.fixtures[1]);
                if (side) {
                    // The shot holds the part and the sprue, which starts 0.1 mm outside the block.
                    EXPECT_GT(out.shotVolume, 31200.0 + M_PI * 6.25 * 20);
                    EXPECT_NEAR(a + b + out.shotVolume, box, 1e-4 * box);
                    continue;
                }
                const double sprue = M_PI * 4.0 * s.box.topMax.y;  // within the box; its start is 0.1 mm above
                // The half on the part's side loses the part; A loses the sprue. The mesh
                // path's round sprue is tessellated at 0.05 mm: its hole comes out smaller.
                const double loss = solid ? 0.0 : 2.0 / 3.0 * 0.05 * 2.0 * M_PI * 2.0 * (s.box.topMax.y + 0.1);
                EXPECT_NEAR(a, boxA - sprue - (below ? 0.0 : 31200.0) + loss / 2, loss / 2 + 1e-6 * box);
                EXPECT_NEAR(b, boxB - (below ? 31200.0 : 0.0), 1e-6 * box);
                EXPECT_NEAR(out.shotVolume, 31200.0 + sprue + M_PI * 4.0 * 0.1 - loss / 2, loss / 2 + 1e-6 * box);
                EXPECT_NEAR(a + b + out.shotVolume, box + M_PI * 4.0 * 0.1, 1e-4 * box);
            }
}
