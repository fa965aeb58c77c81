/*
 * Copies one selected object around a circle or over a grid, along with the vents, gates and
 * inserts that hang on it. The apply functions resolve the selection, count the copies, compare
 * their estimated size with the memory available and compute a layout, all before the scene
 * changes. AddCopies then appends everything or, when memory runs out, puts the lists back. Copied
 * features carry host-frame data and no world placement, so they still have to be placed on their
 * new hosts.
 */
#include "scene/ObjectPatterns.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <new>
#include <sstream>

#include "scene/SceneBodyMaths.h"

// The count includes the source: 6 gives 5 copies, while 1, 0 and negative counts give none.
int64_t CircularCopyCount(const CircularPatternOptions& options)
{
    return options.count > 1 ? static_cast<int64_t>(options.count) - 1 : 0;
}

int64_t GridCopyCount(const GridPatternOptions& options)
{
    if (options.countHorizontal <= 0 || options.countVertical <= 0) return 0;
    // Both factors are widened before the product, since 100000 x 100000 cells would overflow 32
    // bits. The source fills one cell, hence the minus one.
    const int64_t cells = static_cast<int64_t>(options.countHorizontal) * static_cast<int64_t>(options.countVertical);
    return cells > 1 ? cells - 1 : 0;
}

PatternLayout CircularPatternLayout(const SceneObject& source, const CircularPatternOptions& options)
{
    PatternLayout out;
    out.sourcePosition = source.position;
    if (CircularCopyCount(options) == 0) return out;
    const float x = source.position.x, y = source.position.y, z = source.position.z;
    const float r0 = std::sqrt(x * x + z * z);
    const float radius = options.overrideRadius ? options.radius : r0;
    // The circle is centred on the world Y axis. A source within 1e-6 of that axis has no
    // direction of its own, so the angles start from 0.
    const float theta0 = r0 > 1e-6f ? std::atan2(z, x) : 0.0f;
    const float step = 6.2831855f / static_cast<float>(options.count);
    const float yawStep = 360.0f / static_cast<float>(options.count);
    out.copies.reserve(static_cast<size_t>(options.count - 1));
    for (int32_t i = 1; i < options.count; ++i) {
        PatternPose pose;
        // With a count of 4 and the source at x = 50, z = 0, the first copy has an angle of a
        // quarter turn and lands at x = 0, z = 50.
        const float a = static_cast<float>(i) * step + theta0;
        pose.position = {std::cos(a) * radius, y, std::sin(a) * radius};
        // The layout angle runs from +X towards +Z, while a positive yaw turns +X towards -Z.
        // Subtracting the yaw therefore keeps the same side of each copy facing the axis.
        pose.yawDeg = options.rotateCopies ? source.yawDeg - yawStep * static_cast<float>(i) : source.yawDeg;
        pose.turn = static_cast<float>(i) * step;
        out.copies.push_back(pose);
    }
    // A new radius moves the source along its own direction too, so that it stays on the circle
    // with the copies; a source on the axis has no direction and keeps its place.
    if (options.overrideRadius && r0 > 1e-6f)
        out.sourcePosition = {std::cos(theta0) * radius, y, std::sin(theta0) * radius};
    return out;
}

PatternLayout GridPatternLayout(const SceneObject& source, const GridPatternOptions& options)
{
    PatternLayout out;
    out.sourcePosition = source.position;
    if (GridCopyCount(options) == 0) return out;
    const int32_t nh = options.countHorizontal, nv = options.countVertical;
    const float x = source.position.x, y = source.position.y, z = source.position.z;
    // Without a size override the grid reaches from the source to its reflection across the
    // origin: x = 30 spans -30 to 30.
    const float hx = options.overrideSize ? options.length / 2.0f : std::fabs(x);
    const float hz = options.overrideSize ? options.width / 2.0f : std::fabs(z);
    const float sx = x >= 0.0f ? 1.0f : -1.0f;
    const float sz = z >= 0.0f ? 1.0f : -1.0f;
    // The source takes the corner cell on its own side of each axis, with 0 counted as positive.
    // For x = 30, z = -20 and 3 x 2 cells that is column 2, row 0.
    out.sourceColumn = sx > 0.0f && nh > 1 ? nh - 1 : 0;
    out.sourceRow = sz > 0.0f && nv > 1 ? nv - 1 : 0;
    // A single column sits at 0, which also avoids dividing by nh - 1 = 0. With hx = 30 and three
    // columns the values are -30, 0 and 30.
    auto cellX = [&](int32_t i) {
        return nh == 1 ? 0.0f : 2.0f * hx * static_cast<float>(i) / static_cast<float>(nh - 1) - hx;
    };
    auto cellZ = [&](int32_t j) {
        return nv == 1 ? 0.0f : 2.0f * hz * static_cast<float>(j) / static_cast<float>(nv - 1) - hz;
    };
    out.copies.reserve(static_cast<size_t>(GridCopyCount(options)));
    for (int32_t i = 0; i < nh; ++i)
        for (int32_t j = 0; j < nv; ++j) {
            // Leaving out the source's own cell gives exactly the number of poses that
            // GridCopyCount reserved.
            if (i == out.sourceColumn && j == out.sourceRow) continue;
            PatternPose pose;
            pose.position = {cellX(i), y, cellZ(j)};
            pose.yawDeg = source.yawDeg;
            // Only cells strictly across the axis from the source are mirrored: for a source at x
            // = 30 the column at -30 is, the one at 0 is not.
            pose.mirrorX = options.mirrorHorizontal && cellX(i) * sx < 0.0f;
            pose.mirrorZ = options.mirrorVertical && cellZ(j) * sz < 0.0f;
            out.copies.push_back(pose);
        }
    // The source moves onto its cell as well: to a new corner when the size is overridden, and to
    // x = 0 when there is only one column.
    out.sourcePosition = {cellX(out.sourceColumn), y, cellZ(out.sourceRow)};
    return out;
}

SceneObject PatternCopyOf(const SceneObject& source, const PatternPose& pose)
{
    // This takes over every field, so whatever belongs to the source alone must be reset below:
    // GPU record, pending mesh, id, results, neighbour table and pick cache. A new field of that
    // sort in SceneObject needs its own reset here.
    SceneObject copy = source;
    copy.gpu = GpuLines{};
    copy.pendingMesh.reset();
    copy.id = 0;
    copy.resultShape = TopoDS_Shape();
    copy.hasResultShape = false;
    copy.resultMesh = TriMesh{};
    copy.hasResultMesh = false;
    copy.triangleNeighbours.clear();
    copy.neighboursBuilt = false;
    copy.pickCache.reset();
    copy.position = pose.position;
    copy.yawDeg = pose.yawDeg;
    copy.mirrorX = pose.mirrorX;
    copy.mirrorZ = pose.mirrorZ;
    return copy;
}

void TurnPathAboutY(FeedPath& path, float angle)
{
    const float c = std::cos(angle), s = std::sin(angle);
    // The new vector is complete before it is stored, so the z term still reads the old x. A
    // quarter turn takes (1, y, 0) to (0, y, 1), the same sense as the angles in
    // CircularPatternLayout.
    auto turn = [&](glm::vec3& v) { v = glm::vec3(v.x * c - v.z * s, v.y, v.z * c + v.x * s); };
    for (FeedPathNode& n : path.nodes) {
        turn(n.pos);
        turn(n.dir);
        turn(n.handleIn);
        turn(n.handleOut);
    }
    // start and end repeat the positions of the outer nodes and would otherwise keep their old
    // places.
    if (!path.nodes.empty()) {
        path.start = path.nodes.front().pos;
        path.end = path.nodes.back().pos;
    }
}

SceneInsert PatternInsertRecord(int32_t hostIndex, const glm::vec3& localOffset, const glm::vec3& localRotDeg,
                                float localScale, const std::vector<float>& positions,
                                const std::vector<uint32_t>& indices, const TopoDS_Shape& shape, bool hasShape,
                                const std::string& name, int32_t& nextInsertId)
{
    SceneInsert insert;
    insert.parentIndex = hostIndex;
    insert.localOffset = localOffset;
    insert.localRotDeg = localRotDeg;
    insert.localScale = localScale;
    // Advances the caller's counter, which is why AddCopies saves it first and restores it on
    // failure.
    insert.id = nextInsertId++;
    insert.worldMatrix = glm::mat4(1.0f);
    insert.body.name = name;
    insert.body.kind = IsMeshFileExtension(name) ? 1 : 0;
    insert.body.positions = positions;
    insert.body.indices = indices;
    insert.body.shape = shape;
    insert.body.hasShape = hasShape;
    return insert;
}

namespace {

uint64_t BodyBytes(const SceneObject& body)
{
    const uint64_t corners = body.indices.size();
    // Pick mesh, then the display mesh at its worst (six floats a corner plus an
    // index), once on the CPU while uploading and once in the driver.
    return sizeof(SceneObject) + body.positions.size() * sizeof(float) + corners * sizeof(uint32_t) +
           2 * corners * (6 * sizeof(float) + sizeof(uint32_t));
}

// A vent's or gate's display meshes: a sampled sweep, small beside a part.
constexpr uint64_t kFeatureMeshBytes = 64 * 1024;

// What hangs on the source, collected before the lists grow. Vents and gates are held by value
// because references into the scene's vectors would dangle once a push reallocates them.
struct Attached {
    std::vector<VentFeature> vents;
    std::vector<GateFeature> gates;
    /// Indices into inserts (which grow while copies are added).
    std::vector<size_t> inserts;
};

Attached GatherAttached(const PatternScene& scene, int32_t s)
{
    Attached out;
    for (const VentFeature& v : scene.vents) {
        if (v.parentIndex != s) continue;
        // Starts from an empty record and takes only the host-frame data and the path; the host
        // index is filled in by AddCopies.
        VentFeature copy;
        copy.localPos = v.localPos;
        copy.localNormal = v.localNormal;
        copy.path = v.path;
        out.vents.push_back(std::move(copy));
    }
    for (const GateFeature& g : scene.gates) {
        if (g.parentIndex != s) continue;
        GateFeature copy;
        copy.localPos = g.localPos;
        copy.localNormal = g.localNormal;
        out.gates.push_back(std::move(copy));
    }
    for (size_t i = 0; i < scene.inserts.size(); ++i)
        if (scene.inserts[i].parentIndex == s) out.inserts.push_back(i);
    return out;
}

/// The selected source, or the outcome that stops the pattern.
PatternOutcome SourceOf(const PatternScene& scene, const std::vector<int32_t>& selection, int32_t& s)
{
    if (selection.empty()) return PatternOutcome::Nothing;
    if (selection.size() > 1) return PatternOutcome::NeedsOneObject;
    // s is set before its range is checked, so callers may use it as an index only when the
    // outcome is Done.
    s = selection.front();
    if (s < 0 || static_cast<size_t>(s) >= scene.objects.size()) return PatternOutcome::Nothing;
    return PatternOutcome::Done;
}

bool Fits(PatternResult& result, int64_t copies, uint64_t perCopy, uint64_t available)
{
    const uint64_t n = static_cast<uint64_t>(copies);
    const uint64_t cap = std::numeric_limits<uint64_t>::max();
    // Dividing first detects the overflow before it happens. The need then becomes the largest
    // value instead of wrapping round to a small one that would seem to fit.
    result.bytesNeeded = perCopy != 0 && n > cap / perCopy ? cap : n * perCopy;
    result.bytesAvailable = available;
    return result.bytesNeeded <= available;
}

/// Appends the copies and their attached records; on a failed allocation puts every
/// list back to its old length and rethrows nothing.
PatternResult AddCopies(PatternScene scene, int32_t s, const PatternLayout& layout, bool turnVentPaths,
                        PatternResult result)
{
    // Has to be a copy: the reserve below may move the objects and leave a reference dangling.
    const SceneObject source = scene.objects[static_cast<size_t>(s)];
    const size_t objects0 = scene.objects.size(), vents0 = scene.vents.size(), gates0 = scene.gates.size(),
                 inserts0 = scene.inserts.size();
    const int32_t nextInsertId0 = scene.nextInsertId;
    try {
        scene.objects.reserve(objects0 + layout.copies.size());
        for (const PatternPose& pose : layout.copies) scene.objects.push_back(PatternCopyOf(source, pose));
        const Attached attached = GatherAttached(scene, s);
        // The copies sit at the end of the list: with 3 objects before and 5 copies, their indices
        // are 3 to 7.
        const int32_t first = static_cast<int32_t>(scene.objects.size() - layout.copies.size());
        result.affected.reserve(layout.copies.size() + 1);
        result.affected.push_back(s);
        for (size_t k = 0; k < layout.copies.size(); ++k) {
            const int32_t index = first + static_cast<int32_t>(k);
            result.affected.push_back(index);
            for (const VentFeature& v : attached.vents) {
                VentFeature copy = v;
                copy.parentIndex = index;
                // These are the same paths whose shape ReseatVentPath keeps. It replaces other
                // paths with a default one, so turning them would have no effect there.
                if (turnVentPaths && copy.path.kind == FeedPathKind::Complex && copy.path.nodes.size() > 1)
                    TurnPathAboutY(copy.path, layout.copies[k].turn);
                scene.vents.push_back(std::move(copy));
            }
            for (const GateFeature& g : attached.gates) {
                GateFeature copy = g;
                copy.parentIndex = index;
                scene.gates.push_back(std::move(copy));
            }
            for (size_t i : attached.inserts) {
                // The record is built in full before the push, which may reallocate the list and
                // invalidate this reference. The index i stays valid because copies are only
                // appended.
                const SceneInsert& from = scene.inserts[i];
                SceneInsert copy = PatternInsertRecord(index, from.localOffset, from.localRotDeg, from.localScale,
                                                       from.body.positions, from.body.indices, from.body.shape,
                                                       from.body.hasShape, from.body.name, scene.nextInsertId);
                scene.inserts.push_back(std::move(copy));
            }
        }
    } catch (const std::bad_alloc&) {
        // Shrinking a vector allocates nothing, so the rollback cannot itself run out of memory.
        scene.objects.resize(objects0);
        scene.vents.resize(vents0);
        scene.gates.resize(gates0);
        scene.inserts.resize(inserts0);
        scene.nextInsertId = nextInsertId0;
        result.affected.clear();
        result.outcome = PatternOutcome::OutOfMemory;
        return result;
    }
    // The source moves only after every append has succeeded, so the rollback has no position to
    // restore.
    scene.objects[static_cast<size_t>(s)].position = layout.sourcePosition;
    result.firstObject = objects0;
    result.firstInsert = inserts0;
    result.outcome = PatternOutcome::Done;
    return result;
}

} // namespace

uint64_t PatternCopyBytes(const SceneObject& source, const std::vector<VentFeature>& vents,
                          const std::vector<GateFeature>& gates, const std::vector<SceneInsert>& inserts,
                          int32_t sourceIndex)
{
    uint64_t bytes = BodyBytes(source);
    for (const VentFeature& v : vents)
        if (v.parentIndex == sourceIndex)
            bytes += sizeof(VentFeature) + v.path.nodes.size() * sizeof(FeedPathNode) + kFeatureMeshBytes;
    for (const GateFeature& g : gates)
        if (g.parentIndex == sourceIndex) bytes += sizeof(GateFeature) + 2 * kFeatureMeshBytes;
    // BodyBytes already includes a SceneObject, so the one inside SceneInsert is taken off to
    // avoid counting it twice.
    for (const SceneInsert& i : inserts)
        if (i.parentIndex == sourceIndex) bytes += sizeof(SceneInsert) - sizeof(SceneObject) + BodyBytes(i.body);
    return bytes;
}

uint64_t AvailableMemoryBytes()
{
    std::ifstream in("/proc/meminfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("MemAvailable:", 0) != 0) continue;
        // The label is 13 characters long, and the amount after it is in kB, hence the factor of
        // 1024.
        std::istringstream fields(line.substr(13));
        fields.imbue(std::locale::classic());
        uint64_t kb = 0;
        if (fields >> kb) return kb * 1024;
    }
    // With no readable figure the result is the largest value, so the memory check lets the
    // pattern through.
    return std::numeric_limits<uint64_t>::max();
}

PatternResult ApplyCircularPattern(PatternScene scene, const std::vector<int32_t>& selection,
                                   const CircularPatternOptions& options, uint64_t availableBytes)
{
    PatternResult result;
    int32_t s = -1;
    result.outcome = SourceOf(scene, selection, s);
    if (result.outcome != PatternOutcome::Done) return result;
    // Done from SourceOf only says that the source is valid; the outcome returns to Nothing until
    // copies have been made.
    result.outcome = PatternOutcome::Nothing;
    const int64_t copies = CircularCopyCount(options);
    if (copies == 0) return result;
    const uint64_t perCopy = PatternCopyBytes(scene.objects[static_cast<size_t>(s)], scene.vents, scene.gates,
                                              scene.inserts, s);
    // This comes before the layout because the layout itself reserves a pose for each copy.
    if (!Fits(result, copies, perCopy, availableBytes)) {
        result.outcome = PatternOutcome::OutOfMemory;
        return result;
    }
    try {
        const PatternLayout layout = CircularPatternLayout(scene.objects[static_cast<size_t>(s)], options);
        // true makes the complex vent paths turn with their copies around the circle.
        return AddCopies(scene, s, layout, true, result);
    } catch (const std::bad_alloc&) {
        // Reached when the layout or the copy of the source at the start of AddCopies fails.
        // Nothing has been appended by then, so there is nothing to undo.
        result.outcome = PatternOutcome::OutOfMemory;
        return result;
    }
}

PatternResult ApplyGridPattern(PatternScene scene, const std::vector<int32_t>& selection,
                               const GridPatternOptions& options, uint64_t availableBytes)
{
    PatternResult result;
    int32_t s = -1;
    result.outcome = SourceOf(scene, selection, s);
    if (result.outcome != PatternOutcome::Done) return result;
    result.outcome = PatternOutcome::Nothing;
    const int64_t copies = GridCopyCount(options);
    if (copies == 0) return result;
    const uint64_t perCopy = PatternCopyBytes(scene.objects[static_cast<size_t>(s)], scene.vents, scene.gates,
                                              scene.inserts, s);
    if (!Fits(result, copies, perCopy, availableBytes)) {
        result.outcome = PatternOutcome::OutOfMemory;
        return result;
    }
    try {
        const PatternLayout layout = GridPatternLayout(scene.objects[static_cast<size_t>(s)], options);
        // Grid copies keep the source's yaw, so their vent paths are not turned.
        return AddCopies(scene, s, layout, false, result);
    } catch (const std::bad_alloc&) {
        result.outcome = PatternOutcome::OutOfMemory;
        return result;
    }
}
