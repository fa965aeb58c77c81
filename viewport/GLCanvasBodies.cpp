// Fixture halves from files, insert poses, the mesh toolpath switch, and emptying
// the fixture and the scene.
#include "viewport/GLCanvas.h"

#include <algorithm>
#include <new>

#include "geometry/ModelImport.h"
#include "geometry/Normals.h"
#include "viewport/GLHelpers.h"
#include "scene/SceneBodyMaths.h"
#include "viewport/SceneBodyShared.h"

// Holds the canvas's bodies: it composes an insert's world matrix from its host object, loads one
// fixture half from a file, sets the mesh toolpath flag from the bodies present, and empties the
// fixture or the whole scene. An import checks the pose, reads the model, splits it for display,
// and only then adds a half to the fixture list, uploads it and gives it its pose. The two
// emptying methods give up GPU meshes before clearing the lists that own them, and rebuild the
// line buffers afterwards from the emptied lists.
void GLCanvas::UpdateInsertPose(SceneInsert& insert)
{
    // An insert without a valid host keeps the matrix it had. With three objects, indices 0 to 2
    // pass, while -1 and 3 return here.
    if (insert.parentIndex < 0 || static_cast<size_t>(insert.parentIndex) >= objects.size()) return;
    const SceneObject& host = objects[static_cast<size_t>(insert.parentIndex)];
    // The host contributes its position and three angles but not its scale; the offset, rotation
    // and scale relative to it come from the insert.
    insert.worldMatrix = ComposeInsertMatrix(host.position, host.yawDeg, host.pitchDeg, host.rollDeg,
                                             insert.localOffset, insert.localRotDeg, insert.localScale);
}

// Adds one half per call. An early return skips the bounds update and the repaint at the end. The
// failureText callback may be empty, in which case ImportFailureText words the message from the
// reason and the path.
void GLCanvas::ImportFixture(const std::string& path, const HalfTransform& placement,
                             const std::function<std::string(const std::string& reason)>& failureText)
{
    if (MakeContextCurrent()) InitGLOnce();
    const auto failed = [&](const std::string& reason) {
        prompts.Message(this, PromptIcon::Error, "Import failed",
                        Utf8(failureText ? failureText(reason) : ImportFailureText(reason, path)));
    };
    // Checked before anything is read: such a pose would later make Open CASCADE raise.
    HalfPose pose;
    std::string poseError;
    if (!HalfTransformToPose(placement, pose, poseError)) {
        failed(poseError);
        return;
    }
    // The file type picks the progress text here, and later decides whether an open shell deserves
    // a warning.
    const bool meshFile = IsMeshFileExtension(path);
    try {
        SceneProgress progress(prompts, "Importing Fixture",
                               meshFile ? "Parsing mesh and building solid (may take a while)..."
                                        : "Reading STEP file...",
                               !meshFile);
        // The argument is a fraction of the work, so 0.25 shows as 25 %. The cast truncates, so
        // 0.999 still shows 99 %.
        const auto building = [&progress](double done) {
            progress.Within(0, done, wxString::Format("Building the solid: %d %%", int(done * 100.0)));
        };
        ImportResult result = LoadModel(path, kImportLinearDeflection, kImportAngularDeflection, true,
                                        [&] { return progress.Pulse(); }, building);
        // Cancelling is not a failure: it returns without a message and before the fixture list
        // has been touched.
        if (result.cancelled) return;
        // A load with neither error nor parts is turned into an error, which guarantees that
        // front() below has an element to return.
        if (result.error.empty() && result.parts.empty()) result.error = "The file holds no model: " + path;
        if (!result.error.empty()) {
            failed(result.error);
            return;
        }
        TriMesh& part = result.parts.front();
        progress.Update(1, "Computing vertex normals...");
        // The half keeps these unsplit copies as its own geometry, while the mesh split by crease
        // angle serves only for the upload.
        std::vector<float> ownPositions = part.positions;
        std::vector<uint32_t> ownIndices = part.indices;
        progress.Update(2, "Splitting by crease angle...");
        const TriMesh display = DisplayMeshOf(part.positions, part.indices);
        progress.Update(3, "Uploading to GPU...");

        fixtureKind = FixtureKind::Files;
        fixtures.emplace_back();
        // This reference into the vector holds until the vector grows or is cleared, so nothing
        // may be added to fixtures while it is in use.
        SceneObject& half = fixtures.back();
        // The name is the full path, not just a label: ExportMouldHalves reads the STEP file again
        // from it when the half has no shape.
        half.name = path;
        half.positions = std::move(ownPositions);
        half.indices = std::move(ownIndices);
        if (result.hasShape) {
            half.shape = result.shape;
            half.hasShape = true;
        }
        UploadBodyMesh(display, half);
        // The pose is stored beside the geometry, not worked into it; positions and shape stay in
        // file coordinates, and export applies the model matrix itself.
        half.position = pose.position;
        half.pitchDeg = pose.pitchDeg;
        half.yawDeg = pose.yawDeg;
        half.rollDeg = pose.rollDeg;
        half.scale = pose.scale;
        progress.Update(4, "Done.");

        // From here on the messages are warnings: the half has already been added and stays,
        // whatever they report.
        if (!result.warning.empty())
            prompts.Message(this, PromptIcon::Warning, Utf8(result.warningTitle), Utf8(result.warning + "\n\n" + path));
        if (!result.solidRefusal.empty())
            prompts.Message(this, PromptIcon::Warning, "Solid not built",
                            Utf8(result.solidRefusal +
                                 " Repair the mesh so that it is closed, or choose a mesh simplification other than "
                                 "\"Off (no simplification)\".\n\n" +
                                 path));
        if (meshFile && result.hasShape && !result.isSolid)
            prompts.Message(this, PromptIcon::Warning, "Non-manifold mesh",
                            wxString::FromUTF8("The imported fixture mesh could not be sewn into a closed solid. The "
                                               "mould cut uses this as the blank \u2014 results against an open "
                                               "shell will be unreliable. Consider repairing the mesh so it is "
                                               "watertight before using it as a fixture."));
    } catch (const std::bad_alloc&) {
        failed("Not enough memory to import " + path);
        return;
    }
    UpdateObjectBounds();
    Refresh(false);
}

// Works the flag out afresh from objects and inserts, so it can fall back to false once the last
// body of kind 1 is gone. Fixture halves are not consulted.
void GLCanvas::SwitchToMeshToolpath(bool announce)
{
    bool flag = std::any_of(objects.begin(), objects.end(), [](const SceneObject& o) { return o.kind == 1; }) ||
                std::any_of(inserts.begin(), inserts.end(), [](const SceneInsert& i) { return i.body.kind == 1; });
    // The old value is read before the write so that the message appears only on a change from
    // false to true. A second mesh body finds the flag already set and stays silent.
    const bool was = meshToolpath;
    meshToolpath = flag;
    if (announce && !was && flag)
        prompts.Message(this, PromptIcon::Information, "Mesh Toolpath",
                        "This scene now contains a mesh-format body (STL/OBJ), so it has switched to the mesh "
                        "toolpath.\n\nGenerated moulds and exported halves will use mesh (STL) output rather than "
                        "STEP.");
}

// Removes the halves, their outline and top, and the vents. Runners, gates, pins and the sprue are
// left as they are, unlike in ResetScene.
void GLCanvas::ClearFixtures()
{
    const bool current = MakeContextCurrent();
    // Parked: undo may bring the old fixture back.
    for (SceneObject& half : fixtures) ReleaseGpuMesh(half);
    fixtures.clear();
    fixtureKind = FixtureKind::Files;
    fixtureOutline.clear();
    // The top belongs to the halves just removed.
    fixtureTopY = 0.0f;
    hasFixtureTop = false;
    // Deleting GL objects needs a current context, and the handles are lost once the list is
    // cleared, so this has to come before vents.clear().
    if (current)
        for (VentFeature& vent : vents) ReleaseGpu(vent.mesh);
    vents.clear();
    // DrawFeatures draws these lines by their stored counts, so without the rebuild the lines of
    // the removed vents would remain on screen.
    RebuildVentLineBuffers();
    RebuildVentOutlineBuffers();
    Refresh(false);
}

// Empties everything that ClearFixtures does and also objects, inserts, the other features, sprue,
// injection points and previews. The result of MakeContextCurrent decides which GPU releases are
// made.
void GLCanvas::ResetScene()
{
    const bool current = MakeContextCurrent();
    for (SceneObject& half : fixtures) ReleaseBodyGpu(half, current);
    fixtures.clear();
    fixtureKind = FixtureKind::Files;
    fixtureOutline.clear();
    fixtureTopY = 0.0f;
    hasFixtureTop = false;
    for (SceneObject& object : objects) ReleaseBodyGpu(object, current);
    objects.clear();
    // Goes together with the objects, since a selection kept past this point would refer to bodies
    // that no longer exist.
    selection.clear();
    meshToolpath = false;

    if (current) {
        for (VentFeature& vent : vents) ReleaseGpu(vent.mesh);
        for (RunnerFeature& runner : runners) {
            ReleaseGpu(runner.bodyMesh);
            ReleaseGpu(runner.coldPlugMesh);
        }
        for (GateFeature& gate : gates) {
            ReleaseGpu(gate.bodyMesh);
            ReleaseGpu(gate.subRunnerMesh);
        }
        ReleaseSharedBodies();
    }
    for (SceneInsert& insert : inserts) ReleaseBodyGpu(insert.body, current);
    ClearBodyStore();
    vents.clear();
    runners.clear();
    gates.clear();
    ejectors.clear();
    indexers.clear();
    inserts.clear();

    // Only the flags are lowered; the sprue's stored positions keep their old values, so readers
    // must test the flag first, as DrawFeatures does.
    sprue.hasPoint = false;
    sprue.hasPartingPoint = false;
    sprue.isDirectInjection = false;
    sprue.hasEndpointOverride = false;
    sprue.overrideDirectInjection = false;
    if (current) {
        ReleaseGpu(sprue.bodyMesh);
        ReleaseGpu(sprue.coldSlugMesh);
    }
    hasActiveInjectionPoint = false;
    injectionPoints.clear();
    // The list holds addresses so that the loop changes the members themselves and not copies of
    // them.
    for (PlacementPreview* preview : {&ventPreview, &runnerPreview, &gatePreview, &ejectorPreview, &indexerPreview})
        preview->valid = false;
    // -1 means that no feature is being edited; ValidIndex in the drawing code rejects it.
    editedIndex = -1;

    // These rebuilds read the lists and sprue flags reset above, so they must stay after them.
    RebuildVentLineBuffers();
    RebuildVentOutlineBuffers();
    UpdateSprueLineBuffer();
    UpdateSprueRingBuffer();
    RebuildRunnerBuffers();
    UpdateGateAnchors();
    RebuildGateLineBuffers();
    Refresh(false);
}
