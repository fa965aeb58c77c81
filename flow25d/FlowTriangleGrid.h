#pragma once
// Uniform grid of triangles for ray casts: about one cell per triangle, walked cell by cell along
// the ray, so a cast reads only the triangles of the cells it crosses. Millimetres.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include <glm/vec3.hpp>

class FlowTriangleGrid {
public:
    /// Most triangle entries over all cells (4 bytes each: 1 GiB).
    static constexpr uint64_t kMaxEntries = uint64_t(1) << 28;

    /// Accepts or rejects a triangle index during a cast; empty accepts all.
    using Filter = std::function<bool(int)>;

    /// positions: x, y, z per point; triangles: three indices each. Neither is copied: both must
    /// outlive the grid. Triangles with an index beyond the points are left out. False, with an
    /// empty grid, when the cells would hold more than kMaxEntries triangle entries in all.
    bool Build(const std::vector<float>& positions, const std::vector<uint32_t>& triangles);

    /// Nearest accepted triangle hit at a parameter above tMin (t in multiples of direction), or -1
    /// with t = 1e30.
    int CastRay(const glm::vec3& origin, const glm::vec3& direction, float tMin, const Filter& filter,
                float& t) const;

    /// Unit normal (turned to agree with the vertex normals) and centroid of a triangle of a six-float
    /// vertex array (x, y, z, nx, ny, nz); false for a degenerate triangle or an index out of range.
    static bool TriangleFrame(const std::vector<float>& vertices, uint32_t i0, uint32_t i1, uint32_t i2,
                              glm::vec3& normal, glm::vec3& centroid);

    glm::vec3 BoxMin() const { return boxMin_; }
    glm::vec3 BoxMax() const { return boxMax_; }
    int CellsX() const { return nx_; }
    int CellsY() const { return ny_; }
    int CellsZ() const { return nz_; }
    /// Triangle indices of cell (i, j, k).
    std::span<const int32_t> Cell(int i, int j, int k) const;

private:
    // Shared by CastRay and the thickness measurement, which passes a plain functor.
    template <class Accept>
    int Cast(const glm::vec3& origin, const glm::vec3& direction, float tMin, const Accept& accept, float& t) const;
    friend struct FlowTriangleGridAccess;

    const std::vector<float>* positions_ = nullptr;
    const std::vector<uint32_t>* triangles_ = nullptr;
    glm::vec3 boxMin_{0.0f};
    glm::vec3 boxMax_{0.0f};
    int nx_ = 1, ny_ = 1, nz_ = 1;
    glm::vec3 cellSize_{1.0f};
    // Cells in compressed form: cell c holds cellTriangles_[cellStart_[c] .. cellStart_[c+1]),
    // cell (i, j, k) at i + (j + k * ny) * nx. One flat array instead of a million small vectors.
    std::vector<uint32_t> cellStart_{0, 0};
    std::vector<int32_t> cellTriangles_;
};
