/*
 * Checks how far a gate or vent mouth must move along its axis before it is seated in a part, and
 * what is reported when it can't be. The first tests call the ray measurement directly on
 * hand-built parts: sample points over the mouth are followed along the axis, and the deepest
 * entry plus a clearance becomes the depth. The later ones run the whole pass over scene objects,
 * vents and gates, which writes depths back into the features and puts warnings and markers in a
 * MouldOutputs. The bodies are simple enough to work out the expected depths by hand.
 */
#include "mould/AutoEmbed.h"

#include <cmath>
#include <string>
#include <vector>

#include <glm/ext/matrix_transform.hpp>
#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include "geometry/Mesh.h"
#include "geometry/MeshShapeOps.h"

namespace {

// A closed body from an indexed mesh, placed at identity.
SceneObject Body(const IndexedMesh& mesh) {
    SceneObject o;
    o.positions = mesh.vertices;
    o.indices = mesh.indices;
    return o;
}

// Hexahedron with its -x face tilted: x = -5 + 0.5 y on the front, x = 5 at the back.
IndexedMesh TiltedFrontBlock() {
    // Moves just the corners at x = -5: those at y = -5 go to x = -7.5 and those at y = 5 to x =
    // -2.5. The four stay in one plane and the triangles keep their indices, so the block stays
    // closed.
    IndexedMesh m = MakeBoxMeshIndexed({-5, -5, -5}, {5, 5, 5});
    for (size_t i = 0; i < m.vertices.size(); i += 3)
        if (m.vertices[i] < 0.0f) m.vertices[i] = -5.0f + 0.5f * m.vertices[i + 1];
    return m;
}

// Stores pointers to the caller's arrays, so these must outlive the part; don't pass temporaries.
// The centre is the matrix's translation, which is the origin in these tests, even for the box at
// x 3 to 12. The default radius of 100 is far larger than the reach of any body used here (17.3 mm
// for the corner of the doubled box).
SeatPart PartOf(const std::vector<float>& positions, const std::vector<uint32_t>& indices, const glm::mat4& m,
                float radius = 100.0f) {
    SeatPart p;
    p.positions = &positions;
    p.indices = &indices;
    p.modelMatrix = m;
    p.worldCentre = glm::vec3(m[3]);
    p.radius = radius;
    return p;
}

// One ray from the mouth point itself, so the expected depth is a plain distance along the axis.
const std::vector<glm::vec3> kOneSample{glm::vec3(0.0f)};

// The near face is at x = -5. y = 0.3 and z = 0.2 are unequal so that the ray stays clear of the
// face diagonal y = z, which the next test hits on purpose. The clearance is added only where a
// sample has a way to go: inside and missed samples both give a depth of 0, so the counts are
// checked to tell the two apart.
TEST(FeatureSeating, InsideAheadMissedAndClearance) {
    const IndexedMesh box = MakeBoxMeshIndexed({-5, -5, -5}, {5, 5, 5});
    const std::vector<SeatPart> parts{PartOf(box.vertices, box.indices, glm::mat4(1.0f))};
    SeatParams params;
    params.exitClearance = 0.1f;
    // Inside: depth 0.
    SeatResult r = SeatFeature({0, 0.3f, 0.2f}, {1, 0, 0}, kOneSample, {}, parts, params);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.insideSamples, 1);
    EXPECT_FLOAT_EQ(r.depth, 0.0f);
    // 2 mm in front of the near face: 2 + 0.1.
    r = SeatFeature({-7, 0.3f, 0.2f}, {1, 0, 0}, kOneSample, {}, parts, params);
    EXPECT_EQ(r.aheadSamples, 1);
    EXPECT_NEAR(r.depth, 2.1f, 1e-5f);
    // Beyond the search distance: missed.
    r = SeatFeature({-20, 0.3f, 0.2f}, {1, 0, 0}, kOneSample, {}, parts, params);
    EXPECT_EQ(r.missedSamples, 1);
    EXPECT_FLOAT_EQ(r.depth, 0.0f);
    // Nothing to measure against, or no axis: not ok.
    EXPECT_FALSE(SeatFeature({0, 0, 0}, {1, 0, 0}, kOneSample, {}, {}, params).ok);
    EXPECT_FALSE(SeatFeature({0, 0, 0}, {0, 0, 0}, kOneSample, {}, parts, params).ok);
}

TEST(FeatureSeating, EdgeHitsMergedBoxesScaledBodiesAndTiltedFaces) {
    const IndexedMesh box = MakeBoxMeshIndexed({-5, -5, -5}, {5, 5, 5});
    SeatParams params;
    // Through the diagonal shared by a face's two triangles (y = z on every face): resolved.
    const std::vector<SeatPart> one{PartOf(box.vertices, box.indices, glm::mat4(1.0f))};
    // From x = -8 to the face at -5 is 3 mm. The parameters are still at their defaults here,
    // which add no clearance.
    SeatResult r = SeatFeature({-8, 1, 1}, {1, 0, 0}, kOneSample, {}, one, params);
    EXPECT_EQ(r.aheadSamples, 1);
    EXPECT_NEAR(r.depth, 3.0f, 1e-4f);

    // Two overlapping boxes along the ray: one interval.
    const IndexedMesh second = MakeBoxMeshIndexed({3, -5, -5}, {12, 5, 5});
    const std::vector<SeatPart> two{PartOf(box.vertices, box.indices, glm::mat4(1.0f)),
                                    PartOf(second.vertices, second.indices, glm::mat4(1.0f))};
    std::vector<std::pair<double, double>> intervals;
    SeatLocalMesh a = CullTrianglesNearAxis(two[0], {-8, 0.3f, 0.2f}, {1, 0, 0}, 0.1f, 0.0f);
    SeatLocalMesh b = CullTrianglesNearAxis(two[1], {-8, 0.3f, 0.2f}, {1, 0, 0}, 0.1f, 0.0f);
    // Both calls add to the same list, one interval per body, and nothing is merged at this stage:
    // the bodies overlap at x 3 to 5, yet the list holds two entries.
    ASSERT_TRUE(LineInsideIntervals(a, {-8, 0.3, 0.2}, {1, 0, 0}, 1e-4, intervals));
    ASSERT_TRUE(LineInsideIntervals(b, {-8, 0.3, 0.2}, {1, 0, 0}, 1e-4, intervals));
    EXPECT_EQ(intervals.size(), 2u);
    // x = 4 lies inside both boxes, and the sample is still counted once.
    r = SeatFeature({4, 0.3f, 0.2f}, {1, 0, 0}, kOneSample, {}, two, params);
    EXPECT_EQ(r.insideSamples, 1);

    // Scale 2: the box spans +-10 in the world, the depth is in world millimetres.
    const std::vector<SeatPart> scaled{
        PartOf(box.vertices, box.indices, glm::scale(glm::mat4(1.0f), glm::vec3(2.0f)))};
    // The scaled near face is at x = -10, so the way is 3 mm in the world; measured in the body's
    // own units it would come out as 1.5.
    r = SeatFeature({-13, 0.3f, 0.2f}, {1, 0, 0}, kOneSample, {}, scaled, params);
    EXPECT_NEAR(r.depth, 3.0f, 1e-4f);

    // Tilted front face: the deepest entry over the mouth, plus the clearance.
    const IndexedMesh tilted = TiltedFrontBlock();
    const std::vector<SeatPart> ramp{PartOf(tilted.vertices, tilted.indices, glm::mat4(1.0f))};
    params.exitClearance = 0.1f;
    // The last two arguments are half sizes, so the mouth spans -1 to 1 both ways, in a grid of 9
    // x 9 samples.
    const std::vector<glm::vec3> mouth = SampleFeatureFootprint({0, 0, 1}, {0, 1, 0}, 1.0f, 1.0f);
    ASSERT_EQ(mouth.size(), 81u);
    r = SeatFeature({-10, 0, 0}, {1, 0, 0}, mouth, {}, ramp, params);
    EXPECT_EQ(r.aheadSamples, 81);
    EXPECT_NEAR(r.depth, 5.0f + 0.5f * 1.0f + 0.1f, 1e-4f);  // entry 5 + 0.5 y, deepest at y = 1
}

TEST(FeatureSeating, SamplersAndSpreads) {
    const std::vector<glm::vec3> disc = SampleDiscRings({0, 0, 1}, 2.0f);
    ASSERT_EQ(disc.size(), 97u);
    EXPECT_EQ(disc[0], glm::vec3(0.0f));
    EXPECT_NEAR(glm::length(disc.back()), 2.0f, 1e-5f);
    // The first ring lies at 0.5 and the last at the full radius 2. That fits four evenly spaced
    // rings of 24 samples plus the centre, 97 in all.
    EXPECT_NEAR(glm::length(disc[1]), 0.5f, 1e-5f);
    EXPECT_NEAR(disc.back().z, 0.0f, 1e-6f);
    // Without an axis there is no plane to lay rings in, and a single sample is left.
    EXPECT_EQ(SampleDiscRings({0, 0, 0}, 2.0f).size(), 1u);

    const std::vector<glm::vec3> rect = SampleFeatureFootprint({1, 0, 0}, {0, 1, 0}, 2.0f, 0.5f);
    EXPECT_EQ(rect.front(), glm::vec3(-2.0f, -0.5f, 0.0f));
    EXPECT_EQ(rect.back(), glm::vec3(2.0f, 0.5f, 0.0f));

    // The direction {2, 0, 0} is not of unit length, yet the edge at x = -2 gets just the slope
    // 0.25, so its length does not scale the spread. Sample 40 is the middle of the 9 x 9 grid (4
    // * 9 + 4).
    const std::vector<glm::vec3> spread = ComputeFanSpread(rect, {2, 0, 0}, 2.0f, 0.25f);
    EXPECT_NEAR(spread.front().x, -0.25f, 1e-6f);  // side edge: the full slope outward
    EXPECT_NEAR(spread[40].x, 0.0f, 1e-6f);        // centre line: none
    EXPECT_EQ(ComputeFanSpread(rect, {1, 0, 0}, 2.0f, 0.0f)[0], glm::vec3(0.0f));
    // A spread list of another length means parallel rays.
    const IndexedMesh box = MakeBoxMeshIndexed({-5, -5, -5}, {5, 5, 5});
    const std::vector<SeatPart> parts{PartOf(box.vertices, box.indices, glm::mat4(1.0f))};
    // Two spreads for one sample: the list is ignored. Had {5, 5, 5} been added to the axis, the
    // ray would run askew and not give the straight 2 mm from x = -7 to -5.
    const SeatResult r = SeatFeature({-7, 0, 0}, {1, 0, 0}, kOneSample, {glm::vec3(5, 5, 5), glm::vec3(1)}, parts, {});
    EXPECT_NEAR(r.depth, 2.0f, 1e-4f);
}

// A vent whose path runs from the mouth away from the part, so seating moves the mouth against the
// path. The mouth is a rectangle 2 mm wide and 0.5 mm high, with its corners listed in order round
// the edge.
VentFeature VentAt(const glm::vec3& mouth, const glm::vec3& towards) {
    VentFeature v;
    v.path.kind = FeedPathKind::Straight;
    v.path.start = mouth;
    v.path.end = towards;
    v.path.valid = true;
    // The path must not run along y: the cross product would be zero and normalising it would give
    // NaN corners.
    const glm::vec3 across = glm::normalize(glm::cross(towards - mouth, glm::vec3(0, 1, 0)));
    v.crossSection.corners[0] = mouth - across - glm::vec3(0, 0.25f, 0);
    v.crossSection.corners[1] = mouth + across - glm::vec3(0, 0.25f, 0);
    v.crossSection.corners[2] = mouth + across + glm::vec3(0, 0.25f, 0);
    v.crossSection.corners[3] = mouth - across + glm::vec3(0, 0.25f, 0);
    v.crossSection.valid = true;
    return v;
}

// Sets just the point and the outward path. The size and shape of the mouth come from the
// GateSettings handed to the pass.
GateFeature GateAt(const glm::vec3& point, const glm::vec3& towards) {
    GateFeature g;
    g.point.worldPos = point;
    g.subPath.kind = FeedPathKind::Straight;
    g.subPath.start = point;
    g.subPath.end = towards;
    g.subPath.valid = true;
    return g;
}

TEST(AutoEmbed, DepthsWarningsAndSwitches) {
    std::vector<SceneObject> objects{Body(TiltedFrontBlock())};
    // A vent mouth spanning y 0..0.5 whose top edge lies 2 mm out of the tilted face
    // (x = -5 + 0.5 y): 2 plus the vent clearance 0.1.
    std::vector<VentFeature> vents{VentAt({-4.75f - 2.0f, 0.25f, 0}, {-30, 0.25f, 0}),
                                   VentAt({-60, 0, 40}, {-90, 0, 40})};
    // The gate is 25 mm in front of the face, beyond the 10 mm search. The second vent travels at
    // z = 40 and passes the block, which ends at z = 5.
    std::vector<GateFeature> gates{GateAt({-30, 0, 0}, {-40, 0, 0})};
    // A depth left from an earlier run, to show that the pass clears it even when the feature
    // can't be seated.
    vents[1].embedDepth = 7.0f;
    MouldOutputs out;
    GateSettings settings;
    AutoEmbedFeatures(objects, vents, gates, true, true, settings, out);
    EXPECT_NEAR(vents[0].embedDepth, 2.0f + 0.1f, 1e-3f);
    EXPECT_FLOAT_EQ(vents[1].embedDepth, 0.0f);  // reset, then never meets a part
    ASSERT_EQ(out.embedWarnings.size(), 2u);
    EXPECT_FALSE(out.embedWarnings[0].isGate);  // vents first
    EXPECT_EQ(out.embedWarnings[0].index, 1);
    EXPECT_TRUE(out.embedWarnings[0].neverMeets);
    EXPECT_TRUE(out.embedWarnings[1].isGate);
    EXPECT_FLOAT_EQ(out.embedWarnings[1].searchDistance, 10.0f);
    // Markers follow the order of the warnings, so entry 1 belongs to the gate. Its first vertex
    // should stand 1.6 * 1.5 + 1 = 3.4 mm above the gate point.
    ASSERT_EQ(out.embedMarkers.size(), 2u);
    // Tapered gate r 1.5: marker radius 1.6 r + 1 around the gate point (top pole first).
    EXPECT_NEAR(out.embedMarkers[1].vertexData[1] - 0.0f, 1.6f * 1.5f + 1.0f, 1e-4f);

    // Gates switched off: no gate warning, depths stay 0.
    gates[0].embedDepth = 3.0f;
    // out still holds the two warnings of the first run. Finding one afterwards shows that the
    // pass replaces its results and does not add to them.
    AutoEmbedFeatures(objects, vents, gates, true, false, settings, out);
    EXPECT_FLOAT_EQ(gates[0].embedDepth, 0.0f);
    ASSERT_EQ(out.embedWarnings.size(), 1u);
    EXPECT_FALSE(out.embedWarnings[0].isGate);

    // A gate whose mouth would need up to 11.25 mm: the samples beyond 10 are missed.
    std::vector<GateFeature> deep{GateAt({-5.0f - 10.5f, 0, 0}, {-40, 0, 0})};
    std::vector<VentFeature> none;
    AutoEmbedFeatures(objects, none, deep, true, true, settings, out);
    ASSERT_EQ(out.embedWarnings.size(), 1u);
    EXPECT_FALSE(out.embedWarnings[0].neverMeets);
    // The way to the face is 10.5 + 0.5 y over a mouth of radius 1.5, so it runs from 9.75 to
    // 11.25 mm. Samples up to y = -1 reach the part within 10 mm and the rest don't. A partly
    // missed mouth gets depth 0 as well; no partial depth is kept.
    EXPECT_EQ(out.embedWarnings[0].totalSamples, 97);
    EXPECT_GT(out.embedWarnings[0].missedSamples, 0);
    EXPECT_FLOAT_EQ(deep[0].embedDepth, 0.0f);
}

TEST(AutoEmbed, TaperedSearchDistanceAndBodiesThatCannotBeMeasured) {
    std::vector<SceneObject> objects{Body(MakeBoxMeshIndexed({-5, -5, -5}, {5, 5, 5}))};
    // At 1 degree a radius of 1.5 would take about 86 mm to run out, so the limit of 10 mm holds.
    // At 45 degrees it runs out after 1.5 mm, and the expected 1.39 stays just short of that. A
    // radius of 0.005 leaves no distance to search at all.
    const struct {
        float radius, draft, search;
    } cases[] = {{1.5f, 1.0f, 10.0f}, {1.5f, 45.0f, 1.39f}, {0.005f, 1.0f, 0.0f}};
    for (const auto& c : cases) {
        GateSettings s;
        s.radius = c.radius;
        s.draftAngleDeg = c.draft;
        // 55 mm from the box, so each case misses it and gives a warning, which is where the
        // search distance can be read.
        std::vector<GateFeature> gates{GateAt({-60, 0, 0}, {-70, 0, 0})};
        std::vector<VentFeature> vents;
        MouldOutputs out;
        AutoEmbedFeatures(objects, vents, gates, true, true, s, out);
        ASSERT_EQ(out.embedWarnings.size(), 1u);
        EXPECT_NEAR(out.embedWarnings[0].searchDistance, c.search, 1e-3f) << c.radius << " " << c.draft;
    }
    // A body scaled to nothing is not measured (its inverse would give NaN depths).
    objects[0].scale = 0.0f;
    EXPECT_TRUE(BuildSeatParts(objects).empty());
    // Fewer than three vertices (positions hold x, y, z each) is no body to measure.
    SceneObject twoVertices;
    twoVertices.positions = {0, 0, 0, 1, 0, 0};
    // Three indices make a triangle by count, so it is the number of vertices that rules this body
    // out.
    twoVertices.indices = {0, 1, 0};
    EXPECT_TRUE(BuildSeatParts({twoVertices}).empty());
    SceneObject threeVertices = twoVertices;
    threeVertices.positions.insert(threeVertices.positions.end(), {0, 1, 0});
    threeVertices.indices = {0, 1, 2};
    EXPECT_EQ(BuildSeatParts({threeVertices}).size(), 1u);
}

TEST(AutoEmbed, FanSeatsDeeperThanTabOnAConvexFace) {
    std::vector<SceneObject> objects{Body(MakeSphereMesh({0, 0, 0}, 20.0f))};
    float depths[2] = {0, 0};
    // The two rounds differ in the shape alone. Taper is set for both, but it widens just the fan.
    for (int k = 0; k < 2; ++k) {
        GateSettings s;
        s.shape = k == 0 ? GateShape::Tab : GateShape::Fan;
        s.width = 8;
        s.height = 1;
        s.length = 3;
        s.taperAngleDeg = 30;
        std::vector<GateFeature> gates{GateAt({-20, 0, 0}, {-40, 0, 0})};
        std::vector<VentFeature> vents;
        MouldOutputs out;
        AutoEmbedFeatures(objects, vents, gates, true, true, s, out);
        EXPECT_TRUE(out.embedWarnings.empty()) << k;
        depths[k] = gates[0].embedDepth;
    }
    // Taking width and height as full sizes, a corner lies 4 mm sideways and 0.5 mm up, where the
    // sphere's surface is 20 - sqrt(400 - 16.25) = 0.41 mm behind the mouth. A fan's corners
    // spread further out as it goes in, so they have a longer way to go.
    EXPECT_GT(depths[0], 0.3f);  // the mouth's corners stand out of the sphere
    EXPECT_GT(depths[1], depths[0]);
}

TEST(AutoEmbed, WarningTextsAsShown) {
    EXPECT_EQ(BuildEmbedWarnings({}, GateShape::Fan), "");
    EmbedWarning vent;
    vent.index = 2;
    vent.neverMeets = true;
    vent.searchDistance = 10.0f;
    EmbedWarning gate;
    gate.isGate = true;
    gate.index = 0;
    // 27 of 81 samples is 33.3 percent, shown as 33%. Indices count from 0 and the text from 1, so
    // index 0 reads Gate 1 and the vent's index 2 reads Vent 3.
    gate.totalSamples = 81;
    gate.missedSamples = 27;
    gate.searchDistance = 10.0f;
    const std::string tail = "\nThese were cut with their normal overrun and are marked with a red sphere in Preview. "
                             "Try reducing the gate / vent size or moving it.";
    // The shape is Fan here too, but with no gate among the warnings the hint about fans is left
    // out.
    EXPECT_EQ(BuildEmbedWarnings({vent}, GateShape::Fan),
              "Auto-embed couldn't fully seat 1 feature in the part:\n\n"
              "  - Vent 3: its mouth never meets the part within 10.0 mm.\n" + tail);
    const std::string two = "Auto-embed couldn't fully seat 2 features in the part:\n\n"
                            "  - Vent 3: its mouth never meets the part within 10.0 mm.\n"
                            "  - Gate 1: 33% of its mouth can't reach the part within 10.0 mm.\n" + tail;
    EXPECT_EQ(BuildEmbedWarnings({vent, gate}, GateShape::Tab), two);
    EXPECT_EQ(BuildEmbedWarnings({vent, gate}, GateShape::Fan),
              two + " A Fan gate keeps widening as it is extended into the part, so a smaller Taper angle or Width "
                    "can also let it seat.");
}

TEST(AutoEmbed, MarkerSphere) {
    const TriMesh m = BuildMarkerSphereMesh({1, 2, 3}, 2.0f);
    // 16 bands of 24 cells with two triangles each make 768. The cells of the bands at the two
    // poles have one triangle instead of two, which takes off 48 and leaves 720.
    EXPECT_EQ(m.indices.size(), size_t(2 * 16 * 24 - 2 * 24) * 3);
    // Each vertex takes six floats, and the first three are its position.
    for (size_t i = 0; i < m.vertexData.size(); i += 6)
        EXPECT_NEAR(glm::length(glm::vec3(m.vertexData[i], m.vertexData[i + 1], m.vertexData[i + 2]) -
                                glm::vec3(1, 2, 3)),
                    2.0f, 1e-4f);
}

}  // namespace
