/*
 * Turns triangle meshes into OpenCASCADE shapes and checks what comes back: a solid for a closed
 * mesh, shells for open or separate pieces, a null shape for input without a usable triangle.
 * Results are judged by shape type, enclosed volume and the number of distinct faces, edges and
 * vertices, so both the geometry and the sharing between faces are covered. The later tests cover
 * the time and memory limits of a build, the refusal text it leaves, and the progress it reports.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include <BRepAlgoAPI_Cut.hxx>
#include <BRepCheck_Analyzer.hxx>
#include <TopAbs_ShapeEnum.hxx>
#include <TopExp.hxx>
#include <TopTools_IndexedMapOfShape.hxx>

#include "geometry/Mesh.h"
#include "geometry/MeshToSolid.h"
#include "geometry/SolidShapes.h"
#include "geometry/tests/FlatPlate.h"
#include "geometry/tests/OcctTestShapes.h"

namespace {

TEST(MeshToSolid, SewingToleranceFollowsTheLargestExtent) {
    struct Case {
        glm::vec3 lo, hi;
        double tolerance;
    };
    // The rows fit 1e-5 of the largest extent, held between 1e-6 and 0.1: an extent of 250 gives
    // 2.5e-3, 1e6 would give 10 and is cut to 0.1, and 0.05 would give 5e-7 and is raised to 1e-6.
    const Case cases[] = {
        {{0, 0, 0}, {10, 10, 10}, 1e-4},
        {{0, 0, 0}, {1e6f, 1, 1}, 0.1},
        {{0, 0, 0}, {0.05f, 0.01f, 0.01f}, 1e-6},
        {{0, 0, 0}, {0, 0, 0}, 1e-6},
        {{-5, 0, 0}, {5, 250, 0}, 2.5e-3},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(MeshSewingTolerance(c.lo, c.hi), c.tolerance, c.tolerance * 1e-6);
}

TEST(MeshToSolid, ClosedBoxMeshBecomesASolidOfItsVolume) {
    const IndexedMesh box = MakeBoxMeshIndexed({0, 0, 0}, {10, 10, 10});
    const TopoDS_Shape s = MeshToSolid(box.vertices, box.indices, {0, 0, 0}, {10, 10, 10});
    ASSERT_FALSE(s.IsNull());
    EXPECT_EQ(s.ShapeType(), TopAbs_SOLID);
    EXPECT_NEAR(ShapeVolume(s), 1000.0, 1e-6);

    // Wound inward, the solid is turned to enclose positive volume.
    std::vector<uint32_t> inward = box.indices;
    // Exchanging two corners of a triangle reverses its winding and leaves its place unchanged.
    for (size_t t = 0; t < inward.size(); t += 3) std::swap(inward[t + 1], inward[t + 2]);
    const TopoDS_Shape flipped = MeshToSolid(box.vertices, inward, {0, 0, 0}, {10, 10, 10});
    ASSERT_EQ(flipped.ShapeType(), TopAbs_SOLID);
    EXPECT_NEAR(ShapeVolume(flipped), 1000.0, 1e-6);

    // Unusable triangles drop out one by one: an index past the end, a
    // repeated index, an edge below 1e-7.
    std::vector<float> v = box.vertices;
    // These become vertices 8 and 9 after the box's eight. Floats near 20 are about 2e-6 apart, so
    // both points round to the same place and the edge between them has no length.
    v.insert(v.end(), {20, 20, 20, 20, 20, 20.00000001f});
    std::vector<uint32_t> extra = box.indices;
    // Three triangles, one for each reason to drop: 99 is past the end, 2 is repeated, and 8 to 9
    // is the edge without length. The twelve of the box remain and still close.
    extra.insert(extra.end(), {0, 1, 99, 2, 2, 3, 8, 9, 0});
    const TopoDS_Shape tolerant = MeshToSolid(v, extra, {0, 0, 0}, {20, 20, 20});
    ASSERT_FALSE(tolerant.IsNull());
    EXPECT_EQ(tolerant.ShapeType(), TopAbs_SOLID);
}

TEST(MeshToSolid, PiecesOpenShellsAndDegenerateInput) {
    IndexedMesh two = MakeBoxMeshIndexed({0, 0, 0}, {10, 10, 10});
    const IndexedMesh other = MakeBoxMeshIndexed({20, 0, 0}, {30, 10, 10});
    // The first box has eight vertices, so the second box's indices move up by 8 to match its
    // vertices once they are appended behind.
    for (uint32_t i : other.indices) two.indices.push_back(i + 8);
    two.vertices.insert(two.vertices.end(), other.vertices.begin(), other.vertices.end());
    const TopoDS_Shape pieces = MeshToSolid(two.vertices, two.indices, {0, 0, 0}, {30, 10, 10});
    ASSERT_FALSE(pieces.IsNull());
    EXPECT_NE(pieces.ShapeType(), TopAbs_SOLID);
    EXPECT_EQ(CountOf(pieces, TopAbs_SHELL), 2);

    const IndexedMesh box = MakeBoxMeshIndexed({0, 0, 0}, {10, 10, 10});
    // The first six indices are the two triangles over corners 0 to 3, one side of the box, so
    // leaving them off opens it.
    const std::vector<uint32_t> open(box.indices.begin() + 6, box.indices.end());
    const TopoDS_Shape shell = MeshToSolid(box.vertices, open, {0, 0, 0}, {10, 10, 10});
    ASSERT_FALSE(shell.IsNull());
    EXPECT_EQ(shell.ShapeType(), TopAbs_SHELL);

    // Points 1 and 2 are 1e-8 apart, below the shortest edge allowed. The calls below leave
    // nothing to build from: repeated indices, the short edge, fewer than three indices, and an
    // index past the end.
    const std::vector<float> p = {0, 0, 0, 1, 0, 0, 1, 0, 0.00000001f};
    EXPECT_TRUE(MeshToSolid(p, {0, 0, 1, 0, 1, 2}, {0, 0, 0}, {1, 0, 0}).IsNull());
    EXPECT_TRUE(MeshToSolid(p, {0, 1}, {0, 0, 0}, {1, 0, 0}).IsNull());
    EXPECT_TRUE(MeshToSolid({0, 0, 0, 1, 0, 0}, {0, 1, 1}, {0, 0, 0}, {1, 0, 0}).IsNull());
    EXPECT_TRUE(MeshToSolid(p, {0, 1, 5}, {0, 0, 0}, {1, 0, 0}).IsNull());
}

// The indexed map takes a shape once whatever its orientation, so an edge used by two faces counts
// once if they really share it and twice if each has a copy.
int DistinctCount(const TopoDS_Shape& shape, TopAbs_ShapeEnum type) {
    TopTools_IndexedMapOfShape map;
    TopExp::MapShapes(shape, type, map);
    return map.Extent();
}

TEST(MeshToSolid, ClosedMeshIsAssembledIntoAValidSolidThatCutsLikeOne) {
    // 100 x 100 x 2 mm, 4 * 10^2 + 8 * 10 = 480 triangles on 2 * 11^2 = 242 vertices.
    const PlateMesh plate = MakeFlatPlate(10);
    std::vector<uint32_t> inward = plate.indices;
    for (size_t t = 0; t < inward.size(); t += 3) std::swap(inward[t + 1], inward[t + 2]);
    for (const auto& [name, indices] : {std::pair{"outward", plate.indices}, std::pair{"inward", inward}}) {
        SCOPED_TRACE(name);
        // Starting from a text that is not empty shows that a successful build clears the string.
        std::string refusal = "not cleared";
        const TopoDS_Shape solid = MeshToSolid(plate.positions, indices, {0, 0, 0}, {100, 2, 100}, &refusal);
        EXPECT_EQ(refusal, "");
        ASSERT_FALSE(solid.IsNull());
        EXPECT_EQ(solid.ShapeType(), TopAbs_SOLID);
        EXPECT_TRUE(BRepCheck_Analyzer(solid).IsValid());
        EXPECT_NEAR(ShapeVolume(solid), 100.0 * 100.0 * 2.0, 1e-6);
        // One face a triangle, every edge and vertex shared: 480 / 2 * 3 edges.
        EXPECT_EQ(DistinctCount(solid, TopAbs_FACE), 480);
        EXPECT_EQ(DistinctCount(solid, TopAbs_EDGE), 720);
        // The three counts satisfy 242 - 720 + 480 = 2, as they must for one closed surface
        // without handles.
        EXPECT_EQ(DistinctCount(solid, TopAbs_VERTEX), 242);
        // A 10 mm cube over a corner takes 10 x 2 x 10 out of it.
        const TopoDS_Shape cut = BRepAlgoAPI_Cut(solid, MakeBoxShape({-5, -5, -5}, {5, 5, 5})).Shape();
        // The cube reaches from -5 to 5 and the plate starts at 0, so they overlap in 5 x 2 x 5 =
        // 50 cubic mm and 19950 remain.
        EXPECT_NEAR(ShapeVolume(cut), 20000.0 - 5.0 * 2.0 * 5.0, 1e-6);
    }
}

TEST(MeshToSolid, ABuildPastItsTimeOrMemoryStopsAndSaysWhy) {
    // Open (one triangle short): sewn, which takes seconds for this many.
    PlateMesh plate = MakeFlatPlate(50);
    // 4 * 50^2 + 8 * 50 = 10400 triangles less one gives the 10,399 named in the refusals.
    plate.indices.resize(plate.indices.size() - 3);
    struct Case {
        const char* name;
        SolidBuildLimits limits;
        const char* refusal;
    };
    // A limit of zero counts as no limit: the memory row allows 0.0 s and is still refused for its
    // memory, not its time.
    const Case cases[] = {
        {"time", {0.2, 0}, "The mesh was not made a solid: building it from its 10,399 triangles took longer than "
                           "the 0.2 s allowed for that many."},
        {"memory", {0.0, uint64_t(8) << 20}, "The mesh was not made a solid: building it from its 10,399 triangles "
                                             "needed more than the 8 MB of memory allowed for that many."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string refusal;
        const TopoDS_Shape shape =
            MeshToSolid(plate.positions, plate.indices, {0, 0, 0}, {100, 2, 100}, &refusal, {}, &c.limits);
        EXPECT_TRUE(shape.IsNull());
        EXPECT_EQ(refusal, c.refusal);
    }
}

TEST(MeshToSolid, ProgressRisesToTheEnd) {
    const PlateMesh plate = MakeFlatPlate(150);  // 90,600 triangles
    std::vector<double> shares;
    const TopoDS_Shape solid = MeshToSolid(plate.positions, plate.indices, {0, 0, 0}, {100, 2, 100}, nullptr,
                                           [&](double done) { shares.push_back(done); });
    ASSERT_EQ(solid.ShapeType(), TopAbs_SOLID);
    // Stops the test before back() is called on an empty vector, which would be undefined.
    ASSERT_FALSE(shares.empty());
    EXPECT_EQ(shares.back(), 1.0);
    for (size_t i = 0; i < shares.size(); ++i) {
        EXPECT_GE(shares[i], 0.0);
        EXPECT_LE(shares[i], 1.0);
        // Equal neighbours are accepted: progress may stand still, but it may not fall back.
        if (i > 0) EXPECT_GE(shares[i], shares[i - 1]);
    }
}

TEST(MeshToSolid, LimitsGrowWithTheTriangleCount) {
    struct Case {
        size_t triangles;
        double seconds;
        uint64_t bytes;
    };
    constexpr uint64_t mb = uint64_t(1) << 20;
    // The seconds fit 10 plus one for each thousand triangles, capped at 120: 50000 give 60, while
    // 200000 would give 210. The bytes fit 256 MB plus 12288 a triangle, capped at 4096 MB, which
    // a million triangles would pass at about 11975 MB.
    const Case cases[] = {
        {0, 10.0, 256 * mb},
        {50000, 60.0, 256 * mb + 50000 * uint64_t(12288)},
        {200000, 120.0, 256 * mb + 200000 * uint64_t(12288)},
        {1000000, 120.0, 4096 * mb},
    };
    for (const Case& c : cases) {
        const SolidBuildLimits limits = SolidBuildLimitsFor(c.triangles);
        EXPECT_DOUBLE_EQ(limits.seconds, c.seconds) << c.triangles;
        EXPECT_EQ(limits.memoryBytes, c.bytes) << c.triangles;
    }
}

}  // namespace
