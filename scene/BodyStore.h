#pragma once
// Bodies that left the scene but that an undo or redo step may still bring back.
// A parked body keeps its GPU mesh, so coming back costs neither a file read nor an
// upload. Headless: whoever frees GPU handles passes the deletion in as a function
// (the canvas deletes GL objects; tests count the calls).

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "scene/SceneObject.h"

/// Body id (never 0) to a parked body that owns its GPU mesh. Load factor at most 1.
using BodyStore = std::unordered_map<uint64_t, SceneObject>;

/// Frees a body's GPU mesh: deletes the index buffer, vertex buffer and vertex array
/// (non-zero ones) and zeroes the handles and the count; drops a mesh still waiting
/// for upload.
using BodyGpuFree = std::function<void(SceneObject&)>;

/// A new, empty store (maximum load factor 1).
BodyStore MakeBodyStore();

/// Gives every body of the fixture halves, then the objects, then the insert bodies a
/// usable id: a body keeps its id unless it is 0, was already seen in this pass, or is
/// parked in the store; then it gets ++counter.
void EnsureUniqueBodyIds(std::vector<SceneObject>& fixtures, std::vector<SceneObject>& objects,
                         std::vector<SceneInsert>& inserts, const BodyStore& store, uint64_t& counter);

/// Moves `from` into `to` with its GPU handles, leaving `from` owning none.
void MoveBodyOut(SceneObject& from, SceneObject& to);

/// A body leaving the scene: parked under its id when that is not 0 and not parked
/// yet (the body is left without GPU handles), else its GPU mesh is freed. The body
/// itself is destroyed or emptied by the caller. True when it was parked.
bool ParkOrFreeBody(SceneObject& body, BodyStore& store, const BodyGpuFree& free);

/// Bodies taken out of the scene during a restore, by id.
using BodyPool = std::unordered_map<uint64_t, SceneObject>;

/// Takes the body `id` out of the pool, else out of the store (the entry is erased
/// either way). False when neither holds it; `out` is then untouched.
bool TakeBody(uint64_t id, BodyPool& pool, BodyStore& store, SceneObject& out);

/// Frees and erases every parked body whose id is not in `keep`. `beforeFirstFree`
/// (may be empty) runs once, before the first body is freed (the canvas makes its
/// context current there). Returns the number dropped.
size_t PruneBodyStore(BodyStore& store, const std::unordered_set<uint64_t>& keep,
                      const std::function<void()>& beforeFirstFree, const BodyGpuFree& free);

/// Frees every parked body and empties the store.
void ClearBodyStore(BodyStore& store, const BodyGpuFree& free);
