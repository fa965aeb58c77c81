#pragma once
// A scene held in plain lists, as the canvas holds it, with GPU handles faked by
// counters so that tests see exactly what capture, restore and the store free.

#include <cstdint>
#include <set>
#include <vector>

#include <glm/vec3.hpp>

#include "scene/SceneCapture.h"

struct UndoScene {
    std::vector<SceneObject> fixtures, objects;
    std::vector<SceneInsert> inserts;
    glm::vec3 dynamicClearance{10.0f};
    std::vector<InjectionPoint> injectionPoints;
    InjectionPoint activeInjectionPoint;
    bool hasActiveInjectionPoint = false, allowPerimeterInjection = false;
    SprueFeature sprue;
    std::vector<RunnerFeature> runners;
    std::vector<GateFeature> gates;
    std::vector<VentFeature> vents;
    std::vector<PointFeature> ejectors, indexers;
    std::vector<int32_t> selection;
    int32_t nextInsertId = 0;
    bool meshToolpath = false;
    BodyStore store = MakeBodyStore();
    uint64_t nextBodyId = 0;

    /// Handle numbers handed out so far (never 0), and those freed since.
    uint32_t nextHandle = 1;
    std::multiset<uint32_t> freedVaos;
    int freedMeshes = 0;

    SceneLists Lists()
    {
        return SceneLists{fixtures, objects, inserts, dynamicClearance, injectionPoints, activeInjectionPoint,
                          hasActiveInjectionPoint, allowPerimeterInjection, sprue, runners, gates, vents,
                          ejectors, indexers, selection, nextInsertId, meshToolpath, store, nextBodyId};
    }
    SceneGpuFree Free()
    {
        SceneGpuFree f;
        f.body = [this](SceneObject& b) {
            if (b.gpu.vao != 0) freedVaos.insert(b.gpu.vao);
            b.gpu.ZeroHandles();
        };
        f.mesh = [this](GpuMesh& m) {
            if (m.vao != 0) ++freedMeshes;
            m.ZeroHandles();
        };
        return f;
    }
    /// A body with fake GPU handles and a one-triangle mesh.
    SceneObject Body(uint64_t id, float x)
    {
        SceneObject b;
        b.id = id;
        b.position = {x, 0.0f, 0.0f};
        b.positions = {0, 0, 0, 1, 0, 0, 0, 0, 1};
        b.indices = {0, 1, 2};
        b.gpu.vao = nextHandle++;
        b.gpu.vbo = nextHandle++;
        b.gpu.ebo = nextHandle++;
        b.gpu.indexCount = 3;
        return b;
    }
    GpuMesh Mesh()
    {
        GpuMesh m;
        m.vao = nextHandle++;
        m.vbo = nextHandle++;
        m.ebo = nextHandle++;
        m.indexCount = 36;
        m.ready = true;
        return m;
    }
};
