/*
 * Gives each test its own temporary folder with helpers to write, read and count files, and
 * deletes the folder with the object.
 */
#pragma once
// A fresh folder per test, removed afterwards.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

class SceneTempDir {
public:
    SceneTempDir()
    {
        // mkdtemp replaces the six X characters in place, so it needs a writable string; on
        // failure the path stays empty.
        std::string pattern = (std::filesystem::temp_directory_path() / "plenvox-scene-XXXXXX").string();
        if (char* made = ::mkdtemp(pattern.data())) path_ = made;
    }
    ~SceneTempDir()
    {
        // The error_code overload reports failure without throwing, which a destructor must not
        // do.
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    // Two copies would own one folder, and the first to go would delete it under the other.
    SceneTempDir(const SceneTempDir&) = delete;
    SceneTempDir& operator=(const SceneTempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string File(const std::string& name) const { return (path_ / name).string(); }
    std::string Write(const std::string& name, const std::string& bytes) const
    {
        const std::string p = File(name);
        // The temporary stream closes at the end of this statement, so the bytes are written out
        // before the path is returned.
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    /// Names of the entries in the folder (temporary leftovers show up here).
    size_t EntryCount() const
    {
        size_t n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(path_)) ++n;
        return n;
    }

private:
    std::filesystem::path path_;
};

inline std::string ReadFileBytes(const std::string& path)
{
    // A file that can't be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
