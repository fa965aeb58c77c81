#include "scene/RayPicking.h"

#include <cmath>
#include <random>

#include <glm/ext/matrix_transform.hpp>
#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include "PickFixtures.h"
#include "scene/PlacementPicking.h"

namespace {

TEST(RayTriangleIntersect, CasesOfTheMollerTrumboreTest)
{
    const glm::vec3 a(0, 0, 0), b(1, 0, 0), c(0, 1, 0); // faces +z
    struct Case {
        const char* name;
        glm::vec3 o, d;
        bool hit;
        float t;
    } cases[] = {
        {"inside", {0.25f, 0.25f, 5}, {0, 0, -1}, true, 5.0f},
        {"on an edge", {0.5f, 0.0f, 2}, {0, 0, -1}, true, 2.0f},
        {"on the hypotenuse", {0.5f, 0.5f, 2}, {0, 0, -1}, true, 2.0f},
        {"outside", {0.8f, 0.8f, 2}, {0, 0, -1}, false, 0},
        {"parallel", {0.25f, 0.25f, 0}, {1, 0, 0}, false, 0},
        {"behind the origin", {0.25f, 0.25f, -3}, {0, 0, -1}, false, 0},
        {"from the back", {0.25f, 0.25f, -3}, {0, 0, 1}, true, 3.0f},
    };
    for (const Case& k : cases) {
        float t = -1.0f;
        EXPECT_EQ(RayTriangleIntersect(k.o, k.d, a, b, c, t), k.hit) << k.name;
        if (k.hit) EXPECT_NEAR(t, k.t, 1e-6f) << k.name;
    }
    float t = 0.0f;
    EXPECT_TRUE(RayTriangleIntersect({0.25f, 0.25f, 5}, {0, 0, -1}, a, b, c, t, true)) << "front, culled test";
    EXPECT_FALSE(RayTriangleIntersect({0.25f, 0.25f, -3}, {0, 0, 1}, a, b, c, t, true)) << "back, culled test";
}

TEST(RayPointDistance, PerpendicularAheadAndBehindTheOrigin)
{
    const glm::vec3 o(0, 0, 0), d(1, 0, 0);
    EXPECT_NEAR(RayPointDistance({5, 3, 4}, o, d), 5.0f, 1e-6f);
    // Behind: the distance to the origin, not to the line.
    EXPECT_NEAR(RayPointDistance({-3, 4, 0}, o, d), 5.0f, 1e-6f);
}

TEST(ScreenToRay, CentreAndEdgePixelsAgainstAHandUnprojection)
{
    Camera cam;
    cam.target = {10, -5, 3};
    cam.yawDeg = 30;
    cam.pitchDeg = -40;
    cam.distance = 200;
    const int w = 800, h = 400;
    const Ray centre = ScreenToRay(cam, w, h, w / 2, h / 2);
    EXPECT_FLOAT_EQ(cam.aspect, 2.0f);
    const glm::vec3 f = cam.GetForward();
    EXPECT_NEAR(glm::dot(centre.dir, f), 1.0f, 1e-5f);
    // The origin lies on the near plane in front of the eye.
    const glm::vec3 eye = cam.GetPosition();
    EXPECT_NEAR(glm::length(centre.origin - (eye + f * cam.nearPlane)), 0.0f, 1e-3f);
    // Right edge, middle row: forward + right * tan(fov / 2) * aspect.
    const Ray edge = ScreenToRay(cam, w, h, w, h / 2);
    const float tanHalf = std::tan(0.5f * cam.fovDeg * 0.017453292f);
    const glm::vec3 expect = glm::normalize(f + cam.GetRight() * tanHalf * 2.0f);
    EXPECT_NEAR(glm::dot(edge.dir, expect), 1.0f, 1e-5f);
    // Top edge, middle column: forward + up * tan(fov / 2).
    const Ray top = ScreenToRay(cam, w, h, w / 2, 0);
    EXPECT_NEAR(glm::dot(top.dir, glm::normalize(f + cam.GetUp() * tanHalf)), 1.0f, 1e-5f);
    // A client narrower than 2 pixels counts as 1.
    ScreenToRay(cam, 1, 300, 0, 0);
    EXPECT_FLOAT_EQ(cam.aspect, 1.0f / 300.0f);
}

TEST(GroundPoint, ParallelAndAwayRaysHaveNone)
{
    glm::vec3 p;
    EXPECT_FALSE(GroundPoint(Ray{{0, 5, 0}, {1, 0, 0}}, p));
    EXPECT_FALSE(GroundPoint(Ray{{0, 5, 0}, {0, 1, 0}}, p));
    ASSERT_TRUE(GroundPoint(Ray{{0, 5, 0}, glm::normalize(glm::vec3(1, -1, 0))}, p));
    EXPECT_VEC3_NEAR(p, 5, 0, 0, 1e-5f);
}

// Box parts posed in various ways, looked at from above.
TEST(PartPicks, FacePickRanksByWorldDistanceAndTiesGoToTheFirstPart)
{
    std::vector<SceneObject> parts;
    parts.push_back(BoxPart({-5, -5, -5}, {5, 5, 5})); // top at y = 5
    parts.push_back(BoxPart({-1, -1, -1}, {1, 1, 1}));
    parts[1].scale = 3.0f;
    parts[1].position = {0, 10, 0}; // top at y = 13: nearer from above
    parts[1].yawDeg = 30.0f;
    parts[1].mirrorX = true;
    const Ray down{{0.2f, 100, 0.1f}, {0, -1, 0}};
    int32_t part = -2, tri = -2;
    ASSERT_TRUE(PickObjectFace(parts, down, part, tri));
    EXPECT_EQ(part, 1);
    glm::vec3 p, n;
    ASSERT_TRUE(PickNearestPartHit(parts, down, p, n));
    EXPECT_VEC3_NEAR(p, 0.2f, 13, 0.1f, 1e-4f);
    EXPECT_VEC3_NEAR(n, 0, 1, 0, 1e-5f);
    // From below the normal still faces the viewer.
    ASSERT_TRUE(PickNearestPartHit(parts, Ray{{0.2f, -100, 0.1f}, {0, 1, 0}}, p, n));
    EXPECT_VEC3_NEAR(p, 0.2f, -5, 0.1f, 1e-4f);
    EXPECT_VEC3_NEAR(n, 0, -1, 0, 1e-5f);
    // Two equal parts: the first in the list wins.
    std::vector<SceneObject> twins{BoxPart({-2, -2, -2}, {2, 2, 2}), BoxPart({-2, -2, -2}, {2, 2, 2})};
    ASSERT_TRUE(PickObjectFace(twins, down, part, tri));
    EXPECT_EQ(part, 0);
    // A miss leaves both at -1.
    EXPECT_FALSE(PickObjectFace(parts, Ray{{50, 100, 0}, {0, -1, 0}}, part, tri));
    EXPECT_EQ(part, -1);
    EXPECT_EQ(tri, -1);
}

TEST(PartPicks, RayCastStopsAtTheMaximumDistance)
{
    std::vector<SceneObject> parts{BoxPart({-1, -1, -1}, {1, 1, 1})};
    parts[0].position = {0, 20, 0};
    glm::vec3 p;
    EXPECT_FALSE(RayCastParts(parts, {0, 0, 0}, {0, 1, 0}, 18.5f, p));
    ASSERT_TRUE(RayCastParts(parts, {0, 0, 0}, {0, 1, 0}, 19.5f, p));
    EXPECT_VEC3_NEAR(p, 0, 19, 0, 1e-4f);
}

TEST(PartPicks, TrianglesNamingMissingVerticesAreSkipped)
{
    SceneObject body = BoxPart({-1, -1, -1}, {1, 1, 1});
    for (uint32_t& i : body.indices)
        if (i == 7) i = 99; // every triangle on corner 7 is broken, the top among them
    std::vector<SceneObject> parts{body};
    glm::vec3 p, n;
    ASSERT_TRUE(PickNearestPartHit(parts, Ray{{0.5f, 10, -0.5f}, {0, -1, 0}}, p, n));
    // Triangle 3-6-2 of the top survives; (0.5, -0.5) lies in it.
    EXPECT_NEAR(p.y, 1.0f, 1e-5f);
    ASSERT_TRUE(PickNearestPartHit(parts, Ray{{-0.5f, 10, 0.5f}, {0, -1, 0}}, p, n));
    EXPECT_NEAR(p.y, -1.0f, 1e-5f) << "through the broken top triangle to the bottom";
}

TEST(PartingLine, OutlinePointWithinEightMillimetres)
{
    // Local box half 5, scaled 2 and turned a quarter: world x in [20, 40], z in [-10, 10].
    std::vector<SceneObject> parts{BoxPart({-5, -5, -5}, {5, 5, 5})};
    parts[0].scale = 2.0f;
    parts[0].yawDeg = 90.0f;
    parts[0].mirrorZ = true;
    parts[0].position = {30, 0, 0};
    glm::vec3 p, n;
    int32_t part = -2;
    ASSERT_TRUE(PickPartSurfacePoint(parts, Ray{{31, 50, 17.9f}, {0, -1, 0}}, p, n, &part));
    EXPECT_EQ(part, 0);
    EXPECT_VEC3_NEAR(p, 31, 0, 10, 1e-4f);
    EXPECT_VEC3_NEAR(n, 0, 0, 1, 1e-5f);
    // 8.1 mm away in plan: nothing.
    EXPECT_FALSE(PickPartSurfacePoint(parts, Ray{{31, 50, 18.1f}, {0, -1, 0}}, p, n, &part));
    EXPECT_EQ(part, -1);
    // Outside the -x face.
    ASSERT_TRUE(PickPartSurfacePoint(parts, Ray{{15, 50, 3}, {0, -1, 0}}, p, n, &part));
    EXPECT_VEC3_NEAR(p, 20, 0, 3, 1e-4f);
    EXPECT_VEC3_NEAR(n, -1, 0, 0, 1e-5f);
    // A ray along the plane has no ground point.
    EXPECT_FALSE(PickPartSurfacePoint(parts, Ray{{15, 0, 3}, {1, 0, 0}}, p, n, &part));
}

TEST(PartingLine, BandLimitsAndATriangleLyingInThePlane)
{
    // A part entirely above the band gives nothing.
    std::vector<SceneObject> high{BoxPart({0, 0.1f, 0}, {10, 5, 10})};
    glm::vec3 p, n;
    EXPECT_FALSE(PickPartSurfacePoint(high, Ray{{5, 50, 5}, {0, -1, 0}}, p, n));
    // One triangle in the plane: its first two vertices make the segment.
    SceneObject flat;
    flat.positions = {0, 0.05f, 0, 10, -0.05f, 0, 0, 0, 10};
    flat.indices = {0, 1, 2};
    std::vector<SceneObject> parts{flat};
    ASSERT_TRUE(PickPartSurfacePoint(parts, Ray{{4, 50, 3}, {0, -1, 0}}, p, n));
    EXPECT_VEC3_NEAR(p, 4, 0, 0, 1e-5f);
    // Nearer to the hypotenuse, but only edge 0-1 counts.
    ASSERT_TRUE(PickPartSurfacePoint(parts, Ray{{6, 50, 5}, {0, -1, 0}}, p, n));
    EXPECT_VEC3_NEAR(p, 6, 0, 0, 1e-5f);
}

TEST(PickInsert, ScaledInsertAndTheNearerOfTwo)
{
    std::vector<SceneInsert> inserts(2);
    inserts[0].body = BoxPart({-1, -1, -1}, {1, 1, 1});
    inserts[0].worldMatrix = glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(5, 0, 0)), glm::vec3(3.0f));
    EXPECT_EQ(PickInsert(inserts, Ray{{7.9f, 100, 0}, {0, -1, 0}}), 0);
    EXPECT_EQ(PickInsert(inserts, Ray{{8.1f, 100, 0}, {0, -1, 0}}), -1);
    inserts[1].body = BoxPart({-1, -1, -1}, {1, 1, 1});
    inserts[1].worldMatrix = glm::translate(glm::mat4(1.0f), glm::vec3(5, 10, 0));
    EXPECT_EQ(PickInsert(inserts, Ray{{5.5f, 100, 0}, {0, -1, 0}}), 1);
    EXPECT_EQ(PickInsert(inserts, Ray{{5.5f, -100, 0}, {0, 1, 0}}), 0);
    EXPECT_EQ(PickInsert({}, Ray{{5.5f, -100, 0}, {0, 1, 0}}), -1);
}

// Feed-system placement.
struct FeedFixture {
    SprueFeature sprue;
    std::vector<RunnerFeature> runners;
    std::vector<GateFeature> gates;
    FeedSystemView View() const { return {sprue, runners, gates}; }
};

TEST(PickPartSurface, TwelvePixelRuleAndRunnersOnlyWithAPartingPoint)
{
    Camera cam;
    cam.target = {0, 0, 0};
    cam.distance = 300;
    const int w = 640, h = 480;
    ScreenToRay(cam, w, h, 0, 0);
    const glm::mat4 vp = cam.GetProjectionMatrix() * cam.GetViewMatrix();
    FeedFixture feed;
    feed.sprue.hasPartingPoint = true;
    feed.sprue.partingPos = {0, 0, 0};
    // Pixel of the parting point, computed here from the matrices.
    const glm::vec4 clip = vp * glm::vec4(0, 0, 0, 1);
    const float px = ((clip.x / clip.w) * 0.5f + 0.5f) * w;
    const float py = (1.0f - ((clip.y / clip.w) * 0.5f + 0.5f)) * h;
    std::vector<SceneObject> parts;
    auto pick = [&](int mx, int my, glm::vec3& out) {
        const Ray r = ScreenToRay(cam, w, h, mx, my);
        return PickPartSurface(parts, feed.View(), r, vp, w, h, mx, my, out);
    };
    glm::vec3 p;
    ASSERT_TRUE(pick(static_cast<int>(std::lround(px)) + 8, static_cast<int>(std::lround(py)), p));
    EXPECT_VEC3_NEAR(p, 0, 0, 0, 1e-5f);
    EXPECT_FALSE(pick(static_cast<int>(std::lround(px)) + 14, static_cast<int>(std::lround(py)), p));
    // A runner along +x: the point of its centreline under the mouse.
    feed.runners.emplace_back();
    feed.runners[0].point = {60, 0, 0};
    const glm::vec4 c2 = vp * glm::vec4(30, 0, 0, 1);
    const int mx = static_cast<int>(std::lround(((c2.x / c2.w) * 0.5f + 0.5f) * w));
    const int my = static_cast<int>(std::lround((1.0f - ((c2.y / c2.w) * 0.5f + 0.5f)) * h));
    ASSERT_TRUE(pick(mx, my, p));
    EXPECT_NEAR(p.x, 30.0f, 1.5f);
    EXPECT_NEAR(p.z, 0.0f, 1e-3f);
    // Without the parting point the runner is no candidate; with a part under the mouse
    // the part's surface is taken instead.
    feed.sprue.hasPartingPoint = false;
    EXPECT_FALSE(pick(mx, my, p));
    parts.push_back(BoxPart({20, -4, -10}, {40, 2, 10}));
    ASSERT_TRUE(pick(mx, my, p));
    EXPECT_NEAR(p.y, 2.0f, 1e-3f) << "the part's top, not the runner";
    // Gates are candidates without the parting point.
    feed.gates.emplace_back();
    feed.gates[0].point.worldPos = {25, 0, 0};
    feed.gates[0].pathEnd = {35, 0, 0};
    feed.gates[0].hasPath = true;
    ASSERT_TRUE(pick(mx, my, p));
    EXPECT_NEAR(p.y, 0.0f, 1e-4f);
    EXPECT_NEAR(p.x, 30.0f, 1.5f);
}

TEST(PickSnappedPlacement, RunnerHeightOrLowestPartSurface)
{
    GridSettings grid; // 10 mm rectangle of 200 x 200
    FeedFixture feed;
    feed.sprue.hasPartingPoint = true;
    feed.sprue.partingPos = {0, 2, 0};
    feed.runners.emplace_back();
    feed.runners[0].point = {50, 2, 0};
    std::vector<SceneObject> parts{BoxPart({-30, -5, 15}, {30, 5, 25})};
    glm::vec3 p;
    // Ground point (20.3, 0, 1.2) snaps to (20, 0, 0), on the runner.
    ASSERT_TRUE(PickSnappedPlacement(parts, feed.View(), grid, Ray{{20.3f, 40, 1.2f}, {0, -1, 0}}, 2.5f, 2.5f, p));
    EXPECT_VEC3_NEAR(p, 20, 2, 0, 1e-5f);
    // Snapped to (20, 0, 20): beyond the runner radius, over the part: its bottom.
    ASSERT_TRUE(PickSnappedPlacement(parts, feed.View(), grid, Ray{{21, 40, 19}, {0, -1, 0}}, 2.5f, 2.5f, p));
    EXPECT_VEC3_NEAR(p, 20, -5, 20, 1e-4f);
    // Snapped to (20, 0, 10): 10 mm from the runner in plan, no part below or above.
    EXPECT_FALSE(PickSnappedPlacement(parts, feed.View(), grid, Ray{{20, 40, 9}, {0, -1, 0}}, 2.5f, 2.5f, p));
    ASSERT_TRUE(PickSnappedPlacement(parts, feed.View(), grid, Ray{{20, 40, 9}, {0, -1, 0}}, 10.0f, 2.5f, p));
    EXPECT_VEC3_NEAR(p, 20, 2, 10, 1e-5f);
    // No ground point: nothing.
    EXPECT_FALSE(PickSnappedPlacement(parts, feed.View(), grid, Ray{{20, 40, 9}, {0, 1, 0}}, 2.5f, 2.5f, p));
}

// A soup of random triangles, every tenth repeated so that equal distances occur.
SceneObject RandomBody(std::mt19937& rng, int triangles)
{
    std::uniform_real_distribution<float> u(-20.0f, 20.0f), small(-3.0f, 3.0f);
    SceneObject body;
    for (int t = 0; t < triangles; ++t) {
        if (t % 10 == 9) {
            const uint32_t base = body.indices[body.indices.size() - 3];
            body.indices.insert(body.indices.end(), {base, base + 1, base + 2});
            continue;
        }
        const glm::vec3 c(u(rng), u(rng), u(rng));
        const uint32_t base = static_cast<uint32_t>(body.positions.size() / 3);
        for (int k = 0; k < 3; ++k) {
            const glm::vec3 v = c + glm::vec3(small(rng), small(rng), small(rng));
            body.positions.insert(body.positions.end(), {v.x, v.y, v.z});
        }
        body.indices.insert(body.indices.end(), {base, base + 1, base + 2});
    }
    return body;
}

TEST(PickHierarchy, AgreesWithBruteForceOnRandomRaysTiesIncluded)
{
    std::mt19937 rng(1234);
    std::vector<SceneObject> parts;
    parts.push_back(RandomBody(rng, 3000));
    parts.push_back(parts[0]); // an exact twin: every hit on it ties with part 0
    parts.push_back(RandomBody(rng, 3000));
    parts[2].position = {5, 1, -3};
    parts[2].yawDeg = 37;
    parts[2].pitchDeg = -21;
    parts[2].rollDeg = 12;
    parts[2].scale = 1.7f;
    parts[2].mirrorX = true;
    parts.push_back(RandomBody(rng, 1000));
    parts[3].scale = 0.6f;
    parts[3].mirrorZ = true;
    parts[3].position = {-8, -2, 4};
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    int hits = 0, ties = 0, sectionHits = 0;
    for (int i = 0; i < 600; ++i) {
        const glm::vec3 origin = glm::normalize(glm::vec3(u(rng), u(rng), u(rng))) * 80.0f;
        const glm::vec3 aim(u(rng) * 20, u(rng) * 20, u(rng) * 20);
        const Ray ray{origin, glm::normalize(aim - origin)};
        const float maxDistance = i % 3 == 0 ? 75.0f : INFINITY;
        PartHit a, b;
        const bool ha = FindNearestPartHit(parts, ray, maxDistance, a);
        const bool hb = FindNearestPartHitBruteForce(parts, ray, maxDistance, b);
        ASSERT_EQ(ha, hb) << "ray " << i;
        if (ha) {
            ++hits;
            EXPECT_EQ(a.part, b.part) << "ray " << i;
            EXPECT_EQ(a.triangle, b.triangle) << "ray " << i;
            EXPECT_EQ(a.distance, b.distance) << "ray " << i;
            if (b.part == 0 && b.triangle % 10 == 8) ++ties;
        }
        glm::vec3 pa, na, pb, nb;
        int32_t qa = -2, qb = -2;
        const bool sa = PickPartSurfacePoint(parts, ray, pa, na, &qa);
        const bool sb = PickPartSurfacePointBruteForce(parts, ray, pb, nb, &qb);
        ASSERT_EQ(sa, sb) << "ray " << i;
        EXPECT_EQ(qa, qb);
        if (sa) {
            ++sectionHits;
            EXPECT_EQ(pa, pb);
            EXPECT_EQ(na, nb);
        }
        // Move a part now and then: the cached section must follow.
        if (i % 50 == 49) parts[3].yawDeg += 17.0f;
    }
    EXPECT_GT(hits, 200);
    EXPECT_GT(ties, 5) << "the repeated triangles did produce ties";
    EXPECT_GT(sectionHits, 20);
}

TEST(PickHierarchy, RebuiltWhenTheMeshChanges)
{
    std::vector<SceneObject> parts{BoxPart({-1, -1, -1}, {1, 1, 1})};
    const Ray down{{0.2f, 10, 0.2f}, {0, -1, 0}};
    glm::vec3 p, n;
    ASSERT_TRUE(PickNearestPartHit(parts, down, p, n));
    EXPECT_NEAR(p.y, 1.0f, 1e-6f);
    // Same sizes, assigned into the old storage.
    const SceneObject taller = BoxPart({-1, -1, -1}, {1, 4, 1});
    parts[0].positions.assign(taller.positions.begin(), taller.positions.end());
    ASSERT_TRUE(PickNearestPartHit(parts, down, p, n));
    EXPECT_NEAR(p.y, 4.0f, 1e-6f);
    // An edit in place the sampled check may miss is announced by DropPickCache.
    for (size_t i = 1; i < parts[0].positions.size(); i += 3)
        if (parts[0].positions[i] > 3.0f) parts[0].positions[i] = 2.5f;
    parts[0].DropPickCache();
    ASSERT_TRUE(PickNearestPartHit(parts, down, p, n));
    EXPECT_NEAR(p.y, 2.5f, 1e-6f);
}

TEST(NearestSegmentPointToRay, ClosestApproachAndClamping)
{
    const glm::vec3 o(0, 10, 0), d(0, -1, 0);
    EXPECT_VEC3_NEAR(NearestSegmentPointToRay({-5, 0, 0}, {5, 0, 0}, o, d), 0, 0, 0, 1e-5f);
    EXPECT_VEC3_NEAR(NearestSegmentPointToRay({2, 0, 0}, {5, 0, 0}, o, d), 2, 0, 0, 1e-5f);
    EXPECT_VEC3_NEAR(NearestSegmentPointToRay({3, 1, 0}, {3, 1, 0}, o, d), 3, 1, 0, 1e-6f);
}

} // namespace
