#pragma once
// Where a world point shows in the main window's canvas, for tests that click on it.

#include <cmath>

#include <glm/glm.hpp>
#include <wx/gdicmn.h>

#include "viewport/GLCanvas.h"

/// The client pixel of world point `p` under the canvas's camera at its current size.
inline wxPoint ClientPoint(GLCanvas& canvas, const glm::vec3& p) {
    const wxSize size = canvas.GetClientSize();
    Camera cam = canvas.camera;
    cam.SetAspect(float(size.x) / float(size.y));
    const glm::vec4 clip = cam.GetProjectionMatrix() * cam.GetViewMatrix() * glm::vec4(p, 1.0f);
    return {int(std::lround((clip.x / clip.w * 0.5f + 0.5f) * size.x)),
            int(std::lround((1.0f - (clip.y / clip.w * 0.5f + 0.5f)) * size.y))};
}
