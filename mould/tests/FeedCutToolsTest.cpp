/*
 * Builds the solids that cut runner channels, cold plugs, gates and vents, then measures them
 * against volumes and extents worked out by hand. Small helpers assemble paths, profiles, gates
 * and vents from plain numbers, so the expected values can be read off the arguments. The parting
 * plane is y = 0: side A solids lie at positive y, side B solids at negative y. Builders refuse by
 * returning false or a null shape, and several tests pass one vector through call after call, so a
 * refusal must also leave it without the pieces of the call before. The last test feeds NaN, zero
 * and negative input.
 */
#include "mould/FeedCutTools.h"
#include "mould/CheckedBooleans.h"

#include <cmath>
#include <limits>
#include <vector>

#include <BRepAdaptor_Surface.hxx>
#include <BRepBndLib.hxx>
#include <BRepCheck_Analyzer.hxx>
#include <BRepGProp.hxx>
#include <Bnd_Box.hxx>
#include <GProp_GProps.hxx>
#include <TopAbs_ShapeEnum.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <gp_Lin.hxx>
#include <glm/geometric.hpp>
#include <gtest/gtest.h>

namespace {

constexpr double kPi = 3.14159265358979323846;
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The properties are taken at unit density, so the mass is the volume. It is signed: a solid whose
// faces point inwards gives a negative value, so the comparisons also catch a tool turned inside
// out.
double Volume(const TopoDS_Shape& s) {
    GProp_GProps props;
    BRepGProp::VolumeProperties(s, props);
    return props.Mass();
}

// Adds up the pieces one by one, so space shared by two overlapping tools counts twice. Expected
// values must be worked out the same way, not as the volume of a union.
double TotalVolume(const std::vector<TopoDS_Shape>& shapes) {
    double v = 0.0;
    for (const TopoDS_Shape& s : shapes) v += Volume(s);
    return v;
}

struct Box3 {
    double x0, y0, z0, x1, y1, z1;
};

// The two false flags leave out any triangulation and the shape's tolerances, which gives a box
// tight enough to compare to 1e-6. The shape must have geometry, as Get throws on a void box.
Box3 Bounds(const TopoDS_Shape& s) {
    Bnd_Box box;
    BRepBndLib::AddOptimal(s, box, Standard_False, Standard_False);
    Box3 b{};
    box.Get(b.x0, b.y0, b.z0, b.x1, b.y1, b.z1);
    return b;
}

// The path counts as valid only if its ends are more than 1e-6 apart, so equal points give an
// invalid path, and so does a NaN, because the comparison is then false.
FeedPath Straight(const glm::vec3& a, const glm::vec3& b) {
    FeedPath p;
    p.kind = FeedPathKind::Straight;
    p.start = a;
    p.end = b;
    p.valid = glm::length(b - a) > 1e-6f;
    return p;
}

// Needs at least one point, since front and back are read without a check. The path is marked
// valid whatever the points are.
FeedPath Polyline(const std::vector<glm::vec3>& points, bool smooth = false) {
    FeedPath p;
    p.kind = FeedPathKind::Complex;
    for (const glm::vec3& q : points) {
        FeedPathNode n;
        n.pos = q;
        p.nodes.push_back(n);
    }
    p.start = points.front();
    p.end = points.back();
    p.smooth = smooth;
    p.valid = true;
    // Runs after the loop so that the nodes are all in place when the tangents are worked out; an
    // unsmoothed path keeps the nodes' default tangents.
    if (smooth) p.UpdateTangents();
    return p;
}

// The width is measured at the parting plane and the height away from it into the half named by
// side; the draft angle narrows the channel towards its floor.
RunnerProfile Trapezoid(float width, float height, float draft, FeatureCutSide side) {
    RunnerProfile r;
    r.type = RunnerProfileType::Trapezoidal;
    r.width = width;
    r.height = height;
    r.draftAngleDeg = draft;
    r.side = side;
    return r;
}

// Identifies pieces by volume, so a test can count balls or plugs without fixing their places in
// the vector. Each comparison adds 0 or 1, and a NaN volume matches nothing.
int CountType(const std::vector<TopoDS_Shape>& shapes, double volume, double tol) {
    int n = 0;
    for (const TopoDS_Shape& s : shapes) n += std::fabs(Volume(s) - volume) < tol;
    return n;
}

TEST(RunnerTools, RoundChannelsByPathKind) {
    std::vector<TopoDS_Shape> tools;
    // Straight: one cylinder 0.2 longer than the path, from 0.1 before its start.
    ASSERT_TRUE(RunnerSegment::BuildRoundTools(Straight({0, 0, 0}, {12, 0, 0}), 1.5f, tools, true, true));
    ASSERT_EQ(tools.size(), 1u);  // caps are ignored on straight paths
    // Radius 1.5 squared is 2.25, and the path of 12 gains 0.1 at both ends, hence 12.2.
    EXPECT_NEAR(Volume(tools[0]), kPi * 2.25 * 12.2, 1e-3);
    EXPECT_NEAR(Bounds(tools[0]).x0, -0.1, 1e-6);
    EXPECT_NEAR(Bounds(tools[0]).x1, 12.1, 1e-6);
    // The vector still holds the cylinder from the call above, so the emptiness check that follows
    // shows that a refused build clears it.
    EXPECT_FALSE(RunnerSegment::BuildRoundTools(Straight({1, 0, 0}, {1, 0, 0}), 1.5f, tools, false, false));
    EXPECT_TRUE(tools.empty());

    // An L polyline: two cylinders and the corner sphere; caps add two more spheres.
    // Each ball is a little wider than the channel, which enters it 0.3 from its centre.
    const FeedPath l = Polyline({{0, 0, 0}, {10, 0, 0}, {10, 0, 8}});
    ASSERT_TRUE(RunnerSegment::BuildRoundTools(l, 1.0f, tools, false, false));
    ASSERT_EQ(tools.size(), 3u);
    // The rim of a channel of radius 1, lying 0.3 from the ball's centre, is exactly on a ball of
    // radius sqrt(1.09), about 1.044. That makes the volume about 4.767, against 4.189 for a ball
    // of radius 1.
    const double ball = std::sqrt(1.0 + 0.3 * 0.3);
    const double sphere = 4.0 / 3.0 * kPi * ball * ball * ball;
    // Pieces come in path order: first leg, corner ball, second leg. The legs of 10 and 8 each
    // gain 0.1 at both ends.
    EXPECT_NEAR(Volume(tools[0]), kPi * 10.2, 1e-3);
    EXPECT_NEAR(Volume(tools[2]), kPi * 8.2, 1e-3);
    EXPECT_NEAR(Volume(tools[1]), sphere, 1e-3);
    ASSERT_TRUE(RunnerSegment::BuildRoundTools(l, 1.0f, tools, true, true));
    EXPECT_EQ(tools.size(), 5u);
    EXPECT_EQ(CountType(tools, sphere, 1e-3), 3);

    // Smoothed: one loft close to the tube of the path's length.
    const FeedPath s = Polyline({{0, 0, 0}, {20, 0, 10}, {40, 0, 0}}, true);
    ASSERT_TRUE(RunnerSegment::BuildRoundTools(s, 1.0f, tools, false, false));
    ASSERT_EQ(tools.size(), 1u);
    // The two chords are sqrt(500), about 22.36, each and 44.7 together. A smoothed tube of radius
    // 1 runs slightly longer than the chords, so its volume is only bracketed between lengths of
    // 40 and 50.
    EXPECT_GT(Volume(tools[0]), kPi * 40.0);
    EXPECT_LT(Volume(tools[0]), kPi * 50.0);
}

TEST(RunnerTools, ProfiledChannelsLieInTheirHalf) {
    // Trapezoid 4 wide, 3 deep, 10 degrees: floor half-width 2 - 3 tan 10.
    const double floorHalf = 2.0 - 3.0 * std::tan(10.0 * kPi / 180.0);
    // With tan 10 about 0.1763, the floor half-width is about 1.471 and the area (4 + 2.942) / 2 *
    // 3, about 10.413.
    const double area = (4.0 + 2.0 * floorHalf) / 2.0 * 3.0;
    std::vector<TopoDS_Shape> tools;
    for (FeatureCutSide side : {FeatureCutSide::SideA, FeatureCutSide::SideB}) {
        const RunnerProfile p = Trapezoid(4, 3, 10, side);
        ASSERT_TRUE(RunnerSegment::BuildProfiledTools(Straight({0, 0, 0}, {10, 0, 0}), p, 0.0f, tools, false, false));
        ASSERT_EQ(tools.size(), 1u);
        EXPECT_NEAR(Volume(tools[0]), area * 10.2, 1e-3);
        const Box3 b = Bounds(tools[0]);
        // Side B is the mirror image of side A, so its y bounds are swapped and negated. Both
        // sides then meet the same expectation: the near face at 0 and the floor at 3.
        EXPECT_NEAR(side == FeatureCutSide::SideA ? b.y0 : -b.y1, 0.0, 1e-6);
        EXPECT_NEAR(side == FeatureCutSide::SideA ? b.y1 : -b.y0, 3.0, 1e-6);
        EXPECT_NEAR(b.z1 - b.z0, 4.0, 1e-6);
        // The second argument is true for half A and false for half B; a profile that is not round
        // may cut only the half it names.
        EXPECT_EQ(RunnerProfile::AllowsHalf(p, true), side == FeatureCutSide::SideA);
        EXPECT_EQ(RunnerProfile::AllowsHalf(p, false), side != FeatureCutSide::SideA);
    }
    // The overshoot reaches across the parting plane.
    ASSERT_TRUE(RunnerSegment::BuildProfiledTools(Straight({0, 0, 0}, {10, 0, 0}),
                                                  Trapezoid(4, 3, 10, FeatureCutSide::SideA), 0.1f, tools, false,
                                                  false));
    EXPECT_NEAR(Bounds(tools[0]).y0, -0.1, 1e-6);
    RunnerProfile round;
    round.side = FeatureCutSide::SideA;
    // The side is set to A, yet both halves are allowed: a round channel is centred on the parting
    // plane, so its side setting does not restrict it.
    EXPECT_TRUE(RunnerProfile::AllowsHalf(round, true) && RunnerProfile::AllowsHalf(round, false));

    // A polyline gets a plug of revolution at its corner; caps at the ends.
    const FeedPath l = Polyline({{0, 0, 0}, {10, 0, 0}, {10, 0, 8}});
    ASSERT_TRUE(RunnerSegment::BuildProfiledTools(l, Trapezoid(4, 3, 10, FeatureCutSide::SideB), 0.0f, tools, true,
                                                  true));
    // cap, cap, prism, corner plug, prism
    ASSERT_EQ(tools.size(), 5u);
    // A trapezoid turned about its centre line gives a cone frustum, pi * h / 3 * (R^2 + R * r +
    // r^2) with h = 3, R = 2 and r = floorHalf, about 28.6. The prisms are several times larger
    // and cannot be counted by mistake.
    const double frustum = kPi * 3.0 / 3.0 * (4.0 + 2.0 * floorHalf + floorHalf * floorHalf);
    EXPECT_EQ(CountType(tools, frustum, 1e-3), 3);

    // A parabolic profile of diameter 5 is 5 deep.
    RunnerProfile para;
    para.type = RunnerProfileType::Parabolic;
    para.diameter = 5;
    para.side = FeatureCutSide::SideA;
    ASSERT_TRUE(RunnerSegment::BuildProfiledTools(Straight({0, 0, 0}, {10, 0, 0}), para, 0.0f, tools, false, false));
    EXPECT_NEAR(Bounds(tools[0]).y1, 5.0, 1e-3);
    EXPECT_GT(Volume(tools[0]), 0.0);
}

TEST(RunnerTools, ColdPlugs) {
    RunnerProfile round;
    round.diameter = 4;
    const TopoDS_Shape plug = BuildColdPlugPrism({5, 0, 0}, {1, 0, 0}, 3, round, 0.0f);
    ASSERT_FALSE(plug.IsNull());
    EXPECT_NEAR(Volume(plug), kPi * 4.0 * 3.0, 1e-3);
    EXPECT_NEAR(Bounds(plug).x0, 5.0, 1e-6);  // starts at the point, no overrun
    // A length of zero means no plug, reported by a null shape.
    EXPECT_TRUE(BuildColdPlugPrism({5, 0, 0}, {1, 0, 0}, 0, round, 0.0f).IsNull());
    // A profiled plug on a vertical direction falls back to the x lateral.
    const TopoDS_Shape vertical =
        BuildColdPlugPrism({0, 0, 0}, {0, -1, 0}, 2, Trapezoid(4, 3, 10, FeatureCutSide::SideB), 0.0f);
    ASSERT_FALSE(vertical.IsNull());
    // The plug runs along y, so the profile's width of 4 has to show up along x.
    EXPECT_NEAR(Bounds(vertical).x1 - Bounds(vertical).x0, 4.0, 1e-6);
}

// The axis of a cylinder's round face.
gp_Ax1 CylinderAxis(const TopoDS_Shape& s) {
    // Returns the first cylindrical face found; the flat end faces of a cylinder are passed over.
    for (TopExp_Explorer ex(s, TopAbs_FACE); ex.More(); ex.Next()) {
        BRepAdaptor_Surface surface(TopoDS::Face(ex.Current()));
        if (surface.GetType() == GeomAbs_Cylinder) return surface.Cylinder().Axis();
    }
    // The fatal ASSERT macros need a function returning void, so the failure is only recorded here
    // and the caller goes on with a default axis.
    ADD_FAILURE() << "no cylindrical face";
    return {};
}

// The round plug stands on the channel's own axis, even for a point a ground pick
// left 1.5e-5 mm off the path's plane, so channel and plug unite into one solid.
TEST(RunnerTools, RoundColdPlugContinuesTheChannelAxis) {
    const glm::vec3 start(0, 0, 50), end(-41.84386f, 0, -0.319f);
    for (FeedPathKind kind : {FeedPathKind::Straight, FeedPathKind::Complex}) {
        SCOPED_TRACE(int(kind));
        FeedPath path = Straight(start, end);
        // A complex path with just two nodes has no corner, so it must give a single cylinder like
        // the straight one, and the plug has to find its axis in the same way.
        if (kind == FeedPathKind::Complex) MakeTwoNodePath(path, start, end);
        std::vector<TopoDS_Shape> tools;
        ASSERT_TRUE(RunnerSegment::BuildRoundTools(path, 2.5f, tools, false, false));
        ASSERT_EQ(tools.size(), 1u);
        const glm::vec3 dir = glm::normalize(end - start);
        const TopoDS_Shape plug = BuildRoundColdPlug(path, end + glm::vec3(0, -1.52588e-5f, 0), dir, 2.5f, 5.0f);
        ASSERT_FALSE(plug.IsNull());
        const gp_Ax1 a = CylinderAxis(tools[0]), b = CylinderAxis(plug);
        EXPECT_TRUE(a.Direction().IsEqual(b.Direction(), 1e-15));
        // The picked point lies about 1.5e-5 off the axis, far more than this limit, so a plug
        // built on the raw point would fail here.
        EXPECT_LT(gp_Lin(a).Distance(b.Location()), 1e-12);
        // It starts at the channel's end.
        EXPECT_LT(b.Location().Distance(gp_Pnt(end.x, end.y, end.z)), 1e-12);

        TopoDS_Shape united;
        double volume = -1.0;
        // The fuzzy value of 1e-5 is smaller than the pick's offset, so the fuse cannot be relied
        // on to absorb it; the shared axis has to do that. The final 1 demands a single solid.
        ASSERT_TRUE(CheckedFuse(tools[0], plug, united, volume, 1e-5, 1));
        // Measured in double, because the rounding of a float length near 65 could, once
        // multiplied by the cross-section, exceed the 1e-6 allowed on the volume.
        const double length = glm::length(glm::dvec3(end) - glm::dvec3(start));
        // Only the overrun of 0.1 before the start adds volume. The one past the channel's end
        // lies inside the plug, which is 5 long and begins at that end.
        EXPECT_NEAR(volume, kPi * 6.25 * (0.1 + length + 5.0), 1e-6);
    }
    // A point far from the channel's end keeps its own place and direction.
    const TopoDS_Shape apart = BuildRoundColdPlug(Straight(start, end), {10, 0, 10}, {1, 0, 0}, 2.5f, 5.0f);
    ASSERT_FALSE(apart.IsNull());
    EXPECT_NEAR(Bounds(apart).x0, 10.0, 1e-6);
    EXPECT_NEAR(Bounds(apart).x1, 15.0, 1e-6);
    // Nothing without a length, radius or finite point.
    EXPECT_TRUE(BuildRoundColdPlug(Straight(start, end), end, {1, 0, 0}, 2.5f, 0.0f).IsNull());
    EXPECT_TRUE(BuildRoundColdPlug(Straight(start, end), end, {1, 0, 0}, 0.0f, 5.0f).IsNull());
    EXPECT_TRUE(BuildRoundColdPlug(Straight(start, end), {kNaN, 0, 0}, {1, 0, 0}, 2.5f, 5.0f).IsNull());
}

// Gate at the origin, sub-runner straight along +x to `end`.
GateFeature GateTowards(const glm::vec3& end) {
    GateFeature g;
    g.point.worldPos = {0, 0, 0};
    g.subPath = Straight({0, 0, 0}, end);
    return g;
}

TEST(GateTools, TabAndFanBodiesBySide) {
    RunnerProfile sub;
    sub.diameter = 2;
    const double tanTaper = std::tan(15.0 * kPi / 180.0);
    // The body is 4 wide, 1 high and 3 long, plus 0.1 into the part, so 3.1 in all. Side Both
    // centres the height on the parting plane; a single side puts it wholly in that half, and the
    // overshoot adds to it across the plane: 4 * 1.1 * 3.1 = 13.64 for tab A.
    const struct {
        const char* name;
        // Width lost on each flank per unit of length. At 0.65 the front is 4 - 2 * 0.65 * 3 = 0.1
        // wide, a thin edge but still a valid solid, and the back is 4 + 2 * 0.65 * 0.1 = 4.13.
        float slope;
        FeatureCutSide side;
        float sideOvershoot;
        double volume, y0, y1;
    } cases[] = {
        {"tab both", 0.0f, FeatureCutSide::Both, 0.0f, 4.0 * 1.0 * 3.1, -0.5, 0.5},
        {"tab A", 0.0f, FeatureCutSide::SideA, 0.1f, 4.0 * 1.1 * 3.1, -0.1, 1.0},
        {"tab B", 0.0f, FeatureCutSide::SideB, 0.1f, 4.0 * 1.1 * 3.1, -1.0, 0.1},
        {"tab A, no overshoot", 0.0f, FeatureCutSide::SideA, 0.0f, 4.0 * 1.0 * 3.1, 0.0, 1.0},
        {"tab B, no overshoot", 0.0f, FeatureCutSide::SideB, 0.0f, 4.0 * 1.0 * 3.1, -1.0, 0.0},
        // Width falls linearly from the back (widened by the overrun) to the front.
        {"fan 15", float(tanTaper), FeatureCutSide::Both, 0.0f,
         3.1 * ((4.0 + 2.0 * tanTaper * 0.1) + (4.0 - 2.0 * tanTaper * 3.0)) / 2.0, -0.5, 0.5},
        {"fan at the cap", 0.65f, FeatureCutSide::Both, 0.0f, 3.1 * ((4.0 + 0.13) + 0.1) / 2.0, -0.5, 0.5},
    };
    for (const auto& c : cases) {
        TopoDS_Shape body;
        std::vector<TopoDS_Shape> subTools;
        ASSERT_TRUE(GateFeature::BuildTabFanTools(GateTowards({10, 0, 0}), 4, 1, 3, c.slope, sub, 0.0f, false, 0.1f,
                                                  c.side, c.sideOvershoot, true, body, subTools))
            << c.name;
        ASSERT_FALSE(body.IsNull()) << c.name;
        // The sub-runner runs on to x = 10, well past the body, but its pieces were switched off
        // by the false flag, so none may appear.
        EXPECT_TRUE(subTools.empty()) << c.name;
        EXPECT_NEAR(Volume(body), c.volume, 1e-4) << c.name;
        // Volume and bounds can both match while the faces or edges do not fit together, so the
        // topology is checked separately.
        EXPECT_TRUE(BRepCheck_Analyzer(body).IsValid()) << c.name;
        const Box3 b = Bounds(body);
        EXPECT_NEAR(b.x0, -0.1, 1e-6) << c.name << ": starts 0.1 inside the part";
        EXPECT_NEAR(b.x1, 3.0, 1e-6) << c.name;
        EXPECT_NEAR(b.y0, c.y0, 1e-6) << c.name;
        EXPECT_NEAR(b.y1, c.y1, 1e-6) << c.name;
    }
}

TEST(GateTools, SubRunnerPiecesAndReachingTheEnd) {
    RunnerProfile sub;
    sub.diameter = 2;
    TopoDS_Shape body;
    std::vector<TopoDS_Shape> subTools;
    // Body reaches 3 toward the runner; the sub-runner runs on from there, then the plug.
    ASSERT_TRUE(GateFeature::BuildTabFanTools(GateTowards({10, 0, 0}), 4, 1, 3, 0, sub, 0.0f, true, 0.1f,
                                              FeatureCutSide::Both, 0.0f, true, body, subTools));
    ASSERT_EQ(subTools.size(), 2u);
    // The path of 10 less the 3 covered by the body leaves 7, and the cylinder of radius 1 again
    // gains 0.1 at both ends.
    EXPECT_NEAR(Volume(subTools[0]), kPi * (7.0 + 0.2), 1e-3);
    // The plug at the gate end has the channel's own radius of 1, unlike the slightly wider corner
    // and cap balls.
    EXPECT_NEAR(Volume(subTools.back()), 4.0 / 3.0 * kPi, 1e-3);
    EXPECT_NEAR(Bounds(subTools.back()).x0, 2.0, 1e-6);  // the plug sits at the body's end (x = 3)

    // A three-node sub-runner gets the cap plug at the runner end first.
    GateFeature bent = GateTowards({10, 0, 0});
    bent.subPath = Polyline({{0, 0, 0}, {6, 0, 0}, {6, 0, 6}});
    ASSERT_TRUE(GateFeature::BuildTabFanTools(bent, 4, 1, 3, 0, sub, 0.0f, true, 0.1f, FeatureCutSide::Both, 0.0f,
                                              true, body, subTools));
    ASSERT_EQ(subTools.size(), 5u);  // cap, cylinder, corner, cylinder, gate-end plug
    // The cap is centred on the runner end at z = 6 and has the wider ball radius of about 1.044,
    // so it reaches about 7.044. A plug of radius 1 would stop at 7.
    EXPECT_NEAR(Bounds(subTools.front()).z1, 6.0 + std::sqrt(1.0 + 0.3 * 0.3), 1e-6);

    // The body reaches a near end by itself: no sub-runner at all.
    ASSERT_TRUE(GateFeature::BuildTabFanTools(GateTowards({2, 0, 0}), 4, 1, 3, 0, sub, 0.0f, true, 0.1f,
                                              FeatureCutSide::Both, 0.0f, true, body, subTools));
    EXPECT_TRUE(subTools.empty());
    // The body stops at the path's end, 2 away, instead of running its full length of 3 beyond it.
    EXPECT_NEAR(Bounds(body).x1, 2.0, 1e-6);

    // Not allowed in this half: nothing.
    EXPECT_FALSE(GateFeature::BuildTabFanTools(GateTowards({10, 0, 0}), 4, 1, 3, 0, sub, 0.0f, false, 0.1f,
                                               FeatureCutSide::Both, 0.0f, false, body, subTools));
}

// The cross-section is a rectangle in the plane x = 0, square to the path: 1 high in y and 2 wide
// in z, so a channel's volume is twice its length. The corners go round the outline in order.
VentFeature StraightVent(float length, float overrunStart, float overrunEnd, float embed) {
    VentFeature v;
    v.path = Straight({0, 0, 0}, {length, 0, 0});
    v.path.overrunStart = overrunStart;
    v.path.overrunEnd = overrunEnd;
    v.crossSection.corners[0] = {0, -0.5f, -1};
    v.crossSection.corners[1] = {0, -0.5f, 1};
    v.crossSection.corners[2] = {0, 0.5f, 1};
    v.crossSection.corners[3] = {0, 0.5f, -1};
    v.crossSection.valid = true;
    v.embedDepth = embed;
    return v;
}

TEST(VentTools, ChannelsWithOverrunsAndEmbedDepth) {
    // The start reaches back by the larger of the overrun and the embed depth, not by their sum.
    // An embed of 2.3 beats 0.5 and gives 2.3 + 20 + 0.5 = 22.8; an embed of 0.3 loses and leaves
    // 0.5 + 20 + 0.5 = 21.
    const struct {
        float embed;
        double start, length;
    } cases[] = {{0.0f, -0.5, 21.0}, {2.3f, -2.3, 22.8}, {0.3f, -0.5, 21.0}};
    for (const auto& c : cases) {
        std::vector<TopoDS_Shape> tools;
        ASSERT_TRUE(VentFeature::BuildCutTools(StraightVent(20, 0.5f, 0.5f, c.embed), tools));
        ASSERT_EQ(tools.size(), 1u);
        EXPECT_NEAR(Volume(tools[0]), 2.0 * c.length, 1e-3) << c.embed;
        EXPECT_NEAR(Bounds(tools[0]).x0, c.start, 1e-5) << c.embed;
    }
    std::vector<TopoDS_Shape> tools;
    // The overruns alone must not turn a path of no length into a channel 1 long.
    EXPECT_FALSE(VentFeature::BuildCutTools(StraightVent(0, 0.5f, 0.5f, 0), tools));

    // L polyline: two prisms and one vertical corner cylinder of half the width.
    VentFeature l = StraightVent(20, 0.5f, 0.5f, 0);
    l.path = Polyline({{0, 0, 0}, {10, 0, 0}, {10, 0, 10}});
    // Assigning the new path replaced the overruns set by the helper, so they are given again.
    l.path.overrunStart = 0.5f;
    l.path.overrunEnd = 0.5f;
    ASSERT_TRUE(VentFeature::BuildCutTools(l, tools));
    ASSERT_EQ(tools.size(), 3u);
    // Each leg of 10 gets an overrun only at its free end, hence 10.5 times the area of 2. The
    // corner cylinder has radius 1 and height 1, and counts in full although it overlaps both
    // prisms.
    EXPECT_NEAR(TotalVolume(tools), 2.0 * 10.5 + 2.0 * 10.5 + kPi * 1.0 * 1.0, 1e-3);

    // Zero width and corners out of plane build nothing.
    VentFeature thin = StraightVent(20, 0.5f, 0.5f, 0);
    // Collapses only the lower edge; the remaining corners still span a triangle with area, so the
    // section has to be refused for its width.
    thin.crossSection.corners[1] = thin.crossSection.corners[0];
    EXPECT_FALSE(VentFeature::BuildCutTools(thin, tools));
    VentFeature bent = StraightVent(20, 0.5f, 0.5f, 0);
    // Moves one corner 1 along the path, so the four no longer share a plane and cannot bound a
    // flat face.
    bent.crossSection.corners[2].x = 1.0f;
    EXPECT_FALSE(VentFeature::BuildCutTools(bent, tools));
    EXPECT_TRUE(tools.empty());
}

TEST(CutToolBuilders, DegenerateInputBuildsNothingAndNeverThrows) {
    std::vector<TopoDS_Shape> tools;
    RunnerProfile round;
    FeedPath nanPath = Straight({0, 0, 0}, {10, 0, 0});
    nanPath.end.x = kNaN;
    // Keeps the path flagged as valid, so the refusal has to come from the builder looking at the
    // coordinates and not from the flag.
    nanPath.valid = true;
    // The whole block is one macro argument: a comma outside parentheses, as in a declaration of
    // two variables, would split it. An exception also ends the block, so the checks after it do
    // not run.
    EXPECT_NO_THROW({
        EXPECT_FALSE(RunnerSegment::BuildRoundTools(nanPath, 1.0f, tools, true, true));
        EXPECT_FALSE(RunnerSegment::BuildRoundTools(Straight({0, 0, 0}, {10, 0, 0}), -1.0f, tools, false, false));
        EXPECT_FALSE(RunnerSegment::BuildRoundTools(Straight({0, 0, 0}, {10, 0, 0}), kNaN, tools, false, false));
        EXPECT_FALSE(RunnerSegment::BuildProfiledTools(nanPath, Trapezoid(4, 3, 10, FeatureCutSide::SideA), 0.0f, tools,
                                                       true, true));
        EXPECT_FALSE(RunnerSegment::BuildProfiledTools(Straight({0, 0, 0}, {10, 0, 0}),
                                                       Trapezoid(kNaN, 3, 10, FeatureCutSide::SideA), 0.0f, tools,
                                                       false, false));
        EXPECT_TRUE(BuildColdPlugPrism({0, 0, 0}, {0, 0, 0}, 3, round, 0.0f).IsNull());  // zero direction
        EXPECT_TRUE(BuildColdPlugPrism({kNaN, 0, 0}, {1, 0, 0}, 3, round, 0.0f).IsNull());
        EXPECT_TRUE(BuildColdPlugPrism({0, 0, 0}, {1, 0, 0}, kNaN, round, 0.0f).IsNull());
        TopoDS_Wire w;
        PathSample zero;
        zero.tangent = glm::vec3(0.0f);
        EXPECT_FALSE(MakeCircleWire(1.0f, zero, w));  // zero tangent
        PathSample fine;
        EXPECT_FALSE(MakeCircleWire(-1.0f, fine, w));  // negative radius
        EXPECT_TRUE(ExtrudeProfileFace(Trapezoid(4, 3, 10, FeatureCutSide::SideA), 0.0f, {0, 0, 0}, {0, 0, 0},
                                       {1, 0, 0}, 5)
                        .IsNull());  // zero lateral
        TopoDS_Shape body;
        std::vector<TopoDS_Shape> sub;
        GateFeature g = GateTowards({10, 0, 0});
        g.point.worldPos.y = kNaN;
        EXPECT_FALSE(GateFeature::BuildTabFanTools(g, 4, 1, 3, 0, round, 0.0f, true, 0.1f, FeatureCutSide::Both, 0.0f,
                                                   true, body, sub));
        EXPECT_FALSE(GateFeature::BuildTabFanTools(GateTowards({10, 0, 0}), 0, 0, 3, 0, RunnerProfile{}, 0.0f, false,
                                                   0.1f, FeatureCutSide::Both, 0.0f, true, body, sub));
        GateSolid corners;
        EXPECT_TRUE(MakeSewnSolid(corners).IsNull());
        VentFeature v = StraightVent(20, 0.5f, 0.5f, kNaN);
        EXPECT_FALSE(VentFeature::BuildCutTools(v, tools));
        VentFeature vn = StraightVent(20, 0.5f, 0.5f, 0);
        vn.crossSection.corners[3].y = kNaN;
        EXPECT_FALSE(VentFeature::BuildCutTools(vn, tools));
    });
}

}  // namespace
