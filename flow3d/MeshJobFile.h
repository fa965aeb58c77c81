#pragma once
// The job file that carries a surface and mesher settings to the meshing worker,
// and the result file that carries the tetrahedra back. Binary, little-endian,
// unpadded; each starts with a four-byte magic and its version.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "flow3d/TetMesh.h"

/// A run's own random mark: its job carries it to the child and the result must carry it back,
/// so a result left from another run is never taken for this one's.
struct RunToken {
    uint64_t words[2] = {0, 0};
    bool operator==(const RunToken&) const = default;
    /// 128 random bits.
    static RunToken Fresh();
};

/// Mesher settings of one job (the mesher's parameters without the log level).
struct MeshJobParams {
    /// Target edge length, mm; 0 for the mesher's default.
    double targetEdgeLength = 0.0;
    /// Surface envelope, mm; 0 for the mesher's default.
    double envelope = 0.0;
    double stopEnergy = 10.0;
    int32_t maxPasses = 80;
    /// 0 for all hardware threads.
    int32_t threads = 0;
    /// Non-zero to coarsen.
    int32_t coarsen = 0;
    /// Elements across a wall for the graded sizing.
    int32_t elementsAcross = 3;
    /// Graded sizing: above targetEdgeLength, the largest edge where walls are thick; else uniform.
    double coarseEdgeLength = 0.0;
};

/// Outcome of one mesher call as the worker produces it and the result file carries it.
struct MeshJobResult {
    /// 0 success, 1..4 the mesher's codes, 10 mesher library missing or of another
    /// version, 11 job or result file failed.
    int32_t code = 11;
    /// The mesher's message or the error text (UTF-8).
    std::string message;
    /// 3 per node, mm; filled only when code is 0.
    std::vector<double> xyz;
    /// 4 node indices per tet, 0-based; filled only when code is 0.
    std::vector<int32_t> tets;
    /// Seconds inside the mesher call.
    double seconds = 0.0;
};

/// Longest message a result file carries, bytes.
inline constexpr uint32_t kMeshResultMessageLimit = 65536;
/// Largest element count of one array in either file.
inline constexpr uint64_t kMeshFileCountLimit = 17179869184ull;  // 2^34

bool WriteMeshJobFile(const std::filesystem::path& path, const MeshSurface& surface, const MeshJobParams& params,
                      std::string& error, const RunToken& token = {});
/// `token`, when given, gets the job's token as soon as it is read (also when the rest fails).
bool ReadMeshJobFile(const std::filesystem::path& path, MeshSurface& surface, MeshJobParams& params,
                     std::string& error, RunToken* token = nullptr);
/// Writes `path` + ".part" and renames it over `path`: the result file is either absent or complete.
bool WriteMeshResultFile(const std::filesystem::path& path, const MeshJobResult& result, std::string& error,
                         const RunToken& token = {});
bool ReadMeshResultFile(const std::filesystem::path& path, MeshJobResult& result, std::string& error,
                        RunToken* token = nullptr);
