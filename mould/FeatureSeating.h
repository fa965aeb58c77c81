#pragma once
// How deep a feature's mouth must be pushed back along an axis until all of it lies
// inside a moulded body: rays from samples over the mouth cast through the bodies'
// triangle meshes. Pure geometry over read-only meshes; world millimetres.

#include <cstdint>
#include <vector>

#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

struct SeatParams {
    /// How far back a mouth may be pushed; negative counts as 0.
    float searchDistance = 10.0f;
    /// Added to the measured depth.
    float exitClearance = 0.0f;
    /// Ray crossings closer together than this count as one.
    float mergeTolerance = 1e-4f;
};

/// One moulded body as the measurement sees it.
struct SeatPart {
    /// Vertex positions (x, y, z) in the body's own frame.
    const std::vector<float>* positions = nullptr;
    const std::vector<uint32_t>* indices = nullptr;
    /// Body frame to world, column-major.
    glm::mat4 modelMatrix{1.0f};
    /// Bounding sphere in the world, used to pick candidates.
    glm::vec3 worldCentre{0.0f};
    float radius = 0.0f;
};

/// The triangles of one body near the axis, in the body's frame.
struct SeatLocalMesh {
    /// Three vertices per triangle.
    std::vector<glm::dvec3> triangles;
    /// World to body frame.
    glm::dmat3 inverseLinear{1.0};
    glm::dvec3 inverseTranslation{0.0};
};

struct SeatResult {
    /// The measurement ran.
    bool ok = false;
    int totalSamples = 0;
    /// The sample's ray starts inside a body.
    int insideSamples = 0;
    /// The ray enters a body ahead within the search distance.
    int aheadSamples = 0;
    /// No body within the search distance.
    int missedSamples = 0;
    float depth = 0.0f;
};

/// Measures the depth for mouth samples (offsets from `origin`) pushed along `axis`
/// (from the mouth into the body); `spreads` (one per sample, else ignored) widen
/// the rays per unit of depth.
SeatResult SeatFeature(const glm::vec3& origin, const glm::vec3& axis, const std::vector<glm::vec3>& samples,
                       const std::vector<glm::vec3>& spreads, const std::vector<SeatPart>& candidates,
                       const SeatParams& params);

/// The body's triangles that a ray within `radius` of the axis (widening by `spread`
/// per unit of length) can cross.
SeatLocalMesh CullTrianglesNearAxis(const SeatPart& part, const glm::vec3& origin, const glm::vec3& axis,
                                    float radius, float spread);

/// Appends the parameter intervals in which the line lies inside the mesh; false,
/// appending nothing, when the line crosses it an odd number of times.
bool LineInsideIntervals(const SeatLocalMesh& mesh, const glm::dvec3& origin, const glm::dvec3& direction,
                         double mergeTolerance, std::vector<std::pair<double, double>>& intervals);

/// Two unit vectors perpendicular to a unit axis and to each other.
void MakePerpendicularBasis(const glm::vec3& axis, glm::vec3& u, glm::vec3& v);

/// 9 x 9 offsets over the rectangle of half sizes halfA, halfB along dirA, dirB.
std::vector<glm::vec3> SampleFeatureFootprint(const glm::vec3& dirA, const glm::vec3& dirB, float halfA, float halfB);

/// Sideways spread per unit of depth of each sample of a fan mouth.
std::vector<glm::vec3> ComputeFanSpread(const std::vector<glm::vec3>& samples, const glm::vec3& side,
                                        float halfWidth, float slope);

/// The centre and 4 rings of 24 offsets over a disc across `axis`.
std::vector<glm::vec3> SampleDiscRings(const glm::vec3& axis, float radius);
