#pragma once
// The separation test: can each mould half come off the shot along y? The shot's
// facets that lead in a side's draw direction (draft below −0.01°) are swept over the
// full height of the side's halves; whatever they share with the side's own halves is
// interference. Also the travel volumes of the Sim Viewer: every owned facet swept.
// Side 0 is half A (above y = 0, leaves along +y), side 1 half B.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/ReportModel.h"
#include "geometry/Mesh.h"

class PreviewState;

struct InterferenceRegion {
    int32_t side = 0;
    /// mm³.
    double volume = 0.0;
    /// mm; zero when the region has no vertex.
    std::array<float, 3> boundsMin{0, 0, 0}, boundsMax{0, 0, 0};
};

/// 0 clear, 1 collision, 2 not evaluable.
enum SeparationSideResult : int32_t { kSideClear = 0, kSideCollision = 1, kSideNotEvaluable = 2 };

struct SeparationTestResult {
    int32_t cavityOnly = 0;
    /// mm, at least 0.
    float startEpsilon = 0.0f;
    /// mm³, at least 0.
    float noiseFloor = 0.0f;
    std::array<bool, 2> owned{false, false};
    std::array<int32_t, 2> result{0, 0};
    /// mm³: the kept regions' sum.
    std::array<double, 2> overlapVolume{0.0, 0.0};
    std::array<int32_t, 2> keptRegions{0, 0};
    /// Components above 0 and below the noise floor.
    std::array<int32_t, 2> ignoredRegions{0, 0};
    std::array<int32_t, 2> ownedFacets{0, 0};
    /// mm².
    std::array<double, 2> ownedArea{0.0, 0.0};
    /// Why a side is not evaluable (the first cause met); empty otherwise.
    std::array<std::string, 2> notEvaluableCause;
    std::vector<InterferenceRegion> regions;
};

/// The result of a run and the kept regions' triangles, each region's indices offset by
/// the vertices before it.
struct SeparationRun {
    SeparationTestResult result;
    IndexedMesh interference;
};

/// Side of each half: A when the mean y of its vertices is 0 or more (or it has none).
std::vector<int32_t> HalfSides(const std::vector<std::vector<float>>& halfPositions,
                               const std::vector<std::vector<uint32_t>>& halfIndices);

/// The selected triangles (vertices of six floats, position first) extruded into a
/// closed solid of positive volume: start cap at position + startOffset, end cap at
/// position + sweep, walls along the selection's boundary edges. Triangles naming a
/// vertex past the array are left out.
IndexedMesh ExtrudeFacePatch(const std::vector<float>& vertices, const std::vector<uint32_t>& triangles,
                             const std::vector<uint8_t>& selected, const std::array<float, 3>& sweep,
                             const std::array<float, 3>& startOffset);

/// The swept volume of every facet the side owns in the mode's draft cache (which must
/// be prepared); empty when it cannot be built.
IndexedMesh BuildTravelVolume(const PreviewState& state, int side, float startEpsilon, bool cavityOnly);

/// Records one kept region: its volume, box and triangles.
void AddInterferenceRegion(SeparationRun& run, const IndexedMesh& component, int side, double volume);

/// Runs the test on the mode's draft cache (prepared by the caller). Values below 0
/// count as 0.
SeparationRun RunSeparation(const PreviewState& state, bool cavityOnly, double startEpsilon, double noiseFloor);

/// "FAIL", "INCONCLUSIVE" or "PASS" with its colour.
std::pair<std::string, ReportColour> SeparationVerdict(const SeparationTestResult& result);

AnalysisReport BuildSeparationReport(const SeparationTestResult& result, const std::string& statusText,
                                     const ReportColour& statusColour);
