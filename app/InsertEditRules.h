#pragma once
// What the insert editor reads from and writes to an insert: its seven fields in
// order, the scale floor, the insert found by id. Plain functions over the scene
// records; the editor window calls them.

#include <array>
#include <cstdint>
#include <vector>

#include "scene/SceneObject.h"

/// Smallest uniform scale an insert keeps (the editor's field stops at 0.001).
inline constexpr float kMinimumInsertScale = 0.0001f;

/// The editor's fields in order: offset x, y, z (mm, in the host's frame), rotation
/// about x, y, z (degrees), uniform scale.
using InsertFieldValues = std::array<double, 7>;

/// Offset at the host's origin, no rotation, scale 1: what "Reset" shows.
inline constexpr InsertFieldValues kResetInsertFields{0, 0, 0, 0, 0, 0, 1};

/// The first insert with `id`; null when there is none.
SceneInsert* FindInsertById(std::vector<SceneInsert>& inserts, int32_t id);

InsertFieldValues InsertFieldsOf(const SceneInsert& insert);
/// Writes the fields into the insert's local pose in single precision, the scale
/// raised to at least kMinimumInsertScale. The world matrix is the caller's.
void WriteInsertFields(SceneInsert& insert, const InsertFieldValues& values);
