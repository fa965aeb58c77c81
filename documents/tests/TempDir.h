/*
 * Ties a uniquely named directory to the lifetime of one object, with helpers that write and read
 * files byte for byte in binary mode.
 */
#pragma once
// A fresh folder per test, removed afterwards.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "plenvox-docs-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place, hence the writable buffer. On failure path_ stays
        // empty and the destructor deletes nothing.
        if (char* made = ::mkdtemp(pattern.data())) path_ = made;
    }
    ~TempDir() {
        // The error_code overload keeps a failed delete from throwing out of the destructor.
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    // A copy would delete the folder while the other object still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string File(const std::string& name) const { return (path_ / name).string(); }

    /// Writes `text` to `name` and returns its path.
    std::string Write(const std::string& name, const std::string& text) const {
        const std::string p = File(name);
        // The temporary stream closes at the end of this statement, so the data is written before
        // the path is returned.
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }

private:
    std::filesystem::path path_;
};

inline std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
