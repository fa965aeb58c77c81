#pragma once
// The placed feed system of a scene as a FeedNetwork, and the moulded bodies as MouldedParts.
// Reads a plain FeedScene (the canvas fills it); every oddity becomes a network warning.
// World frame, Y up, millimetres and degrees.

#include <cstdint>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "flow25d/FeedNetwork.h"
#include "flow25d/MouldedPart.h"
#include "scene/FeatureRecords.h"
#include "scene/GateGeometry.h"

/// One body of the scene as the feed build sees it.
struct FeedSceneBody {
    /// 1 moulded part, 0 fixture half.
    int32_t role = 1;
    /// Source file path (the body's name); empty for none.
    std::string sourcePath;
    /// The body has an in-memory shape.
    bool hasShape = false;
    /// x, y, z per vertex, body-local.
    std::vector<float> positions;
    std::vector<uint32_t> indices;
    glm::mat4 modelMatrix{1.0f};
};

struct FeedScene {
    std::vector<FeedSceneBody> objects;
    SprueFeature sprue;
    std::vector<RunnerFeature> runners;
    std::vector<GateFeature> gates;
    std::vector<VentFeature> vents;
    // Settings; the defaults are those of a canvas without a main window.
    RunnerProfile runnerProfile;
    RunnerProfile subRunnerProfile;
    float gateDiameter = 3.0f;
    float gateDraftAngleDeg = 1.0f;
    float ventLength = 5.0f;
    float ventWidth = 2.0f;
    /// Gate card values; the build reads the shape, width, height, length and taper angle.
    GateSettings gateSettings;
};

/// World box and centre of one part node.
struct FeedPartBox {
    int32_t node = -1;
    glm::vec3 min{0.0f};
    glm::vec3 max{0.0f};
    glm::vec3 centre{0.0f};
};

struct FeedPartLookup {
    /// Per object index: position in `parts`, -1 for bodies that are not parts.
    std::vector<int32_t> table;
    std::vector<FeedPartBox> parts;

    /// The part node a feature at the point belongs to: its own object's when that is a part,
    /// else the nearest part by box distance (centre distance on ties); -1 without parts.
    int FindPartNode(const glm::vec3& point, int objectIndex) const;
};

/// Channel section of a runner or sub-runner profile.
ChannelSection ComputeProfileFlowSection(const RunnerProfile& profile);
FeedNetwork BuildFeedNetwork(const FeedScene& scene);
std::vector<MouldedPart> CollectMouldedParts(const FeedScene& scene);
