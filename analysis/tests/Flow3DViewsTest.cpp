// The 3D views on a meshed cube, the mesh test and the export rules.
#include "analysis/Flow3DViews.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

#include "analysis/Flow3DMeshTest.h"
#include "analysis/tests/Flow3DTestSupport.h"

using namespace flow3dtest;

namespace {

// A 4 mm cube of 4 cells per axis: 384 tets, 6 × 16 × 2 = 192 boundary faces.
PreviewState Cube() {
    PreviewState s;
    s.parts.push_back(BoxPart({0, 0, 0}, {4, 4, 4}));
    // The gate's mouth sits at the middle of the cube's top side y = 4, so tagging has faces to
    // find there. The network has to be in place before TagVolumeBoundary, or no inlet could come
    // from it.
    s.feedNetwork = OneGateNetwork({2, 4, 2});
    s.hasFeedNetwork = true;
    // 4 × 4 × 4 cells of six tets give the 384. The edge length 1 is the cell size 4 / 4, the 64
    // is the cube's volume 4³, and 12 is the triangle count of a box surface.
    StoreVolumeMesh(s, BoxTets({0, 0, 0}, {4, 4, 4}, 4, 4, 4), false, 1, 0.01, 4, 64, 12, 0, 0);
    // Tagging works on the mesh held in the state, so it follows StoreVolumeMesh.
    TagVolumeBoundary(s);
    return s;
}

// Counts the indices over all groups, three per drawn face: 576 when all 192 boundary faces are
// in. Tests use it to check that a colouring neither drops nor adds faces in total.
size_t Indices(const Flow3DView& v) {
    size_t n = 0;
    for (const ResultGroup& g : v.groups) n += g.indices.size();
    return n;
}

// A fill that reached the nodes with x ≤ 2 by t = 0.5 and the rest at t = 1.
void Fill(PreviewState& s, bool thermal) {
    // The result is written by hand, without running a solver, so each expected colour group
    // follows from a node's x alone. The per-node arrays must end up with one value per mesh node.
    Fill3DResult& r = s.flow3dResult;
    const size_t n = s.volumeMesh.NodeCount();
    r.completed = true;
    r.thermal = thermal;
    r.fillDuration = 1.0;
    for (size_t k = 0; k < n; ++k) {
        const double x = s.volumeMesh.nodes[3 * k];
        r.fillTime.push_back(x <= 2.0 ? 0.5f : 1.0f);
        // Pressure falls linearly from 4 at x = 0 to 0 at x = 4, which agrees with the pressureMax
        // of 4 set below.
        r.pressure.push_back(float(4.0 - x));
        // The huge skin on the x = 0 nodes stands for frozen through; the others get a skin of
        // 0.01, thinner than the thickest skin of 0.02 below.
        r.frozenSkin.push_back(x <= 0.0 ? 1e6f : 0.01f);
    }
    // There is one saved pressure frame for two timeline frames. The fifth value of a timeline
    // entry is the index of its snapshot: 0 for the first frame, -1 (none saved) for the second.
    r.pressureFrames = {std::vector<float>(n, 1.0f)};
    r.timeline = {{0.5f, 50, 10, 0, 0, 0}, {1.0f, 100, 20, 0, -1, 0}};
    r.thickestSkin = 0.02;
    s.flow3dResultValid = true;
    s.flow3d.pressureMax = 4.0f;
}

}  // namespace

TEST(Flow3DViews, MeshViewShowsTheBoundaryFaces) {
    PreviewState s = Cube();
    Flow3DViewControls c;
    const Flow3DView v = BuildFlow3DView(s, c, false);
    ASSERT_TRUE(v.drawn);
    EXPECT_EQ(s.volumeMesh.quality.boundaryFaceCount, 192u);
    EXPECT_EQ(v.faceCount, 192u);
    // A face takes 18 floats: three vertices of six, position then normal. Vertices are not shared
    // between faces, so a cube corner can carry a different normal on each side.
    EXPECT_EQ(v.vertices.size(), 192u * 18);
    EXPECT_EQ(v.groups[0].indices.size(), 192u * 3);
    // Group 1 holds the faces exposed by a section, so it stays empty while no section axis is
    // chosen.
    EXPECT_TRUE(v.groups[1].indices.empty());
    EXPECT_TRUE(v.edges);
    EXPECT_FALSE(v.timeline);
    EXPECT_EQ(v.legend.title, "3D mesh: 384 elements");
    ASSERT_EQ(v.legend.entries.size(), 1u);
    EXPECT_EQ(v.legend.entries[0].label, "Mesh surface");
    // Outward unit normals on the cube's faces.
    for (size_t f = 0; f < v.faceCount; ++f) {
        // Reads the face's first vertex only: p[0] to p[2] is its position, p[3] to p[5] its
        // normal.
        const float* p = &v.vertices[18 * f];
        const glm::vec3 n(p[3], p[4], p[5]);
        EXPECT_NEAR(glm::length(n), 1.0f, 1e-6f);
        // The vector from the cube's centre (2, 2, 2) to the face. The cube is convex, so a
        // positive dot product means the normal points outward: on x = 4 the normal (1, 0, 0)
        // gives 2.
        const glm::vec3 c3(p[0] - 2.0f, p[1] - 2.0f, p[2] - 2.0f);
        EXPECT_GT(glm::dot(n, c3), 0.0f);
    }
    EXPECT_FALSE(BuildFlow3DView(s, [] {
                     Flow3DViewControls k;
                     k.hasShotOverlay = false;
                     return k;
                 }(), false).drawn);
    EXPECT_FALSE(v.legend.gradient);
    EXPECT_FALSE(BuildFlow3DView(s, c, true).edges) << "no edges in wireframe";
}

TEST(Flow3DViews, SectionsByAxisAndFlipExposeInnerFaces) {
    PreviewState s = Cube();
    // Axis 0 means no section; 1 to 3 stand for x, y and z, hence the axis - 1 used to index
    // coordinates below.
    for (int axis = 1; axis <= 3; ++axis) {
        for (bool flip : {false, true}) {
            Flow3DViewControls c;
            c.sectionAxis = axis;
            // The slider runs from 0 to 1000 over the mesh's extent, so 500 puts the plane at 2
            // mm, exactly on a layer of cell boundaries. That keeps the face counts exact.
            c.slider = 500;
            c.flip = flip;
            const Flow3DView v = BuildFlow3DView(s, c, false);
            // Half the cube: 5 outer sides of 4 × 4 × 2 cells (the cut side is gone), 16 cells cut.
            EXPECT_EQ(v.groups[1].indices.size() / 3, 32u) << "one layer of section faces";
            // Each half-side has 4 × 2 cells of two triangles, 16 faces, and the side opposite the
            // cut has 4 × 4 × 2 = 32, together 96. The 32 section faces are counted apart in group
            // 1.
            EXPECT_EQ(v.groups[0].indices.size() / 3, 4u * 16u + 32u) << "four half-sides and one whole side";
            EXPECT_EQ(v.legend.entries.back().label, "Section");
            // The section faces lie on the plane and look across it.
            const int a = axis - 1;
            // Indices come in threes per triangle and each vertex takes six floats, so this looks
            // at the first vertex of every section face.
            for (size_t i = 0; i < v.groups[1].indices.size(); i += 3) {
                const float* p = &v.vertices[6 * v.groups[1].indices[i]];
                EXPECT_NEAR(p[a], 2.0f, 1e-6f);
                // Without Flip the low side is kept and the cut looks towards +axis; with Flip the
                // high side is kept and the normal turns to -axis.
                EXPECT_NEAR(p[3 + a], flip ? -1.0f : 1.0f, 1e-6f);
            }
        }
    }
    // The plane at the far end keeps everything; at 0 without Flip nothing but the tets on it.
    Flow3DViewControls c;
    c.sectionAxis = 1;
    c.slider = 1000;
    EXPECT_EQ(BuildFlow3DView(s, c, false).faceCount, 192u);
    c.slider = 0;
    const Flow3DView none = BuildFlow3DView(s, c, false);
    EXPECT_EQ(none.faceCount, 0u);
    // An empty cut still carries one face's worth of zeros in the vertex array, but the face count
    // is 0 and no index refers to them, so nothing is drawn.
    EXPECT_EQ(none.vertices, std::vector<float>(18, 0.0f));
    EXPECT_EQ(Indices(none), 0u);
}

TEST(Flow3DViews, GroupsAndLegendsPerColouring) {
    PreviewState s = Cube();
    Flow3DViewControls c;
    c.colourChoice = 1;
    Flow3DView q = BuildFlow3DView(s, c, false);
    EXPECT_EQ(q.colouring, Flow3DColouring::Quality);
    ASSERT_EQ(q.groups.size(), 12u);
    EXPECT_EQ(q.legend.title, "Min dihedral angle");
    // The scale runs backwards: 70° is the start (q = 0) and 0° the end (q = 1), so poor elements
    // take the high groups. For 45°, q = 0.357, and 0.357 × 12 = 4.29 falls in group 4 of the 12.
    EXPECT_EQ(q.legend.minValue, 70.0f);
    EXPECT_EQ(q.legend.maxValue, 0.0f);
    // The six-tet split: smallest dihedral 45°, q = 1 − 45/70 → group 4.
    EXPECT_EQ(q.groups[4].indices.size(), 192u * 3);
    EXPECT_TRUE(q.groups[0].flat);

    c.colourChoice = 2;
    Flow3DView b = BuildFlow3DView(s, c, false);
    EXPECT_EQ(b.colouring, Flow3DColouring::Boundary);
    ASSERT_EQ(b.groups.size(), 5u);
    EXPECT_GT(b.groups[1].indices.size(), 0u) << "the gate's inlet faces";
    EXPECT_EQ(b.groups[1].colour, glm::vec3(1.0f, 0.85f, 0.10f));
    EXPECT_EQ(b.legend.entries[0].label, "Inlet (1)");
    EXPECT_EQ(b.legend.entries[1].label, "Vent (0)");
    EXPECT_EQ(b.legend.entries.size(), 4u);
    // The sum over the five groups is again the whole boundary, so untagged wall faces are drawn
    // too.
    EXPECT_EQ(Indices(b), 192u * 3);
    // Boundary without tags falls back to Mesh.
    s.volumeMesh.boundaryTags = VolumeBoundaryTags();
    EXPECT_EQ(BuildFlow3DView(s, c, false).colouring, Flow3DColouring::Mesh);
}

TEST(Flow3DViews, FillTimeEndStateAndAFrame) {
    PreviewState s = Cube();
    Flow3DViewControls c;
    c.entry = 18;
    EXPECT_FALSE(BuildFlow3DView(s, c, false).drawn) << "no fill yet";
    Fill(s, false);
    // Bar positions 0 and 1 are the two timeline frames; the position one past the last selects
    // the end state, reported as shownFrame -1.
    c.barPosition = 2;  // the end state of two frames
    Flow3DView end = BuildFlow3DView(s, c, false);
    ASSERT_TRUE(end.drawn);
    EXPECT_TRUE(end.timeline);
    EXPECT_EQ(end.shownFrame, -1);
    // Groups 0 to 11 are the colour bands, 12 takes the unfilled faces and 13 the faces frozen
    // through.
    EXPECT_EQ(end.groups.size(), 14u);
    EXPECT_TRUE(end.groups[12].indices.empty()) << "everything filled at the end";
    EXPECT_FALSE(end.edges);
    EXPECT_EQ(end.legend.title, "3D fill time");
    EXPECT_EQ(end.legend.unit, "s");
    EXPECT_EQ(end.legend.entries[0].label, "Unfilled");
    // Faces of the x = 4 side: all three nodes at t = 1, q = 1 → group 11.
    EXPECT_EQ(end.groups[11].indices.size(), 16u * 2 * 3 + 0u + [&] {
        // Faces on the other sides with every node at x > 2 also read 1.
        size_t n = 0;
        // Adds the faces of the x = 3 to 4 cells on the four sides along x: 4 × 4 × 2 = 32 faces,
        // 96 indices, beside the 96 of the x = 4 side. Faces touching x = 2 have a node at t = 0.5
        // and drop out. At q = 1 the band would be 12, so the last band, 11, takes it.
        for (size_t f = 0; f < end.faceCount; ++f) {
            const float* p = &end.vertices[18 * f];
            // Skips the x = 4 side by its normal, since its 16 × 2 faces are already in the
            // expected number.
            if (p[3] > 0.5f) continue;
            if (p[0] > 2.0f && p[6] > 2.0f && p[12] > 2.0f) ++n;
        }
        return n * 3;
    }());
    c.barPosition = 0;  // t = 0.5: the far half not reached yet
    Flow3DView frame = BuildFlow3DView(s, c, false);
    EXPECT_EQ(frame.shownFrame, 0);
    EXPECT_FLOAT_EQ(frame.shownTime, 0.5f);
    EXPECT_GT(frame.groups[12].indices.size(), 0u);
    // The only nodes with the full fill time are the ones not reached at t = 0.5, so the top band
    // must be empty in this frame.
    EXPECT_TRUE(frame.groups[11].indices.empty());

    // The timeline's identity and end.
    const FlowTimeline t = BuildFlow3DTimeline(s);
    EXPECT_EQ(t.id, 1000000000);
    EXPECT_EQ(t.frameTimes.size(), 2u);
    EXPECT_EQ(t.endLabel, "End of fill");
    EXPECT_FLOAT_EQ(t.endTime, 1.0f);
    s.flow3dResult.shortShot = true;
    EXPECT_EQ(BuildFlow3DTimeline(s).endLabel, "End (short shot)");

    // Thermal entries need the thermal model; packed entries the packing.
    c.entry = 22;
    // The fill is still valid and complete here, so the refusal comes from the missing thermal
    // model and not from a missing result.
    EXPECT_FALSE(BuildFlow3DView(s, c, false).drawn);
    c.entry = 23;
    EXPECT_FALSE(BuildFlow3DView(s, c, false).drawn);
}

TEST(Flow3DViews, FrozenThroughAndSnapshots) {
    PreviewState s = Cube();
    Fill(s, true);
    Flow3DViewControls c;
    c.entry = 22;
    c.barPosition = 2;
    const Flow3DView v = BuildFlow3DView(s, c, false);
    ASSERT_TRUE(v.drawn);
    // Faces on x = 0 have every node frozen through.
    EXPECT_GE(v.groups[13].indices.size() / 3, 32u);
    EXPECT_EQ(v.legend.entries[1].label, "Frozen through");
    EXPECT_FLOAT_EQ(v.legend.maxValue, 0.05f) << "thickest skin 0.02 raised to 0.05";

    // Snapshots: the last saved at or before the frame, else the fallback.
    const std::vector<std::vector<float>> snaps = {{1.0f}, {2.0f}};
    const std::vector<float> fallback = {9.0f};
    // Only the fifth value matters here: frame 1 saved snapshot 0 and frame 3 saved snapshot 1.
    // Frame 0 has nothing before it and gets the fallback, while frame 2 goes back to frame 1's
    // snapshot.
    const std::vector<Fill3DFrame> tl = {{0, 0, 0, 0, -1, 0}, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, -1, 0},
                                         {0, 0, 0, 0, 1, 0}};
    EXPECT_EQ(FindFrameSnapshot(snaps, fallback, false, 0, tl)[0], 9.0f);
    EXPECT_EQ(FindFrameSnapshot(snaps, fallback, false, 2, tl)[0], 1.0f);
    EXPECT_EQ(FindFrameSnapshot(snaps, fallback, false, 3, tl)[0], 2.0f);
    EXPECT_EQ(FindFrameSnapshot(snaps, fallback, false, -1, tl)[0], 9.0f);
    // For the end state (-1) the flag decides: true takes the last snapshot, 2, while false takes
    // the fallback as in the case above. With no snapshots the fallback serves even when the flag
    // is true.
    EXPECT_EQ(FindFrameSnapshot(snaps, fallback, true, -1, tl)[0], 2.0f);
    EXPECT_EQ(FindFrameSnapshot({}, fallback, true, -1, tl)[0], 9.0f);
}

TEST(Flow3DViews, SectionControlsOnlyForTheVolumeEntries) {
    for (int entry = 0; entry < 25; ++entry) {
        const Flow3DSectionState st = Flow3DSectionControls(entry, true, 1);
        EXPECT_EQ(st.shown, entry >= 17 && entry <= 24) << entry;
        EXPECT_EQ(st.colourEnabled, entry == 17) << entry;
    }
    // Axis 0 is no section, so there is no plane for the slider to move.
    EXPECT_FALSE(Flow3DSectionControls(17, true, 0).sliderEnabled);
    EXPECT_TRUE(Flow3DSectionControls(17, true, 2).sliderEnabled);
    EXPECT_FALSE(Flow3DSectionControls(17, false, 2).panelEnabled);
}

TEST(Flow3DMeshTest, PromptLengthAndReportText) {
    EXPECT_EQ(MeshTestProposedLength(100.0), "2.5");
    EXPECT_NE(MeshTestPrompt(100.0).find("The shot is 100.0 mm across"), std::string::npos);
    TetMeshQuality q;
    q.tetCount = 1200;
    q.nodeCount = 300;
    q.boundaryFaceCount = 400;
    q.meanEdgeLength = 0.5;
    q.volume = 100.05;
    q.minDihedralDeg = 12.34;
    q.maxDihedralDeg = 150.0;
    q.sliverCount = 2;
    // The 0.0 is the shot volume at Generate Mould; at zero its line is left out of the text. The
    // time 1.25 is an exact tie in binary and prints as 1.2, not 1.3.
    std::string t = MeshTestReportText(q, 0.5, 100.0, 0.0, 12, 8, 1.25, 2.5);
    EXPECT_EQ(t,
              "1200 tetrahedra, 300 vertices, 400 boundary faces\nMean edge 0.5 mm (target 0.5 mm)\n\n"
              "Volume: 100.05 mm\u00b3\n  shot surface: 100.00 mm\u00b3 (+0.050%)\n\n"
              "Quality: dihedral angles 12.3\u00b0\u2013150.0\u00b0, 2 sliver(s) under 5\u00b0\n\n"
              "Warning: 2 sliver tetrahedra (a dihedral angle under 5\u00b0) slow the flow solver and spoil its "
              "pressures there.\n\n"
              "Input surface: 12 triangles, 8 vertices after welding\n"
              "Time: 1.2 s meshing, 2.5 s total (worker start, file I/O)\n\n"
              "Sim Viewer: \"3D mesh\" shows it (section plane in the bar below the view).");
    // 0.05 below the surface's 100 gives -0.050%; against the 200 passed for Generate Mould it is
    // (99.95 - 200) / 200 = -50.025%. That second gap raises no volume warning, because the 1 %
    // bound is measured against the shot surface.
    q.volume = 99.95;
    q.invertedCount = 3;
    t = MeshTestReportText(q, 0.5, 100.0, 200.0, 12, 8, 1.25, 2.5);
    EXPECT_NE(t.find("(-0.050%)"), std::string::npos);
    EXPECT_NE(t.find("  shot at Generate Mould: 200.00 mm\u00b3 (-50.025%)\n"), std::string::npos);
    EXPECT_NE(t.find(", 3 inverted (!)\n\n"), std::string::npos);
    EXPECT_NE(t.find("Warning: 3 tetrahedra are inverted (negative volume); the 3D analysis cannot trust this mesh.\n"),
              std::string::npos);
    EXPECT_EQ(t.find("Warning: the mesh volume"), std::string::npos) << "0.05 % is within the 1 % bound";

    // A mesh 5.2 % below its surface, without slivers or inverted tets: only the volume warning.
    q.volume = 94.8;
    q.invertedCount = 0;
    q.sliverCount = 0;
    t = MeshTestReportText(q, 0.5, 100.0, 0.0, 12, 8, 1.25, 2.5);
    EXPECT_NE(t.find("Warning: the mesh volume is 5.2% below the shot surface's: the mesh does not follow the surface "
                     "closely.\n"),
              std::string::npos);
    EXPECT_EQ(t.find("sliver tetrahedra"), std::string::npos);
    EXPECT_EQ(t.find("inverted (negative"), std::string::npos);
    // 0.5 % off the surface is inside the bound, and slivers and inverted tets are back at zero,
    // so no warning of any kind may appear.
    q.volume = 100.5;
    EXPECT_EQ(MeshTestReportText(q, 0.5, 100.0, 0.0, 12, 8, 1.25, 2.5).find("Warning"), std::string::npos);
}

TEST(Flow3DMeshTest, RunStoresAndTagsTheShot) {
    PreviewState s;
    RecordingAnalysisPrompts p;
    CountingMesher mesher;
    EXPECT_FALSE(RunMeshTest(s, p, mesher));
    EXPECT_EQ(p.boxes.back().text, "There is no shot to mesh. Generate the mould first.");
    EXPECT_EQ(p.boxes.back().title, "3D Mesh Test (TetGen)");
    s.shotMesh = MakeBoxMesh({0, 0, 0}, {60, 80, 0.0f});
    // Moves the data out of vertexData while hasShot is true: the flag alone is not enough, the
    // mesh must have its vertex data.
    s.shotMesh.positions = s.shotMesh.vertexData;  // positions only: no shot
    s.shotMesh.vertexData.clear();
    s.hasShot = true;
    EXPECT_FALSE(RunMeshTest(s, p, mesher));
    EXPECT_EQ(p.boxes.back().text, "There is no shot to mesh. Generate the mould first.");

    s.shotMesh = MakeBoxMesh({1, 1, 1}, {1, 1, 1});  // one point: welded into nothing
    EXPECT_FALSE(RunMeshTest(s, p, mesher));
    EXPECT_EQ(p.boxes.back().text, "The shot surface is empty.");

    s.shotMesh = MakeBoxMesh({0, -4, 0}, {60, 0, 80});  // diagonal √(3600 + 16 + 6400)
    const double D = std::sqrt(3600.0 + 16.0 + 6400.0);
    // "inf" reads as a number and is above zero, so a plain positive test would let it through; it
    // has to be refused as well.
    for (const char* bad : {"abc", "0", "-1", "inf"}) {
        p.texts.push_back(std::string(bad));
        EXPECT_FALSE(RunMeshTest(s, p, mesher));
        EXPECT_EQ(p.boxes.back().text, "Enter a positive edge length in mm.");
        EXPECT_EQ(p.boxes.back().icon, AnalysisIcon::Warning);
    }
    EXPECT_EQ(p.questions.back(), MeshTestPrompt(D));
    // Every refusal so far happens before the mesher is called.
    EXPECT_EQ(mesher.calls, 0);
    p.texts.push_back(std::nullopt);
    const size_t boxes = p.boxes.size();
    EXPECT_FALSE(RunMeshTest(s, p, mesher));
    EXPECT_EQ(p.boxes.size(), boxes) << "cancel says nothing";

    // Set beforehand so that the check after the run shows that storing a new mesh withdraws the
    // old fill, whose per-node values belong to the earlier mesh.
    s.flow3dResultValid = true;
    // 6 × 1 × 8 cells of six tets make the 288 expected in the report and in the stored mesh.
    mesher.next = OkResult(BoxTets({0, -4, 0}, {60, 0, 80}, 6, 1, 8));
    p.texts.push_back(std::string("10"));
    ASSERT_TRUE(RunMeshTest(s, p, mesher));
    EXPECT_EQ(mesher.lastParams.targetEdgeLength, 10.0);
    // The mesher is handed 0, yet the stored mesh records a thousandth of the shot's diagonal,
    // about 0.1 mm, as checked below.
    EXPECT_EQ(mesher.lastParams.envelope, 0.0);
    EXPECT_EQ(p.boxes.back().icon, AnalysisIcon::Information);
    EXPECT_EQ(p.boxes.back().text.rfind("288 tetrahedra, ", 0), 0u);
    EXPECT_TRUE(s.volumeMesh.fullShot);
    EXPECT_DOUBLE_EQ(s.volumeMesh.envelope, D / 1000.0);
    EXPECT_TRUE(s.volumeMesh.boundaryTags.IsTagged());
    EXPECT_FALSE(s.flow3dResultValid) << "an earlier fill is no longer offered";

    // The prepared result still holds its tets; only the status changes. The run must therefore go
    // by the status and leave the stored mesh alone.
    mesher.next.status = MeshWorkerStatus::WorkerCrashed;
    mesher.next.message = "";
    p.texts.push_back(std::string("10"));
    EXPECT_FALSE(RunMeshTest(s, p, mesher));
    EXPECT_EQ(p.boxes.back().text, "Meshing failed.");
    EXPECT_EQ(s.volumeMesh.TetCount(), 288u) << "the stored mesh stays";
}

TEST(Flow3DMeshTest, ExportFilterAndExtension) {
    const struct {
        const char* chosen;
        // Only filter 1 selects MSH; 0 and 2 give VTU. The filter sets the format whatever
        // extension was typed, and an extension is added only when the name has none. The dot in
        // the folder "a.b" does not count as one.
        int filter;
        const char* path;
        bool msh;
    } cases[] = {{"part.vtu", 1, "part.vtu", true},   {"part", 0, "part.vtu", false}, {"part", 1, "part.msh", true},
                 {"part.msh", 0, "part.msh", false},  {"a.b/part", 1, "a.b/part.msh", true},
                 {"part.txt", 2, "part.txt", false}};
    for (const auto& c : cases) {
        // Starts at the opposite of the expected value, so the check fails if the function leaves
        // the flag unwritten.
        bool msh = !c.msh;
        EXPECT_EQ(MeshExportPath(c.chosen, c.filter, msh), c.path) << c.chosen;
        EXPECT_EQ(msh, c.msh) << c.chosen;
    }
    EXPECT_EQ(MeshRegionNames(), (std::vector<std::string>{"wall", "inlet", "vent", "parting_line"}));
}

TEST(Flow3DMeshTest, NodeFieldsAfterPackedAndIsothermalFills) {
    PreviewState s = Cube();
    EXPECT_TRUE(Flow3DNodeFields(s).empty());
    Fill(s, false);
    std::vector<NodeField> f = Flow3DNodeFields(s);
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[0].name, "fill_time_s");
    EXPECT_EQ(f[2].name, "speed_end_mm_s");
    s.flow3dResult.thermal = true;
    s.flow3dResult.packed = true;
    f = Flow3DNodeFields(s);
    ASSERT_EQ(f.size(), 8u);
    EXPECT_EQ(f[3].name, "temperature_end_C");
    EXPECT_EQ(f[7].name, "eject_time_s");
    // The field points at the result's own vector rather than holding a copy, so the list is good
    // only as long as the result lives and stays unchanged.
    EXPECT_EQ(f[7].values, &s.flow3dResult.ejectionTimes);
    // One value short of the node count: the fill times no longer match the mesh, and the whole
    // list is withheld, not just this field.
    s.flow3dResult.fillTime.pop_back();
    EXPECT_TRUE(Flow3DNodeFields(s).empty()) << "a fill time per node or nothing";
}

TEST(Flow3DMeshTest, ExportWritesByFilterAndReportsFailures) {
    PreviewState s;
    RecordingAnalysisPrompts p;
    EXPECT_FALSE(ExportVolumeMesh(s, p));
    EXPECT_TRUE(p.fileRequests.empty()) << "nothing before a mesh";
    s = Cube();
    // The process id keeps test runs going on at the same time out of each other's folder.
    const std::string dir = ::testing::TempDir() + "flow3d-export-" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    p.files.push_back(dir + "/part.vtu");
    p.filterIndex = 1;
    ASSERT_TRUE(ExportVolumeMesh(s, p));
    EXPECT_EQ(p.fileRequests.back().caption, "Export 3D Mesh");
    EXPECT_EQ(p.fileRequests.back().defaultName, "mesh.vtu");
    EXPECT_EQ(p.fileRequests.back().filter, kMeshExportFilter);
    std::ifstream msh(dir + "/part.vtu");
    std::string first;
    std::getline(msh, first);
    EXPECT_EQ(first, "$MeshFormat") << "an MSH file under the typed name";
    // No extension this time, so ".vtu" is added and the MSH file of the first export is
    // overwritten. The header read below, not the file's existence, shows that the second export
    // wrote it.
    p.files.push_back(dir + "/part");
    p.filterIndex = 0;
    ASSERT_TRUE(ExportVolumeMesh(s, p));
    EXPECT_TRUE(std::filesystem::exists(dir + "/part.vtu"));
    std::ifstream vtu(dir + "/part.vtu");
    std::getline(vtu, first);
    EXPECT_EQ(first.rfind("<?xml", 0), 0u);
    // The folder "missing" is never created, so the file can't be opened for writing, and the
    // message has to name the full path.
    p.files.push_back(dir + "/missing/x.vtu");
    EXPECT_FALSE(ExportVolumeMesh(s, p));
    EXPECT_EQ(p.boxes.back().title, "Export 3D Mesh");
    EXPECT_EQ(p.boxes.back().text.rfind("Couldn't export the mesh:\n\n", 0), 0u);
    EXPECT_NE(p.boxes.back().text.find(dir + "/missing/x.vtu"), std::string::npos);
    std::filesystem::remove_all(dir);
}
