// Solid-path parting checks on box halves cut by small parts; volumes from closed forms.
#include <gtest/gtest.h>

#include <BRepGProp.hxx>
#include <GProp_GProps.hxx>

#include "geometry/SolidShapes.h"
#include "geometry/MeshBooleans.h"
#include "geometry/tests/OcctTestShapes.h"
#include "mould/HullPockets.h"
#include "mould/MeshConversion.h"
#include "mould/PartingChecks.h"
#include "mould/SolidBooleans.h"
#include "mould/SolidRegionMeasures.h"
#include "scene/SceneBodyMaths.h"
#include "scene/StepExport.h"
#include "PartingTestSupport.h"
#include "PocketBoxFixture.h"

namespace {

double Volume(const TopoDS_Shape& s) {
    if (s.IsNull()) return 0.0;
    GProp_GProps props;
    BRepGProp::VolumeProperties(s, props);
    return props.Mass();
}

size_t SolidCount(const TopoDS_Shape& s) {
    std::vector<TopoDS_Shape> solids;
    CollectSolids(s, solids);
    return solids.size();
}

TopoDS_Shape Box(glm::vec3 lo, glm::vec3 hi) { return MakeBoxShape(lo, hi); }

TopoDS_Shape Minus(const TopoDS_Shape& a, const TopoDS_Shape& b) {
    TopoDS_Shape out;
    EXPECT_TRUE(BooleanCut(a, b, out, 0.0));
    return out;
}

// A solid part body centred at its local origin, placed at `at`.
SceneObject SolidBody(const TopoDS_Shape& local, glm::vec3 at = glm::vec3(0.0f)) {
    SceneObject body;
    body.kind = 0;
    body.shape = local;
    body.hasShape = true;
    TriMesh tess;
    TessellateShapeToMesh(local, tess);
    const IndexedMesh mesh = TriMeshToIndexedMesh(tess);
    body.positions = mesh.vertices;
    body.indices = mesh.indices;
    body.position = at;
    return body;
}

// Two block halves with the placed parts cut out.
std::vector<TopoDS_Shape> CutHalves(const std::vector<SceneObject>& parts) {
    const float w = kBlockHalfWidth, h = kBlockHeight;
    std::vector<TopoDS_Shape> halves{Box({-w, 0, -w}, {w, h, w}), Box({-w, -h, -w}, {w, 0, w})};
    for (const SceneObject& p : parts) {
        TopoDS_Shape placed;
        std::string message;
        EXPECT_TRUE(TransformShapeByMatrix(p.shape, p.GetModelMatrix(), placed, message));
        for (TopoDS_Shape& half : halves) half = Minus(half, placed);
    }
    return halves;
}

// Part 50 x 16 x 30 with a sealed void 40 x 6 x 20, both centred at the origin.
TopoDS_Shape SealedVoidPart() { return Minus(Box({-25, -8, -15}, {25, 8, 15}), Box({-20, -3, -10}, {20, 3, 10})); }
// Inverted cup 30 x 12 x 30 standing on y = 0, open downwards with a 10 x 6 x 10 pocket.
TopoDS_Shape InvertedCup() { return Minus(Box({-15, 0, -15}, {15, 12, 15}), Box({-5, -1, -5}, {5, 6, 5})); }
// Part 30 x 20 x 30 (y in [-10, 10]) with a blind pocket 10 x 16 x 10 open at y = -10.
TopoDS_Shape BlindPocketPart() { return Minus(Box({-15, -10, -15}, {15, 10, 15}), Box({-5, -11, -5}, {5, 6, 5})); }

const double kSealedPartHalf = 50.0 * 8 * 30 - 40.0 * 3 * 20;  // part material on one side: 9600
const double kVoidPiece = 40.0 * 3 * 20;                       // 2400

TEST(OrphanedSegments, SealedVoidAskedAndDeleted) {
    std::vector<TopoDS_Shape> halves = CutHalves({SolidBody(SealedVoidPart())});
    ASSERT_EQ(SolidCount(halves[0]), 2u);
    ASSERT_EQ(SolidCount(halves[1]), 2u);
    RecordingQuestions q;
    EXPECT_TRUE(CheckOrphanedSegments(halves, {true, true}, q));
    ASSERT_EQ(q.orphanCounts, std::vector<int>{2});
    EXPECT_EQ(q.lastVariant, CheckVariant::Solid);
    for (const TopoDS_Shape& half : halves) {
        EXPECT_EQ(SolidCount(half), 1u);
        EXPECT_NEAR(Volume(half), kBlockVolume - kSealedPartHalf - kVoidPiece, 1e-6);
    }
}

TEST(OrphanedSegments, ReconfigureLeavesHalves) {
    std::vector<TopoDS_Shape> halves = CutHalves({SolidBody(SealedVoidPart())});
    const std::vector<TopoDS_Shape> before = halves;
    RecordingQuestions q;
    q.orphanAnswers = {OrphanAnswer::ReconfigureMould};
    EXPECT_FALSE(CheckOrphanedSegments(halves, {true, true}, q));
    EXPECT_EQ(q.orphanCounts, std::vector<int>{2});
    EXPECT_TRUE(halves[0].IsSame(before[0]));
    EXPECT_TRUE(halves[1].IsSame(before[1]));
}

TEST(OrphanedSegments, OnlyOneHalfGenerated) {
    std::vector<TopoDS_Shape> halves = CutHalves({SolidBody(SealedVoidPart())});
    const TopoDS_Shape bottom = halves[1];
    RecordingQuestions q;
    EXPECT_TRUE(CheckOrphanedSegments(halves, {true}, q));  // the flags end early: B not generated
    EXPECT_EQ(q.orphanCounts, std::vector<int>{1});
    EXPECT_NEAR(Volume(halves[0]), kBlockVolume - kSealedPartHalf - kVoidPiece, 1e-6);
    EXPECT_TRUE(halves[1].IsSame(bottom));
}

TEST(OrphanedSegments, TouchingCoreJoinsOtherHalfUnasked) {
    std::vector<TopoDS_Shape> halves = CutHalves({SolidBody(InvertedCup())});
    ASSERT_EQ(SolidCount(halves[0]), 2u);
    RecordingQuestions q;
    EXPECT_TRUE(CheckOrphanedSegments(halves, {true, true}, q));
    EXPECT_TRUE(q.orphanCounts.empty());
    const double cup = 30.0 * 12 * 30 - 600.0;
    EXPECT_NEAR(Volume(halves[0]), kBlockVolume - cup - 600.0, 1e-6);
    EXPECT_NEAR(Volume(halves[1]), kBlockVolume + 600.0, 1e-6);
    EXPECT_EQ(SolidCount(halves[0]), 1u);
}

TEST(OrphanedSegments, DistanceNotDoneKeepsPieceInItsHalf) {
    FaultReset reset;
    PartingCheckFaultSwitches().distanceNotDone = true;
    for (const TopoDS_Shape& part : {InvertedCup(), SealedVoidPart()}) {
        std::vector<TopoDS_Shape> halves = CutHalves({SolidBody(part)});
        const double a = Volume(halves[0]), b = Volume(halves[1]);
        const size_t pieces = SolidCount(halves[0]);
        RecordingQuestions q;
        EXPECT_TRUE(CheckOrphanedSegments(halves, {true, true}, q));
        EXPECT_TRUE(q.orphanCounts.empty());  // neither attached nor counted
        EXPECT_NEAR(Volume(halves[0]), a, 1e-6);
        EXPECT_NEAR(Volume(halves[1]), b, 1e-6);
        EXPECT_EQ(SolidCount(halves[0]), pieces);
    }
}

TEST(OrphanedSegments, SingleSolidHalvesStandUnchanged) {
    std::vector<TopoDS_Shape> halves = CutHalves({SolidBody(Box({-15, -10, -15}, {15, 10, 15}))});
    const std::vector<TopoDS_Shape> before = halves;
    RecordingQuestions q;
    EXPECT_TRUE(CheckOrphanedSegments(halves, {true, true}, q));
    EXPECT_TRUE(q.orphanCounts.empty());
    EXPECT_TRUE(halves[0].IsSame(before[0]));
    EXPECT_TRUE(halves[1].IsSame(before[1]));
}

const double kBlindPartHalf = 30.0 * 10 * 30;  // 9000 of part material's box per side

TEST(PartingRegions, BlindPocketCombinedToBottom) {
    const std::vector<SceneObject> parts{SolidBody(BlindPocketPart())};
    std::vector<TopoDS_Shape> halves = CutHalves(parts);
    const double total = Volume(halves[0]) + Volume(halves[1]);
    RecordingQuestions q;
    CheckPartingRegions(halves, {true, true}, parts, NearOrphanSettings{}, q);
    ASSERT_EQ(q.regions.size(), 1u);
    EXPECT_EQ(q.regions[0].variant, CheckVariant::Solid);
    EXPECT_EQ(q.regions[0].label, "object 1, region 1");
    EXPECT_FALSE(q.regions[0].suggestCombineToA);
    EXPECT_NEAR(Volume(halves[0]), 291000.0, 0.01);
    EXPECT_NEAR(Volume(halves[1]), 292600.0, 0.01);
    EXPECT_NEAR(Volume(halves[0]) + Volume(halves[1]), total, 0.01);
    TopoDS_Shape overlap;
    ASSERT_TRUE(BooleanCommon(halves[0], halves[1], overlap, 0.0));
    EXPECT_NEAR(Volume(overlap), 0.0, 1e-6);
}

TEST(PartingRegions, MeasuredContactsOfBlindPocket) {
    // The pocket region as the check finds it: hull (the part's box) minus the part,
    // its opening of 10 x 10 on y = -10.
    const SceneObject part = SolidBody(BlindPocketPart());
    std::vector<HullPocket> pockets;
    IndexedMesh hull;
    ASSERT_TRUE(MeshPartPockets(TransformMeshVertices(part.positions, part.indices, part.GetModelMatrix()), pockets,
                                &hull));
    ASSERT_EQ(pockets.size(), 1u);
    EXPECT_NEAR(pockets[0].contact.top, 0.0, 1e-9);
    EXPECT_NEAR(pockets[0].contact.bottom, 100.0, 1e-4);
    EXPECT_NEAR(pockets[0].volume, 10.0 * 16 * 10, 1e-3);
    EXPECT_NEAR(MeshVolume(hull), 30.0 * 20 * 30, 1e-2);
    TopoDS_Shape solid;
    ASSERT_TRUE(RegionHullToSolid(hull, solid));
    EXPECT_NEAR(Volume(solid), 30.0 * 20 * 30, 1e-6);
    EXPECT_FALSE(RegionHullToSolid(IndexedMesh{}, solid));
}

TEST(PartingRegions, AnswersAndApplyToAll) {
    // Two blind-pocket parts side by side: x in [-40, -10] and [10, 40].
    const std::vector<SceneObject> parts{SolidBody(BlindPocketPart(), {-25, 0, 0}),
                                         SolidBody(BlindPocketPart(), {25, 0, 0})};
    struct Case {
        const char* name;
        std::deque<RegionAnswer> answers;
        size_t asked;
        double a, b;
    };
    const double a0 = kBlockVolume - 2 * kBlindPartHalf + 2 * 600.0;
    const double b0 = kBlockVolume - 2 * kBlindPartHalf + 2 * 1000.0;
    const Case cases[] = {
        {"split for all", {{RegionChoice::KeepSplit, true}}, 1, a0, b0},
        {"to A for all", {{RegionChoice::CombineToA, true}}, 1, a0 + 2000.0, b0 - 2000.0},
        {"to B, then split", {{RegionChoice::CombineToB, false}, {RegionChoice::KeepSplit, false}}, 2, a0 - 600.0,
         b0 + 600.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TopoDS_Shape> halves = CutHalves(parts);
        ASSERT_NEAR(Volume(halves[0]), a0, 1e-6);
        RecordingQuestions q;
        q.regionAnswers = c.answers;
        CheckPartingRegions(halves, {true, true}, parts, NearOrphanSettings{}, q);
        ASSERT_EQ(q.regions.size(), c.asked);
        if (c.asked == 2) EXPECT_EQ(q.regions[1].label, "object 2, region 1");
        EXPECT_NEAR(Volume(halves[0]), c.a, 0.01);
        EXPECT_NEAR(Volume(halves[1]), c.b, 0.01);
    }
}

TEST(PartingRegions, IgnoredRegionsAndBodies) {
    struct Case {
        const char* name;
        SceneObject body;
        NearOrphanSettings settings;
        std::vector<bool> generated;
    };
    NearOrphanSettings bigMinimum;
    bigMinimum.minVolume = 1601.0;  // the pocket holds 1600
    NearOrphanSettings off;
    off.enabled = false;
    SceneObject asMesh = SolidBody(BlindPocketPart());
    asMesh.kind = 1;
    SceneObject noSolid = SolidBody(BlindPocketPart());
    noSolid.hasShape = false;
    const Case cases[] = {
        {"above the plane", SolidBody(BlindPocketPart(), {0, 15, 0}), {}, {true, true}},
        {"below minimum volume", SolidBody(BlindPocketPart()), bigMinimum, {true, true}},
        {"check off", SolidBody(BlindPocketPart()), off, {true, true}},
        {"mesh body", asMesh, {}, {true, true}},
        {"no source solid", noSolid, {}, {true, true}},
        {"one half generated", SolidBody(BlindPocketPart()), {}, {true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TopoDS_Shape> halves = CutHalves({c.body});
        const std::vector<TopoDS_Shape> before = halves;
        RecordingQuestions q;
        CheckPartingRegions(halves, c.generated, {c.body}, c.settings, q);
        EXPECT_TRUE(q.regions.empty());
        EXPECT_TRUE(halves[0].IsSame(before[0]));
        EXPECT_TRUE(halves[1].IsSame(before[1]));
    }
}

// A body that is not a closed solid has no inside to take pockets from: the check
// leaves it out with a note naming it, asks nothing and leaves the halves as they are.
TEST(PartingRegions, OpenBodiesAreLeftOutWithANote) {
    const glm::vec3 lo(-15, -10, -15), hi(15, 10, 15);
    const gp_Pnt plo(lo.x, lo.y, lo.z), phi(hi.x, hi.y, hi.z);
    struct Case {
        const char* name;
        TopoDS_Shape shape;
        const char* note;
    };
    const Case cases[] = {
        {"open shell", OpenBox(plo, phi), "Object 1 is not a closed solid (4 open edges): the parting check left it out."},
        {"open shell as a solid", OpenBox(plo, phi, true),
         "Object 1 is not a closed solid (4 open edges): the parting check left it out."},
        {"twelve open shells", TwelveOpenShells(),
         "Object 1 is not a closed solid (48 open edges): the parting check left it out."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The body's mesh holds the blind pocket the check would otherwise ask about.
        const SceneObject closed = SolidBody(BlindPocketPart());
        std::vector<TopoDS_Shape> halves = CutHalves({closed});
        const std::vector<TopoDS_Shape> before = halves;
        SceneObject open = closed;
        open.shape = c.shape;
        const PartingRegions found = FindPartingRegions({open}, NearOrphanSettings{});
        EXPECT_TRUE(found.solids.empty());
        ASSERT_EQ(found.leftOut.size(), 1u);
        EXPECT_EQ(found.leftOut[0].object, 0u);
        EXPECT_EQ(found.leftOut[0].text, c.note);
        RecordingQuestions q;
        CheckPartingRegions(halves, {true, true}, {open}, NearOrphanSettings{}, q);
        EXPECT_TRUE(q.regions.empty());
        EXPECT_TRUE(halves[0].IsSame(before[0]));
        EXPECT_TRUE(halves[1].IsSame(before[1]));
    }
}

// A region is taken from the hull's material near it alone: the core that fills a
// through hole 0.5 mm beside the blind pocket, inside the clip around the pocket,
// stays in the top half.
TEST(PartingRegions, CombiningARegionLeavesTheCoreBesideIt) {
    const TopoDS_Shape part = Minus(BlindPocketPart(), Box({5.5f, -11, -5}, {8, 11, 5}));
    const std::vector<SceneObject> parts{SolidBody(part)};
    std::vector<TopoDS_Shape> halves = CutHalves(parts);
    // Each half less the part's 9000 per side, plus the hole's 2.5 x 10 x 10 core and
    // the pocket's share: 10 x 6 x 10 above y = 0, 10 x 10 x 10 below.
    const double a0 = kBlockVolume - kBlindPartHalf + 250.0 + 600.0;
    const double b0 = kBlockVolume - kBlindPartHalf + 250.0 + 1000.0;
    ASSERT_NEAR(Volume(halves[0]), a0, 1e-6);
    ASSERT_NEAR(Volume(halves[1]), b0, 1e-6);
    RecordingQuestions q;
    CheckPartingRegions(halves, {true, true}, parts, NearOrphanSettings{}, q);
    ASSERT_EQ(q.regions.size(), 1u);  // the hole meets both halves alike
    EXPECT_FALSE(q.regions[0].suggestCombineToA);
    EXPECT_NEAR(Volume(halves[0]), a0 - 600.0, 0.01);
    EXPECT_NEAR(Volume(halves[1]), b0 + 600.0, 0.01);
    EXPECT_EQ(SolidCount(halves[0]), 1u);
    EXPECT_EQ(SolidCount(halves[1]), 1u);
    TopoDS_Shape overlap;
    ASSERT_TRUE(BooleanCommon(halves[0], halves[1], overlap, 0.0));
    EXPECT_NEAR(Volume(overlap), 0.0, 1e-6);
}

TEST(PartingRegions, FailedCutMovesNothing) {
    FaultReset reset;
    PartingCheckFaultSwitches().solidRegionCut = true;
    const std::vector<SceneObject> parts{SolidBody(BlindPocketPart())};
    std::vector<TopoDS_Shape> halves = CutHalves(parts);
    const std::vector<TopoDS_Shape> before = halves;
    RecordingQuestions q;
    CheckPartingRegions(halves, {true, true}, parts, NearOrphanSettings{}, q);
    EXPECT_EQ(q.regions.size(), 1u);
    EXPECT_TRUE(halves[0].IsSame(before[0]));  // the target does not receive a copy
    EXPECT_TRUE(halves[1].IsSame(before[1]));
}

// Every move keeps the two halves' material, or is not made and is named: a forced
// failure of the cut, and halves that overlap by 2 mm (the fuse gains less than the
// source loses).
TEST(PartingRegions, AMoveThatWouldLoseMaterialIsNotMadeAndIsNamed) {
    FaultReset reset;
    const std::vector<SceneObject> parts{SolidBody(BlindPocketPart())};
    const PartingRegions regions = FindPartingRegions(parts, NearOrphanSettings{});
    ASSERT_EQ(regions.solids.size(), 1u);
    enum class Spoil { None, FailedCut, Overlap };
    for (Spoil spoil : {Spoil::None, Spoil::FailedCut, Spoil::Overlap}) {
        SCOPED_TRACE(int(spoil));
        std::vector<TopoDS_Shape> halves = CutHalves(parts);
        if (spoil == Spoil::Overlap) {
            const float w = kBlockHalfWidth;
            TopoDS_Shape placed;
            std::string message;
            ASSERT_TRUE(TransformShapeByMatrix(parts[0].shape, parts[0].GetModelMatrix(), placed, message));
            halves[1] = Minus(Box({-w, -kBlockHeight, -w}, {w, 2, w}), placed);
        }
        PartingCheckFaultSwitches().solidRegionCut = spoil == Spoil::FailedCut;
        const std::vector<TopoDS_Shape> before = halves;
        const double total = Volume(halves[0]) + Volume(halves[1]);
        RecordingQuestions q;
        std::vector<std::string> notes;
        CheckPartingRegions(halves, {true, true}, regions, q, &notes);
        ASSERT_EQ(q.regions.size(), 1u);
        if (spoil == Spoil::None) {
            EXPECT_TRUE(notes.empty());
            EXPECT_NEAR(Volume(halves[0]), Volume(before[0]) - 600.0, 0.01);
            EXPECT_NEAR(Volume(halves[0]) + Volume(halves[1]), total, 0.01);
            continue;
        }
        EXPECT_TRUE(halves[0].IsSame(before[0]));
        EXPECT_TRUE(halves[1].IsSame(before[1]));
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0].rfind("The region of object 1, region 1 was not combined into half B: ", 0), 0u)
            << notes[0];
    }
}

// A region that only the part's mesh has (here a slot 0.1 thick that the solid lacks,
// as where a mesh strays from a curved face) holds no mould material: nothing is
// asked and the halves stand. With the slot in the solid too, it is asked about and
// its core moves.
TEST(PartingRegions, OnlyRegionsOfTheMouldAreAsked) {
    const TopoDS_Shape block = Box({-15, -10, -15}, {15, 10, 15});
    const TopoDS_Shape slotted = Minus(block, Box({-5, -11, -0.05f}, {5, 6, 0.05f}));
    SceneObject phantom = SolidBody(slotted);
    phantom.shape = block;
    struct Case {
        const char* name;
        SceneObject body;
        size_t asked;
        double toB;
    };
    const Case cases[] = {
        {"slot in the mesh only", phantom, 0, 0.0},
        {"slot in the solid", SolidBody(slotted), 1, 10.0 * 0.1 * 6.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TopoDS_Shape> halves = CutHalves({SolidBody(c.body.shape)});
        const double a = Volume(halves[0]), b = Volume(halves[1]);
        const PartingRegions found = FindPartingRegions({c.body}, NearOrphanSettings{});
        ASSERT_EQ(found.solids.size(), 1u);
        const int material = c.asked ? 1 : 0;
        EXPECT_EQ(found.solids[0].materialAbove, material);
        EXPECT_EQ(found.solids[0].materialBelow, material);
        RecordingQuestions q;
        CheckPartingRegions(halves, {true, true}, found, q);
        EXPECT_EQ(q.regions.size(), c.asked);
        EXPECT_NEAR(Volume(halves[0]), a - c.toB, 0.01);
        EXPECT_NEAR(Volume(halves[1]), b + c.toB, 0.01);
    }
}

// Pockets closer than the clip margin: their clipped hulls meet, so they are moved one
// after the other. Two blind pockets 5 x 16 x 10, 1 mm apart, open at y = -10.
TEST(PartingRegions, NeighbouringPocketsMoveInTurn) {
    const TopoDS_Shape part = Minus(Minus(Box({-15, -10, -15}, {15, 10, 15}), Box({-5.5f, -11, -5}, {-0.5f, 6, 5})),
                                    Box({0.5f, -11, -5}, {5.5f, 6, 5}));
    const std::vector<SceneObject> parts{SolidBody(part)};
    struct Case {
        const char* name;
        RegionAnswer answer;
        double toA;
    };
    const Case cases[] = {
        {"suggested", {RegionChoice::CombineToB, true}, -2 * 5.0 * 6 * 10},
        {"to A", {RegionChoice::CombineToA, true}, 2 * 5.0 * 10 * 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TopoDS_Shape> halves = CutHalves(parts);
        const double a = Volume(halves[0]), b = Volume(halves[1]);
        RecordingQuestions q;
        q.regionAnswers = {c.answer};
        CheckPartingRegions(halves, {true, true}, parts, NearOrphanSettings{}, q);
        ASSERT_EQ(q.regions.size(), 1u);
        EXPECT_FALSE(q.regions[0].suggestCombineToA);
        EXPECT_NEAR(Volume(halves[0]), a + c.toA, 0.01);
        EXPECT_NEAR(Volume(halves[1]), b - c.toA, 0.01);
        TopoDS_Shape overlap;
        ASSERT_TRUE(BooleanCommon(halves[0], halves[1], overlap, 0.0));
        EXPECT_NEAR(Volume(overlap), 0.0, 1e-6);
    }
}

// Twenty pockets of one part, every one asked about in turn: each answer moves
// exactly its pocket's material, in closed-form volumes.
TEST(PartingRegions, TwentyPocketsMoveAsAnswered) {
    using namespace pocketbox;
    const std::vector<SceneObject> parts{SolidBody(PocketBox())};
    const double a0 = kBlockVolume - PartShare(true), b0 = kBlockVolume - PartShare(false);
    const std::vector<TopoDS_Shape> cut = CutHalves(parts);
    ASSERT_NEAR(Volume(cut[0]), a0, 1e-6);
    ASSERT_NEAR(Volume(cut[1]), b0, 1e-6);
    for (const AnswerCase& c : AnswerCases()) {
        SCOPED_TRACE(c.name);
        std::vector<TopoDS_Shape> halves = cut;
        RecordingQuestions q;
        q.regionAnswers = c.answers;
        q.againstSuggestion = c.against;
        CheckPartingRegions(halves, {true, true}, parts, NearOrphanSettings{}, q);
        ASSERT_EQ(q.regions.size(), c.asked);
        if (c.asked == 20) {
            int suggestA = 0;
            for (const RegionQuestion& r : q.regions) suggestA += r.suggestCombineToA;
            EXPECT_EQ(suggestA, 10);  // the upper pockets
            EXPECT_EQ(q.regions.back().label, "object 1, region 20");
        }
        EXPECT_NEAR(Volume(halves[0]), a0 + c.toA, 0.01);
        EXPECT_NEAR(Volume(halves[1]), b0 - c.toA, 0.01);
        EXPECT_EQ(SolidCount(halves[0]), 1u);
        EXPECT_EQ(SolidCount(halves[1]), 1u);
        TopoDS_Shape overlap;
        ASSERT_TRUE(BooleanCommon(halves[0], halves[1], overlap, 0.0));
        EXPECT_NEAR(Volume(overlap), 0.0, 1e-6);
    }
}

}  // namespace
