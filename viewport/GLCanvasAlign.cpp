// Align face and align midplane: the hovered flat face, the clicks that turn a part,
// and the translucent highlights drawn over the parts.
#include "viewport/GLCanvas.h"

#include <glm/gtc/type_ptr.hpp>

#include "scene/FaceAlign.h"

// Keeps the state behind two alignment tools and turns the chosen part. While one of them is
// active, each draw picks the face at the stored hover position, uploads its region as world-space
// triangles when the picked face changes, and blends it over the scene. A click repeats the pick
// at its own coordinates: face align acts at once, while midplane align stores a first face and
// waits for a second on the same part. Both end in one routine that writes the new pose and
// reports the edit.
void GLCanvas::ClearAlignHover()
{
    alignHoverBody = -1;
    alignHoverTriangle = -1;
    alignHoverRegion.clear();
    alignHoverHighlight.count = 0;
}

// The stored normal and centroid keep their old values, so read them only while
// midplaneFirstChosen is true. The buffer's GL objects also stay, ready for the next upload.
void GLCanvas::ForgetMidplaneFirst()
{
    midplaneFirstChosen = false;
    midplaneFirstBody = -1;
    midplaneFirstRegion.clear();
    midplaneFirstHighlight.count = 0;
}

// Bakes the region into world space, so drawing needs only the view-projection matrix. If the part
// moves later, the buffer still shows the old place until it is uploaded again.
void GLCanvas::UploadHighlight(LineBuffer& buffer, const SceneObject& body, const std::vector<int32_t>& region)
{
    if (region.empty()) {
        buffer.count = 0;
        return;
    }
    const glm::mat4 m = body.GetModelMatrix();
    const size_t vertexCount = body.positions.size() / 3;
    std::vector<float> world;
    // Three corners of three floats per triangle: a region of 2 triangles fills 18 floats and
    // gives a count of 6.
    world.reserve(region.size() * 9);
    for (int32_t t : region) {
        // Triangle t owns three consecutive indices, so t = 4 reads entries 12, 13 and 14; a t
        // outside the index list is skipped.
        if (t < 0 || static_cast<size_t>(t) >= body.indices.size() / 3) continue;
        for (int k = 0; k < 3; ++k) {
            const uint32_t v = body.indices[3 * static_cast<size_t>(t) + k];
            if (v >= vertexCount) continue;
            const glm::vec4 p = m * glm::vec4(body.positions[3 * v], body.positions[3 * v + 1],
                                              body.positions[3 * v + 2], 1.0f);
            world.insert(world.end(), {p.x, p.y, p.z});
        }
    }
    // With no usable context nothing is uploaded, and a zero count makes DrawHighlight skip the
    // buffer.
    if (!MakeContextCurrent() || !InitGLOnce()) {
        buffer.count = 0;
        return;
    }
    if (buffer.vao == 0) glGenVertexArrays(1, &buffer.vao);
    if (buffer.vbo == 0) glGenBuffers(1, &buffer.vbo);
    glBindVertexArray(buffer.vao);
    glBindBuffer(GL_ARRAY_BUFFER, buffer.vbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(world.size() * sizeof(float)), world.data(), GL_DYNAMIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 3 * sizeof(float), nullptr);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // Counted in vertices, not triangles or floats, as glDrawArrays expects.
    buffer.count = static_cast<int32_t>(world.size() / 3);
}

void GLCanvas::UpdateAlignHoverHighlight(const SceneObject& body, const std::vector<int32_t>& region)
{
    UploadHighlight(alignHoverHighlight, body, region);
}

void GLCanvas::UpdateMidplaneFirstHighlight(const SceneObject& body, const std::vector<int32_t>& region)
{
    UploadHighlight(midplaneFirstHighlight, body, region);
}

void GLCanvas::UpdateAlignHover()
{
    int32_t part = -1, tri = -1;
    if (PickObjectFace(alignHoverX, alignHoverY, part, tri)) {
        // Same triangle of the same part as last time, so the region and the upload are skipped.
        // Both must match, since a triangle index means something only within its part.
        if (part == alignHoverBody && tri == alignHoverTriangle) return;
        SceneObject& body = objects[part];
        BuildObjectAdjacency(body);
        GetFaceRegion(body, tri, alignHoverRegion, alignHoverNormal);
        UpdateAlignHoverHighlight(body, alignHoverRegion);
        alignHoverBody = part;
        alignHoverTriangle = tri;
    } else if (alignHoverBody != -1 || alignHoverTriangle != -1) {
        ClearAlignHover();
    }
}

void GLCanvas::AlignFaceClick(int x, int y)
{
    int32_t part = -1, tri = -1;
    if (!PickObjectFace(x, y, part, tri)) return;
    SceneObject& body = objects[part];
    BuildObjectAdjacency(body);
    std::vector<int32_t> region;
    glm::vec3 normal;
    GetFaceRegion(body, tri, region, normal);
    if (region.empty()) return;
    AlignFaceToPartingPlane(part, normal, region);
    // The part has just turned, so the hover highlight is out of place. Resetting the remembered
    // triangle also makes the next hover update rebuild it, even if the cursor has not moved.
    ClearAlignHover();
    Refresh(false);
}

void GLCanvas::AlignMidplaneClick(int x, int y)
{
    int32_t part = -1, tri = -1;
    if (!PickObjectFace(x, y, part, tri)) return;
    SceneObject& body = objects[part];
    BuildObjectAdjacency(body);
    std::vector<int32_t> region;
    glm::vec3 normal;
    GetFaceRegion(body, tri, region, normal);
    if (region.empty()) return;
    if (!midplaneFirstChosen) {
        midplaneFirstChosen = true;
        midplaneFirstBody = part;
        midplaneFirstNormal = normal;
        // Taken before the region is moved from on the next line.
        midplaneFirstCentroid = RegionCentroid(body, region);
        midplaneFirstRegion = std::move(region);
        UpdateMidplaneFirstHighlight(body, midplaneFirstRegion);
        Refresh(false);
        return;
    }
    // The second face must be on the same part; another part is ignored.
    if (part != midplaneFirstBody) return;
    AlignMidplaneToPartingPlane(part, normal, region);
    // Must follow the alignment, which reads the stored first face and returns early once
    // midplaneFirstChosen is false.
    ForgetMidplaneFirst();
    ClearAlignHover();
    Refresh(false);
}

void GLCanvas::AlignFaceToPartingPlane(int32_t part, const glm::vec3& normal, const std::vector<int32_t>& region)
{
    if (part < 0 || static_cast<size_t>(part) >= objects.size()) return;
    AlignBodyToPartingPlane(part, normal, RegionCentroid(objects[part], region));
}

void GLCanvas::AlignMidplaneToPartingPlane(int32_t part, const glm::vec3& normal, const std::vector<int32_t>& region)
{
    if (region.empty() || !midplaneFirstChosen || part != midplaneFirstBody) return;
    if (part < 0 || static_cast<size_t>(part) >= objects.size()) return;
    glm::vec3 planeNormal, pivot;
    MidplaneBetween(midplaneFirstNormal, midplaneFirstCentroid, normal, RegionCentroid(objects[part], region),
                    planeNormal, pivot);
    AlignBodyToPartingPlane(part, planeNormal, pivot);
}

void GLCanvas::AlignBodyToPartingPlane(int32_t part, const glm::vec3& normal, const glm::vec3& pivot)
{
    if (part < 0 || static_cast<size_t>(part) >= objects.size()) return;
    SceneObject& body = objects[part];
    // The whole pose is worked out from the body as it stands before any of its fields is
    // overwritten.
    const BodyPose pose = AlignedPose(body, normal, pivot);
    body.position = pose.position;
    body.yawDeg = pose.yawDeg;
    body.pitchDeg = pose.pitchDeg;
    body.rollDeg = pose.rollDeg;
    NotifySceneEdited();
}

// Needs lineProgram in use, because the uniforms go to the current program. The vertex array stays
// bound for the caller to release.
void GLCanvas::DrawHighlight(const LineBuffer& buffer, const glm::mat4& viewProjection, const glm::vec4& colour)
{
    if (buffer.count <= 0 || buffer.vao == 0) return;
    glUniformMatrix4fv(lineVPLoc, 1, GL_FALSE, glm::value_ptr(viewProjection));
    glUniform4f(lineColorLoc, colour.r, colour.g, colour.b, colour.a);
    glBindVertexArray(buffer.vao);
    glDrawArrays(GL_TRIANGLES, 0, buffer.count);
}

void GLCanvas::DrawAlignHighlights(const glm::mat4& view, const glm::mat4& projection)
{
    if (toolMode != ToolMode::AlignFace && toolMode != ToolMode::AlignMidplane) return;
    // Runs before the counts are tested, so a face newly under the cursor shows in this same draw.
    UpdateAlignHover();
    if (lineProgram == 0) return;
    const bool first = toolMode == ToolMode::AlignMidplane && midplaneFirstHighlight.count > 0;
    if (alignHoverHighlight.count <= 0 && !first) return;
    glUseProgram(lineProgram);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDepthFunc(GL_LEQUAL);
    // Highlights are tested against depth but never written to it, so they do not hide anything
    // drawn later.
    glDepthMask(GL_FALSE);
    // Pulled toward the eye so the face's own pixels do not hide it.
    glEnable(GL_POLYGON_OFFSET_FILL);
    glPolygonOffset(-1.0f, -1.0f);
    const glm::mat4 vp = projection * view;
    if (first) DrawHighlight(midplaneFirstHighlight, vp, glm::vec4(1.0f, 0.55f, 0.1f, 0.55f));
    // Drawn second, so it tints the first face where they overlap: at alpha 0.45 it leaves 0.55 of
    // what lies beneath, and the orange's own 0.55 share drops to about 0.30.
    DrawHighlight(alignHoverHighlight, vp, glm::vec4(0.2f, 0.75f, 1.0f, 0.45f));
    glDisable(GL_POLYGON_OFFSET_FILL);
    glDepthMask(GL_TRUE);
    // Sets fixed values rather than the ones found on entry, so code drawing afterwards gets
    // GL_LESS, depth writes on and blending off.
    glDepthFunc(GL_LESS);
    glDisable(GL_BLEND);
    glBindVertexArray(0);
    glUseProgram(0);
}
