#pragma once
// The "Draft Angle Checks" report: a summary, the facets over draft bands, a table per
// half, and the connected failing and warning areas with their size and place.

#include <array>
#include <cstdint>
#include <string>

#include "analysis/DraftCheck.h"
#include "analysis/ReportModel.h"

/// One connected failing or warning area.
struct DraftRegion {
    /// 0 failing (back-draft or fail), 1 warning.
    int32_t group = 0;
    int32_t half = 0;
    int32_t facetCount = 0;
    /// mm².
    double area = 0.0;
    float minDraftDeg = 90.0f;
    /// Σ facet centroid × facet area, per axis.
    std::array<double, 3> weightedCentreSum{0, 0, 0};
    std::array<float, 3> boundsMin{3.402823466e38f, 3.402823466e38f, 3.402823466e38f};
    std::array<float, 3> boundsMax{-3.402823466e38f, -3.402823466e38f, -3.402823466e38f};
};

/// Joins flagged facets at shared vertex positions: coordinates × 10000 rounded, and the
/// class (1 + half failing, 5 + half warning).
struct DraftRegionKey {
    int64_t qx = 0, qy = 0, qz = 0;
    int32_t regionClass = 0;
    bool operator==(const DraftRegionKey&) const = default;
};

/// FNV-1a per field, folded in the order qy, qz, class onto the hash of qx.
uint64_t RegionKeyHash(const DraftRegionKey& key);
struct DraftRegionKeyHasher {
    size_t operator()(const DraftRegionKey& k) const { return size_t(RegionKeyHash(k)); }
};

/// The report of one run over a mode's cache (`cavityOnly` 1) and its summary.
AnalysisReport BuildDraftReport(const DraftDataCache& cache, const DraftCheckSummary& summary,
                                const DraftCheckSettings& settings, int cavityOnly, const std::string& statusText,
                                ReportColour statusColour);
