/*
 * Finds the draft angle of each surface triangle, meaning its lean against the direction its mould
 * half is pulled, and sums the angles up as pass, warning or fail. EnsureDraftData takes the shot
 * mesh or a welded mesh of the parts, cuts it at y = 0, and has a ray cast along each triangle's
 * normal to find the half it belongs to. The facets are cached in the preview state, and
 * SummarizeDraftCheck works from facets alone, so new limits need no new rays. Surface meshes hold
 * six floats per vertex, position then normal; halves and parts hold three.
 */
#include "analysis/DraftCheck.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "analysis/PreviewState.h"

namespace {

using Vec = std::array<double, 3>;

Vec Sub(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec Add(const Vec& a, const Vec& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec Scale(const Vec& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
double Dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec Cross(const Vec& a, const Vec& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double Length(const Vec& a) { return std::sqrt(Dot(a, a)); }

// `stride` is the number of floats per vertex, 3 or 6. The index is not checked here, so callers
// test it against the vertex count first.
Vec At(const std::vector<float>& v, size_t index, size_t stride) {
    return {v[index * stride], v[index * stride + 1], v[index * stride + 2]};
}

// A position rounded to a lattice, so that nearly equal points can be looked up by exact equality.
// Two close points on either side of a rounding border still get different keys.
struct QuantKey {
    int64_t x, y, z;
    bool operator==(const QuantKey&) const = default;
};
struct QuantHash {
    size_t operator()(const QuantKey& k) const {
        size_t h = std::hash<int64_t>()(k.x);
        h ^= std::hash<int64_t>()(k.y) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        h ^= std::hash<int64_t>()(k.z) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        return h;
    }
};

// Whether triangle t of a grid's lists can be read.
bool TriangleUsable(const std::vector<float>& positions, const std::vector<uint32_t>& tris, size_t t) {
    const size_t count = positions.size() / 3;
    return tris[3 * t] < count && tris[3 * t + 1] < count && tris[3 * t + 2] < count;
}

}  // namespace

// ---------------------------------------------------------------- ray grid

void BuildHalfTriangleGrid(HalfTriangleGrid& grid, const std::vector<float>* positions,
                           const std::vector<uint32_t>* triangles) {
    // The grid keeps pointers, not copies: both lists must outlive it and stay unchanged while
    // rays are cast.
    grid.positions = positions;
    grid.triangles = triangles;
    // One empty cell is the valid state left behind by the early return below; a ray cast on it
    // reports no hit.
    grid.nx = grid.ny = grid.nz = 1;
    grid.cellSize = {1, 1, 1};
    grid.cells.assign(1, {});
    if (!positions || !triangles || triangles->size() < 3) return;
    Vec lo{1e30, 1e30, 1e30}, hi{-1e30, -1e30, -1e30};
    for (size_t i = 0; i + 2 < positions->size(); i += 3)
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], double((*positions)[i + a]));
            hi[a] = std::max(hi[a], double((*positions)[i + a]));
        }
    // Gives a flat mesh some thickness on its flat axis, so the cell size there isn't zero, and
    // keeps outermost triangles off the border.
    const double pad = Length(Sub(hi, lo)) * 1e-4 + 1e-4;
    const size_t T = triangles->size() / 3;
    // Aims at about one cell per triangle: 30 triangles give floor(3.1) = 3 cells per axis, 27 in
    // all.
    const int n = std::max(1, static_cast<int>(std::floor(std::cbrt(double(std::max<size_t>(T, 1))))));
    grid.nx = grid.ny = grid.nz = n;
    for (int a = 0; a < 3; ++a) {
        grid.boundsMin[a] = float(lo[a] - pad);
        grid.boundsMax[a] = float(hi[a] + pad);
        const float size = (grid.boundsMax[a] - grid.boundsMin[a]) / float(n);
        // Without positions the lower bound stays above the upper one and the size comes out
        // negative; 1 keeps the divisions by it usable.
        grid.cellSize[a] = size > 0.0f ? size : 1.0f;
    }
    grid.cells.assign(size_t(n) * size_t(n) * size_t(n), {});
    auto cellOf = [&](double v, int a) {
        const int c = static_cast<int>((v - grid.boundsMin[a]) / grid.cellSize[a]);
        return std::clamp(c, 0, n - 1);
    };
    for (size_t t = 0; t < T; ++t) {
        if (!TriangleUsable(*positions, *triangles, t)) continue;
        Vec tlo{1e30, 1e30, 1e30}, thi{-1e30, -1e30, -1e30};
        for (int k = 0; k < 3; ++k) {
            const Vec p = At(*positions, (*triangles)[3 * t + size_t(k)], 3);
            for (int a = 0; a < 3; ++a) {
                tlo[a] = std::min(tlo[a], p[a]);
                thi[a] = std::max(thi[a], p[a]);
            }
        }
        // A triangle is listed in each cell its bounding box touches, even those its surface
        // misses. That costs some repeated tests but leaves no cell without a triangle that passes
        // through it.
        const int x0 = cellOf(tlo[0], 0), x1 = cellOf(thi[0], 0);
        const int y0 = cellOf(tlo[1], 1), y1 = cellOf(thi[1], 1);
        const int z0 = cellOf(tlo[2], 2), z1 = cellOf(thi[2], 2);
        for (int z = z0; z <= z1; ++z)
            for (int y = y0; y <= y1; ++y)
                for (int x = x0; x <= x1; ++x)
                    grid.cells[size_t(x + n * (y + n * z))].push_back(int32_t(t));
    }
}

// Clips the ray to the grid's box, then walks from cell to cell until no nearer hit is possible.
// Distances are in multiples of `direction`, so they are lengths only if it is a unit vector. On a
// miss `distance` is 1e30 and the triangle -1.
bool RayCastHalfGrid(const HalfTriangleGrid& grid, const std::array<float, 3>& origin,
                     const std::array<float, 3>& direction, float tMin, float& distance, int32_t* hitTriangle) {
    distance = 1e30f;
    if (hitTriangle) *hitTriangle = -1;
    if (!grid.positions || !grid.triangles || grid.triangles->size() < 3 || grid.cells.empty()) return false;
    const std::vector<float>& pos = *grid.positions;
    const std::vector<uint32_t>& tris = *grid.triangles;
    const Vec o{origin[0], origin[1], origin[2]}, r{direction[0], direction[1], direction[2]};
    double tEnter = tMin, tExit = 1e30;
    for (int a = 0; a < 3; ++a) {
        // Narrows the stretch of ray inside the box axis by axis: bounds 0 to 10, origin -5 and
        // direction 1 give 5 to 15. An empty stretch is a miss. A ray parallel to the axis planes
        // has no crossing and must already start between them.
        if (std::fabs(r[a]) >= 1e-20) {
            double t0 = (grid.boundsMin[a] - o[a]) / r[a], t1 = (grid.boundsMax[a] - o[a]) / r[a];
            if (t0 > t1) std::swap(t0, t1);
            tEnter = std::max(t0, tEnter);
            tExit = std::min(t1, tExit);
            if (tEnter > tExit) return false;
        } else if (o[a] < grid.boundsMin[a] || o[a] > grid.boundsMax[a]) {
            return false;
        }
    }
    // Steps just past the entry face, so that rounding doesn't put the start in the cell outside
    // it.
    tEnter += 1e-6;
    const int dims[3] = {grid.nx, grid.ny, grid.nz};
    int cell[3], step[3];
    double next[3], delta[3];
    for (int a = 0; a < 3; ++a) {
        const double p = o[a] + r[a] * tEnter;
        cell[a] = std::clamp(static_cast<int>(std::floor((p - grid.boundsMin[a]) / grid.cellSize[a])), 0, dims[a] - 1);
        if (std::fabs(r[a]) >= 1e-20) {
            // `next` is the ray parameter at the next cell border on this axis, `delta` the
            // distance between borders. With bounds from 0, cell size 2, origin 3 and direction 1,
            // the cell is 1, the next border is at (1 + 1) * 2 - 3 = 1 and then every 2.
            next[a] = ((cell[a] + (r[a] > 0 ? 1 : 0)) * double(grid.cellSize[a]) + grid.boundsMin[a] - o[a]) / r[a];
            delta[a] = std::fabs(grid.cellSize[a] / r[a]);
            step[a] = r[a] > 0 ? 1 : -1;
        } else {
            // An unreachable border, so this axis isn't picked while another one still moves.
            next[a] = delta[a] = 1e30;
            step[a] = 0;
        }
    }
    double best = 1e30;
    int32_t bestTri = -1;
    // A bound against endless walking, well above what a straight ray needs: 3 cells per axis
    // allow 37 rounds, while a ray passes at most 7 cells.
    const int limit = 3 * (grid.nx + grid.ny + grid.nz) + 10;
    for (int walked = 0; walked < limit; ++walked) {
        // Must match the order in which BuildHalfTriangleGrid fills the cells: x fastest, then y,
        // then z.
        const size_t index = size_t(cell[0] + grid.nx * (cell[1] + grid.ny * cell[2]));
        for (int32_t t : grid.cells[index]) {
            if (!TriangleUsable(pos, tris, size_t(t))) continue;
            const Vec p0 = At(pos, tris[3 * size_t(t)], 3), p1 = At(pos, tris[3 * size_t(t) + 1], 3),
                      p2 = At(pos, tris[3 * size_t(t) + 2], 3);
            const Vec e1 = Sub(p1, p0), e2 = Sub(p2, p0);
            const Vec pv = Cross(r, e2);
            const double det = Dot(e1, pv);
            // A determinant near zero means the ray runs along the triangle's plane. Its sign is
            // not used, so triangles are hit from both sides.
            if (std::fabs(det) < 1e-8) continue;
            const double inv = 1.0 / det;
            const Vec tv = Sub(o, p0);
            const double u = Dot(tv, pv) * inv;
            // The small tolerance on u and v keeps a ray through a shared edge from slipping
            // between two neighbours.
            if (u < -1e-6 || u > 1.000001) continue;
            const Vec qv = Cross(tv, e1);
            const double v = Dot(r, qv) * inv;
            if (v < -1e-6 || u + v > 1.000001) continue;
            const double t2 = Dot(e2, qv) * inv;
            // A surface exactly at tMin doesn't count, and at equal distance the first triangle
            // found stays.
            if (t2 > tMin && t2 < best) {
                best = t2;
                bestTri = t;
            }
        }
        const double nearest = std::min({next[0], next[1], next[2]});
        // A listed triangle may be hit outside the current cell, so a hit doesn't end the walk by
        // itself. With a hit at 4 and the next border at 3, the cell beyond could still hold a
        // nearer one.
        if (nearest >= best) break;
        int a = 2;
        if (next[0] < next[1] && next[0] < next[2])
            a = 0;
        else if (next[1] < next[2])
            a = 1;
        cell[a] += step[a];
        if (step[a] == 0 || cell[a] < 0 || cell[a] >= dims[a]) break;
        next[a] += delta[a];
    }
    if (best >= 1e30) return false;
    distance = float(best);
    if (hitTriangle) *hitTriangle = bestTri;
    return true;
}

// ---------------------------------------------------------------- split at the plane

void SplitMeshAtPlane(const std::vector<float>& vertices, const std::vector<uint32_t>& triangles,
                      const std::array<float, 3>& normal, float offset, std::vector<float>& outVertices,
                      std::vector<uint32_t>& outTriangles, float eps) {
    // The outputs are cleared before the inputs are read, so they must not be the same vectors.
    outVertices.clear();
    outTriangles.clear();
    const size_t vertexCount = vertices.size() / 6;
    Vec n{normal[0], normal[1], normal[2]};
    const double len = Length(n);
    if (vertexCount == 0 || triangles.size() < 3 || len <= 1e-12) {
        outVertices = vertices;
        outTriangles = triangles;
        return;
    }
    // Only the normal is scaled to unit length; `offset` is taken as a distance along that unit
    // normal.
    n = Scale(n, 1.0 / len);
    const double c = offset;
    // Original vertices keep their indices and cut vertices are appended, so triangles that aren't
    // cut can be copied as they are.
    outVertices = vertices;
    outTriangles.reserve(triangles.size());
    std::unordered_map<QuantKey, uint32_t, QuantHash> cutVertices;

    struct PolyVertex {
        uint32_t index = 0;
        bool isNew = false;
        Vec p{}, nrm{};
    };
    auto addCutVertex = [&](Vec p, Vec nrm) -> uint32_t {
        // Moves the point back onto the plane, removing what interpolation left over, before it is
        // rounded to a key. Neighbours that cut the same edge then share one vertex, with the
        // normal of whichever came first.
        p = Sub(p, Scale(n, Dot(n, p) - c));
        const QuantKey key{std::llround(p[0] / 1e-4), std::llround(p[1] / 1e-4), std::llround(p[2] / 1e-4)};
        const auto found = cutVertices.find(key);
        if (found != cutVertices.end()) return found->second;
        const double l = Length(nrm);
        // Opposite corner normals can cancel out, in which case the plane's normal stands in.
        nrm = l <= 1e-12 ? n : Scale(nrm, 1.0 / l);
        const uint32_t index = uint32_t(outVertices.size() / 6);
        for (int a = 0; a < 3; ++a) outVertices.push_back(float(p[a]));
        for (int a = 0; a < 3; ++a) outVertices.push_back(float(nrm[a]));
        cutVertices.emplace(key, index);
        return index;
    };
    for (size_t t = 0; t + 2 < triangles.size(); t += 3) {
        const uint32_t idx[3] = {triangles[t], triangles[t + 1], triangles[t + 2]};
        if (idx[0] >= vertexCount || idx[1] >= vertexCount || idx[2] >= vertexCount) continue;
        Vec p[3], nv[3];
        double d[3];
        for (int k = 0; k < 3; ++k) {
            p[k] = At(vertices, idx[k], 6);
            nv[k] = {vertices[idx[k] * 6 + 3], vertices[idx[k] * 6 + 4], vertices[idx[k] * 6 + 5]};
            d[k] = Dot(n, p[k]) - c;
        }
        // Cuts only triangles that reach beyond `eps` on both sides. One that merely touches the
        // plane stays whole, which avoids slivers.
        const bool above = d[0] > eps || d[1] > eps || d[2] > eps;
        const bool below = d[0] < -eps || d[1] < -eps || d[2] < -eps;
        if (!(above && below)) {
            outTriangles.insert(outTriangles.end(), idx, idx + 3);
            continue;
        }
        // Builds the part on each side by walking the corners in order, so both keep the winding.
        // For distances 2, -1, -1 the cuts lie at f = 2/3 on the first edge and 1/3 on the last:
        // three points above give one triangle, four below give two. Corners within `eps` of the
        // plane belong to both parts.
        for (bool positive : {true, false}) {
            std::vector<PolyVertex> poly;
            for (int k = 0; k < 3; ++k) {
                const int j = (k + 1) % 3;
                if (positive ? d[k] >= -eps : d[k] <= eps) poly.push_back({idx[k], false, p[k], nv[k]});
                if ((d[k] > eps && d[j] < -eps) || (d[k] < -eps && d[j] > eps)) {
                    const double f = d[k] / (d[k] - d[j]);
                    poly.push_back({0, true, Add(p[k], Scale(Sub(p[j], p[k]), f)), Add(nv[k], Scale(Sub(nv[j], nv[k]), f))});
                }
            }
            if (poly.size() < 3) continue;
            for (PolyVertex& v : poly)
                if (v.isNew) v.index = addCutVertex(v.p, v.nrm);
            for (size_t i = 1; i + 1 < poly.size(); ++i) {
                const uint32_t a = poly[0].index, b = poly[i].index, cc = poly[i + 1].index;
                // Close cut points can share one vertex, which would leave a triangle without
                // area.
                if (a == b || b == cc || a == cc) continue;
                outTriangles.insert(outTriangles.end(), {a, b, cc});
            }
        }
    }
}

// ---------------------------------------------------------------- cavity mesh

void BuildCavityDraftMesh(const std::vector<MouldedPart>& parts, std::vector<float>& outVertices,
                          std::vector<uint32_t>& outTriangles) {
    // Parts are welded one by one, so touching parts don't share vertices. Each vertex ends up
    // with a normal averaged over its triangles, as AssignFacesToHalves needs to tell the outside.
    outVertices.clear();
    outTriangles.clear();
    for (const MouldedPart& part : parts) {
        const size_t count = part.vertices.size() / 3;
        if (count <= 2 || part.triangles.size() < 3) continue;
        auto valid = [&](size_t t) {
            return part.triangles[t] < count && part.triangles[t + 1] < count && part.triangles[t + 2] < count;
        };
        // Sums six times the signed volume of the tetrahedra between the origin and each triangle.
        // For a closed part a negative sum means that the triangles wind inwards, and two corners
        // are swapped below to turn them out.
        double volume = 0.0;
        for (size_t t = 0; t + 2 < part.triangles.size(); t += 3) {
            if (!valid(t)) continue;
            volume += Dot(At(part.vertices, part.triangles[t], 3),
                          Cross(At(part.vertices, part.triangles[t + 1], 3), At(part.vertices, part.triangles[t + 2], 3)));
        }
        const bool inverted = volume < 0.0;
        std::unordered_map<QuantKey, uint32_t, QuantHash> welded;
        std::vector<uint32_t> weldOf(count);
        std::vector<Vec> weldPos;
        for (size_t i = 0; i < count; ++i) {
            const Vec p = At(part.vertices, i, 3);
            // Rounds to 1/10000: 1.00001 and 1.00004 both become 10000 and are welded at the
            // position seen first.
            const QuantKey key{std::llround(p[0] * 10000.0), std::llround(p[1] * 10000.0), std::llround(p[2] * 10000.0)};
            const auto [it, added] = welded.emplace(key, uint32_t(weldPos.size()));
            if (added) weldPos.push_back(p);
            weldOf[i] = it->second;
        }
        std::vector<Vec> normalSum(weldPos.size(), Vec{0, 0, 0});
        const uint32_t base = uint32_t(outVertices.size() / 6);
        for (size_t t = 0; t + 2 < part.triangles.size(); t += 3) {
            if (!valid(t)) continue;
            uint32_t w[3] = {weldOf[part.triangles[t]], weldOf[part.triangles[t + 1]], weldOf[part.triangles[t + 2]]};
            if (inverted) std::swap(w[1], w[2]);
            if (w[0] == w[1] || w[1] == w[2] || w[0] == w[2]) continue;
            const Vec fn = Cross(Sub(weldPos[w[1]], weldPos[w[0]]), Sub(weldPos[w[2]], weldPos[w[0]]));
            if (Dot(fn, fn) <= 1e-24) continue;
            // The cross product isn't normalised: its length is twice the area, so large triangles
            // weigh more in the vertex normal.
            for (uint32_t k : w) normalSum[k] = Add(normalSum[k], fn);
            outTriangles.insert(outTriangles.end(), {w[0] + base, w[1] + base, w[2] + base});
        }
        for (size_t i = 0; i < weldPos.size(); ++i) {
            for (int a = 0; a < 3; ++a) outVertices.push_back(float(weldPos[i][a]));
            const double l = Length(normalSum[i]);
            // A vertex left without a usable triangle is still written, with a placeholder normal,
            // because the triangle indices count on every welded position being there.
            const Vec nrm = l > 0 ? Scale(normalSum[i], 1.0 / l) : Vec{0, 1, 0};
            for (int a = 0; a < 3; ++a) outVertices.push_back(float(nrm[a]));
        }
    }
}

// ---------------------------------------------------------------- facets to halves

std::vector<DraftFacet> AssignFacesToHalves(const std::vector<float>& vertices, const std::vector<uint32_t>& triangles,
                                            const std::vector<std::vector<float>>& halfPositions,
                                            const std::vector<std::vector<uint32_t>>& halfTriangles,
                                            const std::vector<int32_t>& keys, const DraftCheckSettings& settings,
                                            int32_t* noHitCount) {
    // Gives each usable triangle a half, an angle against that half's pull, and an area. Triangles
    // with bad indices or no area yield no facet, so a facet's position in the result may differ
    // from its triangle's.
    std::vector<DraftFacet> facets;
    if (noHitCount) *noHitCount = 0;
    const size_t vertexCount = vertices.size() / 6;
    if (vertexCount == 0 || triangles.size() < 3) return facets;
    Vec pull{settings.pullDirection[0], settings.pullDirection[1], settings.pullDirection[2]};
    const double pullLen = Length(pull);
    pull = pullLen <= 1e-12 ? Vec{0, 1, 0} : Scale(pull, 1.0 / pullLen);

    const size_t H = std::min(halfPositions.size(), halfTriangles.size());
    std::vector<HalfTriangleGrid> grids(H);
    std::vector<int32_t> sides(H, 0);
    for (size_t h = 0; h < H; ++h) {
        BuildHalfTriangleGrid(grids[h], &halfPositions[h], &halfTriangles[h]);
        Vec mean{0, 0, 0};
        const size_t n = halfPositions[h].size() / 3;
        for (size_t i = 0; i < n; ++i) mean = Add(mean, At(halfPositions[h], i, 3));
        if (n > 0) mean = Scale(mean, 1.0 / double(n));
        // A half is placed by the mean of its vertices: 0 on the pull side of the parting plane or
        // exactly on it, 1 on the other.
        sides[h] = Dot(pull, mean) - settings.partingOffset >= 0.0 ? 0 : 1;
    }
    // Every triangle is independent: the rays run in parallel and the facets are then
    // taken in triangle order, so the result does not depend on the scheduling.
    enum : uint8_t { kSkipped, kHit, kNoHit };
    const size_t T = triangles.size() / 3;
    std::vector<DraftFacet> perTriangle(T);
    // One byte per triangle, so that threads can write neighbouring entries at once; the packed
    // bits of a vector<bool> would not allow that.
    std::vector<uint8_t> outcome(T, kSkipped);
    auto assign = [&](size_t t) {
        const uint32_t i0 = triangles[3 * t], i1 = triangles[3 * t + 1], i2 = triangles[3 * t + 2];
        if (i0 >= vertexCount || i1 >= vertexCount || i2 >= vertexCount) return;
        const Vec p0 = At(vertices, i0, 6), p1 = At(vertices, i1, 6), p2 = At(vertices, i2, 6);
        Vec n = Cross(Sub(p1, p0), Sub(p2, p0));
        const double len = Length(n);
        if (len <= 1e-12) return;
        n = Scale(n, 1.0 / len);
        Vec stored{0, 0, 0};
        for (uint32_t i : {i0, i1, i2})
            stored = Add(stored, Vec{vertices[i * 6 + 3], vertices[i * 6 + 4], vertices[i * 6 + 5]});
        // The winding may point either way, so the stored corner normals decide which side is out.
        // Only the sign is taken from them; the angle uses the flat normal.
        if (Dot(stored, n) < 0.0) n = Scale(n, -1.0);
        const Vec centroid = Scale(Add(Add(p0, p1), p2), 1.0 / 3.0);
        // With a positive rayOffset, a half's wall lying right on the facet is behind the start,
        // and the cast from 0 passes over it.
        const Vec start = Add(centroid, Scale(n, settings.rayOffset));
        const std::array<float, 3> origin{float(start[0]), float(start[1]), float(start[2])};
        const std::array<float, 3> dir{float(n[0]), float(n[1]), float(n[2])};

        // Every half's nearest hit; ties go to the half the ray starts inside.
        struct Hit {
            size_t half;
            float distance;
            bool inside;
        };
        // The first eight hits need no heap memory, which counts as this runs once per triangle;
        // further ones go to `many`.
        std::array<Hit, 8> few;
        std::vector<Hit> many;
        size_t hitCount = 0;
        auto push = [&](const Hit& hit) {
            if (hitCount < few.size()) few[hitCount] = hit;
            else many.push_back(hit);
            ++hitCount;
        };
        auto hitAt = [&](size_t i) -> const Hit& { return i < few.size() ? few[i] : many[i - few.size()]; };
        float nearest = 1e30f;
        for (size_t h = 0; h < H; ++h) {
            float d = 1e30f;
            int32_t tri = -1;
            if (!RayCastHalfGrid(grids[h], origin, dir, 0.0f, d, &tri)) continue;
            const std::vector<float>& hp = halfPositions[h];
            const std::vector<uint32_t>& ht = halfTriangles[h];
            const Vec q0 = At(hp, ht[3 * size_t(tri)], 3), q1 = At(hp, ht[3 * size_t(tri) + 1], 3),
                      q2 = At(hp, ht[3 * size_t(tri) + 2], 3);
            // A hit triangle facing along the ray means the ray is leaving the half there, given
            // outward winding, so it started inside.
            push({h, d, Dot(Cross(Sub(q1, q0), Sub(q2, q0)), n) > 0.0});
            nearest = std::min(nearest, d);
        }
        int32_t half = 0;
        if (hitCount > 0) {
            const Hit* chosen = nullptr;
            // Of the hits within 1e-6 of the nearest, one from inside wins; failing that, the
            // first half in order. If two halves are both hit at 2.0 and just the second from
            // inside, the second is taken.
            for (size_t i = 0; i < hitCount && !chosen; ++i)
                if (hitAt(i).distance <= nearest + 1e-6f && hitAt(i).inside) chosen = &hitAt(i);
            for (size_t i = 0; i < hitCount && !chosen; ++i)
                if (hitAt(i).distance <= nearest + 1e-6f) chosen = &hitAt(i);
            half = sides[chosen->half];
            outcome[t] = kHit;
        } else {
            // With no half in the ray's way, the centroid's side of the parting plane decides, and
            // for a facet lying on that plane, the way it faces.
            double s = Dot(pull, centroid) - settings.partingOffset;
            if (std::fabs(s) < 1e-9) s = Dot(pull, n);
            half = s >= 0.0 ? 0 : 1;
            outcome[t] = kNoHit;
        }
        const Vec q = half == 0 ? pull : Scale(pull, -1.0);
        DraftFacet& f = perTriangle[t];
        // A wall along the pull gives 0 degrees, a face square to it 90, and one turned against it
        // a negative angle; a dot product of 0.0175 is about 1 degree. The clamp matters because
        // rounding can push the product just past 1, where asin gives NaN.
        f.angleDeg = float(std::asin(std::clamp(Dot(q, n), -1.0, 1.0)) * 57.295776);
        // `len` is the length of the cross product, twice the area: legs of 3 and 4 give 12, so 6.
        f.area = float(0.5 * len);
        // Without a given key, the triangle's number counted from 1 is used, skipped triangles
        // included.
        f.key = t < keys.size() ? keys[t] : int32_t(t + 1);
        f.half = half;
    };
    // Each index writes to its own slots alone and the grids are just read, so no locking is
    // needed.
    tbb::parallel_for(tbb::blocked_range<size_t>(0, T, 256), [&](const tbb::blocked_range<size_t>& range) {
        for (size_t t = range.begin(); t != range.end(); ++t) assign(t);
    });
    facets.reserve(T);
    for (size_t t = 0; t < T; ++t) {
        if (outcome[t] == kSkipped) continue;
        if (outcome[t] == kNoHit && noHitCount) ++*noHitCount;
        facets.push_back(perTriangle[t]);
    }
    return facets;
}

DraftCheckSummary SummarizeDraftCheck(const std::vector<DraftFacet>& facets, const DraftCheckSettings& s) {
    DraftCheckSummary out;
    out.facetCount = int32_t(facets.size());
    double failArea = 0.0, warnArea = 0.0, total = 0.0;
    // The warning limit is never below the fail limit; if set lower, the warning band is simply
    // empty.
    const float f = s.failBelowDeg, w = std::max(s.failBelowDeg, s.warnBelowDeg);
    for (const DraftFacet& facet : facets) {
        // Counted apart from the three classes, so the same facet can also count as a fail.
        if (facet.angleDeg < -s.backDraftEpsDeg) ++out.backDraftCount;
        if (facet.angleDeg < f) {
            ++out.failCount;
            failArea += facet.area;
        } else if (facet.angleDeg < w) {
            ++out.warnCount;
            warnArea += facet.area;
        } else {
            ++out.passCount;
        }
        total += facet.area;
        out.minDraftDeg = std::min(out.minDraftDeg, facet.angleDeg);
    }
    out.failArea = float(failArea);
    out.warnArea = float(warnArea);
    out.totalArea = float(total);
    double g = s.minSignificantArea;
    // As a percentage the gate follows the measured area: 0.5 with a total of 2000 gives 10. A
    // fail area of 8 then sets failBelowGate but doesn't raise the status.
    if (s.areaIsPercent) g = g * total / 100.0;
    if (g < 0.0) g = 0.0;
    out.gateArea = float(g);
    // The test against zero is needed for a gate of 0, which an empty area would otherwise pass.
    const bool failSignificant = out.failArea > 0.0f && out.failArea >= float(g);
    const bool warnSignificant = out.warnArea > 0.0f && out.warnArea >= float(g);
    out.failBelowGate = out.failCount > 0 && !failSignificant;
    out.warnBelowGate = out.warnCount > 0 && !warnSignificant;
    out.status = failSignificant ? 2 : warnSignificant ? 1 : 0;
    return out;
}

// Fills the cache once per mesh kind, slot 1 for the cavity and 0 for the shot. A filled cache is
// returned without comparing it with the current meshes, so it has to be emptied when they change.
// False means that there is nothing to check.
bool EnsureDraftData(PreviewState& state, bool cavityOnly) {
    DraftDataCache& cache = state.draftCaches[cavityOnly ? 1 : 0];
    if (!cache.facets.empty() && cache.triangles.size() >= 3) return true;
    const bool anyHalf = std::any_of(state.halfIndices.begin(), state.halfIndices.end(),
                                     [](const std::vector<uint32_t>& t) { return t.size() >= 3; });
    if (!anyHalf) return false;
    std::vector<float> vertices;
    std::vector<uint32_t> triangles;
    if (cavityOnly) {
        if (state.parts.empty()) return false;
        BuildCavityDraftMesh(state.parts, vertices, triangles);
    } else {
        if (!state.hasShot || state.shotMesh.vertexData.empty() || state.shotMesh.indices.empty()) return false;
        vertices = state.shotMesh.vertexData;
        triangles = state.shotMesh.indices;
    }
    if (vertices.empty() || triangles.size() < 3) return false;
    // Cutting first lets a wall that runs across y = 0 belong to a different half above and below
    // it.
    SplitMeshAtPlane(vertices, triangles, {0.0f, 1.0f, 0.0f}, 0.0f, cache.vertices, cache.triangles, 1e-5f);
    // The default settings supply pull direction, parting offset and ray offset. The angle limits
    // play no part here, so changing them leaves the cache valid.
    cache.facets = AssignFacesToHalves(cache.vertices, cache.triangles, state.halfPositions, state.halfIndices, {},
                                       DraftCheckSettings(), &cache.noHitCount);
    return !cache.facets.empty() && cache.triangles.size() >= 3;
}

DraftCheckSettings DraftSettingsFromCard(double failBelow, double warnBelow, double backDraftEps, bool areaIsPercent,
                                         double minArea) {
    DraftCheckSettings s;
    s.failBelowDeg = float(std::clamp(failBelow, 0.0, 45.0));
    // Raised to the fail limit if lower: fail 3 with warning 1 gives 3 for both.
    s.warnBelowDeg = std::max(float(std::clamp(warnBelow, 0.0, 45.0)), s.failBelowDeg);
    s.backDraftEpsDeg = float(std::clamp(backDraftEps, 0.0, 45.0));
    s.areaIsPercent = areaIsPercent;
    s.minSignificantArea = float(std::max(minArea, 0.0));
    return s;
}

// Any value other than 1 or 2 reads as PASS.
const char* DraftStatusWord(int status) { return status == 2 ? "FAIL" : status == 1 ? "WARNING" : "PASS"; }
