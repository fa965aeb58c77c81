/*
 * Prints printf-style text under the C locale and then removes the sign from numbers that show
 * only zeros. FormatText switches the calling thread's locale, prints, restores the previous one
 * and sends the text through DropNegativeZeros.
 */
#include "analysis/FormatText.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>

#include <locale.h>

namespace {

// The cast matters for bytes of UTF-8 text: a negative char is undefined behaviour for isdigit.
bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '_'; }

}  // namespace

std::string DropNegativeZeros(std::string text) {
    for (size_t i = 0; i < text.size(); ++i) {
        // A sign, not a hyphen inside a word, a range like "2-0" or an exponent.
        if ((text[i] != '-' && text[i] != '+') || (i > 0 && IsWordChar(text[i - 1]))) continue;
        size_t j = i + 1;
        bool digit = false, nonZero = false;
        for (; j < text.size() && (IsDigit(text[j]) || text[j] == '.'); ++j) {
            if (IsDigit(text[j])) {
                digit = true;
                nonZero = nonZero || text[j] != '0';
            }
        }
        // "-0.000e+00": the mantissa decides; an exponent cannot make zero non-zero.
        if (digit && !nonZero) text.erase(i, 1);
    }
    return text;
}

std::string FormatText(const char* format, ...) {
    // Created once and kept for the life of the process; uselocale then affects the calling thread
    // alone.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    const locale_t previous = uselocale(c);
    va_list args;
    va_start(args, format);
    // The first vsnprintf consumes `args`, so the second pass for long text needs its own copy.
    va_list again;
    va_copy(again, args);
    char buffer[256];
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    std::string out;
    if (n >= 0 && size_t(n) < sizeof buffer) {
        out.assign(buffer, size_t(n));
    } else if (n >= 0) {
        // One extra char for the terminator, trimmed off again below.
        out.resize(size_t(n) + 1);
        std::vsnprintf(out.data(), out.size(), format, again);
        out.resize(size_t(n));
    }
    va_end(again);
    uselocale(previous);
    return DropNegativeZeros(std::move(out));
}
