#pragma once

// Injection and mould material records exactly as a ".material" file states
// them, and the static schema that describes both kinds field by field. The
// file reader and writer, the derivation and the editor are all driven by the
// schema tables.

#include <memory>
#include <optional>
#include <string>
#include <vector>

/// Selects the record type, schema, section table, kind word and library folder.
enum class MaterialKind : int { Injection = 0, Mould = 1 };

/// Schema groups (one per section and per row).
inline constexpr int kMaterialGroupIdentity = 0;
inline constexpr int kMaterialGroupDatasheet = 1;
inline constexpr int kMaterialGroupAdditional = 2;

/// An immutable text that copies share: every extra entry of a section names the
/// same section, and a hostile file may hold thousands of entries under one name.
class SharedText {
public:
    SharedText() = default;
    SharedText(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}
    SharedText(const char* text) : SharedText(std::string(text)) {}
    const std::string& str() const { return text_ ? *text_ : Empty(); }
    operator const std::string&() const { return str(); }
    bool operator==(const SharedText& other) const { return text_ == other.text_ || str() == other.str(); }
    bool operator==(const std::string& other) const { return str() == other; }
    bool operator==(const char* other) const { return str() == other; }

private:
    static const std::string& Empty() {
        static const std::string empty;
        return empty;
    }
    std::shared_ptr<const std::string> text_;
};

/// A ".material" entry the schema does not hold, kept so a rewrite puts it back.
struct MaterialExtraValue {
    SharedText section;   ///< lower-case, as read; shared by the entries of one header
    std::string key;      ///< lower-case, as read
    std::string value;    ///< trimmed, not unescaped
    bool operator==(const MaterialExtraValue&) const = default;
};

/// One injection material; every number is optional and in its schema row's unit.
struct InjectionMaterial {
    std::string name, manufacturer, grade, family, structure, filler, notes;

    std::optional<double> density, melt_flow_rate, mfr_temperature, mfr_load, melt_volume_rate,
        shrinkage_flow, shrinkage_cross;
    std::optional<double> melting_temp, glass_transition_temp, vicat_temp, hdt_045, hdt_180,
        thermal_conductivity, specific_heat, clte_flow, clte_cross;
    std::optional<double> tensile_modulus, flexural_modulus, poisson_ratio;
    std::optional<double> melt_temp_min, melt_temp_max, melt_temp, mould_temp_min, mould_temp_max,
        mould_temp, ejection_temp, max_shear_rate, max_shear_stress;
    std::optional<double> melt_density, melt_specific_heat, melt_thermal_conductivity, no_flow_temp;
    std::optional<double> n, tau_star, d1, d2, d3, a1, a2;
    std::optional<double> b1m, b2m, b3m, b4m, b1s, b2s, b3s, b4s, b5, b6, b7, b8, b9;

    std::vector<MaterialExtraValue> extras;  ///< in the order read

    bool operator==(const InjectionMaterial&) const = default;
};

/// One mould (tool) material.
struct MouldMaterial {
    std::string name, manufacturer, grade, family, notes;
    std::optional<double> density, thermal_conductivity, specific_heat, clte, max_service_temp,
        elastic_modulus, poisson_ratio, yield_strength;
    std::string hardness;  ///< as published, with its scale
    std::optional<double> thermal_diffusivity;  ///< mm²/s
    std::vector<MaterialExtraValue> extras;

    bool operator==(const MouldMaterial&) const = default;
};

/// One row of a section table.
struct MaterialSection {
    std::string id;       ///< name between brackets in a file
    int group = 0;
    std::string comment;  ///< comment block above the header; may hold line feeds
    std::string title;    ///< editor heading
};

/// One row of a schema table. Exactly one of the two slots is set (>= 0).
struct MaterialField {
    std::string section;
    std::string key;  ///< also the record member's name
    int group = 0;
    std::string label;
    std::string unit;  ///< empty for dimensionless values and texts
    std::string hint;
    int numberSlot = -1;  ///< index for MaterialNumberAt, or -1
    int textSlot = -1;    ///< index for MaterialTextAt, or -1
};

/// Section and schema tables, in file order. Built once, thread-safely, on first use.
const std::vector<MaterialSection>& InjectionMaterialSections();
const std::vector<MaterialSection>& MouldMaterialSections();
const std::vector<MaterialField>& InjectionMaterialSchema();
const std::vector<MaterialField>& MouldMaterialSchema();

/// The schema row with this section and key, or null.
const MaterialField* FindMaterialField(const std::vector<MaterialField>& schema,
                                       const std::string& section, const std::string& key);

/// Record members behind a field's slots; null for an out-of-range slot.
std::optional<double>* MaterialNumberAt(InjectionMaterial& m, int slot);
const std::optional<double>* MaterialNumberAt(const InjectionMaterial& m, int slot);
std::string* MaterialTextAt(InjectionMaterial& m, int slot);
const std::string* MaterialTextAt(const InjectionMaterial& m, int slot);
std::optional<double>* MaterialNumberAt(MouldMaterial& m, int slot);
const std::optional<double>* MaterialNumberAt(const MouldMaterial& m, int slot);
std::string* MaterialTextAt(MouldMaterial& m, int slot);
const std::string* MaterialTextAt(const MouldMaterial& m, int slot);
