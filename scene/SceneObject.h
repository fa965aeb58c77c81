#pragma once
// The bodies of a scene: fixture halves, placed parts, insert bodies and overlays.
// Plain records; destroying one never touches the GPU (handles are released
// explicitly by the canvas that made them, with its context current).

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <TopoDS_Shape.hxx>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "geometry/Mesh.h"
#include "scene/GpuHandles.h"

struct BodyPickCache;

/// One body of the scene. Pose fields are world millimetres and degrees.
struct SceneObject {
    /// Uploaded display mesh (position and normal attributes).
    GpuLines gpu;
    /// Body id, unique in the scene and the body store; 0 until the canvas assigns one.
    uint64_t id = 0;
    /// 0 solid body (STEP or procedural box), 1 mesh body (STL or OBJ).
    int32_t kind = 0;
    /// Source file path, or the procedural fixture's half name.
    std::string name;
    /// Fixture halves only: cut half of the last solid-path generation.
    TopoDS_Shape resultShape;
    bool hasResultShape = false;
    /// Fixture halves only: cut half of the last mesh-path generation.
    TriMesh resultMesh;
    bool hasResultMesh = false;
    /// The body's source solid.
    TopoDS_Shape shape;
    bool hasShape = false;
    /// x, y, z per vertex, body-local (picking, booleans, bounds).
    std::vector<float> positions;
    /// Three per triangle into positions.
    std::vector<uint32_t> indices;
    /// Triangle across each edge, built on first use by the face-region pick.
    std::vector<std::array<int32_t, 3>> triangleNeighbours;
    bool neighboursBuilt = false;
    /// World translation, mm.
    glm::vec3 position{0.0f};
    /// Rotation about Y, X and Z, degrees.
    float yawDeg = 0.0f;
    float pitchDeg = 0.0f;
    float rollDeg = 0.0f;
    /// Uniform scale; mirrors negate the X or Z scale.
    float scale = 1.0f;
    bool mirrorX = false;
    bool mirrorZ = false;
    /// Display mesh handed over before the canvas had a drawable; uploaded (and
    /// dropped) by the canvas as soon as its GL context can be made current.
    std::shared_ptr<const TriMesh> pendingMesh;
    /// Box of the display mesh last handed to the canvas, body-local mm; empty (lo
    /// above hi) before any. The clip planes use it when positions are empty.
    glm::vec3 meshBoundsLo{1.0f}, meshBoundsHi{-1.0f};
    /// Ray-pick hierarchy and parting section, built on the first pick; rebuilt when the
    /// pick mesh no longer matches it (see PickCacheOf), dropped with DropPickCache.
    mutable std::shared_ptr<BodyPickCache> pickCache;

    /// T(position) x Ry(yaw) x Rx(pitch) x Rz(roll) x S(+-s, s, +-s).
    glm::mat4 GetModelMatrix() const;
    /// Call after changing positions or indices in place.
    void DropPickCache() { pickCache.reset(); }
};

/// A body attached to a host body; its own pose fields are unused.
struct SceneInsert {
    SceneObject body;
    /// Index of the host in the canvas's objects.
    int32_t parentIndex = -1;
    /// Pose relative to the host: offset (mm), rotation about X, Y, Z (degrees), scale.
    glm::vec3 localOffset{0.0f};
    glm::vec3 localRotDeg{0.0f};
    float localScale = 1.0f;
    /// From the canvas's next-insert-id counter; -1 until given one.
    int32_t id = -1;
    /// World matrix, column-major.
    glm::mat4 worldMatrix{1.0f};
};
