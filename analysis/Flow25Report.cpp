/*
 * Lays a finished 2.5D run out as tables of formatted text with a tone for each row.
 * BuildFlowReport takes the settings from FlowReportInput and the solved data from PreviewState;
 * it solves nothing itself. Filled shares, peak pressure and fit tests come from the helpers that
 * also feed the run's status and cautions, so the wording agrees across them. The state has to be
 * final before the call: result, features and warpage. Rows from the fill depend on
 * flowResultValid and rows from the steady solve on feedSolved, so a failed run still reports its
 * settings.
 */
#include "analysis/Flow25Report.h"

#include "analysis/FormatText.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "analysis/PreviewState.h"

namespace {

std::string D(double v, int decimals) { return FormatFixed(v, decimals); }

// Coordinates that round to zero print as 0.0, never -0.0.
std::string Point(float x, float y, float z) {
    // 0.05 is half of the last printed digit: -0.04 becomes 0.0, while -0.06 still prints as -0.1.
    auto c = [](float v) { return std::fabs(v) < 0.05f ? 0.0 : double(v); };
    return FormatText("%.1f, %.1f, %.1f", c(x), c(y), c(z));
}

// Returns a reference into the result or to the static "?", so it must not outlive the result.
const std::string& PartName(const FlowResult& result, int32_t part) {
    static const std::string unknown = "?";
    if (part < 0 || size_t(part) >= result.parts.size()) return unknown;
    return result.parts[size_t(part)].name;
}

// An enumerator without a case here falls through to "?" instead of failing.
const char* EdgeKindText(FeedEdgeType type) {
    switch (type) {
        case FeedEdgeType::Sprue: return "sprue";
        case FeedEdgeType::Runner: return "runner";
        case FeedEdgeType::SubRunner: return "sub-runner";
        case FeedEdgeType::Gate: return "gate";
        case FeedEdgeType::Vent: return "vent";
        case FeedEdgeType::PartFeed: return "cavity in";
        case FeedEdgeType::PartVent: return "cavity out";
    }
    return "?";
}

// Lets the tables read solver arrays that may be shorter than the network's lists: a missing entry
// is null and each caller picks what to print for it.
template <typename T>
const T* At(const std::vector<T>& v, size_t i) {
    return i < v.size() ? &v[i] : nullptr;
}

}  // namespace

std::string FormatFeedSection(const ChannelSection& section) {
    switch (section.shape) {
        case ChannelShape::Circle: return "Ø" + D(section.diameter, 2);
        case ChannelShape::Rectangle: return D(section.width, 2) + " × " + D(section.height, 2);
        default: return "-";
    }
}

// Appends the tables in tab order. The first string of a ReportTable names its tab, so tables that
// share one, such as the two given "Packing", must carry the same text. Most tables are left out
// when they have no data; Summary and Process are added in any case.
AnalysisReport BuildFlowReport(const PreviewState& state, const RunStatusText* status, const FlowReportInput& in) {
    AnalysisReport report;
    report.hasResults = true;
    report.title = "Flow Analysis";
    if (status) {
        report.status = status->label;
        report.statusColour = status->colour;
    }
    const bool valid = state.flowResultValid;
    const FlowResult& r = state.flowResult;
    const bool anyMidplane =
        std::any_of(state.midplanes.begin(), state.midplanes.end(), [](const Midplane& m) { return !m.triangles.empty(); });
    // The same 7, 6, 5 order as suggestedView in RunFlowCheck: a valid fill first, then the
    // midplanes, then the feed system alone.
    report.view = valid ? 7 : anyMidplane ? 6 : 5;
    const double guideline = in.shearGuideline;
    const std::string& degC = DegreeCSuffix();

    // 1 Summary.
    ReportTable summary("Summary", {});
    if (valid) {
        // Every moulded part counts: one no feed reaches is empty shot, whatever the model did.
        const std::vector<std::string> unreached = UnreachedPartNames(r);
        // Both tests are needed: the model can be filled while a part that no feed reaches was
        // outside it.
        const bool complete = r.filled && unreached.empty();
        const double lastFill = ModelFilledShare(r);
        std::string filledText = "100% of the shot";
        if (!complete) {
            // The share is scaled to the whole shot before the cap. A model filled to 1.0 that
            // holds 30 cm³, beside an unreached part of 10 cm³, gives 75.0; 99.97 would be cut to
            // 99.9.
            const double whole = WholeShotFilledShare(r, state.midplanes, lastFill) * 100.0;
            // Short of full never reads as 100.0 %, as on the card.
            filledText = D(std::min(whole, 99.9), 1) + "% of the shot";
            // Up to two names are spelled out, as in "(A, B not reached)"; from three on the row
            // gives a count to stay short.
            if (unreached.size() > 2) {
                filledText += "  (" + FormatInt(int64_t(unreached.size())) + " parts not reached)";
            } else if (!unreached.empty()) {
                std::string names;
                for (const std::string& n : unreached) names += (names.empty() ? "" : ", ") + n;
                filledText += "  (" + names + " not reached)";
            }
        }
        summary.AddRow({"Filled", filledText}, complete ? ReportTone::Pass : ReportTone::Fail);
        // The row appears when the pressure limit took hold, setting the actual time against the
        // target. In other runs the target is still listed under Process.
        if (r.pressureLimited) {
            summary.AddRow({"Fill time", D(r.fillTime, 3) + " s  (target " + D(in.targetFillTime, 2) + " s)"},
                           ReportTone::Warn);
        }
        // The limit holds the inlet in every step, after the switch-over too: the peak of the
        // whole fill is the one to set against it.
        const double peak = PeakInjectionPressureMPa(r);
        // A limit of zero or less has no meaningful share and prints "-"; 120 MPa against a limit
        // of 150 prints 80%.
        const std::string share = in.maxPressure > 0.0 ? D(peak * 100.0 / in.maxPressure, 0) + "%" : "-";
        // The limit having been reached outranks the 80% test. With a limit of 150 MPa the warning
        // starts above 120.
        const ReportTone peakTone = r.pressureLimited                 ? ReportTone::Fail
                                    : peak > 0.8 * in.maxPressure ? ReportTone::Warn
                                                                  : ReportTone::Pass;
        std::string peakText = D(peak, 1) + " MPa  (" + share + " of the " + D(in.maxPressure, 0) + " MPa limit";
        if (r.pressureLimited) {
            // The pieces add up to, for example, ", held from 0.812 s after V/P"; the bracket
            // opened above is closed in AddRow. A negative start time means none is known, and the
            // time is left out.
            peakText += ", held";
            if (r.pressureLimitedFrom >= 0.0f) peakText += " from " + D(r.pressureLimitedFrom, 3) + " s";
            if (r.pressureLimitedFrom > r.switchOverTime) peakText += " after V/P";
        }
        summary.AddRow({"Peak injection pressure", peakText + ")"}, peakTone);
        summary.AddRow({"V/P switchover", D(r.switchOverPressureMPa, 1) + " MPa at " + D(r.switchOverTime, 3) + " s"},
                       ReportTone::None);
        // The projected area is in mm², hence the division by 100 for cm².
        summary.AddRow({"Clamp force", D(r.clampForceTonnes, 2) + " t  over " + D(r.projectedArea / 100.0, 1) +
                                           " cm² projected"},
                       ReportTone::None);
        if (r.thermal) {
            // Warns when the coldest front is less than 20 degrees above the no-flow temperature:
            // with no-flow at 130, a front of 149 warns and 150 does not.
            summary.AddRow({"Melt front temperature", D(r.minFrontTemperatureC, 0) + DashText() +
                                                          D(r.maxFrontTemperatureC, 0) + degC},
                           in.noFlowTemp + 20.0 > r.minFrontTemperatureC ? ReportTone::Warn : ReportTone::None);
        }
        if (r.packed) {
            summary.AddRow({"Part mass", D(r.partMass, 2) + " g  (" + D(r.packedMass, 2) + " g packed in after the fill)"},
                           ReportTone::None);
            // If the part did not cool enough, the row gives the simulated end time as the bound
            // that was tried.
            summary.AddRow({"Ejectable at", r.ejectable ? D(r.ejectionTime, 1) + " s from the start of injection"
                                                        : "not within " + D(r.endTime, 0) + " s"},
                           r.ejectable ? ReportTone::None : ReportTone::Warn);
        }
        const FlowFeatureSet& f = state.flowFeatures;
        // On a part the thin-wall model does not fit, fronts meet and air is caught where the
        // sheet is an artefact of a block.
        bool fits = true;
        for (size_t p = 0; p < state.midplanes.size(); ++p) {
            // Midplanes and result parts are paired by index. A part that was not fed has no
            // fronts, so a poor fit there says nothing about the lines and traps found.
            const bool fed = p < r.parts.size() && r.parts[p].fed;
            // One fed part that does not fit marks the counts for the whole run, since the
            // features are not split by part here.
            fits = fits && (!fed || ThinWallModelFits(state.midplanes[p]));
        }
        const std::string unreliable = fits ? "" : "  (unreliable: the thin-wall model does not fit this part)";
        summary.AddRow({"Weld / meld lines", FormatInt(f.weldCount) + " / " + FormatInt(f.meldCount) + unreliable},
                       fits ? ReportTone::None : ReportTone::Warn);
        // Zero traps earns a pass just when the model fits; otherwise the zero is as doubtful as a
        // count would be.
        summary.AddRow({"Air traps", FormatInt(int64_t(f.airTraps.size())) + unreliable},
                       f.airTraps.empty() && fits ? ReportTone::Pass : ReportTone::Warn);
    } else if (state.feedSolved) {
        // Without a valid fill the steady feed pressure is the one figure left to show. If that
        // solve failed too, the table is added with no rows.
        summary.AddRow({"Feed pressure (steady)", D(state.feedResult.inletPressureMPa, 2) + " MPa"}, ReportTone::None);
    }
    report.tables.push_back(std::move(summary));

    // 2 Cautions.
    if (!in.warnings.empty()) {
        ReportTable t("Summary", {"Caution"});
        t.caption = "Cautions";
        for (const std::string& w : in.warnings) t.AddRow({w}, ReportTone::Warn);
        report.tables.push_back(std::move(t));
    }

    // 3 Fill.
    if (valid && !r.parts.empty()) {
        ReportTable t("Fill", {"Part", "Melt arrives (s)", "Full at (s)", "Filled (%)", "Max pressure (MPa)",
                               "Coldest front", "Frozen at end of fill"});
        t.view = 7;
        for (const FlowPartResult& p : r.parts) {
            // An unfed part has no times or pressures worth printing, so its row is fixed text
            // with one cell for each of the seven columns.
            if (!p.fed) {
                t.AddRow({p.name, "not reached", "-", "0", "-", "-", "-"}, ReportTone::Fail);
                continue;
            }
            // The mean and maximum mean something just when per-node frozen values exist;
            // otherwise the cell shows "-".
            const bool frozen = r.thermal && !p.frozenPercents.empty();
            // A short fill outranks a cold front. The limit of 99.5 lets a part at 99.6% count as
            // full, although the printed figure shows the gap.
            const ReportTone tone = p.filledPercent < 99.5f                                 ? ReportTone::Fail
                                    : r.thermal && in.noFlowTemp + 20.0 > p.minFrontTemperatureC ? ReportTone::Warn
                                                                                               : ReportTone::Pass;
            // A negative maxFillTime means the part did not fill completely, so there is no time
            // to print.
            t.AddRow({p.name, D(p.minFillTime, 3), p.maxFillTime < 0 ? "-" : D(p.maxFillTime, 3), D(p.filledPercent, 1),
                      D(p.maxPressureMPa, 1), r.thermal ? D(p.minFrontTemperatureC, 0) + degC : "-",
                      frozen ? D(p.meanFrozenPercent, 0) + "% mean, " + D(p.maxFrozenPercent, 0) + "% max" : "-"},
                     tone);
        }
        report.tables.push_back(std::move(t));
    }

    // 4, 5 Packing.
    if (valid && !r.parts.empty() && r.packed) {
        ReportTable hold("Packing", {});
        hold.caption = "Pack and hold";
        hold.view = 13;
        hold.AddRow({"Pack pressure", D(r.packPressureMPa, 1) + " MPa"}, ReportTone::None);
        hold.AddRow({"Held for", D(r.holdTime, 2) + " s"}, ReportTone::None);
        // Gates that stay open are marked Info rather than Warn: the pressure came off first,
        // which may be what the chosen hold time asked for.
        hold.AddRow({"Gates sealed", r.gatesFrozen ? "at " + D(r.gateFreezeTime, 2) + " s" : "not before packing ended"},
                    r.gatesFrozen ? ReportTone::None : ReportTone::Info);
        hold.AddRow({"Simulated to", D(r.endTime, 1) + " s"}, ReportTone::None);
        hold.AddRow({"Mass balance (solver check)", D(r.packMassBalancePercent, 2) + "%"}, ReportTone::None);
        report.tables.push_back(std::move(hold));
        ReportTable parts("Packing", {"Part", "Mass (g)", "Vol. shrinkage", "Range", "~Linear", "Ejectable at (s)"});
        parts.caption = "Parts";
        parts.view = 13;
        for (const FlowPartResult& p : r.parts) {
            // Without shrinkage values the minimum, mean and maximum have no source, so the part
            // is left out instead of showing zeros.
            if (!p.fed || p.shrinkagePercents.empty()) continue;
            // The same limits as the cautions from CollectFlowWarnings: a spread above 3 points or
            // a peak above 8%. A part running from 2.0 to 5.5% warns for its spread of 3.5, though
            // its peak is fine.
            const bool warn =
                p.maxShrinkagePercent - p.minShrinkagePercent > 3.0f || p.maxShrinkagePercent > 8.0f;
            // Linear shrinkage is taken as a third of the volumetric: 4.5% gives 1.50%.
            parts.AddRow({p.name, D(p.mass, 2), D(p.meanShrinkagePercent, 1) + "%",
                          D(p.minShrinkagePercent, 1) + DashText() + D(p.maxShrinkagePercent, 1) + "%",
                          D(p.meanShrinkagePercent / 3.0, 2) + "%",
                          p.partEjectionTime < 0 ? "-" : D(p.partEjectionTime, 1)},
                         warn ? ReportTone::Warn : ReportTone::Pass);
        }
        report.tables.push_back(std::move(parts));
    }

    // 6 Warpage.
    if (valid && state.warpage.status != 0) {
        ReportTable t("Warpage", {"Part", "Size before (mm)", "Size after (mm)", "Avg linear shrink",
                                  "Max deflection (mm)", "Max warp (mm)", "Warp at x, y, z (mm)", "Out of plane (mm)"});
        t.view = 16;
        t.note = "Sizes are of the midplane (the wall thickness isn't in it). Warp = shape change with the rigid "
                 "motion and the best uniform shrink removed. Avg linear shrink is that uniform shrink, each "
                 "place weighed by the material it holds; the Packing tab's ~Linear is a third of the volumetric "
                 "shrinkage, free of the part's stiffness: the two differ where the shrinkage is uneven.";
        for (const WarpagePart& w : state.warpage.parts) {
            // partIndex refers to the result's parts; entries that failed or point outside that
            // list are dropped before the name is looked up.
            if (!w.ok || w.partIndex < 0 || size_t(w.partIndex) >= r.parts.size()) continue;
            // The longest side before warping sets the limit, at 0.3% of it: a part 100 mm long
            // warns above 0.3 mm. The floor keeps the limit above zero for an empty size.
            const double size =
                std::max({double(w.sizeBefore[0]), double(w.sizeBefore[1]), double(w.sizeBefore[2]), 0.001});
            t.AddRow({PartName(r, w.partIndex), FormatSizeXYZ({w.sizeBefore.begin(), w.sizeBefore.end()}),
                      FormatSizeXYZ({w.sizeAfter.begin(), w.sizeAfter.end()}), D(w.linearShrinkPercent, 2) + "%",
                      D(w.maxDeflection, 3), D(w.maxWarp, 3),
                      Point(w.maxWarpPoint[0], w.maxWarpPoint[1], w.maxWarpPoint[2]), D(w.outOfPlaneRange, 3)},
                     w.maxWarp > 0.003 * size ? ReportTone::Warn : ReportTone::Pass);
        }
        report.tables.push_back(std::move(t));
    }

    // 7, 8 Feed system, steady.
    const FeedNetwork& net = state.feedNetwork;
    const FeedNetworkResult& fr = state.feedResult;
    if (state.feedSolved) {
        ReportTable t("Feed system", {"Edge", "Kind", "Length (mm)", "Section (mm)", "Flow (cm³/s)", "Shear rate (1/s)",
                                      "Viscosity (Pa·s)", "ΔP (MPa)"});
        t.caption = "Steady solve at melt temperature";
        t.view = 5;
        t.note = "Inlet pressure " + D(fr.inletPressureMPa, 2) + " MPa with the parts as open ends" +
                 (fr.converged ? "" : " (approximate: not fully converged)") + ".";
        for (size_t e = 0; e < net.edges.size(); ++e) {
            const FeedEdge& edge = net.edges[e];
            if (!edge.IsFlowEdge()) continue;
            const float* flow = At(fr.edgeFlow, e);
            // An edge counts as reached when it has a flow entry and the pressure at its node a is
            // not negative. Missing data therefore reads as not reached, and the flow pointer can
            // be used freely below.
            const float* pa = edge.a >= 0 ? At(fr.nodePressureMPa, size_t(edge.a)) : nullptr;
            const bool reached = flow && pa && *pa >= 0.0f;
            if (!reached) {
                t.AddRow({edge.name, EdgeKindText(edge.type), D(edge.length, 1), FormatFeedSection(edge.section),
                          "not reached", "-", "-", "-"},
                         ReportTone::Fail);
                continue;
            }
            const float* shear = At(fr.edgeShearRate, e);
            const float* visc = At(fr.edgeViscosity, e);
            const float* drop = At(fr.edgePressureDropMPa, e);
            // A missing shear rate becomes 0 and so cannot trigger the warning.
            const double g = shear ? *shear : 0.0;
            // The sign of the flow gives its direction along the edge, so the magnitude is
            // printed, converted from mm³/s to cm³/s.
            t.AddRow({edge.name, EdgeKindText(edge.type), D(edge.length, 1), FormatFeedSection(edge.section),
                      D(std::fabs(*flow) / 1000.0, 3), D(g, 0), D(visc ? *visc : 0.0, 1), D(drop ? *drop : 0.0, 3)},
                     g > guideline ? ReportTone::Warn : ReportTone::None);
        }
        report.tables.push_back(std::move(t));
        if (!fr.outletNodes.empty()) {
            ReportTable s("Feed system", {"Entry", "Part", "Share of flow"});
            s.caption = "Melt split (steady, parts empty)";
            s.view = 5;
            // Used for the entry and for the part, since outletParts also holds indices into the
            // network's nodes, not into the result's parts.
            auto nodeName = [&](int32_t n) -> std::string {
                return n >= 0 && size_t(n) < net.nodes.size() ? net.nodes[size_t(n)].name : "?";
            };
            for (size_t o = 0; o < fr.outletNodes.size(); ++o) {
                const float* q = At(fr.outletFlows, o);
                const int32_t* part = At(fr.outletParts, o);
                // The share is taken of the total injection rate: 2500 of 10000 mm³/s prints
                // 25.0%. The tiny floor avoids a division by zero when no rate was set.
                s.AddRow({nodeName(fr.outletNodes[o]), part ? nodeName(*part) : "?",
                          D((q ? *q : 0.0) * 100.0 / std::max(in.injectionRate, 1e-12), 1) + "%"},
                         ReportTone::None);
            }
            report.tables.push_back(std::move(s));
        }
    }

    // 9 Gates during the fill.
    if (valid) {
        ReportTable t("Feed system", {"Gate", "Kind", "Max wall shear (1/s)", "Frozen at end of fill", "Sealed at (s)"});
        t.caption = "Gates during the fill";
        t.view = 5;
        t.note = "Shear guideline for this material: ~" + D(guideline, 0) + "/s.";
        // feedEdges runs parallel to the network's edges, so the loop stops at the shorter of the
        // two.
        for (size_t e = 0; e < net.edges.size() && e < r.feedEdges.size(); ++e) {
            const FeedEdge& edge = net.edges[e];
            const FeedEdgeResult& g = r.feedEdges[e];
            // Main runners are left out, as are edges the melt did not pass through during the
            // fill.
            if ((edge.type != FeedEdgeType::SubRunner && edge.type != FeedEdgeType::Gate) || g.inMeltPath == 0) continue;
            // A negative percentage means the solver has no frozen share for this edge, which is
            // not the same as 0% frozen.
            const bool frozenKnown = r.thermal && g.maxFrozenPercent >= 0.0f;
            // Being more than half frozen warns for a gate but not for a sub-runner, as in
            // CollectFlowWarnings. The shear limit applies to both.
            const bool warn = g.maxShearRate > guideline ||
                              (r.thermal && edge.type == FeedEdgeType::Gate && g.maxFrozenPercent > 50.0f);
            // "still open" needs a packing stage to have looked for the seal; without one the cell
            // is "-".
            t.AddRow({edge.name, EdgeKindText(edge.type), D(g.maxShearRate, 0),
                      frozenKnown ? D(g.maxFrozenPercent, 0) + "%" : "-",
                      r.packed ? (g.freezeTime < 0 ? "still open" : D(g.freezeTime, 2)) : "-"},
                     warn ? ReportTone::Warn : ReportTone::Pass);
        }
        if (!t.rows.empty()) report.tables.push_back(std::move(t));
    }

    // 10-12 Defects.
    const FlowFeatureSet& f = state.flowFeatures;
    if (valid && !f.weldLines.empty()) {
        ReportTable t("Defects", {"Part", "Type", "Length (mm)", "Near x, y, z (mm)", "Fronts met (s)", "Max angle",
                                  "Front temp."});
        t.caption = "Weld and meld lines";
        t.view = 12;
        for (const WeldLine& w : f.weldLines) {
            // With the melt at 230, fronts that met at 205 warn and those at 215 do not. Meld
            // lines are not judged. The cautions use the same rule but cap their list, while this
            // table shows all the lines.
            const bool weak = w.isWeld && w.hasTemperature && in.meltTemp - 20.0 > w.frontTemperature;
            t.AddRow({PartName(r, w.part), w.isWeld ? "weld" : "meld", D(w.length, 1), Point(w.x, w.y, w.z),
                      D(w.meetTime, 3), D(w.maxAngleDeg, 0) + DegreeSuffix(),
                      w.hasTemperature ? D(w.frontTemperature, 0) + degC : "-"},
                     weak ? ReportTone::Warn : ReportTone::Info);
        }
        report.tables.push_back(std::move(t));
    }
    if (valid && !f.airTraps.empty()) {
        ReportTable t("Defects", {"Part", "Air (mm³)", "Cut off at (s)", "Squeezed to x, y, z (mm)"});
        t.caption = "Air traps";
        t.view = 12;
        for (const AirTrap& a : f.airTraps) {
            t.AddRow({PartName(r, a.part), D(a.volume, 2), D(a.sealTime, 3), Point(a.x, a.y, a.z)}, ReportTone::Warn);
        }
        report.tables.push_back(std::move(t));
    }
    if (valid && !f.lastFillPoints.empty()) {
        ReportTable t("Defects", {"Part", "At x, y, z (mm)", "Time (s)", "Venting"});
        t.caption = "Last to fill (where the air leaves)";
        t.view = 12;
        for (const LastFillPoint& p : f.lastFillPoints) {
            // The order matters: a vented point passes whatever its distance. Otherwise a distance
            // of 0 or more names the nearest vent, and a negative one means no vent was found to
            // measure to.
            const std::string venting = p.insideVent           ? "vented"
                                        : p.ventDistance >= 0 ? "no vent within reach (nearest " +
                                                                    D(p.ventDistance, 0) + " mm)"
                                                              : "add a vent here";
            t.AddRow({PartName(r, p.part), Point(p.x, p.y, p.z), D(p.fillTime, 3), venting},
                     p.insideVent ? ReportTone::Pass : ReportTone::Warn);
        }
        report.tables.push_back(std::move(t));
    }

    // 13, 14 Mesh.
    if (!state.midplanes.empty()) {
        ReportTable t("Mesh", {"Part", "Triangles", "Max tri (mm²)", "Regularity", "Gap (mm)", "Mean gap (mm)",
                               "Volume vs part", "Walls along pull"});
        t.caption = "Part midplanes";
        t.view = 6;
        for (const Midplane& m : state.midplanes) {
            if (m.triangles.empty()) {
                // The status from the midplane build gives the reason; the blanks keep the row at
                // the eight cells of the header.
                t.AddRow({m.name, "not built: " + m.status, "", "", "", "", "", ""}, ReportTone::Fail);
                continue;
            }
            const double deviation = ModelVolumeDeviation(m);
            // Uses the 5% bound of ThinWallModelFits and also warns for one or more step
            // triangles. A part without a known solid volume has a deviation of 0 and cannot warn
            // for it.
            const bool warn = std::fabs(deviation) > 5.0 || m.stepTriangleCount > 0;
            t.AddRow({m.name, FormatInt(m.triangleCount), FormatText("%.3g", m.maxTriangleArea), D(m.meanQuality, 2),
                      D(m.minThickness, 2) + DashText() + D(m.maxThickness, 2), D(m.meanThickness, 2),
                      FormatText("%+.1f%%", deviation), D(m.stepAreaPercent, 1) + "%"},
                     warn ? ReportTone::Warn : ReportTone::None);
        }
        report.tables.push_back(std::move(t));
    }
    if (valid) {
        ReportTable t("Mesh", {});
        t.caption = "Solver";
        t.view = 6;
        // These solver counts and the volume balance are shown for judging the run itself, not the
        // part.
        t.AddRow({"Fill steps / unknowns / solves",
                  FormatInt(r.fillSteps) + " / " + FormatInt(r.nodeCount) + " / " + FormatInt(r.fillSolves)},
                 ReportTone::None);
        t.AddRow({"Volume balance (stored vs injected)", D(r.volumeBalancePercent, 3) + "%"}, ReportTone::None);
        if (r.packed) {
            t.AddRow({"Packing steps / solves", FormatInt(r.packSteps) + " / " + FormatInt(r.packSolves)},
                     ReportTone::None);
        }
        report.tables.push_back(std::move(t));
    }

    // 15 Process.
    ReportTable p("Process", {});
    // Captures the table by reference, so rows have to be added before p is moved into the report
    // at the end of this section.
    auto row = [&p](const std::string& label, const std::string& value) { p.AddRow({label, value}, ReportTone::None); };
    row("Injection material", in.injectionName);
    row("Mould material", in.mouldName);
    row("Melt / mould temperature", D(in.meltTemp, 0) + degC + " / " + D(in.mouldTemp, 0) + degC);
    if (in.thermal) row("Wall contact temperature", D(in.contactTemp, 1) + degC);
    row("Zero-shear viscosity η0 at melt", D(in.zeroShearViscosity, 0) + " Pa·s");
    row("Fill time (target)", D(in.targetFillTime, 2) + " s");
    row("Machine pressure limit", D(in.maxPressure, 0) + " MPa");
    // Taken from the input record and not from the result, so it states what was asked for even
    // when the fill failed.
    row("Model", std::string(in.thermal ? "thermal (frozen layer)" : "isothermal") + (in.packing ? ", pack and cool" : ""));
    if (in.packing) {
        row("Pack pressure",
            D(in.packPercent, 0) + "% of the fill's" + (r.packed ? " = " + D(r.packPressureMPa, 1) + " MPa" : ""));
        // Held until the gates froze only when they froze before the pressure came off; otherwise
        // the hold ran into its cap.
        const bool frozeInHold =
            r.gatesFrozen && double(r.gateFreezeTime) <= double(r.fillTime) + double(r.holdTime) + 1e-3;
        // A positive time from the card wins. Zero means the hold lasts until the gates freeze, so
        // the text depends on whether packing ran and whether the gates or the cap ended it.
        row("Hold time", in.holdTime > 0.0 ? D(in.holdTime, 2) + " s"
                         : !r.packed       ? "until the gates freeze"
                         : frozeInHold     ? D(r.holdTime, 2) + " s (until the gates froze)"
                                           : D(r.holdTime, 2) + " s (the gates did not freeze: the hold reached its " +
                                                 D(in.maxHoldTime, 0) + " s cap)");
        row("Flow / cross shrink ratio", D(in.shrinkRatio, 2));
    }
    row("Midplane triangle area", in.targetArea > 0.0 ? FormatText("%.3g", in.targetArea) + " mm²" : "-");
    row("No-flow / ejection temp.", D(in.noFlowTemp, 0) + degC + " / " + D(in.ejectionTemp, 0) + degC);
    // Each volume names its source: the flow model (feed channels and midplanes), the shot
    // body of the generation and the part solids differ, sometimes by much.
    if (valid) {
        row("Shot (feed + cavities)",
            D(r.feedVolume / 1000.0, 3) + " + " + D(r.partVolume / 1000.0, 3) + " cm³ (flow model: channels + midplanes)");
    }
    double solids = 0.0;
    // A negative solid volume counts as zero, so it cannot reduce the sum of the other parts.
    for (const Midplane& m : state.midplanes) solids += std::max(m.partVolume, 0.0);
    if (solids > 0.0) row("Parts (solid models)", D(solids / 1000.0, 3) + " cm³");
    if (in.shotVolume > 0.0) row("Shot body (generated)", D(in.shotVolume / 1000.0, 3) + " cm³");
    if (valid) {
        row("Injection rate", D(r.flowRate / 1000.0, 2) + " cm³/s (flow model volume / target fill time)");
    }
    if (state.feedSolved) {
        row("Steady feed solve rate", D(in.injectionRate / 1000.0, 2) + " cm³/s (shot body / target fill time)");
    }
    report.tables.push_back(std::move(p));

    // 16 Materials.
    if (!in.notes.empty()) {
        ReportTable t("Materials", {"Material", "Value", "Source"});
        t.caption = "Derived and fallback material values";
        t.note = "Add the missing values to the material file (or its additional values) to replace these.";
        for (const MaterialNoteLine& n : in.notes) {
            // The prefix tells generic fallbacks from values worked out of the material's own
            // data; just the fallbacks are toned as warnings.
            t.AddRow({n.material, n.title, (n.fallback ? "FALLBACK: " : "Derived: ") + n.text},
                     n.fallback ? ReportTone::Warn : ReportTone::Info);
        }
        report.tables.push_back(std::move(t));
    }
    return report;
}
