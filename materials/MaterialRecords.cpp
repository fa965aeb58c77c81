/*
 * Ties the text keys of a material file to members of the record structs, so that other code can
 * walk a table instead of naming members. Member tables pair a key with a member pointer, and the
 * position in the table is the slot number. Row tables hold the labels, units and hints;
 * BuildSchema joins the two on the key and stores the slot in the field. MaterialNumberAt and
 * MaterialTextAt go from a slot to a pointer into a given record. A new property needs a struct
 * member, a member table entry and a row.
 */
#include "materials/MaterialRecords.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace {

using InjNum = std::optional<double> InjectionMaterial::*;
using InjText = std::string InjectionMaterial::*;
using MouldNum = std::optional<double> MouldMaterial::*;
using MouldText = std::string MouldMaterial::*;

// Pairs a key with a pointer to member, which names a member of the struct but no object; SlotOf
// applies it to a record. Ptr is one type per table, so texts and numbers need separate tables.
template <typename Ptr>
struct Member {
    std::string_view key;
    Ptr ptr;
};

// Slot order is the record's member order.
constexpr std::array<Member<InjText>, 7> kInjectionTexts{{
    {"name", &InjectionMaterial::name},
    {"manufacturer", &InjectionMaterial::manufacturer},
    {"grade", &InjectionMaterial::grade},
    {"family", &InjectionMaterial::family},
    {"structure", &InjectionMaterial::structure},
    {"filler", &InjectionMaterial::filler},
    {"notes", &InjectionMaterial::notes},
}};

// The count is spelled out and must grow with the list: too many entries fail to compile, but too
// few leave a trailing entry with an empty key and a null member pointer that SlotOf would still
// accept. Slots run from 0 for density to 51 for b9.
constexpr std::array<Member<InjNum>, 52> kInjectionNumbers{{
    {"density", &InjectionMaterial::density},
    {"melt_flow_rate", &InjectionMaterial::melt_flow_rate},
    {"mfr_temperature", &InjectionMaterial::mfr_temperature},
    {"mfr_load", &InjectionMaterial::mfr_load},
    {"melt_volume_rate", &InjectionMaterial::melt_volume_rate},
    {"shrinkage_flow", &InjectionMaterial::shrinkage_flow},
    {"shrinkage_cross", &InjectionMaterial::shrinkage_cross},
    {"melting_temp", &InjectionMaterial::melting_temp},
    {"glass_transition_temp", &InjectionMaterial::glass_transition_temp},
    {"vicat_temp", &InjectionMaterial::vicat_temp},
    {"hdt_045", &InjectionMaterial::hdt_045},
    {"hdt_180", &InjectionMaterial::hdt_180},
    {"thermal_conductivity", &InjectionMaterial::thermal_conductivity},
    {"specific_heat", &InjectionMaterial::specific_heat},
    {"clte_flow", &InjectionMaterial::clte_flow},
    {"clte_cross", &InjectionMaterial::clte_cross},
    {"tensile_modulus", &InjectionMaterial::tensile_modulus},
    {"flexural_modulus", &InjectionMaterial::flexural_modulus},
    {"poisson_ratio", &InjectionMaterial::poisson_ratio},
    {"melt_temp_min", &InjectionMaterial::melt_temp_min},
    {"melt_temp_max", &InjectionMaterial::melt_temp_max},
    {"melt_temp", &InjectionMaterial::melt_temp},
    {"mould_temp_min", &InjectionMaterial::mould_temp_min},
    {"mould_temp_max", &InjectionMaterial::mould_temp_max},
    {"mould_temp", &InjectionMaterial::mould_temp},
    {"ejection_temp", &InjectionMaterial::ejection_temp},
    {"max_shear_rate", &InjectionMaterial::max_shear_rate},
    {"max_shear_stress", &InjectionMaterial::max_shear_stress},
    {"melt_density", &InjectionMaterial::melt_density},
    {"melt_specific_heat", &InjectionMaterial::melt_specific_heat},
    {"melt_thermal_conductivity", &InjectionMaterial::melt_thermal_conductivity},
    {"no_flow_temp", &InjectionMaterial::no_flow_temp},
    {"n", &InjectionMaterial::n},
    {"tau_star", &InjectionMaterial::tau_star},
    {"d1", &InjectionMaterial::d1},
    {"d2", &InjectionMaterial::d2},
    {"d3", &InjectionMaterial::d3},
    {"a1", &InjectionMaterial::a1},
    {"a2", &InjectionMaterial::a2},
    {"b1m", &InjectionMaterial::b1m},
    {"b2m", &InjectionMaterial::b2m},
    {"b3m", &InjectionMaterial::b3m},
    {"b4m", &InjectionMaterial::b4m},
    {"b1s", &InjectionMaterial::b1s},
    {"b2s", &InjectionMaterial::b2s},
    {"b3s", &InjectionMaterial::b3s},
    {"b4s", &InjectionMaterial::b4s},
    {"b5", &InjectionMaterial::b5},
    {"b6", &InjectionMaterial::b6},
    {"b7", &InjectionMaterial::b7},
    {"b8", &InjectionMaterial::b8},
    {"b9", &InjectionMaterial::b9},
}};

// Slots are not shared between the two materials: "notes" is slot 4 here and slot 6 for an
// injection material.
constexpr std::array<Member<MouldText>, 6> kMouldTexts{{
    {"name", &MouldMaterial::name},
    {"manufacturer", &MouldMaterial::manufacturer},
    {"grade", &MouldMaterial::grade},
    {"family", &MouldMaterial::family},
    {"notes", &MouldMaterial::notes},
    {"hardness", &MouldMaterial::hardness},
}};

// Numbers have their own numbering, which also starts at 0, so slot 1 is thermal_conductivity here
// and manufacturer in kMouldTexts.
constexpr std::array<Member<MouldNum>, 9> kMouldNumbers{{
    {"density", &MouldMaterial::density},
    {"thermal_conductivity", &MouldMaterial::thermal_conductivity},
    {"specific_heat", &MouldMaterial::specific_heat},
    {"clte", &MouldMaterial::clte},
    {"max_service_temp", &MouldMaterial::max_service_temp},
    {"elastic_modulus", &MouldMaterial::elastic_modulus},
    {"poisson_ratio", &MouldMaterial::poisson_ratio},
    {"yield_strength", &MouldMaterial::yield_strength},
    {"thermal_diffusivity", &MouldMaterial::thermal_diffusivity},
}};

struct Row {
    const char* section;
    const char* key;
    const char* label;
    const char* unit;
    const char* hint;
    // Picks the member table searched for the key. With the wrong value the key is not found there
    // and the field gets no slot.
    bool text;
};

// Makes one field per row, in row order. The hardness row, for instance, has text set and matches
// entry 5 of kMouldTexts, so it gets textSlot 5 and its numberSlot keeps the default. A lookup
// without a match is not reported.
template <typename TextArr, typename NumArr>
std::vector<MaterialField> BuildSchema(const std::vector<MaterialSection>& sections,
                                       const Row* rows, std::size_t count, const TextArr& texts,
                                       const NumArr& numbers) {
    std::vector<MaterialField> out;
    out.reserve(count);
    for (std::size_t r = 0; r < count; ++r) {
        const Row& row = rows[r];
        MaterialField f;
        f.section = row.section;
        f.key = row.key;
        for (const MaterialSection& s : sections)
            if (s.id == f.section) f.group = s.group;
        f.label = row.label;
        f.unit = row.unit;
        f.hint = row.hint;
        if (row.text) {
            // The search sees the key but not the section, so within one material a key can stand
            // for only one member even when the sections differ. Hence specific_heat and
            // melt_specific_heat need different keys.
            for (std::size_t i = 0; i < texts.size(); ++i)
                if (texts[i].key == f.key) f.textSlot = static_cast<int>(i);
        } else {
            for (std::size_t i = 0; i < numbers.size(); ++i)
                if (numbers[i].key == f.key) f.numberSlot = static_cast<int>(i);
        }
        out.push_back(std::move(f));
    }
    return out;
}

constexpr const char* kIdentityComment = "IDENTITY \u2014 name is what the material dropdowns show.";

const Row kInjectionRows[] = {
    {"material", "name", "Name", "", "shown in the material dropdowns (required)", true},
    {"material", "manufacturer", "Manufacturer", "", "e.g. the resin supplier", true},
    {"material", "grade", "Grade", "", "trade name / grade, e.g. PP-H 500", true},
    {"material", "family", "Polymer family", "", "ISO 1043 abbreviation, e.g. PP, ABS, PA6, PC", true},
    {"material", "structure", "Structure", "", "semi-crystalline or amorphous", true},
    {"material", "filler", "Filler / reinforcement", "",
     "\"none\" for an unfilled grade, e.g. 30% glass fibre, 20% talc", true},
    {"material", "notes", "Notes", "", "", true},
    {"physical", "density", "Density", "g/cm\u00b3", "solid, 23 \u00b0C (ISO 1183 / ASTM D792)", false},
    {"physical", "melt_flow_rate", "Melt flow rate (MFR)", "g/10 min", "ISO 1133 / ASTM D1238", false},
    {"physical", "mfr_temperature", "MFR test temperature", "\u00b0C", "e.g. 230 for PP", false},
    {"physical", "mfr_load", "MFR test load", "kg", "e.g. 2.16", false},
    {"physical", "melt_volume_rate", "Melt volume rate (MVR)", "cm\u00b3/10 min",
     "ISO 1133, same test conditions as the MFR", false},
    {"physical", "shrinkage_flow", "Moulding shrinkage, flow", "%", "parallel to flow (ISO 294-4)", false},
    {"physical", "shrinkage_cross", "Moulding shrinkage, cross-flow", "%", "normal to flow (ISO 294-4)", false},
    {"thermal", "melting_temp", "Melting temperature", "\u00b0C",
     "DSC peak, 10 \u00b0C/min (ISO 11357-3); semi-crystalline only", false},
    {"thermal", "glass_transition_temp", "Glass transition temperature", "\u00b0C",
     "DSC midpoint (ISO 11357-2)", false},
    {"thermal", "vicat_temp", "Vicat softening temperature", "\u00b0C",
     "B50: 50 N, 50 \u00b0C/h (ISO 306)", false},
    {"thermal", "hdt_045", "Heat deflection temp. @ 0.45 MPa", "\u00b0C", "ISO 75-2/B", false},
    {"thermal", "hdt_180", "Heat deflection temp. @ 1.80 MPa", "\u00b0C", "ISO 75-2/A", false},
    {"thermal", "thermal_conductivity", "Thermal conductivity", "W/(m\u00b7K)", "as published (usually solid)", false},
    {"thermal", "specific_heat", "Specific heat capacity", "J/(kg\u00b7K)", "as published (usually solid)", false},
    {"thermal", "clte_flow", "Thermal expansion (CLTE), flow", "1e-6/K", "ISO 11359-2, 23-55 \u00b0C", false},
    {"thermal", "clte_cross", "Thermal expansion (CLTE), cross-flow", "1e-6/K", "ISO 11359-2, 23-55 \u00b0C", false},
    {"mechanical", "tensile_modulus", "Tensile modulus", "MPa", "ISO 527-1/-2, 1 mm/min", false},
    {"mechanical", "flexural_modulus", "Flexural modulus", "MPa",
     "ISO 178 / ASTM D790 (used when no tensile modulus is given)", false},
    {"mechanical", "poisson_ratio", "Poisson's ratio", "", "", false},
    {"processing", "melt_temp_min", "Melt temperature, min", "\u00b0C", "", false},
    {"processing", "melt_temp_max", "Melt temperature, max", "\u00b0C", "", false},
    {"processing", "melt_temp", "Melt temperature, recommended", "\u00b0C", "blank = middle of the range", false},
    {"processing", "mould_temp_min", "Mould temperature, min", "\u00b0C", "", false},
    {"processing", "mould_temp_max", "Mould temperature, max", "\u00b0C", "", false},
    {"processing", "mould_temp", "Mould temperature, recommended", "\u00b0C", "blank = middle of the range", false},
    {"processing", "ejection_temp", "Ejection temperature", "\u00b0C", "safe-to-eject part temperature", false},
    {"processing", "max_shear_rate", "Maximum shear rate", "1/s",
     "above this the melt risks degradation / surface defects", false},
    {"processing", "max_shear_stress", "Maximum shear stress", "MPa", "", false},
    {"additional.thermal", "melt_density", "Melt density", "g/cm\u00b3",
     "at processing temperature, zero pressure", false},
    {"additional.thermal", "melt_specific_heat", "Melt specific heat", "J/(kg\u00b7K)", "melt state", false},
    {"additional.thermal", "melt_thermal_conductivity", "Melt thermal conductivity", "W/(m\u00b7K)",
     "melt state", false},
    {"additional.thermal", "no_flow_temp", "No-flow temperature", "\u00b0C",
     "below this the melt stops flowing (frozen-layer edge)", false},
    {"additional.cross_wlf", "n", "n", "", "power-law index", false},
    {"additional.cross_wlf", "tau_star", "tau*", "Pa", "critical shear stress", false},
    {"additional.cross_wlf", "d1", "D1", "Pa\u00b7s", "zero-shear viscosity scale", false},
    {"additional.cross_wlf", "d2", "D2", "K", "reference temperature", false},
    {"additional.cross_wlf", "d3", "D3", "K/Pa", "pressure dependence of T*", false},
    {"additional.cross_wlf", "a1", "A1", "", "WLF constant", false},
    {"additional.cross_wlf", "a2", "A2 (\u00c32)", "K", "WLF constant at zero pressure", false},
    {"additional.tait_pvt", "b1m", "b1m", "m\u00b3/kg", "", false},
    {"additional.tait_pvt", "b2m", "b2m", "m\u00b3/(kg\u00b7K)", "", false},
    {"additional.tait_pvt", "b3m", "b3m", "Pa", "", false},
    {"additional.tait_pvt", "b4m", "b4m", "1/K", "", false},
    {"additional.tait_pvt", "b1s", "b1s", "m\u00b3/kg", "", false},
    {"additional.tait_pvt", "b2s", "b2s", "m\u00b3/(kg\u00b7K)", "", false},
    {"additional.tait_pvt", "b3s", "b3s", "Pa", "", false},
    {"additional.tait_pvt", "b4s", "b4s", "1/K", "", false},
    {"additional.tait_pvt", "b5", "b5", "K", "transition temperature at zero pressure", false},
    {"additional.tait_pvt", "b6", "b6", "K/Pa", "pressure dependence of the transition", false},
    {"additional.tait_pvt", "b7", "b7", "m\u00b3/kg", "", false},
    {"additional.tait_pvt", "b8", "b8", "1/K", "", false},
    {"additional.tait_pvt", "b9", "b9", "1/Pa", "", false},
};

// Hardness is a text among the mechanical numbers because a published value can be a range with a
// scale. Units differ from the injection rows: elastic_modulus is in GPa where tensile_modulus is
// in MPa. In the units used here conductivity is diffusivity * density * specific heat / 1000, so
// 8 mm²/s, 7.8 g/cm³ and 460 J/(kg·K) go with about 28.7 W/(m·K).
const Row kMouldRows[] = {
    {"material", "name", "Name", "", "shown in the material dropdowns (required)", true},
    {"material", "manufacturer", "Manufacturer", "", "e.g. the tool steel supplier", true},
    {"material", "grade", "Grade", "", "e.g. P20, H13, 420 stainless, 7075-T6", true},
    {"material", "family", "Material family", "",
     "e.g. tool steel, stainless steel, aluminium alloy, copper alloy, printed resin", true},
    {"material", "notes", "Notes", "", "", true},
    {"physical", "density", "Density", "g/cm\u00b3", "", false},
    {"thermal", "thermal_conductivity", "Thermal conductivity", "W/(m\u00b7K)", "at or near room temperature", false},
    {"thermal", "specific_heat", "Specific heat capacity", "J/(kg\u00b7K)", "", false},
    {"thermal", "clte", "Thermal expansion (CLTE)", "1e-6/K", "", false},
    {"thermal", "max_service_temp", "Maximum service temperature", "\u00b0C",
     "highest continuous working temperature (matters for printed / resin moulds)", false},
    {"mechanical", "elastic_modulus", "Elastic modulus", "GPa", "", false},
    {"mechanical", "poisson_ratio", "Poisson's ratio", "", "", false},
    {"mechanical", "yield_strength", "Yield strength", "MPa", "0.2% proof stress", false},
    {"mechanical", "hardness", "Hardness", "", "as published, e.g. 28-32 HRC", true},
    {"additional.thermal", "thermal_diffusivity", "Thermal diffusivity", "mm\u00b2/s",
     "measured (e.g. laser flash); fills in conductivity when that is blank", false},
};

// Rec is deduced as const or not from the caller's record and the returned pointer follows, so a
// const record yields pointers to const. P spells that type out because both returns must deduce
// the same one, which a bare nullptr would prevent.
template <typename Arr, typename Rec>
auto* SlotOf(const Arr& arr, Rec& m, int slot) {
    using P = decltype(&(m.*(arr[0].ptr)));
    // A negative slot or one past the table gives null, so callers have to test before use. With
    // 52 injection numbers, 51 is the last slot that works.
    if (slot < 0 || static_cast<std::size_t>(slot) >= arr.size()) return static_cast<P>(nullptr);
    // The pointer leads into m itself, so writing through it changes the record, and it is good
    // only as long as m lives.
    return &(m.*(arr[static_cast<std::size_t>(slot)].ptr));
}

}  // namespace

// Each id has to match the section text of its rows, or their fields get no group; the number
// after the id is that group. The table is built on the first call and lives until the program
// ends, so the reference can be kept.
const std::vector<MaterialSection>& InjectionMaterialSections() {
    // To check the Cross-WLF formula below, take the built-in polypropylene at 230 °C (503.15 K)
    // and zero pressure: T* is 263.15, eta0 is 3.6e13 * exp(-27 * 240 / 291.6), about 8040 Pa·s,
    // and at a shear rate of 1000 1/s eta falls to about 120 Pa·s.
    static const std::vector<MaterialSection> table = {
        {"material", 0, kIdentityComment, "Identity"},
        {"physical", 1, "Physical properties.", "Physical"},
        {"thermal", 1,
         "Thermal properties, as published (datasheets usually quote solid,\nroom-temperature values).",
         "Thermal"},
        {"mechanical", 1, "Mechanical properties (solid, 23 \u00b0C).", "Mechanical"},
        {"processing", 1,
         "Processing guide. The recommended melt / mould temperatures seed the\nsimulation process "
         "fields; the ranges bound them.",
         "Processing"},
        {"additional.thermal", 2, "Melt-state thermal data and the no-flow temperature.", "Melt-state thermal"},
        {"additional.cross_wlf", 2,
         "Cross-WLF viscosity model \u2014 SI, exactly as published (datasheet /\n"
         "capillary rheometry):\n"
         "  eta  = eta0 / (1 + (eta0 * shear_rate / tau_star)^(1 - n))\n"
         "  eta0 = d1 * exp(-a1 (T - T*) / (a2 + (T - T*))),  T* = d2 + d3 p\n"
         "n, tau_star, d1, d2, a1 and a2 are needed for the set to be used;\n"
         "a blank d3 means 0 (no pressure dependence).",
         "Cross-WLF viscosity (SI)"},
        {"additional.tait_pvt", 2,
         "Modified 2-domain Tait pvT \u2014 SI, exactly as published.\n"
         "b1m-b4m melt domain, b1s-b4s solid domain, b5-b6 transition,\n"
         "b7-b9 crystallisation term (blank = 0, e.g. amorphous materials).",
         "Tait pvT (SI)"},
    };
    return table;
}

// An id has a meaning only together with its material kind: "additional.thermal" holds measured
// diffusivity here, but melt-state data for an injection material.
const std::vector<MaterialSection>& MouldMaterialSections() {
    static const std::vector<MaterialSection> table = {
        {"material", 0, kIdentityComment, "Identity"},
        {"physical", 1, "Physical properties.", "Physical"},
        {"thermal", 1,
         "Thermal properties. Conductivity, specific heat and density set how\nquickly the cavity "
         "wall draws heat out of the melt.",
         "Thermal"},
        {"mechanical", 1, "Mechanical properties.", "Mechanical"},
        {"additional.thermal", 2, "Measured thermal data.", "Measured thermal"},
    };
    return table;
}

// Built once, on the first call, which also builds the section table if nothing has asked for it
// yet. Later calls return the same vector, so pointers to its fields stay valid until the program
// ends.
const std::vector<MaterialField>& InjectionMaterialSchema() {
    static const std::vector<MaterialField> table =
        BuildSchema(InjectionMaterialSections(), kInjectionRows, std::size(kInjectionRows),
                    kInjectionTexts, kInjectionNumbers);
    return table;
}

// The four tables passed here must all be the mould ones. Rows and sections have the same types
// for both materials, so mixed-up tables can compile and leave fields without a slot or group.
const std::vector<MaterialField>& MouldMaterialSchema() {
    static const std::vector<MaterialField> table = BuildSchema(
        MouldMaterialSections(), kMouldRows, std::size(kMouldRows), kMouldTexts, kMouldNumbers);
    return table;
}

// Both parts have to match exactly, case included, so density under "thermal" is not found
// although it exists under "physical". The result points into the schema passed in, which must
// outlive it; null means no such field.
const MaterialField* FindMaterialField(const std::vector<MaterialField>& schema,
                                       const std::string& section, const std::string& key) {
    for (const MaterialField& f : schema)
        if (f.section == section && f.key == key) return &f;
    return nullptr;
}

// Two kinds of nothing have to be told apart: a null pointer means the slot does not exist, while
// a pointer to an empty optional means the property has no value.
std::optional<double>* MaterialNumberAt(InjectionMaterial& m, int slot) {
    return SlotOf(kInjectionNumbers, m, slot);
}
const std::optional<double>* MaterialNumberAt(const InjectionMaterial& m, int slot) {
    return SlotOf(kInjectionNumbers, m, slot);
}
// Expects a textSlot. A numberSlot is not rejected when it is small enough: 0 is density there and
// name here.
std::string* MaterialTextAt(InjectionMaterial& m, int slot) { return SlotOf(kInjectionTexts, m, slot); }
const std::string* MaterialTextAt(const InjectionMaterial& m, int slot) {
    return SlotOf(kInjectionTexts, m, slot);
}
// The record type alone selects the table, so the slot must come from the mould schema: 12 is
// thermal_conductivity for an injection material but past the end here, which gives null.
std::optional<double>* MaterialNumberAt(MouldMaterial& m, int slot) {
    return SlotOf(kMouldNumbers, m, slot);
}
const std::optional<double>* MaterialNumberAt(const MouldMaterial& m, int slot) {
    return SlotOf(kMouldNumbers, m, slot);
}
// Slot 5, hardness, is the last one here; 6 gives null although it is notes for an injection
// material.
std::string* MaterialTextAt(MouldMaterial& m, int slot) { return SlotOf(kMouldTexts, m, slot); }
const std::string* MaterialTextAt(const MouldMaterial& m, int slot) {
    return SlotOf(kMouldTexts, m, slot);
}
