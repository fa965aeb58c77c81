// Constrained Delaunay triangulation of a footprint, the one place that speaks to CGAL.
#include "flow25d/MidplaneGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <queue>

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Constrained_triangulation_face_base_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>

namespace {

// The largest value, so std::min with any real point number replaces it; a vertex that still holds
// it was not among the input points.
constexpr uint32_t kUnset = std::numeric_limits<uint32_t>::max();

struct VertexInfo {
    uint32_t index = kUnset;
};
// -1 marks a face the flood fill has not reached.
struct FaceInfo {
    int nesting = -1;
};

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using Vb = CGAL::Triangulation_vertex_base_with_info_2<VertexInfo, K>;
using Fbi = CGAL::Triangulation_face_base_with_info_2<FaceInfo, K>;
using Fb = CGAL::Constrained_triangulation_face_base_2<K, Fbi>;
using Tds = CGAL::Triangulation_data_structure_2<Vb, Fb>;
// Exact_predicates_tag: crossing constraints are split at their intersection.
using Cdt = CGAL::Constrained_Delaunay_triangulation_2<K, Tds, CGAL::Exact_predicates_tag>;

// Nesting depth of every face: 0 outside, +1 across each constrained edge.
void MarkNesting(Cdt& cdt)
{
    for (auto f = cdt.all_faces_begin(); f != cdt.all_faces_end(); ++f)
        f->info().nesting = -1;
    std::queue<std::pair<Cdt::Face_handle, int>> seeds;
    // The infinite face lies outside every outline, so the fill starts there at depth 0 and also
    // takes in hull pockets not closed off by a constraint.
    seeds.push({cdt.infinite_face(), 0});
    while (!seeds.empty()) {
        auto [start, level] = seeds.front();
        seeds.pop();
        // One face can be queued across several constrained edges; only its first visit counts.
        if (start->info().nesting != -1)
            continue;
        std::queue<Cdt::Face_handle> region;
        start->info().nesting = level;
        region.push(start);
        while (!region.empty()) {
            Cdt::Face_handle f = region.front();
            region.pop();
            for (int i = 0; i < 3; ++i) {
                Cdt::Face_handle n = f->neighbor(i);
                if (n->info().nesting != -1)
                    continue;
                if (cdt.is_constrained(Cdt::Edge(f, i))) {
                    // Crossing a constraint waits in the outer queue until the present region is
                    // full. An outline with a hole and an island in it gets 0 outside, 1 in the
                    // wall, 2 in the hole and 3 on the island.
                    seeds.push({n, level + 1});
                } else {
                    n->info().nesting = level;
                    region.push(n);
                }
            }
        }
    }
}

} // namespace

// Points and edges are replaced along with the triangles. Input points keep their numbers and new
// ones are appended; edges come back as the constrained pieces of the mesh. If CGAL throws, points
// and edges stay as they were, but when no face lies inside they are already replaced although the
// result is false.
bool TriangulateFootprint(std::vector<Point2D>& points, std::vector<Edge2D>& edges,
                          std::vector<Triangle2D>& triangles)
{
    triangles.clear();
    // Non-finite coordinates must stop here, since the cell numbers below are made by converting
    // them to integers.
    for (const Point2D& p : points)
        if (!std::isfinite(p.x) || !std::isfinite(p.z))
            return false;
    for (const Edge2D& e : edges)
        if (e[0] >= points.size() || e[1] >= points.size())
            return false;
    try {
        Cdt cdt;
        // Insert in a coherent spatial order (rows of cells, snaking) so each point's location walk is short.
        std::vector<uint32_t> order(points.size());
        for (uint32_t i = 0; i < order.size(); ++i)
            order[i] = i;
        if (!points.empty()) {
            double minX = points[0].x, maxX = minX, minZ = points[0].z, maxZ = minZ;
            for (const Point2D& p : points) {
                minX = std::min(minX, p.x);
                maxX = std::max(maxX, p.x);
                minZ = std::min(minZ, p.z);
                maxZ = std::max(maxZ, p.z);
            }
            // Aims at about four points per cell: 100 points give side = 5, a grid of 25 cells.
            const double side = std::max(1.0, std::ceil(std::sqrt(static_cast<double>(points.size()) / 4.0)));
            const double cx = std::max(maxX - minX, 1e-300) / side, cz = std::max(maxZ - minZ, 1e-300) / side;
            std::vector<uint64_t> key(points.size());
            for (size_t i = 0; i < points.size(); ++i) {
                // The clamp keeps points on the far border, whose quotient can reach side, in the
                // last row or column.
                const uint64_t row = static_cast<uint64_t>(std::min(side - 1, std::floor((points[i].z - minZ) / cz)));
                uint64_t col = static_cast<uint64_t>(std::min(side - 1, std::floor((points[i].x - minX) / cx)));
                // Odd rows run backwards so that consecutive keys are adjacent cells. With side =
                // 5, row 0 ends at column 4 with key 4, and row 1 starts at that same column with
                // key 5.
                if (row % 2 == 1)
                    col = static_cast<uint64_t>(side) - 1 - col;
                key[i] = row * static_cast<uint64_t>(side) + col;
            }
            std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return key[a] < key[b]; });
        }
        std::vector<Cdt::Vertex_handle> handle(points.size());
        Cdt::Face_handle hint;
        for (uint32_t i : order) {
            Cdt::Vertex_handle v = cdt.insert(K::Point_2(points[i].x, points[i].z), hint);
            // An exact repeat comes back as the earlier vertex: the lowest number names it.
            v->info().index = std::min(v->info().index, i);
            handle[i] = v;
            hint = v->face();
        }
        // Edges whose ends merged into one vertex have no length left and are skipped.
        for (const Edge2D& e : edges)
            if (handle[e[0]] != handle[e[1]])
                cdt.insert_constraint(handle[e[0]], handle[e[1]]);

        std::vector<Point2D> outPoints = points;
        for (auto v = cdt.finite_vertices_begin(); v != cdt.finite_vertices_end(); ++v) {
            if (v->info().index == kUnset) { // made where two constraints cross
                v->info().index = static_cast<uint32_t>(outPoints.size());
                outPoints.push_back({v->point().x(), v->point().y()});
            }
        }
        // Read back from the triangulation, because constraints are split where they cross or run
        // through another vertex, so the input list may no longer match the mesh.
        std::vector<Edge2D> outEdges;
        for (auto e = cdt.finite_edges_begin(); e != cdt.finite_edges_end(); ++e) {
            if (!cdt.is_constrained(*e))
                continue;
            // CGAL names an edge by a face and the corner opposite it, so its ends are the other
            // two corners.
            const Cdt::Face_handle f = e->first;
            const int i = e->second;
            outEdges.push_back({f->vertex(Cdt::cw(i))->info().index, f->vertex(Cdt::ccw(i))->info().index});
        }
        if (cdt.dimension() == 2) // fewer than three points off one line make no face at all
            MarkNesting(cdt);
        for (auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f) {
            // Odd depth is material, even depth is outside or a hole.
            if (f->info().nesting % 2 != 1)
                continue;
            triangles.push_back({f->vertex(0)->info().index, f->vertex(1)->info().index, f->vertex(2)->info().index});
        }
        // Swapped only after all indices are written, so an exception earlier leaves the caller's
        // lists intact.
        points.swap(outPoints);
        edges.swap(outEdges);
    } catch (...) {
        triangles.clear();
        return false;
    }
    return !triangles.empty();
}
