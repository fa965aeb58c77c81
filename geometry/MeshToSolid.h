#pragma once
// Triangle meshes sewn into Open CASCADE solids, so that mesh fixture halves can be
// cut like STEP ones.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <TopoDS_Shape.hxx>
#include <glm/vec3.hpp>

class BRepBuilderAPI_Sewing;
class gp_Pnt;

/// Adds the plane face of triangle a b c to `sewing`; false where the triangle is a sliver
/// too thin for a plane.
bool AddTriangleFace(BRepBuilderAPI_Sewing& sewing, const gp_Pnt& a, const gp_Pnt& b, const gp_Pnt& c);

/// What building one solid may spend; 0 for no limit.
struct SolidBuildLimits {
    /// Wall time, in seconds.
    double seconds = 0.0;
    /// Resident memory beyond what the process held when the build began, in bytes.
    uint64_t memoryBytes = 0;
};

/// The limits for a mesh of this many triangles: 10 s and 1 ms a triangle, at most
/// 120 s; 256 MB and 12 KB a triangle (sewing takes about 8 KB), at most 4 GB.
SolidBuildLimits SolidBuildLimitsFor(size_t triangles);

/// The share of a solid build done, from 0 to 1: a few times a second at most, and 1
/// when a build has succeeded.
using SolidBuildProgress = std::function<void(double done)>;

/// One planar face per usable triangle (no repeated index, every index within the
/// positions, no edge under 1e-7). A mesh whose usable triangles close up, every edge
/// shared by two of them running opposite ways, is assembled directly into a solid
/// with shared vertices and edges. Any other mesh is sewn: a solid when the sewing
/// yields one closed shell, the open shell itself, another sewn shape (e.g. a
/// compound of pieces), or a null shape when nothing could be sewn. The corners give
/// the sewing tolerance (1e-5 of the largest extent, within [1e-6, 0.1]).
/// A build past its limits (SolidBuildLimitsFor the triangle count unless given)
/// stops and returns the null shape, with the reason in `refusal` when given; a
/// refusal is empty otherwise.
TopoDS_Shape MeshToSolid(const std::vector<float>& positions, const std::vector<uint32_t>& indices,
                         const glm::vec3& minCorner, const glm::vec3& maxCorner, std::string* refusal = nullptr,
                         const SolidBuildProgress& progress = {}, const SolidBuildLimits* limits = nullptr);

/// Sewing tolerance MeshToSolid uses for a mesh with these corners.
double MeshSewingTolerance(const glm::vec3& minCorner, const glm::vec3& maxCorner);
