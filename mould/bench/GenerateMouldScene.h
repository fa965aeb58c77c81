#pragma once
// The Generate Mould benchmark scene, shared by the benchmarks that start from a
// generated mould: a box fixture 100 x 60 x 100 with a top sprue, two round runners
// with cold plugs and two tapered gates around one part; the filleted housing
// (tests/HousingFixture.h) as a 48k-triangle mesh body; prompts that time each stage;
// and the peak resident size.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "geometry/MeshBooleans.h"
#include "geometry/ShapeTessellation.h"
#include "geometry/SolidShapes.h"
#include "mould/MeshConversion.h"
#include "mould/MouldGenerator.h"
#include "scene/BoxFixture.h"
#include "scene/StepExport.h"
#include "../tests/HousingFixture.h"

namespace mouldbench {

inline SceneObject SolidBody(const TopoDS_Shape& shape, const std::string& name) {
    SceneObject body;
    body.name = name;
    body.shape = shape;
    body.hasShape = true;
    TriMesh tess;
    TessellateShapeToMesh(shape, tess);
    const IndexedMesh m = TriMeshToIndexedMesh(tess);
    body.positions = m.vertices;
    body.indices = m.indices;
    return body;
}

inline TopoDS_Shape ThroughStep(const TopoDS_Shape& shape) {
    const std::string path = (std::filesystem::temp_directory_path() / "plenvox-generate-bench.step").string();
    std::string message;
    TopoDS_Shape back;
    WriteStepFile(shape, path, message);
    ReadStepShape(path, back, message);
    std::filesystem::remove(path);
    return back;
}

struct BenchScene {
    std::vector<SceneObject> fixtures, objects;
    std::vector<SceneInsert> inserts;
    std::vector<VentFeature> vents;
    std::vector<RunnerFeature> runners;
    std::vector<GateFeature> gates;
    std::vector<PointFeature> ejectors;
    SprueFeature sprue;

    explicit BenchScene(SceneObject part) {
        const BoxHalves h = ParametricBoxHalves(glm::vec3(100, 60, 100));
        fixtures.push_back(SolidBody(MakeBoxShape(h.topMin, h.topMax), "Top"));
        fixtures.push_back(SolidBody(MakeBoxShape(h.bottomMin, h.bottomMax), "Bottom"));
        objects.push_back(std::move(part));
        sprue.hasPoint = true;
        sprue.pathStart = {0, 30, -30};
        sprue.pathEnd = {0, 0, -30};
        sprue.hasPartingPoint = true;
        sprue.partingPos = {0, 0, -30};
        sprue.radius = 2.0f;
        sprue.draftAngleDeg = 1.0f;
        sprue.coldSlugDepth = 3.0f;
        for (float x : {-15.0f, 15.0f}) {
            RunnerFeature runner;
            runner.point = {x, 0, -21};
            MakeTwoNodePath(runner.path, sprue.partingPos, runner.point);
            runners.push_back(runner);
            GateFeature gate;
            gate.point.worldPos = {x, 0, -15};
            MakeTwoNodePath(gate.subPath, gate.point.worldPos, runner.point);
            gates.push_back(gate);
        }
    }
    MouldScene Scene(bool mesh) {
        MouldScene s{fixtures, objects, inserts, vents, runners, gates, ejectors, sprue};
        s.meshToolpath = mesh;
        return s;
    }
};

// Prints how long each stage took (with PLENVOX_BENCH_STAGES set).
class TimedPrompts : public RecordingMouldPrompts {
public:
    void Progress(int value, const std::string& text) override {
        const auto now = std::chrono::steady_clock::now();
        if (std::getenv("PLENVOX_BENCH_STAGES") && !last.empty())
            std::fprintf(stderr, "  %7.3f s  %s\n", std::chrono::duration<double>(now - since).count(), last.c_str());
        last = text;
        since = now;
        RecordingMouldPrompts::Progress(value, text);
    }

private:
    std::string last;
    std::chrono::steady_clock::time_point since;
};

// Peak resident size since the last reset, from the kernel's high-water mark.
inline void ResetPeak() {
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

inline double PeakMegabytes() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0.0;
    char line[256];
    double kb = 0.0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmHWM: %lf kB", &kb) == 1) break;
    std::fclose(f);
    return kb / 1024.0;
}

// Chosen so the housing's mesh has about 48k triangles.
constexpr double kFineDeflection = 0.002;
constexpr double kFineAngle = 0.0073;

inline SceneObject HousingMesh() {
    IndexedMesh raw;
    AppendShapeTriangles(ThroughStep(housing::Housing()), kFineDeflection, kFineAngle, raw.vertices, raw.indices);
    const WatertightResult welded = CheckWatertight(raw);
    SceneObject body;
    body.kind = 1;
    body.name = "housing.stl";
    body.positions = welded.mesh.vertices;
    body.indices = welded.mesh.indices;
    return body;
}

}  // namespace mouldbench
