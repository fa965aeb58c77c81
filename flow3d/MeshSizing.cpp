// Sizing a tet mesh from the walls of the surface it fills: the wall samples and their
// percentiles, the edge lengths asked of the mesher, and how many tets that makes.
#include "flow3d/MeshSizing.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_map>

#include <glm/glm.hpp>

#include "geometry/WeightedQuantile.h"
#include "tetmesher/kxtetmesh.h"

namespace {
// Triangle `f` of the surface.
double TriangleArea(const MeshSurface& surface, size_t f) {
    const double* a = &surface.xyz[3 * size_t(surface.triangles[3 * f])];
    const double* b = &surface.xyz[3 * size_t(surface.triangles[3 * f + 1])];
    const double* c = &surface.xyz[3 * size_t(surface.triangles[3 * f + 2])];
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double w[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
    return 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}
}  // namespace

double SurfaceArea(const MeshSurface& surface) {
    double area = 0.0;
    for (size_t f = 0; f < surface.triangles.size() / 3; ++f) area += TriangleArea(surface, f);
    return area;
}

std::vector<WallSample> WallSamples(const Flow::FlowMesh& mesh) {
    std::vector<WallSample> walls;
    const size_t triCount = mesh.triangles.size() / 3;
    for (size_t t = 0; t < triCount; ++t) {
        if (t >= mesh.valid.size() || t >= mesh.thickness.size() || !mesh.valid[t]) continue;
        const double th = mesh.thickness[t];
        if (!(th > 0.0)) continue;
        double p[3][3];
        bool ok = true;
        for (int c = 0; c < 3; ++c) {
            const size_t v = mesh.triangles[3 * t + c];
            if (6 * v + 2 >= mesh.vertices.size()) {
                ok = false;
                break;
            }
            for (int k = 0; k < 3; ++k) p[c][k] = mesh.vertices[6 * v + k];
        }
        if (!ok) continue;
        const double u[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
        const double w[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
        const double cx = u[1] * w[2] - u[2] * w[1], cy = u[2] * w[0] - u[0] * w[2], cz = u[0] * w[1] - u[1] * w[0];
        const double area = 0.5 * std::sqrt(cx * cx + cy * cy + cz * cz);
        if (!(area > 0.0)) continue;
        WallSample sample;
        sample.thickness = th;
        sample.area = area;
        for (int k = 0; k < 3; ++k) sample.centre[k] = (p[0][k] + p[1][k] + p[2][k]) / 3.0;
        walls.push_back(sample);
    }
    return walls;
}

std::vector<std::pair<double, double>> WallProfile(const std::vector<WallSample>& walls) {
    std::vector<std::pair<double, double>> pairs;
    pairs.reserve(walls.size());
    for (const WallSample& w : walls) pairs.emplace_back(w.thickness, w.area);
    return pairs;
}

std::vector<std::pair<double, double>> WallProfile(const Flow::FlowMesh& mesh) { return WallProfile(WallSamples(mesh)); }

double AreaWeightedPercentile(const Flow::FlowMesh& mesh, double fraction) {
    std::vector<std::pair<double, double>> pairs = WallProfile(mesh);
    return WeightedQuantile(pairs, fraction);
}

Flow3DSizing SizeFlow3DElements(double t, double diagonal, int across, EdgeLengthMode mode, double typed,
                                bool graded, double feedChannel) {
    Flow3DSizing s;
    if (mode == EdgeLengthMode::Explicit) {
        s.edgeLength = typed;
    } else if (t > 0.0) {
        s.edgeLength = t / across;
    } else {
        s.edgeLength = diagonal / 40.0;
        s.note = kNoOpposingWallsNote;
    }
    s.envelope = std::min(s.edgeLength / 6.0, diagonal / 1000.0);
    if (t > 0.0) s.envelope = std::min(s.envelope, t / 20.0);
    if (graded && mode == EdgeLengthMode::Automatic && t > 0.0) {
        double coarse =
            std::min(kGradingGrowth * s.edgeLength, kCoarseEdgeFraction * diagonal * 3.0 / std::max(across, 1));
        // The size grows inward from a channel's wall: unbounded, a gate's or a sprue's core
        // holds two elements across and its pressure drop follows the mesh.
        if (feedChannel > 0.0) coarse = std::min(coarse, feedChannel / kFeedChannelAcross);
        const int gradedAcross = static_cast<int>(std::ceil(kGradedAcrossFactor * std::max(across, 1) - 1e-9));
        if (coarse > s.edgeLength * (1.0 + 1e-9)) {
            s.coarseEdge = coarse;
            s.gradedAcross = gradedAcross;
        }
    }
    return s;
}

double EstimateTetCount(double volume, double h) {
    if (!(h > 0.0)) return 0.0;
    return KXTET_TETS_PER_REGULAR_VOLUME * volume / (h * h * h / (6.0 * std::sqrt(2.0)));
}

namespace {

glm::dvec3 Point(const WallSample& w) { return {w.centre[0], w.centre[1], w.centre[2]}; }

// The hash of the grid cell of side `cell` that holds p, moved by (dx, dy, dz) cells.
long long CellKey(const glm::dvec3& p, double cell, int dx = 0, int dy = 0, int dz = 0) {
    const auto at = [cell](double x, int d) { return static_cast<long long>(std::floor(x / cell)) + d; };
    return (at(p.x, dx) * 73856093LL) ^ (at(p.y, dy) * 19349663LL) ^ (at(p.z, dz) * 83492791LL);
}

// As the mesher rounds its sizes: down to its size steps from `base`.
double OnSizeSteps(double size, double base) {
    const double step = KXTET_SIZE_STEP;
    return base * std::pow(step, std::floor(std::log(size / base) / std::log(step) + 1e-9));
}

// The surface edge at each wall: its own (t / across between h and the coarse bound), or less
// where a finer wall is near, as the mesher grows the edge along the surface.
std::vector<double> SurfaceEdges(const std::vector<WallSample>& walls, const Flow3DSizing& sizing) {
    const double h = sizing.edgeLength, coarse = sizing.coarseEdge, growth = KXTET_GRADED_GROWTH;
    std::vector<double> edge(walls.size());
    for (size_t i = 0; i < walls.size(); ++i)
        edge[i] = OnSizeSteps(std::clamp(walls[i].thickness / std::max(sizing.gradedAcross, 1), h, coarse), h);
    // A finer wall further away than this cannot lower an edge.
    const double reach = (coarse - h) / growth;
    if (!(reach > 0.0)) return edge;
    std::unordered_map<long long, std::vector<size_t>> grid;
    for (size_t i = 0; i < walls.size(); ++i)
        if (edge[i] < coarse) grid[CellKey(Point(walls[i]), reach)].push_back(i);
    const std::vector<double> own = edge;
    for (size_t i = 0; i < walls.size(); ++i) {
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dz = -1; dz <= 1; ++dz) {
                    const auto found = grid.find(CellKey(Point(walls[i]), reach, dx, dy, dz));
                    if (found == grid.end()) continue;
                    for (size_t j : found->second) {
                        const double d = std::hypot(walls[i].centre[0] - walls[j].centre[0],
                                                    walls[i].centre[1] - walls[j].centre[1],
                                                    walls[i].centre[2] - walls[j].centre[2]);
                        edge[i] = std::min(edge[i], own[j] + growth * d);
                    }
                }
    }
    for (double& e : edge) e = OnSizeSteps(e, h);
    return edge;
}

// Regular tets of edge e(x) = min(e0 + g x, coarse) in a column of unit area and `depth` under
// the surface: ∫ 6√2 / e(x)³ dx.
double ColumnTets(double e0, double coarse, double depth) {
    const double g = KXTET_GRADED_INWARD_GROWTH, k = 6.0 * std::sqrt(2.0);
    const double toCoarse = std::max(0.0, coarse - e0) / g;
    if (depth <= toCoarse) {
        const double e1 = e0 + g * depth;
        return k / (2.0 * g) * (1.0 / (e0 * e0) - 1.0 / (e1 * e1));
    }
    const double ramp = toCoarse > 0.0 ? k / (2.0 * g) * (1.0 / (e0 * e0) - 1.0 / (coarse * coarse)) : 0.0;
    return ramp + k * (depth - toCoarse) / (coarse * coarse * coarse);
}

// The mesher's curvature bound on a graded surface, per triangle of `surface` (0: none): the
// surface split into smooth patches at creases of 40 degrees or more; a curved patch takes the
// edge whose chord stays within the envelope ε over the curvature of its most curved 5 % (by
// area), and no more than its width; flat patches are not bound.
std::vector<double> CurvatureEdges(const MeshSurface& surface, const Flow3DSizing& sizing) {
    const size_t n = surface.triangles.size() / 3;
    std::vector<double> bound(n, 0.0);
    const double eps = sizing.envelope, coarse = sizing.coarseEdge;
    if (!(eps > 0.0) || n == 0) return bound;
    auto point = [&](uint32_t v) { return glm::dvec3(surface.xyz[3 * v], surface.xyz[3 * v + 1], surface.xyz[3 * v + 2]); };
    std::vector<glm::dvec3> twice(n);
    for (size_t f = 0; f < n; ++f) {
        const glm::dvec3 a = point(surface.triangles[3 * f]), b = point(surface.triangles[3 * f + 1]),
                         c = point(surface.triangles[3 * f + 2]);
        twice[f] = glm::cross(b - a, c - a);
    }
    std::unordered_map<uint64_t, std::vector<size_t>> edgeFaces;
    for (size_t f = 0; f < n; ++f)
        for (int k = 0; k < 3; ++k) {
            const uint64_t a = surface.triangles[3 * f + k], b = surface.triangles[3 * f + (k + 1) % 3];
            edgeFaces[std::min(a, b) << 32 | std::max(a, b)].push_back(f);
        }
    // Patches: faces joined across edges that are not creases.
    std::vector<size_t> parent(n);
    std::iota(parent.begin(), parent.end(), size_t(0));
    auto root = [&](size_t f) {
        while (parent[f] != f) f = parent[f] = parent[parent[f]];
        return f;
    };
    const double creaseCosine = std::cos(KXTET_FEATURE_ANGLE_DEG * M_PI / 180.0);
    struct Bend {
        size_t face;
        double curvature, weight;
    };
    std::vector<Bend> bends;
    std::vector<double> rim(n, 0.0);
    for (const auto& [key, faces] : edgeFaces) {
        const double length = glm::length(point(uint32_t(key >> 32)) - point(uint32_t(key & 0xffffffffu)));
        const double lf = faces.size() == 2 ? glm::length(twice[faces[0]]) : 0.0;
        const double lg = faces.size() == 2 ? glm::length(twice[faces[1]]) : 0.0;
        const double cosine = lf > 0.0 && lg > 0.0 ? glm::dot(twice[faces[0]], twice[faces[1]]) / (lf * lg) : -1.0;
        if (faces.size() != 2 || cosine < creaseCosine || !(length > 0.0)) {
            for (size_t f : faces) rim[f] += length;
            continue;
        }
        parent[root(faces[0])] = root(faces[1]);
        // As the mesher counts a faceted surface's turning: over the spacing across the edge, or
        // as the chord's sagitta within the envelope, whichever is larger.
        const double theta = std::acos(std::clamp(cosine, -1.0, 1.0)), apart = 0.5 * (lf + lg) / length;
        bends.push_back({faces[0], std::max(theta / apart, theta * theta / (2.0 * eps)), apart * length});
    }
    std::vector<double> area(n, 0.0), patchRim(n, 0.0);
    std::vector<glm::dvec3> normalSum(n, glm::dvec3(0.0));
    for (size_t f = 0; f < n; ++f) {
        area[root(f)] += 0.5 * glm::length(twice[f]);
        patchRim[root(f)] += rim[f];
        normalSum[root(f)] += twice[f];
    }
    // Flat: every corner within a hundredth of the envelope of the plane through its first.
    std::vector<char> flat(n, 1);
    std::vector<glm::dvec3> origin(n);
    std::vector<char> hasOrigin(n, 0);
    for (size_t f = 0; f < n; ++f) {
        const size_t p = root(f);
        const double len = glm::length(normalSum[p]);
        if (!(len > 0.0) || glm::dot(twice[f], normalSum[p]) < 0.0) {
            flat[p] = 0;
            continue;
        }
        for (int k = 0; k < 3; ++k) {
            const glm::dvec3 q = point(surface.triangles[3 * f + k]);
            if (!hasOrigin[p]) {
                origin[p] = q;
                hasOrigin[p] = 1;
            }
            if (std::abs(glm::dot(q - origin[p], normalSum[p] / len)) > 0.01 * eps) flat[p] = 0;
        }
    }
    std::unordered_map<size_t, std::vector<std::pair<double, double>>> curvature;
    for (const Bend& b : bends) curvature[root(b.face)].push_back({b.curvature, b.weight});
    std::unordered_map<size_t, double> patchEdge;
    for (auto& [p, samples] : curvature) {
        if (flat[p]) continue;
        const double k = WeightedQuantile(samples, 0.95);
        double e = coarse;
        if (k > 0.0) e = std::min(e, KXTET_CHORD_FIT * std::sqrt(8.0 * eps / k));
        if (patchRim[p] > 0.0) e = std::min(e, 2.0 * area[p] / patchRim[p]);
        e = std::max(e, std::max(coarse / 32.0, 2.0 * eps));
        patchEdge[p] = OnSizeSteps(e, coarse);
    }
    for (size_t f = 0; f < n; ++f) {
        const auto found = patchEdge.find(root(f));
        if (found != patchEdge.end()) bound[f] = found->second;
    }
    return bound;
}

// Each wall's surface edge no more than the curvature bound of the surface triangle nearest its
// centre.
void BoundByCurvature(const std::vector<WallSample>& walls, const MeshSurface& surface, const Flow3DSizing& sizing,
                      const std::vector<double>& bound, std::vector<double>& edges) {
    const double cell = std::max(sizing.coarseEdge, 1e-6);
    std::unordered_map<long long, std::vector<size_t>> grid;
    std::vector<glm::dvec3> centre(bound.size());
    for (size_t f = 0; f < bound.size(); ++f) {
        glm::dvec3 c(0.0);
        for (int k = 0; k < 3; ++k) {
            const uint32_t v = surface.triangles[3 * f + k];
            c += glm::dvec3(surface.xyz[3 * v], surface.xyz[3 * v + 1], surface.xyz[3 * v + 2]) / 3.0;
        }
        centre[f] = c;
        if (bound[f] > 0.0) grid[CellKey(c, cell)].push_back(f);
    }
    if (grid.empty()) return;
    for (size_t i = 0; i < walls.size(); ++i) {
        const glm::dvec3 p = Point(walls[i]);
        // Only a curved triangle within a cell can be the wall's own.
        double best = cell * cell, limit = 0.0;
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dz = -1; dz <= 1; ++dz) {
                    const auto found = grid.find(CellKey(p, cell, dx, dy, dz));
                    if (found == grid.end()) continue;
                    for (size_t f : found->second) {
                        const glm::dvec3 d = centre[f] - p;
                        const double d2 = glm::dot(d, d);
                        if (d2 < best) {
                            best = d2;
                            limit = bound[f];
                        }
                    }
                }
        if (limit > 0.0) edges[i] = std::min(edges[i], limit);
    }
}

}  // namespace

bool GradesSurface(const Flow3DSizing& sizing) {
    const double h = sizing.edgeLength;
    return h > 0.0 && sizing.coarseEdge > h && OnSizeSteps(sizing.coarseEdge, h) > h * (1.0 + 1e-9);
}

// The mesher's remeshed triangles are smaller than equilateral ones of their size: made against
// area over the equilateral triangle of each patch's size, on a uniformly meshed sphere 1.17,
// the screw's curved faces 1.25, the drilled block's 1.30, the machined box's 1.32, a plain
// block's flat faces 1.27.
constexpr double kRemeshedPerEquilateral = 1.25;

MeshSizeTerms MeshTetTerms(const std::vector<WallSample>& walls, double volume, const Flow3DSizing& sizing,
                           const MeshSurface* surface) {
    MeshSizeTerms terms;
    const double h = sizing.edgeLength;
    if (!(h > 0.0)) return terms;
    const bool graded = GradesSurface(sizing);
    // A wall of thickness t under area A holds A t / 2 (both its faces are measured); scaled to
    // the real volume, which the rays see only roughly. A long ray (along a rib, from a
    // plate's rim) runs mostly nearer other faces: no share is thicker than the median wall.
    std::vector<std::pair<double, double>> sorted = WallProfile(walls);
    const double median = WeightedQuantile(sorted, 0.5);
    // The surface no ray paired (corners, odd faces) is taken as the thin wall: the mesher
    // sizes its faces from their own rays, or from their finer neighbours.
    double sampled = 0.0;
    for (const WallSample& w : walls) sampled += w.area;
    const double unsampled = surface != nullptr ? std::max(0.0, SurfaceArea(*surface) - sampled) : 0.0;
    const double thin = WeightedQuantile(sorted, 0.05);
    double seen = 0.5 * std::min(thin, median) * unsampled;
    for (const WallSample& w : walls) seen += 0.5 * std::min(w.thickness, median) * w.area;
    if (!(seen > 0.0)) return terms;
    const double scale = volume / seen;
    std::vector<double> edges = graded ? SurfaceEdges(walls, sizing) : std::vector<double>(walls.size(), h);
    // Uniform, the mesher still sizes curved patches by their curvature, below h.
    Flow3DSizing bounds = sizing;
    if (!graded) bounds.coarseEdge = h;
    const std::vector<double> bound = surface != nullptr ? CurvatureEdges(*surface, bounds) : std::vector<double>();
    if (surface != nullptr) BoundByCurvature(walls, *surface, bounds, bound, edges);
    auto add = [&](double area, double thickness, double s) {
        const double depth = scale * 0.5 * std::min(thickness, median);
        terms.regularTets += graded || s < h ? area * ColumnTets(s, bounds.coarseEdge, depth)
                                             : area * depth / (s * s * s / (6.0 * std::sqrt(2.0)));
        terms.surfaceTriangles += area / (std::sqrt(3.0) / 4.0 * s * s);
    };
    for (size_t i = 0; i < walls.size(); ++i) add(walls[i].area, walls[i].thickness, edges[i]);
    if (unsampled > 0.0)
        add(unsampled, thin,
            graded ? OnSizeSteps(std::clamp(thin / std::max(sizing.gradedAcross, 1), h, sizing.coarseEdge), h) : h);
    if (!graded && surface != nullptr) {
        // Uniform, each triangle's own bound sizes the surface, wherever the walls were sampled.
        terms.surfaceTriangles = 0.0;
        for (size_t f = 0; f < bound.size(); ++f) {
            const double e = bound[f] > 0.0 ? std::min(h, bound[f]) : h;
            terms.surfaceTriangles += kRemeshedPerEquilateral * TriangleArea(*surface, f) / (std::sqrt(3.0) / 4.0 * e * e);
        }
    }
    return terms;
}

double EdgeAtThinWalls(const std::vector<double>& nodes, const std::vector<int32_t>& tets,
                       const std::vector<WallSample>& walls, double thinWall) {
    if (!(thinWall > 0.0)) return 0.0;
    std::unordered_map<long long, std::vector<glm::dvec3>> grid;
    for (const WallSample& w : walls)
        if (w.thickness <= thinWall) grid[CellKey(Point(w), thinWall)].push_back(Point(w));
    if (grid.empty()) return 0.0;
    const size_t nodeCount = nodes.size() / 3;
    auto at = [&](int32_t v) { return glm::dvec3(nodes[3 * size_t(v)], nodes[3 * size_t(v) + 1], nodes[3 * size_t(v) + 2]); };
    std::vector<char> near(nodeCount, 0);
    for (size_t v = 0; v < nodeCount; ++v) {
        const glm::dvec3 p = at(int32_t(v));
        for (int dx = -1; dx <= 1 && !near[v]; ++dx)
            for (int dy = -1; dy <= 1 && !near[v]; ++dy)
                for (int dz = -1; dz <= 1 && !near[v]; ++dz) {
                    const auto found = grid.find(CellKey(p, thinWall, dx, dy, dz));
                    if (found == grid.end()) continue;
                    for (const glm::dvec3& c : found->second)
                        if (glm::dot(p - c, p - c) <= thinWall * thinWall) {
                            near[v] = 1;
                            break;
                        }
                }
    }
    double sum = 0.0;
    size_t count = 0;
    for (size_t t = 0; t + 3 < tets.size(); t += 4) {
        const int32_t* n = &tets[t];
        if (std::any_of(n, n + 4, [&](int32_t v) { return v < 0 || size_t(v) >= nodeCount; })) continue;
        if (!std::any_of(n, n + 4, [&](int32_t v) { return near[size_t(v)] != 0; })) continue;
        for (const auto& e : kTetEdges) sum += glm::length(at(n[e[0]]) - at(n[e[1]]));
        count += 6;
    }
    return count > 0 ? sum / double(count) : 0.0;
}

double EstimateMeshTets(const std::vector<WallSample>& walls, double volume, const Flow3DSizing& sizing,
                        const MeshSurface* surface) {
    const MeshSizeTerms terms = MeshTetTerms(walls, volume, sizing, surface);
    if (!(terms.regularTets > 0.0)) return EstimateTetCount(volume, sizing.edgeLength);
    // A coarse bound within one size step of h leaves the surface at h, and TetGen's sizes
    // between them make about the uniform mesh's tets.
    if (!GradesSurface(sizing)) return KXTET_TETS_PER_REGULAR_VOLUME * terms.regularTets;
    return KXTET_GRADED_VOLUME_TETS * terms.regularTets + KXTET_GRADED_SURFACE_TETS * terms.surfaceTriangles;
}
