#pragma once
// The separation test's interference as Open CASCADE sees it: the kept regions'
// triangles sewn into one shape and meshed again for the highlight.

#include <TopoDS_Shape.hxx>

#include "geometry/Mesh.h"

/// The triangles sewn into one shape (tolerance 1e-4 mm); triangles with an index past
/// the vertices or too small for a face are left out. A null shape without triangles.
TopoDS_Shape SewMeshToShape(const IndexedMesh& mesh);

/// The interference mesh sewn and tessellated into `highlight`; false when the sewing
/// gave a null shape (then `highlight` is empty).
bool BuildInterferenceHighlight(const IndexedMesh& interference, TriMesh& highlight);
