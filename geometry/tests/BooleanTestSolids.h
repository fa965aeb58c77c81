#pragma once
// Small closed solids built in code for the mesh boolean tests, and the checks
// their results must pass.

#include "geometry/MeshBooleans.h"
#include "geometry/tests/MeshVolume.h"

#include <gtest/gtest.h>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <utility>

namespace booleantest {

inline IndexedMesh Box(float x0, float y0, float z0, float x1, float y1, float z1) {
    return MakeBoxMeshIndexed({x0, y0, z0}, {x1, y1, z1});
}


// Every directed edge used once and its reverse once: closed and consistently wound.
inline bool ClosedAndConsistent(const IndexedMesh& m) {
    std::multiset<std::pair<uint32_t, uint32_t>> edges;
    for (size_t t = 0; t + 2 < m.indices.size(); t += 3)
        for (int k = 0; k < 3; ++k) edges.insert({m.indices[t + k], m.indices[t + (k + 1) % 3]});
    for (const auto& e : edges)
        if (edges.count(e) != 1 || edges.count({e.second, e.first}) != 1) return false;
    return !edges.empty();
}

// A valid boolean result: closed, wound outward, with the expected volume.
inline void ExpectSolid(const IndexedMesh& m, double volume, double tol = 1e-4) {
    EXPECT_TRUE(ClosedAndConsistent(m));
    EXPECT_NEAR(SignedVolume(m), volume, tol * std::max(1.0, volume));
}

inline IndexedMesh Concat(const IndexedMesh& a, const IndexedMesh& b) {
    IndexedMesh m = a;
    const uint32_t base = uint32_t(a.vertices.size() / 3);
    m.vertices.insert(m.vertices.end(), b.vertices.begin(), b.vertices.end());
    for (uint32_t i : b.indices) m.indices.push_back(i + base);
    return m;
}

inline IndexedMesh Flipped(IndexedMesh m) {
    for (size_t t = 0; t + 2 < m.indices.size(); t += 3) std::swap(m.indices[t + 1], m.indices[t + 2]);
    return m;
}

// Closed UV sphere with 2 x slices x (stacks - 1) triangles; even `stacks` puts a ring
// of vertices on the equator.
inline IndexedMesh UvSphere(float cx, float cy, float cz, float r, int slices, int stacks) {
    IndexedMesh m;
    const double pi = 3.14159265358979323846;
    auto add = [&](double x, double y, double z) {
        m.vertices.push_back(float(x));
        m.vertices.push_back(float(y));
        m.vertices.push_back(float(z));
    };
    add(cx, cy + r, cz);
    for (int i = 1; i < stacks; ++i) {
        const double phi = pi * i / stacks;
        for (int j = 0; j < slices; ++j) {
            const double th = 2.0 * pi * j / slices;
            add(cx + r * std::sin(phi) * std::cos(th), i * 2 == stacks ? cy : cy + r * std::cos(phi),
                cz + r * std::sin(phi) * std::sin(th));
        }
    }
    add(cx, cy - r, cz);
    const uint32_t south = uint32_t(m.vertices.size() / 3 - 1);
    auto ring = [&](int i, int j) { return uint32_t(1 + (i - 1) * slices + (j % slices)); };
    auto tri = [&](uint32_t a, uint32_t b, uint32_t c) {
        m.indices.push_back(a);
        m.indices.push_back(b);
        m.indices.push_back(c);
    };
    for (int j = 0; j < slices; ++j) tri(0, ring(1, j + 1), ring(1, j));
    for (int i = 1; i < stacks - 1; ++i)
        for (int j = 0; j < slices; ++j) {
            tri(ring(i, j), ring(i, j + 1), ring(i + 1, j + 1));
            tri(ring(i, j), ring(i + 1, j + 1), ring(i + 1, j));
        }
    for (int j = 0; j < slices; ++j) tri(south, ring(stacks - 1, j), ring(stacks - 1, j + 1));
    return m;
}

// Prism along x over a regular n-gon of radius r centred on (y, z): a faceted runner.
inline IndexedMesh PrismX(float x0, float x1, float y, float z, float r, int n) {
    IndexedMesh m;
    const double pi = 3.14159265358979323846;
    for (float x : {x0, x1})
        for (int i = 0; i < n; ++i) {
            m.vertices.push_back(x);
            m.vertices.push_back(float(y + r * std::cos(2 * pi * i / n)));
            m.vertices.push_back(float(z + r * std::sin(2 * pi * i / n)));
        }
    const uint32_t un = uint32_t(n);
    for (uint32_t i = 0; i < un; ++i) {
        const uint32_t j = (i + 1) % un;
        m.indices.insert(m.indices.end(), {i, j, un + j, i, un + j, un + i});  // side quad, outward
    }
    for (uint32_t i = 1; i + 1 < un; ++i) {
        m.indices.insert(m.indices.end(), {0, i + 1, i});                // cap at x0 faces -x
        m.indices.insert(m.indices.end(), {un, un + i, un + i + 1});     // cap at x1 faces +x
    }
    return m;
}

// Triangular prism over (x, y) corners wound anticlockwise, from z0 to z1.
inline IndexedMesh TrianglePrism(const std::array<glm::vec2, 3>& c, float z0, float z1) {
    IndexedMesh m;
    for (float z : {z0, z1})
        for (const glm::vec2& p : c) m.vertices.insert(m.vertices.end(), {p.x, p.y, z});
    m.indices = {0, 2, 1, 3, 4, 5};
    for (uint32_t i = 0; i < 3; ++i) {
        const uint32_t j = (i + 1) % 3;
        m.indices.insert(m.indices.end(), {i, j, 3 + j, i, 3 + j, 3 + i});
    }
    return m;
}


// Cube [lo, hi]^3 whose faces are n x n quads, welded, wound outward.
inline IndexedMesh GridCube(glm::vec3 lo, glm::vec3 hi, int n) {
    IndexedMesh m;
    std::map<std::array<int, 3>, uint32_t> number;
    auto vertex = [&](int i, int j, int k) {
        const auto [it, fresh] = number.try_emplace({i, j, k}, uint32_t(number.size()));
        if (fresh)
            m.vertices.insert(m.vertices.end(), {lo.x + (hi.x - lo.x) * float(i) / float(n),
                                                 lo.y + (hi.y - lo.y) * float(j) / float(n),
                                                 lo.z + (hi.z - lo.z) * float(k) / float(n)});
        return it->second;
    };
    for (int axis = 0; axis < 3; ++axis)
        for (int side = 0; side < 2; ++side)
            for (int a = 0; a < n; ++a)
                for (int b = 0; b < n; ++b) {
                    auto at = [&](int u, int v) {
                        std::array<int, 3> c;
                        c[axis] = side * n;
                        c[(axis + 1) % 3] = side ? u : v;
                        c[(axis + 2) % 3] = side ? v : u;
                        return vertex(c[0], c[1], c[2]);
                    };
                    const uint32_t q0 = at(a, b), q1 = at(a + 1, b), q2 = at(a + 1, b + 1), q3 = at(a, b + 1);
                    m.indices.insert(m.indices.end(), {q0, q1, q2, q0, q2, q3});
                }
    return m;
}

inline IndexedMesh Solid(const IndexedMesh& m) {
    bool merged = false;
    return MakeManifold(m, merged, 1.0f).mesh;
}

}  // namespace booleantest
