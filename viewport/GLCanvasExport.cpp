// Export of the generated mould halves and the shot body to STEP or binary STL.
#include "viewport/GLCanvas.h"

#include "scene/MeshExport.h"
#include "scene/StepExport.h"

// Writes up to two mould halves, or the shot body, as STEP or as binary STL, with meshToolpath
// choosing the format. The halves are handled one by one: a skipped or failed half does not stop
// the other, and a closing message follows if at least one was written. For STEP the solid comes
// from the cut result, else from the stored shape, else from the file read again, and the last two
// are moved into place by the model matrix before writing.
void GLCanvas::ExportMouldHalves(const std::string& pathA, const std::string& pathB)
{
    if (fixtures.empty()) {
        prompts.Message(this, PromptIcon::Warning, "Export Failed", "No fixtures loaded to export.");
        return;
    }
    const std::string paths[2] = {pathA, pathB};
    int written = 0;

    if (!meshToolpath) {
        // The index pairs pathA with the first fixture and pathB with the second; with a single
        // fixture pathB is never used. An empty path skips its half without a message.
        for (size_t i = 0; i < 2 && i < fixtures.size(); ++i) {
            const std::string& p = paths[i];
            if (p.empty()) continue;
            const SceneObject& half = fixtures[i];
            TopoDS_Shape solid;
            // A cut result is written as it stands, without the model matrix that an uncut source
            // gets below, so it must already be in its final place.
            if (half.hasResultShape) {
                solid = half.resultShape;
            } else {
                TopoDS_Shape source;
                std::string message;
                if (half.hasShape) {
                    source = half.shape;
                } else if (half.name.empty()) {
                    // With neither a shape nor a file name there is nothing to read from, and the
                    // half is passed over silently.
                    continue;
                } else if (!ReadStepShape(half.name, source, message)) {
                    prompts.Message(this, PromptIcon::Error, "Export Failed", wxString::FromUTF8("Failed to re-read: " + half.name));
                    continue;
                }
                if (source.IsNull()) continue;
                if (!TransformShapeByMatrix(source, half.GetModelMatrix(), solid, message)) {
                    prompts.Message(this, PromptIcon::Error, "Export Failed",
                                    wxString::FromUTF8("Failed to write: " + p + "\n\n" + message));
                    continue;
                }
            }
            if (solid.IsNull()) continue;
            std::string message;
            if (WriteStepFile(solid, p, message))
                ++written;
            else
                prompts.Message(this, PromptIcon::Error, "Export Failed", wxString::FromUTF8(message));
        }
        // One written half is enough for this message, so it can follow an error shown for the
        // other. If both paths were empty, nothing is shown.
        if (written > 0)
            prompts.Message(this, PromptIcon::Information, "Export Complete", "Fixtures exported successfully.");
        return;
    }

    for (size_t j = 0; j < 2 && j < fixtures.size(); ++j) {
        const std::string& p = paths[j];
        if (p.empty()) continue;
        const SceneObject& half = fixtures[j];
        // Only a cut mesh is exported here. The imported mesh is no fallback, unlike the source
        // shape on the STEP side.
        if (half.hasResultMesh) {
            std::string message;
            if (WriteBinaryStl(p, half.resultMesh, message))
                ++written;
            else
                prompts.Message(this, PromptIcon::Error, "Export Failed", wxString::FromUTF8(message));
        } else {
            // Numbered from 1 for the user, so index 0 is reported as Fixture 1.
            prompts.Message(this, PromptIcon::Warning, "Export",
                            wxString::Format("Fixture %d has no mesh half to export (it may have been fully carved "
                                             "away, or the mesh cut failed). Skipping it.",
                                             static_cast<int>(j + 1)));
        }
    }
    if (written > 0)
        prompts.Message(this, PromptIcon::Information, "Export Complete", "Mould halves exported successfully (STL).");
}

// Tests shotPresent first, then takes the mesh or the shape according to the toolpath. Each path
// through the method shows exactly one message.
void GLCanvas::ExportShotBody(const std::string& path)
{
    if (!mouldOutputs.shotPresent) {
        prompts.Message(this, PromptIcon::Warning, "Export Failed", "No shot body loaded to export.");
        return;
    }
    std::string message;
    if (meshToolpath) {
        if (WriteBinaryStl(path, mouldOutputs.shotMesh, message))
            prompts.Message(this, PromptIcon::Information, "Export Complete", "Shot body exported successfully (STL).");
        else
            prompts.Message(this, PromptIcon::Error, "Export Failed", wxString::FromUTF8(message));
        return;
    }
    // The shot can be marked present and still have a null shape; that case falls through to the
    // last warning.
    if (!mouldOutputs.shotShape.IsNull()) {
        if (WriteStepFile(mouldOutputs.shotShape, path, message))
            prompts.Message(this, PromptIcon::Information, "Export Complete", "Shot body exported successfully.");
        else
            prompts.Message(this, PromptIcon::Error, "Export Failed", wxString::FromUTF8(message));
        return;
    }
    prompts.Message(this, PromptIcon::Warning, "Export Failed", "No shot body loaded to export.");
}
