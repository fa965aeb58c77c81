// Frame steps of the editing canvas that belong to its tools. The tools fill these
// in as they arrive; until then the steps draw nothing.
#include "viewport/GLCanvas.h"

void GLCanvas::ApplyPendingDrag()
{
    if (toolMode == ToolMode::EditSprue) ApplySprueDrag();
}

bool GLCanvas::PickVentPathPoint(int, int, glm::vec3&, int32_t& feature)
{
    feature = -1;
    return false;
}

bool GLCanvas::PickRunnerPathPoint(int, int, glm::vec3&, int32_t& feature)
{
    feature = -1;
    return false;
}

bool GLCanvas::PickSubRunnerPathPoint(int, int, glm::vec3&, int32_t& feature)
{
    feature = -1;
    return false;
}
