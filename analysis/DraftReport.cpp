/*
 * Turns the facets of one draft-angle run into a report of tables. A first pass over the facets
 * totals count, area and smallest angle per draft band and per half. Flagged triangles are then
 * joined into connected areas through shared vertex positions with a union-find, and a second pass
 * over the triangles gathers area, bounds and weighted centre for each joined set. Tables are
 * appended in reading order: summary, distribution, halves, failing areas, warning areas. Totals
 * and shares are summed here from the facets, while the minimum draft and the gate results come
 * from the caller's summary, so both must stem from the same facets and settings.
 */
#include "analysis/DraftReport.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <unordered_map>

namespace {

const std::string kMinus = "\u2212";
const std::string kEnDash = "\u2013";

// 64-bit FNV-1a over the raw bytes: xor first, then multiply, with the product wrapping modulo
// 2^64. The result depends on the byte order of the value passed in.
uint64_t Fnv1a(const void* data, size_t size) {
    uint64_t h = 0xcbf29ce484222325ULL;
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        h ^= bytes[i];
        h *= 0x100000001b3ULL;
    }
    return h;
}

std::string F(double v, int d) { return FormatFixed(v, d); }

// Union-find with path halving.
struct Sets {
    // A root is its own parent; every element starts as a set of one.
    std::vector<int32_t> parent;
    explicit Sets(size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0); }
    int32_t Find(int32_t x) {
        while (parent[size_t(x)] != x) {
            // Points x at its grandparent while walking up, so later searches over the same chain
            // get shorter.
            parent[size_t(x)] = parent[size_t(parent[size_t(x)])];
            x = parent[size_t(x)];
        }
        return x;
    }
    // The root of a stays the root and b's root is hung below it. Equal roots are left alone.
    void Join(int32_t a, int32_t b) {
        a = Find(a);
        b = Find(b);
        if (a != b) parent[size_t(b)] = a;
    }
};

// A coordinate for a centre cell: no negative zero, "0.0" below 0.05 in size.
double CentreValue(double v) { return std::fabs(v) < 0.05 ? 0.0 : v; }

// Negative edges and edges below 1 get two decimals, larger ones one: 0.5 is written with 2
// decimals, 3 with 1. The sign of a negative edge is put in front by hand, so the number is
// negated before formatting.
std::string EdgeText(double edge) {
    edge += 0.0;  // an edge of -e with e = 0 is negative zero: no "-0.00"
    if (edge < 0) return kMinus + F(-edge, 2);
    return edge < 1.0 ? F(edge, 2) : F(edge, 1);
}

// The index into regions is the group: 0 failing, 1 warning.
struct Builder {
    AnalysisReport report;
    std::array<std::vector<DraftRegion>, 2> regions;
};

// Expects the list already sorted, since the "#" column is just the position in it. An empty group
// adds no table.
void AddDraftRegionTable(Builder& b, int group, const std::string& tab) {
    const std::vector<DraftRegion>& list = b.regions[size_t(group)];
    if (list.empty()) return;
    ReportTable t(tab, {"#", "Half", "Area (mm\u00b2)", "Facets", "Min draft", "Centre x, y, z (mm)",
                        "Size x \u00d7 y \u00d7 z (mm)"});
    for (size_t i = 0; i < list.size(); ++i) {
        const DraftRegion& r = list[i];
        // The centre is the area-weighted mean of the facet centroids. A region with zero total
        // area has no such mean, so the middle of its bounding box is used instead of dividing by
        // zero.
        std::array<double, 3> c;
        for (int a = 0; a < 3; ++a)
            c[a] = r.area > 0 ? r.weightedCentreSum[a] / r.area : (double(r.boundsMin[a]) + r.boundsMax[a]) / 2.0;
        const std::string centre =
            F(CentreValue(c[0]), 1) + ", " + F(CentreValue(c[1]), 1) + ", " + F(CentreValue(c[2]), 1);
        t.AddRow({FormatInt(int64_t(i + 1)), r.half == 0 ? "A" : r.half == 1 ? "B" : "none", F(r.area, 2),
                  FormatInt(r.facetCount), F(r.minDraftDeg, 2) + DegreeSuffix(), centre,
                  FormatSizeXYZ({r.boundsMax[0] - r.boundsMin[0], r.boundsMax[1] - r.boundsMin[1],
                                 r.boundsMax[2] - r.boundsMin[2]})},
                 group == 0 ? ReportTone::Fail : ReportTone::Warn);
    }
    b.report.tables.push_back(t);
}

}  // namespace

// Hashes field by field rather than over the whole struct, so padding bytes after the class can't
// make equal keys hash differently. Folding depends on order, so swapping two coordinates
// generally changes the hash.
uint64_t RegionKeyHash(const DraftRegionKey& key) {
    uint64_t seed = Fnv1a(&key.qx, sizeof(key.qx));
    auto fold = [&seed](uint64_t h) { seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    fold(Fnv1a(&key.qy, sizeof(key.qy)));
    fold(Fnv1a(&key.qz, sizeof(key.qz)));
    fold(Fnv1a(&key.regionClass, sizeof(key.regionClass)));
    return seed;
}

AnalysisReport BuildDraftReport(const DraftDataCache& cache, const DraftCheckSummary& summary,
                                const DraftCheckSettings& settings, int cavityOnly, const std::string& statusText,
                                ReportColour statusColour) {
    Builder b;
    // A reference into the builder, so tables pushed through r and those added by
    // AddDraftRegionTable land in the same list.
    AnalysisReport& r = b.report;
    r.hasResults = true;
    r.title = "Draft Angle Checks";
    r.status = statusText;
    r.statusColour = statusColour;
    r.view = 1;
    const double f = settings.failBelowDeg, w = settings.warnBelowDeg, e = settings.backDraftEpsDeg;
    // Bands: 0 back-draft, 1 fail, 2 warn, 3 pass. Each limit belongs to the band above it: with
    // limits 0.1, 1 and 3, an angle of -0.2 gives 0, -0.05 gives 1, 1.0 gives 2 and 3.0 gives 3.
    auto band = [&](double a) { return a < -e ? 0 : a < f ? 1 : a < w ? 2 : 3; };

    const size_t triangleCount = cache.triangles.size() / 3;
    // Facet index per triangle, -1 where the triangle has none, as with degenerate ones. A facet
    // whose key lies outside 1 to triangleCount still counts in the bands and halves but joins no
    // area.
    std::vector<int32_t> facetOf(triangleCount, -1);
    for (size_t i = 0; i < cache.facets.size(); ++i) {
        const int32_t key = cache.facets[i].key;
        if (key >= 1 && size_t(key) <= triangleCount) facetOf[size_t(key - 1)] = int32_t(i);
    }
    std::array<int64_t, 4> bandCount{};
    std::array<double, 4> bandArea{};
    struct HalfStats {
        int64_t facets = 0;
        double area = 0, failing = 0, warning = 0;
        float minAngle = 90.0f;
    };
    // The third slot takes facets whose half is neither 0 nor 1.
    std::array<HalfStats, 3> halves;
    double A = 0.0;
    for (const DraftFacet& facet : cache.facets) {
        const int k = band(facet.angleDeg);
        ++bandCount[size_t(k)];
        bandArea[size_t(k)] += facet.area;
        HalfStats& h = halves[facet.half == 0 || facet.half == 1 ? size_t(facet.half) : 2];
        ++h.facets;
        h.area += facet.area;
        // Back-drafts count as failing too, hence bands 0 and 1 together.
        if (k <= 1) h.failing += facet.area;
        if (k == 2) h.warning += facet.area;
        h.minAngle = std::min(h.minAngle, facet.angleDeg);
        A += facet.area;
    }

    // Areas: flagged triangles of one class that share a vertex position. Each vertex's
    // position (coordinates × 10000 rounded) is looked up once; the first triangle per
    // position and class then sits in a flat table that the others join.
    Sets sets(triangleCount);
    // Six floats per vertex, position then normal; only the position is used here.
    const size_t vertexCount = cache.vertices.size() / 6;
    // Rounds to steps of 0.0001 mm, so vertices duplicated for their normals still meet: 1.00004
    // becomes 10000, 1.00006 becomes 10001.
    auto vertexKey = [&](uint32_t v, int32_t cls) {
        return DraftRegionKey{std::llround(double(cache.vertices[v * 6]) * 10000.0),
                              std::llround(double(cache.vertices[v * 6 + 1]) * 10000.0),
                              std::llround(double(cache.vertices[v * 6 + 2]) * 10000.0), cls};
    };
    std::vector<int32_t> positionOf(vertexCount, -1);
    std::unordered_map<DraftRegionKey, int32_t, DraftRegionKeyHasher> positionIds;
    positionIds.reserve(vertexCount);
    // Gives each distinct position a dense number from 0 up and remembers it per vertex, so a
    // vertex is hashed once. Class 0 is passed because the number stands for the position alone.
    // The caller must have checked v against vertexCount.
    auto positionId = [&](uint32_t v) {
        int32_t& id = positionOf[v];
        if (id < 0) id = positionIds.emplace(vertexKey(v, 0), int32_t(positionIds.size())).first->second;
        return id;
    };
    // Slots per position, indexed by class: halves A and B use 1 and 2 when failing, 5 and 6 when
    // warning.
    constexpr int32_t kClassSlots = 8;
    std::vector<int32_t> firstOfSlot;
    // Classes past the table (a half other than A or B) keep a map of their own.
    std::unordered_map<DraftRegionKey, int32_t, DraftRegionKeyHasher> seen;
    std::vector<int32_t> classOf(triangleCount, 0);
    for (size_t t = 0; t < triangleCount; ++t) {
        if (facetOf[t] < 0) continue;
        const DraftFacet& facet = cache.facets[size_t(facetOf[t])];
        const int k = band(facet.angleDeg);
        if (k == 3) continue;
        // Band and half both enter the class, so a failing facet never joins a warning one, nor
        // one of half A one of half B, even at a shared vertex. classOf keeps 0 for triangles that
        // are not flagged.
        const int32_t cls = (k <= 1 ? 1 : 5) + facet.half;
        classOf[t] = cls;
        for (int c = 0; c < 3; ++c) {
            const uint32_t v = cache.triangles[3 * t + size_t(c)];
            if (v >= vertexCount) continue;
            if (cls >= 0 && cls < kClassSlots) {
                // Position 3 with class 5 lands in slot 3 × 8 + 5 = 29.
                const size_t slot = size_t(positionId(v)) * kClassSlots + size_t(cls);
                // At least doubles the table so that growth stays cheap; new slots start at -1,
                // meaning no triangle yet.
                if (slot >= firstOfSlot.size()) firstOfSlot.resize(std::max(slot + 1, 2 * firstOfSlot.size()), -1);
                if (firstOfSlot[slot] < 0)
                    firstOfSlot[slot] = int32_t(t);
                else
                    sets.Join(firstOfSlot[slot], int32_t(t));
                continue;
            }
            // Here the class is part of the key, so the map holds one first triangle per position
            // and class, just like a slot of the flat table.
            const auto [it, added] = seen.emplace(vertexKey(v, cls), int32_t(t));
            if (!added) sets.Join(it->second, int32_t(t));
        }
    }
    // Region of each set root, per group; -1 until the root's first triangle.
    std::array<std::vector<int64_t>, 2> regionOfRoot{std::vector<int64_t>(triangleCount, -1),
                                                      std::vector<int64_t>(triangleCount, -1)};
    // Must run after all joins are done, because a root found earlier could still be hung below
    // another one.
    for (size_t t = 0; t < triangleCount; ++t) {
        if (classOf[t] == 0) continue;
        const DraftFacet& facet = cache.facets[size_t(facetOf[t])];
        const int group = classOf[t] >= 5 ? 1 : 0;
        const int32_t root = sets.Find(int32_t(t));
        int64_t& slot = regionOfRoot[size_t(group)][size_t(root)];
        if (slot < 0) {
            // The region is remembered by index, not by pointer, since push_back may move the
            // list.
            slot = int64_t(b.regions[size_t(group)].size());
            DraftRegion region;
            region.group = group;
            region.half = facet.half;
            b.regions[size_t(group)].push_back(region);
        }
        DraftRegion& region = b.regions[size_t(group)][size_t(slot)];
        ++region.facetCount;
        region.area += facet.area;
        region.minDraftDeg = std::min(region.minDraftDeg, facet.angleDeg);
        std::array<double, 3> centroid{0, 0, 0};
        for (int c = 0; c < 3; ++c) {
            const uint32_t v = cache.triangles[3 * t + size_t(c)];
            if (v >= vertexCount) continue;
            for (int a = 0; a < 3; ++a) {
                const float x = cache.vertices[v * 6 + size_t(a)];
                centroid[a] += x / 3.0;
                region.boundsMin[a] = std::min(region.boundsMin[a], x);
                region.boundsMax[a] = std::max(region.boundsMax[a], x);
            }
        }
        // Only the weighted sum is kept here; the table divides it by the area. Facets of 1 mm² at
        // x = 0 and 3 mm² at x = 4 sum to 12, giving a centre of 12 / 4 = 3.
        for (int a = 0; a < 3; ++a) region.weightedCentreSum[a] += centroid[a] * facet.area;
    }
    // Largest area first; equal areas keep the order of their first triangles, so numbering is
    // repeatable.
    for (auto& list : b.regions)
        std::stable_sort(list.begin(), list.end(), [](const DraftRegion& x, const DraftRegion& y) { return x.area > y.area; });

    // Percentage of the analysed surface, or a dash when there is no area to divide by.
    auto share = [&](double area, int decimals) { return A > 0 ? F(area * 100.0 / A, decimals) + "%" : std::string("-"); };
    const double failing = bandArea[0] + bandArea[1], warning = bandArea[2];

    ReportTable sum("Summary", {});
    sum.AddRow({"Mesh analysed", cavityOnly == 1 ? "Cavity only (part model meshes)"
                                                 : "Whole shot (parts + sprue, runners, gates)"},
               ReportTone::None);
    sum.AddRow({"Facets analysed", FormatInt(int64_t(cache.facets.size()))}, ReportTone::None);
    sum.AddRow({"Surface area", F(A, 2) + SquareMmSuffix()}, ReportTone::None);
    sum.AddRow({"Minimum draft", F(summary.minDraftDeg, 2) + DegreeSuffix()},
               summary.minDraftDeg < f ? ReportTone::Fail : summary.minDraftDeg < w ? ReportTone::Warn : ReportTone::Pass);
    // A flagged area below the significance gate is shown as information instead of a failure; the
    // warning row works the same way.
    sum.AddRow({"Failing area (< " + F(f, 1) + DegreeSuffix() + ")", F(failing, 2) + SquareMmSuffix() + "  (" + share(failing, 2) + ")"},
               failing <= 0 ? ReportTone::Pass : summary.failBelowGate ? ReportTone::Info : ReportTone::Fail);
    sum.AddRow({"Warning area (" + F(f, 1) + kEnDash + F(w, 1) + DegreeSuffix() + ")",
                F(warning, 2) + SquareMmSuffix() + "  (" + share(warning, 2) + ")"},
               warning <= 0 ? ReportTone::Pass : summary.warnBelowGate ? ReportTone::Info : ReportTone::Warn);
    // The gate plays no part here: a single back-draft facet marks the row as failing.
    sum.AddRow({"Back-draft facets", FormatInt(bandCount[0]) + "  (" + F(bandArea[0], 2) + SquareMmSuffix() + ")"},
               bandCount[0] == 0 ? ReportTone::Pass : ReportTone::Fail);
    sum.AddRow({"Failing / warning areas",
                FormatInt(int64_t(b.regions[0].size())) + " / " + FormatInt(int64_t(b.regions[1].size()))},
               ReportTone::None);
    if (settings.minSignificantArea > 0) {
        const bool below = summary.failBelowGate || summary.warnBelowGate;
        sum.AddRow({"Significance gate", F(summary.gateArea, 2) + SquareMmSuffix() + (below ? "  (flagged area below it)" : "")},
                   below ? ReportTone::Info : ReportTone::None);
    }
    if (cache.noHitCount > 0) sum.AddRow({"Facets that hit no half", FormatInt(cache.noHitCount)}, ReportTone::Info);
    r.tables.push_back(sum);

    // Distribution over the band edges.
    std::vector<double> raw = {-90.0, -e, 0.0, f, w};
    // Fixed edges are taken only above the warn limit: with a limit of 12, 5 and 10 drop out and
    // 30 and 90 follow.
    for (double x : {5.0, 10.0, 30.0, 90.0})
        if (x > raw.back()) raw.push_back(x);
    if (raw.back() < 90.0) raw.push_back(90.0);
    std::vector<double> edges;
    // Skips edges that do not rise, so equal fail and warn limits, or a back-draft limit of 0,
    // leave no empty-width bin.
    for (double x : raw)
        if (edges.empty() || x > edges.back() + 1e-6) edges.push_back(x);
    const size_t bins = edges.size() > 1 ? edges.size() - 1 : 0;
    std::vector<int64_t> binCount(bins, 0);
    std::vector<double> binArea(bins, 0.0);
    for (const DraftFacet& facet : cache.facets) {
        if (bins == 0) break;
        // The last bin is the default because 90 itself lies below no upper edge. Otherwise the
        // first bin whose upper edge exceeds the angle wins, which puts an angle on an edge into
        // the higher bin, as band does.
        size_t k = bins - 1;
        for (size_t i = 0; i < bins; ++i)
            if (edges[i + 1] > facet.angleDeg) {
                k = i;
                break;
            }
        ++binCount[k];
        binArea[k] += facet.area;
    }
    ReportTable dist("Distribution", {"Draft", "Facets", "Area (mm\u00b2)", "Share of area", "Band"});
    for (size_t i = 0; i < bins; ++i) {
        const std::string label = i == 0 ? "below " + kMinus + F(-edges[1], 2) + DegreeSuffix() + " (back-draft)"
                                         : EdgeText(edges[i]) + DegreeSuffix() + " to " + EdgeText(edges[i + 1]) + DegreeSuffix();
        // With rising limits the band limits are themselves edges, so no bin spans two bands and
        // its midpoint stands for all of it: 1 to 3 is tested at 2 and gives warn.
        const int k = band((edges[i] + edges[i + 1]) / 2.0);
        // An empty bin gets no tone, though its band is still named.
        const ReportTone tone = binCount[i] == 0 ? ReportTone::None
                                : k <= 1         ? ReportTone::Fail
                                : k == 2         ? ReportTone::Warn
                                                 : ReportTone::Pass;
        dist.AddRow({label, FormatInt(binCount[i]), F(binArea[i], 2), share(binArea[i], 1),
                     k <= 1 ? "fail" : k == 2 ? "warn" : "pass"},
                    tone);
    }
    r.tables.push_back(dist);

    ReportTable byHalf("By half", {"Half", "Facets", "Area (mm\u00b2)", "Min draft", "Failing (mm\u00b2)", "Warning (mm\u00b2)"});
    const char* names[3] = {"A", "B", "unassigned"};
    for (size_t h = 0; h < 3; ++h) {
        const HalfStats& s = halves[h];
        if (s.facets == 0) continue;
        // The tone follows the plain areas without the gate, so a half can show as failing while
        // the summary row is only informational.
        byHalf.AddRow({names[h], FormatInt(s.facets), F(s.area, 2), F(s.minAngle, 2) + DegreeSuffix(), F(s.failing, 2),
                       F(s.warning, 2)},
                      s.failing > 0 ? ReportTone::Fail : s.warning > 0 ? ReportTone::Warn : ReportTone::Pass);
    }
    r.tables.push_back(byHalf);
    // Relies on the regions having been sorted above.
    AddDraftRegionTable(b, 0, "Failing areas");
    AddDraftRegionTable(b, 1, "Warning areas");
    return b.report;
}
