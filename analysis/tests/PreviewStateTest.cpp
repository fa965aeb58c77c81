/*
 * Checks the state behind a 3D preview: taking over generated meshes, listing them as bodies,
 * planning their upload, and picking materials for an analysis run. Triangle gives each mesh its
 * own x offset, so a mesh can be recognised by its first coordinate wherever it ends up. The first
 * test walks one state through hand-over, body list, upload plan, finished upload and a second
 * hand-over, so its steps depend on their order. The PreviewMaterials fixture points the material
 * library at a temporary folder, where the selection test writes, loads and deletes a file.
 */
#include "analysis/PreviewState.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <unistd.h>

#include "materials/MaterialFile.h"

namespace fs = std::filesystem;

namespace {

// A one-triangle mesh with a render array (or positions only), offset along x.
TriMesh Triangle(float dx, bool renderArray = true) {
    TriMesh m;
    const float p[9] = {dx, 0, 0, dx + 1, 0, 0, dx, 1, 0};
    for (int v = 0; v < 3; ++v) {
        if (renderArray) {
            // Six floats a vertex, the position and then the normal, which is +z for this winding
            // in the plane z = 0.
            m.vertexData.insert(m.vertexData.end(), {p[3 * v], p[3 * v + 1], p[3 * v + 2], 0, 0, 1});
        } else {
            m.positions.insert(m.positions.end(), {p[3 * v], p[3 * v + 1], p[3 * v + 2]});
        }
    }
    m.indices = {0, 1, 2};
    return m;
}

TEST(PreviewState, HandOverFixesOverlayIndicesAndBoxIds) {
    PreviewState s;
    const std::vector<TriMesh> halves = {Triangle(0), Triangle(5, false)};
    const std::vector<TriMesh> inserts = {Triangle(10), Triangle(11), Triangle(12)};
    // This one has triangles but no render array, and the empty TriMesh has neither, so of the
    // three markers one gets an overlay.
    TriMesh noRender = Triangle(20, false);
    const std::vector<TriMesh> markers = {Triangle(30), noRender, TriMesh()};
    TriMesh shot = Triangle(40);
    FeedNetwork net;
    net.nodes.resize(2);
    net.sprueInlet = 0;
    std::vector<MouldedPart> parts(1);
    parts[0].name = "Part 1";
    // The view holds addresses of the locals above, so they have to be alive when
    // SetGenerationResult reads them.
    GenerationResultView view;
    view.shotMesh = &shot;
    view.shotVolume = 12345.678;
    view.feedNetwork = &net;
    view.parts = &parts;
    view.embedMarkers = &markers;
    // Leftovers of an earlier run, set so that the checks below can tell a reset from a default
    // value.
    s.reports[2].hasResults = true;
    s.flowResultValid = true;
    s.currentFrame = 4;
    s.interferenceFound = true;
    s.SetGenerationResult(halves, view, inserts);

    // Overlays are numbered in the order halves, shot, inserts, markers: 0 and 1, then 2, then 3
    // to 5, then 6.
    EXPECT_EQ(s.shotOverlay, 2);
    EXPECT_EQ(s.insertGroup.firstOverlay, 3);
    EXPECT_EQ(s.insertGroup.count, 3);
    EXPECT_EQ(s.markerGroup.firstOverlay, 6);
    EXPECT_EQ(s.markerGroup.count, 1);  // markers without triangles or render array are skipped
    EXPECT_TRUE(s.hasShot);
    EXPECT_DOUBLE_EQ(s.shotVolume, 12345.678);
    EXPECT_TRUE(s.hasFeedNetwork);
    EXPECT_EQ(s.feedNetwork.sprueInlet, 0);
    ASSERT_EQ(s.parts.size(), 1u);
    EXPECT_TRUE(s.previewDirty);
    EXPECT_FALSE(s.interferenceFound);
    EXPECT_FALSE(s.flowResultValid);
    // The same value OverlayFrameFromBar gives for the bar's end position.
    EXPECT_EQ(s.currentFrame, -1);
    EXPECT_FALSE(s.reports[2].hasResults);
    EXPECT_EQ(s.reports[2].title, "Flow Analysis");
    EXPECT_EQ(s.reports[2].status, "Not run");

    // Half positions from whichever array is in force; a positions-only half keeps them.
    ASSERT_EQ(s.halfPositions.size(), 2u);
    // Half A came with a render array alone, so its positions are picked out of the six-float
    // vertices and the normals dropped.
    EXPECT_EQ(s.halfPositions[0], (std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0}));
    EXPECT_EQ(s.halfPositions[1], (std::vector<float>{5, 0, 0, 6, 0, 0, 5, 1, 0}));
    EXPECT_EQ(s.halfIndices[1], (std::vector<uint32_t>{0, 1, 2}));

    const std::vector<BodyListEntry> list = s.BodyList();
    ASSERT_EQ(list.size(), 5u);
    struct Expect {
        int id;
        const char* label;
        bool ticked, group;
        int first, count;
    };
    // An id is 11000 plus the entry's first overlay. The inserts take overlays 3 to 5 under the
    // one id 11003, which is why the next id is 11006.
    const Expect expected[] = {{11000, "Half A", false, false, 0, 1}, {11001, "Half B", true, false, 1, 1},
                               {11002, "Shot", true, false, 2, 1},    {11003, "Inserts", true, true, 3, 3},
                               {11006, "Embed warnings (1)", true, true, 6, 1}};
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].id, expected[i].id);
        EXPECT_EQ(list[i].label, expected[i].label);
        EXPECT_EQ(list[i].ticked, expected[i].ticked);
        EXPECT_EQ(list[i].group, expected[i].group);
        EXPECT_EQ(list[i].firstOverlay, expected[i].first);
        EXPECT_EQ(list[i].count, expected[i].count);
    }
    EXPECT_EQ(list[0].tooltip, "Show / hide Half A");
    EXPECT_TRUE(list[4].warningColour);

    const std::vector<OverlayUpload> plan = s.PlanUpload();
    // The plan has an entry for each mesh, 2 + 1 + 3 + 1 = 7, where the body list folds each group
    // into one row and has 5.
    ASSERT_EQ(plan.size(), 7u);
    EXPECT_EQ(plan[2].name, "Shot");
    EXPECT_FLOAT_EQ(plan[2].colour.g, 0.5f);
    EXPECT_EQ(plan[5].name, "Insert 3");
    EXPECT_EQ(plan[6].name, "Embed warning 1");
    EXPECT_FLOAT_EQ(plan[6].opacity, 0.35f);
    // The x offset of 30 shows that the marker kept is the first one. The mesh is reached through
    // a pointer, so the plan is read before FinishUpload empties the stored meshes.
    EXPECT_FLOAT_EQ(plan[6].mesh->vertexData[0], 30.0f);
    s.FinishUpload();
    EXPECT_FALSE(s.previewDirty);
    EXPECT_TRUE(s.halves.empty());
    EXPECT_TRUE(s.insertGroup.meshes.empty());
    EXPECT_FALSE(s.shotMesh.indices.empty());  // the shot stays for the analyses
    EXPECT_EQ(s.BodyList().size(), 5u);        // the counts outlive the copies

    // A hand-over without a shot replaces everything.
    s.SetGenerationResult({Triangle(0)}, GenerationResultView(), {});
    // With one half and an empty view, -1 stands for "no overlay" in the shot and in both groups,
    // and nothing of the first hand-over is left in the body list.
    EXPECT_EQ(s.shotOverlay, -1);
    EXPECT_FALSE(s.hasShot);
    EXPECT_FALSE(s.hasFeedNetwork);
    EXPECT_TRUE(s.parts.empty());
    EXPECT_EQ(s.insertGroup.firstOverlay, -1);
    EXPECT_EQ(s.markerGroup.firstOverlay, -1);
    ASSERT_EQ(s.BodyList().size(), 1u);
}

TEST(PreviewState, LabelsVolumesRunTextsAndDispatch) {
    EXPECT_EQ(HalfLabel(0), "Half A");
    EXPECT_EQ(HalfLabel(25), "Half Z");
    // Letters run out after index 25; from there the label is the index plus one.
    EXPECT_EQ(HalfLabel(26), "Half 27");
    // The volume goes in as mm³: 12345.678 / 1000 = 12.346 cm³, and 12345.678 / 16387.064 = 0.7534
    // in³.
    EXPECT_EQ(ShotVolumeLines(true, 12345.678),
              (std::pair<std::string, std::string>{"12.346 cm\u00b3", "0.7534 in\u00b3"}));
    EXPECT_EQ(ShotVolumeLines(false, 5.0), (std::pair<std::string, std::string>{"No shot model", ""}));
    EXPECT_EQ(RunForCardTitle("Draft Angle Checks"), SimulationRun::Draft);
    EXPECT_EQ(RunForCardTitle("3D Flow Analysis"), SimulationRun::Flow3D);
    EXPECT_EQ(RunForCardTitle("hele-shaw 2.5D Flow"), SimulationRun::Unknown);
    // The result is quoted on one line, so the line break in the status turns into a comma and a
    // space. An empty status drops the whole result paragraph, as the next check shows.
    EXPECT_EQ(RunCompleteText("Draft Check", "Draft Angle Checks", "PASS\n3 faces"),
              "Draft Check is complete.\n\nResult: PASS, 3 faces\n\nFor the full results, click Details on the "
              "Draft Angle Checks card.");
    EXPECT_EQ(RunCompleteText("X", "Y", ""), "X is complete.\n\nFor the full results, click Details on the Y card.");
    // The icon follows from the status colour, and just when there are results: the same red
    // without results gives plain information.
    EXPECT_EQ(RunCompleteIcon(true, {208, 70, 70}), AnalysisIcon::Error);
    EXPECT_EQ(RunCompleteIcon(true, {224, 155, 32}), AnalysisIcon::Warning);
    EXPECT_EQ(RunCompleteIcon(true, {38, 171, 54}), AnalysisIcon::Information);
    EXPECT_EQ(RunCompleteIcon(false, {208, 70, 70}), AnalysisIcon::Information);
    // A bar over 10 frames has positions 0 to 10. Position 10 is the end state, not a frame, and
    // maps to -1.
    EXPECT_EQ(OverlayFrameFromBar(10, 10), -1);
    EXPECT_EQ(OverlayFrameFromBar(3, 10), 3);
    EXPECT_EQ(kSimViewNames[24], std::string("3D cooling: time to eject"));

    PreviewState s;
    AnalysisReport r;
    r.hasResults = true;
    EXPECT_FALSE(s.StoreReport(4, r));
    EXPECT_FALSE(s.StoreReport(-1, r));
    EXPECT_TRUE(s.StoreReport(1, r));
    EXPECT_TRUE(s.reports[1].hasResults);
}

class PreviewMaterials : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep tests that run at the same time out of each
        // other's folders.
        base = fs::temp_directory_path() / ("plenvox-preview-mat-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(base);
        OverrideMaterialLibraryRoot((base / "Materials").string());
    }
    void TearDown() override {
        OverrideMaterialLibraryRoot("");
        // The error_code overload reports a failed removal here instead of throwing out of
        // TearDown.
        std::error_code ec;
        fs::remove_all(base, ec);
    }
    // Returns the full path, which behind "file:" is the id the library finds the entry by. It
    // relies on SetUp having moved the library root first.
    std::string WriteInjection(const std::string& file, const std::string& name, double melt, double mould) {
        const fs::path path = fs::path(MaterialLibraryFolder(MaterialKind::Injection)) / file;
        fs::create_directories(path.parent_path());
        InjectionMaterial m;
        m.name = name;
        m.melt_temp = melt;
        m.mould_temp = mould;
        std::string error;
        EXPECT_TRUE(WriteInjectionMaterialFile(path.string(), m, InjectionMaterialSections(),
                                               InjectionMaterialSchema(), error))
            << error;
        return path.string();
    }
    fs::path base;
};

TEST_F(PreviewMaterials, SelectionsTemperaturesAndReadFailures) {
    const std::string abs = WriteInjection("abs.material", "ABS", 250, 55);
    PreviewState s;
    s.materials.Load();
    // One file was written, yet there are two entries: index 0 does not come from this folder, and
    // ABS follows it at 1.
    ASSERT_EQ(s.materials.injectionEntries.size(), 2u);
    const int absIndex = s.materials.FindInjectionById("file:" + abs);
    ASSERT_EQ(absIndex, 1);
    // A found index is kept, one not found falls back to the first entry, and an empty list gives
    // -1 for no selection.
    EXPECT_EQ(PreviewState::SelectionForFound(absIndex, 2), 1);
    EXPECT_EQ(PreviewState::SelectionForFound(-1, 2), 0);
    EXPECT_EQ(PreviewState::SelectionForFound(0, 2), 0);
    EXPECT_EQ(PreviewState::SelectionForFound(-1, 0), -1);

    const auto temps = s.TemperaturesToApply(1);
    ASSERT_TRUE(temps);
    EXPECT_EQ(temps->first, "250");
    EXPECT_EQ(temps->second, "55");
    // The state remembers which material was applied last. Index 7 is out of range and yields
    // nothing, while going back to 0 is a change and yields temperatures again.
    EXPECT_FALSE(s.TemperaturesToApply(1));  // same material: typed values stay
    EXPECT_FALSE(s.TemperaturesToApply(7));
    EXPECT_TRUE(s.TemperaturesToApply(0));

    InjectionInputs in;
    MouldInputs mould;
    std::vector<std::string> warnings;
    RecordingAnalysisPrompts prompts;
    ASSERT_TRUE(s.GetSelectedMaterials(5, -3, in, mould, warnings, prompts));  // clamped to ABS and steel
    EXPECT_EQ(in.name, "ABS");
    EXPECT_DOUBLE_EQ(in.material.melt_temp, 250.0);
    EXPECT_EQ(mould.name, s.materials.mouldEntries[0].name);
    EXPECT_TRUE(prompts.boxes.empty());

    // The entry stays in the loaded list after its file is gone. The file is read again at each
    // selection, so the failure surfaces here and not at Load.
    fs::remove(abs);
    EXPECT_FALSE(s.GetSelectedMaterials(1, 0, in, mould, warnings, prompts));
    ASSERT_EQ(prompts.boxes.size(), 1u);
    EXPECT_EQ(prompts.boxes[0].title, "Materials");
    // rfind from position 0 tests for a prefix. The reader's own reason stands between this and
    // the closing sentence and is left open.
    EXPECT_EQ(prompts.boxes[0].text.rfind("Couldn't read the injection material \"ABS\":\n\n", 0), 0u);
    EXPECT_NE(prompts.boxes[0].text.find("\n\nIt may have been moved, renamed or deleted."), std::string::npos);

    // Nothing was loaded, so there is no entry to clamp to; the count stays at the one box from
    // before.
    PreviewState empty;
    EXPECT_FALSE(empty.GetSelectedMaterials(0, 0, in, mould, warnings, prompts));
    EXPECT_EQ(prompts.boxes.size(), 1u);  // silently
}

TEST_F(PreviewMaterials, ScanProblemTooltip) {
    PreviewState s;
    // The problems are put in directly, without a scan; the tooltip takes its count from the
    // list's length.
    s.materials.problems = {"a.material: bad", "b.material: worse"};
    EXPECT_EQ(s.LibraryWarningTooltip(),
              "2 material library file(s) couldn't be listed:\n\na.material: bad\nb.material: worse");
    s.materials.problems.clear();
    EXPECT_EQ(s.LibraryWarningTooltip(), "");
}

}  // namespace
