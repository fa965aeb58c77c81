#pragma once

// The inputs a simulation run needs from its two materials, and the notes the
// derivation writes for every value it did not take straight from the record.
// The melt and mould records themselves live with the melt models.

#include "flow25d/melt/TestMaterial.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class MaterialNoteKind : std::int32_t {
    Derived = 0,   ///< computed from, or taken from, related values of the record
    Fallback = 1,  ///< a generic value, because the values it needs are missing
};

/// Bits of MaterialNote::affects.
inline constexpr std::int32_t kAffectsFill = 1;
inline constexpr std::int32_t kAffectsThermal = 2;
inline constexpr std::int32_t kAffectsPacking = 4;
inline constexpr std::int32_t kAffectsWarpage = 8;

struct MaterialNote {
    MaterialNoteKind kind = MaterialNoteKind::Derived;
    std::int32_t affects = 0;  ///< mask of the results the value influences
    std::string title;         ///< the quantity, e.g. "Melt density"
    std::string text;          ///< the explanation
    /// Schema rows whose absence forced a fallback, as "section.key"; empty for Derived.
    std::vector<std::string> fields;
    bool operator==(const MaterialNote&) const = default;
};

struct InjectionInputs {
    std::string name;       ///< the material's name
    TestMaterial material;  ///< zeros except the shear-rate, modulus and Poisson defaults
    std::vector<MaterialNote> notes;  ///< in the order the derivation made them
};

struct MouldInputs {
    std::string name;
    TestMouldMaterial material;
    std::vector<MaterialNote> notes;
};

/// Appends a Derived note; returns its index.
int AddMaterialNote(std::vector<MaterialNote>& notes, std::int32_t affects, std::string title,
                    std::string text);

/// Builder for one Fallback note: holds the field keys until Add moves them in.
class FallbackNote {
public:
    FallbackNote(std::vector<MaterialNote>& notes, std::vector<std::string> fields)
        : notes_(notes), fields_(std::move(fields)) {}
    /// Appends the note with the held fields (the builder's list is left empty); returns its index.
    int Add(std::int32_t affects, std::string title, std::string text);

private:
    std::vector<MaterialNote>& notes_;
    std::vector<std::string> fields_;
};

/// Fixed notation, exactly `decimals` digits after the point, correctly rounded; "?" past 64 characters.
std::string MaterialNumberFixed(double value, int decimals);
/// General notation with at most `digits` significant digits, trailing zeros removed; "?" past 64 characters.
std::string MaterialNumberGeneral(double value, int digits);
/// MaterialNumberFixed(value, 0) + " °C".
std::string FormatCelsius(double value);
/// True when the number is set and greater than zero.
bool HasPositiveValue(const std::optional<double>& value);
/// One description per set bit (1, 2, 4, 8) of an affects mask, in bit order.
std::vector<std::string> DescribeAffectedRuns(std::int32_t mask);
