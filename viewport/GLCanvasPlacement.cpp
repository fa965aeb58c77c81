// The place and remove clicks: a press in a place mode makes one feature record at the
// picked point, a press in a remove mode deletes the feature under the cursor; then
// the kind's buffers are rebuilt, the canvas repaints and the scene-changed listener
// hears of it. The record work is headless (scene/FeaturePlacement.h).
#include "viewport/GLCanvas.h"


#include "scene/FixtureOutline.h"
#include "viewport/FeatureMeshUpload.h"
#include "viewport/GLHelpers.h"

namespace {

// A vent or gate click that seats nothing says so: the seats are few and far between.
constexpr const char* kMissedOutlineHint = "Click on the part's outline at the parting plane";

} // namespace

// Without a host the defaults of VentSettings stand.
VentSettings GLCanvas::GetVentSettings() const
{
    VentSettings s;
    if (host != nullptr) host->GetVentSettings(s.length, s.width, s.overrunStart, s.overrunEnd);
    return s;
}

// Replaces the vent's mesh. The context is checked before the release, so when it cannot be made
// current the old mesh stays in place. Width and length come from the settings, but the overruns
// come from the vent's own path, so later changes to the overrun settings do not reach a vent
// through this call.
void GLCanvas::UploadVentMesh(VentFeature& vent, const VentSettings& s)
{
    if (!MakeContextCurrent()) return;
    ReleaseGpu(vent.mesh);
    vent.mesh = BuildFeedPathMesh(vent.path, s.width, s.length, vent.path.overrunStart, vent.path.overrunEnd);
}

// Picks the handler from the tool mode; a mode not listed ignores the press. The Ctrl state of the
// event goes to runners and ejectors only, while PlaceIndexerAt asks for the key itself.
void GLCanvas::FeaturePlacementPress(const wxMouseEvent& event)
{
    const int x = event.GetX(), y = event.GetY();
    switch (toolMode) {
    case ToolMode::PlaceVent: PlaceVentAt(x, y); break;
    case ToolMode::PlaceRunner: PlaceRunnerAt(x, y, event.ControlDown()); break;
    case ToolMode::PlaceGate: PlaceGateAt(x, y); break;
    case ToolMode::PlaceEjector: PlaceEjectorAt(x, y, event.ControlDown()); break;
    case ToolMode::PlaceInsert: ChooseInsertHostAt(x, y); break;
    case ToolMode::PlaceIndexer: PlaceIndexerAt(x, y); break;
    case ToolMode::RemoveVent: RemoveVentAt(x, y); break;
    case ToolMode::RemoveRunner: RemoveRunnerAt(x, y); break;
    case ToolMode::RemoveGate: RemoveGateAt(x, y); break;
    case ToolMode::RemoveSprue: RemoveSprueAt(x, y); break;
    case ToolMode::RemoveEjector: RemoveEjectorAt(x, y); break;
    case ToolMode::RemoveInsert: RemoveInsertAt(x, y); break;
    case ToolMode::RemoveIndexer: RemoveIndexerAt(x, y); break;
    default: break;
    }
}

// ---- Place ----

void GLCanvas::PlaceVentAt(int x, int y)
{
    glm::vec3 p, n;
    int32_t part = -1;
    // A miss shows the hint and returns before any record is made, so the vent list and the
    // listener are untouched.
    if (!PickPartSurfacePoint(x, y, p, n, &part)) {
        if (host != nullptr) host->ShowCanvasHint(kMissedOutlineHint);
        return;
    }
    // A hit takes down the hint that an earlier miss may have left up.
    if (host != nullptr) host->HideCanvasHint(kMissedOutlineHint);
    // Read once, so the record and its mesh are made from the same values.
    const VentSettings s = GetVentSettings();
    vents.push_back(PlacedVent(objects, part, p, n, fixtureOutline, s));
    // The mesh goes into the stored element, hence back() after the push.
    UploadVentMesh(vents.back(), s);
    RebuildVentLineBuffers();
    RebuildVentOutlineBuffers();
    Refresh(false);
    NotifySceneEdited();
}

// Turns the click into a point on the ground plane, snaps it if Ctrl is held and adds a runner
// there. A click that misses the plane or falls outside the fixture is dropped without a hint.
void GLCanvas::PlaceRunnerAt(int x, int y, bool ctrl)
{
    glm::vec3 g;
    if (!ScreenToGroundPoint(x, y, g)) return;
    // The plan's y is the world's z. Snapping comes before the outline test, so it is the snapped
    // point that has to lie inside: a click just within the edge can be refused if its grid point
    // is beyond it.
    const glm::vec2 plan = ctrl ? SnapToPlacementGrid(g.x, g.z) : glm::vec2(g.x, g.z);
    // Runner ends stay inside the fixture.
    if (!PolygonContains(fixtureOutline, plan)) return;
    RunnerFeature runner;
    // On the parting plane like the path's nodes; the ground pick's y is rounding.
    runner.point = {plan.x, 0.0f, plan.y};
    runners.push_back(std::move(runner));
    RebuildRunnerBuffers();
    RebuildRunnerMeshes();
    // A new runner can change where gates attach, so the anchors are worked out again after the
    // runners and the gate buffers after the anchors.
    UpdateGateAnchors();
    RebuildGateBuffers();
    Refresh(false);
    NotifySceneEdited();
}

// Works like PlaceVentAt, with the same hint on a miss, but the gate is seated by SeatOnPart and
// has no mesh upload of its own here.
void GLCanvas::PlaceGateAt(int x, int y)
{
    glm::vec3 p, n;
    int32_t part = -1;
    if (!PickPartSurfacePoint(x, y, p, n, &part)) {
        if (host != nullptr) host->ShowCanvasHint(kMissedOutlineHint);
        return;
    }
    if (host != nullptr) host->HideCanvasHint(kMissedOutlineHint);
    GateFeature gate;
    SeatOnPart(gate, objects, part, p, n);
    gates.push_back(std::move(gate));
    // Must follow the push so that the new gate is among those given an anchor, and precede the
    // buffer rebuild.
    UpdateGateAnchors();
    RebuildGateBuffers();
    Refresh(false);
    NotifySceneEdited();
}

// Ctrl swaps the plain surface pick for the snapped one. Either way a failed pick adds nothing,
// and p is read only after a successful one.
void GLCanvas::PlaceEjectorAt(int x, int y, bool ctrl)
{
    glm::vec3 p;
    const bool found = ctrl ? PickSnappedPlacement(x, y, p) : PickPartSurface(x, y, p);
    if (!found) return;
    PointFeature pin;
    pin.point = p;
    ejectors.push_back(std::move(pin));
    RebuildEjectorBuffers();
    Refresh(false);
    NotifySceneEdited();
}

// Like a runner, an indexer lies at y = 0 and can be snapped, but it is not tested against the
// fixture outline.
void GLCanvas::PlaceIndexerAt(int x, int y)
{
    glm::vec3 g;
    if (!ScreenToGroundPoint(x, y, g)) return;
    const glm::vec2 plan = IsCtrlKeyDown() ? SnapToPlacementGrid(g.x, g.z) : glm::vec2(g.x, g.z);
    PointFeature indexer;
    indexer.point = {plan.x, 0.0f, plan.y};
    indexers.push_back(std::move(indexer));
    RebuildIndexerBuffers();
    Refresh(false);
    NotifySceneEdited();
}

// Adds no record itself: the index of the picked object goes to the host, which runs the import. A
// negative index means nothing was hit.
void GLCanvas::ChooseInsertHostAt(int x, int y)
{
    const int32_t j = PickObjectAt(x, y);
    if (j >= 0 && host != nullptr) host->ImportInsert(j);
}

// ---- Remove ----

namespace {

// Finds the anchor nearest the ray within kFeaturePickDistance and removes the record of the same
// index, so anchors must be in step with list, one for each record in the same order. The release
// callback runs before the erase, while the record still holds its GPU handles. Returns false with
// the list unchanged when nothing is near enough, and the callers then skip their rebuilds.
template <class Feature, class Release>
bool EraseNearest(std::vector<Feature>& list, const std::vector<glm::vec3>& anchors, const Ray& ray,
                  Release&& release)
{
    const int32_t i = NearestPointToRay(anchors, ray, kFeaturePickDistance);
    if (i < 0) return false;
    release(list[static_cast<size_t>(i)]);
    list.erase(list.begin() + i);
    return true;
}

} // namespace

void GLCanvas::RemoveVentAt(int x, int y)
{
    if (vents.empty()) return;
    // Taken before the search and captured by the callback: GPU objects are freed only with a
    // current context, but the record is erased either way.
    const bool current = MakeContextCurrent();
    if (!EraseNearest(vents, AnchorsOf(vents), ScreenToRay(x, y), [current](VentFeature& v) {
            if (current) ReleaseGpu(v);
        }))
        return;
    RebuildVentLineBuffers();
    RebuildVentOutlineBuffers();
    Refresh(false);
    NotifySceneEdited();
}

// Besides its own buffers a removed runner affects the gates, so the steps after the erase are the
// same, in the same order, as in PlaceRunnerAt.
void GLCanvas::RemoveRunnerAt(int x, int y)
{
    if (runners.empty()) return;
    const bool current = MakeContextCurrent();
    if (!EraseNearest(runners, AnchorsOf(runners), ScreenToRay(x, y), [current](RunnerFeature& r) {
            if (current) ReleaseGpu(r);
        }))
        return;
    RebuildRunnerBuffers();
    RebuildRunnerMeshes();
    UpdateGateAnchors();
    RebuildGateBuffers();
    Refresh(false);
    NotifySceneEdited();
}

void GLCanvas::RemoveGateAt(int x, int y)
{
    if (gates.empty()) return;
    const bool current = MakeContextCurrent();
    if (!EraseNearest(gates, AnchorsOf(gates), ScreenToRay(x, y), [current](GateFeature& g) {
            if (current) ReleaseGpu(g);
        }))
        return;
    // The remaining gates get their anchors before the buffers are built from the shortened list.
    UpdateGateAnchors();
    RebuildGateBuffers();
    Refresh(false);
    NotifySceneEdited();
}

// A PointFeature has nothing released per record here, so the callback is empty and no context is
// asked for; the shared buffers are rebuilt from the list.
void GLCanvas::RemoveEjectorAt(int x, int y)
{
    if (ejectors.empty()) return;
    if (!EraseNearest(ejectors, AnchorsOf(ejectors), ScreenToRay(x, y), [](PointFeature&) {}))
        return;
    RebuildEjectorBuffers();
    Refresh(false);
    NotifySceneEdited();
}

void GLCanvas::RemoveIndexerAt(int x, int y)
{
    if (indexers.empty()) return;
    if (!EraseNearest(indexers, AnchorsOf(indexers), ScreenToRay(x, y), [](PointFeature&) {}))
        return;
    RebuildIndexerBuffers();
    Refresh(false);
    NotifySceneEdited();
}

// There is a single sprue, so a plain hit test takes the place of the nearest-anchor search.
void GLCanvas::RemoveSprueAt(int x, int y)
{
    if (SprueUnderRay(sprue, ScreenToRay(x, y))) ClearSprue();
}

// Inserts are picked by PickInsert and not by an anchor. The mesh is released before the erase,
// since the record holding its handles is gone afterwards.
void GLCanvas::RemoveInsertAt(int x, int y)
{
    const int32_t i = PickInsert(x, y);
    if (i < 0) return;
    ReleaseGpuMesh(inserts[static_cast<size_t>(i)].body);
    inserts.erase(inserts.begin() + i);
    SwitchToMeshToolpath(true);
    Refresh(false);
    NotifySceneEdited();
    // Comes after the erase, because it searches the list to learn whether the edited insert still
    // exists.
    CloseInsertEditDialogIfStale();
}

// Refreshes the open editor if its insert is still in the list and closes it otherwise. The match
// is by id because an erase shifts the indexes: with ids 4, 7, 9, removing index 1 moves id 9 from
// index 2 to 1, yet an editor open on 9 still finds it.
void GLCanvas::CloseInsertEditDialogIfStale()
{
    if (host == nullptr || !host->IsInsertEditorOpen()) return;
    const int32_t id = host->InsertEditorInsertId();
    for (const SceneInsert& insert : inserts)
        if (insert.id == id) {
            host->RefreshInsertEditor();
            return;
        }
    host->CloseInsertEditor();
}

// Keeps the order used by the place and remove clicks, anchors first and then buffers, but leaves
// repainting and notifying to the caller.
void GLCanvas::RebuildGatesAfterDelete()
{
    UpdateGateAnchors();
    RebuildGateBuffers();
}
