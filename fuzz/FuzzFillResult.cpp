// 3D fill result files.
#include "flow3d/FillJobFile.h"
#include "fuzz/FuzzInput.h"

// Job and result start fresh for each input, so no run depends on an earlier one.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fill3DResult result;
    std::string error;
    Flow3D::ReadFillResultFile(FuzzFile(data, size, "input.fillresult"), result, error);
    return 0;
}
