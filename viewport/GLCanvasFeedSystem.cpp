// Runners, gates, ejector pins and indexers of the canvas: settings through the host,
// the headless builders of the scene, uploads and the runner and gate line buffers.
#include "viewport/GLCanvas.h"

#include <algorithm>

#include "viewport/FeatureMeshUpload.h"
#include "viewport/GLHelpers.h"

namespace {

// Replaces the whole buffer with packed x, y, z floats and sets the count the draw uses. The
// context has to be current and the vertex array created, which both callers check first. An empty
// list uploads zero bytes and leaves a count of 0.
void UploadLineList(GLCanvas::LineBuffer& buffer, const std::vector<float>& vertices)
{
    glBindVertexArray(buffer.vao);
    glBindBuffer(GL_ARRAY_BUFFER, buffer.vbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(float)),
                 vertices.empty() ? nullptr : vertices.data(), GL_DYNAMIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 3 * sizeof(float), nullptr);
    // The attribute pointer has already recorded the buffer in the vertex array, so unbinding both
    // afterwards loses nothing and keeps later GL calls from changing this one.
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // Counts vertices, not floats: two separate segments are 12 floats and give 4.
    buffer.count = static_cast<int32_t>(vertices.size() / 3);
}

} // namespace

// Reads the host afresh on each call, so a rebuild picks up the current values. With no host the
// defaults of GateSettings stand.
GateSettings GLCanvas::GetGateSettings() const
{
    GateSettings s;
    if (host != nullptr) {
        s.shape = static_cast<GateShape>(host->GetGateType());
        s.radius = host->GetGateDiameter() / 2.0f;
        s.draftAngleDeg = host->GetGateDraftAngle();
        s.width = host->GetGateWidth();
        s.height = host->GetGateHeight();
        s.length = host->GetGateLength();
        s.taperAngleDeg = host->GetGateTaperAngle();
        s.side = static_cast<FeatureCutSide>(host->GetGateSide());
        s.subRunnerProfile = host->GetSubRunnerProfile();
        s.overrun = host->GetGateOverrun();
    }
    // Derived outside the host branch, so the half size matches the profile whether that came from
    // the host or from the defaults.
    s.subRunnerHalfSize = SubRunnerHalfSize(s.subRunnerProfile);
    return s;
}

RunnerSettings GLCanvas::GetRunnerSettings() const
{
    RunnerSettings s;
    if (host != nullptr) {
        s.diameter = host->GetRunnerDiameter();
        s.coldPlugLength = host->GetRunnerColdPlugDist();
        s.profile = host->GetRunnerProfile();
    }
    return s;
}

// Without a parting point or runners only the count is zeroed; the old vertices stay in the buffer
// but are no longer counted.
void GLCanvas::RebuildRunnerBuffers()
{
    if (runnerLines.vao == 0 || !MakeContextCurrent()) return;
    if (sprue.hasPartingPoint && !runners.empty())
        UploadLineList(runnerLines, RunnerLineVertices(sprue, runners));
    else
        runnerLines.count = 0;
}

void GLCanvas::AnchorRunnerPath(RunnerFeature& runner) { ::AnchorRunnerPath(runner, sprue); }

// Works in two passes. The first drops the old meshes and anchors each path to the sprue, and the
// anchoring happens even when no context can be made current. The second builds new meshes and
// needs a context, a parting point and at least one runner.
void GLCanvas::RebuildRunnerMeshes()
{
    const bool current = MakeContextCurrent();
    for (RunnerFeature& r : runners) {
        if (current) {
            ReleaseGpu(r.bodyMesh);
            ReleaseGpu(r.coldPlugMesh);
        }
        AnchorRunnerPath(r);
    }
    // The old meshes are already released here, so runners that lose their parting point are left
    // without bodies rather than with outdated ones.
    if (!current || !sprue.hasPartingPoint || runners.empty()) return;
    const RunnerSettings s = GetRunnerSettings();
    for (RunnerFeature& r : runners) {
        // The one scratch mesh serves body and cold plug in turn, so each has to be uploaded
        // before the next build overwrites it.
        RunnerBodyGeometry(featureScratch, r, s);
        r.bodyMesh = UploadFeatureMesh(featureScratch);
        RunnerColdPlugGeometry(featureScratch, r, sprue, s);
        r.coldPlugMesh = UploadFeatureMesh(featureScratch);
    }
}

// The runner courses are collected once and shared by all gates instead of being worked out again
// for each.
void GLCanvas::UpdateGateAnchors()
{
    const RunnerSystemCourses system = CollectRunnerCourses(sprue, runners);
    for (GateFeature& g : gates) UpdateGateAnchor(g, system);
}

void GLCanvas::SnapGateToRunner(GateFeature& gate) { ::SnapGateToRunner(gate, sprue, runners); }

// Snapping comes first and needs no context, so gate positions stay right even when nothing can be
// uploaded. The meshes and lines are then built from the snapped gates.
void GLCanvas::RebuildGateBuffers()
{
    const RunnerSystemCourses system = CollectRunnerCourses(sprue, runners);
    for (GateFeature& g : gates) ::SnapGateToRunner(g, system);
    const bool current = MakeContextCurrent();
    if (current) {
        for (GateFeature& g : gates) {
            ReleaseGpu(g.bodyMesh);
            ReleaseGpu(g.subRunnerMesh);
        }
        if (!gates.empty()) {
            const GateSettings s = GetGateSettings();
            for (GateFeature& g : gates) {
                BuildGateGeometry(gateScratch, g, s);
                g.bodyMesh = UploadFeatureMesh(gateScratch.body);
                g.subRunnerMesh = UploadFeatureMesh(gateScratch.subRunner);
            }
        }
    }
    RebuildGateLineBuffers();
}

void GLCanvas::RebuildGateLineBuffers()
{
    if (subRunnerLines.vao == 0 || !MakeContextCurrent()) return;
    UploadLineList(subRunnerLines, GateLineVertices(gates));
}

// All pins share one body, looked up by shape, radius and length. A diameter of 3 gives the key
// radius 1.5. A size under 1e-4 or an empty pin list leaves no key, and EjectorBodyMesh then
// returns null.
void GLCanvas::RebuildEjectorBuffers()
{
    if (!MakeContextCurrent()) return;
    ejectorBody.reset();
    float radius = 1.5f, length = 25.0f;
    if (host != nullptr) {
        radius = host->GetEjectorDiameter() / 2.0f;
        length = host->GetEjectorLength();
    }
    if (!ejectors.empty() && radius >= 1e-4f && length >= 1e-4f) {
        ejectorBody = SharedBodyKey{SharedBodyShape::EjectorPin, radius, length};
        sharedBodies.Acquire(*ejectorBody);
    }
    // Runs after the new key is acquired and passes it along, or null when no pin needs a body.
    sharedBodies.ReleaseShape(SharedBodyShape::EjectorPin, ejectorBody ? &*ejectorBody : nullptr);
}

// Same scheme as the ejector pins, but the host gives a radius directly and the length in the key
// is fixed at 0, so only the radius tells two spheres apart.
void GLCanvas::RebuildIndexerBuffers()
{
    if (!MakeContextCurrent()) return;
    indexerBody.reset();
    const float radius = host != nullptr ? host->GetIndexerRadius() : 3.0f;
    if (!indexers.empty() && radius >= 1e-4f) {
        indexerBody = SharedBodyKey{SharedBodyShape::IndexerSphere, radius, 0.0f};
        sharedBodies.Acquire(*indexerBody);
    }
    sharedBodies.ReleaseShape(SharedBodyShape::IndexerSphere, indexerBody ? &*indexerBody : nullptr);
}

const GpuMesh* GLCanvas::EjectorBodyMesh() const { return ejectorBody ? sharedBodies.Find(*ejectorBody) : nullptr; }

const GpuMesh* GLCanvas::IndexerBodyMesh() const { return indexerBody ? sharedBodies.Find(*indexerBody) : nullptr; }

// The keys go together with the meshes, so the two mesh getters return null until the next rebuild
// acquires a body again.
void GLCanvas::ReleaseSharedBodies()
{
    sharedBodies.ReleaseAll();
    ejectorBody.reset();
    indexerBody.reset();
}

// The order matters: RebuildRunnerMeshes anchors the runner paths, and the gate steps after it
// collect their courses from those paths.
void GLCanvas::RebuildFeedSystem()
{
    RebuildRunnerBuffers();
    RebuildRunnerMeshes();
    UpdateGateAnchors();
    RebuildGateBuffers();
}
