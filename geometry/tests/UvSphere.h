#pragma once
// A closed UV sphere for import tests and benchmarks, handed out triangle by
// triangle so that large ones can be written without holding them.

#include <cmath>

/// Calls emit(a, b, c) (three float[3] corners, outward) for the 2 * rings *
/// segments triangles of a sphere about the origin; those at the poles collapse.
template <typename Emit>
void ForEachUvSphereTriangle(int rings, int segments, double radius, Emit emit) {
    auto point = [&](int i, int j, float* p) {
        const double theta = M_PI * i / rings, phi = 2.0 * M_PI * j / segments;
        p[0] = float(radius * std::sin(theta) * std::cos(phi));
        p[1] = float(radius * std::cos(theta));
        p[2] = float(radius * std::sin(theta) * std::sin(phi));
    };
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < segments; ++j) {
            float a[3], b[3], c[3], d[3];
            point(i, j, a);
            point(i + 1, j, b);
            point(i + 1, j + 1, c);
            point(i, j + 1, d);
            emit(a, b, c);
            emit(a, c, d);
        }
}
