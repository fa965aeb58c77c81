#pragma once
// Results of the last Generate Mould as the canvas keeps them, and the auto-embed
// warnings among them. Plain records, world frame, millimetres.

#include <string>
#include <vector>

#include <TopoDS_Shape.hxx>

#include "geometry/Mesh.h"

/// A gate or vent that auto-embed could not seat in a part.
struct EmbedWarning {
    /// True for a gate, false for a vent.
    bool isGate = false;
    /// Position of the feature in the canvas's gate or vent list.
    int index = 0;
    /// Mouth samples cast (0 when the measurement could not start).
    int totalSamples = 0;
    /// Samples whose ray met no part within the search distance.
    int missedSamples = 0;
    /// No sample met a part at all.
    bool neverMeets = false;
    /// Search distance used, mm.
    float searchDistance = 0.0f;
};

/// The canvas's block of generation results; a new generation replaces it.
struct MouldOutputs {
    /// Render mesh of every produced half, in fixture order (skipped halves add nothing).
    std::vector<TriMesh> halfMeshes;
    /// Render mesh of the shot body (parts plus feed system).
    TriMesh shotMesh;
    /// shotMesh has a render array and indices.
    bool shotPresent = false;
    /// Shot volume, mm^3.
    double shotVolume = 0.0;
    TriMesh castMesh;
    /// Cast body solid; null on the mesh path.
    TopoDS_Shape castShape;
    bool castPresent = false;
    /// Shot body solid; null on the mesh path.
    TopoDS_Shape shotShape;
    /// Per shot triangle: 1-based index of its solid face; empty on the mesh path.
    std::vector<int> shotFaceIds;
    /// One render mesh per insert body at its placement.
    std::vector<TriMesh> insertMeshes;
    /// What the halves lack: each failed cut ("Fixture 1: Runner cut failed for runner 1")
    /// and each feature left out, one line each. Empty when every cut went in.
    std::vector<std::string> missingCuts;
    std::vector<EmbedWarning> embedWarnings;
    /// Marker spheres of the warnings, in the same order.
    std::vector<TriMesh> embedMarkers;
};
