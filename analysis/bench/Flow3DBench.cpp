// The Preview page's 3D steps on a plate of about 190k tets: a view rebuild per section move,
// the boundary tagging, the parts-only ejection scan, the thin-wall measure, and Start to the
// closing message with stand-ins for the worker and the solver.
#include <benchmark/benchmark.h>

#include "analysis/Flow3DViews.h"
#include "analysis/tests/Flow3DTestSupport.h"

using namespace flow3dtest;

namespace {

// 80 × 5 × 80 cells of 1 × 0.5 × 1 mm: 192,000 tets in an 80 × 2.5 × 80 mm plate.
const MeshJobResult& PlateJob() {
    static const MeshJobResult job = BoxTets({0, 0, 0}, {80, 2.5, 80}, 80, 5, 80);
    return job;
}

// The plate's surface as a fine grid of triangles (about 26k), outward.
MouldedPart FinePlatePart() {
    MouldedPart p;
    p.name = "Part 1";
    const VolumeMesh& m = [] {
        static VolumeMesh mesh;
        mesh.nodes = PlateJob().xyz;
        mesh.tets = PlateJob().tets;
        mesh.neighbours = TetNeighbours(mesh);
        return std::cref(mesh);
    }();
    std::vector<uint8_t> tags(m.tets.size(), kUntaggedFace);
    for (size_t i = 0; i < tags.size(); ++i)
        if (m.neighbours[i] < 0) tags[i] = 0;
    for (const TaggedFace& f : TaggedBoundaryFaces(m, &tags))
        for (int32_t n : f.nodes) {
            p.triangles.push_back(static_cast<uint32_t>(p.vertices.size() / 3));
            for (int k = 0; k < 3; ++k) p.vertices.push_back(float(m.nodes[3 * size_t(n) + k]));
        }
    return p;
}

PreviewState& Meshed() {
    static PreviewState s = [] {
        PreviewState st;
        st.parts.push_back(FinePlatePart());
        st.feedNetwork = OneGateNetwork({40, 2.5f, 40});
        st.hasFeedNetwork = true;
        st.shotMesh = MakeBoxMesh({0, 0, 0}, {80, 2.5f, 80});
        st.hasShot = true;
        StoreVolumeMesh(st, PlateJob(), false, 0.83, 0.04, 2.5, 16000, 12, 0, 0);
        TagVolumeBoundary(st);
        Fill3DResult& r = st.flow3dResult;
        r.completed = true;
        r.packed = true;
        r.fillDuration = 1.0;
        for (size_t k = 0; k < st.volumeMesh.NodeCount(); ++k) {
            r.fillTime.push_back(float(st.volumeMesh.nodes[3 * k] / 80.0));
            r.ejectionTimes.push_back(float(10.0 + st.volumeMesh.nodes[3 * k + 2] / 8.0));
        }
        st.flow3dResultValid = true;
        return st;
    }();
    return s;
}

void BM_Flow3DViewPerSectionMove(benchmark::State& state) {
    PreviewState& s = Meshed();
    Flow3DViewControls c;
    c.entry = static_cast<int>(state.range(0));
    c.sectionAxis = 1;
    c.barPosition = -1;
    int slider = 0;
    size_t faces = 0;
    for (auto _ : state) {
        c.slider = 200 + (slider++ * 37) % 600;
        const Flow3DView v = BuildFlow3DView(s, c, false);
        faces = v.faceCount;
        benchmark::DoNotOptimize(v.vertices.data());
    }
    state.counters["tets"] = double(s.volumeMesh.TetCount());
    state.counters["faces"] = double(faces);
}
BENCHMARK(BM_Flow3DViewPerSectionMove)->Arg(17)->Arg(18)->Unit(benchmark::kMillisecond);

void BM_TagVolumeBoundary(benchmark::State& state) {
    PreviewState& s = Meshed();
    for (auto _ : state) {
        TagVolumeBoundary(s);
        benchmark::DoNotOptimize(s.volumeMesh.boundaryTags.faceTags.data());
    }
    state.counters["tets"] = double(s.volumeMesh.TetCount());
}
BENCHMARK(BM_TagVolumeBoundary)->Unit(benchmark::kMillisecond);

void BM_PartsOnlyEjectionScan(benchmark::State& state) {
    PreviewState& s = Meshed();
    for (auto _ : state) {
        RefineEjectTimeToParts(s);
        benchmark::DoNotOptimize(s.flow3d.ejectTime);
    }
    state.counters["nodes"] = double(s.volumeMesh.NodeCount());
}
BENCHMARK(BM_PartsOnlyEjectionScan)->Unit(benchmark::kMillisecond);

void BM_ThinWallMeasure(benchmark::State& state) {
    PreviewState& s = Meshed();
    double t = 0.0;
    for (auto _ : state) {
        s.thinWallCache = {-1.0, -1.0};
        t = GetThinWallThickness(s, false);
    }
    state.counters["triangles"] = double(s.parts[0].triangles.size() / 3);
    state.counters["thickness"] = t;
}
BENCHMARK(BM_ThinWallMeasure)->Unit(benchmark::kMillisecond);

// Start to the closing message: surface, sizing, store (quality, dihedrals, neighbours), tagging,
// verdict, an instant fill on the solver thread, status and report.
void BM_StartToClosingMessage(benchmark::State& state) {
    PreviewState s = Meshed();
    CountingMesher mesher;
    mesher.next = OkResult(PlateJob());
    RecordingAnalysisPrompts prompts;
    Flow3DDriverPorts ports;
    ports.prompts = &prompts;
    ports.mesher = &mesher;
    ports.pollMs = 1;
    ports.solve = [](Fill3DResult& r, const VolumeMesh& m, auto&&...) {
        r.completed = true;
        r.fillTime.assign(m.NodeCount(), 0.5f);
    };
    InjectionInputs in;
    in.material.melt_temp_min = 200;
    in.material.melt_temp_max = 280;
    MouldInputs mould;
    Flow3DCardInputs card;
    card.edgeLength = "0.5";
    int i = 0;
    for (auto _ : state) {
        // A new length each time: every run stores and tags a new mesh.
        card.edgeLength = std::to_string(0.5 + 0.001 * (i++ % 100));
        const Flow3DOutcome out = RunFlow3DAnalysis(s, card, in, mould, ports);
        benchmark::DoNotOptimize(out.kind);
    }
    state.counters["tets"] = double(s.volumeMesh.TetCount());
}
BENCHMARK(BM_StartToClosingMessage)->Unit(benchmark::kMillisecond);

}  // namespace
