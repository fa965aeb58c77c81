// The screw's cavity meshed as the 3D card meshes it and tagged from the page Generate Mould
// leaves: the gate is found by its footprint in the generated shot, so the card has nothing to
// warn about; without the shot the same mesh can only place the gate by position.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "analysis/Flow3DDriver.h"
#include "analysis/tests/GradedFill.h"
#include "analysis/tests/ScrewPage.h"

namespace {

TEST(ScrewGateTagging, TheGeneratedShotGivesTheGateItsFootprintOnTheCoarseCavity) {
    if (screwshot::ScrewMesh().IsEmpty())
        GTEST_SKIP() << "screw.step is not in the shared test data (../shared/testdata or PLENVOX_SHARED_TESTDATA)";
    PreviewState page;
    ASSERT_TRUE(screwpage::Page(page));
    ASSERT_TRUE(page.hasShot);

    MeshSurface surface;
    double volume = 0.0;
    std::string message;
    ASSERT_TRUE(BuildMeshSurface(page, false, surface, volume, message)) << message;
    IndexedMesh closed;
    closed.vertices.assign(surface.xyz.begin(), surface.xyz.end());
    closed.indices.assign(surface.triangles.begin(), surface.triangles.end());
    const double thin = GetThinWallThickness(page, false);
    const Flow3DSizing sizing = SizeFlow3DElements(thin, gradedfill::Diagonal(closed), ElementsAcrossWall(0),
                                                   EdgeLengthMode::Automatic, 0.0, true);
    VolumeMesh meshed;
    ASSERT_TRUE(gradedfill::MeshAt(closed, sizing, true, meshed, message)) << message;
    MeshJobResult job;
    job.xyz = meshed.nodes;
    job.tets = meshed.tets;
    StoreVolumeMesh(page, job, false, sizing.edgeLength, sizing.envelope, thin, volume, surface.triangles.size() / 3,
                    0.0, 0.0);
    page.volumeMesh.coarseEdge = sizing.coarseEdge;

    // The gate mouth's node and its section: a round gate of the network's diameter.
    const FeedNode* mouth = nullptr;
    for (const FeedNode& n : page.feedNetwork.nodes)
        if (n.name == "Gate 1 mouth") mouth = &n;
    ASSERT_NE(mouth, nullptr);
    const double section = std::numbers::pi * 1.5 * 1.5;

    TagVolumeBoundary(page);
    const VolumeBoundaryTags& tags = page.volumeMesh.boundaryTags;
    ASSERT_EQ(tags.regions.size(), 1u);
    const BoundaryRegion& gate = tags.regions[0];
    EXPECT_EQ(gate.name, "Gate 1 mouth");
    EXPECT_FALSE(gate.fallback);
    EXPECT_TRUE(tags.notes.empty()) << tags.notes.front();
    EXPECT_NEAR(gate.nominalArea, section, 1e-9);
    EXPECT_GT(gate.faceCount, 3);
    // The footprint lies within the gate's section around its mouth.
    EXPECT_GT(gate.area, 0.0);
    EXPECT_LT(gate.area, section);
    EXPECT_LT(std::hypot(gate.centroid[0] - mouth->x, gate.centroid[1] - mouth->y, gate.centroid[2] - mouth->z), 1.5);
    EXPECT_EQ(Flow3DMeshVerdict(page.volumeMesh), 0);

    // The same mesh on a page without the shot: only the position is known, and the card says so.
    page.hasShot = false;
    TagVolumeBoundary(page);
    ASSERT_EQ(page.volumeMesh.boundaryTags.regions.size(), 1u);
    EXPECT_TRUE(page.volumeMesh.boundaryTags.regions[0].fallback);
    ASSERT_EQ(page.volumeMesh.boundaryTags.notes.size(), 1u);
    EXPECT_NE(page.volumeMesh.boundaryTags.notes[0].find("Gate 1 mouth: the gate's footprint wasn't found"),
              std::string::npos);
    EXPECT_EQ(Flow3DMeshVerdict(page.volumeMesh), 1);
}

}  // namespace
