// Shell warpage of synthetic packed results against closed forms of a free shrinking plate.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "flow25d/ShellWarpage.h"
#include "flow25d/tests/FlowFixtures.h"

using namespace flowfixtures;

namespace {

FlowResult Packed(const Midplane& m, float shrinkPercent)
{
    FlowResult r;
    r.valid = true;
    r.packed = true;
    r.parts.resize(1);
    r.parts[0].fed = true;
    r.parts[0].shrinkagePercents.assign(m.nodes.size(), shrinkPercent);
    for (const auto& n : m.nodes)
        r.parts[0].fillTimes.push_back(n.x * 0.01f);
    return r;
}

} // namespace

TEST(ShellWarpage, UniformShrinkageIsPureScale)
{
    const Midplane plate = MakePlate(100.0f, 100.0f, 20, 20, 2.0f);
    const FlowResult flow = Packed(plate, 3.0f);
    const WarpageResult r = RunWarpage({plate}, flow, {});
    ASSERT_EQ(r.status, 1);
    ASSERT_TRUE(r.parts[0].ok) << r.parts[0].message;
    const WarpagePart& p = r.parts[0];
    EXPECT_EQ(p.partIndex, 0);
    EXPECT_NEAR(p.linearShrinkPercent, 1.0, 1e-4);
    EXPECT_LT(p.maxWarp, 1e-5);
    for (size_t n = 0; n < plate.nodes.size(); ++n) {
        const double d = std::hypot(plate.nodes[n].x - 50.0, plate.nodes[n].z - 50.0);
        EXPECT_NEAR(p.deflectionMagnitude[n], 0.01 * d, 1e-5);
    }
    EXPECT_NEAR(p.sizeBefore[0], 100.0, 1e-5);
    EXPECT_NEAR(p.sizeAfter[0], 99.0, 1e-4);
    EXPECT_NEAR(p.sizeAfter[2], 99.0, 1e-4);
    EXPECT_NEAR(p.maxDeflection, 0.01 * 50.0 * std::sqrt(2.0), 1e-4);

    // Loads, stiffness and the diagonal term all scale with the modulus.
    WarpageOptions stiff;
    stiff.elasticModulus *= 2.0;
    const WarpageResult doubled = RunWarpage({plate}, flow, stiff);
    const WarpagePart& q = doubled.parts[0];
    ASSERT_TRUE(q.ok);
    for (size_t k = 0; k < p.deflection.size(); ++k)
        EXPECT_NEAR(q.deflection[k], p.deflection[k], 1e-6);
}

TEST(ShellWarpage, FlowShrinkRatioStretchesTheShrink)
{
    // Fill times rise along x: strains 2r/(r+1) S/300 along x, 2/(r+1) S/300 along z. The best
    // uniform scale of a square is 1 − their mean, so the warp at a corner is
    // √2 · 50 · (εx − ε̄) / (1 − ε̄).
    const Midplane plate = MakePlate(100.0f, 100.0f, 20, 20, 2.0f);
    WarpageOptions o;
    o.shrinkRatio = 2.0;
    const WarpagePart p = RunWarpage({plate}, Packed(plate, 3.0f), o).parts[0];
    ASSERT_TRUE(p.ok);
    const double ex = 4.0 / 3.0 * 0.01, ez = 2.0 / 3.0 * 0.01, mean = (ex + ez) / 2.0;
    EXPECT_NEAR(p.sizeAfter[0], 100.0 * (1.0 - ex), 1e-3);
    EXPECT_NEAR(p.sizeAfter[2], 100.0 * (1.0 - ez), 1e-3);
    EXPECT_NEAR(p.linearShrinkPercent, mean * 100.0, 1e-3);
    const double warp = std::sqrt(2.0) * 50.0 * (ex - mean) / (1.0 - mean);
    EXPECT_NEAR(p.maxWarp, warp, 0.005 * warp);
    EXPECT_LT(p.outOfPlaneRange, 1e-5);
}

TEST(ShellWarpage, FitRecoversKnownSimilarity)
{
    const double a = 0.3, s = 0.97;
    const double R[3][3] = {{std::cos(a), 0, std::sin(a)}, {0, 1, 0}, {-std::sin(a), 0, std::cos(a)}};
    const double t[3] = {1.5, -2.0, 0.25};
    std::vector<std::array<double, 3>> E{{0, 0, 0}, {10, 1, 0}, {0, 2, 7}, {4, -3, 5}, {-6, 1, 2}}, F;
    for (const auto& e : E) {
        std::array<double, 3> f{};
        for (int r = 0; r < 3; ++r)
            f[r] = s * (R[r][0] * e[0] + R[r][1] * e[1] + R[r][2] * e[2]) + t[r];
        F.push_back(f);
    }
    const std::vector<double> w{1, 2, 3, 1, 0.5};
    const SimilarityTransform fit = FitSimilarityTransform(E, F, w, true);
    EXPECT_NEAR(fit.scale, s, 1e-12);
    for (int r = 0; r < 3; ++r) {
        EXPECT_NEAR(fit.translation[r], t[r], 1e-10);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(fit.rotation[r][c], R[r][c], 1e-12);
    }
    const SimilarityTransform same = FitSimilarityTransform(E, E, w, true);
    EXPECT_NEAR(same.scale, 1.0, 1e-12);
    EXPECT_NEAR(same.rotation[0][0] + same.rotation[1][1] + same.rotation[2][2], 3.0, 1e-12);
    EXPECT_NEAR(std::hypot(same.translation[0], same.translation[1], same.translation[2]), 0.0, 1e-12);
}

TEST(ShellWarpage, DihedralAngleOfFlatAndFoldedPairs)
{
    const std::array<double, 3> p0{0, 0, 0}, p1{1, 0, 0}, q{0.5, 0, 1}, flat{0.5, 0, -1}, up{0.5, 1, 0};
    EXPECT_NEAR(DihedralAngle(p0, p1, q, flat), 0.0, 1e-12);
    EXPECT_NEAR(std::fabs(DihedralAngle(p0, p1, q, up)), std::numbers::pi / 2.0, 1e-12);
    EXPECT_EQ(DihedralAngle(p0, p0, q, up), 0.0);
}

TEST(ShellWarpage, FailureTexts)
{
    const Midplane plate = MakePlate(10.0f, 10.0f, 2, 2, 2.0f);
    FlowResult flow = Packed(plate, 3.0f);
    flow.packed = false;
    WarpageResult r = RunWarpage({plate}, flow, {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.message, "Warpage needs a packed fill (shrinkage).");
    ASSERT_EQ(r.parts.size(), 1u);
    EXPECT_FALSE(r.parts[0].ok);

    flow.packed = true;
    flow.parts.push_back(flow.parts[0]);
    flow.parts[1].shrinkagePercents.pop_back();
    r = RunWarpage({plate, plate}, flow, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.parts[0].ok);
    EXPECT_FALSE(r.parts[1].ok);
    EXPECT_EQ(r.parts[1].message, "No shrinkage for this part.");
    EXPECT_EQ(r.parts[1].partIndex, 1);
}

TEST(ShellWarpage, StripWithShrinkageGradientBendsInPlane)
{
    // Linear shrinkage a + b z̃ across a free 100 × 10 strip (z̃ from its middle) is compatible, so the
    // strip takes it without stress: u_z = b x̃²/2 − a z̃ − b z̃²/2 and u_x = −(a + b z̃) x̃, a bend of
    // curvature b. The field has no mean rotation, so the rigid fit only removes the mean of u_z,
    // b (L² − W²)/24 over the area, and the centre line's deflection is b x̃²/2 − b (L² − W²)/24.
    const double L = 100.0, W = 10.0, a = 0.011, b = 2e-4;
    // 0.5 mm cells: the constant-strain triangles are then within 1 % of the quadratic field.
    const Midplane strip = MakePlate(100.0f, 10.0f, 200, 20, 2.0f);
    FlowResult flow = Packed(strip, 0.0f);
    for (size_t n = 0; n < strip.nodes.size(); ++n)
        flow.parts[0].shrinkagePercents[n] = static_cast<float>(300.0 * (a + b * (strip.nodes[n].z - 5.0)));
    const WarpagePart p = RunWarpage({strip}, flow, {}).parts[0];
    ASSERT_TRUE(p.ok) << p.message;
    const double mean = b * (L * L - W * W) / 24.0;
    for (size_t n = 0; n < strip.nodes.size(); ++n) {
        if (std::fabs(strip.nodes[n].z - 5.0f) > 1e-4f)
            continue;
        const double x = strip.nodes[n].x - 50.0;
        const double expected = b * x * x / 2.0 - mean;
        EXPECT_NEAR(p.deflection[3 * n + 2], expected, 0.015 * b * L * L / 6.0) << x;
    }
    // Bending leaves a warp beyond the uniform shrink: the end sag b L²/8 against the middle.
    EXPECT_GT(p.maxWarp, 0.5 * b * L * L / 8.0);
    EXPECT_LT(p.outOfPlaneRange, 1e-6);
}

TEST(ShellWarpage, FlatStripWithRoundingInItsHeightsBendsAsTheFlatOne)
{
    // A meshed flat part's heights carry rounding (±2.2e-16 mm on the card's plate), which couples
    // membrane and bending by entries of rounding size. The factor leaves those out and the
    // iterations on the whole stiffness take out the difference: the bend of the strip above is
    // the flat strip's.
    const double a = 0.011, b = 2e-4;
    const Midplane flat = MakePlate(100.0f, 10.0f, 100, 10, 2.0f);
    Midplane rounded = flat;
    for (size_t n = 0; n < rounded.nodes.size(); ++n)
        rounded.nodes[n].y = static_cast<float>(static_cast<int>(n * 7 % 5) - 2) * 1.1e-16f;
    FlowResult flow = Packed(flat, 0.0f);
    for (size_t n = 0; n < flat.nodes.size(); ++n)
        flow.parts[0].shrinkagePercents[n] = static_cast<float>(300.0 * (a + b * (flat.nodes[n].z - 5.0)));
    const WarpagePart p = RunWarpage({flat}, flow, {}).parts[0];
    const WarpagePart q = RunWarpage({rounded}, flow, {}).parts[0];
    ASSERT_TRUE(p.ok) << p.message;
    ASSERT_TRUE(q.ok) << q.message;
    ASSERT_GT(p.maxDeflection, 0.1f);
    for (size_t k = 0; k < p.deflection.size(); ++k)
        ASSERT_NEAR(q.deflection[k], p.deflection[k], 1e-6 * p.maxDeflection) << k;
    EXPECT_NEAR(q.maxWarp, p.maxWarp, 1e-6 * p.maxWarp);
    EXPECT_NEAR(q.linearShrinkPercent, p.linearShrinkPercent, 1e-6);
}

TEST(ShellWarpage, CurvedPanelShrinksUniformly)
{
    // A 90° cylinder panel (radius 50, 60 long, bent about z) with uniform shrinkage: a pure scale in
    // 3D. The 0.05 mm foil has bending modes so soft that the diagonal term of the free shell alone
    // would hold them back (0.988 % linear shrink instead of 1 %, warp 0.03 mm); on the thinner foils
    // they lie far below it, where repeated correction with the factor stalls (warp 0.03 mm at 0.01,
    // 0.1 mm at 0.005).
    for (const float thickness : {2.0f, 0.05f, 0.02f, 0.01f, 0.005f}) {
        Midplane panel = MakePlate(60.0f, 60.0f, 30, 30, thickness);
        const double R = 50.0, arc = std::numbers::pi / 2.0;
        for (auto& n : panel.nodes) {
            const double phi = (n.x / 60.0 - 0.5) * arc;
            n.x = static_cast<float>(R * std::sin(phi));
            n.y = static_cast<float>(R * (1.0 - std::cos(phi)));
        }
        const WarpagePart p = RunWarpage({panel}, Packed(panel, 3.0f), {}).parts[0];
        ASSERT_TRUE(p.ok);
        EXPECT_NEAR(p.linearShrinkPercent, 1.0, 1e-4) << thickness;
        EXPECT_LT(p.maxWarp, 1e-5) << thickness;
        EXPECT_NEAR(p.sizeAfter[0], 0.99 * p.sizeBefore[0], 1e-3) << thickness;
        EXPECT_NEAR(p.sizeAfter[1], 0.99 * p.sizeBefore[1], 1e-3) << thickness;
    }
}

TEST(ShellWarpage, SolveFailureTexts)
{
    const Midplane plate = MakePlate(10.0f, 10.0f, 4, 4, 2.0f);
    WarpageOptions broken;
    broken.elasticModulus = std::nan("");
    WarpageResult r = RunWarpage({plate}, Packed(plate, 3.0f), broken);
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(r.parts[0].ok);
    EXPECT_EQ(r.parts[0].message, "Shell solve failed (matrix not factorable).");
    EXPECT_TRUE(r.parts[0].warp.empty());

    FlowResult flow = Packed(plate, 3.0f);
    flow.parts[0].shrinkagePercents[7] = std::nanf("");
    r = RunWarpage({plate}, flow, {});
    EXPECT_FALSE(r.parts[0].ok);
    EXPECT_EQ(r.parts[0].message, "Shell solve failed.");
    EXPECT_EQ(r.parts[0].maxWarp, 0.0f);
}

TEST(ShellWarpage, SheetWithoutGapDoesNotThinTheUniformShrink)
{
    // A disc whose midplane carries material only inside a radius (a cast disk's sheet runs on at
    // no gap beyond it, where nothing holds or loads the shell): the part shrinks uniformly by
    // 11.64 / 3 = 3.88 %, the Packing tab's ~Linear, and nothing of it warps. Weighing the nodes
    // by area alone put the fit's shrink at 0.41 % with a 0.5 radius of material.
    struct Case {
        double inner;  // share of the radius that has a gap
        double rimGap;  // mm at the rim of that region
    };
    for (const Case c : {Case{1.0, 2.0}, Case{0.5, 2.0}, Case{0.9, 0.0}}) {
        Midplane disc = MakeDisc(50.0f, 20, 48, 10.0f);
        FlowResult flow = Packed(disc, 11.64f);
        for (size_t n = 0; n < disc.nodes.size(); ++n) {
            const double r = std::hypot(disc.nodes[n].x, disc.nodes[n].z) / 50.0;
            disc.thickness[n] = r > c.inner + 1e-6
                                    ? 0.0f
                                    : static_cast<float>(c.rimGap + (10.0 - c.rimGap) * (1.0 - r * r / (c.inner * c.inner)));
        }
        disc.pullThickness = disc.thickness;
        const WarpagePart p = RunWarpage({disc}, flow, {}).parts[0];
        ASSERT_TRUE(p.ok) << p.message;
        EXPECT_NEAR(p.linearShrinkPercent, 11.64 / 3.0, 0.02) << c.inner;
        EXPECT_LT(p.maxWarp, 0.01 * 50.0 * 0.0388) << c.inner;
        // The material's edge, the outermost node of a triangle with a gap, moves in by 3.88 % of
        // its radius.
        double edge = 0.0;
        for (const auto& tri : disc.triangles)
            if (disc.thickness[tri[0]] + disc.thickness[tri[1]] + disc.thickness[tri[2]] > 0.0f)
                for (int32_t v : tri)
                    edge = std::max(edge, std::hypot(double(disc.nodes[v].x), double(disc.nodes[v].z)));
        EXPECT_NEAR(p.maxDeflection, 0.0388 * edge, 0.01 * 0.0388 * edge) << c.inner;
    }
}
