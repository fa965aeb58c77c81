#pragma once
// Shell warpage of packed parts: each midplane becomes a linear-elastic membrane of constant-strain
// triangles with hinge springs on interior edges, loaded by its shrinkage; best fits split the
// displacement into deflection (rigid motion removed) and warp (rigid motion and uniform shrink
// removed). Lengths mm, modulus MPa.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "flow25d/FlowResult.h"
#include "flow25d/Midplane.h"

struct WarpageOptions {
    double elasticModulus = 1340.0;  ///< MPa
    double poissonRatio = 0.4;
    /// Shrinkage along the flow direction over shrinkage across it.
    double shrinkRatio = 1.0;
    double bendingScale = 1.0;  ///< factor on the hinge stiffness
};

struct WarpagePart {
    int32_t partIndex = -1;  ///< position in the midplane list
    bool ok = false;
    std::string message;
    /// x, y, z per node: displacement with the best rigid motion removed.
    std::vector<float> deflection;
    std::vector<float> deflectionMagnitude;
    /// x, y, z per node: with the best rigid motion and uniform scale removed.
    std::vector<float> warp;
    std::vector<float> warpMagnitude;
    /// y of each warp vector (the opening axis).
    std::vector<float> warpOutOfPlane;
    float maxDeflection = 0.0f;
    float maxWarp = 0.0f;
    float outOfPlaneRange = 0.0f;
    /// (1 − best uniform scale) × 100.
    float linearShrinkPercent = 0.0f;
    std::array<float, 3> maxWarpPoint{};
    std::array<float, 3> sizeBefore{};
    std::array<float, 3> sizeAfter{};
};

struct WarpageResult {
    int32_t status = 0;  ///< 0 not run, 1 run
    std::string message;
    std::vector<WarpagePart> parts;  ///< one per midplane

    WarpageResult() = default;
};

/// Stiffness as its lower triangle in compressed columns (each column's diagonal first, the rows
/// below it ascending), and loads; dof 3 × node + axis.
struct ShellModel {
    int32_t nodeCount = 0;
    std::vector<int32_t> outer;
    std::vector<int32_t> inner;
    std::vector<double> values;
    std::vector<double> loads;
};

struct SimilarityTransform {
    std::array<std::array<double, 3>, 3> rotation{};  ///< row-major
    double scale = 1.0;
    std::array<double, 3> translation{};
};

/// shrinkage: linear, one per node (positive shrinks); orientations: one per triangle (x, y, z;
/// shorter than 0.5 means none) or empty.
ShellModel BuildShellModel(const Midplane& midplane, const std::vector<double>& shrinkage,
                           const std::vector<std::array<double, 3>>& orientations, const WarpageOptions& options);
/// Weighted best fit target ≈ s R source + t.
SimilarityTransform FitSimilarityTransform(const std::vector<std::array<double, 3>>& source,
                                           const std::vector<std::array<double, 3>>& target,
                                           const std::vector<double>& weights, bool allowScale);
/// Signed angle (radians) between triangles (p0, p1, q) and (p0, p1, r) about p0 → p1.
double DihedralAngle(const std::array<double, 3>& p0, const std::array<double, 3>& p1,
                     const std::array<double, 3>& q, const std::array<double, 3>& r);

WarpageResult RunWarpage(const std::vector<Midplane>& midplanes, const FlowResult& flowResult,
                         const WarpageOptions& options);
