/*
 * Centres toolbars over the canvas; the 8-pixel minimum takes over when the canvas is too small.
 */
#include "scene/ToolbarPlacement.h"

#include <algorithm>

glm::ivec2 SideToolbarPosition(int px, int py, int cw, int w)
{
    return {px + std::max(8, (cw - w) / 2), py + 12};
}

glm::ivec2 BottomToolbarPosition(int px, int py, int cw, int ch, int w, int h)
{
    return {px + std::max(8, (cw - w) / 2), py + std::max(8, ch - h - 28)};
}
