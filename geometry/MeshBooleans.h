#pragma once
// Mesh booleans, the watertight check and small solid measures on IndexedMesh.
// No operation throws or shows anything: each reports by its result and an English
// sentence for the user. Results are welded, shared-index meshes wound outward.

#include <string>
#include <vector>

#include "geometry/Mesh.h"

/// Status codes of the mesh kernel. They appear as decimal numbers inside the
/// messages below, so the numbers are fixed.
enum class MeshStatus : int {
    NoError = 0,
    NonFiniteVertex = 1,        ///< a coordinate is NaN or infinite
    NotManifold = 2,            ///< open, edge-non-manifold or inconsistently wound
    VertexIndexOutOfRange = 3,  ///< a triangle names a vertex that does not exist
    SelfIntersecting = 4,       ///< the surface passes through itself (boolean operands only)
    KernelRefused = 5,          ///< the kernel could not build the boolean (e.g. non-manifold result)
};

/// Outcome of CheckWatertight.
struct WatertightResult {
    /// The mesh is (now) a valid closed solid and `mesh` holds it.
    bool ok = false;
    /// Welding changed the mesh on the way to `ok`.
    bool repaired = false;
    /// The welded, re-indexed solid; filled only when `ok`.
    IndexedMesh mesh;
    /// One sentence for the user, always set.
    std::string message;
};

/// A mesh welded and checked as an operand of the booleans.
struct MeshSolid {
    /// MeshStatus as an integer; 0 means the mesh is a valid closed solid.
    int status = 0;
    /// The welded, compacted, outward-wound mesh; empty unless status is 0.
    IndexedMesh mesh;

    int Status() const { return status; }
    bool IsEmpty() const { return mesh.IsEmpty(); }
};

// ---- Construction and checks ----------------------------------------------------

/// Weld distance: 1e-6 of the bounding-box diagonal (0 when all vertices coincide).
/// The mesh must hold at least one vertex.
float MeshWeldTolerance(const IndexedMesh& mesh);

/// Welds vertices on open edges within MeshWeldTolerance x factor, drops triangles the
/// weld collapsed, checks the result is a closed oriented solid and winds it outward.
/// `merged` tells whether the weld merged any vertex.
MeshSolid MakeManifold(const IndexedMesh& mesh, bool& merged, float factor);

/// Tests and, by welding, repairs a mesh; a second attempt widens the tolerance 100x.
WatertightResult CheckWatertight(const IndexedMesh& mesh);

// ---- Booleans ---------------------------------------------------------------------
// `out` is emptied and `message` cleared; on failure `out` stays empty. `out` may be
// one of the inputs: the inputs are read before it is written.

/// A minus B. True when the result is a non-empty solid.
bool MeshDifference(const IndexedMesh& a, const IndexedMesh& b, IndexedMesh& out, std::string& message);
/// A intersected with B. True when the result is a non-empty solid.
bool MeshIntersection(const IndexedMesh& a, const IndexedMesh& b, IndexedMesh& out, std::string& message);
/// Union of the usable members of the list (unusable or invalid members are skipped).
/// `leftOut`, when given, receives how many members took no part in the result.
bool MeshUnion(const std::vector<IndexedMesh>& meshes, IndexedMesh& out, std::string& message,
               int* leftOut = nullptr);

// ---- Pieces, hull and measures -------------------------------------------------------

/// One mesh per piece of triangles joined through shared vertex numbers, in the order
/// of each piece's first triangle.
bool SplitMeshComponents(const IndexedMesh& mesh, std::vector<IndexedMesh>& out, std::string& message);

/// Closed convex hull of the mesh's vertices (indices are ignored).
bool MeshConvexHull(const IndexedMesh& mesh, IndexedMesh& out, std::string& message);

/// Enclosed volume in cubic millimetres, never negative, independent of winding.
double MeshVolume(const IndexedMesh& mesh);

/// Edges that keep a mesh from being a closed surface, after its bit-equal vertices
/// are joined and, with a weld factor above 0, the vertices of its open edges are
/// welded as MakeManifold welds them.
struct MeshEdgeDefects {
    /// Edges of one triangle only.
    size_t open = 0;
    /// Edges shared by more than two triangles.
    size_t overShared = 0;
    bool Any() const { return open > 0 || overShared > 0; }
};
MeshEdgeDefects CountEdgeDefects(const IndexedMesh& mesh, float weldFactor = 0.0f);
/// "N open edges and M edges on more than two triangles" (the parts that are not 0),
/// with `faces` for "triangles".
std::string EdgeDefectsText(const MeshEdgeDefects& defects, const std::string& faces = "triangles");
