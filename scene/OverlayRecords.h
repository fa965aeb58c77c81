#pragma once
// Records through which the preview pages show meshes, coloured results and
// polylines in a canvas. Plain data; GPU handles are released by the canvas.

#include <cstdint>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "geometry/Mesh.h"
#include "scene/SceneObject.h"

/// An extra mesh shown in a canvas; only the body's gpu and (identity) pose are used.
struct OverlayMesh {
    SceneObject body;
    std::string name;
    bool visible = true;
    glm::vec3 colour{0.8f, 0.8f, 0.85f};
    /// In [0, 1]; below 1 the overlay is drawn in the translucent pass.
    float opacity = 1.0f;
};

/// Clamps an overlay opacity to [0, 1] (NaN becomes 0).
float ClampOpacity(float opacity);

/// One colour group of a result view (input).
struct ResultGroup {
    glm::vec3 colour{1.0f};
    /// Three per triangle, into the result vertices.
    std::vector<uint32_t> indices;
    /// Drawn unlit in the plain colour.
    bool flat = false;
};

/// A stored result group.
struct ResultColourGroup {
    uint32_t indexBuffer = 0;
    int32_t count = 0;
    glm::vec3 colour{1.0f};
    bool flat = false;
};

/// Lines or points to draw (input). Vertices are world x, y, z; pairs form segments.
struct PolylineSet {
    bool points = false;
    glm::vec3 colour{1.0f};
    /// Point size or line width, pixels.
    float size = 1.0f;
    std::vector<float> vertices;
};

/// A stored polyline set.
struct GpuPolylineSet {
    uint32_t vao = 0;
    uint32_t vbo = 0;
    int32_t vertexCount = 0;
    bool points = false;
    glm::vec3 colour{1.0f};
    float size = 1.0f;
};

/// Keeps the groups that can be drawn from a result vertex array of vertexCount
/// vertices: whole triangles only, every index inside the array; empty groups dropped.
std::vector<ResultGroup> DrawableResultGroups(const std::vector<ResultGroup>& groups, size_t vertexCount);
