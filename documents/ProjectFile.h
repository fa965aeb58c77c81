#pragma once
// Project files (".kxd"): one mould design. Bodies are referenced by the paths of
// their model files; the geometry is not stored.

#include "documents/FixtureDefinition.h"
#include "documents/LineFormat.h"
#include "scene/FeatureRecords.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <glm/vec3.hpp>

/// One placed part body.
struct ProjectObjectEntry {
    /// Model file.
    std::string path;
    float posX = 0.0f, posY = 0.0f, posZ = 0.0f;
    /// About Y, X and Z, degrees.
    float yaw = 0.0f, pitch = 0.0f, roll = 0.0f;
    float scale = 1.0f;
    bool mirrorX = false, mirrorZ = false;

    bool operator==(const ProjectObjectEntry&) const = default;
};

/// The sprue; meaningful only when ProjectData::hasSprue.
struct ProjectSprue {
    glm::vec3 worldPos{0.0f};
    glm::vec3 pathStart{0.0f};
    glm::vec3 pathEnd{0.0f};
    glm::vec3 partingPos{0.0f};
    bool hasPartingPoint = false;
    bool isDirectInjection = false;
    float radius = 2.5f;
    float draftAngleDeg = 1.0f;
    float coldSlugDepth = 5.0f;
    /// The injection point the sprue was placed on.
    InjectionPoint injectionPoint;

    bool operator==(const ProjectSprue&) const = default;
};

/// One runner.
struct ProjectRunnerEntry {
    glm::vec3 point{0.0f};
    /// The path is a node path (else a straight one, not stored).
    bool complex = false;
    bool smooth = false;
    std::vector<FeedPathNode> nodes;

    bool operator==(const ProjectRunnerEntry&) const = default;
};

/// One gate or vent seated on a part.
struct ProjectPartFeatureEntry {
    /// World position and surface normal.
    glm::vec3 pos{0.0f};
    glm::vec3 normal{0.0f, 1.0f, 0.0f};
    /// Index in ProjectData::objects of the part it sits on; -1 none.
    int32_t parentIndex = -1;
    /// Position and normal in the part's own frame.
    glm::vec3 localPos{0.0f};
    glm::vec3 localNormal{0.0f, 0.0f, 1.0f};
    /// The gate's sub-runner path or the vent's path.
    bool complex = false;
    bool smooth = false;
    std::vector<FeedPathNode> nodes;

    bool operator==(const ProjectPartFeatureEntry&) const = default;
};

/// One insert.
struct ProjectInsertEntry {
    std::string path;
    /// Index in ProjectData::objects of its part; -1 none.
    int32_t parent = -1;
    /// Offset in the parent's frame, mm.
    float offX = 0.0f, offY = 0.0f, offZ = 0.0f;
    /// Rotation, degrees.
    float rotX = 0.0f, rotY = 0.0f, rotZ = 0.0f;
    float scale = 1.0f;

    bool operator==(const ProjectInsertEntry&) const = default;
};

/// Feature card values, millimetres and degrees.
struct ProjectParameters {
    float ventWidth = 2.0f;
    float ventLength = 5.0f;
    float ventOverrunStart = 0.5f;
    float ventOverrunEnd = 0.5f;
    float sprueDiameter = 5.0f;
    float sprueDraftAngle = 1.0f;
    float sprueColdSlugDepth = 5.0f;
    float sprueLength = 20.0f;
    float sprueOverrun = 0.0f;
    float runnerDiameter = 5.0f;
    float runnerColdPlugDist = 5.0f;
    std::string runnerType = "Cylindrical";
    float runnerWidth = 5.0f;
    float runnerHeight = 3.5f;
    float runnerDraftAngle = 10.0f;
    std::string runnerSide = "B side";
    std::string subRunnerType = "Cylinder";
    float subRunnerWidth = 5.0f;
    float subRunnerHeight = 3.5f;
    float subRunnerDraftAngle = 10.0f;
    std::string subRunnerSide = "B side";
    float gateDiameter = 3.0f;
    float gateDraftAngle = 1.0f;
    float gateOverrun = 0.0f;
    std::string gateType = "Tapered Cylinder";
    float gateWidth = 4.0f;
    float gateHeight = 1.0f;
    float gateLength = 3.0f;
    float gateTaperAngle = 15.0f;
    std::string gateSide = "Both";
    bool ventAutoEmbed = true;
    bool gateAutoEmbed = true;
    float subRunnerDiameter = 5.0f;
    float ejectorDiameter = 3.0f;
    float ejectorLength = 25.0f;
    float indexerRadius = 3.0f;
    float indexerExtraTolerance = 0.1f;

    bool operator==(const ProjectParameters&) const = default;
};

struct ProjectData {
    /// Format version found in the file (1 when it names none).
    int32_t version = 1;
    /// ".fixture" file in use.
    std::string fixturePath;
    FixtureKind fixtureKind = FixtureKind::Files;
    glm::vec3 fixtureSize{100.0f, 60.0f, 100.0f};
    glm::vec3 fixtureClearance{10.0f, 10.0f, 10.0f};
    TopInjectionMode fixtureTopInjection = TopInjectionMode::Off;
    /// Defaults to true here (false in FixtureDefinition).
    bool fixturePerimeterInjection = true;
    std::vector<ProjectObjectEntry> objects;
    ProjectParameters parameters;
    bool hasSprue = false;
    ProjectSprue sprue;
    std::vector<ProjectRunnerEntry> runners;
    std::vector<ProjectPartFeatureEntry> gates;
    std::vector<ProjectPartFeatureEntry> vents;
    std::vector<glm::vec3> ejectors;
    std::vector<glm::vec3> indexers;
    std::vector<ProjectInsertEntry> inserts;
    /// What the reader skipped or reset, each naming its line (and key): for the user, never
    /// written.
    std::vector<std::string> warnings;

    bool operator==(const ProjectData&) const = default;
};

/// Writes `project` through a temporary file renamed over `path`; on any failure
/// returns false with "Could not write file: <path>" and the old file stays whole.
bool SaveProjectFile(const std::string& path, const ProjectData& project, std::string& error);

/// Reads `path` into `project`. When the file cannot be opened returns false with
/// "Could not open file: <path>" (with the reason in brackets for a pipe, a device, a
/// folder or a file over ProjectFileByteBudget) and leaves `project` as it was; anything else
/// reads, with defaults for whatever does not parse. Sizes that make no mould (a length of 0 or
/// less where a positive one is needed, a negative clearance, past 10 m, a scale of 0 or less,
/// a number in hexadecimal) keep their default, and each such line, and every line too long to
/// read, is named in `warnings`.
/// A project holding more parts, inserts, features (sections object., runner., gate.,
/// vent., ejector., indexer., insert.) and path nodes (their "node" lines) than
/// `featureLimit` is refused with a message naming both counts, before any of them is kept.
bool LoadProjectFile(const std::string& path, ProjectData& project, std::string& error);
bool LoadProjectFile(const std::string& path, ProjectData& project, std::string& error, size_t featureLimit);

/// Memory one feature of an opened project takes, its display mesh included (measured
/// on 100 000 ejector pins).
inline constexpr uint64_t kBytesPerProjectFeature = 9 * 1024;
/// Most features a project may hold on a machine of this much memory (a quarter of it
/// at kBytesPerProjectFeature each, at least 1000); without argument, of this machine.
size_t ProjectFeatureLimit(uint64_t memoryBytes);
size_t ProjectFeatureLimit();

/// Bytes of project text a feature may take, its longest lines and many path nodes
/// included; the file past the budget below is refused unread.
inline constexpr uint64_t kProjectBytesPerFeature = 1024;
/// Largest project file read for a feature limit: 1 MiB plus kProjectBytesPerFeature
/// a feature.
uint64_t ProjectFileByteBudget(size_t featureLimit);

/// Empty stays empty; otherwise MakeRelativePath.
std::string MakeProjectRelativePath(const std::string& path, const std::string& folder);
/// Empty stays empty; otherwise ResolveFixturePath.
std::string ResolveProjectPath(const std::string& value, const std::string& folder);

/// The finite number the text starts with, else `fallback`.
float ParseFloatOr(std::string_view text, float fallback);
int32_t ParseIntOr(std::string_view text, int32_t fallback);
// ParseBoolValue, the flag rule, is shared with ".fixture" files (documents/LineFormat.h).
