// A round feed channel meshed as the 3D card meshes a whole shot, through the real mesher,
// and filled with a Newtonian melt: the pressure drop along the channel against the
// Hagen-Poiseuille closed form.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "analysis/Flow3DDriver.h"
#include "analysis/tests/GradedFill.h"
#include "tetmesher/tests/MeshFixtures.h"

namespace {

constexpr double kMu = 100.0;      // Pa s
constexpr double kRate = 200.0;    // mm³/s
constexpr double kDiameter = 4.0;  // mm
constexpr double kLength = 20.0;   // mm, the channel ahead of the plate

// The channel along x from x = -kLength into a 10 × 2 × 10 plate at x = 0 .. 10, fed at its end.
IndexedMesh ChannelIntoPlate() {
    IndexedMesh channel = fixtures::ToIndexed(fixtures::Cylinder(0, 0, 0.5 * kDiameter, -kLength, 0.5, 48));
    // The cylinder runs along z: turn it onto x.
    for (size_t i = 0; i + 2 < channel.vertices.size(); i += 3) {
        const float x = channel.vertices[i], z = channel.vertices[i + 2];
        channel.vertices[i] = z;
        channel.vertices[i + 2] = -x;
    }
    const IndexedMesh plate = MakeBoxMeshIndexed({0, -1, -5}, {10, 1, 5});
    IndexedMesh out;
    std::string message;
    if (!MeshUnion({channel, plate}, out, message)) return {};
    return out;
}

// Mean end-of-fill pressure (MPa) of the nodes within 0.3 mm of the section x = at.
double SectionPressure(const VolumeMesh& mesh, const Fill3DResult& r, double at) {
    double sum = 0.0;
    int n = 0;
    for (size_t i = 0; i < mesh.NodeCount(); ++i)
        if (std::abs(mesh.nodes[3 * i] - at) < 0.3) {
            sum += r.pressure[i];
            ++n;
        }
    return n > 0 ? sum / n : NAN;
}

struct ChannelRun {
    bool ok = false;
    std::string message;
    size_t tets = 0;
    double drop = 0.0;
};

ChannelRun MeshAndFill(const Flow3DSizing& sizing) {
    ChannelRun run;
    const IndexedMesh surface = ChannelIntoPlate();
    if (surface.indices.empty()) {
        run.message = "the union failed";
        return run;
    }
    VolumeMesh mesh;
    if (!gradedfill::MeshAt(surface, sizing, sizing.coarseEdge > sizing.edgeLength, mesh, run.message)) return run;
    run.tets = mesh.TetCount();
    const VolumeBoundaryTags tags =
        TagFaces(mesh, [](const double* c) { return std::abs(c[0] + kLength) < 1e-6; });
    Flow3D::FillSetup setup = WholeShot(kMu, kRate);
    setup.stepsPerFill = 20;
    Fill3DResult fill;
    Flow3D::SolveFill3D(fill, mesh, mesh.neighbours, tags, setup);
    run.ok = fill.completed && !fill.shortShot;
    run.message = fill.message;
    // The middle half of the channel, away from its entry and from the plate.
    run.drop = (SectionPressure(mesh, fill, -15.0) - SectionPressure(mesh, fill, -5.0)) * kLength / 10.0;
    return run;
}

}  // namespace

// The channel sits in a shot of 100 mm diagonal with 2 mm walls, as the screw's sprue does:
// graded, its surface keeps the thin wall's edge while the size grows inward to the coarse
// bound, and too few elements across its core would drop too little pressure. Measured: the
// uniform mesh drops 1.3 % less than the closed form, the graded one 2.2 % less (2.9 % for a
// 3 mm channel, 1.3 % for a 6 mm one).
TEST(FeedChannelMesh, GradedRoundChannelDropsItsHagenPoiseuillePressure) {
    // Hagen-Poiseuille: 8 mu Q L / (pi R^4) = 8 × 100 × 200 × 20 / (pi × 16) Pa = 63.66 kPa.
    const double closed = 8.0 * kMu * kRate * kLength / (std::numbers::pi * std::pow(0.5 * kDiameter, 4)) * 1e-6;
    ASSERT_NEAR(closed, 0.063662, 1e-6);
    struct Case {
        const char* name;
        bool graded;
    };
    for (const Case& c : {Case{"uniform", false}, Case{"graded", true}}) {
        SCOPED_TRACE(c.name);
        const Flow3DSizing sizing =
            SizeFlow3DElements(2.0, 100.0, ElementsAcrossWall(1), EdgeLengthMode::Automatic, 0.0, c.graded);
        ASSERT_EQ(sizing.coarseEdge > sizing.edgeLength, c.graded);
        const ChannelRun run = MeshAndFill(sizing);
        ASSERT_TRUE(run.ok) << run.message;
        EXPECT_NEAR(run.drop / closed, 1.0, 0.03) << run.tets << " tets";
    }
}
