// Flow features on structured plates with prescribed fill times (no solver).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "flow25d/FlowFeatures.h"
#include "flow25d/FootprintMesher.h"
#include "flow25d/tests/FlowFixtures.h"

using namespace flowfixtures;

namespace {

struct Case {
    Midplane plate;
    FlowResult result;
    FeedNetwork net;
    int nz = 0;
    int Id(int i, int j) const { return i * (nz + 1) + j; }
};

/// 1 mm cells, 2 mm thick, outline flags on the border, fill time from (x, z).
Case Make(int nx, int nz, const std::function<float(float, float)>& time)
{
    Case c;
    c.nz = nz;
    c.plate = MakePlate(static_cast<float>(nx), static_cast<float>(nz), nx, nz, 2.0f);
    for (int i = 0; i <= nx; ++i)
        for (int j = 0; j <= nz; ++j)
            if (i == 0 || j == 0 || i == nx || j == nz)
                c.plate.nodeFlags[static_cast<size_t>(c.Id(i, j))] = MidplaneNodeFlags::OnOutline;
    c.result.valid = true;
    c.result.parts.resize(1);
    FlowPartResult& p = c.result.parts[0];
    p.fed = true;
    for (const auto& n : c.plate.nodes)
        p.fillTimes.push_back(time(n.x, n.z));
    return c;
}

FlowFeatureSet Find(const Case& c, FlowFeatureOptions o = {})
{
    o.weldAngleDeg = 74.0;
    return FindFlowFeatures(c.net, {c.plate}, c.result, o);
}

void AddVent(Case& c, float x, float z, float diameter)
{
    const int mouth = c.net.AddNode({x, 0.0f, z}, FeedNodeKind::VentMouth, 0, 0.0f, "Vent 1 mouth");
    const int outlet = c.net.AddNode({x + 30.0f, 0.0f, z}, FeedNodeKind::VentOutlet, -1, 0.0f, "Vent 1 outlet");
    c.net.AddEdge(mouth, outlet, FeedEdgeType::Vent, 30.0f, ChannelSection::Circle(diameter), 0, "Vent 1");
}

} // namespace

TEST(FlowFeatures, HeadOnFrontsGiveOneWeldAcross)
{
    const Case c = Make(20, 10, [](float x, float) { return std::min(x, 20.0f - x) * 0.1f; });
    const FlowFeatureSet s = Find(c);
    ASSERT_EQ(s.weldLines.size(), 1u);
    const WeldLine& w = s.weldLines[0];
    EXPECT_TRUE(w.isWeld);
    EXPECT_EQ(s.weldCount, 1);
    EXPECT_EQ(s.meldCount, 0);
    EXPECT_NEAR(w.length, 10.0, 1e-4);
    EXPECT_NEAR(w.maxAngleDeg, 180.0, 1e-3);
    EXPECT_NEAR(w.headOnShare, 1.0, 1e-6);
    EXPECT_NEAR(w.meetTime, 1.0, 1e-6);
    EXPECT_NEAR(w.x, 10.0, 1e-6);
    EXPECT_EQ(w.segments.size(), 10u);
    EXPECT_FALSE(w.hasTemperature);
}

TEST(FlowFeatures, FrontsAtRightAnglesGiveMeldAlongDiagonal)
{
    const Case c = Make(20, 20, [](float x, float z) { return std::min(x, z); });
    const FlowFeatureSet s = Find(c);
    ASSERT_EQ(s.weldLines.size(), 1u);
    const WeldLine& w = s.weldLines[0];
    EXPECT_FALSE(w.isWeld);
    EXPECT_EQ(s.meldCount, 1);
    EXPECT_NEAR(w.length, 20.0 * std::sqrt(2.0), 1e-3);
    EXPECT_NEAR(w.meanAngleDeg, 90.0, 1e-3);
    EXPECT_NEAR(w.headOnShare, 0.0, 1e-6);
    EXPECT_NEAR(w.x, w.z, 1e-6);
}

TEST(FlowFeatures, ShortLineIsDropped)
{
    const Case c = Make(20, 1, [](float x, float) { return std::min(x, 20.0f - x); });
    FlowFeatureOptions o;
    o.minLineLength = 1.5;
    EXPECT_EQ(Find(c, o).weldLines.size(), 0u);
    o.minLineLength = 0.5;
    EXPECT_EQ(Find(c, o).weldLines.size(), 1u);
}

namespace {

/// Front along x at 0.1 s/mm with a late 3 × 3 pocket of nodes at columns 9..11, rows j0..j0+2.
Case Pocket(int j0)
{
    return Make(20, 20, [j0](float x, float z) {
        const bool in = x >= 8.5f && x <= 11.5f && z >= j0 - 0.5f && z <= j0 + 2.5f;
        return in ? 5.0f : x * 0.1f;
    });
}

} // namespace

TEST(FlowFeatures, ClosedLatePocketIsOneAirTrap)
{
    const Case c = Pocket(9);
    const FlowFeatureSet s = Find(c);
    ASSERT_EQ(s.airTraps.size(), 1u);
    const AirTrap& a = s.airTraps[0];
    EXPECT_EQ(a.node, c.Id(9, 9));  // equal times: the lowest index
    EXPECT_EQ(a.nodeCount, 9);
    // Each interior node of the grid holds 6 triangles × (0.5 mm² / 3) × 2 mm.
    EXPECT_NEAR(a.volume, 9 * 2.0, 1e-4);
    EXPECT_NEAR(a.sealTime, 1.2, 1e-6);  // the latest ring node, at x = 12
    EXPECT_FLOAT_EQ(a.fillTime, 5.0f);
    // The trap's own peak is no last-to-fill point.
    for (const LastFillPoint& p : s.lastFillPoints)
        EXPECT_GT(std::hypot(p.x - a.x, p.z - a.z), 5.0);
}

TEST(FlowFeatures, PocketWithAnEscapeIsNoTrap)
{
    EXPECT_EQ(Find(Pocket(0)).airTraps.size(), 0u);  // touches the outline
    // Vent 7 mm from the nearest pocket node: caught with a 10 mm channel (radius 5 + 3), not with 2 mm.
    Case wide = Pocket(9);
    AddVent(wide, 10.0f, 18.0f, 10.0f);
    EXPECT_EQ(Find(wide).airTraps.size(), 0u);
    Case narrow = Pocket(9);
    AddVent(narrow, 10.0f, 18.0f, 2.0f);
    EXPECT_EQ(Find(narrow).airTraps.size(), 1u);
}

TEST(FlowFeatures, LastFillPoints)
{
    // Cone peaking on the outline between two nodes (inside it would be an air trap): one point,
    // the lower index; no vents: distance -1.
    auto cone = [](float x, float z) { return 100.0f - std::hypot(x - 10.5f, z); };
    Case c = Make(20, 10, cone);
    FlowFeatureSet s = Find(c);
    ASSERT_EQ(s.lastFillPoints.size(), 1u);
    EXPECT_EQ(s.lastFillPoints[0].node, c.Id(10, 0));
    EXPECT_TRUE(s.airTraps.empty());
    EXPECT_FLOAT_EQ(s.lastFillPoints[0].ventDistance, -1.0f);
    EXPECT_TRUE(s.lastFillPoints[0].onOutline);

    // At a vent mouth.
    AddVent(c, 10.5f, 0.0f, 2.0f);
    s = Find(c);
    ASSERT_EQ(s.lastFillPoints.size(), 1u);
    EXPECT_TRUE(s.lastFillPoints[0].insideVent);
    EXPECT_NEAR(s.lastFillPoints[0].ventDistance, 0.5, 1e-6);

    // Next to an unreached node: none.
    Case gap = Make(20, 10, cone);
    gap.result.parts[0].fillTimes[static_cast<size_t>(gap.Id(10, 1))] = -1.0f;
    gap.result.parts[0].fillTimes[static_cast<size_t>(gap.Id(11, 1))] = -1.0f;
    EXPECT_EQ(Find(gap).lastFillPoints.size(), 0u);

    // Seven ridges 12 mm apart (the next, higher ridge starts beyond the 5 mm spacing), rising
    // heights: the six latest, latest first.
    const Case ridges = Make(84, 4, [](float x, float) {
        const int k = std::min(6, static_cast<int>(x / 12.0f));
        return 1.0f + 0.1f * k - 0.01f * std::fabs(x - (6.0f + 12.0f * k));
    });
    s = Find(ridges);
    ASSERT_EQ(s.lastFillPoints.size(), 6u);
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(s.lastFillPoints[static_cast<size_t>(k)].node, ridges.Id(78 - 12 * k, 0));
        EXPECT_TRUE(s.lastFillPoints[static_cast<size_t>(k)].onOutline);
    }
}

TEST(FlowFeatures, InvalidRunOrUnfedPartGivesNothing)
{
    Case c = Make(20, 10, [](float x, float) { return std::min(x, 20.0f - x); });
    c.result.valid = false;
    EXPECT_TRUE(Find(c).weldLines.empty());
    c.result.valid = true;
    c.result.parts[0].fillTimes.pop_back();
    EXPECT_TRUE(Find(c).weldLines.empty());
}
