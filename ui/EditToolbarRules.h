#pragma once
// What the floating path and sprue edit toolbars show and do, as plain functions:
// which buttons are enabled, active and hovered, the status line, which button a
// client pixel hits and what a click there asks of the owner. The toolbars only
// draw these answers and call back; no toolkit here, so the rules are tested alone.

#include <cstdint>
#include <string>

#include "scene/ToolModes.h"

/// A button rectangle in client pixels. Contains as the toolkit's rectangles decide:
/// the right and bottom edges are outside.
struct ToolbarRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool Contains(int px, int py) const { return px >= x && py >= y && px < x + width && py < y + height; }
};

/// Sizes of the two toolbars, pixels.
inline constexpr int kSprueToolbarWidth = 270, kSprueToolbarHeight = 90;
inline constexpr int kPathToolbarWidth = 456, kPathToolbarHeight = 90;

/// Sprue toolbar buttons, hit-test order: Move, Select Injection Point.
inline constexpr ToolbarRect kSprueToolbarButtons[2] = {{12, 38, 70, 38}, {90, 38, 168, 38}};
/// Path toolbar buttons, hit-test order: Move, Add Node, Remove Node, Place..., Smooth.
inline constexpr ToolbarRect kPathToolbarButtons[5] = {
    {12, 38, 70, 38}, {84, 38, 82, 38}, {168, 38, 100, 38}, {270, 38, 76, 38}, {360, 38, 84, 38}};

/// Index (1-based, in hit-test order) of the first button containing (x, y); 0 for none.
int SprueToolbarHit(int x, int y);
int PathToolbarHit(int x, int y);

/// How one button is drawn.
struct ToolButtonLook {
    bool enabled = false;
    bool active = false;
    bool hovered = false;
    bool operator==(const ToolButtonLook&) const = default;
};

/// The state the owner pushes into the sprue toolbar.
struct SprueToolbarState {
    bool moveEnabled = false;
    bool selectEnabled = false;
    SprueEditTool activeTool = SprueEditTool::Move;
};

/// Button 1 (Move) or 2 (Select Injection Point) under hover index `hoverIndex`.
ToolButtonLook SprueButtonLook(const SprueToolbarState& state, int button, int hoverIndex);
/// "Radial sprue", "Axial sprue" or "No sprue".
std::string SprueStatusText(const SprueToolbarState& state);
/// A press at (x, y): the tool to hand to the owner, or false when the press hits no
/// enabled button.
bool SprueToolbarClick(const SprueToolbarState& state, int x, int y, SprueEditTool& chosen);

/// The state the owner pushes into the path toolbar.
struct PathToolbarState {
    bool hasPath = false;
    /// A node path, not a straight start-to-end one.
    bool complexPath = false;
    bool smooth = false;
    int32_t nodeCount = 0;
    PathEditTool activeTool = PathEditTool::Move;
    bool nodeSelected = false;
};

/// Path toolbar buttons by hit index.
enum class PathToolbarButton : int { Move = 1, AddNode = 2, RemoveNode = 3, Place = 4, Smooth = 5 };

bool PathButtonEnabled(const PathToolbarState& state, PathToolbarButton button);
/// Buttons 1 to 4 (the Smooth box draws itself from PathButtonEnabled and `smooth`).
ToolButtonLook PathButtonLook(const PathToolbarState& state, PathToolbarButton button, int hoverIndex);
/// "%d node(s)" of the path (2 for a straight one), or `emptyText` without a path.
std::string PathStatusText(const PathToolbarState& state, const std::string& emptyText);

/// What a press on the path toolbar asks of its owner.
struct PathToolbarAction {
    enum class Kind { None, ChooseTool, Place, ToggleSmooth };
    Kind kind = Kind::None;
    PathEditTool tool = PathEditTool::Move;
    /// ToggleSmooth: the value to send (the negation of the pushed state).
    bool smooth = false;
};
PathToolbarAction PathToolbarClick(const PathToolbarState& state, int x, int y);

/// An RGB colour with 8-bit channels.
struct Rgb8 {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb8&) const = default;
};
/// Per channel, truncation of (b - a) * t + a.
Rgb8 BlendRgb(const Rgb8& a, const Rgb8& b, double t);
