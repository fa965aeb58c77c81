/*
 * Checks the toolbar rules as plain functions of a state record and a mouse position, without
 * creating a window. Hit tests turn a point into a button number, with 0 for none; look, enable
 * and status functions turn the state into what is drawn; click functions combine both and report
 * what was asked for. Path clicks come back as an action and leave the state alone, so the tests
 * play the owner and set new values by hand between clicks. The colour mix used for drawing is
 * checked per channel at the end.
 */
#include "ui/EditToolbarRules.h"

#include <gtest/gtest.h>

TEST(ToolbarHit, FirstRectangleWinsAndRightAndBottomEdgesAreOutside) {
    struct Case {
        int x, y, path, sprue;
    };
    // Each row is a point, then the button expected on the path bar and on the sprue bar. The
    // points sit on both sides of the edges: x 81 and y 75 still hit button 1, while x 82 and y 76
    // miss. The bars share button 1 but differ after it: x 166 falls in a gap of the path bar,
    // while sprue button 2 runs on to 257.
    for (const Case c : {Case{12, 38, 1, 1}, Case{81, 75, 1, 1}, Case{82, 50, 0, 0}, Case{81, 76, 0, 0},
                         Case{11, 50, 0, 0}, Case{12, 37, 0, 0}, Case{84, 50, 2, 0}, Case{90, 50, 2, 2},
                         Case{165, 50, 2, 2}, Case{166, 50, 0, 2}, Case{168, 50, 3, 2}, Case{257, 50, 3, 2},
                         Case{258, 50, 3, 0}, Case{267, 50, 3, 0}, Case{268, 50, 0, 0}, Case{270, 40, 4, 0},
                         Case{345, 75, 4, 0}, Case{346, 50, 0, 0}, Case{360, 38, 5, 0}, Case{443, 75, 5, 0},
                         Case{444, 50, 0, 0}, Case{200, 10, 0, 0}})
        {
            EXPECT_EQ(PathToolbarHit(c.x, c.y), c.path) << c.x << "," << c.y;
            EXPECT_EQ(SprueToolbarHit(c.x, c.y), c.sprue) << c.x << "," << c.y;
        }
}

TEST(SprueToolbarRules, LooksStatusAndClicks) {
    struct Case {
        bool move, select;
        SprueEditTool active;
        const char* status;
        bool moveActive, selectActive;
    };
    // The fourth row has Move as the active tool while Move is unavailable: neither button may
    // look active then, because the highlight needs the button to be enabled too.
    for (const Case c : {Case{false, false, SprueEditTool::Move, "No sprue", false, false},
                         Case{true, false, SprueEditTool::Move, "Radial sprue", true, false},
                         Case{true, true, SprueEditTool::SelectInjectionPoint, "Radial sprue", false, true},
                         Case{false, true, SprueEditTool::Move, "Axial sprue", false, false},
                         Case{false, true, SprueEditTool::SelectInjectionPoint, "Axial sprue", false, true}}) {
        const SprueToolbarState s{c.move, c.select, c.active};
        EXPECT_EQ(SprueStatusText(s), c.status);
        // The last argument is the hovered button. Hover is reported apart from the enabled flag,
        // so button 2 counts as hovered even in the rows where it is disabled.
        EXPECT_EQ(SprueButtonLook(s, 1, 2), (ToolButtonLook{c.move, c.moveActive, false}));
        EXPECT_EQ(SprueButtonLook(s, 2, 2), (ToolButtonLook{c.select, c.selectActive, true}));
        // Starts as the other tool, so the Move check below passes only if the click really wrote
        // its choice. The return value tells whether an enabled button was hit.
        SprueEditTool chosen = SprueEditTool::SelectInjectionPoint;
        EXPECT_EQ(SprueToolbarClick(s, 20, 50, chosen), c.move);
        if (c.move) EXPECT_EQ(chosen, SprueEditTool::Move);
        EXPECT_EQ(SprueToolbarClick(s, 100, 50, chosen), c.select);
        if (c.select) EXPECT_EQ(chosen, SprueEditTool::SelectInjectionPoint);
        EXPECT_FALSE(SprueToolbarClick(s, 86, 50, chosen)); // between the buttons
    }
}

TEST(PathToolbarRules, EnableRulesAndStatusText) {
    struct Case {
        bool hasPath, complex;
        int nodes;
        bool selected;
        bool remove, place, smooth;
        const char* status;
    };
    // Remove Node needs a complex path with more than 2 nodes, Place a selected node on a complex
    // path, and Smooth just a complex path. The last row sets everything except hasPath and must
    // still disable all three.
    for (const Case c : {Case{false, false, 0, false, false, false, false, "Select a gate"},
                         // A straight path counts 2 whatever nodeCount holds.
                         Case{true, false, 7, true, false, false, false, "2 nodes"},
                         Case{true, true, 2, false, false, false, true, "2 nodes"},
                         Case{true, true, 3, true, true, true, true, "3 nodes"},
                         Case{true, true, 1, false, false, false, true, "1 node"},
                         Case{false, true, 5, true, false, false, false, "Select a gate"}}) {
        PathToolbarState s;
        s.hasPath = c.hasPath;
        s.complexPath = c.complex;
        s.nodeCount = c.nodes;
        s.nodeSelected = c.selected;
        EXPECT_TRUE(PathButtonEnabled(s, PathToolbarButton::Move));
        EXPECT_TRUE(PathButtonEnabled(s, PathToolbarButton::AddNode));
        EXPECT_EQ(PathButtonEnabled(s, PathToolbarButton::RemoveNode), c.remove) << c.nodes;
        EXPECT_EQ(PathButtonEnabled(s, PathToolbarButton::Place), c.place);
        EXPECT_EQ(PathButtonEnabled(s, PathToolbarButton::Smooth), c.smooth);
        EXPECT_EQ(PathStatusText(s, "Select a gate"), c.status);
    }
}

TEST(PathToolbarRules, ActiveAndHoveredLooks) {
    PathToolbarState s;
    s.hasPath = s.complexPath = true;
    s.nodeCount = 3;
    s.activeTool = PathEditTool::RemoveNode;
    // Hover uses the hit test's numbering, so 3 is Remove Node and Move stays unhovered.
    EXPECT_EQ(PathButtonLook(s, PathToolbarButton::RemoveNode, 3), (ToolButtonLook{true, true, true}));
    EXPECT_EQ(PathButtonLook(s, PathToolbarButton::Move, 3), (ToolButtonLook{true, false, false}));
    // Remove Node active but disabled by the owner: dimmed, not highlighted.
    s.nodeCount = 2;
    EXPECT_EQ(PathButtonLook(s, PathToolbarButton::RemoveNode, 0), (ToolButtonLook{false, false, false}));
    s.activeTool = PathEditTool::AddNode;
    EXPECT_EQ(PathButtonLook(s, PathToolbarButton::AddNode, 2), (ToolButtonLook{true, true, true}));
    // Place... is never active.
    s.nodeSelected = true;
    EXPECT_EQ(PathButtonLook(s, PathToolbarButton::Place, 4), (ToolButtonLook{true, false, true}));
}

TEST(PathToolbarRules, ClicksAskTheOwnerAndNeverChangeTheState) {
    PathToolbarState s;
    s.hasPath = s.complexPath = true;
    s.nodeCount = 2;
    using K = PathToolbarAction::Kind;
    // At y 50 the x values 20, 100, 200, 300 and 400 fall on path buttons 1 to 5 in turn.
    PathToolbarAction a = PathToolbarClick(s, 100, 50);
    EXPECT_EQ(a.kind, K::ChooseTool);
    EXPECT_EQ(a.tool, PathEditTool::AddNode);
    a = PathToolbarClick(s, 20, 50);
    EXPECT_EQ(a.tool, PathEditTool::Move);
    // The dimmed Remove Node does nothing, even as the active tool.
    s.activeTool = PathEditTool::RemoveNode;
    EXPECT_EQ(PathToolbarClick(s, 200, 50).kind, K::None);
    s.nodeCount = 3;
    a = PathToolbarClick(s, 200, 50);
    EXPECT_EQ(a.kind, K::ChooseTool);
    EXPECT_EQ(a.tool, PathEditTool::RemoveNode);
    EXPECT_EQ(PathToolbarClick(s, 300, 50).kind, K::None); // no node selected
    s.nodeSelected = true;
    EXPECT_EQ(PathToolbarClick(s, 300, 50).kind, K::Place);
    // Smooth clicked twice without the owner pushing a new state: true both times.
    for (int i = 0; i < 2; ++i) {
        // The action carries the opposite of s.smooth rather than flipping it, so a repeated click
        // before the owner answers cannot toggle back.
        a = PathToolbarClick(s, 400, 50);
        EXPECT_EQ(a.kind, K::ToggleSmooth);
        EXPECT_TRUE(a.smooth);
    }
    s.smooth = true;
    EXPECT_FALSE(PathToolbarClick(s, 400, 50).smooth);
    s.complexPath = false;
    EXPECT_EQ(PathToolbarClick(s, 400, 50).kind, K::None);
    EXPECT_EQ(PathToolbarClick(s, 5, 5).kind, K::None);
}

// The halves 76.5 and 133.5 tell truncation from rounding, which would give 77 and 134. Blue is
// 0.35 * 255 = 89.25 -> 89.
TEST(BlendRgb, TruncatesTheMixPerChannel) {
    // (b - a) t + a: 10 + 0.35 * (200 - 10) = 76.5 -> 76; 200 + 0.35 * (10 - 200) = 133.5 -> 133.
    EXPECT_EQ(BlendRgb({10, 200, 0}, {200, 10, 255}, 0.35), (Rgb8{76, 133, 89}));
    EXPECT_EQ(BlendRgb({10, 20, 30}, {250, 240, 230}, 0.0), (Rgb8{10, 20, 30}));
    EXPECT_EQ(BlendRgb({10, 20, 30}, {250, 240, 230}, 1.0), (Rgb8{250, 240, 230}));
    // 0.3 of the way from 99 to 0: 69.3 -> 69.
    EXPECT_EQ(BlendRgb({99, 99, 99}, {0, 0, 0}, 0.3), (Rgb8{69, 69, 69}));
}
