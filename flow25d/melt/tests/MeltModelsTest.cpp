#include "flow25d/melt/MeltModels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <vector>

namespace {

// Generic polypropylene coefficients, typed in again so the tests do not lean
// on the constant under test.
constexpr double kN = 0.25, kTau = 3e4, kD1 = 3.6e13, kD2 = 263.15, kA1 = 27, kA2 = 51.6;

TestMaterial::CrossWLF PP() { return {kN, kTau, kD1, kD2, 0, kA1, kA2}; }

double HandEta0(double T) { return kD1 * std::exp(-kA1 * (T - kD2) / (kA2 + (T - kD2))); }
double HandCross(double eta0, double rate) {
    return eta0 / (1 + std::pow(eta0 * rate / kTau, 1 - kN));
}

}  // namespace

TEST(CrossWLF, GenericPolypropyleneAt230C) {
    // 230 °C = 503.15 K: T − D2 = 240 K, exponent −27·240/291.6 = −22.2222,
    // η0 = 3.6e13 · 2.2336e-10 ≈ 8041.07 Pa·s.
    const auto pp = PP();
    const double T = 503.15;
    EXPECT_NEAR(pp.ZeroShearViscosity(T, 0), 8041.07, 0.01);
    EXPECT_NEAR(pp.ZeroShearViscosity(T, 0), HandEta0(T), 1e-9 * HandEta0(T));
    EXPECT_DOUBLE_EQ(pp.Viscosity(0, T, 0), pp.ZeroShearViscosity(T, 0));
    EXPECT_DOUBLE_EQ(pp.Viscosity(-5, T, 0), pp.ZeroShearViscosity(T, 0));

    // Shear thinning over six decades; the power-law tail has slope n − 1.
    for (double rate : {1e-2, 1.0, 10.0, 100.0, 1e3, 1e4, 1e5}) {
        const double expect = HandCross(HandEta0(T), rate);
        EXPECT_NEAR(pp.Viscosity(rate, T, 0), expect, 1e-9 * expect) << rate;
    }
    // η0·γ̇/τ* = 1 gives exactly half the zero-shear value for any n.
    const double rateHalf = kTau / HandEta0(T);
    EXPECT_NEAR(pp.Viscosity(rateHalf, T, 0), 0.5 * HandEta0(T), 1e-9 * HandEta0(T));
    auto newtonianish = pp;
    newtonianish.n = 1;
    EXPECT_NEAR(newtonianish.Viscosity(123.0, T, 0), 0.5 * HandEta0(T), 1e-9 * HandEta0(T));
}

TEST(CrossWLF, PressureShiftsReferenceTemperature) {
    // D3 = 1e-7 K/Pa at 100 MPa: T* = D2 + 10 K and Ã2 = A2 + 10 K.
    auto set = PP();
    set.d3 = 1e-7;
    const double T = 503.15, p = 1e8;
    const double dT = T - (kD2 + 10);
    const double expect = kD1 * std::exp(-kA1 * dT / (kA2 + 10 + dT));
    EXPECT_NEAR(set.ZeroShearViscosity(T, p), expect, 1e-9 * expect);
    EXPECT_GT(set.ZeroShearViscosity(T, p), set.ZeroShearViscosity(T, 0));
}

TEST(CrossWLF, NonPositiveDenominatorIsFrozenNeverInfinite) {
    const auto pp = PP();
    // A2 + (T − D2) ≤ 0 below 211.55 K; just above it the exponent overflows.
    for (double T : {0.0, 150.0, 211.0, kD2 - kA2, kD2 - kA2 + 1e-9}) {
        const double eta0 = pp.ZeroShearViscosity(T, 0);
        EXPECT_EQ(eta0, kFrozenViscosity) << T;
        // and it does not shear-thin back into a flowing melt.
        EXPECT_EQ(pp.Viscosity(1e5, T, 0), kFrozenViscosity) << T;
    }
    // A warm melt is untouched by the cap.
    EXPECT_LT(pp.ZeroShearViscosity(400, 0), kFrozenViscosity);
}

TEST(Tait, MeltAndSolidBranches) {
    const TestMaterial::Tait t{0.00125, 8e-7, 1e8, 0.0045, 0.00118, 2.5e-7, 1.5e8, 0.002, 400, 2.5e-7, 0.0894};
    // Melt at 503.15 K, p = 0: v = 0.00125 + 8e-7·103.15 = 0.00133252 m³/kg.
    EXPECT_NEAR(t.SpecificVolume(503.15, 0), 0.00133252, 1e-12);
    // At 50 MPa: B = 1e8·e^(−0.0045·103.15) = 6.28654e7, v = v0(1 − 0.0894 ln(1 + 5e7/B)) = 0.00126281.
    EXPECT_NEAR(t.SpecificVolume(503.15, 5e7), 0.00126281, 1e-8);
    // Solid at 300 K, p = 0: v = 0.00118 + 2.5e-7·(300 − 400) = 0.001155.
    EXPECT_NEAR(t.SpecificVolume(300, 0), 0.001155, 1e-12);
    // Solid at 350 K, 80 MPa: offset from b5, not from the shifted transition (420 K).
    {
        const double v0 = 0.00118 + 2.5e-7 * (350 - 400);
        const double B = 1.5e8 * std::exp(-0.002 * (350 - 400));
        EXPECT_NEAR(t.SpecificVolume(350, 8e7), v0 * (1 - 0.0894 * std::log(1 + 8e7 / B)), 1e-15);
    }
    // Exactly on the transition the solid coefficients apply; just above, the melt ones.
    const double p = 1e8;
    const double Tt = t.b5 + t.b6 * p;
    const double vSolid = (0.00118 + 2.5e-7 * (Tt - 400)) *
                          (1 - 0.0894 * std::log(1 + p / (1.5e8 * std::exp(-0.002 * (Tt - 400)))));
    EXPECT_NEAR(t.SpecificVolume(Tt, p), vSolid, 1e-15);
    const double Tm = Tt + 1e-6;
    const double vMelt = (0.00125 + 8e-7 * (Tm - 400)) *
                         (1 - 0.0894 * std::log(1 + p / (1e8 * std::exp(-0.0045 * (Tm - 400)))));
    EXPECT_NEAR(t.SpecificVolume(Tm, p), vMelt, 1e-15);
    EXPECT_GT(vMelt - vSolid, 5e-5);  // the volume jump of crystallisation
}

TEST(ContactTemperature, HalfSpacesWeightedByEffusivity) {
    // PP melt at 230 °C (e = √(0.18·750·2900) = 625.70) against P20 at 40 °C
    // (e = √(29·7800·460) = 10200.59): (230·625.70 + 40·10200.59) / 10826.29 = 50.981 °C.
    const double eMelt = std::sqrt(0.18 * 750 * 2900.0);
    const TestMouldMaterial steel{"", 7800, 460, 29};
    const double eMould = SqrtProduct3(steel);
    EXPECT_NEAR(eMould, 10200.588, 1e-3);
    EXPECT_NEAR(ContactTemperature(230, eMelt, 40, eMould), 50.98095, 1e-4);
    EXPECT_DOUBLE_EQ(ContactTemperature(230, 5, 40, 5), 135);
    // A missing weight on either side leaves the mould temperature.
    EXPECT_DOUBLE_EQ(ContactTemperature(230, eMelt, 40, 0), 40);
    EXPECT_DOUBLE_EQ(ContactTemperature(230, 0, 40, eMould), 40);
    EXPECT_DOUBLE_EQ(ContactTemperature(230, eMelt, 40, -1), 40);
}

TEST(FluidityTable, MatchesDirectCrossLaw) {
    FluidityTable table;
    const double cut = 138 + 273.15;
    const double frozen = FluidityTable::Build(table, PP(), cut, 40 + 273.15 - 20, 280 + 273.15 + 80);
    EXPECT_NEAR(frozen, 1e-6 / HandEta0(cut), 1e-9 * frozen);
    EXPECT_DOUBLE_EQ(table.frozenFluidity, frozen);
    EXPECT_DOUBLE_EQ(table.oneMinusN, 0.75);
    EXPECT_DOUBLE_EQ(table.logTauStar, std::log(kTau));
    // Between entries the linear interpolation of ln η0 is good to ~1e-6.
    for (double T : {cut, 420.07, 473.15, 503.15, 512.345, 553.15, 633.1}) {
        for (double rate : {0.0, 1.0, 250.0, 1e4, 1e6}) {
            const double expect = 1 / HandCross(HandEta0(T), rate);
            EXPECT_NEAR(table.FluidityAt(rate, T), expect, 1e-5 * expect) << T << " " << rate;
        }
    }
    // Strictly below the cut-off: the frozen value; at the cut-off the law.
    EXPECT_EQ(table.FluidityAt(100, cut - 1e-9), frozen);
    EXPECT_EQ(table.FluidityAt(100, 250), frozen);
    EXPECT_GT(table.FluidityAt(100, cut), 1e5 * frozen);
    EXPECT_EQ(table.FluidityAt(0, 503.15), std::exp(-table.LogViscosityAt(503.15)));
    EXPECT_EQ(table.FluidityAt(-3, 503.15), std::exp(-table.LogViscosityAt(503.15)));
}

TEST(FluidityTable, RowsAgreeWithOneLayerAtATime) {
    FluidityTable table;
    const double cut = 138 + 273.15;
    FluidityTable::Build(table, PP(), cut, 40 + 273.15 - 20, 280 + 273.15 + 80);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Rates with no thinning (zero, negative, NaN), a capped exponent, temperatures frozen, on the
    // cut-off, above the table and NaN; rows of any length, across the row's inner chunks.
    const double rates[] = {0.0, -3.0, nan, 1e-3, 1.0, 250.0, 1e4, 1e6, 1e300};
    const double temps[] = {250.0, cut - 1e-9, cut, 420.07, 503.15, 633.1, 700.0, nan};
    const int rateCount = static_cast<int>(std::size(rates)), tempCount = static_cast<int>(std::size(temps));
    for (int count : {1, 3, 4, 10, 63, 64, 65, 150}) {
        std::vector<double> r(count), t(count), out(count, -1.0);
        for (int i = 0; i < count; ++i) {
            r[i] = rates[i % rateCount] * (1.0 + 0.01 * (i / rateCount));
            t[i] = temps[(i * 5) % tempCount] + 0.03 * (i / tempCount);
        }
        table.FluidityRow(r.data(), t.data(), count, out.data());
        for (int i = 0; i < count; ++i) {
            const double expect = table.FluidityAt(r[i], t[i]);
            ASSERT_TRUE(std::isfinite(out[i])) << count << " " << i;
            // A last-place change in ln of the rate grows by the exponent: the bound grows with it.
            const double conditioning = r[i] > 0 ? 1.0 + std::fabs(std::log(r[i])) : 1.0;
            EXPECT_NEAR(out[i], expect, 1e-14 * conditioning * expect)
                << count << " " << i << " " << r[i] << " " << t[i];
            if (!(t[i] >= cut)) continue;
            // Well inside the table: the hand Cross law to the table's accuracy.
            if (t[i] <= 633.1 && r[i] > 0 && r[i] < 1e7) {
                const double hand = 1 / HandCross(HandEta0(t[i]), r[i]);
                EXPECT_NEAR(out[i], hand, 1e-5 * hand) << count << " " << i;
            }
        }
    }
}

TEST(FluidityTable, BuildSpans) {
    struct Case { double cut, low, high, start; std::size_t entries; };
    const Case cases[] = {
        {400, 390, 500.05, 389, 1123},  // ceil((501.05 − 389)/0.1) + 2
        {400, 450, 300, 399, 112},      // the minimum span of 11 K
        {300, 200, 300, 199, 1022},     // ceil(102/0.1) + 2
    };
    for (const Case& c : cases) {
        FluidityTable t;
        FluidityTable::Build(t, PP(), c.cut, c.low, c.high);
        EXPECT_DOUBLE_EQ(t.tableStart, c.start);
        EXPECT_DOUBLE_EQ(t.tableStep, 0.1);
        EXPECT_EQ(t.logViscosity.size(), c.entries) << c.cut << " " << c.low << " " << c.high;
        const std::size_t last = t.logViscosity.size() - 1;
        EXPECT_NEAR(t.logViscosity[last], std::log(HandEta0(c.start + 0.1 * last)), 1e-9);
    }
}

TEST(FluidityTable, ZeroCoefficientsAndFrozenEntriesStayFinite) {
    FluidityTable zeros;
    FluidityTable::Build(zeros, TestMaterial::CrossWLF{}, 400, 390, 420);
    for (double e : zeros.logViscosity) ASSERT_DOUBLE_EQ(e, std::log(1e-6));
    EXPECT_DOUBLE_EQ(zeros.logTauStar, std::log(1e-9));

    // A table reaching below D2 − A2 holds the frozen viscosity there, not inf or NaN.
    FluidityTable cold;
    FluidityTable::Build(cold, PP(), 180, 150, 520);
    for (double e : cold.logViscosity) ASSERT_TRUE(std::isfinite(e));
    EXPECT_DOUBLE_EQ(cold.LogViscosityAt(200), std::log(kFrozenViscosity));
    const double f = cold.FluidityAt(1e3, 205);
    EXPECT_TRUE(std::isfinite(f) && f > 0);
}

TEST(FluidityTable, HugeOrNonFiniteBoundsAreClamped) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double high : {1e300, inf}) {
        FluidityTable t;
        FluidityTable::Build(t, PP(), 400, 390, high);
        EXPECT_EQ(t.logViscosity.size(), FluidityTable::kMaxEntries);
    }
    FluidityTable t;
    FluidityTable::Build(t, PP(), 400, nan, nan);
    EXPECT_DOUBLE_EQ(t.tableStart, 399);
    EXPECT_EQ(t.logViscosity.size(), 112u);
    FluidityTable u;
    FluidityTable::Build(u, PP(), nan, nan, 500);
    EXPECT_TRUE(std::isfinite(u.tableStart));
    EXPECT_GE(u.logViscosity.size(), 112u);
}

TEST(FluidityTable, LookupsOutsideAndDegenerateTables) {
    FluidityTable t;
    t.tableStart = 0;
    t.tableStep = 0.1;
    t.logViscosity = {1, 2, 4};
    EXPECT_DOUBLE_EQ(t.LogViscosityAt(-100), 1);
    EXPECT_DOUBLE_EQ(t.LogViscosityAt(0.05), 1.5);
    EXPECT_DOUBLE_EQ(t.LogViscosityAt(0.15), 3);
    EXPECT_NEAR(t.LogViscosityAt(0.3), 6, 1e-12);  // keeps the last slope, 2 per step
    EXPECT_DOUBLE_EQ(t.LogViscosityAt(std::numeric_limits<double>::quiet_NaN()), 1);

    // The Cross exponent is capped at 600: finite, not infinity.
    t.logViscosity = {0, 0};
    t.oneMinusN = 1;
    t.logTauStar = 0;
    t.cutoffTemperature = -1;
    const double big = t.FluidityAt(1e300, 0.05);
    EXPECT_TRUE(std::isfinite(big));
    EXPECT_NEAR(big / std::exp(600.0), 1, 1e-12);

    // One entry: that entry everywhere; empty: the law evaluated directly.
    FluidityTable one;
    one.logViscosity = {5};
    EXPECT_DOUBLE_EQ(one.LogViscosityAt(-1e9), 5);
    EXPECT_DOUBLE_EQ(one.LogViscosityAt(1e9), 5);
    FluidityTable empty;
    EXPECT_DOUBLE_EQ(empty.LogViscosityAt(500), std::log(1e-6));
    empty.crossWLF = PP();
    EXPECT_NEAR(empty.LogViscosityAt(503.15), std::log(HandEta0(503.15)), 1e-12);
    EXPECT_TRUE(std::isfinite(empty.FluidityAt(10, 503.15)));
}

TEST(TestMaterialRecords, GenericDefaultsAndCopies) {
    const TestMaterial& g = kGenericTestMaterial;
    EXPECT_EQ(g.name, "Generic Polypropylene");
    EXPECT_DOUBLE_EQ(g.viscosity.d1, 3.6e13);
    EXPECT_DOUBLE_EQ(g.viscosity.a2, 51.6);
    EXPECT_DOUBLE_EQ(g.pvt.c, 0.0894);
    EXPECT_DOUBLE_EQ(g.pvt.b6, 2.5e-7);
    EXPECT_DOUBLE_EQ(g.melt_temp, 230);
    EXPECT_EQ(kDefaultTestMouldMaterial.name, "Steel (P20-class)");
    EXPECT_DOUBLE_EQ(kDefaultTestMouldMaterial.conductivity, 29);

    // The name is owned: a copy outlives the text it was set from.
    TestMaterial copy;
    {
        std::string temp = "Short-lived name";
        TestMaterial src;
        src.name = temp;
        copy = src;
    }
    EXPECT_EQ(copy.name, "Short-lived name");

    const TestMaterial blank;
    EXPECT_EQ(blank.melt_density, 0);
    EXPECT_EQ(blank.pvt.c, 0);
    EXPECT_EQ(blank.max_shear_rate, 100000);
    EXPECT_EQ(blank.elastic_modulus, 1340);
    EXPECT_EQ(blank.poisson_ratio, 0.4);
}
