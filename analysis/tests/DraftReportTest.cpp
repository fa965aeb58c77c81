/*
 * Checks the text and tones of the tables that BuildDraftReport makes from a draft cache. Most
 * caches are assembled by hand from a few triangles with chosen angles, so areas, percentages and
 * centres can be worked out on paper; one test takes a real shot through PreviewState. The facets
 * are first passed to SummarizeDraftCheck, and that summary goes into the report together with the
 * same settings. Cells are compared as exact strings, so a change in rounding, units or the minus
 * sign shows up here.
 */
#include "analysis/DraftReport.h"

#include <cmath>

#include <gtest/gtest.h>

#include "analysis/PreviewState.h"
#include "analysis/tests/DraftShapes.h"

namespace {

// A cache from explicit triangles (flat normals up) and their facets, keys 1..n.
struct CacheBuilder {
    DraftDataCache cache;
    // Takes the nine corner coordinates of one triangle; angle and half are stored as given and
    // not derived from the geometry. Each call adds three vertices of its own, so neighbouring
    // triangles share positions but no indices.
    void Add(std::array<float, 9> p, float angle, int half) {
        const uint32_t base = uint32_t(cache.vertices.size() / 6);
        for (int k = 0; k < 3; ++k) cache.vertices.insert(cache.vertices.end(), {p[3 * k], p[3 * k + 1], p[3 * k + 2], 0, 1, 0});
        cache.triangles.insert(cache.triangles.end(), {base, base + 1, base + 2});
        // The area uses x and z alone, which is right as long as the three corners have the same
        // y. Corners (0, 0), (2, 0) and (0, 2) give 2 mm².
        const double ux = p[3] - p[0], uz = p[5] - p[2], vx = p[6] - p[0], vz = p[8] - p[2];
        const float area = float(0.5 * std::fabs(ux * vz - uz * vx));
        // The key is computed after the indices were added, so the first triangle gets key 1 and
        // the key leads back to its corners.
        cache.facets.push_back({angle, area, int32_t(cache.triangles.size() / 3), half});
    }
};

// Fail below 0.5°, warn below 2°, back-draft beyond 0.1°, and a gate of 3 % of the surface area.
DraftCheckSettings Defaults() { return DraftSettingsFromCard(0.5, 2.0, 0.1, true, 3.0); }

// Finds a table by its tab name, or returns null if the report has none, which is how the tests
// see that a tab was left out. The pointer refers into the report and must not outlive it.
const ReportTable* Table(const AnalysisReport& r, const std::string& tab) {
    for (const ReportTable& t : r.tables)
        if (t.tab == tab) return &t;
    return nullptr;
}

TEST(DraftReport, AreasJoinAtAVertexButNeverAcrossBandsOrHalves) {
    CacheBuilder b;
    // Two failing facets touching at one vertex (2, 0, 0): one area.
    b.Add({0, 0, 0, 2, 0, 0, 0, 0, 2}, 0.2f, 0);
    // Touches the first triangle at a position, not through a common index, so areas have to be
    // joined by comparing coordinates.
    b.Add({2, 0, 0, 4, 0, 0, 4, 0, 2}, -1.0f, 0);
    // A warning facet sharing an edge with the first: an area of its own.
    b.Add({0, 0, 0, 0, 0, 2, -2, 0, 0}, 1.0f, 0);
    // A failing facet of half B on the first's edge: another area.
    b.Add({0, 0, 2, 2, 0, 0, 2, 0, 2}, 0.0f, 1);
    // A passing facet.
    b.Add({10, 0, 10, 12, 0, 10, 10, 0, 12}, 45.0f, 1);
    const DraftCheckSettings s = Defaults();
    const DraftCheckSummary sum = SummarizeDraftCheck(b.cache.facets, s);
    const AnalysisReport r = BuildDraftReport(b.cache, sum, s, 0, "FAIL", {208, 70, 70});
    EXPECT_EQ(r.title, "Draft Angle Checks");
    EXPECT_EQ(r.view, 1);
    EXPECT_EQ(r.TabNames(), (std::vector<std::string>{"Summary", "Distribution", "By half", "Failing areas",
                                                      "Warning areas"}));
    const ReportTable* failing = Table(r, "Failing areas");
    ASSERT_NE(failing, nullptr);
    // Each facet here covers 2 mm². The joined pair has its centres at (0.67, 0, 0.67) and (3.33,
    // 0, 0.67), so the area's centre is (2, 0, 0.67). Together they span 4 by 2 mm, and the
    // smaller of their drafts, −1°, is the one listed.
    ASSERT_EQ(failing->rows.size(), 2u);
    // Largest first: the joined pair (2 + 2 mm²) of half A, then half B's facet.
    EXPECT_EQ(failing->rows[0].cells,
              (std::vector<std::string>{"1", "A", "4.00", "2", "-1.00\u00b0", "2.0, 0.0, 0.7",
                                        "4.0 \u00d7 0.0 \u00d7 2.0"}));
    EXPECT_EQ(failing->rows[1].cells[1], "B");
    EXPECT_EQ(failing->rows[0].tone, ReportTone::Fail);
    const ReportTable* warning = Table(r, "Warning areas");
    ASSERT_EQ(warning->rows.size(), 1u);
    EXPECT_EQ(warning->rows[0].tone, ReportTone::Warn);

    const ReportTable* summary = Table(r, "Summary");
    ASSERT_NE(summary, nullptr);
    // Looks rows up by their label and gives null for one that is absent. Labels of the band rows
    // contain the limits, so they change with the settings.
    auto row = [&](const std::string& label) -> const ReportRow* {
        for (const ReportRow& row : summary->rows)
            if (row.cells[0] == label) return &row;
        return nullptr;
    };
    ASSERT_NE(row("Failing area (< 0.5\u00b0)"), nullptr);
    // Three failing facets of 2 mm² out of five make 6 of 10 mm². The count of areas further down
    // is 2, since two of these facets are joined.
    EXPECT_EQ(row("Failing area (< 0.5\u00b0)")->cells[1], "6.00 mm\u00b2  (60.00%)");
    ASSERT_NE(row("Warning area (0.5\u20132.0\u00b0)"), nullptr);
    EXPECT_EQ(row("Back-draft facets")->cells[1], "1  (2.00 mm\u00b2)");
    EXPECT_EQ(row("Back-draft facets")->tone, ReportTone::Fail);
    EXPECT_EQ(row("Failing / warning areas")->cells[1], "2 / 1");
    EXPECT_EQ(row("Minimum draft")->cells[1], "-1.00\u00b0");  // U+2212 only in band labels
    ASSERT_NE(row("Significance gate"), nullptr);
    EXPECT_EQ(row("Surface area")->cells[1], "10.00 mm\u00b2");

    const ReportTable* byHalf = Table(r, "By half");
    ASSERT_EQ(byHalf->rows.size(), 2u);
    // Columns are half, facets, area, minimum draft, failing area and warning area. Half A has two
    // failing facets and one warning, hence 4 and 2 mm² of its 6.
    EXPECT_EQ(byHalf->rows[0].cells, (std::vector<std::string>{"A", "3", "6.00", "-1.00\u00b0", "4.00", "2.00"}));
    EXPECT_EQ(byHalf->rows[1].tone, ReportTone::Fail);
}

TEST(DraftReport, DistributionEdgesAndLabels) {
    CacheBuilder b;
    // Three copies of one 0.5 mm² triangle at the same place: the distribution looks at angles and
    // areas, not at positions, so each takes a third of the total.
    b.Add({0, 0, 0, 1, 0, 0, 0, 0, 1}, -5.0f, 0);
    b.Add({0, 0, 0, 1, 0, 0, 0, 0, 1}, 1.0f, 0);
    b.Add({0, 0, 0, 1, 0, 0, 0, 0, 1}, 90.0f, 0);
    const DraftCheckSettings s = Defaults();
    const AnalysisReport r = BuildDraftReport(b.cache, SummarizeDraftCheck(b.cache.facets, s), s, 1, "FAIL", {});
    const ReportTable* dist = Table(r, "Distribution");
    // The edges are −90, −0.1, 0, 0.5, 2, 5, 10, 30 and 90, which makes eight bins. −5° lands in
    // the first, 1° in the fourth and 90° in the last.
    ASSERT_EQ(dist->rows.size(), 8u);
    std::vector<std::string> labels;
    for (const ReportRow& row : dist->rows) labels.push_back(row.cells[0]);
    EXPECT_EQ(labels, (std::vector<std::string>{
                          "below \u22120.10\u00b0 (back-draft)", "\u22120.10\u00b0 to 0.00\u00b0",
                          "0.00\u00b0 to 0.50\u00b0", "0.50\u00b0 to 2.0\u00b0", "2.0\u00b0 to 5.0\u00b0",
                          "5.0\u00b0 to 10.0\u00b0", "10.0\u00b0 to 30.0\u00b0", "30.0\u00b0 to 90.0\u00b0"}));
    EXPECT_EQ(dist->rows[0].cells, (std::vector<std::string>{labels[0], "1", "0.50", "33.3%", "fail"}));
    EXPECT_EQ(dist->rows[3].tone, ReportTone::Warn);
    EXPECT_EQ(dist->rows[1].tone, ReportTone::None);  // empty bin
    EXPECT_EQ(dist->rows[7].cells[1], "1");            // 90 counts in the last bin
    EXPECT_EQ(dist->rows[7].tone, ReportTone::Pass);
    // The fourth argument of BuildDraftReport names the source of the facets; 1 stands for the
    // part meshes and is spelled out in the first summary row.
    EXPECT_EQ(Table(r, "Summary")->rows[0].cells[1], "Cavity only (part model meshes)");

    // Warn below 12: edges −90, −0.1, 0, 0.5, 12, 30, 90. No back-draft margin: −0 and 0 merge.
    struct Case {
        // The second label shows which edges were merged near zero: without a margin the bin from
        // −ε to 0 disappears and the next one moves up.
        double warn, eps;
        size_t bins;
        const char* second;
    };
    // The fixed edges 5, 10 and 30 count only above the warning limit. A limit of 12 drops 5 and
    // 10 and leaves six bins; equal limits of 0.5 lose the warning bin and leave seven.
    for (const Case& c : {Case{12.0, 0.1, 6, "\u22120.10\u00b0 to 0.00\u00b0"}, Case{2.0, 0.0, 7, "0.00\u00b0 to 0.50\u00b0"},
                          Case{0.5, 0.1, 7, "\u22120.10\u00b0 to 0.00\u00b0"}}) {
        const DraftCheckSettings s2 = DraftSettingsFromCard(0.5, c.warn, c.eps, true, 0.0);
        const AnalysisReport r2 = BuildDraftReport(b.cache, SummarizeDraftCheck(b.cache.facets, s2), s2, 0, "", {});
        const ReportTable* d = Table(r2, "Distribution");
        ASSERT_EQ(d->rows.size(), c.bins) << c.warn;
        EXPECT_EQ(d->rows[1].cells[0], c.second);
        // No significance row with a gate of 0.
        for (const ReportRow& row : Table(r2, "Summary")->rows) EXPECT_NE(row.cells[0], "Significance gate");
    }
    const DraftCheckSettings s12 = DraftSettingsFromCard(0.5, 12.0, 0.1, true, 0.0);
    const AnalysisReport r12 = BuildDraftReport(b.cache, SummarizeDraftCheck(b.cache.facets, s12), s12, 0, "", {});
    const ReportTable* d12 = Table(r12, "Distribution");
    EXPECT_EQ(d12->rows[3].cells[0], "0.50\u00b0 to 12.0\u00b0");
}

TEST(DraftReport, AllPassingEmptyCachesCentresAndKeyHash) {
    CacheBuilder b;
    b.Add({0, 0, 0, 1, 0, 0, 0, 0, 1}, 10.0f, 0);
    const DraftCheckSettings s = Defaults();
    const AnalysisReport r = BuildDraftReport(b.cache, SummarizeDraftCheck(b.cache.facets, s), s, 0, "PASS", {});
    // With nothing failing or warning the two area tabs are left out entirely, while the summary
    // keeps its rows with zero areas and a pass tone.
    EXPECT_EQ(Table(r, "Failing areas"), nullptr);
    EXPECT_EQ(Table(r, "Warning areas"), nullptr);
    for (const ReportRow& row : Table(r, "Summary")->rows) {
        if (row.cells[0].rfind("Failing area", 0) == 0 || row.cells[0].rfind("Warning area", 0) == 0)
            EXPECT_EQ(row.tone, ReportTone::Pass);
        if (row.cells[0] == "Failing / warning areas") EXPECT_EQ(row.cells[1], "0 / 0");
    }

    // An empty cache has a total area of 0, so a share cannot be computed and the cell shows a
    // dash. The distribution keeps its bins, but no half gets a row.
    const AnalysisReport empty = BuildDraftReport(DraftDataCache(), SummarizeDraftCheck({}, s), s, 0, "PASS", {});
    EXPECT_TRUE(Table(empty, "By half")->rows.empty());
    EXPECT_EQ(Table(empty, "Distribution")->rows[0].cells[3], "-");

    // A region centred at (0.03, −0.02, 12.34) reads 0.0, 0.0, 12.3 (no negative zero).
    CacheBuilder c;
    c.Add({-0.97f, -0.02f, 11.34f, 2.03f, -0.02f, 11.34f, 0.03f, -0.02f, 14.34f}, 0.0f, 0);
    DraftDataCache& cache = c.cache;
    // Shift the centroid exactly: corners average to (0.363…) — use a symmetric triangle.
    cache.vertices = {-0.97f, -0.02f, 12.34f, 0, 1, 0, 1.03f, -0.02f, 12.34f, 0, 1, 0, 0.03f, -0.02f, 12.34f, 0, 1, 0};
    // The new corners lie on one line and enclose no area, so the facet's area is set by hand.
    // Their mean is (0.03, −0.02, 12.34), and the −0.02 is the value that would round to a
    // negative zero.
    cache.facets[0].area = 1.0f;
    const AnalysisReport centred = BuildDraftReport(cache, SummarizeDraftCheck(cache.facets, s), s, 0, "FAIL", {});
    EXPECT_EQ(Table(centred, "Failing areas")->rows[0].cells[5], "0.0, 0.0, 12.3");

    // Comparing with a fixed value pins the hash itself: a different algorithm would fail here
    // even if it still gave equal results for equal keys and different ones for different keys.
    EXPECT_EQ(RegionKeyHash({1, 2, -3, 6}), 0xbb6faf141d138fe2ULL);
    EXPECT_EQ(RegionKeyHash({1, 2, -3, 6}), RegionKeyHash({1, 2, -3, 6}));
    EXPECT_NE(RegionKeyHash({1, 2, -3, 6}), RegionKeyHash({1, 2, -3, 2}));
}

TEST(DraftReport, BandEdgesForSeveralThresholds) {
    CacheBuilder b;
    b.Add({0, 0, 0, 1, 0, 0, 0, 0, 1}, 3.0f, 0);
    struct Case {
        double fail, warn, eps;
        std::vector<std::string> labels;
        std::vector<std::string> words;
    };
    // The degree sign and the true minus U+2212, which the band labels use in place of a hyphen.
    const std::string d = "\u00b0", m = "\u2212";
    const Case cases[] = {
        {0.5, 7.0, 0.1,
         {"below " + m + "0.10" + d + " (back-draft)", m + "0.10" + d + " to 0.00" + d, "0.00" + d + " to 0.50" + d,
          "0.50" + d + " to 7.0" + d, "7.0" + d + " to 10.0" + d, "10.0" + d + " to 30.0" + d, "30.0" + d + " to 90.0" + d},
         {"fail", "fail", "fail", "warn", "pass", "pass", "pass"}},
        // Everything at 0: −ε, 0, fail and warn fall together, and no edge reads "-0.00".
        {0.0, 0.0, 0.0,
         {"below " + m + "0.00" + d + " (back-draft)", "0.00" + d + " to 5.0" + d, "5.0" + d + " to 10.0" + d,
          "10.0" + d + " to 30.0" + d, "30.0" + d + " to 90.0" + d},
         {"fail", "pass", "pass", "pass", "pass"}},
        // The clamp's top: only 90 follows 45.
        {1.0, 60.0, 0.5,
         {"below " + m + "0.50" + d + " (back-draft)", m + "0.50" + d + " to 0.00" + d, "0.00" + d + " to 1.0" + d,
          "1.0" + d + " to 45.0" + d, "45.0" + d + " to 90.0" + d},
         {"fail", "fail", "fail", "warn", "pass"}},
    };
    for (const Case& c : cases) {
        // The limits go through the clamping first, so the third case's 60 becomes 45 and the
        // fixed edges 5, 10 and 30 all fall below it and vanish.
        const DraftCheckSettings s = DraftSettingsFromCard(c.fail, c.warn, c.eps, true, 0.0);
        const AnalysisReport r = BuildDraftReport(b.cache, SummarizeDraftCheck(b.cache.facets, s), s, 0, "", {});
        const ReportTable* dist = Table(r, "Distribution");
        ASSERT_NE(dist, nullptr);
        std::vector<std::string> labels, words;
        // The single facet at 3° must be counted once over the whole table, whatever edges the
        // limits produce; gaps or overlaps between bins would change the sum.
        int64_t facets = 0;
        for (const ReportRow& row : dist->rows) {
            labels.push_back(row.cells[0]);
            words.push_back(row.cells[4]);
            facets += std::stoll(row.cells[1]);
        }
        EXPECT_EQ(labels, c.labels) << c.fail << " " << c.warn << " " << c.eps;
        EXPECT_EQ(words, c.words) << c.fail << " " << c.warn << " " << c.eps;
        EXPECT_EQ(facets, 1);
    }
}

TEST(DraftReport, LipPlateAreasWithTheirPlaceAndSize) {
    const draftshapes::LipPlate plate{1.0};
    const draftshapes::BoxHalves halves;
    const TriMesh shot = TriMesh::FromIndexedWithFaceNormals(plate.Mesh());
    GenerationResultView view;
    view.shotMesh = &shot;
    PreviewState state;
    state.SetGenerationResult(halves.meshes, view, {});
    ASSERT_TRUE(EnsureDraftData(state, false));
    const DraftCheckSettings s = Defaults();
    const DraftCheckSummary sum = SummarizeDraftCheck(state.draftCaches[0].facets, s);
    const AnalysisReport r = BuildDraftReport(state.draftCaches[0], sum, s, 0, "FAIL", {208, 70, 70});
    // The underside (back-draft) and the rim (0°) of the lip touch: one failing area of
    // half A; the drafted walls warn as two areas, one per half, the lower one larger.
    const double U = plate.UndersideArea(), R = plate.RimArea();
    const ReportTable* failing = Table(r, "Failing areas");
    ASSERT_NE(failing, nullptr);
    ASSERT_EQ(failing->rows.size(), 1u);
    // Height of the joined area's centre, weighted by area: the underside lies at y = 2 and the
    // rim is centred at 2.5. Adding the rim also gives the area its height of 1 mm.
    const double cy = (U * 2.0 + R * 2.5) / (U + R);
    EXPECT_EQ(failing->rows[0].cells, (std::vector<std::string>{"1", "A", FormatFixed(U + R, 2), failing->rows[0].cells[3],
                                                                "-90.00\u00b0", "0.0, " + FormatFixed(cy, 1) + ", 0.0",
                                                                "44.0 \u00d7 1.0 \u00d7 34.0"}));
    const ReportTable* warning = Table(r, "Warning areas");
    ASSERT_NE(warning, nullptr);
    ASSERT_EQ(warning->rows.size(), 2u);
    // Areas are listed by size and not by half, so B comes before A here. The walls form a ring in
    // each half, and the parting plane keeps the two rings apart although they touch there.
    EXPECT_EQ(warning->rows[0].cells[1], "B");
    EXPECT_EQ(warning->rows[1].cells[1], "A");
    EXPECT_EQ(warning->rows[0].cells[6], "40.0 \u00d7 3.0 \u00d7 30.0");
    EXPECT_EQ(warning->rows[0].cells[4], "1.00\u00b0");
    // The cells are already rounded to two decimals, so each can be off by 0.005 and the sum is
    // compared with a tolerance of 0.02.
    const double warnArea = std::stod(warning->rows[0].cells[2]) + std::stod(warning->rows[1].cells[2]);
    EXPECT_NEAR(warnArea, plate.WallArea(), 0.02);
}

TEST(DraftReport, FacetsOfNoHalfJoinAmongThemselves) {
    CacheBuilder b;
    // A half value of 2 marks a facet that belongs to neither A nor B. It is treated as a group of
    // its own when areas are joined.
    b.Add({0, 0, 0, 2, 0, 0, 0, 0, 2}, 0.0f, 2);
    b.Add({2, 0, 0, 4, 0, 0, 4, 0, 2}, 0.0f, 2);   // touches the first at (2, 0, 0)
    b.Add({0, 0, 0, -2, 0, 0, 0, 0, -2}, 0.0f, 0); // touches it too, but is half A's
    const DraftCheckSettings s = Defaults();
    const AnalysisReport r = BuildDraftReport(b.cache, SummarizeDraftCheck(b.cache.facets, s), s, 0, "FAIL", {});
    const ReportTable* failing = Table(r, "Failing areas");
    ASSERT_NE(failing, nullptr);
    ASSERT_EQ(failing->rows.size(), 2u);
    EXPECT_EQ(failing->rows[0].cells[1], "none");
    EXPECT_EQ(failing->rows[0].cells[3], "2");
    EXPECT_EQ(failing->rows[1].cells[1], "A");
    const ReportTable* byHalf = Table(r, "By half");
    // No facet belongs to B, so B gets no row and the unassigned group follows A directly. The
    // same group is called "none" in the area tables.
    ASSERT_EQ(byHalf->rows.size(), 2u);
    EXPECT_EQ(byHalf->rows[1].cells[0], "unassigned");
}

}  // namespace

namespace {

// Vertical walls of half B come out of the ray test as -0.0°: every cell prints a plain zero.
TEST(DraftReport, NegativeZeroDraftPrintsWithoutASign) {
    CacheBuilder b;
    // −0.0 compares equal to 0, so both facets fail below 0.5° like ordinary vertical walls. They
    // touch at (2, 0, 0) and form one area, which gives a single minimum to print in the area
    // table.
    b.Add({0, 0, 0, 2, 0, 0, 0, 0, 2}, -0.0f, 1);
    b.Add({2, 0, 0, 4, 0, 0, 4, 0, 2}, -0.0f, 1);
    const DraftCheckSettings s = Defaults();
    const DraftCheckSummary sum = SummarizeDraftCheck(b.cache.facets, s);
    const AnalysisReport r = BuildDraftReport(b.cache, sum, s, 0, "FAIL", {208, 70, 70});
    size_t zeros = 0;
    for (const ReportTable& t : r.tables) {
        for (const ReportRow& row : t.rows) {
            for (const std::string& cell : row.cells) {
                // Searches for a hyphen before the zero. The label of the back-draft bin is not
                // caught, because it is written with U+2212.
                EXPECT_EQ(cell.find("-0.0"), std::string::npos) << t.tab << ": " << cell;
                zeros += cell == "0.00\u00b0";
            }
        }
    }
    EXPECT_EQ(zeros, 3u);  // minimum draft, half B's and the area's minimum
}

}  // namespace
