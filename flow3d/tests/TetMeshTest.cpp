#include "flow3d/TetMesh.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "flow3d/tests/BoxMesh.h"

namespace {

// Closed unit cube as a soup: 12 outward triangles, 36 corners, no sharing.
std::vector<float> CubeSoup(bool reversed = false) {
    const float c[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    const int tris[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                             {3, 6, 2}, {3, 7, 6}, {0, 4, 7}, {0, 7, 3}, {1, 2, 6}, {1, 6, 5}};
    std::vector<float> soup;
    for (const auto& t : tris) {
        for (int k = 0; k < 3; ++k) {
            const int v = t[reversed ? 2 - k : k];
            soup.insert(soup.end(), {c[v][0], c[v][1], c[v][2]});
        }
    }
    return soup;
}

std::vector<uint32_t> Iota(size_t n) {
    std::vector<uint32_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint32_t>(i);
    return v;
}

VolumeMesh MeshOf(std::vector<double> nodes, std::vector<int32_t> tets) {
    VolumeMesh m;
    m.nodes = std::move(nodes);
    m.tets = std::move(tets);
    return m;
}

// Regular tetrahedron on alternate cube corners, positively oriented.
const std::vector<double> kRegular = {1, 1, 1, 1, -1, -1, -1, -1, 1, -1, 1, -1};

TEST(WeldSurfaceMesh, CubeSoupWeldsToEightVerticesAndTwelveTriangles) {
    const std::vector<float> soup = CubeSoup();
    const MeshSurface s = WeldSurfaceMesh(soup.data(), 36, 3, Iota(36).data(), 36);
    EXPECT_EQ(s.xyz.size(), 8u * 3);
    EXPECT_EQ(s.triangles.size(), 12u * 3);
    // First-seen order: the first triangle (0, 2, 1) becomes vertices 0, 1, 2.
    EXPECT_EQ(s.triangles[0], 0u);
    EXPECT_EQ(s.triangles[1], 1u);
    EXPECT_EQ(s.triangles[2], 2u);
    EXPECT_DOUBLE_EQ(ClosedSurfaceVolume(s), 1.0);
    const std::vector<float> reversed = CubeSoup(true);
    EXPECT_DOUBLE_EQ(ClosedSurfaceVolume(WeldSurfaceMesh(reversed.data(), 36, 3, Iota(36).data(), 36)), -1.0);
}

TEST(WeldSurfaceMesh, SignedZerosWeldOtherBitsStayApartAndStrideIsHonoured) {
    const float tiny = std::nextafter(1.0f, 2.0f);
    // Stride 6: position then a normal that must be ignored.
    const std::vector<float> v = {0.0f,  0.0f, 0.0f,  9, 9, 9,  -0.0f, 0.0f, -0.0f, 8, 8, 8,
                                  1.0f,  0.0f, 0.0f,  7, 7, 7,  tiny,  0.0f, 0.0f,  6, 6, 6,
                                  0.0f,  1.0f, 0.0f,  5, 5, 5};
    const std::vector<uint32_t> idx = {0, 2, 4, 1, 3, 4};
    const MeshSurface s = WeldSurfaceMesh(v.data(), 5, 6, idx.data(), idx.size());
    ASSERT_EQ(s.xyz.size(), 4u * 3);
    EXPECT_FALSE(std::signbit(s.xyz[0]));
    EXPECT_FALSE(std::signbit(s.xyz[2]));
    EXPECT_EQ(s.xyz[6], static_cast<double>(tiny));
    EXPECT_EQ(s.triangles, (std::vector<uint32_t>{0, 1, 3, 0, 2, 3}));
}

TEST(WeldSurfaceMesh, DropsCollapsedAndOutOfRangeTrianglesKeepingOrder) {
    const std::vector<float> v = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // 0 and 3 weld, 1 and 4 weld.
    const std::vector<uint32_t> idx = {0, 1, 2,   3, 1, 2,  0, 3, 2,  0, 4, 1,  0, 1, 6,  2, 1, 5,  4, 5};
    const MeshSurface s = WeldSurfaceMesh(v.data(), 6, 3, idx.data(), idx.size());
    // Kept: (0,1,2), (3,1,2) -> (0,1,2), (2,1,5); dropped: onto two vertices, onto two, index 6; the
    // trailing pair is no triangle.
    EXPECT_EQ(s.triangles, (std::vector<uint32_t>{0, 1, 2, 0, 1, 2, 2, 1, 3}));
    EXPECT_TRUE(WeldSurfaceMesh(nullptr, 6, 3, idx.data(), idx.size()).xyz.empty());
    EXPECT_TRUE(WeldSurfaceMesh(v.data(), 6, 3, nullptr, 0).triangles.empty());
}

TEST(TetMeshQualityReport, RegularTetHasAllDihedralsAtArccosOneThird) {
    const double expected = std::acos(1.0 / 3.0) * 180.0 / 3.141592653589793;  // 70.5288 degrees
    const TetMeshQuality q = TetMeshQualityReport(kRegular, {0, 1, 2, 3});
    EXPECT_EQ(q.tetCount, 1u);
    EXPECT_EQ(q.nodeCount, 4u);
    EXPECT_EQ(q.boundaryFaceCount, 4u);
    EXPECT_NEAR(q.minDihedralDeg, 70.5288, 1e-4);
    EXPECT_NEAR(q.minDihedralDeg, expected, 1e-9);
    EXPECT_NEAR(q.maxDihedralDeg, expected, 1e-9);
    EXPECT_EQ(q.sliverCount, 0u);
    EXPECT_EQ(q.invertedCount, 0u);
    // Edge 2 sqrt 2, volume edge^3 / (6 sqrt 2) = 8/3.
    EXPECT_NEAR(q.meanEdgeLength, 2.0 * std::sqrt(2.0), 1e-12);
    EXPECT_NEAR(q.volume, 8.0 / 3.0, 1e-12);
    const std::vector<float> angles = TetMinDihedralAngles(MeshOf(kRegular, {0, 1, 2, 3}));
    ASSERT_EQ(angles.size(), 1u);
    EXPECT_NEAR(angles[0], expected, 1e-4);

    const TetMeshQuality swapped = TetMeshQualityReport(kRegular, {1, 0, 2, 3});
    EXPECT_EQ(swapped.invertedCount, 1u);
    EXPECT_NEAR(swapped.volume, -8.0 / 3.0, 1e-12);
}

TEST(TetMeshQualityReport, CornerTetHasRightAnglesAtTheCornerAndArccosOfRootThirdElsewhere) {
    // Unit corner tet: the three edges at the origin carry 90 degrees, the three edges
    // of the slanted face arccos(1 / sqrt 3) = 54.7356 degrees.
    const std::vector<double> nodes = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    const double slanted = std::acos(1.0 / std::sqrt(3.0)) * 180.0 / 3.141592653589793;
    const TetMeshQuality q = TetMeshQualityReport(nodes, {0, 1, 2, 3});
    EXPECT_NEAR(q.minDihedralDeg, slanted, 1e-9);
    EXPECT_NEAR(q.maxDihedralDeg, 90.0, 1e-9);
    EXPECT_NEAR(q.volume, 1.0 / 6.0, 1e-15);
    EXPECT_NEAR(q.meanEdgeLength, (3.0 + 3.0 * std::sqrt(2.0)) / 6.0, 1e-15);
    EXPECT_EQ(q.sliverCount, 0u);
    EXPECT_EQ(q.invertedCount, 0u);
    EXPECT_NEAR(TetMinDihedralAngles(MeshOf(nodes, {0, 1, 2, 3}))[0], slanted, 1e-4);
}

TEST(TetMeshQualityReport, FlatTetIsSliverAndInverted) {
    // Four points in z = 0, no three on a line: volume exactly 0.
    const std::vector<double> nodes = {0, 0, 0, 2, 0, 0, 0, 2, 0, 3, 3, 0};
    const TetMeshQuality q = TetMeshQualityReport(nodes, {0, 1, 2, 3});
    EXPECT_EQ(q.sliverCount, 1u);
    EXPECT_EQ(q.invertedCount, 1u);
    EXPECT_EQ(q.volume, 0.0);
    EXPECT_NEAR(q.minDihedralDeg, 0.0, 1e-6);
    const std::vector<float> angles = TetMinDihedralAngles(MeshOf(nodes, {0, 1, 2, 3}));
    EXPECT_NEAR(angles[0], 0.0f, 1e-6f);
    // A tet with a face of zero area (three nodes on a line) is marked 0 without measuring.
    const std::vector<double> collinear = {0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 1, 1};
    EXPECT_EQ(TetMinDihedralAngles(MeshOf(collinear, {0, 1, 2, 3}))[0], 0.0f);
    const TetMeshQuality empty = TetMeshQualityReport(nodes, {});
    EXPECT_EQ(empty.nodeCount, 4u);
    EXPECT_EQ(empty.minDihedralDeg, 0.0);
    EXPECT_EQ(empty.maxDihedralDeg, 0.0);
}

TEST(TetNeighbours, TwoTetsSharingAFaceNameEachOther) {
    // Tets (0,1,2,3) and (1,2,3,4) share face (1,2,3): face 0 of each.
    const std::vector<double> nodes = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1};
    VolumeMesh m = MeshOf(nodes, {0, 1, 2, 3, 4, 1, 3, 2});
    const std::vector<int32_t> n = TetNeighbours(m);
    EXPECT_EQ(n, (std::vector<int32_t>{1, -1, -1, -1, 0, -1, -1, -1}));
    EXPECT_EQ(TetMeshQualityReport(m.nodes, m.tets).boundaryFaceCount, 6u);
    EXPECT_FALSE(m.IsValid());  // neighbours not computed yet
    m.neighbours = n;
    EXPECT_TRUE(m.IsValid());
    EXPECT_EQ(m.NodeCount(), 5u);
    EXPECT_EQ(m.TetCount(), 2u);
}

// n^3 cubes, six tets each around the main diagonal (as the benchmark builds).
VolumeMesh CubeGrid(int n) {
    VolumeMesh m;
    auto id = [n](int i, int j, int k) { return int32_t((k * (n + 1) + j) * (n + 1) + i); };
    for (int k = 0; k <= n; ++k)
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i) m.nodes.insert(m.nodes.end(), {double(i), double(j), double(k)});
    const int split[6][4] = {{0, 1, 3, 7}, {0, 3, 2, 7}, {0, 2, 6, 7}, {0, 6, 4, 7}, {0, 4, 5, 7}, {0, 5, 1, 7}};
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                int32_t c[8];
                for (int b = 0; b < 8; ++b) c[b] = id(i + (b & 1), j + ((b >> 1) & 1), k + ((b >> 2) & 1));
                for (const auto& t : split) m.tets.insert(m.tets.end(), {c[t[0]], c[t[1]], c[t[2]], c[t[3]]});
            }
    return m;
}

TEST(TetNeighbours, BoundaryOfACubeGridIsTwoTrianglesPerOuterSquare) {
    // 6 sides of n x n squares, two triangles each: 12 n^2 boundary faces; every
    // other face pairs, and a pair names each other.
    for (int n : {1, 2, 5}) {
        const VolumeMesh m = CubeGrid(n);
        const std::vector<int32_t> nb = TetNeighbours(m);
        size_t open = 0;
        for (size_t f = 0; f < nb.size(); ++f) {
            if (nb[f] < 0) {
                ++open;
                continue;
            }
            const int32_t* back = &nb[4 * size_t(nb[f])];
            EXPECT_EQ(std::count(back, back + 4, int32_t(f / 4)), 1) << "face " << f;
        }
        EXPECT_EQ(open, size_t(12 * n * n)) << n;
        EXPECT_EQ(TetMeshQualityReport(m.nodes, m.tets).boundaryFaceCount, size_t(12 * n * n)) << n;
        EXPECT_NEAR(TetMeshQualityReport(m.nodes, m.tets).volume, double(n * n * n), 1e-9);
    }
}

TEST(TetNeighbours, FaceSharedByThreeTetsPairsTwoAndCountsAsInterior) {
    // Three tets on the triangle (0, 1, 2): the report counts the triple as one
    // face occurring three times (not boundary); the table pairs two of them.
    const std::vector<double> nodes = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, -1, 1, 1, 1};
    const VolumeMesh m = MeshOf(nodes, {0, 1, 2, 3, 0, 2, 1, 4, 0, 1, 2, 5});
    EXPECT_EQ(TetMeshQualityReport(m.nodes, m.tets).boundaryFaceCount, 9u);
    const std::vector<int32_t> nb = TetNeighbours(m);
    EXPECT_EQ(std::count(nb.begin(), nb.end(), -1), 10);

    // Node numbers far beyond the mesh's size take another path: same table.
    VolumeMesh far = CubeGrid(2);
    const std::vector<int32_t> expected = TetNeighbours(far);
    for (int32_t& v : far.tets) v += 2000000000;
    EXPECT_EQ(TetNeighbours(far), expected);
}

TEST(TaggedBoundaryFaces, ListsTaggedFacesInFaceOrderOrNothing) {
    const VolumeMesh m = MeshOf(kRegular, {0, 1, 2, 3});
    const std::vector<uint8_t> tags = {kUntaggedFace, 2, kUntaggedFace, 0};
    const std::vector<TaggedFace> faces = TaggedBoundaryFaces(m, &tags);
    ASSERT_EQ(faces.size(), 2u);
    EXPECT_EQ(faces[0].nodes, (std::array<int32_t, 3>{0, 3, 2}));
    EXPECT_EQ(faces[0].tag, 2);
    EXPECT_EQ(faces[1].nodes, (std::array<int32_t, 3>{0, 2, 1}));
    EXPECT_EQ(faces[1].tag, 0);
    const std::vector<uint8_t> shortTags = {0, 0, 0};
    const std::vector<uint8_t> none(4, kUntaggedFace);
    EXPECT_TRUE(TaggedBoundaryFaces(m, &shortTags).empty());
    EXPECT_TRUE(TaggedBoundaryFaces(m, &none).empty());
    EXPECT_TRUE(TaggedBoundaryFaces(m, nullptr).empty());
    VolumeBoundaryTags t;
    EXPECT_FALSE(t.IsTagged());
    t.faceTags = none;
    EXPECT_TRUE(t.IsTagged());
}

TEST(TetFaces, FaceNormalsPointOutOfAPositiveTet) {
    // Each face's normal points away from the vertex it lies opposite.
    for (int f = 0; f < 4; ++f) {
        auto p = [&](int i) { return std::array<double, 3>{kRegular[3 * i], kRegular[3 * i + 1], kRegular[3 * i + 2]}; };
        const auto a = p(kTetFaces[f][0]), b = p(kTetFaces[f][1]), c = p(kTetFaces[f][2]), o = p(f);
        const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        const double towardOpposite = n[0] * (o[0] - a[0]) + n[1] * (o[1] - a[1]) + n[2] * (o[2] - a[2]);
        EXPECT_LT(towardOpposite, 0.0) << "face " << f;
    }
}

// Share of the tets' vertex pairs whose two nodes fall in different ones of `blocks`
// contiguous node ranges: what several solver ranks have to exchange.
double CrossingShare(const VolumeMesh& m, int blocks) {
    const long long n = static_cast<long long>(m.NodeCount());
    long long crossing = 0, pairs = 0;
    for (size_t t = 0; t < m.TetCount(); ++t)
        for (int i = 0; i < 4; ++i)
            for (int j = i + 1; j < 4; ++j) {
                ++pairs;
                if (m.tets[4 * t + i] * blocks / n != m.tets[4 * t + j] * blocks / n) ++crossing;
            }
    return static_cast<double>(crossing) / static_cast<double>(pairs);
}

// Every tet as its four corners in vertex order, the list sorted: the mesh whatever its numbering.
std::vector<std::array<double, 12>> TetCorners(const VolumeMesh& m) {
    std::vector<std::array<double, 12>> corners(m.TetCount());
    for (size_t t = 0; t < m.TetCount(); ++t)
        for (int v = 0; v < 4; ++v)
            for (int k = 0; k < 3; ++k) corners[t][3 * v + k] = m.nodes[3 * size_t(m.tets[4 * t + v]) + k];
    std::sort(corners.begin(), corners.end());
    return corners;
}

TEST(OrderMeshAlongSpaceCurve, ShuffledMeshKeepsItsTetsAndGetsCompactNodeShares) {
    const VolumeMesh m = BoxTetMesh(24, 12, 8, {0, 0, 0}, {48, 24, 16});
    // A mesher's numbering: nodes and tets in random order.
    std::mt19937 random(7);
    std::vector<int32_t> newIndex(m.NodeCount());
    for (size_t i = 0; i < newIndex.size(); ++i) newIndex[i] = static_cast<int32_t>(i);
    std::shuffle(newIndex.begin(), newIndex.end(), random);
    std::vector<double> nodes(m.nodes.size());
    for (size_t i = 0; i < newIndex.size(); ++i)
        for (int k = 0; k < 3; ++k) nodes[3 * size_t(newIndex[i]) + k] = m.nodes[3 * i + k];
    std::vector<size_t> tetOrder(m.TetCount());
    for (size_t t = 0; t < tetOrder.size(); ++t) tetOrder[t] = t;
    std::shuffle(tetOrder.begin(), tetOrder.end(), random);
    std::vector<int32_t> tets;
    for (size_t t : tetOrder)
        for (int v = 0; v < 4; ++v) tets.push_back(newIndex[size_t(m.tets[4 * t + v])]);
    VolumeMesh shuffled;
    shuffled.nodes = nodes;
    shuffled.tets = tets;
    const std::vector<std::array<double, 12>> before = TetCorners(shuffled);
    const double volume = TetMeshQualityReport(shuffled.nodes, shuffled.tets).volume;
    EXPECT_GT(CrossingShare(shuffled, 4), 0.6);
    EXPECT_GT(CrossingShare(shuffled, 8), 0.7);

    OrderMeshAlongSpaceCurve(shuffled.nodes, shuffled.tets);
    ASSERT_EQ(shuffled.nodes.size(), m.nodes.size());
    ASSERT_EQ(shuffled.tets.size(), m.tets.size());
    // The same tets with the same vertex order, so the same orientation and volume.
    EXPECT_TRUE(TetCorners(shuffled) == before);
    const TetMeshQuality q = TetMeshQualityReport(shuffled.nodes, shuffled.tets);
    EXPECT_EQ(q.invertedCount, 0u);
    EXPECT_NEAR(q.volume, volume, 1e-9 * volume);
    EXPECT_NEAR(q.volume, 48.0 * 24 * 16, 1e-6);
    // Close nodes get close numbers: about as few pairs cross between rank shares as with the
    // grid's own layer-by-layer numbering.
    for (int blocks : {4, 8}) {
        EXPECT_LT(CrossingShare(shuffled, blocks), 1.5 * CrossingShare(m, blocks)) << blocks;
        EXPECT_LT(CrossingShare(shuffled, blocks), 0.2) << blocks;
    }
    // Nearby tets come one after another.
    double step = 0.0;
    for (size_t t = 1; t < shuffled.TetCount(); ++t) {
        double d = 0.0;
        for (int k = 0; k < 3; ++k) {
            double a = 0.0, b = 0.0;
            for (int v = 0; v < 4; ++v) {
                a += shuffled.nodes[3 * size_t(shuffled.tets[4 * t + v]) + k] / 4;
                b += shuffled.nodes[3 * size_t(shuffled.tets[4 * (t - 1) + v]) + k] / 4;
            }
            d += (a - b) * (a - b);
        }
        step += std::sqrt(d);
    }
    EXPECT_LT(step / double(shuffled.TetCount() - 1), 3.0);  // cells of 2 mm; the plate is 48 mm long
}

TEST(OrderMeshAlongSpaceCurve, MalformedTetListIsLeftAlone) {
    std::vector<double> nodes = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 5, 5, 5};
    std::vector<int32_t> tets = {4, 1, 2, 3, 0};
    const std::vector<double> n0 = nodes;
    const std::vector<int32_t> t0 = tets;
    OrderMeshAlongSpaceCurve(nodes, tets);
    EXPECT_EQ(nodes, n0);
    EXPECT_EQ(tets, t0);
    std::vector<double> none;
    std::vector<int32_t> noTets;
    OrderMeshAlongSpaceCurve(none, noTets);
    EXPECT_TRUE(none.empty());
}

}  // namespace
