// Surface repair and isotropic remeshing for the tet mesher. The only CGAL file of the
// mesher: everything else sees plain arrays (SurfaceRepair.h).
#include "tetmesher/SurfaceRepair.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <numeric>
#include <queue>
#include <string>
#include <unordered_map>
#include <vector>

#include <CGAL/AABB_face_graph_triangle_primitive.h>
#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Delaunay_mesh_face_base_2.h>
#include <CGAL/Delaunay_mesh_size_criteria_2.h>
#include <CGAL/Delaunay_mesh_vertex_base_2.h>
#include <CGAL/Delaunay_mesher_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>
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
#include <CGAL/Polygon_mesh_processing/repair_degeneracies.h>
#include <CGAL/Polygon_mesh_processing/repair_polygon_soup.h>
#include <CGAL/Polygon_mesh_processing/repair_self_intersections.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <CGAL/Polygon_mesh_processing/stitch_borders.h>
#include <CGAL/Polygon_mesh_processing/triangulate_faces.h>
#include <CGAL/Side_of_triangle_mesh.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/boost/graph/Euler_operations.h>
#include <CGAL/boost/graph/helpers.h>
#include <CGAL/property_map.h>

#include "geometry/MeshBooleans.h"
#include "geometry/WeightedQuantile.h"
#include "tetmesher/CutFaceTriangulation.h"
#include "tetmesher/kxtetmesh.h"

namespace tetmesh {
namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using Point = K::Point_3;
using Mesh = CGAL::Surface_mesh<Point>;
namespace PMP = CGAL::Polygon_mesh_processing;

// Sharp edges above this dihedral deviation are kept as creases by the remeshing.
// Chamfers are mostly 45 degrees, which a bound of 45 splits at random; a tessellation's
// facets turn by its angular deflection (0.5 rad, 29 degrees, in the program) at most.
constexpr double kFeatureAngleDeg = KXTET_FEATURE_ANGLE_DEG;
constexpr int kRemeshIterations = 3;
// Before remeshing: triangles whose longest edge is this many times their shortest, or
// with an angle above this, are collapsed or flipped away (measured: a tessellation's
// shank facets of 34 to 1 stay; 100 and 170 degrees made the screw's head 5 degree slivers).
constexpr double kNeedleRatio = 50.0;
constexpr double kCapAngleDeg = 175.0;
// Patchwise remeshings tried, each with curved patches one size step finer.
constexpr int kPatchwiseAttempts = 3;
// Then, where the remeshing only strayed past the envelope, remeshings finer just there.
constexpr int kRefineRounds = 3;
constexpr double kRefineGrowth = 2.0 * KXTET_GRADED_GROWTH;

std::string Sentence(const char* format, double value) {
    char text[256];
    std::snprintf(text, sizeof(text), format, value);
    return text;
}

// Whether a plane keeps two convex sets of two or three points apart by more than the
// rounding of the projections onto its normal could blur. The normals tried are the
// separating-axis test's: each triangle's normal, an edge of one across an edge of the other,
// and a normal across each edge (for sets in one plane).
bool ClearlyApart(const Point* a, int na, const Point* b, int nb) {
    std::array<K::Vector_3, 6> edge;
    int edges = 0;
    for (const auto& [set, n] : {std::pair{a, na}, std::pair{b, nb}}) {
        for (int i = 0; i < (n == 3 ? 3 : 1); ++i) edge[static_cast<size_t>(edges++)] = set[(i + 1) % n] - set[i];
    }
    const int edgesOfA = na == 3 ? 3 : 1;
    double largest = 0.0;
    for (const auto& [set, n] : {std::pair{a, na}, std::pair{b, nb}}) {
        for (int i = 0; i < n; ++i) {
            largest = std::max({largest, std::abs(set[i].x()), std::abs(set[i].y()), std::abs(set[i].z())});
        }
    }
    auto separates = [&](const K::Vector_3& axis) {
        double loA = 1e300, hiA = -1e300, loB = 1e300, hiB = -1e300;
        for (int i = 0; i < na; ++i) {
            const double d = a[i].x() * axis.x() + a[i].y() * axis.y() + a[i].z() * axis.z();
            loA = std::min(loA, d);
            hiA = std::max(hiA, d);
        }
        for (int i = 0; i < nb; ++i) {
            const double d = b[i].x() * axis.x() + b[i].y() * axis.y() + b[i].z() * axis.z();
            loB = std::min(loB, d);
            hiB = std::max(hiB, d);
        }
        // A dot product of three terms is off by a few units of the last place of its largest term.
        const double blur = 1e-12 * largest * (std::abs(axis.x()) + std::abs(axis.y()) + std::abs(axis.z()));
        return loA > hiB + blur || loB > hiA + blur;
    };
    std::array<K::Vector_3, 2> normal;
    int normals = 0;
    if (na == 3) normal[static_cast<size_t>(normals++)] = CGAL::cross_product(edge[0], edge[1]);
    if (nb == 3) normal[static_cast<size_t>(normals++)] = CGAL::cross_product(edge[static_cast<size_t>(edgesOfA)],
                                                                            edge[static_cast<size_t>(edgesOfA + 1)]);
    for (int k = 0; k < normals; ++k) {
        if (separates(normal[static_cast<size_t>(k)])) return true;
    }
    for (int k = 0; k < normals; ++k) {
        for (int i = 0; i < edges; ++i) {
            if (separates(CGAL::cross_product(normal[static_cast<size_t>(k)], edge[static_cast<size_t>(i)]))) return true;
        }
    }
    for (int i = 0; i < edgesOfA; ++i) {
        for (int j = edgesOfA; j < edges; ++j) {
            if (separates(CGAL::cross_product(edge[static_cast<size_t>(i)], edge[static_cast<size_t>(j)]))) return true;
        }
    }
    return false;
}

// The kernel of the self-intersection checks: pairs that a plane keeps clearly apart are told
// at once, the others go to the exact test. A boolean's fans across a flat face send every
// pair of overlapping boxes to it, coplanar, where it falls back to exact arithmetic (2 s on
// a block drilled with 240-sided holes).
struct QuickSeparation : public K {
    struct Do_intersect_3 {
        K::Do_intersect_3 exact;
        bool operator()(const K::Triangle_3& t, const K::Triangle_3& u) const {
            const Point a[3] = {t[0], t[1], t[2]}, b[3] = {u[0], u[1], u[2]};
            return !ClearlyApart(a, 3, b, 3) && exact(t, u);
        }
        bool operator()(const K::Triangle_3& t, const K::Segment_3& s) const {
            const Point a[3] = {t[0], t[1], t[2]}, b[2] = {s[0], s[1]};
            return !ClearlyApart(a, 3, b, 2) && exact(t, s);
        }
        bool operator()(const K::Segment_3& s, const K::Triangle_3& t) const { return (*this)(t, s); }
    };
    Do_intersect_3 do_intersect_3_object() const { return {}; }
};

bool SelfIntersects(const Mesh& m) {
    return PMP::does_self_intersect(m, PMP::parameters::geom_traits(QuickSeparation()));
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

using SharpMap = Mesh::Property_map<Mesh::Edge_index, bool>;
using PatchMap = Mesh::Property_map<Mesh::Face_index, int>;

// Curved patches: the target is this fraction of the longest edge whose chord stays
// within the envelope (isotropic remeshing makes edges up to 4/3 of its target).
constexpr double kChordFit = KXTET_CHORD_FIT;
// Curved patch sizes are rounded down to steps of this factor, so that a few
// remeshing calls cover them all.
constexpr double kSizeStep = KXTET_SIZE_STEP;
// Flat patches: the 2D mesher bounds the longest edge; this makes its mean edge about
// the target, as the isotropic remeshing's is.
constexpr double kFlatLongestEdge = 1.3;
// Shape bound of the 2D mesher: the squared sine of the smallest angle, 0.125 = 20.7 degrees.
constexpr double kFlatShapeBound = 0.125;
// A patch is flat when its corners lie this close to one plane, in envelopes.
constexpr double kFlatTolerance = 1e-2;

struct PatchInfo {
    bool flat = false;
    double size = 0.0;
    double area = 0.0;
    K::Vector_3 normal{0, 0, 0};  ///< outward unit normal (flat patches)
    Point origin;                 ///< a corner of the patch (flat patches)
};

K::Vector_3 FaceNormal(const Mesh& m, Mesh::Face_index f) {
    const auto h = m.halfedge(f);
    const Point& a = m.point(m.source(h));
    const Point& b = m.point(m.target(h));
    const Point& c = m.point(m.target(m.next(h)));
    return CGAL::cross_product(b - a, c - a);
}

// Which patches are flat, and the target edge of the curved ones: short enough that
// chords of their curvature and of their crease lines stay within the envelope, and
// that a narrow patch keeps a few edges across.
std::vector<PatchInfo> ClassifyPatches(const Mesh& m, const SharpMap& sharp, const PatchMap& patch, int patches,
                                       double edge, double envelope, int finer) {
    const size_t n = static_cast<size_t>(patches);
    std::vector<PatchInfo> info(n);
    std::vector<double> area(n, 0.0), rim(n, 0.0);
    std::vector<K::Vector_3> normalSum(n, K::Vector_3(0, 0, 0));
    std::vector<std::vector<std::pair<double, double>>> curvature(n), bending(n);
    for (auto f : m.faces()) {
        const size_t p = static_cast<size_t>(patch[f]);
        const K::Vector_3 twice = FaceNormal(m, f);
        normalSum[p] = normalSum[p] + twice;
        area[p] += 0.5 * std::sqrt(twice.squared_length());
    }
    for (size_t p = 0; p < n; ++p) {
        info[p].area = area[p];
        const double len = std::sqrt(normalSum[p].squared_length());
        if (len > 0.0) info[p].normal = normalSum[p] / len;
        info[p].flat = len > 0.0;
    }
    std::vector<char> hasOrigin(n, 0);
    for (auto f : m.faces()) {
        const size_t p = static_cast<size_t>(patch[f]);
        if (!info[p].flat) continue;
        const K::Vector_3 twice = FaceNormal(m, f);
        // A face turned against the patch's normal is a fold, not a plane.
        if (twice * info[p].normal < 0.0 && twice.squared_length() > 1e-20) info[p].flat = false;
        for (auto v : CGAL::vertices_around_face(m.halfedge(f), m)) {
            if (!hasOrigin[p]) {
                info[p].origin = m.point(v);
                hasOrigin[p] = 1;
            }
            if (std::abs((m.point(v) - info[p].origin) * info[p].normal) > kFlatTolerance * envelope) {
                info[p].flat = false;
            }
        }
    }
    for (auto e : m.edges()) {
        const auto h = m.halfedge(e);
        const auto f = m.face(h), g = m.face(m.opposite(h));
        const double length = std::sqrt(CGAL::squared_distance(m.point(m.source(h)), m.point(m.target(h))));
        const int p = patch[f], q = patch[g];
        if (sharp[e] || p != q) {
            rim[static_cast<size_t>(p)] += length;
            rim[static_cast<size_t>(q)] += length;
            continue;
        }
        const K::Vector_3 nf = FaceNormal(m, f), ng = FaceNormal(m, g);
        const double lf = std::sqrt(nf.squared_length()), lg = std::sqrt(ng.squared_length());
        if (!(lf > 0.0 && lg > 0.0 && length > 0.0)) continue;
        const double cosine = std::clamp((nf * ng) / (lf * lg), -1.0, 1.0);
        // Half the two heights over the edge: the spacing across it, even for long thin faces.
        const double apart = 0.5 * (lf + lg) / length;
        // A chord of length l across one facet edge of a coarse input (facets turning by
        // theta) cuts l sin(theta) / 4 under it, more than a smooth surface's l^2 k / 8
        // where the facets are wider than the chord: counted as the curvature that gives
        // the same size.
        const double theta = std::acos(cosine);
        const double k = std::max(theta / apart, theta * theta / (2.0 * envelope));
        // Weighted by area: a sliver's normal says little of the surface.
        curvature[static_cast<size_t>(p)].push_back({k, apart * length});
    }
    // Crease lines bend too: a vertex on a line (two crease edges) gives its turning rate.
    for (auto v : m.vertices()) {
        Mesh::Halfedge_index along[2];
        int count = 0;
        for (auto h : CGAL::halfedges_around_target(m.halfedge(v), m)) {
            if (sharp[m.edge(h)]) {
                if (count < 2) along[count] = h;
                ++count;
            }
        }
        if (count != 2) continue;
        const Point& p = m.point(v);
        const K::Vector_3 a = p - m.point(m.source(along[0]));
        const K::Vector_3 b = m.point(m.source(along[1])) - p;
        const double la = std::sqrt(a.squared_length()), lb = std::sqrt(b.squared_length());
        if (!(la > 0.0 && lb > 0.0)) continue;
        // The turn between the incoming and the outgoing edge.
        const double turn = std::acos(std::clamp(-(a * b) / (la * lb), -1.0, 1.0));
        const double k = (M_PI - turn) / (0.5 * (la + lb));
        for (auto h : along) {
            for (auto f : {m.face(h), m.face(m.opposite(h))}) {
                bending[static_cast<size_t>(patch[f])].push_back({k, 0.5 * (la + lb)});
            }
        }
    }
    const double smallest = std::max(edge / 32.0, 2.0 * envelope);
    for (size_t p = 0; p < n; ++p) {
        info[p].size = edge;
        if (info[p].flat) continue;
        // The 95th percentile: a sliver of the input must not size a whole patch. A
        // boolean splits a crease line's segments unevenly, which makes the turn per
        // segment length swing up to twofold from point to point: never more than twice
        // the line's mean turning.
        double turned = 0.0, length = 0.0;
        for (const auto& [k, l] : bending[p]) {
            turned += k * l;
            length += l;
        }
        const double bend = length > 0.0 ? std::min(WeightedQuantile(bending[p], 0.95), 2.0 * turned / length) : 0.0;
        const double k = std::max(WeightedQuantile(curvature[p], 0.95), bend);
        double s = edge;
        if (k > 0.0) s = std::min(s, kChordFit * std::sqrt(8.0 * envelope / k));
        if (rim[p] > 0.0) s = std::min(s, 2.0 * area[p] / rim[p]);
        s = std::max(s, smallest);
        info[p].size = edge * std::pow(kSizeStep, std::floor(std::log(s / edge) / std::log(kSizeStep) + 1e-9) - finer);
    }
    return info;
}

// A chord of a curved surface cuts inside it where it bulges and outside where it
// hollows, so a remeshed surface loses volume on a ball and gains it round a bore. The
// mean gap over a triangle is the mean over its edge midpoints (exact for a quadric),
// and an edge's midpoint gap is its sagitta, from the normals at its ends; moving each
// free vertex along its normal by the mean gap of its faces balances the volume and
// halves the largest gap. A coarse input's facets make the gaps look larger than they
// are, and the vertex then leaves the input: no vertex moves by more than half the envelope.
constexpr double kSmoothCosine = 0.866;  // 30 degrees
constexpr double kLargestBalance = 0.5;
template <typename Fixed>
void BalanceChords(Mesh& m, double envelope, const Fixed& fixed) {
    std::vector<K::Vector_3> normal(m.number_of_vertices() + m.number_of_removed_vertices(), K::Vector_3(0, 0, 0));
    for (auto f : m.faces()) {
        const K::Vector_3 n = FaceNormal(m, f);
        for (auto v : CGAL::vertices_around_face(m.halfedge(f), m)) normal[v.idx()] = normal[v.idx()] + n;
    }
    for (K::Vector_3& n : normal) {
        const double len = std::sqrt(n.squared_length());
        if (len > 0.0) n = n / len;
    }
    std::vector<double> gap(normal.size(), 0.0), weight(normal.size(), 0.0);
    for (auto f : m.faces()) {
        const double area = 0.5 * std::sqrt(FaceNormal(m, f).squared_length());
        double mean = 0.0;
        for (auto h : CGAL::halfedges_around_face(m.halfedge(f), m)) {
            const auto a = m.source(h), b = m.target(h);
            mean += (normal[a.idx()] - normal[b.idx()]) * (m.point(a) - m.point(b)) / 24.0;
        }
        for (auto v : CGAL::vertices_around_face(m.halfedge(f), m)) {
            gap[v.idx()] += area * mean;
            weight[v.idx()] += area;
        }
    }
    // Beside a crease the normal is no surface's: such vertices stay.
    std::vector<char> creased(normal.size(), 0);
    for (auto f : m.faces()) {
        K::Vector_3 n = FaceNormal(m, f);
        const double len = std::sqrt(n.squared_length());
        if (!(len > 0.0)) continue;
        n = n / len;
        for (auto v : CGAL::vertices_around_face(m.halfedge(f), m)) {
            if (n * normal[v.idx()] < kSmoothCosine) creased[v.idx()] = 1;
        }
    }
    for (auto v : m.vertices()) {
        if (creased[v.idx()] || fixed(v) || !(weight[v.idx()] > 0.0)) continue;
        const double move = std::clamp(gap[v.idx()] / weight[v.idx()], -kLargestBalance * envelope,
                                       kLargestBalance * envelope);
        m.point(v) = m.point(v) + move * normal[v.idx()];
    }
}

// An edge this many times its faces' size is cut evenly before the isotropic remeshing:
// its longest-first halving of a tessellation's long slivers (a rod drawn with edges along
// its whole length, 400 times the size) made over a hundred vertices for each one it kept.
// Shorter edges are left to it as they are.
constexpr double kEvenSplitRatio = 128.0;
// Remeshing passes over faces so cut: the cut leaves the facets' short sides (a rod's chords)
// beside pieces of the size, and three passes left 2 % more faces than the halving did (a lever
// on a 4 m rod: 310.8k tets against 304.8k; eight passes 306.0k).
constexpr int kCutRemeshIterations = 8;
// The most pieces one edge is cut into.
constexpr int kMostEvenPieces = 1 << 20;

// Cuts the edges longer than kEvenSplitRatio times `sizeOf` (an edge's target) into equal
// pieces of at most that target, and triangulates the faces they border in their planes.
// Returns the faces it made, each with the face it was cut from.
template <class SizeOf>
std::vector<std::pair<Mesh::Face_index, Mesh::Face_index>> SplitVeryLongEdgesEvenly(Mesh& m, SharpMap& sharp,
                                                                                     PatchMap& patch,
                                                                                     const SizeOf& sizeOf) {
    std::vector<std::pair<Mesh::Face_index, Mesh::Face_index>> made;
    std::vector<std::pair<Mesh::Halfedge_index, int>> cuts;
    for (auto e : m.edges()) {
        const double size = sizeOf(e);
        const auto h = m.halfedge(e);
        const double length = std::sqrt(CGAL::squared_distance(m.point(m.source(h)), m.point(m.target(h))));
        // Pieces beyond the cap are left to the remeshing; the count must stay an int.
        if (size > 0.0 && length > kEvenSplitRatio * size)
            cuts.emplace_back(h, static_cast<int>(std::min(std::ceil(length / size), double(kMostEvenPieces))));
    }
    if (cuts.empty()) return made;
    std::vector<Mesh::Face_index> touched;
    for (auto [h, pieces] : cuts) {
        const Point a = m.point(m.source(h)), b = m.point(m.target(h));
        for (auto g : {h, m.opposite(h)}) {
            if (!m.is_border(g)) touched.push_back(m.face(g));
        }
        for (int k = 1; k < pieces; ++k) {
            const auto added = CGAL::Euler::split_edge(h, m);
            m.point(m.target(added)) = a + (static_cast<double>(k) / pieces) * (b - a);
            sharp[m.edge(added)] = sharp[m.edge(h)];
        }
    }
    std::sort(touched.begin(), touched.end());
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
    struct KeepPatch : PMP::Triangulate_faces::Default_visitor<Mesh> {
        PatchMap* patch;
        std::vector<std::pair<Mesh::Face_index, Mesh::Face_index>>* made;
        Mesh::Face_index from;
        int id = -1;
        // The face may be removed before its pieces are made: its patch is read first.
        void before_subface_creations(Mesh::Face_index f) {
            from = f;
            id = (*patch)[f];
        }
        void after_subface_created(Mesh::Face_index f) {
            (*patch)[f] = id;
            made->emplace_back(f, from);
        }
    } keep;
    keep.patch = &patch;
    keep.made = &made;
    for (auto f : touched) {
        if (!TriangulateFaceAtOnce<K>(f, m, keep)) PMP::triangulate_face(f, m, PMP::parameters::visitor(keep));
    }
    return made;
}

// Faces a split left without a patch take the patch of a neighbour across a plain edge;
// false if some face found none.
bool FillPatches(Mesh& m, const SharpMap& sharp, PatchMap& patch) {
    for (bool changed = true; changed;) {
        changed = false;
        for (auto f : m.faces()) {
            if (patch[f] >= 0) continue;
            for (auto h : CGAL::halfedges_around_face(m.halfedge(f), m)) {
                const auto g = m.face(m.opposite(h));
                if (g != Mesh::null_face() && !sharp[m.edge(h)] && patch[g] >= 0) {
                    patch[f] = patch[g];
                    changed = true;
                    break;
                }
            }
        }
    }
    for (auto f : m.faces()) {
        if (patch[f] < 0) return false;
    }
    return true;
}

// The soup index of a 2D mesher's vertex; the mesher's own new points have none.
struct SoupId {
    int id = -1;
};

using CdtVertexBase = CGAL::Delaunay_mesh_vertex_base_2<K, CGAL::Triangulation_vertex_base_with_info_2<SoupId, K>>;
using CdtFaceBase = CGAL::Delaunay_mesh_face_base_2<K>;
using Cdt = CGAL::Constrained_Delaunay_triangulation_2<
    K, CGAL::Triangulation_data_structure_2<CdtVertexBase, CdtFaceBase>, CGAL::Exact_predicates_tag>;
using CdtCriteria = CGAL::Delaunay_mesh_size_criteria_2<Cdt>;

// A crease line between two kept corners: its points in order, shared by the patches on
// both sides.
struct Chain {
    std::vector<int> points;  ///< from one end to the other, soup indices
    int side[2] = {-1, -1};   ///< patches on its two sides
};

struct FlatResult {
    std::vector<std::array<int, 3>> tris;  ///< soup indices; -1 - k is interior point k
    std::vector<Point> interior;
};

// Meshes one flat patch in its plane within its crease chains. Points the 2D mesher
// puts on a chain are added to the chain (and the soup) and reported through `grown`.
bool MeshFlatPatch(const PatchInfo& info, const std::vector<int>& chainIds, std::vector<Chain>& chains,
                   std::vector<Point>& points, FlatResult& out, std::vector<int>& grown) {
    const K::Vector_3 n = info.normal;
    K::Vector_3 u = std::abs(n.x()) < 0.6 ? CGAL::cross_product(K::Vector_3(1, 0, 0), n)
                                          : CGAL::cross_product(K::Vector_3(0, 1, 0), n);
    u = u / std::sqrt(u.squared_length());
    const K::Vector_3 v = CGAL::cross_product(n, u);
    auto flatten = [&](const Point& p) {
        const K::Vector_3 d = p - info.origin;
        return K::Point_2(d * u, d * v);
    };
    Cdt cdt;
    std::unordered_map<int, Cdt::Vertex_handle> handles;
    auto handle = [&](int id) {
        auto it = handles.find(id);
        if (it != handles.end()) return it->second;
        Cdt::Vertex_handle h = cdt.insert(flatten(points[static_cast<size_t>(id)]));
        if (h->info().id >= 0 && h->info().id != id) return Cdt::Vertex_handle();  // two points at one place
        h->info().id = id;
        handles.emplace(id, h);
        return h;
    };
    for (int c : chainIds) {
        const std::vector<int>& line = chains[static_cast<size_t>(c)].points;
        for (size_t i = 0; i + 1 < line.size(); ++i) {
            Cdt::Vertex_handle a = handle(line[i]), b = handle(line[i + 1]);
            if (a == Cdt::Vertex_handle() || b == Cdt::Vertex_handle() || a == b) return false;
            cdt.insert_constraint(a, b);
        }
    }
    if (cdt.dimension() != 2) return false;
    // Inside is where a ray from outside crosses an odd number of crease edges.
    std::map<Cdt::Face_handle, int> level;
    std::vector<std::pair<Cdt::Face_handle, int>> stack = {{cdt.infinite_face(), 0}};
    while (!stack.empty()) {
        auto [f, l] = stack.back();
        stack.pop_back();
        if (!level.emplace(f, l).second) continue;
        for (int i = 0; i < 3; ++i) {
            Cdt::Face_handle g = f->neighbor(i);
            if (level.count(g) == 0) stack.push_back({g, cdt.is_constrained({f, i}) ? l + 1 : l});
        }
    }
    for (auto f = cdt.all_faces_begin(); f != cdt.all_faces_end(); ++f) f->set_in_domain(level[f] % 2 == 1);
    CGAL::Delaunay_mesher_2<Cdt, CdtCriteria> mesher(cdt, CdtCriteria(kFlatShapeBound, kFlatLongestEdge * info.size));
    mesher.init(true);
    // Tiny angles between creases can keep the mesher splitting without end: bounded
    // by many times the points the patch should need.
    const double budget = 20.0 * (info.area / (0.4 * info.size * info.size) + static_cast<double>(handles.size())) + 1000.0;
    for (double inserted = 0.0; mesher.step_by_step_refine_mesh();) {
        if (++inserted > budget) return false;
    }

    // New points on creases: each run of them lies between two known points of one chain.
    auto constrainedNeighbours = [&](Cdt::Vertex_handle s) {
        std::vector<Cdt::Vertex_handle> out2;
        Cdt::Edge_circulator e = cdt.incident_edges(s), done = e;
        do {
            if (!cdt.is_infinite(*e) && cdt.is_constrained(*e)) {
                Cdt::Vertex_handle a = e->first->vertex(Cdt::cw(e->second));
                Cdt::Vertex_handle b = e->first->vertex(Cdt::ccw(e->second));
                out2.push_back(a == s ? b : a);
            }
        } while (++e != done);
        return out2;
    };
    grown.clear();
    for (auto s = cdt.finite_vertices_begin(); s != cdt.finite_vertices_end(); ++s) {
        if (s->info().id >= 0 || !cdt.are_there_incident_constraints(s)) continue;
        std::vector<Cdt::Vertex_handle> ends = constrainedNeighbours(s);
        if (ends.size() != 2) return false;
        // Walk both ways to the known points.
        std::vector<Cdt::Vertex_handle> run[2];
        Cdt::Vertex_handle end[2];
        for (int k = 0; k < 2; ++k) {
            Cdt::Vertex_handle prev = s, cur = ends[static_cast<size_t>(k)];
            while (cur->info().id < 0) {
                run[k].push_back(cur);
                std::vector<Cdt::Vertex_handle> next = constrainedNeighbours(cur);
                if (next.size() != 2) return false;
                Cdt::Vertex_handle step = next[0] == prev ? next[1] : next[0];
                prev = cur;
                cur = step;
            }
            end[k] = cur;
        }
        std::vector<Cdt::Vertex_handle> ordered(run[0].rbegin(), run[0].rend());
        ordered.push_back(s);
        ordered.insert(ordered.end(), run[1].begin(), run[1].end());
        const int x = end[0]->info().id, y = end[1]->info().id;
        // The chain holding x and y side by side.
        bool placed = false;
        for (int c : chainIds) {
            std::vector<int>& line = chains[static_cast<size_t>(c)].points;
            for (size_t i = 0; i + 1 < line.size() && !placed; ++i) {
                const bool forward = line[i] == x && line[i + 1] == y;
                if (!forward && !(line[i] == y && line[i + 1] == x)) continue;
                // Copies: the soup grows below.
                const Point px = points[static_cast<size_t>(x)];
                const Point py = points[static_cast<size_t>(y)];
                const K::Point_2 qx = end[0]->point(), qy = end[1]->point();
                const double span = std::sqrt(CGAL::squared_distance(qx, qy));
                std::vector<int> ids;
                for (Cdt::Vertex_handle w : ordered) {
                    const double t = std::sqrt(CGAL::squared_distance(qx, w->point())) / span;
                    w->info().id = static_cast<int>(points.size());
                    ids.push_back(w->info().id);
                    points.push_back(px + t * (py - px));
                }
                if (!forward) std::reverse(ids.begin(), ids.end());
                line.insert(line.begin() + static_cast<long>(i) + 1, ids.begin(), ids.end());
                grown.push_back(c);
                placed = true;
            }
            if (placed) break;
        }
        if (!placed) return false;
    }

    out = FlatResult{};
    std::map<Cdt::Vertex_handle, int> interior;
    for (auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f) {
        if (!f->is_in_domain()) continue;
        std::array<int, 3> tri;
        for (int k = 0; k < 3; ++k) {
            Cdt::Vertex_handle w = f->vertex(k);
            if (w->info().id >= 0) {
                tri[static_cast<size_t>(k)] = w->info().id;
                continue;
            }
            auto [it, added] = interior.emplace(w, static_cast<int>(out.interior.size()));
            if (added) {
                const K::Point_2& q = w->point();
                out.interior.push_back(info.origin + q.x() * u + q.y() * v);
            }
            tri[static_cast<size_t>(k)] = -1 - it->second;
        }
        out.tris.push_back(tri);
    }
    return !out.tris.empty();
}

// A curved face whose edges gained points from a flat neighbour, as triangles: fanned
// from the corner opposite each split edge in turn.
void SplitTriangle(int a, int b, int c, const std::map<std::pair<int, int>, std::vector<int>>& extra,
                   std::vector<std::array<int, 3>>& out) {
    const int corner[3] = {a, b, c};
    for (int k = 0; k < 3; ++k) {
        const int x = corner[k], y = corner[(k + 1) % 3], z = corner[(k + 2) % 3];
        auto it = extra.find({std::min(x, y), std::max(x, y)});
        if (it == extra.end()) continue;
        std::vector<int> line = it->second;  // from the smaller index to the larger
        if (x > y) std::reverse(line.begin(), line.end());
        int from = x;
        for (int p : line) {
            SplitTriangle(from, p, z, extra, out);
            from = p;
        }
        SplitTriangle(from, y, z, extra, out);
        return;
    }
    out.push_back({a, b, c});
}

// A size on the target edge's size steps, rounded down.
double OnSizeSteps(double size, double edge) {
    return edge * std::pow(kSizeStep, std::floor(std::log(size / edge) / std::log(kSizeStep) + 1e-9));
}

// The wall under each face (by face index): the distance from its centre to the surface hit
// first inward along its normal; 0 where it cannot be measured.
std::vector<double> FaceThickness(const Mesh& m) {
    using Primitive = CGAL::AABB_face_graph_triangle_primitive<Mesh>;
    using Tree = CGAL::AABB_tree<CGAL::AABB_traits<K, Primitive>>;
    // Flat faces have no normal and make the ray test assert.
    std::vector<Mesh::Face_index> solid;
    for (auto f : m.faces()) {
        const auto h = m.halfedge(f);
        if (!CGAL::collinear(m.point(m.source(h)), m.point(m.target(h)), m.point(m.target(m.next(h))))) {
            solid.push_back(f);
        }
    }
    const Tree tree(solid.begin(), solid.end(), m);
    std::vector<double> thickness(m.number_of_faces() + m.number_of_removed_faces(), 0.0);
    for (auto f : solid) {
        const auto h = m.halfedge(f);
        const Point centre = CGAL::centroid(m.point(m.source(h)), m.point(m.target(h)), m.point(m.target(m.next(h))));
        const K::Ray_3 ray(centre, -FaceNormal(m, f));
        try {
            const auto hit = tree.first_intersection(ray, [f](Mesh::Face_index g) { return g == f; });
            if (!hit) continue;
            const Point* p = boost::get<Point>(&hit->first);
            if (p != nullptr) thickness[f.idx()] = std::sqrt(CGAL::squared_distance(centre, *p));
        } catch (const CGAL::Failure_exception&) {
            // An unmeasured face is sized by the others.
        }
    }
    return thickness;
}

// A narrow patch is a wall seen edge on (a plate's rim): its width 2 A / rim is the wall
// there. Per patch; 0 for a patch without a rim.
std::vector<double> PatchWidths(const Mesh& m, const PatchMap& patch, int patches) {
    std::vector<double> area(static_cast<size_t>(patches), 0.0), rim(static_cast<size_t>(patches), 0.0);
    for (auto f : m.faces()) area[static_cast<size_t>(patch[f])] += 0.5 * std::sqrt(FaceNormal(m, f).squared_length());
    for (auto e : m.edges()) {
        const auto h = m.halfedge(e);
        const int p = patch[m.face(h)], q = patch[m.face(m.opposite(h))];
        if (p == q) continue;
        const double length = std::sqrt(CGAL::squared_distance(m.point(m.source(h)), m.point(m.target(h))));
        rim[static_cast<size_t>(p)] += length;
        rim[static_cast<size_t>(q)] += length;
    }
    std::vector<double> width(static_cast<size_t>(patches), 0.0);
    for (size_t p = 0; p < width.size(); ++p) {
        if (rim[p] > 0.0) width[p] = 2.0 * area[p] / rim[p];
    }
    return width;
}

// Graded sizing of a flat patch: its thin walls' thickness over the elements across, taken at
// the area-weighted 5th percentile of its faces (a flat patch that holds a thin wall anywhere
// is sized by it, as its 2D mesher takes one size), between the target edge and the coarse
// bound, on the target edge's size steps.
constexpr double kWallQuantile = 0.05;
std::vector<double> WallEdges(const Mesh& m, const PatchMap& patch, int patches, double edge, const Grading& grading,
                              const std::vector<double>& thickness, const std::vector<double>& width) {
    std::vector<std::vector<std::pair<double, double>>> walls(static_cast<size_t>(patches));
    for (auto f : m.faces()) {
        const double t = thickness[f.idx()];
        if (t > 0.0) walls[static_cast<size_t>(patch[f])].push_back({t, 0.5 * std::sqrt(FaceNormal(m, f).squared_length())});
    }
    const double ceiling = grading.coarseEdge;
    std::vector<double> out(static_cast<size_t>(patches), edge);
    for (size_t p = 0; p < walls.size(); ++p) {
        if (walls[p].empty()) continue;
        double wall = WeightedQuantile(walls[p], kWallQuantile);
        if (width[p] > 0.0) wall = std::min(wall, width[p]);
        out[p] = std::min(ceiling, OnSizeSteps(std::clamp(wall / grading.across, edge, ceiling), edge));
    }
    return out;
}

// Sizes by face index no larger than a neighbour's plus `growth` times the distance between
// their centres: Dijkstra from every face at once over the faces' adjacency.
void LimitGrowth(const Mesh& m, std::vector<double>& size, double growth = KXTET_GRADED_GROWTH) {
    std::vector<Point> centre(size.size());
    for (auto f : m.faces()) {
        const auto h = m.halfedge(f);
        centre[f.idx()] = CGAL::centroid(m.point(m.source(h)), m.point(m.target(h)), m.point(m.target(m.next(h))));
    }
    using Item = std::pair<double, Mesh::Face_index>;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
    for (auto f : m.faces()) queue.push({size[f.idx()], f});
    while (!queue.empty()) {
        const auto [s, f] = queue.top();
        queue.pop();
        if (s > size[f.idx()]) continue;
        for (auto h : CGAL::halfedges_around_face(m.halfedge(f), m)) {
            const auto g = m.face(m.opposite(h));
            if (g == Mesh::null_face()) continue;
            const double t = s + growth * std::sqrt(CGAL::squared_distance(centre[f.idx()], centre[g.idx()]));
            if (t < size[g.idx()]) {
                size[g.idx()] = t;
                queue.push({t, g});
            }
        }
    }
}

// Graded sizing of curved faces, face by face: the wall under the face over the elements
// across (capped by its patch's width), between the target edge and the coarse bound, then
// growing by at most KXTET_GRADED_GROWTH per unit of distance along the surface from any face,
// so that a thin wall's size reaches a little way round it and not over its whole patch (a
// threaded shank is one patch, thin only at its crests). On the size steps; by face index.
std::vector<double> LocalWallEdges(const Mesh& m, const PatchMap& patch, double edge, const Grading& grading,
                                   const std::vector<double>& thickness, const std::vector<double>& width) {
    const double ceiling = grading.coarseEdge;
    std::vector<double> size(thickness.size(), ceiling);
    for (auto f : m.faces()) {
        double wall = thickness[f.idx()] > 0.0 ? thickness[f.idx()] : 1e300;
        const double w = width[static_cast<size_t>(patch[f])];
        if (w > 0.0) wall = std::min(wall, w);
        if (wall < 1e300) size[f.idx()] = std::clamp(wall / grading.across, edge, ceiling);
    }
    LimitGrowth(m, size);
    for (double& v : size) v = std::min(ceiling, OnSizeSteps(std::max(v, edge), edge));
    return size;
}

// Remeshing leaves caps and needles where its own length bounds forbid the collapse or
// flip that would mend them: the dense rings of a coarse input survive as caps, and a
// band narrower than the target folds over itself. Such faces make flat tets, and
// TetGen keeps the surface as it is. A cap's longest edge is flipped and a needle's
// shortest edge collapsed when that improves the worst angle around it, keeps every face
// turned the way it was, and keeps the new faces' centres and edge midpoints within
// `tolerance` of the input: the surface stays true to it whatever the edge's length.
constexpr double kSliverAngleDeg = 20.0;
constexpr double kCapAngleForFlipDeg = 120.0;
constexpr int kSliverRounds = 8;
// Of the envelope: what the mended faces may stray from the input.
constexpr double kSliverTolerance = 0.5;
using InputTree = CGAL::AABB_tree<CGAL::AABB_traits<K, CGAL::AABB_face_graph_triangle_primitive<Mesh>>>;

// The smallest and the largest angle of a triangle, degrees; a degenerate one has 0 and 180.
std::pair<double, double> AngleRangeDeg(const Point& a, const Point& b, const Point& c) {
    const Point* p[3] = {&a, &b, &c};
    double smallest = 180.0, largest = 0.0;
    for (int k = 0; k < 3; ++k) {
        const K::Vector_3 u = *p[(k + 1) % 3] - *p[k], v = *p[(k + 2) % 3] - *p[k];
        const double lu = std::sqrt(u.squared_length()), lv = std::sqrt(v.squared_length());
        if (!(lu > 0.0 && lv > 0.0)) return {0.0, 180.0};
        const double angle = std::acos(std::clamp((u * v) / (lu * lv), -1.0, 1.0)) * (180.0 / M_PI);
        smallest = std::min(smallest, angle);
        largest = std::max(largest, angle);
    }
    return {smallest, largest};
}

double SmallestAngleDeg(const Point& a, const Point& b, const Point& c) { return AngleRangeDeg(a, b, c).first; }

// Whether some input face comes within a distance of a point. The tree's closest-point search
// visits every face whose box could hold a point closer than the nearest input vertex, and on
// long thin faces (a boolean's fans across a flat face, a bore's facets the block's depth long)
// that vertex is far: most of the tree is visited (2 s on a drilled block's envelope check).
// This walk takes the nearer box first and stops at the first face near enough.
class Reach {
public:
    using Priority = double;
    using Node = CGAL::AABB_node<InputTree::AABB_traits>;
    Reach(const InputTree& tree, double squared) : data_(tree.traits().shared_data()), squared_(squared) {}
    bool go_further() const { return !found_; }
    void intersection(const Point& p, const InputTree::Primitive& primitive) {
        found_ = found_ || CGAL::squared_distance(p, primitive.datum(data_)) <= squared_;
    }
    bool do_intersect(const Point& p, const Node& node) const { return SquaredToBox(p, node.bbox()) <= squared_; }
    std::pair<bool, Priority> do_intersect_with_priority(const Point& p, const Node& node) const {
        const double d = SquaredToBox(p, node.bbox());
        return {d <= squared_, -d};
    }
    bool found() const { return found_; }

private:
    static double SquaredToBox(const Point& p, const CGAL::Bbox_3& box) {
        double d = 0.0;
        for (int k = 0; k < 3; ++k) {
            const double below = box.min(k) - p[k], above = p[k] - box.max(k);
            if (below > 0.0) d += below * below;
            if (above > 0.0) d += above * above;
        }
        return d;
    }
    const InputTree::Primitive::Shared_data& data_;
    double squared_;
    bool found_ = false;
};

bool WithinReach(const InputTree& tree, const Point& p, double distance) {
    Reach reach(tree, distance * distance);
    tree.traversal_with_priority(p, reach);
    return reach.found();
}

// A face given by three points stays within `tolerance` of the input.
bool NearInput(const InputTree& tree, const Point& a, const Point& b, const Point& c, double tolerance) {
    const Point probes[4] = {CGAL::centroid(a, b, c), CGAL::midpoint(a, b), CGAL::midpoint(b, c), CGAL::midpoint(c, a)};
    for (const Point& q : probes) {
        if (!WithinReach(tree, q, tolerance)) return false;
    }
    return true;
}

void MendSlivers(Mesh& m, const InputTree& tree, double tolerance) {
    auto corners = [&](Mesh::Face_index f) {
        const auto h = m.halfedge(f);
        return std::array<Point, 3>{m.point(m.source(h)), m.point(m.target(h)), m.point(m.target(m.next(h)))};
    };
    auto smallest = [&](Mesh::Face_index f) {
        const auto p = corners(f);
        return SmallestAngleDeg(p[0], p[1], p[2]);
    };
    auto sliver = [&](Mesh::Face_index f) { return smallest(f) < kSliverAngleDeg; };
    // The faces that a collapse of source(h) into target(h) changes, as they would be.
    auto collapsed = [&](Mesh::Halfedge_index h, std::vector<std::array<Point, 3>>& after,
                         std::vector<K::Vector_3>& before) {
        const auto v = m.source(h);
        const auto f0 = m.face(h), f1 = m.face(m.opposite(h));
        const Point to = m.point(m.target(h));
        after.clear();
        before.clear();
        for (auto g : CGAL::faces_around_target(m.halfedge(v), m)) {
            if (g == f0 || g == f1 || g == Mesh::null_face()) continue;
            std::array<Point, 3> p;
            int k = 0;
            for (auto w : CGAL::vertices_around_face(m.halfedge(g), m)) {
                p[static_cast<size_t>(k++)] = w == v ? to : m.point(w);
            }
            after.push_back(p);
            before.push_back(FaceNormal(m, g));
        }
    };
    auto worstAround = [&](Mesh::Vertex_index v) {
        double worst = 180.0;
        for (auto g : CGAL::faces_around_target(m.halfedge(v), m)) {
            if (g != Mesh::null_face()) worst = std::min(worst, smallest(g));
        }
        return worst;
    };
    // An edge whose opposite angles sum to more than 180 degrees is flipped first, as in a
    // Delaunay triangulation: four surface points so joined become a flat tet, which TetGen
    // cannot mend on a surface kept as it is.
    for (int round = 0; round < kSliverRounds; ++round) {
        bool changed = false;
        for (auto e : m.edges()) {
            const auto h = m.halfedge(e), o = m.opposite(h);
            if (m.is_border(h) || m.is_border(o)) continue;
            const auto c = m.target(m.next(h)), d = m.target(m.next(o));
            const Point& a = m.point(m.source(h));
            const Point& b = m.point(m.target(h));
            const Point& pc = m.point(c);
            const Point& pd = m.point(d);
            const double atC = CGAL::approximate_angle(a, pc, b), atD = CGAL::approximate_angle(b, pd, a);
            if (!(atC + atD > 180.0) || c == d || m.halfedge(c, d) != Mesh::null_halfedge()) continue;
            const K::Vector_3 n = FaceNormal(m, m.face(h)) + FaceNormal(m, m.face(o));
            if (!(CGAL::cross_product(a - pc, pd - pc) * n > 0.0 && CGAL::cross_product(b - pd, pc - pd) * n > 0.0)) {
                continue;
            }
            const double old = std::min(SmallestAngleDeg(a, b, pc), SmallestAngleDeg(b, a, pd));
            const double now = std::min(SmallestAngleDeg(pc, a, pd), SmallestAngleDeg(pd, b, pc));
            if (!(now > old) || !NearInput(tree, pc, a, pd, tolerance) || !NearInput(tree, pd, b, pc, tolerance)) {
                continue;
            }
            CGAL::Euler::flip_edge(h, m);
            changed = true;
        }
        if (!changed) break;
    }
    std::vector<std::array<Point, 3>> after;
    std::vector<K::Vector_3> before;
    for (int round = 0; round < kSliverRounds; ++round) {
        bool changed = false;
        for (auto f : m.faces()) {
            if (m.is_removed(f) || !sliver(f)) continue;
            // Edges by length, each the halfedge of this face.
            std::array<Mesh::Halfedge_index, 3> edges;
            int k = 0;
            for (auto h : CGAL::halfedges_around_face(m.halfedge(f), m)) edges[static_cast<size_t>(k++)] = h;
            auto length = [&](Mesh::Halfedge_index h) {
                return CGAL::squared_distance(m.point(m.source(h)), m.point(m.target(h)));
            };
            std::sort(edges.begin(), edges.end(), [&](auto a, auto b) { return length(a) < length(b); });
            const auto p = corners(f);
            bool done = false;
            if (AngleRangeDeg(p[0], p[1], p[2]).second > kCapAngleForFlipDeg) {
                // A cap: flip its longest edge towards the far corner of the face beyond.
                const auto h = edges[2];
                const auto o = m.opposite(h);
                if (!m.is_border(o)) {
                    const auto c = m.target(m.next(h)), d = m.target(m.next(o));
                    if (c != d && m.halfedge(c, d) == Mesh::null_halfedge()) {
                        const Point& a = m.point(m.source(h));
                        const Point& b = m.point(m.target(h));
                        const Point& pc = m.point(c);
                        const Point& pd = m.point(d);
                        const K::Vector_3 n0 = FaceNormal(m, f), n1 = FaceNormal(m, m.face(o));
                        // The new faces (c, a, d) and (d, b, c), wound as the old ones.
                        const K::Vector_3 m0 = CGAL::cross_product(a - pc, pd - pc);
                        const K::Vector_3 m1 = CGAL::cross_product(b - pd, pc - pd);
                        const double old = std::min(smallest(f), smallest(m.face(o)));
                        const double now = std::min(SmallestAngleDeg(pc, a, pd), SmallestAngleDeg(pd, b, pc));
                        const K::Vector_3 n = n0 + n1;
                        if (now > old && m0 * n > 0.0 && m1 * n > 0.0 && NearInput(tree, pc, a, pd, tolerance) &&
                            NearInput(tree, pd, b, pc, tolerance)) {
                            CGAL::Euler::flip_edge(h, m);
                            done = true;
                        }
                    }
                }
            }
            if (!done) {
                // A needle: its shortest edge collapsed into either end.
                const auto e = edges[0];
                for (auto h : {e, m.opposite(e)}) {
                    if (!CGAL::Euler::does_satisfy_link_condition(m.edge(h), m)) break;
                    if (m.is_border(m.edge(h))) break;
                    const double old = std::min(worstAround(m.source(h)), worstAround(m.target(h)));
                    collapsed(h, after, before);
                    bool ok = true;
                    double now = 180.0;
                    for (size_t i = 0; ok && i < after.size(); ++i) {
                        const auto& q = after[i];
                        const K::Vector_3 n = CGAL::cross_product(q[1] - q[0], q[2] - q[0]);
                        ok = n * before[i] > 0.0 && NearInput(tree, q[0], q[1], q[2], tolerance);
                        now = std::min(now, SmallestAngleDeg(q[0], q[1], q[2]));
                    }
                    if (!ok || !(now > old)) continue;
                    const Point to = m.point(m.target(h));
                    const auto kept = CGAL::Euler::collapse_edge(m.edge(h), m);
                    m.point(kept) = to;
                    done = true;
                    break;
                }
            }
            changed = changed || done;
        }
        if (!changed) break;
    }
    m.collect_garbage();
}

// A remeshed vertex beside a crease can sit off the input by most of the envelope or more:
// one farther off than the chord balance ever moves a vertex goes to its closest point of
// the input, when no face around it turns over.
constexpr double kSnapFraction = 0.6;
static_assert(kSnapFraction > kLargestBalance, "the chord balance's moves are kept");
// Moves v to q unless one of its faces would turn over; true when it moved.
bool MoveUnlessTurning(Mesh& m, Mesh::Vertex_index v, const Point& q) {
    const Point p = m.point(v);
    std::vector<K::Vector_3> before;
    for (auto f : CGAL::faces_around_target(m.halfedge(v), m)) before.push_back(FaceNormal(m, f));
    m.point(v) = q;
    size_t i = 0;
    bool turned = false;
    for (auto f : CGAL::faces_around_target(m.halfedge(v), m)) {
        const K::Vector_3 n = FaceNormal(m, f);
        turned = turned || !(n * before[i++] > 0.0);
    }
    if (turned) m.point(v) = p;
    return !turned;
}

void SnapToInput(Mesh& m, const InputTree& tree, double envelope) {
    const double limit = (kSnapFraction * envelope) * (kSnapFraction * envelope);
    for (auto v : m.vertices()) {
        const Point p = m.point(v);
        const Point q = tree.closest_point(p);
        if (CGAL::squared_distance(p, q) > limit) MoveUnlessTurning(m, v, q);
    }
}

// A face within `tolerance` of the input at its centre and edge midpoints and, `dense`, at
// the centres of the corner triangles of its midpoint split (the volume mesher's splits of a
// boundary face make new edges there).
bool FaceNearInput(const InputTree& tree, const Point& a, const Point& b, const Point& c, double tolerance, bool dense) {
    if (!NearInput(tree, a, b, c, tolerance)) return false;
    if (!dense) return true;
    for (const Point& q : {CGAL::barycenter(a, 4.0, b, 1.0, c, 1.0), CGAL::barycenter(a, 1.0, b, 4.0, c, 1.0),
                           CGAL::barycenter(a, 1.0, b, 1.0, c, 4.0)}) {
        if (!WithinReach(tree, q, tolerance)) return false;
    }
    return true;
}

// Every face of the remeshed surface within the envelope of the input, at its corners,
// centre and edge midpoints: a global volume test passes a local collapse.
bool WithinEnvelope(const Mesh& m, const InputTree& tree, double envelope, bool dense = false) {
    for (auto v : m.vertices()) {
        if (!WithinReach(tree, m.point(v), envelope)) return false;
    }
    for (auto f : m.faces()) {
        const auto h = m.halfedge(f);
        if (!FaceNearInput(tree, m.point(m.source(h)), m.point(m.target(h)), m.point(m.target(m.next(h))), envelope, dense)) {
            return false;
        }
    }
    return true;
}

// Where a remeshing still strays: points beyond the envelope go onto the input, and the
// chords that stray from it are split, the new point put on the input, round after round.
// A move that makes the surface pass through itself is undone (a point pulled across a
// narrow rim onto the far side of it).
constexpr int kPullRounds = 8;
constexpr double kPullFraction = 0.8;
void PullToEnvelope(Mesh& m, const InputTree& tree, double envelope) {
    std::vector<std::pair<Mesh::Vertex_index, Point>> moved;  // each with where it was
    auto pull = [&](Mesh::Vertex_index v) {
        const Point p = m.point(v);
        // Onto the input, else (a face would turn over) only just within reach of it.
        const Point q = tree.closest_point(p);
        const double d = std::sqrt(CGAL::squared_distance(p, q));
        for (double reach : {0.0, 0.5, 0.9}) {
            if (reach * envelope >= d) break;
            if (MoveUnlessTurning(m, v, q + (reach * envelope / d) * (p - q))) {
                moved.push_back({v, p});
                return;
            }
        }
    };
    auto untangle = [&] {
        for (int pass = 0; pass < kPullRounds && !moved.empty(); ++pass) {
            std::vector<std::pair<Mesh::Face_index, Mesh::Face_index>> pairs;
            PMP::self_intersections(m, std::back_inserter(pairs), PMP::parameters::geom_traits(QuickSeparation()));
            if (pairs.empty()) break;
            std::vector<char> crossing(m.number_of_vertices() + m.number_of_removed_vertices(), 0);
            for (const auto& pair : pairs) {
                for (auto f : {pair.first, pair.second}) {
                    for (auto w : CGAL::vertices_around_face(m.halfedge(f), m)) crossing[w.idx()] = 1;
                }
            }
            size_t kept = 0;
            for (const auto& [v, p] : moved) {
                if (crossing[v.idx()]) {
                    m.point(v) = p;
                } else {
                    moved[kept++] = {v, p};
                }
            }
            if (kept == moved.size()) break;
            moved.resize(kept);
        }
        moved.clear();
    };
    for (auto v : m.vertices()) {
        if (!WithinReach(tree, m.point(v), envelope)) pull(v);
    }
    untangle();
    size_t fewest = SIZE_MAX;
    int stale = 0;  // rounds since the fewest
    for (int round = 0; round < kPullRounds; ++round) {
        std::vector<Mesh::Edge_index> far;
        std::vector<char> marked(m.number_of_edges() + m.number_of_removed_edges(), 0);
        auto mark = [&](Mesh::Halfedge_index h) {
            if (!marked[m.edge(h).idx()]) {
                marked[m.edge(h).idx()] = 1;
                far.push_back(m.edge(h));
            }
        };
        for (auto f : m.faces()) {
            Mesh::Halfedge_index longest = m.halfedge(f);
            double best = -1.0;
            for (auto h : CGAL::halfedges_around_face(m.halfedge(f), m)) {
                const Point& a = m.point(m.source(h));
                const Point& b = m.point(m.target(h));
                if (!WithinReach(tree, CGAL::midpoint(a, b), envelope)) mark(h);
                const double l = CGAL::squared_distance(a, b);
                if (l > best) {
                    best = l;
                    longest = h;
                }
            }
            const auto h = m.halfedge(f);
            if (!FaceNearInput(tree, m.point(m.source(h)), m.point(m.target(h)), m.point(m.target(m.next(h))), envelope,
                               true)) {
                mark(longest);
            }
        }
        // Splits that no longer gain on the strays (a rim narrower than the faces round it) stop.
        if (far.empty()) return;
        if (far.size() < fewest) {
            fewest = far.size();
            stale = 0;
        } else if (++stale == 2) {
            return;
        }
        for (auto e : far) {
            const auto h = m.halfedge(e);
            const double l = std::sqrt(CGAL::squared_distance(m.point(m.source(h)), m.point(m.target(h))));
            const size_t before = m.number_of_vertices() + m.number_of_removed_vertices();
            PMP::split_long_edges(std::vector<Mesh::Edge_index>{e}, 0.75 * l, m);
            for (size_t i = before; i < m.number_of_vertices() + m.number_of_removed_vertices(); ++i) {
                pull(Mesh::Vertex_index(static_cast<Mesh::size_type>(i)));
            }
        }
        untangle();
    }
}

InputTree TreeOf(const Mesh& m) {
    InputTree tree(faces(m).first, faces(m).second, m);
    tree.accelerate_distance_queries();
    return tree;
}

// Each triangle of the soup on its own, for distances to it: any soup is such a mesh.
Mesh SoupMesh(const double* xyz, int vertexCount, const int* triangles, int triangleCount) {
    Mesh soup;
    for (int t = 0; t < triangleCount; ++t) {
        Mesh::Vertex_index v[3];
        for (int c = 0; c < 3; ++c) {
            const int i = std::clamp(triangles[3 * t + c], 0, vertexCount - 1);
            v[c] = soup.add_vertex(Point(xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]));
        }
        if (!CGAL::collinear(soup.point(v[0]), soup.point(v[1]), soup.point(v[2]))) soup.add_face(v[0], v[1], v[2]);
    }
    return soup;
}

// A patch wholly inside one other patch and narrower than the envelope (a tessellation's
// stray facet, turned past the feature angle within a fillet) is no feature: it joins its
// surroundings, or its creases pin the remeshing to a speck it cannot mesh round.
// Returns the number of patches left, renumbered from 0.
int AbsorbSpecks(const Mesh& m, SharpMap& sharp, PatchMap& patch, int patches, double envelope) {
    const size_t n = static_cast<size_t>(patches);
    std::vector<double> area(n, 0.0), rim(n, 0.0);
    std::vector<int> around(n, -1);  // the one patch beyond the rim; -2 when several
    for (auto f : m.faces()) area[static_cast<size_t>(patch[f])] += 0.5 * std::sqrt(FaceNormal(m, f).squared_length());
    for (auto h : m.halfedges()) {
        if (m.is_border(h) || m.is_border(m.opposite(h))) continue;
        const int p = patch[m.face(h)], q = patch[m.face(m.opposite(h))];
        if (p == q) continue;
        rim[static_cast<size_t>(p)] += std::sqrt(CGAL::squared_distance(m.point(m.source(h)), m.point(m.target(h))));
        int& a = around[static_cast<size_t>(p)];
        a = a == -1 || a == q ? q : -2;
    }
    std::vector<int> into(n);
    for (size_t p = 0; p < n; ++p) {
        into[p] = static_cast<int>(p);
        // 2 area / rim: the inradius of a triangle.
        if (around[p] >= 0 && rim[p] > 0.0 && 2.0 * area[p] / rim[p] < envelope) into[p] = around[p];
    }
    // Two specks that only border each other are a whole piece: they stay.
    for (size_t p = 0; p < n; ++p) {
        if (into[static_cast<size_t>(into[p])] != into[p]) into[p] = static_cast<int>(p);
    }
    std::vector<int> number(n, -1);
    int next = 0;
    for (size_t p = 0; p < n; ++p) {
        if (into[p] == static_cast<int>(p)) number[p] = next++;
    }
    if (next == patches) return patches;
    for (auto e : m.edges()) {
        const auto h = m.halfedge(e);
        if (m.is_border(h) || m.is_border(m.opposite(h))) continue;
        const int p = patch[m.face(h)], q = patch[m.face(m.opposite(h))];
        if (p != q && into[static_cast<size_t>(p)] == into[static_cast<size_t>(q)]) sharp[e] = false;
    }
    for (auto f : m.faces()) patch[f] = number[static_cast<size_t>(into[static_cast<size_t>(patch[f])])];
    return next;
}

// Remeshes patch by patch: a flat patch is retriangulated in its plane within its
// creases, so it keeps its shape whatever the size; a curved patch is remeshed at a
// size its curvature allows within the envelope. The curved patches are remeshed
// apart from the flat ones: a boolean's flat faces come as long fans, and the
// remeshing's vertex normals, taken over the whole mesh, are very slow on them.
// False, leaving `m` as it was, when the patches do not join into one closed surface or
// the result strays from `input` (from `m` when null) by more than the envelope; a closed
// result that strays or passes through itself goes to `strayed` when that is empty. `caps`,
// when given, bounds the curved faces' sizes by face index.
bool RemeshPatchwise(Mesh& m, const InputTree* input, double edge, double envelope, int finer, Grading grading,
                     const std::vector<double>* caps, Mesh& strayed) {
    // On the target edge's size steps, so that the curvature's sizes and the walls' agree.
    if (grading.Active(edge)) grading.coarseEdge = OnSizeSteps(grading.coarseEdge, edge);
    const InputTree tree = TreeOf(m);
    const InputTree& reference = input != nullptr ? *input : tree;
    Mesh work = m;
    SharpMap sharp = work.add_property_map<Mesh::Edge_index, bool>("e:sharp", false).first;
    PatchMap patch = work.add_property_map<Mesh::Face_index, int>("f:patch", -1).first;
    const int patches = AbsorbSpecks(
        work, sharp, patch,
        static_cast<int>(PMP::sharp_edges_segmentation(work, kFeatureAngleDeg, sharp, patch, PMP::parameters::first_index(0))),
        envelope);
    const bool graded = grading.Active(edge);
    std::vector<PatchInfo> info =
        ClassifyPatches(work, sharp, patch, patches, graded ? grading.coarseEdge : edge, envelope, finer);
    // Graded or capped, each curved face's own edge (its patch's curvature allows no more);
    // else its patch's.
    const bool perFace = graded || caps != nullptr;
    std::vector<double> local;
    if (graded) {
        const std::vector<double> thickness = FaceThickness(work);
        const std::vector<double> width = PatchWidths(work, patch, patches);
        const std::vector<double> wall = WallEdges(work, patch, patches, edge, grading, thickness, width);
        for (size_t p = 0; p < info.size(); ++p) {
            if (info[p].flat) info[p].size = std::min(info[p].size, wall[p]);
        }
        local = LocalWallEdges(work, patch, edge, grading, thickness, width);
        for (auto f : work.faces()) local[f.idx()] = std::min(local[f.idx()], info[static_cast<size_t>(patch[f])].size);
    } else if (caps != nullptr) {
        local.assign(caps->size(), 0.0);
        for (auto f : work.faces()) local[f.idx()] = info[static_cast<size_t>(patch[f])].size;
    }
    if (caps != nullptr) {
        for (auto f : work.faces()) local[f.idx()] = std::min(local[f.idx()], (*caps)[f.idx()]);
    }
    auto sizeOf = [&](Mesh::Face_index f) {
        return perFace ? local[f.idx()] : info[static_cast<size_t>(patch[f])].size;
    };
    auto isFlat = [&](Mesh::Face_index f) { return info[static_cast<size_t>(patch[f])].flat; };
    const size_t nv = work.number_of_vertices();
    if (std::none_of(info.begin(), info.end(), [](const PatchInfo& p) { return p.flat; })) {
        // All curved at one size (a sphere, a blob): one remeshing, no copying.
        const double size = work.number_of_faces() == 0 ? edge : sizeOf(*work.faces().begin());
        const auto faceRange = work.faces();
        if (std::all_of(faceRange.begin(), faceRange.end(), [&](Mesh::Face_index f) { return sizeOf(f) == size; })) {
            work.remove_property_map(sharp);
            work.remove_property_map(patch);
            Remesh(work, size);
            BalanceChords(work, envelope, [](Mesh::Vertex_index) { return false; });
            SnapToInput(work, tree, envelope);
            MendSlivers(work, tree, kSliverTolerance * envelope);
            if (SelfIntersects(work) || !WithinEnvelope(work, reference, envelope)) return false;
            m = std::move(work);
            return true;
        }
    }

    std::vector<char> curved(nv, 0);
    std::vector<int> creaseDegree(nv, 0);
    for (auto f : work.faces()) {
        if (isFlat(f)) continue;
        for (auto w : CGAL::vertices_around_face(work.halfedge(f), work)) curved[w.idx()] = 1;
    }
    for (auto e : work.edges()) {
        if (!sharp[e]) continue;
        ++creaseDegree[work.source(work.halfedge(e)).idx()];
        ++creaseDegree[work.target(work.halfedge(e)).idx()];
    }
    // Flat patches bordering each curved patch.
    std::vector<std::vector<int>> flatBeside(static_cast<size_t>(patches));
    for (auto e : work.edges()) {
        const auto h = work.halfedge(e);
        const auto f = work.face(h), g = work.face(work.opposite(h));
        if (isFlat(f) == isFlat(g)) continue;
        const int c = isFlat(f) ? patch[g] : patch[f];
        const int p = isFlat(f) ? patch[f] : patch[g];
        auto& list = flatBeside[static_cast<size_t>(c)];
        if (std::find(list.begin(), list.end(), p) == list.end()) list.push_back(p);
    }

    // The soup's points: the input's first, then what the remeshing and the 2D mesher add.
    std::vector<Point> points;
    points.reserve(nv);
    for (auto w : work.vertices()) points.push_back(work.point(w));
    std::vector<std::array<int, 3>> curvedTris;

    // Curved patches on their own, coarsest first, their creases split to the finer
    // side's size; crease corners stay.
    Mesh bent;
    std::vector<int> soupOf;  // bent vertex -> soup index
    {
        std::vector<int> local(nv, -1);
        std::vector<Point> bentPoints;
        std::vector<std::array<size_t, 3>> bentFaces;
        std::vector<int> bentPatch;
        std::vector<double> bentSize;
        for (auto f : work.faces()) {
            if (isFlat(f)) continue;
            bentSize.push_back(sizeOf(f));
            std::array<size_t, 3> t;
            int k = 0;
            for (auto w : CGAL::vertices_around_face(work.halfedge(f), work)) {
                int& slot = local[w.idx()];
                if (slot < 0) {
                    slot = static_cast<int>(bentPoints.size());
                    bentPoints.push_back(work.point(w));
                    soupOf.push_back(static_cast<int>(w.idx()));
                }
                t[static_cast<size_t>(k++)] = static_cast<size_t>(slot);
            }
            bentFaces.push_back(t);
            bentPatch.push_back(patch[f]);
        }
        if (!bentFaces.empty()) {
            if (!PMP::is_polygon_soup_a_polygon_mesh(bentFaces)) return false;
            PMP::polygon_soup_to_polygon_mesh(bentPoints, bentFaces, bent);
        }
        auto bentSharp = bent.add_property_map<Mesh::Edge_index, bool>("e:sharp", false).first;
        auto bentPatchMap = bent.add_property_map<Mesh::Face_index, int>("f:patch", -1).first;
        auto corner = bent.add_property_map<Mesh::Vertex_index, bool>("v:corner", false).first;
        auto soupId = bent.add_property_map<Mesh::Vertex_index, int>("v:soup", -1).first;
        // polygon_soup_to_polygon_mesh keeps the order of points and faces.
        for (auto f : bent.faces()) bentPatchMap[f] = bentPatch[f.idx()];
        for (auto w : bent.vertices()) {
            soupId[w] = soupOf[w.idx()];
            corner[w] = creaseDegree[static_cast<size_t>(soupOf[w.idx()])] > 2;
        }
        for (auto e : bent.edges()) {
            const auto h = bent.halfedge(e);
            bentSharp[e] = bent.is_border(e) ||
                           bentPatchMap[bent.face(h)] != bentPatchMap[bent.face(bent.opposite(h))];
            if (!bentSharp[e]) {
                // Sharp within one patch: look it up in the whole mesh.
                const auto a = Mesh::Vertex_index(static_cast<Mesh::size_type>(soupId[bent.source(h)]));
                const auto b = Mesh::Vertex_index(static_cast<Mesh::size_type>(soupId[bent.target(h)]));
                const auto wh = work.halfedge(a, b);
                bentSharp[e] = wh != Mesh::null_halfedge() && sharp[work.edge(wh)];
            }
        }
        std::map<double, std::vector<Mesh::Edge_index>> creases;
        for (auto e : bent.edges()) {
            if (!bentSharp[e]) continue;
            double s = 1e300;
            for (auto h : {bent.halfedge(e), bent.opposite(bent.halfedge(e))}) {
                if (!bent.is_border(h)) s = std::min(s, bentSize[bent.face(h).idx()]);
            }
            creases[s].push_back(e);
        }
        // Sized face by face, a face's size is that of the input face nearest its centre: the
        // remeshing makes new faces.
        Mesh bentInput;
        std::unique_ptr<InputTree> bentTree;
        if (perFace) {
            bentInput = bent;
            bentTree = std::make_unique<InputTree>(faces(bentInput).first, faces(bentInput).second, bentInput);
            bentTree->accelerate_distance_queries();
        }
        auto bentSizeOf = [&](Mesh::Face_index f) {
            if (!perFace) return info[static_cast<size_t>(bentPatchMap[f])].size;
            const auto h = bent.halfedge(f);
            const Point c =
                CGAL::centroid(bent.point(bent.source(h)), bent.point(bent.target(h)), bent.point(bent.target(bent.next(h))));
            return bentSize[bentTree->closest_point_and_primitive(c).second.idx()];
        };
        for (auto& [s, list] : creases) {
            PMP::split_long_edges(list, s, bent, PMP::parameters::edge_is_constrained_map(bentSharp));
        }
        if (!FillPatches(bent, bentSharp, bentPatchMap)) return false;
        std::vector<double> steps = bentSize;
        std::sort(steps.begin(), steps.end(), std::greater<double>());
        steps.erase(std::unique(steps.begin(), steps.end()), steps.end());
        // The faces cut from an input face keep its size (asking the input again for each
        // would cost a search among its long faces).
        std::unordered_map<Mesh::size_type, double> cutSize;
        {
            std::unordered_map<Mesh::size_type, double> before;
            const auto made = SplitVeryLongEdgesEvenly(bent, bentSharp, bentPatchMap, [&](Mesh::Edge_index e) {
                double size = 1e300;
                for (auto h : {bent.halfedge(e), bent.opposite(bent.halfedge(e))}) {
                    if (bent.is_border(h)) continue;
                    const auto f = bent.face(h);
                    auto it = before.find(f.idx());
                    if (it == before.end()) it = before.emplace(f.idx(), bentSizeOf(f)).first;
                    size = std::min(size, it->second);
                }
                return size < 1e300 ? size : 0.0;
            });
            for (auto [f, from] : made) {
                auto it = before.find(from.idx());
                cutSize[f.idx()] = it != before.end() ? it->second : bentSizeOf(from);
            }
        }
        for (double s : steps) {
            std::vector<Mesh::Face_index> list;
            for (auto f : bent.faces()) {
                const auto cut = cutSize.find(f.idx());
                if ((cut != cutSize.end() ? cut->second : bentSizeOf(f)) == s) list.push_back(f);
            }
            if (list.empty()) continue;
            // Creases may be split and collapsed, their vertices staying on the crease
            // lines: fixed short crease edges beside long new ones make slivers.
            const int iterations = cutSize.empty() ? kRemeshIterations : kCutRemeshIterations;
            PMP::isotropic_remeshing(list, s, bent,
                                     PMP::parameters::number_of_iterations(iterations)
                                         .protect_constraints(false)
                                         .collapse_constraints(true)
                                         .relax_constraints(false)
                                         .edge_is_constrained_map(bentSharp)
                                         .vertex_is_constrained_map(corner)
                                         .face_patch_map(bentPatchMap));
            // Their indices may now name new faces.
            for (auto f : list) cutSize.erase(f.idx());
            if (!FillPatches(bent, bentSharp, bentPatchMap)) return false;
        }
        bent.collect_garbage();
        BalanceChords(bent, envelope, [&](Mesh::Vertex_index v) {
            for (auto h : CGAL::halfedges_around_target(bent.halfedge(v), bent)) {
                if (bentSharp[bent.edge(h)]) return true;
            }
            return false;
        });
        // Stray vertices go back onto the input's curved patches, the ones they follow.
        std::vector<Mesh::Face_index> curvedFaces;
        for (auto f : m.faces()) {
            if (!isFlat(f)) curvedFaces.push_back(f);
        }
        if (!curvedFaces.empty()) {
            InputTree curvedTree(curvedFaces.begin(), curvedFaces.end(), m);
            curvedTree.accelerate_distance_queries();
            SnapToInput(bent, curvedTree, envelope);
        }
        soupOf.assign(bent.number_of_vertices(), -1);
        for (auto w : bent.vertices()) {
            int id = soupId[w];
            if (id < 0) {
                id = static_cast<int>(points.size());
                points.push_back(bent.point(w));
            }
            soupOf[w.idx()] = id;
        }
        for (auto f : bent.faces()) {
            std::array<int, 3> t;
            int k = 0;
            for (auto w : CGAL::vertices_around_face(bent.halfedge(f), bent)) t[static_cast<size_t>(k++)] = soupOf[w.idx()];
            curvedTris.push_back(t);
        }
    }

    // Flat patches keep of the old surface only their crease corners; corners where a
    // straight crease runs on between two flat patches go too.
    std::vector<char> kept(nv, 0);
    for (auto w : work.vertices()) {
        const size_t i = w.idx();
        if (curved[i] || (creaseDegree[i] > 0 && creaseDegree[i] != 2)) {
            kept[i] = 1;
            continue;
        }
        if (creaseDegree[i] == 0) continue;
        std::vector<Point> ends;
        for (auto h : CGAL::halfedges_around_target(work.halfedge(w), work)) {
            if (sharp[work.edge(h)]) ends.push_back(work.point(work.source(h)));
        }
        const K::Line_3 line(ends[0], ends[1]);
        kept[i] = ends[0] == ends[1] || CGAL::squared_distance(line, work.point(w)) >
                                            (kFlatTolerance * envelope) * (kFlatTolerance * envelope);
    }
    std::vector<Chain> chains;
    std::vector<char> walked(work.number_of_edges(), 0);
    for (auto h : work.halfedges()) {
        if (!sharp[work.edge(h)] || walked[work.edge(h).idx()] || !kept[work.source(h).idx()]) continue;
        if (!isFlat(work.face(h)) || !isFlat(work.face(work.opposite(h)))) continue;
        Chain chain;
        chain.side[0] = patch[work.face(h)];
        chain.side[1] = patch[work.face(work.opposite(h))];
        chain.points.push_back(static_cast<int>(work.source(h).idx()));
        Mesh::Halfedge_index at = h;
        for (size_t guard = 0;; ++guard) {
            if (guard > nv) return false;
            walked[work.edge(at).idx()] = 1;
            const auto to = work.target(at);
            if (kept[to.idx()]) break;
            Mesh::Halfedge_index next;
            bool found = false;
            for (auto g : CGAL::halfedges_around_source(to, work)) {
                if (sharp[work.edge(g)] && work.edge(g) != work.edge(at)) {
                    next = g;
                    found = true;
                }
            }
            if (!found) return false;
            at = next;
        }
        // Between two flat patches the chain is straight: points at the finer side's size.
        const int last = static_cast<int>(work.target(at).idx());
        const Point a = points[static_cast<size_t>(chain.points.front())];
        const Point b = points[static_cast<size_t>(last)];
        const double size =
            std::min(info[static_cast<size_t>(chain.side[0])].size, info[static_cast<size_t>(chain.side[1])].size);
        const int pieces = std::max(1, static_cast<int>(std::ceil(std::sqrt(CGAL::squared_distance(a, b)) / size)));
        for (int k = 1; k < pieces; ++k) {
            chain.points.push_back(static_cast<int>(points.size()));
            points.push_back(a + (static_cast<double>(k) / pieces) * (b - a));
        }
        chain.points.push_back(last);
        chains.push_back(std::move(chain));
    }
    // Between a flat and a curved patch: the remeshed curved patch's border edges, each
    // given to the flat neighbour whose plane holds it.
    {
        auto bentPatchMap = bent.property_map<Mesh::Face_index, int>("f:patch").first;
        for (auto h : bent.halfedges()) {
            if (!bent.is_border(bent.opposite(h))) continue;
            const Point& a = bent.point(bent.source(h));
            const Point& b = bent.point(bent.target(h));
            int side = -1;
            for (int p : flatBeside[static_cast<size_t>(bentPatchMap[bent.face(h)])]) {
                const PatchInfo& q = info[static_cast<size_t>(p)];
                if (std::abs((a - q.origin) * q.normal) <= kFlatTolerance * envelope &&
                    std::abs((b - q.origin) * q.normal) <= kFlatTolerance * envelope) {
                    side = p;
                    break;
                }
            }
            if (side < 0) return false;
            Chain chain;
            chain.side[0] = side;
            chain.points = {soupOf[bent.source(h).idx()], soupOf[bent.target(h).idx()]};
            chains.push_back(std::move(chain));
        }
    }

    // Every flat patch meshed until no mesher puts a new point on a shared crease.
    std::vector<std::vector<int>> chainsOf(static_cast<size_t>(patches));
    for (size_t c = 0; c < chains.size(); ++c) {
        for (int side : chains[c].side) {
            if (side >= 0) chainsOf[static_cast<size_t>(side)].push_back(static_cast<int>(c));
        }
    }
    std::vector<FlatResult> flat(static_cast<size_t>(patches));
    std::vector<int> queue;
    std::vector<char> queued(static_cast<size_t>(patches), 0);
    for (int p = 0; p < patches; ++p) {
        if (info[static_cast<size_t>(p)].flat) {
            queue.push_back(p);
            queued[static_cast<size_t>(p)] = 1;
        }
    }
    size_t budget = 20 * queue.size() + 100;
    std::vector<int> grown;
    for (size_t next = 0; next < queue.size(); ++next) {
        if (budget-- == 0) return false;
        const int p = queue[next];
        queued[static_cast<size_t>(p)] = 0;
        if (!MeshFlatPatch(info[static_cast<size_t>(p)], chainsOf[static_cast<size_t>(p)], chains, points,
                           flat[static_cast<size_t>(p)], grown)) {
            return false;
        }
        for (int c : grown) {
            for (int side : chains[static_cast<size_t>(c)].side) {
                if (side >= 0 && !queued[static_cast<size_t>(side)]) {
                    queue.push_back(side);
                    queued[static_cast<size_t>(side)] = 1;
                }
            }
        }
    }

    // The soup: curved faces (split where a flat neighbour added crease points) and the
    // flat patches' triangles.
    std::map<std::pair<int, int>, std::vector<int>> extra;
    for (const Chain& c : chains) {
        if (c.points.size() <= 2 || c.side[1] >= 0) continue;
        std::vector<int> inner(c.points.begin() + 1, c.points.end() - 1);
        int a = c.points.front(), b = c.points.back();
        if (a > b) {
            std::swap(a, b);
            std::reverse(inner.begin(), inner.end());
        }
        extra[{a, b}] = inner;
    }
    std::vector<std::array<int, 3>> tris;
    for (const auto& t : curvedTris) SplitTriangle(t[0], t[1], t[2], extra, tris);
    for (FlatResult& r : flat) {
        const int base = static_cast<int>(points.size());
        points.insert(points.end(), r.interior.begin(), r.interior.end());
        for (auto t : r.tris) {
            for (int& id : t) {
                if (id < 0) id = base - 1 - id;
            }
            tris.push_back(t);
        }
    }
    // Only the points the triangles use.
    std::vector<int> id(points.size(), -1);
    std::vector<Point> used;
    std::vector<std::array<size_t, 3>> faces;
    faces.reserve(tris.size());
    for (const auto& t : tris) {
        std::array<size_t, 3> face;
        for (int k = 0; k < 3; ++k) {
            int& slot = id[static_cast<size_t>(t[static_cast<size_t>(k)])];
            if (slot < 0) {
                slot = static_cast<int>(used.size());
                used.push_back(points[static_cast<size_t>(t[static_cast<size_t>(k)])]);
            }
            face[static_cast<size_t>(k)] = static_cast<size_t>(slot);
        }
        faces.push_back(face);
    }
    if (!PMP::is_polygon_soup_a_polygon_mesh(faces)) return false;
    Mesh result;
    PMP::polygon_soup_to_polygon_mesh(used, faces, result);
    if (!CGAL::is_closed(result)) return false;
    MendSlivers(result, tree, kSliverTolerance * envelope);
    // Flat patches can stray too where they meet curved ones (graded, on the screw's sprue).
    if (SelfIntersects(result) || !WithinEnvelope(result, reference, envelope)) {
        if (strayed.is_empty()) strayed = std::move(result);
        return false;
    }
    m = std::move(result);
    return true;
}

// Finer sizes where a remeshing strayed from the input (cut across a rim rounded more tightly
// than its patch's size allows): the input face nearest each sample beyond the envelope takes
// half the longest edge of the remeshed face there, growing away as graded sizes do, on the
// target edge's size steps, never below two envelopes. `caps` by face index of `m`; false when
// no cap became finer.
bool RefineWhereStrayed(const Mesh& m, const InputTree& own, const Mesh& strayed, const InputTree& reference,
                        double edge, double envelope, std::vector<double>& caps) {
    const double smallest = OnSizeSteps(std::max(edge / 32.0, 2.0 * envelope), edge) * kSizeStep;
    bool finer = false;
    const std::vector<double> before = caps;
    // The input face nearest q takes half the longest edge of strayed face f; straying again
    // where it was made finer, finer still.
    auto seed = [&](Mesh::Face_index f, const Point& q) {
        const auto h = strayed.halfedge(f);
        const Point& a = strayed.point(strayed.source(h));
        const Point& b = strayed.point(strayed.target(h));
        const Point& c = strayed.point(strayed.target(strayed.next(h)));
        const double longest = std::sqrt(std::max(
            {CGAL::squared_distance(a, b), CGAL::squared_distance(b, c), CGAL::squared_distance(c, a)}));
        const auto near = own.closest_point_and_primitive(q).second.idx();
        const double size =
            std::max(OnSizeSteps(std::min(0.5 * longest, before[near] / (kSizeStep * kSizeStep)), edge), smallest);
        if (size < caps[near]) {
            finer = true;
            caps[near] = size;
        }
    };
    for (auto f : strayed.faces()) {
        const auto h = strayed.halfedge(f);
        const Point& a = strayed.point(strayed.source(h));
        const Point& b = strayed.point(strayed.target(h));
        const Point& c = strayed.point(strayed.target(strayed.next(h)));
        for (const Point& q : {a, CGAL::centroid(a, b, c), CGAL::midpoint(a, b), CGAL::midpoint(b, c), CGAL::midpoint(c, a)}) {
            if (!WithinReach(reference, q, envelope)) seed(f, q);
        }
    }
    // Where it passes through itself, another size there seldom folds the same way.
    std::vector<std::pair<Mesh::Face_index, Mesh::Face_index>> pairs;
    PMP::self_intersections(strayed, std::back_inserter(pairs), PMP::parameters::geom_traits(QuickSeparation()));
    for (const auto& pair : pairs) {
        for (auto f : {pair.first, pair.second}) {
            const auto h = strayed.halfedge(f);
            seed(f, CGAL::centroid(strayed.point(strayed.source(h)), strayed.point(strayed.target(h)),
                                   strayed.point(strayed.target(strayed.next(h)))));
        }
    }
    if (!finer) return false;
    LimitGrowth(m, caps, kRefineGrowth);
    for (double& v : caps) {
        if (v < 1e300) v = std::max(OnSizeSteps(v, edge), smallest);
    }
    return true;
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

// A tessellator can fold a face's edge triangle back over its flat neighbour: an inner
// node of the curved face lies on the neighbour's plane beyond the chord both faces use
// (cornetta's drafted walls). The two triangles then lie in one plane, wound against each
// other, and their fans touch through the wall. Where the apex of the smaller one lies
// within `tolerance` of the larger one's plane and inside it, flipping the shared edge
// covers that area once, the same way.
void UnfoldFlatFolds(Mesh& m, double tolerance) {
    for (int round = 0; round < 4; ++round) {
        bool changed = false;
        for (auto e : m.edges()) {
            const auto h = m.halfedge(e), o = m.opposite(h);
            if (m.is_border(h) || m.is_border(o)) continue;
            const auto c = m.target(m.next(h)), d = m.target(m.next(o));
            if (c == d || m.halfedge(c, d) != Mesh::null_halfedge()) continue;
            const Point& a = m.point(m.source(h));
            const Point& b = m.point(m.target(h));
            const Point& pc = m.point(c);
            const Point& pd = m.point(d);
            const K::Vector_3 n1 = CGAL::cross_product(b - a, pc - a);  // a, b, c
            const K::Vector_3 n2 = CGAL::cross_product(a - b, pd - b);  // b, a, d
            if (!(n1 * n2 < 0.0)) continue;
            const bool firstLarger = n1.squared_length() > n2.squared_length();
            const K::Vector_3& large = firstLarger ? n1 : n2;
            const Point& apex = firstLarger ? pd : pc;
            const double length = std::sqrt(large.squared_length());
            if (!(length > 0.0) || !(std::abs((apex - a) * large) <= tolerance * length)) continue;
            // The flipped pair a, d, c and d, b, c wound as the larger triangle: the apex is inside it.
            if (!(CGAL::cross_product(pd - a, pc - a) * large > 0.0 && CGAL::cross_product(b - pd, pc - pd) * large > 0.0))
                continue;
            CGAL::Euler::flip_edge(h, m);
            changed = true;
        }
        if (!changed) break;
    }
}

// Welds and repairs the soup into a closed mesh within the envelope; empty on success,
// else the sentence saying why not. `snapped` is set when open edges were snapped together
// (the surface then moved).
std::string ClosedMesh(const double* xyz, int vertexCount, const int* triangles, int triangleCount, double envelope,
                       Mesh& mesh, bool& snapped) {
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
        snapped = true;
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

// A boolean's cuts leave needles (a facet split along a plane a few microns off its corner)
// and flat caps; the remeshing cannot collapse their rings into edges longer than 4/3 of its
// target, and the needles stay as slivers. Collapses are of edges shorter than the envelope
// only. False, leaving `m` as it was, where the result is open or passes through itself.
// `moved` is set when a needle went (its collapse moves the surface by up to the envelope).
bool RemoveNeedles(Mesh& m, double envelope, bool& moved) {
    Mesh cleaned = m;
    PMP::experimental::remove_almost_degenerate_faces(cleaned, std::cos(kCapAngleDeg * M_PI / 180.0), kNeedleRatio,
                                                      envelope);
    cleaned.collect_garbage();
    if (!CGAL::is_closed(cleaned) || SelfIntersects(cleaned)) return false;
    moved = moved || cleaned.number_of_faces() != m.number_of_faces();
    m = std::move(cleaned);
    return true;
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
                          double envelope, double edge, const Grading& grading, RepairedSurface& out) {
    out = RepairedSurface{};
    std::vector<Mesh> pieces;
    Mesh mesh;
    bool shifted = false;  // the repair moved the surface
    std::string why = ClosedMesh(xyz, vertexCount, triangles, triangleCount, envelope, mesh, shifted);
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
            if (!ClosedMesh(xyz, vertexCount, body.data(), static_cast<int>(body.size() / 3), envelope, piece, shifted)
                     .empty()) {
                return why;
            }
            std::vector<Mesh> parts;
            PMP::split_connected_components(piece, parts);
            for (Mesh& part : parts) pieces.push_back(std::move(part));
        }
    }
    // Remeshed, a piece is checked as its needles leave it: the check of a boolean's fans
    // costs as much as pairs of their boxes overlap, with the square of the drawing's fineness.
    std::vector<char> cleaned(pieces.size(), 0);
    for (size_t i = 0; i < pieces.size(); ++i) {
        Mesh& p = pieces[i];
        if (edge > 0.0 && RemoveNeedles(p, envelope, shifted)) {
            cleaned[i] = 1;
            if (!PMP::is_outward_oriented(p)) PMP::reverse_face_orientations(p);
            continue;
        }
        // Only where the piece passes through itself: elsewhere a fold's flip would change
        // remeshings that are well shaped as they are.
        if (SelfIntersects(p)) {
            UnfoldFlatFolds(p, envelope);
            if (SelfIntersects(p)) {
                return "The surface passes through itself (a piece of it intersects its own triangles); repair the "
                       "model so that it bounds one solid.";
            }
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
    std::vector<char> solidCleaned;
    std::map<int, std::vector<size_t>> members;
    for (size_t i = 0; i < n; ++i) members[groups.Find(static_cast<int>(i))].push_back(i);
    for (auto& [root, list] : members) {
        if (list.size() == 1) {
            solids.push_back(std::move(pieces[list[0]]));
            solidCleaned.push_back(cleaned[list[0]]);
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
        solidCleaned.push_back(0);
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
        if (edge > 0.0 && !solidCleaned[k]) RemoveNeedles(solids[k], envelope, shifted);
    }
    // Snapped cracks and collapsed needles moved the surface: a remeshing mended where it
    // strays is held to the input as given (built when needed: a boolean's long fans make
    // distances to it slow).
    Mesh soup;
    std::unique_ptr<InputTree> input;
    for (size_t k = 0; k < solids.size(); ++k) {
        Mesh& m = solids[k];
        // A curved patch's remeshing can fold where crease lines meet at a small angle;
        // another size there seldom folds the same way.
        bool remeshed = edge <= 0.0;
        Mesh strayed;
        int strayedFiner = 0;  // the attempt that strayed first
        for (int finer = 0; !remeshed && finer < kPatchwiseAttempts; ++finer) {
            if (strayed.is_empty()) strayedFiner = finer;
            remeshed = RemeshPatchwise(m, nullptr, edge, envelope, finer, grading, nullptr, strayed);
            if (!remeshed) ++out.remeshRetries;
        }
        if (!remeshed && !strayed.is_empty()) {
            // Closed and clear of itself but straying (cut across rims rounded more tightly than
            // its patches' sizes allow): pulled onto the input where it strays, else remeshed
            // finer there, a few times.
            const InputTree own = TreeOf(m);
            if (shifted && input == nullptr) {
                soup = SoupMesh(xyz, vertexCount, triangles, triangleCount);
                input = std::make_unique<InputTree>(TreeOf(soup));
            }
            const InputTree& reference = input != nullptr ? *input : own;
            std::vector<double> caps(m.number_of_faces() + m.number_of_removed_faces(), 1e300);
            for (int round = 0; !strayed.is_empty(); ++round) {
                Mesh pulled = strayed;
                // Short of the envelope: the volume mesher's splits of boundary faces make new
                // points between the checked ones.
                PullToEnvelope(pulled, reference, kPullFraction * envelope);
                MendSlivers(pulled, own, kSliverTolerance * envelope);
                // The remeshing crumples at a spot or two, seldom the same at another size:
                // smoothed or refilled there.
                if (SelfIntersects(pulled)) {
                    PMP::experimental::remove_self_intersections(faces(pulled), pulled);
                    pulled.collect_garbage();
                }
                if (!SelfIntersects(pulled) && WithinEnvelope(pulled, reference, envelope, true)) {
                    m = std::move(pulled);
                    remeshed = true;
                    break;
                }
                if (round == kRefineRounds || !RefineWhereStrayed(m, own, strayed, reference, edge, envelope, caps)) break;
                strayed.clear();
                remeshed = RemeshPatchwise(m, input.get(), edge, envelope, strayedFiner, grading, &caps, strayed);
                if (remeshed) break;
                ++out.remeshRetries;
            }
        }
        if (!remeshed) {
            // Patches that would not join again (a crease the 2D mesher could not settle,
            // a fold): one remeshing of the whole, which can fold where features are
            // closer than the edge, or cut across curves tighter than the edge allows
            // within the envelope (the volume then moves by more than an envelope-thick
            // layer): then a finer edge, and last the repaired surface as it is.
            const double volume = PMP::volume(m);
            const double allowed = envelope * PMP::area(m);
            double scale = 1.0;
            const InputTree tree = TreeOf(m);
            for (int attempt = 0; attempt < 3; ++attempt) {
                Mesh trial = m;
                Remesh(trial, scale * edge);
                SnapToInput(trial, tree, envelope);
                MendSlivers(trial, tree, kSliverTolerance * envelope);
                if (SelfIntersects(trial)) {
                    scale *= 0.5;
                } else {
                    const double moved = std::abs(PMP::volume(trial) - volume);
                    if (moved <= allowed) {
                        // Kept, as the volume holds; but said, when it strays from the input.
                        out.beyondEnvelope =
                            out.beyondEnvelope || !WithinEnvelope(trial, input != nullptr ? *input : tree, envelope);
                        m = std::move(trial);
                        break;
                    }
                    // A chord's deviation grows with the square of its length.
                    scale *= std::clamp(0.9 * std::sqrt(allowed / moved), 0.3, 0.9);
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
