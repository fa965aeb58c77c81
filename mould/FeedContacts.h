#pragma once
// Where the shot's solids meet only along a line or at a point: a feed that touches a
// part so passes no melt, and the halves cut around it get edges on four faces.

#include <string>
#include <vector>

#include <TopoDS_Shape.hxx>

#include "geometry/Mesh.h"

/// One piece of the shot: its solid, or for a mesh part its world mesh (mm, in the
/// shot's frame), and its name as it ends a sentence ("the sprue", "gate 2", "object 1").
struct ShotPiece {
    TopoDS_Shape shape;
    IndexedMesh mesh;  ///< used when `shape` is null
    std::string label;
    bool isPart = false;  ///< a moulded part, not a feed
};

/// Points (x, y, z, mm) where separate solids of `shape` share a vertex: every line
/// or point of contact between them has one.
std::vector<double> SolidContactPoints(const TopoDS_Shape& shape);

/// The same for a welded mesh whose touching solids keep their own copies of the
/// shared vertices: positions held by vertices of different pieces.
std::vector<double> MeshContactPoints(const IndexedMesh& mesh);

/// One sentence per feed and part that both hold a contact point on their surfaces
/// (a mesh part: within its box):
/// "The sprue meets object 1 only along a line or at a point: melt cannot pass there."
std::vector<std::string> NameFeedContacts(const std::vector<ShotPiece>& pieces, const std::vector<double>& points);
