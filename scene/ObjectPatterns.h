#pragma once
// Circular and grid patterns of one placed part: where the copies go, how they turn
// and mirror, and the vents, gates and inserts they carry. The canvas uploads the
// copies' display meshes and re-seats what they carry. World millimetres and degrees,
// Y up, parting plane y = 0. Headless.

#include <cstdint>
#include <string>
#include <vector>

#include <TopoDS_Shape.hxx>
#include <glm/vec3.hpp>

#include "scene/FeatureRecords.h"
#include "scene/SceneObject.h"

struct CircularPatternOptions {
    /// Number of objects including the source.
    int32_t count = 4;
    bool overrideRadius = false;
    float radius = 50.0f;
    bool rotateCopies = false;
};

struct GridPatternOptions {
    /// Columns along x and rows along z, the source's cell included.
    int32_t countHorizontal = 2;
    int32_t countVertical = 2;
    bool mirrorHorizontal = false;
    bool mirrorVertical = false;
    /// Use length (along x) and width (along z) for the grid's size instead of the
    /// source's distance from the Y axis.
    bool overrideSize = false;
    float length = 100.0f;
    float width = 100.0f;
};

/// Copies a pattern makes (64-bit: the grid's product overflows 32 bits); 0 when the
/// counts allow none.
int64_t CircularCopyCount(const CircularPatternOptions& options);
int64_t GridCopyCount(const GridPatternOptions& options);

/// Pose of one copy, or the source's new position.
struct PatternPose {
    glm::vec3 position{0.0f};
    float yawDeg = 0.0f;
    bool mirrorX = false;
    bool mirrorZ = false;
    /// Circular only: the copy's angle about Y from the source, radians.
    float turn = 0.0f;
};

/// The copies in creation order and the source's new position.
struct PatternLayout {
    std::vector<PatternPose> copies;
    glm::vec3 sourcePosition{0.0f};
    /// Grid only: the source's column and row.
    int32_t sourceColumn = 0;
    int32_t sourceRow = 0;
};
/// Empty copies when the counts allow none.
PatternLayout CircularPatternLayout(const SceneObject& source, const CircularPatternOptions& options);
PatternLayout GridPatternLayout(const SceneObject& source, const GridPatternOptions& options);

/// A pattern copy of the source at a pose: every field but the GPU upload, the id (0),
/// the generation results, the face neighbours and the pick cache.
SceneObject PatternCopyOf(const SceneObject& source, const PatternPose& pose);

/// Turns every node's pos, dir and handles about the world Y axis by `angle` radians
/// ((x, z) -> (x cos - z sin, z cos + x sin)); start and end follow the end nodes.
void TurnPathAboutY(FeedPath& path, float angle);

/// The record of an insert added by a pattern (id from nextInsertId, which grows).
/// The display upload and the world matrix are the caller's.
SceneInsert PatternInsertRecord(int32_t hostIndex, const glm::vec3& localOffset, const glm::vec3& localRotDeg,
                                float localScale, const std::vector<float>& positions,
                                const std::vector<uint32_t>& indices, const TopoDS_Shape& shape, bool hasShape,
                                const std::string& name, int32_t& nextInsertId);

/// The scene a pattern works on.
struct PatternScene {
    std::vector<SceneObject>& objects;
    std::vector<VentFeature>& vents;
    std::vector<GateFeature>& gates;
    std::vector<SceneInsert>& inserts;
    int32_t& nextInsertId;
};

enum class PatternOutcome {
    /// Nothing selected, a bad index, or counts that allow no copy.
    Nothing,
    /// More than one object selected.
    NeedsOneObject,
    /// The copies would not fit in memory; nothing was changed.
    OutOfMemory,
    Done,
};

struct PatternResult {
    PatternOutcome outcome = PatternOutcome::Nothing;
    /// The source followed by the copies' indices.
    std::vector<int32_t> affected;
    /// First new entry of objects and of inserts.
    size_t firstObject = 0;
    size_t firstInsert = 0;
    /// The estimate that was compared, bytes.
    uint64_t bytesNeeded = 0;
    uint64_t bytesAvailable = 0;
};

/// Rough bytes one copy takes with what it carries: the pick mesh, the display mesh
/// (crease split at worst one vertex per corner, held once on the CPU and once by the
/// driver) and the records.
uint64_t PatternCopyBytes(const SceneObject& source, const std::vector<VentFeature>& vents,
                          const std::vector<GateFeature>& gates, const std::vector<SceneInsert>& inserts,
                          int32_t sourceIndex);

/// Memory the system can still give, bytes (MemAvailable); the largest value when unknown.
uint64_t AvailableMemoryBytes();

/// Adds the copies and their vents, gates and inserts; moves the source. Refuses (and
/// changes nothing) when the estimate exceeds `availableBytes`; a failed allocation
/// part way leaves the scene as it was too.
PatternResult ApplyCircularPattern(PatternScene scene, const std::vector<int32_t>& selection,
                                   const CircularPatternOptions& options, uint64_t availableBytes);
PatternResult ApplyGridPattern(PatternScene scene, const std::vector<int32_t>& selection,
                               const GridPatternOptions& options, uint64_t availableBytes);
