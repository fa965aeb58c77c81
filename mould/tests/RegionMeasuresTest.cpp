/*
 * Checks the measuring and clipping code of the mould checks against results worked out by hand,
 * using boxes, an octahedron and a few single triangles. The parting plane is y = 0 throughout, so
 * contact areas are compared separately for the part above and the part below it. Tables of cases
 * run under SCOPED_TRACE, so that a failure names its row. Computed geometry is compared within a
 * tolerance, while values handed back unchanged, such as the results for empty meshes, are
 * compared exactly. The last test pins the wording of the user's questions and the answers given
 * when nobody is asked.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

#include "geometry/Mesh.h"
#include "geometry/MeshBooleans.h"
#include "mould/PartingChecks.h"
#include "mould/RegionMeasures.h"

namespace {

TEST(RegionMeasures, FlagRule) {
    struct Case {
        double top, bottom, threshold, ratio;
        bool flagged;
    };
    const Case cases[] = {
        {10, 2, 0, 0.25, true},    // 2 < 2.5
        {10, 3, 0, 0.25, false},   // 3 >= 2.5
        {2, 10, 0, 0.25, true},    // symmetric
        {0, 100, 0, 0.25, true},   // one side without contact
        {0, 0, 0, 0.25, false},    // no contact at all, threshold off
        {0, 0, 1, 0.25, true},     // threshold catches it
        {10, 10, 0, 0.25, false},  // balanced
        {10, 8, 9, 0.25, true},    // absolute threshold 9 > 8
        {10, 8, 0, 0.9, true},     // ratio 8 < 9
        {10, 8, 8, 0.0, false},    // 8 is not below 8; ratio off
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.top << " " << c.bottom << " " << c.threshold << " " << c.ratio);
        EXPECT_EQ(IsNearlyOrphaned({c.top, c.bottom}, c.threshold, c.ratio), c.flagged);
    }
}

TEST(RegionMeasures, ClipAndArea) {
    // Right triangle with legs 4 along x and 4 along y, from y = -2 to y = 2.
    const std::array<glm::dvec3, 3> tri{glm::dvec3(0, -2, 0), glm::dvec3(4, -2, 0), glm::dvec3(0, 2, 0)};
    // The slanted side runs from (4, -2) to (0, 2) and crosses y = 0 at x = 2, so the part above
    // has corners (0, 0), (2, 0) and (0, 2). Passing true keeps that upper part.
    const double above = PolygonArea(ClipTriangleAtPartingPlane(tri, true));
    const double below = PolygonArea(ClipTriangleAtPartingPlane(tri, false));
    EXPECT_NEAR(above, 2.0, 1e-12);  // the tip above y = 0 is a triangle with legs 2 and 2
    // The whole triangle has area 4 * 4 / 2 = 8, and what is left below the plane is 8 - 2.
    EXPECT_NEAR(below, 6.0, 1e-12);
    // Fewer than three points enclose nothing; the result is exactly 0, so callers may pass on
    // what a clip left without counting points first.
    EXPECT_EQ(PolygonArea({glm::dvec3(0), glm::dvec3(1, 0, 0)}), 0.0);
    // A triangle lying in the plane counts on both sides.
    const std::array<glm::dvec3, 3> flat{glm::dvec3(0, 0, 0), glm::dvec3(2, 0, 0), glm::dvec3(0, 0, 2)};
    // The area is 2 * 2 / 2 = 2 on each side, so for triangles in the plane the two sides add up
    // to twice the real area.
    EXPECT_NEAR(PolygonArea(ClipTriangleAtPartingPlane(flat, true)), 2.0, 1e-12);
    EXPECT_NEAR(PolygonArea(ClipTriangleAtPartingPlane(flat, false)), 2.0, 1e-12);
}

// The hull is a 30 x 20 x 30 box about the origin, so each expected distance and contact area can
// be read off its faces.
TEST(RegionMeasures, HullDistanceAndContact) {
    const IndexedMesh hull = MakeBoxMeshIndexed({-15, -10, -15}, {15, 10, 15});
    const glm::dvec3 c = IndexedMeshCentroid(hull);
    EXPECT_NEAR(glm::length(c), 0.0, 1e-9);
    const HullPlanes planes(hull, c);
    EXPECT_EQ(planes.normals.size(), 6u);  // twelve triangles, six planes
    // The distance is signed and negative inside. From the origin the faces are 15, 10 and 15
    // away, and the nearest one decides: -10.
    EXPECT_NEAR(planes.Distance({0, 0, 0}), -10.0, 1e-6);
    EXPECT_NEAR(planes.Distance({0, -10, 0}), 0.0, 1e-6);
    EXPECT_NEAR(planes.Distance({20, 0, 0}), 5.0, 1e-6);
    // A mesh without triangles gives no planes, and the huge negative distance then makes a point
    // read as deep inside, not as outside.
    EXPECT_EQ(HullPlanes(IndexedMesh{}, c).Distance({0, 0, 0}), -1e30);

    // A pocket 10 x 16 x 10 open at y = -10: only its 10 x 10 opening lies on the hull.
    const IndexedMesh pocket = MakeBoxMeshIndexed({-5, -10, -5}, {5, 6, 5});
    const RegionContact contact = MeasureRegionContact(pocket, hull, c);
    // The pocket's upper end at y = 6 stops 4 short of the hull's top, and its walls at 5 are 10
    // away from the hull's sides, so nothing above the parting plane touches.
    EXPECT_NEAR(contact.top, 0.0, 1e-9);
    EXPECT_NEAR(contact.bottom, 100.0, 1e-6);

    // A slab through the hull's side face at x = 15, from y = -2 to y = 6: T = 6 x 4, B = 2 x 4.
    const IndexedMesh side = MakeBoxMeshIndexed({10, -2, -2}, {15, 6, 2});
    const RegionContact sideContact = MeasureRegionContact(side, hull, c);
    // The touching face is 8 high and 4 wide; the parting plane splits its height into 6 above and
    // 2 below.
    EXPECT_NEAR(sideContact.top, 24.0, 1e-5);
    EXPECT_NEAR(sideContact.bottom, 8.0, 1e-5);

    // A triangle naming a missing vertex is skipped.
    IndexedMesh broken = pocket;
    // Indices 0 and 1 exist and 999 does not: one bad corner has to drop the triangle without
    // disturbing the area of the sound ones.
    broken.indices.push_back(0);
    broken.indices.push_back(1);
    broken.indices.push_back(999);
    EXPECT_NEAR(MeasureRegionContact(broken, hull, c).bottom, 100.0, 1e-6);
}

TEST(RegionMeasures, ScaleAboutCentroid) {
    const IndexedMesh box = MakeBoxMeshIndexed({0, 0, 0}, {2, 4, 6});
    // The centroid is (1, 2, 3) and each corner moves halfway towards it: x = 0 becomes 0.5, y = 4
    // becomes 3 and z = 6 becomes 4.5.
    const IndexedMesh half = ScaleAboutCentroid(box, 0.5);
    glm::vec3 lo, hi;
    ASSERT_TRUE(half.ComputeBounds(lo, hi));
    EXPECT_FLOAT_EQ(lo.x, 0.5f);
    EXPECT_FLOAT_EQ(hi.y, 3.0f);
    EXPECT_FLOAT_EQ(hi.z, 4.5f);
    // Scaling moves vertices and leaves the triangles alone, so connectivity and orientation carry
    // over.
    EXPECT_EQ(half.indices, box.indices);
}

// The octahedron |x| + |y| + |z| <= 10: volume 4000 / 3; the part beyond x = 5 is a
// pyramid of cross-section 2 (10 - x)^2, 250 / 3 in all.
IndexedMesh Octahedron() {
    // Just the six tips are given, without triangles; the hull call supplies the faces.
    IndexedMesh points, hull;
    points.vertices = {10, 0, 0, -10, 0, 0, 0, 10, 0, 0, -10, 0, 0, 0, 10, 0, 0, -10};
    std::string message;
    // EXPECT is used because ASSERT returns without a value, which a function returning a mesh
    // cannot do. The clip test stops at its own volume check if the hull is wrong.
    EXPECT_TRUE(MeshConvexHull(points, hull, message)) << message;
    return hull;
}

TEST(RegionMeasures, ClipConvexMeshToABox) {
    const IndexedMesh octahedron = Octahedron();
    ASSERT_NEAR(MeshVolume(octahedron), 4000.0 / 3.0, 1e-3);
    const IndexedMesh cube = MakeBoxMeshIndexed({0, 0, 0}, {10, 10, 10});
    struct Case {
        const char* name;
        // A reference, so the meshes named in the table must outlive it; they are locals declared
        // before it.
        const IndexedMesh& mesh;
        glm::dvec3 lo, hi;
        bool clipped;
        double volume;
    };
    const glm::dvec3 far(100.0);
    // The corner row keeps 5 x 5 x 10 = 250 of the cube and the slab row 10 x 1.5 x 10 = 150.
    // Cutting both tips off the octahedron leaves 4000 / 3 - 500 / 3, about 1166.7. Sharing a face
    // without any common volume counts as not clipped.
    const Case cases[] = {
        {"box around it", octahedron, -far, far, true, 4000.0 / 3.0},
        {"half of it", octahedron, {-100, -100, 0}, far, true, 2000.0 / 3.0},
        {"both tips off", octahedron, {-5, -100, -100}, {5, 100, 100}, true, 4000.0 / 3.0 - 2 * 250.0 / 3.0},
        {"a corner of the cube", cube, {-5, -5, -5}, {5, 5, 20}, true, 250.0},
        {"a slab of the cube", cube, {-1, 2, -1}, {11, 3.5, 11}, true, 150.0},
        {"beside the cube", cube, {20, 0, 0}, {30, 10, 10}, false, 0.0},
        {"touching a face only", cube, {10, 0, 0}, {30, 10, 10}, false, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IndexedMesh out;
        ASSERT_EQ(ClipConvexMesh(c.mesh, c.lo, c.hi, out), c.clipped);
        // Checked for the rows that return false as well: their output must have no volume.
        EXPECT_NEAR(MeshVolume(out), c.volume, 1e-3);
    }
}

TEST(RegionMeasures, WindingNumber) {
    const IndexedMesh cube = MakeBoxMeshIndexed({0, 0, 0}, {10, 10, 10});
    IndexedMesh inverted = cube;
    // Swapping two corners of a triangle reverses its orientation, which turns the winding number
    // inside from 1 to -1.
    for (size_t t = 0; t + 2 < inverted.indices.size(); t += 3) std::swap(inverted.indices[t + 1], inverted.indices[t + 2]);
    const IndexedMesh octahedron = Octahedron();
    struct Case {
        const char* name;
        const IndexedMesh& mesh;
        glm::dvec3 p;
        double winding;
    };
    // From a point on a face the rest of the cube fills half of all directions, hence 0.5. The
    // point (6, 6, 0) lies within the octahedron's bounding box, but 6 + 6 = 12 exceeds 10, so a
    // mere bounds test would get it wrong.
    const Case cases[] = {
        {"cube centre", cube, {5, 5, 5}, 1.0},
        {"near a cube corner", cube, {9.9, 0.1, 9.9}, 1.0},
        {"beside the cube", cube, {15, 5, 5}, 0.0},
        {"far off", cube, {-300, 20, 1}, 0.0},
        {"on a face", cube, {5, 5, 10}, 0.5},
        {"inside an inverted cube", inverted, {5, 5, 5}, -1.0},
        {"octahedron centre", octahedron, {0, 0, 0}, 1.0},
        {"inside the octahedron's box, outside it", octahedron, {6, 6, 0}, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(WindingNumber(c.mesh, c.p), c.winding, 1e-6);
    }
}

TEST(RegionMeasures, SectionSamplesLieInsideTheSection) {
    // A thin slab 0.1 x 2 x 10 turned 30 degrees about y: its section at y = 0 is a
    // strip 0.1 wide and 10 long across the grid, narrower than its cells.
    IndexedMesh slab = MakeBoxMeshIndexed({-0.05f, -1, -5}, {0.05f, 1, 5});
    const double turn = 3.14159265358979323846 / 6.0, c = std::cos(turn), s = std::sin(turn);
    for (size_t i = 0; i + 2 < slab.vertices.size(); i += 3) {
        // Both coordinates are read before either is written; otherwise z would be turned with the
        // new x.
        const double x = slab.vertices[i], z = slab.vertices[i + 2];
        slab.vertices[i] = float(c * x + s * z);
        slab.vertices[i + 2] = float(-s * x + c * z);
    }
    struct Case {
        const char* name;
        IndexedMesh mesh;
        double level;
        // The first is the limit passed to SectionSamples, the second the exact number expected,
        // where 0 means that no exact number is checked.
        size_t most, count;
        double halfWidth, halfLength;  // the section in the mesh's own (unturned) frame
        bool turned;
    };
    const Case cases[] = {
        {"square section", MakeBoxMeshIndexed({-1, -1, -1}, {1, 1, 1}), 0.25, 16, 16, 1.0, 1.0, false},
        {"fewer wanted than the grid gives", MakeBoxMeshIndexed({-1, -1, -1}, {1, 1, 1}), -0.5, 5, 5, 1.0, 1.0, false},
        {"thin turned strip", slab, 0.0, 16, 0, 0.05, 5.0, true},
        {"plane above the mesh", MakeBoxMeshIndexed({-1, -1, -1}, {1, 1, 1}), 1.5, 16, 0, 0.0, 0.0, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::vector<glm::dvec3> samples = SectionSamples(k.mesh, k.level, k.most);
        if (k.count > 0) EXPECT_EQ(samples.size(), k.count);
        // A half width of 0 marks the row whose plane at y = 1.5 passes above the mesh, which ends
        // at y = 1.
        if (k.halfWidth == 0.0) EXPECT_TRUE(samples.empty());
        if (k.turned) {
            // The strip can slip between the grid's points, yet it must still yield at least one
            // sample.
            EXPECT_FALSE(samples.empty());
            EXPECT_LE(samples.size(), k.most);
        }
        for (const glm::dvec3& p : samples) {
            EXPECT_EQ(p.y, k.level);
            // Back into the unturned frame.
            const double x = k.turned ? c * p.x - s * p.z : p.x, z = k.turned ? s * p.x + c * p.z : p.z;
            // Strictly less: a sample on the outline itself would fail, since samples have to lie
            // inside the section.
            EXPECT_LT(std::abs(x), k.halfWidth);
            EXPECT_LT(std::abs(z), k.halfLength);
        }
    }
}

TEST(RegionMeasures, MeshDistance) {
    const IndexedMesh cube = MakeBoxMeshIndexed({-1, -1, -1}, {1, 1, 1});
    struct Case {
        const char* name;
        glm::dvec3 p;
        double distance;
    };
    // The distance is unsigned, so the centre gives 1, not -1. Off the corner, (2, -2, 3) is
    // nearest to (1, -1, 1), with differences 1, 1 and 2, hence the root of 6.
    const Case cases[] = {
        {"centre", {0, 0, 0}, 1.0},
        {"inside near a face", {0.5, 0.2, 0}, 0.5},
        {"off a face", {3, 0.3, -0.4}, 2.0},
        {"off an edge", {2, 2, 0.5}, std::sqrt(2.0)},
        {"off a corner", {2, -2, 3}, std::sqrt(1.0 + 1.0 + 4.0)},
        {"on a face", {1, 0.5, 0.5}, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(MeshDistance(cube, c.p), c.distance, 1e-9);
    }
    // Without triangles the answer is a huge distance, which compares as farther than any ordinary
    // one.
    EXPECT_EQ(MeshDistance(IndexedMesh{}, {0, 0, 0}), 1e300);
}

TEST(PartingQuestions, TextsAndDefaults) {
    EXPECT_EQ(OrphanQuestionText(2, CheckVariant::Solid),
              "Mould generation produced 2 orphaned segment(s): mould material that ended up fully separated "
              "from both mould halves. A floating segment cannot be demoulded and may impact "
              "manufacturability.\n\nThese may also be mesh artifacts that can be safely deleted.How would you "
              "like to proceed?");
    EXPECT_EQ(OrphanQuestionText(1, CheckVariant::Mesh),
              "Mould generation produced 1 orphaned segment(s): mould material that ended up fully separated "
              "from both halves. A floating segment cannot be demoulded and would make the mould "
              "unmanufacturable.\n\nHow would you like to proceed?");
    RegionQuestion q;
    q.label = "object 3, region 1";
    q.suggestCombineToA = false;
    // The variant has not been set yet, so this also shows that a new question takes the solid
    // wording, which names the region by its label.
    EXPECT_EQ(NearOrphanQuestionText(q),
              "A region of the part (object 3, region 1) has flagged as nearly-orphaned: it crosses the parting "
              "plane but shares little surface with one of the mould halves. You can combine the whole region "
              "into the other half instead, or keep a standard split.\n\nSuggested: Combine to B (bottom) - it "
              "shares more surface with this region.\n\nHow would you like to proceed?");
    // The label set above stays in place but does not appear: the mesh wording names the region by
    // its number.
    q.variant = CheckVariant::Mesh;
    q.regionNumber = 2;
    q.suggestCombineToA = true;
    EXPECT_EQ(NearOrphanQuestionText(q),
              "A region of the mould (region 2) has flagged as nearly-orphaned: it crosses the parting plane but "
              "shares little surface with one of the mould halves. You can combine the whole region into the "
              "other half instead, or keep a standard split.\n\nSuggested: Combine to A (top) - it shares more "
              "surface with this region.\n\nHow would you like to proceed?");
    EXPECT_EQ(KeepSplitLabel(CheckVariant::Solid), "Continue midplane split");
    EXPECT_EQ(KeepSplitLabel(CheckVariant::Mesh), "Continue y=0 split");

    // Unless overridden, the questions answer themselves: orphans are deleted, and a near orphan
    // follows the suggestion it carries, without extending the answer to later regions.
    CheckQuestions defaults;
    EXPECT_EQ(defaults.AskOrphans(3, CheckVariant::Solid), OrphanAnswer::DeleteSegments);
    const RegionAnswer toB = defaults.AskNearOrphan(RegionQuestion{CheckVariant::Solid, "x", 0, false});
    EXPECT_EQ(toB.choice, RegionChoice::CombineToB);
    EXPECT_FALSE(toB.applyToAll);
    EXPECT_EQ(defaults.AskNearOrphan(RegionQuestion{}).choice, RegionChoice::CombineToA);

    // With both absolute limits at 0 the ratio alone decides by default: beside a contact of 10,
    // one below 2.5 is flagged.
    const NearOrphanSettings s;
    EXPECT_TRUE(s.enabled);
    EXPECT_EQ(s.minVolume, 0.0);
    EXPECT_EQ(s.areaThreshold, 0.0);
    EXPECT_EQ(s.significanceRatio, 0.25);
}

}  // namespace
