#include "flow25d/LayerGrid.h"
#include "flow25d/tests/SweepFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

/// Each flux's share row in a flat array of `layers` shares per flux, by its address.
std::vector<const double*> ShareRows(const std::vector<double>& shares, size_t layers)
{
    std::vector<const double*> rows;
    for (size_t at = 0; at + layers <= shares.size(); at += layers)
        rows.push_back(shares.data() + at);
    return rows;
}

// Slab of half-thickness h from uniform T0 with both walls held at Tw: the classical series
// θ = Σ 4(−1)^k / ((2k+1)π) cos((2k+1)π x / 2h) exp(−(2k+1)² π² α t / 4h²).
double SlabSeries(double x, double h, double alpha, double t)
{
    double s = 0.0;
    for (int k = 0; k < 200; ++k) {
        const double m = (2 * k + 1) * std::numbers::pi / 2.0;
        s += 2.0 * std::pow(-1.0, k) / m * std::cos(m * x / h) * std::exp(-m * m * alpha * t / (h * h));
    }
    return s;
}

// Long cylinder of radius R: θ = Σ 2 / (λ J1(λ)) J0(λ r / R) exp(−λ² α t / R²), λ the zeros of J0.
double CylinderSeries(double r, double R, double alpha, double t)
{
    double s = 0.0;
    double guess = 2.4048;
    for (int k = 0; k < 40; ++k) {
        double lam = guess;
        for (int it = 0; it < 50; ++it) // Newton on J0, J0' = −J1
            lam += std::cyl_bessel_j(0.0, lam) / std::cyl_bessel_j(1.0, lam);
        s += 2.0 / (lam * std::cyl_bessel_j(1.0, lam)) * std::cyl_bessel_j(0.0, lam * r / R) *
             std::exp(-lam * lam * alpha * t / (R * R));
        guess = lam + std::numbers::pi;
    }
    return s;
}

} // namespace

TEST(LayerGridBuild, ClampsAndClusters)
{
    LayerGrid g;
    EXPECT_EQ(g.count, 0);
    LayerGrid::Build(g, 4, 0.5);
    const double expected[5] = {0, 0.34375, 0.625, 0.84375, 1};
    ASSERT_EQ(g.positions.size(), 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_DOUBLE_EQ(g.positions[i], expected[i]);
    EXPECT_DOUBLE_EQ(g.midpoints[0], 0.171875);

    LayerGrid::Build(g, 1, 0.0);
    EXPECT_EQ(g.count, 2);
    LayerGrid::Build(g, 4, -1.0);
    for (int i = 0; i <= 4; ++i)
        EXPECT_DOUBLE_EQ(g.positions[i], i / 4.0);
    LayerGrid::Build(g, 4, 2.0);
    EXPECT_DOUBLE_EQ(g.positions[1], 0.25 + 0.9 * 0.25 * 0.75);

    LayerGrid::Build(g, 7, 0.5);
    for (int geo = 0; geo < 2; ++geo) {
        double sum = 0.0;
        for (double w : g.weights[geo])
            sum += w;
        EXPECT_NEAR(sum, 1.0, 1e-14);
    }
}

TEST(LayerGridFlow, UniformFluidityGivesPoiseuille)
{
    for (double clustering : {0.0, 0.5, 0.9}) {
        LayerGrid g;
        LayerGrid::Build(g, 9, clustering);
        const double phi = 1.0 / 350.0, s = 1.3;
        const std::vector<double> f(g.count, phi);
        // Slot of gap 2s: (2s)³/(12 η) per unit width; tube of radius s: π s⁴ / (8 η).
        EXPECT_NEAR(LayerGrid::FlowConductance(g, 0, s, f.data()), std::pow(2 * s, 3) * phi / 12.0, 1e-14);
        EXPECT_NEAR(LayerGrid::FlowConductance(g, 1, s, f.data()), std::numbers::pi * std::pow(s, 4) * phi / 8.0,
                    1e-14);
        const std::vector<double> ones(g.count, 1.0);
        EXPECT_NEAR(LayerGrid::Integrate(g, 0, ones.data()), 1.0, 1e-14);
        EXPECT_NEAR(LayerGrid::Integrate(g, 1, ones.data()), 1.0, 1e-14);
    }
    EXPECT_DOUBLE_EQ(LayerShearStress(0, 2.0, 0.5, 10.0), 10.0);
    EXPECT_DOUBLE_EQ(LayerShearStress(1, 2.0, 0.5, 10.0), 5.0);
}

TEST(LayerGridFlow, FlowSharesFollowTheVelocityProfile)
{
    LayerGrid g;
    LayerGrid::Build(g, 60, 0.0);
    std::vector<double> phi(g.count, 2.0), share(g.count);
    // Slot: u ∝ 1 − ξ², so a layer carries ∫(1 − ξ²) dξ / (2/3).
    LayerGrid::CumulativeMoments(g, 0, phi.data(), share.data());
    double sum = 0.0;
    for (int i = 0; i < g.count; ++i) {
        const double a = g.positions[i], b = g.positions[i + 1];
        const double exact = ((b - b * b * b / 3) - (a - a * a * a / 3)) / (2.0 / 3.0);
        EXPECT_NEAR(share[i], exact, 2e-4) << i;
        sum += share[i];
    }
    EXPECT_NEAR(sum, 1.0, 1e-12);

    std::vector<double> zero(g.count, 0.0);
    LayerGrid::CumulativeMoments(g, 1, zero.data(), share.data());
    for (int i = 0; i < g.count; ++i)
        EXPECT_NEAR(share[i], g.weights[1][i], 1e-15);
}

TEST(LayerGridFrozen, InterpolatedFromTheWall)
{
    LayerGrid g;
    LayerGrid::Build(g, 2, 0.0); // midpoints 0.25 and 0.75
    struct Case {
        double t0, t1, wall, expected;
    } cases[] = {
        {500, 380, 330, 1.0 - (0.75 - 0.5 * 20.0 / 120.0)},
        {500, 450, 330, 1.0 - (1.0 - 0.25 * 70.0 / 120.0)},
        {390, 380, 330, 1.0},
        {500, 380, 400, 0.0},
    };
    for (const Case& c : cases) {
        const double T[2] = {c.t0, c.t1};
        EXPECT_NEAR(LayerGrid::FrozenFraction(g, T, c.wall, 400.0), c.expected, 1e-12) << c.t0 << " " << c.t1;
    }
}

TEST(LayerGridConduction, SlabCoolsLikeTheSeriesSolution)
{
    // 2 mm gap of a PP-like melt against a 40 °C wall.
    const double h = 1e-3, k = 0.18, rhoC = 750.0 * 2900.0, alpha = k / rhoC;
    const double T0 = 503.15, Tw = 313.15, Tnf = 411.15;
    for (double clustering : {0.0, 0.5}) {
        LayerGrid g;
        LayerGrid::Build(g, 80, clustering); // above 64 layers: the heap rows
        std::vector<double> T(g.count, T0);
        const double dt = 0.002;
        double t = 0.0, lastFrozen = 0.0;
        for (double check : {0.2, 1.0, 3.0}) {
            while (t < check - 1e-9) {
                LayerGrid::ConductionStep(g, 0, h, k, rhoC, dt, Tw, nullptr, T.data(), nullptr, nullptr, nullptr);
                t += dt;
                const double frozen = LayerGrid::FrozenFraction(g, T.data(), Tw, Tnf);
                EXPECT_GE(frozen, lastFrozen);
                lastFrozen = frozen;
            }
            for (int i = 0; i < g.count; i += 10) {
                const double exact = Tw + (T0 - Tw) * SlabSeries(g.midpoints[i] * h, h, alpha, t);
                EXPECT_NEAR(T[i], exact, 0.01 * (T0 - Tw)) << "t=" << t << " layer " << i;
            }
        }
        EXPECT_GT(lastFrozen, 0.3);
    }
}

TEST(LayerGridConduction, CylinderCoolsLikeTheBesselSeries)
{
    const double R = 2.5e-3, k = 0.18, rhoC = 750.0 * 2900.0, alpha = k / rhoC;
    const double T0 = 503.15, Tw = 313.15;
    LayerGrid g;
    LayerGrid::Build(g, 40, 0.5);
    std::vector<double> T(g.count, T0);
    const double dt = 0.005;
    double t = 0.0;
    for (double check : {1.0, 5.0}) {
        while (t < check - 1e-9) {
            LayerGrid::ConductionStep(g, 1, R, k, rhoC, dt, Tw, nullptr, T.data(), nullptr, nullptr, nullptr);
            t += dt;
        }
        for (int i = 0; i < g.count; i += 5) {
            const double exact = Tw + (T0 - Tw) * CylinderSeries(g.midpoints[i] * R, R, alpha, t);
            EXPECT_NEAR(T[i], exact, 0.01 * (T0 - Tw)) << "t=" << t << " layer " << i;
        }
    }
}

TEST(LayerGridConduction, EquilibriumAndHeating)
{
    LayerGrid g;
    LayerGrid::Build(g, 10, 0.5);
    std::vector<double> T(g.count, 350.0);
    LayerGrid::ConductionStep(g, 0, 1e-3, 0.2, 2e6, 0.01, 350.0, nullptr, T.data(), nullptr, nullptr, nullptr);
    for (double v : T)
        EXPECT_NEAR(v, 350.0, 1e-9);

    // Without conduction, heating q for dt raises every layer by q dt / ρc.
    std::vector<double> q(g.count, 4e6);
    LayerGrid::ConductionStep(g, 1, 1e-3, 0.0, 2e6, 0.5, 350.0, q.data(), T.data(), nullptr, nullptr, nullptr);
    for (double v : T)
        EXPECT_NEAR(v, 351.0, 1e-9);
}

TEST(LayerGridConduction, AdvectionIsImplicitAndConservesHeat)
{
    LayerGrid g;
    LayerGrid::Build(g, 6, 0.5);
    const double a = 1e-3, rhoC = 2e6, dt = 0.01, R = 20.0, Tin = 500.0, Told = 400.0;
    for (int cyl = 0; cyl < 2; ++cyl) {
        // Balanced flow through every layer in proportion to its weight: T' = (T + R dt Tin) / (1 + R dt).
        std::vector<double> T(g.count, Told), in(g.count), out(g.count), tin(g.count, Tin);
        for (int i = 0; i < g.count; ++i)
            in[i] = out[i] = R * g.weights[cyl][i];
        LayerGrid::ConductionStep(g, cyl, a, 0.0, rhoC, dt, 300.0, nullptr, T.data(), in.data(), tin.data(),
                                  out.data());
        for (double v : T)
            EXPECT_NEAR(v, (Told + R * dt * Tin) / (1 + R * dt), 1e-9);

        // Inflow only at the centre, outflow only at the wall: the surplus crosses every interface.
        // The column's heat changes by exactly what flows in minus what flows out.
        std::fill(T.begin(), T.end(), Told);
        std::fill(in.begin(), in.end(), 0.0);
        std::fill(out.begin(), out.end(), 0.0);
        in[0] = R;
        out[g.count - 1] = R;
        LayerGrid::ConductionStep(g, cyl, a, 0.0, rhoC, dt, 300.0, nullptr, T.data(), in.data(), tin.data(),
                                  out.data());
        const double D = cyl ? a * a / 2.0 * rhoC : a * rhoC;
        double change = 0.0;
        for (int i = 0; i < g.count; ++i) {
            const double xi0 = g.positions[i], xi1 = g.positions[i + 1];
            const double V = cyl ? (xi1 * xi1 - xi0 * xi0) / 2.0 * a * a : (xi1 - xi0) * a;
            change += V * rhoC / dt * (T[i] - Told);
            EXPECT_GE(T[i], Told - 1e-9);
            EXPECT_LE(T[i], Tin + 1e-9);
        }
        EXPECT_NEAR(change, D * R * (Tin - T[g.count - 1]), 1e-6 * D * R * Tin);
        EXPECT_GT(T[0], T[g.count - 1]); // heat enters at the centre
    }
}

TEST(LayerGridAdvance, SkipsAndFeedsNodes)
{
    LayerGrid g;
    LayerGrid::Build(g, 4, 0.0);
    const int n = g.count;
    // Node 0 is the source (held, skipped), node 1 takes its melt, node 2 has no volume.
    std::vector<double> T(3 * n, 400.0);
    for (int l = 0; l < n; ++l)
        T[l] = 500.0;
    const std::vector<int32_t> order = {0, 1, 2};
    const std::vector<double> volume = {1.0, 2.0, 0.0};
    const std::vector<uint8_t> cyl = {0, 0, 0}, skip = {1, 0, 0};
    const std::vector<double> sizes = {1e-3, 1e-3, 1e-3};
    const std::vector<int32_t> index = {0, 0, 1, 2};
    const std::vector<int32_t> sources = {0, 1};
    const std::vector<double> rates = {4.0, 4.0};
    std::vector<double> shares(2 * n, 0.25);
    std::vector<double> outflows(3 * n, 0.0);
    LayerGrid::AdvanceNodeTemperatures(g, order, 0.01, volume, cyl, sizes, 0.0, 2e6, 300.0, index, sources, rates,
                                       ShareRows(shares, n), outflows, nullptr, &skip, T);
    for (int l = 0; l < n; ++l) {
        EXPECT_EQ(T[l], 500.0);
        EXPECT_EQ(T[2 * n + l], 400.0);
        // Rate per volume 2 /s, outflow set equal to inflow: T' = (T + 2 dt Tin) / (1 + 2 dt).
        EXPECT_NEAR(T[n + l], (400.0 + 0.02 * 500.0) / 1.02, 1e-9);
    }
}

namespace {
void ListedTogetherEqualsOneByOne(size_t N);
} // namespace

TEST(LayerGridAdvance, ListedTogetherEqualsOneByOneInListOrder)
{
    // 16000 nodes give levels thousands of nodes wide, 600 up to about 150, as wide as a fill's.
    for (const size_t N : {size_t(16000), size_t(600)}) {
        SCOPED_TRACE(N);
        ListedTogetherEqualsOneByOne(N);
    }
}

namespace {

void ListedTogetherEqualsOneByOne(size_t N)
{
    LayerGrid g;
    LayerGrid::Build(g, 10, 0.5);
    const size_t n = static_cast<size_t>(g.count);
    const size_t upstream = N / 2;
    uint32_t seed = 12345;
    const auto next = [&seed](uint32_t range) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % range;
    };
    // Downstream nodes take three inflows from upstream ones, listed before or after them, now and then
    // one from another downstream node; an eighth of the upstream ones take one from upstream. The
    // widest levels come out about N / 4 nodes wide. Some nodes are held or empty.
    std::vector<int32_t> order(N), index(N + 1, 0), sources;
    std::vector<double> volume(N), sizes(N), rates, shares, outflows(N * n, 0.0), heating(N * n), T(N * n);
    std::vector<uint8_t> cyl(N), skip(N);
    for (size_t i = 0; i < N; ++i) {
        order[i] = static_cast<int32_t>(i);
        volume[i] = next(20) == 0 ? 0.0 : 1.0 + 0.001 * next(1000);
        sizes[i] = 1e-3 * (0.5 + 0.001 * next(1000));
        cyl[i] = next(10) == 0;
        skip[i] = next(25) == 0;
        for (size_t l = 0; l < n; ++l) {
            T[i * n + l] = 350.0 + 0.1 * next(1000);
            heating[i * n + l] = 1e5 * next(10);
        }
    }
    for (size_t i = N - 1; i > 0; --i)
        std::swap(order[i], order[next(static_cast<uint32_t>(i + 1))]);
    for (size_t i = 0; i < N; ++i) {
        std::vector<size_t> from;
        if (i < upstream) {
            if (next(8) == 0)
                from.push_back(next(upstream));
        } else {
            for (int k = 0; k < 3; ++k)
                from.push_back(next(upstream));
            if (next(10) == 0)
                from.push_back(upstream + next(upstream));
        }
        for (size_t f : from) {
            sources.push_back(static_cast<int32_t>(f));
            rates.push_back(0.5 + 0.001 * next(1000));
            for (size_t l = 0; l < n; ++l) {
                shares.push_back(1.0 / static_cast<double>(n));
                outflows[f * n + l] += rates.back() / static_cast<double>(n);
            }
        }
        index[i + 1] = static_cast<int32_t>(sources.size());
    }
    std::vector<double> together = T, single = T;
    const std::vector<const double*> rows = ShareRows(shares, n);
    LayerGrid::AdvanceNodeTemperatures(g, order, 0.01, volume, cyl, sizes, 0.2, 2e6, 320.0, index, sources, rates,
                                       rows, outflows, &heating, &skip, together);
    for (int32_t node : order)
        LayerGrid::AdvanceNodeTemperatures(g, {node}, 0.01, volume, cyl, sizes, 0.2, 2e6, 320.0, index, sources,
                                           rates, rows, outflows, &heating, &skip, single);
    size_t changed = 0;
    for (size_t k = 0; k < T.size(); ++k) {
        ASSERT_EQ(together[k], single[k]) << "node " << k / n << " layer " << k % n;
        changed += together[k] != T[k];
    }
    EXPECT_GT(changed, T.size() / 2);

    // A node listed twice makes the whole list advance one node at a time in its order, by the
    // other path: listed again at the end, it must come out as the batches then the node alone.
    size_t again = 0;
    while (skip[static_cast<size_t>(order[again])] || !(volume[static_cast<size_t>(order[again])] > 0.0))
        ++again;
    std::vector<int32_t> twice = order;
    twice.push_back(order[again]);
    std::vector<double> plain = T;
    LayerGrid::AdvanceNodeTemperatures(g, twice, 0.01, volume, cyl, sizes, 0.2, 2e6, 320.0, index, sources, rates,
                                       rows, outflows, &heating, &skip, plain);
    LayerGrid::AdvanceNodeTemperatures(g, {order[again]}, 0.01, volume, cyl, sizes, 0.2, 2e6, 320.0, index, sources,
                                       rates, rows, outflows, &heating, &skip, together);
    for (size_t k = 0; k < T.size(); ++k)
        ASSERT_EQ(plain[k], together[k]) << "node " << k / n << " layer " << k % n;
}

} // namespace

TEST(LayerGridAdvance, SweepByFallingPressureEqualsOneByOneInThatOrder)
{
    LayerGrid g;
    LayerGrid::Build(g, 10, 0.5);
    const size_t n = static_cast<size_t>(g.count);
    // 160 × 100 advances on several threads, 40 × 30 on one; both as deep as they are wide.
    const struct {
        int width, height;
    } sizes[] = {{160, 100}, {40, 30}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(size.width);
        const sweepfixtures::SweepCase c = sweepfixtures::GridSweep(size.width, size.height, n);
        const size_t N = c.volume.size();
        std::vector<int32_t> byNode(N), sorted(N);
        for (size_t i = 0; i < N; ++i)
            byNode[i] = static_cast<int32_t>(i);
        sorted = byNode;
        std::sort(sorted.begin(), sorted.end(), [&](int32_t a, int32_t b) {
            const double pa = c.pressure[static_cast<size_t>(a)], pb = c.pressure[static_cast<size_t>(b)];
            return pa > pb || (pa == pb && a < b);
        });
        const std::vector<const double*> rows = ShareRows(c.shares, n);
        const auto advance = [&](const std::vector<int32_t>& nodes, const std::vector<double>* key,
                                 std::vector<double>& T) {
            LayerGrid::AdvanceNodeTemperatures(g, nodes, 0.01, c.volume, c.cyl, c.sizes, 0.2, 2e6, 320.0, c.index,
                                               c.sources, c.rates, rows, c.outflows, &c.heating, &c.skip, T,
                                               nullptr, key);
        };
        std::vector<double> single = c.T, listed = c.T, keyed = c.T, reversedKeyed = c.T;
        for (int32_t node : sorted)
            advance({node}, nullptr, single);
        advance(sorted, nullptr, listed);
        advance(byNode, &c.pressure, keyed);
        advance(std::vector<int32_t>(sorted.rbegin(), sorted.rend()), &c.pressure, reversedKeyed);
        size_t changed = 0;
        for (size_t k = 0; k < c.T.size(); ++k) {
            ASSERT_EQ(listed[k], single[k]) << "node " << k / n << " layer " << k % n;
            ASSERT_EQ(keyed[k], single[k]) << "node " << k / n << " layer " << k % n;
            ASSERT_EQ(reversedKeyed[k], single[k]) << "node " << k / n << " layer " << k % n;
            changed += single[k] != c.T[k];
        }
        EXPECT_GT(changed, c.T.size() / 2);

        // A node given twice advances twice, right after itself in the key's order.
        std::vector<int32_t> twice(byNode.rbegin(), byNode.rend()), twiceSorted = sorted;
        size_t at = N / 2;
        while (c.skip[static_cast<size_t>(sorted[at])] || !(c.volume[static_cast<size_t>(sorted[at])] > 0.0))
            ++at;
        const int32_t again = sorted[at];
        twice.push_back(again);
        twiceSorted.insert(std::find(twiceSorted.begin(), twiceSorted.end(), again), again);
        std::vector<double> keyedTwice = c.T, listedTwice = c.T;
        advance(twice, &c.pressure, keyedTwice);
        advance(twiceSorted, nullptr, listedTwice);
        for (size_t k = 0; k < c.T.size(); ++k)
            ASSERT_EQ(keyedTwice[k], listedTwice[k]) << "node " << k / n << " layer " << k % n;
    }
}

TEST(LayerGridAdvance, KeptColumnsAreSharedByEqualSizesAndChangeNoBit)
{
    LayerGrid g;
    LayerGrid::Build(g, 10, 0.5);
    const size_t n = static_cast<size_t>(g.count);
    // Sizes of a few values, as a part of even walls has, and all different: both on several threads.
    for (const bool even : {true, false}) {
        SCOPED_TRACE(even);
        sweepfixtures::SweepCase c = sweepfixtures::GridSweep(160, 100, n);
        const size_t N = c.volume.size();
        if (even)
            for (size_t i = 0; i < N; ++i)
                c.sizes[i] = 1e-3 * (1.0 + static_cast<double>(i % 3));
        else
            for (size_t i = 0; i < N; ++i)
                c.sizes[i] = 1e-3 * (1.0 + 1e-6 * static_cast<double>(i));
        std::vector<int32_t> nodes(N);
        for (size_t i = 0; i < N; ++i)
            nodes[i] = static_cast<int32_t>(i);
        const std::vector<const double*> rows = ShareRows(c.shares, n);
        const auto advance = [&](LayerColumns* columns, std::vector<double>& T) {
            LayerGrid::AdvanceNodeTemperatures(g, nodes, 0.01, c.volume, c.cyl, c.sizes, 0.2, 2e6, 320.0, c.index,
                                               c.sources, c.rates, rows, c.outflows, &c.heating, &c.skip, T,
                                               columns, &c.pressure);
        };
        std::vector<double> own = c.T, kept = c.T;
        LayerColumns columns;
        for (int step = 0; step < 2; ++step) {
            advance(nullptr, own);
            advance(&columns, kept);
        }
        ASSERT_EQ(columns.nodeRow.size(), N);
        // Tubes and slots of three sizes: six sets; otherwise one per node.
        EXPECT_EQ(columns.rows.size(), (even ? 6 : N) * 4 * n);
        for (size_t k = 0; k < own.size(); ++k)
            ASSERT_EQ(kept[k], own[k]) << "node " << k / n << " layer " << k % n;
    }
}
