/*
 * Checks how the material library builds its lists from a folder tree. A test lays out files below
 * a temporary root, calls Load, and then looks at entries, problems and warnings, which Load
 * rebuilds from the built-in records and the files found. The fixture redirects the library root,
 * a setting shared by the whole process, before the test body and withdraws it afterwards. The
 * last two tests need no such folder: they check the default location and the rules for comparing
 * names.
 */
#include "materials/MaterialFile.h"
#include "materials/MaterialLibrary.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class MaterialLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = fs::temp_directory_path() /
                ("plenvox-matlib-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(base_);
        fs::create_directories(base_);
        // root_ is named but not created, so a test can watch Load create it; base_ leaves room
        // for files outside the library.
        root_ = base_ / "Materials";
        OverrideMaterialLibraryRoot(root_.string());
    }
    void TearDown() override {
        // The override outlives the fixture, so it is withdrawn here; otherwise later code would
        // be pointed at a deleted folder.
        OverrideMaterialLibraryRoot("");
        std::error_code ec;
        fs::remove_all(base_, ec);
    }
    fs::path Injection() const { return root_ / "Injection Materials"; }
    fs::path Mould() const { return root_ / "Mould Materials"; }

    // Returns void because ASSERT_TRUE needs it. A failed assertion leaves just this helper, and
    // the calling test goes on. The folder is created first, as the writer does not create it.
    static void WriteInjection(const fs::path& file, const std::string& name) {
        fs::create_directories(file.parent_path());
        InjectionMaterial m;
        m.name = name;
        std::string error;
        ASSERT_TRUE(WriteInjectionMaterialFile(file.string(), m, InjectionMaterialSections(), InjectionMaterialSchema(),
                                               error))
            << error;
    }
    static void WriteMould(const fs::path& file, const std::string& name) {
        fs::create_directories(file.parent_path());
        MouldMaterial m;
        m.name = name;
        std::string error;
        ASSERT_TRUE(WriteMouldMaterialFile(file.string(), m, MouldMaterialSections(), MouldMaterialSchema(), error));
    }
    std::vector<std::string> InjectionNames(const MaterialLibrary& lib) const {
        std::vector<std::string> out;
        // Starts at 1 to leave out the built-in polypropylene, which stands first in the list.
        for (std::size_t i = 1; i < lib.injectionEntries.size(); ++i) out.push_back(lib.injectionEntries[i].name);
        return out;
    }

    fs::path base_, root_;
};

}  // namespace

TEST_F(MaterialLibraryTest, EmptyLibraryHoldsTheBuiltInsAndCreatesItsFolders) {
    ASSERT_FALSE(fs::exists(root_));
    MaterialLibrary lib;
    lib.Load();
    EXPECT_TRUE(lib.problems.empty()) << lib.problems.front();
    EXPECT_TRUE(fs::is_directory(Injection()));
    EXPECT_TRUE(fs::is_directory(Mould()));
    ASSERT_EQ(lib.injectionEntries.size(), 1u);
    ASSERT_EQ(lib.mouldEntries.size(), 2u);
    // An id is a prefix for the origin plus a name or a path. Built-ins have no path, so their
    // name serves, and the lookups below give -1 for no match.
    EXPECT_EQ(lib.injectionEntries[0].Id(), "builtin:Generic Polypropylene");
    EXPECT_EQ(lib.mouldEntries[0].Id(), "builtin:Steel (P20-class)");
    EXPECT_EQ(lib.mouldEntries[1].Id(), "builtin:Aluminum (7075-class)");
    for (const auto& e : lib.mouldEntries) EXPECT_TRUE(e.builtIn && e.path.empty());
    EXPECT_EQ(lib.FindMouldById("builtin:Aluminum (7075-class)"), 1);
    EXPECT_EQ(lib.FindInjectionById("builtin:Generic Polypropylene"), 0);
    EXPECT_EQ(lib.FindInjectionById(""), -1);
    EXPECT_EQ(lib.FindInjectionById("builtin:generic polypropylene"), -1);  // ids match exactly

    const MouldMaterial& al = lib.mouldEntries[1].material;
    EXPECT_EQ(al.grade, "7075-class");
    EXPECT_EQ(al.family, "aluminium alloy");
    EXPECT_EQ(al.density, 2.81);
    EXPECT_EQ(al.thermal_conductivity, 130);
    EXPECT_EQ(al.specific_heat, 960);
    EXPECT_EQ(al.notes, "Plenvox built-in: representative generic values, not certified datasheet data");
    EXPECT_FALSE(al.thermal_diffusivity.has_value());
    const InjectionMaterial& pp = lib.injectionEntries[0].material;
    EXPECT_FALSE(pp.specific_heat.has_value());
    EXPECT_FALSE(pp.b7.has_value());
    EXPECT_EQ(pp.d3, 0.0);

    // Loading again replaces rather than appends.
    lib.Load();
    EXPECT_EQ(lib.injectionEntries.size(), 1u);
    EXPECT_EQ(lib.mouldEntries.size(), 2u);
}

TEST_F(MaterialLibraryTest, SortingAndUniqueNames) {
    WriteInjection(Injection() / "c.material", "Acetal");
    WriteInjection(Injection() / "a.material", "ABS-GF");
    WriteInjection(Injection() / "z.material", "abs");
    MaterialLibrary lib;
    lib.Load();
    // Sorted by name without regard to case, not by file name: abs comes before ABS-GF as its
    // prefix, and b sorts before c, so Acetal is last.
    EXPECT_EQ(InjectionNames(lib), (std::vector<std::string>{"abs", "ABS-GF", "Acetal"}));

    fs::remove_all(Injection());
    WriteInjection(Injection() / "b.material", "ABS");
    WriteInjection(Injection() / "a.material", "ABS");
    WriteInjection(Injection() / "pp.material", "generic polypropylene");
    WriteInjection(Injection() / "Unnamed Grade.material", "");
    WriteInjection(Injection() / "UPPER.MATERIAL", "Upper");
    WriteInjection(Injection() / "old.material.bak", "Backup");
    fs::create_directories(Injection() / "folder.material");
    lib.Load();
    EXPECT_TRUE(lib.problems.empty());
    // The files named ABS are ordered by path, so a.material keeps the bare name and b.material
    // gets its file name added. The lower-case polypropylene clashes with the built-in. An empty
    // name falls back to the file name without its extension. The extension matches in upper case
    // too, while the .bak file and the folder are passed over without a problem.
    EXPECT_EQ(InjectionNames(lib), (std::vector<std::string>{"ABS", "ABS (b.material)",
                                                             "generic polypropylene (pp.material)", "Unnamed Grade",
                                                             "Upper"}));
    EXPECT_EQ(lib.injectionEntries[1].path, (Injection() / "a.material").string());
    EXPECT_FALSE(lib.injectionEntries[1].builtIn);

    // When the "name (file)" form is taken too, a counter follows it.
    fs::remove_all(Injection());
    WriteInjection(Injection() / "A.material", "X");
    WriteInjection(Injection() / "C.material", "X");
    WriteInjection(Injection() / "c.material", "x");
    lib.Load();
    // Paths sort as A, C, c. X is taken, so C.material becomes X (C.material); for c.material the
    // form x (c.material) equals that one when case is ignored, so 2 is added. The files C and c
    // need a file system that tells case apart.
    EXPECT_EQ(InjectionNames(lib), (std::vector<std::string>{"X", "X (C.material)", "x (c.material) 2"}));
}

TEST_F(MaterialLibraryTest, IdsSurviveReloadAndEntriesReadAfresh) {
    WriteMould(Mould() / "h13.material", "H13");
    WriteMould(Mould() / "cu.material", "Copper");
    MaterialLibrary lib;
    lib.Load();
    ASSERT_EQ(lib.mouldEntries.size(), 4u);
    const std::string id = "file:" + MaterialLibraryFilePath(MaterialKind::Mould, "h13.material");
    const int at = lib.FindMouldById(id);
    ASSERT_EQ(at, 3);  // after the built-ins and "Copper"
    EXPECT_EQ(lib.mouldEntries[static_cast<std::size_t>(at)].Id(), id);

    // Renaming the material in the file keeps the id; it moves in the list.
    WriteMould(Mould() / "h13.material", "A-H13");
    lib.Load();
    // A-H13 now sorts before Copper, so the index falls from 3 to 2, while the built-ins stay
    // ahead of it. An index holds until the next Load; the id is what to keep.
    EXPECT_EQ(lib.FindMouldById(id), 2);
    EXPECT_EQ(lib.mouldEntries[2].name, "A-H13");

    // The run reads the file again, so an edit shows without a reload.
    WriteMould(Mould() / "h13.material", "Edited");
    MouldMaterial m;
    std::string error;
    std::vector<std::string> warnings;
    ASSERT_TRUE(lib.mouldEntries[2].LoadMaterial(m, error, &warnings));
    EXPECT_EQ(m.name, "Edited");

    // A built-in is copied and touches neither the error nor the warnings.
    error = "untouched";
    warnings = {"w"};
    ASSERT_TRUE(lib.mouldEntries[0].LoadMaterial(m, error, &warnings));
    EXPECT_EQ(m, MakeSteelP20Mould());
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(warnings, std::vector<std::string>{"w"});

    // A file deleted after the load fails to load and drops out at the next reload.
    fs::remove(Mould() / "h13.material");
    // The entry from the last Load still holds the path, so the failure comes from reading the
    // file, not from the lookup.
    EXPECT_FALSE(lib.mouldEntries[2].LoadMaterial(m, error, nullptr));
    EXPECT_EQ(error, "Could not open material file: " + lib.mouldEntries[2].path);
    lib.Load();
    EXPECT_EQ(lib.FindMouldById(id), -1);
}

TEST_F(MaterialLibraryTest, WrongKindAndLinks) {
    WriteMould(Injection() / "steel.material", "Steel in the wrong folder");
    WriteInjection(base_ / "elsewhere.material", "Linked PC");
    fs::create_directories(Injection());
    fs::create_symlink(base_ / "elsewhere.material", Injection() / "pc.material");
    fs::create_symlink(base_ / "gone.material", Injection() / "dangling.material");
    MaterialLibrary lib;
    lib.Load();
    // The mould file in the injection folder is the single problem. The link to a regular file
    // outside the library loads, and the dangling link is skipped without a report.
    ASSERT_EQ(lib.problems.size(), 1u);
    EXPECT_EQ(lib.problems[0], "This is a mould material file, not an injection material: " +
                                   (Injection() / "steel.material").string());
    EXPECT_EQ(InjectionNames(lib), std::vector<std::string>{"Linked PC"});
}

// A pipe (or a link to a device) where a material file would be is named, at once, and the
// rest loads.
TEST_F(MaterialLibraryTest, APipeOrADeviceIsNamed) {
    fs::create_directories(Injection());
    fs::create_directories(Mould());
    const fs::path pipe = Injection() / "pipe.material";
    // Nothing writes to this pipe, so opening it for plain blocking reads would hang the load.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", Mould() / "zero.material");
    WriteInjection(Injection() / "clean.material", "Clean");
    MaterialLibrary lib;
    lib.Load();
    // The injection folder's problem comes before the mould folder's, whichever file names are
    // involved.
    ASSERT_EQ(lib.problems.size(), 2u);
    EXPECT_EQ(lib.problems[0],
              "Could not open material file: " + pipe.string() + " (it is a named pipe, not a regular file)");
    EXPECT_EQ(lib.problems[1].rfind("Could not open material file: " + (Mould() / "zero.material").string() + " (", 0),
              0u) << lib.problems[1];
    EXPECT_EQ(InjectionNames(lib), std::vector<std::string>{"Clean"});
}

TEST_F(MaterialLibraryTest, ReadersWarningsOfFilesThatLoadAreKeptWithTheFileName) {
    fs::create_directories(Injection());
    std::ofstream(Injection() / "odd.material") << "[material]\nkind = injection\nname = Odd\nthis line has no equals\n";
    WriteInjection(Injection() / "clean.material", "Clean");
    MaterialLibrary lib;
    lib.Load();
    EXPECT_TRUE(lib.problems.empty());
    ASSERT_EQ(lib.warnings.size(), 1u);
    EXPECT_EQ(lib.warnings[0], "odd.material: Line 4: expected \"key = value\", got \"this line has no equals\" \u2014 ignored");
    // A filled list brings its own blank line and heading, so the text can follow a message
    // directly, and an empty list gives an empty text.
    EXPECT_EQ(MaterialWarningsText(lib.warnings), "\n\nWarnings:\n\u2022 " + lib.warnings[0]);
    // A reload starts afresh.
    fs::remove(Injection() / "odd.material");
    lib.Load();
    EXPECT_TRUE(lib.warnings.empty());
    EXPECT_EQ(MaterialWarningsText(lib.warnings), "");

    std::vector<std::string> many;
    // Of these 23 warnings, w0 to w19 are shown, which is 20, and the other 3 are just counted.
    for (int i = 0; i < 23; ++i) many.push_back("w" + std::to_string(i));
    const std::string text = MaterialWarningsText(many);
    EXPECT_NE(text.find("\u2022 w19\n\u2026 and 3 more"), std::string::npos) << text;
    EXPECT_EQ(text.find("w20"), std::string::npos);
}

TEST_F(MaterialLibraryTest, UnusableRootIsReportedAndBuiltInsRemain) {
    // A regular file takes the place of the root folder, so neither subfolder can be created or
    // listed.
    std::ofstream(base_ / "Materials") << "a file where the folder should be";
    std::string error;
    EXPECT_FALSE(EnsureMaterialLibraryFolder(error));
    const std::string prefix = "Could not create material library folder " + Injection().string() + ": ";
    EXPECT_EQ(error.rfind(prefix, 0), 0u) << error;
    // The reason after the prefix can differ between systems, so the test asks just that there is
    // one.
    EXPECT_GT(error.size(), prefix.size());

    MaterialLibrary lib;
    lib.Load();
    // Load goes on after the failed creation: one problem for creating, two for reading the
    // folders. The built-ins do not depend on the disk and remain.
    ASSERT_EQ(lib.problems.size(), 3u);
    EXPECT_EQ(lib.problems[0], error);
    EXPECT_EQ(lib.problems[1].rfind("Could not read " + Injection().string() + ": ", 0), 0u);
    EXPECT_EQ(lib.problems[2].rfind("Could not read " + Mould().string() + ": ", 0), 0u);
    EXPECT_EQ(lib.injectionEntries.size(), 1u);
    EXPECT_EQ(lib.mouldEntries.size(), 2u);
}

TEST(MaterialLibraryRootTest, DefaultsBesideTheExecutable) {
    // An empty override stands for the default, beside the running program, which Linux exposes
    // through the /proc/self/exe link.
    OverrideMaterialLibraryRoot("");
    const fs::path exeDir = fs::read_symlink("/proc/self/exe").parent_path();
    EXPECT_EQ(MaterialLibraryRoot(), (exeDir / "Materials").string());
    EXPECT_EQ(MaterialLibraryFolder(MaterialKind::Mould), (exeDir / "Materials" / "Mould Materials").string());
    OverrideMaterialLibraryRoot("/some/where");
    EXPECT_EQ(MaterialLibraryFolder(MaterialKind::Injection), "/some/where/Injection Materials");
    OverrideMaterialLibraryRoot("");
}

TEST(MaterialLibraryNames, TakenIgnoresAsciiCaseOnly) {
    std::vector<InjectionLibraryEntry> entries(1);
    entries[0].name = "Ärger ABS";
    EXPECT_TRUE(InjectionNameTaken(entries, "Ärger abs"));
    EXPECT_FALSE(InjectionNameTaken(entries, "ärger ABS"));  // non-ASCII letters keep their case
    InjectionLibraryEntry a, b;
    a.name = "abs";
    b.name = "ABS-GF";
    EXPECT_TRUE(MaterialEntryLess(a, b));
    a.name = b.name = "PP";
    a.path = "/x/B.material";
    b.path = "/x/a.material";
    EXPECT_TRUE(MaterialEntryLess(a, b));  // paths as bytes: "B" (0x42) before "a" (0x61)
    MouldLibraryEntry m1, m2;
    m1.name = "zinc";
    m2.name = "\xC3\x84luminium";  // non-ASCII bytes sort after ASCII as unsigned bytes
    // z is 0x7A and the first byte of the other name is 0xC3. As a signed character 0xC3 would be
    // -61 and sort first, so the comparison has to use unsigned bytes.
    EXPECT_TRUE(MaterialEntryLess(m1, m2));
}
