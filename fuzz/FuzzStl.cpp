// Binary and ASCII STL through the import (weld and budget, no sewing).
#include "fuzz/FuzzInput.h"
#include "geometry/ModelImport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ImportResult r = LoadStl(FuzzFile(data, size, "input.stl"), false);
    (void)r;
    return 0;
}
