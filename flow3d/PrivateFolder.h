#pragma once
// The folders the program hands work to its child processes through (the meshing
// jobs, the solver's jobs): whoever may write one could swap a job or a result, and a
// link in its place would send the user's designs elsewhere.

#include <filesystem>
#include <string>

/// How the messages name a folder: "meshing folder", and what to do after mending it:
/// "mesh again".
struct PrivateFolderWords {
    const char* folder = "meshing folder";
    const char* retry = "mesh again";
};

/// "<data folder>/Plenvox/<leaf>": the data folder is $XDG_DATA_HOME when absolute, else
/// ~/.local/share. Nothing is made.
std::filesystem::path UserJobFolderPath(const char* leaf);

/// A job folder opened once. Every folder on its way from "/" is opened from the one before
/// without following links and checked before anything in it is opened or made: this user's or
/// the system's, and writable by no one else unless sticky (as /tmp). Links above the folder's
/// holder are read from their checked folder and walked the same way; the folder and its holder
/// must be real folders. The folder itself must be this user's; one open to others is closed to
/// 0700 through its own handle. Later opens go through the kept handle (Path), so a folder of the
/// chain renamed afterwards changes nothing.
class PrivateFolder {
public:
    PrivateFolder() = default;
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    /// With `make`, missing folders of the chain are made (0700), each once its holder passed;
    /// without, a missing `dir` passes unopened (the write into it fails). Nothing is made or
    /// changed in a folder refused.
    bool Open(const std::filesystem::path& dir, bool make, std::string& error, const PrivateFolderWords& words = {});
    bool IsOpen() const { return fd_ >= 0; }
    /// `name` in the folder as opened, through this process's handle (its children may use the
    /// path too); the plain path when the folder is not open or /proc is not there.
    std::filesystem::path Path(const std::string& name) const;
    /// `name` in the folder as named, for the user's messages.
    std::filesystem::path Shown(const std::string& name) const { return dir_ / name; }

private:
    std::filesystem::path dir_;
    std::string via_;
    int fd_ = -1;
};

/// Whether `dir` may carry work, as PrivateFolder::Open without making anything (a folder of
/// this user open to others is closed to 0700).
bool CheckPrivateFolder(const std::filesystem::path& dir, std::string& error, const PrivateFolderWords& words = {});
