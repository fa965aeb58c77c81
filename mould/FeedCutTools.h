#pragma once
// Open CASCADE solids of the feed system that Generate Mould cuts from the halves
// and fuses into the shot: runners and cold plugs, tab and fan gates with their
// sub-runners, vents. Every builder is stateless, catches Open CASCADE's
// construction errors and refuses non-finite input: failure is only ever an
// empty list, false or a null shape. World frame, millimetres.

#include <vector>

#include <TopoDS_Shape.hxx>
#include <TopoDS_Wire.hxx>
#include <glm/vec3.hpp>

#include "scene/FeatureRecords.h"
#include "scene/FeedPathSampling.h"
#include "scene/GateGeometry.h"

/// Channel builders for runners and sub-runners.
namespace RunnerSegment {

/// Round channel of `radius` along the path into `tools` (emptied first); caps add
/// spheres at the ends of complex paths. True when the channel body was built.
bool BuildRoundTools(const FeedPath& path, float radius, std::vector<TopoDS_Shape>& tools, bool capStart,
                     bool capEnd);

/// Channel of the profile along the path (round profiles go to BuildRoundTools);
/// profiled channels reach `overshoot` across the parting plane. True when `tools`
/// is not empty (cap plugs count).
bool BuildProfiledTools(const FeedPath& path, const RunnerProfile& profile, float overshoot,
                        std::vector<TopoDS_Shape>& tools, bool capStart, bool capEnd);

}  // namespace RunnerSegment

/// The cold plug: the channel's extension beyond `point` along `direction`; null when
/// nothing was built.
TopoDS_Shape BuildColdPlugPrism(const glm::vec3& point, const glm::vec3& direction, float length,
                                const RunnerProfile& profile, float overshoot);

/// The round cold plug of a channel along `path`: a cylinder of `radius` over `length`
/// continuing the axis of the channel's last piece from its end, when `point` lies
/// within 1e-3 mm of that end; otherwise from `point` along `direction`. Null when
/// nothing was built.
TopoDS_Shape BuildRoundColdPlug(const FeedPath& path, const glm::vec3& point, const glm::vec3& direction,
                                float radius, float length);

// Pieces the channel builders share with the gate builder.

/// Appends a cylinder from a to b reaching 0.1 past each end (nothing below 1e-6).
void MakeSegmentCylinder(float radius, const glm::vec3& a, const glm::vec3& b, std::vector<TopoDS_Shape>& tools);
/// Appends a sphere of `radius` at p.
void MakeJointSphere(float radius, const glm::vec3& p, std::vector<TopoDS_Shape>& tools);
/// Radius of the ball at a corner or end of a round channel of `radius`: a little
/// larger, so the channel leaves it along a crossing rather than touching it along a
/// whole circle, and the 0.1 mm overrun of a straight piece lies well inside it.
double JointBallRadius(double radius);
/// Closed circle in the sample's cross-section plane; false when it cannot be made.
bool MakeCircleWire(float radius, const PathSample& sample, TopoDS_Wire& wire);
/// Closed profile outline stood up at `origin` across `lateral`; false when it cannot be made.
bool BuildProfileWire(const RunnerProfile& profile, float overshoot, const glm::vec3& origin,
                      const glm::vec3& lateral, TopoDS_Wire& wire);
/// The profile face swept along `direction` by `length`; null when not built.
TopoDS_Shape ExtrudeProfileFace(const RunnerProfile& profile, float overshoot, const glm::vec3& origin,
                                const glm::vec3& lateral, const glm::vec3& direction, float length);
/// Appends the solid of revolution that fills a corner or end of a profiled channel.
void BuildProfilePlug(const glm::vec3& point, const RunnerProfile& profile, float overshoot,
                      std::vector<TopoDS_Shape>& tools);

/// Gate box or fan sewn from its corners; null when not built.
TopoDS_Shape MakeSewnSolid(const GateSolid& corners);
/// Planar face through four points in order; false when it cannot be made.
bool MakeQuadFace(const glm::vec3& p0, const glm::vec3& p1, const glm::vec3& p2, const glm::vec3& p3,
                  TopoDS_Shape& face);

/// Closed rectangle of half sizes `halfWidth` across the sample's lateral and
/// `halfHeight` along `up`, centred on the sample; false when it cannot be made.
bool MakeRectSectionWire(float halfWidth, const glm::vec3& up, float halfHeight, const PathSample& sample,
                         TopoDS_Wire& wire);
