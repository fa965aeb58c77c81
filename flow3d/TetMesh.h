#pragma once
// The closed surface handed to the tet mesher, the tetrahedral mesh the 3D flow
// analysis keeps, and the utilities that prepare and judge them.
// Lengths are millimetres, areas mm^2, volumes mm^3, angles degrees.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/// A closed triangle surface to mesh.
struct MeshSurface {
    /// x, y, z per vertex.
    std::vector<double> xyz;
    /// Three vertex indices per triangle.
    std::vector<uint32_t> triangles;
};

/// Quality figures of one tet mesh.
struct TetMeshQuality {
    size_t tetCount = 0;
    size_t nodeCount = 0;
    /// Distinct faces (unordered node triples) that occur in exactly one tet.
    size_t boundaryFaceCount = 0;
    /// Sum of the signed tet volumes.
    double volume = 0.0;
    /// Smallest and largest dihedral angle of any tet (0 for a mesh without tets).
    double minDihedralDeg = 0.0;
    double maxDihedralDeg = 0.0;
    /// Tets whose own smallest dihedral angle is below 5 degrees.
    size_t sliverCount = 0;
    /// Tets of zero or negative signed volume.
    size_t invertedCount = 0;
    /// Mean of the six edge lengths over all tets (shared edges count once per tet).
    double meanEdgeLength = 0.0;
};

/// Tag of one tet face.
enum class BoundaryTag : uint8_t {
    Wall = 0,
    Inlet = 1,
    Vent = 2,
    PartingLine = 3,
};
/// Not a boundary face (interior), or the mesh was never tagged.
inline constexpr uint8_t kUntaggedFace = 255;

/// One named inlet or vent region of the boundary.
struct BoundaryRegion {
    /// Contact name, or "Feed contact N" for a stray feed contact.
    std::string name;
    /// BoundaryTag::Inlet (1) or BoundaryTag::Vent (2); a stray feed contact, which no feed
    /// reaches, is BoundaryTag::Wall (0).
    uint8_t kind = static_cast<uint8_t>(BoundaryTag::Inlet);
    /// Index of the feed-network node the contact came from; -1 for none.
    int32_t feedNode = -1;
    uint64_t faceCount = 0;
    /// Summed face area, mm^2.
    double area = 0.0;
    /// pi r^2 of the contact radius for an inlet made from a contact, else 0.
    double nominalArea = 0.0;
    /// Area-weighted centroid of the faces (0 when the area is 0).
    std::array<double, 3> centroid{0.0, 0.0, 0.0};
    /// True when the faces were placed by a fallback rule.
    bool fallback = false;
};

/// Boundary regions of a volume mesh, one tag per tet face.
struct VolumeBoundaryTags {
    /// 4 per tet, entry 4t + f for face f of tet t; 0..3 on the boundary, 255 elsewhere.
    /// Empty when the mesh was not tagged.
    std::vector<uint8_t> faceTags;
    /// 4 per tet: index into `regions`, -1 for faces in no region.
    std::vector<int16_t> faceRegion;
    /// Regions in creation order.
    std::vector<BoundaryRegion> regions;
    /// Boundary faces and their area (mm^2) per tag 0..3.
    std::array<uint64_t, 4> tagFaceCount{0, 0, 0, 0};
    std::array<double, 4> tagArea{0.0, 0.0, 0.0, 0.0};
    /// English sentences on what had to be guessed or was missing.
    std::vector<std::string> notes;

    bool IsTagged() const { return !faceTags.empty(); }
};

/// The tetrahedral mesh of the 3D flow analysis.
struct VolumeMesh {
    /// x, y, z per node.
    std::vector<double> nodes;
    /// Four 0-based node indices per tet, positively oriented:
    /// (b - a) . ((c - a) x (d - a)) > 0.
    std::vector<int32_t> tets;
    TetMeshQuality quality;
    /// One per tet: its smallest dihedral angle; 0 for a tet with a face of zero area.
    std::vector<float> tetMinDihedral;
    /// 4 per tet: the tet across face f (numbered by kTetFaces), or -1.
    std::vector<int32_t> neighbours;
    /// Smallest and largest node coordinates.
    std::array<double, 3> boundsMin{0.0, 0.0, 0.0};
    std::array<double, 3> boundsMax{0.0, 0.0, 0.0};
    /// True for the whole shot, false for the part cavities.
    bool fullShot = false;
    /// Target edge length and surface envelope handed to the mesher.
    double edgeLength = 0.0;
    double envelope = 0.0;
    /// The graded sizing's largest edge; 0 for a uniform mesh.
    double coarseEdge = 0.0;
    /// Thin-wall thickness the sizing came from; 0 or less when none was measured.
    double thinWall = 0.0;
    /// The mesh's mean edge at its thinnest walls (EdgeAtThinWalls); 0 when not measured.
    double thinWallEdge = 0.0;
    /// Volume enclosed by the source surface, and its triangle count.
    double surfaceVolume = 0.0;
    size_t surfaceTriangles = 0;
    /// Seconds inside the mesher call, and of the whole meshing run.
    double mesherSeconds = 0.0;
    double totalSeconds = 0.0;
    /// Remark shown with the mesh (UTF-8); empty when there is none.
    std::string note;
    /// Boundary tagging; empty until the boundary is tagged.
    VolumeBoundaryTags boundaryTags;

    size_t NodeCount() const { return nodes.size() / 3; }
    size_t TetCount() const { return tets.size() / 4; }
    /// Has tets and a neighbour table of 4 per tet.
    bool IsValid() const { return !tets.empty() && neighbours.size() == 4 * TetCount(); }
};

/// Faces of a tet by local vertex: face f lies opposite vertex f, wound so its
/// normal points out of a positively oriented tet.
inline constexpr int kTetFaces[4][3] = {{1, 2, 3}, {0, 3, 2}, {0, 1, 3}, {0, 2, 1}};
/// The six edges of a tet by local vertex.
inline constexpr int kTetEdges[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};

/// One tagged tet face: its nodes in kTetFaces order and its tag.
struct TaggedFace {
    std::array<int32_t, 3> nodes{0, 0, 0};
    uint8_t tag = 0;
};

// --- Surfaces ---

/// Merges vertices with bitwise-identical coordinates (+0 and -0 are one) and drops
/// triangles with an index out of range or two corners on one vertex.
/// `stride` counts floats per vertex (3, or 6 for position-and-normal arrays).
MeshSurface WeldSurfaceMesh(const float* positions, size_t vertexCount, size_t stride, const uint32_t* indices,
                            size_t indexCount);
/// Signed enclosed volume; positive for an outward-oriented closed surface.
double ClosedSurfaceVolume(const MeshSurface& surface);
/// Renumbers the nodes along a space-filling (Z-order) curve through their positions and orders
/// the tets by their centroids along the same curve, keeping each tet's vertex order. Nodes close
/// in space get close numbers, so contiguous shares of the nodes are compact regions: what the
/// solver ranks each take. A mesher's own numbering is close to random. Does nothing when
/// `tets` is not 4 indices per tet.
void OrderMeshAlongSpaceCurve(std::vector<double>& nodes, std::vector<int32_t>& tets);

// --- Tet-mesh measures ---

TetMeshQuality TetMeshQualityReport(const std::vector<double>& nodes, const std::vector<int32_t>& tets);
/// Smallest dihedral angle per tet, degrees; 0 for a tet with a face of zero area.
std::vector<float> TetMinDihedralAngles(const VolumeMesh& mesh);
/// Tet across each face, 4 per tet, -1 where no other tet has that face.
std::vector<int32_t> TetNeighbours(const VolumeMesh& mesh);
/// Faces whose tag is not 255, in face order; empty when `faceTags` is null or not 4 per tet.
std::vector<TaggedFace> TaggedBoundaryFaces(const VolumeMesh& mesh, const std::vector<uint8_t>* faceTags);
