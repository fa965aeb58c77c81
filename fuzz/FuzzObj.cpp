// OBJ through the import (weld and budget, no sewing).
#include "fuzz/FuzzInput.h"
#include "geometry/ModelImport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ImportResult r = LoadObj(FuzzFile(data, size, "input.obj"), false);
    (void)r;
    return 0;
}
