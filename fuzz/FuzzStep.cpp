// STEP through the import: the reader child, the shape handed back and its meshing,
// at the program's own deflections, so the triangle budget that bounds a model's
// meshing bounds each unit too. The child's coverage does not reach the fuzzer; a
// crash there is a failed read.
#include "fuzz/FuzzInput.h"
#include "geometry/StepImport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ImportResult r = LoadStep(FuzzFile(data, size, "input.step"), 0.05, 0.5);
    (void)r;
    return 0;
}
