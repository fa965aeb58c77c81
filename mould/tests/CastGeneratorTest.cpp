/*
 * Builds mould casts from one small known set of mould halves and compares the pieces with volumes
 * added up from plain boxes and half balls. Handover fills the generator's input with the halves'
 * bounds, the shot, one indexer and the settings; a test changes what it needs, runs
 * GenerateMouldCasts and looks at the pieces, summary and message. The main test runs once with
 * solids and once with meshes, with a wider tolerance where facets stand in for a ball. Other
 * tests cover refused input, skipped parts, halves on one side of y = 0, shots that can't be fused
 * and the conversion of settings.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include <BRepGProp.hxx>
#include <GProp_GProps.hxx>

#include "geometry/MeshBooleans.h"
#include "geometry/MeshShapeOps.h"
#include "geometry/SolidShapes.h"
#include "mould/CastGenerator.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// For the indexers: r = 3 gives 56.55 mm3 and r = 3.1 gives 62.39 mm3.
double HemisphereVolume(double r) { return 2.0 / 3.0 * kPi * r * r * r; }

// Volume of (union of adds) minus (union of subs), cell by cell on the grid of all box faces.
double BoxUnionVolume(const std::vector<AxisBox>& adds, const std::vector<AxisBox>& subs = {}) {
    // The faces of all boxes cut space into cells, and no face runs through the inside of a cell,
    // so each cell is wholly in or wholly out of each box. Overlapping boxes are therefore counted
    // once, and a sub may stick out of the adds without taking off too much. The sets sort the
    // coordinates and drop repeated ones.
    std::set<double> xs, ys, zs;
    for (const auto* list : {&adds, &subs})
        for (const AxisBox& b : *list) {
            xs.insert({b.minX, b.maxX});
            ys.insert({b.minY, b.maxY});
            zs.insert({b.minZ, b.maxZ});
        }
    const std::vector<double> X(xs.begin(), xs.end()), Y(ys.begin(), ys.end()), Z(zs.begin(), zs.end());
    auto inside = [](const AxisBox& b, double x, double y, double z) {
        return x > b.minX && x < b.maxX && y > b.minY && y < b.maxY && z > b.minZ && z < b.maxZ;
    };
    double volume = 0.0;
    // Written as i + 1 < size because size - 1 would wrap round for an empty list. With no boxes
    // at all the volume is 0.
    for (size_t i = 0; i + 1 < X.size(); ++i)
        for (size_t j = 0; j + 1 < Y.size(); ++j)
            for (size_t k = 0; k + 1 < Z.size(); ++k) {
                // The middle of a cell never lies on a box face, so the strict comparisons in
                // inside() are enough.
                const double x = (X[i] + X[i + 1]) / 2, y = (Y[j] + Y[j + 1]) / 2, z = (Z[k] + Z[k + 1]) / 2;
                const bool in = std::any_of(adds.begin(), adds.end(), [&](const AxisBox& b) { return inside(b, x, y, z); });
                const bool out = std::any_of(subs.begin(), subs.end(), [&](const AxisBox& b) { return inside(b, x, y, z); });
                if (in && !out) volume += (X[i + 1] - X[i]) * (Y[j + 1] - Y[j]) * (Z[k + 1] - Z[k]);
            }
    return volume;
}

// Takes the limits in pairs per axis (x0, x1, y0, y1, z0, z1), unlike MakeBoxShape and
// MakeBoxMesh, which take two corner points.
AxisBox B(float x0, float x1, float y0, float y1, float z0, float z1) {
    AxisBox b;
    b.minX = x0, b.maxX = x1, b.minY = y0, b.maxY = y1, b.minZ = z0, b.maxZ = z1;
    return b;
}

// The properties are computed with density 1, so the mass is the volume.
double SolidVolume(const TopoDS_Shape& s) {
    GProp_GProps props;
    BRepGProp::VolumeProperties(s, props);
    return props.Mass();
}

double MeshVol(const TriMesh& m) { return MeshVolume(IndexedMesh::FromTriMesh(m)); }

// Returns void because ASSERT_TRUE needs that. A failed assert leaves just this helper; the
// calling test goes on, with bounds that mean nothing.
void MeshBox(const TriMesh& m, glm::vec3& lo, glm::vec3& hi) {
    bool seen = false;
    m.ExpandBounds(lo, hi, seen);
    ASSERT_TRUE(seen);
}

// Halves x, z in [-20, 20], y in [-15, 15]; a shot cube x, z in [-5, 5], y in [-4, 6];
// one indexer on the parting plane clear of the shot and of the tongues.
struct Handover {
    // The mesh and the solid are the same cube. It reaches 6 mm above y = 0 and 4 mm below, so a
    // top and bottom mix-up shows in the volumes.
    TriMesh shotMesh = MakeBoxMesh({-5, -4, -5}, {5, 6, 5});
    TopoDS_Shape shotShape = MakeBoxShape({-5, -4, -5}, {5, 6, 5});
    CastGenerationInput input;

    // input points at this object's own shotMesh and shotShape. A test may assign new values to
    // those members, but a copied Handover would still point at the original's.
    explicit Handover(bool meshOnly) {
        CastPartSettings& base = input.settings.base;
        base.enabled = true;
        base.type = "Flange";
        base.thickness = 5;
        base.extra = 10;
        CastPartSettings& walls = input.settings.walls;
        walls.enabled = true;
        walls.type = "Clover";
        walls.thickness = 5;
        walls.extra = 5;
        walls.tongueWidth = 2;
        walls.tongueThick = 2;
        walls.grooveTol = 0.1;
        input.halvesMin = {-20, -15, -20};
        input.halvesMax = {20, 15, 20};
        input.halvesBoundsValid = true;
        input.shotMesh = &shotMesh;
        input.shotShape = meshOnly ? nullptr : &shotShape;
        // The ball has a radius of 3 by default and spans 9 to 15 in x and z, between the shot,
        // which ends at 5, and the tongues, which begin at 21.5.
        input.indexers = {{12, 0, 12}};
        input.meshOnly = meshOnly;
        input.fixtureKind = 1;
    }
};

// Base tongues of the default pinwheel (g = 10) along the four wall centre lines.
std::vector<AxisBox> BaseTongues(float y0, float y1) {
    // A wall is 5 mm thick and stands on the halves' side at 20, so its centre line is at 22.5 and
    // a 2 mm tongue spans 21.5 to 23.5. Each tongue is 50 mm long and runs past one corner only,
    // up to the base's edge at 30, so the four don't overlap: 4 * 50 * 2 * 2 = 800 mm3.
    return {B(-30, 20, y0, y1, -23.5f, -21.5f), B(-20, 30, y0, y1, 21.5f, 23.5f),
            B(21.5f, 23.5f, y0, y1, -30, 20), B(-23.5f, -21.5f, y0, y1, -20, 30)};
}

// The pointer leads into r.pieces and is good as long as r lives. Null when no piece has that
// label.
const CastPiece* Find(const CastGenerationResult& r, const std::string& label) {
    for (const CastPiece& p : r.pieces)
        if (p.label == label) return &p;
    return nullptr;
}

// A solid is measured exactly and a mesh by its facets, so a piece with a ball needs a wider
// tolerance on the mesh route.
double PieceVolume(const CastPiece& p) { return p.isBrep ? SolidVolume(p.solid) : MeshVol(p.mesh); }

// \xC3\x97 is the multiplication sign in UTF-8. The literal is split after it because the
// following 2 would otherwise be read as one more hex digit of the escape.
const char* kDefaultSummary =
    "Base: Flange, 5 mm thick, +10 mm flange/side (shot halves fused)\n"
    "Walls: Clover, 5 mm thick, +5 mm overhang & clamp flanges, tongue 2\xC3\x97"
    "2 mm (split at y=0)\n";

// The parameter is meshOnly: false runs the solid route, true the mesh route.
class CastRoutes : public ::testing::TestWithParam<bool> {};

TEST_P(CastRoutes, DefaultsBuildTenBodiesWithTheirShapes) {
    const bool meshOnly = GetParam();
    Handover h(meshOnly);
    std::vector<std::pair<int, std::string>> steps;
    const CastGenerationResult r =
        GenerateMouldCasts(h.input, [&](int s, const std::string& m) { steps.emplace_back(s, m); });
    ASSERT_FALSE(r.refused);
    EXPECT_EQ(r.summary, kDefaultSummary);
    EXPECT_EQ(r.message, std::string("Generated 10 cast bodies.\n\n") + kDefaultSummary);
    EXPECT_EQ(CastProgressMaximum(h.input.settings, true), 4);
    // Step numbers may repeat and skip: 0 comes twice and 3 not at all. The last one equals the
    // maximum of 4, so a progress bar ends full.
    const std::vector<std::pair<int, std::string>> expectedSteps{
        {0, "Initialising..."}, {0, "Building base..."}, {1, "Fusing indexers..."}, {2, "Building walls..."}, {4, "Done."}};
    EXPECT_EQ(steps, expectedSteps);

    struct Want {
        const char* key;
        const char* label;
        const char* description;
        bool top;
        bool exported;
    };
    // The order of the pieces is part of the check: the two bases, then -Z, +Z, +X and -X, each
    // wall with its top half before its bottom half. The halves of a wall share a key, and with
    // both present just the top one is marked for export.
    const Want wants[] = {
        {"top_base", "Top Base", "Top base (extrudes -Y; shot y>0 half fused in)", true, true},
        {"bottom_base", "Bottom Base", "Bottom base (extrudes +Y; shot y<0 half fused in)", false, true},
        {"wall_zmin", "Wall -Z (top)", "Wall -Z, y>0 half", true, true},
        {"wall_zmin", "Wall -Z (bottom)", "Wall -Z, y<0 half", false, false},
        {"wall_zmax", "Wall +Z (top)", "Wall +Z, y>0 half", true, true},
        {"wall_zmax", "Wall +Z (bottom)", "Wall +Z, y<0 half", false, false},
        {"wall_xmax", "Wall +X (top)", "Wall +X, y>0 half", true, true},
        {"wall_xmax", "Wall +X (bottom)", "Wall +X, y<0 half", false, false},
        {"wall_xmin", "Wall -X (top)", "Wall -X, y>0 half", true, true},
        {"wall_xmin", "Wall -X (bottom)", "Wall -X, y<0 half", false, false},
    };
    // Has to stop the test when it fails, since the loop below indexes wants by piece.
    ASSERT_EQ(r.pieces.size(), std::size(wants));
    for (size_t i = 0; i < r.pieces.size(); ++i) {
        const CastPiece& p = r.pieces[i];
        SCOPED_TRACE(p.label);
        EXPECT_EQ(p.key, wants[i].key);
        EXPECT_EQ(p.label, wants[i].label);
        EXPECT_EQ(p.description, wants[i].description);
        EXPECT_EQ(p.inTopList, wants[i].top);
        EXPECT_EQ(p.exported, wants[i].exported);
        const glm::vec3 colour = i < 2 ? glm::vec3(0.4f, 0.55f, 0.68f) : glm::vec3(0.62f, 0.55f, 0.42f);
        EXPECT_EQ(p.colour, colour);
        EXPECT_EQ(p.isBrep, !meshOnly);
        EXPECT_EQ(p.solid.IsNull(), meshOnly);
        EXPECT_FALSE(p.mesh.indices.empty());
    }
    EXPECT_EQ(r.CountInList(true), 5u);
    EXPECT_EQ(r.CountInList(false), 5u);

    // Bases: slab, shot part, tongues; the top loses a ball of r below y = 0, the
    // bottom gains the lower half of a ball of r + c.
    const double sphereTol = meshOnly ? 2.5 : 0.05;
    // Slab 60 * 60 * 5 = 18000, shot 10 * 10 * 6 = 600, tongues 800, less half a ball of 56.55:
    // 19343.45 mm3. The ball's upper half lies in free air above the slab and takes nothing off.
    const double top = BoxUnionVolume({B(-30, 30, -5, 0, -30, 30), B(-5, 5, 0, 6, -5, 5)}) +
                       BoxUnionVolume(BaseTongues(0, 2)) - HemisphereVolume(3.0);
    // 18000 + 400 + 800 + 62.39 = 19262.39 mm3. The ball's upper half is already inside the slab,
    // so just the lower half adds volume.
    const double bottom = BoxUnionVolume({B(-30, 30, 0, 5, -30, 30), B(-5, 5, -4, 0, -5, 5)}) +
                          BoxUnionVolume(BaseTongues(-2, 0)) + HemisphereVolume(3.1);
    EXPECT_NEAR(PieceVolume(r.pieces[0]), top, sphereTol);
    EXPECT_NEAR(PieceVolume(r.pieces[1]), bottom, sphereTol);
    // The display mesh is faceted on the solid route too, so this check has the wide tolerance on
    // both.
    EXPECT_NEAR(MeshVol(r.pieces[0].mesh), top, 2.5);
    glm::vec3 lo, hi;
    MeshBox(r.pieces[0].mesh, lo, hi);
    EXPECT_NEAR(lo.x, -30, 1e-3); EXPECT_NEAR(hi.x, 30, 1e-3);
    EXPECT_NEAR(lo.y, -5, 1e-3); EXPECT_NEAR(hi.y, 6, 1e-3);
    MeshBox(r.pieces[1].mesh, lo, hi);
    EXPECT_NEAR(lo.y, -4, 1e-3); EXPECT_NEAR(hi.y, 5, 1e-3);
    EXPECT_NEAR(hi.z, 30, 1e-3);

    // Wall -Z, worked out by hand: body, rib, clamp flange and corner tongue, less the
    // corner groove and the groove that takes the base tongue.
    auto wallZmin = [](float y0, float y1, float fy0, float fy1, float gy0, float gy1) {
        // For the top half the boxes add up to 3750 (body) + 375 (rib) + 1125 (flange) + 60
        // (tongue) = 5310 mm3, each counted without what it shares with the ones before. The
        // grooves are 2 + 0.1 = 2.1 mm wide and deep and take off 66.15 and 220.5, which leaves
        // 5023.35. The groove boxes run 0.1 mm past the face they open on; that part lies in free
        // air and removes nothing.
        return BoxUnionVolume({B(-30, 20, y0, y1, -25, -20), B(15, 20, y0, y1, -30, -22.5f),
                               B(-30, 20, fy0, fy1, -30, -22.5f), B(-28.5f, -26.5f, y0, y1, -20.1f, -18)},
                              {B(17.9f, 20.1f, y0, y1, -28.55f, -26.45f), B(-30, 20, gy0, gy1, -23.55f, -21.45f)});
    };
    const double wallTop = wallZmin(0, 15, 0, 5, -0.1f, 2.1f);
    const double wallBottom = wallZmin(-15, 0, -5, 0, -2.1f, 0.1f);
    // The square halves make the pinwheel turn into itself, so every wall has the same volume.
    for (size_t i = 2; i < r.pieces.size(); ++i) {
        SCOPED_TRACE(r.pieces[i].label);
        EXPECT_NEAR(PieceVolume(r.pieces[i]), r.pieces[i].inTopList ? wallTop : wallBottom, 0.05);
    }
    struct WallBox {
        size_t index;
        glm::vec3 lo, hi;
    };
    // The -Z wall reaches from the flange's outer face at z = -30 to the tip of its corner tongue
    // at z = -18. The other walls are the same box turned about y by quarter turns.
    const WallBox boxes[] = {
        {2, {-30, 0, -30}, {20, 15, -18}},   {3, {-30, -15, -30}, {20, 0, -18}},
        {4, {-20, 0, 18}, {30, 15, 30}},     {6, {18, 0, -30}, {30, 15, 20}},
        {8, {-30, 0, -20}, {-18, 15, 30}},   {9, {-30, -15, -20}, {-18, 0, 30}},
    };
    for (const WallBox& w : boxes) {
        SCOPED_TRACE(r.pieces[w.index].label);
        MeshBox(r.pieces[w.index].mesh, lo, hi);
        for (int a = 0; a < 3; ++a) {
            EXPECT_NEAR(lo[a], w.lo[a], 1e-3);
            EXPECT_NEAR(hi[a], w.hi[a], 1e-3);
        }
    }
}

// The name function gives test names that end in Solid or Mesh instead of 0 or 1.
INSTANTIATE_TEST_SUITE_P(SolidAndMesh, CastRoutes, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Mesh" : "Solid"; });

TEST(CastGenerator, ChecksRefuseWithTheirMessages) {
    struct Case {
        const char* name;
        // A plain function pointer is enough, because the lambdas in the table capture nothing.
        void (*change)(CastGenerationInput&);
        const char* message;
        CastMessageIcon icon;
    };
    const Case cases[] = {
        {"halves from files", [](CastGenerationInput& in) { in.fixtureKind = 0; },
         "Mould casts can only be generated for parametric or adaptive moulds.\n\n"
         "Regenerate the mould from a Parametric or Adaptive (Dynamic) fixture, then try again.",
         CastMessageIcon::Warning},
        {"kind checked first", [](CastGenerationInput& in) {
             // Two reasons to refuse at once. The message about the fixture kind has to win, which
             // fixes the order of the checks.
             in.fixtureKind = 3;
             in.settings.base.enabled = in.settings.walls.enabled = false;
         },
         "Mould casts can only be generated for parametric or adaptive moulds.\n\n"
         "Regenerate the mould from a Parametric or Adaptive (Dynamic) fixture, then try again.",
         CastMessageIcon::Warning},
        {"nothing enabled", [](CastGenerationInput& in) { in.settings.base.enabled = in.settings.walls.enabled = false; },
         "No cast parts were enabled.", CastMessageIcon::Information},
        {"no halves", [](CastGenerationInput& in) { in.halvesBoundsValid = false; },
         "There are no mould halves to build casts from.", CastMessageIcon::Warning},
        {"no canvas", [](CastGenerationInput& in) { in.hasCanvas = false; },
         "There are no mould halves to build casts from.", CastMessageIcon::Warning},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new input for each case, so one case's change does not carry over to the next.
        Handover h(true);
        c.change(h.input);
        int reports = 0;
        const CastGenerationResult r = GenerateMouldCasts(h.input, [&](int, const std::string&) { ++reports; });
        EXPECT_TRUE(r.refused);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.icon, c.icon);
        EXPECT_TRUE(r.pieces.empty());
        // A refusal comes before the first progress report, so a caller sees no steps for a run
        // that never began.
        EXPECT_EQ(reports, 0);
        // The page asks the same checks before it clears anything.
        const CastGenerationResult asked = CheckCastGenerationInput(h.input);
        EXPECT_TRUE(asked.refused);
        EXPECT_EQ(asked.message, c.message);
        EXPECT_EQ(asked.icon, c.icon);
    }
    // The temporary Handover lives until the end of the whole expression, so the pointers inside
    // its input are still good during the call.
    EXPECT_FALSE(CheckCastGenerationInput(Handover(true).input).refused);
}

TEST(CastGenerator, BaseThicknessZeroReportsTheSkip) {
    Handover h(false);
    // Zero thickness is not refused like a part that is switched off. The run goes through, builds
    // no base and gives the reason in the summary.
    h.input.settings.base.thickness = 0;
    h.input.settings.walls.enabled = false;
    const CastGenerationResult r = GenerateMouldCasts(h.input);
    EXPECT_FALSE(r.refused);
    EXPECT_TRUE(r.pieces.empty());
    EXPECT_EQ(r.message, "Generated 0 cast bodies.\n\nBase skipped: thickness must be greater than zero\n");
}

TEST(CastGenerator, WallThicknessZeroSkipsWallsAndTheBaseJoint) {
    Handover h(false);
    // The walls stay enabled but can't be built, so the bases must not get tongues for them
    // either. With the indexers cleared the top base is made of boxes alone, which is why 1e-3 is
    // enough as a tolerance below.
    h.input.settings.walls.thickness = 0;
    h.input.indexers.clear();
    const CastGenerationResult r = GenerateMouldCasts(h.input);
    ASSERT_EQ(r.pieces.size(), 2u);
    EXPECT_EQ(r.message, "Generated 2 cast bodies.\n\n"
                         "Base: Flange, 5 mm thick, +10 mm flange/side (shot halves fused)\n"
                         "Walls skipped: thickness must be greater than zero\n");
    // No walls, no tongues: slab and shot part only.
    EXPECT_NEAR(PieceVolume(r.pieces[0]), BoxUnionVolume({B(-30, 30, -5, 0, -30, 30), B(-5, 5, 0, 6, -5, 5)}), 1e-3);
}

TEST(CastGenerator, TongueWidthZeroLeavesRibsAndFlangesOnly) {
    Handover h(false);
    // A zero tongue width drops the tongues on bases and walls, their grooves and the tongue part
    // of the summary line; the rest is built as usual.
    h.input.settings.walls.tongueWidth = 0;
    const CastGenerationResult r = GenerateMouldCasts(h.input);
    ASSERT_EQ(r.pieces.size(), 10u);
    EXPECT_EQ(r.summary, "Base: Flange, 5 mm thick, +10 mm flange/side (shot halves fused)\n"
                         "Walls: Clover, 5 mm thick, +5 mm overhang & clamp flanges (split at y=0)\n");
    EXPECT_NEAR(PieceVolume(r.pieces[0]),
                BoxUnionVolume({B(-30, 30, -5, 0, -30, 30), B(-5, 5, 0, 6, -5, 5)}) - HemisphereVolume(3.0), 0.05);
    // The adds of the default wall without its corner tongue, and no grooves: 3750 + 375 + 1125 =
    // 5250 mm3.
    const double wallTop = BoxUnionVolume(
        {B(-30, 20, 0, 15, -25, -20), B(15, 20, 0, 15, -30, -22.5f), B(-30, 20, 0, 5, -30, -22.5f)});
    EXPECT_NEAR(PieceVolume(*Find(r, "Wall -Z (top)")), wallTop, 0.05);
}

TEST(CastGenerator, HalvesOnOneSideGiveOneSideOfWalls) {
    for (const bool above : {true, false}) {
        SCOPED_TRACE(above ? "above" : "below");
        Handover h(false);
        h.input.indexers.clear();
        if (above)
            h.input.halvesMin.y = 0.0f;
        else
            h.input.halvesMax.y = 0.0f;
        // With one limit moved to y = 0 the halves lie wholly above or below the parting plane, so
        // each wall has one half: 2 bases + 4 walls = 6 pieces.
        const CastGenerationResult r = GenerateMouldCasts(h.input);
        ASSERT_EQ(r.pieces.size(), 6u);
        // rfind with position 0 can match at the start alone, so this tests for a prefix.
        EXPECT_EQ(r.message.rfind("Generated 6 cast bodies.\n\n", 0), 0u);
        // The bases stay one per list; only the walls follow the halves.
        EXPECT_EQ(r.CountInList(true), above ? 5u : 1u);
        // For halves above the plane the top list has one base and four walls, and the bottom list
        // has its base alone; below the plane it is the other way round.
        EXPECT_EQ(r.CountInList(false), above ? 1u : 5u);
        const char* keys[] = {"top_base", "bottom_base", "wall_zmin", "wall_zmax", "wall_xmax", "wall_xmin"};
        for (size_t i = 0; i < 6; ++i) {
            EXPECT_EQ(r.pieces[i].key, keys[i]);
            // With a single half per wall there is no top twin to export in its place, so the
            // bottom halves are exported as well.
            EXPECT_TRUE(r.pieces[i].exported);
        }
        for (size_t i = 2; i < 6; ++i) {
            EXPECT_EQ(r.pieces[i].inTopList, above);
            glm::vec3 lo, hi;
            MeshBox(r.pieces[i].mesh, lo, hi);
            EXPECT_NEAR(lo.y, above ? 0.0f : -15.0f, 1e-3);
            EXPECT_NEAR(hi.y, above ? 15.0f : 0.0f, 1e-3);
        }
    }
}

TEST(CastGenerator, MeshRouteWithShotOnOneSideGivesPlainSlabs) {
    Handover h(true);
    // The shot now begins at y = 1 and has nothing below the parting plane. Assigning to the
    // member is enough, because input already points at it.
    h.shotMesh = MakeBoxMesh({-5, 1, -5}, {5, 6, 5});
    h.input.settings.walls.enabled = false;
    h.input.indexers.clear();
    const CastGenerationResult r = GenerateMouldCasts(h.input);
    ASSERT_EQ(r.pieces.size(), 2u);
    EXPECT_EQ(r.message, "Generated 2 cast bodies.\n\nBase: Flange, 5 mm thick, +10 mm flange/side (shot not fused)\n");
    // 60 * 60 * 5 = 18000 mm3 for both: neither base gets a shot part, not even the one on the
    // shot's side.
    EXPECT_NEAR(MeshVol(r.pieces[0].mesh), 60.0 * 60.0 * 5.0, 1e-2);
    EXPECT_NEAR(MeshVol(r.pieces[1].mesh), 60.0 * 60.0 * 5.0, 1e-2);
}

// A base is "fused" only as one sound solid: a shot piece that does not touch its
// slab leaves a fuse of two solids, which is no base, and the summary says so.
TEST(CastGenerator, ABaseFuseThatIsNotOneSolidIsNotCalledFused) {
    // The solid route tries solids first, notes the failure and then tries meshes, so it leaves
    // two notes. The mesh route has just the second step and leaves one.
    const struct {
        const char* name;
        bool meshOnly;
        const char* note;
    } cases[] = {
        {"solid route", false,
         "Top Base: the shot did not fuse with the slab into one sound solid; the bases are meshes.\n"
         "Top Base: the shot and the slab did not unite into one solid.\n"},
        {"mesh route", true, "Top Base: the shot and the slab did not unite into one solid.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Handover h(c.meshOnly);
        h.input.settings.walls.enabled = false;
        h.input.indexers.clear();
        // The cube through the parting plane, and a block floating 3 mm above it.
        IndexedMesh shot;
        std::string message;
        // The block is at x and z 8 to 10 and y 3 to 5. It touches neither the cube, which ends at
        // 5, nor the slab's face at y = 0, so the fuse has two separate bodies.
        ASSERT_TRUE(MeshUnion({MakeBoxMeshIndexed({-5, -4, -5}, {5, 6, 5}), MakeBoxMeshIndexed({8, 3, 8}, {10, 5, 10})},
                              shot, message));
        h.shotMesh = TriMesh::FromIndexedWithFaceNormals(shot);
        // Set in both cases, but on the mesh route input.shotShape is null and this shape is not
        // looked at.
        h.shotShape = FuseShapes(MakeBoxShape({-5, -4, -5}, {5, 6, 5}), MakeBoxShape({8, 3, 8}, {10, 5, 10}));
        const CastGenerationResult r = GenerateMouldCasts(h.input);
        ASSERT_EQ(r.pieces.size(), 2u);
        // One base that fails is enough for the summary to say "not fused", and both bases come
        // out as plain slabs. The bottom one would have fused, since the block lies wholly above y
        // = 0.
        EXPECT_EQ(r.summary, std::string("Base: Flange, 5 mm thick, +10 mm flange/side (shot not fused)\n") + c.note);
        // Plain slabs.
        EXPECT_NEAR(PieceVolume(r.pieces[0]), 60.0 * 60.0 * 5.0, 0.05);
        EXPECT_NEAR(PieceVolume(r.pieces[1]), 60.0 * 60.0 * 5.0, 0.05);
    }
}

TEST(CastGenerator, TinyIndexerRadiusShowsTheStepButAddsNoSphere) {
    Handover h(false);
    h.input.settings.walls.enabled = false;
    // Too small to make a ball from. The indexer is still in the list, and that is enough for its
    // progress step to be reported.
    h.input.indexerRadius = 1e-4f;
    std::vector<std::string> messages;
    const CastGenerationResult r = GenerateMouldCasts(h.input, [&](int, const std::string& m) { messages.push_back(m); });
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Fusing indexers..."), messages.end());
    ASSERT_EQ(r.pieces.size(), 2u);
    EXPECT_NEAR(PieceVolume(r.pieces[0]), BoxUnionVolume({B(-30, 30, -5, 0, -30, 30), B(-5, 5, 0, 6, -5, 5)}), 1e-3);
    // This check would show a ball added by mistake: with the 0.1 mm clearance its lower half is
    // about 0.002 mm3, above the tolerance of 1e-3. On the top base a ball of radius 1e-4 would be
    // far too small to notice.
    EXPECT_NEAR(PieceVolume(r.pieces[1]), BoxUnionVolume({B(-30, 30, 0, 5, -30, 30), B(-5, 5, -4, 0, -5, 5)}), 1e-3);
    EXPECT_EQ(r.message, "Generated 2 cast bodies.\n\nBase: Flange, 5 mm thick, +10 mm flange/side (shot halves fused)\n");
}

TEST(CastGenerator, SettingsConvertInchesAndCardNumbersRejectNonFinite) {
    CastPartSettings s;
    s.grooveTol = 0.1;
    // The unit flag belongs to the groove tolerance alone: 0.1 inch becomes 2.54 mm, while the
    // thickness of 5 stays in millimetres.
    s.grooveTolInInches = true;
    s.thickness = 5;
    EXPECT_NEAR(s.GrooveTolMm(), 2.54, 1e-12);
    EXPECT_EQ(s.ThicknessMm(), 5.0);
    struct Case {
        const char* text;
        double value;
    };
    // Blanks around a number are accepted, but any other text after it rejects the whole entry, so
    // "3mm" gives 0 and not 3. 1e999 overflows a double and also gives 0. Since 0 stands for
    // failure too, a caller can't tell a bad entry from a typed 0.
    const Case cases[] = {{"5", 5}, {" -3 ", -3}, {"0.1", 0.1}, {"2e1", 20}, {"nan", 0}, {"inf", 0},
                          {"-inf", 0}, {"abc", 0}, {"3mm", 0}, {"", 0}, {"1e999", 0}};
    for (const Case& c : cases) EXPECT_EQ(ParseCastNumber(c.text), c.value) << c.text;
}

}  // namespace

namespace {

// Solid route without the shot's solid: exact plain slabs, reported as not fused.
TEST(CastGenerator, SolidRouteWithoutShotSolidKeepsExactPlainSlabs) {
    Handover h(false);
    // The shot's mesh is still in the input, but without the solid the bases stay exact solids and
    // do not fall back to the mesh.
    h.input.shotShape = nullptr;
    h.input.settings.walls.enabled = false;
    const CastGenerationResult r = GenerateMouldCasts(h.input);
    ASSERT_EQ(r.pieces.size(), 2u);
    EXPECT_TRUE(r.pieces[0].isBrep);
    EXPECT_TRUE(r.pieces[1].isBrep);
    EXPECT_EQ(r.summary, "Base: Flange, 5 mm thick, +10 mm flange/side (shot not fused)\n");
    // The indexer is applied although the shot is not fused: 18000 - 56.55 = 17943.45 mm3 here and
    // 18000 + 62.39 = 18062.39 mm3 for the bottom.
    EXPECT_NEAR(PieceVolume(r.pieces[0]), 60.0 * 60.0 * 5.0 - HemisphereVolume(3.0), 0.05);
    EXPECT_NEAR(PieceVolume(r.pieces[1]), 60.0 * 60.0 * 5.0 + HemisphereVolume(3.1), 0.05);
}

}  // namespace

namespace {

// Tongue width and thickness differ, so groove width (tw + gt) and depth (tt + gt) differ too.
TEST(CastGenerator, UnequalTongueSizesPlaceGroovesByWidthAndDepth) {
    Handover h(false);
    // Just the width changes; the thickness stays at 2. The grooves become 3.1 mm wide and stay
    // 2.1 mm deep.
    h.input.settings.walls.tongueWidth = 3;
    const CastGenerationResult r = GenerateMouldCasts(h.input);
    ASSERT_EQ(r.pieces.size(), 10u);
    EXPECT_NE(r.summary.find(", tongue 3\xC3\x97" "2 mm (split at y=0)\n"), std::string::npos);
    // The tongues keep their centre line at 22.5 and span 21 to 24, so each has 50 * 3 * 2 = 300
    // mm3 and the base 18600 + 1200 - 56.55 = 19743.45 mm3.
    const double top = BoxUnionVolume({B(-30, 30, -5, 0, -30, 30), B(-5, 5, 0, 6, -5, 5)}) +
                       BoxUnionVolume({B(-30, 20, 0, 2, -24, -21), B(-20, 30, 0, 2, 21, 24), B(21, 24, 0, 2, -30, 20),
                                       B(-24, -21, 0, 2, -20, 30)}) -
                       HemisphereVolume(3.0);
    EXPECT_NEAR(PieceVolume(r.pieces[0]), top, 0.05);
    // The boxes add up to 5340 mm3, with 90 from the wider corner tongue. The corner groove takes
    // 2.1 * 3.1 * 15 = 97.65 and the base groove 2.1 * 3.1 * 50 = 325.5, which leaves 4916.85.
    const double zmin = BoxUnionVolume({B(-30, 20, 0, 15, -25, -20), B(15, 20, 0, 15, -30, -22.5f),
                                        B(-30, 20, 0, 5, -30, -22.5f), B(-29, -26, 0, 15, -20.1f, -18)},
                                       {B(17.9f, 20.1f, 0, 15, -29.05f, -25.95f), B(-30, 20, -0.1f, 2.1f, -24.05f, -20.95f)});
    // The same wall after a quarter turn, written out on its own so that the places of its tongue
    // and grooves are tested along the other axis too. The volume is again 4916.85 mm3.
    const double xmax = BoxUnionVolume({B(20, 25, 0, 15, -30, 20), B(22.5f, 30, 0, 15, 15, 20),
                                        B(22.5f, 30, 0, 5, -30, 20), B(18, 20.1f, 0, 15, -29, -26)},
                                       {B(25.95f, 29.05f, 0, 15, 17.9f, 20.1f), B(20.95f, 24.05f, -0.1f, 2.1f, -30, 20)});
    EXPECT_NEAR(PieceVolume(*Find(r, "Wall -Z (top)")), zmin, 0.05);
    EXPECT_NEAR(PieceVolume(*Find(r, "Wall +X (top)")), xmax, 0.05);
}

}  // namespace
