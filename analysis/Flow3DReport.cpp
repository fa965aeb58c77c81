// The "3D Flow Analysis" report: fill, packing, mesh, quality and boundary tables from the
// page's records. Only ratios, shares and a histogram are computed here.
#include <cmath>

#include "analysis/FormatText.h"
#include <cstdarg>
#include <cstdio>

#include "analysis/Flow3DDriver.h"
#include "analysis/PreviewState.h"

namespace {

// Turns the page's stored mesh and flow records into a report made of tabbed tables.
// BuildFlow3DReport is the entry point: it sets the header, lets AddFillTables add the flow tables
// when a valid result exists, then appends the mesh, quality, boundary and time tables. Tables are
// filled locally and pushed once finished, so push order is report order, while the tab name given
// to each one says where it belongs. Row tones carry the verdicts, and their limits sit beside the
// rows they judge. The page state is only read.
const std::string kMm3 = " mm\u00b3";
const std::string kMm2 = " mm\u00b2";
const std::string kDegC = "\u00b0C";
const std::string kDeg = "\u00b0";

// A table with no column headings, for label and value rows. The view stays -1 unless the caller
// names one.
ReportTable KeyValue(const std::string& tab, const std::string& caption, int view = -1) {
    ReportTable t(tab, {});
    t.caption = caption;
    t.view = view;
    return t;
}

// For tables with headings; a row's cells must follow the order of the columns given here. A
// caller that wants a view sets it afterwards, as the boundary conditions table does.
ReportTable Columns(const std::string& tab, const std::string& caption, std::vector<std::string> columns) {
    ReportTable t(tab, std::move(columns));
    t.caption = caption;
    return t;
}

// The numbers are the face tag values, in the same order as MeshRegionNames, so the two must
// change together. Any value outside 0 to 3 reads as "Interior".
const char* KindName(uint8_t kind) {
    switch (kind) {
        case 0: return "Wall";
        case 1: return "Inlet";
        case 2: return "Vent";
        case 3: return "Parting line";
        default: return "Interior";
    }
}

// Expects a valid flow result, which the caller checks. The fill table comes first, then packing
// if it ran, then inlets, feed system, solver and cautions.
void AddFillTables(const PreviewState& s, AnalysisReport& report) {
    const Fill3DResult& r = s.flow3dResult;
    const VolumeMesh& m = s.volumeMesh;
    const Flow3DRunRecord& in = s.flow3d;
    using T = ReportTone;

    ReportTable fill = KeyValue("Fill", "Fill", kSimView3DFillTime);
    // A short shot outranks the pressure limit: a run with both flags shows the failure here, and
    // the peak pressure row below still turns to a warning.
    if (r.shortShot)
        fill.AddRow({"Result", "Short shot: part of the mesh was never reached"}, T::Fail);
    else if (r.pressureLimited)
        fill.AddRow({"Result", "Filled, at the machine's pressure limit"}, T::Warn);
    else
        fill.AddRow({"Result", "Filled"}, T::Pass);
    // This row is added beside the fill verdict and doesn't replace it, because the fill's results
    // still stand when packing was cancelled.
    if (r.cancelled) {
        fill.AddRow({"Packing", FormatText("cancelled at %.2f s (from injection start): these are the fill's results",
                                           r.packEndTime)},
                    T::Warn);
    }
    fill.AddRow({"Fill time", FormatText("%.3f s (target %.3g s)", r.fillDuration, in.fillTime)}, T::None);
    // The rate is the whole mesh volume over the target fill time, not the time the run took:
    // 12000 mm³ with a 1.5 s target gives 8000.0 mm³/s. The floor of 1e-9 s prevents a division by
    // zero.
    fill.AddRow({"Injection rate", FormatText("%.1f", m.quality.volume / std::max(in.fillTime, 1e-9)) + kMm3 + "/s"}, T::None);
    // The tone follows the solver's flag and not a comparison of the two printed numbers, which
    // are rounded differently.
    fill.AddRow({"Peak machine pressure",
                 FormatText("%.2f", r.peakInletPressure) + " MPa" + FormatText(" (limit %.0f MPa)", in.pressureLimit)},
                r.pressureLimited ? T::Warn : T::Pass);
    fill.AddRow({"Filled volume", FormatText("%.1f of %.1f", r.filledVolume, r.meshVolume) + kMm3}, T::None);
    // When packing ran to a result, the packing table reports the shot mass, so it appears here
    // only for a cancelled run that has one.
    if (r.cancelled && r.shotMass > 0.0)
        fill.AddRow({"Shot mass at the end of fill", FormatText("%.3f g", r.shotMass)}, T::None);
    fill.AddRow({"Peak shear rate", FormatText("%.0f 1/s (material guideline %.0f 1/s)", r.peakShearRate, in.shearLimit)},
                r.peakShearRate > in.shearLimit ? T::Warn : T::Pass);
    fill.AddRow({"Material", in.materialName}, T::None);
    // The note changes with the rows, since a thermal and an isothermal run rest on different
    // assumptions. Front, hottest melt and skin figures appear only for the thermal run.
    if (r.thermal) {
        fill.AddRow({"Melt temperature", FormatText("%.0f", in.meltTemp) + kDegC + " at the inlets"}, T::None);
        fill.AddRow({"Mould temperature", FormatText("%.0f", in.mouldTemp) + kDegC +
                                              FormatText(" (the melt sees %.1f", r.wallTemperature) + kDegC + " at the wall)"},
                    T::None);
        fill.AddRow({"Coldest melt arriving at the front", FormatText("%.1f", r.coldestFront) + kDegC}, T::None);
        fill.AddRow({"Hottest melt (shear heating)", FormatText("%.1f", r.hottestMelt) + kDegC}, T::None);
        fill.AddRow({"Thickest frozen skin at the end of fill", FormatText("%.3f mm", r.thickestSkin)}, T::None);
        fill.note =
            "3D Stokes flow of a shear-thinning melt (Cross-WLF) with its temperature carried by the flow, "
            "conducted and heated by shear. At the walls a sub-grid model (a thin boundary layer against the mould) "
            "sets the heat lost and grows the frozen skin, which narrows the flow. Latent heat and "
            "pressure-dependent viscosity are not modelled; the 1D feed beams stay at the melt temperature.";
    } else {
        fill.AddRow({"Melt temperature", FormatText("%.0f", in.meltTemp) + kDegC + " (held constant: isothermal fill)"},
                    T::None);
        fill.note =
            "3D Stokes flow of a shear-thinning melt (Cross-WLF at the melt temperature): no inertia, no cooling or "
            "frozen layer. Pressures run high when few elements span a wall (about 10% with 3 across).";
    }
    report.tables.push_back(fill);

    // The packing tables depend on r.packed alone, so a result without packing goes straight on to
    // the inlets.
    if (r.packed) {
        ReportTable pack = KeyValue("Pack & cool", "Packing, holding and cooling", 23);
        pack.AddRow({"Result", r.packMessage}, r.ejectable ? T::Pass : T::Warn);
        pack.AddRow({"Pack pressure", FormatText("%.1f MPa", r.packPressure)}, T::None);
        pack.AddRow({"Pressure held for", FormatText("%.2f s after the fill", r.holdDuration)}, T::None);
        pack.AddRow({"Gates sealed", r.gatesSealed ? FormatText("%.2f s (from injection start)", r.sealTime)
                                                   : std::string("not within the hold")},
                    r.gatesSealed ? T::Pass : T::Warn);
        // A full-shot mesh also holds the sprue and runners, so it gets two ejection rows: this
        // one for the parts, with a negative time meaning not reached, and the next for the whole
        // shot. A cavity-only mesh gets just the next one.
        if (m.fullShot)
            pack.AddRow({"Parts ejectable (their melt below the ejection temperature)",
                         in.ejectTime >= 0.0 ? FormatText("%.2f s (from injection start)", in.ejectTime)
                                             : std::string("not reached")},
                        in.ejectTime >= 0.0 ? T::Pass : T::Warn);
        pack.AddRow({m.fullShot ? "Whole shot below the ejection temperature (incl. sprue and runners)"
                                : "Ejectable (all melt below the ejection temperature)",
                     r.ejectable ? FormatText("%.2f s (from injection start)", r.ejectionTime) : std::string("not reached")},
                    r.ejectable ? T::Pass : T::Warn);
        pack.AddRow({"Shot mass at ejection", FormatText("%.3f g (%.3f g packed in after the fill)", r.shotMass, r.packedMass)},
                    T::None);
        pack.AddRow({"Volumetric shrinkage",
                     FormatText("%.2f%% mean, %.2f%% to %.2f%%", r.shrinkageMean, r.shrinkageMin, r.shrinkageMax)},
                    T::None);
        // An error over 1% warns, and a smaller one stays neutral instead of counting as a pass.
        pack.AddRow({"Mass check (gained vs in through the inlets)", FormatText("%.3f%%", r.massCheckError)},
                    r.massCheckError > 1.0 ? T::Warn : T::None);
        pack.AddRow({"Steps / solves", FormatText("%d / %d", r.packSteps, r.packSolves)}, T::None);
        pack.note =
            "Shrinkage is each node's volume loss cooled to room temperature, unloaded, from the mass it holds at the "
            "end (Tait pvT). The nozzle holds the pack pressure until the gates seal (the 1D gates of a cavity-only "
            "mesh freeze as cylinders of their own radius; with a full-shot mesh, once melt stops coming in), then "
            "drops to zero.";
        report.tables.push_back(pack);

        if (!r.regionSealTime.empty()) {
            ReportTable gates = Columns("Pack & cool", "Gate freeze", {"Inlet", "Sealed at"});
            const auto& regions = m.boundaryTags.regions;
            // Seal times share their index with the boundary regions. Vents and other kinds keep
            // their slot and are skipped, and the loop ends at the shorter list so that lists of
            // different length are never read past their end.
            for (size_t i = 0; i < regions.size() && i < r.regionSealTime.size(); ++i) {
                if (regions[i].kind != static_cast<uint8_t>(BoundaryTag::Inlet)) continue;
                const float v = r.regionSealTime[i];
                // A negative time marks an inlet that did not seal.
                if (v >= 0.0f)
                    gates.AddRow({regions[i].name, FormatText("%.2f s", v)}, T::None);
                else
                    gates.AddRow({regions[i].name, "not sealed"}, T::Warn);
            }
            report.tables.push_back(gates);
        }
    }

    ReportTable inlets = Columns("Fill", "Inlets", {"Inlet", "Flow", "Share", "Pressure at the inlet"});
    inlets.note = "At the end of fill.";
    const auto& regions = m.boundaryTags.regions;
    double S = 0.0;
    // Only positive inlet flows enter the sum, so melt running backwards at one inlet can't shrink
    // the total that the shares are measured against.
    for (size_t i = 0; i < regions.size() && i < r.regionInflow.size(); ++i)
        if (regions[i].kind == static_cast<uint8_t>(BoundaryTag::Inlet) && r.regionInflow[i] > 0.0f)
            S += r.regionInflow[i];
    bool starved = false;
    for (size_t i = 0; i < regions.size() && i < r.regionInflow.size(); ++i) {
        if (regions[i].kind != static_cast<uint8_t>(BoundaryTag::Inlet)) continue;
        const double q = r.regionInflow[i];
        // With a full shot, each inlet reads pressure entry 0; with cavities only, each reads the
        // entry of its own feed node. A negative index means no feed node: the pressure stays "-"
        // and the inlet is not flagged below.
        const int k = m.fullShot ? 0 : regions[i].feedNode;
        std::string p = "-";
        if (k >= 0 && size_t(k) < r.feedNodePressure.size()) p = FormatText("%.2f", r.feedNodePressure[k]) + " MPa";
        // A fed inlet that takes next to nothing beside the others: most likely its footprint.
        const bool low = S > 0.0 && q < 0.01 * S && k >= 0;
        // One low inlet is enough to extend the note after the loop. With flows of 60, 39.5 and
        // 0.5 the sum is 100, and the third falls below the limit of 1, so its row warns if it has
        // a feed node.
        starved = starved || low;
        inlets.AddRow({regions[i].name, FormatText("%.1f", q) + kMm3 + "/s", S > 0.0 ? FormatText("%.1f%%", q * 100.0 / S) : "-", p},
                      low ? T::Warn : T::None);
    }
    if (starved)
        inlets.note += " An inlet marked takes under 1% of the melt although the feed system reaches it: check its "
                       "footprint on the Boundary tab.";
    report.tables.push_back(inlets);

    // A full-shot mesh contains the channels as elements, so the beam table is made only for a
    // cavity mesh with a feed network.
    if (!m.fullShot && s.hasFeedNetwork) {
        ReportTable feed = Columns("Fill", "Feed system (1D beams)", {"Feed node", "Pressure"});
        feed.note = "At the end of fill. The sprue inlet is the machine nozzle.";
        const auto& nodes = s.feedNetwork.nodes;
        for (size_t i = 0; i < nodes.size() && i < r.feedNodePressure.size(); ++i) {
            const int kind = static_cast<int>(nodes[i].kind);
            // Nodes of these kinds are left out of the table, but i still advances over them,
            // which keeps names and pressures paired.
            if (kind == 7 || kind == 8 || kind == 9) continue;
            feed.AddRow({nodes[i].name, FormatText("%.2f", r.feedNodePressure[i]) + " MPa"}, T::None);
        }
        report.tables.push_back(feed);
    }

    ReportTable solver = KeyValue("Fill", "Solver");
    solver.AddRow({"Time steps", FormatText("%d", r.timeSteps)}, T::None);
    solver.AddRow({"Linear solves", FormatText("%d (FGMRES + AMG Schur preconditioner)", r.linearSolves)}, T::None);
    solver.AddRow({"Iterations per solve", FormatText("%.1f mean, %d max", r.meanIterations, r.maxSolveIterations)}, T::None);
    solver.AddRow({"Largest system", FormatText("%llu unknowns", static_cast<unsigned long long>(r.largestSystem))}, T::None);
    // The residual and the backflow below warn above fixed limits, 1e-4 and 2%; otherwise they are
    // plain figures without a verdict.
    solver.AddRow({"Worst residual", FormatText("%.1e", r.worstResidual)}, r.worstResidual > 1e-4 ? T::Warn : T::None);
    solver.AddRow({"Backflow at the front (dropped)", FormatText("%.2f%%", r.backflowPercent)},
                  r.backflowPercent > 2.0 ? T::Warn : T::None);
    solver.AddRow({"Time", FormatText("%.1f s (%.1f s in the linear solves)", r.totalSeconds, r.solveSeconds)}, T::None);
    report.tables.push_back(solver);

    // Without cautions there is no table at all, so an empty heading never shows.
    if (!r.cautions.empty()) {
        ReportTable c = Columns("Fill", "Cautions", {"Caution"});
        for (const std::string& text : r.cautions) c.AddRow({text}, T::Warn);
        report.tables.push_back(c);
    }
}

}  // namespace

// Returns the histogram bin, whose lower edge is inclusive: 12 passes the edges 5 and 10 but not
// 20 and gives bin 2, while exactly 5 gives bin 1. Anything below 5, including a negative angle or
// NaN, ends in bin 0, and 60 or more in bin 7. The result therefore always fits an array of eight.
int DihedralBin(double angle) {
    static const double kEdges[8] = {0, 5, 10, 20, 30, 40, 50, 60};
    int b = 0;
    while (b < 7 && kEdges[b + 1] <= angle) ++b;
    return b;
}

// Works from the state as it stands and runs no solver. Without a valid mesh hasResults is false,
// yet the mesh tables are still built from whatever the records hold. Status text and colour are
// passed through unchanged.
AnalysisReport BuildFlow3DReport(const PreviewState& s, const std::string& status, ReportColour colour) {
    using T = ReportTone;
    const VolumeMesh& m = s.volumeMesh;
    const TetMeshQuality& q = m.quality;
    AnalysisReport report;
    report.hasResults = m.IsValid();
    report.title = kFlow3DTitle;
    report.status = status;
    report.statusColour = colour;
    // Opens on the fill time when there is a flow result to show, otherwise on the bare mesh.
    report.view = s.flow3dResultValid ? kSimView3DFillTime : kSimView3DMesh;

    if (s.flow3dResultValid) AddFillTables(s, report);

    ReportTable vm = KeyValue("Mesh", "Volume mesh", kSimView3DMesh);
    vm.note = m.note;
    vm.AddRow({"Domain", m.fullShot ? "Full shot (sprue, runners, gates, parts)"
                                    : "Part cavities (feed system as a 1D beam network)"},
              T::None);
    vm.AddRow({"Elements (tetrahedra)", FormatText("%zu", q.tetCount)}, T::None);
    vm.AddRow({"Nodes", FormatText("%zu", q.nodeCount)}, T::None);
    vm.AddRow({"Boundary faces", FormatText("%zu", q.boundaryFaceCount)}, T::None);
    vm.AddRow({"Source surface", FormatText("%zu triangles", m.surfaceTriangles)}, T::None);
    // A thickness of zero or less stands for "not measured", which gets an explicit row. The two
    // derived rows further down are dropped instead when they have no positive value.
    if (m.thinWall > 0.0)
        vm.AddRow({"Thin wall (5th percentile by area)", FormatText("%.3g mm", m.thinWall)}, T::None);
    else
        vm.AddRow({"Thin wall", "not measured"}, T::Info);
    vm.AddRow({"Target edge length", FormatText("%.3g mm", m.edgeLength)}, T::None);
    vm.AddRow({"Mean edge length", FormatText("%.3g mm", q.meanEdgeLength)}, T::None);
    if (m.thinWallEdge > 0.0) vm.AddRow({"Edge at the thin wall", FormatText("%.3g mm", m.thinWallEdge)}, T::None);
    if (ElementsAcrossThinWall(m) > 0.0)
        vm.AddRow({"Elements across the thin wall", FormatText("%.1f", ElementsAcrossThinWall(m))}, T::None);
    vm.AddRow({"Surface envelope", FormatText("%.3g mm", m.envelope)}, T::None);
    report.tables.push_back(vm);

    ReportTable vol = Columns("Mesh", "Volume", {"Quantity", "Value", "Difference"});
    vol.note =
        "The mesh follows the surface to within the envelope and rounds sharp edges slightly, so about 1% less on a "
        "thin part is normal. More than a few percent means an open surface or a lost feature.";
    // The signed difference is printed, but the tone judges its size, so too much volume counts
    // like too little. A mesh of 970 mm³ against a surface of 1000 prints -3.000% and warns;
    // beyond 5% it fails.
    const double d = m.surfaceVolume > 0.0 ? (q.volume / m.surfaceVolume - 1.0) * 100.0 : 0.0;
    vol.AddRow({"Mesh volume", FormatText("%.2f", q.volume) + kMm3, FormatText("%+.3f%%", d)},
               std::abs(d) > 5.0 ? T::Fail : std::abs(d) > 2.0 ? T::Warn : T::Pass);
    vol.AddRow({"Source surface volume", FormatText("%.2f", m.surfaceVolume) + kMm3, ""}, T::None);
    // The volume from mould generation covers the whole shot, so it is compared only with a
    // full-shot mesh; a cavity mesh leaves out the feed channels and would look far too small. The
    // row gives no verdict.
    if (m.fullShot && s.shotVolume > 0.0)
        vol.AddRow({"Shot at Generate Mould", FormatText("%.2f", s.shotVolume) + kMm3,
                    FormatText("%+.3f%%", (q.volume / s.shotVolume - 1.0) * 100.0)},
                   T::None);
    report.tables.push_back(vol);

    ReportTable shape = KeyValue("Quality", "Element shape", kSimView3DMesh);
    shape.AddRow({"Smallest dihedral angle", FormatText("%.2f", q.minDihedralDeg) + kDeg}, T::None);
    shape.AddRow({"Largest dihedral angle", FormatText("%.2f", q.maxDihedralDeg) + kDeg}, T::None);
    // Both counts are cast before dividing, as integer division would give 0 for nearly any mesh.
    // The warning starts above 0.1%: 30 slivers in 20000 elements are 0.150% and warn, 10 are
    // 0.050% and pass.
    const double sliverShare = q.tetCount > 0 ? double(q.sliverCount) / double(q.tetCount) : 0.0;
    shape.AddRow({"Slivers (a dihedral under 5\u00b0)", FormatText("%zu (%.3f%%)", q.sliverCount, sliverShare * 100.0)},
                 q.tetCount > 0 && sliverShare > 0.001 ? T::Warn : T::Pass);
    // Unlike slivers, inverted elements have no tolerated share: a single one fails the row.
    shape.AddRow({"Inverted elements", FormatText("%zu", q.invertedCount)}, q.invertedCount > 0 ? T::Fail : T::Pass);
    report.tables.push_back(shape);

    ReportTable hist = Columns("Quality", "Smallest dihedral angle per element", {"Range", "Elements", "Share"});
    hist.note =
        "A regular tetrahedron's dihedral angle is 70.5\u00b0. Elements under about 10\u00b0 (slivers) slow and "
        "degrade the flow solve; a few are normal.";
    // The same edges as in DihedralBin, repeated here for the labels. Changing one list without
    // the other would print counts under the wrong range.
    static const double kEdges[8] = {0, 5, 10, 20, 30, 40, 50, 60};
    size_t bins[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (float a : m.tetMinDihedral) ++bins[DihedralBin(double(a))];
    // The last bin has no upper edge and is labelled "60° and up". Shares are taken of the mesh's
    // tetrahedron count, with 0 for an empty mesh. Only the first bin can warn, as it starts where
    // the sliver row does, under 5°.
    for (int b = 0; b < 8; ++b) {
        const std::string label = b < 7 ? FormatText("%g", kEdges[b]) + "\u2013" + FormatText("%g", kEdges[b + 1]) + kDeg
                                        : FormatText("%g", kEdges[7]) + kDeg + " and up";
        hist.AddRow({label, FormatText("%zu", bins[b]),
                     FormatText("%.2f%%", q.tetCount > 0 ? double(bins[b]) * 100.0 / double(q.tetCount) : 0.0)},
                    b == 0 && bins[0] > 0 ? T::Warn : T::None);
    }
    report.tables.push_back(hist);

    const VolumeBoundaryTags& tags = m.boundaryTags;
    // An untagged mesh has no conditions to list, so the whole Boundary tab is left out.
    if (tags.IsTagged()) {
        ReportTable bc = Columns("Boundary", "Boundary conditions", {"Condition", "Faces", "Area", "Share"});
        bc.view = kSimView3DMesh;
        // Shares are of the four tagged areas together, so they add up to 100% apart from
        // rounding.
        const double total = tags.tagArea[0] + tags.tagArea[1] + tags.tagArea[2] + tags.tagArea[3];
        // The rows run from inlet to wall for reading, not by tag value, so each entry carries the
        // tag that indexes the area and face count arrays.
        const struct {
            const char* name;
            int tag;
        } order[4] = {{"Inlet", 1}, {"Vent", 2}, {"Parting line", 3}, {"Wall", 0}};
        for (const auto& o : order) {
            const double area = tags.tagArea[o.tag];
            // Only the inlet row is judged: with no inlet faces the melt has no way into the mesh,
            // so zero is a failure. A mesh without vents or parting line faces draws no verdict
            // here.
            bc.AddRow({o.name, FormatText("%llu", static_cast<unsigned long long>(tags.tagFaceCount[o.tag])),
                       FormatText("%.2f", area) + kMm2, FormatText("%.2f%%", total > 0.0 ? area * 100.0 / total : 0.0)},
                      o.tag == 1 ? (tags.tagFaceCount[1] > 0 ? T::Pass : T::Fail) : T::None);
        }
        bc.note = m.fullShot ? "Full shot: the melt enters at the sprue's entry face. Walls are no-slip against the "
                               "mould; air escapes at the vents and along the parting line."
                             : "Cavities only: the melt enters at each gate mouth, fed by the 1D beam model of the "
                               "sprue, runners and gates. Walls are no-slip against the mould; air escapes at the "
                               "vents and along the parting line.";
        report.tables.push_back(bc);

        ReportTable rt = Columns("Boundary", "Inlets and vents",
                                 {"Region", "Condition", "Faces", "Area", "Gate / sprue section", "Centre (mm)",
                                  "Found by"});
        rt.note =
            "A gate mouth's area is the mesh faces the gate covers, so it runs a little under the gate's own section "
            "at coarse densities, and never over it.";
        for (const BoundaryRegion& r : tags.regions) {
            std::string foundBy;
            // A region listed with the wall kind is feed material that no feed reaches, so it is
            // shown as a caution and not as a working inlet or vent.
            const bool stray = r.kind == static_cast<uint8_t>(BoundaryTag::Wall);
            // The order matters: a region placed by position says so whatever its kind, and strays
            // are sorted out before the inlet and vent wording. Whatever remains is called a vent
            // mouth.
            if (r.fallback)
                foundBy = "position (footprint not found)";
            else if (stray)
                foundBy = "feed material no feed reaches";
            else if (r.kind == static_cast<uint8_t>(BoundaryTag::Inlet))
                foundBy = m.fullShot ? "sprue entry face" : "gate footprint";
            else
                foundBy = "vent mouth";
            // No faces fails a region even if it was also found by fallback, since a condition on
            // nothing has no effect. A nominal area of zero or less prints "-" in place of a
            // section.
            rt.AddRow({r.name, KindName(r.kind), FormatText("%llu", static_cast<unsigned long long>(r.faceCount)),
                       FormatText("%.3f", r.area) + kMm2, r.nominalArea > 0.0 ? FormatText("%.3f", r.nominalArea) + kMm2 : "-",
                       FormatText("%.1f, %.1f, %.1f", r.centroid[0], r.centroid[1], r.centroid[2]), foundBy},
                      r.faceCount == 0 ? T::Fail : r.fallback || stray ? T::Warn : T::Pass);
        }
        report.tables.push_back(rt);

        if (!tags.notes.empty()) {
            ReportTable c = Columns("Boundary", "Cautions", {"Caution"});
            for (const std::string& n : tags.notes) c.AddRow({n}, T::Warn);
            report.tables.push_back(c);
        }
    }

    // Pushed last, but it carries the Mesh tab's name and so belongs with the volume mesh tables.
    // These are the times stored with the mesh; the flow solver's time is in the Solver table.
    ReportTable time = KeyValue("Mesh", "Time");
    time.AddRow({"Meshing", FormatText("%.1f s", m.mesherSeconds)}, T::None);
    time.AddRow({"Total (worker start, file transfer)", FormatText("%.1f s", m.totalSeconds)}, T::None);
    report.tables.push_back(time);
    return report;
}
