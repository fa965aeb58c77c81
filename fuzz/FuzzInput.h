#pragma once
// The readers take paths: each input goes to a file of this process's own first.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <unistd.h>

namespace fuzz_detail {

// Removes the folder when the driver ends normally. A forked copy (the STEP reader
// child) shares this object and must leave the folder to its parent.
struct OwnFolder {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("plenvox_fuzz_" + std::to_string(::getpid()));
    pid_t owner = ::getpid();
    OwnFolder() { std::filesystem::create_directories(path); }
    OwnFolder(const OwnFolder&) = delete;
    OwnFolder& operator=(const OwnFolder&) = delete;
    ~OwnFolder() {
        if (::getpid() != owner) return;
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

}  // namespace fuzz_detail

/// A folder of this process's own under the temporary folder, removed at exit.
/// A driver stopped by a timeout or a crash skips the removal: fuzz.sh runs each
/// driver with a TMPDIR of its own and removes that.
inline const std::filesystem::path& FuzzFolder() {
    static const fuzz_detail::OwnFolder dir;
    return dir.path;
}

/// Writes the input to `name` in FuzzFolder() and returns its path.
inline std::filesystem::path FuzzFile(const uint8_t* data, size_t size, const char* name) {
    const std::filesystem::path path = FuzzFolder() / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    return path;
}
