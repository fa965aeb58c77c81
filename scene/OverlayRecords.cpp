/*
 * Prepares overlay opacities and result triangle groups for drawing, handing back corrected copies
 * so the caller's input stays as it was.
 */
#include "scene/OverlayRecords.h"

float ClampOpacity(float opacity)
{
    // The negated test also catches NaN, since every ordered comparison with NaN is false.
    if (!(opacity > 0.0f))
        return 0.0f;
    return opacity > 1.0f ? 1.0f : opacity;
}

std::vector<ResultGroup> DrawableResultGroups(const std::vector<ResultGroup>& groups, size_t vertexCount)
{
    std::vector<ResultGroup> kept;
    for (const ResultGroup& g : groups) {
        ResultGroup copy = g;
        copy.indices.resize(copy.indices.size() - copy.indices.size() % 3);
        bool inside = true;
        for (uint32_t index : copy.indices)
            if (index >= vertexCount) {
                inside = false;
                break;
            }
        if (inside && !copy.indices.empty())
            kept.push_back(std::move(copy));
    }
    return kept;
}
