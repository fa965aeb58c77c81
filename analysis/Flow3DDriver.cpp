// The 3D flow driver: sizing, surface, mesh store, verdict and the Start action.
#include "analysis/Flow3DDriver.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>
#include <unordered_map>

#include "analysis/FormatText.h"
#include "analysis/PreviewState.h"
#include "analysis/SimViews.h"
#include "geometry/WeightedQuantile.h"
#include "flow3d/FillSolverProcess.h"
#include "tetmesher/kxtetmesh.h"

namespace {

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

}  // namespace

std::string FormatCount(double x) {
    if (x >= 1000000.0) return FormatText("%.1fM", x / 1000000.0);
    if (x >= 10000.0) return FormatText("%.0fk", x / 1000.0);
    return FormatText("%.0f", x);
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

int ElementsAcrossWall(int selection) {
    static const int kAcross[4] = {2, 3, 4, 6};
    return kAcross[std::clamp(selection, 0, 3)];
}

EdgeLengthMode ParseEdgeLengthText(const std::string& text, double& value) {
    value = 0.0;
    std::string t = Trim(text);
    std::string lower = t;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (t.empty() || lower == "auto") return EdgeLengthMode::Automatic;
    // A non-finite number would pass "greater than 0" and reach the mesher.
    const double v = ParseNumberOr(t, std::numeric_limits<double>::quiet_NaN());
    if (!std::isfinite(v) || !(v > 0.0)) return EdgeLengthMode::Invalid;
    value = v;
    return EdgeLengthMode::Explicit;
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

double NarrowestFeedChannel(const FeedNetwork& network) {
    double narrowest = 0.0;
    for (const FeedEdge& e : network.edges) {
        if (!e.IsFlowEdge()) continue;
        const double d = 2.0 * ChannelSectionRadius(e.section);
        if (d > 0.0 && (narrowest == 0.0 || d < narrowest)) narrowest = d;
    }
    return narrowest;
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
                      std::vector<double>& edges) {
    const std::vector<double> bound = CurvatureEdges(surface, sizing);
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

MeshSizeTerms MeshTetTerms(const std::vector<WallSample>& walls, double volume, const Flow3DSizing& sizing,
                           const MeshSurface* surface) {
    MeshSizeTerms terms;
    const double h = sizing.edgeLength;
    if (!(h > 0.0)) return terms;
    const bool graded = sizing.coarseEdge > h;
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
    if (graded && surface != nullptr) BoundByCurvature(walls, *surface, sizing, edges);
    auto add = [&](double area, double thickness, double s) {
        const double depth = scale * 0.5 * std::min(thickness, median);
        terms.regularTets += graded ? area * ColumnTets(s, sizing.coarseEdge, depth)
                                    : area * depth / (s * s * s / (6.0 * std::sqrt(2.0)));
        terms.surfaceTriangles += area / (std::sqrt(3.0) / 4.0 * s * s);
    };
    for (size_t i = 0; i < walls.size(); ++i) add(walls[i].area, walls[i].thickness, edges[i]);
    if (unsampled > 0.0)
        add(unsampled, thin,
            graded ? OnSizeSteps(std::clamp(thin / std::max(sizing.gradedAcross, 1), h, sizing.coarseEdge), h) : h);
    return terms;
}

double EstimateMeshTets(const std::vector<WallSample>& walls, double volume, const Flow3DSizing& sizing,
                        const MeshSurface* surface) {
    const MeshSizeTerms terms = MeshTetTerms(walls, volume, sizing, surface);
    if (!(terms.regularTets > 0.0)) return EstimateTetCount(volume, sizing.edgeLength);
    if (!(sizing.coarseEdge > sizing.edgeLength)) return KXTET_TETS_PER_REGULAR_VOLUME * terms.regularTets;
    return KXTET_GRADED_VOLUME_TETS * terms.regularTets + KXTET_GRADED_SURFACE_TETS * terms.surfaceTriangles;
}

double RankSpeedup(int ranks, double tets) {
    // Amdahl's law over the part of the work that does not split (PETSc's set-up, the gathers
    // after each solve): measured, a tenth on the 193k-tet plate (1.8, 3.2 and 4.2 times faster
    // on 2, 4 and 8 ranks) and three tenths on the 49k plate (1.5 and 2.2 on 2 and 4).
    const double serial = std::min(1.0, 0.1 * std::pow(193392.0 / std::max(tets, 1.0), 0.8));
    return 1.0 / (serial + (1.0 - serial) / std::max(ranks, 1));
}

double EstimateCoolingSeconds(double thickness, const Flow3D::FillSetup::Thermal& thermal, double ejectionTemperature,
                              double roundness) {
    const double melt = thermal.meltTemperature - 273.15, wall = thermal.wallTemperature - 273.15;
    if (!(thickness > 0.0) || !(melt > ejectionTemperature)) return 0.0;
    if (!(ejectionTemperature > wall)) return std::numeric_limits<double>::infinity();
    // mm²/s.
    const double diffusivity = thermal.conductivity / thermal.volumetricHeatCapacity * 1e6;
    if (!(diffusivity > 0.0)) return 0.0;
    const double ratio = (melt - wall) / (ejectionTemperature - wall);
    // The centre of a slab of thickness s: s² / (π² α) ln(4/π θ); of a bar of radius R:
    // R² / (j0² α) ln(1.602 θ), j0 = 2.4048 the first zero of the Bessel function J0.
    const double slab = thickness * thickness / (M_PI * M_PI * diffusivity) * std::log(4.0 / M_PI * ratio);
    const double r = 0.5 * thickness, j0 = 2.4048;
    const double bar = r * r / (j0 * j0 * diffusivity) * std::log(1.602 * ratio);
    const double k = std::clamp(roundness, 0.0, 1.0);
    return (1.0 - k) * slab + k * bar;
}

double Roundness(double volume, double area, double wall) {
    if (!(volume > 0.0) || !(area > 0.0) || !(wall > 0.0)) return 0.0;
    return std::clamp(2.0 - 2.0 * (2.0 * volume / area) / wall, 0.0, 1.0);
}

double SurfaceArea(const MeshSurface& surface) {
    double area = 0.0;
    for (size_t t = 0; t + 2 < surface.triangles.size(); t += 3) {
        const double* a = &surface.xyz[3 * size_t(surface.triangles[t])];
        const double* b = &surface.xyz[3 * size_t(surface.triangles[t + 1])];
        const double* c = &surface.xyz[3 * size_t(surface.triangles[t + 2])];
        const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const double w[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        const double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
        area += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    }
    return area;
}

double PlatePackSeconds() {
    // Generic Polypropylene at 230 °C in P20 steel at 40 °C: the melt meets a 51 °C wall.
    Flow3D::FillSetup::Thermal plate;
    plate.meltTemperature = 230.0 + 273.15;
    plate.wallTemperature = 51.0 + 273.15;
    plate.conductivity = 0.18;
    plate.volumetricHeatCapacity = 2.2e6;
    return EstimateCoolingSeconds(2.0, plate, 95.0);
}

double PackSteps(double seconds, const Flow3D::FillSetup::Pack& pack) {
    if (!(seconds > 0.0)) return 0.0;
    const double first = std::max(1e-4, pack.initialStep), largest = std::max(first, pack.maxStep);
    const double growth = 1.25;
    const double rampSteps = std::ceil(std::log(largest / first) / std::log(growth));
    const double rampSeconds = first * (std::pow(growth, rampSteps) - 1.0) / (growth - 1.0);
    if (seconds <= 2.0 * rampSeconds) return 2.0 * rampSteps * seconds / (2.0 * rampSeconds);
    return 2.0 * rampSteps + (seconds - 2.0 * rampSeconds) / largest;
}

double EstimateFlow3DSeconds(double tets, int ranks, double packSeconds) {
    if (!(tets > 0.0)) return 0.0;
    // Measured: the 193k-tet plate fills in 137 s and packs and cools in 124 s on one rank, the
    // 49k plate in 51 s all told. A packing step solves the whole mesh; a fill step the part
    // filled so far, about 0.45 of a packing step on average over the fill.
    const Flow3D::FillSetup::Pack pack;
    const double fillSteps = 0.45 * Flow3D::FillSetup().stepsPerFill;
    const double steps = fillSteps + PackSteps(std::min(packSeconds, pack.maxCoolTime), pack);
    const double plateSteps = fillSteps + PackSteps(PlatePackSeconds(), pack);
    return 261.0 * std::pow(tets / 193392.0, 1.19) / RankSpeedup(ranks, tets) * steps / plateSteps;
}

bool AskBeforeMeshing(double tets, double seconds) { return tets > kLargeMeshCount || seconds > kLongRunSeconds; }

std::string DurationWords(double seconds) {
    if (seconds < 90.0) return FormatText("%.0f seconds", seconds);
    if (seconds < 90.0 * 60.0) return FormatText("%.0f minutes", seconds / 60.0);
    return FormatText("%.1f hours", seconds / 3600.0);
}

std::string LargeMeshQuestion(double count, double h, bool automatic, int across, double t, double seconds, int ranks,
                              double coarse) {
    std::string text = "This will make roughly " + FormatCount(count) + " elements (" + FormatText("%.3g", h) +
                       (coarse > h ? FormatText(" to %.3g", coarse) : std::string()) + " mm edges";
    if (automatic && t > 0.0) {
        char buf[96];
        std::snprintf(buf, sizeof buf, ", %d across a %.3g mm wall", across, t);
        text += buf;
    }
    text += ").";
    if (seconds > 0.0)
        text += "\n\nThe fill, packing and cooling would take about " + DurationWords(seconds) + " on " +
                (ranks > 1 ? FormatText("%d cores", ranks) : std::string("one core")) + ".";
    text +=
        "\n\nA mesh this size can take many minutes and several GB of memory, and the fill longer still. A coarser "
        "density or a larger edge length is quicker.\n\nMesh anyway?";
    return text;
}

int Flow3DMeshVerdict(const VolumeMesh& mesh) {
    const TetMeshQuality& q = mesh.quality;
    const double dV = mesh.surfaceVolume > 0.0 ? std::abs(q.volume / mesh.surfaceVolume - 1.0) : 0.0;
    const double s = q.tetCount > 0 ? double(q.sliverCount) / double(q.tetCount) : 0.0;
    bool fallback = false;
    for (const BoundaryRegion& r : mesh.boundaryTags.regions) fallback = fallback || r.fallback;
    if (q.invertedCount > 0 || dV > 0.05) return 2;
    if (s > 0.001 || dV > 0.02 || fallback) return 1;
    return 0;
}

Flow3DStatus FilledStatus(const Fill3DResult& r, int verdict, double ejectTime, size_t tetCount) {
    Flow3DStatus st;
    if (r.shortShot) {
        st.text = r.flowStopped ? "SHORT SHOT (FROZE OFF)" : "SHORT SHOT";
        st.colour = kFlow3DFail;
    } else if (r.pressureLimited) {
        st.text = "FILLED (PRESSURE LIMITED)";
        st.colour = kFlow3DWarn;
    } else if (verdict != 0) {
        st.text = "FILLED (CHECK MESH)";
        st.colour = verdict == 2 ? kFlow3DFail : kFlow3DWarn;
    } else {
        st.text = "FILLED";
        st.colour = kFlow3DPass;
    }
    char buf[128];
    std::snprintf(buf, sizeof buf, "\n%.2f s, %.1f MPa", r.fillDuration, r.peakInletPressure);
    st.text += buf;
    if (r.packed) {
        st.text += "\n" + (ejectTime >= 0.0 ? FormatText("EJECT %.1f s", ejectTime) : std::string("NOT EJECTABLE")) +
                   FormatText(", %.1f%% SHRINK", r.shrinkageMean);
        if (!r.ejectable && st.colour == kFlow3DPass) st.colour = kFlow3DWarn;
    } else {
        st.text += "\n" + FormatCount(double(tetCount)) + " ELEMENTS";
    }
    return st;
}

std::string CancelledStatus(const Fill3DResult& r) {
    return r.packMessage == kCancelledWhilePacking ? "PACKING CANCELLED" : "FILL CANCELLED";
}

double ContactWallTemperature(const TestMaterial& melt, const TestMouldMaterial& mould, double meltC, double mouldC) {
    const double em = std::sqrt(std::max(0.0, melt.melt_conductivity * melt.melt_density * melt.melt_specific_heat));
    const double ew = SqrtProduct3(mould);
    if (!(ew + em > 0.0)) return mouldC;
    return (ew * mouldC + em * meltC) / (ew + em);
}

// ---------------------------------------------------------------- surface and thin wall

bool BuildMeshSurface(const PreviewState& state, bool fullShot, MeshSurface& surface, double& volume,
                      std::string& error) {
    surface = MeshSurface();
    volume = 0.0;
    error.clear();
    if (fullShot) {
        const TriMesh& shot = state.shotMesh;
        if (!state.hasShot || shot.vertexData.empty() || shot.indices.empty()) {
            error = "There is no shot to mesh. Generate the mould first.";
            return false;
        }
        surface = WeldSurfaceMesh(shot.vertexData.data(), shot.vertexData.size() / 6, 6, shot.indices.data(),
                                  shot.indices.size());
        volume = std::abs(ClosedSurfaceVolume(surface));
    } else {
        for (const MouldedPart& part : state.parts) {
            if (part.vertices.size() < 9 || part.triangles.size() < 3) continue;
            const MeshSurface ps = WeldSurfaceMesh(part.vertices.data(), part.vertices.size() / 3, 3,
                                                   part.triangles.data(), part.triangles.size());
            if (ps.triangles.size() < 12) continue;
            const uint32_t offset = static_cast<uint32_t>(surface.xyz.size() / 3);
            surface.xyz.insert(surface.xyz.end(), ps.xyz.begin(), ps.xyz.end());
            for (uint32_t i : ps.triangles) surface.triangles.push_back(i + offset);
            volume += std::abs(ClosedSurfaceVolume(ps));
        }
        if (surface.triangles.size() < 12) {
            error = state.parts.empty()
                        ? "There are no part cavities to mesh. Generate the mould first (or tick \"Simulate full "
                          "shot volume\" to mesh the shot)."
                        : "The part surfaces are empty.";
            surface = MeshSurface();
            volume = 0.0;
            return false;
        }
    }
    if (surface.triangles.size() < 12) {
        error = "The shot surface is empty.";
        return false;
    }
    return true;
}

namespace {

// The thin wall (5 % of the area) and the median of one measurement, which is kept.
void KeepWalls(std::vector<WallSample> walls, double& thin, double& median, std::vector<WallSample>& kept) {
    std::vector<std::pair<double, double>> profile = WallProfile(walls);
    thin = WeightedQuantile(profile, 0.05);
    median = WeightedQuantile(profile, 0.5);
    kept = std::move(walls);
}

// Both percentiles of one measurement of the mode's walls, into the two caches.
void MeasureWalls(PreviewState& state, bool fullShot) {
    double& entry = state.thinWallCache[fullShot ? 1 : 0];
    double& median = state.medianWallCache[fullShot ? 1 : 0];
    entry = 0.0;
    median = 0.0;
    state.wallProfile[fullShot ? 1 : 0].clear();
    if (fullShot) {
        if (EnsureShotFlowMesh(state)) KeepWalls(WallSamples(state.shotFlowMesh), entry, median, state.wallProfile[1]);
        return;
    }
    // A soup with flat normals: the walls of each part face out whatever the welding.
    std::vector<float> vertices;
    std::vector<uint32_t> triangles;
    for (const MouldedPart& part : state.parts) {
        const size_t nv = part.vertices.size() / 3;
        for (size_t t = 0; t + 2 < part.triangles.size(); t += 3) {
            const uint32_t ia = part.triangles[t], ib = part.triangles[t + 1], ic = part.triangles[t + 2];
            if (std::max({ia, ib, ic}) >= nv) continue;
            const float* a = &part.vertices[3 * ia];
            const float* b = &part.vertices[3 * ib];
            const float* c = &part.vertices[3 * ic];
            const double u[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
            const double w[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
            const double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
            const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            if (!(len > 0.0)) continue;
            for (const float* p : {a, b, c}) {
                triangles.push_back(static_cast<uint32_t>(vertices.size() / 6));
                vertices.insert(vertices.end(), {p[0], p[1], p[2], float(n[0] / len), float(n[1] / len),
                                                 float(n[2] / len)});
            }
        }
    }
    if (triangles.empty()) return;
    Flow::FlowMeshParams params;
    params.rayOffset = 0.001f;
    params.oppositeCosine = 0.35f;
    params.maxThickness = 0.0f;
    params.minThickness = 0.0001f;
    Flow::FlowMesh mesh;
    if (Flow::BuildFlowMesh(vertices, triangles, params, mesh, nullptr))
        KeepWalls(WallSamples(mesh), entry, median, state.wallProfile[0]);
}

}  // namespace

double GetThinWallThickness(PreviewState& state, bool fullShot) {
    const double entry = state.thinWallCache[fullShot ? 1 : 0];
    if (entry >= 0.0) return entry;
    MeasureWalls(state, fullShot);
    return state.thinWallCache[fullShot ? 1 : 0];
}

double GetMedianWallThickness(PreviewState& state, bool fullShot) {
    const double entry = state.medianWallCache[fullShot ? 1 : 0];
    if (entry >= 0.0) return entry;
    // Measured again with the thin wall: both come out of the one flow mesh.
    const double thin = state.thinWallCache[fullShot ? 1 : 0];
    MeasureWalls(state, fullShot);
    if (thin >= 0.0) state.thinWallCache[fullShot ? 1 : 0] = thin;
    return state.medianWallCache[fullShot ? 1 : 0];
}

void StoreVolumeMesh(PreviewState& state, const MeshJobResult& job, bool fullShot, double edgeLength, double envelope,
                     double thinWall, double surfaceVolume, size_t surfaceTriangles, double mesherSeconds,
                     double totalSeconds) {
    state.volumeMesh = VolumeMesh();
    state.flow3dResult = Fill3DResult();
    state.flow3dResultValid = false;
    VolumeMesh& m = state.volumeMesh;
    m.nodes = job.xyz;
    m.tets = job.tets;
    m.quality = TetMeshQualityReport(m.nodes, m.tets);
    m.tetMinDihedral = TetMinDihedralAngles(m);
    m.neighbours = TetNeighbours(m);
    m.fullShot = fullShot;
    m.edgeLength = edgeLength;
    m.envelope = envelope;
    m.thinWall = thinWall;
    m.surfaceVolume = surfaceVolume;
    m.surfaceTriangles = surfaceTriangles;
    m.mesherSeconds = mesherSeconds;
    m.totalSeconds = totalSeconds;
    m.boundsMin = {1e300, 1e300, 1e300};
    m.boundsMax = {-1e300, -1e300, -1e300};
    for (size_t i = 0; i + 2 < m.nodes.size(); i += 3) {
        for (int k = 0; k < 3; ++k) {
            m.boundsMin[k] = std::min(m.boundsMin[k], m.nodes[i + k]);
            m.boundsMax[k] = std::max(m.boundsMax[k], m.nodes[i + k]);
        }
    }
}

int LongestMeshAxis(const VolumeMesh& m) {
    int best = 0;
    for (int k = 1; k < 3; ++k) {
        if (m.boundsMax[k] - m.boundsMin[k] > m.boundsMax[best] - m.boundsMin[best]) best = k;
    }
    return best + 1;
}

// ---------------------------------------------------------------- mesher port

MeshWorkerResult WorkerMesherPort::Mesh(const MeshSurface& surface, const MeshJobParams& params,
                                        const std::string& title, AnalysisPrompts& prompts) {
    MeshWorkerLaunch l = launch;
    const auto outer = launch.pulse;
    l.pulse = [&prompts, outer](const std::string& message) {
        const bool goOn = prompts.Pulse(message);
        return outer ? outer(message) && goOn : goOn;
    };
    prompts.BeginProgress(title, kMeshingMessage, 100);
    MeshWorkerResult r = RunMeshWorker(surface, params, l);
    prompts.EndProgress();
    return r;
}

// ---------------------------------------------------------------- status and driver

void SetFlow3DStatus(PreviewState& state, const std::string& text, ReportColour colour) {
    std::string line;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n')
            line += ", ";
        else
            line += text[i];
    }
    state.StoreReport(static_cast<int>(ReportSlot::Flow3D), BuildFlow3DReport(state, line, colour));
}

Flow3DResolvedInputs ResolveFlow3DInputs(const Flow3DCardInputs& card, const InjectionInputs& injection,
                                         const MouldInputs& mould) {
    const TestMaterial& m = injection.material;
    Flow3DResolvedInputs in;
    in.fillTime = std::max(ParseNumberOr(card.fillTime, 1.0), 0.01);
    in.meltTemp = ParseNumberOr(card.meltTemp, m.melt_temp);
    if (in.meltTemp < m.melt_temp_min) in.meltTemp = m.melt_temp_min;
    if (in.meltTemp > m.melt_temp_max) in.meltTemp = m.melt_temp_max;
    in.pressureLimit = std::clamp(ParseNumberOr(card.pressure, 150.0), 1.0, 1000.0);
    in.mouldTemp = std::clamp(ParseNumberOr(card.mouldTemp, m.mould_temp), 10.0, 200.0);
    const bool thermal = card.thermal;
    const bool pack = thermal && card.pack;
    in.pack.enabled = pack;
    in.pack.packFraction = std::clamp(ParseNumberOr(card.packPressure, 80.0), 5.0, 150.0) / 100.0;
    in.pack.holdTime = std::clamp(ParseNumberOr(card.holdTime, 0.0), 0.0, 120.0);
    in.pack.tait = m.pvt;
    in.pack.ejectionTemperature = m.ejection_temp;
    in.thermal = Flow3D::FillSetup::Thermal();
    in.thermal.enabled = thermal;
    if (thermal) {
        in.thermal.crossWlf = m.viscosity;
        in.thermal.meltTemperature = in.meltTemp + 273.15;
        in.thermal.wallTemperature = ContactWallTemperature(m, mould.material, in.meltTemp, in.mouldTemp) + 273.15;
        in.thermal.noFlowTemperature = m.no_flow_temp + 273.15;
        in.thermal.volumetricHeatCapacity = m.melt_density * m.melt_specific_heat;
        in.thermal.conductivity = m.melt_conductivity;
    }
    return in;
}

// Unchanged when no node lies inside a part.
void RefineEjectTimeToParts(PreviewState& state) {
    std::unique_ptr<FeedSurfaceIndex> index;
    NewFeedSurfaceIndex(index);
    BuildFeedSurfaceFromParts(*index, state.parts);
    if (index->built && !index->triangles.empty()) {
        const VolumeMesh& m = state.volumeMesh;
        const std::vector<float>& times = state.flow3dResult.ejectionTimes;
        bool inside = false, negative = false;
        double largest = -1.0;
        for (size_t k = 0; k < m.NodeCount() && k < times.size(); ++k) {
            const glm::dvec3 p(m.nodes[3 * k], m.nodes[3 * k + 1], m.nodes[3 * k + 2]);
            if (!IsPointInsideMesh(*index, p)) continue;
            inside = true;
            if (times[k] < 0.0f) {
                negative = true;
                break;
            }
            largest = std::max(largest, double(times[k]));
        }
        if (negative)
            state.flow3d.ejectTime = -1.0;
        else if (inside)
            state.flow3d.ejectTime = largest;
    }
    DeleteFeedSurfaceIndex(index);
}

Flow3DOutcome RunFlow3DAnalysis(PreviewState& state, const Flow3DCardInputs& card, const InjectionInputs& injection,
                                const MouldInputs& mould, const Flow3DDriverPorts& ports) {
    AnalysisPrompts& prompts = *ports.prompts;
    Flow3DOutcome out;
    auto status = [&](const std::string& text, ReportColour colour, bool report) {
        out.statusText = text;
        out.statusColour = colour;
        if (report) SetFlow3DStatus(state, text, colour);
        if (ports.onStatus) ports.onStatus(text, colour);
    };
    const bool fullShot = card.fullShot;
    const Flow3DResolvedInputs in = ResolveFlow3DInputs(card, injection, mould);

    MeshSurface surface;
    double volume = 0.0;
    std::string error;
    bool built = false;
    {
        BusyScope busy(prompts);
        built = BuildMeshSurface(state, fullShot, surface, volume, error);
    }
    if (!built) {
        prompts.Message(AnalysisIcon::Information, kFlow3DTitle, error);
        return out;
    }
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (size_t i = 0; i + 2 < surface.xyz.size(); i += 3) {
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], surface.xyz[i + k]);
            hi[k] = std::max(hi[k], surface.xyz[i + k]);
        }
    }
    const double D = std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                               (hi[2] - lo[2]) * (hi[2] - lo[2]));
    out.diagonal = D;
    if (!(D > 0.0)) {
        prompts.Message(AnalysisIcon::Warning, kFlow3DTitle, "The surface to mesh has no extent.");
        return out;
    }
    double t = 0.0, median = 0.0;
    {
        BusyScope busy(prompts);
        t = GetThinWallThickness(state, fullShot);
        median = GetMedianWallThickness(state, fullShot);
    }
    out.thinWall = t;
    const int n = ElementsAcrossWall(card.density);
    double typed = 0.0;
    const EdgeLengthMode mode = ParseEdgeLengthText(card.edgeLength, typed);
    if (mode == EdgeLengthMode::Invalid) {
        prompts.Message(AnalysisIcon::Warning, kFlow3DTitle, kEdgeLengthError);
        return out;
    }
    const double channel = fullShot && state.hasFeedNetwork ? NarrowestFeedChannel(state.feedNetwork) : 0.0;
    const Flow3DSizing sizing = SizeFlow3DElements(t, D, n, mode, typed, card.gradedSize, channel);
    out.sizing = sizing;
    const double h = sizing.edgeLength, eps = sizing.envelope;

    VolumeMesh& mesh = state.volumeMesh;
    const bool reuse = mesh.IsValid() && mesh.fullShot == fullShot && std::abs(mesh.edgeLength - h) <= 1e-9 * h &&
                       std::abs(mesh.envelope - eps) <= 1e-9 * eps &&
                       std::abs(mesh.coarseEdge - sizing.coarseEdge) <= 1e-9 * h;
    if (reuse) {
        out.meshReused = true;
    } else {
        if (h > 0.0) {
            const double N = EstimateMeshTets(state.wallProfile[fullShot ? 1 : 0], volume, sizing, &surface);
            const int ranks = Flow3D::FindMpiexec({}).empty() ? 1 : Flow3D::FillSolverRanks(0, size_t(N));
            const double packSeconds =
                in.pack.enabled ? EstimateCoolingSeconds(median, in.thermal, in.pack.ejectionTemperature,
                                                         Roundness(volume, SurfaceArea(surface), median))
                                : 0.0;
            const double seconds = EstimateFlow3DSeconds(N, ranks, packSeconds);
            if (AskBeforeMeshing(N, seconds) &&
                !prompts.Ask(kFlow3DTitle,
                             LargeMeshQuestion(N, h, mode == EdgeLengthMode::Automatic, n, t, seconds, ranks,
                                               sizing.coarseEdge)))
                return out;
        }
        MeshJobParams params;
        params.targetEdgeLength = h;
        params.envelope = eps;
        params.stopEnergy = 10.0;
        params.maxPasses = 80;
        params.threads = 0;
        params.coarsen = 0;
        params.coarseEdgeLength = sizing.coarseEdge;
        params.elementsAcross = sizing.gradedAcross;
        const MeshWorkerResult r = ports.mesher->Mesh(surface, params, kFlow3DTitle, prompts);
        if (r.status == MeshWorkerStatus::Cancelled) return out;
        if (r.status != MeshWorkerStatus::Ok) {
            // The slot's empty report: Details must not show an older fill under a failed row.
            out.kind = Flow3DOutcome::Kind::MeshFailed;
            AnalysisReport failed = EmptySlotReport(ReportSlot::Flow3D);
            failed.title = kFlow3DTitle;
            failed.status = "MESH FAILED";
            failed.statusColour = kFlow3DFail;
            state.StoreReport(static_cast<int>(ReportSlot::Flow3D), failed);
            status("MESH FAILED", kFlow3DFail, false);
            prompts.Message(AnalysisIcon::Error, kFlow3DTitle, r.message.empty() ? "Meshing failed." : r.message);
            return out;
        }
        StoreVolumeMesh(state, r.job, fullShot, h, eps, t, volume, surface.triangles.size() / 3, r.job.seconds,
                        r.totalSeconds);
        mesh.note = sizing.note;
        mesh.coarseEdge = sizing.coarseEdge;
        out.meshStored = true;
        if (ports.onMeshStored) ports.onMeshStored();
    }
    if (!mesh.boundaryTags.IsTagged()) {
        BusyScope busy(prompts);
        TagVolumeBoundary(state);
    }

    int inlets = 0;
    for (const BoundaryRegion& r : mesh.boundaryTags.regions)
        if (r.kind == static_cast<uint8_t>(BoundaryTag::Inlet)) ++inlets;
    out.meshVerdict = Flow3DMeshVerdict(mesh);
    const std::string elements = FormatCount(double(mesh.quality.tetCount)) + " ELEMENTS";

    if (inlets == 0) {
        state.flow3dResult = Fill3DResult();
        state.flow3dResultValid = false;
        out.kind = Flow3DOutcome::Kind::NoInlet;
        status("NO INLET\n" + elements, kFlow3DFail, true);
        out.boundaryColouring = true;
        out.simView = kSimView3DMesh;
        out.runComplete = true;
        return out;
    }

    state.flow3d.materialName = injection.name;
    state.flow3d.meltTemp = in.meltTemp;
    state.flow3d.fillTime = in.fillTime;
    state.flow3d.pressureLimit = in.pressureLimit;
    state.flow3d.shearLimit = injection.material.max_shear_rate;
    state.flow3d.mouldTemp = in.mouldTemp;
    const bool ran = RunFill3D(state, injection.material.viscosity, in.thermal, in.pack, in.fillTime, in.meltTemp,
                               in.pressureLimit, kFlow3DTitle, prompts, ports.solve, ports.pollMs);
    if (state.flow3dResult.cancelled) {
        // The fill result and its views are gone: the row must not keep an older verdict.
        out.kind = Flow3DOutcome::Kind::Cancelled;
        status(CancelledStatus(state.flow3dResult) + "\n" + elements, kFlow3DWarn, true);
        return out;
    }
    if (!ran) {
        out.kind = Flow3DOutcome::Kind::FillFailed;
        status("FILL FAILED\n" + elements, kFlow3DFail, true);
        prompts.Message(AnalysisIcon::Error, kFlow3DTitle, "The 3D fill didn't run:\n\n" + state.flow3dResult.message);
        return out;
    }
    state.flow3d.ejectTime = -1.0;
    if (state.flow3dResult.packed) {
        state.flow3d.ejectTime = state.flow3dResult.ejectionTime;
        if (fullShot && !state.parts.empty()) RefineEjectTimeToParts(state);
    }
    const Flow3DStatus st =
        FilledStatus(state.flow3dResult, out.meshVerdict, state.flow3d.ejectTime, mesh.quality.tetCount);
    out.kind = Flow3DOutcome::Kind::Filled;
    status(st.text, st.colour, true);
    out.simView = kSimView3DFillTime;
    out.runComplete = true;
    return out;
}
