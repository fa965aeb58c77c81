// Circular and grid patterns of the selected part: the headless pattern adds the copies
// and what they carry (scene/ObjectPatterns.h); here their display meshes are uploaded,
// the carried features re-seated and the listener told.
#include "viewport/GLCanvas.h"

#include <new>

#include "viewport/SceneBodyShared.h"

namespace {

// Binary megabytes (1024 * 1024 bytes), rounded to a whole number: 300,000 bytes come out as "0
// MB", so a small need can read as zero.
wxString MegaBytes(uint64_t bytes) { return wxString::Format("%.0f MB", static_cast<double>(bytes) / (1024.0 * 1024.0)); }

} // namespace

// Only packs its arguments. RunPattern gets default grid options as well, which it does not read
// when its circular flag is true.
void GLCanvas::CircularPattern(int32_t count, bool overrideRadius, float radius, bool rotateCopies)
{
    CircularPatternOptions o;
    o.count = count;
    o.overrideRadius = overrideRadius;
    o.radius = radius;
    o.rotateCopies = rotateCopies;
    RunPattern("Circular Pattern", true, o, GridPatternOptions{});
}

// The mirror image of CircularPattern: the circular options are placeholders here, and the false
// flag steers RunPattern to the grid branch.
void GLCanvas::GridPattern(int32_t countHorizontal, int32_t countVertical, bool mirrorHorizontal, bool mirrorVertical,
                           bool overrideSize, float length, float width)
{
    GridPatternOptions o;
    o.countHorizontal = countHorizontal;
    o.countVertical = countVertical;
    o.mirrorHorizontal = mirrorHorizontal;
    o.mirrorVertical = mirrorVertical;
    o.overrideSize = overrideSize;
    o.length = length;
    o.width = width;
    RunPattern("Grid Pattern", false, CircularPatternOptions{}, o);
}

// The common path of both patterns: check the selection, count, apply, upload, re-seat, repaint,
// notify. Every early return comes before the uploads and the notification, so the listener hears
// only of a pattern that was carried out. An empty selection or a count of zero copies ends
// quietly; several selected objects bring up a message.
void GLCanvas::RunPattern(const wxString& title, bool circular, const CircularPatternOptions& circularOptions,
                          const GridPatternOptions& gridOptions)
{
    if (selection.empty()) return;
    if (selection.size() > 1) {
        prompts.Message(this, PromptIcon::Information, title, "Pattern requires exactly one object to be selected.");
        return;
    }
    // Counted up front so that a pattern of no copies costs nothing, and kept for the text of the
    // memory warning.
    const int64_t copies = circular ? CircularCopyCount(circularOptions) : GridCopyCount(gridOptions);
    if (copies == 0) return;
    // A failed context does not stop the pattern; the records are still added.
    if (MakeContextCurrent()) InitGLOnce();
    // The override, when set, replaces the system's figure, so the memory limit can be chosen by
    // whoever sets it.
    const uint64_t available = availableMemoryOverride ? availableMemoryOverride() : AvailableMemoryBytes();
    PatternScene scene{objects, vents, gates, inserts, nextInsertId};
    const PatternResult r = circular ? ApplyCircularPattern(scene, selection, circularOptions, available)
                                     : ApplyGridPattern(scene, selection, gridOptions, available);
    if (r.outcome == PatternOutcome::OutOfMemory) {
        // A typed slip (100000 copies) would otherwise exhaust memory and end the program.
        prompts.Message(this, PromptIcon::Warning, title,
                        wxString::Format("Not enough memory for %lld copies: they need about %s, %s are available. "
                                         "Nothing was changed.",
                                         static_cast<long long>(copies), MegaBytes(r.bytesNeeded),
                                         MegaBytes(r.bytesAvailable)));
        return;
    }
    // Any other outcome than Done ends here without a message, a repaint or a notification.
    if (r.outcome != PatternOutcome::Done) return;
    // The copies sit at the end of their lists, so the first new index of each list is enough to
    // find them all.
    UploadPatternBodies(r.firstObject, r.firstInsert);
    UpdateAttachedFeatures(r.affected);
    Refresh(false);
    NotifySceneEdited();
}

// Uploads everything from the two start indexes to the end of each list. A start equal to the
// list's size skips that list.
void GLCanvas::UploadPatternBodies(size_t firstObject, size_t firstInsert)
{
    for (size_t i = firstObject; i < objects.size(); ++i) {
        SceneObject& body = objects[i];
        UploadBodyMesh(DisplayMeshOf(body.positions, body.indices), body);
    }
    for (size_t i = firstInsert; i < inserts.size(); ++i) {
        SceneInsert& insert = inserts[i];
        UploadBodyMesh(DisplayMeshOf(insert.body.positions, insert.body.indices), insert.body);
        UpdateInsertPose(insert);
    }
}

// Appends one insert copy and uploads it alone. It neither repaints nor notifies, so a caller that
// adds several copies does both once at the end.
void GLCanvas::AddPatternCopy(int32_t hostIndex, const glm::vec3& localOffset, const glm::vec3& localRotDeg,
                              float localScale, const std::vector<float>& positions,
                              const std::vector<uint32_t>& indices, const TopoDS_Shape& shape, bool hasShape,
                              const std::string& name)
{
    inserts.push_back(PatternInsertRecord(hostIndex, localOffset, localRotDeg, localScale, positions, indices, shape,
                                          hasShape, name, nextInsertId));
    // objects.size() makes the object loop empty, and size() - 1 is the record just pushed: with 4
    // inserts after the push, only index 3 is uploaded.
    UploadPatternBodies(objects.size(), inserts.size() - 1);
}
