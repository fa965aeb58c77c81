#pragma once
// Closed test bodies of known draft, shared by the draft tests of the analysis, its
// window tests and the program's end-to-end run. Y up, parting plane y = 0.

#include <cmath>
#include <vector>

#include "geometry/Mesh.h"

namespace draftshapes {

constexpr double kPi = 3.14159265358979323846;

/// One horizontal rectangle of a ring stack: height and half extents in x and z (mm).
struct Ring {
    float y, ax, az;
};

/// Walls between consecutive rings, a bottom cap on the first and a top cap on the
/// last, wound outward. Two rings at one height make a horizontal annulus.
inline IndexedMesh RingStack(const std::vector<Ring>& rings) {
    IndexedMesh m;
    for (const Ring& r : rings)
        for (auto [sx, sz] : {std::pair{-1.0f, -1.0f}, {1.0f, -1.0f}, {1.0f, 1.0f}, {-1.0f, 1.0f}})
            m.vertices.insert(m.vertices.end(), {sx * r.ax, r.y, sz * r.az});
    auto quad = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d) { m.indices.insert(m.indices.end(), {a, b, c, a, c, d}); };
    quad(0, 1, 2, 3);  // bottom, facing −y
    for (uint32_t i = 0; i + 1 < rings.size(); ++i) {
        const uint32_t lo = 4 * i, hi = 4 * (i + 1);
        for (uint32_t k = 0; k < 4; ++k) quad(lo + k, hi + k, hi + (k + 1) % 4, lo + (k + 1) % 4);
    }
    const uint32_t t = 4 * uint32_t(rings.size() - 1);
    quad(t, t + 3, t + 2, t + 1);  // top, facing +y
    return m;
}

/// A square frustum from y = −h to y = h whose walls lean alphaDeg away from +y
/// (half-width b − y tan α): the walls cross the parting plane, so above it they
/// lean α from half A's pull and below it −α from half B's.
inline IndexedMesh CrossingFrustum(double alphaDeg, float b = 10.0f, float h = 3.0f) {
    const float d = h * float(std::tan(alphaDeg * kPi / 180.0));
    return RingStack({{-h, b + d, b + d}, {h, b - d, b - d}});
}

/// A square double frustum, half-width b at y = 0 and b − h tan α at y = ±h: every
/// wall leans alphaDeg from the pull of its own half.
inline IndexedMesh DoubleFrustum(double alphaDeg, float b = 10.0f, float h = 3.0f) {
    const float d = h * float(std::tan(alphaDeg * kPi / 180.0));
    return RingStack({{-h, b - d, b - d}, {0, b, b}, {h, b - d, b - d}});
}

/// A plate 40 × 6 × 30 through y = 0 whose walls lean wallDeg from the pull of their
/// half, with a lip on top (44 × 1 × 34, y 2..3): the lip's underside is a back-draft
/// of half A, its rim a vertical wall, the plate's walls drafted, the caps flat.
struct LipPlate {
    static constexpr float kHalfX = 20.0f, kHalfZ = 15.0f, kLipX = 22.0f, kLipZ = 17.0f;
    double wallDeg;
    float Shrink(float dy) const { return dy * float(std::tan(wallDeg * kPi / 180.0)); }
    IndexedMesh Mesh() const {
        return RingStack({{-3, kHalfX - Shrink(3), kHalfZ - Shrink(3)},
                          {0, kHalfX, kHalfZ},
                          {2, kHalfX - Shrink(2), kHalfZ - Shrink(2)},
                          {2, kLipX, kLipZ},
                          {3, kLipX, kLipZ}});
    }
    /// mm²: the lip's underside (back-draft), its rim (0°), the drafted walls, the caps.
    double UndersideArea() const { return 4.0 * kLipX * kLipZ - 4.0 * (kHalfX - Shrink(2)) * (kHalfZ - Shrink(2)); }
    double RimArea() const { return 4.0 * (kLipX + kLipZ) * 1.0; }
    double WallArea() const {
        // Trapezoids: mean side length times the slant height, below (3 mm) and above (2 mm).
        const double c = std::cos(wallDeg * kPi / 180.0);
        auto band = [&](double h) {
            const double s = Shrink(float(h));
            return 2.0 * ((2.0 * kHalfX - s) + (2.0 * kHalfZ - s)) * h / c;
        };
        return band(3.0) + band(2.0);
    }
    double CapArea() const {
        return 4.0 * kLipX * kLipZ + 4.0 * (kHalfX - Shrink(3)) * (kHalfZ - Shrink(3));
    }
};

/// Half A filling y 0..40 and half B y −40..0 as closed boxes around the part.
struct BoxHalves {
    std::vector<std::vector<float>> positions;
    std::vector<std::vector<uint32_t>> triangles;
    std::vector<TriMesh> meshes;
    BoxHalves() {
        for (auto [lo, hi] : {std::pair{0.0f, 40.0f}, std::pair{-40.0f, 0.0f}}) {
            const IndexedMesh box = MakeBoxMeshIndexed({-50, lo, -50}, {50, hi, 50});
            positions.push_back(box.vertices);
            triangles.push_back(box.indices);
            meshes.push_back(TriMesh::FromIndexedWithFaceNormals(box));
        }
    }
};

}  // namespace draftshapes
