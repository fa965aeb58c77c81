// Frame steps of the editing canvas that belong to its tools.
#include "viewport/GLCanvas.h"

// Applies the last stored pointer position to whatever the current tool is editing, then rebuilds
// the buffers of that feature; a missed pick or an edited index outside its list leaves the scene
// as it was.
void GLCanvas::ApplyPendingDrag()
{
    switch (toolMode) {
    case ToolMode::EditVentPath:
    case ToolMode::EditRunnerPath:
    case ToolMode::EditSubRunnerPath: ApplyPendingPathDrag(); break;
    case ToolMode::EditEjector: {
        if (editedIndex < 0 || static_cast<size_t>(editedIndex) >= ejectors.size()) break;
        glm::vec3 p;
        // Never grid-snapped while dragging.
        if (!PickPartSurface(pendingDragPos.x, pendingDragPos.y, p)) break;
        ejectors[static_cast<size_t>(editedIndex)].point = p;
        RebuildEjectorBuffers();
        break;
    }
    case ToolMode::EditIndexer: {
        if (editedIndex < 0 || static_cast<size_t>(editedIndex) >= indexers.size()) break;
        glm::vec3 g;
        if (!ScreenToGroundPoint(pendingDragPos.x, pendingDragPos.y, g)) break;
        const glm::vec2 plan = IsCtrlKeyDown() ? SnapToPlacementGrid(g.x, g.z) : glm::vec2(g.x, g.z);
        // The plan vector's y holds world z, so a plan of (3, 7) becomes the point (3, 0, 7).
        indexers[static_cast<size_t>(editedIndex)].point = {plan.x, 0.0f, plan.y};
        RebuildIndexerBuffers();
        break;
    }
    case ToolMode::EditSprue: ApplySprueDrag(); break;
    default: break;
    }
}
