#pragma once
// Small helpers shared by the canvas's body import and scene-emptying sources.

#include <string>
#include <vector>

#include <wx/string.h>

#include "geometry/Normals.h"
#include "viewport/GLHelpers.h"
#include "scene/SceneObject.h"

inline constexpr double kImportLinearDeflection = 0.05;
inline constexpr double kImportAngularDeflection = 0.5;

/// The render mesh of a body: the 35-degree crease split of its own mesh.
inline TriMesh DisplayMeshOf(const std::vector<float>& positions, const std::vector<uint32_t>& indices)
{
    IndexedMesh split = SplitNormalsByCreaseAngle(positions, indices, kDisplayCreaseAngleDeg);
    TriMesh display;
    display.vertexData = std::move(split.vertices);
    display.indices = std::move(split.indices);
    return display;
}

/// Frees a body's GPU mesh with the context current; without one only a mesh still
/// waiting for upload can exist, and it is dropped.
inline void ReleaseBodyGpu(SceneObject& body, bool contextCurrent)
{
    if (contextCurrent) ReleaseGpu(body.gpu);
    body.pendingMesh.reset();
}

inline wxString Utf8(const std::string& text) { return wxString::FromUTF8(text); }

/// A reader's error with the file it was reading, so the box says which import failed.
inline std::string ImportFailureText(const std::string& error, const std::string& path)
{
    if (path.empty() || error.find(path) != std::string::npos) return error;
    return error + "\n\n" + path;
}
