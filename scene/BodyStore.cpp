/*
 * Moves bodies between the scene, a restore pool and the store of parked bodies, so that each GPU
 * mesh keeps a single owner. ParkOrFreeBody puts a body in, TakeBody brings it back, and
 * PruneBodyStore or ClearBodyStore frees what is left.
 */
#include "scene/BodyStore.h"

#include <utility>

BodyStore MakeBodyStore()
{
    BodyStore store;
    store.max_load_factor(1.0f);
    return store;
}

void EnsureUniqueBodyIds(std::vector<SceneObject>& fixtures, std::vector<SceneObject>& objects,
                         std::vector<SceneInsert>& inserts, const BodyStore& store, uint64_t& counter)
{
    std::unordered_set<uint64_t> seen;
    seen.reserve(fixtures.size() + objects.size() + inserts.size());
    auto visit = [&](SceneObject& body) {
        // The first holder of an id keeps it: with counter at 9, ids 4, 4, 0 become 4, 10, 11. The
        // new number is not looked up, so counter must not be below any id in use.
        if (body.id == 0 || seen.count(body.id) != 0 || store.count(body.id) != 0) body.id = ++counter;
        seen.insert(body.id);
    };
    for (SceneObject& b : fixtures) visit(b);
    for (SceneObject& b : objects) visit(b);
    for (SceneInsert& i : inserts) visit(i.body);
}

void MoveBodyOut(SceneObject& from, SceneObject& to)
{
    // Handles that `to` held before are not freed here, so it should own none.
    to = std::move(from);
    // The move copies the plain handle numbers: only one body may own them.
    from.gpu.ZeroHandles();
    from.pendingMesh.reset();
}

bool ParkOrFreeBody(SceneObject& body, BodyStore& store, const BodyGpuFree& free)
{
    if (body.id != 0 && store.count(body.id) == 0) {
        MoveBodyOut(body, store[body.id]);
        return true;
    }
    if (free) free(body);
    return false;
}

bool TakeBody(uint64_t id, BodyPool& pool, BodyStore& store, SceneObject& out)
{
    if (auto it = pool.find(id); it != pool.end()) {
        MoveBodyOut(it->second, out);
        pool.erase(it);
        return true;
    }
    if (auto it = store.find(id); it != store.end()) {
        MoveBodyOut(it->second, out);
        store.erase(it);
        return true;
    }
    return false;
}

size_t PruneBodyStore(BodyStore& store, const std::unordered_set<uint64_t>& keep,
                      const std::function<void()>& beforeFirstFree, const BodyGpuFree& free)
{
    if (store.empty()) return 0;
    size_t dropped = 0;
    for (auto it = store.begin(); it != store.end();) {
        if (keep.count(it->first) != 0) {
            ++it;
            continue;
        }
        // Runs only once something is really to be dropped, so a prune that keeps everything never
        // calls it.
        if (dropped == 0 && beforeFirstFree) beforeFirstFree();
        if (free) free(it->second);
        it = store.erase(it);
        ++dropped;
    }
    return dropped;
}

void ClearBodyStore(BodyStore& store, const BodyGpuFree& free)
{
    // There is no beforeFirstFree here: the caller must have prepared whatever `free` needs.
    if (free)
        for (auto& entry : store) free(entry.second);
    store.clear();
}
