// The at-once triangulation of faces cut along their sides against CGAL's own triangulate_face,
// on the faces the mesher cuts from a long rod: the long facets of its tessellation, both long
// sides cut evenly into pieces of the size.
#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/triangulate_faces.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/boost/graph/helpers.h>

#include "tetmesher/CutFaceTriangulation.h"

namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using Point = K::Point_3;
using Mesh = CGAL::Surface_mesh<Point>;
namespace PMP = CGAL::Polygon_mesh_processing;

// The triangle (a, b, c) with each side cut into its count of equal pieces as the mesher cuts
// them, closed by a second face over the same corners the other way round. The cut face is the
// mesh's first face.
Mesh CutTriangle(const Point& a, const Point& b, const Point& c, const std::array<int, 3>& pieces) {
    Mesh m;
    const std::array<Mesh::Vertex_index, 3> corner = {m.add_vertex(a), m.add_vertex(b), m.add_vertex(c)};
    const Mesh::Face_index f = m.add_face(corner[0], corner[1], corner[2]);
    std::vector<std::pair<Mesh::Halfedge_index, int>> sides;
    for (auto h : CGAL::halfedges_around_face(m.halfedge(f), m)) {
        const int k = int(std::find(corner.begin(), corner.end(), m.source(h)) - corner.begin());
        sides.emplace_back(h, pieces[size_t(k)]);
    }
    for (auto [h, count] : sides) {
        const Point p = m.point(m.source(h)), q = m.point(m.target(h));
        for (int k = 1; k < count; ++k) {
            const auto added = CGAL::Euler::split_edge(h, m);
            m.point(m.target(added)) = p + (double(k) / count) * (q - p);
        }
    }
    std::vector<Mesh::Vertex_index> ring;
    for (auto v : CGAL::vertices_around_face(m.halfedge(f), m)) ring.push_back(v);
    std::reverse(ring.begin(), ring.end());
    m.add_face(ring);
    return m;
}

std::set<std::array<int, 3>> Triangles(const Mesh& m) {
    std::set<std::array<int, 3>> out;
    for (auto f : m.faces()) {
        if (CGAL::degree(f, m) != 3) continue;
        std::array<int, 3> t{};
        int i = 0;
        for (auto v : CGAL::vertices_around_face(m.halfedge(f), m)) t[size_t(i++)] = int(v.idx());
        std::sort(t.begin(), t.end());
        out.insert(t);
    }
    return out;
}

struct Made : PMP::Triangulate_faces::Default_visitor<Mesh> {
    int before = 0, after = 0;
    std::vector<Mesh::Face_index>* faces = nullptr;
    void before_subface_creations(Mesh::Face_index) { ++before; }
    void after_subface_created(Mesh::Face_index f) { faces->push_back(f); }
    void after_subface_creations() { ++after; }
};

TEST(CutFaceTriangulation, MakesTriangulateFacesTrianglesOnTheFacetsOfALongRod) {
    struct Case {
        const char* what;
        double length, radius;
        int sides;
        std::array<int, 3> pieces;
    };
    // A rod 20 mm across along z, one facet of `sides` round it, cut at 4 mm as on a 2 m rod;
    // a facet's diagonal side is a little longer than its straight one and may take one piece more.
    const Case cases[] = {
        {"a 2 m rod of 45 facets, as many pieces on both long sides", 2000.0, 10.0, 45, {500, 1, 500}},
        {"a 2 m rod of 45 facets, one piece more on the diagonal", 2000.0, 10.0, 45, {500, 1, 501}},
        {"a 1 m rod of 8 facets, its chord cut too", 1000.0, 10.0, 8, {250, 3, 251}},
        {"a 0.5 m rod of 90 facets", 500.0, 10.0, 90, {125, 1, 125}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const double step = 2.0 * M_PI / c.sides;
        const Point a(c.radius, 0.0, 12.0 - c.length), b(c.radius, 0.0, 12.0),
            d(c.radius * std::cos(step), c.radius * std::sin(step), 12.0);
        Mesh theirs = CutTriangle(a, b, d, c.pieces);
        Mesh ours = theirs;
        const Mesh::Face_index f = *theirs.faces().begin();
        const size_t corners = CGAL::degree(f, theirs);
        ASSERT_TRUE(PMP::triangulate_face(f, theirs));
        std::vector<Mesh::Face_index> made;
        Made visitor;
        visitor.faces = &made;
        ASSERT_TRUE(tetmesh::TriangulateFaceAtOnce<K>(f, ours, visitor));
        EXPECT_TRUE(CGAL::is_valid_polygon_mesh(ours));
        EXPECT_EQ(Triangles(ours), Triangles(theirs));
        EXPECT_EQ(visitor.before, 1);
        EXPECT_EQ(visitor.after, 1);
        ASSERT_EQ(made.size(), corners - 2);
        // As triangulate_face leaves them: from the middle of the length to one end, then from
        // the middle to the other.
        auto along = [&](Mesh::Face_index g) {
            double z = 0.0;
            for (auto v : CGAL::vertices_around_face(ours.halfedge(g), ours)) z += ours.point(v).z();
            return (z / 3.0 - a.z()) / c.length;
        };
        EXPECT_NEAR(along(made.front()), 0.5, 0.01);
        int turns = 0;
        for (size_t i = 1; i < made.size(); ++i) {
            const double from = std::abs(along(made[i - 1]) - 0.5), to = std::abs(along(made[i]) - 0.5);
            if (to < from - 0.01) ++turns;
        }
        EXPECT_EQ(turns, 1);
    }
}

TEST(CutFaceTriangulation, LeavesSmallAndFlatFacesToTriangulateFace) {
    struct Case {
        const char* what;
        Point a, b, c;
        std::array<int, 3> pieces;
    };
    const Case cases[] = {
        {"a triangle cut into fewer corners than pay", Point(0, 0, 0), Point(100, 0, 0), Point(0, 1, 0), {20, 1, 20}},
        {"corners on one line", Point(0, 0, 0), Point(100, 0, 0), Point(200, 0, 0), {100, 100, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Mesh m = CutTriangle(c.a, c.b, c.c, c.pieces);
        const Mesh untouched = m;
        std::vector<Mesh::Face_index> made;
        Made visitor;
        visitor.faces = &made;
        EXPECT_FALSE(tetmesh::TriangulateFaceAtOnce<K>(*m.faces().begin(), m, visitor));
        EXPECT_EQ(visitor.before, 0);
        EXPECT_EQ(m.number_of_faces(), untouched.number_of_faces());
        EXPECT_EQ(m.number_of_edges(), untouched.number_of_edges());
    }
}

}  // namespace
