#include "app/WorkerDispatch.h"

#include <cstring>

#include "flow3d/MeshWorker.h"

bool IsMeshWorkerCommandLine(int argc, const char* const* argv) {
    return argc >= 4 && argv != nullptr && argv[1] != nullptr && std::strcmp(argv[1], "--mesh-worker") == 0;
}

int RunMeshWorkerFromCommandLine(int argc, const char* const* argv) {
    if (!IsMeshWorkerCommandLine(argc, argv)) return 11;
    // Paths are the bytes the caller gave (UTF-8 on this platform), passed on unchanged.
    return RunMeshWorkerMain(std::filesystem::path(argv[2]), std::filesystem::path(argv[3]));
}
