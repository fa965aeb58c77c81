/*
 * Turns runner, gate and vent descriptions into Open CASCADE solids, handed back as separate tools
 * that are not fused here. A path is sampled and split into straight runs; each run becomes a
 * cylinder or prism, with a ball, plug or upright cylinder at the corners between runs, while a
 * smooth path becomes one ruled loft through its sections. The small piece makers append to the
 * caller's list, whereas the runner, gate and vent builders clear their output first. Inputs are
 * checked for finite values before they reach the kernel, and a construction error ends as false,
 * a null shape or a piece left out.
 */
#include "mould/FeedCutTools.h"

#include <algorithm>
#include <cmath>

#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakePolygon.hxx>
#include <BRepBuilderAPI_MakeSolid.hxx>
#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRepBuilderAPI_Sewing.hxx>
#include <BRepBuilderAPI_Transform.hxx>
#include <BRepLib.hxx>
#include <BRepOffsetAPI_ThruSections.hxx>
#include <BRepPrimAPI_MakeCone.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepPrimAPI_MakePrism.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <GC_MakeArcOfCircle.hxx>
#include <Geom_TrimmedCurve.hxx>
#include <Standard_Failure.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Shell.hxx>
#include <gp_Ax2.hxx>
#include <gp_Circ.hxx>
#include <gp_Trsf.hxx>
#include <glm/geometric.hpp>

#include "mould/FiniteFeatures.h"
#include "scene/SectionProfile.h"

namespace {

// BuildRoundTools and RoundChannelEnd both sample with this step. They have to agree, or a plug
// would be lined up with a different last piece from the one that was built.
constexpr float kSampleStep = 1.5f;
constexpr float kTiny = 1e-6f;
// Straight runner pieces extend this far past both ends, so they overlap the ball or plug at a
// joint instead of just meeting it face to face.
constexpr float kOverrun = 0.1f;
constexpr float kSectionSpacing = 1e-5f;
constexpr double kPlugOnChannel = 1e-3;

bool Finite(const glm::vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool Finite(float f) { return std::isfinite(f); }


gp_Pnt Pnt(const glm::vec3& v) { return gp_Pnt(v.x, v.y, v.z); }
gp_Dir Dir(const glm::vec3& v) { return gp_Dir(v.x, v.y, v.z); }

// Side sign of the profile frame: +1 deepens into half A, -1 into half B.
float SideSign(const RunnerProfile& profile) { return profile.side == FeatureCutSide::SideA ? 1.0f : -1.0f; }

// The profile's u runs along lateral and its v along world Y, so lateral should have unit length
// or the width is scaled. With s = -1, origin at zero and lateral +X, the point (2, 3) lands at
// (2, -3, 0).
glm::vec3 PlaceProfilePoint(const glm::vec2& uv, const glm::vec3& origin, const glm::vec3& lateral, float s) {
    return origin + uv.x * lateral + glm::vec3(0.0f, s * uv.y, 0.0f);
}

// Splits samples into runs from a flagged sample up to the one before the next flagged one.
std::vector<std::pair<size_t, size_t>> SampleSegments(const std::vector<PathSample>& samples) {
    std::vector<std::pair<size_t, size_t>> runs;
    size_t first = 0;
    // Going on to i == size closes the last run, and testing that first keeps samples[i] within
    // bounds. Six samples with the flag on index 3 give (0, 2) and (3, 5). An empty list gives no
    // runs, so callers that use runs.back() must check the sample count beforehand.
    for (size_t i = 1; i <= samples.size(); ++i) {
        if (i == samples.size() || samples[i].segmentStart) {
            runs.emplace_back(first, i - 1);
            first = i;
        }
    }
    return runs;
}

// Ruled solid loft through the wires; null when not done.
TopoDS_Shape LoftWires(const std::vector<TopoDS_Wire>& wires) {
    if (wires.size() < 2) return TopoDS_Shape();
    // The arguments ask for a solid rather than a shell, for ruled faces between neighbouring
    // sections, and for a tolerance of 1e-6.
    BRepOffsetAPI_ThruSections loft(Standard_True, Standard_True, 1e-6);
    for (const TopoDS_Wire& w : wires) loft.AddWire(w);
    loft.Build();
    if (!loft.IsDone()) return TopoDS_Shape();
    return loft.Shape();
}

void AppendIfSolid(const TopoDS_Shape& shape, std::vector<TopoDS_Shape>& tools) {
    // Dropping null here lets callers pass the result of a failed build straight in.
    if (!shape.IsNull()) tools.push_back(shape);
}

// Runs a builder and turns an Open CASCADE construction error into "nothing built".
template <typename F>
bool Guarded(F&& build) {
    // What the callable assigned before a throw stays assigned, so it should write its result as
    // the last step. Exceptions of other types pass through.
    try {
        return build();
    } catch (const Standard_Failure&) {
        return false;
    }
}

// Ruled loft through one section per sample, skipping samples closer than the
// section spacing to the last kept one and samples whose section cannot be made;
// null when no loft was built.
template <typename MakeSection>
TopoDS_Shape LoftSampledSections(const std::vector<PathSample>& samples, MakeSection&& makeSection) {
    std::vector<TopoDS_Wire> wires;
    glm::vec3 last(0.0f);
    for (const PathSample& s : samples) {
        // The distance is measured from the last kept section, not from the previous sample, so
        // tiny steps add up. With samples at 0, 0.4, 0.8 and 1.2 times 1e-5, the middle two are
        // skipped and the fourth is kept. The empty test is needed because `last` starts at the
        // origin, where a real first sample may lie.
        if (!wires.empty() && glm::length(s.pos - last) < kSectionSpacing) continue;
        TopoDS_Wire w;
        if (!makeSection(s, w)) continue;
        wires.push_back(w);
        last = s.pos;
    }
    TopoDS_Shape loft;
    // The result can be ignored: after an exception the loft is still null, which is what callers
    // test.
    Guarded([&] {
        loft = LoftWires(wires);
        return true;
    });
    return loft;
}

bool PrismAlong(const TopoDS_Shape& face, const glm::vec3& vector, TopoDS_Shape& out) {
    // No copy of the face is made, and the last flag asks for plain planes and cylinders where the
    // swept surfaces allow it.
    BRepPrimAPI_MakePrism prism(face, gp_Vec(vector.x, vector.y, vector.z), Standard_False, Standard_True);
    if (!prism.IsDone() || prism.Shape().IsNull()) return false;
    out = prism.Shape();
    return true;
}

bool PlanarFace(const TopoDS_Wire& wire, TopoDS_Shape& face) {
    // The flag accepts planar wires alone; a wire that doesn't lie in a plane makes the call fail
    // instead of getting a curved face.
    BRepBuilderAPI_MakeFace make(wire, Standard_True);
    if (!make.IsDone()) return false;
    face = make.Face();
    return true;
}

// A straight piece from a to b, worked out in double so that a plug continuing it can
// stand on exactly its axis: the piece's end and unit direction.
struct SegmentAxis {
    gp_Pnt end;
    gp_Dir dir;
    double length = 0.0;
};

bool SegmentAxisOf(const glm::vec3& a, const glm::vec3& b, SegmentAxis& axis) {
    // Widening to double before subtracting keeps the rounding of a float difference out of the
    // direction. From (0, 0, 0) to (3, 0, 4) the length is 5 and the direction (0.6, 0, 0.8).
    const glm::dvec3 d = glm::dvec3(b) - glm::dvec3(a);
    const double l = glm::length(d);
    // Written as a negated comparison so that a NaN length is refused as well. It also keeps the
    // divisions below away from zero.
    if (!(l >= kTiny)) return false;
    axis.end = gp_Pnt(b.x, b.y, b.z);
    axis.dir = gp_Dir(d.x / l, d.y / l, d.z / l);
    axis.length = l;
    return true;
}

// Where a round channel along the path ends and the way its last piece runs there,
// from the numbers its builder uses; false when the path builds no channel.
bool RoundChannelEnd(const FeedPath& path, SegmentAxis& axis) {
    if (!path.valid || !IsFiniteFeedPath(path)) return false;
    // The cases follow BuildRoundTools: straight path, smooth loft, then the last straight run. A
    // change to how that method lays out its pieces has to be repeated here, or cold plugs lose
    // the channel's exact axis.
    if (path.kind == FeedPathKind::Straight) return SegmentAxisOf(path.start, path.end, axis);
    const std::vector<PathSample> samples = SampleFeedPath(path, kSampleStep);
    if (samples.size() < 2) return false;
    if (path.smooth) {
        const PathSample& last = samples.back();
        // gp_Dir throws on a zero vector and nothing here catches it, so the tangent's length is
        // tested first. In this smooth case axis.length keeps its default of 0; the caller uses
        // the end and direction alone.
        if (!Finite(last.pos) || !Finite(last.tangent) || !(glm::length(last.tangent) > kTiny)) return false;
        axis.end = Pnt(last.pos);
        axis.dir = Dir(last.tangent);
        return true;
    }
    const auto runs = SampleSegments(samples);
    return SegmentAxisOf(samples[runs.back().first].pos, samples[runs.back().second].pos, axis);
}

}  // namespace

// --- pieces ---

void MakeSegmentCylinder(float radius, const glm::vec3& a, const glm::vec3& b, std::vector<TopoDS_Shape>& tools) {
    if (!Finite(radius) || !Finite(a) || !Finite(b) || radius < kTiny) return;
    SegmentAxis axis;
    if (!SegmentAxisOf(a, b, axis)) return;
    Guarded([&] {
        // The start is found by walking back from b, so the cylinder shares its axis numbers with
        // a plug placed on the same SegmentAxis. For a length of 5 it runs from -0.1 to 5.1
        // measured from a.
        const gp_Pnt start = axis.end.Translated(gp_Vec(axis.dir) * -(axis.length + kOverrun));
        BRepPrimAPI_MakeCylinder cyl(gp_Ax2(start, axis.dir), radius, axis.length + 2.0 * kOverrun);
        cyl.Build();
        if (!cyl.IsDone()) return false;
        AppendIfSolid(cyl.Shape(), tools);
        return true;
    });
}

void MakeJointSphere(float radius, const glm::vec3& p, std::vector<TopoDS_Shape>& tools) {
    if (!Finite(radius) || !Finite(p) || radius < kTiny) return;
    Guarded([&] {
        BRepPrimAPI_MakeSphere sphere(Pnt(p), radius);
        sphere.Build();
        if (!sphere.IsDone()) return false;
        AppendIfSolid(sphere.Shape(), tools);
        return true;
    });
}

// The ball is a little larger than the channel, so the two surfaces cross in a clear circle
// instead of touching tangentially. Up to radius 1.5 the 0.3 floor applies: radius 1 gives sqrt(1
// + 0.09), about 1.044. Radius 2 gives sqrt(4 + 0.16), about 2.040. The floor also exceeds the
// overrun, so a cylinder end 0.1 past the joint stays inside the ball.
double JointBallRadius(double radius) {
    // The channel's surface enters the ball this far from its centre.
    const double enters = std::max(3.0 * kOverrun, 0.2 * radius);
    return std::sqrt(radius * radius + enters * enters);
}

bool MakeCircleWire(float radius, const PathSample& sample, TopoDS_Wire& wire) {
    if (!Finite(radius) || !Finite(sample.pos) || !Finite(sample.tangent) || !Finite(sample.side)) return false;
    return Guarded([&] {
        // The side vector fixes where each circle starts. Taking it from the sample keeps the
        // starting points of successive sections in line, so the loft isn't twisted. A side
        // parallel to the tangent makes gp_Ax2 throw, which ends as false.
        const gp_Ax2 axes(Pnt(sample.pos), Dir(sample.tangent), Dir(sample.side));
        BRepBuilderAPI_MakeEdge edge(gp_Circ(axes, radius));
        if (!edge.IsDone()) return false;
        BRepBuilderAPI_MakeWire make(edge.Edge());
        if (!make.IsDone()) return false;
        wire = make.Wire();
        return true;
    });
}

bool BuildProfileWire(const RunnerProfile& profile, float overshoot, const glm::vec3& origin, const glm::vec3& lateral,
                      TopoDS_Wire& wire) {
    if (!IsFiniteProfile(profile) || !Finite(overshoot) || !Finite(origin) || !Finite(lateral)) return false;
    const std::vector<ProfileSegment> outline = BuildProfileOutline(profile, overshoot);
    if (outline.empty()) return false;
    const float s = SideSign(profile);
    return Guarded([&] {
        BRepBuilderAPI_MakeWire make;
        for (const ProfileSegment& seg : outline) {
            const glm::vec3 a = PlaceProfilePoint(seg.start, origin, lateral, s);
            const glm::vec3 b = PlaceProfilePoint(seg.end, origin, lateral, s);
            // Kind 1 is an arc, passed as three points on it. The points alone determine the
            // curve, so mirroring to side B needs no separate handling of the arc's sense.
            if (seg.kind == 1) {
                const glm::vec3 m = PlaceProfilePoint(seg.mid, origin, lateral, s);
                GC_MakeArcOfCircle arc(Pnt(a), Pnt(m), Pnt(b));
                if (!arc.IsDone()) return false;
                BRepBuilderAPI_MakeEdge edge(arc.Value());
                if (!edge.IsDone()) return false;
                make.Add(edge.Edge());
            } else {
                BRepBuilderAPI_MakeEdge edge(Pnt(a), Pnt(b));
                if (!edge.IsDone()) return false;
                make.Add(edge.Edge());
            }
            // Checked after each edge because an edge that doesn't connect to the wire so far puts
            // the maker into an error state. The outline therefore has to arrive in connected
            // order.
            if (!make.IsDone()) return false;
        }
        if (!make.IsDone()) return false;
        wire = make.Wire();
        return true;
    });
}

TopoDS_Shape ExtrudeProfileFace(const RunnerProfile& profile, float overshoot, const glm::vec3& origin,
                                const glm::vec3& lateral, const glm::vec3& direction, float length) {
    if (!Finite(length) || !Finite(direction) || !(length > kTiny)) return TopoDS_Shape();
    TopoDS_Wire wire;
    if (!BuildProfileWire(profile, overshoot, origin, lateral, wire)) return TopoDS_Shape();
    TopoDS_Shape prism;
    Guarded([&] {
        TopoDS_Shape face;
        // The sweep is direction times length, so length is the true distance only for a unit
        // direction.
        return PlanarFace(wire, face) && PrismAlong(face, direction * length, prism);
    });
    return prism;
}

void BuildProfilePlug(const glm::vec3& point, const RunnerProfile& profile, float overshoot,
                      std::vector<TopoDS_Shape>& tools) {
    if (!Finite(point) || !IsFiniteProfile(profile) || !Finite(overshoot)) return;
    // A round profile looks the same from all directions, so a ball of its own radius fills the
    // joint. The overshoot has no part in it.
    if (profile.type == RunnerProfileType::Round) {
        MakeJointSphere(profile.diameter / 2.0f, point, tools);
        return;
    }
    // For other profiles the plug is a body of revolution about a vertical axis through the point,
    // going from the half width at the top to the half width at the bottom. Channels can then
    // arrive from any horizontal direction and find the same shape.
    const ProfileRecord rec = BuildProfileRecord(profile, overshoot);
    const float s = SideSign(profile);
    const float vBase = rec.topDepth, rBase = rec.topHalfWidth, vTop = rec.bottomDepth, rTop = rec.bottomHalfWidth;
    const float height = vTop - vBase;
    if (height > kTiny && rBase > kTiny && rTop > kTiny) {
        Guarded([&] {
            // The axis points into the half being cut. On side B with topDepth -0.1 and
            // bottomDepth 4, the base lies at y +0.1 and the body goes 4.1 downwards.
            const gp_Ax2 axis(Pnt(point + glm::vec3(0.0f, s * vBase, 0.0f)), gp_Dir(0.0, s, 0.0));
            TopoDS_Shape solid;
            // A cone with equal radii has no half-angle and the cone maker refuses it, so nearly
            // equal radii are built as a cylinder.
            if (std::fabs(rBase - rTop) > kTiny) {
                BRepPrimAPI_MakeCone cone(axis, rBase, rTop, height);
                cone.Build();
                if (!cone.IsDone()) return false;
                solid = cone.Shape();
            } else {
                BRepPrimAPI_MakeCylinder cyl(axis, rBase, height);
                cyl.Build();
                if (!cyl.IsDone()) return false;
                solid = cyl.Shape();
            }
            AppendIfSolid(solid, tools);
            return true;
        });
    }
    // The spherical bottom is a tool of its own, placed with the same side sign. It doesn't depend
    // on the tapered part having been built.
    if (rec.hasSphere && rec.sphereRadius > kTiny)
        MakeJointSphere(rec.sphereRadius, point + glm::vec3(0.0f, s * rec.sphereCenterDepth, 0.0f), tools);
}

// --- runners ---

bool RunnerSegment::BuildRoundTools(const FeedPath& path, float radius, std::vector<TopoDS_Shape>& tools,
                                    bool capStart, bool capEnd) {
    tools.clear();
    if (!path.valid || !Finite(radius) || radius < kTiny || !IsFiniteFeedPath(path)) return false;
    // A straight path is one cylinder with its overrun at both ends; capStart and capEnd have no
    // effect on it.
    if (path.kind == FeedPathKind::Straight) {
        MakeSegmentCylinder(radius, path.start, path.end, tools);
        return !tools.empty();
    }
    const float ball = float(JointBallRadius(radius));
    // The caps go in before the channel is built, so the list may hold them even when this method
    // returns false. The return value, not the list, tells whether the channel exists.
    if (capStart) MakeJointSphere(ball, path.start, tools);
    if (capEnd) MakeJointSphere(ball, path.end, tools);
    const std::vector<PathSample> samples = SampleFeedPath(path, kSampleStep);
    if (samples.size() < 2) return false;
    if (path.smooth) {
        const TopoDS_Shape loft =
            LoftSampledSections(samples, [&](const PathSample& s, TopoDS_Wire& w) { return MakeCircleWire(radius, s, w); });
        if (loft.IsNull()) return false;
        tools.push_back(loft);
        return true;
    }
    const auto runs = SampleSegments(samples);
    for (size_t r = 0; r < runs.size(); ++r) {
        MakeSegmentCylinder(radius, samples[runs[r].first].pos, samples[runs[r].second].pos, tools);
        // Balls go between runs and not after the last one, so three runs give three cylinders and
        // two balls. The outer ends are covered by the caps above when asked for.
        if (r + 1 < runs.size()) MakeJointSphere(ball, samples[runs[r].second].pos, tools);
    }
    return !tools.empty();
}

bool RunnerSegment::BuildProfiledTools(const FeedPath& path, const RunnerProfile& profile, float overshoot,
                                       std::vector<TopoDS_Shape>& tools, bool capStart, bool capEnd) {
    // Round profiles leave here with half the diameter as radius; the overshoot is not passed on.
    if (profile.type == RunnerProfileType::Round)
        return BuildRoundTools(path, profile.diameter / 2.0f, tools, capStart, capEnd);
    tools.clear();
    if (!path.valid || !IsFiniteFeedPath(path) || !IsFiniteProfile(profile) || !Finite(overshoot)) return false;
    const std::vector<PathSample> samples = SampleFeedPath(path, kSampleStep);
    if (samples.size() < 2) return false;
    // Unlike the round builder, this one applies the caps to straight paths too, since they are
    // sampled like the others.
    if (capStart) BuildProfilePlug(samples.front().pos, profile, overshoot, tools);
    if (capEnd) BuildProfilePlug(samples.back().pos, profile, overshoot, tools);
    if (path.kind == FeedPathKind::Complex && path.smooth) {
        AppendIfSolid(LoftSampledSections(samples,
                                          [&](const PathSample& s, TopoDS_Wire& w) {
                                              // Each section stands on the sample's side vector
                                              // and world Y, so the profile stays upright along a
                                              // bend.
                                              return BuildProfileWire(profile, overshoot, s.pos, s.side, w);
                                          }),
                      tools);
        return !tools.empty();
    }
    const auto runs = SampleSegments(samples);
    for (size_t r = 0; r < runs.size(); ++r) {
        const glm::vec3 p = samples[runs[r].first].pos, q = samples[runs[r].second].pos;
        const float l = glm::length(q - p);
        if (l > kTiny) {
            const glm::vec3 u = (q - p) / l;
            // The prism starts 0.1 before p and is 0.2 longer than the run, so a run of 10 covers
            // -0.1 to 10.1. The side vector of the first sample serves the whole run, because the
            // run is straight.
            AppendIfSolid(ExtrudeProfileFace(profile, overshoot, p - kOverrun * u, samples[runs[r].first].side, u,
                                             l + 2.0f * kOverrun),
                          tools);
        }
        // Two prisms that meet at an angle leave a wedge open on the outside of the corner. The
        // plug fills it.
        if (r + 1 < runs.size()) BuildProfilePlug(q, profile, overshoot, tools);
    }
    return !tools.empty();
}

TopoDS_Shape BuildColdPlugPrism(const glm::vec3& point, const glm::vec3& direction, float length,
                                const RunnerProfile& profile, float overshoot) {
    if (!Finite(point) || !Finite(direction) || !Finite(length) || !IsFiniteProfile(profile) || !Finite(overshoot))
        return TopoDS_Shape();
    if (!(length > kTiny)) return TopoDS_Shape();
    if (profile.type != RunnerProfileType::Round) {
        // This is horizontal and at right angles to the direction: (0, 0, 1) gives (1, 0, 0) and
        // (1, 0, 0) gives (0, 0, -1). A vertical direction gives a zero vector, so X is used
        // instead to avoid dividing by zero.
        glm::vec3 lateral(direction.z, 0.0f, -direction.x);
        const float ll = glm::length(lateral);
        lateral = ll < kTiny ? glm::vec3(1.0f, 0.0f, 0.0f) : lateral / ll;
        return ExtrudeProfileFace(profile, overshoot, point, lateral, direction, length);
    }
    const float dl = glm::length(direction);
    if (!(profile.diameter > kTiny) || !(dl > 0.0f)) return TopoDS_Shape();
    TopoDS_Shape out;
    Guarded([&] {
        // The round plug starts exactly at the point, without overrun, and its direction is
        // normalised here, so length is the real length.
        BRepPrimAPI_MakeCylinder cyl(gp_Ax2(Pnt(point), Dir(direction / dl)), profile.diameter / 2.0f, length);
        cyl.Build();
        if (!cyl.IsDone()) return false;
        out = cyl.Shape();
        return true;
    });
    return out;
}

TopoDS_Shape BuildRoundColdPlug(const FeedPath& path, const glm::vec3& point, const glm::vec3& direction,
                                float radius, float length) {
    if (!Finite(point) || !Finite(direction) || !Finite(radius) || !Finite(length)) return TopoDS_Shape();
    if (!(radius > kTiny) || !(length > kTiny)) return TopoDS_Shape();
    SegmentAxis axis;
    // A point within a pick's rounding of the channel's end is that end: two cylinders
    // a few 1e-5 mm off one axis are more than the booleans can unite.
    const bool onChannel = RoundChannelEnd(path, axis) &&
                           axis.end.Distance(Pnt(point)) <= kPlugOnChannel;
    // On the channel, the given point and direction are dropped in favour of the channel's own end
    // and axis. A point 0.0004 from the end is treated as the end, while one 0.01 away keeps its
    // own position and direction.
    if (!onChannel) {
        const float dl = glm::length(direction);
        if (!(dl > kTiny)) return TopoDS_Shape();
        axis.end = Pnt(point);
        axis.dir = Dir(direction / dl);
    }
    TopoDS_Shape out;
    Guarded([&] {
        // The plug starts at the nominal end. A channel ending in a straight run reaches 0.1
        // further, so there the two overlap on one common axis.
        BRepPrimAPI_MakeCylinder cyl(gp_Ax2(axis.end, axis.dir), radius, length);
        cyl.Build();
        if (!cyl.IsDone()) return false;
        out = cyl.Shape();
        return true;
    });
    return out;
}

// --- gates ---

bool MakeQuadFace(const glm::vec3& p0, const glm::vec3& p1, const glm::vec3& p2, const glm::vec3& p3,
                  TopoDS_Shape& face) {
    // The corners must follow each other round the outline and lie in one plane; the polygon is
    // closed from p3 back to p0.
    if (!Finite(p0) || !Finite(p1) || !Finite(p2) || !Finite(p3)) return false;
    return Guarded([&] {
        BRepBuilderAPI_MakePolygon polygon(Pnt(p0), Pnt(p1), Pnt(p2), Pnt(p3), Standard_True);
        if (!polygon.IsDone()) return false;
        return PlanarFace(polygon.Wire(), face);
    });
}

TopoDS_Shape MakeSewnSolid(const GateSolid& c) {
    if (!c.valid) return TopoDS_Shape();
    for (int i = 0; i < 4; ++i)
        if (!Finite(c.baseCorners[i]) || !Finite(c.tipCorners[i])) return TopoDS_Shape();
    if (!Finite(c.axis) || !Finite(c.length) || !Finite(c.baseWidth) || !Finite(c.tipWidth)) return TopoDS_Shape();
    TopoDS_Shape out;
    Guarded([&] {
        const glm::vec3* b = c.baseCorners;
        const glm::vec3* f = c.tipCorners;
        // With equal widths the base quad is simply swept along the axis and the tip corners are
        // not used. Tapered gates need the six faces sewn below.
        if (std::fabs(c.baseWidth - c.tipWidth) < kTiny) {
            TopoDS_Shape back;
            return MakeQuadFace(b[0], b[1], b[2], b[3], back) && PrismAlong(back, c.axis * c.length, out);
        }
        BRepBuilderAPI_Sewing sewing(1e-6, Standard_True, Standard_True, Standard_True, Standard_False);
        TopoDS_Shape face;
        if (!MakeQuadFace(b[0], b[1], b[2], b[3], face)) return false;
        sewing.Add(face);
        if (!MakeQuadFace(f[0], f[1], f[2], f[3], face)) return false;
        sewing.Add(face);
        // Each wall joins base edge i to j with the matching tip edge, and the modulo closes the
        // ring: i = 3 pairs with j = 0. Base and tip corners therefore have to be numbered alike.
        for (int i = 0; i < 4; ++i) {
            const int j = (i + 1) % 4;
            if (!MakeQuadFace(b[i], b[j], f[j], f[i], face)) return false;
            sewing.Add(face);
        }
        sewing.Perform();
        const TopoDS_Shape sewn = sewing.SewedShape();
        // Faces that don't join into one shell come back as another shape type, which can't be
        // made into a solid.
        if (sewn.IsNull() || sewn.ShapeType() != TopAbs_SHELL) return false;
        BRepBuilderAPI_MakeSolid solid(TopoDS::Shell(sewn));
        if (!solid.IsDone()) return false;
        TopoDS_Solid result = solid.Solid();
        // The quads are made without regard to which way they face. This step turns the solid so
        // that its material lies inside the shell.
        BRepLib::OrientClosedSolid(result);
        out = result;
        return true;
    });
    return out;
}

bool GateFeature::BuildTabFanTools(const GateFeature& gate, float width, float height, float length, float slope,
                                   const RunnerProfile& subProfile, float subOvershoot, bool subAllowed, float overrun,
                                   FeatureCutSide side, float sideOvershoot, bool gateAllowed, TopoDS_Shape& body,
                                   std::vector<TopoDS_Shape>& subTools) {
    body.Nullify();
    subTools.clear();
    if (!Finite(width) || !Finite(height) || !Finite(length) || !Finite(slope) || !Finite(overrun) ||
        !Finite(sideOvershoot) || !Finite(subOvershoot) || !Finite(gate.point.worldPos) || !IsFiniteFeedPath(gate.subPath))
        return false;
    const GateOrientation o = ComputeGateOrientation(gate, length);
    if (!o.valid) return false;
    if (gateAllowed) {
        // On one side the body keeps its full height there and reaches v past zero into the other
        // half. With height 2 and v 0.1, side A gets h 2.1 about 0.95, which is -0.1 to 2.0, and
        // side B the mirror image. For other sides the height stays centred on zero. A negative
        // overshoot counts as zero.
        const float v = std::max(sideOvershoot, 0.0f);
        float h = height, centre = 0.0f;
        if (side == FeatureCutSide::SideA) {
            h = height + v;
            centre = (height - v) / 2.0f;
        } else if (side == FeatureCutSide::SideB) {
            h = height + v;
            centre = -(height - v) / 2.0f;
        }
        const GateSolid corners = BuildGateSolid(gate.point.worldPos, o.dir, width, h, slope, overrun, o.length, centre);
        body = MakeSewnSolid(corners);
    }
    // The sub-runner starts at the gate's tip, so it is left out when the gate already reaches the
    // end or the profile has no width.
    if (subAllowed && !o.reachesEnd && ProfileHalfWidth(subProfile) > kTiny) {
        const FeedPath path = GateFeature::BuildPathRecord(gate.subPath, o.tip);
        const bool capEnd = gate.subPath.kind == FeedPathKind::Complex && gate.subPath.nodes.size() > 2;
        std::vector<TopoDS_Shape> channel;
        // The start cap is off because the plug at the tip is added below. That has to come after
        // the move, which replaces whatever subTools holds.
        RunnerSegment::BuildProfiledTools(path, subProfile, subOvershoot, channel, false, capEnd);
        subTools = std::move(channel);
        BuildProfilePlug(o.tip, subProfile, subOvershoot, subTools);
    }
    return !body.IsNull() || !subTools.empty();
}

// --- vents ---

bool MakeRectSectionWire(float halfWidth, const glm::vec3& up, float halfHeight, const PathSample& sample,
                         TopoDS_Wire& wire) {
    if (!Finite(halfWidth) || !Finite(halfHeight) || !Finite(up) || !Finite(sample.pos) || !Finite(sample.side))
        return false;
    const glm::vec3 p = sample.pos, l = sample.side;
    const glm::vec3 r0 = p + halfWidth * l - halfHeight * up, r1 = p - halfWidth * l - halfHeight * up;
    const glm::vec3 r2 = p + halfWidth * l + halfHeight * up, r3 = p - halfWidth * l + halfHeight * up;
    return Guarded([&] {
        BRepBuilderAPI_MakeWire make;
        // The index order r0, r1, r2, r3 would cross over itself, so the corners are walked round
        // the outline: r1, r0, r2, r3. Repeating r1 at the end lets four edges close the wire.
        const glm::vec3 order[5] = {r1, r0, r2, r3, r1};
        for (int i = 0; i < 4; ++i) {
            BRepBuilderAPI_MakeEdge edge(Pnt(order[i]), Pnt(order[i + 1]));
            if (!edge.IsDone()) return false;
            make.Add(edge.Edge());
        }
        if (!make.IsDone()) return false;
        wire = make.Wire();
        return true;
    });
}

bool VentFeature::BuildCutTools(const VentFeature& vent, std::vector<TopoDS_Shape>& tools) {
    tools.clear();
    if (!vent.crossSection.valid || !vent.path.valid || !IsFiniteFeedPath(vent.path) || !Finite(vent.embedDepth)) return false;
    const glm::vec3* c = vent.crossSection.corners;
    for (int i = 0; i < 4; ++i)
        if (!Finite(c[i])) return false;
    const FeedPath& path = vent.path;
    // The larger of the two applies, not their sum: an embed depth of 0.5 with an overrun of 0.1
    // starts the cut 0.5 back.
    const float a = std::max(vent.embedDepth, path.overrunStart);
    const float overrunEnd = path.overrunEnd;
    if (path.kind == FeedPathKind::Straight) {
        return Guarded([&] {
            BRepBuilderAPI_MakeWire make;
            for (int i = 0; i < 4; ++i) {
                BRepBuilderAPI_MakeEdge edge(Pnt(c[i]), Pnt(c[(i + 1) % 4]));
                if (!edge.IsDone()) return false;
                make.Add(edge.Edge());
            }
            if (!make.IsDone()) return false;
            TopoDS_Shape face;
            if (!PlanarFace(make.Wire(), face)) return false;
            const float l = glm::length(path.end - path.start);
            if (!(l >= kTiny)) return false;
            const glm::vec3 u = (path.end - path.start) / l;
            gp_Trsf back;
            // The face is first moved back by a, then swept over the whole distance. With a path
            // of 20, a = 0.5 and an end overrun of 0.1, the prism is 20.6 long.
            back.SetTranslation(gp_Vec(-a * u.x, -a * u.y, -a * u.z));
            BRepBuilderAPI_Transform moved(face, back, Standard_True);
            if (!moved.IsDone()) return false;
            TopoDS_Shape prism;
            if (!PrismAlong(moved.Shape(), u * (l + a + overrunEnd), prism)) return false;
            tools.push_back(prism);
            return true;
        });
    }
    std::vector<PathSample> samples = SampleFeedPath(path, kSampleStep);
    if (samples.size() < 2) return false;
    // Moving the end samples themselves builds both extensions into the loft and the separate runs
    // alike. It must happen before any section is made, and it relies on unit tangents for the
    // distances to be right.
    samples.front().pos -= a * samples.front().tangent;
    samples.back().pos += overrunEnd * samples.back().tangent;
    // The width is read from corners 0 and 1 and the height from corners 0 and 3, so the corner
    // order matters. Sampled paths take just these sizes from the cross section and place their
    // own rectangles.
    const float hw = glm::length(c[1] - c[0]) / 2.0f, hh = glm::length(c[3] - c[0]) / 2.0f;
    const glm::vec3 up(0.0f, 1.0f, 0.0f);
    if (path.smooth) {
        const TopoDS_Shape loft = LoftSampledSections(
            samples, [&](const PathSample& s, TopoDS_Wire& w) { return MakeRectSectionWire(hw, up, hh, s, w); });
        if (loft.IsNull()) return false;
        tools.push_back(loft);
        return true;
    }
    const auto runs = SampleSegments(samples);
    std::vector<glm::vec3> joints;
    for (size_t r = 0; r < runs.size(); ++r) {
        const PathSample& p = samples[runs[r].first];
        const glm::vec3 q = samples[runs[r].second].pos;
        if (glm::length(q - p.pos) > kTiny) {
            Guarded([&] {
                TopoDS_Wire w;
                TopoDS_Shape face, prism;
                if (!MakeRectSectionWire(hw, up, hh, p, w) || !PlanarFace(w, face) || !PrismAlong(face, q - p.pos, prism))
                    return false;
                tools.push_back(prism);
                return true;
            });
        }
        // The corner is noted even if the run before it was too short for a prism or failed to
        // build.
        if (r + 1 < runs.size()) joints.push_back(q);
    }
    if (hw > kTiny && hh > kTiny) {
        for (const glm::vec3& j : joints) {
            Guarded([&] {
                // An upright cylinder as wide as the vent fills the open wedge at a corner. With
                // hw 3 and hh 0.02 it has radius 3 and spans 0.02 below to 0.02 above the joint,
                // matching the height of the prisms.
                BRepPrimAPI_MakeCylinder cyl(gp_Ax2(Pnt(j - glm::vec3(0.0f, hh, 0.0f)), gp_Dir(0.0, 1.0, 0.0)), hw,
                                             2.0f * hh);
                cyl.Build();
                if (!cyl.IsDone()) return false;
                AppendIfSolid(cyl.Shape(), tools);
                return true;
            });
        }
    }
    return !tools.empty();
}
