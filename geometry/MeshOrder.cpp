#include "geometry/MeshOrder.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

void SortMeshCanonically(IndexedMesh& mesh) {
    const uint32_t n = uint32_t(mesh.vertices.size() / 3);
    const float* v = mesh.vertices.data();
    const size_t triangles = mesh.indices.size() / 3;
    for (uint32_t i : mesh.indices)
        if (i >= n) return;  // not a mesh to reorder
    // Copies of one point (where a seam touches itself) are told apart by the faces
    // around each: the least pair of the next and the previous corner's positions.
    using Neighbours = std::array<float, 6>;
    std::vector<Neighbours> around(n, Neighbours{});
    std::vector<char> seen(n, 0);
    for (size_t t = 0; t < triangles; ++t)
        for (int k = 0; k < 3; ++k) {
            const uint32_t self = mesh.indices[3 * t + size_t(k)];
            const uint32_t next = mesh.indices[3 * t + size_t((k + 1) % 3)];
            const uint32_t prev = mesh.indices[3 * t + size_t((k + 2) % 3)];
            Neighbours key;
            std::copy_n(v + 3 * size_t(next), 3, key.begin());
            std::copy_n(v + 3 * size_t(prev), 3, key.begin() + 3);
            if (!seen[self] || key < around[self]) around[self] = key;
            seen[self] = 1;
        }
    std::vector<uint32_t> order(n);
    for (uint32_t i = 0; i < n; ++i) order[i] = i;
    // Both orders are total (ties end at the number or the whole triangle), so sorting
    // side by side gives the same result.
    tbb::parallel_sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
        for (int k = 0; k < 3; ++k)
            if (v[3 * size_t(x) + k] != v[3 * size_t(y) + k]) return v[3 * size_t(x) + k] < v[3 * size_t(y) + k];
        if (around[x] != around[y]) return around[x] < around[y];
        return x < y;
    });
    // Each step below writes its own elements only: side by side.
    auto each = [](size_t count, auto&& fn) {
        tbb::parallel_for(tbb::blocked_range<size_t>(0, count), [&](const tbb::blocked_range<size_t>& r) {
            for (size_t i = r.begin(); i != r.end(); ++i) fn(i);
        });
    };
    std::vector<uint32_t> number(n);
    std::vector<float> vertices(size_t(n) * 3);
    each(n, [&](size_t i) {
        number[order[i]] = uint32_t(i);
        std::copy_n(v + 3 * size_t(order[i]), 3, vertices.begin() + 3 * long(i));
    });
    std::vector<std::array<uint32_t, 3>> tris(triangles);
    each(triangles, [&](size_t t) {
        std::array<uint32_t, 3> c{};
        for (int k = 0; k < 3; ++k) c[size_t(k)] = number[mesh.indices[3 * t + size_t(k)]];
        // A rotation keeps the winding.
        if (c[1] < c[0] && c[1] <= c[2]) c = {c[1], c[2], c[0]};
        else if (c[2] < c[0] && c[2] < c[1]) c = {c[2], c[0], c[1]};
        tris[t] = c;
    });
    tbb::parallel_sort(tris.begin(), tris.end());
    mesh.vertices = std::move(vertices);
    each(triangles, [&](size_t t) { std::copy_n(tris[t].begin(), 3, mesh.indices.begin() + 3 * long(t)); });
}
