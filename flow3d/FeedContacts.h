#pragma once
// Where melt enters, where air leaves, where the halves meet and where the wall is: tags for the
// boundary faces of a tet mesh, made from the feed system's contacts and the parting plane. Also a
// closed triangle surface with a ray grid for point-inside tests (which faces touch feed material,
// which nodes lie in a moulded part). Millimetres, world coordinates of the mesh.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "flow25d/FlowTriangleGrid.h"
#include "flow25d/MouldedPart.h"
#include "flow3d/TetMesh.h"

/// One contact point of the feed system on the part or shot.
struct FeedContact {
    std::string name;
    glm::dvec3 centre{0.0};
    /// Out of the meshed volume into the channel; any length; zero for none.
    glm::dvec3 direction{0.0};
    /// Channel radius at the contact; 0 without a channel.
    double radius = 0.0;
    /// The channel's axis runs this far from `centre` along `direction`: a sprue ending inside the
    /// part meets its surface somewhere on it.
    double axisLength = 0.0;
    /// Feed-network node of the contact; -1 for none.
    int32_t feedNode = -1;
};

struct FeedContactRequest {
    /// The mesh is the whole shot: only the first inlet is used, at the sprue's flat end.
    bool fullShot = false;
    std::vector<FeedContact> inlets;
    /// True for a point in feed material (sprue, runners, gates) and not in a part; may be empty.
    std::function<bool(const glm::dvec3&)> insideFeed;
    /// How far in front of a boundary face insideFeed is asked.
    double probeDistance = 0.05;
    std::vector<FeedContact> vents;
    /// Parting plane: points x with unit(partingNormal) . x = partingOffset.
    glm::dvec3 partingNormal{0.0, 1.0, 0.0};
    double partingOffset = 0.0;
    /// Raised to at least 1e-6.
    double tolerance = 0.001;
};

/// A closed triangle surface prepared for point-inside tests. The grid points into the index's
/// own arrays, so an index is built in place and never copied or moved.
struct FeedSurfaceIndex {
    FeedSurfaceIndex() = default;
    FeedSurfaceIndex(const FeedSurfaceIndex&) = delete;
    FeedSurfaceIndex& operator=(const FeedSurfaceIndex&) = delete;

    /// x, y, z per vertex.
    std::vector<float> positions;
    /// Three vertex indices per triangle.
    std::vector<uint32_t> triangles;
    /// One triple per triangle, out of the enclosed volume; not necessarily unit.
    std::vector<float> normals;
    /// Over positions and triangles; valid once `built` is set.
    FlowTriangleGrid grid;
    bool built = false;
};

/// Fills `index` with a new, empty index.
void NewFeedSurfaceIndex(std::unique_ptr<FeedSurfaceIndex>& index);
/// Frees the index; a null pointer is ignored.
void DeleteFeedSurfaceIndex(std::unique_ptr<FeedSurfaceIndex>& index);
/// Appends every part of at least 3 vertices and 3 indices, normals turned out of each part
/// whatever its winding, and builds the grid.
void BuildFeedSurfaceFromParts(FeedSurfaceIndex& index, const std::vector<MouldedPart>& parts);
/// From a shot mesh of six floats per vertex (position, normal): each triangle's normal is turned
/// to agree with its vertex normals; then the grid is built.
void BuildFeedSurfaceFromShot(FeedSurfaceIndex& index, const std::vector<float>& vertices,
                              const std::vector<uint32_t>& indices);
/// Two of three ray votes; false for an empty or unbuilt index.
bool IsPointInsideMesh(const FeedSurfaceIndex& index, const glm::dvec3& p);

/// One boundary face of the tet mesh, a working record of the tagging.
struct BoundaryFace {
    /// 4t + f.
    int32_t face = 0;
    /// kTetFaces order (outward).
    std::array<int32_t, 3> nodes{0, 0, 0};
    glm::dvec3 centroid{0.0};
    /// Unit; zero for a face without area.
    glm::dvec3 normal{0.0};
    double area = 0.0;
};

glm::dvec3 NormalizeOrZero(const glm::dvec3& v);
/// pi r^2 for r > 0, else 0.
double CircleArea(double radius);
/// Appends a region with no faces and returns its index.
int AddBoundaryRegion(VolumeBoundaryTags& tags, const std::string& name, BoundaryTag kind, int32_t feedNode,
                      double nominalArea);
/// Among the faces whose `region` entry is negative: the nearest centroid facing `direction`
/// (normal . direction > 0), else the nearest centroid; earlier face on ties; -1 for none.
int NearestBoundaryFace(const std::vector<BoundaryFace>& faces, const std::vector<int32_t>& region,
                        const glm::dvec3& point, const glm::dvec3& direction);
/// Unassigned faces with centroid within `radius` of the point and normal . direction above
/// `minCosine`, in list order.
std::vector<int> BoundaryFacesWithinRadius(const std::vector<BoundaryFace>& faces, const std::vector<int32_t>& region,
                                           const glm::dvec3& point, const glm::dvec3& direction, double radius,
                                           double minCosine);

/// The caution for a gate contact found far larger than the gate's section of this radius (a gate
/// lying along the part or driven deep into it along a slanted axis), empty otherwise: `region`
/// holds the whole contact, `keptArea` what the inlet keeps of it.
std::string GateContactNote(const BoundaryRegion& region, double radius, double keptArea);
/// The caution for an inlet footprint under half its section (a tapered gate's narrow end, a
/// gate that only grazes the part), empty otherwise.
std::string SliverContactNote(const BoundaryRegion& region, double radius);
/// mm: from `p` to the contact's axis, the segment from its centre `axisLength` along its direction.
double DistanceToContactAxis(const FeedContact& contact, const glm::dvec3& p);

/// Tags every boundary face of the mesh (only its nodes and tets are read). A mesh without tets,
/// a neighbour list not of 4 per tet, or a tet naming a node outside the node list gives the
/// untagged record.
VolumeBoundaryTags AssignFeedContacts(const VolumeMesh& mesh, const std::vector<int32_t>& neighbours,
                                      const FeedContactRequest& request);
