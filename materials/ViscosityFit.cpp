/*
 * Chooses the Cross-WLF viscosity of an injection run and writes a note whenever the record's own
 * full set is not used. DeriveViscosity first tries the given values, then fills gaps with generic
 * constants and lets FitCrossWlfD1 solve for d1 from one melt-flow test, and otherwise writes a
 * fallback note. The first step that succeeds returns, so a later one runs only when those before
 * it did not apply. Melt temperature and density arrive through the context, so the steps that
 * derive them must run earlier.
 */
#include "materials/ViscosityFit.h"

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace {

// Melt-flow tester geometry (m) and gravity (m/s²).
constexpr double kDieRadius = 1.0475e-3;
constexpr double kDieLength = 8e-3;
constexpr double kPistonRadius = 4.775e-3;
constexpr double kGravity = 9.80665;

// For 0 < n < 1 the result rises with eta0 and stays below it, which is what lets the fit bracket
// and bisect.
double Cross(const TestMaterial::CrossWLF& s, double eta0, double rate) {
    return eta0 / (1.0 + std::pow(eta0 * rate / s.tau_star, 1.0 - s.n));
}

std::string Join(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) {
        if (!out.empty()) out += ", ";
        out += p;
    }
    return out;
}

}  // namespace

bool FitCrossWlfD1(double flowRate, double load, double testTemperature, TestMaterial::CrossWLF& set,
                   double& eta0Out) {
    // The negated comparisons also turn away NaN, which a plain <= 0 test would let through.
    if (!(flowRate > 0) || !(load > 0) || !(set.n > 0 && set.n < 1) || !(set.tau_star > 0)) return false;
    const double pi = std::numbers::pi;
    // Piston pressure times R/(2L): a 2.16 kg load presses with about 296 kPa and gives about 19.4
    // kPa at the die wall.
    const double tauWall =
        load * kGravity / (pi * kPistonRadius * kPistonRadius) * kDieRadius / (2 * kDieLength);
    const double apparentRate = 4 * flowRate / (pi * kDieRadius * kDieRadius * kDieRadius);
    double m = set.n;
    double eta0 = 0;
    // Wall rate and slope depend on each other: m corrects the rate, the rate gives eta0, and eta0
    // gives a new m. Starting from m = n = 0.25 the first correction factor is 1.75 / 1 = 1.75; a
    // Newtonian m of 1 would give 1.
    for (int iter = 0; iter < 12; ++iter) {
        const double wallRate = apparentRate * (3 * m + 1) / (4 * m);
        const double target = tauWall / wallRate;
        // The curve stays below eta0, so target itself is a lower bound. The upper bound doubles
        // until the curve reaches target; for a small n the curve climbs slowly, so the search
        // gives up after 200 doublings.
        double lo = target, hi = 2 * target;
        int doublings = 0;
        while (Cross(set, hi, wallRate) < target) {
            hi *= 2;
            if (++doublings >= 200) return false;
        }
        for (int k = 0; k < 200; ++k) {
            // Geometric midpoint, because the bracket can span many decades.
            const double mid = std::sqrt(lo * hi);
            if (Cross(set, mid, wallRate) < target)
                lo = mid;
            else
                hi = mid;
        }
        eta0 = std::sqrt(lo * hi);
        // Local power-law index of the Cross curve at the wall, for the next correction.
        const double x = std::pow(eta0 * wallRate / set.tau_star, 1 - set.n);
        // An x near 0 gives m = 1, Newtonian flow, and a large x gives m = n. With n = 0.25 and x
        // = 1, m is 0.625.
        m = 1 - (1 - set.n) * x / (1 + x);
    }
    // d2 is in kelvin. A test at 230 °C with d2 = 263.15 and a2 = 51.6 gives dT = 240 and den =
    // 291.6.
    const double dT = testTemperature + 273.15 - set.d2;
    const double den = dT + set.a2;
    if (den <= 0 || !std::isfinite(eta0)) return false;
    // Inverts eta0 = d1 * exp(-a1 * dT / den). d1 is written before the last check, so a caller
    // may use the set only when the result is true.
    set.d1 = eta0 / std::exp(-set.a1 * dT / den);
    eta0Out = eta0;
    return std::isfinite(set.d1) && set.d1 > 0;
}

void DeriveViscosity(InjectionInputs& inputs, const InjectionMaterial& mat,
                     const ViscosityStepContext& ctx) {
    constexpr std::int32_t kAffects = kAffectsFill;
    const std::string title = "Viscosity (Cross-WLF)";
    auto& notes = inputs.notes;

    // 1. Presence of the six values a usable set needs.
    const struct {
        const char* name;
        const std::optional<double>& value;
    } six[] = {{"n", mat.n}, {"tau_star", mat.tau_star}, {"d1", mat.d1},
               {"d2", mat.d2}, {"a1", mat.a1}, {"a2", mat.a2}};
    std::vector<std::string> missing;
    for (const auto& v : six)
        if (!v.value) missing.emplace_back(v.name);
    const bool full = missing.empty();
    // d3 counts as given but never as missing, since it defaults to 0.
    const bool someGiven = missing.size() < 6 || mat.d3.has_value();

    // 2. A full set is used as it stands when it gives a flowing melt at the melt temperature.
    bool outOfRange = false;
    if (full) {
        const TestMaterial::CrossWLF set{*mat.n, *mat.tau_star, *mat.d1, *mat.d2, mat.d3.value_or(0.0),
                                         *mat.a1, *mat.a2};
        // ZeroShearViscosity reports a non-positive WLF denominator (or an absurd
        // value) as frozen; a set frozen at its own melt temperature cannot fill.
        const double eta0 = set.ZeroShearViscosity(ctx.meltTempK, 0.0);
        const bool valid = set.n > 0 && set.n < 1 && set.tau_star > 0 && set.d1 > 0 &&
                           std::isfinite(eta0) && eta0 > 0 && eta0 < kFrozenViscosity;
        if (valid) {
            inputs.material.viscosity = set;
            return;
        }
        // Falls through to the fit, which keeps the given constants and replaces only d1; a bad n
        // or tau_star makes the fit fail as well.
        outOfRange = true;
    }

    // 3. The melt-flow test point.
    const bool fromMvr = HasPositiveValue(mat.melt_volume_rate);
    const bool flowGiven = fromMvr || HasPositiveValue(mat.melt_flow_rate);
    const bool testComplete = flowGiven && mat.mfr_temperature && HasPositiveValue(mat.mfr_load);

    // 4. Fit d1 with generic shape constants where the material has none.
    if (testComplete) {
        TestMaterial::CrossWLF fit{0.25, 30000, 3.6e13, 263.15, 0, 27, 51.6};
        std::vector<std::string> generic;
        if (mat.n)
            fit.n = *mat.n;
        else
            generic.push_back("n = " + MaterialNumberGeneral(0.25, 3));
        if (mat.tau_star)
            fit.tau_star = *mat.tau_star;
        else
            generic.push_back("\u03c4* = " + MaterialNumberGeneral(30, 3) + " kPa");
        fit.d3 = mat.d3.value_or(0.0);
        const bool wlfMissing = !mat.a1 || !mat.a2;
        std::string source;
        if (mat.d2) {
            fit.d2 = *mat.d2;
            fit.a1 = mat.a1.value_or(27);
            fit.a2 = mat.a2.value_or(51.6);
            source = "given D2";
            if (wlfMissing) generic.push_back("A1/A2");
        } else if (mat.glass_transition_temp) {
            // Tg serves as the WLF reference temperature, and a missing A1 becomes 17.44 here
            // instead of the 27 used in the other two branches.
            fit.d2 = *mat.glass_transition_temp + 273.15;
            fit.a1 = mat.a1.value_or(17.44);
            fit.a2 = mat.a2.value_or(51.6);
            source = "D2 = Tg (" + FormatCelsius(*mat.glass_transition_temp) + ")" +
                     (wlfMissing ? ", universal WLF A1/A2" : "");
        } else {
            fit.d2 = 263.15;
            fit.a1 = mat.a1.value_or(27);
            fit.a2 = mat.a2.value_or(51.6);
            source = "no Tg given";
            generic.push_back(std::string("D2") + (wlfMissing ? "/A1/A2" : ""));
        }

        // 12 cm³/10 min is 12e-6 / 600 = 2e-8 m³/s. A mass rate also needs the melt density, so
        // the volume rate wins when both are given.
        const double q = fromMvr ? *mat.melt_volume_rate * 1e-6 / 600
                                 : *mat.melt_flow_rate * 0.001 / 600 / ctx.meltDensity;
        double eta0Test = 0;
        if (FitCrossWlfD1(q, *mat.mfr_load, *mat.mfr_temperature, fit, eta0Test)) {
            inputs.material.viscosity = fit;
            const std::string flowText =
                fromMvr ? MaterialNumberGeneral(*mat.melt_volume_rate, 3) + " cm\u00b3/10 min"
                        : MaterialNumberGeneral(*mat.melt_flow_rate, 3) + " g/10 min";
            const double eta0Melt = fit.ZeroShearViscosity(ctx.meltTempK, 0.0);
            std::string text = "fitted to the melt-flow test (" + flowText + " at " +
                               FormatCelsius(*mat.mfr_temperature) + " / " +
                               MaterialNumberGeneral(*mat.mfr_load, 3) + " kg): \u03b70 " +
                               MaterialNumberGeneral(eta0Melt, 3) + " Pa\u00b7s at " +
                               FormatCelsius(ctx.meltTemp) + " (" + source + ").";
            if (!generic.empty())
                text += " Generic PP shape constants: " + Join(generic) +
                        " \u2014 one test point sets the viscosity level, not how it shear-thins.";
            if (someGiven && !full) text += " Given Cross-WLF values were used; d1 was fitted.";
            AddMaterialNote(notes, kAffects, title, std::move(text));
            // The fit leaned on the generic melt density, so that note now affects the fill too.
            if (!fromMvr && ctx.meltDensityFellBack && ctx.meltDensityNote >= 0 &&
                ctx.meltDensityNote < static_cast<int>(notes.size()))
                notes[static_cast<std::size_t>(ctx.meltDensityNote)].affects |= kAffectsFill;
            return;
        }
    }

    // 5. Fallback: the generic set stays.
    std::string first;
    if (outOfRange)
        first = "the Cross-WLF set is out of range (needs 0 < n < 1, tau_star > 0, d1 > 0)";
    else if (someGiven)
        first = "incomplete Cross-WLF set (missing " + Join(missing) + ")";
    else
        first = "no Cross-WLF set";
    const std::string second =
        testComplete ? ", and the melt-flow fit failed"
                     : ", and no complete melt-flow test to fit (needs MFR or MVR, its test temperature and load)";
    std::vector<std::string> fields;
    // The keys name the rows behind the fallback: a record with a flow rate and a load but no test
    // temperature lists only physical.mfr_temperature.
    if (outOfRange) {
        fields = {"additional.cross_wlf.n", "additional.cross_wlf.tau_star", "additional.cross_wlf.d1"};
    } else if (testComplete) {
        fields = {"physical.melt_flow_rate"};
    } else {
        if (!flowGiven) fields.emplace_back("physical.melt_flow_rate");
        if (!mat.mfr_temperature) fields.emplace_back("physical.mfr_temperature");
        if (!HasPositiveValue(mat.mfr_load)) fields.emplace_back("physical.mfr_load");
    }
    FallbackNote(notes, std::move(fields))
        .Add(kAffects, title, first + second + " \u2014 using the generic Polypropylene viscosity.");
}
