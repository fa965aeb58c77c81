/*
 * Loads the mesher's shared library from the program's own folder and runs one meshing call in the
 * current process. LoadTetMesher fills a process-wide table of entry points, which
 * RunTetMesherInProcess then uses to set up parameters, mesh the surface and release the output.
 * Failures come back as a code and a text in the result. The mesh is copied out of the library's
 * buffers before they are released, and its nodes are reordered for the solver.
 */
#include "flow3d/MesherLoader.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <vector>

#include "flow3d/TetMesh.h"
#include "tetmesher/kxtetmesh.h"

namespace {

// A set handle alone does not mean the table is usable: the entry points are filled in only after
// the version and the required symbols have passed.
struct TetMesherEntries {
    void* handle = nullptr;
    kxtet_default_params_fn defaultParams = nullptr;
    kxtet_mesh_fn mesh = nullptr;
    /// Null in a library without graded sizing: the mesh is then uniform.
    kxtet_mesh_graded_fn meshGraded = nullptr;
    // The output arrays come from the library, so they go back through its own release function.
    kxtet_free_fn free = nullptr;
};

// One worker process makes one mesher call; the library stays loaded for the process.
TetMesherEntries g_mesher;

}  // namespace

std::filesystem::path ExecutablePath(std::string& error) {
    std::vector<char> buffer(4096);
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink cuts a long path silently and adds no terminator. A completely filled buffer may
    // therefore be a truncated path and counts as failure; otherwise the string is built from the
    // returned length.
    if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) {
        error = "Could not locate the Plenvox executable to find the 3D mesher.";
        return {};
    }
    return std::filesystem::path(std::string(buffer.data(), static_cast<size_t>(n)));
}

bool LoadTetMesher(std::string& error) {
    // Both fields are tested because a library that failed the version check leaves its handle set
    // but no mesh function.
    if (g_mesher.handle != nullptr && g_mesher.mesh != nullptr) return true;
    const std::filesystem::path exe = ExecutablePath(error);
    if (exe.empty()) return false;
    const std::filesystem::path library = exe.parent_path() / kTetMesherLibraryName;
    // Always by full path: never whatever the loader's search path would find.
    void* handle = g_mesher.handle != nullptr ? g_mesher.handle : ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        struct stat st;
        // Tells a file that is absent from one that exists but cannot be loaded, for example
        // because a library it depends on is missing; only the second case needs the loader's own
        // text.
        if (::stat(library.c_str(), &st) != 0 && errno == ENOENT) {
            error = std::string("The 3D mesher (") + kTetMesherLibraryName + ") is missing from Plenvox's folder.";
        } else {
            const char* why = ::dlerror();
            error = std::string("The 3D mesher (") + kTetMesherLibraryName + ") could not be loaded (" +
                    (why != nullptr ? why : "unknown error") + ").";
        }
        return false;
    }
    // Stored before the checks, so a later attempt after a mismatch reuses this handle instead of
    // opening the library again.
    g_mesher.handle = handle;
    const auto version = reinterpret_cast<kxtet_abi_version_fn>(::dlsym(handle, "kxtet_abi_version"));
    const auto defaults = reinterpret_cast<kxtet_default_params_fn>(::dlsym(handle, "kxtet_default_params"));
    const auto mesh = reinterpret_cast<kxtet_mesh_fn>(::dlsym(handle, "kxtet_mesh"));
    const auto release = reinterpret_cast<kxtet_free_fn>(::dlsym(handle, "kxtet_free"));
    // The order of the tests matters: the version function is called only once it is known to
    // exist, and nothing else in the library is called before its version matches.
    if (version == nullptr || version() != KXTET_ABI_VERSION || defaults == nullptr || mesh == nullptr ||
        release == nullptr) {
        error = std::string(kTetMesherLibraryName) +
                " is from a different version of Plenvox - rebuild it (the kxtetmesh target).";
        return false;
    }
    g_mesher.defaultParams = defaults;
    g_mesher.mesh = mesh;
    g_mesher.meshGraded = reinterpret_cast<kxtet_mesh_graded_fn>(::dlsym(handle, "kxtet_mesh_graded"));
    g_mesher.free = release;
    return true;
}

void RunTetMesherInProcess(const MeshSurface& surface, const MeshJobParams& params, MeshJobResult& result) {
    std::string error;
    if (!LoadTetMesher(error)) {
        result.code = 10;
        result.message = error;
        return;
    }
    TetMeshParams p;
    // The library's defaults go in first, so parameters not overridden below keep its values.
    g_mesher.defaultParams(&p);
    p.targetEdgeLength = params.targetEdgeLength;
    p.envelope = params.envelope;
    p.stopEnergy = params.stopEnergy;
    p.maxPasses = params.maxPasses;
    p.threads = params.threads;
    p.coarsen = params.coarsen;
    p.logLevel = 6;

    // The interface counts in int: a larger surface cannot be passed at all.
    const size_t vertexCount = surface.xyz.size() / 3;
    const size_t triangleCount = surface.triangles.size() / 3;
    // Triangles are limited to a third of INT_MAX, 715827882, so that the count of their indices,
    // three per triangle, also fits an int.
    if (vertexCount > INT_MAX || triangleCount > INT_MAX / 3) {
        result.code = 1;
        result.message = "Input surface is too large for the 3D mesher.";
        return;
    }
    // Indices of 2^31 or more turn negative here and are rejected by the mesher as out of range.
    const int* triangles = reinterpret_cast<const int*>(surface.triangles.data());

    TetMeshResult out;
    // Zeroed so that the message, counts and pointers are defined even if the call fails before
    // setting them.
    std::memset(&out, 0, sizeof(out));
    const auto start = std::chrono::steady_clock::now();
    TetMeshSizing sizing{};
    sizing.coarseEdgeLength = params.coarseEdgeLength;
    sizing.elementsAcross = params.elementsAcross;
    // Grading needs both the optional entry point and a coarse bound above the target edge. A
    // bound of 0, as for a uniform mesh, takes the plain call.
    const bool graded = g_mesher.meshGraded != nullptr && params.coarseEdgeLength > params.targetEdgeLength;
    const int code = graded ? g_mesher.meshGraded(surface.xyz.data(), static_cast<int>(vertexCount), triangles,
                                                  static_cast<int>(triangleCount), &p, &sizing, &out)
                            : g_mesher.mesh(surface.xyz.data(), static_cast<int>(vertexCount), triangles,
                                            static_cast<int>(triangleCount), &p, &out);
    // Covers the mesher call alone, without loading the library or copying the mesh.
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.code = code;
    // The length is bounded by the array, so a message that fills it without a terminator is still
    // read correctly.
    result.message.assign(out.message, ::strnlen(out.message, sizeof(out.message)));
    if (code == 0) {
        // Three coordinates per node and four node indices per tet. Widening to size_t before
        // multiplying matters: 600 million tets have 2.4 billion indices, more than an int holds.
        result.xyz.assign(out.vertices, out.vertices + 3 * static_cast<size_t>(out.vertexCount));
        result.tets.assign(out.tets, out.tets + 4 * static_cast<size_t>(out.tetCount));
        // The mesher numbers nodes almost at random; the solver ranks share contiguous runs.
        OrderMeshAlongSpaceCurve(result.xyz, result.tets);
    }
    // Runs after failures as well as successes, and only once the copies above are made, since the
    // output's pointers are not to be used afterwards.
    g_mesher.free(&out);
}
