#pragma once
// Saving a tet mesh for outside viewers and solvers: VTK XML unstructured grid
// (".vtu", appended raw data) and Gmsh MSH 2.2 ASCII (".msh"). Tagged boundary
// faces become triangle cells after the tets.

#include <filesystem>
#include <string>
#include <vector>

#include "flow3d/TetMesh.h"

/// One named per-node array for the VTU point data (not owned).
struct NodeField {
    std::string name;
    const std::vector<float>* values = nullptr;
};

/// `tetMinDihedral` (one per tet) and `faceTags` (4 per tet) may be null; arrays of
/// the wrong length are left out. Reads only `nodes` and `tets` of the mesh.
bool ExportTetMeshVtu(const std::filesystem::path& path, const VolumeMesh& mesh,
                      const std::vector<float>* tetMinDihedral, std::string& error,
                      const std::vector<uint8_t>* faceTags, const std::vector<NodeField>& nodeFields);
/// `regionNames[t]` names the faces tagged t ("boundary_t" past the list's end).
bool ExportTetMeshMsh(const std::filesystem::path& path, const VolumeMesh& mesh, std::string& error,
                      const std::vector<uint8_t>* faceTags, const std::vector<std::string>& regionNames);
