/*
 * Moves, deletes and copies parts by their index in the part list, skipping indices the list does
 * not have. A drag step turns mouse pixels into a horizontal world motion and shifts the selection
 * by it; the caller keeps the dragged flag and the anchor between steps. Deletion keeps the parent
 * indices of surviving vents, gates and inserts in line with the shrinking list, and its counts
 * then decide whether an edited feature index still holds.
 */
#include "scene/SceneEditing.h"

#include <algorithm>

#include <glm/geometric.hpp>

namespace {
bool ValidIndex(int32_t i, size_t n)
{
    return i >= 0 && static_cast<size_t>(i) < n;
}
} // namespace

glm::vec3 SelectionCentroid(const std::vector<SceneObject>& parts, const std::vector<int32_t>& selection)
{
    glm::vec3 sum(0.0f);
    int count = 0;
    for (int32_t i : selection)
        if (ValidIndex(i, parts.size())) {
            sum += parts[i].position;
            ++count;
        }
    return count > 0 ? sum / static_cast<float>(count) : glm::vec3(0.0f);
}

glm::vec3 SelectDragDelta(const Camera& camera, float dx, float dy)
{
    // Scaling by distance keeps the drag rate similar on screen at any zoom: at distance 200 a
    // pixel is 0.3 units, so 10 pixels move 3.
    const float k = camera.distance * 0.0015f;
    glm::vec3 r = camera.GetRight();
    r.y = 0.0f;
    const float len = glm::length(r);
    if (len > 1e-4f) r /= len;
    // Up cross right gives the horizontal forward: right (1, 0, 0) yields (0, 0, -1).
    const glm::vec3 f = glm::normalize(glm::cross(glm::vec3(0.0f, 1.0f, 0.0f), r));
    const float dyEff = camera.GetPosition().y >= 0.0f ? -dy : dy;
    return f * (dyEff * k) + r * (dx * k);
}

void SelectDragStep(std::vector<SceneObject>& parts, const std::vector<int32_t>& selection, const Camera& camera,
                    float dx, float dy, bool snap, const GridSettings& grid, bool& dragged, glm::vec3& anchor)
{
    const glm::vec3 delta = SelectDragDelta(camera, dx, dy);
    const glm::vec3 c = SelectionCentroid(parts, selection);
    if (!dragged) {
        anchor = c;
        dragged = true;
    }
    // The anchor accumulates the raw motion. Adding each step to the snapped centroid instead
    // would round small steps back to the same grid point, and a slow drag would never leave it.
    anchor += delta;
    glm::vec3 target = anchor;
    if (snap) {
        const glm::vec2 s = SnapToGrid(grid, anchor.x, anchor.z);
        target.x = s.x;
        target.z = s.y;
    }
    // Measured from the current centroid, so one shared offset moves the whole selection and the
    // spacing between its parts is kept.
    const glm::vec3 move(target.x - c.x, anchor.y - c.y, target.z - c.z);
    for (int32_t i : selection)
        if (ValidIndex(i, parts.size())) parts[i].position += move;
}

DeletedBodies DeleteBodies(std::vector<SceneObject>& parts, std::vector<VentFeature>& vents,
                           std::vector<GateFeature>& gates, std::vector<SceneInsert>& inserts,
                           const std::vector<int32_t>& selection, const DeleteReleasers& release)
{
    DeletedBodies out;
    std::vector<int32_t> order = selection;
    // Highest first, so erasing a part leaves the indices still to be processed valid.
    std::sort(order.begin(), order.end(), std::greater<int32_t>());
    // A repeated index would otherwise delete the next part as well.
    order.erase(std::unique(order.begin(), order.end()), order.end());
    for (int32_t g : order) {
        if (!ValidIndex(g, parts.size())) continue;
        for (size_t i = 0; i < vents.size();) {
            if (vents[i].parentIndex == g) {
                if (release.vent) release.vent(vents[i]);
                vents.erase(vents.begin() + static_cast<std::ptrdiff_t>(i));
                ++out.vents;
            } else {
                ++i;
            }
        }
        for (size_t i = 0; i < gates.size();) {
            if (gates[i].parentIndex == g) {
                if (release.gate) release.gate(gates[i]);
                gates.erase(gates.begin() + static_cast<std::ptrdiff_t>(i));
                ++out.gates;
            } else {
                ++i;
            }
        }
        // Walking backwards lets an erase shift only entries already visited.
        for (size_t i = inserts.size(); i-- > 0;)
            if (inserts[i].parentIndex == g) {
                if (release.insert) release.insert(inserts[i]);
                inserts.erase(inserts.begin() + static_cast<std::ptrdiff_t>(i));
                ++out.inserts;
            }
        // Parents above g move down with their parts. Deleting 1 and 3 of five parts takes a vent
        // on part 4 to 3, then to 2, where its host ends up.
        for (VentFeature& v : vents)
            if (v.parentIndex > g) --v.parentIndex;
        for (GateFeature& gate : gates)
            if (gate.parentIndex > g) --gate.parentIndex;
        for (SceneInsert& ins : inserts)
            if (ins.parentIndex > g) --ins.parentIndex;
        // Both callbacks need part g still in the list, so they run before the erase.
        if (release.beforeBodyErased) release.beforeBodyErased(g);
        if (release.body) release.body(parts[g]);
        parts.erase(parts.begin() + g);
        ++out.bodies;
    }
    return out;
}

int32_t EditedIndexAfterDelete(ToolMode mode, int32_t editedIndex, const DeletedBodies& deleted)
{
    // Any removed vent resets the index, even one listed after the edited vent, because only
    // counts are known here.
    if (mode == ToolMode::EditVentPath && deleted.vents > 0) return -1;
    if (mode == ToolMode::EditSubRunnerPath && deleted.gates > 0) return -1;
    return editedIndex;
}

std::vector<ClipboardBody> CopyBodies(const std::vector<SceneObject>& parts, const std::vector<int32_t>& selection)
{
    std::vector<int32_t> order = selection;
    std::sort(order.begin(), order.end());
    std::vector<ClipboardBody> out;
    for (int32_t i : order) {
        if (!ValidIndex(i, parts.size())) continue;
        const SceneObject& b = parts[i];
        ClipboardBody e;
        e.positions = b.positions;
        e.indices = b.indices;
        e.name = b.name;
        e.shape = b.shape;
        e.hasShape = b.hasShape;
        e.kind = b.kind;
        e.yawDeg = b.yawDeg;
        e.pitchDeg = b.pitchDeg;
        e.rollDeg = b.rollDeg;
        e.scale = b.scale;
        e.mirrorX = b.mirrorX;
        e.mirrorZ = b.mirrorZ;
        out.push_back(std::move(e));
    }
    return out;
}

// Fields not copied keep their defaults, so the new body has id 0 and no uploaded mesh. A field
// added to ClipboardBody needs a line both here and in CopyBodies.
SceneObject BodyFromClipboard(const ClipboardBody& e)
{
    SceneObject b;
    b.positions = e.positions;
    b.indices = e.indices;
    b.name = e.name;
    b.shape = e.shape;
    b.hasShape = e.hasShape;
    b.kind = e.kind;
    b.yawDeg = e.yawDeg;
    b.pitchDeg = e.pitchDeg;
    b.rollDeg = e.rollDeg;
    b.scale = e.scale;
    b.mirrorX = e.mirrorX;
    b.mirrorZ = e.mirrorZ;
    return b;
}
