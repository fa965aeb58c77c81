// CGAL's hull, self-intersection test and degenerate-face repair, apart from the
// corefinement so that neither translation unit grows too heavy to compile.

#include "geometry/MeshKernel.h"
#include "geometry/MeshKernelCgal.h"

#include <exception>

#include <boost/iterator/function_output_iterator.hpp>

#include <CGAL/Polygon_mesh_processing/repair_degeneracies.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <CGAL/convex_hull_3.h>

namespace PMP = CGAL::Polygon_mesh_processing;

namespace MeshKernelCgal {

namespace {

struct FoundCrossing {};

}  // namespace

// Only run when the boolean reported one, to tell which operand is at fault.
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

namespace {

// Whether faces f and g, which meet, meet only at corners of both that lie at the same
// point: CGAL's test for faces sharing a vertex or an edge, with sharing by position.
bool MeetOnlyAtCommonCorners(const FastMesh& sm, FastMesh::Face_index f, FastMesh::Face_index g) {
    using P = FastKernel::Point_3;
    P p[3], q[3];
    int k = 0;
    for (auto v : CGAL::vertices_around_face(sm.halfedge(f), sm)) p[k++] = sm.point(v);
    k = 0;
    for (auto v : CGAL::vertices_around_face(sm.halfedge(g), sm)) q[k++] = sm.point(v);
    int shared = 0, pi[3], qi[3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (p[i] == q[j]) {
                pi[shared] = i;
                qi[shared] = j;
                ++shared;
            }
    if (shared == 2) {
        // An edge in common: they overlap only when coplanar on the same side of it.
        const P& a = p[pi[0]];
        const P& b = p[pi[1]];
        const P& r = p[3 - pi[0] - pi[1]];
        const P& s = q[3 - qi[0] - qi[1]];
        return !(CGAL::coplanar(a, b, r, s) && CGAL::coplanar_orientation(a, b, r, s) == CGAL::POSITIVE);
    }
    if (shared == 1) {
        // A corner in common: the edges facing it must miss the other face.
        const FastKernel::Triangle_3 tf(p[0], p[1], p[2]), tg(q[0], q[1], q[2]);
        const FastKernel::Segment_3 sf(p[(pi[0] + 1) % 3], p[(pi[0] + 2) % 3]);
        const FastKernel::Segment_3 sg(q[(qi[0] + 1) % 3], q[(qi[0] + 2) % 3]);
        return !CGAL::do_intersect(tf, sg) && !CGAL::do_intersect(tg, sf);
    }
    return false;  // no corner in common, or the same triangle twice
}

}  // namespace

SelfContact FindSelfContact(const DoubleMesh& m) {
    FastMesh sm;
    if (!BuildSurfaceMesh(m, sm)) return SelfContact::Crosses;
    bool touches = false;
    try {
        using Face = FastMesh::Face_index;
        PMP::self_intersections(sm, boost::make_function_output_iterator([&](const std::pair<Face, Face>& p) {
                                    if (p.first == p.second || !MeetOnlyAtCommonCorners(sm, p.first, p.second))
                                        throw FoundCrossing{};
                                    touches = true;
                                }));
    } catch (...) {
        return SelfContact::Crosses;
    }
    return touches ? SelfContact::Touches : SelfContact::None;
}

bool RemoveDegenerateFaces(BoolMesh& sm) {
    try {
        return PMP::remove_degenerate_faces(sm);
    } catch (...) {
        return false;
    }
}

}  // namespace MeshKernelCgal

namespace MeshKernel {

using namespace MeshKernelCgal;

bool TouchesItselfOnly(const IndexedMesh& mesh) { return FindSelfContact(ToDoubleMesh(mesh)) == SelfContact::Touches; }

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
