/*
 * Checks the meshing worker from both sides: launching it as a separate process through
 * RunMeshWorker, and calling its main routine and the mesher directly in the test process. The
 * MeshWorkerRun fixture picks the child's behaviour through an environment variable, points the
 * launch at a scratch folder, and the tests then compare status, exit code, signal, exact message
 * and the files left there. A further group builds folder chains with chosen owners, modes and
 * links to pin down which job folders are accepted. Tests that redirect XDG_DATA_HOME must put it
 * back, because the environment is shared by the whole test process.
 */
#include "flow3d/MeshWorker.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "flow3d/tests/MeshTestSupport.h"

#include "flow3d/FillSolverProcess.h"
#include "flow3d/MesherLoader.h"
#include "geometry/tests/OwnChildren.h"

namespace {

namespace fs = std::filesystem;

// Shared setup for the launch tests. Each test gets a fresh fixture object, so edits to launch_
// and params_ do not carry over to the next test, but they do persist between several Run calls
// inside one test.
class MeshWorkerRun : public ScratchDirTest {
protected:
    void SetUp() override {
        // Must come first: the base class chooses and creates dir_, which is copied into the
        // launch settings below.
        ScratchDirTest::SetUp();
        launch_.executable = FAKE_MESH_WORKER;
        launch_.jobDirectory = dir_;
    }
    // The variable is cleared before the folder goes, so that a mode set by one test is not
    // inherited by children started in later tests.
    void TearDown() override {
        ::unsetenv("PLENVOX_FAKE_WORKER");
        ScratchDirTest::TearDown();
    }
    // Selects the mode by setting the variable in this process before the launch, for the child to
    // inherit. The default surface is a cube of side 10, hence the volume of 1000 expected of a
    // good mesh.
    MeshWorkerResult Run(const char* mode, const MeshSurface& surface = CubeSurface(10)) {
        ::setenv("PLENVOX_FAKE_WORKER", mode, 1);
        return RunMeshWorker(surface, params_, launch_);
    }
    // Counts the direct entries of the scratch folder without descending. Zero means that the job,
    // the result and any partial file are gone, while a subfolder made by a test would count as
    // one.
    size_t FilesLeft() const {
        size_t n = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++n;
        return n;
    }
    MeshWorkerLaunch launch_;
    MeshJobParams params_;
};

TEST_F(MeshWorkerRun, RealWorkerMeshesACubeAndCleansUp) {
    const MeshWorkerResult r = Run("real");
    ASSERT_EQ(r.status, MeshWorkerStatus::Ok) << r.message;
    EXPECT_TRUE(r.message.empty());
    EXPECT_EQ(r.exitCode, 0u);
    EXPECT_EQ(r.job.code, 0);
    EXPECT_GT(r.job.tets.size(), 0u);
    EXPECT_GT(r.totalSeconds, 0.0);
    const TetMeshQuality q = TetMeshQualityReport(r.job.xyz, r.job.tets);
    // The exact volume is 10 * 10 * 10 = 1000, and the tolerance is relative, 1e-9 of that, or
    // 1e-6. Together with the check for inverted tets this shows that the mesh fills the cube
    // without overlaps cancelling out.
    EXPECT_NEAR(q.volume, 1000.0, 1e-9 * 1000.0);
    EXPECT_EQ(q.invertedCount, 0u);
    EXPECT_EQ(FilesLeft(), 0u);
}

TEST_F(MeshWorkerRun, MesherFailureCarriesTheMesherMessage) {
    MeshSurface three = CubeSurface(10);
    // The array holds three indices per triangle, so 9 entries keep three of the twelve triangles
    // and leave the surface open. All eight corners stay in xyz.
    three.triangles.resize(9);
    const MeshWorkerResult r = Run("real", three);
    EXPECT_EQ(r.status, MeshWorkerStatus::MesherFailed);
    // A mesher failure is an orderly end: the worker exits with 1 and its message is passed on
    // unchanged, and the job file is removed, unlike after a crash.
    EXPECT_EQ(r.exitCode, 1u);
    EXPECT_EQ(r.message, "Input surface is empty or too small to enclose a volume.");
    EXPECT_EQ(FilesLeft(), 0u);
}

TEST_F(MeshWorkerRun, WorkersEndedBySignalsAreCrashesThatKeepTheJob) {
    // The user's text keeps its one form: the reason names the signal, the code is 128 + signal.
    struct Case {
        const char* mode;
        int signal;
        const char* reason;
        const char* code;
    };
    // The hexadecimal codes follow from 128 + signal. SIGSEGV is 11, giving 139 = 0x8B; SIGABRT is
    // 6, giving 134 = 0x86; SIGKILL is 9, giving 137 = 0x89.
    const Case cases[] = {
        {"segv", SIGSEGV, "segmentation fault", "0x0000008B"},
        {"abort", SIGABRT, "abort", "0x00000086"},
        {"kill", SIGKILL, "killed - possibly out of memory", "0x00000089"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const MeshWorkerResult r = Run(c.mode);
        EXPECT_EQ(r.status, MeshWorkerStatus::WorkerCrashed);
        EXPECT_EQ(r.signal, c.signal);
        EXPECT_EQ(r.exitCode, 128u + static_cast<uint32_t>(c.signal));
        const std::string head = std::string("The meshing worker stopped unexpectedly (") + c.reason +
                                 ", exit code " + c.code + ").\n\nIts input was kept for diagnosis:\n";
        // An assertion rather than an expectation, because the rest of the message is used as a
        // path below. If the head did not match, that path would be meaningless, and substr would
        // throw on a message shorter than the head.
        ASSERT_EQ(r.message.substr(0, head.size()), head);
        const fs::path job = r.message.substr(head.size());
        // The kept file must lie directly in the job folder and be the input, so that the crash
        // can be reproduced from the path shown to the user.
        EXPECT_EQ(job.parent_path(), dir_);
        EXPECT_TRUE(fs::exists(job));
        EXPECT_EQ(job.extension(), ".in");
    }
}

TEST_F(MeshWorkerRun, CrashOfTheMeshersHelperIsACrashOfTheWorker) {
    // The helper dies of SIGXCPU a second into a long mesh: the worker dies of it too,
    // writes no result, and the job stays for diagnosis.
    params_.targetEdgeLength = 0.25;
    // An edge of 0.25 puts about 40 edges along each side of the cube, which keeps the mesher busy
    // long enough for the helper's signal to arrive in mid-run.
    const MeshWorkerResult r = Run("cpulimit");
    EXPECT_EQ(r.status, MeshWorkerStatus::WorkerCrashed) << r.message;
    EXPECT_EQ(r.signal, SIGXCPU);
    EXPECT_EQ(r.exitCode, 128u + SIGXCPU);
    // This signal has no wording of its own, so the message falls back to its number: SIGXCPU is
    // 24 here, and 128 + 24 = 152 = 0x98.
    const std::string head = "The meshing worker stopped unexpectedly (signal 24, exit code 0x00000098).\n\n"
                             "Its input was kept for diagnosis:\n";
    ASSERT_EQ(r.message.substr(0, head.size()), head);
    EXPECT_TRUE(fs::exists(r.message.substr(head.size())));
}

TEST_F(MeshWorkerRun, AMeshPastTheMemoryLimitFailsWithItsMessage) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's shadow leaves the worker no data limit";
#endif
    // About 100k tets hold far more than 64 MB; the worker itself starts well inside it.
    params_.targetEdgeLength = 0.4;
    // The limit is given in bytes. It applies to this launch only, since the fixture is rebuilt
    // for the next test.
    launch_.memoryLimit = 64.0 * 1024 * 1024;
    const MeshWorkerResult r = Run("real");
    EXPECT_EQ(r.status, MeshWorkerStatus::MesherFailed) << r.message;
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test. The rest of the message is left free, and is printed if the test fails.
    EXPECT_EQ(r.message.rfind("Meshing ran out of memory", 0), 0u) << r.message;
    EXPECT_EQ(FilesLeft(), 0u);
}

// No signal is involved here: the worker exits by itself with 7 but leaves no result. That still
// counts as a crash, and the code is reported as it is, without 128 added.
TEST_F(MeshWorkerRun, ExitWithoutResultIsACrashWithItsExitCode) {
    const MeshWorkerResult r = Run("exit7");
    EXPECT_EQ(r.status, MeshWorkerStatus::WorkerCrashed);
    EXPECT_EQ(r.exitCode, 7u);
    EXPECT_EQ(r.message.rfind("The meshing worker stopped unexpectedly (exited without writing a result, exit code "
                              "0x00000007).\n\nIts input was kept for diagnosis:\n",
                              0),
              0u)
        << r.message;
}

TEST_F(MeshWorkerRun, CancelKillsTheWorkerAndLeavesNoFiles) {
    int pulses = 0;
    std::vector<std::string> texts;
    // The return value decides whether the run goes on. Calls one to five return true and the
    // sixth returns false, so texts[5] is the text of the call that cancelled.
    launch_.pulse = [&](const std::string& text) {
        texts.push_back(text);
        // Cancel once the worker has had time to leave its .part file.
        return ++pulses < 6;
    };
    const MeshWorkerResult r = Run("hang");
    EXPECT_EQ(r.status, MeshWorkerStatus::Cancelled);
    EXPECT_TRUE(r.message.empty());
    // A cancelled run still reports how the child ended, although its message stays empty, so
    // callers have to look at the status before they read the signal as a crash.
    EXPECT_EQ(r.signal, SIGKILL);
    // Guards the indexing below. The seventh text is the one final notice sent after the cancel;
    // its return value no longer matters.
    ASSERT_GE(texts.size(), 7u);
    EXPECT_EQ(texts[5], "");
    EXPECT_EQ(texts[6], "Stopping...");
    EXPECT_EQ(texts.size(), 7u);  // no pulses after the cancel
    EXPECT_EQ(FilesLeft(), 0u);
}

// Processes whose command line mentions `text` (the worker and the mesher's helper
// share the worker's command line).
size_t ProcessesMentioning(const std::string& text) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator("/proc")) {
        // Entries of /proc that are not processes have no cmdline, and a process may vanish during
        // the scan. Either way the stream fails to open and yields an empty string, which does not
        // match. Arguments are separated by NUL bytes, which std::string keeps, so the search
        // covers all of them.
        std::ifstream in(e.path() / "cmdline", std::ios::binary);
        const std::string cmd{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (cmd.find(text) != std::string::npos) ++n;
    }
    return n;
}

TEST_F(MeshWorkerRun, CancelAlsoEndsTheMeshersHelperProcess) {
    params_.targetEdgeLength = 0.25;  // some seconds of meshing
    int pulses = 0;
    bool sawWorker = false;
    // The worker's files are named through this process's handle on the job folder.
    const std::string mark = "/proc/" + std::to_string(::getpid()) + "/fd/";
    launch_.pulse = [&](const std::string&) {
        // Once a worker has been seen the scan of /proc is skipped. Without this flag the final
        // count of zero would prove nothing, as the mark might never have matched any process.
        sawWorker = sawWorker || ProcessesMentioning(mark) > 0;
        return ++pulses < 10;
    };
    const MeshWorkerResult r = Run("real");
    ASSERT_EQ(r.status, MeshWorkerStatus::Cancelled);
    EXPECT_TRUE(sawWorker);
    // The helper gets its kill signal when the worker dies; give it a moment to go.
    size_t left = ProcessesMentioning(mark);
    // Polls up to 100 times at 50 ms, so at most about five seconds, and stops as soon as nothing
    // matches.
    for (int i = 0; i < 100 && left > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        left = ProcessesMentioning(mark);
    }
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(FilesLeft(), 0u);
}

TEST_F(MeshWorkerRun, NoWorkerIsLeftBehindOnAnyPath) {
    MeshSurface three = CubeSurface(10);
    three.triangles.resize(9);
    struct Case {
        const char* mode;
        MeshSurface surface;
        int pulses;  // cancel after this many pulses; 0: never
        MeshWorkerStatus status;
    };
    const Case cases[] = {
        {"real", CubeSurface(10), 0, MeshWorkerStatus::Ok},
        {"real", three, 0, MeshWorkerStatus::MesherFailed},
        {"segv", CubeSurface(10), 0, MeshWorkerStatus::WorkerCrashed},
        {"exit7", CubeSurface(10), 0, MeshWorkerStatus::WorkerCrashed},
        {"hang", CubeSurface(10), 3, MeshWorkerStatus::Cancelled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // Children that existed before the run are recorded, so only those started by this run can
        // fail the check.
        const std::vector<OwnChild> before = OwnChildren();
        int pulses = 0;
        // With pulses at 0 the first half is true and the run is never cancelled. With 3, the
        // first two calls return true and the third returns false.
        launch_.pulse = [&](const std::string&) { return c.pulses == 0 || ++pulses < c.pulses; };
        EXPECT_EQ(Run(c.mode, c.surface).status, c.status);
        // Waited for before the run returns: no child, not even a defunct one.
        const std::vector<OwnChild> left = ChildrenSince(before);
        EXPECT_TRUE(left.empty()) << Describe(left);
    }
}

// Covers two separate causes: a program that does not exist, and a job folder that does not exist.
// In the first the exit code stays 0, as no process ran, and no job file may remain.
TEST_F(MeshWorkerRun, LaunchFailuresAreReported) {
    launch_.executable = dir_ / "no-such-program";
    const MeshWorkerResult r = Run("real");
    EXPECT_EQ(r.status, MeshWorkerStatus::LaunchFailed);
    EXPECT_EQ(r.message, "Couldn't start the meshing worker (" + (dir_ / "no-such-program").string() + ").");
    EXPECT_EQ(r.exitCode, 0u);
    EXPECT_EQ(FilesLeft(), 0u);

    // Restored so that the missing folder is the only thing that can fail in the second run.
    launch_.executable = FAKE_MESH_WORKER;
    launch_.jobDirectory = dir_ / "missing";
    const MeshWorkerResult w = Run("real");
    EXPECT_EQ(w.status, MeshWorkerStatus::LaunchFailed);
    // The comparison stops at "/job-" because what follows holds the process id and a running
    // number, which differ from run to run.
    const std::string head =
        "Could not create the mesh job file (the folder does not exist).\n\n" + (dir_ / "missing").string() + "/job-";
    EXPECT_EQ(w.message.substr(0, head.size()), head);
}

TEST(MeshJobNames, CountFromOneWithTheProcessId) {
    const std::string prefix = "job-" + std::to_string(::getpid()) + "-";
    const std::string a = NextMeshJobName();
    const std::string b = NextMeshJobName();
    ASSERT_EQ(a.substr(0, prefix.size()), prefix);
    ASSERT_EQ(b.substr(0, prefix.size()), prefix);
    // Only the step between two names is checked, not the first number, since earlier tests in the
    // same process may already have taken some. std::stoul reads the leading digits and ignores
    // whatever follows them.
    EXPECT_EQ(std::stoul(b.substr(prefix.size())), std::stoul(a.substr(prefix.size())) + 1);
}

TEST(MeshJobDirectory, IsPrivateUnderTheUserDataFolder) {
    const fs::path base = fs::temp_directory_path() / ("plenvox-xdg-" + std::to_string(::getpid()));
    fs::remove_all(base);
    const char* old = std::getenv("XDG_DATA_HOME");
    // Copied into a string because the pointer from getenv may no longer be valid once the
    // variable is set again. The null check is kept separately, so that a variable that was unset
    // is unset again instead of becoming empty.
    const std::string saved = old != nullptr ? old : "";
    ::setenv("XDG_DATA_HOME", base.c_str(), 1);
    const fs::path dir = GetMeshJobDirectory();
    if (old != nullptr) {
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
    EXPECT_EQ(dir, base / "Plenvox" / "mesh");
    struct stat st;
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask drops the file type and special bits, leaving the permissions: full access for the
    // owner and none for anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    fs::remove_all(base);
}

TEST_F(MeshWorkerRun, JobFolderOfAnotherUserOrOpenToOthersIsNotTrusted) {
    const fs::path mesh = dir_ / "Plenvox" / "mesh";
    fs::create_directories(mesh);
    std::string error;

    // Ours but writable by everyone: closed before use.
    ASSERT_EQ(::chmod(mesh.c_str(), 0777), 0);
    // A folder of our own with loose permissions is repaired and accepted, going from 0777 to
    // 0700, whereas the cases that follow are refused.
    EXPECT_TRUE(CheckPrivateFolder(mesh, error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat(mesh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A link in its place, even to a folder of ours.
    const fs::path elsewhere = dir_ / "elsewhere";
    fs::create_directory(elsewhere);
    const fs::path linked = dir_ / "Plenvox" / "linked";
    fs::create_directory_symlink(elsewhere, linked);
    EXPECT_FALSE(CheckPrivateFolder(linked, error));
    EXPECT_EQ(error, "The meshing folder is not a folder: " + linked.string());

    // A holding folder others may write (without the sticky bit of /tmp).
    ASSERT_EQ(::chmod((dir_ / "Plenvox").c_str(), 0777), 0);
    EXPECT_FALSE(CheckPrivateFolder(mesh, error));
    EXPECT_EQ(error, "The folder holding the meshing folder can be written by other users: " +
                         (dir_ / "Plenvox").string());
    // Put back so that the holding folder passes again. Otherwise its refusal could hide the
    // ownership refusal tested next.
    ASSERT_EQ(::chmod((dir_ / "Plenvox").c_str(), 0755), 0);

    // Skipping returns from the test at this point; the checks above have already run and still
    // count.
    if (::geteuid() != 0) GTEST_SKIP() << "handing the folder to another user needs root";
    // Another user's folder, open to all, as one made beforehand to swap the job file.
    ASSERT_EQ(::chown(mesh.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(mesh.c_str(), 0777), 0);
    EXPECT_FALSE(CheckPrivateFolder(mesh, error));
    EXPECT_EQ(error, "The meshing folder belongs to another user: " + mesh.string() +
                         "\nRemove it (or have its owner remove it) and mesh again.");
    // The same folder is now given to a real launch, which must fail with the very text of the
    // direct check and write nothing into the folder, even though root would be able to.
    launch_.jobDirectory = mesh;
    const MeshWorkerResult r = Run("real");
    EXPECT_EQ(r.status, MeshWorkerStatus::LaunchFailed);
    EXPECT_EQ(r.message, error);
    EXPECT_TRUE(fs::is_empty(mesh));
}

// A link left where the meshing folder goes (to a folder the user publishes, say) is
// refused before anything changes behind it: neither its mode nor its files.
TEST_F(MeshWorkerRun, ALinkInPlaceOfTheMeshingFolderChangesNothingBehindIt) {
    const fs::path published = dir_ / "www";
    fs::create_directories(published);
    std::ofstream(published / "index.html") << "<p>home</p>\n";
    // Set explicitly so that the starting mode does not depend on the umask. It differs from 0700,
    // so a mode change made through the link would show at the end.
    ASSERT_EQ(::chmod(published.c_str(), 0755), 0);
    fs::create_directories(dir_ / "Plenvox");
    fs::create_directory_symlink(published, dir_ / "Plenvox" / "mesh");
    const char* old = std::getenv("XDG_DATA_HOME");
    const std::string saved = old != nullptr ? old : "";
    ::setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    // With no folder given, the run uses the default one under XDG_DATA_HOME, which is where the
    // link has been placed.
    launch_.jobDirectory.clear();
    const MeshWorkerResult r = Run("real");
    if (old != nullptr) ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(r.status, MeshWorkerStatus::LaunchFailed);
    EXPECT_EQ(r.message, "The meshing folder is not a folder: " + (dir_ / "Plenvox" / "mesh").string());
    struct stat st {};
    ASSERT_EQ(::stat(published.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    // The distance from the first entry to the end iterator is the number of entries: just
    // index.html, with no job file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(published), fs::directory_iterator()), 1);
}

// A mesh is taken only from a worker that ended well and only with this job's token in it.
TEST_F(MeshWorkerRun, AMeshIsTakenOnlyFromAWorkerThatEndedWellWithItsJobsToken) {
    struct Case {
        const char* mode;
        const char* reason;
    };
    // The first worker exits with 0, which shows that a good exit code is not enough without the
    // right token. In the second the code is 3 as well, and the reason still names the foreign
    // result.
    const Case cases[] = {
        {"stale", "left a result that is not this job's, exit code 0x00000000"},
        {"exit3", "left a result that is not this job's, exit code 0x00000003"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const MeshWorkerResult r = Run(c.mode);
        EXPECT_EQ(r.status, MeshWorkerStatus::WorkerCrashed);
        // Nothing of a refused result may reach the caller, not even alongside an error status.
        EXPECT_TRUE(r.job.tets.empty());
        EXPECT_EQ(r.message.rfind(std::string("The meshing worker stopped unexpectedly (") + c.reason + ").", 0), 0u)
            << r.message;
    }
}

// The job folders are made, and used, only through a chain of folders no one else can change:
// from "/" down, each this user's or the system's and writable by no one else unless sticky;
// links above the folder's holder are walked the same way, the folder and its holder must be
// real folders. Nothing is made behind a folder refused.
TEST_F(MeshWorkerRun, TheChainAboveTheJobFoldersIsCheckedBeforeAnythingIsMade) {
    const fs::path target = dir_ / "target";
    fs::create_directories(target);
    const fs::path open = dir_ / "open";
    fs::create_directories(open / "inner");
    // The mode is set after creation because the umask would otherwise take away the write bits
    // for others, and the case would test nothing.
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    const fs::path sticky = dir_ / "sticky";
    fs::create_directories(sticky);
    ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
    fs::create_directory_symlink(target, dir_ / "to-target");
    fs::create_directory_symlink(open / "inner", dir_ / "to-open");
    fs::create_directories(dir_ / "home");
    fs::create_directory_symlink(target, dir_ / "home" / "Plenvox");
    struct Case {
        const char* name;
        fs::path data;  // the data folder
        std::string refusal;  // empty: the folders are made
        fs::path neverMade;
    };
    // The order matters: the refused cases expect target to be empty, while the last case makes
    // its folders inside target through the link. A new refused case must therefore go before that
    // one.
    const Case cases[] = {
        {"a Plenvox link", dir_ / "home", "The folder holding the meshing folder is not a folder: " +
                                              (dir_ / "home" / "Plenvox").string(), target / "mesh"},
        {"a data folder open to all", open, "A folder above the meshing folder can be written by other users: " +
                                                open.string(), open / "Plenvox"},
        {"inside a folder open to all", open / "inner",
         "A folder above the meshing folder can be written by other users: " + open.string(), open / "inner" / "Plenvox"},
        {"a link into a folder open to all", dir_ / "to-open",
         "A folder above the meshing folder can be written by other users: " + open.string(), open / "inner" / "Plenvox"},
        {"a sticky data folder", sticky, "", {}},
        {"a data folder that is a link to a folder of ours", dir_ / "to-target", "", {}},
    };
    const char* old = std::getenv("XDG_DATA_HOME");
    const std::string saved = old != nullptr ? old : "";
    launch_.jobDirectory.clear();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::setenv("XDG_DATA_HOME", c.data.c_str(), 1);
        const fs::path mesh = GetMeshJobDirectory();
        // Called before any check so that both folder makers, for meshing and for filling, have
        // had the chance to create something behind a refused link.
        const fs::path fill = Flow3D::FillJobDirectory();
        const MeshWorkerResult r = Run("real");
        std::string error;
        PrivateFolder folder;
        // In the accepted cases the calls above have already made the folder, so it is opened here
        // without asking for it to be created.
        const bool opened = folder.Open(mesh, false, error);
        if (c.refusal.empty()) {
            EXPECT_EQ(r.status, MeshWorkerStatus::Ok) << r.message;
            EXPECT_TRUE(opened && folder.IsOpen()) << error;
            struct stat st {};
            ASSERT_EQ(::stat(fill.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u);
        } else {
            EXPECT_EQ(r.status, MeshWorkerStatus::LaunchFailed);
            EXPECT_EQ(r.message, c.refusal);
            EXPECT_FALSE(opened);
            EXPECT_FALSE(fs::exists(c.neverMade));
            EXPECT_TRUE(fs::is_empty(target));  // neither mesh/ nor fill/ behind the link
        }
    }
    if (old != nullptr) ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");

    if (::geteuid() != 0) GTEST_SKIP() << "a folder of another user above the data folder needs root";
    const fs::path theirs = dir_ / "theirs";
    fs::create_directories(theirs / "data");
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(theirs.c_str(), 0755), 0);
    std::string error;
    PrivateFolder folder;
    // Creation is asked for, yet the data folder must stay empty: the owner of theirs, one level
    // further up, is enough for a refusal before anything is made.
    EXPECT_FALSE(folder.Open(theirs / "data" / "Plenvox" / "mesh", true, error));
    EXPECT_EQ(error, "A folder above the meshing folder belongs to another user: " + theirs.string());
    EXPECT_TRUE(fs::is_empty(theirs / "data"));
    // Writable by a group of others; by the user's own group of one (umask 002) it may be.
    const fs::path grouped = dir_ / "grouped";
    fs::create_directories(grouped);
    ASSERT_EQ(::chmod(grouped.c_str(), 0775), 0);
    ASSERT_EQ(::chown(grouped.c_str(), 0, 65534), 0);
    EXPECT_FALSE(folder.Open(grouped / "Plenvox" / "mesh", true, error));
    EXPECT_EQ(error, "A folder above the meshing folder can be written by other users: " + grouped.string());
    // The accepting case runs only where the group is root's own and lists no further members.
    // Elsewhere a folder writable by the group could really be open to others, and the expectation
    // would not hold.
    const group* own = ::getgrgid(::getegid());
    if (own != nullptr && std::string(own->gr_name) == "root" && own->gr_mem[0] == nullptr) {
        ASSERT_EQ(::chown(grouped.c_str(), 0, ::getegid()), 0);
        EXPECT_TRUE(folder.Open(grouped / "Plenvox" / "mesh", true, error)) << error;
    }
}

// Every later open goes through the folder as it was opened: renaming the chain afterwards, and
// putting a folder of the same name in its place, sends nothing there.
TEST_F(MeshWorkerRun, FilesGoThroughTheFolderAsItWasOpened) {
    const fs::path mesh = dir_ / "a" / "Plenvox" / "mesh";
    PrivateFolder folder;
    std::string error;
    ASSERT_TRUE(folder.Open(mesh, true, error)) << error;
    // After the rename the opened folder lives under b, and a new, empty folder takes over its old
    // name. A write by name would land in the new one.
    fs::rename(dir_ / "a", dir_ / "b");
    fs::create_directories(mesh);
    // The temporary stream is destroyed at the end of the statement, so the file is written and
    // closed before the checks look for it.
    std::ofstream(folder.Path("x.in")) << "job\n";
    EXPECT_TRUE(fs::is_empty(mesh));
    EXPECT_TRUE(fs::is_regular_file(dir_ / "b" / "Plenvox" / "mesh" / "x.in"));
    // Shown gives the name for messages, built from the path as it was opened, and so does not
    // follow the rename as Path does.
    EXPECT_EQ(folder.Shown("x.in"), mesh / "x.in");
}

// Adds nothing to the fixture but a suite name of its own. The tests below use only the scratch
// folder and start no child process.
class WorkerMain : public MeshWorkerRun {};

TEST_F(WorkerMain, CorruptJobAndUnwritableResultGiveElevenCodes) {
    const fs::path job = dir_ / "j.in";
    const fs::path out = dir_ / "j.out";
    {
        // Right magic and version, a token, then a cut-off settings block.
        const char bytes[] = {'3', 'K', 'X', 'I', 3, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                              'g', 'a', 'r', 'b'};
        FILE* f = std::fopen(job.c_str(), "wb");
        std::fwrite(bytes, 1, sizeof(bytes), f);
        std::fclose(f);
    }
    // The failure is reported twice, by the return value and in a result file that can be read
    // back with the same code and a message.
    EXPECT_EQ(RunMeshWorkerMain(job, out), 11);
    MeshJobResult r;
    std::string error;
    ASSERT_TRUE(ReadMeshResultFile(out, r, error)) << error;
    EXPECT_EQ(r.code, 11);
    EXPECT_EQ(r.message, "The mesh job file is truncated or corrupt.");

    ASSERT_TRUE(WriteMeshJobFile(job, CubeSurface(10), MeshJobParams{}, error));
    // The job is now valid but the result's folder does not exist, so no result file can carry the
    // error and the return value is the only report.
    EXPECT_EQ(RunMeshWorkerMain(job, dir_ / "no-folder" / "j.out"), 11);
}

TEST_F(WorkerMain, AResultPathThatIsTheJobIsRefused) {
    const fs::path job = dir_ / "j.in";
    std::string error;
    ASSERT_TRUE(WriteMeshJobFile(job, CubeSurface(10), MeshJobParams{}, error));
    const fs::path link = dir_ / "link.in";
    fs::create_symlink(job, link);
    // Three spellings of one file: the same path, one with a "." component, and a symbolic link.
    // Comparing the paths as text would catch only the first.
    for (const fs::path& out : {job, dir_ / "." / "j.in", link}) {
        SCOPED_TRACE(out.string());
        EXPECT_EQ(RunMeshWorkerMain(job, out), 11);
        // The job is still the job.
        MeshSurface surface;
        MeshJobParams params;
        // Reading the job back with its points unchanged proves that the refusal came before the
        // output was opened, as opening it for writing would have emptied the job.
        EXPECT_TRUE(ReadMeshJobFile(job, surface, params, error)) << error;
        EXPECT_EQ(surface.xyz, CubeSurface(10).xyz);
    }
}

TEST_F(WorkerMain, InProcessMesherCallFillsTheResult) {
    // The test binary sits beside the library, as the program does.
    MeshJobResult r;
    MeshJobParams p;
    p.targetEdgeLength = 2.0;
    RunTetMesherInProcess(CubeSurface(10), p, r);
    ASSERT_EQ(r.code, 0) << r.message;
    // The comma is part of the search so that only a target of exactly 2 matches; "target edge
    // 2.5," or "target edge 20," would not.
    EXPECT_NE(r.message.find("target edge 2,"), std::string::npos) << r.message;
    EXPECT_EQ(r.xyz.size() % 3, 0u);
    EXPECT_GT(r.tets.size(), 0u);
    EXPECT_GE(r.seconds, 0.0);
}

}  // namespace
