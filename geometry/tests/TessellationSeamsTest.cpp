#include "geometry/MeshBooleans.h"
#include "geometry/TessellationSeams.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using Polygon = std::vector<std::array<float, 3>>;

// Faces given as convex polygons wound anticlockwise seen from outside, each fanned
// with vertices of its own, as a B-rep tessellation hands them out.
IndexedMesh FromFaces(const std::vector<Polygon>& faces) {
    IndexedMesh m;
    for (const Polygon& f : faces) {
        const uint32_t base = uint32_t(m.vertices.size() / 3);
        for (const auto& p : f) m.vertices.insert(m.vertices.end(), {p[0], p[1], p[2]});
        for (uint32_t i = 1; i + 1 < f.size(); ++i) m.indices.insert(m.indices.end(), {base, base + i, base + i + 1});
    }
    return m;
}

// The cube [0, 10]^3 whose top is two faces meeting at x = 5 along two edges split
// differently, the right one bowed 0.001 towards +x: the sliver between them has no
// triangles. `rightTop` false leaves the right half of the top out altogether.
IndexedMesh CubeWithSplitTop(bool rightTop) {
    std::vector<Polygon> faces = {
        {{0, 0, 0}, {10, 0, 0}, {10, 0, 10}, {0, 0, 10}},
        {{0, 0, 0}, {0, 10, 0}, {5, 10, 0}, {10, 10, 0}, {10, 0, 0}},
        {{0, 0, 10}, {10, 0, 10}, {10, 10, 10}, {5, 10, 10}, {0, 10, 10}},
        {{0, 0, 0}, {0, 0, 10}, {0, 10, 10}, {0, 10, 0}},
        {{10, 0, 0}, {10, 10, 0}, {10, 10, 10}, {10, 0, 10}},
        {{0, 10, 0}, {0, 10, 10}, {5, 10, 10}, {5, 10, 7.5f}, {5, 10, 5}, {5, 10, 2.5f}, {5, 10, 0}},
    };
    if (rightTop)
        faces.push_back({{10, 10, 0}, {5, 10, 0}, {5.001f, 10, 2}, {5.001f, 10, 4}, {5.001f, 10, 6}, {5.001f, 10, 8},
                         {5, 10, 10}, {10, 10, 10}});
    return FromFaces(faces);
}

TEST(CloseThinSeams, FillsNarrowHolesWithinTheWidthOnly) {
    struct Case {
        const char* name;
        bool rightTop;
        double width;
        size_t openBefore;
        int filled;
    };
    const Case cases[] = {
        // The sliver: 4 + 5 edges, 0.001 wide at most.
        {"sliver between two faces", true, 0.05, 9, 1},
        // Half the top missing (4 + 3 edges): 50 mm^2 over a 30 mm perimeter, 3.3 wide
        // on average.
        {"missing face, narrow width", false, 0.05, 7, 0},
        {"missing face, width 4", false, 4.0, 7, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IndexedMesh mesh = CubeWithSplitTop(c.rightTop);
        EXPECT_EQ(CountOpenEdges(mesh), c.openBefore);
        const IndexedMesh before = mesh;
        ASSERT_EQ(CloseThinSeams(mesh, c.width), c.filled);
        bool merged = false;
        const MeshSolid solid = MakeManifold(mesh, merged, 0.0f);
        if (c.filled == 0) {
            EXPECT_EQ(mesh.vertices, before.vertices);
            EXPECT_EQ(mesh.indices, before.indices);
            EXPECT_NE(solid.status, 0);
            continue;
        }
        EXPECT_EQ(CountOpenEdges(mesh), 0u);
        ASSERT_EQ(solid.status, 0);
        // The fill lies in the top plane: the cube keeps its volume.
        EXPECT_NEAR(MeshVolume(solid.mesh), 1000.0, 1e-3);
    }
}

}  // namespace
