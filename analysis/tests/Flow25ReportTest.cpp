/*
 * Checks the flow report as a reader would see it, by exact cell text and tone. Two fixtures feed
 * it: a steady feed solve without a usable midplane, and a complete packed fill built on top of
 * that one. Each test takes a fresh fixture, changes a few fields, builds the report and looks
 * rows up by tab, caption and first cell. The expected strings therefore pin the rounding, the
 * units and the thresholds as well as which tables exist.
 */
#include "analysis/Flow25Report.h"

#include <gtest/gtest.h>

#include "analysis/PreviewState.h"

namespace {

// The default caption matches a table without a caption, not just the first table of the tab. The
// pointer leads into the report, so the report must outlive it.
const ReportTable* Find(const AnalysisReport& r, const std::string& tab, const std::string& caption = "") {
    for (const ReportTable& t : r.tables) {
        if (t.tab == tab && t.caption == caption) return &t;
    }
    return nullptr;
}

// A null table passes through as a null row, so a lookup can be chained onto Find. An expected
// absence therefore holds both when the row is missing and when its whole table is.
const ReportRow* RowOf(const ReportTable* t, const std::string& first) {
    if (!t) return nullptr;
    for (const ReportRow& row : t->rows) {
        if (!row.cells.empty() && row.cells[0] == first) return &row;
    }
    return nullptr;
}

// The settings set the scales for the tones: 80 % of the 150 MPa limit is 120 MPa, and shear rates
// are judged against 1000 1/s. No notes, warnings or shot volume are given; tests that need them
// add them.
FlowReportInput Input() {
    FlowReportInput in;
    in.injectionName = "Generic PP";
    in.mouldName = "P20";
    in.targetFillTime = 1;
    in.meltTemp = 230;
    in.mouldTemp = 40;
    in.maxPressure = 150;
    in.packPercent = 80;
    in.noFlowTemp = 130;
    in.ejectionTemp = 95;
    in.shearGuideline = 1000;
    in.injectionRate = 2000;
    in.targetArea = 1.0;
    in.thermal = true;
    in.packing = true;
    return in;
}

// Feed: sprue 0 (nodes 0-1), gate 1 (nodes 1-2), vent 2 (nodes 3-4); part node 5.
PreviewState FedState() {
    // A midplane with a status but no triangles stands for a part that could not be meshed, and
    // flowResultValid is left alone, so the report has only the feed solve to show.
    PreviewState s;
    FeedNetwork& n = s.feedNetwork;
    n.nodes.resize(6);
    n.nodes[2].name = "Gate mouth";
    n.nodes[5].name = "Part 1";
    n.sprueInlet = 0;
    n.edges.resize(3);
    n.edges[0] = {0, 1, FeedEdgeType::Sprue, 50.0f, ChannelSection::Circle(4.0f), 0, "Sprue"};
    n.edges[1] = {1, 2, FeedEdgeType::Gate, 2.0f, ChannelSection::Rect(1.5f, 1.0f), 0, "Gate 1"};
    n.edges[2] = {3, 4, FeedEdgeType::Vent, 5.0f, ChannelSection::Rect(3.0f, 0.02f), 0, "Vent 1"};
    s.feedSolved = true;
    FeedNetworkResult& r = s.feedResult;
    r.ok = true;
    // An unconverged solve still gives numbers, but the table note must call them approximate.
    r.converged = false;
    r.inletPressureMPa = 12.345f;
    // A pressure of -1 marks a node the melt did not reach.
    r.nodePressureMPa = {12.345f, 3.0f, -1.0f, -1, -1, 0};
    // The sprue's flow is negative, against the direction of its edge; the report shows its size
    // only, 2.000 cm³/s.
    r.edgeFlow = {-2000.0f, 2000.0f, 0.0f};
    r.edgeShearRate = {800.0f, 1500.0f, 0.0f};
    r.edgeViscosity = {350.25f, 200.0f, 0.0f};
    r.edgePressureDropMPa = {9.345f, 3.0f, 0.0f};
    r.outletNodes = {2};
    r.outletFlows = {1500.0f};
    // The outlet belongs to no part, which the split table shows as a question mark.
    r.outletParts = {-1};
    Midplane m;
    m.name = "Part 1";
    m.status = "no footprint";
    s.midplanes.push_back(m);
    return s;
}

TEST(FlowReport, FeedSection) {
    // Circles print their diameter and rectangles both sides, each to two decimals; a section
    // without a shape gives a dash.
    EXPECT_EQ(FormatFeedSection(ChannelSection::Circle(4.0f)), "Ø4.00");
    EXPECT_EQ(FormatFeedSection(ChannelSection::Rect(1.5f, 1.0f)), "1.50 × 1.00");
    EXPECT_EQ(FormatFeedSection(ChannelSection()), "-");
}

TEST(FlowReport, NoMidplanesAndNoFill) {
    PreviewState s = FedState();
    FlowReportInput in = Input();
    // The boolean separates a fallback value from a derived one, which decides both the prefix of
    // the text and the tone of the row.
    in.notes = {{"Generic PP", "Conductivity", "generic 0.18", true}, {"P20", "Density", "from grade", false}};
    const RunStatusText status{"FEED 12.3 MPa (CHECK)", kStatusAmber};
    const AnalysisReport r = BuildFlowReport(s, &status, in);
    EXPECT_TRUE(r.hasResults);
    EXPECT_EQ(r.title, "Flow Analysis");
    EXPECT_EQ(r.status, status.label);
    EXPECT_EQ(r.statusColour, kStatusAmber);
    // The view follows how far the run got: 5 with only a feed solve, 6 once a midplane has
    // triangles, 7 with a valid fill.
    EXPECT_EQ(r.view, 5);
    EXPECT_EQ(r.TabNames(), (std::vector<std::string>{"Summary", "Feed system", "Mesh", "Process", "Materials"}));
    const ReportTable* summary = Find(r, "Summary");
    ASSERT_TRUE(summary);
    ASSERT_EQ(summary->rows.size(), 1u);
    // With no fill to summarise, the steady feed pressure is the only row. As a float, 12.345 lies
    // slightly above its decimal value, so two decimals give 12.35.
    EXPECT_EQ(summary->rows[0].cells, (std::vector<std::string>{"Feed pressure (steady)", "12.35 MPa"}));

    const ReportTable* edges = Find(r, "Feed system", "Steady solve at melt temperature");
    ASSERT_TRUE(edges);
    EXPECT_EQ(edges->note, "Inlet pressure 12.35 MPa with the parts as open ends (approximate: not fully converged).");
    ASSERT_EQ(edges->rows.size(), 2u);  // the vent is left out
    // The viscosity 350.25 is exact in binary and lies halfway between two printed values;
    // rounding to even gives 350.2.
    EXPECT_EQ(edges->rows[0].cells,
              (std::vector<std::string>{"Sprue", "sprue", "50.0", "Ø4.00", "2.000", "800", "350.2", "9.345"}));
    EXPECT_EQ(edges->rows[0].tone, ReportTone::None);
    EXPECT_EQ(edges->rows[1].cells[4], "2.000");
    EXPECT_EQ(edges->rows[1].tone, ReportTone::Warn);  // 1500/s over the guideline
    // Node 2 is already at -1, so with node 1 there too the gate lies wholly outside the melt.
    // Only the new report sees this change; the checks further down go back to r, which was built
    // before it.
    s.feedResult.nodePressureMPa[1] = -1.0f;
    const AnalysisReport unreached = BuildFlowReport(s, &status, in);
    const ReportRow* gate = RowOf(Find(unreached, "Feed system", "Steady solve at melt temperature"), "Gate 1");
    ASSERT_TRUE(gate);
    // Length and section are geometry and stay; the solved values give way to "not reached" and
    // dashes, although the result still holds numbers for this edge.
    EXPECT_EQ(gate->cells,
              (std::vector<std::string>{"Gate 1", "gate", "2.0", "1.50 × 1.00", "not reached", "-", "-", "-"}));
    EXPECT_EQ(gate->tone, ReportTone::Fail);

    const ReportTable* split = Find(r, "Feed system", "Melt split (steady, parts empty)");
    ASSERT_TRUE(split);
    // The share is 1500 of the 2000 mm³/s fed in, not of the listed outlet flows, which would make
    // it 100 %.
    EXPECT_EQ(split->rows[0].cells, (std::vector<std::string>{"Gate mouth", "?", "75.0%"}));

    const ReportTable* mesh = Find(r, "Mesh", "Part midplanes");
    ASSERT_TRUE(mesh);
    // The midplane's status becomes the reason in the second cell, and the mesh figures stay empty
    // instead of showing zeros.
    EXPECT_EQ(mesh->rows[0].cells,
              (std::vector<std::string>{"Part 1", "not built: no footprint", "", "", "", "", "", ""}));
    EXPECT_EQ(mesh->rows[0].tone, ReportTone::Fail);

    const ReportTable* mats = Find(r, "Materials", "Derived and fallback material values");
    ASSERT_TRUE(mats);
    EXPECT_EQ(mats->rows[0].cells, (std::vector<std::string>{"Generic PP", "Conductivity", "FALLBACK: generic 0.18"}));
    EXPECT_EQ(mats->rows[0].tone, ReportTone::Warn);
    EXPECT_EQ(mats->rows[1].cells[2], "Derived: from grade");
    EXPECT_EQ(mats->rows[1].tone, ReportTone::Info);

    // Without a status row and without a feed solve: an empty Summary, grey colour.
    s.feedSolved = false;
    // This input has no notes and the feed is no longer solved, so the Materials and Feed system
    // tabs go. The Summary table stays even without rows.
    const AnalysisReport bare = BuildFlowReport(s, nullptr, Input());
    EXPECT_EQ(bare.status, "");
    EXPECT_EQ(bare.statusColour, ReportColour());
    EXPECT_TRUE(Find(bare, "Summary")->rows.empty());
    EXPECT_EQ(bare.TabNames(), (std::vector<std::string>{"Summary", "Mesh", "Process"}));
}

// A valid packed fill of one part on a built midplane.
PreviewState ValidState() {
    // Starting from the feed fixture keeps its network and steady solve, so the Feed system tab
    // appears beside the fill tables. The midplane gains triangles here, which turns it from
    // failed into built.
    PreviewState s = FedState();
    s.midplanes[0].triangles = {{0, 1, 2}};
    s.midplanes[0].triangleCount = 1;
    s.midplanes[0].maxTriangleArea = 0.98765f;
    s.midplanes[0].meanQuality = 0.91f;
    s.midplanes[0].minThickness = 1.5f;
    s.midplanes[0].meanThickness = 2.0f;
    s.midplanes[0].maxThickness = 2.5f;
    s.midplanes[0].partVolume = 1000;
    s.midplanes[0].midplaneVolume = 1000;  // the projected sheet fits; the model is 6 % over
    s.midplanes[0].modelVolume = 1060;
    s.flowResultValid = true;
    FlowResult& r = s.flowResult;
    r.valid = r.filled = true;
    r.thermal = true;
    r.packed = true;
    r.minFrontTemperatureC = 200;
    r.maxFrontTemperatureC = 229.6f;
    // 119 MPa is just under 80 % of the 150 MPa limit, so a small edit takes it across the warning
    // threshold.
    r.peakPressureMPa = 119;
    r.switchOverPressureMPa = 100;
    r.switchOverTime = 0.98f;
    // Together with the hold time this fixes the end of the hold at 1.0 + 3.456 = 4.456 s, the
    // time that gate freezing is compared with.
    r.fillTime = 1.0f;
    r.holdTime = 3.456f;
    r.packPressureMPa = 80;
    r.feedEdges.resize(3);
    r.feedEdges[1].inMeltPath = 1;
    r.feedEdges[1].maxShearRate = 900;
    r.feedEdges[1].maxFrozenPercent = 40;
    // A negative freeze time means the gate did not freeze, which the gate table words as "still
    // open".
    r.feedEdges[1].freezeTime = -1;
    r.parts.resize(1);
    FlowPartResult& p = r.parts[0];
    p.name = "Part 1";
    p.fed = true;
    p.minFillTime = 0.1f;
    p.maxFillTime = 0.95f;
    p.filledPercent = 100;
    p.minFrontTemperatureC = 200;
    // The spread of 5.5 - 2.0 = 3.5 points is wide enough to warn by itself, although the maximum
    // is moderate.
    p.shrinkagePercents = {2.0f, 5.5f};
    p.minShrinkagePercent = 2.0f;
    p.maxShrinkagePercent = 5.5f;
    p.meanShrinkagePercent = 3.75f;
    s.warpage.status = 1;
    s.warpage.parts.resize(1);
    WarpagePart& w = s.warpage.parts[0];
    w.partIndex = 0;
    w.ok = true;
    w.sizeBefore = {100, 0, 50};
    w.sizeAfter = {99, 0, 49.5f};
    w.maxWarp = 0.2f;
    w.maxWarpPoint = {0.04f, -0.03f, 12.0f};
    return s;
}

TEST(FlowReport, ValidPackedRunTablesAndTones) {
    PreviewState s = ValidState();
    FlowReportInput in = Input();
    in.warnings = {"Cold front"};
    const AnalysisReport r = BuildFlowReport(s, nullptr, in);
    EXPECT_EQ(r.view, 7);
    // There is no Defects tab because the fixture has no flow features, and no Materials tab
    // because the input has no notes.
    EXPECT_EQ(r.TabNames(), (std::vector<std::string>{"Summary", "Fill", "Packing", "Warpage", "Feed system", "Mesh",
                                                      "Process"}));
    const ReportTable* summary = Find(r, "Summary");
    EXPECT_EQ(RowOf(summary, "Filled")->cells[1], "100% of the shot");
    EXPECT_EQ(RowOf(summary, "Filled")->tone, ReportTone::Pass);
    // An undisturbed fill leaves this row out; it appears when the pressure limit has slowed the
    // filling.
    EXPECT_FALSE(RowOf(summary, "Fill time"));
    EXPECT_EQ(RowOf(summary, "Peak injection pressure")->cells[1], "119.0 MPa  (79% of the 150 MPa limit)");
    EXPECT_EQ(RowOf(summary, "Peak injection pressure")->tone, ReportTone::Pass);
    // Both ends are rounded to whole degrees, so 229.6 reads as 230.
    EXPECT_EQ(RowOf(summary, "Melt front temperature")->cells[1], "200–230°C");
    EXPECT_EQ(RowOf(summary, "Melt front temperature")->tone, ReportTone::None);
    EXPECT_EQ(RowOf(summary, "Ejectable at")->cells[1], "not within 0 s");
    EXPECT_EQ(RowOf(summary, "Ejectable at")->tone, ReportTone::Warn);
    // The model is 6 % over its part: a poor fit, so the feature counts are not to be trusted.
    EXPECT_EQ(RowOf(summary, "Air traps")->cells[1], "0  (unreliable: the thin-wall model does not fit this part)");
    EXPECT_EQ(RowOf(summary, "Air traps")->tone, ReportTone::Warn);
    ASSERT_TRUE(Find(r, "Summary", "Cautions"));
    EXPECT_EQ(Find(r, "Summary", "Cautions")->rows[0].tone, ReportTone::Warn);

    EXPECT_EQ(RowOf(Find(r, "Packing", "Parts"), "Part 1")->tone, ReportTone::Warn);  // range 3.5
    EXPECT_EQ(RowOf(Find(r, "Packing", "Parts"), "Part 1")->cells[3], "2.0–5.5%");
    EXPECT_EQ(RowOf(Find(r, "Packing", "Pack and hold"), "Gates sealed")->tone, ReportTone::Info);

    const ReportRow* warp = RowOf(Find(r, "Warpage"), "Part 1");
    ASSERT_TRUE(warp);
    // The point is (0.04, -0.03, 12): a small negative coordinate must round to 0.0 and not to
    // -0.0.
    EXPECT_EQ(warp->cells[6], "0.0, 0.0, 12.0");
    EXPECT_EQ(warp->tone, ReportTone::Pass);  // 0.2 < 0.3

    const ReportRow* gate = RowOf(Find(r, "Feed system", "Gates during the fill"), "Gate 1");
    ASSERT_TRUE(gate);
    // The fill's own peak shear rate of 900 is below the guideline, so the gate passes here even
    // though the steady solve puts it at 1500 and warns.
    EXPECT_EQ(gate->cells, (std::vector<std::string>{"Gate 1", "gate", "900", "40%", "still open"}));
    EXPECT_EQ(gate->tone, ReportTone::Pass);

    const ReportRow* mesh = RowOf(Find(r, "Mesh", "Part midplanes"), "Part 1");
    // The +6.0% is the model volume against the part, (1060 - 1000) / 1000.
    EXPECT_EQ(mesh->cells, (std::vector<std::string>{"Part 1", "1", "0.988", "0.91", "1.50–2.50", "2.00", "+6.0%",
                                                     "0.0%"}));
    EXPECT_EQ(mesh->tone, ReportTone::Warn);

    const ReportTable* process = Find(r, "Process");
    // The gates never froze: the hold ended at its cap.
    EXPECT_EQ(RowOf(process, "Hold time")->cells[1], "3.46 s (the gates did not freeze: the hold reached its 60 s cap)");
    // The pressure at the switchover, 100 MPa, is the base of the percentage, not the peak of 119.
    EXPECT_EQ(RowOf(process, "Pack pressure")->cells[1], "80% of the fill's = 80.0 MPa");
    EXPECT_EQ(RowOf(process, "Model")->cells[1], "thermal (frozen layer), pack and cool");
    EXPECT_EQ(RowOf(process, "Midplane triangle area")->cells[1], "1 mm²");
    // The rate is taken from the fill result, which the fixture leaves unset, and not from the
    // 2000 mm³/s of the input.
    EXPECT_EQ(RowOf(process, "Injection rate")->cells[1], "0.00 cm³/s (flow model volume / target fill time)");
}

TEST(FlowReport, EdgeCasesGrouped) {
    // One row of the table below: edit changes a fresh valid run, and check sees only the finished
    // report. Since the unedited run is covered by the test above, a difference in the report
    // comes from the edit.
    struct Case {
        const char* what;
        std::function<void(PreviewState&, FlowReportInput&)> edit;
        std::function<void(const AnalysisReport&)> check;
    };
    const std::vector<Case> cases = {
        {"short shot",
         [](PreviewState& s, FlowReportInput&) {
             // Without a fill series the last frame supplies the percentage of the whole shot,
             // while the part's row is judged by its own 99.4 %.
             s.flowResult.filled = false;
             s.flowResult.frames.resize(2);
             s.flowResult.frames[1].fillFraction = 0.873f;
             s.flowResult.parts[0].filledPercent = 99.4f;
         },
         [](const AnalysisReport& r) {
             EXPECT_EQ(RowOf(Find(r, "Summary"), "Filled")->cells[1], "87.3% of the shot");
             EXPECT_EQ(RowOf(Find(r, "Summary"), "Filled")->tone, ReportTone::Fail);
             EXPECT_EQ(RowOf(Find(r, "Fill"), "Part 1")->tone, ReportTone::Fail);
         }},
        {"short shot past the last frame",
         [](PreviewState& s, FlowReportInput&) {
             // The frames are thinned: the last step, which the card shows too, filled more.
             s.flowResult.filled = false;
             s.flowResult.frames.resize(2);
             s.flowResult.frames[1].fillFraction = 0.984f;
             // The last value of the series takes precedence over the last frame, so 0.996 is
             // reported and not 0.984.
             s.flowResult.seriesFillFraction = {0.5f, 0.996f};
         },
         [](const AnalysisReport& r) {
             EXPECT_EQ(RowOf(Find(r, "Summary"), "Filled")->cells[1], "99.6% of the shot");
         }},
        {"short shot a hair from full",
         [](PreviewState& s, FlowReportInput&) {
             s.flowResult.filled = false;
             // 99.97 % would round to 100.0, which would contradict the failed tone, so a short
             // shot is shown as at most 99.9 %.
             s.flowResult.seriesFillFraction = {0.5f, 0.9997f};
         },
         [](const AnalysisReport& r) {
             EXPECT_EQ(RowOf(Find(r, "Summary"), "Filled")->cells[1], "99.9% of the shot");
             EXPECT_EQ(RowOf(Find(r, "Summary"), "Filled")->tone, ReportTone::Fail);
         }},
        {"pressure limited",
         [](PreviewState& s, FlowReportInput&) { s.flowResult.pressureLimited = true; },
         [](const AnalysisReport& r) {
             // The limit flag outweighs the numbers: the time warns although it equals its target,
             // and the pressure fails although 119 MPa is below 80 % of the limit.
             EXPECT_EQ(RowOf(Find(r, "Summary"), "Fill time")->cells[1], "1.000 s  (target 1.00 s)");
             EXPECT_EQ(RowOf(Find(r, "Summary"), "Fill time")->tone, ReportTone::Warn);
             EXPECT_EQ(RowOf(Find(r, "Summary"), "Peak injection pressure")->tone, ReportTone::Fail);
         }},
        {"peak above 80 %", [](PreviewState& s, FlowReportInput&) { s.flowResult.peakPressureMPa = 121; },
         [](const AnalysisReport& r) {
             // 121 of 150 MPa is 80.7 %, just past the threshold that the fixture's 119 stays
             // under.
             EXPECT_EQ(RowOf(Find(r, "Summary"), "Peak injection pressure")->tone, ReportTone::Warn);
         }},
        {"isothermal",
         [](PreviewState& s, FlowReportInput& in) {
             s.flowResult.thermal = false;
             // Frozen shares are present on purpose: an isothermal run must print dashes even when
             // the arrays hold numbers.
             s.flowResult.parts[0].frozenPercents = {10, 20};
             in.thermal = false;
         },
         [](const AnalysisReport& r) {
             EXPECT_FALSE(RowOf(Find(r, "Summary"), "Melt front temperature"));
             const ReportRow* row = RowOf(Find(r, "Fill"), "Part 1");
             EXPECT_EQ(row->cells[5], "-");
             EXPECT_EQ(row->cells[6], "-");
             EXPECT_EQ(RowOf(Find(r, "Feed system", "Gates during the fill"), "Gate 1")->cells[3], "-");
             EXPECT_FALSE(RowOf(Find(r, "Process"), "Wall contact temperature"));
         }},
        {"no pack and cool",
         [](PreviewState& s, FlowReportInput& in) {
             // The result and the input each carry the choice, so both are switched off, and the
             // warpage that depends on packing is cleared with them.
             s.flowResult.packed = false;
             s.warpage = WarpageResult();
             in.packing = false;
         },
         [](const AnalysisReport& r) {
             EXPECT_FALSE(Find(r, "Packing", "Parts"));
             EXPECT_FALSE(RowOf(Find(r, "Summary"), "Part mass"));
             EXPECT_FALSE(RowOf(Find(r, "Process"), "Hold time"));
             // Without a cooling phase nobody can say whether the gate stayed open, so the cell is
             // a dash and not "still open".
             EXPECT_EQ(RowOf(Find(r, "Feed system", "Gates during the fill"), "Gate 1")->cells[4], "-");
         }},
        {"shrinkage 5.0 to 7.5 passes",
         [](PreviewState& s, FlowReportInput&) {
             // A spread of 2.5 points passes where the fixture's 3.5 warns, and a maximum of 7.5 %
             // is still accepted.
             s.flowResult.parts[0].minShrinkagePercent = 5.0f;
             s.flowResult.parts[0].maxShrinkagePercent = 7.5f;
         },
         [](const AnalysisReport& r) { EXPECT_EQ(RowOf(Find(r, "Packing", "Parts"), "Part 1")->tone, ReportTone::Pass); }},
        {"shrinkage max 8.1 warns",
         [](PreviewState& s, FlowReportInput&) {
             // The spread is only 1.1 points here, so the warning comes from the maximum of 8.1 %
             // alone.
             s.flowResult.parts[0].minShrinkagePercent = 7.0f;
             s.flowResult.parts[0].maxShrinkagePercent = 8.1f;
         },
         [](const AnalysisReport& r) { EXPECT_EQ(RowOf(Find(r, "Packing", "Parts"), "Part 1")->tone, ReportTone::Warn); }},
        {"cancelled with midplanes",
         [](PreviewState& s, FlowReportInput&) { s.flowResultValid = false; },
         [](const AnalysisReport& r) {
             // The old fill numbers are still in the state, but the validity flag decides: the
             // view drops back to the midplanes and the summary to the feed pressure.
             EXPECT_EQ(r.view, 6);
             ASSERT_EQ(Find(r, "Summary")->rows.size(), 1u);
             EXPECT_EQ(Find(r, "Summary")->rows[0].cells[0], "Feed pressure (steady)");
             EXPECT_FALSE(Find(r, "Fill"));
         }},
        {"defects",
         [](PreviewState& s, FlowReportInput&) {
             WeldLine w;
             w.part = 0;
             w.isWeld = true;
             w.hasTemperature = true;
             w.frontTemperature = 205;
             w.length = 12.34f;
             w.meetTime = 0.5f;
             w.maxAngleDeg = 150;
             s.flowFeatures.weldLines = {w};
             AirTrap a;
             // Only one part exists, so index 3 has no name to show and the row must print a
             // question mark instead of reading past the list.
             a.part = 3;
             a.volume = 1.234f;
             s.flowFeatures.airTraps = {a};
             LastFillPoint p;
             p.part = 0;
             // The three points cover the three wordings: a vent 12.4 mm away, no vent distance at
             // all (-1), and a point inside a vent. The last keeps its 12.4 mm distance, which
             // shows that being inside is decisive.
             p.ventDistance = 12.4f;
             LastFillPoint q = p;
             q.ventDistance = -1;
             LastFillPoint v = p;
             v.insideVent = true;
             s.flowFeatures.lastFillPoints = {p, q, v};
         },
         [](const AnalysisReport& r) {
             const ReportTable* welds = Find(r, "Defects", "Weld and meld lines");
             ASSERT_TRUE(welds);
             EXPECT_EQ(welds->rows[0].cells, (std::vector<std::string>{"Part 1", "weld", "12.3", "0.0, 0.0, 0.0",
                                                                       "0.500", "150°", "205°C"}));
             EXPECT_EQ(welds->rows[0].tone, ReportTone::Warn);
             EXPECT_EQ(Find(r, "Defects", "Air traps")->rows[0].cells[0], "?");
             const ReportTable* last = Find(r, "Defects", "Last to fill (where the air leaves)");
             EXPECT_EQ(last->rows[0].cells[3], "no vent within reach (nearest 12 mm)");
             EXPECT_EQ(last->rows[1].cells[3], "add a vent here");
             EXPECT_EQ(last->rows[2].cells[3], "vented");
             EXPECT_EQ(last->rows[2].tone, ReportTone::Pass);
             EXPECT_EQ(RowOf(Find(r, "Summary"), "Air traps")->tone, ReportTone::Warn);
         }},
        {"second part not reached",
         [](PreviewState& s, FlowReportInput&) {
             FlowResult& r = s.flowResult;
             // The melt holds 500 + 1000 = 1500 mm³. The part without melt adds its model volume
             // of 2500 to the total, giving 1500 / 4000 = 37.5 %, and the row fails although the
             // result itself still says filled.
             r.feedVolume = 500;
             r.partVolume = 1000;
             r.parts.resize(2);
             r.parts[1].name = "Part 2";
             s.midplanes.push_back(s.midplanes[0]);
             s.midplanes[1].name = "Part 2";
             s.midplanes[1].modelVolume = 2500;  // 1500 of 4000 reached
         },
         [](const AnalysisReport& r) {
             const ReportRow* filled = RowOf(Find(r, "Summary"), "Filled");
             EXPECT_EQ(filled->cells[1], "37.5% of the shot  (Part 2 not reached)");
             EXPECT_EQ(filled->tone, ReportTone::Fail);
             EXPECT_EQ(RowOf(Find(r, "Fill"), "Part 2")->cells[1], "not reached");
         }},
        {"three parts not reached",
         [](PreviewState& s, FlowReportInput&) {
             FlowResult& r = s.flowResult;
             // The three new parts have no midplanes and so no volume to lower the share; the 99.9
             // % cap still keeps it from reading as full. Three parts are counted, where a single
             // one is named.
             r.parts.resize(4);
             for (size_t p = 1; p < 4; ++p) r.parts[p].name = "Part " + std::to_string(p + 1);
         },
         [](const AnalysisReport& r) {
             EXPECT_EQ(RowOf(Find(r, "Summary"), "Filled")->cells[1], "99.9% of the shot  (3 parts not reached)");
         }},
        {"limit acted after the switchover",
         [](PreviewState& s, FlowReportInput&) {
             FlowResult& r = s.flowResult;
             r.pressureLimited = true;
             // The 16.4 MPa must not hide the fill peak of 150. The limit took hold at 0.99 s,
             // later than the switchover at 0.98 s, which adds the "after V/P" to the text.
             r.peakPressureMPa = 16.4f;
             r.fillPeakPressureMPa = 150.0f;
             r.pressureLimitedFrom = 0.99f;
         },
         [](const AnalysisReport& r) {
             const ReportRow* peak = RowOf(Find(r, "Summary"), "Peak injection pressure");
             EXPECT_EQ(peak->cells[1], "150.0 MPa  (100% of the 150 MPa limit, held from 0.990 s after V/P)");
             EXPECT_EQ(peak->tone, ReportTone::Fail);
         }},
        {"limit from the start",
         [](PreviewState& s, FlowReportInput&) {
             FlowResult& r = s.flowResult;
             r.pressureLimited = true;
             r.peakPressureMPa = r.fillPeakPressureMPa = 150.0f;
             r.pressureLimitedFrom = 0.0f;
         },
         [](const AnalysisReport& r) {
             // A limit that holds from time zero is before the switchover, so the text ends at the
             // time.
             EXPECT_EQ(RowOf(Find(r, "Summary"), "Peak injection pressure")->cells[1],
                       "150.0 MPa  (100% of the 150 MPa limit, held from 0.000 s)");
         }},
        {"late peak without the limit",
         [](PreviewState& s, FlowReportInput&) { s.flowResult.fillPeakPressureMPa = 130.0f; },
         [](const AnalysisReport& r) {
             const ReportRow* peak = RowOf(Find(r, "Summary"), "Peak injection pressure");
             // 130 / 150 rounds to 87 %: the fill peak replaces the lower 119, and it warns
             // without failing because the limit did not act.
             EXPECT_EQ(peak->cells[1], "130.0 MPa  (87% of the 150 MPa limit)");
             EXPECT_EQ(peak->tone, ReportTone::Warn);
         }},
        {"volumes name their source",
         [](PreviewState& s, FlowReportInput& in) {
             // The volumes differ on purpose, so a row that used the wrong source would show a
             // wrong number. Feed and midplanes give 795 + 4766 = 5561 mm³, which a target time of
             // 1 s turns into the flow rate; the generated body gives 4679 in the same way.
             s.flowResult.feedVolume = 795;
             s.flowResult.partVolume = 4766;
             s.flowResult.flowRate = 5561;
             s.midplanes[0].partVolume = 3788;
             in.shotVolume = 4679;
             in.injectionRate = 4679;
         },
         [](const AnalysisReport& r) {
             const ReportTable* p = Find(r, "Process");
             EXPECT_EQ(RowOf(p, "Shot (feed + cavities)")->cells[1],
                       "0.795 + 4.766 cm³ (flow model: channels + midplanes)");
             EXPECT_EQ(RowOf(p, "Parts (solid models)")->cells[1], "3.788 cm³");
             EXPECT_EQ(RowOf(p, "Shot body (generated)")->cells[1], "4.679 cm³");
             EXPECT_EQ(RowOf(p, "Injection rate")->cells[1], "5.56 cm³/s (flow model volume / target fill time)");
             EXPECT_EQ(RowOf(p, "Steady feed solve rate")->cells[1], "4.68 cm³/s (shot body / target fill time)");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PreviewState s = ValidState();
        FlowReportInput in = Input();
        c.edit(s, in);
        // The report is a temporary that lives until check returns, so the row pointers taken
        // inside a check stay valid for as long as they are used.
        c.check(BuildFlowReport(s, nullptr, in));
    }
}

}  // namespace

namespace {

// "(until the gates froze)" only when they froze while the pressure was on.
TEST(FlowReport, HoldTimeSaysWhatEndedTheHold) {
    // The wording depends on when the gates froze relative to the end of the hold, not just on
    // whether they did. A freeze exactly at 4.456 s counts as ending the hold; one at 9 s comes
    // after it and gets the same text as no freeze.
    struct Case {
        bool frozen;
        float freezeTime;  // absolute, s; the fill ends at 1.0 and the hold lasts 3.456 s
        const char* expected;
    };
    const Case cases[] = {
        {false, -1.0f, "3.46 s (the gates did not freeze: the hold reached its 60 s cap)"},
        {true, 4.456f, "3.46 s (until the gates froze)"},
        {true, 9.0f, "3.46 s (the gates did not freeze: the hold reached its 60 s cap)"},  // sealed while cooling
    };
    for (const Case& c : cases) {
        PreviewState s = ValidState();
        s.flowResult.gatesFrozen = c.frozen;
        s.flowResult.gateFreezeTime = c.freezeTime;
        const AnalysisReport r = BuildFlowReport(s, nullptr, Input());
        EXPECT_EQ(RowOf(Find(r, "Process"), "Hold time")->cells[1], c.expected) << c.freezeTime;
    }
}

// The flow-feature counts of a part the thin-wall model does not fit say they are unreliable.
TEST(FlowReport, FeatureCountsOfAThickPartAreUnreliable) {
    // The two criteria are tried one at a time: a mean gap of at most a tenth of the smaller
    // footprint side, here 4 mm, and a model volume close to the part's, where 4 % over is
    // accepted and 6 % is not.
    struct Case {
        const char* what;
        float meanGap;      // on a 100 × 40 footprint
        double modelVolume; // against a part of 1000
        bool reliable;
    };
    const Case cases[] = {
        {"thin and fitting", 3.9f, 1040, true},
        {"mean gap above a tenth of the 40 mm width", 4.1f, 1000, false},
        {"model 6 % over the part", 2.0f, 1060, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PreviewState s = ValidState();
        Midplane& m = s.midplanes[0];
        // Three nodes suffice to span the footprint, 100 along x and 40 along z. The reference m
        // edits the midplane inside the state, so the report sees these values.
        m.nodes = {{0, 0, 0}, {100, 0, 0}, {100, 0, 40}};
        m.meanThickness = c.meanGap;
        m.modelVolume = c.modelVolume;
        // The counts are set without any line entries, so the summary has to take its numbers from
        // these fields and not from the length of a list.
        s.flowFeatures.weldCount = 465;
        s.flowFeatures.meldCount = 473;
        const AnalysisReport r = BuildFlowReport(s, nullptr, Input());
        const ReportRow* lines = RowOf(Find(r, "Summary"), "Weld / meld lines");
        const std::string suffix = "  (unreliable: the thin-wall model does not fit this part)";
        EXPECT_EQ(lines->cells[1], c.reliable ? "465 / 473" : "465 / 473" + suffix);
        EXPECT_EQ(lines->tone, c.reliable ? ReportTone::None : ReportTone::Warn);
        // The report's wording and the public check must agree on the same midplane, or the text
        // and other users of the check would judge one part differently.
        EXPECT_EQ(ThinWallModelFits(m), c.reliable);
    }
}

}  // namespace
