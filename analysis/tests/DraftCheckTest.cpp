/*
 * Checks how the facets of a moulded part are shared between two mould halves and what draft angle
 * each one gets, comparing the results with closed-form angles and areas. Small meshes are built
 * here or taken from the draft shapes, optionally cut at the parting plane, and passed to
 * AssignFacesToHalves; the resulting facets then go to SummarizeDraftCheck for a status. Half 0 is
 * A, above y = 0, and half 1 is B, below it. Some tests make these calls directly, while others go
 * through a PreviewState, where SetGenerationResult has to come before EnsureDraftData can fill a
 * cache. Several expectations rest on the order in which the shapes emit their triangles.
 */
#include "analysis/DraftCheck.h"

#include <cmath>

#include <gtest/gtest.h>

#include "analysis/PreviewState.h"
#include "analysis/tests/DraftShapes.h"
#include "geometry/Mesh.h"

namespace {

constexpr double kDeg = 3.14159265358979323846 / 180.0;

// A closed surface with outward winding as a render array (flat normals).
struct RenderMesh {
    // Six floats per vertex, position then normal, which is why the tests use a stride of 6 and
    // read a vertex's height at offset 1.
    std::vector<float> vertices;
    std::vector<uint32_t> triangles;
};

RenderMesh Flat(const IndexedMesh& mesh) {
    const TriMesh m = TriMesh::FromIndexedWithFaceNormals(mesh);
    return {m.vertexData, m.indices};
}

// Sums half the length of the cross product of two edges per triangle. The stride counts floats
// per vertex and the stored normals are not read, so the result stays independent of them. An
// empty index list gives 0, and one or two leftover indices at the end are ignored.
double AreaOf(const std::vector<float>& v, const std::vector<uint32_t>& t, size_t stride) {
    double area = 0;
    for (size_t i = 0; i + 2 < t.size(); i += 3) {
        const float* a = &v[t[i] * stride];
        const float* b = &v[t[i + 1] * stride];
        const float* c = &v[t[i + 2] * stride];
        const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, w[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        const double x = u[1] * w[2] - u[2] * w[1], y = u[2] * w[0] - u[0] * w[2], z = u[0] * w[1] - u[1] * w[0];
        area += 0.5 * std::sqrt(x * x + y * y + z * z);
    }
    return area;
}

// A square double frustum: half-width b at y = 0, b − h·tan(α) at y = ±h, so every
// side wall leans α away from the pull of its half; top and bottom caps.
IndexedMesh DoubleFrustum(double alphaDeg, float b = 10.0f, float h = 3.0f) {
    // For α = 5, b = 10 and h = 3 the cap half-width is 10 − 3·0.0875 = 9.74. A negative α makes
    // the caps wider than the middle (10.21 at −4), which turns the walls into undercuts. h·tan(α)
    // has to stay below b or the ring collapses or turns over.
    const float top = b - h * float(std::tan(alphaDeg * kDeg));
    IndexedMesh m;
    // Corners go round the square in one direction, so corners k and (k + 1) % 4 bound one side
    // wall. The quads below rely on that, and on the three rings being added from bottom to top.
    auto ring = [&](float y, float s) {
        for (auto [x, z] : {std::pair{-s, -s}, {s, -s}, {s, s}, {-s, s}}) m.vertices.insert(m.vertices.end(), {x, y, z});
    };
    ring(-h, top);  // 0..3
    ring(0, b);     // 4..7
    ring(h, top);   // 8..11
    // Splits the quad along its a–c diagonal into two triangles with the same winding. The corner
    // order therefore decides which way both normals face; reversing it would turn a draft of +α
    // into −α.
    auto quad = [&](uint32_t a, uint32_t b2, uint32_t c, uint32_t d) {
        m.indices.insert(m.indices.end(), {a, b2, c, a, c, d});
    };
    // Triangle order matters to the tests: 0 to 7 are the lower walls, 8 to 15 the upper walls, 16
    // and 17 the top, 18 and 19 the bottom. That makes 20 facets, with the first 8 expected in
    // half B and the next 8 in half A.
    for (uint32_t lower : {0u, 4u})
        for (uint32_t k = 0; k < 4; ++k) {
            const uint32_t k2 = (k + 1) % 4;
            quad(lower + k, lower + 4 + k, lower + 4 + k2, lower + k2);
        }
    quad(8, 11, 10, 9);  // top, facing +y
    quad(0, 1, 2, 3);    // bottom, facing −y
    return m;
}

// The two lists run in parallel, indexed by half: entry 0 is A and entry 1 is B, the same numbers
// that DraftFacet::half reports.
struct Halves {
    std::vector<std::vector<float>> positions;
    std::vector<std::vector<uint32_t>> triangles;
};

// Half A fills y 0..40, half B y −40..0, as closed boxes around the part.
Halves BoxHalves() {
    Halves h;
    // The boxes meet at y = 0, so A's bottom face and B's top face lie on the same plane. The tie
    // test needs exactly this, and reversing the pair would exchange the two half numbers. At ±50
    // in x and z they reach well past the parts used here.
    for (auto [lo, hi] : {std::pair{-0.0f, 40.0f}, std::pair{-40.0f, 0.0f}}) {
        const IndexedMesh box = MakeBoxMeshIndexed({-50, lo, -50}, {50, hi, 50});
        h.positions.push_back(box.vertices);
        h.triangles.push_back(box.indices);
    }
    return h;
}

// The middle ring of this frustum lies on y = 0, so no triangle crosses the parting plane and the
// part can be assigned without being cut first. The angles cover a usual draft, vertical walls, an
// undercut and a steep lean.
TEST(DraftCheck, WallDraftsOfDoubleFrustaAgainstClosedForms) {
    const Halves halves = BoxHalves();
    for (double alpha : {5.0, 0.0, -4.0, 30.0}) {
        const RenderMesh part = Flat(DoubleFrustum(alpha));
        // Starts at −1 so that the later check for 0 also proves the count was written.
        int32_t noHit = -1;
        const std::vector<DraftFacet> facets =
            AssignFacesToHalves(part.vertices, part.triangles, halves.positions, halves.triangles, {},
                                DraftCheckSettings(), &noHit);
        ASSERT_EQ(facets.size(), 20u) << alpha;
        EXPECT_EQ(noHit, 0);
        double area = 0;
        for (size_t i = 0; i < facets.size(); ++i) {
            const DraftFacet& f = facets[i];
            // Keys are triangle numbers counted from 1, so facet i of an unbroken mesh has key i +
            // 1.
            EXPECT_EQ(f.key, int32_t(i + 1));
            area += f.area;
            if (i < 8) {  // lower walls: half B
                EXPECT_EQ(f.half, 1) << alpha << " facet " << i;
                EXPECT_NEAR(f.angleDeg, alpha, 1e-3) << alpha;
            } else if (i < 16) {
                EXPECT_EQ(f.half, 0) << alpha << " facet " << i;
                EXPECT_NEAR(f.angleDeg, alpha, 1e-3) << alpha;
            } else {  // top and bottom faces both +90, each in its own half
                EXPECT_NEAR(f.angleDeg, 90.0, 1e-3);
                EXPECT_EQ(f.half, i < 18 ? 0 : 1);
            }
        }
        // The facet areas have to add up to the surface of the mesh, so a facet that is lost,
        // counted twice or wrongly measured shows up here even if its angle is right.
        EXPECT_NEAR(area, AreaOf(part.vertices, part.triangles, 6), 1e-3);
    }
}

TEST(DraftCheck, WallsCrossingThePartingPlaneAreCutWithSharedVerticesAndAreaKept) {
    // A 20 × 6 × 10 box through y = 0: area 760 mm².
    const RenderMesh part = Flat(MakeBoxMeshIndexed({-10, -3, -5}, {10, 3, 5}));
    std::vector<float> v;
    std::vector<uint32_t> t;
    // The plane normal has length 2, so the checks below also cover a direction that is not
    // normalised. The last argument is the distance within which a vertex counts as lying on the
    // plane.
    SplitMeshAtPlane(part.vertices, part.triangles, {0, 2, 0}, 0.0f, v, t, 1e-5f);
    EXPECT_GT(t.size(), part.triangles.size());
    EXPECT_NEAR(AreaOf(v, t, 6), 760.0, 1e-3);
    for (size_t i = 0; i < t.size(); i += 3) {
        // Finds the lowest and highest corner of the triangle. Touching the plane from one side is
        // fine; being more than the tolerance beyond it on both sides means the cut missed this
        // triangle.
        float lo = 1e9f, hi = -1e9f;
        for (int k = 0; k < 3; ++k) {
            lo = std::min(lo, v[t[i + k] * 6 + 1]);
            hi = std::max(hi, v[t[i + k] * 6 + 1]);
        }
        EXPECT_FALSE(lo < -1e-5f && hi > 1e-5f) << "triangle " << i / 3 << " still straddles";
    }
    // Cut vertices lie on the plane and are shared: one per crossing edge position.
    size_t onPlane = 0;
    // New vertices are expected after the original ones, so counting starts at the original vertex
    // count. Inserting them elsewhere, or reordering the originals, would break this loop.
    for (size_t i = part.vertices.size() / 6; i < v.size() / 6; ++i) {
        EXPECT_FLOAT_EQ(v[i * 6 + 1], 0.0f);
        ++onPlane;
    }
    // The four vertical box edges (shared by neighbouring faces) and one diagonal per side face.
    EXPECT_EQ(onPlane, 8u);
    const Halves halves = BoxHalves();
    const std::vector<DraftFacet> facets =
        AssignFacesToHalves(v, t, halves.positions, halves.triangles, {}, DraftCheckSettings(), nullptr);
    double area = 0;
    // A box has vertical walls and flat caps, so after the cut a facet can have a draft of 0° or
    // +90° and nothing between. A piece given to the wrong half would turn a cap's +90° into −90°.
    for (const DraftFacet& f : facets) {
        area += f.area;
        EXPECT_TRUE(std::fabs(f.angleDeg) < 1e-3 || std::fabs(f.angleDeg - 90.0f) < 1e-3) << f.angleDeg;
    }
    EXPECT_NEAR(area, 760.0, 1e-3);

    // A triangle on the plane within eps is copied, not cut.
    const std::vector<float> flat = {0, 0, 0, 0, 1, 0, 1, 4e-6f, 0, 0, 1, 0, 0, -4e-6f, 1, 0, 1, 0};
    // Heights of 0, 4e-6 and −4e-6 all lie within the 1e-5 tolerance, although two of them are on
    // opposite sides. v and t still hold the box from the first cut, so the checks also require
    // the outputs to be replaced and not appended to.
    SplitMeshAtPlane(flat, {0, 1, 2}, {0, 1, 0}, 0.0f, v, t, 1e-5f);
    EXPECT_EQ(t, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(v, flat);
}

TEST(DraftCheck, TiesAtThePartingPlaneGoToTheHalfTheRayStartsIn) {
    // A facet at y = 2 facing down and one at y = −2 facing up: each ray meets both
    // halves' faces at y = 0 at one distance.
    const std::vector<float> v = {0, 2, 0, 0, -1, 0, 0, 2, 1, 0, -1, 0, 1, 2, 0, 0, -1, 0,
                                  0, -2, 0, 0, 1, 0, 1, -2, 0, 0, 1, 0, 0, -2, 1, 0, 1, 0};
    // The index order gives windings that agree with the stored normals: 0, 2, 1 faces −y and 3,
    // 5, 4 faces +y.
    const std::vector<uint32_t> t = {0, 2, 1, 3, 5, 4};
    const Halves halves = BoxHalves();
    const std::vector<DraftFacet> facets =
        AssignFacesToHalves(v, t, halves.positions, halves.triangles, {}, DraftCheckSettings(), nullptr);
    // Both rays travel 2 mm before meeting the two coincident faces, so distance cannot decide.
    // The facet at y = 2 starts inside A and the one at y = −2 inside B. Each normal points
    // against the pull of its own half, hence −90° for both.
    ASSERT_EQ(facets.size(), 2u);
    EXPECT_EQ(facets[0].half, 0);
    EXPECT_NEAR(facets[0].angleDeg, -90.0, 1e-3);  // a back-draft in half A
    EXPECT_EQ(facets[1].half, 1);
    EXPECT_NEAR(facets[1].angleDeg, -90.0, 1e-3);
}

TEST(DraftCheck, FacetsWithoutHitsAreClassedBySideAndInsideOutPartsMatch) {
    // With no halves passed in, all 20 rays miss. The facets are still returned with an angle, and
    // the half comes from the side of the parting plane: facet 0 is a lower wall and goes to B,
    // facet 10 an upper wall and goes to A.
    const RenderMesh part = Flat(DoubleFrustum(5.0));
    int32_t noHit = 0;
    const std::vector<DraftFacet> facets =
        AssignFacesToHalves(part.vertices, part.triangles, {}, {}, {}, DraftCheckSettings(), &noHit);
    ASSERT_EQ(facets.size(), 20u);
    EXPECT_EQ(noHit, 20);
    EXPECT_EQ(facets[0].half, 1);
    EXPECT_EQ(facets[10].half, 0);
    EXPECT_NEAR(facets[10].angleDeg, 5.0, 1e-3);

    // Cavity mode: the inside-out part gives the same facets.
    IndexedMesh frustum = DoubleFrustum(5.0);
    MouldedPart good;
    good.vertices = frustum.vertices;
    good.triangles = frustum.indices;
    MouldedPart inverted = good;
    // Swapping the last two corners of a triangle reverses its winding, so the whole surface faces
    // inwards while its positions stay the same. Without a correction in the cavity mesh the 5°
    // walls would come out as −5°.
    for (size_t i = 0; i < inverted.triangles.size(); i += 3) std::swap(inverted.triangles[i + 1], inverted.triangles[i + 2]);
    const Halves halves = BoxHalves();
    std::vector<std::vector<DraftFacet>> results;
    for (const MouldedPart& p : {good, inverted}) {
        std::vector<float> v, sv;
        std::vector<uint32_t> t, st;
        BuildCavityDraftMesh({p}, v, t);
        // Both variants have to weld to the frustum's 12 corners with six floats each. The
        // vertices are shared between faces here, unlike in the flat render mesh.
        EXPECT_EQ(v.size(), 12u * 6u);  // welded
        SplitMeshAtPlane(v, t, {0, 1, 0}, 0, sv, st, 1e-5f);
        results.push_back(AssignFacesToHalves(sv, st, halves.positions, halves.triangles, {}, DraftCheckSettings(), nullptr));
    }
    // The size check has to stop the test on failure, because the loop indexes both results with
    // one counter. Comparing facet by facet also requires the same triangle order from both
    // windings.
    ASSERT_EQ(results[0].size(), results[1].size());
    for (size_t i = 0; i < results[0].size(); ++i) {
        EXPECT_NEAR(results[0][i].angleDeg, results[1][i].angleDeg, 1e-4);
        EXPECT_EQ(results[0][i].half, results[1][i].half);
    }
    for (const DraftFacet& f : results[0])
        EXPECT_TRUE(std::fabs(f.angleDeg - 5.0f) < 1e-3 || std::fabs(f.angleDeg - 90.0f) < 1e-3) << f.angleDeg;
}

TEST(DraftCheck, HalfTrianglesWithIndicesOutOfRangeAreSkipped) {
    // One good triangle at y = 5 and one naming a vertex that does not exist.
    const std::vector<float> positions = {-10, 5, -10, 10, 5, -10, 0, 5, 10};
    // Three positions exist, so index 7 in the second triangle points past the end. The triangle
    // has to be dropped while the grid is built, before a ray cast could read that vertex.
    const std::vector<uint32_t> triangles = {0, 1, 2, 0, 1, 7};
    HalfTriangleGrid grid;
    BuildHalfTriangleGrid(grid, &positions, &triangles);
    size_t listed = 0;
    // Counts the entries over all cells: one entry means the good triangle is listed once and the
    // broken one nowhere.
    for (const auto& cell : grid.cells) listed += cell.size();
    EXPECT_EQ(listed, 1u);
    float t = 0;
    int32_t tri = -1;
    // The ray starts at the origin and meets the triangle at y = 5, so t is a distance along the
    // unit direction. The reported triangle number counts from 0, unlike the keys of facets.
    ASSERT_TRUE(RayCastHalfGrid(grid, {0, 0, 0}, {0, 1, 0}, 0.0f, t, &tri));
    EXPECT_NEAR(t, 5.0f, 1e-5f);
    EXPECT_EQ(tri, 0);
    EXPECT_FALSE(RayCastHalfGrid(grid, {0, 0, 0}, {0, -1, 0}, 0.0f, t));
    // On a miss t is set to 1e30 and does not keep the 5 from the cast before, so a caller
    // comparing distances between halves sees a miss as farther away.
    EXPECT_FLOAT_EQ(t, 1e30f);
    HalfTriangleGrid empty;
    // Missing positions still give a grid with one cell, which a ray can be cast against and
    // simply misses.
    BuildHalfTriangleGrid(empty, nullptr, &triangles);
    EXPECT_EQ(empty.cells.size(), 1u);
    EXPECT_FALSE(RayCastHalfGrid(empty, {0, 0, 0}, {0, 1, 0}, 0.0f, t));
}

TEST(DraftCheck, SummaryBandsGateAndStatus) {
    // A DraftFacet is filled as angle, area, key, half: one vertical facet of 10 mm² in half A.
    // Its 0° sits right on a threshold of 0, which is what the cases below make use of.
    const std::vector<DraftFacet> wall = {{0.0f, 10.0f, 1, 0}};
    struct Case {
        double fail, warn;
        int status, fails, warns, passes;
    };
    // The comparisons are strict. At 0° the facet fails below 0.5, only warns when fail is 0 and
    // warn is 2, and passes when both are 0. In the last case fail is 3 and warn 1, and the facet
    // counts as a failure and not also as a warning. Status 0 is pass, 1 warning, 2 fail.
    for (const Case& c : {Case{0.5, 2.0, 2, 1, 0, 0}, Case{0.0, 2.0, 1, 0, 1, 0}, Case{0.0, 0.0, 0, 0, 0, 1},
                          Case{3.0, 1.0, 2, 1, 0, 0}}) {
        // The arguments are the fail and warn limits in degrees, the back-draft margin, whether
        // the gate is a percentage, and the gate itself. A gate of 0 lets the smallest failing
        // area count.
        const DraftCheckSettings s = DraftSettingsFromCard(c.fail, c.warn, 0.1, true, 0.0);
        const DraftCheckSummary sum = SummarizeDraftCheck(wall, s);
        EXPECT_EQ(sum.status, c.status) << c.fail << " " << c.warn;
        EXPECT_EQ(sum.failCount, c.fails);
        EXPECT_EQ(sum.warnCount, c.warns);
        EXPECT_EQ(sum.passCount, c.passes);
    }
    // Warn raised to fail: nothing warns.
    EXPECT_FLOAT_EQ(DraftSettingsFromCard(3, 1, 0.1, true, 0).warnBelowDeg, 3.0f);
    // Limits above 45° are brought down to 45, and a negative margin or gate becomes 0.
    EXPECT_FLOAT_EQ(DraftSettingsFromCard(99, 99, -1, true, -5).failBelowDeg, 45.0f);
    EXPECT_FLOAT_EQ(DraftSettingsFromCard(99, 99, -1, true, -5).backDraftEpsDeg, 0.0f);
    EXPECT_FLOAT_EQ(DraftSettingsFromCard(99, 99, -1, true, -5).minSignificantArea, 0.0f);

    // Gates: 2 mm² failing of 100 mm².
    const std::vector<DraftFacet> facets = {{-1.0f, 2.0f, 1, 0}, {1.0f, 8.0f, 2, 0}, {10.0f, 90.0f, 3, 1}};
    // Facet by facet: −1° on 2 mm² fails and is also a back-draft, being below −0.1°; 1° on 8 mm²
    // warns; 10° on 90 mm² passes. The total is 100 mm², which makes percentages and mm² the same
    // number.
    DraftCheckSettings s = DraftSettingsFromCard(0.5, 2.0, 0.1, true, 0.0);
    DraftCheckSummary sum = SummarizeDraftCheck(facets, s);
    EXPECT_EQ(sum.status, 2);
    EXPECT_EQ(sum.backDraftCount, 1);
    EXPECT_FLOAT_EQ(sum.minDraftDeg, -1.0f);
    EXPECT_FLOAT_EQ(sum.totalArea, 100.0f);
    s.minSignificantArea = 5.0f;  // 5 % of 100: the 2 mm² fail is below it, the 8 mm² warn is not
    sum = SummarizeDraftCheck(facets, s);
    EXPECT_EQ(sum.status, 1);
    EXPECT_TRUE(sum.failBelowGate);
    EXPECT_FALSE(sum.warnBelowGate);
    EXPECT_FLOAT_EQ(sum.gateArea, 5.0f);
    // The gate is now read as mm². At 9 it lies above both the 2 mm² failure and the 8 mm²
    // warning, so neither affects the status, though both flags still report that something was
    // found.
    s.areaIsPercent = false;
    s.minSignificantArea = 9.0f;
    sum = SummarizeDraftCheck(facets, s);
    EXPECT_EQ(sum.status, 0);
    EXPECT_TRUE(sum.failBelowGate && sum.warnBelowGate);
    // An empty list gives the largest possible draft as its minimum, not 0, which would read as a
    // failure.
    EXPECT_FLOAT_EQ(SummarizeDraftCheck({}, s).minDraftDeg, 90.0f);
    EXPECT_STREQ(DraftStatusWord(1), "WARNING");
}

TEST(DraftCheck, CachesAreReusedUntilTheNextHandOver) {
    // A new state has neither halves nor a shot, so there is nothing to build from and the call
    // returns false.
    PreviewState state;
    EXPECT_FALSE(EnsureDraftData(state, false));  // no halves
    const Halves halves = BoxHalves();
    std::vector<TriMesh> halfMeshes(2);
    for (size_t h = 0; h < 2; ++h) {
        halfMeshes[h].positions = halves.positions[h];
        halfMeshes[h].indices = halves.triangles[h];
    }
    TriMesh shot = TriMesh::FromIndexedWithFaceNormals(DoubleFrustum(5.0));
    GenerationResultView view;
    view.shotMesh = &shot;
    view.shotVolume = 1.0;
    state.SetGenerationResult(halfMeshes, view, {});
    // The flag chooses the source: true asks for the part meshes, false for the shot. A hand-over
    // with a shot alone therefore satisfies just the second request, whose result goes into
    // draftCaches[0].
    EXPECT_FALSE(EnsureDraftData(state, true));  // no parts captured
    ASSERT_TRUE(EnsureDraftData(state, false));
    EXPECT_EQ(state.draftCaches[0].facets.size(), 20u);
    // Reused: a change of the halves does not reach the cache.
    state.halfIndices[0].clear();
    // Editing the indices directly bypasses SetGenerationResult, the call that drops the caches.
    // Code that changes the halves in place must not expect new facets from EnsureDraftData.
    ASSERT_TRUE(EnsureDraftData(state, false));
    EXPECT_EQ(state.draftCaches[0].facets.size(), 20u);
    // The caches are emptied by the hand-over itself, before anyone asks for data again, so facets
    // of the previous shot cannot be shown beside the new result.
    state.SetGenerationResult(halfMeshes, GenerationResultView(), {});
    EXPECT_TRUE(state.draftCaches[0].facets.empty());
    EXPECT_FALSE(EnsureDraftData(state, false));  // no shot now
}

// The shot of a hand-over over the two box halves.
void HandOverShot(PreviewState& state, const IndexedMesh& part) {
    const draftshapes::BoxHalves halves;
    const TriMesh shot = TriMesh::FromIndexedWithFaceNormals(part);
    GenerationResultView view;
    // The view holds a plain pointer to a local mesh, so it is valid just until this function
    // returns.
    view.shotMesh = &shot;
    view.shotVolume = 1.0;
    state.SetGenerationResult(halves.meshes, view, {});
}

TEST(DraftCheck, FrustumWallsCutAtThePartingPlaneLeanOppositeWaysInTheTwoHalves) {
    const float b = 10.0f, h = 3.0f;
    for (double alpha : {5.0, 0.0, -3.0}) {
        PreviewState state;
        // Here the walls run straight through y = 0 with one slope, unlike the double frustum, so
        // they are cut at the plane. The same lean is then draft for one half and undercut for the
        // other.
        const IndexedMesh part = draftshapes::CrossingFrustum(alpha, b, h);
        HandOverShot(state, part);
        ASSERT_TRUE(EnsureDraftData(state, false)) << alpha;
        const DraftDataCache& cache = state.draftCaches[0];
        // The cut: every new vertex lies on the plane, no two at one place.
        const size_t original = TriMesh::FromIndexedWithFaceNormals(part).vertexData.size() / 6;
        // Collects the positions added by the cut and compares each with those before it. Two
        // vertices closer than 1e-4 in both x and z would mean that neighbouring triangles got
        // separate copies of one cut point.
        std::vector<std::array<float, 3>> cut;
        for (size_t v = original; v < cache.vertices.size() / 6; ++v) {
            EXPECT_FLOAT_EQ(cache.vertices[v * 6 + 1], 0.0f) << alpha;
            const std::array<float, 3> p{cache.vertices[v * 6], 0.0f, cache.vertices[v * 6 + 2]};
            for (const auto& q : cut) EXPECT_FALSE(std::fabs(p[0] - q[0]) < 1e-4f && std::fabs(p[2] - q[2]) < 1e-4f);
            cut.push_back(p);
        }
        EXPECT_EQ(cut.size(), 8u) << alpha;  // four corners and four face diagonals
        // Walls: +α above the plane (half A), −α below (half B); caps +90 in their half.
        const double slant = h / std::cos(alpha * draftshapes::kPi / 180.0);
        const double d = h * std::tan(alpha * draftshapes::kPi / 180.0);
        // Each wall half is a trapezoid: mean width 2b ∓ d times the slant length, four times
        // over. For α = 5, d is 0.262 and the slant 3.011, so the upper walls come to 237.8 mm²
        // and the lower ones to 244.1 mm².
        const double upper = 4.0 * (2.0 * b - d) * slant, lower = 4.0 * (2.0 * b + d) * slant;
        std::array<double, 2> wallArea{0, 0};
        double total = 0;
        for (const DraftFacet& f : cache.facets) {
            // Keys count from 1, so key k starts at index (k − 1)·3 of the cut mesh's triangles.
            const uint32_t* t = &cache.triangles[size_t(f.key - 1) * 3];
            const double cy = (cache.vertices[t[0] * 6 + 1] + cache.vertices[t[1] * 6 + 1] + cache.vertices[t[2] * 6 + 1]) / 3.0;
            total += f.area;
            // Cap triangles have their centre at ±h. Wall pieces reach down or up to y = 0 after
            // the cut, so their centres stay clear of ±h and this test separates the two kinds.
            if (std::fabs(std::fabs(cy) - h) < 1e-4) {
                EXPECT_EQ(f.half, cy > 0 ? 0 : 1);
                EXPECT_NEAR(f.angleDeg, 90.0, 1e-3);
                continue;
            }
            EXPECT_EQ(f.half, cy > 0 ? 0 : 1) << alpha << " at y " << cy;
            EXPECT_NEAR(f.angleDeg, cy > 0 ? alpha : -alpha, 2e-3) << alpha;
            wallArea[size_t(f.half)] += f.area;
        }
        EXPECT_NEAR(wallArea[0], upper, 1e-3 * upper) << alpha;
        EXPECT_NEAR(wallArea[1], lower, 1e-3 * lower) << alpha;
        const double caps = std::pow(2.0 * (b - d), 2) + std::pow(2.0 * (b + d), 2);
        EXPECT_NEAR(total, upper + lower + caps, 1e-3 * total);
        EXPECT_EQ(cache.noHitCount, 0);
    }
}

TEST(DraftCheck, LipPlateAreasPerBandAgainstClosedForms) {
    const draftshapes::LipPlate plate{1.0};
    PreviewState state;
    HandOverShot(state, plate.Mesh());
    ASSERT_TRUE(EnsureDraftData(state, false));
    // Four surface groups with known drafts: the underside at −90°, the rim at 0°, the walls at 1°
    // and the caps at +90°. Moving the limits shifts whole groups between bands.
    const double U = plate.UndersideArea(), R = plate.RimArea(), W = plate.WallArea(), C = plate.CapArea();
    struct Case {
        double fail, warn;
        double failArea, warnArea;
        int status;
    };
    // With limits 0 and 0.5 the underside alone is below 0, the rim's 0° falls in the warning band
    // and the 1° walls pass. With both limits at 2 there is no warning band left, so walls, rim
    // and underside fail together.
    const Case cases[] = {
        {0.5, 2.0, U + R, W, 2},   // card defaults: underside and rim fail, the 1° walls warn
        {0.0, 0.5, U, R, 2},       // the rim's 0° is not below 0: it warns
        {2.0, 2.0, U + R + W, 0, 2},
    };
    for (const Case& c : cases) {
        const DraftCheckSettings s = DraftSettingsFromCard(c.fail, c.warn, 0.1, false, 0.0);
        const DraftCheckSummary sum = SummarizeDraftCheck(state.draftCaches[0].facets, s);
        EXPECT_EQ(sum.status, c.status);
        EXPECT_NEAR(sum.failArea, c.failArea, 1e-4 * (U + R + W + C)) << c.fail << " " << c.warn;
        EXPECT_NEAR(sum.warnArea, c.warnArea, 1e-4 * (U + R + W + C)) << c.fail << " " << c.warn;
        EXPECT_NEAR(sum.totalArea, U + R + W + C, 1e-4 * (U + R + W + C));
        EXPECT_FLOAT_EQ(sum.minDraftDeg, -90.0f);
        // Adds up the back-draft by hand, with the same 0.1° margin as the settings. It has to
        // match the underside whatever limits the case uses, since those do not change the angles.
        double backDraft = 0;
        for (const DraftFacet& f : state.draftCaches[0].facets)
            if (f.angleDeg < -0.1f) {
                backDraft += f.area;
                EXPECT_EQ(f.half, 0);  // under the lip, above the parting plane
            }
        EXPECT_NEAR(backDraft, U, 1e-4 * U);
    }
    // A gate (mm²) just above the failing area: the failure is below it, and the larger
    // warning area above it makes the status WARNING.
    const DraftCheckSettings gated = DraftSettingsFromCard(0.5, 2.0, 0.1, false, U + R + 1.0);
    const DraftCheckSummary sum = SummarizeDraftCheck(state.draftCaches[0].facets, gated);
    // Precondition for the status below: if the walls were smaller than the gate, the warning
    // would be dropped as well and the status would be 0.
    ASSERT_GT(W, U + R + 1.0);
    EXPECT_TRUE(sum.failBelowGate);
    EXPECT_FALSE(sum.warnBelowGate);
    EXPECT_EQ(sum.status, 1);
}

TEST(DraftCheck, ManyFacetsComeOutInTriangleOrderWithBrokenTrianglesLeftOut) {
    // The double frustum's faces split four times into 4⁴ flat pieces each, with a
    // repeated corner after every 97th triangle and an index past the vertices after
    // every 151st; only half A is there, so the facets below the plane hit nothing.
    const RenderMesh coarse = Flat(draftshapes::DoubleFrustum(5.0));
    // Nine floats per triangle, corner after corner, without normals or shared vertices. This
    // makes the splitting below a matter of positions alone.
    std::vector<std::array<float, 9>> tris;
    for (size_t i = 0; i < coarse.triangles.size(); i += 3) {
        std::array<float, 9> t;
        for (int k = 0; k < 3; ++k)
            for (int a = 0; a < 3; ++a) t[size_t(3 * k + a)] = coarse.vertices[coarse.triangles[i + size_t(k)] * 6 + size_t(a)];
        tris.push_back(t);
    }
    for (int level = 0; level < 4; ++level) {
        std::vector<std::array<float, 9>> finer;
        for (const auto& t : tris) {
            auto mid = [&](int a, int b) {
                return std::array<float, 3>{(t[3 * a] + t[3 * b]) / 2, (t[3 * a + 1] + t[3 * b + 1]) / 2, (t[3 * a + 2] + t[3 * b + 2]) / 2};
            };
            const std::array<float, 3> p0{t[0], t[1], t[2]}, p1{t[3], t[4], t[5]}, p2{t[6], t[7], t[8]};
            const auto m01 = mid(0, 1), m12 = mid(1, 2), m20 = mid(2, 0);
            // Three corner pieces and the middle one, in the winding of their parent, so normals
            // keep pointing outwards through all four levels.
            for (const auto& q : {std::array{p0, m01, m20}, {m01, p1, m12}, {m20, m12, p2}, {m01, m12, m20}})
                finer.push_back({q[0][0], q[0][1], q[0][2], q[1][0], q[1][1], q[1][2], q[2][0], q[2][1], q[2][2]});
        }
        tris = finer;
    }
    std::vector<float> v;
    std::vector<uint32_t> t;
    // One entry per triangle in t, broken ones included, so that entry i belongs to key i + 1.
    // Each push to t needs a push to both lists.
    std::vector<bool> usable;
    std::vector<bool> below;
    for (size_t i = 0; i < tris.size(); ++i) {
        const uint32_t base = uint32_t(v.size() / 6);
        const float* p = tris[i].data();
        const double ux = p[3] - p[0], uy = p[4] - p[1], uz = p[5] - p[2], wx = p[6] - p[0], wy = p[7] - p[1], wz = p[8] - p[2];
        // The normal keeps the length of the cross product, twice the triangle's area, and is not
        // scaled to 1. The expected 5° and 90° must come out regardless.
        const float nx = float(uy * wz - uz * wy), ny = float(uz * wx - ux * wz), nz = float(ux * wy - uy * wx);
        for (int k = 0; k < 3; ++k) v.insert(v.end(), {p[3 * k], p[3 * k + 1], p[3 * k + 2], nx, ny, nz});
        t.insert(t.end(), {base, base + 1, base + 2});
        usable.push_back(true);
        below.push_back(p[1] + p[4] + p[7] < 0.0f);
        // The period counts source triangles, not entries in t. Source triangle 96 has key 97, the
        // repeated corner behind it takes key 98, and source triangle 97 gets key 99. A skipped
        // triangle thus leaves a gap in the keys and does not shift the later ones.
        if (i % 97 == 96) {
            t.insert(t.end(), {base, base, base + 1});
            usable.push_back(false);
            below.push_back(false);
        }
        if (i % 151 == 150) {
            t.insert(t.end(), {base, base + 1, 1000000u});
            usable.push_back(false);
            below.push_back(false);
        }
    }
    ASSERT_GT(t.size() / 3, 5000u);
    const draftshapes::BoxHalves halves;
    int32_t noHit = -1;
    const std::vector<DraftFacet> facets = AssignFacesToHalves(v, t, {halves.positions[0]}, {halves.triangles[0]}, {},
                                                               DraftCheckSettings(), &noHit);
    std::vector<int32_t> keys;
    int32_t expectedNoHit = 0;
    for (size_t i = 0; i < usable.size(); ++i)
        if (usable[i]) {
            keys.push_back(int32_t(i + 1));
            if (below[i]) ++expectedNoHit;
        }
    ASSERT_EQ(facets.size(), keys.size());
    EXPECT_EQ(noHit, expectedNoHit);
    for (size_t i = 0; i < facets.size(); ++i) {
        // A wrong key stops the test, since the key is used right after to look up the side.
        // Facets without a hit still get half 1 from their position, although no mesh for that
        // half was given.
        ASSERT_EQ(facets[i].key, keys[i]);
        const bool low = below[size_t(keys[i] - 1)];
        EXPECT_EQ(facets[i].half, low ? 1 : 0);
        EXPECT_TRUE(std::fabs(facets[i].angleDeg - 5.0f) < 1e-3f || std::fabs(facets[i].angleDeg - 90.0f) < 1e-3f)
            << facets[i].angleDeg;
    }
}

}  // namespace
