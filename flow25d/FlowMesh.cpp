/*
 * Measures the wall thickness under each triangle of a surface by casting a ray inward to the
 * facing wall. Build sorts triangles into a uniform grid of cells, and Cast walks a ray through
 * those cells to the nearest accepted hit. BuildFlowMesh strips the vertices down to positions,
 * builds the grid, works out a normal and centroid per triangle, then casts from each usable
 * centroid and records the pairs it finds. The grid keeps pointers to the position and index
 * arrays instead of copies, so both must outlive it unchanged, and Build must succeed before
 * casting is useful.
 */
#include "flow25d/FlowMesh.h"
#include "flow25d/FlowTriangleGrid.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <glm/geometric.hpp>

namespace {

// Cell index along one axis, clamped to 0..count-1. The negated test also sends NaN to cell 0, and
// clamping in double keeps huge values away from the int cast. With origin 0, size 2 and count 3,
// v = 7 gives 3 and is clamped to 2.
int CellOf(double v, double origin, double size, int count)
{
    const double c = std::floor((v - origin) / size);
    if (!(c > 0.0))
        return 0;
    if (c > static_cast<double>(count - 1))
        return count - 1;
    return static_cast<int>(c);
}

bool TriangleInRange(const std::vector<uint32_t>& tris, size_t t, size_t pointCount)
{
    return tris[3 * t] < pointCount && tris[3 * t + 1] < pointCount && tris[3 * t + 2] < pointCount;
}

glm::vec3 Point(const std::vector<float>& p, uint32_t i)
{
    return {p[3 * size_t(i)], p[3 * size_t(i) + 1], p[3 * size_t(i) + 2]};
}

} // namespace

// Returns true for an empty mesh too, which leaves a single empty cell, and false only when the
// cell lists would exceed kMaxEntries. Triangles with an index out of range are left out of the
// cells, so Cast never reads their points.
bool FlowTriangleGrid::Build(const std::vector<float>& positions, const std::vector<uint32_t>& triangles)
{
    positions_ = &positions;
    triangles_ = &triangles;
    nx_ = ny_ = nz_ = 1;
    boxMin_ = boxMax_ = glm::vec3(0.0f);
    cellSize_ = glm::vec3(1.0f);
    cellStart_.assign(2, 0);
    cellTriangles_.clear();
    const size_t pointCount = positions.size() / 3;
    if (pointCount == 0 || triangles.size() < 3)
        return true;

    glm::vec3 lo = Point(positions, 0), hi = lo;
    // The box covers every point, including those no triangle refers to.
    for (size_t i = 1; i < pointCount; ++i) {
        const glm::vec3 p = Point(positions, static_cast<uint32_t>(i));
        lo = glm::min(lo, p);
        hi = glm::max(hi, p);
    }
    // The padding gives a flat surface some depth along its thin axis and keeps triangles off the
    // box faces.
    const float pad = glm::length(hi - lo) * 1e-4f + 1e-4f;
    boxMin_ = lo - glm::vec3(pad);
    boxMax_ = hi + glm::vec3(pad);

    const size_t triCount = triangles.size() / 3;
    const double T = static_cast<double>(std::max<size_t>(triCount, 1));
    // The largest n with n³ <= T, so there are at most as many cells as triangles. The two loops
    // correct rounding in cbrt: if 1000 triangles gave 9.99…, floor yields 9 and the first loop
    // raises it to 10.
    int n = std::max(1, static_cast<int>(std::floor(std::cbrt(T))));
    while (static_cast<double>(n + 1) * (n + 1) * (n + 1) <= T)
        ++n;
    while (n > 1 && static_cast<double>(n) * n * n > T)
        --n;
    nx_ = ny_ = nz_ = n;
    const glm::vec3 extent = boxMax_ - boxMin_;
    for (int a = 0; a < 3; ++a) {
        const float s = extent[a] / static_cast<float>(n);
        // Far from the origin the padding can be lost to float rounding; the fallback avoids
        // dividing by zero in CellOf.
        cellSize_[a] = s > 0.0f ? s : 1.0f;
    }

    // Two passes: count per cell, then fill, keeping triangle order within each cell.
    const size_t cellCount = static_cast<size_t>(n) * n * n;
    // Six cell bounds per triangle: min and max in x, then y, then z. A first value of -1 marks a
    // triangle the later passes must skip.
    std::vector<int> range(6 * triCount, -1);
    std::vector<uint32_t> counts(cellCount + 1, 0);
    uint64_t entries = 0;
    for (size_t t = 0; t < triCount; ++t) {
        if (!TriangleInRange(triangles, t, pointCount))
            continue;
        const glm::vec3 a = Point(positions, triangles[3 * t]);
        const glm::vec3 b = Point(positions, triangles[3 * t + 1]);
        const glm::vec3 c = Point(positions, triangles[3 * t + 2]);
        const glm::vec3 tlo = glm::min(a, glm::min(b, c));
        const glm::vec3 thi = glm::max(a, glm::max(b, c));
        int* r = &range[6 * t];
        for (int ax = 0; ax < 3; ++ax) {
            r[2 * ax] = CellOf(tlo[ax], boxMin_[ax], cellSize_[ax], n);
            r[2 * ax + 1] = CellOf(thi[ax], boxMin_[ax], cellSize_[ax], n);
        }
        // Summed in 64 bits before anything is allocated. A bounding box spanning 2 × 3 × 1 cells
        // adds 6 entries.
        entries += uint64_t(r[1] - r[0] + 1) * uint64_t(r[3] - r[2] + 1) * uint64_t(r[5] - r[4] + 1);
    }
    // Large triangles each fill many cells: a few thousand spanning the whole box
    // would need billions of entries (and wrap the 32-bit offsets).
    if (entries > kMaxEntries) {
        // cellStart_ and cellTriangles_ are still in their empty state here, so the reset leaves
        // one consistent, empty cell.
        nx_ = ny_ = nz_ = 1;
        boxMin_ = boxMax_ = glm::vec3(0.0f);
        cellSize_ = glm::vec3(1.0f);
        return false;
    }
    for (size_t t = 0; t < triCount; ++t) {
        const int* r = &range[6 * t];
        if (r[0] < 0)
            continue;
        for (int k = r[4]; k <= r[5]; ++k)
            for (int j = r[2]; j <= r[3]; ++j)
                for (int i = r[0]; i <= r[1]; ++i)
                    ++counts[static_cast<size_t>(i) + (static_cast<size_t>(j) + static_cast<size_t>(k) * n) * n];
    }
    // Running sums turn counts into offsets: counts 2, 0, 3 give starts 0, 2, 2, 5, and cell c
    // owns the entries from start c up to start c + 1.
    cellStart_.assign(cellCount + 1, 0);
    for (size_t c = 0; c < cellCount; ++c)
        cellStart_[c + 1] = cellStart_[c] + counts[c];
    cellTriangles_.resize(cellStart_[cellCount]);
    // A write cursor per cell, copied so that cellStart_ itself stays intact.
    std::vector<uint32_t> fill(cellStart_.begin(), cellStart_.end() - 1);
    for (size_t t = 0; t < triCount; ++t) {
        const int* r = &range[6 * t];
        if (r[0] < 0)
            continue;
        for (int k = r[4]; k <= r[5]; ++k)
            for (int j = r[2]; j <= r[3]; ++j)
                for (int i = r[0]; i <= r[1]; ++i)
                    cellTriangles_[fill[static_cast<size_t>(i) +
                                        (static_cast<size_t>(j) + static_cast<size_t>(k) * n) * n]++] =
                        static_cast<int32_t>(t);
    }
    return true;
}

// Gives an empty span outside the grid. The span points into cellTriangles_, so another Build
// invalidates it.
std::span<const int32_t> FlowTriangleGrid::Cell(int i, int j, int k) const
{
    if (i < 0 || j < 0 || k < 0 || i >= nx_ || j >= ny_ || k >= nz_ || cellStart_.size() < 2)
        return {};
    const size_t c = static_cast<size_t>(i) + (static_cast<size_t>(j) + static_cast<size_t>(k) * ny_) * nx_;
    if (c + 1 >= cellStart_.size())
        return {};
    return {cellTriangles_.data() + cellStart_[c], cellStart_[c + 1] - cellStart_[c]};
}

// Finds the nearest accepted triangle with t above tMinIn, or returns -1 with tOut at 1e30. The
// ray is clipped to the box, then followed cell by cell. Distances are in multiples of d, so t is
// a length only when d is a unit vector. A triangle that accept rejects does not block those
// behind it.
template <class Accept>
int FlowTriangleGrid::Cast(const glm::vec3& o, const glm::vec3& d, float tMinIn, const Accept& accept,
                           float& tOut) const
{
    tOut = 1e30f;
    if (!positions_ || !triangles_ || positions_->empty() || triangles_->size() < 3)
        return -1;
    const std::vector<float>& P = *positions_;
    const std::vector<uint32_t>& I = *triangles_;

    // Only this copy is moved up to the box entry; hits are still tested against the caller's
    // tMinIn.
    float tMin = tMinIn;
    float tExit = 1e30f;
    for (int a = 0; a < 3; ++a) {
        // A ray parallel to this pair of faces never crosses them, so it misses unless its origin
        // lies between them.
        if (std::fabs(d[a]) >= 1e-20f) {
            float t0 = (boxMin_[a] - o[a]) / d[a];
            float t1 = (boxMax_[a] - o[a]) / d[a];
            if (t0 > t1)
                std::swap(t0, t1);
            tMin = std::max(tMin, t0);
            tExit = std::min(tExit, t1);
            if (tMin > tExit)
                return -1;
        } else if (o[a] < boxMin_[a] || o[a] > boxMax_[a]) {
            return -1;
        }
    }

    const int counts[3] = {nx_, ny_, nz_};
    int cell[3], step[3];
    float tNext[3], tDelta[3];
    const glm::vec3 start = o + d * (tMin + 1e-6f);
    for (int a = 0; a < 3; ++a) {
        cell[a] = CellOf(start[a], boxMin_[a], cellSize_[a], counts[a]);
        step[a] = d[a] >= 0.0f ? 1 : -1;
        if (std::fabs(d[a]) >= 1e-20f) {
            // The face the ray will leave through: upper when moving up, lower when moving down.
            // With box minimum 0, size 2 and cell 1 that is 4 or 2. tNext is measured from o, not
            // from start, so it compares directly with hit distances.
            const float boundary = boxMin_[a] + static_cast<float>(cell[a] + (step[a] > 0 ? 1 : 0)) * cellSize_[a];
            tNext[a] = (boundary - o[a]) / d[a];
            tDelta[a] = std::fabs(cellSize_[a] / d[a]);
        } else {
            tNext[a] = 1e30f;
            tDelta[a] = 1e30f;
        }
    }

    int best = -1;
    float bestT = 1e30f;
    // Each axis only ever steps one way, so a walk visits at most nx + ny + nz - 2 cells; the cap
    // merely bounds the loop.
    const int maxVisits = 3 * (nx_ + ny_ + nz_) + 10;
    for (int visit = 0; visit < maxVisits; ++visit) {
        const size_t c = static_cast<size_t>(cell[0]) +
                         (static_cast<size_t>(cell[1]) + static_cast<size_t>(cell[2]) * ny_) * nx_;
        for (uint32_t s = cellStart_[c]; s < cellStart_[c + 1]; ++s) {
            const int tri = cellTriangles_[s];
            const glm::vec3 A = Point(P, I[3 * size_t(tri)]);
            const glm::vec3 B = Point(P, I[3 * size_t(tri) + 1]);
            const glm::vec3 C = Point(P, I[3 * size_t(tri) + 2]);
            const glm::vec3 e1 = B - A, e2 = C - A;
            const glm::vec3 p = glm::cross(d, e2);
            const float det = glm::dot(e1, p);
            // Skips triangles nearly parallel to the ray. The sign of det is ignored, so triangles
            // are hit from either side.
            if (std::fabs(det) < 1e-8f)
                continue;
            const float inv = 1.0f / det;
            const glm::vec3 s0 = o - A;
            const float u = glm::dot(s0, p) * inv;
            // The small tolerance keeps a ray through a shared edge from slipping between two
            // neighbours.
            if (u < -1e-6f || u > 1.000001f)
                continue;
            const glm::vec3 q = glm::cross(s0, e1);
            const float v = glm::dot(d, q) * inv;
            if (v < -1e-6f || u + v > 1.000001f)
                continue;
            const float t = glm::dot(e2, q) * inv;
            // The strict comparison keeps the first triangle found at equal distances, and the
            // negated form drops NaN.
            if (!(t > tMinIn && t < bestT))
                continue;
            if (!accept(tri))
                continue;
            best = tri;
            bestT = t;
        }
        // A triangle is listed in several cells, so its hit may lie beyond this one. With a hit at
        // 5 and the cell ending at 3, the walk goes on, since a later cell may hold a triangle at
        // 4.
        if (best >= 0 && bestT <= std::min(tNext[0], std::min(tNext[1], tNext[2])))
            break;
        int axis;
        // Steps across the nearest boundary; on ties z goes before y, and y before x.
        if (tNext[1] > tNext[0] && tNext[2] > tNext[0])
            axis = 0;
        else if (tNext[1] < tNext[2])
            axis = 1;
        else
            axis = 2;
        cell[axis] += step[axis];
        if (cell[axis] < 0 || cell[axis] >= counts[axis])
            break;
        tNext[axis] += tDelta[axis];
    }
    if (best >= 0)
        tOut = bestT;
    return best;
}

// An empty filter accepts every triangle.
int FlowTriangleGrid::CastRay(const glm::vec3& origin, const glm::vec3& direction, float tMin, const Filter& filter,
                              float& t) const
{
    if (filter)
        return Cast(origin, direction, tMin, [&filter](int tri) { return filter(tri); }, t);
    return Cast(origin, direction, tMin, [](int) { return true; }, t);
}

// Unit normal and centroid from vertices of six floats, position then normal. The normal is
// flipped to agree with the sum of the vertex normals, so winding matters only when that sum gives
// no direction. Returns false, leaving the outputs untouched, for indices out of range or a
// triangle with almost no area.
bool FlowTriangleGrid::TriangleFrame(const std::vector<float>& vertices, uint32_t i0, uint32_t i1, uint32_t i2,
                                     glm::vec3& normal, glm::vec3& centroid)
{
    const size_t count = vertices.size() / 6;
    if (i0 >= count || i1 >= count || i2 >= count)
        return false;
    auto pos = [&](uint32_t i) { return glm::vec3(vertices[6 * size_t(i)], vertices[6 * size_t(i) + 1], vertices[6 * size_t(i) + 2]); };
    auto nrm = [&](uint32_t i) { return glm::vec3(vertices[6 * size_t(i) + 3], vertices[6 * size_t(i) + 4], vertices[6 * size_t(i) + 5]); };
    const glm::vec3 A = pos(i0), B = pos(i1), C = pos(i2);
    glm::vec3 n = glm::cross(B - A, C - A);
    const float len = glm::length(n);
    if (!(len > 1e-12f))
        return false;
    n /= len;
    if (glm::dot(n, nrm(i0) + nrm(i1) + nrm(i2)) < 0.0f)
        n = -n;
    normal = n;
    centroid = (A + B + C) / 3.0f;
    return true;
}

// Lets BuildFlowMesh hand its lambdas straight to the template Cast instead of wrapping them in a
// Filter.
struct FlowTriangleGridAccess {
    template <class Accept>
    static int Cast(const FlowTriangleGrid& g, const glm::vec3& o, const glm::vec3& d, float tMin, const Accept& a,
                    float& t)
    {
        return g.Cast(o, d, tMin, a, t);
    }
};

namespace Flow {

// Returns true even if no triangle finds a partner. On false the mesh is empty, and message is
// filled only when the grid could not be built. The inputs must not be the mesh's own arrays,
// because mesh is reset before they are read.
bool BuildFlowMesh(const std::vector<float>& vertices, const std::vector<uint32_t>& triangles,
                   const FlowMeshParams& params, FlowMesh& mesh, FlowMeshStats* stats, std::string* message)
{
    mesh = FlowMesh{};
    if (message)
        message->clear();
    if (stats)
        *stats = FlowMeshStats{};
    if (vertices.size() < 6 || triangles.size() < 3)
        return false;

    const size_t vertexCount = vertices.size() / 6;
    const size_t triCount = triangles.size() / 3;
    std::vector<float> positions(3 * vertexCount);
    for (size_t i = 0; i < vertexCount; ++i)
        for (int a = 0; a < 3; ++a)
            positions[3 * i + a] = vertices[6 * i + a];
    FlowTriangleGrid grid;
    if (!grid.Build(positions, triangles)) {
        if (message)
            *message = "The surface has too many large triangles for the wall-thickness ray grid.";
        return false;
    }

    // Without a given limit, half the box diagonal serves: a 30 × 40 flat box has diagonal 50, so
    // about 25.
    const float maxThickness =
        params.maxThickness > 0.0f ? params.maxThickness : 0.5f * glm::length(grid.BoxMax() - grid.BoxMin()) + 0.001f;
    const float minThickness = std::max(params.minThickness, 0.0f);
    const float offset = std::max(params.rayOffset, 0.0f);
    const float oppositeCos = params.oppositeCosine;

    std::vector<glm::vec3> normals(triCount), centroids(triCount);
    std::vector<uint8_t> usable(triCount, 0);
    for (size_t t = 0; t < triCount; ++t)
        usable[t] = FlowTriangleGrid::TriangleFrame(vertices, triangles[3 * t], triangles[3 * t + 1],
                                                    triangles[3 * t + 2], normals[t], centroids[t]);

    mesh.vertices = vertices;
    mesh.triangles = triangles;
    mesh.thickness.assign(triCount, 0.0f);
    mesh.halfThickness.assign(triCount, 0.0f);
    mesh.valid.assign(triCount, 0);
    mesh.opposite.assign(triCount, -1);

    // The narrowest chord of the material through a point, along four directions square to n.
    auto narrowestChord = [&](const glm::vec3& point, const glm::vec3& n) {
        // Switches axis when n is close to x, as the cross product would otherwise shrink towards
        // zero.
        const glm::vec3 helper = std::fabs(n.x) < 0.9f ? glm::vec3(1, 0, 0) : glm::vec3(0, 1, 0);
        const glm::vec3 u = glm::normalize(glm::cross(n, helper));
        const glm::vec3 v = glm::cross(n, u);
        const auto any = [](int) { return true; };
        // Stays infinite if no direction meets a surface both ways, and the side-face test then
        // rejects nothing.
        float narrowest = std::numeric_limits<float>::infinity();
        for (const glm::vec3& d : {u, v, glm::normalize(u + v), glm::normalize(u - v)}) {
            float ahead = 0.0f, behind = 0.0f;
            if (FlowTriangleGridAccess::Cast(grid, point, d, 0.0f, any, ahead) < 0 ||
                FlowTriangleGridAccess::Cast(grid, point, -d, 0.0f, any, behind) < 0)
                continue;
            narrowest = std::min(narrowest, ahead + behind);
        }
        return narrowest;
    };

    double sum = 0.0;
    int matched = 0;
    float lo = 1e30f, hi = 0.0f;
    for (size_t k = 0; k < triCount; ++k) {
        if (!usable[k])
            continue;
        const glm::vec3 n = normals[k];
        const int self = static_cast<int>(k);
        auto accept = [&](int h) {
            // Accepts only walls that face away: with oppositeCos 0.5 the normals must be at least
            // 120° apart.
            return h != self && usable[static_cast<size_t>(h)] && glm::dot(n, normals[static_cast<size_t>(h)]) <= -oppositeCos;
        };
        float t = 0.0f;
        // Starts slightly below the surface; the offset is added back afterwards, so t = 1.9 with
        // offset 0.1 gives 2.0.
        const int hit = FlowTriangleGridAccess::Cast(grid, centroids[k] - n * offset, -n, 0.0f, accept, t);
        if (hit < 0)
            continue;
        const float thickness = t + offset;
        if (!(thickness >= minThickness && thickness <= maxThickness))
            continue;
        // Drops faces whose ray runs along the wall instead of through it. On a plate 2 thick and
        // 20 wide, a side face measures 20 while the chord at mid-depth can be 2, so it stays
        // unpaired if 2 × kSideFaceSlack is below 20.
        if (params.sideFacesUnpaired &&
            narrowestChord(centroids[k] - n * (0.5f * thickness), n) * kSideFaceSlack < thickness)
            continue;
        // Pairing is one-way: the hit triangle's own entry comes from its own ray. Triangles
        // skipped above keep thickness 0, valid 0 and opposite -1.
        mesh.thickness[k] = thickness;
        mesh.halfThickness[k] = 0.5f * thickness;
        mesh.valid[k] = 1;
        mesh.opposite[k] = hit;
        sum += thickness;
        ++matched;
        lo = std::min(lo, thickness);
        hi = std::max(hi, thickness);
    }

    // Unmatched includes degenerate triangles that were never cast. Without matches, lo still
    // holds its 1e30 start value, so 0 is reported.
    if (stats) {
        stats->triangleCount = static_cast<int32_t>(triCount);
        stats->matchedCount = matched;
        stats->unmatchedCount = static_cast<int32_t>(triCount) - matched;
        stats->minThickness = matched > 0 ? lo : 0.0f;
        stats->maxThickness = hi;
        stats->meanThickness = matched > 0 ? static_cast<float>(sum / matched) : 0.0f;
        stats->matchedFraction = triCount > 0 ? static_cast<float>(matched) / static_cast<float>(triCount) : 0.0f;
    }
    return true;
}

} // namespace Flow
