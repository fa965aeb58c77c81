#pragma once
// The same part meshed as the 3D card does at one density, once uniformly at the thin-wall
// edge and once graded with the wall thickness, and filled isothermally from one gate: what
// the grading changes in the fill time, the peak inlet pressure and the region filled last.

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "analysis/Flow3DDriver.h"
#include "analysis/PreviewState.h"
#include "flow3d/Fill3DSolver.h"
#include "flow3d/tests/FillFixtures.h"
#include "geometry/MeshBooleans.h"
#include "tetmesher/kxtetmesh.h"

namespace gradedfill {

struct Part {
    IndexedMesh surface;
    /// The gate: boundary faces on the plane through `gate` across `gateAxis` within gateRadius of
    /// it; with gateAxis -1, every boundary face within gateRadius of it.
    std::array<double, 3> gate{0, 0, 0};
    int gateAxis = 0;
    double gateRadius = 1.0;
    /// mm: the narrowest feed channel inside the surface; 0 for none.
    double feedChannel = 0.0;
};

inline IndexedMesh BoxMesh(std::array<float, 3> lo, std::array<float, 3> hi) {
    return MakeBoxMeshIndexed({lo[0], lo[1], lo[2]}, {hi[0], hi[1], hi[2]});
}

// Film gates over a whole end face: the gate's area is the same on every mesh.
constexpr double kWholeFace = 1e9;

/// A flat plate lx x ly x lz (ly thick), gated over its face x = 0.
inline Part Plate(float lx, float ly, float lz) {
    Part p;
    p.surface = BoxMesh({0, 0, 0}, {lx, ly, lz});
    p.gateRadius = kWholeFace;
    return p;
}

/// A base plate lx x base x lz with `ribs` ribs along x standing ribHeight on it, ribThick
/// thick, evenly spaced across z; gated over its face x = 0.
inline Part Ribbed(float lx, float base, float lz, int ribs, float ribThick, float ribHeight) {
    Part p;
    std::vector<IndexedMesh> bodies{BoxMesh({0, 0, 0}, {lx, base, lz})};
    for (int r = 0; r < ribs; ++r) {
        const float z = lz * (r + 1.0f) / (ribs + 1.0f);
        // Sunk a little into the base, so that the union is one solid.
        bodies.push_back(BoxMesh({0, base * 0.5f, z - 0.5f * ribThick}, {lx, base + ribHeight, z + 0.5f * ribThick}));
    }
    std::string message;
    if (!MeshUnion(bodies, p.surface, message)) p.surface = IndexedMesh();
    p.gateRadius = kWholeFace;
    return p;
}

struct Run {
    bool ok = false;
    std::string message;
    size_t tets = 0;
    double estimate = 0.0;
    MeshSizeTerms terms;
    double mesherSeconds = 0.0;
    double fillSeconds = 0.0;
    Fill3DResult fill;
    /// Centre of the volume filled in the last 5 % of the fill.
    std::array<double, 3> lastFilled{0, 0, 0};
    /// The flow path in fill order: kProfileBins equal spans of the fill time.
    struct Span {
        size_t nodes = 0;
        std::array<double, 3> centre{0, 0, 0};
        /// MPa at the end of the fill, mean over the span's nodes.
        double pressure = 0.0;
        /// mm, mean edge of the tets whose last node fills in the span.
        double edge = 0.0;
    };
    std::vector<Span> profile;
    /// MPa at the end of the fill near each of probePoints.
    std::vector<double> probePressure;
    /// Per probe point: the fill time of its nearest node over the fill's duration, and the
    /// volume of the nodes filled by then over the mesh volume (equal while the front keeps up).
    std::vector<double> probeTimeShare, probeVolumeShare;
};
inline constexpr int kProfileBins = 20;

struct Comparison {
    Flow3DSizing sizing;
    double thinWall = 0.0;
    double diagonal = 0.0;
    Run uniform, graded;
    /// |graded / uniform - 1| of the fill time and of the peak inlet pressure.
    double fillTimeChange = 0.0;
    double pressureChange = 0.0;
    /// Distance between the two last-filled centres over the part's diagonal.
    double lastFilledShift = 0.0;
};

// Tets whose last node fills in the last 5 %, by volume: node counts would weigh the fine parts.
inline std::vector<Run::Span> FillProfile(const VolumeMesh& mesh, const Fill3DResult& fill) {
    std::vector<Run::Span> spans(kProfileBins);
    if (fill.fillTime.size() < mesh.NodeCount() || fill.pressure.size() < mesh.NodeCount()) return {};
    float latest = 0.0f;
    for (float t : fill.fillTime) latest = std::max(latest, t);
    if (!(latest > 0.0f)) return {};
    auto bin = [&](float t) { return std::clamp(int(t / latest * kProfileBins), 0, kProfileBins - 1); };
    for (size_t v = 0; v < mesh.NodeCount(); ++v) {
        if (fill.fillTime[v] < 0.0f) continue;
        Run::Span& s = spans[size_t(bin(fill.fillTime[v]))];
        ++s.nodes;
        for (int d = 0; d < 3; ++d) s.centre[d] += mesh.nodes[3 * v + d];
        s.pressure += fill.pressure[v];
    }
    std::vector<size_t> tets(kProfileBins, 0);
    for (size_t t = 0; t < mesh.TetCount(); ++t) {
        const int32_t* q = &mesh.tets[4 * t];
        float filled = 0.0f;
        for (int v = 0; v < 4; ++v) filled = std::max(filled, fill.fillTime[size_t(q[v])]);
        double sum = 0.0;
        for (int a = 0; a < 4; ++a)
            for (int b = a + 1; b < 4; ++b) {
                const double* p = &mesh.nodes[3 * size_t(q[a])];
                const double* r = &mesh.nodes[3 * size_t(q[b])];
                sum += std::sqrt((p[0] - r[0]) * (p[0] - r[0]) + (p[1] - r[1]) * (p[1] - r[1]) +
                                 (p[2] - r[2]) * (p[2] - r[2]));
            }
        const size_t k = size_t(bin(filled));
        spans[k].edge += sum / 6.0;
        ++tets[k];
    }
    for (size_t k = 0; k < spans.size(); ++k) {
        if (spans[k].nodes > 0) {
            for (double& c : spans[k].centre) c /= double(spans[k].nodes);
            spans[k].pressure /= double(spans[k].nodes);
        }
        if (tets[k] > 0) spans[k].edge /= double(tets[k]);
    }
    return spans;
}

inline std::array<double, 3> LastFilledCentre(const VolumeMesh& mesh, const std::vector<float>& fillTime) {
    if (fillTime.size() < mesh.NodeCount()) return {0, 0, 0};
    float latest = 0.0f;
    for (float t : fillTime) latest = std::max(latest, t);
    std::array<double, 3> c{0, 0, 0};
    double total = 0.0;
    for (size_t t = 0; t < mesh.TetCount(); ++t) {
        const int32_t* q = &mesh.tets[4 * t];
        float filled = 0.0f;
        for (int v = 0; v < 4; ++v) filled = std::max(filled, fillTime[size_t(q[v])]);
        if (!(filled >= 0.95f * latest)) continue;
        const double* p[4];
        for (int v = 0; v < 4; ++v) p[v] = &mesh.nodes[3 * size_t(q[v])];
        const double u[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
        const double w[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
        const double z[3] = {p[3][0] - p[0][0], p[3][1] - p[0][1], p[3][2] - p[0][2]};
        const double volume = std::abs(u[0] * (w[1] * z[2] - w[2] * z[1]) - u[1] * (w[0] * z[2] - w[2] * z[0]) +
                                       u[2] * (w[0] * z[1] - w[1] * z[0])) / 6.0;
        for (int d = 0; d < 3; ++d) c[d] += volume * 0.25 * (p[0][d] + p[1][d] + p[2][d] + p[3][d]);
        total += volume;
    }
    if (total > 0.0)
        for (double& x : c) x /= total;
    return c;
}

/// The mesher's settings for the card's sizing, silent.
inline TetMeshParams MesherParams(const Flow3DSizing& sizing) {
    TetMeshParams params;
    kxtet_default_params(&params);
    params.targetEdgeLength = sizing.edgeLength;
    params.envelope = sizing.envelope;
    params.logLevel = 6;
    return params;
}

/// The graded sizing, or none for the uniform mesh.
inline TetMeshSizing MesherSizing(const Flow3DSizing& sizing, bool graded) {
    TetMeshSizing grading{};
    grading.coarseEdgeLength = graded ? sizing.coarseEdge : 0.0;
    grading.elementsAcross = sizing.gradedAcross;
    return grading;
}

/// Points whose pressure at the end of the fill each run reports: the mean over the nodes
/// within 1 mm, or the nearest node.
inline std::vector<std::array<double, 3>> probePoints;

inline std::vector<double> ProbePressures(const VolumeMesh& mesh, const std::vector<float>& pressure) {
    std::vector<double> out;
    if (pressure.size() < mesh.NodeCount()) return out;
    for (const auto& q : probePoints) {
        double sum = 0.0, nearest = 1e300, atNearest = 0.0;
        int count = 0;
        for (size_t v = 0; v < mesh.NodeCount(); ++v) {
            const double* p = &mesh.nodes[3 * v];
            const double d = std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]);
            if (d < 1.0) {
                sum += pressure[v];
                ++count;
            }
            if (d < nearest) {
                nearest = d;
                atNearest = pressure[v];
            }
        }
        out.push_back(count > 0 ? sum / count : atNearest);
    }
    return out;
}

inline void ProbeArrivals(const VolumeMesh& mesh, const std::vector<float>& fillTime, Run& run) {
    if (fillTime.size() < mesh.NodeCount()) return;
    std::vector<double> lumped(mesh.NodeCount(), 0.0);
    double total = 0.0;
    for (size_t t = 0; t < mesh.TetCount(); ++t) {
        const int32_t* q = &mesh.tets[4 * t];
        const double* p0 = &mesh.nodes[3 * size_t(q[0])];
        double e[3][3];
        for (int a = 0; a < 3; ++a)
            for (int d = 0; d < 3; ++d) e[a][d] = mesh.nodes[3 * size_t(q[a + 1]) + d] - p0[d];
        const double v = std::abs(e[0][0] * (e[1][1] * e[2][2] - e[1][2] * e[2][1]) - e[0][1] * (e[1][0] * e[2][2] - e[1][2] * e[2][0]) +
                                  e[0][2] * (e[1][0] * e[2][1] - e[1][1] * e[2][0])) / 6.0;
        for (int a = 0; a < 4; ++a) lumped[size_t(q[a])] += v / 4.0;
        total += v;
    }
    float latest = 0.0f;
    for (float t : fillTime) latest = std::max(latest, t);
    for (const auto& q : probePoints) {
        double nearest = 1e300;
        float at = 0.0f;
        for (size_t v = 0; v < mesh.NodeCount(); ++v) {
            const double* p = &mesh.nodes[3 * v];
            const double d = std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]);
            if (d < nearest) {
                nearest = d;
                at = fillTime[v];
            }
        }
        double behind = 0.0;
        for (size_t v = 0; v < mesh.NodeCount(); ++v)
            if (fillTime[v] >= 0.0f && fillTime[v] <= at) behind += lumped[v];
        run.probeTimeShare.push_back(latest > 0.0f ? at / latest : 0.0);
        run.probeVolumeShare.push_back(total > 0.0 ? behind / total : 0.0);
    }
}

/// The tet mesh of `surface` at the card's sizing, graded or uniform; false with the
/// mesher's message.
inline bool MeshAt(const IndexedMesh& surface, const Flow3DSizing& sizing, bool graded, VolumeMesh& mesh,
                   std::string& message) {
    std::vector<double> xyz(surface.vertices.begin(), surface.vertices.end());
    std::vector<int> tris(surface.indices.begin(), surface.indices.end());
    const TetMeshParams params = MesherParams(sizing);
    const TetMeshSizing grading = MesherSizing(sizing, graded);
    TetMeshResult result{};
    if (kxtet_mesh_graded(xyz.data(), static_cast<int>(xyz.size() / 3), tris.data(), static_cast<int>(tris.size() / 3),
                          &params, &grading, &result) != KXTET_OK) {
        message = result.message;
        return false;
    }
    mesh.nodes.assign(result.vertices, result.vertices + 3 * size_t(result.vertexCount));
    mesh.tets.assign(result.tets, result.tets + 4 * size_t(result.tetCount));
    kxtet_free(&result);
    mesh.neighbours = TetNeighbours(mesh);
    return true;
}

/// A page whose one moulded part is `surface`.
inline PreviewState PartState(const IndexedMesh& surface) {
    PreviewState state;
    MouldedPart mp;
    mp.name = "Part 1";
    mp.vertices = surface.vertices;
    mp.triangles = surface.indices;
    state.parts.push_back(mp);
    return state;
}

/// The diagonal of the surface's bounds.
inline double Diagonal(const IndexedMesh& surface) {
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (size_t i = 0; i < surface.vertices.size(); ++i) {
        lo[i % 3] = std::min(lo[i % 3], double(surface.vertices[i]));
        hi[i % 3] = std::max(hi[i % 3], double(surface.vertices[i]));
    }
    return std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                     (hi[2] - lo[2]) * (hi[2] - lo[2]));
}

inline Run MeshAndFill(const Part& part, const PreviewState& state, const Flow3DSizing& sizing, bool graded,
                       double volume, const MeshSurface* surface = nullptr) {
    Run run;
    Flow3DSizing used = sizing;
    if (!graded) used.coarseEdge = 0.0;
    run.estimate = EstimateMeshTets(state.wallProfile[0], volume, used, surface);
    run.terms = MeshTetTerms(state.wallProfile[0], volume, used, surface);
    VolumeMesh mesh;
    const auto start = std::chrono::steady_clock::now();
    const bool meshed = MeshAt(part.surface, sizing, graded, mesh, run.message);
    run.mesherSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!meshed) return run;
    run.tets = mesh.TetCount();
    const std::array<double, 3> g = part.gate;
    const int k = std::max(part.gateAxis, 0), i = (k + 1) % 3, j = (k + 2) % 3;
    const double r = part.gateRadius, tol = 1e-3 * sizing.edgeLength;
    const bool ball = part.gateAxis < 0;
    const VolumeBoundaryTags tags = TagFaces(mesh, [g, r, tol, i, j, k, ball](const double* c) {
        if (ball) return std::hypot(c[0] - g[0], c[1] - g[1], c[2] - g[2]) < r;
        return std::abs(c[k] - g[k]) < tol && std::hypot(c[i] - g[i], c[j] - g[j]) < r;
    });
    const double meshVolume = TetMeshQualityReport(mesh.nodes, mesh.tets).volume;
    // A shear-thinning melt (Pa·s against 1/s), one second to fill.
    Flow3D::FillSetup setup = WholeShot(0.0, meshVolume);
    setup.viscosity = [](double rate) { return 400.0 / (1.0 + std::pow(rate / 50.0, 0.7)); };
    setup.pressureLimit = 1000.0;
    setup.stepsPerFill = 60;
    const auto fillStart = std::chrono::steady_clock::now();
    Flow3D::SolveFill3D(run.fill, mesh, mesh.neighbours, tags, setup);
    run.fillSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - fillStart).count();
    run.ok = run.fill.completed && !run.fill.shortShot;
    run.message = run.fill.message;
    run.lastFilled = LastFilledCentre(mesh, run.fill.fillTime);
    run.profile = FillProfile(mesh, run.fill);
    run.probePressure = ProbePressures(mesh, run.fill.pressure);
    ProbeArrivals(mesh, run.fill.fillTime, run);
    return run;
}

/// Meshes and fills `part` at the density selection (0 coarse .. 3 fine) both ways; `gradedAcross`
/// > 0 replaces the driver's elements across the thicker walls; `uniform`, when given and run,
/// is taken instead of meshing and filling uniformly again.
inline Comparison Compare(const Part& part, int density, int gradedAcross = 0, const Run* uniform = nullptr) {
    Comparison c;
    PreviewState state = PartState(part.surface);
    c.thinWall = GetThinWallThickness(state, false);
    c.diagonal = Diagonal(part.surface);
    const int across = ElementsAcrossWall(density);
    c.sizing = SizeFlow3DElements(c.thinWall, c.diagonal, across, EdgeLengthMode::Automatic, 0.0, true, part.feedChannel);
    if (gradedAcross > 0) c.sizing.gradedAcross = gradedAcross;
    MeshSurface surface;
    double volume = 0.0;
    std::string error;
    BuildMeshSurface(state, false, surface, volume, error);
    c.uniform = uniform != nullptr && uniform->ok ? *uniform : MeshAndFill(part, state, c.sizing, false, volume, &surface);
    c.graded = MeshAndFill(part, state, c.sizing, true, volume, &surface);
    if (c.uniform.ok && c.graded.ok) {
        c.fillTimeChange = std::abs(c.graded.fill.fillDuration / c.uniform.fill.fillDuration - 1.0);
        c.pressureChange = std::abs(c.graded.fill.peakInletPressure / c.uniform.fill.peakInletPressure - 1.0);
        const auto& a = c.uniform.lastFilled;
        const auto& b = c.graded.lastFilled;
        c.lastFilledShift = std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                                      (a[2] - b[2]) * (a[2] - b[2])) /
                            c.diagonal;
    }
    return c;
}

}  // namespace gradedfill
