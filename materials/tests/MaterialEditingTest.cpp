/*
 * These tests cover the material editor's logic without its user interface: rows of typed text are
 * read into a material record, the record is run through the derivation, and the resulting notes
 * are matched back to the rows to mark what is missing. Rows refer to their field by an index into
 * the schema of the material kind, and the helpers look them up by field key. The remaining tests
 * check file names, the texts of popups and messages, and a save that is read back from a
 * temporary library folder. That last one changes the library root for the whole process and puts
 * it back when done.
 */
#include "materials/MaterialEditing.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include <unistd.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "materials/MaterialDerivation.h"
#include "materials/MaterialFile.h"
#include "materials/MaterialLibrary.h"

namespace {

// Rows as the editor builds them, every text empty.
std::vector<MaterialRowText> BlankRows(MaterialKind kind) {
    std::vector<MaterialRowText> rows;
    // The index says which schema field the row edits, so the rows can be displayed in an order
    // that differs from the schema.
    for (int index : MaterialEditorRowOrder(kind)) rows.push_back({index, "", false});
    return rows;
}

const std::vector<MaterialField>& SchemaOf(MaterialKind kind) {
    return kind == MaterialKind::Injection ? InjectionMaterialSchema() : MouldMaterialSchema();
}

// Returns a reference into rows so that a test can type into the row directly. Replacing the
// vector invalidates it, which is why the tests look the row up anew for each edit.
MaterialRowText& RowOf(std::vector<MaterialRowText>& rows, MaterialKind kind, const std::string& key) {
    for (MaterialRowText& row : rows)
        if (MaterialFieldKey(SchemaOf(kind)[size_t(row.fieldIndex)]) == key) return row;
    // A mistyped key ends the test with an exception, as there is no row that a reference could be
    // bound to.
    throw std::runtime_error("no row " + key);
}

// Labels of the number rows that carry a marker after a derivation of the rows.
std::vector<std::string> MarkedLabels(MaterialKind kind, const std::vector<MaterialRowText>& rows,
                                      MissingSummary* summaryOut = nullptr) {
    // Collects the labels of rows whose text isn't a number. They go to the summary along with the
    // notes, because a bad entry is reported in the error line as well as leaving its value unset.
    std::vector<std::string> bad;
    std::vector<MaterialNote> notes;
    if (kind == MaterialKind::Injection) {
        InjectionMaterial m;
        ReadInjectionRows(rows, m, bad);
        notes = DeriveInjectionInputs(m).notes;
    } else {
        MouldMaterial m;
        ReadMouldRows(rows, m, bad);
        notes = DeriveMouldInputs(m).notes;
    }
    // Only number fields can be marked. Text fields such as the name have a negative numberSlot
    // and are left out, both here and when the labels are collected.
    std::vector<std::string> keys;
    for (const MaterialRowText& row : rows) {
        const MaterialField& f = SchemaOf(kind)[size_t(row.fieldIndex)];
        if (f.numberSlot >= 0) keys.push_back(MaterialFieldKey(f));
    }
    // Joins notes to rows by field key. One note can mark several rows, and one row can collect
    // several notes.
    const MissingSummary summary = SummariseMissing(notes, keys, bad);
    std::vector<std::string> labels;
    for (const MaterialRowText& row : rows) {
        const MaterialField& f = SchemaOf(kind)[size_t(row.fieldIndex)];
        // The labels come out in row order, not in the order of the notes, and the expected lists
        // in the tests rely on that.
        if (f.numberSlot >= 0 && !summary.NotesFor(MaterialFieldKey(f)).empty()) labels.push_back(f.label);
    }
    if (summaryOut) *summaryOut = summary;
    return labels;
}

TEST(MaterialFileName, SanitizesToPortableNames) {
    const struct {
        const char* name;
        std::string want;
    } cases[] = {
        {"a/b:c?", "a_b_c_"},
        {"<>:\"/\\|?*", "_________"},
        {"tab\there\x01\x7f", "tab_here__"},
        {"PP caf\xc3\xa9 \xe2\x82\xac", "PP caf_ _"},  // one mark per character, not per byte
        {"  spaced out  ", "spaced out"},
        {"name. . .", "name"},
        {". . .  ", "Material"},
        {"", "Material"},
        {"CON", "_CON"},
        {"con", "_con"},
        {"Lpt9", "_Lpt9"},
        {"COM0", "COM0"},
        {"CONSOLE", "CONSOLE"},
        {"nul.", "_nul"},
    };
    // Trailing dots and spaces are stripped before the reserved device names are checked, so
    // "nul." first becomes "nul" and then "_nul". A name with nothing left after stripping becomes
    // "Material". Only whole names count as reserved, which leaves "CONSOLE" alone.
    for (const auto& c : cases) EXPECT_EQ(SanitizeMaterialFileName(c.name), c.want) << c.name;
    // Long names are cut to 100 characters.
    const std::string longName(150, 'x');
    EXPECT_EQ(SanitizeMaterialFileName(longName), std::string(100, 'x'));
}

TEST(MaterialEditorRows, ReadTrimmedTextsChoicesFillerAndNumbers) {
    const MaterialKind kind = MaterialKind::Injection;
    std::vector<MaterialRowText> rows = BlankRows(kind);
    RowOf(rows, kind, "material.name").text = "  My PP \t";
    RowOf(rows, kind, "material.structure").text = "semi-crystalline";
    // The whole row is replaced, so its field index has to be carried over. With the last flag
    // set, the typed text is passed over and the filler reads as "none".
    RowOf(rows, kind, "material.filler") = {RowOf(rows, kind, "material.filler").fieldIndex, "30% glass", true};
    RowOf(rows, kind, "physical.density").text = " 0.905 ";
    RowOf(rows, kind, "physical.melt_flow_rate").text = "+5";
    // A decimal comma makes the whole entry invalid. It must not be read as 1 with the rest
    // ignored.
    RowOf(rows, kind, "physical.mfr_load").text = "1,5";
    // Well formed, but beyond the largest double (about 1.8e308), so it counts as not a number and
    // leaves the field unset.
    RowOf(rows, kind, "thermal.melting_temp").text = "1e999";
    InjectionMaterial m;
    // A value from earlier use of the record, to show that reading the rows doesn't merge into
    // what was there.
    m.grade = "left over";
    std::vector<std::string> bad;
    std::vector<int> badRows;
    ReadInjectionRows(rows, m, bad, &badRows);
    EXPECT_EQ(m.name, "My PP");
    EXPECT_EQ(m.structure, "semi-crystalline");
    EXPECT_EQ(m.filler, "none");
    EXPECT_EQ(m.grade, "");  // the record starts from its defaults
    ASSERT_TRUE(m.density);
    EXPECT_DOUBLE_EQ(*m.density, 0.905);
    ASSERT_TRUE(m.melt_flow_rate);
    EXPECT_DOUBLE_EQ(*m.melt_flow_rate, 5.0);
    EXPECT_FALSE(m.mfr_load);
    EXPECT_FALSE(m.melting_temp);
    EXPECT_FALSE(m.mfr_temperature);  // empty stays unset
    // The labels follow the row order, and empty rows aren't in the list: leaving a field blank is
    // allowed, typing something unreadable is not.
    EXPECT_EQ(bad, (std::vector<std::string>{"MFR test load", "Melting temperature"}));
    ASSERT_EQ(badRows.size(), 2u);
    // badRows holds positions in rows, not schema indices, so it takes two steps to reach the key:
    // from the position to the row, then from its fieldIndex to the schema.
    EXPECT_EQ(MaterialFieldKey(InjectionMaterialSchema()[size_t(rows[size_t(badRows[0])].fieldIndex)]),
              "physical.mfr_load");
}

TEST(MaterialEditorRows, OrderPutsAdditionalSectionsLastAndCoversTheSchema) {
    for (MaterialKind kind : {MaterialKind::Injection, MaterialKind::Mould}) {
        const std::vector<int> order = MaterialEditorRowOrder(kind);
        EXPECT_EQ(order.size(), SchemaOf(kind).size());
        bool seenAdditional = false;
        for (int i : order) {
            const bool additional = SchemaOf(kind)[size_t(i)].group == kMaterialGroupAdditional;
            // Once a row of the additional group has been seen, a row of any other group after it
            // fails the check.
            EXPECT_FALSE(seenAdditional && !additional);
            seenAdditional = seenAdditional || additional;
        }
        EXPECT_EQ(MaterialFieldKey(SchemaOf(kind)[size_t(order.front())]), "material.name");
    }
}

TEST(MissingSummaryOfMaterials, MarkedRowsCountsAndTexts) {
    MissingSummary summary;
    const std::vector<std::string> freshInjection = MarkedLabels(MaterialKind::Injection,
                                                                 BlankRows(MaterialKind::Injection), &summary);
    // The 13 fallback notes of an empty material name 17 fields between them. Density is named
    // twice, by the melt density and the Tait notes, but is one row, so 16 rows are marked.
    EXPECT_EQ(freshInjection, (std::vector<std::string>{
                                  "Density", "Melt flow rate (MFR)", "MFR test temperature", "MFR test load",
                                  "Melting temperature", "Glass transition temperature", "Thermal conductivity",
                                  "Specific heat capacity", "Tensile modulus", "Poisson's ratio",
                                  "Melt temperature, min", "Melt temperature, max", "Melt temperature, recommended",
                                  "Mould temperature, recommended", "Ejection temperature", "Maximum shear rate"}));
    EXPECT_EQ(summary.tally, "16 missing:");
    EXPECT_EQ(summary.error, "");

    // The recommended melt temperature alone turns the range notes into derived ones.
    std::vector<MaterialRowText> rows = BlankRows(MaterialKind::Injection);
    // The range is now worked out as 30 °C either side of 230. Derived notes don't count as
    // missing, so both bounds lose their marks together with the recommended value: 16 − 3 = 13.
    RowOf(rows, MaterialKind::Injection, "processing.melt_temp").text = "230";
    const std::vector<std::string> withMelt = MarkedLabels(MaterialKind::Injection, rows, &summary);
    EXPECT_EQ(summary.tally, "13 missing:");
    for (const char* gone : {"Melt temperature, min", "Melt temperature, max", "Melt temperature, recommended"})
        EXPECT_EQ(std::count(withMelt.begin(), withMelt.end(), gone), 0) << gone;

    const std::vector<std::string> freshMould = MarkedLabels(MaterialKind::Mould, BlankRows(MaterialKind::Mould),
                                                             &summary);
    EXPECT_EQ(freshMould.size(), 3u);
    EXPECT_EQ(summary.tally, "3 missing:");

    // A complete mould datasheet leaves nothing to mark.
    rows = BlankRows(MaterialKind::Mould);
    // These three values are all that the mould derivation needs, so no note is left to mark a
    // row, although the other number fields are still blank.
    RowOf(rows, MaterialKind::Mould, "physical.density").text = "7.8";
    RowOf(rows, MaterialKind::Mould, "thermal.thermal_conductivity").text = "29";
    RowOf(rows, MaterialKind::Mould, "thermal.specific_heat").text = "460";
    EXPECT_TRUE(MarkedLabels(MaterialKind::Mould, rows, &summary).empty());
    EXPECT_EQ(summary.tally, "Nothing missing:");

    rows = BlankRows(MaterialKind::Injection);
    RowOf(rows, MaterialKind::Injection, "physical.density").text = "1,5";
    RowOf(rows, MaterialKind::Injection, "physical.mfr_load").text = "abc";
    // Called only for the summary. The error line lists the labels in row order and stands apart
    // from the tally.
    MarkedLabels(MaterialKind::Injection, rows, &summary);
    EXPECT_EQ(summary.error, "Not a number (use '.' as the decimal point): Density, MFR test load");
}

TEST(MissingSummaryOfMaterials, MouldDiffusivityStandsInOnlyWithTheOtherValues) {
    // Diffusivity = conductivity / (density x specific heat): it replaces one thermal value
    // when the density and the other one are the material's own.
    const struct {
        const char *density, *conductivity, *specificHeat, *diffusivity;
        std::vector<std::string> marked;
    } cases[] = {
        {"7.8", "", "460", "8", {}},
        {"2.81", "130", "", "48", {}},
        {"7.8", "", "", "8", {"Thermal conductivity", "Specific heat capacity"}},
        {"", "", "460", "8", {"Density", "Thermal conductivity"}},
        {"7.8", "29", "460", "", {}},
    };
    // In the first case 8 mm²/s with 7.8 g/cm³ and 460 J/(kg·K) gives a conductivity of about
    // 28.7, so nothing is marked. In the fourth the density is blank, and it takes the
    // conductivity down with it, because a generic density isn't accepted for the derivation.
    for (const auto& c : cases) {
        std::vector<MaterialRowText> rows = BlankRows(MaterialKind::Mould);
        RowOf(rows, MaterialKind::Mould, "physical.density").text = c.density;
        RowOf(rows, MaterialKind::Mould, "thermal.thermal_conductivity").text = c.conductivity;
        RowOf(rows, MaterialKind::Mould, "thermal.specific_heat").text = c.specificHeat;
        RowOf(rows, MaterialKind::Mould, "additional.thermal.thermal_diffusivity").text = c.diffusivity;
        std::vector<std::string> labels = MarkedLabels(MaterialKind::Mould, rows);
        EXPECT_EQ(labels, c.marked) << c.density << " " << c.conductivity << " " << c.specificHeat;
    }
}

TEST(MissingSummaryOfMaterials, PopupTextOfTheDensityRow) {
    MissingSummary summary;
    MarkedLabels(MaterialKind::Injection, BlankRows(MaterialKind::Injection), &summary);
    // A reference into summary, which therefore has to outlive it and not be refilled while notes
    // is in use.
    const std::vector<MaterialNote>& notes = summary.NotesFor("physical.density");
    // The melt density note comes first and the Tait note second, in the order the derivation
    // emitted them. The popup lists both its affected runs and its explanations in that order.
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].affects, 2);
    EXPECT_EQ(notes[1].affects, 4);
    const std::string want = "Affects:\n"
                             "  \u2022 Hele-Shaw 2.5D Flow \u2014 thermal runs (frozen layer, melt front temperature)\n"
                             "  \u2022 Hele-Shaw 2.5D Flow \u2014 packing, hold and cooling\n"
                             "\nUntil it's given:\n"
                             "  \u2022 " + notes[0].title + ": " + notes[0].text + "\n"
                             "  \u2022 " + notes[1].title + ": " + notes[1].text;
    EXPECT_EQ(MissingInfoBody(notes), want);
    EXPECT_EQ(MissingInfoTitle("Density"), "Missing: Density");
}

TEST(MissingSummaryOfMaterials, PopupBodyRules) {
    MaterialNote quiet;
    quiet.kind = MaterialNoteKind::Fallback;
    // A mask with no bits set matches no run, so no bullets follow the first heading.
    quiet.affects = 0;
    quiet.title = "Colour";
    quiet.text = "Grey.  \n";
    // No affected run: the heading stays, trailing white space goes.
    EXPECT_EQ(MissingInfoBody({quiet}), "Affects:\n\nUntil it's given:\n  \u2022 Colour: Grey.");
    MaterialNote fill = quiet;
    // Two bits give two bullets, with the fill (1) before the warpage (8).
    fill.affects = 1 | 8;
    fill.title = "Viscosity";
    fill.text = "Generic PP.";
    EXPECT_EQ(MissingInfoBody({fill}),
              "Affects:\n  \u2022 Hele-Shaw 2.5D Flow \u2014 every run (the fill)\n"
              "  \u2022 Hele-Shaw 2.5D Flow \u2014 warpage\n\nUntil it's given:\n  \u2022 Viscosity: Generic PP.");
}

TEST(MaterialEditorTexts, RefusalAndReplaceQuestion) {
    EXPECT_EQ(NotNumbersMessage({"Density", "MFR test load"}),
              "These values aren't numbers:\n\n\u2022 Density\n\u2022 MFR test load\n\n"
              "Use '.' as the decimal point (for example 0.905), or clear the field.");
    // The material kind changes only the library's name in the question. The file name is quoted
    // as it is passed in, extension included.
    EXPECT_EQ(ReplaceMaterialQuestion(MaterialKind::Injection, "PP.material"),
              "The injection material library already has a file named \"PP.material\".\n\n"
              "Replace it with this material?");
    EXPECT_EQ(ReplaceMaterialQuestion(MaterialKind::Mould, "P20.material"),
              "The mould material library already has a file named \"P20.material\".\n\n"
              "Replace it with this material?");
}

TEST(MaterialEditorRows, SavedRecordReadsBackAndTheLibraryFindsIt) {
    // The process id keeps test processes running at the same time out of each other's folders.
    const auto root = std::filesystem::temp_directory_path() / ("plenvox-mated-" + std::to_string(::getpid()));
    // Has to come before any library call, since the folder creation, the file path and the load
    // below all depend on the root.
    OverrideMaterialLibraryRoot(root.string());
    std::string error;
    ASSERT_TRUE(EnsureMaterialLibraryFolder(error)) << error;
    std::vector<MaterialRowText> rows = BlankRows(MaterialKind::Injection);
    RowOf(rows, MaterialKind::Injection, "material.name").text = "Typed PP";
    RowOf(rows, MaterialKind::Injection, "physical.density").text = "0.905";
    RowOf(rows, MaterialKind::Injection, "processing.melt_temp").text = "230";
    InjectionMaterial m;
    std::vector<std::string> bad;
    ReadInjectionRows(rows, m, bad);
    // The file name is built from the name as read from the rows, so it has already been trimmed,
    // and it is then made portable.
    const std::string path =
        MaterialLibraryFilePath(MaterialKind::Injection, SanitizeMaterialFileName(m.name) + ".material");
    ASSERT_TRUE(WriteInjectionMaterialFile(path, m, InjectionMaterialSections(), InjectionMaterialSchema(), error))
        << error;
    InjectionMaterial back;
    ASSERT_TRUE(ReadInjectionMaterialFile(path, back, InjectionMaterialSchema(), error, nullptr)) << error;
    // Compares the whole record, so fields left blank must come back unset and not as zero.
    EXPECT_EQ(back, m);
    MaterialLibrary library;
    // Loaded only after the file is written, so that the new material is there to be found.
    library.Load();
    // A file material's id is "file:" followed by its path. The lookup gives an index, so zero is
    // a valid hit and only a negative result means not found.
    EXPECT_GE(library.FindInjectionById("file:" + path), 0);
    // The root is process-wide, so it is reset before the folder is deleted. Tests that run later
    // in this process would otherwise be pointed at a folder that no longer exists.
    OverrideMaterialLibraryRoot("");
    std::filesystem::remove_all(root);
}

}  // namespace
