#pragma once
// Tests of the feature records for values that are not finite numbers. Open CASCADE
// given a NaN or an infinity may never return, so Generate Mould leaves such a record
// out before any solid is built, and says which.

#include <string>
#include <vector>

#include <glm/mat4x4.hpp>

#include "scene/FeatureRecords.h"
#include "scene/GateGeometry.h"
#include "scene/SceneObject.h"

bool IsFiniteFeedPath(const FeedPath& path);
bool IsFiniteProfile(const RunnerProfile& profile);
bool IsFiniteMatrix(const glm::mat4& m);

/// Every number that feeds the sprue's solids (positions, radius, draft, slug depth).
bool IsFiniteSprue(const SprueFeature& sprue);
/// Point and path.
bool IsFiniteRunner(const RunnerFeature& runner);
/// Point, normal, anchor, sub-runner path and embed depth.
bool IsFiniteGate(const GateFeature& gate);
/// Point, normal, path, mouth corners and embed depth.
bool IsFiniteVent(const VentFeature& vent);
/// Ejector pin or indexer position.
bool IsFinitePoint(const PointFeature& point);
/// World matrix and, for a mesh insert, every vertex.
bool IsFiniteInsert(const SceneInsert& insert);
bool IsFiniteGateSettings(const GateSettings& settings);

/// The sentence that names a record left out: "Runner 2 was left out: ...".
std::string NonFiniteRecordText(const std::string& kind, int number);
