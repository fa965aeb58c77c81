/*
 * Checks the bounds and the conversions between indexed and display meshes on small hand-written
 * inputs. A display mesh holds two vertex sets: positions keeps the input vertices, while
 * vertexData has six floats per split vertex, position then normal, and the indices address the
 * latter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "mould/MeshConversion.h"

namespace {

TEST(MeshConversion, IndexedMeshBoundsCoversEveryVertex) {
    IndexedMesh mesh;
    glm::vec3 lo, hi;
    IndexedMeshBounds(mesh, lo, hi);
    // With no vertices the box stays inverted, lo above hi, so callers must handle an empty mesh
    // themselves.
    EXPECT_EQ(lo, glm::vec3(FLT_MAX));
    EXPECT_EQ(hi, glm::vec3(-FLT_MAX));

    mesh.vertices = {1, -2, 3, -4, 5, 0.5f, 2, 2, 2};
    IndexedMeshBounds(mesh, lo, hi);
    EXPECT_EQ(lo, glm::vec3(-4, -2, 0.5f));
    EXPECT_EQ(hi, glm::vec3(2, 5, 3));
}

TEST(MeshConversion, DisplayMeshOfACubeSplitsAtItsEdges) {
    const IndexedMesh cube = MakeBoxMeshIndexed({0, 0, 0}, {1, 1, 1});
    const TriMesh m = MakeDisplayMesh(cube.vertices, cube.indices);
    EXPECT_EQ(m.positions, cube.vertices);
    EXPECT_EQ(m.indices.size(), 36u);
    // Three copies of each corner, one per face plane, with axis normals.
    ASSERT_EQ(m.vertexData.size(), 24u * 6u);
    for (size_t i = 0; i < m.vertexData.size(); i += 6) {
        const float n2 = m.vertexData[i + 3] * m.vertexData[i + 3] + m.vertexData[i + 4] * m.vertexData[i + 4] +
                         m.vertexData[i + 5] * m.vertexData[i + 5];
        EXPECT_NEAR(n2, 1.0f, 1e-6f);
        // At unit length, a largest component of exactly 1 leaves the other two near zero: an axis
        // normal.
        const float largest = std::max({std::fabs(m.vertexData[i + 3]), std::fabs(m.vertexData[i + 4]),
                                        std::fabs(m.vertexData[i + 5])});
        EXPECT_EQ(largest, 1.0f);
    }
    // The bounds stay zero though the cube reaches 1: the conversion does not fill them.
    EXPECT_EQ(m.boundsMin, glm::vec3(0));
    EXPECT_EQ(m.boundsMax, glm::vec3(0));

    const TriMesh noIndices = MakeDisplayMesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {});
    EXPECT_EQ(noIndices.positions.size(), 9u);
    EXPECT_TRUE(noIndices.vertexData.empty());
}

TEST(MeshConversion, TriMeshToIndexedMeshReadsOnlyTheRenderArray) {
    TriMesh m;
    m.positions = {9, 9, 9};
    // 20 floats make three whole vertices; the last two are dropped.
    m.vertexData = {1, 2, 3, 0, 0, 1, 4, 5, 6, 0, 1, 0, 7, 8, 9, 1, 0, 0, 99, 99};  // partial tail
    m.indices = {0, 1, 2};
    const IndexedMesh out = TriMeshToIndexedMesh(m);
    EXPECT_EQ(out.vertices, (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(out.indices, m.indices);

    // There is no fallback to positions, and the copied indices then refer to no vertex.
    m.vertexData.clear();
    const IndexedMesh none = TriMeshToIndexedMesh(m);
    EXPECT_TRUE(none.vertices.empty());
    EXPECT_EQ(none.indices, m.indices);
}

}  // namespace
