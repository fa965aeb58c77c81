// Circular and grid patterns: copy poses, the source's cell and move, the records the
// copies carry, counts that make no copy, and the refusal of copies beyond memory.
#include "scene/ObjectPatterns.h"

#include <cmath>
#include <limits>

#include <glm/gtc/constants.hpp>
#include <gtest/gtest.h>

#include "PickFixtures.h"
#include "Vec3Near.h"

namespace {

// Owns the lists and the id counter that a pattern call works on, so a test can set up a scene and
// inspect it afterwards.
struct Scene {
    std::vector<SceneObject> objects;
    std::vector<VentFeature> vents;
    std::vector<GateFeature> gates;
    std::vector<SceneInsert> inserts;
    int32_t nextInsertId = 0;
    // The view refers to these members and holds no lists of its own: what a pattern call appends
    // or moves shows up in this Scene, which must outlive the view.
    PatternScene View() { return {objects, vents, gates, inserts, nextInsertId}; }
};

// Pitch, scale and id get values unlike the defaults, so a copy that lost one of them, or wrongly
// kept the id, can be told apart.
Scene OneBox(const glm::vec3& at, float yaw = 0.0f)
{
    Scene s;
    s.objects.push_back(BoxPart({-5, -5, -5}, {5, 5, 5}));
    s.objects[0].position = at;
    s.objects[0].yawDeg = yaw;
    s.objects[0].name = "box.stl";
    s.objects[0].pitchDeg = 3;
    s.objects[0].scale = 1.5f;
    s.objects[0].id = 42;
    return s;
}

// The largest budget there is, for tests in which the memory check must not interfere.
constexpr uint64_t kPlenty = std::numeric_limits<uint64_t>::max();

// The radius counts only with overrideRadius set; otherwise the source's own distance from the Y
// axis is used.
CircularPatternOptions Circular(int32_t count, bool overrideRadius = false, float radius = 50, bool rotate = false)
{
    CircularPatternOptions o;
    o.count = count;
    o.overrideRadius = overrideRadius;
    o.radius = radius;
    o.rotateCopies = rotate;
    return o;
}

// Horizontal counts columns along x and vertical counts rows along z. Both include the cell of the
// source, so h * v cells make h * v - 1 copies.
GridPatternOptions Grid(int32_t h, int32_t v, bool mh = false, bool mv = false)
{
    GridPatternOptions o;
    o.countHorizontal = h;
    o.countVertical = v;
    o.mirrorHorizontal = mh;
    o.mirrorVertical = mv;
    return o;
}

FeedPath TwoNodes(const glm::vec3& a, const glm::vec3& b)
{
    FeedPath p;
    MakeTwoNodePath(p, a, b);
    return p;
}

} // namespace

TEST(CircularPattern, CopiesAroundYWithTheSourcesYaw)
{
    Scene s = OneBox({10, 0, 0}, 15);
    // The count includes the source, so 4 makes three copies, a quarter turn apart. The turn runs
    // from +x towards +z: (10, 0, 0) goes to (0, 0, 10) first.
    const PatternResult r = ApplyCircularPattern(s.View(), {0}, Circular(4), kPlenty);
    ASSERT_EQ(r.outcome, PatternOutcome::Done);
    ASSERT_EQ(s.objects.size(), 4u);
    EXPECT_V3(s.objects[1].position, 0, 0, 10, 1e-5f);
    EXPECT_V3(s.objects[2].position, -10, 0, 0, 1e-5f);
    EXPECT_V3(s.objects[3].position, 0, 0, -10, 1e-5f);
    EXPECT_V3(s.objects[0].position, 10, 0, 0, 0.0f) << "the source stays";
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(s.objects[i].yawDeg, 15.0f);
        EXPECT_EQ(s.objects[i].id, 0u) << "a fresh id comes with the next capture";
        EXPECT_EQ(s.objects[i].pitchDeg, 3.0f);
        EXPECT_EQ(s.objects[i].scale, 1.5f);
        EXPECT_EQ(s.objects[i].positions, s.objects[0].positions);
        // Zero names no vertex array in OpenGL, so a copy must get its own upload before it can be
        // drawn from one.
        EXPECT_EQ(s.objects[i].gpu.vao, 0u);
    }
    // The source leads the list and the copies follow in the order they were appended; firstObject
    // is the index of the first of them.
    EXPECT_EQ(r.affected, (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(r.firstObject, 1u);
}

TEST(CircularPattern, RotateCopiesTurnsEachByItsShare)
{
    Scene s = OneBox({10, 0, 0}, 15);
    ASSERT_EQ(ApplyCircularPattern(s.View(), {0}, Circular(4, false, 0, true), kPlenty).outcome,
              PatternOutcome::Done);
    // Yaw falls while the position turns from +x to +z, because a positive yaw turns +x towards
    // -z. Subtracting the share keeps the same side of each copy facing the centre.
    EXPECT_NEAR(s.objects[1].yawDeg, 15 - 90.0f, 1e-4f);
    EXPECT_NEAR(s.objects[2].yawDeg, 15 - 180.0f, 1e-4f);
    EXPECT_NEAR(s.objects[3].yawDeg, 15 - 270.0f, 1e-4f);
}

TEST(CircularPattern, SourceAtTheOriginAndTheRadiusOverride)
{
    Scene s = OneBox({0, 0, 0});
    ASSERT_EQ(ApplyCircularPattern(s.View(), {0}, Circular(3), kPlenty).outcome, PatternOutcome::Done);
    // Without an override the ring has radius zero here, so the copies land on top of the source.
    for (size_t i = 1; i < 3; ++i) EXPECT_V3(s.objects[i].position, 0, 0, 0, 1e-6f);

    Scene o = OneBox({0, 0, 0});
    ASSERT_EQ(ApplyCircularPattern(o.View(), {0}, Circular(4, true, 50), kPlenty).outcome, PatternOutcome::Done);
    // A source at the origin has no angle of its own, so the ring starts from +x and the first
    // copy sits a quarter turn on. The source itself stays at the centre, as checked below.
    EXPECT_V3(o.objects[1].position, 0, 0, 50, 1e-4f);
    EXPECT_V3(o.objects[2].position, -50, 0, 0, 1e-4f);
    EXPECT_V3(o.objects[3].position, 0, 0, -50, 1e-4f);
    EXPECT_V3(o.objects[0].position, 0, 0, 0, 0.0f);

    Scene m = OneBox({30, 5, 40});
    ASSERT_EQ(ApplyCircularPattern(m.View(), {0}, Circular(2, true, 20), kPlenty).outcome, PatternOutcome::Done);
    // The source lies 50 from the axis, since 30 and 40 are the legs of a 3-4-5 triangle. Scaling
    // by 20 / 50 gives 12 and 16, and here the source does move onto the ring.
    EXPECT_V3(m.objects[0].position, 12, 5, 16, 1e-4f) << "radius 20 on its own angle, y kept";
    EXPECT_V3(m.objects[1].position, -12, 5, -16, 1e-4f);
}

TEST(GridPattern, CellsMirrorsAndTheSourcesCell)
{
    Scene s = OneBox({-20, 0, 10});
    // The source's distances from the axes set the size: x = -20 spans columns from -20 to 20 and
    // z = 10 spans rows from -10 to 10.
    const PatternResult r = ApplyGridPattern(s.View(), {0}, Grid(3, 2, true, false), kPlenty);
    ASSERT_EQ(r.outcome, PatternOutcome::Done);
    ASSERT_EQ(s.objects.size(), 6u);
    // Columns x = -20, 0, 20 (outer loop), rows z = -10, 10; the source keeps column 0, row 1.
    const glm::vec3 expected[] = {{-20, 0, -10}, {0, 0, -10}, {0, 0, 10}, {20, 0, -10}, {20, 0, 10}};
    // Mirroring applies to columns beyond the centre, x > 0. The middle column at x = 0 stays
    // unmirrored, as do the columns on the negative side.
    const bool mirrored[] = {false, false, false, true, true};
    for (size_t k = 0; k < 5; ++k) {
        EXPECT_V3(s.objects[k + 1].position, expected[k].x, expected[k].y, expected[k].z, 1e-5f);
        EXPECT_EQ(s.objects[k + 1].mirrorX, mirrored[k]) << k;
        EXPECT_FALSE(s.objects[k + 1].mirrorZ);
    }
    EXPECT_V3(s.objects[0].position, -20, 0, 10, 1e-5f);
    // The layout can be asked for without a scene or any copying, from a source object and the
    // options alone.
    const PatternLayout layout = GridPatternLayout(OneBox({-20, 0, 10}).objects[0], Grid(3, 2));
    EXPECT_EQ(layout.sourceColumn, 0);
    EXPECT_EQ(layout.sourceRow, 1);
}

TEST(GridPattern, ACountOfOneMovesTheSourceOntoTheAxis)
{
    Scene s = OneBox({-20, 0, 10});
    ASSERT_EQ(ApplyGridPattern(s.View(), {0}, Grid(1, 3), kPlenty).outcome, PatternOutcome::Done);
    // A single column sits at x = 0, so the source gives up its -20 but keeps its row at z = 10.
    // The copies fill the other rows, -10 and 0.
    EXPECT_V3(s.objects[0].position, 0, 0, 10, 1e-5f);
    EXPECT_V3(s.objects[1].position, 0, 0, -10, 1e-5f);
    EXPECT_V3(s.objects[2].position, 0, 0, 0, 1e-5f);
}

TEST(GridPattern, SizeOverrideSpansLengthAndWidth)
{
    Scene s = OneBox({5, 0, 5});
    GridPatternOptions o = Grid(2, 2);
    o.overrideSize = true;
    o.length = 60;
    o.width = 40;
    ASSERT_EQ(ApplyGridPattern(s.View(), {0}, o, kPlenty).outcome, PatternOutcome::Done);
    // Length 60 gives columns at x = +-30 and width 40 gives rows at z = +-20. The source at (5,
    // 0, 5) is on the positive side of both axes, so it takes the cell (30, 0, 20).
    EXPECT_V3(s.objects[0].position, 30, 0, 20, 1e-5f) << "the source moves to its cell";
    EXPECT_V3(s.objects[1].position, -30, 0, -20, 1e-5f);
}

TEST(Patterns, AMirroredSourceIsNotMirroredIntoItsCopies)
{
    Scene c = OneBox({10, 0, 0});
    // Mirror flags are the one part of the pose that copies do not inherit: without mirror options
    // a copy starts unmirrored.
    c.objects[0].mirrorX = c.objects[0].mirrorZ = true;
    ASSERT_EQ(ApplyCircularPattern(c.View(), {0}, Circular(3), kPlenty).outcome, PatternOutcome::Done);
    EXPECT_FALSE(c.objects[1].mirrorX);
    EXPECT_FALSE(c.objects[1].mirrorZ);
    EXPECT_TRUE(c.objects[0].mirrorX) << "the source keeps its own";
    Scene g = OneBox({10, 0, 10});
    g.objects[0].mirrorX = true;
    ASSERT_EQ(ApplyGridPattern(g.View(), {0}, Grid(2, 1), kPlenty).outcome, PatternOutcome::Done);
    EXPECT_FALSE(g.objects[1].mirrorX);
}

TEST(Patterns, CopiesCarryVentsGatesAndInserts)
{
    Scene s = OneBox({10, 0, 0});
    // A second object that is not selected. It shifts the copies to indices 2 to 4 and carries a
    // vent of its own that must not be copied.
    s.objects.push_back(BoxPart({-1, -1, -1}, {1, 1, 1}));
    VentFeature v;
    v.parentIndex = 0;
    v.localPos = {5, 0, 0};
    v.localNormal = {1, 0, 0};
    v.path = TwoNodes({15, 0, 0}, {50, 0, 0});
    v.point.worldPos = {15, 0, 0};
    v.crossSection.valid = true;
    s.vents.push_back(v);
    VentFeature other = v;
    other.parentIndex = 1;
    s.vents.push_back(other);
    GateFeature g;
    g.parentIndex = 0;
    g.localPos = {0, 0, 5};
    g.localNormal = {0, 0, 1};
    g.subPath = TwoNodes({10, 0, 5}, {0, 0, 0});
    g.hasPath = true;
    s.gates.push_back(g);
    SceneInsert ins;
    ins.parentIndex = 0;
    ins.id = 7;
    ins.localOffset = {1, 2, 3};
    ins.localRotDeg = {0, 90, 0};
    ins.localScale = 0.5f;
    ins.body = BoxPart({-1, -1, -1}, {1, 1, 1});
    ins.body.name = "pin.stl";
    s.inserts.push_back(ins);
    // One past the id in use. The three insert copies take 8, 9 and 10, which leaves the counter
    // at 11.
    s.nextInsertId = 8;

    const PatternResult r = ApplyCircularPattern(s.View(), {0}, Circular(4), kPlenty);
    ASSERT_EQ(r.outcome, PatternOutcome::Done);
    EXPECT_EQ(r.affected, (std::vector<int32_t>{0, 2, 3, 4}));
    ASSERT_EQ(s.vents.size(), 5u) << "three copies of the one vent on the source";
    ASSERT_EQ(s.gates.size(), 4u);
    ASSERT_EQ(s.inserts.size(), 4u);
    // New records go to the end of each list, so vent copies start at 2, after the two originals,
    // while gate and insert copies start at 1.
    for (int k = 0; k < 3; ++k) {
        const VentFeature& cv = s.vents[2 + k];
        EXPECT_EQ(cv.parentIndex, 2 + k);
        EXPECT_V3(cv.localPos, 5, 0, 0, 0.0f);
        // The seated point of the source, (15, 0, 0), would be wrong for a copy, so it is cleared
        // together with the cross-section. The local point is kept, and from it the copy can be
        // seated on its own host.
        EXPECT_V3(cv.point.worldPos, 0, 0, 0, 0.0f) << "seated later";
        EXPECT_FALSE(cv.crossSection.valid);
        // Turned about Y by (k + 1) quarter turns: (x, z) -> (x cos - z sin, z cos + x sin).
        const float a = static_cast<float>(k + 1) * glm::half_pi<float>();
        // For k = 0 the angle is 90 degrees, so the path that began at (15, 0, 0) begins at (0, 0,
        // 15).
        EXPECT_V3(cv.path.nodes[0].pos, 15 * std::cos(a), 0, 15 * std::sin(a), 1e-4f);
        EXPECT_V3(cv.path.end, 50 * std::cos(a), 0, 50 * std::sin(a), 1e-4f);
        const GateFeature& cg = s.gates[1 + k];
        EXPECT_EQ(cg.parentIndex, 2 + k);
        EXPECT_V3(cg.localPos, 0, 0, 5, 0.0f);
        EXPECT_TRUE(cg.subPath.nodes.empty()) << "a fresh sub-runner";
        EXPECT_FALSE(cg.hasPath);
        const SceneInsert& ci = s.inserts[1 + k];
        EXPECT_EQ(ci.parentIndex, 2 + k);
        EXPECT_EQ(ci.id, 8 + k);
        EXPECT_V3(ci.localOffset, 1, 2, 3, 0.0f);
        EXPECT_EQ(ci.localScale, 0.5f);
        EXPECT_EQ(ci.body.kind, 1) << "named like a mesh file";
        EXPECT_EQ(ci.body.positions, ins.body.positions);
    }
    EXPECT_EQ(s.nextInsertId, 11);
    EXPECT_EQ(r.firstInsert, 1u);

    // Cutting each list back to its first entries restores the scene from before the circular
    // pattern, as that call only appended. The id counter is not reset and continues from 11.
    Scene grid = s;
    grid.objects.resize(2);
    grid.vents.resize(2);
    grid.gates.resize(1);
    grid.inserts.resize(1);
    ASSERT_EQ(ApplyGridPattern(grid.View(), {0}, Grid(2, 1), kPlenty).outcome, PatternOutcome::Done);
    ASSERT_EQ(grid.vents.size(), 3u);
    EXPECT_EQ(grid.vents[2].path, v.path) << "grid copies carry the path unchanged";
}

TEST(Patterns, CountsThatMakeNoCopyAndTheSelectionCheck)
{
    // The source already fills one place, so a count of 1 leaves nothing to add, and zero or
    // negative counts are treated the same way.
    for (int32_t count : {1, 0, -5}) {
        Scene s = OneBox({10, 0, 0});
        EXPECT_EQ(ApplyCircularPattern(s.View(), {0}, Circular(count), kPlenty).outcome, PatternOutcome::Nothing);
        EXPECT_EQ(s.objects.size(), 1u);
    }
    // The counts are checked one by one, not just by their product: -2 * -3 is 6, but it must not
    // make five copies.
    const std::pair<int32_t, int32_t> grids[] = {{1, 1}, {0, 5}, {-2, -3}, {3, 0}};
    for (const auto& [h, v] : grids) {
        Scene s = OneBox({10, 0, 0});
        EXPECT_EQ(ApplyGridPattern(s.View(), {0}, Grid(h, v), kPlenty).outcome, PatternOutcome::Nothing) << h << v;
        EXPECT_EQ(s.objects.size(), 1u);
        // A single column and row would put the source on the origin, as the count-of-one test
        // shows for x. When no copy is made, that move must not happen either.
        EXPECT_V3(s.objects[0].position, 10, 0, 0, 0.0f);
    }
    Scene two = OneBox({10, 0, 0});
    two.objects.push_back(two.objects[0]);
    // More than one selected object gets its own outcome, while an empty selection or an index
    // past the end counts as nothing to do.
    EXPECT_EQ(ApplyCircularPattern(two.View(), {0, 1}, Circular(4), kPlenty).outcome,
              PatternOutcome::NeedsOneObject);
    EXPECT_EQ(ApplyGridPattern(two.View(), {0, 1}, Grid(2, 2), kPlenty).outcome, PatternOutcome::NeedsOneObject);
    EXPECT_EQ(ApplyGridPattern(two.View(), {}, Grid(2, 2), kPlenty).outcome, PatternOutcome::Nothing);
    EXPECT_EQ(ApplyGridPattern(two.View(), {9}, Grid(2, 2), kPlenty).outcome, PatternOutcome::Nothing);
    EXPECT_EQ(two.objects.size(), 2u);
}

TEST(Patterns, CountsMultiplyIn64Bits)
{
    EXPECT_EQ(GridCopyCount(Grid(100000, 100000)), 9999999999LL);
    // In 32 bits this product would wrap to 0 and look like a grid without copies.
    EXPECT_EQ(GridCopyCount(Grid(65536, 65536)), 4294967295LL) << "2^32 cells";
    EXPECT_EQ(CircularCopyCount(Circular(std::numeric_limits<int32_t>::max())), 2147483646LL);
}

TEST(Patterns, CopiesBeyondMemoryAreRefusedAndNothingChanges)
{
    Scene s = OneBox({10, 0, 0});
    SceneInsert ins;
    ins.parentIndex = 0;
    ins.body = BoxPart({-1, -1, -1}, {1, 1, 1});
    s.inserts.push_back(ins);
    const Scene before = s;
    const uint64_t oneGiB = 1ull << 30;
    // The need is worked out from the copy count before anything is appended, so even ten billion
    // cells are refused without trying to build them.
    const PatternResult big = ApplyGridPattern(s.View(), {0}, Grid(100000, 100000), oneGiB);
    EXPECT_EQ(big.outcome, PatternOutcome::OutOfMemory);
    EXPECT_GT(big.bytesNeeded, oneGiB);
    EXPECT_EQ(big.bytesAvailable, oneGiB);
    const PatternResult circ =
        ApplyCircularPattern(s.View(), {0}, Circular(std::numeric_limits<int32_t>::max()), oneGiB);
    EXPECT_EQ(circ.outcome, PatternOutcome::OutOfMemory);
    EXPECT_EQ(s.objects.size(), 1u);
    EXPECT_EQ(s.inserts.size(), 1u);
    EXPECT_V3(s.objects[0].position, 10, 0, 0, 0.0f);

    // At least one copy's pick and display meshes count, the insert's too.
    const PatternResult probe = ApplyCircularPattern(s.View(), {0}, Circular(5), 0);
    ASSERT_EQ(probe.outcome, PatternOutcome::OutOfMemory);
    // Comes to 480 + 2016 = 2496 bytes per copy, so four copies need at least 9984. It is a lower
    // bound, as the records themselves take room too.
    const uint64_t meshBytes = 2 * (24 + 36) * sizeof(float) + 2 * 36 * (7 * sizeof(float));
    EXPECT_GE(probe.bytesNeeded, 4 * meshBytes);
    // The limit is inclusive: one byte short refuses and the exact amount passes. Refusals leave
    // the scene as it was, so the figure from the probe still holds for both calls.
    EXPECT_EQ(ApplyCircularPattern(s.View(), {0}, Circular(5), probe.bytesNeeded - 1).outcome,
              PatternOutcome::OutOfMemory);
    EXPECT_EQ(ApplyCircularPattern(s.View(), {0}, Circular(5), probe.bytesNeeded).outcome, PatternOutcome::Done);
    EXPECT_EQ(s.objects.size(), 5u);
}

TEST(Patterns, TheSystemReportsSomeAvailableMemory)
{
    const uint64_t bytes = AvailableMemoryBytes();
    // The amount depends on the machine and the moment, so nothing more exact than a non-zero
    // answer can be expected.
    EXPECT_GT(bytes, 0u);
}
