// Project files.
#include "documents/ProjectFile.h"
#include "fuzz/FuzzInput.h"

// The loader takes a string, hence the conversion; its error text is not looked at.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ProjectData project;
    std::string error;
    LoadProjectFile(FuzzFile(data, size, "input.plenvox").string(), project, error);
    return 0;
}
