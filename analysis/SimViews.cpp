#include "analysis/SimViews.h"

#include <algorithm>
#include <unordered_map>

OverlayStep PlanOverlayStep(int view, int lastView) {
    OverlayStep step;
    step.resetFrame = lastView >= 0 && IsVolumeView(view) != IsVolumeView(lastView);
    step.hidePolylines = !(view >= 5 && view <= 16);
    if (view != 4 && !IsMidplaneView(view)) {
        step.resetBar = !IsVolumeView(view);
        step.clearOnly = view <= 0;
    }
    return step;
}

std::vector<ResultGroup> BuildDraftViewGroups(const DraftDataCache& cache, const DraftCheckSettings& s) {
    std::vector<ResultGroup> groups(4);
    groups[0].colour = {0.68f, 0.28f, 0.85f};
    groups[1].colour = {0.92f, 0.16f, 0.16f};
    groups[2].colour = {0.95f, 0.80f, 0.10f};
    groups[3].colour = {0.80f, 0.80f, 0.85f};
    groups[0].flat = groups[1].flat = groups[2].flat = true;
    std::unordered_map<int32_t, float> angleOf;
    for (const DraftFacet& f : cache.facets) {
        if (f.key <= 0) continue;
        const auto [it, added] = angleOf.emplace(f.key, f.angleDeg);
        if (!added) it->second = std::min(it->second, f.angleDeg);
    }
    const float warn = std::max(s.failBelowDeg, s.warnBelowDeg);
    for (size_t t = 0; t + 1 <= cache.triangles.size() / 3; ++t) {
        size_t g = 3;
        const auto found = angleOf.find(int32_t(t + 1));
        if (found != angleOf.end()) {
            const float a = found->second;
            g = a < -s.backDraftEpsDeg ? 0 : a < s.failBelowDeg ? 1 : a < warn ? 2 : 3;
        }
        groups[g].indices.insert(groups[g].indices.end(), cache.triangles.begin() + std::ptrdiff_t(3 * t),
                                 cache.triangles.begin() + std::ptrdiff_t(3 * t + 3));
    }
    return groups;
}
