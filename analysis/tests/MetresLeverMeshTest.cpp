// The lever on a long rod from a file in metres, meshed through the real mesher at the 3D card's
// sizing. Its tessellation draws the rod with facets along its whole length.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <unistd.h>

#include "analysis/tests/GradedFill.h"
#include "analysis/tests/MetresLever.h"
#include "geometry/StepImport.h"
#include "tetmesher/tests/MeshFixtures.h"

// Remeshing the rod's long facets by halving them made over a hundred surface points for each
// one kept: on a 2 m rod the mesher's peak was 1.35 kB a tet (302 MB), twice what other parts
// take, and it grew with the square of the rod's length (3.5 GB on the 10 m rod).
TEST(MetresLeverMesh, ALeverOnATwoMetreRodMeshesInTheMemoryOfItsTets) {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("plenvox-lever-2m-" + std::to_string(getpid()) + ".step");
    ASSERT_TRUE(metreslever::Write(file, 2.0));
    const ImportResult read = LoadStep(file, 0.05, 0.5);
    std::filesystem::remove(file);
    ASSERT_EQ(read.parts.size(), 1u);
    IndexedMesh part;
    part.vertices = read.parts[0].positions;
    part.indices = read.parts[0].indices;
    // The card's sizing on the lever: 3 across its 12 mm arm, graded up to 32 mm.
    Flow3DSizing sizing;
    sizing.edgeLength = 4.0;
    sizing.envelope = 0.6;
    sizing.coarseEdge = 32.0;
    sizing.gradedAcross = 3;
    VolumeMesh mesh;
    std::string message;
    ASSERT_TRUE(gradedfill::MeshAt(part, sizing, true, mesh, message)) << message;
    const double tets = double(mesh.TetCount());
    // The rod alone holds pi 10^2 2000 mm^3 at 4 to 6 mm edges.
    EXPECT_GT(tets, 1.5e5);
    EXPECT_LT(tets, 3.5e5);
#if !defined(__SANITIZE_ADDRESS__)
    // Under the sanitizer its allocator's shadow and quarantine outweigh the mesh.
    EXPECT_LT(fixtures::ChildPeakMegabytes() * 1e6 / tets, 1000.0) << fixtures::ChildPeakMegabytes() << " MB";
#endif
}
