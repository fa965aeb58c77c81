/*
 * Checks runner cross-sections against figures worked out by hand: half width, area, perimeter,
 * outline and the record built from a profile. One helper supplies the same sizes throughout, so a
 * test varies the section type and the draft and can state its results as literals. An outline
 * passes through TessellateProfileOutline to become straight edges with normals, and the outline
 * tests follow that order. In these coordinates x runs across the channel and y is depth, with the
 * parting plane at y = 0.
 */
#include "scene/SectionProfile.h"

#include <gtest/gtest.h>

#include <cmath>

#include <glm/geometric.hpp>

namespace {

// The expected figures draw on different sizes: round and parabolic follow from the diameter
// (radius 2.5), the trapezoid from width 5 and height 3.5. Changing a size here invalidates
// literals throughout the tests.
RunnerProfile Profile(RunnerProfileType type, float draft) {
    RunnerProfile p;
    p.type = type;
    p.diameter = 5.0f;
    p.width = 5.0f;
    p.height = 3.5f;
    p.draftAngleDeg = draft;
    return p;
}

constexpr double kPi = 3.14159265358979323846;

}  // namespace

TEST(SectionProfile, ExtentsOfTheThreeSections) {
    double area = 0, perimeter = 0;

    const RunnerProfile parabolic = Profile(RunnerProfileType::Parabolic, 10.0f);
    // The slanted wall is tangent to the floor circle, so the half width at the plane is r (1 +
    // sin 10) / cos 10 = 2.5 * 1.17365 / 0.98481 = 2.97938, more than the radius.
    EXPECT_NEAR(ProfileHalfWidth(parabolic), 2.97938, 1e-5);
    ProfileExtents(parabolic, area, perimeter);
    EXPECT_NEAR(area, 23.6236, 1e-4);
    EXPECT_NEAR(perimeter, 18.8989, 1e-4);

    const RunnerProfile trapezoid = Profile(RunnerProfileType::Trapezoidal, 10.0f);
    EXPECT_NEAR(ProfileHalfWidth(trapezoid), 2.5, 1e-6);
    // The walls lean inward with depth: 2.5 - 3.5 * tan 10 = 1.88286 at the floor. The area is
    // then (5 + 3.76572) / 2 * 3.5 = 15.34, and the perimeter adds two walls of 3.5 / cos 10 =
    // 3.554 to the top and the floor.
    EXPECT_NEAR(BuildProfileRecord(trapezoid, 0.0f).bottomHalfWidth, 1.88286, 1e-5);
    ProfileExtents(trapezoid, area, perimeter);
    EXPECT_NEAR(area, 15.3400, 1e-4);
    EXPECT_NEAR(perimeter, 15.8737, 1e-4);

    const RunnerProfile round = Profile(RunnerProfileType::Round, 10.0f);
    // A circle takes no draft: the 10 degrees passed in leave pi * 2.5 * 2.5 = 19.635 and 2 * pi *
    // 2.5 = 15.708 unchanged.
    EXPECT_NEAR(ProfileHalfWidth(round), 2.5, 1e-6);
    ProfileExtents(round, area, perimeter);
    EXPECT_NEAR(area, 19.6350, 1e-4);
    EXPECT_NEAR(perimeter, 15.7080, 1e-4);
}

TEST(SectionProfile, DraftIsClampedToZeroAndSixtyDegrees) {
    double area = 0, perimeter = 0, area2 = 0, perimeter2 = 0;

    // No draft: a half disc of radius 2.5 on a 5 x 2.5 rectangle; a 5 x 3.5 rectangle.
    for (float draft : {0.0f, -20.0f}) {
        ProfileExtents(Profile(RunnerProfileType::Parabolic, draft), area, perimeter);
        EXPECT_NEAR(area, kPi * 6.25 / 2.0 + 12.5, 1e-5) << draft;
        // The open top counts toward the perimeter: two walls of 2.5, the top of 5, then the half
        // circle.
        EXPECT_NEAR(perimeter, 2.5 + 2.5 + 5.0 + kPi * 2.5, 1e-5) << draft;
        ProfileExtents(Profile(RunnerProfileType::Trapezoidal, draft), area, perimeter);
        EXPECT_NEAR(area, 17.5, 1e-5);
        EXPECT_NEAR(perimeter, 17.0, 1e-5);
    }

    // 75 degrees is used as 60.
    ProfileExtents(Profile(RunnerProfileType::Parabolic, 75.0f), area, perimeter);
    ProfileExtents(Profile(RunnerProfileType::Parabolic, 60.0f), area2, perimeter2);
    EXPECT_DOUBLE_EQ(area, area2);
    EXPECT_DOUBLE_EQ(perimeter, perimeter2);
    // Half width at 60 degrees: (1 + sin 60) r / cos 60 = 2 r (1 + sqrt(3)/2).
    EXPECT_NEAR(ProfileHalfWidth(Profile(RunnerProfileType::Parabolic, 75.0f)),
                5.0 * (1.0 + std::sqrt(3.0) / 2.0), 1e-5);

    // Walls that would meet keep a floor 0.1 wide: trapezoid 0.1 / 5 wide, 3.5 deep.
    const RunnerProfile steep = Profile(RunnerProfileType::Trapezoidal, 75.0f);
    ProfileExtents(steep, area, perimeter);
    EXPECT_NEAR(area, (0.1 + 5.0) / 2.0 * 3.5, 1e-5);
    EXPECT_NEAR(perimeter, 0.1 + 5.0 + 2.0 * std::sqrt(3.5 * 3.5 + 2.45 * 2.45), 1e-5);
    EXPECT_NEAR(BuildProfileRecord(steep, 0.0f).bottomHalfWidth, 0.05f, 1e-7f);
}

TEST(SectionProfile, TrapezoidOutlineAndEdges) {
    RunnerProfile p = Profile(RunnerProfileType::Trapezoidal, 0.0f);
    // The second argument carries the section above the plane, here to y = -1. Without draft the
    // width there is still 5.
    const auto outline = BuildProfileOutline(p, 1.0f);
    ASSERT_EQ(outline.size(), 4u);
    EXPECT_EQ(outline[0].start, glm::vec2(-2.5f, -1.0f));
    EXPECT_EQ(outline[0].end, glm::vec2(2.5f, -1.0f));
    EXPECT_EQ(outline[1].end, glm::vec2(2.5f, 3.5f));
    EXPECT_EQ(outline[2].end, glm::vec2(-2.5f, 3.5f));
    EXPECT_EQ(outline[3].end, glm::vec2(-2.5f, -1.0f));

    const auto edges = TessellateProfileOutline(outline);
    ASSERT_EQ(edges.size(), 4u);
    // Outward normals: the top edge faces -y (out over the parting plane), the right wall +x.
    EXPECT_EQ(edges[0].startNormal, glm::vec2(0, -1));
    EXPECT_EQ(edges[1].startNormal, glm::vec2(1, 0));
    EXPECT_EQ(edges[2].startNormal, glm::vec2(0, 1));
    EXPECT_EQ(edges[3].startNormal, glm::vec2(-1, 0));

    // A section without depth yields an empty outline, not a flattened one.
    p.height = 0.0f;
    EXPECT_TRUE(BuildProfileOutline(p, 0.0f).empty());
}

TEST(SectionProfile, ParabolicOutlineFloorArc) {
    const RunnerProfile p = Profile(RunnerProfileType::Parabolic, 10.0f);
    const auto outline = BuildProfileOutline(p, 0.0f);
    ASSERT_EQ(outline.size(), 4u);
    ASSERT_EQ(outline[2].kind, 1);
    const auto edges = TessellateProfileOutline(outline);
    // The three straight segments give one edge apiece and the arc gives 24, so the arc occupies
    // edges 2 to 25.
    ASSERT_EQ(edges.size(), 3u + 24u);

    // The arc runs through the bottom (0, 5) on the circle of radius 2.5 about (0, 2.5).
    const glm::vec2 centre(0.0f, 2.5f);
    bool passesBottom = false;
    for (size_t i = 2; i < 2 + 24; ++i) {
        const glm::vec2 q = edges[i].end;
        EXPECT_NEAR(glm::length(q - centre), 2.5f, 1e-5f);
        passesBottom |= q.y > 4.99f;
        // Normals point away from the centre, out of the channel.
        const glm::vec2 out = (q - centre) / 2.5f;
        EXPECT_NEAR(edges[i].endNormal.x, out.x, 1e-4f);
        EXPECT_NEAR(edges[i].endNormal.y, out.y, 1e-4f);
    }
    EXPECT_TRUE(passesBottom);
    // Compared exactly, not within a tolerance: the arc's first and last points must be the
    // outline's own, or gaps could open against the walls.
    EXPECT_EQ(edges[2].start, outline[2].start);
    EXPECT_EQ(edges[25].end, outline[2].end);
}

TEST(SectionProfile, RecordsOfTheThreeSections) {
    const float t10 = std::tan(10.0f * 0.017453292f);
    const ProfileRecord para = BuildProfileRecord(Profile(RunnerProfileType::Parabolic, 10.0f), 2.0f);
    EXPECT_FLOAT_EQ(para.topDepth, -2.0f);
    // The walls continue upward at the draft angle, so an overrun of 2 adds 2 * tan 10 = 0.353 to
    // the half width at the plane.
    EXPECT_NEAR(para.topHalfWidth, 2.0f * t10 + 2.97938f, 1e-5f);
    EXPECT_TRUE(para.hasSphere);
    EXPECT_FLOAT_EQ(para.sphereRadius, 2.5f);
    EXPECT_FLOAT_EQ(para.sphereCenterDepth, 2.5f);

    const ProfileRecord round = BuildProfileRecord(Profile(RunnerProfileType::Round, 10.0f), 2.0f);
    // A round section leaves these fields at zero even with an overrun of 2, so code reading the
    // record cannot take its size from them.
    EXPECT_EQ(round.topDepth, 0.0f);
    EXPECT_EQ(round.topHalfWidth, 0.0f);
    EXPECT_EQ(round.bottomDepth, 0.0f);
    EXPECT_EQ(round.bottomHalfWidth, 0.0f);
    EXPECT_FALSE(round.hasSphere);
    EXPECT_EQ(round.sphereRadius, 0.0f);
    EXPECT_TRUE(BuildProfileOutline(Profile(RunnerProfileType::Round, 10.0f), 0.0f).empty());
}
