#pragma once
// Tagged structured meshes for the fill, packing and cooling tests: boxes whose inlet is a chosen
// set of boundary faces, a round tube, and two disjoint boxes.

#include <cmath>
#include <functional>
#include <string>

#include "flow3d/Fill3DRecords.h"
#include "flow3d/tests/BoxMesh.h"

struct TaggedMesh {
    VolumeMesh mesh;
    VolumeBoundaryTags tags;
};

/// Boundary faces whose centroid passes `inlet` form region 0 ("Inlet", fed by feed node 0);
/// every other boundary face is wall.
inline VolumeBoundaryTags TagFaces(const VolumeMesh& mesh, const std::function<bool(const double*)>& inlet) {
    VolumeBoundaryTags tags;
    const size_t tets = mesh.TetCount();
    tags.faceTags.assign(4 * tets, kUntaggedFace);
    tags.faceRegion.assign(4 * tets, -1);
    BoundaryRegion region;
    region.name = "Inlet";
    region.kind = static_cast<uint8_t>(BoundaryTag::Inlet);
    region.feedNode = 0;
    tags.regions.push_back(region);
    for (size_t t = 0; t < tets; ++t)
        for (int f = 0; f < 4; ++f) {
            if (mesh.neighbours[4 * t + f] >= 0) continue;
            double c[3] = {0, 0, 0};
            for (int v = 0; v < 3; ++v)
                for (int k = 0; k < 3; ++k)
                    c[k] += mesh.nodes[3 * static_cast<size_t>(mesh.tets[4 * t + kTetFaces[f][v]]) + k] / 3.0;
            const bool in = inlet(c);
            tags.faceTags[4 * t + f] = static_cast<uint8_t>(in ? BoundaryTag::Inlet : BoundaryTag::Wall);
            if (in) tags.faceRegion[4 * t + f] = 0;
        }
    return tags;
}

/// Box [0, lx] x [0, ly] x [0, lz] with its inlet on the face x = 0.
inline TaggedMesh EndFedBox(double lx, double ly, double lz, int nx, int ny, int nz) {
    TaggedMesh m;
    m.mesh = BoxTetMesh(nx, ny, nz, {0, 0, 0}, {lx, ly, lz});
    m.tags = TagFaces(m.mesh, [](const double* c) { return c[0] < 1e-9; });
    return m;
}

/// Round tube of diameter d and length l along x, n cells across and nx along, inlet at x = 0:
/// a square grid mapped onto the disc.
inline TaggedMesh EndFedTube(double d, double l, int n, int nx) {
    TaggedMesh m;
    m.mesh = BoxTetMesh(nx, n, n, {0, -1, -1}, {l, 1, 1});
    for (size_t i = 0; i < m.mesh.NodeCount(); ++i) {
        double* p = &m.mesh.nodes[3 * i];
        const double y = p[1], z = p[2];
        p[1] = 0.5 * d * y * std::sqrt(1.0 - z * z / 2.0);
        p[2] = 0.5 * d * z * std::sqrt(1.0 - y * y / 2.0);
    }
    m.tags = TagFaces(m.mesh, [](const double* c) { return c[0] < 1e-9; });
    return m;
}

/// Square channel 1 x 1 mm and 6 mm long on x, fed at x = 0, opening centrally into a 3 mm cube
/// (x 6..9, y and z -1..2): `across` cells across the channel, cubes of 1 / across mm in the box
/// and cells twice as long along the channel.
inline TaggedMesh ChannelIntoBox(int across) {
    TaggedMesh m;
    std::vector<double> xs = GridLine(0, 6, 3 * across);
    const std::vector<double> box = GridLine(6, 9, 3 * across);
    xs.insert(xs.end(), box.begin() + 1, box.end());
    const std::vector<double> yz = GridLine(-1, 2, 3 * across);
    m.mesh = GridTetMesh(xs, yz, yz, [](double x, double y, double z) { return x > 6 || (y > 0 && y < 1 && z > 0 && z < 1); });
    m.tags = TagFaces(m.mesh, [](const double* c) { return c[0] < 1e-9; });
    return m;
}

/// Two boxes side by side, 1 mm apart: the first fed at x = 0, the second without inlet.
inline TaggedMesh FedAndUnfedBoxes() {
    TaggedMesh m;
    const VolumeMesh a = BoxTetMesh(6, 2, 2, {0, 0, 0}, {6, 1, 2});
    const VolumeMesh b = BoxTetMesh(2, 2, 2, {7, 0, 0}, {9, 1, 2});
    m.mesh.nodes = a.nodes;
    m.mesh.nodes.insert(m.mesh.nodes.end(), b.nodes.begin(), b.nodes.end());
    m.mesh.tets = a.tets;
    const auto offset = static_cast<int32_t>(a.NodeCount());
    for (int32_t v : b.tets) m.mesh.tets.push_back(v + offset);
    m.mesh.neighbours = TetNeighbours(m.mesh);
    m.tags = TagFaces(m.mesh, [](const double* c) { return c[0] < 1e-9; });
    return m;
}

/// Whole-shot setup: one feed node, the machine inlet, feeding region 0; isothermal melt of
/// constant viscosity.
inline Flow3D::FillSetup WholeShot(double viscosity, double rate) {
    Flow3D::FillSetup s;
    s.feedNodeCount = 1;
    s.machineInlet = 0;
    s.regionFeedNode = {0};
    s.viscosity = [viscosity](double) { return viscosity; };
    s.injectionRate = rate;
    return s;
}

/// A polypropylene-like Cross-WLF set (Pa, Pa·s, K).
inline TestMaterial::CrossWLF PolypropyleneCrossWlf() {
    TestMaterial::CrossWLF c;
    c.n = 0.3;
    c.tau_star = 3e4;
    c.d1 = 1.5e13;
    c.d2 = 263.15;
    c.a1 = 28.0;
    c.a2 = 51.6;
    return c;
}

/// A polypropylene-like Tait set (m^3/kg, Pa, K).
inline TestMaterial::Tait PolypropyleneTait() {
    TestMaterial::Tait t;
    t.b1m = 1.25e-3;
    t.b2m = 9.0e-7;
    t.b3m = 8.0e7;
    t.b4m = 4.5e-3;
    t.b1s = 1.14e-3;
    t.b2s = 4.0e-7;
    t.b3s = 1.6e8;
    t.b4s = 3.0e-3;
    t.b5 = 440.0;
    t.b6 = 1.5e-7;
    t.c = 0.0894;
    return t;
}

/// Thermal fill of 8 mm^3/s with packing (50 MPa, 5 s hold, 5 s cooling); the wall at the melt
/// temperature keeps the melt hot.
inline Flow3D::FillSetup ThermalPackSetup() {
    Flow3D::FillSetup s = WholeShot(1000.0, 8.0);
    s.stepsPerFill = 10;
    s.thermal.enabled = true;
    s.thermal.crossWlf = PolypropyleneCrossWlf();
    s.thermal.wallTemperature = s.thermal.meltTemperature;
    s.pack.enabled = true;
    s.pack.packPressure = 50.0;
    s.pack.holdTime = 5.0;
    s.pack.maxCoolTime = 5.0;
    s.pack.tait = PolypropyleneTait();
    return s;
}
