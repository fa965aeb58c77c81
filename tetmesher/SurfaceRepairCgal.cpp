// Surface repair and isotropic remeshing for the tet mesher. The only CGAL file of the
// mesher: everything else sees plain arrays (SurfaceRepair.h).
#include "tetmesher/SurfaceRepair.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <numeric>
#include <string>
#include <unordered_map>
#include <vector>

#include <CGAL/AABB_face_graph_triangle_primitive.h>
#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/bbox.h>
#include <CGAL/Polygon_mesh_processing/connected_components.h>
#include <CGAL/Polygon_mesh_processing/detect_features.h>
#include <CGAL/Polygon_mesh_processing/internal/Snapping/snap.h>
#include <CGAL/Polygon_mesh_processing/intersection.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Polygon_mesh_processing/orient_polygon_soup.h>
#include <CGAL/Polygon_mesh_processing/orientation.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_processing/remesh.h>
#include <CGAL/Polygon_mesh_processing/repair_polygon_soup.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <CGAL/Polygon_mesh_processing/stitch_borders.h>
#include <CGAL/Side_of_triangle_mesh.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/boost/graph/helpers.h>
#include <CGAL/property_map.h>

#include "geometry/MeshBooleans.h"

namespace tetmesh {
namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using Point = K::Point_3;
using Mesh = CGAL::Surface_mesh<Point>;
namespace PMP = CGAL::Polygon_mesh_processing;

// Sharp edges above this dihedral deviation are kept as creases by the remeshing.
constexpr double kFeatureAngleDeg = 45.0;
constexpr int kRemeshIterations = 3;

std::string Sentence(const char* format, double value) {
    char text[256];
    std::snprintf(text, sizeof(text), format, value);
    return text;
}

// Bitwise-equal points become one; a soup from STL or a tessellator has many.
void WeldExact(const double* xyz, int vertexCount, const int* triangles, int triangleCount,
               std::vector<Point>& points, std::vector<std::array<int, 3>>& faces) {
    std::map<std::array<double, 3>, int> index;
    std::vector<int> remap(static_cast<size_t>(vertexCount));
    for (int i = 0; i < vertexCount; ++i) {
        const std::array<double, 3> p = {xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]};
        auto [it, added] = index.emplace(p, static_cast<int>(points.size()));
        if (added) points.emplace_back(p[0], p[1], p[2]);
        remap[static_cast<size_t>(i)] = it->second;
    }
    faces.reserve(static_cast<size_t>(triangleCount));
    for (int t = 0; t < triangleCount; ++t) {
        const std::array<int, 3> f = {remap[static_cast<size_t>(triangles[3 * t])],
                                      remap[static_cast<size_t>(triangles[3 * t + 1])],
                                      remap[static_cast<size_t>(triangles[3 * t + 2])]};
        if (f[0] == f[1] || f[1] == f[2] || f[0] == f[2]) continue;
        faces.push_back(f);
    }
}

// A triangle given twice the same way is one triangle; two opposite copies are an
// inner wall between pieces that touch face to face, and cancel.
void CancelDuplicates(std::vector<std::array<int, 3>>& faces) {
    struct Count {
        int plus = 0, minus = 0;
        size_t first = 0;
        std::array<int, 3> plusFace{}, minusFace{};
    };
    std::map<std::array<int, 3>, Count> counts;
    for (size_t i = 0; i < faces.size(); ++i) {
        const auto& f = faces[i];
        // Rotate so the smallest index leads; the winding then tells the orientation.
        const int m = static_cast<int>(std::min_element(f.begin(), f.end()) - f.begin());
        const std::array<int, 3> r = {f[m], f[(m + 1) % 3], f[(m + 2) % 3]};
        std::array<int, 3> key = r;
        const bool plus = r[1] < r[2];
        if (!plus) std::swap(key[1], key[2]);
        auto [it, added] = counts.try_emplace(key);
        if (added) it->second.first = i;
        if (plus) {
            ++it->second.plus;
            it->second.plusFace = f;
        } else {
            ++it->second.minus;
            it->second.minusFace = f;
        }
    }
    if (counts.size() == faces.size()) return;
    std::vector<std::pair<size_t, std::array<int, 3>>> kept;
    kept.reserve(counts.size());
    for (const auto& [key, c] : counts) {
        if (c.plus > 0 && c.minus > 0) continue;
        kept.push_back({c.first, c.plus > 0 ? c.plusFace : c.minusFace});
    }
    std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    faces.clear();
    for (const auto& k : kept) faces.push_back(k.second);
}

IndexedMesh ToIndexed(const Mesh& m) {
    IndexedMesh out;
    std::vector<uint32_t> id(m.number_of_vertices() + m.number_of_removed_vertices());
    uint32_t n = 0;
    for (auto v : m.vertices()) {
        id[v.idx()] = n++;
        const Point& p = m.point(v);
        out.vertices.push_back(static_cast<float>(p.x()));
        out.vertices.push_back(static_cast<float>(p.y()));
        out.vertices.push_back(static_cast<float>(p.z()));
    }
    for (auto f : m.faces()) {
        for (auto v : CGAL::vertices_around_face(m.halfedge(f), m)) out.indices.push_back(id[v.idx()]);
    }
    return out;
}

bool FromIndexed(const IndexedMesh& in, Mesh& out) {
    std::vector<Point> points;
    std::vector<std::array<size_t, 3>> faces;
    for (size_t i = 0; i + 2 < in.vertices.size(); i += 3) {
        points.emplace_back(in.vertices[i], in.vertices[i + 1], in.vertices[i + 2]);
    }
    for (size_t i = 0; i + 2 < in.indices.size(); i += 3) {
        faces.push_back({in.indices[i], in.indices[i + 1], in.indices[i + 2]});
    }
    out.clear();
    if (!PMP::is_polygon_soup_a_polygon_mesh(faces)) return false;
    PMP::polygon_soup_to_polygon_mesh(points, faces, out);
    return CGAL::is_closed(out);
}

struct Groups {
    std::vector<int> parent;
    explicit Groups(size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0); }
    int Find(int i) {
        while (parent[static_cast<size_t>(i)] != i) {
            const int up = parent[static_cast<size_t>(i)];
            parent[static_cast<size_t>(i)] = parent[static_cast<size_t>(up)];
            i = up;
        }
        return i;
    }
    void Join(int a, int b) { parent[static_cast<size_t>(Find(a))] = Find(b); }
};

void Remesh(Mesh& m, double edge) {
    auto sharp = m.add_property_map<Mesh::Edge_index, bool>("e:sharp", false).first;
    PMP::detect_sharp_edges(m, kFeatureAngleDeg, sharp);
    std::vector<Mesh::Edge_index> creases;
    for (auto e : m.edges()) {
        if (sharp[e]) creases.push_back(e);
    }
    PMP::split_long_edges(creases, edge, m, PMP::parameters::edge_is_constrained_map(sharp));
    // Creases may be split and collapsed, their vertices staying on the crease lines:
    // fixed short crease edges beside long new ones make slivers and fold the surface.
    PMP::isotropic_remeshing(faces(m), edge, m,
                             PMP::parameters::number_of_iterations(kRemeshIterations)
                                 .protect_constraints(false)
                                 .collapse_constraints(true)
                                 .relax_constraints(false)
                                 .edge_is_constrained_map(sharp));
    m.remove_property_map(sharp);
    m.collect_garbage();
}

using Primitive = CGAL::AABB_face_graph_triangle_primitive<Mesh>;
using Tree = CGAL::AABB_tree<CGAL::AABB_traits<K, Primitive>>;

// Largest distance from the faces of m (corners, edge midpoints, centres) to the surface
// the tree holds.
double Deviation(const Mesh& m, const Tree& tree) {
    double worst = 0.0;
    for (auto f : m.faces()) {
        const auto h = m.halfedge(f);
        const Point a = m.point(m.source(h)), b = m.point(m.target(h)), c = m.point(m.target(m.next(h)));
        for (const Point& p : {a, b, c, CGAL::midpoint(a, b), CGAL::midpoint(b, c), CGAL::midpoint(c, a),
                               CGAL::centroid(a, b, c)}) {
            worst = std::max(worst, tree.squared_distance(p));
        }
    }
    return std::sqrt(worst);
}

// A point inside the closed shell: just behind its largest face.
bool PointInside(const Mesh& m, std::array<double, 3>& out) {
    Mesh::Face_index best;
    double bestArea = -1.0;
    for (auto f : m.faces()) {
        const double a = PMP::face_area(f, m);
        if (a > bestArea) {
            bestArea = a;
            best = f;
        }
    }
    if (!(bestArea > 0.0)) return false;
    const auto h = m.halfedge(best);
    const Point& a = m.point(m.source(h));
    const Point& b = m.point(m.target(h));
    const Point& c = m.point(m.target(m.next(h)));
    const Point centre = CGAL::centroid(a, b, c);
    K::Vector_3 n = CGAL::cross_product(b - a, c - a);
    n = n / std::sqrt(n.squared_length());
    CGAL::Side_of_triangle_mesh<Mesh, K> inside(m);
    double step = 0.1 * std::sqrt(bestArea);
    for (int i = 0; i < 30; ++i, step *= 0.5) {
        for (double sign : {-1.0, 1.0}) {
            const Point p = centre + sign * step * n;
            if (inside(p) == CGAL::ON_BOUNDED_SIDE) {
                out = {p.x(), p.y(), p.z()};
                return true;
            }
        }
    }
    return false;
}

// Welds and repairs the soup into a closed mesh within the envelope; empty on success,
// else the sentence saying why not.
std::string ClosedMesh(const double* xyz, int vertexCount, const int* triangles, int triangleCount, double envelope,
                       Mesh& mesh) {
    std::vector<Point> points;
    std::vector<std::array<int, 3>> faces;
    WeldExact(xyz, vertexCount, triangles, triangleCount, points, faces);
    CancelDuplicates(faces);
    PMP::repair_polygon_soup(points, faces,
                             PMP::parameters::erase_all_duplicates(false).require_same_orientation(true));
    if (faces.size() < 4) return "The surface has fewer than four usable triangles once repaired.";
    PMP::orient_polygon_soup(points, faces);
    PMP::polygon_soup_to_polygon_mesh(points, faces, mesh);

    if (!CGAL::is_closed(mesh)) {
        // Cracks and T-junctions narrower than the envelope: snap open edges together.
        const CGAL::Constant_property_map<Mesh::Vertex_index, double> tolerance(envelope);
        PMP::experimental::snap_borders(mesh, tolerance);
        PMP::stitch_borders(mesh);
        mesh.collect_garbage();
        if (!CGAL::is_closed(mesh)) {
            size_t open = 0;
            for (auto h : mesh.halfedges()) {
                if (mesh.is_border(h)) ++open;
            }
            char text[256];
            std::snprintf(text, sizeof(text),
                          "The surface is open: %zu edges have no neighbour within the envelope (%.4g), so it "
                          "encloses no volume.",
                          open, envelope);
            return text;
        }
    }

    return {};
}

// Triangles grouped by the vertex indices they share: the bodies as the caller gave them.
std::vector<std::vector<int>> IndexedBodies(int vertexCount, const int* triangles, int triangleCount) {
    Groups groups(static_cast<size_t>(vertexCount));
    for (int t = 0; t < triangleCount; ++t) {
        groups.Join(triangles[3 * t], triangles[3 * t + 1]);
        groups.Join(triangles[3 * t], triangles[3 * t + 2]);
    }
    std::map<int, std::vector<int>> bodies;
    for (int t = 0; t < triangleCount; ++t) {
        auto& list = bodies[groups.Find(triangles[3 * t])];
        list.insert(list.end(), triangles + 3 * t, triangles + 3 * t + 3);
    }
    std::vector<std::vector<int>> out;
    for (auto& [root, list] : bodies) out.push_back(std::move(list));
    return out;
}

}  // namespace

std::string RepairSurface(const double* xyz, int vertexCount, const int* triangles, int triangleCount,
                          double envelope, double edge, RepairedSurface& out) {
    out = RepairedSurface{};
    std::vector<Mesh> pieces;
    Mesh mesh;
    std::string why = ClosedMesh(xyz, vertexCount, triangles, triangleCount, envelope, mesh);
    if (why.empty()) {
        PMP::split_connected_components(mesh, pieces);
    } else {
        // Bodies that touch without sharing their triangulation (a face split along
        // different diagonals) weld into edges with three or four faces and come apart
        // open. Given as separate bodies, each closes alone, and the union joins them.
        const std::vector<std::vector<int>> bodies = IndexedBodies(vertexCount, triangles, triangleCount);
        if (bodies.size() < 2) return why;
        for (const std::vector<int>& body : bodies) {
            Mesh piece;
            if (!ClosedMesh(xyz, vertexCount, body.data(), static_cast<int>(body.size() / 3), envelope, piece).empty()) {
                return why;
            }
            std::vector<Mesh> parts;
            PMP::split_connected_components(piece, parts);
            for (Mesh& part : parts) pieces.push_back(std::move(part));
        }
    }
    for (Mesh& p : pieces) {
        if (PMP::does_self_intersect(p)) {
            return "The surface passes through itself (a piece of it intersects its own triangles); repair the "
                   "model so that it bounds one solid.";
        }
        if (!PMP::is_outward_oriented(p)) PMP::reverse_face_orientations(p);
    }

    // Pieces that touch or overlap are one solid: unite them.
    const size_t n = pieces.size();
    std::vector<CGAL::Bbox_3> boxes;
    for (const Mesh& p : pieces) boxes.push_back(PMP::bbox(p));
    Groups groups(n);
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = i + 1; j < n; ++j) {
            if (!CGAL::do_overlap(boxes[i], boxes[j])) continue;
            if (PMP::do_intersect(pieces[i], pieces[j])) groups.Join(static_cast<int>(i), static_cast<int>(j));
        }
    }
    std::vector<Mesh> solids;
    std::map<int, std::vector<size_t>> members;
    for (size_t i = 0; i < n; ++i) members[groups.Find(static_cast<int>(i))].push_back(i);
    for (auto& [root, list] : members) {
        if (list.size() == 1) {
            solids.push_back(std::move(pieces[list[0]]));
            continue;
        }
        std::vector<IndexedMesh> operands;
        for (size_t i : list) operands.push_back(ToIndexed(pieces[i]));
        IndexedMesh united;
        std::string why;
        Mesh m;
        if (!MeshUnion(operands, united, why) || !FromIndexed(united, m)) {
            return "Pieces of the surface touch or overlap but could not be united into one solid (" +
                   (why.empty() ? std::string("the union is not a closed surface") : why) + ").";
        }
        out.united += static_cast<int>(list.size());
        if (!PMP::is_outward_oriented(m)) PMP::reverse_face_orientations(m);
        solids.push_back(std::move(m));
    }

    // A shell inside an odd number of others bounds a void.
    std::vector<bool> isVoid(solids.size(), false);
    if (solids.size() > 1) {
        for (size_t j = 0; j < solids.size(); ++j) {
            CGAL::Side_of_triangle_mesh<Mesh, K> inside(solids[j]);
            for (size_t k = 0; k < solids.size(); ++k) {
                if (k == j) continue;
                const Point& p = solids[k].point(*solids[k].vertices().begin());
                if (inside(p) == CGAL::ON_BOUNDED_SIDE) isVoid[k] = !isVoid[k];
            }
        }
    }

    for (size_t k = 0; k < solids.size(); ++k) {
        Mesh& m = solids[k];
        if (edge > 0.0) {
            // Remeshing can fold a surface where features are closer than the edge, or cut
            // across curves and close holes tighter than the edge allows within the
            // envelope: every remeshed face is checked against the repaired surface (its
            // corners, edge midpoints and centre), so a local collapse cannot hide in a
            // global measure. Then a finer edge, and last the repaired surface as it is.
            const Tree tree(faces(m).first, faces(m).second, m);
            double scale = 1.0;
            for (int attempt = 0; attempt < 3; ++attempt) {
                Mesh trial = m;
                Remesh(trial, scale * edge);
                if (PMP::does_self_intersect(trial)) {
                    scale *= 0.5;
                } else {
                    const double strays = Deviation(trial, tree);
                    if (strays <= envelope) {
                        m = std::move(trial);
                        break;
                    }
                    // A chord's deviation grows with the square of its length.
                    scale *= std::clamp(0.9 * std::sqrt(envelope / strays), 0.3, 0.9);
                }
                ++out.remeshRetries;
            }
        }
        if (isVoid[k]) {
            std::array<double, 3> hole;
            if (!PointInside(m, hole)) {
                return Sentence("A void inside the solid is too thin to mesh at the envelope %.4g.", envelope);
            }
            out.holes.insert(out.holes.end(), hole.begin(), hole.end());
            ++out.voids;
        }
        const int base = static_cast<int>(out.xyz.size() / 3);
        std::vector<int> id(m.number_of_vertices() + m.number_of_removed_vertices(), -1);
        int next = base;
        for (auto v : m.vertices()) {
            id[v.idx()] = next++;
            const Point& p = m.point(v);
            out.xyz.insert(out.xyz.end(), {p.x(), p.y(), p.z()});
        }
        for (auto f : m.faces()) {
            for (auto v : CGAL::vertices_around_face(m.halfedge(f), m)) out.tris.push_back(id[v.idx()]);
        }
    }
    return {};
}

}  // namespace tetmesh
