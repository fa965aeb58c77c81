// Pockets of a mesh part inside its hull, from the part's facets, against closed
// forms and against the mesh difference they replace.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <BRepPrimAPI_MakeCylinder.hxx>

#include "geometry/MeshBooleans.h"
#include "geometry/ShapeTessellation.h"
#include "mould/HullPockets.h"
#include "mould/PartingChecks.h"
#include "HousingFixture.h"
#include "PartingTestSupport.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

IndexedMesh Welded(const TopoDS_Shape& shape, double deflection, double angle) {
    IndexedMesh raw;
    AppendShapeTriangles(shape, deflection, angle, raw.vertices, raw.indices);
    WatertightResult w = CheckWatertight(raw);
    EXPECT_TRUE(w.ok) << w.message;
    return w.mesh;
}

IndexedMesh Minus(const IndexedMesh& a, const IndexedMesh& b) {
    IndexedMesh out;
    std::string message;
    EXPECT_TRUE(MeshDifference(a, b, out, message)) << message;
    return out;
}

std::vector<HullPocket> Pockets(const IndexedMesh& part, bool byDifference) {
    FaultReset reset;
    PartingCheckFaultSwitches().pocketsByDifference = byDifference;
    std::vector<HullPocket> out;
    EXPECT_TRUE(MeshPartPockets(part, out));
    std::sort(out.begin(), out.end(), [](const HullPocket& a, const HullPocket& b) { return a.volume < b.volume; });
    return out;
}

// The most a tessellated cylinder of radius r and length h lacks: an inscribed
// polygon of sagitta d loses at most 2/3 d of area per unit of perimeter.
double ChordLoss(double r, double h, double d) { return 2.0 / 3.0 * d * 2.0 * kPi * r * h; }

TEST(HullPockets, HousingHolesAndBlindPocketMatchTheDifference) {
    const IndexedMesh part = Welded(housing::Housing(), 0.05, 0.5);
    const std::vector<HullPocket> facets = Pockets(part, false);
    ASSERT_EQ(facets.size(), 7u);
    for (int k = 0; k < 6; ++k) {
        EXPECT_LT(facets[size_t(k)].volume, housing::kHoleVolume + 1e-3);
        EXPECT_GT(facets[size_t(k)].volume, housing::kHoleVolume - ChordLoss(2.5, 24.0, 0.05));
        // A hole opens as much to the top as to the bottom: pi r^2 each.
        EXPECT_NEAR(facets[size_t(k)].contact.top, facets[size_t(k)].contact.bottom, 1e-3);
        EXPECT_LT(facets[size_t(k)].contact.top, kPi * 2.5 * 2.5 + 1e-3);
    }
    EXPECT_NEAR(facets[6].volume, housing::kBlindPocketVolume, 0.01);
    EXPECT_NEAR(facets[6].contact.top, 64.0, 1e-3);  // 16 x 4 of the opening above y = 0
    EXPECT_NEAR(facets[6].contact.bottom, 64.0, 1e-3);

    const std::vector<HullPocket> boolean = Pockets(part, true);
    ASSERT_EQ(boolean.size(), facets.size());
    for (size_t k = 0; k < facets.size(); ++k) {
        EXPECT_NEAR(boolean[k].volume, facets[k].volume, 1e-4 * facets[k].volume) << k;
        EXPECT_NEAR(boolean[k].contact.top, facets[k].contact.top, 1e-3 * facets[k].contact.top + 1e-3) << k;
        EXPECT_NEAR(boolean[k].contact.bottom, facets[k].contact.bottom, 1e-3 * facets[k].contact.bottom + 1e-3) << k;
    }
}

TEST(HullPockets, HullWithoutFlatPointsEnclosesTheSameVolume) {
    const IndexedMesh part = Welded(housing::Housing(), 0.05, 0.5);
    IndexedMesh fast, full;
    std::string message;
    ASSERT_TRUE(SurfaceConvexHull(part, fast));
    ASSERT_TRUE(MeshConvexHull(part, full, message)) << message;
    EXPECT_NEAR(MeshVolume(fast), MeshVolume(full), 1e-6 * MeshVolume(full));
    EXPECT_LT(fast.vertices.size(), part.vertices.size());
}

TEST(HullPockets, BoxPartsTable) {
    struct Case {
        const char* name;
        IndexedMesh part;
        double volume, top, bottom;
    };
    const Case cases[] = {
        // Sealed void: a pocket with no opening at all.
        {"sealed void",
         Minus(MakeBoxMeshIndexed({-25, -8, -15}, {25, 8, 15}), MakeBoxMeshIndexed({-20, -3, -10}, {20, 3, 10})),
         40.0 * 6 * 20, 0.0, 0.0},
        {"blind pocket open at y = -10",
         Minus(MakeBoxMeshIndexed({-15, -10, -15}, {15, 10, 15}), MakeBoxMeshIndexed({-5, -11, -5}, {5, 6, 5})),
         10.0 * 16 * 10, 0.0, 100.0},
        // A slot through the part along x, across y = 0: two openings, 6 x 10 each.
        {"through slot",
         Minus(MakeBoxMeshIndexed({-15, -10, -15}, {15, 10, 15}), MakeBoxMeshIndexed({-16, -2, -5}, {16, 4, 5})),
         30.0 * 6 * 10, 2 * 4.0 * 10, 2 * 2.0 * 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<HullPocket> pockets;
        IndexedMesh hull;
        ASSERT_TRUE(SurfaceConvexHull(c.part, hull));
        ASSERT_TRUE(FindHullPockets(c.part, hull, pockets));
        ASSERT_EQ(pockets.size(), 1u);
        EXPECT_NEAR(pockets[0].volume, c.volume, 0.01);
        EXPECT_NEAR(pockets[0].contact.top, c.top, 1e-3);
        EXPECT_NEAR(pockets[0].contact.bottom, c.bottom, 1e-3);
        bool merged = false;
        EXPECT_EQ(MakeManifold(pockets[0].mesh, merged, 0.0f).status, 0);
    }
}

TEST(HullPockets, RingOpeningIsLeftToTheDifference) {
    // A ring groove in the top face: the opening is an annulus, outer and inner
    // loop on one plane, which separate caps cannot close.
    TopoDS_Shape ring;
    ASSERT_TRUE(BooleanCut(BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(0, 7, 0), gp_Dir(0, 1, 0)), 10.0, 4.0).Shape(),
                           BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(0, 6, 0), gp_Dir(0, 1, 0)), 5.0, 6.0).Shape(), ring,
                           0.0));
    TopoDS_Shape part;
    ASSERT_TRUE(BooleanCut(MakeBoxShape({-15, -10, -15}, {15, 10, 15}), ring, part, 0.0));
    const IndexedMesh mesh = Welded(part, 0.05, 0.5);
    IndexedMesh hull;
    ASSERT_TRUE(SurfaceConvexHull(mesh, hull));
    std::vector<HullPocket> pockets;
    EXPECT_FALSE(FindHullPockets(mesh, hull, pockets));
    EXPECT_TRUE(pockets.empty());

    pockets = Pockets(mesh, false);
    ASSERT_EQ(pockets.size(), 1u);
    const double groove = kPi * (100.0 - 25.0) * 3.0;
    EXPECT_LT(pockets[0].volume, groove + ChordLoss(5.0, 3.0, 0.05));
    EXPECT_GT(pockets[0].volume, groove - ChordLoss(10.0, 3.0, 0.05));
}

}  // namespace
