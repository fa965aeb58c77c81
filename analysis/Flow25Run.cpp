/*
 * Drives a 2.5D flow run from the card's texts to a stored report. RunFlowCheck reads and clamps
 * the inputs, asks about fallback material values, solves the steady feed system, gets the
 * midplanes, runs the fill with packing and warpage, then collects cautions, a status and the
 * report. PreviewState is shared by these steps, so their order matters: old results are cleared
 * before the fill, and warpage goes in after the ranges are updated. The helpers judging pressure,
 * filled share and model fit also serve the report. RunFlowSolversOnWorker runs the solvers on a
 * thread while the caller's thread polls progress and cancel.
 */
#include "analysis/Flow25Run.h"

#include "analysis/FormatText.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "analysis/Flow25Prepare.h"
#include "analysis/Flow25Report.h"
#include "analysis/PreviewState.h"
#include "flow25d/FillStage.h"

const char* const kFlowCardTitle = "Hele-Shaw 2.5D Flow";
const char* const kFlowConfirmTitle = "Hele-Shaw 2.5D Flow — material data";

namespace {

// Low bound first, so an inverted range still gives a value inside [lo, max(lo, hi)].
double ClampTo(double v, double lo, double hi) { return std::max(lo, std::min(v, hi)); }

// Covers features whose part index is negative or past the end, so a warning can still be worded.
const std::string& PartName(const FlowResult& result, int32_t part) {
    static const std::string unknown = "?";
    if (part < 0 || size_t(part) >= result.parts.size()) return unknown;
    return result.parts[size_t(part)].name;
}

std::string Position(float x, float z) { return FormatText("(x %.1f, z %.1f)", x, z); }

constexpr const char* kDeg = "°C";

}  // namespace

// An absent text takes the fallback directly; a present one hands the same fallback to the parser.
double ReadCardNumber(const std::optional<std::string>& text, double fallback) {
    if (!text) return fallback;
    return ParseNumberOr(*text, fallback);
}

// The stages build on each other: packing counts just with the thermal model, and warpage comes
// with packing. CollectMaterialNotes uses these bits to drop notes on values the run does not
// need.
int32_t FlowRunMask(bool thermal, bool packing) {
    if (!thermal) return kAffectsFill;
    if (!packing) return kAffectsFill | kAffectsThermal;
    return kAffectsFill | kAffectsThermal | kAffectsPacking | kAffectsWarpage;
}

// Turns the texts into values inside fixed bounds, so the code after it need not check them again.
// The order counts at the end: packing needs the thermal flag, and the mask needs both.
FlowRunValues ReadFlowCard(const FlowCardTexts& card, const TestMaterial& material) {
    FlowRunValues v;
    // The floor keeps the later division of shot volume by fill time finite.
    v.fillTime = std::max(ReadCardNumber(card.fillTime, 1.0), 0.01);
    // The bounds come from the material: 400 typed for one that allows 200 to 280 runs at 280.
    v.meltTemp = ClampTo(ReadCardNumber(card.meltTemp, material.melt_temp), material.melt_temp_min,
                         material.melt_temp_max);
    v.mouldTemp = ClampTo(ReadCardNumber(card.mouldTemp, material.mould_temp), 10.0, 200.0);
    v.maxPressure = ClampTo(ReadCardNumber(card.maxPressure, 150.0), 1.0, 1000.0);
    v.thermal = card.thermal.value_or(true);
    v.packing = v.thermal && card.packAndCool.value_or(true);
    v.packPercent = ClampTo(ReadCardNumber(card.packPercent, 80.0), 5.0, 150.0);
    // Zero is a valid entry and means the hold lasts until the gates freeze.
    v.holdTime = ClampTo(ReadCardNumber(card.holdTime, 0.0), 0.0, 120.0);
    v.shrinkRatio = ClampTo(ReadCardNumber(card.shrinkRatio, 1.0), 0.5, 2.0);
    v.runMask = FlowRunMask(v.thermal, v.packing);
    return v;
}

// Appends to out and adds to the count without resetting either, so RunFlowCheck can call it for
// the melt and then for the mould with the same two variables.
void CollectMaterialNotes(int32_t runMask, std::vector<MaterialNoteLine>& out, int& fallbackCount,
                          const std::string& materialName, const std::vector<MaterialNote>& notes) {
    for (const MaterialNote& note : notes) {
        // A note is kept when it shares at least one bit with the run: one that affects just
        // packing is dropped from an isothermal run.
        if ((note.affects & runMask) == 0) continue;
        const bool fallback = note.kind == MaterialNoteKind::Fallback;
        out.push_back({materialName, note.title, note.text, fallback});
        if (fallback) ++fallbackCount;
    }
}

// Derived values are not mentioned, as they come from the material's own data. The result is empty
// when there is nothing to ask; otherwise either section can stand alone, and the blank line
// between them is added when both are present.
std::string FlowConfirmationText(const std::vector<MaterialNoteLine>& notes,
                                 const std::vector<std::string>& problems) {
    std::string fallbacks;
    for (const MaterialNoteLine& n : notes) {
        if (n.fallback) fallbacks += "• " + n.material + " — " + n.title + ": " + n.text + "\n";
    }
    if (fallbacks.empty() && problems.empty()) return {};
    std::string text;
    if (!fallbacks.empty()) {
        text = "Some values this simulation needs aren't in the selected material data and can't be derived "
               "from it, so generic fallback values will be used:\n\n" +
               fallbacks;
    }
    if (!problems.empty()) {
        if (!fallbacks.empty()) text += "\n";
        text += "Problems reading the material files (those values were skipped):\n\n";
        for (const std::string& p : problems) text += "• " + p + "\n";
    }
    text += "\nResults that depend on these values are less reliable. Run the simulation anyway?";
    return text;
}

// The interface temperature of two bodies in sudden contact: the mean of both temperatures,
// weighted by effusivity, the root of conductivity times density times specific heat. With weights
// of 9 for a mould at 40 and 1 for a melt at 240 it is (360 + 240) / 10 = 60.
double FlowContactTemperature(const TestMaterial& melt, const TestMouldMaterial& mould, double meltTempC,
                              double mouldTempC) {
    // A negative product from bad data counts as zero, since its root would be NaN.
    const double eMelt = std::sqrt(std::max(0.0, melt.melt_conductivity * melt.melt_density *
                                                     melt.melt_specific_heat));
    const double eMould = SqrtProduct3(mould);
    const double sum = eMould + eMelt;
    // Both effusivities zero (empty records): the weighting has no meaning; the wall
    // keeps the mould temperature rather than becoming NaN.
    if (!(sum > 0.0) || !std::isfinite(sum)) return mouldTempC;
    return (eMould * mouldTempC + eMelt * meltTempC) / sum;
}

// The viscosity model takes kelvin, while the card and the report use °C.
double FlowZeroShearViscosity(const TestMaterial& melt, double meltTempC) {
    return melt.viscosity.Viscosity(0.0, meltTempC + 273.15, 0.0);
}

// The tests run from the first cause to the last: no sprue inlet means no solve was possible. A
// solve with network warnings is shown but marked for checking. A rate of zero means RunFlowCheck
// skipped the solve, which is told apart from a solve that failed.
RunStatusText FeedStatusText(const FeedNetwork& network, bool solved, const FeedNetworkResult& result,
                             double injectionRate) {
    if (network.sprueInlet < 0) return {"NO SPRUE", kStatusRed};
    if (solved && network.warnings.empty()) {
        return {FormatText("FEED %.1f MPa", result.inletPressureMPa), kStatusGreen};
    }
    if (solved) return {FormatText("FEED %.1f MPa (CHECK)", result.inletPressureMPa), kStatusAmber};
    return {injectionRate > 0.0 ? "FEED FAILED" : "NO SHOT VOLUME", kStatusRed};
}

// Time between the first and the last part to become full: 0.80 and 0.95 s give 0.15. One full
// part gives 0, and -1 says that no part was full, so callers must test the sign first.
double PartFinishSpread(const FlowResult& result) {
    double earliest = 0.0, latest = -1.0;
    bool any = false;
    for (const FlowPartResult& p : result.parts) {
        // Parts that were not fed or did not fill have no finish time and would distort the
        // spread.
        if (!p.fed || p.maxFillTime < 0.0f) continue;
        if (!any) {
            earliest = latest = p.maxFillTime;
            any = true;
        } else {
            earliest = std::min(earliest, double(p.maxFillTime));
            latest = std::max(latest, double(p.maxFillTime));
        }
    }
    if (!any || latest < 0.0) return -1.0;
    return latest - earliest;
}

// The limit is 5% of the fill time: for a fill of 1.0 s a spread of 0.06 is unbalanced and 0.04 is
// not.
bool FillIsUnbalanced(const FlowResult& result) {
    const double spread = PartFinishSpread(result);
    return spread >= 0.0 && spread > 0.05 * double(result.fillTime);
}

// Expects a spread that FillIsUnbalanced has accepted; the -1 of an empty result would be printed
// as it stands. Parts 0.15 s apart in a fill of 1.0 s read as 15%.
std::string ImbalanceWarning(const FlowResult& result) {
    const double spread = PartFinishSpread(result);
    const double share = result.fillTime > 0.0f ? spread * 100.0 / result.fillTime : 0.0;
    return FormatText("The parts finish %.3f s apart (%.0f%% of the fill)", spread, share) +
           " — unbalanced: the early parts are over-packed while the rest fill.";
}

// Returned in part order. An empty list is what the status and the report take as proof that the
// feed reached all the parts.
std::vector<std::string> UnreachedPartNames(const FlowResult& result) {
    std::vector<std::string> names;
    for (const FlowPartResult& p : result.parts)
        if (!p.fed) names.push_back(p.name);
    return names;
}

double WholeShotFilledShare(const FlowResult& result, const std::vector<Midplane>& midplanes, double modelShare) {
    const double model = double(result.feedVolume) + double(result.partVolume);
    double outside = 0.0;
    for (size_t p = 0; p < result.parts.size(); ++p) {
        if (result.parts[p].fed || p >= midplanes.size()) continue;
        const Midplane& m = midplanes[p];
        // The midplane volume is preferred because the model side is measured the same way; the
        // solid volume stands in when there is no mesh volume.
        outside += m.modelVolume > 0.0 ? m.modelVolume : std::max(m.partVolume, 0.0);
    }
    // Without a positive total there is nothing to weight by; with no volume outside either, the
    // model's share is passed through.
    if (!(model + outside > 0.0)) return outside > 0.0 ? 0.0 : modelShare;
    return modelShare * model / (model + outside);
}

// The result stores two peaks, and either may be the larger, so the status and the report both
// take the maximum.
double PeakInjectionPressureMPa(const FlowResult& result) {
    return std::max(double(result.peakPressureMPa), double(result.fillPeakPressureMPa));
}

// Returns 0 to 1 from the best source present: a complete fill is exactly 1, then comes the last
// entry of the time series, then the last stored frame, and 0 when there is none.
double ModelFilledShare(const FlowResult& result) {
    if (result.filled) return 1.0;
    if (!result.seriesFillFraction.empty()) return result.seriesFillFraction.back();
    return result.frames.empty() ? 0.0 : result.frames.back().fillFraction;
}

// The branches are ordered: a full shot first, then a cancel, then a short shot, and whatever
// remains is a failure. RunFlowCheck passes valid as false for a cancelled run, so a cancel cannot
// show up as a full shot.
RunStatusText FlowResultStatus(const FlowResult& result, bool valid, bool balanced, bool clean,
                               const std::vector<Midplane>& midplanes) {
    const bool everyPart = UnreachedPartNames(result).empty();
    if (valid && result.filled && everyPart) {
        std::string label = FormatText("PRESSURE %.1f MPa", PeakInjectionPressureMPa(result));
        if (result.pressureLimited) {
            label += "\nAT THE LIMIT";
            // A negative time means the start of the limiting is unknown; the label then says just
            // that the limit was reached. The report words its peak row by the same two tests.
            if (result.pressureLimitedFrom >= 0.0f) label += FormatText(" FROM %.3f s", result.pressureLimitedFrom);
            if (result.pressureLimitedFrom > result.switchOverTime) label += " (AFTER V/P)";
        }
        if (result.packed && result.ejectable) label += FormatText("\nEJECT %.1f s", result.ejectionTime);
        // One caution, an unbalanced fill or a held pressure is enough to turn a full shot amber.
        const bool green = balanced && clean && !result.pressureLimited;
        return {label, green ? kStatusGreen : kStatusAmber};
    }
    // A cancel during packing comes after a whole fill: the fill was not what stopped.
    if (result.cancelled) return {result.filled && result.packed ? "PACKING CANCELLED" : "FILL CANCELLED", kStatusAmber};
    // A filled model can still arrive here when a part was not reached, since the branch for a
    // full shot requires both.
    if (valid && (result.stopped || result.filled)) {
        const double whole = 100.0 * WholeShotFilledShare(result, midplanes, ModelFilledShare(result));
        // A short shot never reads as 100 %: 99.6 % filled is "99%", as a part left empty is.
        return {FormatText("SHORT SHOT %.0f%%", std::min(whole, 99.0)), kStatusRed};
    }
    return {"FILL FAILED", kStatusRed};
}

// Signed percentage of the midplane volume against the solid: 11 cm³ for a part of 10 gives +10.
// An unknown solid volume gives 0, so callers that must tell the two apart test partVolume
// themselves.
double ModelVolumeDeviation(const Midplane& m) {
    return m.partVolume > 0.0 ? (m.modelVolume / m.partVolume - 1.0) * 100.0 : 0.0;
}

// The smaller side of the bounding box in x and z, the plane across the pull. The box starts at
// the first node, not at zero, so a part away from the origin is not measured too wide.
double SmallestWidthAcrossPull(const Midplane& m) {
    if (m.nodes.empty()) return 0.0;
    float x0 = m.nodes[0].x, x1 = x0, z0 = m.nodes[0].z, z1 = z0;
    for (const glm::vec3& n : m.nodes) {
        x0 = std::min(x0, n.x);
        x1 = std::max(x1, n.x);
        z0 = std::min(z0, n.z);
        z1 = std::max(z1, n.z);
    }
    return std::min(double(x1) - x0, double(z1) - z0);
}

bool MidplaneIsThick(const Midplane& m) {
    const double width = SmallestWidthAcrossPull(m);
    return !m.triangles.empty() && width > 0.0 && m.meanThickness > 0.1 * width;
}

bool ThinWallModelFits(const Midplane& m) {
    if (m.triangles.empty()) return true;  // no model to judge: the Mesh tab says it was not built
    // Both directions count: too much and too little volume are equally poor matches.
    const bool poorFit = m.partVolume > 0.0 && std::fabs(ModelVolumeDeviation(m)) > 5.0;
    return !poorFit && !MidplaneIsThick(m);
}

// Applies the two tests of ThinWallModelFits one by one, so a part can get two cautions, and a
// part marked unreliable in the report gets at least one that says why.
std::vector<std::string> MidplaneFitWarnings(const std::vector<Midplane>& midplanes) {
    std::vector<std::string> out;
    for (const Midplane& m : midplanes) {
        if (m.triangles.empty()) continue;
        const double deviation = ModelVolumeDeviation(m);
        if (m.partVolume > 0.0 && std::fabs(deviation) > 5.0) {
            out.push_back(m.name +
                          FormatText(": the midplane model holds %.3f cm³ against the part's %.3f cm³ (%+.0f%%)",
                                     m.modelVolume / 1000.0, m.partVolume / 1000.0, deviation) +
                          " — the midplane is a poor fit for this part (thick or solid sections), so its fill, "
                          "pressure and packing figures are rough; the 3D analysis suits it better.");
        }
        if (MidplaneIsThick(m)) {
            out.push_back(m.name +
                          FormatText(": its mean wall (%.1f mm) is more than a tenth of its smallest width across "
                                     "the pull (%.0f mm)",
                                     m.meanThickness, SmallestWidthAcrossPull(m)) +
                          " — the thin-wall model does not fit this part: its fill, pressure and packing figures "
                          "are rough and its weld lines, meld lines and air traps may not exist; the 3D analysis "
                          "suits it better.");
        }
    }
    return out;
}

// An isothermal run gets just the fill time, a viscosity of shear rate alone and the pressure
// limit; the remaining fields keep the defaults of HeleShawSetup. The progress callback is left
// for the caller to set.
HeleShawSetup BuildFlowSetup(const FlowRunValues& values, const InjectionInputs& injection,
                             const MouldInputs& mould) {
    HeleShawSetup s;
    const TestMaterial& m = injection.material;
    s.targetFillTime = values.fillTime;
    // Own copies: the callback may outlive the inputs on the fill thread.
    const TestMaterial::CrossWLF wlf = m.viscosity;
    const double tK = values.meltTemp + 273.15;
    // The melt temperature is fixed, so the zero-shear viscosity's exp is taken once, not per element.
    const double eta0 = wlf.ZeroShearViscosity(tK, 0.0);
    s.viscosityModel = [wlf, eta0](double shearRate) { return wlf.ShearThinned(eta0, shearRate); };
    s.machinePressureLimit = values.maxPressure;
    // Packing settings sit inside this branch because the pack stage needs the temperature field.
    if (values.thermal) {
        s.thermal = true;
        s.crossWLF = m.viscosity;
        s.meltTemperature = values.meltTemp;
        s.mouldTemperature = values.mouldTemp;
        s.noFlowTemperature = m.no_flow_temp;
        s.meltDensity = m.melt_density;
        s.meltSpecificHeat = m.melt_specific_heat;
        s.meltConductivity = m.melt_conductivity;
        s.mouldEffusivity = SqrtProduct3(mould.material);
        s.tait = m.pvt;
        s.ejectionTemperature = m.ejection_temp;
        s.pack = values.packing;
        // The card's percent becomes a fraction of the fill's pressure: 80 gives 0.8.
        s.packFraction = values.packPercent / 100.0;
        s.holdTime = values.holdTime;
    }
    return s;
}

WarpageOptions BuildWarpageOptions(const FlowRunValues& values, const TestMaterial& material) {
    WarpageOptions o;
    o.elasticModulus = material.elastic_modulus;
    o.poissonRatio = material.poisson_ratio;
    o.shrinkRatio = values.shrinkRatio;
    return o;
}

// Checks the result in a fixed order: feed edges, cold front, cavity shear, weld lines, air traps,
// cooling, shrinkage, warpage. RunFlowCheck calls it for a valid result and counts what it
// returns, so a line added here also keeps the status from turning green.
std::vector<std::string> CollectFlowWarnings(const FlowResult& result, const FeedNetwork& network,
                                             const FlowFeatureSet& features,
                                             const std::vector<Midplane>& midplanes,
                                             const WarpageResult& warpage, const TestMaterial& material,
                                             double meltTempC) {
    std::vector<std::string> out;
    const double guideline = material.max_shear_rate;
    // Edges and their results are matched by index, so the loop ends with the shorter list.
    for (size_t e = 0; e < network.edges.size() && e < result.feedEdges.size(); ++e) {
        const FeedEdge& edge = network.edges[e];
        if (edge.type != FeedEdgeType::SubRunner && edge.type != FeedEdgeType::Gate) continue;
        const FeedEdgeResult& r = result.feedEdges[e];
        // Reached: split into segments and given a shear rate during the fill.
        if (r.inMeltPath == 0 || r.maxShearRate < 0.0f) continue;
        if (r.maxShearRate > guideline) {
            out.push_back(edge.name +
                          FormatText(": wall shear %.0f/s is over the ~%.0f/s guideline for this material "
                                 "(degradation / blush risk)",
                                 r.maxShearRate, guideline) +
                          " — enlarge the gate or slow the fill.");
        }
        // Judged for gates alone, since a gate that freezes early cuts the part off from packing.
        if (result.thermal && edge.type == FeedEdgeType::Gate && r.maxFrozenPercent > 50.0f) {
            out.push_back(edge.name + FormatText(": %.0f%% frozen by the end of fill", r.maxFrozenPercent) +
                          " — it will seal before packing can make up the shrinkage; enlarge it or fill faster.");
        }
    }
    // The test uses the exact temperatures; just the wording below works with rounded ones.
    if (result.thermal && result.minFrontTemperatureC < material.no_flow_temp + 20.0) {
        // Compared as shown: a front that froze a fraction of a degree under it reads "at".
        const double front = std::round(result.minFrontTemperatureC), noFlow = std::round(material.no_flow_temp);
        // With no-flow at 130, a front of 129.6 rounds to 130 and reads "at", 128 reads "below"
        // and 145 reads "close to".
        const char* where = front < noFlow ? ", below" : front == noFlow ? ", at" : ", close to";
        out.push_back(FormatText("Cold front: the melt reaches %.0f", result.minFrontTemperatureC) + kDeg + where +
                      FormatText(" the no-flow temperature (%.0f", material.no_flow_temp) + kDeg +
                      (front <= noFlow && !result.filled ? ") — the front froze there (short shot)."
                                                          : ") — hesitation, weak weld lines and short-shot risk."));
    }
    if (result.maxShearRate > guideline) {
        out.push_back(FormatText("Cavity wall shear reaches %.0f/s, over the ~%.0f/s guideline.", result.maxShearRate,
                             guideline));
    }
    // The first eight of each, then a count: a block's midplane can meet thousands.
    constexpr size_t kListed = 8;
    size_t weakBeyond = 0;
    for (size_t i = 0; i < features.weldLines.size(); ++i) {
        const WeldLine& w = features.weldLines[i];
        // Negated so that a NaN temperature is skipped too. With the melt at 230 a line is weak
        // below 210.
        if (!w.isWeld || !w.hasTemperature || !(w.frontTemperature < meltTempC - 20.0)) continue;
        // The cap goes by position in the list, not by how many weak lines were found. "The eight
        // longest" in the text below holds as long as weldLines is sorted longest first.
        if (i >= kListed) {
            ++weakBeyond;
            continue;
        }
        out.push_back(PartName(result, w.part) + ": weak weld line near " + Position(w.x, w.z) + " — " +
                      FormatText("the fronts met at %.0f", w.frontTemperature) + kDeg +
                      FormatText(", more than 20%s below the melt; fill faster, run hotter or move the gate.", kDeg));
    }
    if (weakBeyond > 0)
        out.push_back(FormatText("Weak weld lines beyond the eight longest: %zu more, listed in the Defects tab.",
                                 weakBeyond));
    for (size_t i = 0; i < features.airTraps.size() && i < kListed; ++i) {
        const AirTrap& t = features.airTraps[i];
        out.push_back(PartName(result, t.part) + ": air trap at " + Position(t.x, t.z) +
                      " — burn marks / voids / short fill there; vent it (e.g. an ejector-pin vent) or move the gate.");
    }
    // Nine or more traps add one line with the rest as a count: 20 traps give eight lines and "12
    // more". The wording relies on airTraps being sorted largest first.
    if (features.airTraps.size() > kListed)
        out.push_back(FormatText("Air traps beyond the eight largest: %zu more, listed in the Defects tab.",
                                 features.airTraps.size() - kListed));
    if (result.packed && !result.ejectable) {
        out.push_back(FormatText("Cooling did not reach the ejection temperature within %.0f s.", result.endTime));
    }
    if (result.packed) {
        for (size_t p = 0; p < result.parts.size(); ++p) {
            const FlowPartResult& part = result.parts[p];
            // Has to come before the searches below, as an empty list would make them return its
            // end, which must not be dereferenced.
            if (!part.fed || part.shrinkagePercents.empty()) continue;
            // max_element: the first node on ties.
            const auto hi = std::max_element(part.shrinkagePercents.begin(), part.shrinkagePercents.end());
            const auto lo = std::min_element(part.shrinkagePercents.begin(), part.shrinkagePercents.end());
            if (*hi > 8.0f) {
                const size_t node = size_t(hi - part.shrinkagePercents.begin());
                float x = 0.0f, z = 0.0f;
                // The result's node arrays share their index with the nodes of the midplane they
                // were solved on. If the two do not match, the caution is kept and the place reads
                // as 0.
                if (p < midplanes.size() && node < midplanes[p].nodes.size()) {
                    x = midplanes[p].nodes[node].x;
                    z = midplanes[p].nodes[node].z;
                }
                out.push_back(part.name + FormatText(": %.1f%% volumetric shrinkage near (x %.1f, z %.1f)", *hi, x, z) +
                              " — sink mark / void risk; pack harder or longer, or gate closer to that thick area.");
            }
            // In percentage points: 2.0 to 5.5% is a spread of 3.5 and gets the caution. This is
            // separate from the peak test, so one part can get both.
            if (*hi - *lo > 3.0f) {
                out.push_back(part.name + FormatText(": shrinkage varies by %.1f points across the part", *hi - *lo) +
                              " — uneven shrinkage warps parts; balance the packing (gate position, pack pressure).");
            }
        }
    }
    if (warpage.status != 0) {
        for (const WarpagePart& w : warpage.parts) {
            if (!w.ok || w.partIndex < 0 || size_t(w.partIndex) >= result.parts.size()) continue;
            // The floor of 0.001 mm also protects the division in the message below.
            const double size =
                std::max({double(w.sizeBefore[0]), double(w.sizeBefore[1]), double(w.sizeBefore[2]), 0.001});
            // Allowed warp is 0.3% of the longest side, as in the Warpage table: 0.45 mm on a part
            // of 100 mm is reported.
            if (w.maxWarp > 0.003 * size) {
                out.push_back(PartName(result, w.partIndex) +
                              FormatText(": warps %.2f mm (%.1f%% of its size)", w.maxWarp, w.maxWarp * 100.0 / size) +
                              " — even out the shrinkage (packing, gate position, wall thickness).");
            }
        }
    }
    return out;
}

// Runs the two solvers in sequence on the calling thread. Warpage needs the shrinkage from a
// completed packing stage; without one the caller's warpage object is left as it was passed in.
void RunFlowSolvers(const FeedNetwork& network, const std::vector<Midplane>& midplanes, const HeleShawSetup& setup,
                    const WarpageOptions& options, FlowResult& result, WarpageResult& warpage) {
    RunMidplaneFill(result, network, midplanes, setup);
    if (result.valid && !result.cancelled && result.packed) warpage = RunWarpage(midplanes, result, options);
}

// Maps 0..1 onto 0..99 and not 100, so a dialog with a maximum of 100 does not reach its end while
// the solver still works. A fraction of 0.5 gives 50.
int FlowProgressValue(double fraction) {
    if (!(fraction > 0.0)) fraction = 0.0;  // NaN too
    return int(std::lround(std::min(fraction, 1.0) * 99.0));
}

// Blocks until the run is over, but keeps the prompts on the calling thread. The worker writes to
// locals, and the caller's result and warpage are assigned after the join, so they do not change
// while the solver runs. The progress callback in setup is replaced. An empty solvers function
// means RunFlowSolvers.
void RunFlowSolversOnWorker(const FeedNetwork& network, const std::vector<Midplane>& midplanes,
                            const HeleShawSetup& setup, const WarpageOptions& options, FlowResult& result,
                            WarpageResult& warpage, AnalysisPrompts& prompts, const FlowSolversFn& solvers,
                            int pollMs) {
    // The two values that cross the threads during the run: cancel goes to the worker, fraction
    // comes back.
    std::atomic<bool> cancel{false};
    std::atomic<double> fraction{0.0};
    // The poll waits on this, so the end of the run is seen at once, not at the next tick.
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    // The worker's own copy: the callback touches nothing but the two atomics.
    HeleShawSetup own = setup;
    // Called on the worker. Returning false asks the solver to stop; the references stay valid
    // because the thread is joined before this function returns.
    own.progress = [&cancel, &fraction](double f) {
        fraction.store(f);
        return !cancel.load();
    };
    FlowResult local;
    WarpageResult localWarp;
    std::string failure;
    // Catches whatever the solver throws, since an exception leaving a thread's function ends the
    // program. The failure text is read after the join, so it needs no lock.
    auto body = [&] {
        try {
            if (solvers) {
                solvers(network, midplanes, own, options, local, localWarp);
            } else {
                RunFlowSolvers(network, midplanes, own, options, local, localWarp);
            }
        } catch (const std::exception& e) {
            failure = std::string("The solver stopped: ") + e.what();
        } catch (...) {
            failure = "The solver stopped unexpectedly.";
        }
        {
            // The flag is set under the lock so that the wait cannot miss it between its test and
            // going to sleep. The lock is released before the signal, so the woken thread need not
            // wait for it.
            const std::lock_guard<std::mutex> lock(doneMutex);
            done = true;
        }
        doneSignal.notify_all();
    };
    std::thread worker;
    try {
        worker = std::thread(body);
    } catch (const std::system_error&) {
        // Assigned afresh so that the caller sees the message and nothing from an earlier run.
        result = FlowResult();
        result.message = "Couldn't start the solver thread.";
        warpage = WarpageResult();
        return;
    }
    for (;;) {
        bool finished = false;
        {
            std::unique_lock<std::mutex> lock(doneMutex);
            finished = done;
        }
        // Read after the flag, so the last step shows the solver's last value.
        if (!prompts.Progress(FlowProgressValue(fraction.load()), "")) cancel.store(true);
        // Leaves after the progress call and not before it, so the final value is shown and a last
        // cancel is still noticed.
        if (finished) break;
        std::unique_lock<std::mutex> lock(doneMutex);
        // The predicate covers a run that ended before the wait began, and false wake-ups. At
        // least 1 ms is waited, so a zero or negative interval does not spin.
        doneSignal.wait_for(lock, std::chrono::milliseconds(std::max(pollMs, 1)), [&done] { return done; });
    }
    // After this the worker's writes to the locals are visible here, and they can be moved out.
    worker.join();
    if (!failure.empty()) {
        result = FlowResult();
        result.message = failure;
        warpage = WarpageResult();
        return;
    }
    result = std::move(local);
    warpage = std::move(localWarp);
    // A Cancel the solver did not see before it finished still cancels the run.
    if (cancel.load()) {
        result.cancelled = true;
        warpage = WarpageResult();
    }
}

// Runs the whole check in order. The functions in stages replace single steps when they are set,
// and otherwise the real step runs. The early returns leave out.ran false and come before the
// stored results are cleared.
FlowRunOutcome RunFlowCheck(PreviewState& state, const FlowCardTexts& card, int injectionSelection,
                            int mouldSelection, AnalysisPrompts& prompts, const FlowRunStages& stages) {
    FlowRunOutcome out;
    if (!state.hasFeedNetwork || state.feedNetwork.nodes.empty()) {
        prompts.Message(AnalysisIcon::Information, kFlowCardTitle,
                        "There is no feed network to analyse.\n\nPlace a sprue (plus any runners / gates), "
                        "generate the mould, then re-run.");
        return out;
    }
    InjectionInputs injection;
    MouldInputs mould;
    std::vector<std::string> problems;
    const bool selected = stages.selectMaterials
                              ? stages.selectMaterials(injection, mould, problems)
                              : state.GetSelectedMaterials(injectionSelection, mouldSelection, injection, mould,
                                                           problems, prompts);
    // No message here: the selection step was given the prompts and the list of problems.
    if (!selected) return out;

    const TestMaterial& material = injection.material;
    const FlowRunValues v = ReadFlowCard(card, material);
    std::vector<MaterialNoteLine> notes;
    int fallbacks = 0;
    CollectMaterialNotes(v.runMask, notes, fallbacks, injection.name, injection.notes);
    CollectMaterialNotes(v.runMask, notes, fallbacks, mould.name, mould.notes);
    // Asks just when a generic value or a file problem is involved; derived values alone do not
    // stop the run.
    if (fallbacks > 0 || !problems.empty()) {
        if (!prompts.Confirm(kFlowConfirmTitle, FlowConfirmationText(notes, problems), "Run anyway", "Cancel")) return out;
    }
    // Set once the run is committed: a fill that later fails or is cancelled still counts as run
    // and gets a report.
    out.ran = true;
    out.values = v;

    const double contact = FlowContactTemperature(material, mould.material, v.meltTemp, v.mouldTemp);
    const double eta0 = FlowZeroShearViscosity(material, v.meltTemp);
    // In mm³/s: 20000 mm³ in 2 s gives 10000. Without a shot volume it is 0, which skips the
    // steady solve and shows as NO SHOT VOLUME.
    const double rate = state.shotVolume > 0.0 ? state.shotVolume / v.fillTime : 0.0;
    const FeedNetwork& network = state.feedNetwork;
    const bool hasInlet = network.sprueInlet >= 0;

    int32_t localTimeline = 0;
    // With no timeline id from the caller a local one is counted up, so the update code needs no
    // special case.
    int32_t& timeline = stages.timelineId ? *stages.timelineId : localTimeline;
    {
        // The feed solve and the midplane build block the GUI thread until the progress opens:
        // seconds on a fine mesh, so the cursor says so.
        BusyScope busy(prompts);
        // Reset before the condition, so a skipped solve does not leave the previous run's
        // pressures on show.
        state.feedResult = FeedNetworkResult();
        state.feedSolved = false;
        if (rate > 0.0 && hasInlet) {
            const TestMaterial::CrossWLF wlf = material.viscosity;
            const double tK = v.meltTemp + 273.15;
            // Holds copies of the model and the temperature, so it does not depend on the inputs.
            // The steady solve runs at one temperature, that of the melt.
            const ShearViscosityFn viscosity = [wlf, tK](double g) { return wlf.Viscosity(g, tK, 0.0); };
            state.feedResult = stages.solveFeed ? stages.solveFeed(network, rate, viscosity)
                                                : SolveFeedNetwork(network, rate, viscosity, 200, 1e-6);
            state.feedSolved = state.feedResult.ok;
        }
        // A first status, reported while the longer work is still ahead. It stays as the outcome
        // if the fill cannot run.
        out.status = FeedStatusText(network, state.feedSolved, state.feedResult, rate);
        if (stages.onFeedStatus) stages.onFeedStatus(out.status);

        // Reuses the meshes when the area is unchanged, which is why the old fill result is
        // cleared separately below.
        out.midplanesBuilt = stages.buildMidplanes ? stages.buildMidplanes(state)
                                                   : BuildMidplanes(state, card.meshTriArea, timeline);
    }

    auto updateRanges = [&] {
        if (stages.updateRanges) {
            stages.updateRanges(state);
        } else {
            UpdateFlowResultRanges(state, timeline);
        }
    };
    // Dropped before the new fill is attempted: if it fails or cannot start, no earlier result may
    // remain that looks like this run's.
    state.flowResult = FlowResult();
    state.flowResultValid = false;
    state.warpage = WarpageResult();
    updateRanges();

    std::vector<std::string> warnings;
    if (out.midplanesBuilt && hasInlet) {
        out.fillRan = true;
        HeleShawSetup setup = BuildFlowSetup(v, injection, mould);
        prompts.BeginProgress(kFlowCardTitle,
                              v.packing ? "Filling, packing and cooling..." : "Filling the feed system and cavities...",
                              100);
        // For a fill on this thread. RunFlowSolversOnWorker swaps it for its own callback, as the
        // prompts must stay on the calling thread.
        setup.progress = [&prompts](double f) { return prompts.Progress(FlowProgressValue(f), ""); };
        const WarpageOptions options = BuildWarpageOptions(v, material);
        FlowResult result;
        WarpageResult warpage;
        if (stages.fill) {
            stages.fill(network, state.midplanes, setup, options, result, warpage);
        } else {
            RunFlowSolvers(network, state.midplanes, setup, options, result, warpage);
        }
        prompts.EndProgress();
        state.flowResult = std::move(result);
        // A cancelled run keeps its data for the status text but is not treated as a result, so it
        // gets no features and no fill tables.
        state.flowResultValid = state.flowResult.valid && !state.flowResult.cancelled;
        // The ranges drop any earlier warpage; this run's goes in after them.
        updateRanges();
        state.warpage = std::move(warpage);

        const FlowResult& r = state.flowResult;
        out.cancelled = r.cancelled;
        // Counts the cautions found here, before the solver's own are appended; those are tested
        // separately for the status.
        size_t collected = 0;
        if (state.flowResultValid) {
            warnings = CollectFlowWarnings(r, network, state.flowFeatures, state.midplanes, state.warpage, material,
                                           v.meltTemp);
            for (std::string& w : MidplaneFitWarnings(state.midplanes)) warnings.push_back(std::move(w));
            collected = warnings.size();
            warnings.insert(warnings.end(), r.warnings.begin(), r.warnings.end());
        }
        bool balanced = true;
        // Judged for a full shot alone: in a short one the missing parts matter more than the
        // spread.
        if (state.flowResultValid && r.filled && FillIsUnbalanced(r)) {
            warnings.push_back(ImbalanceWarning(r));
            balanced = false;
        }
        // Needs no cautions, no solver or network warnings and no fallback values. The balance is
        // passed on its own because its warning is added after the count.
        const bool clean = collected == 0 && r.warnings.empty() && network.warnings.empty() && fallbacks == 0;
        out.status = FlowResultStatus(r, state.flowResultValid, balanced, clean, state.midplanes);
    }
    // A valid fill carries these among its own cautions; without one they still tell why.
    if (!state.flowResultValid)
        for (std::string& w : MidplaneFitWarnings(state.midplanes)) warnings.push_back(std::move(w));
    // Added after the status is settled; the network's warnings have already counted towards it
    // through clean.
    for (const std::string& w : network.warnings) warnings.push_back("Feed network: " + w);

    // A reference into the outcome, so the caller gets the same record the report is built from.
    FlowReportInput& in = out.report;
    in.injectionName = injection.name;
    in.mouldName = mould.name;
    in.targetFillTime = v.fillTime;
    in.meltTemp = v.meltTemp;
    in.mouldTemp = v.mouldTemp;
    in.contactTemp = contact;
    in.zeroShearViscosity = eta0;
    in.maxPressure = v.maxPressure;
    in.packPercent = v.packPercent;
    in.holdTime = v.holdTime;
    // Read from a fresh setup, because the cap is not on the card: the report then names the
    // default the solver was given.
    in.maxHoldTime = BuildFlowSetup(v, injection, mould).maxHoldTime;
    in.shrinkRatio = v.shrinkRatio;
    in.targetArea = state.midplaneTargetArea;
    in.shotVolume = state.shotVolume;
    in.injectionRate = rate;
    in.noFlowTemp = material.no_flow_temp;
    in.ejectionTemp = material.ejection_temp;
    in.shearGuideline = material.max_shear_rate;
    in.thermal = v.thermal;
    in.packing = v.packing;
    // Moved, so notes and warnings must not be used after this point; the fallback count was taken
    // earlier.
    in.notes = std::move(notes);
    in.warnings = std::move(warnings);
    out.suggestedView = state.flowResultValid ? 7 : out.midplanesBuilt ? 6 : 5;
    // Comes last, since the report reads the final status, the record filled above and the state
    // with its features and warpage.
    state.StoreReport(int(ReportSlot::Flow), BuildFlowReport(state, &out.status, in));
    return out;
}
