// The settings file.
#include "documents/Settings.h"
#include "fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The static initialiser runs on the first input only, and must come before SettingsFilePath()
    // is asked for the file name.
    static const bool once = [] {
        SetSettingsFolder(FuzzFolder().string());
        return true;
    }();
    (void)once;
    // LoadSettings() takes no path, so the input has to lie under the very name it will open.
    FuzzFile(data, size, std::filesystem::path(SettingsFilePath()).filename().c_str());
    const SettingsMap settings = LoadSettings();
    (void)settings;
    return 0;
}
