#pragma once
// Internal to the mesher's CGAL file: the triangulation of a face cut along its sides into
// many points, as CGAL's triangulate_face makes it, with the points put in all at once.
// triangulate_face puts them in one after another round the face: along a facet cut from a
// 10 m rod every point took over the fan of the one before, so the time grew with the square
// of the points.

#include <algorithm>
#include <cstddef>
#include <queue>
#include <utility>
#include <vector>

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Polygon_mesh_processing/compute_normal.h>
#include <CGAL/Projection_traits_3.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>
#include <CGAL/boost/graph/Euler_operations.h>
#include <CGAL/boost/graph/helpers.h>

namespace tetmesh {

/// Faces with fewer corners are left to triangulate_face: there the one-by-one inserts cost
/// nothing.
constexpr std::size_t kAtOnceCorners = 64;

/// Triangulates the face `f` of `m` in its plane (the constrained Delaunay triangulation of
/// its corners with its sides as constraints, projected along the face's normal as
/// triangulate_face computes it), telling `visitor` as triangulate_face does. The
/// triangulation is the same as triangulate_face's wherever it is unique. False, with the
/// face as it was, for faces with fewer than kAtOnceCorners corners and wherever
/// triangulate_face would fail (a flat normal, corners at one place, crossing sides).
template <class Kernel, class Mesh, class Visitor>
bool TriangulateFaceAtOnce(typename Mesh::Face_index f, Mesh& m, Visitor& visitor) {
    using Halfedge = typename Mesh::Halfedge_index;
    std::vector<Halfedge> corner;
    for (Halfedge h : CGAL::halfedges_around_face(m.halfedge(f), m)) corner.push_back(h);
    const std::size_t n = corner.size();
    if (n < kAtOnceCorners) return false;
    const typename Kernel::Vector_3 normal = CGAL::Polygon_mesh_processing::compute_face_normal(f, m);
    if (normal == typename Kernel::Vector_3(0, 0, 0)) return false;

    struct Info {
        Halfedge e[3];
        bool outside = false;
    };
    using Traits = CGAL::Projection_traits_3<Kernel>;
    using Vb = CGAL::Triangulation_vertex_base_with_info_2<std::size_t, Traits>;
    using Fb = CGAL::Constrained_triangulation_face_base_2<Traits,
                                                            CGAL::Triangulation_face_base_with_info_2<Info, Traits>>;
    using Tds = CGAL::Triangulation_data_structure_2<Vb, Fb>;
    using Cdt = CGAL::Constrained_Delaunay_triangulation_2<Traits, Tds, CGAL::Exact_intersections_tag>;
    Cdt cdt{Traits(normal)};
    std::vector<std::pair<typename Kernel::Point_3, std::size_t>> points;
    points.reserve(n);
    for (std::size_t i = 0; i < n; ++i) points.emplace_back(m.point(m.target(corner[i])), i);
    cdt.insert(points.begin(), points.end());
    if (cdt.number_of_vertices() != n || cdt.dimension() != 2) return false;
    std::vector<typename Cdt::Vertex_handle> at(n);
    for (auto v = cdt.finite_vertices_begin(); v != cdt.finite_vertices_end(); ++v) at[v->info()] = v;
    for (std::size_t i = 0; i < n; ++i) cdt.insert_constraint(at[i], at[(i + 1) % n]);
    // Crossing sides add their crossings as vertices.
    if (cdt.number_of_vertices() != n) return false;
    // Outside: reached from the infinite face without crossing a side.
    std::queue<typename Cdt::Face_handle> queue;
    queue.push(cdt.infinite_face());
    while (!queue.empty()) {
        const typename Cdt::Face_handle g = queue.front();
        queue.pop();
        if (g->info().outside) continue;
        g->info().outside = true;
        for (int k = 0; k < 3; ++k) {
            if (!cdt.is_constrained(typename Cdt::Edge(g, k))) queue.push(g->neighbor(k));
        }
    }

    // The triangles are made in the order triangulate_face leaves them on such a face: from the
    // middle of its length to one end, then from the middle to the other. The remeshing after it
    // visits faces and edges in the order they were made; in the scattered order of the points
    // put in at once the lever on a 2 m rod kept 17 % more faces, in order from one end to the
    // other 10 % fewer, and the tets followed.
    using Point = typename Kernel::Point_3;
    auto farthestFrom = [&](const Point& p) {
        std::size_t best = 0;
        double most = -1.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double d = CGAL::squared_distance(p, points[i].first);
            if (d > most) most = d, best = i;
        }
        return points[best].first;
    };
    const Point from = farthestFrom(points[0].first);
    const typename Kernel::Vector_3 along = farthestFrom(from) - from;
    const double squared = along * along;
    std::vector<std::pair<double, typename Cdt::Face_handle>> inside;
    for (auto g = cdt.finite_faces_begin(); g != cdt.finite_faces_end(); ++g) {
        if (g->info().outside) continue;
        const typename Kernel::Vector_3 centre =
            ((g->vertex(0)->point() - from) + (g->vertex(1)->point() - from) + (g->vertex(2)->point() - from)) / 3.0;
        // 0 to 1 along the face; the far half first, then the near half from the middle back.
        const double t = squared > 0.0 ? (centre * along) / squared : 0.0;
        inside.emplace_back(t >= 0.5 ? t - 0.5 : 1.5 - t, g);
    }
    std::stable_sort(inside.begin(), inside.end(), [](const auto& x, const auto& y) { return x.first < y.first; });

    visitor.before_subface_creations(f);
    // The face's halfedges become the hole's border, which the triangles then close.
    for (Halfedge h : corner) m.set_face(h, Mesh::null_face());
    m.remove_face(f);
    for (const auto& [key, g] : inside) {
        for (int k = 0; k < 3; ++k) {
            if (g->info().e[k] != Halfedge()) continue;
            const typename Cdt::Face_handle other = g->neighbor(k);
            const std::size_t a = g->vertex(Cdt::cw(k))->info();
            const std::size_t b = g->vertex(Cdt::ccw(k))->info();
            if (cdt.is_constrained(typename Cdt::Edge(g, k))) {
                g->info().e[k] = corner[a];
                continue;
            }
            const Halfedge h = m.add_edge();
            const Halfedge o = m.opposite(h);
            g->info().e[k] = h;
            other->info().e[other->index(g)] = o;
            m.set_target(h, m.target(corner[a]));
            m.set_target(o, m.target(corner[b]));
        }
    }
    for (const auto& [key, g] : inside) {
        const Halfedge* e = g->info().e;
        m.set_next(e[0], e[1]);
        m.set_next(e[1], e[2]);
        m.set_next(e[2], e[0]);
        CGAL::Euler::fill_hole(e[0], m);
        visitor.after_subface_created(m.face(e[0]));
    }
    visitor.after_subface_creations();
    return true;
}

}  // namespace tetmesh
