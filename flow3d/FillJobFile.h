#pragma once
// The job file that hands a whole 3D fill (mesh, boundary tags, setup) to the solver process, the
// result file that brings the Fill3DResult back, and the small progress file the solver rewrites
// while it runs. Binary, native little-endian, each with a four-byte magic and a version.

#include <filesystem>
#include <string>
#include <vector>

#include "flow3d/Fill3DRecords.h"
#include "flow3d/MeshJobFile.h"
#include "flow3d/TetMesh.h"

namespace Flow3D {

/// What a solver process reads: the mesh (nodes, tets, neighbours), its tags and the setup with
/// `viscosity` rebuilt from its Cross-WLF law (and no progress or cancel callbacks).
struct FillJob {
    VolumeMesh mesh;
    VolumeBoundaryTags tags;
    FillSetup setup;
};

/// The setup must carry its viscosity law (`viscosityLawTemperature` > 0). `token` is the run's
/// mark that its result must carry back.
bool WriteFillJobFile(const std::filesystem::path& path, const VolumeMesh& mesh, const std::vector<int32_t>& neighbours,
                      const VolumeBoundaryTags& tags, const FillSetup& setup, std::string& error,
                      const RunToken& token = {});
/// `token`, when given, gets the job's mark as soon as it is read (also when the rest fails).
bool ReadFillJobFile(const std::filesystem::path& path, FillJob& job, std::string& error, RunToken* token = nullptr);

/// Written beside `path` and renamed over it: the file is either absent or complete.
bool WriteFillResultFile(const std::filesystem::path& path, const Fill3DResult& result, std::string& error,
                         const RunToken& token = {});
bool ReadFillResultFile(const std::filesystem::path& path, Fill3DResult& result, std::string& error,
                        RunToken* token = nullptr);

/// Progress share 0..1, simulated seconds and the solver's work so far (FillSetup::solverWork:
/// unknowns solved and solves), replaced atomically at each report.
bool WriteFillProgressFile(const std::filesystem::path& path, double fraction, double time, double solved,
                           int64_t solves);
bool ReadFillProgressFile(const std::filesystem::path& path, double& fraction, double& time, double& solved,
                          int64_t& solves);

}  // namespace Flow3D
