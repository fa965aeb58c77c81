/*
 * These tests fill in a few datasheet values, run the derivation that turns them into solver
 * inputs, and check both the numbers and the notes that explain them. A note is either Derived,
 * when the value was worked out from the material's own data, or Fallback, when a generic one was
 * used. Datasheet units go in and solver units come out, for example 0.9 g/cm³ becomes 900 kg/m³.
 * The note texts are compared word for word, so a change in wording, rounding or unit formatting
 * fails here even if the number is right. The injection cases come first, then the mould ones,
 * which use P20 steel as the generic material.
 */
#include "materials/MaterialDerivation.h"
#include "materials/MaterialLibrary.h"

#include <gtest/gtest.h>

namespace {

using Fields = std::vector<std::string>;

// One expected Fallback note. The affects value is a bit mask of the runs that the missing value
// touches: 1 the fill, 2 thermal runs, 4 packing and cooling, 8 warpage. Fields holds the schema
// keys that the user could fill in to get rid of the note.
struct Expected {
    const char* title;
    int affects;
    const char* text;
    Fields fields;
};

// Compares by position, so the order in which the derivation emits its notes is part of what is
// tested. The kind isn't in the expected rows because this helper demands Fallback for each note.
void ExpectFallbacks(const std::vector<MaterialNote>& notes, const std::vector<Expected>& expected) {
    // The size check has to be fatal, because the loop indexes notes by the length of expected.
    // ASSERT leaves only this helper, and the calling test carries on after it.
    ASSERT_EQ(notes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Puts the note's title into any failure below, since the line numbers are the same for
        // each pass of the loop.
        SCOPED_TRACE(expected[i].title);
        EXPECT_EQ(notes[i].kind, MaterialNoteKind::Fallback);
        EXPECT_EQ(notes[i].title, expected[i].title);
        EXPECT_EQ(notes[i].affects, expected[i].affects);
        EXPECT_EQ(notes[i].text, expected[i].text);
        EXPECT_EQ(notes[i].fields, expected[i].fields);
    }
}

// Returns pointers into in.notes rather than copies. They hold only while that InjectionInputs is
// alive and unchanged, so a test that reassigns its inputs has to call this again before reading
// notes, and a result kept in a variable must not come from a temporary. An empty result means
// that no note has the title.
std::vector<const MaterialNote*> NotesTitled(const InjectionInputs& in, const std::string& title) {
    std::vector<const MaterialNote*> out;
    for (const MaterialNote& n : in.notes)
        if (n.title == title) out.push_back(&n);
    return out;
}

}  // namespace

TEST(DeriveInjection, GenericPolypropyleneNeedsNoNotes) {
    const InjectionInputs in = DeriveInjectionInputs(MakeGenericPolypropylene());
    EXPECT_EQ(in.name, "Generic Polypropylene");
    // The streamed front() is evaluated only when the check fails, which is when notes has at
    // least one element, so an empty list is never dereferenced.
    EXPECT_TRUE(in.notes.empty()) << in.notes.front().title << ": " << in.notes.front().text;
    TestMaterial expected = kGenericTestMaterial;
    // The derived material carries an empty name and the display name is held in in.name, so the
    // name is cleared before the whole records are compared.
    expected.name.clear();
    EXPECT_EQ(in.material, expected);
}

// With nothing given, each of the 13 notes must be a fallback and the numbers must equal the
// generic material exactly. A new derived input that can fall back needs its row added here at the
// position where the derivation emits it.
TEST(DeriveInjection, EmptyMaterialFallsBackEverywhereInOrder) {
    const InjectionInputs in = DeriveInjectionInputs(InjectionMaterial{});
    EXPECT_EQ(in.name, "Unnamed material");
    TestMaterial expected = kGenericTestMaterial;
    expected.name.clear();
    EXPECT_EQ(in.material, expected);
    ExpectFallbacks(
        in.notes,
        {
            {"Recommended melt temperature", 1, "not given — using 230 °C (generic Polypropylene).",
             {"processing.melt_temp"}},
            {"Melt temperature range", 1, "not given — using 200–280 °C (generic Polypropylene).",
             {"processing.melt_temp_min", "processing.melt_temp_max"}},
            {"Recommended mould temperature", 2, "not given — using 40 °C (generic Polypropylene).",
             {"processing.mould_temp"}},
            {"Melt density", 2,
             "not given and can't be derived (needs melt_density, the Tait set, MFR + MVR, or the density) — using "
             "0.750 g/cm³ (generic Polypropylene).",
             {"physical.density"}},
            {"Viscosity (Cross-WLF)", 1,
             "no Cross-WLF set, and no complete melt-flow test to fit (needs MFR or MVR, its test temperature and "
             "load) — using the generic Polypropylene viscosity.",
             {"physical.melt_flow_rate", "physical.mfr_temperature", "physical.mfr_load"}},
            {"Melt specific heat", 2, "not given — using 2900 J/(kg·K) (generic Polypropylene).",
             {"thermal.specific_heat"}},
            {"Melt thermal conductivity", 2, "not given — using 0.18 W/(m·K) (generic Polypropylene).",
             {"thermal.thermal_conductivity"}},
            {"No-flow temperature", 2,
             "not given and can't be estimated (needs no_flow_temp, the melting temperature, or the glass "
             "transition / Vicat temperature) — using 138 °C (generic Polypropylene).",
             {"thermal.melting_temp", "thermal.glass_transition_temp"}},
            {"Ejection temperature", 4,
             "not given and no heat deflection temperature to estimate it from — using 95 °C (generic "
             "Polypropylene).",
             {"processing.ejection_temp"}},
            {"Tait pvT", 4,
             "no Tait set, and no melt + solid density to scale the generic one — using the generic Polypropylene "
             "pvT.",
             {"physical.density"}},
            {"Maximum shear rate", 1,
             "not given — using 100000 1/s (generic Polypropylene) for the gate / cavity shear checks.",
             {"processing.max_shear_rate"}},
            {"Elastic modulus", 8, "not given — using 1340 MPa (generic Polypropylene).",
             {"mechanical.tensile_modulus"}},
            {"Poisson's ratio", 8, "not given — using 0.40, typical for polymers.", {"mechanical.poisson_ratio"}},
        });
}

TEST(DeriveInjection, MeltTemperatureAndRange) {
    {
        InjectionMaterial m;
        // Only the upper bound is known, so it becomes the recommended temperature, and the lower
        // bound is then set 30 °C below that: 260 − 30 = 230. The recommendation has to be settled
        // before the range can be completed.
        m.melt_temp_max = 260;
        const InjectionInputs in = DeriveInjectionInputs(m);
        EXPECT_EQ(in.material.melt_temp, 260);
        EXPECT_EQ(in.material.melt_temp_min, 230);
        EXPECT_EQ(in.material.melt_temp_max, 260);
        const auto t = NotesTitled(in, "Recommended melt temperature");
        ASSERT_EQ(t.size(), 1u);
        EXPECT_EQ(t[0]->kind, MaterialNoteKind::Derived);
        EXPECT_EQ(t[0]->text, "260 °C, the only bound of the melt range given.");
        const auto r = NotesTitled(in, "Melt temperature range");
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0]->text,
                  "230–260 °C (30 °C either side of the recommended temperature where a bound is missing).");
    }
    {
        InjectionMaterial m;
        // The bounds are swapped on purpose. The middle is (260 + 200) / 2 = 230 in either order,
        // and its note quotes the range as typed, while the stored range and the range note are
        // sorted to 200–260.
        m.melt_temp_min = 260;
        m.melt_temp_max = 200;
        InjectionInputs in = DeriveInjectionInputs(m);
        EXPECT_EQ(in.material.melt_temp, 230);
        EXPECT_EQ(in.material.melt_temp_min, 200);
        EXPECT_EQ(in.material.melt_temp_max, 260);
        EXPECT_EQ(NotesTitled(in, "Recommended melt temperature")[0]->text,
                  "230 °C, the middle of the 260–200 °C range.");
        auto r = NotesTitled(in, "Melt temperature range");
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0]->text, "min and max were given the wrong way round — read as 200–260 °C.");

        // A recommended temperature outside the range stretches the range instead of being clamped
        // to it. The sorted 200–260 becomes 200–300, giving a second range note after the one
        // about the swapped bounds, and the recommendation's own note goes away because the value
        // is now given.
        m.melt_temp = 300;
        in = DeriveInjectionInputs(m);
        EXPECT_EQ(in.material.melt_temp_max, 300);
        // Fetched again because the reassignment of in replaced the notes that the old pointers
        // referred to.
        r = NotesTitled(in, "Melt temperature range");
        ASSERT_EQ(r.size(), 2u);
        EXPECT_EQ(r[1]->text, "widened to 200–300 °C to include the recommended melt temperature.");
        EXPECT_TRUE(NotesTitled(in, "Recommended melt temperature").empty());
    }
    {
        InjectionMaterial m;
        // The MFR test temperature serves as the melt temperature only when no processing melt
        // temperature is there to use. The single mould bound is taken as it is, like the single
        // melt bound above.
        m.mfr_temperature = 190;
        m.mould_temp_min = 30;
        const InjectionInputs in = DeriveInjectionInputs(m);
        EXPECT_EQ(in.material.melt_temp, 190);
        EXPECT_EQ(NotesTitled(in, "Recommended melt temperature")[0]->text,
                  "190 °C, the MFR test temperature (no processing temperatures given).");
        EXPECT_EQ(in.material.mould_temp, 30);
        EXPECT_EQ(NotesTitled(in, "Recommended mould temperature")[0]->text,
                  "30 °C, the only bound of the mould range given.");

        // Both mould bounds: the middle, with the mould note's thermal mask.
        m.mould_temp_max = 55;
        const InjectionInputs both = DeriveInjectionInputs(m);
        // (30 + 55) / 2 = 42.5 is stored in full, while the note below shows whole degrees and
        // reads 42.
        EXPECT_EQ(both.material.mould_temp, 42.5);
        const auto mould = NotesTitled(both, "Recommended mould temperature");
        ASSERT_EQ(mould.size(), 1u);
        EXPECT_EQ(mould[0]->kind, MaterialNoteKind::Derived);
        EXPECT_EQ(mould[0]->affects, 2);
        EXPECT_EQ(mould[0]->text, "42 °C, the middle of the 30–55 °C range.");
    }
}

TEST(DeriveInjection, StructureClasses) {
    struct Case { const char* text; int cls; };
    // Class 1 is semi-crystalline, 2 amorphous and 0 unknown. Matching ignores case and accepts
    // part of a word, as in "Amorph". The second case shows that "semi" alone doesn't make a
    // material semi-crystalline.
    const Case cases[] = {{"Semi-Crystalline", 1}, {"amorphous, semi-transparent", 2}, {"", 0},
                          {"CRYSTALLINE", 1},      {"Amorph", 2},                     {"glassy", 0}};
    for (const Case& c : cases) EXPECT_EQ(ClassifyStructure(c.text), c.cls) << c.text;

    // The class picks the melt-density factor; an empty structure with only Tg is amorphous.
    struct DensityCase { const char* structure; bool tg; double melt; const char* text; };
    // The solid density is 900 kg/m³ in each case, so the factors give 900 × 0.83 = 747, 900 ×
    // 0.86 = 774 and 900 × 0.89 = 801. The last two rows differ only in the glass transition
    // temperature, which moves an empty structure from unknown to amorphous.
    const DensityCase dcases[] = {
        {"semi-crystalline", false, 747,
         "0.747 g/cm³ = solid density × 0.83 (typical for semi-crystalline polymers — a rough estimate)."},
        {"", false, 774, "0.774 g/cm³ = solid density × 0.86 (typical for an unknown-structure polymers — a rough estimate)."},
        {"", true, 801, "0.801 g/cm³ = solid density × 0.89 (typical for amorphous polymers — a rough estimate)."},
    };
    for (const DensityCase& c : dcases) {
        InjectionMaterial m;
        m.structure = c.structure;
        m.density = 0.9;
        if (c.tg) m.glass_transition_temp = 100;
        const InjectionInputs in = DeriveInjectionInputs(m);
        EXPECT_DOUBLE_EQ(in.material.solid_density, 900);
        // The melt density is a product of doubles, so it is compared with a small tolerance
        // instead of exactly.
        EXPECT_NEAR(in.material.melt_density, c.melt, 1e-9);
        EXPECT_EQ(NotesTitled(in, "Melt density")[0]->text, c.text);
    }
}

// Without a Tait set the generic one is bent to fit the material. Specific volume is the inverse
// of density, so the melt coefficients are multiplied by generic melt density over the material's
// (750 / 747) and the solid ones by the same ratio of solid densities (905 / 900).
TEST(DeriveInjection, GenericTaitScaledToMaterialDensities) {
    InjectionMaterial m;
    m.structure = "semi-crystalline";
    m.density = 0.9;
    const InjectionInputs in = DeriveInjectionInputs(m);
    const auto& p = in.material.pvt;
    // melt 0.83 × 900 = 747 kg/m³, solid 900 kg/m³
    EXPECT_NEAR(p.b1m, 0.00125 * 750 / 747, 1e-15);
    // The slope coefficients are around 1e-7, so the tolerance has to be far smaller than the one
    // for b1m to mean anything.
    EXPECT_NEAR(p.b2m, 8e-7 * 750 / 747, 1e-20);
    EXPECT_NEAR(p.b1s, 0.00118 * 905 / 900, 1e-15);
    EXPECT_NEAR(p.b2s, 2.5e-7 * 905 / 900, 1e-20);
    // Only the volume coefficients are scaled. This one keeps its generic value, as density
    // doesn't enter into it.
    EXPECT_EQ(p.b3m, 1e8);
    EXPECT_EQ(p.b5, 400);  // no no-flow temperature could be estimated (class 1, no melting point)
    const auto t = NotesTitled(in, "Tait pvT");
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0]->kind, MaterialNoteKind::Derived);
    EXPECT_EQ(t[0]->text,
              "no Tait set — the generic Polypropylene pvT scaled to this material's melt and solid densities. Packing "
              "mass and shrinkage are approximate.");

    // With a melting point the no-flow estimate sets the transition, and a partial set names what is missing.
    m.melting_temp = 165;
    // The estimate 165 − 25 = 140 °C is accepted only because it lies below the melt range, which
    // starts at 200 here.
    m.melt_temp_min = 200;
    // Two of the ten coefficients are given, which isn't enough to use the set, so the note has to
    // list the other eight by name.
    m.b3m = 1e8;
    m.b4m = 0.004;
    const InjectionInputs in2 = DeriveInjectionInputs(m);
    EXPECT_EQ(in2.material.no_flow_temp, 140);
    // The no-flow temperature is in °C and the Tait transition in kelvin: 140 + 273.15 = 413.15.
    EXPECT_DOUBLE_EQ(in2.material.pvt.b5, 413.15);
    EXPECT_EQ(NotesTitled(in2, "Tait pvT")[0]->text,
              "incomplete Tait set (missing b1m, b2m, b1s, b2s, b3s, b4s, b5, b6) — the generic Polypropylene pvT "
              "scaled to this material's melt and solid densities, transition at the no-flow temperature. Packing "
              "mass and shrinkage are approximate.");
}

TEST(DeriveInjection, CompleteTaitAndCrystallisationTerm) {
    InjectionMaterial m = MakeGenericPolypropylene();
    // With the direct value gone, the melt density has to come from the complete Tait set. At 230
    // °C, or 503.15 K, the volume is 0.00125 + 8e-7 × (503.15 − 400) = 0.00133252 m³/kg.
    m.melt_density.reset();
    // Crystallisation coefficients that are present but zero change nothing and must not raise a
    // note. The nonzero b8 further down does raise one, although the rest of the set is still
    // used.
    m.b7 = 0;
    m.b8 = 0;
    InjectionInputs in = DeriveInjectionInputs(m);
    EXPECT_TRUE(NotesTitled(in, "Tait pvT").empty());
    // Melt density from the Tait set at 230 °C: 1 / 0.00133252 = 750.458 kg/m³.
    EXPECT_NEAR(in.material.melt_density, 1 / 0.00133252, 1e-9);
    EXPECT_EQ(NotesTitled(in, "Melt density")[0]->text, "0.750 g/cm³ from the Tait pvT at 230 °C.");

    m.b8 = 1e-9;
    in = DeriveInjectionInputs(m);
    const auto t = NotesTitled(in, "Tait pvT");
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0]->affects, 4);
    EXPECT_EQ(t[0]->text,
              "b7–b9 (the crystallisation term) aren't modelled by the solver yet — the pvT uses b1m–b6 only.");
}

TEST(DeriveInjection, NoFlowTemperatureEstimates) {
    InjectionMaterial m;
    m.structure = "semi-crystalline";
    m.melting_temp = 165;
    m.melt_temp_min = 200;
    InjectionInputs in = DeriveInjectionInputs(m);
    EXPECT_EQ(in.material.no_flow_temp, 140);
    EXPECT_EQ(NotesTitled(in, "No-flow temperature")[0]->text,
              "140 °C = melting temperature (165 °C) — 25 °C (estimate).");

    // The estimate stays at 140 °C but the melt range now starts at 130, so it is rejected and the
    // generic value is used. The note then points at the no-flow temperature field itself, because
    // the melting temperature is already filled in.
    m.melt_temp_min = 130;
    in = DeriveInjectionInputs(m);
    EXPECT_EQ(in.material.no_flow_temp, 138);
    // This pointer is last read before in is assigned again for the amorphous material, which
    // would leave it dangling.
    const MaterialNote* n = NotesTitled(in, "No-flow temperature")[0];
    EXPECT_EQ(n->kind, MaterialNoteKind::Fallback);
    EXPECT_EQ(n->text,
              "the estimate from the melting temperature (165 °C) — 25 °C is not below the melt range — using 138 °C "
              "(generic Polypropylene).");
    EXPECT_EQ(n->fields, Fields{"additional.thermal.no_flow_temp"});

    InjectionMaterial amorphous;
    amorphous.structure = "amorphous";
    amorphous.melting_temp = 220;  // not used for an amorphous polymer
    // With no glass transition temperature the Vicat temperature takes its place, and the
    // amorphous rule adds 30 °C: 95 + 30 = 125.
    amorphous.vicat_temp = 95;
    in = DeriveInjectionInputs(amorphous);
    EXPECT_EQ(in.material.no_flow_temp, 125);
    EXPECT_EQ(NotesTitled(in, "No-flow temperature")[0]->text,
              "125 °C = Vicat temperature, standing in for Tg (95 °C) + 30 °C (estimate).");

    amorphous.vicat_temp.reset();
    in = DeriveInjectionInputs(amorphous);
    // For a known amorphous polymer only the glass transition temperature is asked for. The empty
    // material, whose structure is unknown, is asked for the melting temperature as well.
    EXPECT_EQ(NotesTitled(in, "No-flow temperature")[0]->fields, Fields{"thermal.glass_transition_temp"});
}

// Each value here is a near relative of the one the solver wants, and is taken over with a note
// that says so. The exception is Poisson's ratio, which is given but not usable.
TEST(DeriveInjection, RelatedValuesStandIn) {
    InjectionMaterial m;
    m.specific_heat = 1900;
    m.thermal_conductivity = 0.22;
    m.hdt_180 = 62;
    m.flexural_modulus = 1500;
    // The upper limit itself is refused. At 0.5 a material is incompressible, and elastic formulas
    // that divide by 1 − 2ν have no finite result.
    m.poisson_ratio = 0.5;
    m.melt_flow_rate = 12;
    m.melt_volume_rate = 16;
    m.mfr_temperature = 230;
    const InjectionInputs in = DeriveInjectionInputs(m);
    EXPECT_EQ(in.material.melt_specific_heat, 1900);
    EXPECT_EQ(NotesTitled(in, "Melt specific heat")[0]->text,
              "the datasheet value (1900 J/(kg·K)) is used for the melt; datasheets usually quote the solid, and "
              "melt c_p is typically higher.");
    EXPECT_EQ(NotesTitled(in, "Melt thermal conductivity")[0]->text,
              "the datasheet value (0.22 W/(m·K)) is used for the melt.");
    EXPECT_EQ(in.material.ejection_temp, 62);
    EXPECT_EQ(NotesTitled(in, "Ejection temperature")[0]->text, "62 °C, the heat deflection temperature at 1.80 MPa.");
    EXPECT_EQ(in.material.elastic_modulus, 1500);
    EXPECT_EQ(NotesTitled(in, "Elastic modulus")[0]->text, "the flexural modulus (1500 MPa), as no tensile modulus is given.");
    EXPECT_EQ(in.material.poisson_ratio, 0.4);
    EXPECT_EQ(NotesTitled(in, "Poisson's ratio")[0]->text, "out of range (0–0.5) — using 0.40, typical for polymers.");
    // 12 g / 16 cm³ = 0.75 g/cm³
    EXPECT_DOUBLE_EQ(in.material.melt_density, 750);
    EXPECT_EQ(NotesTitled(in, "Melt density")[0]->text, "0.750 g/cm³ = MFR / MVR (at 230 °C).");
}

TEST(DeriveMould, EmptyMaterial) {
    const MouldInputs in = DeriveMouldInputs(MouldMaterial{});
    EXPECT_EQ(in.name, "Unnamed material");
    // The positional values after the name are density in kg/m³, specific heat in J/(kg·K) and
    // conductivity in W/(m·K).
    EXPECT_EQ(in.material, (TestMouldMaterial{"", 7800, 460, 29}));
    ExpectFallbacks(in.notes,
                    {
                        {"Mould density", 2, "not given — using 7.80 g/cm³ (generic P20 steel).", {"physical.density"}},
                        {"Mould thermal conductivity", 2,
                         "not given and can't be derived (needs thermal_conductivity, or the diffusivity with density "
                         "and specific heat) — using 29 W/(m·K) (generic P20 steel).",
                         {"thermal.thermal_conductivity"}},
                        {"Mould specific heat", 2,
                         "not given and can't be derived (needs specific_heat, or the diffusivity with density and "
                         "conductivity) — using 460 J/(kg·K) (generic P20 steel).",
                         {"thermal.specific_heat"}},
                    });
}

// Diffusivity is conductivity / (density × specific heat), so one missing thermal value can be
// solved for when the other two quantities are known. The datasheet gives it in mm²/s, hence the
// factor 1e-6 to reach m²/s.
TEST(DeriveMould, DiffusivityStandsInForOneThermalValue) {
    {
        MouldMaterial m;
        m.density = 7.8;
        m.specific_heat = 460;
        m.thermal_diffusivity = 8;
        const MouldInputs in = DeriveMouldInputs(m);
        EXPECT_NEAR(in.material.conductivity, 8e-6 * 7800 * 460, 1e-9);  // 28.704
        ASSERT_EQ(in.notes.size(), 1u);
        EXPECT_EQ(in.notes[0].kind, MaterialNoteKind::Derived);
        EXPECT_EQ(in.notes[0].text, "28.7 W/(m·K) = diffusivity × density × c_p.");
    }
    {
        MouldMaterial m;
        m.name = "7075";
        m.density = 2.81;
        m.thermal_conductivity = 130;
        m.thermal_diffusivity = 48;
        const MouldInputs in = DeriveMouldInputs(m);
        // 48 × 2810 × 1e-6 = 0.13488, and 130 / 0.13488 ≈ 963.8, which the note rounds to 964.
        EXPECT_NEAR(in.material.specific_heat, 130 / (48 * 2810 * 1e-6), 1e-9);  // ≈ 963.8
        EXPECT_EQ(in.material.density, 2810);
        ASSERT_EQ(in.notes.size(), 1u);
        EXPECT_EQ(in.notes[0].title, "Mould specific heat");
        EXPECT_EQ(in.notes[0].text, "964 J/(kg·K) = conductivity / (density × diffusivity).");
    }
    {
        // Each derivation needs the other value from the material itself.
        MouldMaterial m;
        m.density = 7.8;
        m.thermal_diffusivity = 8;
        const MouldInputs in = DeriveMouldInputs(m);
        // Both conductivity and specific heat are missing, so diffusivity can't settle either of
        // them. Filling one in from P20 steel and deriving the other would pass a generic number
        // off as the material's own.
        ASSERT_EQ(in.notes.size(), 2u);
        EXPECT_EQ(in.notes[0].kind, MaterialNoteKind::Fallback);
        EXPECT_EQ(in.notes[1].kind, MaterialNoteKind::Fallback);
    }
    {
        MouldMaterial m;
        m.specific_heat = 460;
        m.thermal_diffusivity = 8;
        const MouldInputs in = DeriveMouldInputs(m);
        ASSERT_EQ(in.notes.size(), 2u);
        EXPECT_EQ(in.notes[0].title, "Mould density");
        EXPECT_EQ(in.notes[1].title, "Mould thermal conductivity");
        EXPECT_EQ(in.notes[1].kind, MaterialNoteKind::Fallback);
        // Exactly 29 shows that the generic value was used. Deriving it with the generic density
        // would have given 8e-6 × 7800 × 460 = 28.704 instead.
        EXPECT_EQ(in.material.conductivity, 29);
    }
}
