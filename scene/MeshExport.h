#pragma once
// Binary STL writer: the program's one STL output (mould halves, shot and cast bodies).

#include <string>

#include "geometry/Mesh.h"

/// Writes the mesh's render array (vertexData, six floats per vertex) as binary STL,
/// little-endian: an 80-byte header "Plenvox mesh export" padded with zeros, the
/// triangle count, then per triangle the unit normal of (Q - P) x (R - P) ((0, 0, 0)
/// when degenerate), the three corners and a zero attribute word.
/// The file is written beside the target and renamed over it, so a failed write never
/// leaves a partial file. False without touching the target when the mesh has no render
/// array, no triangles, a ragged index list, an index past the last render vertex or
/// more triangles than the format can count, or when the file cannot be written.
bool WriteBinaryStl(const std::string& path, const TriMesh& mesh);
/// The same; on failure `message` is "Failed to write: " + path and the reason in
/// brackets ("the disk is full", "permission denied", "the mesh is damaged"...),
/// empty on success.
bool WriteBinaryStl(const std::string& path, const TriMesh& mesh, std::string& message);
