// Meshing job files.
#include "flow3d/MeshJobFile.h"
#include "fuzz/FuzzInput.h"

// Surface and parameters are local, so a half-read job cannot leak into the next input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MeshSurface surface;
    MeshJobParams params;
    std::string error;
    ReadMeshJobFile(FuzzFile(data, size, "input.job"), surface, params, error);
    return 0;
}
