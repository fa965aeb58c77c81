#pragma once
// Loading the tet mesher library beside the executable and making the one mesher
// call of a worker process.

#include <filesystem>
#include <string>

#include "flow3d/MeshJobFile.h"
#include "flow3d/TetMesh.h"

/// File name of the mesher library, looked up in the executable's folder.
inline constexpr const char* kTetMesherLibraryName = "libkxtetmesh.so";

/// Full path of the running executable (from /proc/self/exe); empty with `error` set on failure.
std::filesystem::path ExecutablePath(std::string& error);

/// Loads the mesher library from the executable's folder by full path and checks
/// its interface version; true when it is usable. Loaded once, never unloaded.
bool LoadTetMesher(std::string& error);

/// One mesher call: code 10 with the loader's message when the library is unusable,
/// else the mesher's code, message and (on success) nodes and tets.
void RunTetMesherInProcess(const MeshSurface& surface, const MeshJobParams& params, MeshJobResult& result);
