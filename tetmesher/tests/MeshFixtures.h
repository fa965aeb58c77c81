#pragma once
// Surfaces built in code for the mesher's tests and benchmarks, and the quality
// measures of a tet mesh computed independently of the mesher.

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "geometry/MeshBooleans.h"
#include "tetmesher/kxtetmesh.h"

namespace fixtures {

struct Surface {
    std::vector<double> xyz;
    std::vector<int> tris;
    int VertexCount() const { return static_cast<int>(xyz.size() / 3); }
    int TriangleCount() const { return static_cast<int>(tris.size() / 3); }
    void Append(const Surface& other) {
        const int offset = VertexCount();
        xyz.insert(xyz.end(), other.xyz.begin(), other.xyz.end());
        for (int i : other.tris) tris.push_back(i + offset);
    }
    void Flip() {
        for (size_t t = 0; t + 2 < tris.size(); t += 3) std::swap(tris[t + 1], tris[t + 2]);
    }
};

// Axis-aligned box with eight shared corners, triangles wound outward.
inline Surface Box(double x0, double y0, double z0, double x1, double y1, double z1) {
    Surface s;
    s.xyz = {x0, y0, z0, x1, y0, z0, x1, y1, z0, x0, y1, z0, x0, y0, z1, x1, y0, z1, x1, y1, z1, x0, y1, z1};
    s.tris = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
              3, 6, 2, 3, 7, 6, 0, 4, 7, 0, 7, 3, 1, 2, 6, 1, 6, 5};
    return s;
}

// Cube-sphere: each side of a cube split n x n and projected onto the sphere, 12 n^2
// triangles. Shared cube edges give bitwise-equal points, welded by a map.
inline Surface Sphere(int n, double r, double cx = 0, double cy = 0, double cz = 0) {
    struct Side {
        std::array<double, 3> origin, u, v;
    };
    const Side sides[6] = {
        {{1, -1, -1}, {0, 2, 0}, {0, 0, 2}}, {{-1, -1, -1}, {0, 0, 2}, {0, 2, 0}},
        {{-1, 1, -1}, {0, 0, 2}, {2, 0, 0}}, {{-1, -1, -1}, {2, 0, 0}, {0, 0, 2}},
        {{-1, -1, 1}, {2, 0, 0}, {0, 2, 0}}, {{-1, -1, -1}, {0, 2, 0}, {2, 0, 0}},
    };
    Surface s;
    std::map<std::array<double, 3>, int> index;
    std::vector<int> grid(static_cast<size_t>(n + 1) * (n + 1));
    for (const Side& side : sides) {
        for (int j = 0; j <= n; ++j) {
            for (int i = 0; i <= n; ++i) {
                std::array<double, 3> p;
                for (int k = 0; k < 3; ++k) p[k] = side.origin[k] + side.u[k] * i / n + side.v[k] * j / n;
                auto [it, added] = index.emplace(p, s.VertexCount());
                if (added) {
                    const double len = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
                    s.xyz.insert(s.xyz.end(), {cx + r * p[0] / len, cy + r * p[1] / len, cz + r * p[2] / len});
                }
                grid[static_cast<size_t>(j) * (n + 1) + i] = it->second;
            }
        }
        for (int j = 0; j < n; ++j) {
            for (int i = 0; i < n; ++i) {
                const int a = grid[static_cast<size_t>(j) * (n + 1) + i];
                const int b = grid[static_cast<size_t>(j) * (n + 1) + i + 1];
                const int c = grid[static_cast<size_t>(j + 1) * (n + 1) + i + 1];
                const int d = grid[static_cast<size_t>(j + 1) * (n + 1) + i];
                s.tris.insert(s.tris.end(), {a, b, c, a, c, d});
            }
        }
    }
    return s;
}

// Closed prism of a regular `sides`-gon of radius r around the z axis at (cx, cy).
inline Surface Cylinder(double cx, double cy, double r, double z0, double z1, int sides) {
    Surface s;
    for (int k = 0; k < sides; ++k) {
        const double a = 2.0 * M_PI * k / sides;
        s.xyz.insert(s.xyz.end(), {cx + r * std::cos(a), cy + r * std::sin(a), z0});
        s.xyz.insert(s.xyz.end(), {cx + r * std::cos(a), cy + r * std::sin(a), z1});
    }
    const int bottom = s.VertexCount();
    s.xyz.insert(s.xyz.end(), {cx, cy, z0, cx, cy, z1});
    for (int k = 0; k < sides; ++k) {
        const int a0 = 2 * k, a1 = 2 * k + 1, b0 = 2 * ((k + 1) % sides), b1 = b0 + 1;
        s.tris.insert(s.tris.end(), {a0, b0, b1, a0, b1, a1, bottom, b0, a0, bottom + 1, a1, b1});
    }
    return s;
}

inline IndexedMesh ToIndexed(const Surface& s) {
    IndexedMesh m;
    for (double v : s.xyz) m.vertices.push_back(static_cast<float>(v));
    for (int i : s.tris) m.indices.push_back(static_cast<uint32_t>(i));
    return m;
}

inline Surface FromIndexed(const IndexedMesh& m) {
    Surface s;
    for (float v : m.vertices) s.xyz.push_back(v);
    for (uint32_t i : m.indices) s.tris.push_back(static_cast<int>(i));
    return s;
}

// A 60 x 40 x 20 block with through holes and a pocket, cut with the project's booleans.
inline Surface MachinedBox(int holes, int sides) {
    IndexedMesh block = ToIndexed(Box(0, 0, 0, 60, 40, 20));
    std::string message;
    for (int i = 0; i < holes; ++i) {
        const double x = 8.0 + (44.0 * (i % 4)) / 3.0;
        const double y = i < 4 ? 9.0 : 31.0;
        IndexedMesh out;
        if (MeshDifference(block, ToIndexed(Cylinder(x, y, 3.0 + 0.5 * (i % 3), -1, 21, sides)), out, message)) {
            block = std::move(out);
        }
    }
    IndexedMesh out;
    if (MeshDifference(block, ToIndexed(Box(18, 15, 12, 42, 25, 21)), out, message)) block = std::move(out);
    return FromIndexed(block);
}

inline double Orientation(const TetMeshResult& r, int t) {
    const int32_t* q = r.tets + 4 * static_cast<size_t>(t);
    const double* a = r.vertices + 3 * q[0];
    const double* b = r.vertices + 3 * q[1];
    const double* c = r.vertices + 3 * q[2];
    const double* d = r.vertices + 3 * q[3];
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const double w[3] = {d[0] - a[0], d[1] - a[1], d[2] - a[2]};
    return u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) + u[2] * (v[0] * w[1] - v[1] * w[0]);
}

inline double Volume(const TetMeshResult& r) {
    double v = 0.0;
    for (int t = 0; t < r.tetCount; ++t) v += Orientation(r, t) / 6.0;
    return v;
}

// Smallest of the six dihedral angles of tet t, in degrees, from the four face normals.
inline double MinDihedralDeg(const TetMeshResult& r, int t) {
    const int32_t* q = r.tets + 4 * static_cast<size_t>(t);
    std::array<std::array<double, 3>, 4> p;
    for (int k = 0; k < 4; ++k) {
        for (int c = 0; c < 3; ++c) p[k][c] = r.vertices[3 * q[k] + c];
    }
    static const int kFace[4][3] = {{1, 2, 3}, {0, 3, 2}, {0, 1, 3}, {0, 2, 1}};
    std::array<std::array<double, 3>, 4> n;
    for (int f = 0; f < 4; ++f) {
        const auto& a = p[kFace[f][0]];
        const auto& b = p[kFace[f][1]];
        const auto& c = p[kFace[f][2]];
        const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        n[f] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        const double len = std::sqrt(n[f][0] * n[f][0] + n[f][1] * n[f][1] + n[f][2] * n[f][2]);
        if (!(len > 0.0)) return 0.0;
        for (double& x : n[f]) x /= len;
    }
    double smallest = 180.0;
    for (int f = 0; f < 4; ++f) {
        for (int g = f + 1; g < 4; ++g) {
            const double dot = std::clamp(n[f][0] * n[g][0] + n[f][1] * n[g][1] + n[f][2] * n[g][2], -1.0, 1.0);
            // Outward normals: the interior angle at the shared edge is pi minus theirs.
            smallest = std::min(smallest, 180.0 - std::acos(dot) * 180.0 / M_PI);
        }
    }
    return smallest;
}

struct Quality {
    double minDihedral = 180.0;
    double firstPercentile = 180.0;  ///< of the per-tet smallest dihedral angles
    int under5 = 0;
};

inline Quality MeasureQuality(const TetMeshResult& r) {
    Quality q;
    std::vector<double> angles(static_cast<size_t>(r.tetCount));
    for (int t = 0; t < r.tetCount; ++t) {
        angles[static_cast<size_t>(t)] = MinDihedralDeg(r, t);
        q.minDihedral = std::min(q.minDihedral, angles[static_cast<size_t>(t)]);
        if (angles[static_cast<size_t>(t)] < 5.0) ++q.under5;
    }
    if (!angles.empty()) {
        const size_t k = angles.size() / 100;
        std::nth_element(angles.begin(), angles.begin() + static_cast<long>(k), angles.end());
        q.firstPercentile = angles[k];
    }
    return q;
}

}  // namespace fixtures
