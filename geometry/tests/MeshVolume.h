#pragma once
// Signed volume from the divergence theorem, written out here so the checks do not
// lean on the code under test. Split vertices do not matter to it.

#include "geometry/Mesh.h"

inline double SignedVolume(const IndexedMesh& m) {
    double s = 0.0;
    for (size_t t = 0; t + 2 < m.indices.size(); t += 3) {
        const float* a = &m.vertices[3 * m.indices[t]];
        const float* b = &m.vertices[3 * m.indices[t + 1]];
        const float* c = &m.vertices[3 * m.indices[t + 2]];
        s += a[0] * (double(b[1]) * c[2] - double(b[2]) * c[1]) + a[1] * (double(b[2]) * c[0] - double(b[0]) * c[2]) +
             a[2] * (double(b[0]) * c[1] - double(b[1]) * c[0]);
    }
    return s / 6.0;
}
