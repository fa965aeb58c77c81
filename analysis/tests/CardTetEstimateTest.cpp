// What a fresh 3D card estimates before it meshes a real part, against the mesh the mesher then
// makes of it at the same sizing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "analysis/Flow3DDriver.h"
#include "analysis/tests/GradedFill.h"
#include "tetmesher/tests/ScrewShot.h"

namespace {

// Boundary faces of a tet mesh: faces without a neighbour.
size_t BoundaryFaces(const VolumeMesh& mesh) {
    return size_t(std::count(mesh.neighbours.begin(), mesh.neighbours.end(), -1));
}

}  // namespace

TEST(CardTetEstimate, CornettasEstimateIsNearTheMeshItGets) {
    // Cornetta's 21.5 mm wall at 3 across: 7.18 mm edges, and a coarse bound of a fortieth of
    // its diagonal (8.2 mm) that lies within one of the mesher's size steps of the edge, so the
    // mesher meshes uniformly at 7.18 mm, its curved faces finer as their curvature asks.
    const IndexedMesh part = screwshot::OnePartMesh("cornetta.stp");
    if (part.IsEmpty()) GTEST_SKIP() << "cornetta.stp is not in the shared test data";
    PreviewState page = gradedfill::PartState(part);
    MeshSurface surface;
    double volume = 0.0;
    std::string error;
    ASSERT_TRUE(BuildMeshSurface(page, false, surface, volume, error)) << error;
    const double t = GetThinWallThickness(page, false);
    ASSERT_NEAR(t, 21.5, 0.5);
    const Flow3DSizing sizing =
        SizeFlow3DElements(t, gradedfill::Diagonal(part), ElementsAcrossWall(1), EdgeLengthMode::Automatic, 0.0, true);
    ASSERT_GT(sizing.coarseEdge, sizing.edgeLength);
    EXPECT_FALSE(GradesSurface(sizing));
    const double estimate = EstimateMeshTets(page.wallProfile[0], volume, sizing, &surface);
    const double triangles = MeshTetTerms(page.wallProfile[0], volume, sizing, &surface).surfaceTriangles;

    VolumeMesh mesh;
    ASSERT_TRUE(gradedfill::MeshAt(part, sizing, true, mesh, error)) << error;
    const double tets = double(mesh.TetCount()), faces = double(BoundaryFaces(mesh));
    EXPECT_GT(estimate / tets, 0.8) << estimate << " estimated, " << tets << " made";
    EXPECT_LT(estimate / tets, 1.25) << estimate << " estimated, " << tets << " made";
    EXPECT_GT(triangles / faces, 0.67) << triangles << " estimated, " << faces << " made";
    EXPECT_LT(triangles / faces, 1.5) << triangles << " estimated, " << faces << " made";
}
