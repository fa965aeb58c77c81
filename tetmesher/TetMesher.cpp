// kxtetmesh: the four C entries over TetGen. TetGen is reached from this file only.
//
// TetGen 1.5.0 reports a failure by freeing its pools and throwing an int; unwinding
// then frees the same pools again and the process dies (self-intersecting input is
// enough). So TetGen runs in a forked child that streams its result back through a
// pipe: a child that dies becomes result code 2, never a crash of the caller.
#include "tetmesher/kxtetmesh.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include <fcntl.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <tetgen.h>

namespace {

constexpr int kDefaultMaxPasses = 80;
// Radius-edge bound of TetGen's quality refinement; sqrt(2) is its tightest reliable bound.
constexpr double kRadiusEdgeBound = 1.414;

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
    return std::clamp((passes + 7) / 8, 1, 10);
}

struct TetGenInput {
    const double* xyz;
    int vertexCount;
    const int* triangles;
    int triangleCount;
    double maxVolume;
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

void SendFailure(int fd, int code, const std::string& message) {
    const ChildHeader header{code, static_cast<int32_t>(message.size()), 0, 0};
    WriteAll(fd, &header, sizeof(header));
    WriteAll(fd, message.data(), message.size());
}

// Runs in the child; never returns to the caller's code.
[[noreturn]] void TetGenChild(const TetGenInput& input, int fd, pid_t parent) {
    // The child follows the caller: if the caller is killed, so is the child.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
    int status = 0;
    try {
        tetgenio in;
        tetgenio out;
        in.firstnumber = 0;
        in.numberofpoints = input.vertexCount;
        in.pointlist = new REAL[3 * static_cast<size_t>(input.vertexCount)];
        std::memcpy(in.pointlist, input.xyz, sizeof(double) * 3 * static_cast<size_t>(input.vertexCount));
        in.numberoffacets = input.triangleCount;
        in.facetlist = new tetgenio::facet[input.triangleCount];
        for (int t = 0; t < input.triangleCount; ++t) {
            tetgenio::facet& f = in.facetlist[t];
            tetgenio::init(&f);
            f.polygonlist = new tetgenio::polygon[1];
            f.numberofpolygons = 1;
            tetgenio::init(&f.polygonlist[0]);
            f.polygonlist[0].vertexlist = new int[3];
            f.polygonlist[0].numberofvertices = 3;
            for (int k = 0; k < 3; ++k) f.polygonlist[0].vertexlist[k] = input.triangles[3 * t + k];
        }
        // Switches carry no decimals: numbers go straight into the fields, so a
        // comma-decimal locale cannot change them.
        char switches[8] = "pqa1";
        tetgenbehavior behaviour;
        if (!behaviour.parse_commandline(switches)) {
            SendFailure(fd, KXTET_MESHER_FAILED, "TetGen failed to tetrahedralise the surface.");
            _exit(0);
        }
        behaviour.minratio = kRadiusEdgeBound;
        behaviour.fixedvolume = 1;
        behaviour.maxvolume = input.maxVolume;
        behaviour.optlevel = input.optLevel;
        behaviour.coarsen = input.coarsen ? 1 : 0;
        behaviour.quiet = input.logLevel >= 3 ? 1 : 0;
        behaviour.verbose = input.logLevel <= 1 ? 1 : 0;
        tetrahedralize(&behaviour, &in, &out);

        const int nodes = out.pointlist != nullptr ? out.numberofpoints : 0;
        const int tets = out.tetrahedronlist != nullptr ? out.numberoftetrahedra : 0;
        const int corners = out.numberofcorners > 0 ? out.numberofcorners : 4;
        const ChildHeader header{KXTET_OK, 0, nodes, tets};
        bool ok = WriteAll(fd, &header, sizeof(header));
        ok = ok && WriteAll(fd, out.pointlist, sizeof(double) * 3 * static_cast<size_t>(nodes));
        std::vector<int32_t> block;
        block.reserve(4 * 4096);
        for (int t = 0; ok && t < tets; ++t) {
            for (int k = 0; k < 4; ++k) {
                block.push_back(out.tetrahedronlist[static_cast<size_t>(corners) * t + k] - out.firstnumber);
            }
            if (block.size() >= 4 * 4096 || t + 1 == tets) {
                ok = WriteAll(fd, block.data(), sizeof(int32_t) * block.size());
                block.clear();
            }
        }
        status = ok ? 0 : 1;
    } catch (int) {
        // TetGen's own error numbers (bad input, self-intersection, internal error).
        SendFailure(fd, KXTET_MESHER_FAILED, "TetGen failed to tetrahedralise the surface.");
    } catch (const std::exception& e) {
        SendFailure(fd, KXTET_EXCEPTION, std::string("TetGen exception: ") + e.what());
    } catch (...) {
        SendFailure(fd, KXTET_EXCEPTION, "TetGen threw an unknown exception.");
    }
    std::fflush(stdout);
    // Skip TetGen's destructors: they are what double-frees after an error.
    _exit(status);
}

int RunTetGenIsolated(const TetGenInput& input, TetMeshResult* result) {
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
    if (ReadAll(fds[0], &header, sizeof(header))) {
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
                result->vertexCount = header.nodeCount;
                result->tetCount = header.tetCount;
            }
        }
    }
    ::close(fds[0]);
    int status = 0;
    if (code != KXTET_OK) ::kill(child, SIGKILL);
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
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

int MeshWithTetGen(const double* xyz, int vertexCount, const int* triangles, int triangleCount,
                   const TetMeshParams& params, TetMeshResult* result) {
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

    const double edge = params.targetEdgeLength > 0.0 ? params.targetEdgeLength : 0.05 * diagonal;
    // TetGen keeps the input surface exactly; the envelope is only reported.
    const double envelope = params.envelope > 0.0 ? params.envelope : 0.001 * diagonal;
    // Volume of a regular tetrahedron of edge h.
    const double maxVolume = edge * edge * edge / (6.0 * std::sqrt(2.0));

    TetGenInput input{xyz, vertexCount, triangles, triangleCount, maxVolume,
                      OptimisationLevel(params.maxPasses), params.coarsen != 0, logLevel};
    const int code = RunTetGenIsolated(input, result);
    if (code != KXTET_OK) return code;
    OrientTets(result);
    SetMessage(result, "%d tets, %d vertices (target edge %.4g, envelope %.4g)", result->tetCount,
               result->vertexCount, edge, envelope);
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
        return MeshWithTetGen(xyz, vertexCount, triangles, triangleCount, copy, result);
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
