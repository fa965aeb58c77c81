// Undo and redo on a real canvas: bodies come back from the body store with their
// GPU meshes, parked names are freed, a project scene gets every feature mesh, and
// features follow their host.
#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>
#include <wx/debug.h>
#include <wx/image.h>

#include "SceneCanvasSupport.h"
#include "scene/FeatureMeshes.h"
#include "scene/MeshExport.h"
#include "scene/RunnerSystem.h"
#include "scene/SceneBodyMaths.h"
#include "scene/tests/SceneTempDir.h"
#include "viewport/SceneBodyShared.h"

namespace {

// A host whose vent card holds sizes other than the fixed defaults.
class VentCardHost : public CanvasHost {
public:
    // Thickness 4 and width 3 with overruns 1 and 2 differ from the 2, 5 and 0.5 that the tests
    // pass when adding vents, so a mesh rebuilt from the card can be told from the original one.
    float ventLength = 4.0f, ventWidth = 3.0f, ventOverrunStart = 1.0f, ventOverrunEnd = 2.0f;
    void GetVentSettings(float& l, float& w, float& s, float& e) const override
    {
        l = ventLength;
        w = ventWidth;
        s = ventOverrunStart;
        e = ventOverrunEnd;
    }
    float GetSprueDiameter() const override { return 5; }
    float GetSprueDraftAngle() const override { return 1; }
    float GetSprueColdSlugDepth() const override { return 5; }
    float GetSprueLength() const override { return 20; }
    float GetSprueOverrun() const override { return 0; }
    float GetRunnerDiameter() const override { return 5; }
    float GetRunnerColdPlugDist() const override { return 5; }
    RunnerProfile GetRunnerProfile() const override { return {}; }
    RunnerProfile GetSubRunnerProfile() const override { return {}; }
    float GetGateDiameter() const override { return 3; }
    float GetGateDraftAngle() const override { return 1; }
    float GetGateOverrun() const override { return 0; }
    int32_t GetGateType() const override { return 0; }
    float GetGateTaperAngle() const override { return 15; }
    int32_t GetGateSide() const override { return 0; }
    float GetGateWidth() const override { return 4; }
    float GetGateHeight() const override { return 1; }
    float GetGateLength() const override { return 3; }
    bool UsesInches() const override { return false; }
    float GetEjectorDiameter() const override { return 3; }
    float GetEjectorLength() const override { return 25; }
    float GetIndexerRadius() const override { return 3; }
    void SetSprueDraftForInjectionPoint(const InjectionPoint&) override {}
    void SetActiveTool(ToolMode) override {}
    void PrecisionPlaceSelection() override {}
    void PrecisionPlacePathNode(int32_t) override {}
    void ShowInsertEditor(int32_t) override {}
    void ImportInsert(int32_t) override {}
    // An id of -1 means closed. A test opens the editor simply by storing an insert's id, and
    // closing resets it.
    bool IsInsertEditorOpen() const override { return editorInsertId >= 0; }
    int32_t InsertEditorInsertId() const override { return editorInsertId; }
    void RefreshInsertEditor() override { ++editorRefreshes; }
    void CloseInsertEditor() override { editorInsertId = -1; }
    int32_t editorInsertId = -1;
    int editorRefreshes = 0;
};

// Gives edges at x and z = ±70 and a top at y = 30, the values the vent and sprue checks below
// rely on.
FixtureDefinition Box140()
{
    FixtureDefinition def;
    def.kind = FixtureKind::Parametric;
    def.size = {140, 60, 140};
    return def;
}

// Returns the full path, which an imported body also carries as its name.
std::string WriteBoxStl(const SceneTempDir& dir, const std::string& name, glm::vec3 lo, glm::vec3 hi)
{
    const std::string path = dir.File(name);
    EXPECT_TRUE(WriteBinaryStl(path, MakeBoxMesh(lo, hi)));
    return path;
}

// A box part uploaded straight from its mesh.
void AddBoxPart(GLCanvas& canvas, const glm::vec3& position)
{
    const IndexedMesh m = MakeBoxMeshIndexed({-5, -5, -5}, {5, 5, 5});
    SceneObject body;
    body.positions = m.vertices;
    body.indices = m.indices;
    body.position = position;
    canvas.objects.push_back(std::move(body));
    // The upload must write its GPU names into the stored body, so the reference is taken after
    // the push. It is valid only until the vector grows again.
    SceneObject& b = canvas.objects.back();
    // A failed ASSERT leaves this helper but not the calling test.
    ASSERT_TRUE(canvas.UploadBodyMesh(DisplayMeshOf(b.positions, b.indices), b));
}

// Path nodes lie on the parting plane, y = 0, so only x and z are given.
FeedPathNode Node(float x, float z)
{
    FeedPathNode n;
    n.pos = {x, 0.0f, z};
    return n;
}

// The wx handler is a plain function pointer and cannot carry state, hence the global counter.
int g_assertions = 0;
void CountAssertion(const wxString&, int, const wxString&, const wxString&, const wxString&) { ++g_assertions; }

// Counts failed-assertion reports while alive, instead of showing them.
struct AssertCounter {
    wxAssertHandler_t previous;
    // Restarts the count, so g_assertions covers one counter's lifetime and can be read while it
    // is still in scope.
    AssertCounter()
    {
        g_assertions = 0;
        previous = wxSetAssertHandler(CountAssertion);
    }
    ~AssertCounter() { wxSetAssertHandler(previous); }
};

TEST(CanvasUndo, ADeletedPartComesBackAsTheSameBodyWithItsVentsThoughItsFileIsGone)
{
    SceneTempDir dir;
    CanvasWindow window;
    GLCanvas& canvas = *window.canvas;
    PromptRecorder prompts(canvas);
    ASSERT_TRUE(canvas.InitGLOnce());
    canvas.BuildProceduralFixture(Box140());
    const std::string a = WriteBoxStl(dir, "a.stl", {-5, -5, -5}, {5, 5, 5});
    const std::string b = WriteBoxStl(dir, "b.stl", {-5, -5, -5}, {5, 5, 5});
    canvas.ImportModel(a, false);
    canvas.ImportModel(b, false);
    ASSERT_EQ(canvas.objects.size(), 2u);
    // Both files hold the same box at the origin; moving the second apart gives it a position that
    // the restore has to bring back.
    canvas.objects[1].position = {30, 0, 0};
    canvas.AddVentToPerimeter({-5, 0, 0}, {-1, 0, 0}, 2, 5, 0.5f, 0.5f, 0, {-5, 0, 0}, {-1, 0, 0});
    // World point and parent-local point must agree: part 1 sits at x = 30, so local (5, 0, 0) is
    // world (35, 0, 0). The index before the local point names the parent.
    canvas.AddVentToPerimeter({35, 0, 0}, {1, 0, 0}, 2, 5, 0.5f, 0.5f, 1, {5, 0, 0}, {1, 0, 0});
    canvas.AddGateFromProject({30, 0, 5}, {0, 0, 1}, {}, false, 1, {0, 0, 5}, {0, 0, 1});
    canvas.RebuildAllFeatureBuffers();

    SceneState before;
    canvas.CaptureSceneState(before);
    const uint64_t id = canvas.objects[1].id;
    // Keeps the GL names for comparison, since the reference into the vector dies with the
    // deletion.
    const GpuLines names = canvas.objects[1].gpu;
    ASSERT_NE(id, 0u);
    ASSERT_NE(names.vao, 0u);

    canvas.selection = {1};
    // Deletion takes the part's vent and gate with it, but parks the body in the store under its
    // id and does not free its GPU mesh.
    canvas.DeleteSelectedBodies();
    ASSERT_EQ(canvas.objects.size(), 1u);
    EXPECT_EQ(canvas.vents.size(), 1u);
    EXPECT_TRUE(canvas.gates.empty());
    ASSERT_EQ(canvas.bodyStore.count(id), 1u);
    SceneState deleted;
    // Taken now as the target of the redo, before the undo changes the scene again.
    canvas.CaptureSceneState(deleted);
    // With the file gone, a restore that tried to import the part again could not succeed.
    std::filesystem::remove(b);
    ASSERT_FALSE(std::filesystem::exists(b));

    canvas.RestoreSceneState(before);
    ASSERT_EQ(canvas.objects.size(), 2u);
    const SceneObject& back = canvas.objects[1];
    EXPECT_EQ(back.id, id);
    EXPECT_EQ(back.gpu, names);
    EXPECT_EQ(back.name, b);
    EXPECT_EQ(back.position, glm::vec3(30, 0, 0));
    ASSERT_TRUE(canvas.MakeContextCurrent());
    EXPECT_EQ(glIsVertexArray(back.gpu.vao), GL_TRUE);
    // A body is held either by the scene or by the store; restoring moves it out.
    EXPECT_TRUE(canvas.bodyStore.empty());
    ASSERT_EQ(canvas.vents.size(), 2u);
    EXPECT_EQ(canvas.vents[1].parentIndex, 1);
    EXPECT_TRUE(canvas.vents[1].mesh.ready);
    ASSERT_EQ(canvas.gates.size(), 1u);
    EXPECT_EQ(canvas.gates[0].parentIndex, 1);
    EXPECT_EQ(canvas.gates[0].point.worldPos, glm::vec3(30, 0, 5));
    EXPECT_TRUE(prompts.messages.empty()) << "nothing was read again";
    SceneState again;
    // Capturing the restored scene and comparing it with the first snapshot covers the fields not
    // checked one by one; the tolerance allows for recomputed floats.
    EXPECT_TRUE(canvas.CaptureSceneState(again).Equals(before, 1e-6f));

    // Redo: the part goes back to the store, still holding its names.
    canvas.RestoreSceneState(deleted);
    ASSERT_EQ(canvas.objects.size(), 1u);
    ASSERT_EQ(canvas.bodyStore.count(id), 1u);
    // Same names as before the first deletion, so undo and redo move the mesh around without
    // uploading it again.
    EXPECT_EQ(canvas.bodyStore.at(id).gpu, names);
    ASSERT_TRUE(canvas.MakeContextCurrent());
    EXPECT_EQ(glIsVertexArray(names.vao), GL_TRUE);
}

TEST(CanvasUndo, PruningWithAnEmptySetFreesEveryParkedVertexArray)
{
    CanvasWindow window;
    GLCanvas& canvas = *window.canvas;
    ASSERT_TRUE(canvas.InitGLOnce());
    for (float x : {-30.0f, 0.0f, 30.0f}) AddBoxPart(canvas, {x, 0, 0});
    // AddBoxPart sets no id and the store is keyed by id, so the three parts need distinct ones
    // before they are deleted.
    canvas.EnsureUniqueBodyIds();
    std::vector<GLuint> vaos;
    for (const SceneObject& o : canvas.objects) vaos.push_back(o.gpu.vao);
    canvas.selection = {0, 1, 2};
    canvas.DeleteSelectedBodies();
    ASSERT_EQ(canvas.bodyStore.size(), 3u);

    std::unordered_set<uint64_t> all;
    for (const auto& entry : canvas.bodyStore) all.insert(entry.first);
    // The argument is the set of ids to keep. Naming all three must free nothing.
    canvas.PruneBodyStore(all);
    EXPECT_EQ(canvas.bodyStore.size(), 3u);
    ASSERT_TRUE(canvas.MakeContextCurrent());
    for (GLuint vao : vaos) EXPECT_EQ(glIsVertexArray(vao), GL_TRUE);

    canvas.PruneBodyStore({});
    EXPECT_TRUE(canvas.bodyStore.empty());
    // Vertex arrays belong to one context and are not shared, so the query is only meaningful with
    // the canvas context current.
    ASSERT_TRUE(canvas.MakeContextCurrent());
    for (GLuint vao : vaos) EXPECT_EQ(glIsVertexArray(vao), GL_FALSE) << vao;
}

TEST(CanvasUndo, ARestoreCallsEachListenerOnceAndRefreshesTheInsertEditor)
{
    CanvasWindow window;
    GLCanvas& canvas = *window.canvas;
    VentCardHost host;
    canvas.host = &host;
    ASSERT_TRUE(canvas.InitGLOnce());
    AddBoxPart(canvas, {0, 0, 0});
    SceneInsert insert;
    insert.parentIndex = 0;
    // The editor finds its insert by id, not by position in the list, so the insert needs a real
    // one.
    insert.id = canvas.nextInsertId++;
    insert.body.positions = canvas.objects[0].positions;
    insert.body.indices = canvas.objects[0].indices;
    canvas.inserts.push_back(std::move(insert));
    host.editorInsertId = canvas.inserts[0].id;
    // Takes a snapshot with two vents, then drops one, so that the later states differ in vent
    // count.
    canvas.vents.emplace_back();
    canvas.vents.emplace_back();
    SceneState twoVents;
    canvas.CaptureSceneState(twoVents);
    canvas.vents.pop_back();
    int pathEdits = 0, sceneChanges = 0;
    // Listeners go in after the set-up, so the counters see the restores alone.
    canvas.pathEditListener = [&pathEdits] { ++pathEdits; };
    canvas.sceneChangedListener = [&sceneChanges] { ++sceneChanges; };
    SceneState state;
    canvas.CaptureSceneState(state);
    canvas.RestoreSceneState(state);
    EXPECT_EQ(pathEdits, 1);
    EXPECT_EQ(sceneChanges, 1);
    EXPECT_EQ(host.editorRefreshes, 1);

    // Editing vent 0: a restore that changes the vent count drops the edited index,
    // one that keeps it leaves the index.
    canvas.toolMode = ToolMode::EditVentPath;
    canvas.editedIndex = 0;
    // This state has one vent, as the scene does now, so index 0 still means the same vent.
    canvas.RestoreSceneState(state);
    EXPECT_EQ(canvas.editedIndex, 0);
    canvas.RestoreSceneState(twoVents);
    EXPECT_EQ(canvas.editedIndex, -1);
    // Three restores have run by now, and each reported one scene change.
    EXPECT_EQ(sceneChanges, 3);
    // The host is declared after the window and is destroyed first, so the canvas must let go of
    // the pointer before the test ends.
    canvas.host = nullptr;
}

TEST(CanvasUndo, AMissingBodyIsReportedAndTheRestIsRestored)
{
    CanvasWindow window;
    GLCanvas& canvas = *window.canvas;
    ASSERT_TRUE(canvas.InitGLOnce());
    AddBoxPart(canvas, {0, 0, 0});
    AddBoxPart(canvas, {30, 0, 0});
    SceneState state;
    canvas.CaptureSceneState(state);
    // An id that neither the scene nor the store knows makes the first body impossible to find.
    state.objects[0].uid = 424242;
    state.selection = {0, 1};
    CapturingLog log;
    // Lets messages down to debug level reach the capturing log. The level is global to wxLog, so
    // it is put back right after the restore.
    wxLog::SetLogLevel(wxLOG_Debug);
    {
        AssertCounter asserts;
        canvas.RestoreSceneState(state);
        EXPECT_EQ(g_assertions, 1);
    }
    wxLog::SetLogLevel(wxLOG_Info);
    ASSERT_EQ(canvas.objects.size(), 1u);
    EXPECT_EQ(canvas.objects[0].position, glm::vec3(30, 0, 0));
    // Selection indices are remapped: the lost body 0 drops out, and body 1 is now at index 0.
    EXPECT_EQ(canvas.selection, (std::vector<int32_t>{0}));
    bool logged = false;
    for (const auto& e : log.entries)
        logged = logged || e.message == "RestoreSceneState: 1 body/bodies missing from the scene and the store";
    EXPECT_TRUE(logged);
}

TEST(CanvasUndo, AProjectSceneGetsEveryFeatureMeshFromOneRebuild)
{
    CanvasWindow window;
    GLCanvas& canvas = *window.canvas;
    ASSERT_TRUE(canvas.InitGLOnce());
    canvas.BuildProceduralFixture(Box140());
    InjectionPoint ip;
    ip.label = "Centre";
    ip.y = 30.0f;
    ip.type = 1;
    canvas.SetActiveInjectionPoint(ip);
    // Must follow the injection point, from which the sprue and its parting point are worked out.
    canvas.UpdateSprue();
    ASSERT_TRUE(canvas.sprue.hasPartingPoint);
    AddBoxPart(canvas, {30, 0, 30});

    canvas.AddRunnerFromProject({50, 0, 0}, {Node(0, 0), Node(50, 0)}, false);
    canvas.AddRunnerFromProject({-40, 0, 30}, {Node(0, 0), Node(-20, 20), Node(-40, 30)}, true);
    canvas.AddGateFromProject({25, 0, 30}, {-1, 0, 0}, {Node(25, 30), Node(20, 10)}, false, 0, {-5, 0, 0},
                              {-1, 0, 0});
    canvas.AddVentToPerimeter({35, 0, 30}, {1, 0, 0}, 2, 5, 0.5f, 0.5f, 0, {5, 0, 0}, {1, 0, 0});
    canvas.AddVentAlongPath({30, 0, 35}, {0, 0, 1}, {Node(30, 35), Node(30, 50), Node(50, 70)}, true, 3, 4, 1, 1, 0,
                            {0, 0, 5}, {0, 0, 1});
    // Pins and indexers are pushed in directly, without a mesh, so the single rebuild below has to
    // make theirs as well.
    PointFeature pin;
    pin.point = {-40, 0, -40};
    canvas.ejectors.push_back(pin);
    PointFeature indexer;
    indexer.point = {60, 0, -60};
    canvas.indexers.push_back(indexer);
    EXPECT_FALSE(canvas.gates[0].hasPath) << "no anchor before the rebuild";
    EXPECT_FALSE(canvas.runners[0].bodyMesh.ready);

    canvas.RebuildAllFeatureBuffers();

    // No host is set on this canvas, so default settings are the ones the rebuild must have used.
    const RunnerSettings runnerSettings;
    for (const RunnerFeature& r : canvas.runners) {
        EXPECT_TRUE(r.bodyMesh.ready);
        // Index counts are compared with geometry built afresh from the same record, which checks
        // the upload without fixing a triangle count in the test.
        EXPECT_EQ(static_cast<size_t>(r.bodyMesh.indexCount), RunnerBodyGeometry(r, runnerSettings).indices.size());
        EXPECT_EQ(static_cast<size_t>(r.coldPlugMesh.indexCount),
                  RunnerColdPlugGeometry(r, canvas.sprue, runnerSettings).indices.size());
    }
    ASSERT_TRUE(canvas.gates[0].hasPath);
    // The path is valid only after the rebuild, so the expected geometry is built here and not
    // earlier.
    const GateGeometry gate = BuildGateGeometry(canvas.gates[0], canvas.GetGateSettings());
    EXPECT_TRUE(canvas.gates[0].bodyMesh.ready);
    EXPECT_EQ(static_cast<size_t>(canvas.gates[0].bodyMesh.indexCount), gate.body.indices.size());
    EXPECT_EQ(static_cast<size_t>(canvas.gates[0].subRunnerMesh.indexCount), gate.subRunner.indices.size());
    // The two sizes passed when each vent was added. The rebuild has to use the stored sizes, not
    // one common pair.
    const float sizes[2][2] = {{2, 5}, {3, 4}};
    for (size_t i = 0; i < 2; ++i) {
        const VentFeature& v = canvas.vents[i];
        EXPECT_TRUE(v.mesh.ready) << i;
        EXPECT_TRUE(v.crossSection.valid) << i;
        const FeatureMeshData expected =
            BuildFeedPathGeometry(v.path, sizes[i][0], sizes[i][1], v.path.overrunStart, v.path.overrunEnd);
        EXPECT_GT(expected.indices.size(), 0u);
        EXPECT_EQ(static_cast<size_t>(v.mesh.indexCount), expected.indices.size()) << i;
    }
    ASSERT_NE(canvas.EjectorBodyMesh(), nullptr);
    ASSERT_NE(canvas.IndexerBodyMesh(), nullptr);
    // Half of a 3 mm diameter gives the 1.5 radius.
    EXPECT_EQ(static_cast<size_t>(canvas.EjectorBodyMesh()->indexCount),
              EjectorGeometry(pin.point, 1.5f, 25.0f).indices.size());
    EXPECT_EQ(static_cast<size_t>(canvas.IndexerBodyMesh()->indexCount),
              BuildSphereGeometry(indexer.point, 3.0f).indices.size());
    EXPECT_TRUE(canvas.sprue.bodyMesh.ready);
    EXPECT_EQ(canvas.sprue.axisLineCount, 2);
    EXPECT_EQ(canvas.sprue.ringLineCount, 64);
    EXPECT_GT(canvas.runnerLines.count, 0);
    EXPECT_GT(canvas.ventLines.count, 0);
    // Each edge is a separate line with two vertices: 2 mouths * 4 edges * 2 = 16.
    EXPECT_EQ(canvas.ventOutlineLines.count, 16) << "two mouths of four edges";

    wxImage image;
    ASSERT_TRUE(canvas.RenderToImage(480, 360, image));
    // SaveFile needs a registered PNG handler; one is added only if none is there, and wxImage
    // then owns it.
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxImage::AddHandler(new wxPNGHandler);
    image.SaveFile("undo_project_scene.png", wxBITMAP_TYPE_PNG);
}

TEST(CanvasUndo, MovingAPartCarriesItsVentGateAndInsertWithTheVentCardSizes)
{
    CanvasWindow window;
    GLCanvas& canvas = *window.canvas;
    VentCardHost host;
    canvas.host = &host;
    ASSERT_TRUE(canvas.InitGLOnce());
    canvas.BuildProceduralFixture(Box140());
    AddBoxPart(canvas, {0, 0, 0});
    AddBoxPart(canvas, {-30, 0, -30});
    canvas.AddVentToPerimeter({5, 0, 0}, {1, 0, 0}, 2, 5, 0.5f, 0.5f, 0, {5, 0, 0}, {1, 0, 0});
    canvas.AddVentToPerimeter({-35, 0, -30}, {-1, 0, 0}, 2, 5, 0.5f, 0.5f, 1, {-5, 0, 0}, {-1, 0, 0});
    canvas.AddGateFromProject({0, 0, 5}, {0, 0, 1}, {}, false, 0, {0, 0, 5}, {0, 0, 1});
    SceneInsert insert;
    insert.parentIndex = 0;
    insert.localOffset = {0, 2, 0};
    insert.id = canvas.nextInsertId++;
    canvas.inserts.push_back(std::move(insert));
    // A full copy, so the later comparison catches a change in any compared field of the vent on
    // the part that stays put.
    const VentFeature untouched = canvas.vents[1];

    canvas.objects[0].position = {20, 0, 10};
    canvas.objects[0].yawDeg = 90.0f;
    // Part 0 is named twice; a repeated index must give the same result as a single one.
    canvas.UpdateAttachedFeatures({0, 0});

    const VentFeature& v = canvas.vents[0];
    // Yaw 90: local +x is world -z.
    EXPECT_VEC3(v.point.worldPos, 20, 0, 5);
    EXPECT_VEC3(v.point.worldNormal, 0, 0, -1);
    // Nearest edge of the 140 mm box: x = 70.
    EXPECT_VEC3(v.path.end, 70, 0, 5);
    // The vent was added with overruns of 0.5, so 1 and 2 show that the card's values were read
    // during the move.
    EXPECT_EQ(v.path.overrunStart, 1.0f);
    EXPECT_EQ(v.path.overrunEnd, 2.0f);
    ASSERT_TRUE(v.mesh.ready);
    EXPECT_EQ(static_cast<size_t>(v.mesh.indexCount), BuildFeedPathGeometry(v.path, 3, 4, 1, 2).indices.size());
    // The mouth is the card's 3 mm wide (across the path, along z) and 4 mm high.
    EXPECT_NEAR(std::fabs(v.crossSection.corners[0].z - v.crossSection.corners[1].z), 3.0f, 1e-4f);
    EXPECT_NEAR(v.crossSection.corners[2].y - v.crossSection.corners[1].y, 4.0f, 1e-4f);
    EXPECT_EQ(canvas.vents[1], untouched) << "the other part did not move";
    // Yaw 90 turns local +z into world +x, so local (0, 0, 5) becomes (5, 0, 0) and lands at (20 +
    // 5, 0, 10).
    EXPECT_VEC3(canvas.gates[0].point.worldPos, 25, 0, 10);
    // Built from the part's new position and yaw and the insert's own offset. The exact comparison
    // holds only if the canvas composes the matrix in the same way.
    const glm::mat4 expected = ComposeInsertMatrix({20, 0, 10}, 90.0f, 0, 0, {0, 2, 0}, {0, 0, 0}, 1.0f);
    EXPECT_EQ(canvas.inserts[0].worldMatrix, expected);
    canvas.host = nullptr;
}

TEST(CanvasUndo, WithoutADrawableTheRecordsRestoreAndTheMeshesFollowAtTheFirstUpload)
{
    CanvasWindow window(false);
    GLCanvas& canvas = *window.canvas;
    ASSERT_FALSE(canvas.MakeContextCurrent()) << "not realised yet";
    canvas.BuildProceduralFixture(Box140());
    // The outline needs no GL, and the vent added below needs it to find the edge it runs to.
    ASSERT_GE(canvas.fixtureOutline.size(), 3u);
    const IndexedMesh m = MakeBoxMeshIndexed({-5, -5, -5}, {5, 5, 5});
    SceneObject body;
    body.positions = m.vertices;
    body.indices = m.indices;
    canvas.objects.push_back(std::move(body));
    // The result is not checked, because without a drawable the call can only leave the mesh
    // pending, which the next line confirms.
    canvas.UploadBodyMesh(DisplayMeshOf(m.vertices, m.indices), canvas.objects[0]);
    ASSERT_TRUE(canvas.objects[0].pendingMesh);
    canvas.AddVentToPerimeter({5, 0, 0}, {1, 0, 0}, 2, 5, 0.5f, 0.5f, 0, {5, 0, 0}, {1, 0, 0});
    SceneState before;
    canvas.CaptureSceneState(before);
    canvas.selection = {0};
    // The body goes to the store with its mesh still waiting, so the restore has to bring back
    // that state and not just the record.
    canvas.DeleteSelectedBodies();
    ASSERT_TRUE(canvas.objects.empty());
    canvas.RestoreSceneState(before);
    ASSERT_EQ(canvas.objects.size(), 1u);
    EXPECT_TRUE(canvas.objects[0].pendingMesh) << "the waiting mesh came back with its body";
    ASSERT_EQ(canvas.vents.size(), 1u);
    EXPECT_TRUE(canvas.vents[0].path.valid);
    // The path is plain arithmetic and is ready at once; only the mesh has to wait for a context.
    EXPECT_FALSE(canvas.vents[0].mesh.ready);

    window.Show();
    // The first successful set-up both uploads the waiting body and builds the feature meshes and
    // lines, with no rebuild call from the test.
    ASSERT_TRUE(canvas.InitGLOnce());
    EXPECT_NE(canvas.objects[0].gpu.vao, 0u);
    EXPECT_TRUE(canvas.vents[0].mesh.ready);
    EXPECT_GT(canvas.ventLines.count, 0);
}

} // namespace
