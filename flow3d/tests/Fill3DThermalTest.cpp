/*
 * Checks melt viscosity, frozen skin, wall cooling and the temperature step of the 3D fill against
 * closed forms, a series solution and hand-worked cases. Tests that need a ready state take it
 * from MakeFilledBox, which runs the real preparation once and then marks everything as filled.
 * They then overwrite fields of that state directly, so the order is prepare, set fields, call the
 * solver function, compare. SolveFilledRegion takes the step length, the time at the start of the
 * step, a switch for shear heating and a switch for keeping the matrix pattern. Mesh lengths are
 * in mm while diffusivity is in SI units, hence the factors 1e-3 and 1000.
 */
#include <cmath>
#include <functional>
#include <memory>
#include <random>

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include "flow3d/Fill3DPacking.h"
#include "flow3d/Fill3DSolver.h"
#include "flow3d/tests/Fill3DTestSupport.h"
#include "flow3d/tests/FillFixtures.h"

using namespace Flow3D;

namespace {

// A box with every node filled and in the temperature solve. Faces normal to y are mould wall when
// `wallOnY`; every other boundary face is a fed inlet, so it neither cools nor holds nodes fixed
// once the inlet flags are cleared.
struct FilledBox {
    VolumeMesh mesh;
    VolumeBoundaryTags tags;
    FillSetup setup;
    // Refers to the mesh through a pointer, so the box lives on the heap and is handed out by
    // unique_ptr; its members keep their addresses when it is returned.
    Fill3DState s;
};

// Tags the boundary, runs PrepareFill3D and then overwrites the fill progress, so a test can start
// a temperature step without running a fill first. hi is the far corner in mm.
std::unique_ptr<FilledBox> MakeFilledBox(int nx, int ny, int nz, std::array<double, 3> hi, bool wallOnY) {
    auto f = std::make_unique<FilledBox>();
    f->mesh = BoxTetMesh(nx, ny, nz, {0, 0, 0}, hi);
    // tets holds four node indices per tet and a tet has four faces, so its length is also the
    // number of faces. Face slot i belongs to tet i / 4, local face i % 4: slot 10 is face 2 of
    // tet 2.
    const size_t faceCount = f->mesh.tets.size();
    f->tags.faceTags.assign(faceCount, kUntaggedFace);
    f->tags.faceRegion.assign(faceCount, -1);
    BoundaryRegion sides;
    sides.name = "Sides";
    f->tags.regions = {sides};
    for (size_t i = 0; i < faceCount; ++i) {
        // A neighbour index of zero or more means an interior face, which stays untagged with
        // region -1.
        if (f->mesh.neighbours[i] >= 0) continue;
        const size_t t = i / 4;
        const int face = static_cast<int>(i % 4);
        glm::dvec3 p[3];
        for (int k = 0; k < 3; ++k) {
            const double* x = &f->mesh.nodes[3 * size_t(f->mesh.tets[4 * t + kTetFaces[face][k]])];
            p[k] = {x[0], x[1], x[2]};
        }
        // The box faces lie along the axes, so |n.y| is 1 or 0 up to rounding. The absolute value
        // takes in both y ends, whichever way the vertices wind.
        const glm::dvec3 n = glm::normalize(glm::cross(p[1] - p[0], p[2] - p[0]));
        if (wallOnY && std::fabs(n.y) > 0.99) {
            f->tags.faceTags[i] = static_cast<uint8_t>(BoundaryTag::Wall);
        } else {
            f->tags.faceTags[i] = static_cast<uint8_t>(BoundaryTag::Inlet);
            // Region 0 is the single "Sides" region above, the one OneNodeSetup connects to its
            // feed node.
            f->tags.faceRegion[i] = 0;
        }
    }
    f->setup = OneNodeSetup();
    f->setup.thermal.enabled = true;
    f->setup.thermal.crossWlf = PolypropyleneCrossWlf();
    Fill3DResult result;
    // ASSERT macros return without a value and cannot be used in a function that returns one, so a
    // failure is recorded here and the box goes back only partly prepared.
    if (!PrepareFill3D(f->s, result, f->mesh, f->mesh.neighbours, f->tags, f->setup)) {
        ADD_FAILURE() << result.message;
        return f;
    }
    Fill3DState& s = f->s;
    // Must come after the preparation, which sets these flags from the inlet tags. Left set, they
    // would hold those nodes at a fixed temperature and hide the heating and conduction under
    // test.
    std::fill(s.inletNode.begin(), s.inletNode.end(), 0);
    std::fill(s.fillFraction.begin(), s.fillFraction.end(), 1.0);
    // Time 0 counts as filled at the start; a negative fill time stands for a node not reached.
    std::fill(s.fillTime.begin(), s.fillTime.end(), 0.0);
    std::fill(s.tetActive.begin(), s.tetActive.end(), 1);
    return f;
}

double NodeX(const Fill3DState& s, size_t n, int axis) { return s.mesh->nodes[3 * n + axis]; }

// Cross-WLF viscosity written out.
double CrossViscosity(const TestMaterial::CrossWLF& c, double rate, double T) {
    // The bracketed term is the shear stress at zero-shear viscosity over tau_star. At rate 0 it
    // vanishes and the result is eta0.
    const double eta0 = WlfZeroShear(c, T);
    return eta0 / (1.0 + std::pow(eta0 * rate / c.tau_star, 1.0 - c.n));
}

// erf(x) = y by bisection, independent of the solver's Newton iteration.
double BisectInverseErf(double y) {
    // Needs y from 0 up to below 1. erf(6) equals 1 in double precision, so the root is inside the
    // bracket, and 200 halvings go beyond the resolution of a double.
    double lo = 0.0, hi = 6.0;
    for (int i = 0; i < 200; ++i) {
        const double mid = 0.5 * (lo + hi);
        (std::erf(mid) < y ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

}  // namespace

TEST(MeltViscosity, IsothermalCallback) {
    auto f = MakeFilledBox(1, 1, 1, {1, 1, 1}, false);
    Fill3DState& s = f->s;
    // Switches to the callback; with thermal on, the viscosity would come from the Cross-WLF law
    // instead.
    s.thermal = false;
    double seen = 0.0;
    double answer = 0.0;
    s.viscosity = [&](double rate) {
        seen = rate;
        return answer;
    };
    struct Case {
        double rate, answer, seen, expect;
    };
    const double nan = std::nan("");
    // The rate passed on is at least 0.001, so 0, -5 and 1e-6 all reach the callback as 0.001. An
    // answer that is not finite or not above zero is replaced by 1000.
    const Case cases[] = {
        {0.0, 250.0, 0.001, 250.0},  {-5.0, 250.0, 0.001, 250.0}, {1e-6, 250.0, 0.001, 250.0},
        {50.0, 250.0, 50.0, 250.0},  {50.0, nan, 50.0, 1000.0},   {50.0, -3.0, 50.0, 1000.0},
        {50.0, 0.0, 50.0, 1000.0},   {50.0, INFINITY, 50.0, 1000.0},
    };
    for (const Case& c : cases) {
        // The callback captures answer by reference, so this assignment changes what the next
        // calls return.
        answer = c.answer;
        EXPECT_EQ(MeltViscosityAtShear(s, c.rate), c.expect) << c.rate << " " << c.answer;
        EXPECT_EQ(seen, c.seen);
        // The element version must agree, which also needs tet 0 to have a viscosity multiplier of
        // 1.
        EXPECT_EQ(ElementViscosity(s, 0, c.rate), c.expect);
    }
}

TEST(MeltViscosity, ThermalElementViscosity) {
    auto f = MakeFilledBox(1, 1, 1, {1, 1, 1}, false);
    Fill3DState& s = f->s;
    const TestMaterial::CrossWLF c = PolypropyleneCrossWlf();
    // At the melt temperature: the tabulated Cross law.
    for (double rate : {0.0, 1.0, 100.0, 1e4})
        EXPECT_NEAR(MeltViscosityAtShear(s, rate) / CrossViscosity(c, std::max(rate, 0.001), 503.15), 1.0, 1e-4)
            << rate;

    // Below the no-flow temperature of 411.15 K the viscosity is 100 times the zero-shear value at
    // that temperature, whatever the shear rate.
    const double cap = 100.0 * WlfZeroShear(c, 411.15);
    for (int v = 0; v < 4; ++v) s.temperature[s.TetNode(0, v)] = 411.15 - 0.5;
    EXPECT_NEAR(ElementViscosity(s, 0, 100.0) / cap, 1.0, 1e-12);

    // Only vertices holding melt count: two empty ones at room temperature are ignored.
    s.temperature[s.TetNode(0, 0)] = s.temperature[s.TetNode(0, 1)] = 300.0;
    // The two remaining vertices average (470 + 490) / 2 = 480 K. Counting the empty ones would
    // give 390 K, which is under no-flow and would return the cap.
    s.fillFraction[s.TetNode(0, 0)] = s.fillFraction[s.TetNode(0, 1)] = 0.0;
    s.temperature[s.TetNode(0, 2)] = 470.0;
    s.temperature[s.TetNode(0, 3)] = 490.0;
    const double mu = ElementViscosity(s, 0, 100.0);
    EXPECT_NEAR(mu / CrossViscosity(c, 100.0, 480.0), 1.0, 1e-4);
    // The multiplier scales the finished element value, so 8 must give exactly eight times mu.
    s.viscosityMultiplier[0] = 8.0;
    EXPECT_NEAR(ElementViscosity(s, 0, 100.0) / mu, 8.0, 1e-12);
    // No vertex with melt: the melt temperature.
    for (int v = 0; v < 4; ++v) s.fillFraction[s.TetNode(0, v)] = 0.0;
    // Back to 1, so the next comparison sees the choice of temperature alone.
    s.viscosityMultiplier[0] = 1.0;
    EXPECT_NEAR(ElementViscosity(s, 0, 100.0) / CrossViscosity(c, 100.0, 503.15), 1.0, 1e-4);
}

TEST(MeltViscosity, SkinMultiplier) {
    auto f = MakeFilledBox(1, 1, 1, {1, 1, 1}, false);
    Fill3DState& s = f->s;
    const double h = s.tetSize[0];
    struct Case {
        double skinEach;  // mm, on all four vertices of tet 0
        double expect;
    };
    // S = 4 x skin; r = min(S / 2.4 h, 0.95); 1 / (1 - r)^3 capped at 1000.
    const Case cases[] = {
        {0.0, 1.0},
        {0.2 * 2.4 * h / 4, 1.0 / (0.8 * 0.8 * 0.8)},
        {0.5 * 2.4 * h / 4, 8.0},
        {0.9 * 2.4 * h / 4, 1000.0},
        {2.0 * 2.4 * h / 4, 1000.0},
        {kFrozenThroughSkin, 1000.0},
    };
    for (const Case& c : cases) {
        // Clears the skins of the previous case, since the multiplier is worked out again from the
        // current ones.
        std::fill(s.frozenSkin.begin(), s.frozenSkin.end(), 0.0);
        for (int v = 0; v < 4; ++v) s.frozenSkin[s.TetNode(0, v)] = c.skinEach;
        UpdateViscosityMultipliers(s);
        EXPECT_NEAR(s.viscosityMultiplier[0], c.expect, 1e-9 * c.expect) << c.skinEach;
    }
}

TEST(FrozenSkin, ReportedValueCodes) {
    auto f = MakeFilledBox(2, 2, 2, {2, 2, 2}, true);
    Fill3DState& s = f->s;
    size_t wall = 0, inner = 0;
    // Keeps the last node seen of each kind. The asserts below are needed because both indices
    // start at 0 and would stay there if a kind were absent.
    for (size_t n = 0; n < s.NodeCount(); ++n) (s.wallArea[n] > 0 ? wall : inner) = n;
    ASSERT_GT(s.wallArea[wall], 0.0);
    ASSERT_EQ(s.wallArea[inner], 0.0);
    struct Case {
        size_t node;
        double T, skin, expect;
    };
    const double Tnf = 411.15;
    // A node below no-flow reports 1e6 before its skin or wall area is looked at; exactly at
    // no-flow it is not yet frozen. Otherwise a wall node reports its skin, limited to 1000, and a
    // node without wall area reports 0.
    const Case cases[] = {
        {wall, Tnf - 0.01, 3.0, 1e6},  {inner, Tnf - 5, 0.0, 1e6},         {wall, Tnf, kFrozenThroughSkin, 1000.0},
        {wall, 450.0, 3.0, 3.0},       {wall, 450.0, 2500.0, 1000.0},      {inner, 450.0, 3.0, 0.0},
    };
    for (const Case& c : cases) {
        s.temperature[c.node] = c.T;
        s.frozenSkin[c.node] = c.skin;
        EXPECT_EQ(FrozenSkinValue(s, c.node), c.expect) << c.T << " " << c.skin;
    }
}

TEST(FrozenSkin, NoFlowIsothermOfASemiInfiniteSolid) {
    // Slab 0.4 x 2 x 0.4 mm: the y = 0 node at the origin has interior neighbours at y = 0.2.
    auto f = MakeFilledBox(2, 10, 2, {0.4, 2, 0.4}, true);
    Fill3DState& s = f->s;
    const size_t node = 0;
    ASSERT_GT(s.wallArea[node], 0.0);
    const double Tw = s.wallTemperature, Tnf = s.noFlowTemperature, a = s.diffusivity;
    // Depth where a half-space at core, its face held at Tw, has cooled to Tnf. For a core of 480
    // K the erf argument comes from 88 / 156.85 = 0.561. The factor 1000 turns metres into mm. Tw
    // is the wall temperature from the setup, so cases with another wall must give their own
    // expected value.
    auto skinFor = [&](double core, double dtContact) {
        return 2.0 * std::sqrt(a * dtContact) * BisectInverseErf((Tnf - Tw) / (core - Tw)) * 1000.0;
    };
    struct Case {
        const char* what;
        double own, interior, fillTime, tEnd, wall;
        double expect;  // < 0: compute from the closed form with core = max(own, interior)
    };
    // The hotter of the node and its interior neighbours is the core, so a chilled wall node still
    // gets a finite skin while its neighbour is hot. The wall is checked before the core: a core
    // of 405 K is frozen through against a wall of 323.15 K but has no skin against one of 420 K.
    const Case cases[] = {
        {"hot core", 480.0, 480.0, 0.5, 2.5, 323.15, -1},
        {"cold node, hot core", 400.0, 480.0, 0.5, 2.5, 323.15, -1},
        {"own temperature higher", 500.0, 440.0, 0.0, 4.0, 323.15, -1},
        {"core at no-flow", 400.0, 411.15, 0.0, 1.0, 323.15, kFrozenThroughSkin},
        {"core below no-flow", 400.0, 405.0, 0.0, 1.0, 323.15, kFrozenThroughSkin},
        {"not yet filled", 480.0, 480.0, 3.0, 2.5, 323.15, 0.0},
        {"never filled", 480.0, 480.0, -1.0, 2.5, 323.15, 0.0},
        // Nothing freezes against a wall at or above the no-flow temperature, also once the core
        // is colder than the wall (theta would turn negative and give a skin of 7 sqrt(a t)).
        {"wall above no-flow", 400.0, 405.0, 0.0, 10.0, 420.0, 0.0},
        {"core below a hot wall", 430.0, 430.0, 0.0, 10.0, 440.0, 0.0},
        {"wall at no-flow", 480.0, 480.0, 0.0, 10.0, 411.15, 0.0},
    };
    for (const Case& c : cases) {
        // Sets the whole field first and the node after it; the other way round, own would be
        // lost.
        std::fill(s.temperature.begin(), s.temperature.end(), c.interior);
        s.temperature[node] = c.own;
        s.fillTime[node] = c.fillTime;
        s.wallTemperature = c.wall;
        UpdateFrozenSkin(s, c.tEnd);
        // Contact starts when the node fills, not at time 0: filled at 0.5 s and examined at 2.5 s
        // gives 2.0 s of cooling.
        const double expect = c.expect >= 0 ? c.expect : skinFor(std::max(c.own, c.interior), c.tEnd - c.fillTime);
        EXPECT_NEAR(s.frozenSkin[node], expect, 1e-9 * std::max(1.0, expect)) << c.what;
        // Nodes without wall area never carry a skin.
        for (size_t n = 0; n < s.NodeCount(); ++n)
            if (s.wallArea[n] == 0.0) EXPECT_EQ(s.frozenSkin[n], 0.0);
    }
}

TEST(FrozenSkin, InverseErf) {
    // A round trip through erf. It is weak near 1, where erf is flat: at 0.999999 its slope is
    // about 7e-6, so 1e-13 in y allows roughly 1e-8 in x.
    for (double y : {0.0, 1e-6, 0.3, 0.5, 0.6999, 0.7, 0.9, 0.99, 0.9999, 0.999999})
        EXPECT_NEAR(std::erf(InverseErf(y)), y, 1e-13) << y;
    // Pins the inverse itself at a point where the slope is near 0.9.
    EXPECT_NEAR(InverseErf(0.5), 0.4769362762044699, 1e-13);
}

TEST(WallHeatTransfer, SemiInfiniteAndSlabLimits) {
    // k and a are in SI units and ls is in mm. The two limits cross at ls^2 / (16 pi a), about
    // 0.015 s, so the contact times below lie far to either side.
    const double k = 0.18, a = 0.18 / 2.2e6, ls = 0.25;
    for (double tc : {1e-9, 1e-8}) {
        // At 1e-8 s this is about 3.6e6, against a slab limit of 4 k / ls = 2880, so the slab part
        // is below the tolerance of 1e-3.
        const double semiInfinite = k / std::sqrt(M_PI * a * tc);
        EXPECT_NEAR(WallHeatTransferCoefficient(k, a, ls, tc) / semiInfinite, 1.0, 1e-3) << tc;
    }
    // For long contact the coefficient settles at the slab value and no longer falls with the
    // square root of time.
    for (double tc : {1e3, 1e5}) EXPECT_NEAR(WallHeatTransferCoefficient(k, a, ls, tc) / (4 * k / (ls * 1e-3)), 1.0, 1e-3);
}

TEST(TemperatureStep, AdiabaticShearHeating) {
    auto f = MakeFilledBox(3, 2, 2, {3, 2, 2}, false);
    Fill3DState& s = f->s;
    const double rate = 2000.0, dt = 0.01, T0 = s.meltTemperature;
    std::fill(s.shearRate.begin(), s.shearRate.end(), rate);
    // There are no walls and the heating is the same everywhere, so conduction has nothing to even
    // out and each node should rise by the same amount.
    SolveFilledRegion(s, dt, 0.0, true, false);
    const double mu = CrossViscosity(PolypropyleneCrossWlf(), rate, T0);
    // Viscous heating is mu times rate squared per volume, with mu taken at the temperature before
    // the step.
    const double rise = mu * rate * rate * dt / s.rhoC;
    // The comparison below divides by the rise, so it has to be well above the solver's own error.
    ASSERT_GT(rise, 0.1);
    for (size_t n = 0; n < s.NodeCount(); ++n) EXPECT_NEAR((s.temperature[n] - T0) / rise, 1.0, 1e-3) << n;
    EXPECT_GT(s.thermalSeconds, 0.0);

    // Without heating nothing changes; heating far beyond the range is held at melt + 150 K.
    auto g = MakeFilledBox(3, 2, 2, {3, 2, 2}, false);
    SolveFilledRegion(g->s, dt, 0.0, false, false);
    for (double T : g->s.temperature) EXPECT_NEAR(T, T0, 1e-9);
    std::fill(g->s.shearRate.begin(), g->s.shearRate.end(), 1e6);
    SolveFilledRegion(g->s, 10.0, 0.0, true, false);
    // Exact equality, because the result is clamped to the limit and not merely close to it.
    for (double T : g->s.temperature) EXPECT_EQ(T, T0 + 150.0);
}

TEST(TemperatureStep, ConductionOfACosineAlongABar) {
    const double L = 40.0, A = 20.0;
    auto f = MakeFilledBox(40, 1, 1, {L, 1, 1}, false);
    Fill3DState& s = f->s;
    const double T0 = s.meltTemperature;
    // This cosine has zero slope at x = 0 and x = L, so it fits the insulated ends and keeps its
    // shape while it decays.
    for (size_t n = 0; n < s.NodeCount(); ++n) s.temperature[n] = T0 + A * std::cos(M_PI * NodeX(s, n, 0) / L);
    // Projects the field on the cosine, weighted by node volume, which gives the amplitude of that
    // one mode.
    auto amplitude = [&] {
        double num = 0, den = 0;
        for (size_t n = 0; n < s.NodeCount(); ++n) {
            const double c = std::cos(M_PI * NodeX(s, n, 0) / L);
            num += s.nodeVolume[n] * (s.temperature[n] - T0) * c;
            den += s.nodeVolume[n] * c * c;
        }
        return num / den;
    };
    // Proportional to the heat content. With no wall and no heating it has to stay constant, much
    // more tightly than the amplitude is matched.
    auto heat = [&] {
        double sum = 0;
        for (size_t n = 0; n < s.NodeCount(); ++n) sum += s.nodeVolume[n] * s.temperature[n];
        return sum;
    };
    const double A0 = amplitude(), H0 = heat();
    const double dt = 200.0, Lm = L * 1e-3;
    // One implicit Euler step divides the amplitude by 1 + a (pi / L)^2 dt. Comparing with exp(-a
    // (pi / L)^2 t) instead would mix in the time-step error.
    const double factor = 1.0 / (1.0 + s.diffusivity * M_PI * M_PI * dt / (Lm * Lm));
    double t = 0.0;
    for (int step = 1; step <= 10; ++step, t += dt) {
        SolveFilledRegion(s, dt, t, false, false);
        EXPECT_NEAR(amplitude() / (A0 * std::pow(factor, step)), 1.0, 0.01) << step;
        EXPECT_NEAR(heat() / H0, 1.0, 1e-10) << step;
    }
    // Makes sure the decay is large. If the factor were near 1, the 1 percent check above would
    // pass without any conduction.
    EXPECT_LT(amplitude(), 0.5 * A0);
}

TEST(TemperatureStep, WallLossMatchesTheRobinSlab) {
    // Slab 2 mm thick (y), walls at y = 0 and 2 at 50 C, melt 230 C; lateral faces insulated.
    auto f = MakeFilledBox(1, 10, 1, {0.2, 2, 0.2}, true);
    Fill3DState& s = f->s;
    ASSERT_NEAR(s.wallTemperature, 323.15, 1e-12);
    const double b = 1.0;  // half-thickness, mm
    const double ls = s.lengthScale[0];
    // Biot number h b / k with the long-contact coefficient h = 4 k / ls; k cancels, and both
    // lengths are in mm.
    const double Bi = 4.0 * b / ls;
    // Robin slab series at the centre: sum C_n exp(-z_n^2 Fo), z tan z = Bi.
    std::vector<double> zeta;
    for (int n = 0; n < 40; ++n) {
        // z tan z climbs from 0 without limit between n pi and n pi + pi / 2, so there is one root
        // in each interval. The margin of 1e-12 keeps tan away from its pole.
        double lo = n * M_PI + 1e-12, hi = n * M_PI + M_PI / 2 - 1e-12;
        for (int i = 0; i < 200; ++i) {
            const double mid = 0.5 * (lo + hi);
            (mid * std::tan(mid) < Bi ? lo : hi) = mid;
        }
        zeta.push_back(0.5 * (lo + hi));
    }
    auto centre = [&](double Fo) {
        double sum = 0;
        for (double z : zeta) sum += 4 * std::sin(z) / (2 * z + std::sin(2 * z)) * std::exp(-z * z * Fo);
        return sum;
    };
    // Share of the initial excess over the wall left at the centre when it reaches 95 C: 45 / 180
    // = 0.25.
    const double target = (95.0 - 50.0) / (230.0 - 50.0);
    double lo = 0.0, hi = 10.0;
    // The centre value falls as Fo grows, so a value above the target means the time sought is
    // later.
    for (int i = 0; i < 200; ++i) {
        const double mid = 0.5 * (lo + hi);
        (centre(mid) > target ? lo : hi) = mid;
    }
    // Fo is a t / b^2, so t = Fo b^2 / a, with b converted to metres.
    const double seriesTime = 0.5 * (lo + hi) * (b * 1e-3) * (b * 1e-3) / s.diffusivity;

    // Averages the mid-plane nodes in Celsius. The number of cells across the slab must stay even,
    // or there is no node layer at y = 1 and the count is zero.
    auto centreTemperature = [&] {
        double sum = 0;
        int count = 0;
        for (size_t n = 0; n < s.NodeCount(); ++n)
            if (std::fabs(NodeX(s, n, 1) - 1.0) < 1e-9) {
                sum += s.temperature[n];
                ++count;
            }
        return sum / count - 273.15;
    };
    const double dt = 0.02;
    double t = 0.0, before = centreTemperature(), reached = -1.0;
    // The bound ends the loop if the slab does not cool; reached then stays -1 and the assert
    // below fails.
    while (t < 3 * seriesTime) {
        SolveFilledRegion(s, dt, t, false, false);
        t += dt;
        const double now = centreTemperature();
        if (now <= 95.0) {
            // Interpolates inside the last step. Going from 96 to 94 C puts the crossing half a
            // step before t.
            reached = t - dt * (95.0 - now) / (before - now);
            break;
        }
        before = now;
    }
    ASSERT_GT(reached, 0.0);
    EXPECT_NEAR(reached / seriesTime, 1.0, 0.03) << reached << " s against " << seriesTime << " s";
}

TEST(TemperatureStep, TransportKeepsTheRange) {
    auto f = MakeFilledBox(3, 3, 3, {3, 3, 3}, false);
    Fill3DState& s = f->s;
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-50.0, 50.0), p(0.0, 1e6), tau(0.0, 1e-5);
    // Each component is drawn on its own, so this flow does not conserve volume. A uniform
    // temperature has to survive that too.
    for (double& v : s.velocity) v = u(rng);
    for (double& x : s.pressure) x = p(rng);
    for (double& x : s.tau) x = tau(rng);
    // A uniform field stays uniform under any transport.
    const double T0 = 480.0;
    std::fill(s.temperature.begin(), s.temperature.end(), T0);
    SolveFilledRegion(s, 0.05, 0.0, false, false);
    for (double T : s.temperature) EXPECT_NEAR(T, T0, 1e-7);

    // Transport alone (no conduction): no node leaves the old range.
    s.conductivity = 0.0;
    // Diffusivity is a separate field and does not follow conductivity, so both are set to zero.
    s.diffusivity = 0.0;
    std::uniform_real_distribution<double> temp(430.0, 520.0);
    double lo = 1e9, hi = -1e9;
    for (double& T : s.temperature) {
        T = temp(rng);
        lo = std::min(lo, T);
        hi = std::max(hi, T);
    }
    const std::vector<double> before = s.temperature;
    SolveFilledRegion(s, 0.05, 0.0, false, false);
    bool changed = false;
    for (size_t n = 0; n < s.NodeCount(); ++n) {
        EXPECT_GE(s.temperature[n], lo - 1e-9);
        EXPECT_LE(s.temperature[n], hi + 1e-9);
        // Staying in range is also true of a step that does nothing, so some node has to move
        // visibly.
        changed |= std::fabs(s.temperature[n] - before[n]) > 1e-3;
    }
    EXPECT_TRUE(changed);
}

TEST(TemperatureStep, FrontInflowAndMixing) {
    auto f = MakeFilledBox(2, 1, 1, {2, 1, 1}, false);
    Fill3DState& s = f->s;
    // The x = 2 end is empty; melt at 470 K moves towards it along +x.
    for (size_t n = 0; n < s.NodeCount(); ++n) {
        s.velocity[3 * n] = 10.0;
        s.temperature[n] = 470.0;
        // Exact comparison is fine here: cells of 1 mm put the end nodes at exactly 2.0.
        if (NodeX(s, n, 0) == 2.0) {
            s.fillFraction[n] = 0.0;
            s.temperature[n] = 300.0;
        }
    }
    SolveFilledRegion(s, 0.01, 0.0, false, false);
    for (size_t n = 0; n < s.NodeCount(); ++n) {
        if (NodeX(s, n, 0) == 2.0) {
            EXPECT_GT(s.inflowVolumeRate[n], 0.0);
            // All melt arriving comes from nodes at 470 K, so the mean is 470; the 300 K of the
            // empty node itself must not enter.
            EXPECT_NEAR(InflowTemperature(s, n), 470.0, 1e-9);
            EXPECT_EQ(s.temperature[n], 300.0);  // not an unknown
        } else {
            EXPECT_EQ(s.inflowVolumeRate[n], 0.0);
            // With no inflow there is nothing to average, and the melt temperature is returned
            // instead.
            EXPECT_EQ(InflowTemperature(s, n), s.meltTemperature);
        }
    }
    // Mixing: m = fill x volume of melt at T, then v at T_in.
    const size_t n = 0;
    // The node holds 2.0 x 0.5 = 1 volume at 400 K. Adding 3 at 500 K gives 1900 / 4 = 475 K.
    s.nodeVolume[n] = 2.0;
    s.fillFraction[n] = 0.5;
    s.temperature[n] = 400.0;
    AccumulateNodeAverage(s, n, 3.0, 500.0);
    EXPECT_NEAR(s.temperature[n], (1.0 * 400.0 + 3.0 * 500.0) / 4.0, 1e-12);
    // Adding no volume changes nothing, whatever its temperature.
    AccumulateNodeAverage(s, n, 0.0, 100.0);
    EXPECT_NEAR(s.temperature[n], 475.0, 1e-12);
    // An empty node has no melt of its own, so its old 475 K counts for nothing and it takes
    // exactly 420 K.
    s.fillFraction[n] = 0.0;
    AccumulateNodeAverage(s, n, 1.0, 420.0);
    EXPECT_EQ(s.temperature[n], 420.0);
    // In an isothermal run the call leaves the temperature alone.
    s.thermal = false;
    AccumulateNodeAverage(s, n, 1.0, 100.0);
    EXPECT_EQ(s.temperature[n], 420.0);
}

// A solve that fails or gives values that are not finite leaves the temperatures as they were and
// says so; one stopped at its cap keeps the values it reached and says that.
TEST(TemperatureStep, AFailedSolveIsReportedNotTaken) {
    struct Case {
        const char* what;
        std::function<void(Fill3DState&)> spoil;
        bool brokeDown, stoppedShort;
    };
    const Case cases[] = {
        {"conductivity not a number", [](Fill3DState& s) { s.conductivity = std::nan(""); }, true, false},
        {"a temperature not a number", [](Fill3DState& s) { s.temperature[3] = std::nan(""); }, true, false},
        {"iteration cap of 1", [](Fill3DState& s) { s.temperatureMaxIterations = 1; }, false, true},
        {"nothing wrong", [](Fill3DState&) {}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto f = MakeFilledBox(6, 1, 1, {6, 1, 1}, false);
        Fill3DState& s = f->s;
        // A gradient from 460 to 520 K gives the solver real work, so a cap of one iteration is
        // reached before it converges.
        for (size_t n = 0; n < s.NodeCount(); ++n) s.temperature[n] = 460.0 + 10.0 * NodeX(s, n, 0);
        c.spoil(s);
        // Copied after spoil, so a planted NaN is in both fields; the check below treats NaN in
        // both as unchanged, since NaN never equals itself.
        const std::vector<double> before = s.temperature;
        const TemperatureStepStatus status = SolveFilledRegion(s, 50.0, 0.0, false, false);
        EXPECT_EQ(status.brokeDown, c.brokeDown);
        EXPECT_EQ(status.stoppedShort, c.stoppedShort);
        bool moved = false;
        for (size_t n = 0; n < s.NodeCount(); ++n)
            moved |= !(s.temperature[n] == before[n]) && !(std::isnan(s.temperature[n]) && std::isnan(before[n]));
        EXPECT_EQ(moved, !c.brokeDown);
        Fill3DResult result;
        // Only a breakdown counts as failed. A solve stopped short returns false but still leaves
        // one caution.
        EXPECT_EQ(TemperatureStepFailed(status, result), c.brokeDown);
        EXPECT_EQ(result.cautions.size(), c.brokeDown || c.stoppedShort ? 1u : 0u);
        if (c.stoppedShort) {
            ASSERT_EQ(result.cautions.size(), 1u);
            // rfind with start position 0 tests for a prefix; the residual that follows is left
            // open.
            EXPECT_EQ(result.cautions[0].rfind("The temperature solve stopped at its iteration limit (1) with a residual of ", 0), 0u)
                << result.cautions[0];
            // Said once a run.
            TemperatureStepFailed(status, result);
            EXPECT_EQ(result.cautions.size(), 1u);
        }
    }
}

// A broken-down temperature solve ends the fill, and ends the packing with the end-of-packing
// fields, instead of going on with the old temperatures.
TEST(TemperatureStep, ABrokenDownSolveEndsTheFillOrThePacking) {
    const TaggedMesh m = EndFedBox(4, 1, 2, 8, 2, 4);
    FillSetup setup = ThermalPackSetup();
    // Set in the setup, so the fill meets it through its own preparation.
    setup.thermal.conductivity = std::nan("");
    Fill3DResult fill;
    SolveFill3D(fill, m.mesh, m.mesh.neighbours, m.tags, setup);
    EXPECT_FALSE(fill.completed);
    EXPECT_EQ(fill.message, kTemperatureSolveBrokeDown);
    EXPECT_FALSE(fill.packed);

    // Packing is called directly on a filled box, because a fill with this conductivity ends
    // before packing starts.
    auto f = MakeFilledBox(4, 1, 1, {4, 1, 1}, false);
    f->setup.pack = ThermalPackSetup().pack;
    Fill3DState& s = f->s;
    s.conductivity = std::nan("");
    FlowWork work;
    Fill3DResult pack;
    PackAndCool(s, work, pack, 0.0);
    EXPECT_TRUE(pack.packed);
    EXPECT_EQ(pack.packMessage, kTemperatureSolveBrokeDown);
    // The step that broke down is not counted, yet the shrinkage field still has an entry for each
    // node.
    EXPECT_EQ(pack.packSteps, 0);
    EXPECT_EQ(pack.shrinkage.size(), s.NodeCount());
    EXPECT_FALSE(pack.ejectable);
}

// Packing keeps the temperature system's rows and entry positions from step to step; a step on
// the kept pattern gives what a step on a newly built one gives, also when the melt turns round
// and other vertex pairs carry the upwind terms.
TEST(TemperatureStep, KeptPatternGivesWhatANewOneGives) {
    auto f = MakeFilledBox(4, 3, 2, {4, 3, 2}, true);
    Fill3DState& s = f->s;
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-40.0, 40.0), temp(440.0, 500.0);
    for (double& v : s.velocity) v = u(rng);
    for (double& T : s.temperature) T = temp(rng);
    // The first step with the last switch on builds the pattern that the second step then reuses.
    ASSERT_FALSE(SolveFilledRegion(s, 0.1, 1.0, false, true).brokeDown);
    for (double& v : s.velocity) v = -v;
    // Copied after the velocity is reversed, so both states start the second step from the same
    // fields. Resetting pattern and solver in the copy forces it to build its own.
    Fill3DState fresh = s;
    fresh.temperaturePattern.reset();
    fresh.temperatureSolver.reset();
    const std::vector<double> before = s.temperature;
    ASSERT_FALSE(SolveFilledRegion(s, 0.1, 1.1, false, true).brokeDown);
    ASSERT_FALSE(SolveFilledRegion(fresh, 0.1, 1.1, false, true).brokeDown);
    // Without this the two runs could be sharing one pattern and the comparison would prove
    // nothing.
    ASSERT_NE(fresh.temperaturePattern, s.temperaturePattern);
    bool moved = false;
    for (size_t n = 0; n < s.NodeCount(); ++n) {
        // Equal to the last bit, so entries have to be summed and solved alike on both patterns; a
        // tolerance would hide a leftover term.
        EXPECT_EQ(s.temperature[n], fresh.temperature[n]) << n;
        moved |= std::fabs(s.temperature[n] - before[n]) > 1e-6;
    }
    EXPECT_TRUE(moved);
}
