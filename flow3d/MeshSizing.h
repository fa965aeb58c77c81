#pragma once
// Sizing a tet mesh from the walls of the surface it fills: the walls measured under the surface
// triangles and their percentiles, the edge lengths asked of the mesher from the thinnest wall,
// and how many tets the mesher makes of them.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "flow25d/FlowMesh.h"
#include "flow3d/TetMesh.h"
#include "flow3d/WallSample.h"

/// The wall under every valid triangle with a thickness and an area.
std::vector<WallSample> WallSamples(const Flow::FlowMesh& mesh);
/// (thickness, area) of every valid triangle with a thickness and an area.
std::vector<std::pair<double, double>> WallProfile(const Flow::FlowMesh& mesh);
/// (thickness, area) of each sample.
std::vector<std::pair<double, double>> WallProfile(const std::vector<WallSample>& walls);
/// Thickness at which the area of the thinner valid triangles reaches `fraction` of the total.
double AreaWeightedPercentile(const Flow::FlowMesh& mesh, double fraction);

enum class EdgeLengthMode { Automatic, Explicit, Invalid };

inline constexpr const char* kNoOpposingWallsNote =
    "No opposing walls could be paired to measure the wall thickness, so the element size is a fraction of the "
    "part size instead.";
struct Flow3DSizing {
    double edgeLength = 0.0;
    double envelope = 0.0;
    /// Graded sizing: the largest edge, where walls are thick; 0 for a uniform mesh.
    double coarseEdge = 0.0;
    /// Graded sizing: elements across a wall thicker than the thinnest.
    int gradedAcross = 0;
    std::string note;
};
/// The coarse bound grows at most this many times the thin-wall edge.
inline constexpr double kGradingGrowth = 8.0;
/// ... and at standard density (3 across) to at most this fraction of the diagonal.
inline constexpr double kCoarseEdgeFraction = 1.0 / 40.0;
/// Walls thicker than the thinnest keep this many times the density's elements across.
inline constexpr double kGradedAcrossFactor = 2.0;
/// A whole shot's coarse bound keeps this many elements across its narrowest feed channel.
inline constexpr double kFeedChannelAcross = 3.0;
/// Whether the card grades its automatic size. Measured with analysis_mesh_bench, the graded
/// mesh keeps the benchmark plate's and a ribbed part's fill time, peak inlet pressure and
/// last-filled region within 3 % of the uniform mesh's at the coarse and the standard density;
/// on the screw's whole shot, whose uniform meshes do not converge, the peak moves by 5 %. A
/// typed edge length still meshes uniformly.
inline constexpr bool kGradeAutomaticSize = true;
/// h and ε from the thin wall t, the surface diagonal D and the elements across the wall; an
/// automatic size with a measured wall is graded from h at the thinnest walls to t_local over
/// kGradedAcrossFactor × across, up to min(kGradingGrowth h, kCoarseEdgeFraction D × 3 / across,
/// feedChannel / kFeedChannelAcross), when `graded`; feedChannel is the narrowest feed channel
/// inside the surface (0 for none).
Flow3DSizing SizeFlow3DElements(double thinWall, double diagonal, int across, EdgeLengthMode mode,
                                double typedLength, bool graded = kGradeAutomaticSize, double feedChannel = 0.0);
/// The mesher's tets per regular tet (KXTET_TETS_PER_REGULAR_VOLUME) times V / (h³ / 6√2); 0 for h ≤ 0.
double EstimateTetCount(double volume, double edgeLength);
/// Whether the mesher grades the surface: the coarse bound, rounded down to the mesher's size
/// steps from h, stays above h (within one step of h the surface is remeshed at h).
bool GradesSurface(const Flow3DSizing& sizing);
/// What a mesh's size is made of: regular tets filling each wall's share of the volume at that
/// wall's edge, and the triangles of its surface at the same edges.
struct MeshSizeTerms {
    double regularTets = 0.0;
    double surfaceTriangles = 0.0;
};
/// The terms for a solid of `volume` whose walls are `walls` (as GetThinWallThickness measures
/// them) at `sizing`; zero for h ≤ 0 or no walls. Graded, the mesher's sizes: each wall's
/// surface at its own edge (t / gradedAcross between h and the coarse bound), finer where a
/// finer one is near (the edge grows by KXTET_GRADED_GROWTH per mm from it), and the edge
/// growing inward from the surface by KXTET_GRADED_INWARD_GROWTH per mm up to the coarse bound;
/// with `surface` (the one meshed), no more than the edge its curved patches' curvature allows
/// within the envelope.
MeshSizeTerms MeshTetTerms(const std::vector<WallSample>& walls, double volume, const Flow3DSizing& sizing,
                           const MeshSurface* surface = nullptr);
/// Tets the mesher makes: uniform, KXTET_TETS_PER_REGULAR_VOLUME per regular tet; graded,
/// KXTET_GRADED_VOLUME_TETS per regular tet and KXTET_GRADED_SURFACE_TETS per surface triangle;
/// without walls, EstimateTetCount.
double EstimateMeshTets(const std::vector<WallSample>& walls, double volume, const Flow3DSizing& sizing,
                        const MeshSurface* surface = nullptr);
/// mm: the mean length of the edges of the tets that have a node within `thinWall` of the centre
/// of a wall no thicker than `thinWall`: the edge the mesh has at its thinnest walls, which a
/// graded mesh's mean edge does not tell. 0 when there is no such wall or tet.
double EdgeAtThinWalls(const std::vector<double>& nodes, const std::vector<int32_t>& tets,
                       const std::vector<WallSample>& walls, double thinWall);
/// mm²: the area of a triangle surface.
double SurfaceArea(const MeshSurface& surface);
