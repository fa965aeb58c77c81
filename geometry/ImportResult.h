#pragma once
// What a model import returns. Kept apart from Mesh.h so that only code that
// imports models sees Open CASCADE.

#include <string>
#include <vector>

#include <TopoDS_Shape.hxx>

#include "geometry/Mesh.h"

struct ImportResult {
    /// The model's meshes: exactly one on success, none on failure.
    std::vector<TriMesh> parts;
    /// The model as a B-rep shape when one was read or built; null otherwise.
    TopoDS_Shape shape;
    /// `shape` holds a shape.
    bool hasShape = false;
    /// `shape` counts as a solid (STEP: holds a solid; STL/OBJ: a closed sewn solid).
    bool isSolid = false;
    /// User-facing reason of the failure; empty means success.
    std::string error;
    /// On success, what the user should know before moulding the model: what the
    /// reader left out of the file (malformed vertices, faces or facets, overlong
    /// lines...), or a STEP model without a closed solid; empty when nothing.
    std::string warning;
    /// The title of the box that shows `warning`.
    std::string warningTitle;
    /// On success, why no solid was built of an STL or OBJ mesh when one was asked for:
    /// the build ran past its time or memory (MeshToSolid); empty otherwise.
    std::string solidRefusal;
    /// The user cancelled the import; `error` says so, and needs no box.
    bool cancelled = false;

    ImportResult();
    ImportResult(const ImportResult&) = default;
    ImportResult& operator=(const ImportResult&) = default;
    ImportResult(ImportResult&&) noexcept = default;
    ImportResult& operator=(ImportResult&&) noexcept = default;
    ~ImportResult();
};
