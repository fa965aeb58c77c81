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
#include <chrono>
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
#include "tetmesher/TetImprovement.h"

namespace {

using tetmesh::OrientTets;
using tetmesh::PeelBoundaryCaps;
using tetmesh::SmoothSliverCorners;
using tetmesh::SplitBoundaryCaps;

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

// Runs in the child; never returns to the caller's code.
[[noreturn]] void TetGenChild(const TetGenInput& input, int fd, pid_t parent) {
    // The child follows the caller: if the caller is killed, so is the child.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
    // Unbuffered, so that a crash loses none of TetGen's log.
    if (input.logLevel < 3) std::setvbuf(stdout, nullptr, _IONBF, 0);
    int status = 0;
    // PLENVOX_TETMESH_PROFILE set: each stage's seconds since the child started, on stderr.
    const bool profile = std::getenv("PLENVOX_TETMESH_PROFILE") != nullptr;
    const auto started = std::chrono::steady_clock::now();
    auto lap = [&](const char* stage) {
        if (!profile) return;
        std::fprintf(stderr, "kxtetmesh %s %.3f s\n", stage,
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    };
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
        lap("surface");
        if (!RunTetGen(surface, input, volume, nodes, tets)) {
            SendFailure(fd, KXTET_MESHER_FAILED, "TetGen failed to tetrahedralise the surface.");
            _exit(0);
        }
        lap("tetgen");
        TetMeshResult view{};
        view.vertexCount = static_cast<int32_t>(nodes.size() / 3);
        view.vertices = nodes.data();
        view.tetCount = static_cast<int32_t>(tets.size() / 4);
        view.tets = tets.data();
        OrientTets(&view);
        // Even a split it takes back may have moved the arrays.
        SplitBoundaryCaps(nodes, tets, kSliverBoundDeg);
        view.vertexCount = static_cast<int32_t>(nodes.size() / 3);
        view.vertices = nodes.data();
        view.tetCount = static_cast<int32_t>(tets.size() / 4);
        view.tets = tets.data();
        lap("split");
        SmoothSliverCorners(&view, kSliverBoundDeg, input.envelope);
        lap("smooth");
        PeelBoundaryCaps(nodes, tets, kSliverBoundDeg, kPeelFraction * input.envelope);
        lap("peel");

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
