// Procedural box fixtures, the fixture outline and top, and the vent line buffers.
#include "viewport/GLCanvas.h"

#include <algorithm>
#include <cmath>

#include <glm/matrix.hpp>
#include <glm/vec4.hpp>

#include "geometry/Normals.h"
#include "geometry/SolidShapes.h"
#include "scene/BoxFixture.h"
#include "scene/FixtureOutline.h"
#include "viewport/GLHelpers.h"

namespace {

// These names fill the field where an imported body carries its file path.
constexpr const char* kTopHalfName = "<procedural fixture: top>";
constexpr const char* kBottomHalfName = "<procedural fixture: bottom>";

float Distance(const glm::vec3& a, const InjectionPoint& p)
{
    const glm::vec3 d = a - glm::vec3(p.x, p.y, p.z);
    return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

// Expects a current context and an existing vertex array; both vent rebuilds check this before
// they call. The old contents are replaced as a whole.
void UploadLines(GLCanvas::LineBuffer& buffer, const std::vector<float>& vertices)
{
    glBindVertexArray(buffer.vao);
    glBindBuffer(GL_ARRAY_BUFFER, buffer.vbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(float)),
                 vertices.empty() ? nullptr : vertices.data(), GL_DYNAMIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 3 * sizeof(float), nullptr);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // Three floats make one vertex, so a single segment of 6 floats gives a count of 2.
    buffer.count = static_cast<int32_t>(vertices.size() / 3);
}

} // namespace

// Fills a new or an existing body. The unsplit mesh stays on the body for bounds and picks, while
// a copy split at the crease angle goes to the GPU so that the box edges look sharp.
void GLCanvas::MakeBoxBody(SceneObject& body, const glm::vec3& minCorner, const glm::vec3& maxCorner)
{
    std::vector<float> positions;
    std::vector<uint32_t> indices;
    MakeBoxBodyMesh(minCorner, maxCorner, positions, indices);
    // Has to run before positions and indices are moved into the body below, which empties them.
    IndexedMesh split = SplitNormalsByCreaseAngle(positions, indices, kDisplayCreaseAngleDeg);
    TriMesh display;
    display.vertexData = std::move(split.vertices);
    display.indices = std::move(split.indices);

    body.positions = std::move(positions);
    body.indices = std::move(indices);
    // The neighbour table described the previous triangles, so it is emptied and marked as not
    // built.
    body.triangleNeighbours.clear();
    body.neighboursBuilt = false;
    // Reset before the solid is attempted, so a body that is resized to a flat box does not keep
    // the solid of its former size.
    body.hasShape = false;
    body.shape.Nullify();
    // A box flat on some axis has no solid; the half keeps its mesh.
    TopoDS_Shape box = MakeBoxShape(minCorner, maxCorner);
    if (!box.IsNull()) {
        body.shape = box;
        body.hasShape = true;
    }
    UploadBodyMesh(display, body);
}

// Replaces the current fixture with two box halves and places the injection point the definition
// asks for. A definition of kind Files returns before anything is cleared, so the present fixture
// stays.
void GLCanvas::BuildProceduralFixture(const FixtureDefinition& def)
{
    if (def.kind == FixtureKind::Files) return;
    if (MakeContextCurrent()) InitGLOnce();
    ClearFixtures();
    fixtureKind = def.kind;

    BoxHalves box;
    if (def.kind == FixtureKind::Dynamic) {
        // Kept on the canvas because later refits in ResizeDynamicFixtureToParts have no
        // definition to read it from.
        dynamicClearance = def.clearance;
        glm::vec3 lo(0.0f), hi(0.0f);
        for (const SceneObject& object : objects) GrowBoundsTransformed(lo, hi, object.positions, object.GetModelMatrix());
        // Inserts count towards the box as well as parts, each through its world matrix, so that
        // matrix has to be up to date.
        for (const SceneInsert& insert : inserts) GrowBoundsTransformed(lo, hi, insert.body.positions, insert.worldMatrix);
        box = DynamicBoxHalves(lo, hi, dynamicClearance);
    } else {
        box = ParametricBoxHalves(def.size);
    }

    // The top half goes in first: FixtureToLocal uses entry 0 as its frame, and the resize writes
    // the top box to entry 0 and the bottom box to entry 1.
    fixtures.emplace_back();
    fixtures.back().name = kTopHalfName;
    MakeBoxBody(fixtures.back(), box.topMin, box.topMax);
    fixtures.emplace_back();
    fixtures.back().name = kBottomHalfName;
    MakeBoxBody(fixtures.back(), box.bottomMin, box.bottomMax);
    // Has to come before the injection point, which is placed from the outline and top height
    // computed here.
    UpdateObjectBounds();

    if (def.allowPerimeterInjection) {
        if (fixtureOutline.size() >= 3) {
            // Direction (0, 1) is +Z, so the point starts at the outline's extent on that side. It
            // is stored in the frame of the top half, not in world coordinates.
            const glm::vec3 p = FixtureToLocal(ProjectExtentAlong(0.0f, 1.0f));
            InjectionPoint ip;
            ip.label = "Fixture Perimeter";
            ip.x = p.x;
            ip.y = p.y;
            ip.z = p.z;
            ip.type = 0;
            ip.perimeter = true;
            ip.topPlane = false;
            SetActiveInjectionPoint(ip);
        }
    } else if (def.topInjection != TopInjectionMode::Off && hasFixtureTop) {
        // The plan point holds x and z, so c.y below is a world z. The origin is used as it is or
        // pulled to the outline by the clamp.
        const glm::vec2 c = ClampToFixtureOutline(glm::vec2(0.0f, 0.0f));
        const glm::vec3 p = FixtureToLocal(glm::vec3(c.x, fixtureTopY, c.y));
        InjectionPoint ip;
        ip.label = "Top Centre";
        ip.x = p.x;
        ip.y = p.y;
        ip.z = p.z;
        ip.type = 1;
        ip.perimeter = false;
        ip.topPlane = true;
        SetActiveInjectionPoint(ip);
    }
    Refresh(false);
}

// Refits the box to the parts and then moves the injection point with it. The busy flag turns away
// calls that come back in while a refit is under way.
void GLCanvas::UpdateDynamicFixture()
{
    if (fixtureKind != FixtureKind::Dynamic || fixtures.size() != 2 || dynamicFitBusy) return;
    dynamicFitBusy = true;
    ResizeDynamicFixtureToParts();

    if (hasActiveInjectionPoint) {
        const InjectionPoint& a = activeInjectionPoint;
        bool moved = false;
        glm::vec3 q(0.0f);
        if (a.perimeter && fixtureOutline.size() >= 3) {
            // The stored x and z serve as the direction, so a point at x 30, z 0 goes to the new
            // extent along +X.
            q = FixtureToLocal(ProjectExtentAlong(a.x, a.z));
            moved = true;
        } else if (a.topPlane && hasFixtureTop) {
            // The stored point is local to the top half. It is taken to world space, clamped in
            // plan, put at the new top height and converted back.
            const glm::mat4 m = fixtures.empty() ? glm::mat4(1.0f) : fixtures[0].GetModelMatrix();
            const glm::vec4 w = m * glm::vec4(a.x, a.y, a.z, 1.0f);
            const glm::vec2 c = ClampToFixtureOutline(glm::vec2(w.x, w.z));
            q = FixtureToLocal(glm::vec3(c.x, fixtureTopY, c.y));
            moved = true;
        }
        // Shifts of up to 1e-4 are ignored, so rounding in the conversions does not make the point
        // creep from one refit to the next.
        if (moved && Distance(q, activeInjectionPoint) > 1e-4f) {
            activeInjectionPoint.x = q.x;
            activeInjectionPoint.y = q.y;
            activeInjectionPoint.z = q.z;
        }
        // Runs even when the point itself stayed put, because the box around the sprue may still
        // have changed.
        if (moved && sprue.hasPoint) UpdateSprue();
    }
    dynamicFitBusy = false;
    Refresh(false);
}

// Rewrites the two halves in place, so their names and order are kept. The outline and top are
// recomputed last, from the new meshes.
void GLCanvas::ResizeDynamicFixtureToParts()
{
    if (fixtureKind != FixtureKind::Dynamic || fixtures.size() != 2) return;
    if (MakeContextCurrent()) InitGLOnce();
    glm::vec3 lo(0.0f), hi(0.0f);
    for (const SceneObject& object : objects) GrowBoundsTransformed(lo, hi, object.positions, object.GetModelMatrix());
    for (const SceneInsert& insert : inserts) GrowBoundsTransformed(lo, hi, insert.body.positions, insert.worldMatrix);
    const BoxHalves box = DynamicBoxHalves(lo, hi, dynamicClearance);
    MakeBoxBody(fixtures[0], box.topMin, box.topMax);
    MakeBoxBody(fixtures[1], box.bottomMin, box.bottomMax);
    UpdateObjectBounds();
}

glm::vec3 GLCanvas::ProjectExtentAlong(float dx, float dz) const
{
    return ::ProjectExtentAlong(fixtureOutline, dx, dz);
}

// The placed meshes hold pointers into the fixture bodies, so the list is only good within this
// call and while the fixtures are left alone. Call this after each change to a half.
void GLCanvas::UpdateObjectBounds()
{
    std::vector<PlacedMesh> halves;
    halves.reserve(fixtures.size());
    for (const SceneObject& half : fixtures) halves.push_back({&half.positions, &half.indices, half.GetModelMatrix()});
    FixtureBounds bounds = ComputeFixtureBounds(halves);
    fixtureOutline = std::move(bounds.outline);
    fixtureTopY = bounds.topY;
    hasFixtureTop = bounds.hasTop;
}

glm::vec3 GLCanvas::ClosestOutlinePoint(const glm::vec3& q) const
{
    return ::ClosestOutlinePoint(fixtureOutline, q);
}

FeedPath GLCanvas::NearestFixtureOutlinePoint(const VentFeature& vent) const
{
    return NearestOutlinePath(fixtureOutline, vent.point.worldPos);
}

void GLCanvas::RebuildVentLineBuffers()
{
    if (ventLines.vao == 0 || !MakeContextCurrent()) return;
    UploadLines(ventLines, VentPathLineVertices(vents));
}

void GLCanvas::RebuildVentOutlineBuffers()
{
    if (ventOutlineLines.vao == 0 || !MakeContextCurrent()) return;
    UploadLines(ventOutlineLines, VentMouthLineVertices(vents));
}

// Undoes the model matrix of the top half. If that half is shifted by 10 along x, world x 25
// becomes local x 15. With no fixture the world point is returned unchanged.
glm::vec3 GLCanvas::FixtureToLocal(const glm::vec3& world) const
{
    if (fixtures.empty()) return world;
    const glm::vec4 local = glm::inverse(fixtures[0].GetModelMatrix()) * glm::vec4(world, 1.0f);
    return glm::vec3(local);
}

glm::vec2 GLCanvas::ClampToFixtureOutline(const glm::vec2& plan) const
{
    return ::ClampToFixtureOutline(fixtureOutline, plan);
}

// The sprue belonging to the old point is dropped first, then its meshes, and only then are the
// lines and the feed system rebuilt from what is left. The point is stored even when no context is
// available.
void GLCanvas::SetActiveInjectionPoint(const InjectionPoint& point)
{
    activeInjectionPoint = point;
    hasActiveInjectionPoint = true;
    DropSprueForNewPoint(sprue);
    if (MakeContextCurrent()) {
        ReleaseGpu(sprue.bodyMesh);
        ReleaseGpu(sprue.coldSlugMesh);
    }
    UpdateSprueLineBuffer();
    UpdateSprueRingBuffer();
    RebuildFeedSystem();
    Refresh(false);
}
