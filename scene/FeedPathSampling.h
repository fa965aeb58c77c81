#pragma once
// Sampling of feed paths into points with a horizontal frame, and the automatic
// node tangents of complex paths.

#include "scene/FeatureRecords.h"

#include <cstddef>
#include <vector>

#include <glm/vec3.hpp>

/// Default sampling step of display and tool geometry, mm.
inline constexpr float kDefaultPathSampleStep = 1.5f;

/// One sample of a feed path.
struct PathSample {
    /// Point on the path (y as the path has it).
    glm::vec3 pos{0.0f};
    /// Unit direction of travel, horizontal.
    glm::vec3 tangent{0.0f, 0.0f, 1.0f};
    /// Horizontal unit normal (tangent.z, 0, -tangent.x), or (1, 0, 0) when degenerate.
    glm::vec3 side{1.0f, 0.0f, 0.0f};
    /// First sample of a straight segment of a non-smooth complex path; consumers
    /// connect consecutive samples only between two such starts.
    bool segmentStart = false;
};

/// Most samples a smooth path gets between its nodes (30 m at the default step): a
/// longer path is sampled at a coarser step, so its display and tool geometry stay
/// bounded whatever its nodes say. A curve between two nodes gets at least one.
inline constexpr size_t kMaxPathSamples = 20000;

/// Samples of `path`; a step below 0.001 mm is taken as 1.5 mm.
std::vector<PathSample> SampleFeedPath(const FeedPath& path, float step);

/// Sample positions at step 1.5 for a valid path with two or more samples,
/// otherwise exactly {a, b}.
std::vector<glm::vec3> SampleFeedPathPoints(const FeedPath& path, const glm::vec3& a,
                                            const glm::vec3& b);

/// Direction in which the path leaves its end; falls back to (a - b) normalised,
/// then (1, 0, 0).
glm::vec3 FeedPathEndDirection(const FeedPath& path, const glm::vec3& a, const glm::vec3& b);

/// Frame across a unit direction: `up` prefers world Y (world X when `dir` is
/// nearly vertical), `side` = dir x up normalised. Returns |dir x up|.
float MakeOrthonormalBasis(const glm::vec3& dir, glm::vec3& side, glm::vec3& up);
