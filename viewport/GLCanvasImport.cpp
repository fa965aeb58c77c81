// Model files into scene bodies: parts and inserts, with the watertight check and
// the offered repair of mesh files.
#include "viewport/GLCanvas.h"

#include <algorithm>
#include <new>

#include "geometry/MeshBooleans.h"
#include "geometry/ModelImport.h"
#include "geometry/Normals.h"
#include "viewport/GLHelpers.h"
#include "scene/SceneBodyMaths.h"
#include "viewport/SceneBodyShared.h"

// Reads, checks and if need be repairs a file before it touches the body, so a cancelled or
// refused import returns false with the body as it was. Callers pass a fresh body and add it to
// the scene only on true.
bool GLCanvas::LoadBodyFromFile(const std::string& path, SceneObject& body, const wxString& progressTitle)
{
    if (MakeContextCurrent()) InitGLOnce();
    const bool meshFile = IsMeshFileExtension(path);
    try {
        // A STEP read runs in the reader child, which Cancel ends at once.
        SceneProgress progress(prompts, progressTitle, meshFile ? "Parsing mesh..." : "Reading STEP file...",
                               !meshFile);
        // The dialog's clock runs while the reader child and the mesher work.
        ImportResult result =
            LoadModel(path, kImportLinearDeflection, kImportAngularDeflection, false, [&] { return progress.Pulse(); });
        // The user asked for it: no box.
        if (result.cancelled) return false;
        // Turns a read without parts into an ordinary error, which also guarantees that the
        // front() below has an element.
        if (result.error.empty() && result.parts.empty()) result.error = "The file holds no model: " + path;
        if (!result.error.empty()) {
            prompts.Message(this, PromptIcon::Error, "Import failed", Utf8(ImportFailureText(result.error, path)));
            return false;
        }
        // Only the first part of the file is taken. It is a reference, so a repair further down
        // changes what is later displayed and stored.
        TriMesh& part = result.parts.front();

        if (meshFile) {
            IndexedMesh mesh;
            // A copy, because the part itself is still needed unchanged when the check passes.
            mesh.vertices = part.positions;
            mesh.indices = part.indices;
            bool watertight = false;
            // Both arrays are flat, three floats per vertex and three indices per triangle. An
            // array of 8 floats skips the solid test and counts as not watertight.
            if (!mesh.vertices.empty() && !mesh.indices.empty() && mesh.vertices.size() % 3 == 0 &&
                mesh.indices.size() % 3 == 0) {
                bool merged = false;
                const MeshSolid solid = MakeManifold(mesh, merged, 1.0f);
                // A solid without an error status can still be empty, so both conditions are
                // needed.
                watertight = solid.Status() == 0 && !solid.IsEmpty();
            }
            if (!watertight) {
                if (!prompts.AskContinue(this, "Non-watertight mesh",
                                         "This mesh isn't a watertight solid, so the mould cut may be unreliable "
                                         "against it.\n\nContinue to attempt a simple repair (not guaranteed), or "
                                         "Cancel to abort the import."))
                    return false;
                // Reached only after the user agreed to a repair. A failed one ends the import
                // instead of falling back to the open mesh.
                WatertightResult repaired = CheckWatertight(mesh);
                if (!repaired.ok) {
                    prompts.Message(this, PromptIcon::Error, "Repair failed",
                                    "The mesh couldn't be patched into a watertight solid, so it can't be used on "
                                    "the mesh toolpath. Import aborted.\n\nDetails: " +
                                        Utf8(repaired.message));
                    return false;
                }
                // From here on display and stored mesh both come from the repaired triangles.
                part.positions = std::move(repaired.mesh.vertices);
                part.indices = std::move(repaired.mesh.indices);
            }
        }

        progress.Update(1, "Computing vertex normals...");
        // The body keeps this unsplit mesh, while the display mesh below is split at creases and
        // goes to the GPU.
        std::vector<float> ownPositions = part.positions;
        std::vector<uint32_t> ownIndices = part.indices;
        progress.Update(2, "Splitting by crease angle...");
        const TriMesh display = DisplayMeshOf(part.positions, part.indices);
        progress.Update(3, "Uploading to GPU...");
        body.name = path;
        // 1 marks a body from a mesh file, 0 one from a STEP file.
        body.kind = meshFile ? 1 : 0;
        body.positions = std::move(ownPositions);
        body.indices = std::move(ownIndices);
        if (result.hasShape) {
            body.shape = result.shape;
            body.hasShape = true;
        }
        UploadBodyMesh(display, body);
        progress.Update(4, "Done.");
        // What the reader left out, once the body is in: the user decides whether it will do.
        if (!result.warning.empty())
            prompts.Message(this, PromptIcon::Warning, Utf8(result.warningTitle), Utf8(result.warning + "\n\n" + path));
        return true;
    } catch (const std::bad_alloc&) {
        // A model too large for memory is refused, never allowed to end the program.
        prompts.Message(this, PromptIcon::Error, "Import failed", Utf8("Not enough memory to import " + path));
        return false;
    }
}

// The body joins the scene only after a complete load. With announce false the dynamic fixture is
// not refitted, so such a caller has to do that itself if the box should fit the new part.
void GLCanvas::ImportModel(const std::string& path, bool announce)
{
    SceneObject body;
    if (!LoadBodyFromFile(path, body, "Importing File")) return;
    objects.push_back(std::move(body));
    SwitchToMeshToolpath(announce);
    if (announce) UpdateDynamicFixture();
    Refresh(false);
}

// The host index is checked before the file is read, so a bad one costs no import and shows no
// dialog.
bool GLCanvas::ImportInsert(int32_t hostIndex, const std::string& path)
{
    if (hostIndex < 0 || static_cast<size_t>(hostIndex) >= objects.size()) return false;
    SceneInsert insert;
    if (!LoadBodyFromFile(path, insert.body, "Importing Insert")) return false;
    insert.parentIndex = hostIndex;
    // The insert starts at its host's origin, unrotated and at scale 1.
    insert.localOffset = glm::vec3(0.0f);
    insert.localRotDeg = glm::vec3(0.0f);
    insert.localScale = 1.0f;
    // The id stays with the insert, whereas its index in the list can shift when others are
    // deleted.
    insert.id = nextInsertId++;
    inserts.push_back(std::move(insert));
    // Works on the stored element, after the move into the list. It has to precede
    // UpdateDynamicFixture, which reads the insert's world matrix for the bounds.
    UpdateInsertPose(inserts.back());
    SwitchToMeshToolpath(true);
    Refresh(false);
    UpdateDynamicFixture();
    if (sceneChangedListener) sceneChangedListener();
    return true;
}

// Like ImportInsert, but with a given pose and without the refit, the repaint or the scene
// listener; a caller who needs those has to see to them after loading.
void GLCanvas::LoadInsert(const std::string& path, int32_t hostIndex, const glm::vec3& localOffset,
                          const glm::vec3& localRotDeg, float localScale)
{
    if (hostIndex < 0 || static_cast<size_t>(hostIndex) >= objects.size()) return;
    SceneInsert insert;
    if (!LoadBodyFromFile(path, insert.body, "Loading Insert")) return;
    insert.parentIndex = hostIndex;
    insert.localOffset = localOffset;
    insert.localRotDeg = localRotDeg;
    // Written this way round, a NaN scale also becomes the floor.
    insert.localScale = std::max(1e-4f, localScale);
    insert.id = nextInsertId++;
    inserts.push_back(std::move(insert));
    UpdateInsertPose(inserts.back());
    SwitchToMeshToolpath(false);
}

