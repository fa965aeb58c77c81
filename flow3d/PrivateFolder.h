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

/// Whether `dir` may carry work: a real folder (not a link) of this user, in a real
/// folder (not a link) of this user or the system's that no one else may write (a
/// shared folder with the sticky bit, as /tmp, may hold it); a missing `dir` passes
/// (the write into it fails). Both are checked through handles opened without following links,
/// before anything changes; only then is a `dir` of this user open to others closed
/// to 0700, through its own handle. Nothing is changed in a folder refused.
bool CheckPrivateFolder(const std::filesystem::path& dir, std::string& error, const PrivateFolderWords& words = {});
