/*
 * Answers drawing and click questions for two toolbars from the state passed in, keeping nothing
 * between calls. A press is mapped to a 1-based button index, checked against the enabling flags
 * or rule that drawing also uses, and only then turned into a request. Applying that request is
 * left to the caller.
 */
#include "ui/EditToolbarRules.h"

#include <cstdio>

namespace {

// N comes from the array, so one loop serves both toolbars. At (90, 40) the first sprue rectangle
// ends before x = 82 and the second starts at 90, giving 2.
template <size_t N>
int Hit(const ToolbarRect (&rects)[N], int x, int y) {
    for (size_t i = 0; i < N; ++i)
        if (rects[i].Contains(x, y)) return static_cast<int>(i) + 1;
    return 0;
}

// Limits are tested before the cast because converting an out-of-range double to uint8_t is
// undefined; the negated comparison also sends NaN to 0.
uint8_t BlendChannel(uint8_t a, uint8_t b, double t) {
    // With a = 200, b = 100 and t = 0.25 this is -100 * 0.25 + 200 = 175.
    const double v = (static_cast<double>(b) - static_cast<double>(a)) * t + static_cast<double>(a);
    // Truncation toward zero; t outside [0, 1] stays within a channel's range.
    if (!(v > 0.0)) return 0;
    if (v >= 255.0) return 255;
    return static_cast<uint8_t>(v);
}

}  // namespace

int SprueToolbarHit(int x, int y) { return Hit(kSprueToolbarButtons, x, y); }
int PathToolbarHit(int x, int y) { return Hit(kPathToolbarButtons, x, y); }

ToolButtonLook SprueButtonLook(const SprueToolbarState& state, int button, int hoverIndex) {
    const bool move = button == 1;
    const bool enabled = move ? state.moveEnabled : state.selectEnabled;
    const SprueEditTool tool = move ? SprueEditTool::Move : SprueEditTool::SelectInjectionPoint;
    // A disabled button is not drawn active even while its tool is still the current one, but it
    // can still be hovered.
    return {enabled, enabled && state.activeTool == tool, hoverIndex == button};
}

std::string SprueStatusText(const SprueToolbarState& state) {
    // Move is tested first, so it decides the text when both flags are set.
    if (state.moveEnabled) return "Radial sprue";
    if (state.selectEnabled) return "Axial sprue";
    return "No sprue";
}

// `chosen` is written only when the result is true.
bool SprueToolbarClick(const SprueToolbarState& state, int x, int y, SprueEditTool& chosen) {
    const int hit = SprueToolbarHit(x, y);
    if (hit == 1 && state.moveEnabled) {
        chosen = SprueEditTool::Move;
        return true;
    }
    if (hit == 2 && state.selectEnabled) {
        chosen = SprueEditTool::SelectInjectionPoint;
        return true;
    }
    return false;
}

bool PathButtonEnabled(const PathToolbarState& state, PathToolbarButton button) {
    const bool nodePath = state.hasPath && state.complexPath;
    switch (button) {
    case PathToolbarButton::Move:
    case PathToolbarButton::AddNode: return true;
    case PathToolbarButton::RemoveNode: return nodePath && state.nodeCount >= 3;
    case PathToolbarButton::Place: return nodePath && state.nodeSelected;
    case PathToolbarButton::Smooth: return nodePath;
    }
    return false;
}

ToolButtonLook PathButtonLook(const PathToolbarState& state, PathToolbarButton button, int hoverIndex) {
    ToolButtonLook look;
    look.enabled = PathButtonEnabled(state, button);
    look.hovered = hoverIndex == static_cast<int>(button);
    switch (button) {
    case PathToolbarButton::Move: look.active = state.activeTool == PathEditTool::Move; break;
    case PathToolbarButton::AddNode: look.active = state.activeTool == PathEditTool::AddNode; break;
    // Unlike the two tools above, this one can be disabled while still current, hence the extra
    // test.
    case PathToolbarButton::RemoveNode: look.active = state.activeTool == PathEditTool::RemoveNode && look.enabled; break;
    case PathToolbarButton::Place:
    case PathToolbarButton::Smooth: break;
    }
    return look;
}

std::string PathStatusText(const PathToolbarState& state, const std::string& emptyText) {
    if (!state.hasPath) return emptyText;
    // A straight path ignores nodeCount. A node path with 1 gives "1 node", with 0 "0 nodes".
    const int n = state.complexPath ? state.nodeCount : 2;
    char text[32];
    std::snprintf(text, sizeof text, "%d node", n);
    return n == 1 ? std::string(text) : std::string(text) + "s";
}

PathToolbarAction PathToolbarClick(const PathToolbarState& state, int x, int y) {
    PathToolbarAction action;
    const int hit = PathToolbarHit(x, y);
    // A miss or a disabled button returns the default action, whose kind is None.
    if (hit == 0 || !PathButtonEnabled(state, static_cast<PathToolbarButton>(hit))) return action;
    switch (static_cast<PathToolbarButton>(hit)) {
    case PathToolbarButton::Move:
    case PathToolbarButton::AddNode:
    case PathToolbarButton::RemoveNode:
        action.kind = PathToolbarAction::Kind::ChooseTool;
        // Relies on PathEditTool numbering its tools from 0 in button order: hit 2, AddNode,
        // becomes value 1.
        action.tool = static_cast<PathEditTool>(hit - 1);
        break;
    case PathToolbarButton::Place: action.kind = PathToolbarAction::Kind::Place; break;
    case PathToolbarButton::Smooth:
        action.kind = PathToolbarAction::Kind::ToggleSmooth;
        action.smooth = !state.smooth;
        break;
    }
    return action;
}

Rgb8 BlendRgb(const Rgb8& a, const Rgb8& b, double t) {
    return {BlendChannel(a.r, b.r, t), BlendChannel(a.g, b.g, t), BlendChannel(a.b, b.b, t)};
}
