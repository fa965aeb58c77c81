// 3D fill job files.
#include "flow3d/FillJobFile.h"
#include "fuzz/FuzzInput.h"

// A refused file is a normal outcome, so the error text is dropped.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Flow3D::FillJob job;
    std::string error;
    Flow3D::ReadFillJobFile(FuzzFile(data, size, "input.fill"), job, error);
    return 0;
}
