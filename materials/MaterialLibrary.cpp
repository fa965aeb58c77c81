/*
 * Builds the lists of materials a user can pick from and works out where their files live. Load
 * puts the built-ins in first, creates the two folders and then scans them; a scan reads, sorts
 * and renames files before appending them. Folder paths start at MaterialLibraryRoot, so an
 * override redirects creating and scanning together. The injection and mould sides share the
 * templates in the unnamed namespace and differ in record type, schema and reader. Trouble with a
 * folder or file becomes a text in the problems list, and the load goes on.
 */
#include "materials/MaterialLibrary.h"

#include "materials/MaterialFile.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const char* const kBuiltInNotes = "Plenvox built-in: representative generic values, not certified datasheet data";

std::string& RootOverride() {
    static std::string root;
    return root;
}

// Follows Linux's /proc/self/exe link, so the result does not depend on the folder the program was
// started from. When the link cannot be read the working directory stands in; the error_code
// overloads report file system errors instead of throwing.
std::string ExecutableFolder() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && exe.has_parent_path()) return exe.parent_path().string();
    return fs::current_path(ec).string();
}

bool LessBytes(const std::string& a, const std::string& b) {
    // std::string compares chars through char_traits<char>, which orders as unsigned bytes.
    return a.compare(b) < 0;
}

// The path breaks ties between names that are equal but for case, so files named "PP" and "pp"
// sort the same way whatever order the directory lists them in.
template <typename Entry>
bool EntryLess(const Entry& a, const Entry& b) {
    const std::string la = ToLowerAscii(a.name), lb = ToLowerAscii(b.name);
    if (la != lb) return LessBytes(la, lb);
    return LessBytes(a.path, b.path);
}

template <typename Entry>
bool NameTaken(const std::vector<Entry>& entries, const std::string& name) {
    const std::string lower = ToLowerAscii(name);
    return std::any_of(entries.begin(), entries.end(),
                       [&](const Entry& e) { return ToLowerAscii(e.name) == lower; });
}

template <typename Entry, typename Reader>
void ScanFolder(MaterialKind kind, std::vector<Entry>& entries, std::vector<std::string>& problems,
                std::vector<std::string>* warnings, const std::vector<MaterialField>& schema, Reader read) {
    const std::string folder = MaterialLibraryFolder(kind);
    std::error_code ec;
    fs::directory_iterator it(fs::path(folder), ec);
    if (ec) {
        problems.push_back("Could not read " + folder + ": " + ec.message());
        return;
    }
    std::vector<Entry> candidates;
    for (const fs::directory_iterator end; it != end;) {
        // The try block covers a single file, so an exception costs that file and not the scan.
        // The increment sits outside it because a file that throws must still be stepped over.
        try {
            const fs::directory_entry& item = *it;
            std::error_code statEc;
            // A symbolic link counts as what it points to. A pipe or a device goes to the reader
            // too, which refuses it at once and says why (a folder is no file to name).
            if ((item.is_regular_file(statEc) || (item.exists(statEc) && !item.is_directory(statEc))) &&
                ToLowerAscii(item.path().extension().string()) == ".material") {
                Entry e;
                std::string error;
                e.path = item.path().string();
                std::vector<std::string> skipped;
                if (read(e.path, e.material, schema, error, &skipped)) {
                    if (warnings)
                        for (const std::string& w : skipped)
                            warnings->push_back(item.path().filename().string() + ": " + w);
                    // A file without a name is listed under its stem: "abs.material" shows as
                    // "abs", while material.name stays empty.
                    e.name = e.material.name.empty() ? item.path().stem().string() : e.material.name;
                    e.builtIn = false;
                    candidates.push_back(std::move(e));
                } else {
                    problems.push_back(error);
                }
            }
        } catch (const std::exception& ex) {
            problems.push_back("Skipped a file in " + folder + ": " + ex.what());
        }
        // increment reports through ec where ++ would throw. After an error the files found so far
        // are still sorted and added.
        it.increment(ec);
        if (ec) {
            problems.push_back("Error scanning " + folder + ": " + ec.message());
            break;
        }
    }
    // Sorting has to come before the renaming below, as the first of several equal names is the
    // one that keeps it unchanged.
    std::sort(candidates.begin(), candidates.end(), [](const Entry& a, const Entry& b) { return EntryLess(a, b); });
    for (Entry& c : candidates) {
        // A second "PP" from b.material becomes "PP (b.material)", or "PP (b.material) 2" if that
        // is taken as well. Each entry is appended before the next is checked, so scanned files
        // also stay unique among themselves.
        if (NameTaken(entries, c.name)) {
            const std::string base = c.name + " (" + fs::path(c.path).filename().string() + ")";
            c.name = base;
            for (int counter = 2; NameTaken(entries, c.name); ++counter) c.name = base + " " + std::to_string(counter);
        }
        entries.push_back(std::move(c));
    }
}

template <typename Entry>
int FindById(const std::vector<Entry>& entries, const std::string& id) {
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].Id() == id) return static_cast<int>(i);
    return -1;
}

}  // namespace

// A file's id rests on its path, so it survives a changed display name or a new position after
// Load. A built-in's id rests on its name, so changing that name stops ids taken earlier from
// matching.
std::string InjectionLibraryEntry::Id() const { return builtIn ? "builtin:" + name : "file:" + path; }
std::string MouldLibraryEntry::Id() const { return builtIn ? "builtin:" + name : "file:" + path; }

// Reading the file again picks up edits made since Load, but the entry itself is const here and
// keeps its older values. The built-in branch leaves error and warnings untouched.
bool InjectionLibraryEntry::LoadMaterial(InjectionMaterial& out, std::string& error,
                                         std::vector<std::string>* warnings) const {
    if (builtIn) {
        out = material;
        return true;
    }
    return ReadInjectionMaterialFile(path, out, InjectionMaterialSchema(), error, warnings);
}

bool MouldLibraryEntry::LoadMaterial(MouldMaterial& out, std::string& error,
                                     std::vector<std::string>* warnings) const {
    if (builtIn) {
        out = material;
        return true;
    }
    return ReadMouldMaterialFile(path, out, MouldMaterialSchema(), error, warnings);
}

void MaterialLibrary::Load() {
    injectionEntries.clear();
    mouldEntries.clear();
    problems.clear();
    warnings.clear();

    InjectionLibraryEntry pp;
    pp.material = MakeGenericPolypropylene();
    pp.name = pp.material.name;
    pp.builtIn = true;
    injectionEntries.push_back(std::move(pp));
    // The loop variable is a copy because elements of an initializer list are const and could not
    // be moved from. The name is copied before m is moved into the entry.
    for (MouldMaterial m : {MakeSteelP20Mould(), MakeAluminium7075Mould()}) {
        MouldLibraryEntry e;
        e.name = m.name;
        e.builtIn = true;
        e.material = std::move(m);
        mouldEntries.push_back(std::move(e));
    }

    std::string error;
    // Creating the folders first keeps a first start from reporting them as unreadable. A failure
    // is recorded and both scans still run.
    if (!EnsureMaterialLibraryFolder(error)) problems.push_back(error);
    ScanInjectionMaterials(injectionEntries, problems, &warnings);
    ScanMouldMaterials(mouldEntries, problems, &warnings);
}

std::string MaterialWarningsText(const std::vector<std::string>& warnings) {
    if (warnings.empty()) return {};
    constexpr std::size_t kShown = 20;
    std::string text = "\n\nWarnings:";
    for (std::size_t i = 0; i < warnings.size() && i < kShown; ++i) text += "\n\u2022 " + warnings[i];
    // The size check also guards the subtraction, which is unsigned: 23 warnings give 20 bullets
    // and "3 more".
    if (warnings.size() > kShown) text += "\n\u2026 and " + std::to_string(warnings.size() - kShown) + " more";
    return text;
}

int MaterialLibrary::FindInjectionById(const std::string& id) const { return FindById(injectionEntries, id); }
int MaterialLibrary::FindMouldById(const std::string& id) const { return FindById(mouldEntries, id); }

std::string MaterialLibraryRoot() {
    if (!RootOverride().empty()) return RootOverride();
    return (fs::path(ExecutableFolder()) / "Materials").string();
}

void OverrideMaterialLibraryRoot(const std::string& root) { RootOverride() = root; }

std::string MaterialLibraryFolder(MaterialKind kind) {
    return (fs::path(MaterialLibraryRoot()) /
            (kind == MaterialKind::Injection ? "Injection Materials" : "Mould Materials"))
        .string();
}

std::string MaterialLibraryFilePath(MaterialKind kind, const std::string& fileName) {
    return (fs::path(MaterialLibraryFolder(kind)) / fileName).string();
}

bool EnsureMaterialLibraryFolder(std::string& error) {
    for (MaterialKind kind : {MaterialKind::Injection, MaterialKind::Mould}) {
        const std::string folder = MaterialLibraryFolder(kind);
        std::error_code ec;
        fs::create_directories(fs::path(folder), ec);
        // Something other than a folder may sit at this path, so the result is checked.
        // is_directory can set ec itself; the last !ec then keeps that more exact reason.
        if (!ec && !fs::is_directory(fs::path(folder), ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
        if (ec) {
            error = "Could not create material library folder " + folder + ": " + ec.message();
            return false;
        }
    }
    return true;
}

InjectionMaterial MakeGenericPolypropylene() {
    InjectionMaterial m;
    m.name = "Generic Polypropylene";
    m.family = "PP";
    m.structure = "semi-crystalline";
    m.filler = "none";
    m.notes = kBuiltInNotes;
    m.density = 0.905;
    m.tensile_modulus = 1340;
    m.poisson_ratio = 0.4;
    m.melt_temp_min = 200;
    m.melt_temp_max = 280;
    m.melt_temp = 230;
    m.mould_temp = 40;
    m.ejection_temp = 95;
    m.max_shear_rate = 100000;
    m.melt_density = 0.75;
    m.melt_specific_heat = 2900;
    m.melt_thermal_conductivity = 0.18;
    m.no_flow_temp = 138;
    m.n = 0.25;
    m.tau_star = 30000;
    m.d1 = 3.6e13;
    m.d2 = 263.15;
    m.d3 = 0;
    m.a1 = 27;
    m.a2 = 51.6;
    m.b1m = 0.00125;
    m.b2m = 8e-7;
    m.b3m = 1e8;
    m.b4m = 0.0045;
    m.b1s = 0.00118;
    m.b2s = 2.5e-7;
    m.b3s = 1.5e8;
    m.b4s = 0.002;
    m.b5 = 400;
    m.b6 = 2.5e-7;
    return m;
}

MouldMaterial MakeSteelP20Mould() {
    MouldMaterial m;
    m.name = "Steel (P20-class)";
    m.grade = "P20-class";
    m.family = "tool steel";
    m.notes = kBuiltInNotes;
    m.density = 7.8;
    m.thermal_conductivity = 29;
    m.specific_heat = 460;
    return m;
}

MouldMaterial MakeAluminium7075Mould() {
    MouldMaterial m;
    m.name = "Aluminum (7075-class)";
    m.grade = "7075-class";
    m.family = "aluminium alloy";
    m.notes = kBuiltInNotes;
    m.density = 2.81;
    m.thermal_conductivity = 130;
    m.specific_heat = 960;
    return m;
}

void ScanInjectionMaterials(std::vector<InjectionLibraryEntry>& entries, std::vector<std::string>& problems,
                            std::vector<std::string>* warnings) {
    // The reader is tied to the entry type by the compiler, but kind and schema have the same
    // types for both materials, so a mix-up of those would compile.
    ScanFolder(MaterialKind::Injection, entries, problems, warnings, InjectionMaterialSchema(),
               ReadInjectionMaterialFile);
}

void ScanMouldMaterials(std::vector<MouldLibraryEntry>& entries, std::vector<std::string>& problems,
                        std::vector<std::string>* warnings) {
    ScanFolder(MaterialKind::Mould, entries, problems, warnings, MouldMaterialSchema(), ReadMouldMaterialFile);
}

bool InjectionNameTaken(const std::vector<InjectionLibraryEntry>& entries, const std::string& name) {
    return NameTaken(entries, name);
}
bool MouldNameTaken(const std::vector<MouldLibraryEntry>& entries, const std::string& name) {
    return NameTaken(entries, name);
}
bool MaterialEntryLess(const InjectionLibraryEntry& a, const InjectionLibraryEntry& b) { return EntryLess(a, b); }
bool MaterialEntryLess(const MouldLibraryEntry& a, const MouldLibraryEntry& b) { return EntryLess(a, b); }
