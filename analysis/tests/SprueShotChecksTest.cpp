// The draft check and the separation test on a mesh-path shot with a drafted sprue:
// the sprue's 1 deg walls must read as drafted and sweep clear of their half.

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "analysis/DraftCheck.h"
#include "analysis/PreviewState.h"
#include "analysis/SeparationTest.h"
#include "geometry/MeshBooleans.h"
#include "mould/MouldGenerator.h"

namespace {

// A 30 x 10 x 20 part box through the parting plane, a sprue from y = 30 to the parting
// plane (radius 2, draft 1 deg, slug 3), two round runners with cold plugs and gates.
IndexedMesh ShotOfSprueScene() {
    std::vector<SceneObject> fixtures, objects(1);
    std::vector<SceneInsert> inserts;
    std::vector<VentFeature> vents;
    std::vector<RunnerFeature> runners;
    std::vector<GateFeature> gates;
    std::vector<PointFeature> ejectors;
    SprueFeature sprue;
    objects[0].kind = 1;
    objects[0].name = "part.stl";
    const IndexedMesh part = MakeBoxMeshIndexed({-15, -5, -15}, {15, 5, 5});
    objects[0].positions = part.vertices;
    objects[0].indices = part.indices;
    sprue.hasPoint = true;
    sprue.pathStart = {0, 30, -30};
    sprue.pathEnd = {0, 0, -30};
    sprue.hasPartingPoint = true;
    sprue.partingPos = {0, 0, -30};
    sprue.radius = 2.0f;
    sprue.draftAngleDeg = 1.0f;
    sprue.coldSlugDepth = 3.0f;
    for (float x : {-10.0f, 10.0f}) {
        RunnerFeature runner;
        runner.point = {x, 0, -21};
        MakeTwoNodePath(runner.path, sprue.partingPos, runner.point);
        runners.push_back(runner);
        GateFeature gate;
        gate.point.worldPos = {x, 0, -15};
        MakeTwoNodePath(gate.subPath, gate.point.worldPos, runner.point);
        gates.push_back(gate);
    }
    MouldScene scene{fixtures, objects, inserts, vents, runners, gates, ejectors, sprue};
    scene.meshToolpath = true;
    MouldSettings settings;
    settings.autoEmbedGates = false;
    settings.autoEmbedVents = false;
    IndexedMesh shot;
    double volume = 0.0;
    EXPECT_TRUE(BuildShotMesh(scene, settings, shot, volume));
    return shot;
}

// The shot in a block 100 x 60 x 100 cut at y = 0, each half the block's half minus the shot.
PreviewState Moulded(const IndexedMesh& shot) {
    std::vector<TriMesh> halves;
    for (int side = 0; side < 2; ++side) {
        IndexedMesh half;
        std::string message;
        EXPECT_TRUE(MeshDifference(side == 0 ? MakeBoxMeshIndexed({-50, 0, -80}, {50, 30, 20})
                                             : MakeBoxMeshIndexed({-50, -30, -80}, {50, 0, 20}),
                                   shot, half, message))
            << message;
        TriMesh m;
        m.positions = half.vertices;
        m.indices = half.indices;
        halves.push_back(m);
    }
    const TriMesh shotMesh = TriMesh::FromIndexedWithFaceNormals(shot);
    GenerationResultView view;
    view.shotMesh = &shotMesh;
    view.shotVolume = MeshVolume(shot);
    PreviewState state;
    state.SetGenerationResult(halves, view, {});
    EXPECT_TRUE(EnsureDraftData(state, false));
    return state;
}

TEST(SprueShotChecks, DraftedSprueHasNoBackDraftAndSeparates) {
    const IndexedMesh shot = ShotOfSprueScene();
    ASSERT_FALSE(shot.IsEmpty());
    const PreviewState state = Moulded(shot);
    const DraftDataCache& cache = state.draftCaches[0];
    ASSERT_FALSE(cache.facets.empty());
    // Reaching above the runners (radius 2.5), only the part box's 0 deg walls, its flat top and the
    // sprue's 1 deg wall stand: none may lean against the pull beyond float noise.
    float minDraft = 90.0f;
    int sprueFacets = 0;
    for (const DraftFacet& f : cache.facets) {
        const uint32_t* t = &cache.triangles[size_t(f.key - 1) * 3];
        const float* v[3] = {&cache.vertices[t[0] * 6], &cache.vertices[t[1] * 6], &cache.vertices[t[2] * 6]};
        if (std::max({v[0][1], v[1][1], v[2][1]}) < 3.0f) continue;
        minDraft = std::min(minDraft, f.angleDeg);
        if (std::hypot(v[0][0], v[0][2] + 30.0f) < 3.0f && f.angleDeg < 45.0f) {
            ++sprueFacets;
            EXPECT_GT(f.angleDeg, 0.5f) << "sprue wall facet at y " << v[0][1];
        }
    }
    EXPECT_GT(sprueFacets, 20);
    EXPECT_GT(minDraft, -0.01f);

    const SeparationRun run = RunSeparation(state, false, 0.001, 0.1);
    EXPECT_EQ(run.result.result[0], kSideClear);
    EXPECT_EQ(run.result.result[1], kSideClear);
}

}  // namespace
