/*
 * Exercises the steps that turn a closed triangle mesh into a mid-surface mesh, using shapes small
 * enough to check by hand. Probes along y look up facets through a bin grid and pair crossings
 * into a wall. Projected triangles are united into rings, which are cleaned, resampled,
 * triangulated and welded as plain (x, z) data. The later tests run MeshFootprint on a
 * MidplaneBuildState: diagonal and loops go in, points, edges and triangles come out.
 * ProjectMidplaneThickness then needs those points plus the facets, their normals and the grid in
 * the same state.
 */
#include "flow25d/FootprintMesher.h"
#include "flow25d/MidplaneGeometry.h"

#include "geometry/Mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include <glm/geometric.hpp>

namespace {

// Probe set-up of a closed mesh the way the builder makes it: facets not parallel to y.
struct ProbeSet {
    // Runs parallel to normalY: entry f of both describes the same facet, and the grid stores that
    // f.
    std::vector<ProjectedFacet> facets;
    std::vector<double> normalY;
    BinGrid2D grid;
    std::vector<ProbeCrossing> scratch;

    // Appends, so several bodies can be stacked in one set. Index has to follow the last Add,
    // because facets added later would not be in the grid.
    void Add(const IndexedMesh& m)
    {
        for (size_t t = 0; t < m.indices.size(); t += 3) {
            glm::dvec3 p[3];
            for (int k = 0; k < 3; ++k)
                p[k] = {m.vertices[3 * m.indices[t + k]], m.vertices[3 * m.indices[t + k] + 1],
                        m.vertices[3 * m.indices[t + k] + 2]};
            // Unnormalised on purpose: its length is needed below to turn n.y into a cosine.
            const glm::dvec3 n = glm::cross(p[1] - p[0], p[2] - p[0]);
            // Twice the signed area of the facet seen along y, equal to -n.y. The side walls of an
            // upright box give 0 and are skipped: they project to a line and have no single y at a
            // given (x, z).
            const double det = (p[1].x - p[0].x) * (p[2].z - p[0].z) - (p[2].x - p[0].x) * (p[1].z - p[0].z);
            if (std::fabs(det) < 1e-10)
                continue;
            // The division is sound because |n.y| equals |det|, which is at least 1e-10 here, so
            // the normal has a length above zero.
            facets.push_back({p[0], p[1], p[2], det, std::fabs(n.y) / glm::length(n)});
            normalY.push_back(n.y / glm::length(n));
        }
    }
    // Rebuilds the grid over the square from -size to size in x and z, so size should exceed the
    // largest coordinate that is to be told apart by cell.
    void Index(double size)
    {
        BinGrid2D::Init(grid, -size, -size, size, size, 1.0);
        for (size_t f = 0; f < facets.size(); ++f) {
            const ProjectedFacet& q = facets[f];
            // Registers the facet under its (x, z) bounding box, so a cell may list facets that do
            // not reach the probed point; the probe still has to test them.
            BinGrid2D::Insert(grid, int32_t(f), std::min({q.p0.x, q.p1.x, q.p2.x}), std::min({q.p0.z, q.p1.z, q.p2.z}),
                              std::max({q.p0.x, q.p1.x, q.p2.x}), std::max({q.p0.z, q.p1.z, q.p2.z}));
        }
    }
    // Needs Index to have run. The scratch vector is a member so that successive probes share one
    // buffer.
    WallProbe Probe(double x, double z) { return ProbeWallAlongPull(facets, normalY, grid, x, z, 1e-6, scratch); }
};

// Counter-clockwise in (x, z) and without a repeated closing point, hence positive signed area.
// Tests reverse it to get a hole.
Ring2D Square(double x0, double z0, double side)
{
    return {{x0, z0}, {x0 + side, z0}, {x0 + side, z0 + side}, {x0, z0 + side}};
}

double Dist(const Point2D& a, const Point2D& b) { return std::hypot(a.x - b.x, a.z - b.z); }

} // namespace

TEST(BinGrid, CellsCoverTheBoxAndClamp)
{
    BinGrid2D g;
    BinGrid2D::Init(g, 0, 0, 2048, 10, 0.5);
    EXPECT_DOUBLE_EQ(g.cellSize, 2.0); // 1/1024 of the larger extent beats the minimum
    // An extent of 2048 at cell size 2 gives 1024 cells plus one, so the far edge of the box has a
    // cell of its own; likewise 10 / 2 + 1 = 6 rows.
    EXPECT_EQ(g.columns, 1025);
    EXPECT_EQ(g.rows, 6);
    // An empty box with no minimum must still give a usable cell size, otherwise the lookup would
    // divide by zero.
    BinGrid2D::Init(g, 0, 0, 0, 0, 0);
    EXPECT_DOUBLE_EQ(g.cellSize, 1.0);
    EXPECT_EQ(g.columns, 1);

    BinGrid2D::Init(g, 0, 0, 10, 10, 1);
    BinGrid2D::Insert(g, 7, 3.5, 2.5, 1.5, 0.5); // corners in any order
    // Cells are stored row by row. x from 1.5 to 3.5 covers columns 1 to 3 and z from 0.5 to 2.5
    // covers rows 0 to 2, so row 3 stays empty.
    EXPECT_EQ(g.cells[0 * g.columns + 1].size(), 1u);
    EXPECT_EQ(g.cells[2 * g.columns + 3].size(), 1u);
    EXPECT_TRUE(g.cells[3 * g.columns + 3].empty());
    EXPECT_EQ(g.Column(-50.0), 0); // outside falls into the border cells
    EXPECT_EQ(g.Row(1e9), g.rows - 1);
}

TEST(WallProbeAlongPull, BoxesAndStacks)
{
    {
        ProbeSet s;
        s.Add(MakeBoxMeshIndexed({0, 0, 0}, {10, 5, 10}));
        s.Index(20);
        // (5, 5) lies on the shared diagonal of both faces: one crossing each, not two.
        for (auto [x, z] : {std::pair{5.0, 5.0}, std::pair{2.0, 7.0}}) {
            const WallProbe p = s.Probe(x, z);
            EXPECT_TRUE(p.valid);
            EXPECT_FALSE(p.layered);
            EXPECT_FALSE(p.oddCrossings);
            EXPECT_DOUBLE_EQ(p.bottomY, 0.0);
            EXPECT_DOUBLE_EQ(p.topY, 5.0);
            EXPECT_DOUBLE_EQ(p.bottomCos, 1.0);
            EXPECT_DOUBLE_EQ(p.topCos, 1.0);
        }
        // Still inside the grid, which reaches 20, but beyond the box at 10: the probe must find
        // no crossing rather than rely on the grid limits.
        const WallProbe outside = s.Probe(15, 5);
        EXPECT_FALSE(outside.valid);
    }
    // Two stacked boxes give four crossings, of which one pair has to be chosen. First case: walls
    // of 2 and 5, so 4 to 9 is taken. Second case: both are 3, so the tie goes to 0 to 3.
    struct Case {
        float lowTop, highBottom, highTop, bottom, top;
    } cases[] = {
        {2, 4, 9, 4, 9}, // the larger gap wins
        {3, 5, 8, 0, 3}, // equal gaps: the lower box
    };
    for (const Case& c : cases) {
        ProbeSet s;
        s.Add(MakeBoxMeshIndexed({0, 0, 0}, {10, c.lowTop, 10}));
        s.Add(MakeBoxMeshIndexed({0, c.highBottom, 0}, {10, c.highTop, 10}));
        s.Index(20);
        const WallProbe p = s.Probe(2.5, 5); // exact barycentric weights: equal gaps stay equal
        EXPECT_TRUE(p.valid);
        EXPECT_TRUE(p.layered);
        EXPECT_DOUBLE_EQ(p.bottomY, c.bottom);
        EXPECT_DOUBLE_EQ(p.topY, c.top);
    }
    {
        ProbeSet s; // a single facet: one crossing is no wall
        IndexedMesh tri;
        tri.vertices = {0, 1, 0, 4, 1, 0, 0, 1, 4};
        // This order makes the normal point to +y.
        tri.indices = {0, 2, 1};
        s.Add(tri);
        s.Index(10);
        const WallProbe p = s.Probe(1, 1);
        EXPECT_FALSE(p.valid);
        // An invalid probe keeps neutral values: the cosines are 1 and topY is 0, although the
        // facet lies at y = 1.
        EXPECT_EQ(p.bottomCos, 1.0);
        EXPECT_EQ(p.topCos, 1.0);
        EXPECT_EQ(p.topY, 0.0);
    }
}

TEST(OutlineCleanup, DropsRepeatsAndStraightPoints)
{
    // Of the ten points, (5, 0), (10, 4), (3, 10) and (0, 6) lie on straight sides, one (10, 0) is
    // a repeat, and the last point repeats the first across the ring's end. Four corners remain.
    const Ring2D ring = {{0, 0}, {5, 0}, {10, 0}, {10, 0}, {10, 4}, {10, 10}, {3, 10}, {0, 10}, {0, 6}, {0, 0}};
    const Ring2D clean = CleanupOutline(ring, 1e-6);
    ASSERT_EQ(clean.size(), 4u);
    EXPECT_DOUBLE_EQ(clean[0].x, 0.0);
    EXPECT_DOUBLE_EQ(clean[1].x, 10.0);
    EXPECT_DOUBLE_EQ(clean[2].z, 10.0);
    EXPECT_DOUBLE_EQ(clean[3].x, 0.0);
    // A sliver that would vanish entirely keeps its points.
    EXPECT_EQ(CleanupOutline({{0, 0}, {1, 0}, {2, 0}, {3, 0}}, 1e-6).size(), 4u);
}

TEST(OutlineResample, KeepsCornersAndSplitsEvenly)
{
    Ring2D out;
    ResampleOutline(Square(0, 0, 10), 3.0, 30.0, out);
    ASSERT_EQ(out.size(), 16u); // ceil(10 / 3) = 4 pieces per side
    for (size_t i = 0; i < out.size(); ++i)
        EXPECT_NEAR(Dist(out[i], out[(i + 1) % out.size()]), 2.5, 1e-12);
    // Searches the whole ring, so the test does not depend on where the resampled ring starts.
    for (size_t c = 0; c < 4; ++c) {
        const Point2D corner = Square(0, 0, 10)[c];
        bool found = false;
        for (const Point2D& p : out)
            found = found || Dist(p, corner) < 1e-12;
        EXPECT_TRUE(found) << c;
    }
    // A smooth ring (no corner) shorter than 3 h: exactly 3 points.
    Ring2D circle;
    // Points every 10°, so each turn stays below the 30° corner limit.
    for (int i = 0; i < 36; ++i)
        circle.push_back({std::cos(i * std::numbers::pi / 18), std::sin(i * std::numbers::pi / 18)});
    // The perimeter is about 6.28, so a spacing of 5 would give ceil(6.28 / 5) = 2 pieces. Two
    // points enclose nothing, hence the minimum of 3.
    ResampleOutline(circle, 5.0, 30.0, out);
    EXPECT_EQ(out.size(), 3u);
    // Fewer than three points is no ring. The output still holds the circle's 3 points, so this
    // also shows that it is cleared.
    ResampleOutline({{0, 0}, {1, 0}}, 1.0, 30.0, out);
    EXPECT_TRUE(out.empty());
}

TEST(FootprintUnion, TilingTrianglesBecomeOneRectangle)
{
    // 50 × 50 cells of 2 × 1, two counter-clockwise triangles each: 5000 triangles, chunked union.
    std::vector<std::array<Point2D, 3>> paths;
    for (int i = 0; i < 50; ++i)
        for (int j = 0; j < 50; ++j) {
            const double x = 2.0 * i, z = j;
            paths.push_back({Point2D{x, z}, Point2D{x + 2, z}, Point2D{x + 2, z + 1}});
            paths.push_back({Point2D{x, z}, Point2D{x + 2, z + 1}, Point2D{x, z + 1}});
        }
    ASSERT_EQ(paths.size(), 5000u);
    const std::vector<Ring2D> rings = UnionFootprints(paths, {0, 0, 0}, {100, 1, 50});
    ASSERT_EQ(rings.size(), 1u);
    // 5000 triangles of area 1 each. A gap or an overlap between chunks would change the area or
    // the ring count.
    EXPECT_NEAR(PolygonSignedArea(rings[0]), 5000.0, 1e-6);
    const Ring2D clean = CleanupOutline(rings[0], 1e-6);
    ASSERT_EQ(clean.size(), 4u);
    for (const Point2D& p : clean) {
        // Compared exactly: whole-number coordinates have to survive the union without rounding
        // error.
        EXPECT_TRUE(p.x == 0.0 || p.x == 100.0);
        EXPECT_TRUE(p.z == 0.0 || p.z == 50.0);
    }
    // The same under the chunk size: one union of everything.
    paths.resize(2000);
    // The first 2000 triangles are the columns i = 0 to 19, 100 triangles each: a 40 × 50
    // rectangle.
    const std::vector<Ring2D> part = UnionFootprints(paths, {0, 0, 0}, {100, 1, 50});
    ASSERT_EQ(part.size(), 1u);
    EXPECT_NEAR(PolygonSignedArea(part[0]), 2000.0, 1e-6);
    EXPECT_TRUE(UnionFootprints({}, {0, 0, 0}, {1, 1, 1}).empty());

    // A hole comes back with negative area.
    std::vector<std::array<Point2D, 3>> frame;
    auto quad = [&](double x0, double z0, double x1, double z1) {
        frame.push_back({Point2D{x0, z0}, Point2D{x1, z0}, Point2D{x1, z1}});
        frame.push_back({Point2D{x0, z0}, Point2D{x1, z1}, Point2D{x0, z1}});
    };
    // Four bars around an opening from 2 to 8 in both directions, so the rings have areas of +100
    // and -36.
    quad(0, 0, 10, 2);
    quad(0, 8, 10, 10);
    quad(0, 2, 2, 8);
    quad(8, 2, 10, 8);
    double total = 0.0;
    const std::vector<Ring2D> framed = UnionFootprints(frame, {0, 0, 0}, {10, 1, 10});
    ASSERT_EQ(framed.size(), 2u);
    for (const Ring2D& r : framed)
        total += PolygonSignedArea(r);
    EXPECT_NEAR(total, 100.0 - 36.0, 1e-6);
}

TEST(FootprintTriangulation, HolesCrossingsAndRepeats)
{
    // Square 10 with a square hole 4: triangles only between the two.
    std::vector<Point2D> pts = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {3, 3}, {3, 7}, {7, 7}, {7, 3}};
    // Edges are pairs of point indices; the first four close the outer square and the last four
    // the hole.
    std::vector<Edge2D> edges = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6}, {6, 7}, {7, 4}};
    std::vector<Triangle2D> tris;
    ASSERT_TRUE(TriangulateFootprint(pts, edges, tris));
    // Points and edges are changed in place when constraints cross. Nothing crosses here, so the
    // counts must stay.
    EXPECT_EQ(pts.size(), 8u);
    EXPECT_EQ(edges.size(), 8u);
    double area = 0.0;
    for (const Triangle2D& t : tris) {
        const double a2 = (pts[t[1]].x - pts[t[0]].x) * (pts[t[2]].z - pts[t[0]].z) -
                          (pts[t[2]].x - pts[t[0]].x) * (pts[t[1]].z - pts[t[0]].z);
        EXPECT_GT(a2, 0.0); // counter-clockwise in (x, z)
        area += a2 / 2.0;
        const double cx = (pts[t[0]].x + pts[t[1]].x + pts[t[2]].x) / 3.0;
        const double cz = (pts[t[0]].z + pts[t[1]].z + pts[t[2]].z) / 3.0;
        // The centroid is enough, since a triangle cannot cross the constrained hole edges: it
        // lies wholly inside or wholly outside.
        EXPECT_FALSE(cx > 3 && cx < 7 && cz > 3 && cz < 7);
    }
    EXPECT_NEAR(area, 100.0 - 16.0, 1e-9);

    // Crossing constraints are split: the crossing point is appended after the given ones.
    pts = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {2, 5}, {8, 5}, {5, 2}, {5, 8}};
    edges = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {6, 7}};
    ASSERT_TRUE(TriangulateFootprint(pts, edges, tris));
    ASSERT_EQ(pts.size(), 9u);
    EXPECT_NEAR(pts[8].x, 5.0, 1e-12);
    EXPECT_NEAR(pts[8].z, 5.0, 1e-12);
    // Four sides stay whole and the two crossing edges become two halves each: 4 + 4 = 8.
    EXPECT_EQ(edges.size(), 8u);

    // An exact repeat merges into the first; its slot stays, unused, and the numbering holds.
    pts = {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {4, 0}};
    // Point 4 repeats point 1, so edge 0-4 has to be renamed to 0-1. Otherwise the outline would
    // be open at that corner.
    edges = {{0, 4}, {1, 2}, {2, 3}, {3, 0}};
    ASSERT_TRUE(TriangulateFootprint(pts, edges, tris));
    EXPECT_EQ(pts.size(), 5u);
    EXPECT_EQ(tris.size(), 2u);
    for (const Triangle2D& t : tris)
        for (uint32_t v : t)
            EXPECT_NE(v, 4u);
    for (const Edge2D& e : edges)
        EXPECT_TRUE(e[0] < 4 && e[1] < 4);

    // Nothing to triangulate.
    pts = {{0, 0}, {1, 1}};
    edges = {{0, 1}};
    EXPECT_FALSE(TriangulateFootprint(pts, edges, tris));
    // The list still held the two triangles of the previous call, so a failure has to empty it.
    EXPECT_TRUE(tris.empty());
    pts = {{0, 0}, {1, 0}, {std::nan(""), 1}};
    edges = {};
    EXPECT_FALSE(TriangulateFootprint(pts, edges, tris));
    // A failed call leaves the caller's points, and below its edges, at their old count.
    EXPECT_EQ(pts.size(), 3u);
    pts = {{0, 0}, {1, 0}, {0, 1}};
    edges = {{0, 7}}; // an edge naming a point that is not there
    EXPECT_FALSE(TriangulateFootprint(pts, edges, tris));
    EXPECT_EQ(edges.size(), 1u);
}

TEST(PointWelding, NearestMultiplesDecide)
{
    // 0.4 and 0.6 are 0.2 apart but round to 0 and 1; 0.6 and 1.4 are 0.8 apart and both round to 1.
    std::vector<Point2D> pts = {{0.4, 0}, {0.6, 0}, {1.4, 0}, {5, 5}};
    std::vector<Edge2D> edges = {{0, 1}, {1, 2}, {2, 0}, {1, 0}, {3, 2}};
    WeldPoints2D(pts, edges, 1.0);
    // Unlike the triangulation, welding closes the gaps in the numbering: old points 0, 1, 2, 3
    // become 0, 1, 1, 2.
    ASSERT_EQ(pts.size(), 3u);
    EXPECT_DOUBLE_EQ(pts[1].x, 0.6); // the first of a group keeps its coordinates
    ASSERT_EQ(edges.size(), 2u);     // 1-2 collapsed, 2-0 and 1-0 repeat 0-1
    EXPECT_EQ(edges[0], (Edge2D{0, 1}));
    // Old edge 3-2, renumbered. Its direction is kept, while repeats are recognised in either
    // direction.
    EXPECT_EQ(edges[1], (Edge2D{2, 1}));
}

TEST(MidplaneHelpers, AreasAnglesAndLists)
{
    EXPECT_DOUBLE_EQ(PolygonSignedArea(Square(1, 1, 3)), 9.0);
    Ring2D cw = Square(1, 1, 3);
    std::reverse(cw.begin(), cw.end());
    EXPECT_DOUBLE_EQ(PolygonSignedArea(cw), -9.0);
    EXPECT_EQ(PolygonSignedArea({{0, 0}, {1, 1}}), 0.0);
    EXPECT_NEAR(AngleBetweenDeg({1, 0, 0}, {0, 0, 2}), 90.0, 1e-12);
    EXPECT_NEAR(AngleBetweenDeg({1, 0, 0}, {-3, 0, 0}), 180.0, 1e-12);
    // A zero vector has no direction; the answer is 0 instead of NaN.
    EXPECT_EQ(AngleBetweenDeg({0, 0, 0}, {1, 0, 0}), 0.0);
    // For each node, the indices of the triangles using it, in ascending order. Nodes 0 and 2 are
    // on the shared diagonal and belong to both triangles.
    const auto lists = BuildNodeTriangleLists(4, {{0, 1, 2}, {0, 2, 3}});
    EXPECT_EQ(lists[0], (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(lists[1], (std::vector<int32_t>{0}));
    EXPECT_EQ(lists[3], (std::vector<int32_t>{1}));
    EXPECT_EQ(Vec3Min({1, 5, 3}, {2, 4, 3}), glm::dvec3(1, 4, 3));
    EXPECT_EQ(Vec3Max({1, 5, 3}, {2, 4, 3}), glm::dvec3(2, 5, 3));
}

TEST(FootprintMesh, SquareLatticeStaysClearOfTheOutline)
{
    MidplaneBuildState s;
    s.diagonal = 15.0;
    s.loops = {Square(0, 0, 10)};
    // Arguments are the state, the target spacing h and the number of smoothing passes. With 0
    // passes the lattice nodes stay where they were laid, so their positions can be checked
    // exactly.
    ASSERT_TRUE(MeshFootprint(s, 1.0, 0));
    size_t outline = 0;
    double lowest = 1e9;
    for (const Point2D& p : s.points) {
        // Distance to the nearest side of the square; zero marks an outline node.
        const double d = std::min({p.x, p.z, 10 - p.x, 10 - p.z});
        if (d < 1e-12) {
            ++outline;
            continue;
        }
        // Lattice nodes keep 0.55 h from the outline. The row at √3/4 ≈ 0.433 falls short of that,
        // while the next at about 1.299 passes.
        EXPECT_GE(d, 0.55 - 1e-12);
        lowest = std::min(lowest, p.z);
    }
    // Ten pieces on each of four sides, with corners shared.
    EXPECT_EQ(outline, 40u);
    // The first lattice row at √3/4 is too close to the edge; the first one kept is the next, √3/4 + √3/2.
    EXPECT_NEAR(lowest, std::sqrt(3.0) / 4.0 + std::sqrt(3.0) / 2.0, 1e-12);
    double area = 0.0;
    for (const Triangle2D& t : s.triangles)
        area += 0.5 * ((s.points[t[1]].x - s.points[t[0]].x) * (s.points[t[2]].z - s.points[t[0]].z) -
                       (s.points[t[2]].x - s.points[t[0]].x) * (s.points[t[1]].z - s.points[t[0]].z));
    EXPECT_NEAR(area, 100.0, 1e-9);

    // Two loops sharing a corner: one node there. Smoothing never moves the outline.
    MidplaneBuildState two;
    two.diagonal = 30.0;
    Ring2D hole = Square(3, 3, 4);
    std::reverse(hole.begin(), hole.end());
    two.loops = {Square(0, 0, 10), Square(10, 10, 10), hole};
    ASSERT_TRUE(MeshFootprint(two, 1.0, 2));
    size_t atCorner = 0;
    for (const Point2D& p : two.points)
        atCorner += Dist(p, {10, 10}) < 1e-9;
    // Each loop brings its own point at (10, 10). Without merging there would be two nodes, and
    // the squares would not be joined.
    EXPECT_EQ(atCorner, 1u);
    for (const Triangle2D& t : two.triangles) {
        const double cx = (two.points[t[0]].x + two.points[t[1]].x + two.points[t[2]].x) / 3.0;
        const double cz = (two.points[t[0]].z + two.points[t[1]].z + two.points[t[2]].z) / 3.0;
        EXPECT_FALSE(cx > 3 && cx < 7 && cz > 3 && cz < 7);
    }
    // The triangle check above cannot see nodes that no triangle uses, so stray lattice points in
    // the hole are looked for separately.
    for (const Point2D& p : two.points)
        EXPECT_FALSE(p.x > 3 + 1e-9 && p.x < 7 - 1e-9 && p.z > 3 + 1e-9 && p.z < 7 - 1e-9);
}

TEST(FootprintMesh, SmoothingNeverMovesTheOutline)
{
    // Meshes a house-shaped outline and returns the end points of its edges, sorted so that runs
    // with different numbers of passes can be compared one by one.
    auto outlinePoints = [](int passes) {
        MidplaneBuildState s;
        s.diagonal = 20.0;
        s.loops = {{{0, 0}, {12, 0}, {12, 5}, {6, 9}, {0, 5}}};
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this lambda
        // returns a vector.
        EXPECT_TRUE(MeshFootprint(s, 1.3, passes));
        std::vector<Point2D> kept;
        for (const Edge2D& e : s.edges)
            for (uint32_t v : e)
                kept.push_back(s.points[v]);
        std::sort(kept.begin(), kept.end(), [](const Point2D& a, const Point2D& b) {
            return a.x < b.x || (a.x == b.x && a.z < b.z);
        });
        double area = 0.0;
        for (const Triangle2D& t : s.triangles) {
            const double a2 = (s.points[t[1]].x - s.points[t[0]].x) * (s.points[t[2]].z - s.points[t[0]].z) -
                              (s.points[t[2]].x - s.points[t[0]].x) * (s.points[t[1]].z - s.points[t[0]].z);
            EXPECT_GT(a2, 0.001 * 1.3 * 1.3); // nothing folded or flattened
            area += a2 / 2;
        }
        // A 12 × 5 rectangle plus a gable 12 wide and 4 high: 60 + 24 = 84.
        EXPECT_NEAR(area, 12 * 5 + 12 * 4 / 2.0, 1e-9);
        return kept;
    };
    const std::vector<Point2D> still = outlinePoints(0), smoothed = outlinePoints(3);
    ASSERT_EQ(still.size(), smoothed.size());
    for (size_t i = 0; i < still.size(); ++i) {
        // Exact equality, since outline nodes must not be touched at all, not merely moved back
        // close to their place.
        EXPECT_EQ(still[i].x, smoothed[i].x);
        EXPECT_EQ(still[i].z, smoothed[i].z);
    }
}

TEST(ThicknessProjection, OpeningsAreFilledFromNeighbours)
{
    // Facets only over x < 5 of the first square; the second square has none at all.
    MidplaneBuildState s;
    s.diagonal = 40.0;
    s.probeTolerance = 1e-6;
    s.loops = {Square(0, 0, 10), Square(20, 0, 5)};
    ASSERT_TRUE(MeshFootprint(s, 1.0, 0));
    ProbeSet probe;
    // Reaches past the square on the three sides other than x = 5, so outline nodes at x = 0, z =
    // 0 and z = 10 do not sit on a facet border. The wall from y = 2 to 5 gives thickness 3 and
    // middle 3.5.
    probe.Add(MakeBoxMeshIndexed({-1, 2, -1}, {5, 5, 11}));
    probe.Index(40);
    // The three go together: the grid holds facet indices, and the normals are looked up by the
    // same index.
    s.facets = probe.facets;
    s.facetNormalY = probe.normalY;
    s.facetGrid = probe.grid;
    ProjectMidplaneThickness(s, 1.0);
    size_t filled = 0, zeroed = 0;
    for (size_t v = 0; v < s.points.size(); ++v) {
        const Point2D& p = s.points[v];
        // Nodes between 4.9 and 5.1 are left out, because a probe right on the box border may
        // count as a hit or a miss.
        if (p.x < 4.9) {
            EXPECT_FALSE(s.flags[v] & MidplaneNodeFlags::Interpolated) << p.x;
            EXPECT_DOUBLE_EQ(s.pullThickness[v], 3.0);
            EXPECT_DOUBLE_EQ(s.midY[v], 3.5);
        } else if (p.x > 5.1 && p.x < 11) {
            EXPECT_TRUE(s.flags[v] & MidplaneNodeFlags::Interpolated);
            EXPECT_NEAR(s.pullThickness[v], 3.0, 1e-12); // means of 3 are 3
            EXPECT_NEAR(s.thickness[v], 3.0, 1e-12);
            ++filled;
        } else if (p.x >= 20) {
            // The second square shares no node with the first, so no measured value can spread to
            // it and its thickness and height stay 0.
            EXPECT_TRUE(s.flags[v] & MidplaneNodeFlags::Interpolated);
            EXPECT_EQ(s.pullThickness[v], 0.0);
            EXPECT_EQ(s.midY[v], 0.0);
            ++zeroed;
        }
        if (p.x == 0.0 || p.z == 0.0)
            EXPECT_TRUE(s.flags[v] & MidplaneNodeFlags::OnOutline);
    }
    // Makes sure that the branches above really ran; an empty branch would pass unnoticed.
    EXPECT_GT(filled, 20u);
    EXPECT_GT(zeroed, 10u);
}

TEST(TriangleMetrics, StepNeedsSteepTiltAndALargeJump)
{
    struct Case {
        double size, jump, pull;
        bool step;
    } cases[] = {
        {1.0, 0.0, 2.0, false},  // flat
        {1.0, 1.0, 2.0, false},  // tilted 45°, less than the steep angle
        {1.0, 2.5, 2.0, true},   // steep, jump 2.5 > 0.5 × max(0.5 × 2, 2)
        {0.2, 0.9, 2.0, false},  // steep but the jump is within the wall
        {0.2, 0.9, 0.5, true},   // the same jump in a thin wall
    };
    for (const Case& c : cases) {
        MidplaneBuildState s;
        // A right triangle with only the node at x = size lifted, so its slope is jump / size: 2.5
        // is about 68° and 0.9 / 0.2 about 77°, both beyond the 60° passed below. The last two
        // rows differ only in the wall: 0.9 is less than half of 2 but more than half of 0.5.
        s.points = {{0, 0}, {c.size, 0}, {0, c.size}};
        s.midY = {0, c.jump, 0};
        s.pullThickness = {c.pull, c.pull, c.pull};
        const MidplaneTriangleMeasure m = MidplaneTriangleMetrics(s, {0, 1, 2}, std::cos(std::numbers::pi / 3));
        EXPECT_EQ(m.step, c.step) << c.size << " " << c.jump;
        EXPECT_NEAR(m.projectedArea, c.size * c.size / 2, 1e-12);
        // The leg along z keeps its length and the leg along x grows to hypot(size, jump). They
        // stay perpendicular, so half their product is the tilted area.
        EXPECT_NEAR(m.midArea, 0.5 * c.size * std::hypot(c.size, c.jump), 1e-12);
    }
}
