#pragma once
// One moulded part's 2.5D sheet seen along the pull axis y: the footprint in the x-z plane meshed
// into triangles of about a target area, every node lifted to the mid-surface with its wall thickness.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "flow25d/MouldedPart.h"

struct MidplaneOptions {
    /// Target triangle area (mm²); used as max(targetArea, 1e-6).
    float targetArea = 10.0f;
    /// A triangle tilted more than this from square to the pull axis can be a step triangle.
    float steepAngleDeg = 60.0f;
    int32_t smoothingPasses = 2;
    /// Centroid refinement passes.
    int32_t refinementPasses = 8;
    /// Largest estimated triangle count accepted.
    int32_t triangleLimit = 2000000;
};

struct Midplane {
    int32_t partIndex = -1;
    std::string name;
    /// x, z: footprint position; y: mid-surface height (mm).
    std::vector<glm::vec3> nodes;
    /// Counter-clockwise seen in (x, z).
    std::vector<std::array<int32_t, 3>> triangles;
    /// Per node, wall thickness (mm).
    std::vector<float> thickness;
    /// Per node, distance between the bracketing surfaces along y (mm).
    std::vector<float> pullThickness;
    /// Per node, summed gaps of every wall the pull line crosses (mm): above pullThickness where
    /// walls are stacked and the sheet follows the thickest of them.
    std::vector<float> materialThickness;
    /// Per node, MidplaneNodeFlags bits.
    std::vector<uint8_t> nodeFlags;
    /// Per triangle, 1 for a step triangle.
    std::vector<uint8_t> stepTriangles;
    /// The midplane has triangles.
    bool ok = false;
    std::string status;
    uint32_t nodeCount = 0;
    uint32_t triangleCount = 0;
    /// Area of the kept footprint loops (mm²).
    double footprintArea = 0.0;
    /// Summed mid-surface area of all triangles (mm²).
    double surfaceArea = 0.0;
    /// Over the non-step triangles, on the mid-surface (mm², degrees).
    float minTriangleArea = 0.0f;
    float meanTriangleArea = 0.0f;
    float maxTriangleArea = 0.0f;
    float minAngleDeg = 0.0f;
    /// 4√3 area / Σ edge², 1 for an equilateral triangle.
    float meanQuality = 0.0f;
    float minQuality = 0.0f;
    /// Over the measured (not interpolated) nodes (mm).
    float minThickness = 0.0f;
    float meanThickness = 0.0f;
    float maxThickness = 0.0f;
    /// Volume enclosed by the part surface (mm³).
    double partVolume = 0.0;
    /// Σ projected triangle area × mean corner pullThickness (mm³).
    double midplaneVolume = 0.0;
    /// The flow model's volume of this part (mm³): Σ MidplaneTriangleVolume, plus the stacked
    /// walls each node carries beside its own (MidplaneStackedThickness × a third of the
    /// projected area of its triangles).
    double modelVolume = 0.0;
    int32_t interpolatedNodes = 0;
    int32_t layeredNodes = 0;
    int32_t stepTriangleCount = 0;
    /// Cosine of the builder's steep angle: a triangle whose mid-surface tilts beyond it holds
    /// the material over its footprint in the flow model; 0 makes no triangle steep.
    float steepCosine = 0.0f;
    /// Projected step-triangle area as a percentage of footprintArea.
    float stepAreaPercent = 0.0f;
    /// Refinement passes that re-triangulated.
    int32_t refinementPasses = 0;
    /// Final edge length / first edge length.
    float edgeScale = 1.0f;

    /// Nearest node in x-z (ties broken by y); -1 without nodes.
    int32_t NearestNode(const glm::vec3& point) const;
    /// The midplane has no triangles.
    static bool Empty(const Midplane& midplane) { return midplane.triangles.empty(); }
};

/// Triangle k seen along y (mm²); 0 for a triangle with a corner out of range.
double MidplaneProjectedArea(const Midplane& midplane, size_t k);
/// The flow model's volume of triangle k (mm³): its mid-surface area × the mean of its corners'
/// thickness; a step triangle, or one tilted beyond steepCosine, joins two levels of the
/// mid-surface and holds its projected area × the mean of its corners' pullThickness. 0 for a degenerate triangle, one without thickness
/// or with a corner out of range.
double MidplaneTriangleVolume(const Midplane& midplane, size_t k);
/// The walls stacked beside node v's own along the pull line (mm): materialThickness −
/// pullThickness, never below 0; 0 where the midplane holds no such values.
double MidplaneStackedThickness(const Midplane& midplane, size_t v);

/// Fills out (reset first) and answers out.ok; on failure status says why and there is no mesh.
bool BuildMidplane(const MouldedPart& part, const MidplaneOptions& options, Midplane& out);
