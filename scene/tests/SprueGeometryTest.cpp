/*
 * Tests how a sprue's path follows from an injection point, together with the ray casts, outline
 * queries and target pick around it. PickSprueTarget turns a ray into an injection point in the
 * first half's frame. ComputeSprue takes such a point into the world, runs it vertically (type 1)
 * or within the parting plane y = 0 (type 0) to a part or a default end, and fills a SprueFeature.
 * The mesh and line functions then read that feature, so they come after ComputeSprue.
 */
#include "scene/SprueGeometry.h"

#include <gtest/gtest.h>

#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "scene/BoxFixture.h"
#include "scene/RayPicking.h"

namespace {

constexpr float kDeg = 0.017453292f;

void ExpectVec(const glm::vec3& a, const glm::vec3& b, float tol = 1e-4f)
{
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

// A box body with its own mesh storage, from which the ray casts and ComputeSprue get their
// obstacles.
struct Part {
    std::vector<float> positions;
    std::vector<uint32_t> indices;
    glm::mat4 matrix{1.0f};
    Part(const glm::vec3& lo, const glm::vec3& hi) { MakeBoxBodyMesh(lo, hi, positions, indices); }
    // The result points into this object's vectors, so the Part must outlive its use. Set the
    // matrix before calling this.
    PlacedMesh Placed() const { return {&positions, &indices, matrix}; }
};

// Type 1 marks a sprue running along y. The point keeps its own height, which becomes the start of
// the path.
InjectionPoint Axial(float x, float y, float z)
{
    InjectionPoint p;
    p.x = x;
    p.y = y;
    p.z = z;
    p.type = 1;
    return p;
}

// Type 0 marks a sprue lying in the parting plane, so no height is taken. With `perimeter` set the
// point is itself the start on the outline; without it the start is looked up on the outline.
InjectionPoint Radial(float x, float z, bool perimeter)
{
    InjectionPoint p;
    p.x = x;
    p.z = z;
    p.type = 0;
    p.perimeter = perimeter;
    return p;
}

// Square of half size 20, positive orientation.
const std::vector<glm::vec2> kSquare{{-20, -20}, {20, -20}, {20, 20}, {-20, 20}};

} // namespace

// --- Ray helpers ---

TEST(RayPicking, MollerTrumboreCases)
{
    // The triangle lies in the plane y = 0 and covers x + z <= 1 for positive x and z. So (0.2,
    // 0.2) is inside and (0.8, 0.8), with a sum of 1.6, is outside.
    const glm::vec3 a(0, 0, 0), b(1, 0, 0), c(0, 0, 1);
    float t = -1.0f;
    EXPECT_TRUE(RayTriangleIntersect({0.2f, 5, 0.2f}, {0, -1, 0}, a, b, c, t));
    EXPECT_FLOAT_EQ(t, 5.0f);
    EXPECT_TRUE(RayTriangleIntersect({0.5f, 5, 0.0f}, {0, -1, 0}, a, b, c, t)); // on an edge
    EXPECT_FALSE(RayTriangleIntersect({0.8f, 5, 0.8f}, {0, -1, 0}, a, b, c, t)); // outside
    EXPECT_FALSE(RayTriangleIntersect({0.2f, 5, 0.2f}, {1, 0, 0}, a, b, c, t)); // parallel
    // The ray starts below the plane and points further down, so the crossing would be at t = -5,
    // which is no hit.
    EXPECT_FALSE(RayTriangleIntersect({0.2f, -5, 0.2f}, {0, -1, 0}, a, b, c, t)); // behind
    // The arguments are point, ray origin, direction. The nearest spot on the ray is (3, 0, 0), 4
    // away. For the point at x = -3 it would lie before the origin, so the distance is sqrt(9 +
    // 16) = 5.
    EXPECT_NEAR(RayPointDistance({3, 0, 4}, {0, 0, 0}, {1, 0, 0}), 4.0f, 1e-6f);
    EXPECT_NEAR(RayPointDistance({-3, 0, 4}, {0, 0, 0}, {1, 0, 0}), 5.0f, 1e-6f); // behind: to the origin
}

TEST(RayPicking, CastFindsTheNearestOverMovedMeshes)
{
    Part near({-1, -1, -1}, {1, 1, 1});
    near.matrix = glm::translate(glm::mat4(1.0f), glm::vec3(0, 3, 0));
    Part far({-1, -1, -1}, {1, 1, 1});
    glm::vec3 hit(0.0f);
    // The farther box is listed first, so returning the first hit would fail. The moved box spans
    // y 2 to 4 and is met at y = 4, a distance of 6, which is also why the limit of 5 below finds
    // nothing.
    ASSERT_TRUE(RayCastMeshes({far.Placed(), near.Placed()}, {0, 10, 0}, {0, -1, 0}, 1000.0f, hit));
    ExpectVec(hit, {0, 4, 0});
    EXPECT_FALSE(RayCastMeshes({far.Placed(), near.Placed()}, {0, 10, 0}, {0, -1, 0}, 5.0f, hit));
    // A scaled body: the local direction is renormalised and the hit ranked in the world.
    Part scaled({-1, -1, -1}, {1, 1, 1});
    scaled.matrix = glm::scale(glm::mat4(1.0f), glm::vec3(1, 3, 1));
    // In the body's own frame the ray starts at y = 10 / 3 and meets the box at y = 1, 2.33 away,
    // while the world distance is 7. Comparing local distances between bodies of different scale
    // would rank them wrongly.
    ASSERT_TRUE(RayCastMeshes({scaled.Placed()}, {0, 10, 0}, {0, -1, 0}, 1000.0f, hit));
    ExpectVec(hit, {0, 3, 0});
}

// --- Axial sprues ---

TEST(AxialSprue, OverEmptySpaceDropsToThePartingPlaneWithASlug)
{
    SprueFeature s;
    // With no part in the way the path ends on the parting plane, and the slug is kept because the
    // sprue feeds no part directly.
    ComputeSprue(s, Axial(3, 10, 4), glm::mat4(1.0f), kSquare, {}, SprueSettings{});
    EXPECT_TRUE(s.hasPoint);
    ExpectVec(s.worldPos, {3, 10, 4});
    ExpectVec(s.pathStart, {3, 10, 4});
    ExpectVec(s.pathEnd, {3, 0, 4});
    EXPECT_FALSE(s.isDirectInjection);
    ASSERT_TRUE(s.hasPartingPoint);
    ExpectVec(s.partingPos, {3, 0, 4});
    EXPECT_EQ(s.radius, 2.5f); // the record's sizes without a main window
    EXPECT_EQ(s.coldSlugDepth, 5.0f);

    // The slug continues down into half B as wide as the sprue's end.
    const FeatureMeshData slug = SprueColdSlugGeometry(s);
    ASSERT_EQ(slug.VertexCount(), 130u);
    // The sprue widens away from its entry: 2.5 + tan 1 * 10 = 2.6746 at the plane, for the
    // default draft of 1 degree over a length of 10.
    const float endRadius = 2.5f + std::tan(1.0f * kDeg) * 10.0f;
    for (int j = 0; j < 32; ++j) {
        // A vertex takes six floats, the position first. Vertices 0 to 31 form the ring on the
        // plane and 32 to 63 the ring at the slug's bottom, so j and 32 + j are the two ends of
        // one side line.
        const glm::vec3 p0(slug.vertices[6 * j], slug.vertices[6 * j + 1], slug.vertices[6 * j + 2]);
        const glm::vec3 p1(slug.vertices[6 * (32 + j)], slug.vertices[6 * (32 + j) + 1], slug.vertices[6 * (32 + j) + 2]);
        EXPECT_NEAR(p0.y, 0.0f, 1e-5f);
        EXPECT_NEAR(p1.y, -5.0f, 1e-5f);
        EXPECT_NEAR(std::hypot(p1.x - 3.0f, p1.z - 4.0f), endRadius, 1e-4f);
    }
    EXPECT_EQ(SprueBodyGeometry(s).VertexCount(), 130u);
}

TEST(AxialSprue, OverAPartFeedsItDirectlyWithoutSlug)
{
    // The part's top lies above the plane: the sprue ends above y = 0, no parting point.
    Part high({-5, -5, -5}, {5, 2, 5});
    SprueFeature s;
    // The path stops at the part's top, y = 2, and so never reaches the plane; that leaves no
    // parting point to report.
    ComputeSprue(s, Axial(0, 10, 0), glm::mat4(1.0f), kSquare, {high.Placed()}, SprueSettings{});
    EXPECT_TRUE(s.isDirectInjection);
    ExpectVec(s.pathEnd, {0, 2, 0});
    EXPECT_FALSE(s.hasPartingPoint);
    EXPECT_EQ(s.coldSlugDepth, 0.0f);
    EXPECT_TRUE(SprueColdSlugGeometry(s).Empty());

    // A part below the plane: the parting point is where the axis crosses y = 0, and
    // the overrun lengthens the sprue into the part without moving it.
    Part low({-5, -8, -5}, {5, -2, 5});
    SprueSettings host;
    host.fromHost = true;
    host.radius = 3.0f;
    host.draftAngleDeg = 2.0f;
    host.coldSlugDepth = 4.0f;
    host.overrun = 3.0f;
    SprueFeature d;
    // The ray meets the part at y = -2 and the overrun of 3 takes the end to y = -5. The slug
    // depth of 4 asked for is dropped to 0, because a sprue that feeds a part has no slug.
    ComputeSprue(d, Axial(0, 10, 0), glm::mat4(1.0f), kSquare, {low.Placed()}, host);
    EXPECT_TRUE(d.isDirectInjection);
    ExpectVec(d.pathEnd, {0, -5, 0});
    ASSERT_TRUE(d.hasPartingPoint);
    ExpectVec(d.partingPos, {0, 0, 0});
    EXPECT_EQ(d.radius, 3.0f);
    EXPECT_EQ(d.draftAngleDeg, 2.0f);
    EXPECT_EQ(d.coldSlugDepth, 0.0f);

    // Without a main window there is no overrun.
    SprueFeature n;
    ComputeSprue(n, Axial(0, 10, 0), glm::mat4(1.0f), kSquare, {low.Placed()}, SprueSettings{});
    ExpectVec(n.pathEnd, {0, -2, 0});
}

TEST(AxialSprue, FollowsAMovedAndRotatedFirstHalf)
{
    // Local (5, 8, 0) turned 90 degrees about y goes to (0, 8, -5), then moves by (10, 0, 0).
    const glm::mat4 m = glm::rotate(glm::translate(glm::mat4(1.0f), glm::vec3(10, 0, 0)), 90.0f * kDeg,
                                    glm::vec3(0, 1, 0));
    SprueFeature s;
    // An axial sprue does not need an outline, so an empty one is passed. The turn is about y, so
    // the path stays vertical.
    ComputeSprue(s, Axial(5, 8, 0), m, {}, {}, SprueSettings{});
    ExpectVec(s.worldPos, {10, 8, -5});
    ExpectVec(s.partingPos, {10, 0, -5});
    // The way back undoes the move first: (10, 8, -5) becomes (0, 8, -5), then turning back gives
    // (5, 8, 0).
    ExpectVec(FixtureToLocal(m, s.worldPos), {5, 8, 0});
}

TEST(AxialSprue, OnThePartingPlaneItself)
{
    SprueFeature s;
    ComputeSprue(s, Axial(2, 0, 2), glm::mat4(1.0f), kSquare, {}, SprueSettings{});
    EXPECT_TRUE(s.hasPartingPoint);
    ExpectVec(s.partingPos, {2, 0, 2});
    // The feature itself is still valid with its parting point set; the mesh alone is empty, since
    // start and end coincide.
    EXPECT_TRUE(SprueBodyGeometry(s).Empty()); // no length
}

// --- Radial sprues ---

TEST(RadialSprue, PerimeterPointRunsInwardOrToThePart)
{
    SprueFeature s;
    // The point is on the edge x = 20, whose inward normal is (-1, 0). Without a part the sprue
    // takes the default length along it, and its end serves as the parting point.
    ComputeSprue(s, Radial(20, 5, true), glm::mat4(1.0f), kSquare, {}, SprueSettings{});
    ExpectVec(s.pathStart, {20, 0, 5});
    ExpectVec(s.pathEnd, {0, 0, 5}); // 20 long
    EXPECT_FALSE(s.isDirectInjection);
    EXPECT_TRUE(s.hasPartingPoint);
    ExpectVec(s.partingPos, s.pathEnd);

    Part part({-5, -3, -8}, {5, 3, 8});
    SprueFeature d;
    // The part spans z from -8 to 8 and the plane y = 0, so the inward ray at z = 5 meets its face
    // at x = 5, before the default length is used up.
    ComputeSprue(d, Radial(20, 5, true), glm::mat4(1.0f), kSquare, {part.Placed()}, SprueSettings{});
    EXPECT_TRUE(d.isDirectInjection);
    ExpectVec(d.pathEnd, {5, 0, 5});
    // When a part is fed, the parting point moves from the end of the path back to its start on
    // the perimeter.
    ExpectVec(d.partingPos, {20, 0, 5});

    SprueSettings host;
    host.fromHost = true;
    host.length = 12.0f;
    SprueFeature h;
    // A length given by the host replaces the default: 20 - 12 = 8.
    ComputeSprue(h, Radial(20, 5, true), glm::mat4(1.0f), kSquare, {}, host);
    ExpectVec(h.pathEnd, {8, 0, 5});
}

TEST(RadialSprue, PointOffThePerimeterRunsFromTheNearestOutlinePoint)
{
    SprueFeature s;
    // The direction runs from the point to its nearest outline point, so here the sprue goes
    // outward, unlike one from a perimeter point.
    ComputeSprue(s, Radial(10, 3, false), glm::mat4(1.0f), kSquare, {}, SprueSettings{});
    ExpectVec(s.pathEnd, {40, 0, 3}); // nearest (20, 3) plus 20 along (1, 0)

    // No outline: toward the origin; at the origin along +z.
    SprueFeature o;
    ComputeSprue(o, Radial(3, 4, false), glm::mat4(1.0f), {}, {}, SprueSettings{});
    // The origin stands in for the nearest outline point. The direction is (-0.6, -0.8) and the 20
    // are counted from the origin, not from (3, 4), which gives (-12, -16).
    ExpectVec(o.pathEnd, {-12, 0, -16});
    SprueFeature z;
    ComputeSprue(z, Radial(0, 0, false), glm::mat4(1.0f), {}, {}, SprueSettings{});
    // The point and the origin coincide here, so there is no direction to normalise and +z is used
    // instead.
    ExpectVec(z.pathEnd, {0, 0, 20});
}

TEST(RadialSprue, HandPlacedEndAndWhoKeepsIt)
{
    SprueFeature s;
    s.hasEndpointOverride = true;
    s.endpointOverride = {7, 5, 7};
    s.overrideDirectInjection = true;
    // The override must be set before the call. Its height of 5 is flattened onto the plane, and
    // the direct flag comes from the override, though no part is given.
    ComputeSprue(s, Radial(20, 5, true), glm::mat4(1.0f), kSquare, {}, SprueSettings{});
    ExpectVec(s.pathEnd, {7, 0, 7});
    EXPECT_TRUE(s.isDirectInjection);
    ExpectVec(s.partingPos, {20, 0, 5});

    // Dropping clears what was computed but keeps the hand-placed end, so computing again can
    // still use it. Only the drop for a new point discards it, as that end belonged to the old
    // one.
    DropSprue(s);
    EXPECT_FALSE(s.hasPoint);
    EXPECT_FALSE(s.hasPartingPoint);
    EXPECT_FALSE(s.isDirectInjection);
    EXPECT_TRUE(s.hasEndpointOverride);
    DropSprueForNewPoint(s);
    EXPECT_FALSE(s.hasEndpointOverride);
}

TEST(SprueLines, AxisAndEntryRing)
{
    SprueFeature s;
    // A feature without a point gives no lines, so callers may ask for them before anything has
    // been computed.
    EXPECT_TRUE(SprueAxisLineVertices(s).empty());
    EXPECT_TRUE(SprueRingLineVertices(s).empty());
    ComputeSprue(s, Axial(3, 10, 4), glm::mat4(1.0f), kSquare, {}, SprueSettings{});
    const std::vector<float> axis = SprueAxisLineVertices(s);
    EXPECT_EQ(axis, (std::vector<float>{3, 10, 4, 3, 0, 4}));
    // The ring has 32 separate segments of two vertices each, hence 64 vertices and not 32. Its
    // radius is the entry radius 2.5, without the widening from draft.
    const std::vector<float> ring = SprueRingLineVertices(s);
    ASSERT_EQ(ring.size(), 64u * 3u);
    for (size_t v = 0; v < 64; ++v) {
        EXPECT_NEAR(ring[3 * v + 1], 10.0f, 1e-5f); // perpendicular to a vertical axis
        EXPECT_NEAR(std::hypot(ring[3 * v] - 3.0f, ring[3 * v + 2] - 4.0f), 2.5f, 1e-5f);
    }
    // Segment i ends where segment i + 1 starts: a closed circle.
    for (size_t i = 0; i < 32; ++i)
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(ring[(2 * i + 1) * 3 + k], ring[((2 * i + 2) % 64) * 3 + k], 1e-5f);
}

// --- Outline queries ---

TEST(FixtureOutlineQueries, InwardNormalContainmentAndClamp)
{
    struct NormalCase {
        glm::vec2 p, expected;
    };
    // The last two points lie slightly outside the square, which still gives the inward normal of
    // the nearest edge. For (3, -21) that is the edge y = -20, so the answer is +y in outline
    // coordinates.
    const NormalCase normals[] = {{{20, 5}, {-1, 0}}, {{-20, 0}, {1, 0}}, {{3, -21}, {0, 1}}, {{0, 25}, {0, -1}}};
    for (const NormalCase& c : normals) {
        const glm::vec2 n = OutlineInwardNormal(kSquare, c.p);
        EXPECT_NEAR(n.x, c.expected.x, 1e-6f);
        EXPECT_NEAR(n.y, c.expected.y, 1e-6f);
    }
    // Orientation does not matter.
    const std::vector<glm::vec2> reversed(kSquare.rbegin(), kSquare.rend());
    EXPECT_NEAR(OutlineInwardNormal(reversed, {20, 5}).x, -1.0f, 1e-6f);
    // Without edges there is a fixed answer, so callers still get a unit vector.
    EXPECT_EQ(OutlineInwardNormal({}, {5, 5}), glm::vec2(0, -1));

    EXPECT_TRUE(IsInsideFixtureOutline(kSquare, {0, 0}));
    EXPECT_TRUE(IsInsideFixtureOutline(kSquare, {20, 3}));         // on an edge
    EXPECT_TRUE(IsInsideFixtureOutline(kSquare, {20.0000001f, 3})); // within 1e-6
    EXPECT_FALSE(IsInsideFixtureOutline(kSquare, {20.01f, 3}));
    EXPECT_TRUE(IsInsideFixtureOutline(reversed, {1, 1}));
    // Two points enclose nothing, so even the midpoint between them is not inside.
    EXPECT_FALSE(IsInsideFixtureOutline({{0, 0}, {1, 0}}, {0.5f, 0}));

    EXPECT_EQ(ClampToFixtureOutline(kSquare, {3, 4}), glm::vec2(3, 4));
    EXPECT_EQ(ClampToFixtureOutline(kSquare, {30, 4}), glm::vec2(20, 4));
    EXPECT_EQ(ClampToFixtureOutline(kSquare, {30, 40}), glm::vec2(20, 20));
    // With fewer than three points there is no area to clamp to, and the point comes back
    // unchanged, unlike (30, 40) on the square, which goes to the corner.
    EXPECT_EQ(ClampToFixtureOutline({{0, 0}, {1, 0}}, {30, 40}), glm::vec2(30, 40));
}

TEST(FixtureOutlineQueries, TopInjectionPointIsInTheHalfsFrame)
{
    const glm::mat4 m = glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3));
    // The height 12 and the position (5, 6) are world values. Taking off the move (1, 2, 3) gives
    // (4, 10, 3), so the point follows the half when it is moved later.
    const InjectionPoint ip = MakeTopInjectionPoint(m, 12.0f, {5, 6}, "Top Plane");
    EXPECT_EQ(ip.label, "Top Plane");
    EXPECT_NEAR(ip.x, 4.0f, 1e-6f);
    EXPECT_NEAR(ip.y, 10.0f, 1e-6f);
    EXPECT_NEAR(ip.z, 3.0f, 1e-6f);
    EXPECT_EQ(ip.type, 1);
    EXPECT_FALSE(ip.perimeter);
    EXPECT_TRUE(ip.topPlane);
}

// --- Target pick ---

namespace {

// Holds a choice that points at this object's own lists. Tests may edit `points` and `outline` in
// place, but a copy of the fixture would still look at the original's lists.
struct PickFixture {
    std::vector<InjectionPoint> points;
    std::vector<glm::vec2> outline = kSquare;
    SprueTargetChoice choice;
    PickFixture()
    {
        choice.injectionPoints = &points;
        choice.outline = &outline;
        choice.hasFixtureTop = true;
        choice.fixtureTopY = 10.0f;
    }
    // The ray starts at y = 50, above the top at y = 10, and goes straight down, so distances to
    // the points on top are plain horizontal distances.
    std::optional<InjectionPoint> Down(float x, float z) { return PickSprueTarget(choice, {x, 50, z}, {0, -1, 0}); }
};

} // namespace

TEST(SprueTarget, InjectionPointsWithinStrictlyLessThanTheRadius)
{
    PickFixture f;
    f.points = {Axial(0, 10, 0), Axial(20, 10, 0)};
    f.points[0].label = "A";
    f.points[1].label = "B";
    // The pick radius is 5.25 and excludes the limit itself: 5.2 is taken, 5.25 is not.
    EXPECT_EQ(f.Down(5.2f, 0)->label, "A");
    EXPECT_FALSE(f.Down(5.25f, 0).has_value());
    EXPECT_FALSE(f.Down(5.3f, 0).has_value());
    EXPECT_EQ(f.Down(19.0f, 0)->label, "B");
    f.points[1].x = 10.0f;
    f.points[0].x = 0.0f;
    EXPECT_EQ(f.Down(5.0f, 0)->label, "A"); // equal distances keep the first

    f.points.clear();
    EXPECT_FALSE(f.Down(0, 0).has_value()); // nothing enabled
}

TEST(SprueTarget, TopCentreOnlyWhenStrictlyNearer)
{
    PickFixture f;
    f.points = {Axial(3, 10, 0)};
    f.points[0].label = "P";
    f.choice.topInjection = 1;
    // The top centre is at x = 0 and P at x = 3, so 1.5 is halfway. At 1.4 the centre is nearer,
    // 1.4 against 1.6, and wins.
    EXPECT_EQ(f.Down(1.5f, 0)->label, "P"); // equal distance: the point stays
    const auto top = f.Down(1.4f, 0);
    ASSERT_TRUE(top.has_value());
    EXPECT_EQ(top->label, "Top Centre");
    EXPECT_EQ(top->y, 10.0f);
    EXPECT_TRUE(top->topPlane);
    // Without a fixture top there is no centre to offer, so the farther P is found again.
    f.choice.hasFixtureTop = false;
    EXPECT_EQ(f.Down(1.4f, 0)->label, "P");
}

TEST(SprueTarget, TopPlaneSnappedThenClamped)
{
    PickFixture f;
    f.choice.topInjection = 2;
    auto p = f.Down(7.3f, 2.6f);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->label, "Top Plane");
    EXPECT_FLOAT_EQ(p->x, 7.3f);
    EXPECT_FLOAT_EQ(p->z, 2.6f);
    EXPECT_EQ(p->y, 10.0f);

    f.choice.snapToGrid = true;
    // The grid step of 25 sends 19.6 to 25, since 19.6 / 25 = 0.784 rounds to 1. That is outside
    // the square, so clamping has to come after snapping; the other way round the result could
    // leave the outline.
    f.choice.snap = [](float x, float z) { return glm::vec2(std::round(x / 25) * 25, std::round(z / 25) * 25); };
    p = f.Down(19.6f, 19.6f);
    ASSERT_TRUE(p.has_value());
    EXPECT_FLOAT_EQ(p->x, 20.0f); // (25, 25) clamped onto the corner
    EXPECT_FLOAT_EQ(p->z, 20.0f);

    // A ray from below the top plane or pointing up finds no top point.
    EXPECT_FALSE(PickSprueTarget(f.choice, {0, 5, 0}, {0, -1, 0}).has_value());
}

TEST(SprueTarget, PerimeterWithin32AndLabels)
{
    PickFixture f;
    f.choice.allowPerimeterInjection = true;
    f.choice.topInjection = 2;
    // Outside the outline on top: falls through to the perimeter.
    auto p = f.Down(25, 0);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->label, "Fixture Perimeter");
    EXPECT_EQ(p->type, 0);
    EXPECT_TRUE(p->perimeter);
    EXPECT_FALSE(p->topPlane);
    EXPECT_FLOAT_EQ(p->x, 20.0f);
    EXPECT_FLOAT_EQ(p->y, 0.0f);

    // Measured from the edge at x = 20 the distance is 32, which still counts, unlike the limit
    // for injection points; 32.5 does not.
    EXPECT_TRUE(f.Down(52.0f, 0).has_value());
    EXPECT_FALSE(f.Down(52.5f, 0).has_value());

    // Stored in the first half's frame.
    f.choice.fixtureMatrix = glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 5));
    p = f.Down(25, 0);
    ASSERT_TRUE(p.has_value());
    // The perimeter point found in the world has z = 0; removing the half's move of 5 leaves -5.
    EXPECT_FLOAT_EQ(p->z, -5.0f);
}
