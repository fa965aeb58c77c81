// Input checks and everything the 3D fill prepares before its first time step.
#include <algorithm>
#include <cmath>
#include <deque>

#include "flow3d/Fill3DState.h"

namespace Flow3D {

namespace {

// Turns a tagged tetrahedral mesh and a fill setup into the starting state of a 3D fill, or stops
// with a message in the result when the input cannot be run. The mesh check comes first because
// the later geometry code indexes nodes without bounds checks. Tet geometry and node neighbours
// follow, then a search through the feed beams decides which inlet regions can receive melt. That
// decision drives the split of boundary nodes into inlet and wall, which in turn sets the first
// filled nodes. The steps share the state object and build on each other, so their order matters.
constexpr char kNoTaggedMesh[] = "There is no tagged 3D mesh to fill.";

using Vec3 = std::array<double, 3>;

Vec3 Sub3(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double Dot3(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 Cross3(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Coordinates are stored as x, y, z triples. There is no range check here, so the index must come
// from a mesh that passed UsableMesh.
Vec3 NodeAt(const VolumeMesh& mesh, int32_t i) {
    const size_t k = 3 * static_cast<size_t>(i);
    return {mesh.nodes[k], mesh.nodes[k + 1], mesh.nodes[k + 2]};
}

// The node lists are read unchecked from here on, so every index is checked once.
bool UsableMesh(const VolumeMesh& mesh, const std::vector<int32_t>& neighbours, const VolumeBoundaryTags& tags) {
    const size_t tetCount = mesh.TetCount();
    // The per-face arrays hold four entries per tet, addressed as 4 * t + f, so a size mismatch
    // would make later loops read past their end.
    if (tetCount == 0 || mesh.tets.size() != 4 * tetCount || neighbours.size() != 4 * tetCount || !tags.IsTagged() ||
        tags.faceTags.size() != 4 * tetCount || tags.faceRegion.size() != 4 * tetCount)
        return false;
    // The signed 64-bit count lets negative and too large node indices be rejected in one
    // comparison pair without a sign conversion.
    const auto nodeCount = static_cast<int64_t>(mesh.NodeCount());
    return std::all_of(mesh.tets.begin(), mesh.tets.end(), [nodeCount](int32_t n) { return n >= 0 && n < nodeCount; });
}

// Area and unit outward normal of a tet face; false for a face without area.
bool FaceFrame(const VolumeMesh& mesh, const std::array<int32_t, 3>& v, double& area, Vec3& normal) {
    const Vec3 a = NodeAt(mesh, v[0]);
    // The winding of v sets the direction: swapping two nodes flips the normal, so callers must
    // pass nodes in the order FaceNodes gives.
    const Vec3 n = Cross3(Sub3(NodeAt(mesh, v[1]), a), Sub3(NodeAt(mesh, v[2]), a));
    const double len = std::sqrt(Dot3(n, n));
    // Written as a negated test so that NaN coordinates fail too. On false, area and normal are
    // left as they were, so callers must check the result before using them.
    if (!(len > 0.0)) return false;
    area = 0.5 * len;
    normal = {n[0] / len, n[1] / len, n[2] / len};
    return true;
}

std::array<int32_t, 3> FaceNodes(const VolumeMesh& mesh, size_t t, int f) {
    return {mesh.tets[4 * t + kTetFaces[f][0]], mesh.tets[4 * t + kTetFaces[f][1]], mesh.tets[4 * t + kTetFaces[f][2]]};
}

}  // namespace

// Returns a compressed list: the neighbours of node n are index[offset[n]] up to, but not
// including, index[offset[n + 1]], sorted, without duplicates and without n itself. For the single
// tet {0, 1, 2, 3} the offsets are 0, 3, 6, 9, 12 and node 0 lists 1, 2, 3. A node in no tet gets
// an empty range.
NodeAdjacency BuildNodeAdjacency(const std::vector<int32_t>& tets, size_t nodeCount) {
    const size_t tetCount = tets.size() / 4;
    // Unlike the mesh check, this skips bad indices instead of rejecting the mesh, so the function
    // also works on an unchecked tet list.
    auto inRange = [nodeCount](int32_t n) { return n >= 0 && static_cast<size_t>(n) < nodeCount; };
    // Tets per node, then each node's list from the other vertices of its tets.
    std::vector<int64_t> tetStart(nodeCount + 1, 0);
    // Counts go one slot too high on purpose, so that the running sum below turns slot n into the
    // start of node n's tets.
    for (size_t i = 0; i < 4 * tetCount; ++i)
        if (inRange(tets[i])) ++tetStart[tets[i] + 1];
    for (size_t n = 0; n < nodeCount; ++n) tetStart[n + 1] += tetStart[n];
    std::vector<int32_t> tetOfNode(static_cast<size_t>(tetStart[nodeCount]));
    {
        // A separate copy serves as write cursors, because tetStart must keep the original starts
        // for the neighbour loop.
        std::vector<int64_t> fill(tetStart.begin(), tetStart.end() - 1);
        for (size_t t = 0; t < tetCount; ++t)
            for (int v = 0; v < 4; ++v) {
                const int32_t n = tets[4 * t + v];
                if (inRange(n)) tetOfNode[fill[n]++] = static_cast<int32_t>(t);
            }
    }
    NodeAdjacency adj;
    adj.offset.assign(nodeCount + 1, 0);
    // Only a capacity guess. Each tet at a node offers three neighbours, but adjacent tets share
    // many of them; a wrong guess costs memory or a reallocation, not correctness.
    adj.index.reserve(static_cast<size_t>(tetStart[nodeCount]) * 3 / 4);
    std::vector<int32_t> scratch;
    for (size_t n = 0; n < nodeCount; ++n) {
        scratch.clear();
        for (int64_t s = tetStart[n]; s < tetStart[n + 1]; ++s) {
            const size_t t = static_cast<size_t>(tetOfNode[s]);
            for (int v = 0; v < 4; ++v) {
                const int32_t m = tets[4 * t + v];
                if (inRange(m) && static_cast<size_t>(m) != n) scratch.push_back(m);
            }
        }
        std::sort(scratch.begin(), scratch.end());
        // Neighbouring tets repeat shared nodes, and unique removes only adjacent repeats, hence
        // the sort before it.
        scratch.erase(std::unique(scratch.begin(), scratch.end()), scratch.end());
        adj.index.insert(adj.index.end(), scratch.begin(), scratch.end());
        adj.offset[n + 1] = static_cast<int64_t>(adj.index.size());
    }
    return adj;
}

// Returns true only when the state is ready for the first time step. On false, result.message says
// why and the state may be partly filled, so it must not be run. The state keeps pointers to mesh,
// tags and setup, so these must outlive it.
bool PrepareFill3D(Fill3DState& state, Fill3DResult& result, const VolumeMesh& mesh,
                   const std::vector<int32_t>& neighbours, const VolumeBoundaryTags& tags, const FillSetup& setup) {
    result = Fill3DResult();
    state = Fill3DState();
    state.mesh = &mesh;
    state.tags = &tags;
    state.setup = &setup;

    if (!UsableMesh(mesh, neighbours, tags)) {
        result.message = kNoTaggedMesh;
        return false;
    }
    // The negated comparison also turns away a NaN injection rate.
    if (!setup.viscosity || !(setup.injectionRate > 0.0)) {
        result.message = "The fill needs a viscosity model and an injection rate.";
        return false;
    }

    const size_t tetCount = mesh.TetCount();
    const size_t nodeCount = mesh.NodeCount();

    // Tet geometry and lumped node volumes.
    state.tetVolume.assign(tetCount, 0.0);
    state.tetSize.assign(tetCount, 0.0);
    state.tetGradient.assign(12 * tetCount, 0.0);
    state.tetValid.assign(tetCount, 0);
    state.nodeVolume.assign(nodeCount, 0.0);
    for (size_t t = 0; t < tetCount; ++t) {
        const int32_t* v = &mesh.tets[4 * t];
        const Vec3 p0 = NodeAt(mesh, v[0]);
        const Vec3 e1 = Sub3(NodeAt(mesh, v[1]), p0), e2 = Sub3(NodeAt(mesh, v[2]), p0),
                   e3 = Sub3(NodeAt(mesh, v[3]), p0);
        const Vec3 c23 = Cross3(e2, e3), c31 = Cross3(e3, e1), c12 = Cross3(e1, e2);
        const double det = Dot3(e1, c23);
        // Flat, inverted or NaN tets keep zero volume, zero gradients and tetValid 0, and add
        // nothing to the node volumes.
        if (!(det > 0.0)) continue;
        const double V = det / 6.0;
        state.tetValid[t] = 1;
        state.tetVolume[t] = V;
        // Edge length of the regular tet with the same volume, since that volume is edge cubed
        // over 6 * sqrt(2), and 6 * sqrt(2) is 8.485. A volume of 0.11785 gives a size of about 1.
        state.tetSize[t] = std::cbrt(8.485281374238571 * V);
        // Gradients of the four linear shape functions, three components per vertex.
        double* g = &state.tetGradient[12 * t];
        for (int a = 0; a < 3; ++a) {
            g[3 + a] = c23[a] / det;
            g[6 + a] = c31[a] / det;
            g[9 + a] = c12[a] / det;
            // The shape functions sum to one, so their gradients must sum to zero; this makes a
            // constant field have no gradient.
            g[a] = -(g[3 + a] + g[6 + a] + g[9 + a]);
        }
        // Each vertex takes a quarter of the tet, so the node volumes add up to the volume of the
        // valid tets.
        for (int k = 0; k < 4; ++k) state.nodeVolume[v[k]] += 0.25 * V;
    }
    for (double v : state.nodeVolume) result.meshVolume += v;

    state.adjacency = BuildNodeAdjacency(mesh.tets, nodeCount);

    // Feed connectivity from the machine inlet.
    const int32_t n = std::max(0, setup.feedNodeCount);
    state.feedNodeCount = n;
    state.feedConnected.assign(static_cast<size_t>(n), 0);
    if (setup.machineInlet < 0 || setup.machineInlet >= n) {
        result.message = "The feed system has no machine inlet (sprue).";
        return false;
    }
    {
        std::vector<std::vector<int32_t>> beamsAt(static_cast<size_t>(n));
        for (size_t b = 0; b < setup.feedBeams.size(); ++b) {
            const FeedBeam& beam = setup.feedBeams[b];
            if (beam.nodeA >= 0 && beam.nodeA < n) beamsAt[beam.nodeA].push_back(static_cast<int32_t>(b));
            // A beam with both ends on the same node is listed once there.
            if (beam.nodeB >= 0 && beam.nodeB < n && beam.nodeB != beam.nodeA)
                beamsAt[beam.nodeB].push_back(static_cast<int32_t>(b));
        }
        std::deque<int32_t> queue{setup.machineInlet};
        // Nodes are marked when queued, not when taken out, so each enters the queue at most once
        // and loops in the feed system cannot keep the search running.
        state.feedConnected[setup.machineInlet] = 1;
        while (!queue.empty()) {
            const int32_t cur = queue.front();
            queue.pop_front();
            for (int32_t b : beamsAt[cur]) {
                const FeedBeam& beam = setup.feedBeams[b];
                const int32_t other = beam.nodeA == cur ? beam.nodeB : beam.nodeA;
                if (other >= 0 && other < n && !state.feedConnected[other]) {
                    state.feedConnected[other] = 1;
                    queue.push_back(other);
                }
            }
        }
    }

    // Which inlet regions are fed.
    const size_t regionCount = tags.regions.size();
    state.regionFeedNode.assign(regionCount, -1);
    for (size_t r = 0; r < regionCount; ++r) {
        if (tags.regions[r].kind != static_cast<uint8_t>(BoundaryTag::Inlet)) continue;
        // The setup list may be shorter than the region list; a region without an entry counts as
        // unfed.
        const int32_t f = r < setup.regionFeedNode.size() ? setup.regionFeedNode[r] : -1;
        if (f >= 0 && f < n && state.feedConnected[f])
            state.regionFeedNode[r] = f;
        else
            result.cautions.push_back(tags.regions[r].name +
                                      " is not connected to the machine inlet; it is treated as a closed wall.");
    }

    // Fed inlet faces and the node classes.
    state.inletNode.assign(nodeCount, 0);
    state.wallNode.assign(nodeCount, 0);
    std::vector<uint8_t> fedFace(4 * tetCount, 0);
    const auto inletTag = static_cast<uint8_t>(BoundaryTag::Inlet);
    for (size_t t = 0; t < tetCount; ++t)
        for (int f = 0; f < 4; ++f) {
            const uint8_t tag = tags.faceTags[4 * t + f];
            if (tag == kUntaggedFace) continue;
            const std::array<int32_t, 3> v = FaceNodes(mesh, t, f);
            const int r = tags.faceRegion[4 * t + f];
            if (tag == inletTag && r >= 0 && static_cast<size_t>(r) < regionCount && state.regionFeedNode[r] >= 0) {
                fedFace[4 * t + f] = 1;
                InletFace face;
                face.nodes = v;
                face.region = r;
                if (!FaceFrame(mesh, v, face.area, face.normal)) continue;
                state.inletFaces.push_back(face);
                for (int32_t k : v) state.inletNode[k] = 1;
            } else {
                // Faces of an unfed inlet, or with a region index out of range, land here too and
                // become wall.
                for (int32_t k : v) state.wallNode[k] = 1;
            }
        }
    if (state.inletFaces.empty()) {
        result.message = "No inlet on the mesh is connected to the machine, so nothing can fill it.";
        return false;
    }

    // Rim faces: a tagged face touching an inlet node joins that node's inlet region.
    {
        // Filled from the fed faces before rim faces are appended. A node shared by two regions
        // keeps the region of the first face that reached it.
        std::vector<int32_t> inletRegionOfNode(nodeCount, -1);
        for (const InletFace& face : state.inletFaces)
            for (int32_t k : face.nodes)
                if (inletRegionOfNode[k] < 0) inletRegionOfNode[k] = face.region;
        // A separate pass is needed because a rim face can come earlier in the mesh than the fed
        // face that marks its node as inlet.
        for (size_t t = 0; t < tetCount; ++t)
            for (int f = 0; f < 4; ++f) {
                if (tags.faceTags[4 * t + f] == kUntaggedFace || fedFace[4 * t + f]) continue;
                const std::array<int32_t, 3> v = FaceNodes(mesh, t, f);
                for (int32_t k : v) {
                    if (!state.inletNode[k]) continue;
                    InletFace face;
                    face.nodes = v;
                    face.region = inletRegionOfNode[k];
                    if (FaceFrame(mesh, v, face.area, face.normal)) state.inletFaces.push_back(face);
                    // One inlet node is enough; going on would add the same face again. The other
                    // nodes of a rim face are not marked as inlet, so not every node in inletFaces
                    // is an inlet node.
                    break;
                }
            }
    }

    state.noSlipNode.assign(nodeCount, 0);
    // Inlet wins over wall: a node on the edge between both stays free to carry inflow.
    for (size_t k = 0; k < nodeCount; ++k) state.noSlipNode[k] = state.wallNode[k] && !state.inletNode[k];

    // Mould contact area, m^2: every tagged face but inlet ones (fed or not).
    state.wallArea.assign(nodeCount, 0.0);
    for (size_t t = 0; t < tetCount; ++t)
        for (int f = 0; f < 4; ++f) {
            const uint8_t tag = tags.faceTags[4 * t + f];
            // An unfed inlet therefore holds its nodes as wall but adds no mould contact area.
            if (tag == kUntaggedFace || tag == inletTag) continue;
            const std::array<int32_t, 3> v = FaceNodes(mesh, t, f);
            double area = 0.0;
            Vec3 normal;
            if (!FaceFrame(mesh, v, area, normal)) continue;
            // Each corner takes a third, and 1e-6 turns mm^2 into m^2: a 6 mm^2 face gives 2e-6
            // m^2 per node.
            for (int32_t k : v) state.wallArea[k] += area * 1e-6 / 3.0;
        }

    // Length scale: 0.8 x the mean size of the valid tets at the node.
    {
        std::vector<double> sizeSum(nodeCount, 0.0);
        std::vector<int32_t> count(nodeCount, 0);
        for (size_t t = 0; t < tetCount; ++t) {
            if (!state.tetValid[t]) continue;
            for (int k = 0; k < 4; ++k) {
                sizeSum[mesh.tets[4 * t + k]] += state.tetSize[t];
                ++count[mesh.tets[4 * t + k]];
            }
        }
        state.lengthScale.assign(nodeCount, 1.0);
        // Tets of size 1 and 2 at a node give 0.8 * 3 / 2 = 1.2. A node without a valid tet keeps
        // 1.0, which avoids a division by zero.
        for (size_t k = 0; k < nodeCount; ++k)
            if (count[k] > 0) state.lengthScale[k] = 0.8 * sizeSum[k] / count[k];
    }

    // Constants of the run.
    const FillSetup::Thermal& th = setup.thermal;
    state.thermal = th.enabled;
    result.thermal = th.enabled;
    // The result reports degrees Celsius, while the state keeps kelvin.
    result.wallTemperature = th.wallTemperature - 273.15;
    state.meltTemperature = th.meltTemperature;
    state.wallTemperature = th.wallTemperature;
    state.noFlowTemperature = th.noFlowTemperature;
    state.conductivity = th.conductivity;
    // The floor of 1 keeps the diffusivity finite when the heat capacity is zero or missing.
    state.rhoC = std::max(1.0, th.volumetricHeatCapacity);
    state.diffusivity = state.conductivity / state.rhoC;
    state.viscosity = setup.viscosity;
    state.viscosityCap = 1e6;
    if (th.enabled) {
        // In a thermal run the cap follows the material: 100 times its zero-shear viscosity at the
        // no-flow temperature, in place of the fixed 1e6.
        state.viscosityCap = 100.0 * th.crossWlf.ZeroShearViscosity(th.noFlowTemperature, 0.0);
        // The last two arguments leave a margin around the expected temperatures. With wall 323 K,
        // no-flow 413 K and melt 503 K they are 303 K and 583 K.
        FluidityTable::Build(state.fluidity, th.crossWlf, th.noFlowTemperature,
                             std::min(th.wallTemperature, th.noFlowTemperature) - 20.0, th.meltTemperature + 80.0);
    }

    // First fields: melt at the inlet nodes, nothing moving.
    state.temperature.assign(nodeCount, th.meltTemperature);
    state.fillFraction.assign(nodeCount, 0.0);
    // -1 marks a node the melt has not reached; inlet nodes get time 0 below.
    state.fillTime.assign(nodeCount, -1.0);
    // Left empty in a run without heat, so any access must be guarded by the thermal flag, as
    // below.
    if (th.enabled) state.frontTemperature.assign(nodeCount, -1000.0);
    for (size_t k = 0; k < nodeCount; ++k) {
        if (!state.inletNode[k]) continue;
        state.fillFraction[k] = 1.0;
        state.fillTime[k] = 0.0;
        if (th.enabled) state.frontTemperature[k] = th.meltTemperature - 273.15;
        // Keeps the filled volume in step with the fill fractions just set to 1.
        state.filledVolume += state.nodeVolume[k];
    }
    state.velocity.assign(3 * nodeCount, 0.0);
    state.pressure.assign(nodeCount, 0.0);
    state.frozenSkin.assign(nodeCount, 0.0);
    state.inflowVolumeRate.assign(nodeCount, 0.0);
    state.inflowHeatRate.assign(nodeCount, 0.0);
    state.inletInflow.assign(nodeCount, 0.0);
    state.tetActive.assign(tetCount, 0);
    state.shearRate.assign(tetCount, 0.0);
    state.tetViscosity.assign(tetCount, 0.0);
    state.tau.assign(tetCount, 0.0);
    state.viscosityMultiplier.assign(tetCount, 1.0);
    state.tetEvaluated.assign(tetCount, 0);
    state.frontInflow.assign(nodeCount, 0.0);
    state.frozenFront.assign(nodeCount, 0);
    state.feedNodePressure.assign(static_cast<size_t>(n), 0.0);
    // Every beam starts at the full injection rate as a first value, whether or not it is
    // connected to the machine inlet.
    state.beamFlow.assign(setup.feedBeams.size(), setup.injectionRate);
    return true;
}

}  // namespace Flow3D
