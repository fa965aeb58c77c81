/*
 * Checks the fit of the Cross-WLF constant d1 to a melt-flow test, first alone and then as a step
 * of DeriveInjectionInputs. The helpers compute the tester model independently, so a flow made
 * from known constants can be fed to FitCrossWlfD1 and the constants compared with what comes
 * back. The later tests fix the order of choice: a complete valid set is used as given, otherwise
 * a melt-flow test supplies d1, otherwise the generic viscosity is taken. Notes record which way
 * was taken, and their wording is part of what is checked.
 */
#include "materials/MaterialDerivation.h"
#include "materials/ViscosityFit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

// Melt-flow tester, typed in again: die radius and length, piston radius (m).
constexpr double kR = 1.0475e-3, kL = 8e-3, kRp = 4.775e-3, kG = 9.80665;
constexpr double kPi = std::numbers::pi;

// The order is n, tau_star, d1, d2, d3, a1, a2, with stress in Pa and d2 in kelvin. The
// brace-initialised sets further down use the same order.
TestMaterial::CrossWLF GenericSet() { return {0.25, 30000, 3.6e13, 263.15, 0, 27, 51.6}; }

double Cross(double eta0, double rate, double n, double tau) {
    return eta0 / (1 + std::pow(eta0 * rate / tau, 1 - n));
}

// Shear rate at which the Cross melt carries shear stress tau (bisection on a monotone curve).
double RateAtStress(double tau, double eta0, double n, double tauStar) {
    // The bracket spans 24 decades, so the midpoint is geometric and each pass halves the interval
    // on a log scale. An arithmetic midpoint would spend its first passes near the top. Stress
    // rises with rate for 0 < n < 1, so a stress below tau means the lower end has to move up.
    double lo = 1e-12, hi = 1e12;
    for (int i = 0; i < 300; ++i) {
        const double mid = std::sqrt(lo * hi);
        (Cross(eta0, mid, n, tauStar) * mid < tau ? lo : hi) = mid;
    }
    return std::sqrt(lo * hi);
}

// The load over the piston area gives the pressure, and pressure times die radius over twice the
// die length gives the shear stress at the wall.
double WallStress(double loadKg) { return loadKg * kG / (kPi * kRp * kRp) * kR / (2 * kL); }

// Converts Celsius to kelvin before subtracting d2. For the generic set at 230 °C, dT is 503.15 -
// 263.15 = 240, the exponent is -27 * 240 / 291.6 ≈ -22.2, and the result is about 8041 Pa·s. d3
// is left out, so this holds for zero pressure.
double Eta0(const TestMaterial::CrossWLF& s, double tC) {
    const double dT = tC + 273.15 - s.d2;
    return s.d1 * std::exp(-s.a1 * dT / (s.a2 + dT));
}

}  // namespace

TEST(FitCrossWlfD1, RecoversKnownD1FromSyntheticTest) {
    const auto truth = GenericSet();
    const double load = 2.16, tC = 230;
    const double eta0 = Eta0(truth, tC);  // ≈ 8041 Pa·s
    const double tauW = WallStress(load);  // ≈ 19360 Pa

    // Synthetic test point under the tester model: the wall rate carries the
    // wall stress, and the apparent rate follows from the local power-law index.
    const double wallRate = RateAtStress(tauW, eta0, truth.n, truth.tau_star);
    const double x = std::pow(eta0 * wallRate / truth.tau_star, 1 - truth.n);
    // m is the local slope of log stress against log rate: 1 while the melt is still Newtonian (x
    // near 0), approaching n when x is large.
    const double m = 1 - (1 - truth.n) * x / (1 + x);
    // The factor 4m / (3m + 1) turns the wall rate into the apparent rate; it is 1 for m = 1 and
    // about 0.57 for m = 0.25. Multiplying by πR³/4 then gives the volume flow in m³/s.
    const double q = wallRate * 4 * m / (3 * m + 1) * kPi * kR * kR * kR / 4;

    auto set = GenericSet();
    set.d1 = 1;  // replaced
    set.d3 = 7e-8;  // neither read nor changed
    double fitted = 0;
    ASSERT_TRUE(FitCrossWlfD1(q, load, tC, set, fitted));
    EXPECT_NEAR(set.d1 / 3.6e13, 1, 1e-6);
    EXPECT_NEAR(fitted / eta0, 1, 1e-6);
    EXPECT_EQ(set.d3, 7e-8);

    // Deterministic: fixed iteration counts.
    auto again = GenericSet();
    double fitted2 = 0;
    ASSERT_TRUE(FitCrossWlfD1(q, load, tC, again, fitted2));
    EXPECT_EQ(again.d1, set.d1);
    EXPECT_EQ(fitted2, fitted);
}

TEST(FitCrossWlfD1, CloseToExactCapillaryFlow) {
    // Exact flow through the die (Rabinowitsch–Mooney): Q = πR³/τw³ ∫₀^τw τ² γ̇(τ) dτ.
    // The tester model's local-index correction is an approximation; it stays within a few percent.
    const auto truth = GenericSet();
    const double load = 2.16, tC = 230, eta0 = Eta0(truth, tC), tauW = WallStress(load);
    const int steps = 2000;
    double integral = 0;
    for (int i = 0; i < steps; ++i) {
        // Samples the middle of each slice, so stress zero is never used. There the true rate is
        // zero, which lies outside the bracket of RateAtStress.
        const double tau = (i + 0.5) / steps * tauW;
        integral += tau * tau * RateAtStress(tau, eta0, truth.n, truth.tau_star) * tauW / steps;
    }
    const double q = kPi * kR * kR * kR / (tauW * tauW * tauW) * integral;
    auto set = GenericSet();
    double fitted = 0;
    ASSERT_TRUE(FitCrossWlfD1(q, load, tC, set, fitted));
    EXPECT_NEAR(set.d1 / 3.6e13, 1, 0.05);
}

TEST(FitCrossWlfD1, RejectsUnusableInputs) {
    struct Case { const char* what; double q, load, tC, n, tau; };
    // Each row spoils one input and keeps the others usable, so a rejection can be traced to that
    // input.
    const Case cases[] = {
        {"no flow", 0, 2.16, 230, 0.25, 3e4},          {"negative flow", -1e-9, 2.16, 230, 0.25, 3e4},
        {"no load", 4e-9, 0, 230, 0.25, 3e4},          {"n = 1", 4e-9, 2.16, 230, 1, 3e4},
        {"n = 0", 4e-9, 2.16, 230, 0, 3e4},            {"tau* = 0", 4e-9, 2.16, 230, 0.25, 0},
        {"WLF denominator <= 0", 4e-9, 2.16, -100, 0.25, 3e4},  // ΔT = −90 K, ΔT + A2 = −38.4 K
        {"NaN flow", std::nan(""), 2.16, 230, 0.25, 3e4},
    };
    for (const Case& c : cases) {
        auto set = GenericSet();
        set.n = c.n;
        set.tau_star = c.tau;
        // A marker value: a failed fit must return false and leave the output argument untouched.
        double eta0 = -1;
        EXPECT_FALSE(FitCrossWlfD1(c.q, c.load, c.tC, set, eta0)) << c.what;
        EXPECT_EQ(eta0, -1) << c.what;
    }
}

namespace {

// Returns the first note with this title, or null. The pointer refers into in.notes, so the inputs
// must outlive it.
const MaterialNote* FindNote(const InjectionInputs& in, const std::string& title) {
    for (const MaterialNote& n : in.notes)
        if (n.title == title) return &n;
    return nullptr;
}

// Complete except for d3, which the derived set then carries as 0. At 230 °C dT is 130 K, well
// clear of the point where the WLF denominator reaches zero.
InjectionMaterial FullSet() {
    InjectionMaterial m;
    m.melt_temp = 230;
    m.n = 0.3;
    m.tau_star = 25000;
    m.d1 = 1e12;
    m.d2 = 373.15;
    m.a1 = 25;
    m.a2 = 51.6;
    return m;
}

void AddMeltFlowTest(InjectionMaterial& m) {
    m.melt_flow_rate = 12;
    m.mfr_temperature = 230;
    m.mfr_load = 2.16;
}

}  // namespace

TEST(ViscosityStep, FullValidSetIsUsedUnchanged) {
    // The melt-flow test is added to show that it does not override a complete valid set; in that
    // case no viscosity note is written either.
    InjectionMaterial m = FullSet();
    AddMeltFlowTest(m);
    const InjectionInputs in = DeriveInjectionInputs(m);
    EXPECT_EQ(in.material.viscosity, (TestMaterial::CrossWLF{0.3, 25000, 1e12, 373.15, 0, 25, 51.6}));
    EXPECT_EQ(FindNote(in, "Viscosity (Cross-WLF)"), nullptr);
}

TEST(ViscosityStep, OutOfRangeSetFallsBackWithItsThreeFields) {
    InjectionMaterial m = FullSet();
    // n = 1 spoils both routes: the set is out of range, and FitCrossWlfD1 rejects the same n, so
    // only the generic viscosity remains.
    m.n = 1;
    AddMeltFlowTest(m);
    const InjectionInputs in = DeriveInjectionInputs(m);
    EXPECT_EQ(in.material.viscosity, kGenericTestMaterial.viscosity);
    const MaterialNote* note = FindNote(in, "Viscosity (Cross-WLF)");
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->kind, MaterialNoteKind::Fallback);
    EXPECT_EQ(note->affects, 1);
    EXPECT_EQ(note->text,
              "the Cross-WLF set is out of range (needs 0 < n < 1, tau_star > 0, d1 > 0), and the melt-flow fit "
              "failed — using the generic Polypropylene viscosity.");
    EXPECT_EQ(note->fields, (std::vector<std::string>{"additional.cross_wlf.n", "additional.cross_wlf.tau_star",
                                                      "additional.cross_wlf.d1"}));
}

TEST(ViscosityStep, SetFrozenAtItsOwnMeltTemperatureIsOutOfRange) {
    // D2 = 600 K with A2 = 51.6 K: at 503.15 K the WLF denominator is −45.25 K.
    // The bare formula would give a tiny positive η0 (a melt thinner than water);
    // the set counts as frozen there, so it is not used.
    InjectionMaterial m = FullSet();
    m.d2 = 600;
    const InjectionInputs in = DeriveInjectionInputs(m);
    EXPECT_EQ(in.material.viscosity, kGenericTestMaterial.viscosity);
    const MaterialNote* note = FindNote(in, "Viscosity (Cross-WLF)");
    ASSERT_NE(note, nullptr);
    // rfind with position 0 is a prefix test, so the rest of the sentence is left open.
    EXPECT_EQ(note->text.rfind("the Cross-WLF set is out of range", 0), 0u);
}

TEST(ViscosityStep, ZeroD1InFullSetIsFitted) {
    InjectionMaterial m = FullSet();
    // Zero is treated as a d1 still to be found, not as an out-of-range set, so the fit fills it
    // in and keeps the given n and D2.
    m.d1 = 0;
    AddMeltFlowTest(m);
    const InjectionInputs in = DeriveInjectionInputs(m);
    const MaterialNote* note = FindNote(in, "Viscosity (Cross-WLF)");
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->kind, MaterialNoteKind::Derived);
    EXPECT_GT(in.material.viscosity.d1, 0);
    EXPECT_EQ(in.material.viscosity.n, 0.3);
    EXPECT_EQ(in.material.viscosity.d2, 373.15);
    EXPECT_NE(note->text.find("(given D2)."), std::string::npos) << note->text;
    EXPECT_EQ(note->text.find("Generic PP shape constants"), std::string::npos);
    EXPECT_EQ(note->text.find("Given Cross-WLF values were used"), std::string::npos);
}

TEST(ViscosityStep, PartialSetWithMeltFlowRate) {
    InjectionMaterial m;
    m.n = 0.3;
    m.tau_star = 20000;
    AddMeltFlowTest(m);
    const InjectionInputs in = DeriveInjectionInputs(m);

    // Melt temperature comes from the MFR test (230 °C); melt density falls back to 750.
    const double q = 12 * 0.001 / 600 / 750;
    TestMaterial::CrossWLF expect{0.3, 20000, 3.6e13, 263.15, 0, 27, 51.6};
    double eta0 = 0;
    ASSERT_TRUE(FitCrossWlfD1(q, 2.16, 230, expect, eta0));
    EXPECT_EQ(in.material.viscosity, expect);

    const MaterialNote* note = FindNote(in, "Viscosity (Cross-WLF)");
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->kind, MaterialNoteKind::Derived);
    EXPECT_EQ(note->text, "fitted to the melt-flow test (12 g/10 min at 230 °C / 2.16 kg): η0 " +
                              MaterialNumberGeneral(eta0, 3) +
                              " Pa·s at 230 °C (no Tg given). Generic PP shape constants: D2/A1/A2 — one test point "
                              "sets the viscosity level, not how it shear-thins. Given Cross-WLF values were used; "
                              "d1 was fitted.");
    // The fit used the generic melt density, so that note now affects the fill too.
    const MaterialNote* density = FindNote(in, "Melt density");
    ASSERT_NE(density, nullptr);
    EXPECT_EQ(density->kind, MaterialNoteKind::Fallback);
    // 3 is 2 + 1: the note's own bit plus the fill bit, added because a mass flow needs the
    // density to become a volume flow.
    EXPECT_EQ(density->affects, 3);
}

TEST(ViscosityStep, GlassTransitionSetsD2AndMvrSetsFlow) {
    InjectionMaterial m;
    m.glass_transition_temp = 105;
    m.melt_volume_rate = 20;
    m.mfr_temperature = 220;
    m.mfr_load = 10;
    m.melt_temp = 240;
    const InjectionInputs in = DeriveInjectionInputs(m);
    // 105 °C + 273.15 = 378.15 K: the glass transition serves as D2, and A1 switches from the
    // generic 27 to 17.44.
    EXPECT_DOUBLE_EQ(in.material.viscosity.d2, 378.15);
    EXPECT_DOUBLE_EQ(in.material.viscosity.a1, 17.44);
    const MaterialNote* note = FindNote(in, "Viscosity (Cross-WLF)");
    ASSERT_NE(note, nullptr);
    // The test ran at 220 °C but η0 is quoted at the melt temperature of 240 °C. The number
    // between the two checked pieces of text is left open.
    const std::string head = "fitted to the melt-flow test (20 cm³/10 min at 220 °C / 10 kg): η0 ";
    EXPECT_EQ(note->text.substr(0, head.size()), head);
    EXPECT_NE(note->text.find(" Pa·s at 240 °C (D2 = Tg (105 °C), universal WLF A1/A2). Generic PP shape constants: "
                              "n = 0.25, τ* = 30 kPa — one test point"),
              std::string::npos)
        << note->text;
    EXPECT_EQ(note->text.find("Given Cross-WLF values"), std::string::npos);
    // MVR-based: the melt-density note (here a fallback) keeps its thermal-only mask.
    EXPECT_EQ(FindNote(in, "Melt density")->affects, 2);
}

TEST(ViscosityStep, IncompleteTestNamesTheMissingFields) {
    struct Case { bool mfrTemp; std::vector<std::string> fields; };
    const Case cases[] = {
        {true, {"physical.mfr_load"}},
        {false, {"physical.mfr_temperature", "physical.mfr_load"}},
    };
    for (const Case& c : cases) {
        InjectionMaterial m;
        m.melt_volume_rate = 20;
        // A load of zero counts as missing, which is why physical.mfr_load is listed in both
        // cases.
        m.mfr_load = 0;
        if (c.mfrTemp) m.mfr_temperature = 230;
        // With d2 present the note speaks of an incomplete set and lists the other constants; d3
        // is not among the required ones.
        m.d2 = 300;  // some Cross-WLF value present
        const InjectionInputs in = DeriveInjectionInputs(m);
        const MaterialNote* note = FindNote(in, "Viscosity (Cross-WLF)");
        ASSERT_NE(note, nullptr);
        EXPECT_EQ(note->fields, c.fields);
        EXPECT_EQ(note->text,
                  "incomplete Cross-WLF set (missing n, tau_star, d1, a1, a2), and no complete melt-flow test to fit "
                  "(needs MFR or MVR, its test temperature and load) — using the generic Polypropylene viscosity.");
    }
}
