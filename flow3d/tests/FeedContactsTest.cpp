#include "flow3d/FeedContacts.h"

#include <cmath>
#include <random>
#include <string>

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include "flow3d/tests/BoxMesh.h"

namespace {

constexpr uint8_t kWall = static_cast<uint8_t>(BoundaryTag::Wall);
constexpr uint8_t kInlet = static_cast<uint8_t>(BoundaryTag::Inlet);
constexpr uint8_t kVent = static_cast<uint8_t>(BoundaryTag::Vent);
constexpr uint8_t kParting = static_cast<uint8_t>(BoundaryTag::PartingLine);

FeedContact Contact(const std::string& name, glm::dvec3 centre, glm::dvec3 direction, double radius,
                    int32_t feedNode = -1) {
    FeedContact c;
    c.name = name;
    c.centre = centre;
    c.direction = direction;
    c.radius = radius;
    c.feedNode = feedNode;
    return c;
}

void ExpectCentroid(const BoundaryRegion& r, glm::dvec3 c) {
    EXPECT_NEAR(r.centroid[0], c.x, 1e-9) << r.name;
    EXPECT_NEAR(r.centroid[1], c.y, 1e-9) << r.name;
    EXPECT_NEAR(r.centroid[2], c.z, 1e-9) << r.name;
}

// Every face naming a region carries its kind, and the region's count matches.
void ExpectRegionsConsistent(const VolumeBoundaryTags& tags) {
    std::vector<uint64_t> count(tags.regions.size(), 0);
    ASSERT_EQ(tags.faceRegion.size(), tags.faceTags.size());
    for (size_t i = 0; i < tags.faceRegion.size(); ++i) {
        const int r = tags.faceRegion[i];
        if (r < 0) continue;
        ASSERT_LT(static_cast<size_t>(r), tags.regions.size());
        EXPECT_EQ(tags.faceTags[i], tags.regions[r].kind);
        ++count[r];
    }
    for (size_t r = 0; r < count.size(); ++r) EXPECT_EQ(count[r], tags.regions[r].faceCount) << tags.regions[r].name;
}

}  // namespace

TEST(AssignFeedContacts, PartingPlaneTable) {
    // 2 x 4 x 3 cells of 1 mm. Boundary: x sides 2*4*3 squares, z sides 2*2*4, y sides 2*2*3; two
    // triangles per square, each spanning one cell row in y.
    const VolumeMesh straddling = BoxTetMesh(2, 4, 3, {0, -2, 0}, {2, 2, 3});
    // One cell row in y from 0 to 1: the bottom lies in the plane.
    const VolumeMesh onPlane = BoxTetMesh(2, 1, 3, {0, 0, 0}, {2, 1, 3});
    struct Case {
        const char* what;
        const VolumeMesh* mesh;
        glm::dvec3 normal;
        double offset;
        uint64_t parting, wall;
        double partingArea, wallArea;
    };
    // Straddling: the side squares of the rows y in [-1, 0] and [0, 1] touch the plane and cross it:
    // x sides 2 rows * 3 * 2 sides, z sides 2 rows * 2 * 2 sides = 20 squares, 40 triangles.
    const Case cases[] = {
        {"straddling", &straddling, {0, 1, 0}, 0.0, 40, 64, 20.0, 32.0},
        {"unnormalised, flipped", &straddling, {0, -3, 0}, 0.0, 40, 64, 20.0, 32.0},
        // The offset is measured along the unit normal.
        {"plane y = 1", &straddling, {0, 2, 0}, 1.0, 40, 64, 20.0, 32.0},
        // Plane on the top face: only the top side row touches it; the top itself is wall.
        {"plane y = 2", &straddling, {0, 2, 0}, 2.0, 20, 84, 10.0, 42.0},
        {"zero normal", &straddling, {0, 0, 0}, 0.0, 0, 104, 0.0, 52.0},
        // Sides 2*3 + 2*2 squares touch at y = 0; the bottom lies flat in the plane: wall.
        {"face in the plane", &onPlane, {0, 1, 0}, 0.0, 20, 24, 10.0, 12.0},
    };
    for (const Case& c : cases) {
        FeedContactRequest req;
        req.partingNormal = c.normal;
        req.partingOffset = c.offset;
        const VolumeBoundaryTags tags = AssignFeedContacts(*c.mesh, c.mesh->neighbours, req);
        ASSERT_TRUE(tags.IsTagged()) << c.what;
        EXPECT_EQ(tags.faceTags.size(), c.mesh->tets.size());
        EXPECT_EQ(tags.tagFaceCount[kParting], c.parting) << c.what;
        EXPECT_EQ(tags.tagFaceCount[kWall], c.wall) << c.what;
        EXPECT_EQ(tags.tagFaceCount[kInlet] + tags.tagFaceCount[kVent], 0u) << c.what;
        EXPECT_NEAR(tags.tagArea[kParting], c.partingArea, 1e-9) << c.what;
        EXPECT_NEAR(tags.tagArea[kWall], c.wallArea, 1e-9) << c.what;
        EXPECT_TRUE(tags.regions.empty() && tags.notes.empty()) << c.what;
        size_t untagged = 0;
        for (size_t i = 0; i < tags.faceTags.size(); ++i) {
            untagged += tags.faceTags[i] == kUntaggedFace;
            EXPECT_EQ(tags.faceRegion[i], -1);
        }
        EXPECT_EQ(untagged, c.mesh->tets.size() - c.parting - c.wall) << c.what;
    }
}

TEST(AssignFeedContacts, UnusableMeshGivesUntaggedRecord) {
    const VolumeMesh box = BoxTetMesh(1, 1, 1, {0, 0, 0}, {1, 1, 1});
    VolumeMesh outOfRange = box;
    outOfRange.tets[5] = static_cast<int32_t>(box.NodeCount());
    VolumeMesh negative = box;
    negative.tets[0] = -1;
    std::vector<int32_t> shortNeighbours = box.neighbours;
    shortNeighbours.pop_back();
    FeedContactRequest req;
    req.inlets.push_back(Contact("Gate 1", {0.5, 1, 0.5}, {0, 1, 0}, 0.5));
    EXPECT_FALSE(AssignFeedContacts(VolumeMesh{}, {}, req).IsTagged());
    EXPECT_FALSE(AssignFeedContacts(box, shortNeighbours, req).IsTagged());
    EXPECT_FALSE(AssignFeedContacts(outOfRange, outOfRange.neighbours, req).IsTagged());
    EXPECT_FALSE(AssignFeedContacts(negative, negative.neighbours, req).IsTagged());
    EXPECT_TRUE(AssignFeedContacts(box, box.neighbours, req).IsTagged());
}

TEST(AssignFeedContacts, SprueInletInWholeShot) {
    // Sprue-like block 4 x 10 x 4 mm, cells 1 x 2 x 1; the flat end y = 10 is 16 squares of 1 mm^2.
    const VolumeMesh sprue = BoxTetMesh(4, 5, 4, {-2, 0, -2}, {2, 10, 2});
    const glm::dvec3 end(0, 10, 0);
    // The end's triangles nearest the axis have centroids sqrt(2)/3 = 0.471 mm from it, the next
    // sqrt(5)/3 = 0.745 mm.
    const double nearest = std::sqrt(2.0) / 3.0;
    struct Case {
        const char* what;
        glm::dvec3 direction;
        double radius;
        uint64_t faces;
        double area;
        bool fallback;
    };
    const Case cases[] = {
        // 1.25 r = 3.75 mm covers every centroid of the end (the farthest is sqrt(41)/3 = 2.13 mm).
        {"wide", {0, 1, 0}, 3.0, 32, 16.0, false},
        {"unnormalised", {0, 7, 0}, 3.0, 32, 16.0, false},
        // 1.25 * 0.4 = 0.5 mm: only the two triangles at sqrt(2)/3 from the axis.
        {"small radius", {0, 1, 0}, 0.4, 2, 1.0, false},
        // No direction: no candidate, the nearest face is taken.
        {"zero direction", {0, 0, 0}, 3.0, 1, 0.5, true},
    };
    for (const Case& c : cases) {
        FeedContactRequest req;
        req.fullShot = true;
        req.inlets.push_back(Contact("Sprue inlet", end, c.direction, c.radius, 0));
        req.inlets.push_back(Contact("Ignored", {0, 0, 0}, {0, -1, 0}, 3.0, 1));
        const VolumeBoundaryTags tags = AssignFeedContacts(sprue, sprue.neighbours, req);
        ASSERT_EQ(tags.regions.size(), 1u) << c.what;
        const BoundaryRegion& r = tags.regions[0];
        EXPECT_EQ(r.name, "Sprue inlet");
        EXPECT_EQ(r.kind, kInlet);
        EXPECT_EQ(r.feedNode, 0);
        EXPECT_NEAR(r.nominalArea, M_PI * c.radius * c.radius, 1e-12);
        EXPECT_EQ(r.faceCount, c.faces) << c.what;
        EXPECT_NEAR(r.area, c.area, 1e-9) << c.what;
        EXPECT_EQ(r.fallback, c.fallback) << c.what;
        EXPECT_EQ(tags.tagFaceCount[kInlet], c.faces) << c.what;
        if (c.fallback) {
            ASSERT_EQ(tags.notes.size(), 1u);
            EXPECT_EQ(tags.notes[0],
                      "Sprue inlet: no flat entry face found at the sprue inlet; the nearest face is used instead.");
            EXPECT_NEAR(r.centroid[1], 10.0, 1e-9);
            EXPECT_NEAR(std::hypot(r.centroid[0], r.centroid[2]), nearest, 1e-9);
        } else {
            EXPECT_TRUE(tags.notes.empty()) << c.what;
            ExpectCentroid(r, end);
        }
        ExpectRegionsConsistent(tags);
    }
}

TEST(AssignFeedContacts, SprueInletTakesOnlyTheOutermostFaces) {
    // The sprue block with its top cell layer (y 8..10) kept only over the central 2 x 2 columns:
    // the end at y = 10 (area 4) stands 2 mm proud of a ring facing the same way (area 12).
    const int nx = 4, ny = 5;
    VolumeMesh stepped = BoxTetMesh(4, 5, 4, {-2, 0, -2}, {2, 10, 2});
    std::vector<int32_t> kept;
    for (size_t t = 0; t < stepped.TetCount(); ++t) {
        const size_t cell = t / 6;
        const int i = int(cell % nx), j = int(cell / nx % ny), k = int(cell / (nx * ny));
        if (j == 4 && (i < 1 || i > 2 || k < 1 || k > 2)) continue;
        kept.insert(kept.end(), stepped.tets.begin() + 4 * t, stepped.tets.begin() + 4 * t + 4);
    }
    stepped.tets = kept;
    stepped.neighbours = TetNeighbours(stepped);
    FeedContactRequest req;
    req.fullShot = true;
    // 1.25 r covers the ring too; the axial window 0.1 r + 4 tol keeps only the proud end.
    req.inlets.push_back(Contact("Sprue inlet", {0, 10, 0}, {0, 1, 0}, 3.0, 0));
    const VolumeBoundaryTags tags = AssignFeedContacts(stepped, stepped.neighbours, req);
    ASSERT_EQ(tags.regions.size(), 1u);
    EXPECT_EQ(tags.regions[0].faceCount, 8u);
    EXPECT_NEAR(tags.regions[0].area, 4.0, 1e-9);
    ExpectCentroid(tags.regions[0], {0, 10, 0});
    EXPECT_FALSE(tags.regions[0].fallback);
    EXPECT_TRUE(tags.notes.empty());
}

TEST(AssignFeedContacts, CavityGatesPatchesAndVents) {
    // Plate 10 x 2 x 10 mm, 1 mm cells; gates on the top face y = 2.
    const VolumeMesh plate = BoxTetMesh(10, 2, 10, {0, 0, 0}, {10, 2, 10});
    FeedContactRequest req;
    // Gates 1 and 3 as wide as their patches: a patch beyond the section is cut to it.
    req.inlets = {Contact("Gate 1", {5, 2, 5}, {0, 1, 0}, 1.2, 3),
                  Contact("Gate 2", {2, 2, 2}, {0, 1, 0}, 0.5, 4),
                  Contact("Gate 3", {8.5, 2, 2.1}, {0, 1, 0}, 0.6, 5)};
    req.vents = {Contact("Vent 1", {8, 1, 8}, {0, 1, 0}, 0.2, 6)};
    // Feed material above the top in three squares of whole cells:
    //   [4,6]x[4,6] (area 4, at Gate 1);
    //   [8,9]x[4,5] (area 1, 2.4 mm from Gate 3: within sqrt(1) + 3 * max(0.5, 0.6) = 2.8);
    //   [0,1]x[8,10] (area 2, 6.02 mm from Gate 1, beyond sqrt(2) + 3.6): a stray contact, which
    //   no feed reaches: a wall.
    req.insideFeed = [](const glm::dvec3& p) {
        auto in = [&](double x0, double x1, double z0, double z1) {
            return p.x > x0 && p.x < x1 && p.z > z0 && p.z < z1;
        };
        return p.y > 2.0 && (in(4, 6, 4, 6) || in(8, 9, 4, 5) || in(0, 1, 8, 10));
    };
    const VolumeBoundaryTags tags = AssignFeedContacts(plate, plate.neighbours, req);
    ASSERT_EQ(tags.regions.size(), 5u);
    struct Expect {
        const char* name;
        uint8_t kind;
        int32_t feedNode;
        uint64_t faces;
        double area;
        bool fallback;
        double nominal;
    };
    const Expect expect[] = {
        {"Gate 1", kInlet, 3, 8, 4.0, false, M_PI * 1.44},
        {"Gate 2", kInlet, 4, 2, 1.0, true, M_PI * 0.25},
        {"Gate 3", kInlet, 5, 2, 1.0, false, M_PI * 0.36},
        {"Feed contact 1", kWall, -1, 4, 2.0, false, 0.0},
        {"Vent 1", kVent, 6, 1, 0.5, true, 0.0},
    };
    for (size_t i = 0; i < 5; ++i) {
        const BoundaryRegion& r = tags.regions[i];
        EXPECT_EQ(r.name, expect[i].name);
        EXPECT_EQ(r.kind, expect[i].kind) << r.name;
        EXPECT_EQ(r.feedNode, expect[i].feedNode) << r.name;
        EXPECT_EQ(r.faceCount, expect[i].faces) << r.name;
        EXPECT_NEAR(r.area, expect[i].area, 1e-9) << r.name;
        EXPECT_EQ(r.fallback, expect[i].fallback) << r.name;
        EXPECT_NEAR(r.nominalArea, expect[i].nominal, 1e-12) << r.name;
    }
    ExpectCentroid(tags.regions[0], {5, 2, 5});
    // The two triangles 0.471 mm from the gate centre, one either side of it.
    ExpectCentroid(tags.regions[1], {2, 2, 2});
    ExpectCentroid(tags.regions[2], {8.5, 2, 4.5});
    ExpectCentroid(tags.regions[3], {0.5, 2, 9});
    // The vent is inside the plate: the nearest top face (facing +y) is used.
    const auto& vent = tags.regions[4].centroid;
    EXPECT_NEAR(vent[1], 2.0, 1e-9);
    EXPECT_NEAR(std::hypot(vent[0] - 8.0, vent[2] - 8.0), std::sqrt(2.0) / 3.0, 1e-9);

    ASSERT_EQ(tags.notes.size(), 2u);
    EXPECT_EQ(tags.notes[0], "Feed material touches the part away from any gate or sprue (Feed contact 1); no feed "
                             "reaches it in the 3D fill, so it is a closed wall there.");
    EXPECT_EQ(tags.notes[1],
              "Gate 2: the gate's footprint wasn't found on the mesh (a gate smaller than the elements, or not "
              "touching the part); it is placed by position instead.");

    // Boundary: 2 * 100 top/bottom squares + 4 * 20 side squares, 2 triangles each. The side row
    // y in [0, 1] touches the plane y = 0: 40 squares of parting line.
    EXPECT_EQ(tags.tagFaceCount[kInlet], 12u);
    EXPECT_NEAR(tags.tagArea[kInlet], 6.0, 1e-9);
    EXPECT_EQ(tags.tagFaceCount[kVent], 1u);
    EXPECT_EQ(tags.tagFaceCount[kParting], 80u);
    EXPECT_NEAR(tags.tagArea[kParting], 40.0, 1e-9);
    EXPECT_EQ(tags.tagFaceCount[kWall], 560u - 12u - 1u - 80u);
    EXPECT_NEAR(tags.tagArea[kWall], 280.0 - 6.0 - 0.5 - 40.0, 1e-9);
    ExpectRegionsConsistent(tags);
}

// Each inlet's footprint is the feed's contact with the part, found along the feed's axis and never
// more than its section; one well under its section is cautioned.
TEST(AssignFeedContacts, FootprintsAlongTheAxisCutToTheSection) {
    // Plate 10 x 2 x 10 mm, 1 mm cells, feed material above its top y = 2 over [x0,x1] x [z0,z1].
    const VolumeMesh plate = BoxTetMesh(10, 2, 10, {0, 0, 0}, {10, 2, 10});
    struct Case {
        const char* what;
        FeedContact inlet;
        double x0, x1, z0, z1;
        uint64_t faces;
        double area;
        glm::dvec3 centroid;
        const char* note;  // "" for none
    };
    auto contact = [](glm::dvec3 centre, glm::dvec3 direction, double axis, double radius) {
        FeedContact c = Contact("Feed 1", centre, direction, radius, 1);
        c.axisLength = axis;
        return c;
    };
    const Case cases[] = {
        // A direct sprue whose end node lies 10 mm under the top: its axis crosses the top at the
        // patch, which lies beyond sqrt(4) + 3 * 1.2 of the end node itself.
        {"sprue ending inside the part", contact({5, -8, 5}, {0, 1, 0}, 20.0, 1.2), 4, 6, 4, 6, 8, 4.0, {5, 2, 5}, ""},
        // A gate lying along the top from its mouth at x = 2 (its axis runs out along -x): the
        // 16 mm2 strip is cut to the one 0.5 mm2 face nearest the mouth within the 0.503 mm2 section.
        {"gate lying along the top", contact({2, 2, 5}, {-1, 0, 0}, 6.0, 0.4), 2, 10, 4, 6, 1, 0.5, {0, 2, 0},
         "Feed 1: the gate meets the part over 16.00 mm\u00b2, 31.8 times its 0.50 mm\u00b2 section; it runs along "
         "or into the part's surface (a slanted gate pushed deep by auto-embed, say), and the melt is let in over "
         "the 0.50 mm\u00b2 of that contact nearest the gate's axis."},
        // A 4 mm2 contact of a 4 mm wide feed.
        {"sliver of the section", contact({5, 2, 5}, {0, 1, 0}, 0.0, 2.0), 4, 6, 4, 6, 8, 4.0, {5, 2, 5},
         "Feed 1: the footprint found on the mesh is 4.00 mm\u00b2, 32% of the 12.57 mm\u00b2 section (a tapered "
         "gate's narrow end, a feed that only grazes the part, or elements coarse against it); the melt enters "
         "over that."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FeedContactRequest req;
        req.inlets = {c.inlet};
        req.insideFeed = [&c](const glm::dvec3& p) {
            return p.y > 2.0 && p.x > c.x0 && p.x < c.x1 && p.z > c.z0 && p.z < c.z1;
        };
        const VolumeBoundaryTags tags = AssignFeedContacts(plate, plate.neighbours, req);
        ASSERT_EQ(tags.regions.size(), 1u);
        const BoundaryRegion& r = tags.regions[0];
        EXPECT_EQ(r.kind, kInlet);
        EXPECT_FALSE(r.fallback);
        EXPECT_EQ(r.faceCount, c.faces);
        EXPECT_NEAR(r.area, c.area, 1e-9);
        EXPECT_LE(r.area, std::max(r.nominalArea, 0.5));
        if (c.centroid.x > 0.0) ExpectCentroid(r, c.centroid);
        else EXPECT_LT(r.centroid[0], 3.0) << "at the mouth";
        if (std::string(c.note).empty()) {
            EXPECT_TRUE(tags.notes.empty()) << tags.notes.front();
        } else {
            ASSERT_EQ(tags.notes.size(), 1u);
            EXPECT_EQ(tags.notes[0], c.note);
        }
        ExpectRegionsConsistent(tags);
    }
}

TEST(AssignFeedContacts, RegionWithoutFacesGetsNote) {
    // A gate with no boundary face left to take: every face already belongs to Gate 1.
    const VolumeMesh cube = BoxTetMesh(1, 1, 1, {0, 0, 0}, {1, 1, 1});
    FeedContactRequest req;
    req.inlets = {Contact("Gate 1", {0.5, 0.5, 0.5}, {0, 1, 0}, 1.5), Contact("Gate 2", {0.5, 1, 0.5}, {0, 1, 0}, 0.5)};
    req.insideFeed = [](const glm::dvec3&) { return true; };
    const VolumeBoundaryTags tags = AssignFeedContacts(cube, cube.neighbours, req);
    ASSERT_EQ(tags.regions.size(), 2u);
    EXPECT_EQ(tags.regions[0].faceCount, 12u);
    EXPECT_EQ(tags.regions[1].faceCount, 0u);
    EXPECT_TRUE(tags.regions[1].fallback);
    ASSERT_EQ(tags.notes.size(), 2u);
    EXPECT_EQ(tags.notes[1], "Gate 2: no faces could be assigned.");
}

TEST(AssignFeedContacts, StrayRegionsStopAtTheInt16Limit) {
    // 130 x 1 x 130 cells: the lower triangle of every top and bottom square is feed material and
    // shares no edge with another, so there are 2 * 130^2 = 33800 separate stray patches.
    const VolumeMesh plate = BoxTetMesh(130, 1, 130, {0, 0, 0}, {130, 1, 130});
    FeedContactRequest req;
    req.insideFeed = [](const glm::dvec3& p) {
        return (p.y > 1.0 || p.y < 0.0) && (p.x - std::floor(p.x)) > (p.z - std::floor(p.z));
    };
    const VolumeBoundaryTags tags = AssignFeedContacts(plate, plate.neighbours, req);
    ASSERT_EQ(tags.regions.size(), 32768u);
    EXPECT_EQ(tags.regions.back().name, "Feed contact 32768");
    EXPECT_EQ(tags.regions.back().faceCount, 1u + (33800u - 32768u));
    EXPECT_EQ(tags.regions.front().faceCount, 1u);
    // No feed reaches any of them: all walls.
    EXPECT_EQ(tags.regions.back().kind, kWall);
    EXPECT_EQ(tags.tagFaceCount[kInlet], 0u);
    EXPECT_GE(tags.tagFaceCount[kWall], 33800u);
    ASSERT_EQ(tags.notes.size(), 32768u + 1u);
    EXPECT_EQ(tags.notes.back(),
              "1032 more patches of feed material away from any gate were joined to Feed contact 32768.");
    ExpectRegionsConsistent(tags);
}

namespace {

// L-shaped prism: the L (0,0) (2,0) (2,1) (1,1) (1,2) (0,2) extruded from z = 0 to 1, wound outward.
MouldedPart LPrism(bool inward) {
    MouldedPart part;
    const double L[6][2] = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
    for (int z = 0; z < 2; ++z)
        for (const auto& p : L) part.vertices.insert(part.vertices.end(), {float(p[0]), float(p[1]), float(z)});
    auto tri = [&](uint32_t a, uint32_t b, uint32_t c) {
        if (inward) std::swap(b, c);
        part.triangles.insert(part.triangles.end(), {a, b, c});
    };
    // Fan from corner 0 is valid for this L; bottom faces down, top up.
    for (uint32_t i = 1; i < 5; ++i) {
        tri(0, i + 1, i);
        tri(6, 6 + i, 6 + i + 1);
    }
    for (uint32_t i = 0; i < 6; ++i) {
        const uint32_t j = (i + 1) % 6;
        tri(i, j, 6 + j);
        tri(i, 6 + j, 6 + i);
    }
    return part;
}

bool InsideL(const glm::dvec3& p) {
    if (p.z <= 0 || p.z >= 1) return false;
    return (p.x > 0 && p.x < 2 && p.y > 0 && p.y < 1) || (p.x > 0 && p.x < 1 && p.y > 0 && p.y < 2);
}

double RectDistance(const glm::dvec3& p, double x0, double x1, double y0, double y1, double z0, double z1) {
    const double dx = std::max({x0 - p.x, 0.0, p.x - x1});
    const double dy = std::max({y0 - p.y, 0.0, p.y - y1});
    const double dz = std::max({z0 - p.z, 0.0, p.z - z1});
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Distance to the L prism's surface: its faces are axis-aligned rectangles.
double DistanceToL(const glm::dvec3& p) {
    double d = 1e30;
    for (double z : {0.0, 1.0}) d = std::min({d, RectDistance(p, 0, 2, 0, 1, z, z), RectDistance(p, 0, 1, 0, 2, z, z)});
    d = std::min({d, RectDistance(p, 0, 2, 0, 0, 0, 1), RectDistance(p, 2, 2, 0, 1, 0, 1),
                  RectDistance(p, 1, 2, 1, 1, 0, 1), RectDistance(p, 1, 1, 1, 2, 0, 1),
                  RectDistance(p, 0, 1, 2, 2, 0, 1), RectDistance(p, 0, 0, 0, 2, 0, 1)});
    return d;
}

}  // namespace

TEST(IsPointInsideMesh, LShapeAnyWinding) {
    std::unique_ptr<FeedSurfaceIndex> outward, inward, shot;
    NewFeedSurfaceIndex(outward);
    NewFeedSurfaceIndex(inward);
    NewFeedSurfaceIndex(shot);
    BuildFeedSurfaceFromParts(*outward, {LPrism(false)});
    BuildFeedSurfaceFromParts(*inward, {LPrism(true)});
    // A shot wound inward whose vertex normals point outward: corners are not shared, each takes
    // its face's outward normal.
    {
        const MouldedPart in = LPrism(true);
        std::vector<float> vertices;
        std::vector<uint32_t> indices;
        for (size_t t = 0; t < in.triangles.size(); t += 3) {
            glm::vec3 p[3];
            for (int k = 0; k < 3; ++k) {
                const uint32_t v = in.triangles[t + k];
                p[k] = {in.vertices[3 * v], in.vertices[3 * v + 1], in.vertices[3 * v + 2]};
            }
            glm::vec3 n = glm::cross(p[1] - p[0], p[2] - p[0]);
            n = -n;  // the true outward face normal as each vertex's normal
            for (int k = 0; k < 3; ++k) {
                vertices.insert(vertices.end(), {p[k].x, p[k].y, p[k].z, n.x, n.y, n.z});
                indices.push_back(static_cast<uint32_t>(indices.size()));
            }
        }
        BuildFeedSurfaceFromShot(*shot, vertices, indices);
    }
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-0.3, 2.3), w(-0.3, 1.3);
    int wrong = 0, insideCount = 0;
    for (int i = 0; i < 10000; ++i) {
        const glm::dvec3 p(u(rng), u(rng), w(rng));
        const bool truth = InsideL(p);
        insideCount += truth;
        for (const FeedSurfaceIndex* idx : {outward.get(), inward.get(), shot.get()}) {
            if (IsPointInsideMesh(*idx, p) != truth) {
                ++wrong;
                EXPECT_LT(DistanceToL(p), 1e-3) << p.x << " " << p.y << " " << p.z;
            }
        }
    }
    EXPECT_GT(insideCount, 1000);
    EXPECT_LT(wrong, 30);

    std::unique_ptr<FeedSurfaceIndex> empty;
    NewFeedSurfaceIndex(empty);
    EXPECT_FALSE(IsPointInsideMesh(*empty, {1, 0.5, 0.5}));
    BuildFeedSurfaceFromParts(*empty, {});
    EXPECT_FALSE(IsPointInsideMesh(*empty, {1, 0.5, 0.5}));
    DeleteFeedSurfaceIndex(empty);
    EXPECT_EQ(empty, nullptr);
    DeleteFeedSurfaceIndex(empty);
}
