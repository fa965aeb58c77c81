// Stand-in for the program in worker mode. PLENVOX_FAKE_WORKER picks what it does:
// real (the true worker), cpulimit (the true worker under a one-second CPU limit, which
// ends the mesher's helper with SIGXCPU), segv, abort, kill, exit7, hang (leaves a temporary
// file, then waits), stale (leaves a mesh of another run's token and exits 0), exit3 (the true
// worker, then exit code 3).
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "flow3d/MeshWorker.h"

int main(int argc, char** argv) {
    if (argc < 4 || std::strcmp(argv[1], "--mesh-worker") != 0) return 99;
    const char* mode = std::getenv("PLENVOX_FAKE_WORKER");
    const std::string m = mode != nullptr ? mode : "real";
    if (m == "real") return RunMeshWorkerMain(argv[2], argv[3]);
    if (m == "cpulimit") {
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        const rlimit cpu{1, 4};
        ::setrlimit(RLIMIT_CPU, &cpu);
        return RunMeshWorkerMain(argv[2], argv[3]);
    }
    if (m == "segv") ::raise(SIGSEGV);
    if (m == "abort") std::abort();
    if (m == "kill") ::raise(SIGKILL);
    if (m == "exit7") return 7;
    if (m == "stale") {
        MeshJobResult old;
        old.code = 0;
        old.xyz = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
        old.tets = {0, 1, 2, 3};
        std::string error;
        return WriteMeshResultFile(argv[3], old, error, RunToken::Fresh()) ? 0 : 11;
    }
    if (m == "exit3") return RunMeshWorkerMain(argv[2], argv[3]) == 0 ? 3 : 97;
    if (m == "hang") {
        std::ofstream(std::string(argv[3]) + ".tmp" + std::to_string(::getpid()) + "-0badcafe") << "partial";
        for (int i = 0; i < 600; ++i) ::usleep(100000);
        return 0;
    }
    return 98;
}
