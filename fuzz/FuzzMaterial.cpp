// ".material" files, through the injection and the mould reader.
#include "fuzz/FuzzInput.h"
#include "materials/MaterialFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = FuzzFile(data, size, "input.material").string();
    std::string error;
    std::vector<std::string> warnings;
    InjectionMaterial injection;
    // Both readers get the same bytes whatever the first one made of them. The error text and
    // warnings are shared, so the second reader starts with whatever the first left there.
    ReadInjectionMaterialFile(path, injection, InjectionMaterialSchema(), error, &warnings);
    MouldMaterial mould;
    ReadMouldMaterialFile(path, mould, MouldMaterialSchema(), error, &warnings);
    return 0;
}
