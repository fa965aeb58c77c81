#pragma once
// The draft-angle check: every facet of the shot (or of the part meshes alone) is cut
// at the parting plane, given to the mould half it faces by a ray along its normal,
// and measured against the pull of that half. The preparation is cached per generation
// and mode in PreviewState; an evaluation against new thresholds only sums the facets.
// World frame: millimetres, Y up, parting plane y = 0, half A on top.

#include <array>
#include <cstdint>
#include <vector>

#include "flow25d/MouldedPart.h"

class PreviewState;

struct DraftCheckSettings {
    /// Pull of half A; half B is pulled the opposite way.
    std::array<float, 3> pullDirection{0.0f, 1.0f, 0.0f};
    /// Degrees: below fails; not failing but below warn warns.
    float failBelowDeg = 1.0f;
    float warnBelowDeg = 3.0f;
    /// mm in front of a facet where its ray starts.
    float rayOffset = 0.001f;
    /// The parting plane: pull · p = partingOffset (mm).
    float partingOffset = 0.0f;
    /// Degrees; below minus this a facet is a back-draft.
    float backDraftEpsDeg = 0.1f;
    /// minSignificantArea is a percentage of the analysed surface (else mm²).
    bool areaIsPercent = true;
    float minSignificantArea = 0.0f;
};

struct DraftFacet {
    /// Degrees, −90..90: positive leans away from its half's pull, negative is a back-draft.
    float angleDeg = 0.0f;
    /// mm².
    float area = 0.0f;
    /// The key list's entry for the triangle, else its 1-based number.
    int32_t key = 0;
    /// 0 half A, 1 half B.
    int32_t half = 0;
};

struct DraftDataCache {
    /// x, y, z, nx, ny, nz per vertex.
    std::vector<float> vertices;
    std::vector<uint32_t> triangles;
    /// One per non-degenerate triangle, in triangle order.
    std::vector<DraftFacet> facets;
    int32_t noHitCount = 0;
};

struct DraftCheckSummary {
    /// 0 pass, 1 warning, 2 fail.
    int32_t status = 0;
    int32_t facetCount = 0;
    int32_t passCount = 0, warnCount = 0, failCount = 0;
    /// Also counted as failing.
    int32_t backDraftCount = 0;
    int32_t noHitCount = 0;
    /// 90 without facets.
    float minDraftDeg = 90.0f;
    /// mm².
    float failArea = 0.0f, warnArea = 0.0f, totalArea = 0.0f;
    float gateArea = 0.0f;
    bool failBelowGate = false;
    bool warnBelowGate = false;
};

/// A uniform cell grid over one half's triangles for ray casts; the lists are borrowed.
struct HalfTriangleGrid {
    const std::vector<float>* positions = nullptr;
    const std::vector<uint32_t>* triangles = nullptr;
    std::array<float, 3> boundsMin{0, 0, 0}, boundsMax{0, 0, 0};
    int32_t nx = 1, ny = 1, nz = 1;
    std::array<float, 3> cellSize{1, 1, 1};
    /// Triangle numbers per cell, ix + nx × (iy + ny × iz).
    std::vector<std::vector<int32_t>> cells;
};

/// Triangles with an index past the positions are left out.
void BuildHalfTriangleGrid(HalfTriangleGrid& grid, const std::vector<float>* positions,
                           const std::vector<uint32_t>* triangles);
/// The nearest hit farther than tMin along `direction` (in its lengths); false with
/// 1e30 without one. `hitTriangle`, when given, receives the hit triangle's number.
bool RayCastHalfGrid(const HalfTriangleGrid& grid, const std::array<float, 3>& origin,
                     const std::array<float, 3>& direction, float tMin, float& distance, int32_t* hitTriangle = nullptr);

/// A copy in which no triangle lies on both sides of the plane n · p = offset by more
/// than eps; the pieces of a cut triangle share their cut vertices.
void SplitMeshAtPlane(const std::vector<float>& vertices, const std::vector<uint32_t>& triangles,
                      const std::array<float, 3>& normal, float offset, std::vector<float>& outVertices,
                      std::vector<uint32_t>& outTriangles, float eps);
/// The parts joined, wound outward, welded, with smooth normals.
void BuildCavityDraftMesh(const std::vector<MouldedPart>& parts, std::vector<float>& outVertices,
                          std::vector<uint32_t>& outTriangles);
/// One facet per usable triangle. A ray meeting several halves at one distance (within
/// 1e-6 mm) goes to the half it starts inside (its hit triangle faces along the ray),
/// else to the first.
std::vector<DraftFacet> AssignFacesToHalves(const std::vector<float>& vertices, const std::vector<uint32_t>& triangles,
                                            const std::vector<std::vector<float>>& halfPositions,
                                            const std::vector<std::vector<uint32_t>>& halfTriangles,
                                            const std::vector<int32_t>& keys, const DraftCheckSettings& settings,
                                            int32_t* noHitCount);
DraftCheckSummary SummarizeDraftCheck(const std::vector<DraftFacet>& facets, const DraftCheckSettings& settings);

/// Prepares the mode's cache from the state's generation copies when it is empty; true
/// when it holds facets and triangles.
bool EnsureDraftData(PreviewState& state, bool cavityOnly);

/// The card's texts read as the run reads them (clamped, warn raised to fail).
DraftCheckSettings DraftSettingsFromCard(double failBelow, double warnBelow, double backDraftEps, bool areaIsPercent,
                                         double minArea);
/// "PASS", "WARNING" or "FAIL" and its colour.
const char* DraftStatusWord(int status);
