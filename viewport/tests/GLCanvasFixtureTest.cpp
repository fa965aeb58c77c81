/*
 * Checks the fixture boxes the canvas builds from a definition: a parametric box of a given size,
 * or a dynamic one fitted round the origin and the parts. A build splits the box at y = 0 into a
 * top and a bottom half and derives the outline, the top height and the injection point, which the
 * tests read back from the canvas's fields. Vent paths end on the outline, so a fixture has to be
 * built before a path is asked for and the line buffers are rebuilt.
 */
#include <gtest/gtest.h>

#include "SceneCanvasSupport.h"
#include "scene/BoxFixture.h"
#include "scene/FixtureOutline.h"

namespace {

// The box is centred on the origin, so the default 60 in y gives a top half from 0 to 30 and a
// bottom half from -30 to 0.
FixtureDefinition Parametric(glm::vec3 size = {100, 60, 100})
{
    FixtureDefinition def;
    def.kind = FixtureKind::Parametric;
    def.size = size;
    return def;
}

// The clearance is added on both sides of the fitted box along each axis.
FixtureDefinition Dynamic(glm::vec3 clearance = {10, 10, 10})
{
    FixtureDefinition def;
    def.kind = FixtureKind::Dynamic;
    def.clearance = clearance;
    return def;
}

// A 10 mm cube part centred at `centre`: its world box is centre -/+ 5.
SceneObject CubePart(const glm::vec3& centre)
{
    SceneObject part;
    MakeBoxBodyMesh({-5, -5, -5}, {5, 5, 5}, part.positions, part.indices);
    part.position = centre;
    return part;
}

// Counts are checked as well as bounds: 8 shared corners of 3 floats make 24, and 12 triangles of
// 3 indices make 36.
void ExpectHalf(const SceneObject& half, glm::vec3 lo, glm::vec3 hi)
{
    glm::vec3 a, b;
    PositionBounds(half.positions, a, b);
    EXPECT_VEC3(a, lo.x, lo.y, lo.z);
    EXPECT_VEC3(b, hi.x, hi.y, hi.z);
    EXPECT_EQ(half.positions.size(), 24u);
    EXPECT_EQ(half.indices.size(), 36u);
}

TEST(ProceduralFixture, ParametricBoxGivesNamedHalvesWithSolidsOutlineAndTop)
{
    CanvasWindow window;
    GLCanvas& canvas = *window.canvas;
    PromptRecorder prompts(canvas);
    canvas.BuildProceduralFixture(Parametric());
    ASSERT_EQ(canvas.fixtures.size(), 2u);
    EXPECT_EQ(canvas.fixtureKind, FixtureKind::Parametric);
    EXPECT_EQ(canvas.fixtures[0].name, "<procedural fixture: top>");
    EXPECT_EQ(canvas.fixtures[1].name, "<procedural fixture: bottom>");
    ExpectHalf(canvas.fixtures[0], {-50, 0, -50}, {50, 30, 50});
    ExpectHalf(canvas.fixtures[1], {-50, -30, -50}, {50, 0, 50});
    for (const SceneObject& half : canvas.fixtures) {
        EXPECT_TRUE(half.hasShape);
        EXPECT_GT(half.gpu.indexCount, 0) << "uploaded display mesh";
    }
    ASSERT_EQ(canvas.fixtureOutline.size(), 4u);
    // An outline point is flat, and its y holds the world z.
    for (const glm::vec2& p : canvas.fixtureOutline) {
        EXPECT_FLOAT_EQ(std::abs(p.x), 50.0f);
        EXPECT_FLOAT_EQ(std::abs(p.y), 50.0f);
    }
    EXPECT_TRUE(canvas.hasFixtureTop);
    EXPECT_FLOAT_EQ(canvas.fixtureTopY, 30.0f);
    EXPECT_FALSE(canvas.hasActiveInjectionPoint) << "the definition asked for no injection point";
    EXPECT_TRUE(prompts.messages.empty());
}

TEST(ProceduralFixture, PerimeterOrTopInjectionIsSetOnTheBox)
{
    CanvasWindow window;
    GLCanvas& canvas = *window.canvas;
    FixtureDefinition def = Parametric();
    def.allowPerimeterInjection = true;
    def.topInjection = TopInjectionMode::Centre; // perimeter wins
    canvas.BuildProceduralFixture(def);
    // The point sits in the middle of the +z face at the split plane, so half the z size gives 50.
    ASSERT_TRUE(canvas.hasActiveInjectionPoint);
    EXPECT_EQ(canvas.activeInjectionPoint.label, "Fixture Perimeter");
    EXPECT_VEC3(glm::vec3(canvas.activeInjectionPoint.x, canvas.activeInjectionPoint.y, canvas.activeInjectionPoint.z),
                0, 0, 50);
    EXPECT_EQ(canvas.activeInjectionPoint.type, 0);
    EXPECT_TRUE(canvas.activeInjectionPoint.perimeter);

    def.allowPerimeterInjection = false;
    // Building again replaces the injection point too. With the perimeter off, the top mode still
    // set in the definition takes effect and puts the point at 60 / 2 = 30.
    canvas.BuildProceduralFixture(def);
    EXPECT_EQ(canvas.activeInjectionPoint.label, "Top Centre");
    EXPECT_VEC3(glm::vec3(canvas.activeInjectionPoint.x, canvas.activeInjectionPoint.y, canvas.activeInjectionPoint.z),
                0, 30, 0);
    EXPECT_EQ(canvas.activeInjectionPoint.type, 1);
    EXPECT_TRUE(canvas.activeInjectionPoint.topPlane);
    EXPECT_FALSE(canvas.activeInjectionPoint.perimeter);
}

TEST(ProceduralFixture, FileKindLeavesTheFixtureAndVentsAloneWhileClearingRemovesBoth)
{
    CanvasWindow window;
    GLCanvas& canvas = *window.canvas;
    canvas.BuildProceduralFixture(Parametric());
    VentFeature vent;
    vent.point.worldPos = {10, 5, 20};
    vent.path = canvas.NearestFixtureOutlinePoint(vent);
    canvas.vents.push_back(vent);
    canvas.RebuildVentLineBuffers();
    EXPECT_EQ(canvas.ventLines.count, 2) << "one segment from the vent to the outline";

    FixtureDefinition files;
    files.kind = FixtureKind::Files;
    // A definition of kind Files builds nothing, so the halves, the vent and the kind set by the
    // earlier build have to survive the call.
    canvas.BuildProceduralFixture(files);
    EXPECT_EQ(canvas.fixtures.size(), 2u);
    EXPECT_EQ(canvas.vents.size(), 1u);
    EXPECT_EQ(canvas.fixtureKind, FixtureKind::Parametric);

    // The vents end on the outline, so they go with it, and their line buffer is emptied as well.
    canvas.ClearFixtures();
    EXPECT_TRUE(canvas.fixtures.empty());
    EXPECT_TRUE(canvas.vents.empty());
    EXPECT_TRUE(canvas.fixtureOutline.empty());
    EXPECT_FALSE(canvas.hasFixtureTop);
    EXPECT_EQ(canvas.fixtureKind, FixtureKind::Files);
    EXPECT_EQ(canvas.ventLines.count, 0);
}

TEST(DynamicFixture, WrapsTheOriginAndThePartsAndRefitsWhenAPartMoves)
{
    CanvasWindow window;
    GLCanvas& canvas = *window.canvas;
    canvas.BuildProceduralFixture(Dynamic());
    ASSERT_EQ(canvas.fixtures.size(), 2u);
    // With no parts the scene box is the origin alone, and the clearance makes up the whole size.
    ExpectHalf(canvas.fixtures[0], {-10, 0, -10}, {10, 10, 10});
    ExpectHalf(canvas.fixtures[1], {-10, -10, -10}, {10, 0, 10});

    // Part box (5, 2, 5)-(15, 12, 15); the scene box keeps the origin: (0, 0, 0)-(15, 12, 15).
    canvas.objects.push_back(CubePart({10, 7, 10}));
    FixtureDefinition def = Dynamic();
    def.allowPerimeterInjection = true;
    canvas.BuildProceduralFixture(def);
    // Ids are set by hand after the build, so the refit below can be seen to change a half's mesh
    // and keep its id.
    canvas.fixtures[0].id = 41;
    canvas.fixtures[1].id = 42;
    // 15 + 10 = 25 in x and z, 12 + 10 = 22 at the top, and 0 - 10 at the lower corner.
    ExpectHalf(canvas.fixtures[0], {-10, 0, -10}, {25, 22, 25});
    ExpectHalf(canvas.fixtures[1], {-10, -10, -10}, {25, 0, 25});
    ASSERT_TRUE(canvas.hasActiveInjectionPoint);
    EXPECT_FLOAT_EQ(canvas.activeInjectionPoint.z, 25.0f);

    // Outward along +z: both halves grow, the perimeter point follows the face.
    canvas.objects[0].position = {10, 7, 30};
    canvas.UpdateDynamicFixture();
    // The part now spans z 25 to 35, so the face lies at 35 + 10 = 45.
    ExpectHalf(canvas.fixtures[0], {-10, 0, -10}, {25, 22, 45});
    ExpectHalf(canvas.fixtures[1], {-10, -10, -10}, {25, 0, 45});
    EXPECT_EQ(canvas.fixtures[0].name, "<procedural fixture: top>");
    EXPECT_EQ(canvas.fixtures[0].id, 41u);
    EXPECT_EQ(canvas.fixtures[1].id, 42u);
    EXPECT_VEC3(glm::vec3(canvas.activeInjectionPoint.x, canvas.activeInjectionPoint.y, canvas.activeInjectionPoint.z),
                0, 0, 45);
    EXPECT_EQ(canvas.fixtureOutline.size(), 4u);

    // A move along x leaves the +z face where it was: the point stays put.
    canvas.objects[0].position = {9, 7, 30};
    // The general edit notice refits too: the part spans x 4 to 14, which gives 14 + 10 = 24.
    canvas.NotifySceneEdited();
    ExpectHalf(canvas.fixtures[0], {-10, 0, -10}, {24, 22, 45});
    EXPECT_VEC3(glm::vec3(canvas.activeInjectionPoint.x, canvas.activeInjectionPoint.y, canvas.activeInjectionPoint.z),
                0, 0, 45);
}

TEST(DynamicFixture, OtherFixturesAreNotRefitAndAFlatHalfKeepsItsMeshWithoutASolid)
{
    CanvasWindow window;
    GLCanvas& canvas = *window.canvas;
    canvas.objects.push_back(CubePart({10, 7, 10}));
    canvas.BuildProceduralFixture(Parametric());
    canvas.objects[0].position = {100, 7, 10};
    // The part spans x 95 to 105, outside the box, so a refit would show in the bounds.
    canvas.UpdateDynamicFixture();
    ExpectHalf(canvas.fixtures[0], {-50, 0, -50}, {50, 30, 50});

    canvas.objects.clear();
    // No clearance on y and nothing above the plane: half A is flat.
    canvas.BuildProceduralFixture(Dynamic({10, 0, 10}));
    ASSERT_EQ(canvas.fixtures.size(), 2u);
    // The flat half still has its 8 corners and 12 triangles, all at y = 0. A box of zero height
    // encloses no volume, so there is no shape and no top is recorded.
    ExpectHalf(canvas.fixtures[0], {-10, 0, -10}, {10, 0, 10});
    EXPECT_FALSE(canvas.fixtures[0].hasShape);
    EXPECT_FALSE(canvas.hasFixtureTop);
}

TEST(FixtureOutlineOnCanvas, VentPathsAndMouthsFillTheLineBuffers)
{
    CanvasWindow window;
    GLCanvas& canvas = *window.canvas;
    canvas.BuildProceduralFixture(Parametric({100, 60, 40}));
    // The outline edges lie at x = -/+50 and z = -/+20. From z = 3 the nearest edge is 17 away,
    // the opposite one 23, and the result drops to y = 0.
    EXPECT_VEC3(canvas.ClosestOutlinePoint({0, 9, 3}), 0, 0, 20);
    EXPECT_VEC3(canvas.ClosestOutlinePoint({80, 0, 3}), 50, 0, 3);
    VentFeature vent;
    vent.point.worldPos = {0, 4, 12};
    vent.path = canvas.NearestFixtureOutlinePoint(vent);
    ASSERT_TRUE(vent.path.valid);
    EXPECT_EQ(vent.path.kind, FeedPathKind::Complex);
    EXPECT_VEC3(vent.path.end, 0, 0, 20);
    vent.crossSection = BuildFeatureMouthQuad(vent.path, 2.0f, 5.0f);
    canvas.vents.push_back(vent);
    canvas.RebuildVentLineBuffers();
    canvas.RebuildVentOutlineBuffers();
    EXPECT_GE(canvas.ventLines.count, 2);
    // Line vertices come in pairs, so an odd count would leave a segment without its end.
    EXPECT_EQ(canvas.ventLines.count % 2, 0);
    // The mouth is a quad: 4 edges of 2 vertices each.
    EXPECT_EQ(canvas.ventOutlineLines.count, 8);
}

} // namespace
