// The fill's job and result files carry every field across, and refuse what is not theirs.
#include "flow3d/FillJobFile.h"

#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "flow3d/Fill3DSolver.h"
#include "flow3d/tests/FillFixtures.h"

namespace fs = std::filesystem;

namespace {

// The process id in the folder name keeps test processes running at the same time out of each
// other's files. The folder is made again on each call, because every test here ends by deleting
// it and the next one starts with a Scratch call.
fs::path Scratch(const char* name) {
    const fs::path dir = fs::temp_directory_path() / ("plenvox-filljob-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir / name;
}

// Sends one job through the file and compares what comes back field by field, then tries three
// cases that must be refused. The setup is changed away from the plain fixture first, so that feed
// beams, gate radii and node names hold something to lose.
TEST(FillJobFile, JobCarriesMeshTagsAndSetup) {
    const TaggedMesh m = EndFedBox(4, 1, 2, 4, 1, 2);
    Flow3D::FillSetup s = ThermalPackSetup();
    // A std::function cannot be stored in a file, so the law and its temperature travel in place
    // of s.viscosity. The fixture's s.viscosity still returns a constant 1000, which is why the
    // check against the law further down would notice a reader that took its value from anywhere
    // else.
    s.viscosityLaw = s.thermal.crossWlf;
    s.viscosityLawTemperature = 503.15;
    // The entries that follow must agree with this count: two gate radii, two node names, and a
    // beam from node 0 to node 1. Region 0 now hangs on node 1, at the far end of the beam from
    // the machine inlet at node 0.
    s.feedNodeCount = 2;
    s.regionFeedNode = {1};
    FeedBeam beam;
    beam.nodeA = 0;
    beam.nodeB = 1;
    beam.length = 12.5;
    beam.section = ChannelSection::Circle(3.0f);
    beam.name = "Sprue";
    s.feedBeams = {beam};
    s.pack.gateRadius = {0.0, 1.5};
    s.feedNodeNames = {"Sprue inlet", "Gate 1"};
    const fs::path path = Scratch("job.in");
    std::string error;
    ASSERT_TRUE(Flow3D::WriteFillJobFile(path, m.mesh, m.mesh.neighbours, m.tags, s, error)) << error;
    Flow3D::FillJob job;
    ASSERT_TRUE(Flow3D::ReadFillJobFile(path, job, error)) << error;
    EXPECT_EQ(job.mesh.nodes, m.mesh.nodes);
    EXPECT_EQ(job.mesh.tets, m.mesh.tets);
    EXPECT_EQ(job.mesh.neighbours, m.mesh.neighbours);
    EXPECT_EQ(job.tags.faceTags, m.tags.faceTags);
    EXPECT_EQ(job.tags.faceRegion, m.tags.faceRegion);
    ASSERT_EQ(job.tags.regions.size(), 1u);
    EXPECT_EQ(job.tags.regions[0].name, "Inlet");
    ASSERT_EQ(job.setup.feedBeams.size(), 1u);
    EXPECT_EQ(job.setup.feedBeams[0].name, "Sprue");
    // Compared exactly, like the node coordinates above: the file must keep the bits of a
    // floating-point value, not a rounded text form.
    EXPECT_EQ(job.setup.feedBeams[0].section.flowFactor, beam.section.flowFactor);
    EXPECT_EQ(job.setup.feedNodeNames, s.feedNodeNames);
    EXPECT_EQ(job.setup.pack.gateRadius, s.pack.gateRadius);
    EXPECT_EQ(job.setup.pack.tait, s.pack.tait);
    EXPECT_EQ(job.setup.pack.holdTime, 5.0);
    EXPECT_TRUE(job.setup.thermal.enabled);
    EXPECT_EQ(job.setup.thermal.crossWlf.d1, s.thermal.crossWlf.d1);
    EXPECT_EQ(job.setup.stepsPerFill, s.stepsPerFill);
    // The viscosity comes back as the law at its temperature.
    ASSERT_TRUE(job.setup.viscosity);
    EXPECT_DOUBLE_EQ(job.setup.viscosity(250.0), s.viscosityLaw.Viscosity(250.0, 503.15, 0.0));

    // Without a law there is nothing to hand over; a result file is not a job.
    s.viscosityLawTemperature = 0.0;
    // The law's coefficients and the callable s.viscosity are both still set here; the zero
    // temperature alone makes the writer refuse.
    EXPECT_FALSE(Flow3D::WriteFillJobFile(Scratch("nolaw.in"), m.mesh, m.mesh.neighbours, m.tags, s, error));
    Fill3DResult r;
    ASSERT_TRUE(Flow3D::WriteFillResultFile(Scratch("r.out"), r, error));
    EXPECT_FALSE(Flow3D::ReadFillJobFile(Scratch("r.out"), job, error));
    // Truncated.
    fs::resize_file(path, fs::file_size(path) / 2);
    EXPECT_FALSE(Flow3D::ReadFillJobFile(path, job, error));
    fs::remove_all(path.parent_path());
}

// Uses a real solve rather than handmade figures, so the frames, timeline and packing values have
// the sizes a run produces. The run must both complete and pack, otherwise many of the comparisons
// below could pass on empty fields.
TEST(FillJobFile, ResultOfARunComesBackWhole) {
    const TaggedMesh m = EndFedBox(4, 1, 2, 8, 2, 4);
    Fill3DResult r;
    Flow3D::SolveFill3D(r, m.mesh, m.mesh.neighbours, m.tags, ThermalPackSetup());
    ASSERT_TRUE(r.completed && r.packed) << r.message;
    const fs::path path = Scratch("run.out");
    std::string error;
    ASSERT_TRUE(Flow3D::WriteFillResultFile(path, r, error)) << error;
    Fill3DResult back;
    ASSERT_TRUE(Flow3D::ReadFillResultFile(path, back, error)) << error;
    EXPECT_EQ(back.message, r.message);
    EXPECT_EQ(back.packMessage, r.packMessage);
    EXPECT_EQ(back.cautions, r.cautions);
    EXPECT_EQ(back.fillTime, r.fillTime);
    EXPECT_EQ(back.pressure, r.pressure);
    EXPECT_EQ(back.pressureFrames, r.pressureFrames);
    EXPECT_EQ(back.frozenSkinFrames, r.frozenSkinFrames);
    // The sizes have to match before back() is called on both timelines, and calling it needs at
    // least one entry in each.
    ASSERT_EQ(back.timeline.size(), r.timeline.size());
    EXPECT_EQ(back.timeline.back().time, r.timeline.back().time);
    EXPECT_EQ(back.ejectionTimes, r.ejectionTimes);
    EXPECT_EQ(back.shotMass, r.shotMass);
    EXPECT_EQ(back.packSteps, r.packSteps);
    EXPECT_EQ(back.largestSystem, r.largestSystem);
    EXPECT_EQ(back.packed, r.packed);

    double fraction = 0, time = 0, work = 0;
    int64_t solves = 0;
    // The three fractional values are sums of powers of two, so they are exact in binary and can
    // be compared with EXPECT_EQ.
    ASSERT_TRUE(Flow3D::WriteFillProgressFile(Scratch("p"), 0.25, 0.5, 1.5e6, 37));
    ASSERT_TRUE(Flow3D::ReadFillProgressFile(Scratch("p"), fraction, time, work, solves));
    EXPECT_EQ(fraction, 0.25);
    EXPECT_EQ(time, 0.5);
    EXPECT_EQ(work, 1.5e6);
    EXPECT_EQ(solves, 37);
    EXPECT_FALSE(Flow3D::ReadFillProgressFile(Scratch("none"), fraction, time, work, solves));
    fs::remove_all(path.parent_path());
}

// The files handed to the solver process hold the user's design and results: the user's
// alone, and a result that is not the user's own file is no result.
TEST(FillJobFile, FilesAreTheUsersAloneAndOnlyTheirOwnAreRead) {
    const TaggedMesh m = EndFedBox(4, 1, 2, 4, 1, 2);
    Flow3D::FillSetup setup = WholeShot(100.0, 8.0);
    setup.viscosityLaw = ThermalPackSetup().thermal.crossWlf;
    setup.viscosityLawTemperature = 503.15;
    // Under mask 022 a file created with the usual 0666 would end up as 0644. Finding 0600 below
    // therefore shows that the writers restrict the mode themselves and do not lean on the
    // caller's mask. The mask belongs to the whole process, so the old one is put back after the
    // writes.
    const mode_t oldMask = ::umask(022);
    std::string error;
    Fill3DResult r;
    r.completed = true;
    r.message = "ours";
    ASSERT_TRUE(Flow3D::WriteFillJobFile(Scratch("job.in"), m.mesh, m.mesh.neighbours, m.tags, setup, error)) << error;
    ASSERT_TRUE(Flow3D::WriteFillResultFile(Scratch("run.out"), r, error)) << error;
    ASSERT_TRUE(Flow3D::WriteFillProgressFile(Scratch("run.progress"), 0.5, 1.0, 0.0, 0));
    ::umask(oldMask);
    for (const char* name : {"job.in", "run.out", "run.progress"}) {
        struct stat st {};
        ASSERT_EQ(::stat(Scratch(name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }

    Fill3DResult back;
    ASSERT_TRUE(Flow3D::ReadFillResultFile(Scratch("run.out"), back, error)) << error;
    EXPECT_EQ(back.message, "ours");
    // Through a link, even to our own result: not the file named.
    fs::remove(Scratch("link.out"));
    // create_symlink fails when the name is already taken, hence the removal just before.
    fs::create_symlink(Scratch("run.out"), Scratch("link.out"));
    EXPECT_FALSE(Flow3D::ReadFillResultFile(Scratch("link.out"), back, error));
    EXPECT_EQ(error, "The fill result file is missing, truncated or corrupt.");
    // Only root may give a file to another user, so for ordinary users this part is skipped.
    if (::geteuid() == 0) {
        // Another user's file renamed over the result, as forged figures would be.
        fs::copy_file(Scratch("run.out"), Scratch("forged.out"), fs::copy_options::overwrite_existing);
        ASSERT_EQ(::chown(Scratch("forged.out").c_str(), 65534, 65534), 0);
        // The bytes are a valid copy of run.out, so the owner is the only thing left to refuse it
        // for.
        EXPECT_FALSE(Flow3D::ReadFillResultFile(Scratch("forged.out"), back, error));
        // The good read above filled back from a completed result; a refused read must not leave
        // that flag standing for a caller to act on.
        EXPECT_FALSE(back.completed);
    }
    // Scratch("") yields the folder with a trailing slash, and parent_path() of that is the folder
    // itself.
    fs::remove_all(Scratch("").parent_path());
}

}  // namespace
