/*
 * Checks how flow results are turned into pictures: the colour group each midplane triangle lands
 * in, the value list a moment selects, the exaggeration of a warped part, and the legend, timeline
 * and line sets of views 6 to 16. The first tests feed the mesh builder hand-made node values.
 * Later ones mostly go through PlateResult, whose View sets the frame, prepares the view and then
 * builds it, in that order. Meshes are read back by index group: 0 to 11 are the colour ramp, 12
 * steep walls, 13 grey. The last test swaps the hand-made numbers for a real solver run.
 */
#include "analysis/Flow25Views.h"

#include <cmath>
#include <map>

#include <gtest/gtest.h>

#include "analysis/Flow25Run.h"
#include "analysis/PreviewState.h"
#include "analysis/SimViews.h"
#include "flow25d/tests/FlowFixtures.h"

namespace {

using flowfixtures::MakePlate;
// Time of the end state. Any finite event time is below it, so asking for features at this time
// returns everything that ever forms.
constexpr float kInf = std::numeric_limits<float>::infinity();

/// The group of each triangle of the mesh, in the order the midplanes list them.
std::vector<int> TriangleGroups(const MidplaneResultMesh& mesh, const std::vector<std::array<uint32_t, 3>>& tris) {
    // Keyed by the ordered index triple, so a lookup succeeds only if the builder keeps each
    // triangle's node order. A rotated or flipped triangle would come back as -1.
    std::map<std::array<uint32_t, 3>, int> groupOf;
    for (size_t g = 0; g < mesh.groups.size(); ++g) {
        const auto& ix = mesh.groups[g].indices;
        for (size_t k = 0; k + 2 < ix.size(); k += 3) groupOf[{ix[k], ix[k + 1], ix[k + 2]}] = int(g);
    }
    std::vector<int> out;
    // -1 marks a triangle found in no group, which no expected list contains, so a dropped
    // triangle fails the comparison.
    for (const auto& t : tris) out.push_back(groupOf.count(t) ? groupOf[t] : -1);
    return out;
}

// The base is the number of vertices that earlier midplanes put in the merged buffer. Local
// triangle {0,2,3} with base 6 is looked up as {6,8,9}.
std::vector<std::array<uint32_t, 3>> Triangles(const Midplane& m, uint32_t base = 0) {
    std::vector<std::array<uint32_t, 3>> out;
    for (const auto& t : m.triangles) out.push_back({base + uint32_t(t[0]), base + uint32_t(t[1]), base + uint32_t(t[2])});
    return out;
}

// A 2 × 1 mm plate of two cells: nodes (i, j) at id 2i + j; triangles {0,2,3} {0,3,1} {2,4,5} {2,5,3}.
Midplane SmallPlate() { return MakePlate(2.0f, 1.0f, 2, 1, 2.0f); }

TEST(MidplaneResultMesh, GroupsForFreeAndFixedRanges) {
    const Midplane m = SmallPlate();
    // Triangle means: 2.0333, 1.7, 5.6667, 5.
    const std::vector<float> v = {0.1f, 1.0f, 2.0f, 4.0f, 6.0f, 9.0f};
    // The builder asks for values by midplane index and gets a pointer, so the list must outlive
    // the call. A null pointer is allowed and is covered further down.
    const auto values = [&](size_t) { return &v; };
    const auto all = [](size_t, size_t) { return true; };
    struct Case {
        const char* name;
        // The two tests do different jobs: a node that is not shown greys its triangles and also
        // leaves the range, while a node that is only out of range keeps its triangles coloured
        // and just stops stretching the scale.
        MidplaneNodeTest shown, inRange;
        std::optional<std::pair<float, float>> fixed;
        float lo, hi;
        // Expected group per triangle, with -2 for "do not compare". With node 0 hidden the range
        // is 1..9 and the last two means fall right on group edges, (5.6667 − 1) / 8 × 12 = 7 and
        // (5 − 1) / 8 × 12 = 6, where float rounding may tip them either way.
        std::vector<int> groups;
    };
    const Case cases[] = {
        // floor((mean − 0.1) / 8.9 × 12).
        {"free", all, all, {}, 0.1f, 9.0f, {2, 2, 7, 6}},
        // Node 5 coloured but outside the range: the scale ends at 6 and clamps.
        {"node 5 out of range", all, [](size_t, size_t j) { return j != 5; }, {}, 0.1f, 6.0f, {3, 3, 11, 9}},
        {"fixed 1..11", all, all, std::pair{1.0f, 11.0f}, 1.0f, 11.0f, {1, 0, 5, 4}},
        {"fixed below every value", all, all, std::pair{-10.0f, -5.0f}, -10.0f, -5.0f, {11, 11, 11, 11}},
        // Node 0 not shown: its two triangles grey, and its value leaves the range.
        {"node 0 hidden", [](size_t, size_t j) { return j != 0; }, all, {}, 1.0f, 9.0f, {13, 13, -2, -2}},
    };
    for (const Case& c : cases) {
        const MidplaneResultMesh r = BuildMidplaneResultMesh({m}, values, c.shown, c.inRange, false, c.fixed);
        EXPECT_FLOAT_EQ(r.lo, c.lo) << c.name;
        EXPECT_FLOAT_EQ(r.hi, c.hi) << c.name;
        // Twelve ramp groups plus steep and grey are present even when empty, so the tests can
        // index a group without checking for it first.
        ASSERT_EQ(r.groups.size(), 14u);
        const std::vector<int> g = TriangleGroups(r, Triangles(m));
        for (size_t k = 0; k < g.size(); ++k)
            if (c.groups[k] != -2) EXPECT_EQ(g[k], c.groups[k]) << c.name << " triangle " << k;
        // The group left unchecked above must still be a coloured one: hiding node 0 may not grey
        // a triangle that does not touch it.
        if (std::string(c.name) == "node 0 hidden") EXPECT_NE(g[2], 13);
    }
}

TEST(MidplaneResultMesh, ColoursNormalsAndOffsets) {
    const Midplane a = SmallPlate();
    Midplane empty;
    empty.nodes = {{0, 0, 0}};  // no triangles: adds nothing
    const Midplane b = MakePlate(1.0f, 1.0f, 1, 1, 1.0f, 1, 5.0f, 0.0f);
    // Both lists hold the same value, so the joint range collapses to one point and has to be
    // widened before a group can be computed.
    const std::vector<float> va(6, 2.0f), vb(4, 2.0f);
    const MidplaneResultMesh r = BuildMidplaneResultMesh(
        {a, empty, b}, [&](size_t i) { return i == 0 ? &va : &vb; }, [](size_t, size_t) { return true; },
        [](size_t, size_t) { return true; }, false);
    // Six floats per vertex, position then normal. The empty midplane's single node is missing
    // from the count, so the second plate starts at vertex 6 and not 7.
    ASSERT_EQ(r.vertices.size(), (6u + 4u) * 6u);
    // Ramp groups unlit at the cell centres; steep and grey groups shaded.
    const Rgb01 c0 = RampColour(0.5f / 12.0f);
    // Each of the twelve ramp groups takes the colour at the middle of its twelfth of the ramp, so
    // group 0 samples at 0.5 / 12.
    EXPECT_FLOAT_EQ(r.groups[0].colour.x, c0.r);
    EXPECT_TRUE(r.groups[0].flat);
    EXPECT_EQ(r.groups[12].colour, glm::vec3(0.55f, 0.30f, 0.30f));
    EXPECT_EQ(r.groups[13].colour, glm::vec3(0.55f, 0.55f, 0.58f));
    EXPECT_FALSE(r.groups[12].flat);
    EXPECT_FALSE(r.groups[13].flat);
    // One value everywhere: the range opens to ±0.5 and every triangle sits in the middle group.
    EXPECT_FLOAT_EQ(r.lo, 1.5f);
    EXPECT_FLOAT_EQ(r.hi, 2.5f);
    // (2 − 1.5) / 1 × 12 = 6, so the four triangles of the first plate and the two of the second
    // share group 6.
    EXPECT_EQ(r.groups[6].indices.size(), (4u + 2u) * 3u);
    // The second plate's triangles are offset by the first plate's six nodes.
    const std::vector<int> gb = TriangleGroups(r, Triangles(b, 6));
    EXPECT_EQ(gb, (std::vector<int>{6, 6}));
    // (P1 − P0) × (P2 − P0) of these triangles points down −y; every normal is turned up.
    for (size_t k = 0; k < r.vertices.size() / 6; ++k) {
        EXPECT_FLOAT_EQ(r.vertices[6 * k + 4], 1.0f) << k;
        EXPECT_FLOAT_EQ(r.vertices[6 * k + 3], 0.0f);
    }
    EXPECT_FLOAT_EQ(r.vertices[6 * 6 + 0], 5.0f);  // b's first node

    // A fixed colour takes group 0 and shades it.
    const MidplaneResultMesh f =
        BuildMidplaneResultMesh({a}, [&](size_t) { return &va; }, [](size_t, size_t j) { return j != 5; },
                                [](size_t, size_t) { return true; }, false, {}, Rgb01{0.72f, 0.76f, 0.82f});
    // The constant value 2 would land in group 6 as above, so finding the triangles in group 0
    // shows that the fixed colour overrides the value. Hiding node 5 still greys the two triangles
    // that use it.
    EXPECT_EQ(f.groups[0].colour, glm::vec3(0.72f, 0.76f, 0.82f));
    EXPECT_FALSE(f.groups[0].flat);
    EXPECT_EQ(TriangleGroups(f, Triangles(a)), (std::vector<int>{0, 0, 13, 13}));
}

TEST(MidplaneResultMesh, NormalOfATiltedTriangle) {
    Midplane m;
    // The edges from node 0 run along (1, 1, 0) and (0, 0, 1), a surface tilted by 45 degrees, so
    // both the length and the sign of the normal show up in x and y.
    m.nodes = {{0, 0, 0}, {1, 1, 0}, {0, 0, 1}};
    m.triangles = {{{0, 1, 2}}};
    const std::vector<float> v(3, 1.0f);
    // Both node tests are passed empty. The triangle then goes grey, but its vertices and normals
    // are still written.
    const MidplaneResultMesh r = BuildMidplaneResultMesh({m}, [&](size_t) { return &v; }, {}, {}, false);
    // (1, 1, 0) × (0, 0, 1) = (1, −1, 0), turned up: (−1, 1, 0) / √2.
    const float s = float(1.0 / std::sqrt(2.0));
    EXPECT_NEAR(r.vertices[3], -s, 1e-6);
    EXPECT_NEAR(r.vertices[4], s, 1e-6);
    EXPECT_NEAR(r.vertices[5], 0.0f, 1e-6);
    // Without a shown-node test nothing is coloured.
    EXPECT_EQ(r.groups[13].indices.size(), 3u);
}

TEST(MidplaneResultMesh, SteepWallsAndWrongLengthLists) {
    Midplane m = SmallPlate();
    // One flag per triangle. Triangles 1 and 3 are steep, and when the last argument asks for
    // steep walls the flag wins over the value: their ramp groups 2 and 6 become 12.
    m.stepTriangles = {0, 1, 0, 1};
    const std::vector<float> v = {0.1f, 1.0f, 2.0f, 4.0f, 6.0f, 9.0f};
    const auto all = [](size_t, size_t) { return true; };
    const MidplaneResultMesh on = BuildMidplaneResultMesh({m}, [&](size_t) { return &v; }, all, all, true);
    EXPECT_EQ(TriangleGroups(on, Triangles(m)), (std::vector<int>{2, 12, 7, 12}));
    const MidplaneResultMesh off = BuildMidplaneResultMesh({m}, [&](size_t) { return &v; }, all, all, false);
    // With the switch off the flags are ignored and the groups match the free case of the first
    // test.
    EXPECT_EQ(TriangleGroups(off, Triangles(m)), (std::vector<int>{2, 2, 7, 6}));

    // One value short, one too many, or none: all grey, nothing widens the range.
    const std::vector<float> shortList(5, 3.0f), longList(7, 3.0f);
    // The cast gives the null entry the same pointer type as the other two, which the braced list
    // needs to deduce its element type.
    for (const std::vector<float>* list : {&shortList, &longList, static_cast<const std::vector<float>*>(nullptr)}) {
        const MidplaneResultMesh r = BuildMidplaneResultMesh({m}, [&](size_t) { return list; }, all, all, false);
        EXPECT_EQ(TriangleGroups(r, Triangles(m)), (std::vector<int>{13, 13, 13, 13}));
        // With no usable value the range falls back to 0..1. A list of the wrong length is dropped
        // as a whole: had its 3.0 been used, the range would have opened to 2.5..3.5.
        EXPECT_FLOAT_EQ(r.lo, 0.0f);
        EXPECT_FLOAT_EQ(r.hi, 1.0f);
        EXPECT_EQ(r.vertices.size(), 6u * 6u);
    }
    // Replacement positions are used only with one per node.
    std::vector<std::vector<glm::vec3>> moved = {m.nodes};
    // The lift is in y alone, so the second float of vertex 0 tells which set of positions was
    // drawn.
    for (glm::vec3& p : moved[0]) p.y += 3.0f;
    const MidplaneResultMesh r = BuildMidplaneResultMesh({m}, [&](size_t) { return &v; }, all, all, false, {}, {}, &moved);
    EXPECT_FLOAT_EQ(r.vertices[1], 3.0f);
    // Five positions for six nodes no longer match, so the builder goes back to the midplane's own
    // nodes and y returns to 0.
    moved[0].pop_back();
    const MidplaneResultMesh kept =
        BuildMidplaneResultMesh({m}, [&](size_t) { return &v; }, all, all, false, {}, {}, &moved);
    EXPECT_FLOAT_EQ(kept.vertices[1], 0.0f);
}

TEST(FlowViews, SelectFrameFieldAtFramesAndAtTheEnd) {
    FlowResult r;
    r.frames.resize(3);
    r.frames[0].time = 0.1f;
    r.frames[1].time = 0.2f;
    r.frames[2].time = 0.3f;
    // Three parts for three situations: a fed part with one frame list missing, an unfed part with
    // complete lists, and a fed part with none.
    r.parts.resize(3);
    r.parts[0].fed = true;
    r.parts[0].framePressureMPa = {{1}, {2}};  // no list for frame 2
    r.parts[0].pressuresMPa = {9};
    r.parts[1].fed = false;
    r.parts[1].framePressureMPa = {{1}, {2}, {3}};
    r.parts[1].pressuresMPa = {9};
    r.parts[2].fed = true;  // no lists at all
    // Each list holds a single number that names it, so the returned value tells which list was
    // picked: 1 to 3 for a saved frame, 9 for the final list, -1 for null.
    auto pick = [&](bool packed, int frame, size_t part) -> float {
        r.packed = packed;
        const std::vector<float>* l = SelectFrameField(r, FlowMomentAt(r, frame), part, &FlowPartResult::framePressureMPa,
                                                       &FlowPartResult::pressuresMPa);
        return l ? l->at(0) : -1.0f;
    };
    struct Case {
        bool packed;
        int frame;
        size_t part;
        // The end state of an unpacked run reads the final list (9). A packed run reads the part's
        // last saved frame list instead, here 2, as frame 2 has none. Asking for frame 2 itself
        // gives null and does not fall back to a neighbour. An unfed part or a part index past the
        // list also gives null.
        float expected;  // -1: null
    };
    const Case cases[] = {
        {false, -1, 0, 9}, {true, -1, 0, 2},  {false, 0, 0, 1},  {true, 1, 0, 2},   {false, 2, 0, -1},
        {false, 7, 0, 9},  // a frame past the list is the end state
        {false, -1, 1, -1}, {true, 0, 1, -1},  {false, -1, 2, -1}, {true, -1, 2, -1}, {false, -1, 5, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pick(c.packed, c.frame, c.part), c.expected) << c.packed << " " << c.frame << " " << c.part;
    // Packed without frames is not packed: the final list.
    r.frames.clear();
    // The packed flag alone is not enough: without frames there is no last frame to read, so the
    // selection drops back to the final list.
    EXPECT_EQ(pick(true, -1, 0), 9.0f);
}

TEST(FlowViews, MomentAtFrames) {
    FlowResult r;
    r.frames.resize(2);
    r.frames[1].time = 0.4f;
    EXPECT_FLOAT_EQ(FlowMomentAt(r, 1).time, 0.4f);
    EXPECT_EQ(FlowMomentAt(r, 1).frame, 1);
    // Both a negative frame and one past the last mean the end state, which carries infinite time
    // and not the time of the last frame.
    EXPECT_EQ(FlowMomentAt(r, -1).time, kInf);
    EXPECT_EQ(FlowMomentAt(r, 2).time, kInf);
    EXPECT_TRUE(FlowMomentAt(r, 2).EndState());
}

// ---------------------------------------------------------------- warp

WarpageResult OneWarpedPart(float size, float maxDeflection, float maxWarp) {
    WarpageResult w;
    // The views open on this status, while each part's ok flag decides whether its own record is
    // used.
    w.status = 1;
    w.parts.resize(1);
    w.parts[0].ok = true;
    // The first side is the longest, so size is the length L that enters the scale formula.
    w.parts[0].sizeBefore = {size, size / 10, size / 2};
    w.parts[0].maxDeflection = maxDeflection;
    w.parts[0].maxWarp = maxWarp;
    return w;
}

TEST(FlowViews, WarpScaleForSeveralSizes) {
    const std::vector<Midplane> mids(1);
    struct Case {
        float size, maxDisplacement, scale;
    };
    // f = L × 0.06 / M, rounded down to 1, 2 or 5 × 10^k, at least 1.
    const Case cases[] = {
        {100, 0.01f, 500},  // f = 600
        {50, 0.1f, 20},     // f = 30
        {200, 1.5f, 5},     // f = 8
        {10, 0.25f, 2},     // f = 2.4
        {100, 0.06f, 100},  // f = 100
        {100, 10.0f, 1},    // f = 0.6, never shrunk
        {100, 0.0f, 1},     // nothing moved
        {0.5f, 1e-4f, 500}, // L is at least 1: f = 600
    };
    for (const Case& c : cases) {
        // The flag picks which maximum is read, deflection for false and warp for true. The other
        // is set to 0, so reading the wrong one would give scale 1 in each case.
        EXPECT_FLOAT_EQ(WarpDrawScale(OneWarpedPart(c.size, c.maxDisplacement, 0), mids, false), c.scale) << c.size;
        EXPECT_FLOAT_EQ(WarpDrawScale(OneWarpedPart(c.size, 0, c.maxDisplacement), mids, true), c.scale) << c.size;
    }
    // A part without a valid record counts for neither the size nor the displacement.
    WarpageResult two = OneWarpedPart(100, 0.01f, 0);
    two.parts.push_back(two.parts[0]);
    two.parts[1].ok = false;
    two.parts[1].maxDeflection = 50.0f;
    two.parts[1].sizeBefore = {1000, 1000, 1000};
    EXPECT_FLOAT_EQ(WarpDrawScale(two, std::vector<Midplane>(2), false), 500.0f);
}

TEST(FlowViews, WarpedPositionsAndOutlines) {
    const Midplane m = MakePlate(4.0f, 2.0f, 2, 1, 1.0f);
    WarpageResult w = OneWarpedPart(4, 0.1f, 0.2f);
    // Displacements are flat lists of x, y, z per node, so 3 × node + axis addresses one
    // component, and the length must be three times the node count.
    w.parts[0].deflection.assign(3 * m.nodes.size(), 0.0f);
    w.parts[0].warp.assign(3 * m.nodes.size(), 0.0f);
    w.parts[0].deflection[3 * 5 + 1] = 0.1f;
    w.parts[0].warp[3 * 5 + 0] = 0.2f;
    const auto d = WarpedPositions(w, {m, m}, false, 20.0f);
    ASSERT_EQ(d.size(), 2u);
    // 0.1 mm times the scale 20 lifts node 5 by 2 mm. Its x stays put although the warp list moves
    // it, because the flag asked for deflection.
    EXPECT_FLOAT_EQ(d[0][5].y, 2.0f);
    EXPECT_FLOAT_EQ(d[0][5].x, m.nodes[5].x);
    EXPECT_EQ(d[1], m.nodes);  // no record for the second midplane
    const auto s = WarpedPositions(w, {m}, true, 10.0f);
    EXPECT_FLOAT_EQ(s[0][5].x, m.nodes[5].x + 2.0f);

    // A 2 × 1 cell plate has 2 (2 + 1) = 6 outline edges; its inner edges are shared.
    const PolylineSet o = BuildMidplaneOutlines({m});
    EXPECT_FALSE(o.points);
    EXPECT_FLOAT_EQ(o.size, 1.5f);
    EXPECT_EQ(o.colour, glm::vec3(0.9f));
    // Two ends of three floats per segment. A border edge belongs to one triangle; the diagonals
    // and the edge between the cells belong to two and are left out.
    ASSERT_EQ(o.vertices.size(), 6u * 2u * 3u);
    for (size_t k = 0; k < o.vertices.size(); k += 6) {
        const float x0 = o.vertices[k], z0 = o.vertices[k + 2], x1 = o.vertices[k + 3], z1 = o.vertices[k + 5];
        // Both ends must lie on the same side of the 4 × 2 mm plate. A diagonal fails both halves
        // of the test, and the inner edge at x = 2 fails on its position.
        const bool onBorder = (x0 == x1 && (x0 == 0 || x0 == 4)) || (z0 == z1 && (z0 == 0 || z0 == 2));
        EXPECT_TRUE(onBorder) << x0 << "," << z0 << " " << x1 << "," << z1;
    }
}

// ---------------------------------------------------------------- features

TEST(FlowViews, FeaturePolylinesByTime) {
    const Midplane m = SmallPlate();
    FlowFeatureSet f;
    WeldLine weld;
    weld.part = 0;
    weld.isWeld = true;
    weld.meetTime = 0.3f;
    weld.segments = {{2, 3}};
    // Copied from the weld, so part 0 carries over and only the kind, the time and the segments
    // differ.
    WeldLine meld = weld;
    meld.isWeld = false;
    meld.meetTime = 0.5f;
    meld.segments = {{0, 1}, {1, 3}};
    WeldLine elsewhere = weld;
    elsewhere.part = 4;  // no such midplane
    f.weldLines = {weld, meld, elsewhere};
    AirTrap trap;
    trap.sealTime = 0.4f;
    trap.x = 7;
    f.airTraps = {trap};
    LastFillPoint open, vented;
    open.fillTime = 0.6f;
    vented.fillTime = 0.7f;
    vented.insideVent = true;
    f.lastFillPoints = {open, vented};

    struct Case {
        float t;
        // Sets come in a fixed order: meld, weld, open last-fill point, vented last-fill point,
        // air trap. A set with nothing formed yet is left out, not returned empty, so positions in
        // the result shift with time.
        std::vector<glm::vec3> colours;  // the sets returned, in order
    };
    const glm::vec3 meldC(0.45f, 0.22f, 0.70f), weldC(0.08f, 0.08f, 0.10f), openC(1.00f, 0.72f, 0.10f),
        ventC(0.30f, 0.90f, 0.40f), trapC(1.00f, 0.15f, 0.15f);
    // The weld meets at exactly 0.3 s and is already drawn then, so the comparison includes the
    // moment itself. At 0.65 s only the vented point, filled at 0.7 s, is still to come.
    const Case cases[] = {{0.2f, {}},
                          {0.3f, {weldC}},
                          {0.45f, {weldC, trapC}},
                          {0.65f, {meldC, weldC, openC, trapC}},
                          {kInf, {meldC, weldC, openC, ventC, trapC}}};
    for (const Case& c : cases) {
        const std::vector<PolylineSet> sets = BuildFlowFeaturePolylines(f, {m}, c.t);
        ASSERT_EQ(sets.size(), c.colours.size()) << c.t;
        for (size_t i = 0; i < sets.size(); ++i) EXPECT_EQ(sets[i].colour, c.colours[i]) << c.t << " set " << i;
    }
    const std::vector<PolylineSet> all = BuildFlowFeaturePolylines(f, {m}, kInf);
    EXPECT_EQ(all[0].vertices.size(), 4u * 3u);  // two meld segments
    // One segment only. The line for part 4 has the same nodes and kind, so twelve floats here
    // would mean it had been drawn on the wrong midplane.
    EXPECT_EQ(all[1].vertices, (std::vector<float>{1, 0, 0, 1, 0, 1}));  // nodes 2 and 3
    EXPECT_FALSE(all[1].points);
    EXPECT_FLOAT_EQ(all[1].size, 4.0f);
    // Lines have points false and a width as size; air traps are markers with points true. At
    // infinite time all five sets exist, so index 4 is the trap set.
    EXPECT_TRUE(all[4].points);
    EXPECT_FLOAT_EQ(all[4].size, 16.0f);
    EXPECT_FLOAT_EQ(all[4].vertices[0], 7.0f);
    EXPECT_FLOAT_EQ(all[2].size, 12.0f);
}

// ---------------------------------------------------------------- the views

// A 20 × 10 mm plate (5 × 3 nodes) filled from x = 0 at 1 mm per 0.05 s; node 14 never
// filled; three frames at 0.3, 0.5 and 1.2 s, the last a packing frame.
// Nodes every 5 mm in x; switchover pressure 19.5 − x MPa.
struct PlateResult {
    PreviewState s;
    // thermal adds the temperature and frozen-layer lists, packed adds shrinkage, ejection times
    // and warpage. Both also set the matching flags on the result, which the view entry checks
    // depend on.
    PlateResult(bool thermal, bool packed) {
        // Index 0 puts a shot on the canvas; -1 would make each view refuse to open.
        s.shotOverlay = 0;
        s.parts.resize(1);
        s.midplanes = {MakePlate(20.0f, 10.0f, 4, 2, 2.0f)};
        // Must agree with the area asked for when a view is prepared. A different area rebuilds
        // the midplanes from the empty part and throws the plate away.
        s.midplaneTargetArea = 1.0f;
        s.midplanes[0].nodeFlags[4] = 2;  // interpolated
        // Far outside the 2 mm of the plate, so the gap range shows at once if an interpolated
        // node gets into it. Node 1 below sets the upper end, 2.5.
        s.midplanes[0].thickness[4] = 50.0f;
        s.midplanes[0].thickness[1] = 2.5f;
        s.midplanes[0].stepTriangles[0] = 1;
        FlowResult& r = s.flowResult;
        r.valid = true;
        r.thermal = thermal;
        r.packed = packed;
        r.ejectable = true;
        r.fillTime = 1.0f;
        r.endTime = 9.0f;
        r.frames.resize(3);
        const float times[3] = {0.3f, 0.5f, 1.2f};
        for (int f = 0; f < 3; ++f) {
            r.frames[size_t(f)].time = times[f];
            r.frames[size_t(f)].fillFraction = times[f];
            r.frames[size_t(f)].inletPressureMPa = 10.0f * float(f + 1);
            r.frames[size_t(f)].phase = f == 2 ? 1 : 0;
        }
        r.seriesTime = {0, 0.5f, 1};
        r.seriesPressureMPa = {0, 5, 10};
        r.parts.resize(1);
        FlowPartResult& p = r.parts[0];
        p.fed = true;
        const size_t n = s.midplanes[0].nodes.size();
        for (size_t j = 0; j < n; ++j) {
            // The columns at x = 0, 5, 10, 15 and 20 fill at 0, 0.25, 0.5, 0.75 and 1 s, so frame
            // 0 at 0.3 s has reached two columns and frame 1 at 0.5 s three.
            p.fillTimes.push_back(s.midplanes[0].nodes[j].x * 0.05f);
            p.pressuresMPa.push_back(19.5f - s.midplanes[0].nodes[j].x);
        }
        // A negative time means never filled. Node 14 is the corner at x = 20, z = 10.
        p.fillTimes[14] = -1.0f;
        if (thermal) {
            p.frontTemperaturesC.assign(n, 220.0f);
            p.frozenPercents.assign(n, 10.0f);
            p.meanTemperaturesC.assign(n, 200.0f);
            p.frameFrozenPercent.assign(3, std::vector<float>(n, 5.0f));
            p.frameTemperatureC.assign(3, std::vector<float>(n, 210.0f));
        }
        // Saved fields are uniform, 3, 6 and 9 MPa, so the colour alone tells which frame was
        // used.
        for (int f = 0; f < 3; ++f) p.framePressureMPa.push_back(std::vector<float>(n, 3.0f * float(f + 1)));
        if (packed) {
            p.shrinkagePercents.assign(n, 4.0f);
            p.ejectionTimes.assign(n, 12.0f);
            p.ejectionTimes[0] = -1.0f;
            // The scale is taken from these stored maxima, not from the displacement lists, which
            // start at zero: 20 × 0.06 / 0.02 = 60 gives a drawing scale of 50.
            s.warpage = OneWarpedPart(20, 0.02f, 0.01f);
            s.warpage.parts[0].deflection.assign(3 * n, 0.0f);
            s.warpage.parts[0].warp.assign(3 * n, 0.0f);
            s.warpage.parts[0].deflectionMagnitude.assign(n, 0.01f);
            s.warpage.parts[0].warpMagnitude.assign(n, 0.005f);
        }
        s.flowResultValid = true;
        // Entry 0 is the fill-time range. Ranges belong to the whole result, so colours keep their
        // meaning from frame to frame.
        s.flowRanges = {std::pair{0.0f, 1.0f}, {0.0f, 20.0f}, {200.0f, 230.0f}, {0.0f, 20.0f}, {190.0f, 230.0f}};
        // A recognisable starting number: a rebuild raises it by one, which tells reused midplanes
        // from rebuilt ones.
        s.flowTimelineId = 41;
        s.hasFeedNetwork = true;
        s.feedNetwork = flowfixtures::MakeSprue(0.0f, 5.0f);
    }
    // The frame stays set in the state after the call, and the default -1 selects the end state.
    // Preparing comes first because it may rebuild midplanes that the build step reads. Without a
    // target area the present ones are kept.
    MidplaneView View(int view, int frame = -1) {
        s.currentFrame = frame;
        EXPECT_TRUE(PrepareMidplaneView(s, view, std::nullopt)) << view;
        return BuildMidplaneView(s, view);
    }
};

size_t Coloured(const MidplaneResultMesh& m) {
    size_t n = 0;
    // Counts the ramp groups only, leaving out steep walls (12) and grey (13).
    for (size_t g = 0; g < 12; ++g) n += m.groups[g].indices.size() / 3;
    return n;
}

TEST(FlowViews, TitlesLegendsAndEndNotesPerView) {
    // The unpacked result is still thermal, so views 9 to 11 can be opened on both and compared
    // for their end-of-run wording.
    PlateResult packed(true, true), plain(true, false);
    const ReportColour grey{140, 140, 148};
    struct Case {
        int view;
        bool packed;
        int frame;
        const char* title;
        const char* unit;
        std::vector<std::string> entries;
        bool timeline;
        // The note and label describe the end state even while a frame is shown: view 8 at frame 1
        // has the title "Pressure", but its note still speaks of switchover.
        const char* endNote;
        const char* endLabel;
    };
    const std::string u = "Unfilled";
    const Case cases[] = {
        {6, false, -1, "Midplane gap", "mm", {"Wall (steep)"}, false, "", ""},
        {7, false, -1, "Fill time", "s", {u}, true, "", "End of fill"},
        {7, true, -1, "Fill time", "s", {u}, true, "", "Ejectable"},
        {8, false, -1, "Pressure at V/P switchover", "MPa", {u}, true, "pressure at V/P switchover", "End of fill"},
        {8, true, -1, "Pressure at ejection", "MPa", {u}, true, "residual cavity pressure", "Ejectable"},
        {8, false, 1, "Pressure", "MPa", {u}, true, "pressure at V/P switchover", "End of fill"},
        {9, false, -1, "Melt-front temperature", "\u00b0C", {u}, true, "", "End of fill"},
        {10, false, -1, "Frozen layer", "% of wall", {u}, true, "frozen layer at end of fill", "End of fill"},
        {10, true, 0, "Frozen layer", "% of wall", {u}, true, "frozen layer at ejection", "Ejectable"},
        {11, false, -1, "Melt temperature, through-wall average", "\u00b0C", {u}, true,
         "melt temperature at end of fill", "End of fill"},
        {11, true, -1, "Melt temperature, through-wall average", "\u00b0C", {u}, true, "melt temperature at ejection",
         "Ejectable"},
        {12, false, -1, "Weld lines & air traps", "",
         {"Weld line", "Meld line", "Air trap", "Fills last: vent", "Vented", u}, true, "", "End of fill"},
        {13, true, -1, "Volumetric shrinkage, cooled to room temp", "%", {}, false, "", ""},
        {14, true, -1, "Time to ejection temperature (from injection start)", "s", {"Not reached"}, false, "", ""},
        // Largest deflection 0.02 mm on 20 mm: f = 60; largest warp 0.01 mm: f = 120.
        {15, true, -1, "Deflection (rigid motion removed), drawn x50", "mm", {"As moulded"}, false, "", ""},
        {16, true, -1, "Warp (shape change), drawn x100", "mm", {"As moulded"}, false, "", ""},
    };
    for (const Case& c : cases) {
        PlateResult& p = c.packed ? packed : plain;
        const MidplaneView v = p.View(c.view, c.frame);
        const std::string at = std::to_string(c.view) + (c.packed ? " packed" : "") + " frame " + std::to_string(c.frame);
        EXPECT_EQ(v.legend.title, c.title) << at;
        EXPECT_EQ(v.legend.unit, c.unit) << at;
        EXPECT_TRUE(v.legend.visible);
        EXPECT_EQ(v.legend.decimals, -1);
        // View 12 marks features in single colours, so it has no value scale.
        EXPECT_EQ(v.legend.gradient, c.view != 12) << at;
        std::vector<std::string> labels;
        for (const LegendEntry& e : v.legend.entries) labels.push_back(e.label);
        EXPECT_EQ(labels, c.entries) << at;
        // Legend and mesh must share one range, or the numbers beside the scale would not match
        // the colours drawn.
        EXPECT_FLOAT_EQ(v.legend.minValue, v.mesh.lo);
        EXPECT_FLOAT_EQ(v.legend.maxValue, v.mesh.hi);
        EXPECT_EQ(v.timeline, c.timeline) << at;
        // The check made without building a view and the view itself have to agree on whether
        // there is a timeline.
        EXPECT_EQ(MidplaneViewPlays(p.s, c.view), c.timeline) << at;
        if (c.timeline) {
            EXPECT_EQ(v.timelineSpec.endNote, c.endNote) << at;
            EXPECT_EQ(v.timelineSpec.endLabel, c.endLabel) << at;
        }
    }
    // Legend colours: the grey swatch and view 12's swatches from their 0..1 colours.
    EXPECT_EQ(plain.View(7).legend.entries[0].colour, grey);
    const LegendSpec welds = plain.View(12).legend;
    EXPECT_EQ(welds.entries[0].colour, (ReportColour{20, 20, 26}));
    EXPECT_EQ(welds.entries[2].colour, (ReportColour{255, 38, 38}));
    EXPECT_EQ(plain.View(6).legend.entries[0].colour, (ReportColour{140, 77, 77}));
    EXPECT_EQ(packed.View(15).legend.entries[0].colour, (ReportColour{230, 230, 230}));
}

TEST(FlowViews, TimelineFromTheResult) {
    PlateResult packed(true, true), plain(false, false);
    const FlowTimeline t = BuildFlow25Timeline(packed.s, 8);
    EXPECT_EQ(t.id, 41);
    EXPECT_EQ(t.frameTimes, (std::vector<float>{0.3f, 0.5f, 1.2f}));
    // The frame stores a fraction and the timeline shows percent: 0.5 becomes 50.
    EXPECT_FLOAT_EQ(t.fillPercent[1], 50.0f);
    EXPECT_EQ(t.pressureMPa, (std::vector<float>{10, 20, 30}));
    EXPECT_EQ(t.phases, (std::vector<int32_t>{0, 0, 1}));
    EXPECT_FLOAT_EQ(t.endTime, 9.0f);
    EXPECT_EQ(t.curveValues, packed.s.flowResult.seriesPressureMPa);
    EXPECT_EQ(t.curveTimes, packed.s.flowResult.seriesTime);
    // A packed run ends at the result's end time, 9 s; an unpacked one ends with the fill, at 1 s.
    EXPECT_FLOAT_EQ(BuildFlow25Timeline(plain.s, 7).endTime, 1.0f);
    packed.s.flowResult.ejectable = false;
    EXPECT_EQ(BuildFlow25Timeline(packed.s, 7).endLabel, "End");
    // Without frames nothing plays.
    plain.s.flowResult.frames.clear();
    EXPECT_FALSE(MidplaneViewPlays(plain.s, 7));
    EXPECT_FALSE(plain.View(7).timeline);
}

TEST(FlowViews, FillTimeAtTheEndAndAtAFrame) {
    PlateResult p(false, false);
    const Midplane& m = p.s.midplanes[0];
    // End state: every triangle but those at node 14 (x = 20, z = 10) coloured, on the fill-time range.
    const MidplaneView end = p.View(7);
    EXPECT_FLOAT_EQ(end.mesh.lo, 0.0f);
    EXPECT_FLOAT_EQ(end.mesh.hi, 1.0f);
    size_t atNode14 = 0;
    // Counted from the mesh, so the test does not depend on which way the cells are split into
    // triangles.
    for (const auto& t : m.triangles) atNode14 += (t[0] == 14 || t[1] == 14 || t[2] == 14);
    EXPECT_EQ(end.mesh.groups[13].indices.size() / 3, atNode14);
    // Triangle 0 is flagged steep in the fixture but counts as coloured here: the fill view does
    // not separate steep walls.
    EXPECT_EQ(Coloured(end.mesh), m.triangles.size() - atNode14);
    // Frame 0 at 0.3 s: nodes with x ≤ 5 mm reached, the first cell column (4 of 16 triangles).
    const MidplaneView f0 = p.View(7, 0);
    // A triangle needs all three nodes reached. Nodes at x = 5 fill at 0.25 s and those at x = 10
    // at 0.5 s, so only the first column's two cells are complete.
    EXPECT_EQ(Coloured(f0.mesh), 4u);
    EXPECT_FLOAT_EQ(f0.moment.time, 0.3f);
    // Frame 1 at 0.5 s: x ≤ 10, two columns.
    EXPECT_EQ(Coloured(p.View(7, 1).mesh), 8u);
}

TEST(FlowViews, PressureShowsTheFieldOfTheFrame) {
    PlateResult p(false, false);
    // End state of an unpacked run: the switchover pressures on the 0..20 MPa range.
    const MidplaneView end = p.View(8);
    EXPECT_EQ(end.legend.title, "Pressure at V/P switchover");
    const Midplane& m = p.s.midplanes[0];
    // Triangle 0 is nodes 0, 3, 4 at x = 0, 5, 5: mean 16.1667 MPa, group floor(16.1667 / 20 × 12) = 9.
    EXPECT_EQ(TriangleGroups(end.mesh, Triangles(m))[0], 9);
    // Frame 1: the saved field 6 MPa everywhere reached: group floor(6 / 20 × 12) = 3.
    const MidplaneView f1 = p.View(8, 1);
    EXPECT_EQ(f1.legend.title, "Pressure");
    EXPECT_EQ(TriangleGroups(f1.mesh, Triangles(m))[0], 3);
    // The saved field has a value at each node, yet only the 8 triangles behind the melt front are
    // coloured. The fill times decide what is shown, the field only its colour.
    EXPECT_EQ(f1.mesh.groups[3].indices.size() / 3, 8u);
}

TEST(FlowViews, EntryConditions) {
    PlateResult iso(false, false), packed(true, true);
    // This run has neither temperatures nor packing, so what remains is the gap, fill time,
    // pressure and the weld-line view.
    for (int v : {9, 10, 11, 13, 14, 15, 16}) EXPECT_FALSE(MidplaneViewHasResult(iso.s, v)) << v;
    for (int v : {6, 7, 8, 12}) EXPECT_TRUE(MidplaneViewHasResult(iso.s, v)) << v;
    for (int v = 6; v <= 16; ++v) EXPECT_TRUE(MidplaneViewHasResult(packed.s, v)) << v;
    // Status 0 closes the warp views but leaves the ejection view open, which reads the flow
    // result.
    packed.s.warpage.status = 0;
    EXPECT_FALSE(MidplaneViewHasResult(packed.s, 15));
    EXPECT_TRUE(MidplaneViewHasResult(packed.s, 14));
    packed.s.flowResultValid = false;
    EXPECT_TRUE(MidplaneViewHasResult(packed.s, 6));  // the midplane needs no result
    EXPECT_FALSE(MidplaneViewHasResult(packed.s, 7));
    EXPECT_FALSE(MidplaneViewHasResult(packed.s, 5));
    EXPECT_FALSE(MidplaneViewHasResult(packed.s, 17));
    // No shot on the canvas, or no parts: nothing.
    PlateResult noShot(false, false);
    noShot.s.shotOverlay = -1;
    EXPECT_FALSE(PrepareMidplaneView(noShot.s, 6, std::nullopt));
    noShot.s.shotOverlay = 0;
    noShot.s.parts.clear();
    EXPECT_FALSE(PrepareMidplaneView(noShot.s, 6, std::nullopt));
}

TEST(FlowViews, MidplanesReusedOrRebuiltByTargetArea) {
    PlateResult p(false, false);
    // The area arrives as text and is compared with a small tolerance, so a difference of
    // 0.0000005 does not cost the user the result.
    EXPECT_FALSE(MidplanesWouldRebuild(p.s, std::string("1.0000005")));
    EXPECT_TRUE(PrepareMidplaneView(p.s, 7, std::string("1.0000005")));
    EXPECT_EQ(p.s.flowTimelineId, 41);
    EXPECT_TRUE(p.s.flowResultValid);
    // The 15 nodes of the hand-made plate are still there. A rebuild from the empty part would
    // have lost them.
    EXPECT_EQ(p.s.midplanes[0].nodes.size(), 15u);
    // A new area rebuilds (the empty part gives an empty midplane) and drops the result.
    EXPECT_TRUE(MidplanesWouldRebuild(p.s, std::string("1.01")));
    // Returns false since the rebuilt midplane has no triangles to draw. The old result belonged
    // to the old nodes, so it is invalidated and the timeline gets a new id.
    EXPECT_FALSE(PrepareMidplaneView(p.s, 7, std::string("1.01")));
    EXPECT_FALSE(p.s.flowResultValid);
    EXPECT_EQ(p.s.flowTimelineId, 42);
    EXPECT_TRUE(p.s.midplanes[0].triangles.empty());
    // The new area was stored by the rebuild, so asking for it again changes nothing.
    EXPECT_FALSE(MidplanesWouldRebuild(p.s, std::string("1.01")));
}

TEST(FlowViews, MidplaneGapUsesMeasuredNodesForItsRange) {
    PlateResult p(false, false);
    const MidplaneView v = p.View(6);
    // Node 4 (50 mm) is interpolated: coloured but outside the range, which spans 2..2.5.
    EXPECT_FLOAT_EQ(v.mesh.lo, 2.0f);
    EXPECT_FLOAT_EQ(v.mesh.hi, 2.5f);
    // This triangle also touches node 4, but the steep flag is applied before any value is looked
    // at.
    EXPECT_EQ(TriangleGroups(v.mesh, Triangles(p.s.midplanes[0]))[0], 12);  // the steep wall
    EXPECT_EQ(v.mesh.groups[13].indices.size(), 0u);
    EXPECT_FALSE(v.timeline);
}

TEST(FlowViews, ShrinkageEjectionAndWarpMeshes) {
    PlateResult p(true, true);
    const Midplane& m = p.s.midplanes[0];
    const MidplaneView shrink = p.View(13);
    // A uniform 4 % opens to 3.5..4.5 and lands in the middle group, as in the mesh builder tests.
    EXPECT_FLOAT_EQ(shrink.mesh.lo, 3.5f);
    EXPECT_FLOAT_EQ(shrink.mesh.hi, 4.5f);
    EXPECT_EQ(shrink.mesh.groups[6].indices.size() / 3, m.triangles.size());
    EXPECT_FALSE(shrink.timeline);  // frames saved, but no timeline here
    // Node 0 never reaches the ejection temperature: its triangles grey.
    const MidplaneView eject = p.View(14);
    size_t atNode0 = 0;
    for (const auto& t : m.triangles) atNode0 += (t[0] == 0 || t[1] == 0 || t[2] == 0);
    EXPECT_EQ(eject.mesh.groups[13].indices.size() / 3, atNode0);
    // The lower end comes from the uniform 12 s. The -1 of node 0 does not pull it down, since the
    // node is not shown.
    EXPECT_FLOAT_EQ(eject.mesh.lo, 11.5f);
    // The deflection view draws the deformed nodes: node 7 lifted 0.02 mm × 50.
    p.s.warpage.parts[0].deflection[3 * 7 + 1] = 0.02f;
    const MidplaneView warp = p.View(15);
    EXPECT_FLOAT_EQ(warp.mesh.vertices[6 * 7 + 1], 1.0f);
    EXPECT_FALSE(warp.timeline);
    ASSERT_EQ(warp.polylines.size(), 1u);  // the outline only, no feed network
    // The outline has 2 × (4 + 2) = 12 border edges, each with two ends of three floats.
    EXPECT_EQ(warp.polylines[0].vertices.size(), 2u * (4u + 2u) * 2u * 3u);
    // Without a valid record everything is grey.
    p.s.warpage.parts[0].ok = false;
    // View 16 still opens, because the overall status is 1; only the part's own record is refused.
    const MidplaneView none = p.View(16);
    EXPECT_EQ(none.mesh.groups[13].indices.size() / 3, m.triangles.size());
}

TEST(FlowViews, OverlaysPerView) {
    PlateResult p(true, true);
    p.s.flowFeatures.airTraps.resize(1);
    p.s.flowFeatures.airTraps[0].sealTime = 0.4f;
    // Views 6 to 14 carry the twelve feed-network sets; view 12 adds the features formed by then.
    for (int v = 6; v <= 14; ++v) EXPECT_EQ(p.View(v).polylines.size(), v == 12 ? 13u : 12u) << v;
    EXPECT_EQ(p.View(12, 0).polylines.size(), 12u);  // the trap seals at 0.4 s
    p.s.hasFeedNetwork = false;
    EXPECT_TRUE(p.View(7).polylines.empty());
    EXPECT_EQ(p.View(12).polylines.size(), 1u);
}

// The program's own fill on a plate, drawn at each of its frames: the coloured area
// grows with the frames and matches the nodes the fill reached by each frame's time.
TEST(FlowViews, RealFillDrawnFrameByFrame) {
    PreviewState s;
    s.shotOverlay = 0;
    s.parts.resize(1);
    // Cells of 2 mm, 66 nodes: finer than the fixture plate, so the front passes many columns
    // between start and end.
    s.midplanes = {MakePlate(20.0f, 10.0f, 10, 5, 2.0f)};
    s.midplaneTargetArea = 1.0f;
    s.hasFeedNetwork = true;
    s.feedNetwork = flowfixtures::MakeSprue(0.0f, 5.0f);
    FlowRunValues v;
    v.thermal = false;
    v.packing = false;
    InjectionInputs inj;
    inj.material = kGenericTestMaterial;
    MouldInputs mould;
    mould.material = kDefaultTestMouldMaterial;
    HeleShawSetup setup = BuildFlowSetup(v, inj, mould);
    WarpageResult warp;
    // Writes the result straight into the state that is drawn. Warpage goes to a local, as the
    // fill view does not read it.
    RunFlowSolvers(s.feedNetwork, s.midplanes, setup, WarpageOptions(), s.flowResult, warp);
    ASSERT_TRUE(s.flowResult.valid) << s.flowResult.message;
    ASSERT_GE(s.flowResult.frames.size(), 2u);
    // The solver fills in the result but not this flag or the ranges below, and view 7 will not
    // open until the flag is set.
    s.flowResultValid = true;
    s.flowRanges[0] = {0.0f, s.flowResult.fillTime};
    // These references stay valid through the loop because preparing without a target area does
    // not replace the midplanes.
    const Midplane& m = s.midplanes[0];
    const std::vector<float>& ft = s.flowResult.parts[0].fillTimes;
    size_t last = 0;
    for (int f = 0; f < int(s.flowResult.frames.size()); ++f) {
        s.currentFrame = f;
        ASSERT_TRUE(PrepareMidplaneView(s, 7, std::nullopt));
        const MidplaneView view = BuildMidplaneView(s, 7);
        const float t = s.flowResult.frames[size_t(f)].time;
        size_t expected = 0;
        for (const auto& tri : m.triangles) {
            bool all = true;
            // Works out the coloured set independently of the view. The check for a negative time
            // is needed, since -1 for an unfilled node would otherwise pass as earlier than any
            // frame.
            for (int k : tri) all = all && ft[size_t(k)] >= 0.0f && ft[size_t(k)] <= t;
            expected += all;
        }
        EXPECT_EQ(Coloured(view.mesh), expected) << "frame " << f;
        // A node once reached stays reached, so the coloured count may stand still between frames
        // but never fall.
        EXPECT_GE(expected, last);
        last = expected;
    }
}

}  // namespace
