#pragma once
// Draws the placement grid on the parting plane with one anti-aliased pass over a
// single quad. GL objects belong to the canvas whose context was current at Init.

#include <epoxy/gl.h>
#include <glm/mat4x4.hpp>

#include "scene/GridSettings.h"

class GridRenderer {
public:
    /// Builds the program and the quad once; false (retried next time) when a shader fails.
    bool Init();
    bool IsReady() const { return ready; }
    /// Takes the settings through ClampGridSettings and rebuilds the quad.
    void SetSettings(const GridSettings& settings);
    /// Re-uploads the quad for the current extents (when the buffers exist).
    void RebuildQuad();
    /// Draws the grid lifted 0.1 mm towards the eye; depth state stays as the caller left it.
    void Draw(const glm::mat4& view, const glm::mat4& projection) const;
    /// Deletes the GL objects (context current) and returns to the uninitialised state.
    void Release();

    /// The clamped values in force (what Draw uses).
    const GridDrawParameters& Parameters() const { return params; }

private:
    bool ready = false;
    GridDrawParameters params;
    GLuint program = 0;
    GLuint vao = 0;
    GLuint vbo = 0;
    GLuint ebo = 0;
    GLint locView = -1, locProj = -1, locYLift = -1, locMinorStep = -1, locMajorStep = -1,
          locHalfExtents = -1, locShape = -1, locRadius = -1, locAngularStep = -1,
          locMajorAngularStep = -1;
};
