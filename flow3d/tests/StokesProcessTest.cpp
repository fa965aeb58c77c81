// How the linear solver starts inside the program's process. Every case runs in a
// forked child, so each sees PETSc start for the first time; the parent never
// touches PETSc.
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cfenv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "flow3d/StokesSolver.h"
#include "flow3d/tests/SaddleSystems.h"

namespace {

// Runs `body` in a child process; its return value is the child's exit code.
int InChild(const std::function<int()>& body) {
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) return 1000 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 999;
}

// 0 when a small system solves to its tolerance.
int SolveOnce() {
    const SaddleSystem s = MakeSaddleSystem({"p", 4, 1.0, 0.0, true, true, 1.3});
    Flow3D::StokesSolver solver;
    std::vector<double> x;
    const auto status = solver.Solve(s.matrix, s.rhs, s.firstPressure, 1e-8, 200, x);
    return status.ran && status.residual < 1e-8 ? 0 : 10;
}

void OurHandler(int) {}

TEST(StokesSolverProcess, StartsLazilyOnFirstSolve) {
    EXPECT_EQ(InChild([] {
                  if (Flow3D::StokesSolverStarted()) return 20;
                  Flow3D::StokesSolver solver;  // constructing starts nothing
                  if (Flow3D::StokesSolverStarted()) return 21;
                  if (SolveOnce() != 0) return 22;
                  return Flow3D::StokesSolverStarted() ? 0 : 23;
              }),
              0);
}

TEST(StokesSolverProcess, KeepsTheProgramsFaultHandlers) {
    EXPECT_EQ(InChild([] {
                  // OpenMPI replaces default dispositions only, so both kinds are checked.
                  const int signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
                  using Handler = void (*)(int);
                  const Handler before[] = {SIG_DFL, OurHandler, SIG_DFL, OurHandler};
                  for (int i = 0; i < 4; ++i) std::signal(signals[i], before[i]);
                  if (SolveOnce() != 0) return 30;
                  for (int i = 0; i < 4; ++i) {
                      struct sigaction now;
                      sigaction(signals[i], nullptr, &now);
                      if (now.sa_handler != before[i]) return 31 + i;
                  }
                  return 0;
              }),
              0);
}

TEST(StokesSolverProcess, IgnoresPetscrcInTheWorkingFolder) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("plenvox_petscrc_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    {
        // Read, these would trap floating-point exceptions and make every solve a single iteration.
        std::ofstream rc(dir / ".petscrc");
        rc << "-fp_trap\n-plenvox_stokes_ksp_max_it 1\n-ksp_max_it 1\n-info\n";
    }
    const int code = InChild([&] {
        if (chdir(dir.c_str()) != 0) return 40;
        if (SolveOnce() != 0) return 41;
        if (fegetexcept() != 0) return 42;
        volatile double zero = 0.0;
        volatile double inf = 1.0 / zero;  // raises SIGFPE if trapping were on
        (void)inf;
        return 0;
    });
    std::filesystem::remove_all(dir);
    EXPECT_EQ(code, 0);
}

TEST(StokesSolverProcess, SolvesFromASecondThreadAfterTheFirstEnded) {
    EXPECT_EQ(InChild([] {
                  int first = -1, second = -1;
                  std::thread a([&] { first = SolveOnce(); });
                  a.join();
                  std::thread b([&] { second = SolveOnce(); });
                  b.join();
                  return first == 0 && second == 0 ? 0 : 50 + first + second;
              }),
              0);
}

TEST(StokesSolverProcess, OverlappingSolvesFromTwoThreadsTakeTurns) {
    EXPECT_EQ(InChild([] {
                  int first = -1, second = -1;
                  std::thread a([&] { first = SolveOnce(); });
                  std::thread b([&] { second = SolveOnce(); });
                  a.join();
                  b.join();
                  return first == 0 && second == 0 ? 0 : 60 + first + second;
              }),
              0);
}

// The MPI start's hardware discovery once opened the X displays :0 to :9 in turn looking for
// graphics cards; a display closing under it ended the program silently through the toolkit's X
// error handler. A listening display socket must see no connection while the solver starts.
TEST(StokesSolverProcess, StartOpensNoXDisplay) {
    const std::filesystem::path folder = "/tmp/.X11-unix";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    int display = -1;
    for (int d = 0; d < 10 && display < 0; ++d)
        if (!std::filesystem::exists(folder / ("X" + std::to_string(d)), ec) &&
            !std::filesystem::exists("/tmp/.X" + std::to_string(d) + "-lock", ec))
            display = d;
    if (display < 0) GTEST_SKIP() << "every display :0 to :9 is taken";
    const std::string path = (folder / ("X" + std::to_string(display))).string();
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(listener, 16) != 0) {
        close(listener);
        GTEST_SKIP() << "cannot listen on " << path;
    }
    // Each connection is closed at once, so a probe fails instead of waiting for a handshake.
    std::atomic<bool> done{false};
    std::atomic<int> connections{0};
    std::thread server([&] {
        while (!done) {
            const int accepted = accept(listener, nullptr, nullptr);
            if (accepted >= 0) {
                ++connections;
                close(accepted);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
    });
    const int code = InChild([] {
        std::string message;
        return Flow3D::StartStokesSolver(message) ? 0 : 70;
    });
    done = true;
    server.join();
    close(listener);
    unlink(path.c_str());
    EXPECT_EQ(code, 0);
    EXPECT_EQ(connections.load(), 0) << "the solver's start connected to display :" << display;
}

}  // namespace
