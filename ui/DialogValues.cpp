/*
 * Real numbers go through one shared parser and counts through strtoll. The readers swap a
 * rejected text for a substitute value, so their callers get no error signal.
 */
#include "ui/DialogValues.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "geometry/TypedNumber.h"

namespace {

bool HasNul(const std::string& text) { return std::memchr(text.data(), '\0', text.size()) != nullptr; }

}  // namespace

bool ParseDialogNumber(const std::string& text, double& value) {
    return ParseTypedNumber(text, value);
}

float ReadDialogFloat(const std::string& text) {
    double v = 0.0;
    if (!ParseDialogNumber(text, v)) return 0.0f;
    const float f = static_cast<float>(v);
    // Narrowing can turn a finite double into infinity, so this check must follow the cast.
    return std::isfinite(f) ? f : 0.0f;
}

double ReadDialogScale(const std::string& text) {
    double v = 0.0;
    return ParseDialogNumber(text, v) ? v : 1.0;
}

int ReadPatternCount(const std::string& text, int fallback) {
    // strtoll stops at a NUL, so "5\0x" would otherwise pass as 5.
    if (text.empty() || HasNul(text)) return fallback;
    char* end = nullptr;
    errno = 0;
    const long long v = strtoll(text.c_str(), &end, 10);
    // "12a" leaves end at the "a" and falls back; 3000000000 fits long long but not the int
    // returned.
    if (end == text.c_str() || *end != '\0' || errno == ERANGE || v > INT_MAX || v < 1) return fallback;
    return static_cast<int>(v);
}

float ReadPatternSize(const std::string& text, float fallback) {
    double v = 0.0;
    if (!ParseDialogNumber(text, v)) return fallback;
    const float f = static_cast<float>(v);
    return std::isfinite(f) ? f : fallback;
}
