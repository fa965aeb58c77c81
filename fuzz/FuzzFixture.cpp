// ".fixture" files.
#include "documents/FixtureFile.h"
#include "fuzz/FuzzInput.h"

// The error text is ignored: only a crash or a sanitizer report fails the run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FixtureDefinition definition;
    std::string error;
    LoadFixtureFile(FuzzFile(data, size, "input.fixture").string(), definition, error);
    return 0;
}
