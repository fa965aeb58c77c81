#pragma once
// The line syntax shared by the program's own text files (".fixture", projects):
// "[section]" headers, "key = value" entries, "#" comment lines. Numbers are read
// and written independently of the process locale.

#include <cstdint>
#include <fstream>
#include <istream>
#include <string>
#include <string_view>

#include "geometry/AtomicFile.h"
#include "geometry/InputFile.h"

/// Spaces, tabs, CR and LF removed from both ends.
std::string_view TrimLine(std::string_view text);

/// One line of a file after the line syntax is applied.
struct ParsedLine {
    enum class Kind { Skip, Section, Entry };
    Kind kind = Kind::Skip;
    /// Section name (Section).
    std::string_view name;
    /// Trimmed key and value (Entry).
    std::string_view key;
    std::string_view value;
};

/// Applies the line syntax to one raw line. The views point into `line`.
ParsedLine ParseLine(std::string_view line);

/// Longest lines the readers accept; longer ones are skipped whole, so a hostile
/// file cannot make a reader hold an unbounded line.
inline constexpr size_t kMaxLineLength = 1 << 20;

/// Reads up to the next LF. Returns false at end of input; sets `overlong` (and
/// leaves `line` empty) when the line exceeded kMaxLineLength.
bool ReadBoundedLine(std::istream& in, std::string& line, bool& overlong);

// Number prefixes as strtof / strtod / strtol (base 10) read them, without the
// locale: optional blanks and sign, decimal or hexadecimal digits, exponent,
// "inf" / "nan". False when no prefix is valid or the value is out of range.
bool ParseFloatPrefix(std::string_view text, float& out);
bool ParseDoublePrefix(std::string_view text, double& out);
bool ParseIntPrefix(std::string_view text, int32_t& out);

/// ParseFloatPrefix that also refuses "inf" and "nan": a non-finite value in a
/// file would only break later geometry. `out` is left alone on refusal.
bool ParseFiniteFloat(std::string_view text, float& out);

/// A flag value: exactly "true", "1" or "yes" is true, any other text false.
bool ParseBoolValue(std::string_view text);

/// C's "%g" with `digits` significant digits, in the C locale.
std::string FormatG(double value, int digits);

/// The text with every CR and LF replaced by a space, so a written value can
/// never start a new line (and inject keys or sections).
std::string SingleLine(std::string_view text);

/// Opens a regular file of at most `maxBytes` for reading. False for a missing
/// file, a folder, a pipe or device, or a larger file, with `error` set to
/// "Could not open file: " + path and, but for a missing file, the reason in
/// brackets ("(it is a named pipe, not a regular file)", "(it is larger than 16 MiB)").
bool OpenTextFileForReading(const std::string& path, InputFile& in, uint64_t maxBytes, std::string& error);

/// Applies the line syntax to every line of `in`, calling reader.Header(name) for
/// a section header and reader.Entry(key, value) for an entry; overlong lines
/// are skipped whole. A reader that has them is told each line's number (from 1) by
/// reader.Line(n) before it, and each overlong line by reader.Overlong(n).
template <typename Reader>
void ReadLineFile(std::istream& in, Reader& reader) {
    std::string line;
    bool overlong = false;
    size_t number = 0;
    while (ReadBoundedLine(in, line, overlong)) {
        ++number;
        if (overlong) {
            if constexpr (requires { reader.Overlong(number); }) reader.Overlong(number);
            continue;
        }
        if constexpr (requires { reader.Line(number); }) reader.Line(number);
        const ParsedLine parsed = ParseLine(line);
        if (parsed.kind == ParsedLine::Kind::Section) reader.Header(parsed.name);
        else if (parsed.kind == ParsedLine::Kind::Entry) reader.Entry(parsed.key, parsed.value);
    }
}
