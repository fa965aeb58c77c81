/*
 * Parses typed text under a C numeric locale that is built once and handed to each call, leaving
 * the process's locale alone, and turns counts and byte sizes into display text.
 */
#include "geometry/TypedNumber.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace {

locale_t CLocale() {
    static const locale_t c = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

}  // namespace

bool ParseTypedNumber(const std::string& text, double& value) {
    // strtod_l stops at a NUL, so the end test below would miss what follows it.
    if (text.empty() || std::memchr(text.data(), '\0', text.size())) return false;
    char* end = nullptr;
    // strtod_l sets errno on failure but does not clear it on success.
    errno = 0;
    const double v = strtod_l(text.c_str(), &end, CLocale());
    if (end == text.c_str() || *end != '\0' || errno == ERANGE || !std::isfinite(v)) return false;
    value = v;
    return true;
}

std::string WithThousands(unsigned long long count) {
    const std::string digits = std::to_string(count);
    std::string text;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
        text += digits[i];
    }
    return text;
}

std::string ByteSizeText(unsigned long long bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " bytes";
    static const char* const kUnits[] = {"KB", "MB", "GB", "TB"};
    double size = double(bytes) / 1024.0;
    int unit = 0;
    while (size >= 1024.0 && unit < 3) {
        size /= 1024.0;
        ++unit;
    }
    char text[48];
    // From 1000 to 1023 "%.3g" would switch to an exponent, as in "1.02e+03".
    std::snprintf(text, sizeof text, size >= 100.0 ? "%.0f %s" : "%.3g %s", size, kUnits[unit]);
    return text;
}
