// Mesh-path parting checks on box halves cut by small parts; volumes from closed forms.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "geometry/MeshBooleans.h"
#include "geometry/ShapeTessellation.h"
#include "mould/MeshConversion.h"
#include "mould/PartingChecks.h"
#include "scene/SceneBodyMaths.h"
#include "PartingTestSupport.h"
#include "PocketBoxFixture.h"

namespace {

IndexedMesh Box(glm::vec3 lo, glm::vec3 hi) { return MakeBoxMeshIndexed(lo, hi); }

// Cuts b out of a. A failed cut marks the test as failed but lets it run on with whatever out
// holds, since the ASSERT macros cannot be used in a function that returns a value.
IndexedMesh Minus(const IndexedMesh& a, const IndexedMesh& b) {
    IndexedMesh out;
    std::string message;
    EXPECT_TRUE(MeshDifference(a, b, out, message)) << message;
    return out;
}

// A split that fails counts as 0 pieces, so it cannot pass for the 1 or 2 pieces the tests expect.
size_t PieceCount(const IndexedMesh& m) {
    std::vector<IndexedMesh> pieces;
    std::string message;
    return SplitMeshComponents(m, pieces, message) ? pieces.size() : 0;
}

// Wraps a mesh as a scene body; kind 1 makes it a mesh body, which the mesh region check looks at,
// while kind 0 is passed over.
SceneObject MeshBody(const IndexedMesh& local, glm::vec3 at = glm::vec3(0.0f)) {
    SceneObject body;
    body.kind = 1;
    body.positions = local.vertices;
    body.indices = local.indices;
    body.position = at;
    return body;
}

// Index 0 is half A, above the parting plane y = 0, and index 1 is half B below it. Every part is
// cut from both halves, so the cut must also succeed where a part only touches a half or misses
// it.
std::vector<IndexedMesh> CutHalves(const std::vector<SceneObject>& parts) {
    const float w = kBlockHalfWidth, h = kBlockHeight;
    std::vector<IndexedMesh> halves{Box({-w, 0, -w}, {w, h, w}), Box({-w, -h, -w}, {w, 0, w})};
    for (const SceneObject& p : parts) {
        // The halves are in world coordinates, so the part's local vertices are placed by its
        // matrix before the cut.
        const IndexedMesh world = TransformMeshVertices(p.positions, p.indices, p.GetModelMatrix());
        for (IndexedMesh& half : halves) half = Minus(half, world);
    }
    return halves;
}

// The void of 40 x 6 x 20 lies across y = 0, so each half keeps a loose piece 3 high. That piece
// touches only the other half's loose piece, not its main body.
IndexedMesh SealedVoidPart() { return Minus(Box({-25, -8, -15}, {25, 8, 15}), Box({-20, -3, -10}, {20, 3, 10})); }
// The cutter starts at y = -1, below the open face, so no skin is left there. The pocket's 10 x 6
// x 10 core stands on y = 0 and rests on half B.
IndexedMesh InvertedCup() { return Minus(Box({-15, 0, -15}, {15, 12, 15}), Box({-5, -1, -5}, {5, 6, 5})); }
// The pocket runs from its opening at y = -10 up to y = 6. The plane splits its core into 600
// above (10 x 6 x 10) and 1000 below (10 x 10 x 10).
IndexedMesh BlindPocketPart() { return Minus(Box({-15, -10, -15}, {15, 10, 15}), Box({-5, -11, -5}, {5, 6, 5})); }

// Part material on one side of the plane: 12000 of box less 2400 of void, which is 9600.
const double kSealedPartHalf = 50.0 * 8 * 30 - 40.0 * 3 * 20;
const double kVoidPiece = 40.0 * 3 * 20;
const double kTol = 0.05;  // mm³, float vertices

TEST(OrphanedMeshSegments, SealedVoidAskedAndDeleted) {
    std::vector<IndexedMesh> halves = CutHalves({MeshBody(SealedVoidPart())});
    ASSERT_EQ(PieceCount(halves[0]), 2u);
    ASSERT_EQ(PieceCount(halves[1]), 2u);
    RecordingQuestions q;
    EXPECT_TRUE(CheckOrphanedMeshSegments(halves, {true, true}, q));
    // A single entry of 2 means one question covered the loose pieces of both halves.
    ASSERT_EQ(q.orphanCounts, std::vector<int>{2});
    EXPECT_EQ(q.lastVariant, CheckVariant::Mesh);
    for (const IndexedMesh& half : halves) {
        EXPECT_EQ(PieceCount(half), 1u);
        EXPECT_NEAR(MeshVolume(half), kBlockVolume - kSealedPartHalf - kVoidPiece, kTol);
    }
}

TEST(OrphanedMeshSegments, ReconfigureAndOneHalf) {
    std::vector<IndexedMesh> halves = CutHalves({MeshBody(SealedVoidPart())});
    const std::vector<IndexedMesh> before = halves;
    RecordingQuestions q;
    q.orphanAnswers = {OrphanAnswer::ReconfigureMould};
    // The answer to reconfigure makes the check return false, and neither half may have been
    // altered by then.
    EXPECT_FALSE(CheckOrphanedMeshSegments(halves, {true, true}, q));
    EXPECT_EQ(q.orphanCounts, std::vector<int>{2});
    EXPECT_EQ(halves[0].vertices, before[0].vertices);
    EXPECT_EQ(halves[1].indices, before[1].indices);

    // The refused run left the halves as cut, so they serve again here. With A flagged as not
    // generated, only B's piece is counted and deleted.
    RecordingQuestions one;
    EXPECT_TRUE(CheckOrphanedMeshSegments(halves, {false, true}, one));
    EXPECT_EQ(one.orphanCounts, std::vector<int>{1});
    EXPECT_EQ(halves[0].vertices, before[0].vertices);
    EXPECT_NEAR(MeshVolume(halves[1]), kBlockVolume - kSealedPartHalf - kVoidPiece, kTol);
}

TEST(OrphanedMeshSegments, TouchingCoreJoinsOtherHalf) {
    // The fault switches are shared state and the last pass ends with meshUnion on, which must not
    // reach later tests.
    FaultReset reset;
    const double cup = 30.0 * 12 * 30 - 600.0;
    for (bool unionFails : {false, true}) {
        SCOPED_TRACE(unionFails ? "union fails" : "union works");
        PartingCheckFaultSwitches().meshUnion = unionFails;
        std::vector<IndexedMesh> halves = CutHalves({MeshBody(InvertedCup())});
        ASSERT_EQ(PieceCount(halves[0]), 2u);
        RecordingQuestions q;
        EXPECT_TRUE(CheckOrphanedMeshSegments(halves, {true, true}, q));
        EXPECT_TRUE(q.orphanCounts.empty());
        EXPECT_NEAR(MeshVolume(halves[0]), kBlockVolume - cup - 600.0, kTol);
        // A failed union keeps both pieces in one mesh instead of dropping the core.
        EXPECT_NEAR(MeshVolume(halves[1]), kBlockVolume + 600.0, kTol);
        // Half B's volume is the block plus 600 in both passes, so only the piece count tells a
        // joined core from one merely stored beside the block.
        EXPECT_EQ(PieceCount(halves[1]), unionFails ? 2u : 1u);
    }
}

TEST(OrphanedMeshSegments, FailedOverlapTestKeepsPieceInItsHalf) {
    // Half A: the block minus the cup's outside, plus a core that is not closed
    // (one triangle missing), so the overlap test fails for another reason.
    IndexedMesh a = Minus(Box({-50, 0, -50}, {50, 30, 50}), Box({-15, -1, -15}, {15, 12, 15}));
    IndexedMesh core = Box({-5, 0, -5}, {5, 6, 5});
    core.indices.resize(core.indices.size() - 3);
    const size_t mainTriangles = a.indices.size() / 3;
    // Vertices are stored as three floats each, so size / 3 is the index of the first appended
    // one. Without this offset the core's triangles would point at the block's vertices.
    const uint32_t base = uint32_t(a.vertices.size() / 3);
    a.vertices.insert(a.vertices.end(), core.vertices.begin(), core.vertices.end());
    for (uint32_t i : core.indices) a.indices.push_back(base + i);
    std::vector<IndexedMesh> halves{a, Box({-50, -30, -50}, {50, 0, 50})};
    const IndexedMesh bottom = halves[1];
    RecordingQuestions q;
    EXPECT_TRUE(CheckOrphanedMeshSegments(halves, {true, true}, q));
    EXPECT_TRUE(q.orphanCounts.empty());  // neither attached nor counted
    // Triangles are counted because an open core has no well-defined volume; the sum shows that
    // nothing was dropped.
    EXPECT_EQ(halves[0].indices.size() / 3, mainTriangles + core.indices.size() / 3);
    EXPECT_EQ(halves[1].vertices, bottom.vertices);
}

TEST(PartingMeshRegions, BlindPocketCombinedToBottom) {
    const std::vector<SceneObject> parts{MeshBody(BlindPocketPart())};
    std::vector<IndexedMesh> halves = CutHalves(parts);
    RecordingQuestions q;
    CheckPartingMeshRegions(halves, {true, true}, parts, NearOrphanSettings{}, q);
    ASSERT_EQ(q.regions.size(), 1u);
    EXPECT_EQ(q.regions[0].variant, CheckVariant::Mesh);
    EXPECT_EQ(q.regions[0].regionNumber, 1);
    // The pocket opens downwards, so the suggestion is half B, and the unscripted answer follows
    // it.
    EXPECT_FALSE(q.regions[0].suggestCombineToA);
    // A starts at 300000 - 9000 + 600 = 291600 and gives up the 600. B starts at 300000 - 9000 +
    // 1000 = 292000 and gains it.
    EXPECT_NEAR(MeshVolume(halves[0]), 291000.0, kTol);
    EXPECT_NEAR(MeshVolume(halves[1]), 292600.0, kTol);
    IndexedMesh overlap;
    std::string message;
    if (MeshIntersection(halves[0], halves[1], overlap, message)) EXPECT_NEAR(MeshVolume(overlap), 0.0, 1e-3);
}

TEST(PartingMeshRegions, NumbersAcrossPartsAndApplyToAll) {
    const std::vector<SceneObject> parts{MeshBody(BlindPocketPart(), {-25, 0, 0}),
                                         MeshBody(BlindPocketPart(), {25, 0, 0})};
    const double a0 = kBlockVolume - 2 * 9000.0 + 2 * 600.0;
    std::vector<IndexedMesh> halves = CutHalves(parts);
    RecordingQuestions q;
    // Neither answer applies to all, so both regions are asked about. Numbering runs on across
    // parts: the second part's only region is number 2.
    q.regionAnswers = {{RegionChoice::KeepSplit, false}, {RegionChoice::KeepSplit, false}};
    CheckPartingMeshRegions(halves, {true, true}, parts, NearOrphanSettings{}, q);
    ASSERT_EQ(q.regions.size(), 2u);
    EXPECT_EQ(q.regions[1].regionNumber, 2);
    EXPECT_NEAR(MeshVolume(halves[0]), a0, kTol);

    // Keeping the split moved nothing, so the same halves are used again. One answer with the
    // apply-to-all flag settles both regions, and A gains the two lower cores of 1000 each.
    RecordingQuestions all;
    all.regionAnswers = {{RegionChoice::CombineToA, true}};
    CheckPartingMeshRegions(halves, {true, true}, parts, NearOrphanSettings{}, all);
    EXPECT_EQ(all.regions.size(), 1u);
    EXPECT_NEAR(MeshVolume(halves[0]), a0 + 2000.0, kTol);
    EXPECT_NEAR(MeshVolume(halves[1]), kBlockVolume - 2 * 9000.0, kTol);
}

TEST(PartingMeshRegions, IgnoredAndFailedSteps) {
    FaultReset reset;
    struct Case {
        const char* name;
        SceneObject body;
        NearOrphanSettings settings;
        PartingCheckFaults faults;
        // Filtered cases expect 0 questions; the forced failures strike after the question, so
        // they expect 1.
        size_t asked;
    };
    NearOrphanSettings bigMinimum;
    // The pocket holds 10 x 16 x 10 = 1600, just under this minimum.
    bigMinimum.minVolume = 1601.0;
    SceneObject solid = MeshBody(BlindPocketPart());
    solid.kind = 0;
    PartingCheckFaults cut, join;
    cut.meshRegionCut = true;
    join.meshUnion = true;
    // Raised by 15, the part spans y = 5 to 25, so its pocket lies wholly in the top half and
    // nothing is split.
    const Case cases[] = {
        {"above the plane", MeshBody(BlindPocketPart(), {0, 15, 0}), {}, {}, 0},
        {"below minimum volume", MeshBody(BlindPocketPart()), bigMinimum, {}, 0},
        {"solid body", solid, {}, {}, 0},
        {"cut fails", MeshBody(BlindPocketPart()), {}, cut, 1},
        {"union fails", MeshBody(BlindPocketPart()), {}, join, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<IndexedMesh> halves = CutHalves({c.body});
        const std::vector<IndexedMesh> before = halves;
        // The whole set of switches is assigned for each case, so no fault carries over from the
        // one before.
        PartingCheckFaultSwitches() = c.faults;
        RecordingQuestions q;
        CheckPartingMeshRegions(halves, {true, true}, {c.body}, c.settings, q);
        PartingCheckFaultSwitches() = {};
        EXPECT_EQ(q.regions.size(), c.asked);
        // Both halves must match exactly: a failed union after a successful cut must not leave the
        // source half already cut.
        EXPECT_EQ(halves[0].vertices, before[0].vertices);
        EXPECT_EQ(halves[1].vertices, before[1].vertices);
    }
}

// A move takes the source half's material inside the region into the target. When the
// union would leave the target out (it is no closed solid) or the two halves overlap
// (the union gains less than the source loses), the material would vanish: the move is
// not made and the region is named.
TEST(PartingMeshRegions, AMoveThatWouldLoseMaterialIsNotMadeAndIsNamed) {
    const std::vector<SceneObject> parts{MeshBody(BlindPocketPart())};
    struct Case {
        const char* name;
        std::function<void(std::vector<IndexedMesh>&)> spoil;
        bool moves;
    };
    const Case cases[] = {
        {"sound halves", [](std::vector<IndexedMesh>&) {}, true},
        {"target half not closed", [](std::vector<IndexedMesh>& h) { h[1].indices.resize(h[1].indices.size() - 3); },
         false},
        {"halves overlap by 2 mm",
         [&](std::vector<IndexedMesh>& h) {
             // B now reaches y = 2 and already holds a 10 x 2 x 10 slice of the pocket's core.
             // Moving the 600 from A would add only 400 to B, so 200 would be lost.
             const float w = kBlockHalfWidth;
             h[1] = Minus(Box({-w, -kBlockHeight, -w}, {w, 2, w}),
                          TransformMeshVertices(parts[0].positions, parts[0].indices, parts[0].GetModelMatrix()));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<IndexedMesh> halves = CutHalves(parts);
        c.spoil(halves);
        const std::vector<IndexedMesh> before = halves;
        const double total = MeshVolume(halves[0]) + MeshVolume(halves[1]);
        RecordingQuestions q;
        std::vector<std::string> notes;
        // The regions are found from the parts alone, so spoiling the halves does not change what
        // is asked.
        CheckPartingMeshRegions(halves, {true, true}, FindPartingMeshRegions(parts, NearOrphanSettings{}), q, &notes);
        ASSERT_EQ(q.regions.size(), 1u);
        // The spoiled half is B, so the cases only mean something if B is the target.
        ASSERT_FALSE(q.regions[0].suggestCombineToA);
        if (c.moves) {
            EXPECT_TRUE(notes.empty());
            // The pocket's part above y = 0, 10 x 6 x 10, moves from A to B.
            EXPECT_NEAR(MeshVolume(halves[0]), MeshVolume(before[0]) - 600.0, kTol);
            EXPECT_NEAR(MeshVolume(halves[0]) + MeshVolume(halves[1]), total, kTol);
            continue;
        }
        EXPECT_EQ(halves[0].vertices, before[0].vertices);
        EXPECT_EQ(halves[1].vertices, before[1].vertices);
        // Indices are compared too, because one case shortens only the index list.
        EXPECT_EQ(halves[1].indices, before[1].indices);
        ASSERT_EQ(notes.size(), 1u);
        // rfind from position 0 tests for a prefix, leaving the reason after the colon free.
        EXPECT_EQ(notes[0].rfind("Region 1 was not combined into half B: ", 0), 0u) << notes[0];
    }
}

// The twenty-pocket box as an STL mesh: each answer moves exactly its pockets' material.
TEST(PartingMeshRegions, TwentyPocketsMoveAsAnswered) {
    using namespace pocketbox;
    TriMesh tess;
    TessellateShapeToMesh(PocketBox(), tess);
    const SceneObject part = MeshBody(CheckWatertight(TriMeshToIndexedMesh(tess)).mesh);
    // The cut does not depend on the answers, so it is made once and copied for each case.
    const std::vector<IndexedMesh> cut = CutHalves({part});
    // Starting volumes are measured from the cut mesh, so the expected values rest only on toA,
    // which is positive when material goes from B to A and negative the other way.
    const double a0 = MeshVolume(cut[0]), b0 = MeshVolume(cut[1]);
    for (const AnswerCase& c : AnswerCases()) {
        SCOPED_TRACE(c.name);
        std::vector<IndexedMesh> halves = cut;
        RecordingQuestions q;
        q.regionAnswers = c.answers;
        q.againstSuggestion = c.against;
        CheckPartingMeshRegions(halves, {true, true}, {part}, NearOrphanSettings{}, q);
        ASSERT_EQ(q.regions.size(), c.asked);
        if (c.asked == 20) EXPECT_EQ(q.regions.back().regionNumber, 20);
        EXPECT_NEAR(MeshVolume(halves[0]), a0 + c.toA, kTol);
        EXPECT_NEAR(MeshVolume(halves[1]), b0 - c.toA, kTol);
        // A moved core left loose beside its new half would still give the right volume, so the
        // single piece is checked as well.
        EXPECT_EQ(PieceCount(halves[0]), 1u);
        EXPECT_EQ(PieceCount(halves[1]), 1u);
    }
}

}  // namespace
