#pragma once
// Preparation and post-processing of the 2.5D flow results over PreviewState: one
// midplane per moulded part (rebuilt only when the target area changes), and after every
// change of the result the colour-scale ranges, the flow features and a cleared warpage.

#include <cstdint>
#include <optional>
#include <string>

#include "flow25d/FlowFeatures.h"

class PreviewState;

/// The options the page passes to the feature search, in full (the record's own weld
/// angle differs).
FlowFeatureOptions PageFlowFeatureOptions();

/// mm²: the card's "Mesh tri area:" text, default 1.0, clamped to 1e-4..1e6, as a float.
float MidplaneTargetArea(const std::optional<std::string>& text);

/// Builds or reuses the midplanes; true when any midplane has triangles. A rebuild
/// discards the current result (through UpdateFlowResultRanges) first.
bool BuildMidplanes(PreviewState& state, const std::optional<std::string>& areaText, int32_t& timelineId);

/// New timeline id, end-state frame, ranges from the valid result (0..1 when empty),
/// features of a valid result, and no warpage.
void UpdateFlowResultRanges(PreviewState& state, int32_t& timelineId);
