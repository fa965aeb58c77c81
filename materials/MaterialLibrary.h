#pragma once

// The materials a user can choose: the built-in generic ones followed by the
// ".material" files of the "Injection Materials" and "Mould Materials" folders
// under the library root. Loaded and reloaded as a whole; entries are found
// again after a reload by their id.

#include "materials/MaterialRecords.h"

#include <string>
#include <vector>

struct InjectionLibraryEntry {
    std::string name;  ///< display name, unique within the list (ASCII case ignored)
    std::string path;  ///< full path of the file; empty for a built-in
    bool builtIn = false;
    InjectionMaterial material;  ///< the built-in itself, or the file as read at load time

    /// "builtin:" + name for a built-in, "file:" + path for a file.
    std::string Id() const;
    /// The material to use for a run: a copy for a built-in, the file read afresh otherwise.
    bool LoadMaterial(InjectionMaterial& out, std::string& error, std::vector<std::string>* warnings) const;
};

struct MouldLibraryEntry {
    std::string name;
    std::string path;
    bool builtIn = false;
    MouldMaterial material;

    std::string Id() const;
    bool LoadMaterial(MouldMaterial& out, std::string& error, std::vector<std::string>* warnings) const;
};

struct MaterialLibrary {
    std::vector<InjectionLibraryEntry> injectionEntries;  ///< built-in first, then files sorted
    std::vector<MouldLibraryEntry> mouldEntries;          ///< two built-ins first, then files sorted
    std::vector<std::string> problems;                    ///< everything that went wrong, in order
    /// Lines the readers skipped in files that loaded, each "<file name>: <warning>".
    std::vector<std::string> warnings;

    /// Clears and refills the library from the built-ins and MaterialLibraryRoot().
    void Load();
    /// Position of the first entry with exactly this id, or -1.
    int FindInjectionById(const std::string& id) const;
    int FindMouldById(const std::string& id) const;
};

/// The library root: the executable's folder joined with "Materials", unless
/// overridden (tests point it at a temporary folder).
std::string MaterialLibraryRoot();
/// Replaces the root for this process; an empty text restores the default.
void OverrideMaterialLibraryRoot(const std::string& root);
/// The root joined with "Injection Materials" or "Mould Materials".
std::string MaterialLibraryFolder(MaterialKind kind);
/// The path the library gives a file of this name in the kind's folder; the
/// scan forms entry paths the same way, so "file:" + this finds the entry.
std::string MaterialLibraryFilePath(MaterialKind kind, const std::string& fileName);
/// Creates the injection, then the mould folder (with parents). On the first
/// failure sets "Could not create material library folder <folder>: <reason>".
bool EnsureMaterialLibraryFolder(std::string& error);

/// "\n\nWarnings:" and one bulleted line per warning, at most 20 of them and then
/// "… and N more"; empty without warnings.
std::string MaterialWarningsText(const std::vector<std::string>& warnings);

/// Built-in materials.
InjectionMaterial MakeGenericPolypropylene();
MouldMaterial MakeSteelP20Mould();
MouldMaterial MakeAluminium7075Mould();

/// Folder scans of Load: append sorted, uniquely named entries and problem texts.
/// `warnings`, when given, gets the readers' warnings of the files that loaded.
void ScanInjectionMaterials(std::vector<InjectionLibraryEntry>& entries, std::vector<std::string>& problems,
                            std::vector<std::string>* warnings = nullptr);
void ScanMouldMaterials(std::vector<MouldLibraryEntry>& entries, std::vector<std::string>& problems,
                        std::vector<std::string>* warnings = nullptr);
/// Whether an entry of the list already has this display name (ASCII case ignored).
bool InjectionNameTaken(const std::vector<InjectionLibraryEntry>& entries, const std::string& name);
bool MouldNameTaken(const std::vector<MouldLibraryEntry>& entries, const std::string& name);
/// Sort order of scanned entries: lower-cased display names as bytes, then paths.
bool MaterialEntryLess(const InjectionLibraryEntry& a, const InjectionLibraryEntry& b);
bool MaterialEntryLess(const MouldLibraryEntry& a, const MouldLibraryEntry& b);
