/*
 * Exercises the mesh records, the box makers and the conversions between records, on meshes small
 * enough to work out by hand. A TriMesh holds its vertices either as bare positions, three floats
 * apiece, or as vertexData, six floats apiece with the position before the normal, and vertexData
 * decides when both are filled. An IndexedMesh holds shared corners three floats apiece, so its
 * triangles meet through equal indices. Winding is judged by the sign of a cross product against a
 * known direction, while layouts and bounds are compared exactly, which works because the
 * coordinates used have exact float values.
 */
#include "geometry/Mesh.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// Right-handed, so for a triangle wound p0, p1, p2 the product of p1 - p0 and p2 - p0 points to
// the side from which the winding looks counter-clockwise: (1, 0, 0) and (0, 1, 0) give (0, 0, 1).
glm::vec3 Cross(const glm::vec3& a, const glm::vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float Dot(const glm::vec3& a, const glm::vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

}  // namespace

TEST(MeshRecords, DefaultsAndEmptiness) {
    TriMesh m;
    EXPECT_TRUE(m.positions.empty() && m.indices.empty() && m.vertexData.empty());
    EXPECT_EQ(m.boundsMin, glm::vec3(0.0f));
    EXPECT_EQ(m.boundsMax, glm::vec3(0.0f));

    IndexedMesh e;
    EXPECT_TRUE(e.IsEmpty());
    IndexedMesh onlyVerts;
    onlyVerts.vertices = {0, 0, 0};
    EXPECT_TRUE(onlyVerts.IsEmpty());
    IndexedMesh onlyIdx;
    onlyIdx.indices = {0, 0, 0};
    EXPECT_TRUE(onlyIdx.IsEmpty());
}

TEST(MeshRecords, ExpandBoundsUsesArrayInForceAndAccumulates) {
    // With neither array filled there is nothing to add, so the odd starting values 7 and 8 must
    // survive and the flag must stay false.
    TriMesh none;
    glm::vec3 lo(7.0f), hi(8.0f);
    bool init = false;
    none.ExpandBounds(lo, hi, init);
    EXPECT_FALSE(init);
    EXPECT_EQ(lo, glm::vec3(7.0f));
    EXPECT_EQ(hi, glm::vec3(8.0f));

    TriMesh render;
    render.positions = {-100, -100, -100};  // stale: must be ignored
    render.vertexData = {1, 2, 3, 0, 1, 0, 4, -1, 5, 0, 1, 0};
    // The flag is still false here, so the 7 and 8 have to be replaced, not merged: a merge would
    // leave hi.x at max(8, 4) = 8 instead of 4.
    render.ExpandBounds(lo, hi, init);
    ASSERT_TRUE(init);
    EXPECT_EQ(lo, glm::vec3(1, -1, 3));
    EXPECT_EQ(hi, glm::vec3(4, 2, 5));

    TriMesh plain;
    plain.positions = {2, 2, 2, 10, 0, 4};
    // The flag is now true, so the bounds accumulate: just the low z (3 to 2) and the high x (4 to
    // 10) move, since the other coordinates already lie inside.
    plain.ExpandBounds(lo, hi, init);  // never shrinks
    EXPECT_EQ(lo, glm::vec3(1, -1, 2));
    EXPECT_EQ(hi, glm::vec3(10, 2, 5));

    // The last render vertex lacks its normal but holds a position.
    TriMesh cut;
    // Nine floats make one whole group of six and then a bare position. The fresh flag starts the
    // bounds over, so nothing of the earlier meshes remains in lo and hi.
    cut.vertexData = {0, 0, 0, 0, 1, 0, 20, -5, 1};
    bool cutInit = false;
    cut.ExpandBounds(lo, hi, cutInit);
    EXPECT_EQ(hi, glm::vec3(20, 0, 1));
    EXPECT_EQ(lo, glm::vec3(0, -5, 0));
}

TEST(MeshRecords, BoxMeshLayout) {
    const TriMesh m = MakeBoxMesh({0, 0, 0}, {1, 2, 3});
    EXPECT_TRUE(m.positions.empty());
    // Four corners for each of six faces at six floats make 144, and two triangles a face make 36
    // indices. Corners are split between faces so that each face can carry its own normal.
    ASSERT_EQ(m.vertexData.size(), 144u);
    ASSERT_EQ(m.indices.size(), 36u);
    EXPECT_EQ(m.boundsMin, glm::vec3(0, 0, 0));
    EXPECT_EQ(m.boundsMax, glm::vec3(1, 2, 3));
    // The first face lies at x = 1. Its edges (0, 2, 0) and (0, 2, 3) from corner 0 have the cross
    // product (6, 0, 0), which agrees with the normal (1, 0, 0) checked below.
    const float first[4][3] = {{1, 0, 0}, {1, 2, 0}, {1, 2, 3}, {1, 0, 3}};
    for (int v = 0; v < 4; ++v) {
        for (int a = 0; a < 3; ++a) EXPECT_EQ(m.vertexData[v * 6 + a], first[v][a]);
        EXPECT_EQ(m.vertexData[v * 6 + 3], 1.0f);
        EXPECT_EQ(m.vertexData[v * 6 + 4], 0.0f);
        EXPECT_EQ(m.vertexData[v * 6 + 5], 0.0f);
    }
    const std::vector<uint32_t> head(m.indices.begin(), m.indices.begin() + 6);
    EXPECT_EQ(head, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
    // Every triangle's winding agrees with the stored normal.
    for (size_t t = 0; t < 12; ++t) {
        glm::vec3 p[3];
        for (int k = 0; k < 3; ++k) {
            const uint32_t i = m.indices[t * 3 + k];
            p[k] = {m.vertexData[i * 6], m.vertexData[i * 6 + 1], m.vertexData[i * 6 + 2]};
        }
        // The normal of the triangle's first corner stands for the face. Just the sign of the
        // product counts, so neither the triangle's area nor the normal's length matters.
        const uint32_t i0 = m.indices[t * 3];
        const glm::vec3 n(m.vertexData[i0 * 6 + 3], m.vertexData[i0 * 6 + 4], m.vertexData[i0 * 6 + 5]);
        EXPECT_GT(Dot(Cross(p[1] - p[0], p[2] - p[0]), n), 0.0f) << "triangle " << t;
    }
}

TEST(MeshRecords, IndexedBoxIsClosedAndOutward) {
    const IndexedMesh m = MakeBoxMeshIndexed({0, 0, 0}, {1, 2, 3});
    // Eight corners of three floats: here the faces share their corners, which the edge check
    // further down needs in order to match edges by index.
    ASSERT_EQ(m.vertices.size(), 24u);
    ASSERT_EQ(m.indices.size(), 36u);
    const std::vector<uint32_t> head(m.indices.begin(), m.indices.begin() + 6);
    EXPECT_EQ(head, (std::vector<uint32_t>{0, 2, 1, 0, 3, 2}));
    // In a convex body the way from the centre to a face's own centre always leans outward, so a
    // positive product with it proves outward winding without any stored normal.
    const glm::vec3 centre(0.5f, 1.0f, 1.5f);
    for (size_t t = 0; t < 12; ++t) {
        glm::vec3 p[3];
        for (int k = 0; k < 3; ++k) {
            const uint32_t i = m.indices[t * 3 + k];
            p[k] = {m.vertices[i * 3], m.vertices[i * 3 + 1], m.vertices[i * 3 + 2]};
        }
        const glm::vec3 faceCentre = (p[0] + p[1] + p[2]) / 3.0f;
        EXPECT_GT(Dot(Cross(p[1] - p[0], p[2] - p[0]), faceCentre - centre), 0.0f) << "triangle " << t;
    }
    // Each undirected edge is shared by exactly two triangles, in opposite directions.
    std::map<std::pair<uint32_t, uint32_t>, int> directed;
    // A directed edge counted twice would mean two neighbours wound against each other, and a
    // missing reverse would mean a hole.
    for (size_t t = 0; t < 12; ++t)
        for (int k = 0; k < 3; ++k) directed[{m.indices[t * 3 + k], m.indices[t * 3 + (k + 1) % 3]}]++;
    for (const auto& [e, n] : directed) {
        EXPECT_EQ(n, 1);
        EXPECT_EQ(directed.count({e.second, e.first}), 1u);
    }
    glm::vec3 lo, hi;
    ASSERT_TRUE(m.ComputeBounds(lo, hi));
    EXPECT_EQ(hi, glm::vec3(1, 2, 3));
    // One vector serves as both outputs, so a write to either of them would show. A mesh without
    // vertices has no bounds and reports false.
    glm::vec3 untouched(5.0f);
    EXPECT_FALSE(IndexedMesh().ComputeBounds(untouched, untouched));
    EXPECT_EQ(untouched, glm::vec3(5.0f));
}

TEST(MeshRecords, Conversions) {
    TriMesh render;
    render.vertexData = {1, 2, 3, 0, 0, 1, 4, 5, 6, 0, 0, 1, 7, 8, 9, 0, 0, 1};
    render.indices = {0, 1, 2};
    const IndexedMesh a = IndexedMesh::FromTriMesh(render);
    EXPECT_EQ(a.vertices, (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(a.indices, render.indices);

    TriMesh onlyIndices;
    // Indices that come with no vertex array at all are dropped too, so the result does not point
    // at vertices it lacks.
    onlyIndices.indices = {0, 1, 2};
    const IndexedMesh b = IndexedMesh::FromTriMesh(onlyIndices);
    EXPECT_TRUE(b.vertices.empty());
    EXPECT_TRUE(b.indices.empty());

    // A render array cut short after a position: that position is still a
    // vertex; a group too short for x, y, z is not.
    const struct {
        std::vector<float> vertexData;
        std::vector<float> want;
    } ragged[] = {
        {{1, 2, 3, 0, 0, 1, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
        {{1, 2, 3, 0, 0, 1, 4, 5, 6, 0}, {1, 2, 3, 4, 5, 6}},
        {{1, 2, 3, 0, 0, 1, 4, 5}, {1, 2, 3}},
        {{1, 2}, {}},
    };
    // Nine and ten floats both hold a second whole position, eight hold two of its three
    // coordinates, and two hold no vertex. The indices are carried over unchanged even then, so a
    // user of the result still has to check their range.
    for (const auto& c : ragged) {
        TriMesh m;
        m.positions = {-9, -9, -9, -9, -9, -9, -9, -9, -9};  // stale, never read
        m.vertexData = c.vertexData;
        m.indices = {0, 0, 0};
        const IndexedMesh r = IndexedMesh::FromTriMesh(m);
        EXPECT_EQ(r.vertices, c.want) << c.vertexData.size() << " floats";
        EXPECT_EQ(r.indices, m.indices) << c.vertexData.size() << " floats";
    }

    IndexedMesh degenerate;
    degenerate.vertices = {1, 1, 1};
    degenerate.indices = {0, 0, 0};
    // Three equal corners span no area and so give no direction. The normal falls back to (0, 1,
    // 0) instead of the not-a-number that dividing by a zero length would give.
    const TriMesh d = TriMesh::FromIndexedWithFaceNormals(degenerate);
    ASSERT_EQ(d.vertexData.size(), 18u);
    for (int v = 0; v < 3; ++v) {
        EXPECT_EQ(d.vertexData[v * 6 + 3], 0.0f);
        EXPECT_EQ(d.vertexData[v * 6 + 4], 1.0f);
        EXPECT_EQ(d.vertexData[v * 6 + 5], 0.0f);
    }

    IndexedMesh quad;
    quad.vertices = {0, 0, 0, 2, 0, 0, 2, 0, -3, 0, 0, -3};
    quad.indices = {0, 1, 2, 0, 2, 3};
    const TriMesh q = TriMesh::FromIndexedWithFaceNormals(quad);
    // Flat shading needs a vertex of its own for each triangle corner, so the quad's four shared
    // vertices become six and the indices simply count up.
    EXPECT_EQ(q.indices, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_TRUE(q.positions.empty());
    EXPECT_EQ(q.boundsMin, glm::vec3(0, 0, -3));
    EXPECT_EQ(q.boundsMax, glm::vec3(2, 0, 0));
    EXPECT_FLOAT_EQ(q.vertexData[4], 1.0f);  // (2,0,0)x(2,0,-3) points up
}

TEST(MeshRecords, CopiesAreIndependentAndMovesEmptyTheSource) {
    TriMesh src = MakeBoxMesh({0, 0, 0}, {1, 1, 1});
    TriMesh copy = src;
    // The first float is the x of the first corner, 1 in the source. Writing 42 to the copy must
    // not reach it.
    copy.vertexData[0] = 42.0f;
    copy.indices.push_back(0);
    EXPECT_EQ(src.vertexData[0], 1.0f);
    EXPECT_EQ(src.indices.size(), 36u);

    TriMesh moved = std::move(src);
    EXPECT_TRUE(src.vertexData.empty());
    EXPECT_TRUE(src.indices.empty());
    EXPECT_EQ(src.boundsMax, glm::vec3(1.0f));  // bounds stay with the source
    EXPECT_EQ(moved.vertexData.size(), 144u);

    // Going through a reference keeps this a self-assignment that compilers do not warn about. The
    // arrays must come through it whole.
    TriMesh& self = moved;
    moved = self;
    EXPECT_EQ(moved.vertexData.size(), 144u);
}
