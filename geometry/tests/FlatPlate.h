#pragma once
// A closed, finely divided flat plate for sewing tests and benchmarks: a box of
// 100 x 100 x 2 mm whose top and bottom are grids of n x n squares, two triangles
// each, and whose sides are strips of n squares: 4 n^2 + 8 n triangles, wound outward.

#include <cstdint>
#include <vector>

struct PlateMesh {
    std::vector<float> positions;   ///< x, y, z per vertex, mm
    std::vector<uint32_t> indices;  ///< three per triangle
};

inline PlateMesh MakeFlatPlate(int n, float side = 100.0f, float thickness = 2.0f) {
    PlateMesh mesh;
    const uint32_t row = uint32_t(n) + 1, layer = row * row;
    for (int level = 0; level < 2; ++level)
        for (int i = 0; i <= n; ++i)
            for (int j = 0; j <= n; ++j) {
                mesh.positions.push_back(side * float(i) / float(n));
                mesh.positions.push_back(level == 0 ? 0.0f : thickness);
                mesh.positions.push_back(side * float(j) / float(n));
            }
    auto at = [&](int level, int i, int j) { return uint32_t(level) * layer + uint32_t(i) * row + uint32_t(j); };
    auto quad = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {  // a b c d counter-clockwise from outside
        mesh.indices.insert(mesh.indices.end(), {a, b, c, a, c, d});
    };
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // Top (y = thickness) faces +y, bottom faces -y.
            quad(at(1, i, j), at(1, i, j + 1), at(1, i + 1, j + 1), at(1, i + 1, j));
            quad(at(0, i, j), at(0, i + 1, j), at(0, i + 1, j + 1), at(0, i, j + 1));
        }
    for (int k = 0; k < n; ++k) {
        quad(at(0, k, 0), at(1, k, 0), at(1, k + 1, 0), at(0, k + 1, 0));      // z = 0, faces -z
        quad(at(0, k, n), at(0, k + 1, n), at(1, k + 1, n), at(1, k, n));      // z = side, faces +z
        quad(at(0, 0, k), at(0, 0, k + 1), at(1, 0, k + 1), at(1, 0, k));      // x = 0, faces -x
        quad(at(0, n, k), at(1, n, k), at(1, n, k + 1), at(0, n, k + 1));      // x = side, faces +x
    }
    return mesh;
}
