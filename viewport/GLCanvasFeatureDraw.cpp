// The feature half of the editing canvas's frame: placement previews under the mouse,
// point markers, sprue handles and injection points with their guides, path lines,
// the translucent feature bodies, and the nodes and handle tips of the path editors.
#include "viewport/GLCanvas.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "scene/FeatureMarkers.h"
#include "scene/RayPicking.h"
#include "viewport/GLHelpers.h"

namespace {

// Draws the feature part of a frame. DrawFeatures first refreshes the placement previews from the
// mouse, then draws the outline guide, the sphere markers, the lines and points, and last the
// translucent bodies with the path nodes between them. The small helpers set uniforms by name on
// whichever program is in use, so glUseProgram has to come before them. Blocks share one marker
// sphere, one guide buffer and one instance buffer, and each puts back the depth, blend and width
// state it changed, because the next block relies on it.
void Vec3(GLuint p, const char* name, const glm::vec3& v) { glUniform3f(glGetUniformLocation(p, name), v.x, v.y, v.z); }
void Float(GLuint p, const char* name, float v) { glUniform1f(glGetUniformLocation(p, name), v); }
void Mat4(GLuint p, const char* name, const glm::mat4& m)
{
    // GL_FALSE means no transpose: glm stores matrices column by column, the order GL expects.
    glUniformMatrix4fv(glGetUniformLocation(p, name), 1, GL_FALSE, glm::value_ptr(m));
}
// Sets the lighting terms of a whole block. The alpha given here is only a starting value where
// marker() is used, since that writes uAlpha for each sphere.
void Material(GLuint p, float a, float d, float s, float sh, float alpha)
{
    Float(p, "uAmbient", a);
    Float(p, "uDiffuse", d);
    Float(p, "uSpecular", s);
    Float(p, "uShininess", sh);
    Float(p, "uAlpha", alpha);
}

const glm::vec3 kSprueColour(0.65f, 0.1f, 0.9f);
const glm::vec3 kRunnerColour(0.1f, 0.4f, 0.95f);
const glm::vec3 kGateColour(1.0f, 0.85f, 0.1f);
const glm::vec3 kEjectorColour(0.2f, 0.85f, 0.95f);
const glm::vec3 kIndexerColour(0.9f, 0.25f, 0.6f);
const glm::vec3 kVentMarker(0.1f, 0.92f, 0.25f);
const glm::vec3 kHoverColour(1.0f, 0.82f, 0.1f);
const glm::vec3 kEditedColour(1.0f, 0.55f, 0.0f);

// The radii scale the marker sphere, and an opacity below 1 sends marker() down its blended path.
// The edited radius of 2.7 exceeds the placed 1.5, so the edited marker shows as a ring around the
// placed one.
constexpr float kPreviewRadius = 1.725f, kPreviewOpacity = 0.45f;
constexpr float kHoverRadius = 1.2f, kHoverOpacity = 0.55f;
constexpr float kEditedRadius = 2.7f, kEditedOpacity = 0.55f;
constexpr float kPlacedRadius = 1.5f;

// The index count is tested too, so a mesh that was set up but holds no triangles is not drawn.
bool Ready(const GpuMesh& m) { return m.ready && m.vao != 0 && m.indexCount > 0; }

// The sign is tested before the cast, because -1 stands for no selection and would become a huge
// number as size_t.
bool ValidIndex(int32_t i, size_t count) { return i >= 0 && static_cast<size_t>(i) < count; }

// Uploads a guide and draws it over the scene, so the part never hides where a click lands.
int32_t DrawGuide(GLuint vao, GLuint vbo, const float* xyz, size_t points, GLenum mode, float width, GLint colourLoc,
                  const glm::vec3& c)
{
    // The caller must already have the line program in use and its matrix set. The vertex array is
    // left bound, so the caller unbinds it or binds another.
    glBindVertexArray(vao);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    // Three floats per point: an outline of 4 points uploads 48 bytes. The old contents are
    // replaced, which lets several guides in one frame share the buffer, each drawn before the
    // next upload.
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(points * 3 * sizeof(float)), xyz, GL_DYNAMIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    const auto count = static_cast<int32_t>(points);
    glDisable(GL_DEPTH_TEST);
    glLineWidth(width);
    glUniform4f(colourLoc, c.x, c.y, c.z, 1.0f);
    glDrawArrays(mode, 0, count);
    glLineWidth(1.0f);
    // The depth test is switched on here whatever it was before the call.
    glEnable(GL_DEPTH_TEST);
    return count;
}

} // namespace

// Needs a current GL context. The preview part also writes members that outlast the drawing, so it
// comes before the test for a usable program.
void GLCanvas::DrawFeatures(const glm::mat4& view, const glm::mat4& projection, const glm::vec3& eye)
{
    const GLuint p = phongProgram;
    const bool ctrl = IsCtrlKeyDown();

    // --- Previews under the mouse (steps run whether or not anything is drawn) ---
    if (toolMode == ToolMode::PlaceVent)
        ventPreview.valid = PickPartSurfacePoint(ventPreview.mouseX, ventPreview.mouseY, ventPreview.point, ventPreview.normal);
    // Lowered on each call, so the hover marker disappears as soon as the add-node tool is left or
    // the mouse is off the path.
    insertPreviewValid = false;
    if (pathEditTool == PathEditTool::AddNode) {
        // The pick functions also report which feature was hit; the preview needs just the point,
        // so the index is dropped.
        int32_t feature = -1;
        if (toolMode == ToolMode::EditVentPath)
            insertPreviewValid = PickVentPathPoint(hoverPos.x, hoverPos.y, insertPreviewPoint, feature);
        else if (toolMode == ToolMode::EditRunnerPath)
            insertPreviewValid = PickRunnerPathPoint(hoverPos.x, hoverPos.y, insertPreviewPoint, feature);
        else if (toolMode == ToolMode::EditSubRunnerPath)
            insertPreviewValid = PickSubRunnerPathPoint(hoverPos.x, hoverPos.y, insertPreviewPoint, feature);
    }
    if (toolMode == ToolMode::PlaceRunner) {
        glm::vec3 g(0.0f);
        const bool hit = ScreenToGroundPoint(runnerPreview.mouseX, runnerPreview.mouseY, g);
        if (hit && ctrl) {
            // The snap works in the ground plane: the vector's y component carries the world z.
            const glm::vec2 s = SnapToPlacementGrid(g.x, g.z);
            g.x = s.x;
            g.z = s.y;
        }
        runnerPreview.point = {g.x, 0.0f, g.z};
        // The outline is tested after snapping, so a mouse position inside the outline is still
        // refused if its grid point lies outside. The point is stored even on a miss, so valid
        // must be checked before using it.
        runnerPreview.valid = hit && IsInsideFixtureOutline(glm::vec2(g.x, g.z));
    }
    if (toolMode == ToolMode::PlaceGate)
        gatePreview.valid = PickPartSurfacePoint(gatePreview.mouseX, gatePreview.mouseY, gatePreview.point, gatePreview.normal);
    // Ctrl swaps the plain surface pick for the snapped one; either way the pick's own result
    // becomes the valid flag.
    if (toolMode == ToolMode::PlaceEjector)
        ejectorPreview.valid = ctrl ? PickSnappedPlacement(ejectorPreview.mouseX, ejectorPreview.mouseY, ejectorPreview.point)
                                    : PickPartSurface(ejectorPreview.mouseX, ejectorPreview.mouseY, ejectorPreview.point);
    if (toolMode == ToolMode::PlaceIndexer) {
        glm::vec3 g(0.0f);
        // Hitting the ground is enough for an indexer; unlike a runner, it is not tested against
        // the fixture outline.
        indexerPreview.valid = ScreenToGroundPoint(indexerPreview.mouseX, indexerPreview.mouseY, g);
        if (indexerPreview.valid) {
            if (ctrl) {
                const glm::vec2 s = SnapToPlacementGrid(g.x, g.z);
                g.x = s.x;
                g.z = s.y;
            }
            g.y = 0.0f;
            indexerPreview.point = g;
        }
    }
    // The previews are up to date by now, so placing features does not depend on the shader
    // program having been built.
    if (p == 0) return;

    // Where a vent or gate can go: the parts' outlines at the parting plane, drawn over
    // the parts, which often hide them.
    const bool seating = toolMode == ToolMode::PlaceVent || toolMode == ToolMode::PlaceGate;
    if (seating && lineProgram != 0 && editGuideLines.vao != 0) {
        const std::vector<glm::vec3> outline = PartingOutlinePoints(objects);
        // front() must not be called on an empty vector. Otherwise the points lie in memory as
        // packed triples of floats, which is what the guide upload takes.
        if (!outline.empty()) {
            const glm::vec3 c = toolMode == ToolMode::PlaceVent ? kVentMarker : kGateColour;
            glUseProgram(lineProgram);
            glUniformMatrix4fv(lineVPLoc, 1, GL_FALSE, glm::value_ptr(projection * view));
            // The points are joined in pairs as separate segments, not as one loop, so several
            // outlines can share a single draw.
            editGuideLines.count = DrawGuide(editGuideLines.vao, editGuideLines.vbo, glm::value_ptr(outline.front()),
                                             outline.size(), GL_LINES, 2.0f, lineColorLoc, c);
            glBindVertexArray(0);
            glUseProgram(0);
        }
    }

    // Past meshedPointFeatures pins (indexers) only the nearest get a marker and a body;
    // the others are drawn as points, so that a frame of many stays within its triangles.
    auto meshed = [&](const std::vector<PointFeature>& all, int kind) -> const std::vector<PointFeature>& {
        // Both lists are emptied before the size test; otherwise points from an earlier frame
        // would still be drawn after the count fell back to the limit.
        meshedPoints[kind].clear();
        pointsAsDots[kind].clear();
        // The original list is returned by reference, without a copy. If the limit were 100, a
        // list of 100 would come back as it is and one of 101 would be split.
        if (all.size() <= meshedPointFeatures) return all;
        SplitNearestPoints(all, eye, meshedPointFeatures, meshedPoints[kind], pointsAsDots[kind]);
        return meshedPoints[kind];
    };
    // Kind 0 is ejectors and kind 1 indexers; the calls to dots() further down use the same
    // numbers.
    const std::vector<PointFeature>& meshedEjectors = meshed(ejectors, 0);
    const std::vector<PointFeature>& meshedIndexers = meshed(indexers, 1);

    // --- Marker blocks ---
    auto markerBlock = [&]() -> bool {
        // Returning false leaves the GL state untouched. After true the caller must finish with
        // endBlock(), and the program and sphere are bound for marker().
        if (markerSphere.vao == 0) return false;
        glEnable(GL_DEPTH_TEST);
        glUseProgram(p);
        SetLightingUniforms(view, eye);
        Material(p, 0.35f, 0.75f, 0.6f, 48.0f, 1.0f);
        Mat4(p, "uView", view);
        Mat4(p, "uProj", projection);
        glBindVertexArray(markerSphere.vao);
        return true;
    };
    auto marker = [&](const glm::vec3& at, float radius, const glm::vec3& colour, float opacity) {
        const bool translucent = opacity < 1.0f;
        if (translucent) {
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            // A translucent sphere writes no depth, so it cannot hide what is drawn behind it
            // later. The mask is restored right after the draw.
            glDepthMask(GL_FALSE);
        }
        Float(p, "uAlpha", opacity);
        Vec3(p, "uBaseColor", colour);
        // The scale acts first and the move second: with radius 2.25 at x = 10, the sphere's point
        // x = 1 lands at 12.25.
        Mat4(p, "uModel", glm::scale(glm::translate(glm::mat4(1.0f), at), glm::vec3(radius)));
        glDrawElements(GL_TRIANGLES, markerSphere.indexCount, GL_UNSIGNED_INT, nullptr);
        if (translucent) {
            glDepthMask(GL_TRUE);
            glDisable(GL_BLEND);
        }
    };
    auto endBlock = []() {
        glBindVertexArray(0);
        glUseProgram(0);
    };

    // Preview, then hover (path editors), then the edited marker, then every placed one;
    // pins and indexers (`points`) in one instanced draw.
    auto featureMarkers = [&](size_t count, const PlacementPreview& preview, const glm::vec3& colour,
                              ToolMode editMode, bool withHover, auto&& pointOf,
                              const std::vector<PointFeature>* points = nullptr) {
        // A preview is drawn on its valid flag alone, whichever tool is active, and it shows even
        // while the list is still empty.
        if (count == 0 && !preview.valid) return;
        if (!markerBlock()) return;
        if (preview.valid) {
            // A vent's or gate's seat lies on the part's side, often under the part:
            // it shows through, as the outline does.
            const bool onTop = &preview == &ventPreview || &preview == &gatePreview;
            if (onTop) glDisable(GL_DEPTH_TEST);
            marker(preview.point, kPreviewRadius, colour, kPreviewOpacity);
            if (onTop) glEnable(GL_DEPTH_TEST);
        }
        // The three path editors share a single hover point, so the mode test keeps it from being
        // drawn once per feature kind.
        if (withHover && toolMode == editMode && insertPreviewValid)
            marker(insertPreviewPoint, kHoverRadius, kHoverColour, kHoverOpacity);
        if (count > 0) {
            // editedIndex counts in the full list, as do count and pointOf, while points may be
            // the shortened one. An edited pin therefore gets its marker even when it is far away
            // and drawn as a dot.
            if (toolMode == editMode && ValidIndex(editedIndex, count))
                marker(pointOf(static_cast<size_t>(editedIndex)), kEditedRadius, kEditedColour, kEditedOpacity);
            if (points != nullptr) {
                // The alpha must be set again because a translucent marker just before may have
                // left a lower value in the uniform.
                Float(p, "uAlpha", 1.0f);
                Vec3(p, "uBaseColor", colour);
                // The matrix carries the size alone; the place of each sphere comes from the point
                // list handed to the instanced draw.
                Mat4(p, "uModel", glm::scale(glm::mat4(1.0f), glm::vec3(kPlacedRadius)));
                DrawAtPoints(markerSphere.vao, markerSphere.indexCount, featurePointVbo, *points);
            } else {
                for (size_t i = 0; i < count; ++i) marker(pointOf(i), kPlacedRadius, colour, 1.0f);
            }
        }
        endBlock();
    };
    // Vents, runners and gates pass no point list and are drawn one sphere at a time; the ejector
    // and indexer calls below add theirs and use the instanced path.
    featureMarkers(vents.size(), ventPreview, kVentMarker, ToolMode::EditVentPath, true,
                   [&](size_t i) { return vents[i].point.worldPos; });
    featureMarkers(runners.size(), runnerPreview, kRunnerColour, ToolMode::EditRunnerPath, true,
                   [&](size_t i) { return runners[i].point; });
    featureMarkers(gates.size(), gatePreview, kGateColour, ToolMode::EditSubRunnerPath, true,
                   [&](size_t i) { return gates[i].point.worldPos; });
    featureMarkers(ejectors.size(), ejectorPreview, kEjectorColour, ToolMode::EditEjector, false,
                   [&](size_t i) { return ejectors[i].point; }, &meshedEjectors);
    featureMarkers(indexers.size(), indexerPreview, kIndexerColour, ToolMode::EditIndexer, false,
                   [&](size_t i) { return indexers[i].point; }, &meshedIndexers);

    // Sprue point and parting point, in every mode.
    if ((sprue.hasPoint || sprue.hasPartingPoint) && markerBlock()) {
        if (sprue.hasPoint) marker(sprue.worldPos, 2.25f, kSprueColour, 1.0f);
        if (sprue.hasPartingPoint) marker(sprue.partingPos, 2.25f, kRunnerColour, 1.0f);
        endBlock();
    }
    // Sprue handles: mode 24, move sub-tool.
    if (toolMode == ToolMode::EditSprue && sprueEditTool == SprueEditTool::Move && HasMovableSprueEnd() && markerBlock()) {
        // Replaces the material that markerBlock() has just set, giving the handles a little more
        // ambient and diffuse light.
        Material(p, 0.4f, 0.8f, 0.6f, 48.0f, 1.0f);
        // Radial injection moves the end of the sprue path, perimeter and top-plane injection its
        // start. The colour brightens while that end is being dragged.
        if (IsRadialInjection())
            marker(sprue.pathEnd, 2.7f, dragSprueEnd ? glm::vec3(1, 0.75f, 0.2f) : glm::vec3(1, 0.55f, 0.05f), 1.0f);
        if (IsPerimeterInjection() || IsTopPlaneAnywhereInjection())
            marker(sprue.pathStart, 2.7f, dragSprueStart ? glm::vec3(0.3f, 1, 1) : glm::vec3(0.1f, 0.8f, 0.8f), 1.0f);
        endBlock();
    }
    // Injection points: mode 24, select sub-tool.
    const bool selectingPoint = toolMode == ToolMode::EditSprue && sprueEditTool == SprueEditTool::SelectInjectionPoint;
    // The centre of the top can be offered even when injectionPoints is empty, which is why the
    // test below accepts either.
    const bool topCentre = topInjection == TopInjectionMode::Centre && hasFixtureTop;
    if (selectingPoint && (!injectionPoints.empty() || topCentre) && markerBlock()) {
        const glm::mat4 f = FixtureMatrix();
        // Injection points are kept in fixture coordinates and go through the fixture matrix, with
        // w = 1 so that its translation applies. The top centre below is used directly as a world
        // position.
        for (const InjectionPoint& ip : injectionPoints)
            marker(glm::vec3(f * glm::vec4(ip.x, ip.y, ip.z, 1.0f)), 1.35f, kSprueColour, 1.0f);
        if (topCentre) marker(glm::vec3(0.0f, fixtureTopY, 0.0f), 1.35f, kSprueColour, 1.0f);
        endBlock();
    }

    // --- Line program: injection guides, path lines, handle lines, vent outlines ---
    const FeedPath* editedPath = nullptr;
    // The pointer refers into the feature lists, which must not change while the frame is drawn.
    // It stays null when the mode or the index does not fit, and later steps test for that.
    if (toolMode == ToolMode::EditVentPath && ValidIndex(editedIndex, vents.size()))
        editedPath = &vents[static_cast<size_t>(editedIndex)].path;
    else if (toolMode == ToolMode::EditRunnerPath && ValidIndex(editedIndex, runners.size()))
        editedPath = &runners[static_cast<size_t>(editedIndex)].path;
    else if (toolMode == ToolMode::EditSubRunnerPath && ValidIndex(editedIndex, gates.size()))
        editedPath = &gates[static_cast<size_t>(editedIndex)].subPath;
    // Handles exist only on a smooth path of the complex kind, and they show only under the move
    // tool.
    const bool showHandles = editedPath != nullptr && pathEditTool == PathEditTool::Move &&
                             editedPath->kind == FeedPathKind::Complex && editedPath->smooth;

    if (lineProgram != 0) {
        glUseProgram(lineProgram);
        glUniformMatrix4fv(lineVPLoc, 1, GL_FALSE, glm::value_ptr(projection * view));
        auto guide = [&](float y) {
            if (editGuideLines.vao == 0) return;
            // The outline is laid flat at height y and comes back as plain floats, hence the
            // division: 12 floats make 4 points.
            const std::vector<float> loop = OutlineLoopVertices(fixtureOutline, y);
            editGuideLines.count = DrawGuide(editGuideLines.vao, editGuideLines.vbo, loop.data(), loop.size() / 3,
                                             GL_LINE_LOOP, 3.0f, lineColorLoc, kSprueColour);
        };
        if (selectingPoint) {
            // The perimeter guide is drawn at y = 0 and accepts two points, while the top guide
            // needs at least three. Both can appear in one frame.
            if (allowPerimeterInjection && fixtureOutline.size() > 1) guide(0.0f);
            if (topInjection == TopInjectionMode::Anywhere && hasFixtureTop && fixtureOutline.size() > 2) guide(fixtureTopY);
        }

        glEnable(GL_DEPTH_TEST);
        auto lines = [&](GLuint vao, int32_t count, float width, const glm::vec3& c) {
            // An unbuilt or empty buffer is skipped, so callers need no tests of their own. The
            // count is in vertices, two per segment: 6 draws three lines.
            if (vao == 0 || count <= 0) return;
            glLineWidth(width);
            glUniform4f(lineColorLoc, c.x, c.y, c.z, 1.0f);
            glBindVertexArray(vao);
            glDrawArrays(GL_LINES, 0, count);
            glLineWidth(1.0f);
        };
        lines(sprue.axisLineVao, sprue.axisLineCount, 2.5f, kSprueColour);
        lines(sprue.ringLineVao, sprue.ringLineCount, 2.0f, kSprueColour);
        lines(runnerLines.vao, runnerLines.count, 2.5f, kRunnerColour);
        lines(subRunnerLines.vao, subRunnerLines.count, 2.5f, kGateColour);
        lines(ventLines.vao, ventLines.count, 2.0f, kVentMarker);
        if (showHandles) {
            // The handle lines are refreshed on each frame in which they show, so they follow a
            // handle being dragged.
            RebuildHandleLineBuffer();
            // Bound again so that the colour uniform in lines() reaches this program whatever the
            // rebuild left in use.
            glUseProgram(lineProgram);
            lines(handleLineBuffer.vao, handleLineBuffer.count, 1.5f, glm::vec3(0.85f, 0.4f, 0.85f));
        }
        lines(ventOutlineLines.vao, ventOutlineLines.count, 2.0f, glm::vec3(0.6f, 1.0f, 0.2f));
        // The pins and indexers past the meshed ones, one point each.
        auto dots = [&](const std::vector<PointFeature>& points, const glm::vec3& c) {
            if (points.empty() || featureDots.vao == 0) return;
            // Equal sizes mean that the stride below steps from one position to the next, 12 bytes
            // each, with no repacking of the list.
            static_assert(sizeof(PointFeature) == sizeof(glm::vec3), "a point list uploads as it is");
            glBindVertexArray(featureDots.vao);
            glBindBuffer(GL_ARRAY_BUFFER, featureDots.vbo);
            glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(points.size() * sizeof(PointFeature)), points.data(),
                         GL_STREAM_DRAW);
            glEnableVertexAttribArray(0);
            glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(PointFeature), nullptr);
            glBindBuffer(GL_ARRAY_BUFFER, 0);
            // Point size is global GL state, so it is set back to 1 after the draw, like the line
            // width.
            glPointSize(3.0f);
            glUniform4f(lineColorLoc, c.x, c.y, c.z, 1.0f);
            glDrawArrays(GL_POINTS, 0, static_cast<GLsizei>(points.size()));
            glPointSize(1.0f);
        };
        // The lists filled by meshed() at the start of the frame; they are empty when the pins fit
        // within the limit.
        dots(pointsAsDots[0], kEjectorColour);
        dots(pointsAsDots[1], kIndexerColour);
        glBindVertexArray(0);
        glUseProgram(0);
    }

    // --- Translucent feature bodies (world coordinates) with the path nodes between ---
    auto bodyBlock = [&](const glm::vec3& colour, float opacity, auto&& each) {
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        // Depth is tested but not written: opaque parts still hide these bodies, while overlapping
        // translucent ones blend instead of cutting each other off.
        glDepthMask(GL_FALSE);
        glUseProgram(p);
        SetLightingUniforms(view, eye);
        Material(p, 0.3f, 0.8f, 0.4f, 32.0f, opacity);
        Vec3(p, "uBaseColor", colour);
        Mat4(p, "uView", view);
        Mat4(p, "uProj", projection);
        // An identity matrix, because the meshes already hold world positions.
        Mat4(p, "uModel", glm::mat4(1.0f));
        // The caller's function receives a draw routine and decides which meshes to pass to it, so
        // one block can cover a whole list under a single colour and opacity.
        each([&](const GpuMesh& m) {
            if (!Ready(m)) return;
            glBindVertexArray(m.vao);
            glDrawElements(GL_TRIANGLES, m.indexCount, GL_UNSIGNED_INT, nullptr);
        });
        glBindVertexArray(0);
        glUseProgram(0);
        // Depth writing must be back on before the next frame, since glClear leaves the depth
        // buffer alone while the mask is off.
        glDepthMask(GL_TRUE);
        glDisable(GL_BLEND);
    };
    // Path nodes show through bodies: no depth test.
    std::vector<MarkerDraw> nodes;
    auto nodeBlock = [&]() {
        if (nodes.empty() || markerSphere.vao == 0) return;
        // markerBlock() is not used here because it would turn the depth test on. With the test
        // off GL writes no depth either, so the nodes do not block bodies drawn after them.
        glDisable(GL_DEPTH_TEST);
        glUseProgram(p);
        SetLightingUniforms(view, eye);
        Material(p, 0.45f, 0.75f, 0.4f, 32.0f, 1.0f);
        Mat4(p, "uView", view);
        Mat4(p, "uProj", projection);
        glBindVertexArray(markerSphere.vao);
        for (const MarkerDraw& m : nodes) marker(m.at, m.radius, m.colour, 1.0f);
        endBlock();
        glEnable(GL_DEPTH_TEST);
    };
    // Serves the runner and sub-runner editors. The shared node list is emptied first, so nodes of
    // an earlier editor step are not drawn twice; a path without editable nodes draws nothing.
    auto editedNodes = [&](int32_t selectedNode) {
        nodes.clear();
        if (editedPath == nullptr || !HasEditableNodes(*editedPath)) return;
        AppendEditedPathNodeMarkers(*editedPath, selectedNode, nodes);
        // Handle tips need a smooth path and the move tool, and the grabbed handle is passed along
        // with them.
        if (editedPath->smooth && pathEditTool == PathEditTool::Move)
            AppendHandleTipMarkers(*editedPath, grabbedHandleNode, grabbedHandleIsOut, nodes);
        nodeBlock();
    };

    if (!vents.empty()) bodyBlock(glm::vec3(0.2f, 0.85f, 0.35f), 0.55f, [&](auto d) { for (auto& v : vents) d(v.mesh); });
    if (toolMode == ToolMode::EditVentPath) {
        nodes.clear();
        // Unlike editedNodes(), this takes the whole vent list along with the edited index; the
        // handle tips below come from the edited path alone.
        AppendVentNodeMarkers(vents, editedIndex, selectedVentNode, nodes);
        if (editedPath != nullptr && HasEditableNodes(*editedPath) && editedPath->smooth && pathEditTool == PathEditTool::Move)
            AppendHandleTipMarkers(*editedPath, grabbedHandleNode, grabbedHandleIsOut, nodes);
        nodeBlock();
    }
    if (!runners.empty()) {
        bodyBlock(kRunnerColour, 0.55f, [&](auto d) { for (auto& r : runners) d(r.bodyMesh); });
        // A second pass, because colour and opacity are set once per block: the plugs are darker
        // and fainter than the runner bodies.
        bodyBlock(glm::vec3(0.08f, 0.28f, 0.7f), 0.45f, [&](auto d) { for (auto& r : runners) d(r.coldPlugMesh); });
    }
    // Drawn straight after the runner bodies, so the gate and sprue bodies that follow may blend
    // over these nodes.
    if (toolMode == ToolMode::EditRunnerPath) editedNodes(selectedRunnerNode);
    if (!gates.empty()) {
        bodyBlock(kGateColour, 0.55f, [&](auto d) { for (auto& g : gates) d(g.bodyMesh); });
        bodyBlock(glm::vec3(0.8f, 0.65f, 0.05f), 0.45f, [&](auto d) { for (auto& g : gates) d(g.subRunnerMesh); });
    }
    if (toolMode == ToolMode::EditSubRunnerPath) editedNodes(selectedSubRunnerNode);
    // Pins and indexers: one shared mesh each, drawn once per point in one call.
    auto sharedBodyBlock = [&](const GpuMesh* mesh, const std::vector<PointFeature>& points, const glm::vec3& colour) {
        // The mesh pointer may be null, and nothing is set up unless there is both a drawable mesh
        // and a point to put it at.
        if (mesh == nullptr || !Ready(*mesh) || points.empty()) return;
        // The draw routine offered by bodyBlock is ignored: it would draw the mesh once, whereas
        // this draws one instance per point.
        bodyBlock(colour, 0.55f, [&](auto) { DrawAtPoints(mesh->vao, mesh->indexCount, featurePointVbo, points); });
    };
    // Takes the shortened lists, so a pin already drawn as a dot does not get a body as well.
    sharedBodyBlock(EjectorBodyMesh(), meshedEjectors, kEjectorColour);
    sharedBodyBlock(IndexerBodyMesh(), meshedIndexers, kIndexerColour);
    // Runs without a test for a sprue, since the draw routine skips a mesh that is not ready.
    bodyBlock(kSprueColour, 0.55f, [&](auto d) {
        d(sprue.bodyMesh);
        d(sprue.coldSlugMesh);
    });
}
