/*
 * Checks BuildMidplane, which turns a triangulated part into a thin sheet of nodes and triangles
 * as seen along y, against parts whose footprint, volume and wall thickness can be worked out by
 * hand. The helpers write a MouldedPart as flat coordinates, three floats to a vertex, plus
 * triangle indices. A test then sets MidplaneOptions, builds into a Midplane and compares the
 * record. Success or refusal shows both in the return value and in the status text. The last test
 * carries the Midplane on through AssembleFlowModel, to see that the flow model holds the part's
 * volume.
 */
#include "flow25d/FlowModel.h"
#include "flow25d/FlowResult.h"
#include "flow25d/FootprintMesher.h"
#include "flow25d/Midplane.h"
#include "flow25d/tests/FlowFixtures.h"

#include "geometry/Mesh.h"
#include "geometry/tests/AllocationLimit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include <glm/geometric.hpp>
#include <glm/vec2.hpp>

namespace {

// Appends without merging: vertices already in the part keep their indices, and two boxes that
// touch keep both of their coincident walls.
void AddBox(MouldedPart& p, glm::vec3 lo, glm::vec3 hi)
{
    const IndexedMesh box = MakeBoxMeshIndexed(lo, hi);
    // Has to be read before the insert, as the box's own indices start at 0. It counts vertices,
    // not floats: 24 floats already present give a base of 8.
    const uint32_t base = static_cast<uint32_t>(p.vertices.size() / 3);
    p.vertices.insert(p.vertices.end(), box.vertices.begin(), box.vertices.end());
    for (uint32_t i : box.indices)
        p.triangles.push_back(base + i);
}

MouldedPart Plate(glm::vec3 lo, glm::vec3 hi)
{
    MouldedPart p;
    // FlatPlate expects this index and name to come back in the Midplane.
    p.index = 3;
    p.name = "Part 1";
    AddBox(p, lo, hi);
    return p;
}

// Square plate (side 2a, thickness t, centred on the origin in x-z) with a round through-hole of
// radius r, `segments` a multiple of 8 so that rays from the centre meet the plate's corners.
MouldedPart PlateWithHole(float a, float t, float r, int segments)
{
    MouldedPart p;
    p.index = 0;
    p.name = "Part 1";
    auto add = [&](float x, float y, float z) {
        p.vertices.insert(p.vertices.end(), {x, y, z});
        return static_cast<uint32_t>(p.vertices.size() / 3 - 1);
    };
    // Four rings in step: entry i of each lies on the same ray from the centre, so a strip between
    // two rings needs only i and its neighbour j.
    std::vector<uint32_t> holeB, holeT, rimB, rimT;
    for (int i = 0; i < segments; ++i) {
        const double ang = 2.0 * std::numbers::pi * i / segments;
        const float c = static_cast<float>(std::cos(ang)), s = static_cast<float>(std::sin(ang));
        // Stretches the unit direction until its larger component reaches a. At 0° k is a; at 45°
        // both components are 0.7071, so k is 1.414a and the point is the corner (a, a). The
        // larger component never falls below 0.7071, so the division is sound.
        const float k = a / std::max(std::fabs(c), std::fabs(s)); // ray to the square boundary
        holeB.push_back(add(r * c, 0, r * s));
        holeT.push_back(add(r * c, t, r * s));
        rimB.push_back(add(k * c, 0, k * s));
        rimT.push_back(add(k * c, t, k * s));
    }
    auto tri = [&](uint32_t i, uint32_t j, uint32_t k) { p.triangles.insert(p.triangles.end(), {i, j, k}); };
    for (int i = 0; i < segments; ++i) {
        // The last segment wraps to entry 0, which closes the rings without duplicate vertices.
        const int j = (i + 1) % segments;
        tri(holeT[i], rimT[j], rimT[i]); // top, facing +y
        tri(holeT[i], holeT[j], rimT[j]);
        tri(holeB[i], rimB[i], rimB[j]); // bottom, facing −y
        tri(holeB[i], rimB[j], holeB[j]);
        tri(rimB[i], rimT[i], rimT[j]); // outer wall
        tri(rimB[i], rimT[j], rimB[j]);
        tri(holeB[i], holeT[j], holeT[i]); // hole wall
        tri(holeB[i], holeB[j], holeT[j]);
    }
    return p;
}

// A closed prism along z from z0 to z1 over a convex outline in the x-y plane (counter-clockwise).
MouldedPart Prism(const std::vector<glm::vec2>& outline, float z0, float z1)
{
    MouldedPart p;
    p.index = 0;
    p.name = "Part 1";
    const uint32_t n = static_cast<uint32_t>(outline.size());
    // Vertex i of the outline gets index i at z0 and n + i at z1; the caps and walls below rely on
    // this layout.
    for (float z : {z0, z1})
        for (const glm::vec2& q : outline)
            p.vertices.insert(p.vertices.end(), {q.x, q.y, z});
    auto tri = [&](uint32_t i, uint32_t j, uint32_t k) { p.triangles.insert(p.triangles.end(), {i, j, k}); };
    // Fans both caps from outline vertex 0, which covers the outline properly only if it is
    // convex. Four corners give i = 1 and 2, two triangles per cap. Writing i + 1 < n rather than
    // i < n - 1 keeps the unsigned count from wrapping on an empty outline.
    for (uint32_t i = 1; i + 1 < n; ++i) {
        tri(0, i + 1, i);         // the z0 cap faces −z
        tri(n, n + i, n + i + 1); // the z1 cap faces +z
    }
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t j = (i + 1) % n;
        tri(i, j, n + j);
        tri(i, n + j, n + i);
    }
    return p;
}

// Signed area in x-z, with height ignored. Corners at (0, 0), (1, 0) and (0, 1) in (x, z) give
// +0.5; swapping two of them gives -0.5. Summing it therefore exposes flipped triangles as well as
// gaps.
double ProjectedArea(const Midplane& m, const std::array<int32_t, 3>& t)
{
    const glm::vec3 &a = m.nodes[t[0]], &b = m.nodes[t[1]], &c = m.nodes[t[2]];
    return 0.5 * ((b.x - a.x) * (c.z - a.z) - (c.x - a.x) * (b.z - a.z));
}

} // namespace

TEST(MidplaneBuild, FlatPlate)
{
    const MouldedPart part = Plate({0, 0, 0}, {100, 2, 50});
    MidplaneOptions options;
    options.targetArea = 10.0f;
    Midplane m;
    ASSERT_TRUE(BuildMidplane(part, options, m)) << m.status;
    EXPECT_EQ(m.status, "Midplane built.");
    EXPECT_EQ(m.partIndex, 3);
    EXPECT_EQ(m.name, "Part 1");
    EXPECT_NEAR(m.footprintArea, 5000.0, 1e-6);
    EXPECT_NEAR(m.partVolume, 10000.0, 1e-6);
    EXPECT_NEAR(m.midplaneVolume, 10000.0, 1e-3);
    EXPECT_NEAR(m.surfaceArea, 5000.0, 1e-3);
    EXPECT_EQ(m.stepTriangleCount, 0);
    EXPECT_EQ(m.interpolatedNodes, 0);
    EXPECT_EQ(m.layeredNodes, 0);
    EXPECT_FLOAT_EQ(m.edgeScale, 1.0f);
    EXPECT_EQ(m.nodeCount, m.nodes.size());
    EXPECT_EQ(m.triangleCount, m.triangles.size());
    // No triangle may exceed 10 and the footprint is 5000, so 500 is the fewest that could cover
    // it, and only if each were exactly at the target.
    ASSERT_GT(m.triangleCount, 500u);
    for (size_t v = 0; v < m.nodes.size(); ++v) {
        EXPECT_NEAR(m.thickness[v], 2.0f, 1e-5f) << v;
        EXPECT_NEAR(m.pullThickness[v], 2.0f, 1e-5f) << v;
        EXPECT_NEAR(m.nodes[v].y, 1.0f, 1e-5f) << v;
    }
    double area = 0.0;
    for (const auto& t : m.triangles) {
        const double a = ProjectedArea(m, t);
        // The sign matters as much as the size: a triangle wound the other way would be negative
        // here.
        EXPECT_GT(a, 0.0);
        EXPECT_LE(a, 10.0 * 1.0001);
        area += a;
    }
    EXPECT_NEAR(area, 5000.0, 1e-3);
    EXPECT_LE(m.maxTriangleArea, 10.0f * 1.0001f);
    EXPECT_GT(m.minAngleDeg, 20.0f);
    EXPECT_GT(m.meanQuality, 0.8f);
    EXPECT_NEAR(m.minThickness, 2.0f, 1e-5f);
    EXPECT_NEAR(m.maxThickness, 2.0f, 1e-5f);

    // Every outline node measured the plate, though its own (x, z) is on the side wall.
    size_t outline = 0;
    for (size_t v = 0; v < m.nodes.size(); ++v)
        if (m.nodeFlags[v] & MidplaneNodeFlags::OnOutline) {
            ++outline;
            EXPECT_FALSE(m.nodeFlags[v] & MidplaneNodeFlags::Interpolated);
        }
    // The outline is 300 long, so more than 50 nodes means an average spacing under 6. It also
    // proves that the loop above really met outline nodes.
    EXPECT_GT(outline, 50u);
}

TEST(MidplaneBuild, PlateWithThroughHole)
{
    const float r = 10.0f;
    const MouldedPart part = PlateWithHole(30.0f, 2.0f, r, 64);
    MidplaneOptions options;
    options.targetArea = 4.0f;
    Midplane m;
    ASSERT_TRUE(BuildMidplane(part, options, m)) << m.status;
    // 3600 - 314.16 = 3285.84. The hole is really a 64-sided polygon of area 313.65, a difference
    // of 0.5 that is far inside the 1 % allowance of about 33.
    const double analytic = 60.0 * 60.0 - std::numbers::pi * r * r;
    EXPECT_NEAR(m.footprintArea, analytic, 0.01 * analytic);
    EXPECT_NEAR(m.partVolume, 2.0 * m.footprintArea, 1e-3 * m.partVolume);
    // Distance from the centre to the middle of a side of the 64-gon, about 9.988. Testing
    // centroids against it catches triangles laid across the hole, while edges on the hole's
    // outline may still dip slightly inside.
    const float inscribed = r * std::cos(std::numbers::pi_v<float> / 64);
    double area = 0.0;
    for (const auto& t : m.triangles) {
        const glm::vec3 c = (m.nodes[t[0]] + m.nodes[t[1]] + m.nodes[t[2]]) / 3.0f;
        EXPECT_GT(std::hypot(c.x, c.z), inscribed - 1e-3f);
        area += ProjectedArea(m, t);
    }
    // The hole's outline is resampled at the edge length: its chords cut a little into the hole.
    EXPECT_NEAR(area, analytic, 0.01 * analytic);
    for (float t : m.thickness)
        EXPECT_NEAR(t, 2.0f, 1e-4f);
}

TEST(MidplaneBuild, SteppedPlateReportsBothThicknesses)
{
    MouldedPart part = Plate({0, 0, 0}, {50, 2, 40});
    // Shares the plane x = 50 with the first box, so the footprints add up to 2000 + 2000 without
    // overlap.
    AddBox(part, {50, 0, 0}, {100, 4, 40});
    MidplaneOptions options;
    options.targetArea = 8.0f;
    Midplane m;
    ASSERT_TRUE(BuildMidplane(part, options, m)) << m.status;
    EXPECT_NEAR(m.footprintArea, 4000.0, 1e-6);
    EXPECT_NEAR(m.minThickness, 2.0f, 1e-4f);
    EXPECT_NEAR(m.maxThickness, 4.0f, 1e-4f);
    for (size_t v = 0; v < m.nodes.size(); ++v) {
        // Nodes within 1 of the step are left unchecked, because which side they measure is not
        // fixed by the part alone.
        if (m.nodes[v].x < 49.0f) {
            EXPECT_NEAR(m.thickness[v], 2.0f, 1e-4f);
            EXPECT_NEAR(m.nodes[v].y, 1.0f, 1e-4f);
        } else if (m.nodes[v].x > 51.0f) {
            EXPECT_NEAR(m.thickness[v], 4.0f, 1e-4f);
            EXPECT_NEAR(m.nodes[v].y, 2.0f, 1e-4f);
        }
    }
    // The two boxes hold 4000 and 8000, so 2 % leaves about 240 for the triangles that span the
    // step.
    EXPECT_NEAR(m.midplaneVolume, m.partVolume, 0.02 * m.partVolume);
}

TEST(MidplaneBuild, TiltedPlateShortensTheEdges)
{
    // Plate 2 thick tilted 30° about x: 1/cos 30° more mid-surface than footprint.
    MouldedPart part = Plate({0, -1, -20}, {60, 1, 20});
    const float c = std::cos(std::numbers::pi_v<float> / 6), s = std::sin(std::numbers::pi_v<float> / 6);
    for (size_t i = 0; i < part.vertices.size(); i += 3) {
        // Both old values are copied first, since each rotated coordinate needs both. Writing y in
        // place would feed the new y into z and distort the plate.
        const float y = part.vertices[i + 1], z = part.vertices[i + 2];
        part.vertices[i + 1] = c * y - s * z;
        part.vertices[i + 2] = s * y + c * z;
    }
    MidplaneOptions options;
    options.targetArea = 6.0f;
    Midplane m;
    ASSERT_TRUE(BuildMidplane(part, options, m)) << m.status;
    // The sheet is 1/c = 1.1547 times its footprint, so edges shrink by the square root of that:
    // 1/1.0746 = 0.931. Triangles drawn in the footprint then meet the target area once they are
    // tilted.
    EXPECT_NEAR(m.edgeScale, 1.0 / std::sqrt(1.0 / c), 0.01);
    EXPECT_NEAR(m.surfaceArea, 60.0 * 40.0, 0.02 * 2400.0); // the plate's own mid-surface
    // Seen along y, the 40 long side covers 40 × 0.866 = 34.64 and the 2 thick end adds 2 × 0.5 =
    // 1, giving 60 × 35.64 = 2138.5.
    EXPECT_NEAR(m.footprintArea, 60.0 * (40.0 * c + 2.0 * s), 1e-3 * m.footprintArea);
    EXPECT_LE(m.maxTriangleArea, 6.0f * 1.0001f);
    EXPECT_GT(m.meanTriangleArea, 6.0f * 0.4f);
    size_t interior = 0;
    for (size_t v = 0; v < m.nodes.size(); ++v) {
        // Near the rim a line along y can leave through a narrow end face instead of the second
        // large face, so the full 2/c = 2.309 is asked only of nodes off the outline.
        if (m.nodeFlags[v] & MidplaneNodeFlags::OnOutline)
            continue;
        ++interior;
        EXPECT_NEAR(m.pullThickness[v], 2.0f / c, 1e-3f);
        EXPECT_NEAR(m.thickness[v], 2.0f, 1e-3f);
    }
    EXPECT_GT(interior, 100u);
}

TEST(MidplaneBuild, StatusTextsWithoutAUsableFootprint)
{
    MouldedPart openTube; // walls along y only
    for (int i = 0; i < 16; ++i) {
        const float a = 2.0f * std::numbers::pi_v<float> * i / 16;
        openTube.vertices.insert(openTube.vertices.end(), {10 * std::cos(a), 0, 10 * std::sin(a)});
        openTube.vertices.insert(openTube.vertices.end(), {10 * std::cos(a), 5, 10 * std::sin(a)});
    }
    for (uint32_t i = 0; i < 16; ++i) {
        const uint32_t j = (i + 1) % 16;
        openTube.triangles.insert(openTube.triangles.end(), {2 * i, 2 * j, 2 * j + 1, 2 * i, 2 * j + 1, 2 * i + 1});
    }
    MouldedPart empty;
    MouldedPart stray = Plate({0, 0, 0}, {1, 1, 1});
    // The list is not empty, so this part gets past the "no surface triangles" refusal and ends
    // with the same text as the open tube.
    for (uint32_t& t : stray.triangles)
        t += 100; // every triangle points past the vertices
    MouldedPart fin = Plate({0, 0, 0}, {0.5f, 10, 1}); // footprint 0.5 < A / 4
    // One corner not a number, one at infinity: used to give "Midplane built." with a NaN volume.
    MouldedPart nanCorner = Plate({0, 0, 0}, {100, 2, 50});
    // Coordinates are flat, so entry 4 is the y of vertex 1; entry 0 below is the x of vertex 0.
    nanCorner.vertices[4] = std::nanf("");
    MouldedPart infCorner = Plate({0, 0, 0}, {100, 2, 50});
    infCorner.vertices[0] = INFINITY;

    struct Case {
        const char* what;
        MouldedPart part;
        float area;
        const char* status;
    } cases[] = {
        {"empty", empty, 10, "Part has no surface triangles."},
        {"open tube", openTube, 10, "Part has no faces visible along the pull axis."},
        {"bad indices", stray, 10, "Part has no faces visible along the pull axis."},
        {"thin fin", fin, 10, "Empty footprint."},
        {"NaN corner", nanCorner, 10, "Part has a vertex that is not a finite number."},
        {"infinite corner", infCorner, 10, "Part has a vertex that is not a finite number."},
        {"tiny target", Plate({0, 0, 0}, {100, 2, 50}), 0.001f,
         "Target triangle area is too small for this part (about 5555555 triangles; limit 2000000)."},
    };
    for (const Case& c : cases) {
        MidplaneOptions options;
        options.targetArea = c.area;
        Midplane m;
        m.nodes.resize(3); // the record is reset first
        EXPECT_FALSE(BuildMidplane(c.part, options, m)) << c.what;
        EXPECT_EQ(m.status, c.status) << c.what;
        EXPECT_FALSE(m.ok);
        EXPECT_TRUE(m.nodes.empty() && m.triangles.empty()) << c.what;
    }
    MidplaneOptions options;
    // A footprint of 5000 would need at least 5,000,000 triangles at this target, beyond the limit
    // of 2,000,000 quoted in the status.
    options.targetArea = 0.001f;
    Midplane m;
    BuildMidplane(Plate({0, 0, 0}, {100, 2, 50}), options, m);
    EXPECT_NEAR(m.footprintArea, 5000.0, 1e-6); // values from before the refusal stay
    EXPECT_NEAR(m.partVolume, 10000.0, 1e-6);
}

TEST(MidplaneNearest, TiesGoToTheNearerHeight)
{
    Midplane m;
    EXPECT_EQ(m.NearestNode({0, 0, 0}), -1);
    m.nodes = {{5, 0, 5}, {1, 3, 1}, {1, 1, 1}};
    // Nodes 1 and 2 share (x, z) = (1, 1), so height decides: 0.8 is 0.2 from node 2 and 2.2 from
    // node 1.
    EXPECT_EQ(m.NearestNode({1, 0.8f, 1}), 2);
    EXPECT_EQ(m.NearestNode({1, 2.5f, 1}), 1);
    // Distance in x-z comes first. Node 0 is 1.41 away there and the others 4.24, yet a plain 3D
    // distance would pick node 1, whose y of 3 is closest to 100.
    EXPECT_EQ(m.NearestNode({4, 100, 4}), 0);
}

TEST(MidplaneBuild, RaisedSectionMakesStepTriangles)
{
    // A 2 mm wall whose right half stands 5 mm higher: seen along y the mid-surface jumps at x = 50.
    MouldedPart part = Plate({0, 0, 0}, {50, 2, 40});
    AddBox(part, {50, 5, 0}, {100, 7, 40});
    MidplaneOptions options;
    options.targetArea = 2.0f; // edges of about 2 mm: a 5 mm jump across one edge tilts beyond 60°
    Midplane m;
    ASSERT_TRUE(BuildMidplane(part, options, m)) << m.status;
    EXPECT_GT(m.stepTriangleCount, 0);
    EXPECT_GT(m.stepAreaPercent, 0.0f);
    for (size_t t = 0; t < m.triangles.size(); ++t) {
        // The x range of the triangle tells whether it lies clear of the step at x = 50; only
        // triangles wholly outside 49 to 51 must be unmarked.
        float lo = 1e9f, hi = -1e9f;
        for (int32_t v : m.triangles[t]) {
            lo = std::min(lo, m.nodes[v].x);
            hi = std::max(hi, m.nodes[v].x);
        }
        if (hi < 49.0f || lo > 51.0f)
            EXPECT_EQ(m.stepTriangles[t], 0) << t; // flat parts of the wall
        // Checked in one direction only: a marked triangle needs OnStep on its three nodes, but a
        // node with the flag need not have only marked triangles around it.
        if (m.stepTriangles[t])
            for (int32_t v : m.triangles[t])
                EXPECT_TRUE(m.nodeFlags[v] & MidplaneNodeFlags::OnStep);
    }
}

TEST(MidplaneBuild, RefinementCapIsReported)
{
    // Without refinement some triangles of the first mesh stay above the target; the status says so.
    MidplaneOptions options;
    options.refinementPasses = 0;
    Midplane m;
    ASSERT_TRUE(BuildMidplane(Plate({0, 0, 0}, {100, 2, 50}), options, m)) << m.status;
    EXPECT_GT(m.maxTriangleArea, options.targetArea * 1.0001f);
    EXPECT_EQ(m.status, "Midplane built (refinement cap reached; a few facets exceed the target).");
    EXPECT_EQ(m.refinementPasses, 0);

    // The option is a cap and the field in the record is the number of passes used. Reusing m also
    // shows that a second build replaces the earlier status and count.
    options.refinementPasses = 8;
    ASSERT_TRUE(BuildMidplane(Plate({0, 0, 0}, {100, 2, 50}), options, m));
    EXPECT_LE(m.maxTriangleArea, options.targetArea * 1.0001f);
    EXPECT_GE(m.refinementPasses, 1);
    EXPECT_EQ(m.status, "Midplane built.");
}

TEST(MidplaneBuild, RunningOutOfMemoryIsAStatus)
{
    const MouldedPart part = Plate({0, 0, 0}, {100, 2, 50});
    MidplaneOptions options;
    options.targetArea = 0.05f; // about 110,000 triangles
    Midplane m;
    // Starts as true so that the check below passes only if BuildMidplane really returned false.
    bool built = true;
    {
        // The inner scope destroys the limit before the checks run, as their strings and messages
        // may allocate too. The part is made beforehand for the same reason.
        const AllocationLimit limit(256u << 10);
        built = BuildMidplane(part, options, m);
    }
    EXPECT_FALSE(built);
    EXPECT_EQ(m.status, "Not enough memory to build the midplane.");
    EXPECT_FALSE(m.ok);
    EXPECT_EQ(m.name, "Part 1");
    EXPECT_TRUE(m.nodes.empty() && m.triangles.empty());
}

// The flow model holds the part's material: its sheet is as thick as the wall across the wall's own
// tilt, a step holds the material over its footprint, and walls stacked along the pull line count
// at the node whose sheet follows one of them.
TEST(MidplaneBuild, FlowModelHoldsThePartsVolume)
{
    std::vector<glm::vec2> bar; // Ø10 bar lying along z: its mid-surface is flat, its faces are not
    for (int i = 0; i < 96; ++i) {
        const double a = 2.0 * std::numbers::pi * i / 96;
        // Runs counter-clockwise around (0, 5), as Prism requires, with y from 0 to 10.
        bar.push_back({static_cast<float>(5.0 * std::cos(a)), static_cast<float>(5.0 + 5.0 * std::sin(a))});
    }
    // Height gained over the 40 long base at 40°, about 33.56, so the wedge is 2 thick at one end
    // and 35.56 at the other.
    const float rise = 40.0f * std::tan(40.0f * std::numbers::pi_v<float> / 180.0f);
    MouldedPart stacked = Plate({0, 0, 0}, {40, 2, 40});
    // A line along y crosses both plates, 4 of material within a height of 6. A sheet that counted
    // just one of them would hold half the volume.
    AddBox(stacked, {0, 4, 0}, {40, 6, 40});
    MouldedPart raised = Plate({0, 0, 0}, {50, 2, 40});
    AddBox(raised, {50, 20, 0}, {100, 22, 40});
    struct Case {
        const char* name;
        MouldedPart part;
        float targetArea;
    } cases[] = {
        {"round bar", Prism(bar, 0, 40), 1.0f},
        {"wedge rising 40 degrees", Prism({{0, 0}, {40, 0}, {40, 2 + rise}, {0, 2}}, 0, 40), 1.0f},
        {"two stacked plates", stacked, 1.0f},
        {"plate raised 18 mm over half its length", raised, 2.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MidplaneOptions options;
        options.targetArea = c.targetArea;
        Midplane m;
        ASSERT_TRUE(BuildMidplane(c.part, options, m)) << m.status;
        // The node halfway through the list, which need not be the middle of the part. Taking an
        // existing node puts the sprue on the sheet whatever the shape.
        const glm::vec3 centre = m.nodes[m.nodes.size() / 2];
        FlowResult result;
        FlowModel model;
        ASSERT_TRUE(AssembleFlowModel(result, flowfixtures::MakeSprue(centre.x, centre.z, 4.0f, 10.0f, m.partIndex), {m},
                                      flowfixtures::GenericPPFill(false), model))
            << result.message;
        // Loose against the solid, since meshing costs some accuracy; the next check is tight
        // because the builder and the assembled model should agree on the same sheet.
        EXPECT_NEAR(result.partVolume, m.partVolume, 0.02 * m.partVolume);
        EXPECT_NEAR(m.modelVolume, result.partVolume, 1e-5 * m.partVolume); // the builder says what the model holds
    }

    // The wedge's wall across itself: the faces tilt 0° and 40°, their bisector 20°.
    Midplane wedge;
    MidplaneOptions options;
    options.targetArea = 1.0f;
    ASSERT_TRUE(BuildMidplane(Prism({{0, 0}, {40, 0}, {40, 2 + rise}, {0, 2}}, 0, 40), options, wedge));
    size_t interior = 0;
    for (size_t v = 0; v < wedge.nodes.size(); ++v) {
        if (wedge.nodeFlags[v] & MidplaneNodeFlags::OnOutline)
            continue;
        ++interior;
        // The factor is cos 20° = 0.9397. Halfway along, at x = 20, the wall is 18.78 along y and
        // so 17.65 across itself. The tolerance scales with the wall, which grows almost
        // eighteenfold along the wedge.
        EXPECT_NEAR(wedge.thickness[v], wedge.pullThickness[v] * std::cos(20.0f * std::numbers::pi_v<float> / 180.0f),
                    1e-3f * wedge.pullThickness[v]);
    }
    EXPECT_GT(interior, 100u);
}
