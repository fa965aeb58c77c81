// The solver process is waited for on every path: a finished fill, a program that ends
// without a result, one that dies of a signal and a cancelled run leave no child behind.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "flow3d/FillSolverProcess.h"
#include "flow3d/tests/FillFixtures.h"
#include "geometry/tests/OwnChildren.h"

namespace fs = std::filesystem;

TEST(SolverProcess, NoSolverProcessIsLeftBehindOnAnyPath) {
    if (Flow3D::FindMpiexec({}).empty()) GTEST_SKIP() << "mpiexec is not installed (Debian package openmpi-bin)";
    const fs::path dir = fs::temp_directory_path() / ("plenvox-children-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path crash = dir / "crash.sh";
    {
        std::ofstream script(crash);
        script << "#!/bin/sh\nkill -SEGV $$\n";
    }
    ::chmod(crash.c_str(), 0755);
    const TaggedMesh m = EndFedBox(4, 1, 2, 4, 1, 2);
    Flow3D::FillSetup setup = WholeShot(100.0, 8.0);
    setup.viscosityLaw = ThermalPackSetup().thermal.crossWlf;
    setup.viscosityLawTemperature = 503.15;
    struct Case {
        const char* name;
        fs::path program;  // empty: the real solver
        bool cancel;
        bool completed;
    };
    const Case cases[] = {
        {"finished", {}, false, true},
        {"no result", "/bin/false", false, false},
        {"crashed", crash, false, false},
        {"cancelled", {}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Helpers that earlier tests of this process started and keep are not this run's.
        const std::vector<OwnChild> before = OwnChildren();
        Flow3D::FillSolverLaunch launch;
        launch.program = c.program;
        launch.ranks = 1;
        launch.jobDirectory = dir;
        setup.cancelRequested = [&] { return c.cancel; };
        Flow3D::FillSolverRun run;
        Fill3DResult r;
        Flow3D::SolveFill3DOnRanks(r, m.mesh, m.mesh.neighbours, m.tags, setup, launch, &run);
        EXPECT_FALSE(run.inProcess) << run.note;
        EXPECT_EQ(r.completed, c.completed) << r.message;
        const std::vector<OwnChild> left = ChildrenSince(before);
        EXPECT_TRUE(left.empty()) << Describe(left);
    }
    fs::remove_all(dir);
}
