// Open CASCADE side of the mesh shape operations; the mesh booleans are reached
// through MeshBooleans.h only, so no CGAL header meets Open CASCADE's here.

#include "geometry/MeshShapeOps.h"

#include "geometry/MeshBooleans.h"
#include "geometry/ShapeTessellation.h"
#include "geometry/SolidShapes.h"

// Builds sphere meshes, trims and combines meshes with boxes, and makes cast walls from lists of
// boxes. Open CASCADE shapes are tessellated into a TriMesh, while the mesh booleans work on
// IndexedMesh, so data is converted on the way in or out. Each mesh boolean writes to a separate
// result that replaces the working mesh only when it holds vertices and indices, so a failed step
// leaves the last good mesh in place.
IndexedMesh MakeSphereMesh(const glm::vec3& centre, float radius) {
    const TopoDS_Shape sphere = MakeSphereShape(centre, radius);
    if (sphere.IsNull()) return {};
    TriMesh tessellated;
    TessellateShapeToMesh(sphere, tessellated);
    return IndexedMesh::FromTriMesh(tessellated);
}

IndexedMesh ClipMeshToFootprint(const IndexedMesh& mesh, float xMin, float xMax, float zMin, float zMax) {
    glm::vec3 lo, hi;
    if (!mesh.ComputeBounds(lo, hi)) return mesh;
    IndexedMesh work = mesh;
    std::string message;
    // One-unit margins make each cutting box overlap the mesh's outer faces instead
    // of touching them; the box stays the one measured before the first cut.
    const float y0 = lo.y - 1.0f, y1 = hi.y + 1.0f;
    // With a mesh from x = 0 to 10 and xMin = 2, the box spans x = -1 to 2 and the part from 2 to
    // 10 remains.
    if (xMin > lo.x) SubtractBoxFromMesh(work, message, {lo.x - 1.0f, y0, lo.z - 1.0f}, {xMin, y1, hi.z + 1.0f});
    if (xMax < hi.x) SubtractBoxFromMesh(work, message, {xMax, y0, lo.z - 1.0f}, {hi.x + 1.0f, y1, hi.z + 1.0f});
    if (zMin > lo.z) SubtractBoxFromMesh(work, message, {lo.x - 1.0f, y0, lo.z - 1.0f}, {hi.x + 1.0f, y1, zMin});
    if (zMax < hi.z) SubtractBoxFromMesh(work, message, {lo.x - 1.0f, y0, zMax}, {hi.x + 1.0f, y1, hi.z + 1.0f});
    return work;
}

void SubtractBoxFromMesh(IndexedMesh& mesh, std::string& message, const glm::vec3& minCorner,
                         const glm::vec3& maxCorner) {
    const IndexedMesh box = MakeBoxMeshIndexed(minCorner, maxCorner);
    IndexedMesh result;
    // An empty difference counts as a failed one, so a box that swallows the whole mesh leaves it
    // uncut.
    if (MeshDifference(mesh, box, result, message) && !result.vertices.empty() && !result.indices.empty())
        mesh = std::move(result);
}

void UnionBoxesIntoMesh(TriMesh& mesh, const std::vector<AxisBox>& boxes) {
    std::vector<IndexedMesh> list;
    list.reserve(boxes.size() + 1);
    // The mesh itself is the first operand, hence the extra place reserved above.
    list.push_back(IndexedMesh::FromTriMesh(mesh));
    for (const AxisBox& b : boxes) list.push_back(MakeBoxMeshIndexed(b.Min(), b.Max()));
    IndexedMesh united;
    std::string message;
    if (!MeshUnion(list, united, message) || united.vertices.empty() || united.indices.empty()) return;
    TriMesh flat = TriMesh::FromIndexedWithFaceNormals(united);
    if (!flat.vertexData.empty()) mesh = std::move(flat);
}

bool BuildCastWall(bool allowSolid, const std::vector<AxisBox>& adds, const std::vector<AxisBox>& subs,
                   TriMesh& outMesh, TopoDS_Shape& outShape) {
    // Both outputs are reset before the first return, so nothing from an earlier call survives
    // when there are no add boxes.
    outMesh = TriMesh{};
    outShape = TopoDS_Shape{};
    if (adds.empty()) return false;

    if (allowSolid) {
        TopoDS_Shape solid;
        // The solid is still null at the first fuse, so FuseShapes must accept a null first
        // operand.
        for (const AxisBox& b : adds) {
            const TopoDS_Shape box = MakeBoxShape(b.Min(), b.Max());
            if (!box.IsNull()) solid = FuseShapes(solid, box);
        }
        for (const AxisBox& b : subs) {
            const TopoDS_Shape box = MakeBoxShape(b.Min(), b.Max());
            if (!box.IsNull()) solid = CutShapes(solid, box);
        }
        if (!solid.IsNull()) {
            TessellateShapeToMesh(solid, outMesh);
            if (!outMesh.vertexData.empty() && !outMesh.indices.empty()) {
                // Set only once the tessellation has triangles, so a returned solid comes with a
                // mesh to draw.
                outShape = solid;
                return true;
            }
            outMesh = TriMesh{};
        }
    }

    std::vector<IndexedMesh> boxes;
    boxes.reserve(adds.size());
    for (const AxisBox& b : adds) boxes.push_back(MakeBoxMeshIndexed(b.Min(), b.Max()));
    std::string message;
    // Copied, not moved, because the union below still reads every box. If that union fails with
    // three adds, the cuts apply to the first box alone.
    IndexedMesh current = boxes.front();  // one box, or a union that failed
    if (boxes.size() > 1) {
        IndexedMesh united;
        if (MeshUnion(boxes, united, message) && !united.vertices.empty() && !united.indices.empty())
            current = std::move(united);
    }
    // Cuts run one after another on the last good mesh, so a failed one is skipped and the rest
    // still apply.
    for (const AxisBox& b : subs) {
        IndexedMesh result;
        if (MeshDifference(current, MakeBoxMeshIndexed(b.Min(), b.Max()), result, message) && !result.vertices.empty() &&
            !result.indices.empty())
            current = std::move(result);
    }
    outMesh = TriMesh::FromIndexedWithFaceNormals(current);
    // The last resort is the first add box without any cuts.
    if (outMesh.vertexData.empty()) outMesh = MakeBoxMesh(adds.front().Min(), adds.front().Max());
    // False means only that there is no solid; outMesh holds the wall.
    return false;
}
