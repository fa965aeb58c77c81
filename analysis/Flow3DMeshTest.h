#pragma once
// The developer's mesh test of the whole shot and the export of the stored tet mesh, over the
// page's state and the prompts, so both run headless.

#include <string>
#include <vector>

#include "analysis/AnalysisPrompts.h"
#include "analysis/Flow3DDriver.h"
#include "flow3d/TetMeshExport.h"

class PreviewState;

/// Titles name the meshing core the worker loads.
inline constexpr const char* kMeshTestTitle = "3D Mesh Test (TetGen)";
inline constexpr const char* kMeshTestMenuItem = "3D Mesh Test (TetGen)...";
inline constexpr const char* kMeshTestMenuHelp =
    "Tet-mesh the current shot in the worker process and report count, volume and quality";

std::string MeshTestPrompt(double diagonal);
/// "%.3g" of a fortieth of the diagonal.
std::string MeshTestProposedLength(double diagonal);
std::string MeshTestReportText(const TetMeshQuality& q, double edgeLength, double surfaceVolume, double shotVolume,
                               size_t weldedTriangles, size_t weldedVertices, double mesherSeconds,
                               double totalSeconds);
/// True when a mesh was stored and tagged (the panel then shows "3D mesh").
bool RunMeshTest(PreviewState& state, AnalysisPrompts& prompts, Flow3DMesherPort& mesher);

inline constexpr const char* kMeshExportFilter =
    "ParaView unstructured grid (*.vtu)|*.vtu|Gmsh mesh (*.msh)|*.msh";
/// The format follows the filter; an extension is added only when the name has none.
std::string MeshExportPath(const std::string& chosen, int filterIndex, bool& msh);
/// The point arrays of a valid fill with one fill time per node; empty otherwise.
std::vector<NodeField> Flow3DNodeFields(const PreviewState& state);
/// Names by tag value: "wall", "inlet", "vent", "parting_line".
const std::vector<std::string>& MeshRegionNames();
/// Asks for a file and writes it; false when nothing was written.
bool ExportVolumeMesh(const PreviewState& state, AnalysisPrompts& prompts);
