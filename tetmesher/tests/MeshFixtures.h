#pragma once
// Surfaces built in code for the mesher's tests and benchmarks, and the quality
// measures of a tet mesh computed independently of the mesher.

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "geometry/MeshBooleans.h"
#include "tetmesher/kxtetmesh.h"

namespace fixtures {

// The mesher works in a helper process: its CPU time and memory show under the children.
inline double ChildCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + 1e-6 * (u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// Largest helper so far in this process: run one case per process for exact figures.
inline double ChildPeakMegabytes() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return u.ru_maxrss / 1024.0;
}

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
// The diagonal of the surface's bounding box.
inline double Diagonal(const Surface& s) {
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (size_t i = 0; i < s.xyz.size(); ++i) {
        lo[i % 3] = std::min(lo[i % 3], s.xyz[i]);
        hi[i % 3] = std::max(hi[i % 3], s.xyz[i]);
    }
    return std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                     (hi[2] - lo[2]) * (hi[2] - lo[2]));
}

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

// A 100 x 60 x 30 block with eight 6 mm through holes and a 40 x 20 x 12 pocket in its top.
inline Surface DrilledBlock(int sides = 96) {
    IndexedMesh block = ToIndexed(Box(0, 0, 0, 100, 60, 30));
    std::string message;
    for (int i = 0; i < 8; ++i) {
        const double x = 12.0 + 76.0 * (i % 4) / 3.0;
        const double y = i < 4 ? 10.0 : 50.0;
        IndexedMesh out;
        if (MeshDifference(block, ToIndexed(Cylinder(x, y, 3.0, -1, 31, sides)), out, message)) {
            block = std::move(out);
        }
    }
    IndexedMesh out;
    if (MeshDifference(block, ToIndexed(Box(30, 20, 18, 70, 40, 31)), out, message)) block = std::move(out);
    return FromIndexed(block);
}

// A square plate of side `side` centred on the origin, its mid-surface bent to the saddle
// z = depth (x^2 - y^2) / (side / 2)^2 (flat when depth is 0), `thick` thick along x = 0 and
// tapering as a parabola to `edge` at x = +-side / 2 (a blade; uniform when `edge` is
// `thick`): an n x n grid on each face and two rows up each side, 4 n^2 + 16 n triangles
// wound outward.
inline Surface SaddlePlate(int n, double side, double thick, double depth, double edge) {
    Surface s;
    const double half = 0.5 * side;
    auto mid = [&](double x, double y) { return depth * (x * x - y * y) / (half * half); };
    auto across = [&](double x) { return edge + (thick - edge) * (1.0 - x * x / (half * half)); };
    // Nodes on the grid (i, j) at layer k = 0 (bottom), 1 (middle, rim only), 2 (top).
    std::map<std::array<int, 3>, int> index;
    auto node = [&](int i, int j, int k) {
        auto [it, added] = index.emplace(std::array<int, 3>{i, j, k}, s.VertexCount());
        if (added) {
            const double x = -half + side * i / n, y = -half + side * j / n;
            s.xyz.insert(s.xyz.end(), {x, y, mid(x, y) + 0.5 * across(x) * (k - 1)});
        }
        return it->second;
    };
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            const int a = node(i, j, 2), b = node(i + 1, j, 2), c = node(i + 1, j + 1, 2), d = node(i, j + 1, 2);
            s.tris.insert(s.tris.end(), {a, b, c, a, c, d});
            const int e = node(i, j, 0), f = node(i + 1, j, 0), g = node(i + 1, j + 1, 0), h = node(i, j + 1, 0);
            s.tris.insert(s.tris.end(), {e, g, f, e, h, g});
        }
    }
    // The rim, walked counter-clockwise seen from above: (i, j) then the next rim point.
    std::vector<std::array<int, 2>> rim;
    for (int i = 0; i < n; ++i) rim.push_back({i, 0});
    for (int j = 0; j < n; ++j) rim.push_back({n, j});
    for (int i = n; i > 0; --i) rim.push_back({i, n});
    for (int j = n; j > 0; --j) rim.push_back({0, j});
    for (size_t r = 0; r < rim.size(); ++r) {
        const auto& p = rim[r];
        const auto& q = rim[(r + 1) % rim.size()];
        for (int k = 0; k < 2; ++k) {
            const int a = node(p[0], p[1], k), b = node(q[0], q[1], k), c = node(q[0], q[1], k + 1),
                      d = node(p[0], p[1], k + 1);
            s.tris.insert(s.tris.end(), {a, b, c, a, c, d});
        }
    }
    return s;
}

// Two unit cubes sharing the face x = 1, each its own closed surface; the shared square
// is split along (1,0,0)-(1,1,1) in one and along (1,1,0)-(1,0,1) in the other.
inline Surface CubesWithCrossedDiagonals() {
    Surface s = Box(0, 0, 0, 1, 1, 1);
    Surface b = Box(1, 0, 0, 2, 1, 1);
    // Box's x = x0 side is {0,4,7, 0,7,3}: corners 0 (y0 z0) and 7 (y1 z1). Cut it 3-4 instead.
    for (size_t t = 0; t + 2 < b.tris.size(); t += 3) {
        if (b.tris[t] == 0 && b.tris[t + 1] == 4 && b.tris[t + 2] == 7) {
            b.tris[t] = 3, b.tris[t + 1] = 0, b.tris[t + 2] = 4;
        } else if (b.tris[t] == 0 && b.tris[t + 1] == 7 && b.tris[t + 2] == 3) {
            b.tris[t] = 3, b.tris[t + 1] = 4, b.tris[t + 2] = 7;
        }
    }
    s.Append(b);
    return s;
}

// Distances from points to a triangle surface, through a uniform grid of its triangles.
class SurfaceDistance {
public:
    explicit SurfaceDistance(const Surface& s) : s_(s) {
        lo_ = {1e300, 1e300, 1e300};
        std::array<double, 3> hi = {-1e300, -1e300, -1e300};
        for (size_t i = 0; i < s.xyz.size(); ++i) {
            lo_[i % 3] = std::min(lo_[i % 3], s.xyz[i]);
            hi[i % 3] = std::max(hi[i % 3], s.xyz[i]);
        }
        double extent = 0.0;
        for (int k = 0; k < 3; ++k) extent = std::max(extent, hi[k] - lo_[k]);
        cell_ = std::max(extent / 1e3, std::cbrt((hi[0] - lo_[0] + 1e-9) * (hi[1] - lo_[1] + 1e-9) *
                                                 (hi[2] - lo_[2] + 1e-9) / std::max(1, s.TriangleCount())));
        for (int k = 0; k < 3; ++k) n_[k] = std::max(1, static_cast<int>((hi[k] - lo_[k]) / cell_) + 1);
        cells_.resize(static_cast<size_t>(n_[0]) * n_[1] * n_[2]);
        for (int t = 0; t < s.TriangleCount(); ++t) {
            std::array<int, 3> a{}, b{};
            for (int k = 0; k < 3; ++k) {
                double mn = 1e300, mx = -1e300;
                for (int c = 0; c < 3; ++c) {
                    const double v = s.xyz[3 * s.tris[3 * t + c] + k];
                    mn = std::min(mn, v);
                    mx = std::max(mx, v);
                }
                a[k] = Cell(mn, k);
                b[k] = Cell(mx, k);
            }
            for (int i = a[0]; i <= b[0]; ++i)
                for (int j = a[1]; j <= b[1]; ++j)
                    for (int l = a[2]; l <= b[2]; ++l) cells_[Index(i, j, l)].push_back(t);
        }
    }

    /// Distance from p to the nearest triangle.
    double operator()(const double* p) const {
        const std::array<int, 3> c = {Cell(p[0], 0), Cell(p[1], 1), Cell(p[2], 2)};
        double best = 1e300;
        for (int ring = 0;; ++ring) {
            for (int i = c[0] - ring; i <= c[0] + ring; ++i)
                for (int j = c[1] - ring; j <= c[1] + ring; ++j)
                    for (int l = c[2] - ring; l <= c[2] + ring; ++l) {
                        if (std::max({std::abs(i - c[0]), std::abs(j - c[1]), std::abs(l - c[2])}) != ring) continue;
                        if (i < 0 || j < 0 || l < 0 || i >= n_[0] || j >= n_[1] || l >= n_[2]) continue;
                        for (int t : cells_[Index(i, j, l)]) best = std::min(best, ToTriangle(p, t));
                    }
            // Every triangle within ring * cell of p has been seen.
            if (best <= ring * cell_ || ring > n_[0] + n_[1] + n_[2]) return best;
        }
    }

private:
    int Cell(double v, int k) const { return std::clamp(static_cast<int>((v - lo_[k]) / cell_), 0, n_[k] - 1); }
    size_t Index(int i, int j, int l) const { return (static_cast<size_t>(l) * n_[1] + j) * n_[0] + i; }

    double ToTriangle(const double* p, int t) const {
        const double* a = s_.xyz.data() + 3 * s_.tris[3 * t];
        const double* b = s_.xyz.data() + 3 * s_.tris[3 * t + 1];
        const double* c = s_.xyz.data() + 3 * s_.tris[3 * t + 2];
        // Closest point by the Voronoi regions of the triangle (Ericson, Real-Time Collision Detection 5.1.5).
        auto sub = [](const double* x, const double* y) { return std::array<double, 3>{x[0] - y[0], x[1] - y[1], x[2] - y[2]}; };
        auto dot = [](const std::array<double, 3>& x, const std::array<double, 3>& y) {
            return x[0] * y[0] + x[1] * y[1] + x[2] * y[2];
        };
        const auto ab = sub(b, a), ac = sub(c, a), ap = sub(p, a);
        std::array<double, 3> q;
        const double d1 = dot(ab, ap), d2 = dot(ac, ap);
        const auto bp = sub(p, b), cp = sub(p, c);
        const double d3 = dot(ab, bp), d4 = dot(ac, bp), d5 = dot(ab, cp), d6 = dot(ac, cp);
        const double vc = d1 * d4 - d3 * d2, vb = d5 * d2 - d1 * d6, va = d3 * d6 - d5 * d4;
        auto at = [&](const double* o, const std::array<double, 3>& u, double w) {
            return std::array<double, 3>{o[0] + w * u[0], o[1] + w * u[1], o[2] + w * u[2]};
        };
        if (d1 <= 0 && d2 <= 0) {
            q = {a[0], a[1], a[2]};
        } else if (d3 >= 0 && d4 <= d3) {
            q = {b[0], b[1], b[2]};
        } else if (vc <= 0 && d1 >= 0 && d3 <= 0) {
            q = at(a, ab, d1 / (d1 - d3));
        } else if (d6 >= 0 && d5 <= d6) {
            q = {c[0], c[1], c[2]};
        } else if (vb <= 0 && d2 >= 0 && d6 <= 0) {
            q = at(a, ac, d2 / (d2 - d6));
        } else if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
            q = at(b, sub(c, b), (d4 - d3) / ((d4 - d3) + (d5 - d6)));
        } else {
            const double denom = 1.0 / (va + vb + vc);
            const double v = vb * denom, w = vc * denom;
            q = {a[0] + ab[0] * v + ac[0] * w, a[1] + ab[1] * v + ac[1] * w, a[2] + ab[2] * v + ac[2] * w};
        }
        const double dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
        return std::sqrt(dx * dx + dy * dy + dz * dz);
    }

    const Surface& s_;
    std::array<double, 3> lo_;
    std::array<int, 3> n_{};
    double cell_ = 1.0;
    std::vector<std::vector<int>> cells_;
};

// Largest distance from the mesh's boundary to the input surface: over the boundary
// nodes and over the centres and edge midpoints of the boundary faces, so that a face
// spanning a closed-over hole counts, not only its corners.
inline double BoundaryDistance(const TetMeshResult& r, const Surface& input) {
    std::vector<std::array<int, 3>> faces;
    static const int kFaces[4][3] = {{1, 2, 3}, {0, 3, 2}, {0, 1, 3}, {0, 2, 1}};
    faces.reserve(4 * static_cast<size_t>(r.tetCount));
    for (int t = 0; t < r.tetCount; ++t) {
        for (const auto& f : kFaces) {
            std::array<int, 3> key = {r.tets[4 * t + f[0]], r.tets[4 * t + f[1]], r.tets[4 * t + f[2]]};
            std::sort(key.begin(), key.end());
            faces.push_back(key);
        }
    }
    std::sort(faces.begin(), faces.end());
    const SurfaceDistance distance(input);
    std::vector<char> seen(static_cast<size_t>(r.vertexCount), 0);
    double worst = 0.0;
    for (size_t i = 0; i < faces.size();) {
        size_t j = i + 1;
        while (j < faces.size() && faces[j] == faces[i]) ++j;
        if (j - i == 1) {
            const double* p[3];
            for (int k = 0; k < 3; ++k) {
                p[k] = r.vertices + 3 * faces[i][k];
                if (!seen[static_cast<size_t>(faces[i][k])]) {
                    seen[static_cast<size_t>(faces[i][k])] = 1;
                    worst = std::max(worst, distance(p[k]));
                }
            }
            double centre[3], mid[3];
            for (int d = 0; d < 3; ++d) centre[d] = (p[0][d] + p[1][d] + p[2][d]) / 3.0;
            worst = std::max(worst, distance(centre));
            for (int k = 0; k < 3; ++k) {
                for (int d = 0; d < 3; ++d) mid[d] = 0.5 * (p[k][d] + p[(k + 1) % 3][d]);
                worst = std::max(worst, distance(mid));
            }
        }
        i = j;
    }
    return worst;
}

// Enclosed volume of a closed surface by the divergence theorem, signed by its winding.
inline double EnclosedVolume(const Surface& s) {
    double six = 0.0;
    for (int t = 0; t < s.TriangleCount(); ++t) {
        const double* a = s.xyz.data() + 3 * s.tris[3 * t];
        const double* b = s.xyz.data() + 3 * s.tris[3 * t + 1];
        const double* c = s.xyz.data() + 3 * s.tris[3 * t + 2];
        six += a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
               a[2] * (b[0] * c[1] - b[1] * c[0]);
    }
    return six / 6.0;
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
