#pragma once
// Small tagged meshes and setups for the 3D fill tests.

#include <cmath>

#include "flow3d/FeedContacts.h"
#include "flow3d/Fill3DState.h"
#include "flow3d/tests/BoxMesh.h"

/// Block 4 x 2 x 4 mm of 1 mm cells. Gate 1 takes the top squares [1,3] x [1,3] (area 4), Gate 2
/// the bottom square [1,2] x [1,2] (area 1).
struct GatedBlock {
    VolumeMesh mesh;
    VolumeBoundaryTags tags;
};

inline GatedBlock MakeGatedBlock() {
    GatedBlock b;
    b.mesh = BoxTetMesh(4, 2, 4, {0, 0, 0}, {4, 2, 4});
    FeedContactRequest req;
    FeedContact g1, g2;
    g1.name = "Gate 1";
    g1.centre = {2, 2, 2};
    g1.direction = {0, 1, 0};
    g1.radius = 1.2;  // the patch is within its section: all of it is the inlet
    g2.name = "Gate 2";
    g2.centre = {1.5, 0, 1.5};
    g2.direction = {0, -1, 0};
    g2.radius = 0.6;
    req.inlets = {g1, g2};
    req.insideFeed = [](const glm::dvec3& p) {
        return (p.y > 2 && p.x > 1 && p.x < 3 && p.z > 1 && p.z < 3) ||
               (p.y < 0 && p.x > 1 && p.x < 2 && p.z > 1 && p.z < 2);
    };
    b.tags = AssignFeedContacts(b.mesh, b.mesh.neighbours, req);
    return b;
}

/// One feed node (the machine inlet) feeding region 0.
inline Flow3D::FillSetup OneNodeSetup() {
    Flow3D::FillSetup s;
    s.feedNodeCount = 1;
    s.machineInlet = 0;
    s.regionFeedNode = {0};
    s.viscosity = [](double) { return 300.0; };
    return s;
}

/// Zero-shear viscosity of the WLF law at zero pressure, written out.
inline double WlfZeroShear(const TestMaterial::CrossWLF& c, double T) {
    return c.d1 * std::exp(-c.a1 * (T - c.d2) / (c.a2 + (T - c.d2)));
}
