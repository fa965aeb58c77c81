/*
 * Checks the mould separation test from the face sweep up to the printed report. Most cases build
 * a shot from boxes, cut it out of a two-part block with Moulded, and pass the resulting page to
 * RunSeparation, comparing overlap volumes, region counts and verdicts with values worked out by
 * hand from box sizes. Some cases add or erase entries in the page's draft cache after Moulded has
 * filled it, to reach face patches that the boxes do not give. The report and verdict cases fill a
 * result record directly and need no geometry.
 */
#include "analysis/SeparationTest.h"

#include <cmath>

#include <gtest/gtest.h>

#include "analysis/DraftCheck.h"
#include "analysis/PreviewState.h"
#include "analysis/SeparationShape.h"
#include "geometry/MeshBooleans.h"

namespace {

IndexedMesh Box(glm::vec3 lo, glm::vec3 hi) { return MakeBoxMeshIndexed(lo, hi); }

// A 40 × 10 × 20 block through the parting plane; lips stick out of its walls.
IndexedMesh Block() { return Box({-20, -5, -10}, {20, 5, 10}); }

// A lone body is returned as it is and takes no part in a boolean. The union is checked with
// EXPECT, so when it fails the test is marked failed but carries on with whatever the output
// holds.
IndexedMesh Shot(std::vector<IndexedMesh> bodies) {
    if (bodies.size() == 1) return bodies[0];
    IndexedMesh out;
    std::string message;
    EXPECT_TRUE(MeshUnion(bodies, out, message)) << message;
    return out;
}

// The shot in a mould block 100 × 80 × 100 cut at y = 0: half A above, half B below,
// each the block's half minus the shot. An open half loses one triangle.
PreviewState Moulded(const IndexedMesh& shot, bool openA = false, bool openB = false) {
    std::vector<TriMesh> halves;
    for (int side = 0; side < 2; ++side) {
        IndexedMesh half;
        std::string message;
        EXPECT_TRUE(MeshDifference(side == 0 ? Box({-50, 0, -50}, {50, 40, 50}) : Box({-50, -40, -50}, {50, 0, 50}),
                                   shot, half, message))
            << message;
        // Dropping the last three indices removes one triangle and leaves a hole in the half's
        // surface, while its vertices stay as they were.
        if ((side == 0 && openA) || (side == 1 && openB)) half.indices.resize(half.indices.size() - 3);
        TriMesh m;
        m.positions = half.vertices;
        m.indices = half.indices;
        halves.push_back(m);
    }
    // The view holds just the address of this mesh, so the mesh has to be alive when
    // SetGenerationResult reads the view.
    const TriMesh shotMesh = TriMesh::FromIndexedWithFaceNormals(shot);
    GenerationResultView view;
    view.shotMesh = &shotMesh;
    view.shotVolume = MeshVolume(shot);
    PreviewState state;
    state.SetGenerationResult(halves, view, {});
    // Fills draftCaches[0], the whole-shot facets. The runs take the page as const, so the cache
    // has to exist before they start. The cavity cache, draftCaches[1], is left unbuilt here; a
    // test that wants it sets the page's parts and calls EnsureDraftData with true.
    EXPECT_TRUE(EnsureDraftData(state, false));
    return state;
}

// Sums a · (b × c) over the triangles, six times the signed volume of the tetrahedron each one
// forms with the origin, and divides by 6. The sum equals the enclosed volume when the mesh is
// closed, and it is positive when the triangles are wound outward, so comparing it with a positive
// number checks the winding too.
double SignedVolume(const IndexedMesh& m) {
    double v = 0;
    for (size_t t = 0; t + 2 < m.indices.size(); t += 3) {
        const float* a = &m.vertices[3 * m.indices[t]];
        const float* b = &m.vertices[3 * m.indices[t + 1]];
        const float* c = &m.vertices[3 * m.indices[t + 2]];
        v += a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0]);
    }
    return v / 6.0;
}

TEST(Separation, ExtrudedPatchesAreClosedSolidsOfPrismVolume) {
    // A 4 × 3 rectangle in y = 0 facing −y (two triangles) and a stray triangle
    // naming a missing vertex.
    const std::vector<float> v = {0, 0, 0, 0, -1, 0, 4, 0, 0, 0, -1, 0, 4, 0, 3, 0, -1, 0, 0, 0, 3, 0, -1, 0};
    // Each vertex is six floats, position then normal, so v holds indices 0 to 3. The first two
    // triangles have area 6 each, 12 together; the third names vertex 9 and must add nothing
    // although the mask selects it.
    const std::vector<uint32_t> t = {0, 1, 2, 0, 2, 3, 0, 2, 9};
    struct Case {
        std::array<float, 3> sweep, offset;
        double volume;
    };
    // Volume = area × the sweep's normal component beyond the start offset; shear keeps it.
    for (const Case& c : {Case{{0, -10, 0}, {0, 0, 0}, 120.0}, Case{{0, 10, 0}, {0, 0.5f, 0}, 114.0},
                          Case{{3, -10, 2}, {0, 0, 0}, 120.0}, Case{{0, -2, 0}, {0, -1, 0}, 12.0}}) {
        // The offset moves the start of the sweep and leaves its end in place: 12 × (10 − 0.5) =
        // 114 in the second case, 12 × (2 − 1) = 12 in the last. The second case sweeps against
        // the patch's normal and still expects a positive volume, so the solid must be wound
        // outward for either direction.
        const IndexedMesh solid = ExtrudeFacePatch(v, t, {1, 1, 1}, c.sweep, c.offset);
        // The two triangles share their corners: four points, once at the start and once at the
        // end of the sweep, three floats each, 24 in all. The diagonal between the triangles is an
        // inner edge and gets no wall.
        EXPECT_EQ(solid.vertices.size(), 4u * 2 * 3);
        EXPECT_EQ(solid.indices.size(), 3u * (4 + 8));  // two caps of 2, four walls of 2
        EXPECT_NEAR(SignedVolume(solid), c.volume, 1e-3);
        const WatertightResult closed = CheckWatertight(solid);
        EXPECT_TRUE(closed.ok) << closed.message;
        // The solid has to be closed as built, not after the check has mended it.
        EXPECT_FALSE(closed.repaired);
    }
    // Only the selected triangle; nothing at all from empty input.
    EXPECT_NEAR(SignedVolume(ExtrudeFacePatch(v, t, {0, 1, 0}, {0, 5, 0}, {0, 0, 0})), 30.0, 1e-3);
    // With no vertices, every index in t is out of range; the mask is also shorter than the
    // triangle list.
    EXPECT_TRUE(ExtrudeFacePatch({}, t, {1, 1}, {0, 1, 0}, {0, 0, 0}).IsEmpty());
    EXPECT_TRUE(ExtrudeFacePatch(v, {}, {}, {0, 1, 0}, {0, 0, 0}).IsEmpty());
}

TEST(Separation, HalvesBelongToTheSideOfTheirMeanY) {
    // The mean runs over the vertices, not over the index corners: the first half has y values 1
    // and −1, mean 0, and 0 counts as side 0, whereas its corners 0, 1, 1 would give −1/3. The
    // second has mean (−3 + 1) / 2 = −1, side 1. An empty half falls to side 0, and the result is
    // as long as the index lists, so the fourth entry gives none.
    const std::vector<std::vector<float>> pos = {{0, 1, 0, 0, -1, 0}, {0, -3, 0, 0, 1, 0}, {}, {0, 2, 0}};
    const std::vector<std::vector<uint32_t>> idx = {{0, 1, 1}, {0, 1, 1}, {}};  // the fourth has no index list
    EXPECT_EQ(HalfSides(pos, idx), (std::vector<int32_t>{0, 1, 0}));
}

// One row of the undercut table: the lips are added to the plain block before moulding. An
// expected overlap above 0 also stands for an expected collision on that side, and for a FAIL of
// the run.
struct UndercutCase {
    const char* name;
    std::vector<IndexedMesh> lips;
    // Expected overlap per side (mm³), kept regions per side.
    double a, b;
    int regionsA, regionsB;
};

// Undercut volumes: the half's material between a lip and the parting plane, thinned
// by the start ε (0.001 mm) over the lip's underside.
TEST(Separation, UndercutsFailWithTheirVolume) {
    // Must equal the start epsilon given to RunSeparation below. For the first lip the trapped
    // material is 5 × (2 − 0.001) × 20 = 199.9 mm³. The touching lips have undersides at y = 2 and
    // y = 3, so they form one stepped region of 99.95 + 149.95 = 249.9 mm³.
    const double e = 0.001;
    const std::vector<UndercutCase> cases = {
        {"no undercut", {}, 0, 0, 0, 0},
        {"one lip on A", {Box({20, 2, -10}, {25, 5, 10})}, 5 * (2 - e) * 20, 0, 1, 0},
        {"two lips on A apart, one on B",
         {Box({20, 2, -10}, {25, 5, 10}), Box({-24, 3, -5}, {-20, 5, 5}), Box({-5, -5, 10}, {5, -1, 14})},
         5 * (2 - e) * 20 + 4 * (3 - e) * 10, 10 * (1 - e) * 4, 2, 1},
        {"two lips on A touching",
         {Box({20, 2, -10}, {25, 5, 0}), Box({20, 3, 0}, {25, 5, 10})}, 5 * (2 - e) * 10 + 5 * (3 - e) * 10, 0, 1, 0},
        {"two lips on B",
         {Box({-5, -5, 10}, {5, -1, 14}), Box({-5, -5, -14}, {5, -3, -10})}, 0, 10 * (1 - e) * 4 + 10 * (3 - e) * 4, 0,
         2},
    };
    for (const UndercutCase& c : cases) {
        std::vector<IndexedMesh> bodies = {Block()};
        bodies.insert(bodies.end(), c.lips.begin(), c.lips.end());
        const PreviewState state = Moulded(Shot(bodies));
        // The arguments after the page are cavity only (off, so the whole shot is swept), the
        // start epsilon in mm and the noise floor in mm³.
        const SeparationRun run = RunSeparation(state, false, 0.001, 0.1);
        const SeparationTestResult& r = run.result;
        EXPECT_TRUE(r.owned[0] && r.owned[1]) << c.name;
        // The tolerance is 2 % of the expected volume. Where 0 is expected just 1e-9 remains, so a
        // side without a lip may not show even a sliver of overlap.
        EXPECT_NEAR(r.overlapVolume[0], c.a, 0.02 * c.a + 1e-9) << c.name;
        EXPECT_NEAR(r.overlapVolume[1], c.b, 0.02 * c.b + 1e-9) << c.name;
        EXPECT_EQ(r.keptRegions[0], c.regionsA) << c.name;
        EXPECT_EQ(r.keptRegions[1], c.regionsB) << c.name;
        EXPECT_EQ(r.result[0], c.a > 0 ? kSideCollision : kSideClear) << c.name;
        EXPECT_EQ(r.result[1], c.b > 0 ? kSideCollision : kSideClear) << c.name;
        EXPECT_EQ(SeparationVerdict(r).first, c.a + c.b > 0 ? "FAIL" : "PASS") << c.name;
        EXPECT_EQ(r.regions.size(), size_t(c.regionsA + c.regionsB));
        // The highlight mesh holds every kept region and sews into a shape.
        EXPECT_EQ(run.interference.IsEmpty(), r.regions.empty()) << c.name;
        double sum = 0;
        for (const InterferenceRegion& g : r.regions) {
            sum += g.volume;
            // The trapped material lies between the parting plane and a lip's face, and the
            // farthest such face in the table is 3 mm from the plane. A's regions therefore stay
            // within y 0 to 3 and B's within −3 to 0, with 1e-4 of slack at the plane.
            EXPECT_LE(g.boundsMax[1], g.side == 0 ? 3.0f : 1e-4f);
            EXPECT_GE(g.boundsMin[1], g.side == 0 ? -1e-4f : -3.0f);
        }
        EXPECT_NEAR(sum, r.overlapVolume[0] + r.overlapVolume[1], 1e-9 * (1 + sum));
        if (!run.interference.IsEmpty()) {
            TriMesh highlight;
            EXPECT_TRUE(BuildInterferenceHighlight(run.interference, highlight)) << c.name;
            EXPECT_FALSE(highlight.indices.empty());
        }
    }
}

TEST(Separation, DraftedWallsPass) {
    // A frustum pair: walls lean 3° away from either pull, top and bottom flat.
    IndexedMesh m;
    // The half-width shrinks from 10 at the parting plane to 10 − 4 × tan 3° ≈ 9.79 at y = ±4, so
    // the shot is widest at the plane and both halves can leave it.
    const float b = 10, h = 4, top = b - h * std::tan(3.0f * 3.14159265f / 180.0f);
    // Three rings of four corners, at y = −4, 0 and 4, take the indices 0–3, 4–7 and 8–11. The
    // corners go round in the same order in each ring, which the wall quads below depend on.
    for (auto [y, s] : {std::pair{-h, top}, {0.0f, b}, {h, top}})
        for (auto [x, z] : {std::pair{-s, -s}, {s, -s}, {s, s}, {-s, s}}) m.vertices.insert(m.vertices.end(), {x, y, z});
    auto quad = [&](uint32_t a, uint32_t b2, uint32_t c, uint32_t d) { m.indices.insert(m.indices.end(), {a, b2, c, a, c, d}); };
    // The first pass joins the bottom ring to the middle one, the second the middle to the top. (k
    // + 1) % 4 closes the ring after its last corner. The corner order makes the walls face
    // outward, as the two caps after the loop do.
    for (uint32_t lower : {0u, 4u})
        for (uint32_t k = 0; k < 4; ++k) quad(lower + k, lower + 4 + k, lower + 4 + (k + 1) % 4, lower + (k + 1) % 4);
    quad(8, 11, 10, 9);
    quad(0, 1, 2, 3);
    const SeparationRun run = RunSeparation(Moulded(m), false, 0.001, 0.1);
    EXPECT_EQ(run.result.result, (std::array<int32_t, 2>{kSideClear, kSideClear}));
    // Eight wall quads and two caps, two triangles each, make 20: no facet may be lost or counted
    // for both sides.
    EXPECT_EQ(run.result.ownedFacets[0] + run.result.ownedFacets[1], 20);
    EXPECT_NEAR(run.result.ownedArea[0], run.result.ownedArea[1], 1e-3);
    EXPECT_EQ(SeparationVerdict(run.result).first, "PASS");
    EXPECT_TRUE(run.interference.IsEmpty());
}

TEST(Separation, NoiseFloorAndStartEpsilonAtTheirBounds) {
    const PreviewState state = Moulded(Shot({Block(), Box({20, 2, -10}, {25, 5, 10})}));
    // The region's volume: 5 × 20 × (2 − ε).
    struct Case {
        double eps, floor;
        double overlap;
        int kept, ignored;
    };
    const double v = 5 * 20 * (2 - 0.001);
    // A run with floor 0 gives the volume as the program itself measures it. The cases at the
    // noise floor need that number, since the formula agrees with it only within a tolerance and
    // could fall on the wrong side of the limit.
    const SeparationRun exact = RunSeparation(state, false, 0.001, 0.0);
    ASSERT_EQ(exact.result.keptRegions[0], 1);
    const double measured = exact.result.overlapVolume[0];
    EXPECT_NEAR(measured, v, 0.01 * v);
    // The floor is kept as a float: the largest float not above the volume, and the next.
    float atFloor = float(measured);
    // Converting to float may round up. Without this step down the first case could ask for a
    // floor just over the volume, and the region would be ignored instead of kept.
    if (double(atFloor) > measured) atFloor = std::nextafter(atFloor, 0.0f);
    const float above = std::nextafter(atFloor, 1e9f);
    for (const Case& c : {Case{0.001, atFloor, measured, 1, 0},  // at the floor: kept
                          Case{0.001, above, 0, 0, 1},           // just above: ignored
                          Case{0.5, 0.1, 5 * 20 * 1.5, 1, 0},                   // ε takes its share
                          Case{-3, 0.1, 5 * 20 * 2.0, 1, 0},                    // negative ε counts as 0
                          Case{1000, 0.1, 0, 0, 0},                             // cut to half the travel (20)
                          Case{0.001, -5, v, 1, 0}}) {                          // negative floor counts as 0
        // An ε of 1000 is cut to 20, so the sweep of the lip's underside starts at y = 2 − 20 =
        // −18, below all of half A. No region arises, and so the ignored count is 0 too, unlike
        // the case just above the floor, where a region is found and then dropped. An ε of 0.5
        // leaves 5 × 20 × 1.5 = 150 mm³.
        const SeparationRun run = RunSeparation(state, false, c.eps, c.floor);
        EXPECT_NEAR(run.result.overlapVolume[0], c.overlap, 0.01 * c.overlap + 1e-9) << c.eps << " " << c.floor;
        EXPECT_EQ(run.result.keptRegions[0], c.kept) << c.eps << " " << c.floor;
        EXPECT_EQ(run.result.ignoredRegions[0], c.ignored) << c.eps << " " << c.floor;
        EXPECT_EQ(run.result.result[0], c.kept ? kSideCollision : kSideClear);
        EXPECT_GE(run.result.startEpsilon, 0.0f);
        EXPECT_GE(run.result.noiseFloor, 0.0f);
    }
    // The travel volume starts at most half the travel (40 / 2) off the faces.
    for (auto [eps, top] : {std::pair{1000.0f, 5.0f - 20.0f}, {-1.0f, 5.0f}, {0.25f, 4.75f}}) {
        // Side A's faces are swept 40 mm towards −y. The highest point is the block's top at y = 5
        // less ε, while the lowest is the foot of the walls at y = 0 less the full 40, which ε
        // does not move.
        const IndexedMesh travel = BuildTravelVolume(state, 0, eps, false);
        glm::vec3 lo, hi;
        ASSERT_TRUE(travel.ComputeBounds(lo, hi));
        EXPECT_NEAR(hi.y, top, 1e-4) << eps;
        EXPECT_NEAR(lo.y, -40.0f, 1e-4);
    }
    const IndexedMesh travelB = BuildTravelVolume(state, 1, 0.0f, false);
    glm::vec3 lo, hi;
    ASSERT_TRUE(travelB.ComputeBounds(lo, hi));
    EXPECT_NEAR(hi.y, 40.0f, 1e-4);  // walls ending at y = 0 swept 40 up
    EXPECT_NEAR(lo.y, -5.0f, 1e-4);
    EXPECT_TRUE(BuildTravelVolume(state, 1, 0.0f, true).IsEmpty());  // no cavity cache
}

TEST(Separation, OpenOrUnbuildableHalvesAreNotEvaluable) {
    const IndexedMesh lipA = Box({20, 2, -10}, {25, 5, 10}), lipB = Box({-5, -5, 10}, {5, -1, 14});
    {
        // An undercut on A but half A is open, B is clear: inconclusive.
        const SeparationRun run = RunSeparation(Moulded(Shot({Block(), lipA}), true, false), false, 0.001, 0.1);
        EXPECT_EQ(run.result.result, (std::array<int32_t, 2>{kSideNotEvaluable, kSideClear}));
        EXPECT_EQ(run.result.notEvaluableCause[0], "its mould half is not a closed solid");
        EXPECT_EQ(run.result.notEvaluableCause[1], "");
        EXPECT_EQ(SeparationVerdict(run.result).first, "INCONCLUSIVE");
        EXPECT_EQ(SeparationVerdict(run.result).second, (ReportColour{224, 155, 32}));
    }
    {
        // A collides, B's half is open: a failure, not an inconclusive run.
        const SeparationRun run = RunSeparation(Moulded(Shot({Block(), lipA, lipB}), false, true), false, 0.001, 0.1);
        EXPECT_EQ(run.result.result, (std::array<int32_t, 2>{kSideCollision, kSideNotEvaluable}));
        EXPECT_EQ(run.result.notEvaluableCause[0], "");
        EXPECT_EQ(run.result.notEvaluableCause[1], "its mould half is not a closed solid");
        // A proven collision outranks a side that could not be judged; INCONCLUSIVE is left for
        // runs where no side collides but one could not be evaluated.
        EXPECT_EQ(SeparationVerdict(run.result).first, "FAIL");
        EXPECT_EQ(SeparationVerdict(run.result).second, (ReportColour{208, 70, 70}));
    }
    {
        // An open half on a side without leading facets does not matter.
        const SeparationRun run = RunSeparation(Moulded(Shot({Block(), lipA}), false, true), false, 0.001, 0.1);
        EXPECT_EQ(run.result.result, (std::array<int32_t, 2>{kSideCollision, kSideClear}));
    }
    {
        // Two leading facets wound against each other: their patch is no solid.
        PreviewState state = Moulded(Block());
        // The facets are added to the whole-shot cache after moulding, so the halves are not cut
        // by them. Cached vertices are six floats each, hence the division by 6 for the first new
        // index.
        DraftDataCache& cache = state.draftCaches[0];
        const uint32_t base = uint32_t(cache.vertices.size() / 6);
        for (auto [x, z] : {std::pair{21.0f, -1.0f}, {23.0f, -1.0f}, {23.0f, 1.0f}, {21.0f, 1.0f}})
            cache.vertices.insert(cache.vertices.end(), {x, 2.0f, z, 0.0f, -1.0f, 0.0f});
        const uint32_t first = uint32_t(cache.triangles.size() / 3);
        cache.triangles.insert(cache.triangles.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
        // Turns the second triangle from (0, 2, 3) into (0, 3, 2), counted from base. Both
        // triangles now run along their shared diagonal from 2 to 0, so the two uses of that edge
        // no longer cancel. The cached normals still point to −y, so both facets go on counting as
        // leading.
        std::swap(cache.triangles[cache.triangles.size() - 2], cache.triangles[cache.triangles.size() - 1]);
        // A facet record holds the draft angle, the area (2 × 2 / 2 = 2 here), the triangle's
        // number counted from 1, and the half it belongs to.
        for (int32_t k = 1; k <= 2; ++k) cache.facets.push_back({-90.0f, 2.0f, int32_t(first) + k, 0});
        const SeparationRun run = RunSeparation(state, false, 0.001, 0.1);
        EXPECT_EQ(run.result.result[0], kSideNotEvaluable);
        EXPECT_EQ(run.result.notEvaluableCause[0], "its leading faces do not sweep into a closed solid");
        EXPECT_EQ(SeparationVerdict(run.result).first, "INCONCLUSIVE");
    }
}

// Leading facets made by hand (cached normal −y, −90°), added to the block's cache outside the block,
// where half A's material fills y 0..40.
void AddLeadingTriangles(PreviewState& state, const std::vector<std::array<float, 3>>& corners) {
    DraftDataCache& cache = state.draftCaches[0];
    // Takes the corners three at a time and gives each triangle its own vertices, even where two
    // meet at a point; one or two left over at the end are ignored.
    for (size_t i = 0; i + 2 < corners.size(); i += 3) {
        const uint32_t base = uint32_t(cache.vertices.size() / 6);
        for (size_t k = 0; k < 3; ++k)
            cache.vertices.insert(cache.vertices.end(), {corners[i + k][0], corners[i + k][1], corners[i + k][2], 0, -1, 0});
        cache.triangles.insert(cache.triangles.end(), {base, base + 1, base + 2});
        // Has to follow the insertion of the triangle: the count then includes it and so equals
        // its number counted from 1.
        cache.facets.push_back({-90.0f, 1.0f, int32_t(cache.triangles.size() / 3), 0});
    }
}

TEST(Separation, LeadingPatchesMeetingAtACornerOrStackedCountOnce) {
    // Two triangles of area 1 meeting at (22, 2, 0): their sweeps touch along a line,
    // which no union can hold; they are tested apart.
    PreviewState corner = Moulded(Block());
    // Each triangle has base 2 and height 1, so area 1. The column below it down to the parting
    // plane is solid half A, which gives 1 × (2 − 0.001) = 1.999 mm³ per triangle, in two separate
    // regions.
    AddLeadingTriangles(corner, {{21, 2, -1}, {22, 2, 0}, {23, 2, -1}, {22, 2, 0}, {21, 2, 1}, {23, 2, 1}});
    const SeparationRun apart = RunSeparation(corner, false, 0.001, 0.1);
    EXPECT_EQ(apart.result.result[0], kSideCollision);
    EXPECT_NEAR(apart.result.overlapVolume[0], 2 * (2 - 0.001), 0.02);
    EXPECT_EQ(apart.result.keptRegions[0], 2);
    // The same footprint at y = 2 and y = 3: the overlap is the higher one's alone.
    PreviewState stacked = Moulded(Block());
    // The sweep from y = 3 passes through all that the one from y = 2 covers. The expected overlap
    // is 2.999 mm³ in one region; adding the two sweeps would give 4.998.
    AddLeadingTriangles(stacked, {{21, 2, -1}, {22, 2, 0}, {23, 2, -1}, {21, 3, -1}, {22, 3, 0}, {23, 3, -1}});
    const SeparationRun once = RunSeparation(stacked, false, 0.001, 0.1);
    EXPECT_EQ(once.result.result[0], kSideCollision);
    EXPECT_NEAR(once.result.overlapVolume[0], 3 - 0.001, 0.02);
    EXPECT_EQ(once.result.keptRegions[0], 1);
}

TEST(Separation, CavityOnlySweepsThePartsAlone) {
    // The "feed" lip on A undercuts; the part (the block) does not.
    const IndexedMesh shot = Shot({Block(), Box({20, 2, -10}, {25, 5, 10})});
    PreviewState state = Moulded(shot);
    MouldedPart part;
    part.name = "Part 1";
    part.vertices = Block().vertices;
    part.triangles = Block().indices;
    // The parts have to be set before the cavity cache is built from them. Both runs then meet the
    // same mould halves, cut by the whole shot including the lip, and differ just in the faces
    // they sweep.
    state.parts = {part};
    ASSERT_TRUE(EnsureDraftData(state, true));
    const SeparationRun whole = RunSeparation(state, false, 0.001, 0.1);
    const SeparationRun cavity = RunSeparation(state, true, 0.001, 0.1);
    EXPECT_EQ(SeparationVerdict(whole.result).first, "FAIL");
    EXPECT_EQ(SeparationVerdict(cavity.result).first, "PASS");
    EXPECT_EQ(cavity.result.cavityOnly, 1);
    EXPECT_EQ(cavity.result.ownedFacets[0] + cavity.result.ownedFacets[1], int32_t(state.draftCaches[1].facets.size()));
    // Block area 2 (40·20 + 40·10 + 20·10) = 2800 mm², shared between the sides.
    EXPECT_NEAR(cavity.result.ownedArea[0] + cavity.result.ownedArea[1], 2800.0, 1e-2);
    // A's share is the top face, 40 · 20 = 800, plus half of the walls' 2 (40 · 10 + 20 · 10) =
    // 1200, which makes 1400 mm².
    EXPECT_NEAR(cavity.result.ownedArea[0], 1400.0, 1e-2);
    EXPECT_EQ(BuildSeparationReport(cavity.result, "PASS", {}).tables[0].rows[0].cells[1],
              "Cavity only (part model meshes)");
}

TEST(Separation, ASideWithoutFacetsIsNotTested) {
    PreviewState state = Moulded(Block());
    auto& facets = state.draftCaches[0].facets;
    // Erases the facet records alone; the cached vertices and triangles stay. A side counts as
    // owned through its facets, so B drops out of the tested halves and out of the per-half table,
    // although its mould half is still there.
    std::erase_if(facets, [](const DraftFacet& f) { return f.half == 1; });
    const SeparationRun run = RunSeparation(state, false, 0.001, 0.1);
    EXPECT_TRUE(run.result.owned[0]);
    EXPECT_FALSE(run.result.owned[1]);
    EXPECT_EQ(run.result.ownedFacets[1], 0);
    const AnalysisReport report = BuildSeparationReport(run.result, "PASS", {38, 171, 54});
    ASSERT_EQ(report.tables.size(), 2u);
    EXPECT_EQ(report.tables[0].rows[1].cells, (std::vector<std::string>{"Halves tested", "1"}));
    EXPECT_EQ(report.tables[1].rows.size(), 1u);
}

TEST(Separation, ReportTablesTonesAndOrder) {
    SeparationTestResult r;
    r.cavityOnly = 1;
    r.owned = {true, true};
    r.result = {kSideCollision, kSideNotEvaluable};
    r.overlapVolume = {12.5, 0.0};
    r.keptRegions = {2, 0};
    r.ignoredRegions = {1, 3};
    r.ownedFacets = {120, 80};
    r.ownedArea = {1500.256, 980.5};
    // Each region is its side, volume, lower and upper bounds. The smaller comes first so that the
    // report has to sort them. Its x bounds −0.04 and 0.02 give a centre of −0.01, which must
    // print as 0.0, and a size of 0.06, printed as 0.1. The other region's y centre is −0.02. The
    // volumes add up to the 12.5 set above.
    r.regions = {{0, 2.5, {-0.04f, 1, 2}, {0.02f, 3, 6}}, {0, 10.0, {-10, -0.1f, 20}, {-6, 0.06f, 22.4f}}};
    r.notEvaluableCause = {"", "its mould half is not a closed solid"};
    const AnalysisReport report = BuildSeparationReport(r, "FAIL", {208, 70, 70});
    EXPECT_EQ(report.title, "Separation Test");
    EXPECT_EQ(report.status, "FAIL");
    EXPECT_TRUE(report.hasResults);
    EXPECT_EQ(report.view, 0);
    ASSERT_EQ(report.tables.size(), 3u);
    const ReportTable& s = report.tables[0];
    EXPECT_EQ(s.tab, "Summary");
    EXPECT_TRUE(s.columns.empty());
    const std::vector<std::pair<std::vector<std::string>, ReportTone>> summary = {
        {{"Mesh analysed", "Cavity only (part model meshes)"}, ReportTone::None},
        {{"Halves tested", "2"}, ReportTone::None},
        {{"Halves colliding", "1"}, ReportTone::Fail},
        {{"Halves not evaluable", "1"}, ReportTone::Warn},
        {{"Half B not evaluable", "its mould half is not a closed solid"}, ReportTone::Warn},
        {{"Significant overlap", "12.500 mm\u00b3"}, ReportTone::Fail},
        {{"Regions kept / ignored", "2 / 4"}, ReportTone::None}};
    // An assertion, since the loop below indexes both lists up to the length of the expected one.
    ASSERT_EQ(s.rows.size(), summary.size());
    for (size_t i = 0; i < summary.size(); ++i) {
        EXPECT_EQ(s.rows[i].cells, summary[i].first);
        EXPECT_EQ(s.rows[i].tone, summary[i].second);
    }
    const ReportTable& h = report.tables[1];
    EXPECT_EQ(h.tab, "By half");
    EXPECT_EQ(h.columns.size(), 7u);
    // The area 1500.256 is rounded to two decimals and the overlap is shown with three. The last
    // two cells are the kept and ignored regions of this half alone; the summary adds up both
    // halves, 1 + 3 = 4 ignored.
    EXPECT_EQ(h.rows[0].cells, (std::vector<std::string>{"A", "120", "1500.26", "collision", "12.500", "2", "1"}));
    EXPECT_EQ(h.rows[0].tone, ReportTone::Fail);
    EXPECT_EQ(h.rows[1].cells, (std::vector<std::string>{"B", "80", "980.50", "not evaluable", "0.000", "0", "3"}));
    EXPECT_EQ(h.rows[1].tone, ReportTone::Warn);
    const ReportTable& g = report.tables[2];
    EXPECT_EQ(g.tab, "Interference");
    EXPECT_EQ(g.columns, (std::vector<std::string>{"#", "Half", "Volume (mm\u00b3)", "Centre x, y, z (mm)",
                                                   "Size x \u00d7 y \u00d7 z (mm)"}));
    // Largest first; centres near zero print as 0.0, never -0.0.
    EXPECT_EQ(g.rows[0].cells, (std::vector<std::string>{"1", "A", "10.000", "-8.0, 0.0, 21.2",
                                                         "4.0 \u00d7 0.2 \u00d7 2.4"}));
    EXPECT_EQ(g.rows[1].cells, (std::vector<std::string>{"2", "A", "2.500", "0.0, 2.0, 4.0",
                                                         "0.1 \u00d7 2.0 \u00d7 4.0"}));
    EXPECT_EQ(g.rows[1].tone, ReportTone::Fail);

    // A pass: no not-evaluable row, no interference tab, clear rows in green.
    SeparationTestResult pass;
    // Side B owns nothing, so it counts as untested and gets no row. The results are left at their
    // defaults, which the report shows as clear.
    pass.owned = {true, false};
    pass.ownedFacets = {4, 0};
    const AnalysisReport p = BuildSeparationReport(pass, "PASS", {38, 171, 54});
    ASSERT_EQ(p.tables.size(), 2u);
    EXPECT_EQ(p.tables[0].rows[0].cells[1], "Whole shot (parts + sprue, runners, gates)");
    // The failing summary above has seven rows; without the count of halves not evaluable and the
    // cause for half B five remain, and the overlap row moves up to index 3.
    EXPECT_EQ(p.tables[0].rows.size(), 5u);
    EXPECT_EQ(p.tables[0].rows[3].cells, (std::vector<std::string>{"Significant overlap", "0.000 mm\u00b3"}));
    EXPECT_EQ(p.tables[0].rows[3].tone, ReportTone::Pass);
    EXPECT_EQ(p.tables[1].rows.size(), 1u);
    EXPECT_EQ(p.tables[1].rows[0].cells[3], "clear");
    EXPECT_EQ(p.tables[1].rows[0].tone, ReportTone::Pass);
}

TEST(Separation, SewingSkipsBadTrianglesAndNeedsSome) {
    EXPECT_TRUE(SewMeshToShape(IndexedMesh()).IsNull());
    IndexedMesh box = Box({0, 0, 0}, {2, 3, 4});
    box.indices.insert(box.indices.end(), {0, 1, 99});  // out of range: left out
    EXPECT_FALSE(SewMeshToShape(box).IsNull());
    TriMesh highlight;
    ASSERT_TRUE(BuildInterferenceHighlight(box, highlight));
    // A box has 12 triangles, hence at least 36 indices. The limit is a lower bound because the
    // highlight is meshed anew from the sewn shape and may be split more finely.
    EXPECT_GE(highlight.indices.size(), 36u);
    IndexedMesh bad;
    bad.vertices = {0, 0, 0, 1, 0, 0};
    // The one triangle names vertex 5 of two, so once it is skipped nothing is left to sew.
    bad.indices = {0, 1, 5};
    EXPECT_TRUE(SewMeshToShape(bad).IsNull());
    EXPECT_FALSE(BuildInterferenceHighlight(bad, highlight));
    // The highlight still held the box's triangles from the call above; a failed build has to
    // clear them, or the old region would stay on show.
    EXPECT_TRUE(highlight.indices.empty());
}

}  // namespace

// A verdict over the sides' records: a run that tested no side is no pass.
TEST(SeparationTest, VerdictNeedsATestedSide) {
    // Ownership is set apart from the result because an unowned side is also recorded as clear.
    // The first two rows differ in ownedA alone, and that turns INCONCLUSIVE into PASS.
    struct Case {
        const char* name;
        bool ownedA, ownedB;
        int resultA, resultB;
        const char* verdict;
    };
    const Case cases[] = {
        {"nothing owned", false, false, kSideClear, kSideClear, "INCONCLUSIVE"},
        {"only A owned, clear", true, false, kSideClear, kSideClear, "PASS"},
        {"only B owned, clear", false, true, kSideClear, kSideClear, "PASS"},
        {"both clear", true, true, kSideClear, kSideClear, "PASS"},
        {"A collides, B not evaluable", true, true, kSideCollision, kSideNotEvaluable, "FAIL"},
    };
    for (const Case& c : cases) {
        SeparationTestResult r;
        r.owned = {c.ownedA, c.ownedB};
        r.result = {c.resultA, c.resultB};
        EXPECT_EQ(SeparationVerdict(r).first, c.verdict) << c.name;
    }
}
