// Meshing result files.
#include "flow3d/MeshJobFile.h"
#include "fuzz/FuzzInput.h"

// Returning 0 tells libFuzzer the input was handled, even when the reader refused it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MeshJobResult result;
    std::string error;
    ReadMeshResultFile(FuzzFile(data, size, "input.result"), result, error);
    return 0;
}
