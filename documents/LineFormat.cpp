/*
 * Holds the text rules shared by line-based files: trimming, telling section headers from entries,
 * reading numbers, formatting them and opening the input. Numbers are read by prefix, as strtod
 * and strtol do, but with from_chars, so the process locale has no effect. A parser that returns
 * false leaves its output untouched, which lets callers keep their defaults.
 */
#include "documents/LineFormat.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool IsTrimmed(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Wider than IsTrimmed: vertical tab and form feed are skipped before a number but are not trimmed
// from a line.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Leading C white space and one optional sign, as strtod and strtol skip them.
size_t SkipBlanksAndSign(std::string_view text, bool& negative) {
    // Needed because from_chars accepts neither leading blanks nor a "+".
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    return i;
}

// Reads the longest number at the start and ignores the rest, so "2.5 mm" gives 2.5. The sign is
// taken off first and applied at the end, which also serves hex values.
template <typename T>
bool ParseRealPrefix(std::string_view text, T& out) {
    bool negative = false;
    const size_t i = SkipBlanksAndSign(text, negative);
    const char* first = text.data() + i;
    const char* last = text.data() + text.size();
    T value{};
    std::from_chars_result r{first, std::errc::invalid_argument};
    // "0x" needs a hex digit (or "." and one) after it, as strtod requires.
    if (last - first > 2 && first[0] == '0' && (first[1] == 'x' || first[1] == 'X') &&
        (IsHexDigit(first[2]) || (first[2] == '.' && last - first > 3 && IsHexDigit(first[3])))) {
        // from_chars expects hex digits without their "0x", so that is stepped over: "0x1.8p1"
        // gives 3.
        r = std::from_chars(first + 2, last, value, std::chars_format::hex);
    } else if (first != last && (*first == '+' || *first == '-')) {
        // from_chars would take a minus itself and read "+-5" as -5.
        return false;  // a second sign
    } else {
        r = std::from_chars(first, last, value, std::chars_format::general);
    }
    // Covers text without a number and values out of range, such as 1e999 for a double.
    if (r.ec != std::errc()) return false;
    out = negative ? -value : value;
    return true;
}

}  // namespace

// The result points into the caller's text and is valid only as long as that text.
std::string_view TrimLine(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && IsTrimmed(text[b])) ++b;
    while (e > b && IsTrimmed(text[e - 1])) --e;
    return text.substr(b, e - b);
}

ParsedLine ParseLine(std::string_view raw) {
    ParsedLine out;
    const std::string_view line = TrimLine(raw);
    // "#" starts a comment only at the front of a line; within a value it is kept.
    if (line.empty() || line.front() == '#') return out;
    if (line.front() == '[') {
        out.kind = ParsedLine::Kind::Section;
        // The last character is dropped as the closing bracket without checking it.
        out.name = line.size() >= 2 ? TrimLine(line.substr(1, line.size() - 2)) : std::string_view();
        return out;
    }
    // Splits at the first "=", so "label = a=b" gives the value "a=b". A line without one is
    // ignored.
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return out;
    out.kind = ParsedLine::Kind::Entry;
    out.key = TrimLine(line.substr(0, eq));
    out.value = TrimLine(line.substr(eq + 1));
    return out;
}

bool ReadBoundedLine(std::istream& in, std::string& line, bool& overlong) {
    return ReadLineWithin(in, line, kMaxLineLength, overlong);
}

bool ParseFloatPrefix(std::string_view text, float& out) { return ParseRealPrefix(text, out); }

bool ParseDoublePrefix(std::string_view text, double& out) { return ParseRealPrefix(text, out); }

bool ParseIntPrefix(std::string_view text, int32_t& out) {
    bool negative = false;
    const size_t i = SkipBlanksAndSign(text, negative);
    const char* first = text.data() + i;
    const char* last = text.data() + text.size();
    if (first == last || *first < '0' || *first > '9') return false;
    // Read wider than the result so that the limits can be tested with the sign: "-2147483648"
    // fits, "2147483648" is refused.
    uint64_t magnitude = 0;
    const auto r = std::from_chars(first, last, magnitude, 10);
    if (r.ec != std::errc()) return false;
    const int64_t value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    if (magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ||
        value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        return false;
    out = static_cast<int32_t>(value);
    return true;
}

bool ParseFiniteFloat(std::string_view text, float& out) {
    float v;
    if (!ParseFloatPrefix(text, v) || !std::isfinite(v)) return false;
    out = v;
    return true;
}

// Case-sensitive; any other text, "True" included, is false.
bool ParseBoolValue(std::string_view text) { return text == "true" || text == "1" || text == "yes"; }

// Drops trailing zeros and turns to an exponent for large values: with 6 digits 12.5 stays "12.5"
// and 1234567 becomes "1.23457e+06".
std::string FormatG(double value, int digits) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::general, digits);
    if (r.ec != std::errc()) return "0";
    return std::string(buf, r.ptr);
}

// Each break character becomes one space, so "\r\n" gives two and the length is unchanged.
std::string SingleLine(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '\r' || c == '\n') c = ' ';
    return out;
}

bool OpenTextFileForReading(const std::string& path, InputFile& in, uint64_t maxBytes, std::string& error) {
    if (!path.empty() && in.Open(path, maxBytes)) return true;
    error = "Could not open file: " + path;
    // Only these two failures add their reason; the others, such as a missing file, give the plain
    // message.
    if (in.Why() == InputFile::Failure::NotRegular || in.Why() == InputFile::Failure::TooLarge)
        error += " (" + in.Reason() + ")";
    return false;
}
