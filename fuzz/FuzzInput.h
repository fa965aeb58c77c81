#pragma once
// The readers take paths: each input goes to a file of this process's own first.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

/// A folder of this process's own under the temporary folder, removed when the
/// driver exits normally (scripts/fuzz.sh removes its whole temporary folder too).
inline const std::filesystem::path& FuzzFolder() {
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("plenvox_fuzz_" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(FuzzFolder(), ec);
        });
        return d;
    }();
    return dir;
}

/// Writes the input to `name` in FuzzFolder() and returns its path.
inline std::filesystem::path FuzzFile(const uint8_t* data, size_t size, const char* name) {
    const std::filesystem::path path = FuzzFolder() / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    return path;
}
