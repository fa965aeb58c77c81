/*
 * Checks the material file reader and writer from both ends: records are saved and compared as
 * text, and hand-written text is read into records with its warnings and errors compared word for
 * word. The fixture gives a test its own temporary folder, and its helpers move bytes in and out
 * of it unchanged, so byte order marks and carriage returns reach the reader as typed. Larger
 * cases press on size limits, failed saves and paths that are not regular files. Number and text
 * helpers are checked near the end without touching the disk.
 */
#include "materials/MaterialFile.h"
#include "materials/MaterialLibrary.h"

#include <gtest/gtest.h>

#include "documents/tests/FileSizeLimit.h"
#include "geometry/tests/AllocationLimit.h"
#include "geometry/tests/HostileFiles.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The built-in polypropylene as the writer must lay it out, typed by hand.
const char* const kGoldenGenericPP = R"golden(
# Plenvox material file — injection material
#
# Every value is optional: leave it blank if you don't have it.
# Each value has one fixed unit, shown in its comment — the unit a
# datasheet normally quotes it in, so it can be copied across as-is.
# DATASHEET values are the figures a supplier's datasheet quotes.
# ADDITIONAL values are measured / study data; when present they override
# the estimates Plenvox derives from the datasheet values. If a value a
# simulation needs is neither given nor derivable, a generic fallback is
# used and the simulation warns which value was missing.

# IDENTITY — name is what the material dropdowns show.
[material]
format_version = 1
kind           = injection
# Name — shown in the material dropdowns (required)
name           = Generic Polypropylene
# Manufacturer — e.g. the resin supplier
manufacturer   =
# Grade — trade name / grade, e.g. PP-H 500
grade          =
# Polymer family — ISO 1043 abbreviation, e.g. PP, ABS, PA6, PC
family         = PP
# Structure — semi-crystalline or amorphous
structure      = semi-crystalline
# Filler / reinforcement — "none" for an unfilled grade, e.g. 30% glass fibre, 20% talc
filler         = none
# Notes
notes          = Plenvox built-in: representative generic values, not certified datasheet data

# =============================================================================
# DATASHEET VALUES
# The figures a supplier's technical datasheet / processing guide quotes.
# =============================================================================

# Physical properties.
[physical]
# Density [g/cm³] — solid, 23 °C (ISO 1183 / ASTM D792)
density          = 0.905
# Melt flow rate (MFR) [g/10 min] — ISO 1133 / ASTM D1238
melt_flow_rate   =
# MFR test temperature [°C] — e.g. 230 for PP
mfr_temperature  =
# MFR test load [kg] — e.g. 2.16
mfr_load         =
# Melt volume rate (MVR) [cm³/10 min] — ISO 1133, same test conditions as the MFR
melt_volume_rate =
# Moulding shrinkage, flow [%] — parallel to flow (ISO 294-4)
shrinkage_flow   =
# Moulding shrinkage, cross-flow [%] — normal to flow (ISO 294-4)
shrinkage_cross  =

# Thermal properties, as published (datasheets usually quote solid,
# room-temperature values).
[thermal]
# Melting temperature [°C] — DSC peak, 10 °C/min (ISO 11357-3); semi-crystalline only
melting_temp          =
# Glass transition temperature [°C] — DSC midpoint (ISO 11357-2)
glass_transition_temp =
# Vicat softening temperature [°C] — B50: 50 N, 50 °C/h (ISO 306)
vicat_temp            =
# Heat deflection temp. @ 0.45 MPa [°C] — ISO 75-2/B
hdt_045               =
# Heat deflection temp. @ 1.80 MPa [°C] — ISO 75-2/A
hdt_180               =
# Thermal conductivity [W/(m·K)] — as published (usually solid)
thermal_conductivity  =
# Specific heat capacity [J/(kg·K)] — as published (usually solid)
specific_heat         =
# Thermal expansion (CLTE), flow [1e-6/K] — ISO 11359-2, 23-55 °C
clte_flow             =
# Thermal expansion (CLTE), cross-flow [1e-6/K] — ISO 11359-2, 23-55 °C
clte_cross            =

# Mechanical properties (solid, 23 °C).
[mechanical]
# Tensile modulus [MPa] — ISO 527-1/-2, 1 mm/min
tensile_modulus  = 1340
# Flexural modulus [MPa] — ISO 178 / ASTM D790 (used when no tensile modulus is given)
flexural_modulus =
# Poisson's ratio
poisson_ratio    = 0.4

# Processing guide. The recommended melt / mould temperatures seed the
# simulation process fields; the ranges bound them.
[processing]
# Melt temperature, min [°C]
melt_temp_min    = 200
# Melt temperature, max [°C]
melt_temp_max    = 280
# Melt temperature, recommended [°C] — blank = middle of the range
melt_temp        = 230
# Mould temperature, min [°C]
mould_temp_min   =
# Mould temperature, max [°C]
mould_temp_max   =
# Mould temperature, recommended [°C] — blank = middle of the range
mould_temp       = 40
# Ejection temperature [°C] — safe-to-eject part temperature
ejection_temp    = 95
# Maximum shear rate [1/s] — above this the melt risks degradation / surface defects
max_shear_rate   = 1e+05
# Maximum shear stress [MPa]
max_shear_stress =

# =============================================================================
# ADDITIONAL VALUES
# Measured or study-derived data. Each one overrides the estimate
# Plenvox would otherwise derive from the datasheet values.
# =============================================================================

# Melt-state thermal data and the no-flow temperature.
[additional.thermal]
# Melt density [g/cm³] — at processing temperature, zero pressure
melt_density              = 0.75
# Melt specific heat [J/(kg·K)] — melt state
melt_specific_heat        = 2900
# Melt thermal conductivity [W/(m·K)] — melt state
melt_thermal_conductivity = 0.18
# No-flow temperature [°C] — below this the melt stops flowing (frozen-layer edge)
no_flow_temp              = 138

# Cross-WLF viscosity model — SI, exactly as published (datasheet /
# capillary rheometry):
#   eta  = eta0 / (1 + (eta0 * shear_rate / tau_star)^(1 - n))
#   eta0 = d1 * exp(-a1 (T - T*) / (a2 + (T - T*))),  T* = d2 + d3 p
# n, tau_star, d1, d2, a1 and a2 are needed for the set to be used;
# a blank d3 means 0 (no pressure dependence).
[additional.cross_wlf]
# n — power-law index
n        = 0.25
# tau* [Pa] — critical shear stress
tau_star = 30000
# D1 [Pa·s] — zero-shear viscosity scale
d1       = 3.6e+13
# D2 [K] — reference temperature
d2       = 263.15
# D3 [K/Pa] — pressure dependence of T*
d3       = 0
# A1 — WLF constant
a1       = 27
# A2 (Ã2) [K] — WLF constant at zero pressure
a2       = 51.6

# Modified 2-domain Tait pvT — SI, exactly as published.
# b1m-b4m melt domain, b1s-b4s solid domain, b5-b6 transition,
# b7-b9 crystallisation term (blank = 0, e.g. amorphous materials).
[additional.tait_pvt]
# b1m [m³/kg]
b1m = 0.00125
# b2m [m³/(kg·K)]
b2m = 8e-07
# b3m [Pa]
b3m = 1e+08
# b4m [1/K]
b4m = 0.0045
# b1s [m³/kg]
b1s = 0.00118
# b2s [m³/(kg·K)]
b2s = 2.5e-07
# b3s [Pa]
b3s = 1.5e+08
# b4s [1/K]
b4s = 0.002
# b5 [K] — transition temperature at zero pressure
b5  = 400
# b6 [K/Pa] — pressure dependence of the transition
b6  = 2.5e-07
# b7 [m³/kg]
b7  =
# b8 [1/K]
b8  =
# b9 [1/Pa]
b9  =

)golden";

// Cuts at line feeds and keeps what follows the last one, so the result has one more element than
// the text has line feeds. "a\n\n" gives "a", "" and "", which lets a size comparison notice a
// missing blank line at the end.
std::vector<std::string> SplitLines(const std::string& s) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == '\n') {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}

// Owns the folder dir_ for the length of one test, so a test that counts directory entries sees
// just its own files.
class MaterialFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name together keep parallel runs and different tests apart. A folder
        // left by a run that ended before TearDown may still bear the same name, so it is removed
        // before use.
        dir_ = fs::temp_directory_path() /
               ("plenvox-matfile-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // The error_code overload reports a failed removal through ec instead of throwing, so
        // cleanup cannot fail a finished test.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string Write(const std::string& name, const std::string& bytes) {
        const fs::path p = dir_ / name;
        // The stream is a temporary, destroyed at the end of this statement, so the bytes are
        // flushed and the file closed before the path is returned and read. Binary mode leaves
        // line ends as given.
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }
    static std::string Slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream os;
        os << in.rdbuf();
        return os.str();
    }
    // Reads text through the injection reader; returns the warnings.
    std::vector<std::string> ReadInjection(const std::string& text, InjectionMaterial& m, bool expectOk = true) {
        std::string error;
        std::vector<std::string> warnings;
        // t.material is overwritten on each call, so a test can read several texts in turn. m is
        // passed on as the caller left it; the tests rely on the reader to start the record
        // afresh.
        const bool ok = ReadInjectionMaterialFile(Write("t.material", text), m, InjectionMaterialSchema(), error,
                                                  &warnings);
        EXPECT_EQ(ok, expectOk) << error;
        return warnings;
    }
    fs::path dir_;
};

}  // namespace

// Pins the layout against text that did not come from the writer, then reads the saved file into
// an empty record. A change of wording, padding or number format in the writer has to be made in
// the golden text too.
TEST_F(MaterialFileTest, GenericPolypropyleneMatchesGoldenText) {
    const std::string golden = std::string(kGoldenGenericPP).substr(1);  // drop the literal's first line feed
    const InjectionMaterial pp = MakeGenericPolypropylene();
    const std::string text = FormatInjectionMaterialText(pp, InjectionMaterialSections(), InjectionMaterialSchema());
    const auto want = SplitLines(golden), got = SplitLines(text);
    // Comparing line by line names the line that differs instead of printing two long texts. The
    // loop stops at the shorter list, so the size check after it is what catches missing or
    // surplus lines.
    for (std::size_t i = 0; i < std::min(want.size(), got.size()); ++i) EXPECT_EQ(got[i], want[i]) << "line " << i + 1;
    EXPECT_EQ(got.size(), want.size());

    const std::string path = (dir_ / "pp.material").string();
    std::string error;
    ASSERT_TRUE(WriteInjectionMaterialFile(path, pp, InjectionMaterialSections(), InjectionMaterialSchema(), error))
        << error;
    EXPECT_EQ(Slurp(path), golden);  // LF line ends, ending in an empty line
    EXPECT_EQ(Slurp(path).find('\r'), std::string::npos);

    InjectionMaterial back;
    std::vector<std::string> warnings;
    ASSERT_TRUE(ReadInjectionMaterialFile(path, back, InjectionMaterialSchema(), error, &warnings));
    // The message is evaluated only when the expectation fails, and then warnings has an element;
    // front() is not called on an empty list.
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    // For the records to be equal, blank entries such as melt_flow_rate must come back absent, not
    // as zero, while d3, written as 0, must come back present.
    EXPECT_EQ(back, pp);
}

TEST_F(MaterialFileTest, RoundTripKeepsTextsNumbersAndExtras) {
    InjectionMaterial m;
    m.name = "ABS \\ grey";
    // Holds a real line feed, a backslash followed by the letter n, and a trailing backslash. The
    // escaping has to keep the three apart for back to equal m.
    m.notes = "line one\nline two \\n literal\\";
    m.density = 1.05;
    m.melt_flow_rate = 0.1 + 0.2;  // needs all 17 digits
    m.d3 = -1.5e-7;
    m.b9 = 0;
    // Listed in the order the writer puts them out, known sections before unknown ones, because
    // reading builds the list in file order and the records are compared whole. The # inside a
    // value and the empty value of code must survive too.
    m.extras = {{"material", "source", "datasheet 2024 # page 3"},
                {"physical", "colour", "natural"},
                {"", "orphan", "x"},
                {"vendor", "code", ""},
                {"vendor", "lot", "A-7"}};
    const std::string path = (dir_ / "abs.material").string();
    std::string error;
    ASSERT_TRUE(WriteInjectionMaterialFile(path, m, InjectionMaterialSections(), InjectionMaterialSchema(), error));
    InjectionMaterial back;
    std::vector<std::string> warnings;
    ASSERT_TRUE(ReadInjectionMaterialFile(path, back, InjectionMaterialSchema(), error, &warnings));
    EXPECT_EQ(back, m);
    // The three extras without a schema row are warned about on reading; "source" is not.
    ASSERT_EQ(warnings.size(), 4u);
    // Warnings come in file order. colour, orphan, code and lot give one each, which makes four;
    // the empty section name shows as [].
    EXPECT_NE(warnings[0].find("unrecognised value [physical] colour"), std::string::npos);
    EXPECT_NE(warnings[1].find("unrecognised value [] orphan"), std::string::npos);

    const std::string text = Slurp(path);
    // Retained entries go back inside their section after its last schema row, padded to its key width.
    EXPECT_NE(text.find("shrinkage_cross  =\ncolour           = natural\n\n# Thermal properties"), std::string::npos);
    // Unknown sections follow the known ones in first-seen order; their keys are not padded.
    EXPECT_NE(text.find("b9  = 0\n\n[]\norphan = x\n\n[vendor]\ncode =\nlot = A-7\n\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n");

    MouldMaterial mould = MakeSteelP20Mould();
    mould.hardness = "28-32 HRC";
    mould.thermal_diffusivity = 7.9;
    const std::string mpath = (dir_ / "p20.material").string();
    ASSERT_TRUE(WriteMouldMaterialFile(mpath, mould, MouldMaterialSections(), MouldMaterialSchema(), error));
    const std::string mtext = Slurp(mpath);
    // rfind with position 0 can match at the very start alone, so a result of 0 means the text
    // begins with this heading.
    EXPECT_EQ(mtext.rfind("# Plenvox material file — mould material\n#\n", 0), 0u);
    EXPECT_NE(mtext.find("kind           = mould\n"), std::string::npos);
    EXPECT_NE(mtext.find("hardness        = 28-32 HRC\n"), std::string::npos);
    MouldMaterial mback;
    // The list still holds the warnings of the injection file; it is emptied so the check below
    // speaks for the mould file alone.
    warnings.clear();
    ASSERT_TRUE(ReadMouldMaterialFile(mpath, mback, MouldMaterialSchema(), error, &warnings));
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(mback, mould);
}

TEST_F(MaterialFileTest, EscapesAndCarriageReturns) {
    InjectionMaterial m;
    // Writing doubles the backslash, drops the carriage return and turns the line feed into a
    // backslash and n, so the value stays on one line. Reading cannot restore the carriage return,
    // so the 6 bytes here come back as 5.
    m.notes = "a\\b\r\nc";
    const std::string text = FormatInjectionMaterialText(m, InjectionMaterialSections(), InjectionMaterialSchema());
    EXPECT_NE(text.find("\nnotes          = a\\\\b\\nc\n"), std::string::npos);
    InjectionMaterial back;
    EXPECT_TRUE(ReadInjection(text, back).empty());
    EXPECT_EQ(back.notes, "a\\b\nc");

    struct Case { const char* raw; const char* escaped; };
    const Case cases[] = {{"", ""}, {"plain", "plain"}, {"\\", "\\\\"}, {"x\ny", "x\\ny"}, {"\r", ""}};
    for (const Case& c : cases) EXPECT_EQ(EscapeMaterialText(c.raw), c.escaped) << c.raw;
    // Other backslashes, and a trailing one, are copied.
    EXPECT_EQ(UnescapeMaterialText("\\t\\\\n\\"), "\\t\\n\\");
    // Pairs are taken from the left: the first two of the three backslashes become one, and the
    // third joins the n to make a line feed.
    EXPECT_EQ(UnescapeMaterialText("\\\\\\n"), "\\\n");
}

// Compares the complete warning list of a text, so a surplus warning fails as surely as a missing
// one. ReadInjection also expects the read to succeed: these problems are reported without
// refusing the file.
TEST_F(MaterialFileTest, LineWarnings) {
    struct Case { const char* what; const char* body; std::vector<std::string> warnings; };
    const Case cases[] = {
        {"unknown section",
         "[material]\nkind = injection\n[colour]\nred = 1\n",
         {"Line 4: unrecognised value [colour] red — kept in the file but not used"}},
        {"bad number",
         "[material]\nkind = injection\n\n[physical]\ndensity = 1,05\n",
         {"Line 5: [physical] density = \"1,05\" is not a number — ignored"}},
        {"newer format",
         "[material]\nformat_version = 2\nkind = injection\n",
         {"Line 2: written by a newer Plenvox (format 2); values this version doesn't know are kept but not used"}},
        {"format 1, 0.5 and abc are quiet",
         "[material]\nformat_version = 1\nformat_version = 0.5\nformat_version = abc\nkind = injection\n",
         {}},
        {"unknown kind, no closing warning",
         "# c\n[material]\nkind = resin\n",
         {"Line 3: unknown kind \"resin\" — read as injection"}},
        {"no kind line", "[material]\nname = X\n", {"no \"kind\" line — read as injection material"}},
        {"empty kind value", "[material]\nkind =\n", {"no \"kind\" line — read as injection material"}},
        {"malformed header keeps the section",
         "[material]\nkind = injection\n[physical\ndensity = 1\n",
         {"Line 3: malformed section header \"[physical\" — ignored",
          "Line 4: unrecognised value [material] density — kept in the file but not used"}},
        {"no equals sign",
         "[material]\nkind = injection\njust some words\n",
         {"Line 3: expected \"key = value\", got \"just some words\" — ignored"}},
        {"key before any section",
         "stray = 1\n[material]\nkind = injection\n",
         {"Line 1: unrecognised value [] stray — kept in the file but not used"}},
        {"later byte order mark is not removed",
         "[material]\nkind = injection\n\xEF\xBB\xBF[thermal]\n",
         {"Line 3: expected \"key = value\", got \"\xEF\xBB\xBF[thermal]\" — ignored"}},
    };
    for (const Case& c : cases) {
        InjectionMaterial m;
        EXPECT_EQ(ReadInjection(c.body, m), c.warnings) << c.what;
    }
}

// Section names, keys and the kind are matched without regard to case, MOLD counts as mould, and a
// byte order mark at the very start is skipped. Trailing spaces and the carriage return are
// trimmed, so NAME yields exactly P20.
TEST_F(MaterialFileTest, KindsCaseBomAndLineEnds) {
    const std::string mouldText = "\xEF\xBB\xBF# first line is a comment\r\n[Material]\r\nKind = MOLD\r\nNAME = P20 \r\n";
    const std::string path = Write("m.material", mouldText);
    MouldMaterial mould;
    std::string error;
    std::vector<std::string> warnings;
    ASSERT_TRUE(ReadMouldMaterialFile(path, mould, MouldMaterialSchema(), error, &warnings));
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    EXPECT_EQ(mould.name, "P20");
    EXPECT_TRUE(error.empty());

    InjectionMaterial inj;
    inj.name = "stale";
    // A known but different kind refuses the file. An unknown or absent kind is read as what the
    // caller asked for, with a warning, as the later steps show.
    EXPECT_FALSE(ReadInjectionMaterialFile(path, inj, InjectionMaterialSchema(), error, &warnings));
    EXPECT_EQ(error, "This is a mould material file, not an injection material: " + path);

    const std::string injPath = Write("i.material", "[material]\nkind = Injection\n");
    EXPECT_FALSE(ReadMouldMaterialFile(injPath, mould, MouldMaterialSchema(), error, nullptr));
    EXPECT_EQ(error, "This is an injection material file, not a mould material: " + injPath);

    warnings.clear();
    ASSERT_TRUE(ReadMouldMaterialFile(Write("r.material", "[material]\nkind = resin\n"), mould, MouldMaterialSchema(),
                                      error, &warnings));
    EXPECT_EQ(warnings, std::vector<std::string>{"Line 2: unknown kind \"resin\" — read as mould"});
    warnings.clear();
    ASSERT_TRUE(ReadMouldMaterialFile(Write("e.material", ""), mould, MouldMaterialSchema(), error, &warnings));
    EXPECT_EQ(warnings, std::vector<std::string>{"no \"kind\" line — read as mould material"});
    // An empty file reads as a default record, so nothing from earlier reads into the same
    // variable, such as the name P20, may remain.
    EXPECT_EQ(mould, MouldMaterial{});
}

// A repeated schema key overwrites: density goes from 1 to 2. A blank value clears, so mfr_load =
// 5 followed by a blank mfr_load ends absent. Unknown keys do not merge; both colour entries are
// kept, in order, with a warning apiece.
TEST_F(MaterialFileTest, DuplicatesAndEmptyValues) {
    InjectionMaterial m;
    const auto w = ReadInjection(
        "[material]\nkind = injection\nname = A\nname = B\n[physical]\ndensity = 1\ndensity = 2\n"
        "colour = red\ncolour = blue\nmfr_load = 5\nmfr_load =\n",
        m);
    EXPECT_EQ(m.name, "B");
    EXPECT_EQ(m.density, 2.0);
    EXPECT_FALSE(m.mfr_load.has_value());
    ASSERT_EQ(m.extras.size(), 2u);
    EXPECT_EQ(m.extras[1].value, "blue");
    EXPECT_EQ(w.size(), 2u);

    // A number that does not parse leaves the earlier value alone.
    ReadInjection("[material]\nkind = injection\n[physical]\ndensity = 1.5\ndensity = inf\n", m);
    EXPECT_EQ(m.density, 1.5);
}

TEST_F(MaterialFileTest, OpenAndWriteFailures) {
    InjectionMaterial m;
    std::string error;
    const std::string missing = (dir_ / "none.material").string();
    EXPECT_FALSE(ReadInjectionMaterialFile(missing, m, InjectionMaterialSchema(), error, nullptr));
    EXPECT_EQ(error, "Could not open material file: " + missing);
    EXPECT_FALSE(ReadInjectionMaterialFile(dir_.string(), m, InjectionMaterialSchema(), error, nullptr));
    EXPECT_EQ(error, "Could not open material file: " + dir_.string() + " (it is a folder, not a regular file)");

    // The writer does not create missing folders; whoever saves into a new folder has to create it
    // first.
    const std::string noFolder = (dir_ / "absent" / "x.material").string();
    EXPECT_FALSE(WriteInjectionMaterialFile(noFolder, m, InjectionMaterialSections(), InjectionMaterialSchema(), error));
    EXPECT_EQ(error, "Could not write material file: " + noFolder + " (the folder does not exist)");

    // Replacing works and leaves no temporary behind.
    const std::string path = Write("keep.material", "old contents\n");
    m.name = "New";
    ASSERT_TRUE(WriteInjectionMaterialFile(path, m, InjectionMaterialSections(), InjectionMaterialSchema(), error));
    EXPECT_NE(Slurp(path).find("name           = New\n"), std::string::npos);

    // A save that cannot complete (the target is a folder in use) reports it and
    // leaves everything as it was, without a stray temporary.
    const fs::path busy = dir_ / "busy.material";
    // The inner folder gives the target directory contents, and its presence afterwards shows that
    // the failed save removed nothing.
    fs::create_directories(busy / "inside");
    error.clear();
    EXPECT_FALSE(WriteInjectionMaterialFile(busy.string(), m, InjectionMaterialSections(), InjectionMaterialSchema(), error));
    EXPECT_EQ(error, "Failed while writing material file: " + busy.string() + " (a folder has that name)");
    EXPECT_TRUE(fs::is_directory(busy / "inside"));
    // busy.material is a folder and is not counted. keep.material gives 1, and a temporary file
    // left beside it would raise the count.
    int files = 0;
    for (const auto& e : fs::directory_iterator(dir_)) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1);  // keep.material only
}

// The limit applies to the line as stored, key and padding included, not to the notes text. The
// test therefore measures the writer's own prefix, then tries one byte over the limit and exactly
// the limit.
TEST_F(MaterialFileTest, NotesTheReaderWouldSkipAreRefusedAndTheOldFileKept) {
    const std::string path = Write("notes.material", "old contents\n");
    InjectionMaterial m = MakeGenericPolypropylene();
    std::string error;
    // The notes line reads "notes<padding> = " then the value: find the longest that fits.
    m.notes = "x";
    const std::string text = FormatInjectionMaterialText(m, InjectionMaterialSections(), InjectionMaterialSchema());
    const std::size_t at = text.find("\nnotes");
    ASSERT_NE(at, std::string::npos);
    // at is the line feed before the line, so at + 1 is its first byte. With the key padded to the
    // 14 characters of format_version and " = " after it, the line with its x has 18 bytes and
    // prefix is 17.
    const std::size_t prefix = text.find('\n', at + 1) - (at + 1) - 1;  // the line without its "x"
    // With a prefix of 17 this is 1,048,576 - 17 + 1 = 1,048,560 letters, a line of 1,048,577
    // bytes. A plain n needs no escaping, so a character takes one byte in the file.
    m.notes = std::string(kMaxMaterialLineLength - prefix + 1, 'n');
    EXPECT_FALSE(WriteInjectionMaterialFile(path, m, InjectionMaterialSections(), InjectionMaterialSchema(), error));
    EXPECT_EQ(error, "\"notes\" is too long to save: it takes 1,048,577 bytes in the material file, and a line of it "
                     "may hold at most 1,048,576 bytes (1 MiB). Shorten it; nothing was saved.");
    EXPECT_EQ(Slurp(path), "old contents\n");

    // One byte less is written, and read back whole without a warning.
    m.notes.pop_back();
    ASSERT_TRUE(WriteInjectionMaterialFile(path, m, InjectionMaterialSections(), InjectionMaterialSchema(), error))
        << error;
    InjectionMaterial back;
    std::vector<std::string> warnings;
    ASSERT_TRUE(ReadInjectionMaterialFile(path, back, InjectionMaterialSchema(), error, &warnings)) << error;
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(back.notes, m.notes);
}

TEST_F(MaterialFileTest, FullDiskLeavesTheOldFileWhole) {
    const std::string path = Write("keep.material", "old contents\n");
    ::chmod(path.c_str(), 0640);
    InjectionMaterial m = MakeGenericPolypropylene();
    std::string error;
    {
        // The formatted record is far longer than 256 bytes, so it cannot be written whole. The
        // block must end before the second save, which needs the room again.
        const FileSizeLimit cap(256);
        ASSERT_TRUE(cap.ok());
        EXPECT_FALSE(WriteInjectionMaterialFile(path, m, InjectionMaterialSections(), InjectionMaterialSchema(), error));
    }
    EXPECT_EQ(error, "Failed while writing material file: " + path + " (the file is larger than the system allows)");
    EXPECT_EQ(Slurp(path), "old contents\n");
    // Entries of every type are counted, so a temporary left by the failed save would make it 2.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++entries;
    EXPECT_EQ(entries, 1);

    // With room again the save goes through and keeps the file's permissions.
    ASSERT_TRUE(WriteInjectionMaterialFile(path, m, InjectionMaterialSections(), InjectionMaterialSchema(), error));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits of st_mode. 0640 differs from the usual 0644 of a new
    // file, so a replacement that did not carry the mode over would show.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    InjectionMaterial back;
    ASSERT_TRUE(ReadInjectionMaterialFile(path, back, InjectionMaterialSchema(), error, nullptr));
    EXPECT_EQ(back, m);
}

// A pipe or a link to /dev/zero is never opened; a sparse giant is refused unread.
TEST_F(MaterialFileTest, WhatIsNoMaterialFileIsRefusedAtOnce) {
    InjectionMaterial m;
    std::string error;
    for (const NotRegularPath& p : MakeNotRegularPaths(dir_, ".material")) {
        SCOPED_TRACE(p.kind);
        // Opening a pipe that has no writer can block without end. The first read therefore runs
        // under a time limit with its own record and error text, and the ASSERT ends the test
        // before the unguarded read below could hang the same way.
        ASSERT_TRUE(EndsWithin(std::chrono::seconds(20), [&] {
            InjectionMaterial any;
            std::string text;
            ReadInjectionMaterialFile(p.path.string(), any, InjectionMaterialSchema(), text, nullptr);
        }));
        EXPECT_FALSE(ReadInjectionMaterialFile(p.path.string(), m, InjectionMaterialSchema(), error, nullptr));
        EXPECT_EQ(error, "Could not open material file: " + p.path.string() + " (it is a " + p.kind +
                             ", not a regular file)");
    }
    const fs::path giant = dir_ / "giant.material";
    // 3 shifted left by 30 is 3,221,225,472 bytes, beyond a 32-bit int, hence the cast before the
    // shift.
    ASSERT_TRUE(MakeSparseFile(giant, uint64_t(3) << 30));
    {
        // 4 shifted left by 20 is 4,194,304 bytes, far less than the file's 3 GiB, so the refusal
        // has to rest on the file's size and not on its loaded contents.
        AllocationLimit limit(std::size_t(4) << 20);
        EXPECT_FALSE(ReadInjectionMaterialFile(giant.string(), m, InjectionMaterialSchema(), error, nullptr));
    }
    EXPECT_EQ(error, "Could not open material file: " + giant.string() + " (it is larger than 16 MB)");
    // At the budget it reads (as a file of no entries).
    ASSERT_TRUE(MakeSparseFile(giant, kMaxMaterialFileBytes));
    std::vector<std::string> warnings;
    // The bound is inclusive: a file of exactly kMaxMaterialFileBytes is accepted.
    EXPECT_TRUE(ReadInjectionMaterialFile(giant.string(), m, InjectionMaterialSchema(), error, &warnings));
}

TEST_F(MaterialFileTest, HostileFilesNeverCrash) {
    // Binary garbage, NUL bytes included.
    std::mt19937 rng(7);
    std::string garbage(64 * 1024, '\0');
    for (char& c : garbage) c = static_cast<char>(rng() & 0xFF);
    InjectionMaterial m;
    ReadInjection(garbage, m);

    // An entry line just within the cap is kept whole, warned about briefly; one
    // byte more and the line is skipped.
    for (const std::size_t extra : {std::size_t(0), std::size_t(1)}) {
        const std::string head = "huge = ";
        std::string big = "[material]\nkind = injection\n[physical]\n" + head;
        // The cap covers the key as well: with the 7 bytes of head, extra = 0 appends 1,048,569
        // letters for a line of 1,048,576 bytes, and extra = 1 makes 1,048,577.
        big.append(kMaxMaterialLineLength - head.size() + extra, 'x');
        // The entry after the long line shows that reading goes on at the next line; density must
        // be 1.2 in both rounds.
        big += "\ndensity = 1.2\n";
        const auto w = ReadInjection(big, m);
        ASSERT_EQ(w.size(), 1u);
        EXPECT_LT(w[0].size(), 400u);
        EXPECT_EQ(m.density, 1.2);
        if (extra == 0) {
            ASSERT_EQ(m.extras.size(), 1u);
            EXPECT_EQ(m.extras[0].value.size(), kMaxMaterialLineLength - head.size());
        } else {
            EXPECT_EQ(w[0], "Line 4: line longer than 1048576 bytes \u2014 ignored");
            EXPECT_TRUE(m.extras.empty());
        }
    }

    m = InjectionMaterial{};
    // A long line without "=": the warning quotes only its start.
    std::string words(1u << 20, 'y');
    const auto w2 = ReadInjection(words, m);
    // 1,048,576 bytes is exactly the cap, so the line is examined rather than skipped as too long.
    // The second warning is the closing one for the missing kind.
    ASSERT_EQ(w2.size(), 2u);
    EXPECT_EQ(w2[0].rfind("Line 1: expected \"key = value\", got \"yyy", 0), 0u);
    EXPECT_LT(w2[0].size(), 400u);

    // Odd numbers are warnings, never values.
    const auto w3 = ReadInjection("[material]\nkind = injection\n[physical]\ndensity = 1e999\nmfr_load = nan\nmelt_flow_rate = +5\n", m);
    // 1e999 overflows a double and nan is refused, which makes two warnings; +5 is accepted in
    // silence.
    EXPECT_EQ(w3.size(), 2u);
    EXPECT_FALSE(m.density.has_value());
    EXPECT_FALSE(m.mfr_load.has_value());
    EXPECT_EQ(m.melt_flow_rate, 5.0);
}

// The table reads as if one leading plus is dropped before a strict parse: +-5 becomes -5, while
// ++5 leaves +5 and is refused. A number has to use up the whole text, so 12abc, 1,05 and
// surrounding spaces are refused.
TEST(MaterialNumberText, ParseTable) {
    struct Case { const char* text; bool ok; double value; };
    const Case cases[] = {
        {"1.05", true, 1.05},   {"+1.05", true, 1.05}, {"1.05e0", true, 1.05}, {"-2.5E-3", true, -0.0025},
        {"+5", true, 5},        {"1.", true, 1},       {".5", true, 0.5},      {"0", true, 0},
        {"1e+05", true, 1e5},   {"+-5", true, -5},     {"++5", false, 0},      {"-+5", false, 0},
        {"inf", false, 0},      {"-inf", false, 0},    {"infinity", false, 0}, {"nan", false, 0},
        {"1e999", false, 0},    {"-1e999", false, 0},  {"0x10", false, 0},     {"1,05", false, 0},
        {" 5", false, 0},       {"5 ", false, 0},      {"", false, 0},         {"+", false, 0},
        {"-", false, 0},        {".", false, 0},       {"1e", false, 0},       {"1e+", false, 0},
        {"1.2.3", false, 0},    {"e5", false, 0},      {"5e5.5", false, 0},    {"12abc", false, 0},
    };
    for (const Case& c : cases) {
        // -42 is no result in the table; finding it again after a refusal proves the parser left
        // the output untouched.
        double v = -42;
        EXPECT_EQ(ParseMaterialNumber(c.text, v), c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.value : -42) << c.text;
    }
    double v = 0;
    // This variant trims the ends before parsing, unlike ParseMaterialNumber, which refuses " 5".
    // A space inside the number is still refused.
    EXPECT_TRUE(ParseMaterialFieldNumber(" \t2.5\r\n", v));
    EXPECT_EQ(v, 2.5);
    EXPECT_FALSE(ParseMaterialFieldNumber(" 2 5 ", v));
}

// The shorter of the plain and the exponent form is expected, and the plain form wins a tie: 30000
// and 3e+04 are equally long, so 30000 stays, while 1e+05 is shorter than 100000.
TEST(MaterialNumberText, FormatTable) {
    struct Case { double value; const char* text; };
    const Case cases[] = {
        {0.905, "0.905"}, {1340, "1340"},       {30000, "30000"},     {100000, "1e+05"},   {263.15, "263.15"},
        {0.00125, "0.00125"}, {8e-7, "8e-07"},  {2.5e-7, "2.5e-07"},  {1.5e8, "1.5e+08"},  {3.6e13, "3.6e+13"},
        {0, "0"},         {-0.0, "0"},          {-12.5, "-12.5"},     {0.1 + 0.2, "0.30000000000000004"},
        {1e-300, "1e-300"}, {123456789012, "123456789012"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatMaterialNumber(c.value), c.text);
        double back = 0;
        ASSERT_TRUE(ParseMaterialNumber(FormatMaterialNumber(c.value), back)) << c.text;
        // Negative zero is written as 0 and still passes, because 0 and -0.0 compare equal.
        EXPECT_EQ(back, c.value) << c.text;
    }
    // Values that are not finite have no spelling the parser accepts, so they become an empty
    // text, which in a material file means a value left blank.
    EXPECT_EQ(FormatMaterialNumber(std::numeric_limits<double>::quiet_NaN()), "");
    EXPECT_EQ(FormatMaterialNumber(std::numeric_limits<double>::infinity()), "");
}

// An empty comment text writes nothing, a blank line becomes a bare # without a trailing space,
// and a final line feed adds no further line, so "a" and "a\n" look alike.
TEST(MaterialTextHelpers, CommentsTrimLowerAndWarnings) {
    struct Case { const char* text; const char* out; };
    const Case cases[] = {{"", ""}, {"a", "# a\n"}, {"a\n", "# a\n"}, {"a\n\nb", "# a\n#\n# b\n"}, {"\n", "#\n"}};
    for (const Case& c : cases) {
        std::ostringstream os;
        WriteMaterialComment(os, c.text);
        EXPECT_EQ(os.str(), c.out) << c.text;
    }
    EXPECT_EQ(TrimMaterialText(" \t\r\nx y\r\n"), "x y");
    EXPECT_EQ(TrimMaterialText(" \t "), "");
    EXPECT_EQ(ToLowerAscii("AbC-ÄÖ_9"), "abc-ÄÖ_9");

    std::vector<std::string> w;
    AddMaterialLineWarning(&w, 12, "x");
    AddMaterialLineWarning(&w, 0, "y");
    // Lines count from 1, so a number of 0 or below stands for no line and adds no "Line n: "
    // prefix. A null list drops the warning, which lets callers pass no list.
    AddMaterialLineWarning(&w, -3, "z");
    AddMaterialLineWarning(nullptr, 1, "dropped");
    EXPECT_EQ(w, (std::vector<std::string>{"Line 12: x", "y", "z"}));
}

TEST_F(MaterialFileTest, ManyEntriesUnderOneLongSectionShareItsName) {
    // 200,000 unknown entries under a 256-byte section name: each used to copy the name.
    const std::string name(kMaxMaterialSectionLength, 's');
    std::string text = "[material]\nkind = injection\n[" + name + "]\n";
    // At 3 bytes an entry this is 600,000 bytes of text, whereas a separate copy of the 256-byte
    // name per entry would take 51,200,000 bytes.
    for (int i = 0; i < 200000; ++i) text += "k=\n";
    InjectionMaterial m;
    ReadInjection(text, m);
    ASSERT_EQ(m.extras.size(), 200000u);
    EXPECT_EQ(m.extras.back().section, name);
    // Comparing addresses, not text, is what shows that the first and last entries refer to one
    // stored name.
    EXPECT_EQ(&m.extras.front().section.str(), &m.extras.back().section.str());
    // A copy of the record is equal and still shares.
    const InjectionMaterial copy = m;
    EXPECT_EQ(copy, m);
    EXPECT_EQ(&copy.extras[7].section.str(), &m.extras[7].section.str());

    // One byte more and the header is refused with its entries, up to the next header.
    text = "[material]\nkind = injection\n[" + name + "s]\nk = 1\n[physical]\ncolour = red\n";
    // The name is now 257 bytes. k = 1 is dropped without a warning of its own and is not filed
    // under [material], unlike entries after a malformed header; [physical] ends the skipping. The
    // two warnings are for the header and for colour.
    const auto w = ReadInjection(text, m);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0], "Line 3: section name longer than 256 bytes \u2014 its entries are ignored");
    ASSERT_EQ(m.extras.size(), 1u);
    EXPECT_EQ(m.extras[0].section, "physical");
    EXPECT_EQ(m.extras[0].key, "colour");
}
