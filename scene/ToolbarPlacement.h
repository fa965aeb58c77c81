#pragma once
// Where the floating path and sprue toolbars and the toast sit over the canvas, in the
// coordinates of the canvas's parent window. Integer pixels; halves round toward zero.

#include <glm/vec2.hpp>

/// Centred over the canvas's top edge, 12 pixels down, at least 8 from its left edge.
/// (px, py) is the canvas's position in its parent, cw its client width, w the toolbar's.
glm::ivec2 SideToolbarPosition(int px, int py, int cw, int w);
/// Centred, 28 pixels above the bottom edge, at least 8 from the left and top edges.
glm::ivec2 BottomToolbarPosition(int px, int py, int cw, int ch, int w, int h);
