// kxtetmesh: the C entries over TetGen. TetGen is reached from this file only.
//
// The surface is first repaired within the envelope and remeshed to the target edge
// (SurfaceRepairCgal.cpp), so the tets follow the target edge and not the input's
// triangulation; TetGen then fills it under a quality bound, with voids as holes.
//
// TetGen 1.5.0 reports a failure by freeing its pools and throwing an int; unwinding
// then frees the same pools again and the process dies (self-intersecting input is
// enough). So the meshing runs in a forked child that streams its result back through
// a pipe. A child that a signal ends is a crash: the caller dies of the same signal.
#include "tetmesher/kxtetmesh.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include <fcntl.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <tetgen.h>

#include "tetmesher/SurfaceRepair.h"

namespace {

constexpr int kDefaultMaxPasses = 80;
// Radius-edge bound of TetGen's quality refinement; sqrt(2) is its tightest reliable bound.
constexpr double kRadiusEdgeBound = 1.414;
// Smallest dihedral angle TetGen's refinement aims for, degrees (measured: 15 keeps the
// first percentile of tet angles above 15 degrees on the benchmark set).
constexpr double kMinDihedralDeg = 15.0;
// TetGen's optimisation works on tets with a dihedral angle above this (measured on the
// drilled block: 165 left a 9.8 degree minimum and a first percentile of 17.7, 130 gave
// 14.8 and 23.1 with 4 % fewer tets; 120 gained little more).
constexpr double kOptimiseAboveDeg = 130.0;
// Boundary faces whose normals agree this closely are one plane.
constexpr double kPlanarCosine = 1.0 - 1e-10;
// Circumradius of a regular tet over its edge: the graded sizing's bound at a point is the
// circumradius of a regular tet of the local edge there.
const double kCircumradiusPerEdge = std::sqrt(6.0) / 4.0;
// Tets with a dihedral angle below this get their inner corners moved (measured: 16
// lifts the first percentile above 17 degrees on the drilled block and the sphere, 12
// left it at 16.5).
constexpr double kSliverBoundDeg = 16.0;
// A boundary cap is taken out when that moves the boundary by at most this fraction
// of the envelope.
constexpr double kPeelFraction = 0.25;
// Corners of tets still below this after the plain moves search further, in this many
// steps.
constexpr double kSearchBoundDeg = 12.0;
// Of the envelope: how far a boundary corner's faces may move when it slides along the
// boundary where it bends.
constexpr double kSlideFraction = 0.1;
constexpr int kSearchSteps = 16;
// The target edge never drops below this fraction of the bounding-box diagonal.
constexpr double kMinEdgeFraction = 1e-4;
// More tets than this would exhaust the worker's memory and the solver after it.
constexpr double kMaxExpectedTets = 8.0e6;

void SetMessage(TetMeshResult* result, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(result->message, sizeof(result->message), format, args);
    va_end(args);
}

void ReleaseArrays(TetMeshResult* result) {
    std::free(result->vertices);
    std::free(result->tets);
    result->vertices = nullptr;
    result->tets = nullptr;
    result->vertexCount = 0;
    result->tetCount = 0;
}

// maxPasses counts optimisation iterations; TetGen's -O level runs 0..10 rounds of
// flips and smoothing, so eight passes make one level (80 -> 10).
int OptimisationLevel(int maxPasses) {
    const int passes = maxPasses > 0 ? maxPasses : kDefaultMaxPasses;
    // Rounded up without adding first: INT_MAX passes must not overflow.
    return std::clamp(passes / 8 + (passes % 8 != 0 ? 1 : 0), 1, 10);
}

double RegularTetVolume(double edge) { return edge * edge * edge / (6.0 * std::sqrt(2.0)); }

// Enclosed volume of a triangle soup by the divergence theorem, ignoring its winding sign.
double SoupVolume(const double* xyz, const int* triangles, size_t triangleCount) {
    double six = 0.0;
    for (size_t t = 0; t < triangleCount; ++t) {
        const double* a = xyz + 3 * static_cast<size_t>(triangles[3 * t]);
        const double* b = xyz + 3 * static_cast<size_t>(triangles[3 * t + 1]);
        const double* c = xyz + 3 * static_cast<size_t>(triangles[3 * t + 2]);
        six += a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
               a[2] * (b[0] * c[1] - b[1] * c[0]);
    }
    return std::fabs(six) / 6.0;
}

// Area of a triangle soup.
double SoupArea(const double* xyz, const int* triangles, size_t triangleCount) {
    double twice = 0.0;
    for (size_t t = 0; t < triangleCount; ++t) {
        const double* a = xyz + 3 * static_cast<size_t>(triangles[3 * t]);
        const double* b = xyz + 3 * static_cast<size_t>(triangles[3 * t + 1]);
        const double* c = xyz + 3 * static_cast<size_t>(triangles[3 * t + 2]);
        const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        twice += std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    }
    return 0.5 * twice;
}

// Empty when the solid at this edge stays within the tet limit, else the message. A thin
// solid needs tets for its surface too: at least one per two boundary triangles.
std::string TooManyTets(double volume, double area, double edge) {
    const double triangles = area / (std::sqrt(3.0) / 4.0 * edge * edge);
    const double expected = std::max(volume / RegularTetVolume(edge), 0.5 * triangles);
    if (!(expected > kMaxExpectedTets)) return {};
    const double smallest = std::max(std::cbrt(volume * 6.0 * std::sqrt(2.0) / kMaxExpectedTets),
                                     std::sqrt(0.5 * area / (std::sqrt(3.0) / 4.0 * kMaxExpectedTets)));
    char text[256];
    std::snprintf(text, sizeof(text),
                  "The target edge %.4g would make about %.3g million tets, more than the mesher's limit of %.0f "
                  "million; use a target edge of at least %.3g.",
                  edge, expected / 1e6, kMaxExpectedTets / 1e6, smallest);
    return text;
}

struct TetGenInput {
    const double* xyz;
    int vertexCount;
    const int* triangles;
    int triangleCount;
    double edge;
    double envelope;
    double maxVolume;
    tetmesh::Grading grading;
    int optLevel;
    bool coarsen;
    int logLevel;
};

// What the child sends: a header, then the message, the nodes and the tets.
struct ChildHeader {
    int32_t code;
    int32_t messageLength;
    int32_t nodeCount;
    int32_t tetCount;
    int32_t beyondEnvelope;  ///< on success: the surface strays from the input past the envelope
};

bool WriteAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool ReadAll(int fd, void* data, size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// TetGen throws 1 when its pools cannot grow.
constexpr int kTetGenOutOfMemory = 1;
constexpr const char* kOutOfMemory =
    "Meshing ran out of memory: this mesh needs more memory than the machine had free. "
    "Close other programs or choose a longer edge.";

void SendFailure(int fd, int code, const std::string& message) {
    const ChildHeader header{code, static_cast<int32_t>(message.size()), 0, 0, 0};
    WriteAll(fd, &header, sizeof(header));
    WriteAll(fd, message.data(), message.size());
}

void OrientTets(TetMeshResult* result);
double MinDihedralDeg(const double* a, const double* b, const double* c, const double* d);
void SmoothSliverCorners(TetMeshResult* r, double bound, double envelope);

// Points on the faces of a box a few coarse edges larger than the points' bounds, about two
// coarse edges apart and at most some 16k in all.
std::vector<double> BoxAround(const std::vector<double>& xyz, double coarseEdge) {
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (size_t i = 0; i + 2 < xyz.size(); i += 3) {
        for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], xyz[i + k]), hi[k] = std::max(hi[k], xyz[i + k]);
    }
    if (!(coarseEdge > 0.0) || !(lo[0] <= hi[0])) return {};
    double extent[3];
    for (int k = 0; k < 3; ++k) {
        lo[k] -= 2.0 * coarseEdge;
        hi[k] += 2.0 * coarseEdge;
        extent[k] = hi[k] - lo[k];
    }
    const double area = 2.0 * (extent[0] * extent[1] + extent[1] * extent[2] + extent[0] * extent[2]);
    const double spacing = std::max(2.0 * coarseEdge, std::sqrt(area / 16384.0));
    int n[3];
    for (int k = 0; k < 3; ++k) n[k] = std::max(1, static_cast<int>(std::ceil(extent[k] / spacing)));
    std::vector<double> points;
    for (int i = 0; i <= n[0]; ++i)
        for (int j = 0; j <= n[1]; ++j)
            for (int k = 0; k <= n[2]; ++k) {
                if (i != 0 && i != n[0] && j != 0 && j != n[1] && k != 0 && k != n[2]) continue;
                points.push_back(lo[0] + extent[0] * i / n[0]);
                points.push_back(lo[1] + extent[1] * j / n[1]);
                points.push_back(lo[2] + extent[2] * k / n[2]);
            }
    return points;
}

// Tets outside the part so flat that TetGen's rounded location tests cannot tell their faces
// apart (they fill the hairline gaps over a surface that is flat to the last digits) go; no
// point of the part is ever sized from a tet outside it. The region marks go too.
void DropFlatOutsideTets(tetgenio& mesh) {
    const int corners = mesh.numberofcorners > 0 ? mesh.numberofcorners : 4;
    const int marks = mesh.numberoftetrahedronattributes;
    if (mesh.tetrahedronlist == nullptr || marks < 1 || mesh.tetrahedronattributelist == nullptr) return;
    int kept = 0;
    for (int t = 0; t < mesh.numberoftetrahedra; ++t) {
        const int* tet = mesh.tetrahedronlist + static_cast<size_t>(corners) * t;
        bool flat = false;
        if (mesh.tetrahedronattributelist[static_cast<size_t>(marks) * t] < 0.0) {
            REAL* p[4];
            for (int k = 0; k < 4; ++k) p[k] = mesh.pointlist + 3 * static_cast<size_t>(tet[k] - mesh.firstnumber);
            double longest = 0.0;
            for (int a = 0; a < 4; ++a)
                for (int b = a + 1; b < 4; ++b) {
                    const double dx = p[a][0] - p[b][0], dy = p[a][1] - p[b][1], dz = p[a][2] - p[b][2];
                    longest = std::max(longest, dx * dx + dy * dy + dz * dz);
                }
            longest = std::sqrt(longest);
            flat = std::abs(orient3d(p[0], p[1], p[2], p[3])) <= 1e-6 * longest * longest * longest;
        }
        if (flat) continue;
        if (kept != t) {
            std::memmove(mesh.tetrahedronlist + static_cast<size_t>(corners) * kept, tet, sizeof(int) * static_cast<size_t>(corners));
        }
        ++kept;
    }
    mesh.numberoftetrahedra = kept;
    delete[] mesh.tetrahedronattributelist;
    mesh.tetrahedronattributelist = nullptr;
    mesh.numberoftetrahedronattributes = 0;
}

// TetGen on the surface as it is: its points come first among the nodes, in order.
bool RunTetGen(const tetmesh::RepairedSurface& surface, const TetGenInput& input, double volume,
               std::vector<double>& nodes, std::vector<int32_t>& tets) {
    const int vertexCount = static_cast<int>(surface.xyz.size() / 3);
    const int triangleCount = static_cast<int>(surface.tris.size() / 3);
    const bool graded = input.grading.Active(input.edge);
    const std::vector<double> box =
        graded ? BoxAround(surface.xyz, input.grading.coarseEdge) : std::vector<double>();
    const int boxCount = static_cast<int>(box.size() / 3);
    tetgenio in;
    tetgenio out;
    in.firstnumber = 0;
    in.numberofpoints = vertexCount;
    // The box's points follow the surface's; only the background mesh takes them.
    in.pointlist = new REAL[3 * (static_cast<size_t>(vertexCount) + static_cast<size_t>(boxCount))];
    std::memcpy(in.pointlist, surface.xyz.data(), sizeof(double) * surface.xyz.size());
    if (boxCount > 0) std::memcpy(in.pointlist + surface.xyz.size(), box.data(), sizeof(double) * box.size());
    in.numberoffacets = triangleCount;
    in.facetlist = new tetgenio::facet[triangleCount];
    if (!surface.holes.empty()) {
        in.numberofholes = static_cast<int>(surface.holes.size() / 3);
        in.holelist = new REAL[surface.holes.size()];
        std::memcpy(in.holelist, surface.holes.data(), sizeof(double) * surface.holes.size());
    }
    if (graded) {
        // The remeshed surface carries the local edge; TetGen interpolates it inside, so a
        // thin wall keeps points across it as the uniform mesh does.
        std::vector<double> sum(static_cast<size_t>(vertexCount), 0.0);
        std::vector<int> count(static_cast<size_t>(vertexCount), 0);
        for (int t = 0; t < triangleCount; ++t) {
            for (int k = 0; k < 3; ++k) {
                const int a = surface.tris[3 * static_cast<size_t>(t) + k];
                const int b = surface.tris[3 * static_cast<size_t>(t) + (k + 1) % 3];
                const double* p = surface.xyz.data() + 3 * static_cast<size_t>(a);
                const double* q = surface.xyz.data() + 3 * static_cast<size_t>(b);
                const double length =
                    std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]));
                sum[static_cast<size_t>(a)] += length;
                ++count[static_cast<size_t>(a)];
            }
        }
        in.numberofpointmtrs = 1;
        in.pointmtrlist = new REAL[static_cast<size_t>(vertexCount) + static_cast<size_t>(boxCount)];
        for (int v = 0; v < vertexCount; ++v) {
            const size_t i = static_cast<size_t>(v);
            const double mean = count[i] > 0 ? sum[i] / count[i] : input.edge;
            in.pointmtrlist[v] = kCircumradiusPerEdge * std::clamp(mean, input.edge, input.grading.coarseEdge);
        }
        for (int v = vertexCount; v < vertexCount + boxCount; ++v) {
            in.pointmtrlist[v] = kCircumradiusPerEdge * input.grading.coarseEdge;
        }
    }
    for (int t = 0; t < triangleCount; ++t) {
        tetgenio::facet& f = in.facetlist[t];
        tetgenio::init(&f);
        f.polygonlist = new tetgenio::polygon[1];
        f.numberofpolygons = 1;
        tetgenio::init(&f.polygonlist[0]);
        f.polygonlist[0].vertexlist = new int[3];
        f.polygonlist[0].numberofvertices = 3;
        for (int k = 0; k < 3; ++k) f.polygonlist[0].vertexlist[k] = surface.tris[3 * static_cast<size_t>(t) + k];
    }
    // Switches carry no decimals: numbers go straight into the fields, so a
    // comma-decimal locale cannot change them.
    char switches[8] = "pqa1";
    tetgenbehavior behaviour;
    if (!behaviour.parse_commandline(switches)) return false;
    behaviour.minratio = kRadiusEdgeBound;
    behaviour.mindihedral = kMinDihedralDeg;
    // The remeshed surface is already at the target edge: kept as it is, it bounds
    // the volume exactly and TetGen's boundary splitting cannot make flat tets there.
    behaviour.nobisect = 1;
    // The optimisation flips and smooths every tet with a dihedral angle above this:
    // a sliver has one near 180 degrees. TetGen's 165 left 6 degree slivers beside
    // the boundary on a drilled block and a threaded screw.
    behaviour.optmaxdihedral = kOptimiseAboveDeg;
    // Refinement is bounded: a sharp corner or a degenerate spot cannot make it endless.
    behaviour.steinerleft =
        static_cast<int>(std::min(2.0 * kMaxExpectedTets, 10000.0 + 2.0 * volume / RegularTetVolume(input.edge)));
    behaviour.metric = graded ? 1 : 0;
    behaviour.fixedvolume = 1;
    behaviour.maxvolume = input.maxVolume;
    behaviour.optlevel = input.optLevel;
    behaviour.coarsen = input.coarsen ? 1 : 0;
    behaviour.quiet = input.logLevel >= 3 ? 1 : 0;
    behaviour.verbose = input.logLevel <= 1 ? 1 : 0;
    if (!graded) {
        tetrahedralize(&behaviour, &in, &out);
    } else {
        // Sizes interpolated between surface points alone stay fine deep inside a thick
        // core under a finely meshed surface (a threaded shank): a coarse background mesh
        // carries sizes that grow with the distance from the surface.
        tetgenio background;
        tetgenbehavior coarse;
        char plain[8] = "pq";
        if (!coarse.parse_commandline(plain)) return false;
        coarse.nobisect = 1;
        coarse.fixedvolume = 1;
        coarse.maxvolume = input.maxVolume;
        coarse.quiet = 1;
        coarse.steinerleft = behaviour.steinerleft;
        // TetGen finds each point's size by walking the background mesh from a random start;
        // a walk that leaves the mesh (along a long rod it steps out through the slightly
        // tilted faces of the rod) falls back to testing every background tet, so meshing
        // grew with the square of a long part's length. The background mesh therefore fills
        // a box around the part: the tets outside the part (marked -1) stay.
        if (boxCount > 0) {
            coarse.convex = 1;
            coarse.regionattrib = 1;
        }
        in.numberofpoints = vertexCount + boxCount;
        tetrahedralize(&coarse, &in, &background);
        in.numberofpoints = vertexCount;
        const int count = background.numberofpoints;
        if (background.pointlist == nullptr || count < vertexCount) return false;
        if (boxCount > 0) DropFlatOutsideTets(background);
        // Nearest surface point through a grid of cells of the coarse edge.
        const double cell = input.grading.coarseEdge;
        double lo[3] = {1e300, 1e300, 1e300};
        for (int v = 0; v < vertexCount; ++v)
            for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], surface.xyz[3 * static_cast<size_t>(v) + k]);
        auto key = [&](const double* p, int dx, int dy, int dz) {
            const long long i = static_cast<long long>(std::floor((p[0] - lo[0]) / cell)) + dx;
            const long long j = static_cast<long long>(std::floor((p[1] - lo[1]) / cell)) + dy;
            const long long k = static_cast<long long>(std::floor((p[2] - lo[2]) / cell)) + dz;
            return (i * 73856093LL) ^ (j * 19349663LL) ^ (k * 83492791LL);
        };
        std::unordered_map<long long, std::vector<int>> grid;
        for (int v = 0; v < vertexCount; ++v) grid[key(surface.xyz.data() + 3 * static_cast<size_t>(v), 0, 0, 0)].push_back(v);
        background.numberofpointmtrs = 1;
        background.pointmtrlist = new REAL[static_cast<size_t>(count)];
        const double largest = kCircumradiusPerEdge * input.grading.coarseEdge;
        for (int v = 0; v < count; ++v) {
            if (v < vertexCount) {
                background.pointmtrlist[v] = in.pointmtrlist[v];
                continue;
            }
            const double* p = background.pointlist + 3 * static_cast<size_t>(v);
            double size = largest;
            for (int dx = -1; dx <= 1; ++dx)
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dz = -1; dz <= 1; ++dz) {
                        const auto found = grid.find(key(p, dx, dy, dz));
                        if (found == grid.end()) continue;
                        for (int w : found->second) {
                            const double* q = surface.xyz.data() + 3 * static_cast<size_t>(w);
                            const double d = std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) +
                                                       (p[2] - q[2]) * (p[2] - q[2]));
                            size = std::min(size, in.pointmtrlist[w] +
                                                      KXTET_GRADED_INWARD_GROWTH * kCircumradiusPerEdge * d);
                        }
                    }
            background.pointmtrlist[v] = size;
        }
        tetrahedralize(&behaviour, &in, &out, nullptr, &background);
    }

    const int nodeCount = out.pointlist != nullptr ? out.numberofpoints : 0;
    const int tetCount = out.tetrahedronlist != nullptr ? out.numberoftetrahedra : 0;
    const int corners = out.numberofcorners > 0 ? out.numberofcorners : 4;
    if (nodeCount < vertexCount) return tetCount == 0;
    nodes.assign(out.pointlist, out.pointlist + 3 * static_cast<size_t>(nodeCount));
    tets.resize(4 * static_cast<size_t>(tetCount));
    for (int t = 0; t < tetCount; ++t) {
        for (int k = 0; k < 4; ++k) {
            tets[4 * static_cast<size_t>(t) + k] = out.tetrahedronlist[static_cast<size_t>(corners) * t + k] - out.firstnumber;
        }
    }
    return true;
}

// Tets around each node, as offsets into one list.
struct NodeTets {
    std::vector<size_t> start, tets;
    NodeTets(size_t nodes, const std::vector<int32_t>& tetNodes) : start(nodes + 1, 0), tets(tetNodes.size()) {
        for (int32_t v : tetNodes) ++start[static_cast<size_t>(v) + 1];
        for (size_t v = 0; v < nodes; ++v) start[v + 1] += start[v];
        std::vector<size_t> fill(start.begin(), start.end() - 1);
        for (size_t i = 0; i < tetNodes.size(); ++i) tets[fill[static_cast<size_t>(tetNodes[i])]++] = i / 4;
    }
};

// A flat tet on the boundary that smoothing cannot mend: a cap over a nearly flat
// convex edge (two boundary faces) or over a nearly flat corner (three), or a boundary
// face over a node just inside it (one). Taking it out
// turns the boundary over to its other faces, which lie within the tet's thickness of
// the old ones; it is taken out only when that thickness is within `budget` and the
// boundary stays manifold. Nodes left without a tet go.
void PeelBoundaryCaps(std::vector<double>& nodes, std::vector<int32_t>& tets, double bound, double budget) {
    const size_t nt = tets.size() / 4;
    const NodeTets around(nodes.size() / 3, tets);
    std::vector<char> removed(nt, 0);
    auto has = [&](size_t t, int32_t v) {
        const int32_t* q = tets.data() + 4 * t;
        return q[0] == v || q[1] == v || q[2] == v || q[3] == v;
    };
    auto faceCount = [&](int32_t a, int32_t b, int32_t c) {
        int n = 0;
        for (size_t k = around.start[static_cast<size_t>(a)]; k < around.start[static_cast<size_t>(a) + 1]; ++k) {
            const size_t t = around.tets[k];
            if (!removed[t] && has(t, b) && has(t, c)) ++n;
        }
        return n;
    };
    auto boundaryEdge = [&](int32_t a, int32_t b) {
        for (size_t k = around.start[static_cast<size_t>(a)]; k < around.start[static_cast<size_t>(a) + 1]; ++k) {
            const size_t t = around.tets[k];
            if (removed[t] || !has(t, b)) continue;
            for (int m = 0; m < 4; ++m) {
                const int32_t c = tets[4 * t + m];
                if (c != a && c != b && faceCount(a, b, c) == 1) return true;
            }
        }
        return false;
    };
    auto boundaryNode = [&](int32_t v) {
        for (size_t k = around.start[static_cast<size_t>(v)]; k < around.start[static_cast<size_t>(v) + 1]; ++k) {
            const size_t t = around.tets[k];
            if (removed[t]) continue;
            int others[3], n = 0;
            for (int m = 0; m < 4; ++m) {
                if (tets[4 * t + m] != v) others[n++] = tets[4 * t + m];
            }
            if (faceCount(v, others[0], others[1]) == 1 || faceCount(v, others[1], others[2]) == 1 ||
                faceCount(v, others[0], others[2]) == 1) {
                return true;
            }
        }
        return false;
    };
    auto liveTets = [&](int32_t v) {
        int n = 0;
        for (size_t k = around.start[static_cast<size_t>(v)]; k < around.start[static_cast<size_t>(v) + 1]; ++k) {
            n += removed[around.tets[k]] ? 0 : 1;
        }
        return n;
    };
    auto point = [&](int32_t v) { return nodes.data() + 3 * static_cast<size_t>(v); };
    // Twice the area of the parallelogram of two directions.
    auto crossLength = [](const double* a, const double* b, const double* c, const double* d) {
        const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const double w[3] = {d[0] - c[0], d[1] - c[1], d[2] - c[2]};
        const double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
        return std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    };
    bool any = false;
    for (int pass = 0; pass < 4; ++pass) {
        bool changed = false;
        for (size_t t = 0; t < nt; ++t) {
            if (removed[t]) continue;
            const int32_t* q = tets.data() + 4 * t;
            const double* p[4] = {point(q[0]), point(q[1]), point(q[2]), point(q[3])};
            if (MinDihedralDeg(p[0], p[1], p[2], p[3]) >= bound) continue;
            // Boundary faces, each named by the corner it faces.
            int opposite[4], count = 0;
            for (int c = 0; c < 4; ++c) {
                if (faceCount(q[(c + 1) % 4], q[(c + 2) % 4], q[(c + 3) % 4]) == 1) opposite[count++] = c;
            }
            const double u[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
            const double v[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
            const double w[3] = {p[3][0] - p[0][0], p[3][1] - p[0][1], p[3][2] - p[0][2]};
            const double sixVolume = std::abs(u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) +
                                              u[2] * (v[0] * w[1] - v[1] * w[0]));
            bool peel = false;
            if (count == 2) {
                // The boundary faces share edge kl; the faces coming out share edge ij.
                const int i = opposite[0], j = opposite[1];
                int k = -1, l = -1;
                for (int c = 0; c < 4; ++c) {
                    if (c == i || c == j) continue;
                    (k < 0 ? k : l) = c;
                }
                const double across = crossLength(p[k], p[l], p[i], p[j]);
                peel = across > 0.0 && sixVolume / across <= budget && !boundaryEdge(q[i], q[j]);
            } else if (count == 1) {
                // A node just inside a boundary face: the face dents in to it.
                const int apex = opposite[0];
                const int a = (apex + 1) % 4, b = (apex + 2) % 4, c = (apex + 3) % 4;
                const double base = crossLength(p[a], p[b], p[a], p[c]);
                peel = base > 0.0 && sixVolume / base <= budget && !boundaryNode(q[apex]);
            } else if (count == 3) {
                // The corner all three boundary faces share.
                int corner = 0 + 1 + 2 + 3;
                for (int c = 0; c < 3; ++c) corner -= opposite[c];
                const int a = (corner + 1) % 4, b = (corner + 2) % 4, c = (corner + 3) % 4;
                const double base = crossLength(p[a], p[b], p[a], p[c]);
                peel = base > 0.0 && sixVolume / base <= budget && liveTets(q[corner]) == 1;
            }
            if (peel) {
                removed[t] = 1;
                changed = any = true;
            }
        }
        if (!changed) break;
    }
    if (!any) return;
    std::vector<int32_t> id(nodes.size() / 3, -1);
    std::vector<double> keptNodes;
    std::vector<int32_t> keptTets;
    for (size_t t = 0; t < nt; ++t) {
        if (removed[t]) continue;
        for (int c = 0; c < 4; ++c) {
            int32_t& slot = id[static_cast<size_t>(tets[4 * t + c])];
            if (slot < 0) slot = static_cast<int32_t>(id.size());  // marked, numbered below
        }
    }
    int32_t next = 0;
    for (size_t v = 0; v < id.size(); ++v) {
        if (id[v] < 0) continue;
        id[v] = next++;
        keptNodes.insert(keptNodes.end(), nodes.begin() + static_cast<long>(3 * v), nodes.begin() + static_cast<long>(3 * v + 3));
    }
    for (size_t t = 0; t < nt; ++t) {
        if (removed[t]) continue;
        for (int c = 0; c < 4; ++c) keptTets.push_back(id[static_cast<size_t>(tets[4 * t + c])]);
    }
    nodes.swap(keptNodes);
    tets.swap(keptTets);
}

// Runs in the child; never returns to the caller's code.
[[noreturn]] void TetGenChild(const TetGenInput& input, int fd, pid_t parent) {
    // The child follows the caller: if the caller is killed, so is the child.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
    // Unbuffered, so that a crash loses none of TetGen's log.
    if (input.logLevel < 3) std::setvbuf(stdout, nullptr, _IONBF, 0);
    int status = 0;
    try {
        tetmesh::RepairedSurface surface;
        const std::string why = tetmesh::RepairSurface(input.xyz, input.vertexCount, input.triangles,
                                                       input.triangleCount, input.envelope, input.edge, input.grading,
                                                       surface);
        if (!why.empty()) {
            SendFailure(fd, KXTET_MESHER_FAILED, why);
            _exit(0);
        }
        const int triangleCount = static_cast<int>(surface.tris.size() / 3);
        // The repaired surface knows its volume for certain (the soup's may double-count).
        const double volume = SoupVolume(surface.xyz.data(), surface.tris.data(), static_cast<size_t>(triangleCount));
        // Graded, the remeshed surface holds the fine parts: its triangles bound the count.
        const double area = SoupArea(surface.xyz.data(), surface.tris.data(), static_cast<size_t>(triangleCount));
        const std::string tooMany =
            input.grading.Active(input.edge)
                ? TooManyTets(volume, area, std::sqrt(area / (std::sqrt(3.0) / 4.0 * std::max(triangleCount, 1))))
                : TooManyTets(volume, area, input.edge);
        if (!tooMany.empty()) {
            SendFailure(fd, KXTET_MESHER_FAILED, tooMany);
            _exit(0);
        }
        std::vector<double> nodes;
        std::vector<int32_t> tets;
        if (!RunTetGen(surface, input, volume, nodes, tets)) {
            SendFailure(fd, KXTET_MESHER_FAILED, "TetGen failed to tetrahedralise the surface.");
            _exit(0);
        }
        TetMeshResult view{};
        view.vertexCount = static_cast<int32_t>(nodes.size() / 3);
        view.vertices = nodes.data();
        view.tetCount = static_cast<int32_t>(tets.size() / 4);
        view.tets = tets.data();
        OrientTets(&view);
        SmoothSliverCorners(&view, kSliverBoundDeg, input.envelope);
        PeelBoundaryCaps(nodes, tets, kSliverBoundDeg, kPeelFraction * input.envelope);

        const int nodeCount = static_cast<int>(nodes.size() / 3);
        const int tetCount = static_cast<int>(tets.size() / 4);
        const ChildHeader header{KXTET_OK, 0, nodeCount, tetCount, surface.beyondEnvelope ? 1 : 0};
        bool ok = WriteAll(fd, &header, sizeof(header));
        ok = ok && WriteAll(fd, nodes.data(), sizeof(double) * nodes.size());
        ok = ok && WriteAll(fd, tets.data(), sizeof(int32_t) * tets.size());
        status = ok ? 0 : 1;
    } catch (int error) {
        // TetGen's own error numbers (out of memory, bad input, self-intersection, internal error).
        SendFailure(fd, KXTET_MESHER_FAILED,
                    error == kTetGenOutOfMemory ? kOutOfMemory : "TetGen failed to tetrahedralise the surface.");
    } catch (const std::bad_alloc&) {
        SendFailure(fd, KXTET_MESHER_FAILED, kOutOfMemory);
    } catch (const std::exception& e) {
        SendFailure(fd, KXTET_EXCEPTION, std::string("TetGen exception: ") + e.what());
    } catch (...) {
        SendFailure(fd, KXTET_EXCEPTION, "TetGen threw an unknown exception.");
    }
    std::fflush(stdout);
    // Skip TetGen's destructors: they are what double-frees after an error.
    _exit(status);
}

// `beyondEnvelope` is set when the child's surface strays from the input past the envelope.
int RunTetGenIsolated(const TetGenInput& input, TetMeshResult* result, bool& beyondEnvelope) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        SetMessage(result, "%s", "TetGen failed to tetrahedralise the surface.");
        return KXTET_MESHER_FAILED;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        SetMessage(result, "%s", "TetGen failed to tetrahedralise the surface.");
        return KXTET_MESHER_FAILED;
    }
    if (child == 0) {
        ::close(fds[0]);
        TetGenChild(input, fds[1], parent);
    }
    ::close(fds[1]);

    int code = KXTET_MESHER_FAILED;
    std::string message = "TetGen failed to tetrahedralise the surface.";
    ChildHeader header{};
    const bool heard = ReadAll(fds[0], &header, sizeof(header));
    if (heard) {
        if (header.code != KXTET_OK) {
            std::string text(static_cast<size_t>(std::clamp(header.messageLength, 0, 4096)), '\0');
            if (ReadAll(fds[0], text.data(), text.size())) {
                code = header.code;
                message = text;
            }
        } else if (header.tetCount <= 0 || header.nodeCount <= 0) {
            code = KXTET_NO_TETS;
            message = "No tetrahedra lie inside the surface (is it closed?).";
        } else {
            result->vertices =
                static_cast<double*>(std::malloc(sizeof(double) * 3 * static_cast<size_t>(header.nodeCount)));
            result->tets =
                static_cast<int32_t*>(std::malloc(sizeof(int32_t) * 4 * static_cast<size_t>(header.tetCount)));
            if (result->vertices == nullptr || result->tets == nullptr) {
                code = KXTET_MESHER_FAILED;
                message = "Out of memory copying the tet mesh.";
            } else if (ReadAll(fds[0], result->vertices, sizeof(double) * 3 * static_cast<size_t>(header.nodeCount)) &&
                       ReadAll(fds[0], result->tets, sizeof(int32_t) * 4 * static_cast<size_t>(header.tetCount))) {
                code = KXTET_OK;
                beyondEnvelope = header.beyondEnvelope != 0;
                result->vertexCount = header.nodeCount;
                result->tetCount = header.tetCount;
            }
        }
    }
    ::close(fds[0]);
    int status = 0;
    // A child that reported a failure is finished with us; one that went silent may
    // have crashed, so its own end decides (it cannot block: the pipe is closed).
    bool killedByUs = false;
    if (heard && code != KXTET_OK) {
        ::kill(child, SIGKILL);
        killedByUs = true;
    }
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status) && !killedByUs) {
        // A crash inside the mesher (a fault, an abort, the out-of-memory killer) is the
        // caller's crash: die of the same signal, so the worker's parent sees it as one.
        ReleaseArrays(result);
        const int sig = WTERMSIG(status);
        ::signal(sig, SIG_DFL);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, sig);
        ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
        ::raise(sig);
        ::_exit(128 + sig);
    }
    if (code == KXTET_OK && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        code = KXTET_MESHER_FAILED;
        message = "TetGen failed to tetrahedralise the surface.";
    }
    if (code != KXTET_OK) {
        ReleaseArrays(result);
        SetMessage(result, "%s", message.c_str());
        return code;
    }
    for (int i = 0; i < 4 * result->tetCount; ++i) {
        if (result->tets[i] < 0 || result->tets[i] >= result->vertexCount) {
            ReleaseArrays(result);
            SetMessage(result, "%s", "TetGen failed to tetrahedralise the surface.");
            return KXTET_MESHER_FAILED;
        }
    }
    return KXTET_OK;
}

// Swap the last two corners of every negatively oriented tet; flat tets keep their order.
void OrientTets(TetMeshResult* result) {
    for (int t = 0; t < result->tetCount; ++t) {
        int32_t* tet = result->tets + 4 * static_cast<size_t>(t);
        const double* a = result->vertices + 3 * static_cast<size_t>(tet[0]);
        const double* b = result->vertices + 3 * static_cast<size_t>(tet[1]);
        const double* c = result->vertices + 3 * static_cast<size_t>(tet[2]);
        const double* d = result->vertices + 3 * static_cast<size_t>(tet[3]);
        const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        const double w[3] = {d[0] - a[0], d[1] - a[1], d[2] - a[2]};
        const double det = u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) +
                           u[2] * (v[0] * w[1] - v[1] * w[0]);
        if (det < 0.0) std::swap(tet[2], tet[3]);
    }
}

// Smallest dihedral angle of the tet (a, b, c, d), degrees; 0 when it is flat or inverted.
double MinDihedralDeg(const double* a, const double* b, const double* c, const double* d) {
    const double* p[4] = {a, b, c, d};
    static const int kFace[4][3] = {{1, 2, 3}, {0, 3, 2}, {0, 1, 3}, {0, 2, 1}};
    double n[4][3];
    for (int f = 0; f < 4; ++f) {
        const double* x = p[kFace[f][0]];
        const double* y = p[kFace[f][1]];
        const double* z = p[kFace[f][2]];
        const double u[3] = {y[0] - x[0], y[1] - x[1], y[2] - x[2]};
        const double v[3] = {z[0] - x[0], z[1] - x[1], z[2] - x[2]};
        n[f][0] = u[1] * v[2] - u[2] * v[1];
        n[f][1] = u[2] * v[0] - u[0] * v[2];
        n[f][2] = u[0] * v[1] - u[1] * v[0];
        const double len = std::sqrt(n[f][0] * n[f][0] + n[f][1] * n[f][1] + n[f][2] * n[f][2]);
        if (!(len > 0.0)) return 0.0;
        for (double& x2 : n[f]) x2 /= len;
    }
    // Inverted: the face opposite a lies on a's side.
    const double w[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    if (w[0] * n[0][0] + w[1] * n[0][1] + w[2] * n[0][2] >= 0.0) return 0.0;
    double smallest = 180.0;
    for (int f = 0; f < 4; ++f) {
        for (int g = f + 1; g < 4; ++g) {
            const double cosine = std::clamp(n[f][0] * n[g][0] + n[f][1] * n[g][1] + n[f][2] * n[g][2], -1.0, 1.0);
            smallest = std::min(smallest, 180.0 - std::acos(cosine) * (180.0 / M_PI));
        }
    }
    return smallest;
}

// Distance from p to the triangle (a, b, c), by the Voronoi regions of its corners and edges.
double PointTriangleDistance(const double* p, const double* a, const double* b, const double* c) {
    auto sub = [](const double* x, const double* y) {
        return std::array<double, 3>{x[0] - y[0], x[1] - y[1], x[2] - y[2]};
    };
    auto dot = [](const std::array<double, 3>& x, const std::array<double, 3>& y) {
        return x[0] * y[0] + x[1] * y[1] + x[2] * y[2];
    };
    const auto ab = sub(b, a), ac = sub(c, a), ap = sub(p, a), bp = sub(p, b), cp = sub(p, c);
    const double d1 = dot(ab, ap), d2 = dot(ac, ap), d3 = dot(ab, bp), d4 = dot(ac, bp), d5 = dot(ab, cp),
                 d6 = dot(ac, cp);
    const double va = d3 * d6 - d5 * d4, vb = d5 * d2 - d1 * d6, vc = d1 * d4 - d3 * d2;
    // The closest point as a + v ab + w ac.
    double v = 0.0, w = 0.0;
    if (d1 <= 0 && d2 <= 0) {
    } else if (d3 >= 0 && d4 <= d3) {
        v = 1.0;
    } else if (vc <= 0 && d1 >= 0 && d3 <= 0) {
        v = d1 / (d1 - d3);
    } else if (d6 >= 0 && d5 <= d6) {
        w = 1.0;
    } else if (vb <= 0 && d2 >= 0 && d6 <= 0) {
        w = d2 / (d2 - d6);
    } else if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
        w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
        v = 1.0 - w;
    } else {
        const double denom = 1.0 / (va + vb + vc);
        v = vb * denom;
        w = vc * denom;
    }
    double squared = 0.0;
    for (int k = 0; k < 3; ++k) {
        const double d = p[k] - (a[k] + v * ab[static_cast<size_t>(k)] + w * ac[static_cast<size_t>(k)]);
        squared += d * d;
    }
    return std::sqrt(squared);
}

// TetGen's optimisation leaves the odd sliver beside a crease. Moving its inner corners,
// and its boundary corners within their flat face (towards their neighbours' centre, or
// off the plane of the other three), removes most;
// a move is kept only if no tet around the corner gets worse than the worst before.
void SmoothSliverCorners(TetMeshResult* r, double bound, double envelope) {
    const size_t nv = static_cast<size_t>(r->vertexCount);
    const size_t nt = static_cast<size_t>(r->tetCount);
    double* xyz = r->vertices;
    const int32_t* tets = r->tets;
    auto quality = [&](size_t t) {
        const int32_t* q = tets + 4 * t;
        return MinDihedralDeg(xyz + 3 * q[0], xyz + 3 * q[1], xyz + 3 * q[2], xyz + 3 * q[3]);
    };
    std::vector<size_t> bad;
    for (size_t t = 0; t < nt; ++t) {
        if (quality(t) < bound) bad.push_back(t);
    }
    if (bad.empty()) return;

    // Corners on the boundary stay: they carry the surface.
    std::vector<std::array<int32_t, 3>> faces;
    faces.reserve(4 * nt);
    static const int kFace[4][3] = {{1, 2, 3}, {0, 3, 2}, {0, 1, 3}, {0, 2, 1}};
    for (size_t t = 0; t < nt; ++t) {
        for (const auto& f : kFace) {
            std::array<int32_t, 3> key = {tets[4 * t + f[0]], tets[4 * t + f[1]], tets[4 * t + f[2]]};
            std::sort(key.begin(), key.end());
            faces.push_back(key);
        }
    }
    std::sort(faces.begin(), faces.end());
    std::vector<char> onBoundary(nv, 0);
    // A boundary corner inside a flat face may slide in that face's plane: the boundary
    // keeps its shape exactly. Its plane's unit normal, or zero where the faces bend.
    std::vector<std::array<double, 3>> plane(nv, {0.0, 0.0, 0.0});
    std::vector<char> bent(nv, 0);
    std::vector<std::array<int32_t, 3>> boundaryFaces;
    for (size_t i = 0; i < faces.size();) {
        size_t j = i + 1;
        while (j < faces.size() && faces[j] == faces[i]) ++j;
        if (j - i == 1) {
            boundaryFaces.push_back(faces[i]);
            const double* a = xyz + 3 * faces[i][0];
            const double* b = xyz + 3 * faces[i][1];
            const double* c = xyz + 3 * faces[i][2];
            const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
            const double w[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
            std::array<double, 3> n = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
            const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            for (double& x : n) x = len > 0.0 ? x / len : 0.0;
            for (int32_t v : faces[i]) {
                const size_t k = static_cast<size_t>(v);
                if (!onBoundary[k]) {
                    plane[k] = n;
                } else {
                    const auto& m = plane[k];
                    const double cosine = std::abs(m[0] * n[0] + m[1] * n[1] + m[2] * n[2]);
                    if (!(cosine > kPlanarCosine)) bent[k] = 1;
                }
                onBoundary[k] = 1;
            }
        }
        i = j;
    }
    std::vector<size_t> start(nv + 1, 0);
    for (size_t i = 0; i < 4 * nt; ++i) ++start[static_cast<size_t>(tets[i]) + 1];
    for (size_t v = 0; v < nv; ++v) start[v + 1] += start[v];
    std::vector<size_t> around(4 * nt);
    std::vector<size_t> fill(start.begin(), start.end() - 1);
    for (size_t i = 0; i < 4 * nt; ++i) around[fill[static_cast<size_t>(tets[i])]++] = i / 4;

    // Boundary faces around each node.
    std::vector<size_t> faceStart(nv + 1, 0);
    for (const auto& f : boundaryFaces) {
        for (int32_t v : f) ++faceStart[static_cast<size_t>(v) + 1];
    }
    for (size_t v = 0; v < nv; ++v) faceStart[v + 1] += faceStart[v];
    std::vector<size_t> faceAround(3 * boundaryFaces.size());
    {
        std::vector<size_t> next(faceStart.begin(), faceStart.end() - 1);
        for (size_t f = 0; f < boundaryFaces.size(); ++f) {
            for (int32_t v : boundaryFaces[f]) faceAround[next[static_cast<size_t>(v)]++] = f;
        }
    }
    auto worstAround = [&](size_t v) {
        double worst = 180.0;
        for (size_t k = start[v]; k < start[v + 1]; ++k) worst = std::min(worst, quality(around[k]));
        return worst;
    };
    // A corner where the boundary bends may slide along its boundary edges, by as little as
    // keeps its boundary faces within a tenth of the envelope of where they were.
    const double slideTolerance = kSlideFraction * envelope;
    auto slideOnBoundary = [&](size_t v) {
        double* p = xyz + 3 * v;
        const std::array<double, 3> original = {p[0], p[1], p[2]};
        std::vector<std::array<double, 9>> fan;
        std::vector<size_t> neighbours;
        for (size_t k = faceStart[v]; k < faceStart[v + 1]; ++k) {
            std::array<double, 9> tri;
            for (int m = 0; m < 3; ++m) {
                const size_t u = static_cast<size_t>(boundaryFaces[faceAround[k]][static_cast<size_t>(m)]);
                for (int d = 0; d < 3; ++d) tri[static_cast<size_t>(3 * m + d)] = xyz[3 * u + d];
                if (u != v && std::find(neighbours.begin(), neighbours.end(), u) == neighbours.end()) {
                    neighbours.push_back(u);
                }
            }
            fan.push_back(tri);
        }
        auto offFan = [&](const double* q) {
            double nearest = 1e300;
            for (const auto& tri : fan) {
                nearest = std::min(nearest, PointTriangleDistance(q, &tri[0], &tri[3], &tri[6]));
            }
            return nearest;
        };
        // The new boundary faces around v, probed at their centres and their edges' midpoints.
        auto staysOnFan = [&]() {
            for (size_t k = faceStart[v]; k < faceStart[v + 1]; ++k) {
                const auto& f = boundaryFaces[faceAround[k]];
                double centre[3] = {0, 0, 0};
                for (int32_t u : f) {
                    const double* q = xyz + 3 * static_cast<size_t>(u);
                    for (int d = 0; d < 3; ++d) centre[d] += q[d] / 3.0;
                    if (static_cast<size_t>(u) == v) continue;
                    const double mid[3] = {0.5 * (p[0] + q[0]), 0.5 * (p[1] + q[1]), 0.5 * (p[2] + q[2])};
                    if (offFan(mid) > slideTolerance) return false;
                }
                if (offFan(centre) > slideTolerance) return false;
            }
            return true;
        };
        double best = worstAround(v);
        std::array<double, 3> bestPoint = original;
        for (size_t u : neighbours) {
            for (double w : {0.02, 0.05, 0.1, 0.2, 0.3}) {
                for (size_t d = 0; d < 3; ++d) p[d] = original[d] + w * (xyz[3 * u + d] - original[d]);
                const double worst = worstAround(v);
                if (worst > best && staysOnFan()) {
                    best = worst;
                    bestPoint = {p[0], p[1], p[2]};
                }
            }
        }
        p[0] = bestPoint[0];
        p[1] = bestPoint[1];
        p[2] = bestPoint[2];
        return bestPoint != original;
    };
    for (int round = 0; round < 4; ++round) {
        bool moved = false;
        for (size_t t : bad) {
            if (quality(t) >= bound) continue;
            for (int c = 0; c < 4; ++c) {
                const size_t v = static_cast<size_t>(tets[4 * t + c]);
                if (bent[v]) {
                    if (quality(t) < kSearchBoundDeg && slideOnBoundary(v)) moved = true;
                    continue;
                }
                double* p = xyz + 3 * v;
                const std::array<double, 3> original = {p[0], p[1], p[2]};
                double centre[3] = {0, 0, 0};
                double count = 0;
                for (size_t k = start[v]; k < start[v + 1]; ++k) {
                    for (int m = 0; m < 4; ++m) {
                        const size_t u = static_cast<size_t>(tets[4 * around[k] + m]);
                        if (u == v) continue;
                        for (int d = 0; d < 3; ++d) centre[d] += xyz[3 * u + d];
                        count += 1;
                    }
                }
                for (double& x : centre) x /= count;
                // Away from the plane of the opposite face, scaled by that face's size.
                const int32_t* q = tets + 4 * t;
                const double* a = xyz + 3 * q[kFace[c][0]];
                const double* b = xyz + 3 * q[kFace[c][1]];
                const double* e = xyz + 3 * q[kFace[c][2]];
                const double u1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
                const double u2[3] = {e[0] - a[0], e[1] - a[1], e[2] - a[2]};
                double n[3] = {u1[1] * u2[2] - u1[2] * u2[1], u1[2] * u2[0] - u1[0] * u2[2],
                               u1[0] * u2[1] - u1[1] * u2[0]};
                const double twiceArea = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
                if (!(twiceArea > 0.0)) continue;
                for (double& x : n) x /= twiceArea;
                const double size = std::sqrt(twiceArea);
                std::vector<std::array<double, 3>> candidates;
                for (double w : {0.5, 1.0}) {
                    candidates.push_back({original[0] + w * (centre[0] - original[0]),
                                          original[1] + w * (centre[1] - original[1]),
                                          original[2] + w * (centre[2] - original[2])});
                }
                // The face normal points away from the corner it faces.
                for (double step : {0.05, 0.1, 0.2, 0.4}) {
                    candidates.push_back({original[0] - step * size * n[0], original[1] - step * size * n[1],
                                          original[2] - step * size * n[2]});
                }
                if (onBoundary[v]) {
                    const auto& m = plane[v];
                    for (auto& candidate : candidates) {
                        const double off = (candidate[0] - original[0]) * m[0] + (candidate[1] - original[1]) * m[1] +
                                           (candidate[2] - original[2]) * m[2];
                        for (int d = 0; d < 3; ++d) candidate[static_cast<size_t>(d)] -= off * m[static_cast<size_t>(d)];
                    }
                }
                double best = worstAround(v);
                std::array<double, 3> bestPoint = original;
                for (const auto& candidate : candidates) {
                    p[0] = candidate[0];
                    p[1] = candidate[1];
                    p[2] = candidate[2];
                    const double worst = worstAround(v);
                    if (worst > best) {
                        best = worst;
                        bestPoint = candidate;
                    }
                }
                // Still a sliver: a pattern search along the axes (within the plane for
                // a boundary corner), halving the step when no move helps.
                if (best < kSearchBoundDeg) {
                    double reach = 0.1 * size;
                    for (int step = 0; step < kSearchSteps; ++step) {
                        bool better = false;
                        for (int axis = 0; axis < 6; ++axis) {
                            std::array<double, 3> d = {0.0, 0.0, 0.0};
                            d[static_cast<size_t>(axis / 2)] = axis % 2 == 0 ? reach : -reach;
                            if (onBoundary[v]) {
                                const auto& m = plane[v];
                                const double off = d[0] * m[0] + d[1] * m[1] + d[2] * m[2];
                                for (int k = 0; k < 3; ++k) d[static_cast<size_t>(k)] -= off * m[static_cast<size_t>(k)];
                            }
                            p[0] = bestPoint[0] + d[0];
                            p[1] = bestPoint[1] + d[1];
                            p[2] = bestPoint[2] + d[2];
                            const double worst = worstAround(v);
                            if (worst > best) {
                                best = worst;
                                bestPoint = {p[0], p[1], p[2]};
                                better = true;
                            }
                        }
                        if (!better) reach *= 0.5;
                    }
                }
                p[0] = bestPoint[0];
                p[1] = bestPoint[1];
                p[2] = bestPoint[2];
                moved = moved || bestPoint != original;
            }
        }
        if (!moved) break;
    }
}

int MeshWithTetGen(const double* xyz, int vertexCount, const int* triangles, int triangleCount,
                   const TetMeshParams& params, const TetMeshSizing* sizing, TetMeshResult* result) {
    const int logLevel = std::clamp(params.logLevel, 0, 6);

    // A NaN or infinite coordinate would send TetGen into undefined arithmetic:
    // such a surface has no usable extent either.
    bool finite = true;
    double lo[3] = {xyz[0], xyz[1], xyz[2]};
    double hi[3] = {xyz[0], xyz[1], xyz[2]};
    for (int i = 0; i < vertexCount; ++i) {
        for (int k = 0; k < 3; ++k) {
            const double v = xyz[3 * i + k];
            finite = finite && std::isfinite(v);
            lo[k] = std::min(lo[k], v);
            hi[k] = std::max(hi[k], v);
        }
    }
    const double dx = hi[0] - lo[0], dy = hi[1] - lo[1], dz = hi[2] - lo[2];
    const double diagonal = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (!finite || !(diagonal > 0.0)) {
        SetMessage(result, "%s", "Input surface has no extent.");
        return KXTET_INVALID_INPUT;
    }

    // A tiny or denormal edge (a flipped byte) would refine without end.
    const double requested = params.targetEdgeLength > 0.0 ? params.targetEdgeLength : 0.05 * diagonal;
    const double edge = std::max(requested, kMinEdgeFraction * diagonal);
    const double envelope = params.envelope > 0.0 ? params.envelope : 0.001 * diagonal;
    tetmesh::Grading grading;
    if (sizing != nullptr && std::isfinite(sizing->coarseEdgeLength)) {
        grading.coarseEdge = std::min(sizing->coarseEdgeLength, diagonal);
        grading.across = sizing->elementsAcross > 0 ? std::min<int32_t>(sizing->elementsAcross, 100) : 3;
    }
    const bool graded = grading.Active(edge);
    // Graded, the fine edge's count is only known after the remeshing; the coarse one bounds it from below.
    const std::string tooMany =
        TooManyTets(SoupVolume(xyz, triangles, static_cast<size_t>(triangleCount)),
                    SoupArea(xyz, triangles, static_cast<size_t>(triangleCount)), graded ? grading.coarseEdge : edge);
    if (!tooMany.empty()) {
        SetMessage(result, "%s", tooMany.c_str());
        return KXTET_MESHER_FAILED;
    }

    TetGenInput input{xyz,
                      vertexCount,
                      triangles,
                      triangleCount,
                      edge,
                      envelope,
                      RegularTetVolume(graded ? grading.coarseEdge : edge),
                      graded ? grading : tetmesh::Grading{},
                      OptimisationLevel(params.maxPasses),
                      params.coarsen != 0,
                      logLevel};
    bool beyond = false;
    const int code = RunTetGenIsolated(input, result, beyond);
    if (code != KXTET_OK) return code;
    OrientTets(result);
    const char* caution = beyond ? " " KXTET_ENVELOPE_CAUTION : "";
    if (graded) {
        SetMessage(result, "%d tets, %d vertices (target edge %.4g graded to %.4g, envelope %.4g)%s", result->tetCount,
                   result->vertexCount, edge, grading.coarseEdge, envelope, caution);
    } else {
        SetMessage(result, "%d tets, %d vertices (target edge %.4g, envelope %.4g)%s", result->tetCount,
                   result->vertexCount, edge, envelope, caution);
    }
    return KXTET_OK;
}

}  // namespace

extern "C" {

KXTET_API int kxtet_abi_version(void) { return KXTET_ABI_VERSION; }

KXTET_API void kxtet_default_params(TetMeshParams* params) {
    if (params == nullptr) return;
    params->targetEdgeLength = 0.0;
    params->envelope = 0.0;
    params->stopEnergy = 10.0;
    params->maxPasses = kDefaultMaxPasses;
    params->threads = 0;
    params->coarsen = 0;
    params->logLevel = 2;
}

KXTET_API int kxtet_mesh(const double* xyz, int vertexCount, const int* triangles, int triangleCount,
                         const TetMeshParams* params, TetMeshResult* result) {
    return kxtet_mesh_graded(xyz, vertexCount, triangles, triangleCount, params, nullptr, result);
}

KXTET_API int kxtet_mesh_graded(const double* xyz, int vertexCount, const int* triangles, int triangleCount,
                                const TetMeshParams* params, const TetMeshSizing* sizing, TetMeshResult* result) {
    if (result == nullptr) return KXTET_INVALID_INPUT;
    std::memset(result, 0, sizeof(*result));
    if (xyz == nullptr || triangles == nullptr || vertexCount < 4 || triangleCount < 4) {
        SetMessage(result, "%s", "Input surface is empty or too small to enclose a volume.");
        return KXTET_INVALID_INPUT;
    }
    const long long indexCount = 3LL * triangleCount;
    for (long long i = 0; i < indexCount; ++i) {
        if (triangles[i] < 0 || triangles[i] >= vertexCount) {
            SetMessage(result, "%s", "Input triangle references a vertex out of range.");
            return KXTET_INVALID_INPUT;
        }
    }
    TetMeshParams copy;
    if (params != nullptr) {
        copy = *params;
    } else {
        kxtet_default_params(&copy);
    }
    try {
        return MeshWithTetGen(xyz, vertexCount, triangles, triangleCount, copy, sizing, result);
    } catch (const std::bad_alloc&) {
        ReleaseArrays(result);
        SetMessage(result, "%s", kOutOfMemory);
        return KXTET_MESHER_FAILED;
    } catch (const std::exception& e) {
        ReleaseArrays(result);
        SetMessage(result, "TetGen exception: %s", e.what());
    } catch (...) {
        ReleaseArrays(result);
        SetMessage(result, "%s", "TetGen threw an unknown exception.");
    }
    return KXTET_EXCEPTION;
}

KXTET_API void kxtet_free(TetMeshResult* result) {
    if (result == nullptr) return;
    ReleaseArrays(result);
}

}  // extern "C"
