// The real program in worker mode, started as a subprocess without a display.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/WorkerDispatch.h"
#include "flow3d/MeshJobFile.h"
#include "flow3d/MeshWorker.h"
#include "flow3d/tests/MeshTestSupport.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Runs the program with these arguments and no display; returns its exit status (-1 when it
// did not exit normally).
int RunProgram(const fs::path& exe, const std::vector<std::string>& args) {
    std::vector<std::string> all = {exe.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of `all`, so that vector must be complete before the
    // first one is taken and must live until the spawn.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) {
        // The lengths 8 and 16 include the equals sign, so only these exact variables are dropped.
        // The remaining entries are passed on by pointer, without copying.
        if (std::strncmp(*e, "DISPLAY=", 8) == 0 || std::strncmp(*e, "WAYLAND_DISPLAY=", 16) == 0) continue;
        env.push_back(*e);
    }
    env.push_back(nullptr);
    pid_t pid;
    // posix_spawn does not search PATH and returns an error number, not -1. The result -2 keeps a
    // failed start apart from a program that ended abnormally.
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), env.data()) != 0) return -2;
    int status = 0;
    // A signal can interrupt the wait, which then returns -1, so it is repeated until the status
    // has been collected.
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Gives each test a scratch folder holding a valid job, a cube with side 10. Tests then spoil the
// job, the library or the command line as they need.
class WorkerProgram : public ScratchDirTest {
protected:
    void SetUp() override {
        ScratchDirTest::SetUp();
        std::string error;
        // A failed ASSERT in SetUp keeps the test body from running without a job file.
        ASSERT_TRUE(WriteMeshJobFile(Job(), CubeSurface(10), MeshJobParams{}, error)) << error;
    }
    fs::path Job() const { return dir_ / "job-1-1.in"; }
    fs::path Result() const { return dir_ / "job-1-1.out"; }
    MeshJobResult ReadResult() const {
        MeshJobResult r;
        std::string error;
        // ASSERT macros work only in functions returning void, so a failed read is noted here and
        // the result is returned as it is.
        EXPECT_TRUE(ReadMeshResultFile(Result(), r, error)) << error;
        return r;
    }
    // A copy of the program in a folder of its own, with or without a mesher library.
    fs::path LoneProgram(const char* library) const {
        const fs::path folder = dir_ / "alone";
        fs::create_directories(folder);
        // copy_file throws if the target exists, so this can be called once per test.
        fs::copy_file(PLENVOX_EXE, folder / "plenvox");
        // The copy gets the name the program looks for, whatever the source file is called.
        if (library != nullptr) fs::copy_file(library, folder / "libkxtetmesh.so");
        return folder / "plenvox";
    }
};

TEST_F(WorkerProgram, MeshesACubeWithoutADisplay) {
    ASSERT_EQ(RunProgram(PLENVOX_EXE, {"--mesh-worker", Job().string(), Result().string()}), 0);
    const MeshJobResult r = ReadResult();
    EXPECT_EQ(r.code, 0) << r.message;
    const TetMeshQuality q = TetMeshQualityReport(r.xyz, r.tets);
    EXPECT_GT(q.tetCount, 0u);
    EXPECT_EQ(q.invertedCount, 0u);
    // The cube has side 10, so its volume is 1000; the tolerance comes to 0.000001.
    EXPECT_NEAR(q.volume, 1000.0, 1e-9 * 1000.0);
    EXPECT_FALSE(fs::exists(dir_ / "job-1-1.out.part"));
}

TEST_F(WorkerProgram, ArgumentsAfterTheResultPathAreIgnored) {
    ASSERT_EQ(RunProgram(PLENVOX_EXE, {"--mesh-worker", Job().string(), Result().string(), "extra"}), 0);
    EXPECT_EQ(ReadResult().code, 0);
    // The child inherits the current folder, so a file written under this relative name would turn
    // up here.
    EXPECT_FALSE(fs::exists("extra"));
}

TEST_F(WorkerProgram, OtherCommandLinesDoNotRunTheWorker) {
    // Without a display the interactive program cannot start; it must not write a result either.
    EXPECT_NE(RunProgram(PLENVOX_EXE, {"--MESH-WORKER", Job().string(), Result().string()}), 0);
    EXPECT_FALSE(fs::exists(Result()));
}

TEST_F(WorkerProgram, MissingOrForeignMesherLibraryGivesTen) {
    const fs::path lone = LoneProgram(nullptr);
    ASSERT_EQ(RunProgram(lone, {"--mesh-worker", Job().string(), Result().string()}), 10);
    MeshJobResult r = ReadResult();
    EXPECT_EQ(r.code, 10);
    EXPECT_EQ(r.message, "The 3D mesher (libkxtetmesh.so) is missing from Plenvox's folder.");

    // Now a library is present beside the same program, but it reports interface version 2.
    fs::copy_file(KXTETMESH_V2, lone.parent_path() / "libkxtetmesh.so");
    // Without this the next read could find the result of the first run.
    fs::remove(Result());
    ASSERT_EQ(RunProgram(lone, {"--mesh-worker", Job().string(), Result().string()}), 10);
    r = ReadResult();
    EXPECT_EQ(r.message, "libkxtetmesh.so is from a different version of Plenvox - rebuild it (the kxtetmesh target).");

    // Through the caller side: the worker's message becomes the user's.
    MeshWorkerLaunch launch;
    launch.executable = lone;
    launch.jobDirectory = dir_;
    const MeshWorkerResult w = RunMeshWorker(CubeSurface(10), MeshJobParams{}, launch);
    EXPECT_EQ(w.status, MeshWorkerStatus::MesherFailed);
    EXPECT_EQ(w.exitCode, 10u);
    // `r` still holds the version message of the second run, and the caller must pass on exactly
    // that text.
    EXPECT_EQ(w.message, r.message);
}

TEST_F(WorkerProgram, CorruptJobOrUnwritableResultGivesEleven) {
    {
        // Opened for update, the file keeps its length and only its first four bytes change; mode
        // "wb" would have emptied it.
        FILE* f = std::fopen(Job().c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        std::fputs("XXXX", f);
        std::fclose(f);
    }
    ASSERT_EQ(RunProgram(PLENVOX_EXE, {"--mesh-worker", Job().string(), Result().string()}), 11);
    const MeshJobResult r = ReadResult();
    EXPECT_EQ(r.code, 11);
    EXPECT_EQ(r.message, "Not a Plenvox mesh job file (or a different version).");

    EXPECT_EQ(RunProgram(PLENVOX_EXE, {"--mesh-worker", Job().string(), (dir_ / "no" / "r.out").string()}), 11);
}

TEST_F(WorkerProgram, CallerSideRunsTheRealProgram) {
    MeshWorkerLaunch launch;
    launch.executable = PLENVOX_EXE;
    // A folder of its own, because dir_ already holds the job from SetUp and the check at the end
    // needs an empty start.
    launch.jobDirectory = dir_ / "jobs";
    fs::create_directories(launch.jobDirectory);
    MeshJobParams params;
    params.targetEdgeLength = 2.5;
    const MeshWorkerResult w = RunMeshWorker(CubeSurface(10), params, launch);
    ASSERT_EQ(w.status, MeshWorkerStatus::Ok) << w.message;
    EXPECT_NE(w.job.message.find("(target edge 2.5, envelope 0.01732)"), std::string::npos) << w.job.message;
    EXPECT_NEAR(TetMeshQualityReport(w.job.xyz, w.job.tets).volume, 1000.0, 1e-6);
    // The caller must remove its job and result files after a successful run.
    EXPECT_TRUE(fs::is_empty(launch.jobDirectory));
}

TEST(WorkerCommandLine, OnlyTheExactSwitchWithTwoPathsCounts) {
    struct Case {
        std::vector<const char*> argv;
        bool worker;
    };
    // The switch counts only as the first argument, spelled exactly, with at least two more after
    // it. With "a.in" alone argc is 3, one too few.
    const Case cases[] = {
        {{"plenvox", "--mesh-worker", "a.in", "a.out"}, true},
        {{"plenvox", "--mesh-worker", "a.in", "a.out", "more"}, true},
        {{"plenvox", "--mesh-worker", "a.in"}, false},
        {{"plenvox", "--MESH-WORKER", "a.in", "a.out"}, false},
        {{"plenvox", "--mesh-worker=", "a.in", "a.out"}, false},
        {{"plenvox", "a.in", "--mesh-worker", "a.out"}, false},
        {{"plenvox"}, false},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv = c.argv;
        // Counted before the closing null pointer is added, as in a real main, where argv[argc] is
        // null and not part of the count.
        const int argc = static_cast<int>(argv.size());
        argv.push_back(nullptr);
        EXPECT_EQ(IsMeshWorkerCommandLine(argc, argv.data()), c.worker) << argc << " " << (argc > 1 ? argv[1] : "");
    }
}

}  // namespace
