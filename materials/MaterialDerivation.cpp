/*
 * Turns material records whose fields are mostly optional into complete inputs for the simulation,
 * one routine for injection materials and one for mould materials. Both start from a copy of a
 * built-in default material, overwrite what the record gives or lets them derive, and add notes on
 * values that were estimated or left at the default. The steps run in order because later ones
 * read earlier results: the melt temperature feeds the range, the densities and the viscosity, and
 * the melt range and no-flow temperature feed the steps after them. Whether a value is the
 * material's own or a default is tracked in local flags, since the result alone can't tell the two
 * apart.
 */
#include "materials/MaterialDerivation.h"

#include "materials/ViscosityFit.h"

#include <algorithm>
#include <cmath>

namespace {

// Endings for the notes about default values, naming the material the default comes from. They
// start with a space so they can follow a number and its unit directly.
const char* const kGenericPP = " (generic Polypropylene)";
const char* const kGenericSteel = " (generic P20 steel)";
const char* const kDegC = " \u00b0C";
// A plain character pointer, so it can't be added straight to a string literal. That is why the
// notes below wrap it in std::string when neither neighbour is a string already.
const char* const kDash = " \u2014 ";

// The low bound is printed as a bare whole number and only the high one goes through
// FormatCelsius. The bounds appear in the order passed, so callers that want them ascending must
// sort first.
std::string Range(double lo, double hi) { return MaterialNumberFixed(lo, 0) + "\u2013" + FormatCelsius(hi); }

// Works on its own copy and changes only A to Z. Bytes of multi-byte UTF-8 characters pass through
// untouched, and the result doesn't depend on the locale.
std::string LowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The recommended temperature as given, else the middle of its range, else the
// only bound given (with a note for the last two). False when none is present.
bool RecommendedFromRange(const std::optional<double>& value, const std::optional<double>& lo,
                          const std::optional<double>& hi, const char* rangeWord, std::int32_t affects,
                          const std::string& title, double& out, std::vector<MaterialNote>& notes) {
    // A value given outright wins over the bounds even if it lies outside them, and adds no note.
    // For the melt temperature, the range step later widens the range to fit.
    if (value) {
        out = *value;
    } else if (lo && hi) {
        // Bounds of 200 and 240 give 220. The mean is the same whichever way round they were
        // entered, so no sorting is needed here.
        out = (*lo + *hi) * 0.5;
        AddMaterialNote(notes, affects, title, FormatCelsius(out) + ", the middle of the " + Range(*lo, *hi) + " range.");
    } else if (lo || hi) {
        out = lo ? *lo : *hi;
        AddMaterialNote(notes, affects, title,
                        FormatCelsius(out) + ", the only bound of the " + rangeWord + " range given.");
    } else {
        // Leaves `out` as it was, so the caller's default stays in place and the caller writes the
        // fallback note.
        return false;
    }
    return true;
}

}  // namespace

// Returns 2 for amorphous, 1 for semi-crystalline and 0 when the text says neither, matching on
// fragments in any letter case: "Semi-Crystalline" gives 1. The amorphous test comes first, so a
// text holding both kinds of fragment gives 2. DeriveInjectionInputs compares against these bare
// numbers, so they must change together.
int ClassifyStructure(const std::string& structure) {
    const std::string s = LowerAscii(structure);
    if (s.find("amorph") != std::string::npos) return 2;
    if (s.find("semi") != std::string::npos || s.find("crystal") != std::string::npos) return 1;
    return 0;
}

// Fills the injection inputs step by step from the record. A field that no step writes keeps its
// generic value, which is why many fallback branches only add a note and assign nothing. Those
// notes spell out the generic numbers as literals, so a change to kGenericTestMaterial needs the
// matching change in the texts here.
InjectionInputs DeriveInjectionInputs(const InjectionMaterial& m) {
    InjectionInputs out;
    out.name = m.name.empty() ? "Unnamed material" : m.name;
    out.material = kGenericTestMaterial;
    // The name travels in out.name. Clearing this one keeps the generic material's name from being
    // shown for a different material.
    out.material.name.clear();
    // References into `out`, so writes through `t` and `notes` are already visible when the whole
    // of `out` is handed to DeriveViscosity.
    TestMaterial& t = out.material;
    auto& notes = out.notes;

    // 2. Structure class.
    int structure = ClassifyStructure(m.structure);
    // Without a usable structure text, the temperatures decide: a melting temperature means
    // semi-crystalline, even if a glass transition is given too, and a glass transition alone
    // means amorphous. As a result, class 0 after this line implies that both temperatures are
    // absent, which the no-flow step relies on.
    if (structure == 0) structure = m.melting_temp ? 1 : (m.glass_transition_temp ? 2 : 0);

    // 3. Solid density.
    if (HasPositiveValue(m.density)) t.solid_density = *m.density * 1000;

    // 4. Recommended melt temperature.
    bool meltFromMaterial = true;
    {
        const std::string title = "Recommended melt temperature";
        if (RecommendedFromRange(m.melt_temp, m.melt_temp_min, m.melt_temp_max, "melt", kAffectsFill, title,
                                 t.melt_temp, notes)) {
            // taken from the material or its range
        } else if (m.mfr_temperature) {
            // Still counts as coming from the material, so meltFromMaterial stays true and the
            // next step builds a range around this temperature.
            t.melt_temp = *m.mfr_temperature;
            AddMaterialNote(notes, kAffectsFill, title,
                            FormatCelsius(t.melt_temp) +
                                ", the MFR test temperature (no processing temperatures given).");
        } else {
            // Tells the range step not to put 30 degrees either side of a temperature that is
            // itself generic, but to keep the generic range.
            meltFromMaterial = false;
            FallbackNote(notes, {"processing.melt_temp"})
                .Add(kAffectsFill, title, "not given" + std::string(kDash) + "using " + FormatCelsius(230) + kGenericPP + ".");
        }
    }

    // 5. Melt temperature range.
    {
        const std::string title = "Melt temperature range";
        const double T = t.melt_temp;
        if (m.melt_temp_min && m.melt_temp_max) {
            // Sorted, so bounds entered as 240 and 200 become 200 to 240. The comparison below
            // reads the record, not the sorted values, to notice the swap.
            t.melt_temp_min = std::min(*m.melt_temp_min, *m.melt_temp_max);
            t.melt_temp_max = std::max(*m.melt_temp_min, *m.melt_temp_max);
            if (*m.melt_temp_min > *m.melt_temp_max)
                AddMaterialNote(notes, kAffectsFill, title,
                                "min and max were given the wrong way round" + std::string(kDash) +
                                    "read as " + Range(t.melt_temp_min, t.melt_temp_max) + ".");
        } else if (meltFromMaterial) {
            // A bound that was given is kept and only the missing one is set from T. With T = 220
            // and a minimum of 200, the range becomes 200 to 250.
            t.melt_temp_min = m.melt_temp_min ? *m.melt_temp_min : T - 30;
            t.melt_temp_max = m.melt_temp_max ? *m.melt_temp_max : T + 30;
            AddMaterialNote(notes, kAffectsFill, title,
                            Range(t.melt_temp_min, t.melt_temp_max) +
                                " (30 \u00b0C either side of the recommended temperature where a bound is missing).");
        } else {
            // Reached only when neither bound is given: a single bound would already have served
            // as the recommended temperature and left meltFromMaterial true.
            FallbackNote(notes, {"processing.melt_temp_min", "processing.melt_temp_max"})
                .Add(kAffectsFill, title, "not given" + std::string(kDash) + "using " + Range(200, 280) + kGenericPP + ".");
        }
        // Ensures that the range contains the recommended temperature. A recommendation of 250
        // with a given range of 200 to 240 yields 200 to 250. The no-flow step depends on this, as
        // it compares against the minimum only.
        if (t.melt_temp_min > T || T > t.melt_temp_max) {
            t.melt_temp_min = std::min(t.melt_temp_min, T);
            t.melt_temp_max = std::max(t.melt_temp_max, T);
            AddMaterialNote(notes, kAffectsFill, title,
                            "widened to " + Range(t.melt_temp_min, t.melt_temp_max) +
                                " to include the recommended melt temperature.");
        }
    }
    // Kelvin, as the Tait equation needs; 230 °C becomes 503.15 K. Taken once the melt temperature
    // is final, so the melt density and the viscosity use the same temperature.
    const double Tk = t.melt_temp + 273.15;

    // 6. Recommended mould temperature.
    {
        const std::string title = "Recommended mould temperature";
        // Writes straight into t.mould_temp on success. On failure the generic value is still
        // there and only the note is needed.
        if (!RecommendedFromRange(m.mould_temp, m.mould_temp_min, m.mould_temp_max, "mould", kAffectsThermal, title,
                                  t.mould_temp, notes))
            FallbackNote(notes, {"processing.mould_temp"})
                .Add(kAffectsThermal, title, "not given" + std::string(kDash) + "using " + FormatCelsius(40) + kGenericPP + ".");
    }

    // 7. Complete Tait set.
    const struct {
        // Pairs the coefficients with their names so that the missing ones can be listed. The
        // entries refer to fields of `m` and copy nothing.
        const char* name;
        const std::optional<double>& value;
    } tait[] = {{"b1m", m.b1m}, {"b2m", m.b2m}, {"b3m", m.b3m}, {"b4m", m.b4m}, {"b1s", m.b1s},
                {"b2s", m.b2s}, {"b3s", m.b3s}, {"b4s", m.b4s}, {"b5", m.b5},   {"b6", m.b6}};
    int taitCount = 0;
    std::string taitMissing;
    for (const auto& v : tait) {
        if (v.value) {
            ++taitCount;
        } else {
            // Builds a list such as "b3s, b6", which the incomplete-set step quotes in its note.
            if (!taitMissing.empty()) taitMissing += ", ";
            taitMissing += v.name;
        }
    }
    // The count must equal the number of rows in the table above. Only presence is tested, so zero
    // or negative coefficients still make a full set; the melt density step therefore checks the
    // resulting volume before using it.
    const bool taitFull = taitCount == 10;
    if (taitFull)
        t.pvt = {*m.b1m, *m.b2m, *m.b3m, *m.b4m, *m.b1s, *m.b2s, *m.b3s, *m.b4s, *m.b5, *m.b6, 0.0894};
    {
        // Coefficients that are absent or entered as 0 contribute nothing to the pvT, so they
        // raise no note.
        auto nonZero = [](const std::optional<double>& v) { return v && !(*v == 0); };  // NaN counts
        if (nonZero(m.b7) || nonZero(m.b8) || nonZero(m.b9))
            AddMaterialNote(notes, kAffectsPacking, "Tait pvT",
                            "b7\u2013b9 (the crystallisation term) aren't modelled by the solver yet" +
                                std::string(kDash) + "the pvT uses b1m\u2013b6 only.");
    }

    // 8. Melt density.
    int meltDensityNote = -1;
    // Set when the melt density below is only the generic one. The viscosity step receives it
    // along with the index of the density note, which stays at -1 if the density was given
    // directly and no note was written.
    bool meltDensityFellBack = false;
    {
        const std::string title = "Melt density";
        // Specific volume of the melt at zero pressure. The 0.0 used without a full set is only a
        // placeholder, as the branch below tests taitFull as well.
        const double vTait = taitFull ? t.pvt.SpecificVolume(Tk, 0.0) : 0.0;
        if (HasPositiveValue(m.melt_density)) {
            t.melt_density = *m.melt_density * 1000;
        } else if (taitFull && vTait > 0) {
            // Density is the inverse of specific volume: 0.00133 m³/kg gives about 752 kg/m³. This
            // source ranks above MFR / MVR and the rough factor further down.
            t.melt_density = 1 / vTait;
            meltDensityNote = AddMaterialNote(notes, kAffectsThermal, title,
                                              MaterialNumberFixed(t.melt_density / 1000, 3) +
                                                  " g/cm\u00b3 from the Tait pvT at " + FormatCelsius(t.melt_temp) + ".");
        } else if (HasPositiveValue(m.melt_flow_rate) && HasPositiveValue(m.melt_volume_rate)) {
            // Mass rate over volume rate over the same time leaves g/cm³: 12 g and 16 cm³ per 10
            // minutes give 0.75, stored as 750 kg/m³.
            t.melt_density = *m.melt_flow_rate / *m.melt_volume_rate * 1000;
            std::string text = MaterialNumberFixed(t.melt_density / 1000, 3) + " g/cm\u00b3 = MFR / MVR";
            if (m.mfr_temperature) text += " (at " + FormatCelsius(*m.mfr_temperature) + ")";
            meltDensityNote = AddMaterialNote(notes, kAffectsThermal, title, text + ".");
        } else if (HasPositiveValue(m.density)) {
            // The factor depends on the structure class, with a value in between when the class is
            // unknown. A semi-crystalline solid of 905 kg/m³ gives 0.83 × 905 = 751 kg/m³. At this
            // point t.solid_density is the material's own, because the same density test passed in
            // step 3.
            const double f = structure == 1 ? 0.83 : (structure == 2 ? 0.89 : 0.86);
            const char* word = structure == 1 ? "semi-crystalline" : (structure == 2 ? "amorphous" : "an unknown-structure");
            t.melt_density = f * t.solid_density;
            meltDensityNote = AddMaterialNote(
                notes, kAffectsThermal, title,
                MaterialNumberFixed(t.melt_density / 1000, 3) + " g/cm\u00b3 = solid density \u00d7 " +
                    MaterialNumberFixed(f, 2) + " (typical for " + word + " polymers" + kDash + "a rough estimate).");
        } else {
            meltDensityFellBack = true;
            meltDensityNote = FallbackNote(notes, {"physical.density"})
                                  .Add(kAffectsThermal, title,
                                       "not given and can't be derived (needs melt_density, the Tait set, MFR + MVR, or the density)" +
                                           std::string(kDash) + "using " + MaterialNumberFixed(0.75, 3) + " g/cm\u00b3" +
                                           kGenericPP + ".");
        }
    }

    // 9. Viscosity.
    DeriveViscosity(out, m, {Tk, t.melt_temp, t.melt_density, meltDensityNote, meltDensityFellBack});

    // 10. Melt specific heat.
    {
        const std::string title = "Melt specific heat";
        // Order of preference: the melt value, then the general datasheet value with a note that
        // it stands in for the melt, then the generic one. The conductivity step below follows the
        // same order.
        if (HasPositiveValue(m.melt_specific_heat)) {
            t.melt_specific_heat = *m.melt_specific_heat;
        } else if (HasPositiveValue(m.specific_heat)) {
            t.melt_specific_heat = *m.specific_heat;
            AddMaterialNote(notes, kAffectsThermal, title,
                            "the datasheet value (" + MaterialNumberGeneral(*m.specific_heat, 4) +
                                " J/(kg\u00b7K)) is used for the melt; datasheets usually quote the solid, and melt c_p is typically higher.");
        } else {
            FallbackNote(notes, {"thermal.specific_heat"})
                .Add(kAffectsThermal, title,
                     "not given" + std::string(kDash) + "using " + MaterialNumberGeneral(2900, 4) + " J/(kg\u00b7K)" + kGenericPP + ".");
        }
    }

    // 11. Melt thermal conductivity.
    {
        const std::string title = "Melt thermal conductivity";
        if (HasPositiveValue(m.melt_thermal_conductivity)) {
            t.melt_conductivity = *m.melt_thermal_conductivity;
        } else if (HasPositiveValue(m.thermal_conductivity)) {
            // Used unchanged, with no correction from solid to melt, which is why the note says
            // where the number came from.
            t.melt_conductivity = *m.thermal_conductivity;
            AddMaterialNote(notes, kAffectsThermal, title,
                            "the datasheet value (" + MaterialNumberGeneral(*m.thermal_conductivity, 3) +
                                " W/(m\u00b7K)) is used for the melt.");
        } else {
            FallbackNote(notes, {"thermal.thermal_conductivity"})
                .Add(kAffectsThermal, title,
                     "not given" + std::string(kDash) + "using " + MaterialNumberGeneral(0.18, 3) + " W/(m\u00b7K)" + kGenericPP + ".");
        }
    }

    // 12. No-flow temperature.
    bool noFlowFound = false;
    {
        const std::string title = "No-flow temperature";
        if (m.no_flow_temp) {
            // A given temperature is taken as it stands. The comparison with the melt range
            // further down applies to estimates only.
            t.no_flow_temp = *m.no_flow_temp;
            noFlowFound = true;
        } else {
            bool haveEstimate = false;
            double estimate = 0;
            std::string basis;
            // A semi-crystalline material is estimated from its melting temperature alone. If that
            // is missing, its glass transition or Vicat temperature isn't used instead, and the
            // step ends in the fallback.
            if (structure != 2 && m.melting_temp) {
                haveEstimate = true;
                // A melting temperature of 165 °C gives 140 °C.
                estimate = *m.melting_temp - 25;
                basis = "melting temperature (" + FormatCelsius(*m.melting_temp) + ")" + kDash + "25 \u00b0C";
            } else if (structure == 2 || (structure == 0 && !m.melting_temp)) {
                // For class 0 the glass transition is known to be absent, since step 2 would
                // otherwise have chosen amorphous, so only the Vicat temperature can help there. A
                // glass transition of 100 °C gives 130 °C.
                if (m.glass_transition_temp) {
                    haveEstimate = true;
                    estimate = *m.glass_transition_temp + 30;
                    basis = "glass transition (" + FormatCelsius(*m.glass_transition_temp) + ") + 30 \u00b0C";
                } else if (m.vicat_temp) {
                    haveEstimate = true;
                    estimate = *m.vicat_temp + 30;
                    basis = "Vicat temperature, standing in for Tg (" + FormatCelsius(*m.vicat_temp) + ") + 30 \u00b0C";
                }
            }
            // An estimate at or above the lowest melt temperature would call the polymer frozen
            // while still within its processing range, so it is dropped. A melting temperature of
            // 265 °C gives 240 °C, which fails against a minimum of 230 °C.
            if (haveEstimate && estimate < t.melt_temp_min) {
                t.no_flow_temp = estimate;
                // Set only for a given or accepted value. Step 14 reads it to decide whether the
                // pvT transition may be moved to this temperature.
                noFlowFound = true;
                AddMaterialNote(notes, kAffectsThermal, title, FormatCelsius(estimate) + " = " + basis + " (estimate).");
            } else {
                const std::string cannot =
                    "not given and can't be estimated (needs no_flow_temp, the melting temperature, or the glass transition / Vicat temperature)";
                std::string reason;
                std::vector<std::string> fields;
                // Here the source temperature is present but led to an unusable result, so the
                // note asks for the no-flow temperature itself. The other cases ask for the
                // temperature their structure class would be estimated from.
                if (haveEstimate) {
                    reason = "the estimate from the " + basis + " is not below the melt range";
                    fields = {"additional.thermal.no_flow_temp"};
                } else if (structure == 1) {
                    reason = cannot;
                    fields = {"thermal.melting_temp"};
                } else if (structure == 2) {
                    reason = cannot;
                    fields = {"thermal.glass_transition_temp"};
                } else {
                    reason = cannot;
                    fields = {"thermal.melting_temp", "thermal.glass_transition_temp"};
                }
                // The list is moved because it isn't needed after this call. t.no_flow_temp keeps
                // its generic value and noFlowFound stays false.
                FallbackNote(notes, std::move(fields))
                    .Add(kAffectsThermal, title,
                         reason + kDash + "using " + MaterialNumberFixed(138, 0) + kDegC + kGenericPP + ".");
            }
        }
    }

    // 13. Ejection temperature.
    {
        const std::string title = "Ejection temperature";
        if (m.ejection_temp) {
            t.ejection_temp = *m.ejection_temp;
        } else if (m.hdt_045 || m.hdt_180) {
            // The deflection temperature at 0.45 MPa is preferred, and the 1.80 MPa one serves
            // only if the first is absent. The note repeats the same choice, so the two conditions
            // must stay in step.
            t.ejection_temp = m.hdt_045 ? *m.hdt_045 : *m.hdt_180;
            AddMaterialNote(notes, kAffectsPacking, title,
                            MaterialNumberFixed(t.ejection_temp, 0) + kDegC + ", the heat deflection temperature at " +
                                (m.hdt_045 ? "0.45" : "1.80") + " MPa.");
        } else {
            FallbackNote(notes, {"processing.ejection_temp"})
                .Add(kAffectsPacking, title,
                     "not given and no heat deflection temperature to estimate it from" + std::string(kDash) + "using " +
                         FormatCelsius(95) + kGenericPP + ".");
        }
    }

    // 14. Incomplete Tait set: scale the generic one to this material's densities.
    if (!taitFull) {
        const std::string title = "Tait pvT";
        const std::string reason =
            taitCount == 0 ? std::string("no Tait set") : "incomplete Tait set (missing " + taitMissing + ")";
        // Scaling needs a solid density of the material's own and a melt density that isn't the
        // generic one. Otherwise the generic set stays unscaled.
        if (!meltDensityFellBack && HasPositiveValue(m.density)) {
            t.pvt = kGenericTestMaterial.pvt;
            // Tait coefficients b1 and b2 describe specific volume, the inverse of density, so the
            // reference density goes on top. A melt of 1000 kg/m³ gives 750 / 1000 = 0.75, which
            // shrinks the volumes by a quarter. 750 and 905 are the generic melt and solid
            // densities in kg/m³ and must follow the generic set if it changes.
            const double meltScale = 750 / t.melt_density;
            const double solidScale = 905 / t.solid_density;
            // Scaling b1 and b2 by one factor scales the zero-pressure volume at every temperature
            // in that phase. The b3 and b4 coefficients, which govern the response to pressure,
            // stay generic.
            t.pvt.b1m *= meltScale;
            t.pvt.b2m *= meltScale;
            t.pvt.b1s *= solidScale;
            t.pvt.b2s *= solidScale;
            // b5 is the transition temperature in kelvin, so 140 °C becomes 413.15. With no own
            // no-flow temperature, the generic transition is kept.
            if (noFlowFound) t.pvt.b5 = t.no_flow_temp + 273.15;
            AddMaterialNote(notes, kAffectsPacking, title,
                            reason + kDash + "the generic Polypropylene pvT scaled to this material's melt and solid densities" +
                                (noFlowFound ? ", transition at the no-flow temperature" : "") +
                                ". Packing mass and shrinkage are approximate.");
        } else {
            FallbackNote(notes, {"physical.density"})
                .Add(kAffectsPacking, title,
                     reason + ", and no melt + solid density to scale the generic one" + kDash +
                         "using the generic Polypropylene pvT.");
        }
    }

    // 15. Maximum shear rate.
    if (HasPositiveValue(m.max_shear_rate)) {
        t.max_shear_rate = *m.max_shear_rate;
    } else {
        FallbackNote(notes, {"processing.max_shear_rate"})
            .Add(kAffectsFill, "Maximum shear rate",
                 "not given" + std::string(kDash) + "using " + MaterialNumberGeneral(100000, 6) + " 1/s" + kGenericPP +
                     " for the gate / cavity shear checks.");
    }

    // 16. Elastic modulus.
    {
        const std::string title = "Elastic modulus";
        // The tensile modulus is preferred, and the flexural one stands in for it with a note.
        // Both are taken over without conversion.
        if (HasPositiveValue(m.tensile_modulus)) {
            t.elastic_modulus = *m.tensile_modulus;
        } else if (HasPositiveValue(m.flexural_modulus)) {
            t.elastic_modulus = *m.flexural_modulus;
            AddMaterialNote(notes, kAffectsWarpage, title,
                            "the flexural modulus (" + MaterialNumberGeneral(*m.flexural_modulus, 4) +
                                " MPa), as no tensile modulus is given.");
        } else {
            FallbackNote(notes, {"mechanical.tensile_modulus"})
                .Add(kAffectsWarpage, title,
                     "not given" + std::string(kDash) + "using " + MaterialNumberGeneral(1340, 4) + " MPa" + kGenericPP + ".");
        }
    }

    // 17. Poisson's ratio.
    if (m.poisson_ratio && *m.poisson_ratio > 0 && *m.poisson_ratio < 0.5) {
        // Both limits are excluded: 0.5 means an incompressible material, for which the usual
        // elastic formulas divide by zero. NaN fails the comparisons too and ends in the fallback.
        t.poisson_ratio = *m.poisson_ratio;
    } else {
        // The wording separates a ratio that was given but rejected from one that is absent.
        FallbackNote(notes, {"mechanical.poisson_ratio"})
            .Add(kAffectsWarpage, "Poisson's ratio",
                 std::string(m.poisson_ratio ? "out of range (0\u20130.5)" : "not given") + kDash + "using " +
                     MaterialNumberFixed(0.4, 2) + ", typical for polymers.");
    }
    return out;
}

// Fills the mould inputs in the same way, starting from the default mould material. Conductivity,
// specific heat, density and diffusivity are tied by one equation, so one missing thermal value
// can be worked out, but only from values the record itself gives.
MouldInputs DeriveMouldInputs(const MouldMaterial& m) {
    MouldInputs out;
    out.name = m.name.empty() ? "Unnamed material" : m.name;
    out.material = kDefaultTestMouldMaterial;
    out.material.name.clear();
    TestMouldMaterial& t = out.material;
    auto& notes = out.notes;

    // 2. Density (g/cm³ to kg/m³).
    const bool ownDensity = HasPositiveValue(m.density);
    // Remembered because t.density holds a usable number either way, and a derivation from the
    // default density would mix two materials.
    if (ownDensity) {
        t.density = *m.density * 1000;
    } else {
        FallbackNote(notes, {"physical.density"})
            .Add(kAffectsThermal, "Mould density",
                 "not given" + std::string(kDash) + "using " + MaterialNumberFixed(7.8, 2) + " g/cm\u00b3" + kGenericSteel + ".");
    }

    // 3. Presence is judged on the material before anything is derived.
    const bool ownConductivity = HasPositiveValue(m.thermal_conductivity);
    const bool ownSpecificHeat = HasPositiveValue(m.specific_heat);
    // Diffusivity has no field of its own in the result here; it serves only to derive one of the
    // other two.
    const bool ownDiffusivity = HasPositiveValue(m.thermal_diffusivity);
    if (ownConductivity) t.conductivity = *m.thermal_conductivity;
    if (ownSpecificHeat) t.specific_heat = *m.specific_heat;

    // 4. Conductivity = diffusivity × density × c_p.
    if (!ownConductivity) {
        const std::string title = "Mould thermal conductivity";
        if (ownDiffusivity && ownDensity && ownSpecificHeat) {
            // The factor 1e-6 turns mm²/s into m²/s. A diffusivity of 8 with 7800 kg/m³ and 460
            // J/(kg·K) gives 28.7 W/(m·K).
            t.conductivity = *m.thermal_diffusivity * 1e-6 * t.density * t.specific_heat;
            AddMaterialNote(notes, kAffectsThermal, title,
                            MaterialNumberGeneral(t.conductivity, 3) + " W/(m\u00b7K) = diffusivity \u00d7 density \u00d7 c_p.");
        } else {
            FallbackNote(notes, {"thermal.thermal_conductivity"})
                .Add(kAffectsThermal, title,
                     "not given and can't be derived (needs thermal_conductivity, or the diffusivity with density and specific heat)" +
                         std::string(kDash) + "using " + MaterialNumberGeneral(29, 3) + " W/(m\u00b7K)" + kGenericSteel + ".");
        }
    }

    // 5. Specific heat = conductivity / (density × diffusivity); a derived conductivity does not count.
    if (!ownSpecificHeat) {
        const std::string title = "Mould specific heat";
        // Tests ownConductivity, not the value in `t`, which may be the default by now. If
        // conductivity and specific heat are both missing, neither can be derived and both keep
        // their defaults.
        if (ownDiffusivity && ownDensity && ownConductivity) {
            // The same equation solved for specific heat: 29 / (8 × 7800 × 1e-6) is about 465. The
            // divisor can't be zero for ordinary inputs, as diffusivity and density were both
            // checked to be positive.
            t.specific_heat = t.conductivity / (*m.thermal_diffusivity * t.density * 1e-6);
            AddMaterialNote(notes, kAffectsThermal, title,
                            MaterialNumberGeneral(t.specific_heat, 3) + " J/(kg\u00b7K) = conductivity / (density \u00d7 diffusivity).");
        } else {
            FallbackNote(notes, {"thermal.specific_heat"})
                .Add(kAffectsThermal, title,
                     "not given and can't be derived (needs specific_heat, or the diffusivity with density and conductivity)" +
                         std::string(kDash) + "using " + MaterialNumberGeneral(460, 3) + " J/(kg\u00b7K)" + kGenericSteel + ".");
        }
    }
    return out;
}
