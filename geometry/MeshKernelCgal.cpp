// The only translation unit that compiles CGAL's mesh processing (slow to build:
// keep it small). Operands arrive already welded and checked as closed, oriented
// solids; this file adds the self-intersection test, the booleans and the hull.

#include "geometry/MeshKernel.h"

#include <cstdint>
#include <exception>

#include <boost/iterator/function_output_iterator.hpp>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Polygon_mesh_processing/repair_degeneracies.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/convex_hull_3.h>

#include "geometry/MeshBooleans.h"

namespace PMP = CGAL::Polygon_mesh_processing;

namespace {

// Exact predicates with inexact constructions: corefinement still computes the
// intersection points exactly inside and rounds them only at the output, which our
// float records round again anyway. Measured against the exact-constructions kernel on
// chained flush, coplanar and oblique cases it failed nowhere the exact one succeeded,
// and it is 15-50 % faster on large spheres.
using FastKernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using BoolKernel = FastKernel;
using FastMesh = CGAL::Surface_mesh<FastKernel::Point_3>;
using BoolMesh = CGAL::Surface_mesh<BoolKernel::Point_3>;

constexpr int kOk = static_cast<int>(MeshStatus::NoError);
constexpr int kNotManifold = static_cast<int>(MeshStatus::NotManifold);
constexpr int kSelfIntersecting = static_cast<int>(MeshStatus::SelfIntersecting);
constexpr int kRefused = static_cast<int>(MeshStatus::KernelRefused);

template <class SM>
bool BuildSurfaceMesh(const IndexedMesh& in, SM& sm) {
    using Point = typename SM::Point;
    using Vertex = typename SM::Vertex_index;
    const size_t nv = in.vertices.size() / 3;
    const size_t nt = in.indices.size() / 3;
    sm.clear();
    sm.reserve(nv, nv + nt, nt);  // a closed triangle mesh has about 1.5 edges per face
    std::vector<Vertex> vs(nv);
    for (size_t i = 0; i < nv; ++i)
        vs[i] = sm.add_vertex(Point(double(in.vertices[3 * i]), double(in.vertices[3 * i + 1]),
                                    double(in.vertices[3 * i + 2])));
    for (size_t t = 0; t < nt; ++t) {
        const uint32_t* c = &in.indices[3 * t];
        if (sm.add_face(vs[c[0]], vs[c[1]], vs[c[2]]) == SM::null_face()) return false;
    }
    return true;
}

// Direct half-edge construction for meshes already checked as closed, consistently
// wound and free of pinched vertices (what MakeManifold returns): much cheaper than
// adding faces one by one with their topology checks.
template <class SM>
bool BuildClosedSurfaceMesh(const IndexedMesh& in, SM& sm) {
    using Point = typename SM::Point;
    using Halfedge = typename SM::Halfedge_index;
    using Vertex = typename SM::Vertex_index;
    const size_t nv = in.vertices.size() / 3;
    const size_t nc = (in.indices.size() / 3) * 3;
    const std::vector<uint32_t>& idx = in.indices;
    auto next = [](size_t c) { return c - c % 3 + (c % 3 + 1) % 3; };
    // Outgoing corners per vertex, to find each half-edge's twin.
    std::vector<uint32_t> start(nv + 1, 0), corners(nc);
    for (size_t c = 0; c < nc; ++c) ++start[size_t(idx[c]) + 1];
    for (size_t i = 0; i < nv; ++i) start[i + 1] += start[i];
    {
        std::vector<uint32_t> fill(start.begin(), start.end() - 1);
        for (size_t c = 0; c < nc; ++c) corners[fill[idx[c]]++] = uint32_t(c);
    }
    sm.clear();
    sm.reserve(nv, nc / 2, nc / 3);
    for (size_t i = 0; i < nv; ++i)
        sm.add_vertex(Point(double(in.vertices[3 * i]), double(in.vertices[3 * i + 1]), double(in.vertices[3 * i + 2])));
    std::vector<Halfedge> hOf(nc, SM::null_halfedge());
    for (size_t c = 0; c < nc; ++c) {
        if (hOf[c] != SM::null_halfedge()) continue;
        const uint32_t a = idx[c], b = idx[next(c)];
        size_t twin = nc;
        for (uint32_t e = start[b]; e < start[b + 1]; ++e)
            if (idx[next(corners[e])] == a) twin = corners[e];
        if (twin == nc || hOf[twin] != SM::null_halfedge()) return false;
        const Halfedge h = sm.add_edge();
        hOf[c] = h;
        hOf[twin] = sm.opposite(h);
    }
    for (size_t t = 0; t < nc; t += 3) {
        const auto f = sm.add_face();
        for (size_t k = 0; k < 3; ++k) {
            const size_t c = t + k;
            const Halfedge h = hOf[c];
            const Vertex to(idx[next(c)]);
            sm.set_target(h, to);
            sm.set_next(h, hOf[next(c)]);
            sm.set_face(h, f);
            sm.set_halfedge(to, h);
        }
        sm.set_halfedge(f, hOf[t]);
    }
    return true;
}

template <class SM>
void ToIndexedMesh(const SM& sm, IndexedMesh& out) {
    out.vertices.clear();
    out.indices.clear();
    std::vector<uint32_t> number(sm.number_of_vertices() + sm.number_of_removed_vertices(), 0);
    out.vertices.reserve(3 * sm.number_of_vertices());
    uint32_t n = 0;
    for (auto v : sm.vertices()) {
        const auto& p = sm.point(v);
        out.vertices.push_back(float(CGAL::to_double(p.x())));
        out.vertices.push_back(float(CGAL::to_double(p.y())));
        out.vertices.push_back(float(CGAL::to_double(p.z())));
        number[size_t(v)] = n++;
    }
    out.indices.reserve(3 * sm.number_of_faces());
    for (auto f : sm.faces())
        for (auto v : CGAL::vertices_around_face(sm.halfedge(f), sm)) out.indices.push_back(number[size_t(v)]);
}

struct FoundCrossing {};

// Full self-intersection test on the float coordinates (exact predicates). Only run
// when the boolean reported one, to tell which operand is at fault.
bool SelfIntersects(const IndexedMesh& m) {
    FastMesh sm;
    if (!BuildSurfaceMesh(m, sm)) return true;
    try {
        using Face = FastMesh::Face_index;
        PMP::self_intersections(sm, boost::make_function_output_iterator([&](const std::pair<Face, Face>& p) {
                                    if (p.first != p.second) throw FoundCrossing{};
                                }));
    } catch (const FoundCrossing&) {
        return true;
    } catch (...) {
        return true;
    }
    return false;
}

// Builds a boolean operand. Zero-area faces (rounding of an earlier result can make
// them) are removed when the rest stays closed; the kernel would take them for
// self-intersections.
int PrepareOperand(const IndexedMesh& m, BoolMesh& sm) {
    if (!BuildClosedSurfaceMesh(m, sm)) return kNotManifold;
    bool degenerate = false;
    for (auto f : sm.faces()) {
        auto h = sm.halfedge(f);
        if (CGAL::collinear(sm.point(sm.source(h)), sm.point(sm.target(h)), sm.point(sm.target(sm.next(h))))) {
            degenerate = true;
            break;
        }
    }
    if (degenerate) {
        try {
            if (!PMP::remove_degenerate_faces(sm)) return kSelfIntersecting;
        } catch (...) {
            return kSelfIntersecting;
        }
        sm.collect_garbage();
        if (sm.is_empty() || !CGAL::is_closed(sm) || !sm.is_valid(false)) return kSelfIntersecting;
    }
    return kOk;
}

// Runs one corefinement boolean; operands that intersect themselves near the other
// operand make the kernel throw, and are then named by a full test.
template <class Fn>
int RunCorefinement(Fn&& fn, const IndexedMesh& a, const IndexedMesh* b, MeshKernel::BooleanStatus& st) {
    try {
        if (!fn()) return kRefused;
    } catch (const PMP::Corefinement::Self_intersection_exception&) {
        if (SelfIntersects(a))
            st.operandA = kSelfIntersecting;
        else if (b && SelfIntersects(*b))
            st.operandB = kSelfIntersecting;
        else
            return kRefused;
        return kOk;
    } catch (...) {
        return kRefused;
    }
    return kOk;
}

}  // namespace

namespace MeshKernel {

BooleanStatus Boolean(BooleanOp op, const IndexedMesh& a, const IndexedMesh& b, IndexedMesh& out) {
    BooleanStatus st;
    out.vertices.clear();
    out.indices.clear();
    // The result replaces the first operand in place: appending the second operand's
    // kept patches is much cheaper than filling a fresh mesh.
    BoolMesh ma, mb;
    BoolMesh& result = ma;
    st.operandA = PrepareOperand(a, ma);
    if (st.operandA != kOk) return st;
    st.operandB = PrepareOperand(b, mb);
    if (st.operandB != kOk) return st;
    const auto check = CGAL::parameters::throw_on_self_intersection(true);
    st.result = RunCorefinement(
        [&] {
            switch (op) {
                case BooleanOp::Union: return PMP::corefine_and_compute_union(ma, mb, result, check);
                case BooleanOp::Difference: return PMP::corefine_and_compute_difference(ma, mb, result, check);
                case BooleanOp::Intersection: return PMP::corefine_and_compute_intersection(ma, mb, result, check);
            }
            return false;
        },
        a, &b, st);
    if (st.operandA == kOk && st.operandB == kOk && st.result == kOk) ToIndexedMesh(result, out);
    return st;
}

BooleanStatus UnionAll(const std::vector<const IndexedMesh*>& solids, IndexedMesh& out, int& used) {
    BooleanStatus st;
    out.vertices.clear();
    out.indices.clear();
    used = 0;
    BoolMesh acc;
    const auto check = CGAL::parameters::throw_on_self_intersection(true);
    for (const IndexedMesh* m : solids) {
        BoolMesh next;
        if (PrepareOperand(*m, next) != kOk) continue;
        if (used == 0) {
            acc = std::move(next);
            ++used;
            continue;
        }
        BooleanStatus step;
        BoolMesh saved = acc;  // corefinement changes the accumulator even when it fails
        st.result = RunCorefinement([&] { return PMP::corefine_and_compute_union(acc, next, acc, check); }, *m,
                                    nullptr, step);
        if (st.result != kOk) return st;
        if (step.operandA != kOk) {
            // This member intersects itself: leave it out, as members that are not solids are.
            acc = std::move(saved);
            continue;
        }
        ++used;
    }
    if (used > 0) ToIndexedMesh(acc, out);
    return st;
}

bool ConvexHull(const std::vector<float>& points, IndexedMesh& out) {
    out.vertices.clear();
    out.indices.clear();
    std::vector<FastKernel::Point_3> pts;
    pts.reserve(points.size() / 3);
    for (size_t i = 0; i + 2 < points.size(); i += 3) pts.emplace_back(points[i], points[i + 1], points[i + 2]);
    if (pts.size() < 4) return false;
    FastMesh hull;
    try {
        CGAL::convex_hull_3(pts.begin(), pts.end(), hull);
    } catch (...) {
        return false;
    }
    // Coplanar or collinear input gives a flat polygon or less: not a solid.
    if (hull.number_of_faces() < 4 || !CGAL::is_closed(hull) || !CGAL::is_triangle_mesh(hull)) return false;
    ToIndexedMesh(hull, out);
    return true;
}

}  // namespace MeshKernel
