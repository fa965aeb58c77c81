// Frame steps of the editing canvas that belong to its tools. The tools fill these
// in as they arrive; until then the steps draw nothing.
#include "viewport/GLCanvas.h"

void GLCanvas::DrawAlignHighlights(const glm::mat4&, const glm::mat4&)
{
}

void GLCanvas::ApplyPendingDrag()
{
    if (toolMode == 24) ApplySprueDrag();
}
