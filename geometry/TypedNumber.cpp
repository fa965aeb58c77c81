#include "geometry/TypedNumber.h"

#include <cerrno>
#include <cmath>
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
    if (text.empty() || std::memchr(text.data(), '\0', text.size())) return false;
    char* end = nullptr;
    errno = 0;
    const double v = strtod_l(text.c_str(), &end, CLocale());
    if (end == text.c_str() || *end != '\0' || errno == ERANGE || !std::isfinite(v)) return false;
    value = v;
    return true;
}

std::string WithThousands(unsigned long long count) {
    std::string digits = std::to_string(count);
    for (int i = int(digits.size()) - 3; i > 0; i -= 3) digits.insert(size_t(i), ",");
    return digits;
}
