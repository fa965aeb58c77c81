#pragma once
// Internal to the geometry library's CGAL files: the kernel and mesh types and the
// conversions between our records and CGAL surface meshes. Corefinement and the
// hull and repairs live in separate files, each heavy to compile.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/boost/graph/helpers.h>

#include "geometry/Mesh.h"
#include "geometry/MeshBooleans.h"
#include "geometry/MeshKernel.h"

namespace MeshKernelCgal {

// Exact predicates with inexact constructions: corefinement still computes the
// intersection points exactly inside and rounds them only at the output, which our
// float records round again anyway. Measured against the exact-constructions kernel on
// chained flush, coplanar and oblique cases it failed nowhere the exact one succeeded,
// and it is 15-50 % faster on large spheres.
using FastKernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using BoolKernel = FastKernel;
using FastMesh = CGAL::Surface_mesh<FastKernel::Point_3>;
using BoolMesh = CGAL::Surface_mesh<BoolKernel::Point_3>;

// A closed mesh with double coordinates: booleans chained inside the kernel keep
// the points corefinement rounded to double instead of rounding them to float
// between the steps.
struct DoubleMesh {
    std::vector<double> vertices;  // x, y, z per vertex
    std::vector<uint32_t> indices;
};

inline DoubleMesh ToDoubleMesh(const IndexedMesh& m) {
    return DoubleMesh{std::vector<double>(m.vertices.begin(), m.vertices.end()), m.indices};
}

inline void ToFloatMesh(const DoubleMesh& m, IndexedMesh& out) {
    out.vertices.assign(m.vertices.begin(), m.vertices.end());
    out.indices = m.indices;
}

// A translation by a power of two per axis, to more than twice the operands' reach.
// The lazy kernel computes each intersection point whose interval is not tight
// relative to its value again in exact rational arithmetic, and near zero no interval
// is: a cut along the plane y = 0 spent a third of its time there. Moved, every
// coordinate lies well away from zero. The move is exact for all but coordinates
// within about 1e-7 of zero on a moved axis (a tessellator's 6e-16 for 0), which
// round by at most a unit in the last place of the offset; `exact` tells whether
// any did. Results move back exactly (the difference of two doubles within a factor
// of two of each other is exact).
struct Offset {
    double d[3] = {0, 0, 0};
    bool exact = true;
};

template <class V>
Offset ChooseOffset(const std::vector<const V*>& vertexLists) {
    double reach[3] = {0, 0, 0};
    for (const V* v : vertexLists)
        for (size_t i = 0; i + 2 < v->size(); i += 3)
            for (int k = 0; k < 3; ++k) reach[k] = std::max(reach[k], std::fabs(double((*v)[i + k])));
    Offset o;
    for (int k = 0; k < 3; ++k) {
        if (!std::isfinite(reach[k])) return Offset{};
        const double s = reach[k] > 0 ? std::ldexp(1.0, std::ilogb(reach[k]) + 2) : 1.0;
        for (const V* v : vertexLists)
            for (size_t i = k; o.exact && i < v->size(); i += 3)
                o.exact = (s + double((*v)[i])) - s == double((*v)[i]);
        o.d[k] = s;
    }
    return o;
}

template <class V>
Offset ChooseOffset(std::initializer_list<const V*> vertexLists) {
    return ChooseOffset(std::vector<const V*>(vertexLists));
}

template <class V>
DoubleMesh OffsetMesh(const V& vertices, const std::vector<uint32_t>& indices, const Offset& o) {
    DoubleMesh m{std::vector<double>(vertices.begin(), vertices.end()), indices};
    for (size_t i = 0; i < m.vertices.size(); ++i) m.vertices[i] += o.d[i % 3];
    return m;
}

inline void OffsetBack(DoubleMesh& m, const Offset& o) {
    for (size_t i = 0; i < m.vertices.size(); ++i) m.vertices[i] -= o.d[i % 3];
}

constexpr int kOk = static_cast<int>(MeshStatus::NoError);
constexpr int kNotManifold = static_cast<int>(MeshStatus::NotManifold);
constexpr int kSelfIntersecting = static_cast<int>(MeshStatus::SelfIntersecting);
constexpr int kRefused = static_cast<int>(MeshStatus::KernelRefused);

template <class SM, class M>
bool BuildSurfaceMesh(const M& in, SM& sm) {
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
template <class SM, class M>
bool BuildClosedSurfaceMesh(const M& in, SM& sm) {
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

template <class SM, class M>
void ToIndexedMesh(const SM& sm, M& out) {
    using Real = typename decltype(out.vertices)::value_type;
    out.vertices.clear();
    out.indices.clear();
    std::vector<uint32_t> number(sm.number_of_vertices() + sm.number_of_removed_vertices(), 0);
    out.vertices.reserve(3 * sm.number_of_vertices());
    uint32_t n = 0;
    for (auto v : sm.vertices()) {
        const auto& p = sm.point(v);
        out.vertices.push_back(Real(CGAL::to_double(p.x())));
        out.vertices.push_back(Real(CGAL::to_double(p.y())));
        out.vertices.push_back(Real(CGAL::to_double(p.z())));
        number[size_t(v)] = n++;
    }
    out.indices.reserve(3 * sm.number_of_faces());
    for (auto f : sm.faces())
        for (auto v : CGAL::vertices_around_face(sm.halfedge(f), sm)) out.indices.push_back(number[size_t(v)]);
}

/// Removes zero-area faces; false when the kernel cannot.
bool RemoveDegenerateFaces(BoolMesh& sm);

// Builds a boolean operand. Zero-area faces (rounding of an earlier result can make
// them) are removed when the rest stays closed; the kernel would take them for
// self-intersections.
template <class M>
int PrepareOperand(const M& m, BoolMesh& sm) {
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
        if (!RemoveDegenerateFaces(sm)) return kSelfIntersecting;
        sm.collect_garbage();
        if (sm.is_empty() || !CGAL::is_closed(sm) || !sm.is_valid(false)) return kSelfIntersecting;
    }
    return kOk;
}

/// Full self-intersection test on the float coordinates (exact predicates).
bool SelfIntersects(const IndexedMesh& m);

/// How a closed mesh meets itself: not at all, only where its faces touch at copies of
/// their corners (solids touching along an edge or at a point, see MeshKernel.h), or
/// crossing itself. A mesh the kernel cannot build counts as crossing.
enum class SelfContact { None, Touches, Crosses };
SelfContact FindSelfContact(const DoubleMesh& m);

/// A op B corefining only the faces near where the operands meet; false when
/// that cannot decide (the caller then corefines the whole operands).
bool LocalBoolean(MeshKernel::BooleanOp op, const DoubleMesh& a, const DoubleMesh& b, DoubleMesh& out);

/// A op B where the result's solids may touch along edges, which the kernel's own
/// booleans refuse: each solid keeps its own copy of such an edge. False when the
/// operands cannot be corefined or a patch cannot be placed.
bool ContactBoolean(MeshKernel::BooleanOp op, const DoubleMesh& a, const DoubleMesh& b, DoubleMesh& out);


}  // namespace MeshKernelCgal
