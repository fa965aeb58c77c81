/*
 * Builds the notes that tell which values a derivation had to compute or replace, and formats the
 * numbers quoted in them. Both adders append to a list the caller owns and return the new note's
 * position, which stays valid as long as notes are only appended. The two number formatters share
 * one bounded conversion that yields a question mark instead of failing.
 */
#include "materials/SimulationInputs.h"

#include <charconv>

int AddMaterialNote(std::vector<MaterialNote>& notes, std::int32_t affects, std::string title,
                    std::string text) {
    notes.push_back({MaterialNoteKind::Derived, affects, std::move(title), std::move(text), {}});
    return static_cast<int>(notes.size()) - 1;
}

int FallbackNote::Add(std::int32_t affects, std::string title, std::string text) {
    notes_.push_back({MaterialNoteKind::Fallback, affects, std::move(title), std::move(text),
                      std::move(fields_)});
    // A second Add on the same builder therefore writes a note with no fields.
    fields_.clear();
    return static_cast<int>(notes_.size()) - 1;
}

namespace {

// A 64-byte buffer: to_chars fails exactly when the text would be longer.
std::string ToChars(double value, std::chars_format format, int precision) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, format, precision);
    if (r.ec != std::errc()) return "?";
    return std::string(buf, r.ptr);
}

}  // namespace

std::string MaterialNumberFixed(double value, int decimals) {
    return ToChars(value, std::chars_format::fixed, decimals < 0 ? 0 : decimals);
}

std::string MaterialNumberGeneral(double value, int digits) {
    // With 3 digits, 0.25 gives "0.25" but 1234.5 gives "1.23e+03".
    return ToChars(value, std::chars_format::general, digits < 1 ? 1 : digits);
}

std::string FormatCelsius(double value) { return MaterialNumberFixed(value, 0) + " \u00b0C"; }

bool HasPositiveValue(const std::optional<double>& value) { return value && *value > 0; }

std::vector<std::string> DescribeAffectedRuns(std::int32_t mask) {
    // The order must follow the kAffects bits: a mask of 5 picks entries 0 and 2, the fill and
    // packing.
    static const char* const kRuns[] = {
        "Hele-Shaw 2.5D Flow \u2014 every run (the fill)",
        "Hele-Shaw 2.5D Flow \u2014 thermal runs (frozen layer, melt front temperature)",
        "Hele-Shaw 2.5D Flow \u2014 packing, hold and cooling",
        "Hele-Shaw 2.5D Flow \u2014 warpage",
    };
    std::vector<std::string> out;
    for (int bit = 0; bit < 4; ++bit)
        if (mask & (1 << bit)) out.emplace_back(kRuns[bit]);
    return out;
}
