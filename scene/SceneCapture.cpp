/*
 * Copies a scene's poses and feature records into a state, and rebuilds the scene's lists from
 * such a state. Bodies are matched by id, so both directions first make the ids unique. A restore
 * moves the current bodies into a pool, then draws fixtures, objects and inserts from the pool or
 * the body store. Objects come before everything that refers to them by index, because restoring
 * them fills the object map that inserts, vents, gates and the selection are translated through.
 */
#include "scene/SceneCapture.h"

#include <algorithm>
#include <utility>

namespace {

// Counterpart of ApplyPose: a pose field added to one has to be added to the other, or undo loses
// it.
BodySnapshot SnapshotOf(const SceneObject& body)
{
    BodySnapshot s;
    s.uid = body.id;
    s.pos = body.position;
    s.yawDeg = body.yawDeg;
    s.pitchDeg = body.pitchDeg;
    s.rollDeg = body.rollDeg;
    s.scale = body.scale;
    s.mirrorX = body.mirrorX;
    s.mirrorZ = body.mirrorZ;
    return s;
}

// Leaves the body's id and geometry alone; those come with the body taken from the pool or the
// store.
void ApplyPose(const BodySnapshot& s, SceneObject& body)
{
    body.position = s.pos;
    body.yawDeg = s.yawDeg;
    body.pitchDeg = s.pitchDeg;
    body.rollDeg = s.rollDeg;
    body.scale = s.scale;
    body.mirrorX = s.mirrorX;
    body.mirrorZ = s.mirrorZ;
}

// A host index of the snapshot's objects to the restored objects; -1 when gone.
int32_t MapParent(int32_t p, const std::vector<int32_t>& map)
{
    // Negative indices pass through unchanged. With the map {0, -1, 1}, index 2 becomes 1, index 1
    // becomes -1, and index 5 is out of range and becomes -1.
    if (p < 0) return p;
    return static_cast<size_t>(p) < map.size() ? map[static_cast<size_t>(p)] : -1;
}

void FreeMesh(const SceneGpuFree& free, GpuMesh& mesh)
{
    // Calling an empty std::function throws, so a caller without a display may leave the deletion
    // unset.
    if (free.mesh) free.mesh(mesh);
}

} // namespace

FeatureCounts FeatureCounts::Of(const SceneLists& scene)
{
    FeatureCounts c;
    c.vents = scene.vents.size();
    c.runners = scene.runners.size();
    c.gates = scene.gates.size();
    c.ejectors = scene.ejectors.size();
    c.indexers = scene.indexers.size();
    return c;
}

SceneState& CaptureScene(SceneLists& scene, SceneState& out)
{
    // Has to run before any snapshot is taken, since a snapshot finds its body again by id alone.
    // This is why the scene is not const here.
    EnsureUniqueBodyIds(scene.fixtures, scene.objects, scene.inserts, scene.bodyStore, scene.nextBodyId);
    out = SceneState{};
    out.fixtures.reserve(scene.fixtures.size());
    for (const SceneObject& body : scene.fixtures) out.fixtures.push_back(SnapshotOf(body));
    out.dynamicClearance = scene.dynamicClearance;
    out.injectionPoints = scene.injectionPoints;
    out.activeInjectionPoint = scene.activeInjectionPoint;
    out.hasActiveInjectionPoint = scene.hasActiveInjectionPoint;
    out.allowPerimeterInjection = scene.allowPerimeterInjection;
    out.objects.reserve(scene.objects.size());
    for (const SceneObject& body : scene.objects) out.objects.push_back(SnapshotOf(body));
    out.inserts.reserve(scene.inserts.size());
    for (const SceneInsert& insert : scene.inserts) {
        InsertSnapshot s;
        s.uid = insert.body.id;
        // An index into scene.objects; it stays meaningful in the state because the objects were
        // captured in the same order.
        s.parentIndex = insert.parentIndex;
        s.localOffset = insert.localOffset;
        s.localRotDeg = insert.localRotDeg;
        s.localScale = insert.localScale;
        s.id = insert.id;
        s.worldMatrix = insert.worldMatrix;
        out.inserts.push_back(s);
    }
    out.sprue = scene.sprue;
    out.runners = scene.runners;
    out.gates = scene.gates;
    out.vents = scene.vents;
    out.ejectors = scene.ejectors;
    out.indexers = scene.indexers;
    // Has to follow the feature copies above, which carry the live display handles. A state that
    // kept them would bring back meshes that a restore has already deleted.
    out.ZeroGpuHandles();
    out.selection = scene.selection;
    return out;
}

SceneRestoreResult RestoreScene(SceneLists& scene, const SceneState& state, const SceneGpuFree& free)
{
    SceneRestoreResult result;
    // Counted before any list is replaced, so it can be compared with the counts taken at the end.
    result.before = FeatureCounts::Of(scene);
    EnsureUniqueBodyIds(scene.fixtures, scene.objects, scene.inserts, scene.bodyStore, scene.nextBodyId);

    // Empty the scene into a pool; bodies the pool cannot hold by id leave the scene.
    BodyPool pool;
    // Set before reserve, which derives its bucket count from the load factor.
    pool.max_load_factor(1.0f);
    pool.reserve(scene.fixtures.size() + scene.objects.size() + scene.inserts.size());
    auto toPool = [&](SceneObject& body) {
        // A body with id 0 or an id already in the pool cannot be looked up by a snapshot, so it
        // is parked or freed at once.
        if (body.id != 0 && pool.count(body.id) == 0)
            MoveBodyOut(body, pool[body.id]);
        else
            ParkOrFreeBody(body, scene.bodyStore, free.body);
    };
    for (SceneObject& b : scene.fixtures) toPool(b);
    for (SceneObject& b : scene.objects) toPool(b);
    for (SceneInsert& i : scene.inserts) toPool(i.body);
    scene.fixtures.clear();
    scene.objects.clear();
    scene.inserts.clear();

    // Draws a body from the pool or the store and counts each failure, so callers only have to
    // skip the entry.
    auto take = [&](uint64_t id, SceneObject& out) {
        if (TakeBody(id, pool, scene.bodyStore, out)) return true;
        ++result.missing;
        return false;
    };

    scene.fixtures.reserve(state.fixtures.size());
    for (const BodySnapshot& s : state.fixtures) {
        SceneObject body;
        if (!take(s.uid, body)) continue;
        ApplyPose(s, body);
        scene.fixtures.push_back(std::move(body));
    }

    // Sized by the snapshot and filled with -1, so an object that is not restored needs no further
    // step. If the second of three is missing, the map ends as {0, -1, 1}.
    result.objectMap.assign(state.objects.size(), -1);
    scene.objects.reserve(state.objects.size());
    for (size_t i = 0; i < state.objects.size(); ++i) {
        const BodySnapshot& s = state.objects[i];
        SceneObject body;
        if (!take(s.uid, body)) continue;
        ApplyPose(s, body);
        // Recorded before the push, while size() is still the index the body will get.
        result.objectMap[i] = static_cast<int32_t>(scene.objects.size());
        scene.objects.push_back(std::move(body));
    }

    scene.inserts.reserve(state.inserts.size());
    for (const InsertSnapshot& s : state.inserts) {
        // The host is checked before the body is taken, so an insert without a host leaves its
        // body in the pool to be parked or freed with the leftovers.
        const int32_t host = MapParent(s.parentIndex, result.objectMap);
        if (s.parentIndex < 0 || host < 0) {
            ++result.missing;
            continue;
        }
        SceneInsert insert;
        insert.id = -1;
        // An insert whose body is gone is left out, never attached without a body.
        if (!take(s.uid, insert.body)) continue;
        insert.parentIndex = host;
        insert.localOffset = s.localOffset;
        insert.localRotDeg = s.localRotDeg;
        insert.localScale = s.localScale;
        insert.id = s.id;
        insert.worldMatrix = s.worldMatrix;
        // Keeps the counter above each restored id, so new inserts do not reuse one: with the
        // counter at 4 and a restored id 6 it becomes 7.
        scene.nextInsertId = std::max(scene.nextInsertId, s.id + 1);
        scene.inserts.push_back(std::move(insert));
    }

    // What remains are bodies the state does not mention, or whose insert lost its host.
    for (auto& entry : pool) ParkOrFreeBody(entry.second, scene.bodyStore, free.body);
    pool.clear();

    scene.dynamicClearance = state.dynamicClearance;
    scene.injectionPoints = state.injectionPoints;
    scene.activeInjectionPoint = state.activeInjectionPoint;
    scene.hasActiveInjectionPoint = state.hasActiveInjectionPoint;
    scene.allowPerimeterInjection = state.allowPerimeterInjection;

    // The old meshes are freed before the list is overwritten, because the assignment discards
    // their handles. Runners, gates and the sprue follow the same order.
    for (VentFeature& v : scene.vents) FreeMesh(free, v.mesh);
    scene.vents = state.vents;
    // Unlike an insert, a vent or gate whose host is gone stays in its list, with parentIndex -1.
    for (VentFeature& v : scene.vents) v.parentIndex = MapParent(v.parentIndex, result.objectMap);

    for (RunnerFeature& r : scene.runners) {
        FreeMesh(free, r.bodyMesh);
        FreeMesh(free, r.coldPlugMesh);
    }
    scene.runners = state.runners;
    for (GateFeature& g : scene.gates) {
        FreeMesh(free, g.bodyMesh);
        FreeMesh(free, g.subRunnerMesh);
    }
    scene.gates = state.gates;
    for (GateFeature& g : scene.gates) g.parentIndex = MapParent(g.parentIndex, result.objectMap);
    scene.ejectors = state.ejectors;
    scene.indexers = state.indexers;

    // The line-buffer objects belong to the canvas; a state never holds any.
    FreeMesh(free, scene.sprue.bodyMesh);
    FreeMesh(free, scene.sprue.coldSlugMesh);
    // Saved across the assignment, which replaces the whole sprue record including these four
    // handles.
    const uint32_t axisVao = scene.sprue.axisLineVao, axisVbo = scene.sprue.axisLineVbo;
    const uint32_t ringVao = scene.sprue.ringLineVao, ringVbo = scene.sprue.ringLineVbo;
    scene.sprue = state.sprue;
    scene.sprue.axisLineVao = axisVao;
    scene.sprue.axisLineVbo = axisVbo;
    scene.sprue.ringLineVao = ringVao;
    scene.sprue.ringLineVbo = ringVbo;

    scene.selection.clear();
    // Entries that are out of range, missing or repeated are dropped. With the map {0, -1, 1}, the
    // selection {2, 1, 2} becomes {1}.
    for (int32_t s : state.selection) {
        if (s < 0 || static_cast<size_t>(s) >= result.objectMap.size()) continue;
        const int32_t mapped = result.objectMap[static_cast<size_t>(s)];
        if (mapped < 0) continue;
        if (std::find(scene.selection.begin(), scene.selection.end(), mapped) == scene.selection.end())
            scene.selection.push_back(mapped);
    }

    // Recomputed from the restored objects and inserts rather than read from the state; fixtures
    // do not count.
    scene.meshToolpath =
        std::any_of(scene.objects.begin(), scene.objects.end(), [](const SceneObject& o) { return o.kind == 1; }) ||
        std::any_of(scene.inserts.begin(), scene.inserts.end(), [](const SceneInsert& i) { return i.body.kind == 1; });

    result.after = FeatureCounts::Of(scene);
    return result;
}

// Compares list sizes only: going from 3 vents to 2 ends a vent edit, while 3 before and after
// keeps the index even if the records differ. Modes not listed keep their index.
int32_t EditedIndexAfterRestore(ToolMode mode, int32_t editedIndex, const FeatureCounts& before,
                                const FeatureCounts& after)
{
    bool changed = false;
    switch (mode) {
    case ToolMode::EditVentPath: changed = before.vents != after.vents; break;
    case ToolMode::EditRunnerPath: changed = before.runners != after.runners; break;
    case ToolMode::EditSubRunnerPath: changed = before.gates != after.gates; break;
    case ToolMode::EditEjector: changed = before.ejectors != after.ejectors; break;
    case ToolMode::EditIndexer: changed = before.indexers != after.indexers; break;
    default: break;
    }
    return changed ? -1 : editedIndex;
}
