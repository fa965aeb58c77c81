// The canvas's sprue: computing it from the active injection point through the
// scene's sprue geometry, its meshes and line buffers, the target pick and the two
// sprue-edit drags, and the fixture-outline queries they use.
#include "viewport/GLCanvas.h"

#include <algorithm>

#include <glm/matrix.hpp>
#include <glm/vec4.hpp>

#include "scene/RayPicking.h"
#include "viewport/FeatureMeshUpload.h"
#include "viewport/GLHelpers.h"

namespace {

// Keeps the sprue's record, meshes and guide lines in step with the active injection point, and
// turns clicks and drags into changes of that point or of the sprue's end. The pick and both drags
// only edit inputs, then call UpdateSprue, which recomputes the record from the fixture, parts and
// host settings before rebuilding what is drawn. The geometry itself comes from free functions, to
// which the canvas passes its state. Uploads need a current context and are skipped without one.
void UploadSprueLines(GLuint vao, GLuint vbo, const std::vector<float>& vertices)
{
    glBindVertexArray(vao);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(float)),
                 vertices.empty() ? nullptr : vertices.data(), GL_DYNAMIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 3 * sizeof(float), nullptr);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

} // namespace

// Only the first fixture supplies the transform; with no fixtures, local and world coordinates
// coincide.
glm::mat4 GLCanvas::FixtureMatrix() const
{
    return fixtures.empty() ? glm::mat4(1.0f) : fixtures[0].GetModelMatrix();
}

// The entries point into the position and index arrays of objects, so use them before that list or
// its meshes change.
std::vector<PlacedMesh> GLCanvas::PartRayTargets() const
{
    std::vector<PlacedMesh> parts;
    parts.reserve(objects.size());
    for (const SceneObject& o : objects) parts.push_back({&o.positions, &o.indices, o.GetModelMatrix()});
    return parts;
}

// Without a host the defaults come back with fromHost left unset by this method. The host gives a
// diameter, so 6 becomes a radius of 3.
SprueSettings GLCanvas::GetSprueSettings() const
{
    SprueSettings s;
    if (host == nullptr) return s;
    s.fromHost = true;
    s.radius = host->GetSprueDiameter() / 2.0f;
    s.draftAngleDeg = host->GetSprueDraftAngle();
    s.coldSlugDepth = host->GetSprueColdSlugDepth();
    s.overrun = host->GetSprueOverrun();
    s.length = host->GetSprueLength();
    return s;
}

void GLCanvas::RebuildSprueMesh()
{
    if (!MakeContextCurrent()) return;
    // Old meshes go first, so a sprue that has lost its point, or has become a direct injection,
    // does not keep drawing a stale body or cold slug.
    ReleaseGpu(sprue.bodyMesh);
    ReleaseGpu(sprue.coldSlugMesh);
    if (!sprue.hasPoint) return;
    sprue.bodyMesh = UploadFeatureMesh(SprueBodyGeometry(sprue));
    if (sprue.isDirectInjection) return;
    sprue.coldSlugMesh = UploadFeatureMesh(SprueColdSlugGeometry(sprue));
}

void GLCanvas::UpdateSprue()
{
    if (!hasActiveInjectionPoint) return;
    // The record must be computed first, because the meshes, both line buffers and the feed system
    // are rebuilt from its new values.
    ComputeSprue(sprue, activeInjectionPoint, FixtureMatrix(), fixtureOutline, PartRayTargets(), GetSprueSettings());
    RebuildSprueMesh();
    UpdateSprueLineBuffer();
    UpdateSprueRingBuffer();
    RebuildFeedSystem();
    Refresh(false);
    NotifySceneEdited();
}

void GLCanvas::ClearSprue()
{
    DropSprue(sprue);
    // The record is dropped even without a context; only the GPU release depends on one. The two
    // line updates below then upload the vertices of the emptied record.
    if (MakeContextCurrent()) {
        ReleaseGpu(sprue.bodyMesh);
        ReleaseGpu(sprue.coldSlugMesh);
    }
    UpdateSprueLineBuffer();
    UpdateSprueRingBuffer();
    RebuildFeedSystem();
    Refresh(false);
    UpdateDynamicFixture();
    if (sceneChangedListener) sceneChangedListener();
}

void GLCanvas::UpdateSprueLineBuffer()
{
    // The handle is 0 until InitGLOnce has created the line buffers, so earlier calls do nothing.
    if (sprue.axisLineVao == 0 || !MakeContextCurrent()) return;
    const std::vector<float> v = SprueAxisLineVertices(sprue);
    UploadSprueLines(sprue.axisLineVao, sprue.axisLineVbo, v);
    // The count is in vertices, not floats: 6 floats make 2 vertices.
    sprue.axisLineCount = static_cast<int32_t>(v.size() / 3);
}

void GLCanvas::UpdateSprueRingBuffer()
{
    if (sprue.ringLineVao == 0 || !MakeContextCurrent()) return;
    const std::vector<float> v = SprueRingLineVertices(sprue);
    UploadSprueLines(sprue.ringLineVao, sprue.ringLineVbo, v);
    sprue.ringLineCount = static_cast<int32_t>(v.size() / 3);
}

// The leading :: selects the free function. Unqualified, the name would find this member, which
// takes one argument, and the call would not compile.
glm::vec2 GLCanvas::OutlineInwardNormal(const glm::vec2& plan) const { return ::OutlineInwardNormal(fixtureOutline, plan); }

bool GLCanvas::IsInsideFixtureOutline(const glm::vec2& plan) const
{
    return ::IsInsideFixtureOutline(fixtureOutline, plan);
}

InjectionPoint GLCanvas::MakeTopInjectionPoint(const glm::vec2& plan, const std::string& label) const
{
    return ::MakeTopInjectionPoint(FixtureMatrix(), fixtureTopY, plan, label);
}

// Returns true when the click chose a target and the sprue was rebuilt, and false with nothing
// changed otherwise.
bool GLCanvas::PickSprueTarget(int x, int y)
{
    if (injectionPoints.empty() && !allowPerimeterInjection && topInjection == TopInjectionMode::Off) return false;
    const Ray ray = ScreenToRay(x, y);
    const glm::vec3 o = ray.origin, d = ray.dir;
    SprueTargetChoice c;
    c.injectionPoints = &injectionPoints;
    c.fixtureMatrix = FixtureMatrix();
    c.allowPerimeterInjection = allowPerimeterInjection;
    c.topInjection = static_cast<int32_t>(topInjection);
    c.hasFixtureTop = hasFixtureTop;
    c.fixtureTopY = fixtureTopY;
    c.outline = &fixtureOutline;
    c.snapToGrid = IsCtrlKeyDown();
    c.snap = [this](float px, float pz) { return SnapToPlacementGrid(px, pz); };
    const std::optional<InjectionPoint> target = ::PickSprueTarget(c, o, d);
    if (!target) return false;
    SetActiveInjectionPoint(*target);
    // Comes before UpdateSprue, which reads the draft angle and other settings back from the host.
    if (host != nullptr) host->SetSprueDraftForInjectionPoint(*target);
    UpdateSprue();
    return true;
}

// Moves the sprue's end for an active point of type 0 only. With Ctrl the end snaps to the grid on
// the plane at height 0 and is not direct; otherwise a hit on a part makes it direct, and a miss
// falls back to that plane.
void GLCanvas::DragSprueEndpoint(int x, int y)
{
    if (toolMode != ToolMode::EditSprue || !sprue.hasPoint || !hasActiveInjectionPoint || activeInjectionPoint.type != 0) return;
    const Ray ray = ScreenToRay(x, y);
    const glm::vec3 o = ray.origin, d = ray.dir;
    glm::vec3 p(0.0f);
    bool direct = false;
    if (IsCtrlKeyDown()) {
        if (!RayHitsHorizontalPlane(o, d, 0.0f, p)) return;
        const glm::vec2 s = SnapToPlacementGrid(p.x, p.z);
        p = glm::vec3(s.x, 0.0f, s.y);
    } else if (RayCastParts(o, d, 1e30f, p)) {
        direct = true;
    } else if (!RayHitsHorizontalPlane(o, d, 0.0f, p)) {
        return;
    }
    // The height of the hit is dropped: a part hit at (12, 8, -5) stores (12, 0, -5) with the
    // direct flag set.
    sprue.endpointOverride = glm::vec3(p.x, 0.0f, p.z);
    sprue.overrideDirectInjection = direct;
    sprue.hasEndpointOverride = true;
    UpdateSprue();
}

void GLCanvas::DragInjectionPoint(int x, int y)
{
    if (toolMode != ToolMode::EditSprue || !hasActiveInjectionPoint) return;
    const Ray ray = ScreenToRay(x, y);
    const glm::vec3 o = ray.origin, d = ray.dir;
    if (activeInjectionPoint.topPlane && topInjection == TopInjectionMode::Anywhere) {
        // The ray must start above the fixture top and point down. The limit on d.y also keeps the
        // division below away from zero.
        if (!hasFixtureTop || !(o.y > fixtureTopY) || d.y > -1e-6f) return;
        // From height 100 to a top at 40 with d.y = -0.5, t is (40 - 100) / -0.5 = 120.
        const float t = (fixtureTopY - o.y) / d.y;
        if (!(t > 0.0f)) return;
        const glm::vec3 hit = o + t * d;
        glm::vec2 xz(hit.x, hit.z);
        if (IsCtrlKeyDown()) xz = SnapToPlacementGrid(xz.x, xz.y);
        // Runs after snapping, so a grid point outside the outline is pulled back to the edge and
        // may end up off the grid. Fewer than three points enclose no area, so the test is
        // skipped.
        if (fixtureOutline.size() >= 3 && !IsInsideFixtureOutline(xz)) {
            const glm::vec3 n = ClosestOutlinePoint(glm::vec3(xz.x, 0.0f, xz.y));
            xz = glm::vec2(n.x, n.z);
        }
        // Only the coordinates are copied, so the empty label never reaches the active point,
        // which keeps its own.
        const InjectionPoint moved = MakeTopInjectionPoint(xz, "");
        activeInjectionPoint.x = moved.x;
        activeInjectionPoint.y = moved.y;
        activeInjectionPoint.z = moved.z;
        UpdateSprue();
        return;
    }
    glm::vec3 g(0.0f);
    if (activeInjectionPoint.perimeter && RayHitsHorizontalPlane(o, d, 0.0f, g)) {
        // The closest point is found in world space, but the injection point is stored in fixture
        // coordinates.
        const glm::vec3 local = FixtureToLocal(ClosestOutlinePoint(g));
        activeInjectionPoint.x = local.x;
        activeInjectionPoint.y = local.y;
        activeInjectionPoint.z = local.z;
        // Type 0 is also what DragSprueEndpoint requires, so the end can be dragged after this.
        activeInjectionPoint.type = 0;
        UpdateSprue();
    }
}

// If both flags are set, the start wins.
void GLCanvas::ApplySprueDrag()
{
    if (dragSprueStart)
        DragInjectionPoint(pendingDragPos.x, pendingDragPos.y);
    else if (dragSprueEnd)
        DragSprueEndpoint(pendingDragPos.x, pendingDragPos.y);
}
