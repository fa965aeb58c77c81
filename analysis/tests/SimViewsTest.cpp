#include "analysis/SimViews.h"

#include <gtest/gtest.h>

namespace {

TEST(SimViews, ViewChangeSteps) {
    struct Case {
        int view, last;
        bool resetFrame, hide, resetBar, clearOnly;
    };
    const Case cases[] = {
        {0, -1, false, true, true, true},   {1, 0, false, true, true, false},  {4, 1, false, true, false, false},
        {5, 4, false, false, true, false},  {7, 5, false, false, false, false}, {17, 7, true, true, false, false},
        {20, 17, false, true, false, false}, {1, 20, true, true, true, false},  {17, -1, false, true, false, false},
    };
    for (const Case& c : cases) {
        const OverlayStep s = PlanOverlayStep(c.view, c.last);
        EXPECT_EQ(s.resetFrame, c.resetFrame) << c.view << " after " << c.last;
        EXPECT_EQ(s.hidePolylines, c.hide) << c.view;
        EXPECT_EQ(s.resetBar, c.resetBar) << c.view;
        EXPECT_EQ(s.clearOnly, c.clearOnly) << c.view;
    }
}

TEST(SimViews, DraftColoursFollowTheThresholdsWithoutARun) {
    DraftDataCache cache;
    cache.triangles = {0, 1, 2, 0, 2, 3, 1, 2, 3, 0, 1, 3, 3, 2, 1};
    // Angles per key: −1 (back-draft), 0 (wall), 1.5, 10; the fifth triangle has no facet.
    cache.facets = {{-1.0f, 1, 1, 0}, {0.0f, 1, 2, 0}, {1.5f, 1, 3, 0}, {10.0f, 1, 4, 1}, {20.0f, 1, 2, 1}};
    struct Case {
        double fail, warn;
        std::vector<size_t> counts;  // triangles per group: back-draft, fail, warn, pass
    };
    for (const Case& c : {Case{0.5, 2.0, {1, 1, 1, 2}}, Case{0.0, 2.0, {1, 0, 2, 2}}, Case{0.0, 0.0, {1, 0, 0, 4}},
                          Case{3.0, 1.0, {1, 2, 0, 2}}}) {
        const std::vector<ResultGroup> g = BuildDraftViewGroups(cache, DraftSettingsFromCard(c.fail, c.warn, 0.1, true, 0));
        ASSERT_EQ(g.size(), 4u);
        for (size_t i = 0; i < 4; ++i) EXPECT_EQ(g[i].indices.size(), 3 * c.counts[i]) << c.fail << " group " << i;
        EXPECT_TRUE(g[0].flat && g[1].flat && g[2].flat);
        EXPECT_FALSE(g[3].flat);
    }
    // The smallest angle of a key wins (key 2 has 0 and 20).
    const std::vector<ResultGroup> g = BuildDraftViewGroups(cache, DraftSettingsFromCard(0.5, 2.0, 0.1, true, 0));
    EXPECT_EQ(std::vector<uint32_t>(g[1].indices.begin(), g[1].indices.end()), (std::vector<uint32_t>{0, 2, 3}));
    EXPECT_FLOAT_EQ(g[1].colour.r, 0.92f);
}

}  // namespace
