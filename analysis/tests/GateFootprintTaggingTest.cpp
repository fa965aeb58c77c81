// A gate's footprint on a curved, tessellated cavity, found through the shot as the 3D card tags
// it: a round gate seated on a faceted cylinder, and the screw's cavity meshed as the card meshes
// it from the page Generate Mould leaves. A gate that does not touch the part is placed by
// position, with the card's warning.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

#include "analysis/Flow3DDriver.h"
#include "analysis/tests/GradedFill.h"
#include "analysis/tests/ScrewPage.h"
#include "geometry/MeshBooleans.h"
#include "tetmesher/tests/MeshFixtures.h"

namespace {

constexpr double kPartRadius = 10.0;
constexpr double kGateRadius = 1.5;
constexpr double kGateZ = 5.0;

// The cylinder along z of radius kPartRadius from z = 2.5 to 7.5, as a prism of `sides` facets; `turn`
// turns it about its axis by that share of a facet.
IndexedMesh FacetedCylinder(int sides, double turn) {
    IndexedMesh m = fixtures::ToIndexed(fixtures::Cylinder(0, 0, kPartRadius, 2.5, 7.5, sides));
    const double a = 2.0 * std::numbers::pi * turn / sides;
    for (size_t i = 0; i + 2 < m.vertices.size(); i += 3) {
        const double x = m.vertices[i], y = m.vertices[i + 1];
        m.vertices[i] = float(x * std::cos(a) - y * std::sin(a));
        m.vertices[i + 1] = float(x * std::sin(a) + y * std::cos(a));
    }
    return m;
}

// A round gate along x at y = 0 and height z, from x0 to x1 (x0 < x1).
IndexedMesh GateRod(double x0, double x1, double z = kGateZ) {
    IndexedMesh rod = fixtures::ToIndexed(fixtures::Cylinder(0, 0, kGateRadius, x0, x1, 32));
    for (size_t i = 0; i + 2 < rod.vertices.size(); i += 3) {
        const float x = rod.vertices[i], h = rod.vertices[i + 2];
        rod.vertices[i] = h;
        rod.vertices[i + 2] = float(z) - x;
    }
    return rod;
}

// The gate's mouth at `mouthX` on the axis at height z, its transition 6 mm out along -x, and
// the part.
FeedNetwork GateNetwork(double mouthX, double z = kGateZ) {
    FeedNetwork net;
    net.nodes = {{float(mouthX), 0, float(z), FeedNodeKind::GateMouth, 0, "Gate 1 mouth"},
                 {float(mouthX - 6.0), 0, float(z), FeedNodeKind::GateTransition, -1, "Gate 1 transition"},
                 {0, 0, float(z), FeedNodeKind::Part, 0, "Part 1"}};
    net.edges.push_back({1, 0, FeedEdgeType::Gate, 6.0f, ChannelSection::Circle(float(2.0 * kGateRadius)), 0, "Gate 1"});
    net.edges.push_back({0, 2, FeedEdgeType::PartFeed, 0.0f, ChannelSection(), 0, "Gate 1 -> part"});
    return net;
}

// The cavity tet mesh of the page's one part stored on the page, edge `h`.
void MeshCavityOf(PreviewState& page, const IndexedMesh& part, double h) {
    Flow3DSizing sizing;
    sizing.edgeLength = h;
    sizing.envelope = 0.05;
    VolumeMesh meshed;
    std::string message;
    ASSERT_TRUE(gradedfill::MeshAt(part, sizing, false, meshed, message)) << message;
    MeshJobResult job;
    job.xyz = meshed.nodes;
    job.tets = meshed.tets;
    StoreVolumeMesh(page, job, false, sizing.edgeLength, sizing.envelope, 2.0, 0.0, part.indices.size() / 3, 0.0, 0.0);
}

// The page of `part` with the shot of part and gate rod fed through `net`, its cavity meshed at
// edge `h` and tagged.
void TagGateOnPart(PreviewState& page, const IndexedMesh& part, const IndexedMesh& rod, const FeedNetwork& net,
                   double h) {
    IndexedMesh shot;
    std::string message;
    ASSERT_TRUE(MeshUnion({part, rod}, shot, message)) << message;
    page = gradedfill::PartState(part);
    page.shotMesh = TriMesh::FromIndexedWithFaceNormals(shot);
    page.hasShot = true;
    page.feedNetwork = net;
    page.hasFeedNetwork = true;
    MeshCavityOf(page, part, h);
    TagVolumeBoundary(page);
}

TEST(GateFootprintTagging, RoundGateOnAFacetedCylinder) {
    constexpr int kSides = 24;
    constexpr double kEdge = 0.5;
    const double ridge = -kPartRadius, facet = -kPartRadius * std::cos(std::numbers::pi / kSides);
    struct Case {
        const char* what;
        double turn;     // of a facet: 0 puts a ridge, 0.5 a facet's middle at the gate
        double surface;  // x of the part's surface on the gate's axis
        double gap;      // from the surface out to the gate's end; negative: the gate runs into the part
        bool found;
    };
    const Case cases[] = {
        {"on a ridge between two facets", 0.0, ridge, -0.2, true},
        {"on a facet's middle", 0.5, facet, -0.2, true},
        {"standing 2 mm off the part", 0.5, facet, 2.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const IndexedMesh part = FacetedCylinder(kSides, c.turn);
        const double end = c.surface - c.gap;
        PreviewState page;
        TagGateOnPart(page, part, GateRod(end - 6.0, end), GateNetwork(c.gap > 0.0 ? end : c.surface), kEdge);
        if (HasFatalFailure()) return;
        const VolumeBoundaryTags& tags = page.volumeMesh.boundaryTags;
        ASSERT_EQ(tags.regions.size(), 1u);
        const BoundaryRegion& gate = tags.regions[0];
        EXPECT_EQ(gate.name, "Gate 1 mouth");
        EXPECT_EQ(gate.fallback, !c.found);
        EXPECT_EQ(Flow3DMeshVerdict(page.volumeMesh), c.found ? 0 : 1);
        if (!c.found) {
            ASSERT_EQ(tags.notes.size(), 1u);
            EXPECT_EQ(tags.notes[0],
                      "Gate 1 mouth: the gate's footprint wasn't found on the mesh (a gate smaller than the elements, "
                      "or not touching the part); it is placed by position instead.");
            continue;
        }
        EXPECT_TRUE(tags.notes.empty()) << tags.notes.front();
        // The gate crosses the whole surface under its section: the footprint is the gate's disc
        // seen on the facets, pi a^2, to within a band of faces half an element wide round its rim.
        const double disc = std::numbers::pi * kGateRadius * kGateRadius;
        EXPECT_NEAR(gate.area, disc, std::numbers::pi * kGateRadius * kEdge) << gate.faceCount << " faces";
        EXPECT_NEAR(gate.centroid[0], c.surface, 0.1);
        EXPECT_NEAR(gate.centroid[1], 0.0, 0.25);
        EXPECT_NEAR(gate.centroid[2], kGateZ, 0.25);
    }
}

// A gate that opens into the part meets it over its section; one lying along the part's top face
// meets it over a strip of its diameter times the length it lies there, and the card says so
// (the row alone would pass a contact several times the section).
TEST(GateFootprintTagging, ContactFarBeyondTheSectionIsCautioned) {
    constexpr double kEdge = 0.5, kTop = 10.0;
    const double disc = std::numbers::pi * kGateRadius * kGateRadius;
    struct Case {
        const char* what;
        double x1;       // the gate's inner end; it starts 6 mm outside the end face x = 0
        double z;        // its axis height
        double contact;  // the part's surface inside the gate, by hand
        bool caution;
    };
    // Lying along the top: the strip 2 w x1 on the top face (w the half chord at the face) and the
    // end face's segment of the disc below the top.
    const double d = 0.05, w = std::sqrt(kGateRadius * kGateRadius - d * d);
    const double segment = kGateRadius * kGateRadius * std::acos(d / kGateRadius) - d * w;
    const Case cases[] = {
        {"opening into the end face", 0.2, 7.0, disc, false},
        {"lying along the top face", 10.0, kTop + d, 2.0 * w * 10.0 + segment, true},
    };
    const IndexedMesh part = fixtures::ToIndexed(fixtures::Box(0, -4, 4, 12, 4, kTop));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PreviewState page;
        TagGateOnPart(page, part, GateRod(-6.0, c.x1, c.z), GateNetwork(0.0, c.z), kEdge);
        if (HasFatalFailure()) return;
        const VolumeBoundaryTags& tags = page.volumeMesh.boundaryTags;
        ASSERT_EQ(tags.regions.size(), 1u);
        const BoundaryRegion& gate = tags.regions[0];
        EXPECT_FALSE(gate.fallback);
        // Within a band of faces half an element wide round the contact's outline; the inlet keeps
        // no more than the section of it.
        const double outline = c.caution ? 2.0 * (2.0 * w + c.x1) : 2.0 * std::numbers::pi * kGateRadius;
        EXPECT_LE(gate.area, disc + 1e-9);
        EXPECT_GT(gate.area, disc - std::numbers::pi * kGateRadius * kEdge) << gate.faceCount << " faces";
        EXPECT_EQ(Flow3DMeshVerdict(page.volumeMesh), 0);
        if (!c.caution) {
            EXPECT_NEAR(gate.area, c.contact, 0.5 * kEdge * outline) << gate.faceCount << " faces";
            EXPECT_TRUE(tags.notes.empty()) << tags.notes.front();
            continue;
        }
        // The kept faces lie at the mouth, x = 0, not along the strip.
        EXPECT_LT(gate.centroid[0], kEdge);
        ASSERT_EQ(tags.notes.size(), 1u);
        double found = 0.0;
        ASSERT_EQ(std::sscanf(tags.notes[0].c_str(), "Gate 1 mouth: the gate meets the part over %lf", &found), 1)
            << tags.notes[0];
        EXPECT_NEAR(found, c.contact, 0.5 * kEdge * outline);
        char ratio[160];
        std::snprintf(ratio, sizeof ratio, "%.1f times its 7.07 mm\u00b2 section", found / disc);
        EXPECT_NE(tags.notes[0].find(ratio), std::string::npos) << tags.notes[0];
        std::snprintf(ratio, sizeof ratio, "let in over the %.2f mm\u00b2 of that contact", gate.area);
        EXPECT_NE(tags.notes[0].find(ratio), std::string::npos) << tags.notes[0];
    }
}

// A block fed by a direct-injection sprue through its top and a gate into its side: each feed finds
// its own footprint, the sprue's where its axis crosses the top although its end node lies 14 mm
// under it (beyond the reach of a match by that node alone), each at most its section and within a
// band of faces half an element wide round its rim; no stray contact, no caution.
TEST(GateFootprintTagging, DirectSprueAndGateEachFindTheirFootprint) {
    constexpr double kEdge = 0.75, kSprueRadius = 2.5;
    const IndexedMesh part = fixtures::ToIndexed(fixtures::Box(0, -8, 0, 12, 8, 12));
    // The sprue along y at x = z = 6 from y = -6 up to 24: the cylinder along z turned onto y.
    IndexedMesh sprue = fixtures::ToIndexed(fixtures::Cylinder(6, -6, kSprueRadius, -6, 24, 48));
    for (size_t i = 0; i + 2 < sprue.vertices.size(); i += 3) {
        const float y = sprue.vertices[i + 1], z = sprue.vertices[i + 2];
        sprue.vertices[i + 1] = z;
        sprue.vertices[i + 2] = -y;
    }
    const IndexedMesh gate = GateRod(-6.0, 0.2, 3.0);
    FeedNetwork net;
    const int inlet = net.AddNode({6, 24, 6}, FeedNodeKind::SprueInlet, -1, 0.0f, "Sprue inlet");
    const int end = net.AddNode({6, -6, 6}, FeedNodeKind::SprueEnd, -1, 0.0f, "Sprue end");
    const int body = net.AddNode({6, 0, 6}, FeedNodeKind::Part, 0, 0.0f, "Part 1");
    const int mouth = net.AddNode({0, 0, 3}, FeedNodeKind::GateMouth, 0, 0.0f, "Gate 1 mouth");
    const int transition = net.AddNode({-6, 0, 3}, FeedNodeKind::GateTransition, -1, 0.0f, "Gate 1 transition");
    net.sprueInlet = inlet;
    net.AddEdge(inlet, end, FeedEdgeType::Sprue, 30.0f, ChannelSection::Circle(float(2.0 * kSprueRadius)), 0, "Sprue");
    net.AddEdge(end, body, FeedEdgeType::PartFeed, 0.0f, ChannelSection(), 0, "Direct injection -> part");
    net.AddEdge(transition, mouth, FeedEdgeType::Gate, 6.0f, ChannelSection::Circle(float(2.0 * kGateRadius)), 0,
                "Gate 1");
    net.AddEdge(mouth, body, FeedEdgeType::PartFeed, 0.0f, ChannelSection(), 0, "Gate 1 -> part");

    IndexedMesh shot;
    std::string message;
    ASSERT_TRUE(MeshUnion({part, sprue, gate}, shot, message)) << message;
    PreviewState page = gradedfill::PartState(part);
    page.shotMesh = TriMesh::FromIndexedWithFaceNormals(shot);
    page.hasShot = true;
    page.feedNetwork = net;
    page.hasFeedNetwork = true;
    MeshCavityOf(page, part, kEdge);
    if (HasFatalFailure()) return;
    TagVolumeBoundary(page);
    const VolumeBoundaryTags& tags = page.volumeMesh.boundaryTags;
    EXPECT_TRUE(tags.notes.empty()) << tags.notes.front();
    struct Expect {
        const char* name;
        double radius;
        glm::dvec3 centre;
    };
    const Expect expect[] = {{"Sprue (direct injection)", kSprueRadius, {6, 8, 6}}, {"Gate 1 mouth", kGateRadius, {0, 0, 3}}};
    ASSERT_EQ(tags.regions.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const BoundaryRegion& r = tags.regions[i];
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.name, expect[i].name);
        EXPECT_EQ(r.kind, static_cast<uint8_t>(BoundaryTag::Inlet));
        EXPECT_FALSE(r.fallback);
        const double section = std::numbers::pi * expect[i].radius * expect[i].radius;
        EXPECT_LE(r.area, section + 1e-9);
        EXPECT_GT(r.area, section - std::numbers::pi * expect[i].radius * kEdge) << r.faceCount << " faces";
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(r.centroid[k], expect[i].centre[k], 0.3) << k;
    }
    EXPECT_EQ(Flow3DMeshVerdict(page.volumeMesh), 0);
}

// The cavity of the screw's page meshed as a fresh card meshes it at the coarse density, stored
// on the page and tagged.
void MeshAndTagScrewCavity(PreviewState& page) {
    MeshSurface surface;
    double volume = 0.0;
    std::string message;
    ASSERT_TRUE(BuildMeshSurface(page, false, surface, volume, message)) << message;
    IndexedMesh closed;
    closed.vertices.assign(surface.xyz.begin(), surface.xyz.end());
    closed.indices.assign(surface.triangles.begin(), surface.triangles.end());
    const double thin = GetThinWallThickness(page, false);
    const Flow3DSizing sizing = SizeFlow3DElements(thin, gradedfill::Diagonal(closed), ElementsAcrossWall(0),
                                                   EdgeLengthMode::Automatic, 0.0, true);
    VolumeMesh meshed;
    ASSERT_TRUE(gradedfill::MeshAt(closed, sizing, true, meshed, message)) << message;
    MeshJobResult job;
    job.xyz = meshed.nodes;
    job.tets = meshed.tets;
    StoreVolumeMesh(page, job, false, sizing.edgeLength, sizing.envelope, thin, volume, surface.triangles.size() / 3,
                    0.0, 0.0);
    page.volumeMesh.coarseEdge = sizing.coarseEdge;
    TagVolumeBoundary(page);
}

TEST(GateFootprintTagging, ScrewCavityAtTheCoarseDensityFromTheGeneratedShot) {
    if (screwshot::ScrewMesh().IsEmpty())
        GTEST_SKIP() << "screw.step is not in the shared test data (../shared/testdata or PLENVOX_SHARED_TESTDATA)";
    PreviewState page;
    ASSERT_TRUE(screwpage::Page(page));
    ASSERT_TRUE(page.hasShot);
    MeshAndTagScrewCavity(page);
    if (HasFatalFailure()) return;

    // The gate mouth's node and its section: a round gate of the network's diameter.
    const FeedNode* mouth = nullptr;
    for (const FeedNode& n : page.feedNetwork.nodes)
        if (n.name == "Gate 1 mouth") mouth = &n;
    ASSERT_NE(mouth, nullptr);
    const double section = std::numbers::pi * 1.5 * 1.5;

    const VolumeBoundaryTags& tags = page.volumeMesh.boundaryTags;
    ASSERT_EQ(tags.regions.size(), 1u);
    const BoundaryRegion& gate = tags.regions[0];
    EXPECT_EQ(gate.name, "Gate 1 mouth");
    EXPECT_FALSE(gate.fallback);
    EXPECT_NEAR(gate.nominalArea, section, 1e-9);
    EXPECT_GT(gate.faceCount, 3);
    // The footprint lies within the gate's section around its mouth: the tapered gate's narrow end
    // meets the part over the part's exact faces inside it, a quarter of the section, and the card
    // says so.
    const screwpage::GateContact contact = screwpage::MeasureGateContact(screwpage::FeedSceneOfTheScrew());
    ASSERT_GT(contact.area, 0.0);
    EXPECT_NEAR(gate.area, contact.area, 0.08 * contact.area) << gate.faceCount << " faces";
    EXPECT_LT(gate.area, section);
    ASSERT_EQ(tags.notes.size(), 1u);
    char sliver[96];
    std::snprintf(sliver, sizeof sliver, "Gate 1 mouth: the footprint found on the mesh is %.2f mm\u00b2, %.0f%% of",
                  gate.area, gate.area * 100.0 / section);
    EXPECT_EQ(tags.notes[0].rfind(sliver, 0), 0u) << tags.notes[0];
    EXPECT_LT(std::hypot(gate.centroid[0] - mouth->x, gate.centroid[1] - mouth->y, gate.centroid[2] - mouth->z), 1.5);
    EXPECT_EQ(Flow3DMeshVerdict(page.volumeMesh), 0);

    // The same mesh on a page without the shot: only the position is known, and the card says so.
    page.hasShot = false;
    TagVolumeBoundary(page);
    ASSERT_EQ(page.volumeMesh.boundaryTags.regions.size(), 1u);
    EXPECT_TRUE(page.volumeMesh.boundaryTags.regions[0].fallback);
    ASSERT_EQ(page.volumeMesh.boundaryTags.notes.size(), 1u);
    EXPECT_NE(page.volumeMesh.boundaryTags.notes[0].find("Gate 1 mouth: the gate's footprint wasn't found"),
              std::string::npos);
    EXPECT_EQ(Flow3DMeshVerdict(page.volumeMesh), 1);
}


// The gate where a click in the window puts it, on the head's underside with its sub-runner
// climbing at a slant to the runner: auto-embed drives it 6.6 mm back along that slant, through
// the gap under the head to the shank, so it meets the part over several times its section. The
// footprint found is that contact, measured on the part's exact faces; the card cautions.
TEST(GateFootprintTagging, ScrewGatePlacedByClickMeetsThePartBeyondItsSection) {
    if (screwshot::ScrewMesh().IsEmpty())
        GTEST_SKIP() << "screw.step is not in the shared test data (../shared/testdata or PLENVOX_SHARED_TESTDATA)";
    const screwpage::Placement click = screwpage::PlacedByClick();
    const screwpage::GateContact contact = screwpage::MeasureGateContact(screwpage::FeedSceneOfTheScrew(click));
    ASSERT_GT(contact.area, 0.0);
    EXPECT_NEAR(contact.embedDepth, 6.6, 0.1);
    PreviewState page;
    ASSERT_TRUE(screwpage::Page(page, true, click));
    MeshAndTagScrewCavity(page);
    if (HasFatalFailure()) return;
    const VolumeBoundaryTags& tags = page.volumeMesh.boundaryTags;
    ASSERT_EQ(tags.regions.size(), 1u);
    const BoundaryRegion& gate = tags.regions[0];
    EXPECT_FALSE(gate.fallback);
    // The caution gives the whole contact; the inlet keeps the section's worth of it.
    ASSERT_EQ(tags.notes.size(), 1u);
    double found = 0.0;
    ASSERT_EQ(std::sscanf(tags.notes[0].c_str(), "Gate 1 mouth: the gate meets the part over %lf", &found), 1)
        << tags.notes[0];
    EXPECT_NEAR(found, contact.area, 0.08 * contact.area);
    const double section = std::numbers::pi * 1.5 * 1.5;
    EXPECT_LE(gate.area, section + 1e-9);
    EXPECT_GT(gate.area, 0.5 * section) << gate.faceCount << " faces";
    EXPECT_EQ(Flow3DMeshVerdict(page.volumeMesh), 0);
}

}  // namespace

