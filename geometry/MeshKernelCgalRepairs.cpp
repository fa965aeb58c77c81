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
