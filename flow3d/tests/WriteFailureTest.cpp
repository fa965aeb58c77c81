// A write that fails part-way (file size limit standing in for a full disk) must be
// reported and must leave the file it would have replaced untouched.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>

#include <gtest/gtest.h>

#include "flow3d/tests/MeshTestSupport.h"

#include "flow3d/MeshJobFile.h"
#include "flow3d/TetMeshExport.h"

namespace {

namespace fs = std::filesystem;

// Runs `write` in a child whose files may not grow past 4 KiB; returns the error text
// it reported ("" when it claimed success).
std::string FailingWrite(const fs::path& scratch, const std::function<bool(std::string&)>& write) {
    // The child works on its own copy of memory, so a string set there would not reach the parent.
    // The error text comes back through this file instead.
    const fs::path report = scratch / "report.txt";
    const pid_t child = ::fork();
    if (child == 0) {
        std::string error;
        ::signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limits are both 4096 bytes. With SIGXFSZ ignored, a write starting at the
        // limit fails with EFBIG instead of killing the child, and that errno is what the expected
        // messages describe.
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const bool ok = write(error);
        // The report falls under the same limit, but a one-line message fits well within it.
        std::ofstream(report) << (ok ? std::string() : error);
        ::_exit(0);
    }
    // The child must have finished before its report is read.
    int status = 0;
    ::waitpid(child, &status, 0);
    return ReadText(report);
}

VolumeMesh ManyTets() {
    VolumeMesh m;
    // Gives 6000 coordinates. Even at four bytes each they need 24000 bytes, well past the 4096 a
    // child may write.
    for (int i = 0; i < 2000; ++i) m.nodes.insert(m.nodes.end(), {0.1 * i, 0.2 * i, 0.3 * i});
    // Takes the nodes in separate groups of four: 0 to 3, 4 to 7, up to 1996 to 1999, which makes
    // 500 tets.
    for (int i = 0; i + 3 < 2000; i += 4) m.tets.insert(m.tets.end(), {i, i + 1, i + 2, i + 3});
    return m;
}

class WriteFailure : public ScratchDirTest {
protected:
    void PutOld(const fs::path& p) const { std::ofstream(p) << "old contents"; }
};

TEST_F(WriteFailure, ExportsKeepTheOldFileAndSaySo) {
    const VolumeMesh mesh = ManyTets();
    const fs::path vtu = dir_ / "mesh.vtu";
    const fs::path msh = dir_ / "mesh.msh";
    PutOld(vtu);
    PutOld(msh);
    EXPECT_EQ(FailingWrite(dir_, [&](std::string& e) { return ExportTetMeshVtu(vtu, mesh, nullptr, e, nullptr, {}); }),
              "Could not write the file (the file is larger than the system allows).");
    EXPECT_EQ(FailingWrite(dir_, [&](std::string& e) { return ExportTetMeshMsh(msh, mesh, e, nullptr, {}); }),
              "Could not write the file (the file is larger than the system allows).");
    EXPECT_EQ(ReadText(vtu), "old contents");
    EXPECT_EQ(ReadText(msh), "old contents");
    // The unfinished output must not stay behind under this name either.
    EXPECT_FALSE(fs::exists(dir_ / "mesh.vtu.part"));
}

TEST_F(WriteFailure, MeshFilesKeepTheOldFileAndSaySo) {
    const VolumeMesh mesh = ManyTets();
    MeshSurface surface;
    // No triangles are set: the coordinates alone push the file past the limit.
    surface.xyz = mesh.nodes;
    MeshJobResult result;
    result.code = 0;
    result.xyz = mesh.nodes;
    const fs::path job = dir_ / "job-1-1.in";
    const fs::path out = dir_ / "job-1-1.out";
    PutOld(job);
    PutOld(out);
    EXPECT_EQ(FailingWrite(dir_, [&](std::string& e) { return WriteMeshJobFile(job, surface, MeshJobParams{}, e); }),
              "Could not write the mesh job file (the file is larger than the system allows).");
    EXPECT_EQ(FailingWrite(dir_, [&](std::string& e) { return WriteMeshResultFile(out, result, e); }),
              "Could not write the mesh result file (the file is larger than the system allows).");
    EXPECT_EQ(ReadText(job), "old contents");
    EXPECT_EQ(ReadText(out), "old contents");
}

}  // namespace
