#pragma once
// The OpenGL viewport and owner of the scene: fixture halves, placed bodies, inserts,
// selection, camera, placement grid, overlays of other pages and every GPU buffer
// that draws them. Three run at once (Prepare page, and the Preview and Casting
// pages' display canvases with previewCanvas set); all GL objects of a canvas are
// made and released with its own context current.

#include <epoxy/gl.h> // before any toolkit GL header

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <wx/glcanvas.h>
#include <wx/image.h>

#include "documents/FixtureDefinition.h"
#include "scene/Camera.h"
#include "viewport/GridRenderer.h"
#include "scene/GridSettings.h"
#include "scene/OverlayRecords.h"
#include "scene/RayPicking.h"
#include "scene/SceneEditing.h"
#include "scene/SceneObject.h"
#include "scene/ToolModes.h"
#include "viewport/ScenePrompts.h"
#include "viewport/SharedBodyMeshes.h"
#include "mould/MouldGenerator.h"
#include "mould/MouldOutputs.h"
#include "scene/FeatureRecords.h"
#include "viewport/CanvasHost.h"
#include "flow25d/FeedBuild.h"
#include "scene/GateGeometry.h"
#include "scene/RunnerSystem.h"
#include "scene/SprueGeometry.h"
#include "scene/ProjectFeatures.h"
#include "scene/SceneCapture.h"
#include "scene/FeaturePlacement.h"
#include "scene/PathEditing.h"
#include "scene/ObjectPatterns.h"

/// What a placement tool shows under the mouse before a click places it.
struct PlacementPreview {
    /// Hovered point, world mm.
    glm::vec3 point{0.0f};
    /// Surface normal there (vents and gates).
    glm::vec3 normal{0.0f, 1.0f, 0.0f};
    bool valid = false;
    /// Mouse position, window pixels.
    int32_t mouseX = 0;
    int32_t mouseY = 0;
};

class GLCanvas : public wxGLCanvas {
public:
    explicit GLCanvas(wxWindow* parent);
    ~GLCanvas() override;

    // --- GL resources (GLCanvasResources.cpp) ---
    /// Makes this canvas's context current; false while the window has no drawable yet.
    bool MakeContextCurrent();
    /// Client size in drawable pixels (window pixels times the display's scale factor,
    /// each at least 1): what the viewport and the pick framebuffer use.
    wxSize DrawableSize() const;
    /// Creates the canvas-wide GL objects once; true when they exist. Needs a current
    /// context (it makes its own current); without GL 3.3 it logs and retries next time.
    bool InitGLOnce();
    /// Releases every GPU object of the scene and the canvas (context current).
    void ClearScene();
    /// Re-creates the pick framebuffer when the size (each at least 1) changed.
    void EnsurePickFBO(int width, int height);
    void ReleasePickFBO();
    /// Index into objects of the body under window pixel (x, y; y down), or -1.
    int32_t PickObjectAt(int x, int y);
    /// Renders the object ids into the pick framebuffer (used by the selection outline).
    void RenderIdBuffer(int width, int height);

    // --- Render pass (GLCanvasRender.cpp) ---
    void OnPaint(wxPaintEvent& event);
    void OnSize(wxSizeEvent& event);
    /// Sets the lighting constants on the Phong program (which must be in use).
    void SetLightingUniforms(const glm::mat4& view, const glm::vec3& eye);
    /// The preview canvas pass: overlays, result view, polylines, grid.
    void DrawPreviewScene(const glm::mat4& view, const glm::mat4& projection, const glm::vec3& eye);
    /// Draws one frame into an offscreen buffer of the given size and reads it back
    /// (screenshots, tests). False when GL is not available.
    bool RenderToImage(int width, int height, wxImage& image);

    // --- Overlays and result views (GLCanvasOverlays.cpp) ---
    /// Appends an overlay (opacity clamped to [0, 1]); its index is the previous count.
    void AddOverlayMesh(const TriMesh& mesh, const std::string& name, const glm::vec3& colour, float opacity);
    void ClearOverlayMeshes();
    /// Removes overlays first..end (first below 0 counts as 0).
    void RemoveOverlayMeshesFrom(int first);
    /// Shows a coloured result (x, y, z, nx, ny, nz per vertex) in place of an overlay.
    void SetResultMesh(int overlayIndex, const std::vector<float>& vertices, const std::vector<ResultGroup>& groups);
    void SetPolylineSets(const std::vector<PolylineSet>& sets);
    void ClearPolylineSets();
    /// Turns the result view off and refreshes; the overlay is drawn as its own mesh again.
    void ClearResultView();
    /// The result mesh as lines (both faces, no culling); repaints only on a change.
    void SetResultWireframe(bool on);
    /// Element edges in `colour` over the filled result groups; the caller repaints.
    void SetResultEdges(bool on, const glm::vec3& colour);
    /// Hides the polyline sets (their buffers stay); repaints only when they were shown.
    void HidePolylineSets();
    /// The interference highlight's mesh (world frame), replacing the previous one; it is
    /// drawn in interferenceColour after the opaque overlays while interferenceVisible.
    void SetInterferenceMesh(const TriMesh& mesh);
    void ReleaseInterferenceMesh();

    // --- Generate Mould (GLCanvasMould.cpp) ---
    /// Cuts the mould from the scene under a progress dialog, leaving halves, shot and
    /// cast in mouldOutputs and the fixture bodies; true when the run reached its
    /// closing box. lastMouldStatus tells a refusal from a stop.
    bool GenerateMould();
    /// The run's settings from the host; the fixed defaults without one.
    MouldSettings GetMouldSettings() const;
    MouldStatus lastMouldStatus = MouldStatus::Refused;
    /// Answers the parting checks' questions instead of the dialogs when set (tests).
    CheckQuestions* checkQuestions = nullptr;

    // --- Host and keyboard ---
    /// The live state of the Ctrl key (the toolkit's key state; a constructed event
    /// cannot fake the keyboard). Tests replace it through ctrlKeyStateOverride.
    bool IsCtrlKeyDown() const;
    /// When set, IsCtrlKeyDown answers with it instead of the keyboard (tests only).
    std::function<bool()> ctrlKeyStateOverride;
    /// The window hosting the canvas (not owned); null: each feature's fixed defaults.
    CanvasHost* host = nullptr;

    // --- Scene ---
    /// Refits the dynamic box fixture, then tells the listener (when installed).
    void NotifySceneEdited();
    void NotifyToolStateChanged();
    /// Injection-point predicates over the active injection point.
    bool IsRadialInjection() const;
    bool IsPerimeterInjection() const;
    bool IsTopPlaneAnywhereInjection() const;
    /// The sprue exists and one of its ends may be dragged.
    bool HasMovableSprueEnd() const;
    /// Snaps a plan point (x, z) to the canvas's placement grid.
    glm::vec2 SnapToPlacementGrid(float x, float z) const;
    /// Uploads a mesh into a body's GPU record with this canvas's context current.
    bool UploadBodyMesh(const TriMesh& mesh, SceneObject& body);

    // --- Scene bodies: import (GLCanvasImport.cpp, GLCanvasBodies.cpp) ---
    /// Reads a model into `body` (watertight check and offered repair for STL/OBJ,
    /// display normals, upload). False after an error, a refused repair or a cancel;
    /// the user has been told.
    bool LoadBodyFromFile(const std::string& path, SceneObject& body, const wxString& progressTitle);
    /// Appends a part; with `announce` the mesh-toolpath switch is told and a dynamic box refits.
    void ImportModel(const std::string& path, bool announce);
    /// Attaches a body from a file to objects[hostIndex]; true when an insert was added.
    bool ImportInsert(int32_t hostIndex, const std::string& path);
    /// Adds an insert from a project (no message, refit or listener call).
    void LoadInsert(const std::string& path, int32_t hostIndex, const glm::vec3& localOffset,
                    const glm::vec3& localRotDeg, float localScale);
    /// Recomputes the insert's world matrix from its host (unchanged without one).
    void UpdateInsertPose(SceneInsert& insert);
    /// Appends a fixture half read from a file (sewn into a solid for STL/OBJ) at the
    /// placement. A placement that is not finite or has a scale of 0 or less is refused.
    /// A failure's box shows `failureText` of the reason when given (so it can say which
    /// half of which fixture), else the reason and the path.
    void ImportFixture(const std::string& path, const HalfTransform& placement,
                       const std::function<std::string(const std::string& reason)>& failureText = {});
    /// meshToolpath = some object or insert body is a mesh body; with `announce`, says
    /// so once when it turns on.
    void SwitchToMeshToolpath(bool announce);
    /// Removes the fixture halves and every vent (they ran to the old outline).
    void ClearFixtures();
    /// Empties the scene for a new or opened project.
    void ResetScene();

    // --- Box fixtures, fixture outline and vents (GLCanvasFixture.cpp) ---
    /// Replaces the fixture by a parametric or dynamic box (kind 1 or 2) and sets the
    /// perimeter or top injection point the definition asks for; kind 0 does nothing.
    void BuildProceduralFixture(const FixtureDefinition& def);
    /// Gives the body a box solid (none for a flat box), the 8-corner box mesh and a
    /// fresh display mesh; name and pose untouched.
    void MakeBoxBody(SceneObject& body, const glm::vec3& minCorner, const glm::vec3& maxCorner);
    /// Refits a dynamic box around the scene and keeps a perimeter or top-plane
    /// injection point on the moved face. Does nothing for other fixtures or when re-entered.
    void UpdateDynamicFixture();
    /// Rebuilds the two dynamic halves around the parts and inserts (no repaint).
    void ResizeDynamicFixtureToParts();
    /// Where the ray from the origin along (dx, dz) leaves the outline's bounding rectangle.
    glm::vec3 ProjectExtentAlong(float dx, float dz) const;
    /// Recomputes fixtureTopY, hasFixtureTop and fixtureOutline from the fixture halves.
    void UpdateObjectBounds();
    /// Nearest point (x, 0, z) of the fixture outline to q's plan position.
    glm::vec3 ClosestOutlinePoint(const glm::vec3& q) const;
    /// The vent's default path from its point to the nearest outline point.
    FeedPath NearestFixtureOutlinePoint(const VentFeature& vent) const;
    /// Refill the vent path and vent mouth line buffers.
    void RebuildVentLineBuffers();
    void RebuildVentOutlineBuffers();
    /// A world point in the first fixture half's frame (itself without a half).
    glm::vec3 FixtureToLocal(const glm::vec3& world) const;
    /// A plan point (x, z) clamped onto the fixture outline when it lies outside.
    glm::vec2 ClampToFixtureOutline(const glm::vec2& plan) const;
    /// Makes the point the active injection point (the sprue is dropped until recomputed).
    void SetActiveInjectionPoint(const InjectionPoint& point);

    // ===== Feed system: sprue, runners, gates, ejector pins, indexers and their drawing
    // (GLCanvasFeedSystem.cpp, GLCanvasSprue.cpp, GLCanvasFeatureDraw.cpp) =====
    /// Runner line buffer from the runner courses.
    void RebuildRunnerBuffers();
    /// Starts the runner's path at the sprue's parting point.
    void AnchorRunnerPath(RunnerFeature& runner);
    /// Anchors every runner and rebuilds its channel and cold plug meshes.
    void RebuildRunnerMeshes();
    /// Every gate's pathEnd and hasPath.
    void UpdateGateAnchors();
    /// Starts the gate's sub-runner at the gate point and ends it on the runner system.
    void SnapGateToRunner(GateFeature& gate);
    /// The gate card's values through the host; the fixed defaults without one.
    GateSettings GetGateSettings() const;
    RunnerSettings GetRunnerSettings() const;
    SprueSettings GetSprueSettings() const;
    /// Snaps every gate, rebuilds its body and sub-runner meshes, then the gate lines.
    void RebuildGateBuffers();
    void RebuildGateLineBuffers();
    /// Every pin (every indexer) draws one shared mesh of the card's size, moved to
    /// its point; none while the list is empty or a size is below 1e-4 mm.
    void RebuildEjectorBuffers();
    void RebuildIndexerBuffers();
    /// The shared mesh the pins (indexers) are drawn with, null when none is drawn.
    const GpuMesh* EjectorBodyMesh() const;
    const GpuMesh* IndexerBodyMesh() const;
    /// Frees the shared pin and indexer meshes.
    void ReleaseSharedBodies();
    /// Runner lines, runner meshes, gate anchors and gate meshes, in that order.
    void RebuildFeedSystem();
    /// Recomputes the sprue from the active injection point and rebuilds what hangs on it.
    void UpdateSprue();
    /// Sprue placement click; true when a target was taken.
    bool PickSprueTarget(int x, int y);
    void DragSprueEndpoint(int x, int y);
    void DragInjectionPoint(int x, int y);
    /// Removes the sprue (its sizes and hand-placed end stay).
    void ClearSprue();
    /// Both sprue meshes from the record as it stands.
    void RebuildSprueMesh();
    void UpdateSprueLineBuffer();
    void UpdateSprueRingBuffer();
    glm::vec2 OutlineInwardNormal(const glm::vec2& plan) const;
    bool IsInsideFixtureOutline(const glm::vec2& plan) const;
    InjectionPoint MakeTopInjectionPoint(const glm::vec2& plan, const std::string& label) const;
    /// The first fixture half's model matrix, identity without one.
    glm::mat4 FixtureMatrix() const;
    /// The parts as ray targets.
    std::vector<PlacedMesh> PartRayTargets() const;
    /// The sprue-edit step of the deferred drag (mode 24).
    void ApplySprueDrag();
    /// Lists reused by every feature mesh upload.
    FeatureMeshData featureScratch;
    GateGeometry gateScratch;
    SharedBodyMeshes sharedBodies;
    /// Keys of the drawn pin and indexer bodies.
    std::optional<SharedBodyKey> ejectorBody, indexerBody;
    // ===== end of feed system =====

    // --- Flow analysis inputs (GLCanvasFeedNetwork.cpp) ---
    /// The placed sprue, runners, gates, vents and parts with the host's settings.
    FeedScene MakeFeedScene() const;
    /// The feed network and the moulded parts the Preview page receives after Generate Mould.
    void BuildFeedNetwork(FeedNetwork& out) const;
    void CollectMouldedParts(std::vector<MouldedPart>& out) const;

    // ===== Undo and redo, features from a project, features that follow their host
    // (GLCanvasUndo.cpp). Without a drawable the records still change; GPU work waits. =====
    /// Fills `out` (reset first) from the scene; renumbers body ids first. Returns `out`.
    SceneState& CaptureSceneState(SceneState& out);
    /// Makes the scene match `state`: bodies come back by id from the scene or the body
    /// store, never from their files; the display geometry is rebuilt; the listeners
    /// are told once.
    void RestoreSceneState(const SceneState& state);
    /// Drops every parked body whose id is not in `keep` (an empty set drops all).
    void PruneBodyStore(const std::unordered_set<uint64_t>& keep);
    /// Frees every parked body (the scene is being cleared).
    void ClearBodyStore();
    /// Gives every fixture half, object and insert body a unique id that is not parked.
    void EnsureUniqueBodyIds();
    /// Appends a runner read from a project (no GL work: the next full rebuild makes its meshes).
    void AddRunnerFromProject(const glm::vec3& point, const std::vector<FeedPathNode>& nodes, bool smooth);
    /// Appends a gate read from a project; it has no anchor until the next full rebuild.
    void AddGateFromProject(const glm::vec3& worldPos, const glm::vec3& worldNormal,
                            const std::vector<FeedPathNode>& nodes, bool smooth, int32_t parentIndex,
                            const glm::vec3& localPos, const glm::vec3& localNormal);
    /// Appends a vent whose path runs straight to the fixture outline, with its mesh.
    void AddVentToPerimeter(const glm::vec3& worldPos, const glm::vec3& worldNormal, float width, float length,
                            float overrunStart, float overrunEnd, int32_t parentIndex, const glm::vec3& localPos,
                            const glm::vec3& localNormal);
    /// Appends a vent along the given node path, with its mesh.
    void AddVentAlongPath(const glm::vec3& worldPos, const glm::vec3& worldNormal,
                          const std::vector<FeedPathNode>& nodes, bool smooth, float width, float length,
                          float overrunStart, float overrunEnd, int32_t parentIndex, const glm::vec3& localPos,
                          const glm::vec3& localNormal);
    /// Every feature's display geometry from the current settings, the insert poses,
    /// then a repaint.
    void RebuildAllFeatureBuffers();
    /// The vent's placement, path, mouth and mesh from its host; false (untouched)
    /// without a host among the objects.
    bool ReseatVentOnHost(VentFeature& vent);
    /// The gate's placement from its host; its anchor and meshes are the caller's.
    bool ReseatGateOnHost(GateFeature& gate);
    /// Rebuilds one vent's channel mesh with the given section (context current).
    void RebuildVentMesh(VentFeature& vent, float width, float height);
    /// Installed by the main window: the edited path changed under the path toolbar.
    std::function<void()> pathEditListener;
    /// Feature meshes that could not be built without a drawable; built at the first upload.
    bool featureRebuildPending = false;
    /// The lists capture and restore work on (borrowed from this canvas).
    SceneLists RecordLists();
    // ===== end of undo and project features =====

    // --- Mould export (GLCanvasExport.cpp) ---
    /// Writes the halves as STEP (solid path) or binary STL (mesh path); an empty path
    /// skips its half. Tells the user what was written or failed.
    void ExportMouldHalves(const std::string& pathA, const std::string& pathB);
    /// Writes the shot body as STL or STEP and tells the user.
    void ExportShotBody(const std::string& path);

    // 1. Fixture outline: plan (x, z) points.
    std::vector<glm::vec2> fixtureOutline;
    // 2. GL objects owned by the window.
    wxGLContext* glContext = nullptr;
    bool glReady = false;
    // 3. Camera.
    Camera camera;
    // 4. Grid renderer.
    GridRenderer gridRenderer;
    // 6. Grid settings, handed to the renderer at the next paint while dirty.
    GridSettings gridSettings;
    bool gridSettingsDirty = true;
    // 7. Body drag state.
    bool bodiesDragged = false;
    glm::vec3 dragAnchor{0.0f};
    // 8. Fixture: half A (top) then half B (bottom).
    std::vector<SceneObject> fixtures;
    FixtureKind fixtureKind = FixtureKind::Files;
    glm::vec3 dynamicClearance{10.0f, 10.0f, 10.0f};
    bool dynamicFitBusy = false;
    // 9. Bodies.
    std::vector<SceneObject> objects;
    std::vector<int32_t> selection;
    std::vector<ClipboardBody> bodyClipboard;
    // 10. Display-only canvas of the Preview or Casting page.
    bool previewCanvas = false;
    // 11. Overlays and result view.
    std::vector<OverlayMesh> overlays;
    bool resultViewActive = false;
    bool resultWireframe = false;
    bool resultEdges = false;
    glm::vec3 resultEdgeColour{0.08f, 0.09f, 0.11f};
    int32_t resultOverlayIndex = -1;
    GLuint resultVao = 0;
    GLuint resultVbo = 0;
    std::vector<ResultColourGroup> resultGroups;
    std::vector<GpuPolylineSet> polylineSets;
    bool polylinesVisible = false;
    bool polylinesOnTop = true;
    /// Interference highlight of the separation test.
    GpuLines interferenceGpu;
    glm::vec3 interferenceColour{0.92f, 0.12f, 0.12f};
    bool interferenceVisible = false;
    // 12. Generate Mould results (read by the exports).
    MouldOutputs mouldOutputs;
    // 13. Features.
    std::vector<VentFeature> vents;
    InjectionPoint activeInjectionPoint;
    bool hasActiveInjectionPoint = false;
    std::vector<InjectionPoint> injectionPoints;
    SprueFeature sprue;
    PlacementPreview ventPreview;
    std::vector<RunnerFeature> runners;
    PlacementPreview runnerPreview;
    std::vector<GateFeature> gates;
    PlacementPreview gatePreview;
    std::vector<PointFeature> ejectors;
    std::vector<PointFeature> indexers;
    PlacementPreview indexerPreview;
    std::vector<SceneInsert> inserts;
    int32_t nextInsertId = 0;
    PlacementPreview ejectorPreview;
    // 14. GPU objects created by InitGLOnce.
    GLuint phongProgram = 0;
    GLuint pickProgram = 0;
    GLuint outlineProgram = 0;
    GLuint lineProgram = 0;
    GpuLines markerSphere;
    /// Points of the pins or indexers being drawn, one per instance.
    GLuint featurePointVbo = 0;
    GLuint fullscreenVao = 0;
    /// A dynamic line buffer: vertex array + buffer, attribute 0 = vec3.
    struct LineBuffer {
        GLuint vao = 0;
        GLuint vbo = 0;
        int32_t count = 0;
    };
    LineBuffer ventLines, ventOutlineLines, editGuideLines, runnerLines, subRunnerLines;
    GLint lineVPLoc = -1, lineColorLoc = -1;
    GLint pickMVPLoc = -1, pickObjectIdLoc = -1;
    GLint outlineIdTexLoc = -1, outlineTargetIdLoc = -1, outlineTexSizeLoc = -1, outlineAlphaLoc = -1,
          outlineThicknessLoc = -1;
    // 15. Interaction state.
    bool leftDown = false, middleDown = false, rightDown = false, hasLastMouse = false;
    int32_t lastMouseX = 0, lastMouseY = 0;
    ToolMode toolMode = ToolMode::Select;
    int32_t editedIndex = -1;
    wxPoint pendingDragPos{0, 0};
    bool pendingDrag = false;
    PathEditTool pathEditTool = PathEditTool::Move;
    int32_t selectedVentNode = -1, selectedRunnerNode = -1, selectedSubRunnerNode = -1;
    SprueEditTool sprueEditTool = SprueEditTool::Move;
    bool dragSprueEnd = false, dragSprueStart = false;
    /// The fixture's sprue placement options.
    bool allowPerimeterInjection = false;
    TopInjectionMode topInjection = TopInjectionMode::Off;
    /// Top of the fixture (written with the outline).
    float fixtureTopY = 0.0f;
    bool hasFixtureTop = false;
    bool nodeDragActive = false;
    // 16. Child windows handed over by the main window (not owned).
    wxWindow* pathEditToolbar = nullptr;
    wxWindow* sprueEditToolbar = nullptr;
    wxWindow* toast = nullptr;
    // 17. Installed by the main window: refreshes the floating path and sprue toolbars.
    std::function<void()> toolStateCallback;
    // 18. Path-edit hover.
    glm::vec3 insertPreviewPoint{0.0f};
    bool insertPreviewValid = false;
    wxPoint hoverPos{0, 0};
    int32_t grabbedHandleNode = -1;
    bool grabbedHandleIsOut = false, breakHandleLink = false;
    LineBuffer handleLineBuffer;
    // 19. Pick framebuffer.
    GLuint pickFbo = 0;
    GLuint pickTexture = 0;
    GLuint pickDepth = 0;
    int32_t pickWidth = 0;
    int32_t pickHeight = 0;
    // 20. Align tools.
    int32_t alignHoverX = 0, alignHoverY = 0;
    int32_t alignHoverBody = -1, alignHoverTriangle = -1;
    std::vector<int32_t> alignHoverRegion;
    glm::vec3 alignHoverNormal{0.0f};
    LineBuffer alignHoverHighlight;
    bool midplaneFirstChosen = false;
    int32_t midplaneFirstBody = -1;
    std::vector<int32_t> midplaneFirstRegion;
    glm::vec3 midplaneFirstNormal{0.0f}, midplaneFirstCentroid{0.0f};
    LineBuffer midplaneFirstHighlight;
    // 21. Installed by the main window: records an edit (marks a generated mould stale).
    std::function<void()> sceneChangedListener;
    // 22. Bodies that left the scene but undo may bring back; body ids; some object or
    // insert body is a mesh body.
    BodyStore bodyStore = MakeBodyStore();
    uint64_t nextBodyId = 0;
    bool meshToolpath = false;
    /// Message boxes, the repair question and progress dialogs of import and export.
    ScenePrompts prompts;

    // ===== Tool modes, picking, mouse and keyboard, align tools =====
    // (GLCanvasInput.cpp, GLCanvasAlign.cpp)
    /// Changes the interaction mode; leaving a mode clears its state. Always sets the
    /// mode's cursor, tells toolStateCallback and repaints.
    void SetMode(ToolMode mode);
    void SetPathEditTool(PathEditTool tool);
    void SetSprueEditTool(SprueEditTool tool);
    /// The stock cursor SetMode last set (Pattern keeps the one before).
    wxStockCursor modeCursor = wxCURSOR_ARROW;

    /// World ray under a window position; sets the camera's aspect to the client's.
    Ray ScreenToRay(int x, int y);
    bool PickObjectFace(int x, int y, int32_t& part, int32_t& triangle);
    bool PickNearestPartHit(int x, int y, glm::vec3& point, glm::vec3& normal);
    bool RayCastParts(const glm::vec3& origin, const glm::vec3& dir, float maxDistance, glm::vec3& point) const;
    bool ScreenToGroundPoint(int x, int y, glm::vec3& point);
    bool PickPartSurfacePoint(int x, int y, glm::vec3& point, glm::vec3& normal, int32_t* part = nullptr);
    bool PickPartSurface(int x, int y, glm::vec3& point);
    bool PickSnappedPlacement(int x, int y, glm::vec3& point);
    int32_t PickInsert(int x, int y);
    int32_t InsertIdAt(int32_t index) const;

    void OnMouse(wxMouseEvent& event);
    void OnLeftDClick(wxMouseEvent& event);
    void OnMouseWheel(wxMouseEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    void OnKeyUp(wxKeyEvent& event);
    /// The toolkit took the capture away: every held button counts as released.
    void OnMouseCaptureLost(wxMouseCaptureLostEvent& event);
    glm::vec3 SelectionCentroid() const;
    void CopySelection();
    void PasteClipboard();
    /// Deletes the selected parts with their vents, gates and inserts.
    void DeleteSelectedBodies();

    /// Align tools: the hovered face (paint pass), the clicks and the turn itself.
    void UpdateAlignHover();
    void AlignFaceClick(int x, int y);
    void AlignMidplaneClick(int x, int y);
    void ForgetMidplaneFirst();
    void ClearAlignHover();
    void UpdateAlignHoverHighlight(const SceneObject& body, const std::vector<int32_t>& region);
    void UpdateMidplaneFirstHighlight(const SceneObject& body, const std::vector<int32_t>& region);
    void AlignFaceToPartingPlane(int32_t part, const glm::vec3& normal, const std::vector<int32_t>& region);
    void AlignMidplaneToPartingPlane(int32_t part, const glm::vec3& normal, const std::vector<int32_t>& region);
    void AlignBodyToPartingPlane(int32_t part, const glm::vec3& normal, const glm::vec3& pivot);

    /// A body leaves the scene: parked with its GPU mesh in the body store under its id,
    /// or its mesh freed when the id is 0 or already parked. The caller empties it.
    void ReleaseGpuMesh(SceneObject& body);
    // Steps that later tools fill in; empty until then.
    /// Left press in the placement and removal modes.
    void FeaturePlacementPress(const wxMouseEvent& event);
    /// Left press in the feature edit modes.
    void FeatureEditPress(const wxMouseEvent& event);
    /// Re-seats the vents, gates and inserts on the moved parts.
    void UpdateAttachedFeatures(const std::vector<int32_t>& moved);
    /// Closes the insert editor when its insert is gone.
    void CloseInsertEditDialogIfStale();
    /// Refills handleLineBuffer with the edited path's tangent handles.
    void RebuildHandleLineBuffer();
    /// Gate anchors and buffers after parts were deleted.
    void RebuildGatesAfterDelete();
    /// Path node under the mouse of the edited vent or runner, or -1; whether it may be
    /// placed by the precise dialog.
    int32_t PickEditedPathNode(int x, int y, bool& placeable);
    /// The nearest point of any valid vent, runner or sub-runner path within 12 pixels
    /// of (x, y), and its feature (-1 first); false when none is that near.
    bool PickVentPathPoint(int x, int y, glm::vec3& point, int32_t& feature);
    bool PickRunnerPathPoint(int x, int y, glm::vec3& point, int32_t& feature);
    bool PickSubRunnerPathPoint(int x, int y, glm::vec3& point, int32_t& feature);

private:
    void ClearModeState(ToolMode leaving);
    void ViewerMouse(wxMouseEvent& event);
    void LeftPress(const wxMouseEvent& event);
    void SelectPress(int x, int y, bool ctrl);
    /// True when the drag changed what is drawn.
    bool LeftDrag(const wxMouseEvent& event, int dx, int dy);
    void CameraDrag(const wxMouseEvent& event, int dx, int dy);
    void EditDragStep(int x, int y);
    void LeftRelease();
    void HoverUpdate(int x, int y);
    void UploadHighlight(LineBuffer& buffer, const SceneObject& body, const std::vector<int32_t>& region);
    void DrawHighlight(const LineBuffer& buffer, const glm::mat4& viewProjection, const glm::vec4& colour);

public:
    // ===== end of tool modes, picking and input =====

    // ===== Placing, removing and editing features; object patterns =====
    // (GLCanvasPlacement.cpp, GLCanvasPathEdit.cpp, GLCanvasPatterns.cpp)
    /// The vent card's sizes through the host; the fixed defaults without one.
    VentSettings GetVentSettings() const;
    /// Left presses of the place modes (ctrl: the event's Ctrl key).
    void PlaceVentAt(int x, int y);
    void PlaceRunnerAt(int x, int y, bool ctrl);
    void PlaceGateAt(int x, int y);
    void PlaceEjectorAt(int x, int y, bool ctrl);
    void PlaceIndexerAt(int x, int y);
    void ChooseInsertHostAt(int x, int y);
    /// Left presses of the remove modes: the feature under the cursor goes.
    void RemoveVentAt(int x, int y);
    void RemoveRunnerAt(int x, int y);
    void RemoveGateAt(int x, int y);
    void RemoveSprueAt(int x, int y);
    void RemoveEjectorAt(int x, int y);
    void RemoveInsertAt(int x, int y);
    void RemoveIndexerAt(int x, int y);

    /// Edited-path queries (mode, index and form as each name says).
    bool IsEditedVentPathComplex() const;
    bool IsEditedRunnerPathComplex() const;
    bool IsEditedSubRunnerPathComplex() const;
    bool IsEditedVentPathSmooth() const;
    bool IsEditedRunnerPathSmooth() const;
    bool IsEditedSubRunnerPathSmooth() const;
    int32_t GetEditedVentNodeCount() const;
    int32_t GetEditedRunnerNodeCount() const;
    int32_t GetEditedSubRunnerNodeCount() const;
    /// Last node of the edited complex path of two nodes or more, else -1.
    int32_t GetEditedPathLastNodeIndex() const;
    /// The node may be placed by typed coordinates.
    bool IsEditingPathNode(int32_t node) const;
    /// Node and handle picks on the edited complex path, -1 without a hit.
    int32_t PickVentPathNode(int x, int y);
    int32_t PickRunnerPathNode(int x, int y);
    int32_t PickSubRunnerPathNode(int x, int y);
    int32_t PickVentPathHandle(int x, int y, bool& isOut);
    int32_t PickRunnerPathHandle(int x, int y, bool& isOut);
    int32_t PickSubRunnerPathHandle(int x, int y, bool& isOut);
    bool SnapToRunnerSystem(float x, float z, glm::vec3& point) const;
    /// Node and handle moves of the edited path to the mouse position.
    void MoveVentPathNode(int32_t node, int x, int y);
    void MoveRunnerPathNode(int32_t node, int x, int y);
    void MoveSubRunnerPathNode(int32_t node, int x, int y);
    void MoveVentPathHandle(int32_t node, bool isOut, int x, int y, bool breakLink);
    void MoveRunnerPathHandle(int32_t node, bool isOut, int x, int y, bool breakLink);
    void MoveSubRunnerPathHandle(int32_t node, bool isOut, int x, int y, bool breakLink);
    /// The drag step of modes 18 to 20 at pendingDragPos (the paint pass cleared the flag).
    void ApplyPendingPathDrag();
    /// Node insert (feature index, point), delete and conversions of the edited path.
    void InsertVentPathNode(int32_t feature, const glm::vec3& point);
    void InsertRunnerPathNode(int32_t feature, const glm::vec3& point);
    void InsertSubRunnerPathNode(int32_t feature, const glm::vec3& point);
    void DeleteVentPathNode(int32_t node);
    void DeleteRunnerPathNode(int32_t node);
    void DeleteSubRunnerPathNode(int32_t node);
    void ConvertVentPathToNodes();
    void ConvertRunnerPathToNodes();
    void ConvertSubRunnerPathToNodes();
    /// Brings the edited complex vent path, its mouth, mesh and lines up to date.
    void UpdateVentPathEdit();
    /// Floating toolbars and the toast over the canvas, in the parent's coordinates.
    void PositionSideToolbars();
    void PositionBottomToolbar();

    /// Copies of the one selected object around the Y axis or on a grid, with what hangs on it.
    void CircularPattern(int32_t count, bool overrideRadius, float radius, bool rotateCopies);
    void GridPattern(int32_t countHorizontal, int32_t countVertical, bool mirrorHorizontal, bool mirrorVertical,
                     bool overrideSize, float length, float width);
    /// Appends an insert on host `hostIndex` built from these values.
    void AddPatternCopy(int32_t hostIndex, const glm::vec3& localOffset, const glm::vec3& localRotDeg,
                        float localScale, const std::vector<float>& positions, const std::vector<uint32_t>& indices,
                        const TopoDS_Shape& shape, bool hasShape, const std::string& name);
    /// When set, the memory a pattern may use (tests); else what the system has free.
    std::function<uint64_t()> availableMemoryOverride;

private:
    void PathEditPress(const wxMouseEvent& event);
    void SpruePress(int x, int y);
    /// The edited path of the current mode, or null.
    FeedPath* EditedPath();
    const FeedPath* EditedPath() const;
    int32_t& SelectedNodeOfMode();
    void UploadVentMesh(VentFeature& vent, const VentSettings& settings);
    void PathEditFollowUp(ToolMode kind);
    void UploadPatternBodies(size_t firstObject, size_t firstInsert);
    void RunPattern(const wxString& title, bool circular, const CircularPatternOptions& circularOptions,
                    const GridPatternOptions& gridOptions);

public:
    // ===== end of placing, editing and patterns =====

    // --- Editing-canvas frame steps owned by the tools (GLCanvasTools.cpp) ---
    /// Align tools: refresh the hovered face and draw the highlights (line program).
    void DrawAlignHighlights(const glm::mat4& view, const glm::mat4& projection);
    /// Applies the edit drag recorded at pendingDragPos for the current tool mode.
    void ApplyPendingDrag();
    /// Feature previews, markers, path lines, feature bodies and handles.
    void DrawFeatures(const glm::mat4& view, const glm::mat4& projection, const glm::vec3& eye);

private:
    /// One frame into the bound framebuffer target (0 = the window).
    void RenderFrame(int width, int height, GLuint target);
    /// World box of what the canvas draws (grid, bodies, halves, inserts, overlays),
    /// padded for the features around them; the clip planes are fitted to it.
    void SceneExtent(glm::vec3& lo, glm::vec3& hi) const;
    void DrawBodies(const glm::mat4& view, const glm::mat4& projection, const glm::vec3& eye);
    void DrawFixtureHalves(const glm::vec3& eye);
    void DrawSelectionOutline(int width, int height, GLuint target);
    void DrawFixtureOutline(const glm::mat4& view, const glm::mat4& projection);
    void DrawResultView();
    /// Runs the id pass into the (bound) pick framebuffer.
    void IdPass(int width, int height);
    /// Uploads what overlays and results queued while the context was not available.
    void FlushPendingUploads();
    void UploadResultMesh();
    void UploadPolylineSets();

    /// Result and polyline inputs waiting for the context.
    std::vector<float> pendingResultVertices;
    std::vector<ResultGroup> pendingResultGroups;
    bool resultUploadPending = false;
    std::vector<PolylineSet> pendingPolylines;
    bool polylinesUploadPending = false;
    std::shared_ptr<const TriMesh> pendingInterference;
    /// Framebuffer the current frame draws into (0 = window).
    GLuint frameTarget = 0;
};
